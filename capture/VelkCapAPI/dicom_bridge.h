// The DICOM still bridge: the next frame of a running capture object,
// scaled to the size a settings file names, flipped upright, given nine
// DICOM text elements and written by the medical-image library as a DICOM,
// BMP, JPEG, PNG or TIFF file.
#pragma once

#include <windows.h>

#include <atomic>

#include "VelkMedicalImageAPI.h"
#include "capture_device_graph.h"
#include "velk_locks.h"

namespace VelkCapAPI {

class CSdkDicomControl {
 public:
  // Reads the settings file and creates an image processor.
  CSdkDicomControl(CaptureHandle hCaptureObject, LPCWSTR szConfigFile);
  // Removes the receiver (waiting for a call under way) and deletes the
  // processor.
  ~CSdkDicomControl();
  CSdkDicomControl(const CSdkDicomControl&) = delete;
  CSdkDicomControl& operator=(const CSdkDicomControl&) = delete;

  // Registers the one-shot frame receiver.
  LONG Arm();
  // Waits until a frame has been handled or `dwMilliseconds` have passed,
  // then removes the receiver; true when a still was written.
  bool Finish(DWORD dwMilliseconds);
  // Edits and saves the loaded frame; 0 when the file was written.
  LONG ActureCaptureImageToFile();

  DWORD OutputWidth() const { return m_dwWidth; }
  DWORD OutputHeight() const { return m_dwHeight; }

 private:
  static int32_t CALLBACK FrameReceiver(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData, int32_t lLength,
                                        int64_t llTime, void* lpContext);
  // Loads one YUY2 frame and saves it; false when refused or not written.
  bool TakeFrame(const VLQ_CALLBACK_VIDEO_FORMAT& format, BYTE* pbData, int32_t lLength);
  void Disarm();

  static constexpr int kElements = 9;
  static constexpr int kTextChars = 50;

  DWORD m_dwFinalWidth = 0;
  DWORD m_dwFinalHeight = 0;
  DWORD m_dwWidth = 0;
  DWORD m_dwHeight = 0;
  DWORD m_dwFileFormat = 0;
  WCHAR m_wszFilePath[MAX_PATH] = {};
  WCHAR m_wszElements[kElements][kTextChars] = {};
  CaptureHandle m_hCaptureObject = 0;
  VLQ_MI_HANDLE m_hProcessor = nullptr;
  std::atomic<LONG> m_bArmed{0};
  bool m_bRegistered = false;

  // 0 while waiting, 1 written, -1 refused or failed; the manual-reset
  // event is set once, after the outcome, and never reset.
  CCritSec m_lock;
  CAMEvent m_handled{TRUE};
  int m_nOutcome = 0;
};

}  // namespace VelkCapAPI
