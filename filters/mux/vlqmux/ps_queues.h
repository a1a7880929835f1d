// Elementary-stream intake of the program-stream engine: one queue per
// stream copies the pushed bytes into a buffer of its own, finds the frame
// boundaries, recognises the stream from its headers and files each
// complete frame with a time in 27 MHz ticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vlqmux {

constexpr int64_t kNoTime = -100000000;

// 100-ns units to 27 MHz ticks.
inline int64_t ToTicks(int64_t t100ns) { return t100ns * 27 / 10; }

// Bytes the queue holds: records point into it by offset. The buffer is
// compacted when it fills; data that still does not fit is refused.
class FrameBuffer {
 public:
  explicit FrameBuffer(size_t capacity);
  const uint8_t* at(size_t off) const { return m_data.data() + (off - m_base); }
  uint8_t* at(size_t off) { return m_data.data() + (off - m_base); }
  // Logical offsets grow for ever; only [keep, end) is stored.
  size_t end() const { return m_base + m_used; }
  // Appends len bytes, first dropping what lies before `keep`; false when
  // they do not fit.
  bool Append(const uint8_t* p, size_t len, size_t keep);
  // Forgets the bytes from new_end on.
  void Truncate(size_t new_end);
  void Clear();

 private:
  std::vector<uint8_t> m_data;
  size_t m_base = 0;  // logical offset of m_data[0]
  size_t m_used = 0;
};

struct AudioFrame {
  size_t off;
  uint32_t size;
  int64_t time;
};

enum class AudioKind { None, Mpeg, Ac3, Eac3 };

struct AudioParams {
  AudioKind kind = AudioKind::None;
  uint32_t frame_size = 0;
  int64_t duration = 0;  // ticks
  uint32_t bit_rate = 0;  // bit/s
  int bitrate_index = 0;
  int sampling_index = 0;
  uint32_t sampling_rate = 0;
  int mode = 0;
  int layer = 0;  // 3, 2, 1 for layers I, II, III; 0 for AC-3
};

class CAudioFrameQueue {
 public:
  CAudioFrameQueue();
  // Takes raw elementary-stream bytes (any buffer, any length); frames are
  // recognised and filed from them. 1 when taken, 0 when the bytes were dropped for lack of room.
  int Push(const uint8_t* data, size_t len, bool has_time, int64_t time100);
  // Files a last frame that has no successor to confirm it (end of input).
  void FlushTail();
  void Reset();

  const AudioParams& params() const { return m_params; }
  bool empty() const { return m_frames.empty(); }
  size_t count() const { return m_frames.size(); }
  const AudioFrame& head() const { return m_frames.front(); }
  const AudioFrame& item(size_t i) const { return m_frames[i]; }
  const uint8_t* data(const AudioFrame& f) const { return m_buf.at(f.off); }
  void PopHead();
  int64_t span() const { return int64_t(m_frames.size()) * m_params.duration; }
  uint64_t bytes() const { return m_bytes; }
  // Input span minus the nominal duration of the queued frames.
  int64_t drift() const;
  // Drops head frames while more than `limit` ticks are queued.
  void Trim(int64_t limit);

 private:
  bool Recognise();
  bool FrameStep();
  // Header at p (n bytes available): frame size (with padding), 0 when not
  // a valid header of the recognised kind.
  uint32_t FrameAt(const uint8_t* p, size_t n) const;
  void File(size_t off, uint32_t size);

  FrameBuffer m_buf;
  size_t m_parse = 0;  // start of the bytes not yet framed
  std::deque<AudioFrame> m_frames;
  uint64_t m_bytes = 0;
  AudioParams m_params;
  int64_t m_first = kNoTime;
  int64_t m_next = kNoTime;
  // Bytes given up by the search for the first frame.
  size_t m_searched = 0;
  // Input times and the offsets of the bytes they came with.
  std::deque<std::pair<size_t, int64_t>> m_marks;
};

// A picture's coding type, numbered as in the picture header.
enum class PictureType { None = 0, I = 1, P = 2, B = 3 };

struct VideoFrame {
  size_t off;
  uint32_t size;
  bool own_time;
  int64_t time;
  PictureType type;
};

enum class VideoSyntax { None, Mpeg1, Mpeg2, Avs };

struct VideoParams {
  VideoSyntax syntax = VideoSyntax::None;
  int64_t duration = 0;  // ticks
  uint32_t bit_rate = 0;
  bool low_delay = false;
};

class CVideoFrameQueue {
 public:
  CVideoFrameQueue();
  int Push(const uint8_t* data, size_t len, bool has_time, int64_t time100);
  // Closes the frame being collected (end of input).
  void FlushTail();
  void Reset();

  const VideoParams& params() const { return m_params; }
  bool empty() const { return m_frames.empty(); }
  size_t count() const { return m_frames.size(); }
  size_t i_frames() const { return m_iframes; }
  const VideoFrame& head() const { return m_frames.front(); }
  const VideoFrame& item(size_t i) const { return m_frames[i]; }
  const uint8_t* data(const VideoFrame& f) const { return m_buf.at(f.off); }
  void PopHead();
  int64_t span() const { return int64_t(m_frames.size()) * m_params.duration; }
  uint64_t bytes() const { return m_bytes; }
  int64_t drift() const;
  void Trim(int64_t limit);

 private:
  void Scan();
  bool TryHeader(size_t cand, size_t next_code_off);
  void CloseFrame(size_t end);
  void File(VideoFrame f, int structure);

  FrameBuffer m_buf;
  size_t m_scan = 0;  // next byte to look at for a start code
  std::deque<VideoFrame> m_frames;
  size_t m_iframes = 0;
  uint64_t m_bytes = 0;
  VideoParams m_params;
  // Sequence search.
  size_t m_cand = SIZE_MAX;
  bool m_ever_time = false;
  int64_t m_latest_time = kNoTime;
  // Frame collection.
  size_t m_start = SIZE_MAX;
  bool m_start_has_time = false;
  int64_t m_start_time = kNoTime;
  bool m_picture_seen = false;
  size_t m_picture_off = SIZE_MAX;
  // The time handed to the next frame start.
  bool m_pending_has_time = false;
  int64_t m_pending_time = kNoTime;
  // Timing.
  int64_t m_anchor = kNoTime;
  int64_t m_since_anchor = 0;
  int64_t m_predicted = kNoTime;
  bool m_first_field_open = false;
};

}  // namespace vlqmux
