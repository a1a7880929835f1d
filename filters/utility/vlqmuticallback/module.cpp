// The multithread callback filter module.
#include "mt_callback_filter.h"
#include "vlqmuticallback.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
};
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 3, sudInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &sudOutputType},
};

const AMOVIESETUP_FILTER sudFilter = {&CLSID_VelkMultithreadCallback, VLQ_MTCALLBACK_FILTER_NAME, 0x800000, 2,
                                      sudPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora Multithread Callback Filter ", &CLSID_VelkMultithreadCallback,
     vlqmuticallback::CVelkTranformer::CreateInstance, nullptr, &sudFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
