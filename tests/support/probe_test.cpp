// The ffmpeg helpers the fixture-making tests share.
#include "probe.h"

#include <stdlib.h>

#include <filesystem>

#include "testing.h"

namespace {

// Test processes share fixtures: a copy that lands while another process
// is still making its own stays, so that no reader sees it change.
TEST(FfmpegOnceTest, TheFirstCopyToLandStays) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  char dir[] = "/tmp/velk_ffmpeg_once_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string first = std::string(dir) + "/first.raw", out = std::string(dir) + "/tone.raw";
  const std::string tone = "-f lavfi -i sine=duration=0.2 ";
  ASSERT_TRUE(velktest::Ffmpeg(tone + "-t 0.1 -f s16le " + velktest::Quote(first)));
  // This ffmpeg lands 0.1 s at `out` itself before its own 0.2 s copy.
  EXPECT_TRUE(velktest::FfmpegOnce(out, tone + "-t 0.1 -f s16le " + velktest::Quote(out) + " -f s16le"));
  EXPECT_EQ(velktest::read_file(out), velktest::read_file(first));
  EXPECT_FALSE(velktest::read_file(out).empty());
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // no private copy left behind
  // Once there, the file is taken as it stands.
  EXPECT_TRUE(velktest::FfmpegOnce(out, "-this-would-fail"));
  EXPECT_EQ(velktest::read_file(out), velktest::read_file(first));
  std::filesystem::remove_all(dir);
}

}  // namespace
