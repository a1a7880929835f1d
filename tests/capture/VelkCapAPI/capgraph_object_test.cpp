// The capture object without a card: construction, the settings file, the
// file test, the size steps of the video branch, the renderer choice, the
// preview windows and the event callback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "capgraph_support.h"

namespace capgraphtest {
namespace {

using namespace VelkCapAPI;
namespace fs = std::filesystem;

// The tests call the capture object's methods directly and read or set its members, without
// starting a stream. Each test builds its own BareGraph, and the settings and size tests run once
// for each row of a table. Window handles are plain numbers turned into pointers, good for storing
// and comparing only. Where a refusal depends on a running preview, the test writes the run mode
// by hand and puts RUNMODE_NULL back before the object is destroyed.
HWND FakeWindow(uintptr_t n) { return reinterpret_cast<HWND>(n); }

class CapGraphObject : public velktest::RootTest {};

TEST_F(CapGraphObject, ConstructionKeepsTheWindowAndMakesTheUserFolder) {
  BareGraph withWindow(FakeWindow(0x1234), 0, CAPTURE_TYPE_PRIMARY);
  ASSERT_EQ(1u, withWindow.m_hWndList.size());
  EXPECT_EQ(FakeWindow(0x1234), withWindow.m_hWndList[0]);
  // Windows and rectangles are parallel lists: the entry at one index belongs to the window at the
  // same index.
  ASSERT_EQ(1u, withWindow.m_rcWndList.size());
  const RECT& rc = withWindow.m_rcWndList[0];
  EXPECT_EQ((std::vector<LONG>{0, 0, 639, 479}), (std::vector<LONG>{rc.left, rc.top, rc.right, rc.bottom}));
  EXPECT_EQ(RUNMODE_NULL, withWindow.GetRunMode());

  BareGraph without(nullptr, 0, CAPTURE_TYPE_PRIMARY);
  EXPECT_TRUE(without.m_hWndList.empty());
  EXPECT_TRUE(without.m_rcWndList.empty());

  // "<local application data>\Velk Capture SDK", and it outlives the object.
  std::u16string folder(without.m_wszUserFolder);
  // The suffix has 17 characters. A shorter folder name would make size() - 17 wrap around and
  // substr throw, so the length is asserted first.
  ASSERT_GE(folder.size(), 17u);
  EXPECT_EQ(u"\\Velk Capture SDK", folder.substr(folder.size() - 17));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES != GetFileAttributesW(folder.c_str()), true);
}

TEST_F(CapGraphObject, StopWithNothingRunningIsRefusedAndHarmless) {
  BareGraph g(nullptr, 0, CAPTURE_TYPE_PRIMARY);
  EXPECT_EQ(CAP_EC_ERROR_STATE, g.StopStreaming());
  // The second call shows that a refused stop leaves the state as it was.
  EXPECT_EQ(CAP_EC_ERROR_STATE, g.StopStreaming());
  EXPECT_EQ(RUNMODE_NULL, g.GetRunMode());
  // Without a graph Run and Stop refuse without touching the mode.
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g.Run(RUNMODE_PREVIEW));
  EXPECT_EQ(RUNMODE_NULL, g.GetRunMode());
  EXPECT_HR(E_POINTER, g.Stop());
}

// ---- settings file ----------------------------------------------------------

struct IniCase {
  const char* text;  // file content; null: no file
  DWORD renderer;
  // TRUE when the file held an accepted renderer, which then also wins over later SetVideoRenderer
  // calls.
  BOOL fromIni;
  DWORD decoder;
  DWORD gop;
  BOOL rgb24;
};

// The case's name in the test list: the file's lines, or "no file" (the
// default printout would show the text pointer's bytes, another with every
// build).
void PrintTo(const IniCase& c, std::ostream* os) {
  if (!c.text) {
    *os << "no file";
    return;
  }
  // Trailing newlines go first, so that the name does not end in blanks; the inner ones become
  // spaces to keep it on one line.
  std::string lines(c.text);
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  for (char& ch : lines)
    if (ch == '\n') ch = ' ';
  *os << lines;
}

class CapGraphSettings : public velktest::RootTest, public ::testing::WithParamInterface<IniCase> {};

