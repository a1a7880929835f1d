// Processor, memory and system-folder information.
#include <cpuid.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "errhandlingapi.h"
#include "sysinfoapi.h"
#include "winerror.h"

namespace {

// The processor count and mask come from the CPUs the calling thread may run on, else from the
// number online; a setting from 1 to 64 overrides both.
void fill_system_info(LPSYSTEM_INFO si) {
  if (!si) return;
  std::memset(si, 0, sizeof *si);
  si->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  long page = sysconf(_SC_PAGESIZE);
  si->dwPageSize = page > 0 ? DWORD(page) : 4096;
  si->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x10000));
  si->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x7FFFFFFEFFFF));
  cpu_set_t set;
  CPU_ZERO(&set);
  DWORD count = 0;
  DWORD_PTR mask = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (!CPU_ISSET(i, &set)) continue;
      // CPUs 0, 2 and 3 give a mask of 0xD and a count of 3. CPUs numbered 64 and up are counted
      // but have no bit in the mask.
      if (i < 64) mask |= DWORD_PTR(1) << i;
      ++count;
    }
  }
  if (count == 0) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    count = n > 0 ? DWORD(n) : 1;
    // Four processors give 0xF. Shifting a 64-bit value by 64 is undefined, so from 64 up the full
    // mask is used directly.
    mask = count >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << count) - 1;
  }
  const int64_t forced = velk::platform_setting_int("System", "Processors", 0);
  if (forced > 0 && forced <= 64) {
    count = DWORD(forced);
    mask = count >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << count) - 1;
  }
  si->dwActiveProcessorMask = mask;
  si->dwNumberOfProcessors = count;
  si->dwProcessorType = PROCESSOR_AMD_X8664;
  si->dwAllocationGranularity = 65536;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    // An eax of 0x000906EA gives family 6, model 0x9E and stepping 0xA, so the revision is 0x9E0A.
    // The extended model bits count only for family 6 and for 15 and up.
    unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF;
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF) model |= ((eax >> 16) & 0xF) << 4;
    si->wProcessorLevel = WORD(family);
    si->wProcessorRevision = WORD((model << 8) | (eax & 0xF));
  }
}

// A "Key: N kB" line of /proc/meminfo, in bytes; -1 when absent.
long long meminfo_bytes(const char* key) {
  FILE* f = fopen("/proc/meminfo", "r");
  if (!f) return -1;
  char line[256];
  long long value = -1;
  size_t klen = strlen(key);
  while (fgets(line, sizeof line, f)) {
    // The colon test keeps a key from matching a longer name that begins with it.
    if (strncmp(line, key, klen) == 0 && line[klen] == ':') {
      long long kb = 0;
      if (sscanf(line + klen + 1, "%lld", &kb) == 1) value = kb * 1024;
      break;
    }
  }
  fclose(f);
  return value;
}

// The process's mapped address space in bytes.
unsigned long long virtual_size() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0;
  // The first field is the total size in pages. A failed read gives 0, and the caller then reports
  // the whole user space as available.
  if (fscanf(f, "%llu", &pages) != 1) pages = 0;
  fclose(f);
  long page = sysconf(_SC_PAGESIZE);
  return pages * (page > 0 ? (unsigned long long)page : 4096ull);
}

// The span between the application address limits in fill_system_info: 0x7FFFFFFEFFFF - 0x10000 +
// 1.
constexpr unsigned long long kUserSpace = 0x7FFFFFFE0000ull;

