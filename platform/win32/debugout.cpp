// OutputDebugString: an optional sink chosen by VELK_DEBUG_OUTPUT and a
// capture buffer for tests.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/root.h"
#include "core/text.h"
#include "debugapi.h"
#include "velk_debugout.h"

namespace {

// Carries debug strings to a capture buffer and to a sink named by an environment variable. Both
// entry points end in output(), which holds one lock while it appends to the capture and writes
// the sink. The capture functions take the same lock, so they see whole messages.
struct DebugOutput {
  std::mutex lock;
  bool capturing = false;
  std::u16string captured;
};

// Never destroyed: output may still come from other static destructors.
DebugOutput& debug_output() {
  static DebugOutput* d = new DebugOutput;
  return *d;
}

void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t k = ::write(fd, s.data() + done, s.size() - done);
    // An interrupted write has stored nothing, so it is simply retried.
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;
    done += size_t(k);
  }
}

// Called with the lock held, so messages do not interleave.
void write_sink(std::u16string_view text) {
  const char* mode = getenv("VELK_DEBUG_OUTPUT");
  if (!mode || !*mode) return;
  std::string line = velk::to_utf8(text);
  // back() needs a non-empty string; output() has already returned on empty text.
  if (line.back() != '\n') line += '\n';
  if (strcmp(mode, "stderr") == 0) {
    write_all(STDERR_FILENO, line);
  } else if (strncmp(mode, "file:", 5) == 0 && mode[5]) {
    const std::string path = velk::map_path(std::string_view(mode + 5));
    const size_t slash = path.rfind('/');
    // A slash at position 0 means the root folder, which needs no creating.
    if (slash != std::string::npos && slash > 0) velk::make_dirs(path.substr(0, slash));
    // Opened anew for each message; O_APPEND puts every write at the current end.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
  }
}

void output(std::u16string_view text) {
  if (text.empty()) return;
  try {
    DebugOutput& d = debug_output();
    std::lock_guard<std::mutex> hold(d.lock);
    if (d.capturing) d.captured.append(text);
    write_sink(text);
  } catch (...) {
    // Debug output is best effort.
  }
}

}  // namespace

void WINAPI OutputDebugStringW(LPCWSTR text) {
  if (text) output(text);
}

void WINAPI OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  try {
    output(velk::to_utf16(text));
  } catch (...) {
  }
}

BOOL WINAPI IsDebuggerPresent(void) { return FALSE; }
void WINAPI DebugBreak(void) {}

void WINAPI VelkDebugOutputCapture(BOOL enable) {
  DebugOutput& d = debug_output();
  std::lock_guard<std::mutex> hold(d.lock);
  // Turning capture off keeps the text gathered so far.
  d.capturing = enable != FALSE;
}

size_t WINAPI VelkDebugOutputTake(LPWSTR buf, size_t cch) {
  DebugOutput& d = debug_output();
  std::lock_guard<std::mutex> hold(d.lock);
  const size_t n = d.captured.size();
  // A null buffer only asks for the length and leaves the text in place.
  if (!buf) return n;
  if (cch > 0) {
    // With 10 units captured and cch 4, this copies 3 plus the terminator, clears everything and
    // returns 10.
    const size_t k = n < cch - 1 ? n : cch - 1;
    d.captured.copy(buf, k);
    buf[k] = 0;
  }
  d.captured.clear();
  return n;
}
