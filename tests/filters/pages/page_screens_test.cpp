// The filters' property frames (encoders, multiplexers, utility filters,
// the audio processor, the streaming sinks and muxer, the MP4
// demultiplexer and the decoders) on a real X display (the binary's one
// Xvfb): velk-proppage shows each module's frame, and a root screenshot
// cropped to it equals the frame's headless picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "background_process.h"
#include "magick_compare.h"
#include "testing.h"
#include "xvfb_server.h"

namespace {

struct Screen {
  const char* module;
  const char* clsid;  // the filter's
};
void PrintTo(const Screen& s, std::ostream* os) { *os << s.module; }

const Screen kScreens[] = {
    {"enclib23", "{00F74736-B112-427C-8954-6ABFE5C31333}"},
    {"VelkNVH264Enc", "{BF7F0EE3-19A6-432E-8AB7-620E3635119A}"},
    {"velkamdvce", "{EFC7E626-7E28-474B-A427-809E9B3F8E69}"},
    {"vlqprocamp", "{D68858D9-EB11-4E8F-A398-345AC63D8053}"},
    {"vlqavimux", "{80AC163E-5946-42F0-B696-9DDDAA9A87F7}"},
    {"vlqflvmx", "{A60276C5-831B-40B7-B68F-5F95F6298A98}"},
    {"vlqtsmux", "{926B969F-FCE0-46D8-8A5F-3821FA610550}"},
    {"vlqmux", "{DECD6800-36C4-41BC-A72B-BEC12A62D343}"},
    {"vlqmuticallback", "{DE52B727-5645-4811-9D53-BB99939426A8}"},
    {"vlqvmrcnt", "{3944787C-2C90-44D2-9134-77539FD68133}"},
    {"vlqpauseflt", "{756A65A8-08CF-4B84-8ED5-44825973E877}"},
    {"vlqaprcs", "{1828C463-819B-4746-A369-BCC76D50A071}"},
    {"VelkMpegDashSink", "{3827E7AE-C483-426E-91F0-CF95EE6B1B80}"},
    {"VelkHttpSink", "{806EFA4D-9A1A-4256-87C8-8275FFCF7501}"},
    {"HlsTsMuxer", "{FBF6466F-C2FF-4BAB-AA35-895B97F09B4A}"},
    {"vlqnetsink", "{DE279352-5C51-4A75-8522-CF5A41E5F76F}"},
    {"VelkRtspSink", "{2BCDD708-DCDD-4F44-AD94-DF28FC57FFC3}"},
    {"vlqwmvstrm", "{26C6296C-726F-4091-803C-AD2845D25D15}"},
    {"vlqmp4dmx", "{07FABFCC-65AD-496C-B7EB-DB3F6A2F6EC0}"},
    {"vlqadec", "{E198E473-CB83-4C7E-9D66-1E90DC6BADA6}"},
    {"vlqvdec", "{74F9B1E1-3FB3-42ED-9CAB-7D10B4A7E3D6}"},
    {"vlqvmr", "{58868C76-6BB0-4BDE-BD05-0358217B49F9}"},
};

// The binary's one server, large enough for the TS page's frame.
velktest::XvfbServer& Display() {
  static velktest::XvfbServer server("1280x1024x24");
  return server;
}

class PageScreens : public velktest::RootTest, public testing::WithParamInterface<Screen> {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "convert", "compare"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, xdotool, x11-apps, imagemagick)";
    ASSERT_FALSE(Display().display().empty()) << "Xvfb did not start";
    display_ = Display().display();
    setenv("DISPLAY", display_.c_str(), 1);
    velktest::write_file(root_.path() + "/platform.ini", "[Display]\nX11=1\n");
    // An NVIDIA adapter for the NVENC filter, an AMD one for the AMD filter.
    velktest::write_file(root_.path() + "/gpu.ini",
                         "[Adapter 1]\nVendor=NVIDIA\nDescription=NVIDIA GeForce GTX 1080\nCompute=6.1\n"
                         "[Adapter 2]\nVendor=AMD\nDescription=Radeon RX 5600 XT\n");
  }
  void TearDown() override { unsetenv("DISPLAY"); }
  std::string display_;
};

TEST_P(PageScreens, FrameOnTheDisplayEqualsItsHeadlessPicture) {
  const Screen& s = GetParam();
  ASSERT_TRUE(velktest::register_module(s.module));
  const std::string dir = root_.path();
  velktest::Background tool(velktest::bin_dir() + "/velk-proppage '" + s.clsid + "' --png '" + dir + "' --show",
                            dir + "/tool.log");
  ASSERT_TRUE(tool.ok());
  // The frame is on the screen once xdotool finds it, and its first page's
  // picture is written.
  const std::string png = dir + "/page0.png";
  std::string id;
  velktest::PollUntil([&] {
    if (id.empty()) id = velktest::run_capture("xdotool search --name 'Filter Properties' 2>/dev/null | head -1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return (!id.empty() && velktest::file_exists(png)) || tool.Exited();
  }, 30000);
  ASSERT_FALSE(tool.Exited()) << "velk-proppage ended early: " << tool.Output();
  // What the display held instead, for a frame that never came.
  ASSERT_FALSE(id.empty()) << "no frame on the display; page0.png " << (velktest::file_exists(png) ? "" : "not ")
                           << "written; windows: "
                           << velktest::run_capture("xdotool search --name '.' getwindowname %@ 2>&1 | head -5")
                           << "; velk-proppage said: " << tool.Output();
  std::string size;
  velktest::PollUntil([&] {
    size = velktest::run_capture("identify -format '%wx%h' " + png + " 2>/dev/null");
    return size.find('x') != std::string::npos;
  }, 10000);
  const std::string geometry = velktest::run_capture("xdotool getwindowgeometry --shell " + id);
  auto field = [&](const char* key) {
    const size_t at = geometry.find(std::string(key) + "=");
    return at == std::string::npos ? std::string()
                                   : geometry.substr(at + strlen(key) + 1, geometry.find('\n', at) - at - strlen(key) - 1);
  };
  const std::string shot = dir + "/screen.png", crop = size + "+" + field("X") + "+" + field("Y");
  int w = 0, h = 0;
  std::sscanf(size.c_str(), "%dx%d", &w, &h);
  const int x = std::atoi(field("X").c_str()), y = std::atoi(field("Y").c_str());
  // The frame may still be drawing: compare until equal.
  long differ = -1;
  velktest::PollUntil([&] {
    if (!velktest::ScreenToPng(display_, x, y, w, h, shot)) return false;
    differ = velktest::PixelDifferences(shot, png);
    return differ == 0;
  }, 20000);
  EXPECT_EQ(differ, 0) << s.module << ": screenshot " << shot << " (" << crop << ") differs from " << png;
  // Escape closes the frame, and the tool ends well.
  velktest::run_program("/bin/sh", {"-c", "xdotool key --window " + id + " Escape 2>/dev/null"});
  EXPECT_EQ(tool.Wait(20000), 0) << tool.Output();
}

INSTANTIATE_TEST_SUITE_P(Modules, PageScreens, testing::ValuesIn(kScreens),
                         [](const testing::TestParamInfo<Screen>& i) { return std::string(i.param.module); });

}  // namespace
