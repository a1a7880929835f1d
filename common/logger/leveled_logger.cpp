/*
 * Appends timestamped UTF-16 lines to a log file, gated by settings read once at construction, so
 * later edits to the settings file do not affect an existing instance. Each message is formatted
 * on the caller's stack and filtered by level before the lock is taken. Under the lock the file is
 * opened on first use, and the handle then stays open until destruction.
 */
#include "velk_leveled_logger.h"

#include <shlwapi.h>
#include <strsafe.h>

#include <cstdio>

namespace velk {

CLeveledLogger::CLeveledLogger(LPCWSTR fileName) {
  m_bEnabled = SettingsFileExists();
  m_iLevel = ReadLogLevel();
  StringCchCopyW(m_wszFileName, MAX_PATH, fileName);
  DeleteOversizedLog();
}

CLeveledLogger::~CLeveledLogger() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
}

bool CLeveledLogger::SettingsPath(WCHAR* path, size_t cch) {
  WCHAR dir[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryW(MAX_PATH, dir);
  // A result of MAX_PATH or more is the size needed, not a length written.
  if (n == 0 || n >= MAX_PATH) return false;
  // A drive root such as "C:\" already ends in a backslash.
  if (dir[n - 1] != u'\\') {
    if (FAILED(StringCchCatW(dir, MAX_PATH, u"\\"))) return false;
  }
  if (FAILED(StringCchCatW(dir, MAX_PATH, u"setting.ini"))) return false;
  return SUCCEEDED(StringCchCopyW(path, cch, dir));
}

int CLeveledLogger::ReadLogLevel() {
  WCHAR path[MAX_PATH];
  if (!SettingsPath(path, MAX_PATH)) return 0;
  return int(GetPrivateProfileIntW(u"DEBUG", u"LOG_LEVEL", 0, path));
}

bool CLeveledLogger::SettingsFileExists() {
  WCHAR path[MAX_PATH];
  return SettingsPath(path, MAX_PATH) && PathFileExistsW(path);
}

void CLeveledLogger::DeleteOversizedLog() {
  HANDLE h = CreateFileW(m_wszFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  // The handle was opened without FILE_SHARE_DELETE, so DeleteFileW would fail while it is open.
  CloseHandle(h);
  // A nonzero high part means at least 4 GB. Exactly 512000 bytes is kept; 512001 is deleted.
  if (high != 0 || (low != INVALID_FILE_SIZE && low > kMaxOldLogBytes)) DeleteFileW(m_wszFileName);
}

void CLeveledLogger::Log(int level, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  VLog(level, format, args);
  va_end(args);
}

void CLeveledLogger::VLog(int level, LPCWSTR format, va_list args) {
  WCHAR message[kMessageChars + 1];
  message[0] = 0;
  _vsnwprintf(message, kMessageChars, format, args);
  // _vsnwprintf adds no terminator when the text fills the count.
  message[kMessageChars] = 0;
  // With LOG_LEVEL=1, level 1 passes and level 2 is dropped.
  if (!m_bEnabled || m_iLevel < level) return;

  {
    CAutoLock lock(&m_openLock);
    if (m_hFile == INVALID_HANDLE_VALUE) {
      m_hFile = CreateFileW(m_wszFileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // The handle stays invalid after a failed open, so the next accepted message tries again.
    if (m_hFile == INVALID_HANDLE_VALUE) return;

    SYSTEMTIME st;
    GetLocalTime(&st);
    WCHAR line[kLineChars];
    // The C run-time date text: mm/dd/yy.
    StringCchPrintfW(line, kLineChars, u"%02u/%02u/%02u [%02u:%02u:%02u:%03u]\t", unsigned(st.wMonth),
                     unsigned(st.wDay), unsigned(st.wYear % 100), unsigned(st.wHour), unsigned(st.wMinute),
                     unsigned(st.wSecond), unsigned(st.wMilliseconds));
    // Text that does not fit is cut at the buffer's end.
    StringCchCatW(line, kLineChars, message);
    StringCchCatW(line, kLineChars, u"\r\n");
    size_t chars = 0;
    StringCchLengthW(line, kLineChars, &chars);
    SetFilePointer(m_hFile, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(m_hFile, line, DWORD(chars * sizeof(WCHAR)), &written, nullptr);
  }
  if (m_iLevel >= 1) OutputDebugStringW(message);
}

}  // namespace velk
