// The processor's three pages in the platform's frame, against the filter
// made from its module: the Effect page's controls and what each sends
// (volume measured by sox on a tone, the ROCK preset in the EQ record),
// the analysis texts with many channels, the Processor page's format lists
// and its refusal while running, the stage order, and the Mixer page.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_test_support.h"
#include "avref.h"
#include "effect_page.h"
#include "graph_runner.h"
#include "mixer_page.h"
#include "page_frame.h"
#include "page_layout.h"
#include "prcs_page.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "vlqaprcs.h"

namespace {

namespace ui = velk::uitest;
namespace vt = velk::dstest;
using namespace vlqaprcs;
using velktest::Ctl;
using velktest::Press;

// Drives the audio processor's property pages as a user would and then asks the filter what it
// holds. A test creates a filter, opens the frame on one page, acts on its controls inside a
// callback and reads the parameters back after OK has closed the frame. Where a format, a running
// graph or real samples matter, the filter is first connected between a scripted source and a
// collecting sink. State passes between two openings of the frame through the filter alone, so a
// second opening shows whether the first was applied. The analysis texts are tested apart, as
// plain functions on filled records.
enum Tab { kProcessor = 0, kEffect = 1, kMixer = 2 };

// Holds one filter through two interfaces of the same object: the base filter for the graph and
// the pages, the control interface for reading back parameters.
class AudioPages : public velktest::RootTest {
 protected:
  // Registration comes first because CoCreateInstance in Fresh finds the class through it.
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqaprcs"));
    Fresh();
  }
  // Replaces the filter by a new one with default settings. Both pointers are released first: each
  // holds a reference to the old object, and CComPtr's address operator expects an empty pointer.
  void Fresh() {
    filter.Release();
    control.Release();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkAudioProcessor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&filter)));
    ASSERT_HR(S_OK, filter->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control)));
  }
  // Opens the frame on `tab`, runs `act` and presses OK.
  void WithPage(int tab, const std::function<void(HWND)>& act) { velktest::WithPages(filter, act, tab); }
  // The parameter call gets an address and no size, so T must be exactly what the id writes, for
  // example double for the volume and int32_t for the channel mix. The result code is dropped; if
  // nothing is written, the caller sees zeros.
  template <class T>
  T Get(int32_t id) {
    T v{};
    control->GetParameter(id, &v);
    return v;
  }
  // Source (a tone or silence, in 100-ms blocks) into the processor into a
  // collecting sink.
  struct Chain {
    vt::GraphRunner runner;
    CComPtr<vt::CollectingSink> sink;
  };
  // Takes interleaved 16-bit samples and connects the graph without running it. It uses the
  // current filter, so Fresh must be called before, not after.
  void Connect(Chain& c, uint32_t rate, WORD channels, const std::vector<int16_t>& samples) {
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(avref::PcmType(rate, channels), 4, 1 << 17));
    std::vector<vt::ScriptItem> items;
    // Samples in 100 ms over all channels: 48000 Hz stereo gives 4800 * 2 = 9600. The rate must be
    // at least 10 and the channels at least 1, or the loop below would step by zero.
    const size_t per = size_t(rate / 10) * channels;
    for (size_t at = 0; at < samples.size(); at += per) {
      vt::ScriptItem it;
      const auto* p = reinterpret_cast<const BYTE*>(samples.data() + at);
      // Two bytes a sample. The last block may be short: 10000 samples at 9600 a block give 19200
      // bytes and then 800.
      it.data.assign(p, p + 2 * std::min(per, samples.size() - at));
      // UNITS is one second in 100 ns steps, so a block lasts 1,000,000. Times come from the block
      // index and leave no gaps: block 3 runs from 3,000,000 to 4,000,000.
      it.start = REFERENCE_TIME(at / per) * (UNITS / 10);
      it.stop = it.start + UNITS / 10;
      items.push_back(std::move(it));
    }
    src->SetScript(std::move(items));
    c.sink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    ASSERT_HR(S_OK, c.runner.Chain({src, filter, c.sink}));
  }
  CComPtr<IBaseFilter> filter;
  CComPtr<IVelkCodecControl> control;
};

