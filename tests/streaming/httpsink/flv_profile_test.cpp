// The FLV tag splitter: header block, typed chunks, tags and file headers
// cut across feeds, the header size bound, absurd tag sizes and hostile
// bytes. Real streams are made with ffmpeg into a temporary folder.
#include "flv_profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "testing.h"

using namespace velkhttpsink;

namespace {

using Bytes = std::vector<uint8_t>;

struct Chunk {
  int32_t type;
  Bytes bytes;
  bool operator==(const Chunk& o) const { return type == o.type && bytes == o.bytes; }
};

Bytes FileHeader(uint8_t flags) { return {'F', 'L', 'V', 1, flags, 0, 0, 0, 9, 0, 0, 0, 0}; }

// A tag with `dataSize` data bytes; the first ones are `lead`, the rest a
// counting pattern.
Bytes Tag(uint8_t type, uint32_t dataSize, Bytes lead = {}, uint32_t time = 0) {
  Bytes t = {type, uint8_t(dataSize >> 16), uint8_t(dataSize >> 8), uint8_t(dataSize), uint8_t(time >> 16),
             uint8_t(time >> 8), uint8_t(time), uint8_t(time >> 24), 0, 0, 0};
  t.resize(11 + dataSize);
  for (uint32_t i = 0; i < dataSize; ++i) t[11 + i] = i < lead.size() ? lead[i] : uint8_t(i * 7 + type);
  uint32_t prev = dataSize + 11;
  for (int s = 24; s >= 0; s -= 8) t.push_back(uint8_t(prev >> s));
  return t;
}

// A tag of `total` bytes in all.
Bytes TagOfTotal(uint8_t type, uint32_t total, Bytes lead = {}) { return Tag(type, total - 15, std::move(lead)); }

Bytes Script(uint32_t dataSize = 40) { return Tag(18, dataSize, {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a'}); }
Bytes AvcHeader() { return Tag(9, 30, {0x17, 0, 0, 0, 0, 1, 0x64}); }
Bytes AacHeader() { return Tag(8, 4, {0xAF, 0, 0x12, 0x10}); }
Bytes KeyFrame(uint32_t dataSize = 100) { return Tag(9, dataSize, {0x17, 1, 0, 0, 0}); }
Bytes InterFrame(uint32_t dataSize = 50) { return Tag(9, dataSize, {0x27, 1, 0, 0, 0}); }
Bytes AacFrame(uint32_t dataSize = 20) { return Tag(8, dataSize, {0xAF, 1}); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// What the stream does after each feed: next and read alternately until
// read gives nothing. The buffer has the exact capacity, so a write past
// it is seen by the address sanitizer.
void Drain(CFlvProfile& p, uint32_t capacity, std::vector<Chunk>* out) {
  std::vector<uint8_t> buffer(capacity);
  for (;;) {
    p.Next();
    int32_t type = -1;
    uint32_t n = p.Read(&type, buffer.data(), capacity);
    if (n == 0) break;
    ASSERT_LE(n, capacity);
    out->push_back({type, Bytes(buffer.begin(), buffer.begin() + n)});
  }
}

std::vector<Chunk> FeedWhole(const Bytes& stream, uint32_t capacity = 2048) {
  auto p = CreateFlvProfile(FLV_PROFILE_H264);
  std::vector<Chunk> out;
  p->Feed(stream.data(), static_cast<uint32_t>(stream.size()));
  Drain(*p, capacity, &out);
  return out;
}

// Feeds the stream cut at the given sizes (the last piece takes the rest),
// draining after every piece. Each piece is copied to a buffer of its exact
// size so that a read past it is seen.
std::vector<Chunk> FeedPieces(const Bytes& stream, const std::vector<uint32_t>& sizes, uint32_t capacity = 2048) {
  auto p = CreateFlvProfile(FLV_PROFILE_H264);
  std::vector<Chunk> out;
  size_t pos = 0;
  for (size_t i = 0; pos < stream.size(); ++i) {
    size_t n = i < sizes.size() ? std::min<size_t>(sizes[i], stream.size() - pos) : stream.size() - pos;
    Bytes piece(stream.begin() + pos, stream.begin() + pos + n);
    EXPECT_TRUE(p->Feed(piece.data(), static_cast<uint32_t>(n)));
    Drain(*p, capacity, &out);
    pos += n;
  }
  return out;
}

Bytes Joined(const std::vector<Chunk>& chunks) {
  Bytes all;
  for (const Chunk& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
  return all;
}

std::vector<int32_t> Types(const std::vector<Chunk>& chunks) {
  std::vector<int32_t> t;
  for (const Chunk& c : chunks) t.push_back(c.type);
  return t;
}

// A real stream made by ffmpeg into a temporary folder, once per test
// process.
class FfmpegFlv {
 public:
  // H.264 + AAC, a key frame every third picture.
  static const FfmpegFlv& AudioVideo() {
    static FfmpegFlv f("-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine -t 1 -c:v libx264 -g 3 "
                       "-sc_threshold 0 -c:a aac");
    return f;
  }
  // AAC only.
  static const FfmpegFlv& AudioOnly() {
    static FfmpegFlv f("-f lavfi -i sine -t 1 -c:a aac");
    return f;
  }
  bool ok = false;
  std::string dir;
  std::string path;
  Bytes bytes;

 private:
  explicit FfmpegFlv(const std::string& args) {
    if (!velktest::have_tool("ffmpeg")) return;
    char tmpl[] = "/tmp/flv-profile-test-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    path = dir + "/stream.flv";
    std::string cmd = "ffmpeg -nostdin -v error -y " + args + " -f flv " + path;
    if (velktest::run_program("/bin/sh", {"-c", cmd}) != 0) return;
    std::string data = velktest::read_file(path);
    bytes.assign(data.begin(), data.end());
    ok = bytes.size() > 13;
  }
  ~FfmpegFlv() {
    if (!dir.empty()) velktest::run_program("/bin/rm", {"-rf", dir});
  }
};

#define REQUIRE_FFMPEG(f, which)                                   \
  const FfmpegFlv& f = FfmpegFlv::which();                          \
  if (!f.ok) GTEST_SKIP() << "ffmpeg is missing or failed; skipped"

// The tags of a well-formed stream after the file header, each whole.
std::vector<Bytes> WalkTags(const Bytes& s) {
  std::vector<Bytes> tags;
  size_t pos = 13;
  while (pos + 15 <= s.size()) {
    size_t total = ((size_t(s[pos + 1]) << 16) | (size_t(s[pos + 2]) << 8) | s[pos + 3]) + 15;
    if (pos + total > s.size()) break;
    tags.emplace_back(s.begin() + pos, s.begin() + pos + total);
    pos += total;
  }
  return tags;
}

}  // namespace

TEST(FlvProfileHolder, MakesASplitterForNumber98Only) {
  auto p = CreateFlvProfile(98);
  ASSERT_NE(p, nullptr);
  auto* h264 = dynamic_cast<CFlvH264Profile*>(p.get());
  ASSERT_NE(h264, nullptr);
  EXPECT_EQ(h264->ProfileNumber(), 98);
  EXPECT_TRUE(h264->HeaderPending());
  EXPECT_FALSE(p->HasVideo());
  EXPECT_FALSE(p->HasAudio());
  for (int n : {0, 1, 97, 99, 100, -98, 256 + 98}) EXPECT_EQ(CreateFlvProfile(n), nullptr) << n;
}

TEST(FlvProfile, HeaderBlockThenTypedTags) {
  const Bytes header = Cat({FileHeader(0x05), Script(), AvcHeader(), AacHeader()});
  auto p = CreateFlvProfile(98);
  std::vector<Chunk> out;
  ASSERT_TRUE(p->Feed(header.data(), static_cast<uint32_t>(header.size())));
  Drain(*p, 2048, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, FLV_CHUNK_HEADER);
  EXPECT_EQ(out[0].bytes.size(), 13u + Script().size() + AvcHeader().size() + AacHeader().size());
  EXPECT_EQ(out[0].bytes, header);
  EXPECT_TRUE(p->HasVideo());
  EXPECT_TRUE(p->HasAudio());

  // Nothing more until frames arrive.
  out.clear();
  Drain(*p, 2048, &out);
  EXPECT_TRUE(out.empty());

  // A 5000-byte key frame read with 2048 bytes, then an inter frame, an
  // audio frame and a video tag without data.
  const Bytes key = TagOfTotal(9, 5000, {0x17, 1});
  const Bytes inter = InterFrame();
  const Bytes aac = AacFrame();
  const Bytes empty = Tag(9, 0);
  const Bytes frames = Cat({key, inter, aac, empty});
  ASSERT_TRUE(p->Feed(frames.data(), static_cast<uint32_t>(frames.size())));
  Drain(*p, 2048, &out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(Types(out), (std::vector<int32_t>{1, 3, 3, 2, 3, 2}));
  EXPECT_EQ(out[0].bytes.size(), 2048u);
  EXPECT_EQ(out[1].bytes.size(), 2048u);
  EXPECT_EQ(out[2].bytes.size(), 904u);
  EXPECT_EQ(Joined(out), frames);
}

TEST(FlvProfile, HeaderCompletesWithThePartsTheFlagsAnnounce) {
  struct Case {
    const char* name;
    uint8_t flags;
    Bytes tags;   // the tags after the file header, before the first frame
    Bytes parts;  // what of them belongs in the header block
    bool video, audio;
  } cases[] = {
      {"video only", 0x01, Cat({Script(), AvcHeader()}), Cat({Script(), AvcHeader()}), true, false},
      {"audio only", 0x04, Cat({Script(), AacHeader()}), Cat({Script(), AacHeader()}), false, true},
      {"neither", 0x00, Script(), Script(), false, false},
      // Tags of other types, a second script tag and a video tag once the
      // video part is there are dropped while the header collects.
      {"drops extras", 0x05,
       Cat({Tag(7, 20), Script(), Script(60), AvcHeader(), KeyFrame(), Tag(15, 3), AacHeader()}),
       Cat({Script(), AvcHeader(), AacHeader()}), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = c.video ? KeyFrame() : AacFrame();
    // After the header: script tags and other types are dropped.
    const Bytes stream = Cat({FileHeader(c.flags), c.tags, Script(), Tag(0, 5), Tag(31, 9), frame});
    std::vector<Chunk> out = FeedWhole(stream);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, FLV_CHUNK_HEADER);
    EXPECT_EQ(out[0].bytes, Cat({FileHeader(c.flags), c.parts}));
    EXPECT_EQ(out[1].type, c.video ? FLV_CHUNK_KEY_VIDEO : FLV_CHUNK_AUDIO);
    EXPECT_EQ(out[1].bytes, frame);
    auto p = CreateFlvProfile(98);
    p->Feed(stream.data(), static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(p->HasVideo(), c.video);
    EXPECT_EQ(p->HasAudio(), c.audio);
  }
}

TEST(FlvProfile, HeaderNeverCompletesWithoutTheAnnouncedAudio) {
  const Bytes stream = Cat({FileHeader(0x05), Script(), AvcHeader(), KeyFrame(), InterFrame()});
  auto p = CreateFlvProfile(98);
  auto* h264 = static_cast<CFlvH264Profile*>(p.get());
  p->Feed(stream.data(), static_cast<uint32_t>(stream.size()));
  std::vector<Chunk> out;
  Drain(*p, 2048, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(h264->QueuedTags(), 0u);
  // The setters can complete it: a kind of 100 does not mark audio.
  EXPECT_FALSE(p->SetAudioKind(100));
  Drain(*p, 2048, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(p->SetAudioKind(10));
  EXPECT_EQ(h264->AudioKind(), 10);
  Drain(*p, 2048, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, Cat({FileHeader(0x05), Script(), AvcHeader()}));
}

TEST(FlvProfile, SetVideoKindOneMarksVideoPresent) {
  auto p = CreateFlvProfile(98);
  auto* h264 = static_cast<CFlvH264Profile*>(p.get());
  p->SetVideoKind(2);
  p->SetStateByte(7);
  EXPECT_EQ(h264->VideoKind(), 2);
  EXPECT_EQ(h264->StateByte(), 7);
  const Bytes stream = Cat({FileHeader(0x05), Script(), AacHeader()});
  p->Feed(stream.data(), static_cast<uint32_t>(stream.size()));
  std::vector<Chunk> out;
  Drain(*p, 2048, &out);
  EXPECT_TRUE(out.empty());
  p->SetVideoKind(1);
  Drain(*p, 2048, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, stream);
}

// Every cut of a small hand-made stream, also inside the file header and
// the tag headers, gives the chunks of one whole feed.
TEST(FlvProfile, TagsAndFileHeaderCutAnywhereAreCarriedOver) {
  const Bytes stream = Cat({FileHeader(0x05), Script(), AvcHeader(), AacHeader(), KeyFrame(300), AacFrame(),
                            InterFrame(), Tag(7, 12), AacFrame(33), InterFrame(2100), Script(), KeyFrame()});
  for (uint32_t capacity : {2048u, 64u}) {
    SCOPED_TRACE(capacity);
    const std::vector<Chunk> whole = FeedWhole(stream, capacity);
    ASSERT_FALSE(whole.empty());
    // Nothing lost, nothing duplicated: all but the dropped tags.
    const Bytes kept = Cat({FileHeader(0x05), Script(), AvcHeader(), AacHeader(), KeyFrame(300), AacFrame(),
                            InterFrame(), AacFrame(33), InterFrame(2100), KeyFrame()});
    EXPECT_EQ(Joined(whole), kept);
    for (uint32_t cut = 1; cut < stream.size(); ++cut) {
      ASSERT_EQ(FeedPieces(stream, {cut}, capacity), whole) << "cut at " << cut;
    }
    // Three pieces around the file header and the first tag header.
    for (uint32_t a = 1; a <= 16; ++a)
      for (uint32_t b = 1; b <= 16; ++b) ASSERT_EQ(FeedPieces(stream, {a, b}, capacity), whole) << a << "," << b;
    EXPECT_EQ(FeedPieces(stream, std::vector<uint32_t>(stream.size(), 1), capacity), whole);
  }
}

TEST(FlvProfile, LargeHeaderBlockIsKeptWholeAndHandedOutWithinCapacity) {
  const Bytes header = Cat({FileHeader(0x05), Script(3000), AvcHeader(), AacHeader()});
  const Bytes stream = Cat({header, KeyFrame()});
  // Whole in one read when the capacity holds it.
  std::vector<Chunk> big = FeedWhole(stream, kFlvMaxHeaderBlock);
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[0].type, FLV_CHUNK_HEADER);
  EXPECT_EQ(big[0].bytes, header);
  // In type-0 pieces of at most the capacity otherwise, before any tag.
  std::vector<Chunk> small = FeedWhole(stream, 2048);
  ASSERT_EQ(small.size(), 3u);
  EXPECT_EQ(Types(small), (std::vector<int32_t>{0, 0, 1}));
  EXPECT_EQ(small[0].bytes.size(), 2048u);
  EXPECT_EQ(Joined(small), stream);
  EXPECT_EQ(FeedPieces(stream, std::vector<uint32_t>(stream.size(), 1), 2048), small);
}

TEST(FlvProfile, HeaderPartOverTheBoundIsRefused) {
  // Script data sizes that bring the block to exactly the bound, one byte
  // past it (the last part, the AAC header, is then the one refused) and
  // the largest a tag can declare (the script tag itself is refused).
  const Bytes fileHeader = FileHeader(0x05);
  const uint32_t rest = 13 + static_cast<uint32_t>(AvcHeader().size() + AacHeader().size());
  const uint32_t fits = kFlvMaxHeaderBlock - rest - 15;
  struct Case {
    uint32_t scriptSize;
    bool refused;
    Bytes block;
  } cases[] = {
      {fits, false, Cat({fileHeader, Script(fits), AvcHeader(), AacHeader()})},
      {fits + 1, true, Cat({fileHeader, Script(fits + 1), AvcHeader()})},
      {0xFFFFFFu, true, Cat({fileHeader, AvcHeader(), AacHeader()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scriptSize);
    const Bytes stream = Cat({fileHeader, Script(c.scriptSize), AvcHeader(), AacHeader(), KeyFrame()});
    auto p = CreateFlvProfile(98);
    std::vector<Chunk> out;
    bool all = true;
    for (size_t pos = 0; pos < stream.size(); pos += 50000) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(50000, stream.size() - pos));
      all = p->Feed(stream.data() + pos, n) && all;
      Drain(*p, kFlvMaxHeaderBlock, &out);
    }
    EXPECT_EQ(all, !c.refused);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, FLV_CHUNK_HEADER);
    EXPECT_LE(out[0].bytes.size(), kFlvMaxHeaderBlock);
    EXPECT_EQ(out[0].bytes, c.block);
    EXPECT_EQ(out[1].bytes, KeyFrame());
  }
}

TEST(FlvProfile, LargestTagIsCarriedOverAndHandedOutWhole) {
  const Bytes header = Cat({FileHeader(0x01), Script(), AvcHeader()});
  const Bytes huge = TagOfTotal(9, kFlvMaxTagSize, {0x17, 1});
  const Bytes stream = Cat({header, huge, InterFrame()});
  auto p = CreateFlvProfile(98);
  auto* h264 = static_cast<CFlvH264Profile*>(p.get());
  std::vector<Chunk> out;
  // The declared size alone queues nothing.
  const uint32_t first = static_cast<uint32_t>(header.size()) + 100;
  ASSERT_TRUE(p->Feed(stream.data(), first));
  Drain(*p, 2048, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(h264->QueuedTags(), 0u);
  for (size_t pos = first; pos < stream.size(); pos += 1u << 20) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(1u << 20, stream.size() - pos));
    ASSERT_TRUE(p->Feed(stream.data() + pos, n));
  }
  out.clear();
  Drain(*p, 1u << 20, &out);
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(out[0].type, FLV_CHUNK_KEY_VIDEO);
  EXPECT_EQ(out[16].type, FLV_CHUNK_CONTINUATION);
  EXPECT_EQ(out[16].bytes.size(), kFlvMaxTagSize - 16 * (1u << 20));
  EXPECT_EQ(out[17].type, FLV_CHUNK_VIDEO);
  size_t pos = header.size();
  for (const Chunk& c : out) {
    ASSERT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), stream.begin() + pos));
    pos += c.bytes.size();
  }
  EXPECT_EQ(pos, stream.size());
}

TEST(FlvProfile, BadArgumentsAndHostileBytes) {
  auto p = CreateFlvProfile(98);
  uint8_t buffer[16];
  int32_t type = -1;
  EXPECT_FALSE(p->Feed(nullptr, 5));
  EXPECT_TRUE(p->Feed(nullptr, 0));
  EXPECT_EQ(p->Read(&type, buffer, 0), 0u);
  EXPECT_EQ(p->Read(&type, nullptr, 16), 0u);
  EXPECT_TRUE(p->Next());
  EXPECT_EQ(type, -1);
  p->Reserved(5);

  // Random bytes and random cuts: every chunk within its capacity, the
  // header at most once and first, never more bytes out than in.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    Bytes s(rng() % 4000);
    for (auto& b : s) b = uint8_t(rng());
    if (round % 2) {
      // A valid start so that the tag walk runs over the random rest.
      Bytes h = Cat({FileHeader(uint8_t(rng() % 8)), Script(), AvcHeader(), AacHeader()});
      std::copy(h.begin(), h.end(), std::back_inserter(s));
      std::rotate(s.begin(), s.end() - h.size(), s.end());
    }
    std::vector<uint32_t> sizes;
    for (size_t left = s.size(); left > 0;) {
      uint32_t n = std::min<uint32_t>(1 + rng() % 300, static_cast<uint32_t>(left));
      sizes.push_back(n);
      left -= n;
    }
    const uint32_t capacity = 1 + rng() % 3000;
    auto q = CreateFlvProfile(98);
    std::vector<Chunk> out;
    size_t pos = 0;
    for (uint32_t n : sizes) {
      Bytes piece(s.begin() + pos, s.begin() + pos + n);
      q->Feed(piece.data(), n);
      Drain(*q, capacity, &out);
      pos += n;
    }
    size_t headerChunks = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_GE(out[i].type, 0);
      ASSERT_LE(out[i].type, 3);
      if (out[i].type == FLV_CHUNK_HEADER) {
        ASSERT_EQ(i, headerChunks) << "header chunk after a tag";
        ++headerChunks;
      }
    }
    ASSERT_LE(Joined(out).size(), s.size());
  }
}

TEST(FlvProfileReal, WholeStreamComesBackWithOneChunkPerTag) {
  REQUIRE_FFMPEG(f, AudioVideo);
  const Bytes& av = f.bytes;
  const std::vector<Bytes> tags = WalkTags(av);
  ASSERT_GE(tags.size(), 4u);
  ASSERT_EQ(tags[0][0], 18);  // onMetaData, then the two sequence headers
  std::vector<Chunk> out = FeedWhole(av, kFlvMaxHeaderBlock);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].type, FLV_CHUNK_HEADER);
  EXPECT_EQ(out[0].bytes, Bytes(av.begin(), av.begin() + 13 + tags[0].size() + tags[1].size() + tags[2].size()));
  // Nothing dropped: the chunks give back the file, one per later tag.
  EXPECT_EQ(Joined(out), av);
  EXPECT_EQ(out.size(), 1 + tags.size() - 3);
  // Key-frame chunks against ffprobe's count of key packets (the stream
  // ends with an end-of-sequence tag that also starts with 0x17).
  size_t keys = 0, endOfSequence = 0;
  for (const Chunk& c : out) {
    if (c.type != FLV_CHUNK_KEY_VIDEO) continue;
    ASSERT_GT(c.bytes.size(), 12u);
    keys += c.bytes[12] == 1;
    endOfSequence += c.bytes[12] == 2;
  }
  EXPECT_LE(endOfSequence, 1u);
  if (velktest::have_tool("ffprobe")) {
    std::string flags = velktest::run_capture("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " +
                                              f.path);
    size_t probed = 0;
    for (char ch : flags) probed += ch == 'K';
    EXPECT_EQ(keys, probed);
  }
  EXPECT_GE(keys, 3u);
}

