// The WAV converter module: one filter, no registered pins.
#include "vlqwav.h"
#include "wav_dest.h"

namespace {

const AMOVIESETUP_FILTER sudWavDest = {&CLSID_VelkWavDest, VLQ_WAV_FILTER_NAME, 0x200000, 0, nullptr, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {VLQ_WAV_FILTER_NAME, &CLSID_VelkWavDest, vlqwav::CWavDestFilter::CreateInstance, nullptr, &sudWavDest},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
