/*
 * Walks a program stream in a byte source to deliver its packets, list its streams and find where
 * to start reading for a given time. PsCursor keeps a sliding buffer: Next looks for a start code
 * and Fill supplies the bytes. The payload handed out points into that buffer, so it is good only
 * until the next call of Next. ScanProgram and FindSeekPoint use cursors of their own, and the
 * seek relies on the start_pts and length that the scan found.
 */
#include "ps_reader.h"

#include <algorithm>
#include <cstring>

namespace velkmpeg2split {

namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr int64_t kProbeBytes = 4 * 1024 * 1024;
constexpr int64_t kMinProbeBytes = 512 * 1024;
constexpr int64_t kTailBytes = 1024 * 1024;
constexpr size_t kMaxStreams = 32;
constexpr size_t kMaxHead = 64 * 1024;
constexpr int64_t kBisectStop = 128 * 1024;
constexpr int64_t kPtsWindow = 512 * 1024;
constexpr int64_t kKeyWindow = 16 * 1024 * 1024;

// How long one frame of the stream lasts (100 ns); 0 when unknown.
int64_t FrameDuration(const StreamInfo& s) {
  switch (s.kind) {
    case StreamKind::kMpeg1Video:
    case StreamKind::kMpeg2Video: return s.video.frame_duration;
    case StreamKind::kMpegAudio:
      // 1152 samples at 48000 Hz last 240000 units.
      return s.mpeg_audio.sample_rate ? int64_t(s.mpeg_audio.samples) * 10000000 / s.mpeg_audio.sample_rate : 0;
    case StreamKind::kAc3: return s.ac3.sample_rate ? int64_t(1536) * 10000000 / s.ac3.sample_rate : 0;
    default: return 0;
  }
}

// Looks for the stream's format in the first bytes of its payload.
void LookForFormat(StreamInfo* s, const Packet& pk) {
  if (s->head.size() < kMaxHead) {
    const size_t n = std::min(pk.size, kMaxHead - s->head.size());
    s->head.insert(s->head.end(), pk.data, pk.data + n);
  }
  const uint8_t* h = s->head.data();
  const size_t n = s->head.size();
  switch (s->kind) {
    case StreamKind::kMpeg1Video:
    case StreamKind::kMpeg2Video:
      for (size_t at = FindStartCode(h, n, 0); at < n; at = FindStartCode(h, n, at + 3)) {
        if (at + 4 > n || h[at + 3] != 0xB3) continue;
        VideoHeader v;
        // Something must follow the header, so its extensions are in.
        if (ParseSequenceHeader(h + at, n - at, &v) && at + v.bytes.size() + 4 <= n) {
          s->video = std::move(v);
          s->kind = s->video.mpeg2 ? StreamKind::kMpeg2Video : StreamKind::kMpeg1Video;
          s->has_format = true;
        }
        // Only the first sequence header is tried; if it is still incomplete, the next packet
        // extends head and it is tried again.
        break;
      }
      break;
    case StreamKind::kMpegAudio: s->has_format = FindMpegAudio(h, n, &s->mpeg_audio); break;
    case StreamKind::kAc3: s->has_format = FindAc3(h, n, &s->ac3); break;
    case StreamKind::kLpcm: s->has_format = pk.priv_size == 3 && ParseLpcmHeader(pk.priv, 3, &s->lpcm); break;
    default: break;
  }
  // At the limit without a format, the collected bytes are dropped and the search starts afresh
  // with the stream's next packet.
  if (s->has_format || n >= kMaxHead) {
    s->head.clear();
    s->head.shrink_to_fit();
  }
}

}  // namespace

int64_t MemorySource::Read(int64_t offset, size_t n, uint8_t* out) {
  if (offset < 0) return -1;
  if (uint64_t(offset) >= n_) return 0;
  const size_t k = std::min(n, n_ - size_t(offset));
  memcpy(out, p_ + offset, k);
  return int64_t(k);
}

StreamInfo* ProgramInfo::Find(int key) {
  for (StreamInfo& s : streams)
    if (s.key == key) return &s;
  return nullptr;
}

// A group of pictures header (B8) counts as well as a sequence header (B3). A code split across
// two payloads is not seen.
size_t FindVideoKey(const uint8_t* p, size_t n) {
  for (size_t at = FindStartCode(p, n, 0); at < n; at = FindStartCode(p, n, at + 3))
    if (at + 4 <= n && (p[at + 3] == 0xB3 || p[at + 3] == 0xB8)) return at;
  return n;
}

