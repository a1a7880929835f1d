// Preview start and stop, the preview graph behind the device pins, the
// video processor branch and the running-object-table entry.
#include <dmodshow.h>

#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "device_table.h"
#include "vlqaprcs.h"

namespace VelkCapAPI {

namespace {

// Adding 15 and clearing the low four bits gives the next multiple of 16: 540 becomes 544, while
// 960 stays 960.
constexpr DWORD RoundUp16(DWORD v) { return (v + 15) & ~15u; }

// The same test as for clipping in the picture adjustments: equal top and bottom mean that the
// rectangle is not set. It serves both the clipping and the black rectangle.
bool EmptyRect(const RECT& rc) { return rc.top == rc.bottom; }

}  // namespace

// ---- start and stop ------------------------------------------------------

LONG CCaptureDeviceGraph::StartStreaming() {
  // From inside the audio callback the graph cannot start or stop.
  if (IsDeliveringAudio()) return CAP_EC_ERROR_STATE;
  // The modulo keeps the index inside the array whatever m_dwVideoSource holds. The entry is used
  // for the log table only.
  const CapVideoSourceSetting& src = m_CapSourceSetting[m_dwVideoSource % kVideoSources];
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [StartStreaming] [ENTER]");
  // The settings are written out before any check, so a refused start also leaves the values that
  // led to it in the log.
  struct {
    const char16_t* name;
    LONG value;
  } values[] = {
      {u"m_dwRunMode", m_dwRunMode},
      {u"m_dwDeviceIndex", static_cast<LONG>(m_dwDeviceIndex)},
      {u"m_dwVideoSource", static_cast<LONG>(m_dwVideoSource)},
      {u"dwVideoResolution", static_cast<LONG>(src.VideoResolution.dwVideoResolution)},
      {u"bCustom", src.VideoResolution.bCustom},
      {u"dwWidth", static_cast<LONG>(src.VideoResolution.dwWidth)},
      {u"dwHeight", static_cast<LONG>(src.VideoResolution.dwHeight)},
      {u"dwVideoFormat", static_cast<LONG>(src.dwVideoFormat)},
      {u"dwAudioSamplingRate", static_cast<LONG>(src.dwAudioSamplingRate)},
      {u"m_dwFrameRate", static_cast<LONG>(m_dwFrameRate)},
      {u"m_dwOutputVideoFrameRate", static_cast<LONG>(m_dwOutputVideoFrameRate)},
      {u"m_dwCaptureType", static_cast<LONG>(m_dwCaptureType)},
      {u"m_dwDeinterlaceMode", static_cast<LONG>(m_dwDeinterlaceMode)},
      {u"m_bVideoEnabled", m_bVideoEnabled},
      {u"m_bAudioEnabled", m_bAudioEnabled},
      {u"m_dwVideoRenderer", static_cast<LONG>(m_dwVideoRenderer)},
      {u"m_bMaintainAspectRatio", m_bMaintainAspectRatio},
      {u"m_rcClippingRect.top", m_rcClippingRect.top},
      {u"m_rcClippingRect.bottom", m_rcClippingRect.bottom},
      {u"m_rcClippingRect.left", m_rcClippingRect.left},
      {u"m_rcClippingRect.right", m_rcClippingRect.right},
      {u"m_rcUpscaleBlackRect.top", m_rcUpscaleBlackRect.top},
      {u"m_rcUpscaleBlackRect.bottom", m_rcUpscaleBlackRect.bottom},
      {u"m_rcUpscaleBlackRect.left", m_rcUpscaleBlackRect.left},
      {u"m_rcUpscaleBlackRect.right", m_rcUpscaleBlackRect.right},
      {u"m_dwVideoRotateMode", static_cast<LONG>(m_dwVideoRotateMode)},
      {u"m_dwDownScaleMode", static_cast<LONG>(m_dwDownScaleMode)},
      {u"m_dwDownScaleWidth", static_cast<LONG>(m_dwDownScaleWidth)},
      {u"m_dwDownScaleHeight", static_cast<LONG>(m_dwDownScaleHeight)},
  };
  for (const auto& v : values)
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [StartStreaming] [Value] %s = %d", v.name, v.value);

  // A second start would build another set of filters into the graph that is already running, so
  // the caller has to stop first.
  if (m_dwRunMode != RUNMODE_NULL) {
    WriteLog(LOG_LEVEL_WARN,
             u"[WARN] [CCaptureDeviceGraph] [StartStreaming] [CHECK VALUE] m_dwRunMode!= RUNMODE_NULL, m_dwRunMode = %d",
             m_dwRunMode);
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [StartStreaming] [EXIT] CAP_EC_ERROR_STATE");
    return CAP_EC_ERROR_STATE;
  }

  // Each exit after this point goes through here, so a failed start leaves no half-filled capture
  // setting for the size getters to pick up.
  auto fail = [this](LONG result) {
    m_CaptureSetting = CaptureDeviceSetting{};
    return result;
  };
  if (!GetCaptureVideoInfo(&m_CaptureSetting)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [StartStreaming] [CALL] GetCaptureVideoInfo() is Failed");
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [StartStreaming] [EXIT] CAP_EC_UNKNOWN_ERROR");
    return fail(CAP_EC_UNKNOWN_ERROR);
  }
  // The card gets the setting before the checks below and before the graph is built, so the pins
  // are connected under the mode that is about to run.
  if (FAILED(ActualSetCaptureDevice(m_CaptureSetting))) {
    WriteLog(LOG_LEVEL_ERROR, u"[ERROR] [CCaptureDeviceGraph] [StartStreaming] [CALL] ActualSetCaptureDevice() is Failed");
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [StartStreaming] [EXIT] CAP_EC_UNKNOWN_ERROR");
    return fail(CAP_EC_UNKNOWN_ERROR);
  }

  // The first failing check names the reason and the later ones are skipped. They run at start
  // because each setting could be stored while another it depends on still had a different value;
  // the black rectangle, for example, is measured against the clipped, rotated and downscaled
  // size.
  const char16_t* refused = nullptr;
  if (!CheckVideoFrameRateValidity())
    refused = u"[ERROR] [CCaptureDeviceGraph] [StartStreaming] [CALL] CheckVideoFrameRateValidity() is Failed";
  else if (!IsValidClippingRect(m_rcClippingRect))
    refused = u"[ERROR] [CCaptureDeviceGraph] [StartStreaming] [CALL] CheckClippingRectValidity() is Failed";
  else if (!IsValidDownscaleMode(m_dwDownScaleMode, m_dwDownScaleWidth, m_dwDownScaleHeight))
    refused = u"[ERROR] [CCaptureDeviceGraph] [StartStreaming] [CALL] CheckDownscaleResolutionValidity() is Failed";
  else if (!CheckUpscaleBlackRectValidity(m_rcUpscaleBlackRect.left, m_rcUpscaleBlackRect.top,
                                          m_rcUpscaleBlackRect.right, m_rcUpscaleBlackRect.bottom))
    refused = u"[ERROR] [CCaptureDeviceGraph] [StartStreaming] [CALL] CheckUpscaleBlackRectValidity() is Failed";
  if (refused) {
    WriteLog(LOG_LEVEL_ERROR, refused);
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [StartStreaming] [EXIT] CAP_EC_INVALID_PARAM");
    return fail(CAP_EC_INVALID_PARAM);
  }

  // The graph has to exist before HandleWindow can deal with its video window. A failure of either
  // step reaches the same clean-up below.
  HRESULT hr = PreviewInitialize();
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_ERROR, u"[ERROR] [CCaptureDeviceGraph] [StartStreaming] [CALL] PreviewInitialize() is Failed");
  } else if (FAILED(hr = HandleWindow(TRUE))) {
    WriteLog(LOG_LEVEL_ERROR, u"[ERROR] [CCaptureDeviceGraph] [StartStreaming] [CALL] HandleWindow() is Failed");
  }
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [StartStreaming] [EXIT] CAP_EC_UNKNOWN_ERROR");
    // PreviewInitialize returns on its first error and leaves the filters added so far in place,
    // so the partial graph is removed here.
    RemoveAllFilters();
    return fail(CAP_EC_UNKNOWN_ERROR);
  }

  LONG result = Run(RUNMODE_PREVIEW);
  if (result != CAP_EC_SUCCESS) {
    WriteLog(LOG_LEVEL_ERROR, u"[ERROR] [CCaptureDeviceGraph] [StartStreaming] [CALL] Run(RUNMODE_PREVIEW) is Failed");
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [StartStreaming] [EXIT] hr=%d", result);
    // The graph may have started in part, so it is stopped before its filters are taken out. The
    // caller gets Run's own code, not a general one.
    Stop();
    RemoveAllFilters();
    return fail(result);
  }
  // The result is not looked at: the table entry only makes the graph visible to other programs,
  // and the preview runs without it.
  AddToRot();
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [StartStreaming] [EXIT] CAP_EC_SUCCESS");
  return CAP_EC_SUCCESS;
}

