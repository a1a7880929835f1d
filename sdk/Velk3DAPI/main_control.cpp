/*
 * Runs one 3D video object: it keeps the input formats and settings, starts and stops the preview,
 * recording and capture graphs, and hands each pushed sample to the graphs that run. The bits of
 * m_dwRunState say which graphs take samples. Starts, stops and the destructor hold m_csControl,
 * while m_csData guards the graph pointers against the pushing threads. Where both are needed,
 * m_csControl is taken first; taking them the other way round could deadlock. Formats are only
 * stored when set, and reach a graph at its next start.
 */
#include "main_control.h"

#include <cstring>
#include <new>

#include "capture_graph.h"
#include "preview_graph.h"
#include "velk3d_log.h"
#include "velk_record_rows.h"

// op and text must be u"" literals, since they are joined with the prefix while compiling.
// __VA_OPT__ drops the comma when no arguments follow the text.
#define MC_TRACE(op, text, ...) \
  Velk3DLog().Log(velk::VELK_LOG_DEBUG, u"[CMainControl] [" op u"] [DEBUG] " text __VA_OPT__(, ) __VA_ARGS__)

namespace Velk3DAPI {

namespace {

// A format counts as set once rate, width and height are all non-zero. The pixel format is not
// tested, so 0 passes there.
bool VideoInfoSet(const VLQ_VIDEO_SAMPLE_INFO& info) {
  return info.dwFramerate != 0 && info.dwWidth != 0 && info.dwHeight != 0;
}

}  // namespace

CMainControl::CMainControl(HWND hWnd) : m_hWnd(hWnd) {
  // The mutex has no name and no first owner. It guards the event callback and its context as a
  // pair.
  m_hEventMutex = CreateMutexA(nullptr, FALSE, nullptr);
}

// Teardown runs in a fixed order: recording, capture graph, state bits, the two remaining graphs,
// and the event mutex last, because OnCaptureEvent waits on it.
CMainControl::~CMainControl() {
  {
    CAutoLock control(&m_csControl);
    // A recording still running is stopped and its file completed.
    if (m_hRecObject != nullptr || (m_dwRunState.load() & (VLQ_3D_STATE_RECORD | VLQ_3D_STATE_CALLBACK)) != 0)
      StopRecord();
    if (m_CaptureGraph != nullptr) CaptureDataCallbackStop(m_CaptureGraph, FALSE);
    m_dwRunState.store(0);
    CPreviewGraph* preview = nullptr;
    CCaptureGraph* record = nullptr;
    {
      // The pointers are taken out under the data lock, so a push in progress finishes first and a
      // later one finds null. The deletes then run without that lock.
      CAutoLock data(&m_csData);
      preview = m_PreviewGraph;
      record = m_RecordGraph;
      m_PreviewGraph = nullptr;
      m_RecordGraph = nullptr;
    }
    delete preview;
    delete record;
  }
  // The graphs are gone, so no capture event can reach the mutex any more.
  if (m_hEventMutex != nullptr) CloseHandle(m_hEventMutex);
}

// Answers 1 for valid and 0 for invalid, unlike the result codes, where 0 is success. An input
// mode other than 1 or 2 is invalid.
int CMainControl::CheckParamValid() {
  MC_TRACE(u"CheckParamValid", u"enter");
  if (m_dwInputType == 2) {
    if (m_dwInputVideoLayout != 0) {
      MC_TRACE(u"CheckParamValid", u"viedo input layout invalid!");
      return 0;
    }
    if (!VideoInfoSet(m_VideoSampleInfoLeft)) {
      MC_TRACE(u"CheckParamValid", u"viedo sample info invalid!");
      return 0;
    }
    // Only the left format was tested for zeros. As rate, width and height must be equal here, the
    // right one is then set too: left 1920x1080 at 30 against an unset right picture fails on the
    // rate.
    const VLQ_VIDEO_SAMPLE_INFO& l = m_VideoSampleInfoLeft;
    const VLQ_VIDEO_SAMPLE_INFO& r = m_VideoSampleInfoRight;
    if (l.dwFramerate != r.dwFramerate || l.dwPixelFormat != r.dwPixelFormat || l.dwWidth != r.dwWidth ||
        l.dwHeight != r.dwHeight) {
      MC_TRACE(u"CheckParamValid", u"video sample info is diffrent!");
      return 0;
    }
    return 1;
  }
  if (m_dwInputType == 1) {
    if (VideoInfoSet(m_VideoSampleInfo)) return 1;
    MC_TRACE(u"CheckParamValid", u"viedo sample info invalid!");
    return 0;
  }
  return 0;
}

// Starts the preview, or applies changed settings to the graph kept from an earlier start. The
// state bit is set only when every step has succeeded; a failed HRESULT is passed on as it is.
LONG CMainControl::StartStreaming() {
  CAutoLock control(&m_csControl);
  MC_TRACE(u"StartStreaming", u"enter");
  if (CheckParamValid() == 0) {
    MC_TRACE(u"StartStreaming", u"CheckParamValid() failed!");
    return VLQ_3D_EC_INVALID_PARAM;
  }
  if (m_PreviewGraph != nullptr) {
    m_PreviewGraph->SetInputType(m_dwInputType);
    m_PreviewGraph->SetInputVideoLayout(m_dwInputVideoLayout);
    m_PreviewGraph->SetOutputVideoLayout(m_dwOutputVideoLayout);
    m_PreviewGraph->SetDisplayMode(m_dwDisplayMode);
    m_PreviewGraph->SetVideoPreviewEnabled(m_bVideoPreviewEnabled);
  } else {
    auto* preview = new (std::nothrow) CPreviewGraph(m_dwInputType, m_dwInputVideoLayout, m_dwOutputVideoLayout,
                                                     m_dwDisplayMode, m_bVideoPreviewEnabled);
    if (preview == nullptr) return VLQ_3D_EC_UNKNOWN_ERROR;
    // ProcessInputData reads this pointer from other threads under m_csData, so the new graph is
    // put in place under the same lock. It is built before the lock is taken, which keeps pushes
    // from waiting on the constructor.
    CAutoLock data(&m_csData);
    m_PreviewGraph = preview;
  }
  // In input mode 2 the left format stands for both pictures; CheckParamValid has made sure that
  // the right one matches.
  VLQ_VIDEO_SAMPLE_INFO video = m_dwInputType == 1 ? m_VideoSampleInfo : m_VideoSampleInfoLeft;
  VLQ_AUDIO_SAMPLE_INFO audio = m_AudioSampleInfo;
  LONG hr = m_PreviewGraph->SetDataProperty(VLQ_3D_INPUTTYPE_RAWAUDIO, &audio);
  // The graph gets the format under the frame data type in both input modes, also when the
  // pictures arrive separately.
  if (hr >= 0) hr = m_PreviewGraph->SetDataProperty(VLQ_3D_INPUTTYPE_RAWVIDEO, &video);
  if (hr < 0) {
    MC_TRACE(u"StartStreaming", u"PreviewGraph SetDataSampling failed!");
    return hr;
  }
  hr = m_PreviewGraph->StartStreaming(m_hWnd);
  if (hr < 0) {
    MC_TRACE(u"StartStreaming", u"PreviewGraph StartStreaming failed!");
    return hr;
  }
  // From here on ProcessInputData feeds the preview. On a first start no sample reaches the graph
  // before it runs.
  m_dwRunState.fetch_or(VLQ_3D_STATE_PREVIEW);
  MC_TRACE(u"StartStreaming", u"exit");
  return VLQ_3D_EC_SUCCESS;
}

// The graph is stopped but not deleted, so the next StartStreaming reuses it. Stopping without a
// preview also succeeds.
LONG CMainControl::StopStreaming() {
  CAutoLock control(&m_csControl);
  MC_TRACE(u"StopStreaming", u"enter");
  // The bit goes first, so a push that reads the state after this point skips the graph being
  // stopped.
  m_dwRunState.fetch_and(~DWORD{VLQ_3D_STATE_PREVIEW});
  if (m_PreviewGraph != nullptr) m_PreviewGraph->StopStreaming();
  MC_TRACE(u"StopStreaming", u"exit");
  return VLQ_3D_EC_SUCCESS;
}

// Copies the record into the member for its data type, and the caller may free it afterwards.
// pRecord must point to the full structure of that type, as its size cannot be checked here. A
// running graph is not told of the new format.
LONG CMainControl::SetDataProperty(DWORD dwDataType, const void* pRecord) {
  MC_TRACE(u"SetDataProperty", u"enter");
  if (pRecord == nullptr) return VLQ_3D_EC_INVALID_PARAM;
  auto traceVideo = [](const char16_t* fmtRate, const char16_t* fmtHeight, const char16_t* fmtWidth,
                       const char16_t* fmtPixel, const VLQ_VIDEO_SAMPLE_INFO& v) {
    Velk3DLog().Log(velk::VELK_LOG_DEBUG, fmtRate, static_cast<int>(v.dwFramerate));
    Velk3DLog().Log(velk::VELK_LOG_DEBUG, fmtHeight, static_cast<int>(v.dwHeight));
    Velk3DLog().Log(velk::VELK_LOG_DEBUG, fmtWidth, static_cast<int>(v.dwWidth));
    Velk3DLog().Log(velk::VELK_LOG_DEBUG, fmtPixel, static_cast<int>(v.dwPixelFormat));
  };
// Expands to four arguments, the format strings for rate, height, width and pixel format, in the
// order traceVideo takes them.
#define MC_VIDEO_FIELDS(name)                                                        \
  u"[CMainControl] [SetDataProperty] [DEBUG] " name u".dwFramerate=%d",              \
      u"[CMainControl] [SetDataProperty] [DEBUG] " name u".dwHeight=%d",             \
      u"[CMainControl] [SetDataProperty] [DEBUG] " name u".dwWidth=%d",              \
      u"[CMainControl] [SetDataProperty] [DEBUG] " name u".dwPixelFormat=%d"
  switch (dwDataType) {
    case VLQ_3D_INPUTTYPE_RAWVIDEO:
      memcpy(&m_VideoSampleInfo, pRecord, sizeof(m_VideoSampleInfo));
      traceVideo(MC_VIDEO_FIELDS(u"m_VideoSampleInfo"), m_VideoSampleInfo);
      return VLQ_3D_EC_SUCCESS;
    case VLQ_3D_INPUTTYPE_RAWAUDIO:
      memcpy(&m_AudioSampleInfo, pRecord, sizeof(m_AudioSampleInfo));
      MC_TRACE(u"SetDataProperty", u"m_AudioSampleInfo.dwSamplingRate=%d",
               static_cast<int>(m_AudioSampleInfo.dwSamplingRate));
      MC_TRACE(u"SetDataProperty", u"m_AudioSampleInfo.dwChannels=%d", static_cast<int>(m_AudioSampleInfo.dwChannels));
      MC_TRACE(u"SetDataProperty", u"m_AudioSampleInfo.dwBitsPerSample=%d",
               static_cast<int>(m_AudioSampleInfo.dwBitsPerSample));
      return VLQ_3D_EC_SUCCESS;
    case VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE:
      memcpy(&m_VideoSampleInfoLeft, pRecord, sizeof(m_VideoSampleInfoLeft));
      traceVideo(MC_VIDEO_FIELDS(u"m_VideoSampleInfoLeft"), m_VideoSampleInfoLeft);
      return VLQ_3D_EC_SUCCESS;
    case VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE:
      memcpy(&m_VideoSampleInfoRight, pRecord, sizeof(m_VideoSampleInfoRight));
      traceVideo(MC_VIDEO_FIELDS(u"m_VideoSampleInfoRight"), m_VideoSampleInfoRight);
      return VLQ_3D_EC_SUCCESS;
    default:
      return 1;
  }
#undef MC_VIDEO_FIELDS
}

// Turns the public data type into a push type and offers the sample to each running graph in turn.
// Frames are refused in input mode 2 and single pictures in mode 1, while audio passes in both.
// With nothing running the sample is dropped and the answer is still 0; the graphs' own results
// are not reported.
LONG CMainControl::ProcessInputData(const VLQ_3D_INPUT_DATA* pData) {
  if (pData == nullptr) return VLQ_3D_EC_INVALID_PARAM;
  int32_t pushType = 0;
  switch (pData->dwDataType) {
    case VLQ_3D_INPUTTYPE_RAWAUDIO:
      pushType = VLQ_3D_PUSH_TYPE_AUDIO;
      break;
    case VLQ_3D_INPUTTYPE_RAWVIDEO:
      if (m_dwInputType == 2) return VLQ_3D_EC_INVALID_PARAM;
      pushType = VLQ_3D_PUSH_TYPE_VIDEO;
      break;
    case VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE:
      if (m_dwInputType == 1) return VLQ_3D_EC_INVALID_PARAM;
      pushType = VLQ_3D_PUSH_TYPE_LEFT;
      break;
    case VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE:
      if (m_dwInputType == 1) return VLQ_3D_EC_INVALID_PARAM;
      pushType = VLQ_3D_PUSH_TYPE_RIGHT;
      break;
    default:
      break;
  }
  // Held until the last graph has returned. DetachCaptureGraph needs the same lock, so a graph
  // cannot be detached and deleted while a sample is inside it.
  CAutoLock data(&m_csData);
  const DWORD state = m_dwRunState.load();
  // Fills the sample record kept for one graph; each of the three graphs has its own. Only the
  // pointer to the data is copied, not the bytes.
  auto convert = [&](VLQ_PUSH_SAMPLE& s) -> VLQ_PUSH_SAMPLE* {
    s.dwVersion = pData->dwVersion;
    s.dwType = pushType;
    s.llTimeStamp = pData->llTimeStamp;
    s.dwLength = static_cast<int32_t>(pData->dwDataLength);
    s.dwStride = static_cast<int32_t>(pData->dwStride);
    s.lpData = pData->pbData;
    return &s;
  };
  if ((state & VLQ_3D_STATE_PREVIEW) != 0 && m_PreviewGraph != nullptr)
    m_PreviewGraph->ProcessInputData(convert(m_PreviewSample));
  if ((state & (VLQ_3D_STATE_RECORD | VLQ_3D_STATE_CALLBACK)) != 0 && m_RecordGraph != nullptr)
    m_RecordGraph->ProcessInputData(convert(m_RecordSample));
  if ((state & VLQ_3D_STATE_CAPTURE) != 0 && m_CaptureGraph != nullptr)
    m_CaptureGraph->ProcessInputData(convert(m_CaptureSample));
  return VLQ_3D_EC_SUCCESS;
}

// slot is the member that will own the graph. An earlier graph in it is not freed, so callers make
// sure the slot is empty first. Null means the allocation failed and leaves the slot as it was.
CCaptureGraph* CMainControl::CreateCaptureGraph(CCaptureGraph*& slot) {
  auto* graph = new (std::nothrow) CCaptureGraph(m_dwInputType, m_dwInputVideoLayout);
  if (graph == nullptr) return nullptr;
  CAutoLock data(&m_csData);
  slot = graph;
  return graph;
}

// Once this returns, no push can reach the graph through the slot, and the caller owns it and must
// delete it.
CCaptureGraph* CMainControl::DetachCaptureGraph(CCaptureGraph*& slot) {
  CAutoLock data(&m_csData);
  CCaptureGraph* graph = slot;
  slot = nullptr;
  return graph;
}

// Detaches the graph, stops video, audio and then the graph itself, and deletes it. A failed step
// is traced but does not end the sequence, so the graph is deleted in any case. The result is that
// of StopCapture alone; an empty slot gives 0.
LONG CMainControl::CaptureDataCallbackStop(CCaptureGraph*& slot, BOOL bRecording) {
  MC_TRACE(u"CaptureDataCallbackStop", u"Enter");
  CCaptureGraph* graph = DetachCaptureGraph(slot);
  if (graph == nullptr) {
    MC_TRACE(u"CaptureDataCallbackStop", u"Exit");
    return VLQ_3D_EC_SUCCESS;
  }
  // A record graph is stopped with save type 3, the type its callback capture was started with; a
  // capture graph is stopped with 0.
  int32_t hr = bRecording ? graph->CaptureVideoSequenceStop(VLQ_3D_SAVE_CALLBACK) : graph->CaptureVideoSequenceStop(0);
  if (hr != 0) MC_TRACE(u"CaptureDataCallbackStop", u"pCaptureObject->CaptureVideoSequenceStop() Failed!");
  hr = graph->CaptureAudioSampleStop();
  if (hr < 0) MC_TRACE(u"CaptureDataCallbackStop", u"pCaptureObject->CaptureAudioSampleStop() Failed!");
  hr = graph->StopCapture();
  if (hr < 0) MC_TRACE(u"CaptureDataCallbackStop", u"pCaptureObject->StopCapture() Failed!");
  delete graph;
  MC_TRACE(u"CaptureDataCallbackStop", u"Exit");
  return hr;
}

// Starts a recording through the recording library, ending a running one first. The caller holds
// m_csControl and passes only rows whose output type is 0, 1 or 2, because that value indexes the
// start table.
LONG CMainControl::StartRowRecording(const velk::RecordRow& row, const VLQ_3D_CAPTURE_INFO& info) {
  m_CaptureInfo = info;
  if ((m_dwRunState.load() & VLQ_3D_STATE_RECORD) != 0) {
    // Samples are cut off before the recording object is stopped, so none arrives from the old
    // graph after VelkRECStop.
    CaptureDataCallbackStop(m_RecordGraph, TRUE);
    if (m_hRecObject != nullptr) VelkRECStop(m_hRecObject);
    m_dwRunState.fetch_and(~DWORD{VLQ_3D_STATE_RECORD});
  }
  // By the row's output type: AVI, MPG, MP4.
  static_assert(VLQ_REC_OUTPUTTYPE_AVI == 0 && VLQ_REC_OUTPUTTYPE_MPG == 1 && VLQ_REC_OUTPUTTYPE_MP4 == 2);
  static constexpr LONG (CMainControl::*kStart[])(LPCWSTR) = {&CMainControl::StartRecordAVI,
                                                             &CMainControl::StartRecordMPG,
                                                             &CMainControl::StartRecordMP4};
  // An MP4 row, for example, has output type 2 and so calls StartRecordMP4.
  const LONG hr = (this->*kStart[row.dwOutputType])(info.lpFileName);
  if (hr >= 0) {
    m_dwRunState.fetch_or(VLQ_3D_STATE_RECORD);
    return VLQ_3D_EC_SUCCESS;
  }
  MC_TRACE(u"CaptureVideoSequenceStart", u"%s Failed!", row.szStart);
  // Stops the recording object and the record graph, deletes both and
  // clears bit 2.
  StopRecord();
  m_dwRunState.fetch_and(~DWORD{VLQ_3D_STATE_RECORD});
  // The row decides whether the caller sees the start method's own error or the general -5.
  return row.bOwnStartError ? hr : VLQ_3D_EC_UNKNOWN_ERROR;
}

LONG CMainControl::CaptureVideoSequenceStart(const VLQ_3D_CAPTURE_INFO* pInfo) {
  if (pInfo == nullptr) return VLQ_3D_EC_INVALID_PARAM;
  // The record is copied before the wait for the lock, so the fields stay the same throughout. The
  // file name is still the caller's string, as only its pointer is copied.
  const VLQ_3D_CAPTURE_INFO info = *pInfo;
  CAutoLock control(&m_csControl);
  MC_TRACE(u"CaptureVideoSequenceStart", u"enter");
  MC_TRACE(u"CaptureVideoSequenceStart", u"CaptureInfo.dwVideoLayout=%d", static_cast<int>(info.dwVideoLayout));
  MC_TRACE(u"CaptureVideoSequenceStart", u"CaptureInfo.dwCaptureType=%d", static_cast<int>(info.dwCaptureType));
  MC_TRACE(u"CaptureVideoSequenceStart", u"CaptureInfo.lpFileName=%s", info.lpFileName ? info.lpFileName : u"");
  MC_TRACE(u"CaptureVideoSequenceStart", u"CaptureInfo.dwSaveType=%d", static_cast<int>(info.dwSaveType));
  MC_TRACE(u"CaptureVideoSequenceStart", u"CaptureInfo.dwDurationMode=%d", static_cast<int>(info.dwDurationMode));
  MC_TRACE(u"CaptureVideoSequenceStart", u"CaptureInfo.dwDuration=%d", static_cast<int>(info.dwDuration));
  VLQ_VIDEO_SAMPLE_INFO video = m_dwInputType == 1 ? m_VideoSampleInfo : m_VideoSampleInfoLeft;
  VLQ_AUDIO_SAMPLE_INFO audio = m_AudioSampleInfo;

  // The containers of the recording library: one row each.
  const velk::RecordRow* row = velk::FindRecordRowBySaveType(info.dwSaveType);
  // A TS row has no entry in the start table, so its save type goes on to the switch below.
  if (row && row->dwOutputType != VLQ_REC_OUTPUTTYPE_TS) return StartRowRecording(*row, info);
  switch (info.dwSaveType) {
    case VLQ_3D_SAVE_CALLBACK: {
      m_CaptureInfo = info;
      // Recording and callback capture share m_RecordGraph, so starting one ends the other.
      if ((m_dwRunState.load() & (VLQ_3D_STATE_RECORD | VLQ_3D_STATE_CALLBACK)) != 0) {
        StopRecord();
        m_dwRunState.fetch_and(~DWORD{VLQ_3D_STATE_CALLBACK});
      }
      // A graph can still be here without a state bit when an earlier callback start failed after
      // creating it. It is then set up again instead of being replaced.
      CCaptureGraph* graph = m_RecordGraph != nullptr ? m_RecordGraph : CreateCaptureGraph(m_RecordGraph);
      if (graph == nullptr) return VLQ_3D_EC_UNKNOWN_ERROR;
      graph->SetOutputVideoLayout(info.dwVideoLayout);
      int32_t hr = graph->SetDataProperty(VLQ_3D_INPUTTYPE_RAWAUDIO, &audio);
      if (hr >= 0) hr = graph->SetDataProperty(VLQ_3D_INPUTTYPE_RAWVIDEO, &video);
      if (hr < 0) {
        MC_TRACE(u"CaptureVideoSequenceStart", u"m_RecordGraph SetDataSampling Failed!");
        return hr;
      }
      graph->StartCapture();
      VideoCaptureInfo vp{};
      vp.dwCaptureType = info.dwCaptureType;
      vp.dwSaveType = VLQ_3D_SAVE_CALLBACK;
      vp.bOverlayMix = 1;
      vp.lpCallback = info.lpCallback;
      vp.lCallbackUserData = info.lCallbackUserData;
      hr = graph->CaptureVideoSequenceStart(&vp);
      if (hr < 0) {
        MC_TRACE(u"CaptureVideoSequenceStart", u"m_RecordGraph->CaptureVideoSequenceStart Failed!");
        return hr;
      }
      // Set only after the start has succeeded, so pushed samples reach the callback graph from
      // this point on.
      m_dwRunState.fetch_or(VLQ_3D_STATE_CALLBACK);
      return hr;
    }
    case VLQ_3D_SAVE_VP_0:
    case VLQ_3D_SAVE_VP_1:
    case VLQ_3D_SAVE_VP_6:
    case VLQ_3D_SAVE_VP_9: {
      // Each of these captures gets a new graph. This also removes the graph of a capture that
      // ended by itself, since the end event only clears the bit.
      if (m_CaptureGraph != nullptr) CaptureDataCallbackStop(m_CaptureGraph, FALSE);
      m_dwRunState.fetch_and(~DWORD{VLQ_3D_STATE_CAPTURE});
      CCaptureGraph* graph = CreateCaptureGraph(m_CaptureGraph);
      if (graph == nullptr) return VLQ_3D_EC_UNKNOWN_ERROR;
      graph->SetOutputVideoLayout(info.dwVideoLayout);
      int32_t hr = graph->SetDataProperty(VLQ_3D_INPUTTYPE_RAWAUDIO, &audio);
      if (hr >= 0) hr = graph->SetDataProperty(VLQ_3D_INPUTTYPE_RAWVIDEO, &video);
      if (hr < 0) {
        MC_TRACE(u"CaptureVideoSequenceStart", u"m_CaptureGraph SetDataSampling Failed!");
        return hr;
      }
      graph->StartCapture();
      // Callback and context are registered together under the graph's event mutex, and before the
      // capture starts, so that its first event already finds them.
      WaitForSingleObject(graph->GetEventMutex(), INFINITE);
      graph->SetEventCallback(&CMainControl::OnCaptureEvent, this);
      ReleaseMutex(graph->GetEventMutex());
      VideoCaptureInfo vp{};
      vp.dwCaptureType = info.dwCaptureType;
      // Passed on as given; 6 and 9 are not turned into other numbers here.
      vp.dwSaveType = info.dwSaveType;
      vp.bOverlayMix = 0;
      vp.dwDurationMode = info.dwDurationMode;
      vp.dwDuration = info.dwDuration;
      vp.lpFileName = info.lpFileName;
      vp.lpCallback = info.lpCallback;
      vp.lCallbackUserData = info.lCallbackUserData;
      // The bit is set before the start so that an end reported while the
      // start is still returning clears it.
      m_dwRunState.fetch_or(VLQ_3D_STATE_CAPTURE);
      hr = graph->CaptureVideoSequenceStart(&vp);
      if (hr < 0) {
        m_dwRunState.fetch_and(~DWORD{VLQ_3D_STATE_CAPTURE});
        return hr;
      }
      return VLQ_3D_EC_SUCCESS;
    }
    default:
      return VLQ_3D_EC_SUCCESS;
  }
}

// Stops a capture only if the stop type fits a running one: type 2 during a recording does nothing
// and returns 0. Failures while stopping are not reported either.
LONG CMainControl::CaptureVideoSequenceStop(DWORD dwStopType) {
  CAutoLock control(&m_csControl);
  MC_TRACE(u"CaptureVideoSequenceStop", u"enter");
  const DWORD state = m_dwRunState.load();
  if (dwStopType == VLQ_3D_STOP_RECORD && (state & VLQ_3D_STATE_RECORD) != 0) {
    StopRecord();
  } else if (dwStopType == VLQ_3D_STOP_CALLBACK && (state & VLQ_3D_STATE_CALLBACK) != 0) {
    // With the bit cleared first, new pushes pass the record graph by while StopRecord takes it
    // down.
    m_dwRunState.fetch_and(~DWORD{VLQ_3D_STATE_CALLBACK});
    StopRecord();
  } else if (dwStopType == VLQ_3D_STOP_VP && (state & VLQ_3D_STATE_CAPTURE) != 0) {
    m_dwRunState.fetch_and(~DWORD{VLQ_3D_STATE_CAPTURE});
    CaptureDataCallbackStop(m_CaptureGraph, FALSE);
  }
  return VLQ_3D_EC_SUCCESS;
}

// Receives the graph's events, with the object as context, and passes them to the application. An
// event that is not a capture event gets 0, one without a registered callback gets 1, otherwise
// the application's answer goes back.
int32_t CALLBACK CMainControl::OnCaptureEvent(int32_t dwEventType, VLQ_3D_CAPTURE_EVENT* pEvent, void* pContext) {
  if (dwEventType != VLQ_3D_EVENT_CAPTURE || pEvent == nullptr || pContext == nullptr) return 0;
  auto* self = static_cast<CMainControl*>(pContext);
  // An end clears the bit without m_csControl, which a start still in progress may hold. The graph
  // stays until the next start of this kind or the destructor; a stop of type 2 then finds nothing
  // to do.
  if (pEvent->dwStatus != 0) self->m_dwRunState.fetch_and(~DWORD{VLQ_3D_STATE_CAPTURE});
  // The mutex stays held during the application's callback. A Win32 mutex can be taken again by
  // its owner, so the callback may call SetEventCallback on this same thread.
  WaitForSingleObject(self->m_hEventMutex, INFINITE);
  int32_t result = 1;
  if (self->m_pfnEventCallback != nullptr)
    result = self->m_pfnEventCallback(VLQ_3D_EVENT_CAPTURE, pEvent, self->m_pEventContext);
  ReleaseMutex(self->m_hEventMutex);
  return result;
}

LONG CMainControl::SetEventCallback(VLQ_3D_EVENT_CALLBACK pfnCallback, DWORD dwValue, void* pContext) {
  MC_TRACE(u"SetEventCallback", u"enter");
  if (dwValue != 0) return VLQ_3D_EC_INVALID_PARAM;
  // Waits for a callback running on another thread. After this method returns, the old callback
  // and context are no longer used, so the application may then free the context.
  WaitForSingleObject(m_hEventMutex, INFINITE);
  m_pfnEventCallback = pfnCallback;
  m_pEventContext = pContext;
  MC_TRACE(u"SetEventCallback", u"Exit");
  ReleaseMutex(m_hEventMutex);
  return VLQ_3D_EC_SUCCESS;
}

// Needs only an existing preview graph, not a running one, so it also reaches the graph that
// StopStreaming has kept.
LONG CMainControl::SetVideoWindowPosition(const RECT* pRect) {
  if (m_PreviewGraph == nullptr) return VLQ_3D_EC_INVALID_PARAM;
  return m_PreviewGraph->SetVideoWindowPosition(pRect);
}

LONG CMainControl::RepaintVideo() {
  MC_TRACE(u"RepaintVideo", u"enter");
  // With nothing running there is nothing to repaint, and that counts as success. With only a
  // recording running and no preview ever started, the next test gives -2.
  if (m_dwRunState.load() == 0) return VLQ_3D_EC_SUCCESS;
  if (m_PreviewGraph == nullptr) return VLQ_3D_EC_INVALID_PARAM;
  return m_PreviewGraph->RepaintVideo();
}

}  // namespace Velk3DAPI
