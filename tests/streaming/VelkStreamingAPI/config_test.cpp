// The streaming configuration on its own: defaults and group resets of
// every property, the setters' refusals, text fields and their sizes, the
// triple's validation with the dump-path suffix, the URL, and the
// environment the defaults are built from.
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "streaming_config.h"
#include "testing.h"

namespace {

using VelkStreamingAPI::ConfigEnvironment;
using VelkStreamingAPI::StreamingConfig;

// Not every capability bit: under this mask the refusal table still rejects H.265 device 2, which
// is accepted with 0x200. It does allow the values the encoder table sets, such as VLQ_NS_H264_QSV
// to 1, which a mask of 0 refuses.
constexpr DWORD kAllCaps = VLQ_NS_CAPS_QSV_H264 | VLQ_NS_CAPS_QSV_H265 | VLQ_NS_CAPS_SW_H265;

// Fixed inputs, so that expected defaults can be written as literals whatever machine runs the
// tests. The documents and application data folders end without a backslash and the temp folder
// with one, so both forms pass through the code that builds the paths.
ConfigEnvironment TestEnvironment() {
  ConfigEnvironment env;
  env.localAddress = u"192.0.2.7";
  env.documentsFolder = u"C:\\Users\\Public\\Documents";
  env.appDataFolder = u"C:\\Users\\velk\\AppData\\Local";
  env.tempFolder = u"C:\\Users\\velk\\AppData\\Local\\Temp\\";
  // These two become the starting VLQ_NS_WMA_BITRATE and VLQ_NS_WMA_QUALITY; only the bit rate
  // returns to its value here on a group reset.
  env.wmaFirstBitrate = 48000;
  env.wmaFirstQuality = 90;
  return env;
}

// Cuts each UTF-16 unit to one char, which keeps the text only for ASCII. It serves to make
// comparisons and failure messages readable.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The start value -12345 is in none of the tables, so a getter that reports success without
// writing shows up as a wrong value. EXPECT is used because ASSERT cannot return from a non-void
// function.
int32_t EncoderValue(const StreamingConfig& c, DWORD id) {
  int32_t v = -12345;
  EXPECT_EQ(c.GetEncoderProperty(id, &v), VLQ_NS_EC_SUCCESS) << std::hex << id;
  return v;
}

int32_t NumberProperty(const StreamingConfig& c, DWORD id) {
  int32_t v = -12345;
  EXPECT_EQ(c.GetStreamingProperty(id, &v), VLQ_NS_EC_SUCCESS) << std::hex << id;
  return v;
}

// The 300 units exceed the largest fixed field (260) and the 258 characters an NDI text reads
// back. The '#' filling means that the getter has to write the terminator itself: the result is
// read up to the first zero.
std::u16string TextProperty(const StreamingConfig& c, DWORD id) {
  std::vector<WCHAR> buf(300, u'#');
  EXPECT_EQ(c.GetStreamingProperty(id, buf.data()), VLQ_NS_EC_SUCCESS) << std::hex << id;
  return std::u16string(buf.data());
}

// The streaming setter takes a pointer for numbers and texts alike, and the id decides how it is
// read. A number goes in by the address of a 32-bit value, even for the ports that are read as 16
// bits.
LONG SetNumber(StreamingConfig& c, DWORD id, int32_t v) { return c.SetStreamingProperty(id, &v); }
// No length is passed, so the setter finds the end of the text by its terminator.
LONG SetText(StreamingConfig& c, DWORD id, const std::u16string& v) { return c.SetStreamingProperty(id, v.c_str()); }
LONG SetEncoder(StreamingConfig& c, DWORD id, int32_t v) { return c.SetEncoderProperty(id, &v); }

constexpr int32_t kKept = 0x7FFFFFFF;  // a field its group reset leaves alone

// Encoder properties: the value of a new object, a valid other value, and
// the value after the group reset.
struct EncoderRow {
  DWORD id;
  int32_t fresh;
  // Has to differ from both fresh and reset, otherwise a set or a reset that did nothing would
  // pass unnoticed.
  int32_t other;
  // Kept apart from fresh because the two can differ: VLQ_NS_WMV_KEYFRAME starts at 8000 but
  // resets to 1000.
  int32_t reset;
};

// One object goes through the phases in order: read the fresh values, set all, read all, reset all
// groups, read again. Setting every row before reading any also catches a setter that writes into
// a neighbouring field.
TEST(StreamingConfigDefaults, EncoderPropertiesStartAndResetAsTheTableSays) {
  const ConfigEnvironment env = TestEnvironment();
  const std::vector<EncoderRow> rows = {
      {VLQ_NS_H264_BITRATE, 1000, 5000, 1000},  {VLQ_NS_H264_GOP, 30, 0, 30},
      {VLQ_NS_H264_BFRAMES, 0, 2, 0},           {VLQ_NS_H264_SEARCHMODE, 1, 2, 1},
      {VLQ_NS_H264_ITEM5, 4, 7, 4},             {VLQ_NS_H264_ITEM6, 3, 9, 3},
      {VLQ_NS_H264_QSV, 0, 1, kKept},           {VLQ_NS_H264_DEVICE, 1, 0, 1},  // reset: caps bit 0x1
      {VLQ_NS_MPEG2_BITRATE, 8000, 3000, 8000}, {VLQ_NS_WMV_KEYFRAME, 8000, 5, 1000},
      {VLQ_NS_WMV_RCMODE, 1, 0, 1},             {VLQ_NS_WMV_BITRATE, 3000, 24000, 3000},
      {VLQ_NS_WMV_QUALITY, 65, 100, 65},        {VLQ_NS_WMV_ITEM6, 4, 8, 4},
      {VLQ_NS_WMV_ITEM7, 3, 6, 3},              {VLQ_NS_H265_BITRATE, 1000, 80000, 1000},
      {VLQ_NS_H265_GOP, 30, 60, 30},            {VLQ_NS_H265_BFRAMES, 0, 3, 0},
      {VLQ_NS_H265_DEVICE, 1, 0, kKept},        {VLQ_NS_AAC_BITRATE, 4, 13, 4},
      {VLQ_NS_MPA_LAYER, 3, 2, 3},              {VLQ_NS_MPA_BITRATE, 4, 11, 4},
      {VLQ_NS_WMA_MODE, 1, 0, 1},               {VLQ_NS_WMA_BITRATE, 48000, 32000, 48000},
      {VLQ_NS_WMA_QUALITY, 90, 50, kKept},
  };
  // The mask matters here: the rows set the H.264 QSV flag to 1 and the H.265 device to 0, and
  // each is refused when its capability bit is absent.
  StreamingConfig c(env, kAllCaps);
  for (const EncoderRow& r : rows) EXPECT_EQ(EncoderValue(c, r.id), r.fresh) << std::hex << r.id;
  for (const EncoderRow& r : rows) EXPECT_EQ(SetEncoder(c, r.id, r.other), 0) << std::hex << r.id;
  for (const EncoderRow& r : rows) EXPECT_EQ(EncoderValue(c, r.id), r.other) << std::hex << r.id;
  // Every group reset takes a null value pointer.
  for (DWORD reset : {VLQ_NS_H264_RESET, VLQ_NS_MPEG2_RESET, VLQ_NS_WMV_RESET, VLQ_NS_H265_RESET, VLQ_NS_AAC_RESET,
                      VLQ_NS_MPA_RESET, VLQ_NS_WMA_RESET})
    EXPECT_EQ(c.SetEncoderProperty(reset, nullptr), 0) << std::hex << reset;
  // Rows marked kKept must still hold the value set before the reset: the QSV flag stays 1, the
  // H.265 device 0 and the WMA quality 50.
  for (const EncoderRow& r : rows)
    EXPECT_EQ(EncoderValue(c, r.id), r.reset == kKept ? r.other : r.reset) << std::hex << r.id;

  // The device defaults and the H.264 reset follow the capability mask.
  StreamingConfig bare(env, 0);
  // A new object starts with H.264 device 1 even when the mask is 0; only the reset below consults
  // the mask and gives 0. The H.265 device follows the mask from the start: 1 with kAllCaps, 0
  // here.
  EXPECT_EQ(EncoderValue(bare, VLQ_NS_H264_DEVICE), 1);
  EXPECT_EQ(EncoderValue(bare, VLQ_NS_H265_DEVICE), 0);
  EXPECT_EQ(bare.SetEncoderProperty(VLQ_NS_H264_RESET, nullptr), 0);
  EXPECT_EQ(EncoderValue(bare, VLQ_NS_H264_DEVICE), 0);
  // The read-only capability views.
  StreamingConfig gpu(env, 0x0F000106);
  // The H.264 view is the low byte of the mask and the H.265 view is the rest shifted down by 8
  // bits: 0x0F000106 gives 0x06 and 0x0F0001.
  EXPECT_EQ(EncoderValue(gpu, VLQ_NS_H264_CAPS), 0x06);
  EXPECT_EQ(EncoderValue(gpu, VLQ_NS_H265_CAPS), 0x0F0001);
}

// One setter call on a new object, with the capabilities and picture size that decide whether the
// value is accepted.
struct Refusal {
  DWORD caps;
  // Only the MPEG-2 bit rate cases vary the size, because its limits depend on it: 16000 is
  // refused at 640x480 but accepted at 1280x720.
  uint32_t width, height;
  DWORD id;
  int32_t value;
  // 0 is success. -2 answers a value outside its range, and also a QSV flag without the
  // capability. -1 answers an unknown id, a write to a read-only view, or a device that the mask
  // does not offer.
  LONG expected;
};

// Checks the return code and the stored value together, so a setter that reports a refusal but has
// already written the field fails too.
TEST(StreamingConfigSetters, EncoderValuesAreRefusedAndLeaveTheFieldUnchanged) {
  const std::vector<Refusal> cases = {
      {kAllCaps, 640, 480, VLQ_NS_H264_BITRATE, 0, -2},
      {kAllCaps, 640, 480, VLQ_NS_H264_BITRATE, 80001, -2},
      {kAllCaps, 640, 480, VLQ_NS_H264_BITRATE, -1, -2},
      {kAllCaps, 640, 480, VLQ_NS_H264_BITRATE, 80000, 0},
      {0, 640, 480, VLQ_NS_H264_QSV, 1, -2},
      {0, 640, 480, VLQ_NS_H264_QSV, 0, 0},
      {0x5, 640, 480, VLQ_NS_H264_DEVICE, 2, -1},
      {0x0, 640, 480, VLQ_NS_H264_DEVICE, 0, 0},
      {0x2, 640, 480, VLQ_NS_H264_DEVICE, 2, 0},
      {0x2, 640, 480, VLQ_NS_H264_DEVICE, 3, 0},  // shares bit 0x2
      {kAllCaps, 640, 480, VLQ_NS_H264_CAPS, 1, -1},
      {kAllCaps, 640, 480, VLQ_NS_MPEG2_BITRATE, 16000, -2},
      {kAllCaps, 640, 480, VLQ_NS_MPEG2_BITRATE, 1999, -2},
      {kAllCaps, 640, 480, VLQ_NS_MPEG2_BITRATE, 15000, 0},
      {kAllCaps, 1024, 768, VLQ_NS_MPEG2_BITRATE, 25001, -2},
      {kAllCaps, 1024, 768, VLQ_NS_MPEG2_BITRATE, 4000, 0},
      {kAllCaps, 1280, 720, VLQ_NS_MPEG2_BITRATE, 16000, 0},
      {kAllCaps, 1280, 720, VLQ_NS_MPEG2_BITRATE, 7999, -2},
      {kAllCaps, 1280, 720, VLQ_NS_MPEG2_BITRATE, 40001, -2},
      {kAllCaps, 640, 480, 0x0201, 1, -1},
      {kAllCaps, 640, 480, VLQ_NS_WMV_KEYFRAME, 100001, -2},
      {kAllCaps, 640, 480, VLQ_NS_WMV_KEYFRAME, -1, -2},
      {kAllCaps, 640, 480, VLQ_NS_WMV_BITRATE, 0, -2},
      {kAllCaps, 640, 480, VLQ_NS_WMV_BITRATE, 24001, -2},
      {kAllCaps, 640, 480, VLQ_NS_WMV_QUALITY, 101, -2},
      {kAllCaps, 640, 480, 0x0208, 1, -1},
      {kAllCaps, 640, 480, VLQ_NS_H265_BITRATE, 0, -2},
      {0x100, 640, 480, VLQ_NS_H265_DEVICE, 0, -1},
      {VLQ_NS_CAPS_SW_H265, 640, 480, VLQ_NS_H265_DEVICE, 1, -1},
      {kAllCaps, 640, 480, VLQ_NS_H265_DEVICE, 2, -1},
      {0x200, 640, 480, VLQ_NS_H265_DEVICE, 2, 0},
      {0x400, 640, 480, VLQ_NS_H265_DEVICE, 4, 0},
      {0xFFFFFFFF, 640, 480, VLQ_NS_H265_DEVICE, 3, -1},
      {kAllCaps, 640, 480, VLQ_NS_H265_CAPS, 1, -1},
      {kAllCaps, 640, 480, VLQ_NS_AAC_BITRATE, 3, -2},
      {kAllCaps, 640, 480, VLQ_NS_AAC_BITRATE, 5, -2},
      {kAllCaps, 640, 480, VLQ_NS_AAC_BITRATE, 14, -2},
      {kAllCaps, 640, 480, VLQ_NS_AAC_BITRATE, 2, 0},
      {kAllCaps, 640, 480, VLQ_NS_AAC_BITRATE, 6, 0},
      {kAllCaps, 640, 480, 0x8201, 1, -1},
      {kAllCaps, 640, 480, 0x8205, 1, -1},
      {kAllCaps, 640, 480, 0x0400, 1, -1},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << r.id << " value " << std::dec << r.value);
    // A new object for each case, so that an accepted value cannot influence the next one.
    StreamingConfig c(TestEnvironment(), r.caps);
    // Written straight into the video format, and before the setter runs, because the MPEG-2
    // limits are taken from it at that moment.
    c.video.dwWidth = r.width;
    c.video.dwHeight = r.height;
    int32_t before = 0;
    // Ids such as 0x0201 have no getter either; for them only the return code can be checked.
    const bool readable = c.GetEncoderProperty(r.id, &before) == 0;
    EXPECT_EQ(SetEncoder(c, r.id, r.value), r.expected);
    int32_t after = 0;
    if (readable && r.id != VLQ_NS_H264_CAPS && r.id != VLQ_NS_H265_CAPS) {
      ASSERT_EQ(c.GetEncoderProperty(r.id, &after), 0);
      // For example, an H.264 bit rate of 80000 is accepted and reads back as 80000, while 80001
      // is refused and the field still reads its starting 1000.
      EXPECT_EQ(after, r.expected == 0 ? r.value : before);
    }
  }
  // A null value is refused for every id but the group resets; the getter
  // knows no reset id.
  StreamingConfig c(TestEnvironment(), kAllCaps);
  EXPECT_EQ(c.SetEncoderProperty(VLQ_NS_H264_BITRATE, nullptr), -2);
  // The null check comes before the id lookup: 0x0400 gives -1 with a value in the table above but
  // -2 with a null pointer.
  EXPECT_EQ(c.SetEncoderProperty(0x0400, nullptr), -2);
  int32_t v = 0;
  EXPECT_EQ(c.GetEncoderProperty(VLQ_NS_H264_RESET, &v), -1);
  EXPECT_EQ(c.GetEncoderProperty(VLQ_NS_WMA_RESET, &v), -1);
  EXPECT_EQ(c.GetEncoderProperty(0x0201, &v), -1);
}

