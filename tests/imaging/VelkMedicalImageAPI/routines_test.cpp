// The medical-image exports over a stand-in processor that records what
// it is asked: handle checks, argument tests, the records turned into
// processor calls, sink delivery and the DICOM element buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <objbase.h>

#include "VelkImageProcessor.h"
#include "VelkMedicalImageAPI.h"

namespace {

// What the stand-in was asked, and what it answers.
struct Script {
  // Makes the factory VelkCreateImageProcessor return null.
  bool failCreate = false;
  // Makes GetInterface refuse number 1, so a processor exists but cannot overlay.
  bool noOverlay = false;
  int result = 0;        // of every conversion and overlay
  int saveResult = 1;    // of SaveToFile
  // Any non-zero value is returned before the lock state is touched.
  int lockResult = 0;    // of LockFrame
  // Returned by both GetProperty and SetProperty; GetProperty fills its output even when this is
  // an error.
  int propertyResult = 0;
  const char* elementText = "";  // property 17 read
  int frameCount = 3;
  // Counted here and not in the processor, because Release destroys the object.
  int released = 0;
  // Names in call order, some with an argument appended, such as "Flip2" or "GetProperty17".
  std::vector<std::string> calls;
  ImageRect clip{};
  int denoiseType = 0, denoiseRadius = 0;
  LOGFONTW font{};
  DWORD transparency = 0;
  POINT position{};
  DicomElementValue added{};
  // A copy of the text taken during the call, so the tests need not rely on the pointer in
  // added.text afterwards.
  std::string addedText;
  std::u16string savedPath;
  int savedFormat = -1;
};
// The library creates its processors itself and the tests hold only handles, so script and record
// are shared through this one global by every FakeProcessor.
Script g;

// One object serves as processor, converter and overlay. Nearly every method records its name
// through Note and returns a scripted value, so a test sets g, calls an export and then reads g to
// see what reached the processor.
class FakeProcessor final : public CVelkBaseImageProcessor, public IImageConvert, public IImageOverlay {
 public:
  // Returns 0 when the interface is there and 1 when it is not. The casts matter: each base has
  // its own address inside the object, and a void pointer to the wrong one would call through the
  // wrong table.
  int GetInterface(int number, void** out) override {
    if (number == 0) *out = static_cast<IImageConvert*>(this);
    else if (number == 1 && !g.noOverlay) *out = static_cast<IImageOverlay*>(this);
    else return 1;
    return 0;
  }
  int LoadImageFromFile(const WCHAR*, int) override { return Note("LoadImageFromFile", g.result); }
  // Keeps a buffer of four bytes a pixel whatever the source format, so LockFrame has something to
  // hand out. A negative height counts as that many rows: 6 by -4 gives 6 * 4 * 4 = 96 bytes.
  int LoadImage(const ImageBuffer* b, int) override {
    image_.assign(size_t(b->width) * 4 * size_t(std::abs(b->height)), 7);
    width_ = b->width;
    height_ = std::abs(b->height);
    return Note("LoadImage", g.result);
  }
  int SaveToFile(const WCHAR* path, int format) override {
    g.savedPath = path;
    g.savedFormat = format;
    return Note("SaveToFile", g.saveResult);
  }
  // A second lock without an UnlockFrame between them returns -2, so a delivery that forgot to
  // unlock would make the next one fail. The stride is width times 4, 24 for the 6 pixel frame.
  int LockFrame(int, int, ImageBuffer* out) override {
    if (g.lockResult) return Note("LockFrame", g.lockResult);
    if (locked_) return -2;
    locked_ = true;
    *out = ImageBuffer{width_, height_, width_ * 4, 0, image_.data()};
    return Note("LockFrame", 0);
  }
  int UnlockFrame(ImageBuffer*) override {
    locked_ = false;
    return Note("UnlockFrame", 0);
  }
  int Reserved1() override { return 0; }
  // Property 17 hands out the scripted text with a length that includes the terminator, 9 for
  // "Doe^Jane"; property 19 hands out the frame count.
  int GetProperty(int id, void* value) override {
    if (id == 17) {
      auto* v = static_cast<DicomElementValue*>(value);
      v->text = const_cast<char*>(g.elementText);
      v->length = int(strlen(g.elementText)) + 1;
    } else if (id == 19) {
      *static_cast<int*>(value) = g.frameCount;
    }
    return Note("GetProperty" + std::to_string(id), g.propertyResult);
  }
  int SetProperty(int id, void* value) override {
    // The text must not be null here, since a std::string is built from it.
    if (id == 17) {
      g.added = *static_cast<DicomElementValue*>(value);
      g.addedText = g.added.text;
    }
    return Note("SetProperty" + std::to_string(id), g.propertyResult);
  }
  int Reserved2() override { return 0; }
  int Undo() override { return Note("Undo", g.result); }
  int Redo() override { return Note("Redo", g.result); }
  // Pairs with the new in VelkCreateImageProcessor. The object is gone on return, so the caller
  // may not use it or its two interfaces again.
  int Release() override {
    ++g.released;
    delete this;
    return 0;
  }

  int Clip(ImageRect r) override {
    g.clip = r;
    return Note("Clip", g.result);
  }
  int Scale(int, int) override { return Note("Scale", g.result); }
  // The mode becomes part of the recorded name, which lets a test see the value after it was
  // narrowed to a WORD.
  int Flip(WORD mode) override { return Note("Flip" + std::to_string(mode), g.result); }
  int Rotate(int) override { return Note("Rotate", g.result); }
  int ConvertToGrayScale() override { return Note("Grey", g.result); }
  int SetWindowLiving(int, int) override { return Note("Window", g.result); }
  int Negative() override { return Note("Negative", g.result); }
  int PseudoColor() override { return Note("Pseudo", g.result); }
  int AdjustBrightness(int) override { return Note("Brightness", g.result); }
  int AdjustContrast(int) override { return Note("Contrast", g.result); }
  int AdjustSaturation(int) override { return Note("Saturation", g.result); }
  int Sharpen() override { return Note("Sharpen", g.result); }
  int Soften() override { return Note("Soften", g.result); }
  int GammaCorrect(float) override { return Note("Gamma", g.result); }
  // Type and radius are kept separately because the library derives both from its own arguments.
  int Denoising(int type, int radius) override {
    g.denoiseType = type;
    g.denoiseRadius = radius;
    return Note("Denoising", g.result);
  }

