// The debug-heap calls: kept settings, empty checkpoints, and reports sent
// to the debugger output or a report file.
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/fileobject.h"
#include "crtdbg.h"
#include "debugapi.h"

namespace {

// Stores the debug-heap settings and turns report calls into text. Flags, the break number and the
// hook sit in independent atomics, while the mode and file of each report type share one mutex.
// _CrtDbgReport builds the message, offers it to the hook, and passes it to deliver() only if the
// hook declines. The heap checks track nothing: they report no leaks and an intact heap, and hand
// back zeroed states.
std::atomic<int> g_flags{_CRTDBG_ALLOC_MEM_DF};
std::atomic<long> g_break_alloc{-1};
std::atomic<_CRT_REPORT_HOOK> g_hook{nullptr};

struct ReportTargets {
  std::mutex lock;
  int mode[_CRT_ERRCNT] = {_CRTDBG_MODE_DEBUG, _CRTDBG_MODE_DEBUG | _CRTDBG_MODE_WNDW,
                           _CRTDBG_MODE_DEBUG | _CRTDBG_MODE_WNDW};
  _HFILE file[_CRT_ERRCNT] = {_CRTDBG_INVALID_HFILE, _CRTDBG_INVALID_HFILE, _CRTDBG_INVALID_HFILE};
};

ReportTargets& targets() {
  static ReportTargets* t = new ReportTargets;  // reports may come from atexit code
  return *t;
}

// write() may accept only part of the buffer, so this loops from the new offset; an error or a
// zero return drops the rest.
void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;
    off += size_t(n);
  }
}

void deliver(int type, const std::string& message) {
  int mode;
  _HFILE file;
  {
    // Mode and file are copied under the lock and used after it is released, so slow output does
    // not block the setters.
    ReportTargets& t = targets();
    std::lock_guard<std::mutex> g(t.lock);
    mode = t.mode[type];
    file = t.file[type];
  }
  // _CRTDBG_MODE_WNDW has no branch here; a type set to that mode alone produces no output.
  if (mode & _CRTDBG_MODE_DEBUG) OutputDebugStringA(message.c_str());
  if (!(mode & _CRTDBG_MODE_FILE)) return;
  int fd = -1;
  if (file == _CRTDBG_FILE_STDOUT) {
    fd = STDOUT_FILENO;
  } else if (file == _CRTDBG_FILE_STDERR) {
    fd = STDERR_FILENO;
  } else if (file != _CRTDBG_INVALID_HFILE && file != _CRTDBG_HFILE_ERROR) {
    if (auto f = velk::kernel_get<velk::FileObject>(file)) fd = f->fd();
  }
  if (fd >= 0) write_all(fd, message);
}

}  // namespace

int __cdecl _CrtSetDbgFlag(int newFlag) {
  // A query value, returned before the exchange so that it is not stored as flags.
  if (newFlag == _CRTDBG_REPORT_FLAG) return g_flags.load();
  return g_flags.exchange(newFlag);
}

int __cdecl _CrtSetReportMode(int reportType, int reportMode) {
  if (reportType < 0 || reportType >= _CRT_ERRCNT) return -1;
  ReportTargets& t = targets();
  std::lock_guard<std::mutex> g(t.lock);
  const int old = t.mode[reportType];
  // The query must come before the mask test, which would reject its value as unknown bits.
  if (reportMode == _CRTDBG_REPORT_MODE) return old;
  if (reportMode & ~(_CRTDBG_MODE_FILE | _CRTDBG_MODE_DEBUG | _CRTDBG_MODE_WNDW)) return -1;
  t.mode[reportType] = reportMode;
  return old;
}

_HFILE __cdecl _CrtSetReportFile(int reportType, _HFILE reportFile) {
  if (reportType < 0 || reportType >= _CRT_ERRCNT) return _CRTDBG_HFILE_ERROR;
  ReportTargets& t = targets();
  std::lock_guard<std::mutex> g(t.lock);
  const _HFILE old = t.file[reportType];
  // The file is used only once _CRTDBG_MODE_FILE is also set for this type.
  if (reportFile != _CRTDBG_REPORT_FILE) t.file[reportType] = reportFile;
  return old;
}

_CRT_REPORT_HOOK __cdecl _CrtSetReportHook(_CRT_REPORT_HOOK reportHook) { return g_hook.exchange(reportHook); }

long __cdecl _CrtSetBreakAlloc(long lBreakAlloc) { return g_break_alloc.exchange(lBreakAlloc); }

int __cdecl _CrtDumpMemoryLeaks(void) { return FALSE; }

int __cdecl _CrtCheckMemory(void) { return TRUE; }

void __cdecl _CrtMemCheckpoint(_CrtMemState* state) {
  if (state) std::memset(state, 0, sizeof *state);
}

int __cdecl _CrtMemDifference(_CrtMemState* stateDiff, const _CrtMemState* oldState, const _CrtMemState* newState) {
  (void)oldState;
  (void)newState;
  if (stateDiff) std::memset(stateDiff, 0, sizeof *stateDiff);
  return FALSE;
}

void __cdecl _CrtMemDumpStatistics(const _CrtMemState* state) { (void)state; }

void __cdecl _CrtMemDumpAllObjectsSince(const _CrtMemState* state) { (void)state; }

int __cdecl _CrtDbgReport(int reportType, const char* filename, int linenumber, const char* moduleName,
                          const char* format, ...) {
  (void)moduleName;
  if (reportType < 0 || reportType >= _CRT_ERRCNT) return -1;
  try {
    std::string body;
    if (format) {
      va_list ap;
      va_start(ap, format);
      va_list copy;
      // Measuring consumes a va_list, so it runs on a copy and ap stays fresh for the real
      // formatting.
      va_copy(copy, ap);
      const int n = vsnprintf(nullptr, 0, format, copy);
      va_end(copy);
      if (n > 0) {
        // One extra char leaves room for the terminator vsnprintf writes; the second resize trims
        // it off again.
        body.resize(size_t(n) + 1);
        vsnprintf(body.data(), body.size(), format, ap);
        body.resize(size_t(n));
      }
      va_end(ap);
    }
    std::string message;
    if (filename) message = std::string(filename) + "(" + std::to_string(linenumber) + ") : ";
    if (reportType == _CRT_ASSERT) message += "Assertion failed: ";
    message += body;
    if (reportType == _CRT_ASSERT && (message.empty() || message.back() != '\n')) message += '\n';
    // Loaded once, so a concurrent _CrtSetReportHook cannot change the pointer between the test
    // and the call.
    if (_CRT_REPORT_HOOK hook = g_hook.load()) {
      int ret = 0;
      // A nonzero result from the hook ends the report with the hook's own return value. Otherwise
      // delivery continues, including edits the hook made in the buffer.
      if (hook(reportType, message.data(), &ret)) return ret;
    }
    deliver(reportType, message);
  } catch (...) {
  }
  return 0;
}
