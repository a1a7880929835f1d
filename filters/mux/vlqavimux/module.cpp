// The AVI multiplexer module: the filter and its property page entry.
#include "avi_filter.h"
#include "avi_page.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudAnyType = {&GUID_NULL, &GUID_NULL};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Video Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &sudAnyType},
    {(LPWSTR)u"Audio Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &sudAnyType},
};

const AMOVIESETUP_FILTER sudAviMux = {&CLSID_VelkAviMux, u"Velkora AVI Multiplexer", 0x200000, 2, sudPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora AVI Multiplexer", &CLSID_VelkAviMux, vlqavimux::CVelkAviMuxFilter::CreateInstance, nullptr, &sudAviMux},
    {u"Velkora AVI Multiplexer Property Page", &CLSID_VelkAviMuxPropertyPage, vlqavimux::CVelkAviMuxProp::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