  // The font is copied, as the pointer is only relied on for the length of the call.
  int OverlayText(const WCHAR*, POINT position, const LOGFONTW* font, COLORREF, DWORD transparency) override {
    g.font = *font;
    g.position = position;
    g.transparency = transparency;
    return Note("OverlayText", g.result);
  }
  int OverlayImage(const WCHAR*, POINT position, DWORD transparency) override {
    g.position = position;
    g.transparency = transparency;
    return Note("OverlayImage", g.result);
  }

 private:
  // Records first and then returns the scripted result, so a call that is told to fail still
  // appears in the list.
  static int Note(const std::string& call, int result) {
    g.calls.push_back(call);
    return result;
  }
  std::vector<BYTE> image_;
  LONG width_ = 0, height_ = 0;
  bool locked_ = false;
};

}  // namespace

// The factory the library calls for each new handle. It stands outside the unnamed namespace
// because the library has to find it at link time.
extern "C" CVelkBaseImageProcessor* VelkCreateImageProcessor(void) {
  if (g.failCreate) return nullptr;
  return new FakeProcessor;
}

namespace {

// The context handed to OnFrame: how often it ran and the geometry of the last frame.
struct Deliveries {
  int count = 0;
  LONG width = 0, height = 0, stride = 0;
  int result = 0;  // what the callback answers
};

// Copies what the tests need out of the frame record, and checks on each delivery that the record
// has version 1 and format 0.
int WINAPI OnFrame(const VLQ_MI_FRAME_INFO* frame, void* context) {
  auto* d = static_cast<Deliveries*>(context);
  ++d->count;
  d->width = frame->dwWidth;
  d->height = frame->dwHeight;
  d->stride = frame->dwStride;
  EXPECT_EQ(1u, frame->dwVersion);
  EXPECT_EQ(0u, frame->dwFormat);
  return d->result;
}

// Registers a callback sink. Both records are locals that die on return, yet later calls still
// deliver, so the library has to keep the function and context by value. The Deliveries object
// itself must outlive every later call on the handle.
LONG SetCallback(VLQ_MI_HANDLE h, Deliveries* d, DWORD version = 1, VLQ_MI_SINK_CALLBACK cb = OnFrame) {
  VLQ_MI_CALLBACK_SINK callback{version, cb, d};
  VLQ_MI_SINK_OBJECT sink{1, VLQ_MI_SINK_CALLBACK_TYPE, &callback};
  return VelkMISetSinkObject(h, &sink);
}

class MedicalImageRoutines : public ::testing::Test {
 protected:
  // The script is reset before the handle is created, because creation already runs the factory,
  // which reads g.
  void SetUp() override {
    g = Script{};
    ASSERT_EQ(VLQ_MI_EC_SUCCESS, VelkMICreateImageProcessor(&h_));
  }
  // The handle table outlives a single test. Freeing the slot here is what lets the next test
  // start with slot 0 again, on which the slot arithmetic below depends.
  void TearDown() override { VelkMIDeleteImageProcessor(h_); }

  // A 6x4 BGRA frame.
  LONG LoadFrame(LONG height = 4) {
    // Six pixels of four bytes make the stride of 24, and four rows make 96 bytes. A height of -4
    // describes the same 96 bytes.
    pixels_.assign(6 * 4 * 4, 0);
    VLQ_MI_IMAGE_INFO info{1, 6, height, 24, VLQ_MI_IMAGE_FORMAT_BGRA32, pixels_.data()};
    return VelkMILoadImage(h_, &info);
  }
  LONG LoadFile(const char16_t* path) {
    // Clears the record first, so that it holds nothing older than this load.
    g.calls.clear();
    return VelkMILoadImageFromFile(h_, path);
  }

  VLQ_MI_HANDLE h_ = nullptr;
  std::vector<BYTE> pixels_;
};

TEST_F(MedicalImageRoutines, HandlesAreCookieAndSlotAndTheTableHolds256) {
  // A handle is a cookie in bits 8 to 31 with the slot number in the low 8 bits, which is why the
  // table ends at 256. The shift by 32 needs a 64-bit uintptr_t.
  const uintptr_t value = uintptr_t(h_);
  const uintptr_t cookie = value & ~uintptr_t(0xFF);
  EXPECT_NE(0u, cookie);
  EXPECT_EQ(0u, value >> 32);

  // Empty slot, missing cookie bits, null out pointer.
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMINegative(VLQ_MI_HANDLE(value + 1)));
  // Slot 0 is in use, so only the cleared cookie can be the reason for this refusal.
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMINegative(VLQ_MI_HANDLE(value & 0xFF)));
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIDeleteImageProcessor(VLQ_MI_HANDLE(value & 0xFF)));
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMICreateImageProcessor(nullptr));
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMISetDicomFrameIndex(VLQ_MI_HANDLE(value + 1), 0));

  std::vector<VLQ_MI_HANDLE> more;
  // With h_ in slot 0, these 255 creations fill the table. Slots are given out in rising order, so
  // the i-th handle is the cookie with i in its low byte.
  for (int i = 1; i < 256; ++i) {
    VLQ_MI_HANDLE h = nullptr;
    ASSERT_EQ(VLQ_MI_EC_SUCCESS, VelkMICreateImageProcessor(&h)) << i;
    EXPECT_EQ(cookie | uintptr_t(i), uintptr_t(h));
    more.push_back(h);
  }
  VLQ_MI_HANDLE extra = nullptr;
  EXPECT_EQ(VLQ_MI_EC_NOT_SUPPORTED, VelkMICreateImageProcessor(&extra));

  // A deleted handle is refused until the next create takes its slot.
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, VelkMIDeleteImageProcessor(more[9]));
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIDeleteImageProcessor(more[9]));
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, VelkMICreateImageProcessor(&extra));
  // more[9] was slot 10, the only free one, and the cookie does not change, so the new handle has
  // the same value as the deleted one.
  EXPECT_EQ(more[9], extra);
  for (VLQ_MI_HANDLE h : more) EXPECT_EQ(VLQ_MI_EC_SUCCESS, VelkMIDeleteImageProcessor(h));
  // 255 handles deleted in the loop and the one deleted earlier make 256. The fixture's own handle
  // is still alive.
  EXPECT_EQ(256, g.released);
}

