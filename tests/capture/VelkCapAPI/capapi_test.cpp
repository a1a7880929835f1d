// The capture library's first layer: the enumeration's text rules, the
// card enumeration into the shared table, reservations and handles, the
// logger, start-up and the table's life across processes, the scaler
// loader and the library's exports.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_enum.h"
#include "device_ids.h"
#include "device_table.h"
#include "library_start.h"
#include "testing.h"
#include "velk_card_ids.h"
#include "velk_cards.h"
#include "video_scaler.h"

// After the platform headers: its LOCK_ names clash with the COM ones.
#include <fcntl.h>

// Checks the capture library both in this process, by direct calls, and in spawned helper
// processes whose printed lines and log files are read back. Card text goes through WriteCards
// before CountDeviceNum runs, and the same text, parsed a second time by ExpectedRecords, gives
// the records that ExpectTable looks for in the shared table. CapApiEnum puts ProcessAttach and
// ProcessDetach around each of its tests, because the table is reached only through that start-up.
// Tests that span processes keep their steps in order with marker files, which one side creates
// and the other polls for.
extern char** environ;

namespace {

using namespace VelkCapAPI;
namespace fs = std::filesystem;

// ---- helpers -------------------------------------------------------------

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// UTF-16LE bytes as UTF-8 (the logger writes plain ASCII here).
std::string FromUtf16(const std::string& bytes) {
  std::string out;
  // Takes bytes in pairs, so an odd byte at the end is dropped: 5 bytes give 2 characters.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first. The casts keep a byte of 0x80 or more from being sign-extended and
    // spilling ones into the upper half.
    unsigned c = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline removes the '\n' but leaves the '\r' of a CR LF ending, and kLinePattern counts on
  // finding it. A final '\n' adds no empty line, so the size of the result is the number of lines
  // written.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Polls until `done` holds; false after a minute (a hang, not a wait).
bool WaitFor(const std::function<bool()>& done) {
  // The steady clock is used because a change of the system time can't shorten or stretch the
  // limit.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition is tested before the clock, so one that already holds returns at once without a
  // sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A helper process with its output in a file.
class Helper {
 public:
  // Builds argument and environment arrays for posix_spawn, with standard output sent to `out` and
  // standard error left as inherited. The environment is read here, so a variable that the child
  // should see must be set before the Helper is made.
  Helper(const std::string& exe, const std::vector<std::string>& args, const std::string& out) : out_(out) {
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so the list has to be complete first: a later
    // insertion could move the strings and leave the pointers dangling. The same holds for `env`
    // below.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A copied helper finds the libraries of the build through the path.
    std::vector<std::string> env;
    // The inherited entry is left out before the new one is added, so the child doesn't get two
    // settings of one name. 16 is the length of "LD_LIBRARY_PATH=", with the equals sign, so
    // longer names that merely begin alike are kept.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.push_back(*e);
    env.push_back("LD_LIBRARY_PATH=" + velktest::bin_dir());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // O_TRUNC empties the file when the child is spawned, so an output path used for an earlier
    // run doesn't show old lines.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Helper() {
    // Ends a child that is still running when a failed ASSERT leaves the test early; one waiting
    // for a file would otherwise stay behind. The guard is needed because Wait sets pid_ to -1,
    // and kill with -1 signals every process the user may signal.
    if (pid_ > 0) Kill();
  }
  std::string Output() const { return velktest::read_file(out_); }
  // Reads the file afresh on each call, which works while the child still runs because it flushes
  // each line. The match is on a substring, so the text must be long enough to be unambiguous.
  bool Says(const std::string& text) const { return Output().find(text) != std::string::npos; }
  bool WaitSays(const std::string& text) const { return WaitFor([&] { return Says(text); }); }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A death by signal is reported the way a shell does it: SIGKILL, number 9, gives 137. A test
    // that wants a clean end can therefore compare with 0 alone.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Kill() {
    kill(pid_, SIGKILL);
    // Collects the dead child, so that it is no longer a zombie and has really gone when Kill
    // returns. The tests of the table's life across processes rely on that.
    Wait();
  }
  pid_t pid() const { return pid_; }

 private:
  // -1 means that there is no child left to signal or collect.
  pid_t pid_ = -1;
  std::string out_;
};

class CapApiTest : public velktest::RootTest {
 protected:
  // A fatal failure here makes the test framework skip the test's body, so no test runs without
  // the card module.
  void SetUp() override { ASSERT_TRUE(velktest::register_module("velkcards")); }
  void WriteCards(const std::string& text) { velktest::write_file(velk::cards::card_file_path(), text); }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  // The helper copied into its own folder, with "setting.ini" beside it
  // when settings are given (the log goes beside the executable).
  std::string AppHelper(const std::string& settings, const std::string& folder = "app") {
    // Can be called repeatedly for one folder. Empty settings don't remove a "setting.ini" that is
    // already there, so a test that needs none must make its call before any call with settings.
    std::string dir = Path(folder);
    fs::create_directories(dir);
    std::string exe = dir + "/velkcapapi_helper";
    // copy_file without options treats an existing target as an error, so a second call for the
    // same folder has to skip the copy.
    if (!fs::exists(exe)) fs::copy_file(VELK_CAPAPI_HELPER, exe);
    if (!settings.empty()) velktest::write_file(dir + "/setting.ini", settings);
    return exe;
  }
};

// In-process: the library's start-up in this process for each test.
class CapApiEnum : public CapApiTest {
 protected:
  void SetUp() override {
    CapApiTest::SetUp();
    ASSERT_TRUE(ProcessAttach(nullptr));
  }
  void TearDown() override { ProcessDetach(); }
  // Dereferences without a check, which holds because SetUp stops the test if ProcessAttach fails.
  DeviceTable& Table() { return *SharedDeviceTable(); }
};

// ---- text rules ----------------------------------------------------------

std::string PathFor(const std::string& id) {
  // Wraps an id in a full device path. The matcher looks at the text after the first '#', so the
  // id sits there, and the instance and category parts after it are fixed filler.
  return "\\\\?\\pci#" + id + "#4&1a2b3c4d&0&00e0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
}

TEST(CapApiIds, EveryRuleMatchesItsIdsInEitherCaseOnly) {
  for (const auto& rule : velk::cardids::kHardwareIdRules) {
    for (const char* id : rule.ids) {
      if (!id) continue;
      // Prefix rules take a longer text; exact rules the 33 characters.
      std::string text = id;
      bool exact = rule.kind == velk::cardids::IdKind::PciExact;
      while (text.size() < kHardwareIdChars) text += "&REV_01"[text.size() % 7];
      for (const std::string& spelled : {text, Lower(text)}) {
        int32_t type = 0;
        EXPECT_TRUE(MatchHardwareIdRule(PathFor(spelled).c_str(), &type, nullptr, nullptr)) << spelled;
        EXPECT_EQ(type, static_cast<int32_t>(rule.result)) << spelled;
      }
      std::string mixed = text;
      // Lowers just the second character, so "VEN" becomes "VeN": neither the listed spelling nor
      // the wholly lower-case one, and so no match.
      mixed[1] = static_cast<char>(std::tolower(mixed[1]));
      EXPECT_FALSE(MatchHardwareIdRule(PathFor(mixed).c_str(), nullptr, nullptr, nullptr)) << mixed;
      if (exact) {
        std::string other = text;
        // Index 32 is the last of the 33 characters that an exact rule compares, so a rule that
        // stopped one character early would show here. The changed id may happen to belong to
        // another rule, which is why a match with a different type is accepted.
        other[32] = other[32] == '0' ? '1' : '0';
        int32_t type = 0;
        bool m = MatchHardwareIdRule(PathFor(other).c_str(), &type, nullptr, nullptr);
        EXPECT_TRUE(!m || type != static_cast<int32_t>(rule.result)) << other;
      }
    }
  }
}

TEST(CapApiIds, ShortOrForeignPathsMatchNothing) {
  const std::string k07 = velk::cardids::kHardwareIdRules[0].ids[0];
  const char* paths[] = {
      "no hash at all",
      "#",
      "ab#VEN_1E5A&DEV_7101&SUBSYS_71011E5",  // 32 characters after '#'
      "\\\\?\\usb#vid_046d&pid_0825&mi_00#7&1&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
  };
  for (const char* p : paths) EXPECT_FALSE(MatchHardwareIdRule(p, nullptr, nullptr, nullptr)) << p;
  EXPECT_TRUE(MatchHardwareIdRule(("ab#" + k07).c_str(), nullptr, nullptr, nullptr));  // exactly 33
}

TEST(CapApiIds, InstanceIdIsCutInsideThePath) {
  // The results fit a cut that starts three characters before the first '#', ends at the last '#',
  // and turns each '#' between them into a backslash. For "abc#d#e" that leaves "abc#d", which
  // becomes "abc\d". With a single '#' nothing lies between the two ends, and the path is refused.
  char out[260];
  ASSERT_TRUE(DeviceInstanceId("\\\\?\\pci#VENDEV#INST#{cat}\\global", out, sizeof out));
  EXPECT_STREQ(out, "pci\\VENDEV\\INST");
  // A '#' within the first three characters would start before the path.
  for (const char* p : {"#a#b#c", "a#b#c", "ab#c#d"}) EXPECT_FALSE(DeviceInstanceId(p, out, sizeof out)) << p;
  EXPECT_TRUE(DeviceInstanceId("abc#d#e", out, sizeof out));
  EXPECT_STREQ(out, "abc\\d");
  EXPECT_FALSE(DeviceInstanceId("abcdef", out, sizeof out));
  EXPECT_FALSE(DeviceInstanceId("\\\\?\\pci#only", out, sizeof out));
  // "pci\VENDEV\INST" needs 16 bytes with its terminator. A buffer that is too small is refused;
  // the id isn't shortened to fit.
  char small[6];
  EXPECT_FALSE(DeviceInstanceId("\\\\?\\pci#VENDEV#INST#x", small, sizeof small));
}

TEST(CapApiIds, ChannelNumbersByNameForm) {
  std::string huge = "Velkora K07 Capture " + std::string(5000, '9');
  // The type decides where in the name the number is looked for. For type 1 it is the fourth word,
  // so "Velkora K07 Capture 1" gives 1 and the two-word "Velkora K07" gives -1. For type 18 it is
  // the third word, and for type 31 the part after the dash, so "2-1" gives 1 and a plain "2"
  // gives -1.
  struct Case {
    int32_t type;
    std::string name;
    int32_t channel;
  } cases[] = {
      {1, "Velkora K07 Capture 1", 1},
      {1, "Velkora K07 Secondary 2", 2},
      {22, "Velkora K13 Capture 3", 3},
      {18, "Velkora K15_QUAD 4 Capture", 4},
      {31, "Velkora K17_SN Video Capture 2-1", 1},
      {39, "Velkora K23_A Video Capture 1-4", 4},
      {36, "Velkora K22_SN Video Capture Channel 7", 7},
      {40, "Velkora K24_H Video Capture", -1},  // a model without a number
      {1, "Velkora K07", -1},                   // the number is missing
      {31, "Velkora K17_SN Video Capture 2", -1},
      {12, "Velkora K09 x Capture", -1},
      {1, huge, -1},  // out of range
      {1, std::string(100000, 'x') + " a b 5", 5},
  };
  // The name is cut for the failure message because one row is more than 100000 characters long.
  for (const Case& c : cases) EXPECT_EQ(ParseChannelNumber(c.type, c.name.c_str()), c.channel) << c.name.substr(0, 60);
}

// "Secondary" counts anywhere in the name, even inside another word, while "HD" must stand alone:
// brackets or the ends of the text may border it, but a letter may not, so "HDMI", "UHD" and "HDX"
// are refused.
TEST(CapApiIds, SecondaryNamesAndTheHdWord) {
  struct Case {
    const char* name;
    bool secondary;
  } cases[] = {
      {"Velkora K07 Secondary 1", true},   {"Velkora K07 Capture 1", false},
      {"Velkora K19_MN_ANALOG HD Capture", true}, {"Velkora K19_MN_ANALOG Video Capture", false},
      {"HD", true},                        {"Capture (HD)", true},
      {"Velkora HDMI Capture", false},     {"UHD Capture", false},
      {"Velkora K28_HN HDX", false},       {"xSecondaryx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSecondaryDevice(c.name), c.secondary) << c.name;
}

// ---- enumeration ---------------------------------------------------------

struct Expected {
  int32_t type;
  // The position among the capture devices found, from 1, counting those that are left out of the
  // table.
  int32_t ordinal;
  // -1 for models whose names carry no channel number.
  int32_t channel;
  std::string path;
  std::string serial;
};

// What the enumeration should store for a card file: its capture devices
// in enumeration order, leaving out cameras and the sections in `skipped`.
std::vector<Expected> ExpectedRecords(const std::string& text, const std::set<std::string>& skipped) {
  velk::cards::CardSet set;
  std::string error;
  EXPECT_TRUE(velk::cards::parse_card_file(text, &set, &error)) << error;
  // An ASSERT can't be used in a function that returns a value, so a parse error is recorded by
  // the EXPECT above and then ends the function here with an empty list.
  if (!error.empty()) return {};
  std::vector<Expected> out;
  int ordinal = 0;
  for (const auto& d : set.devices(velk::cards::Device::Role::Capture)) {
    // Counts before the two skips below, so a device that is left out still uses up its number and
    // the next one shows a gap.
    ++ordinal;
    // A camera belongs to no card and has a negative index, so it must be dropped before the index
    // is used on set.cards.
    if (d.card < 0) continue;
    const velk::cards::Card& card = set.cards[d.card];
    if (skipped.count(card.section)) continue;
    const auto& m = *card.model;
    int32_t type = static_cast<int32_t>(m.type);
    // This group of models has one listed type but two stored ones, 32 for a secondary channel and
    // 33 for a primary one.
    if (type == static_cast<int32_t>(velk::cardids::kGroupSdHd)) type = d.secondary ? 32 : 33;
    int32_t channel = m.form == velk::cardids::NameForm::Plain ? -1 : d.channel;
    out.push_back({type, ordinal, channel, d.path, card.serial});
  }
  return out;
}

void ExpectTable(const DeviceTable& t, const std::vector<Expected>& want) {
  // Keeps the loop inside the table's arrays. A failure leaves this function only; the calling
  // test goes on.
  ASSERT_LE(want.size(), static_cast<size_t>(kMaxDeviceRecords));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + " " + want[i].path);
    EXPECT_EQ(t.records[i].lDeviceType, want[i].type);
    EXPECT_EQ(t.records[i].lOrdinal, want[i].ordinal);
    EXPECT_EQ(t.records[i].lChannel, want[i].channel);
    EXPECT_STREQ(t.szDevicePath[i], want[i].path.c_str());
    // The stored serial is 12 bytes with no terminator of its own when full, so the zeroed
    // thirteenth byte ends the string.
    char serial[13] = {};
    std::memcpy(serial, t.serials[i].bytes, 12);
    EXPECT_EQ(serial, want[i].serial);
  }
  // The first record after the used ones must be marked with type -1. A full table has no such
  // record, and reading one would go past the array.
  if (want.size() < static_cast<size_t>(kMaxDeviceRecords)) {
    EXPECT_EQ(t.records[want.size()].lDeviceType, -1);
  }
}

// The devices the records make: two-record models own their next record
// when it is their own secondary channel.
std::vector<int32_t> ExpectedDevices(const std::vector<Expected>& recs) {
  std::vector<int32_t> firsts;
  for (size_t i = 0; i < recs.size(); ++i) {
    firsts.push_back(static_cast<int32_t>(i));
    int32_t t = recs[i].type;
    // Type, serial and channel must all agree before two records become one device. K07 cards
    // "SN-A" and "SN-B" with two records each give first records 0 and 2; without the serial, two
    // neighbouring primaries on the same channel would be merged.
    if ((t == 1 || t == 2 || t == 11 || t == 21) && i + 1 < recs.size() && recs[i + 1].type == t &&
        recs[i + 1].serial == recs[i].serial && recs[i + 1].channel == recs[i].channel)
      ++i;
  }
  return firsts;
}

TEST_F(CapApiEnum, EveryModelWithACameraAndAnUnresolvableCard) {
  std::string text;
  int n = 0;
  for (const auto& m : velk::cardids::kCardModels) {
    // Each card gets its own serial number, since ExpectedDevices tells neighbouring cards of one
    // model apart by it.
    text += "[Card " + std::string(m.name) + "]\nModel=" + m.name + "\nSerial=SN-" + std::to_string(n) + "\n";
    // Puts the camera after the third card, in the middle of the list, so that the ordinals on
    // both sides of it can be checked.
    if (++n == 3) {
      text +=
          "[Camera 1]\nName=USB Video Device\nPath=\\\\?\\usb#vid_046d&pid_0825&mi_00#7&1&0&0000#{65e8773d-8f56-"
          "11d0-a3b9-00a0c9223196}\\global\n";
    }
  }
  // A card whose model code cannot be read: left out.
  text += "[Card unknown]\nModel=K05\nSerial=SNX\nFail=Get.1021\n";
  // Two K08 cards and two K02 cards: each card's channels lie together.
  text += "[Card K08a]\nModel=K08\nSerial=SN-K08a\n[Card K08b]\nModel=K08\nSerial=SN-K08b\n";
  text += "[Card K02a]\nModel=K02\nSerial=SN-K02a\n[Card K02b]\nModel=K02\nSerial=SN-K02b\n";
  WriteCards(text);
  ASSERT_TRUE(CountDeviceNum());
  std::vector<Expected> want = ExpectedRecords(text, {"Card unknown"});
  ExpectTable(Table(), want);
  std::vector<int32_t> devices = ExpectedDevices(want);
  // Smaller than the number of records, because a two-record model counts as one device.
  ASSERT_EQ(Table().lDeviceNum, static_cast<int32_t>(devices.size()));
  for (size_t d = 0; d < devices.size(); ++d) {
    EXPECT_EQ(Table().lRecordIndex[d], devices[d]) << d;
    EXPECT_EQ(Table().lDeviceType[d], want[devices[d]].type) << d;
  }
  // K07 is the first card: its primary channel, then its secondary.
  EXPECT_EQ(Table().records[0].lDeviceType, 1);
  EXPECT_EQ(Table().records[1].lDeviceType, 1);
  // The camera (sixth device) counts among the ordinals: the card after
  // it is the seventh.
  EXPECT_EQ(Table().records[4].lOrdinal, 5);
  EXPECT_EQ(Table().records[5].lOrdinal, 7);

  // Later calls report the stored table and do not enumerate again.
  WriteCards("");
  // The card file is empty by now, so a second enumeration would give 0 and fail the next check.
  ASSERT_TRUE(CountDeviceNum());
  EXPECT_EQ(Table().lDeviceNum, static_cast<int32_t>(devices.size()));
}

TEST_F(CapApiEnum, NoDevicesGiveCountZero) {
  WriteCards("");
  ASSERT_TRUE(CountDeviceNum());
  // 0 is the result of a finished enumeration that found nothing. It differs from -1, which the
  // table holds until an enumeration has finished.
  EXPECT_EQ(Table().lDeviceNum, 0);
  EXPECT_EQ(Table().records[0].lDeviceType, -1);
}

TEST_F(CapApiEnum, ModelCodeIsReadAgainAfterAFailedRead) {
  WriteCards("[Card a]\nModel=K05\nSerial=SN-K05\nFail=Get.1021@1\n");
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(CountDeviceNum());
  // Shows that there was a pause before the second read. Only a lower bound is checked, so a slow
  // machine doesn't fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_EQ(Table().lDeviceNum, 1);
  EXPECT_EQ(Table().lDeviceType[0], 13);
}

TEST_F(CapApiEnum, SerialThatCannotBeReadIsZero) {
  WriteCards("[Card a]\nModel=K10\nSerial=SN-K10\nFail=Get.1012\n");
  ASSERT_TRUE(CountDeviceNum());
  // The card still counts as a device. A missing serial is tolerated, unlike a model code that
  // can't be read, which leaves the card out.
  ASSERT_EQ(Table().lDeviceNum, 1);
  const uint8_t zero[12] = {};
  EXPECT_EQ(std::memcmp(Table().serials[0].bytes, zero, 12), 0);
}

// A K07 whose secondary channel is not found must not swallow the next
// card's primary channel.
TEST_F(CapApiEnum, CardMissingItsSecondaryChannelKeepsTheNextCard) {
  // Path1S gives card a's secondary channel an id that no rule knows, so three records remain: a's
  // primary at 0, b's primary at 1 and b's secondary at 2. Pairing by type alone would join
  // records 0 and 1 and report b wrongly.
  WriteCards(
      "[Card a]\nModel=K07\nSerial=SN-A\nPath1S=\\\\?\\pci#ven_1e5a&dev_7fff&subsys_7fff1e5a#4&0&0&00e0#{65e8773d-"
      "8f56-11d0-a3b9-00a0c9223196}\\global\n"
      "[Card b]\nModel=K07\nSerial=SN-B\n");
  ASSERT_TRUE(CountDeviceNum());
  ASSERT_EQ(Table().lDeviceNum, 2);
  EXPECT_EQ(Table().lRecordIndex[0], 0);
  EXPECT_EQ(Table().lRecordIndex[1], 1);
  // Compares four bytes, the length of "SN-B", because the serial field is raw bytes and not a
  // string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Table().serials[1].bytes), 4), "SN-B");
  EXPECT_EQ(Table().records[3].lDeviceType, -1);
}

TEST_F(CapApiEnum, TableFullRefusesFurtherChannels) {
  std::string text;
  // 19 cards of 16 channels make 304, more than the table has records for.
  for (int c = 0; c < 19; ++c) text += "[Card " + std::to_string(c) + "]\nModel=K10\nChannels=16\n";  // 304
  WriteCards(text);
  // Running out of room is not a failure: the call succeeds with the channels that fitted.
  ASSERT_TRUE(CountDeviceNum());
  EXPECT_EQ(Table().records[kMaxDeviceRecords - 1].lDeviceType, 19);
  EXPECT_EQ(Table().records[kMaxDeviceRecords - 1].lOrdinal, kMaxDeviceRecords);
  // Each K10 channel is a device of its own, so the device list reaches its limit too, and device
  // i still starts at record i.
  EXPECT_EQ(Table().lDeviceNum, kMaxDevices);
  EXPECT_EQ(Table().lRecordIndex[kMaxDevices - 1], kMaxDevices - 1);
}

// The channel order does not depend on the order channels are found in:
// each card's channels together, by channel, primary before secondary.
TEST_F(CapApiEnum, InsertionSortsChannelsOfEachCard) {
  std::string text =
      "[Card A]\nModel=K07\n[Card B]\nModel=K07\n[Card C]\nModel=K02\n[Card D]\nModel=K15_QUAD\n"
      "[Card E]\nModel=K17_SN\n[Card F]\nModel=K15_DUO\n";
  WriteCards(text);
  std::vector<Expected> found = ExpectedRecords(text, {});
  velk::cards::CardSet set;
  std::string error;
  ASSERT_TRUE(velk::cards::parse_card_file(text, &set, &error));
  std::vector<velk::cards::Device> devs = set.devices(velk::cards::Device::Role::Capture);
  // found[k] and devs[k] are used as a pair below. They line up only because this text has no
  // camera and nothing is skipped, which the equal sizes confirm.
  ASSERT_EQ(devs.size(), found.size());

  auto table = std::make_unique<DeviceTable>();
  // Bytes of 0xFF give each record the type -1, the mark of an unused one. The zeros left by
  // make_unique would not.
  std::memset(table->records, 0xFF, sizeof table->records);
  int inserted = 0;
  // Testing before the decrement lets an unsigned index run down to 0 and stop without wrapping
  // round.
  for (size_t k = devs.size(); k-- > 0;) {
    // The channels go in backwards and with the same blank serial, so neither arrival order nor
    // serial can produce the expected grouping.
    ASSERT_TRUE(InsertDeviceEntry(table.get(), &inserted, found[k].type, DeviceSerial{}, devs[k].path.c_str(),
                                  devs[k].friendly_name.c_str(), found[k].ordinal));
  }
  // Cards come in the order they were first seen (here the last first).
  std::vector<std::string> want;
  // The last card was inserted first, so the cards are expected in reverse, but the channels
  // inside each card in their normal order.
  for (size_t c = set.cards.size(); c-- > 0;)
    for (const auto& d : devs)
      if (d.card == static_cast<int>(c)) want.push_back(d.path);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(table->szDevicePath[i], want[i]) << i;
}

TEST_F(CapApiEnum, InsertionIntoAFullTableIsRefused) {
  auto table = std::make_unique<DeviceTable>();
  std::memset(table->records, 0xFF, sizeof table->records);
  int inserted = kMaxDeviceRecords;
  EXPECT_FALSE(InsertDeviceEntry(table.get(), &inserted, 19, DeviceSerial{}, "x", "y", 1));
  // A refused insertion must leave the count alone, since the caller passes the same counter to
  // the next call.
  EXPECT_EQ(inserted, kMaxDeviceRecords);
}

// ---- reservations and handles --------------------------------------------

TEST_F(CapApiEnum, ReservationsByStream) {
  // Streams act as bits: 1 and 2 are separate and 3 is both. With 1 and 2 taken, 3 is refused, and
  // so is a second request for 1. No enumeration is needed first.
  EXPECT_TRUE(SelectDevice(0, 1));
  EXPECT_TRUE(SelectDevice(0, 2));
  EXPECT_FALSE(SelectDevice(0, 3));
  EXPECT_FALSE(SelectDevice(0, 1));
  UnselectDevice(0, 1);
  EXPECT_TRUE(SelectDevice(0, 1));
  UnselectDevice(0, 3);
  EXPECT_EQ(Table().dwReservation[0], 0u);
  EXPECT_TRUE(SelectDevice(1, 3));
  EXPECT_FALSE(SelectDevice(1, 2));
  for (DWORD bad : {0u, 4u}) EXPECT_FALSE(SelectDevice(2, bad)) << bad;
  // A stream value out of range releases nothing, so device 1 keeps both streams, seen as 0xF in
  // the next check.
  UnselectDevice(1, 4);
  EXPECT_EQ(Table().dwReservation[1], 0xFu);
  EXPECT_FALSE(SelectDevice(kMaxDevices, 1));
}

TEST_F(CapApiEnum, HandlesCarryTheMaskAndMapToLiveSlots) {
  WriteCards("[Card a]\nModel=K07\n[Card b]\nModel=K10\n");
  ASSERT_TRUE(CountDeviceNum());
  ASSERT_EQ(Table().lDeviceNum, 2);
  const DWORD mask = Table().dwRandomMask;
  ASSERT_NE(mask, 0u);
  // The mask may use bits 8 to 22 only, which leaves the low eight bits of a handle free for the
  // slot number.
  EXPECT_EQ(mask & ~0x7FFF00u, 0u);

  DWORD h = 0;
  // The slot is twice the device plus the stream less one, so device 1 with stream 2 gives 2 + 1 =
  // 3, to which the mask is added.
  EXPECT_EQ(MakeCaptureHandle(1, 2, &h), (3u | mask));
  EXPECT_EQ(h, 3u | mask);
  DWORD untouched = 77;
  EXPECT_EQ(MakeCaptureHandle(1, 4, &untouched), 4u);
  // A refused stream must not touch the caller's handle.
  EXPECT_EQ(untouched, 77u);

  int object = 0;
  // Slots 0 and 3 are filled by hand, because a handle maps only when an object is registered in
  // its slot.
  CaptureObjectSlot(0) = &object;
  CaptureObjectSlot(3) = &object;
  DWORD slot = 99;
  DWORD primary = 0;
  MakeCaptureHandle(0, 1, &primary);
  EXPECT_TRUE(DeviceHandleRemapping(primary, &slot));  // device 0's primary: slot 0
  EXPECT_EQ(slot, 0u);
  EXPECT_TRUE(DeviceHandleRemapping(h | 0x80000000u, &slot));  // extra high bits pass
  EXPECT_EQ(slot, 3u);
  // Slot 0 is occupied here, so it is the missing mask that makes this handle fail.
  EXPECT_FALSE(DeviceHandleRemapping(0, &slot));
  // mask & (mask - 1) clears the lowest set bit, for example 0x500 becomes 0x400, so the handle is
  // wrong by a single bit.
  EXPECT_FALSE(DeviceHandleRemapping(3u | (mask & (mask - 1)), &slot));  // a mask bit missing
  CaptureObjectSlot(4) = &object;
  EXPECT_FALSE(DeviceHandleRemapping(4u | mask, &slot));  // device 2 is beyond the count
  EXPECT_FALSE(DeviceHandleRemapping(2u | mask, &slot));  // empty slot
  // The slots outlive this test, so the address of the local `object` must be taken out again. The
  // checks since the slots were filled are EXPECTs, which don't return early, so this line is
  // reached.
  CaptureObjectSlot(0) = CaptureObjectSlot(3) = CaptureObjectSlot(4) = nullptr;
}

// ---- scaler --------------------------------------------------------------

TEST_F(CapApiTest, ScalerClampsEachDimension) {
  // Width and height are limited separately to 1920 and 1080, without keeping the proportions:
  // 1280 x 2000 becomes 1280 x 1080.
  struct Case {
    DWORD w, h, outW, outH;
  } cases[] = {{3840, 2160, 1920, 1080}, {2048, 1080, 1920, 1080}, {1280, 720, 1280, 720}, {1280, 2000, 1280, 1080}};
  for (const Case& c : cases) {
    CVideoScaler s(c.w, c.h);
    EXPECT_EQ(s.Width(), c.outW);
    EXPECT_EQ(s.Height(), c.outH);
  }
}

TEST_F(CapApiTest, ScalerWithoutItsLibraryRefusesToScale) {
  // Has to be written before the scaler is constructed, since that is when its library is loaded.
  velktest::write_file(root_.path() + "/platform.ini", "[Modules]\nvlqvscal.dll=missing\n");
  CVideoScaler s(3840, 2160);
  EXPECT_EQ(s.Processor(), nullptr);
  std::vector<BYTE> src(64 * 2 * 2, 0x40), dst(16, 0x11);
  EXPECT_HR(E_FAIL, s.Scale(64, 2, src.data(), dst.data(), 128, 3840));
  // The fill value 0x11 must come back unchanged, which shows that the failed call wrote nothing
  // to its output.
  EXPECT_EQ(dst, std::vector<BYTE>(16, 0x11));
}

TEST_F(CapApiTest, ScalerConfiguresAndScalesThroughTheLibrary) {
  CVideoScaler s(3840, 2160);
  ASSERT_NE(s.Processor(), nullptr) << "vlqvscal.dll did not load";
  uint32_t size[6] = {};
  ASSERT_EQ(s.Processor()->GetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, size), 0);
  EXPECT_EQ(size[0], 1920u);
  EXPECT_EQ(size[1], 1080u);
  VLQ_VSCAL_METHOD method{};
  ASSERT_EQ(s.Processor()->GetProperty(VLQ_VSCAL_PROP_METHOD, &method), 0);
  EXPECT_EQ(method.dwMethod, 0x20000001u);
  EXPECT_EQ(method.dwSharpness, 100u);

  // A 4K frame with a left-to-right ramp into exactly 1920 x 1080 x 2 bytes.
  const int w = 3840, h = 2160;
  std::vector<BYTE> src(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The ramp runs from 16 at x = 0 to 16 + 3839 * 200 / 3840 = 215 at the right edge, the two
      // values looked for at the ends of the scaled row.
      src[(static_cast<size_t>(y) * w + x) * 2] = static_cast<BYTE>(16 + x * 200 / w);
      src[(static_cast<size_t>(y) * w + x) * 2 + 1] = 128;
    }
  std::unique_ptr<BYTE[]> dst(new BYTE[1920 * 1080 * 2]);
  ASSERT_HR(S_OK, s.Scale(w, h, src.data(), dst.get(), w * 2, 1920 * 2));
  // Row 540 is half-way down the 1080 rows; a row takes 1920 * 2 bytes.
  const BYTE* row = dst.get() + 540 * 1920 * 2;
  EXPECT_NEAR(row[0], 16, 3);
  EXPECT_NEAR(row[1919 * 2], 215, 3);
  // These output pixels come from about x = 800 and x = 2800 in the source, where the ramp is 57
  // and 161, so a mirrored or flat picture fails.
  EXPECT_LT(row[400 * 2], row[1400 * 2]);
}

TEST_F(CapApiTest, ScalerSetsTheMethodOnlyAfterTheOutputSize) {
  std::u16string lib;
  for (const char* p = VELK_FAKE_VSCAL; *p; ++p) lib += char16_t(*p);
  HMODULE fake = LoadLibraryW(lib.c_str());
  ASSERT_NE(fake, nullptr);
  auto reset = reinterpret_cast<void (*)(int)>(GetProcAddress(fake, "FakeVscalReset"));
  auto calls = reinterpret_cast<int (*)(uint32_t*, int)>(GetProcAddress(fake, "FakeVscalCalls"));
  ASSERT_TRUE(reset && calls);
  uint32_t got[16] = {};
  reset(0);
  { CVideoScaler s(1920, 1080, lib.c_str()); }
  ASSERT_EQ(calls(got, 2), 2);
  const uint32_t size[8] = {0x20000001, 1920, 1080, 1920, 1080, 1920, 1080, 0};
  const uint32_t method[8] = {0x20000002, 0x20000001, 0, 100, 0, 0, 0, 0};
  // Each recorded call takes eight words, so the second starts at got + 8. The first carries its
  // id and six size words, hence seven are compared.
  EXPECT_EQ(std::vector<uint32_t>(got, got + 7), std::vector<uint32_t>(size, size + 7));
  EXPECT_EQ(std::vector<uint32_t>(got + 8, got + 16), std::vector<uint32_t>(method, method + 8));
  // In this mode one call is recorded where two were before: the scaler stops after the output
  // size and doesn't send the method.
  reset(1);
  { CVideoScaler s(1920, 1080, lib.c_str()); }
  EXPECT_EQ(calls(got, 2), 1);
  // Must come last, because `reset` and `calls` point into the library and the scalers that use it
  // have to be gone.
  FreeLibrary(fake);
}

// ---- the shared library --------------------------------------------------

TEST_F(CapApiTest, LibraryExportsTheResamplerUnderItsSignatures) {
  std::u16string path;
  for (const char* p = VELK_CAPAPI_PATH; *p; ++p) path += char16_t(*p);
  HMODULE lib = LoadLibraryW(path.c_str());
  ASSERT_NE(lib, nullptr);
  using Create = long (*)(void**);
  using Release = long (*)(void*);
  // The names are C++ mangled and spell out the parameter types, "PPv" being void**, so finding a
  // name also proves the parameters. The return type is not part of it and rests on the casts
  // here.
  auto create = reinterpret_cast<Create>(GetProcAddress(lib, "_Z24VelkCreateAudioResamplerPPv"));
  auto release = reinterpret_cast<Release>(GetProcAddress(lib, "_Z25VelkReleaseAudioResamplerPv"));
  ASSERT_TRUE(create && release);
  EXPECT_NE(GetProcAddress(lib, "_Z23VelkInitializeResamplerPv24_VLQ_RESAMPLE_AUDIO_INFOS0_"), nullptr);
  EXPECT_NE(GetProcAddress(lib, "_Z14VelkDoResamplePvPhS0_jPj"), nullptr);
  EXPECT_EQ(GetProcAddress(lib, "_ZN10VelkCapAPI14CountDeviceNumEv"), nullptr);  // nothing internal
  void* h = nullptr;
  EXPECT_EQ(create(&h), 0);
  // A second create without a release in between is answered with 1 instead of 0.
  EXPECT_EQ(create(&h), 1);
  EXPECT_EQ(release(h), 0);
  FreeLibrary(lib);
}

// ---- logger --------------------------------------------------------------

const std::regex kLinePattern(
    R"(^\d\d/\d\d/\d\d \[\d\d:\d\d:\d\d:\d\d\d\] \[PID:\d{4,}\] \[TID:\d{4,}\] (.*)\r$)");

class CapApiLog : public CapApiTest {
 protected:
  std::string Log() const { return FromUtf16(velktest::read_file(Path("app/VelkCapAPI.log"))); }
  std::string LogPath(int n = 0) const {
    if (!n) return Path("app/VelkCapAPI.log");
    char b[16];
    // Two digits with a leading zero, so number 1 is "VelkCapAPI_[01].log".
    snprintf(b, sizeof b, "_[%02d].log", n);
    return Path("app/VelkCapAPI") + b;
  }
  int RunApp(const std::vector<std::string>& args, const std::string& settings) {
    // Runs the helper to its end, so the log is complete when this returns.
    Helper h(AppHelper(settings), args, Path("out.txt"));
    return h.Wait();
  }
};

TEST_F(CapApiLog, RotationAtLoadKeepsLogNumFiles) {
  struct Case {
    // Counts the current file too: 2 keeps it and "[01]", while 1 and 0 keep no numbered file.
    // With 5 and four old files, each moves up by one and the content of "[04]" is dropped.
    int logNum;
    // 600000 bytes cause a rotation and 512000 do not, so a file of exactly that size is still
    // appended to.
    size_t size;
    // Numbered files before (their marker is their number) and after (the
    // marker each should hold; 0 = the old current file, -1 = gone).
    std::vector<int> before;
    std::map<int, int> after;
    bool currentKept;
  } cases[] = {
      {5, 600000, {1, 2, 3, 4}, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, -1}}, false},
      {5, 600000, {1, 2}, {{1, 0}, {2, 1}, {3, 2}, {4, -1}}, false},
      {2, 600000, {1}, {{1, 0}, {2, -1}}, false},
      {1, 600000, {}, {{1, -1}}, false},
      {0, 600000, {}, {{1, -1}}, false},
      {5, 512000, {1}, {{1, 1}, {2, -1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("LOG_NUM " + std::to_string(c.logNum) + " size " + std::to_string(c.size));
    // Clears the numbered files of the case before, which would otherwise be taken for results of
    // this one.
    fs::remove_all(Path("app"));
    // Called just to create the folder, so that the old logs can be laid in it before the helper
    // starts.
    AppHelper("");
    std::string old(c.size, 'o');
    velktest::write_file(LogPath(), old);
    for (int n : c.before) velktest::write_file(LogPath(n), "file " + std::to_string(n));
    ASSERT_EQ(RunApp({"attach", "log", "1", "1"},
                     "[DEBUG]\nLOG_LEVEL=0\nLOG_NUM=" + std::to_string(c.logNum) + "\n"),
              0);
    for (auto [n, marker] : c.after) {
      std::string got = velktest::read_file(LogPath(n));
      if (marker < 0) {
        EXPECT_FALSE(velktest::file_exists(LogPath(n))) << n;
      }
      else if (marker == 0) EXPECT_EQ(got, old) << n;
      else EXPECT_EQ(got, "file " + std::to_string(marker)) << n;
    }
    std::string current = velktest::read_file(LogPath());
    if (c.currentKept) {
      EXPECT_EQ(current.compare(0, old.size(), old), 0);
      EXPECT_GT(current.size(), old.size());
    } else {
      EXPECT_LT(current.size(), 1000u);  // begun anew by the first line
      EXPECT_NE(FromUtf16(current).find("[Helper] line 0"), std::string::npos);
    }
  }
}

TEST_F(CapApiLog, SettingsFileAndLevels) {
  // No "setting.ini": nothing is written at all.
  ASSERT_EQ(RunApp({"attach", "log", "1", "3"}, ""), 0);
  EXPECT_FALSE(velktest::file_exists(LogPath()));

  // Level 0: ERROR lines only (start-up writes DEBUG lines).
  ASSERT_EQ(RunApp({"attach", "log", "1", "3"}, "[DEBUG]\nLOG_LEVEL=0\n"), 0);
  std::vector<std::string> lines = Lines(Log());
  // The three helper lines and nothing else, which shows that the start-up's own DEBUG lines were
  // held back.
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& l : lines) EXPECT_NE(l.find("[ERROR]"), std::string::npos) << l;

  // Level 1: ERROR and WARN lines, each copied to the debugger output;
  // level 0 copies none.
  for (int level : {0, 1}) {
    fs::remove(LogPath());
    const std::string debug = Path("debug" + std::to_string(level) + ".txt");
    // Helper copies the environment when it is constructed, so this must come before RunApp. It is
    // removed again before the ASSERT, so a failure doesn't pass it on to later tests.
    setenv("VELK_DEBUG_OUTPUT", ("file:" + debug).c_str(), 1);
    int rc = RunApp({"attach", "levels"}, "[DEBUG]\nLOG_LEVEL=" + std::to_string(level) + "\n");
    unsetenv("VELK_DEBUG_OUTPUT");
    ASSERT_EQ(rc, 0);
    std::string text = Log(), copied = velktest::read_file(debug);
    EXPECT_NE(text.find("[Helper] level 0"), std::string::npos) << level;
    EXPECT_EQ(text.find("[Helper] level 1") != std::string::npos, level == 1);
    EXPECT_EQ(text.find("[Helper] level 2"), std::string::npos);
    EXPECT_EQ(copied.find("[Helper] level 0") != std::string::npos, level == 1) << copied;
    EXPECT_EQ(copied.find("[Helper] level 1") != std::string::npos, level == 1) << copied;
  }

  // Level 2: the start-up's DEBUG lines too, with the mask and the path.
  fs::remove(LogPath());
  ASSERT_EQ(RunApp({"attach", "log", "1", "1"}, "[DEBUG]\nLOG_LEVEL=2\n"), 0);
  std::string text = Log();
  EXPECT_NE(text.find("[DEBUG] [VelkCapAPI] [DllMain] [ENTRY] DLL_PROCESS_ATTACH"), std::string::npos);
  EXPECT_NE(text.find("[DEBUG] [VelkCapAPI] [DllMain] [VALUE] s_dwRandomMask = "), std::string::npos);
  EXPECT_NE(text.find("[DEBUG] [VelkCapAPI] [DllMain] [EXIT] DLL_PROCESS_DETACH"), std::string::npos);
}

TEST_F(CapApiLog, LinesDecodeWithIconvToThePrefixFormat) {
  if (!velktest::have_tool("iconv")) GTEST_SKIP() << "iconv not installed";
  ASSERT_EQ(RunApp({"attach", "enum", "log", "2", "5"}, "[DEBUG]\nLOG_LEVEL=2\n"), 0);
  std::string decoded = velktest::run_capture("iconv -f UTF-16LE -t UTF-8 '" + LogPath() + "'");
  std::vector<std::string> lines = Lines(decoded);
  // The log command alone writes 2 * 5 = 10 lines, so more than ten means that start-up and
  // enumeration lines are among those checked.
  ASSERT_GT(lines.size(), 10u);
  for (const std::string& l : lines) {
    // Exit texts end in CR LF themselves and leave an empty line.
    if (l == "\r") continue;
    EXPECT_TRUE(std::regex_match(l, kLinePattern)) << l;
  }
  EXPECT_NE(decoded.find("[DEBUG] [VelkCapAPI] [CountDeviceNum] [ENTER] "), std::string::npos);
}

TEST_F(CapApiLog, LongTextIsCutAtTheLineLimit) {
  std::string exe = AppHelper("[DEBUG]\nLOG_LEVEL=0\n");
  Helper h(exe, {"attach", "long", "5000"}, Path("out.txt"));
  ASSERT_EQ(h.Wait(), 0);
  std::string raw = velktest::read_file(LogPath());
  // 2000 characters of two bytes each. The limit covers the prefix and the CR LF as well, so the
  // text loses its tail and the line ending survives.
  ASSERT_EQ(raw.size(), 2000u * 2);
  // The length is given because the string contains zero bytes, at which it would otherwise end.
  EXPECT_EQ(raw.substr(raw.size() - 4), std::string("\r\0\n\0", 4));
}

TEST_F(CapApiLog, ConcurrentProcessesAndThreadsWriteWholeLines) {
  std::string exe = AppHelper("[DEBUG]\nLOG_LEVEL=0\n");
  Helper a(exe, {"attach", "wait", Path("go"), "log", "4", "5000"}, Path("a.txt"));
  Helper b(exe, {"attach", "wait", Path("go"), "log", "4", "5000"}, Path("b.txt"));
  // Both helpers hold at "go" until it exists, so that they write at the same time and not one
  // after the other.
  velktest::write_file(Path("go"), "");
  ASSERT_EQ(a.Wait(), 0);
  ASSERT_EQ(b.Wait(), 0);
  std::vector<std::string> lines = Lines(Log());
  // 2 processes * 4 threads * 5000 lines. A torn or merged line would change this number or fail
  // the pattern below.
  ASSERT_EQ(lines.size(), 40000u);
  std::map<std::string, std::set<int>> seen;  // "pid thread" -> line numbers
  const std::regex text(R"(\[ERROR\] \[VelkCapAPI\] \[Helper\] line (\d+) of thread (\d) pid (\d+))");
  for (const std::string& l : lines) {
    std::smatch m, t;
    ASSERT_TRUE(std::regex_match(l, m, kLinePattern)) << l;
    // A named copy is needed because the matches in `t` point into this string and are read after
    // the match.
    std::string body = m[1];
    ASSERT_TRUE(std::regex_match(body, t, text)) << body;
    seen[t[3].str() + " " + t[2].str()].insert(std::stoi(t[1]));
  }
  ASSERT_EQ(seen.size(), 8u);
  // The set drops repeats, so 5000 different numbers for a writer mean that none of its lines was
  // lost or written twice.
  for (auto& [who, numbers] : seen) EXPECT_EQ(numbers.size(), 5000u) << who;
}

// ---- start-up files ------------------------------------------------------

// The capture library's own files in the debug folder (the recording
// library it links keeps its trace there too, and makes the folder).
std::vector<std::string> CaptureDebugFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    // rfind with position 0 can match at the start only, which makes it a test for the prefix.
    if (name.rfind("VelkRecordAPI", 0) != 0) files.push_back(name);
  }
  // A directory is listed in no fixed order, and the caller looks at the files by index.
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(CapApiTest, LeakReportAndCrashDumpShareOneDebugFolder) {
  // Without the folder the process still ends through the filter (the
  // recording library, loaded first, makes the folder).
  {
    Helper h(VELK_CAPAPI_HELPER, {"load", "crash"}, Path("out1.txt"));
    EXPECT_NE(h.Wait(), 0);
    EXPECT_FALSE(h.Says("survived"));
    EXPECT_FALSE(fs::exists(Path("c/debuglog")));
  }
  // The first run left the recording library's folder behind, so the second part starts from a
  // folder of known spelling.
  fs::remove_all(Path("c"));
  fs::create_directories(Path("c/DebugLog"));
  Helper h(VELK_CAPAPI_HELPER, {"load", "crash"}, Path("out2.txt"));
  EXPECT_NE(h.Wait(), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Path("c"))) names.push_back(e.path().filename().string());
  // A second folder that differed just in the case of its letters would show up in this list.
  EXPECT_EQ(names, std::vector<std::string>{"DebugLog"});
  std::vector<std::string> files = CaptureDebugFiles(Path("c/DebugLog"));
  ASSERT_EQ(files.size(), 2u);
  // Sorting puts 'D' before 'V', so the dump is first and the leak report second.
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(DumpFile\d+_\d+_\d+_\d+\.dmp)"))) << files[0];
  EXPECT_EQ(files[1], "VelkCapAPI_leak.txt");
  EXPECT_GT(fs::file_size(Path("c/DebugLog/" + files[0])), 0u);
}

