/*
 * Builds the parts of an AVI file as byte vectors: the padded header, the index and single chunks.
 * The header's length depends only on the number of streams and the sizes of their formats, so a
 * caller can reserve its place, write chunks behind it and build it again later with the final
 * counts at the same length. The size functions must agree with what the writing functions append,
 * or the padding comes out wrong.
 */
#include "avi_format.h"

#include <cstring>

namespace velkavidest {

namespace {

constexpr DWORD kHeaderAlign = 2048;

// The first character lands in the lowest byte, and u32 writes that byte first, so the text reads
// in order in the file.
DWORD Fcc(const char s[4]) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }

// Appends little-endian fields.
class Bytes {
 public:
  explicit Bytes(std::vector<BYTE>& out) : m_out(out) {}
  void u32(DWORD v) {
    for (int i = 0; i < 4; i++) m_out.push_back(BYTE(v >> (8 * i)));
  }
  void u16(WORD v) {
    m_out.push_back(BYTE(v));
    m_out.push_back(BYTE(v >> 8));
  }
  void fcc(const char s[4]) { u32(Fcc(s)); }
  void raw(const std::vector<BYTE>& b) { m_out.insert(m_out.end(), b.begin(), b.end()); }
  void zeros(size_t n) { m_out.insert(m_out.end(), n, 0); }
  size_t size() const { return m_out.size(); }
  // Writes the 32-bit value at `at`.
  void patch(size_t at, DWORD v) {
    for (int i = 0; i < 4; i++) m_out[at + i] = BYTE(v >> (8 * i));
  }

 private:
  std::vector<BYTE>& m_out;
};

constexpr DWORD kAvihSize = 56;
constexpr DWORD kStrhSize = 56;

// Counts the list header, 'strh' and 'strf' with its pad byte. A 40-byte format gives 12 + 64 + 48
// = 124.
DWORD StrlSize(const AviStream& s) {
  DWORD strf = DWORD(s.format.size() + (s.format.size() & 1));
  return 12 + (8 + kStrhSize) + (8 + strf);
}

// 'RIFF' list header, 'hdrl' list and 'movi' list header, without padding.
DWORD UnpaddedLength(const std::vector<AviStream>& streams) {
  DWORD hdrl = 12 + 8 + kAvihSize;
  for (const AviStream& s : streams) hdrl += StrlSize(s);
  return 12 + hdrl + 12;
}

void WriteStrl(Bytes& b, const AviStream& s) {
  b.fcc("LIST");
  // A list's size leaves out its own id and size field, 8 bytes.
  b.u32(StrlSize(s) - 8);
  b.fcc("strl");
  b.fcc("strh");
  b.u32(kStrhSize);
  b.fcc(s.video ? "vids" : "auds");
  b.u32(s.handler);
  b.u32(0);  // dwFlags
  b.u16(0);  // wPriority
  b.u16(0);  // wLanguage
  b.u32(0);  // dwInitialFrames
  b.u32(s.scale);
  b.u32(s.rate);
  b.u32(0);  // dwStart
  b.u32(s.length);
  b.u32(s.suggested_buffer);
  b.u32(0xFFFFFFFF);  // dwQuality: default
  b.u32(s.sample_size);
  b.u16(0);
  b.u16(0);
  b.u16(WORD(s.width));
  b.u16(WORD(s.height));
  b.fcc("strf");
  // The stored size is without the pad byte, which StrlSize does count.
  b.u32(DWORD(s.format.size()));
  b.raw(s.format);
  if (s.format.size() & 1) b.zeros(1);
}

}  // namespace

DWORD HeaderLength(const std::vector<AviStream>& streams) {
  // Room for the padding chunk's own header.
  DWORD least = UnpaddedLength(streams) + 8;
  // Rounds up to the next multiple. One stream with a 40-byte format needs 224 + 8 = 232 bytes and
  // gets 2048.
  return (least + kHeaderAlign - 1) / kHeaderAlign * kHeaderAlign;
}

std::vector<BYTE> BuildHeader(const AviMain& main, const std::vector<AviStream>& streams, DWORD movi_end,
                              DWORD file_end) {
  const DWORD length = HeaderLength(streams);
  std::vector<BYTE> out;
  out.reserve(length);
  Bytes b(out);
  b.fcc("RIFF");
  b.u32(file_end - 8);
  b.fcc("AVI ");

  b.fcc("LIST");
  size_t hdrl_size_at = b.size();
  b.u32(0);
  b.fcc("hdrl");
  b.fcc("avih");
  b.u32(kAvihSize);
  b.u32(main.usec_per_frame);
  b.u32(main.max_bytes_per_sec);
  b.u32(0);  // dwPaddingGranularity
  b.u32(main.flags);
  b.u32(main.total_frames);
  b.u32(0);  // dwInitialFrames
  b.u32(DWORD(streams.size()));
  b.u32(main.suggested_buffer);
  b.u32(DWORD(main.width));
  b.u32(DWORD(main.height));
  b.zeros(16);  // dwReserved
  for (const AviStream& s : streams) WriteStrl(b, s);
  // The list size covers what follows its size field, the 'hdrl' type included, and is known only
  // now.
  b.patch(hdrl_size_at, DWORD(b.size() - hdrl_size_at - 4));

  // Padding up to the 'movi' list header.
  DWORD junk = length - DWORD(b.size()) - 8 - 12;
  // The padding leaves room for its own 8-byte header and the 12-byte 'movi' list header. In the
  // 2048-byte example 212 bytes are written so far, so it is 1816. HeaderLength counted both, so
  // the subtraction cannot wrap.
  b.fcc("JUNK");
  b.u32(junk);
  b.zeros(junk);

  b.fcc("LIST");
  // length - 4 is the position of the 'movi' type, where the list's size starts counting. An empty
  // list has size 4.
  b.u32(movi_end - (length - 4));
  b.fcc("movi");
  return out;
}

std::vector<BYTE> BuildIndex(const std::vector<AviIndexEntry>& entries) {
  std::vector<BYTE> out;
  out.reserve(8 + entries.size() * 16);
  Bytes b(out);
  b.fcc("idx1");
  b.u32(DWORD(entries.size() * 16));
  for (const AviIndexEntry& e : entries) {
    b.u32(e.ckid);
    b.u32(e.flags);
    b.u32(e.offset);
    b.u32(e.size);
  }
  return out;
}

// Stream 12 with "wb" gives "12wb". Two digits are kept, so numbers from 100 on would repeat ids.
DWORD ChunkId(int stream, const char type[2]) {
  char id[4] = {char('0' + (stream / 10) % 10), char('0' + stream % 10), type[0], type[1]};
  return Fcc(id);
}

std::vector<BYTE> BuildChunk(DWORD ckid, const BYTE* data, DWORD size) {
  std::vector<BYTE> out;
  out.reserve(8 + size + 1);
  Bytes b(out);
  b.u32(ckid);
  b.u32(size);
  if (size) out.insert(out.end(), data, data + size);
  // The pad byte keeps the next chunk on an even position and is not part of the stored size.
  if (size & 1) out.push_back(0);
  return out;
}

}  // namespace velkavidest
