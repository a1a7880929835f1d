// Encoder-made H.264 and AAC for the TS multiplexer tests, cut into the
// samples a source would push, and ffprobe readings of what came out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"

namespace tstest {

inline std::vector<uint8_t> ReadBytes(const std::string& path) { return velktest::LoadFileBytes(path); }

// `packets` TS packets of `pid` with stuffing payloads, each numbered from
// `first` in its first payload bytes (and its continuity counter).
inline std::vector<uint8_t> NumberedTsPackets(size_t packets, uint32_t first, uint16_t pid) {
  std::vector<uint8_t> out(packets * 188, 0xff);
  for (size_t i = 0; i < packets; ++i) {
    uint8_t* p = out.data() + i * 188;
    const uint32_t n = first + static_cast<uint32_t>(i);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8 & 0x1f);
    p[2] = static_cast<uint8_t>(pid & 0xff);
    p[3] = static_cast<uint8_t>(0x10 | (n & 0x0f));
    std::memcpy(p + 4, &n, sizeof n);
  }
  return out;
}

struct Frame {
  std::vector<uint8_t> data;
  int64_t time = 0;  // 100 ns
  bool key = false;
};

// Splits an Annex B H.264 (or HEVC) stream at its access-unit delimiters.
inline std::vector<Frame> SplitAtDelimiters(const std::vector<uint8_t>& es, bool hevc = false) {
  std::vector<size_t> cuts{0};
  for (size_t i = 1; i + 5 < es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] || es[i + 3] != 1) continue;
    const bool aud = hevc ? ((es[i + 4] >> 1) & 0x3F) == 35 : (es[i + 4] & 0x1F) == 9;
    if (aud) cuts.push_back(i);
  }
  cuts.push_back(es.size());
  std::vector<Frame> out;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    if (cuts[k + 1] > cuts[k]) {
      Frame f;
      f.data.assign(es.begin() + long(cuts[k]), es.begin() + long(cuts[k + 1]));
      out.push_back(std::move(f));
    }
  }
  return out;
}

// Frames whose header gives their length (`length` of the header's
// `header` bytes; 0 where no frame starts, which ends the split), each a
// sync point, `frame` apart from 0.
inline std::vector<Frame> SplitByLength(const std::vector<uint8_t>& es, int64_t frame, size_t header,
                                        const std::function<size_t(const uint8_t*)>& length) {
  std::vector<Frame> out;
  for (size_t i = 0; i + header <= es.size();) {
    const size_t len = length(es.data() + i);
    if (len < header || i + len > es.size()) break;
    Frame f;
    f.data.assign(es.begin() + long(i), es.begin() + long(i + len));
    f.time = int64_t(out.size()) * frame;
    f.key = true;
    out.push_back(std::move(f));
    i += len;
  }
  return out;
}

inline std::vector<Frame> SplitAdts(const std::vector<uint8_t>& es, int64_t frame) {
  return SplitByLength(es, frame, 7, [](const uint8_t* h) {
    return (size_t(h[3] & 3) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
  });
}

// Units of a fixed size (MPEG audio at a constant rate), each a sync point.
inline std::vector<Frame> SplitFixed(const std::vector<uint8_t>& es, size_t size, int64_t frame) {
  std::vector<Frame> out;
  for (size_t i = 0; i + size <= es.size(); i += size) {
    Frame f;
    f.data.assign(es.begin() + long(i), es.begin() + long(i + size));
    f.time = int64_t(out.size()) * frame;
    f.key = true;
    out.push_back(std::move(f));
  }
  return out;
}

struct Streams {
  std::vector<Frame> video;
  std::vector<Frame> audio;
};

// A source's script: each frame with its time, lasting `duration`.
inline std::vector<velk::dstest::ScriptItem> Script(const std::vector<Frame>& frames, int64_t duration) {
  std::vector<velk::dstest::ScriptItem> items;
  for (const Frame& f : frames) {
    velk::dstest::ScriptItem it;
    it.data = f.data;
    it.start = f.time;
    it.stop = f.time + duration;
    it.sync_point = f.key;
    items.push_back(std::move(it));
  }
  return items;
}

struct Encoding {
  double seconds = 3;
  int width = 320, height = 240, fps = 25;
  // Further ffmpeg options for libx264 (rate, profile, level, x264 params).
  std::string x264 = "-g 25 -sc_threshold 0 -x264-params aud=1";
  bool audio = true;
};

// H.264 without B-frames (decode order is display order) and 48 kHz AAC;
// video sample times are the encoder's, key frames flagged.
inline Streams Encode(const std::string& dir, const Encoding& e) {
  std::ostringstream t;
  t << e.seconds;
  const std::string mkv = dir + "/src.mkv", ves = dir + "/v.es", aes = dir + "/a.es";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(e.width) + "x" +
                    std::to_string(e.height) + ":rate=" + std::to_string(e.fps);
  if (e.audio) cmd += " -f lavfi -i sine=f=440:r=48000";
  cmd += " -t " + t.str() + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 0 " + e.x264;
  if (e.audio) cmd += " -c:a aac -b:a 128k";
  velktest::Shell(cmd + " '" + mkv + "'");
  std::string split = "ffmpeg -v error -y -i '" + mkv + "' -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 '" + ves + "'";
  if (e.audio) split += " -map 0:a -c copy -f adts '" + aes + "'";
  velktest::Shell(split);
  Streams s;
  s.video = SplitAtDelimiters(ReadBytes(ves));
  const std::vector<velktest::ProbePacket> packets = velktest::ProbePackets(mkv, "v");
  for (size_t i = 0; i < packets.size() && i < s.video.size(); ++i) {
    s.video[i].time = int64_t(packets[i].time * 1e7 + 0.5);
    s.video[i].key = packets[i].key;
  }
  if (e.audio) s.audio = SplitAdts(ReadBytes(aes), 1024 * 10000000LL / 48000);
  return s;
}

// Packet presentation times (90 kHz as ffprobe reads them), sorted.
inline std::vector<int64_t> ProbePts(const std::string& path, const char* stream) {
  std::vector<int64_t> pts = velktest::PacketPts(path, stream);
  std::sort(pts.begin(), pts.end());
  return pts;
}

}  // namespace tstest
