// The IImageConvert operations through the processor: each conversion's
// pixel examples as a table (input, call, expected picture and size, and one
// history state pushed), refused arguments, -7 without an image, the clip
// keeping its last column and row, and the gamma table used from two
// threads at once.
#include <atomic>
#include <climits>
#include <cmath>
#include <functional>
#include <thread>

#include "convert_testing.h"
#include "image_kernels.h"
#include "testing.h"

using namespace imconvtest;

namespace {

class Processor {
 public:
  Processor() : p_(VelkCreateImageProcessor()) {
    if (p_) p_->GetInterface(0, reinterpret_cast<void**>(&conv_));
  }
  ~Processor() {
    if (p_) p_->Release();
  }
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  bool ok() const { return p_ && conv_; }
  CVelkBaseImageProcessor* base() { return p_; }
  IImageConvert* conv() { return conv_; }

  int Load(const Picture& pic) {
    ImageBuffer b{pic.width, pic.height, pic.width * 4, VELK_IMAGE_FORMAT_BGRA32, const_cast<BYTE*>(pic.bytes())};
    return p_->LoadImage(&b, 0);
  }

  Picture Current() {
    ImageBuffer b{};
    if (p_->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &b) != 0) return Picture(-1, -1, std::vector<Px>{});
    EXPECT_EQ(b.width * 4, b.stride);
    Picture out = Picture::FromBytes(b.width, b.height, b.pixels);
    p_->UnlockFrame(&b);
    return out;
  }

 private:
  CVelkBaseImageProcessor* p_;
  IImageConvert* conv_ = nullptr;
};

using Call = std::function<int(IImageConvert*)>;

struct ConvertCase {
  const char* name;
  Picture in;
  Call call;
  Picture want;
};

// Geometry fixture: every pixel tells its place.
Px At(int x, int y) { return Px{(BYTE)(10 * x + y), (BYTE)(100 + x), (BYTE)(200 + y), (BYTE)(50 + x + 10 * y)}; }

Picture Grid(LONG w, LONG h) {
  Picture p(w, h, Px{});
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) p.at(x, y) = At(x, y);
  return p;
}

// A row of pixels.
Picture Row(std::vector<Px> px) {
  const LONG n = (LONG)px.size();
  return Picture(n, 1, std::move(px));
}

// 3 x 3 with the given centre and the other eight from `ring` (row order,
// centre skipped).
Picture Square(std::vector<Px> ring, Px centre) {
  std::vector<Px> px(ring.begin(), ring.begin() + 4);
  px.push_back(centre);
  px.insert(px.end(), ring.begin() + 4, ring.end());
  return Picture(3, 3, std::move(px));
}

Picture Replace(Picture p, LONG x, LONG y, Px v) {
  p.at(x, y) = v;
  return p;
}

