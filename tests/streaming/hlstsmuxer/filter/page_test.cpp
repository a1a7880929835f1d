// The muxer's property page in the platform's frame: a fresh filter's
// values, the refusal boxes stopping the apply, HLS files set on the page
// read by ffprobe, and an Apply that leaves push alone while the muxer
// pushes to nginx.
#include <gtest/gtest.h>

#include <filesystem>

#include "hls_graph_support.h"
#include "hls_page.h"
#include "oleauto.h"
#include "page_frame.h"
#include "page_layout.h"
#include "probe.h"
#include "push_server.h"
#include "testing.h"

namespace {

namespace ui = velk::uitest;
using namespace hlstsmuxer;
using velktest::Ctl;
using velktest::Press;

// Widens byte by byte without decoding, so the result is right for ASCII text only; a UTF-8 path
// with other characters would come out wrong.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The search resumes one character after each hit, not past it, so overlapping matches count too:
// "aa" in "aaa" gives 2. For a tag such as "#EXTINF", which cannot overlap itself, the result is
// the plain number of tags.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HlsPageTest : public hlsgraph::HlsGraphTest {
 protected:
  // The callbacks passed here only edit controls and none presses Apply. The tests check the
  // filter and the collected boxes after this returns, when the edits have been applied.
  static void WithPage(IUnknown* f, const std::function<void(HWND)>& act) { velktest::WithPages(f, act); }
  // The HRESULT is dropped: a failed call that leaves n alone reads as 0, which no test here
  // expects, so it still shows up as a mismatch.
  static DWORD Window(IHlsTsMuxer5* m) {
    DWORD n = 0;
    m->GetSegmentNumber(&n);
    return n;
  }
};

TEST_F(HlsPageTest, FreshFilterAndTheRefusals) {
  CComPtr<IBaseFilter> f = hlsgraph::MakeMuxer();
  ASSERT_TRUE(f);
  CComQIPtr<IHlsTsMuxer5> m(f);
  WithPage(f, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"Velkora Apple HTTP Streaming TS Muxer"});
    velktest::ExpectPageSize(frame, IDC_HLS_PMT_PID, 314, 271);
    velktest::ExpectLayout(frame, {
                                      {IDC_HLS_PMT_PID, u"Edit", u"0", {59, 17, 40, 14}},
                                      {IDC_HLS_VIDEO_PID, u"Edit", u"0", {59, 36, 40, 14}},
                                      {IDC_HLS_AUDIO_PID, u"Edit", u"0", {194, 36, 40, 14}},
                                      {IDC_HLS_FOLDER, u"Edit", u"C:\\Dump", {66, 78, 231, 14}},
                                      {IDC_HLS_WINDOW, u"Edit", u"15", {81, 111, 40, 14}},
                                      {IDC_HLS_DURATION, u"Edit", u"10000", {81, 128, 40, 14}},
                                      {IDC_HLS_PUSH_URL, u"Edit", u"", {81, 161, 213, 14}},
                                      {IDC_HLS_PASSWORD, u"Edit", u"", {198, 182, 63, 14}},
                                      {IDC_HLS_TRANSCODING, u"Button", u"Transcoding Mode (longer latency)",
                                       {15, 218, 127, 10}},
                                  });
    EXPECT_TRUE(GetWindowLongW(Ctl(frame, IDC_HLS_PASSWORD), GWL_STYLE) & ES_PASSWORD);
  });
  // Bad PIDs: the box, and nothing after them applied.
  const std::u16string pids[] = {u"9000", u"0", u"abc", u"-5", std::u16string(10000, u'7')};
  // A transport stream PID has 13 bits, so 9000 is above the maximum of 8191. The others are zero,
  // text, a negative number and a digit string too long for any integer type. All rounds share one
  // filter, so each also relies on the earlier refusals having changed nothing.
  for (const std::u16string& pid : pids) {
    // Only the first 8 characters go into the trace, which keeps the 10000-digit case from
    // flooding a failure report.
    SCOPED_TRACE(std::string(pid.begin(), pid.begin() + std::min<size_t>(pid.size(), 8)));
    // Declared before the page opens so that it is there when the box comes up, and inside the
    // loop so that each PID starts with an empty list.
    ui::MessageBoxScript boxes;
    WithPage(f, [&](HWND frame) {
      SetWindowTextW(Ctl(frame, IDC_HLS_PMT_PID), pid.c_str());
      // The other fields get acceptable values, which leaves the PMT PID as the only cause for a
      // refusal. The window of 5 is the marker: it would reach the filter if the apply went on
      // after the box.
      velktest::Retype(Ctl(frame, IDC_HLS_VIDEO_PID), u"256");
      velktest::Retype(Ctl(frame, IDC_HLS_AUDIO_PID), u"257");
      velktest::Retype(Ctl(frame, IDC_HLS_WINDOW), u"5");
    });
    // Fatal on a mismatch, because the next lines index the first box.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // 80070057 is E_INVALIDARG in hex; every one of the five inputs must end in this same code.
    EXPECT_EQ(boxes.Boxes()[0].text, u"Set PID Failed:80070057");
    EXPECT_EQ(boxes.Boxes()[0].caption, u"Velkora");
    EXPECT_EQ(Window(m), 15u);
  }
  // Good PIDs; File Output cleared sets the flags to 0; a zero window is
  // refused with its box.
  ui::MessageBoxScript boxes;
  WithPage(f, [&](HWND frame) {
    velktest::Retype(Ctl(frame, IDC_HLS_PMT_PID), u"4096");
    velktest::Retype(Ctl(frame, IDC_HLS_VIDEO_PID), u"256");
    velktest::Retype(Ctl(frame, IDC_HLS_AUDIO_PID), u"257");
    ui::Click(Ctl(frame, IDC_HLS_FILE_OUTPUT));
    ui::Click(Ctl(frame, IDC_HLS_FILE_OUTPUT));
    // Pins the state the two clicks end in, since the flags value expected below depends on it.
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_HLS_FILE_OUTPUT)), 0);
    velktest::Retype(Ctl(frame, IDC_HLS_WINDOW), u"0");
  });
  // The flags start at 9 and the PIDs at 0, values other than those expected, so a getter that
  // writes nothing cannot pass.
  DWORD pmt = 0, video = 0, audio = 0, flags = 9;
  m->GetPids(&pmt, &video, &audio);
  EXPECT_EQ(pmt, 4096u);
  EXPECT_EQ(video, 256u);
  EXPECT_EQ(audio, 257u);
  m->GetFileOutput(&flags);
  EXPECT_EQ(flags, 0u);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  // rfind with position 0 tests for a prefix, leaving the error code after the colon open.
  EXPECT_EQ(boxes.Boxes()[0].text.rfind(u"Set HLS Segment Number Failed:", 0), 0u);
  // The PIDs and flags above were applied although the window was refused, and the refused zero
  // left the old 15 in place.
  EXPECT_EQ(Window(m), 15u);
}

