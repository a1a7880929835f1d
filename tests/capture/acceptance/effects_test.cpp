// The exports' effects on a simulated K07, one scenario per family, read
// back by ffprobe and sox: settings that read back, lists in two calls,
// encoder and audio switches in the recorded files, a still, a separate
// sound device's tone and the device table. None of them depends on the
// card keeping pace (an output rate's pictures over time are checked in
// acceptance_test.cpp).
#include "acceptance_fixture.h"

namespace capacceptance {
namespace {

using CaptureEffects = CaptureAcceptance;

TEST_F(CaptureEffects, SettersReadBackThroughTheirGetters) {
  Result r = Run({"round-trip"});
  ASSERT_EQ(r.Num("create"), 0) << r.text;
  const std::vector<std::pair<std::string, long>> expected = {
      {"rotate", 1},          {"mirror", 2},         {"enhance", 3},
      {"deinterlace", 2},     {"noise", 1},          {"output_rate", 1500},
      {"preview", 0},         {"aspect", 1},         {"audio_preview", 0},
      {"audio_record", 0},     {"clipping", 639 * 10000 + 479},
      {"downscale", 2},
      {"color", 200},         {"h264", 4000 * 1000 + 10}, {"aac", 7 * 100000 + 44100},
      {"file_size", 10}};
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(r.Num(key + "_set"), 0) << key << "\n" << r.text;
    EXPECT_EQ(r.Num(key + "_get"), 0) << key;
    EXPECT_EQ(r.Num(key), value) << key;
  }
}

TEST_F(CaptureEffects, ListsComeInTwoCallsAndAShortArrayIsRefused) {
  velktest::write_file(velk::cards::card_file_path(),
                       "[Card 1]\nModel=K07\nSignal=1920x1080@29.97p,48000\n\n"
                       "[Sound l]\nName=Line In\nTone=440\n\n[Sound m]\nName=Desk Microphone\nTone=880\n");
  Result r = Run({"lists"});
  for (const char* list : {"sources", "resolutions", "rates", "sampling"}) {
    const std::string k = list;
    SCOPED_TRACE(k);
    EXPECT_EQ(r.Num(k + "_count_rc"), 0) << r.text;
    ASSERT_GT(r.Num(k + "_count"), 0);
    EXPECT_EQ(r.Num(k + "_list_rc"), 0);
    EXPECT_EQ(r.Num(k + "_after"), 1) << "written past the count";
    EXPECT_EQ(r.Num(k + "_short_rc"), -4);
    EXPECT_EQ(r.Num(k + "_short_needed"), r.Num(k + "_count"));
    EXPECT_EQ(r.Num(k + "_short_untouched"), 1);
  }
  EXPECT_EQ(r.Num("devices_count"), 2);
  EXPECT_EQ(r.Num("devices_list_rc"), 0);
  EXPECT_EQ(r.Num("devices_short_rc"), -4);
  EXPECT_EQ(r.Num("devices_short_needed"), 2);
  EXPECT_EQ(r.Num("devices_short_untouched"), 1);
}

TEST_F(CaptureEffects, H264SettingGivesItsBitRateAndKeyFrameDistance) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe missing";
  // Grain in the pattern, so that 4000 kbit/s are needed; unpaced, so the
  // encoder is not held to real time.
  velktest::write_file(velk::cards::card_file_path(),
                       "[Settings]\nUnpaced=1\n\n[Card 1]\nModel=K07\nSignal=1920x1080@29.97p,48000\nGrain=1\n");
  const std::string file = Path("h264.ts");
  Result r = Run({"record-with", "h264-4000-gop10", "13", "4", file});
  ASSERT_EQ(r.Num("setting"), 0) << r.text;
  ASSERT_EQ(r.Num("record"), 0) << r.text;
  const std::vector<velktest::ProbePacket> packets = velktest::ProbePackets(file, "v:0");
  ASSERT_GT(packets.size(), 30u);
  std::vector<size_t> keys;
  for (size_t i = 0; i < packets.size(); ++i)
    if (packets[i].key) keys.push_back(i);
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], 0u);
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(keys[i] - keys[i - 1], 10u) << "key frame " << i;
  // The rate over whole groups of pictures, from the first key frame to the
  // last: a group cut off at the end would weigh its key frame more (a host
  // that keeps few pictures has a larger share of them).
  const std::vector<std::string> sizes = velktest::ProbeCsv(file, "-select_streams v:0 -show_entries packet=size");
  ASSERT_EQ(sizes.size(), packets.size());
  long long bytes = 0;
  for (size_t i = keys.front(); i < keys.back(); ++i) bytes += std::atoll(sizes[i].c_str());
  const double seconds = packets[keys.back()].time - packets[keys.front()].time;
  const double kbits = bytes * 8 / seconds / 1000;
  EXPECT_NEAR(kbits, 4000, 600) << bytes << " bytes in " << keys.back() - keys.front() << " of " << packets.size()
                                << " pictures";
}

TEST_F(CaptureEffects, RecordingWithoutAudioHasNoAudioStream) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe missing";
  const std::string file = Path("silent.mp4");
  Result r = Run({"record-with", "no-audio", "8", "3", file});
  ASSERT_EQ(r.Num("setting"), 0) << r.text;
  ASSERT_EQ(r.Num("record_stop"), 0) << r.text;
  EXPECT_FALSE(velktest::ProbeStream(file, "v:0").empty());
  EXPECT_TRUE(velktest::ProbeStream(file, "a").empty());
}

TEST_F(CaptureEffects, SingleImageIsAFileAtTheFinalSize) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe missing";
  const std::string file = Path("still.jpg");
  Result r = Run({"still", file});
  ASSERT_EQ(r.Num("still"), 0) << r.text;
  ASSERT_EQ(r.Num("still_file"), 1);
  const velktest::ProbeFields image = velktest::ProbeStream(file, "v:0");
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image.at("width"), "1920");
  EXPECT_EQ(image.at("height"), "1080");
}

TEST_F(CaptureEffects, ChosenSoundDeviceIsWhatTheWavCaptureHolds) {
  if (!HaveTools()) GTEST_SKIP() << "sox missing";
  velktest::write_file(velk::cards::card_file_path(),
                       "[Card 1]\nModel=K07\nSignal=1920x1080@29.97p,48000\n\n"
                       "[Sound m]\nName=Desk Microphone\nTone=880\n\n[Sound l]\nName=Line In\nTone=440\n");
  const std::string file = Path("line.wav");
  Result r = Run({"outside-audio", "Line In", "3", file});
  ASSERT_EQ(r.Num("found"), 1) << r.text;
  ASSERT_EQ(r.Num("choose"), 0) << r.text;
  ASSERT_EQ(r.Num("wav"), 0) << r.text;
  EXPECT_NEAR(ToneHz(file, 440), 440, 1.5);
}

TEST_F(CaptureEffects, DeviceTableGivesTheFamilyIdAndTwelveSerialBytes) {
  velktest::write_file(velk::cards::card_file_path(), "[Card 1]\nModel=K21_HN\nSerial=SN-K21-00042\n");
  Result r = Run({"device-table"});
  EXPECT_EQ(r.Num("type_rc"), 0) << r.text;
  EXPECT_EQ(r.Num("type"), 38);
  EXPECT_EQ(r.Num("serial_rc"), 0);
  EXPECT_EQ(r.Num("canary"), 1) << "written past the 12 bytes";
  EXPECT_EQ(r.Str("serial"), "SN-K21-00042");
}

}  // namespace
}  // namespace capacceptance
