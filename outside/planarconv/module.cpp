// The planar colour format converter module: the filter and its registration.
#include "planar_converter.h"

namespace {

// Static tables describe the filter to the DirectShow base classes: media types hang from pins,
// pins from the filter entry, and that entry from the factory template that ties the class ID to
// CreateInstance. The pins state their type counts as literals, so adding an input type means
// raising the 4 as well.
const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_VelkDriverYV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV},
};
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 4, sudInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudOutputType},
};
// This merit keeps automatic graph building from picking the filter; an application has to add it
// itself.
const AMOVIESETUP_FILTER sudConverter = {&CLSID_VelkPlanarConverter, VELK_PLANAR_CONVERTER_NAME, MERIT_DO_NOT_USE, 2,
                                         sudPins, nullptr};

}  // namespace

// The base classes link to this array and its count by name, so both stay outside the unnamed
// namespace.
CFactoryTemplate g_Templates[] = {
    {VELK_PLANAR_CONVERTER_NAME, &CLSID_VelkPlanarConverter, velkplanar::CPlanarConverter::CreateInstance, nullptr,
     &sudConverter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
