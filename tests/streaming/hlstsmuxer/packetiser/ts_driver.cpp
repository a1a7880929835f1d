/*
 * Turns generated test media into access units with known bytes, times and picture types, and
 * drives a CTsMaker with them to get a transport stream that tests can examine. ffmpeg encodes a
 * fixture and copies its elementary stream out, and ffprobe's packet list says where to cut it.
 * RunSession lines the units up as samples on one pin per stream, hands them over in time order,
 * through a parser or directly, and runs the chosen mux road after each. Written blocks are
 * drained into the MuxResult, whose bytes ReadPackets can split into header fields.
 */
#include "ts_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "audio_parsers.h"
#include "video_parsers.h"
#include "es_parser.h"
#include "probe.h"
#include "testing.h"

using namespace hlstsmuxer;

namespace hlspkttest {

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string item;
  while (std::getline(ss, item, sep)) out.push_back(item);
  return out;
}

// Cuts `es` into the units ffprobe finds in it (packet sizes in order); the
// times come from the same stream's packets in `ts`.
std::vector<SourceUnit> CutUnits(const std::string& es, const std::string& esFormat, const std::string& ts,
                                 const std::string& stream) {
  const std::vector<uint8_t> bytes = ReadAll(es);
  // Sizes come from the raw stream and times from the transport stream, paired by index, so both
  // must list the same frames in the same order. The loop stops at the shorter list, at a line
  // with too few fields or before a unit that would pass the end of the bytes.
  const auto sizes = velktest::ProbeCsv(es, "-f " + esFormat + " -show_entries packet=size");
  const auto times = velktest::ProbeCsv(ts, "-select_streams " + stream + " -show_entries packet=pts,dts,flags");
  std::vector<SourceUnit> units;
  size_t at = 0;
  for (size_t i = 0; i < sizes.size() && i < times.size(); ++i) {
    const size_t n = size_t(std::atol(sizes[i].c_str()));
    if (at + n > bytes.size()) break;
    const auto f = Split(times[i], ',');
    if (f.size() < 3) break;
    SourceUnit u;
    u.bytes.assign(bytes.begin() + long(at), bytes.begin() + long(at + n));
    u.pts = std::atoll(f[0].c_str());
    u.dts = f[1] == "N/A" ? u.pts : std::atoll(f[1].c_str());
    u.key = f[2].find('K') != std::string::npos;
    units.push_back(std::move(u));
    at += n;
  }
  // An early stop of the loop shows here, because the units must add up to the file exactly.
  EXPECT_EQ(at, bytes.size()) << es << ": ffprobe's packets do not cover the stream";
  return units;
}

void MakeOnce(const std::string& out, const std::string& args) {
  EXPECT_TRUE(velktest::FfmpegOnce(out, args)) << args;
}

