// Picture files: saves read by ImageMagick, files ImageMagick made loaded,
// the DICOM path chosen by extension, failed saves, damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "image_fixtures.h"

using namespace imgtest;

namespace {

struct Format {
  const char* ext;
  int save;
  const char* magick;
  bool lossless;
};
const Format kFormats[] = {
    {"bmp", VELK_SAVE_FORMAT_BMP, "BMP3", true},  // a Windows 3 header: opaque pixels
    {"jpg", VELK_SAVE_FORMAT_JPEG, "JPEG", false},
    {"png", VELK_SAVE_FORMAT_PNG, "PNG", true},
    {"tif", VELK_SAVE_FORMAT_TIFF, "TIFF", true},
};

// A smooth picture, kind to JPEG, of odd size.
Picture Smooth(int w, int h) {
  return MakePicture(w, h, [w, h](int x, int y) {
    return 0xFF000000u | uint32_t(40 + 150 * x / w) << 16 | uint32_t(60 + 120 * y / h) << 8 | 128u;
  });
}

double Psnr(const std::string& a, const std::string& b) {
  const std::string out = velktest::run_capture(ImageMagick("compare") + " -metric PSNR " + Quote(a) + " " + Quote(b) +
                                                " null: 2>&1");
  if (out.rfind("inf", 0) == 0) return 1000;
  return std::strtod(out.c_str(), nullptr);
}

class ImageFiles : public FileTest {};

}  // namespace

// Every encoder save is read by ImageMagick as the format asked for, with
// the image's pixels; the file loads back to the same picture.
TEST_F(ImageFiles, SavesAreReadByImageMagick) {
  ProcessorPtr p = NewProcessor();
  const Picture exact = Pattern(7, 5), smooth = Smooth(33, 17);
  for (const Format& f : kFormats) {
    const Picture& pic = f.lossless ? exact : smooth;
    ASSERT_EQ(Load(*p, pic), 0);
    ASSERT_EQ(Invert(*p), 0);  // the current image, not the base, is saved
    const Picture want = Inverted(pic);
    const std::string ref = Path(std::string("ref-") + f.ext + ".ppm"), out = Path(std::string("out.") + f.ext);
    WritePpm(want, ref);
    ASSERT_EQ(p->SaveToFile(Wide(out).c_str(), f.save), 1) << f.ext;
    EXPECT_EQ(Identify(out), std::string(f.magick) + " " + std::to_string(pic.width) + " " +
                                 std::to_string(pic.height))
        << f.ext;
    if (f.lossless) {
      EXPECT_EQ(DifferentPixels(ref, out), 0) << f.ext;
    } else {
      EXPECT_GT(Psnr(ref, out), 30.0) << f.ext;
    }
    // Saving changed nothing: one undo reaches the base.
    EXPECT_EQ(Current(*p), want);
    ASSERT_EQ(p->LoadImageFromFile(Wide(out).c_str(), 0), 0) << f.ext;
    const Picture back = Current(*p);
    ASSERT_EQ(back.width, pic.width);
    ASSERT_EQ(back.height, pic.height);
    if (f.lossless) {
      EXPECT_EQ(back, want) << f.ext;
    }
    EXPECT_EQ(p->Undo(), 1);
  }
}

// Files ImageMagick wrote load with their colours; PNG keeps its alpha,
// formats without one give 255.
TEST_F(ImageFiles, LoadsFilesImageMagickWrote) {
  const Picture pic = Pattern(9, 6);
  const std::string ref = Path("ref.ppm");
  WritePpm(pic, ref);
  ProcessorPtr p = NewProcessor();
  for (const Format& f : kFormats) {
    if (!f.lossless) continue;
    const std::string file = Path(std::string("im.") + f.ext);
    ASSERT_EQ(velktest::run_program(ImageMagick("convert"), {ref, file}), 0);
    ASSERT_EQ(p->LoadImageFromFile(Wide(file).c_str(), 0), 0) << f.ext;
    EXPECT_EQ(Current(*p), pic) << f.ext;
  }
  const std::string alpha = Path("alpha.png");
  ASSERT_EQ(velktest::run_program(ImageMagick("convert"),
                                  {ref, "-alpha", "set", "-channel", "A", "-fx", "i/(w-1)", "+channel", alpha}),
            0);
  ASSERT_EQ(p->LoadImageFromFile(Wide(alpha).c_str(), 0), 0);
  const std::string rgba = velktest::run_capture(ImageMagick("convert") + " " + Quote(alpha) + " -depth 8 rgba:-");
  ASSERT_EQ(rgba.size(), size_t(9 * 6 * 4));
  const Picture got = Current(*p);
  for (int i = 0; i < 9 * 6; ++i) {
    const auto* q = reinterpret_cast<const unsigned char*>(rgba.data() + i * 4);
    ASSERT_EQ(got.px[size_t(i)], uint32_t(q[3]) << 24 | uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]) << i;
  }
  EXPECT_EQ(got.at(0, 0) >> 24, 0u);
  EXPECT_EQ(got.at(8, 0) >> 24, 255u);
}

