// An H.264 + AAC clip made by ffmpeg for the multiplexer benchmarks: the
// Matroska file (the yardstick's input) and its access units and ADTS
// frames held in memory, interleaved by time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace velk::bench {

// What a shell command printed on stdout.
inline std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct ClipUnit {
  std::vector<uint8_t> data;  // an access unit (Annex B, with its delimiter) or an ADTS frame
  int64_t time = 0;           // presentation time, 100 ns
  int stream = 0;             // 0 video, 1 audio
  bool key = false;
};

struct AvClip {
  std::string dir;   // a temporary folder; Remove() deletes it
  std::string mkv;   // dir + "/clip.mkv"
  std::vector<ClipUnit> units;
  int64_t bytes = 0;
  void Remove() const {
    if (!dir.empty()) RunCommand("rm -rf '" + dir + "'");
  }
};

// `seconds` of 1280x720 at `fps` and 8 Mbit/s with a key frame every `gop`
// pictures, and 48 kHz AAC at 128 kbit/s; empty units when ffmpeg fails.
inline AvClip MakeAvClip(const char* name, int seconds, int fps, int gop) {
  AvClip c;
  std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) return c;
  c.dir = tmpl;
  c.mkv = c.dir + "/clip.mkv";
  RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=" + std::to_string(fps) +
             " -f lavfi -i sine=f=440:r=48000 -t " + std::to_string(seconds) +
             " -c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 4M -g " + std::to_string(gop) +
             " -x264-params aud=1 -c:a aac -b:a 128k '" + c.mkv + "'");
  RunCommand("ffmpeg -v error -y -i '" + c.mkv + "' -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 '" + c.dir +
             "/v.h264' -map 0:a -c copy -f adts '" + c.dir + "/a.aac'");
  const std::vector<uint8_t> v = ReadWhole(c.dir + "/v.h264"), a = ReadWhole(c.dir + "/a.aac");
  if (v.empty() || a.empty()) return c;
  std::istringstream packets(RunCommand(
      "ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 '" + c.mkv + "'"));
  std::vector<size_t> cuts{0};
  for (size_t i = 1; i + 5 < v.size(); ++i) {
    if (!v[i] && !v[i + 1] && !v[i + 2] && v[i + 3] == 1 && (v[i + 4] & 0x1F) == 9) cuts.push_back(i);
  }
  cuts.push_back(v.size());
  std::vector<ClipUnit> video, audio;
  std::string line;
  for (size_t k = 0; k + 1 < cuts.size() && std::getline(packets, line); ++k) {
    video.push_back({{v.begin() + long(cuts[k]), v.begin() + long(cuts[k + 1])},
                     int64_t(std::atof(line.c_str()) * 1e7 + 0.5), 0, line.find('K') != std::string::npos});
  }
  for (size_t i = 0; i + 7 <= a.size();) {
    const size_t len = (size_t(a[i + 3] & 3) << 11) | (size_t(a[i + 4]) << 3) | (a[i + 5] >> 5);
    if (len < 7 || i + len > a.size()) break;
    audio.push_back({{a.begin() + long(i), a.begin() + long(i + len)}, int64_t(audio.size()) * 1024 * 10000000 / 48000,
                     1, true});
    i += len;
  }
  size_t ia = 0;
  for (const ClipUnit& u : video) {
    while (ia < audio.size() && audio[ia].time <= u.time) c.units.push_back(audio[ia++]);
    c.units.push_back(u);
  }
  for (const ClipUnit& u : c.units) c.bytes += int64_t(u.data.size());
  return c;
}

}  // namespace velk::bench
