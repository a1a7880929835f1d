// The medical-image library with the real image processor, through its
// public exports only: pictures loaded, edited with undo and redo, saved
// and read back by ImageMagick and DCMTK; damaged files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "VelkMedicalImageAPI.h"
#include "testing.h"
#include "velk_dicom.h"

namespace {

// Each byte becomes one UTF-16 unit with no decoding, so paths and texts passed here have to be
// ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A BGRA picture, top row first.
struct Picture {
  int w = 0, h = 0;
  std::vector<BYTE> bgra;
};

// The channels follow different formulas, so swapped channels or moved pixels show up in a
// comparison; sums wrap at 256. With seed 1, the pixel at x 3, y 1 has blue (3 ^ 1) * 5 + 1 = 11,
// green 7 + 3 = 10 and red 18 + 1 = 19.
Picture Pattern(int w, int h, int seed) {
  Picture p{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.bgra.insert(p.bgra.end(), {BYTE((x ^ y) * 5 + seed), BYTE(y * 7 + seed * 3), BYTE(x * 6 + seed), 255});
  return p;
}

// Works on its own copy and skips the fourth byte of each pixel, so alpha stays 255 while a blue
// of 11 becomes 244.
Picture Negated(Picture p) {
  for (size_t i = 0; i < p.bgra.size(); ++i)
    if (i % 4 != 3) p.bgra[i] = BYTE(255 - p.bgra[i]);
  return p;
}

// Turns BGRA into RGB and drops alpha. PPM files and the picture comparisons both go through here,
// so neither depends on alpha.
std::vector<BYTE> PackedRgb(const Picture& p) {
  std::vector<BYTE> rgb;
  for (size_t i = 0; i < p.bgra.size(); i += 4) rgb.insert(rgb.end(), {p.bgra[i + 2], p.bgra[i + 1], p.bgra[i]});
  return rgb;
}

void WritePpm(const std::string& path, const Picture& p) {
  const std::vector<BYTE> rgb = PackedRgb(p);
  // The string is used as a byte container: the raw samples may include zeros, and they start
  // right after the newline that follows 255.
  velktest::write_file(path, "P6\n" + std::to_string(p.w) + " " + std::to_string(p.h) + "\n255\n" +
                                 std::string(rgb.begin(), rgb.end()));
}

// ImageMagick's count of differing pixels between two files, alpha left
// out; -1 when compare could not read them.
long Differences(const std::string& a, const std::string& b) {
  // compare prints its metric on stderr, hence the redirection, and exits with 2 on an error.
  // Output such as "17 rc=1" is read as 17, because stol stops at the space. The paths are put in
  // single quotes, so they must not contain one.
  const std::string out =
      velktest::run_capture("compare -alpha off -metric AE '" + a + "' '" + b + "' null: 2>&1 ; echo \" rc=$?\"");
  if (out.find("rc=2") != std::string::npos || out.empty() || !isdigit(uint8_t(out[0]))) return -1;
  return std::stol(out);
}

// What the sink callback saw.
struct Sink {
  int count = 0;
  Picture last;
};

// Copies the frame out, so tests can look at it after the callback has returned. The stride check
// comes first because Picture has no stride of its own: rows must be exactly four bytes a pixel to
// compare equal.
int WINAPI OnFrame(const VLQ_MI_FRAME_INFO* frame, void* context) {
  auto* sink = static_cast<Sink*>(context);
  ++sink->count;
  EXPECT_EQ(frame->dwWidth * 4, frame->dwStride);
  sink->last.w = frame->dwWidth;
  sink->last.h = frame->dwHeight;
  sink->last.bgra.assign(frame->lpBuffer, frame->lpBuffer + size_t(frame->dwStride) * size_t(frame->dwHeight));
  return 0;
}

// The asserts leave this helper but not the calling test. The bytes are compared inside
// EXPECT_TRUE so that a mismatch prints the label and not the vectors.
void ExpectRgbEqual(const Picture& want, const Picture& got, const char* what) {
  ASSERT_EQ(want.w, got.w) << what;
  ASSERT_EQ(want.h, got.h) << what;
  EXPECT_TRUE(PackedRgb(want) == PackedRgb(got)) << what;
}

// Gives each test an initialised library, one handle and the same 40x30 pattern as PPM and PNG.
// The sink is a member because the library keeps its address and goes on writing to it through
// OnFrame after Watch has returned.
class MedicalImageApi : public velktest::RootTest {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before a handle exists, and TearDown still runs, so it has to cope
    // with a null h_.
    for (const char* tool : {"convert", "compare", "identify", "dcmdump", "dcm2pnm"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_EQ(VLQ_MI_EC_SUCCESS, VelkMIInitialize());
    ASSERT_EQ(VLQ_MI_EC_SUCCESS, VelkMICreateImageProcessor(&h_));
    pattern_ = Pattern(40, 30, 1);
    WritePpm(Path("pattern.ppm"), pattern_);
    // convert is silent on success; comparing its output with an empty string turns a warning or
    // an error into a failed setup.
    ASSERT_EQ("", velktest::run_capture("convert '" + Path("pattern.ppm") + "' '" + Path("pattern.png") + "' 2>&1"));
  }
  void TearDown() override {
    // The handle goes before the library is uninitialised.
    if (h_) VelkMIDeleteImageProcessor(h_);
    VelkMIUninitialize();
  }

  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  LONG Load(const std::string& path) { return VelkMILoadImageFromFile(h_, Wide(path).c_str()); }
  // With a picture loaded, setting the sink delivers that picture at once, so a test's count
  // starts at 1. Without one the call answers VLQ_MI_EC_NO_IMAGE and the count stays 0.
  LONG Watch() {
    VLQ_MI_CALLBACK_SINK callback{1, OnFrame, &sink_};
    VLQ_MI_SINK_OBJECT object{1, VLQ_MI_SINK_CALLBACK_TYPE, &callback};
    return VelkMISetSinkObject(h_, &object);
  }
  // Saving means setting a file sink, and the file is there when the call returns. Success is 1
  // for PNG, BMP, TIFF and JPEG but 0 for DICOM; failures are negative.
  LONG Save(const std::string& path, DWORD format) {
    const std::u16string name = Wide(path);
    VLQ_MI_FILE_SINK file{format, name.c_str()};
    VLQ_MI_SINK_OBJECT object{1, VLQ_MI_SINK_FILE, &file};
    return VelkMISetSinkObject(h_, &object);
  }
  // lpValue is not const, so the text is passed as a writable copy, with its length counted
  // without the terminator. A tag has its group in the low 16 bits: 0x10300008 is (0008,1030).
  LONG AddElement(DWORD tag, const std::u16string& value) {
    std::u16string copy = value;
    VLQ_MI_DICOM_ELEMENT element{1, tag, copy.data(), DWORD(copy.size())};
    return VelkMIAddDicomElement(h_, &element);
  }
  // Asks twice: the first call has no buffer and reports the length, the second fills a buffer of
  // that size. The result is cut at the first terminator, if there is one, so the reported length
  // may include it or not.
  std::u16string Element(DWORD tag) {
    VLQ_MI_DICOM_ELEMENT element{1, tag, nullptr, 0};
    if (VelkMIGetDicomElement(h_, &element) != 0) return u"<error>";
    std::u16string value(element.dwLength, u'#');
    element.lpValue = value.data();
    if (VelkMIGetDicomElement(h_, &element) != 0) return u"<error>";
    return value.substr(0, value.find(u'\0'));
  }

  VLQ_MI_HANDLE h_ = nullptr;
  Sink sink_;
  Picture pattern_;
};

TEST_F(MedicalImageApi, EveryOperationWithUndoRedoAndSaves) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Load(Path("pattern.png")));
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Watch());
  ASSERT_EQ(1, sink_.count);
  ExpectRgbEqual(pattern_, sink_.last, "loaded PNG");
  EXPECT_EQ(255, sink_.last.bgra[3]);

