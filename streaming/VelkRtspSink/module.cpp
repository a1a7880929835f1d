// The VelkRtspSink module: the filter "Velkora RTSP Sink" and its page.
#include "rtsp_sink.h"
#include "rtsp_sink_page.h"

namespace {

// GUID_NULL is a wildcard here, so registration names no format; the pins' CheckMediaType does the
// real selection.
const AMOVIESETUP_MEDIATYPE sudAnyType = {&GUID_NULL, &GUID_NULL};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Video Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &sudAnyType},
    {(LPWSTR)u"Audio Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &sudAnyType},
};

const AMOVIESETUP_FILTER sudRtspSink = {
    &CLSID_VelkRtspSink, u"Velkora RTSP Sink", MERIT_DO_NOT_USE, 2, sudPins, nullptr};

}  // namespace

// The DirectShow base classes' DLL code finds these two globals by name. The page carries no setup
// data, since it is not registered as a filter.
CFactoryTemplate g_Templates[] = {
    {u"Velkora RTSP Sink", &CLSID_VelkRtspSink, velkrtspsink::CDumpFilter::CreateInstance, nullptr, &sudRtspSink},
    {u"Rtsp Sink Props", &CLSID_RtspSinkProp, velkrtspsink::CRtspSinkProp::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