TEST_F(MedicalImageRoutines, FailedProcessorCreationLeavesTheSlotFree) {
  VLQ_MI_HANDLE h = nullptr;
  g.failCreate = true;
  // Without a processor there is nothing to release, so the count stays 0 here.
  EXPECT_EQ(VLQ_MI_EC_UNKNOWN_ERROR, VelkMICreateImageProcessor(&h));
  g.failCreate = false;
  g.noOverlay = true;
  EXPECT_EQ(VLQ_MI_EC_UNKNOWN_ERROR, VelkMICreateImageProcessor(&h));
  EXPECT_EQ(1, g.released);  // the processor without an overlay interface
  g.noOverlay = false;
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, VelkMICreateImageProcessor(&h));
  // The next slot after h_ is still free, so neither failed attempt used one up.
  EXPECT_EQ(uintptr_t(h_) + 1, uintptr_t(h));
  // The fixture deletes only h_; a handle left here would shift the slots that later tests expect.
  VelkMIDeleteImageProcessor(h);
}

// Every export that needs an image, before the first load.
TEST_F(MedicalImageRoutines, NothingIsCalledBeforeAnImageIsLoaded) {
  // These arguments are all acceptable, so the lack of an image is the only reason left for a
  // refusal.
  VLQ_MI_CLIP_AREA area{0, 0, 1, 1};
  VLQ_MI_OVERLAY_CONTENT text{1, 0, u"x", 10, 0, 0, 0, 0};
  WCHAR value[4] = {};
  VLQ_MI_DICOM_ELEMENT element{1, 0x00100010, value, 4};
  Deliveries d;
  int count = 5;
  const std::vector<std::function<LONG()>> calls = {
      [&] { return VelkMIConvertToGrayScale(h_); }, [&] { return VelkMISetWindowLiving(h_, 40, 400); },
      [&] { return VelkMINegative(h_); },           [&] { return VelkMIPseudoColor(h_); },
      [&] { return VelkMIAdjustBrightness(h_, 1); }, [&] { return VelkMIAdjustContrast(h_, 1); },
      [&] { return VelkMIAdjustSaturation(h_, 1); }, [&] { return VelkMISharpen(h_, 0); },
      [&] { return VelkMISoften(h_, 0); },          [&] { return VelkMIGammaCorrect(h_, 1.0f); },
      [&] { return VelkMIScale(h_, 2, 2); },        [&] { return VelkMIFlip(h_, 0); },
      [&] { return VelkMIRotate(h_, 90); },         [&] { return VelkMIUndo(h_); },
      [&] { return VelkMIRedo(h_); },               [&] { return VelkMIClip(h_, &area); },
      [&] { return VelkMIDenoising(h_, 1, 3); },    [&] { return VelkMIOverlayMediaContent(h_, &text); },
      [&] { return VelkMIAddDicomElement(h_, &element); },
      [&] { return VelkMIRemoveDicomElement(h_, &element); },
      [&] { return VelkMIGetDicomElement(h_, &element); }, [&] { return VelkMISetDicomFrameIndex(h_, 0); },
      [&] { return VelkMIGetDicomFrameCount(h_, &count); }, [&] { return SetCallback(h_, &d); },
  };
  // The index in the message identifies the failing entry, as the lambdas have no names.
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(VLQ_MI_EC_NO_IMAGE, calls[i]()) << "call " << i;
  EXPECT_TRUE(g.calls.empty());
  EXPECT_EQ(0, d.count);
  // The refused frame count call left the caller's variable alone.
  EXPECT_EQ(5, count);
}

TEST_F(MedicalImageRoutines, ArgumentRangesAreTestedBeforeTheProcessor) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  struct Case {
    const char* name;
    std::function<LONG()> call;
    bool accepted;
  };
  // Brightness and contrast take -255 to 255, saturation -100 to 100 and gamma 0 to 255, limits
  // included. NaN is here because each comparison with it is false: a test written as "below 0 or
  // above 255" would let it pass.
  const Case cases[] = {
      {"brightness -255", [&] { return VelkMIAdjustBrightness(h_, -255); }, true},
      {"brightness 255", [&] { return VelkMIAdjustBrightness(h_, 255); }, true},
      {"brightness -256", [&] { return VelkMIAdjustBrightness(h_, -256); }, false},
      {"brightness 256", [&] { return VelkMIAdjustBrightness(h_, 256); }, false},
      {"contrast -255", [&] { return VelkMIAdjustContrast(h_, -255); }, true},
      {"contrast 256", [&] { return VelkMIAdjustContrast(h_, 256); }, false},
      {"contrast -256", [&] { return VelkMIAdjustContrast(h_, -256); }, false},
      {"saturation -100", [&] { return VelkMIAdjustSaturation(h_, -100); }, true},
      {"saturation 100", [&] { return VelkMIAdjustSaturation(h_, 100); }, true},
      {"saturation 101", [&] { return VelkMIAdjustSaturation(h_, 101); }, false},
      {"saturation -101", [&] { return VelkMIAdjustSaturation(h_, -101); }, false},
      {"gamma 0", [&] { return VelkMIGammaCorrect(h_, 0.0f); }, true},
      {"gamma 255", [&] { return VelkMIGammaCorrect(h_, 255.0f); }, true},
      {"gamma 255.5", [&] { return VelkMIGammaCorrect(h_, 255.5f); }, false},
      {"gamma -0.5", [&] { return VelkMIGammaCorrect(h_, -0.5f); }, false},
      {"gamma NaN", [&] { return VelkMIGammaCorrect(h_, std::nanf("")); }, false},
  };
  for (const Case& c : cases) {
    g.calls.clear();
    const LONG rc = c.call();
    EXPECT_EQ(c.accepted ? 0 : VLQ_MI_EC_INVALID_PARAM, rc) << c.name;
    // An accepted call leaves exactly one entry because no sink is registered; with a sink,
    // LockFrame and UnlockFrame would follow.
    EXPECT_EQ(c.accepted ? 1u : 0u, g.calls.size()) << c.name;
  }
  // The flip mode's low 16 bits reach the processor.
  g.calls.clear();
  // 0x10002 cut to 16 bits is 2.
  VelkMIFlip(h_, 0x10002);
  EXPECT_EQ(std::vector<std::string>{"Flip2"}, g.calls);
}