  // The overlay record below holds a pointer into this string, so it has to stay alive until the
  // last step has run.
  const std::u16string overlayPath = Wide(Path("pattern.png"));
  const VLQ_MI_OVERLAY_CONTENT text{1, VLQ_MI_OVERLAY_TEXT, u"L-R 12", 14, 0x0000FF, 0, 2, 2};
  const VLQ_MI_OVERLAY_CONTENT image{1, VLQ_MI_OVERLAY_IMAGE, overlayPath.c_str(), 0, 0, 50, 5, 5};
  // Both edges count: 29 - 2 + 1 = 28 columns and 27 - 2 + 1 = 26 rows.
  const VLQ_MI_CLIP_AREA area{2, 2, 29, 27};
  struct Step {
    const char* name;
    LONG result;
  };
  // The operations run while this array is being initialised. Braced initialisers are evaluated
  // from left to right, so the order of the rows is the order of the edits; the loop afterwards
  // only looks at the results.
  const Step steps[] = {
      {"grey", VelkMIConvertToGrayScale(h_)},
      {"window", VelkMISetWindowLiving(h_, 128, 200)},
      {"negative", VelkMINegative(h_)},
      {"pseudo colour", VelkMIPseudoColor(h_)},
      {"brightness", VelkMIAdjustBrightness(h_, 20)},
      {"contrast", VelkMIAdjustContrast(h_, 15)},
      {"saturation", VelkMIAdjustSaturation(h_, 30)},
      {"sharpen", VelkMISharpen(h_, 0)},
      {"soften", VelkMISoften(h_, 0)},
      {"gamma", VelkMIGammaCorrect(h_, 1.5f)},
      {"scale", VelkMIScale(h_, 48, 36)},
      {"flip", VelkMIFlip(h_, VLQ_MI_FLIP_HORIZONTAL)},
      {"rotate", VelkMIRotate(h_, 90)},
      {"clip", VelkMIClip(h_, &area)},
      {"mean denoise", VelkMIDenoising(h_, VLQ_MI_DENOISE_MEAN, 3)},
      {"median denoise", VelkMIDenoising(h_, VLQ_MI_DENOISE_MEDIAN, 5)},
      {"text overlay", VelkMIOverlayMediaContent(h_, &text)},
      {"image overlay", VelkMIOverlayMediaContent(h_, &image)},
  };
  for (const Step& s : steps) EXPECT_EQ(0, s.result) << s.name;
  const int changes = int(std::size(steps));
  // One delivery from Watch and one for each of the 18 steps.
  EXPECT_EQ(1 + changes, sink_.count);
  // Rotated 48x36 is 36x48; the clip keeps columns 2..29 and rows 2..27.
  EXPECT_EQ(28, sink_.last.w);
  EXPECT_EQ(26, sink_.last.h);

