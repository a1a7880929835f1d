// The renderer section of the preview: smart tee, infinite tee, one VMR
// connector and renderer per window (or a null renderer), the callback
// branch behind the tee's capture output, the renderer choice and the
// preview windows.
#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "velk_outside_renderers.h"
#include "vlqmuticallback.h"
#include "vlqaprcs.h"
#include "vlqvmrcnt.h"

namespace VelkCapAPI {

namespace {

// Builds the part of the preview graph that shows the video and operates its renderers while it
// exists. Processed video is split at the smart tee: output 1 feeds the windows or a null
// renderer, and output 0 feeds the callback branch. LoadVideoRenderer settles m_dwVideoRenderer
// while the graph is built, and the later window, repaint and aspect ratio calls turn that number
// back into a class for the filters in m_RendererList. That list, m_hWndList and m_rcWndList are
// matched by index, so the windows have to be set before the graph is built.
constexpr DWORD kMaxPreviewWindows = 32;

// The renderer class of a choice, or null for none of the three.
const CLSID* RendererClass(DWORD choice) {
  // Choice 0, meaning nothing chosen yet, also ends in the default case, so callers test for null
  // unless they have already settled on 1, 2 or 3.
  switch (choice) {
    case 1: return &CLSID_VideoMixingRenderer;
    case 2: return &CLSID_VideoMixingRenderer9;
    case 3: return &CLSID_EnhancedVideoRenderer;
    default: return nullptr;
  }
}

bool WindowsMajorVersion(DWORD* major) {
  OSVERSIONINFOW v = {};
  // GetVersionExW fails unless the structure's size is filled in first. On failure the caller's
  // value is left untouched.
  v.dwOSVersionInfoSize = sizeof(v);
  if (!GetVersionExW(&v)) return false;
  *major = v.dwMajorVersion;
  return true;
}

}  // namespace

// On success the caller owns one reference to the callback branch's last output pin, and on
// failure it gets null. A failure returns without undoing earlier steps, so renderers already
// listed stay in m_RendererList.
HRESULT CCaptureDeviceGraph::CreateVideoRendererGraph(IPin* pProcessorOutput, IPin** ppCallbackOutput) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [Enter]");
  if (!pProcessorOutput || !ppCallbackOutput) return E_POINTER;
  *ppCallbackOutput = nullptr;
  auto fail = [](const char16_t* line, HRESULT hr) {
    WriteLog(LOG_LEVEL_WARN, line);
    return hr;
  };

  CComPtr<IBaseFilter> smartTee;
  HRESULT hr = CreateSmartTee(&smartTee);
  if (FAILED(hr)) return fail(u"[WARN] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [CALL] LoadSmartTee() is Failed", hr);
  hr = ConnectPinToFilter(pProcessorOutput, smartTee);
  if (FAILED(hr))
    return fail(u"[WARN] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [CALL] ConnectFilters(spIPin, spSmartTee) is Failed",
                hr);
  // Output 1 is the smart tee's preview pin. Its samples carry no time stamps, and it gives up
  // frames before the capture pin does, so slow windows cost the callback branch less.
  CComPtr<IPin> preview;
  if (FAILED(GetPin(smartTee, PINDIR_OUTPUT, 1, &preview)) || !preview) return E_POINTER;

