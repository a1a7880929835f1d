/*
 * Turns short tone files into input for the audio frame list and collects what comes back.
 * Fixture() encodes a file, reads its bytes and has ffprobe mark the frames; Feed() cuts those
 * bytes into pieces, takes their times from ByteTime() and gathers records through Take(). The
 * directory and the fixtures live in function-local statics, so tests in one process share them.
 * AdtsWrap() and WithCrc() build ADTS headers by hand.
 */
#include "audio_list_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "probe.h"
#include "testing.h"

namespace flvaudtest {

namespace {

struct Dir {
  std::string path;
  Dir() {
    char t[] = "/tmp/flvaud_XXXXXX";
    path = mkdtemp(t) ? t : "/tmp";
  }
  ~Dir() {
    std::error_code ec;
    // The fallback directory is the system's own /tmp, so it must not be removed.
    if (path != "/tmp") std::filesystem::remove_all(path, ec);
  }
};

Dir& TheDir() {
  static Dir d;
  return d;
}

struct Recipe {
  const char* file;
  const char* make;   // ffmpeg arguments after the tone input
  const char* probe;  // ffprobe demuxer
};

const std::map<std::string, Recipe>& Recipes() {
  // The files share one directory, so their names must differ. The mp3 entries switch off the Xing
  // frame and the ID3v2 tag, leaving audio frames only.
  static const std::map<std::string, Recipe> r = {
      {"adts", {"a.aac", "-ar 48000 -ac 2 -c:a aac -b:a 128k -f adts", "aac"}},
      {"latm", {"a.latm", "-ar 48000 -ac 2 -c:a aac -b:a 128k -f latm", "loas"}},
      {"mp3_mono", {"mono.mp3", "-ar 44100 -ac 1 -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 -f mp3", "mp3"}},
      {"mp3_stereo", {"stereo.mp3", "-ar 44100 -ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3", "mp3"}},
      {"mp3_22k", {"low.mp3", "-ar 22050 -ac 1 -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 -f mp3", "mp3"}},
      {"mp3_8k", {"lowest.mp3", "-ar 8000 -ac 1 -c:a libmp3lame -b:a 16k -write_xing 0 -id3v2_version 0 -f mp3", "mp3"}},
      {"adts_mono", {"mono.aac", "-ar 44100 -ac 1 -c:a aac -b:a 64k -f adts", "aac"}},
      {"mp2", {"a.mp2", "-ar 44100 -ac 2 -c:a mp2 -b:a 128k -f mp2", "mp3"}},
      {"ac3", {"a.ac3", "-ar 48000 -ac 2 -c:a ac3 -b:a 192k -f ac3", "ac3"}},
      {"eac3", {"a.eac3", "-ar 48000 -ac 2 -c:a eac3 -b:a 192k -f eac3", "eac3"}},
  };
  return r;
}

}  // namespace

std::string TempPath(const std::string& name) { return TheDir().path + "/" + name; }

const AudioFixture& Fixture(const std::string& name) {
  // std::map never moves its entries, so references already returned stay valid when later
  // fixtures are added.
  static std::map<std::string, AudioFixture> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  AudioFixture& f = made[name];
  const Recipe& r = Recipes().at(name);
  f.path = TempPath(r.file);
  const bool ok = velktest::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 " + std::string(r.make) +
                                   " " + velktest::Quote(f.path));
  EXPECT_TRUE(ok) << "ffmpeg could not make " << name;
  const std::string data = velktest::read_file(f.path);
  f.bytes.assign(data.begin(), data.end());
  f.frames = velktest::ProbeFrameSpans(f.path, r.probe);
  EXPECT_GT(f.frames.size(), 10u) << name;
  return f;
}

void Take(vlqflvmx::CAudioFrameList& list, std::vector<Got>* out) {
  while (const vlqflvmx::AudioFrameRecord* r = list.Head()) {
    out->push_back({std::vector<uint8_t>(r->data, r->data + r->length), r->time});
    list.RemoveHead();
  }
}

