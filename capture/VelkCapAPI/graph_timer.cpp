// The card's countdown timer: the time left until a target (under seven
// days), written into the card's timer registers, and the target kept in
// the machine's settings file per device.
#include "capture_device_graph.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velk_card_props.h"

namespace VelkCapAPI {

namespace {

namespace P = velk::cardprops;
constexpr DWORD kTimerAddress = P::kTimerAddress;
constexpr DWORD kSelectRegister = P::kTimerSelect;
constexpr DWORD kWriteValue = P::kTimerValue;
constexpr BYTE kControlRegister = P::kTimerControl;
constexpr BYTE kDaysRegister = P::kTimerDays;
constexpr BYTE kHoursRegister = P::kTimerHours;
constexpr BYTE kMinutesRegister = P::kTimerMinutes;
constexpr BYTE kSecondsRegister = P::kTimerSeconds;
constexpr DWORD kWriteGapMs = 10;

constexpr char kTimerFolder[] = "C:\\VelkHDCapKit";
constexpr char kTimerFileName[] = "\\VelkHDCapKit.ini";
constexpr const char* kTimerKeys[6] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};

struct TimerTarget {
  DWORD v[6];  // year, month, day, hour, minute, second
};

TimerTarget FromSystemTime(const SYSTEMTIME& t) {
  return {{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}};
}

// Year first, then month, day, hour, minute, second.
bool IsLater(const TimerTarget& a, const TimerTarget& b) {
  for (int i = 0; i < 6; i++)
    if (a.v[i] != b.v[i]) return a.v[i] > b.v[i];
  return false;
}

}  // namespace

DWORD CCaptureDeviceGraph::GetDaysOfMonth(DWORD dwMonth, DWORD dwYear) {
  static const DWORD kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (dwMonth < 1 || dwMonth > 12) return 0;
  if (dwMonth == 2 && ((dwYear % 4 == 0 && dwYear % 100 != 0) || dwYear % 400 == 0)) return 29;
  return kDays[dwMonth - 1];
}

void CCaptureDeviceGraph::GetTimerNow(SYSTEMTIME* pNow) { GetSystemTime(pNow); }

BOOL CCaptureDeviceGraph::GetTimerFile(std::string* pFile, std::string* pSection) {
  *pFile = std::string(kTimerFolder) + kTimerFileName;
  // The path from its fifth character (past "\\?\"), cut before its last
  // '{'; a path too short for that gives no section.
  const size_t length = strnlen(m_szDevicePath, sizeof m_szDevicePath);
  if (length <= 4) return FALSE;
  std::string section(m_szDevicePath + 4, length - 4);
  const size_t brace = section.rfind('{');
  if (brace != std::string::npos) section.resize(brace);
  if (section.empty()) return FALSE;
  *pSection = section;
  return TRUE;
}

