// The model table through the capture exports, on simulated cards written
// into each test's own root: every device type id makes the object of its
// row, whose source, audio-source and resolution lists are those of its
// card information and whose resolution checks are those of its row of the
// support table; ids without a class make none; the channel-status rates
// of the K07 and K08, their second reading, the VGA phase limit and the
// K08's device timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "VelkCapAPI.h"
#include "capmodel_table_support.h"
#include "velk_card_props.h"

namespace {

using namespace capmodeltable;

// ---- the rows ----------------------------------------------------------------

struct OfferedSource {
  DWORD dwVideoSource;
  DWORD dwAudioSourceMask;
};

struct ModelRow {
  const char* name;           // the class, as the case is named
  std::vector<LONG> types;    // its device type ids
  std::string cards;          // card-file sections that give those ids
  int32_t lCardInfoId;        // capability-table id
  DWORD dwResolutionRow;      // row of the resolution support table
  DWORD dwCaptureType;        // the type the factory creates it with
  DWORD dwInitialSource;
  std::vector<OfferedSource> sources;  // what the model's table offers
};

void PrintTo(const ModelRow& row, std::ostream* os) { *os << row.name; }

std::string Card(const std::string& model, const std::string& extra = "") {
  return "[Card " + model + "]\nModel=" + model + "\n" + extra + "\n";
}

const std::vector<ModelRow>& Rows() {
  static const std::vector<ModelRow> rows = {
      {"K07", {1}, Card("K07"), 1, 0, 3, 0, {{0, 0x1}, {1, 0x2}, {2, 0x4}, {3, 0xC}}},
      {"K08", {2}, Card("K08"), 2, 1, 3, 0, {{0, 0x1}, {1, 0x2}, {2, 0x4}, {3, 0xC}}},
      {"K03", {3}, Card("K03"), 3, 2, 2, 4, {{4, 0}}},
      {"K03X", {4}, Card("K03X"), 4, 2, 2, 4, {{3, 0x8}, {4, 0}}},
      {"K30D", {6}, Card("K30D"), 6, 4, 1, 0, {{0, 0}, {1, 0}}},
      {"K01P", {7}, Card("K01D"), 7, 5, 1, 0, {{0, 0x1}, {1, 0x2}}},
      {"K06A", {8}, Card("K06A"), 8, 11, 1, 0, {{0, 0x1}, {1, 0x2}}},
      {"K06B", {9}, Card("K06B"), 9, 11, 1, 0, {{0, 0x1}, {1, 0x2}}},
      {"K30C", {10}, Card("K30C"), 6, 4, 1, 0, {{0, 0}, {1, 0}}},
      {"K02", {11}, Card("K02", "Channels=1"), 11, 6, 3, 0, {{0, 0x1}, {1, 0x2}, {2, 0x4}, {3, 0xC}}},
      {"K09", {12, 14}, Card("K09", "Channels=1") + Card("K04", "Channels=1"), 12, 7, 1, 0, {{0, 0x1}}},
      {"K05", {13}, Card("K05"), 13, 8, 2, 4, {{3, 0x8}, {4, 0x10}}},
      {"K04B", {16}, Card("K04_PAL_SQ", "Channels=1"), 16, 10, 1, 0, {{0, 0x1}}},
      {"K10", {19}, Card("K10"), 19, 12, 2, 5, {{5, 0x20}}},
      {"K14", {20}, Card("K14"), 20, 13, 2, 3, {{2, 0x4}, {3, 0xC}}},
      {"K12", {21}, Card("K12"), 21, 14, 3, 0, {{0, 0x1}, {1, 0x2}, {2, 0x4}, {3, 0xC}}},
      {"K11", {23}, Card("K11"), 23, 0, 2, 3, {{3, 0x8}, {4, 0}}},
      {"K11B", {24}, Card("K11B"), 23, 0, 2, 3, {{3, 0x18}, {4, 0x10}}},
      {"K16B", {25}, Card("K16B"), 25, 11, 1, 0, {{0, 0x1}, {1, 0x2}}},
      {"K23_A", {39}, Card("K23_A", "Channels=1"), 39, 7, 1, 0, {{0, 0x1}}},
      {"K15",
       {15, 17, 18},
       Card("K15") + Card("K15_DUO", "Channels=1") + Card("K15_QUAD", "Channels=1"),
       15,
       9,
       2,
       5,
       {{5, 0x20}, {6, 0}}},
      {"K25B", {26}, Card("K25B"), 26, 15, 2, 5, {{5, 0x20}}},
      {"K18B", {27}, Card("K18B"), 27, 8, 2, 3, {{3, 0x18}}},
      {"K17_SN", {31}, Card("K17_SN", "Channels=1"), 31, 0, 2, 5, {{5, 0x20}}},
      {"K28_HN", {34}, Card("K28_HN"), 34, 8, 3, 3, {{3, 0x18}, {4, 0x10}}},
      {"K22_SN", {36}, Card("K22_SN"), 36, 8, 2, 5, {{5, 0x20}}},
      {"K17_HN", {37}, Card("K17_HN", "Channels=1"), 37, 0, 2, 3, {{3, 0x8}}},
      {"K22_HN", {38, 41}, Card("K22_HN") + Card("K21_HN"), 38, 8, 2, 3, {{3, 0x8}}},
      {"K24_H", {40}, Card("K24_H"), 40, 0, 2, 3, {{3, 0x8}}},
      {"K27_H", {43}, Card("K27_H"), 43, 8, 2, 3, {{3, 0x8}}},
      {"K26_H", {44}, Card("K26_H"), 44, 0, 2, 3, {{3, 0x8}}},
      {"K13", {22}, Card("K13"), 22, 0, 2, 7, {{3, 0x18}, {4, 0x10}, {7, 0x90}}},
      {"K20_MN", {42}, Card("K20_MN"), 42, 0, 2, 5, {{2, 0x10}, {3, 0x18}, {4, 0x10}, {5, 0x30}, {7, 0x90}}},
      {"K20_M1",
       {46},
       Card("K20_M1"),
       46,
       0,
       2,
       3,
       {{0, 0x10}, {1, 0x10}, {2, 0x10}, {3, 0x18}, {4, 0x10}, {7, 0x90}}},
      {"K29B",
       {28},
       Card("K29B"),
       28,
       13,
       3,
       7,
       {{0, 0x1}, {1, 0x2}, {3, 0x1B}, {4, 0x10}, {5, 0x33}, {7, 0x93}}},
      {"K19_MN_4K", {29, 35}, Card("K19_MN_4K") + Card("K19_HN_4K"), 29, 0, 2, 3, {{3, 0x8}}},
      // The analog part's two devices: the secondary one (HD, 32) and the
      // primary one (SD, 33), each with the capture type that fixes its
      // inputs.
      {"K19_MN_Analog_HD", {32}, Card("K19_MN_ANALOG"), 0x10003, 0, 2, 2, {{2, 0x4}}},
      {"K19_MN_Analog_SD", {33}, Card("K19_MN_ANALOG"), 0x10003, 0, 1, 0, {{0, 0x1}, {1, 0x2}}},
  };
  return rows;
}

// ---- helpers -----------------------------------------------------------------

// The base object with only a row, a source and its video format: what the
// support table answers for them.
class RowReference : public CCaptureDeviceGraph {
 public:
  RowReference(DWORD dwRow, DWORD dwSource, DWORD dwFormatCode) : CCaptureDeviceGraph(nullptr, 0, 3) {
    m_dwResolutionTableIndex = dwRow;
    m_dwVideoSource = dwSource;
    m_CapSourceSetting[dwSource].dwVideoFormat = dwFormatCode;
  }
  LONG SetVideoSource(DWORD) override { return CAP_EC_UNSUPPORTED; }
  LONG GetEmbeddedAudioSamplingRate(DWORD*) override { return CAP_EC_UNSUPPORTED; }
  void InitCapabilityTable() override {}
};

// A list export in its two calls: the count, then that many entries.
template <typename Query>
std::vector<DWORD> List(Query query) {
  DWORD n = 0;
  if (query(nullptr, &n) != CAP_EC_SUCCESS) return {0xDEAD};
  std::vector<DWORD> list(n);
  if (n && query(list.data(), &n) != CAP_EC_SUCCESS) return {0xDEAD};
  return list;
}

std::vector<DWORD> CardSources(CCardInfo* card, DWORD dwCaptureType) {
  int32_t n = 0;
  std::vector<DWORD> out;
  if (!card->GetVideoSourceSupported(int32_t(dwCaptureType), nullptr, &n)) return {0xDEAD};
  std::vector<int32_t> list(static_cast<size_t>(n));
  if (n && !card->GetVideoSourceSupported(int32_t(dwCaptureType), list.data(), &n)) return {0xDEAD};
  for (int32_t s : list) out.push_back(DWORD(s));
  return out;
}

std::vector<DWORD> CardResolutions(CCardInfo* card, DWORD dwSource, int32_t format) {
  int32_t n = 0;
  std::vector<DWORD> out;
  if (!card->GetVideoResolutionSupported(int32_t(dwSource), format, nullptr, &n)) return {0xDEAD};
  std::vector<VideoSize> list(static_cast<size_t>(n));
  if (n && !card->GetVideoResolutionSupported(int32_t(dwSource), format, list.data(), &n)) return {0xDEAD};
  for (VideoSize v : list) out.push_back(DWORD(v.ToIndex()));
  return out;
}

DWORD FormatCode(DWORD dwExportFormat) {
  return dwExportFormat == 0 ? 1 : dwExportFormat == 1 ? 2 : 0x10000000;
}


// ---- every row -----------------------------------------------------------------

class CapModelRow : public CapModelTable, public ::testing::WithParamInterface<ModelRow> {};

TEST_P(CapModelRow, ObjectListsItsCardInformationAndChecksItsRow) {
  const ModelRow& row = GetParam();
  Install(row.cards);
  std::unique_ptr<CCardInfo> card(CreateCardInfo(row.lCardInfoId));
  ASSERT_NE(nullptr, card);
  std::vector<DWORD> offered;
  for (const OfferedSource& s : row.sources) offered.push_back(s.dwVideoSource);

  for (LONG type : row.types) {
    SCOPED_TRACE("type id " + std::to_string(type));
    const int device = DeviceOfType(type);
    ASSERT_GE(device, 0);
    const CaptureHandle h = Create(DWORD(device));
    ASSERT_NE(0u, h);
    CCaptureDeviceGraph* g = Object(DWORD(device), row.dwCaptureType);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(row.dwCaptureType, g->GetCaptureType());

    DWORD source = 99;
    EXPECT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(h, &source));
    EXPECT_EQ(row.dwInitialSource, source);
    // The list is the card information's; every source in it is one the
    // model's own table offers (the K28_HN's table offers one more).
    const std::vector<DWORD> sources =
        List([&](DWORD* list, DWORD* n) { return VelkGetVideoSourceSupported(h, list, n); });
    EXPECT_EQ(CardSources(card.get(), row.dwCaptureType), sources);
    for (DWORD listed : sources) EXPECT_NE(offered.end(), std::find(offered.begin(), offered.end(), listed)) << listed;

    for (const OfferedSource& s : row.sources) {
      SCOPED_TRACE("source " + std::to_string(s.dwVideoSource));
      DWORD mask = 0xDEAD;
      EXPECT_EQ(CAP_EC_SUCCESS, VelkGetAudioSourceSupportedEx(h, s.dwVideoSource, &mask));
      EXPECT_EQ(s.dwAudioSourceMask, mask);
      for (int32_t format : {0, 1}) {
        const std::vector<DWORD> resolutions = List([&](DWORD* list, DWORD* n) {
          return VelkGetVideoResolutionSupported(h, s.dwVideoSource, DWORD(format), list, n);
        });
        EXPECT_EQ(CardResolutions(card.get(), s.dwVideoSource, format), resolutions) << "format " << format;
      }
      ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, s.dwVideoSource));
      DWORD format = 0;
      VelkGetVideoFormat(h, &format);
      RowReference reference(row.dwResolutionRow, s.dwVideoSource, FormatCode(format));
      for (DWORD index = 0; index < kVideoResolutionSizeTableCount; ++index)
        EXPECT_EQ(reference.IsVideoResolutionSupported(index), g->IsVideoResolutionSupported(index))
            << "index " << index;
    }
    // A source the table does not offer is refused and changes nothing.
    EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(h, 8));
    Delete(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CapModelRow, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<ModelRow>& info) { return std::string(info.param.name); });