TEST_F(MedicalImageRoutines, ProcessorResultsPassUnchangedAndTheSinkIsStillDelivered) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  Deliveries d;
  d.result = 77;  // ignored
  // Registration itself delivers the current image, so the count is 1 before any conversion.
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, SetCallback(h_, &d));
  EXPECT_EQ(1, d.count);
  EXPECT_EQ(6, d.width);
  EXPECT_EQ(24, d.stride);

  // The export returns the processor's own number, and the frame is delivered even though the
  // conversion reported a failure.
  g.result = -4;  // a refused rotation angle
  EXPECT_EQ(-4, VelkMIRotate(h_, 180));
  EXPECT_EQ(2, d.count);
  g.result = 1;  // nothing to undo
  EXPECT_EQ(1, VelkMIUndo(h_));
  EXPECT_EQ(3, d.count);
  g.result = 0;
  EXPECT_EQ(0, VelkMISharpen(h_, 0));
  EXPECT_EQ(4, d.count);

  // A refused lock costs the delivery only.
  g.lockResult = -2;
  // The conversion keeps its own result when the delivery fails. For SetCallback the delivery is
  // the outcome, so the same refused lock becomes an error there.
  EXPECT_EQ(0, VelkMINegative(h_));
  EXPECT_EQ(4, d.count);
  EXPECT_EQ(VLQ_MI_EC_UNKNOWN_ERROR, SetCallback(h_, &d));
  g.lockResult = 0;

  // Element and frame-count calls never deliver.
  WCHAR value[] = u"x";
  VLQ_MI_DICOM_ELEMENT element{1, 0x00100010, value, 2};
  VelkMIAddDicomElement(h_, &element);
  VelkMIGetDicomElement(h_, &element);
  VelkMIRemoveDicomElement(h_, &element);
  EXPECT_EQ(4, d.count);
}

// A callback that deletes its own handle is refused: the processor is
// locked for the delivery.
TEST_F(MedicalImageRoutines, CallbackCannotDeleteItsOwnHandle) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  // Drops the load from the record, so the list compared at the end begins with the registration.
  g.calls.clear();
  struct Context {
    VLQ_MI_HANDLE h;
    // Starts at a value the delete is not expected to return, which shows whether the callback
    // ran.
    LONG result = 1;
  } context{h_};
  VLQ_MI_CALLBACK_SINK callback{1,
                                [](const VLQ_MI_FRAME_INFO*, void* c) -> int {
                                  auto* ctx = static_cast<Context*>(c);
                                  // Runs inside the delivery, between LockFrame and UnlockFrame.
                                  // If the delete went through, the library would go on to unlock
                                  // a destroyed processor.
                                  ctx->result = VelkMIDeleteImageProcessor(ctx->h);
                                  return 0;
                                },
                                &context};
  VLQ_MI_SINK_OBJECT sink{1, VLQ_MI_SINK_CALLBACK_TYPE, &callback};
  EXPECT_EQ(0, VelkMISetSinkObject(h_, &sink));
  EXPECT_EQ(VLQ_MI_EC_NOT_SUPPORTED, context.result);
  EXPECT_EQ(0, g.released);
  // The handle is still usable once the delivery has ended.
  EXPECT_EQ(0, VelkMINegative(h_));
  // The first pair is the delivery on registration. The conversion then runs before its own pair,
  // so the callback gets the converted image.
  EXPECT_EQ(std::vector<std::string>({"LockFrame", "UnlockFrame", "Negative", "LockFrame", "UnlockFrame"}),
            g.calls);
}

TEST_F(MedicalImageRoutines, CallbackSinkRegistration) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  Deliveries d;
  // A version-2 callback is stored and never called.
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, SetCallback(h_, &d, 2));
  VelkMINegative(h_);
  EXPECT_EQ(0, d.count);
  // Registration delivers once and the conversion below once more, which gives the 2.
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, SetCallback(h_, &d, 1));
  VelkMINegative(h_);
  EXPECT_EQ(2, d.count);
  // A null callback clears the registration.
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, SetCallback(h_, &d, 1, nullptr));
  VelkMINegative(h_);
  EXPECT_EQ(2, d.count);

  // Bad records and sink types.
  VLQ_MI_SINK_OBJECT sink{1, 3, &d};
  // The object is a Deliveries and no sink record, so this call and the next count on type and
  // version being refused before it is read.
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMISetSinkObject(h_, &sink));
  sink = {2, VLQ_MI_SINK_CALLBACK_TYPE, &d};
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMISetSinkObject(h_, &sink));
  sink = {1, VLQ_MI_SINK_FILE, nullptr};
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMISetSinkObject(h_, &sink));
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMISetSinkObject(h_, nullptr));
  // A file sink needs a path; a null one is refused.
  VLQ_MI_FILE_SINK noName{0, nullptr};
  sink = {1, VLQ_MI_SINK_FILE, &noName};
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMISetSinkObject(h_, &sink));
}

