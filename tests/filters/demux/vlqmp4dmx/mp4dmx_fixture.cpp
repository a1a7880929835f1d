/*
 * Makes the MP4 test clips with ffmpeg and hands out their paths and bytes, and gives the tests
 * tools for comparing a pin's output with what ffmpeg reports for the same file. A request for
 * bytes goes through the path lookup, which runs ffmpeg with the arguments for that id and keeps
 * the result in static arrays. Each id is tried once per process: it is marked before the work
 * starts, so a missing ffmpeg leaves an empty path and empty bytes, which tests take as a reason
 * to skip. The remaining functions turn start-code samples back into length-prefixed ones and read
 * packet times and hashes.
 */
#include "mp4dmx_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "file_bytes.h"
#include "probe.h"
#include "testing.h"
#include "uuids.h"
#include "velk_mp4_demux.h"

namespace mp4dmxtest {
namespace vt = velk::dstest;

namespace {

// Indexed directly by FixtureId, so the rows must stay in the order of that enum. The flag is true
// for the two fragmented files.
const Fixture kFixtures[kFixtureCount] = {
    {"avc_aac", false},   {"hvc1_aac", false}, {"hev1_ac3", false},      {"avc_mp3_text", false},
    {"frag_key", true},   {"frag_dur", true},  {"negative_cts", false},
};

// The result of mkdir is ignored because the folder usually exists already.
std::string Folder() {
  const std::string folder = velktest::bin_dir() + "/../mp4dmx_fixtures";
  mkdir(folder.c_str(), 0755);
  return folder;
}

const char* kVideo = "-f lavfi -i testsrc=size=640x360:rate=30 ";
const char* kTone = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";
// A key picture every 30 frames, one per second, with scene cuts turned off so that none appear
// elsewhere. Two B-frames make decode order differ from display order.
const char* kX264 =
    "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -keyint_min 30 -sc_threshold 0 -bf 2 "
    "-x264-params log-level=error ";
const char* kX265 =
    "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params "
    "log-level=error:keyint=30:min-keyint=30:scenecut=0:bframes=2 ";

// Input 0 is the picture and input 1 the tone. -t 10 follows the inputs and so limits the output:
// 300 pictures at 30 per second.
std::string Args(FixtureId id) {
  const std::string av = std::string(kVideo) + kTone;
  const std::string aac = "-c:a aac -b:a 64k -ac 2 -t 10 ";
  switch (id) {
    case kAvcAac:
      return av + kX264 + aac + "-movflags +faststart -f mp4";
    case kHvc1Aac:
      return av + kX265 + "-tag:v hvc1 " + aac + "-f mp4";
    case kHev1Ac3:
      return av + kX265 + "-tag:v hev1 -c:a ac3 -b:a 128k -ac 2 -t 10 -f mp4";
    case kAvcMp3Text: {
      const std::string srt = Folder() + "/text.srt";
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // ffmpeg opens it as input 2. The -map order puts the text track between video and audio.
      std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:04,000\nfirst\n\n2\n00:00:05,000 --> 00:00:09,000\nsecond\n";
      return av + "-i " + velktest::Quote(srt) + " -map 0:v -map 2:s -map 1:a " + kX264 +
             "-c:s mov_text -c:a libmp3lame -b:a 64k -ac 2 -t 10 -f mp4";
    }
    // Fragments start at key pictures, so about one per second; the next case cuts by time
    // instead, 500000 microseconds each.
    case kFragKeyframe:
      return av + kX264 + aac + "-movflags frag_keyframe+empty_moov+default_base_moof -f mp4";
    case kFragDuration:
      return av + kX264 + aac + "-movflags empty_moov+default_base_moof -frag_duration 500000 -f mp4";
    case kNegativeCts:
      return av + kX264 + aac + "-movflags negative_cts_offsets -f mp4";
    default:
      return "";
  }
}

}  // namespace

const Fixture& FixtureInfo(FixtureId id) { return kFixtures[id]; }

std::string FixturePath(FixtureId id) {
  static std::string paths[kFixtureCount];
  static bool made[kFixtureCount] = {};
  if (!made[id]) {
    made[id] = true;
    if (velktest::have_tool("ffmpeg")) paths[id] = velktest::FfmpegFixture(Folder(), kFixtures[id].name, "mp4", Args(id));
  }
  return paths[id];
}

const Bytes& FixtureBytes(FixtureId id) {
  static Bytes bytes[kFixtureCount];
  static bool read[kFixtureCount] = {};
  if (!read[id]) {
    read[id] = true;
    const std::string p = FixturePath(id);
    if (!p.empty()) bytes[id] = velktest::LoadFileBytes(p);
  }
  return bytes[id];
}

DemuxGraph::DemuxGraph() : velktest::DemuxGraph(CLSID_VelkMP4Demux) {}

// Splits at four-byte start codes and returns the units without them: 00 00 00 01 65 88 00 00 00
// 01 41 gives {65 88} and {41}. Bytes before the first code are dropped, a three-byte code does
// not split, and input with no code gives an empty list.
std::vector<Bytes> StartCodeUnits(const Bytes& b) {
  std::vector<Bytes> units;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) {
      starts.push_back(i);
      i += 3;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t from = starts[k] + 4, to = k + 1 < starts.size() ? starts[k + 1] : b.size();
    units.emplace_back(b.begin() + long(from), b.begin() + long(to));
  }
  return units;
}

