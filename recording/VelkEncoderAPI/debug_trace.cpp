/*
 * Writes printf-style trace lines to one file that the whole process shares through Trace(). Raw,
 * Time and Step differ only in the prefix they pass to Write, which formats on its own stack and
 * takes the lock just for the file work, so lines from several threads don't mix. Lines are
 * dropped while no file is open.
 */
#include "debug_trace.h"

#include <velk_crtio.h>

#include <algorithm>
#include <cstring>

namespace VelkEncoderAPI {

enum { kPrefixNone = 0, kPrefixTime = 1, kPrefixStep = 2 };

bool CDebugTrace::Open(LPCWSTR folder, LPCWSTR path) {
  CAutoLock lock(&m_lock);
  // A second Open keeps the file already open and ignores the new path.
  if (m_file) return true;
  CreateDirectoryW(folder, nullptr);  // an existing folder is fine
  lstrcpynW(m_path, path, MAX_PATH);
  m_file = _wfopen(m_path, u"w+");
  m_size = 0;
  return m_file != nullptr;
}

void CDebugTrace::Close() {
  CAutoLock lock(&m_lock);
  if (m_file) fclose(m_file);
  m_file = nullptr;
}

bool CDebugTrace::IsOpen() {
  CAutoLock lock(&m_lock);
  return m_file != nullptr;
}

void CDebugTrace::Write(int prefix, const char* format, va_list args) {
  char line[2048];
  int used = 0;
  if (prefix != kPrefixNone) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    used = snprintf(line, sizeof(line), "%s[%02u:%02u:%02u:%03u] ", prefix == kPrefixStep ? "\t" : "",
                    unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond), unsigned(st.wMilliseconds));
  }
  int n = vsnprintf(line + used, sizeof(line) - size_t(used), format, args);
  if (n < 0) return;
  // vsnprintf returns the length the text would have needed, so a longer line is cut to the 2047
  // characters that are in the buffer.
  size_t len = std::min(sizeof(line) - 1, size_t(used) + size_t(n));

  CAutoLock lock(&m_lock);
  if (!m_file) return;
  if (m_size + long(len) > m_limit) {
    // Start the file anew rather than letting it grow without bound.
    fclose(m_file);
    m_file = _wfopen(m_path, u"w+");
    // If reopening fails, m_file is null and later lines are skipped until Open succeeds again.
    if (!m_file) return;
    static const char kRestart[] = "====Trace file started anew at its size limit====\n";
    fwrite(kRestart, 1, sizeof(kRestart) - 1, m_file);
    m_size = long(sizeof(kRestart) - 1);
  }
  fwrite(line, 1, len, m_file);
  fflush(m_file);
  m_size += long(len);
}

void CDebugTrace::Raw(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(kPrefixNone, format, args);
  va_end(args);
}

void CDebugTrace::Time(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(kPrefixTime, format, args);
  va_end(args);
}

void CDebugTrace::Step(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(kPrefixStep, format, args);
  va_end(args);
}

CDebugTrace& Trace() {
  static CDebugTrace trace;
  return trace;
}

}  // namespace VelkEncoderAPI
