/*
 * Turns a RIFF AVI file into a list of streams, each with an index of chunk positions, sizes, key
 * flags and running unit counts. ReadAvi hands an AviSource to a Reader, whose Run walks the first
 * RIFF, parses the header list, then collects the movi lists of later AVIX segments. The index
 * comes from the first source that works: OpenDML indx, then idx1, then a walk of the movi chunks.
 * The readers share the stream list, the validity flags and the entry count, so a failed attempt
 * has to be cleared before the next. Finish runs last because unit counts depend on the final
 * entries.
 */
#include "avi_reader.h"

#include <algorithm>
#include <cstring>

#include "mmreg.h"
#include "vfwmsgs.h"

namespace velkavisplit {

namespace {

// Packs the first character into the low byte, so the result compares directly with U32 of the
// same four bytes in the file: "RIFF" gives 0x46464952.
constexpr uint32_t Fcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint32_t kRiff = Fcc("RIFF"), kList = Fcc("LIST"), kAvi = Fcc("AVI "), kAvix = Fcc("AVIX");
constexpr uint32_t kHdrl = Fcc("hdrl"), kMovi = Fcc("movi"), kIdx1 = Fcc("idx1"), kAvih = Fcc("avih");
constexpr uint32_t kStrl = Fcc("strl"), kStrh = Fcc("strh"), kStrf = Fcc("strf"), kIndx = Fcc("indx");
constexpr uint32_t kRec = Fcc("rec "), kVids = Fcc("vids"), kAuds = Fcc("auds");

// In idx1 a set flag marks a key frame; a standard index does the reverse and sets the top bit of
// the size on chunks that are not key frames.
constexpr uint32_t kIdx1KeyFrame = 0x10;
constexpr uint8_t kIndexOfIndexes = 0x00, kIndexOfChunks = 0x01;
// The header list is read whole; OpenDML writers reserve room for their
// super indexes in it, so allow that much.
constexpr uint32_t kMaxHeaderList = 64u << 20;
// Index chunks are read in pieces of this many bytes.
constexpr uint32_t kIndexBlock = 1u << 16;

// Assembles little-endian values byte by byte, so p needs no alignment and the host's byte order
// does not matter. The caller guarantees that the bytes are there.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

struct Chunk {
  uint32_t id = 0;
  uint32_t size = 0;
  uint64_t data = 0;  // first byte after the header
  // The end is clamped but size and next are not, so comparing data + size with a limit still
  // reveals a cut chunk.
  uint64_t end = 0;   // past the data, clamped to the parent
  uint64_t next = 0;  // the next sibling's header (padded)
};

// A chunk header at `pos` inside a parent ending at `limit`.
bool ChunkAt(AviSource& src, uint64_t pos, uint64_t limit, Chunk* c) {
  // False here is the normal end of a walk: fewer than 8 bytes remain for a header.
  if (pos + 8 > limit) return false;
  uint8_t h[8];
  if (!src.Read(pos, 8, h)) return false;
  c->id = U32(h);
  c->size = U32(h + 4);
  c->data = pos + 8;
  c->end = std::min<uint64_t>(c->data + c->size, limit);
  // RIFF pads odd chunks to an even length without counting the pad byte in size. A chunk at 100
  // with size 5 has data at 108, end at 113 and next at 114.
  c->next = c->data + uint64_t(c->size) + (c->size & 1);
  return true;
}

// A chunk inside a buffer already read.
struct MemChunk {
  uint32_t id = 0;
  // Points into the buffer being walked, so whatever must outlive that buffer has to be copied, as
  // ReadStream does with the format and indx payloads.
  const uint8_t* data = nullptr;
  uint32_t size = 0;  // clamped to the buffer
};

// Walks the children of a list held in memory.
template <class F>
void ForChildren(const uint8_t* p, size_t n, F&& f) {
  size_t pos = 0;
  while (pos + 8 <= n) {
    MemChunk c;
    c.id = U32(p + pos);
    const uint32_t size = U32(p + pos + 4);
    c.data = p + pos + 8;
    // A last child that claims too much is still passed on, cut to what the buffer holds. With n =
    // 20 and a header at 0 claiming 100 bytes, the callback gets 12.
    c.size = uint32_t(std::min<uint64_t>(size, n - pos - 8));
    f(c);
    // Computed in 64 bits from the claimed size, not the clamped one, so a huge size ends the walk
    // instead of wrapping pos round to an earlier child.
    const uint64_t next = uint64_t(pos) + 8 + size + (size & 1);
    if (next > n) break;
    pos = size_t(next);
  }
}

// The size test makes the four type bytes readable and lets ReadStream skip them without its
// length going below zero.
bool IsList(const MemChunk& c, uint32_t type) { return c.id == kList && c.size >= 4 && U32(c.data) == type; }

// Does one parse of one source and keeps references to the source, the result and the reason text,
// which must outlive it. On failure the result may be partly filled.
class Reader {
 public:
  Reader(AviSource& src, AviFile* out, std::string* why) : m_src(src), m_out(*out), m_why(*why) {}
  HRESULT Run();

