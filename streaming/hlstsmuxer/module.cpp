// The HlsTsMuxer module: the filter "Velkora Apple HTTP Streaming TS Muxer"
// and its page.
#include "hls_page.h"
#include "hls_ts_muxer.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudAnyType = {&GUID_NULL, &GUID_NULL};

// The registered pin names are not the pins' own names.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &sudAnyType},
    {(LPWSTR)u"Input2", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &sudAnyType},
    {(LPWSTR)u"Output2", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &sudAnyType},
};

const AMOVIESETUP_FILTER sudHlsTsMuxer = {&CLSID_HlsTsMuxer, u"Velkora Apple HTTP Streaming TS Muxer", 0x200000, 3,
                                          sudPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora Apple HTTP Streaming TS Muxer", &CLSID_HlsTsMuxer, hlstsmuxer::CHlsTsMuxer::CreateInstance, nullptr,
     &sudHlsTsMuxer},
    {u"Velkora Apple HTTP Streaming TS Muxer Prop Page", &CLSID_HlsTsMuxerPropertyPage,
     hlstsmuxer::CHlsTsMuxerPropPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