  // Ten states are kept: ten undos lead back to the loaded picture.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(0, VelkMIUndo(h_)) << "undo " << i;
  EXPECT_EQ(1, VelkMIUndo(h_));
  ExpectRgbEqual(pattern_, sink_.last, "after ten undos");
  EXPECT_EQ(0, VelkMIRedo(h_));
  // Twelve more deliveries: ten undos, the refused eleventh, which still shows the picture, and
  // the redo.
  EXPECT_EQ(1 + changes + 12, sink_.count);
  // A copy, since the next delivery overwrites sink_.last.
  const Picture current = sink_.last;
  // The newest state is the ninth step's result (soften), before the scale.
  EXPECT_EQ(40, current.w);
  EXPECT_EQ(30, current.h);

  WritePpm(Path("expected.ppm"), current);
  struct Output {
    DWORD format;
    const char* name;
  };
  for (const Output& o : {Output{VLQ_MI_FILE_FORMAT_PNG, "out.png"}, Output{VLQ_MI_FILE_FORMAT_BMP, "out.bmp"},
                          Output{VLQ_MI_FILE_FORMAT_TIFF, "out.tif"}}) {
    EXPECT_EQ(1, Save(Path(o.name), o.format)) << o.name;
    EXPECT_EQ(0, Differences(Path("expected.ppm"), Path(o.name))) << o.name;
  }
  EXPECT_EQ(1, Save(Path("out.jpg"), VLQ_MI_FILE_FORMAT_JPEG));
  EXPECT_EQ("JPEG 40x30",
            velktest::run_capture("identify -format '%m %wx%h' '" + Path("out.jpg") + "' 2>&1"));
  // Saving changes neither the picture nor its history.
  EXPECT_EQ(1 + changes + 12, sink_.count);
  // The redo list has survived the saves, so there is still a step to go forward to.
  EXPECT_EQ(0, VelkMIRedo(h_));

