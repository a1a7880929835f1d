// The multiplexer's property page in the platform's frame, driven as a user
// would against the registered filter: the template's controls at their
// places, Apply and its split choice, Browse, Pause, bad text, and
// recordings with the page open: the files it lists read by ffprobe, and
// the disk-space warning shown on the page's thread while that thread is
// itself inside the graph's calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "avi_page.h"
#include "avi_test_formats.h"
#include "graph_runner.h"
#include "page_frame.h"
#include "page_layout.h"
#include "probe.h"
#include "testing.h"
#include "velk_avi_mux.h"
#include "velk_dshow_testing.h"

namespace {

namespace ui = velk::uitest;
namespace vt = velk::dstest;
using namespace vlqavimux;
using velktest::Ctl;
using velktest::Press;
using velktest::Retype;

// Copies char by char into UTF-16, which works because to_string yields only ASCII digits and a
// minus sign: -1 becomes u"-1".
std::u16string Dec(int64_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

class AviPageTest : public velktest::RootTest {
 protected:
  // Order matters: the module is registered before Fresh creates the filter from it, and the
  // folder and platform.ini are in place before the filter is given a path on drive C.
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqavimux"));
    mkdir((root_.path() + "/c").c_str(), 0755);
    // 100 GiB free, whatever this machine has (the limits follow it).
    velktest::write_file(root_.path() + "/platform.ini", "[DiskFree]\nC=107374182400\n");
    Fresh();
  }
  // Replaces the filter with a new one, so a test or table row starts without settings left by the
  // one before. mux is released first because CoCreateInstance writes straight into the pointer;
  // control still holds the old filter until it is assigned from the new one.
  void Fresh() {
    mux.Release();
    CoCreateInstance(CLSID_VelkAviMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux);
    ASSERT_TRUE(mux);
    control = mux;
    ASSERT_TRUE(control);
    // A file on drive C, whose free space the root declares.
    ASSERT_EQ(control->SetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\page.avi"), S_OK);
  }
  // Maps a path on drive C to the real file behind it: "split/s.avi" is what the filter knows as
  // C:\split\s.avi.
  std::string Host(const std::string& rel) const { return root_.path() + "/c/" + rel; }
  // The result of GetParam is not checked, so 0 can also mean that the read failed. The duration
  // is 64-bit and is read separately.
  DWORD U32(DWORD id) {
    DWORD v = 0;
    control->GetParam(id, &v);
    return v;
  }
  // Runs act while the page is open, then closes the frame with the given button, OK unless told
  // otherwise. A failed ASSERT inside act leaves only that lambda, so the checks after Page still
  // run.
  void Page(const std::function<void(HWND)>& act, int end = IDOK) { velktest::DrivePages(mux, act, end); }
  // YUY2 320x240 at 25 fps and 20-ms PCM chunks, run to the end.
  HRESULT Record(int frames) {
    vt::GraphRunner g;
    CMediaType v = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2), a = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    const VIDEOINFOHEADER vih = avitest::Yuy2(320, 240);
    v.SetFormatType(&FORMAT_VideoInfo);
    v.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    const WAVEFORMATEX wfx = avitest::Pcm();
    a.SetFormatType(&FORMAT_WaveFormatEx);
    a.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
    std::vector<vt::ScriptItem> video, audio;
    for (int i = 0; i < frames; ++i) {
      vt::ScriptItem it;
      // YUY2 takes two bytes per pixel, so a frame is 153,600 bytes. The fill wraps at 256 (frame
      // 52 gets 4), yet neighbouring frames always differ.
      it.data.assign(size_t(320 * 240 * 2), uint8_t(i * 5));
      // Times are in 100 ns units, so 400,000 is 40 ms. The cast comes before the multiplication
      // to keep the product 64-bit.
      it.start = REFERENCE_TIME(i) * 400000;
      it.stop = it.start + 400000;
      it.sync_point = true;
      video.push_back(std::move(it));
    }
    // Two 20 ms chunks per 40 ms frame make both streams end together: 150 frames and 300 chunks
    // both last 6 seconds.
    for (int i = 0; i < frames * 2; ++i) {
      vt::ScriptItem it;
      // 3,840 bytes in 20 ms is 192,000 bytes a second, so avitest::Pcm() has to describe that
      // rate for the chunk times to hold.
      it.data.assign(3840, uint8_t(i));
      it.start = REFERENCE_TIME(i) * 200000;
      it.stop = it.start + 200000;
      it.sync_point = true;
      audio.push_back(std::move(it));
    }
    vt::ScriptedSource* vs = vt::ScriptedSource::Create(v, 4, 1 << 20);
    vs->SetScript(std::move(video));
    vt::ScriptedSource* as = vt::ScriptedSource::Create(a, 4, 1 << 16);
    as->SetScript(std::move(audio));
    CComPtr<IBaseFilter> vf(vs), af(as);
    // Each step runs only if the previous one succeeded, so hr keeps the first failure. All three
    // filters must be in the graph before any are connected.
    HRESULT hr = g.Add(mux, u"mux");
    if (SUCCEEDED(hr)) hr = g.Add(vf, u"video");
    if (SUCCEEDED(hr)) hr = g.Add(af, u"audio");
    if (SUCCEEDED(hr)) hr = g.Connect(vf, mux);
    if (SUCCEEDED(hr)) hr = g.Connect(af, mux);
    return SUCCEEDED(hr) ? g.RunToEnd(60000) : hr;
  }
  CComPtr<IBaseFilter> mux;
  // A second interface on the same filter object as mux. Assignment queries for it and leaves null
  // if it is not supported, which is why Fresh asserts it.
  CComQIPtr<IVelkAVIMuxControl2> control;
};

TEST_F(AviPageTest, TemplateHasEveryControlInPlace) {
  // Each row gives id, window class, text and a rectangle of x, y, width and height. Text must
  // match exactly, ampersand included; nullptr marks the edits and the list, whose text is not
  // fixed.
  const std::vector<velktest::ControlSpec> controls = {
      {IDC_AVIMUX_PATH, u"Edit", nullptr, {36, 18, 170, 14}},
      {IDC_AVIMUX_BROWSE, u"Button", u"&Browser", {210, 17, 50, 14}},
      {IDC_AVIMUX_REPLACE, u"Button", u"Replace existed file", {14, 38, 74, 10}},
      {IDC_AVIMUX_SPLIT_SIZE, u"Button", u"Split File In Size", {105, 38, 65, 10}},
      {IDC_AVIMUX_SIZE, u"Edit", nullptr, {187, 36, 59, 14}},
      {IDC_AVIMUX_SIZE_MB, u"Static", u"MB", {251, 39, 12, 8}},
      {IDC_AVIMUX_SPLIT_NOW, u"Button", u"Split Now", {13, 50, 50, 14}},
      {IDC_AVIMUX_SPLIT_DURATION, u"Button", u"Split File In Duration", {105, 53, 80, 10}},
      {IDC_AVIMUX_DURATION, u"Edit", nullptr, {187, 52, 59, 14}},
      {IDC_AVIMUX_DURATION_MS, u"Static", u"ms", {251, 54, 12, 8}},
      {IDC_AVIMUX_MODE_GROUP, u"Button", u"Mux Mode", {7, 79, 55, 48}},
      {IDC_AVIMUX_CAPTURE, u"Button", u"Capture", {14, 92, 42, 10}},
      {IDC_AVIMUX_FILETRANS, u"Button", u"File Trans", {14, 110, 47, 10}},
      {IDC_AVIMUX_BUFFER_GROUP, u"Button", u"Buffer size", {67, 79, 203, 48}},
      {IDC_AVIMUX_AUDIO_LABEL, u"Static", u"Audio Buffer", {72, 93, 43, 8}},
      {IDC_AVIMUX_AUDIO_BUFFER, u"Edit", nullptr, {120, 91, 49, 14}},
      {IDC_AVIMUX_AUDIO_MS, u"Static", u"ms", {171, 93, 12, 8}},
      {IDC_AVIMUX_VIDEO_LABEL, u"Static", u"Video Buffer", {72, 111, 41, 8}},
      {IDC_AVIMUX_VIDEO_BUFFER, u"Edit", nullptr, {120, 109, 49, 14}},
      {IDC_AVIMUX_VIDEO_MS, u"Static", u"ms", {171, 111, 12, 8}},
      {IDC_AVIMUX_ASYNC, u"Button", u"ASync Source", {189, 110, 60, 10}},
      {IDC_AVIMUX_FILES_GROUP, u"Button", u"File Created", {7, 133, 263, 118}},
      {IDC_AVIMUX_FILES, u"ListBox", nullptr, {14, 145, 243, 97}},
      {IDC_AVIMUX_PAUSE, u"Button", u"Pause", {13, 253, 50, 14}},
  };
  Page([&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"Settings"});
    // The size must enclose every control: the files group reaches 270 across (7 + 263) and the
    // Pause button 267 down (253 + 14).
    velktest::ExpectPageSize(frame, IDC_AVIMUX_PATH, 277, 276);
    velktest::ExpectLayout(frame, controls);
  }, IDCANCEL);
}

