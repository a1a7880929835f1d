// The vlqndisink module: the filter "Velkora NDI Network Sink Filter".
#include "ndi_sink.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudVideoType = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
const AMOVIESETUP_MEDIATYPE sudAudioType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};

// Video comes first here, as in the filter, where GetPin(0) gives VideoIn.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"VideoIn", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &sudVideoType},
    {(LPWSTR)u"AudioIn", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &sudAudioType},
};

// MERIT_DO_NOT_USE keeps the filter out of automatic graph building, so an application has to add
// it itself. The 2 must match the number of entries in sudPins.
const AMOVIESETUP_FILTER sudNdiSink = {&CLSID_VelkNdiStreamingFilter, u"Velkora NDI Network Sink Filter",
                                       MERIT_DO_NOT_USE, 2, sudPins, nullptr};

}  // namespace

// The DirectShow base classes find this table and g_cTemplates by these exact names.
CFactoryTemplate g_Templates[] = {
    {u"Velkora NDI Network Sink Filter", &CLSID_VelkNdiStreamingFilter,
     vlqndisink::CVelkNDINetworkSinkFilter::CreateInstance, nullptr, &sudNdiSink},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
