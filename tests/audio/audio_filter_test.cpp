// The audio processor filter and its engine: graphs measured with sox,
// rate conversion, output-format reconnection, media types, parameters,
// the effect libraries found beside the module, the callback thread, the
// measurements and the mixer's line table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "audio_engine.h"
#include "audio_test_support.h"
#include "avref.h"
#include "graph_runner.h"
#include "ksmedia.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "vlqaprcs.h"

namespace {

using namespace audiotest;
namespace vt = velk::dstest;

// REFERENCE_TIME counts units of 100 ns and UNITS is one second, so this is 1,000,000. Blocks()
// cuts its data at a tenth of the rate to match; change one and the stamps no longer fit the data.
constexpr REFERENCE_TIME kBlock = UNITS / 10;  // 100 ms per sample

// Cuts interleaved samples into script items with stamps that follow on without gaps. At 48 kHz
// stereo a full item holds 4800 * 2 = 9600 values, at 44.1 kHz 8820. A last item may be shorter
// but still gets a full 100 ms stamp, and empty input gives an empty script.
std::vector<vt::ScriptItem> Blocks(const std::vector<int16_t>& s, uint32_t rate, uint32_t channels) {
  std::vector<vt::ScriptItem> items;
  const size_t per = size_t(rate / 10) * channels;
  for (size_t off = 0, i = 0; off < s.size(); off += per, i++) {
    vt::ScriptItem it;
    const size_t n = std::min(per, s.size() - off);
    // The offsets are added while the pointers still count int16_t, and the cast to bytes comes
    // after. Added to a BYTE pointer, the same numbers would copy half the samples from the wrong
    // place.
    it.data.assign(reinterpret_cast<const BYTE*>(s.data() + off), reinterpret_cast<const BYTE*>(s.data() + off + n));
    it.start = REFERENCE_TIME(i) * kBlock;
    it.stop = it.start + kBlock;
    items.push_back(std::move(it));
  }
  return items;
}

// Puts the received samples end to end as int16_t values, in order of arrival. Data sizes are in
// bytes, hence the division by two; the result counts values, not frames.
std::vector<int16_t> Joined(const std::vector<vt::ReceivedSample>& got) {
  std::vector<int16_t> out;
  for (const auto& s : got) {
    const auto* p = reinterpret_cast<const int16_t*>(s.data.data());
    out.insert(out.end(), p, p + s.data.size() / 2);
  }
  return out;
}

// Wraps the plain PCM type in the extensible form, which carries a channel mask with one bit per
// speaker: 0x3F has six bits set for six channels.
CMediaType ExtensibleType(uint32_t rate, WORD channels, DWORD mask) {
  CMediaType mt = avref::PcmType(rate, channels);
  WAVEFORMATEXTENSIBLE x{};
  // Copied by value, because SetFormat below replaces the block that Format() points to.
  x.Format = *reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
  x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // The number of bytes that follow a WAVEFORMATEX in the extensible form: 40 - 18 = 22.
  x.Format.cbSize = 22;
  x.Samples.wValidBitsPerSample = 16;
  x.dwChannelMask = mask;
  x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&x), sizeof x);
  return mt;
}

// A block that names its format outright: the leading 0 is bUseOriginal, which reads 1 as long as
// no format has been chosen. Note the argument order, bits before rate.
VLQ_AUDIO_FORMAT_BLOCK Format(uint32_t channels, uint32_t bits, uint32_t rate) {
  VLQ_AUDIO_FORMAT_BLOCK b{};
  b.fmt = VLQ_AUDIO_PRCS_FORMAT{0, channels, bits, rate};
  return b;
}

// One processor per test, reached through two interfaces of the same object: `filter` goes into
// the graph and `control` sets the parameters. Settings made through `control` before Run() are in
// force when the pins connect.
class AudioProcessorGraph : public velktest::RootTest {
 protected:
  void SetUp() override {
    // Registration comes first, since CoCreateInstance finds the module through it.
    ASSERT_TRUE(velktest::register_module("vlqaprcs"));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkAudioProcessor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&filter)));
    ASSERT_HR(S_OK, filter->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control)));
  }

  // Source, processor, sink; `between` runs after connecting.
  std::vector<vt::ReceivedSample> Run(const CMediaType& in, std::vector<vt::ScriptItem> items,
                                      CMediaType* connected = nullptr,
                                      const std::function<void(vt::GraphRunner&)>& between = {}) {
    // Each call builds a graph of its own around the fixture's filter. Failures are recorded with
    // EXPECT, because ASSERT cannot be used in a function that returns a value, so callers should
    // check the number of samples they get.
    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(in, 4, 1 << 17));
    src->SetScript(std::move(items));
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)));
    EXPECT_HR(S_OK, runner.Chain({src, filter, sink}));
    // Calling an empty std::function throws, so the default argument has to be tested for.
    if (between) between(runner);
    if (connected) {
      // Read after `between`, so a reconnection made there shows in the type the caller gets.
      CMediaType now;
      sink->InputPin()->ConnectionMediaType(&now);
      *connected = now;
    }
    EXPECT_HR(S_OK, runner.RunToEnd(20000));
    return sink->Samples();
  }

  CComPtr<IBaseFilter> filter;
  CComPtr<IVelkCodecControl> control;
};

// The volume is a linear factor: 0.5 is 20 * log10(0.5) = -6.02 dB. The level is measured as the
// difference between two files, so the loudness of the source tone does not matter.
TEST_F(AudioProcessorGraph, HalfVolumeMeasuresMinusSixDecibelsInSox) {
  if (!velktest::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  const std::string in = Scratch("tone.wav"), out = Scratch("half.wav");
  ASSERT_TRUE(Sox("-n -r 48000 -c 2 -b 16 " + in + " synth 1 sine 1000 vol 0.5"));
  uint32_t rate = 0, channels = 0;
  const std::vector<int16_t> tone = ReadWav(in, &rate, &channels);
  ASSERT_EQ(rate, 48000u);
  double volume = 0.5;
  ASSERT_EQ(control->SetParameter(VLQ_AUDIO_PARAM_VOLUME, &volume), 0);
  const std::vector<vt::ReceivedSample> got = Run(avref::PcmType(48000, 2), Blocks(tone, 48000, 2));
  // One second of 48000 frames in blocks of 4800 makes ten samples, one out for each one in.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[3].start, 3 * kBlock);
  // The output keeps the input's start, but its stop is one unit later and not the end of the
  // block: 3,000,000 to 3,000,001 here.
  EXPECT_EQ(got[3].stop, 3 * kBlock + 1);
  const std::vector<int16_t> half = Joined(got);
  ASSERT_EQ(half.size(), tone.size());
  ASSERT_TRUE(WriteWav(out, half, 48000, 2));
  EXPECT_NEAR(SoxRmsDb(out) - SoxRmsDb(in), -6.02, 0.02);
  // The conversion cuts toward zero: -3 * 0.5 = -1.5 must come out as -1. An engine that rounded
  // would pass the level check above and fail here.
  for (size_t i = 0; i < tone.size(); i++) ASSERT_EQ(half[i], int16_t(tone[i] * 0.5)) << i;
}

// Feeds 200 ms of noise through the downmix and compares it bit for bit with what the Python model
// makes of the same raw file. Noise fills all six channels with unrelated values, so a swapped
// channel or a different rounding shows up.
TEST_F(AudioProcessorGraph, FiveOneToStereoMatchesTheNumpyModel) {
  if (!HaveNumpy()) GTEST_SKIP() << "python3-numpy is not installed";
  std::vector<int16_t> in(6 * 9600);
  uint32_t seed = 99;
  for (int16_t& v : in) {
    // A fixed seed makes the data the same on every run. The product wraps in unsigned arithmetic,
    // which is well defined, and the upper 16 bits are taken because the low bits of such a
    // generator repeat quickly.
    seed = seed * 1103515245u + 12345u;
    v = int16_t(seed >> 16);
  }
  const std::string src = Scratch("fiveone.raw"), ref = Scratch("fiveone_ref.raw");
  velktest::write_file(src, std::string(reinterpret_cast<const char*>(in.data()), in.size() * 2));
  ASSERT_EQ(std::system((Python() + " " VELK_AUDIO_MODEL " " + src + " 6 2 " + ref).c_str()), 0);
  VLQ_AUDIO_FORMAT_BLOCK stereo = Format(2, 16, 48000);
  ASSERT_EQ(control->SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &stereo), 0);
  CMediaType connected;
  const std::vector<int16_t> got = Joined(Run(ExtensibleType(48000, 6, 0x3F), Blocks(in, 48000, 6), &connected));
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(connected.Format())->nChannels, 2);
  const std::string want = velktest::read_file(ref);
  // Compared in bytes against two per value. This must be an ASSERT: with unequal sizes the memcmp
  // below could read past the shorter buffer.
  ASSERT_EQ(want.size(), got.size() * 2);
  EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size()), 0);
}

