// The v210 converter module: one filter with its registration data.
#include "v210_converter.h"
#include "vlqspclvprcs.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudInputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_v210};
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_Y210};

// The second flag marks the output pin, so it is TRUE only in the second entry.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &sudInputType},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &sudOutputType},
};

// The pin count 2 is written by hand and must match the entries in sudPins.
const AMOVIESETUP_FILTER sudConverter = {&CLSID_VelkV210Converter, VLQ_V210_CONVERTER_NAME, 0x800000, 2, sudPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {VLQ_V210_CONVERTER_NAME, &CLSID_VelkV210Converter, vlqspclvprcs::CVideoProcessorFilter::CreateInstance, nullptr,
     &sudConverter},
};
// The DirectShow base classes look up g_Templates and g_cTemplates by name.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
