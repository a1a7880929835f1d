// The TS multiplexer's property page in the platform's frame, driven as a
// user would against the registered filter: the template, Cancel leaving
// the filter as it was and OK writing every control, PIDs in hexadecimal,
// frame rates without an item, bad text, the page on a running filter, and
// a recording with the page's PIDs read by ffprobe.
#include <gtest/gtest.h>

#include "graph_runner.h"
#include "page_frame.h"
#include "page_layout.h"
#include "probe.h"
#include "testing.h"
#include "ts_page.h"
#include "ts_test_streams.h"
#include "velk_dshow_testing.h"
#include "velk_ts_mux.h"

namespace {

namespace ui = velk::uitest;
namespace vt = velk::dstest;
using namespace vlqtsmux;
using velktest::Ctl;
using velktest::Press;
using velktest::Retype;

struct State {
  LONG programs = 0, padding = 0;
  TsMuxProgramSettings settings{};
  TsMuxProgramPids pids{};
  bool operator==(const State& o) const {
    return programs == o.programs && padding == o.padding && memcmp(&settings, &o.settings, sizeof settings) == 0 &&
           memcmp(&pids, &o.pids, sizeof pids) == 0;
  }
};

class TsPageTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqtsmux"));
    ASSERT_TRUE(velktest::register_module("velkwriter"));
    CoCreateInstance(CLSID_VelkTSMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux);
    ASSERT_TRUE(mux);
    ctl = mux;
    ASSERT_TRUE(ctl);
  }
  State Read() {
    State s;
    ctl->GetProgramCount(&s.programs);
    ctl->GetPaddingPackets(&s.padding);
    ctl->GetProgramSettings(0, &s.settings);
    ctl->GetProgramPids(0, &s.pids);
    return s;
  }
  void Page(const std::function<void(HWND)>& act, int end = IDOK) {
    velktest::DrivePages(mux, act, end);
  }
  // H.264 and AAC from ffmpeg into the multiplexer and a file writer;
  // `running` is called while the graph runs, before its end.
  HRESULT Record(const std::string& out, const std::function<void()>& running = nullptr) {
    tstest::Encoding e;
    e.seconds = 1;
    const tstest::Streams s = tstest::Encode(root_.path(), e);
    auto* vs = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264), 8, 512 * 1024);
    vs->SetScript(tstest::Script(s.video, 400000));
    auto* as = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1), 8, 8192);
    as->SetScript(tstest::Script(s.audio, 213333));
    // With `running`, the first video sample waits until it has been called,
    // so the recording is under way and unfinished meanwhile.
    auto release = std::make_shared<CAMEvent>(TRUE);
    if (!running) release->Set();
    vt::PassThroughFilter* hold = vt::PassThroughFilter::Create();
    hold->SetHook([release](IMediaSample*) {
      release->Wait();
      return S_OK;
    });
    CComPtr<IBaseFilter> vf(vs), af(as), writer, hf(hold);
    HRESULT hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer);
    if (FAILED(hr)) return hr;
    CComQIPtr<IFileSinkFilter> sink(writer);
    std::u16string name(out.begin(), out.end());
    sink->SetFileName(name.c_str(), nullptr);
    vt::GraphRunner g;
    CComPtr<IPin> vin, ain, mout;
    if (FAILED(hr = g.Add(mux, u"mux")) || FAILED(hr = g.Add(writer, u"writer")) || FAILED(hr = g.Add(vf, u"v")) ||
        FAILED(hr = g.Add(hf, u"hold")) ||
        FAILED(hr = g.graph()->ConnectDirect(vt::FindFreePin(vf, PINDIR_OUTPUT), vt::FindFreePin(hf, PINDIR_INPUT),
                                             nullptr)) ||
        FAILED(hr = g.Add(af, u"a")) || FAILED(hr = mux->FindPin(u"P0Video0In", &vin)) ||
        FAILED(hr = mux->FindPin(u"P0Audio1In", &ain)) || FAILED(hr = mux->FindPin(u"MuxOut", &mout)) ||
        FAILED(hr = g.graph()->ConnectDirect(vt::FindFreePin(hf, PINDIR_OUTPUT), vin, nullptr)) ||
        FAILED(hr = g.graph()->ConnectDirect(vt::FindFreePin(af, PINDIR_OUTPUT), ain, nullptr)) ||
        FAILED(hr = g.graph()->ConnectDirect(mout, vt::FindFreePin(writer, PINDIR_INPUT), nullptr)))
      return hr;
    if (!running) return g.RunToEnd(30000);
    // Paused first: the filter counts as running from Pause on.
    hr = g.Pause();
    if (SUCCEEDED(hr)) running();
    release->Set();
    if (FAILED(hr) || FAILED(hr = g.Run())) return hr;
    const LONG end = g.WaitForEnd(30000);
    g.Stop();
    return end == EC_COMPLETE ? S_OK : E_FAIL;
  }
  CComPtr<IBaseFilter> mux;
  CComQIPtr<IVelkTSMux1> ctl;
};

