// velk-cards edits the data file the device enumerator reads.
#include "card_fixture.h"
#include "uuids.h"
#include "velk_cards.h"

namespace cardtest {
namespace {

// Returns the exit status of the tool: 0 on success, and 2 for the refused commands below.
int cards(const std::vector<std::string>& args) {
  return velktest::run_program(velktest::bin_dir() + "/velk-cards", args);
}

TEST_F(CardTest, ToolAddsListsAndRemovesCards) {
  EXPECT_EQ(0, cards({"default"}));  // a K07: its primary and secondary device
  ASSERT_EQ(2u, Enumerate(CLSID_VideoInputDeviceCategory).size());
  EXPECT_EQ(0, cards({"default"}));  // already installed: nothing added
  EXPECT_EQ(0, cards({"add", "K10", "--channels", "2", "--signal", "720x480@29.97i", "--name", "left"}));
  std::vector<Entry> v = Enumerate(CLSID_VideoInputDeviceCategory);
  // The K10 with two channels adds two video devices after the two of the K07, so its first one is
  // v[2].
  ASSERT_EQ(4u, v.size());
  EXPECT_EQ(1u, MatchRules(v[0].path));
  EXPECT_EQ(19u, MatchRules(v[2].path));
  std::string listed = velktest::run_capture(velktest::bin_dir() + "/velk-cards list");
  EXPECT_NE(std::string::npos, listed.find("[Card left] K10, 2 channel(s)"));
  EXPECT_NE(std::string::npos, listed.find(v[3].name));

  // Bad arguments change nothing.
  EXPECT_EQ(2, cards({"add", "K99"}));
  // The name left was taken by the K10 added above, so a second card cannot have it.
  EXPECT_EQ(2, cards({"add", "K07", "--name", "left"}));
  // The signal is valid in itself but larger than a K09 allows, the same limit that the file
  // reader applies.
  EXPECT_EQ(2, cards({"add", "K09", "--signal", "1920x1080@60p"}));
  EXPECT_EQ(2, cards({"remove", "Card nowhere"}));
  EXPECT_EQ(2, cards({"frobnicate"}));
  EXPECT_EQ(4u, Enumerate(CLSID_VideoInputDeviceCategory).size());

  EXPECT_EQ(0, cards({"remove", "Card 1"}));
  v = Enumerate(CLSID_VideoInputDeviceCategory);
  // Removing one card takes both of its devices away, and the K10 moves up from index 2 to index
  // 0.
  ASSERT_EQ(2u, v.size());
  EXPECT_EQ(19u, MatchRules(v[0].path));
}

}  // namespace
}  // namespace cardtest
