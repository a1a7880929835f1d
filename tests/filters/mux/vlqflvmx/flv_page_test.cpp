// The FLV multiplexer's property page in the platform's frame, driven as a
// user would against the registered filter: its controls, the commands and
// what each sends (an option bit alone, a bounded size limit), bad text,
// the counters, and a recording set up through the page read by ffprobe.
#include <gtest/gtest.h>

#include <filesystem>

#include "flv_graph_support.h"
#include "flv_page.h"
#include "mmreg.h"
#include "page_frame.h"

namespace flvtest {
namespace {

namespace ui = velk::uitest;
using namespace vlqflvmx;
using velktest::Ctl;
using velktest::Press;
using velktest::Retype;

class FlvPageTest : public FlvGraphTest {
 protected:
  // An ASSERT that fails inside act returns from that lambda only, so the test body carries on
  // after Page. Code that depends on the page's work has to check for itself, as the recording
  // test does with kept.
  void Page(IBaseFilter* mux, const std::function<void(HWND)>& act) {
    velktest::DrivePages(mux, act, IDOK);
  }
  template <class T>
  static T Get(IBaseFilter* mux, LONG id) {
    // T has to match the type the property is read as: DWORD for options and size limit, LONG for
    // streams, GOP length and B-frame count. The HRESULT is dropped, so a call that fails without
    // writing v reads as 0.
    CComQIPtr<IVelkFlvMux> c(mux);
    T v{};
    c->GetParam(id, &v);
    return v;
  }
};

TEST_F(FlvPageTest, ControlsCommandsAndBadText) {
  CComPtr<IBaseFilter> mux = MakeFlvMux();
  ASSERT_TRUE(mux);
  CComQIPtr<IVelkFlvMux> ctl(mux);
  // Set before the page opens, so the Write File box can be expected checked on first display and
  // the first step can expect 0x11, not 0x10.
  DWORD write = VLQ_FLVMUX_OPTION_WRITE_FILE;
  ASSERT_EQ(ctl->SetParam(VLQ_FLVMUX_PROPERTY_OPTIONS, &write), S_OK);
  const struct {
    int id;
    const char16_t* cls;
    const char16_t* text;
  } controls[] = {
      {IDC_FLVMUX_FILENAME, u"Edit", nullptr},        {IDC_FLVMUX_SET_FILE, u"Button", u"Set"},
      {IDC_FLVMUX_WRITE_FILE, u"Button", u"Write File"}, {IDC_FLVMUX_LIMIT, u"Edit", nullptr},
      {IDC_FLVMUX_SET_LIMIT, u"Button", u"Set"},      {IDC_FLVMUX_AUTO_SPLIT, u"Button", u"Auto Split File"},
      {IDC_FLVMUX_AUTO, u"Button", u"Auto Detect"},   {IDC_FLVMUX_AUDIO_ONLY, u"Button", u"Audio Only"},
      {IDC_FLVMUX_VIDEO_ONLY, u"Button", u"Video Only"}, {IDC_FLVMUX_BOTH, u"Button", u"Both"},
      {IDC_FLVMUX_GOP, u"Edit", nullptr},             {IDC_FLVMUX_BCOUNT, u"Edit", nullptr},
      {IDC_FLVMUX_SET_GOP, u"Button", u"Set"},        {IDC_FLVMUX_VIDEO_KIB, u"Static", u"0"},
      {IDC_FLVMUX_AUDIO_KIB, u"Static", u"0"},
  };
  // Each row: what the user does and the property-bag values afterwards.
  struct Step {
    const char* name;
    std::function<void(HWND)> act;
    // A limit of 0 means "not compared", which is how the first two rows pass before any limit has
    // been sent.
    DWORD options, limit;
    LONG streams, gop, bcount;
  };
  // Declared ahead of steps because one row captures it by reference. Its number is far beyond
  // what a DWORD holds, so a wrapped or cut-off parse would show up as a changed limit.
  const std::u16string many(10000, u'8');
  // Rows run in order on one filter and build on each other: the 4096 sent in the third row is
  // expected in every later one. Moving or removing a row changes what those after it must expect.
  const Step steps[] = {
      {"auto split keeps write file", [](HWND f) { ASSERT_TRUE(Press(f, IDC_FLVMUX_AUTO_SPLIT)); }, 0x11, 0, 0, 0, 0},
      {"write file alone", [](HWND f) { ASSERT_TRUE(Press(f, IDC_FLVMUX_WRITE_FILE)); }, 0x01, 0, 0, 0, 0},
      {"4096 is sent", [](HWND f) {
         ASSERT_TRUE(Retype(Ctl(f, IDC_FLVMUX_LIMIT), u"4096"));
         ASSERT_TRUE(Press(f, IDC_FLVMUX_SET_LIMIT));
       }, 0x01, 4096, 0, 0, 0},
      {"5000 sends nothing", [](HWND f) {
         ASSERT_TRUE(Retype(Ctl(f, IDC_FLVMUX_LIMIT), u"5000"));
         ASSERT_TRUE(Press(f, IDC_FLVMUX_SET_LIMIT));
       }, 0x01, 4096, 0, 0, 0},
      {"10,000 digits send nothing", [&](HWND f) {
         ASSERT_TRUE(Retype(Ctl(f, IDC_FLVMUX_LIMIT), many));
         ASSERT_TRUE(Press(f, IDC_FLVMUX_SET_LIMIT));
       }, 0x01, 4096, 0, 0, 0},
      {"a negative limit sends nothing", [](HWND f) {
         // Converted to a DWORD, -1 would read back as 4294967295, so an unchanged 4096 shows that
         // it was not sent.
         ASSERT_TRUE(Retype(Ctl(f, IDC_FLVMUX_LIMIT), u"-1"));
         ASSERT_TRUE(Press(f, IDC_FLVMUX_SET_LIMIT));
       }, 0x01, 4096, 0, 0, 0},
      {"video only", [](HWND f) { ASSERT_TRUE(Press(f, IDC_FLVMUX_VIDEO_ONLY)); }, 0x01, 4096, 2, 0, 0},
      {"GOP values", [](HWND f) {
         ASSERT_TRUE(Retype(Ctl(f, IDC_FLVMUX_GOP), u"60"));
         ASSERT_TRUE(Retype(Ctl(f, IDC_FLVMUX_BCOUNT), u"2"));
         ASSERT_TRUE(Press(f, IDC_FLVMUX_SET_GOP));
       }, 0x01, 4096, 2, 60, 2},
      {"letters read as 0", [](HWND f) {
         // The row before left 60 and 2, so reading 0 and 0 proves that Set did send. Bad text
         // here becomes 0, whereas in the limit box it is ignored.
         ASSERT_TRUE(Retype(Ctl(f, IDC_FLVMUX_GOP), u"x"));
         ASSERT_TRUE(Retype(Ctl(f, IDC_FLVMUX_BCOUNT), u"0"));
         ASSERT_TRUE(Press(f, IDC_FLVMUX_SET_GOP));
       }, 0x01, 4096, 2, 0, 0},
  };
  Page(mux, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"FLV Multiplexer Filter"});
    for (const auto& c : controls) {
      SCOPED_TRACE(c.id);
      HWND h = Ctl(frame, c.id);
      // Stops before a null window reaches the class and text helpers.
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(ui::ClassOf(h), c.cls);
      if (c.text) {
        EXPECT_EQ(ui::Text(h), c.text);
      }
    }
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_FLVMUX_WRITE_FILE)), BST_CHECKED);
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId))) << "filling the controls is no change";
    for (const Step& s : steps) {
      SCOPED_TRACE(s.name);
      s.act(frame);
      EXPECT_EQ(Get<DWORD>(mux, VLQ_FLVMUX_PROPERTY_OPTIONS), s.options);
      if (s.limit) {
        EXPECT_EQ(Get<DWORD>(mux, VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT), s.limit);
      }
      EXPECT_EQ(Get<LONG>(mux, VLQ_FLVMUX_PROPERTY_STREAMS), s.streams);
      // A GOP of 0 normally skips the comparison. The 'l' lets "letters read as 0" through, the
      // one row where 0 is the expected result, so renaming it or adding another name starting
      // with 'l' changes what is checked.
      if (s.gop || s.name[0] == 'l') {
        EXPECT_EQ(Get<LONG>(mux, VLQ_FLVMUX_PROPERTY_GOP_LENGTH), s.gop);
      }
      if (s.gop || s.name[0] == 'l') {
        EXPECT_EQ(Get<LONG>(mux, VLQ_FLVMUX_PROPERTY_BFRAME_COUNT), s.bcount);
      }
    }
    // Apply sends nothing and shows the filter again.
    ASSERT_TRUE(Retype(Ctl(frame, IDC_FLVMUX_LIMIT), u"12"));
    ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
    // The typed 12 was never sent with Set, so the box returns to 4096, the last limit the steps
    // got accepted.
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_FLVMUX_LIMIT)), u"4096");
  });
}

