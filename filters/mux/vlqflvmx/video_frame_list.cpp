#include "video_frame_list.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "bitsaver.h"
#include "h264_params.h"
#include "h264_poc.h"
#include "h264_slice.h"
#include "nal_types.h"
#include "nal_units.h"

using velkbits::CBitReader;
using velkbits::CBitOverrun;
namespace nal_type = velkbits::h264nal;

namespace vlqflvmx {

namespace {

constexpr size_t kDataCap = 0x1500000;   // data buffer
constexpr size_t kDataWrap = 0x1200000;  // past this, data restarts at the buffer start
constexpr size_t kNalCap = 0x120000 / 16;  // NAL index entries
constexpr size_t kNalWrap = 0x100000 / 16;
constexpr size_t kStoreCap = 0x10000;      // parameter-set block
constexpr int kMaxSps = 30;
constexpr int kMaxPps = 255;
constexpr int64_t kTenSeconds = 100000000;
constexpr size_t kSeiBytes = 4096;
constexpr size_t kMaxSampleTimes = 1024;
constexpr size_t kMaxRecords = 65536;

bool IsISlice(uint32_t t) { return t == 2 || t == 4 || t == 7 || t == 9; }
bool IsPSlice(uint32_t t) { return t == 0 || t == 3 || t == 5 || t == 8; }
bool IsBSlice(uint32_t t) { return t == 1 || t == 6; }

// Length of a NAL unit with its trailing zero bytes left out.
size_t TrimmedLength(const uint8_t* p, size_t n) {
  while (n > 1 && p[n - 1] == 0) --n;
  return n;
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Milliseconds of u ticks of N/S seconds, rounded half away from zero.
int64_t TicksToMs(int64_t u, int64_t n, int64_t s) {
  if (s <= 0) return 0;
  const __int128 num = __int128(u) * n * 1000;
  const __int128 mag = num < 0 ? -num : num;
  const __int128 r = (mag * 2 + s) / (2 * __int128(s));
  return int64_t(num < 0 ? -r : r);
}

}  // namespace

struct CVideoFrameList::State {
  // The stream values: the parameter sets every slice header is read with
  // (the first SPS, and the first PPS of a byte stream).
  struct Stream {
    velkbits::H264Sps sps;
    velkbits::H264Pps pps;
    bool hrd = false;
    int cpb_length = 0;
    int dpb_length = 0;
    // Composition: the tick the picture order runs in and the reorder delay.
    int64_t tick_n = 1, tick_s = 60;
    int reorder = 0;
    bool reorder_known = true;
  };

  // A slice header; ok once read through the picture order fields.
  struct Slice : velkbits::H264SliceHeader {
    bool ok = false;
  };

  struct Au {
    size_t first = 0;      // buffer offset of the first NAL's header byte
    size_t nal_start = 0;  // index of its first NAL entry
    int nal_count = 0;
    uint64_t size = 0;
    int kind = kVideoUndecided;
    int ref = 0;
    int units = 2;
    int64_t poc = 0;
    bool idr = false;
    bool has_slice = false;
    bool broken = false;
    int64_t time = 0;
    bool time_valid = false;
  };

  struct Rec {
    VideoAccessUnit au;
    size_t begin = 0, end = 0;  // buffer bytes it holds
    size_t nal_index = 0;
  };

  // The time of a sample, by where its bytes begin in the stream.
  struct SampleTime {
    uint64_t begin;
    int64_t time;
    bool valid;
    bool used;
  };

  std::unique_ptr<uint8_t[]> buf{new uint8_t[kDataCap]};
  std::unique_ptr<NalEntry[]> nals{new NalEntry[kNalCap]};

  bool per_sample = false;
  std::vector<uint8_t> given_header;

  std::deque<Rec> queue;
  int64_t units = 0, bytes = 0;

  // Byte stream parse state (buffer offsets). stream_base maps offsets to
  // positions in the whole stream (offset + stream_base).
  size_t data_end = 0;
  size_t scan = 0;
  bool have_nal = false;
  size_t nal_begin = 0;
  uint64_t stream_base = 0;
  std::deque<SampleTime> sample_times;
  size_t nal_w = 0;

  bool started = false;
  Au au;
  bool au_open = false;

  // Before the start.
  bool have_sps_pos = false;
  size_t sps_code = 0;  // start code of the last SPS
  int64_t pending_time = 0;
  bool pending_valid = false;
  bool pending_first = false;  // the next access unit opened is the first
  int64_t first_time = 0;

  // Stored parameter sets.
  std::vector<uint8_t> sps_store, pps_store;
  int sps_count = 0, pps_count = 0;
  mutable std::vector<uint8_t> param_block;

  // Time line.
  int64_t D = 0, S = 30, N = 1;
  int64_t anchor = 0, since_anchor = 0, end_time = 0, head_time = 0, ref_time = 0;
  bool first_frames = false;
  int first_units = 2;
  bool detecting = false;
  int score = 0;
  bool frame_complete = true;
  int prev_kind = 0;
  int64_t first_field_time = 0;
  bool first_field_valid = false;
  int64_t queued_total = 0;  // access units queued since the start
  int64_t last_line = 0;     // line time of the last one
  bool removed_any = false;  // and of the last record removed
  int64_t removed_line = 0;
  // Sample times found to be presentation times.
  bool pts_times = false;
  int64_t pts_shift = 0;
  bool have_prev_time = false;
  int64_t prev_time = 0, prev_shown = 0;

