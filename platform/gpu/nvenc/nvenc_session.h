// One encode session of the NVENC runtime stand-in: input surfaces and
// bitstream buffers in system memory, pictures encoded by the platform's
// x264/x265 sessions as they are submitted. Bitstreams complete in
// submission order, each signalling the event it was submitted with.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "gpu_session.h"
#include "velk_gpu.h"
#include "velk_nvenc.h"

namespace velk::nvenc {

struct Surface {
  uint32_t width = 0, height = 0, format = 0, pitch = 0;
  std::vector<uint8_t> bytes;
  bool locked = false;
};

struct Bitstream {
  uint32_t capacity = 0;
  std::vector<uint8_t> data;
  uint64_t timestamp = 0;
  uint32_t pictureType = NV_ENC_PIC_TYPE_P;
  bool ready = false;
  bool locked = false;
  HANDLE event = nullptr;
};

class EncodeSession {
 public:
  EncodeSession(const gpu::Adapter& adapter, const gpu::AdapterSet& set, int device)
      : m_adapter(adapter), m_stallAfter(set.stall_after), m_device(device) {}

  NVENCSTATUS GuidCount(uint32_t* count);
  NVENCSTATUS Guids(GUID* guids, uint32_t size, uint32_t* count);
  NVENCSTATUS ProfileCount(const GUID& codec, uint32_t* count);
  NVENCSTATUS Profiles(const GUID& codec, GUID* guids, uint32_t size, uint32_t* count);
  NVENCSTATUS FormatCount(const GUID& codec, uint32_t* count);
  NVENCSTATUS Formats(const GUID& codec, uint32_t* formats, uint32_t size, uint32_t* count);
  NVENCSTATUS Caps(const GUID& codec, NV_ENC_CAPS_PARAM* caps, int* value);
  NVENCSTATUS PresetConfig(const GUID& codec, const GUID& preset, NV_ENC_PRESET_CONFIG* config);
  NVENCSTATUS Initialize(NV_ENC_INITIALIZE_PARAMS* params);
  NVENCSTATUS CreateInput(NV_ENC_CREATE_INPUT_BUFFER* params);
  NVENCSTATUS DestroyInput(NV_ENC_INPUT_PTR buffer);
  NVENCSTATUS CreateBitstream(NV_ENC_CREATE_BITSTREAM_BUFFER* params);
  NVENCSTATUS DestroyBitstream(NV_ENC_OUTPUT_PTR buffer);
  NVENCSTATUS RegisterEvent(NV_ENC_EVENT_PARAMS* params, bool add);
  NVENCSTATUS LockInput(NV_ENC_LOCK_INPUT_BUFFER* params);
  NVENCSTATUS UnlockInput(NV_ENC_INPUT_PTR buffer);
  NVENCSTATUS Encode(NV_ENC_PIC_PARAMS* params);
  NVENCSTATUS LockBitstream(NV_ENC_LOCK_BITSTREAM* params);
  NVENCSTATUS UnlockBitstream(NV_ENC_OUTPUT_PTR buffer);

 private:
  std::vector<GUID> CodecGuids() const;
  std::vector<GUID> ProfileGuids(const GUID& codec) const;
  std::vector<uint32_t> FormatList(const GUID& codec) const;
  bool Offers(const GUID& codec) const;
  Surface* SurfaceOf(NV_ENC_INPUT_PTR p);
  Bitstream* BitstreamOf(NV_ENC_OUTPUT_PTR p);
  void Complete(const uint8_t* data, size_t size, int64_t pts);

  std::mutex m_lock;
  gpu::Adapter m_adapter;
  int m_stallAfter;
  int m_device;
  bool m_initialized = false;
  bool m_hevc = false;
  bool m_chroma444 = false;
  int m_bitDepth = 8;
  uint32_t m_width = 0, m_height = 0;
  std::unique_ptr<gpuenc::Session> m_session;
  gpuenc::PlanarPicture m_picture;
  uint32_t m_pictureFormat = 0;
  std::vector<std::unique_ptr<Surface>> m_surfaces;
  std::vector<std::unique_ptr<Bitstream>> m_bitstreams;
  std::set<HANDLE> m_events;
  std::deque<Bitstream*> m_waiting;  // submitted, not yet complete
  int m_pictures = 0;
};

}  // namespace velk::nvenc