// A save that wrote nothing is a failure, whatever the processor's value.
TEST_F(MedicalImageRoutines, FileSinkResults) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  struct Case {
    DWORD format;
    int processor;
    LONG expected;
  };
  // For BMP, JPEG, PNG and TIFF a processor value of 0 means nothing was written and becomes an
  // error, while 1 is returned as it is. DICOM is the other way round: 0 is success and 1 is the
  // error. Negative values pass through for both.
  const Case cases[] = {
      {VLQ_MI_FILE_FORMAT_BMP, 1, 1},
      {VLQ_MI_FILE_FORMAT_BMP, 0, VLQ_MI_EC_UNKNOWN_ERROR},
      {VLQ_MI_FILE_FORMAT_JPEG, 0, VLQ_MI_EC_UNKNOWN_ERROR},
      {VLQ_MI_FILE_FORMAT_PNG, 1, 1},
      {VLQ_MI_FILE_FORMAT_TIFF, 0, VLQ_MI_EC_UNKNOWN_ERROR},
      {VLQ_MI_FILE_FORMAT_TIFF, -6, -6},
      {VLQ_MI_FILE_FORMAT_DICOM, 0, 0},
      {VLQ_MI_FILE_FORMAT_DICOM, -3, -3},
      {VLQ_MI_FILE_FORMAT_DICOM, 1, VLQ_MI_EC_UNKNOWN_ERROR},
      {5, int(E_UNEXPECTED), LONG(E_UNEXPECTED)},
  };
  for (const Case& c : cases) {
    g.saveResult = c.processor;
    VLQ_MI_FILE_SINK file{c.format, u"C:\\out\\a.bmp"};
    VLQ_MI_SINK_OBJECT sink{1, VLQ_MI_SINK_FILE, &file};
    EXPECT_EQ(c.expected, VelkMISetSinkObject(h_, &sink)) << c.format << " " << c.processor;
    // The format is handed on as given, even the 5 that has no name here.
    EXPECT_EQ(int(c.format), g.savedFormat);
    EXPECT_EQ(u"C:\\out\\a.bmp", g.savedPath);
  }
}

TEST_F(MedicalImageRoutines, ClipKeepsItsLastColumnAndRow) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  // Right and bottom are the last column and row inside the area, so the width is 5 - 0 + 1 = 6
  // and the height 3 - 0 + 1 = 4, the whole frame.
  VLQ_MI_CLIP_AREA whole{0, 0, 5, 3};
  ASSERT_EQ(0, VelkMIClip(h_, &whole));
  EXPECT_EQ(0, g.clip.x);
  EXPECT_EQ(6, g.clip.width);
  EXPECT_EQ(4, g.clip.height);
  // A single column: 2 - 2 + 1 = 1 wide and 2 - 1 + 1 = 2 high.
  VLQ_MI_CLIP_AREA inner{2, 1, 2, 2};
  ASSERT_EQ(0, VelkMIClip(h_, &inner));
  EXPECT_EQ(2, g.clip.x);
  EXPECT_EQ(1, g.clip.y);
  EXPECT_EQ(1, g.clip.width);
  EXPECT_EQ(2, g.clip.height);

  // In order: right at the width, bottom at the height, negative left, negative top, right before
  // left, bottom above top.
  const VLQ_MI_CLIP_AREA refused[] = {{0, 0, 6, 3}, {0, 0, 5, 4}, {-1, 0, 5, 3}, {0, -1, 5, 3}, {3, 0, 2, 3},
                                      {0, 3, 5, 2}};
  g.calls.clear();
  for (const VLQ_MI_CLIP_AREA& a : refused)
    EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIClip(h_, &a)) << a.dwLeft << "," << a.dwTop << "," << a.dwRight
                                                           << "," << a.dwBottom;
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIClip(h_, nullptr));
  EXPECT_TRUE(g.calls.empty());

  // The recorded size is the load's: a scale does not move the bounds, and
  // a frame given with a negative height holds that many rows.
  VelkMIScale(h_, 100, 100);
  // refused[0] would fit into 100 by 100, but the bounds are still those of the 6 by 4 load.
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIClip(h_, &refused[0]));
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame(-4));
  EXPECT_EQ(0, VelkMIClip(h_, &whole));
  EXPECT_EQ(4, g.clip.height);
}

TEST_F(MedicalImageRoutines, DenoiseWindowSizesAndTypes) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  struct Case {
    int type, size;
    LONG result;
    int radius, processorType;
  };
  // The radius is (size - 1) / 2 rounded down, so 3 and 4 give 1, 5 gives 2, and 7 and 8 give 3.
  // Sizes outside 3 to 8 return -2 and leave the processor alone. Type 2 stays 2; the other types
  // tried, 0, 1 and 5, become 1.
  const Case cases[] = {{1, 3, 0, 1, 1}, {2, 4, 0, 1, 2}, {1, 5, 0, 2, 1}, {2, 7, 0, 3, 2}, {1, 8, 0, 3, 1},
                        {5, 3, 0, 1, 1}, {0, 3, 0, 1, 1}, {1, 2, -2, 0, 0}, {1, 9, -2, 0, 0}, {1, -3, -2, 0, 0}};
  for (const Case& c : cases) {
    // Reset for each case, or a refused size would show the values of the case before it.
    g.denoiseRadius = g.denoiseType = 0;
    EXPECT_EQ(c.result, VelkMIDenoising(h_, c.type, c.size)) << c.type << "/" << c.size;
    EXPECT_EQ(c.radius, g.denoiseRadius) << c.size;
    EXPECT_EQ(c.processorType, g.denoiseType) << c.type;
  }
}

