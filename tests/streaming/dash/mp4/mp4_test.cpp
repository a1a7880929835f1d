// The fragmented-MP4 track writers: box bytes of media and init segments,
// the AAC writer's one sample per ADTS frame, the ADTS walk on damaged
// input, and what ffprobe and AtomicParsley read from the files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DashUploader.h"
#include "dash_packer.h"
#include "dash_segment_manager.h"
#include "mp4_boxes.h"
#include "probe.h"
#include "testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A position with fewer than four bytes left reads as 0, so an expectation on a truncated file
// fails on its value.
uint32_t Be32(const Bytes& b, size_t at) {
  return at + 4 > b.size() ? 0 : uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A file that cannot be opened gives an empty vector, which the callers' size and box checks then
// report.
Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The second part is appended straight after the first. The tests use this to join an init segment
// and a media segment into one file that ffprobe and ffmpeg can open.
void WriteBytes(const std::string& path, const Bytes& a, const Bytes& b = {}) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(a.data()), std::streamsize(a.size()));
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Offset of the box found by a path of types ("moov/trak/tkhd") among the
// boxes of b[from, to); SIZE_MAX when it is not there. Containers are
// entered at their payload; the sample entries at their child boxes.
size_t FindBox(const Bytes& b, const std::string& path, size_t from = 0, size_t to = SIZE_MAX) {
  // The default SIZE_MAX means the whole buffer. The recursive call passes the end of the
  // enclosing box instead, so a child cannot be found outside its parent.
  if (to > b.size()) to = b.size();
  const size_t slash = path.find('/');
  const std::string head = path.substr(0, slash);
  for (size_t at = from; at + 8 <= to;) {
    const uint32_t size = Be32(b, at);
    // A size below 8 does not even cover the box header, and a size of 0 would keep the loop on
    // the same spot for ever. The walk gives up here, as it does on a box that runs past its
    // container.
    if (size < 8 || at + size > to) return SIZE_MAX;
    if (std::string(b.begin() + long(at) + 4, b.begin() + long(at) + 8) == head) {
      // The first box of a matching type decides the result: with more path left, the search goes
      // into it and does not come back to try a later sibling of the same type.
      if (slash == std::string::npos) return at;
      size_t inner = at + 8;
      if (head == "stsd") inner += 8;  // version, flags, entry_count
      // A sample entry has fixed fields before its child boxes: 78 bytes after the 8-byte header
      // for video, 28 for audio. Without the skip, those fields would be read as box sizes.
      if (head == "avc1" || head == "hvc1") inner += 78;
      if (head == "mp4a") inner += 28;
      return FindBox(b, path.substr(slash + 1), inner, at + size);
    }
    at += size;
  }
  return SIZE_MAX;
}

// A frame owning a copy of `size` bytes of `fill`.
dash::DashFrame* Frame(size_t size, uint32_t time, uint32_t duration, bool sync, int offset, uint8_t fill = 0) {
  auto* f = new dash::DashFrame;
  // A frame of size 0 still gets one byte of storage, while nSize and nCapacity say 0.
  f->pData = new unsigned char[size ? size : 1];
  std::fill(f->pData, f->pData + size, fill);
  f->nCapacity = f->nSize = int(size);
  f->nTime = time;
  f->nDuration = duration;
  f->bSync = sync;
  f->nCompositionOffset = offset;
  return f;
}

// Owns the frames put in the list and deletes them when the test's scope ends. This also covers a
// failed ASSERT, which returns from the test early.
struct Frames {
  std::vector<dash::DashFrame*> list;
  ~Frames() {
    for (auto* f : list) delete f;
  }
};

// ffmpeg-made streams, made once for the binary: H.264 access units split
// at their delimiters and an ADTS stream (AAC LC, 48 kHz stereo).
struct Media {
  // Temporary folder holding the generated files. It stays empty when the folder could not be
  // made, and TearDown then removes nothing.
  std::string dir;
  std::vector<Bytes> h264, h265;
  std::vector<uint32_t> h264Times, h265Times;  // presentation times in ms, decode order
  Bytes adts;
  // Set at the very end of SetUp, once all the streams have the expected counts. Tests that index
  // into the streams assert it first.
  bool ok = false;
};

// Null outside the span between SetUp and TearDown of the environment, so the tests check the
// pointer before they check ok.
Media* g_media = nullptr;

// Access units of an Annex B stream, cut before each delimiter (H.264 type
// 9, H.265 type 35) but the first: the parameter sets come before it.
std::vector<Bytes> SplitAtDelimiters(const Bytes& v, bool hevc) {
  std::vector<size_t> cuts = {0};
  // Starting at 1 keeps a delimiter at offset 0 from adding a second cut there, which would make
  // an empty first unit.
  for (size_t i = 1; i + 4 < v.size(); ++i) {
    // The match needs a four-byte start code (0, 0, 0, 1). A delimiter behind a three-byte one
    // does not cut.
    if (v[i] || v[i + 1] || v[i + 2] || v[i + 3] != 1) continue;
    // H.265 keeps the type in the six bits below the top bit of the header byte: 0x46 >> 1 is 35.
    // H.264 keeps it in the low five bits: 0x09 gives 9.
    if (hevc ? ((v[i + 4] >> 1) & 0x3F) == 35 : (v[i + 4] & 0x1F) == 9) cuts.push_back(i);
  }
  // The end of the stream closes the last unit. Empty input therefore gives one empty unit, not
  // none.
  cuts.push_back(v.size());
  std::vector<Bytes> units;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) units.emplace_back(v.begin() + long(cuts[k]), v.begin() + long(cuts[k + 1]));
  return units;
}

// ffprobe lists the packets in file order, which is decode order, so entry i belongs to access
// unit i even when B pictures make the times go up and down.
std::vector<uint32_t> PacketTimesMs(const std::string& path) {
  std::vector<uint32_t> out;
  for (const std::string& row : velktest::ProbeCsv(path, "-select_streams v -show_entries packet=pts_time")) {
    // The times arrive as decimal seconds. Adding 0.5 before the cast rounds to the nearest
    // millisecond, where a product just under 40 would otherwise become 39.
    out.push_back(uint32_t(std::atof(row.c_str()) * 1000 + 0.5));
  }
  return out;
}

class MediaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_media = new Media;
    std::string tmpl = (std::filesystem::temp_directory_path() / "dash-mp4-media-XXXXXX").string();
    // Returning here leaves g_media in place with ok still false, so the tests that need media
    // fail with a message instead of using a null pointer.
    if (!mkdtemp(tmpl.data())) return;
    g_media->dir = tmpl;
    const std::string d = velktest::Quote(tmpl);
    const std::string src = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x96:rate=25 -frames:v 12 ";
    // The delimiters (aud=1) are what SplitAtDelimiters cuts at, and the B frames give
    // presentation times that differ from decode order. The same holds for the H.265 stream below.
    velktest::Shell(src + "-c:v libx264 -preset ultrafast -bf 2 -g 6 -x264-params aud=1 " + d + "/v264.mkv");
    velktest::Shell(src + "-c:v libx265 -preset ultrafast -x265-params log-level=error:aud=1:bframes=2:keyint=6 " + d +
                    "/v265.mkv");
    // Raw Annex B carries no timestamps, so the pictures are encoded to Matroska first and then
    // copied without encoding again. The times come from the .mkv and the bytes from the raw file,
    // and both list the same 12 pictures.
    velktest::Shell("ffmpeg -nostdin -v error -y -i " + d + "/v264.mkv -c copy -bsf:v h264_mp4toannexb -f h264 " + d +
                    "/v.h264");
    velktest::Shell("ffmpeg -nostdin -v error -y -i " + d + "/v265.mkv -c copy -bsf:v hevc_mp4toannexb -f hevc " + d +
                    "/v.hevc");
    // Half a second at 48 kHz is 24000 samples, or about 24 frames of 1024 samples. That is enough
    // for the AAC test to form groups of one to four frames several times over.
    velktest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000 -ac 2 -t 0.5 -c:a aac -b:a 96k -f adts " +
                    d + "/a.aac");
    g_media->h264 = SplitAtDelimiters(ReadBytes(tmpl + "/v.h264"), false);
    g_media->h265 = SplitAtDelimiters(ReadBytes(tmpl + "/v.hevc"), true);
    g_media->h264Times = PacketTimesMs(tmpl + "/v264.mkv");
    g_media->h265Times = PacketTimesMs(tmpl + "/v265.mkv");
    g_media->adts = ReadBytes(tmpl + "/a.aac");
    // Equal counts of 12 let the tests use one index for a unit and its time. A missing encoder or
    // a failed command shows up here as a wrong count.
    g_media->ok = g_media->h264.size() == 12 && g_media->h264Times.size() == 12 && g_media->h265.size() == 12 &&
                  g_media->h265Times.size() == 12 && g_media->adts.size() > 1000;
  }
  void TearDown() override {
    if (g_media && !g_media->dir.empty()) std::filesystem::remove_all(g_media->dir);
    delete g_media;
    g_media = nullptr;
  }
};

// Registered while globals are initialised, before the tests run. googletest takes ownership of
// the environment and calls its SetUp and TearDown, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

// The ADTS frames of a stream: offsets and lengths from their headers.
std::vector<std::pair<size_t, size_t>> AdtsFrames(const Bytes& a) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 0; at + 7 <= a.size();) {
    // The 13-bit frame length is spread over three bytes: two bits, eight bits, three bits. A
    // length of 371 is stored as 0, 46 and 3, and 46 * 8 + 3 gives 371 back.
    const size_t len = (size_t(a[at + 3] & 3) << 11) | (size_t(a[at + 4]) << 3) | (a[at + 5] >> 5);
    // A length under 7 cannot hold the header, and 0 would stop the walk from advancing. A frame
    // that runs past the end is left out.
    if (len < 7 || at + len > a.size()) break;
    out.emplace_back(at, len);
    at += len;
  }
  return out;
}

// A seven-byte ADTS header (no CRC) or nine-byte one (CRC) for a frame of
// `length` bytes, header included.
Bytes AdtsHeader(int profile, int sfi, int channels, size_t length, bool crc = false) {
  // The low bit of the second byte is set when there is no CRC. The third byte packs profile, rate
  // index and the top channel bit: profile 1, index 3 and 2 channels give 0x40 | 0x0C | 0 = 0x4C.
  Bytes h = {0xFF, uint8_t(crc ? 0xF0 : 0xF1), uint8_t(profile << 6 | sfi << 2 | channels >> 2),
             uint8_t((channels & 3) << 6 | (length >> 11 & 3)), uint8_t(length >> 3), uint8_t((length & 7) << 5 | 0x1F),
             0xFC};
  // Fixed bytes, not a checksum of the frame. A case that expects such a frame to be found counts
  // on the CRC not being verified.
  if (crc) h.insert(h.end(), {0x12, 0x34});
  return h;
}