TEST_F(AudioProcessorGraph, ResamplesFortyFourOneToFortyEightKeepingTheTone) {
  const std::vector<int16_t> tone = Sine(1000, 16000, 44100, 2, 44100);
  VLQ_AUDIO_FORMAT_BLOCK out48 = Format(2, 16, 48000);
  ASSERT_EQ(control->SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &out48), 0);
  CMediaType connected;
  const std::vector<int16_t> got = Joined(Run(avref::PcmType(44100, 2), Blocks(tone, 44100, 2), &connected));
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(connected.Format())->nSamplesPerSec, 48000u);
  // One second in, about one second out at the new rate.
  EXPECT_NEAR(double(got.size()) / 2, 48000, 200);
  // Each channel is measured on its own, within 1 % of the 16000 put in, so one that is lost or
  // mixed up is noticed.
  for (uint32_t c = 0; c < 2; c++) EXPECT_NEAR(ToneAmplitude(got, 2, c, 1000, 48000, 4800), 16000, 160) << c;
}

TEST_F(AudioProcessorGraph, ResamplesTheDownmixedChannels) {
  // 5.1 at 44.1 kHz to stereo at 48 kHz: the resampler works on the two
  // channels the downmix leaves.
  std::vector<int16_t> six(size_t(44100) * 6, 0);
  const std::vector<int16_t> tone = Sine(1000, 12000, 44100, 1, 44100);
  // Channel 0 of each six-value frame. The tone has to appear on the left output at its full 12000
  // and the right has to stay below 10. A resampler that still stepped over six values per frame
  // would smear the tone over both.
  for (size_t i = 0; i < tone.size(); i++) six[6 * i] = tone[i];  // front left only
  VLQ_AUDIO_FORMAT_BLOCK out48 = Format(2, 16, 48000);
  ASSERT_EQ(control->SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &out48), 0);
  const std::vector<int16_t> got = Joined(Run(avref::PcmType(44100, 6), Blocks(six, 44100, 6)));
  EXPECT_NEAR(double(got.size()) / 2, 48000, 200);
  EXPECT_NEAR(ToneAmplitude(got, 2, 0, 1000, 48000, 4800), 12000, 120);
  EXPECT_LT(ToneAmplitude(got, 2, 1, 1000, 48000, 4800), 10);
}

// A sample that carries a media type is handed on untouched and marked as a discontinuity, even
// when the type equals the connected one. The halved volume makes processing visible: a processed
// block cannot equal its input.
TEST_F(AudioProcessorGraph, AnInBandFormatChangePassesThroughUnprocessed) {
  double volume = 0.5;
  ASSERT_EQ(control->SetParameter(VLQ_AUDIO_PARAM_VOLUME, &volume), 0);
  // 14400 frames are three blocks of 100 ms: one before the change, the one that carries it, and
  // one after.
  std::vector<vt::ScriptItem> items = Blocks(Sine(1000, 8000, 48000, 2, 14400), 48000, 2);
  items[1].media_type = avref::PcmType(48000, 2);
  // Passed as a copy, not moved, because the items are compared with the output afterwards.
  const std::vector<vt::ReceivedSample> got = Run(avref::PcmType(48000, 2), items);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].data, items[1].data);  // as it came
  EXPECT_TRUE(got[1].flags & AM_SAMPLE_DATADISCONTINUITY);
  EXPECT_NE(got[2].data, items[2].data);  // the next one is processed again
}

// Asks the unconnected filter for its interfaces and checks how each refuses bad arguments. No
// graph is built, so the answers are those of a filter that has not seen an input format yet.
TEST_F(AudioProcessorGraph, FacesAndTheirRefusals) {
  CComPtr<IVelkAudioMixer> mixer;
  CComPtr<IVelkAudioPrcsTest> test;
  CComPtr<ISpecifyPropertyPages> pages;
  CComPtr<IVelkAudioPriority> priority;
  ASSERT_HR(S_OK, filter->QueryInterface(IID_IVelkAudioMixer, reinterpret_cast<void**>(&mixer)));
  ASSERT_HR(S_OK, filter->QueryInterface(IID_IVelkAudioPrcsTest, reinterpret_cast<void**>(&test)));
  ASSERT_HR(S_OK, filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)));
  ASSERT_HR(S_OK, filter->QueryInterface(IID_IVelkAudioPriority, reinterpret_cast<void**>(&priority)));
  // One object behind every face.
  CComPtr<IUnknown> a, b;
  test->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  // COM's identity rule: a query for IUnknown gives the same pointer whichever interface it starts
  // from. Pointers to other interfaces of one object may differ, so only these two can be
  // compared.
  EXPECT_EQ(static_cast<IUnknown*>(a), static_cast<IUnknown*>(b));

  EXPECT_EQ(mixer->GetLineID(nullptr), E_POINTER);
  VLQ_AUDIO_FORMAT_BLOCK f = Format(2, 16, 48000);
  VLQ_AUDIO_LINE_INFO info{};
  EXPECT_EQ(mixer->AddLine(0, &f, &info), -2);
  uint32_t stages[5] = {0, 1, 2, 3, 4};
  // The count has to be refused before the list is looked at: `stages` has five entries, and
  // reading 33 would run past its end.
  VLQ_AUDIO_PRIORITY tooMany{33, stages};
  EXPECT_EQ(priority->SetPriority(&tooMany), -2);

  CAUUID ids{};
  ASSERT_HR(S_OK, pages->GetPages(&ids));
  ASSERT_EQ(ids.cElems, 3u);
  EXPECT_EQ(ids.pElems[0], CLSID_VelkAudioProcessorProp);
  EXPECT_EQ(ids.pElems[2], CLSID_VelkAudioMixerProp);
  // GetPages allocates the array with the COM task allocator and the caller owns it.
  CoTaskMemFree(ids.pElems);

  // With no input connected the format reads as "use original" with zero channels.
  VLQ_AUDIO_FORMAT_BLOCK in{};
  ASSERT_EQ(test->GetParameter(2, &in), 0);
  EXPECT_EQ(in.fmt.bUseOriginal, 1);
  EXPECT_EQ(in.fmt.dwChannels, 0u);
  // The table has room for 16 entries; a longer one is cut there.
  std::vector<VLQ_AUDIO_TEST_ENTRY> entries(20);
  // Each entry points at itself and has its own index as size, so an entry can be recognised when
  // it is read back.
  for (uint32_t i = 0; i < 20; i++) entries[i] = {&entries[i], i};
  VLQ_AUDIO_TEST_TABLE table{20, entries.data()};
  ASSERT_EQ(test->SetParameter(1, &table), 0);
  std::vector<VLQ_AUDIO_TEST_ENTRY> back(20);
  // The read offers room for 20 and gets the count set to 16. Entry 15 is the last one kept; entry
  // 16 still has its null pointer, which shows that nothing was written beyond the kept entries.
  VLQ_AUDIO_TEST_TABLE read{20, back.data()};
  ASSERT_EQ(test->GetParameter(1, &read), 0);
  EXPECT_EQ(read.dwCount, 16u);
  EXPECT_EQ(back[15].dwSize, 15u);
  EXPECT_EQ(back[16].pData, nullptr);
  EXPECT_EQ(test->SetParameter(1, nullptr), E_POINTER);

  // Output types: none before the input connects, then only one.
  CComPtr<IPin> out = vt::FindFreePin(filter, PINDIR_OUTPUT);
  CComPtr<IEnumMediaTypes> types;
  // The enumerator itself is handed out without an input; it just has no type to give.
  ASSERT_HR(S_OK, out->EnumMediaTypes(&types));
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_NE(types->Next(1, &mt, nullptr), S_OK);
}

// Changes the output format while both pins are connected. The type read from the sink afterwards
// has one channel, so the filter renewed the connection itself before the graph ran.
TEST_F(AudioProcessorGraph, OutputFormatChangeReconnects) {
  const std::vector<int16_t> tone = Sine(1000, 8000, 48000, 2, 9600);
  CMediaType connected;
  const std::vector<vt::ReceivedSample> got =
      Run(avref::PcmType(48000, 2), Blocks(tone, 48000, 2), &connected, [&](vt::GraphRunner&) {
        VLQ_AUDIO_FORMAT_BLOCK mono = Format(1, 16, 48000);
        EXPECT_EQ(control->SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &mono), 0);
      });
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(connected.Format());
  ASSERT_NE(wf, nullptr);
  EXPECT_EQ(wf->nChannels, 1);
  EXPECT_EQ(connected.GetSampleSize(), 4u);
  const std::vector<int16_t> mono = Joined(got);
  ASSERT_EQ(mono.size(), tone.size() / 2);
  // Frame 100 of the stereo tone is at indices 200 and 201. Both sides are halved before they are
  // added, so the sum cannot overflow, but each loses its lowest bit: 7001 and 7001 give 3500 +
  // 3500 = 7000, not 7001.
  EXPECT_EQ(mono[100], int16_t((tone[200] >> 1) + (tone[201] >> 1)));
}

