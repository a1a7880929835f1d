// The Windows Media encoder DMOs' module. They are made by class id only,
// so they carry no filter registration.
#include "encoder_dmo.h"

CFactoryTemplate g_Templates[] = {
    {u"Windows Media Video 9 Encoder", &CLSID_CWMV9EncMediaObject, velkwmdmo::CVideoEncoderDmo::CreateInstance,
     nullptr, nullptr},
    {u"Windows Media Video 9 Encoder (earlier player)", &CLSID_CWMVXEncMediaObject,
     velkwmdmo::CVideoEncoderDmo::CreateInstance, nullptr, nullptr},
    {u"Windows Media Audio Encoder", &CLSID_CWMAEncMediaObject, velkwmdmo::CAudioEncoderDmo::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
