// The 3D push source module: one source filter, no property page.
#include "push_source.h"
#include "vlq3dpush.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudVideoType = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
const AMOVIESETUP_MEDIATYPE sudAudioType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};

// Both pins are outputs that render nothing and are registered with one media type each.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Video Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &sudVideoType},
    {(LPWSTR)u"Audio Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &sudAudioType},
};

// MERIT_DO_NOT_USE keeps automatic graph building from choosing this filter. The 2 is the number
// of entries in sudPins and must follow it.
const AMOVIESETUP_FILTER sudSource = {&CLSID_Velk3DPushSource, VLQ_3D_PUSH_SOURCE_NAME, MERIT_DO_NOT_USE, 2, sudPins,
                                      nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {VLQ_3D_PUSH_SOURCE_NAME, &CLSID_Velk3DPushSource, vlq3dpush::CPushSourceFlt::CreateInstance, nullptr,
     &sudSource},
};
// Derived from the array, so a template added above is counted too.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
