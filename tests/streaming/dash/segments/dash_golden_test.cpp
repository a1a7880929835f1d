// What the DASH publisher writes for x264 and x265 input pinned by MD5:
// the init segment and the first two media segments, with what the codec
// readers make of every parameter set and slice of the same streams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DashUploader.h"
#include "dash_codec.h"
#include "dash_packer.h"
#include "digest.h"
#include "encoded_units.h"
#include "nal_units.h"
#include "testing.h"

namespace {

using dashtest::AccessUnit;
using dashtest::Encoder;

// Counts only S elements written exactly as d then t, both plain digits, so one with another
// attribute or order adds nothing. A text with two such entries gives 2, and an empty or missing
// manifest gives 0.
size_t Listed(const std::string& mpd) {
  static const std::regex s("<S d=\"[0-9]+\" t=\"[0-9]+\"/>");
  return size_t(std::distance(std::sregex_iterator(mpd.begin(), mpd.end(), s), std::sregex_iterator()));
}

// The codec readers over every unit of the stream.
void LogCodec(const std::vector<AccessUnit>& units, bool hevc, std::ostream& log) {
  // These live outside the loops because a parameter set arrives once and is needed by slices in
  // later access units: the H.265 slice reader takes both s5 and p5.
  dash::H264SpsInfo s4;
  dash::H265SpsInfo s5;
  dash::H265PpsInfo p5;
  for (const AccessUnit& u : units) {
    const auto* p = reinterpret_cast<const uint8_t*>(u.bytes.data());
    velkbits::CNalScanner scan(p, u.bytes.size());
    velkbits::NalUnit nal;
    while (scan.Next(&nal)) {
      const uint8_t* n = p + nal.begin;
      const size_t len = nal.end - nal.begin;
      // An empty unit has no header byte, and n[0] below would belong to whatever follows it.
      if (!len) continue;
      if (!hevc) {
        const int type = velkbits::H264NalType(n[0]);
        if (type == 7) {
          // The parse call fills s4 and the same chain prints it. That works because C++17
          // evaluates the operands of << from left to right; the H.265 branches rely on it too.
          log << " sps" << dash::ParseH264Sps(n, len, s4) << ' ' << s4.width << 'x' << s4.height << ' '
              << s4.chroma_format_idc << ' ' << dash::H264CodecString(s4);
        } else if (type == 1 || type == 5) {
          log << ' ' << int(dash::ReadH264SliceType(n, len));
        }
        // Keeps an H.264 unit from being read again below with the HEVC type numbers.
        continue;
      }
      const int type = velkbits::HevcNalType(n[0]);
      if (type == 33) {
        log << " sps" << dash::ParseH265Sps(n, len, s5) << ' ' << s5.width << 'x' << s5.height << ' '
            << s5.min_spatial_segmentation_idc << ' ' << s5.log2_min_luma_coding_block_size_minus3 << ' '
            << s5.log2_diff_max_min_luma_coding_block_size << ' ' << dash::H265CodecString(s5);
      } else if (type == 34) {
        log << " pps" << dash::ParseH265Pps(n, len, p5) << p5.dependent_slice_segments_enabled_flag
            << p5.num_extra_slice_header_bits << p5.tiles_enabled_flag << p5.entropy_coding_sync_enabled_flag;
        // Combines the PPS with the last SPS read, so the values are meaningful only if the SPS
        // came first in the stream.
        const dash::HevcConfigValues v = dash::MakeHevcConfigValues(s5, p5);
        log << ' ' << v.general_profile_compatibility_flags << ' ' << int(v.constraint_byte) << ' '
            << v.parallelismType << ' ' << v.chroma_format_idc << v.bit_depth_luma_minus8 << v.bit_depth_chroma_minus8
            << v.temporalIdNested;
      } else if (type <= 9 || (type >= 16 && type <= 21)) {
        // Reset for each slice, so that a value from the slice before cannot reach the log.
        bool dependent = false;
        log << ' ' << int(dash::ReadH265SliceType(n, len, s5, p5, &dependent)) << dependent;
      }
    }
  }
  log << '\n';
}

}  // namespace

