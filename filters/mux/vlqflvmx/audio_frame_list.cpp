#include "audio_frame_list.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "audio_headers.h"
#include "audio_parse.h"

namespace vlqflvmx {

namespace {

constexpr size_t kBufferSize = 0x200000;
constexpr size_t kWrapAt = 0x17A000;
constexpr int64_t kTenSeconds = 100000000;
constexpr int64_t kFarTime = int64_t(1) << 60;
// Bytes kept waiting for the stream's kind before the oldest are let go.
constexpr size_t kMaxWaiting = 0x40000;
constexpr size_t kKeptWaiting = 0x4000;

// The time a sample with a valid time gives the stream byte it starts at.
struct Anchor {
  uint64_t pos = 0;
  int64_t time = 0;
};

// A frame found in the bytes not yet parsed.
struct Found {
  size_t offset = 0;  // from the parse position
  size_t size = 0;    // whole frame, headers included
};

bool AdtsOk(const velkbits::AdtsHeader& h) {
  return h.sampling_index <= 11 && h.frame_length > h.HeaderSize();
}

// ADTS header at p with n bytes available (7 needed).
bool ReadAdts(const uint8_t* p, size_t n, velkbits::AdtsHeader* h) {
  return velkbits::ReadAdtsHeader(p, n, h) && AdtsOk(*h);
}

// Start of an ADTS header (sync and layer 0) at p, 2 bytes read.
bool IsAdtsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

// The two-byte AudioSpecificConfig an ADTS header stands for.
std::array<uint8_t, 2> AdtsConfig(const velkbits::AdtsHeader& h) {
  return {uint8_t(((h.profile + 1) << 3) | (h.sampling_index >> 1)),
          uint8_t(((h.sampling_index & 1) << 7) | (h.channels << 3))};
}

bool SameMpegStream(const velkbits::MpegAudioHeader& a, const velkbits::MpegAudioHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.sampling_index == b.sampling_index;
}

}  // namespace

struct CAudioFrameList::State {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferSize);
  int mode = 0;
  std::vector<uint8_t> mode_config;  // from the filter
  bool mode_config_read = false;

  std::deque<AudioFrameRecord> records;
  int64_t count_since_base = 0;
  int64_t bytes = 0;

  size_t parse = 0;      // parse position
  size_t unparsed = 0;   // bytes at the parse position not yet parsed
  uint64_t parse_abs = 0;  // stream position of the parse position
  bool fresh = true;     // no data since the reset
  bool started = false;
  bool adts_accepted = false;
  bool seen_time = false;

  int64_t head_time = kNoTime;
  int64_t end_time = kNoTime;
  int64_t base_time = kNoTime;

  // Time line: frames after `line_time` at the stream's rate.
  bool have_line = false;
  int64_t line_time = 0;
  int64_t line_frames = 0;
  int64_t last_time = 0;
  size_t last_size = 0;
  std::deque<Anchor> anchors;

  AudioListFormat format;
  std::vector<uint8_t> config;  // what Format().config points at
  LatmConfig latm;              // the configuration the stream was recognised with
  LatmConfig latm_current;      // the last one read
  velkbits::MpegAudioHeader mpeg;  // the first MPEG audio header

  void ResetStream() {
    records.clear();
    count_since_base = 0;
    bytes = 0;
    parse = 0;
    unparsed = 0;
    parse_abs = 0;
    fresh = true;
    started = false;
    adts_accepted = false;
    seen_time = false;
    head_time = end_time = base_time = kNoTime;
    have_line = false;
    line_time = line_frames = last_time = 0;
    last_size = 0;
    anchors.clear();
    format = AudioListFormat();
    config.clear();
    latm = LatmConfig();
    latm_current = LatmConfig();
    mpeg = velkbits::MpegAudioHeader();
    mode_config_read = false;
    held.clear();
  }

  uint8_t* Base() { return buffer.data(); }
  const uint8_t* Base() const { return buffer.data(); }
  size_t Offset(const uint8_t* p) const { return size_t(p - buffer.data()); }

  // Whether [a, b) of the buffer holds bytes of a queued record.
  bool Overlaps(size_t a, size_t b) const {
    if (records.empty() || a >= b) return false;
    const size_t lo = Offset(records.front().data);
    const size_t hi = Offset(records.back().data) + size_t(records.back().length);
    if (Offset(records.back().data) < lo) {  // wrapped: [lo, end) and [0, hi)
      return b > lo || a < hi;
    }
    return a < hi && b > lo;
  }

