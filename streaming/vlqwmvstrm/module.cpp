// The vlqwmvstrm module: the filter "Velkora WMV Streaming Filter" and its
// network, video and audio pages.
#include "wmv_pages.h"
#include "wmv_streaming.h"

namespace {

// GUID_NULL as the subtype stands for any subtype, so the registration names only the major type
// of each pin.
const AMOVIESETUP_MEDIATYPE sudVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE sudAudioType = {&MEDIATYPE_Audio, &GUID_NULL};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"VideoIn", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &sudVideoType},
    {(LPWSTR)u"AudioIn", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &sudAudioType},
};

// MERIT_DO_NOT_USE keeps the graph builder from choosing this filter on its own; an application
// has to add it by class id. The 2 must match the number of entries in sudPins.
const AMOVIESETUP_FILTER sudWmvStreaming = {&CLSID_VelkWmvStreamingFilter, u"Velkora WMV Streaming Filter",
                                            MERIT_DO_NOT_USE, 2, sudPins, nullptr};

}  // namespace

// The base classes search this table by class id, so the two pages with the same name stay
// distinct. Only the filter's entry carries setup data.
CFactoryTemplate g_Templates[] = {
    {u"Velkora NetStream Filter", &CLSID_VelkWmvStreamingFilter, vlqwmvstrm::CVLQWmvStreamingFilter::CreateInstance,
     nullptr, &sudWmvStreaming},
    {u"Velkora NetStream Properties", &CLSID_VelkWmvNetworkPage, vlqwmvstrm::CNetStreamPropertyPage::CreateInstance,
     nullptr, nullptr},
    {u"Velkora VideoEncode Properties", &CLSID_VelkWmvVideoPage, vlqwmvstrm::CNetStreamVideoEncodeProp::CreateInstance,
     nullptr, nullptr},
    {u"Velkora VideoEncode Properties", &CLSID_VelkWmvAudioPage, vlqwmvstrm::CNetStreamAudioEncodeProp::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