// The length written in the header includes the header itself: a payload of 364 bytes gives 371
// without CRC and 373 with it. The default fill is not 0xFF, so the payload holds no false sync
// word.
Bytes AdtsFrame(int profile, int sfi, int channels, size_t payload, bool crc = false, uint8_t fill = 0x21) {
  Bytes f = AdtsHeader(profile, sfi, channels, payload + (crc ? 9 : 7), crc);
  f.insert(f.end(), payload, fill);
  return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Mp4Test : public velktest::RootTest {
 protected:
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
};

// The worked example: three video frames of 1000, 200 and 300 bytes.
TEST_F(Mp4Test, MediaSegmentLayoutOfThreeVideoFrames) {
  Frames frames;
  // Each frame is filled with its own value, so the mdat checks further down can tell where one
  // sample ends and the next begins.
  frames.list = {Frame(1000, 40000, 40, true, 250, 1), Frame(200, 40040, 40, false, 330, 2),
                 Frame(300, 40080, 33, false, 210, 3)};
  const std::string path = Path("seg.mp4");
  // The caller supplies the earliest presentation time. Here the frames present at 40250, 40370
  // and 40290, so the first one is also the minimum.
  ASSERT_TRUE(dash::WriteSegmentFile(path, frames.list, true, 7, 40250));
  const Bytes b = ReadBytes(path);
  // The sum of the top-level boxes: styp 24 + sidx 44 + moof 132 + mdat 1508, where the mdat is 8
  // bytes of header and 1500 bytes of samples.
  ASSERT_EQ(b.size(), 1708u);
  EXPECT_EQ(FindBox(b, "styp"), 0u);
  EXPECT_EQ(Be32(b, 0), 24u);
  ASSERT_EQ(FindBox(b, "sidx"), 24u);
  EXPECT_EQ(Be32(b, 24), 44u);
  EXPECT_EQ(Be32(b, 36), 1u);        // reference_ID
  EXPECT_EQ(Be32(b, 40), 1000u);     // timescale
  EXPECT_EQ(Be32(b, 44), 40250u);    // earliest presentation: the first frame's time + offset
  EXPECT_EQ(Be32(b, 56), 1640u);     // referenced_size: moof + mdat
  EXPECT_EQ(Be32(b, 60), 113u);      // the sum of the durations
  // The top bit says that the segment starts with a stream access point, and the three bits after
  // it give that point's type, 1.
  EXPECT_EQ(Be32(b, 64), 0x90000000u);
  ASSERT_EQ(FindBox(b, "moof"), 68u);
  EXPECT_EQ(Be32(b, 68), 132u);
  EXPECT_EQ(Be32(b, 76 + 12), 7u);   // mfhd sequence_number
  EXPECT_EQ(FindBox(b, "moof/traf/tfhd"), 100u);
  // The flag for default-base-is-moof: data offsets in the trun count from the first byte of the
  // moof.
  EXPECT_EQ(Be32(b, 108), 0x00020000u);
  EXPECT_EQ(Be32(b, 116 + 12), 40000u);  // tfdt: the first decode time
  const size_t trun = FindBox(b, "moof/traf/trun");
  ASSERT_EQ(trun, 132u);
  // 20 bytes up to and including data_offset, then 16 bytes for each of the three samples.
  EXPECT_EQ(Be32(b, trun), 68u);
  // The flags announce a data offset and four fields per sample: duration, size, flags and
  // composition offset. No offset is negative here, so the unsigned version 0 is enough.
  EXPECT_EQ(Be32(b, trun + 8), 0x00000F01u);  // version 0
  EXPECT_EQ(Be32(b, trun + 12), 3u);
  // From the start of the moof to the first sample byte: 132 bytes of moof plus the 8-byte mdat
  // header.
  EXPECT_EQ(Be32(b, trun + 16), 140u);        // data_offset
  // One row per sample, in trun order: duration, size, flags, composition offset. The flags are 0
  // for the sync frame and 0x10000, the non-sync bit, for the others.
  const uint32_t want[3][4] = {{40, 1000, 0, 250}, {40, 200, 0x10000, 330}, {33, 300, 0x10000, 210}};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Be32(b, trun + 20 + 16 * i + 4 * k), want[i][k]) << i << "," << k;
  }
  ASSERT_EQ(FindBox(b, "mdat"), 200u);
  EXPECT_EQ(Be32(b, 200), 1508u);
  // The samples lie back to back behind the mdat header: 208, then 208 + 1000 = 1208, then 1208 +
  // 200 = 1408, up to the last byte of the file.
  EXPECT_EQ(b[208], 1);
  EXPECT_EQ(b[1208], 2);
  EXPECT_EQ(b[1408], 3);
  EXPECT_EQ(b.back(), 3);

  // The same tree as ffprobe's box trace reads it: type, parent, size (it
  // stops at the trun of a file without a moov, so the mdat is not listed).
  std::vector<std::string> boxes;
  // ffprobe logs its trace to stderr, hence the redirection into the captured output.
  std::istringstream trace(velktest::Shell("ffprobe -v trace " + velktest::Quote(path) + " 2>&1"));
  for (std::string line; std::getline(trace, line);) {
    char type[5] = {}, parent[5] = {};
    unsigned size = 0;
    const size_t at = line.find("type:'");
    if (at != std::string::npos &&
        std::sscanf(line.c_str() + at, "type:'%4c' parent:'%4c' sz: %u", type, parent, &size) == 3) {
      boxes.push_back(std::string(type) + "/" + parent + "/" + std::to_string(size));
    }
  }
  const std::vector<std::string> want_boxes = {"styp/root/24", "sidx/root/44",  "moof/root/132",
                                               "mfhd/moof/16", "traf/moof/108", "tfhd/traf/16",
                                               "tfdt/traf/16", "trun/traf/68"};
  EXPECT_EQ(boxes, want_boxes);
}

TEST_F(Mp4Test, AudioSegmentListsDurationAndSizeOnly) {
  Frames frames;
  // The sizes run from 100 to 103, so a mix-up of two samples would show. They add up to 406
  // bytes.
  for (int i = 0; i < 4; ++i) frames.list.push_back(Frame(100 + i, 1250 + 21 * i, 21, false, 0));
  const std::string path = Path("a.mp4");
  ASSERT_TRUE(dash::WriteSegmentFile(path, frames.list, false, 0, 1250));
  const Bytes b = ReadBytes(path);
  const size_t trun = FindBox(b, "moof/traf/trun");
  ASSERT_NE(trun, SIZE_MAX);
  EXPECT_EQ(Be32(b, trun), 20u + 4 * 8);
  // Data offset, duration and size are the announced fields. Without sample flags and composition
  // offsets an entry takes 8 bytes instead of 16.
  EXPECT_EQ(Be32(b, trun + 8), 0x00000301u);
  // The entries start at 20, so the second one starts at 28 with its duration, and its size
  // follows at 32.
  EXPECT_EQ(Be32(b, trun + 32), 101u);  // the second sample's size
  EXPECT_EQ(Be32(b, 44), 1250u);  // sidx earliest presentation time
  EXPECT_EQ(Be32(b, 60), 84u);
  // 68 bytes of styp and sidx, 64 of moof before its trun, the trun itself, the mdat header and
  // the 406 sample bytes.
  EXPECT_EQ(b.size(), 68 + 64 + Be32(b, trun) + 8 + 406u);
}

