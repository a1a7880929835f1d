// Installs an unhandled-exception filter that writes a crash dump, then
// fails the way its second argument says.
//   modtest_crash <dump file> segv|stack|fpe|abort|raise
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbghelp.h"
#include "windows.h"

namespace {

HANDLE g_dump = INVALID_HANDLE_VALUE;

LONG WINAPI WriteDump(EXCEPTION_POINTERS* ep) {
  MINIDUMP_EXCEPTION_INFORMATION mei = {GetCurrentThreadId(), ep, FALSE};
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), g_dump, MiniDumpNormal, &mei, nullptr, nullptr);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

EXTERN_C VELK_EXPORT __attribute__((noinline)) int CrashNow(const char* how) {
  if (strcmp(how, "segv") == 0) {
    // Both the pointer and the store are volatile: no optimiser may drop
    // the write, nor assume the pointer null and turn it into a trap.
    volatile int* volatile p = nullptr;
    *p = 1;
  } else if (strcmp(how, "fpe") == 0) {
    // A real divide instruction (the sanitizers would check a C division).
    int zero = 0;
    asm volatile("movl $1, %%eax\n\tcltd\n\tidivl %0" : : "r"(zero) : "eax", "edx");
  } else if (strcmp(how, "stack") == 0) {
    volatile char pad[256];
    pad[0] = how[0];
    return CrashNow(how) + pad[0];
  } else if (strcmp(how, "abort") == 0) {
    abort();
  } else if (strcmp(how, "raise") == 0) {
    const ULONG_PTR args[] = {0x1234};
    RaiseException(0xE0000001u, EXCEPTION_NONCONTINUABLE, 1, args);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::u16string path;
  for (const char* c = argv[1]; *c; ++c) path += char16_t(static_cast<unsigned char>(*c));
  g_dump = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (g_dump == INVALID_HANDLE_VALUE) return 3;
  if (SetUnhandledExceptionFilter(WriteDump) != nullptr) return 4;
  CrashNow(argv[2]);
  return 0;
}
