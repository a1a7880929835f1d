// The TS playback demultiplexer module: the filter's factory and registration.
#include "ts_filter.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT},
};

// The four FALSE flags make this an input pin that exists exactly once and renders nothing itself.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, sudInputTypes},
};

// 0x800000 is the merit (MERIT_PREFERRED), so DirectShow tries this filter before those of normal
// merit when it builds a graph.
const AMOVIESETUP_FILTER sudTsDemux = {&CLSID_VelkTsPlaybackDemux, u"Velkora TS Playback Demultiplexer", 0x800000, 1,
                                       sudPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora TS Playback Demultiplexer", &CLSID_VelkTsPlaybackDemux,
     vlqtsdmx::CTsPlaybackDemuxFilter::CreateInstance, nullptr, &sudTsDemux},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