// One row per user action: the property-bag values after OK, and the
// message boxes the page showed.
TEST_F(AviPageTest, ApplyWritesTheControlsAndShowsWhatTheFilterKept) {
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
    // In the rows below, 1 is split by size, 2 split by duration and 4 replace. The split rows
    // clear Replace first, so that 4 is not added to their value.
    DWORD options;
    // 0 means that the row expects no particular limit.
    DWORD size_mib;
    // -1 means that the duration is not checked.
    int64_t duration;
    std::vector<std::u16string> boxes;
  };
  const std::u16string many(10000, u'9');
  // Ticks or clears a box as the user would, whatever it showed.
  auto box = [](HWND f, int id, bool on) {
    // A press toggles the box, so it is sent only when the current state differs from the wanted
    // one.
    if ((ui::Check(Ctl(f, id)) == BST_CHECKED) != on) {
      ASSERT_TRUE(Press(f, id));
    }
  };
  const Case cases[] = {
      {"split by size", [&](HWND f) {
         box(f, IDC_AVIMUX_REPLACE, false);
         box(f, IDC_AVIMUX_SPLIT_SIZE, true);
         ASSERT_TRUE(Retype(Ctl(f, IDC_AVIMUX_SIZE), u"20"));
       }, 1, 20, -1, {}},
      {"both boxes with duration 0 split by size", [&](HWND f) {
         box(f, IDC_AVIMUX_REPLACE, false);
         // Duration is ticked and filled before Size is ticked, since ticking one box clears the
         // other and disables its edit. The 0 typed here stays behind, and it is what makes Apply
         // choose size.
         box(f, IDC_AVIMUX_SPLIT_DURATION, true);
         ASSERT_TRUE(Retype(Ctl(f, IDC_AVIMUX_DURATION), u"0"));
         box(f, IDC_AVIMUX_SPLIT_SIZE, true);
         ASSERT_TRUE(Retype(Ctl(f, IDC_AVIMUX_SIZE), u"30"));
         // A program (not the user) ticks the second box too.
         CheckDlgButton(GetParent(Ctl(f, IDC_AVIMUX_SIZE)), IDC_AVIMUX_SPLIT_DURATION, BST_CHECKED);
       }, 1, 30, -1, {u"Can't accept split in both size and duration.\nFilter will split in size."}},
      {"both boxes with a duration split by duration", [&](HWND f) {
         box(f, IDC_AVIMUX_REPLACE, false);
         box(f, IDC_AVIMUX_SPLIT_DURATION, true);
         ASSERT_TRUE(Retype(Ctl(f, IDC_AVIMUX_DURATION), u"60000"));
         // CheckDlgButton sets the tick without a click notification, so the page does not clear
         // the other box and Apply meets both ticked. The ids belong to the page's dialog, hence
         // the control's parent and not the frame.
         CheckDlgButton(GetParent(Ctl(f, IDC_AVIMUX_SIZE)), IDC_AVIMUX_SPLIT_SIZE, BST_CHECKED);
       }, 2, 0, 60000, {u"Can't accept split in both size and duration.\nFilter will split in duration."}},
      {"the second box clears the first", [&](HWND f) {
         box(f, IDC_AVIMUX_REPLACE, false);
         box(f, IDC_AVIMUX_SPLIT_SIZE, true);
         ASSERT_TRUE(Press(f, IDC_AVIMUX_SPLIT_DURATION));
         EXPECT_EQ(ui::Check(Ctl(f, IDC_AVIMUX_SPLIT_SIZE)), BST_UNCHECKED);
         EXPECT_FALSE(ui::Enabled(Ctl(f, IDC_AVIMUX_SIZE)));
         ASSERT_TRUE(Retype(Ctl(f, IDC_AVIMUX_DURATION), u"5000"));
       }, 2, 0, 5000, {}},
      {"replace alone", [&](HWND f) {
         box(f, IDC_AVIMUX_SPLIT_SIZE, false);
         box(f, IDC_AVIMUX_SPLIT_DURATION, false);
         box(f, IDC_AVIMUX_REPLACE, true);
       }, 4, 0, -1, {}},
      {"letters and 10,000 digits", [&](HWND f) {
         box(f, IDC_AVIMUX_REPLACE, false);
         box(f, IDC_AVIMUX_SPLIT_SIZE, true);
         ASSERT_TRUE(Retype(Ctl(f, IDC_AVIMUX_SIZE), u"abc"));
         // Far more digits than a 64-bit integer holds. The buffer values are not read back; the
         // row asks that Apply gets through them without a message box.
         ASSERT_TRUE(Retype(Ctl(f, IDC_AVIMUX_AUDIO_BUFFER), many));
         ASSERT_TRUE(Retype(Ctl(f, IDC_AVIMUX_VIDEO_BUFFER), many));
       }, 1, 0, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    const DWORD limit_before = U32(VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT);
    ui::MessageBoxScript boxes;
    std::u16string size_shown;
    Page([&](HWND frame) {
      c.act(frame);
      // Page still closes with OK after this Apply, so the single box expected in the conflict
      // rows also means that OK does not repeat the warning.
      ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
      // Read while the page is still open, because its controls are gone once Page returns.
      size_shown = ui::Text(Ctl(frame, IDC_AVIMUX_SIZE));
    });
    EXPECT_EQ(U32(VLQ_AVIMUX_PROPERTY_OPTIONS), c.options);
    const DWORD limit = U32(VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT);
    if (c.size_mib) {
      EXPECT_EQ(limit, c.size_mib);
    }
    // Duration and replace rows must leave the limit alone. The letters row (options 1, size 0) is
    // in neither check, as its limit is whatever the filter made of "abc".
    if (!c.size_mib && c.options != 1) {
      EXPECT_EQ(limit, limit_before);
    }
    (void)limit_before;
    // Holds for every row: after Apply the edit shows the filter's own value, so "abc" does not
    // stay on screen.
    EXPECT_EQ(size_shown, Dec(limit));
    int64_t duration = -1;
    control->GetParam(VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION, &duration);
    if (c.duration >= 0) {
      EXPECT_EQ(duration, c.duration);
    }
    std::vector<std::u16string> texts;
    for (const ui::BoxRecord& b : boxes.Boxes()) texts.push_back(b.text);
    EXPECT_EQ(texts, c.boxes);
  }
}