  // Windows need both the video switch and at least one handle. Otherwise the preview pin ends in
  // a null renderer and m_RendererList gains no entry.
  if (m_bVideoEnabled && !m_hWndList.empty()) {
    CComPtr<IBaseFilter> infTee;
    hr = CreateInfTee(&infTee);
    if (FAILED(hr)) return fail(u"[WARN] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [CALL] ConnectFilters() is Failed", hr);
    hr = ConnectPinToFilter(preview, infTee);
    if (FAILED(hr))
      return fail(u"[WARN] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [CALL] ConnectFilters(spIPin, spInfinitePinTee) "
                  u"is Failed",
                  hr);
    // The infinite tee offers a new output pin after each connection, so every pass can connect
    // another connector to the same tee.
    for (HWND hWnd : m_hWndList) {
      CComPtr<IBaseFilter> connector, renderer;
      hr = LoadVMRConnector(&connector);
      if (FAILED(hr))
        return fail(u"[WARN] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [CALL] LoadVMRConnector() is Failed", hr);
      hr = ConnectFilters(infTee, connector);
      if (FAILED(hr))
        return fail(u"[WARN] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [CALL] ConnectFilters(spVPforTransform, "
                    u"spVMRConnector) is Failed",
                    hr);
      hr = LoadVideoRenderer(&renderer, hWnd);
      if (FAILED(hr))
        return fail(u"[WARN] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [CALL] LoadVideoRenderer() is Failed", hr);
      // Added in window order, so renderer i belongs to m_hWndList[i], which HandleWindow relies
      // on. This holds only if the list was empty when the build began.
      m_RendererList.push_back(renderer);
      if (FAILED(ConnectFilters(connector, renderer))) {
        // The renderer refused YV12: the connector offers YUY2.
        CComPtr<IVelkCodecControl> control;
        hr = connector.QueryInterface(&control);
        if (FAILED(hr)) return hr;
        int32_t format = VLQ_VMRCNT_FORMAT_YUY2;
        int32_t r = control->SetParameter(VLQ_VMRCNT_PARAM_OUTPUT_FORMAT, &format);
        // SetParameter reports any nonzero value as failure. A negative one passes as an HRESULT,
        // but a positive one such as 5 would count as success under FAILED, so it becomes E_FAIL.
        if (r != 0) return r < 0 ? static_cast<HRESULT>(r) : E_FAIL;
        hr = ConnectFilters(connector, renderer);
        if (FAILED(hr))
          return fail(u"[WARN] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [CALL] spVMRConnector to Video Renderer failed",
                      hr);
      }
    }
  } else {
    CComPtr<IBaseFilter> nullRender;
    auto exitLine = [](HRESULT r) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [EXIT] hr=0x%x", r);
      return r;
    };
    hr = CreateNullRenderer(&nullRender);
    if (FAILED(hr)) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] LoadNULLRender failed");
      return exitLine(hr);
    }
    hr = ConnectPinToFilter(preview, nullRender);
    if (FAILED(hr)) {
      WriteLog(LOG_LEVEL_WARN,
               u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] ConnectFilters video processor to video null render failed");
      return exitLine(hr);
    }
  }

  // This raw pointer carries one owned reference through both callback stages. Each stage that
  // succeeds releases the pin it was given and puts its own output pin in its place.
  IPin* raw = nullptr;
  if (FAILED(GetPin(smartTee, PINDIR_OUTPUT, 0, &raw)) || !raw) return E_POINTER;
  hr = LoadMutiCallbackFilter(&raw);
  if (SUCCEEDED(hr)) hr = LoadVideoProcessorForCallback(&raw);
  CComPtr<IPin> pin;
  // Attach takes over the reference without adding one. It comes before the result is tested, so
  // the pin is also released when a stage failed.
  pin.Attach(raw);
  if (FAILED(hr))
    return fail(u"[WARN] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [CALL] ConnectFilters(spSmartTee, "
                u"m_spVideoCaptureForCallback) is Failed",
                hr);
  // The branch is closed with a null renderer, so the pin handed to the caller is already
  // connected.
  hr = ConnectCallbackNullRender(pin);
  if (FAILED(hr))
    return fail(u"[WARN] [CCaptureDeviceGraph] [CreateVideoRendererGraph] [CALL] ConnectFilters(m_spVideoCaptureForCallback, "
                u"null render) is Failed",
                hr);
  *ppCallbackOutput = pin.Detach();
  return S_OK;
}

