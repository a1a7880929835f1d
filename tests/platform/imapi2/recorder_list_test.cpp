// The recorder list: what each key gives, the defaults of each medium
// type, refused lines, and the check of a medium's sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "testing.h"
#include "velk_recorders.h"

namespace {

using velk::recorders::Recorder;
using velk::recorders::RecorderList;
using velk::recorders::State;

// Recorder A sets most keys and leaves speed, capacity and image to their defaults, B overrides
// the defaults, and C gives its medium type as a number.
TEST(RecorderListTest, KeysAndTypeDefaults) {
  velktest::TempRoot root;  // @n counts are kept per root
  RecorderList list;
  std::string error;
  ASSERT_TRUE(velk::recorders::parse_recorder_list(
      "[Recorder A]\nVendor=ACME\nProduct=Burner 9\nVolumes=E:\\ F:\\mnt\\\nMedia=DVD+R\nState=appendable\n"
      "Sessions=0 2000\nOwner=Other app\nFail=Write:0xC0AA020D@1 get_VendorId:0x80004005\n"
      "[Recorder B]\nMedia=CD-RW\nTray=open\nDataWriter=0\nCapacity=1000\nSpeed=10\nId=\\\\?\\my#id\n"
      "[recorder c]\nMedia=19\nUpsideDown=yes\nIncompatible=1\nImage=/abs/disc.iso\n",
      &list, &error))
      << error;
  // The third header is written in lower case, so this count also shows that the section kind is
  // matched without regard to case.
  ASSERT_EQ(list.recorders.size(), 3u);
  const Recorder& a = list.recorders[0];
  EXPECT_EQ(a.vendor, "ACME");
  EXPECT_EQ(a.product, "Burner 9");
  EXPECT_EQ(a.volumes, (std::vector<std::string>{"E:\\", "F:\\mnt\\"}));
  // A type name is turned into its IMAPI number: DVD+R is 6 and CD-RW is 3. The number itself is
  // accepted too, as in Media=19.
  EXPECT_EQ(a.media, 6);
  // Capacity counts blocks of 2048 bytes, so this default is 4700372992 bytes.
  EXPECT_EQ(a.capacity, 2295104u);
  EXPECT_EQ(a.speed, 10800u);
  EXPECT_FALSE(a.rewritable);
  EXPECT_EQ(a.state, State::Appendable);
  EXPECT_EQ(a.sessions, (std::vector<uint32_t>{0, 2000}));
  EXPECT_EQ(a.owner, "Other app");
  // Without Image= the file is named after the section header.
  EXPECT_EQ(a.image, "Recorder A.iso");
  EXPECT_TRUE(a.data_writer);
  EXPECT_TRUE(a.has_medium());
  ASSERT_EQ(a.fails.size(), 2u);
  EXPECT_EQ(a.fails[0].hr, HRESULT(0xC0AA020D));
  EXPECT_EQ(a.fails[0].count, 1);
  // A rule without @n gets -1, which means no limit; get_VendorId below fails on both calls.
  EXPECT_EQ(a.fails[1].count, -1);
  const Recorder& b = list.recorders[1];
  EXPECT_EQ(b.media, 3);
  EXPECT_TRUE(b.rewritable);
  EXPECT_TRUE(b.tray_open);
  // An open tray hides the medium, although Media= is set.
  EXPECT_FALSE(b.has_medium());
  EXPECT_FALSE(b.data_writer);
  EXPECT_EQ(b.capacity, 1000u);
  EXPECT_EQ(b.id, "\\\\?\\my#id");
  const Recorder& c = list.recorders[2];
  EXPECT_EQ(c.capacity, 12219392u);
  EXPECT_TRUE(c.rewritable);
  EXPECT_TRUE(c.upside_down && c.incompatible);
  // Neither section has an Id=, yet their made-up ids must differ.
  EXPECT_NE(a.id, c.id);
  // Ids are found without regard to case. The result points into the list's own vector, so it
  // holds only while that vector is not changed.
  EXPECT_EQ(list.find(u"\\\\?\\MY#ID"), &b);
  EXPECT_EQ(list.find(u"none"), nullptr);

  // @n rules fail the first n calls only.
  HRESULT hr = 0;
  // Each matching call uses up one of the rule's count, so the order of these calls matters: the
  // first Write spends the @1 and the second goes through. The code is written to hr when the
  // answer is true.
  EXPECT_TRUE(velk::recorders::should_fail(a, "Write", &hr));
  EXPECT_EQ(hr, HRESULT(0xC0AA020D));
  EXPECT_FALSE(velk::recorders::should_fail(a, "Write", &hr));
  EXPECT_TRUE(velk::recorders::should_fail(a, "get_VendorId", &hr));
  EXPECT_TRUE(velk::recorders::should_fail(a, "get_VendorId", &hr));
  EXPECT_FALSE(velk::recorders::should_fail(a, "EjectMedia", &hr));
}

TEST(RecorderListTest, BadSectionsAreRefusedWithTheirName) {
  // Each text maps to a piece of the message it must cause. The ids x and X clash because lookup
  // ignores case, and 256 characters are one more than a value may have.
  const std::map<std::string, std::string> cases = {
      {"[Drive 1]\n", "[Drive 1] unknown section kind"},
      {"[Recorder 1]\nMedia=LaserDisc\n", "bad Media=LaserDisc"},
      {"[Recorder 1]\nMedia=20\n", "bad Media=20"},
      {"[Recorder 1]\nState=full\n", "bad State=full"},
      {"[Recorder 1]\nTray=ajar\n", "bad Tray=ajar"},
      {"[Recorder 1]\nCapacity=-5\n", "bad Capacity=-5"},
      {"[Recorder 1]\nSpeed=0\n", "bad Speed=0"},
      {"[Recorder 1]\nSessions=10 5\n", "not increasing"},
      {"[Recorder 1]\nFail=Write\n", "bad Fail= Write"},
      {"[Recorder 1]\nFail=Write:0x1@x\n", "bad Fail="},
      {"[Recorder 1]\nDataWriter=maybe\n", "bad DataWriter="},
      {"[Recorder 1]\nId=x\n[Recorder 2]\nId=X\n", "[Recorder 2] Id= used twice"},
      {"[Recorder 1]\nVendor=" + std::string(256, 'v') + "\n", "longer than 255"},
  };
  for (const auto& [text, want] : cases) {
    RecorderList list;
    std::string error;
    EXPECT_FALSE(velk::recorders::parse_recorder_list(text, &list, &error)) << text;
    EXPECT_NE(error.find(want), std::string::npos) << text << " -> " << error;
    // Nothing is kept of a refused text, not even a good section before the bad one, as in the
    // case with two ids.
    EXPECT_TRUE(list.recorders.empty());
  }
}

// A medium of `blocks` blocks with a primary volume descriptor at each
// `pvds` block, giving the volume size `sizes`.
struct Medium {
  std::vector<uint8_t> bytes;
  // The vector starts zeroed, so blocks without a descriptor hold no identifier. Each descriptor's
  // block must be below the block count; the constructor does not check it.
  Medium(uint32_t blocks, const std::vector<std::pair<uint32_t, uint32_t>>& pvds) : bytes(size_t(blocks) * 2048) {
    for (auto [at, size] : pvds) {
      uint8_t* p = bytes.data() + size_t(at) * 2048;
      p[0] = 1;
      std::memcpy(p + 1, "CD001", 5);
      p[6] = 1;
      // The volume size is stored twice, low byte first at 80 to 83 and high byte first at 84 to
      // 87. A size of 40 puts 40 in bytes 80 and 87 and 0 in the rest.
      for (int i = 0; i < 4; ++i) {
        p[80 + i] = uint8_t(size >> (8 * i));
        p[87 - i] = uint8_t(size >> (8 * i));
      }
    }
  }
  bool read(uint32_t lba, uint8_t* out) const {
    // A block has to lie wholly inside the medium. With 40 blocks (81920 bytes) block 39 is the
    // last one read, and 40 gives false.
    if (size_t(lba + 1) * 2048 > bytes.size()) return false;
    std::memcpy(out, bytes.data() + size_t(lba) * 2048, 2048);
    return true;
  }
};

TEST(RecorderListTest, MediumLayoutChecksEverySession) {
  struct Case {
    State state;
    std::vector<uint32_t> sessions;
    Medium medium;
    bool ok;
    uint32_t used;
    const char* why;
  };
  // A session's descriptor is 16 blocks after its start, so a session at 40 has it at 56. Volume
  // sizes count from block 0: the second session of the third case says 100, not 60. Size 41 is
  // more than the 40 blocks present, 10 ends before the descriptor itself, and a first volume of
  // 40 blocks runs over a session at 20.
  const Case cases[] = {
      {State::Blank, {}, Medium(0, {}), true, 0, ""},
      {State::Appendable, {0}, Medium(40, {{16, 40}}), true, 40, ""},
      {State::Appendable, {0, 40}, Medium(100, {{16, 40}, {56, 100}}), true, 100, ""},
      {State::Closed, {0}, Medium(40, {{16, 40}}), true, 40, ""},
      {State::Appendable, {}, Medium(40, {{16, 40}}), false, 0, "no session"},
      {State::Blank, {0}, Medium(40, {{16, 40}}), false, 0, "blank medium lists sessions"},
      {State::Appendable, {0}, Medium(40, {}), false, 0, "no primary volume descriptor"},
      {State::Appendable, {0}, Medium(40, {{16, 41}}), false, 0, "bad volume size"},
      {State::Appendable, {0}, Medium(40, {{16, 10}}), false, 0, "bad volume size"},
      {State::Appendable, {0, 20}, Medium(60, {{16, 40}, {36, 60}}), false, 0, "inside the one before"},
      {State::Appendable, {50}, Medium(60, {}), false, 0, "past the image's end"},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.media = 6;
    // Larger than every medium in the table, so the capacity check plays no part in these cases.
    r.capacity = 1000;
    r.state = c.state;
    r.sessions = c.sessions;
    velk::recorders::MediumLayout layout;
    std::string why;
    auto read = [&](uint32_t lba, uint8_t* out) { return c.medium.read(lba, out); };
    EXPECT_EQ(velk::recorders::read_layout(r, c.medium.bytes.size(), read, &layout, &why), c.ok) << why;
    // A refused layout must report 0 used blocks.
    EXPECT_EQ(layout.used_blocks, c.used);
    // An accepted case has an empty text here, which is found at position 0 of any message.
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // Bytes that are not whole blocks, or more than the medium holds.
  Recorder r;
  r.capacity = 10;
  velk::recorders::MediumLayout layout;
  std::string why;
  // This reader always fails, so no contents are given and only the sizes differ: 2049 is one byte
  // over a block, and 11 blocks exceed the capacity of 10.
  auto none = [](uint32_t, uint8_t*) { return false; };
  EXPECT_FALSE(velk::recorders::read_layout(r, 2049, none, &layout, &why));
  EXPECT_FALSE(velk::recorders::read_layout(r, 11 * 2048, none, &layout, &why));
  EXPECT_NE(why.find("larger than the medium"), std::string::npos);
}

}  // namespace