TEST_F(Mp4Test, SegmentFileRefusedWithoutFramesOrFolder) {
  Frames frames;
  // An empty list must fail before a file is created, which the next line checks.
  EXPECT_FALSE(dash::WriteSegmentFile(Path("none.mp4"), frames.list, true, 0, 0));
  EXPECT_FALSE(velktest::file_exists(Path("none.mp4")));
  frames.list.push_back(Frame(10, 0, 40, true, 250));
  // The writer is expected to report a missing folder as a failure, so callers have to create the
  // track folder beforehand.
  EXPECT_FALSE(dash::WriteSegmentFile(Path("missing/1.mp4"), frames.list, true, 0, 0));
}

// The NAL units of an Annex B access unit (start codes left out).
std::vector<Bytes> NalUnits(const Bytes& au) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= au.size(); ++i) {
    // Matching the three-byte code also finds the four-byte one. Its extra leading zero then lies
    // at the end of the previous unit and has to be trimmed there.
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) starts.push_back(i + 3);
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // The last unit runs to the end of the buffer and keeps its trailing zeros, because the
    // trimming applies where another start code follows.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
    while (k + 1 < starts.size() && end > starts[k] && au[end - 1] == 0) --end;
    units.emplace_back(au.begin() + long(starts[k]), au.begin() + long(end));
  }
  return units;
}

// Length-prefixed samples of the first access units, without the codec
// readers: the writer's conversion alone.
TEST(Mp4H264Writer, AccessUnitBecomesLengthPrefixedUnits) {
  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0x84};
  const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
  const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
  const Bytes au = Cat({{0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps, {0, 0, 1}, idr});
  dash::CDashUploader publisher;
  dash::CMpegDashH264Packer packer(&publisher, 0, false);
  // PushAccessUnit is given a non-const pointer, so each test pushes a copy and keeps its source
  // bytes for the comparison.
  Bytes copy = au;
  EXPECT_TRUE(packer.PushAccessUnit(copy.data(), long(copy.size()), 1234));
  Bytes noStartCode = idr;
  // Input without a start code counts as handled, not as an error: the call returns true and no
  // frame comes of it.
  EXPECT_TRUE(packer.PushAccessUnit(noStartCode.data(), long(noStartCode.size()), 1274));
  // The start code begins at the second byte, so 0x17 is dropped. The two zeros at the end stay in
  // the sample, which makes its length prefix 5.
  Bytes slice = Cat({{0x17, 0x00, 0x00, 0x01}, {0x41, 0x9A, 0x02}, {0x00, 0x00}});  // junk before, zeros after
  EXPECT_TRUE(packer.PushAccessUnit(slice.data(), long(slice.size()), 1314));
  Frames frames;
  packer.TakeFrames(frames.list);
  ASSERT_EQ(frames.list.size(), 2u);  // nothing for the unit without a start code
  const dash::DashFrame* f = frames.list[0];
  const Bytes want = Cat({{0, 0, 0, 10}, sps, {0, 0, 0, 4}, pps, {0, 0, 0, 6}, idr});
  // Two four-byte start codes turn into four-byte lengths and the three-byte one grows by a byte:
  // 31 bytes become 32.
  ASSERT_EQ(size_t(f->nSize), au.size() + 1);
  EXPECT_EQ(Bytes(f->pData, f->pData + f->nSize), want);
  EXPECT_TRUE(f->bSync);
  // The pushed time is stored unchanged, whereas the AAC writer's frames already include the 250
  // ms delay in nTime.
  EXPECT_EQ(f->nTime, 1234u);
  const dash::DashFrame* p = frames.list[1];
  EXPECT_EQ(Bytes(p->pData, p->pData + p->nSize), (Bytes{0, 0, 0, 5, 0x41, 0x9A, 0x02, 0x00, 0x00}));
  EXPECT_FALSE(p->bSync);
}

// A crafted negative composition offset: the trun turns version 1 and
// ffprobe presents the frame before its decode time.
TEST_F(Mp4Test, NegativeCompositionOffsetIsTimedRightByFfprobe) {
  ASSERT_TRUE(g_media && g_media->ok) << "ffmpeg could not make the test streams";
  Bytes sps, pps;
  for (const Bytes& u : NalUnits(g_media->h264[0])) {
    if ((u[0] & 0x1F) == 7 && sps.empty()) sps = u;
    if ((u[0] & 0x1F) == 8 && pps.empty()) pps = u;
  }
  ASSERT_FALSE(sps.empty());
  ASSERT_FALSE(pps.empty());
  const Bytes avcc = dash::BuildAvcConfig(sps.data(), sps.size(), pps.data(), pps.size());
  // 11 bytes of fixed fields, counts and two 16-bit lengths surround the two parameter sets.
  ASSERT_EQ(avcc.size(), 11 + sps.size() + pps.size());
  EXPECT_EQ(avcc[1], sps[1]);
  EXPECT_EQ(avcc[3], sps[3]);

  dash::CDashUploader publisher;
  dash::CMpegDashH264Packer packer(&publisher, 0, false);
  for (int i = 0; i < 3; ++i) {
    Bytes au = g_media->h264[size_t(i)];
    // The time pushed here does not matter, as the loop below overwrites time, duration and offset
    // by hand. The writer supplies just the length-prefixed samples.
    packer.PushAccessUnit(au.data(), long(au.size()), 0);
  }
  Frames frames;
  packer.TakeFrames(frames.list);
  ASSERT_EQ(frames.list.size(), 3u);
  // With decode times 1000, 1040 and 1080 the frames present at 1080, 1120 and 1040. The third
  // comes before its own decode time, and 1040 is the earliest time handed to WriteSegmentFile.
  const int offsets[3] = {80, 80, -40};
  for (int i = 0; i < 3; ++i) {
    frames.list[size_t(i)]->nTime = 1000 + 40 * uint32_t(i);
    frames.list[size_t(i)]->nDuration = 40;
    frames.list[size_t(i)]->nCompositionOffset = offsets[i];
  }
  const std::string seg = Path("1000.mp4"), whole = Path("whole.mp4");
  ASSERT_TRUE(dash::WriteSegmentFile(seg, frames.list, true, 0, 1040));
  const Bytes s = ReadBytes(seg);
  const size_t trun = FindBox(s, "moof/traf/trun");
  ASSERT_NE(trun, SIZE_MAX);
  EXPECT_EQ(s[trun + 8], 1);             // version 1: signed offsets
  dash::Mp4TrackInfo t;
  t.kind = 1;
  // The track info is given a pointer into avcc, so avcc has to stay alive and unchanged until
  // BuildInitSegment has run.
  t.config = avcc.data();
  t.config_length = avcc.size();
  t.width = 160;
  t.height = 96;
  WriteBytes(whole, dash::BuildInitSegment(t), s);
  // ffmpeg may shift the whole track so that no time presents before its
  // decode; what must hold is each frame's offset against the others (an
  // unsigned reading would put the third frame 2^32 ms late).
  const std::vector<std::string> rows = velktest::ProbeCsv(whole, "-select_streams v -show_entries packet=pts,dts");
  ASSERT_EQ(rows.size(), 3u);
  long long pts[3], dts[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(std::sscanf(rows[size_t(i)].c_str(), "%lld,%lld", &pts[i], &dts[i]), 2) << rows[size_t(i)];
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dts[i] - dts[0], 40 * i);
    // Comparing with the first frame cancels any shift of the whole track. The expected
    // differences are 0, 40 and -40.
    EXPECT_EQ(pts[i] - pts[0], 40 * i + offsets[i] - offsets[0]) << i;
    EXPECT_GE(pts[i], dts[i]);
  }
  // The first frame's own offset is 80, and a shift of 40 is enough to lift the third frame's -40
  // to zero.
  EXPECT_LE(pts[0] - dts[0], 80 + 40);
  const velktest::ProbeFields v = velktest::ProbeStream(whole, "v:0");
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(v.at("width"), "160");
  EXPECT_EQ(v.at("height"), "96");
}