// Follows the channel mask from input to output. Six channels come out in the 40-byte extensible
// form and stereo in the plain 18-byte one.
TEST_F(AudioProcessorGraph, ChannelMasksAndTheTypesOnOffer) {
  CMediaType connected;
  const std::vector<int16_t> six(6 * 4800, 0);
  // The output keeps the first input format: a new processor for each input.
  auto fresh = [&] {
    // The pointer has to be emptied before its address is handed out again, or the old reference
    // would be lost. `control` still belongs to the processor made in SetUp, so settings made
    // through it do not reach the new one.
    filter.Release();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkAudioProcessor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&filter)));
  };
  // 0x60F also has six bits set, but not the usual 5.1 six. The output has to carry the input's
  // mask on and not put the default in its place.
  Run(ExtensibleType(48000, 6, 0x60F), Blocks(six, 48000, 6), &connected);
  ASSERT_EQ(connected.FormatLength(), 40u);
  const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(connected.Format());
  EXPECT_EQ(x->Format.cbSize, 22);
  EXPECT_EQ(x->dwChannelMask, 0x60Fu);
  fresh();
  Run(avref::PcmType(48000, 6), Blocks(six, 48000, 6), &connected);
  // An input type without a mask gets the default for six channels, the six lowest bits.
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(connected.Format())->dwChannelMask, 0x3Fu);
  fresh();
  Run(avref::PcmType(48000, 2), Blocks(Sine(1000, 1, 48000, 2, 4800), 48000, 2), &connected);
  ASSERT_EQ(connected.FormatLength(), 18u);
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(connected.Format());
  // Two channels of two bytes make 4 bytes a frame, and 48000 of those make 192000 a second.
  EXPECT_EQ(wf->nBlockAlign, 4);
  EXPECT_EQ(wf->nAvgBytesPerSec, 192000u);

  // Float input is refused; a type without its wave format too.
  vt::GraphRunner runner;
  CMediaType flt = avref::PcmType(48000, 2);
  // Only the subtype changes; the format block still describes 16-bit PCM. The refusal therefore
  // has to come from the subtype.
  flt.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
  fresh();
  ASSERT_HR(S_OK, runner.Add(filter, u"proc"));
  for (const CMediaType& bad : {flt, vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)}) {
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(bad));
    ASSERT_HR(S_OK, runner.Add(src, u"src"));
    // The bad type is given explicitly, so the two pins cannot settle on another one and connect
    // after all.
    EXPECT_TRUE(FAILED(runner.graph()->ConnectDirect(vt::FindFreePin(src, PINDIR_OUTPUT),
                                                     vt::FindFreePin(filter, PINDIR_INPUT), &bad)));
    // Taken out again so that the next bad type meets the processor alone in the graph.
    runner.graph()->RemoveFilter(src);
  }
}

// An output that takes nothing: the engine's blocks are dropped.
class NoOutput : public vlqaprcs::IEngineOutput {
 public:
  // Lets the engine run without a graph or an allocator. Tests that use this output look at
  // parameters, measurements and callbacks, which do not depend on a delivered block.
  HRESULT GetOutputBuffer(IMediaSample**) override { return E_FAIL; }
  HRESULT DeliverOutput(IMediaSample*) override { return E_FAIL; }
};

WAVEFORMATEX Wave(uint32_t rate, WORD channels, WORD bits) {
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = bits;
  // Block size first, since the byte rate below is worked out from it: 24-bit stereo has 6 bytes a
  // frame and 288000 a second at 48 kHz.
  wf.nBlockAlign = WORD(channels * bits / 8);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  return wf;
}

TEST(AudioEngine, DefaultsAndRefusals) {
  NoOutput out;
  vlqaprcs::CAudioProcessEngine e(&out);
  double vol = 0;
  int32_t mix = 0;
  VLQ_AUDIO_FORMAT_BLOCK f{};
  EXPECT_EQ(e.GetParameter(VLQ_AUDIO_PARAM_VOLUME, &vol), 0);
  EXPECT_EQ(vol, 1.0);
  EXPECT_EQ(e.GetParameter(VLQ_AUDIO_PARAM_CHANNEL_MIX, &mix), 0);
  EXPECT_EQ(mix, 2);
  EXPECT_EQ(e.GetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &f), 0);
  EXPECT_EQ(f.fmt.bUseOriginal, 1);
  uint32_t ids[32] = {};
  // The count goes in as 0 and comes back as 5 with the list filled in. The engine does not take
  // it as the room available, so the caller's array has to be large enough; this one has 32
  // entries.
  VLQ_AUDIO_PRIORITY order{0, ids};
  ASSERT_EQ(e.GetPriority(&order), 0);
  EXPECT_EQ(order.dwCount, 5u);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(ids[i], i);

  // The parameter ids run from 0 to 11, so 12 is the first one past the end. Likewise the callback
  // kinds in use are 0 and 1, and 2 is refused.
  EXPECT_EQ(e.SetParameter(12, &vol), -2);
  EXPECT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_VOLUME, nullptr), -2);
  EXPECT_EQ(e.SetCallback(2, nullptr, nullptr), -2);
  VLQ_AUDIO_PRIORITY tooMany{33, ids}, noList{5, nullptr};
  EXPECT_EQ(e.SetPriority(&tooMany), -2);
  EXPECT_EQ(e.SetPriority(&noList), -2);
  // 24 bits are refused for the output with -1, while a channel count of 0 or 33 gives -2. The
  // callback format, by contrast, does accept 24 bits.
  VLQ_AUDIO_FORMAT_BLOCK f24 = Format(2, 24, 48000);
  EXPECT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &f24), -1);
  for (uint32_t channels : {0u, 33u}) {
    VLQ_AUDIO_FORMAT_BLOCK bad = Format(channels, 16, 48000);
    EXPECT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &bad), -2) << channels;
  }
  const WAVEFORMATEX w8 = Wave(48000, 2, 8);
  EXPECT_EQ(e.SetInputFormat(&w8), E_FAIL);

  // The first input format becomes the output format and stays.
  const WAVEFORMATEX w48 = Wave(48000, 2, 16), w44 = Wave(44100, 2, 16);
  // The second input has another rate, so the 48000 read below can only have been kept from the
  // first one.
  ASSERT_EQ(e.SetInputFormat(&w48), S_OK);
  ASSERT_EQ(e.SetInputFormat(&w44), S_OK);
  e.GetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &f);
  EXPECT_EQ(f.fmt.bUseOriginal, 0);
  EXPECT_EQ(f.fmt.dwSamplingRate, 48000u);

  // Callback last: the callback sees the output format.
  uint32_t last[5] = {1, 2, 3, 4, 0};
  VLQ_AUDIO_PRIORITY cbLast{5, last};
  ASSERT_EQ(e.SetPriority(&cbLast), 0);
  VLQ_AUDIO_FORMAT_BLOCK cb{};
  e.GetParameter(VLQ_AUDIO_PARAM_CALLBACK_FORMAT, &cb);
  EXPECT_EQ(cb.fmt.dwSamplingRate, 48000u);

  ASSERT_EQ(e.Start(), 0);
  // The output format is fixed while the engine runs; -6 tells the caller to stop it first.
  EXPECT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &f), -6);
  VLQ_AUDIO_ANALYZE_INFO a{};
  // dwUnit is an input even in a read: it says how the answer is wanted and must be set before the
  // call. Here 1 is answered and 2 is refused.
  a.dwUnit = 1;
  EXPECT_EQ(e.GetParameter(VLQ_AUDIO_PARAM_ANALYZE_SNR, &a), 0);
  EXPECT_EQ(a.dwFrequency, 1000u);
  EXPECT_EQ(a.dThreshold, -999.0);
  a.dwUnit = 2;
  EXPECT_EQ(e.GetParameter(VLQ_AUDIO_PARAM_ANALYZE_SNR, &a), -2);
  e.Stop();
}