// Streaming properties: numbers with their new, other and reset values;
// texts with theirs (built from the environment).
struct NumberRow {
  DWORD id;
  int32_t fresh;
  int32_t other;
  // Two rows reset to something other than their starting value: VLQ_NS_NET_TTL goes from 64 to
  // 128 and VLQ_NS_RTMP_PORT from 1935 to 1024.
  int32_t reset;
};
// Has no reset column: each text returns to its fresh value, which the defaults test relies on by
// comparing with fresh both before and after the resets.
struct TextRow {
  DWORD id;
  size_t size;  // characters with the terminator
  const char16_t* fresh;
};

// Shared by the defaults test and the length test, and built on the first call. The sizes are not
// uniform: the RTMP local address holds 64 characters where the other network, RTSP and RTMP
// addresses hold 150. The HTTP dump path alone starts without a suffix, since SetConfiguration
// adds it according to the type.
const std::vector<TextRow>& TextRows() {
  static const std::vector<TextRow> rows = {
      {VLQ_NS_NET_DEST_ADDRESS, 150, u"192.0.2.7"},
      {VLQ_NS_NET_LOCAL_ADDRESS, 150, u"192.0.2.7"},
      {VLQ_NS_NET_DUMP_PATH, 260, u"C:\\Users\\Public\\Documents\\velkdump.ts"},
      {VLQ_NS_RTSP_ADDRESS, 150, u"192.0.2.7"},
      {VLQ_NS_RTSP_STREAM, 260, u"test"},
      {VLQ_NS_RTSP_DUMP_PATH, 260, u"C:\\Users\\Public\\Documents\\velkdump.ts"},
      {VLQ_NS_RTMP_ADDRESS, 150, u"192.0.2.7"},
      {VLQ_NS_RTMP_LOCAL_ADDRESS, 64, u"192.0.2.7"},
      {VLQ_NS_RTMP_STREAM, 260, u"test"},
      {VLQ_NS_RTMP_APP, 260, u"live"},
      {VLQ_NS_RTMP_DUMP_PATH, 260, u"C:\\Users\\Public\\Documents\\velkdump.flv"},
      {VLQ_NS_HTTP_URI, 260, u"test"},
      {VLQ_NS_HTTP_DUMP_PATH, 260, u"C:\\Users\\Public\\Documents\\velkdump"},
      {VLQ_NS_HTTP_HLS_FOLDER, 260, u"C:\\Users\\velk\\AppData\\Local\\"},
      {VLQ_NS_DASH_HOST, 260, u"192.0.2.7"},
      {VLQ_NS_DASH_PATH, 260, u"upload"},
      {VLQ_NS_DASH_STREAM, 260, u"index"},
      {VLQ_NS_DASH_FOLDER, 260, u"C:\\Users\\velk\\AppData\\Local\\Temp\\"},
      {VLQ_NS_DASH_USER, 260, u""},
      {VLQ_NS_DASH_PASSWORD, 260, u""},
      {VLQ_NS_DASH_DUMP_PATH, 260, u"C:\\Users\\Public\\Documents\\velkdump.ts"},
  };
  return rows;
}

