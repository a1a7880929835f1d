// The module's class table: the Velkora RTMP sink, do-not-use merit.
#include "rtmp_sink.h"
#include "velk_rtmpsink.h"

namespace {

// The null subtype leaves the subtype open, matching the pin, which checks the major type only.
const AMOVIESETUP_MEDIATYPE sudStreamType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL};
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudStreamType},
};
const AMOVIESETUP_FILTER sudFilter = {
    &CLSID_VelkRtmpSink, u"Velkora RTMP Sink Filter", MERIT_DO_NOT_USE, 1, sudPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora RTMP Sink Filter", &CLSID_VelkRtmpSink, velkrtmpsink::CreateVelkRtmpSink, nullptr, &sudFilter},
};
// Taken from the array itself, so an entry added to the table is counted without another edit.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
