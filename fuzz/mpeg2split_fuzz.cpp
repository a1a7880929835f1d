// The MPEG-2 splitter's reading of a program stream
// (platform/filters/mpeg2split): the stream scan at connection (pack, PES
// and sequence headers, MPEG audio, AC-3 and LPCM headers), a walk of every
// packet from the start and from a seek point, and the header parsers on
// the raw bytes. A source that serves short reads stands in for the file.
#include <cstdint>
#include <cstring>

#include "ps_format.h"
#include "ps_reader.h"

using namespace velkmpeg2split;

namespace {

// Memory in pieces of at most 4093 bytes, as a reader near a cut may give.
class ChoppySource : public ByteSource {
 public:
  ChoppySource(const uint8_t* p, size_t n) : m_mem(p, n), m_n(n) {}
  int64_t Length() override { return int64_t(m_n); }
  int64_t Read(int64_t offset, size_t n, uint8_t* out) override { return m_mem.Read(offset, n < 4093 ? n : 4093, out); }

 private:
  MemorySource m_mem;
  size_t m_n;
};

void Walk(ByteSource* src, int64_t from, volatile uint8_t* sink) {
  PsCursor c(src);
  c.Seek(from);
  Packet pk;
  while (c.Next(&pk)) {
    if (pk.size) *sink = uint8_t(*sink + pk.data[0] + pk.data[pk.size - 1]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volatile uint8_t sink = 0;
  ChoppySource src(data, size);
  ProgramInfo info;
  if (ScanProgram(&src, &info)) {
    Walk(&src, 0, &sink);
    for (const StreamInfo& s : info.streams) {
      const bool video = s.kind == StreamKind::kMpeg1Video || s.kind == StreamKind::kMpeg2Video;
      if (video && !s.video.bytes.empty()) sink = uint8_t(sink + s.video.bytes.back());
      for (int64_t target : {info.duration / 2, info.duration - 1, int64_t(1) << 40}) {
        int64_t offset = 0, time = 0;
        FindSeekPoint(&src, info, s.key, video, target, &offset, &time);
        if (target == info.duration / 2) Walk(&src, offset, &sink);
      }
    }
  }
  // The header parsers straight on the bytes.
  for (size_t at = FindStartCode(data, size, 0); at < size; at = FindStartCode(data, size, at + 3)) {
    Unit u;
    size_t need = 0;
    if (ReadUnit(data + at, size - at, &u, &need) == ReadResult::kOk && u.kind == UnitKind::kPes)
      sink = uint8_t(sink + u.payload_size);
    VideoHeader v;
    if (at + 4 <= size && data[at + 3] == 0xB3 && ParseSequenceHeader(data + at, size - at, &v))
      sink = uint8_t(sink + v.bytes.size());
  }
  MpegAudioHeader a;
  Ac3Header ac3;
  LpcmHeader lpcm;
  if (FindMpegAudio(data, size, &a)) sink = uint8_t(sink + a.frame_bytes);
  if (FindAc3(data, size, &ac3)) sink = uint8_t(sink + ac3.frame_bytes);
  if (ParseLpcmHeader(data, size, &lpcm)) sink = uint8_t(sink + lpcm.bits);
  return 0;
}