TEST_F(MedicalImageRoutines, OverlayRecords) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  // Version 7 is accepted: unlike the sink and element records, this one does not have its version
  // tested.
  VLQ_MI_OVERLAY_CONTENT text{7, VLQ_MI_OVERLAY_TEXT, u"label", 12, 0x0000FF, 0x10032, 3, 2};
  EXPECT_EQ(0, VelkMIOverlayMediaContent(h_, &text));
  // 12 * 96 / 72 = 16. In a LOGFONT a negative height asks for the character height, not the
  // height of the line cell.
  EXPECT_EQ(-16, g.font.lfHeight);  // 12 points on the 96-dpi screen
  EXPECT_EQ(400, g.font.lfWeight);
  // An empty face name leaves the choice of font to the system.
  EXPECT_EQ(0, g.font.lfFaceName[0]);
  // Only the low part of the value goes on: 0x10032 becomes 0x32.
  EXPECT_EQ(0x32u, g.transparency);
  EXPECT_EQ(3, g.position.x);
  EXPECT_EQ(2, g.position.y);

  g.result = 1;  // an unreadable picture
  VLQ_MI_OVERLAY_CONTENT image{1, VLQ_MI_OVERLAY_IMAGE, u"C:\\none.png", 0, 0, 40, 5, 6};
  EXPECT_EQ(1, VelkMIOverlayMediaContent(h_, &image));
  EXPECT_EQ(40u, g.transparency);

  g.calls.clear();
  // A type that is neither text nor image succeeds without reaching the processor.
  VLQ_MI_OVERLAY_CONTENT other{1, 2, u"x", 0, 0, 0, 0, 0};
  EXPECT_EQ(0, VelkMIOverlayMediaContent(h_, &other));
  EXPECT_TRUE(g.calls.empty());
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIOverlayMediaContent(h_, nullptr));
}

TEST_F(MedicalImageRoutines, LoadsRefuseFramesThatCannotHoldTheirPixels) {
  BYTE pixels[64] = {};
  // The stride must cover one row. Four BGRA pixels need 4 * 4 = 16 bytes and four BGR pixels 4 *
  // 3 = 12. YUY2 stores pixels in pairs of four bytes, so five pixels need three pairs, again 12.
  // A negative height is allowed, a negative width or a zero size is not.
  const VLQ_MI_IMAGE_INFO refused[] = {
      {2, 4, 2, 16, 0, pixels},  // version
      {1, 4, 2, 16, 0, nullptr}, // no pixels
      {1, 4, 2, 15, 0, pixels},  // BGRA row of 16 bytes
      {1, 4, 2, 11, 1, pixels},  // BGR row of 12 bytes
      {1, 5, 2, 11, 2, pixels},  // YUY2 row of 12 bytes
      {1, 0, 2, 16, 0, pixels},  {1, -4, 2, 16, 0, pixels}, {1, 4, 0, 16, 0, pixels},
  };
  for (const VLQ_MI_IMAGE_INFO& info : refused) {
    g.calls.clear();
    EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMILoadImage(h_, &info)) << info.dwWidth << "x" << info.dwHeight;
    EXPECT_TRUE(g.calls.empty());
  }
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMILoadImage(h_, nullptr));
  // A refused first load does not count as an image.
  EXPECT_EQ(VLQ_MI_EC_NO_IMAGE, VelkMINegative(h_));

  // A refused load keeps the previous flags.
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  // Both loads below report a failed load as VLQ_MI_EC_NOT_SUPPORTED while the processor answers
  // -3.
  g.result = -3;
  const VLQ_MI_IMAGE_INFO unknownFormat{1, 4, 2, 16, 3, pixels};
  EXPECT_EQ(VLQ_MI_EC_NOT_SUPPORTED, VelkMILoadImage(h_, &unknownFormat));
  EXPECT_EQ(VLQ_MI_EC_NOT_SUPPORTED, VelkMILoadImageFromFile(h_, u"C:\\bad.png"));
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMILoadImageFromFile(h_, nullptr));
  g.result = 0;
  // The image loaded before the failures still counts, so the conversion is allowed.
  EXPECT_EQ(0, VelkMINegative(h_));
}

TEST_F(MedicalImageRoutines, DicomMarkFollowsTheExtension) {
  struct Case {
    const char16_t* path;
    bool dicom;
  };
  // Only the last extension decides, in any letter case. The false cases cover a longer extension
  // ending in the same letters, a folder with that name, a second extension after it, and one
  // letter too few or too many.
  const Case cases[] = {{u"C:\\a\\x.dcm", true},  {u"C:\\a\\X.DCM", true},   {u"x.Dcm", true},
                        {u"C:\\a\\x.xdcm", false}, {u"C:\\a.dcm\\x", false},  {u"C:/a/b.dcm.png", false},
                        {u"C:/a/b.dc", false},     {u"C:/a/b.dcmx", false}};
  for (const Case& c : cases) {
    // Frames, when the image is a DICOM file, else the frame calls are not
    // supported.
    ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFile(c.path));
    // Stays -1 when the call is refused, which shows that the output is written only on success.
    int count = -1;
    EXPECT_EQ(c.dicom ? 0 : VLQ_MI_EC_NOT_SUPPORTED, VelkMIGetDicomFrameCount(h_, &count));
    EXPECT_EQ(c.dicom ? 3 : -1, count);
    EXPECT_EQ(c.dicom ? 0 : VLQ_MI_EC_NOT_SUPPORTED, VelkMISetDicomFrameIndex(h_, 1));
  }
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFile(u"C:\\x.dcm"));
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIGetDicomFrameCount(h_, nullptr));
  // Unlike the conversions, the frame and element calls do not pass the processor's number on;
  // they turn a failure into VLQ_MI_EC_UNKNOWN_ERROR.
  g.propertyResult = -4;
  EXPECT_EQ(VLQ_MI_EC_UNKNOWN_ERROR, VelkMISetDicomFrameIndex(h_, 3));
  // A frame loaded from memory is no DICOM image.
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  // The property calls are still scripted to fail with -4, so this different code shows that the
  // DICOM mark is tested before the processor is asked.
  EXPECT_EQ(VLQ_MI_EC_NOT_SUPPORTED, VelkMISetDicomFrameIndex(h_, 0));
}

