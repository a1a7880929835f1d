// Shared helpers for the test binaries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// HRESULT checks: both sides compared (and printed) as HRESULT.
#define EXPECT_HR(expected, expr) EXPECT_EQ(static_cast<HRESULT>(expected), static_cast<HRESULT>(expr))
#define ASSERT_HR(expected, expr) ASSERT_EQ(static_cast<HRESULT>(expected), static_cast<HRESULT>(expr))

namespace velktest {

// A fresh runtime root for one test: a temporary folder that becomes
// $VELK_ROOT (for child processes too) and the platform's root, removed
// again at the end.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string saved_;
};

// A test fixture that gives each test its own root.
class RootTest : public ::testing::Test {
 protected:
  TempRoot root_;
};

// Folder of the built programs and modules.
std::string bin_dir();
// Runs a program with arguments, waits and returns its exit status (-1 on
// failure to start, 128+n when killed by signal n).
int run_program(const std::string& path, const std::vector<std::string>& args);
// Reads a whole file; empty when it cannot.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);
// Registers bin_dir()/<name>.so into the current runtime root with
// velk-regsvr; true on success.
bool register_module(const std::string& name);
// True when `tool` (e.g. "ffprobe") is on PATH.
bool have_tool(const std::string& tool);
// Runs a shell command and returns what it printed on stdout.
std::string run_capture(const std::string& command);

}  // namespace velktest
