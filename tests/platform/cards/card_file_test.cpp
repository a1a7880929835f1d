// The card data file reader: what a file installs, and clear errors for
// what it cannot take.
#include <gtest/gtest.h>

#include "velk_cards.h"

namespace cardtest {
namespace {

using velk::cards::CardSet;
using velk::cards::parse_card_file;

// The camera comes first, the card second and the sound device last, so the test can tell file
// order from an order grouped by kind.
TEST(CardFile, ReadsCardsOthersAndSettingsInFileOrder) {
  CardSet set;
  std::string error;
  ASSERT_TRUE(
      parse_card_file("[Settings]\nUnpaced=1\n"
                      "[Camera 1]\nName=USB Video Device\nPath=\\\\?\\usb#vid_046d&pid_0825#1#{x}\\global\n"
                      "[Card A]\nModel=k07\nSerial=SER000000001\nSignal=1280x720@59.94p,44100\n"
                      "Signal2=none\nChannels=2\nFail=Get.1021@1 BindToObject\n"
                      "[Sound 1]\nName=Line In\n",
                      &set, &error))
      << error;
  EXPECT_TRUE(set.unpaced);
  ASSERT_EQ(1u, set.cards.size());
  ASSERT_EQ(2u, set.others.size());
  // One list has to point into two vectors. A card is stored as its index in cards, and another
  // device with index i as -1 - i, so that 0 can only mean a card. Here the camera is others[0]
  // and gives -1, the card gives 0, and the sound device is others[1] and gives -2.
  EXPECT_EQ((std::vector<int>{-1, 0, -2}), set.order);
  const velk::cards::Card& c = set.cards[0];
  // The file says k07, so the model lookup ignores case and the card points to the model's own
  // spelling.
  EXPECT_STREQ("K07", c.model->name);
  EXPECT_EQ("SER000000001", c.serial);
  ASSERT_EQ(2u, c.signals.size());
  EXPECT_TRUE(c.signals[0].present);
  EXPECT_EQ(1280, c.signals[0].width);
  EXPECT_EQ(720, c.signals[0].height);
  EXPECT_DOUBLE_EQ(59.94, c.signals[0].fps);
  EXPECT_FALSE(c.signals[0].interlaced);
  EXPECT_EQ(44100, c.signals[0].audio_rate);
  // Signal2=none keeps an entry with present false instead of dropping it, so the index in signals
  // still matches the channel.
  EXPECT_FALSE(c.signals[1].present);
  ASSERT_EQ(2u, c.fails.size());
  EXPECT_EQ("Get.1021", c.fails[0].call);
  EXPECT_EQ(1, c.fails[0].count);
  // A name without @ gets the count -1, which stands for no limit.
  EXPECT_EQ(-1, c.fails[1].count);

  // @1 fails the first call only, a bare name every call.
  EXPECT_TRUE(velk::cards::should_fail(c, "Get.1021"));
  // should_fail remembers earlier calls: the line above used up the single failure of Get.1021.
  // The order of these checks therefore matters, and an extra call before them would change the
  // results.
  EXPECT_FALSE(velk::cards::should_fail(c, "Get.1021"));
  EXPECT_TRUE(velk::cards::should_fail(c, "BindToObject"));
  EXPECT_TRUE(velk::cards::should_fail(c, "BindToObject"));
  EXPECT_FALSE(velk::cards::should_fail(c, "SetFormat"));
}

// Each text is refused for one reason, and words is the part of the message that names it. The
// serial has 13 characters, one too many, and 99999999999 does not fit a 32-bit int. 1920x1080@60p
// is well formed, so with K09 it fails on the model's size limit and not as a bad Signal.
TEST(CardFile, RefusesBadInputWithTheSectionInTheMessage) {
  struct Case {
    const char* text;
    const char* words;
  } cases[] = {
      {"[Card 1]\n", "needs Model="},
      {"[Card 1]\nModel=K99\n", "unknown model"},
      {"[Card 1]\nModel=K07\nChannels=0\n", "bad Channels"},
      {"[Card 1]\nModel=K07\nChannels=99999999999\n", "bad Channels"},
      {"[Card 1]\nModel=K07\nSerial=0123456789ABC\n", "at most 12"},
      {"[Card 1]\nModel=K07\nSignal=1920x@60p\n", "bad Signal"},
      {"[Card 1]\nModel=K07\nSignal=1921x1080@60p\n", "bad Signal"},
      {"[Card 1]\nModel=K07\nSignal=1920x1080@0p\n", "bad Signal"},
      {"[Card 1]\nModel=K07\nSignal=1920x1080@60x\n", "bad Signal"},
      {"[Card 1]\nModel=K07\nSignal=1920x1080@60p,7\n", "bad Signal"},
      {"[Card 1]\nModel=K09\nSignal=1920x1080@60p\n", "larger than the model"},
      {"[Card 1]\nModel=K07\nCase=title\n", "bad Case"},
      {"[Card 1]\nModel=K07\nFail=Get@x\n", "bad Fail"},
      {"[Camera 1]\nPath=x\n", "needs Name="},
      {"[Tuner 1]\nModel=K07\n", "unknown section kind"},
  };
  for (const Case& c : cases) {
    CardSet set;
    std::string error;
    EXPECT_FALSE(parse_card_file(c.text, &set, &error)) << c.text;
    EXPECT_NE(std::string::npos, error.find(c.words)) << c.text << " -> " << error;
    // Position 0 means that the message opens with the bracketed section name.
    EXPECT_EQ(0u, error.find('[')) << error;
  }
}

// The sections give only a model, so size, scan type, channel count, audio rate and serial have to
// be filled in by the reader.
TEST(CardFile, DefaultsComeFromTheModel) {
  CardSet set;
  std::string error;
  ASSERT_TRUE(parse_card_file("[Card 1]\nModel=K15_QUAD\n[Card 2]\nModel=K09\n[Card 3]\nModel=K17_SN\n", &set, &error));
  EXPECT_EQ(4, set.cards[0].channels);
  EXPECT_EQ(1920, set.cards[0].signals[0].width);
  EXPECT_EQ(48000, set.cards[0].signals[0].audio_rate);
  EXPECT_EQ(720, set.cards[1].signals[0].width);
  EXPECT_TRUE(set.cards[1].signals[0].interlaced);
  // A generated serial has the full 12 characters, the longest that a Serial= line may have.
  EXPECT_EQ(12u, set.cards[0].serial.size());
  EXPECT_NE(set.cards[0].serial, set.cards[1].serial);
  // The first card of its model is number 1.
  EXPECT_EQ(1, set.cards[2].number);
}

// The values reach both ends of the 32-bit counter: 0x80000001 sets only the highest and lowest
// bit, and 0xFFFFFFFF sets them all. A bit lost at either end would show at one of the sizes.
TEST(CardPattern, CounterReadsBackAtEverySize) {
  for (auto [w, h] : {std::pair{320, 240}, std::pair{720, 480}, std::pair{1920, 1080}, std::pair{64, 32}}) {
    // YUY2 takes two bytes per pixel, so 320x240 needs 153600 bytes. The buffer is reused for each
    // counter value, so a drawing must fully replace the counter left by the one before.
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 2);
    for (uint32_t n : {0u, 1u, 299u, 0x80000001u, 0xFFFFFFFFu}) {
      velk::cards::draw_yuy2_frame(frame.data(), w * 2, w, h, n, false);
      EXPECT_EQ(n, velk::cards::read_counter_yuy2(frame.data(), w * 2, w, h)) << w << "x" << h;
    }
  }
}

TEST(CardPattern, GrainChangesEveryPictureButNotTheCounter) {
  const int w = 720, h = 480;
  std::vector<uint8_t> clean(static_cast<size_t>(w) * h * 2), a(clean.size()), b(clean.size());
  velk::cards::draw_yuy2_frame(clean.data(), w * 2, w, h, 7, false);
  // Both copies start from the same picture, so a difference between a and b can come only from
  // the last argument, 7 or 8.
  a = clean;
  b = clean;
  velk::cards::add_yuy2_grain(a.data(), w * 2, w, h, 7);
  velk::cards::add_yuy2_grain(b.data(), w * 2, w, h, 8);
  EXPECT_EQ(7u, velk::cards::read_counter_yuy2(a.data(), w * 2, w, h));
  size_t changed = 0, differ = 0;
  // In YUY2 the even bytes are luma and the odd bytes chroma, hence the step of two.
  for (size_t i = 0; i < clean.size(); i += 2) {
    changed += a[i] != clean[i];
    differ += a[i] != b[i];
    EXPECT_EQ(clean[i + 1], a[i + 1]) << i;  // chroma untouched
  }
  // The buffer has 691200 bytes, of which 345600 are luma. A quarter of the buffer is 172800, so
  // more than half of the luma samples must change.
  EXPECT_GT(changed, clean.size() / 4);
  EXPECT_GT(differ, clean.size() / 4);
}

}  // namespace
}  // namespace cardtest