// Folder, 2000 ms and 5 segments typed on the page: the playlist there
// lists five segments and ffprobe plays it.
TEST_F(HlsPageTest, FilesSetOnThePagePlay) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  const hlsgraph::Media& media = hlsgraph::PatternMedia(12, 25);
  ASSERT_FALSE(media.video.empty());
  const std::string dir = Path("hls");
  std::filesystem::create_directories(dir);
  hlsgraph::GraphSetup setup;
  setup.media = &media;
  setup.connect_output = false;
  hlsgraph::HlsGraph graph(setup);
  ASSERT_HR(S_OK, graph.Build());
  ui::MessageBoxScript boxes;
  // The page is applied between Build and Run, so the typed settings are in force before the first
  // segment is cut.
  WithPage(graph.muxer(), [&](HWND frame) {
    // A fresh filter shows PIDs 0, which it refuses: real ones first.
    velktest::Retype(Ctl(frame, IDC_HLS_PMT_PID), u"4096");
    velktest::Retype(Ctl(frame, IDC_HLS_VIDEO_PID), u"256");
    velktest::Retype(Ctl(frame, IDC_HLS_AUDIO_PID), u"257");
    // Clicks toggle, so each box is clicked only when it is in the wrong state; the test then does
    // not depend on the defaults.
    if (ui::Check(Ctl(frame, IDC_HLS_TRANSCODING)) == BST_CHECKED) ui::Click(Ctl(frame, IDC_HLS_TRANSCODING));
    if (ui::Check(Ctl(frame, IDC_HLS_FILE_OUTPUT)) != BST_CHECKED) ui::Click(Ctl(frame, IDC_HLS_FILE_OUTPUT));
    velktest::Retype(Ctl(frame, IDC_HLS_FOLDER), U16(dir));
    velktest::Retype(Ctl(frame, IDC_HLS_DURATION), u"2000");
    velktest::Retype(Ctl(frame, IDC_HLS_WINDOW), u"5");
  });
  // No box means that no typed value was refused; otherwise a later playlist failure would be hard
  // to trace back to the page.
  EXPECT_TRUE(boxes.Boxes().empty());
  ASSERT_HR(S_OK, graph.Run());
  ASSERT_TRUE(graph.WaitFed(60000));
  // Once the playlist ends, no segment is cut or deleted any more.
  const std::string playlist = dir + "/index.m3u8";
  ASSERT_TRUE(velk::dstest::WaitUntil(
      [&] { return velktest::read_file(playlist).find("#EXT-X-ENDLIST") != std::string::npos; }, 60000))
      << velktest::read_file(playlist);
  // Exactly 5, not the fresh filter's 15, shows that the window typed on the page governs the
  // playlist.
  EXPECT_EQ(Count(velktest::read_file(playlist), "#EXTINF"), 5) << velktest::read_file(playlist);
  const std::string copy = Path("copy");
  // Copied before Stop and probed after it, so the probe does not depend on what stopping does to
  // the output folder.
  std::filesystem::copy(dir, copy);
  ASSERT_HR(S_OK, graph.Stop());
  // csv=p=0 drops the section name, leaving just the codec names to search.
  const std::string streams = velktest::Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                              velktest::Quote(copy + "/index.m3u8"));
  EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
}