// ---- ids without a class, and many lives -----------------------------------------

TEST_F(CapModelTable, IdsWithoutClassMakeNoObjectAndLeaveTheDeviceFree) {
  Install(Card("K07"));
  for (LONG type : {5L, 30L, 45L, 47L, 0L, -1L}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(nullptr, CreateCaptureObject(type, nullptr, 0, 3));
    SharedDeviceTable()->lDeviceType[0] = int32_t(type);
    CaptureHandle h = 0;
    EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkCreateCaptureObject(0, nullptr, &h));
    EXPECT_EQ(nullptr, CaptureObjectSlot(0));
    EXPECT_EQ(nullptr, CaptureObjectSlot(1));
  }
  SharedDeviceTable()->lDeviceType[0] = 1;
  Delete(Create(0));
}

// 200 creations and deletions over every id of the table; the sanitizer's
// leak check at exit sees anything one of them left behind.
TEST_F(CapModelTable, CreateDeleteCyclesOverEveryId) {
  std::string cards;
  std::vector<LONG> types;
  for (const ModelRow& row : Rows()) {
    if (cards.find(row.cards) == std::string::npos) cards += row.cards;
    types.insert(types.end(), row.types.begin(), row.types.end());
  }
  Install(cards);
  std::vector<DWORD> devices;
  for (LONG type : types) {
    const int device = DeviceOfType(type);
    ASSERT_GE(device, 0) << type;
    devices.push_back(DWORD(device));
  }
  for (int cycle = 0; cycle < 200; ++cycle) {
    const CaptureHandle h = Create(devices[size_t(cycle) % devices.size()]);
    ASSERT_NE(0u, h) << cycle;
    Delete(h);
  }
}

