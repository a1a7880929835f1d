// The MP4 test edits against ffmpeg-made files: scrambled headers undone
// byte for byte, layout and NAL edits that ffprobe and ffmpeg still read
// packet for packet and picture for picture, and the hostile cases each
// carrying the damage its name says.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "file_bytes.h"
#include "h264_params.h"
#include "hevc_params.h"
#include "mp4_edit.h"
#include "nal_units.h"
#include "probe.h"
#include "testing.h"

namespace {

using namespace velktest::mp4;

std::string Folder() {
  static const std::string folder = [] {
    const std::string f = velktest::bin_dir() + "/../mp4edit_fixtures";
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

// 10 s of 640x360 at 30 fps, GOP 30 with 2 B-frames, and AAC.
const std::string kSource =
    "-f lavfi -i testsrc2=size=640x360:rate=30 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 10 ";
const std::string kAvc = "-c:v libx264 -preset veryfast -g 30 -keyint_min 30 -sc_threshold 0 -bf 2 -pix_fmt yuv420p ";
const std::string kHevc =
    "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=30:min-keyint=30:scenecut=0:bframes=2 "
    "-pix_fmt yuv420p -tag:v hvc1 ";
const std::string kAac = "-c:a aac -b:a 64k ";
const std::string kFragmented = "-movflags frag_keyframe+empty_moov+default_base_moof ";

struct Fixture {
  std::string name;
  std::string args;
  std::string path;
  Bytes bytes;
};

const Fixture& Get(const std::string& name);

// The fragmented files are the ordinary ones copied into fragments.
std::string Recipe(const std::string& name) {
  if (name == "avc") return kSource + kAvc + kAac + "-x264-params log-level=error -f mp4";
  // Slices of at most 200 bytes and no SEI: every unit fits a 1-byte length.
  if (name == "avc_small_units")
    return kSource + kAvc + kAac +
           "-x264-params log-level=error:slice-max-size=200 -bsf:v filter_units=remove_types=6 -f mp4";
  if (name == "hevc_faststart") return kSource + kHevc + kAac + "-movflags +faststart -f mp4";
  const std::string from = name.rfind("avc", 0) == 0 ? "avc" : "hevc_faststart";
  const std::string flags = name == "avc_fragmented_absolute" ? "-movflags frag_keyframe+empty_moov " : kFragmented;
  return "-i " + velktest::Quote(Get(from).path) + " -map 0 -c copy " + flags + "-f mp4";
}

const Fixture& Get(const std::string& name) {
  static std::map<std::string, Fixture> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  Fixture f{name, Recipe(name), "", {}};
  f.path = velktest::FfmpegFixture(Folder(), "mp4edit_" + name, "mp4", f.args);
  f.bytes = velktest::LoadFileBytes(f.path);
  return made[name] = f;
}

// Written beside the fixtures under a name of the test's own.
std::string Save(const std::string& name, const Bytes& b) {
  const std::string path = Folder() + "/" + name + "_" + std::to_string(getpid()) + ".mp4";
  velktest::SaveFileBytes(path, b);
  return path;
}

struct Written {
  std::string path;
  explicit Written(const std::string& name, const Bytes& b) : path(Save(name, b)) {}
  ~Written() { std::filesystem::remove(path); }
};

// Packet count per stream as ffprobe reads them.
std::vector<int> PacketCounts(const std::string& path) {
  std::vector<int> counts;
  for (const velktest::ProbeFields& s : velktest::ProbeStreams(path, "-count_packets"))
    counts.push_back(std::atoi(s.count("nb_read_packets") ? s.at("nb_read_packets").c_str() : "0"));
  return counts;
}

std::vector<std::string> VideoMd5(const std::string& path) {
  return velktest::FrameMd5("-i " + velktest::Quote(path), "-map 0:v");
}

// (type, offset, size) of every box, depth first.
void Flatten(const std::vector<Box>& level, std::vector<std::tuple<uint32_t, uint64_t, uint64_t>>* out) {
  for (const Box& b : level) {
    out->push_back({b.type, b.offset, b.size});
    Flatten(b.children, out);
  }
}

class Mp4EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velktest::have_tool("ffmpeg") || !velktest::have_tool("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  }
};

TEST_F(Mp4EditTest, ScrambledHeadersReadAsThePlainTreeAndUndoByteForByte) {
  for (const char* name : {"avc", "hevc_faststart", "avc_fragmented", "hevc_fragmented"}) {
    SCOPED_TRACE(name);
    const Bytes& plain = Get(name).bytes;
    ASSERT_GT(plain.size(), 100000u);
    bool complete = false;
    const std::vector<Box> tree = ReadTree(plain, Headers::Plain, &complete);
    ASSERT_TRUE(complete);
    // Boxes inside sample entries and metadata are part of the tree.
    EXPECT_FALSE(FindAll(tree, Fourcc("esds")).empty());
    EXPECT_FALSE(FindAll(tree, FindAll(tree, Fourcc("avcC")).empty() ? Fourcc("hvcC") : Fourcc("avcC")).empty());

    const Bytes scrambled = Scramble(plain);
    ASSERT_EQ(plain.size(), scrambled.size());
    Headers mode = Headers::Plain;
    ASSERT_TRUE(DetectHeaders(scrambled, &mode));
    EXPECT_EQ(Headers::Scrambled, mode);
    EXPECT_TRUE(Scramble(scrambled).empty()) << "a scrambled file is not scrambled twice";
    EXPECT_TRUE(Unscramble(plain).empty());

    std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> want, got;
    Flatten(tree, &want);
    Flatten(ReadTree(scrambled, Headers::Scrambled, &complete), &got);
    EXPECT_TRUE(complete);
    EXPECT_EQ(want, got);
    // Every header changed, nothing else did.
    size_t changed = 0;
    for (size_t i = 0; i < plain.size(); ++i) changed += plain[i] != scrambled[i];
    for (const auto& [type, offset, size] : want) {
      EXPECT_NE(Get32(plain, offset + 4), Get32(scrambled, offset + 4)) << FourccText(type) << " at " << offset;
    }
    EXPECT_LE(changed, want.size() * 8);
    EXPECT_EQ(plain, Unscramble(scrambled));

    // A cut file: the boxes before the cut, the rest as it was.
    const Bytes cut = Cut(plain, 0.6);
    EXPECT_EQ(size_t(double(plain.size()) * 0.6), cut.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), plain.begin()));
    EXPECT_EQ(cut, Unscramble(Scramble(cut)));
  }
}

struct PlainEdit {
  const char* what;
  const char* fixture;
  std::function<Bytes(const Bytes&, std::string*)> edit;
  std::function<void(const Bytes&)> check;  // the edit is there
};

void ExpectLengthSize(const Bytes& b, int n) {
  for (const Track& t : ReadTracks(b)) {
    if (t.handler != Fourcc("vide")) continue;
    EXPECT_EQ(n, t.length_size);
    std::vector<std::pair<size_t, size_t>> units;
    for (const Sample& s : t.samples) ASSERT_TRUE(SplitNals(b.data() + s.offset, s.size, n, &units));
  }
}

// The first NAL unit of the video samples: its size, and how many samples
// start with one of that size.
void ExpectFirstUnit(const Bytes& b, size_t size, bool every) {
  for (const Track& t : ReadTracks(b)) {
    if (t.handler != Fourcc("vide")) continue;
    size_t with = 0;
    std::vector<std::pair<size_t, size_t>> units;
    for (const Sample& s : t.samples) {
      ASSERT_TRUE(SplitNals(b.data() + s.offset, s.size, t.length_size, &units));
      with += units.front().second == size;
    }
    EXPECT_EQ(every ? t.samples.size() : 1u, with);
  }
}

TEST_F(Mp4EditTest, PlainEditsReadPacketForPacketAndDecodeTheSamePictures) {
  const std::vector<PlainEdit> edits = {
      {"co64 and 64-bit mdat", "avc", Widen,
       [](const Bytes& b) {
         const std::vector<Box> tree = ReadTree(b);
         EXPECT_TRUE(FindAll(tree, Fourcc("stco")).empty());
         EXPECT_EQ(2u, FindAll(tree, Fourcc("co64")).size());
         ASSERT_EQ(1u, FindAll(tree, Fourcc("mdat")).size());
         EXPECT_TRUE(FindAll(tree, Fourcc("mdat")).front()->large);
       }},
      // The movie header before the media data: every offset moves.
      {"co64 and 64-bit mdat, moov first", "hevc_faststart", Widen,
       [](const Bytes& b) { EXPECT_EQ(2u, FindAll(ReadTree(b), Fourcc("co64")).size()); }},
      {"minor version 2", "avc", [](const Bytes& b, std::string*) { return SetMinorVersion(b, 2); },
       [](const Bytes& b) { EXPECT_EQ(2u, Get32(b, 12)); }},
      {"2-byte NAL lengths", "avc", [](const Bytes& b, std::string* w) { return RepackNalLengths(b, 2, w); },
       [](const Bytes& b) { ExpectLengthSize(b, 2); }},
      {"1-byte NAL lengths", "avc_small_units",
       [](const Bytes& b, std::string* w) { return RepackNalLengths(b, 1, w); },
       [](const Bytes& b) { ExpectLengthSize(b, 1); }},
      {"HEVC 2-byte NAL lengths", "hevc_faststart",
       [](const Bytes& b, std::string* w) { return RepackNalLengths(b, 2, w); },
       [](const Bytes& b) { ExpectLengthSize(b, 2); }},
      {"320-byte filler first", "hevc_faststart",
       [](const Bytes& b, std::string* w) { return InsertFillers(b, 320, FillerAt::FirstSample, w); },
       [](const Bytes& b) { ExpectFirstUnit(b, 320, false); }},
      {"326-byte fillers everywhere", "hevc_faststart",
       [](const Bytes& b, std::string* w) { return InsertFillers(b, 326, FillerAt::EverySample, w); },
       [](const Bytes& b) { ExpectFirstUnit(b, 326, true); }},
      {"AVC 320-byte fillers everywhere", "avc",
       [](const Bytes& b, std::string* w) { return InsertFillers(b, 320, FillerAt::EverySample, w); },
       [](const Bytes& b) { ExpectFirstUnit(b, 320, true); }},
      // Fragments: runs with sizes and new data offsets.
      {"fragmented 2-byte NAL lengths", "avc_fragmented",
       [](const Bytes& b, std::string* w) { return RepackNalLengths(b, 2, w); },
       [](const Bytes& b) { ExpectLengthSize(b, 2); }},
      {"fragmented 326-byte fillers everywhere", "hevc_fragmented",
       [](const Bytes& b, std::string* w) { return InsertFillers(b, 326, FillerAt::EverySample, w); },
       [](const Bytes& b) {
         // Every video packet 330 bytes longer: the unit and its length.
         const Written w("sizes", b);
         const std::string sizes = "-select_streams v -show_entries packet=size";
         const std::vector<std::string> was = velktest::ProbeCsv(Get("hevc_fragmented").path, sizes);
         const std::vector<std::string> now = velktest::ProbeCsv(w.path, sizes);
         ASSERT_EQ(300u, was.size());
         ASSERT_EQ(was.size(), now.size());
         for (size_t i = 0; i < was.size(); ++i) EXPECT_EQ(std::atoi(was[i].c_str()) + 330, std::atoi(now[i].c_str()));
       }},
  };
  for (const PlainEdit& e : edits) {
    SCOPED_TRACE(e.what);
    const Fixture& f = Get(e.fixture);
    std::string why;
    const Bytes edited = e.edit(f.bytes, &why);
    ASSERT_FALSE(edited.empty()) << why;
    ASSERT_NE(f.bytes, edited);
    e.check(edited);
    const Written w("edit", edited);
    const std::vector<int> counts = PacketCounts(f.path);
    ASSERT_EQ(2u, counts.size());
    EXPECT_EQ(300, counts[0]);
    EXPECT_EQ(counts, PacketCounts(w.path));
    const std::vector<std::string> md5 = VideoMd5(f.path);
    EXPECT_EQ(300u, md5.size());
    EXPECT_EQ(md5, VideoMd5(w.path));
    // Scrambling applies to the edited file as to any other.
    EXPECT_EQ(edited, Unscramble(Scramble(edited)));
  }
}

TEST_F(Mp4EditTest, LayoutEditsRefuseWhatTheyCannotKeep) {
  std::string why;
  for (const char* name : {"avc_fragmented", "hevc_fragmented"}) {
    const Bytes& frag = Get(name).bytes;
    EXPECT_TRUE(Widen(frag, &why).empty());
    EXPECT_NE(std::string::npos, why.find("fragmented")) << why;
    // The in-place edits apply, in either header mode; ffprobe still reads
    // the plain file.
    EXPECT_EQ(2u, Get32(SetMinorVersion(Scramble(frag), 2), 12));
    const Written plain("minor_plain", SetMinorVersion(frag, 2));
    EXPECT_EQ(PacketCounts(Get(name).path), PacketCounts(plain.path));
  }
  // Fragments placed by absolute offsets are not rebuilt.
  EXPECT_TRUE(RepackNalLengths(Get("avc_fragmented_absolute").bytes, 2, &why).empty());
  EXPECT_NE(std::string::npos, why.find("default-base-is-moof")) << why;
  // Units of several KB do not fit 1-byte lengths.
  EXPECT_TRUE(RepackNalLengths(Get("avc").bytes, 1, &why).empty());
  EXPECT_NE(std::string::npos, why.find("NAL unit of")) << why;
  EXPECT_TRUE(RepackNalLengths(Get("avc").bytes, 3, &why).empty());
  EXPECT_TRUE(Widen(Cut(Get("avc").bytes, 0.6), &why).empty());
}

// Each hostile case carries the damage its name says, read back through
// the tree, the tables or ffprobe.
TEST_F(Mp4EditTest, HostileCasesCarryTheirDamage) {
  const std::set<std::string> ordinary = {
      "stsz_count_max", "stsz_constant_count_max", "stts_count_max", "stsc_count_max", "stco_count_max",
      "timescale_zero", "movie_timescale_zero", "six_tracks", "mdat_size_zero", "sps_2p20_macroblocks_wide",
      "moov_cut", "stsz_past_end", "stsz_overlaps_next", "trak_overlaps_next", "chunk_table_overwritten",
      "moov_header_overwritten", "chunk_offsets_past_end", "nal_length_huge", "esds_size_huge"};
  const std::set<std::string> fragmented = {"trun_count_max", "trun_without_sizes", "tfhd_unknown_track",
                                            "moov_cut", "timescale_zero", "mdat_size_zero"};
  for (const char* name : {"avc", "hevc_faststart", "avc_fragmented", "hevc_fragmented"}) {
    SCOPED_TRACE(name);
    const Fixture& f = Get(name);
    const bool frag = std::string(name).find("fragmented") != std::string::npos;
    const bool hevc = std::string(name).find("hevc") != std::string::npos;
    std::map<std::string, Bytes> cases;
    for (Case& c : HostileCases(f.bytes)) {
      EXPECT_NE(f.bytes, c.bytes) << c.name;
      EXPECT_TRUE(cases.emplace(c.name, std::move(c.bytes)).second) << "twice: " << c.name;
    }
    for (const std::string& want : frag ? fragmented : ordinary) EXPECT_TRUE(cases.count(want)) << want;
    if (frag) continue;

    const Box* stsz = FindAll(ReadTree(cases.at("stsz_count_max")), Fourcc("stsz")).front();
    EXPECT_EQ(0xFFFFFFFFu, Get32(cases.at("stsz_count_max"), stsz->Body() + 8));
    EXPECT_EQ(0u, Get32(cases.at("mdat_size_zero"), FindAll(ReadTree(f.bytes), Fourcc("mdat")).front()->offset));
    // A box past its parent's end: that level reads as one leaf.
    EXPECT_EQ(2u, FindAll(ReadTree(f.bytes), Fourcc("stsz")).size());
    EXPECT_EQ(1u, FindAll(ReadTree(cases.at("stsz_past_end")), Fourcc("stsz")).size());
    bool complete = true;
    ReadTree(cases.at("moov_cut"), Headers::Plain, &complete);
    EXPECT_FALSE(complete);
    // Tracks the tables no longer describe.
    EXPECT_TRUE(ReadTracks(cases.at("stsz_count_max")).empty());
    EXPECT_TRUE(ReadTracks(cases.at("stco_count_max")).empty());

    const Written six("six", cases.at("six_tracks"));
    EXPECT_EQ(std::vector<int>({300, 470, 300, 470, 300, 470}), PacketCounts(six.path));

    // The SPS says 2^20 macroblocks (16 x 2^20 luma samples) across
    // where the plain one says 640 samples.
    auto width = [&](const Bytes& file) -> uint64_t {
      const Bytes sps = FirstSps(file);
      std::vector<uint8_t> rbsp;
      velkbits::RemoveEmulationPrevention(sps.data(), sps.size(), &rbsp);
      if (hevc) {
        velkbits::HevcSps s;
        velkbits::ReadHevcSps(rbsp.data(), rbsp.size(), &s);
        return s.width;
      }
      velkbits::H264Sps s;
      EXPECT_EQ(velkbits::H264SpsResult::kComplete, velkbits::ReadH264Sps(rbsp.data(), rbsp.size(), &s));
      return (uint64_t(s.width_mbs_minus1) + 1) * 16;
    };
    EXPECT_EQ(640u, width(f.bytes));
    EXPECT_EQ(uint64_t(16) << 20, width(cases.at("sps_2p20_macroblocks_wide")));
  }
}

}  // namespace