TEST(FlvProfileReal, CutsAtAnyOffsetGiveTheSameChunks) {
  REQUIRE_FFMPEG(f, AudioVideo);
  const Bytes& av = f.bytes;
  for (uint32_t capacity : {2048u, 97u}) {
    SCOPED_TRACE(capacity);
    const std::vector<Chunk> whole = FeedWhole(av, capacity);
    ASSERT_GT(whole.size(), 10u);
    EXPECT_EQ(FeedPieces(av, std::vector<uint32_t>(av.size(), 1), capacity), whole);
    // First pieces inside the 13-byte file header and the first tag header.
    for (uint32_t a = 1; a <= 20; ++a) ASSERT_EQ(FeedPieces(av, {a, 3, 700}, capacity), whole) << a;
    std::mt19937 rng(capacity);
    for (int round = 0; round < 20; ++round) {
      std::vector<uint32_t> sizes;
      for (size_t left = av.size(); left > 0;) {
        uint32_t n = std::min<uint32_t>(1 + rng() % 1500, static_cast<uint32_t>(left));
        sizes.push_back(n);
        left -= n;
      }
      ASSERT_EQ(FeedPieces(av, sizes, capacity), whole) << "round " << round;
    }
  }
  // A stream that ends early hands out exactly the tags that arrived whole.
  const std::vector<Chunk> whole = FeedWhole(av, 4096);
  for (size_t cut : {size_t(5), size_t(13), size_t(100), av.size() / 2, av.size() - 1}) {
    Bytes part(av.begin(), av.begin() + cut);
    std::vector<Chunk> out = FeedWhole(part, 4096);
    ASSERT_LE(out.size(), whole.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << cut;
    EXPECT_LE(Joined(out).size(), cut);
  }
}

TEST(FlvProfileReal, AudioOnlyStream) {
  REQUIRE_FFMPEG(f, AudioOnly);
  const Bytes& audio = f.bytes;
  std::vector<Chunk> out = FeedPieces(audio, std::vector<uint32_t>(audio.size() / 7 + 1, 7));
  ASSERT_GT(out.size(), 2u);
  EXPECT_EQ(out[0].type, FLV_CHUNK_HEADER);
  for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].type, FLV_CHUNK_AUDIO);
  EXPECT_EQ(Joined(out), audio);
  auto p = CreateFlvProfile(98);
  p->Feed(audio.data(), static_cast<uint32_t>(audio.size()));
  EXPECT_FALSE(p->HasVideo());
  EXPECT_TRUE(p->HasAudio());
}