  // Failed saves are failures.
  EXPECT_GT(0, Save(Path("no/such/folder/out.png"), VLQ_MI_FILE_FORMAT_PNG));
  EXPECT_GT(0, Save(Path("no/such/folder/out.dcm"), VLQ_MI_FILE_FORMAT_DICOM));
  // An unknown format must be refused before a file is created, which the next check confirms.
  EXPECT_GT(0, Save(Path("out.xyz"), 5));
  EXPECT_FALSE(velktest::file_exists(Path("out.xyz")));
}

TEST_F(MedicalImageApi, RefusedArgumentsStillDeliverTheUnchangedPicture) {
  // Without a picture, both an edit and a new sink are refused with the same code.
  ASSERT_EQ(VLQ_MI_EC_NO_IMAGE, VelkMIRotate(h_, 90));
  ASSERT_EQ(VLQ_MI_EC_NO_IMAGE, Watch());
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Load(Path("pattern.png")));
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Watch());
  EXPECT_EQ(-4, VelkMIRotate(h_, 180));
  EXPECT_EQ(1, VelkMIUndo(h_));
  EXPECT_EQ(1, VelkMIRedo(h_));
  // One delivery from Watch, then one each for the refused rotation, undo and redo. The file load
  // in between added none.
  EXPECT_EQ(4, sink_.count);
  ExpectRgbEqual(pattern_, sink_.last, "unchanged");

  // The clip is bounded by the loaded size, its right and bottom kept.
  const VLQ_MI_CLIP_AREA outside{0, 0, 40, 29};
  EXPECT_EQ(VLQ_MI_EC_INVALID_PARAM, VelkMIClip(h_, &outside));
  const VLQ_MI_CLIP_AREA whole{0, 0, 39, 29};
  // Clipping to the whole picture changes no pixel but still adds a state, which the second undo
  // below takes back.
  EXPECT_EQ(0, VelkMIClip(h_, &whole));
  ExpectRgbEqual(pattern_, sink_.last, "whole clip");

  // An overlay that cannot be rendered leaves the picture; an empty text
  // adds an unchanged state.
  const VLQ_MI_OVERLAY_CONTENT noPicture{1, VLQ_MI_OVERLAY_IMAGE, u"", 0, 0, 0, 0, 0};
  // Counted from here, the three overlays give three deliveries, whether they succeed or not. The
  // undos further down show that the two failing ones added no state.
  const int before = sink_.count;
  EXPECT_EQ(1, VelkMIOverlayMediaContent(h_, &noPicture));
  const std::u16string missing = Wide(Path("missing.png"));
  const VLQ_MI_OVERLAY_CONTENT unreadable{1, VLQ_MI_OVERLAY_IMAGE, missing.c_str(), 0, 0, 0, 0, 0};
  EXPECT_EQ(1, VelkMIOverlayMediaContent(h_, &unreadable));
  const VLQ_MI_OVERLAY_CONTENT emptyText{1, VLQ_MI_OVERLAY_TEXT, u"", 12, 0xFFFFFF, 0, 1, 1};
  EXPECT_EQ(0, VelkMIOverlayMediaContent(h_, &emptyText));
  EXPECT_EQ(before + 3, sink_.count);
  ExpectRgbEqual(pattern_, sink_.last, "after the overlays");
  EXPECT_EQ(0, VelkMIUndo(h_));  // the empty text
  EXPECT_EQ(0, VelkMIUndo(h_));  // the clip
  EXPECT_EQ(1, VelkMIUndo(h_));

  // A frame from memory, 24-bit.
  Picture small = Pattern(3, 2, 9);
  // Three 24-bit pixels take 9 bytes, and each row is padded to a stride of 12.
  std::vector<BYTE> bgr(2 * 12, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) std::memcpy(&bgr[size_t(y) * 12 + size_t(x) * 3], &small.bgra[(y * 3 + x) * 4], 3);
  VLQ_MI_IMAGE_INFO info{1, 3, 2, 12, VLQ_MI_IMAGE_FORMAT_BGR24, bgr.data()};
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, VelkMILoadImage(h_, &info));
  // Alpha is compared here too: the source had none, so loading must have set it to 255 as Pattern
  // does. The sink set earlier receives the new picture without another Watch.
  EXPECT_EQ(small.bgra, sink_.last.bgra);
  // Frames can be selected only after a DICOM file was loaded, even for index 0.
  EXPECT_EQ(VLQ_MI_EC_NOT_SUPPORTED, VelkMISetDicomFrameIndex(h_, 0));
}