TEST_F(AudioPages, ThreePagesInTheFiltersOrderWithTheirControls) {
  // This order is also what the Tab values index; a page added or moved here means changing the
  // enum too.
  EXPECT_EQ(velktest::PagesOf(filter),
            (std::vector<CLSID>{CLSID_VelkAudioProcessorProp, CLSID_VelkAudioEffectProp, CLSID_VelkAudioMixerProp}));
  WithPage(kEffect, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame),
              (std::vector<std::u16string>{u"Audio Processor Prop", u"Audio Effect Prop", u"Audio Mixer Prop"}));
    velktest::ExpectPageSize(frame, IDC_EFFECT_VOLUME, 282, 334);
    // Positions above 100 are not plain percent: 101 stands for a volume of 2.0, as the table in
    // the next test shows.
    EXPECT_EQ(ui::Range(Ctl(frame, IDC_EFFECT_VOLUME)), std::make_pair(0, 109));
    EXPECT_EQ(ui::Position(Ctl(frame, IDC_EFFECT_VOLUME)), 100);
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_EFFECT_VOLUME_TEXT)), u"100");
    for (int id : kEffectGainIds) EXPECT_EQ(ui::Range(Ctl(frame, id)), std::make_pair(-20, 20)) << id;
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_EFFECT_CHANNEL_MIX)),
              (std::vector<std::u16string>{u"Mixer Left Out", u"Mixer Right Out", u"Mixer Both Out"}));
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_EFFECT_EQ_PRESET)),
              (std::vector<std::u16string>{u"CUSTOM", u"CLASSICS", u"POP", u"ROCK", u"SOFT", u"LIVE", u"ELECTRONIC",
                                           u"VOICE GAIN"}));
    EXPECT_FALSE(ui::Visible(Ctl(frame, IDC_EFFECT_GC_ENABLE)));
    EXPECT_FALSE(ui::Visible(Ctl(frame, IDC_EFFECT_PERIOD_30)));
    EXPECT_TRUE(ui::Visible(Ctl(frame, IDC_EFFECT_LC_ENABLE)));
    // Filling the controls on opening must not count as a change.
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
  });
  WithPage(kProcessor, [&](HWND frame) {
    // Every stage by its name, in the filter's order.
    for (const std::u16string& name : ui::Items(Ctl(frame, IDC_PRCS_STAGES)))
      EXPECT_NE(name, u"Unknown Function?");
    // The loop above passes on an empty list, so the count is checked as well.
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_PRCS_STAGES)).size(), 5u);
    // Nothing is connected yet, hence zero input channels.
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_PRCS_IN_CHANNELS)), u"0");
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_PRCS_DOWN)), u"DWON");
  });
  WithPage(kMixer, [&](HWND frame) {
    // The pages share ids: the Mixer page's own controls.
    HWND page = velktest::PageOf(frame, IDC_MIXER_KEY);
    for (int id : {IDC_MIXER_GRAPHS, IDC_MIXER_REMOVE, IDC_MIXER_ADD, IDC_MIXER_SLAVE_KEY, IDC_MIXER_SLAVE_LINE,
                   IDC_MIXER_SLAVE_OTHER})
      EXPECT_FALSE(ui::Enabled(GetDlgItem(page, id))) << id;
    VLQ_AUDIO_LINK_INFO link{};
    CComQIPtr<IVelkAudioPrcsTest> test(filter);
    test->GetParameter(0, &link);
    // The page shows the key as a signed decimal, so a key with its top bit set appears with a
    // minus sign. The digits are ASCII and can be widened one by one.
    const std::string key = std::to_string(int64_t(link.qwKey));
    EXPECT_EQ(ui::Text(Ctl(frame, IDC_MIXER_KEY)), std::u16string(key.begin(), key.end()));
  });
}

