// The bytes of AVI files written from fixed input, pinned by their MD5:
// the writer alone (video and audio interleaved, payloads below and above
// the output's buffer, odd sizes with their pad byte, the legacy index),
// the writer over many RIFF-AVIX segments with full standard indexes, and
// the whole engine fed by a producer that waits as the pins do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "avi_engine.h"
#include "avi_test_formats.h"
#include "avi_writer.h"
#include "digest.h"
#include "testing.h"

using namespace vlqavimux;

namespace {

using avitest::Payload;

struct WriterCase {
  const char* what;
  int frames;
  int64_t segmentLimit;
  // Video payload size of frame i; audio bytes per frame.
  size_t (*videoSize)(int i);
  uint32_t audioBytes;
  const char* md5;
};

size_t MixedSizes(int i) {
  static const size_t kSizes[] = {38400, 120, 32767, 32766, 40001, 7, 65535, 0, 32768, 1};
  return kSizes[i % 10];
}
size_t ManySmall(int i) { return i % 97 == 0 ? 33001 + size_t(i % 5) : size_t(i * 37 % 401) + 1; }

class AviGoldenTest : public velktest::RootTest {};

TEST_F(AviGoldenTest, BytesAreUnchanged) {
  const WriterCase cases[] = {
      {"writer: interleave and idx1", 40, kAviSegmentLimit, MixedSizes, 7680, "5eda181236e11bf0f52ed7dd4398996e"},
      {"writer: RIFF-AVIX segments and full spans", 4500, 10 << 16, ManySmall, 190, "0130de4168566213d27ea37dc7765afc"},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = root_.path() + "/golden.avi";
    WAVEFORMATEX wfx = avitest::Pcm();
    AviWriter w;
    AviFileState fs;
    w.fileState = &fs;
    AviStream v, a;
    v.type = kAviVideo;
    v.handler = MAKEFOURCC('Y', 'U', 'Y', '2');
    a.type = kAviAudio;
    w.streams.push_back(std::move(v));
    w.streams.push_back(std::move(a));
    w.streamCount = 2;
    w.streamKinds = kAviAudioAndVideo;
    w.video = avitest::Yuy2(160, 120).bmiHeader;
    w.framePeriod = 40000;
    w.audio = &wfx;
    w.segmentLimit = c.segmentLimit;
    w.output = AviByteIOCreate();
    const std::u16string name(path.begin(), path.end());
    w.output->file = AviFileOpen(name.c_str(), 1);
    ASSERT_NE(w.output->file, nullptr);
    ASSERT_EQ(AviWriteHeader(&w), 0);
    for (int i = 0; i < c.frames; ++i) {
      const std::vector<uint8_t> frame = Payload(uint32_t(i), c.videoSize(i));
      AviMuxSample s{i % 3 ? 0u : kAviSampleKey, kAviVideo, uint32_t(frame.size()), frame.data(), 0, 0};
      ASSERT_EQ(AviWritePacket(&w, &s), 0);
      const std::vector<uint8_t> audio = Payload(uint32_t(i) + 1000, c.audioBytes);
      AviMuxSample p{0, kAviAudio, c.audioBytes, audio.data(), 0, 0};
      ASSERT_EQ(AviWritePacket(&w, &p), 0);
    }
    AviByteIOFlush(w.output);
    AviWriteTrailer(&w);
    AviSetVideoIndexChunkId(&w, 0, 0);
    AviByteIOClose(w.output);
    const std::string bytes = velktest::read_file(path);
    if (c.segmentLimit < kAviSegmentLimit) {
      EXPECT_GE(fs.riffCount, 5);
    }
    EXPECT_EQ(velktest::md5_hex(bytes), c.md5) << bytes.size() << " bytes";
  }
}

TEST_F(AviGoldenTest, EngineBytesAreUnchanged) {
  // 25 frames a second of YUY2 160x120 with PCM, frame sizes that do not
  // fill the ring evenly (so entries wrap at its end), through the worker.
  mkdir((root_.path() + "/c").c_str(), 0755);
  constexpr int kFrames = 60;
  constexpr int64_t kPeriod = 400000;
  constexpr uint32_t kAudio = 7680;
  const VIDEOINFOHEADER vih = avitest::Yuy2(160, 120, kPeriod);
  const WAVEFORMATEX wfx = avitest::Pcm();
  CAviMuxEngine e;
  ASSERT_EQ(S_OK, e.Open(2, u"C:\\golden.avi", &vih, &wfx));
  ASSERT_TRUE(e.Start());
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> audio = Payload(uint32_t(i) + 1000, kAudio);
    AviMuxSample a{kAviSampleKey, kAviAudio, kAudio, audio.data(), i * kPeriod, (i - 1) * kPeriod};
    e.Deliver(&a);
    const std::vector<uint8_t> frame = Payload(uint32_t(i), 38400 - size_t(i % 4) * 1001);
    AviMuxSample v{kAviSampleKey, kAviVideo, uint32_t(frame.size()), frame.data(), i * kPeriod, (i - 1) * kPeriod};
    uint32_t r = e.Deliver(&v);
    for (int wait = 0; (r & kBlockVideo) && wait < 20000; ++wait) {
      usleep(100);
      AviMuxSample probe{0, 3, 0, nullptr, 0, 0};
      r = e.Deliver(&probe);
    }
  }
  e.Close(true);
  const std::string bytes = velktest::read_file(root_.path() + "/c/golden.avi");
  EXPECT_EQ(velktest::md5_hex(bytes), "c0690d8c647eeea79520d4934fbc113b") << bytes.size() << " bytes";
}

}  // namespace