// Tries the chosen renderer and falls back from 3 to 2 to 1, storing each step in
// m_dwVideoRenderer so that later windows and calls start from the lowered choice. If all three
// fail the choice is back at 0, and the next call starts again from the system default. The
// renderer is returned configured but unconnected.
HRESULT CCaptureDeviceGraph::LoadVideoRenderer(IBaseFilter** ppRenderer, HWND hWnd) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [Input Value] spVideoRenderer = 0x%08x",
           static_cast<DWORD>(reinterpret_cast<uintptr_t>(ppRenderer ? *ppRenderer : nullptr)));
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [Input Value] hWnd = 0x%08x",
           static_cast<DWORD>(reinterpret_cast<uintptr_t>(hWnd)));
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [Input Value] m_dwVideoRenderer = %d",
           m_dwVideoRenderer);
  if (!ppRenderer || !GraphBuilder()) return E_POINTER;
  *ppRenderer = nullptr;
  // The default is stored, not just used, because the other methods look up the class from this
  // member and get null for 0.
  if (m_dwVideoRenderer == 0) m_dwVideoRenderer = GetDefaultVideoRenderer();

  // A renderer that cannot be made lowers the choice for good.
  CComPtr<IBaseFilter> renderer;
  const char16_t* name = nullptr;
  for (;;) {
    if (m_dwVideoRenderer == 3) {
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [case] VIDEORENDERER_EVR");
      if (SUCCEEDED(renderer.CoCreateInstance(CLSID_EnhancedVideoRenderer, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER))) {
        name = u"Enhanced Video Render";
        break;
      }
      m_dwVideoRenderer = 2;
    } else if (m_dwVideoRenderer == 2) {
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [case] VIDEORENDERER_VMR9");
      if (SUCCEEDED(renderer.CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER))) {
        name = u"Video Mixing Renderer 9";
        break;
      }
      m_dwVideoRenderer = 1;
    } else if (m_dwVideoRenderer == 1) {
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [case] VIDEORENDERER_VMR7");
      if (SUCCEEDED(renderer.CoCreateInstance(CLSID_VideoRendererDefault, nullptr, CLSCTX_INPROC_SERVER))) {
        name = u"Video Mixing Renderer 7";
        break;
      }
      m_dwVideoRenderer = 0;
    } else {
      return CAP_EC_UNKNOWN_ERROR;
    }
  }
  // The loop is left by break only with choice 1, 2 or 3, so the lookup cannot return null here.
  const CLSID& clsid = *RendererClass(m_dwVideoRenderer);
  HRESULT hr = GraphBuilder()->AddFilter(renderer, name);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [AddFilter] hr = 0x%08x", hr);
    return hr;
  }
  // This is where a setting made through SetMaintainAspectRatioEnabled before the graph existed
  // takes effect.
  hr = SetAspectRatioMode(renderer, clsid, m_bMaintainAspectRatio);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [SetMaintainAspectRatioEnabled] hr = 0x%08x",
             hr);
    return hr;
  }
  // A mixing renderer's mode has to be set before its pins are connected, hence here and not after
  // the caller's ConnectFilters. The enhanced renderer skips this step.
  if (m_dwVideoRenderer != 3) {
    hr = SetRenderingMode(renderer, clsid, 2);
    if (FAILED(hr)) {
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [SetRenderingMode] hr = 0x%08x", hr);
      return hr;
    }
  }
  hr = SetVideoWindow(renderer, clsid, hWnd);
  if (FAILED(hr)) {
    if (m_dwVideoRenderer == 2) {
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [SetParentWindow] spVideoRenderer = 0x%08x",
               static_cast<DWORD>(reinterpret_cast<uintptr_t>(renderer.p)));
      WriteLog(LOG_LEVEL_DEBUG,
               u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [SetParentWindow] CLSID_VideoMixingRenderer9 = 0x%08x",
               CLSID_VideoMixingRenderer9.Data1);
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [SetParentWindow] hWnd = 0x%08x",
               static_cast<DWORD>(reinterpret_cast<uintptr_t>(hWnd)));
    }
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] [SetParentWindow] hr = 0x%08x", hr);
    return hr;
  }
  static const char16_t* const kLoaded[] = {
      u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] Load VMR7/VR successed!",
      u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] Load VMR9 successed!",
      u"[DEBUG] [CCaptureDeviceGraph] [LoadVideoRenderer] Load EVR successed!",
  };
  // The table starts at choice 1, so choice 3 picks entry 2, the EVR line.
  WriteLog(LOG_LEVEL_DEBUG, kLoaded[m_dwVideoRenderer - 1]);
  *ppRenderer = renderer.Detach();
  return hr;
}