// One row per user action on the Effect page: what the filter holds after.
TEST_F(AudioPages, EffectControlsSendAtOnce) {
  // act runs while the frame is open, check after OK has closed it. The checks read through the
  // fixture, so they see the filter that Fresh made for their own row.
  const struct Case {
    const char* name;
    std::function<void(HWND)> act;
    std::function<void()> check;
  } cases[] = {
      {"volume 100 is 1.0", [](HWND f) { ui::DragTrackbar(Ctl(f, IDC_EFFECT_VOLUME), 50); ui::DragTrackbar(Ctl(f, IDC_EFFECT_VOLUME), 100); },
       [&] { EXPECT_EQ(Get<double>(VLQ_AUDIO_PARAM_VOLUME), 1.0); }},
      {"volume 101 is 2.0, shown 200",
       [](HWND f) {
         ui::DragTrackbar(Ctl(f, IDC_EFFECT_VOLUME), 101);
         EXPECT_EQ(ui::Text(Ctl(f, IDC_EFFECT_VOLUME_TEXT)), u"200");
       },
       [&] { EXPECT_EQ(Get<double>(VLQ_AUDIO_PARAM_VOLUME), 2.0); }},
      {"volume 50", [](HWND f) { ui::DragTrackbar(Ctl(f, IDC_EFFECT_VOLUME), 50); },
       [&] { EXPECT_EQ(Get<double>(VLQ_AUDIO_PARAM_VOLUME), 0.5); }},
      {"ROCK sets the bars and sends preset 3",
       [](HWND f) {
         ui::Click(Ctl(f, IDC_EFFECT_EQ_ENABLE));
         velktest::PickText(Ctl(f, IDC_EFFECT_EQ_PRESET), u"ROCK");
         // Row 3 of the preset table matches ROCK's place in the list, counting CUSTOM as 0.
         for (int i = 0; i < 10; ++i) EXPECT_EQ(ui::Position(Ctl(f, kEffectGainIds[i])), kEffectPresets[3][i]) << i;
       },
       [&] {
         const auto eq = Get<VLQ_AUDIO_EQ_SETTING>(VLQ_AUDIO_PARAM_EQ);
         EXPECT_EQ(eq.bEnable, 1);
         EXPECT_EQ(eq.dwPreset, 3u);  // its gains reach the equaliser when the graph runs
       }},
      {"a gain bar moved is CUSTOM",
       [](HWND f) {
         // Starts from a preset other than 0, so that the 0 read afterwards must come from moving
         // the bar.
         velktest::PickText(Ctl(f, IDC_EFFECT_EQ_PRESET), u"POP");
         ui::DragTrackbar(Ctl(f, kEffectGainIds[4]), 7);
         EXPECT_EQ(ui::Selection(Ctl(f, IDC_EFFECT_EQ_PRESET)), 0);
       },
       [&] {
         const auto eq = Get<VLQ_AUDIO_EQ_SETTING>(VLQ_AUDIO_PARAM_EQ);
         EXPECT_EQ(eq.dwPreset, 0u);
       }},
      {"channel mix", [](HWND f) { velktest::PickText(Ctl(f, IDC_EFFECT_CHANNEL_MIX), u"Mixer Right Out"); },
       [&] { EXPECT_EQ(Get<int32_t>(VLQ_AUDIO_PARAM_CHANNEL_MIX), 1); }},
      {"an empty Freq sends no analysis",
       [](HWND f) {
         // The text is set before the click, because ticking the box is what sends the frequency.
         velktest::Retype(Ctl(f, IDC_EFFECT_ANALYZE_FREQ), u"");
         ui::Click(Ctl(f, IDC_EFFECT_ANALYZE_ENABLE));
       },
       [&] { EXPECT_EQ(Get<VLQ_AUDIO_ANALYZE_INFO>(VLQ_AUDIO_PARAM_ANALYZE_SNR).bEnable, 0); }},
      {"analysis at 1000 Hz",
       [](HWND f) {
         velktest::Retype(Ctl(f, IDC_EFFECT_ANALYZE_FREQ), u"1000");
         ui::Click(Ctl(f, IDC_EFFECT_ANALYZE_ENABLE));
       },
       [&] {
         const auto snr = Get<VLQ_AUDIO_ANALYZE_INFO>(VLQ_AUDIO_PARAM_ANALYZE_SNR);
         EXPECT_EQ(snr.bEnable, 1);
         EXPECT_EQ(snr.dwFrequency, 1000u);
         // One check box switches on both analyses, each with its own record.
         EXPECT_EQ(Get<VLQ_AUDIO_ANALYZE_INFO>(VLQ_AUDIO_PARAM_ANALYZE_THDN).bEnable, 1);
       }},
      {"band pass waits for Apply; back to the filter's values is clean",
       [](HWND f) {
         HWND apply = Ctl(f, velktest::kFrameApplyId);
         ui::Click(Ctl(f, IDC_EFFECT_LOW_PASS));
         EXPECT_TRUE(ui::Enabled(apply));
         ui::Click(Ctl(f, IDC_EFFECT_LOW_PASS));
         EXPECT_FALSE(ui::Enabled(apply));
         ui::Click(Ctl(f, IDC_EFFECT_HIGH_PASS));
         SetWindowTextW(Ctl(f, IDC_EFFECT_HIGH_CUTOFF), u"120");
         SetWindowTextW(Ctl(f, IDC_EFFECT_LOW_CUTOFF), u"9000");
       },
       [&] {
         const auto bp = Get<VLQ_AUDIO_BANDPASS_SETTING>(VLQ_AUDIO_PARAM_BANDPASS);
         // The low pass was clicked twice and is off again, yet its cutoff of 9000 is still stored
         // below: a cutoff is sent whether or not its filter is enabled.
         EXPECT_EQ(bp.bLowPass, 0);
         EXPECT_EQ(bp.bHighPass, 1);
         EXPECT_EQ(bp.dwHighPassCutoff, 120u);
         EXPECT_EQ(bp.dwLowPassCutoff, 9000u);
       }},
      {"letters, negatives and 10000 digits: nine characters read",
       [](HWND f) {
         // Nine nines fit in 32 bits; a tenth would exceed 4294967295.
         SetWindowTextW(Ctl(f, IDC_EFFECT_LOW_CUTOFF), std::u16string(10000, u'9').c_str());
         SetWindowTextW(Ctl(f, IDC_EFFECT_HIGH_CUTOFF), u"-40");
         SetWindowTextW(Ctl(f, IDC_EFFECT_ANALYZE_FREQ), std::u16string(10000, u'q').c_str());
         ui::Click(Ctl(f, IDC_EFFECT_ANALYZE_ENABLE));
       },
       [&] {
         const auto bp = Get<VLQ_AUDIO_BANDPASS_SETTING>(VLQ_AUDIO_PARAM_BANDPASS);
         // Taken as 999999999, or refused with the old value kept.
         EXPECT_TRUE(bp.dwLowPassCutoff == 999999999u || bp.dwLowPassCutoff == 20000u) << bp.dwLowPassCutoff;
         EXPECT_EQ(Get<VLQ_AUDIO_ANALYZE_INFO>(VLQ_AUDIO_PARAM_ANALYZE_SNR).dwFrequency, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from default settings, so no row depends on the one before.
    Fresh();
    // Connected, so that the equaliser has its format.
    Chain chain;
    // 9600 zeros are one 100 ms stereo block. The graph is connected but not run.
    Connect(chain, 48000, 2, std::vector<int16_t>(9600));
    WithPage(kEffect, c.act);
    c.check();
  }
}

TEST_F(AudioPages, LoudnessKeepsThePeriodTheFilterHolds) {
  // Reads the whole record first, so that the fields not set here go back unchanged.
  VLQ_AUDIO_LOUDNESS_SETTING loud{};
  control->GetParameter(VLQ_AUDIO_PARAM_LOUDNESS, &loud);
  // Set through the control interface, not on the page. The page must carry this 3 along when it
  // sends its own changes.
  loud.dwSensitiveLevel = 3;
  loud.nNoiseThreshold = -20;
  ASSERT_EQ(control->SetParameter(VLQ_AUDIO_PARAM_LOUDNESS, &loud), 0);
  WithPage(kEffect, [&](HWND frame) {
    EXPECT_EQ(ui::Check(Ctl(frame, IDC_EFFECT_NOISE_20)), BST_CHECKED);
    ui::Click(Ctl(frame, IDC_EFFECT_LC_ENABLE));
    ui::Click(Ctl(frame, IDC_EFFECT_NOISE_40));
  });
  const auto got = Get<VLQ_AUDIO_LOUDNESS_SETTING>(VLQ_AUDIO_PARAM_LOUDNESS);
  EXPECT_EQ(got.dwSensitiveLevel, 3u);
  EXPECT_EQ(got.nNoiseThreshold, -40);
}

// Each text grows by appending: sixteen channels of long numbers fit whole.
TEST(AudioEffectTexts, AnalysisTextsOfManyChannels) {
  VLQ_AUDIO_ANALYZE_INFO snr{}, thdn{};
  snr.dwChannels = thdn.dwChannels = 40;  // more than the record holds: 16 are read
  for (int c = 0; c < 16; ++c) {
    // Fractions are cut, not rounded: -90.7 is shown as -90, and channel 15 at -105.7 as -105.
    snr.dValue[c] = -90.7 - c;
    // Prints as 301 digits before the point, so sixteen channels exceed the 4800 characters
    // checked below.
    thdn.dValue[c] = 1e300;
    snr.dPeakFrequency[c] = 1000;
    // The two records differ in their peaks to show which one the text uses: 1015 Hz for channel
    // 15 can come only from this one.
    thdn.dPeakFrequency[c] = 1000.0 + c;
  }
  const std::u16string s = SnrText(snr), t = ThdnText(thdn), p = PeakText(snr, thdn);
  // Two entries of ten characters, each with its trailing space, and the first two of the third
  // make 22.
  EXPECT_EQ(s.substr(0, 22), u"CH0:-90dB CH1:-91dB CH");
  EXPECT_NE(s.find(u"CH15:-105dB "), std::u16string::npos);
  EXPECT_EQ(std::count(t.begin(), t.end(), u'%'), 16);
  EXPECT_GT(t.size(), 16u * 300);
  EXPECT_NE(p.find(u"CH15:1015Hz "), std::u16string::npos);
  snr.dwChannels = 0;
  EXPECT_EQ(SnrText(snr), u"");
}

// Volume 50 on the page halves a 1 kHz tone: sox measures -6.02 dB.
TEST_F(AudioPages, VolumeFiftyMeasuresMinusSixDecibels) {
  if (!velktest::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  const std::string in = audiotest::Scratch("page_tone.wav"), out = audiotest::Scratch("page_half.wav");
  ASSERT_TRUE(audiotest::Sox("-n -r 48000 -c 2 -b 16 " + in + " synth 1 sine 1000 vol 0.5"));
  const std::vector<int16_t> tone = audiotest::ReadWav(in);
  // Set before the graph exists; the filter keeps the volume until it is connected and run.
  WithPage(kEffect, [](HWND frame) { ui::DragTrackbar(Ctl(frame, IDC_EFFECT_VOLUME), 50); });
  Chain c;
  Connect(c, 48000, 2, tone);
  ASSERT_HR(S_OK, c.runner.RunToEnd(20000));
  std::vector<int16_t> half;
  for (const auto& s : c.sink->Samples()) {
    const auto* p = reinterpret_cast<const int16_t*>(s.data.data());
    half.insert(half.end(), p, p + s.data.size() / 2);
  }
  // Equal length comes first, since lost or padded samples would shift the measured level.
  ASSERT_EQ(half.size(), tone.size());
  ASSERT_TRUE(audiotest::WriteWav(out, half, 48000, 2));
  // 20 * log10(0.5) is -6.02. Comparing output with input makes the tone's own level drop out.
  EXPECT_NEAR(audiotest::SoxRmsDb(out) - audiotest::SoxRmsDb(in), -6.02, 0.05);
}

// The output lists follow the input's channels; a rate chosen while the
// graph runs is refused with its box and the lists show the filter again.
TEST_F(AudioPages, ProcessorFormatListsAndTheRunningRefusal) {
  const struct {
    WORD channels;
    std::vector<std::u16string> offered;
  } inputs[] = {{2, {u"1", u"2"}}, {8, {u"1", u"2", u"6"}}};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.channels);
    Fresh();
    Chain c;
    // Five 100 ms blocks of silence; for 8 channels that is 192000 samples.
    Connect(c, 48000, in.channels, std::vector<int16_t>(size_t(4800) * in.channels * 5));
    WithPage(kProcessor, [&](HWND frame) {
      EXPECT_EQ(ui::Items(Ctl(frame, IDC_PRCS_OUT_CHANNELS)), in.offered);
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_PRCS_IN_CHANNELS)), in.channels == 2 ? u"2" : u"8");
      EXPECT_EQ(ui::Text(Ctl(frame, IDC_PRCS_IN_RATE)), u"48000");
      EXPECT_EQ(ui::Items(Ctl(frame, IDC_PRCS_OUT_BITS)), std::vector<std::u16string>{u"16"});
      EXPECT_EQ(ui::Items(Ctl(frame, IDC_PRCS_OUT_RATE)),
                (std::vector<std::u16string>{u"As Default", u"32000", u"44100", u"48000"}));
    });
  }
  // The last graph (8 channels) runs: 44100 is refused.
  Chain c;
  // A new filter in a new stereo graph, not one from the loop above. It gets 9600 * 50 samples,
  // which is five seconds.
  Fresh();
  Connect(c, 48000, 2, std::vector<int16_t>(size_t(9600) * 50));
  const auto before = Get<VLQ_AUDIO_FORMAT_BLOCK>(VLQ_AUDIO_PARAM_OUTPUT_FORMAT);
  ASSERT_HR(S_OK, c.runner.Run());
  // Must exist before the page opens, because the box comes up while the pick is being handled.
  ui::MessageBoxScript boxes;
  WithPage(kProcessor, [&](HWND frame) {
    HWND rate = Ctl(frame, IDC_PRCS_OUT_RATE);
    const int shown = ui::Selection(rate);
    velktest::PickText(rate, u"44100");  // refused: the list shows the filter's rate again
    EXPECT_EQ(ui::Selection(rate), shown);
  });
  c.runner.Stop();
  // Fatal on a wrong count, as the next lines index the first box.
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, u"Graph state error, should be stopped.");
  EXPECT_EQ(boxes.Boxes()[0].caption, u"Error");
  EXPECT_EQ(Get<VLQ_AUDIO_FORMAT_BLOCK>(VLQ_AUDIO_PARAM_OUTPUT_FORMAT).fmt.dwSamplingRate, before.fmt.dwSamplingRate);
  // Stopped, the same choice is taken.
  WithPage(kProcessor, [&](HWND frame) { EXPECT_TRUE(velktest::PickText(Ctl(frame, IDC_PRCS_OUT_RATE), u"44100")); });
  EXPECT_EQ(Get<VLQ_AUDIO_FORMAT_BLOCK>(VLQ_AUDIO_PARAM_OUTPUT_FORMAT).fmt.dwSamplingRate, 44100u);
}

