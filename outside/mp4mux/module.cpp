// The module's class table: the Velkora MP4 multiplexer, do-not-use merit.
#include "mp4_mux.h"
#include "velk_mp4mux.h"

namespace {

// The counts in the pin table, 5 here and 2 for audio, are typed by hand: a type added to or
// removed from either list needs its count changed too.
const AMOVIESETUP_MEDIATYPE sudVideoTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},        {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264_FOURCC}, {&MEDIATYPE_Video, &MEDIASUBTYPE_HEVC},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H265},
};
const AMOVIESETUP_MEDIATYPE sudAudioTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_RAW_AAC1},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG_ADTS_AAC},
};
// The four flags say rendered, not an output, not optional as zero instances, not many instances:
// one video and one audio input, with no output pin.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Video Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 5, sudVideoTypes},
    {(LPWSTR)u"Audio Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudAudioTypes},
};
const AMOVIESETUP_FILTER sudFilter = {
    &CLSID_VelkMP4Mux, u"Velkora MP4 Multiplexer Filter", MERIT_DO_NOT_USE, 2, sudPins, nullptr};

}  // namespace

// The DirectShow base classes find this table and its count by these global names, so both stay
// outside the anonymous namespace.
CFactoryTemplate g_Templates[] = {
    {u"Velkora MP4 Multiplexer Filter", &CLSID_VelkMP4Mux, velkmp4mux::CreateVelkMP4Mux, nullptr, &sudFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