TEST_F(TsPageTest, TemplateListsAndVersion) {
  Page([&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"TSMux Property"});
    velktest::ExpectPageSize(frame, IDC_TSMUX_PROGRAMS, 525, 306);
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_TSMUX_PROGRAMS)), (std::vector<std::u16string>{u"0", u"1"}));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_TSMUX_PADDING)), u"Insert padding packets");
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_TSMUX_VERSION)), u"Version: 0.1.0.0");
    const std::vector<std::u16string> rates = {u"15", u"20", u"23.97", u"24", u"25",
                                               u"29.97", u"30", u"50", u"59.94", u"60"};
    for (const TsProgramIds& ids : kTsProgramIds) {
      SCOPED_TRACE(ids.frame_rate);
      EXPECT_EQ(ui::Items(Ctl(frame, ids.frame_rate)), rates);
      EXPECT_FALSE(ui::Enabled(Ctl(frame, ids.teletext_rate)));
      for (int id : {ids.video_rate, ids.audio1_rate, ids.audio2_rate, ids.video_pid, ids.audio1_pid, ids.audio2_pid,
                     ids.teletext_pid, ids.pmt_pid, ids.pcr_pid})
        EXPECT_EQ(ui::ClassOf(Ctl(frame, id)), u"Edit");
    }
    // Programs past the count keep the dialog's own values.
    EXPECT_EQ(ui::Text(Ctl(frame, kTsProgramIds[1].video_rate)), u"13000");
    EXPECT_EQ(ui::Text(Ctl(frame, kTsProgramIds[1].audio1_rate)), u"500");
  }, IDCANCEL);
}

// Every control changed: Cancel leaves the filter as it was, OK writes it.
TEST_F(TsPageTest, CancelWritesNothingAndOkWritesEveryControl) {
  const TsProgramIds& p = kTsProgramIds[0];
  auto change = [&](HWND f) {
    ASSERT_TRUE(Press(f, IDC_TSMUX_PADDING));
    ASSERT_TRUE(ui::Pick(Ctl(f, p.frame_rate), 5));  // 29.97
    ASSERT_TRUE(Retype(Ctl(f, p.video_rate), u"6000"));
    ASSERT_TRUE(Retype(Ctl(f, p.audio1_rate), u"192"));
    ASSERT_TRUE(Retype(Ctl(f, p.audio2_rate), u"96"));
    ASSERT_TRUE(Retype(Ctl(f, p.video_pid), u"0x200"));
    ASSERT_TRUE(Retype(Ctl(f, p.audio1_pid), u"201"));  // hexadecimal without the prefix
    ASSERT_TRUE(Retype(Ctl(f, p.audio2_pid), u"0x202"));
    ASSERT_TRUE(Retype(Ctl(f, p.teletext_pid), u"0x203"));
    ASSERT_TRUE(Retype(Ctl(f, p.pmt_pid), u"0x1000"));
    ASSERT_TRUE(Retype(Ctl(f, p.pcr_pid), u"0x204"));
  };
  const State before = Read();
  ASSERT_EQ(before.programs, 1);
  Page(change, IDCANCEL);
  EXPECT_TRUE(Read() == before);
  Page(change, IDOK);
  const State after = Read();
  EXPECT_NE(after.padding, before.padding);
  EXPECT_EQ(after.settings.lFrameRate, 5);
  EXPECT_EQ(after.settings.lVideoBitrate, 6000);
  EXPECT_EQ(after.settings.lAudio1Bitrate, 192);
  EXPECT_EQ(after.settings.lAudio2Bitrate, 96);
  EXPECT_EQ(after.pids.lVideoPid, 0x200);
  EXPECT_EQ(after.pids.lAudio1Pid, 0x201);
  EXPECT_EQ(after.pids.lAudio2Pid, 0x202);
  EXPECT_EQ(after.pids.lTeletextPid, 0x203);
  EXPECT_EQ(after.pids.lPmtPid, 0x1000);
  EXPECT_EQ(after.pids.lPcrPid, 0x204);
  // The page shows the written values on its next opening.
  Page([&](HWND f) {
    EXPECT_EQ(ui::Text(Ctl(f, p.audio1_pid)), u"0x201");
    EXPECT_EQ(ui::Selection(Ctl(f, p.frame_rate)), 5);
  }, IDCANCEL);
}

