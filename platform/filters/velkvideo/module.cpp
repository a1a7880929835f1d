// The platform's video renderers: VMR-7 (also the default video
// renderer), VMR-9 and EVR, headless, with their registration.
//
// Platform settings ($VELK_ROOT/platform.ini, section [Renderers]) steer
// them for tests:
//   VMR7=unavailable  VMR9=unavailable  EVR=unavailable
//       creating that class fails with REGDB_E_CLASSNOTREG, as if it were
//       not registered (VMR7 also covers CLSID_VideoRendererDefault);
//   VMR7.Refuse=, VMR9.Refuse=, EVR.Refuse=<subtypes>
//       a comma-separated list of RGB24, RGB32, YUY2, UYVY, NV12, YV12,
//       I420, IYUV that the renderer refuses at connection
//       (VFW_E_TYPE_NOT_ACCEPTED);
//   VMR7.Accelerate=MPEG2, VMR9.Accelerate=MPEG2 (any case; default off)
//       the input pin answers IAMVideoAccelerator and takes the DXVA
//       MPEG-2 modes A to D (YUY2 surfaces in memory); the EVR never does;
//   VMR7.RenderStatus=, VMR9.RenderStatus=<HRESULT>
//       what the accelerator's QueryRenderStatus answers (decimal or 0x
//       hex; default 0);
//   VMR7.DeviceLost=, VMR9.DeviceLost=<n>
//       the n-th BeginFrame that would succeed answers DXVA_E_DEVICE_LOST
//       instead, once per renderer (default 0: never);
//   Unpaced=1, Keep=, KeepFrames=
//       aids for playback tests, off by default (frame_keeper.h).
// They are read when the renderer is made.
#include <new>

#include "evr_renderer.h"
#include "vmr.h"

using namespace velkvideo;

namespace {

CUnknown* CALLBACK CreateVmr7(LPUNKNOWN pUnk, HRESULT* phr) {
  if (RendererUnavailable("VMR7")) {
    *phr = REGDB_E_CLASSNOTREG;
    return nullptr;
  }
  return velk::CheckNewInstance(
      new (std::nothrow) CVmr7(CLSID_VideoMixingRenderer, NAME("Video Mixing Renderer"), pUnk, phr, "VMR7"), phr);
}

CUnknown* CALLBACK CreateVmr9(LPUNKNOWN pUnk, HRESULT* phr) {
  if (RendererUnavailable("VMR9")) {
    *phr = REGDB_E_CLASSNOTREG;
    return nullptr;
  }
  return velk::CheckNewInstance(
      new (std::nothrow) CVmr9(CLSID_VideoMixingRenderer9, NAME("Video Mixing Renderer 9"), pUnk, phr, "VMR9"), phr);
}

CUnknown* CALLBACK CreateEvr(LPUNKNOWN pUnk, HRESULT* phr) {
  if (RendererUnavailable("EVR")) {
    *phr = REGDB_E_CLASSNOTREG;
    return nullptr;
  }
  return velk::CreateFilterInstance<CEvr>(pUnk, phr);
}

const AMOVIESETUP_MEDIATYPE sudVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

const AMOVIESETUP_PIN sudInput = {(LPWSTR)u"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 1, &sudVideo};

const AMOVIESETUP_FILTER sudVmr7 = {&CLSID_VideoMixingRenderer, u"Video Mixing Renderer Filter", MERIT_DO_NOT_USE, 1,
                                    &sudInput, nullptr};
const AMOVIESETUP_FILTER sudDefault = {&CLSID_VideoRendererDefault, u"Video Renderer", MERIT_PREFERRED + 1, 1,
                                       &sudInput, nullptr};
const AMOVIESETUP_FILTER sudVmr9 = {&CLSID_VideoMixingRenderer9, u"Video Mixing Renderer 9", MERIT_DO_NOT_USE, 1,
                                    &sudInput, nullptr};
const AMOVIESETUP_FILTER sudEvr = {&CLSID_EnhancedVideoRenderer, u"Enhanced Video Renderer", MERIT_DO_NOT_USE, 1,
                                   &sudInput, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Video Mixing Renderer Filter", &CLSID_VideoMixingRenderer, CreateVmr7, NULL, &sudVmr7},
    {u"Video Renderer", &CLSID_VideoRendererDefault, CreateVmr7, NULL, &sudDefault},
    {u"Video Mixing Renderer 9", &CLSID_VideoMixingRenderer9, CreateVmr9, NULL, &sudVmr9},
    {u"Enhanced Video Renderer", &CLSID_EnhancedVideoRenderer, CreateEvr, NULL, &sudEvr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