// Runs the same phases as the encoder test, on numbers and texts together.
TEST(StreamingConfigDefaults, StreamingPropertiesStartAndResetAsTheTablesSay) {
  const std::vector<NumberRow> numbers = {
      {VLQ_NS_NET_PORT, 1024, 5000, 1024},          {VLQ_NS_NET_TTL, 64, 1, 128},
      {VLQ_NS_NET_DUMP, 0, 1, 0},                   {VLQ_NS_RTSP_PORT, 8554, 9554, 8554},
      {VLQ_NS_RTSP_MAX_CLIENTS, 10, 2, 10},         {VLQ_NS_RTSP_DUMP, 0, 1, 0},
      {VLQ_NS_RTMP_PORT, 1935, 1936, 1024},         {VLQ_NS_RTMP_DUMP, 0, 1, 0},
      {VLQ_NS_WMV_NET_PORT, 8080, 8081, 8080},      {VLQ_NS_WMV_NET_MAX_CLIENTS, 5, 50, 5},
      {VLQ_NS_WMV_NET_ITEM3, 3000, 1, 3000},        {VLQ_NS_WMV_NET_ITEM4, 3000, 2, 3000},
      {VLQ_NS_HTTP_PORT, 8080, 65535, 8080},        {VLQ_NS_HTTP_SEGMENTS, 20, 5, 20},
      {VLQ_NS_HTTP_SEGMENT_MS, 10000, 2000, 10000}, {VLQ_NS_HTTP_DUMP, 0, 1, 0},
      {VLQ_NS_DASH_PORT, 8080, 80, 8080},           {VLQ_NS_DASH_SEGMENTS, 20, 3, 20},
      {VLQ_NS_DASH_SEGMENT_MS, 10000, 4000, 10000}, {VLQ_NS_DASH_DUMP, 0, 1, 0},
  };
  StreamingConfig c(TestEnvironment(), kAllCaps);
  for (const NumberRow& r : numbers) EXPECT_EQ(NumberProperty(c, r.id), r.fresh) << std::hex << r.id;
  for (const TextRow& r : TextRows()) EXPECT_EQ(TextProperty(c, r.id), r.fresh) << std::hex << r.id;
  // ASSERT stops the test here, because the reset checks further down mean nothing if a value was
  // never changed.
  for (const NumberRow& r : numbers) ASSERT_EQ(SetNumber(c, r.id, r.other), 0) << std::hex << r.id;
  for (const TextRow& r : TextRows()) ASSERT_EQ(SetText(c, r.id, u"changed"), 0) << std::hex << r.id;
  // Read after the texts were written as well, so a text that spilled over into a number field
  // would be seen.
  for (const NumberRow& r : numbers) EXPECT_EQ(NumberProperty(c, r.id), r.other) << std::hex << r.id;

  // The NDI group is absent because its reset refuses a null pointer; it has a test of its own.
  for (DWORD reset : {VLQ_NS_NET_RESET, VLQ_NS_RTSP_RESET, VLQ_NS_RTMP_RESET, VLQ_NS_WMV_NET_RESET,
                      VLQ_NS_HTTP_RESET, VLQ_NS_DASH_RESET})
    EXPECT_EQ(c.SetStreamingProperty(reset, nullptr), 0) << std::hex << reset;
  for (const NumberRow& r : numbers) EXPECT_EQ(NumberProperty(c, r.id), r.reset) << std::hex << r.id;
  for (const TextRow& r : TextRows()) EXPECT_EQ(TextProperty(c, r.id), r.fresh) << std::hex << r.id;

  // A reset touches only its own group.
  ASSERT_EQ(SetNumber(c, VLQ_NS_NET_PORT, 2000), 0);
  // A change in the group about to be reset, next to one in the network group. Afterwards the
  // stream name must be back at "test" while the port keeps 2000.
  ASSERT_EQ(SetText(c, VLQ_NS_RTSP_STREAM, u"cam"), 0);
  ASSERT_EQ(c.SetStreamingProperty(VLQ_NS_RTSP_RESET, nullptr), 0);
  EXPECT_EQ(NumberProperty(c, VLQ_NS_NET_PORT), 2000);
  EXPECT_EQ(TextProperty(c, VLQ_NS_RTSP_STREAM), u"test");
}