// A callback may edit the picture it is shown: the nested call is done
// without a nested delivery, and nothing waits on the held lock.
TEST_F(MedicalImageApi, CallbackCallsBackIntoTheLibrary) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Load(Path("pattern.png")));
  // The callback has no captures and reaches its state through the context pointer. nested starts
  // at 1, so a 0 afterwards proves that the inner call ran and succeeded.
  struct Context {
    VLQ_MI_HANDLE h;
    int calls = 0;
    LONG nested = 1;
    Picture shown{};
  } context{h_};
  VLQ_MI_CALLBACK_SINK callback{1,
                                [](const VLQ_MI_FRAME_INFO* frame, void* c) -> int {
                                  auto* ctx = static_cast<Context*>(c);
                                  // Call 0 comes from setting the sink and call 1 from the outer
                                  // negative. Acting on that one alone keeps the later undo
                                  // deliveries from editing again.
                                  if (ctx->calls++ == 1) ctx->nested = VelkMINegative(ctx->h);
                                  ctx->shown.w = frame->dwWidth;
                                  ctx->shown.h = frame->dwHeight;
                                  // Copied after the nested edit on purpose: the frame must still
                                  // show the picture once negated, so the inner call may not
                                  // change the buffer being delivered.
                                  ctx->shown.bgra.assign(frame->lpBuffer,
                                                         frame->lpBuffer + size_t(frame->dwStride) * frame->dwHeight);
                                  return 0;
                                },
                                &context};
  VLQ_MI_SINK_OBJECT sink{1, VLQ_MI_SINK_CALLBACK_TYPE, &callback};
  ASSERT_EQ(0, VelkMISetSinkObject(h_, &sink));
  ASSERT_EQ(0, VelkMINegative(h_));  // delivered once, negated again inside
  EXPECT_EQ(0, context.nested);
  EXPECT_EQ(2, context.calls);
  ExpectRgbEqual(Negated(pattern_), context.shown, "the outer delivery");
  // The history now holds two negatives, and the current picture equals the pattern. The first
  // undo shows it negated once, the second shows the loaded one.
  ASSERT_EQ(0, VelkMIUndo(h_));
  EXPECT_EQ(3, context.calls);
  ExpectRgbEqual(Negated(pattern_), context.shown, "one undo");
  EXPECT_EQ(0, VelkMIUndo(h_));
  ExpectRgbEqual(pattern_, context.shown, "two undos");
}

TEST_F(MedicalImageApi, DicomFileWithElementsIsReadByDcmtk) {
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Load(Path("pattern.png")));
  // Elements of a picture that is no DICOM file read back empty.
  EXPECT_EQ(u"", Element(0x00100010));
  // The elements are kept with the handle and reach the file when it is saved.
  ASSERT_EQ(0, AddElement(0x00100010, u"Doe^Jane"));
  ASSERT_EQ(0, AddElement(0x10300008, u"Knee, left"));
  ASSERT_EQ(0, AddElement(0x00200010, u"S-42"));
  ASSERT_EQ(0, Save(Path("out.dcm"), VLQ_MI_FILE_FORMAT_DICOM));

  const std::string dump = velktest::run_capture("dcmdump '" + Path("out.dcm") + "' 2>&1");
  // The dump has to show 30 rows, 40 columns and three samples a pixel in RGB, followed by the
  // three added elements with their tags written as group and element.
  for (const char* line : {"(0028,0010) US 30", "(0028,0011) US 40", "(0028,0002) US 3", "(0028,0004) CS [RGB]",
                           "(0010,0010) PN [Doe^Jane]", "(0008,1030) LO [Knee, left]", "(0010,0020) LO [S-42]"})
    EXPECT_NE(std::string::npos, dump.find(line)) << line << "\n" << dump;
  WritePpm(Path("expected.ppm"), pattern_);
  velktest::run_capture("dcm2pnm '" + Path("out.dcm") + "' '" + Path("out.ppm") + "' 2>&1");
  EXPECT_EQ(0, Differences(Path("expected.ppm"), Path("out.ppm")));

  // Read back through the exports.
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Load(Path("out.dcm")));
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Watch());
  ExpectRgbEqual(pattern_, sink_.last, "DICOM read back");
  EXPECT_EQ(u"Doe^Jane", Element(0x00100010));
  EXPECT_EQ(u"Knee, left", Element(0x10300008));
  int frames = 0;
  EXPECT_EQ(0, VelkMIGetDicomFrameCount(h_, &frames));
  EXPECT_EQ(1, frames);
  // Removing an element takes effect in the next save. The patient name is checked as well, to
  // show that the other elements stay.
  VLQ_MI_DICOM_ELEMENT remove{1, 0x10300008, nullptr, 0};
  EXPECT_EQ(0, VelkMIRemoveDicomElement(h_, &remove));
  ASSERT_EQ(0, Save(Path("again.dcm"), VLQ_MI_FILE_FORMAT_DICOM));
  const std::string again = velktest::run_capture("dcmdump '" + Path("again.dcm") + "' 2>&1");
  EXPECT_EQ(std::string::npos, again.find("(0008,1030)")) << again;
  EXPECT_NE(std::string::npos, again.find("(0010,0010) PN [Doe^Jane]")) << again;
}