  // Room for length more bytes after the bytes not yet parsed, moving
  // those to the buffer start when they do not fit where they are.
  bool MakeRoom(size_t length) {
    if (length > kBufferSize || unparsed + length > kBufferSize) return false;
    const size_t write = parse + unparsed;
    if (write + length <= kBufferSize && !Overlaps(write, write + length)) return true;
    if (Overlaps(0, unparsed + length)) return false;
    if (unparsed) memmove(Base(), Base() + parse, unparsed);
    parse = 0;
    return true;
  }

  // After a sample: unparsed bytes that end beyond the wrap point go to
  // the buffer start when it has room.
  void WrapIfLate() {
    if (parse + unparsed <= kWrapAt || Overlaps(0, unparsed)) return;
    if (unparsed) memmove(Base(), Base() + parse, unparsed);
    parse = 0;
  }

  void Consume(size_t n) {
    parse += n;
    unparsed -= n;
    parse_abs += n;
  }

  int64_t FrameTicks(int64_t frames) const {
    if (format.sample_rate > 0 && format.samples_per_frame > 0)
      return frames * format.samples_per_frame * 10000000 / format.sample_rate;
    return frames * format.frame_duration;
  }

  // Moves the time line to `time` for the next frame unless that would
  // take it backwards.
  void MoveLine(int64_t time) {
    if (have_line && time < last_time) return;
    line_time = time;
    line_frames = 0;
    have_line = true;
  }

  // The time of a frame that starts at stream position pos with size
  // bytes (stream path).
  int64_t StreamFrameTime(uint64_t pos, size_t size) {
    bool applied = false;
    Anchor a;
    while (!anchors.empty() && anchors.front().pos <= pos) {
      a = anchors.front();
      anchors.pop_front();
      applied = true;
    }
    if (applied) {
      int64_t t = a.time;
      // The bytes before the frame end the frame before it.
      if (pos > a.pos && last_size) {
        const uint64_t tail = std::min<uint64_t>(pos - a.pos, last_size);
        t += int64_t(tail) * format.frame_duration / int64_t(last_size);
      }
      MoveLine(t);
    } else if (!have_line && !anchors.empty()) {
      // Bytes that came before the first time: back from it, by the
      // frames that lie between.
      const Anchor& first = anchors.front();
      MoveLine(first.time - TimeBefore(pos, size, first.pos));
    }
    return NextLineTime();
  }

  // Size of the frame of the stream's kind at p (n bytes there); 0 when
  // none starts there.
  size_t FrameSizeAt(const uint8_t* p, size_t n) const {
    if (format.kind == kAudioAacAdts) {
      velkbits::AdtsHeader h;
      return ReadAdts(p, n, &h) ? h.frame_length : 0;
    }
    if (format.kind == kAudioMpeg) {
      velkbits::MpegAudioHeader h;
      return n >= 4 && velkbits::ReadMpegAudioHeaderAny(p, &h) ? h.FrameSize() : 0;
    }
    if (format.kind == kAudioAacLatm) return n >= 3 && IsLatmSync(p) ? LatmLength(p) + 3 : 0;
    return 0;
  }

  // Time from the frame at stream position pos (at the parse position) to
  // the stream position `to`, walking the frames between.
  int64_t TimeBefore(uint64_t pos, size_t size, uint64_t to) const {
    const uint8_t* p = Base() + parse + (pos - parse_abs);
    const uint8_t* end = Base() + parse + unparsed;
    int64_t frames = 0;
    uint64_t at = pos;
    while (size && at + size <= to) {
      at += size;
      ++frames;
      p += size;
      size = p < end ? FrameSizeAt(p, size_t(end - p)) : 0;
    }
    int64_t t = FrameTicks(frames);
    if (size && to > at) t += int64_t(to - at) * format.frame_duration / int64_t(size);
    return t;
  }

  int64_t NextLineTime() {
    int64_t t = line_time + FrameTicks(line_frames);
    if (t < 0) t = 0;
    ++line_frames;
    return t;
  }

