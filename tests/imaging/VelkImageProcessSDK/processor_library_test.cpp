// The library as an application meets it: loaded by name, one export, the
// five interfaces. A PNG goes through every operation, ten undos and a
// redo, then out in every format, each read back by ImageMagick or DCMTK.
#include <gtest/gtest.h>

#include <cmath>

#include "image_fixtures.h"

using namespace imgtest;

namespace {

using CreateFn = CVelkBaseImageProcessor* (*)();

// Each test gets its own load of the library: SetUp fills both fields before the test body runs,
// and TearDown unloads the module after the body's locals are gone. An object made through create_
// must therefore be released inside the body, because its code lives in the module.
class Library : public FileTest {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, which is why module_ starts as
    // null and is checked before FreeLibrary.
    module_ = LoadLibraryW(u"VelkImageProcessSDK.dll");
    ASSERT_NE(module_, nullptr);
    // GetProcAddress knows no signature, so the cast has to agree with the export: no arguments, a
    // processor pointer back.
    create_ = reinterpret_cast<CreateFn>(GetProcAddress(module_, "VelkCreateImageProcessor"));
    ASSERT_NE(create_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  CreateFn create_ = nullptr;
};

// T must be the interface that belongs to the number (0 convert, 1 overlay, 2 measure, 3 draw).
// The cast from void* neither checks the type nor adjusts the pointer. A refused number leaves itf
// null, which the caller tests.
template <class T>
T* Interface(CVelkBaseImageProcessor& p, int number) {
  void* itf = nullptr;
  EXPECT_EQ(p.GetInterface(number, &itf), 0) << number;
  return static_cast<T*>(itf);
}

}  // namespace

TEST_F(Library, EveryOperationUndoRedoAndSave) {
  // The input: a PNG ImageMagick wrote.
  const Picture pic = Pattern(48, 32);
  const std::string ppm = Path("in.ppm"), png = Path("in.png");
  WritePpm(pic, ppm);
  ASSERT_EQ(velktest::run_program(ImageMagick("convert"), {ppm, png}), 0);

  // The deleter calls Release instead of delete, so the object is freed by the module that made
  // it, also when an ASSERT leaves the test early.
  std::unique_ptr<CVelkBaseImageProcessor, void (*)(CVelkBaseImageProcessor*)> p(
      create_(), [](CVelkBaseImageProcessor* q) { q->Release(); });
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->LoadImageFromFile(Wide(png).c_str(), 0), 0);
  ASSERT_EQ(Current(*p), pic);
  auto* convert = Interface<IImageConvert>(*p, 0);
  auto* overlay = Interface<IImageOverlay>(*p, 1);
  auto* measure = Interface<IImageMeasure>(*p, 2);
  auto* draw = Interface<IImageDraw>(*p, 3);
  ASSERT_TRUE(convert && overlay && measure && draw);

