// The transport-stream multiplexer module: the filter and its property
// page entry.
#include "ts_filter.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudVideoTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_HEVC},
};
const AMOVIESETUP_MEDIATYPE sudAudioTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_RAW_AAC1},          {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DVD_LPCM_AUDIO},    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload},
};
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Video Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 4, sudVideoTypes},
    {(LPWSTR)u"Audio Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 6, sudAudioTypes},
    {(LPWSTR)u"Ts Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &sudOutputType},
};

const AMOVIESETUP_FILTER sudTsMux = {&CLSID_VelkTSMux, u"Velkora MPEG-2 TS Multiplexer", 0x200000, 3, sudPins,
                                     nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora MPEG-2 TS Multiplexer", &CLSID_VelkTSMux, vlqtsmux::CVelkTSMuxFilter::CreateInstance, nullptr,
     &sudTsMux},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
