// The vlqvmr module: the filter "Velkora Video Mixing Renderer" with its
// registration data, and its property page.
#include "renderer.h"
#include "vmr_property.h"

namespace {

// Hands the DirectShow base classes what they need to register and create the video renderer. The
// media types and the single input pin feed the filter's setup record, and the factory table ties
// each class id to its creation function, with setup data for the renderer alone.
const AMOVIESETUP_MEDIATYPE sudVideoTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},   {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_ARGB32}, {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_P010},   {&MEDIATYPE_Video, &MEDIASUBTYPE_P210},
};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output",
     sizeof(sudVideoTypes) / sizeof(sudVideoTypes[0]), sudVideoTypes},
};

const AMOVIESETUP_FILTER sudRenderer = {&CLSID_VelkMixingRenderer, u"Velkora Video Mixing Renderer", 0x200000, 1,
                                        sudPins, nullptr};

}  // namespace

CUnknown* WINAPI vlqvmr::CVelkMixingRenderer::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  auto* filter = new (std::nothrow) CVelkMixingRenderer(unk, phr, NewOverlayMixer);
  if (!filter) {
    if (phr) *phr = E_OUTOFMEMORY;
  } else if (phr && FAILED(*phr)) {
    // The constructor reports trouble through phr, so a half-built filter is deleted here and the
    // caller gets null along with the error code.
    delete filter;
    return nullptr;
  }
  return filter;
}

CFactoryTemplate g_Templates[] = {
    {u"Velkora Video Renderer", &CLSID_VelkMixingRenderer, vlqvmr::CVelkMixingRenderer::CreateInstance, nullptr,
     &sudRenderer},
    {u"Renderer Properties", &CLSID_VmrProperty, vlqvmr::CVmrProperty::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
