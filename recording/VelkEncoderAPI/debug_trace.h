// The per-process debug trace file of the recording library, named by the
// local time of the load under "C:\DebugLog". Lines are formatted whole and
// flushed at once; a file that reaches its size limit starts anew, so a
// long recording cannot fill the disk.
#pragma once

#include <windows.h>
#include <wxutil.h>

#include <cstdarg>
#include <cstdio>

namespace VelkEncoderAPI {

class CDebugTrace {
 public:
  static constexpr long kDefaultLimitBytes = 16L * 1024 * 1024;

  explicit CDebugTrace(long limitBytes = kDefaultLimitBytes) : m_limit(limitBytes) {}
  ~CDebugTrace() { Close(); }
  CDebugTrace(const CDebugTrace&) = delete;
  CDebugTrace& operator=(const CDebugTrace&) = delete;

  // Creates the folder of `path` when missing and opens the file with
  // mode "w+"; false when it cannot (lines are then skipped).
  bool Open(LPCWSTR folder, LPCWSTR path);
  void Close();
  bool IsOpen();

  // The text as it stands.
  void Raw(const char* format, ...);
  // "[hh:mm:ss:mmm] " and the text.
  void Time(const char* format, ...);
  // A graph-building step's line: a tab, the time prefix and the text.
  void Step(const char* format, ...);

  void Write(int prefix, const char* format, va_list args);

 private:
  CCritSec m_lock;
  FILE* m_file = nullptr;
  WCHAR m_path[MAX_PATH] = {};
  long m_limit;
  long m_size = 0;
};

// The library's trace file.
CDebugTrace& Trace();

}  // namespace VelkEncoderAPI