TEST(AudioEngine, EqualiserAndBandPassSettings) {
  NoOutput out;
  vlqaprcs::CAudioProcessEngine e(&out);
  ASSERT_TRUE(e.Libraries().EqUsable()) << "vlqeqprcs_x64.so beside the test";
  // Neither cutoff is usable, yet the call succeeds: a low-pass at 10 Hz is replaced by 20000 and
  // a high-pass at 0 by 20. A caller learns of the change by reading the setting back. The 15 Hz
  // tried next is kept as it is.
  VLQ_AUDIO_BANDPASS_SETTING bp{1, 0, 10, 0};
  ASSERT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_BANDPASS, &bp), 0);
  VLQ_AUDIO_BANDPASS_SETTING got{};
  e.GetParameter(VLQ_AUDIO_PARAM_BANDPASS, &got);
  EXPECT_EQ(got.bLowPass, 1);
  EXPECT_EQ(got.dwLowPassCutoff, 20000u);
  EXPECT_EQ(got.dwHighPassCutoff, 20u);
  bp.dwHighPassCutoff = 15;
  e.SetParameter(VLQ_AUDIO_PARAM_BANDPASS, &bp);
  e.GetParameter(VLQ_AUDIO_PARAM_BANDPASS, &got);
  EXPECT_EQ(got.dwHighPassCutoff, 15u);
  // The equaliser switched off keeps the processor while the low-pass is on.
  VLQ_AUDIO_EQ_SETTING eq{1, VLQ_EQ_PRESET_POP, {}};
  // Equaliser and band-pass share one processor, and the preset serves as the sign that it exists.
  // With the high-pass off throughout, the low-pass is its last user, so switching that off
  // releases the processor and the preset reads 0.
  ASSERT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_EQ, &eq), 0);
  eq.bEnable = 0;
  ASSERT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_EQ, &eq), 0);
  VLQ_AUDIO_EQ_SETTING eqGot{};
  e.GetParameter(VLQ_AUDIO_PARAM_EQ, &eqGot);
  EXPECT_EQ(eqGot.dwPreset, uint32_t(VLQ_EQ_PRESET_POP));  // a processor still exists
  bp.bLowPass = 0;
  ASSERT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_BANDPASS, &bp), 0);
  e.GetParameter(VLQ_AUDIO_PARAM_EQ, &eqGot);
  EXPECT_EQ(eqGot.dwPreset, 0u);  // released
}

// What GetParameter answers for `id`, as text: the result and the fields
// a setter can change.
std::string ReadParameter(vlqaprcs::CAudioProcessEngine& e, int32_t id) {
  // The records start out zeroed, so a field the engine does not fill prints as 0. The result code
  // comes first in the text, so a refused read differs from a successful one even when the fields
  // agree.
  std::ostringstream o;
  switch (id) {
    case VLQ_AUDIO_PARAM_SPECTRUM: {
      VLQ_AUDIO_SPECTRUM r{};
      // The call sits in the same expression as the field it fills. This relies on C++17, where
      // the operands of << are evaluated from left to right; under older rules the field could be
      // read before the call.
      o << e.GetParameter(id, &r) << " on " << int(r.bEnable);
      break;
    }
    case VLQ_AUDIO_PARAM_EQ: {
      VLQ_AUDIO_EQ_SETTING r{};
      o << e.GetParameter(id, &r) << " on " << int(r.bEnable) << " preset " << r.dwPreset;
      break;
    }
    case VLQ_AUDIO_PARAM_LOUDNESS: {
      VLQ_AUDIO_LOUDNESS_SETTING r{};
      o << e.GetParameter(id, &r) << " lc " << int(r.bLCEnable) << " gc " << int(r.bGCEnable) << " level "
        << r.dwSensitiveLevel << " noise " << r.nNoiseThreshold;
      break;
    }
    case VLQ_AUDIO_PARAM_BANDPASS: {
      VLQ_AUDIO_BANDPASS_SETTING r{};
      o << e.GetParameter(id, &r) << " low " << int(r.bLowPass) << " high " << int(r.bHighPass) << " cutoffs "
        << r.dwLowPassCutoff << " " << r.dwHighPassCutoff;
      break;
    }
    case VLQ_AUDIO_PARAM_OUTPUT_FORMAT:
    case VLQ_AUDIO_PARAM_CALLBACK_FORMAT: {
      VLQ_AUDIO_FORMAT_BLOCK r{};
      o << e.GetParameter(id, &r) << " format " << int(r.fmt.bUseOriginal) << " " << r.fmt.dwChannels << " "
        << r.fmt.dwBitsPerSample << " " << r.fmt.dwSamplingRate;
      break;
    }
    case VLQ_AUDIO_PARAM_VOLUME: {
      double v = 0;
      o << e.GetParameter(id, &v) << " volume " << v;
      break;
    }
    case VLQ_AUDIO_PARAM_CHANNEL_MIX: {
      int32_t v = 0;
      o << e.GetParameter(id, &v) << " mix " << v;
      break;
    }
    case VLQ_AUDIO_PARAM_SPECTRUM_INFO:
    case VLQ_AUDIO_PARAM_LOUDNESS_INFO: {
      VLQ_AUDIO_LEVEL_INFO r{0, 1, nullptr, 0, 0};  // the channel count only
      o << e.GetParameter(id, &r) << " on " << int(r.bEnable);
      break;
    }
    default: {
      // Serves both analysis ids, which share one record type. An id without a case of its own
      // would land here too and be read through the wrong record.
      VLQ_AUDIO_ANALYZE_INFO r{};
      r.dwUnit = 1;
      o << e.GetParameter(id, &r) << " on " << int(r.bEnable) << " at " << r.dwFrequency << " threshold "
        << r.dThreshold;
      break;
    }
  }
  return o.str();
}

// Each parameter set alone reads back through its own id and through no
// other: a setter or getter on the wrong id fails here.
TEST(AudioEngine, EachParameterReadsBackThroughItsOwnIdOnly) {
  using Engine = vlqaprcs::CAudioProcessEngine;
  const struct {
    int32_t id;
    // The records are locals of these lambdas and are gone when the call returns. The later reads
    // therefore need the engine to hold its own copy of each setting.
    std::function<int32_t(Engine&)> set;
    // The full text ReadParameter() gives once the setting is made, with the result code 0 in
    // front. The values have to differ from the defaults, or the row proves nothing.
    const char* want;
  } cases[] = {
      {VLQ_AUDIO_PARAM_SPECTRUM,
       [](Engine& e) {
         VLQ_AUDIO_SPECTRUM r{1, {}};
         return e.SetParameter(VLQ_AUDIO_PARAM_SPECTRUM, &r);
       },
       "0 on 1"},
      {VLQ_AUDIO_PARAM_EQ,
       [](Engine& e) {
         VLQ_AUDIO_EQ_SETTING r{1, VLQ_EQ_PRESET_ROCK, {}};
         return e.SetParameter(VLQ_AUDIO_PARAM_EQ, &r);
       },
       "0 on 1 preset 3"},
      {VLQ_AUDIO_PARAM_LOUDNESS,
       [](Engine& e) {
         VLQ_AUDIO_LOUDNESS_SETTING r{1, 1, 3, -25, 0, 0};
         return e.SetParameter(VLQ_AUDIO_PARAM_LOUDNESS, &r);
       },
       "0 lc 1 gc 1 level 3 noise -25"},
      {VLQ_AUDIO_PARAM_BANDPASS,
       [](Engine& e) {
         VLQ_AUDIO_BANDPASS_SETTING r{1, 1, 8000, 100};
         return e.SetParameter(VLQ_AUDIO_PARAM_BANDPASS, &r);
       },
       "0 low 1 high 1 cutoffs 8000 100"},
      {VLQ_AUDIO_PARAM_OUTPUT_FORMAT,
       [](Engine& e) {
         VLQ_AUDIO_FORMAT_BLOCK r = Format(1, 16, 32000);
         return e.SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &r);
       },
       "0 format 0 1 16 32000"},
      {VLQ_AUDIO_PARAM_VOLUME,
       [](Engine& e) {
         double v = 0.25;
         return e.SetParameter(VLQ_AUDIO_PARAM_VOLUME, &v);
       },
       "0 volume 0.25"},
      {VLQ_AUDIO_PARAM_CHANNEL_MIX,
       [](Engine& e) {
         int32_t v = 1;
         return e.SetParameter(VLQ_AUDIO_PARAM_CHANNEL_MIX, &v);
       },
       "0 mix 1"},
      {VLQ_AUDIO_PARAM_CALLBACK_FORMAT,
       [](Engine& e) {
         VLQ_AUDIO_FORMAT_BLOCK r = Format(6, 24, 44100);
         return e.SetParameter(VLQ_AUDIO_PARAM_CALLBACK_FORMAT, &r);
       },
       "0 format 0 6 24 44100"},
      {VLQ_AUDIO_PARAM_SPECTRUM_INFO,
       [](Engine& e) {
         VLQ_AUDIO_LEVEL_INFO r{1, 0, nullptr, 0, 0};
         return e.SetParameter(VLQ_AUDIO_PARAM_SPECTRUM_INFO, &r);
       },
       "0 on 1"},
      {VLQ_AUDIO_PARAM_LOUDNESS_INFO,
       [](Engine& e) {
         VLQ_AUDIO_LEVEL_INFO r{1, 0, nullptr, 0, 0};
         return e.SetParameter(VLQ_AUDIO_PARAM_LOUDNESS_INFO, &r);
       },
       "0 on 1"},
      {VLQ_AUDIO_PARAM_ANALYZE_SNR,
       [](Engine& e) {
         VLQ_AUDIO_ANALYZE_INFO r{};
         r.bEnable = 1, r.dwFrequency = 2000, r.dThreshold = -70;
         return e.SetParameter(VLQ_AUDIO_PARAM_ANALYZE_SNR, &r);
       },
       "0 on 1 at 2000 threshold -70"},
      {VLQ_AUDIO_PARAM_ANALYZE_THDN,
       [](Engine& e) {
         VLQ_AUDIO_ANALYZE_INFO r{};
         r.bEnable = 1, r.dwFrequency = 3000, r.dThreshold = -60;
         return e.SetParameter(VLQ_AUDIO_PARAM_ANALYZE_THDN, &r);
       },
       "0 on 1 at 3000 threshold -60"},
  };
  // Declared before the engines that hold its address, so it outlives them.
  NoOutput out;
  // Each engine has run once: a run, like setting either analysis, hands
  // the analyser both analysis settings.
  auto ran = [&] {
    auto e = std::make_unique<Engine>(&out);
    e->Start();
    e->Stop();
    return e;
  };
  std::vector<std::string> defaults;
  {
    auto e = ran();
    // Without these libraries the equaliser and loudness calls answer with an error instead of
    // their settings, and those rows would fail for the wrong reason.
    ASSERT_TRUE(e->Libraries().EqUsable() && e->Libraries().LoudnessUsable()) << "the effect libraries beside the test";
    // Filled in id order from 0, so the id is also the index.
    for (int32_t id = 0; id <= VLQ_AUDIO_PARAM_ANALYZE_THDN; id++) defaults.push_back(ReadParameter(*e, id));
  }
  // One row for each id: a parameter added to the engine needs a row here before the test passes
  // again.
  ASSERT_EQ(std::size(cases), defaults.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new engine for each row, so that no setting of an earlier row is left in it.
    auto engine = ran();
    Engine& e = *engine;
    ASSERT_EQ(c.set(e), 0);
    EXPECT_NE(defaults[size_t(c.id)], c.want);  // the setting shows
    for (int32_t id = 0; id <= VLQ_AUDIO_PARAM_ANALYZE_THDN; id++)
      EXPECT_EQ(ReadParameter(e, id), id == c.id ? std::string(c.want) : defaults[size_t(id)]) << "read as " << id;
  }
}

