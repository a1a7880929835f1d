// The AVI Mux module: one filter, registered in the DirectShow filters
// category.
#include "avi_mux.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
};
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi};

// The flags after each name are rendered, output, zero instances allowed and many instances
// allowed, so only the input may occur repeatedly. The counts 2 and 1 must match the type arrays.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr, 2, sudInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudOutputType},
};

// MERIT_DO_NOT_USE keeps automatic graph building from choosing this filter.
const AMOVIESETUP_FILTER sudAviMux = {&CLSID_AviDest, u"AVI Mux", MERIT_DO_NOT_USE, 2, sudPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"AVI Mux", &CLSID_AviDest, velkavidest::CAviMux::CreateInstance, nullptr, &sudAviMux},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