  void Queue(uint8_t* data, size_t length, int64_t time, size_t stream_size) {
    if (length == 0) return;
    AudioFrameRecord r;
    r.data = data;
    r.length = int32_t(length);
    r.computed_time = time;
    r.time = time;
    if (records.empty()) head_time = time;
    records.push_back(r);
    ++count_since_base;
    bytes += int64_t(length);
    end_time = time + format.frame_duration;
    last_time = time;
    last_size = stream_size;
  }

  void SetConfig(const uint8_t* p, size_t n) {
    config.assign(p, p + n);
    format.config = config.empty() ? nullptr : config.data();
    format.config_length = config.size();
  }

  void SetAacRate(uint32_t rate, int sampling_index) {
    format.sample_rate = int(rate);
    format.sampling_index = sampling_index;
    format.samples_per_frame = 1024;
    format.frame_duration = rate ? int64_t(10240000000LL / rate) : 0;
  }

  // Per-sample modes.
  struct Piece {
    size_t from, to;
  };
  static constexpr int kMaxPieces = 64;
  static constexpr size_t kMaxHeld = 16;
  std::deque<std::vector<uint8_t>> held;  // samples before the first time
  int AddFrames(const uint8_t* data, size_t length, bool valid, int64_t time);
  int Pieces(const uint8_t* data, size_t length, Piece* pieces) const;
  int QueueFrames(const uint8_t* data, size_t length);
  bool ReadModeConfig();
  // Stream path.
  int AddStream(const uint8_t* data, size_t length, bool valid, int64_t time);
  bool Recognise(bool draining);
  bool FindMpeg(const uint8_t* p, size_t n, bool draining, Found* f);
  bool FindAc3(const uint8_t* p, size_t n, Found* f);
  bool FindAdts(const uint8_t* p, size_t n, bool draining, Found* f);
  bool FindLatm(const uint8_t* p, size_t n, bool draining, Found* f);
  void Frame(bool draining);
  void FrameAdts(bool draining);
  void FrameMpeg(bool draining);
  void FrameLatm(bool draining);
};

// ---- per-sample modes ---------------------------------------------------

bool CAudioFrameList::State::ReadModeConfig() {
  AscInfo info;
  if (!ReadAscHead(mode_config.data(), mode_config.size(), &info)) return false;
  format.kind = kAudioAacRaw;
  SetAacRate(info.sample_rate, info.sampling_index);
  format.channels = info.channels;
  SetConfig(mode_config.data(), mode_config.size());
  mode_config_read = true;
  return true;
}

int CAudioFrameList::State::AddFrames(const uint8_t* data, size_t length, bool valid, int64_t time) {
  velkbits::AdtsHeader h;
  const bool adts = ReadAdts(data, length, &h) && h.frame_length <= length;
  if (mode == 3 && !adts_accepted) {
    // The first sample that is exactly one ADTS frame gives the stream.
    if (!adts || h.frame_length != length) return 0;
    const std::array<uint8_t, 2> asc = AdtsConfig(h);
    mode_config.assign(asc.begin(), asc.end());
    mode_config_read = false;
    adts_accepted = true;
  }
  if (mode == 3 && !adts) return 0;
  if (!started && mode_config.empty()) return 0;
  if (!mode_config_read && !ReadModeConfig()) return 0;
  if (!started) {
    if (!valid) {
      // Held until a time comes (the first sample of a run is often at 0),
      // then timed back from it.
      if (held.size() == kMaxHeld) held.pop_front();
      held.emplace_back(data, data + length);
      return 1;
    }
    started = true;
    head_time = end_time = base_time = time;
    int64_t frames = 0;
    Piece pieces[kMaxPieces];
    for (const std::vector<uint8_t>& s : held) frames += Pieces(s.data(), s.size(), pieces);
    MoveLine(time - FrameTicks(frames));
    for (const std::vector<uint8_t>& s : held) QueueFrames(s.data(), s.size());
    held.clear();
  }
  if (valid) MoveLine(time);
  return QueueFrames(data, length);
}

int CAudioFrameList::State::Pieces(const uint8_t* data, size_t length, Piece* pieces) const {
  velkbits::AdtsHeader h;
  const bool adts = ReadAdts(data, length, &h) && h.frame_length <= length;
  int n = 0;
  if (adts && (mode == 3 || h.frame_length == length)) {
    size_t at = 0;
    while (n < kMaxPieces && at + 7 <= length) {
      velkbits::AdtsHeader f;
      if (!ReadAdts(data + at, length - at, &f) || f.frame_length > length - at) break;
      pieces[n++] = {at + f.HeaderSize(), at + f.frame_length};
      at += f.frame_length;
    }
  } else {
    pieces[n++] = {0, length};
  }
  return n;
}

