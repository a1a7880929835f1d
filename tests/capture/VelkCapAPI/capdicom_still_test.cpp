// Stills of a running preview through VelkCaptureSingleImageToDICOM on a
// simulated HD card: the DICOM file read by dcmdump and dcm2pnm (size,
// samples, the nine elements, the picture against the card's frame at its
// counter, upright), the settings' defaults and limits, the image formats
// read by ImageMagick, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "VelkCapAPI.h"
#include "capdevice_support.h"
#include "library_start.h"
#include "testing.h"
#include "velk_cards.h"

namespace capdicom {
namespace {

namespace fs = std::filesystem;

const char kNineTexts[] =
    "MODALITY=OT\r\nSTUDYDATE=20261218\r\nPATIENTNAME=Doe^Jane\r\nPATIENTID=PID-0042\r\n"
    "PATIENTBIRTHDATE=19800131\r\nPATIENTSEX=F\r\nPATIENTADDRESS=1 Main Street\r\nBODYPARTEXAMINED=HAND\r\n"
    "STUDYID=ST-7\r\n";

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The value dcmdump prints for a tag, e.g. "(0010,0010)" -> "Doe^Jane".
std::string DcmValue(const std::string& file, const std::string& tag) {
  const std::string line = velktest::run_capture("dcmdump +P '" + tag + "' '" + file + "' 2>/dev/null");
  const size_t open = line.find_first_of("[");
  if (open != std::string::npos) return line.substr(open + 1, line.find(']', open) - open - 1);
  // Numbers print without brackets: "(0028,0010) US 480 ...".
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words.size() > 2 ? words[2] : "";
}

// Grey 8-bit pixels of a picture file, through ImageMagick.
std::vector<uint8_t> GreyPixels(const std::string& picture, const std::string& work) {
  const std::string raw = work + ".gray";
  velktest::run_capture("convert '" + picture + "' -colorspace gray -depth 8 'gray:" + raw + "'");
  const std::string bytes = velktest::read_file(raw);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The counter the card burnt into its 1920x1080 frame, read back from the
// frame scaled to w x h: the centre of each counter block, scaled.
uint32_t ScaledCounter(const std::vector<uint8_t>& grey, int w, int h) {
  const velk::cards::CounterLayout l = velk::cards::counter_layout(1920, 1080);
  uint32_t v = 0;
  for (int i = 0; i < 32; ++i) {
    const int cx = (i % l.per_row) * l.block + l.block / 2, cy = (i / l.per_row) * l.block + l.block / 2;
    const size_t x = size_t(cx) * w / 1920, y = size_t(cy) * h / 1080;
    v = (v << 1) | (grey.at(y * w + x) >= 128 ? 1u : 0u);
  }
  return v;
}

class CapDicomStill : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ("", capdevice::CopyBuildRegistry(root_.path()));
    dir_ = root_.path() + "/c/dcm";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (handle_) {
      VelkStopStreaming(handle_);
      EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(handle_));
    }
    handle_ = 0;
    if (attached_) VelkCapAPI::ProcessDetach();
  }

  // A K07 whose source 3 sees `signal`, unpaced, at 1920x1080; its preview
  // runs when `start` is set.
  void Preview(const std::string& signal = "1920x1080@29.97p,48000", bool start = true) {
    velktest::write_file(velk::cards::card_file_path(),
                         "[Card 1]\nModel=K07\nUnpaced=1\nSignal=" + signal + "\n");
    ASSERT_TRUE(VelkCapAPI::ProcessAttach(nullptr));
    attached_ = true;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkCreateCaptureObject(0, nullptr, &handle_));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 3));
    VideoResolutionInfo res = {1, 7, FALSE, 0, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &res));
    if (start) {
      ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    }
  }
  // Writes the settings file and takes a still; the file goes to
  // C:\dcm\<out>.
  LONG Still(const std::string& settings, const std::string& out) {
    velktest::write_file(dir_ + "/still.ini",
                         "[DICOM_INFO]\r\n" + settings + "wszFilePath=C:\\dcm\\" + out + "\r\n");
    return VelkCaptureSingleImageToDICOM(handle_, u"C:\\dcm\\still.ini");
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  CaptureHandle handle_ = 0;
  bool attached_ = false;
};

