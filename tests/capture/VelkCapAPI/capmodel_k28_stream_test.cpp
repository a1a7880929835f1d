// K28_HN's hardware stream on a running preview: the encoder's transport
// stream from the tee's second branch written to a TS file that ffprobe
// reads as H.264 and AAC; the preview runs on after the stream stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "capmodel_k28_support.h"
#include "probe.h"

namespace {

using namespace capmodelk28;

using CapModelK28Stream = CapModelK28;

TEST_F(CapModelK28Stream, HardwareStreamTsFileReadsAsH264AndAac) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  ASSERT_EQ(CAP_EC_SUCCESS,
            CreateWindowed("[Settings]\nUnpaced=1\n\n[Card s]\nModel=K28_HN\nSignal=1280x720@59.94p,48000\n"));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  const std::string file = root_.path() + "/k28.ts";
  const std::u16string wide(file.begin(), file.end());
  HwCaptureInfo info = {1, 0x01000000, nullptr, nullptr, reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr, nullptr};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStart(handle_, &info));
  EXPECT_EQ(RUNMODE_HWSTREAM, Object()->GetRunMode());
  std::error_code ec;
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::file_size(file, ec) > 256 * 1024 && !ec; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  // Whole packets, and both elementary streams on their PIDs.
  EXPECT_EQ(0u, std::filesystem::file_size(file) % 188);
  const auto streams = velktest::ProbeCsv(file, "-show_entries stream=id,codec_name");
  // (each stream is listed under its program as well)
  EXPECT_NE(streams.end(), std::find(streams.begin(), streams.end(), "h264,0x44"));
  EXPECT_NE(streams.end(), std::find(streams.begin(), streams.end(), "aac,0x45"));
  for (const std::string& s : streams) EXPECT_TRUE(s == "h264,0x44" || s == "aac,0x45") << s;
  EXPECT_EQ("", velktest::DecodeErrors(file));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

}  // namespace