int CAudioFrameList::State::QueueFrames(const uint8_t* data, size_t length) {
  velkbits::AdtsHeader h;
  if (ReadAdts(data, length, &h) && (mode == 3 || h.frame_length == length))
    format.channels = ChannelsOfConfiguration(h.channels);
  // The frames of the sample: raw, or ADTS frames without their headers.
  Piece pieces[kMaxPieces];
  const int n = Pieces(data, length, pieces);
  size_t total = 0;
  for (int i = 0; i < n; ++i) total += pieces[i].to - pieces[i].from;
  if (!MakeRoom(total)) return 0;
  if (!have_line) MoveLine(end_time);
  uint8_t* dst = Base() + parse;
  for (int i = 0; i < n; ++i) {
    const size_t len = pieces[i].to - pieces[i].from;
    memcpy(dst, data + pieces[i].from, len);
    Queue(dst, len, NextLineTime(), len);
    dst += len;
    parse += len;
  }
  WrapIfLate();
  return 1;
}

// ---- stream path: recognition -------------------------------------------

bool CAudioFrameList::State::FindMpeg(const uint8_t* p, size_t n, bool draining, Found* f) {
  for (size_t i = 0; i + 4 <= n; ++i) {
    velkbits::MpegAudioHeader h, next;
    if (!velkbits::ReadMpegAudioHeaderAny(p + i, &h)) continue;
    const size_t size = h.FrameSize();
    if (size < 4) continue;
    if (i + size + 4 > n) {
      if (!(draining && i + size == n)) return false;
    } else if (!velkbits::ReadMpegAudioHeaderAny(p + i + size, &next) || !SameMpegStream(h, next)) {
      continue;
    }
    *f = {i, size};
    mpeg = h;
    format.kind = kAudioMpeg;
    format.frame_size = int(size);
    format.bit_rate = h.kbps * 1000;
    format.bitrate_index = h.bitrate_index;
    format.sampling_index = h.sampling_index;
    format.mode = h.mode;
    format.layer = h.layer;
    format.samples_per_frame = h.Samples();
    format.sample_rate = int(h.sample_rate);
    format.frame_duration = int64_t(h.Samples()) * 10000000 / h.sample_rate;
    format.channels = h.Channels();
    SetConfig(p + i, 4);
    return true;
  }
  return false;
}

bool CAudioFrameList::State::FindAc3(const uint8_t* p, size_t n, Found* f) {
  for (size_t i = 0; i + 6 <= n; ++i) {
    Ac3Frame a, next;
    if (ReadAc3Frame(p + i, n - i, &a) != 1) continue;
    if (i + a.size + 6 > n) return false;
    if (ReadAc3Frame(p + i + a.size, n - i - a.size, &next) != 1) continue;
    *f = {i, a.size};
    format.kind = kAudioAc3;
    format.frame_size = int(a.size);
    format.sample_rate = int(a.sample_rate);
    format.samples_per_frame = a.blocks * 256;
    format.frame_duration = int64_t(a.blocks) * 256 * 10000000 / a.sample_rate;
    format.channels = 0;
    SetConfig(p + i, 5);
    return true;
  }
  return false;
}

bool CAudioFrameList::State::FindAdts(const uint8_t* p, size_t n, bool draining, Found* f) {
  for (size_t i = 0; i + 7 <= n; ++i) {
    velkbits::AdtsHeader h;
    if (!ReadAdts(p + i, n - i, &h)) continue;
    if (i + h.frame_length + 2 > n) {
      if (!(draining && i + h.frame_length == n)) return false;
    } else if (!IsAdtsSync(p + i + h.frame_length)) {
      continue;
    }
    *f = {i, h.frame_length};
    format.kind = kAudioAacAdts;
    format.frame_size = int(h.frame_length);
    SetAacRate(h.sample_rate, h.sampling_index);
    format.channels = ChannelsOfConfiguration(h.channels);
    const std::array<uint8_t, 2> asc = AdtsConfig(h);
    SetConfig(asc.data(), asc.size());
    return true;
  }
  return false;
}

