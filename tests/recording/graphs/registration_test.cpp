// A recording whose multiplexer's module is not registered: the start fails
// with the documented code and the library names the class and the command
// that registers the SDK's modules.
#include <filesystem>

#include "graph_fixture.h"

namespace recgraphs {
namespace {

class UnregisteredClassTest : public GraphTest {
 protected:
  void SetUp() override {
    std::vector<std::string> modules;
    for (const std::string& m : GraphModules())
      if (m != "vlqtsmux") modules.push_back(m);
    LoadApi(1, modules);
    std::filesystem::create_directories(root_.path() + "/c/recgraphs");
  }
};

TEST_F(UnregisteredClassTest, StartFailsAndTheLogsNameTheClassAndTheCommand) {
  RecordSpec spec;
  spec.container = VLQ_REC_OUTPUTTYPE_TS;
  spec.file = Out("unregistered.ts");
  EXPECT_EQ(Record(spec), VLQ_REC_EC_UNKNOWN_ERROR);

  // The library sits beside the modules in the build tree.
  const std::string expected =
      "class {926B969F-FCE0-46D8-8A5F-3821FA610550} is not registered; register the SDK's filter modules with: "
      "velk-regsvr --all " +
      velktest::bin_dir();
  bool logged = false;
  for (const std::string& m : Messages())
    if (m == "[WARN] [VelkEncoderAPI] " + expected) logged = true;
  EXPECT_TRUE(logged) << rectest::ReadLog(LogPath());
  EXPECT_NE(TraceText().find(expected + "\n"), std::string::npos) << TraceText();

  // Registered, the same recording goes through.
  ASSERT_TRUE(velktest::register_module("vlqtsmux"));
  EXPECT_EQ(Record(spec), VLQ_REC_EC_SUCCESS);
  EXPECT_EQ(StreamCount(Local(spec.file)), 2);
}

}  // namespace
}  // namespace recgraphs