TEST_P(CapGraphSettings, FileGivesTheStoredValues) {
  const IniCase& c = GetParam();
  std::string path = std::string(getenv("VELK_ROOT")) + "/VLQSDKSettings.ini";
  if (c.text) velktest::write_file(path, c.text);
  BareGraph g(nullptr, 0, CAPTURE_TYPE_PRIMARY);
  EXPECT_HR(S_OK, g.GetIniFileSetting(Wide(path).c_str()));
  EXPECT_EQ(c.renderer, g.m_dwVideoRenderer);
  EXPECT_EQ(c.fromIni, g.m_bVideoRendererFromIni);
  EXPECT_EQ(c.decoder, g.m_dwH264Decoder);
  EXPECT_EQ(c.gop, g.m_dwGopLength);
  EXPECT_EQ(c.rgb24, g.Recording().AviRGB24());

  // A renderer fixed by the file is kept by SetVideoRenderer.
  EXPECT_EQ(CAP_EC_SUCCESS, g.SetVideoRenderer(1));
  EXPECT_EQ(c.fromIni ? c.renderer : 1u, g.m_dwVideoRenderer);
}

// Values out of range fall back to the defaults: renderer 5 gives 0, decoder 2 gives 0, GOP
// lengths 31 and -1 give 30, while GOP length 0 is accepted. Renderer 0 does not count as set by
// the file. The colour space is compared with case, so rgb24 is not RGB24. Numbers may have a
// leading blank or plus sign and trailing text: " 2x" reads as 2 and "+12" as 12. Of "0000000002"
// only nine zeros are read, hence 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CapGraphSettings,
    ::testing::Values(IniCase{nullptr, 0, FALSE, 0, 30, FALSE},
                      IniCase{"[CAPTURE_SDK]\nVIDEO_RENDER=3\nH264_DECODER=1\n[HW_ENCODER]\nGOP_LENGTH=0\n"
                              "[SW_ENCODER]\nAVI_VIDEO_COLORSPACE=RGB24\n",
                              3, TRUE, 1, 0, TRUE},
                      IniCase{"[CAPTURE_SDK]\nVIDEO_RENDER=5\nH264_DECODER=2\n[HW_ENCODER]\nGOP_LENGTH=31\n"
                              "[SW_ENCODER]\nAVI_VIDEO_COLORSPACE=rgb24\n",
                              0, FALSE, 0, 30, FALSE},
                      IniCase{"[CAPTURE_SDK]\nVIDEO_RENDER=0\n[HW_ENCODER]\nGOP_LENGTH=-1\n", 0, FALSE, 0, 30, FALSE},
                      // Empty values keep the defaults; nine characters are read.
                      IniCase{"[CAPTURE_SDK]\nVIDEO_RENDER=0000000002\n[HW_ENCODER]\nGOP_LENGTH=\n", 0, FALSE, 0, 30,
                              FALSE},
                      IniCase{"[CAPTURE_SDK]\nVIDEO_RENDER= 2x\n[HW_ENCODER]\nGOP_LENGTH=+12\n", 2, TRUE, 0, 12, FALSE}));

// ---- the file test ------------------------------------------------------------

TEST_F(CapGraphObject, FileTestLeavesFilesAsTheyAre) {
  // The drive C: of the Windows paths below is the folder c under VELK_ROOT.
  std::string dir = std::string(getenv("VELK_ROOT")) + "/c/files";
  fs::create_directories(dir);
  // The length is given because a plain C string would end at the first zero byte.
  const std::string content("RIFF\x10\0\0\0 existing bytes", 22);
  velktest::write_file(dir + "/old.wav", content);

  EXPECT_TRUE(CCaptureDeviceGraph::CanCreateFile(u"C:\\files\\old.wav"));
  EXPECT_EQ(content, velktest::read_file(dir + "/old.wav"));

  EXPECT_TRUE(CCaptureDeviceGraph::CanCreateFile(u"C:\\files\\new.wav"));
  // The test may have to create the file to find out, but must not leave it behind.
  EXPECT_FALSE(fs::exists(dir + "/new.wav"));

  EXPECT_FALSE(CCaptureDeviceGraph::CanCreateFile(u"C:\\no such folder\\x.wav"));
  EXPECT_FALSE(CCaptureDeviceGraph::CanCreateFile(u""));
  EXPECT_FALSE(CCaptureDeviceGraph::CanCreateFile(nullptr));

  // A file that cannot be written is refused and kept.
  chmod((dir + "/old.wav").c_str(), 0444);
  // Root may write despite mode 0444, so the refusal can only be expected for other users.
  if (geteuid() != 0) {
    EXPECT_FALSE(CCaptureDeviceGraph::CanCreateFile(u"C:\\files\\old.wav"));
  }
  EXPECT_EQ(content, velktest::read_file(dir + "/old.wav"));
}

// ---- the size steps of the video branch ------------------------------------