LONG CCaptureDeviceGraph::SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                                         DWORD dwSecond) {
  // Without a running graph the card cannot be reached.
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  const TimerTarget target = {{dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond}};
  const bool stop = !dwYear && !dwMonth && !dwDay && !dwHour && !dwMinute && !dwSecond;

  struct Write {
    DWORD dwAddress2;
    BYTE value;
  };
  Write writes[10] = {};
  int count = 0;
  bool paced = false;
  if (stop) {
    writes[count++] = {kSelectRegister, kControlRegister};
    writes[count++] = {kWriteValue, 0};
  } else {
    if (dwMonth > 12 || dwDay > 31 || dwHour > 23 || dwMinute > 59 || dwSecond > 59) return CAP_EC_INVALID_PARAM;
    SYSTEMTIME nowTime = {};
    GetTimerNow(&nowTime);
    const TimerTarget now = FromSystemTime(nowTime);
    if (!IsLater(target, now)) return CAP_EC_INVALID_PARAM;

    // Field by field with borrows; under seven days in all.
    LONG seconds = static_cast<LONG>(dwSecond) - static_cast<LONG>(now.v[5]);
    LONG borrow = 0;
    if (seconds < 0) seconds += 60, borrow = 1;
    LONG minutes = static_cast<LONG>(dwMinute) - static_cast<LONG>(now.v[4]) - borrow;
    borrow = 0;
    if (minutes < 0) minutes += 60, borrow = 1;
    LONG hours = static_cast<LONG>(dwHour) - static_cast<LONG>(now.v[3]) - borrow;
    borrow = 0;
    if (hours < 0) hours += 24, borrow = 1;
    LONG days = static_cast<LONG>(dwDay) - static_cast<LONG>(now.v[2]) - borrow;
    borrow = 0;
    if (days < 0) days += static_cast<LONG>(GetDaysOfMonth(now.v[1], now.v[0])), borrow = 1;
    if (days > 6) return CAP_EC_INVALID_PARAM;
    LONG months = static_cast<LONG>(dwMonth) - static_cast<LONG>(now.v[1]) - borrow;
    borrow = 0;
    if (months < 0) months += 12, borrow = 1;
    if (months != 0) return CAP_EC_INVALID_PARAM;
    const LONGLONG years = static_cast<LONGLONG>(dwYear) - now.v[0] - borrow;
    if (years != 0) return CAP_EC_INVALID_PARAM;
    // A day borrowed across a month boundary can leave a day count below
    // zero for a day number the month does not have (31 April).
    if (days < 0) return CAP_EC_INVALID_PARAM;

    const BYTE counts[4] = {static_cast<BYTE>(days), static_cast<BYTE>(hours), static_cast<BYTE>(minutes),
                            static_cast<BYTE>(seconds)};
    const BYTE registers[4] = {kDaysRegister, kHoursRegister, kMinutesRegister, kSecondsRegister};
    for (int i = 0; i < 4; i++) {
      writes[count++] = {kSelectRegister, registers[i]};
      writes[count++] = {kWriteValue, counts[i]};
    }
    writes[count++] = {kSelectRegister, kControlRegister};
    writes[count++] = {kWriteValue, 1};
    paced = true;
  }

  std::string file, section;
  // Nothing is written for a device whose path gives no section.
  if (!GetTimerFile(&file, &section)) return CAP_EC_UNKNOWN_ERROR;

  for (int i = 0; i < count; i++) {
    if (paced && i > 0) Sleep(kWriteGapMs);
    const BYTE command[3] = {writes[i].value, 0, 0};
    if (FAILED(WriteDeviceData(kTimerAddress, writes[i].dwAddress2, 1, command, sizeof command)))
      return CAP_EC_UNKNOWN_ERROR;
  }

  CreateDirectoryA(kTimerFolder, nullptr);
  for (int i = 0; i < 6; i++) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(target.v[i]));
    if (!WritePrivateProfileStringA(section.c_str(), kTimerKeys[i], text, file.c_str())) return CAP_EC_UNKNOWN_ERROR;
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetDeviceTimer(DeviceTimerInfo* pInfo) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  *pInfo = {};
  std::string file, section;
  CreateDirectoryA(kTimerFolder, nullptr);
  if (!GetTimerFile(&file, &section)) return CAP_EC_SUCCESS;
  TimerTarget target = {};
  for (int i = 0; i < 6; i++) {
    char text[10] = {};
    GetPrivateProfileStringA(section.c_str(), kTimerKeys[i], "error", text, sizeof text, file.c_str());
    if (std::strcmp(text, "error") == 0) return CAP_EC_SUCCESS;
    target.v[i] = static_cast<DWORD>(std::strtol(text, nullptr, 10));
  }
  SYSTEMTIME nowTime = {};
  GetTimerNow(&nowTime);
  // A target that has passed is no target.
  if (!IsLater(target, FromSystemTime(nowTime))) return CAP_EC_SUCCESS;
  *pInfo = {target.v[0], target.v[1], target.v[2], target.v[3], target.v[4], target.v[5]};
  return CAP_EC_SUCCESS;
}

}  // namespace VelkCapAPI
