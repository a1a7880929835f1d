// The unhandled-exception filter over fatal signals, and the text crash
// dump MiniDumpWriteDump writes. Everything on the crash path formats into
// stack buffers and writes with write(2).
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/fileobject.h"
#include "dbghelp.h"
#include "errhandlingapi.h"
#include "winerror.h"

namespace {

// Turns fatal signals and RaiseException calls into an exception record and context, and passes
// them to the registered filter once per process. SetUnhandledExceptionFilter stores the filter
// and installs the handlers; on a signal, on_fatal_signal builds the record, calls run_filter and
// then puts back the earlier signal action. RaiseException takes the same path through run_filter
// but ends the process itself. A filter may call MiniDumpWriteDump, which writes the record,
// registers, backtrace, executable mappings and comment streams as text through Writer. The
// handler shares g_signal_record with the dump, so the dump can tell a signal's record from one
// made elsewhere.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The filter and any dump it writes run on this stack when a signal arrives, so it has to hold
// their buffers as well as the handler's frame.
constexpr size_t kAltStackSize = 256 * 1024;
// How near the stack pointer a fault counts as a stack overflow.
constexpr uintptr_t kStackSlack = 64 * 1024;

// Atomic because run_filter reads it inside a signal handler, where taking g_install_lock could
// deadlock.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::mutex g_install_lock;
bool g_installed = false;
// Indexed by signal number, hence NSIG entries, though only those in kFatalSignals are filled.
// install_handlers writes them and restore_previous reads them.
struct sigaction g_previous[NSIG];
// The thread handling the first fatal signal (0 while none).
std::atomic<long> g_crashing_thread{0};
// The record the signal handler built, so the dump can name the signal.
std::atomic<const EXCEPTION_RECORD*> g_signal_record{nullptr};
std::atomic<int> g_signal_number{0};

long thread_id() { return long(syscall(SYS_gettid)); }

// --- Formatting without allocation -------------------------------------------

class Writer {
 public:
  // The descriptor is borrowed: the destructor flushes the buffer but leaves the file open.
  explicit Writer(int fd) : fd_(fd) {}
  ~Writer() { flush(); }
  Writer& str(const char* s) {
    while (*s) put(*s++);
    return *this;
  }
  Writer& bytes(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) put(s[i]);
    return *this;
  }
  Writer& dec(unsigned long long v) {
    // The largest 64-bit value has 20 digits, so 24 is enough. Digits come out lowest first and
    // are then put in reverse; the do-while makes 0 print as "0".
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) put(tmp[--n]);
    return *this;
  }
  // Prints exactly the given number of hex digits, padded with zeros and dropping higher ones:
  // hex(0x1F, 4) gives 0x001F.
  Writer& hex(unsigned long long v, int digits) {
    str("0x");
    for (int i = digits - 1; i >= 0; --i) put("0123456789ABCDEF"[(v >> (i * 4)) & 0xF]);
    return *this;
  }
  Writer& ptr(const void* p) { return hex(reinterpret_cast<uintptr_t>(p), 16); }
  bool flush() {
    size_t off = 0;
    while (off < len_) {
      ssize_t w = write(fd_, buf_ + off, len_ - off);
      if (w < 0 && errno == EINTR) continue;
      // A zero return counts as failure too, otherwise the loop could spin forever.
      if (w <= 0) {
        ok_ = false;
        break;
      }
      off += size_t(w);
    }
    // The buffer is emptied even after a failure, so put always finds room. The lost text shows
    // only in ok_, which never goes back to true.
    len_ = 0;
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  void put(char c) {
    if (len_ == sizeof buf_) flush();
    buf_[len_++] = c;
  }
  int fd_;
  char buf_[512];
  size_t len_ = 0;
  bool ok_ = true;
};