// Returns CAP_EC_ERROR_STATE when nothing ran; the clean-up is done all the same.
LONG CCaptureDeviceGraph::StopStreaming() {
  // From inside the audio callback the stop would wait for itself.
  if (IsDeliveringAudio()) return CAP_EC_ERROR_STATE;
  // Held to the end of the function, so another thread that takes the same mutex can't come in
  // between stopping the graph and dropping its filters.
  velk::CMutexLock lock(m_hMutex, INFINITE);
  // Taken now because m_dwRunMode is reset further down, after which the two cases could no longer
  // be told apart.
  const LONG result = m_dwRunMode == RUNMODE_NULL ? CAP_EC_ERROR_STATE : CAP_EC_SUCCESS;
  // A running recording is finished first: its file is completed before
  // the graph that feeds it goes away.
  if (IsRecording() && m_dwRunMode != RUNMODE_NULL) CaptureVideoSequenceStop();
  // Asked again because the line above is skipped when nothing runs, and because a recording may
  // still be marked active after it.
  if (IsRecording()) StopRecord();
  if (m_dwRunMode == RUNMODE_PREVIEW || m_dwRunMode == RUNMODE_AUDIOCAPTURE || m_dwRunMode == RUNMODE_HWSTREAM) {
    Stop();
    // Each graph kind has its own tear-down: the audio one also lets go of the wave and file
    // writer filters. The run mode is still needed for this choice and is therefore reset
    // afterwards.
    if (m_dwRunMode == RUNMODE_AUDIOCAPTURE)
      RemoveAudioCaptureGraph();
    else
      RemoveAllFilters();
    m_dwRunMode = RUNMODE_NULL;
  }
  // Released only after the graph is gone. The next start then creates a new processor, whereas a
  // start that failed keeps this one for the next attempt.
  m_spRetainedVideoProcessor.Release();
  ClearOverlayState();
  m_CaptureSetting = CaptureDeviceSetting{};
  RemoveFromRot();
  return result;
}

HRESULT CCaptureDeviceGraph::PreviewInitialize() {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [PreviewInitialize] [ENTER]");
  // The pins are held by smart pointers, so a pin found before a later step fails is released on
  // each return path.
  CComPtr<IPin> videoPin, audioPin;
  BOOL outsideAudio = FALSE;
  HRESULT hr = CreateDeviceGraph(&videoPin, &audioPin, &outsideAudio);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [PreviewInitialize] [CALL] CreateDeviceGraph is Failed");
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [PreviewInitialize] [EXIT] hr=0x%x", hr);
    return hr;
  }
  // Recorded before the branches are built, from what the device offered rather than from what got
  // connected. RemoveAllFilters sets the video and audio flags back.
  m_bVideoPresent = videoPin ? TRUE : FALSE;
  m_bAudioPresent = audioPin ? TRUE : FALSE;
  m_bOutsideAudio = outsideAudio;
  hr = CreatePreviewGraph(videoPin, audioPin, outsideAudio);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [PreviewInitialize] [CALL] CreatePreviewGraph is Failed");
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [PreviewInitialize] [EXIT] hr=0x%x", hr);
    return hr;
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [PreviewInitialize] [EXIT] S_OK");
  return S_OK;
}

