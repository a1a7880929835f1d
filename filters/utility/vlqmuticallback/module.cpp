// The multithread callback filter module: the filter and its page.
#include "mt_callback_filter.h"
#include "mt_callback_page.h"
#include "velk_video_type.h"
#include "vlqmuticallback.h"

namespace {

// Registration reads 2 pins from kVideoTransformPins, so the count and the array have to change
// together.
const AMOVIESETUP_FILTER sudFilter = {&CLSID_VelkMultithreadCallback, VLQ_MTCALLBACK_FILTER_NAME, 0x800000, 2,
                                      velkvt::kVideoTransformPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora Multithread Callback Filter ", &CLSID_VelkMultithreadCallback,
     vlqmuticallback::CVelkTranformer::CreateInstance, nullptr, &sudFilter},
    {u"Velkora Multithread Callback Filter PropertyPage", &CLSID_VelkMultithreadCallbackPage,
     vlqmuticallback::CVelkFilterProperty::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