TEST_F(AudioPages, StageOrderMovesAndApplies) {
  CComQIPtr<IVelkAudioPriority> priority(filter);
  std::vector<std::u16string> before;
  WithPage(kProcessor, [&](HWND frame) {
    HWND list = Ctl(frame, IDC_PRCS_STAGES);
    before = ui::Items(list);
    ASSERT_EQ(before.size(), 5u);
    // The page opens with the last stage selected, so Down has nowhere to go and must leave Apply
    // disabled.
    EXPECT_EQ(ui::Selection(list), 4);
    EXPECT_TRUE(Press(frame, IDC_PRCS_DOWN));  // not below the last
    EXPECT_FALSE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
    // The selection follows the moved stage from 4 to 3, so another press would move the same
    // stage again.
    EXPECT_TRUE(Press(frame, IDC_PRCS_UP));
    EXPECT_EQ(ui::Selection(list), 3);
    EXPECT_TRUE(ui::Enabled(Ctl(frame, velktest::kFrameApplyId)));
  });
  std::vector<uint32_t> ids(5);
  // The caller supplies the array and its length; ids must outlive the call.
  VLQ_AUDIO_PRIORITY order{5, ids.data()};
  ASSERT_EQ(priority->GetPriority(&order), 0);
  // A reopened page reads its list from the filter, so the swapped names show that OK applied the
  // move: A B C D E has become A B C E D.
  WithPage(kProcessor, [&](HWND frame) {
    std::vector<std::u16string> want = before;
    std::swap(want[3], want[4]);
    EXPECT_EQ(ui::Items(Ctl(frame, IDC_PRCS_STAGES)), want);
  });
}