  // SEI timing.
  bool sei_stopped = false;
  bool have_prev_cpb = false;
  uint32_t prev_cpb = 0;
  int deltas[5] = {};
  int delta_count = 0;

  // Picture order.
  velkbits::CH264PocCounter poc_counter;
  int64_t last_key_poc = -1024;
  int64_t decoded_units = 0;     // units queued since the start
  int64_t period_base = 0;       // decoded units before the last IDR
  int64_t period_poc = 0;
  bool have_period = false;

  // Format.
  Stream st;
  int width = 0, height = 0, profile = 0, level = 0, compat = 0;

  void ResetAll();
  void LoadGivenHeader();
  void ClearStore();
  bool StoreSps(const uint8_t* p, size_t n);
  bool StorePps(const uint8_t* p, size_t n);
  bool ParseSps(const uint8_t* p, size_t n, bool byte_stream, bool apply);
  Slice ReadSlice(const uint8_t* p, size_t n) const;
  int64_t ComputePoc(const Slice& s);
  void ReadSei(const uint8_t* p, size_t n);

  bool Room(size_t pos, size_t len) const;
  int AddPerSample(const uint8_t* data, size_t len, bool valid, int64_t time);
  int AddByteStream(const uint8_t* data, size_t len, bool valid, int64_t time);
  void Scan(bool final);
  bool NalEnded(size_t begin, size_t end);
  void NalBegins(size_t code, size_t header);
  void Shift(size_t from);
  void OpenAu(size_t code);
  void AddNalEntry(size_t begin, size_t len);
  void ExamineStarted(size_t begin, size_t len);
  void Close();
  void Queue(Au& a, size_t begin, size_t end, const NalEntry* entries);
  void Reline();
  void DropLive();
  void Compact();
  void StartTimeLine(int64_t t);
  void TakeSampleTime(uint64_t at, Au* a);
  void MoveLiveToStart(size_t code);
};

void CVideoFrameList::State::ClearStore() {
  sps_store.clear();
  pps_store.clear();
  sps_count = 0;
  pps_count = 0;
}

bool CVideoFrameList::State::StoreSps(const uint8_t* p, size_t n) {
  n = TrimmedLength(p, n);
  if (n < 5 || n > 1023 || sps_store.size() + pps_store.size() + n + 2 > kStoreCap) return false;
  sps_store.push_back(uint8_t(n >> 8));
  sps_store.push_back(uint8_t(n));
  sps_store.insert(sps_store.end(), p, p + n);
  ++sps_count;
  return true;
}

bool CVideoFrameList::State::StorePps(const uint8_t* p, size_t n) {
  n = TrimmedLength(p, n);
  if (n < 1 || n > 1023 || pps_count >= kMaxPps || sps_store.size() + pps_store.size() + n + 2 > kStoreCap)
    return false;
  pps_store.push_back(uint8_t(n >> 8));
  pps_store.push_back(uint8_t(n));
  pps_store.insert(pps_store.end(), p, p + n);
  ++pps_count;
  return true;
}

// The header handed over by the filter: NAL units behind start codes or
// behind 16-bit lengths.
void CVideoFrameList::State::LoadGivenHeader() {
  if (given_header.empty()) return;
  const uint8_t* p = given_header.data();
  const size_t n = given_header.size();
  std::vector<std::pair<size_t, size_t>> units;
  if (velkbits::FindStartCode(p, n, 0) < n) {
    velkbits::CNalScanner scan(p, n);
    velkbits::NalUnit u;
    while (scan.Next(&u))
      if (u.end > u.begin) units.emplace_back(u.begin, u.end - u.begin);
  } else {
    size_t pos = 0;
    while (pos + 2 <= n) {
      const size_t len = size_t(p[pos]) << 8 | p[pos + 1];
      if (len == 0 || len > n - pos - 2) break;
      units.emplace_back(pos + 2, len);
      pos += 2 + len;
    }
  }
  for (const auto& u : units) {
    const int type = velkbits::H264NalType(p[u.first]);
    if (type == nal_type::kSps && sps_count < kMaxSps) StoreSps(p + u.first, u.second);
    if (type == nal_type::kPps && sps_count > 0) StorePps(p + u.first, u.second);
  }
  if (sps_count > 0) ParseSps(sps_store.data() + 2, size_t(sps_store[0]) << 8 | sps_store[1], !per_sample, true);
}

void CVideoFrameList::State::ResetAll() {
  queue.clear();
  units = bytes = 0;
  data_end = scan = 0;
  have_nal = false;
  nal_begin = 0;
  stream_base = 0;
  sample_times.clear();
  nal_w = 0;
  started = false;
  au = Au{};
  au_open = false;
  have_sps_pos = false;
  pending_time = 0;
  pending_valid = false;
  ClearStore();
  D = 0;
  S = 30;
  N = 1;
  anchor = since_anchor = end_time = head_time = ref_time = 0;
  first_frames = false;
  first_units = 2;
  detecting = false;
  score = 0;
  frame_complete = true;
  prev_kind = 0;
  first_field_valid = false;
  queued_total = 0;
  last_line = 0;
  removed_any = false;
  removed_line = 0;
  pts_times = false;
  pts_shift = 0;
  have_prev_time = false;
  prev_time = prev_shown = 0;
  sei_stopped = false;
  have_prev_cpb = false;
  delta_count = 0;
  poc_counter.Reset();
  last_key_poc = -1024;
  decoded_units = period_base = period_poc = 0;
  have_period = false;
  st = Stream{};
  width = height = profile = level = compat = 0;
  LoadGivenHeader();
}

// Reads an SPS (header byte first, emulation prevention still in); with
// apply, its values become the stream's.
bool CVideoFrameList::State::ParseSps(const uint8_t* p, size_t n, bool byte_stream, bool apply) {
  std::vector<uint8_t> rbsp;
  velkbits::RemoveEmulationPrevention(p, n, &rbsp);
  velkbits::H264Sps s;
  if (velkbits::ReadH264Sps(rbsp.data(), rbsp.size(), &s) != velkbits::H264SpsResult::kComplete) return false;
  if (s.width_mbs_minus1 == 0 || s.height_map_units_minus1 == 0) return false;
  if (s.width_mbs_minus1 > 1024 || s.height_map_units_minus1 > 1024) return false;
  if (s.timing && (s.units_in_tick == 0 || s.time_scale == 0)) return false;
  const int64_t unit_h = s.frame_mbs_only ? 2 : 4;
  int64_t w = (int64_t(s.width_mbs_minus1) + 1) * 16;
  int64_t h = (int64_t(s.height_map_units_minus1) + 1) * (s.frame_mbs_only ? 16 : 32);
  if (byte_stream) {
    w -= 2 * (int64_t(s.crop_left) + s.crop_right);
    h -= unit_h * (int64_t(s.crop_top) + s.crop_bottom);
  }
  if (w <= 0 || h <= 0) return false;
  int64_t d = 333333, sc = 30, nn = 1;
  if (s.timing) {
    nn = s.units_in_tick;
    sc = s.time_scale;
    d = nn * 10000000 / sc;
  }
  if (byte_stream) {
    if (!s.frame_mbs_only || sc / nn > 60) {
      if (sc / nn <= 30) {
        d /= 2;
        sc *= 2;
      }
    } else {
      d /= 2;
      sc *= 2;
    }
  } else {
    d /= 2;
    sc *= 2;
  }
  if (d <= 0) return false;
  if (!apply) return true;
  D = d;
  S = sc;
  N = nn;
  width = int(w);
  height = int(h);
  profile = s.profile;
  level = s.level;
  compat = s.constraints;
  st.sps = s;
  st.hrd = s.hrd;
  st.cpb_length = s.cpb_removal_delay_length;
  st.dpb_length = s.dpb_output_delay_length;
  // Picture order runs in fields: with timing, one tick of the VUI each;
  // without, the list's own field duration.
  if (s.timing) {
    st.tick_n = s.units_in_tick;
    st.tick_s = s.time_scale;
  } else {
    st.tick_n = N;
    st.tick_s = S;
  }
  // The reorder delay from the bitstream restriction; without one it
  // starts at 0 and grows with the first picture shown before one
  // decoded earlier (none can be with picture order type 2).
  st.reorder = s.restriction ? int(std::min<uint32_t>(s.max_num_reorder_frames, 16)) : 0;
  st.reorder_known = s.restriction || s.poc_type == 2;
  st.pps = velkbits::H264Pps{};
  if (byte_stream && pps_count > 0) {
    const size_t len = size_t(pps_store[0]) << 8 | pps_store[1];
    std::vector<uint8_t> pr;
    velkbits::RemoveEmulationPrevention(pps_store.data() + 2, len, &pr);
    velkbits::H264Pps pps;
    if (velkbits::ReadH264Pps(pr.data(), pr.size(), &pps)) st.pps = pps;
  }
  return true;
}

// Fields not reached keep 0: the slice type is enough for the kind.
CVideoFrameList::State::Slice CVideoFrameList::State::ReadSlice(const uint8_t* p, size_t n) const {
  Slice s;
  velkbits::ReadH264SliceHeader(p, n, st.sps, st.pps, &s);
  s.ok = s.poc_read;
  return s;
}

int64_t CVideoFrameList::State::ComputePoc(const Slice& s) {
  return std::clamp<int64_t>(poc_counter.Next(st.sps, s), INT32_MIN / 2, INT32_MAX / 2);
}

void CVideoFrameList::State::ReadSei(const uint8_t* p, size_t n) {
  if (n < 2) return;
  std::vector<uint8_t> rbsp;
  velkbits::RemoveEmulationPrevention(p + 1, n - 1, &rbsp, kSeiBytes);
  size_t pos = 0;
  while (pos < rbsp.size() && delta_count < 5) {
    uint64_t type = 0, size = 0;
    while (pos < rbsp.size() && rbsp[pos] == 0xFF) type += rbsp[pos++];
    if (pos >= rbsp.size()) return;
    type += rbsp[pos++];
    while (pos < rbsp.size() && rbsp[pos] == 0xFF) size += rbsp[pos++];
    if (pos >= rbsp.size()) return;
    size += rbsp[pos++];
    if (size > rbsp.size() - pos) return;
    if (type == 1 && st.hrd && st.cpb_length > 0 && st.dpb_length > 0) {
      try {
        CBitReader r(rbsp.data() + pos, int32_t(size));
        const uint32_t cpb = r.GetBits(st.cpb_length);
        r.GetBits(st.dpb_length);
        if (have_prev_cpb && cpb >= prev_cpb && cpb - prev_cpb <= 12) deltas[delta_count++] = int(cpb - prev_cpb);
        prev_cpb = cpb;
        have_prev_cpb = true;
      } catch (const CBitOverrun&) {
        return;
      }
      if (delta_count == 5) {
        int best = deltas[0], best_n = 0;
        for (int i = 0; i < 5; ++i) {
          const int c = int(std::count(deltas, deltas + 5, deltas[i]));
          if (c > best_n) {
            best = deltas[i];
            best_n = c;
          }
        }
        if (best > 1) {
          D *= best;
          S = std::max<int64_t>(1, S / best);
        }
      }
    }
    pos += size_t(size);
    // Stop at the trailing bits.
    if (pos + 1 >= rbsp.size()) return;
  }
}

// Whether len bytes at pos reach no byte a record uses.
bool CVideoFrameList::State::Room(size_t pos, size_t len) const {
  if (pos + len > kDataCap) return false;
  if (queue.empty()) return true;
  const size_t head = queue.front().begin;
  const size_t tail = queue.back().end;
  if (tail >= head) {  // not wrapped: records in [head, tail)
    return pos >= tail || pos + len < head;
  }
  return pos >= tail && pos + len < head;  // wrapped: free space in [tail, head)
}

void CVideoFrameList::State::StartTimeLine(int64_t t) {
  anchor = end_time = head_time = ref_time = t;
  since_anchor = 0;
  first_frames = true;
  detecting = true;
  score = 0;
  frame_complete = true;
  prev_kind = 0;
  started = true;
}

int CVideoFrameList::State::AddPerSample(const uint8_t* data, size_t len, bool valid, int64_t time) {
  size_t pos = data_end;
  if (pos > kDataWrap) pos = 0;
  if (!Room(pos, len)) return 0;
  uint8_t* p = buf.get() + pos;
  std::memcpy(p, data, len);
  data_end = pos + len;

  // NAL units behind 00 00 00 01 codes: [code, begin, end).
  struct Unit {
    size_t code, begin, end;
  };
  std::vector<Unit> list;
  {
    size_t i = 0;
    size_t from = 0;
    while (true) {
      i = velkbits::FindStartCode(p, len, from);
      if (i >= len) break;
      if (i > 0 && p[i - 1] == 0) {
        if (!list.empty()) list.back().end = i - 1;
        list.push_back({i - 1, i + 3, len});
      }
      from = i + 3;
    }
  }
  auto drop = [&] {
    data_end = pos;
    return 1;
  };
  if (!started) {
    if (!valid) return drop();
    const Unit* sps = nullptr;
    const Unit* pps = nullptr;
    bool key = false, decided = false;
    for (const Unit& u : list) {
      if (u.end <= u.begin) continue;
      const uint8_t h = p[u.begin];
      const int type = velkbits::H264NalType(h), ref = h >> 5 & 3;
      if (type == nal_type::kSps && ref) {
        sps = &u;
      } else if (type == nal_type::kPps && ref) {
        pps = &u;
      } else if (velkbits::IsH264Slice(type)) {
        const Slice s = ReadSlice(p + u.begin, u.end - u.begin);
        if (s.first_mb != 0) continue;
        if (ref && IsISlice(s.slice_type)) {
          key = true;
          decided = true;
        } else if (type == nal_type::kSlice && (!ref || IsPSlice(s.slice_type) || IsBSlice(s.slice_type))) {
          decided = true;
        }
      }
      if (decided) break;
    }
    if (!key) return drop();
    if (sps && pps) {
      const size_t sps_len = TrimmedLength(p + sps->begin, sps->end - sps->begin);
      const size_t pps_len = TrimmedLength(p + pps->begin, pps->end - pps->begin);
      if (sps_len < 5 || sps_len > 1023 || pps_len < 1 || pps_len > 1023) return drop();
      if (!ParseSps(p + sps->begin, sps_len, false, false)) return drop();
      ClearStore();
      StoreSps(p + sps->begin, sps_len);
      StorePps(p + pps->begin, pps_len);
      ParseSps(p + sps->begin, sps_len, false, true);
    } else if (given_header.empty() || sps_count == 0 || pps_count == 0 || D == 0) {
      // Without parameter sets of its own a key sample starts the list
      // only on those of the header the filter handed over.
      return drop();
    }
    StartTimeLine(time);
  }
  // Lengths in place of the start codes; leading units the record leaves out.
  Au a;
  a.time = time;
  a.time_valid = valid;
  a.units = 2;
  size_t first = len;
  for (const Unit& u : list) {
    PutBe32(p + u.code, uint32_t(u.end - u.begin));
    if (a.kind != kVideoUndecided || u.end <= u.begin) continue;
    const uint8_t h = p[u.begin];
    const int type = velkbits::H264NalType(h), ref = h >> 5 & 3;
    if (type == nal_type::kAud || type == nal_type::kSps || type == nal_type::kPps || type == nal_type::kSpsExtension)
      continue;
    if (first == len) first = u.code;
    if (!velkbits::IsH264Slice(type)) continue;
    const Slice s = ReadSlice(p + u.begin, u.end - u.begin);
    if (s.first_mb != 0 && s.ok) continue;
    const bool non_idr = type == nal_type::kSlice;
    if (ref && IsISlice(s.slice_type))
      a.kind = kVideoKey;
    else if (non_idr && !ref)
      a.kind = kVideoB;
    else if (non_idr && IsPSlice(s.slice_type))
      a.kind = kVideoP;
    else if (non_idr && IsBSlice(s.slice_type))
      a.kind = kVideoB;
    else
      continue;
    a.ref = ref;
    a.idr = type == nal_type::kIdr;
    a.has_slice = true;
    if (s.ok) a.poc = ComputePoc(s);
    if (a.kind == kVideoKey && ref) last_key_poc = a.poc;
  }
  if (a.kind == kVideoUndecided || first >= len) return drop();
  a.size = len - first;
  const size_t before = queue.size();
  Queue(a, pos + first, pos + len, nullptr);
  if (queue.size() == before) data_end = pos;
  return 1;
}

void CVideoFrameList::State::TakeSampleTime(uint64_t at, Au* a) {
  // The sample holding byte `at`.
  while (sample_times.size() > 1 && sample_times[1].begin <= at) sample_times.pop_front();
  if (sample_times.empty() || sample_times.front().begin > at) return;
  SampleTime& t = sample_times.front();
  if (t.used) return;
  t.used = true;
  a->time = t.time;
  a->time_valid = t.valid;
}

void CVideoFrameList::State::DropLive() {
  have_nal = false;
  if (au_open) nal_w = au.nal_start;
  au = Au{};
  au_open = false;
  have_sps_pos = false;
}

// Moves the bytes from `from` on to the buffer start (nothing before
// `from` is in use by the parser; records lie elsewhere).
void CVideoFrameList::State::Shift(size_t from) {
  if (from == 0) return;
  const size_t n = data_end - from;
  std::memmove(buf.get(), buf.get() + from, n);
  stream_base += from;
  data_end -= from;
  scan -= std::min(scan, from);
  if (have_nal) nal_begin -= from;
  if (have_sps_pos) sps_code -= from;
  if (au_open) au.first -= std::min(au.first, from);
}

// Before the start, only the bytes from the last SPS (or the unit being
// read) on are kept.
void CVideoFrameList::State::Compact() {
  if (started || !queue.empty()) return;
  size_t live = scan;
  if (have_nal) live = std::min(live, nal_begin - 3);
  if (have_sps_pos) live = std::min(live, sps_code);
  // Sample times of bytes no longer kept: the latest valid one stays as
  // the pending time.
  const uint64_t keep = uint64_t(live) + stream_base;
  while (sample_times.size() > 1 && sample_times[1].begin <= keep) {
    if (sample_times.front().valid) {
      pending_time = sample_times.front().time;
      pending_valid = true;
    }
    sample_times.pop_front();
  }
  if (live > 0x100000) Shift(live);
}

int CVideoFrameList::State::AddByteStream(const uint8_t* data, size_t len, bool valid, int64_t time) {
  Compact();
  size_t pos = data_end;
  if (pos + len > kDataCap) {
    // The bytes not yet parsed and the access unit being assembled go;
    // the data lands after the last record or at the buffer start.
    size_t at = queue.empty() ? 0 : queue.back().end;
    if (at > kDataWrap) at = 0;
    if (!Room(at, len)) return 0;
    DropLive();
    stream_base += data_end - at + 1;  // a gap: no byte before `at` joins these
    sample_times.clear();
    data_end = scan = at;
    pos = at;
    pending_time = time;
    pending_valid = valid;
  } else if (!Room(pos, len)) {
    return 0;
  }
  std::memcpy(buf.get() + pos, data, len);
  data_end = pos + len;
  sample_times.push_back({uint64_t(pos) + stream_base, time, valid, false});
  Scan(false);
  // Times of samples no access unit can open in any more (the next start
  // code lies at or after the scan position), and a bound for a flood of
  // samples inside one unit.
  const uint64_t next_code = uint64_t(scan) + stream_base;
  while (sample_times.size() > 1 && (sample_times.size() > kMaxSampleTimes ||
                                     (started && sample_times[1].begin <= next_code))) {
    if (!started && sample_times.front().valid) {
      pending_time = sample_times.front().time;
      pending_valid = true;
    }
    sample_times.pop_front();
  }
  return 1;
}

// Start codes from `scan` on; a code counts once three bytes of its unit
// are present (all of them at the end of the stream).
void CVideoFrameList::State::Scan(bool final) {
  uint8_t* p = buf.get();
  while (true) {
    const size_t limit = final ? data_end : (data_end >= 3 ? data_end - 3 : 0);
    size_t resume = scan;
    const size_t code = scan < limit ? velkbits::FindStartCode(p, limit, scan, &resume) : limit;
    if (code >= limit) {
      scan = std::max(scan, std::min(resume, limit));
      break;
    }
    if (have_nal && NalEnded(nal_begin, code)) continue;  // the start rewound the scan
    have_nal = false;
    scan = code + 3;
    if (code + 3 >= data_end) break;  // a bare start code at the very end
    have_nal = true;
    nal_begin = code + 3;
    NalBegins(code, code + 3);
  }
  if (!final) return;
  if (have_nal && NalEnded(nal_begin, data_end)) {
    Scan(true);
    return;
  }
  have_nal = false;
  scan = data_end;
  if (started && au_open && au.has_slice) Close();
  if (au_open) nal_w = au.nal_start;
  au = Au{};
  au_open = false;
  sample_times.clear();
}

// The NAL unit [begin, end) is complete. True when the list started at it
// and the scan was rewound to the last SPS.
bool CVideoFrameList::State::NalEnded(size_t begin, size_t end) {
  if (end <= begin) return false;
  uint8_t* p = buf.get() + begin;
  const size_t n = end - begin;
  const int type = velkbits::H264NalType(p[0]), ref = p[0] >> 5 & 3;
  if (started) {
    if (au_open) {
      AddNalEntry(begin, n);
      if (au.kind == kVideoUndecided) ExamineStarted(begin, n);
    }
    return false;
  }
  if (type == nal_type::kSps && ref) {
    have_sps_pos = true;
    sps_code = begin - 3;
    if (pps_count > 0 || sps_count > kMaxSps) ClearStore();
    StoreSps(p, n);
  } else if (type == nal_type::kPps && ref) {
    if (sps_count > 0) StorePps(p, n);
  } else if ((type == nal_type::kIdr && ref) || type == nal_type::kSlice) {
    const Slice s = ReadSlice(p, n);
    const bool idr = type == nal_type::kIdr;
    const bool candidate = idr ? true : (s.first_mb == 0 && IsISlice(s.slice_type) && s.slice_type <= 9);
    if (!idr && !(s.first_mb == 0 && IsISlice(s.slice_type))) return false;
    if (!candidate || sps_count == 0 || pps_count == 0) return false;
    // The time of the sample the slice lies in, else of the last earlier
    // one with a time.
    const uint64_t at = uint64_t(begin) + stream_base;
    bool valid = false;
    int64_t t = 0;
    for (const SampleTime& e : sample_times) {
      if (e.begin > at) break;
      if (e.valid) {
        valid = true;
        t = e.time;
      }
    }
    if (!valid && pending_valid) {
      valid = true;
      t = pending_time;
    }
    if (!valid) return false;
    const size_t sps_len = size_t(sps_store[0]) << 8 | sps_store[1];
    if (!ParseSps(sps_store.data() + 2, sps_len, true, true)) return false;
    // Started: the first access unit begins at the last SPS.
    StartTimeLine(t);
    const size_t restart = have_sps_pos ? sps_code : begin - 3;
    for (auto& s2 : sample_times)
      if (s2.begin <= uint64_t(begin) + stream_base) s2.used = true;
    have_nal = false;
    scan = restart;
    au = Au{};
    au_open = false;
    pending_first = true;
    first_time = t;
    return true;
  }
  return false;
}

void CVideoFrameList::State::NalBegins(size_t code, size_t header) {
  if (!started) return;
  const uint8_t* p = buf.get();
  const int type = velkbits::H264NalType(p[header]), ref = p[header] >> 5 & 3;
  const bool slice = velkbits::IsH264Slice(type);
  bool begins =
      ((type == nal_type::kSps || type == nal_type::kPps || type == nal_type::kSpsExtension) && ref) ||
      type == nal_type::kAud || type == nal_type::kSei;
  if (!begins && slice && header + 1 < data_end && (p[header + 1] & 0x80)) {
    if (type == nal_type::kSlice) {
      begins = true;
    } else {
      const Slice s = ReadSlice(p + header, std::min<size_t>(data_end - header, 16));
      begins = IsISlice(s.slice_type);
    }
  }
  if (begins && au_open && au.has_slice) Close();
  if (!au_open) OpenAu(code);
  if (slice) au.has_slice = true;
}

void CVideoFrameList::State::OpenAu(size_t code) {
  // Nothing of the unit being opened is parsed yet: far into the buffer,
  // the bytes from its start code on move to the buffer start.
  if (code > kDataWrap && Room(0, data_end - code + 1)) {
    const bool wrapped = !queue.empty() && queue.back().end < queue.front().begin;
    if (!wrapped) {
      Shift(code);
      code = 0;
    }
  }
  au = Au{};
  au_open = true;
  au.first = code + 3;
  if (queue.empty()) {
    nal_w = 0;
  } else if (nal_w > kNalWrap && queue.front().nal_index > 0 && queue.back().nal_index >= queue.front().nal_index) {
    nal_w = 0;
  }
  au.nal_start = nal_w;
  if (pending_first) {
    pending_first = false;
    au.time = first_time;
    au.time_valid = true;
  } else {
    TakeSampleTime(uint64_t(code) + stream_base, &au);
  }
}

void CVideoFrameList::State::AddNalEntry(size_t begin, size_t len) {
  if (au.broken) return;
  if (au.nal_count == 0) au.first = begin;
  const size_t idx = au.nal_start + size_t(au.nal_count);
  size_t limit = kNalCap;
  if (!queue.empty() && au.nal_start < queue.front().nal_index + size_t(queue.front().au.nal_count) &&
      au.nal_start <= queue.front().nal_index)
    limit = queue.front().nal_index;
  if (idx >= limit || len > UINT32_MAX - 4) {
    au.broken = true;
    return;
  }
  nals[idx] = NalEntry{buf.get() + begin, uint32_t(len)};
  ++au.nal_count;
  au.size += len + 4;
  nal_w = idx + 1;
}

void CVideoFrameList::State::ExamineStarted(size_t begin, size_t n) {
  const uint8_t* p = buf.get() + begin;
  const int type = velkbits::H264NalType(p[0]), ref = p[0] >> 5 & 3;
  if (type == nal_type::kSei) {
    if (delta_count >= 5 || sei_stopped) return;
    if (width > 640 || height > 480) {
      sei_stopped = true;
      return;
    }
    ReadSei(p, n);
    return;
  }
  if (!((type == nal_type::kIdr && ref) || type == nal_type::kSlice)) return;
  const Slice s = ReadSlice(p, n);
  if (!s.ok) return;
  int64_t poc = 0;
  if (s.first_mb == 0) poc = ComputePoc(s);
  int kind = kVideoUndecided;
  if (IsISlice(s.slice_type)) {
    if (ref) kind = kVideoKey;
  } else if (type == nal_type::kSlice && IsPSlice(s.slice_type)) {
    kind = poc < last_key_poc ? kVideoB : kVideoP;
  } else if (type == nal_type::kSlice && IsBSlice(s.slice_type)) {
    kind = kVideoB;
  }
  if (kind == kVideoUndecided) return;
  if (kind == kVideoKey) last_key_poc = poc;
  au.kind = kind;
  au.ref = ref;
  au.poc = poc;
  au.idr = type == nal_type::kIdr;
  au.units = s.field ? 1 : 2;
}

void CVideoFrameList::State::Close() {
  Au a = au;
  au = Au{};
  au_open = false;
  nal_w = a.nal_start;
  if (a.kind == kVideoUndecided || a.size == 0 || a.nal_count == 0 || a.broken) return;
  const NalEntry& last = nals[a.nal_start + size_t(a.nal_count) - 1];
  const size_t end = size_t(last.data - buf.get()) + last.length;
  const size_t before = queue.size();
  Queue(a, a.first, end, &nals[a.nal_start]);
  if (queue.size() != before) nal_w = a.nal_start + size_t(a.nal_count);
}

void CVideoFrameList::State::Queue(Au& a, size_t begin, size_t end, const NalEntry* entries) {
  if (a.kind == kVideoB && first_frames) return;
  // Presentation minus decoding time: the picture's place in presentation
  // order (from its picture order count, counted from the last IDR) against
  // its place in decoding order, the decoding line running the stream's
  // reorder delay behind.
  if (a.idr || !have_period) {
    have_period = true;
    period_base = decoded_units;
    period_poc = a.poc;
  }
  const int64_t shown = period_base + (a.poc - period_poc);
  if (!st.reorder_known && shown < decoded_units - 2 * int64_t(st.reorder))
    st.reorder = int(std::min<int64_t>(16, (decoded_units - shown + 1) / 2));
  const int64_t decoded = decoded_units - 2 * int64_t(st.reorder);
  // No picture is shown more than a full picture buffer (16 frames) past
  // the delay: beyond that the counts do not step as assumed.
  const int64_t ahead = std::clamp<int64_t>(shown - decoded, 0, 2 * (int64_t(st.reorder) + 16));
  int64_t cts = TicksToMs(decoded + ahead, st.tick_n, st.tick_s) - TicksToMs(decoded, st.tick_n, st.tick_s);
  cts = std::clamp<int64_t>(cts, 0, 10000);


  // Sample times in presentation order (a picture stamped earlier than the
  // one decoded before it, which it is shown before): from then on the
  // decoding time is the sample time less the composition offset, and the
  // records still queued are placed again.
  const bool raw_valid = a.time_valid;
  const int64_t raw_time = a.time;
  if (a.time_valid) {
    if (!pts_times && have_prev_time && a.time < prev_time && shown < prev_shown) {
      pts_times = true;
      Reline();
    }
    prev_time = a.time;
    prev_shown = shown;
    have_prev_time = true;
    if (pts_times) a.time += pts_shift - cts * 10000;
  }
  since_anchor += a.units;
  // An access unit that sets no anchor continues the line.
  int64_t line = end_time;
  if (a.kind == kVideoKey || a.kind == kVideoP) {
    if (prev_kind == kVideoB) frame_complete = true;
    frame_complete = a.units == 2 ? true : !frame_complete;
    if (a.units == 1) {
      if (!frame_complete) {
        first_field_time = a.time;
        first_field_valid = a.time_valid;
      } else if (!a.time_valid && first_field_valid) {
        a.time = first_field_time + D;
        a.time_valid = true;
      }
    }
    if (queued_total == 0 && a.kind == kVideoKey) {
      first_units = a.units;
      since_anchor = 0;
    }
    if (first_frames && units >= 2) first_frames = false;
    if (detecting && frame_complete && a.time_valid && D > 0) {
      const int64_t n = a.units + units;
      if (n >= 5 && n <= 40) {
        const int64_t t = a.time;
        const int64_t j = (t + D * first_units - ref_time + 10000) / D;
        const int64_t k = (t - anchor + 10000) / D;
        if (j == n) {
          detecting = false;
        } else if (j == 2 * n) {
          score += n < 9 ? 1 : 2;
        } else if (k == 2 * since_anchor) {
          score += since_anchor < 3 ? 1 : 2;
        } else if (k == since_anchor) {
          detecting = false;
        } else if (n < j && j < 2 * n) {
          --score;
        }
        if (detecting && score > 2) {
          D = 2 * N * 10000000 / S;
          N *= 2;
          detecting = false;
        }
      }
      if (n > 39) detecting = false;
    }
    if (frame_complete) {
      anchor = a.time_valid ? a.time : end_time;
      since_anchor = 0;
      line = anchor;
    }
  } else if (a.time_valid && queued_total > 0 && a.time > last_line && a.time <= end_time + kTenSeconds) {
    // A B picture's own time when the times run in decoding order (a
    // presentation time would lie before the reference frame's).
    line = a.time;
  }
  // Decoding times never fall back (a time earlier than the last record's
  // would give the writer falling stamps).
  if (queued_total > 0) line = std::max(line, last_line);
  last_line = line;
  prev_kind = a.kind;
  end_time = line + a.units * D;

  Rec r;
  r.begin = begin;
  r.end = end;
  r.nal_index = entries ? size_t(entries - nals.get()) : 0;
  VideoAccessUnit& v = r.au;
  v.data = buf.get() + begin;
  v.nals = entries ? const_cast<NalEntry*>(entries) : nullptr;
  v.size = uint32_t(a.size);
  v.line_time = line;
  v.time = raw_valid ? raw_time : a.time_valid ? a.time : kNoTime;
  v.composition = cts * 10000;
  v.kind = a.kind;
  v.nal_count = entries ? a.nal_count : 0;
  v.nal_ref_idc = a.ref;
  v.units = a.units;
  v.poc = int(a.poc);
  if (queue.empty()) head_time = line;
  queue.push_back(r);
  units += a.units;
  bytes += a.size;
  decoded_units += a.units;
  ++queued_total;
}

// Decoding times of the queued records from their sample times less
// their composition offsets, never falling.
void CVideoFrameList::State::Reline() {
  if (queue.empty()) return;
  const int64_t old_front = queue.front().au.line_time;
  // A stream stamped from 0 would decode before 0: its line moves later
  // by as much (the writer's stamps cannot fall below 0).
  const VideoAccessUnit& f = queue.front().au;
  if (!removed_any && f.time != kNoTime && f.time - f.composition < 0) pts_shift = f.composition - f.time;
  bool have_prev = removed_any;
  int64_t prev = removed_line, prev_end = removed_line;
  for (Rec& r : queue) {
    VideoAccessUnit& v = r.au;
    int64_t l = v.time != kNoTime ? v.time - v.composition + pts_shift : (have_prev ? prev_end : v.line_time);
    if (have_prev) l = std::max(l, prev);
    v.line_time = l;
    prev = l;
    prev_end = l + v.units * D;
    have_prev = true;
  }
  ref_time += queue.front().au.line_time - old_front;
  head_time = queue.front().au.line_time;
  last_line = prev;
  end_time = prev_end;
  anchor = prev;
  since_anchor = 0;
}

CVideoFrameList::CVideoFrameList() : m(new State) { m->ResetAll(); }
CVideoFrameList::~CVideoFrameList() = default;

void CVideoFrameList::Reset() { m->ResetAll(); }

void CVideoFrameList::SetMode(bool per_sample, const uint8_t* header, size_t length) {
  m->per_sample = per_sample;
  if (header && length && length <= kStoreCap)
    m->given_header.assign(header, header + length);
  else
    m->given_header.clear();
  if (!m->started && per_sample) {
    m->ClearStore();
    m->LoadGivenHeader();
  }
}

int CVideoFrameList::Add(const uint8_t* data, size_t length, bool time_valid, int64_t time) {
  if (!data || length == 0) return 1;
  if (length > kDataWrap || m->queue.size() >= kMaxRecords) return 0;
  if (m->units > 0 && (time == 0 || time < m->end_time - kTenSeconds)) time_valid = false;
  return m->per_sample ? m->AddPerSample(data, length, time_valid, time)
                       : m->AddByteStream(data, length, time_valid, time);
}

void CVideoFrameList::Drain() {
  if (!m->per_sample) m->Scan(true);
}

size_t CVideoFrameList::Count() const { return m->queue.size(); }
const VideoAccessUnit* CVideoFrameList::Head() const { return m->queue.empty() ? nullptr : &m->queue.front().au; }
const VideoAccessUnit* CVideoFrameList::At(size_t i) const {
  return i < m->queue.size() ? &m->queue[i].au : nullptr;
}

void CVideoFrameList::RemoveHead(bool at_start) {
  if (m->queue.empty()) return;
  const VideoAccessUnit& h = m->queue.front().au;
  m->units -= h.units;
  m->bytes -= h.size;
  m->removed_any = true;
  m->removed_line = h.line_time;
  m->queue.pop_front();
  const VideoAccessUnit* next = Head();
  m->head_time = next ? next->line_time : m->end_time;
  if (at_start) {
    m->ref_time = m->head_time;
    m->first_units = next ? next->units : 2;
  }
}

void CVideoFrameList::Clear() {
  if (!m->queue.empty()) {
    m->removed_any = true;
    m->removed_line = m->queue.back().au.line_time;
  }
  m->queue.clear();
  m->units = m->bytes = 0;
  m->head_time = m->end_time;
}

void CVideoFrameList::ResetAccountingBase() {
  const VideoAccessUnit* h = Head();
  m->ref_time = h ? h->line_time : m->end_time;
  m->first_units = h ? h->units : 2;
}

VideoListStats CVideoFrameList::Stats() const {
  VideoListStats s;
  const VideoAccessUnit* h = Head();
  s.head_kind = h ? h->kind : 0;
  s.units = m->units;
  s.count = int64_t(m->queue.size());
  s.head_time = m->head_time;
  s.duration = m->end_time - m->head_time;
  s.bytes = m->bytes;
  return s;
}

VideoListFormat CVideoFrameList::Format() const {
  VideoListFormat f;
  m->param_block = m->sps_store;
  m->param_block.insert(m->param_block.end(), m->pps_store.begin(), m->pps_store.end());
  f.field_duration = m->D;
  f.time_scale = m->S;
  f.ticks = m->N;
  f.param_sets = m->param_block.empty() ? nullptr : m->param_block.data();
  f.sps_count = m->sps_count;
  f.pps_count = m->pps_count;
  f.sps_bytes = m->sps_store.size();
  f.param_sets_length = m->param_block.size();
  f.width = m->width;
  f.height = m->height;
  f.profile_idc = m->profile;
  f.level_idc = m->level;
  f.compatibility = m->compat;
  f.byte_stream = !m->per_sample;
  return f;
}

}  // namespace vlqflvmx