TEST(StreamingConfigDefaults, FoldersJoinWithOneBackslashAndAMissingAppDataFolderGivesDriveC) {
  ConfigEnvironment env = TestEnvironment();
  // This folder already ends with a backslash and the one in TestEnvironment does not; both must
  // give exactly one before the file name.
  env.documentsFolder = u"D:\\Shared\\";
  env.appDataFolder.clear();
  StreamingConfig c(env, 0);
  EXPECT_EQ(TextProperty(c, VLQ_NS_NET_DUMP_PATH), u"D:\\Shared\\velkdump.ts");
  EXPECT_EQ(TextProperty(c, VLQ_NS_HTTP_DUMP_PATH), u"D:\\Shared\\velkdump");
  EXPECT_EQ(TextProperty(c, VLQ_NS_HTTP_HLS_FOLDER), u"c:\\");
  // Without a local address the address fields are empty.
  env.localAddress.clear();
  // A second object, because the defaults are built from the environment handed to the
  // constructor.
  StreamingConfig none(env, 0);
  EXPECT_EQ(TextProperty(none, VLQ_NS_RTSP_ADDRESS), u"");
  EXPECT_EQ(TextProperty(none, VLQ_NS_DASH_HOST), u"");
}

TEST(StreamingConfigSetters, StreamingValuesOutOfRangeAreRefused) {
  struct Case {
    DWORD id;
    int32_t value;
    LONG expected;
    int32_t readBack;  // what the getter gives afterwards
  };
  // Limits are tested on both sides, for example TTL 255 against 256. The network and Windows
  // Media ports are checked at full width: 70000 is refused although its low 16 bits, 4464, would
  // be in range. For RTMP the high bits are dropped first: 0x10000 + 1024 is stored as 1024, while
  // 0x10000 + 80 becomes 80 and is refused for being under 1024.
  const std::vector<Case> cases = {
      {VLQ_NS_NET_TTL, 0, -2, 64},
      {VLQ_NS_NET_TTL, 256, -2, 64},
      {VLQ_NS_NET_TTL, 255, 0, 255},
      {VLQ_NS_NET_PORT, 1023, -2, 1024},
      {VLQ_NS_NET_PORT, 65536, -2, 1024},
      {VLQ_NS_NET_PORT, 65535, 0, 65535},
      {VLQ_NS_RTSP_PORT, 1023, -2, 8554},
      {VLQ_NS_WMV_NET_PORT, 70000, -2, 8080},
      {VLQ_NS_WMV_NET_MAX_CLIENTS, 51, -2, 5},
      {VLQ_NS_WMV_NET_MAX_CLIENTS, -1, -2, 5},
      // The RTMP and HTTP ports are read as 16-bit values.
      {VLQ_NS_RTMP_PORT, 1023, -2, 1935},
      {VLQ_NS_RTMP_PORT, 0x10000 + 1024, 0, 1024},
      {VLQ_NS_RTMP_PORT, 0x10000 + 80, -2, 1935},
      {VLQ_NS_HTTP_PORT, 1023, -2, 8080},
      {VLQ_NS_HTTP_PORT, 0x20000 + 9000, 0, 9000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << k.id << " value " << std::dec << k.value);
    StreamingConfig c(TestEnvironment(), 0);
    EXPECT_EQ(SetNumber(c, k.id, k.value), k.expected);
    // A refused value has to leave the starting default in place, so readBack is then the fresh
    // value from the defaults table.
    EXPECT_EQ(NumberProperty(c, k.id), k.readBack);
  }

  StreamingConfig c(TestEnvironment(), 0);
  int32_t v = 0;
  // Large enough for any fixed text field, so a getter that wrongly answered one of these ids with
  // text would still have room.
  WCHAR text[300];
  // 0x10005 and ids outside the tables are unknown to both sides; getters
  // know no reset id.
  for (DWORD id : {0x10005u, 0x10008u, 0x20007u, 0x40005u, 0x50008u, 0x60003u, 0x7000cu, 0x80001u, 0x1u}) {
    EXPECT_EQ(SetNumber(c, id, 1), -1) << std::hex << id;
    EXPECT_EQ(c.GetStreamingProperty(id, text), -1) << std::hex << id;
  }
  for (DWORD id : {0x10000u, 0x20000u, 0x30000u, 0x40000u, 0x50000u, 0x60000u, 0x70000u})
    EXPECT_EQ(c.GetStreamingProperty(id, &v), -1) << std::hex << id;
  // Null values: refused except for the resets and the NDI groups; the NDI
  // reset needs a pointer.
  EXPECT_EQ(c.SetStreamingProperty(VLQ_NS_NDI_RESET, nullptr), -2);
  EXPECT_EQ(c.SetStreamingProperty(VLQ_NS_RTSP_RESET, nullptr), 0);
  EXPECT_EQ(c.SetStreamingProperty(VLQ_NS_RTSP_STREAM, nullptr), -2);
  EXPECT_EQ(c.SetStreamingProperty(VLQ_NS_NET_PORT, nullptr), -2);
  // Null is tested before the id, as with the encoder setter: the same id with a value gave -1
  // above.
  EXPECT_EQ(c.SetStreamingProperty(0x10005, nullptr), -2);
}

