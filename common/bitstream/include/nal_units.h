// Annex B byte streams: start codes, the NAL units between them, and the
// removal of emulation-prevention bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkbits {

class CBitReader;

// Offset of the first 00 00 01 at or after `from` that lies wholly inside
// `size` bytes, or `size` when there is none. With `resume` given it is set,
// when none is found, to where a later call over more bytes must start so
// that it misses none (positions behind it were ruled out).
size_t FindStartCode(const uint8_t* p, size_t size, size_t from, size_t* resume = nullptr);

// The same, with `code_len` set to 4 when a zero byte at or after `from`
// comes just before it (the 00 00 00 01 form, whose offset is returned) and
// to 3 otherwise (0 when none is found).
size_t NextStartCode(const uint8_t* p, size_t size, size_t from, size_t* code_len);

// Moves the reader (byte-aligned first) to the next 00 00 01; throws
// CBitOverrun when no start code is left.
void SeekStartCode(CBitReader& r);

// One NAL unit of a byte stream.
struct NalUnit {
  size_t code = 0;   // offset of its start code (the zero of a four-byte one included)
  size_t begin = 0;  // offset of its header byte
  size_t end = 0;    // its end: zero bytes before the next start code left out; the last runs to the data's end
  bool last = false; // no start code follows it
};

// Walks the NAL units of an Annex B buffer, first to last.
class CNalScanner {
 public:
  CNalScanner(const uint8_t* p, size_t size);
  // Offset of the first start code (size when there is none).
  size_t first() const { return m_code; }
  // The next NAL unit (empty when two start codes touch); false at the end.
  bool Next(NalUnit* nal);

 private:
  const uint8_t* m_p;
  size_t m_size;
  size_t m_code;
  size_t m_codeLen;
};

// Start codes of a byte stream that arrives in pieces. A code is reported
// once its header byte (the byte after the 01, never itself taken as the
// first zero of another code) has arrived; its run is every zero byte
// before the 01 back to the last other byte or header.
class CStartCodeSearch {
 public:
  struct Code {
    size_t header = 0;     // offset of the header byte in the piece
    size_t runStart = 0;   // offset of the run's first zero in the piece (0 when carried)
    bool carried = false;  // the run began in an earlier piece
  };
  // The next code whose header byte lies in p[*pos, n), with *pos moved
  // past it; false when the piece ends first (*pos = n).
  bool Next(const uint8_t* p, size_t n, size_t* pos, Code* code);
  // A run under way at the end of the last piece: its zeros so far, whether
  // its 01 came, whether it began in an earlier piece, else where it began
  // in the last piece.
  bool pending() const { return m_zeros != 0; }
  uint64_t zeros() const { return m_zeros; }
  bool one() const { return m_one; }
  bool pendingCarried() const { return m_carried; }
  size_t pendingStart() const { return m_start; }
  void Reset() { *this = CStartCodeSearch(); }

 private:
  void Hold(size_t start, uint64_t zeros, bool one, bool carried) {
    m_start = start;
    m_zeros = zeros;
    m_one = one;
    m_carried = carried;
  }

  uint64_t m_zeros = 0;
  bool m_one = false;
  bool m_carried = false;
  size_t m_start = 0;
};

// NAL unit types of a header byte (H.264) or of the first header byte (HEVC).
inline int H264NalType(uint8_t header) { return header & 0x1F; }
inline int HevcNalType(uint8_t header) { return (header >> 1) & 0x3F; }

// Copies a NAL unit without its emulation-prevention bytes (each 03 that
// follows two zero bytes), stopping once `limit` bytes are out. False when
// an 03 so placed is followed by a byte above 3, which no encoder writes;
// the copy is made in full all the same.
bool RemoveEmulationPrevention(const uint8_t* nal, size_t size, std::vector<uint8_t>* out,
                               size_t limit = SIZE_MAX);

// Rewrites NAL units each behind a big-endian length of `length_size`
// bytes (1 to 4) as start-code units (00 00 00 01) appended to out.
// Zero-length units are written as a bare start code unless skip_empty.
// False when a length runs past the data (out then holds the units before).
bool AppendLengthPrefixedAsAnnexB(const uint8_t* p, size_t size, int length_size, bool skip_empty,
                                  std::vector<uint8_t>* out);

}  // namespace velkbits
