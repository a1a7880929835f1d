// The object behind each 3D library handle: settings, sample formats, the
// preview, record and capture graphs, sample routing, capture dispatch and
// capture events. The recording members live in main_control_record.cpp.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "Velk3DAPI.h"
#include "VelkEncoderAPI.h"
#include "velk_codec_control.h"
#include "velk_locks.h"
#include "velk_push_source.h"

namespace velk {
struct RecordRow;
}

namespace Velk3DAPI {

class CPreviewGraph;
class CCaptureGraph;

// State bits of m_dwRunState.
enum : DWORD {
  VLQ_3D_STATE_PREVIEW = 1,   // preview runs
  VLQ_3D_STATE_RECORD = 2,    // recording through the recording library (save types 2, 7, 8)
  VLQ_3D_STATE_CAPTURE = 4,   // the video processor's capture in the capture graph (0, 1, 6, 9)
  VLQ_3D_STATE_CALLBACK = 8,  // composed frames to the application's callback (3)
};

class CMainControl {
 public:
  explicit CMainControl(HWND hWnd);
  ~CMainControl();
  CMainControl(const CMainControl&) = delete;
  CMainControl& operator=(const CMainControl&) = delete;

  LONG StartStreaming();
  LONG StopStreaming();
  LONG SetDataProperty(DWORD dwDataType, const void* pRecord);
  LONG ProcessInputData(const VLQ_3D_INPUT_DATA* pData);
  LONG CaptureVideoSequenceStart(const VLQ_3D_CAPTURE_INFO* pInfo);
  LONG CaptureVideoSequenceStop(DWORD dwStopType);
  LONG SetEventCallback(VLQ_3D_EVENT_CALLBACK pfnCallback, DWORD dwValue, void* pContext);
  LONG SetVideoWindowPosition(const RECT* pRect);
  LONG RepaintVideo();
  // 1 when the settings allow a preview, else 0.
  int CheckParamValid();

  // Stops the graph in the slot (its capture, audio callback and the graph)
  // and deletes it. The graph leaves sample delivery first.
  LONG CaptureDataCallbackStop(CCaptureGraph*& graph, BOOL bRecording);
  // The capture graph's event callback; context is the object.
  static int32_t CALLBACK OnCaptureEvent(int32_t dwEventType, VLQ_3D_CAPTURE_EVENT* pEvent, void* pContext);

  // Recording through the recording library (main_control_record.cpp).
  // A recording of a container's row (AVI, MPG or MP4), a running one
  // stopped first; a failed start is undone.
  LONG StartRowRecording(const velk::RecordRow& row, const VLQ_3D_CAPTURE_INFO& info);
  LONG StartRecordAVI(LPCWSTR lpFileName);
  LONG StartRecordMP4(LPCWSTR lpFileName);
  LONG StartRecordMPG(LPCWSTR lpFileName);
  LONG CaptureDataCallbackStart();
  void StopRecord();
  // The record graph's video processor frame callback; returns 1.
  static int32_t CALLBACK CaptureVideo(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* data, int32_t length, int64_t time,
                                       void* context);
  // The record graph's audio processor callback (record of kind 0).
  static void CALLBACK CaptureAudio(void* record, void* context);

  // Builds a capture graph with the object's input mode and input layout and
  // puts it in the slot under m_csData (the slot must be empty).
  CCaptureGraph* CreateCaptureGraph(CCaptureGraph*& slot);
  // Takes the graph out of the slot under m_csData: once this returns no
  // ProcessInputData call holds it, so the caller may stop and delete it.
  CCaptureGraph* DetachCaptureGraph(CCaptureGraph*& slot);

  // Settings and state; read by the exports.
  VLQ_3D_EVENT_CALLBACK m_pfnEventCallback = nullptr;
  void* m_pEventContext = nullptr;
  HANDLE m_hEventMutex = nullptr;  // guards the two members above
  VLQ_REC_HANDLE m_hRecObject = nullptr;  // set under m_csRecVideo and m_csRecAudio
  HWND m_hWnd = nullptr;
  DWORD m_dwInputType = 1;
  DWORD m_dwInputVideoLayout = 7;
  DWORD m_dwOutputVideoLayout = 3;
  std::atomic<DWORD> m_dwRunState{0};
  DWORD m_dwDisplayMode = 1;
  DWORD m_bVideoPreviewEnabled = 1;
  VLQ_AUDIO_SAMPLE_INFO m_AudioSampleInfo{48000, 2, 16};
  VLQ_VIDEO_SAMPLE_INFO m_VideoSampleInfo{640, 480, 0, 2997};
  VLQ_VIDEO_SAMPLE_INFO m_VideoSampleInfoLeft{640, 480, 0, 2997};
  VLQ_VIDEO_SAMPLE_INFO m_VideoSampleInfoRight{640, 480, 0, 2997};
  // Graph slots change only under m_csData (with m_csControl held too).
  CPreviewGraph* m_PreviewGraph = nullptr;  // owned
  CCaptureGraph* m_RecordGraph = nullptr;   // owned
  CCaptureGraph* m_CaptureGraph = nullptr;  // owned
  VLQ_3D_CAPTURE_INFO m_CaptureInfo{};
  CCritSec m_csControl;  // preview start/stop, captures and their stops
  CCritSec m_csData;     // sample input and the graph slots
  // Guard m_hRecObject between the recording callbacks and its set-up and
  // teardown, which hold both: each callback holds its own while it hands a
  // sample to the recording (the recording object keeps video and audio
  // input apart itself, so neither callback waits for the other's).
  CCritSec m_csRecVideo;
  CCritSec m_csRecAudio;
  // The converted copies of the current sample handed to each graph.
  VLQ_PUSH_SAMPLE m_PreviewSample{};
  VLQ_PUSH_SAMPLE m_RecordSample{};
  VLQ_PUSH_SAMPLE m_CaptureSample{};
};

}  // namespace Velk3DAPI