// ---- the channel-status models ----------------------------------------------------

// Codes of the IEC 60958-3 channel status and the rates they give.
TEST_F(CapModelTable, ChannelStatusCodesGiveTheirRates) {
  struct Case {
    int code;
    DWORD rate;
  };
  const Case cases[] = {{0, 44100}, {3, 32000},  {8, 88200}, {10, 96000},
                        {12, 176400}, {14, 192000}, {2, 48000}, {15, 48000}};
  std::string cards;
  int n = 0;
  for (const Case& c : cases) {
    // K07 and K08 by turns; the high bits of the byte are not the code.
    const std::string model = n % 2 ? "K08" : "K07";
    cards += "[Card " + std::to_string(n++) + "]\nModel=" + model + "\nChannelStatus=" + std::to_string(c.code | 0x30) +
             "\n\n";
  }
  Install(cards);
  for (int d = 0; d < n; ++d) {
    SCOPED_TRACE("code " + std::to_string(cases[d].code));
    const CaptureHandle h = Create(DWORD(d), CAPTURE_TYPE_SECONDARY);
    ASSERT_NE(0u, h);
    AudioInfo info = {1, 0};
    EXPECT_EQ(CAP_EC_SUCCESS, VelkGetAudioInfo(h, &info));
    EXPECT_EQ(cases[d].rate, info.dwSamplingRate);
    // Only the digital input carries a channel status.
    CCaptureDeviceGraph* g = Object(DWORD(d), CAPTURE_TYPE_SECONDARY);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 2));
    DWORD rate = 0;
    EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetEmbeddedAudioSamplingRate(&rate));
    Delete(h);
  }
}

