// The setting keys of the x264 encoder filter: what SetValue takes and
// refuses, what GetValue answers after ValidateAndApply, the pending and
// applied sets, the encode modes and their libraries, the HDR record, and
// the settings the input type brings.
#include <gtest/gtest.h>

#include <cstring>

#include "enc_fixture.h"

namespace enctest {

namespace {

// Drives the encoder filter through its COM interfaces and compares result codes and read-back
// integers with expected values. The usual path is SetInt into the pending set, Apply to copy it
// over, then GetInt, which reads the applied set. A new filter starts in mode 1, which cannot be
// applied without a connected input, so tests that call Apply on an unconnected filter first pick
// another mode. Library lookups depend on what HideLibrary has hidden so far, so the order of
// hiding, creating a filter and setting a mode matters. Connecting an input and put_Quality also
// change values that GetInt answers, without a call to Apply.
constexpr GUID kUnknownKey = velk::guid_from_string("{0B3F6A11-2222-4C33-8D44-95A6B7C8D9E0}");

class Enclib23Keys : public EncoderTest {
 protected:
  // The base class has to be set up before CreateEncoder. The ASSERTs end SetUp early and keep the
  // test body from running on a null pointer. The interface in config belongs to this one filter,
  // so a test that replaces filter has to query a new interface, or Apply would still act on the
  // old instance.
  void SetUp() override {
    EncoderTest::SetUp();
    filter = CreateEncoder();
    ASSERT_TRUE(filter);
    ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
  }
  // Software mode, so ValidateAndApply copies without a connected input.
  void UseX264() { ASSERT_EQ(SetInt(filter, CLSID_H264_ENCODE_MODE, 0), S_OK); }
  // Hands back the raw HRESULT, because callers tell S_OK from S_FALSE (filter running) and from
  // the error codes; a SUCCEEDED test would merge the first two.
  HRESULT Apply() { return config->ValidateAndApply(0); }

  // Connects a source of `mt` to the filter (in `runner`).
  HRESULT Connect(vt::GraphRunner& runner, const CMediaType& mt) {
    // The chain ends at the filter, with no sink after it. That is enough for tests that look at
    // what the input type changes, and it leaves the output pin free for enumeration. The runner
    // belongs to the caller, while the source is held in the member and replaced on the next call.
    source = vt::ScriptedSource::Create(mt, 2, 1 << 20);
    return runner.Chain({source, filter});
  }

