// Box walk: one pass over the file's box headers. Containers are entered,
// leaf boxes of the movie header are read whole and parsed, media data is
// skipped. Everything a track's boxes say is kept with the `trak` they sit
// in; a track becomes a DemuxTrack when its `trak` ends, with its samples
// laid out. Movie fragments append their runs to the tracks they name.
#include <algorithm>
#include <cstring>
#include <string>

#include "bitsaver.h"
#include "mp4_core.h"
#include "velk_mp4_scramble.h"

namespace vlqmp4dmx {
namespace {

using velkbits::CBitOverrun;
using velkbits::CBitReader;

constexpr uint32_t kMaxLeafBox = 64u << 20;   // bigger movie-header boxes are passed over
constexpr size_t kMaxSamplesPerTrack = 1u << 24;
// Containers at this depth are still entered and left, but their contents are not walked, which
// bounds the recursion on nested boxes.
constexpr int kMaxDepth = 16;
// Caps the trex defaults and, for tracks with a tkhd, the ID table.
constexpr size_t kMaxTrackIds = 64;

// Sample flags: a sync sample depends on no other, or is not marked as
// depending on one nor as a non-sync sample.
bool SyncFlags(uint32_t w) { return (w & 0x02000000u) != 0 || (w & 0x01010000u) == 0; }

// The two times use different clocks: CloseTrak scales segment_duration by the movie timescale and
// media_time by the track's own. A media_time of -1 marks an empty edit.
struct ElstEntry {
  int64_t segment_duration = 0;
  int64_t media_time = 0;
};

// An entry applies from first_chunk, counted from 1, up to the chunk before the next entry's
// first_chunk.
struct StscEntry {
  uint32_t first_chunk = 0;
  uint32_t samples_per_chunk = 0;
};

// What one `trak` said.
struct TrakState {
  DemuxTrack track;
  bool has_tkhd = false;
  // Set by ParseStsd from the sample entry type. A trak where it stays false yields no DemuxTrack,
  // though its track ID is still remembered.
  bool supported = false;
  bool has_stsd = false;
  // Sizes: a constant one or one per sample.
  bool has_stsz = false;
  uint32_t constant_size = 0;
  uint32_t size_count = 0;
  std::vector<uint32_t> sizes;
  bool has_stz2 = false;
  std::vector<uint32_t> stz2_sizes;
  std::vector<StscEntry> stsc;
  std::vector<uint64_t> stco, co64;
  bool has_stco = false;
  // Both tables are run-length coded: a count of samples, then the duration or the composition
  // offset that they share.
  std::vector<std::pair<uint32_t, uint32_t>> stts;
  std::vector<std::pair<uint32_t, int64_t>> ctts;
  bool has_stss = false;
  std::vector<uint32_t> stss;
  std::vector<ElstEntry> elst;
  bool has_elst = false;
};

// Per-track defaults from the movie header. ParseTfhd copies them into the TrafState before it
// applies the fragment's own values.
struct Trex {
  uint32_t track_id = 0, duration = 0, size = 0, flags = 0;
};

struct TrafState {
  bool open = false;
  int track = -1;  // movie track index, -1: not played
  uint32_t track_id = 0;
  uint32_t flags = 0;
  uint64_t base = 0;
  // These tell a default that is really 0 from one that was never given. ParseTrun drops a run
  // that needs a duration or size and has neither source.
  bool has_duration = false, has_size = false, has_flags = false;
  uint32_t duration = 0, size = 0, sample_flags = 0;
  bool first_run = true;
  uint64_t next_data = 0;  // end of the previous run's data
  bool has_tfhd = false;
};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }

bool IsContainer(uint32_t type) {
  switch (type) {
    case Fourcc("moov"): case Fourcc("trak"): case Fourcc("mdia"): case Fourcc("minf"):
    case Fourcc("dinf"): case Fourcc("stbl"): case Fourcc("edts"): case Fourcc("mvex"):
    case Fourcc("moof"): case Fourcc("traf"):
      return true;
    default:
      return false;
  }
}

// Walk hands only these types to Leaf, so a box newly handled in Parse has to be listed here too.
// Types that are neither container nor leaf are stepped over by their size.
bool IsLeaf(uint32_t type) {
  switch (type) {
    case Fourcc("ftyp"): case Fourcc("mvhd"): case Fourcc("tkhd"): case Fourcc("mdhd"):
    case Fourcc("hdlr"): case Fourcc("stsd"): case Fourcc("stts"): case Fourcc("ctts"):
    case Fourcc("stsz"): case Fourcc("stz2"): case Fourcc("stsc"): case Fourcc("stco"):
    case Fourcc("co64"): case Fourcc("stss"): case Fourcc("elst"): case Fourcc("trex"):
    case Fourcc("tfhd"): case Fourcc("trun"): case Fourcc("mfhd"):
    case Fourcc("mehd"):
      return true;
    default:
      return false;
  }
}

bool SupportedEntry(uint32_t type) {
  return type == Fourcc("avc1") || type == Fourcc("hev1") || type == Fourcc("hvc1") || type == Fourcc("hvcC") ||
         type == Fourcc("mp4a") || type == Fourcc("ac-3");
}

// A box header as the file's mode reads it.
struct Header {
  uint32_t size = 0;
  uint32_t type = 0;
};

// Needs 8 readable bytes at p. In scrambled mode size and type are recovered together; a 64-bit
// size that follows the header is read by Walk as it stands.
Header ReadHeader(const uint8_t* p, HeaderMode mode) {
  const uint32_t s = Be32(p), t = Be32(p + 4);
  if (mode == HeaderMode::kPlain) return {s, t};
  const auto h = velk::mp4scramble::Unscramble(s, t);
  return {h.size, h.type};
}

// Reads the full-box version and flags.
void FullBox(CBitReader& r, uint32_t* version, uint32_t* flags) {
  *version = r.GetBits(8);
  *flags = r.GetBits(24);
}

uint64_t Get64(CBitReader& r) {
  // The high half is read in a statement of its own, because C++ does not fix the order of two
  // reads within one expression.
  const uint64_t hi = r.GetBits(32);
  return (hi << 32) | r.GetBits(32);
}

// Bytes left in a reader.
uint32_t Left(const CBitReader& r) { return uint32_t(r.BitsLeft() / 8); }

// An entry count no larger than what the box's bytes can hold.
uint32_t BoundedCount(const CBitReader& r, uint32_t count, uint32_t entry_bytes) {
  // Left is taken after the caller has read the count itself, so it covers just the entries. With
  // 16 bytes left and entries of 8, a count of 1000 becomes 2, which keeps a false count from
  // causing a huge allocation.
  return std::min(count, Left(r) / entry_bytes);
}

// MPEG-4 descriptor header: tag and size, the size checked against what is left.
bool Descriptor(CBitReader& r, uint32_t* tag, uint32_t* size) {
  *tag = r.GetBits(8);
  uint32_t s = 0;
  // Each byte carries seven bits of the size, and its top bit says that another follows, for at
  // most four bytes. 0x81 0x05 gives (1 << 7) | 5 = 133.
  for (int i = 0; i < 4; ++i) {
    const uint32_t b = r.GetBits(8);
    s = (s << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  if (s > Left(r)) s = Left(r);
  *size = s;
  return true;
}

// esds body: the ES descriptor's decoder configuration and its specific info.
void ParseEsds(CBitReader& r, DemuxTrack* t) {
  uint32_t version = 0, flags = 0;
  FullBox(r, &version, &flags);
  uint32_t tag = 0, size = 0;
  Descriptor(r, &tag, &size);
  if (tag != 3) return;
  r.GetBits(16);  // ES_ID
  // The flag bits announce optional fields that must be skipped in this order: a 16-bit stream ID,
  // a URL with its length in front, and a 16-bit clock stream ID.
  const uint32_t f = r.GetBits(8);
  if (f & 0x80) r.GetBits(16);
  if (f & 0x40) r.SkipBytes(r.GetBits(8));
  if (f & 0x20) r.GetBits(16);
  Descriptor(r, &tag, &size);
  if (tag != 4) return;
  // Taken right after the descriptor header, so it marks where the decoder configuration ends. If
  // its 13 fixed bytes fill it, the descriptor that follows belongs to the outer level and is not
  // read as specific info.
  const uint32_t end = r.GetBytePos() + size;
  t->audio_object_type = r.GetBits(8);
  r.SkipBytes(12);  // stream type, buffer size, bit rates
  if (r.GetBytePos() >= end) return;
  Descriptor(r, &tag, &size);
  if (tag != 5) return;
  // Descriptor has already cut size to the bytes left, so the copy stays inside the box.
  t->decoder_config.assign(r.GetBytePtr(), r.GetBytePtr() + size);
  r.SkipBytes(size);
}

// avcC: the sets with their lengths, and the length size.
void ParseAvcC(CBitReader& r, DemuxTrack* t) {
  r.SkipBytes(4);
  // The low two bits hold the length size minus one, so 3 means 4-byte lengths.
  t->nal_length_size_minus1 = r.GetBits(8) & 3;
  const uint32_t nsps = r.GetBits(8) & 0x1F;
  for (uint32_t i = 0; i < nsps; ++i) {
    const uint32_t len = r.GetBits(16);
    // The pointer is taken before SkipBytes moves the reader past the unit.
    const BYTE* p = r.GetBytePtr();
    r.SkipBytes(len);
    // The length goes back in front as two big-endian bytes, the form that FirstUnit and
    // AvcParamSetPrefix read.
    t->avc_sps.push_back(uint8_t(len >> 8));
    t->avc_sps.push_back(uint8_t(len));
    t->avc_sps.insert(t->avc_sps.end(), p, p + len);
  }
  const uint32_t npps = r.GetBits(8);
  for (uint32_t i = 0; i < npps && i < kMaxParamSets; ++i) {
    const uint32_t len = r.GetBits(16);
    const BYTE* p = r.GetBytePtr();
    r.SkipBytes(len);
    t->avc_pps.push_back(uint8_t(len >> 8));
    t->avc_pps.push_back(uint8_t(len));
    t->avc_pps.insert(t->avc_pps.end(), p, p + len);
  }
}

// hvcC: the VPS, SPS and PPS arrays and the length size.
void ParseHvcC(CBitReader& r, DemuxTrack* t) {
  r.SkipBytes(21);
  t->nal_length_size_minus1 = r.GetBits(8) & 3;
  const uint32_t arrays = r.GetBits(8);
  for (uint32_t a = 0; a < arrays; ++a) {
    const uint32_t type = r.GetBits(8) & 0x3F;
    const uint32_t count = r.GetBits(16);
    std::vector<uint8_t>* out = nullptr;
    uint32_t* kept = nullptr;
    // The type is the HEVC NAL unit type: 32 for VPS, 33 for SPS, 34 for PPS. For other types out
    // stays null.
    if (type == 32) out = &t->hevc_vps, kept = &t->hevc_vps_count;
    if (type == 33) out = &t->hevc_sps, kept = &t->hevc_sps_count;
    if (type == 34) out = &t->hevc_pps, kept = &t->hevc_pps_count;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t len = r.GetBits(16);
      const BYTE* p = r.GetBytePtr();
      r.SkipBytes(len);
      // A unit that is not wanted, or is over the limit for its type, has already been skipped, so
      // the reader stays in step with the next one. The limit counts across arrays of the same
      // type.
      if (!out || *kept >= kMaxParamSets) continue;
      out->push_back(uint8_t(len >> 8));
      out->push_back(uint8_t(len));
      out->insert(out->end(), p, p + len);
      ++*kept;
    }
  }
}

// dac3: channels, mask, bit rate and service mode.
void ParseDac3(CBitReader& r, DemuxTrack* t) {
  static const uint16_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  static const uint32_t kMask[8] = {0x3, 0x4, 0x3, 0x7, 0x103, 0x107, 0x603, 0x607};
  static const uint16_t kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};
  r.GetBits(2 + 5);  // fscod, bsid
  const uint32_t bsmod = r.GetBits(3);
  const uint32_t acmod = r.GetBits(3);
  const uint32_t lfe = r.GetBits(1);
  const uint32_t code = r.GetBits(5);
  // The tables are indexed by the 3-bit acmod. For acmod 7 with lfe set, 5 + 1 gives 6 channels
  // and 0x607 | 0x8 gives the mask 0x60F.
  t->ac3.channels = uint16_t(kChannels[acmod] + lfe);
  t->ac3.channel_mask = kMask[acmod] | (lfe ? 0x8u : 0u);
  // The 5-bit code can reach 31 but the table ends at 18. Code 15 gives 448000, while 19 and up
  // fall back to 320000.
  t->ac3.rate = code < 19 ? kKbps[code] * 1000u : 320000u;
  // AC-3 uses bsmod 7 for two services told apart by the channel mode; the value 8 keeps the one
  // with several channels distinct.
  t->ac3.bsmod = (t->ac3.channels > 1 && bsmod == 7) ? 8 : bsmod;
}

}  // namespace

