// The device timer on a simulated K08 whose capture filter is loaded: the
// time left that reaches the card's timer registers (in order, 10 ms
// apart), the target kept in the machine's settings file (read back by
// python3's configparser), and the refusals. "Now" is the test's.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "capdevice_support.h"
#include "probe.h"

namespace {

using namespace capdevice;

SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
  SYSTEMTIME t = {};
  t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi, t.wSecond = s;
  return t;
}

class TimerK08 : public K08 {
 public:
  using K08::K08;
  SYSTEMTIME now = At(2027, 5, 1, 10, 0, 0);
  int clockReads = 0;
  void SetDevicePath(const char* path) { std::snprintf(m_szDevicePath, sizeof m_szDevicePath, "%s", path); }

 protected:
  void GetTimerNow(SYSTEMTIME* pNow) override {
    clockReads++;
    *pNow = now;
  }
};

// A K08 whose digital input sees 1920 x 1080 at 29.97 with 48 kHz audio.
const char kK08Card[] = "[Card a]\nModel=K08\nSerial=SN-A\nSignal=1920x1080@29.97p,48000\n";

struct Target {
  DWORD y, mo, d, h, mi, s;
};

class CapEncTimer : public CapDeviceTest {
 protected:
  TimerK08* Open(const std::string& cards = kK08Card) {
    Install(cards);
    TimerK08* g = CapDeviceTest::Open<TimerK08>(0, 3);
    if (!g) return nullptr;
    // The card is reached through the loaded capture filter; no stream needs
    // to flow.
    g->SetRunMode(RUNMODE_PREVIEW);
    return g;
  }
  static LONG Set(TimerK08* g, const Target& t) { return g->SetDeviceTimer(t.y, t.mo, t.d, t.h, t.mi, t.s); }
  std::string IniPath() const { return root_.path() + "/c/VelkHDCapKit/VelkHDCapKit.ini"; }
  // The device's section: its path past "\\?\", cut before the last '{'.
  static std::string Section(TimerK08* g) {
    std::string path = g->GetDevicePath();
    std::string section = path.substr(4);
    return section.substr(0, section.rfind('{'));
  }
  // "section|Year=..,Month=..,..." per section, as configparser reads the file.
  std::string ReadIni() const {
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "for s in c.sections(): print(s+'|'+','.join(k+'='+c[s][k] for k in c[s]))\n";
    return velktest::run_capture("python3 -c " + velktest::Quote(script) + " " + velktest::Quote(IniPath()));
  }
  static std::string IniLine(const std::string& section, const Target& t) {
    return section + "|Year=" + std::to_string(t.y) + ",Month=" + std::to_string(t.mo) + ",Day=" +
           std::to_string(t.d) + ",Hour=" + std::to_string(t.h) + ",Minute=" + std::to_string(t.mi) +
           ",Second=" + std::to_string(t.s) + "\n";
  }
  static std::vector<VelkTimerWrite> Writes(TimerK08* g, LONG from) {
    std::vector<VelkTimerWrite> out;
    CComPtr<IVelkCardDriver> driver = Driver(g->Capture());
    if (!driver) return out;
    for (LONG i = from; i < driver->GetTimerWriteCount(); i++) {
      VelkTimerWrite w = {};
      if (SUCCEEDED(driver->GetTimerWrite(i, &w))) out.push_back(w);
    }
    return out;
  }
  static LONG WriteCount(TimerK08* g) {
    CComPtr<IVelkCardDriver> driver = Driver(g->Capture());
    return driver ? driver->GetTimerWriteCount() : -1;
  }
};

// Selections and values in order: {register, value} pairs.
void ExpectWrites(const std::vector<VelkTimerWrite>& got, const std::vector<std::pair<BYTE, BYTE>>& expected,
                  bool paced) {
  ASSERT_EQ(expected.size() * 2, got.size());
  for (size_t i = 0; i < expected.size(); i++) {
    const VelkTimerWrite& select = got[2 * i];
    const VelkTimerWrite& value = got[2 * i + 1];
    EXPECT_TRUE(select.isSelect) << i;
    EXPECT_EQ(expected[i].first, select.reg) << i;
    EXPECT_FALSE(value.isSelect) << i;
    EXPECT_EQ(expected[i].first, value.reg) << i;
    EXPECT_EQ(expected[i].second, value.value) << i;
  }
  if (!paced) return;
  for (size_t i = 1; i < got.size(); i++) EXPECT_GE(got[i].timeMicros - got[i - 1].timeMicros, 10000) << i;
}