struct SizeCase {
  // Right and bottom are inclusive: 1919 and 1079 mean 1920x1080, which is why the printout adds
  // 1.
  RECT clip;  // the source size comes from it
  DWORD rotate, downMode, downW, downH;
  DWORD w, h;  // downscaled
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.clip.right + 1 << "x" << c.clip.bottom + 1 << " rotate " << c.rotate << " mode " << c.downMode << " "
      << c.downW << "x" << c.downH;
}

class CapGraphSizes : public velktest::RootTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CapGraphSizes, DownscaledSize) {
  const SizeCase& c = GetParam();
  BareGraph g(nullptr, 0, CAPTURE_TYPE_PRIMARY);
  g.m_rcClippingRect = c.clip;
  g.m_dwVideoRotateMode = c.rotate;
  g.m_dwDownScaleMode = c.downMode;
  g.m_dwDownScaleWidth = c.downW;
  g.m_dwDownScaleHeight = c.downH;
  DWORD w = 0, h = 0;
  g.GetDownscaledVideoSize(&w, &h);
  EXPECT_EQ(c.w, w);
  EXPECT_EQ(c.h, h);
  // Without a black border the final size is the downscaled one.
  g.GetUpscaledVideoSize(&w, &h);
  EXPECT_EQ(c.w, w);
  EXPECT_EQ(c.h, h);
}

// Mode 0 keeps the size, 1 halves the height, 2 the width, 3 both, and 5 takes the given size.
// Halved sides are rounded up to a multiple of 16: 1080 / 2 = 540 becomes 544, and 720 / 2 = 360
// becomes 368. Rotation 1 swaps the sides, and the 1080 that becomes the width is rounded to 1088,
// although as a height it stays 1080. The explicit 640x360 is taken unrounded.
INSTANTIATE_TEST_SUITE_P(Table, CapGraphSizes,
                         ::testing::Values(SizeCase{{0, 0, 1919, 1079}, 0, 0, 0, 0, 1920, 1080},
                                           SizeCase{{0, 0, 1919, 1079}, 0, 1, 0, 0, 1920, 544},
                                           SizeCase{{0, 0, 719, 479}, 0, 3, 0, 0, 368, 240},
                                           SizeCase{{0, 0, 719, 479}, 0, 2, 0, 0, 368, 480},
                                           SizeCase{{0, 0, 1919, 1079}, 1, 0, 0, 0, 1088, 1920},
                                           SizeCase{{0, 0, 1919, 1079}, 2, 5, 640, 360, 640, 360}));

TEST_F(CapGraphObject, BlackBorderMustEncloseTheFrame) {
  BareGraph g(nullptr, 0, CAPTURE_TYPE_PRIMARY);
  g.m_rcClippingRect = {0, 0, 1919, 1079};
  // The edges are inclusive, so -16 to 1935 is 1952 wide. An all-zero rectangle means no border
  // and is valid. Otherwise no edge may lie inside the frame. A width that is a multiple of 16 is
  // not enough: 2016 is refused, 1952 passes.
  struct {
    RECT rc;
    BOOL valid;
  } cases[] = {
      {{0, 0, 0, 0}, TRUE},          {{0, 0, 1919, 1079}, TRUE},       // 1080 lines pass
      {{-16, -20, 1935, 1099}, TRUE}, {{0, 0, 1927, 1079}, FALSE},     // width not a multiple of 16
      {{-48, 0, 1967, 1079}, FALSE},  {{1, 0, 1919, 1079}, FALSE},     // 2016 wide; left inside
      {{0, 0, 1919, 1000}, FALSE},    {{0, -4, 1919, 1083}, TRUE},     // too short; 1088 lines
      {{0, -2, 1919, 1081}, FALSE},                                     // 1084 lines
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.valid, g.CheckUpscaleBlackRectValidity(c.rc.left, c.rc.top, c.rc.right, c.rc.bottom))
        << c.rc.left << "," << c.rc.top << "," << c.rc.right << "," << c.rc.bottom;

  g.m_rcUpscaleBlackRect = {-16, -20, 1935, 1099};
  DWORD w = 0, h = 0;
  g.GetUpscaledVideoSize(&w, &h);
  // The border sets the final size: 1935 + 16 + 1 = 1952 and 1099 + 20 + 1 = 1120.
  EXPECT_EQ(1952u, w);
  EXPECT_EQ(1120u, h);
  DWORD x = 0, y = 0;
  EXPECT_EQ(CAP_EC_SUCCESS, g.GetAspectRatio(&x, &y));
  // The ratio is taken from the bordered size and reduced by the common divisor 32: 1952 / 32 = 61
  // and 1120 / 32 = 35.
  EXPECT_EQ(61u, x);
  EXPECT_EQ(35u, y);
}

// ---- renderer choice and windows ----------------------------------------------

