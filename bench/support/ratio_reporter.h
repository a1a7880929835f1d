// Console reporter that also keeps the real time per iteration of every
// finished run, by the benchmark's registered name (function and arguments,
// without the options the library appends), for ratios printed after the
// runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velk::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations <= 0 || r.error_occurred) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      times_[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time per iteration of a run in the benchmark's own unit, or -1.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1 : it->second;
  }

  // a / b, or -1 when either is missing (both must share one time unit).
  double Ratio(const std::string& a, const std::string& b) const {
    const double ta = Time(a), tb = Time(b);
    return ta < 0 || tb <= 0 ? -1 : ta / tb;
  }

  // Prints "what  ratio" when both runs finished.
  void PrintRatio(const char* what, const std::string& a, const std::string& b) const {
    const double r = Ratio(a, b);
    if (r >= 0) std::printf("%-44s %.3f\n", what, r);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace velk::bench
