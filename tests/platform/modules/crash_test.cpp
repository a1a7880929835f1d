// The unhandled-exception filter, crash dumps and the debug-heap calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/text.h"
#include "crtdbg.h"
#include "dbghelp.h"
#include "testing.h"
#include "windows.h"

namespace {

using velktest::RootTest;

// A file handle from CreateFileW, closed at scope end.
class File {
 public:
  // CREATE_ALWAYS empties a file that already exists. A failed open leaves INVALID_HANDLE_VALUE,
  // which the tests check through get().
  explicit File(const std::string& path)
      : h_(CreateFileW(velk::to_utf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr)) {}
  ~File() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  // A copy would close the same handle a second time.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Lines of the dump's "Backtrace:" section.
int backtrace_lines(const std::string& dump) {
  size_t at = dump.find("Backtrace:\n");
  size_t end = dump.find("Modules:\n");
  // A missing or misplaced heading counts as no lines, so the callers' minimum checks fail on a
  // malformed dump.
  if (at == std::string::npos || end == std::string::npos || end < at) return 0;
  int n = 0;
  // The 11 skips "Backtrace:\n" itself, so the heading's own newline is not counted. Each
  // comparison adds 1 for a newline and 0 otherwise.
  for (size_t i = at + 11; i < end; ++i) n += dump[i] == '\n';
  return n;
}

class CrashTest : public RootTest {};

TEST_F(CrashTest, FilterWritesADumpAndTheProcessStillDies) {
  // The failing function shows by name where the fault is in its main body
  // (an optimizer may move the abort paths out into a local piece).
  struct Case {
    // The word handed to modtest_crash, which picks the branch CrashNow takes.
    const char* how;
    const char* code;
    const char* detail;
    // Whether the backtrace must also show CrashNow by name.
    bool named_frame;
  } cases[] = {
      {"segv", "ExceptionCode: 0xC0000005 EXCEPTION_ACCESS_VIOLATION", "FaultAddress: 0x0000000000000000", true},
      {"stack", "ExceptionCode: 0xC00000FD EXCEPTION_STACK_OVERFLOW", "Signal: 11", true},
      {"fpe", "ExceptionCode: 0xC0000094 EXCEPTION_INT_DIVIDE_BY_ZERO", "Signal: 8", true},
      {"abort", "ExceptionCode: 0x40000015 STATUS_FATAL_APP_EXIT", "Signal: 6", false},
      {"raise", "ExceptionCode: 0xE0000001", "Parameter0: 0x0000000000001234", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string dump_path = root_.path() + "/crash-" + c.how + ".txt";
    // The fault ends the process it happens in, so each case runs in a child and leaves its dump
    // in a file of its own. Exit codes 3 and 4 come from the child's main, before it reaches the
    // fault.
    const int status = velktest::run_program(velktest::bin_dir() + "/modtest_crash", {dump_path, c.how});
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 3) << "the dump file could not be created";
    EXPECT_NE(status, 4) << "a filter was already installed";
    const std::string dump = velktest::read_file(dump_path);
    EXPECT_NE(dump.find(c.code), std::string::npos) << dump;
    EXPECT_NE(dump.find(c.detail), std::string::npos) << dump;
    EXPECT_NE(dump.find("ExceptionAddress: 0x"), std::string::npos);
    EXPECT_NE(dump.find("ProcessId: "), std::string::npos);
    EXPECT_NE(dump.find("RIP 0x"), std::string::npos);
    // The backtrace reaches from the dump writer down into the failing code.
    EXPECT_GE(backtrace_lines(dump), 4) << dump;
    EXPECT_NE(dump.find("MiniDumpWriteDump"), std::string::npos) << dump;
    if (c.named_frame) {
      EXPECT_NE(dump.find("CrashNow"), std::string::npos) << dump;
    }
    EXPECT_NE(dump.find("modtest_crash("), std::string::npos) << dump;
    EXPECT_NE(dump.find("End of dump"), std::string::npos);
  }
  // CrashNow stores through a null pointer in this case, hence a write access on top of the code
  // and address checked in the loop.
  const std::string segv = velktest::read_file(root_.path() + "/crash-segv.txt");
  EXPECT_NE(segv.find("Access: write"), std::string::npos);
  EXPECT_NE(segv.find("Signal: 11"), std::string::npos);
}

// The test below tells these two filters apart by address. Nothing faults there, so neither one
// runs.
LONG WINAPI FilterA(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI FilterB(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

TEST_F(CrashTest, SettingAFilterReturnsThePreviousOne) {
  LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(FilterA);
  EXPECT_EQ(SetUnhandledExceptionFilter(FilterB), &FilterA);
  // Puts the original filter back, so later tests in this process do not inherit FilterB.
  EXPECT_EQ(SetUnhandledExceptionFilter(before), &FilterB);
}

TEST_F(CrashTest, DumpWithoutExceptionCarriesBacktraceAndComments) {
  const std::string path = root_.path() + "/manual.txt";
  {
    File f(path);
    ASSERT_NE(f.get(), INVALID_HANDLE_VALUE);
    char comment[] = "before shutdown";
    // The size includes the terminating zero: 16 bytes for the 15 characters.
    MINIDUMP_USER_STREAM stream = {CommentStreamA, sizeof comment, comment};
    MINIDUMP_USER_STREAM_INFORMATION streams = {1, &stream};
    // With no exception information passed, the dump must lack an ExceptionCode line, which is
    // checked below. The inner scope closes the file before it is read back.
    ASSERT_TRUE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), f.get(), MiniDumpWithFullMemoryInfo,
                                  nullptr, &streams, nullptr));
  }
  const std::string dump = velktest::read_file(path);
  EXPECT_NE(dump.find("ProcessId: " + std::to_string(getpid()) + "\n"), std::string::npos) << dump;
  // 0x800 is the value of MiniDumpWithFullMemoryInfo, the type passed above.
  EXPECT_NE(dump.find("DumpType: 0x00000800"), std::string::npos);
  EXPECT_EQ(dump.find("ExceptionCode"), std::string::npos);
  EXPECT_GE(backtrace_lines(dump), 2);
  EXPECT_NE(dump.find("libvelkplatform.so"), std::string::npos);
  EXPECT_NE(dump.find("before shutdown"), std::string::npos);