Bytes UndoStartCodes(const Bytes& sample, const Bytes& prefix, int length_size) {
  std::vector<Bytes> units = StartCodeUnits(sample);
  const std::vector<Bytes> sets = StartCodeUnits(prefix);
  size_t first = 0;
  // Leading parameter sets are removed only when all of them match in order. The size test has to
  // come first, since std::equal reads sets.size() entries from units.
  if (!sets.empty() && units.size() >= sets.size() &&
      std::equal(sets.begin(), sets.end(), units.begin()))
    first = sets.size();
  Bytes out;
  for (size_t k = first; k < units.size(); ++k) {
    const uint32_t n = uint32_t(units[k].size());
    // Big-endian length in length_size bytes, from 1 to 4: a 300-byte unit with size 4 gets 00 00
    // 01 2C.
    for (int i = length_size - 1; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), units[k].begin(), units[k].end());
  }
  return out;
}

std::vector<ProbedPacket> ProbePts(const std::string& path, const std::string& stream) {
  const auto info = velktest::ProbeStream(path, stream);
  int64_t num = 1, den = 1;
  auto it = info.find("time_base");
  if (it != info.end()) std::sscanf(it->second.c_str(), "%ld/%ld", &num, &den);
  std::vector<ProbedPacket> out;
  for (const std::string& line :
       velktest::ProbeCsv(path, "-select_streams " + stream + " -show_entries packet=pts,flags")) {
    ProbedPacket p;
    const long long pts = std::atoll(line.c_str());
    // Converts to 100 ns units, rounding toward zero: pts 512 at 1/15360 gives 333333. The 128-bit
    // product keeps a large pts from overflowing before the division.
    p.pts = int64_t(__int128(pts) * num * 10000000 / den);
    p.key = line.find(",K") != std::string::npos;
    out.push_back(p);
  }
  return out;
}

}  // namespace mp4dmxtest

namespace mp4dmxtest {

std::vector<std::string> PacketMd5(const std::string& path, const std::string& stream) {
  // With -c copy the hashes are of the packets as stored, not of decoded pictures or sound.
  std::istringstream lines(velktest::Shell("ffmpeg -nostdin -v error -i " + velktest::Quote(path) + " -map 0:" +
                                           stream + " -c copy -f framemd5 - 2>/dev/null"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string f;
    // The hash is the sixth comma-separated field, so the empty loop body just leaves the last
    // field read in f; the padding space before it is then removed.
    for (int i = 0; i < 6 && std::getline(fields, f, ','); ++i) {
    }
    f.erase(0, f.find_first_not_of(' '));
    out.push_back(f);
  }
  return out;
}

}  // namespace mp4dmxtest
