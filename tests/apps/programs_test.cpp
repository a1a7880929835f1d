// Every program of ours as a user meets it on the command line: --help
// answers with the usage and exit 0; a bad option is named on stderr and
// the exit is not 0.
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

TEST_F(ProgramsTest, HelpAnswersAndABadOptionIsNamed) {
  const char* programs[] = {"velk-regsvr", "velk-cards", "velk-cap-demo", "velk-rec-demo", "velk-stream-demo"};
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

}  // namespace