TEST_F(MedicalImageApi, ThreeFrameFileEditedOnTheSecondFrame) {
  const Picture frames[3] = {Pattern(24, 16, 2), Pattern(24, 16, 40), Pattern(24, 16, 90)};
  {
    // The input is built with the DICOM library directly, since the exports used here save one
    // picture at a time. The file object is closed and released before the handle loads the
    // result.
    VelkDicomFile* file = CreateVlqDicomFile();
    ASSERT_NE(nullptr, file);
    file->Init();
    const DicomImageInfo info{24, 16, 0, 3, 5, 8, 8, 7};
    std::vector<BYTE> rgb[3];
    const uint8_t* pointers[3];
    int32_t sizes[3];
    for (int i = 0; i < 3; ++i) {
      rgb[i] = PackedRgb(frames[i]);
      // These point into the rgb vectors, which stay in scope until after Save. Each frame is 24 *
      // 16 * 3 = 1152 bytes.
      pointers[i] = rgb[i].data();
      sizes[i] = int32_t(rgb[i].size());
    }
    EXPECT_EQ(VLQ_DCM_OK, file->SetFrames(&info, pointers, sizes, 3));
    EXPECT_EQ(VLQ_DCM_OK, file->Save(Wide(Path("three.dcm")).c_str()));
    file->Close();
    file->Release();
  }
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Load(Path("three.dcm")));
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Watch());
  int count = 0;
  ASSERT_EQ(0, VelkMIGetDicomFrameCount(h_, &count));
  ASSERT_EQ(3, count);
  ExpectRgbEqual(frames[0], sink_.last, "frame 1");
  // Frame indices start at 0, so 1 is the second frame and 3, tried below, is already past the
  // end.
  ASSERT_EQ(0, VelkMISetDicomFrameIndex(h_, 1));
  ExpectRgbEqual(frames[1], sink_.last, "frame 2");
  ASSERT_EQ(0, VelkMINegative(h_));
  // The refused index must leave the second frame current with its edit, because the save that
  // follows relies on it.
  EXPECT_EQ(VLQ_MI_EC_UNKNOWN_ERROR, VelkMISetDicomFrameIndex(h_, 3));
  ASSERT_EQ(0, Save(Path("edited.dcm"), VLQ_MI_FILE_FORMAT_DICOM));

  const std::string dump = velktest::run_capture("dcmdump '" + Path("edited.dcm") + "' 2>&1");
  EXPECT_NE(std::string::npos, dump.find("(0028,0008) IS [3]")) << dump;
  // Saving writes the whole series back: the edited frame replaces its original and its neighbours
  // keep their pixels.
  const Picture want[3] = {frames[0], Negated(frames[1]), frames[2]};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string expected = Path("want" + std::to_string(i) + ".ppm");
    const std::string got = Path("got" + std::to_string(i) + ".ppm");
    WritePpm(expected, want[i]);
    // dcm2pnm counts frames from 1, hence i + 1.
    velktest::run_capture("dcm2pnm +F " + std::to_string(i + 1) + " '" + Path("edited.dcm") + "' '" + got + "' 2>&1");
    EXPECT_EQ(0, Differences(expected, got));
  }
}