  LOGFONTW font{};
  // A negative lfHeight asks for a character height of 12, not a cell height. The six units copied
  // below are the five letters of the face name and its terminator.
  font.lfHeight = -12;
  font.lfWeight = 400;
  std::char_traits<char16_t>::copy(font.lfFaceName, u"Arial", 6);
  const RECT box{4, 4, 20, 16};
  // The steps are stored as callables, not results, so that the loop below can take a picture
  // after each one. Scale sets 40x30, Rotate 90 makes it 30x40 and Rotate 270 brings 40x30 back,
  // so the drawing points up to (30, 20) lie inside.
  struct Step {
    const char* what;
    std::function<int()> run;
  } steps[] = {
      {"Clip", [&] { return convert->Clip({1, 1, 46, 30}); }},
      {"Scale", [&] { return convert->Scale(40, 30); }},
      {"Flip", [&] { return convert->Flip(1); }},
      {"Rotate 90", [&] { return convert->Rotate(90); }},
      {"Rotate 270", [&] { return convert->Rotate(270); }},
      {"ConvertToGrayScale", [&] { return convert->ConvertToGrayScale(); }},
      {"SetWindowLiving", [&] { return convert->SetWindowLiving(128, 200); }},
      {"Negative", [&] { return convert->Negative(); }},
      {"PseudoColor", [&] { return convert->PseudoColor(); }},
      {"AdjustBrightness", [&] { return convert->AdjustBrightness(10); }},
      {"AdjustContrast", [&] { return convert->AdjustContrast(20); }},
      {"AdjustSaturation", [&] { return convert->AdjustSaturation(30); }},
      {"Sharpen", [&] { return convert->Sharpen(); }},
      {"Soften", [&] { return convert->Soften(); }},
      {"GammaCorrect", [&] { return convert->GammaCorrect(1.5f); }},
      {"Denoising mean", [&] { return convert->Denoising(1, 1); }},
      {"Denoising median", [&] { return convert->Denoising(2, 2); }},
      {"DrawLine", [&] { return draw->DrawLine({0, 0}, {30, 20}, 1, 0x0000FF); }},
      {"DrawRectangle", [&] { return draw->DrawRectangle(&box, 2, 0x00FF00); }},
      {"DrawEllipse", [&] { return draw->DrawEllipse({15, 15}, 8, 1, 0xFF0000); }},
      {"DrawBisector", [&] { return draw->DrawBisector({2, 2}, {20, 10}, 1, 0xFFFFFF); }},
      {"DrawPerpendicular", [&] { return draw->DrawPerpendicular({10, 20}, {0, 0}, {30, 0}, 1, 0x00FFFF); }},
      {"OverlayText", [&] { return overlay->OverlayText(u"Velk", {2, 2}, &font, 0xFFFF00, 30); }},
      {"OverlayImage", [&] { return overlay->OverlayImage(Wide(png).c_str(), {5, 5}, 50); }},
  };
  // states[0] is the loaded picture and states[i] the result of step i; with 24 steps the last
  // index n is 24.
  std::vector<Picture> states{Current(*p)};
  for (const Step& s : steps) {
    ASSERT_EQ(s.run(), 0) << s.what;
    states.push_back(Current(*p));
    EXPECT_GT(states.back().width, 0) << s.what;
  }
  double distance = 0, angle = 0;
  // The measurements must not add to the history: the undo loop below still counts back from the
  // last overlay. The right angle comes out with the first point as the vertex.
  ASSERT_EQ(measure->MeasureDistance({0, 0}, {3, 4}, &distance), 0);
  EXPECT_DOUBLE_EQ(distance, 5.0);
  ASSERT_EQ(measure->MeasureAngle({0, 0}, {5, 0}, {0, 5}, &angle), 0);
  EXPECT_NEAR(angle, M_PI / 2, 1e-12);

  // Ten states are kept: ten undos, each showing the state before, the
  // last one the loaded picture (the older results are gone).
  const size_t n = states.size() - 1;
  // Undo 1 shows states[23] and undo 9 shows states[15]. The tenth jumps to the loaded picture
  // instead of states[14].
  for (size_t i = 1; i <= 10; ++i) {
    ASSERT_EQ(p->Undo(), 0) << i;
    EXPECT_EQ(Current(*p), i < 10 ? states[n - i] : pic) << i;
  }
  EXPECT_EQ(p->Undo(), 1);
  ASSERT_EQ(p->Redo(), 0);
  const Picture final = Current(*p);
  // One redo from the base gives the oldest kept result, states[15], which is the gamma step.
  EXPECT_EQ(final, states[n - 9]);

  // Lossless saves hold exactly the current image (colours; the saves are
  // opaque); JPEG is read back as a JPEG of its size.
  const std::string ref = Path("final.ppm");
  WritePpm(final, ref);
  for (auto [ext, format] : {std::pair{"png", VELK_SAVE_FORMAT_PNG}, std::pair{"bmp", VELK_SAVE_FORMAT_BMP},
                             std::pair{"tif", VELK_SAVE_FORMAT_TIFF}}) {
    const std::string out = Path(std::string("out.") + ext);
    // These formats answer 1 on success, while DICOM below answers 0. A processor without an image
    // also answers 1, so the file itself has to be compared.
    ASSERT_EQ(p->SaveToFile(Wide(out).c_str(), format), 1) << ext;
    EXPECT_EQ(DifferentPixels(ref, out), 0) << ext;
  }
  const std::string jpg = Path("out.jpg");
  ASSERT_EQ(p->SaveToFile(Wide(jpg).c_str(), VELK_SAVE_FORMAT_JPEG), 1);
  EXPECT_EQ(Identify(jpg), "JPEG " + std::to_string(final.width) + " " + std::to_string(final.height));
  const std::string dcm = Path("out.dcm");
  ASSERT_EQ(p->SaveToFile(Wide(dcm).c_str(), VELK_SAVE_FORMAT_DICOM), 0);
  const std::string dump = velktest::run_capture("dcmdump " + Quote(dcm) + " 2>&1");
  // The space after the number keeps a height of 30 from matching 300.
  EXPECT_NE(dump.find("(0028,0010) US " + std::to_string(final.height) + " "), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0028,0011) US " + std::to_string(final.width) + " "), std::string::npos) << dump;
  // Giving up the pointer first keeps the deleter from calling Release a second time, and lets the
  // test check the final result.
  EXPECT_EQ(p.release()->Release(), 0);
}