// The limit is the field size less one for the terminator: a field of 64 takes 63 characters and
// refuses 64. Texts that are too long are refused whole, never cut.
TEST(StreamingConfigSetters, TextsLongerThanTheirFieldAreRefusedWithTheFieldUnchanged) {
  for (const TextRow& r : TextRows()) {
    SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << r.id);
    StreamingConfig c(TestEnvironment(), 0);
    const std::u16string fits(r.size - 1, u'x');
    const std::u16string over(r.size, u'y');
    // Tried first, while the field still holds its default, so that a partial copy would be
    // visible against it.
    EXPECT_EQ(SetText(c, r.id, over), -2);
    EXPECT_EQ(TextProperty(c, r.id), r.fresh);
    EXPECT_EQ(SetText(c, r.id, fits), 0);
    EXPECT_EQ(TextProperty(c, r.id), fits);
    // Repeated far beyond the limit, and now over a completely filled field, which must also
    // survive.
    EXPECT_EQ(SetText(c, r.id, std::u16string(1000, u'z')), -2);
    EXPECT_EQ(TextProperty(c, r.id), fits);
    // An empty text is a valid value and clears the field, unlike a null pointer, which is
    // refused.
    EXPECT_EQ(SetText(c, r.id, u""), 0);
    EXPECT_EQ(TextProperty(c, r.id), u"");
  }
}

