// The MP4 demultiplexer's parser (filters/demux/vlqmp4dmx): the box walk
// over the input in both header modes, track set-up and the preparation
// and NAL rewrite of every sample the tables name; then the walk again with
// the header mode forced and the file read through a source that ends
// early, and the NAL rewrite and HEVC framing decision straight over the
// input. The last byte: bits 0-1 the NAL length size minus one, bit 2 the
// forced mode (scrambled), bits 3-7 where the early end falls (in 32nds of
// the input).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "mp4_core.h"

namespace {

// Reads fail past `limit` bytes, as a file cut while it is read.
class CutSource : public vlqmp4dmx::ByteSource {
 public:
  CutSource(const std::vector<uint8_t>& bytes, size_t limit) : m_bytes(bytes), m_limit(limit) {}
  int64_t Length() override { return int64_t(m_bytes.size()); }
  bool Read(int64_t offset, uint32_t size, uint8_t* out) override {
    if (offset < 0 || uint64_t(offset) > m_limit || size > m_limit - uint64_t(offset)) return false;
    std::copy(m_bytes.begin() + offset, m_bytes.begin() + offset + size, out);
    return true;
  }

 private:
  const std::vector<uint8_t>& m_bytes;
  size_t m_limit;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  const std::vector<uint8_t>& bytes = in.bytes;

  vlqmp4dmx::ParseAndPrepareAll(bytes.data(), bytes.size());

  const vlqmp4dmx::HeaderMode forced =
      (in.knob & 4) ? vlqmp4dmx::HeaderMode::kScrambled : vlqmp4dmx::HeaderMode::kPlain;
  CutSource cut(bytes, bytes.size() - bytes.size() * (in.knob >> 3) / 32);
  vlqmp4dmx::Mp4Movie movie;
  if (vlqmp4dmx::BuildBoxTreeMode(cut, &movie, nullptr, &forced)) vlqmp4dmx::SetupVideoFormats(&movie);

  const int length_size = (in.knob & 3) + 1;
  vlqmp4dmx::DecideHevcFraming(bytes.data(), bytes.size(), length_size);
  // Room for a start code in place of every 1-byte length.
  std::vector<uint8_t> sample(bytes.size() * 4 + 16);
  std::copy(bytes.begin(), bytes.end(), sample.begin());
  std::vector<uint8_t> scratch;
  vlqmp4dmx::RewriteToAnnexB(sample.data(), bytes.size(), sample.size(), length_size, &scratch);
  // And with no room to grow.
  std::vector<uint8_t> tight(bytes);
  vlqmp4dmx::RewriteToAnnexB(tight.data(), tight.size(), tight.size(), length_size, &scratch);
  return 0;
}
