// The scenarios' driver: runs the C program (cap_acceptance.c) in a
// runtime root of the test's own with one simulated K07 beside a webcam,
// and reads what it printed and wrote.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "probe.h"
#include "testing.h"
#include "velk_cards.h"

// After the platform headers: its LOCK_ names clash with the COM ones.
#include <fcntl.h>

extern char** environ;

namespace capacceptance {

namespace fs = std::filesystem;

namespace fs = std::filesystem;

constexpr double kFps = 30.0;  // 29.97 is applied as 30.00
constexpr int kAudioRate = 48000;

// What the program printed: key=value lines (a key may repeat).
struct Result {
  std::multimap<std::string, std::string> values;
  int exit_code = -1;
  std::string text;

  bool Has(const std::string& key) const { return values.count(key) > 0; }
  std::string Str(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
  long Num(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? -99999 : std::strtol(it->second.c_str(), nullptr, 10);
  }
};

inline Result Parse(const std::string& text, int exit_code) {
  Result r;
  r.text = text;
  r.exit_code = exit_code;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) r.values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return r;
}

// The program started with its output in a file; waited for or stopped by
// its destructor.
class Program {
 public:
  // `exe`: a copy of the program elsewhere (empty: the built one).
  Program(const std::vector<std::string>& args, const std::string& out, const std::string& exe = "") : out_(out) {
    std::vector<std::string> all = {exe.empty() ? velktest::bin_dir() + "/cap_acceptance" : exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, all[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  std::string Output() const { return velktest::read_file(out_); }
  // Polls the output for `text`; false after two minutes (a hang).
  bool WaitSays(const std::string& text) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  Result Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    int code = pid_ <= 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    Result r = Parse(Output(), code);
    r.text += velktest::read_file(out_ + ".err");
    return r;
  }

 private:
  pid_t pid_ = -1;
  std::string out_;
};

// The strongest frequency within 50 Hz of `near` in channel 1 of a file
// sox reads (`options` describe a raw input), over its middle two seconds
// (Goertzel in 0.1 Hz steps); 0 when sox cannot read it.
inline double ToneHz(const std::string& path, double near, const std::string& options = "") {
  const std::string raw = path + ".tone.raw";
  if (velktest::run_capture("sox " + options + " " + velktest::Quote(path) + " -t raw -e signed -b 16 -c 1 -r " +
                            std::to_string(kAudioRate) + " " + velktest::Quote(raw) + " remix 1 2>&1; echo rc=$?")
          .find("rc=0") == std::string::npos)
    return 0;
  const std::string bytes = velktest::read_file(raw);
  std::vector<double> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  const size_t n = 2 * kAudioRate;
  if (s.size() < n + kAudioRate / 2) return 0;
  const size_t first = (s.size() - n) / 2;
  double best = 0, best_hz = 0;
  for (double hz = near - 50; hz <= near + 50; hz += 0.1) {
    const double w = 2 * M_PI * hz / kAudioRate, c = 2 * std::cos(w);
    double a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
      double t = s[first + i] + c * a - b;
      b = a;
      a = t;
    }
    const double power = a * a + b * b - c * a * b;
    if (power > best) best = power, best_hz = hz;
  }
  return best_hz;
}

inline double ProbeDouble(const velktest::ProbeFields& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? -1 : std::atof(it->second.c_str());
}

class CaptureAcceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The modules registered for the build tree, in this test's own root.
    ASSERT_FALSE(build_root_.empty());
    fs::copy(build_root_ + "/registry", root_.path() + "/registry", fs::copy_options::recursive);
    WriteCards(false);
  }
  // One K07 whose channels see 1080p at 29.97 with 48 kHz audio, and a
  // camera that is not a card.
  void WriteCards(bool unpaced) {
    velktest::write_file(velk::cards::card_file_path(),
                         std::string(unpaced ? "[Settings]\nUnpaced=1\n\n" : "") +
                             "[Card 1]\nModel=K07\nSignal=1920x1080@29.97p,48000\n\n"
                             "[Camera 1]\nName=USB Video Device\n"
                             "Path=\\\\?\\usb#vid_046d&pid_0825&mi_00#6&2a3b4c5d&0&0000#"
                             "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global\n");
  }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  Result Run(const std::vector<std::string>& args, const std::string& exe = "") {
    static int n = 0;
    Program p(args, Path("out" + std::to_string(++n) + ".txt"), exe);
    Result r = p.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.text;
    return r;
  }
  static bool HaveTools() { return velktest::have_tool("ffprobe") && velktest::have_tool("sox"); }

  std::string build_root_ = getenv("VELK_ROOT") ? getenv("VELK_ROOT") : "";
  velktest::TempRoot root_;
};

}  // namespace capacceptance