// The filter module copied into a folder of its own with some of the
// libraries beside it.
struct ModuleCopy {
  // Each pair is a file name in the build's folder and the name it gets in the copy, so one
  // library can stand in for another. The counter gives every copy its own path, because loading a
  // path that is already loaded returns the earlier module. A missing source file throws.
  explicit ModuleCopy(const std::vector<std::pair<std::string, std::string>>& files) {
    dir = Scratch("mod" + std::to_string(++count));
    std::filesystem::create_directories(dir);
    for (const auto& [from, to] : files)
      std::filesystem::copy_file(velktest::bin_dir() + "/" + from, dir + "/" + to,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // Creates the processor from this very copy: it loads the module by path and asks its class
  // factory directly, so the registered module plays no part. Returns null when a step fails. The
  // module is left loaded, since the returned object runs code inside it.
  CComPtr<IVelkCodecControl> Create() {
    std::u16string path;
    // Widens byte by byte, which is right for ASCII paths only.
    for (char c : dir + "/vlqaprcs.so") path.push_back(char16_t(c));
    HMODULE m = LoadLibraryW(path.c_str());
    if (!m) return nullptr;
    auto get = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(m, "DllGetClassObject")));
    CComPtr<IClassFactory> factory;
    if (!get || FAILED(get(CLSID_VelkAudioProcessor, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
      return nullptr;
    CComPtr<IVelkCodecControl> cc;
    factory->CreateInstance(nullptr, IID_IVelkCodecControl, reinterpret_cast<void**>(&cc));
    return cc;
  }
  std::string dir;
  static inline int count = 0;
};

TEST(EffectLibraries, OnlyWhatIsBesideTheModuleIsLoaded) {
  // The check on the tempo library asks the whole process, not this one module. The case without
  // it therefore runs before the case that loads it.
  const struct {
    bool tempo;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tempo ? "with a tempo library" : "without a tempo library");
    std::vector<std::pair<std::string, std::string>> files = {{"vlqaprcs.so", "vlqaprcs.so"},
                                                              {"vlqeqprcs_x64.so", "vlqeqprcs_x64.so"}};
    // The loudness library takes the tempo name, not its own, so the loudness calls below still
    // find nothing and answer -7.
    if (c.tempo) files.push_back({"vlqldnsctrl_x64.so", "vlqtempoeff_x64.so"});  // any loadable library
    ModuleCopy copy(files);
    CComPtr<IVelkCodecControl> cc = copy.Create();
    ASSERT_TRUE(cc);
    VLQ_AUDIO_EQ_SETTING eq{1, 0, {}};
    EXPECT_EQ(cc->SetParameter(VLQ_AUDIO_PARAM_EQ, &eq), 0);
    VLQ_AUDIO_BANDPASS_SETTING bp{1, 1, 8000, 100};
    EXPECT_EQ(cc->SetParameter(VLQ_AUDIO_PARAM_BANDPASS, &bp), 0);
    VLQ_AUDIO_LOUDNESS_SETTING ld{1, 0, 1, -40, 0, 0};
    EXPECT_EQ(cc->SetParameter(VLQ_AUDIO_PARAM_LOUDNESS, &ld), -7);
    // A read that answers -7 leaves the caller's record alone: the -40 put in before the call is
    // still there.
    EXPECT_EQ(cc->GetParameter(VLQ_AUDIO_PARAM_LOUDNESS, &ld), -7);
    EXPECT_EQ(ld.nNoiseThreshold, -40);
    EXPECT_EQ(GetModuleHandleW(u"vlqtempoeff_x64.dll") != nullptr, c.tempo);
    cc.Release();
  }
}

TEST(EffectLibraries, AFailedControllerCreationIsReported) {
  ModuleCopy copy({{"vlqaprcs.so", "vlqaprcs.so"}, {"test_audio_fake_loudness.so", "vlqldnsctrl_x64.so"}});
  CComPtr<IVelkCodecControl> cc = copy.Create();
  ASSERT_TRUE(cc);
  VLQ_AUDIO_LOUDNESS_SETTING ld{1, 1, 2, -20, 0, 0};
  EXPECT_EQ(cc->SetParameter(VLQ_AUDIO_PARAM_LOUDNESS, &ld), -2);
  VLQ_AUDIO_EQ_SETTING eq{1, 0, {}};
  EXPECT_EQ(cc->SetParameter(VLQ_AUDIO_PARAM_EQ, &eq), -7);  // no equaliser library there
}

// Callback records collected with the thread they arrived on.
struct Collected {
  // Guards the set and the vectors, which the callback thread fills. `calls` is atomic so that a
  // test can poll it without the lock, and `sleepMs` has to be set before the callback is
  // installed.
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::vector<uint32_t> sizes;
  std::vector<VLQ_AUDIO_PRCS_FORMAT> formats;  // bUseOriginal 9: no format
  std::vector<uint32_t> versions;
  std::atomic<int> calls{0};
  int sleepMs = 0;

  void Take(uint32_t size, const VLQ_AUDIO_FORMAT_BLOCK* f, uint32_t version) {
    {
      std::lock_guard<std::mutex> g(lock);
      threads.insert(std::this_thread::get_id());
      sizes.push_back(size);
      // The format is copied during the call, and the 9 stands in when there is none, so each
      // delivery has an entry at the same index in every vector.
      formats.push_back(f ? f->fmt : VLQ_AUDIO_PRCS_FORMAT{9, 0, 0, 0});
      versions.push_back(version);
    }
    if (sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    // Counted last, after the sleep, so the number is of calls that have finished their work, and
    // a test that sees it rise finds the record already stored.
    calls++;
  }
  // Both functions are static so that they fit a plain function pointer; the object comes back
  // through the context. Kind 1 delivers the extended record and kind 0 the plain one. Pairing a
  // function with the wrong kind would read the record through the wrong layout.
  static void CALLBACK Ex(void* record, void* ctx) {
    auto* r = static_cast<VLQ_AUDIO_PRCS_DATA_EX*>(record);
    EXPECT_EQ(r->llVideoLatency, 0);
    static_cast<Collected*>(ctx)->Take(r->dwDataSize, r->pNewFormat, r->dwVersion);
  }
  static void CALLBACK Plain(void* record, void* ctx) {
    auto* r = static_cast<VLQ_AUDIO_PRCS_DATA*>(record);
    static_cast<Collected*>(ctx)->Take(r->dwDataSize, r->pNewFormat, 0);
  }
};

TEST(AudioEngineCallback, BothKindsArriveOnTheCallbackThread) {
  for (int kind : {1, 0}) {
    SCOPED_TRACE(kind);
    NoOutput out;
    vlqaprcs::CAudioProcessEngine e(&out);
    const WAVEFORMATEX wf = Wave(48000, 2, 16);
    ASSERT_EQ(e.SetInputFormat(&wf), S_OK);
    VLQ_AUDIO_FORMAT_BLOCK monoCb = Format(1, 16, 48000);
    ASSERT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_CALLBACK_FORMAT, &monoCb), 0);
    Collected got;
    void* fn = reinterpret_cast<void*>(kind ? &Collected::Ex : &Collected::Plain);
    ASSERT_EQ(e.SetCallback(kind, fn, &got), 0);
    ASSERT_EQ(e.SetCallback(kind, fn, &got), 0);  // the same again changes nothing
    ASSERT_EQ(e.Start(), 0);
    std::vector<int16_t> block = Sine(1000, 8000, 48000, 2, 480);
    for (int i = 0; i < 20; i++) {
      // The engine gets a writable pointer, so every round feeds a fresh copy of the block. Its
      // 480 frames last 10 ms, which is the step of 100000 in the time stamp.
      std::vector<int16_t> b = block;
      e.ProcessBlock(reinterpret_cast<uint8_t*>(b.data()), uint32_t(b.size() * 2), i * 100000, 0);
      // Holds back only until the first callback has come. After that the condition stays true and
      // the blocks follow without a pause, so several may arrive in one call, or some not before
      // the stop.
      ASSERT_TRUE(vt::WaitUntil([&] { return got.calls > 0; }, 5000));
    }
    e.Stop();
    // `got` is destroyed before the engine, so the callback that points to it has to be cleared
    // first.
    ASSERT_EQ(e.SetCallback(kind, nullptr, nullptr), 0);
    std::lock_guard<std::mutex> g(got.lock);
    ASSERT_FALSE(got.sizes.empty());
    EXPECT_EQ(got.threads.size(), 1u);
    EXPECT_EQ(got.threads.count(std::this_thread::get_id()), 0u);
    uint32_t total = 0;
    for (uint32_t s : got.sizes) {
      EXPECT_GT(s, 0u);  // never called without data
      EXPECT_EQ(s % 960, 0u);  // mono halves the 1920-byte blocks
      total += s;
    }
    // An upper bound and not an exact sum, because data still waiting when the engine stops need
    // not be delivered.
    EXPECT_LE(total, 20u * 960);
    EXPECT_EQ(got.formats[0].dwChannels, 1u);  // the first delivery carries the format
    // Later deliveries come without a format, since it has not changed; 9 is the mark Take()
    // stores for that.
    for (size_t i = 1; i < got.formats.size(); i++) EXPECT_EQ(got.formats[i].bUseOriginal, 9);
    for (uint32_t v : got.versions) EXPECT_EQ(v, kind ? 1u : 0u);
  }
}

// The feeder pushes blocks with no pause while each callback takes 20 ms, so data is always
// waiting when Stop() is called. Stopping and clearing must not work through that backlog: both
// together have 500 ms.
TEST(AudioEngineCallback, StopUnderLoadEndsWithinTheWait) {
  NoOutput out;
  vlqaprcs::CAudioProcessEngine e(&out);
  const WAVEFORMATEX wf = Wave(48000, 2, 16);
  ASSERT_EQ(e.SetInputFormat(&wf), S_OK);
  Collected got;
  got.sleepMs = 20;  // a slow application
  ASSERT_EQ(e.SetCallback(1, reinterpret_cast<void*>(&Collected::Ex), &got), 0);
  ASSERT_EQ(e.Start(), 0);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    std::vector<int16_t> block = Sine(1000, 8000, 48000, 2, 480);
    for (int64_t i = 0; feeding; i++) {
      std::vector<int16_t> b = block;
      e.ProcessBlock(reinterpret_cast<uint8_t*>(b.data()), uint32_t(b.size() * 2), i * 100000, 0);
    }
  });
  ASSERT_TRUE(vt::WaitUntil([&] { return got.calls >= 3; }, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  e.Stop();
  ASSERT_EQ(e.SetCallback(1, nullptr, nullptr), 0);
  const auto waited = std::chrono::steady_clock::now() - t0;
  // Returned only after the running callback ended, and none comes later.
  const int after = got.calls;
  // The feeder has kept pushing blocks since the callback was cleared. If one of them still
  // reached the old callback, the count would now be above `after`.
  feeding = false;
  feeder.join();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 500);
  EXPECT_EQ(got.calls, after);
}

