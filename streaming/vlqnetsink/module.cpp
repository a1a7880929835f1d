// The vlqnetsink module: the filter "Velkora Network Sink Filter" and its
// page.
#include "network_sink.h"
#include "network_sink_page.h"

namespace {

// GUID_NULL stands for any type, in line with the pin's CheckMediaType, which accepts whatever it
// is offered.
const AMOVIESETUP_MEDIATYPE sudAnyType = {&GUID_NULL, &GUID_NULL};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, (LPWSTR)u"Output", 1, &sudAnyType},
};

const AMOVIESETUP_FILTER sudNetworkSink = {&CLSID_NetworkSinkFilter, u"Velkora Network Sink Filter", MERIT_DO_NOT_USE,
                                           1, sudPins, nullptr};

}  // namespace

// The class factory matches a requested class id against these entries. The page carries no setup
// data, so it is registered as a COM class but not as a filter.
CFactoryTemplate g_Templates[] = {
    {u"Velkora Network Sink Filter", &CLSID_NetworkSinkFilter, vlqnetsink::CNetworkSinkFilter::CreateInstance, nullptr,
     &sudNetworkSink},
    {u"Velkora Network Sink Filter Page", &CLSID_NetworkSinkPage, vlqnetsink::CNetworkSinkPage::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
