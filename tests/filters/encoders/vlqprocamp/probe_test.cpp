// Ten seconds of 1280x720 at 29.97 through a push source, the filter and
// the platform's file writer, read back by ffprobe: size, rate, frame
// count, B pictures, key frames and the mean bit rate; a clean pattern at
// 8000 kbit/s measured with ffmpeg's psnr filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mf_fixture.h"
#include "probe.h"

namespace mftest {
namespace {

constexpr int kW = 1280, kH = 720;
// In 100 ns units: 10,000,000 / 333667 is about 29.97, the rate ffprobe reports as 30000/1001.
constexpr REFERENCE_TIME kFrame = 333667;

// Widens byte by byte, so it is right for ASCII paths only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class MfProbe : public MfEncTest {
 protected:
  void SetUp() override {
    MfEncTest::SetUp();
    // The writer is created by class id in Encode, so its module has to be registered before a
    // test body runs.
    ASSERT_TRUE(velktest::register_module("velkwriter"));
  }
  // source -> encoder -> file writer; the stream's path.
  std::string Encode(const GUID& subtype, int frames, int kbps, int bFrames, bool clean) {
    CComPtr<IBaseFilter> enc = Create();
    EXPECT_EQ(S_OK, Set(enc, 1, kbps, bFrames));
    const std::string path = Dir() + "/out" + std::to_string(++m_files) + ".h264";
    CComPtr<IBaseFilter> writer;
    CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer);
    CComPtr<IFileSinkFilter> sink;
    // Encode returns a value, which rules out the ASSERT macros; a missing writer is recorded as a
    // failure and the path returned. The null test comes first because the later operands call
    // through the pointers.
    if (!writer || FAILED(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink))) ||
        FAILED(sink->SetFileName(Wide(path).c_str(), nullptr))) {
      ADD_FAILURE() << "no file writer";
      return path;
    }
    const bool nv12 = subtype == MEDIASUBTYPE_NV12;
    // NV12 takes 12 bits a pixel, 1,382,400 bytes a frame; YUY2 takes 16, 1,843,200 bytes.
    const LONG bytes = nv12 ? kW * kH * 3 / 2 : kW * kH * 2;
    CComPtr<IBaseFilter> src(enctest::FrameSource::Create(
        enctest::VideoType(subtype, kW, kH, kFrame), bytes, kFrame, [=](int index, BYTE* p) {
          // Returning false ends the stream, so exactly the indices 0 to frames - 1 are delivered.
          if (index >= frames) return false;
          const enctest::Picture422 pic = clean ? CleanPicture(kW, kH, index) : enctest::MakePicture(kW, kH, index);
          const std::vector<uint8_t> data = nv12 ? enctest::ToNv12(pic) : enctest::ToYuy2(pic);
          std::memcpy(p, data.data(), data.size());
          return true;
        }));
    vt::GraphRunner g;
    EXPECT_EQ(S_OK, g.Chain({src, enc, writer}));
    EXPECT_EQ(S_OK, g.RunToEnd(600000));
    return path;
  }
  // Incremented before use, so two Encode calls in one test write out1.h264 and out2.h264 instead
  // of sharing a file.
  int m_files = 0;
};

