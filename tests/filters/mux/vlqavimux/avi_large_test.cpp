// A recording past 1 GiB at the real segment size: an "AVI " segment and
// one AVIX segment per further GiB, read by mediainfo and ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "avi_engine.h"
#include "avi_test_formats.h"
#include "probe.h"
#include "testing.h"

using namespace vlqavimux;

namespace {

// Forms and sizes of the top-level RIFF chunks, read header by header.
std::vector<std::pair<std::string, uint64_t>> RiffSegments(const std::string& path) {
  std::vector<std::pair<std::string, uint64_t>> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t h[12];
  while (fread(h, 1, 12, f) == 12 && std::string(reinterpret_cast<char*>(h), 4) == "RIFF") {
    const uint64_t size = uint64_t(h[4]) | uint64_t(h[5]) << 8 | uint64_t(h[6]) << 16 | uint64_t(h[7]) << 24;
    out.emplace_back(std::string(reinterpret_cast<char*>(h + 8), 4), size);
    if (fseeko(f, off_t(size - 4 + (size & 1)), SEEK_CUR) != 0) break;
  }
  fclose(f);
  return out;
}

TEST(AviLarge, PastOneGibibyteTheFileIsOpenDml) {
  velktest::TempRoot root;
  mkdir((root.path() + "/c").c_str(), 0755);
  const std::string path = root.path() + "/c/large.avi";
  // The file is real: a disk without room for it cannot run this test.
  struct statvfs v {};
  ASSERT_EQ(0, statvfs(root.path().c_str(), &v));
  if (uint64_t(v.f_bavail) * v.f_frsize < (3ull << 30)) GTEST_SKIP() << "less than 3 GiB free on " << root.path();
  constexpr int kFrames = 520;  // 1080p YUY2: about 2.1 GB
  const VIDEOINFOHEADER vih = avitest::Yuy2(1920, 1080, 166666);
  const WAVEFORMATEX wfx = avitest::Pcm();
  const uint32_t frameBytes = vih.bmiHeader.biSizeImage, audioBytes = 192000 / 60;
  std::vector<uint8_t> frame(frameBytes, 0x80), audio(audioBytes, 0);
  {
    CAviMuxEngine e;
    ASSERT_EQ(S_OK, e.Open(2, u"C:\\large.avi", &vih, &wfx));
    ASSERT_TRUE(e.Start());
    for (int i = 0; i < kFrames; ++i) {
      frame[0] = uint8_t(i);
      AviMuxSample a{kAviSampleKey, 1, audioBytes, audio.data(), i * 166666LL, (i - 1) * 166666LL};
      e.Deliver(&a);
      AviMuxSample v{kAviSampleKey, 2, frameBytes, frame.data(), i * 166666LL, (i - 1) * 166666LL};
      uint32_t r = e.Deliver(&v);
      // Wait while the engine asks, as the pins do in the synchronous mode.
      while (r & kBlockVideo) {
        usleep(500);
        AviMuxSample probe{0, 3, 0, nullptr, 0, 0};
        r = e.Deliver(&probe);
      }
    }
    e.Close(true);
  }
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  const uint64_t size = uint64_t(st.st_size);
  ASSERT_GT(size, 2ull << 30);
  const auto segments = RiffSegments(path);
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments[0].first, "AVI ");
  // One AVIX per GiB beyond the first, each below 1 GiB.
  EXPECT_EQ(segments.size(), size_t((size + (1u << 30) - 1) >> 30));
  for (size_t i = 1; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].first, "AVIX");
    EXPECT_LT(segments[i].second, 1ull << 30);
  }
  EXPECT_NE(velktest::Shell("mediainfo --Inform='General;%Format_Profile%' '" + path + "'").find("OpenDML"),
            std::string::npos);
  const std::string counts =
      velktest::Ffprobe(path, "-count_packets -show_entries stream=codec_type,nb_read_packets -of csv=p=0");
  EXPECT_NE(counts.find("video," + std::to_string(kFrames)), std::string::npos) << counts;
  unlink(path.c_str());
}

}  // namespace