 private:
  HRESULT Fail(HRESULT hr, const char* why) {
    m_why = why;
    return hr;
  }
  HRESULT ReadHeaderList(const Chunk& hdrl);
  void ReadStream(const MemChunk& strl);
  bool CheckFormat(AviStreamInfo& s);
  void Normalize(AviStreamInfo& s);
  void FindSegments(uint64_t first_riff_end);
  // Index readers; each leaves the streams' indexes filled or empty.
  bool ReadSuperIndexes();
  bool ReadStandardIndex(size_t stream, uint64_t offset, uint32_t bytes, bool in_memory, const uint8_t* mem);
  bool ReadIdx1();
  void ScanMovi(uint64_t begin, uint64_t end, int depth);
  // Limits the entries of all streams together; Add also applies a limit per stream.
  bool Room() const { return m_entries < m_entryCap; }
  void Add(size_t stream, uint64_t offset, uint32_t size, bool key);
  void ClearIndexes();
  void Finish();

  AviSource& m_src;
  AviFile& m_out;
  std::string& m_why;
  uint64_t m_fileSize = 0;
  // Per stream: the strl's indx payload, and whether its format holds.
  std::vector<std::vector<uint8_t>> m_indx;
  // Runs parallel to m_out.streams and m_indx: ReadStream appends to all three at once, so one
  // stream number indexes them all.
  std::vector<bool> m_valid;
  // The movi lists: the first segment's and each AVIX's (begin of the
  // children, end).
  std::vector<std::pair<uint64_t, uint64_t>> m_movi;
  // idx1 offsets are usually counted from this position, 4 bytes before the first child recorded
  // in m_movi.
  uint64_t m_moviFcc = 0;  // position of the first 'movi' list type
  bool m_haveIdx1 = false;
  uint64_t m_idx1Data = 0;
  uint32_t m_idx1Size = 0;
  size_t m_entries = 0;
  size_t m_entryCap = 0;
  uint64_t m_indexBudget = 0;  // bytes of standard index chunks left to read
};

HRESULT Reader::Run() {
  const int64_t length = m_src.Length();
  if (length < 12) return Fail(VFW_E_INVALID_FILE_FORMAT, "shorter than a RIFF header");
  m_fileSize = uint64_t(length);
  m_out.file_size = length;
  // Every chunk has at least its 8-byte header in the file.
  m_entryCap = size_t(std::min<uint64_t>(kMaxAviEntries * 4, m_fileSize / 8 + 16));
  m_indexBudget = m_fileSize;
  uint8_t h[12];
  if (!m_src.Read(0, 12, h) || U32(h) != kRiff || U32(h + 8) != kAvi)
    return Fail(VFW_E_INVALID_FILE_FORMAT, "not a RIFF AVI file");
  // The RIFF size leaves out its own 8-byte header, so a size of 1000 ends at 1008. The clamp
  // covers files that are shorter than they claim.
  const uint64_t riff_end = std::min<uint64_t>(8 + uint64_t(U32(h + 4)), m_fileSize);
  bool header = false;
  HRESULT hr = S_OK;
  uint64_t pos = 12;
  Chunk c;
  while (ChunkAt(m_src, pos, riff_end, &c)) {
    if (c.id == kList && c.size >= 4) {
      uint8_t type[4];
      if (!m_src.Read(c.data, 4, type)) break;
      // Only the first header list, the first movi and the first idx1 of this RIFF are used;
      // repeats are stepped over.
      if (U32(type) == kHdrl && !header) {
        header = true;
        hr = ReadHeaderList(c);
        if (FAILED(hr)) return hr;
      } else if (U32(type) == kMovi && m_movi.empty()) {
        m_moviFcc = c.data;
        m_movi.emplace_back(c.data + 4, c.end);
      }
    } else if (c.id == kIdx1 && !m_haveIdx1) {
      m_haveIdx1 = true;
      m_idx1Data = c.data;
      // Taken from the clamped end, so a cut idx1 still offers the entries that are present.
      m_idx1Size = uint32_t(c.end - c.data);
    }
    if (c.next <= pos) break;
    pos = c.next;
  }
  if (!header) return Fail(VFW_E_INVALID_FILE_FORMAT, "no header list");
  if (m_out.streams.empty()) return Fail(VFW_E_INVALID_FILE_FORMAT, "no stream headers");
  // One usable stream is enough to go on. The others stay in the list and Finish marks them as
  // left out.
  if (std::find(m_valid.begin(), m_valid.end(), true) == m_valid.end())
    return Fail(VFW_E_INVALID_FILE_FORMAT, "no stream whose format holds");
  // Segments start on an even position, so an odd end is moved past its pad byte.
  FindSegments(riff_end + (riff_end & 1));
  if (m_movi.empty()) return Fail(VFW_E_INVALID_FILE_FORMAT, "no movi list");

  if (ReadSuperIndexes()) {
    m_out.index_source = "indx";
  } else {
    // A reader that fails midway may have added entries already; left in place they would be
    // duplicated by the next source and use up room.
    ClearIndexes();
    if (ReadIdx1()) {
      m_out.index_source = "idx1";
      // An idx1 covers the first segment only; the later ones are walked.
      for (size_t i = 1; i < m_movi.size(); ++i) ScanMovi(m_movi[i].first, m_movi[i].second, 0);
    } else {
      ClearIndexes();
      m_out.index_source = "scan";
      for (const auto& m : m_movi) ScanMovi(m.first, m.second, 0);
    }
  }
  Finish();
  return S_OK;
}

HRESULT Reader::ReadHeaderList(const Chunk& hdrl) {
  const uint64_t bytes = hdrl.end - hdrl.data;
  if (bytes > kMaxHeaderList) return Fail(VFW_E_INVALID_FILE_FORMAT, "header list too large");
  // Tests the claimed size against the file, so a truncated file is reported as too short rather
  // than parsed from half a header.
  if (hdrl.data + hdrl.size > m_fileSize) return Fail(VFW_E_FILE_TOO_SHORT, "header list cut");
  std::vector<uint8_t> buf(static_cast<size_t>(bytes));
  if (!m_src.Read(hdrl.data, uint32_t(bytes), buf.data())) return Fail(VFW_E_FILE_TOO_SHORT, "header list unreadable");
  bool have_main = false;
  // The first 4 bytes are the list type; the children follow it.
  ForChildren(buf.data() + 4, buf.size() - 4, [&](const MemChunk& c) {
    // 40 bytes reach just past the height at offset 36, the last field read here. The main header
    // should precede the stream lists, because Normalize takes its frame duration from it while
    // they are being read.
    if (c.id == kAvih && c.size >= 40 && !have_main) {
      have_main = true;
      AviMainInfo& m = m_out.main;
      m.usec_per_frame = U32(c.data);
      m.flags = U32(c.data + 12);
      m.total_frames = U32(c.data + 16);
      m.streams = U32(c.data + 24);
      m.width = U32(c.data + 32);
      m.height = U32(c.data + 36);
    } else if (IsList(c, kStrl) && m_out.streams.size() < kMaxAviStreams) {
      ReadStream(c);
    }
  });
  if (!have_main) return Fail(VFW_E_INVALID_FILE_FORMAT, "no main header");
  return S_OK;
}

void Reader::ReadStream(const MemChunk& strl) {
  AviStreamInfo s;
  std::vector<uint8_t> indx;
  bool have_strh = false;
  ForChildren(strl.data + 4, strl.size - 4, [&](const MemChunk& c) {
    // 48 bytes cover everything up to the sample size at offset 44. The frame rectangle, four
    // signed 16-bit values, needs 56 and is optional.
    if (c.id == kStrh && c.size >= 48 && !have_strh) {
      have_strh = true;
      s.type = U32(c.data);
      s.handler = U32(c.data + 4);
      s.flags = U32(c.data + 8);
      s.scale = U32(c.data + 20);
      s.rate = U32(c.data + 24);
      s.start = U32(c.data + 28);
      s.length = U32(c.data + 32);
      s.suggested_buffer = U32(c.data + 36);
      s.sample_size = U32(c.data + 44);
      if (c.size >= 56)
        for (int i = 0; i < 4; ++i) s.frame[i] = int16_t(U16(c.data + 48 + 2 * i));
    } else if (c.id == kStrf && s.format.empty() && c.size <= kMaxAviFormat) {
      s.format.assign(c.data, c.data + c.size);
    } else if (c.id == kIndx && indx.empty()) {
      indx.assign(c.data, c.data + c.size);
    }
  });
  const bool valid = have_strh && CheckFormat(s);
  if (valid) Normalize(s);
  // Invalid streams are stored too, because chunk ids count streams by position: dropping the
  // first would attach "01" chunks to the wrong one.
  m_out.streams.push_back(std::move(s));
  m_indx.push_back(std::move(indx));
  m_valid.push_back(valid);
}

// The format block must hold the structure its stream type names.
bool Reader::CheckFormat(AviStreamInfo& s) {
  std::vector<uint8_t>& f = s.format;
  if (s.type == kVids) {
    if (f.size() < 40) return false;
    const uint32_t bi_size = U32(f.data());
    // The structure's own size must cover the basic 40 bytes and fit inside the block.
    if (bi_size < 40 || bi_size > f.size()) return false;
    const int32_t width = int32_t(U32(f.data() + 4)), height = int32_t(U32(f.data() + 8));
    // A negative height is legal and means a top-down bitmap; a negative width is not.
    if (width <= 0 || width > 32768 || height == 0 || height < -32768 || height > 32768) return false;
    return true;
  }
  if (s.type == kAuds) {
    if (f.size() < 16) return false;
    const uint16_t channels = U16(f.data() + 2);
    // Besides the channel count, the sample rate at offset 4 must be nonzero, since Normalize may
    // derive the rate from it.
    if (channels == 0 || U32(f.data() + 4) == 0) return false;
    if (f.size() >= 18 && 18u + U16(f.data() + 16) > f.size()) {
      // cbSize beyond the block: keep what is there.
      const uint16_t cb = uint16_t(f.size() - 18);
      f[16] = uint8_t(cb);
      f[17] = uint8_t(cb >> 8);
    }
    // The extensible form needs 18 + 22 = 40 bytes. A shorter block whose extra size was trimmed
    // above fails here.
    if (U16(f.data()) == WAVE_FORMAT_EXTENSIBLE && (f.size() < 40 || U16(f.data() + 16) < 22)) return false;
    return true;
  }
  return false;
}

// Scale and rate that make times; from the format when the header's are
// unusable.
void Reader::Normalize(AviStreamInfo& s) {
  if (s.IsVideo()) {
    if (s.scale == 0 || s.rate == 0) {
      // The unit becomes microseconds per frame over a million: 33333 gives about 30 frames a
      // second, and the fallback of 40000 gives 25.
      s.scale = m_out.main.usec_per_frame ? m_out.main.usec_per_frame : 40000;
      s.rate = 1000000;
    }
    return;
  }
  const uint16_t block_align = s.format.size() >= 14 ? U16(s.format.data() + 12) : 0;
  const uint32_t bytes_per_sec = s.format.size() >= 12 ? U32(s.format.data() + 8) : 0;
  if (s.scale == 0 || s.rate == 0) {
    // One unit becomes one block. With a block of 4 bytes and 176400 bytes per second, scale 4 and
    // rate 176400 make 44100 units a second.
    s.sample_size = block_align ? block_align : 1;
    s.scale = s.sample_size;
    s.rate = bytes_per_sec ? bytes_per_sec : U32(s.format.data() + 4) * s.sample_size;
  }
}

void Reader::FindSegments(uint64_t pos) {
  for (uint32_t n = 0; n < kMaxAviRiffSegments; ++n) {
    Chunk riff;
    // The first thing that is not a RIFF of form AVIX ends the search, so trailing data after the
    // last segment does no harm.
    if (!ChunkAt(m_src, pos, m_fileSize, &riff) || riff.id != kRiff || riff.size < 4) return;
    uint8_t form[4];
    if (!m_src.Read(riff.data, 4, form) || U32(form) != kAvix) return;
    uint64_t p = riff.data + 4;
    Chunk c;
    while (ChunkAt(m_src, p, riff.end, &c)) {
      uint8_t type[4];
      if (c.id == kList && c.size >= 4 && m_src.Read(c.data, 4, type) && U32(type) == kMovi) {
        m_movi.emplace_back(c.data + 4, c.end);
        // One movi list is taken from each segment.
        break;
      }
      if (c.next <= p) break;
      p = c.next;
    }
    if (riff.next <= pos) return;
    pos = riff.next;
  }
}

void Reader::Add(size_t stream, uint64_t offset, uint32_t size, bool key) {
  // Entries that cannot be used are dropped silently, so the index readers need not check stream
  // numbers or positions themselves.
  if (stream >= m_out.streams.size() || !m_valid[stream] || !Room()) return;
  // Testing offset first keeps the subtraction from going below zero, and subtracting avoids a sum
  // that could wrap.
  if (offset > m_fileSize || size > m_fileSize - offset) return;  // past the end: cut file
  AviStreamInfo& s = m_out.streams[stream];
  if (s.index.size() >= kMaxAviEntries) return;
  AviEntry e;
  e.offset = offset;
  e.size = size;
  e.key = key;
  s.index.push_back(e);
  ++m_entries;
}

void Reader::ClearIndexes() {
  for (AviStreamInfo& s : m_out.streams) s.index.clear();
  // Without this reset, entries of an abandoned source would still count against the cap.
  m_entries = 0;
}

bool Reader::ReadSuperIndexes() {
  bool any_indx = false;
  // One stream's bad index rejects the whole OpenDML attempt, so that all streams are indexed from
  // the same kind of source. Streams without a valid format are not consulted.
  for (size_t i = 0; i < m_out.streams.size(); ++i) {
    if (!m_valid[i]) continue;
    const std::vector<uint8_t>& x = m_indx[i];
    // A stream without indx makes the file's OpenDML index incomplete.
    if (x.size() < 24) return false;
    any_indx = true;
    const uint16_t longs = U16(x.data());
    const uint8_t type = x[3];
    const uint32_t in_use = U32(x.data() + 4);
    // Small files may carry the chunk index directly in the header, with no super index level.
    if (type == kIndexOfChunks) {
      if (!ReadStandardIndex(i, 0, uint32_t(x.size()), true, x.data())) return false;
      continue;
    }
    if (type != kIndexOfIndexes || longs != 4) return false;
    // The claimed count is limited to the 16-byte slots present after the 24-byte header: a claim
    // of 100 in a 536-byte payload gives 32.
    const size_t n = std::min<size_t>(in_use, (x.size() - 24) / 16);
    if (n == 0) return false;
    for (size_t k = 0; k < n; ++k) {
      const uint8_t* e = x.data() + 24 + 16 * k;
      const uint64_t offset = U64(e);
      const uint32_t size = U32(e + 8);
      if (offset == 0 && size == 0) continue;  // unused slot
      // Running out of room is not a failure; the entries gathered so far are kept.
      if (!Room()) break;
      if (!ReadStandardIndex(i, offset, size, false, nullptr)) return false;
    }
  }
  if (!any_indx) return false;
  for (const AviStreamInfo& s : m_out.streams)
    if (!s.index.empty()) return true;
  return false;
}

// A standard index: in memory (the indx payload itself) or the ix## chunk
// whose header is at `offset` and whose whole length is `bytes`.
bool Reader::ReadStandardIndex(size_t stream, uint64_t offset, uint32_t bytes, bool in_memory, const uint8_t* mem) {
  std::vector<uint8_t> buf;
  if (!in_memory) {
    Chunk c;
    if (!ChunkAt(m_src, offset, m_fileSize, &c) || c.size < 24) return false;
    const uint64_t have = c.end - c.data;
    if (have < 24 || (bytes && bytes < 8)) return false;
    // The chunk's own size bounds it (an index is a few tens of KiB), and
    // all of them together the file: a super index that names one chunk
    // over and over reads it once per file's worth.
    if (have > kMaxHeaderList || have > m_indexBudget) return false;
    m_indexBudget -= have;
    buf.resize(size_t(have));
    // Each read is at most kIndexBlock bytes, so an index of 150000 bytes takes three: 65536,
    // 65536 and 18928.
    for (uint64_t done = 0; done < have;) {
      const uint32_t piece = uint32_t(std::min<uint64_t>(kIndexBlock, have - done));
      if (!m_src.Read(c.data + done, piece, buf.data() + done)) return false;
      done += piece;
    }
    mem = buf.data();
    bytes = uint32_t(have);
  }
  const uint16_t longs = U16(mem);
  const uint8_t type = mem[3];
  // Entries need at least two 32-bit words, offset and size; longer entries are accepted and their
  // extra words skipped.
  if (type != kIndexOfChunks || longs < 2) return false;
  const uint32_t chunk_id = U32(mem + 8);
  // An index that names another stream is refused, while an id that StreamOfChunk cannot resolve
  // is let through.
  if (StreamOfChunk(chunk_id) >= 0 && size_t(StreamOfChunk(chunk_id)) != stream) return false;
  const uint64_t base = U64(mem + 12);
  const size_t entry = size_t(longs) * 4;
  const size_t n = std::min<size_t>(U32(mem + 4), (bytes - 24) / entry);
  for (size_t k = 0; k < n && Room(); ++k) {
    const uint8_t* e = mem + 24 + entry * k;
    const uint32_t size = U32(e + 4);
    // These offsets already point at the chunk data, so no header length is added, unlike in
    // ReadIdx1. A size word of 0x80001000 means 0x1000 bytes, not a key frame.
    Add(stream, base + U32(e), size & 0x7FFFFFFF, (size & 0x80000000u) == 0);
  }
  return true;
}

bool Reader::ReadIdx1() {
  if (!m_haveIdx1 || m_idx1Size < 16) return false;
  const size_t n = m_idx1Size / 16;
  // Offsets run from the 'movi' list type or, in some writers' files, from
  // the start of the file; the first stream entry's chunk header decides.
  uint64_t base = 0;
  bool decided = false;
  std::vector<uint8_t> block;
  for (size_t first = 0; first < n && !decided;) {
    const size_t count = std::min<size_t>(n - first, kIndexBlock / 16);
    block.resize(count * 16);
    if (!m_src.Read(m_idx1Data + first * 16, uint32_t(block.size()), block.data())) return false;
    for (size_t k = 0; k < count && !decided; ++k) {
      const uint8_t* e = block.data() + 16 * k;
      const uint32_t ckid = U32(e);
      const int stream = StreamOfChunk(ckid);
      if (stream < 0 || size_t(stream) >= m_out.streams.size()) continue;
      const uint64_t off = U32(e + 8);
      // With 'movi' at 2048, the first chunk's header is at 2052. An offset of 4 matches from the
      // list type; an offset of 2052 points to 4100 first, normally fails there, and then matches
      // from the file start. Both id and size must agree.
      for (const uint64_t b : {m_moviFcc, uint64_t(0)}) {
        uint8_t h[8];
        if (b + off + 8 <= m_fileSize && m_src.Read(b + off, 8, h) && U32(h) == ckid && U32(h + 4) == U32(e + 12)) {
          base = b;
          decided = true;
          break;
        }
      }
      // If the first usable entry fits neither base, the table is not believed and Run falls back
      // to scanning.
      if (!decided) return false;
    }
    first += count;
  }
  if (!decided) return false;
  for (size_t first = 0; first < n && Room();) {
    const size_t count = std::min<size_t>(n - first, kIndexBlock / 16);
    block.resize(count * 16);
    // The base is already settled, so a failed read here keeps the entries collected so far
    // instead of discarding the table.
    if (!m_src.Read(m_idx1Data + first * 16, uint32_t(block.size()), block.data())) break;
    for (size_t k = 0; k < count; ++k) {
      const uint8_t* e = block.data() + 16 * k;
      const int stream = StreamOfChunk(U32(e));
      if (stream < 0) continue;
      // idx1 offsets point at the chunk header; the 8 added bytes skip to the data.
      Add(size_t(stream), base + U32(e + 8) + 8, U32(e + 12), (U32(e + 4) & kIdx1KeyFrame) != 0);
    }
    first += count;
  }
  for (const AviStreamInfo& s : m_out.streams)
    if (!s.index.empty()) return true;
  return false;
}

void Reader::ScanMovi(uint64_t begin, uint64_t end, int depth) {
  uint64_t pos = begin;
  Chunk c;
  while (Room() && ChunkAt(m_src, pos, end, &c)) {
    // 'rec ' lists are entered down to two levels, which bounds the recursion. Other lists are
    // skipped, and a deeper one yields no stream number below.
    if (c.id == kList && c.size >= 4 && depth < 2) {
      uint8_t type[4];
      if (m_src.Read(c.data, 4, type) && U32(type) == kRec) ScanMovi(c.data + 4, c.end, depth + 1);
    } else {
      const int stream = StreamOfChunk(c.id);
      // A chunk whose data runs past the file is cut: what is there is kept
      // only when whole.
      if (stream >= 0 && c.data + c.size <= m_fileSize) Add(size_t(stream), c.data, c.size, true);
    }
    if (c.next <= pos) break;
    pos = c.next;
  }
}

void Reader::Finish() {
  for (size_t i = 0; i < m_out.streams.size(); ++i) {
    AviStreamInfo& s = m_out.streams[i];
    if (!m_valid[i]) {
      s.index.clear();
      s.type = 0;  // left out: no pin
      continue;
    }
    uint64_t units = 0;
    for (AviEntry& e : s.index) {
      // Each entry stores the units before it, so its start time follows without summing again.
      // Audio chunks of 4096 and 2048 bytes with a sample size of 4 start at units 0 and 1024.
      e.units = units;
      units += s.UnitsOf(e.size);
      if (s.IsAudio()) e.key = true;
      s.max_size = std::max(s.max_size, e.size);
    }
  }
}

}  // namespace

bool AviStreamInfo::IsVideo() const { return type == kVids; }
bool AviStreamInfo::IsAudio() const { return type == kAuds; }

uint64_t AviStreamInfo::UnitsOf(uint32_t size) const {
  // A partial sample at the end of a chunk is not counted. Audio with a sample size of 0 counts
  // one unit per chunk, like video.
  if (IsAudio() && sample_size) return size / sample_size;
  return 1;
}

int64_t AviStreamInfo::Time(uint64_t units) const {
  if (rate == 0) return 0;
  // Gives 100-nanosecond units, multiplying before dividing to keep precision, in 128 bits because
  // the product can exceed 64. With start 0, scale 1 and rate 25, unit 50 is at 20000000, or 2
  // seconds.
  const __int128 t = (__int128(start) + units) * scale * 10000000 / rate;
  return t > INT64_MAX ? INT64_MAX : int64_t(t);
}

int64_t AviStreamInfo::EndTime() const {
  if (index.empty()) return Time(0);
  // The last entry's start plus its own units: three video frames at 25 per second end at unit 3,
  // or 1200000.
  return Time(index.back().units + UnitsOf(index.back().size));
}

int StreamOfChunk(uint32_t ckid) {
  // The stream number is two decimal digits, tens first, so "01wb" gives 1. Ids outside this
  // pattern give -1, which callers treat as not being stream data.
  const int d0 = int(ckid & 0xFF) - '0', d1 = int((ckid >> 8) & 0xFF) - '0';
  if (d0 < 0 || d0 > 9 || d1 < 0 || d1 > 9) return -1;
  const char t0 = char((ckid >> 16) & 0xFF), t1 = char(ckid >> 24);
  // "ix##" index chunks start with letters, so digits first means data;
  // the type is two letters ("db", "dc", "wb", "pc", "tx"...).
  const auto letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  if (!letter(t0) || !letter(t1)) return -1;
  if (t0 == 'p' && t1 == 'c') return -1;  // palette change, not a frame
  return d0 * 10 + d1;
}

HRESULT ReadAvi(AviSource& src, AviFile* out, std::string* why) {
  // Parsing into a local keeps the caller's *out untouched on failure. The reason is copied out
  // either way and is empty on success.
  AviFile file;
  std::string reason;
  Reader r(src, &file, &reason);
  const HRESULT hr = r.Run();
  if (why) *why = reason;
  if (FAILED(hr)) return hr;
  *out = std::move(file);
  return S_OK;
}

}  // namespace velkavisplit