// Attaches the renderers to their windows or takes them off again. It stops at the first failure,
// leaving the renderers before it already changed.
HRESULT CCaptureDeviceGraph::HandleWindow(BOOL bAttach) {
  // A preview ending in a null renderer has nothing to attach and counts as success, which lets
  // StartAudioCaptureToFile call this without checking for windows.
  if (m_RendererList.empty()) return 0;
  const CLSID* clsid = RendererClass(m_dwVideoRenderer);
  if (!clsid) return CAP_EC_UNKNOWN_ERROR;
  HRESULT hr = S_OK;
  if (!bAttach) {
    for (IBaseFilter* r : m_RendererList) {
      // Hidden first, while the renderer still has its window, and only then detached.
      if (FAILED(hr = ShowVideoWindow(r, *clsid, FALSE))) return hr;
      if (FAILED(hr = SetVideoWindow(r, *clsid, nullptr))) return hr;
    }
    return 0;
  }
  for (size_t i = 0; i < m_RendererList.size(); ++i) {
    if (i >= m_hWndList.size() || i >= m_rcWndList.size()) return E_FAIL;
    // Window, then position, then visibility: the picture is shown only once it is in its place in
    // the right window.
    if (FAILED(hr = SetVideoWindow(m_RendererList[i], *clsid, m_hWndList[i]))) return hr;
    if (FAILED(hr = SetVideoPosition(m_RendererList[i], *clsid, m_rcWndList[i]))) return hr;
    if (FAILED(hr = ShowVideoWindow(m_RendererList[i], *clsid, TRUE))) return hr;
  }
  return 0;
}

// Major version 5 is the Windows 2000 and XP family, while the enhanced renderer came with version
// 6. A failed version query also gives the more widely available choice 2.
DWORD CCaptureDeviceGraph::GetDefaultVideoRenderer() {
  DWORD major = 0;
  if (!WindowsMajorVersion(&major)) return 2;
  return major == 5 ? 2 : 3;
}

BOOL CCaptureDeviceGraph::IsVideoRendererValid(DWORD dwVideoRenderer) {
  // 0 is accepted as a request for the default. 3 needs a successful version query with a major
  // version other than 5, and 4 or more is refused.
  if (dwVideoRenderer <= 2) return TRUE;
  DWORD major = 0;
  return dwVideoRenderer == 3 && WindowsMajorVersion(&major) && major != 5;
}

