/*
 * Encodes a one-second test tone with ffmpeg according to a named recipe, then plays the resulting
 * bytes into a parser and collects what comes out. A fixture is built on the first request for its
 * name and kept in a process-wide map, so later tests reuse the file, bytes and frame spans. The
 * feeder relies on those spans to stamp its pieces, and drains the parser as it goes.
 */
#include "audio_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "probe.h"
#include "testing.h"

namespace hlsesatest {

namespace {

struct Dir {
  std::string path;
  Dir() {
    char tmpl[] = "/tmp/hlsesa_audio_XXXXXX";
    const char* p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
  }
  // The fallback path is the shared /tmp itself, so it must not be removed; only a folder made by
  // mkdtemp is.
  ~Dir() {
    std::error_code ec;
    if (path != "/tmp") std::filesystem::remove_all(path, ec);
  }
};

struct Recipe {
  const char* file;
  const char* make;   // ffmpeg arguments after the tone input
  const char* probe;  // ffprobe demuxer
  // Samples per frame times 90000 over the sample rate, rounded down: 1024 AAC samples at 48000 Hz
  // give 1920, and 1152 MP3 samples at 44100 Hz give 2351.
  int64_t frameTicks;
};

const std::map<std::string, Recipe>& Recipes() {
  static const std::map<std::string, Recipe> r = {
      {"adts", {"a.aac", "-ar 48000 -ac 2 -c:a aac -b:a 128k -f adts", "aac", 1920}},
      {"mp2", {"a.mp2", "-ar 48000 -ac 2 -c:a mp2 -b:a 192k -f mp2", "mp3", 2160}},
      {"mp3", {"a.mp3", "-ar 44100 -ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3", "mp3",
               2351}},
      {"mp3_22k",
       {"b.mp3", "-ar 22050 -ac 1 -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 -f mp3", "mp3", 2351}},
      {"mp3_8k",
       {"c.mp3", "-ar 8000 -ac 1 -c:a libmp3lame -b:a 16k -write_xing 0 -id3v2_version 0 -f mp3", "mp3", 6480}},
      {"ac3", {"a.ac3", "-ar 48000 -ac 2 -c:a ac3 -b:a 192k -f ac3", "ac3", 2880}},
      {"eac3", {"a.eac3", "-ar 48000 -ac 2 -c:a eac3 -b:a 192k -f eac3", "eac3", 2880}},
  };
  return r;
}

}  // namespace

const AudioFixture& Fixture(const std::string& name) {
  static Dir dir;
  static std::map<std::string, AudioFixture> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  // Map nodes stay put when other names are added, so references handed out earlier remain valid.
  AudioFixture& f = made[name];
  const Recipe& r = Recipes().at(name);
  f.path = dir.path + "/" + r.file;
  f.frameTicks = r.frameTicks;
  const bool ok = velktest::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 " + std::string(r.make) +
                                   " " + velktest::Quote(f.path));
  EXPECT_TRUE(ok) << "ffmpeg could not make " << name;
  const std::string data = velktest::read_file(f.path);
  f.bytes.assign(data.begin(), data.end());
  f.frames = velktest::ProbeFrameSpans(f.path, r.probe);
  EXPECT_GT(f.frames.size(), 10u) << name;
  return f;
}

void Drain(hlstsmuxer::CEsParser& parser, std::vector<Got>* out) {
  // The caller owns a packet it takes, hence the copy and the delete; a null packet ends the loop.
  while (hlstsmuxer::CElementaryStreamPacket* p = parser.GetPacket(0)) {
    out->push_back({std::vector<uint8_t>(p->data, p->data + p->size), p->start, p->stop, p->duration, p->keyFrame});
    delete p;
  }
}

std::vector<Got> FeedStream(hlstsmuxer::CEsParser& parser, const AudioFixture& f, const Feed& o) {
  std::vector<Got> got;
  uint64_t s = o.seed * 0x9E3779B97F4A7C15ull + 1;
  size_t at = 0;
  size_t frame = 0;
  while (at < f.bytes.size()) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // At least one byte is taken, so the loop advances, and the same seed gives the same cuts on
    // each run.
    const size_t piece = std::min(f.bytes.size() - at, size_t(1 + (s >> 33) % o.maxPiece));
    // The time of the frame the piece's first byte belongs to.
    while (frame + 1 < f.frames.size() && f.frames[frame + 1].pos <= at) ++frame;
    const int64_t t = o.start + int64_t(frame) * f.frameTicks;
    parser.AddSample(0, t, t + 1, int32_t(piece), f.bytes.data() + at);
    Drain(parser, &got);
    at += piece;
  }
  // Releases what the parser still holds back waiting for more input.
  parser.EndOfStream();
  Drain(parser, &got);
  return got;
}

std::vector<uint8_t> Joined(const std::vector<Got>& got) {
  std::vector<uint8_t> all;
  for (const Got& g : got) all.insert(all.end(), g.data.begin(), g.data.end());
  return all;
}

}  // namespace hlsesatest
