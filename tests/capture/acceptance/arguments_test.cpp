// Every export's own checks, driven by a C program on the public header
// alone (cap_arguments.c, one row per export), and the log lines each
// call leaves in "VelkCapAPI.log" (read back through iconv).
#include <set>

#include "acceptance_fixture.h"

namespace capacceptance {
namespace {

enum { kNull = 1, kRefused = 2, kRefusedSilently = 4 };
enum { kLogs = 0, kSilent = 1, kQuietHandle = 2 };

// One call the program made.
struct Made {
  std::string name, label;
  long rc = 0;
  unsigned offers = 0;
  int logs = 0;
};

// One call's lines in the log: from an entry line to the next one, each
// without its date and ids.
struct Block {
  std::string name;
  std::vector<std::string> lines;
};

class CaptureArguments : public CaptureAcceptance {
 protected:
  // Runs the program from a folder with "setting.ini" at level 2; the calls
  // it printed and the log's blocks.
  void RunLogged(const std::string& mode) {
    const std::string dir = Path(mode);
    fs::create_directories(dir);
    const std::string exe = dir + "/cap_arguments";
    fs::copy_file(velktest::bin_dir() + "/cap_arguments", exe);
    velktest::write_file(dir + "/setting.ini", "[DEBUG]\nLOG_LEVEL=2\n");
    Result r = Run({mode}, exe);
    std::istringstream out(r.text);
    for (std::string line; std::getline(out, line);) {
      std::istringstream fields(line);
      Made m;
      if (fields >> m.name >> m.label >> m.rc >> m.offers >> m.logs) made_.push_back(m);
    }
    // iconv decodes the UTF-16LE log.
    const std::string text = velktest::run_capture("iconv -f UTF-16LE -t UTF-8 " + velktest::Quote(dir + "/VelkCapAPI.log"));
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find("] [", line.find("[TID:"));
      if (at == std::string::npos) continue;
      line = line.substr(at + 2);
      if (line.find(" [DllMain] ") != std::string::npos) continue;
      const size_t open = line.find("[VelkCapAPI] [");
      const std::string name = open == std::string::npos ? "" : line.substr(open + 14, line.find(']', open + 14) - open - 14);
      // Lines of the library's inner steps (the enumeration) are not the
      // export's own.
      if (name.rfind("Velk", 0) != 0) continue;
      if (line.find("] [ENTER]") != std::string::npos) blocks_.push_back({name, {}});
      if (!blocks_.empty()) blocks_.back().lines.push_back(line);
    }
  }

  static bool Has(const Block& b, const std::string& text) {
    for (const auto& l : b.lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<Made> made_;
  std::vector<Block> blocks_;
};

// Each logging call owns the next block; every line of a block carries the
// name of the export that entered it.
void ExpectBlocksMatch(const std::vector<Made>& made, const std::vector<Block>& blocks,
                       const std::function<void(const Made&, const Block&)>& check) {
  size_t next = 0;
  for (const Made& m : made) {
    if (m.logs == kSilent) continue;
    SCOPED_TRACE(m.name + " " + m.label);
    ASSERT_LT(next, blocks.size());
    const Block& b = blocks[next++];
    ASSERT_EQ(b.name, m.name);
    for (const auto& line : b.lines) EXPECT_NE(line.find("[VelkCapAPI] [" + m.name + "] "), std::string::npos) << line;
    check(m, b);
  }
  EXPECT_EQ(next, blocks.size()) << "lines no call accounts for";
}

TEST_F(CaptureArguments, NullPointersAndRefusedValuesComeBeforeTheHandle) {
  RunLogged("refusals");
  ASSERT_FALSE(made_.empty());
  std::set<std::string> rows;
  for (const Made& m : made_) {
    rows.insert(m.name);
    EXPECT_EQ(m.rc, -4) << m.name << " " << m.label;
  }
  // The 3D stop of an unknown handle, also a second time.
  EXPECT_EQ(made_.back().label, "unknown-again");
  ExpectBlocksMatch(made_, blocks_, [&](const Made& m, const Block& b) {
    EXPECT_FALSE(Has(b, "DeviceHandleRemapping")) << "the handle was looked at";
    const std::string& last = b.lines.back();
    if (m.label == "null" || (m.offers & kRefusedSilently)) {
      EXPECT_EQ(last.find("[EXIT]"), std::string::npos) << last;
    } else if (m.label == "refused") {
      EXPECT_EQ(last, "[WARN] [VelkCapAPI] [" + m.name + "] [EXIT] CAP_EC_INVALID_PARAM");
    }
  });
}

TEST_F(CaptureArguments, RefusedHandlesLogTheMappingAndTheExitLine) {
  RunLogged("handles");
  std::set<std::string> labels;
  for (const Made& m : made_) {
    labels.insert(m.label);
    EXPECT_EQ(m.rc, -4) << m.name << " " << m.label;
  }
  EXPECT_EQ(labels, (std::set<std::string>{"zero", "foreign", "range", "unused", "deleted"}));
  // Past the program's own create and delete calls.
  std::vector<Block> blocks(blocks_.begin(), blocks_.end());
  while (!blocks.empty() && blocks.front().name != made_.front().name) blocks.erase(blocks.begin());
  ASSERT_FALSE(blocks.empty());
  blocks.pop_back();  // the live object's delete
  ExpectBlocksMatch(made_, blocks, [&](const Made& m, const Block& b) {
    const size_t n = b.lines.size();
    if (m.logs == kQuietHandle) {
      EXPECT_FALSE(Has(b, "DeviceHandleRemapping"));
      EXPECT_FALSE(Has(b, "[EXIT]"));
      return;
    }
    ASSERT_GE(n, 3u);
    EXPECT_EQ(b.lines[n - 2], "[WARN] [VelkCapAPI] [" + m.name + "] [CALL] DeviceHandleRemapping is failed");
    EXPECT_EQ(b.lines[n - 1], "[WARN] [VelkCapAPI] [" + m.name + "] [EXIT] CAP_EC_INVALID_PARAM");
  });
}

// 100,000 calls with random handles beside a live object, in the real
// library under the sanitizers: result codes only.
TEST_F(CaptureArguments, RandomHandlesGiveResultCodesOnly) {
  Result r = Run({"random", "100000"}, velktest::bin_dir() + "/cap_arguments");
  EXPECT_NE(r.text.find("calls 100000 odd 0"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace capacceptance