// The file's name carries a hash of the recipe, so a changed recipe never
// reads a stale file.
std::string FixtureTs(const std::string& folder, const std::string& name, const std::string& args) {
  const std::string ts = velktest::FfmpegFixture(folder, name, "ts", args + " -f mpegts");
  EXPECT_TRUE(velktest::file_exists(ts)) << args;
  return ts;
}

}  // namespace

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Source MakeVideoSource(const std::string& folder, const std::string& codec, double seconds) {
  Source s;
  std::string enc, esFormat, bsf, strip;
  // "_noaud": the elementary stream without access unit delimiters.
  if (codec == "h264_noaud") strip = "-bsf:v h264_metadata=aud=remove ";
  if (codec == "hevc_noaud") strip = "-bsf:v hevc_metadata=aud=remove ";
  // A prefix test, so "h264_noaud" lands here as well. Its fixture still gets the delimiters; they
  // are stripped only in the copy to the elementary stream.
  if (codec.rfind("h264", 0) == 0) {
    s.kind = kHlsStreamH264;
    enc = "-c:v libx264 -preset veryfast -bf 2 -g 25 -x264-params b-pyramid=0:log-level=error";
    bsf = "-bsf:v h264_metadata=aud=insert";
    esFormat = "h264";
  } else if (codec.rfind("hevc", 0) == 0) {
    s.kind = kHlsStreamHevc;
    enc = "-c:v libx265 -preset veryfast -x265-params bframes=2:b-pyramid=0:keyint=25:min-keyint=25:log-level=error";
    bsf = "-bsf:v hevc_metadata=aud=insert";
    esFormat = "hevc";
  } else {
    s.kind = kHlsStreamMpeg2Video;
    enc = "-c:v mpeg2video -bf 2 -g 12 -b:v 1M";
    // ffmpeg reads this stream as mpegvideo but writes it as mpeg2video, hence the swap in the
    // copy below.
    esFormat = "mpegvideo";
  }
  char dur[32];
  snprintf(dur, sizeof dur, "%.2f", seconds);
  const std::string ts = FixtureTs(folder, "v_" + codec,
                                   "-f lavfi -i testsrc=size=320x240:rate=25 -t " + std::string(dur) + " " + enc + " " + bsf);
  const std::string es = ts.substr(0, ts.size() - 3) + "_" + codec + ".es";
  MakeOnce(es, "-i " + velktest::Quote(ts) + " -c copy " + strip + "-f " +
                  (esFormat == "mpegvideo" ? std::string("mpeg2video") : esFormat));
  s.units = CutUnits(es, esFormat, ts, "v:0");
  s.tsPath = ts;
  // Picture types by presentation time.
  std::map<int64_t, uint32_t> types;
  // Units come in decode order but frames are listed in display order, so the types are matched by
  // PTS and not by position.
  for (const std::string& line : velktest::ProbeCsv(ts, "-select_streams v:0 -show_entries frame=pts,pict_type")) {
    const auto f = Split(line, ',');
    if (f.size() < 2) continue;
    types[std::atoll(f[0].c_str())] = f[1] == "I" ? kFrameI : f[1] == "B" ? kFrameB : kFrameP;
  }
  for (SourceUnit& u : s.units) {
    auto it = types.find(u.pts);
    u.frameType = it == types.end() ? kFrameP : it->second;
    if (u.key) u.frameType = kFrameI;
  }
  return s;
}

Source MakeAudioSource(const std::string& folder, const std::string& codec, double seconds) {
  Source s;
  std::string enc, esFormat;
  if (codec == "aac") {
    s.kind = kHlsStreamAac;
    enc = "-c:a aac -b:a 96k -ar 48000 -ac 2";
    esFormat = "aac";
  } else if (codec == "mp2" || codec == "mp3") {
    s.kind = kHlsStreamMpegAudio;
    enc = codec == "mp2" ? "-c:a mp2 -b:a 128k -ar 48000 -ac 2" : "-c:a libmp3lame -b:a 128k -ar 44100 -ac 2";
    esFormat = "mp3";
  } else {
    s.kind = kHlsStreamAc3;
    enc = codec == "ac3" ? "-c:a ac3 -b:a 192k -ar 48000 -ac 2" : "-c:a eac3 -b:a 192k -ar 48000 -ac 2";
    esFormat = codec;
  }
  char dur[32];
  snprintf(dur, sizeof dur, "%.2f", seconds);
  const std::string ts = FixtureTs(folder, "a_" + codec,
                                   "-f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::string(dur) + " " + enc);
  const std::string es = ts.substr(0, ts.size() - 3) + ".es";
  // The mp3 writer would otherwise add an ID3 tag and a Xing frame for which the transport stream
  // has no packet, and sizes and times would no longer pair up.
  MakeOnce(es, "-i " + velktest::Quote(ts) + " -c copy " +
                  (codec == "mp3" ? std::string("-write_xing 0 -id3v2_version 0 ") : std::string()) + "-f " +
                  (codec == "aac" ? std::string("adts") : codec));
  s.units = CutUnits(es, esFormat, ts, "a:0");
  s.tsPath = ts;
  // The spacing of the first two units, 1920 for AAC at 48 kHz; RandomSamples needs it to tell how
  // long a frame lasts.
  if (s.units.size() >= 2) s.frameTicks = s.units[1].pts - s.units[0].pts;
  return s;
}

std::vector<TsPacketInfo> ReadPackets(const std::vector<uint8_t>& ts) {
  std::vector<TsPacketInfo> out;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    TsPacketInfo i;
    i.pid = uint32_t((p[1] & 0x1F) << 8 | p[2]);
    i.pusi = (p[1] & 0x40) != 0;
    i.afc = (p[3] >> 4) & 3;
    i.cc = p[3] & 15;
    i.pcr = -1;
    // A PCR needs bit 1 of the adaptation control, a field of at least 7 bytes (flags and six PCR
    // bytes) and the PCR flag; otherwise pcr stays -1. The 33-bit base ends in the top bit of
    // p[10] and the 9-bit extension starts in its low bit: with zeros before them, p[10] = 0x80
    // and p[11] = 5 give 1 * 300 + 5 = 305.
    if ((i.afc & 2) && p[4] >= 7 && (p[5] & 0x10)) {
      const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                           (int64_t(p[9]) << 1) | (p[10] >> 7);
      const int64_t ext = (int64_t(p[10] & 1) << 8) | p[11];
      i.pcr = base * 300 + ext;
    }
    out.push_back(i);
  }
  return out;
}