  CComPtr<IBaseFilter> filter;
  CComPtr<IVelkH264EncoderConfig> config;
  CComPtr<vt::ScriptedSource> source;
};

// One write and the value expected back. The two numbers differ where the filter converts its
// input: a bit rate is divided by 1000, and some switches are reduced to 0 or 1.
struct Accepted {
  const char* name;
  const GUID* key;
  INT set;
  INT get;  // after ValidateAndApply
};

// The rows run in this order on one filter, so each starts from what the rows before it applied.
// Bit rates go in as bit/s and come back as whole kbit/s: 1999 / 1000 gives 1. Fast encode turns
// any nonzero value into 1 (7 reads 1), while fixed GOP and NAL HRD keep 1 and turn the other
// values tried here into 0. Max QP 0 is accepted while min QP is still 51, so neither limit is
// checked against the other.
const Accepted kAccepted[] = {
    {"profile baseline", &CLSID_H264_Profile, 66, 66},
    {"profile auto", &CLSID_H264_Profile, 89, 89},
    {"level 1.0", &CLSID_H264_Level, 10, 10},
    {"level 4.2", &CLSID_H264_Level, 42, 42},
    {"level auto", &CLSID_H264_Level, 52, 52},
    {"entropy CABAC", &CLSID_H264_Entropy, 1, 1},
    {"rate control constant quality", &CLSID_H264_RCMode, 2, 2},
    {"bit rate in kbit/s", &CLSID_H264_RCAvrBR, 4000000, 4000},
    {"bit rate truncated", &CLSID_H264_RCAvrBR, 1999, 1},
    {"GOP length any", &CLSID_H264_GOPLength, 250, 250},
    {"B frames any", &CLSID_H264_GOPBCount, 3, 3},
    {"29.97", &CLSID_H264_TargetFrameRate, 2997, 2997},
    {"23.976", &CLSID_H264_TargetFrameRate, 2397, 2397},
    {"59.94", &CLSID_H264_TargetFrameRate, 5994, 5994},
    {"25", &CLSID_H264_TargetFrameRate, 2500, 2500},
    {"12.5", &CLSID_H264_TargetFrameRate, 1250, 1250},
    {"aspect mode", &CLSID_H264_AspectRatioMode, 3, 3},
    {"aspect X", &CLSID_H264_AspectRatioX, 16, 16},
    {"aspect Y", &CLSID_H264_AspectRatioY, 9, 9},
    {"reference frames", &CLSID_H264_RefFrames, 15, 15},
    {"preset slowest", &CLSID_H264_Preset, 9, 9},
    {"min QP", &CLSID_H264_MinQP, 51, 51},
    {"max QP", &CLSID_H264_MaxQP, 0, 0},
    {"visual optimisation off", &CLSID_H264_VisualOptimization, 2, 2},
    {"fast encode nonzero", &CLSID_H264_FastEncode, 7, 1},
    {"fast encode off", &CLSID_H264_FastEncode, 0, 0},
    {"fixed GOP 1", &CLSID_H264_FixedGOP, 1, 1},
    {"fixed GOP other", &CLSID_H264_FixedGOP, 2, 0},
    {"slices", &CLSID_H264_SliceNumber, 4, 4},
    {"NAL HRD 1", &CLSID_H264_NalHrd, 1, 1},
    {"NAL HRD other", &CLSID_H264_NalHrd, 5, 0},
    {"spare", &CLSID_H264_Spare, -7, -7},
    {"4:2:2", &CLSID_H264_Chroma422, 1, 1},
    {"target usage", &CLSID_H264_SearchMode, 2, 2},
    {"bit depth", &CLSID_H264_ExtraParam, 10, 10},
    {"chroma format", &CLSID_H264_ChromaFormat, 2, 2},
    {"memory type", &CLSID_H264_IOPattern, 2, 2},
    {"hardware parameter", &CLSID_H264_HwParam, 5, 5},
};

// Reads the value three times per key: before the write, after it, and after Apply. For the first
// bit rate row that is 3000, still 3000 after 4000000 is set, then 4000. The next row starts from
// 4000 and ends at 1.
TEST_F(Enclib23Keys, AcceptedValuesReachTheAppliedSetOnlyThroughValidateAndApply) {
  UseX264();
  for (const Accepted& c : kAccepted) {
    SCOPED_TRACE(c.name);
    HRESULT hr;
    // The result code is asserted so that the later comparison rests on a value that was really
    // answered, not on the leftover of a failed read.
    INT before = GetInt(filter, *c.key, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(SetInt(filter, *c.key, c.set), S_OK);
    if (*c.key != CLSID_H264_Chroma422) {  // the 4:2:2 switch is outside the two sets
      EXPECT_EQ(GetInt(filter, *c.key), before) << "pending values are not answered";
    }
    ASSERT_EQ(Apply(), S_OK);
    EXPECT_EQ(GetInt(filter, *c.key), c.get);
  }
}

// A write that must fail with E_INVALIDARG. There is no expected read-back, since the value before
// the write serves as the reference.
struct Refused {
  const char* name;
  const GUID* key;
  INT value;
};

// Many rows sit just outside a limit: slices 0 and 5 around an accepted 4, reference frames 16
// above an accepted 15, level 53 above 52. Levels 14 and 23 lie between 10 and 52 and are still
// refused, so the level is matched against a set of known values and not against a range. Profile
// 67 does the same for the profile, next to the accepted 66.
const Refused kRefused[] = {
    {"profile 67", &CLSID_H264_Profile, 67},
    {"profile 100", &CLSID_H264_Profile, 100},
    {"level 9", &CLSID_H264_Level, 9},
    {"level 14", &CLSID_H264_Level, 14},
    {"level 23", &CLSID_H264_Level, 23},
    {"level 53", &CLSID_H264_Level, 53},
    {"RC mode 0", &CLSID_H264_RCMode, 0},
    {"RC mode 4", &CLSID_H264_RCMode, 4},
    {"refs 0", &CLSID_H264_RefFrames, 0},
    {"refs 16", &CLSID_H264_RefFrames, 16},
    {"preset -1", &CLSID_H264_Preset, -1},
    {"preset 10", &CLSID_H264_Preset, 10},
    {"quality 101", &CLSID_H264_Quality, 101},
    {"quality -1", &CLSID_H264_Quality, -1},
    {"visual 3", &CLSID_H264_VisualOptimization, 3},
    {"min QP 52", &CLSID_H264_MinQP, 52},
    {"max QP -1", &CLSID_H264_MaxQP, -1},
    {"slices 0", &CLSID_H264_SliceNumber, 0},
    {"slices 5", &CLSID_H264_SliceNumber, 5},
    {"entropy 2", &CLSID_H264_Entropy, 2},
    {"4:2:2 2", &CLSID_H264_Chroma422, 2},
    {"interlaced 0", &CLSID_H264_Interlaced, 0},
    {"interlaced 2", &CLSID_H264_Interlaced, 2},
    {"frame rate 0", &CLSID_H264_TargetFrameRate, 0},
    {"frame rate -2997", &CLSID_H264_TargetFrameRate, -2997},
};

// A refusal has two parts here: the error code, and a pending set left as it was. The second can
// be seen only after Apply, because GetInt does not answer pending values.
TEST_F(Enclib23Keys, ValuesOutOfRangeAreRefusedAndChangeNothing) {
  UseX264();
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(c.name);
    HRESULT hr;
    INT before = GetInt(filter, *c.key, &hr);
    EXPECT_EQ(SetInt(filter, *c.key, c.value), E_INVALIDARG);
    // Carries the pending set over, so a value that was stored in spite of the error would show up
    // in the next read.
    ASSERT_EQ(Apply(), S_OK);
    // Quality and Interlaced are in the table but cannot be read, so for them before holds nothing
    // useful and the result code of the write is the whole check.
    if (hr == S_OK) {
      EXPECT_EQ(GetInt(filter, *c.key), before);
    }
  }
}

TEST_F(Enclib23Keys, WriteOnlyIgnoredReadOnlyAndUnknownKeys) {
  // Write-only: taken, never answered.
  for (const GUID* key : {&CLSID_H264_Quality, &CLSID_H264_Interlaced, &CLSID_H264_CropWidth, &CLSID_H264_CropHeight}) {
    // The value has to be valid for each of the four keys. Interlaced takes 1 but refuses 0 and 2,
    // and Quality refuses -1 and 101.
    EXPECT_EQ(SetInt(filter, *key, 1), S_OK);
    HRESULT hr;
    GetInt(filter, *key, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
  }
  // Accepted with any value and VARIANT type, with no effect.
  std::vector<const GUID*> ignored = {&CLSID_H264_RCMaxBR, &CLSID_H264_RCExtra, &CLSID_H264_ScanType};
  // The loop variable must be a reference: the address stored is that of the element in the key
  // list, which outlives the loop. With a copy, the pointers would dangle.
  for (const GUID& g : kVelkIgnoredEncoderKeys) ignored.push_back(&g);
  for (const GUID* key : ignored) {
    VARIANT v;
    VariantInit(&v);
    // The VARIANT is still VT_EMPTY, a type that an ordinary key such as the profile does not
    // accept, so S_OK shows that neither type nor value is looked at.
    EXPECT_EQ(config->SetValue(key, &v), S_OK);
    HRESULT hr;
    GetInt(filter, *key, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
  }
  // Read-only keys of the hardware library (answered by its object).
  for (const GUID* key : {&H264_HDAvailable, &CLSID_H264_HwQuery})
    EXPECT_EQ(SetInt(filter, *key, 1), E_INVALIDARG);
  // The keys of other filters.
  for (const GUID* key : {&CLSID_CODEC_TYPE, &CLSID_ENCODE_BITDEPTH,
                          &CLSID_SUPPORT_FORMAT, &CLSID_PRESET_CONFIG, &CLSID_ADAPTER_ID, &CLSID_H264_Usage,
                          &CLSID_DROP_WHEN_FULL, &CLSID_INPUT_QUEUE_DEPTH, &kUnknownKey}) {
    // Both directions are tried, so these keys differ from the ignored ones above, which also
    // cannot be read but report success on a write.
    EXPECT_EQ(SetInt(filter, *key, 1), E_INVALIDARG);
    HRESULT hr;
    GetInt(filter, *key, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
  }
  EXPECT_EQ(config->ReservedSlot5(), E_NOTIMPL);
  EXPECT_EQ(config->SetAllDefaults(), E_NOTIMPL);
}

// Uses the raw interface instead of SetInt and GetInt, since the VARIANT type itself is under
// test. The checks on reading rely on the profile still being at its default of 89.
TEST_F(Enclib23Keys, VariantTypeAndPointerChecks) {
  VARIANT v;
  VariantInit(&v);
  // VT_I4 and VT_INT both carry a 32-bit integer on this platform but are different type tags, and
  // SetValue tells them apart: 66 is a valid profile and is refused for its tag alone.
  v.vt = VT_I4;
  v.intVal = 66;
  EXPECT_EQ(config->SetValue(&CLSID_H264_Profile, &v), E_INVALIDARG);
  // The target usage is stored whatever the type.
  v.intVal = 1;
  EXPECT_EQ(config->SetValue(&CLSID_H264_SearchMode, &v), S_OK);
  // GetValue leaves a VARIANT that does not arrive as VT_INT untouched.
  VariantInit(&v);
  // A marker value. If GetValue wrote a result before checking the type, 77 would be replaced by
  // the profile.
  v.intVal = 77;
  EXPECT_EQ(config->GetValue(&CLSID_H264_Profile, &v), E_INVALIDARG);
  EXPECT_EQ(v.intVal, 77);
  EXPECT_EQ(v.vt, VT_EMPTY);
  // With the type set by the caller the same call succeeds. It answers 89, so the refused 66 has
  // left no trace in the applied set.
  v.vt = VT_INT;
  EXPECT_EQ(config->GetValue(&CLSID_H264_Profile, &v), S_OK);
  EXPECT_EQ(v.vt, VT_INT);
  EXPECT_EQ(v.intVal, 89);

  // Each pointer is nulled in turn while the other stays valid, so one missing check cannot hide
  // behind the other.
  EXPECT_EQ(config->SetValue(nullptr, &v), E_POINTER);
  EXPECT_EQ(config->SetValue(&CLSID_H264_Profile, nullptr), E_POINTER);
  EXPECT_EQ(config->GetValue(nullptr, &v), E_POINTER);
  EXPECT_EQ(config->GetValue(&CLSID_H264_Profile, nullptr), E_POINTER);
}

TEST_F(Enclib23Keys, DefaultsOfANewFilter) {
  const std::pair<const GUID*, INT> kDefaults[] = {
      {&CLSID_H264_Profile, 89},        {&CLSID_H264_Level, 52},
      {&CLSID_H264_Entropy, 0},         {&CLSID_H264_RCMode, 1},
      {&CLSID_H264_RCAvrBR, 3000},      {&CLSID_H264_GOPLength, 30},
      {&CLSID_H264_Spare, 0},           {&CLSID_H264_TargetFrameRate, 3000},
      {&CLSID_H264_FastEncode, 1},      {&CLSID_H264_GOPBCount, 2},
      {&CLSID_H264_Preset, 0},          {&CLSID_H264_VisualOptimization, 0},
      {&CLSID_H264_MinQP, 0},           {&CLSID_H264_MaxQP, 40},
      {&CLSID_H264_AspectRatioMode, 0}, {&CLSID_H264_FixedGOP, 1},
      {&CLSID_H264_SliceNumber, 2},     {&CLSID_H264_NalHrd, 0},
      {&CLSID_H264_AspectRatioX, 1},    {&CLSID_H264_AspectRatioY, 1},
      {&CLSID_H264_ENCODE_MODE, 1},     {&CLSID_ENCODE_MODE, 1},
      {&CLSID_H264_RefFrames, 2},       {&CLSID_H264_SearchMode, 0},
      {&CLSID_H264_ExtraParam, 8},      {&CLSID_H264_ChromaFormat, 1},
      {&CLSID_H264_HwParam, 2},         {&CLSID_H264_IOPattern, 1},
      {&CLSID_H264_Chroma422, 0},
  };
  for (const auto& d : kDefaults) {
    HRESULT hr;
    EXPECT_EQ(GetInt(filter, *d.first, &hr), d.second);
    EXPECT_EQ(hr, S_OK);
  }
}

TEST_F(Enclib23Keys, EncodeModesNeedTheirLibraries) {
  // Without the hardware library modes 1 and 3 cannot be chosen.
  HideLibrary("VideoEncoderPL.dll");
  // The fixture's filter was created before the library was hidden, so a new one is made. The
  // config pointer is cleared and queried again, or Apply would go to the earlier filter.
  filter = CreateEncoder();
  config = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
  EXPECT_EQ(SetInt(filter, CLSID_H264_ENCODE_MODE, 1), ENCLIB23_E_ENGINE_MISSING);
  EXPECT_EQ(SetInt(filter, CLSID_ENCODE_MODE, 3), ENCLIB23_E_ENGINE_MISSING);
  // The default mode 1 cannot be applied without a connected input.
  EXPECT_EQ(Apply(), ENCLIB23_E_INVALID_STATE);
  // Modes without an engine are stored; 4 and above become 1.
  for (auto [set, stored] : {std::pair{2, 2}, {-1, -1}, {7, 1}}) {
    // Mode 7 succeeds although a direct request for mode 1 has just failed: the number is turned
    // into 1 without the missing library being reported.
    EXPECT_EQ(SetInt(filter, CLSID_ENCODE_MODE, set), S_OK);
    // After 7 the pending mode is 1, which Apply would refuse without an input, so only 2 and -1
    // are applied and read back.
    if (stored != 1) {
      ASSERT_EQ(Apply(), S_OK);
      EXPECT_EQ(GetInt(filter, CLSID_H264_ENCODE_MODE), stored);
    }
  }
  // x264 is found and bound; both identifiers answer the mode.
  ASSERT_EQ(SetInt(filter, CLSID_ENCODE_MODE, 0), S_OK);
  ASSERT_EQ(Apply(), S_OK);
  EXPECT_EQ(GetInt(filter, CLSID_H264_ENCODE_MODE), 0);
  EXPECT_EQ(GetInt(filter, CLSID_ENCODE_MODE), 0);
  // The hardware probe of the libraries reports no hardware encoder.
  EXPECT_EQ(SetInt(filter, CLSID_H264_ENCODE_MODE, 1), ENCLIB23_E_ENGINE_MISSING);
  // The refused mode 1 has not replaced the pending mode 0. Otherwise this Apply would fail for
  // want of a connected input.
  EXPECT_EQ(Apply(), S_OK);
  HRESULT hr;
  GetInt(filter, H264_HDAvailable, &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
}

// The libraries are hidden after SetUp has created the filter, so the expected error means that
// the x264 lookup happens when the mode is set, not at creation. The applied mode stays at 1, and
// mode 2, which needs no engine, can still be stored and applied.
TEST_F(Enclib23Keys, WithoutAnyX264LibraryModeZeroIsRefused) {
  for (const char* name : {"core148.dll", "core.dll", "core130.dll", "libx264.so.164"}) HideLibrary(name);
  EXPECT_EQ(SetInt(filter, CLSID_H264_ENCODE_MODE, 0), ENCLIB23_E_ENGINE_MISSING);
  EXPECT_EQ(GetInt(filter, CLSID_H264_ENCODE_MODE), 1);
  EXPECT_EQ(SetInt(filter, CLSID_H264_ENCODE_MODE, 2), S_OK);
  EXPECT_EQ(Apply(), S_OK);
  EXPECT_EQ(GetInt(filter, CLSID_H264_ENCODE_MODE), 2);
}

// Derives from EncoderTest directly, not from Enclib23Keys, so no filter exists before the test
// has registered its own copy of the module.
class Enclib23Library : public EncoderTest {};

// A library of another x264 build beside the module is passed over: the
// filter's parameter block is laid out for its own build.
TEST_F(Enclib23Library, X264OfAnotherBuildIsPassedOver) {
  const std::string folder = Dir() + "/module";
  // Puts a copy of the module and the other x264 build into one folder and registers that copy, so
  // CreateEncoder loads a module with the unsuitable library right beside it.
  ASSERT_EQ(velktest::run_program("/bin/mkdir", {"-p", folder}), 0);
  ASSERT_EQ(velktest::run_program("/bin/cp", {velktest::bin_dir() + "/enclib23.so", ENCLIB23_FAKE_CORE148, folder}), 0);
  ASSERT_EQ(velktest::run_program(velktest::bin_dir() + "/velk-regsvr", {"/s", folder + "/enclib23.so"}), 0);
  CComPtr<IBaseFilter> filter = CreateEncoder();
  ASSERT_TRUE(filter);
  EXPECT_EQ(SetInt(filter, CLSID_H264_ENCODE_MODE, 0), S_OK) << "the system's x264 is used";
  // The success above does not tell which library was bound. With the system library hidden the
  // copied one is still in the folder, and the mode is now refused, which shows that it was not
  // used.
  HideLibrary("libx264.so.164");
  filter = CreateEncoder();
  EXPECT_EQ(SetInt(filter, CLSID_H264_ENCODE_MODE, 0), ENCLIB23_E_ENGINE_MISSING);
}

// The value is read as a set of bits. 0x208 has bits 3 and 9 but not bit 0 and is refused; 1 and 7
// both have bit 0. They give S_FALSE because the filter is not running and there is nothing to
// restart.
TEST_F(Enclib23Keys, ResetEncoderNeedsBitZeroAndRestartsOnlyARunningFilter) {
  EXPECT_EQ(SetInt(filter, CLSID_H264_ResetEncoder, 0x208), E_INVALIDARG);
  EXPECT_EQ(SetInt(filter, CLSID_H264_ResetEncoder, 1), S_FALSE);
  EXPECT_EQ(SetInt(filter, CLSID_H264_ResetEncoder, 7), S_FALSE);
  VARIANT v;
  VariantInit(&v);
  v.intVal = 1;  // not looked at: the VARIANT type
  EXPECT_EQ(config->SetValue(&CLSID_H264_ResetEncoder, &v), S_FALSE);
}

// Covers a filter that is streaming: SetInt still stores new values, but Apply answers S_FALSE and
// copies nothing. The stored values survive the stop, and a later Apply picks them up.
TEST_F(Enclib23Keys, ValidateAndApplyWhileRunningKeepsTheAppliedSet) {
  UseX264();
  ASSERT_EQ(SetInt(filter, CLSID_H264_GOPLength, 48), S_OK);
  ASSERT_EQ(Apply(), S_OK);
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(VideoType(MEDIASUBTYPE_YUY2, 64, 48, 400000), 2, 8192));
  src->SetScript(Script(MEDIASUBTYPE_YUY2, 64, 48, 8, 400000));
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  // Holds the streaming in the sink, so the graph is still busy while the settings are changed and
  // does not run through its short script first.
  sink->SetBlockReceive(true);
  ASSERT_EQ(runner.Chain({src, filter, sink}), S_OK);
  ASSERT_EQ(runner.Run(), S_OK);
  ASSERT_EQ(SetInt(filter, CLSID_H264_GOPLength, 12), S_OK);
  ASSERT_EQ(SetInt(filter, CLSID_H264_RCAvrBR, 900000), S_OK);
  EXPECT_EQ(Apply(), S_FALSE);
  // Reads what was applied before the run: GOP length 48 as set above, and the default bit rate of
  // 3000, not the pending 12 and 900.
  EXPECT_EQ(GetInt(filter, CLSID_H264_GOPLength), 48);
  EXPECT_EQ(GetInt(filter, CLSID_H264_RCAvrBR), 3000);
  // The sink is released before the stop, since a streaming thread held inside it could keep Stop
  // from finishing.
  sink->SetBlockReceive(false);
  runner.Stop();
  // Stopped, the pending values go over.
  EXPECT_EQ(Apply(), S_OK);
  EXPECT_EQ(GetInt(filter, CLSID_H264_GOPLength), 12);
  // The pending 900000 bit/s becomes 900000 / 1000 = 900.
  EXPECT_EQ(GetInt(filter, CLSID_H264_RCAvrBR), 900);
}

TEST_F(Enclib23Keys, HdrRecordIsCopiedWhole) {
  CComPtr<IHdrSetting> hdr;
  ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&hdr)), S_OK);
  HdrSetting out;
  // Fills the record with a pattern first, so a field that GetHdrSetting failed to write would not
  // pass for zero.
  std::memset(&out, 0xAB, sizeof(out));
  ASSERT_EQ(hdr->GetHdrSetting(&out), S_OK);
  HdrSetting zero{};
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0) << "zero until set";

