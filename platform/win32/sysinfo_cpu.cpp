// Processor topology from sysfs: one core entry per distinct
// (package, core) pair among the processors this process may run on.
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "errhandlingapi.h"
#include "sysinfoapi.h"
#include "winerror.h"

namespace {

// Answers a processor-topology query by reading sysfs for the processors in the calling thread's
// affinity mask. A topology number that is missing or unreadable comes back as -1, which steers
// the grouping in core_entries. That function gathers processors into per-core masks and turns
// them into records, and the exported call copies the records out once the caller's buffer is
// large enough. Nothing is cached, so a sizing call and the call after it each read the system
// again.
int read_topology(int cpu, const char* name) {
  char path[128];
  std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/%s", cpu, name);
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  int v = -1;
  if (std::fscanf(f, "%d", &v) != 1) v = -1;
  std::fclose(f);
  return v;
}

std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> core_entries() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::map<std::pair<int, int>, ULONG_PTR> cores;
  std::map<std::pair<int, int>, int> threads;
  // The mask has one bit per processor, so the scan stops at 64; a shift past its width would be
  // undefined.
  for (int i = 0; i < CPU_SETSIZE && i < 64; ++i) {
    if (!CPU_ISSET(i, &set)) continue;
    int pkg = read_topology(i, "physical_package_id");
    int core = read_topology(i, "core_id");
    // Without topology each processor counts as its own core.
    std::pair<int, int> key = core < 0 ? std::make_pair(-1, i) : std::make_pair(pkg, core);
    // If processors 0 and 4 share package 0, core 0, the mask becomes 0x1 | 0x10 = 0x11 and the
    // thread count 2, so Flags is 1.
    cores[key] |= ULONG_PTR(1) << i;
    ++threads[key];
  }
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> out;
  for (const auto& [key, mask] : cores) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION e;
    std::memset(&e, 0, sizeof e);
    e.ProcessorMask = mask;
    e.Relationship = RelationProcessorCore;
    e.ProcessorCore.Flags = threads[key] > 1 ? 1 : 0;
    out.push_back(e);
  }
  return out;
}

}  // namespace

BOOL WINAPI GetLogicalProcessorInformation(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION Buffer, PDWORD ReturnedLength) {
  if (!ReturnedLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries = core_entries();
  if (entries.empty()) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  const DWORD need = DWORD(entries.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  // ReturnedLength is the buffer size in bytes on entry and the needed size on return, so a null
  // Buffer serves as the sizing call.
  if (!Buffer || *ReturnedLength < need) {
    *ReturnedLength = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(Buffer, entries.data(), need);
  *ReturnedLength = need;
  return TRUE;
}
