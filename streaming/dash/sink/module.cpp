// The VelkMpegDashSink module: the filter "Velkora DASH Uploader Filter".
#include "dash_sink_filter.h"

namespace {

// Null GUIDs register the pin for any type; the real choice falls in CheckMediaType when a
// connection is tried.
const AMOVIESETUP_MEDIATYPE sudAnyType = {&GUID_NULL, &GUID_NULL};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input Pin", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAnyType},
};

const AMOVIESETUP_FILTER sudDashUploader = {&CLSID_DashUploaderFilter, u"Velkora DASH Uploader Filter", 0x00200000, 1,
                                            sudPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora DASH Uploader Filter", &CLSID_DashUploaderFilter, dashsink::CDashUploaderFilter::CreateInstance,
     nullptr, &sudDashUploader},
};
// Computed from the table, so the count the base classes read follows when an entry is added.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