// A first SPS that cannot give a picture size (cut short) is not kept: the
// next sound one makes the init segment, not a 0 x 0 one.
TEST_F(Mp4Test, H264WriterWaitsForASoundSps) {
  ASSERT_TRUE(g_media && g_media->ok) << "ffmpeg could not make the test streams";
  const std::string out = Path("out");
  dash::CDashUploader publisher;
  publisher.SetOutputPath(out.c_str());
  ASSERT_EQ(publisher.AddVideoSource(STREAM_MEDIA_TYPE_H264, 2500, 500000, 0), 0);
  std::filesystem::create_directories(out + "/video0");
  dash::CMpegDashH264Packer packer(&publisher, 0, false);
  // The SPS stops after its profile, constraint and level bytes, before any picture size. A PPS
  // and an IDR slice follow, so the SPS is what holds the init segment back.
  Bytes damaged = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1E, 0, 0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0, 0, 1, 0x65, 0x88, 0x80};
  EXPECT_TRUE(packer.PushAccessUnit(damaged.data(), long(damaged.size()), 0));
  EXPECT_FALSE(packer.IsInitWritten());
  EXPECT_FALSE(velktest::file_exists(out + "/video0/init.mp4"));
  Bytes first = g_media->h264[0];
  EXPECT_TRUE(packer.PushAccessUnit(first.data(), long(first.size()), 40));
  ASSERT_TRUE(packer.IsInitWritten());
  EXPECT_EQ(packer.GetTrackConfig()->width, 160u);
  EXPECT_EQ(packer.GetTrackConfig()->height, 96u);
  EXPECT_TRUE(velktest::file_exists(out + "/video0/init.mp4"));
  Frames frames;
  packer.TakeFrames(frames.list);
  // The unit with the damaged SPS is still queued as a sample: waiting for the configuration does
  // not drop pictures.
  ASSERT_EQ(frames.list.size(), 2u);
  EXPECT_EQ(frames.list[0]->eKind, dash::PICTURE_KIND_OTHER);  // no SPS to read its slice by
  // The sync mark comes from the NAL unit type of the slice, which needs no SPS, while the picture
  // kind does.
  EXPECT_TRUE(frames.list[0]->bSync);
  EXPECT_EQ(frames.list[1]->eKind, dash::PICTURE_KIND_I);
}

// A video stream through its writer and the segment manager's final flush:
// init.mp4 as soon as the parameter sets are in, one segment holding every
// picture, presented at the pushed times + 250 ms, decoded cleanly.
struct VideoCase {
  const char* what;
  STREAM_MEDIA_TYPE type;
  const char* entry;   // sample entry
  const char* prefix;  // codecs value (H.264: its SPS bytes follow)
};