namespace {

// Holds the state of one pass: the read window, the trak and traf now open, and the decode time
// each track has reached. Run drives Walk, which calls Enter and Leave around containers and Leaf
// for boxes to parse. Boxes take effect in file order, so a fragment finds its track only if that
// trak came earlier.
class Walker {
 public:
  Walker(ByteSource& src, Mp4Movie* movie, const LogFn& log) : m_src(src), m_movie(movie), m_log(log) {}

  bool Run(const HeaderMode* force) {
    m_total = m_src.Length();
    // A source of 0 to 8 bytes succeeds with an empty movie; a negative length is a failure.
    if (m_total <= 8) return m_total >= 0;
    uint8_t h[8];
    if (!Read(0, 8, h)) return false;
    const bool plain = Be32(h + 4) == Fourcc("ftyp");
    const bool scrambled = ReadHeader(h, HeaderMode::kScrambled).type == Fourcc("ftyp");
    // A forced mode skips the need for an 'ftyp' at the start. Otherwise the scrambled reading is
    // tested before the plain one, and a file that matches neither is refused.
    if (force) {
      m_mode = *force;
    } else if (scrambled) {
      m_mode = HeaderMode::kScrambled;
    } else if (plain) {
      m_mode = HeaderMode::kPlain;
    } else {
      Log("no 'ftyp' at the start of the file");
      return false;
    }
    m_movie->mode = m_mode;
    Walk(0, uint64_t(m_total), 0);
    if (m_trak_open) CloseTrak();
    return true;
  }

