// The 3D preview bridge: one or two running capture objects feeding a 3D
// object of the 3D library, configured from a settings file. The library
// is bound by ordinal when first needed; without it the capture library
// still works and 3D previews fail.
#pragma once

#include <windows.h>

#include <atomic>

#include "Velk3DAPI.h"
#include "capture_device_graph.h"
#include "exports_bridge.h"
#include "velk_push_source.h"

namespace VelkCapAPI {

// The twelve functions of the 3D library the capture library uses; a
// missing library or ordinal leaves its entry null.
struct Sdk3dFunctions {
  decltype(&Velk3DCreateObject) CreateObject = nullptr;
  decltype(&Velk3DDeleteObject) DeleteObject = nullptr;
  decltype(&Velk3DSetInputType) SetInputType = nullptr;
  decltype(&Velk3DSetInputVideoLayout) SetInputVideoLayout = nullptr;
  decltype(&Velk3DSetOutputVideoLayout) SetOutputVideoLayout = nullptr;
  decltype(&Velk3DSetDisplayMode) SetDisplayMode = nullptr;
  decltype(&Velk3DStartStreaming) StartStreaming = nullptr;
  decltype(&Velk3DStopStreaming) StopStreaming = nullptr;
  decltype(&Velk3DSetDataProperty) SetDataProperty = nullptr;
  decltype(&Velk3DProcessInputData) ProcessInputData = nullptr;
  decltype(&Velk3DSetVideoWindowPosition) SetVideoWindowPosition = nullptr;
  decltype(&Velk3DRepaintVideo) RepaintVideo = nullptr;
};

// The functions in use: the 3D library's, bound once, or a test's.
const Sdk3dFunctions& Bound3DFunctions();
// Replaces the functions in use (tests); null goes back to the library's.
void Replace3DFunctions(const Sdk3dFunctions* pFunctions);

class CSdk3dControl : public Bridge3DPreview {
 public:
  // Reads the settings file and creates the 3D object with the window; its
  // handle is written to *ph3DObject.
  CSdk3dControl(CaptureHandle hCaptureObject, CaptureHandle hCaptureObject2, LPCWSTR szConfigFile, HWND hWnd,
                Capture3DHandle* ph3DObject);
  // Deletes the 3D object.
  ~CSdk3dControl() override;
  CSdk3dControl(const CSdk3dControl&) = delete;
  CSdk3dControl& operator=(const CSdk3dControl&) = delete;

  // Applies the settings to the 3D object; failures are logged, 0.
  LONG ActureSet3DParameters();
  // Applies the settings, starts 3D streaming and registers the receivers.
  LONG Start3DPreview();
  // Removes the receivers (a call under way ends first) and stops 3D
  // streaming; its result.
  LONG Stop3DPreview();
  LONG Stop() override { return Stop3DPreview(); }

  Capture3DHandle Handle() const { return m_h3DObject; }
  // What the 3D object's creation answered.
  LONG CreateResult() const { return m_lCreateResult; }

 private:
  static int32_t CALLBACK VideoReceiver(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData, int32_t lLength,
                                        int64_t llTime, void* lpContext);
  static int32_t CALLBACK LeftImageReceiver(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData, int32_t lLength,
                                            int64_t llTime, void* lpContext);
  static int32_t CALLBACK RightImageReceiver(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData, int32_t lLength,
                                             int64_t llTime, void* lpContext);
  static int32_t CALLBACK AudioReceiver(VLQ_CALLBACK_AUDIO_FORMAT format, BYTE* pbData, int32_t lLength,
                                        int64_t llTime, void* lpContext);
  // A frame of the settings file's size whose rows lie in the data.
  bool FrameFits(const VLQ_CALLBACK_VIDEO_FORMAT& format, const BYTE* pbData, int32_t lLength) const;
  void PassFrame(DWORD dwDataType, const VLQ_CALLBACK_VIDEO_FORMAT& format, BYTE* pbData, int32_t lLength,
                 int64_t llTime);
  void Pass(DWORD dwDataType, BYTE* pbData, int32_t lLength, int32_t lStride, int64_t llTime);

  DWORD m_dwInputType = 0;
  DWORD m_dwInputVideoLayout = 0;
  DWORD m_dwOutputVideoLayout = 0;
  DWORD m_dwDisplayMode = 0;
  DWORD m_bPreviewEnabled = 0;
  VLQ_VIDEO_SAMPLE_INFO m_VideoInfo{};
  VLQ_AUDIO_SAMPLE_INFO m_AudioInfo{};
  CaptureHandle m_hCaptureObject = 0;
  CaptureHandle m_hCaptureObject2 = 0;
  Capture3DHandle m_h3DObject = nullptr;
  HWND m_hWnd = nullptr;
  LONG m_lCreateResult = 0;
  std::atomic<bool> m_bRefusalLogged{false};
  const Sdk3dFunctions m_fn;
};

}  // namespace VelkCapAPI
