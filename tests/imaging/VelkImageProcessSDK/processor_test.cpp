// The processor object: a new object's answers, the history of ten
// states, the frame lock, the interfaces and the properties.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "image_fixtures.h"
#include "velk_dicom.h"

using namespace imgtest;

namespace {

const Picture kSmall = Pattern(4, 3);

}  // namespace

TEST(ImageProcessor, NewObjectAnswersWithoutAnImage) {
  ProcessorPtr p = NewProcessor();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Undo(), 1);
  EXPECT_EQ(p->Redo(), 1);
  ImageBuffer out{};
  EXPECT_EQ(p->LockFrame(0, 0, &out), -7);
  EXPECT_EQ(Invert(*p), -7);
  EXPECT_EQ(p->SaveToFile(u"never.bmp", VELK_SAVE_FORMAT_BMP), 1);  // nothing to save
  EXPECT_EQ(p->Reserved1(), 0);
  EXPECT_EQ(p->Reserved2(), 0);
  int count = 42;
  EXPECT_EQ(p->GetProperty(VELK_PROP_DICOM_FRAME_COUNT, &count), 0);
  EXPECT_EQ(count, 42);
}

TEST(ImageProcessor, InterfacesByNumber) {
  ProcessorPtr p = NewProcessor();
  CImageProcessor* obj = p.get();
  void* itf = nullptr;
  ASSERT_EQ(p->GetInterface(0, &itf), 0);
  EXPECT_EQ(itf, static_cast<IImageConvert*>(obj));
  ASSERT_EQ(p->GetInterface(1, &itf), 0);
  EXPECT_EQ(itf, static_cast<IImageOverlay*>(obj));
  ASSERT_EQ(p->GetInterface(2, &itf), 0);
  EXPECT_EQ(itf, static_cast<IImageMeasure*>(obj));
  ASSERT_EQ(p->GetInterface(3, &itf), 0);
  EXPECT_EQ(itf, static_cast<IImageDraw*>(obj));
  void* untouched = &itf;
  for (int n : {-1, 4, 100}) {
    EXPECT_EQ(p->GetInterface(n, &untouched), 1) << n;
    EXPECT_EQ(untouched, &itf) << n;
  }
  EXPECT_EQ(static_cast<IImageDraw*>(obj)->Reserved(), 0);
}

// Eleven edits keep the ten newest: ten undos walk back to the base image,
// the eleventh finds nothing; redo walks forward again.
TEST(ImageProcessor, HistoryKeepsTenStates) {
  ProcessorPtr p = NewProcessor();
  ASSERT_EQ(Load(*p, kSmall), 0);
  for (uint32_t i = 1; i <= 11; ++i) ASSERT_EQ(Fill(*p, i), 0);
  EXPECT_EQ(Current(*p).at(0, 0), 11u);
  for (uint32_t i = 10; i >= 1; --i) {
    ASSERT_EQ(p->Undo(), 0) << i;
    if (i > 1) {
      EXPECT_EQ(Current(*p).at(0, 0), i) << i;
    }
  }
  // The first edit's result is gone: after ten undos the base is current.
  EXPECT_EQ(Current(*p), kSmall);
  EXPECT_EQ(p->Undo(), 1);
  for (uint32_t i = 2; i <= 11; ++i) {
    ASSERT_EQ(p->Redo(), 0);
    EXPECT_EQ(Current(*p).at(0, 0), i);
  }
  EXPECT_EQ(p->Redo(), 1);
}

TEST(ImageProcessor, NewEditEndsTheRedoChain) {
  ProcessorPtr p = NewProcessor();
  ASSERT_EQ(Load(*p, kSmall), 0);
  ASSERT_EQ(Fill(*p, 1), 0);
  ASSERT_EQ(Fill(*p, 2), 0);
  ASSERT_EQ(p->Undo(), 0);
  ASSERT_EQ(Fill(*p, 3), 0);
  EXPECT_EQ(p->Redo(), 1);
  EXPECT_EQ(Current(*p).at(0, 0), 3u);
  ASSERT_EQ(p->Undo(), 0);
  EXPECT_EQ(Current(*p).at(0, 0), 1u);
}