// ---- across processes ----------------------------------------------------

TEST_F(CapApiTest, ProcessesShareMaskAndReservationsUntilTheLastHasGone) {
  WriteCards("[Card a]\nModel=K07\nSerial=SN-A\n");
  std::string exe = AppHelper("[DEBUG]\nLOG_LEVEL=2\n");
  // "never" is not created by anyone, so A holds its reservation until it is killed and gets no
  // chance to release it.
  Helper a(exe, {"load", "attach", "enum", "select", "0", "1", "mask", "touch", Path("a-ready"), "wait", Path("never")},
           Path("a.txt"));
  ASSERT_TRUE(WaitFor([&] { return velktest::file_exists(Path("a-ready")); })) << a.Output();
  // B prints the reservation twice, before and after "b-check", so that the second reading falls
  // after A's death.
  Helper b(exe,
           {"load", "attach", "enum", "select", "0", "1", "select", "0", "2", "reserved", "0", "mask", "touch",
            Path("b-ready"), "wait", Path("b-check"), "reserved", "0", "touch", Path("b-done"), "wait", Path("b-go")},
           Path("b.txt"));
  ASSERT_TRUE(WaitFor([&] { return velktest::file_exists(Path("b-ready")); })) << b.Output();
  EXPECT_TRUE(a.Says("select 0 1 1"));
  EXPECT_TRUE(b.Says("select 0 1 0"));  // A has the primary stream
  EXPECT_TRUE(b.Says("select 0 2 1"));  // B gets the other one
  // 15 covers both streams, although each belongs to a different process: the table holds one
  // combined value per device.
  EXPECT_TRUE(b.Says("reserved 0 15"));

  // Both logged the same non-zero mask, bits only in positions 8 to 22.
  std::string log = FromUtf16(velktest::read_file(Path("app/VelkCapAPI.log")));
  std::regex maskLine(R"(\[PID:(\d+)\] \[TID:\d+\] \[DEBUG\] \[VelkCapAPI\] \[DllMain\] \[VALUE\] s_dwRandomMask = ([0-9a-f]+))");
  std::map<std::string, std::string> masks;
  // Keyed by process, so several mask lines from one process count once and the check for two
  // entries really needs two processes.
  for (auto it = std::sregex_iterator(log.begin(), log.end(), maskLine); it != std::sregex_iterator(); ++it)
    masks[(*it)[1]] = (*it)[2];
  ASSERT_GE(masks.size(), 2u) << log.substr(0, 2000);
  std::set<std::string> values;
  for (auto& [pid, m] : masks) values.insert(m);
  ASSERT_EQ(values.size(), 1u);
  unsigned long mask = std::stoul(*values.begin(), nullptr, 16);
  EXPECT_NE(mask, 0u);
  EXPECT_EQ(mask & ~0x7FFF00ul, 0u);
  EXPECT_TRUE(a.Says("mask " + *values.begin()));

  // A is killed; its reservation stays while B has the library loaded.
  a.Kill();
  // Given after Kill has returned, so B can't take its second reading while A is still alive.
  velktest::write_file(Path("b-check"), "");
  ASSERT_TRUE(WaitFor([&] { return velktest::file_exists(Path("b-done")); })) << b.Output();
  std::vector<std::string> out = Lines(b.Output());
  // Looks for whole lines, and needs two: the reading before A was killed and the equal one after
  // it.
  EXPECT_EQ(std::count(out.begin(), out.end(), "reserved 0 15"), 2);
  velktest::write_file(Path("b-go"), "");
  ASSERT_EQ(b.Wait(), 0);

  // Both gone: a new process finds the table afresh.
  Helper c(exe, {"attach", "count", "reserved", "0"}, Path("c.txt"));
  ASSERT_EQ(c.Wait(), 0);
  // C doesn't enumerate, so -1 is the table's starting value. B's count would appear here if the
  // old table had survived.
  EXPECT_TRUE(c.Says("count -1")) << c.Output();
  EXPECT_TRUE(c.Says("reserved 0 0")) << c.Output();
}