// Clearing the callback from another thread returns only after the
// running call ended; from inside the callback it returns at once, the
// loop ends behind it, and a callback set later gets the deliveries.
TEST(AudioEngineCallback, ClearingWaitsForTheRunningCallOrComesFromInsideIt) {
  // What the callbacks and the test threads share. The flags and the counter are used under `m`;
  // `engine` and the replacement are set before the engine starts and then only read.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false, returned = false;
    int calls = 0;
    vlqaprcs::CAudioProcessEngine* engine = nullptr;
    void* replacement = nullptr;  // set from inside the first call
    void* replacementCtx = nullptr;
    bool clearInside = false;
    static void CALLBACK Blocking(void*, void* ctx) {
      auto* g = static_cast<Gate*>(ctx);
      std::unique_lock<std::mutex> l(g->m);
      g->calls++;
      g->entered = true;
      g->cv.notify_all();
      // Keeps the engine's callback thread inside the call until the test says otherwise. The wait
      // gives the mutex up, so the test can look at the flags meanwhile.
      g->cv.wait(l, [&] { return g->release; });
      g->returned = true;
    }
    static void CALLBACK Inside(void*, void* ctx) {
      auto* g = static_cast<Gate*>(ctx);
      int calls;
      {
        std::lock_guard<std::mutex> l(g->m);
        calls = ++g->calls;
      }
      if (calls == 1) {
        // Made on the callback thread itself, with the mutex free. If SetCallback waited for the
        // running call here, it would wait for itself for ever. `returned` is set only after it
        // has come back, and a null replacement clears the callback.
        EXPECT_EQ(g->engine->SetCallback(1, g->replacement, g->replacementCtx), 0);
        std::lock_guard<std::mutex> l(g->m);
        g->returned = true;
      }
    }
  };
  const WAVEFORMATEX wf = Wave(48000, 2, 16);
  const std::vector<int16_t> block = Sine(1000, 8000, 48000, 2, 480);
  auto feed = [&](vlqaprcs::CAudioProcessEngine& e, int64_t i) {
    std::vector<int16_t> b = block;
    e.ProcessBlock(reinterpret_cast<uint8_t*>(b.data()), uint32_t(b.size() * 2), i * 100000, 0);
  };
  {
    SCOPED_TRACE("from another thread");
    NoOutput out;
    vlqaprcs::CAudioProcessEngine e(&out);
    ASSERT_EQ(e.SetInputFormat(&wf), S_OK);
    Gate g;
    ASSERT_EQ(e.SetCallback(1, reinterpret_cast<void*>(&Gate::Blocking), &g), 0);
    ASSERT_EQ(e.Start(), 0);
    feed(e, 0);
    {
      // Makes sure the call is running before it is cleared; otherwise there might be nothing to
      // wait for.
      std::unique_lock<std::mutex> l(g.m);
      ASSERT_TRUE(g.cv.wait_for(l, std::chrono::seconds(20), [&] { return g.entered; }));
    }
    std::atomic<bool> cleared{false};
    bool returnedFirst = false;
    std::thread clearer([&] {
      EXPECT_EQ(e.SetCallback(1, nullptr, nullptr), 0);
      std::lock_guard<std::mutex> l(g.m);
      // Looked at as soon as SetCallback is back: it is true only if the running callback had
      // ended by then.
      returnedFirst = g.returned;
      cleared = true;
    });
    // Nobody has released the callback yet, so clearing it cannot be done. The clearer thread may
    // not even have started at this point, so the real proof is `returnedFirst`.
    EXPECT_FALSE(cleared.load());
    {
      std::lock_guard<std::mutex> l(g.m);
      g.release = true;
      g.cv.notify_all();
    }
    clearer.join();
    EXPECT_TRUE(returnedFirst);
    // These blocks find no callback, so the count must stay at the one call that was held up.
    for (int i = 1; i < 5; i++) feed(e, i);
    e.Stop();
    std::lock_guard<std::mutex> l(g.m);
    EXPECT_EQ(g.calls, 1);
  }
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced from inside" : "cleared from inside");
    NoOutput out;
    vlqaprcs::CAudioProcessEngine e(&out);
    ASSERT_EQ(e.SetInputFormat(&wf), S_OK);
    Gate g;
    Collected later;
    g.engine = &e;
    // With no replacement set, the first call passes null and so clears the callback instead.
    if (replace) g.replacement = reinterpret_cast<void*>(&Collected::Ex), g.replacementCtx = &later;
    ASSERT_EQ(e.SetCallback(1, reinterpret_cast<void*>(&Gate::Inside), &g), 0);
    ASSERT_EQ(e.Start(), 0);
    feed(e, 0);
    ASSERT_TRUE(vt::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> l(g.m);
          return g.returned;
        },
        20000));
    // Cleared: a callback set afterwards from outside takes over.
    if (!replace) {
      ASSERT_EQ(e.SetCallback(1, reinterpret_cast<void*>(&Collected::Ex), &later), 0);
    }
    // Goes to `later` in both variants, which shows that the engine can still deliver after a
    // change made from inside a callback.
    feed(e, 1);
    EXPECT_TRUE(vt::WaitUntil([&] { return later.calls > 0; }, 20000));
    e.Stop();
    ASSERT_EQ(e.SetCallback(1, nullptr, nullptr), 0);
    std::lock_guard<std::mutex> l(g.m);
    EXPECT_EQ(g.calls, 1);
  }
}