TEST_F(MedicalImageRoutines, ReadingAnElementStaysInsideTheCallersBuffer) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFile(u"C:\\x.dcm"));
  g.elementText = "Doe^Jane";  // 8 characters and the terminator
  // A null buffer asks for the size: the call succeeds and dwLength comes back as the length
  // needed, terminator included.
  VLQ_MI_DICOM_ELEMENT element{1, 0x00100010, nullptr, 0};
  ASSERT_EQ(0, VelkMIGetDicomElement(h_, &element));
  EXPECT_EQ(9u, element.dwLength);

  // One short: refused, nothing written past the eight characters.
  std::u16string buffer(12, u'#');
  // Nine characters are needed and eight offered. The call reports the 9, ends the buffer at its
  // first character and leaves the other eleven alone.
  element = {1, 0x00100010, buffer.data(), 8};
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIGetDicomElement(h_, &element));
  EXPECT_EQ(9u, element.dwLength);
  EXPECT_EQ(0, buffer[0]);
  EXPECT_EQ(std::u16string(11, u'#'), buffer.substr(1));
  element = {1, 0x00100010, buffer.data(), 0};
  // Refilling with the same 12 characters does not reallocate, so the pointer already stored in
  // element stays valid.
  buffer.assign(12, u'#');
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIGetDicomElement(h_, &element));
  // With a length of 0 there is no room even for a terminator, so nothing may be written.
  EXPECT_EQ(std::u16string(12, u'#'), buffer);

  // The exact fit: eight characters in 0 to 7, the terminator in 8, and position 9 untouched.
  element = {1, 0x00100010, buffer.data(), 9};
  ASSERT_EQ(0, VelkMIGetDicomElement(h_, &element));
  EXPECT_EQ(u"Doe^Jane", std::u16string(buffer.c_str()));
  EXPECT_EQ(u'#', buffer[9]);

  // Multi-byte text: the length is counted in UTF-16 characters.
  g.elementText = "M\xC3\xBCller";
  element = {1, 0x00100010, nullptr, 0};
  ASSERT_EQ(0, VelkMIGetDicomElement(h_, &element));
  EXPECT_EQ(7u, element.dwLength);
  // dwLength still holds the 7 from the query and now serves as the buffer size, the usual way to
  // make the two calls.
  element.lpValue = buffer.data();
  ASSERT_EQ(0, VelkMIGetDicomElement(h_, &element));
  EXPECT_EQ(u"M\u00fcller", std::u16string(buffer.c_str()));

  element.dwVersion = 2;
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIGetDicomElement(h_, &element));
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIGetDicomElement(h_, nullptr));
  element.dwVersion = 1;
  g.propertyResult = -8;
  EXPECT_EQ(VLQ_MI_EC_UNKNOWN_ERROR, VelkMIGetDicomElement(h_, &element));

  // Not a DICOM image: an empty value of length 1, whatever the version.
  g.propertyResult = 0;
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFile(u"C:\\x.bmp"));
  buffer.assign(4, u'#');
  // Version 9 passes here because the check for a DICOM image comes first.
  element = {9, 0x00100010, buffer.data(), 4};
  EXPECT_EQ(0, VelkMIGetDicomElement(h_, &element));
  EXPECT_EQ(1u, element.dwLength);
  EXPECT_EQ(0, buffer[0]);
  EXPECT_EQ(u'#', buffer[1]);
  // The empty value comes from the library itself. LoadFile cleared the record, so the earlier
  // reads cannot show up in this search.
  EXPECT_TRUE(std::find(g.calls.begin(), g.calls.end(), "GetProperty17") == g.calls.end());
}

TEST_F(MedicalImageRoutines, AddingAndRemovingElements) {
  // A frame from memory is enough: adding an element does not need a DICOM image, only a loaded
  // one.
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, LoadFrame());
  WCHAR value[] = u"M\u00fcller^Hans";  // 11 characters, 12 bytes in UTF-8
  struct Case {
    DWORD length;
    int ansiLength;
  };
  // The library's length never cuts a multi-byte character.
  const Case cases[] = {{11, 12}, {12, 13}, {2, 3}, {1, 1}, {0, 0}};
  // The given length is counted in UTF-16 characters and turned into UTF-8 bytes. The first 2
  // characters take 1 + 2 = 3 bytes, all 11 take 12, and 12, which includes the terminator, gives
  // 13.
  for (const Case& c : cases) {
    VLQ_MI_DICOM_ELEMENT element{1, 0x00100010, value, c.length};
    ASSERT_EQ(0, VelkMIAddDicomElement(h_, &element));
    EXPECT_EQ(0x00100010, g.added.tag);
    EXPECT_EQ(c.ansiLength, g.added.length) << c.length;
    // The text itself arrives whole in each case; only the length tells how much of it is meant.
    EXPECT_EQ("M\xC3\xBCller^Hans", g.addedText);
  }

  VLQ_MI_DICOM_ELEMENT element{2, 0x00100010, value, 11};
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIAddDicomElement(h_, &element));
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIRemoveDicomElement(h_, &element));
  // Adding needs a value, so null is refused; the same record is accepted for a removal below.
  element = {1, 0x00100010, nullptr, 0};
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIAddDicomElement(h_, &element));
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIAddDicomElement(h_, nullptr));
  EXPECT_EQ(0, VelkMIRemoveDicomElement(h_, &element));  // the value is not read
  g.propertyResult = -3;
  element.lpValue = value;
  EXPECT_EQ(VLQ_MI_EC_UNKNOWN_ERROR, VelkMIAddDicomElement(h_, &element));
  EXPECT_EQ(VLQ_MI_EC_UNKNOWN_ERROR, VelkMIRemoveDicomElement(h_, &element));
}