// Joins the per-test folder with a codec parameter, so one test body runs for both H.264 and
// H.265.
class Mp4VideoTest : public Mp4Test, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(Mp4VideoTest, WriterMakesInitSegmentAndPlayableSegment) {
  ASSERT_TRUE(g_media && g_media->ok) << "ffmpeg could not make the test streams";
  const VideoCase& vc = GetParam();
  const bool hevc = vc.type == STREAM_MEDIA_TYPE_H265;
  const std::vector<Bytes>& units = hevc ? g_media->h265 : g_media->h264;
  const std::vector<uint32_t>& times = hevc ? g_media->h265Times : g_media->h264Times;
  const std::string out = Path("out");
  dash::CDashUploader publisher;
  publisher.SetOutputPath(out.c_str());
  ASSERT_EQ(publisher.AddVideoSource(vc.type, 2500, 500000, 0), 0);
  std::filesystem::create_directories(out + "/video0");
  dash::CMpegDashSegmentManager* manager = publisher.GetVideoSegmentManager(0);
  ASSERT_NE(manager, nullptr);
  manager->SetVideo(true);
  std::unique_ptr<dash::CMpegDashPacker> packer;
  if (hevc) {
    packer = std::make_unique<dash::CMpegDashH265Packer>(&publisher, 0, false);
  } else {
    packer = std::make_unique<dash::CMpegDashH264Packer>(&publisher, 0, false);
  }
  // A large base makes the decode time in the segment clearly non-zero. A writer that restarted at
  // 0 would fail the time comparison at the end.
  const uint32_t base = 40000;
  for (size_t i = 0; i < units.size(); ++i) {
    Bytes au = units[i];
    EXPECT_TRUE(packer->PushAccessUnit(au.data(), long(au.size()), base + times[i]));
    // The first access unit carries the parameter sets, so the init segment has to exist right
    // after it and not at the first flush.
    if (i == 0) {
      EXPECT_TRUE(packer->IsInitWritten());
    }
  }
  const std::string init = out + "/video0/init.mp4";
  ASSERT_TRUE(velktest::file_exists(init));
  EXPECT_EQ(manager->GetInitSegmentPath().empty(), false);
  const dash::DashTrackConfig* cfg = packer->GetTrackConfig();
  EXPECT_EQ(cfg->width, 160u);
  EXPECT_EQ(cfg->height, 96u);
  std::string codecs = vc.prefix;
  if (!hevc) {
    // profile_idc, constraint byte and level_idc of the stream's SPS
    for (const Bytes& u : NalUnits(units[0])) {
      if ((u[0] & 0x1F) != 7) continue;
      char hex[8];
      std::snprintf(hex, sizeof(hex), "%02x%02x%02x", u[1], u[2], u[3]);
      codecs += hex;
      break;
    }
  }
  // rfind with position 0 tests for a prefix. H.265 is checked up to the level letter, while H.264
  // must match in full, as its three bytes are read from the stream's own SPS.
  EXPECT_EQ(packer->GetCodecString().rfind(codecs, 0), 0u) << packer->GetCodecString();
  if (!hevc) {
    EXPECT_EQ(packer->GetCodecString(), codecs);
  }
  const Bytes b = ReadBytes(init);
  const std::string entry = std::string("moov/trak/mdia/minf/stbl/stsd/") + vc.entry;
  const size_t at = FindBox(b, entry);
  ASSERT_NE(at, SIZE_MAX);
  // Width and height are neighbouring 16-bit fields, so a single read covers both.
  EXPECT_EQ(Be32(b, at + 32), 160u << 16 | 96u);
  const size_t config = FindBox(b, entry + "/" + (hevc ? "hvcC" : "avcC"));
  ASSERT_NE(config, SIZE_MAX);
  // The payload of the configuration box, without its 8-byte header, must equal the record the
  // writer keeps, byte for byte.
  EXPECT_EQ(Bytes(b.begin() + long(config) + 8, b.begin() + long(config) + long(Be32(b, config))), cfg->configRecord);
  // The track header stores its size as 16.16 fixed point, hence the shift by 16, unlike the plain
  // integers in the sample entry.
  EXPECT_EQ(Be32(b, FindBox(b, "moov/trak/tkhd") + 84), 160u << 16);
  EXPECT_EQ(Be32(b, FindBox(b, "moov/trak/tkhd") + 88), 96u << 16);

  std::vector<dash::DashFrame*> frames;
  packer->TakeFrames(frames);
  ASSERT_EQ(frames.size(), units.size());
  EXPECT_TRUE(frames[0]->bSync);
  EXPECT_EQ(frames[0]->eKind, dash::PICTURE_KIND_I);
  // Indexed by eKind, so this relies on the picture kind values staying below 4.
  int kinds[4] = {};
  for (const dash::DashFrame* f : frames) ++kinds[f->eKind];
  EXPECT_GT(kinds[dash::PICTURE_KIND_P], 0);
  EXPECT_GT(kinds[dash::PICTURE_KIND_B], 0);
  EXPECT_EQ(kinds[dash::PICTURE_KIND_OTHER], 0);
  // The manager gets the whole list in one final flush before WriteMediaSegment is asked for the
  // file. One segment must then hold all 12 pictures.
  ASSERT_TRUE(manager->FinalFlush(frames));
  ASSERT_TRUE(packer->WriteMediaSegment(out.c_str(), 0));
  const std::string seg = out + "/video0/0.mp4", whole = Path("whole.mp4");
  ASSERT_TRUE(velktest::file_exists(seg));
  WriteBytes(whole, b, ReadBytes(seg));
  EXPECT_EQ(velktest::CountFrames(whole, "v"), int(units.size()));
  std::vector<int64_t> pts = velktest::PacketPts(whole, "v");
  std::vector<uint32_t> want(times.begin(), times.end());
  // A picture at 80 ms is pushed at 40080 and must present at 40330. Both lists are in decode
  // order, so they are compared without sorting.
  for (uint32_t& t : want) t += base + 250;
  ASSERT_EQ(pts.size(), want.size());
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], int64_t(want[i])) << i;
  // At this log level ffmpeg prints nothing but errors, so empty output means that the whole file
  // decoded without one.
  EXPECT_EQ(velktest::Shell("ffmpeg -nostdin -v error -i " + velktest::Quote(whole) + " -f null - 2>&1"), "");
}

INSTANTIATE_TEST_SUITE_P(Codecs, Mp4VideoTest,
                         ::testing::Values(VideoCase{"h264", STREAM_MEDIA_TYPE_H264, "avc1", "avc1."},
                                           VideoCase{"h265", STREAM_MEDIA_TYPE_H265, "hvc1", "hvc1.1.6.L"}),
                         [](const auto& info) { return std::string(info.param.what); });

// The AudioSpecificConfig takes the object type from the ADTS profile.
TEST(Mp4Boxes, AudioSpecificConfigTable) {
  struct Case {
    int object_type, sfi, channels;
    // Five bits of object type, four of rate index, four of channels and three zero bits. For 2, 3
    // and 2 that is 0x1000 | 0x0180 | 0x0010 = 0x1190.
    uint16_t asc;
  } cases[] = {{2, 3, 2, 0x1190}, {1, 4, 1, 0x0A08}, {4, 8, 6, 0x2430}, {2, 11, 1, 0x1588}};
  for (const Case& c : cases) EXPECT_EQ(dash::MakeAudioSpecificConfig(c.object_type, c.sfi, c.channels), c.asc);
}

