// Drives the MPEG video engine the way the decoder filter does: bytes
// pushed into a buffer up to each start code, one Decode per push, the
// buffer consumed at the engine's position (moved to a new allocation on
// every consume, so a stale pointer shows under ASan), frame memory sized
// from the engine's needs, and every ready picture rendered.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mpeg_video_engine.h"

namespace mpegtest {

struct Ready {
  EMPEGPictureRecord record;
  std::vector<uint8_t> image;  // empty when skipped or not rendered
  int renderResult = -1;
};

class EngineDriver : public EMPEGVideoDecoderNotify {
 public:
  EngineDriver();
  ~EngineDriver();
  EngineDriver(const EngineDriver&) = delete;
  EngineDriver& operator=(const EngineDriver&) = delete;

  EMPEGVideoDecoder* engine() { return m_engine; }

  // Output format of the renders; stride 0 gives the tight one.
  DWORD format = EMPEG_FORMAT_YV12;
  long stride = 0;
  DWORD reduction = 0;
  bool render = true;
  DWORD mask = EMPEG_MASK_I | EMPEG_MASK_P | EMPEG_MASK_B;
  // Bytes short of what the geometry needs in each output buffer.
  size_t bufferShortBy = 0;

  // Feeds bytes (in any pieces); Finish drains like end of stream.
  void Feed(const uint8_t* p, size_t n);
  void Feed(const std::vector<uint8_t>& v) { Feed(v.data(), v.size()); }
  void Finish();
  // Reset as the filter's flush does.
  void Reset();

  std::vector<Ready> ready;
  std::vector<std::string> calls;  // notify slots in call order
  std::vector<std::pair<DWORD, std::vector<uint8_t>>> userData;  // enclosing start code, bytes
  std::vector<int> results;        // Decode results
  int begun = 0;  // BeginPicture calls (records carry their decode order as time)
  int streamErrors = 0;
  int decodeErrors = 0;
  EMPEGDecodeBlock block{};

  // Bytes a render of the current geometry needs.
  size_t OutputBytes() const;

  HRESULT OnSequenceHeader(const BYTE* pbHeader, DWORD cbHeader) override;
  HRESULT OnGopHeader() override;
  HRESULT OnBeginPicture() override;
  HRESULT OnPictureDecoded(EMPEGPictureRecord* pRecord) override;
  HRESULT OnPictureReady(EMPEGPictureRecord* pRecord) override;
  HRESULT OnSequenceEnd() override;
  HRESULT OnUserData(DWORD dwStartCode, const BYTE* pbData, DWORD cbData) override;
  HRESULT OnStreamError() override;
  HRESULT OnDecodeError() override;
  BYTE* GetOutputBuffer(DWORD* pcbBuffer) override;

 private:
  bool Push(const uint8_t*& p, const uint8_t* end);
  void DecodeStep();
  void Consume();
  void Refresh();

  EMPEGVideoDecoder* m_engine = nullptr;
  std::vector<uint8_t> m_buf;  // unread bytes
  int32_t m_state = -1;
  std::vector<uint8_t> m_frames;
  DWORD m_cbSlot = 0;
  std::vector<uint8_t> m_out;
};

// One run as the fuzz harness makes it from its last byte: bits 0-1 the
// picture mask (all, I, I+P, I+B), bits 2-4 the output format, bit 5 half
// width, bit 6 half height, bit 7 a flush in the middle with the bottom
// field selected and the vertical filter.
void RunWithSettings(const uint8_t* data, size_t n, uint8_t settings);

// Width of the output for a sequence: rounded up to 16 after reduction.
inline long OutputWidth(DWORD horizontal, DWORD reduction) {
  return static_cast<long>(((horizontal >> ((reduction & EMPEG_REDUCE_HALF_WIDTH) ? 1 : 0)) + 15) & ~15u);
}

}  // namespace mpegtest