TEST_F(AviPageTest, BrowsePauseAndSplitNow) {
  ui::FileDialogScript files;
  // The answers are used in order, one per press of Browse. The first has a foreign extension, to
  // which .avi is appended; the second shows that an upper-case .AVI counts as present.
  files.Answer(u"C:\\rec\\movie.mp4");
  files.Answer(u"C:\\rec\\movie.AVI");
  files.Cancel();
  ui::MessageBoxScript boxes;
  Page([&](HWND frame) {
    HWND path = Ctl(frame, IDC_AVIMUX_PATH);
    ASSERT_TRUE(Press(frame, IDC_AVIMUX_BROWSE));
    EXPECT_EQ(ui::Text(path), u"C:\\rec\\movie.mp4.avi");
    ASSERT_TRUE(Press(frame, IDC_AVIMUX_BROWSE));
    EXPECT_EQ(ui::Text(path), u"C:\\rec\\movie.AVI");
    ASSERT_TRUE(Press(frame, IDC_AVIMUX_BROWSE));
    EXPECT_EQ(ui::Text(path), u"C:\\rec\\movie.AVI") << "cancel changes nothing";
    ASSERT_EQ(files.Dialogs().size(), 3u);
    EXPECT_TRUE(files.Dialogs()[0].save);
    HWND pause = Ctl(frame, IDC_AVIMUX_PAUSE);
    ASSERT_TRUE(ui::Click(pause));
    EXPECT_EQ(ui::Text(pause), u"Resume");
    // Only the lowest bit is compared; the others are left out of the check.
    EXPECT_EQ(control->IsPaused() & 1, 1);
    ASSERT_TRUE(ui::Click(pause));
    EXPECT_EQ(ui::Text(pause), u"Pause");
    EXPECT_EQ(control->IsPaused() & 1, 0);
    // Pressed with no recording running. The loop at the end of the test fails if this, or
    // anything before it, brought up a message box.
    ASSERT_TRUE(Press(frame, IDC_AVIMUX_SPLIT_NOW));
  });
  WCHAR name[MAX_PATH] = {};
  // Apply was never pressed here, so the path can only have reached the filter through OK.
  control->GetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, name);
  EXPECT_EQ(std::u16string(name), u"C:\\rec\\movie.AVI");
  for (const ui::BoxRecord& b : boxes.Boxes()) {
    ADD_FAILURE() << "box: " << std::string(b.text.begin(), b.text.end());
  }
}

