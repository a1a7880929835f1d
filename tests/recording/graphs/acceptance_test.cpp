// Full size: ten seconds of 1080p29.97 YUY2 and 48 kHz stereo PCM into
// every container, each read back as in the short container test.
#include "container_check.h"

namespace recgraphs {
namespace {

extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

TEST_P(ContainerTest, TenSecondsOf1080p) {
  MediaFormat format;
  format.width = 1920;
  format.height = 1080;
  RecordAndCheck(format, 300);
}

INSTANTIATE_TEST_SUITE_P(Acceptance, ContainerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace recgraphs