TEST_F(CapApiTest, EnumerationCutShortByAKilledProcessIsDoneAgain) {
  const std::string cards = "[Card a]\nModel=K07\nSerial=SN-A\n[Card b]\nModel=K10\nSerial=SN-B\n";
  // The Stall line joins the last section, card b, so both records of card a are stored before the
  // enumeration hangs.
  WriteCards(cards + "Stall=Get.1012\n");
  // This process keeps the table alive across the helpers.
  ASSERT_TRUE(ProcessAttach(nullptr));
  std::string exe = AppHelper("[DEBUG]\nLOG_LEVEL=2\n");
  {
    Helper a(exe, {"attach", "enum"}, Path("a.txt"));
    // A stalls reading card b's serial number, holding the mutex.
    ASSERT_TRUE(WaitFor([&] {
      std::string log = FromUtf16(velktest::read_file(Path("app/VelkCapAPI.log")));
      int entered = 0;
      for (size_t at = log.find("[GetDeviceSerialNum] [ENTER]"); at != std::string::npos;
           at = log.find("[GetDeviceSerialNum] [ENTER]", at + 1))
        ++entered;
      // K07 reads its serial for each of its two channels and K10 for its one, so the third entry
      // is the read that stalls.
      return entered == 3;
    }));
    a.Kill();
  }
  // The count is still -1 although card a's records were already in, so a half-done enumeration
  // isn't taken for a finished one.
  EXPECT_EQ(SharedDeviceTable()->lDeviceNum, -1);
  WriteCards(cards);
  Helper b(exe, {"attach", "enum"}, Path("b.txt"));
  ASSERT_EQ(b.Wait(), 0);
  // Two devices, and 1 for success: B got past the mutex that A held when it died and enumerated
  // from the beginning.
  EXPECT_TRUE(b.Says("count 2 1")) << b.Output();
  EXPECT_EQ(SharedDeviceTable()->lDeviceNum, 2);
  // Records 0 and 1 are the K07 pair and 2 is the K10. Leftovers of the broken run would have
  // pushed it further back or filled record 3.
  EXPECT_EQ(SharedDeviceTable()->records[2].lDeviceType, 19);
  EXPECT_EQ(SharedDeviceTable()->records[3].lDeviceType, -1);
  // This process sees the result without enumerating itself.
  EXPECT_TRUE(CountDeviceNum());
  ProcessDetach();
}

}  // namespace