// Through the page as a user: a file name, Write File, then a recording;
// ffprobe reads the FLV there, and the page's counters show the bytes in
// KiB.
TEST_F(FlvPageTest, RecordingToTheFileThePageNamed) {
  tstest::Encoding e;
  e.seconds = 2;
  const Streams s = tstest::Encode(root_.path(), e);
  const std::string path = Path("page.flv");
  MuxRun run;
  run.video = s.video;
  run.audio = s.audio;
  run.audio_type = AudioType(MEDIASUBTYPE_RAW_AAC1, 48000, 2, WAVE_FORMAT_RAW_AAC1);
  // Holds a reference so that the filter and its counters can still be read after Mux returns.
  CComPtr<IBaseFilter> kept;
  // The control interface goes unused, so the file name and the write option reach the filter
  // through the page alone.
  run.configure = [&](IBaseFilter* mux, IVelkFlvMux*) {
    kept = mux;
    Page(mux, [&](HWND frame) {
      ASSERT_TRUE(Retype(Ctl(frame, IDC_FLVMUX_FILENAME), U16(path)));
      ASSERT_TRUE(Press(frame, IDC_FLVMUX_SET_FILE));
      ASSERT_TRUE(Press(frame, IDC_FLVMUX_WRITE_FILE));
    });
  };
  const MuxResult r = Mux(run);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(velktest::ProbeStream(path, "v:0")["codec_name"], "h264");
  EXPECT_EQ(velktest::ProbeStream(path, "a:0")["codec_name"], "aac");
  ASSERT_TRUE(kept);
  CComQIPtr<IVelkCodecStatsData> stats(kept);
  VLQ_CODEC_STATS_DATA d{};
  // The structure carries its own size, filled in before the call.
  d.dwSize = sizeof d;
  ASSERT_EQ(stats->GetStatsData(&d), S_OK);
  Page(kept, [&](HWND frame) {
    // The timer belongs to the property page's window, the parent of its controls, not to the
    // outer frame. Firing it directly refreshes the counters without waiting for a real tick.
    HWND page = GetParent(Ctl(frame, IDC_FLVMUX_VIDEO_KIB));
    ASSERT_TRUE(ui::FireTimer(page, kFlvPageTimer));
    // Integer division rounds down: 2047 bytes would show as 1.
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_FLVMUX_VIDEO_KIB)), U16(std::to_string(d.ullVideoBytes / 1024)));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_FLVMUX_AUDIO_KIB)), U16(std::to_string(d.ullAudioBytes / 1024)));
  });
}

}  // namespace
}  // namespace flvtest
