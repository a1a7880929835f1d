// Clocks, the performance counter and calendar conversions.
//
// FILETIME ticks are 100 ns since 1601-01-01 UTC; the calendar is the
// proleptic Gregorian one throughout.
#include <time.h>

#include <cstring>

#include "core/text.h"
#include "errhandlingapi.h"
#include "mmsystem.h"
#include "profileapi.h"
#include "sysinfoapi.h"
#include "winerror.h"

namespace velk {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;
constexpr int64_t kUnixEpochTicks = kDays1601To1970 * kTicksPerDay;
// The latest SYSTEMTIME year a FILETIME can hold.
constexpr int kMaxYear = 30827;

struct Civil {
  int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 of a calendar date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of days_from_civil, through the same March-based year. Day 0 gives era 4, day of era
// 135080, year of era 369 and day of year 306. That is month index 10, hence January, and the
// final (m <= 2) moves the year from 1969 to 1970.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {int64_t(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table unchecked.
unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// 0 = Sunday.
WORD day_of_week(int64_t days1970) { return WORD(((days1970 % 7) + 7 + 4) % 7); }

uint64_t to_ticks(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME from_ticks(uint64_t t) { return FILETIME{DWORD(t), DWORD(t >> 32)}; }

// `t` must not be negative, because the remainder would then give negative clock fields. Callers
// that take outside input check this first. Anything below a millisecond is dropped.
SYSTEMTIME ticks_to_systemtime(int64_t t) {
  int64_t days = t / kTicksPerDay;
  int64_t rem = t % kTicksPerDay;
  const int64_t d1970 = days - kDays1601To1970;
  const Civil c = civil_from_days(d1970);
  SYSTEMTIME st;
  st.wYear = WORD(c.year);
  st.wMonth = WORD(c.month);
  st.wDay = WORD(c.day);
  st.wDayOfWeek = day_of_week(d1970);
  st.wHour = WORD(rem / (3600 * kTicksPerSecond));
  rem %= 3600 * kTicksPerSecond;
  st.wMinute = WORD(rem / kTicksPerMinute);
  rem %= kTicksPerMinute;
  st.wSecond = WORD(rem / kTicksPerSecond);
  st.wMilliseconds = WORD((rem % kTicksPerSecond) / 10000);
  return st;
}

// Returns false and leaves `out` untouched when a field is out of range. wDayOfWeek is ignored.
// The month is tested before days_in_month is called, which keeps its table index in bounds.
bool systemtime_to_ticks(const SYSTEMTIME& st, int64_t& out) {
  if (st.wYear < 1601 || st.wYear > kMaxYear || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > days_in_month(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return false;
  const int64_t days = days_from_civil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
  out = days * kTicksPerDay + ((int64_t(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * kTicksPerSecond +
        int64_t(st.wMilliseconds) * 10000;
  return true;
}

int64_t clock_ticks(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return int64_t(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}

uint64_t clock_ms(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

int64_t now_ticks() { return clock_ticks(CLOCK_REALTIME) + kUnixEpochTicks; }

// Seconds since 1970 for a tick count, rounded down.
time_t unix_seconds(int64_t ticks) {
  int64_t u = ticks - kUnixEpochTicks;
  int64_t s = u / kTicksPerSecond;
  if (u % kTicksPerSecond < 0) --s;
  return time_t(s);
}

SYSTEMTIME tm_to_systemtime(const tm& t, WORD ms) {
  SYSTEMTIME st;
  st.wYear = WORD(t.tm_year + 1900);
  st.wMonth = WORD(t.tm_mon + 1);
  st.wDayOfWeek = WORD(t.tm_wday);
  st.wDay = WORD(t.tm_mday);
  st.wHour = WORD(t.tm_hour);
  st.wMinute = WORD(t.tm_min);
  st.wSecond = WORD(t.tm_sec);
  st.wMilliseconds = ms;
  return st;
}

// The system zone's current offset from UTC, in ticks (local minus UTC).
int64_t current_offset_ticks() {
  time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  return int64_t(lt.tm_gmtoff) * kTicksPerSecond;
}

// Adds `by` ticks, refusing null pointers and results outside 0 to INT64_MAX.
bool shift(const FILETIME* in, FILETIME* out, int64_t by) {
  if (!in || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int64_t t = int64_t(to_ticks(*in));
  // The tests depend on their order. Once `t` is known to be non-negative, only a positive `by`
  // can overflow, and that is ruled out before the sum is formed.
  if (t < 0 || (by > 0 && t > INT64_MAX - by) || t + by < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *out = from_ticks(uint64_t(t + by));
  return true;
}

// --- Time zone rules --------------------------------------------------------

// The moment (local ticks) a transition rule names in `year`.
int64_t transition_ticks(const SYSTEMTIME& rule, int64_t year) {
  SYSTEMTIME st = rule;
  if (rule.wYear == 0) {
    const int64_t first = days_from_civil(year, rule.wMonth, 1);
    // Finds the first such weekday, then adds whole weeks. For the second Sunday of March 2024,
    // the 1st is a Friday (5), so the first Sunday is 1 + (0 - 5 + 7) % 7 = 3 and the second is
    // the 10th.
    unsigned day = 1 + unsigned((int(rule.wDayOfWeek % 7) - int(day_of_week(first)) + 7) % 7);
    day += 7 * unsigned((rule.wDay ? rule.wDay : 1) - 1);
    while (day > days_in_month(year, rule.wMonth)) day -= 7;
    st.wYear = WORD(year);
    st.wDay = WORD(day);
  }
  // Clamped because systemtime_to_ticks would reject the whole rule for a time field out of range.
  if (st.wHour > 23) st.wHour = 23;
  if (st.wMinute > 59) st.wMinute = 59;
  if (st.wSecond > 59) st.wSecond = 59;
  if (st.wMilliseconds > 999) st.wMilliseconds = 999;
  int64_t t = 0;
  if (!systemtime_to_ticks(st, t)) return 0;
  return t;
}

bool valid_rule(const SYSTEMTIME& r) { return r.wMonth >= 1 && r.wMonth <= 12; }

// UTC minus local time, in minutes, at the UTC moment `utc`.
LONG bias_at(const TIME_ZONE_INFORMATION& tz, int64_t utc) {
  const LONG standard = tz.Bias + tz.StandardBias;
  if (!valid_rule(tz.StandardDate) || !valid_rule(tz.DaylightDate)) return standard;
  const LONG daylight = tz.Bias + tz.DaylightBias;
  const int64_t year = ticks_to_systemtime(utc - int64_t(standard) * kTicksPerMinute).wYear;
  // Each rule is in the local time in force just before its change: the start in standard time,
  // the end in daylight time. With Bias 300 and DaylightBias -60, changes at 02:00 local fall at
  // 07:00 and 06:00 UTC.
  const int64_t start = transition_ticks(tz.DaylightDate, year) + int64_t(standard) * kTicksPerMinute;
  const int64_t end = transition_ticks(tz.StandardDate, year) + int64_t(daylight) * kTicksPerMinute;
  // When the start comes after the end, as in the southern hemisphere, daylight time spans the new
  // year. It is then everything outside the stretch from end to start.
  const bool dst = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
  return dst ? daylight : standard;
}

struct Sample {
  long offset;
  bool dst;
  char zone[16];
};

Sample sample_at(time_t t) {
  tm lt{};
  localtime_r(&t, &lt);
  Sample s{lt.tm_gmtoff, lt.tm_isdst > 0, {}};
  // The array starts zeroed and its last byte is never written, so a long name is cut but still
  // terminated.
  if (lt.tm_zone) strncpy(s.zone, lt.tm_zone, sizeof s.zone - 1);
  return s;
}

// A transition at UTC second `t` as a week-of-month rule in local time
// `offset` seconds ahead of UTC.
SYSTEMTIME week_rule(time_t t, long offset) {
  SYSTEMTIME st = ticks_to_systemtime((int64_t(t) + offset) * kTicksPerSecond + kUnixEpochTicks);
  const unsigned dim = days_in_month(st.wYear, st.wMonth);
  // Days 1 to 7 are week 1, 8 to 14 week 2, and so on. If the same weekday does not come again
  // that month, the week becomes 5, "last": 27 October has 27 + 7 > 31, while 10 March gives 2.
  WORD week = WORD((st.wDay - 1) / 7 + 1);
  if (st.wDay + 7u > dim) week = 5;
  // Year 0 marks the result as a recurring rule, the form transition_ticks expands.
  st.wYear = 0;
  st.wDay = week;
  st.wMilliseconds = 0;
  return st;
}

void copy_name(WCHAR (&dst)[32], const char* src) {
  std::u16string w = to_utf16(src);
  // Leaves room for the terminator in the 32-unit field; longer names are cut.
  size_t n = w.size() < 31 ? w.size() : 31;
  std::memcpy(dst, w.data(), n * sizeof(WCHAR));
  dst[n] = 0;
}

}  // namespace
}  // namespace velk

using namespace velk;

// --- Tick counts and the performance counter ---------------------------------

ULONGLONG WINAPI GetTickCount64(void) { return clock_ms(CLOCK_BOOTTIME); }
// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days. Intervals should be taken by
// unsigned subtraction.
DWORD WINAPI GetTickCount(void) { return DWORD(clock_ms(CLOCK_BOOTTIME)); }
DWORD WINAPI timeGetTime(void) { return DWORD(clock_ms(CLOCK_BOOTTIME)); }

// Only rejects 0; no timer setting is changed, so begin and end calls need no matching here.
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod) { return uPeriod ? TIMERR_NOERROR : TIMERR_NOCANDO; }
MMRESULT WINAPI timeEndPeriod(UINT uPeriod) { return uPeriod ? TIMERR_NOERROR : TIMERR_NOCANDO; }

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
  if (!ptc || cbtc < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  ptc->wPeriodMin = 1;
  ptc->wPeriodMax = 1000000;
  return TIMERR_NOERROR;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // CLOCK_MONOTONIC does not jump when the wall clock is set. The unit is 100 ns, which must stay
  // in step with QueryPerformanceFrequency.
  lpPerformanceCount->QuadPart = clock_ticks(CLOCK_MONOTONIC);
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpFrequency->QuadPart = kTicksPerSecond;
  return TRUE;
}

// --- Wall clock --------------------------------------------------------------

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime) *lpSystemTimeAsFileTime = from_ticks(uint64_t(now_ticks()));
}

void WINAPI GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  GetSystemTimeAsFileTime(lpSystemTimeAsFileTime);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime) *lpSystemTime = ticks_to_systemtime(now_ticks());
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  timespec ts{};
  // A single reading supplies both the seconds and the milliseconds, so they belong to the same
  // instant.
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt{};
  localtime_r(&ts.tv_sec, &lt);
  *lpSystemTime = tm_to_systemtime(lt, WORD(ts.tv_nsec / 1000000));
}

// --- Conversions -------------------------------------------------------------

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  // Values with the top bit set are refused, because ticks_to_systemtime needs a non-negative
  // count.
  if (!lpFileTime || !lpSystemTime || int64_t(to_ticks(*lpFileTime)) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpSystemTime = ticks_to_systemtime(int64_t(to_ticks(*lpFileTime)));
  return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  int64_t t = 0;
  if (!lpSystemTime || !lpFileTime || !systemtime_to_ticks(*lpSystemTime, t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFileTime = from_ticks(uint64_t(t));
  return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  // Today's offset is applied whatever the date of the file time, so a winter time converted in
  // summer is shifted by the summer offset.
  return shift(lpFileTime, lpLocalFileTime, current_offset_ticks());
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  return shift(lpLocalFileTime, lpFileTime, -current_offset_ticks());
}

// Derives the zone's rules by sampling the system zone over the current UTC year, since the C
// library offers offsets for given moments but no rules.
DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tzi) {
  if (!tzi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  tzset();
  const time_t now = time(nullptr);
  const Sample current = sample_at(now);
  tm utc{};
  gmtime_r(&now, &utc);
  const time_t year_start = time_t(days_from_civil(utc.tm_year + 1900, 1, 1) * 86400);
  const time_t year_end = time_t(days_from_civil(utc.tm_year + 1901, 1, 1) * 86400);

  // Walk the year a day at a time and narrow each change down to the second.
  bool have_std = false, have_dst = false;
  Sample std_s{}, dst_s{};
  time_t into_dst = 0, out_of_dst = 0;
  Sample prev = sample_at(year_start);
  for (time_t t = year_start; t < year_end; t += 86400) {
    const time_t next_t = t + 86400 < year_end ? t + 86400 : year_end;
    const Sample next = sample_at(next_t);
    (prev.dst ? dst_s : std_s) = prev;
    (prev.dst ? have_dst : have_std) = true;
    if (next.dst != prev.dst) {
      // Halves the interval while keeping a sample of each kind at its ends. A day of 86400
      // seconds takes about 17 steps, and `hi` ends on the first second of the new state.
      time_t lo = t, hi = next_t;  // sample_at(lo) == prev, sample_at(hi) == next
      while (hi - lo > 1) {
        const time_t mid = lo + (hi - lo) / 2;
        (sample_at(mid).dst == prev.dst ? lo : hi) = mid;
      }
      (next.dst ? into_dst : out_of_dst) = hi;
    }
    prev = next;
  }

  // Also leaves StandardBias at 0, so Bias alone describes standard time.
  std::memset(tzi, 0, sizeof *tzi);
  if (!have_std) std_s = current;
  // The sign flips because Bias is UTC minus local: an offset of 3600 seconds gives -60.
  tzi->Bias = LONG(-std_s.offset / 60);
  copy_name(tzi->StandardName, std_s.zone);
  // Without both changes in the year no rule pair can be given, so the zeroed dates remain and
  // bias_at would treat the zone as having no daylight time.
  if (!have_dst || !into_dst || !out_of_dst) {
    copy_name(tzi->DaylightName, std_s.zone);
    return TIME_ZONE_ID_UNKNOWN;
  }
  copy_name(tzi->DaylightName, dst_s.zone);
  tzi->DaylightBias = LONG(-(dst_s.offset - std_s.offset) / 60);
  // Each change is written in the offset in force before it, as bias_at expects. Where both
  // changes come at 01:00 UTC and standard time is UTC+1, the rules read 02:00 and 03:00.
  tzi->DaylightDate = week_rule(into_dst, std_s.offset);
  tzi->StandardDate = week_rule(out_of_dst, dst_s.offset);
  return current.dst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                            const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) {
  int64_t utc = 0;
  if (!lpUniversalTime || !lpLocalTime || !systemtime_to_ticks(*lpUniversalTime, utc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!lpTimeZoneInformation) {
    // With no zone given, the C library's data for that date is used. It works in whole seconds,
    // so the milliseconds are carried over from the input.
    const time_t s = unix_seconds(utc);
    tm lt{};
    if (!localtime_r(&s, &lt)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    *lpLocalTime = tm_to_systemtime(lt, lpUniversalTime->wMilliseconds);
    return TRUE;
  }
  const int64_t local = utc - int64_t(bias_at(*lpTimeZoneInformation, utc)) * kTicksPerMinute;
  if (local < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpLocalTime = ticks_to_systemtime(local);
  return TRUE;
}

BOOL WINAPI TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                            const SYSTEMTIME* lpLocalTime, LPSYSTEMTIME lpUniversalTime) {
  int64_t local = 0;
  if (!lpLocalTime || !lpUniversalTime || !systemtime_to_ticks(*lpLocalTime, local)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t utc = 0;
  if (!lpTimeZoneInformation) {
    tm lt{};
    lt.tm_year = lpLocalTime->wYear - 1900;
    lt.tm_mon = lpLocalTime->wMonth - 1;
    lt.tm_mday = lpLocalTime->wDay;
    lt.tm_hour = lpLocalTime->wHour;
    lt.tm_min = lpLocalTime->wMinute;
    lt.tm_sec = lpLocalTime->wSecond;
    // Tells mktime to work out for itself whether daylight time applies.
    lt.tm_isdst = -1;
    const time_t s = mktime(&lt);
    utc = int64_t(s) * kTicksPerSecond + kUnixEpochTicks + int64_t(lpLocalTime->wMilliseconds) * 10000;
  } else {
    const TIME_ZONE_INFORMATION& tz = *lpTimeZoneInformation;
    // The bias depends on UTC, which is not known yet, so the time is first read as standard time
    // and the resulting bias is checked once more. With Bias 300, DaylightBias -60 and changes at
    // 02:00, a skipped 02:30 in spring guesses 240, lands on 06:30 UTC, settles on 300 and becomes
    // 07:30 UTC. A repeated 01:30 in autumn is taken as standard time.
    const LONG guess = bias_at(tz, local + int64_t(tz.Bias + tz.StandardBias) * kTicksPerMinute);
    utc = local + int64_t(guess) * kTicksPerMinute;
    const LONG settled = bias_at(tz, utc);
    if (settled != guess) utc = local + int64_t(settled) * kTicksPerMinute;
  }
  // A local time early in 1601 can fall before the first tick once converted, and
  // ticks_to_systemtime cannot take that.
  if (utc < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpUniversalTime = ticks_to_systemtime(utc);
  return TRUE;
}
