// Each container recorded from generated media through the exports, read
// back by ffprobe (codecs, size, rate, both streams, durations, frame
// count), decoded by ffmpeg without errors, and the tone's frequency kept.
#include "container_check.h"

namespace recgraphs {
namespace {

extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

TEST_P(ContainerTest, RecordsBothStreams) {
  MediaFormat format;
  format.width = 320;
  format.height = 240;
  RecordAndCheck(format, 60);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace recgraphs
