// The audio processor module: the filter, its pages and their registration.
#include "audio_filter.h"
#include "effect_page.h"
#include "mixer_page.h"
#include "prcs_page.h"

namespace {

// GUID_NULL for both major type and subtype registers the pins without naming a particular format.
const AMOVIESETUP_MEDIATYPE sudAnyType = {&GUID_NULL, &GUID_NULL};

// The third value marks the output pin, the second FALSE/TRUE flag of each row.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &sudAnyType},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &sudAnyType},
};

// The 2 is the length of sudPins and has to change with it.
const AMOVIESETUP_FILTER sudProcessor = {&CLSID_VelkAudioProcessor, VLQ_AUDIO_PROCESSOR_NAME, 0x200000, 2, sudPins,
                                         nullptr};

}  // namespace

// The DirectShow base classes find this table and its count by these exact global names. Only the
// filter's row carries setup data; the pages are plain COM classes with null there.
CFactoryTemplate g_Templates[] = {
    {VLQ_AUDIO_PROCESSOR_NAME, &CLSID_VelkAudioProcessor, vlqaprcs::CAudioProcessFilter::CreateInstance, nullptr,
     &sudProcessor},
    {u"Audio Processor Prop", &CLSID_VelkAudioProcessorProp, vlqaprcs::CBaseAudioPrcsProp::CreateInstance, nullptr,
     nullptr},
    {u"Audio Effect Prop", &CLSID_VelkAudioEffectProp, vlqaprcs::CAudioEffectProp::CreateInstance, nullptr, nullptr},
    {u"Audio Mixer Prop", &CLSID_VelkAudioMixerProp, vlqaprcs::CAudioMixerProp::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