// The first receiver address failing: the K07 reads the second one, the
// K08 has none.
TEST_F(CapModelTable, FirstChannelStatusReadFailing) {
  Install("[Card a]\nModel=K07\nChannelStatus=0x0A\nFail=Get.0.144\n\n"
          "[Card b]\nModel=K08\nChannelStatus=0x0A\nFail=Get.0.144\n");
  CaptureHandle k07 = 0, k08 = 0;
  ASSERT_NE(nullptr, OpenType(1, CAPTURE_TYPE_SECONDARY, &k07));
  ASSERT_NE(nullptr, OpenType(2, CAPTURE_TYPE_SECONDARY, &k08));
  AudioInfo info = {1, 0};
  EXPECT_EQ(CAP_EC_SUCCESS, VelkGetAudioInfo(k07, &info));
  EXPECT_EQ(96000u, info.dwSamplingRate);
  info = {1, 0};
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetAudioInfo(k08, &info));
}

// ---- VGA phase and device timer on a running preview -------------------------------

inline const char kUnpacedK07K08[] =
    "[Settings]\nUnpaced=1\n\n"
    "[Card a]\nModel=K07\nSignal=1280x1024@60p,48000\n\n"
    "[Card b]\nModel=K08\nSignal=1280x1024@60p,48000\n";

