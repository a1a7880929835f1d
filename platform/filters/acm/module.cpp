// The ACM module: the ACM Wrapper and the IMA ADPCM audio compressor.
#include "acm_wrapper.h"
#include "ima_encoder.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// The usual GUID form for a wave format tag: the tag in the first field, then the fixed audio
// tail.
const GUID kImaSubtype = {WAVE_FORMAT_IMA_ADPCM, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const AMOVIESETUP_MEDIATYPE sudImaType = {&MEDIATYPE_Audio, &kImaSubtype};

const AMOVIESETUP_PIN sudAcmPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &sudPcm},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &sudPcm},
};
// Differs from the ACM pins in the output type alone; the second flag marks the output pin.
const AMOVIESETUP_PIN sudImaPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &sudPcm},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &sudImaType},
};

const AMOVIESETUP_FILTER sudAcm = {&CLSID_ACMWrapper, u"ACM Wrapper", MERIT_NORMAL, 2, sudAcmPins, nullptr};
// This merit keeps automatic graph building from picking the compressor; applications find it
// through the audio compressor category instead.
const AMOVIESETUP_FILTER sudImaFilter = {&velkacm::CLSID_VelkImaAdpcmCompressor, VELK_IMA_ADPCM_NAME, MERIT_DO_NOT_USE, 2,
                                   sudImaPins, &CLSID_AudioCompressorCategory};

}  // namespace

// The DirectShow base classes look up both g_Templates and g_cTemplates by these names when
// creating and registering filters, so neither may be renamed.
CFactoryTemplate g_Templates[] = {
    {u"ACM Wrapper", &CLSID_ACMWrapper, velkacm::CAcmWrapper::CreateInstance, NULL, &sudAcm},
    {VELK_IMA_ADPCM_NAME, &velkacm::CLSID_VelkImaAdpcmCompressor, velkacm::CImaAdpcmCompressor::CreateInstance, NULL,
     &sudImaFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
