/*
 * Makes the transport streams for the demultiplexer tests by running ffmpeg on synthetic video and
 * a tone, and extracts what the filter's output is compared with. An id selects a base name and an
 * argument string, which lead to a path, then to the file's bytes or one stream of it. Paths and
 * bytes are cached in function statics, so later calls reuse the first result, even an empty one.
 */
#include "tsdmx_fixture.h"

#include <sys/stat.h>


#include "probe.h"
#include "testing.h"
#include "ts_test_streams.h"

namespace tsdmxtest {
namespace vt = velk::dstest;

namespace {

// Indexed by FixtureId, so the order must follow the enum.
const char* const kNames[kFixtureCount] = {"h264_aac", "hevc_mp2", "mpeg2_ac3", "h264_ac3_b", "two_programs", "wrapping", "audio_only"};

std::string Folder() {
  const std::string folder = velktest::bin_dir() + "/../tsdmx_fixtures";
  mkdir(folder.c_str(), 0755);
  return folder;
}

std::string Args(FixtureId id) {
  const std::string in =
      "-f lavfi -i testsrc=size=640x360:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 12 ";
  // Equal -g and -keyint_min with scene cuts off fix a key picture every 30 frames, one per
  // second.
  const std::string x264 =
      "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -keyint_min 30 -sc_threshold 0 -bf 2 "
      "-b:v 2M -maxrate 2M -bufsize 2M -x264-params log-level=error ";
  const std::string x265 =
      "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -b:v 2M -x265-params "
      "log-level=error:keyint=30:min-keyint=30:scenecut=0:bframes=2 ";
  const std::string mpeg2 = "-c:v mpeg2video -g 30 -bf 2 -b:v 2M -maxrate 2M -bufsize 2M ";
  const std::string mono = "-ar 44100 -ac 1 ";
  const std::string aac = "-c:a aac -b:a 64k " + mono;
  // The mux rate keeps every file above the scan's 2 MiB floor.
  const std::string ts = "-muxrate 3M -f mpegts";
  switch (id) {
    case kH264Aac:
      return in + "-map 0:v -map 1:a " + x264 + aac + ts;
    case kHevcMp2:
      return in + "-map 0:v -map 1:a " + x265 + "-c:a mp2 -b:a 128k " + mono + ts;
    case kMpeg2Ac3:
      return in + "-map 0:v -map 1:a " + mpeg2 + "-c:a ac3 -b:a 128k " + mono + ts;
    case kH264Ac3SystemB:
      return in + "-map 0:v -map 1:a " + x264 + "-c:a ac3 -b:a 128k " + mono + "-mpegts_flags system_b " + ts;
    // Output streams are numbered in -map order: 0 is video, 1 and 2 are both the tone. Program 1
    // takes 1; program 2 takes 0 and 2.
    case kTwoPrograms:
      return in + "-map 0:v -map 1:a -map 1:a " + x264 + aac +
             "-program program_num=1:st=1 -program program_num=2:st=0:st=2 " + ts;
    // The 33-bit 90 kHz clock wraps at 2^33 / 90000 = about 95443.7 s, so this offset puts the
    // wrap inside the 12 s.
    case kWrapping:
      return in + "-map 0:v -map 1:a " + x264 + aac + "-output_ts_offset 95438 " + ts;
    case kAudioOnly:
      return in + "-map 1:a " + aac + ts;
    default:
      return "";
  }
}

}  // namespace

std::string FixturePath(FixtureId id) {
  static std::string paths[kFixtureCount];
  static bool made[kFixtureCount] = {};
  if (!made[id]) {
    // Set before the attempt, so a failed ffmpeg run is not repeated.
    made[id] = true;
    if (velktest::have_tool("ffmpeg")) paths[id] = velktest::FfmpegFixture(Folder(), kNames[id], "ts", Args(id));
  }
  return paths[id];
}

const Bytes& FixtureBytes(FixtureId id) {
  static Bytes bytes[kFixtureCount];
  static bool read[kFixtureCount] = {};
  if (!read[id]) {
    read[id] = true;
    const std::string p = FixturePath(id);
    if (!p.empty()) bytes[id] = tstest::ReadBytes(p);
  }
  return bytes[id];
}

// The PID is part of the output name, which keeps the streams of one fixture apart.
Bytes ReferenceStream(FixtureId id, unsigned pid) {
  const std::string path = FixturePath(id);
  if (path.empty()) return {};
  const std::string out = path + "." + std::to_string(pid) + ".es";
  if (!velktest::FfmpegOnce(out, "-i " + velktest::Quote(path) + " -map 0:i:" + std::to_string(pid) +
                                     " -c copy -f data"))
    return {};
  return tstest::ReadBytes(out);
}

unsigned StreamPid(FixtureId id, const std::string& spec) {
  const velktest::ProbeFields f = velktest::ProbeStream(FixturePath(id), spec);
  auto it = f.find("id");
  // Base 0 accepts hexadecimal ids: "0x100" gives 256. 0 means that no id was reported.
  return it == f.end() ? 0 : unsigned(std::stoul(it->second, nullptr, 0));
}

std::vector<vt::ReceivedSample> Stamped(const std::vector<vt::ReceivedSample>& s) {
  std::vector<vt::ReceivedSample> out;
  for (const auto& x : s) {
    if (x.flags & AM_SAMPLE_TIMEVALID) out.push_back(x);
  }
  return out;
}

// Unstamped samples count too, so the result can be compared with a whole ReferenceStream.
Bytes Concat(const std::vector<vt::ReceivedSample>& s) {
  Bytes out;
  for (const auto& x : s) out.insert(out.end(), x.data.begin(), x.data.end());
  return out;
}

}  // namespace tsdmxtest