// Removes every filter but the card's capture and crossbar filters.
static void RemoveBranchFilters(IGraphBuilder* graph, IBaseFilter* keep1, IBaseFilter* keep2) {
  if (!graph) return;
  CComPtr<IEnumFilters> filters;
  // The enumerator holds references of its own, and what it lists goes stale as soon as the graph
  // changes, which is why the loops below keep resetting it.
  if (FAILED(graph->EnumFilters(&filters))) return;
  // Passes are repeated until one removes nothing. A filter whose removal fails doesn't count as
  // removed, so it can't keep the loop going for ever.
  for (;;) {
    bool removed = false;
    CComPtr<IBaseFilter> f;
    while (filters->Next(1, &f, nullptr) == S_OK) {
      // The two kept filters are compared by pointer, so the callers have to pass the same
      // IBaseFilter pointers that the graph enumerates. They stay in the graph for the next start.
      if (f.p != keep1 && f.p != keep2 && SUCCEEDED(graph->RemoveFilter(f))) {
        removed = true;
        // Removing a filter puts the enumerator out of sync and Next would fail from then on, so
        // the listing starts over from the beginning.
        filters->Reset();
      }
      // Next writes a new reference into f, so the old one has to be released first or it would
      // leak.
      f.Release();
    }
    if (!removed) break;
    filters->Reset();
  }
}

void CCaptureDeviceGraph::RemoveAllFilters() {
  // The window is let go while the renderers are still in the graph. The members are released
  // last, after the graph has given up the filters they point to.
  HandleWindow(FALSE);
  RemoveBranchFilters(GraphBuilder(), m_spVideoCapture, m_spCrossbar);
  DestroyPreviewFilters();
  ReleaseExtraFilter();
  m_bVideoPresent = FALSE;
  m_bAudioPresent = FALSE;
}

void CCaptureDeviceGraph::RemoveAudioCaptureGraph() {
  HandleWindow(FALSE);
  // Capture and crossbar filters stay here too, as in RemoveAllFilters, so the device remains
  // selected after an audio-only run.
  RemoveBranchFilters(GraphBuilder(), m_spVideoCapture, m_spCrossbar);
  ReleaseExtraFilter();
  DestroyAudioFilters();
}

LONG CCaptureDeviceGraph::SetVideoWindowPosition(RECT rc) {
  // The position is kept even when no preview runs, and that case returns 0, so a caller can place
  // the window before the start.
  if (!m_rcWndList.empty()) m_rcWndList[0] = rc;
  if (m_dwRunMode == RUNMODE_NULL || m_RendererList.empty()) return 0;
  const CLSID* clsid = nullptr;
  // The renderer number selects the class that SetVideoPosition is told to deal with; a number
  // outside 1 to 3 is an error once a renderer exists. Only the first renderer is moved.
  switch (m_dwVideoRenderer) {
    case 1: clsid = &CLSID_VideoMixingRenderer; break;
    case 2: clsid = &CLSID_VideoMixingRenderer9; break;
    case 3: clsid = &CLSID_EnhancedVideoRenderer; break;
    default: return CAP_EC_UNKNOWN_ERROR;
  }
  return FAILED(SetVideoPosition(m_RendererList[0], *clsid, rc)) ? CAP_EC_UNKNOWN_ERROR : 0;
}

// ---- running object table ---------------------------------------------------

HRESULT CCaptureDeviceGraph::AddToRot() {
  if (!GraphBuilder()) return E_POINTER;
  CComPtr<IRunningObjectTable> rot;
  if (FAILED(GetRunningObjectTable(0, &rot)) || !rot) return E_FAIL;
  CComPtr<IUnknown> unk;
  GraphBuilder()->QueryInterface(IID_IUnknown, (void**)&unk);
  WCHAR name[128];
  // This is the name form that GraphEdit looks for when it connects to a graph in another process.
  // On 64-bit only the low half of the pointer appears in it. The text comes to 33 characters,
  // well within the buffer.
  wsprintfW(name, u"FilterGraph %08x pid %08x", static_cast<DWORD>(reinterpret_cast<uintptr_t>(unk.p)),
            GetCurrentProcessId());
  CComPtr<IMoniker> moniker;
  HRESULT hr = CreateItemMoniker(u"!", name, &moniker);
  if (FAILED(hr)) return hr;
  // An earlier entry is revoked before Register overwrites the cookie, since without its cookie
  // that entry could no longer be removed.
  RemoveFromRot();
  // Flag 0 asks for a weak registration, so the table doesn't keep the graph alive and the entry
  // has to be revoked before the graph goes away.
  return rot->Register(0, GraphBuilder(), moniker, &m_dwRotRegister);
}

void CCaptureDeviceGraph::RemoveFromRot() {
  // A cookie of 0 means that nothing is registered, which makes repeated calls harmless;
  // StopStreaming calls this even when no preview ran.
  if (!m_dwRotRegister) return;
  CComPtr<IRunningObjectTable> rot;
  if (SUCCEEDED(GetRunningObjectTable(0, &rot)) && rot) rot->Revoke(m_dwRotRegister);
  m_dwRotRegister = 0;
}

// ---- the graph behind the device pins ---------------------------------------

