// The capture objects' answers that no pace enters: handles by stream and
// the reservation across processes, calls in the wrong state, and repeated
// cycles of create, preview, record and delete on the unpaced card.
#include "acceptance_fixture.h"

namespace capacceptance {
namespace {

TEST_F(CaptureAcceptance, ExHandlesByStreamAndTheReservationAcrossProcesses) {
  Result r = Run({"handles"});
  ASSERT_EQ(r.Num("ex1"), 0) << r.text;
  ASSERT_EQ(r.Num("ex2"), 0);
  EXPECT_EQ((r.Num("h2") & 0xFF), (r.Num("h1") & 0xFF) + 1);
  EXPECT_EQ(r.Num("h2") & ~0xFFL, r.Num("h1") & ~0xFFL);
  EXPECT_EQ(r.Num("ex3"), -2);
  EXPECT_EQ(r.Num("plain"), -2);
  EXPECT_EQ(r.Num("delete1"), 0);
  EXPECT_EQ(r.Num("delete1_again"), -4);
  EXPECT_EQ(r.Num("delete2"), 0);
  EXPECT_EQ(r.Num("ex3_after"), 0);
  EXPECT_EQ(r.Num("delete3"), 0);

  // Another process holds both streams until told to let go.
  const std::string release = Path("release");
  Program owner({"hold", release}, Path("hold.txt"));
  ASSERT_TRUE(owner.WaitSays("ready=1"));
  EXPECT_EQ(Run({"create", "3"}).Num("ex"), -2);
  EXPECT_EQ(Run({"create", "1"}).Num("ex"), -2);
  velktest::write_file(release, "");
  Result held = owner.Wait();
  EXPECT_EQ(held.Num("ex1"), 0) << held.text;
  EXPECT_EQ(held.Num("delete1"), 0);
  EXPECT_EQ(held.Num("delete2"), 0);
  Result after = Run({"create", "3"});
  EXPECT_EQ(after.Num("ex"), 0) << after.text;
  EXPECT_EQ(after.Num("delete"), 0);
}

// ---- bad input -----------------------------------------------------------

TEST_F(CaptureAcceptance, WrongStatesAndAMissingFolderGetTheirCodesAndLeaveFilesAlone) {
  const std::string existing = Path("keep.mp4"), before = "keep me";
  velktest::write_file(existing, before);
  Result r = Run({"bad-state", Path("no/such/folder/x.mp4"), existing});
  const std::map<std::string, long> expected = {
      {"idle_stop", -8}, {"idle_record", -8}, {"get_source", 0}, {"set_format_all_bits", 0},
      {"event_options1", -4}, {"callback_info_v2", -4}, {"callback_info_22050", -4}, {"start", 0},
      {"start_again", -8}, {"missing_folder", -7}, {"stop", 0}, {"stop_again", -8}, {"delete", 0},
      {"delete_again", -4}};
  for (const auto& [key, code] : expected) EXPECT_EQ(r.Num(key), code) << key << "\n" << r.text;
  EXPECT_NE(r.Num("missing_folder_wav"), 0);
  EXPECT_EQ(velktest::read_file(existing), before);
  EXPECT_FALSE(fs::exists(Path("no")));
}

TEST_F(CaptureAcceptance, HundredCyclesOfCreatePreviewRecordDelete) {
  WriteCards(true);
  fs::create_directories(Path("cycles"));
  Result r = Run({"cycles", "100", Path("cycles")});
  EXPECT_EQ(r.Num("cycles"), 100) << r.text;
  EXPECT_EQ(r.Num("failures"), 0);
  // Leaks or races end the program with the sanitizer's report.
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace capacceptance