 private:
  void Log(const std::string& s) {
    if (m_log) m_log(s);
  }

  // Reads through a small window so that headers cost no call each.
  bool Read(uint64_t off, uint32_t n, uint8_t* out) {
    if (n <= kWindow / 2) {
      // A request not wholly inside the window reloads it from off, so a run of small headers
      // costs one source read for up to 64 KiB. Requests above half the window go straight to the
      // source.
      if (m_win_off < 0 || off < uint64_t(m_win_off) || off + n > uint64_t(m_win_off) + m_win.size()) {
        const uint64_t len = std::min<uint64_t>(kWindow, uint64_t(m_total) - std::min<uint64_t>(off, m_total));
        if (len < n) return false;
        m_win.resize(len);
        if (!m_src.Read(int64_t(off), uint32_t(len), m_win.data())) {
          // The buffer may already have been overwritten by the failed read, so the old window
          // must not be matched again.
          m_win_off = -1;
          return false;
        }
        m_win_off = int64_t(off);
      }
      memcpy(out, m_win.data() + (off - uint64_t(m_win_off)), n);
      return true;
    }
    return m_src.Read(int64_t(off), n, out);
  }

  void Walk(uint64_t start, uint64_t end, int depth) {
    uint64_t p = start;
    // Walks the boxes lying in [start, end). The position moves on by at least 8 bytes for a box
    // and by 1 byte after a damaged header, so the loop ends.
    while (p + 8 <= end) {
      uint8_t h[16];
      if (!Read(p, 8, h)) return;
      const Header hd = ReadHeader(h, m_mode);
      uint64_t size = hd.size;
      uint32_t header = 8;
      // A size of 1 means that the real size follows as 64 bits, which makes the header 16 bytes
      // long. A 'uuid' box adds another 16 for its extended type.
      if (hd.size == 1) {
        if (p + 16 > end || !Read(p + 8, 8, h + 8)) return;
        size = Be64(h + 8);
        header = 16;
      } else if (hd.size == 0) {
        size = end - p;  // runs to the end of what holds it
      }
      if (hd.type == Fourcc("uuid")) header += 16;
      // Comparing size with end - p, not p + size with end, avoids overflow for a huge 64-bit
      // size. An 'mdat' at 600 in a 1000-byte file that claims 5000 bytes is cut to 400.
      if (size < header || size > end - p) {
        if (size >= header && (hd.type == Fourcc("mdat") || IsContainer(hd.type))) {
          size = end - p;  // cut short: what is there is read
        } else {
          ++p;  // damaged: look for the next header one byte on
          continue;
        }
      }
      if (IsContainer(hd.type)) {
        // Enter and Leave run even where the depth limit stops the descent, so the open and closed
        // states stay paired.
        Enter(hd.type, p);
        if (depth < kMaxDepth) Walk(p + header, p + size, depth + 1);
        Leave(hd.type);
      } else if (IsLeaf(hd.type)) {
        Leaf(hd.type, p, size, header);
      }
      p += size;
    }
  }