  HdrSetting in = kDefaultHdrSetting;
  in.fullRange = 0xDEADBEEF;  // fields the filter does not use travel too
  in.maxFrameAverageLightLevel = 0xFFFF;
  ASSERT_EQ(hdr->SetHdrSetting(&in), S_OK);
  ASSERT_EQ(hdr->GetHdrSetting(&out), S_OK);
  EXPECT_EQ(std::memcmp(&out, &in, sizeof(out)), 0);
  EXPECT_EQ(hdr->SetHdrSetting(nullptr), E_POINTER);
  EXPECT_EQ(hdr->GetHdrSetting(nullptr), E_POINTER);
  // Read once more after the two null calls: a refused SetHdrSetting must leave the stored record
  // as it was.
  ASSERT_EQ(hdr->GetHdrSetting(&out), S_OK);
  EXPECT_EQ(std::memcmp(&out, &in, sizeof(out)), 0);
}

TEST_F(Enclib23Keys, PagesAndVideoCompressionQuality) {
  CComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&specify)), S_OK);
  CAUUID pages{};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_VelkH264EncoderPropertyPage);
  // GetPages allocates the array and the caller owns it, so it is freed after the last look at its
  // elements.
  CoTaskMemFree(pages.pElems);
  EXPECT_EQ(specify->GetPages(nullptr), E_POINTER);

  CComPtr<IPin> out;
  ASSERT_EQ(filter->FindPin(u"Video Out", &out), S_OK);
  CComPtr<IAMVideoCompression> vc;
  ASSERT_EQ(out->QueryInterface(IID_PPV_ARGS(&vc)), S_OK);
  LONG keyRate = 0, pFrames = -1, caps = 0;
  double quality = 0;
  int cbVersion = 99, cbDescription = 99;
  // The string buffers are null and only their sizes are asked for. The variables start at values
  // other than the expected ones (99, -1, 0), so an output left unwritten fails the checks below.
  ASSERT_EQ(vc->GetInfo(nullptr, &cbVersion, nullptr, &cbDescription, &keyRate, &pFrames, &quality, &caps), S_OK);
  EXPECT_EQ(cbVersion, 0);
  EXPECT_EQ(cbDescription, 0);
  EXPECT_EQ(keyRate, 1);
  EXPECT_EQ(pFrames, 0);
  EXPECT_DOUBLE_EQ(quality, 1.0);
  EXPECT_EQ(caps, CompressionCaps_CanQuality);
  EXPECT_EQ(vc->put_KeyFrameRate(10), E_NOTIMPL);

  // Apply is not called in this test. The mode is only pending, and the values that put_Quality
  // chooses can be read straight after it.
  UseX264();
  // Low qualities set nothing.
  EXPECT_EQ(vc->put_Quality(0.05), S_OK);
  EXPECT_EQ(GetInt(filter, CLSID_H264_Profile), 89);
  struct Expect {
    double q;
    INT preset, gop, maxQP, refs, bframes;
  };
  // Each row is a quality and the settings it selects. A higher quality gives a higher preset, a
  // longer GOP, more reference frames and more B frames, and the maximum QP does not rise: 40, 36,
  // 32. The value 1.5 lies above the scale.
  for (const Expect& e :
       {Expect{0.15, 1, 60, 40, 1, 0}, Expect{0.45, 4, 160, 36, 4, 2}, Expect{1.5, 6, 200, 32, 5, 4}}) {
    SCOPED_TRACE(e.q);
    ASSERT_EQ(vc->put_Quality(e.q), S_OK);
    double q = 0;
    EXPECT_EQ(vc->get_Quality(&q), S_OK);
    // The stored quality is capped at 1.0, so 1.5 reads back as 1.0 while 0.15 and 0.45 come back
    // unchanged.
    EXPECT_DOUBLE_EQ(q, std::min(e.q, 1.0));
    EXPECT_EQ(GetInt(filter, CLSID_H264_Profile), 77);
    EXPECT_EQ(GetInt(filter, CLSID_H264_Entropy), 1);
    EXPECT_EQ(GetInt(filter, CLSID_H264_FixedGOP), 0);
    EXPECT_EQ(GetInt(filter, CLSID_H264_FastEncode), 1);
    EXPECT_EQ(GetInt(filter, CLSID_H264_Preset), e.preset);
    EXPECT_EQ(GetInt(filter, CLSID_H264_GOPLength), e.gop);
    EXPECT_EQ(GetInt(filter, CLSID_H264_MaxQP), e.maxQP);
    EXPECT_EQ(GetInt(filter, CLSID_H264_RefFrames), e.refs);
    EXPECT_EQ(GetInt(filter, CLSID_H264_GOPBCount), e.bframes);
  }
  EXPECT_EQ(vc->get_Quality(nullptr), E_POINTER);
}

