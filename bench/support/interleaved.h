// Side-by-side runs: ours and the library it competes with, repeated in
// random interleaved order (so both see the same machine), each pair
// printed at the end as throughput and CPU ratios of the median rounds.
// A ratio above 1 means ours is better.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace velk::bench {

class PairReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations <= 0 || r.error_occurred || r.run_type == Run::RT_Aggregate) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      real_[name].push_back(r.GetAdjustedRealTime());
      cpu_[name].push_back(r.GetAdjustedCPUTime());
      for (const auto& [counter, value] : r.counters) counters_[name + "#" + counter].push_back(value.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints the throughput ratio of ours beside a command-line run, as
  // extra information: the command's CPU is its child's, which this
  // process does not count.
  void PrintCommand(const char* what, const std::string& ours, const std::string& command) const {
    const double o = Real(ours), c = Real(command);
    if (o > 0 && c > 0) std::printf("%-52s throughput %6.2fx  (extra, not the yardstick)\n", what, c / o);
  }

  // Median real and CPU time per iteration of a run, or -1.
  double Real(const std::string& name) const { return Median(real_, name); }
  double Cpu(const std::string& name) const { return Median(cpu_, name); }
  // Median of a user counter of a run over its rounds, or -1.
  double Counter(const std::string& name, const std::string& counter) const {
    return Median(counters_, name + "#" + counter);
  }

  // Prints "what  throughput T  CPU C" with T = real(theirs)/real(ours)
  // and C = cpu(theirs)/cpu(ours); returns T (-1 when a run is missing).
  double PrintPair(const char* what, const std::string& ours, const std::string& theirs) const {
    const double ro = Real(ours), rt = Real(theirs), co = Cpu(ours), ct = Cpu(theirs);
    if (ro <= 0 || rt < 0) {
      std::printf("%-52s (not run)\n", what);
      return -1;
    }
    std::printf("%-52s throughput %6.2fx  CPU %6.2fx\n", what, rt / ro, co > 0 ? ct / co : 0.0);
    return rt / ro;
  }

 private:
  static double Median(const std::map<std::string, std::vector<double>>& m, const std::string& name) {
    auto it = m.find(name);
    if (it == m.end() || it->second.empty()) return -1;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> real_, cpu_, counters_;
};

// benchmark::Initialize with `rounds` repetitions in random interleaved
// order unless the command line sets its own.
inline void InitializeInterleaved(int* argc, char** argv, int rounds = 5) {
  static std::vector<std::string> extra;
  static std::vector<char*> args;
  bool reps = false, inter = false;
  for (int i = 1; i < *argc; ++i) {
    reps |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    inter |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
  }
  for (int i = 0; i < *argc; ++i) args.push_back(argv[i]);
  if (!reps) extra.push_back("--benchmark_repetitions=" + std::to_string(rounds));
  if (!inter) extra.push_back("--benchmark_enable_random_interleaving=true");
  for (std::string& s : extra) args.push_back(s.data());
  args.push_back(nullptr);
  *argc = int(args.size()) - 1;
  benchmark::Initialize(argc, args.data());
}

}  // namespace velk::bench
