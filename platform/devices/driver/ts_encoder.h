// The on-board encoder of the encoder-card models: the test pattern and tone
// as H.264 (PID 0x44) and AAC (PID 0x45) in an MPEG-2 transport stream,
// made with libavcodec and libavformat; or a transport-stream file the data
// file names in its place.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace velkcards {

inline constexpr int kVideoPid = 0x44;
inline constexpr int kAudioPid = 0x45;

class TsEncoder {
 public:
  TsEncoder() = default;
  ~TsEncoder();
  TsEncoder(const TsEncoder&) = delete;
  TsEncoder& operator=(const TsEncoder&) = delete;

  bool Open(int width, int height, double fps, int audio_rate, std::string* error);
  // Encodes one YUY2 frame and the stereo 16-bit audio of its interval;
  // the transport-stream bytes made so far are appended to `out`.
  bool Encode(const uint8_t* yuy2, const int16_t* pcm, int pcm_frames, std::vector<uint8_t>* out);

 private:
  static int WritePacket(void* opaque, uint8_t* buf, int size);
  bool Drain(AVCodecContext* enc, AVStream* st);
  bool EncodeAudio(const int16_t* pcm, int frames);

  AVFormatContext* m_fmt = nullptr;
  AVIOContext* m_io = nullptr;
  AVCodecContext* m_venc = nullptr;
  AVCodecContext* m_aenc = nullptr;
  AVStream* m_vst = nullptr;
  AVStream* m_ast = nullptr;
  AVFrame* m_vframe = nullptr;
  AVFrame* m_aframe = nullptr;
  AVPacket* m_pkt = nullptr;
  std::vector<uint8_t>* m_sink = nullptr;
  std::vector<float> m_left, m_right;  // audio waiting for a whole AAC frame
  int64_t m_vpts = 0, m_apts = 0;
  int m_width = 0, m_height = 0;
  bool m_started = false;
};

// A transport-stream file the data file names for the encoder pin: its
// bytes in whole 188-byte packets and its bit rate (from libavformat).
class TsFileReader {
 public:
  // False with a message when the file is missing (`missing` set),
  // unreadable, not a transport stream or of no known bit rate.
  bool Open(const std::string& path, std::string* error, bool* missing);
  int64_t BitRate() const { return m_bitRate; }
  // Up to `max` bytes (whole packets) from the current position; 0 at the
  // end. Rewind starts from the first packet again.
  size_t Read(uint8_t* dst, size_t max);
  void Rewind();

 private:
  std::ifstream m_in;
  int64_t m_bitRate = 0;
};

}  // namespace velkcards