  void Enter(uint32_t type, uint64_t pos) {
    switch (type) {
      case Fourcc("trak"):
        // A trak found inside another ends the outer one here. The outer Leave then sees
        // m_trak_open false and does not close it again.
        if (m_trak_open) CloseTrak();
        m_trak = TrakState();
        m_trak_open = true;
        break;
      case Fourcc("mvex"):
        m_movie->fragmented = true;
        break;
      case Fourcc("moof"):
        m_moof = pos;
        // The end of the previous traf's data starts at the moof itself, and m_first_traf is
        // raised for the base offset rule in ParseTfhd.
        m_traf_data_end = pos;
        m_first_traf = true;
        break;
      case Fourcc("traf"):
        m_traf = TrafState();
        m_traf.open = true;
        break;
      default:
        break;
    }
  }

  void Leave(uint32_t type) {
    if (type == Fourcc("trak") && m_trak_open) CloseTrak();
    if (type == Fourcc("traf")) {
      // Without a tfhd the traf placed no data, so the end left by the traf before it stays valid.
      if (m_traf.has_tfhd) m_traf_data_end = m_traf.next_data;
      m_traf.open = false;
      m_first_traf = false;
    }
  }

  void Leaf(uint32_t type, uint64_t pos, uint64_t size, uint32_t header) {
    if (size > kMaxLeafBox) {
      Log("box too large, passed over");
      return;
    }
    m_box.resize(size_t(size));
    // The whole box is read, header included, and the reader starts behind the header. On an
    // overrun, whatever Parse had stored by then is kept.
    if (!Read(pos, uint32_t(size), m_box.data())) return;
    CBitReader r(m_box.data() + header, int32_t(size - header));
    try {
      Parse(type, r);
    } catch (const CBitOverrun&) {
      Log("box cut short");
    }
  }