TEST(StreamingConfigSetters, NdiTextsLiveOnTheHeapAndReadBackCut) {
  StreamingConfig c(TestEnvironment(), 0);
  EXPECT_EQ(TextProperty(c, VLQ_NS_NDI_NAME), u"Velk NDI Streaming");
  EXPECT_EQ(TextProperty(c, VLQ_NS_NDI_GROUPS), u"");
  // Far longer than any fixed field. The whole name must be kept in the object, while the getter
  // hands out only the first 258 characters, which is what fits the caller's buffer convention for
  // texts.
  const std::u16string longName(5000, u'n');
  EXPECT_EQ(SetText(c, VLQ_NS_NDI_NAME, longName), 0);
  EXPECT_EQ(c.ndi.name, longName);
  EXPECT_EQ(TextProperty(c, VLQ_NS_NDI_NAME), std::u16string(258, u'n'));
  EXPECT_EQ(SetText(c, VLQ_NS_NDI_GROUPS, u"studio,public"), 0);
  // Tells groups that were set from none at all. Null is accepted for this id and means none; the
  // getter then returns an empty text.
  EXPECT_TRUE(c.ndi.hasGroups);
  EXPECT_EQ(TextProperty(c, VLQ_NS_NDI_GROUPS), u"studio,public");
  EXPECT_EQ(c.SetStreamingProperty(VLQ_NS_NDI_GROUPS, nullptr), 0);
  EXPECT_FALSE(c.ndi.hasGroups);
  EXPECT_EQ(TextProperty(c, VLQ_NS_NDI_GROUPS), u"");
  EXPECT_EQ(SetText(c, VLQ_NS_NDI_GROUPS, u"g"), 0);
  // The NDI reset insists on a non-null pointer, though it does the same whatever is behind it. It
  // restores the name and drops the groups.
  int32_t unread = 0;
  EXPECT_EQ(c.SetStreamingProperty(VLQ_NS_NDI_RESET, &unread), 0);
  EXPECT_EQ(TextProperty(c, VLQ_NS_NDI_GROUPS), u"");
  EXPECT_FALSE(c.ndi.hasGroups);
  EXPECT_EQ(TextProperty(c, VLQ_NS_NDI_NAME), u"Velk NDI Streaming");
  EXPECT_EQ(c.SetStreamingProperty(VLQ_NS_NDI_NAME, nullptr), -2);
}

// Covers which combinations of input mask, streaming type and encoder mask are accepted, and that
// a refused one changes none of the three.
TEST(StreamingConfigTriple, ValidationFollowsTheTable) {
  struct Case {
    DWORD input, type, encoder;
    LONG expected;
  };
  // Only the encoder bits of the selected inputs count, and types 0 to 5 want exactly one for
  // each. With audio alone (0x2), 0x47 has no audio bit and is refused, 0x4F adds 0x8 and passes,
  // and 0x1F has both 0x8 and 0x10 and is refused. With video alone (0x1), 0x39 passes because its
  // audio bits are ignored. RTMP is looser on audio: 0x29 passes since 0x8 is among its bits.
  const std::vector<Case> cases = {
      // Transport-stream input only alone, with its own encoder rule per type.
      {0x4, 0, 0x9, 0}, {0x4, 6, 0x7F, 0}, {0x4, 7, 0x9, -2}, {0x4, 7, 0, 0}, {0x4, 9, 0, 0},
      {0x4, 12, 0x1, -2}, {0x4, 10, 0, -2}, {0x4, 11, 0, 0}, {0x4, 11, 0x8, -2}, {0x5, 0, 0x1, -2},
      {0x6, 0, 0x8, -2}, {0x7, 1, 0x9, -2},
      // Types 0 to 5.
      {0x3, 0, 0x9, 0}, {0x3, 5, 0x12, 0}, {0x3, 3, 0x48, 0}, {0x1, 4, 0x4, -2}, {0x1, 2, 0x3, -2},
      {0x2, 1, 0x18, -2}, {0x2, 1, 0x20, -2}, {0x1, 0, 0x39, 0}, {0x2, 0, 0x47, -2}, {0x2, 0, 0x4F, 0}, {0x2, 0, 0x1F, -2},
      {0x1, 0, 0x0, -2},
      // HLS.
      {0x3, 6, 0x9, 0}, {0x3, 6, 0x11, 0}, {0x3, 6, 0xA, -2}, {0x3, 6, 0x48, -2},
      // RTSP, HTTP-FLV, DASH.
      {0x3, 7, 0x9, 0}, {0x3, 7, 0x11, -2}, {0x3, 8, 0x9, 0}, {0x3, 8, 0x18, -2}, {0x3, 12, 0x9, 0},
      {0x1, 12, 0x41, -2}, {0x2, 12, 0x8, 0},
      // RTMP: the audio bits must contain AAC or MPEG audio.
      {0x3, 9, 0x9, 0}, {0x3, 9, 0x11, 0}, {0x3, 9, 0x19, 0}, {0x3, 9, 0x29, 0}, {0x3, 9, 0x21, -2},
      {0x3, 9, 0x8, -2},
      // Windows Media: with video only the video bits count.
      {0x3, 10, 0x0C, 0}, {0x3, 10, 0x24, 0}, {0x1, 10, 0x4, 0}, {0x3, 10, 0x29, -2}, {0x2, 10, 0x08, -2},
      {0x2, 10, 0x20, 0},
      // NDI.
      {0x3, 11, 0, 0}, {0x3, 11, 0x9, -2}, {0x1, 11, 0x1, -2},
      // An input mask of 0 passes; types above 12 never do.
      {0x0, 10, 0x7F, 0}, {0x0, 11, 0x9, 0}, {0x0, 13, 0, -2}, {0x3, 13, 0x9, -2}, {0x3, 0xFFFFFFFF, 0x9, -2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "input 0x" << k.input << " type " << std::dec << k.type
                                    << " encoder 0x" << std::hex << k.encoder);
    StreamingConfig c(TestEnvironment(), 0);
    EXPECT_EQ(c.SetConfiguration(k.input, k.type, k.encoder), k.expected);
    const bool stored = k.expected == 0;
    // The fallbacks 0x3, 7 and 0x9 are the triple a new object starts with, so a refusal must
    // leave exactly these.
    EXPECT_EQ(c.input, stored ? k.input : 0x3u);
    EXPECT_EQ(c.type, stored ? k.type : 7u);
    EXPECT_EQ(c.encoder, stored ? k.encoder : 0x9u);
  }
}

