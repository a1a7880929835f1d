// Every program of ours as a user meets it on the command line: --help
// answers with the usage and exit 0; a bad option is named on stderr and
// the exit is not 0; a job that fails says why in words and exits non-zero.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "testing.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs bin_dir()/program with the arguments (no shell words in them).
Outcome RunProgram(const std::string& program, const std::string& args, const std::string& dir) {
  Outcome o;
  const std::string out = dir + "/out.txt", err = dir + "/err.txt";
  const std::string status = velktest::run_capture(velktest::bin_dir() + "/" + program + " " + args + " >" + out +
                                                   " 2>" + err + " </dev/null; echo $?");
  o.status = std::atoi(status.c_str());
  o.out = velktest::read_file(out);
  o.err = velktest::read_file(err);
  return o;
}

class ProgramsTest : public velktest::RootTest {};

// A TCP socket on a port of every address, listening or only bound; closed
// with the object.
class TcpPort {
 public:
  explicit TcpPort(bool listening) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t n = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || (listening && listen(fd_, 4) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~TcpPort() {
    if (fd_ >= 0) close(fd_);
  }
  TcpPort(const TcpPort&) = delete;
  TcpPort& operator=(const TcpPort&) = delete;
  int port() const { return port_; }
  std::string text() const { return std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// A port nothing listens on: bound for a moment, then let go.
std::string FreePort() { return TcpPort(false).text(); }

// Registers the filter modules the streaming graphs create, as the build
// lists them; false (with the reason) when one is missing.
::testing::AssertionResult RegisterStreamingModules() {
  std::ifstream list(velktest::bin_dir() + "/../streaming-modules.txt");
  if (!list) return ::testing::AssertionFailure() << "no streaming-modules.txt beside " << velktest::bin_dir();
  std::string path;
  while (std::getline(list, path)) {
    if (path.empty()) continue;
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1, path.size() - slash - 1 - 3);  // without ".so"
    if (!velktest::file_exists(path) || !velktest::register_module(name))
      return ::testing::AssertionFailure() << path << " could not be registered";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ProgramsTest, HelpAnswersAndABadOptionIsNamed) {
  const char* programs[] = {"velk-regsvr",      "velk-cards",           "velk-cap-demo", "velk-rec-demo",
                            "velk-stream-demo", "VelkMedicalImageDemo", "DiskBench"};
  for (const char* p : programs) {
    SCOPED_TRACE(p);
    const Outcome help = RunProgram(p, "--help", root_.path());
    EXPECT_EQ(0, help.status) << help.err;
    EXPECT_NE(std::string::npos, help.out.find("usage: " + std::string(p))) << help.out;
    const Outcome bad = RunProgram(p, "--no-such-option", root_.path());
    EXPECT_NE(0, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find("--no-such-option")) << bad.err;
    EXPECT_NE(std::string::npos, bad.err.find(std::string(p) + ":")) << bad.err;
  }
}

// Arguments that are wrong in value say why, not only the usage.
TEST_F(ProgramsTest, WrongValuesSayWhy) {
  struct Case {
    const char* program;
    const char* args;
    const char* words;
  } cases[] = {
      {"velk-rec-demo", "2 1281 720", "the width must be even"},
      {"velk-rec-demo", "2 1280", "a width and a height"},
      {"velk-rec-demo", "0", "seconds must be a whole number from 1 to 600"},
      {"velk-cap-demo", "many", "seconds must be a whole number"},
      {"velk-cards", "add K07 --signal 1920x1080", "expected WxH@RATE"},
      {"velk-cards", "add K99", "unknown model K99"},
      {"velk-regsvr", "/tmp/velk-no-such-module.so", "no such file"},
      {"velk-stream-demo", "--type", "--type needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const Outcome o = RunProgram(c.program, c.args, root_.path());
    EXPECT_NE(0, o.status);
    EXPECT_NE(std::string::npos, o.err.find(c.words)) << o.err;
  }
}

// A stream that fails says so in words on stderr and ends with 1: the
// destination it pushes to is not there, the port its server would listen
// on is taken, the type does not take the codec.
TEST_F(ProgramsTest, StreamFailuresAreNamed) {
  ASSERT_TRUE(RegisterStreamingModules());
  const TcpPort busy(true);
  ASSERT_NE(0, busy.port());
  const std::string rtmpPort = FreePort(), dashPort = FreePort();
  struct Case {
    std::string args, words;
  } cases[] = {
      {"--type 9 --rtmp-host 127.0.0.1 --rtmp-port " + rtmpPort + " --rtmp-stream x",
       "rtmp://127.0.0.1:" + rtmpPort + "/live/x cannot be reached (connection refused)"},
      {"--type 12 --dash-host 127.0.0.1 --dash-port " + dashPort,
       "the DASH upload server http://127.0.0.1:" + dashPort + "/upload cannot be reached (connection refused)"},
      {"--type 5 --http-port " + busy.text(), "VLQ_NS_EC_UNKNOWN_ERROR, port " + busy.text() + " is in use"},
      {"--type 6 --http-port " + busy.text(), "port " + busy.text() + " is in use"},
      {"--type 7 --rtsp-port " + busy.text(), "port " + busy.text() + " is in use"},
      {"--type 6 --video h265", "VLQ_NS_EC_INVALID_PARAM, codec H.265 is not offered for HLS; H.264 is"},
      {"--type 12 --audio mp3", "codec MPEG audio layer 3 is not offered for DASH; AAC is"},
      {"--type 11 --video raw --audio aac", "codec AAC is not offered for NDI; PCM is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = RunProgram("velk-stream-demo", c.args + " --seconds 1", root_.path());
    EXPECT_EQ(1, o.status) << o.out << o.err;
    EXPECT_NE(std::string::npos, o.err.find(c.words)) << o.err;
  }
  // --help lists what each type takes, as the library answers.
  const Outcome help = RunProgram("velk-stream-demo", "--help", root_.path());
  const size_t hls = help.out.find(" 6 HLS ");
  ASSERT_NE(std::string::npos, hls) << help.out;
  std::string line = help.out.substr(hls, help.out.find('\n', hls) - hls);
  line.erase(std::unique(line.begin(), line.end(), [](char a, char b) { return a == ' ' && b == ' '; }), line.end());
  EXPECT_EQ(" 6 HLS video: h264 audio: aac mp3 mpa", line);
}

// A start that fails for want of a registered filter module says which
// class and the command that registers the modules.
TEST_F(ProgramsTest, StreamStartNamesAModuleNotRegistered) {
  const Outcome o =
      RunProgram("velk-stream-demo", "--type 8 --http-port " + FreePort() + " --seconds 1", root_.path());
  EXPECT_EQ(1, o.status);
  for (const char* words : {"VelkNSStartStreaming failed: VLQ_NS_EC_UNKNOWN_ERROR, the push source: class {",
                            "is not registered; register the SDK's filter modules with: velk-regsvr --all "})
    EXPECT_NE(std::string::npos, o.err.find(words)) << o.err;
}

}  // namespace
