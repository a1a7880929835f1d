// The HTTP sink's FLV tag splitter over hostile byte streams. The input is
// the stream, then five setting bytes: a seed of two for the cut points,
// two for the read capacity (1 to 65536) and one for the largest piece.
// The stream is fed in pieces, drained after each as the stream does, and
// the chunks must equal those of one whole feed drained at the end: the
// cuts never change what is handed out. Each read stays within its
// capacity, the header chunks come first, and never more bytes come out
// than went in.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "flv_profile.h"
#include "fuzz_support.h"

using namespace velkhttpsink;

namespace {

struct Out {
  std::vector<int32_t> types;
  std::vector<uint32_t> sizes;
  std::vector<uint8_t> bytes;
};

void Drain(CFlvProfile& p, std::vector<uint8_t>& buffer, Out* out) {
  const uint32_t capacity = static_cast<uint32_t>(buffer.size());
  for (;;) {
    if (!p.Next()) std::abort();
    int32_t type = -1;
    uint32_t n = p.Read(&type, buffer.data(), capacity);
    if (n == 0) return;
    if (n > capacity || type < FLV_CHUNK_HEADER || type > FLV_CHUNK_CONTINUATION) std::abort();
    if (type == FLV_CHUNK_HEADER) {
      for (int32_t t : out->types)
        if (t != FLV_CHUNK_HEADER) std::abort();
    }
    out->types.push_back(type);
    out->sizes.push_back(n);
    out->bytes.insert(out->bytes.end(), buffer.begin(), buffer.begin() + n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::EngineInput in;
  if (!in.Read(data, size)) return 0;
  const uint32_t capacity = (uint32_t(in.cfg[2]) << 8 | in.cfg[3]) + 1;
  const uint32_t largest = 1 + (uint32_t(in.cfg[4]) << 4);
  velkfuzz::Rng rng(in.Seed());
  // Exact sizes, so a read or write past either end is seen.
  std::vector<uint8_t> buffer(capacity);

  auto whole = CreateFlvProfile(FLV_PROFILE_H264);
  if (!whole) std::abort();
  Out expected;
  {
    std::vector<uint8_t> copy(data, data + in.n);
    whole->Feed(copy.data(), static_cast<uint32_t>(copy.size()));
    Drain(*whole, buffer, &expected);
  }

  auto cut = CreateFlvProfile(FLV_PROFILE_H264);
  Out got;
  for (size_t pos = 0; pos < in.n;) {
    size_t n = rng.Range(1, largest);
    if (n > in.n - pos) n = in.n - pos;
    std::vector<uint8_t> piece(data + pos, data + pos + n);
    cut->Feed(piece.data(), static_cast<uint32_t>(n));
    Drain(*cut, buffer, &got);
    pos += n;
  }
  if (got.types != expected.types || got.sizes != expected.sizes || got.bytes != expected.bytes) std::abort();
  if (got.bytes.size() > in.n) std::abort();
  if (cut->HasVideo() != whole->HasVideo() || cut->HasAudio() != whole->HasAudio()) std::abort();
  return 0;
}