bool CAudioFrameList::State::FindLatm(const uint8_t* p, size_t n, bool draining, Found* f) {
  for (size_t i = 0; i + 3 <= n; ++i) {
    if (!IsLatmSync(p + i)) continue;
    const size_t size = LatmLength(p + i) + 3;
    if (i + size + 2 > n) {
      if (!(draining && i + size == n)) return false;
    } else if (!IsLatmSync(p + i + size)) {
      continue;
    }
    LatmConfig c;
    LatmPayload pl;
    if (!ReadLatmElement(p + i + 3, size - 3, &c, &pl) || !pl.new_config) continue;
    *f = {i, size};
    latm = c;
    latm_current = c;
    format.kind = kAudioAacLatm;
    format.frame_size = int(size);
    SetAacRate(c.info.sample_rate, c.info.sampling_index);
    format.channels = c.info.channels;
    SetConfig(c.asc.data(), c.asc.size());
    return true;
  }
  return false;
}

bool CAudioFrameList::State::Recognise(bool draining) {
  const uint8_t* p = Base() + parse;
  const size_t n = unparsed;
  Found f;
  AudioListFormat keep = format;
  if (FindMpeg(p, n, draining, &f) || FindAc3(p, n, &f) || FindAdts(p, n, draining, &f) ||
      FindLatm(p, n, draining, &f)) {
    Consume(f.offset);
    started = true;
    return true;
  }
  format = keep;
  return false;
}

// ---- stream path: framing -----------------------------------------------

void CAudioFrameList::State::FrameAdts(bool draining) {
  while (unparsed >= 7) {
    uint8_t* p = Base() + parse;
    velkbits::AdtsHeader h;
    if (!ReadAdts(p, unparsed, &h) || h.sampling_index != format.sampling_index) {
      Consume(1);
      continue;
    }
    const size_t size = h.frame_length;
    if (size + 2 > unparsed) {
      if (!(draining && size <= unparsed)) return;
    } else if (!IsAdtsSync(p + size)) {
      Consume(1);
      continue;
    }
    const int64_t t = StreamFrameTime(parse_abs, size);
    Queue(p + h.HeaderSize(), size - h.HeaderSize(), t, size);
    Consume(size);
  }
  if (draining) Consume(unparsed);
}

void CAudioFrameList::State::FrameMpeg(bool draining) {
  while (unparsed >= 4) {
    uint8_t* p = Base() + parse;
    velkbits::MpegAudioHeader h, next;
    if (!velkbits::ReadMpegAudioHeaderAny(p, &h) || !SameMpegStream(h, mpeg) || h.FrameSize() < 4) {
      Consume(1);
      continue;
    }
    const size_t size = h.FrameSize();
    if (size + 4 > unparsed) {
      if (!(draining && size <= unparsed)) return;
    } else if (!velkbits::ReadMpegAudioHeaderAny(p + size, &next) || !SameMpegStream(next, mpeg)) {
      Consume(1);
      continue;
    }
    const int64_t t = StreamFrameTime(parse_abs, size);
    Queue(p, size, t, size);
    Consume(size);
  }
  if (draining) Consume(unparsed);
}

void CAudioFrameList::State::FrameLatm(bool draining) {
  while (unparsed >= 3) {
    uint8_t* p = Base() + parse;
    if (!IsLatmSync(p)) {
      Consume(1);
      continue;
    }
    const size_t size = LatmLength(p) + 3;
    if (size + 2 > unparsed) {
      if (!(draining && size <= unparsed)) return;
    } else if (!IsLatmSync(p + size)) {
      Consume(1);
      continue;
    }
    LatmPayload pl;
    if (ReadLatmElement(p + 3, size - 3, &latm_current, &pl) && latm_current == latm) {
      uint8_t* payload = p + 3 + pl.bit_offset / 8;
      const int shift = int(pl.bit_offset % 8);
      if (shift) {
        // Moved to a byte boundary in place; the element's bits after the
        // payload stay where they are.
        for (size_t i = 0; i < pl.length; ++i)
          payload[i] = uint8_t((payload[i] << shift) | (payload[i + 1] >> (8 - shift)));
      }
      const int64_t t = StreamFrameTime(parse_abs, size);
      Queue(payload, pl.length, t, size);
    }
    Consume(size);
  }
  if (draining) Consume(unparsed);
}