const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_OVERFLOW: return "EXCEPTION_FLT_OVERFLOW";
    case EXCEPTION_FLT_UNDERFLOW: return "EXCEPTION_FLT_UNDERFLOW";
    case EXCEPTION_FLT_INEXACT_RESULT: return "EXCEPTION_FLT_INEXACT_RESULT";
    case EXCEPTION_FLT_INVALID_OPERATION: return "EXCEPTION_FLT_INVALID_OPERATION";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
    case STATUS_FATAL_APP_EXIT: return "STATUS_FATAL_APP_EXIT";
    default: return "exception";
  }
}

// The executable mappings of the process, copied from /proc/self/maps.
void write_modules(Writer& w) {
  // Uses plain open and read with stack buffers, since stdio could allocate or take a lock the
  // crashed thread already holds.
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[1024];
  char line[512];
  size_t len = 0;
  bool overflow = false;
  auto emit = [&] {
    // "start-end perms offset dev inode path": keep executable, named ones.
    line[len] = 0;
    const char* sp = strchr(line, ' ');
    // The fourth character after the first space decides: in "00400000-00401000 r-xp" sp[3] is
    // 'x', so the line is kept if it also has a '/'. Anonymous mappings and ones like [vdso] have
    // no slash and are left out.
    if (!overflow && sp && sp[1] && sp[2] && sp[3] == 'x' && strchr(line, '/')) w.str("  ").bytes(line, len).str("\n");
    len = 0;
    overflow = false;
  };
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        emit();
      } else if (len + 1 < sizeof line) {
        line[len++] = chunk[i];
      } else {
        // A line of 512 characters or more is dropped whole instead of being printed cut short;
        // emit clears the flag for the next one.
        overflow = true;
      }
    }
  }
  // Handles a last line that has no newline.
  if (len) emit();
  close(fd);
}

// --- Signals to exceptions ---------------------------------------------------

DWORD exception_code(int sig, int code) {
  switch (sig) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    // An address alignment error is told apart by si_code; other bus errors, such as touching a
    // mapped file past its end, become in-page errors.
    case SIGBUS: return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGILL: return code == ILL_PRVOPC || code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                                 : EXCEPTION_ILLEGAL_INSTRUCTION;
    // Among the installed signals only SIGABRT gets here.
    default: return STATUS_FATAL_APP_EXIT;
  }
}

void fill_context(CONTEXT& c, const ucontext_t* uc) {
  const greg_t* g = uc->uc_mcontext.gregs;
  c.ContextFlags = CONTEXT_FULL;
  c.EFlags = DWORD(g[REG_EFL]);
  c.Rax = DWORD64(g[REG_RAX]);
  c.Rcx = DWORD64(g[REG_RCX]);
  c.Rdx = DWORD64(g[REG_RDX]);
  c.Rbx = DWORD64(g[REG_RBX]);
  c.Rsp = DWORD64(g[REG_RSP]);
  c.Rbp = DWORD64(g[REG_RBP]);
  c.Rsi = DWORD64(g[REG_RSI]);
  c.Rdi = DWORD64(g[REG_RDI]);
  c.R8 = DWORD64(g[REG_R8]);
  c.R9 = DWORD64(g[REG_R9]);
  c.R10 = DWORD64(g[REG_R10]);
  c.R11 = DWORD64(g[REG_R11]);
  c.R12 = DWORD64(g[REG_R12]);
  c.R13 = DWORD64(g[REG_R13]);
  c.R14 = DWORD64(g[REG_R14]);
  c.R15 = DWORD64(g[REG_R15]);
  c.Rip = DWORD64(g[REG_RIP]);
}