UINT copy_dir(const char16_t* text, LPWSTR buf, UINT size) {
  UINT len = 0;
  while (text[len]) ++len;
  // When the text does not fit, the buffer is left alone and the result is the size needed,
  // terminator included; on success the terminator is not counted. For the 10 characters of
  // C:\Windows, a size of 10 returns 11, and a size of 11 copies and returns 10.
  if (!buf || size <= len) return len + 1;
  std::memcpy(buf, text, (len + 1) * sizeof(WCHAR));
  return len;
}

}  // namespace

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) { fill_system_info(lpSystemInfo); }
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) { fill_system_info(lpSystemInfo); }

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
  if (!lpBuffer || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo info;
  if (sysinfo(&info) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  const unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
  const unsigned long long total = info.totalram * unit;
  long long avail = meminfo_bytes("MemAvailable");
  // Without a MemAvailable line, free and buffer memory stand in for it.
  if (avail < 0) avail = (long long)((info.freeram + info.bufferram) * unit);
  const int64_t forced = velk::platform_setting_int("System", "AvailPhys", -1);
  if (forced >= 0) avail = forced;
  // Capped at the total, because the unsigned subtraction for the load below would otherwise wrap
  // around.
  const unsigned long long avail_phys = (unsigned long long)avail < total ? (unsigned long long)avail : total;
  lpBuffer->ullTotalPhys = total;
  lpBuffer->ullAvailPhys = avail_phys;
  // With 16 GiB in total and 4 GiB available the load is 75.
  lpBuffer->dwMemoryLoad = total ? DWORD((total - avail_phys) * 100 / total) : 0;
  lpBuffer->ullTotalPageFile = total + info.totalswap * unit;
  lpBuffer->ullAvailPageFile = avail_phys + info.freeswap * unit;
  lpBuffer->ullTotalVirtual = kUserSpace;
  const unsigned long long used = virtual_size();
  lpBuffer->ullAvailVirtual = used < kUserSpace ? kUserSpace - used : 0;
  lpBuffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer) {
  if (!lpBuffer) return;
  MEMORYSTATUSEX ex = {};
  ex.dwLength = sizeof ex;
  // On failure the caller's structure stays as it was.
  if (!GlobalMemoryStatusEx(&ex)) return;
  lpBuffer->dwLength = sizeof *lpBuffer;
  lpBuffer->dwMemoryLoad = ex.dwMemoryLoad;
  lpBuffer->dwTotalPhys = SIZE_T(ex.ullTotalPhys);
  lpBuffer->dwAvailPhys = SIZE_T(ex.ullAvailPhys);
  lpBuffer->dwTotalPageFile = SIZE_T(ex.ullTotalPageFile);
  lpBuffer->dwAvailPageFile = SIZE_T(ex.ullAvailPageFile);
  lpBuffer->dwTotalVirtual = SIZE_T(ex.ullTotalVirtual);
  lpBuffer->dwAvailVirtual = SIZE_T(ex.ullAvailVirtual);
}

BOOL WINAPI GetSystemTimes(LPFILETIME lpIdleTime, LPFILETIME lpKernelTime, LPFILETIME lpUserTime) {
  unsigned long long idle = 0, kernel = 0, user = 0;
  const int64_t load = velk::platform_setting_int("System", "CpuLoad", -1);
  if (load >= 0 && load <= 100) {
    SYSTEM_INFO si;
    fill_system_info(&si);
    // Milliseconds since start times 10000 gives 100 ns units, summed over the processors. A load
    // of 25 makes idle 75% and user 25% of the total. Kernel time includes idle time, so it equals
    // idle here, and kernel + user - idle comes to 25%.
    const unsigned long long total = GetTickCount64() * 10000ull * si.dwNumberOfProcessors;
    idle = total / 100 * (100 - unsigned(load));
    user = total - idle;
    kernel = idle;
  } else {
    FILE* f = fopen("/proc/stat", "r");
    if (!f) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    unsigned long long v[8] = {};
    const int n = fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                         &v[6], &v[7]);
    fclose(f);
    // The first four counters are required; later ones that are missing stay 0.
    if (n < 4) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    const long hz = sysconf(_SC_CLK_TCK);
    // The length of one clock tick in 100 ns units: 100000 at 100 ticks a second.
    const unsigned long long unit = 10000000ull / (unsigned long long)(hz > 0 ? hz : 100);
    // user nice system idle iowait irq softirq steal
    idle = (v[3] + v[4]) * unit;
    user = (v[0] + v[1]) * unit;
    // Idle time is added because callers expect kernel time to contain it and subtract it
    // themselves.
    kernel = (v[2] + v[5] + v[6] + v[7]) * unit + idle;
  }
  auto put = [](LPFILETIME ft, unsigned long long t) {
    if (!ft) return;
    ft->dwLowDateTime = DWORD(t);
    ft->dwHighDateTime = DWORD(t >> 32);
  };
  put(lpIdleTime, idle);
  put(lpKernelTime, kernel);
  put(lpUserTime, user);
  return TRUE;
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return copy_dir(u"C:\\Windows", lpBuffer, uSize); }

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return copy_dir(u"C:\\Windows\\System32", lpBuffer, uSize);
}
