// The outside renderers module: the null renderer and the audio renderer
// with their class ids, pins and merit.
#include "outside_renderers.h"
#include "velk_outside_renderers.h"

namespace {

// Null major type and subtype act as wildcards in a registration, in line with the null renderer
// accepting every type.
const AMOVIESETUP_MEDIATYPE sudAnyType = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};
const AMOVIESETUP_MEDIATYPE sudPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// One input pin whose data is rendered: it is not an output, must exist, and comes once.
const AMOVIESETUP_PIN sudNullPins[] = {
    {(LPWSTR)u"In", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAnyType},
};
const AMOVIESETUP_PIN sudAudioPins[] = {
    {(LPWSTR)u"Audio Input pin (rendered)", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudPcm},
};
// MERIT_DO_NOT_USE keeps the filter out of automatic graph building, so an application has to add
// it itself.
const AMOVIESETUP_FILTER sudNull = {&CLSID_VelkNullRender, VELK_OUTSIDE_NULL_RENDER_NAME, MERIT_DO_NOT_USE, 1,
                                    sudNullPins, nullptr};
const AMOVIESETUP_FILTER sudAudio = {&CLSID_VelkAudioRender, VELK_OUTSIDE_AUDIO_RENDER_NAME, MERIT_DO_NOT_USE, 1,
                                     sudAudioPins, nullptr};

}  // namespace

// The base classes' factory code finds this table by its global name, so the name must stay.
CFactoryTemplate g_Templates[] = {
    {VELK_OUTSIDE_NULL_RENDER_NAME, &CLSID_VelkNullRender, velkrender::CreateNullRender, nullptr, &sudNull},
    {VELK_OUTSIDE_AUDIO_RENDER_NAME, &CLSID_VelkAudioRender, velkrender::CreateAudioRender, nullptr, &sudAudio},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