// The steps share one object and their order matters, since each works on the path the previous
// one left.
TEST(StreamingConfigTriple, DumpPathGetsItsSuffixOnce) {
  const std::u16string base = u"C:\\Users\\Public\\Documents\\velkdump";
  StreamingConfig c(TestEnvironment(), 0);
  struct Step {
    DWORD type;
    LONG result;
    std::u16string path;
  };
  // Types 5 and 6 want .ts and type 8 wants .flv; types 7 and 0 leave the path alone. A suffix
  // already there is replaced rather than followed by a second one: type 8 turns velkdump.ts into
  // velkdump.flv.
  const std::vector<Step> steps = {
      {7, 0, base},           {5, 0, base + u".ts"},  {5, 0, base + u".ts"}, {6, 0, base + u".ts"},
      {8, 0, base + u".flv"}, {8, 0, base + u".flv"}, {0, 0, base + u".flv"}, {6, 0, base + u".ts"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(c.SetConfiguration(0x3, s.type, 0x9), s.result) << s.type;
    EXPECT_EQ(TextProperty(c, VLQ_NS_HTTP_DUMP_PATH), s.path) << s.type;
  }
  // A refused configuration leaves the path alone.
  ASSERT_EQ(SetText(c, VLQ_NS_HTTP_DUMP_PATH, u"C:\\x\\cap.TS"), 0);
  EXPECT_EQ(c.SetConfiguration(0x3, 8, 0x11), -2);
  EXPECT_EQ(TextProperty(c, VLQ_NS_HTTP_DUMP_PATH), u"C:\\x\\cap.TS");
  // The old suffix is recognised whatever its case: .TS is removed before .flv is added.
  EXPECT_EQ(c.SetConfiguration(0x3, 8, 0x9), 0);
  EXPECT_EQ(TextProperty(c, VLQ_NS_HTTP_DUMP_PATH), u"C:\\x\\cap.flv");

  // A suffix that would not fit leaves the path as it is; one that fits
  // after the old suffix goes is taken.
  const std::u16string full(259, u'p');
  // 259 characters fill the field of 260 with its terminator. The configuration is still accepted;
  // only the suffix is left out.
  ASSERT_EQ(SetText(c, VLQ_NS_HTTP_DUMP_PATH, full), 0);
  EXPECT_EQ(c.SetConfiguration(0x3, 5, 0x9), 0);
  EXPECT_EQ(TextProperty(c, VLQ_NS_HTTP_DUMP_PATH), full);
  // 255 characters and .flv make 259, again a full field. The length is judged after the old
  // suffix is gone, so .ts gives 258 and fits, and going back to .flv gives 259 and fits too.
  const std::u16string nearly = std::u16string(255, u'q') + u".flv";
  ASSERT_EQ(SetText(c, VLQ_NS_HTTP_DUMP_PATH, nearly), 0);
  EXPECT_EQ(c.SetConfiguration(0x3, 6, 0x9), 0);
  EXPECT_EQ(TextProperty(c, VLQ_NS_HTTP_DUMP_PATH), std::u16string(255, u'q') + u".ts");
  EXPECT_EQ(c.SetConfiguration(0x3, 8, 0x9), 0);
  EXPECT_EQ(TextProperty(c, VLQ_NS_HTTP_DUMP_PATH), nearly);
}

// The first table uses defaults, where every address is the same; the second gives the groups
// different values, to show which field each type reads.
TEST(StreamingConfigUrl, EveryTypeComposesItsSchemeAndParts) {
  const std::vector<std::pair<DWORD, std::u16string>> cases = {
      {0, u"tcp://192.0.2.7:1024"},
      {1, u"udp://@192.0.2.7:1024"},
      {2, u"udp://@192.0.2.7:1024"},
      {3, u"rtp://@192.0.2.7:1024"},
      {4, u"rtp://@192.0.2.7:1024"},
      {5, u"http://192.0.2.7:8080/test"},
      {6, u"http://192.0.2.7:8080/test/index.m3u8"},
      {7, u"rtsp://192.0.2.7:8554/test"},
      {8, u"http://192.0.2.7:8080/test"},
      {9, u"rtmp://192.0.2.7:1935/live/test"},
      {10, u"mms://192.0.2.7:8080"},
      {11, u""},
      {12, u"http://192.0.2.7:8080/upload/index.mpd"},
  };
  StreamingConfig c(TestEnvironment(), 0);
  for (const auto& [type, url] : cases) {
    // Assigned directly, so that Url is tested alone: SetConfiguration would check the triple and
    // could change the dump path.
    c.type = type;
    EXPECT_EQ(Narrow(c.Url()), Narrow(url)) << type;
  }

  // Each type reads its own group.
  ASSERT_EQ(SetText(c, VLQ_NS_NET_LOCAL_ADDRESS, u"10.0.0.1"), 0);
  ASSERT_EQ(SetText(c, VLQ_NS_NET_DEST_ADDRESS, u"239.1.1.1"), 0);
  ASSERT_EQ(SetNumber(c, VLQ_NS_NET_PORT, 5004), 0);
  ASSERT_EQ(SetNumber(c, VLQ_NS_HTTP_PORT, 9090), 0);
  ASSERT_EQ(SetText(c, VLQ_NS_HTTP_URI, u"live"), 0);
  ASSERT_EQ(SetText(c, VLQ_NS_RTMP_APP, u"app"), 0);
  ASSERT_EQ(SetText(c, VLQ_NS_RTMP_STREAM, u"key"), 0);
  ASSERT_EQ(SetNumber(c, VLQ_NS_WMV_NET_PORT, 8888), 0);
  ASSERT_EQ(SetText(c, VLQ_NS_DASH_HOST, u"127.0.0.1"), 0);
  // The DASH port may lie under 1024, unlike the network, RTSP, RTMP and HTTP ports, which refuse
  // 1023.
  ASSERT_EQ(SetNumber(c, VLQ_NS_DASH_PORT, 81), 0);
  ASSERT_EQ(SetText(c, VLQ_NS_DASH_PATH, u"dav"), 0);
  ASSERT_EQ(SetText(c, VLQ_NS_DASH_STREAM, u"show"), 0);
  const std::vector<std::pair<DWORD, std::u16string>> changed = {
      {0, u"tcp://10.0.0.1:5004"},       {2, u"udp://@239.1.1.1:5004"},         {4, u"rtp://@239.1.1.1:5004"},
      {6, u"http://192.0.2.7:9090/live/index.m3u8"}, {9, u"rtmp://192.0.2.7:1935/app/key"},
      {10, u"mms://192.0.2.7:8888"},     {12, u"http://127.0.0.1:81/dav/show.mpd"},
  };
  for (const auto& [type, url] : changed) {
    c.type = type;
    EXPECT_EQ(Narrow(c.Url()), Narrow(url)) << type;
  }
}

// Fills the fields to their limits, so that a URL cut to the size of a single field would be
// noticed.
TEST(StreamingConfigUrl, LongFieldsComposeTheWholeUrl) {
  StreamingConfig c(TestEnvironment(), 0);
  const std::u16string host(149, u'h');
  const std::u16string path(259, u'p');
  const std::u16string stream(259, u's');
  ASSERT_EQ(SetText(c, VLQ_NS_RTSP_ADDRESS, host), 0);
  ASSERT_EQ(SetText(c, VLQ_NS_RTSP_STREAM, stream), 0);
  c.type = 7;
  EXPECT_EQ(c.Url(), u"rtsp://" + host + u":8554/" + stream);
  ASSERT_EQ(SetText(c, VLQ_NS_DASH_HOST, path), 0);
  ASSERT_EQ(SetText(c, VLQ_NS_DASH_PATH, path), 0);
  ASSERT_EQ(SetText(c, VLQ_NS_DASH_STREAM, stream), 0);
  c.type = 12;
  const std::u16string dash = c.Url();
  // Scheme 7, host 259, ":8080" 5, slash 1, path 259, slash 1, stream 259 and ".mpd" 4 add up to
  // 795 characters.
  EXPECT_EQ(dash.size(), 7 + 259 + 5 + 1 + 259 + 1 + 259 + 4u);
  EXPECT_EQ(dash, u"http://" + path + u":8080/" + path + u"/" + stream + u".mpd");
}

// The environment of a new object, with the platform's host-address
// setting answering for this machine's name.
class StreamingEnvironment : public velktest::RootTest {
 protected:
  // Replaces the whole settings file. It takes effect on the next lookup, so a test can call it
  // again to change the answer partway through.
  void SetHostAddress(const std::string& address) {
    velktest::write_file(root_.path() + "/platform.ini", "[Network]\r\nHostAddress=" + address + "\r\n");
  }
};

TEST_F(StreamingEnvironment, LocalAddressComesFromTheHostAddressSetting) {
  SetHostAddress("127.0.0.9");
  ConfigEnvironment env = VelkStreamingAPI::DiscoverEnvironment();
  EXPECT_EQ(Narrow(env.localAddress), "127.0.0.9");
  // Discovery leaves both WMA values at 0; TestEnvironment fills them in by hand.
  EXPECT_EQ(env.wmaFirstBitrate, 0);
  EXPECT_EQ(env.wmaFirstQuality, 0);

  // getaddrinfo of this machine's name answers the same address; other
  // names go to the resolver as they are.
  char name[256] = {};
  // One byte less than the buffer, so the zeroed last byte ends the text even if the name was cut.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  addrinfo hints{};
  // Restricting the answer to IPv4 is what makes the casts to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  ASSERT_EQ(getaddrinfo(name, "80", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.9");
  // The service text "80" comes back as a port in network byte order, hence ntohs.
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_port), 80);
  // The list belongs to the caller and has to be released before the pointer is used for the next
  // lookup.
  freeaddrinfo(list);
  list = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.2", nullptr, &hints, &list), 0);
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.2");
  freeaddrinfo(list);

  // A setting that is no address resolves to nothing.
  SetHostAddress("not-an-address");
  EXPECT_EQ(Narrow(VelkStreamingAPI::DiscoverEnvironment().localAddress), "");
  EXPECT_EQ(gethostbyname(name), nullptr);
}