TEST_F(CapGraphObject, RendererChoiceFollowsTheWindowsVersion) {
  BareGraph g(nullptr, 0, CAPTURE_TYPE_PRIMARY);
  DWORD r = 0;
  EXPECT_EQ(CAP_EC_SUCCESS, g.GetVideoRenderer(&r));
  EXPECT_EQ(3u, r);
  EXPECT_EQ(0u, g.m_dwVideoRenderer);  // the default is not stored
  EXPECT_EQ(CAP_EC_SUCCESS, g.SetVideoRenderer(3));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.SetVideoRenderer(4));
  // The refused 4 has not replaced the 3 stored before it.
  EXPECT_EQ(3u, g.m_dwVideoRenderer);

  SetWindowsVersion("5.1");
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.SetVideoRenderer(3));
  // Zero is accepted and returns the choice to the default, which under version 5.1 is 2 instead
  // of 3.
  EXPECT_EQ(CAP_EC_SUCCESS, g.SetVideoRenderer(0));
  EXPECT_EQ(CAP_EC_SUCCESS, g.GetVideoRenderer(&r));
  EXPECT_EQ(2u, r);

  g.m_dwRunMode = RUNMODE_PREVIEW;
  EXPECT_EQ(CAP_EC_ERROR_STATE, g.SetVideoRenderer(1));
  g.m_dwRunMode = RUNMODE_NULL;
}

TEST_F(CapGraphObject, PreviewWindowLists) {
  BareGraph g(FakeWindow(1), 0, CAPTURE_TYPE_PRIMARY);
  std::vector<HWND> windows;
  // One window more than the limit of 32; the calls below pass the same array with different
  // counts.
  for (uintptr_t i = 1; i <= 33; ++i) windows.push_back(FakeWindow(i));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.SetVideoWindowMultiple(windows.data(), 33));
  // A refused list leaves the earlier one in place, here the window from the constructor.
  EXPECT_EQ(1u, g.m_hWndList.size());
  EXPECT_EQ(CAP_EC_SUCCESS, g.SetVideoWindowMultiple(windows.data(), 32));
  EXPECT_EQ(32u, g.m_hWndList.size());
  EXPECT_EQ(32u, g.m_rcWndList.size());
  EXPECT_EQ(CAP_EC_SUCCESS, g.SetVideoWindowMultiple(windows.data(), 3));
  // The index counts from zero, so with three windows 3 is one past the end.
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.SetVideoWindowPositionMultiple(3, RECT{0, 0, 9, 9}));
  EXPECT_EQ(CAP_EC_SUCCESS, g.SetVideoWindowPositionMultiple(2, RECT{1, 2, 3, 4}));
  EXPECT_EQ(3, g.m_rcWndList[2].right);
  // Before a start the rectangle is only stored.
  EXPECT_EQ(0, g.SetVideoWindowPosition(RECT{5, 6, 7, 8}));
  // The call without an index sets the rectangle of the first window.
  EXPECT_EQ(7, g.m_rcWndList[0].right);
  // Null with a count of 0 is the way to remove all windows, and repainting with none left
  // succeeds.
  EXPECT_EQ(CAP_EC_SUCCESS, g.SetVideoWindowMultiple(nullptr, 0));
  EXPECT_TRUE(g.m_hWndList.empty());
  EXPECT_EQ(CAP_EC_SUCCESS, g.RepaintVideo());

  g.m_dwRunMode = RUNMODE_PREVIEW;
  // The window list cannot be changed while a preview is running, even with valid arguments.
  EXPECT_EQ(CAP_EC_ERROR_STATE, g.SetVideoWindowMultiple(windows.data(), 1));
  g.m_dwRunMode = RUNMODE_NULL;
}

// ---- event callback ---------------------------------------------------------------

TEST_F(CapGraphObject, EventCallbackTakesNoOptions) {
  BareGraph g(nullptr, 0, CAPTURE_TYPE_PRIMARY);
  int user = 0;
  // The options argument must be 0; with 1 the call stores nothing. The address of an int serves
  // as the callback, as it is only stored and compared here.
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g.SetEventCallback(&user, 1, &user));
  EXPECT_EQ(nullptr, g.m_lpEventCallback);
  EXPECT_EQ(CAP_EC_SUCCESS, g.SetEventCallback(&user, 0, &user));
  EXPECT_EQ(&user, g.m_lpEventUserData);
  // A null callback is accepted and removes the stored one.
  EXPECT_EQ(CAP_EC_SUCCESS, g.SetEventCallback(nullptr, 0, nullptr));
  EXPECT_EQ(nullptr, g.m_lpEventCallback);
}

}  // namespace
}  // namespace capgraphtest
