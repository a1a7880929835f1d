// The capture library's logger: UTF-16LE lines with date, time, process and
// thread id, written to "VelkCapAPI.log" beside the executable when
// "setting.ini" there exists, filtered by its [DEBUG] LOG_LEVEL.
#pragma once

#include <windows.h>

#include "velk_locks.h"

namespace VelkCapAPI {

enum : int { LOG_LEVEL_ERROR = 0, LOG_LEVEL_WARN = 1, LOG_LEVEL_DEBUG = 2 };

class CapLogFile {
 public:
  // Path = executable folder + "\" + fileName; rotates once when the
  // existing file is larger than kRotateBytes.
  CapLogFile(LPCWSTR fileName, int maxFiles, int level);
  ~CapLogFile();
  CapLogFile(const CapLogFile&) = delete;
  CapLogFile& operator=(const CapLogFile&) = delete;

  // One line when level is not above the file's level.
  void Write(int level, LPCWSTR text);
  int Level() const { return m_iLevel; }

  static constexpr DWORD kRotateBytes = 512000;
  static constexpr size_t kTextChars = 2000;
  static constexpr size_t kLineChars = 2000;

 private:
  void Rotate(int n);
  void NumberedPath(int n, WCHAR* out) const;

  int m_iLevel;
  int m_iMaxFiles;
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  WCHAR m_wszPath[MAX_PATH] = {};
  CCritSec m_openLock;  // the lazy open only; lines need no lock
};

// "<executable folder>\<name>" into out (MAX_PATH); false when too long.
bool ExecutableFolderPath(LPCWSTR name, WCHAR* out);

// Builds the library's logger from "setting.ini" (once per load).
void InitCapLog();
// Destroys it (library unload).
void ReleaseCapLog();

// Formats and writes one line at `level` (0 ERROR, 1 WARN, 2 DEBUG); does
// nothing when "setting.ini" did not exist at load.
void WriteLog(int level, LPCWSTR format, ...);

}  // namespace VelkCapAPI
