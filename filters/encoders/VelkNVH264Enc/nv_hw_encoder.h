// CNvHWEncoder: the thin layer over the NVENC interface. Loads the runtime,
// opens a session on a device, turns the settings record into session
// parameters, manages buffers and submits pictures (HEVC HDR messages
// attached), and copies finished bitstreams out.
#pragma once

#include <cstdint>
#include <vector>

#include "nv_settings.h"
#include "velk_nvenc.h"
#include "windows.h"

namespace VelkNVH264Enc {

// One entry of the encoder's ring: an input surface and a bitstream buffer.
struct EncodeBuffer {
  uint32_t bitstreamSize = 0;
  NV_ENC_OUTPUT_PTR bitstream = nullptr;
  HANDLE event = nullptr;
  bool waitOnEvent = false;
  bool endOfStream = false;
  uint32_t width = 0, height = 0;
  NV_ENC_INPUT_PTR surface = nullptr;
  uint32_t surfaceFormat = 0;
  HdrSetting hdr{};
};

struct BitstreamRecord {
  std::vector<uint8_t> data;
  int64_t time = 0;
  bool idr = false;
};

class CNvHWEncoder {
 public:
  CNvHWEncoder();
  virtual ~CNvHWEncoder();
  CNvHWEncoder(const CNvHWEncoder&) = delete;
  CNvHWEncoder& operator=(const CNvHWEncoder&) = delete;

  NVENCSTATUS OpenSession(void* device, uint32_t deviceType);
  NVENCSTATUS ConfigureSession(EncodeConfig* settings);

  NVENCSTATUS CodecCount(uint32_t* count);
  NVENCSTATUS Codecs(GUID* guids, uint32_t size, uint32_t* count);
  NVENCSTATUS Caps(const GUID& codec, uint32_t cap, int* value);
  NVENCSTATUS ProfileCount(const GUID& codec, uint32_t* count);
  NVENCSTATUS Profiles(const GUID& codec, GUID* guids, uint32_t size, uint32_t* count);
  NVENCSTATUS FormatCount(const GUID& codec, uint32_t* count);
  NVENCSTATUS Formats(const GUID& codec, uint32_t* formats, uint32_t size, uint32_t* count);
  NVENCSTATUS CheckCodec(const GUID& codec);

  NVENCSTATUS CreateInputBuffer(uint32_t width, uint32_t height, uint32_t format, NV_ENC_INPUT_PTR* out);
  NVENCSTATUS CreateBitstreamBuffer(uint32_t size, NV_ENC_OUTPUT_PTR* out);
  NVENCSTATUS DestroyInputBuffer(NV_ENC_INPUT_PTR buffer);
  NVENCSTATUS DestroyBitstreamBuffer(NV_ENC_OUTPUT_PTR buffer);
  NVENCSTATUS RegisterCompletionEvent(HANDLE* event);
  NVENCSTATUS UnregisterCompletionEvent(HANDLE event);
  NVENCSTATUS NvEncLockInputBuffer(NV_ENC_INPUT_PTR buffer, void** data, uint32_t* pitch);
  NVENCSTATUS NvEncUnlockInputBuffer(NV_ENC_INPUT_PTR buffer);
  NVENCSTATUS NvEncEncodeFrame(EncodeBuffer* buffer, uint32_t width, uint32_t height, int64_t time,
                               uint32_t pictureStruct);
  NVENCSTATUS EncodeEndOfStream(HANDLE event);
  // Waits for the buffer (until its event, or `abort` is set: 20) and
  // copies its bitstream into `record` when one is given.
  NVENCSTATUS ProcessOutput(const EncodeBuffer* buffer, BitstreamRecord* record, HANDLE abort);
  NVENCSTATUS DestroySession();

  const GUID& Codec() const { return m_codec; }

 private:
  uint32_t m_maxWidth = 0, m_maxHeight = 0;
  uint32_t m_width = 0, m_height = 0;
  bool m_initialized = false;
  GUID m_codec{};
  NV_ENCODE_API_FUNCTION_LIST* m_api = nullptr;
  HMODULE m_module = nullptr;
  void* m_session = nullptr;
  NV_ENC_INITIALIZE_PARAMS m_init{};
  NV_ENC_CONFIG m_config{};
};

}  // namespace VelkNVH264Enc