TEST_F(AudioPages, MixerAppliesPolicyLevelBufferAndSource) {
  CComQIPtr<IVelkAudioMixer> mixer(filter);
  CComQIPtr<IVelkAudioPrcsTest> test(filter);
  WithPage(kMixer, [&](HWND frame) {
    HWND page = velktest::PageOf(frame, IDC_MIXER_KEY);
    ui::Click(GetDlgItem(page, IDC_MIXER_PTS_SYNC));
    ui::Click(GetDlgItem(page, IDC_MIXER_DROP_JUMP));
    ui::Click(GetDlgItem(page, IDC_MIXER_HIGH));
    ui::Click(GetDlgItem(page, IDC_MIXER_FILE));
    velktest::Retype(GetDlgItem(page, IDC_MIXER_BUFFER), u"3000");
    velktest::Retype(GetDlgItem(page, IDC_MIXER_LINE_ID), u"7");
    EXPECT_TRUE(ui::Click(GetDlgItem(velktest::PageOf(frame, IDC_MIXER_KEY), IDC_MIXER_SET_ID)));
  });
  VLQ_AUDIO_MIX_PARAM mix{};
  ASSERT_EQ(mixer->GetParam(&mix), 0);
  int32_t line = 0;
  mixer->GetLineID(&line);
  EXPECT_EQ(line, 7);
  EXPECT_EQ(mix.dwLevel, 1u);
  EXPECT_EQ(mix.dwBufferMs, 3000u);
  // Starts at a value that is not expected, so a call that writes nothing cannot pass for the 1
  // checked below.
  uint32_t type = 9;
  test->GetParameter(3, &type);
  EXPECT_EQ(type, 1u);
  // Bad text in the buffer: the filter's answer, and what it kept, shown.
  ui::MessageBoxScript boxes;
  std::u16string shown;
  WithPage(kMixer, [&](HWND frame) {
    HWND buffer = GetDlgItem(velktest::PageOf(frame, IDC_MIXER_KEY), IDC_MIXER_BUFFER);
    SetWindowTextW(buffer, std::u16string(10000, u'9').c_str());
    // Apply leaves the frame open, so the text the page puts back can be read before OK closes it.
    ASSERT_TRUE(Press(frame, velktest::kFrameApplyId));
    shown = ui::Text(buffer);
  });
  VLQ_AUDIO_MIX_PARAM after{};
  mixer->GetParam(&after);
  // Compared with what the filter kept rather than a fixed number, so the test holds whether the
  // filter limits the value or refuses it.
  const std::string kept = std::to_string(after.dwBufferMs);
  EXPECT_EQ(shown, std::u16string(kept.begin(), kept.end()));
}

}  // namespace