TEST(AudioEngineMeasurements, SpectrumLevelsAndThdN) {
  NoOutput out;
  vlqaprcs::CAudioProcessEngine e(&out);
  const WAVEFORMATEX wf = Wave(48000, 2, 16);
  ASSERT_EQ(e.SetInputFormat(&wf), S_OK);
  VLQ_AUDIO_LEVEL_INFO on{1, 0, nullptr, 0, 0};
  ASSERT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_SPECTRUM_INFO, &on), 0);
  ASSERT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_LOUDNESS_INFO, &on), 0);
  VLQ_AUDIO_ANALYZE_INFO thdn{};
  thdn.bEnable = 1;
  thdn.dwFrequency = 1000;
  thdn.dThreshold = -999.0;
  ASSERT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_ANALYZE_THDN, &thdn), 0);
  ASSERT_EQ(e.Start(), 0);
  // Full scale 1 kHz, then a sine with a -40 dB third harmonic.
  std::vector<int16_t> full = Sine(1000, 32767, 48000, 2, 480);
  e.ProcessBlock(reinterpret_cast<uint8_t*>(full.data()), uint32_t(full.size() * 2), 0, 0);
  std::vector<int32_t> levels(2 * 256);
  VLQ_AUDIO_LEVEL_INFO get{0, 0, levels.data(), 0, 0};
  ASSERT_EQ(e.GetParameter(VLQ_AUDIO_PARAM_SPECTRUM_INFO, &get), 0);
  EXPECT_EQ(get.dwChannels, 2u);
  EXPECT_NEAR(levels[10], 0, 1);
  EXPECT_NEAR(levels[256 + 10], 0, 1);
  EXPECT_LT(levels[30], -60);
  // Unit 2 gives the same level as a percentage: 0 dB of full scale becomes 100.
  get.dwUnit = 2;
  e.GetParameter(VLQ_AUDIO_PARAM_SPECTRUM_INFO, &get);
  EXPECT_NEAR(levels[10], 100, 1);

  std::vector<int16_t> half(480 * 2, 0);
  // A single peak in the very last frame, positive on the left and negative on the right. 16384 of
  // 32768 is one half, or -6 dB. It shows that the whole block is searched and that the sign does
  // not count.
  half[958] = 16384;
  half[959] = -16384;
  e.ProcessBlock(reinterpret_cast<uint8_t*>(half.data()), uint32_t(half.size() * 2), 0, 0);
  std::vector<int32_t> loud(3);
  VLQ_AUDIO_LEVEL_INFO lget{0, 0, loud.data(), 0, 0};
  ASSERT_EQ(e.GetParameter(VLQ_AUDIO_PARAM_LOUDNESS_INFO, &lget), 0);
  EXPECT_EQ(loud[1], -6);
  EXPECT_EQ(loud[2], -6);
  // Entry 0 covers all channels and the others follow it. It is the louder of the two, not their
  // sum, which would cancel out to silence here.
  EXPECT_EQ(loud[0], -6);

  // Two seconds with a third harmonic at 0.01 of the tone, which is 1 % or -40 dB, fed as twenty
  // blocks of 100 ms.
  const std::vector<int16_t> distorted = Sine(1000, 16000, 48000, 2, 48000 * 2, 0.01);
  for (size_t off = 0; off < distorted.size(); off += 9600) {
    std::vector<int16_t> b(distorted.begin() + off, distorted.begin() + off + 9600);
    e.ProcessBlock(reinterpret_cast<uint8_t*>(b.data()), uint32_t(b.size() * 2), 0, 0);
  }
  VLQ_AUDIO_ANALYZE_INFO res{};
  // Unit 3 asks for a percentage, so 1.0 is expected; the read with unit 1 at the end gives the
  // same result in decibels, -40.
  res.dwUnit = 3;
  ASSERT_TRUE(vt::WaitUntil(
      [&] {
        e.GetParameter(VLQ_AUDIO_PARAM_ANALYZE_THDN, &res);
        return res.dValue[0] > 0 && res.dValue[1] > 0;
      },
      10000));
  // The first second is the full-scale frame's and the silent one's mix
  // for at most 20 ms; the later seconds are the distorted sine alone.
  ASSERT_TRUE(vt::WaitUntil(
      [&] {
        e.GetParameter(VLQ_AUDIO_PARAM_ANALYZE_THDN, &res);
        return std::fabs(res.dValue[0] - 1.0) < 0.05;
      },
      10000))
      << res.dValue[0];
  EXPECT_NEAR(res.dValue[1], 1.0, 0.05);
  EXPECT_EQ(res.dPeakFrequency[0], 1000.0);
  res.dwUnit = 1;
  e.GetParameter(VLQ_AUDIO_PARAM_ANALYZE_THDN, &res);
  EXPECT_NEAR(res.dValue[0], -40, 0.5);
  e.Stop();
}

TEST(AudioEngineMeasurements, SpectrumOfWideSamplesReadsTheSamples) {
  // The same tone as 16-bit and as 24-bit samples gives the same levels.
  std::vector<int32_t> levels[2];
  for (int wide = 0; wide < 2; wide++) {
    NoOutput out;
    vlqaprcs::CAudioProcessEngine e(&out);
    const WAVEFORMATEX wf = Wave(48000, 2, wide ? 24 : 16);
    ASSERT_EQ(e.SetInputFormat(&wf), S_OK);
    VLQ_AUDIO_SPECTRUM on{1, {}};
    ASSERT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_SPECTRUM, &on), 0);
    ASSERT_EQ(e.Start(), 0);
    const std::vector<int16_t> tone = Sine(3000, 12000, 48000, 2, 512);
    std::vector<uint8_t> data;
    for (int16_t v : tone) {
      // Samples are little-endian, so the extra low byte goes first. It adds less than one 16-bit
      // step and must not move a level, while code that read the data as 16-bit values would see
      // something quite different.
      if (wide) data.push_back(0x55);
      data.push_back(uint8_t(v));
      // Made unsigned before the shift, so that a negative sample gives its plain upper byte.
      data.push_back(uint8_t(uint16_t(v) >> 8));
    }
    e.ProcessBlock(data.data(), uint32_t(data.size()), 0, 0);
    VLQ_AUDIO_SPECTRUM got{};
    ASSERT_EQ(e.GetParameter(VLQ_AUDIO_PARAM_SPECTRUM, &got), 0);
    levels[wide].assign(got.nLevel, got.nLevel + 256);
    e.Stop();
  }
  EXPECT_EQ(std::max_element(levels[0].begin(), levels[0].end()) - levels[0].begin(), 32);  // 3 kHz of 48 in 512
  EXPECT_EQ(levels[1], levels[0]);
}

