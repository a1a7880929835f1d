// One stream of the file on its way in: uncompressed samples encoded with
// libavcodec (Windows Media Video 7/8, Windows Media Audio 1/2), or raw
// video and PCM passed through as they are. Times are 100 ns.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "asf_file.h"
#include "asf_profile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace velkasfwriter {

// The pixel layout of an uncompressed video input the codec streams take.
struct PictureLayout {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  bool swapChroma = false;  // YV12: V before U
  bool bottomUp = false;    // RGB with a positive height
  int width = 0;
  int height = 0;
  DWORD imageSize = 0;      // bytes of one picture
};

// The layout of `mt` when it is an uncompressed picture type the codec
// video streams convert from; false otherwise.
bool ParsePictureInput(const AM_MEDIA_TYPE& mt, PictureLayout* pLayout);

class StreamEncoder {
 public:
  using Sink = std::function<HRESULT(EncodedPacket&&)>;

  StreamEncoder() = default;
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // Prepares the stream for input of type `input` (already accepted).
  HRESULT Open(const StreamDesc& desc, const AM_MEDIA_TYPE& input);
  void Close();
  bool IsOpen() const { return m_open; }

  // The muxer's view of the stream (after Open).
  HRESULT FillParameters(AVCodecParameters* par) const;

  // One input sample; `hasTime` false: it follows the previous one.
  HRESULT Write(const BYTE* data, LONG size, bool hasTime, REFERENCE_TIME start, const Sink& sink);
  // End of input: what the encoder still holds (audio padded to a frame).
  HRESULT Finish(const Sink& sink);

 private:
  HRESULT OpenVideoCodec(const AM_MEDIA_TYPE& input);
  HRESULT OpenAudioCodec();
  HRESULT WriteVideo(const BYTE* data, LONG size, bool hasTime, REFERENCE_TIME start, const Sink& sink);
  HRESULT WriteAudio(const BYTE* data, LONG size, bool hasTime, REFERENCE_TIME start, const Sink& sink);
  HRESULT WritePassThrough(const BYTE* data, LONG size, bool hasTime, REFERENCE_TIME start, const Sink& sink);
  HRESULT EncodeAudioFrames(bool final, const Sink& sink);
  // Sends a frame (null: drain) and hands out every packet.
  HRESULT Encode(AVFrame* frame, const Sink& sink);

  StreamDesc m_desc;
  bool m_open = false;
  AVCodecContext* m_ctx = nullptr;
  AVPacket* m_pkt = nullptr;
  AVFrame* m_frame = nullptr;
  SwsContext* m_sws = nullptr;
  PictureLayout m_in;
  // Next presentation time of the input, in the encoder's ticks (video:
  // frames, audio and PCM: samples).
  int64_t m_next = 0;
  int64_t m_lastPts = -1;
  bool m_started = false;
  std::vector<int16_t> m_audio;  // interleaved samples waiting for a frame
  REFERENCE_TIME m_passTime = 0; // pass-through: time of the next sample
};

}  // namespace velkasfwriter
