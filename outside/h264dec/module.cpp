// The H.264 decoder module: the filter and its registration.
extern "C" {
#include <libavutil/log.h>
}

#include "h264_decoder.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264_FOURCC},
};
const AMOVIESETUP_MEDIATYPE sudOutputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12},
};
// The literal 2 in each row is the length of its type array, so change both together.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudOutputTypes},
};
// MERIT_DO_NOT_USE keeps automatic graph building from picking this filter; an application has to
// create it by its CLSID.
const AMOVIESETUP_FILTER sudDecoder = {&CLSID_VelkH264Decoder, VELK_H264_DECODER_NAME, MERIT_DO_NOT_USE, 2, sudPins,
                                       nullptr};

// The log level is global to libavutil, so creating one decoder also silences other users of that
// library copy in the process.
CUnknown* CALLBACK CreateDecoder(LPUNKNOWN pUnk, HRESULT* phr) {
  // Damaged input is skipped quietly; the library's own messages stay off.
  av_log_set_level(AV_LOG_QUIET);
  return velkh264dec::CH264Decoder::CreateInstance(pUnk, phr);
}

}  // namespace

// The DirectShow base classes' class factory code finds this table and its count by these exact
// names, so both stay outside the unnamed namespace.
CFactoryTemplate g_Templates[] = {
    {VELK_H264_DECODER_NAME, &CLSID_VelkH264Decoder, CreateDecoder, nullptr, &sudDecoder},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
