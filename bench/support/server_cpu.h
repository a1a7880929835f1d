// Servers on CPUs of their own and what they spend, for benchmarks that
// charge a server's CPU to what it delivered: the CPUs this process may
// use and pinning to one, a process's utime + stime from /proc, the same
// summed over a process and its children (nginx's master and workers),
// the nanosecond sum of its threads for idle measures, and the descriptor
// limit raised for many connections.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velk::bench {

namespace detail {

inline std::string ReadProcFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fields of /proc/<pid>/stat after the command name, from field 3 (state)
// on; empty when the process is gone.
inline std::vector<std::string> StatFields(const std::string& pid) {
  const std::string stat = ReadProcFile("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos || close + 2 > stat.size()) return fields;
  std::istringstream in(stat.substr(close + 2));
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}

// utime + stime (fields 14 and 15) in seconds, or -1.
inline double StatCpu(const std::vector<std::string>& fields) {
  if (fields.size() < 13) return -1;
  const unsigned long long ut = std::strtoull(fields[11].c_str(), nullptr, 10);
  const unsigned long long st = std::strtoull(fields[12].c_str(), nullptr, 10);
  return double(ut + st) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace detail

// The CPUs this process may run on, in order.
inline std::vector<int> AllowedCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  return cpus;
}

// Pins the calling thread, and the threads it starts from now on, to `cpu`.
inline bool PinToCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

// utime + stime of a process (its threads, ended ones too), in seconds; -1
// when it is gone. 0 is this process.
inline double ProcessCpu(pid_t pid = 0) {
  return detail::StatCpu(detail::StatFields(pid == 0 ? "self" : std::to_string(pid)));
}

// The same summed over the process and its live children; -1 when the
// process is gone.
inline double ProcessTreeCpu(pid_t pid) {
  double sum = ProcessCpu(pid);
  if (sum < 0) return -1;
  DIR* proc = opendir("/proc");
  if (!proc) return sum;
  const std::string parent = std::to_string(pid);
  while (const dirent* e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::vector<std::string> f = detail::StatFields(e->d_name);
    if (f.size() > 1 && f[1] == parent) {
      const double c = detail::StatCpu(f);
      if (c > 0) sum += c;
    }
  }
  closedir(proc);
  return sum;
}

// Busy time of one CPU (all but idle and iowait in /proc/stat), in
// seconds; -1 when it is not listed. What else ran on a server's CPU
// is this less the server's own time.
inline double CpuBusy(int cpu) {
  std::istringstream in(detail::ReadProcFile("/proc/stat"));
  const std::string name = "cpu" + std::to_string(cpu);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string label;
    f >> label;
    if (label != name) continue;
    unsigned long long v[8] = {};
    for (auto& x : v) f >> x;
    const unsigned long long busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];  // user nice system irq softirq steal
    return double(busy) / double(sysconf(_SC_CLK_TCK));
  }
  return -1;
}

// CPU time of a process's live threads in seconds, to the nanosecond
// (/proc/<pid>/task/*/schedstat); -1 when it is gone. For idle measures,
// where the clock ticks of /proc/<pid>/stat are too coarse.
inline double ThreadsCpu(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (!tasks) return -1;
  double sum = 0;
  bool any = false;
  while (const dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream in(detail::ReadProcFile(dir + "/" + e->d_name + "/schedstat"));
    unsigned long long ns = 0;
    if (in >> ns) {
      sum += double(ns) / 1e9;
      any = true;
    }
  }
  closedir(tasks);
  return any ? sum : -1;
}

// The value of a "--server-cpu=N" argument, taken out of argv; `fallback`
// when there is none.
inline int TakeServerCpuFlag(int* argc, char** argv, int fallback) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--server-cpu=", 13) != 0) continue;
    const int cpu = std::atoi(argv[i] + 13);
    for (int j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
    --*argc;
    return cpu;
  }
  return fallback;
}

// The soft descriptor limit raised to the hard one (children inherit it);
// the limit now in force.
inline rlim_t RaiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
  }
  return r.rlim_cur;
}

}  // namespace velk::bench
