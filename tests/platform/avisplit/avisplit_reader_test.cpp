// The AVI reader on ffmpeg's files held in memory and on damaged copies of
// them: what it finds, where its index came from, and that a damaged file
// gives what can be read or a clear failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "avi_reader.h"
#include "avisplit_fixture.h"
#include "file_bytes.h"
#include "opendml_recording.h"
#include "digest.h"
#include "testing.h"
#include "uuids.h"
#include "vfwmsgs.h"

namespace {

using namespace avisplittest;
using namespace velkavisplit;

class MemorySource : public AviSource {
 public:
  explicit MemorySource(const Bytes& b) : m_b(b) {}
  int64_t Length() override { return int64_t(m_b.size()); }
  bool Read(uint64_t offset, uint32_t size, uint8_t* out) override {
    if (offset > m_b.size() || size > m_b.size() - offset) return false;
    memcpy(out, m_b.data() + offset, size);
    return true;
  }

 private:
  const Bytes& m_b;
};

uint32_t Fcc(const char* s) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[i]);
  return v;
}

// Where `tag` (up to four characters) next stands.
size_t Find(const Bytes& b, const char* tag, size_t from = 0) {
  const size_t n = strlen(tag);
  for (size_t i = from; i + 4 <= b.size(); ++i)
    if (memcmp(b.data() + i, tag, n) == 0) return i;
  return b.size();
}

// Every chunk of every "ix##" and "idx1" chunk zeroed (headers kept).
void ZeroIndexes(Bytes& b, bool idx1, bool ix) {
  for (size_t at = 0; (at = Find(b, ix ? "ix0" : "idx1", at)) < b.size(); at += 4) {
    uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
    if (at + 8 + size > b.size()) size = uint32_t(b.size() - at - 8);
    memset(b.data() + at + 8, 0, size);
  }
  if (idx1 && ix) ZeroIndexes(b, true, false);
}

AviFile Read(const Bytes& b, HRESULT* hr) {
  MemorySource src(b);
  AviFile f;
  std::string why;
  *hr = ReadAvi(src, &f, &why);
  return f;
}

class AviReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::have_tool("ffmpeg")); }
};

TEST_F(AviReaderTest, FfmpegsFilesAndTheirIndexes) {
  for (FixtureId id : {kRawPcm, kMjpegPcm, kX264Mp3, kAudioFirst}) {
    SCOPED_TRACE(int(id));
    HRESULT hr = E_FAIL;
    const AviFile f = Read(FixtureBytes(id), &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(2u, f.streams.size());
    const AviStreamInfo& v = f.streams[id == kAudioFirst ? 1 : 0];
    ASSERT_TRUE(v.IsVideo());
    EXPECT_EQ(id == kAudioFirst ? 50u : 250u, v.index.size());
    EXPECT_EQ(400000, v.Time(1) - v.Time(0));
    EXPECT_NEAR(double(v.EndTime()), id == kAudioFirst ? 2e7 : 1e7 * 10, 400000.0);
    EXPECT_TRUE(v.index[0].key);
  }
}

// A damaged copy of ffmpeg's files (AVI 1.0: idx1 only, at this size):
// the reader either fails with a file-format error or gives chunks that
// all lie inside the file.
struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
  // Video chunks still expected (-1: any, failure allowed).
  int video;
};

TEST_F(AviReaderTest, DamagedCopiesGiveWhatCanBeReadOrFail) {
  const Damage cases[] = {
      {"idx1 zeroed", [](Bytes& b) { ZeroIndexes(b, true, false); }, 250},
      {"cut at 60%", [](Bytes& b) { b.resize(b.size() * 6 / 10); }, -1},
      {"cut in the header", [](Bytes& b) { b.resize(300); }, -1},
      {"bytes flipped", [](Bytes& b) {
         for (size_t i = 0; i < b.size(); i += 997) b[i] ^= 0xA5;
       }, -1},
      {"list sizes huge", [](Bytes& b) {
         for (size_t at = 0; (at = Find(b, "LIST", at)) < b.size(); at += 4) memset(b.data() + at + 4, 0xFF, 4);
       }, -1},
      {"stream format cut", [](Bytes& b) {
         const size_t at = Find(b, "strf");
         memset(b.data() + at + 4, 0, 4);
       }, -1},
  };
  for (FixtureId id : {kMjpegPcm, kX264Mp3}) {
    for (const Damage& d : cases) {
      SCOPED_TRACE(std::string(d.name) + " of " + std::to_string(int(id)));
      Bytes b = FixtureBytes(id);
      d.apply(b);
      HRESULT hr = E_FAIL;
      const AviFile f = Read(b, &hr);
      if (FAILED(hr)) {
        EXPECT_TRUE(hr == VFW_E_INVALID_FILE_FORMAT || hr == VFW_E_FILE_TOO_SHORT) << std::hex << hr;
        EXPECT_EQ(-1, d.video);
        continue;
      }
      for (const AviStreamInfo& s : f.streams)
        for (const AviEntry& e : s.index) ASSERT_LE(e.offset + e.size, b.size());
      if (d.video >= 0) {
        ASSERT_FALSE(f.streams.empty());
        const size_t want = size_t(d.video);
        EXPECT_EQ(want, f.streams[0].index.size()) << f.index_source;
      }
    }
  }
}