// Puts back the action that was there before ours (never "ignore": the
// signal is fatal).
void restore_previous(int sig) {
  struct sigaction sa = g_previous[sig];
  // With "ignore" put back, a sent signal such as abort's would be lost when raised again, so the
  // default action takes its place.
  if (!(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN) sa.sa_handler = SIG_DFL;
  sigaction(sig, &sa, nullptr);
}

// Runs the filter once, for the first thread to get here; a second thread
// that crashes meanwhile waits for the first to finish its dump.
void run_filter(EXCEPTION_POINTERS* ptrs) {
  long none = 0;
  const long self = thread_id();
  // On failure the exchange stores the current owner in none, which the next line compares with
  // self. The owner is never reset, so the filter can't run a second time.
  if (!g_crashing_thread.compare_exchange_strong(none, self)) {
    if (none == self) return;  // crashed inside the filter
    // 1000 sleeps of 10 ms give the first thread about 10 seconds; after that the caller goes on
    // to end the process anyway.
    for (int i = 0; i < 1000; ++i) {
      timespec ts{0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    return;
  }
  // The filter's return value is ignored, so it cannot ask for execution to continue.
  if (LPTOP_LEVEL_EXCEPTION_FILTER f = g_filter.load()) f(ptrs);
}

void on_fatal_signal(int sig, siginfo_t* si, void* ucv) {
  const int saved_errno = errno;
  EXCEPTION_RECORD rec;
  std::memset(&rec, 0, sizeof rec);
  CONTEXT ctx;
  std::memset(&ctx, 0, sizeof ctx);
  fill_context(ctx, static_cast<const ucontext_t*>(ucv));
  rec.ExceptionCode = exception_code(sig, si->si_code);
  rec.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  rec.ExceptionAddress = reinterpret_cast<PVOID>(ctx.Rip);
  if (sig == SIGSEGV || sig == SIGBUS) {
    const greg_t err = static_cast<const ucontext_t*>(ucv)->uc_mcontext.gregs[REG_ERR];
    rec.NumberParameters = 2;
    // Decodes the x86 page-fault error code: bit 4 means instruction fetch, bit 1 means write. An
    // error of 0x6 gives 1 (write), 0x14 gives 8 (execute) and 0x4 gives 0 (read).
    rec.ExceptionInformation[0] = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
    rec.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(si->si_addr);
    // A fault right by the stack pointer is the stack running out.
    const uintptr_t fault = reinterpret_cast<uintptr_t>(si->si_addr);
    // With Rsp at 0x500000, a fault at 0x4FFFF8 is within 64 KiB and counts as overflow; one at
    // 0x4E0000 is too far below and stays an access violation. Adding the slack to both sides
    // avoids wrapping below zero, and address 0 is left as a null access.
    if (sig == SIGSEGV && fault && fault + kStackSlack >= ctx.Rsp && fault <= ctx.Rsp + kStackSlack)
      rec.ExceptionCode = EXCEPTION_STACK_OVERFLOW;
  }
  EXCEPTION_POINTERS ptrs{&rec, &ctx};
  g_signal_number.store(sig);
  g_signal_record.store(&rec);
  run_filter(&ptrs);
  // rec lives in this stack frame, so the pointer must be cleared before the handler returns.
  g_signal_record.store(nullptr);

  // Must come before returning or raising: with our handler still in place the repeated signal
  // would only land here again. The signal is blocked while its handler runs, so one raised below
  // is delivered after the return.
  restore_previous(sig);
  // A fault comes back when the instruction runs again; a sent signal
  // (abort, kill) is sent once more.
  if (si->si_code <= 0) raise(sig);
  errno = saved_errno;
}

void ensure_alt_stack() {
  thread_local bool done = false;
  if (done) return;
  // Set before trying, so a thread whose setup fails doesn't try again.
  done = true;
  stack_t cur{};
  // Keeps an alternate stack the thread already has if it is at least as large as ours.
  if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE) && cur.ss_size >= kAltStackSize) return;
  void* mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) munmap(mem, kAltStackSize);
}

void install_handlers() {
  std::lock_guard<std::mutex> g(g_install_lock);
  // Alternate stacks belong to a thread while handlers belong to the process, so this comes before
  // the g_installed check and runs for each calling thread.
  ensure_alt_stack();
  if (g_installed) return;
  // backtrace() loads the unwinder on first use; do that now, not in a crash.
  void* warm[2];
  backtrace(warm, 2);
  for (int sig : kFatalSignals) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK lets the handler run after a stack overflow, when the normal stack has no room
    // left for its frame.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Other fatal signals stay unblocked in the handler, so a different one raised inside the
    // filter enters on_fatal_signal again and run_filter turns it away by thread id.
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g_previous[sig]);
  }
  g_installed = true;
}