// The extension alone, in any case, sends a file to the DICOM library.
TEST_F(ImageFiles, DicomIsChosenByExtension) {
  ProcessorPtr p = NewProcessor();
  const Picture pic = Pattern(5, 4);
  ASSERT_EQ(Load(*p, pic), 0);
  std::filesystem::create_directories(Path("pics.dcm"));
  ASSERT_EQ(p->SaveToFile(Wide(Path("pics.dcm/pic.bmp")).c_str(), VELK_SAVE_FORMAT_BMP), 1);
  struct Case {
    const char* name;
    int rc;
  } cases[] = {
      {"pic.dcm", -7}, {"pic.DCM", -7}, {"pic.DcM", -7}, {"pic.dcm.bmp", 0}, {"pics.dcm/pic.bmp", 0}, {"pic.dcmx", 0},
  };
  for (const Case& c : cases) {
    const std::string file = Path(c.name);
    if (!velktest::file_exists(file)) std::filesystem::copy_file(Path("pics.dcm/pic.bmp"), file);
    ASSERT_EQ(Fill(*p, 3), 0);
    EXPECT_EQ(p->LoadImageFromFile(Wide(file).c_str(), 0), c.rc) << c.name;
    // A refused DICOM load leaves the image and its history.
    if (c.rc != 0) {
      EXPECT_EQ(Current(*p).at(0, 0), 3u) << c.name;
    } else {
      EXPECT_EQ(Current(*p), pic) << c.name;
      EXPECT_EQ(p->Undo(), 1) << c.name;
    }
  }
  EXPECT_EQ(p->LoadImageFromFile(Wide(Path("pic.bmp")).c_str(), 1), -3);
  EXPECT_EQ(p->LoadImageFromFile(nullptr, 0), -4);
}

// A save that writes nothing says so; an unknown format writes nothing.
TEST_F(ImageFiles, FailedSavesAreReported) {
  ProcessorPtr p = NewProcessor();
  ASSERT_EQ(Load(*p, Pattern(4, 4)), 0);
  for (int format : {-1, 5, 100}) {
    const std::string file = Path("never." + std::to_string(format));
    EXPECT_EQ(p->SaveToFile(Wide(file).c_str(), format), int(E_UNEXPECTED)) << format;
    EXPECT_FALSE(velktest::file_exists(file)) << format;
  }
  const std::string missing = Path("no/such/folder/");
  for (const Format& f : kFormats) {
    const std::string file = missing + "x." + f.ext;
    const int rc = p->SaveToFile(Wide(file).c_str(), f.save);
    EXPECT_LT(rc, 0) << f.ext;
    EXPECT_FALSE(velktest::file_exists(file)) << f.ext;
  }
  EXPECT_EQ(p->SaveToFile(Wide(missing + "x.dcm").c_str(), VELK_SAVE_FORMAT_DICOM), -3);
  EXPECT_EQ(p->SaveToFile(nullptr, VELK_SAVE_FORMAT_PNG), -4);
  // A folder where the file should be.
  EXPECT_LT(p->SaveToFile(Wide(root_.path()).c_str(), VELK_SAVE_FORMAT_PNG), 0);
}

// Empty, truncated and damaged picture files give an error and leave the
// image and its history as they were.
TEST_F(ImageFiles, DamagedFilesAreRefused) {
  ProcessorPtr p = NewProcessor();
  const Picture pic = Pattern(40, 30);
  ASSERT_EQ(Load(*p, pic), 0);
  std::mt19937 rng(11);
  for (const Format& f : kFormats) {
    const std::string good = Path(std::string("good.") + f.ext);
    ASSERT_EQ(p->SaveToFile(Wide(good).c_str(), f.save), 1);
    const std::string bytes = velktest::read_file(good);
    ASSERT_GT(bytes.size(), 64u);
    std::string garbage(bytes.size(), '\0');
    for (auto& c : garbage) c = char(rng());
    std::string header = bytes;
    for (size_t i = 2; i < 40; ++i) header[i] = char(0xFF);
    struct Case {
      const char* what;
      std::string data;
    } cases[] = {
        {"empty", ""},
        {"magic only", bytes.substr(0, 4)},
        {"header only", bytes.substr(0, 30)},
        {"random bytes", garbage},
        {"header overwritten", header},
    };
    for (const Case& c : cases) {
      const std::string bad = Path(std::string("bad.") + f.ext);
      velktest::write_file(bad, c.data);
      ASSERT_EQ(Fill(*p, 6), 0);
      EXPECT_EQ(p->LoadImageFromFile(Wide(bad).c_str(), 0), -4) << f.ext << " " << c.what;
      EXPECT_EQ(Current(*p).at(0, 0), 6u) << f.ext << " " << c.what;
      ASSERT_EQ(p->Undo(), 0);
    }
    // A file cut short anywhere either loads whole-sized or is refused.
    for (size_t cut : {bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
      const std::string bad = Path(std::string("cut.") + f.ext);
      velktest::write_file(bad, bytes.substr(0, cut));
      const int rc = p->LoadImageFromFile(Wide(bad).c_str(), 0);
      EXPECT_TRUE(rc == 0 || rc == -4) << f.ext << " cut at " << cut << ": " << rc;
      if (rc == 0) {
        EXPECT_EQ(Current(*p).width, pic.width);
        EXPECT_EQ(Current(*p).height, pic.height);
      }
    }
  }
  EXPECT_EQ(p->LoadImageFromFile(Wide(Path("missing.png")).c_str(), 0), -4);
}