TEST(MedicalImageInitialize, ApartmentModes) {
  EXPECT_EQ(VLQ_MI_EC_SUCCESS, VelkMIInitialize());
  // A repeated call on the same thread succeeds too, and each success is paired with its own
  // VelkMIUninitialize.
  EXPECT_EQ(VLQ_MI_EC_SUCCESS, VelkMIInitialize());
  EXPECT_EQ(VLQ_MI_EC_SUCCESS, VelkMIUninitialize());
  EXPECT_EQ(VLQ_MI_EC_SUCCESS, VelkMIUninitialize());
  LONG onMta = 0;
  // COM fixes the apartment model per thread, so the conflict is set up on a thread of its own and
  // leaves the test thread as it was. The join makes onMta safe to read afterwards.
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    onMta = VelkMIInitialize();
    // Balances the CoInitializeEx above; the refused VelkMIInitialize needs no counterpart.
    CoUninitialize();
  }).join();
  EXPECT_EQ(VLQ_MI_EC_CHANGED_MODE, onMta);
}

// The trace lines, from a child run of this binary in a folder whose
// "setting.ini" asks for level 2 (the log is configured at load).
TEST(MedicalImageTrace, EntryAndExitLines) {
  // The test runs twice: the parent starts this binary again with the variable set, and the child
  // takes this branch to produce the log.
  if (getenv("VELK_MI_TRACE_CHILD")) {
    // There is no fixture here, so the script is reset by hand.
    g = Script{};
    VLQ_MI_HANDLE h = nullptr;
    ASSERT_EQ(0, VelkMICreateImageProcessor(&h));
    // An empty slot, which gives the first WARN line; the call below has a good handle but no
    // image and gives the hr=-4 line.
    VelkMIAdjustBrightness(VLQ_MI_HANDLE(uintptr_t(h) + 1), 1);
    VelkMIAdjustBrightness(h, 1);
    BYTE pixels[16] = {};
    // Two by two BGRA pixels: a stride of 8 and 16 bytes in all.
    VLQ_MI_IMAGE_INFO info{1, 2, 2, 8, 0, pixels};
    VelkMILoadImage(h, &info);
    VelkMIAdjustBrightness(h, 2);
    VelkMIUndo(h);
    // This call and the next three are made so that their absence from the log means something.
    VelkMISetDicomFrameIndex(h, 0);
    VelkMIGetDicomFrameCount(h, nullptr);
    VelkMIInitialize();
    VelkMIUninitialize();
    VelkMIDeleteImageProcessor(h);
    // The second delete of the same handle gives the WARN line near the end of the table.
    VelkMIDeleteImageProcessor(h);
    // Without this return the child would start a child of its own, and so on.
    return;
  }
  // readlink does not write a terminator; the zero fill and the byte held back supply it.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char dirTemplate[] = "/tmp/mitraceXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dirTemplate));
  const std::string dir = dirTemplate;
  // Has to exist before the child starts, as the level is read when the library is loaded.
  std::ofstream(dir + "/setting.ini") << "[DEBUG]\r\nLOG_LEVEL=2\r\n";
  // The child runs inside the folder, where it finds the settings and leaves its log, and the
  // filter limits it to this one test.
  const std::string command = "cd '" + dir + "' && VELK_MI_TRACE_CHILD=1 '" + self +
                              "' --gtest_filter=MedicalImageTrace.EntryAndExitLines >/dev/null 2>&1";
  ASSERT_EQ(0, system(command.c_str()));
  std::ifstream in(dir + "/VelkMedicalImageAPI.log", std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  std::string log;  // the UTF-16LE text as 8-bit (all of it is ASCII)
  // Keeps the low byte of each two-byte unit; the bound i + 1 skips a single byte left at the end.
  for (size_t i = 0; i + 1 < raw.str().size(); i += 2) log += raw.str()[i];
  system(("rm -rf '" + dir + "'").c_str());

  // The lines must appear in this order, but other lines may stand between them.
  const char* const expected[] = {
      "[DEBUG] [VelkMedicalImageAPI] [DllMain] [ENTRY] DLL_PROCESS_ATTACH\r\n",
      "[DEBUG] [VelkMedicalImageAPI] [VelkMICreateImageProcessor] [ENTRY]\r\n",
      "[DEBUG] [VelkMedicalImageAPI] [VelkMICreateImageProcessor] [EXIT] VLQ_MI_EC_SUCCESS\r\n\r\n",
      "[DEBUG] [VelkMedicalImageAPI] [VelkMIAdjustBrightness] [ENTRY]\r\n",
      "[WARN] [VelkMedicalImageAPI] [VelkMIAdjustBrightness] [EXIT] VLQ_MI_EC_INVALID_PARAM\r\n\r\n",
      "[WARN] [VelkMedicalImageAPI] [VelkMIAdjustBrightness] [EXIT] hr=-4\r\n\r\n",
      "[DEBUG] [VelkMedicalImageAPI] [VelkMILoadImage] [EXIT] hr=0\r\n\r\n",
      "[DEBUG] [VelkMedicalImageAPI] [VelkMIAdjustBrightness] [EXIT] hr=0\r\n\r\n",
      "[DEBUG] [VelkMedicalImageAPI] [VelkMIUndo] [EXIT] hr=0\r\n\r\n",
      "[DEBUG] [VelkMedicalImageAPI] [VelkMIDeleteImageProcessor] [EXIT] VLQ_MI_EC_SUCCESS\r\n\r\n",
      "[WARN] [VelkMedicalImageAPI] [VelkMIDeleteImageProcessor] [EXIT] VLQ_MI_EC_INVALID_PARAM\r\n\r\n",
      "[DEBUG] [VelkMedicalImageAPI] [DllMain] [ENTER] DLL_PROCESS_DETACH\r\n",
  };
  size_t at = 0;
  for (const char* line : expected) {
    const size_t found = log.find(line, at);
    EXPECT_NE(std::string::npos, found) << line << "\n" << log;
    // Moves only to the start of the match, so two equal neighbours in the table would both match
    // one log line; there are none. After a miss the position stays, and the remaining lines are
    // still tested.
    if (found != std::string::npos) at = found;
  }
  // These exports write no trace line, whether they succeed or fail.
  for (const char* silent : {"VelkMISetDicomFrameIndex", "VelkMIGetDicomFrameCount", "VelkMIInitialize",
                             "VelkMIUninitialize"})
    EXPECT_EQ(std::string::npos, log.find(silent)) << silent;
}

}  // namespace