std::vector<ConvertCase> Cases() {
  const Picture g32 = Grid(3, 2), g43 = Grid(4, 3);
  const Px red{0, 0, 255, 9}, blue{255, 0, 0, 9}, white{255, 255, 255, 9};
  std::vector<ConvertCase> c;

  // Clip: the rectangle reaching the last column and row keeps them.
  c.push_back({"clip_whole", g43, [](IImageConvert* i) { return i->Clip({0, 0, 4, 3}); }, g43});
  c.push_back({"clip_to_last_column_and_row", g43, [](IImageConvert* i) { return i->Clip({1, 1, 3, 2}); },
               Picture(3, 2, {At(1, 1), At(2, 1), At(3, 1), At(1, 2), At(2, 2), At(3, 2)})});
  c.push_back({"clip_oversized", g43, [](IImageConvert* i) { return i->Clip({2, 1, 100, 100}); },
               Picture(2, 2, {At(2, 1), At(3, 1), At(2, 2), At(3, 2)})});
  c.push_back({"clip_x_past_the_width", g43, [](IImageConvert* i) { return i->Clip({4 + 5, 0, 3, 3}); },
               Picture(1, 3, {At(3, 0), At(3, 1), At(3, 2)})});
  c.push_back({"clip_negative_origin", g43, [](IImageConvert* i) { return i->Clip({-5, -5, 2, 1}); },
               Picture(2, 1, {At(0, 0), At(1, 0)})});
  c.push_back({"clip_empty_width", g43, [](IImageConvert* i) { return i->Clip({1, 1, 0, 2}); },
               Picture(0, 2, std::vector<Px>{})});

  // Flip and rotate of a 3 x 2 picture.
  c.push_back({"flip_both", g32, [](IImageConvert* i) { return i->Flip(0); },
               Picture(3, 2, {At(2, 1), At(1, 1), At(0, 1), At(2, 0), At(1, 0), At(0, 0)})});
  c.push_back({"flip_mirror", g32, [](IImageConvert* i) { return i->Flip(1); },
               Picture(3, 2, {At(2, 0), At(1, 0), At(0, 0), At(2, 1), At(1, 1), At(0, 1)})});
  c.push_back({"flip_vertical", g32, [](IImageConvert* i) { return i->Flip(2); },
               Picture(3, 2, {At(0, 1), At(1, 1), At(2, 1), At(0, 0), At(1, 0), At(2, 0)})});
  c.push_back({"rotate_90", g32, [](IImageConvert* i) { return i->Rotate(90); },
               Picture(2, 3, {At(0, 1), At(0, 0), At(1, 1), At(1, 0), At(2, 1), At(2, 0)})});
  c.push_back({"rotate_270", g32, [](IImageConvert* i) { return i->Rotate(270); },
               Picture(2, 3, {At(2, 0), At(2, 1), At(1, 0), At(1, 1), At(0, 0), At(0, 1)})});

  // Scale: uniform stays uniform, alpha becomes 255.
  c.push_back({"scale_uniform", Picture(2, 2, Px{10, 20, 30, 7}), [](IImageConvert* i) { return i->Scale(5, 3); },
               Picture(5, 3, Px{10, 20, 30, 255})});

  // Point operations.
  c.push_back({"grey", Row({Px{10, 200, 50, 3}, Px{0, 0, 255, 4}, white}),
               [](IImageConvert* i) { return i->ConvertToGrayScale(); },
               Row({Grey(133, 3), Grey(76, 4), Grey(255, 9)})});
  c.push_back({"window_128_100", Row({Grey(179), Grey(77), Grey(78), Grey(178), Grey(128)}),
               [](IImageConvert* i) { return i->SetWindowLiving(128, 100); },
               Row({Grey(255), Grey(0), Grey(78), Grey(178), Grey(128)})});
  c.push_back({"window_250_20", Row({Grey(239), Grey(240), Grey(250), Grey(255)}),
               [](IImageConvert* i) { return i->SetWindowLiving(250, 20); },
               Row({Grey(0), Grey(240), Grey(250), Grey(255)})});
  c.push_back({"negative", Row({Px{10, 200, 50, 77}}), [](IImageConvert* i) { return i->Negative(); },
               Row({Px{245, 55, 205, 77}})});
  c.push_back({"pseudo_colour",
               Row({Grey(0, 1), Grey(63), Grey(64), Grey(127), Grey(128), Grey(191), Grey(192), Grey(255)}),
               [](IImageConvert* i) { return i->PseudoColor(); },
               Row({Px{255, 0, 0, 1}, Px{255, 252, 0, 255}, Px{255, 255, 0, 255}, Px{3, 255, 0, 255},
                    Px{0, 255, 1, 255}, Px{0, 255, 253, 255}, Px{0, 255, 255, 255}, Px{0, 3, 255, 255}})});
  // Brightness 0 is no identity: alpha 0, chroma shared by the pair (red
  // and blue here), studio-range white 254; the odd last pixel alone.
  c.push_back({"brightness_0", Row({red, blue, white, white, red}),
               [](IImageConvert* i) { return i->AdjustBrightness(0); },
               Row({Px{151, 24, 149, 0}, Px{103, 0, 101, 0}, Px{254, 254, 254, 0}, Px{254, 254, 254, 0},
                    Px{0, 1, 253, 0}})});
  c.push_back({"brightness_up_and_down", Picture(2, 2, {white, white, Grey(0), Grey(0)}),
               [](IImageConvert* i) { return i->AdjustBrightness(1); },
               Picture(2, 2, {Px{255, 255, 255, 0}, Px{255, 255, 255, 0}, Px{1, 1, 1, 0}, Px{1, 1, 1, 0}})});
  // Luma clamped to 0; the chroma shared with red still lifts R.
  c.push_back({"brightness_far_down", Row({white, red}), [](IImageConvert* i) { return i->AdjustBrightness(-300); },
               Row({Px{0, 0, 89, 0}, Px{0, 0, 89, 0}})});
  c.push_back({"contrast_254", Row({Px{129, 127, 128, 6}}), [](IImageConvert* i) { return i->AdjustContrast(254); },
               Row({Px{255, 0, 128, 6}})});
  c.push_back({"contrast_255", Row({Px{100, 200, 50, 6}}), [](IImageConvert* i) { return i->AdjustContrast(255); },
               Row({Px{72, 255, 0, 6}})});
  c.push_back({"contrast_128", Row({Px{130, 100, 128, 6}}), [](IImageConvert* i) { return i->AdjustContrast(128); },
               Row({Px{132, 72, 128, 6}})});
  c.push_back({"contrast_minus_100", Row({Px{200, 56, 128, 6}}),
               [](IImageConvert* i) { return i->AdjustContrast(-100); }, Row({Px{172, 84, 128, 6}})});
  c.push_back({"contrast_minus_255", Row({Px{0, 90, 255, 6}}),
               [](IImageConvert* i) { return i->AdjustContrast(-255); }, Row({Px{128, 128, 128, 6}})});
  c.push_back({"saturation_halved_red", Row({red, Grey(77, 2)}),
               [](IImageConvert* i) { return i->AdjustSaturation(-50); }, Row({Px{63, 63, 191, 9}, Grey(77, 2)})});
  c.push_back({"saturation_full_red_stays", Row({red}), [](IImageConvert* i) { return i->AdjustSaturation(50); },
               Row({red})});
  c.push_back({"gamma_half", Row({Grey(0, 1), Px{16, 23, 128, 2}, Grey(255, 3)}),
               [](IImageConvert* i) { return i->GammaCorrect(0.5f); },
               Row({Grey(0, 1), Px{0, 1, 64, 2}, Px{254, 254, 254, 3}})});
  c.push_back({"gamma_zero", Row({Grey(200), Px{1, 128, 255, 5}}), [](IImageConvert* i) { return i->GammaCorrect(0); },
               Row({Grey(0), Px{0, 0, 0, 5}})});

  // Neighbourhood filters on 3 x 3 pictures: only the centre changes.
  {
    const std::vector<Px> ring = {Px{10, 0, 100, 1}, Px{20, 0, 100, 2}, Px{30, 0, 100, 3}, Px{40, 0, 100, 4},
                                  Px{50, 0, 100, 5}, Px{70, 0, 100, 6}, Px{80, 0, 100, 7}, Px{90, 0, 100, 8}};
    // B: 5 x 60 - 20 - 80 - 40 - 50; G clamped high, R clamped low.
    c.push_back({"sharpen", Square(ring, Px{60, 250, 0, 33}), [](IImageConvert* i) { return i->Sharpen(); },
                 Square(ring, Px{110, 255, 0, 33})});
  }
  {
    // B: lone centre; G: four corners; R: four direct neighbours.
    const Px corner{0, 255, 0, 1}, edge{0, 0, 255, 2};
    const std::vector<Px> ring = {corner, edge, corner, edge, edge, corner, edge, corner};
    c.push_back({"soften", Square(ring, Px{255, 0, 0, 44}), [](IImageConvert* i) { return i->Soften(); },
                 Square(ring, Px{63, 63, 127, 44})});
  }
  c.push_back({"sharpen_2x2_unchanged", Grid(2, 2), [](IImageConvert* i) { return i->Sharpen(); }, Grid(2, 2)});
  c.push_back({"soften_2x2_unchanged", Grid(2, 2), [](IImageConvert* i) { return i->Soften(); }, Grid(2, 2)});
  {
    // B 1..9 (mean 5), G one 255 (255 / 9 = 28), R uniform 7.
    const std::vector<Px> ring = {Px{1, 255, 7, 1}, Px{2, 0, 7, 1}, Px{3, 0, 7, 1}, Px{4, 0, 7, 1},
                                  Px{6, 0, 7, 1},   Px{7, 0, 7, 1}, Px{8, 0, 7, 1}, Px{9, 0, 7, 1}};
    const Picture in = Square(ring, Px{5, 0, 7, 99}), want = Square(ring, Px{5, 28, 7, 99});
    c.push_back({"mean_radius_1", in, [](IImageConvert* i) { return i->Denoising(1, 1); }, want});
    c.push_back({"mean_radius_0_taken_as_1", in, [](IImageConvert* i) { return i->Denoising(1, 0); }, want});
    c.push_back({"mean_type_from_low_16_bits", in, [](IImageConvert* i) { return i->Denoising(0x10001, 1); }, want});
    c.push_back({"mean_radius_2_on_3x3_copies", in, [](IImageConvert* i) { return i->Denoising(1, 2); }, in});
  }
  c.push_back({"mean_uniform_identity", Picture(5, 4, Px{40, 50, 60, 70}),
               [](IImageConvert* i) { return i->Denoising(1, 1); }, Picture(5, 4, Px{40, 50, 60, 70})});
  {
    const Picture in = Replace(Picture(3, 3, Grey(0)), 1, 1, Grey(255));
    c.push_back({"median_keeps_isolated_white", in, [](IImageConvert* i) { return i->Denoising(2, 1); }, in});
  }
  {
    // B varies (min 10 < median 50 < max 255 = own): the median; G flat:
    // kept; R own value inside (1, 9): kept.
    std::vector<Px> ring;
    const int b[8] = {10, 20, 30, 40, 50, 60, 70, 80}, r[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    for (int k = 0; k < 8; ++k) ring.push_back(Px{(BYTE)b[k], 5, (BYTE)r[k], 1});
    c.push_back({"median_replaces_varied", Square(ring, Px{255, 5, 5, 66}),
                 [](IImageConvert* i) { return i->Denoising(2, 1); }, Square(ring, Px{50, 5, 5, 66})});
  }
  {
    // 5 x 5: the 3 x 3 window is flat but for the centre, the 5 x 5 one
    // holds 0, 100, 250 and the centre 255: the median 100 at side 5.
    Picture in(5, 5, Px{100, 9, 100, 1});
    int k = 0;
    for (LONG y = 0; y < 5; ++y)
      for (LONG x = 0; x < 5; ++x)
        if (x == 0 || y == 0 || x == 4 || y == 4) in.at(x, y).b = (BYTE)(k++ % 2 ? 250 : 0);
    in.at(2, 2) = Px{255, 9, 100, 1};
    c.push_back({"median_grows_its_window", in, [](IImageConvert* i) { return i->Denoising(2, 2); },
                 Replace(in, 2, 2, Px{100, 9, 100, 1})});
  }
  return c;
}

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertTable : public ::testing::TestWithParam<ConvertCase> {};

}  // namespace