// Damaged files of every format: an error code, and the handle keeps its
// previous picture.
TEST_F(MedicalImageApi, DamagedFilesAreRefused) {
  // Pairs of extension and intact file bytes. BMP has to stay first, because goods[0] is reused
  // below as the BMP with a DICOM name.
  std::vector<std::pair<std::string, std::string>> goods;
  for (const char* ext : {"bmp", "jpg", "tif", "png"}) {
    const std::string path = Path(std::string("good.") + ext);
    velktest::run_capture("convert '" + Path("pattern.ppm") + "' '" + path + "' 2>&1");
    goods.emplace_back(ext, velktest::read_file(path));
  }
  // This load serves twice: the DICOM sample is saved from it, and it is the picture that must
  // still be there after the refusals.
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Load(Path("pattern.png")));
  ASSERT_EQ(0, Save(Path("good.dcm"), VLQ_MI_FILE_FORMAT_DICOM));
  const std::string dicom = velktest::read_file(Path("good.dcm"));
  goods.emplace_back("dcm", dicom);

  for (const auto& [ext, bytes] : goods) {
    // Guards the edits below, which reach byte 128 + 63 = 191 in the DICOM file.
    ASSERT_GT(bytes.size(), 200u) << ext;
    // The start of each format's header (after the DICOM preamble).
    std::string flipped = bytes;
    // A DICOM file starts with a 128-byte preamble that carries no signature, so damage there
    // would prove nothing.
    const size_t head = ext == "dcm" ? 128 : 0;
    for (size_t i = head; i < head + 64; ++i) flipped[i] = char(flipped[i] ^ 0x5A);
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"header only", bytes.substr(0, 20)},
        {"header damaged", flipped},
        {"garbage", std::string(bytes.size(), '\xA7')},
    };
    for (const auto& [name, data] : cases) {
      // The extension is kept, so each damaged file is still presented as the format it came from.
      const std::string path = Path(std::string("bad.") + ext);
      velktest::write_file(path, data);
      EXPECT_EQ(VLQ_MI_EC_NOT_SUPPORTED, Load(path)) << ext << ": " << name;
    }
  }

  // DICOM files whose sizes and bit counts disagree with their pixels.
  const size_t pixel = dicom.find(std::string("\xE0\x7F\x10\x00OB", 6));
  const size_t rows = dicom.find(std::string("\x28\x00\x10\x00US\x02\x00", 8));
  const size_t bits = dicom.find(std::string("\x28\x00\x00\x01US\x02\x00", 8));
  ASSERT_NE(std::string::npos, pixel);
  ASSERT_NE(std::string::npos, rows);
  ASSERT_NE(std::string::npos, bits);
  // Overwrites bytes without changing the file's length, so the offsets found above stay valid.
  // The value of a short element begins 8 bytes in; for the pixel element those bytes are its
  // 32-bit length.
  auto patched = [&](size_t at, const std::string& with) {
    std::string b = dicom;
    b.replace(at, with.size(), with);
    return b;
  };
  // The patched row count is 0xEA60 = 60000 against 30 real rows, and the patched pixel length is
  // 0x7FFFFFF0. Cutting 100 bytes leaves the header intact but the 3600 pixel bytes incomplete.
  const std::pair<const char*, std::string> disagree[] = {
      {"cut in the pixels", dicom.substr(0, dicom.size() - 100)},
      {"more rows than pixels", patched(rows + 8, std::string("\x60\xEA", 2))},
      {"sixteen bits allocated", patched(bits + 8, std::string("\x10\x00", 2))},
      {"pixel length past the end", patched(pixel + 8, std::string("\xF0\xFF\xFF\x7F", 4))},
  };
  for (const auto& [name, data] : disagree) {
    velktest::write_file(Path("bad.dcm"), data);
    EXPECT_EQ(VLQ_MI_EC_NOT_SUPPORTED, Load(Path("bad.dcm"))) << name;
  }
  // A BMP named .dcm is no DICOM file.
  velktest::write_file(Path("picture.dcm"), goods[0].second);
  EXPECT_EQ(VLQ_MI_EC_NOT_SUPPORTED, Load(Path("picture.dcm")));
  EXPECT_EQ(VLQ_MI_EC_NOT_SUPPORTED, Load(Path("missing.png")));

  // The last good load is still the handle's picture.
  ASSERT_EQ(VLQ_MI_EC_SUCCESS, Watch());
  ExpectRgbEqual(pattern_, sink_.last, "after the refusals");
}

}  // namespace