// Edge cases of single edits, each applied: what the filter holds and the
// edit shows after the reload.
TEST_F(TsPageTest, PidsRatesAndBadText) {
  const TsProgramIds& p = kTsProgramIds[0];
  struct Case {
    const char* name;
    int id;
    std::u16string typed;
    LONG TsMuxProgramPids::*pid;
    std::u16string shown;  // empty: the old value
  };
  const std::u16string many(10000, u'F');
  const Case cases[] = {
      {"with the prefix", p.video_pid, u"0x1FFE", &TsMuxProgramPids::lVideoPid, u"0x1FFE"},
      {"without it", p.video_pid, u"abc", &TsMuxProgramPids::lVideoPid, u"0xABC"},
      {"past the range", p.video_pid, u"0x1FFF", &TsMuxProgramPids::lVideoPid, u""},
      {"below the range", p.audio1_pid, u"0xF", &TsMuxProgramPids::lAudio1Pid, u""},
      {"no number", p.pmt_pid, u"zz", &TsMuxProgramPids::lPmtPid, u""},
      {"a negative number", p.pcr_pid, u"-5", &TsMuxProgramPids::lPcrPid, u""},
      {"10,000 characters", p.pcr_pid, many, &TsMuxProgramPids::lPcrPid, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const State before = Read();
    std::u16string shown;
    Page([&](HWND f) {
      ASSERT_TRUE(Retype(Ctl(f, c.id), c.typed));
      ASSERT_TRUE(Press(f, velktest::kFrameApplyId));
      shown = ui::Text(Ctl(f, c.id));
    });
    const State after = Read();
    if (c.shown.empty()) {
      EXPECT_EQ(after.pids.*c.pid, before.pids.*c.pid);
      char old[16];
      snprintf(old, sizeof old, "0x%X", unsigned(before.pids.*c.pid));
      EXPECT_EQ(shown, std::u16string(old, old + strlen(old)));
    } else {
      EXPECT_EQ(shown, c.shown);
    }
  }
  // A rate of the recording library (thousandths) has no item and is kept;
  // bit rates read as decimal, letters as 0.
  TsMuxProgramSettings s{};
  ASSERT_EQ(ctl->GetProgramSettings(0, &s), S_OK);
  s.lFrameRate = 29970;
  ASSERT_EQ(ctl->SetProgramSettings(0, &s), S_OK);
  Page([&](HWND f) {
    EXPECT_EQ(ui::Selection(Ctl(f, p.frame_rate)), -1);
    ASSERT_TRUE(Retype(Ctl(f, p.video_rate), u"x"));
    ASSERT_TRUE(Retype(Ctl(f, p.audio1_rate), many));
  });
  ASSERT_EQ(ctl->GetProgramSettings(0, &s), S_OK);
  EXPECT_EQ(s.lFrameRate, 29970);
  EXPECT_EQ(s.lVideoBitrate, 0);
}

// Opened on a running filter the program controls are disabled; a
// recording with the page's PIDs shows them in ffprobe's programs.
TEST_F(TsPageTest, RunningFilterAndRecordingWithThePagesPids) {
  const TsProgramIds& p = kTsProgramIds[0];
  Page([&](HWND f) {
    ASSERT_TRUE(Retype(Ctl(f, p.video_pid), u"0x100"));
    ASSERT_TRUE(Retype(Ctl(f, p.audio1_pid), u"0x101"));
    ASSERT_TRUE(Retype(Ctl(f, p.pcr_pid), u"0x102"));
    ASSERT_TRUE(Retype(Ctl(f, p.pmt_pid), u"0x1000"));
  });
  const std::string out = root_.path() + "/page.ts";
  ASSERT_EQ(Record(out, [&] {
    LONG configurable = -1;
    ctl->IsConfigurable(&configurable);
    EXPECT_EQ(configurable, 0);
    Page([&](HWND f) {
      for (int id : {int(IDC_TSMUX_PROGRAMS), int(IDC_TSMUX_PADDING), p.frame_rate, p.video_rate, p.audio1_rate,
                     p.audio2_rate, p.video_pid, p.audio1_pid, p.audio2_pid, p.teletext_pid, p.pmt_pid, p.pcr_pid}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(ui::Enabled(Ctl(f, id)));
      }
    }, IDCANCEL);
  }), S_OK);
  const std::string probe = velktest::Shell(
      "ffprobe -v error -show_programs -show_entries program_stream=id,codec_name:program=pmt_pid,pcr_pid "
      "-of compact '" + out + "'");
  EXPECT_NE(probe.find("pmt_pid=4096"), std::string::npos) << probe;
  EXPECT_NE(probe.find("pcr_pid=258"), std::string::npos) << probe;
  EXPECT_NE(probe.find("id=0x100"), std::string::npos) << probe;
  EXPECT_NE(probe.find("id=0x101"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
}

}  // namespace
