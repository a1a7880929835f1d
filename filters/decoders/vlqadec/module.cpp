// The audio decoder module: the filter's factory and registration.
#include "audio_dec_filter.h"
#include "info_page.h"

namespace {

// Types listed at registration for the input pin; GUID_NULL stands for any, so one entry takes
// audio of every subtype and another MPEG-2 audio under every major type.
const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Audio, &GUID_NULL},
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&GUID_NULL, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_DOLBY_AC3},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3},
    {&MEDIATYPE_DVD_ENCRYPTED_PACK, &MEDIASUBTYPE_DOLBY_AC3},
};

const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Audio, &GUID_NULL};

// The second flag marks the output pin; the type count follows the input array.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"output",
     sizeof(sudInputTypes) / sizeof(sudInputTypes[0]), sudInputTypes},
    {(LPWSTR)u"output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"input", 1, &sudOutputType},
};

// MERIT_NORMAL lets the graph builder consider this filter on its own; 2 is the number of entries
// in sudPins.
const AMOVIESETUP_FILTER sudAudioDecoder = {&CLSID_VelkAudioDecoder, VLQ_AUDIO_DECODER_NAME, MERIT_NORMAL, 2, sudPins,
                                            nullptr};

}  // namespace

// The page has no filter setup data, so it is registered as a plain COM class.
CFactoryTemplate g_Templates[] = {
    {VLQ_AUDIO_DECODER_NAME, &CLSID_VelkAudioDecoder, vlqadec::CMPEG2AudioDec::CreateInstance, nullptr,
     &sudAudioDecoder},
    {u"Velkora Audio Decoder", &CLSID_VelkAudioDecoderInfoPage, vlqadec::CPropPageInfo::CreateInstance, nullptr,
     nullptr},
};
// The DirectShow base classes find both globals by name.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