// A small recording of the system's AVI multiplexer: super index,
// standard indexes, idx1; each damaged and read again.
class OpenDmlReaderTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    mkdir((root_.path() + "/c").c_str(), 0755);
    ASSERT_TRUE(WriteOpenDmlRecording(u"C:\\small.avi", 64, 48, kFrames));
    m_bytes = velktest::LoadFileBytes(root_.path() + "/c/small.avi");
    ASSERT_FALSE(m_bytes.empty());
  }
  static constexpr int kFrames = 40;
  Bytes m_bytes;
};

// The video frames' numbers in index order, -1 for a frame that is not.
std::vector<int64_t> FrameNumbers(const Bytes& b, const AviFile& f) {
  std::vector<int64_t> out;
  for (const AviStreamInfo& s : f.streams)
    if (s.IsVideo())
      for (const AviEntry& e : s.index) out.push_back(FrameNumber(b.data() + e.offset, e.size));
  return out;
}

TEST_F(OpenDmlReaderTest, EachIndexAloneGivesEveryFrame) {
  std::vector<int64_t> all(kFrames);
  for (int i = 0; i < kFrames; ++i) all[size_t(i)] = i;
  const std::pair<const char*, std::function<void(Bytes&)>> cases[] = {
      {"indx", [](Bytes&) {}},
      {"idx1", [](Bytes& b) {
         for (size_t at = 0; (at = Find(b, "indx", at)) < b.size(); at += 4) memcpy(b.data() + at, "JUNK", 4);
       }},
      {"scan", [](Bytes& b) {
         for (size_t at = 0; (at = Find(b, "indx", at)) < b.size(); at += 4) memcpy(b.data() + at, "JUNK", 4);
         ZeroIndexes(b, true, false);
       }},
      // The standard indexes zeroed: their super index no longer holds.
      {"idx1", [](Bytes& b) { ZeroIndexes(b, false, true); }},
  };
  int n = 0;
  for (const auto& [source, damage] : cases) {
    SCOPED_TRACE(std::to_string(n++) + " " + source);
    Bytes b = m_bytes;
    damage(b);
    HRESULT hr = E_FAIL;
    const AviFile f = Read(b, &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(source, f.index_source);
    EXPECT_EQ(all, FrameNumbers(b, f));
  }
}

// A super index whose every slot names the same standard index: a file's
// worth of index is read at most, then idx1 takes over.
TEST_F(OpenDmlReaderTest, SuperIndexRepeatingOneChunkIsReadBoundedly) {
  Bytes b = m_bytes;
  const size_t indx = Find(b, "indx");
  ASSERT_LT(indx, b.size());
  const uint32_t size = b[indx + 4] | b[indx + 5] << 8 | b[indx + 6] << 16 | uint32_t(b[indx + 7]) << 24;
  uint8_t* x = b.data() + indx + 8;
  const uint32_t slots = (size - 24) / 16;
  ASSERT_GT(slots, 2u);
  for (uint32_t k = 1; k < slots; ++k) memcpy(x + 24 + 16 * k, x + 24, 16);
  memcpy(x + 4, &slots, 4);
  HRESULT hr = E_FAIL;
  const AviFile f = Read(b, &hr);
  ASSERT_EQ(S_OK, hr);
  EXPECT_EQ("idx1", f.index_source);
  EXPECT_EQ(size_t(kFrames), FrameNumbers(b, f).size());
}

TEST_F(AviReaderTest, NotAnAviFails) {
  for (const char* text : {"", "RIFF\x04\0\0\0WAVE", "RIFF\xff\xff\xff\xff" "AVI LIST"}) {
    Bytes b(text, text + strlen(text) + (strlen(text) ? 4 : 0));
    HRESULT hr = S_OK;
    Read(b, &hr);
    EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT, hr) << text;
  }
}

TEST(AviChunkIds, StreamNumbers) {
  EXPECT_EQ(0, StreamOfChunk(Fcc("00dc")));
  EXPECT_EQ(1, StreamOfChunk(Fcc("01wb")));
  EXPECT_EQ(42, StreamOfChunk(Fcc("42db")));
  EXPECT_EQ(-1, StreamOfChunk(Fcc("ix00")));
  EXPECT_EQ(-1, StreamOfChunk(Fcc("00pc")));
  EXPECT_EQ(-1, StreamOfChunk(Fcc("rec ")));
  EXPECT_EQ(-1, StreamOfChunk(0));
}

}  // namespace