HRESULT CCaptureDeviceGraph::CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) {
  if (!ppVideoPin || !ppAudioPin || !pbOutsideAudio) return E_POINTER;
  *ppVideoPin = nullptr;
  *ppAudioPin = nullptr;
  *pbOutsideAudio = FALSE;
  if (!m_spCaptureGraphBuilder || !m_spVideoCapture) return E_POINTER;
  // TRUE asks for an unconnected pin, so the branch of an earlier run has to be gone from the
  // graph before this can succeed.
  HRESULT hr = m_spCaptureGraphBuilder->FindPin(m_spVideoCapture, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE,
                                                &MEDIATYPE_Video, TRUE, 0, ppVideoPin);
  if (FAILED(hr)) return hr;
  // A chosen separate device, or with none the card's audio of the source,
  // else the first separate device while that is automatic.
  const bool chosen = m_AudioCapSourceSetting.dwCapSourceIndex != static_cast<DWORD>(-1);
  // The card's own audio is used if no separate device is chosen and the source has a non-zero
  // format mask. The sample rate is set before the pin is looked up, so the later connection is
  // negotiated with it. On this path a missing audio pin fails the whole call.
  if (!chosen && GetSourceFormatMask(m_dwVideoSource) != 0) {
    hr = ActualSetAudioSampleRate();
    if (FAILED(hr)) return hr;
    hr = m_spCaptureGraphBuilder->FindPin(m_spVideoCapture, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, TRUE, 0,
                                          ppAudioPin);
    if (FAILED(hr)) return hr;
    return *ppAudioPin ? S_OK : E_POINTER;
  }
  if (!chosen && !m_bAutoThirdPartyAudio) return S_OK;  // preview without audio
  hr = LoadAudioCaptureFilter();
  if (FAILED(hr)) return chosen ? hr : S_OK;  // automatic: the preview runs without audio
  // Past this point the separate device is loaded, so a missing output pin is an error even in
  // automatic mode, unlike a device that can't be loaded.
  if (FAILED(GetPin(m_spAudioCaptureFilter, PINDIR_OUTPUT, 0, ppAudioPin)) || !*ppAudioPin) return E_POINTER;
  *pbOutsideAudio = TRUE;
  return S_OK;
}

HRESULT CCaptureDeviceGraph::CreatePreviewGraph(IPin* pVideoPin, IPin* pAudioPin, BOOL bOutsideAudio) {
  (void)bOutsideAudio;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CreatePreviewGraph] [ENTER]");
  // Video is required, while a null audio pin just leaves out the audio branch. Filters connected
  // before an error are not undone here; StartStreaming removes them.
  if (!pVideoPin) return E_POINTER;
  auto fail = [](const char16_t* line, HRESULT hr) {
    WriteLog(LOG_LEVEL_WARN, line);
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [EXIT] hr=0x%x", hr);
    return hr;
  };

  CComPtr<IPin> processorOut;
  // The video runs from the device pin through the processor branch, whose output pin then feeds
  // the renderer branch. Each step needs the pin that the one before it returned.
  HRESULT hr = CreateVideoProcessorGraph(pVideoPin, &processorOut);
  if (FAILED(hr)) return fail(u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] CreateVideoProcessorGraph failed", hr);
  if (!processorOut) return E_POINTER;
  CComPtr<IPin> callbackOut;
  hr = CreateVideoRendererGraph(processorOut, &callbackOut);
  if (FAILED(hr)) return fail(u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] CreateVideoRendererGraph failed", hr);

  // The audio chain is device pin, audio processor, callback filter, preview processor, renderer.
  // It is connected from the source downwards, so each filter's output type is settled before the
  // next one is attached.
  if (pAudioPin) {
    hr = LoadAudioProcessor();
    if (FAILED(hr)) return fail(u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] LoadAudioProcessor failed", hr);
    hr = ConnectPinToFilter(pAudioPin, m_spAudioProcessor);
    if (FAILED(hr)) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] ConnectFilters audio capture "
                               u"source to AudioProcessor failed,ReSet Audio Sample");
      // The connection can fail because the device's current sample format doesn't suit the
      // processor, so the rate is set once more and the connection tried a second and last time.
      hr = ActualSetAudioSampleRate();
      if (FAILED(hr)) return hr;
      hr = ConnectPinToFilter(pAudioPin, m_spAudioProcessor);
      if (FAILED(hr))
        return fail(u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] ConnectFilters audio capture source to "
                    u"AudioProcessor failed,ReSet Audio Sample Fail Too",
                    hr);
    }
    // The branch behind the processor takes 16-bit samples.
    CComPtr<IVelkCodecControl> control;
    hr = m_spAudioProcessor.QueryInterface(&control);
    if (FAILED(hr)) return hr;
    VLQ_AUDIO_FORMAT_BLOCK format = {};
    // The current format is read first so that only the bit depth is changed and the other fields
    // go back as the processor reported them.
    hr = control->GetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &format);
    // As in SendProcessorParameter, 0 is the one success code, and a positive code becomes E_FAIL
    // so that the caller's FAILED() test notices it.
    if (hr != 0) return hr > 0 ? E_FAIL : hr;
    if (format.fmt.dwBitsPerSample != 16) {
      format.fmt.dwBitsPerSample = 16;
      hr = control->SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &format);
      if (hr != 0) return hr > 0 ? E_FAIL : hr;
    }

    CComPtr<IPin> pin;
    if (FAILED(GetPin(m_spAudioProcessor, PINDIR_OUTPUT, 0, &pin)) || !pin) return E_POINTER;
    // The callback sits between the two audio processors, so it receives samples before the
    // preview processor has handled them.
    hr = LoadAudioCallbackFilter(reinterpret_cast<void*>(&CCaptureDeviceGraph::CaptureAudioCallback));
    if (FAILED(hr)) return fail(u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] LoadAudioCallbackFilter failed", hr);
    hr = ConnectPinToFilter(pin, m_spAudioCallbackFilter);
    if (FAILED(hr))
      return fail(u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] ConnectFilters(spIPin, m_spAudioCallbackFilter)", hr);
    // The smart pointer has to be empty before its address is passed to GetPin again, or the old
    // pin reference would be lost.
    pin.Release();
    if (FAILED(GetPin(m_spAudioCallbackFilter, PINDIR_OUTPUT, 0, &pin)) || !pin) return E_POINTER;
    // Disabled audio doesn't drop the branch: it is built with preview volume 0, so the callback
    // filter stays in the chain. The volume is set before the preview processor is loaded.
    if (!m_bAudioEnabled) m_dwPreviewVolume = 0;
    hr = LoadAudioProcessorForPreview();
    if (FAILED(hr))
      return fail(u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] LoadAudioProcessorForPreview failed", hr);
    hr = ConnectPinToFilter(pin, m_spAudioProcessorForPreview);
    if (FAILED(hr))
      return fail(u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] ConnectFilters(spIPin, m_spAudioProcessorForPreview)",
                  hr);
    pin.Release();
    if (FAILED(GetPin(m_spAudioProcessorForPreview, PINDIR_OUTPUT, 0, &pin)) || !pin) return E_POINTER;
    hr = ConnectAudioRenderer(pin, u"CreatePreviewGraph");
    if (FAILED(hr)) return hr;
  }

  // Comes last, when the filters of both branches are in the graph.
  hr = SetGraphSyncSource();
  if (FAILED(hr)) return fail(u"[WARN] [CCaptureDeviceGraph] [CreatePreviewGraph] [CALL] SetSyncSource() is Failed", hr);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CreatePreviewGraph] [EXIT] S_OK");
  return S_OK;
}