void CAudioFrameList::State::Frame(bool draining) {
  switch (format.kind) {
    case kAudioAacAdts: FrameAdts(draining); break;
    case kAudioMpeg: FrameMpeg(draining); break;
    case kAudioAacLatm: FrameLatm(draining); break;
    default:  // AC-3 and E-AC-3 are not carried: their bytes go
      Consume(unparsed);
      anchors.clear();
      break;
  }
  // Anchors before the parse position: only the latest still counts.
  while (anchors.size() >= 2 && anchors[1].pos <= parse_abs) anchors.pop_front();
}

int CAudioFrameList::State::AddStream(const uint8_t* data, size_t length, bool valid, int64_t time) {
  if (fresh) {
    fresh = false;
    parse = 0;
    unparsed = 0;
  }
  if (!MakeRoom(length)) return 0;
  const uint64_t pos = parse_abs + unparsed;
  memcpy(Base() + parse + unparsed, data, length);
  unparsed += length;
  if (valid) {
    anchors.push_back({pos, time});
    if (!seen_time) {
      seen_time = true;
      head_time = end_time = base_time = time;
    }
  }
  if (!started && !(seen_time && Recognise(false)) && unparsed > kMaxWaiting) Consume(unparsed - kKeptWaiting);
  if (started) Frame(false);
  else while (anchors.size() >= 2 && anchors[1].pos <= parse_abs) anchors.pop_front();
  WrapIfLate();
  return 1;
}

// ---- the list -----------------------------------------------------------

CAudioFrameList::CAudioFrameList() : m(new State) { m->ResetStream(); }
CAudioFrameList::~CAudioFrameList() = default;

void CAudioFrameList::Reset() { m->ResetStream(); }

void CAudioFrameList::SetMode(int mode, const uint8_t* config, size_t length) {
  // Bytes of a stream cut short by a change of mode are not parsed on.
  if (mode != m->mode) m->Consume(m->unparsed);
  m->mode = mode;
  if (config && length && length <= 0x10000) m->mode_config.assign(config, config + length);
  else m->mode_config.clear();
  m->mode_config_read = false;
  m->adts_accepted = false;
  m->held.clear();
}

int CAudioFrameList::Add(const uint8_t* data, size_t length, bool time_valid, int64_t time) {
  if (!data || length == 0 || length > kBufferSize) return 0;
  // Times far out (and 0, which sources give for none) are not times.
  if (time == 0 || time > kFarTime || time < -kFarTime) time_valid = false;
  if (time_valid && !m->records.empty() && time + kTenSeconds < m->end_time) time_valid = false;
  if (m->mode == 1 || m->mode == 3) return m->AddFrames(data, length, time_valid, time);
  return m->AddStream(data, length, time_valid, time);
}

void CAudioFrameList::Drain() {
  if (m->mode == 1 || m->mode == 3 || m->fresh) return;
  if (!m->started && m->seen_time) m->Recognise(true);
  if (m->started) m->Frame(true);
}

size_t CAudioFrameList::Count() const { return m->records.size(); }

const AudioFrameRecord* CAudioFrameList::Head() const { return m->records.empty() ? nullptr : &m->records.front(); }

const AudioFrameRecord* CAudioFrameList::At(size_t i) const {
  return i < m->records.size() ? &m->records[i] : nullptr;
}

void CAudioFrameList::RemoveHead(bool at_start) {
  if (m->records.empty()) return;
  m->bytes -= m->records.front().length;
  m->records.pop_front();
  if (at_start) --m->count_since_base;
  m->head_time = m->records.empty() ? m->end_time : m->records.front().computed_time;
}

void CAudioFrameList::Clear() {
  m->records.clear();
  m->bytes = 0;
  m->head_time = m->end_time;
}

void CAudioFrameList::ResetAccountingBase() {
  m->count_since_base = 0;
  m->base_time = m->end_time;
}

AudioListStats CAudioFrameList::Stats() const {
  AudioListStats s;
  s.count = int64_t(m->records.size());
  s.head_time = m->head_time;
  s.duration = m->records.empty() || m->end_time == kNoTime ? 0 : m->end_time - m->head_time;
  s.bytes = m->bytes;
  return s;
}

AudioListFormat CAudioFrameList::Format() const { return m->format; }

}  // namespace vlqflvmx
