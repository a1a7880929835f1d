// The exports' answers that need no running capture object: the device
// count and name, capture types outside 1 to 3, and values, pointers and
// handles refused before anything is called.
#include "acceptance_fixture.h"

namespace capacceptance {
namespace {

TEST_F(CaptureAcceptance, DeviceCountAndNameLeaveTheCameraOut) {
  Result r = Run({"devices"});
  EXPECT_EQ(r.Num("num"), 0) << r.text;
  EXPECT_EQ(r.Num("count"), 1);
  EXPECT_EQ(r.Num("name_rc"), 0);
  EXPECT_EQ(r.Str("name0"), "0:Velkora K07 PCIe HD Capture Device");
  EXPECT_EQ(r.Num("name_past_end"), -4);
  EXPECT_EQ(r.Num("num_null"), -4);
}

TEST_F(CaptureAcceptance, CaptureTypesOutsideOneToThreeAreBadArguments) {
  Result r = Run({"handle-types"});
  // Not "device in use": nothing holds the device.
  EXPECT_EQ(r.Num("ex_type0"), -4) << r.text;
  EXPECT_EQ(r.Num("ex_type4"), -4);
  EXPECT_EQ(r.Num("ex_type_all_bits"), -4);
  EXPECT_EQ(r.Num("handle"), 0);
  EXPECT_EQ(r.Num("ex_null"), -4);
  EXPECT_EQ(r.Num("ex_past_end"), -4);
  EXPECT_EQ(r.Num("plain_null"), -4);
  EXPECT_EQ(r.Num("plain_past_end"), -4);
}

TEST_F(CaptureAcceptance, ValuesAndPointersAreCheckedBeforeTheHandle) {
  Result r = Run({"bad-values"});
  const char* refused[] = {"source8",      "format2",         "rate22050",         "save4",
                           "save5",        "reserved1",       "null_source",       "null_resolution",
                           "null_callback_info", "bogus_start", "bogus_zero",      "bogus_stop",
                           "bogus_source", "bogus_get_rate",  "bogus_record_stop", "bogus_audio_start",
                           "bogus_event",  "bogus_delete"};
  for (const char* key : refused) EXPECT_EQ(r.Num(key), -4) << key << "\n" << r.text;
}

// The export frame's lines, read from "VelkCapAPI.log" beside a copy of
// the program with "setting.ini" at level 2: a value outside its set is
// refused before the handle is looked at, a null output pointer without an
// exit line, a handle that maps to nothing with the mapping's two lines.
TEST_F(CaptureAcceptance, TheFrameLogsEachRefusalInItsOrder) {
  const std::string dir = Path("app");
  fs::create_directories(dir);
  const std::string exe = dir + "/cap_acceptance";
  fs::copy_file(velktest::bin_dir() + "/cap_acceptance", exe);
  velktest::write_file(dir + "/setting.ini", "[DEBUG]\nLOG_LEVEL=2\n");
  Run({"bad-values"}, exe);
  std::vector<std::string> lines;
  {
    const std::string bytes = velktest::read_file(dir + "/VelkCapAPI.log");
    std::string line;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const unsigned c = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else if (c != '\r') {
        line += c < 0x80 ? static_cast<char>(c) : '?';
      }
    }
  }
  // The lines of the n-th call of an export, from its entry to the next
  // entry of any export, with the date and ids cut off.
  auto call = [&](const std::string& name, int n) {
    std::vector<std::string> out;
    const std::string enter = "[VelkCapAPI] [" + name + "] [ENTER]";
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(enter) == std::string::npos || n-- > 0) continue;
      for (size_t j = i; j < lines.size(); ++j) {
        if (j > i && lines[j].find("] [ENTER]") != std::string::npos) break;
        const size_t at = lines[j].find("] [", lines[j].find("[TID:"));
        out.push_back(at == std::string::npos ? lines[j] : lines[j].substr(at + 2));
      }
      break;
    }
    return out;
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(call("VelkSetVideoSource", 0),
            (Lines{"[DEBUG] [VelkCapAPI] [VelkSetVideoSource] [ENTER]",
                   "[DEBUG] [VelkCapAPI] [VelkSetVideoSource] [Input Value] dwVideoSource = 8",
                   "[WARN] [VelkCapAPI] [VelkSetVideoSource] [EXIT] CAP_EC_INVALID_PARAM"}));
  EXPECT_EQ(call("VelkGetVideoSource", 0),
            (Lines{"[DEBUG] [VelkCapAPI] [VelkGetVideoSource] [ENTER]",
                   "[DEBUG] [VelkCapAPI] [VelkGetVideoSource] [Input Value] pdwVideoSource = 0x00000000"}));
  EXPECT_EQ(call("VelkSetVideoSource", 1),
            (Lines{"[DEBUG] [VelkCapAPI] [VelkSetVideoSource] [ENTER]",
                   "[DEBUG] [VelkCapAPI] [VelkSetVideoSource] [Input Value] dwVideoSource = 7",
                   "[WARN] [VelkCapAPI] [VelkSetVideoSource] [CALL] DeviceHandleRemapping is failed",
                   "[WARN] [VelkCapAPI] [VelkSetVideoSource] [EXIT] CAP_EC_INVALID_PARAM"}));
  // The start export maps the handle the same way; a record by pointer is
  // logged field by field only when it is there.
  const Lines start = call("VelkStartStreaming", 0);
  ASSERT_EQ(start.size(), 4u);
  EXPECT_EQ(start[2], "[WARN] [VelkCapAPI] [VelkStartStreaming] [CALL] DeviceHandleRemapping is failed");
  EXPECT_EQ(call("VelkSetVideoResolutionEx", 0).size(), 2u);
}

}  // namespace
}  // namespace capacceptance