HRESULT CCaptureDeviceGraph::ConnectAudioRenderer(IPin* pPin, const char16_t* caller) {
  // The name is a string literal chosen per device and capture type; it must not be freed.
  const char* name = ChooseAudioRendererName();
  HRESULT hr = LoadAudioRenderer(name);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [CALL] LoadAudioRender(%S)", caller, name);
  auto exitLine = [caller](HRESULT r) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [EXIT] hr=0x%x", caller, r);
    return r;
  };
  // A null renderer takes the audio renderer's place.
  auto useNullRender = [this, caller]() {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [TRY FIX] Using null render to replace audio render",
             caller);
    // The failed renderer leaves the graph before its reference is dropped, because otherwise it
    // would stay there unconnected. Releasing the member also empties it for CreateNullRenderer to
    // fill.
    if (m_spAudioRender && GraphBuilder()) GraphBuilder()->RemoveFilter(m_spAudioRender);
    m_spAudioRender.Release();
    HRESULT r = CreateNullRenderer(&m_spAudioRender);
    if (FAILED(r)) WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [CALL] LoadNULLRender() is Failed", caller);
    return r;
  };
  // A renderer that can't be loaded, for instance on a machine without a sound device, doesn't
  // stop the preview: the null renderer takes the samples and the chain before it keeps running.
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [CALL] LoadAudioRender() is Failed", caller);
    if (FAILED(hr = useNullRender())) return exitLine(hr);
  }
  // At most two connection attempts are made. If the first fails, the renderer is replaced by a
  // null renderer and the connection tried again; if the second fails too, its error is returned.
  for (int attempt = 0;; ++attempt) {
    hr = ConnectPinToFilter(pPin, m_spAudioRender);
    if (SUCCEEDED(hr)) return hr;
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [CALL] ConnectFilters(spIPin, m_spAudioRender) is Failed",
             caller);
    if (attempt == 1 || FAILED(hr = useNullRender())) return exitLine(hr);
  }
}

const char* CCaptureDeviceGraph::ChooseAudioRendererName() {
  constexpr const char* kWaveOut = "Default WaveOut Device";
  constexpr const char* kDirectSound = "Default DirectSound Device";
  // Only the device with index 0 can get the WaveOut renderer; the others use DirectSound whatever
  // their capture type.
  if (m_dwDeviceIndex != 0) return kDirectSound;
  if (m_dwCaptureType == CAPTURE_TYPE_BOTH) return kWaveOut;
  if (m_dwCaptureType == CAPTURE_TYPE_PRIMARY || m_dwCaptureType == CAPTURE_TYPE_SECONDARY) {
    DWORD other = m_dwCaptureType == CAPTURE_TYPE_PRIMARY ? CAPTURE_TYPE_SECONDARY : CAPTURE_TYPE_PRIMARY;
    // The other capture type is selected merely to find out whether that works and is given back
    // at once, so the probe leaves no selection behind. For device 0 with CAPTURE_TYPE_PRIMARY, a
    // successful selection of the secondary type gives WaveOut and a refused one gives
    // DirectSound.
    if (SelectDevice(m_dwDeviceIndex, other)) {
      UnselectDevice(m_dwDeviceIndex, other);
      return kWaveOut;
    }
  }
  return kDirectSound;
}

// ---- the video processor branch -------------------------------------------

