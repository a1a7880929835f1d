// The settings the recording object sends to its encoders and multiplexers,
// checked through recording fakes of their configuration interfaces; and
// the elementary-stream callback record changing under running callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoder_graph.h"
#include "encoder_table.h"
#include "streams.h"
#include "testing.h"
#include "velk_outside_encoders.h"
#include "velk_ts_mux.h"

namespace recgraphs {
namespace {

using VelkEncoderAPI::CEncoderGraph;

// One recorded setting: the key's readable name and its value. The defaulted equality lets a whole
// vector of these be compared at once, so a test checks names, values and order together.
struct Sent {
  std::string key;
  LONG value;
  bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by argument lookup and prints a failed sequence as RCMode=3 instead of raw
// bytes.
void PrintTo(const Sent& s, std::ostream* os) { *os << s.key << "=" << s.value; }

// Names of the keys the setters send.
std::string KeyName(const GUID& k) {
  // Holds pointers to the GUIDs but compares what they point at. A setter that starts sending a
  // new key needs a row here, or its entry is logged as "?".
  static const std::pair<const GUID*, const char*> kNames[] = {
      {&CLSID_H264_ENCODE_MODE, "ENCODE_MODE"},   {&CLSID_H264_GOPBCount, "GOPBCount"},
      {&CLSID_H264_AspectRatioMode, "AspectMode"}, {&CLSID_H264_AspectRatioX, "AspectX"},
      {&CLSID_H264_AspectRatioY, "AspectY"},       {&CLSID_H264_TargetFrameRate, "TargetFrameRate"},
      {&CLSID_H264_GOPLength, "GOPLength"},        {&CLSID_H264_RCMode, "RCMode"},
      {&CLSID_H264_RCAvrBR, "RCAvrBR"},            {&CLSID_H264_SearchMode, "SearchMode"},
      {&CLSID_H264_Profile, "Profile"},            {&CLSID_H264_Level, "Level"},
      {&CLSID_H264_Usage, "Usage"},                {&H265_Bitrate, "H265_Bitrate"},
      {&CLSID_CODEC_TYPE, "CODEC_TYPE"},
      {&H265_GOPBCount, "H265_GOPBCount"},         {&H265_GOPLength, "H265_GOPLength"},
      {&CLSID_H265_TargetFrameRate, "H265_TargetFrameRate"}, {&H265_Preset, "H265_Preset"},
  };
  for (const auto& [guid, name] : kNames)
    if (*guid == k) return name;
  // An unlisted key is still logged under this name, so an unexpected one breaks the sequence
  // comparison instead of vanishing.
  return "?";
}

// An encoder filter that records every value it is given, answers both
// configuration interfaces (same method table) and the AAC and TS
// multiplexer settings, and refuses the keys it is told to.
class FakeEncoder : public CBaseFilter, public IVelkH264EncoderConfig, public IVelkAacEncoder, public IVelkTSMux {
 public:
  FakeEncoder() : CBaseFilter(u"Fake encoder", nullptr, &m_lock, GUID_NULL) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Both interface ids lead to the same object and method table, so H.264 and H.265 setters
    // write into one log. The casts matter: with several interface bases, each has its own table
    // pointer inside the object.
    if (riid == IID_IVelkH264EncoderConfig || riid == IID_IVelkH265EncoderConfig)
      return GetInterface(static_cast<IVelkH264EncoderConfig*>(this), ppv);
    if (riid == IID_IVelkAacEncoder) return GetInterface(static_cast<IVelkAacEncoder*>(this), ppv);
    if (riid == IID_IVelkTSMux) return GetInterface(static_cast<IVelkTSMux*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  // No pins, because the fake is never connected; the tests only use its configuration interfaces.
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

  STDMETHODIMP SetValue(const GUID* key, VARIANT* v) override {
    std::string name = KeyName(*key);
    // The value is read from the integer member of a union, so any other variant type would be
    // misread below.
    EXPECT_EQ(v->vt, VT_INT) << name;
    // Logged before the refusal check, so a refused key still counts: with GOPBCount refused, the
    // x264 setter leaves two entries, ENCODE_MODE and GOPBCount.
    sent.push_back({name, LONG(v->intVal)});
    for (const std::string& r : refused)
      if (r == name) return E_INVALIDARG;
    return S_OK;
  }
  STDMETHODIMP GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP ReservedSlot5() override { return E_NOTIMPL; }
  STDMETHODIMP SetAllDefaults() override { return S_OK; }
  STDMETHODIMP ValidateAndApply(INT reserved) override {
    // Logged as if it were a key, which lets the expected sequences show that applying comes last,
    // happens once and passes 0.
    sent.push_back({"Apply", LONG(reserved)});
    return S_OK;
  }
  // IVelkAacEncoder
  STDMETHODIMP GetParameters(VLQ_AAC_ENCODER_SETTINGS*) override { return E_NOTIMPL; }
  STDMETHODIMP SetParameters(const VLQ_AAC_ENCODER_SETTINGS* s) override {
    // Copies the structure, so the test can read it after the setter has returned.
    aac = *s;
    return S_OK;
  }
  // IVelkTSMux: one program whose stored settings come back changed.
  STDMETHODIMP IsConfigurable(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetProgramCount(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetProgramCount(LONG* n) override {
    *n = 1;
    return S_OK;
  }
  STDMETHODIMP GetMaxProgramCount(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetProgramSettings(LONG program, const TsMuxProgramSettings* s) override {
    EXPECT_EQ(program, 0);
    program_ = *s;
    return S_OK;
  }
  // Hands back what was last stored, so a caller can read the settings, change some fields and
  // write the rest back untouched.
  STDMETHODIMP GetProgramSettings(LONG, TsMuxProgramSettings* s) override {
    *s = program_;
    return S_OK;
  }
  STDMETHODIMP SetPaddingPackets(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetPaddingPackets(LONG*) override { return E_NOTIMPL; }

  std::vector<Sent> sent;
  std::vector<std::string> refused;
  VLQ_AAC_ENCODER_SETTINGS aac = {};
  // Start values that differ from what the tests expect to be written. 77 and 88 must survive the
  // update, which shows that the second audio and teletext rates are carried over.
  TsMuxProgramSettings program_ = {13000, 500, 77, 88, 5};

 private:
  CCritSec m_lock;
};

// Puts one fake into the encoder and multiplexer slots of a real graph object, then calls its
// setters directly. No recording is started, so what reaches the fake depends only on the graph's
// stored properties and input size.
class SettingsTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    graph_ = std::make_unique<CEncoderGraph>();
    fake_ = new FakeEncoder;
    // Takes the reference that keeps the fake alive; fake_ is a plain pointer for reading the log
    // and is valid only while filter_ holds on.
    filter_ = fake_;
    graph_->m_spH264EncoderConfig = fake_;
    graph_->m_spH265VideoEncoder = filter_;
    graph_->m_spAACAudioEncoder = filter_;
    graph_->m_spTSMux = filter_;
    // A machine without the hardware library: the defaults are software.
    graph_->m_dwH264DeviceType = graph_->m_dwH264Hwva = graph_->m_dwH264Quality = 0;
  }
  void TearDown() override {
    // The graph's pointers are emptied before the graph is destroyed, so its destructor finds no
    // fake to act on. fake_ dangles from here on.
    graph_->m_spH264EncoderConfig = nullptr;
    graph_->m_spH265VideoEncoder = graph_->m_spAACAudioEncoder = graph_->m_spTSMux = nullptr;
    filter_ = nullptr;
    graph_.reset();
  }
  // The parameter rows of the encoder of a capability bit (0: x264).
  HRESULT SetParameters(DWORD capability) {
    // The lookup result is dereferenced unchecked, so the capability must be one the encoder table
    // knows.
    return graph_->SetEncoderParameters(*VelkEncoderAPI::EncoderOfCapability(capability));
  }
  // The rate is in hundredths of a frame per second: 2997 means 29.97.
  void Size(DWORD w, DWORD h, DWORD rate) {
    graph_->m_VideoInputInfo.dwWidth = w;
    graph_->m_VideoInputInfo.dwHeight = h;
    graph_->m_VideoInputInfo.dwFramerate = rate;
  }

  std::unique_ptr<CEncoderGraph> graph_;
  FakeEncoder* fake_ = nullptr;
  CComPtr<IBaseFilter> filter_;
};

using Seq = std::vector<Sent>;

// The six setters at 640 x 480, 29.97 and every property at its default.
TEST_F(SettingsTest, EachSetterSendsItsSequence) {
  // 640:480 reduces to 4:3. The x264 and both Quick Sync sequences share these three keys; the
  // other three encoders are expected to send none.
  const Seq aspect = {{"AspectMode", 3}, {"AspectX", 4}, {"AspectY", 3}};
  auto join = [](std::initializer_list<Seq> parts) {
    Seq out;
    for (const Seq& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const struct {
    const char* name;
    DWORD capability;
    Seq expected;
  } cases[] = {
      {"x264", 0,
       join({{{"ENCODE_MODE", 0}, {"GOPBCount", 0}},
             aspect,
             {{"TargetFrameRate", 2997}, {"GOPLength", 30}, {"RCMode", 3}, {"RCAvrBR", 4000000}, {"Level", 52},
              {"Apply", 0}}})},
      {"qsv", VLQ_REC_CAPS_QSV_H264,
       join({{{"ENCODE_MODE", 1}},
             aspect,
             {{"TargetFrameRate", 2997}, {"GOPBCount", 0}, {"GOPLength", 30}, {"RCMode", 1}, {"RCAvrBR", 4000000},
              {"SearchMode", 0}, {"Profile", 89}, {"Level", 52}, {"Apply", 0}}})},
      // No aspect-ratio keys: the NVENC filter has none.
      {"nvenc", VLQ_REC_CAPS_NVENC_H264,
       {{"TargetFrameRate", 2997}, {"GOPBCount", 0}, {"GOPLength", 30}, {"RCMode", 3}, {"RCAvrBR", 4000000},
        {"Apply", 0}}},
      {"amd", VLQ_REC_CAPS_AMD_H264,
       {{"CODEC_TYPE", 0}, {"Profile", 66}, {"RCAvrBR", 4000000}, {"TargetFrameRate", 2997}, {"GOPLength", 30},
        {"Usage", 1},
        {"Apply", 0}}},
      {"qsv-hevc", VLQ_REC_CAPS_QSV_H265,
       join({{{"ENCODE_MODE", 3}},
             aspect,
             {{"TargetFrameRate", 2997}, {"GOPBCount", 0}, {"GOPLength", 30}, {"RCMode", 1}, {"RCAvrBR", 1000000},
              {"Profile", 89}, {"Level", 52}, {"Apply", 0}}})},
      {"x265", VLQ_REC_CAPS_SW_H265,
       {{"H265_Bitrate", 1000000}, {"H265_GOPBCount", 0}, {"H265_GOPLength", 30}, {"H265_TargetFrameRate", 2997},
        {"H265_Preset", 0}, {"Apply", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows across calls, so without this each case would also see the entries of the one
    // before.
    fake_->sent.clear();
    EXPECT_EQ(SetParameters(c.capability), S_OK);
    EXPECT_EQ(fake_->sent, c.expected);
  }
}

// Derived values: aspect ratio, default bit rate and GOP by size and rate.
TEST_F(SettingsTest, DerivedValuesFollowSizeAndRate) {
  // The ratio comes from the pixel size: 720x480 gives 3:2 and 720x576 gives 5:4. 1366x768 is
  // exactly 683:384 but is expected as 16:9. The GOP does not simply grow with the rate: 29.97
  // gives 30, while 30.00 gives 15.
  const struct {
    DWORD w, h, rate;
    LONG x, y, bitrate, gop;
  } cases[] = {
      {640, 480, 2997, 4, 3, 4000000, 30},    {720, 480, 3000, 3, 2, 4000000, 15},
      {720, 576, 2500, 5, 4, 4000000, 24},    {1024, 768, 5994, 4, 3, 9000000, 30},
      {1920, 1080, 1000, 16, 9, 15000000, 10}, {1366, 768, 6000, 16, 9, 15000000, 30},
      {1280, 720, 5600, 16, 9, 15000000, 28},  {1920, 1080, 12000, 16, 9, 15000000, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.rate));
    Size(c.w, c.h, c.rate);
    fake_->sent.clear();
    ASSERT_EQ(SetParameters(0), S_OK);
    auto value = [&](const std::string& key) {
      for (const Sent& s : fake_->sent)
        if (s.key == key) return s.value;
      // No expected value is -1, so a key that was never sent fails the comparison.
      return LONG(-1);
    };
    EXPECT_EQ(value("AspectX"), c.x);
    EXPECT_EQ(value("AspectY"), c.y);
    EXPECT_EQ(value("RCAvrBR"), c.bitrate);
    EXPECT_EQ(value("GOPLength"), c.gop);
    EXPECT_EQ(value("TargetFrameRate"), LONG(c.rate));
  }
}

TEST_F(SettingsTest, StoredValuesAndRefusals) {
  // Stored values win over the defaults; quality 2 is the fast search.
  graph_->m_dwH264Bitrate = 2500;
  graph_->m_dwH264GopLength = 60;
  graph_->m_dwH264BFrameCount = 2;
  graph_->m_dwH264Quality = 2;
  // The indexes below follow the Quick Sync order: ENCODE_MODE at 0, aspect keys at 1 to 3, then
  // TargetFrameRate at 4. The stored 2500 is in kbit/s and goes out as 2500000 bit/s.
  ASSERT_EQ(SetParameters(VLQ_REC_CAPS_QSV_H264), S_OK);
  EXPECT_EQ(fake_->sent[4], (Sent{"TargetFrameRate", 2997}));
  EXPECT_EQ(fake_->sent[5], (Sent{"GOPBCount", 2}));
  EXPECT_EQ(fake_->sent[6], (Sent{"GOPLength", 60}));
  EXPECT_EQ(fake_->sent[8], (Sent{"RCAvrBR", 2500000}));
  EXPECT_EQ(fake_->sent[9], (Sent{"SearchMode", 1}));

  // A stored H.265 GOP of 0 goes to x265 as 0 and becomes the default for
  // the Quick Sync encoder.
  graph_->m_dwH265GopLength = 0;
  fake_->sent.clear();
  ASSERT_EQ(SetParameters(VLQ_REC_CAPS_SW_H265), S_OK);
  EXPECT_EQ(fake_->sent[2], (Sent{"H265_GOPLength", 0}));
  fake_->sent.clear();
  ASSERT_EQ(SetParameters(VLQ_REC_CAPS_QSV_H265), S_OK);
  EXPECT_EQ(fake_->sent[6], (Sent{"GOPLength", 30}));

  // A refused key ends a setter there, except where its result is ignored.
  fake_->refused = {"GOPBCount"};
  fake_->sent.clear();
  // The error comes back to the caller, and the two entries show that nothing after GOPBCount was
  // sent, not even Apply.
  EXPECT_EQ(SetParameters(0), E_INVALIDARG);
  EXPECT_EQ(fake_->sent.size(), 2u);
  fake_->refused = {"Profile", "RCAvrBR", "Usage"};
  fake_->sent.clear();
  EXPECT_EQ(SetParameters(VLQ_REC_CAPS_AMD_H264), S_OK);
  // All seven entries, Apply included: the AMD setter carries on past these three refusals and
  // reports success.
  EXPECT_EQ(fake_->sent.size(), 7u);
  fake_->refused = {"H265_Preset"};
  fake_->sent.clear();
  EXPECT_EQ(SetParameters(VLQ_REC_CAPS_SW_H265), E_INVALIDARG);
  // The preset is the fifth and last key, so its refusal shows only as the absent Apply.
  EXPECT_EQ(fake_->sent.size(), 5u);
}

// The TS multiplexer schedules by kbit/s: the AAC total, not its table
// index, and the video rate the encoder really gets.
TEST_F(SettingsTest, TsProgramGetsRealBitRates) {
  Size(1920, 1080, 2997);
  graph_->m_dwAacBitrate = 8;  // 128000 bit/s per channel
  ASSERT_EQ(graph_->ActualSetTSMuxParamters(), S_OK);
  EXPECT_EQ(fake_->program_.lVideoBitrate, 15000);  // the default for 1080p
  // Twice the per-channel rate: 2 x 128000 bit/s is 256 kbit/s.
  EXPECT_EQ(fake_->program_.lAudio1Bitrate, 256);
  EXPECT_EQ(fake_->program_.lAudio2Bitrate, 77);  // kept
  EXPECT_EQ(fake_->program_.lTeletextBitrate, 88);
  // Thousandths of a frame per second here, so the input's 2997 is multiplied by ten.
  EXPECT_EQ(fake_->program_.lFrameRate, 29970);

  // With the H.265 flag set, the video rate must come from the H.265 property. Its 3000 is already
  // in kbit/s and passes unchanged; AAC index 2 is 64000 per channel, hence 128.
  graph_->m_dwEncoderType = VLQ_REC_ENCODER_H265 | VLQ_REC_ENCODER_AAC;
  graph_->m_dwH265Bitrate = 3000;
  graph_->m_dwAacBitrate = 2;
  ASSERT_EQ(graph_->ActualSetTSMuxParamters(), S_OK);
  EXPECT_EQ(fake_->program_.lVideoBitrate, 3000);
  EXPECT_EQ(fake_->program_.lAudio1Bitrate, 128);
}

TEST_F(SettingsTest, AacRecordFollowsTheBitRateTable) {
  // The index is not a scale: 1, 2 and 15 all mean 64000, and 13 and 14 fall below index 0.
  const std::pair<DWORD, DWORD> cases[] = {{0, 48000},  {1, 64000},  {2, 64000},  {4, 80000},   {7, 112000},
                                           {12, 192000}, {13, 32000}, {14, 16000}, {15, 64000}};
  for (auto [index, bitrate] : cases) {
    graph_->m_dwAacBitrate = index;
    ASSERT_EQ(graph_->ActualSetAACAudioEncoderParameters(), S_OK);
    EXPECT_EQ(fake_->aac.dwBitratePerChannel, bitrate) << index;
    EXPECT_EQ(fake_->aac.dwOutputFormat, 1u);  // ADTS frames
    EXPECT_EQ(fake_->aac.dwCutoffHz, 16000u);
    EXPECT_EQ(fake_->aac.dwReserved[10], 1u);
  }
}

// ---------------------------------------------------------------------------
// Elementary-stream callbacks

struct Context {
  // Atomic because the video and audio threads both count here while the test thread reads.
  std::atomic<int> calls{0};
  std::atomic<int> mismatches{0};
};
// Global, since a plain function pointer carries no state: each callback compares the user data it
// receives with its own context.
Context g_a, g_b;

void CALLBACK CallbackA(VLQ_REC_ES_CALLBACK_DATA* d) {
  ++g_a.calls;
  // A mismatch means that the function of one record was called with the user data of the other, a
  // half-finished swap.
  if (d->lpCallbackUserData != &g_a) ++g_a.mismatches;
}
void CALLBACK CallbackB(VLQ_REC_ES_CALLBACK_DATA* d) {
  ++g_b.calls;
  if (d->lpCallbackUserData != &g_b) ++g_b.mismatches;
}

// Two threads call the static callbacks nonstop while this one alternates the records, b on even
// turns and a on odd. The loop needs 2000 swaps and 2000 calls, with a ceiling so that it ends
// even if no call arrives. Nothing between starting and joining the threads may return early,
// because destroying a joinable thread ends the process.
TEST_F(SettingsTest, EsCallbackPairsStayTogetherAndClearingStopsThem) {
  const VLQ_REC_ES_CALLBACK_INFO a = {1, CallbackA, CallbackA, &g_a, &g_a};
  const VLQ_REC_ES_CALLBACK_INFO b = {1, CallbackB, CallbackB, &g_b, &g_b};
  graph_->SetEsCallbacks(&a);
  std::atomic<bool> stop{false};
  BYTE data[4] = {0, 0, 0, 1};
  std::thread video([&] {
    while (!stop) CEncoderGraph::VideoEsCallback({}, data, 4, 0, graph_.get());
  });
  std::thread audio([&] {
    while (!stop) CEncoderGraph::AudioEsCallback({}, data, 4, 0, graph_.get());
  });
  // Swap while both streams are being called, until enough calls met a swap.
  for (int i = 0; (i < 2000 || g_a.calls + g_b.calls < 2000) && i < 50000000; ++i)
    graph_->SetEsCallbacks(i % 2 ? &a : &b);
  // Must wait for a callback already running, as a caller may free its user data once this
  // returns. The count read next is therefore final.
  graph_->SetEsCallbacks(nullptr);
  const int afterClear = g_a.calls + g_b.calls;
  // The threads keep calling into the cleared graph meanwhile, giving a late callback time to show
  // up in the count.
  Sleep(20);
  stop = true;
  // Both threads use the graph, so they must end before TearDown destroys it.
  video.join();
  audio.join();
  EXPECT_GT(afterClear, 0);
  EXPECT_EQ(g_a.mismatches + g_b.mismatches, 0);
  EXPECT_EQ(g_a.calls + g_b.calls, afterClear);  // none after the clear returned
  EXPECT_FALSE(graph_->m_dwOutputFlags & VelkEncoderAPI::REC_OUTPUT_ES_CALLBACKS);
}

}  // namespace
}  // namespace recgraphs
