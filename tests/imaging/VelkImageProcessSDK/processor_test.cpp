// The processor object: a new object's answers, the history, the frame
// lock and the properties.
#include <gtest/gtest.h>

#include <cstring>

#include "image_processor.h"

using VelkImageProcessSDK::CImageProcessor;
using VelkImageProcessSDK::OwnedImage;

TEST(ImageProcessor, NewObjectHasNothing) {
  CVelkBaseImageProcessor* p = VelkCreateImageProcessor();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Undo(), 1);
  EXPECT_EQ(p->Redo(), 1);
  ImageBuffer out{};
  EXPECT_EQ(p->LockFrame(0, 0, &out), -7);
  void* itf = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(p->GetInterface(4, &itf), 1);
  EXPECT_EQ(itf, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(p->Release(), 0);
}
