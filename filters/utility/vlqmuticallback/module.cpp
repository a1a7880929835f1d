// The multithread callback filter module.
#include "mt_callback_filter.h"
#include "velk_video_type.h"
#include "vlqmuticallback.h"

namespace {

// Registration reads 2 pins from kVideoTransformPins, so the count and the array have to change
// together.
const AMOVIESETUP_FILTER sudFilter = {&CLSID_VelkMultithreadCallback, VLQ_MTCALLBACK_FILTER_NAME, 0x800000, 2,
                                      velkvt::kVideoTransformPins, nullptr};

}  // namespace

// The base classes' class factory searches this table by CLSID, reading g_cTemplates entries.
CFactoryTemplate g_Templates[] = {
    {u"Velkora Multithread Callback Filter ", &CLSID_VelkMultithreadCallback,
     vlqmuticallback::CVelkTranformer::CreateInstance, nullptr, &sudFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