namespace {

// One input pin: its parser (or none: units pushed as they are), its kind
// and stream index, and the samples it will receive.
struct Pin {
  uint32_t kind = 0;
  uint32_t index = 0;
  std::unique_ptr<CEsParser> parser;
  struct Sample {
    std::vector<uint8_t> bytes;
    int64_t start = 0, stop = 0;
    int64_t key = 0;  // when it is handed over (90 kHz)
    // Points into the caller's Source, which must outlive the pin. A pin without a parser pushes
    // this unit and ignores the sample's own bytes.
    const SourceUnit* unit = nullptr;
  };
  std::vector<Sample> samples;
};

// Random-sized samples (1 to 4000 bytes) of a stream's bytes, cut at frame
// boundaries as encoders deliver them (a sample holds at least one frame
// and at most 45 ms of them); each takes the time of its first frame.
std::vector<Pin::Sample> RandomSamples(const Source& s, std::mt19937& rng, int64_t lead) {
  std::uniform_int_distribution<size_t> size(1, 4000);
  std::vector<Pin::Sample> out;
  size_t unit = 0;
  while (unit < s.units.size()) {
    const size_t want = size(rng);
    Pin::Sample smp;
    smp.start = s.units[unit].pts;
    // The first frame goes in even if it is larger than the size drawn. More follow while they fit
    // both that size and 4050 ticks: two AAC frames of 1920 make 3840, a third would make 5760 and
    // starts a new sample.
    do {
      smp.bytes.insert(smp.bytes.end(), s.units[unit].bytes.begin(), s.units[unit].bytes.end());
      ++unit;
    } while (unit < s.units.size() && smp.bytes.size() + s.units[unit].bytes.size() <= want &&
             s.units[unit].pts + s.frameTicks - smp.start <= 4050);
    smp.stop = unit < s.units.size() ? s.units[unit].pts : smp.start + s.frameTicks;
    smp.key = smp.start - lead;
    out.push_back(std::move(smp));
  }
  return out;
}

std::unique_ptr<CEsParser> AudioParser(uint32_t kind) {
  if (kind == kHlsStreamAac) return std::make_unique<CElementaryStreamPacketBuffer>();
  if (kind == kHlsStreamMpegAudio) return std::make_unique<CMpegAudioElementaryStreamPacketBuffer>();
  return std::make_unique<CAc3AudioElementaryStreamPacketBuffer>();
}

// The caller owns the result until it passes it to PushAccessUnit. No parser sees this unit, so
// the picture type and the parsed mark are set here.
CElementaryStreamPacket* PacketOf(const SourceUnit& u, int64_t arrival) {
  auto* p = new CElementaryStreamPacket;
  EXPECT_TRUE(p->Assign(u.bytes.data(), uint32_t(u.bytes.size())));
  p->start = u.pts;
  p->stop = u.pts + 1;
  p->arrivalClock = arrival;
  p->frameType = u.frameType;
  p->keyFrame = u.frameType == kFrameI ? 1 : 0;
  p->parsed = 1;
  return p;
}

}  // namespace