  SetLastError(0);
  EXPECT_FALSE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), INVALID_HANDLE_VALUE, MiniDumpNormal,
                                 nullptr, nullptr, nullptr));
  // MiniDumpWriteDump reports its failure as an HRESULT in the last-error slot: the Win32 code 6
  // arrives as 0x80070006.
  EXPECT_EQ(GetLastError(), DWORD(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)));
}

TEST_F(CrashTest, DebugHeapSettingsAreKept) {
  // _CRTDBG_REPORT_FLAG only queries. Other values are stored and the earlier flags returned, so
  // each expectation below sees what the call before it left.
  const int initial = _CrtSetDbgFlag(_CRTDBG_REPORT_FLAG);
  EXPECT_EQ(initial, _CRTDBG_ALLOC_MEM_DF);
  EXPECT_EQ(_CrtSetDbgFlag(initial | _CRTDBG_LEAK_CHECK_DF), initial);
  EXPECT_EQ(_CrtSetDbgFlag(_CRTDBG_REPORT_FLAG), initial | _CRTDBG_LEAK_CHECK_DF);
  // -1 stands for no break allocation. The second call restores it and gets the 42 back.
  EXPECT_EQ(_CrtSetBreakAlloc(42), -1);
  EXPECT_EQ(_CrtSetBreakAlloc(-1), 42);
  EXPECT_FALSE(_CrtDumpMemoryLeaks());
  _CrtMemState s1, s2, diff;
  _CrtMemCheckpoint(&s1);
  // Allocated and freed between the two checkpoints, so the states must not differ.
  int* leak_free = new (_NORMAL_BLOCK, __FILE__, __LINE__) int(5);
  delete leak_free;
  _CrtMemCheckpoint(&s2);
  EXPECT_FALSE(_CrtMemDifference(&diff, &s1, &s2));
  _CrtMemDumpStatistics(&diff);
  _ASSERTE(false && "compiled out without _DEBUG");

  // Warnings go to the report file once it is set.
  const std::string path = root_.path() + "/report.txt";
  {
    File f(path);
    ASSERT_NE(f.get(), INVALID_HANDLE_VALUE);
    // The setters return the previous value, so the query on the next line is what shows that the
    // new mode was stored.
    EXPECT_EQ(_CrtSetReportMode(_CRT_WARN, _CRTDBG_MODE_FILE), _CRTDBG_MODE_DEBUG);
    EXPECT_EQ(_CrtSetReportMode(_CRT_WARN, _CRTDBG_REPORT_MODE), _CRTDBG_MODE_FILE);
    EXPECT_EQ(_CrtSetReportFile(_CRT_WARN, f.get()), _CRTDBG_INVALID_HFILE);
    EXPECT_EQ(_CrtSetReportFile(_CRT_WARN, _CRTDBG_REPORT_FILE), f.get());
    _CrtDbgReport(_CRT_WARN, "leak.cpp", 12, nullptr, "%d bytes at %s\n", 64, "block");
    // Detaches the report file before the scope closes its handle. Otherwise later warnings would
    // go to a closed handle.
    _CrtSetReportFile(_CRT_WARN, _CRTDBG_INVALID_HFILE);
  }
  EXPECT_EQ(velktest::read_file(path), "leak.cpp(12) : 64 bytes at block\n");
  // 7 is outside the report types (warning, error and assert are 0 to 2), so the call fails with
  // -1.
  EXPECT_EQ(_CrtSetReportMode(7, _CRTDBG_MODE_FILE), -1);
}

}  // namespace
