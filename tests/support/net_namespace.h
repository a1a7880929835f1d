// The running test case again, in a child of this test binary inside a new
// network namespace with only its loopback up (unshare -n): multicast then
// never reaches the host's interfaces. The child sees `marker` set in its
// environment and runs the case itself.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "probe.h"
#include "testing.h"

namespace velktest {

struct NamespaceRun {
  enum Outcome { kUnavailable, kSkipped, kPassed, kFailed } outcome = kUnavailable;
  std::string output;  // what the child printed
};

// Runs the current case in the namespace, waiting up to `seconds`.
// kUnavailable when no namespace with its loopback up can be made here.
inline NamespaceRun RunCurrentTestInNetNamespace(const char* marker, const std::string& outputPath,
                                                 int seconds = 60) {
  NamespaceRun run;
  if (std::system("unshare -n ip link set lo up >/dev/null 2>&1") != 0) return run;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  // This binary, also when a rebuild has replaced the file since it started.
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  const std::string inner = "ip link set lo up && " + std::string(marker) + "=1 exec " + Quote(self) +
                            " --gtest_filter=" + Quote(filter);
  const int status = std::system(("timeout " + std::to_string(seconds) + " unshare -n sh -c " + Quote(inner) +
                                  " >" + Quote(outputPath) + " 2>&1 </dev/null")
                                     .c_str());
  run.output = read_file(outputPath);
  if (run.output.find("[  SKIPPED ]") != std::string::npos)
    run.outcome = NamespaceRun::kSkipped;
  else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           run.output.find("[       OK ] " + filter) != std::string::npos)
    run.outcome = NamespaceRun::kPassed;
  else
    run.outcome = NamespaceRun::kFailed;
  return run;
}

// The same, its outcome reported as the current case's: skipped (saying
// why) when no namespace can be made or the case skipped in there; else it
// must have passed. The caller returns right after.
inline void HandCurrentTestToNetNamespace(const char* marker, const std::string& outputPath, int seconds = 60) {
  const NamespaceRun run = RunCurrentTestInNetNamespace(marker, outputPath, seconds);
  if (run.outcome == NamespaceRun::kUnavailable)
    GTEST_SKIP() << "no right to make a network namespace with its loopback up (unshare -n, ip): "
                    "multicast not tried";
  if (run.outcome == NamespaceRun::kSkipped) GTEST_SKIP() << "skipped in the namespace:\n" << run.output;
  EXPECT_EQ(run.outcome, NamespaceRun::kPassed) << run.output;
}

}  // namespace velktest
