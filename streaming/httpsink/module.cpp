// The VelkHttpSink module: the filter "Velkora HTTP Sink" and its page.
#include "dump_filter.h"
#include "http_sink_page.h"

namespace {

// A null major type and subtype act as wildcards, so the pin is registered for any media type.
const AMOVIESETUP_MEDIATYPE sudAnyType = {&GUID_NULL, &GUID_NULL};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, (LPWSTR)u"Output", 1, &sudAnyType},
};

const AMOVIESETUP_FILTER sudHttpSink = {&CLSID_VelkHttpSink, u"Velkora HTTP Sink", 0x00200000, 1, sudPins, nullptr};

}  // namespace

// The DirectShow base classes look up a requested class id here and call the matching
// CreateInstance. Only the filter's entry carries filter registration data.
CFactoryTemplate g_Templates[] = {
    {u"Velkora HTTP Sink", &CLSID_VelkHttpSink, velkhttpsink::CDumpFilter::CreateInstance, nullptr, &sudHttpSink},
    {u"HTTP Sink Props", &CLSID_VelkHttpSinkPropertyPage, velkhttpsink::CHttpSinkProp::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
