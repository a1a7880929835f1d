// A process for the capture library's cross-process tests: runs the
// commands of its command line in order and prints what it finds, one
// line each, flushed at once.
//
//   load            load VelkCapAPI.dll (its entry point runs)
//   attach          the library's start-up without the shared library
//   enum            CountDeviceNum; prints "count <n>"
//   count           prints "count <n>" without enumerating
//   mask            prints "mask <hex>"
//   select D T      prints "select <D> <T> <1|0>"
//   reserved D      prints "reserved <D> <flags>"
//   log T N         T threads write N lines each
//   long N          writes one line of N characters
//   levels          writes one ERROR, one WARN and one DEBUG line
//   crash           raises an access violation (no handler catches it)
//   touch PATH      creates PATH
//   wait PATH       waits until PATH exists
#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cap_log_file.h"
#include "device_enum.h"
#include "device_table.h"
#include "library_start.h"

using namespace VelkCapAPI;

namespace {

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  fflush(stdout);
}

bool Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool attached = false;
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (cmd == "load") {
      std::u16string path;
      for (const char* p = VELK_CAPAPI_PATH; *p; ++p) path += char16_t(*p);
      if (!LoadLibraryW(path.c_str())) {
        Say("load failed");
        return 3;
      }
      Say("loaded");
    } else if (cmd == "attach") {
      if (!ProcessAttach(nullptr)) return 3;
      attached = true;
      Say("attached");
    } else if (cmd == "enum") {
      bool ok = CountDeviceNum();
      Say("count %d %d", SharedDeviceTable() ? SharedDeviceTable()->lDeviceNum : -2, ok ? 1 : 0);
    } else if (cmd == "count") {
      Say("count %d", SharedDeviceTable() ? SharedDeviceTable()->lDeviceNum : -2);
    } else if (cmd == "mask") {
      DeviceTable* t = SharedDeviceTable();
      Say("mask %x", t ? unsigned(t->dwRandomMask) : 0u);
    } else if (cmd == "select") {
      DWORD d = DWORD(atoi(next())), type = DWORD(atoi(next()));
      Say("select %u %u %d", unsigned(d), unsigned(type), SelectDevice(d, type) ? 1 : 0);
    } else if (cmd == "reserved") {
      DWORD d = DWORD(atoi(next()));
      DeviceTable* t = SharedDeviceTable();
      Say("reserved %u %u", unsigned(d), t ? unsigned(t->dwReservation[d & 0xFF]) : 0u);
    } else if (cmd == "log") {
      int threads = atoi(next()), lines = atoi(next());
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, lines] {
          for (int n = 0; n < lines; ++n)
            WriteLog(LOG_LEVEL_ERROR, u"[ERROR] [VelkCapAPI] [Helper] line %d of thread %d pid %u", n, t,
                     unsigned(getpid()));
        });
      }
      for (auto& th : pool) th.join();
      Say("logged");
    } else if (cmd == "levels") {
      WriteLog(LOG_LEVEL_ERROR, u"[ERROR] [VelkCapAPI] [Helper] level 0");
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [VelkCapAPI] [Helper] level 1");
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [Helper] level 2");
    } else if (cmd == "long") {
      std::u16string text(size_t(atoi(next())), u'x');
      WriteLog(LOG_LEVEL_ERROR, u"%s", text.c_str());
      Say("logged");
    } else if (cmd == "crash") {
      RaiseException(0xC0000005u, 0, 0, nullptr);
      Say("survived");
    } else if (cmd == "touch") {
      FILE* f = fopen(next(), "w");
      if (f) fclose(f);
    } else if (cmd == "wait") {
      const char* path = next();
      while (!Exists(path)) usleep(2000);
    } else {
      Say("unknown command %s", cmd.c_str());
      return 2;
    }
  }
  if (attached) ProcessDetach();
  return 0;
}
