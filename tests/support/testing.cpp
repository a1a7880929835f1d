/*
 * Gives tests a private runtime root, child processes and simple file access. A TempRoot switches
 * both the VELK_ROOT variable and this process's platform root; its destructor puts the variable
 * back and clears the platform root. Programs are spawned with the current environment, so a
 * module is registered into the temporary root only while a TempRoot is alive. Both settings are
 * process-wide, so one TempRoot at a time should be active.
 */
#include "testing.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "velk_platform.h"

extern char** environ;

namespace velktest {

TempRoot::TempRoot() {
  const char* old = getenv("VELK_ROOT");
  // Unset and empty are both saved as an empty string, so the destructor unsets the variable in
  // either case.
  saved_ = old ? old : "";
  std::string tmpl = (std::filesystem::temp_directory_path() / "velk-test-XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  path_ = p ? p : tmpl;
  setenv("VELK_ROOT", path_.c_str(), 1);
  VelkSetRuntimeRoot(path_.c_str());
}

TempRoot::~TempRoot() {
  if (saved_.empty()) unsetenv("VELK_ROOT");
  else setenv("VELK_ROOT", saved_.c_str(), 1);
  VelkSetRuntimeRoot(nullptr);
  std::error_code ec;
  if (!getenv("VELK_KEEP_ROOT")) {
    std::filesystem::remove_all(path_, ec);
    return;
  }
  // A kept root says which test made it, so outputs can be compared by test.
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    write_file(path_ + "/.velk-test", std::string(info->test_suite_name()) + "." + info->name() + "\n");
}

std::string bin_dir() {
  const char* b = getenv("VELK_BIN");
  return b && *b ? b : VELK_TEST_BIN_DIR;
}

int run_program(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137, which a caller can tell from the -1 of a failed
  // start.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool register_module(const std::string& name) {
  return run_program(bin_dir() + "/velk-regsvr", {"/s", bin_dir() + "/" + name + ".so"}) == 0;
}

bool have_tool(const std::string& tool) {
  return run_program("/bin/sh", {"-c", "command -v " + tool + " >/dev/null 2>&1"}) == 0;
}

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The exit status is dropped, so callers judge a command by its output alone; an empty string
  // also stands for a failed popen.
  pclose(p);
  return out;
}

}  // namespace velktest