TEST_F(CapEncTimer, DatesCountDownWithBorrowsAndReachTheCard) {
  TimerK08* g = Open();
  ASSERT_NE(nullptr, g);
  const std::string section = Section(g);
  struct Case {
    const char* what;
    SYSTEMTIME now;
    Target target;
    LONG expected;
    BYTE days = 0, hours = 0, minutes = 0, seconds = 0;
  } cases[] = {
      {"31 Jan 23:00 to 2 Feb 01:00", At(2027, 1, 31, 23, 0, 0), {2027, 2, 2, 1, 0, 0}, CAP_EC_SUCCESS, 1, 2, 0, 0},
      {"30 Dec to 2 Jan", At(2026, 12, 30, 8, 15, 0), {2027, 1, 2, 8, 15, 0}, CAP_EC_SUCCESS, 3, 0, 0, 0},
      {"leap day to 3 Mar", At(2028, 2, 29, 12, 0, 0), {2028, 3, 3, 12, 0, 0}, CAP_EC_SUCCESS, 3, 0, 0, 0},
      {"28 Feb of a common year to 3 Mar", At(2027, 2, 28, 12, 0, 0), {2027, 3, 3, 12, 0, 0}, CAP_EC_SUCCESS, 3, 0,
       0, 0},
      {"28 Feb 2000 (leap) to 3 Mar", At(2000, 2, 28, 12, 0, 0), {2000, 3, 3, 12, 0, 0}, CAP_EC_SUCCESS, 4, 0, 0, 0},
      {"28 Feb 2100 (not leap) to 3 Mar", At(2100, 2, 28, 12, 0, 0), {2100, 3, 3, 12, 0, 0}, CAP_EC_SUCCESS, 3, 0, 0,
       0},
      {"6 days 23:59:59 ahead", At(2027, 5, 1, 10, 0, 0), {2027, 5, 8, 9, 59, 59}, CAP_EC_SUCCESS, 6, 23, 59, 59},
      {"one second ahead over the new year", At(2026, 12, 31, 23, 59, 59), {2027, 1, 1, 0, 0, 0}, CAP_EC_SUCCESS, 0,
       0, 0, 1},
      {"exactly 7 days ahead", At(2027, 5, 1, 10, 0, 0), {2027, 5, 8, 10, 0, 0}, CAP_EC_INVALID_PARAM},
      {"7 days ahead across a month", At(2027, 1, 31, 10, 0, 0), {2027, 2, 7, 10, 0, 0}, CAP_EC_INVALID_PARAM},
      {"a year ahead", At(2027, 5, 1, 10, 0, 0), {2028, 5, 1, 10, 0, 0}, CAP_EC_INVALID_PARAM},
      {"the current second", At(2027, 5, 1, 10, 0, 0), {2027, 5, 1, 10, 0, 0}, CAP_EC_INVALID_PARAM},
      {"a second ago", At(2027, 5, 1, 10, 0, 0), {2027, 5, 1, 9, 59, 59}, CAP_EC_INVALID_PARAM},
      // Day 0 of February at 22:00 is 31 January 22:00: an hour ago.
      {"day 0 of next month before now", At(2027, 1, 31, 23, 0, 0), {2027, 2, 0, 22, 0, 0}, CAP_EC_INVALID_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->now = c.now;
    const std::string before = velktest::read_file(IniPath());
    const LONG from = WriteCount(g);
    ASSERT_EQ(c.expected, Set(g, c.target));
    const std::vector<VelkTimerWrite> writes = Writes(g, from);
    if (c.expected != CAP_EC_SUCCESS) {
      EXPECT_TRUE(writes.empty());
      EXPECT_EQ(before, velktest::read_file(IniPath()));
      continue;
    }
    ExpectWrites(writes, {{14, c.days}, {15, c.hours}, {16, c.minutes}, {17, c.seconds}, {13, 1}}, true);
    // The file as another reader sees it (once: python is slow to start).
    if (&c == cases) {
      EXPECT_EQ(IniLine(section, c.target), ReadIni());
    }
    // Reported while it lies ahead.
    DeviceTimerInfo info = {};
    ASSERT_EQ(CAP_EC_SUCCESS, g->GetDeviceTimer(&info));
    const Target got = {info.Year, info.Month, info.Day, info.Hour, info.Minute, info.Second};
    EXPECT_EQ(IniLine(section, c.target), IniLine(section, got));
  }
}

TEST_F(CapEncTimer, StopWritesZerosAndAPassedTargetIsNone) {
  TimerK08* g = Open();
  ASSERT_NE(nullptr, g);
  const std::string section = Section(g);
  const Target target = {2027, 5, 2, 10, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, Set(g, target));

  // Once the target has passed, the file still holds it but nothing is
  // reported.
  g->now = At(2027, 5, 2, 10, 0, 0);
  DeviceTimerInfo info = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetDeviceTimer(&info));
  EXPECT_EQ(0u, info.Year | info.Month | info.Day | info.Hour | info.Minute | info.Second);
  EXPECT_EQ(IniLine(section, target), ReadIni());

  // Stop: control 0 at once, and six zeros.
  g->now = At(2027, 5, 1, 10, 0, 0);
  const int reads = g->clockReads;
  const LONG from = WriteCount(g);
  ASSERT_EQ(CAP_EC_SUCCESS, Set(g, {0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(reads, g->clockReads);
  ExpectWrites(Writes(g, from), {{13, 0}}, false);
  EXPECT_EQ(IniLine(section, {0, 0, 0, 0, 0, 0}), ReadIni());
  info = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetDeviceTimer(&info));
  EXPECT_EQ(0u, info.Year | info.Month | info.Day | info.Hour | info.Minute | info.Second);
}

TEST_F(CapEncTimer, Refusals) {
  TimerK08* g = Open();
  ASSERT_NE(nullptr, g);
  DeviceTimerInfo info = {9, 9, 9, 9, 9, 9};
  // No file yet: no target.
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetDeviceTimer(&info));
  EXPECT_EQ(0u, info.Year | info.Month | info.Day | info.Hour | info.Minute | info.Second);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetDeviceTimer(nullptr));

  // Fields out of range, refused before the clock is read.
  const Target outOfRange[] = {{2027, 13, 1, 0, 0, 0}, {2027, 5, 32, 0, 0, 0}, {2027, 5, 1, 24, 0, 0},
                               {2027, 5, 1, 10, 60, 0}, {2027, 5, 1, 10, 0, 60}};
  for (const Target& t : outOfRange) {
    EXPECT_EQ(CAP_EC_INVALID_PARAM, Set(g, t)) << t.mo << "/" << t.d << " " << t.h << ":" << t.mi << ":" << t.s;
  }
  EXPECT_EQ(0, g->clockReads);
  EXPECT_EQ(0, WriteCount(g));

  // Without a running graph.
  g->SetRunMode(RUNMODE_NULL);
  EXPECT_EQ(CAP_EC_ERROR_STATE, Set(g, {2027, 5, 2, 0, 0, 0}));
  EXPECT_EQ(CAP_EC_ERROR_STATE, Set(g, {0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->GetDeviceTimer(&info));
  g->SetRunMode(RUNMODE_PREVIEW);

  // The settings folder's name taken by a file: the card is programmed,
  // the file write fails.
  // (The reads above made the folder.)
  std::filesystem::remove_all(root_.path() + "/c/VelkHDCapKit");
  velktest::write_file(root_.path() + "/c/VelkHDCapKit", "not a folder");
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, Set(g, {2027, 5, 2, 0, 0, 0}));
  EXPECT_EQ(10, WriteCount(g));
  std::filesystem::remove(root_.path() + "/c/VelkHDCapKit");

  // A device path too short for a section: nothing written anywhere.
  for (const char* path : {"", "ab", "\\\\?\\", "\\\\?\\{x}"}) {
    g->SetDevicePath(path);
    const LONG from = WriteCount(g);
    EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, Set(g, {2027, 5, 2, 0, 0, 0})) << path;
    EXPECT_EQ(from, WriteCount(g)) << path;
    info = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(CAP_EC_SUCCESS, g->GetDeviceTimer(&info)) << path;
    EXPECT_EQ(0u, info.Year | info.Month | info.Day | info.Hour | info.Minute | info.Second) << path;
  }
  EXPECT_FALSE(velktest::file_exists(IniPath()));
}