int file_descriptor(HANDLE h) {
  auto f = velk::kernel_get<velk::FileObject>(h);
  return f ? f->fd() : -1;
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
  // A null filter leaves installed handlers in place; a crash then skips the filter and goes to
  // the previous action.
  if (lpTopLevelExceptionFilter) {
    try {
      install_handlers();
    } catch (...) {
    }
  }
  // The filter is stored even if installing threw, and the caller gets the earlier one back.
  return g_filter.exchange(lpTopLevelExceptionFilter);
}

// Returns only for the notification codes below; any other code ends the process, whatever the
// filter answers.
void WINAPI RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments,
                           const ULONG_PTR* lpArguments) {
  // Notifications meant for a debugger: with none attached they go unseen.
  if (dwExceptionCode == 0x406D1388u || dwExceptionCode == 0x40010006u || dwExceptionCode == 0x4001000Au) return;
  EXCEPTION_RECORD rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ExceptionCode = dwExceptionCode;
  rec.ExceptionFlags = dwExceptionFlags & EXCEPTION_NONCONTINUABLE;
  rec.ExceptionAddress = __builtin_return_address(0);
  if (lpArguments) {
    // Caps the count to the record's fixed array: with 20 arguments only the first 15 are copied.
    rec.NumberParameters = nNumberOfArguments < EXCEPTION_MAXIMUM_PARAMETERS ? nNumberOfArguments
                                                                               : EXCEPTION_MAXIMUM_PARAMETERS;
    for (DWORD i = 0; i < rec.NumberParameters; ++i) rec.ExceptionInformation[i] = lpArguments[i];
  }
  CONTEXT ctx;
  std::memset(&ctx, 0, sizeof ctx);
  // Only the instruction and stack pointers are filled in, so the other registers appear as zero
  // in a dump.
  ctx.ContextFlags = CONTEXT_CONTROL;
  ctx.Rip = reinterpret_cast<DWORD64>(__builtin_return_address(0));
  ctx.Rsp = reinterpret_cast<DWORD64>(__builtin_frame_address(0));
  EXCEPTION_POINTERS ptrs{&rec, &ctx};
  run_filter(&ptrs);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  // Back to the default first, so that raising SIGABRT ends the process without passing through
  // on_fatal_signal.
  sigaction(SIGABRT, &dfl, nullptr);
  raise(SIGABRT);
  // Reached only if raise returns, for example with SIGABRT blocked; _exit skips atexit handlers
  // and static destructors.
  _exit(3);
}

BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                              PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam) {
  (void)hProcess;
  (void)CallbackParam;
  int fd = -1;
  try {
    fd = file_descriptor(hFile);
  } catch (...) {
  }
  if (fd < 0) {
    // The last error is set as an HRESULT, not a plain Win32 code: invalid handle (6) becomes
    // 0x80070006.
    SetLastError(DWORD(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)));
    return FALSE;
  }
  Writer w(fd);
  w.str("Velk crash dump\n");
  w.str("ProcessId: ").dec(ProcessId ? ProcessId : DWORD(getpid())).str("\n");
  w.str("ThreadId: ").dec(ExceptionParam ? ExceptionParam->ThreadId : DWORD(thread_id())).str("\n");
  w.str("DumpType: ").hex(DWORD(DumpType), 8).str("\n");

  const EXCEPTION_POINTERS* ep = ExceptionParam ? ExceptionParam->ExceptionPointers : nullptr;
  if (ep && ep->ExceptionRecord) {
    const EXCEPTION_RECORD& r = *ep->ExceptionRecord;
    w.str("ExceptionCode: ").hex(r.ExceptionCode, 8).str(" ").str(exception_name(r.ExceptionCode)).str("\n");
    // Compares addresses, not contents: a record from RaiseException or built by the caller gets
    // no signal line.
    if (&r == g_signal_record.load()) w.str("Signal: ").dec(unsigned(g_signal_number.load())).str("\n");
    w.str("ExceptionAddress: ").ptr(r.ExceptionAddress).str("\n");
    // A fault reclassified as stack overflow skips these two lines, but its address still appears
    // as Parameter1 below.
    if ((r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || r.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        r.NumberParameters >= 2) {
      const ULONG_PTR kind = r.ExceptionInformation[0];
      w.str("Access: ").str(kind == 1 ? "write" : kind == 8 ? "execute" : "read").str("\n");
      w.str("FaultAddress: ").hex(r.ExceptionInformation[1], 16).str("\n");
    }
    const DWORD n = r.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? r.NumberParameters : EXCEPTION_MAXIMUM_PARAMETERS;
    for (DWORD i = 0; i < n; ++i) w.str("Parameter").dec(i).str(": ").hex(r.ExceptionInformation[i], 16).str("\n");
  }
  if (ep && ep->ContextRecord) {
    const CONTEXT& c = *ep->ContextRecord;
    const struct {
      const char* name;
      DWORD64 value;
    } regs[] = {{"RIP", c.Rip}, {"RSP", c.Rsp}, {"RBP", c.Rbp}, {"RAX", c.Rax}, {"RBX", c.Rbx}, {"RCX", c.Rcx},
                {"RDX", c.Rdx}, {"RSI", c.Rsi}, {"RDI", c.Rdi}, {"R8", c.R8},   {"R9", c.R9},   {"R10", c.R10},
                {"R11", c.R11}, {"R12", c.R12}, {"R13", c.R13}, {"R14", c.R14}, {"R15", c.R15}};
    w.str("Registers:\n");
    for (const auto& reg : regs) w.str("  ").str(reg.name).str(" ").hex(reg.value, 16).str("\n");
  }

  w.str("Backtrace:\n");
  // backtrace_symbols_fd writes straight to the descriptor, so buffered text must go out first or
  // it would land after the frames. It is used because, unlike backtrace_symbols, it doesn't call
  // malloc.
  w.flush();
  void* frames[64];
  const int depth = backtrace(frames, 64);
  backtrace_symbols_fd(frames, depth, fd);

  w.str("Modules:\n");
  write_modules(w);

  if (UserStreamParam && UserStreamParam->UserStreamArray) {
    for (ULONG i = 0; i < UserStreamParam->UserStreamCount; ++i) {
      const MINIDUMP_USER_STREAM& s = UserStreamParam->UserStreamArray[i];
      w.str("UserStream ").dec(s.Type).str(" (").dec(s.BufferSize).str(" bytes)\n");
      // Only comment streams have their text written; other types leave just the header line with
      // type and size.
      if (s.Type == CommentStreamA && s.Buffer) {
        const char* text = static_cast<const char*>(s.Buffer);
        // The text ends at the first NUL or at BufferSize, so an unterminated buffer is not read
        // past its end.
        size_t len = 0;
        while (len < s.BufferSize && text[len]) ++len;
        w.bytes(text, len).str("\n");
      } else if (s.Type == CommentStreamW && s.Buffer) {
        const WCHAR* text = static_cast<const WCHAR*>(s.Buffer);
        // BufferSize counts bytes, so it is divided to get characters; those outside ASCII are
        // written as '?'.
        for (size_t k = 0; k < s.BufferSize / sizeof(WCHAR) && text[k]; ++k) {
          const char ch = text[k] < 0x80 ? char(text[k]) : '?';
          w.bytes(&ch, 1);
        }
        w.str("\n");
      }
    }
  }
  w.str("End of dump\n");
  // Also reports a write that failed earlier in the dump, as the Writer remembers it.
  if (!w.flush()) {
    SetLastError(DWORD(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)));
    return FALSE;
  }
  return TRUE;
}