// Each conversion gives its expected picture and size and pushes exactly
// one history state over the loaded one.
TEST_P(ConvertTable, ResultAndOneHistoryState) {
  const ConvertCase& c = GetParam();
  Processor p;
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(0, p.Load(c.in));
  ASSERT_EQ(0, c.call(p.conv()));
  EXPECT_EQ(c.want, p.Current());
  EXPECT_EQ(0, p.base()->Undo());
  EXPECT_EQ(c.in, p.Current());
  EXPECT_EQ(1, p.base()->Undo());
  EXPECT_EQ(0, p.base()->Redo());
  EXPECT_EQ(c.want, p.Current());
}

INSTANTIATE_TEST_SUITE_P(Conversions, ConvertTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ConvertCase>& i) { return std::string(i.param.name); });

namespace {

// Every conversion, with arguments it would otherwise accept or refuse.
const std::pair<const char*, Call> kEveryCall[] = {
    {"clip", [](IImageConvert* i) { return i->Clip({0, 0, 1, 1}); }},
    {"scale", [](IImageConvert* i) { return i->Scale(2, 2); }},
    {"scale_refused", [](IImageConvert* i) { return i->Scale(0, 2); }},
    {"flip", [](IImageConvert* i) { return i->Flip(1); }},
    {"flip_vertical", [](IImageConvert* i) { return i->Flip(2); }},
    {"flip_refused", [](IImageConvert* i) { return i->Flip(3); }},
    {"rotate", [](IImageConvert* i) { return i->Rotate(90); }},
    {"rotate_refused", [](IImageConvert* i) { return i->Rotate(180); }},
    {"grey", [](IImageConvert* i) { return i->ConvertToGrayScale(); }},
    {"window", [](IImageConvert* i) { return i->SetWindowLiving(100, 50); }},
    {"negative", [](IImageConvert* i) { return i->Negative(); }},
    {"pseudo", [](IImageConvert* i) { return i->PseudoColor(); }},
    {"brightness", [](IImageConvert* i) { return i->AdjustBrightness(5); }},
    {"contrast", [](IImageConvert* i) { return i->AdjustContrast(5); }},
    {"saturation", [](IImageConvert* i) { return i->AdjustSaturation(5); }},
    {"sharpen", [](IImageConvert* i) { return i->Sharpen(); }},
    {"soften", [](IImageConvert* i) { return i->Soften(); }},
    {"gamma", [](IImageConvert* i) { return i->GammaCorrect(2.0f); }},
    {"mean", [](IImageConvert* i) { return i->Denoising(1, 1); }},
    {"median", [](IImageConvert* i) { return i->Denoising(2, 1); }},
    {"denoise_refused", [](IImageConvert* i) { return i->Denoising(3, 1); }},
};

}  // namespace