TEST_F(CapEncTimer, AFailedCardWriteLeavesTheFileAlone) {
  TimerK08* g = Open(std::string(kK08Card) + "Fail=Set.0.42@once\n");
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, Set(g, {2027, 5, 2, 0, 0, 0}));
  EXPECT_EQ(0, WriteCount(g));
  EXPECT_FALSE(velktest::file_exists(IniPath()));
  // The next one goes through.
  EXPECT_EQ(CAP_EC_SUCCESS, Set(g, {2027, 5, 2, 0, 0, 0}));
  EXPECT_EQ(10, WriteCount(g));
  EXPECT_EQ(IniLine(Section(g), {2027, 5, 2, 0, 0, 0}), ReadIni());
}

TEST(CapEncTimerDays, DaysOfMonth) {
  const DWORD days[][3] = {{1, 2027, 31},  {2, 2027, 28}, {2, 2028, 29}, {2, 2100, 28}, {2, 2000, 29},
                           {4, 2027, 30},  {12, 2027, 31}, {0, 2027, 0},  {13, 2027, 0}};
  for (const auto& d : days)
    EXPECT_EQ(d[2], VelkCapAPI::CCaptureDeviceGraph::GetDaysOfMonth(d[0], d[1])) << d[0] << "/" << d[1];
}

}  // namespace
