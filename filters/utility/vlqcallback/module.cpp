// The callback filter module: one filter, no property page.
#include "callback_filter.h"
#include "vlqcallback.h"

namespace {

// Null GUIDs act as wildcards in filter registration, which fits CheckInputType accepting every
// type.
const AMOVIESETUP_MEDIATYPE sudAnyType = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &sudAnyType},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &sudAnyType},
};

// MERIT_DO_NOT_USE keeps automatic graph building from picking the filter, so an application has
// to add it itself. The 2 must match the entries in sudPins.
const AMOVIESETUP_FILTER sudCallback = {&CLSID_VelkCallbackFilter, VLQ_CALLBACK_FILTER_NAME, MERIT_DO_NOT_USE, 2,
                                        sudPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {VLQ_CALLBACK_FILTER_NAME, &CLSID_VelkCallbackFilter, vlqcallback::CVelkCallbackFilter::CreateInstance, nullptr,
     &sudCallback},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
