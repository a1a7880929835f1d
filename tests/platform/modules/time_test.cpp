// Clocks, the performance counter and calendar conversions.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "testing.h"
#include "windows.h"

namespace {

// 1970-01-01 in FILETIME units, 100 ns ticks counted from 1601-01-01. The 369 years between hold
// 89 leap days, so 134774 days * 86400 s * 10000000 gives this number.
constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
ULONGLONG ticks(const FILETIME& ft) { return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
// Inverse of ticks(): the first cast keeps the low 32 bits. kUnixEpoch, 0x019DB1DED53E8000, splits
// into low 0xD53E8000 and high 0x019DB1DE.
FILETIME filetime(ULONGLONG t) { return FILETIME{DWORD(t), DWORD(t >> 32)}; }

// Nothing is range-checked, so the refusal test can build month 13 or hour 24. wDayOfWeek stays 0,
// so an expected value needs its real weekday before its text is compared.
SYSTEMTIME make_st(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st = {};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

// `st` with its day of the week filled in.
SYSTEMTIME dated(SYSTEMTIME st) {
  FILETIME ft;
  // The way out ignores the weekday and the way back computes it. A date that is refused comes
  // back unchanged, with the weekday it had.
  if (SystemTimeToFileTime(&st, &ft)) FileTimeToSystemTime(&ft, &st);
  return st;
}

// One string covers all eight fields, so a single EXPECT_EQ compares whole dates and prints both
// when they differ.
std::string text(const SYSTEMTIME& st) {
  // Seven five-digit fields, six separators and " dow 65535" make 51 characters, so even the
  // largest WORD values fit with the terminator.
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", st.wYear, st.wMonth, st.wDay, st.wHour,
           st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
  return buf;
}

TEST(TimeTest, CalendarDatesRoundTripThroughFileTime) {
  // The rows sit on calendar edges: the first day that exists, the century years 1700, 1800 and
  // 1900 without a leap day, 2000 with one, the first second past a signed 32-bit time_t in 2038,
  // and the last full year, 30827.
  const SYSTEMTIME dates[] = {
      make_st(1601, 1, 1),
      make_st(1601, 12, 31, 23, 59, 59, 999),
      make_st(1700, 2, 28, 12),
      make_st(1800, 3, 1, 1, 2, 3, 4),
      make_st(1900, 2, 28, 23, 59, 59),
      make_st(1900, 3, 1),
      make_st(1969, 12, 31, 23, 59, 59, 999),
      make_st(1970, 1, 1),
      make_st(1999, 12, 31, 23, 59, 59, 999),
      make_st(2000, 2, 29, 12, 34, 56, 789),
      make_st(2004, 2, 29),
      make_st(2024, 2, 29, 6, 7, 8, 9),
      make_st(2038, 1, 19, 3, 14, 8),
      make_st(2100, 3, 1),
      make_st(9999, 12, 31, 23, 59, 59, 999),
      make_st(30827, 12, 31, 23, 59, 59, 999),
  };
  for (const SYSTEMTIME& in : dates) {
    SCOPED_TRACE(text(in));
    // The C library's calendar as the reference.
    tm t = {};
    // tm counts years from 1900 and months from 0, so 1601-01 becomes -299 and 0.
    t.tm_year = in.wYear - 1900;
    t.tm_mon = in.wMonth - 1;
    t.tm_mday = in.wDay;
    t.tm_hour = in.wHour;
    t.tm_min = in.wMinute;
    t.tm_sec = in.wSecond;
    // timegm reads the fields as UTC whatever TZ says. It also fills t.tm_wday, which the weekday
    // check below relies on.
    const time_t secs = timegm(&t);
    // The sum is signed because secs is negative before 1970. For 1601-01-01 it is -11644473600,
    // which times 10000000 cancels kUnixEpoch and leaves 0. A millisecond is 10000 ticks.
    const ULONGLONG expect = ULONGLONG(int64_t(secs) * 10000000 + int64_t(kUnixEpoch)) + in.wMilliseconds * 10000ull;

    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
    EXPECT_EQ(ticks(ft), expect);
    SYSTEMTIME out;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &out));
    SYSTEMTIME want = in;
    // The table rows carry weekday 0, so the reference's weekday has to replace it before the
    // texts can match.
    want.wDayOfWeek = WORD(t.tm_wday);
    EXPECT_EQ(text(out), text(want));
  }
  // Fixed points: the epoch itself was a Monday, 1970 began on a Thursday.
  SYSTEMTIME st;
  FILETIME zero = filetime(0), unix0 = filetime(kUnixEpoch);
  ASSERT_TRUE(FileTimeToSystemTime(&zero, &st));
  EXPECT_EQ(text(st), "1601-01-01 00:00:00.000 dow 1");
  ASSERT_TRUE(FileTimeToSystemTime(&unix0, &st));
  EXPECT_EQ(text(st), "1970-01-01 00:00:00.000 dow 4");
  // Below a millisecond is dropped; the day of the week given is ignored.
  FILETIME fine = filetime(kUnixEpoch + 9999);
  // 9999 ticks is one short of a millisecond, the largest remainder that must still vanish.
  ASSERT_TRUE(FileTimeToSystemTime(&fine, &st));
  EXPECT_EQ(st.wMilliseconds, 0);
  SYSTEMTIME wrong_dow = make_st(1970, 1, 1);
  wrong_dow.wDayOfWeek = 6;
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&wrong_dow, &ft));
  EXPECT_EQ(ticks(ft), kUnixEpoch);
}