TEST(Convert, EveryConversionWithoutAnImageIsMinus7) {
  Processor p;
  ASSERT_TRUE(p.ok());
  for (const auto& [name, call] : kEveryCall) EXPECT_EQ(-7, call(p.conv())) << name;
  EXPECT_EQ(1, p.base()->Undo());
}

// An empty clip result is an image without pixels: every conversion on it
// either succeeds or is refused, and none touches memory it has not got.
TEST(Convert, ConversionsOfAnEmptyClipResult) {
  for (const ImageRect empty : {ImageRect{0, 0, 0, 3}, ImageRect{0, 0, 3, 0}}) {
    for (const auto& [name, call] : kEveryCall) {
      Processor p;
      ASSERT_EQ(0, p.Load(Grid(3, 3)));
      ASSERT_EQ(0, p.conv()->Clip(empty));
      const int rc = call(p.conv());
      EXPECT_TRUE(rc == 0 || rc == -4 || rc == -6) << name << " gave " << rc;
    }
  }
}

// An empty clip result is locked as it is and is nothing to save (1).
class ConvertFiles : public velktest::RootTest {};

TEST_F(ConvertFiles, AnEmptyClipResultSavedAndLocked) {
  Processor p;
  ASSERT_EQ(0, p.Load(Grid(3, 3)));
  ASSERT_EQ(0, p.conv()->Clip({1, 1, 0, 2}));
  ImageBuffer b{};
  ASSERT_EQ(0, p.base()->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &b));
  EXPECT_EQ(0, b.width);
  EXPECT_EQ(2, b.height);
  EXPECT_EQ(0, p.base()->UnlockFrame(&b));
  for (int format : {VELK_SAVE_FORMAT_BMP, VELK_SAVE_FORMAT_JPEG, VELK_SAVE_FORMAT_PNG, VELK_SAVE_FORMAT_TIFF,
                     VELK_SAVE_FORMAT_DICOM}) {
    const std::string path = root_.path() + "/empty" + std::to_string(format);
    const std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(1, p.base()->SaveToFile(wide.c_str(), format)) << "format " << format;
    EXPECT_FALSE(velktest::file_exists(path)) << "format " << format;
  }
}

