// The leveled logger in a folder of its own: line layout, levels, long
// messages, the debugger output and the folder the file is opened in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing.h"
#include "velk_debugout.h"
#include "velk_leveled_logger.h"

namespace {

using velk::CLeveledLogger;

class LoggerTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    char buf[4096];
    saved_ = getcwd(buf, sizeof buf) ? buf : "";
    dir_ = root_.path() + "/logs";
    mkdir(dir_.c_str(), 0755);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (!saved_.empty()) (void)chdir(saved_.c_str());
  }
  void Settings(const std::string& text) { velktest::write_file(dir_ + "/setting.ini", text); }

  // The file's UTF-16LE bytes as text (ASCII here).
  std::string LogText(const std::string& folder) {
    std::string raw = velktest::read_file(folder + "/test.log");
    std::string out;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
      EXPECT_EQ(raw[i + 1], 0) << "not UTF-16LE ASCII at " << i;
      out.push_back(raw[i]);
    }
    return out;
  }

  std::string dir_, saved_;
};

TEST_F(LoggerTest, LevelsDecideWhatIsWritten) {
  struct Case {
    const char* settings;  // null: no "setting.ini"
    bool warn, debug;
  };
  for (const Case& c : {Case{nullptr, false, false}, Case{"[DEBUG]\r\n", false, false},
                        Case{"[DEBUG]\r\nLOG_LEVEL=0\r\n", false, false}, Case{"[DEBUG]\r\nLOG_LEVEL=1\r\n", true, false},
                        Case{"[DEBUG]\r\nLOG_LEVEL=2\r\n", true, true}, Case{"[DEBUG]\r\nLOG_LEVEL=5\r\n", true, true}}) {
    SCOPED_TRACE(c.settings ? c.settings : "none");
    unlink((dir_ + "/setting.ini").c_str());
    unlink((dir_ + "/test.log").c_str());
    if (c.settings) Settings(c.settings);
    VelkDebugOutputCapture(TRUE);
    VelkDebugOutputTake(nullptr, 0);
    {
      CLeveledLogger log(u"test.log");
      log.Log(velk::VELK_LOG_WARN, u"[WARN] w %d", 1);
      log.Log(velk::VELK_LOG_DEBUG, u"[DEBUG] d %s", u"two");
    }
    std::string text = LogText(dir_);
    EXPECT_EQ(text.find("[WARN] w 1") != std::string::npos, c.warn);
    EXPECT_EQ(text.find("[DEBUG] d two") != std::string::npos, c.debug);
    if (!c.warn && !c.debug) {
      EXPECT_FALSE(velktest::file_exists(dir_ + "/test.log"));
    }
    char16_t out[256] = {};
    VelkDebugOutputTake(out, 256);
    VelkDebugOutputCapture(FALSE);
    std::u16string debug(out);
    // The debugger gets the message alone, without date and time.
    EXPECT_EQ(debug.find(u"[WARN] w 1") == 0, c.warn) << std::string(debug.begin(), debug.end());
    EXPECT_EQ(debug.find(u"/") == std::u16string::npos, true);
  }
}

TEST_F(LoggerTest, LineLayoutAndLongMessages) {
  Settings("[DEBUG]\r\nLOG_LEVEL=2\r\n");
  CLeveledLogger log(u"test.log");
  log.Log(2, u"plain");
  log.Log(2, u"ends in crlf\r\n");
  std::string text = LogText(dir_);
  // "mm/dd/yy [hh:mm:ss:mmm]\tplain\r\n", then the CRLF message and an empty line.
  ASSERT_GE(text.size(), 24u);
  EXPECT_EQ(text[2], '/');
  EXPECT_EQ(text[5], '/');
  EXPECT_EQ(text.substr(8, 2), " [");
  EXPECT_EQ(text.substr(22, 8), "]\tplain\r");
  size_t second = text.find("\tends in crlf\r\n\r\n");
  EXPECT_NE(second, std::string::npos);
  EXPECT_EQ(text.size(), second + std::string("\tends in crlf\r\n\r\n").size());

  // A long message is cut at 1999 characters; the line at 2000.
  std::u16string big(5000, u'z');
  size_t before = text.size();
  log.Log(2, u"%s", big.c_str());
  text = LogText(dir_);
  std::string line = text.substr(before);
  EXPECT_EQ(line.size(), 2000u - 1);  // the buffer's terminator takes the last place
  EXPECT_EQ(line.find("\r\n"), std::string::npos);
}

// The file name is resolved in the current folder of the first written line.
TEST_F(LoggerTest, FileOpensInTheCurrentFolderOfTheFirstLine) {
  Settings("[DEBUG]\r\nLOG_LEVEL=2\r\n");
  CLeveledLogger log(u"test.log");
  std::string other = root_.path() + "/elsewhere";
  mkdir(other.c_str(), 0755);
  ASSERT_EQ(chdir(other.c_str()), 0);
  log.Log(2, u"first");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  log.Log(2, u"second");
  EXPECT_FALSE(velktest::file_exists(dir_ + "/test.log"));
  std::string text = LogText(other);
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("second"), std::string::npos);
}

}  // namespace
