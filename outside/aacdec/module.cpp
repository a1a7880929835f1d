// The AAC decoder module: the filter and its registration.
extern "C" {
#include <libavutil/log.h>
}

#include "aac_decoder.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_RAW_AAC1},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG_ADTS_AAC},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG_RAW_AAC},
};
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// The literals 3 and 1 are the lengths of the type lists above, so a type added there needs its
// count raised here too. The second flag marks the output pin.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 3, sudInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudOutputType},
};
// With this merit automatic graph building passes the filter over; an application has to add it by
// its class ID.
const AMOVIESETUP_FILTER sudDecoder = {&CLSID_VelkAACDecoder, VELK_AAC_DECODER_NAME, MERIT_DO_NOT_USE, 2, sudPins,
                                       nullptr};

CUnknown* CALLBACK CreateDecoder(LPUNKNOWN pUnk, HRESULT* phr) {
  // Damaged input is skipped quietly; the library's own messages stay off.
  av_log_set_level(AV_LOG_QUIET);
  return velkaacdec::CAacDecoder::CreateInstance(pUnk, phr);
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {VELK_AAC_DECODER_NAME, &CLSID_VelkAACDecoder, CreateDecoder, nullptr, &sudDecoder},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