// Collects what the engine delivers, in samples of its own allocator.
class CapturingOutput : public vlqaprcs::IEngineOutput {
 public:
  CapturingOutput() {
    HRESULT hr = S_OK;
    CUnknown* u = CMemAllocator::CreateInstance(nullptr, &hr);
    // CreateInstance returns the object without a reference. This query takes the first one, which
    // `alloc` then owns.
    u->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc));
    ALLOCATOR_PROPERTIES want{8, 1 << 18, 1, 0}, got{};
    alloc->SetProperties(&want, &got);
    // An allocator hands out buffers only once it is committed, and its sizes have to be set
    // before that.
    alloc->Commit();
  }
  ~CapturingOutput() { alloc->Decommit(); }
  HRESULT GetOutputBuffer(IMediaSample** s) override { return alloc->GetBuffer(s, nullptr, nullptr, 0); }
  HRESULT DeliverOutput(IMediaSample* s) override {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // The mixer test polls Count() while the engine is still delivering, so both sides need the
    // lock.
    std::lock_guard<std::mutex> g(lock);
    const auto* v = reinterpret_cast<const int16_t*>(p);
    samples.insert(samples.end(), v, v + s->GetActualDataLength() / 2);
    return S_OK;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    // Counts int16_t values over all channels; divide by the channel count for frames.
    return samples.size();
  }
  CComPtr<IMemAllocator> alloc;
  std::mutex lock;
  std::vector<int16_t> samples;
};

TEST(AudioEngine, GrowsBlocksWithinItsBuffers) {
  // Mono 8 kHz to eight channels at 48 kHz: every sample copied to each
  // channel and the rate multiplied by six.
  CapturingOutput out;
  vlqaprcs::CAudioProcessEngine e(&out);
  VLQ_AUDIO_FORMAT_BLOCK eight = Format(8, 16, 48000);
  ASSERT_EQ(e.SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &eight), 0);
  const WAVEFORMATEX wf = Wave(8000, 1, 16);
  ASSERT_EQ(e.SetInputFormat(&wf), S_OK);
  ASSERT_EQ(e.Start(), 0);
  const std::vector<int16_t> tone = Sine(440, 10000, 8000, 1, 8000);
  for (size_t off = 0; off < tone.size(); off += 800) {
    std::vector<int16_t> b(tone.begin() + long(off), tone.begin() + long(off + 800));
    // Each block grows 48 times: 1600 bytes in, and 800 * 6 frames of 8 channels, or 76800 bytes,
    // out. A sample at 8 kHz lasts 125 microseconds, hence the factor of 1250 units.
    e.ProcessBlock(reinterpret_cast<uint8_t*>(b.data()), 1600, int64_t(off) * 1250, 0);
  }
  e.Stop();
  std::lock_guard<std::mutex> g(out.lock);
  EXPECT_NEAR(double(out.samples.size()) / 8, 48000, 300);
  for (uint32_t c : {0u, 7u}) EXPECT_NEAR(ToneAmplitude(out.samples, 8, c, 440, 48000, 4800), 10000, 150) << c;
}

// Master and slave carry constant values, so one mixed sample tells which part of the slave it was
// added to. At 25 ms the later slave has not begun and 1000 is left; the earlier one is already 75
// ms into its data and gives 1000 + 500.
TEST(AudioEngineMixer, SlavesAlignToTheMastersTimeStamps) {
  constexpr int64_t kMs = 10000;
  const struct {
    int64_t slaveOffset;  // of the slave's first block against the master's
    int16_t head;         // the slave's first 50 ms
    int16_t at25, at75;   // mixed left samples at 25 and 75 ms
  } cases[] = {
      {50 * kMs, 500, 1000, 1500},  // later: 50 ms of silence first
      {-50 * kMs, 300, 1500, 1500},  // earlier: its first 50 ms are dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slaveOffset);
    CapturingOutput out;
    vlqaprcs::CAudioProcessEngine e(&out);
    const WAVEFORMATEX wf = Wave(48000, 2, 16);
    ASSERT_EQ(e.SetInputFormat(&wf), S_OK);
    VLQ_AUDIO_FORMAT_BLOCK f = Format(2, 16, 48000);
    VLQ_AUDIO_LINE_INFO info{0, 0, 0};
    ASSERT_EQ(e.MixerAddLine(1, &f, &info), 0);
    ASSERT_EQ(e.Start(), 0);
    const int64_t ref = 5000000;
    std::vector<int16_t> master(4800 * 2, 1000), slave(9600 * 2, 500);
    // The first 2400 frames are 50 ms. In the second case they hold 300, so a mixer that failed to
    // drop them would give 1300 at 25 ms instead of 1500.
    std::fill(slave.begin(), slave.begin() + 2400 * 2, c.head);
    VLQ_AUDIO_PRCS_DATA_EX d{1, 1, uint32_t(slave.size() * 2), reinterpret_cast<uint8_t*>(slave.data()),
                             0, c.slaveOffset, ref, 0, 1.0, nullptr};
    // The master's first block starts the mixer's clock.
    e.ProcessBlock(reinterpret_cast<uint8_t*>(master.data()), uint32_t(master.size() * 2), 0, ref);
    ASSERT_EQ(e.MixerPushLineData(&d), 0);
    ASSERT_TRUE(vt::WaitUntil([&] { return out.Count() >= 2 * 3600; }, 5000));
    e.Stop();
    std::lock_guard<std::mutex> g(out.lock);
    // Frame 1200 is at 25 ms and frame 3600 at 75 ms; the factor of 2 steps over both channels.
    EXPECT_NEAR(out.samples[2 * 1200], c.at25, 2);
    EXPECT_NEAR(out.samples[2 * 3600], c.at75, 2);
  }
}

TEST(AudioEngineMixer, LineTableAndParameters) {
  NoOutput out;
  vlqaprcs::CAudioProcessEngine e(&out);
  const WAVEFORMATEX wf = Wave(48000, 2, 16);
  ASSERT_EQ(e.SetInputFormat(&wf), S_OK);
  VLQ_AUDIO_FORMAT_BLOCK f = Format(2, 16, 48000);
  VLQ_AUDIO_LINE_INFO info{0, 0, 0};
  EXPECT_EQ(e.MixerAddLine(0, &f, &info), -2);
  // The queue table has 16 entries: line ids from 16 on are refused.
  EXPECT_EQ(e.MixerAddLine(16, &f, &info), -2);
  EXPECT_EQ(e.MixerAddLine(1000, &f, &info), -2);
  for (int id = 1; id < 16; id++) EXPECT_EQ(e.MixerAddLine(id, &f, &info), 0) << id;
  EXPECT_EQ(e.MixerAddLine(3, &f, &info), -2);
  // Settings out of range are adjusted, not refused: the buffer is held between 1000 and 8000 ms,
  // level 5 comes down to 2, and flags of 0 turn into 7. The third row is within range and comes
  // back unchanged.
  const struct {
    VLQ_AUDIO_MIX_PARAM in;
    VLQ_AUDIO_MIX_PARAM want;
  } cases[] = {
      {{1, 0, 500, 0, 0}, {1, 0, 1000, 0, 0}},
      {{0, 5, 9000, 0, 0}, {7, 2, 8000, 0, 0}},
      {{3, 1, 2000, 0, 0}, {3, 1, 2000, 0, 0}},
  };
  for (const auto& c : cases) {
    VLQ_AUDIO_MIX_PARAM p = c.in, got{};
    ASSERT_EQ(e.MixerSetParam(&p), 0);
    ASSERT_EQ(e.MixerGetParam(&got), 0);
    EXPECT_EQ(got.dwFlags, c.want.dwFlags);
    EXPECT_EQ(got.dwLevel, c.want.dwLevel);
    EXPECT_EQ(got.dwBufferMs, c.want.dwBufferMs);
  }
  ASSERT_EQ(e.Start(), 0);
  VLQ_AUDIO_MIX_PARAM p{7, 0, 1000, 0, 0};
  // These values are valid; the refusal is for the running engine, as with the output format.
  EXPECT_EQ(e.MixerSetParam(&p), -6);
  // A push to an unknown line is refused.
  std::vector<int16_t> b(960, 0);
  VLQ_AUDIO_PRCS_DATA_EX d{1, 40, 1920, reinterpret_cast<uint8_t*>(b.data()), 0, 0, 0, 0, 1.0, nullptr};
  EXPECT_EQ(e.MixerPushLineData(&d), -2);
  // The same record with just the line changed to one that was added, so the refusal before was
  // down to the id.
  d.nLineID = 2;
  EXPECT_EQ(e.MixerPushLineData(&d), 0);
  e.Stop();
}

}  // namespace