// A failing edit pushes nothing but has already emptied the redo list.
TEST(ImageProcessor, FailedEditKeepsTheUndoList) {
  ProcessorPtr p = NewProcessor();
  ASSERT_EQ(Load(*p, kSmall), 0);
  ASSERT_EQ(Fill(*p, 1), 0);
  ASSERT_EQ(Fill(*p, 2), 0);
  ASSERT_EQ(p->Undo(), 0);
  EXPECT_EQ(p->RunOperation(1, [](const ImageBuffer&, OwnedImage&) { return -4; }), -4);
  EXPECT_EQ(Current(*p).at(0, 0), 1u);
  EXPECT_EQ(p->Redo(), 1);
  EXPECT_EQ(p->Undo(), 0);
  EXPECT_EQ(Current(*p), kSmall);
}

TEST(ImageProcessor, LoadEmptiesBothLists) {
  ProcessorPtr p = NewProcessor();
  ASSERT_EQ(Load(*p, kSmall), 0);
  ASSERT_EQ(Fill(*p, 1), 0);
  ASSERT_EQ(Fill(*p, 2), 0);
  ASSERT_EQ(p->Undo(), 0);
  const Picture other = Pattern(2, 2);
  ASSERT_EQ(Load(*p, other), 0);
  EXPECT_EQ(p->Undo(), 1);
  EXPECT_EQ(p->Redo(), 1);
  EXPECT_EQ(Current(*p), other);
}

TEST(ImageProcessor, FrameLock) {
  ProcessorPtr p = NewProcessor();
  ASSERT_EQ(Load(*p, kSmall), 0);
  ImageBuffer none{};
  EXPECT_EQ(p->UnlockFrame(&none), 0);  // nothing locked
  EXPECT_EQ(p->UnlockFrame(nullptr), -4);

  ImageBuffer first{};
  ASSERT_EQ(p->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &first), 0);
  EXPECT_EQ(first.width, 4);
  EXPECT_EQ(first.height, 3);
  EXPECT_EQ(first.stride, 16);
  EXPECT_EQ(first.format, VELK_IMAGE_FORMAT_BGRA32);
  ImageBuffer second{};
  EXPECT_EQ(p->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &second), -2);
  EXPECT_EQ(second.pixels, nullptr);
  // The first lock still shows the current image, without a copy.
  EXPECT_EQ(FromBuffer(first), kSmall);
  // The holder may go on using the object: the lock is re-entrant.
  ASSERT_EQ(Fill(*p, 7), 0);
  EXPECT_EQ(p->UnlockFrame(&first), 0);
  EXPECT_EQ(Current(*p).at(0, 0), 7u);

  // Any other format is refused and leaves the object unlocked.
  ImageBuffer bgr{};
  EXPECT_EQ(p->LockFrame(0, VELK_IMAGE_FORMAT_BGR24, &bgr), -3);
  EXPECT_EQ(p->LockFrame(0, VELK_IMAGE_FORMAT_YUY2, &bgr), -3);
  ASSERT_EQ(p->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &bgr), 0);
  EXPECT_EQ(p->UnlockFrame(&bgr), 0);
}

// While one thread holds the frame, another's LockFrame is refused at once
// and its other operations wait for the unlock.
TEST(ImageProcessor, FrameLockHoldsOffOtherThreads) {
  ProcessorPtr p = NewProcessor();
  ASSERT_EQ(Load(*p, kSmall), 0);
  ASSERT_EQ(Fill(*p, 5), 0);
  ImageBuffer held{};
  ASSERT_EQ(p->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &held), 0);
  int otherLock = 99;
  std::thread([&] {
    ImageBuffer b{};
    otherLock = p->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &b);
  }).join();
  EXPECT_EQ(otherLock, -2);
  std::atomic<int> undo{99};
  std::thread other([&] { undo = p->Undo(); });
  // The holder's view is not changed under it, however long it looks.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(FromBuffer(held).at(0, 0), 5u);
  EXPECT_EQ(undo.load(), 99);
  EXPECT_EQ(p->UnlockFrame(&held), 0);
  other.join();
  EXPECT_EQ(undo.load(), 0);
  EXPECT_EQ(Current(*p), kSmall);
}