TEST_F(MfProbe, TenSecondsAt720pReadBackAsTheyWereSet) {
  for (const GUID* subtype : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12}) {
    SCOPED_TRACE(subtype == &MEDIASUBTYPE_YUY2 ? "YUY2" : "NV12");
    const std::string path = Encode(*subtype, 300, 2000, 2, false);
    // A raw H.264 stream has no container to state its length; -count_frames makes ffprobe decode
    // it and fill nb_read_frames.
    const velktest::ProbeFields s = velktest::ProbeStream(path, "v:0", "-f h264 -count_frames");
    EXPECT_EQ("h264", s.at("codec_name"));
    EXPECT_EQ("1280", s.at("width"));
    EXPECT_EQ("720", s.at("height"));
    EXPECT_EQ("30000/1001", s.at("r_frame_rate"));
    EXPECT_EQ("300", s.at("nb_read_frames"));
    const std::vector<enctest::Probe> frames = enctest::ProbeFrames(path);
    ASSERT_EQ(300u, frames.size());
    int b = 0, keys = 0;
    for (const auto& f : frames) {
      b += f.at("pict_type") == "B";
      keys += f.at("key_frame") == "1";
    }
    EXPECT_GT(b, 0);
    // Key frames are the IDR pictures, one a second.
    std::string data = velktest::read_file(path);
    // The value 0 is coded as a single 1 bit, so the top bit after the NAL header byte marks a
    // picture's first slice. An IDR picture cut into several slices still counts once.
    int idr = 0;  // pictures: slices with first_mb_in_slice 0
    for (const enctest::Nal& n : enctest::SplitAnnexB(std::vector<uint8_t>(data.begin(), data.end())))
      idr += n.type == 5 && n.data.size() > 1 && (n.data[1] & 0x80);
    EXPECT_EQ(10, idr);
    EXPECT_EQ(idr, keys);
    // 10.01 seconds.
    const double seconds = 300 * 1001.0 / 30000.0;
    const double rate = double(data.size()) * 8 / seconds;
    // A kilobit is 1024 bits here: the target is 2,048,000 bit/s, and 1,843,200 to 2,252,800
    // passes.
    EXPECT_NEAR(2000.0 * 1024, rate, 0.1 * 2000 * 1024);
  }
}

TEST_F(MfProbe, NoBPicturesWithACountOfZero) {
  const std::string path = Encode(MEDIASUBTYPE_NV12, 60, 2000, 0, false);
  const std::vector<enctest::Probe> frames = enctest::ProbeFrames(path);
  ASSERT_EQ(60u, frames.size());
  for (const auto& f : frames) EXPECT_NE("B", f.at("pict_type"));
}

TEST_F(MfProbe, ACleanPatternAt8000KbitsKeepsItsPicture) {
  const int frames = 30;
  const std::string path = Encode(MEDIASUBTYPE_YUY2, frames, 8000, 2, true);
  // The pictures the encoder was given, as NV12.
  const std::string raw = Dir() + "/source.nv12";
  std::string bytes;
  for (int i = 0; i < frames; ++i) {
    // CleanPicture is called with the same indices as in Encode, so picture i here is the
    // encoder's input i. The encoder got YUY2, so its own reduction to 4:2:0 is part of the
    // measured difference.
    const std::vector<uint8_t> f = enctest::ToNv12(CleanPicture(kW, kH, i));
    bytes.append(f.begin(), f.end());
  }
  velktest::write_file(raw, bytes);
  const std::string log = Dir() + "/psnr.log";
  // Both inputs counted in frames, so that the pictures pair by index.
  const std::string graph = "[0:v]settb=1/30,setpts=N[a];[1:v]settb=1/30,setpts=N[b];[a][b]psnr=stats_file=" +
                            velktest::Quote(log);
  // Raw video has no header, so the pixel format and size must precede its -i and agree with kW
  // and kH.
  ASSERT_TRUE(velktest::Ffmpeg("-f h264 -i " + velktest::Quote(path) + " -f rawvideo -pix_fmt nv12 -s 1280x720 -i " +
                               velktest::Quote(raw) + " -lavfi \"" + graph + "\" -f null -"));
  // Each line: n:<i> mse_avg:... psnr_avg:<dB> ...
  const std::string stats = velktest::read_file(log);
  int lines = 0;
  double worst = 1e9;
  for (size_t at = stats.find("psnr_avg:"); at != std::string::npos; at = stats.find("psnr_avg:", at + 1)) {
    ++lines;
    // The label is 9 characters long and the value runs to the next space: "psnr_avg:41.25
    // psnr_y:" gives "41.25".
    const std::string v = stats.substr(at + 9, stats.find(' ', at) - at - 9);
    worst = std::min(worst, v == "inf" ? 1e9 : std::stod(v));
  }
  // Without this count an empty log would pass, since worst would still be 1e9.
  EXPECT_EQ(frames, lines);
  EXPECT_GE(worst, 35.0);
}

}  // namespace
}  // namespace mftest