// Each case: the buffer and the (payload offset, payload size) pairs the
// walk finds.
TEST(Mp4Boxes, AdtsWalkOnGoodAndDamagedBuffers) {
  const Bytes f1 = AdtsFrame(1, 3, 2, 364);  // 371 bytes
  const Bytes f2 = AdtsFrame(1, 3, 2, 100, false, 0x55);
  // Declared lengths shorter than the header itself. The walk must not step by them but search on
  // for the next sync word, so the frame behind the 7 bytes is found with its payload at 7 + 7 =
  // 14.
  Bytes length0 = AdtsHeader(1, 3, 2, 0);
  Bytes length6 = AdtsHeader(1, 3, 2, 6);
  // A length of 8 passes the seven-byte minimum, so this case needs the limit that depends on the
  // CRC bit. The good frame then starts at 9 and its payload at 16.
  Bytes crcShort = AdtsHeader(1, 3, 2, 8, true);  // below its nine-byte header
  struct Case {
    const char* what;
    Bytes data;
    std::vector<std::pair<size_t, size_t>> frames;
  } cases[] = {
      {"two frames", Cat({f1, f1}), {{7, 364}, {378, 364}}},
      {"with CRC", Cat({AdtsFrame(1, 3, 2, 50, true), f2}), {{9, 50}, {66, 100}}},
      {"frame_length 0", Cat({length0, f2}), {{14, 100}}},
      {"frame_length 6", Cat({length6, f2}), {{14, 100}}},
      {"CRC frame_length 8", Cat({crcShort, f2}), {{16, 100}}},
      {"garbage first", Cat({Bytes{0x00, 0xFF, 0x12, 0xFF}, f2}), {{11, 100}}},
      {"truncated last", Cat({f2, Bytes(f1.begin(), f1.end() - 1)}), {{7, 100}}},
      {"header only", Bytes(f1.begin(), f1.begin() + 7), {}},
      {"short", Bytes{0xFF, 0xF1, 0x4C}, {}},
      {"sync bytes only", Bytes(64, 0xFF), {}},
      {"empty", Bytes{}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<dash::AdtsFrame> got = dash::WalkAdts(c.data.data(), c.data.size());
    // An ASSERT, because the loop below indexes the expected pairs by the frames found.
    ASSERT_EQ(got.size(), c.frames.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].payload, c.frames[i].first) << c.what;
      EXPECT_EQ(got[i].payload_size, c.frames[i].second) << c.what;
      // Every good frame in the table has profile 1, and the object type is the profile plus one.
      EXPECT_EQ(got[i].object_type, 2) << c.what;
      EXPECT_EQ(got[i].sample_rate, 48000u) << c.what;
      EXPECT_EQ(got[i].channels, 2) << c.what;
    }
  }
}

// The boxes of an AAC init segment, read back byte by byte and by
// AtomicParsley.
TEST_F(Mp4Test, AudioInitSegmentBoxes) {
  dash::Mp4TrackInfo t;
  t.kind = 2;
  t.sample_rate = 48000;
  t.channels = 2;
  t.asc[0] = 0x11;
  t.asc[1] = 0x90;
  const Bytes b = dash::BuildInitSegment(t);
  EXPECT_EQ(Be32(b, 0), 28u);
  const size_t mvhd = FindBox(b, "moov/mvhd");
  ASSERT_NE(mvhd, SIZE_MAX);
  EXPECT_EQ(Be32(b, mvhd), 108u);
  EXPECT_EQ(Be32(b, mvhd + 104), 2u);  // next_track_ID
  EXPECT_EQ(Be32(b, FindBox(b, "moov/mvex")), 40u);
  EXPECT_EQ(Be32(b, FindBox(b, "moov/trak/tkhd")), 92u);
  EXPECT_EQ(Be32(b, FindBox(b, "moov/trak/mdia/hdlr") + 16), 0x736f756eu);  // "soun"
  EXPECT_NE(FindBox(b, "moov/trak/mdia/minf/smhd"), SIZE_MAX);
  const size_t mp4a = FindBox(b, "moov/trak/mdia/minf/stbl/stsd/mp4a");
  ASSERT_NE(mp4a, SIZE_MAX);
  EXPECT_EQ(Be32(b, mp4a + 24) >> 16, 2u);        // channelcount
  // The unsigned literal matters: 48000 shifted by 16 does not fit in a signed 32-bit int.
  EXPECT_EQ(Be32(b, mp4a + 32), 48000u << 16);    // samplerate, 16.16
  const size_t esds = FindBox(b, "moov/trak/mdia/minf/stbl/stsd/mp4a/esds");
  ASSERT_NE(esds, SIZE_MAX);
  EXPECT_EQ(Be32(b, esds), 39u);
  // The descriptor tag, followed by a one-byte length at 33 and the two configuration bytes at 34
  // and 35.
  EXPECT_EQ(b[esds + 32], 0x05);  // DecoderSpecificInfo
  EXPECT_EQ(b[esds + 34], 0x11);
  EXPECT_EQ(b[esds + 35], 0x90);
  // The ftyp box and the moov together make up the whole segment, with nothing behind them.
  EXPECT_EQ(Be32(b, FindBox(b, "moov")) + 28, b.size());

  // The byte checks above have already run at this point, so a machine without the tool loses just
  // the comparison of the box tree.
  if (!velktest::have_tool("AtomicParsley")) GTEST_SKIP() << "no AtomicParsley";
  const std::string path = Path("init.mp4");
  // AtomicParsley refuses files of the "iso6" major brand: its copy names
  // "isom" there, the boxes stay as they are.
  Bytes copy = b;
  // The major brand follows the size and type of the ftyp box, at offset 8. The new name has the
  // same length, so no box moves.
  std::memcpy(copy.data() + 8, "isom", 4);
  WriteBytes(path, copy);
  const std::string tree = velktest::Shell("AtomicParsley " + velktest::Quote(path) + " -T 1");
  std::vector<std::string> atoms;
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("Atom ");
    // Taking four characters keeps the trailing space of "url ", which the expected list also has.
    if (at != std::string::npos) atoms.push_back(line.substr(at + 5, 4));
  }
  const std::vector<std::string> want = {"ftyp", "moov", "mvhd", "mvex", "trex", "trak", "tkhd", "mdia",
                                         "mdhd", "hdlr", "minf", "smhd", "dinf", "dref", "url ", "stbl",
                                         "stsd", "mp4a", "esds", "stts", "stsc", "stsz", "stco"};
  EXPECT_EQ(atoms, want) << tree;
}

