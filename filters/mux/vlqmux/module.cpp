// The program-stream multiplexer module: one filter and its property page
// entry.
#include "mux_filter.h"
#include "mux_page.h"

namespace {

// Subtype pairs are shared by each input pin and the bypass output beside it. The 2 in every
// sudPins row is the length of these arrays and has to change with them.
const AMOVIESETUP_MEDIATYPE sudVideoTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
};
const AMOVIESETUP_MEDIATYPE sudAudioTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload},
};
const AMOVIESETUP_MEDIATYPE sudMuxTypes[] = {
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System},
};

// The second flag is bOutput, TRUE for the last three rows. The five rows match the five pins that
// CVelkMuxFilter::GetPinCount reports.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"VideoIn", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudVideoTypes},
    {(LPWSTR)u"AudioIn", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudAudioTypes},
    {(LPWSTR)u"MuxOut", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudMuxTypes},
    {(LPWSTR)u"VideoOut", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudVideoTypes},
    {(LPWSTR)u"AudioOut", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudAudioTypes},
};

const AMOVIESETUP_FILTER sudMux = {&CLSID_VelkMpeg2Mux, u"Velkora MPEG-2 Multiplexer", 0x200000, 5, sudPins, nullptr};

}  // namespace

// The DirectShow base classes find this table and g_cTemplates by name. The page's last entry is
// null, so it is registered as a COM class but not as a filter.
CFactoryTemplate g_Templates[] = {
    {u"Velkora MPEG-2 Multiplexer", &CLSID_VelkMpeg2Mux, vlqmux::CVelkMuxFilter::CreateInstance, nullptr, &sudMux},
    {u"Velkora MPEG-2 Mux Properties", &CLSID_VelkMpeg2MuxPropertyPage, vlqmux::CMuxProperty::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