TEST_F(StreamingEnvironment, FoldersComeFromTheShellAndDocumentsIsCreated) {
  const std::string documents = root_.path() + "/c/Users/Public/Documents";
  struct stat st;
  // The folder must be missing at first, otherwise finding it after the call would not prove that
  // discovery created it.
  ASSERT_NE(stat(documents.c_str(), &st), 0);
  ConfigEnvironment env = VelkStreamingAPI::DiscoverEnvironment();
  EXPECT_EQ(Narrow(env.documentsFolder), "C:\\Users\\Public\\Documents");
  EXPECT_EQ(stat(documents.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Narrow(env.appDataFolder), "C:\\Users\\velk\\AppData\\Local");
  // ASSERT, because back() on an empty string is undefined.
  ASSERT_FALSE(env.tempFolder.empty());
  EXPECT_EQ(env.tempFolder.back(), u'\\');

  // Without the setting the real lookup answers: an IPv4 text or nothing.
  const std::string address = Narrow(env.localAddress);
  in_addr a;
  // The result depends on the machine's own resolver here, so an empty address is accepted and
  // anything else has to parse as IPv4.
  if (!address.empty()) {
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &a), 1) << address;
  }

  // The defaults of a new configuration are made from these.
  StreamingConfig c(env, 0);
  // Ties discovery to the configuration: the documents folder gains a backslash and a file name,
  // the application data folder just the backslash, and the temp folder, which already ends with
  // one, is taken unchanged.
  EXPECT_EQ(TextProperty(c, VLQ_NS_NET_DUMP_PATH), u"C:\\Users\\Public\\Documents\\velkdump.ts");
  EXPECT_EQ(TextProperty(c, VLQ_NS_HTTP_HLS_FOLDER), u"C:\\Users\\velk\\AppData\\Local\\");
  EXPECT_EQ(TextProperty(c, VLQ_NS_DASH_FOLDER), env.tempFolder);
  EXPECT_EQ(TextProperty(c, VLQ_NS_RTSP_ADDRESS), env.localAddress);
}

}  // namespace
