// CNvEncoderH264: a CUDA device, an NVENC session and a ring of encode
// buffers; frames are written into the input surfaces in the surface's
// layout and submitted, finished bitstreams collected into an output list.
// NvEncoderWrapper holds at most one encoder and serialises every call.
#pragma once

#include <deque>
#include <memory>

#include "cuda_driver.h"
#include "nv_hw_encoder.h"
#include "nv_settings.h"
#include "velk_locks.h"

namespace VelkNVH264Enc {

// Bytes of one frame of `subtype` at width x height; 0 for a subtype the
// encoder does not take.
size_t FrameBytes(const GUID& subtype, int32_t width, int32_t height);
// True when frames of `subtype` can be written into surfaces of `format`.
bool HasLayout(const GUID& subtype, int32_t format);

class CNvEncoderH264 {
 public:
  static constexpr int kMaxBuffers = 32;
  static constexpr uint32_t kBitstreamSize = 0x400000;

  explicit CNvEncoderH264(const EncodeConfig& settings, HANDLE abort);
  ~CNvEncoderH264();
  CNvEncoderH264(const CNvEncoderH264&) = delete;
  CNvEncoderH264& operator=(const CNvEncoderH264&) = delete;

  HRESULT CreateEncoder();
  HRESULT EncodeOneFrame(int64_t time, const BYTE* data, size_t length, const GUID& subtype, bool flip);
  NVENCSTATUS PushEncoderBuffer();
  NVENCSTATUS FlushEncoder();
  NVENCSTATUS Teardown();

  size_t FirstRecordSize();
  // Moves the first record out; false when there is none.
  bool PopFirst(BitstreamRecord* out);

  CNvHWEncoder& Hw() { return m_hw; }

 private:
  NVENCSTATUS CreateCudaDevice();
  NVENCSTATUS AllocateIOBuffers(uint32_t width, uint32_t height, uint32_t format);
  void ReleaseIOBuffers();
  NVENCSTATUS EncodeFrame(const BYTE* data, const GUID& subtype, int64_t time, bool flip);
  NVENCSTATUS CollectOldest(bool keep);
  void WriteSurface(uint8_t* dst, uint32_t pitch, const EncodeBuffer& b, const BYTE* src, const GUID& subtype,
                    bool flip);

  EncodeConfig m_settings;
  CNvHWEncoder m_hw;
  CudaDriver m_cuda;
  CUcontext m_context = nullptr;
  int m_count = 0;
  uint32_t m_pictureStruct = 1;
  EncodeBuffer m_buffers[kMaxBuffers];
  int m_inFlight = 0, m_next = 0, m_oldest = 0;
  EncodeBuffer m_eos;
  CCritSec m_outputLock;
  std::deque<BitstreamRecord> m_output;
  HANDLE m_abort;
};

class NvEncoderWrapper {
 public:
  // `abort` ends every wait on the runtime.
  explicit NvEncoderWrapper(HANDLE abort) : m_abort(abort) {}
  ~NvEncoderWrapper() { FreeEncoder(); }

  HRESULT Create(const EncodeConfig& settings);
  NVENCSTATUS FreeEncoder();
  HRESULT EncodeOneFrame(int64_t time, const BYTE* data, size_t length, const GUID& subtype, bool flip);
  NVENCSTATUS PushEncoderBuffer();
  size_t FirstRecordSize();
  bool PopFirst(BitstreamRecord* out);
  bool Held();

  // The probe's capability questions.
  NVENCSTATUS Caps(const GUID& codec, uint32_t cap, int* value);
  NVENCSTATUS Codecs(std::vector<GUID>* out);
  NVENCSTATUS Profiles(const GUID& codec, std::vector<GUID>* out);

  const EncodeConfig& Settings() const { return m_settings; }

 private:
  CCritSec m_lock;  // around every encoder call
  std::unique_ptr<CNvEncoderH264> m_encoder;
  EncodeConfig m_settings{};
  HANDLE m_abort;
};

}  // namespace VelkNVH264Enc