TEST_F(CapModelTable, PhaseAboveTheMaximumWritesNothing) {
  Install(kUnpacedK07K08);
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = OpenType(1, CAPTURE_TYPE_SECONDARY, &h);
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 2));
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->SetPhase(0));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));

  DWORD maximum = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetPhase(1, &maximum));
  CComPtr<IVelkCardDriver> driver = CaptureDriver(g);
  ASSERT_TRUE(driver);
  const auto phaseSets = [&] {
    int sets = 0;
    for (LONG i = 0; i < driver->GetPropertyCallCount(); ++i) {
      VelkPropertyCall call = {};
      if (SUCCEEDED(driver->GetPropertyCall(i, &call)) && call.isSet && call.set == KSPROPSETID_VelkProperties &&
          call.id == velk::cardprops::kDeviceValue)
        ++sets;
    }
    return sets;
  };
  driver->ClearPropertyLog();
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetPhase(maximum + 1));
  EXPECT_EQ(0, phaseSets());
  EXPECT_EQ(CAP_EC_SUCCESS, g->SetPhase(maximum));
  EXPECT_EQ(1, phaseSets());
  DWORD phase = 0;
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetPhase(2, &phase));
  EXPECT_EQ(maximum, phase);
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

// An hour from now, in UTC.
DeviceTimerInfo AnHourFromNow() {
  const std::time_t later = std::time(nullptr) + 3600;
  std::tm t = {};
  gmtime_r(&later, &t);
  return {DWORD(t.tm_year + 1900), DWORD(t.tm_mon + 1), DWORD(t.tm_mday),
          DWORD(t.tm_hour),        DWORD(t.tm_min),     DWORD(t.tm_sec)};
}

// The K08 keeps the device timer; the K07, the same card otherwise, has
// none.
TEST_F(CapModelTable, OnlyTheK08KeepsTheDeviceTimer) {
  Install(kUnpacedK07K08);
  CaptureHandle h = 0, k07 = 0;
  CCaptureDeviceGraph* g = OpenType(2, CAPTURE_TYPE_PRIMARY, &h);
  ASSERT_NE(nullptr, g);
  CCaptureDeviceGraph* g07 = OpenType(1, CAPTURE_TYPE_PRIMARY, &k07);
  ASSERT_NE(nullptr, g07);
  const DeviceTimerInfo target = AnHourFromNow();
  auto set = [&](CCaptureDeviceGraph* object) {
    return object->SetDeviceTimer(target.Year, target.Month, target.Day, target.Hour, target.Minute, target.Second);
  };
  DeviceTimerInfo got = {};
  // The timer's form: the card is reached only through a running graph.
  EXPECT_EQ(CAP_EC_ERROR_STATE, set(g));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, set(g07));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(k07));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, set(g07));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g07->GetDeviceTimer(&got));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  CComPtr<IVelkCardDriver> driver = CaptureDriver(g);
  ASSERT_TRUE(driver);
  const LONG before = driver->GetTimerWriteCount();
  EXPECT_EQ(CAP_EC_SUCCESS, set(g));
  EXPECT_GT(driver->GetTimerWriteCount(), before);
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetDeviceTimer(&got));
  EXPECT_EQ(target.Year, got.Year);
  EXPECT_EQ(target.Month, got.Month);
  EXPECT_EQ(target.Day, got.Day);
  EXPECT_EQ(target.Hour, got.Hour);
  EXPECT_EQ(target.Minute, got.Minute);
  EXPECT_EQ(target.Second, got.Second);
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(k07));
}

}  // namespace