// Refused angle, flip mode and scale size change nothing, not even the redo
// list; a refused denoise type comes after the redo list was emptied.
TEST(Convert, RefusedArguments) {
  struct Case {
    const char* name;
    Call call;
    bool redoEmptied;
  };
  const Case cases[] = {
      {"rotate_0", [](IImageConvert* i) { return i->Rotate(0); }, false},
      {"rotate_180", [](IImageConvert* i) { return i->Rotate(180); }, false},
      {"rotate_minus_90", [](IImageConvert* i) { return i->Rotate(-90); }, false},
      {"flip_3", [](IImageConvert* i) { return i->Flip(3); }, false},
      {"flip_0xFFFF", [](IImageConvert* i) { return i->Flip(0xFFFF); }, false},
      {"scale_0_wide", [](IImageConvert* i) { return i->Scale(0, 4); }, false},
      {"scale_negative_height", [](IImageConvert* i) { return i->Scale(4, -1); }, false},
      {"denoise_0", [](IImageConvert* i) { return i->Denoising(0, 1); }, true},
      {"denoise_3", [](IImageConvert* i) { return i->Denoising(3, 1); }, true},
      {"denoise_high_bits_only", [](IImageConvert* i) { return i->Denoising(0x10000, 1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Processor p;
    const Picture in = Grid(4, 3);
    ASSERT_EQ(0, p.Load(in));
    ASSERT_EQ(0, p.conv()->Negative());
    ASSERT_EQ(0, p.conv()->Sharpen());
    ASSERT_EQ(0, p.base()->Undo());  // the sharpened state waits on the redo list
    const Picture negative = p.Current();
    EXPECT_EQ(-4, c.call(p.conv()));
    EXPECT_EQ(negative, p.Current());
    if (c.redoEmptied) {
      EXPECT_EQ(1, p.base()->Redo());
    } else {
      EXPECT_EQ(0, p.base()->Redo());
      EXPECT_EQ(0, p.base()->Undo());
    }
    EXPECT_EQ(0, p.base()->Undo());  // the negative is still the one state
    EXPECT_EQ(in, p.Current());
    EXPECT_EQ(1, p.base()->Undo());
  }
}

// Flip 0 is the mirror followed by the vertical flip; rotations undo each
// other; both on an odd-sized picture.
TEST(Convert, GeometryCompositions) {
  const Picture in = Noise(7, 5, 3);
  Processor a, b;
  ASSERT_EQ(0, a.Load(in));
  ASSERT_EQ(0, b.Load(in));
  ASSERT_EQ(0, a.conv()->Flip(0));
  ASSERT_EQ(0, b.conv()->Flip(1));
  ASSERT_EQ(0, b.conv()->Flip(2));
  EXPECT_EQ(a.Current(), b.Current());
  ASSERT_EQ(0, a.conv()->Rotate(90));
  ASSERT_EQ(0, a.conv()->Rotate(270));
  EXPECT_EQ(b.Current(), a.Current());
  ASSERT_EQ(0, a.conv()->Rotate(90));
  ASSERT_EQ(0, a.conv()->Rotate(90));
  EXPECT_EQ(in, a.Current());  // two quarter turns of the half turn
}

// The picture is scaled the right way up: red on top stays on top.
TEST(Convert, ScaleKeepsTheOrientation) {
  Processor p;
  ASSERT_EQ(0, p.Load(Picture(2, 2, {Px{0, 0, 255, 0}, Px{0, 0, 255, 0}, Px{255, 0, 0, 0}, Px{255, 0, 0, 0}})));
  ASSERT_EQ(0, p.conv()->Scale(3, 8));
  const Picture out = p.Current();
  ASSERT_EQ(3, out.width);
  ASSERT_EQ(8, out.height);
  for (LONG x = 0; x < 3; ++x) {
    EXPECT_GT(out.at(x, 0).r, 200) << x;
    EXPECT_LT(out.at(x, 0).b, 55) << x;
    EXPECT_GT(out.at(x, 7).b, 200) << x;
    EXPECT_LT(out.at(x, 7).r, 55) << x;
    for (LONG y = 0; y < 8; ++y) EXPECT_EQ(255, out.at(x, y).a);
  }
}

// A result too large to allocate is -6 and leaves the history alone.
TEST(Convert, ScaleBeyondMemoryIsMinus6) {
  Processor p;
  const Picture in = Grid(3, 2);
  ASSERT_EQ(0, p.Load(in));
  EXPECT_EQ(-6, p.conv()->Scale(INT_MAX, INT_MAX));
  EXPECT_EQ(in, p.Current());
  EXPECT_EQ(1, p.base()->Undo());
}

TEST(Convert, SaturationMinus100MakesEveryPixelGrey) {
  Processor p;
  const Picture in = Noise(9, 4, 5);
  ASSERT_EQ(0, p.Load(in));
  ASSERT_EQ(0, p.conv()->AdjustSaturation(-100));
  const Picture out = p.Current();
  for (size_t i = 0; i < out.px.size(); ++i) {
    EXPECT_TRUE(out.px[i].b == out.px[i].g && out.px[i].g == out.px[i].r) << i << " " << out.px[i];
    EXPECT_EQ(in.px[i].a, out.px[i].a);
  }
}

// Two processors on two threads correcting with different gammas at the
// same time: each result is its own gamma's table applied.
TEST(Convert, GammaOnTwoThreadsAtOnce) {
  Picture ramp(256, 4, Px{});
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 256; ++x) ramp.at(x, y) = Px{(BYTE)x, (BYTE)(255 - x), (BYTE)(x ^ 0x55), (BYTE)y};
  const float gammas[2] = {0.4f, 2.5f};
  Picture want[2];
  for (int k = 0; k < 2; ++k) {
    BYTE t[256];
    VelkImageProcessSDK::BuildGammaTable(gammas[k], t);
    want[k] = ramp;
    for (Px& q : want[k].px) q = Px{t[q.b], t[q.g], t[q.r], q.a};
  }
  std::atomic<int> ready{0}, wrong[2] = {0, 0};
  auto worker = [&](int k) {
    Processor p;
    const bool loaded = p.Load(ramp) == 0;
    ++ready;  // counted even on failure, so the other thread never waits for nothing
    if (!loaded) {
      ++wrong[k];
      return;
    }
    while (ready.load() < 2) std::this_thread::yield();
    for (int round = 0; round < 40; ++round) {
      if (p.conv()->GammaCorrect(gammas[k]) != 0 || !(p.Current() == want[k])) ++wrong[k];
      p.base()->Undo();
    }
  };
  std::thread t0(worker, 0), t1(worker, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(0, wrong[0].load());
  EXPECT_EQ(0, wrong[1].load());
}
