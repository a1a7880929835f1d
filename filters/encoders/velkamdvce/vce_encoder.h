// CVCEEncoder: one AMF encoder component on a context bound to a Direct3D
// 11 (Windows 10 and later) or 9Ex device. SetInData copies a frame into
// a host surface in the component's input layout; the Submit Thread hands
// queued surfaces to the component (again after a back-off while it is
// full); the Get Output Thread queues the encoded buffers, rewriting the
// HEVC SPS colour for HDR.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "device_dx11.h"
#include "sps_rewrite.h"
#include "velk_amf_kit.h"
#include "velk_encoder_config.h"
#include "velk_locks.h"
#include "velk_worker_thread.h"
#include "velkamdvce.h"

namespace velkamdvce {

// Conversion codes of SetInData: the sample's layout and the surface's.
enum Conversion : int32_t {
  kConvNone = 0,
  kConvYUY2 = 1,         // YUY2 to NV12
  kConvP010 = 2,         // P010 as it is
  kConvNV12 = 3,         // NV12 as it is
  kConvRGB32Argb = 5,    // bottom-up RGB32 to top-down ARGB
  kConvRGB24Argb = 6,    // bottom-up RGB24 to top-down ARGB
  kConvRGB24NV12 = 7,    // bottom-up RGB24 to NV12
  kConvRGB32NV12 = 8,    // bottom-up RGB32 to NV12
  kConvIYUVNV12 = 9,     // planar Y, U, V to NV12
  kConvYV12NV12 = 10,    // planar Y, V, U to NV12
  kConvARGB32Argb = 11,  // top-down ARGB32 as it is
  kConvARGB32NV12 = 12,  // top-down ARGB32 to NV12
};

// Bytes one whole input frame of the conversion takes (0: unknown code).
size_t InputFrameBytes(int32_t conversion, int32_t width, int32_t height);

// HDR metadata as the component takes it ("HevcInHDRMetadata").
#pragma pack(push, 1)
struct AMFHDRMetadata {
  uint16_t primary[3][2];
  uint16_t whitePoint[2];
  uint32_t maxMasteringLuminance;
  uint32_t minMasteringLuminance;
  uint16_t maxContentLightLevel;
  uint16_t maxFrameAverageLightLevel;
};
#pragma pack(pop)
static_assert(sizeof(AMFHDRMetadata) == 28, "the component's 28-byte block");

class CVCEEncoder {
 public:
  CVCEEncoder(int32_t width, int32_t height, int32_t osVersion);
  virtual ~CVCEEncoder();
  CVCEEncoder(const CVCEEncoder&) = delete;
  CVCEEncoder& operator=(const CVCEEncoder&) = delete;

  int32_t Init(amf::ParametersStorage* params, const wchar_t* componentId, int32_t inputFormat);
  int32_t Terminate();
  // 0 queued; 1 refused (20 surfaces waiting, no context, or a frame
  // shorter than its layout); else the surface allocation's result.
  int32_t SetInData(int64_t time, const uint8_t* data, size_t length, int32_t conversion);
  int32_t SetHdrMetadata(const HdrSetting* setting);
  int32_t GetOutput(int64_t* time, uint8_t* dest, int64_t* length);
  // Length of the oldest waiting buffer; 0 when none waits.
  int64_t PeekOutputSize();
  int32_t GetPendingCount();
  void ClearQueues(bool input, bool output);
  // True while there is room for one more SetInData.
  bool HasInputRoom();
  // Submits every queued surface, drains the component and waits until its
  // last buffer is queued; false when `abort` is signalled first or the
  // component ends otherwise.
  bool Drain(HANDLE abort);

  static bool QueryEncoderForCodecAVC(const wchar_t* componentId, amf::AMFContext* context, AMDEncoderCaps* caps);
  static bool QueryEncoderForCodecHEVC(const wchar_t* componentId, amf::AMFContext* context, AMDEncoderCaps* caps);

  // Surfaces the component has taken since Init.
  int32_t FrameCount() const { return m_iFrameCount; }
  static constexpr size_t kMaxQueued = 20;

 private:
  int32_t SubmitData(amf::AMFSurface* surface);
  void OnSubmit();
  void OnGetOutput();
  bool CopyFrame(const uint8_t* data, int32_t conversion, amf::AMFSurface* surface);

  amf::AMFRef<amf::AMFContext> m_pContext;
  amf::AMFRef<amf::AMFComponent> m_pEncoder;
  amf::DeviceDX9 m_deviceDX9;
  DeviceDX11 m_deviceDX11;
  int32_t m_iWidth;
  int32_t m_iHeight;
  std::deque<VCEOutData> m_vOutData;
  int32_t m_eFormat = amf::AMF_SURFACE_NV12;
  int32_t m_iPitch = 0;
  amf::ParametersStorage* m_pParams = nullptr;
  int32_t m_iFrameCount = 0;
  int64_t m_iFrameParamFreq = 0;
  int64_t m_iDynamicParamFreq = 0;
  CWorkerThread m_submitThread;
  CWorkerThread m_getOutputThread;
  CCritSec m_csOutData;
  CAMEvent m_hInDataEvent{FALSE};
  CAMEvent m_hDrainedEvent{TRUE};
  std::atomic<bool> m_drainRequested{false};
  std::atomic<bool> m_drainSent{false};
  AMFHDRMetadata m_HdrMetadata{};
  bool m_bHdr = false;
  int32_t m_iOsVersion;
  bool m_holdsRuntime = false;
  CCritSec m_csInData;
  std::deque<amf::AMFRef<amf::AMFSurface>> m_vInData;
};

}  // namespace velkamdvce