HRESULT CCaptureDeviceGraph::CreateVideoProcessorGraph(IPin* pVideoPin, IPin** ppOutputPin) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CreateVideoProcessorGraph] [ENTER]");
  if (!pVideoPin || !ppOutputPin) return E_POINTER;
  *ppOutputPin = nullptr;
  auto fail = [](const char16_t* line, HRESULT hr) {
    WriteLog(LOG_LEVEL_ERROR, line);
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [CreateVideoProcessorGraph] [EXIT] hr=0x%x", hr);
    return hr;
  };

  // This pin is the current end of the chain: the device pin at first, then the colour-control
  // filter's output if that filter is there. The processor is connected to whichever it holds.
  CComPtr<IPin> in(pVideoPin);
  HRESULT hr = LoadColorControlFilter();
  if (FAILED(hr)) {
    // Loading may have failed after the filter was added to the graph, so it is removed there as
    // well. With the member empty, SetSWVideoProcAmp and GetSWVideoProcAmp answer
    // CAP_EC_UNSUPPORTED.
    if (m_spColorControlFilter && GraphBuilder()) GraphBuilder()->RemoveFilter(m_spColorControlFilter);
    m_spColorControlFilter.Release();
    fail(u"[ERROR] [CCaptureDeviceGraph] [CreateVideoProcessorGraph] [CALL] LoadColorControlFilter failed", hr);
  } else {
    // A filter that loads but doesn't connect ends the start, in contrast to one that doesn't
    // load, which is simply left out.
    hr = ConnectPinToFilter(in, m_spColorControlFilter);
    if (FAILED(hr))
      return fail(u"[ERROR] [CCaptureDeviceGraph] [CreateVideoProcessorGraph] [CALL] ConnectFilters(spIInPin, "
                  u"m_spColorControlFilter) failed",
                  hr);
    in.Release();
    if (FAILED(GetPin(m_spColorControlFilter, PINDIR_OUTPUT, 0, &in)) || !in) return E_POINTER;
  }

  hr = LoadVideoProcessor();
  if (FAILED(hr)) return fail(u"[ERROR] [CCaptureDeviceGraph] [CreateVideoProcessorGraph] [CALL] LoadVideoProcessor failed", hr);
  hr = ConnectPinToFilter(in, m_spVideoProcessor);
  if (FAILED(hr))
    return fail(u"[ERROR] [CCaptureDeviceGraph] [CreateVideoProcessorGraph] [CALL] ConnectFilters(spIInPin, "
                u"m_spVideoProcessor) failed",
                hr);
  // The stored clipping reaches the processor here, after its input is connected and before its
  // output pin is handed on to the renderer branch.
  if (!EmptyRect(m_rcClippingRect)) {
    hr = ActualSetVideoClippingRect();
    if (FAILED(hr))
      return fail(u"[ERROR] [CCaptureDeviceGraph] [CreateVideoProcessorGraph] [CALL] "
                  u"ActualSetVideoClippingRect(m_rcClippingRect) failed",
                  hr);
  }
  if (!EmptyRect(m_rcUpscaleBlackRect)) {
    hr = ActualSetVideoUpscaleBlackRect();
    // Tested against S_OK because the call can also return a CAP_EC code. A code that FAILED()
    // would not recognise is turned into E_FAIL, so the caller can't take it for success.
    if (hr != S_OK)
      return fail(u"[ERROR] [CCaptureDeviceGraph] [CreateVideoProcessorGraph] [CALL] ActualSetVideoUpscaleBlackRect() failed",
                  FAILED(hr) ? hr : E_FAIL);
  }
  // A failure here is only logged, and the preview goes on with the processor as it is.
  if (FAILED(SetCaptureAlgorithm()))
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [CreateVideoProcessorGraph] [CALL] SetCaptureAlgorithm() failed");
  if (FAILED(GetPin(m_spVideoProcessor, PINDIR_OUTPUT, 0, ppOutputPin)) || !*ppOutputPin) return E_POINTER;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CreateVideoProcessorGraph] [EXIT] S_OK");
  return S_OK;
}

// The preview wants both optional steps: an output rate even when none was chosen, and the
// keep-times parameter.
HRESULT CCaptureDeviceGraph::LoadVideoProcessor() { return LoadVideoProcessorSteps(TRUE, TRUE); }