// Splitting by size with the page open: the list names every file opened,
// in order, and ffprobe reads each. The page's thread is inside the graph's
// calls while the worker announces the files.
TEST_F(AviPageTest, RecordingListsEveryFileItOpens) {
  mkdir(Host("split").c_str(), 0755);
  std::vector<std::u16string> listed;
  Page([&](HWND frame) {
    ASSERT_TRUE(Retype(Ctl(frame, IDC_AVIMUX_PATH), u"C:\\split\\s.avi"));
    ASSERT_TRUE(Press(frame, IDC_AVIMUX_FILETRANS));
    // Press toggles, so this relies on a new filter starting with the box clear.
    ASSERT_TRUE(Press(frame, IDC_AVIMUX_SPLIT_SIZE));
    ASSERT_TRUE(Retype(Ctl(frame, IDC_AVIMUX_SIZE), u"1"));
    ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
    // The filter's least split size stands for 1.
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_AVIMUX_SIZE)), Dec(U32(VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT)));
    // 150 frames and 300 chunks carry 24,192,000 bytes, about 23 MiB. The least split size has to
    // stay below that for a second file to be opened.
    ASSERT_EQ(Record(150), S_OK);
    // Record held this thread, so its waiting messages have to be handled before the list is read,
    // or entries could be missing.
    ui::Pump();
    listed = ui::Items(Ctl(frame, IDC_AVIMUX_FILES));
    HWND list = Ctl(frame, IDC_AVIMUX_FILES);
    EXPECT_EQ(ui::Selection(list), int(listed.size()) - 1);
  });
  ASSERT_GE(listed.size(), 2u);
  int frames = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    // s.avi, then s_1.avi, s_2.avi, ...
    const std::string file = i ? "s_" + std::to_string(i) + ".avi" : "s.avi";
    EXPECT_EQ(listed[i], u"C:\\split\\" + std::u16string(file.begin(), file.end()));
    const std::string host = Host("split/" + file);
    // -count_frames makes ffprobe read the whole stream and fill nb_read_frames. If the field is
    // absent, atoi gives 0 and the total below falls short.
    velktest::ProbeFields v = velktest::ProbeStream(host, "v:0", "-count_frames");
    EXPECT_EQ(v["codec_name"], "rawvideo");
    frames += atoi(v["nb_read_frames"].c_str());
  }
  // The sum over all files equals the frames sent, so none was lost or written twice at a split.
  EXPECT_EQ(frames, 150);
}

