/*
 * Formats printf-style messages and appends them as timestamped lines to a log beside the
 * executable. InitCapLog reads the settings and builds the single global logger; WriteLog filters
 * by level and formats, then CapLogFile::Write adds the prefix and appends. Until InitCapLog has
 * run, and again after ReleaseCapLog, WriteLog does nothing. Size is checked only at construction,
 * so a running log can grow past the rotation limit.
 */
#include "cap_log_file.h"

#include <shlwapi.h>
#include <strsafe.h>

#include <cstdarg>
#include <new>

namespace VelkCapAPI {

namespace {

CapLogFile* g_log = nullptr;
bool g_settingsExist = false;

bool FileExists(LPCWSTR path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool ExecutableFolderPath(LPCWSTR name, WCHAR* out) {
  WCHAR path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A return equal to the buffer size means the path was truncated, so it counts as failure.
  if (n == 0 || n >= MAX_PATH) return false;
  // Cut after the last separator.
  DWORD cut = 0;
  for (DWORD i = 0; i < n; ++i)
    if (path[i] == u'\\' || path[i] == u'/') cut = i;
  path[cut] = 0;
  if (FAILED(StringCchCopyW(out, MAX_PATH, path))) return false;
  if (FAILED(StringCchCatW(out, MAX_PATH, u"\\"))) return false;
  return SUCCEEDED(StringCchCatW(out, MAX_PATH, name));
}

CapLogFile::CapLogFile(LPCWSTR fileName, int maxFiles, int level) : m_iLevel(level), m_iMaxFiles(maxFiles) {
  if (!ExecutableFolderPath(fileName, m_wszPath)) {
    m_wszPath[0] = 0;
    return;
  }
  HANDLE h = CreateFileW(m_wszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  bool big = GetFileSizeEx(h, &size) && size.QuadPart > kRotateBytes;
  // This handle does not share delete access, so it must be closed before Rotate can rename or
  // delete the file.
  CloseHandle(h);
  if (big) Rotate(1);
}

CapLogFile::~CapLogFile() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
}

// Number 1 turns "VelkCapAPI.log" into "VelkCapAPI_[01].log". The search for the dot stops at a
// separator, so a dot in a folder name is never cut.
void CapLogFile::NumberedPath(int n, WCHAR* out) const {
  WCHAR base[MAX_PATH];
  StringCchCopyW(base, MAX_PATH, m_wszPath);
  for (size_t i = lstrlenW(base); i > 0; --i) {
    if (base[i - 1] == u'.') {
      base[i - 1] = 0;
      break;
    }
    if (base[i - 1] == u'\\' || base[i - 1] == u'/') break;
  }
  StringCchPrintfW(out, MAX_PATH, u"%s_[%02d].log", base, n);
}

// Shifts older files up by recursion, highest first, stopping at the first free number. With a
// limit of 5 and files 01 and 02 present, 02 becomes 03, 01 becomes 02 and the live log becomes
// 01; number 04 is the last kept and is deleted when its turn comes.
void CapLogFile::Rotate(int n) {
  if (m_hFile != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
  }
  if (m_iMaxFiles <= 1) {
    if (FileExists(m_wszPath)) DeleteFileW(m_wszPath);
    return;
  }
  WCHAR a[MAX_PATH];
  NumberedPath(n, a);
  if (m_iMaxFiles == n + 1) {
    if (FileExists(a)) DeleteFileW(a);
    if (n == 1) MoveFileW(m_wszPath, a);
    return;
  }
  if (FileExists(a)) {
    Rotate(n + 1);
    WCHAR b[MAX_PATH];
    NumberedPath(n + 1, b);
    MoveFileW(a, b);
  }
  if (n == 1) MoveFileW(m_wszPath, a);
}

void CapLogFile::Write(int level, LPCWSTR text) {
  if (level > m_iLevel || !m_wszPath[0]) return;
  HANDLE file;
  {
    CAutoLock lock(&m_openLock);
    // A failed open leaves the handle invalid, so the next Write tries again.
    if (m_hFile == INVALID_HANDLE_VALUE) {
      // Append-only: every write lands whole at the end, whichever thread or
      // process makes it.
      m_hFile = CreateFileW(m_wszPath, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    file = m_hFile;
  }
  if (file == INVALID_HANDLE_VALUE) return;

  SYSTEMTIME st;
  GetLocalTime(&st);
  WCHAR line[kLineChars + 1];
  int prefix = _snwprintf(line, kLineChars, u"%02u/%02u/%02u [%02u:%02u:%02u:%03u] [PID:%04u] [TID:%04u] ",
                          unsigned(st.wMonth), unsigned(st.wDay), unsigned(st.wYear % 100), unsigned(st.wHour),
                          unsigned(st.wMinute), unsigned(st.wSecond), unsigned(st.wMilliseconds),
                          unsigned(GetCurrentProcessId()), unsigned(GetCurrentThreadId()));
  if (prefix < 0) return;
  // The text is cut so that the line, CR LF included, stays within
  // kLineChars.
  size_t n = static_cast<size_t>(prefix);
  // Text stops at index 1998 at the latest, leaving 1998 and 1999 for CR LF. No terminator is
  // needed because WriteFile gets the byte count.
  for (size_t i = 0; text[i] && n < kLineChars - 2; ++i) line[n++] = text[i];
  line[n++] = u'\r';
  line[n++] = u'\n';
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(n * sizeof(WCHAR)), &written, nullptr);
  if (m_iLevel >= 1) OutputDebugStringW(text);
}

void InitCapLog() {
  if (g_log) return;
  WCHAR settings[MAX_PATH];
  int count = 5, level = 0;
  g_settingsExist = false;
  if (ExecutableFolderPath(u"setting.ini", settings)) {
    count = static_cast<int>(GetPrivateProfileIntW(u"DEBUG", u"LOG_NUM", 5, settings));
    level = static_cast<int>(GetPrivateProfileIntW(u"DEBUG", u"LOG_LEVEL", 0, settings));
    g_settingsExist = FileExists(settings);
  }
  // Built even without setting.ini, using 5 files and level 0; g_settingsExist then keeps WriteLog
  // silent.
  g_log = new (std::nothrow) CapLogFile(u"VelkCapAPI.log", count, level);
}

void ReleaseCapLog() {
  delete g_log;
  g_log = nullptr;
}

void WriteLog(int level, LPCWSTR format, ...) {
  if (!g_settingsExist || !g_log || level > g_log->Level()) return;
  WCHAR text[CapLogFile::kTextChars + 1];
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(text, CapLogFile::kTextChars, format, args);
  va_end(args);
  (void)n;
  // _vsnwprintf adds no terminator when the output fills the limit, so longer messages are cut to
  // 2000 characters here.
  text[CapLogFile::kTextChars] = 0;
  g_log->Write(level, text);
}

}  // namespace VelkCapAPI