HRESULT CCaptureDeviceGraph::LoadVideoProcessorSteps(BOOL bFixedRateOutput, BOOL bKeepTimes) {
  if (!GraphBuilder()) return E_POINTER;
  // A processor kept from an earlier attempt is used again instead of creating a second one. Since
  // an instance may be reused, the steps below set its parameters again from the members.
  if (!m_spRetainedVideoProcessor) {
    m_spVideoProcessor.Release();
    HRESULT hr = m_spVideoProcessor.CoCreateInstance(CLSID_VelkVideoProcessor, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    // Retained before it is configured, so if a later step fails the next attempt finds the same
    // instance. This second reference also outlives DestroyBranchFilters.
    m_spRetainedVideoProcessor = m_spVideoProcessor;
  } else {
    m_spVideoProcessor = m_spRetainedVideoProcessor;
  }
  HRESULT hr = GraphBuilder()->AddFilter(m_spVideoProcessor, VELK_VIDEO_PROCESSOR_NAME);
  if (FAILED(hr)) return hr;

  // The interface members have to be empty at this point, because each query writes over the
  // pointer. DestroyBranchFilters releases them when the previous graph is torn down.
  if (FAILED(hr = m_spVideoProcessor.QueryInterface(&m_spDeinterlace))) return hr;
  if (FAILED(hr = m_spDeinterlace->SetDeinterlaceMode(m_dwDeinterlaceMode))) return hr;
  if (FAILED(hr = m_spVideoProcessor.QueryInterface(&m_spOverlay))) return hr;
  if (FAILED(hr = m_spVideoProcessor.QueryInterface(&m_spOverlayDC))) return hr;
  if (FAILED(hr = m_spVideoProcessor.QueryInterface(&m_spOverlayMediaContent))) return hr;
  if (FAILED(hr = m_spVideoProcessor.QueryInterface(&m_spOverlayTextEx))) return hr;
  if (FAILED(hr = m_spVideoProcessor.QueryInterface(&m_spOverlayMarquee))) return hr;
  if (FAILED(hr = m_spVideoProcessor.QueryInterface(&m_spIVelkCapture))) return hr;
  if (FAILED(hr = m_spIVelkCapture->ConfigureCapture(0))) return hr;
  if (FAILED(hr = m_spVideoProcessor.QueryInterface(&m_spNoiseReduction))) return hr;
  if (FAILED(hr = m_spNoiseReduction->SetNoiseReduction(m_bNoiseReduction ? 2 : 0, 0, 0, 0))) return hr;
  if (FAILED(hr = m_spVideoProcessor.QueryInterface(&m_spVideoMixing))) return hr;

  // A chosen output rate wins over the fixed one, and the fixed one is used only when the caller
  // asks for it. If neither applies, hr still holds the success of the last query and the check
  // below passes.
  if (m_dwOutputVideoFrameRate) {
    WriteLog(LOG_LEVEL_WARN,
             u"[WARN] [CCaptureDeviceGraph] [LoadVideoProcessor] [CALL] ActualSetVideoOutputFrameRate m_dwOutputVideoFrameRate=%d",
             m_dwOutputVideoFrameRate);
    hr = ActualSetVideoOutputFrameRate(m_dwOutputVideoFrameRate);
  } else if (bFixedRateOutput) {
    WriteLog(LOG_LEVEL_WARN,
             u"[WARN] [CCaptureDeviceGraph] [LoadVideoProcessor] [CALL] ActualSetVideoOutputFrameRate m_dwFixFrameRate=%d",
             m_dwFixFrameRate);
    hr = ActualSetVideoOutputFrameRate(m_dwFixFrameRate);
  }
  if (FAILED(hr)) return hr;

  if (FAILED(hr = m_spVideoProcessor.QueryInterface(&m_spProcessorControl))) return hr;
  if (m_dwVideoRotateMode) {
    int32_t orientation = GetOrientationCode(0, m_dwVideoRotateMode);
    if (FAILED(hr = SendProcessorParameter(VLQ_VIDEOPROC_PARAM_ORIENTATION, &orientation))) return hr;
  }
  // This code covers mirror and rotation together and replaces the rotation-only code sent above.
  // With rotate 1 and mirror 2 the processor first gets 4 and then 6; with mirror 0 the first code
  // stands.
  if (m_dwVideoMirrorMode >= 1 && m_dwVideoMirrorMode <= 3) {
    int32_t orientation = GetOrientationCode(m_dwVideoMirrorMode, m_dwVideoRotateMode);
    if (FAILED(hr = SendProcessorParameter(VLQ_VIDEOPROC_PARAM_ORIENTATION, &orientation))) return hr;
  }
  VLQ_VIDEOPROC_ENHANCE_INFO enhance = GetEnhanceRecord(m_dwVideoEnhanceMode);
  // Sent even when enhance is off, because a reused processor could still have an earlier mode set
  // and the all-zero record clears it.
  if (FAILED(hr = SendProcessorParameter(VLQ_VIDEOPROC_PARAM_ENHANCE, &enhance))) return hr;
  if (m_dwDownScaleMode && FAILED(hr = ActualSetVideoDownscale())) return hr;
  if (!bKeepTimes) return S_OK;
  int32_t keepTimes = 1;
  return SendProcessorParameter(VLQ_VIDEOPROC_PARAM_KEEP_TIMES, &keepTimes);
}

HRESULT CCaptureDeviceGraph::ActualSetVideoOutputFrameRate(DWORD dwFrameRate) {
  if (!m_spVideoProcessor) return E_FAIL;
  CComPtr<IVelkFrameRateConversion> rate;
  HRESULT hr = m_spVideoProcessor.QueryInterface(&rate);
  if (FAILED(hr)) return hr;
  DWORD in = 0, out = 0;
  // The input rate is read back so that SetFrameRate changes only the output side. A requested
  // rate of 0 makes the output equal to the input, which means no conversion.
  hr = rate->GetFrameRate(&in, &out);
  if (FAILED(hr)) return hr;
  return rate->SetFrameRate(in, dwFrameRate ? dwFrameRate : in);
}

HRESULT CCaptureDeviceGraph::ActualSetVideoDownscale() {
  if (!m_spVideoProcessor) return E_POINTER;
  CComPtr<IVelkDownscale> downscale;
  HRESULT hr = m_spVideoProcessor.QueryInterface(&downscale);
  if (FAILED(hr)) return hr;
  VLQ_VIDEOPROC_DOWNSCALE_INFO info = {};
  // The record is read before it is changed, so fields that are not set below keep the processor's
  // own values.
  hr = downscale->GetDownscale(&info);
  if (FAILED(hr)) return hr;

  DWORD w, h, ax, ay;
  if (EmptyRect(m_rcClippingRect)) {
    w = m_CaptureSetting.dwWidth;
    h = m_CaptureSetting.dwHeight;
    DWORD fw = 0, fh = 0;
    GetUpscaledVideoSize(&fw, &fh);
    ReduceAspectRatio(fw, fh, &ax, &ay);
  } else {
    // The corners are inclusive, hence the added 1: left 0 and right 719 make a width of 720.
    w = static_cast<DWORD>(m_rcClippingRect.right - m_rcClippingRect.left + 1);
    h = static_cast<DWORD>(m_rcClippingRect.bottom - m_rcClippingRect.top + 1);
    ax = 4;
    ay = 3;
  }
  if (m_dwVideoRotateMode) {
    RotateVideoSize(&w, &h);
    RotateVideoSize(&ax, &ay);
  }
  // Halving comes after the rotation step, so the modes act on the turned picture. Mode 3 takes
  // 1920x1080 to 960x544, since 540 is rounded up to a multiple of 16. Mode 5 uses the stored size
  // as it is, and modes not listed leave the size unchanged.
  switch (m_dwDownScaleMode) {
    case 1: w = RoundUp16(w); h = RoundUp16(h / 2); break;
    case 2: w = RoundUp16(w / 2); h = RoundUp16(h); break;
    case 3: w = RoundUp16(w / 2); h = RoundUp16(h / 2); break;
    case 5: w = m_dwDownScaleWidth; h = m_dwDownScaleHeight; break;
    default: break;
  }
  info.dwOutputWidth = w;
  info.dwOutputHeight = h;
  info.dwAspectX = ax;
  info.dwAspectY = ay;
  hr = downscale->SetDownscale(info);
  // S_FALSE would pass the caller's FAILED() test, so it is reported as an error.
  return hr == S_FALSE ? E_FAIL : hr;
}

HRESULT CCaptureDeviceGraph::ActualSetVideoUpscaleBlackRect() {
  if (!m_spProcessorControl) return CAP_EC_UNKNOWN_ERROR;
  // The processor gets a local copy, because the parameter pointer is not const and the stored
  // rectangle should not change through it.
  RECT rc = m_rcUpscaleBlackRect;
  return SendProcessorParameter(VLQ_VIDEOPROC_PARAM_UPSCALE_BLACK_RECT, &rc);
}

// ---- tear-down of the branch references --------------------------------------

void CCaptureDeviceGraph::ReleaseExtraFilter() {}

void CCaptureDeviceGraph::DestroyPreviewFilters() {
  m_spFileWriteFilter.Release();
  // The branch members are shared with the audio-file graph; the file write filter is released
  // only on this side.
  DestroyBranchFilters();
  m_RendererList.clear();
}

void CCaptureDeviceGraph::DestroyAudioFilters() {
  DestroyBranchFilters();
  m_RendererList.clear();
  m_spWaveDest.Release();
  m_spFileWriter.Release();
}

// What the preview and audio-file graphs share.
void CCaptureDeviceGraph::DestroyBranchFilters() {
  // The interfaces queried from the video processor are dropped before the processor itself.
  // Capture and crossbar are not in this list because they outlast a preview. A new branch member
  // belongs here too, or its old reference would still be set at the next start.
  DestroyCallbackBranch();
  m_spProcessorControl.Release();
  m_spIVelkCapture.Release();
  m_spDeinterlace.Release();
  m_spOverlay.Release();
  m_spOverlayDC.Release();
  m_spOverlayMediaContent.Release();
  m_spOverlayTextEx.Release();
  m_spOverlayMarquee.Release();
  m_spNoiseReduction.Release();
  m_spVideoMixing.Release();
  m_spVideoProcessor.Release();
  m_spAudioProcessor.Release();
  m_spColorControlFilter.Release();
  m_spAudioProcessorForPreview.Release();
  m_spAudioCallbackFilter.Release();
  m_spAudioRender.Release();
  m_spAudioCaptureFilter.Release();
}

// ---- the size steps of the video branch -------------------------------------

void CCaptureDeviceGraph::GetClippedVideoSize(DWORD* pdwWidth, DWORD* pdwHeight) {
  if (EmptyRect(m_rcClippingRect)) {
    DWORD w = 0, h = 0;
    // Both sizes start at 0, so if the capture size can't be determined the caller gets 0x0
    // instead of random values.
    GetCaptureSettingSize(&w, &h);
    *pdwWidth = w;
    *pdwHeight = h;
  } else {
    *pdwWidth = static_cast<DWORD>(m_rcClippingRect.right - m_rcClippingRect.left + 1);
    *pdwHeight = static_cast<DWORD>(m_rcClippingRect.bottom - m_rcClippingRect.top + 1);
  }
}

void CCaptureDeviceGraph::GetRotatedVideoSize(DWORD* pdwWidth, DWORD* pdwHeight) {
  // The size getters form a chain in processing order: clipped, rotated, downscaled, upscaled.
  // Each asks the one before it and then applies its own step.
  GetClippedVideoSize(pdwWidth, pdwHeight);
  if (m_dwVideoRotateMode) RotateVideoSize(pdwWidth, pdwHeight);
}

void CCaptureDeviceGraph::GetDownscaledVideoSize(DWORD* pdwWidth, DWORD* pdwHeight) {
  // Mode 5 gives a fixed output size, so clipping and rotation have no influence on it and the
  // chain is cut short.
  if (m_dwDownScaleMode == 5) {
    *pdwWidth = m_dwDownScaleWidth;
    *pdwHeight = m_dwDownScaleHeight;
    return;
  }
  GetRotatedVideoSize(pdwWidth, pdwHeight);
  // The halved size is rounded up to a multiple of 16: a height of 1080 gives 540 and then 544,
  // and 720 gives 360 and then 368. Mode 3 applies both this and the next line.
  if (m_dwDownScaleMode == 1 || m_dwDownScaleMode == 3) *pdwHeight = (*pdwHeight / 2 + 15) & ~15u;
  if (m_dwDownScaleMode == 2 || m_dwDownScaleMode == 3) *pdwWidth = (*pdwWidth / 2 + 15) & ~15u;
}

void CCaptureDeviceGraph::GetUpscaledVideoSize(DWORD* pdwWidth, DWORD* pdwHeight) {
  // A black rectangle is the frame around the picture, so when one is set its own size is the
  // final one and the earlier steps don't matter.
  if (EmptyRect(m_rcUpscaleBlackRect)) {
    GetDownscaledVideoSize(pdwWidth, pdwHeight);
  } else {
    *pdwWidth = static_cast<DWORD>(m_rcUpscaleBlackRect.right - m_rcUpscaleBlackRect.left + 1);
    *pdwHeight = static_cast<DWORD>(m_rcUpscaleBlackRect.bottom - m_rcUpscaleBlackRect.top + 1);
  }
}

BOOL CCaptureDeviceGraph::CheckUpscaleBlackRectValidity(LONG left, LONG top, LONG right, LONG bottom) {
  // All zeros means that no black rectangle is wanted, which is valid at any picture size.
  if (!left && !top && !right && !bottom) return TRUE;
  DWORD w = 0, h = 0;
  GetDownscaledVideoSize(&w, &h);
  // Coordinates are relative to the downscaled picture, which has to lie fully inside the
  // rectangle. Left and top are therefore zero or negative. A 1440x1080 picture centred in
  // 1920x1080 has left -240 and right 1679.
  if (left > 0 || top > 0 || right < static_cast<LONG>(w) - 1 || bottom < static_cast<LONG>(h) - 1) return FALSE;
  // Computed in 64 bits, because right minus left can overflow a LONG when the caller passes
  // extreme values.
  LONGLONG width = static_cast<LONGLONG>(right) - left + 1, height = static_cast<LONGLONG>(bottom) - top + 1;
  if (width > 2000 || height > 2000) return FALSE;
  if (width % 16) return FALSE;
  // Height must be a multiple of 16 like the width, with 1080 let through as an exception because
  // it leaves a remainder of 8.
  return height % 16 == 0 || height == 1080;
}

}  // namespace VelkCapAPI