int64_t FrameTime(int64_t start, size_t i, int samples, int rate) {
  // Multiplying before dividing keeps rounding from adding up: at 1024 samples and 48000 Hz frame
  // 1 is at 213333 and frame 3 at exactly 640000.
  return start + int64_t(i) * samples * 10000000 / rate;
}

int64_t ByteTime(const AudioFixture& f, size_t pos, int64_t start, int samples, int rate) {
  for (size_t i = 0; i < f.frames.size(); ++i) {
    const FrameSpan& s = f.frames[i];
    // The first frame ending after pos is the one; a byte in front of it counts as its start. With
    // 400-byte frames, byte 100 of frame 2 gives 900 * 1024 * 10000000 / (48000 * 400) = 480000.
    if (pos < s.pos + s.size) {
      const int64_t into = pos > s.pos ? int64_t(pos - s.pos) : 0;
      return start + (int64_t(i) * int64_t(s.size) + into) * samples * 10000000 / (int64_t(rate) * int64_t(s.size));
    }
  }
  return FrameTime(start, f.frames.size(), samples, rate);
}

void Feed(vlqflvmx::CAudioFrameList& list, const AudioFixture& f, const FeedOptions& o, std::vector<Got>* out) {
  uint64_t s = o.seed * 0x9E3779B97F4A7C15ull + 1;
  size_t at = 0;
  while (at < f.bytes.size()) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // max_piece must not be 0. The high bits are used because the low bits of such a generator
    // repeat quickly.
    size_t n = 1 + size_t(s >> 33) % o.max_piece;
    n = std::min(n, f.bytes.size() - at);
    list.Add(f.bytes.data() + at, n, true, ByteTime(f, at, o.start, o.samples, o.rate));
    at += n;
    if (o.take) Take(list, out);
  }
  // Draining comes before the last Take(), so records it releases are collected too.
  if (o.drain) list.Drain();
  if (o.take) Take(list, out);
}

std::vector<uint8_t> AdtsWrap(const uint8_t* config, const std::vector<uint8_t>& payload, bool crc) {
  // For example 0x11 0x90 gives object 2, index 3 and 2 channels.
  const int object = config[0] >> 3;
  const int index = ((config[0] & 7) << 1) | (config[1] >> 7);
  const int channels = (config[1] >> 3) & 15;
  // The length counts the header too and has 13 bits, so it must stay below 8192. A 400-byte
  // payload without CRC gives 407, stored as 0, 50 and 7 in bytes 3 to 5.
  const size_t length = payload.size() + (crc ? 9 : 7);
  std::vector<uint8_t> h = {0xFF, uint8_t(crc ? 0xF0 : 0xF1),
                            uint8_t(((object - 1) << 6) | (index << 2) | (channels >> 2)),
                            uint8_t(((channels & 3) << 6) | (length >> 11)), uint8_t(length >> 3),
                            uint8_t(((length & 7) << 5) | 0x1F), 0xFC};
  if (crc) {
    h.push_back(0xAB);
    h.push_back(0xCD);
  }
  h.insert(h.end(), payload.begin(), payload.end());
  return h;
}

std::vector<uint8_t> WithCrc(const AudioFixture& adts) {
  std::vector<uint8_t> out;
  for (const FrameSpan& s : adts.frames) {
    const uint8_t* p = adts.bytes.data() + s.pos;
    // Expects frames with the plain 7-byte header; the payload is copied from byte 7 on.
    std::vector<uint8_t> h(p, p + 7);
    const size_t length = s.size + 2;
    h[1] &= 0xFE;
    // Two more bytes can carry through the split length, 407 (50, 7) becoming 409 (51, 1), so all
    // three parts are rewritten and the neighbouring bits kept.
    h[3] = uint8_t((h[3] & 0xFC) | (length >> 11));
    h[4] = uint8_t(length >> 3);
    h[5] = uint8_t(((length & 7) << 5) | (h[5] & 0x1F));
    h.push_back(0x12);
    h.push_back(0x34);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), p + 7, p + s.size);
  }
  return out;
}

}  // namespace flvaudtest