TEST_F(Enclib23Keys, InputPinAcceptsEvenYuy2Nv12AndP010Only) {
  CComPtr<IPin> in;
  ASSERT_EQ(filter->FindPin(u"Video In", &in), S_OK);
  struct Case {
    const char* name;
    CMediaType mt;
    bool accepted;
  };
  CMediaType noFormat = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  // Starts from a type the pin accepts and changes one field, so the refusal can come from nothing
  // else. The audio type below is built the same way.
  CMediaType rgb = VideoType(MEDIASUBTYPE_YUY2, 640, 480, 333667);
  rgb.SetSubtype(&MEDIASUBTYPE_RGB24);
  CMediaType audio = VideoType(MEDIASUBTYPE_YUY2, 640, 480, 333667);
  audio.SetType(&MEDIATYPE_Audio);
  // Width and height need only be even: 1366 and 702 are not multiples of 16 and pass, 641 and 481
  // fail. A negative height marks a top-down picture and is accepted.
  const Case cases[] = {
      {"YUY2", VideoType(MEDIASUBTYPE_YUY2, 640, 480, 333667), true},
      {"NV12", VideoType(MEDIASUBTYPE_NV12, 1366, 768, 333667), true},
      {"P010", VideoType(MEDIASUBTYPE_P010, 702, 480, 333667), true},
      {"top-down", VideoType(MEDIASUBTYPE_YUY2, 640, -480, 333667), true},
      {"VideoInfo2", VideoType(MEDIASUBTYPE_YUY2, 720, 480, 333667, 16, 9), true},
      {"odd width", VideoType(MEDIASUBTYPE_YUY2, 641, 480, 333667), false},
      {"odd height", VideoType(MEDIASUBTYPE_NV12, 640, 481, 333667), false},
      {"no width", VideoType(MEDIASUBTYPE_YUY2, 0, 480, 333667), false},
      {"no format block", noFormat, false},
      {"RGB24", rgb, false},
      {"audio", audio, false},
  };
  // Compared with S_OK and not tested with SUCCEEDED, because a pin can refuse a type with
  // S_FALSE, which counts as success there.
  for (const Case& c : cases) EXPECT_EQ(in->QueryAccept(&c.mt) == S_OK, c.accepted) << c.name;
}