// Everything observed goes into one log that is compared by a single digest. On a mismatch the log
// itself is printed, and comparing it with a good run shows which encoder, unit or file differs.
TEST(DashOutput, BytesAreUnchanged) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  velktest::TempRoot root;
  const Encoder encoders[] = {
      {"x264b", "-c:v libx264 -preset ultrafast -g 25 -x264-params bframes=2:b-adapt=0:scenecut=0", "h264_mp4toannexb",
       "h264", STREAM_MEDIA_TYPE_H264},
      {"x264p", "-c:v libx264 -preset medium -g 25 -bf 0 -x264-params scenecut=0:aud=1", "h264_mp4toannexb", "h264",
       STREAM_MEDIA_TYPE_H264},
      {"x265", "-c:v libx265 -preset ultrafast -x265-params "
               "log-level=error:bframes=2:b-adapt=0:keyint=25:min-keyint=25:scenecut=0:open-gop=0",
       "hevc_mp4toannexb", "hevc", STREAM_MEDIA_TYPE_H265},
  };
  std::ostringstream log;
  for (const Encoder& e : encoders) {
    const std::vector<AccessUnit> units = dashtest::EncodedUnits(root.path(), e, "-threads 1");
    // With scene cuts off and a key frame interval of 25, 125 units make five groups of 25.
    ASSERT_EQ(125u, units.size()) << e.name;
    log << e.name;
    LogCodec(units, e.type == STREAM_MEDIA_TYPE_H265, log);

    const std::string live = root.path() + "/c/live";
    // Each encoder starts from an empty folder, so the wait below cannot be satisfied by the
    // manifest of the one before.
    std::filesystem::remove_all(live);
    std::filesystem::create_directories(live);
    dash::CDashUploader p;
    p.SetOutputPath("C:\\live");
    p.SetStreamName("index");
    p.SetSegmentLength(2000);
    p.SetPlaylistSegmentCount(6);
    ASSERT_EQ(0, p.AddVideoSource(e.type, 2500, 500000, 0));
    ASSERT_TRUE(p.StartPublisher());
    for (const AccessUnit& u : units) {
      // PushVideo takes a non-const pointer, so it gets a copy and the units stay as they were
      // logged.
      std::string copy = u.bytes;
      ASSERT_TRUE(p.PushVideo(0, reinterpret_cast<unsigned char*>(copy.data()), long(copy.size()), u.pts));
    }
    std::string mpd;
    // Segments are written in the background, so this polls, for at least 20 s, until two are
    // listed, as 0.mp4 and 1.mp4 are read next. The condition also assigns mpd, leaving the last
    // text read for the search below. A time-out fails no assertion here; it shows in the digest.
    for (int i = 0; i < 20000 && Listed(mpd = velktest::read_file(live + "/index.mpd")) < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The match holds iterators into mpd, which must stay unchanged while codecs is in use.
    std::smatch codecs;
    std::regex_search(mpd, codecs, std::regex("codecs=\"([^\"]*)\""));
    log << ' ' << (codecs.empty() ? std::string() : codecs[1].str());
    for (const char* f : {"init.mp4", "0.mp4", "1.mp4"}) {
      const std::string bytes = velktest::read_file(live + "/video0/" + f);
      log << ' ' << f << ' ' << bytes.size() << ' ' << velktest::md5_hex(bytes);
    }
    log << '\n';
    // Comes after the reads because a stop removes the stream folders and the manifest.
    p.StopPublisher();
  }
  EXPECT_EQ("3dd601ae6becc6139fa8c8aaa4bcdf7a", velktest::md5_hex(log.str())) << log.str();
}

namespace {

// PackVideoSample reached from a test.
class SampleProbe : public dash::CMpegDashH264Packer {
 public:
  SampleProbe() : dash::CMpegDashH264Packer(nullptr, 0, false) {}
  using dash::CMpegDashPacker::PackVideoSample;
};

// An access unit of awkward start codes: bytes before the first, codes of
// three and four bytes, zero runs before them, codes inside payloads,
// short and empty units, and now and then a code cut by the end.
std::vector<uint8_t> AwkwardSample(uint32_t* lcg) {
  // The state wraps modulo 2^32 and its upper 16 bits are returned. From the seed 99 the first
  // value is 28592, and 28592 % 3 gives two leading bytes. An added, removed or reordered call
  // changes all that follows, and with it the digest.
  auto next = [&] { return (*lcg = *lcg * 1103515245u + 12345u) >> 16; };
  std::vector<uint8_t> s;
  for (uint32_t n = next() % 3; n; --n) s.push_back(uint8_t(next() % 3));
  for (uint32_t units = 1 + next() % 5; units; --units) {
    // No extra zero leaves a three-byte start code, one makes it four bytes, and two or three make
    // a longer run.
    for (uint32_t z = next() % 4; z; --z) s.push_back(0);
    s.insert(s.end(), {0, 0, 1});
    for (uint32_t len = next() % 30; len; --len) {
      // Three of eight values give 0 and one gives 1, so that 0 0 1 turns up inside payloads often
      // enough to matter.
      const uint32_t k = next() % 8;
      s.push_back(k < 3 ? 0 : k == 3 ? 1 : uint8_t(next()));
    }
  }
  if (next() % 4 == 0) s.insert(s.end(), {0, 0, 1});
  return s;
}

}  // namespace

// The samples the packer makes of awkward access units (length-prefixed
// units and the unit list), pinned by MD5.
TEST(DashVideoSampleOutput, BytesAreUnchanged) {
  SampleProbe packer;
  std::string record;
  // A fixed seed, carried from sample to sample, makes the 400 inputs differ yet repeat on each
  // run.
  uint32_t lcg = 99;
  for (int i = 0; i < 400; ++i) {
    const std::vector<uint8_t> in = AwkwardSample(&lcg);
    std::vector<velkbits::NalUnit> units;
    dash::DashFrame* f = packer.PackVideoSample(in.data(), long(in.size()), &units);
    // The size is passed explicitly because the data holds zero bytes. A null frame is recorded as
    // "none", so refusing a sample is pinned as well.
    record += f ? std::string(reinterpret_cast<char*>(f->pData), size_t(f->nSize)) : std::string("none");
    for (const velkbits::NalUnit& u : units)
      record += ' ' + std::to_string(u.code) + ',' + std::to_string(u.begin) + ',' + std::to_string(u.end) +
                (u.last ? "L" : "");
    record += '\n';
    // The frame belongs to the caller; deleting a null one does nothing.
    delete f;
  }
  EXPECT_EQ("e6100d732ac9a5c2517255488772e390", velktest::md5_hex(record)) << record.size() << " bytes";
}