MuxResult RunSession(const Source* video, const std::vector<const Source*>& audio, const MuxSettings& st) {
  MuxResult result;
  CTsMaker maker;
  uint32_t mainKind = video ? video->kind : (audio.empty() ? 0 : audio.front()->kind);
  maker.SetMode(st.fileOutput, false, mainKind);
  maker.SetLatencyMode(st.latencyMode);
  maker.SetProgramNumber(200);
  if (st.nit) maker.SetNetworkInfo(true, 1, 1, 1, 51300000);
  if (st.serviceName || st.providerName) {
    EXPECT_EQ(S_OK, maker.SetServiceInfo(true, st.serviceName, st.providerName, 51300000));
  }
  maker.pcrInterval = 810000;
  maker.SetTimingFactor(-1);
  if (st.muxRate) maker.SetMuxRate(st.muxRate);
  std::vector<Pin> pins;
  // One generator draws the video pieces first and then the audio samples, so the same seed,
  // sources and settings repeat the same cuts, while a different video can change the audio cuts
  // too.
  std::mt19937 rng(st.seed);
  if (video) {
    Pin p;
    p.kind = video->kind;
    if (st.parseVideo) {
      if (video->kind == kHlsStreamH264)
        p.parser = std::make_unique<CH264ElementaryStreamPacketBuffer>();
      else if (video->kind == kHlsStreamHevc)
        p.parser = std::make_unique<CH265ElementaryStreamPacketBuffer>();
      else
        p.parser = std::make_unique<CMpegVideoElementaryStreamPacketBuffer>();
    }
    std::uniform_int_distribution<size_t> piece(1, 4000);
    for (const SourceUnit& u : video->units) {
      for (size_t at = 0; at < u.bytes.size();) {
        // Only a parser can join pieces again, so a unit is cut at random only when one is in use
        // and whole samples were not asked for; otherwise one pass takes it whole. The pieces of a
        // unit share its times and key.
        const size_t n = st.parseVideo && !st.wholeVideoSamples ? std::min(piece(rng), u.bytes.size() - at)
                                                                : u.bytes.size();
        Pin::Sample smp;
        // The DTS as key makes pictures arrive in decode order, although start carries the PTS.
        smp.key = u.dts;
        smp.unit = &u;
        smp.start = u.pts;
        smp.stop = u.pts + 1;
        smp.bytes.assign(u.bytes.begin() + long(at), u.bytes.begin() + long(at + n));
        p.samples.push_back(std::move(smp));
        at += n;
      }
    }
    pins.push_back(std::move(p));
  }
  uint32_t audioIndex = 0;
  for (const Source* a : audio) {
    Pin p;
    p.kind = a->kind;
    p.index = audioIndex++;
    if (st.parseAudio) {
      p.parser = AudioParser(a->kind);
      // Audio reaches the muxer a little ahead of the pictures, as encoders
      // deliver it.
      p.samples = RandomSamples(*a, rng, 45000);
    } else {
      for (const SourceUnit& u : a->units) {
        Pin::Sample smp;
        smp.key = u.pts - 45000;
        smp.unit = &u;
        p.samples.push_back(std::move(smp));
      }
    }
    maker.AddStream(p.kind, p.index);
    pins.push_back(std::move(p));
  }
  if (!st.readyMade.empty()) maker.AddStream(kHlsStreamTransport, 0);
  // The hook runs after the settings are made and the streams added but before AssignPids, so its
  // changes are in place when the PIDs are given out.
  if (st.configure) st.configure(maker);
  maker.AssignPids();
  if (!st.readyMade.empty())
    maker.PushTsPackets(st.readyMade.data(), int32_t(st.readyMade.size()), st.readyMadeOffset);

  BlockQueue queue;
  CCritSec lock;
  HANDLE data = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE reset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto drain = [&]() {
    lock.Lock();
    for (PooledBlock* b : queue) {
      EXPECT_EQ(0, b->size % 188);
      result.blockStarts.push_back(result.ts.size());
      result.ts.insert(result.ts.end(), b->buffer, b->buffer + b->size);
      result.blockKinds.push_back(b->kind);
      delete b;
    }
    queue.clear();
    lock.Unlock();
    // The event is manual-reset, so it must be cleared here or the next drain would count it
    // again. Several signals within one mux call count as one.
    if (WaitForSingleObject(reset, 0) == WAIT_OBJECT_0) {
      ++result.resets;
      ResetEvent(reset);
    }
  };
  int64_t now = 0;
  auto mux = [&]() {
    now += 1;
    if (st.road == Road::kFrames)
      maker.MuxFrames(&queue, &lock, data, now, 0, reset);
    else if (st.road == Road::kGops)
      maker.MuxGops(&queue, &lock, data, now, 0, reset);
    else
      maker.MuxAudioOnly(&queue, &lock, data, now, 0, reset);
    drain();
  };
  auto push = [&](Pin& pin, CElementaryStreamPacket* packet) {
    if (pin.kind == kHlsStreamMpegAudio) {
      // The casts hold because AudioParser chose this pin's parser by the same kind. A pin without
      // a parser must not come through here; the loop below pushes its units directly. The
      // stream's details go to the maker ahead of the unit they describe.
      auto* mp = static_cast<CMpegAudioElementaryStreamPacketBuffer*>(pin.parser.get());
      maker.SetMpegAudioVersion(pin.kind, pin.index, mp->mpegVersion);
    } else if (pin.kind == kHlsStreamAc3) {
      uint32_t mode;
      uint8_t bsid, bsmod, acmod;
      static_cast<CAc3AudioElementaryStreamPacketBuffer*>(pin.parser.get())->GetAc3Info(&mode, &bsid, &bsmod, &acmod);
      maker.SetAc3Info(pin.kind, pin.index, mode, bsid, bsmod, acmod);
    }
    maker.PushAccessUnit(pin.kind, pin.index, packet);
  };
  // Every sample in the order of its hand-over time.
  std::vector<size_t> next(pins.size(), 0);
  for (;;) {
    // A merge by key: the pin whose next sample has the smallest key goes next, and each pin's own
    // order is kept. On a tie the earlier pin wins, which puts the video pin before the audio.
    int best = -1;
    for (size_t i = 0; i < pins.size(); ++i)
      if (next[i] < pins[i].samples.size() &&
          (best < 0 || pins[i].samples[next[i]].key < pins[size_t(best)].samples[next[size_t(best)]].key))
        best = int(i);
    if (best < 0) break;
    Pin& pin = pins[size_t(best)];
    const Pin::Sample& smp = pin.samples[next[size_t(best)]++];
    // Ticks of 90 kHz become units of 100 ns, so a key of 9000 is 1000000. The clock still rises
    // when keys are equal, since now + 1 is the least it can take.
    now = std::max(now + 1, smp.key * 1000 / 9);
    if (!pin.parser) {
      maker.PushAccessUnit(pin.kind, pin.index, PacketOf(*smp.unit, now));
    } else {
      pin.parser->AddSample(now, smp.start, smp.stop, int32_t(smp.bytes.size()), smp.bytes.data());
      while (CElementaryStreamPacket* p = pin.parser->GetPacket(now)) push(pin, p);
    }
    mux();
  }
  for (Pin& pin : pins) {
    if (!pin.parser) continue;
    // The end of a stream lets a parser give out the unit it could not yet close. This has to come
    // before the maker's own EndOfStream, or those last units would arrive too late for the
    // output.
    pin.parser->EndOfStream();
    while (CElementaryStreamPacket* p = pin.parser->GetPacket(now)) push(pin, p);
  }
  mux();
  maker.EndOfStream(&queue, &lock, data, now + 1);
  drain();
  CloseHandle(data);
  CloseHandle(reset);
  return result;
}

}  // namespace hlspkttest
