// Leveled file logger: one instance per library, writing UTF-16LE lines
// "date time<TAB>message\r\n" to a log file in the current directory when
// "setting.ini" there allows the message's level.
#pragma once

#include <windows.h>

#include <cstdarg>

#include "velk_locks.h"

namespace velk {

enum : int {
  VELK_LOG_WARN = 1,   // messages tagged "[WARN]"
  VELK_LOG_DEBUG = 2,  // messages tagged "[DEBUG]"
};

class CLeveledLogger {
 public:
  // Reads "setting.ini" of the current directory and deletes an old log
  // file larger than kMaxOldLogBytes. `fileName` is a bare file name.
  explicit CLeveledLogger(LPCWSTR fileName);
  ~CLeveledLogger();
  CLeveledLogger(const CLeveledLogger&) = delete;
  CLeveledLogger& operator=(const CLeveledLogger&) = delete;

  void Log(int level, LPCWSTR format, ...);
  void VLog(int level, LPCWSTR format, va_list args);

  bool Enabled() const { return m_bEnabled; }
  int Level() const { return m_iLevel; }

  // "<current directory>\setting.ini".
  static bool SettingsPath(WCHAR* path, size_t cch);
  // [DEBUG] LOG_LEVEL of that file, 0 when missing.
  static int ReadLogLevel();
  static bool SettingsFileExists();

  static constexpr DWORD kMaxOldLogBytes = 512000;
  static constexpr size_t kMessageChars = 1999;
  static constexpr size_t kLineChars = 2000;

 private:
  void DeleteOversizedLog();

  bool m_bEnabled = false;
  int m_iLevel = 0;
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  WCHAR m_wszFileName[MAX_PATH] = {};
  // Guards the lazy open of m_hFile and each line's write.
  CCritSec m_openLock;
};

}  // namespace velk