TEST_F(CapDicomStill, TheDicomFileHoldsTheScaledUprightFrameAndTheNineElements) {
  ASSERT_NO_FATAL_FAILURE(Preview());
  // A first still lets the pattern move on from frame 0, so that the
  // counter read back below means something.
  ASSERT_EQ(CAP_EC_SUCCESS, Still("Width=64\r\nHeight=48\r\nFileFormat=4\r\n", "warm.dcm"));
  ASSERT_EQ(CAP_EC_SUCCESS, Still("Width=640\r\nHeight=480\r\nFileFormat=4\r\n" + std::string(kNineTexts), "a.dcm"));
  const std::string dcm = Path("a.dcm");
  ASSERT_TRUE(fs::exists(dcm));
  EXPECT_EQ("480", DcmValue(dcm, "0028,0010"));
  EXPECT_EQ("640", DcmValue(dcm, "0028,0011"));
  EXPECT_EQ("3", DcmValue(dcm, "0028,0002"));
  const std::pair<const char*, const char*> elements[] = {
      {"0008,0060", "OT"},       {"0008,0020", "20261218"},      {"0010,0010", "Doe^Jane"},
      {"0010,0020", "PID-0042"}, {"0010,0030", "19800131"},      {"0010,0040", "F"},
      {"0010,1040", "1 Main Street"}, {"0018,0015", "HAND"},     {"0020,0010", "ST-7"}};
  for (const auto& [tag, text] : elements) EXPECT_EQ(text, DcmValue(dcm, tag)) << tag;

  // The picture: the card's frame at the counter it carries, scaled to
  // 640x480 by an independent scaler, upright.
  const std::string png = Path("a.png");
  velktest::run_capture("dcm2pnm --write-png '" + dcm + "' '" + png + "' 2>&1");
  ASSERT_TRUE(fs::exists(png));
  const std::vector<uint8_t> grey = GreyPixels(png, Path("a"));
  ASSERT_EQ(size_t(640 * 480), grey.size());
  const uint32_t n = ScaledCounter(grey, 640, 480);
  EXPECT_GT(n, 0u);
  std::vector<uint8_t> frame(size_t(1920) * 2 * 1080);
  velk::cards::draw_yuy2_frame(frame.data(), 1920 * 2, 1920, 1080, n, false);
  velktest::write_file(Path("expected.yuv"), std::string(frame.begin(), frame.end()));
  velktest::run_capture("ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 1920x1080 -i '" + Path("expected.yuv") +
                        "' -vf scale=640:480:flags=bicubic -frames:v 1 '" + Path("expected.png") + "'");
  const std::string psnr = velktest::run_capture("compare -metric PSNR '" + png + "' '" + Path("expected.png") +
                                                 "' null: 2>&1");
  const double db = psnr.rfind("inf", 0) == 0 ? 99.0 : std::atof(psnr.c_str());
  EXPECT_GE(db, 35.0) << "counter " << n << ", PSNR " << psnr;
}

TEST_F(CapDicomStill, MissingTextsAndSizesTakeTheirDefaults) {
  ASSERT_NO_FATAL_FAILURE(Preview());
  // No PATIENTNAME; Width and Height 0 give the final size.
  ASSERT_EQ(CAP_EC_SUCCESS, Still("Width=0\r\nHeight=0\r\nFileFormat=4\r\nMODALITY=OT\r\n", "d.dcm"));
  EXPECT_EQ("NULL", DcmValue(Path("d.dcm"), "0010,0010"));
  EXPECT_EQ("OT", DcmValue(Path("d.dcm"), "0008,0060"));
  EXPECT_EQ("1080", DcmValue(Path("d.dcm"), "0028,0010"));
  EXPECT_EQ("1920", DcmValue(Path("d.dcm"), "0028,0011"));
  // A width beyond the frame's is the frame's.
  ASSERT_EQ(CAP_EC_SUCCESS, Still("Width=4000\r\nFileFormat=4\r\n", "w.dcm"));
  EXPECT_EQ("1920", DcmValue(Path("w.dcm"), "0028,0011"));
  EXPECT_EQ("1080", DcmValue(Path("w.dcm"), "0028,0010"));
}

TEST_F(CapDicomStill, ImageFormatsAreWrittenAtTheConfiguredSize) {
  ASSERT_NO_FATAL_FAILURE(Preview());
  const std::pair<int, const char*> formats[] = {{0, "BMP"}, {1, "JPEG"}, {2, "PNG"}, {3, "TIFF"}};
  for (const auto& [format, name] : formats) {
    const std::string file = std::string("f") + std::to_string(format) + ".img";
    ASSERT_EQ(CAP_EC_SUCCESS,
              Still("Width=320\r\nHeight=240\r\nFileFormat=" + std::to_string(format) + "\r\n", file))
        << name;
    // ImageMagick names BMP files by their header version (BMP3).
    const std::string seen = Trim(velktest::run_capture("identify -format '%m %wx%h' '" + Path(file) + "' 2>&1"));
    EXPECT_EQ(0u, seen.rfind(name, 0)) << seen;
    EXPECT_TRUE(seen.size() > 8 && seen.substr(seen.size() - 8) == " 320x240") << seen;
  }
}

TEST_F(CapDicomStill, WithoutARunningPreviewOrWithoutFramesNothingIsWritten) {
  ASSERT_NO_FATAL_FAILURE(Preview("1920x1080@29.97p,48000", false));
  EXPECT_EQ(CAP_EC_ERROR_STATE, Still("FileFormat=4\r\n", "n.dcm"));
  EXPECT_FALSE(fs::exists(Path("n.dcm")));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkCaptureSingleImageToDICOM(0, u"C:\\dcm\\still.ini"));
}

}  // namespace
}  // namespace capdicom