// Pushing to nginx, set by the program: an Apply on the page that touches
// no push control keeps segments arriving there.
TEST_F(HlsPageTest, ApplyLeavingPushAloneKeepsPushing) {
  if (!pushtest::PushServer::Available()) GTEST_SKIP() << "nginx or openssl missing";
  pushtest::PushServer server(Path("nginx"));
  ASSERT_TRUE(server.Start()) << velktest::read_file(server.errorLog());
  const hlsgraph::Media& media = hlsgraph::PatternMedia(12, 25);
  const std::string out = Path("out");
  std::filesystem::create_directories(out);
  hlsgraph::GraphSetup setup;
  setup.media = &media;
  setup.connect_output = false;
  // Holding the video keeps the stream unfinished while the page is applied, so there is still
  // media left to push afterwards.
  setup.hold_video_at = 150;
  setup.configure = [&](IHlsTsMuxer11* c) {
    c->SetFileOutput(HLS_FILE_OUTPUT_HLS);
    c->SetOutputFolder(U16(out).c_str());
    c->SetSegmentDuration(1000);
    c->SetSegmentNumber(3);
    c->SetPushMode(VARIANT_TRUE);
    c->SetPushConfig(U16(server.base() + "/live").c_str(), U16(pushtest::kUser).c_str(),
                     U16(pushtest::kPassword).c_str());
  };
  hlsgraph::HlsGraph graph(setup);
  ASSERT_HR(S_OK, graph.Build());
  ASSERT_HR(S_OK, graph.Run());
  ASSERT_TRUE(graph.WaitHeld(60000));
  const std::string served = server.served("index.m3u8");
  // The playlist must have reached the server before the page opens; otherwise a push that never
  // worked would look like one broken by the apply.
  ASSERT_TRUE(velk::dstest::WaitUntil([&] { return velktest::file_exists(served); }, 60000));
  // Kept only for the failure message, to compare with the final playlist.
  const std::string before = velktest::read_file(served);
  ui::MessageBoxScript boxes;
  WithPage(graph.muxer(), [&](HWND frame) {
    velktest::Retype(Ctl(frame, IDC_HLS_PMT_PID), u"4096");
    velktest::Retype(Ctl(frame, IDC_HLS_VIDEO_PID), u"256");
    velktest::Retype(Ctl(frame, IDC_HLS_AUDIO_PID), u"257");
    // Window and duration repeat what configure set, so the apply brings no new values for them;
    // the PIDs are typed because configure sets none.
    velktest::Retype(Ctl(frame, IDC_HLS_WINDOW), u"3");
    velktest::Retype(Ctl(frame, IDC_HLS_DURATION), u"1000");
  });
  // Reports the text of each unexpected box and carries on, so the push result is still checked.
  for (const auto& b : boxes.Boxes()) ADD_FAILURE() << std::string(b.text.begin(), b.text.end());
  // Must follow the apply: the end tag awaited below can then only come from pushing that survived
  // it.
  graph.Release();
  ASSERT_TRUE(graph.WaitFed(60000));
  // The playlist on the server moves on past the hold.
  EXPECT_TRUE(velk::dstest::WaitUntil(
      [&] { return velktest::read_file(served).find("#EXT-X-ENDLIST") != std::string::npos; }, 60000))
      << "before:\n" << before << "after:\n" << velktest::read_file(served);
  ASSERT_HR(S_OK, graph.Stop());
}

}  // namespace
