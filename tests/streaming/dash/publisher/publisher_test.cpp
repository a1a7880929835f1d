// The publisher driven directly with H.264 and AAC units.
#include <gtest/gtest.h>

#include "DashUploader.h"

namespace {

TEST(DashPublisher, ConstructsIdle) {
  dash::CDashUploader publisher;
  EXPECT_EQ(publisher.GetPublishStatus(), MPEG_DASH_PUBLISH_IDLE);
}

}  // namespace