TEST(TimeTest, OutOfRangeValuesAreRefused) {
  // Most rows break one field by the smallest step: 30 days in April, hour 24, second 60, 1000 ms.
  // 1600-12-31 is the day before the epoch, and 30828 follows the last year accepted above.
  const SYSTEMTIME bad[] = {
      make_st(1900, 2, 29), make_st(2023, 2, 29),        make_st(1600, 12, 31),         make_st(2000, 13, 1),
      make_st(2000, 0, 10), make_st(2000, 4, 31),        make_st(2000, 1, 0),           make_st(2000, 1, 1, 24),
      make_st(2000, 1, 1, 0, 60), make_st(2000, 1, 1, 0, 0, 60), make_st(2000, 1, 1, 0, 0, 0, 1000),
      make_st(30828, 1, 1),
  };
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft = {};
    // Cleared for each row, so the code left by the previous refusal can't pass for this one.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << text(st);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // The first value with the top bit set, one above the largest signed 64-bit count.
  FILETIME top = filetime(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&top, &st));
  EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
  EXPECT_FALSE(SystemTimeToFileTime(nullptr, &top));
}

TEST(TimeTest, ClocksAgreeWithTheSystem) {
  LARGE_INTEGER freq, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&freq));
  // At 10 MHz one count is 100 ns, so the 20 ms pause below must show as at least 200000 counts.
  EXPECT_EQ(freq.QuadPart, 10000000);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  timespec before;
  // The reference is read before GetTickCount64, so it can't be the larger of the two. The
  // difference taken below is unsigned and would wrap to a huge value if it were.
  clock_gettime(CLOCK_BOOTTIME, &before);
  const ULONGLONG tick64 = GetTickCount64();
  const ULONGLONG boot_ms = ULONGLONG(before.tv_sec) * 1000 + ULONGLONG(before.tv_nsec) / 1000000;
  EXPECT_LE(boot_ms, tick64);
  EXPECT_LT(tick64 - boot_ms, 1000u);
  // The casts keep the subtraction modulo 2^32, so it holds when the 32-bit count wraps after
  // about 49.7 days: 4 minus 0xFFFFFFFF gives 5.
  EXPECT_LT(DWORD(GetTickCount() - DWORD(tick64)), 1000u);  // the low half of the same count
  EXPECT_LT(DWORD(timeGetTime() - DWORD(tick64)), 1000u);
  timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  EXPECT_GE(b.QuadPart - a.QuadPart, 200000);  // at least 20 ms
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));

  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t unix_now = int64_t(time(nullptr));
  const int64_t ft_secs = int64_t((ticks(now) - kUnixEpoch) / 10000000);
  // Two seconds of slack, in either direction, cover the truncation to whole seconds and a second
  // passing between the reads.
  EXPECT_LE(std::llabs(ft_secs - unix_now), 2);
  FILETIME precise;
  GetSystemTimePreciseAsFileTime(&precise);
  EXPECT_GE(ticks(precise), ticks(now));
  SYSTEMTIME st, from_ft;
  GetSystemTime(&st);
  ASSERT_TRUE(FileTimeToSystemTime(&precise, &from_ft));
  // Only coarse fields are compared, as the smaller ones may move on between the two clock reads.
  EXPECT_EQ(st.wYear, from_ft.wYear);
  EXPECT_EQ(st.wDayOfWeek, from_ft.wDayOfWeek);

  // The request is paired with its end, so it doesn't outlast the test. A period of 0 is below the
  // minimum of 1 and is refused.
  EXPECT_EQ(timeBeginPeriod(1), UINT(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(1), UINT(TIMERR_NOERROR));
  EXPECT_EQ(timeBeginPeriod(0), UINT(TIMERR_NOCANDO));
  TIMECAPS caps;
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), UINT(TIMERR_NOERROR));
  EXPECT_EQ(caps.wPeriodMin, 1u);
}

