// The cards in the system device enumerator's categories, and their device
// nodes in the configuration manager.
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "card_fixture.h"
#include "ksmedia.h"
#include "uuids.h"
#include "velk_card_ids.h"
#include "velk_cards.h"

namespace cardtest {
namespace {

using velk::cardids::CardModel;
using velk::cardids::NameForm;

// Matches whole whitespace-separated words, so "Velkora-free" does not count as "Velkora". Looks
// only at the first eight words, each read in pieces of at most 63 characters to fit its buffer.
bool contains_word(const std::string& name, const char* word) {
  char buf[8][64] = {};
  int n = std::sscanf(name.c_str(), "%63s %63s %63s %63s %63s %63s %63s %63s", buf[0], buf[1], buf[2], buf[3], buf[4],
                      buf[5], buf[6], buf[7]);
  // For an empty name sscanf returns EOF, which is negative, so the loop is skipped and the result
  // is false.
  for (int i = 0; i < n; ++i)
    if (std::string(buf[i]) == word) return true;
  return false;
}

// The channel number as the capture library parses it, or -1 for the
// forms without one.
int parse_channel(NameForm form, const std::string& name) {
  char a[64], b[64], c[64], d[64], e[64];
  // A name that does not fit its form yields -2, which stays distinct from the -1 of Plain. Each
  // case demands the full conversion count, so a half-parsed name never passes off a leftover n as
  // a channel.
  int n = -1, k = -1;
  switch (form) {
    case NameForm::Word4:
      return std::sscanf(name.c_str(), "%63s %63s %63s %d", a, b, c, &n) == 4 ? n : -2;
    case NameForm::Word3:
      // The number must be followed by another word: "A B 2 C" gives 2, while "A B 2" converts
      // only three fields and gives -2.
      return std::sscanf(name.c_str(), "%63s %63s %d %63s", a, b, &n, c) == 4 ? n : -2;
    case NameForm::CardDash:
      // The number before the dash has to be there but is dropped; "A B C D 1-2" gives 2.
      return std::sscanf(name.c_str(), "%63s %63s %63s %63s %d-%d", a, b, c, d, &k, &n) == 6 ? n : -2;
    case NameForm::Word6:
      return std::sscanf(name.c_str(), "%63s %63s %63s %63s %63s %d", a, b, c, d, e, &n) == 6 ? n : -2;
    case NameForm::Plain:
      return -1;
  }
  return -2;
}

// Puts every model, with two channels each, between two cameras, so that a test can check that the
// cards keep their place in file order among other devices.
std::string all_models_file() {
  std::string text =
      "[Camera first]\nName=USB Video Device\nPath=\\\\?\\usb#vid_046d&pid_0825&mi_00#6&1d3&0&0000#"
      "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global\n";
  for (const CardModel& m : velk::cardids::kCardModels)
    text += std::string("[Card ") + m.name + "]\nModel=" + m.name + "\nChannels=2\nSignal=640x480@30p\n";
  return text + "[Camera last]\nName=Integrated Camera\nPath=\\\\?\\usb#vid_5986#x#{y}\\global\n";
}

TEST_F(CardTest, EveryModelAppearsWithTheNamesAndPathsItsRulesExpect) {
  WriteCards(all_models_file());
  std::vector<Entry> video = Enumerate(CLSID_VideoInputDeviceCategory);
  ASSERT_FALSE(video.empty());
  EXPECT_EQ("USB Video Device", video.front().name);
  EXPECT_EQ("Integrated Camera", video.back().name);
  EXPECT_EQ(0u, MatchRules(video.front().path));

  // Entry 0 is the first camera. From there i follows the listing order: model, then channel, then
  // device, so a two-device model takes four entries and any other takes two.
  size_t i = 1;
  for (const CardModel& m : velk::cardids::kCardModels) {
    bool two = (m.flags & velk::cardids::kTwoDevice) != 0;
    for (int ch = 1; ch <= 2; ++ch) {
      for (int dev = 0; dev < (two ? 2 : 1); ++dev, ++i) {
        // Stops the test before video[i] could read past a list that came out too short.
        ASSERT_LT(i, video.size());
        const Entry& e = video[i];
        SCOPED_TRACE(std::string(m.name) + " " + e.name + " " + e.path);
        EXPECT_TRUE(e.bag_ok);
        EXPECT_LT(e.path.size(), 260u);
        EXPECT_EQ(velk::cardids::find_rule(m.rule)->result, MatchRules(e.path));
        EXPECT_TRUE(contains_word(e.name, "Velkora"));
        int n = parse_channel(m.form, e.name);
        if (m.form != NameForm::Plain) {
          EXPECT_EQ(ch, n);
        }
        // The second device of a pair has to be recognisable by name, and a first or sole device
        // must carry neither mark.
        bool marked = e.name.find("Secondary") != std::string::npos || e.name.find("HD") != std::string::npos;
        EXPECT_EQ(dev == 1, marked);
        // The check above accepts either mark, even inside a longer word; this group needs HD as a
        // word of its own.
        if (m.type == velk::cardids::kGroupSdHd && dev == 1) {
          EXPECT_TRUE(contains_word(e.name, "HD"));
        }
        EXPECT_TRUE(Bind(e.moniker)) << "binds to its capture filter";
      }
    }
  }
  // i now stands one past the last card, which is the index of the closing camera. With a single
  // one-device model the list has 4 entries and i ends at 3, so an extra or missing entry shows up
  // here.
  EXPECT_EQ(video.size() - 1, i);
}

TEST_F(CardTest, PathSpellingsDecideTheRuleMatch) {
  WriteCards(
      "[Card up]\nModel=K10\nCase=upper\n[Card mixed]\nModel=K10\nCase=mixed\n"
      "[Card short]\nModel=K10\nPath1=\\\\?\\pci#VEN_1E5A&DEV_7113&SUBSYS_71131E5\n"
      "[Card second id]\nModel=K07\nIdVariant=2\n");
  std::vector<Entry> video = Enumerate(CLSID_VideoInputDeviceCategory);
  // One entry for each of the three K10 cards, plus two for K07, which lists a primary and a
  // secondary.
  ASSERT_EQ(5u, video.size());
  EXPECT_EQ(19u, MatchRules(video[0].path)) << video[0].path;
  EXPECT_EQ(0u, MatchRules(video[1].path)) << video[1].path;
  // Path1 replaces the generated path and comes through verbatim; being cut short, it then matches
  // no rule.
  EXPECT_EQ("\\\\?\\pci#VEN_1E5A&DEV_7113&SUBSYS_71131E5", video[2].path);
  EXPECT_EQ(0u, MatchRules(video[2].path));
  EXPECT_EQ(1u, MatchRules(video[3].path));
  EXPECT_NE(std::string::npos, video[3].path.find("dev_7201"));
}

TEST_F(CardTest, ChannelsOfOneCardShareAParentDevice) {
  WriteCards(
      "[Card a]\nModel=K07\nChannels=2\n[Card b]\nModel=K07\n[Card c]\nModel=K14\nChannels=2\n"
      "[Card d]\nModel=K10\nFail=CM_Get_Parent\n");
  std::vector<Entry> v = Enumerate(CLSID_VideoInputDeviceCategory);
  // Card a gives entries 0 to 3 (two channels of two devices), card b 4 and 5, card c 6 and 7,
  // card d 8.
  ASSERT_EQ(9u, v.size());
  EXPECT_TRUE(SameParent(v[0].path, v[1].path));   // primary and secondary
  EXPECT_TRUE(SameParent(v[0].path, v[3].path));   // channel 1 and 2
  EXPECT_FALSE(SameParent(v[0].path, v[4].path));  // another card
  EXPECT_TRUE(SameParent(v[6].path, v[7].path));   // USB channels
  EXPECT_FALSE(SameParent(v[4].path, v[6].path));
  // Comparing a path with itself leaves the failing parent lookup as the only reason for a false
  // result.
  EXPECT_FALSE(SameParent(v[8].path, v[8].path));  // CM_Get_Parent fails
}

TEST_F(CardTest, CrossbarsSitOnTheirCaptureDevicesPath) {
  WriteCards("[Card a]\nModel=K07\n[Card b]\nModel=K09\n[Card c]\nModel=K05\n");
  std::vector<Entry> video = Enumerate(CLSID_VideoInputDeviceCategory);
  std::vector<Entry> xbar = Enumerate(AM_KSCATEGORY_CROSSBAR);
  ASSERT_EQ(3u, xbar.size());  // K07 primary and secondary, K05; K09 has none
  // Keeps the part of the path before the interface class GUID, which is what a crossbar and its
  // capture device have in common. Without a brace the whole path is kept.
  auto head = [](const std::string& p) { return p.substr(0, p.find('{')); };
  for (const Entry& x : xbar) {
    SCOPED_TRACE(x.name + " " + x.path);
    EXPECT_NE(0u, MatchRules(x.path));
    bool found = false;
    for (const Entry& v : video) {
      if (head(v.path) != head(x.path)) continue;
      found = true;
      EXPECT_EQ(v.name.find("Secondary") != std::string::npos, x.name.find("Secondary") != std::string::npos);
    }
    // Without this, a crossbar whose path matched no capture device would skip the name check
    // unnoticed.
    EXPECT_TRUE(found);
    EXPECT_TRUE(Bind(x.moniker));
  }
  EXPECT_NE(head(xbar[0].path), head(xbar[1].path));
}

TEST_F(CardTest, AudioInputsListCardAudioAndSoundDevicesInFileOrder) {
  WriteCards(
      "[Sound 1]\nName=Realtek Line In\n[Card a]\nModel=K10\n[Sound 2]\nName=VLQ Audio Capture\n"
      "[Sound 3]\nName=Broken bag\nFail=PropertyBag\n[Sound 4]\nName=Broken name\nFail=FriendlyName\n"
      "[Sound 5]\nName=Velkora-free VKR input\n");
  std::vector<Entry> a = Enumerate(CLSID_AudioInputDeviceCategory);
  std::vector<std::string> names;
  // Entries with an unreadable bag keep their slot, so the indexes below still follow file order.
  for (const Entry& e : a) names.push_back(e.bag_ok ? e.name : "<skipped>");
  ASSERT_EQ(6u, names.size());
  EXPECT_EQ("Realtek Line In", names[0]);
  EXPECT_NE(std::string::npos, names[1].find("Velkora"));
  EXPECT_EQ("VLQ Audio Capture", names[2]);
  EXPECT_EQ("<skipped>", names[3]);
  EXPECT_EQ("<skipped>", names[4]);
  EXPECT_EQ("Velkora-free VKR input", names[5]);
}

TEST_F(CardTest, AChangedDataFileIsSeenByTheNextEnumeration) {
  WriteCards("[Card a]\nModel=K10\n");
  ASSERT_EQ(1u, Enumerate(CLSID_VideoInputDeviceCategory).size());
  WriteCards("[Card a]\nModel=K10\n[Card b]\nModel=K13\nChannels=2\n");
  std::vector<Entry> v = Enumerate(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(3u, v.size());
  // Entry 0 is card a, so entry 2 is the second channel of card b.
  EXPECT_EQ(22u, MatchRules(v[2].path));
  WriteCards("[Card a]\nModel=K99\n");  // a bad file lists no cards
  EXPECT_TRUE(Enumerate(CLSID_VideoInputDeviceCategory).empty());
}

TEST_F(CardTest, BindFailuresComeFromTheDataFile) {
  WriteCards("[Card a]\nModel=K10\nFail=BindToObject@1\n");
  std::vector<Entry> v = Enumerate(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(1u, v.size());
  // The @1 makes only the first bind fail, so the order of these two calls matters; the second
  // uses the same moniker and succeeds.
  EXPECT_FALSE(Bind(v[0].moniker));
  EXPECT_TRUE(Bind(v[0].moniker));
}

// A stalled call blocks until the data file stops naming it, so that a
// test can stop a process in the middle of it.
TEST_F(CardTest, AStalledBindWaitsForTheDataFile) {
  WriteCards("[Card a]\nModel=K10\nStall=BindToObject\n");
  std::vector<Entry> v = Enumerate(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(1u, v.size());
  std::atomic<bool> done{false};
  CComPtr<IBaseFilter> bound;
  // The thread borrows this pointer from v, which therefore has to outlive the join.
  IMoniker* m = v[0].moniker;
  std::thread t([&] {
    bound = Bind(m);
    done = true;
  });
  // Holds whether the thread is already blocked or has not yet started, so no sleep is needed.
  EXPECT_FALSE(done.load());  // cannot finish before the file changes
  // Has to come before the join, which would otherwise wait forever on the stalled bind.
  WriteCards("[Card a]\nModel=K10\n");
  // The join also makes the thread's write to bound visible here, as bound itself is not atomic.
  t.join();
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(bound);
}

}  // namespace
}  // namespace cardtest
