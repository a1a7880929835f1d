/*
 * Makes short reference clips by running ffmpeg, asks ffprobe where each packet lies and what
 * picture it holds, and pushes the bytes through a parser while collecting its packets. GetClip
 * keeps its results in a static map, so later calls for a name reuse the first one. Feed hands
 * over one sample and drains at once; FeedUnits and FeedRandom build on it and finish with
 * EndOfStream and a last Drain, which collects what the parser held back until then.
 */
#include "video_fixture.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "probe.h"
#include "testing.h"

namespace hlsvidtest {

namespace {

// Splits a line such as pos=0|size=812 into a map. A piece without an equals sign is skipped, and
// a repeated key keeps its last value.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> f;
  std::istringstream in(line);
  std::string kv;
  while (std::getline(in, kv, '|')) {
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) f[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return f;
}

// p=0 drops the section name ffprobe would print at the head of each line. Lines without `key` are
// left out, so callers can read that field with at().
std::vector<std::map<std::string, std::string>> Entries(const std::string& path, const std::string& what,
                                                        const std::string& key) {
  std::vector<std::map<std::string, std::string>> out;
  std::istringstream in(velktest::Ffprobe(path, what + " -of compact=p=0"));
  std::string line;
  while (std::getline(in, line)) {
    auto f = Fields(line);
    if (f.count(key)) out.push_back(std::move(f));
  }
  return out;
}

std::unique_ptr<Clip> Make(const std::string& dir, const std::string& name) {
  const std::string source = "-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 30 ";
  const std::string x264 = "-c:v libx264 -bf 2 -g 12 -x264-params scenecut=0 ";
  const std::string x265 = "-c:v libx265 -x265-params log-level=error:bframes=2:keyint=12:min-keyint=12:scenecut=0";
  std::string args;
  if (name == "h264_aud") args = x264 + "-bsf:v h264_metadata=aud=insert -f h264";
  if (name == "h264_noaud") args = x264 + "-bsf:v h264_metadata=aud=remove -f h264";
  if (name == "hevc_aud") args = x265 + ":aud=1 -f hevc";
  if (name == "hevc_noaud") args = x265 + " -f hevc";
  if (name == "mpeg2") args = "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video";
  if (name == "mpeg1") args = "-c:v mpeg1video -bf 2 -g 12 -f mpeg1video";
  if (args.empty()) return nullptr;
  const std::string path = dir + "/" + name + ".es";
  if (!velktest::Ffmpeg(source + args + " " + velktest::Quote(path))) return nullptr;
  auto clip = std::make_unique<Clip>();
  const std::string data = velktest::read_file(path);
  clip->bytes.assign(data.begin(), data.end());
  // Packets in decoding order; frames in display order name their packet.
  std::map<size_t, size_t> byPos;
  for (const auto& p : Entries(path, "-show_packets -show_entries packet=pos,size", "size")) {
    RefUnit u;
    u.pos = size_t(std::stoull(p.at("pos")));
    u.size = size_t(std::stoull(p.at("size")));
    byPos[u.pos] = clip->units.size();
    clip->units.push_back(u);
  }
  // Frames come in display order, so counting them gives the time, while pkt_pos leads back to the
  // unit. In I0 P3 B1 B2, P3 is unit 1 but the fourth frame, hence pts 3 x 3600 = 10800.
  int64_t display = 0;
  for (const auto& f : Entries(path, "-show_frames -show_entries frame=pkt_pos,pict_type", "pict_type")) {
    auto it = f.count("pkt_pos") ? byPos.find(size_t(std::stoull(f.at("pkt_pos")))) : byPos.end();
    if (it == byPos.end()) return nullptr;
    RefUnit& u = clip->units[it->second];
    u.type = f.at("pict_type")[0];
    u.pts = display++ * kPeriod;
  }
  if (clip->units.size() != 30 || display != 30) return nullptr;
  return clip;
}

}  // namespace

// The map owns the clip, so the pointer holds until the process ends. A failed Make is stored as
// nullptr and not tried again; a failed mkdtemp is not stored.
const Clip* GetClip(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Clip>> clips;
  static std::string dir;
  auto it = clips.find(name);
  if (it != clips.end()) return it->second.get();
  if (dir.empty()) {
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char tmpl[] = "/tmp/hlsvid_fixtures_XXXXXX";
    if (!mkdtemp(tmpl)) return nullptr;
    dir = tmpl;
  }
  std::unique_ptr<Clip> clip = velktest::have_tool("ffmpeg") ? Make(dir, name) : nullptr;
  const Clip* c = clip.get();
  clips[name] = std::move(clip);
  return c;
}

// The 7 given to GetPacket must come back as arrivalClock. The caller deletes each packet, so its
// bytes are copied first; `out` is appended to, not cleared.
void Drain(hlstsmuxer::CEsParser* parser, std::vector<Out>* out) {
  while (hlstsmuxer::CElementaryStreamPacket* p = parser->GetPacket(7)) {
    Out o;
    o.bytes.assign(p->data, p->data + p->size);
    o.start = p->start;
    o.stop = p->stop;
    o.frameType = p->frameType;
    o.keyFrame = p->keyFrame;
    o.parsed = p->parsed;
    EXPECT_EQ(p->arrivalClock, 7);
    EXPECT_EQ(p->duration, 0);
    out->push_back(std::move(o));
    delete p;
  }
}

void Feed(hlstsmuxer::CEsParser* parser, const uint8_t* p, size_t n, int64_t start, std::vector<Out>* out) {
  parser->AddSample(1, start, start + kPeriod, int32_t(n), p);
  Drain(parser, out);
}

std::vector<Out> FeedUnits(hlstsmuxer::CEsParser* parser, const Clip& clip,
                           const std::function<int64_t(size_t)>& stamp) {
  std::vector<Out> out;
  for (size_t i = 0; i < clip.units.size(); ++i)
    Feed(parser, clip.bytes.data() + clip.units[i].pos, clip.units[i].size, stamp(i), &out);
  parser->EndOfStream();
  Drain(parser, &out);
  return out;
}

std::vector<Out> FeedRandom(hlstsmuxer::CEsParser* parser, const Clip& clip, uint32_t seed, size_t maxSize) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> size(1, maxSize);
  std::vector<Out> out;
  size_t pos = 0, unit = 0;
  while (pos < clip.bytes.size()) {
    while (unit + 1 < clip.units.size() && clip.units[unit + 1].pos <= pos) ++unit;
    // Only the first byte picks the time: with units at 0 and 800, a sample of 100 bytes from 750
    // is stamped for the first unit, and the next, from 850, for the second.
    const size_t n = std::min(size(rng), clip.bytes.size() - pos);
    Feed(parser, clip.bytes.data() + pos, n, clip.units[unit].pts, &out);
    pos += n;
  }
  parser->EndOfStream();
  Drain(parser, &out);
  return out;
}

std::vector<uint8_t> Joined(const std::vector<Out>& out) {
  std::vector<uint8_t> all;
  for (const Out& o : out) all.insert(all.end(), o.bytes.begin(), o.bytes.end());
  return all;
}

char TypeLetter(uint32_t frameType) {
  switch (frameType) {
    case 1: return 'I';
    case 2: return 'P';
    case 3: return 'B';
    case 4: return 'D';
    default: return '?';
  }
}

}  // namespace hlsvidtest