  void Parse(uint32_t type, CBitReader& r) {
    uint32_t version = 0, flags = 0;
    TrakState* t = m_trak_open ? &m_trak : nullptr;
    switch (type) {
      case Fourcc("ftyp"):
        r.GetBits(32);
        m_movie->minor_version_2 = r.GetBits(32) == 2;
        break;
      case Fourcc("mvhd"):
        FullBox(r, &version, &flags);
        // Version 1 has two 64-bit times here, version 0 two 32-bit ones. The timescale behind
        // them is kept from the first mvhd that gives a nonzero one.
        r.SkipBytes(version == 1 ? 16 : 8);
        if (!m_movie->movie_timescale) m_movie->movie_timescale = r.GetBits(32);
        break;
      case Fourcc("tkhd"):
        // The first tkhd of a trak wins, while a repeated mdhd or hdlr replaces the earlier
        // values.
        if (!t || t->has_tkhd) break;
        FullBox(r, &version, &flags);
        r.SkipBytes(version == 1 ? 16 : 8);
        t->track.track_id = r.GetBits(32);
        t->has_tkhd = true;
        break;
      case Fourcc("mdhd"):
        if (!t) break;
        FullBox(r, &version, &flags);
        r.SkipBytes(version == 1 ? 16 : 8);
        t->track.timescale = r.GetBits(32);
        t->track.duration = version == 1 ? Get64(r) : r.GetBits(32);
        t->track.language = uint16_t(r.GetBits(16));
        break;
      case Fourcc("hdlr"):
        if (!t) break;
        FullBox(r, &version, &flags);
        r.GetBits(32);
        t->track.handler_type = r.GetBits(32);
        break;
      case Fourcc("stsd"):
        if (t && !t->has_stsd) ParseStsd(r, t);
        break;
      case Fourcc("stts"): {
        if (!t) break;
        FullBox(r, &version, &flags);
        const uint32_t n = BoundedCount(r, r.GetBits(32), 8);
        t->stts.clear();
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t c = r.GetBits(32);
          t->stts.emplace_back(c, r.GetBits(32));
        }
        break;
      }
      case Fourcc("ctts"): {
        if (!t) break;
        FullBox(r, &version, &flags);
        const uint32_t n = BoundedCount(r, r.GetBits(32), 8);
        t->ctts.clear();
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t c = r.GetBits(32);
          const uint32_t o = r.GetBits(32);
          // Version 1 offsets are signed: 0xFFFFFC00 is -1024 there but 4294966272 in version 0.
          t->ctts.emplace_back(c, version == 1 ? int64_t(int32_t(o)) : int64_t(o));
        }
        break;
      }
      case Fourcc("stsz"): {
        if (!t) break;
        FullBox(r, &version, &flags);
        t->has_stsz = true;
        t->constant_size = r.GetBits(32);
        t->size_count = r.GetBits(32);
        t->sizes.clear();
        // With a constant size there is no table whose bytes could bound the count, so
        // LayOutSamples bounds it by the file size.
        if (t->constant_size) break;
        t->size_count = BoundedCount(r, t->size_count, 4);
        t->sizes.resize(t->size_count);
        for (auto& s : t->sizes) s = r.GetBits(32);
        break;
      }
      case Fourcc("stz2"): {
        if (!t) break;
        FullBox(r, &version, &flags);
        const uint32_t reserved = r.GetBits(24);
        const uint32_t field = r.GetBits(8);
        uint32_t n = r.GetBits(32);
        t->has_stz2 = true;
        t->stz2_sizes.clear();
        // An unusable field width leaves the size list empty, so the track gets no samples from
        // this box.
        if (reserved || (field != 4 && field != 8 && field != 16)) break;
        // The count is bounded in bits, because entries can be 4 bits wide: 3 bytes left hold at
        // most 3 * 8 / 4 = 6 of them.
        n = uint32_t(std::min<uint64_t>(n, uint64_t(Left(r)) * 8 / field));
        t->stz2_sizes.resize(n);
        for (auto& s : t->stz2_sizes) s = r.GetBits(int(field));
        break;
      }
      case Fourcc("stsc"): {
        if (!t) break;
        FullBox(r, &version, &flags);
        const uint32_t n = BoundedCount(r, r.GetBits(32), 12);
        t->stsc.clear();
        for (uint32_t i = 0; i < n; ++i) {
          StscEntry e;
          e.first_chunk = r.GetBits(32);
          e.samples_per_chunk = r.GetBits(32);
          r.GetBits(32);
          t->stsc.push_back(e);
        }
        break;
      }
      case Fourcc("stco"):
      case Fourcc("co64"): {
        if (!t) break;
        FullBox(r, &version, &flags);
        const bool wide = type == Fourcc("co64");
        const uint32_t n = BoundedCount(r, r.GetBits(32), wide ? 8 : 4);
        auto& out = wide ? t->co64 : t->stco;
        out.resize(n);
        for (auto& o : out) o = wide ? Get64(r) : r.GetBits(32);
        if (!wide) t->has_stco = true;
        break;
      }
      case Fourcc("stss"): {
        if (!t) break;
        FullBox(r, &version, &flags);
        const uint32_t n = BoundedCount(r, r.GetBits(32), 4);
        t->has_stss = true;
        t->stss.resize(n);
        for (auto& s : t->stss) s = r.GetBits(32);
        break;
      }
      case Fourcc("elst"): {
        if (!t || t->has_elst) break;
        FullBox(r, &version, &flags);
        const uint32_t n = BoundedCount(r, r.GetBits(32), version == 1 ? 20 : 12);
        t->has_elst = true;
        for (uint32_t i = 0; i < n; ++i) {
          ElstEntry e;
          if (version == 1) {
            e.segment_duration = int64_t(Get64(r));
            e.media_time = int64_t(Get64(r));
          } else {
            e.segment_duration = r.GetBits(32);
            // The cast to a signed type makes 0xFFFFFFFF the -1 that CloseTrak looks for;
            // segment_duration stays unsigned.
            e.media_time = int32_t(r.GetBits(32));
          }
          r.GetBits(32);  // rate
          t->elst.push_back(e);
        }
        break;
      }
      case Fourcc("trex"): {
        FullBox(r, &version, &flags);
        Trex x;
        x.track_id = r.GetBits(32);
        r.GetBits(32);
        x.duration = r.GetBits(32);
        x.size = r.GetBits(32);
        x.flags = r.GetBits(32);
        if (m_trex.size() < kMaxTrackIds) m_trex.push_back(x);
        break;
      }
      case Fourcc("tfhd"):
        ParseTfhd(r);
        break;
      case Fourcc("trun"):
        ParseTrun(r);
        break;
      default:
        break;
    }
  }

  // The next box header inside a sample entry, unscrambled as the file's
  // others are. False when none fits in what is left.
  bool ChildHeader(CBitReader& r, Header* h) {
    // This only peeks: the reader stays on the header, and the caller skips the box. A size below
    // 8 or past the end ends the search, so the special sizes 0 and 1 are not followed here.
    if (Left(r) < 8) return false;
    const BYTE* p = r.GetBytePtr();
    *h = ReadHeader(p, m_mode);
    return h->size >= 8 && h->size <= Left(r);
  }

  void ParseStsd(CBitReader& r, TrakState* t) {
    uint32_t version = 0, flags = 0;
    FullBox(r, &version, &flags);
    // Only the first sample entry is used. The has_stsd mark is set once its header fits, so a box
    // without one leaves room for a later stsd.
    if (r.GetBits(32) == 0) return;
    Header h;
    if (!ChildHeader(r, &h)) return;
    t->has_stsd = true;
    t->track.entry_type = h.type;
    t->supported = SupportedEntry(h.type);
    if (!t->supported) return;
    // A reader limited to the entry's body keeps the child boxes from running into whatever
    // follows the entry.
    CBitReader e(r.GetBytePtr() + 8, int32_t(h.size - 8));
    DemuxTrack* d = &t->track;
    e.SkipBytes(8);  // reserved, data_reference_index
    if (d->IsVideo()) {
      e.SkipBytes(16);
      d->entry_width = uint16_t(e.GetBits(16));
      d->entry_height = uint16_t(e.GetBits(16));
      e.SkipBytes(50);
    } else {
      const uint32_t sound_version = e.GetBits(16);
      e.SkipBytes(6);
      d->channels = uint16_t(e.GetBits(16));
      d->sample_bits = uint16_t(e.GetBits(16));
      e.SkipBytes(4);
      // The rate is a 16.16 fixed-point number, so 0xBB800000 gives 48000.
      d->sample_rate = e.GetBits(32) >> 16;
      // QuickTime sound versions 1 and 2 put 16 or 36 more bytes before the child boxes; without
      // the skip these would be read as a box header.
      if (sound_version == 1) e.SkipBytes(16);
      if (sound_version == 2) e.SkipBytes(36);
    }
    Header c;
    while (ChildHeader(e, &c)) {
      CBitReader body(e.GetBytePtr() + 8, int32_t(c.size - 8));
      try {
        if (c.type == Fourcc("avcC") && d->IsAvc()) ParseAvcC(body, d);
        if (c.type == Fourcc("hvcC") && d->IsHevc() && c.size > 8) ParseHvcC(body, d);
        if (c.type == Fourcc("esds") && d->entry_type == Fourcc("mp4a")) ParseEsds(body, d);
        if (c.type == Fourcc("dac3") && d->entry_type == Fourcc("ac-3")) ParseDac3(body, d);
      } catch (const CBitOverrun&) {
        Log("sample entry box cut short");
      }
      // The outer reader moves on by the full box size, however far the separate body reader got,
      // so a short child does not stop the next one from being found.
      e.SkipBytes(c.size);
    }
  }

  void ParseTfhd(CBitReader& r) {
    if (!m_traf.open) return;
    uint32_t version = 0, flags = 0;
    FullBox(r, &version, &flags);
    TrafState& f = m_traf;
    f.flags = flags;
    f.track_id = r.GetBits(32);
    f.track = -1;
    // The table is filled as traks close. An ID not found, or one stored with -1, leaves the traf
    // without a track, but its runs are still followed.
    for (const auto& m : m_track_ids) {
      if (m.first == f.track_id) f.track = m.second;
    }
    if (flags & 0x1) {
      f.base = Get64(r);
    } else {
      // With no explicit base, data counts from the moof for the first traf or when flag 0x20000
      // asks for it. A later traf continues where the one before it ended.
      f.base = (flags & 0x20000) || m_first_traf ? m_moof : m_traf_data_end;
    }
    if (flags & 0x2) r.GetBits(32);
    const Trex* x = nullptr;
    for (const auto& t : m_trex) {
      if (t.track_id == f.track_id) x = &t;
    }
    f.has_duration = x != nullptr;
    f.has_size = x != nullptr;
    f.has_flags = x != nullptr;
    // The trex values go in first so that the tfhd fields read next can override them one by one.
    if (x) {
      f.duration = x->duration;
      f.size = x->size;
      f.sample_flags = x->flags;
    }
    if (flags & 0x8) f.duration = r.GetBits(32), f.has_duration = true;
    if (flags & 0x10) f.size = r.GetBits(32), f.has_size = true;
    if (flags & 0x20) f.sample_flags = r.GetBits(32), f.has_flags = true;
    f.next_data = f.base;
    f.first_run = true;
    f.has_tfhd = true;
  }

  void ParseTrun(CBitReader& r) {
    TrafState& f = m_traf;
    if (!f.open || !f.has_tfhd) return;
    uint32_t version = 0, flags = 0;
    FullBox(r, &version, &flags);
    uint32_t count = r.GetBits(32);
    uint64_t data = f.first_run ? f.base : f.next_data;
    // The data offset is signed and relative to the base: base 1000 with offset 120 puts the first
    // sample at 1120. Without it, a run starts at the base if it is the first, else behind the
    // previous run.
    if (flags & 0x1) data = f.base + uint64_t(int64_t(int32_t(r.GetBits(32))));
    f.first_run = false;
    const bool has_first = (flags & 0x4) != 0;
    const uint32_t first_flags = has_first ? r.GetBits(32) : 0;
    const bool d_arr = flags & 0x100, s_arr = flags & 0x200, f_arr = flags & 0x400, c_arr = flags & 0x800;
    const uint32_t per = 4 * (uint32_t(d_arr) + s_arr + f_arr + c_arr);
    if (per) {
      // The count is bounded by the bytes left when samples have fields of their own. Otherwise
      // the run takes no space per sample, so the file size bounds it: 10000 bytes with samples of
      // 100 allow at most 101.
      count = BoundedCount(r, count, per);
    } else {
      const uint32_t each = std::max<uint32_t>(f.size, 1);
      count = uint32_t(std::min<uint64_t>(count, uint64_t(m_total) / each + 1));
    }
    if ((!d_arr && !f.has_duration) || (!s_arr && !f.has_size)) {
      Log("track run without defaults dropped");
      return;
    }
    // For a track that is not played t is null, yet the loop still runs, because next_data has to
    // reach the end of this run for the runs after it.
    DemuxTrack* t = f.track >= 0 ? &m_movie->tracks[size_t(f.track)] : nullptr;
    int64_t dts = t ? m_next_dts[size_t(f.track)] : 0;
    for (uint32_t k = 0; k < count; ++k) {
      Sample s;
      s.duration = d_arr ? r.GetBits(32) : f.duration;
      s.size = s_arr ? r.GetBits(32) : f.size;
      // If neither trex nor tfhd gave flags the value is 0, which SyncFlags takes as a sync
      // sample. The first-sample flags replace those of sample 0 only.
      uint32_t w = f_arr ? r.GetBits(32) : f.sample_flags;
      if (k == 0 && has_first) w = first_flags;
      const uint32_t off = c_arr ? r.GetBits(32) : 0;
      s.offset = int64_t(data);
      s.dts = dts;
      s.cts = dts + (version == 1 ? int64_t(int32_t(off)) : int64_t(off));
      s.sync = SyncFlags(w);
      data += s.size;
      dts += s.duration;
      // Past the limit samples are no longer stored, but offsets and times keep advancing.
      if (t && t->samples.size() < kMaxSamplesPerTrack) t->samples.push_back(s);
    }
    f.next_data = data;
    // The next run of this track, in this fragment or a later one, carries on from this decode
    // time.
    if (t) m_next_dts[size_t(f.track)] = dts;
  }

  // A track's samples from its tables.
  void LayOutSamples(TrakState* ts) {
    DemuxTrack& t = ts->track;
    const bool constant = ts->has_stsz && ts->constant_size != 0;
    size_t n = 0;
    // A stsz takes precedence over a stz2. The count chosen here never exceeds the table that
    // size_of reads from, so its index stays in range.
    if (ts->has_stsz) {
      n = constant ? ts->size_count : ts->sizes.size();
    } else if (ts->has_stz2) {
      n = ts->stz2_sizes.size();
    }
    if (constant) n = std::min<uint64_t>(n, uint64_t(m_total) / ts->constant_size + 1);
    n = std::min(n, kMaxSamplesPerTrack);
    const std::vector<uint64_t>& chunks = ts->has_stco ? ts->stco : ts->co64;
    // Without a chunk map or chunk offsets no sample can be placed, so the track is kept with none
    // from its tables.
    if (ts->stsc.empty() || chunks.empty()) n = 0;
    auto size_of = [&](size_t i) -> uint32_t {
      if (constant) return ts->constant_size;
      return ts->has_stsz ? ts->sizes[i] : ts->stz2_sizes[i];
    };
    size_t e = 0;
    // Chunk k is counted from 0 and first_chunk from 1. With entries (1, 3) and (4, 2), chunks 0
    // to 2 hold three samples each and chunk 3 moves on to the entry with two.
    for (size_t k = 0; k < chunks.size() && t.samples.size() < n; ++k) {
      while (e + 1 < ts->stsc.size() && ts->stsc[e + 1].first_chunk <= k + 1) ++e;
      uint64_t off = chunks[k];
      for (uint32_t j = 0; j < ts->stsc[e].samples_per_chunk && t.samples.size() < n; ++j) {
        Sample s;
        // Limiting the offset to half the range lets later code add a sample size without
        // overflow.
        s.offset = int64_t(std::min<uint64_t>(off, uint64_t(INT64_MAX / 2)));
        s.size = size_of(t.samples.size());
        off += s.size;
        t.samples.push_back(s);
      }
    }
    // Decode and composition times, sync samples.
    size_t si = 0, ci = 0;
    uint32_t s_left = 0, c_left = 0, delta = 0;
    int64_t offset = 0;
    int64_t dts = 0;
    for (auto& s : t.samples) {
      // A loop and not a single test, so that entries with a count of 0 are passed over. For (2,
      // 10), (1, 20) the samples start at 0, 10 and 20. Once the table is used up, the last
      // duration repeats; ctts offsets work the same way.
      while (s_left == 0 && si < ts->stts.size()) {
        s_left = ts->stts[si].first;
        delta = ts->stts[si].second;
        ++si;
      }
      if (s_left) --s_left;
      while (c_left == 0 && ci < ts->ctts.size()) {
        c_left = ts->ctts[ci].first;
        offset = ts->ctts[ci].second;
        ++ci;
      }
      if (c_left) --c_left;
      s.dts = dts;
      s.cts = dts + offset;
      s.duration = delta;
      // With no stss box each sample counts as sync. With one, even an empty one, only the samples
      // it lists do, numbered from 1; numbers out of range are ignored.
      s.sync = !ts->has_stss;
      dts += delta;
    }
    for (uint32_t k : ts->stss) {
      if (k >= 1 && k <= t.samples.size()) t.samples[k - 1].sync = true;
    }
  }

  void CloseTrak() {
    m_trak_open = false;
    TrakState& ts = m_trak;
    int index = -1;
    // A timescale of 0 could not place any sample in time, as ScaleTime would turn every time into
    // 0.
    if (ts.supported && ts.track.timescale == 0) {
      Log("track with timescale 0 refused");
    } else if (ts.supported && m_movie->tracks.size() < size_t(kMaxTracks)) {
      LayOutSamples(&ts);
      // Leading empty edits delay the track; the first edit's media time
      // is where its presentation starts.
      int64_t delay = 0;
      for (const auto& e : ts.elst) {
        if (e.media_time == -1) {
          // Needs the mvhd to have been read before the trak closes, since a movie timescale of 0
          // makes this delay 0. An empty edit of 300 at timescale 600 delays the track by 5000000,
          // half a second.
          delay += ScaleTime(e.segment_duration, m_movie->movie_timescale);
          continue;
        }
        // The media time is subtracted: 1024 at a timescale of 48000 moves the track 213333 units
        // earlier. Edits after the first that is not empty are left out of account.
        if (e.media_time >= 0) delay -= ScaleTime(e.media_time, ts.track.timescale);
        break;
      }
      ts.track.edit_shift = delay;
      index = int(m_movie->tracks.size());
      const Sample* last = ts.track.samples.empty() ? nullptr : &ts.track.samples.back();
      // Fragments continue behind the samples from the movie header, or start at 0 if there are
      // none.
      m_next_dts[size_t(index)] = last ? last->dts + last->duration : 0;
      m_movie->tracks.push_back(std::move(ts.track));
    } else if (ts.supported) {
      Log("more than five tracks: track ignored");
    }
    // Tracks that are not played are listed too, with -1. A played track without a tkhd is listed
    // under ID 0.
    if (ts.has_tkhd && m_track_ids.size() < kMaxTrackIds) m_track_ids.emplace_back(ts.track.track_id, index);
    if (!ts.has_tkhd && index >= 0) m_track_ids.emplace_back(0, index);
  }

  static constexpr uint32_t kWindow = 0x10000;
  ByteSource& m_src;
  Mp4Movie* m_movie;
  // Held by reference, so the function passed in has to outlive the walker; BuildBoxTreeMode
  // ensures this by keeping the walker local to the call.
  const LogFn& m_log;
  HeaderMode m_mode = HeaderMode::kPlain;
  int64_t m_total = 0;
  std::vector<uint8_t> m_win;
  // An offset of -1 means that the window holds nothing usable.
  int64_t m_win_off = -1;
  std::vector<uint8_t> m_box;
  TrakState m_trak;
  bool m_trak_open = false;
  std::vector<std::pair<uint32_t, int>> m_track_ids;  // tkhd track_ID -> movie track (-1: not played)
  std::vector<Trex> m_trex;
  uint64_t m_moof = 0;
  uint64_t m_traf_data_end = 0;
  bool m_first_traf = true;
  TrafState m_traf;
  // Indexed like the movie's tracks and counted in each track's own timescale.
  int64_t m_next_dts[kMaxTracks] = {};
};

}  // namespace

// The movie is reset first, so nothing from an earlier parse survives, not even on failure. A null
// force has the mode detected from the first box. True means that the walk ran, not that tracks
// were found.
bool BuildBoxTreeMode(ByteSource& source, Mp4Movie* movie, const LogFn& log, const HeaderMode* force) {
  *movie = Mp4Movie();
  Walker w(source, movie, log);
  return w.Run(force);
}

bool BuildBoxTree(ByteSource& source, Mp4Movie* movie, const LogFn& log) {
  return BuildBoxTreeMode(source, movie, log, nullptr);
}

}  // namespace vlqmp4dmx