// Runs with a fixed TZ rule, put back afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  // Changes the environment of the whole process; tzset makes the C library take up the new rule
  // at once.
  void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT. A TZ that was absent has to be removed, not set to
    // "", because an empty TZ is itself a setting.
    if (saved_) setenv("TZ", saved_value_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Read while the fixture is constructed, before a test body can call use(). Afterwards the
  // pointer only tells whether TZ was set: setenv may invalidate its text, so the next member
  // keeps a copy.
  const char* saved_ = getenv("TZ");
  std::string saved_value_ = saved_ ? saved_ : "";
};

TEST_F(ZoneTest, TimeZoneInformationDescribesTheRules) {
  // Biases are minutes to add to local time to reach UTC, so New York has 300 while a POSIX rule
  // of CET-1 gives -60. In M3.5.0 the parts are month 3, week 5 (the last) and weekday 0 (Sunday);
  // without a "/hour" the change is at 2.
  struct Case {
    const char* tz;
    LONG bias, daylight_bias;
    WORD dst_month, dst_week, dst_hour, std_month, std_week, std_hour;
  } cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", 300, -60, 3, 2, 2, 11, 1, 2},
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, 3, 5, 2, 10, 5, 3},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, 10, 1, 2, 4, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    use(c.tz);
    TIME_ZONE_INFORMATION tzi;
    const DWORD id = GetTimeZoneInformation(&tzi);
    // Which of the two comes back depends on the date of the run, so both are accepted.
    EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(tzi.Bias, c.bias);
    EXPECT_EQ(tzi.StandardBias, 0);
    // Added to Bias while daylight time is in force: 300 - 60 = 240 minutes for EDT.
    EXPECT_EQ(tzi.DaylightBias, c.daylight_bias);
    EXPECT_EQ(tzi.DaylightDate.wMonth, c.dst_month);
    // wDay holds the week within the month here, not a day of the month.
    EXPECT_EQ(tzi.DaylightDate.wDay, c.dst_week);
    EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);
    EXPECT_EQ(tzi.DaylightDate.wHour, c.dst_hour);
    EXPECT_EQ(tzi.StandardDate.wMonth, c.std_month);
    EXPECT_EQ(tzi.StandardDate.wDay, c.std_week);
    EXPECT_EQ(tzi.StandardDate.wHour, c.std_hour);
  }
  use("UTC0");
  TIME_ZONE_INFORMATION utc;
  EXPECT_EQ(GetTimeZoneInformation(&utc), DWORD(TIME_ZONE_ID_UNKNOWN));
  EXPECT_EQ(utc.Bias, 0);
  // Month 0 marks a zone without change dates, matching the unknown id above.
  EXPECT_EQ(utc.StandardDate.wMonth, 0);
}