LONG CCaptureDeviceGraph::SetVideoRenderer(DWORD dwVideoRenderer) {
  // Renderers in an existing graph were made for the current choice, and later calls derive their
  // class from it, so it may change only while no graph runs.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!IsVideoRendererValid(dwVideoRenderer)) return CAP_EC_INVALID_PARAM;
  // A choice from the ini file wins: the caller's value is dropped but success is still returned.
  // An invalid value has been refused before this point.
  if (m_bVideoRendererFromIni) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetVideoRenderer] [] Yes Ini");
  } else {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetVideoRenderer] [] Not Ini");
    m_dwVideoRenderer = dwVideoRenderer;
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoRenderer(DWORD* pdwVideoRenderer) {
  if (!pdwVideoRenderer) return CAP_EC_INVALID_PARAM;
  *pdwVideoRenderer = m_dwVideoRenderer ? m_dwVideoRenderer : GetDefaultVideoRenderer();
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::RepaintVideo() {
  if (m_dwRunMode == RUNMODE_NULL || !m_bVideoEnabled || m_RendererList.empty()) return CAP_EC_SUCCESS;
  const CLSID* clsid = RendererClass(m_dwVideoRenderer);
  if (!clsid) return CAP_EC_UNKNOWN_ERROR;
  for (size_t i = 0; i < m_RendererList.size(); ++i) {
    HWND hWnd = i < m_hWndList.size() ? m_hWndList[i] : nullptr;
    // The qualified name is needed because this class's own RepaintVideo hides the base version.
    if (FAILED(CBaseGraph::RepaintVideo(m_RendererList[i], *clsid, hWnd))) return CAP_EC_UNKNOWN_ERROR;
  }
  return CAP_EC_SUCCESS;
}

HRESULT CCaptureDeviceGraph::ActualSetMaintainAspectRatio(BOOL bEnabled) {
  const CLSID* clsid = RendererClass(m_dwVideoRenderer);
  if (!clsid) return E_FAIL;
  for (IBaseFilter* r : m_RendererList) {
    HRESULT hr = SetAspectRatioMode(r, *clsid, bEnabled);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

LONG CCaptureDeviceGraph::SetMaintainAspectRatioEnabled(BOOL bEnabled) {
  // With a graph running, the renderers are changed first and the setting is stored only if all
  // accept it. Without one it is just stored for LoadVideoRenderer.
  if (m_dwRunMode != RUNMODE_NULL && FAILED(ActualSetMaintainAspectRatio(bEnabled))) return CAP_EC_UNKNOWN_ERROR;
  m_bMaintainAspectRatio = bEnabled;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetMaintainAspectRatioEnabled(BOOL* pbEnabled) {
  if (!pbEnabled) return CAP_EC_INVALID_PARAM;
  *pbEnabled = m_bMaintainAspectRatio;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetAspectRatio(DWORD* pdwX, DWORD* pdwY) {
  if (!pdwX || !pdwY) return CAP_EC_INVALID_PARAM;
  DWORD w = 0, h = 0;
  GetUpscaledVideoSize(&w, &h);
  // Euclid's algorithm leaves the greatest common divisor in a. For 1920 by 1080 the remainders
  // are 840, 240, 120 and 0, so a is 120 and the result is 16 by 9. A size of 0 by 0 leaves a at
  // 0, and both results are then 0 instead of a division by zero.
  DWORD a = w, b = h;
  while (b) {
    DWORD t = a % b;
    a = b;
    b = t;
  }
  *pdwX = a ? w / a : 0;
  *pdwY = a ? h / a : 0;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::SetVideoWindowMultiple(HWND* phWnd, DWORD dwCount) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (dwCount > kMaxPreviewWindows) return CAP_EC_INVALID_PARAM;
  // A count of 0 with a null array is valid and clears the windows, so the next preview uses a
  // null renderer.
  if (dwCount && !phWnd) return CAP_EC_INVALID_PARAM;
  m_hWndList.clear();
  m_rcWndList.clear();
  for (DWORD i = 0; i < dwCount; ++i) {
    m_hWndList.push_back(phWnd[i]);
    // Each window gets a starting rectangle, which keeps both lists the same length until
    // SetVideoWindowPositionMultiple replaces the entry.
    m_rcWndList.push_back(RECT{0, 0, 639, 479});
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::SetVideoWindowPositionMultiple(DWORD dwIndex, RECT rc) {
  if (dwIndex >= m_hWndList.size()) return CAP_EC_INVALID_PARAM;
  if (dwIndex >= m_rcWndList.size()) return CAP_EC_UNKNOWN_ERROR;
  // Stored before the graph is looked at: without a running graph HandleWindow applies it later.
  // It also stays stored if the renderer refuses it below.
  m_rcWndList[dwIndex] = rc;
  if (m_dwRunMode == RUNMODE_NULL || dwIndex >= m_RendererList.size()) return CAP_EC_SUCCESS;
  const CLSID* clsid = RendererClass(m_dwVideoRenderer);
  if (!clsid) return CAP_EC_UNKNOWN_ERROR;
  return FAILED(SetVideoPosition(m_RendererList[dwIndex], *clsid, rc)) ? CAP_EC_UNKNOWN_ERROR : CAP_EC_SUCCESS;
}

// ---- the callback branch ----------------------------------------------------------

// Adds a filter, connects the pin to it and moves the pin on to its output;
// a failure leaves the pin as it was.
HRESULT CCaptureDeviceGraph::AddCallbackStage(IPin** ppPin, REFCLSID clsid, const char16_t* name,
                                              CComPtr<IBaseFilter>& filter) {
  if (!ppPin || !*ppPin || !GraphBuilder()) return E_POINTER;
  // Drops a filter kept from an earlier graph, since CoCreateInstance expects an empty smart
  // pointer.
  filter.Release();
  HRESULT hr = filter.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  hr = GraphBuilder()->AddFilter(filter, name);
  if (FAILED(hr)) return hr;
  hr = ConnectPinToFilter(*ppPin, filter);
  if (FAILED(hr)) return hr;
  IPin* out = nullptr;
  // The new output is fetched before the old pin is released, so the caller's pin remains valid if
  // this fails. The filter itself stays in the graph and in the caller's pointer.
  if (FAILED(GetPin(filter, PINDIR_OUTPUT, 0, &out)) || !out) return E_POINTER;
  (*ppPin)->Release();
  *ppPin = out;
  return S_OK;
}

HRESULT CCaptureDeviceGraph::LoadMutiCallbackFilter(IPin** ppPin) {
  HRESULT hr = AddCallbackStage(ppPin, CLSID_VelkMultithreadCallback, u"Velkora Muti Callback Filter",
                                m_spMutiCallbackFilter);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkCodecControl> control;
  hr = m_spMutiCallbackFilter.QueryInterface(&control);
  if (FAILED(hr)) return hr;
  // The callback is registered before delivery is switched on. It gets this object as user data,
  // so the object must outlive the filter's deliveries.
  int32_t r = control->SetCallback(VLQ_CALLBACK_TYPE_VIDEO2,
                                   reinterpret_cast<void*>(&CCaptureDeviceGraph::CaptureVideoMutiCallback), this);
  if (r != 0) return r < 0 ? static_cast<HRESULT>(r) : E_FAIL;
  int32_t on = 1;
  r = control->SetParameter(VLQ_CALLBACK_PARAM_ENABLE, &on);
  return r == 0 ? S_OK : (r < 0 ? static_cast<HRESULT>(r) : E_FAIL);
}

HRESULT CCaptureDeviceGraph::LoadVideoProcessorForCallback(IPin** ppPin) {
  HRESULT hr = AddCallbackStage(ppPin, CLSID_VelkVideoProcessor, u"Velkora Video Processor for Callback",
                                m_spVideoCaptureForCallback);
  if (FAILED(hr)) return hr;
  // Both interface members must be empty here, because taking the address of a filled smart
  // pointer would lose its reference. DestroyCallbackBranch empties them.
  hr = m_spVideoCaptureForCallback.QueryInterface(&m_spIVelkCaptureForCallback);
  if (FAILED(hr)) return hr;
  return m_spVideoCaptureForCallback.QueryInterface(&m_spCodecControlForCallback);
}

HRESULT CCaptureDeviceGraph::ConnectCallbackNullRender(IPin* pPin) {
  CComPtr<IBaseFilter> nullRender;
  HRESULT hr = CreateNullRenderer(&nullRender);
  if (FAILED(hr)) return hr;
  return ConnectPinToFilter(pPin, nullRender);
}

void CCaptureDeviceGraph::DestroyCallbackBranch() {
  // Only this object's references are dropped, the interfaces before their filters. Nothing is
  // removed from the graph here.
  m_spCodecControlForCallback.Release();
  m_spIVelkCaptureForCallback.Release();
  m_spVideoCaptureForCallback.Release();
  m_spMutiCallbackFilter.Release();
}

// ---- branch filters -----------------------------------------------------------

static HRESULT CreateAndAdd(IGraphBuilder* graph, REFCLSID clsid, const char16_t* name, IBaseFilter** ppFilter) {
  // The output is written only once the filter has been both created and added. On failure it
  // keeps its old value, so callers pass an empty pointer.
  if (!graph || !ppFilter) return E_POINTER;
  CComPtr<IBaseFilter> filter;
  HRESULT hr = filter.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(filter, name);
  if (FAILED(hr)) return hr;
  *ppFilter = filter.Detach();
  return hr;
}

HRESULT CCaptureDeviceGraph::CreateInfTee(IBaseFilter** ppFilter) {
  return CreateAndAdd(GraphBuilder(), CLSID_InfTee, u"InfTee Filter", ppFilter);
}

HRESULT CCaptureDeviceGraph::LoadVMRConnector(IBaseFilter** ppFilter) {
  HRESULT hr = CreateAndAdd(GraphBuilder(), CLSID_VelkVmrConnector, VLQ_VMRCNT_FILTER_NAME, ppFilter);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkCodecControl> control;
  hr = (*ppFilter)->QueryInterface(IID_IVelkCodecControl, (void**)&control);
  if (FAILED(hr)) return hr;
  // Each connector starts with YV12, set before it is connected. CreateVideoRendererGraph changes
  // it to YUY2 for a window whose renderer refuses the connection.
  int32_t format = VLQ_VMRCNT_FORMAT_YV12;
  int32_t r = control->SetParameter(VLQ_VMRCNT_PARAM_OUTPUT_FORMAT, &format);
  return r == 0 ? S_OK : (r < 0 ? static_cast<HRESULT>(r) : E_FAIL);
}

}  // namespace VelkCapAPI