// Buffers of one to four ADTS frames: one sample per frame, each with its
// own time, read back by ffprobe as one packet per frame and decoded
// cleanly.
TEST_F(Mp4Test, AacWriterMakesOneSamplePerAdtsFrame) {
  ASSERT_TRUE(g_media && g_media->ok) << "ffmpeg could not make the test streams";
  const auto adts = AdtsFrames(g_media->adts);
  ASSERT_GT(adts.size(), 12u);
  dash::CDashUploader publisher;
  dash::CMpegDashAacPacker packer(&publisher, 0, false);
  std::vector<uint32_t> wantTimes;
  uint32_t time = 1000;
  // Groups run 1, 2, 3, 4, 1 and so on. The step adds the old group before the next one is worked
  // out, and n shortens the last group when fewer frames remain.
  for (size_t i = 0, group = 1; i < adts.size(); i += group, group = group % 4 + 1) {
    const size_t n = std::min(group, adts.size() - i);
    const size_t from = adts[i].first, to = adts[i + n - 1].first + adts[i + n - 1].second;
    Bytes buffer(g_media->adts.begin() + long(from), g_media->adts.begin() + long(to));
    EXPECT_TRUE(packer.PushAccessUnit(buffer.data(), long(buffer.size()), time));
    // Each time is computed from k rather than by adding 21 repeatedly: a group of four gets 0,
    // 21, 42 and 64, where repeated adding would end at 63.
    for (size_t k = 0; k < n; ++k) wantTimes.push_back(time + 250 + uint32_t(k * 1024 * 1000 / 48000));
    time += uint32_t(n * 1024 * 1000 / 48000);
  }
  Frames frames;
  packer.TakeFrames(frames.list);
  ASSERT_EQ(frames.list.size(), adts.size());
  for (size_t i = 0; i < adts.size(); ++i) {
    EXPECT_EQ(frames.list[i]->nTime, wantTimes[i]) << i;
    // The sample is the raw AAC payload, with the seven-byte header (no CRC) taken off.
    EXPECT_EQ(size_t(frames.list[i]->nSize), adts[i].second - 7) << i;
    EXPECT_FALSE(frames.list[i]->bSync);
    // The segment stores durations and a single start time, so they have to be the exact gaps
    // between the times, 21 or 22 ms, for each packet to read back at its own time. The last frame
    // has no successor and gets 21.
    frames.list[i]->nDuration = i + 1 < adts.size() ? wantTimes[i + 1] - wantTimes[i] : 21;
  }
  const dash::DashTrackConfig* cfg = packer.GetTrackConfig();
  EXPECT_EQ(cfg->samplingRate, 48000u);
  EXPECT_EQ(cfg->channelCount, 2u);
  EXPECT_EQ(cfg->audioObjectType, 2u);
  EXPECT_EQ(cfg->audioSpecificConfig[0], 0x11);
  EXPECT_EQ(cfg->audioSpecificConfig[1], 0x90);

  dash::Mp4TrackInfo t;
  t.kind = 2;
  t.sample_rate = cfg->samplingRate;
  t.channels = cfg->channelCount;
  t.asc[0] = cfg->audioSpecificConfig[0];
  t.asc[1] = cfg->audioSpecificConfig[1];
  const std::string seg = Path("0.mp4"), whole = Path("whole.mp4");
  ASSERT_TRUE(dash::WriteSegmentFile(seg, frames.list, false, 0, frames.list.front()->nTime));
  WriteBytes(whole, dash::BuildInitSegment(t), ReadBytes(seg));
  const velktest::ProbeFields s = velktest::ProbeStream(whole, "a:0");
  EXPECT_EQ(s.at("codec_name"), "aac");
  EXPECT_EQ(s.at("profile"), "LC");
  EXPECT_EQ(s.at("sample_rate"), "48000");
  EXPECT_EQ(s.at("channels"), "2");
  EXPECT_EQ(velktest::CountPackets(whole, "a"), int(adts.size()));
  const std::vector<int64_t> pts = velktest::PacketPts(whole, "a");
  ASSERT_EQ(pts.size(), adts.size());
  // Audio samples have no composition offsets, so the 250 ms delay has to be part of the decode
  // time itself.
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], int64_t(wantTimes[i])) << i;
  EXPECT_EQ(velktest::Shell("ffmpeg -nostdin -v error -i " + velktest::Quote(whole) + " -f null - 2>&1"), "");
}

// The object type follows the ADTS profile; a buffer without a frame makes
// nothing and leaves the configuration open for the next one.
TEST(Mp4AacWriter, ObjectTypeFromProfileAndEmptyBuffers) {
  dash::CDashUploader publisher;
  dash::CMpegDashAacPacker packer(&publisher, 0, false);
  // The sync word is in order but the length field reads 0, so the buffer holds no frame.
  Bytes junk = {0xFF, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_TRUE(packer.PushAccessUnit(junk.data(), long(junk.size()), 0));
  // A null buffer of length 0 is accepted in the same way as one without frames.
  EXPECT_TRUE(packer.PushAccessUnit(nullptr, 0, 0));
  Frames frames;
  packer.TakeFrames(frames.list);
  EXPECT_TRUE(frames.list.empty());
  Bytes main = Cat({AdtsFrame(0, 4, 1, 40), AdtsFrame(0, 4, 1, 40)});  // AAC Main, 44.1 kHz mono
  EXPECT_TRUE(packer.PushAccessUnit(main.data(), long(main.size()), 500));
  packer.TakeFrames(frames.list);
  ASSERT_EQ(frames.list.size(), 2u);
  // The second frame starts 1024 samples later: 1024000 / 44100 is 23 in whole milliseconds, which
  // gives 773.
  EXPECT_EQ(frames.list[1]->nTime, 500 + 250 + 1024 * 1000 / 44100u);
  const dash::DashTrackConfig* cfg = packer.GetTrackConfig();
  EXPECT_EQ(cfg->audioObjectType, 1u);
  EXPECT_EQ(cfg->samplingRate, 44100u);
  EXPECT_EQ(cfg->channelCount, 1u);
  // The first frame with a valid header sets the configuration: type 1, index 4 and one channel,
  // or 0x0800 | 0x0200 | 0x0008. The two buffers before it have left no trace.
  EXPECT_EQ(cfg->audioSpecificConfig[0] << 8 | cfg->audioSpecificConfig[1], 0x0A08);
}

}  // namespace