// ---------------------------------------------------------------------------

PsCursor::PsCursor(ByteSource* src) : src_(src) {}

// Resets the position and the buffer; the limit and what the packs have shown survive.
void PsCursor::Seek(int64_t offset) {
  base_ = std::max<int64_t>(offset, 0);
  begin_ = end_ = 0;
  eof_ = false;
}

bool PsCursor::Fill(size_t need) {
  while (end_ - begin_ < need) {
    if (eof_) return false;
    // Moving the unread bytes to the front makes pointers from an earlier packet stale; base_
    // advances by the same amount to keep source offsets right.
    if (begin_ > 0) {
      memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      base_ += int64_t(begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // No larger than what is left of the source.
    const int64_t left = std::max<int64_t>(src_->Length() - base_, 0);
    // A source of 1000 bytes gets a buffer of 1001, not 256 KB. Since need exceeds the bytes held,
    // the read below always has room.
    const size_t want = std::max(need, std::min(std::max(kChunk, need + kChunk / 4), size_t(left) + 1));
    if (buf_.size() < want) buf_.resize(want);
    const int64_t got = src_->Read(base_ + int64_t(end_), buf_.size() - end_, buf_.data() + end_);
    // A read error counts as the end, and eof_ holds until the next Seek.
    if (got <= 0) {
      eof_ = true;
      return false;
    }
    end_ += size_t(got);
  }
  return true;
}

bool PsCursor::Next(Packet* out) {
  for (;;) {
    if (!Fill(4)) return false;
    const size_t avail = end_ - begin_;
    const size_t at = FindStartCode(buf_.data() + begin_, avail, 0);
    if (at == avail) {
      // No code here; the last two bytes may open one.
      begin_ = end_ - std::min<size_t>(avail, 2);
      if (!Fill(end_ - begin_ + 1)) return false;
      continue;
    }
    begin_ += at;
    if (limit_ >= 0 && Position() > limit_) return false;
    Unit u;
    size_t need = 0;
    const ReadResult r = ReadUnit(buf_.data() + begin_, end_ - begin_, &u, &need);
    if (r == ReadResult::kNeedMore) {
      // A unit cut by the end of the bytes is dropped.
      if (!Fill(need ? need : end_ - begin_ + 16)) return false;
      continue;
    }
    if (r == ReadResult::kBad) {
      // Stepping over the start code alone, not the length it claims, lets the search find a real
      // unit inside a false one.
      begin_ += 3;
      continue;
    }
    const uint8_t* p = buf_.data() + begin_;
    const int64_t offset = Position();
    // Done before the filters below, so each continue goes on at the next unit. p stays good, as
    // only Fill moves the buffer.
    begin_ += u.size;
    if (u.kind == UnitKind::kPack) {
      pack_ = true;
      mpeg2_ = mpeg2_ || u.mpeg2;
      continue;
    }
    if (u.kind != UnitKind::kPes) continue;
    const int key = StreamKey(u);
    if (KindOfKey(key) == StreamKind::kNone) continue;
    const size_t priv = PrivateHeaderBytes(key);
    if (u.payload_size < priv) continue;
    out->key = key;
    out->offset = offset;
    out->has_pts = u.has_pts;
    out->pts = u.pts;
    // LPCM has 7 bytes, which leaves the three format bytes after the first 4; AC-3 has 4 and gets
    // null.
    out->priv = priv > 4 ? p + u.payload + 4 : nullptr;
    out->priv_size = priv > 4 ? priv - 4 : 0;
    out->data = p + u.payload + priv;
    out->size = u.payload_size - priv;
    return true;
  }
}

// ---------------------------------------------------------------------------

bool ScanProgram(ByteSource* src, ProgramInfo* out) {
  ProgramInfo info;
  info.length = src->Length();
  if (info.length <= 0) return false;
  {
    PsCursor c(src);
    Packet pk;
    while (c.Next(&pk)) {
      if (pk.offset > kProbeBytes) break;
      StreamInfo* s = info.Find(pk.key);
      if (!s) {
        if (info.streams.size() >= kMaxStreams) continue;
        info.streams.push_back(StreamInfo());
        s = &info.streams.back();
        s->key = pk.key;
        s->kind = KindOfKey(pk.key);
      }
      if (pk.has_pts) {
        if (!s->has_pts) {
          s->has_pts = true;
          s->first_pts = s->last_pts = pk.pts;
        } else if (PtsDelta(pk.pts, s->first_pts) < 0) {
          s->first_pts = pk.pts;  // B-pictures come after their anchor
        }
      }
      if (!s->has_format) LookForFormat(s, pk);
      // The minimum gives streams that begin late a chance to appear before the probe stops early.
      if (pk.offset > kMinProbeBytes &&
          std::all_of(info.streams.begin(), info.streams.end(), [](const StreamInfo& x) { return x.has_format; }))
        break;
    }
    info.mpeg2 = c.SawMpeg2Pack();
  }
  // Comes before the start time is taken, so a stream without a format cannot shift it.
  info.streams.erase(std::remove_if(info.streams.begin(), info.streams.end(),
                                    [](const StreamInfo& x) { return !x.has_format; }),
                     info.streams.end());
  if (info.streams.empty()) return false;
  for (StreamInfo& s : info.streams) {
    s.head.clear();
    if (!s.has_pts) continue;
    if (!info.has_start || PtsDelta(s.first_pts, info.start_pts) < 0) info.start_pts = s.first_pts;
    info.has_start = true;
  }
  // The last time stamps, from the end of the file.
  {
    PsCursor c(src);
    c.Seek(std::max<int64_t>(0, info.length - kTailBytes));
    Packet pk;
    while (c.Next(&pk)) {
      StreamInfo* s = info.Find(pk.key);
      if (!s || !pk.has_pts || !s->has_pts) continue;
      if (PtsDelta(pk.pts, s->last_pts) > 0) s->last_pts = pk.pts;
    }
  }
  for (const StreamInfo& s : info.streams) {
    if (!s.has_pts || !info.has_start) continue;
    // A time stamp marks where a frame begins, so one frame's length is added to the last; the
    // longest stream sets the duration.
    const int64_t end = TicksTo100ns(PtsDelta(s.last_pts, info.start_pts)) + FrameDuration(s);
    info.duration = std::max(info.duration, end);
  }
  *out = std::move(info);
  return true;
}

// Finds the last usable packet of the stream at or before target, narrowing the range by bisection
// and then scanning forward. Offset 0 and time 0 are the answer when no such packet turns up.
bool FindSeekPoint(ByteSource* src, const ProgramInfo& info, int key, bool video, int64_t target, int64_t* offset,
                   int64_t* time) {
  *offset = 0;
  *time = 0;
  if (!info.has_start || target <= 0) return true;
  // From 100 ns to 90 kHz: one second, 10000000, becomes 90000.
  const int64_t t = target * 9 / 1000;
  auto first_pts = [&](int64_t from, int64_t* rel) {
    PsCursor c(src);
    c.Seek(from);
    c.SetLimit(from + kPtsWindow);
    Packet pk;
    while (c.Next(&pk)) {
      if (pk.key == key && pk.has_pts) {
        *rel = PtsDelta(pk.pts, info.start_pts);
        return true;
      }
    }
    return false;
  };
  int64_t lo = 0, hi = info.length;
  while (hi - lo > kBisectStop) {
    const int64_t mid = lo + (hi - lo) / 2;
    int64_t rel = 0;
    // No stamp within the window counts as too late, so lo stays 0 or a place whose first stamp is
    // not past t. This relies on stamps that grow with the offset.
    if (first_pts(mid, &rel) && rel <= t)
      lo = mid;
    else
      hi = mid;
  }
  int64_t from = lo, back = kBisectStop * 2;
  for (int round = 0; round < 48; ++round) {
    PsCursor c(src);
    c.Seek(from);
    c.SetLimit(from + kKeyWindow);
    Packet pk;
    bool found = false;
    while (c.Next(&pk)) {
      // Video packets without a key are skipped before the time test, so a late one does not end
      // the scan.
      if (pk.key != key || !pk.has_pts || (video && FindVideoKey(pk.data, pk.size) == pk.size)) continue;
      const int64_t rel = PtsDelta(pk.pts, info.start_pts);
      if (rel > t) break;
      // Later hits overwrite earlier ones, which leaves the nearest before t.
      found = true;
      *offset = pk.offset;
      *time = TicksTo100ns(std::max<int64_t>(rel, 0));
    }
    if (found || from == 0) return true;
    // The steps back are 256 KB, 512 KB, 1 MB and so on, so widely spaced key packets are reached
    // in few rounds.
    from = std::max<int64_t>(0, from - back);
    back *= 2;
  }
  *offset = 0;
  *time = 0;
  return true;
}

}  // namespace velkmpeg2split
