// Inputs of the program-stream multiplexer's graph tests: ffmpeg-made
// MPEG-2 video cut into frames and fixed-size audio frames, as source
// scripts.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"

namespace pstest {

constexpr REFERENCE_TIME kFrame = UNITS / 25;

// Test paths are ASCII.
inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string s = velktest::read_file(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Splits an MPEG video elementary stream into frames (sequence and GOP
// headers go with the picture that follows them).
struct EsFrame {
  std::vector<uint8_t> data;
  int type;
};
inline std::vector<EsFrame> SplitVideo(const std::vector<uint8_t>& es) {
  std::vector<EsFrame> out;
  size_t start = 0;
  bool picture = false;
  int type = 0;
  for (size_t i = 0; i + 6 <= es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if ((code == 0x00 || code == 0xB3 || code == 0xB8) && picture) {
      out.push_back({{es.begin() + long(start), es.begin() + long(i)}, type});
      start = i;
      picture = false;
    }
    if (code == 0x00) {
      picture = true;
      type = (es[i + 5] >> 3) & 7;
    }
  }
  out.push_back({{es.begin() + long(start), es.end()}, type});
  return out;
}

// Fixed-size audio frames (constant bit rate without padding).
inline std::vector<std::vector<uint8_t>> SplitFixed(const std::vector<uint8_t>& es, size_t size) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i + size <= es.size(); i += size) out.emplace_back(es.begin() + long(i), es.begin() + long(i + size));
  return out;
}

struct Inputs {
  std::vector<EsFrame> video;
  std::vector<std::vector<uint8_t>> audio;
  int64_t audio_frame_time = 0;  // 100 ns
};

// `seconds` of 25 fps MPEG-2 video with two B-frames and MP2 or AC-3
// audio at 48 kHz.
inline Inputs MakeInputs(const std::string& dir, bool ac3, double seconds) {
  const std::string v = dir + "/in.m2v", a = dir + (ac3 ? "/in.ac3" : "/in.mp2");
  std::ostringstream t;
  t << seconds;
  velktest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -t " + t.str() +
                  " -c:v mpeg2video -b:v 1500k -bf 2 -g 12 -f mpeg2video '" + v + "'");
  velktest::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000 -t " + t.str() + " -ac 2 " +
                  (ac3 ? "-c:a ac3 -b:a 192k -f ac3 '" : "-c:a mp2 -b:a 192k -f mp2 '") + a + "'");
  Inputs in;
  in.video = SplitVideo(ReadBytes(v));
  in.audio = SplitFixed(ReadBytes(a), ac3 ? 768 : 576);
  in.audio_frame_time = ac3 ? 320000 : 240000;
  return in;
}

inline std::vector<velk::dstest::ScriptItem> VideoScript(const Inputs& in) {
  std::vector<velk::dstest::ScriptItem> items;
  for (size_t i = 0; i < in.video.size(); ++i) {
    velk::dstest::ScriptItem it;
    it.data = in.video[i].data;
    it.start = REFERENCE_TIME(i) * kFrame;
    it.stop = it.start + kFrame;
    it.sync_point = in.video[i].type == 1;
    items.push_back(std::move(it));
  }
  return items;
}

inline std::vector<velk::dstest::ScriptItem> AudioScript(const Inputs& in) {
  std::vector<velk::dstest::ScriptItem> items;
  for (size_t i = 0; i < in.audio.size(); ++i) {
    velk::dstest::ScriptItem it;
    it.data = in.audio[i];
    it.start = REFERENCE_TIME(i) * in.audio_frame_time;
    it.stop = it.start + in.audio_frame_time;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

}  // namespace pstest