TEST_F(Enclib23Keys, InputTypeSetsAspectAndFrameRate) {
  struct Case {
    const char* name;
    REFERENCE_TIME duration;
    INT rate;  // GetValue TargetFrameRate after the connection
  };
  // Durations are in units of 100 ns, rates in hundredths of a frame per second, so the quotient
  // is 1000000000 / duration. Neither truncation nor rounding alone gives all the rates: 416667
  // yields 2399.998 and must read 2400, while 417083 yields 2397.6 and must read 2397. Keep both
  // rows when changing the conversion.
  const Case cases[] = {
      {"60", 166666, 6000},
      {"59.94", 166833, 5994},
      {"50", 200000, 5000},
      {"30", 333333, 3000},
      {"29.97", 333667, 2997},
      {"25", 400000, 2500},
      {"24", 416667, 2400},
      {"23.976", 417083, 2397},
      {"15", 666667, 1500},
      {"12.5", 800000, 1250},
      {"20", 500000, 2000},
      {"half a frame", 20000000, 50},
      {"no duration keeps the rate", 0, 4400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    filter = CreateEncoder();
    ASSERT_EQ(SetInt(filter, CLSID_H264_ENCODE_MODE, 0), S_OK);
    // 4400 matches none of the durations in the table, so it can be read after the connection only
    // if the input type left the rate alone, as with duration 0.
    ASSERT_EQ(SetInt(filter, CLSID_H264_TargetFrameRate, 4400), S_OK);
    CComPtr<IVelkH264EncoderConfig> cfg;
    filter->QueryInterface(IID_PPV_ARGS(&cfg));
    ASSERT_EQ(cfg->ValidateAndApply(0), S_OK);
    vt::GraphRunner runner;
    ASSERT_EQ(Connect(runner, VideoType(MEDIASUBTYPE_YUY2, 320, 240, c.duration)), S_OK);
    // No Apply follows the connection, so the input type writes its rate and aspect into the
    // applied set directly.
    EXPECT_EQ(GetInt(filter, CLSID_H264_TargetFrameRate), c.rate);
    // FORMAT_VideoInfo carries no aspect: 4:3.
    EXPECT_EQ(GetInt(filter, CLSID_H264_AspectRatioX), 4);
    EXPECT_EQ(GetInt(filter, CLSID_H264_AspectRatioY), 3);
  }
  filter = CreateEncoder();
  vt::GraphRunner runner;
  ASSERT_EQ(Connect(runner, VideoType(MEDIASUBTYPE_NV12, 1920, 1080, 400000, 16, 9)), S_OK);
  EXPECT_EQ(GetInt(filter, CLSID_H264_AspectRatioX), 16);
  EXPECT_EQ(GetInt(filter, CLSID_H264_AspectRatioY), 9);
  // The hardware path checks the input kind before its library.
  EXPECT_EQ(SetInt(filter, CLSID_H264_ChromaFormat, 2), S_OK);
  CComPtr<IVelkH264EncoderConfig> cfg;
  filter->QueryInterface(IID_PPV_ARGS(&cfg));
  // This filter is still in the default mode 1. Chroma format 2 was accepted by SetInt, and the
  // mismatch with the NV12 input is reported only when the set is applied; with 1 the same call
  // succeeds.
  EXPECT_EQ(cfg->ValidateAndApply(0), E_INVALIDARG);
  EXPECT_EQ(SetInt(filter, CLSID_H264_ChromaFormat, 1), S_OK);
  EXPECT_EQ(cfg->ValidateAndApply(0), S_OK) << "the hardware library takes the configuration";
  // Without the library's encoder object the configuration has nowhere to go.
  HideLibrary("VideoEncoderPL.dll");
  filter = CreateEncoder();
  vt::GraphRunner second;
  // The connection is needed to get as far as the encoder object. Without an input, Apply in mode
  // 1 stops earlier with ENCLIB23_E_INVALID_STATE.
  ASSERT_EQ(Connect(second, VideoType(MEDIASUBTYPE_NV12, 320, 240, 400000)), S_OK);
  cfg = nullptr;
  filter->QueryInterface(IID_PPV_ARGS(&cfg));
  EXPECT_EQ(cfg->ValidateAndApply(0), E_POINTER) << "no hardware encoder object";
}

TEST_F(Enclib23Keys, OutputTypesFollowTheInput) {
  CComPtr<IPin> out;
  ASSERT_EQ(filter->FindPin(u"Video Out", &out), S_OK);
  vt::GraphRunner runner;
  ASSERT_EQ(Connect(runner, VideoType(MEDIASUBTYPE_YUY2, 1280, 720, 333667)), S_OK);
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mts[3] = {};
  ULONG got = 0;
  // Asks for three types and expects two, which shows that the list ends there. Asking for two
  // would not reveal a third.
  types->Next(3, mts, &got);
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(mts[0]->subtype, MEDIASUBTYPE_H264);
  ASSERT_EQ(mts[0]->formattype, FORMAT_VideoInfo);
  const auto* v0 = reinterpret_cast<const VIDEOINFOHEADER*>(mts[0]->pbFormat);
  EXPECT_EQ(v0->bmiHeader.biCompression, DWORD(MAKEFOURCC('H', '2', '6', '4')));
  EXPECT_EQ(v0->bmiHeader.biWidth, 1280);
  EXPECT_EQ(v0->AvgTimePerFrame, 333667);
  EXPECT_TRUE(mts[0]->bTemporalCompression);
  EXPECT_FALSE(mts[0]->bFixedSizeSamples);
  EXPECT_EQ(mts[1]->subtype, MEDIASUBTYPE_H264_FOURCC);
  const auto* v1 = reinterpret_cast<const VIDEOINFOHEADER*>(mts[1]->pbFormat);
  // The second type takes its duration from the frame rate in hundredths: 1000000000 / 2997 is
  // 333667 in integer division, here equal to the input's own duration.
  EXPECT_EQ(v1->AvgTimePerFrame, 1000000000 / 2997);
  EXPECT_EQ(v1->bmiHeader.biBitCount, 24);
  // Rows are padded to 32 bits: (24 * 1280 + 31) / 32 * 4 is 3840 bytes, and 720 rows make
  // 2764800. The division must come before the multiplication by 4 for the padding to work.
  EXPECT_EQ(v1->bmiHeader.biSizeImage, DWORD((24 * 1280 + 31) / 32 * 4 * 720));
  EXPECT_EQ(v1->rcSource.right, 1280);
  // The enumerator hands over ownership of each type. They are freed last because v0 and v1 point
  // into their format blocks.
  for (ULONG i = 0; i < got; ++i) DeleteMediaType(mts[i]);
}

// The encoder is listed under one name among the general filters and another among the video
// compressors. Binding by the compressor name must give the same class, and unregistering must
// remove both entries.
TEST_F(Enclib23Keys, RegisteredTwice) {
  std::vector<std::u16string> filters = vt::CategoryNames(CLSID_LegacyAmFilterCategory);
  EXPECT_NE(std::find(filters.begin(), filters.end(), std::u16string(ENCLIB23_FILTER_NAME)), filters.end());
  std::vector<std::u16string> compressors = vt::CategoryNames(CLSID_VideoCompressorCategory);
  EXPECT_NE(std::find(compressors.begin(), compressors.end(), std::u16string(ENCLIB23_COMPRESSOR_NAME)),
            compressors.end());
  CComPtr<IBaseFilter> bound = vt::BindInCategory(CLSID_VideoCompressorCategory, ENCLIB23_COMPRESSOR_NAME);
  ASSERT_TRUE(bound);
  CLSID clsid{};
  bound->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_VelkH264Encoder);

  std::string regsvr = velktest::bin_dir() + "/velk-regsvr";
  // Runs the registration tool with /u on the built module, then reads both categories afresh,
  // since the earlier name lists are copies and would still show the entries.
  ASSERT_EQ(velktest::run_program(regsvr, {"/s", "/u", velktest::bin_dir() + "/enclib23.so"}), 0);
  compressors = vt::CategoryNames(CLSID_VideoCompressorCategory);
  EXPECT_EQ(std::find(compressors.begin(), compressors.end(), std::u16string(ENCLIB23_COMPRESSOR_NAME)),
            compressors.end());
  filters = vt::CategoryNames(CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(std::find(filters.begin(), filters.end(), std::u16string(ENCLIB23_FILTER_NAME)), filters.end());
}

}  // namespace

}  // namespace enctest