TEST(ImageProcessor, PropertyArguments) {
  ProcessorPtr p = NewProcessor();
  int value = 0;
  EXPECT_EQ(p->GetProperty(VELK_PROP_DICOM_FRAME_COUNT, nullptr), -4);
  EXPECT_EQ(p->SetProperty(VELK_PROP_DICOM_SELECT_FRAME, nullptr), -4);
  for (int id : {0, 16, 18, 20, 21}) EXPECT_EQ(p->GetProperty(id, &value), -4) << id;
  for (int id : {0, 16, 19, 21}) EXPECT_EQ(p->SetProperty(id, &value), -4) << id;
  // Selecting a frame without a DICOM file loaded is refused.
  EXPECT_EQ(p->SetProperty(VELK_PROP_DICOM_SELECT_FRAME, &value), -3);
}

TEST(ImageProcessor, DicomElementsSetReadAndRemoved) {
  ProcessorPtr p = NewProcessor();
  char name[] = "Doe^Jane";
  DicomElementValue set{VLQ_DCM_TAG(0x0010, 0x0010), int(sizeof name), name};
  ASSERT_EQ(p->SetProperty(VELK_PROP_DICOM_ELEMENT, &set), 0);
  DicomElementValue got{VLQ_DCM_TAG(0x0010, 0x0010), 0, nullptr};
  ASSERT_EQ(p->GetProperty(VELK_PROP_DICOM_ELEMENT, &got), 0);
  ASSERT_NE(got.text, nullptr);
  EXPECT_STREQ(got.text, "Doe^Jane");
  EXPECT_EQ(got.length, 9);
  int tag = VLQ_DCM_TAG(0x0010, 0x0010);
  ASSERT_EQ(p->SetProperty(VELK_PROP_DICOM_REMOVE_ELEMENT, &tag), 0);
  ASSERT_EQ(p->GetProperty(VELK_PROP_DICOM_ELEMENT, &got), 0);
  EXPECT_STREQ(got.text, "");
}

// Without a DICOM file object the element requests are refused; adding an
// element makes one again.
TEST(ImageProcessor, DicomRequestsWithoutAFileObject) {
  ProcessorPtr p = NewProcessor();
  p->AdoptDicomFile(nullptr);
  DicomElementValue got{VLQ_DCM_TAG(0x0010, 0x0010), 0, nullptr};
  EXPECT_EQ(p->GetProperty(VELK_PROP_DICOM_ELEMENT, &got), -8);
  int tag = got.tag;
  EXPECT_EQ(p->SetProperty(VELK_PROP_DICOM_REMOVE_ELEMENT, &tag), -3);
  int frame = 0;
  EXPECT_EQ(p->SetProperty(VELK_PROP_DICOM_SELECT_FRAME, &frame), -3);
  ASSERT_EQ(Load(*p, kSmall), 0);
  EXPECT_EQ(p->SaveToFile(u"x.dcm", VELK_SAVE_FORMAT_DICOM), -3);
  EXPECT_EQ(p->LoadImageFromFile(u"x.dcm", 0), -3);

  char text[] = "Study";
  DicomElementValue set{VLQ_DCM_TAG(0x0008, 0x1030), int(sizeof text), text};
  ASSERT_EQ(p->SetProperty(VELK_PROP_DICOM_ELEMENT, &set), 0);
  got.tag = set.tag;
  ASSERT_EQ(p->GetProperty(VELK_PROP_DICOM_ELEMENT, &got), 0);
  EXPECT_STREQ(got.text, "Study");
}