TEST_F(ZoneTest, UniversalAndLocalTimesConvertBothWays) {
  use("EST5EDT,M3.2.0,M11.1.0");
  TIME_ZONE_INFORMATION tzi;
  GetTimeZoneInformation(&tzi);
  // Winter takes off five hours and summer four, so 03:30 on 4 July falls on the evening before.
  struct Case {
    SYSTEMTIME utc;
    SYSTEMTIME local;
  } cases[] = {
      {make_st(2021, 1, 15, 12, 0, 0, 250), make_st(2021, 1, 15, 7, 0, 0, 250)},
      {make_st(2021, 7, 4, 3, 30), make_st(2021, 7, 3, 23, 30)},
      {make_st(2021, 3, 14, 6, 59), make_st(2021, 3, 14, 1, 59)},  // just before the spring change
      {make_st(2021, 3, 14, 7, 0), make_st(2021, 3, 14, 3, 0)},    // just after it
      {make_st(2021, 11, 7, 5, 59), make_st(2021, 11, 7, 1, 59)},  // still daylight time
      {make_st(2021, 11, 7, 6, 0), make_st(2021, 11, 7, 1, 0)},    // standard again
  };
  // The zone's rules and the system zone (the same TZ) agree.
  const TIME_ZONE_INFORMATION* zones[] = {&tzi, nullptr};
  for (const TIME_ZONE_INFORMATION* zone : zones) {
    SCOPED_TRACE(zone ? "rules" : "system zone");
    for (const Case& c : cases) {
      SYSTEMTIME out;
      ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(zone, &c.utc, &out));
      // The table's local times have no weekday, so dated() supplies it.
      EXPECT_EQ(text(out), text(dated(c.local))) << text(c.utc);
    }
    // Unambiguous local times go back to the same moment.
    for (const Case& c : {cases[0], cases[1], cases[3]}) {
      SYSTEMTIME back;
      // The November rows are left out because 01:00 to 01:59 occurs twice that night, and one
      // local time can't name both moments.
      ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(zone, &c.local, &back));
      EXPECT_EQ(text(back), text(dated(c.utc)));
    }
  }

  // File-time conversions use the offset in force now.
  const time_t now = time(nullptr);
  tm lt;
  localtime_r(&now, &lt);
  // This is 1971-01-01, a winter date, so a run in summer shows that today's offset is applied and
  // not that date's.
  FILETIME utc_ft = filetime(kUnixEpoch + 10000000ull * 86400 * 365), local_ft, back_ft;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc_ft, &local_ft));
  // The unsigned difference wraps when local time is behind UTC, and the cast turns it back: five
  // hours behind is -180000000000.
  EXPECT_EQ(int64_t(ticks(local_ft) - ticks(utc_ft)), int64_t(lt.tm_gmtoff) * 10000000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local_ft, &back_ft));
  EXPECT_EQ(ticks(back_ft), ticks(utc_ft));
  // West of UTC the local time of tick 0 would lie before 1601, which a FILETIME can't hold.
  FILETIME early = filetime(0);
  EXPECT_FALSE(FileTimeToLocalFileTime(&early, &local_ft));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  SYSTEMTIME sys, local, expect_local;
  GetSystemTime(&sys);
  GetLocalTime(&local);
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &sys, &expect_local));
  FILETIME a, b;
  SystemTimeToFileTime(&local, &a);
  SystemTimeToFileTime(&expect_local, &b);
  // Compared as ticks, so a minute or day changing between the two clock reads doesn't matter. The
  // limit is two seconds.
  EXPECT_LT(std::llabs(int64_t(ticks(a) - ticks(b))), 20000000ll);
}

}  // namespace