// The disk-space watch stops the recording while the page is open and its
// thread waits in the graph's run and Stop: the worker does not wait for
// the page, Stop returns, and the warning is shown on the page's thread
// once it reads its messages.
TEST_F(AviPageTest, DiskWarningArrivesOnThePagesThread) {
  // Written before Fresh, so that the new filter is created under the low figure instead of the
  // 100 GiB from SetUp.
  velktest::write_file(root_.path() + "/platform.ini", "[DiskFree]\nC=209817600\n");
  Fresh();
  ui::MessageBoxScript boxes;
  const std::thread::id page_thread = std::this_thread::get_id();
  HWND dialog = nullptr;
  Page([&](HWND frame) {
    // Kept for the owner check after the page has closed; by then the handle is only compared, not
    // used.
    dialog = GetParent(Ctl(frame, IDC_AVIMUX_PATH));
    ASSERT_TRUE(Retype(Ctl(frame, IDC_AVIMUX_PATH), u"C:\\low.avi"));
    ASSERT_TRUE(Press(frame, IDC_AVIMUX_FILETRANS));
    ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
    // The run must still succeed, since running low on space ends the writing and not the graph.
    ASSERT_EQ(Record(10), S_OK);
    EXPECT_TRUE(boxes.Boxes().empty()) << "nothing is shown while the page's thread is away";
    ui::Pump();
    EXPECT_EQ(std::this_thread::get_id(), page_thread);
  });
  // Counted after Page has returned, so closing the page must not bring a second warning.
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].owner, dialog);
  EXPECT_EQ(boxes.Boxes()[0].caption, u"Notification");
  EXPECT_EQ(boxes.Boxes()[0].text, u"'C:\\' has no enough space, mux will be stop, but graph will not stop.\n");
}

}  // namespace
