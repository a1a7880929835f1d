// The VelkMpegDashSink module: the filter "Velkora DASH Uploader Filter" and
// its page.
#include "dash_page.h"
#include "dash_sink_filter.h"

namespace {

// Tables from which the DirectShow base classes create and register the filter and its page;
// g_Templates leads to the filter's setup data, pin and media type.
const AMOVIESETUP_MEDIATYPE sudAnyType = {&GUID_NULL, &GUID_NULL};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input Pin", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAnyType},
};

const AMOVIESETUP_FILTER sudDashUploader = {&CLSID_DashUploaderFilter, u"Velkora DASH Uploader Filter", 0x00200000, 1,
                                            sudPins, nullptr};

}  // namespace

// The page has null setup data, so only its COM class is registered, not a filter.
CFactoryTemplate g_Templates[] = {
    {u"Velkora DASH Uploader Filter", &CLSID_DashUploaderFilter, dashsink::CDashUploaderFilter::CreateInstance,
     nullptr, &sudDashUploader},
    {u"Velkora DASH Uploader Property Page", &CLSID_DashUploaderPropertyPage, dashsink::CMpegDashPropPage::CreateInstance,
     nullptr, nullptr},
};
// The base classes link to both names, which therefore stay outside the anonymous namespace.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
