// The TS analyzer's reports and written PAT/PMT packets, and the
// segmenter's files, for fixed streams pinned by their MD5: an ffmpeg-made
// H.264 + AAC stream in 1 s GOPs (whole, and with damaged packet heads in
// blocks of several sizes), and hand-made tables and PES starts at the
// edges of what the analyzer takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "digest.h"
#include "probe.h"
#include "segmenter_run.h"
#include "testing.h"
#include "ts_analyzer.h"
#include "ts_builder.h"

using namespace VelkHlsSegmenter;
using namespace hlstest;

namespace {

// Every report as a line, with the tables written at each PMT report.
struct Log {
  std::string text;
  CTsAnalyzer analyzer{[](int o, int pid, bool c, void* x) { Self(x).Line("pat", o, pid, c); },
                       true,
                       [](int o, int pid, TsProgram* p, bool c, void* x) { Self(x).Pmt(o, pid, p, c); },
                       [](int o, TsProgram* p, int pid, int cls, int64_t pts, int64_t dts, void* x) {
                         Self(x).Line("video", o, p ? p->pmt_pid : -1, pid, cls, pts, dts);
                       },
                       [](int o, TsProgram* p, int pid, int64_t pts, void* x) {
                         Self(x).Line("audio", o, p ? p->pmt_pid : -1, pid, pts);
                       },
                       this};
  int64_t base = 0;  // offset of the block in the stream

  Log() {
    analyzer.SetHoldCallback([](int o, bool open, void* x) { Self(x).Line(open ? "hold" : "settled", o); });
  }
  static Log& Self(void* x) { return *static_cast<Log*>(x); }
  template <typename... T>
  void Line(const char* what, int offset, T... values) {
    text += what;
    text += " " + std::to_string(base + offset);
    ((text += " " + std::to_string(int64_t(values))), ...);
    text += "\n";
  }
  void Pmt(int offset, int pid, TsProgram* p, bool changed) {
    Line("pmt", offset, pid, changed, p->program_number, p->pcr_pid, p->pmt_version, p->parsed, p->scrambled);
    for (const AnalyzedTsStream& s : p->streams) Line("stream", offset, s.stream_type, s.pid);
    uint8_t packet[400];
    int space = int(sizeof packet);
    const int pat = analyzer.GeneratePat(*p, packet, &space);
    Line("wrote-pat", offset, pat, space);
    if (pat == 0) text.append(reinterpret_cast<const char*>(packet), size_t(space));
    space = int(sizeof packet);
    const int pmt = analyzer.GeneratePmt(*p, packet, &space);
    Line("wrote-pmt", offset, pmt, space);
    if (pmt == 0) text.append(reinterpret_cast<const char*>(packet), size_t(space));
  }
  void Push(const Bytes& b, size_t at, size_t n) {
    // Each block in a buffer of its own size, so a read past it shows.
    Bytes block(b.begin() + long(at), b.begin() + long(at + n));
    base = int64_t(at);
    analyzer.Push(block.data(), int(block.size()));
  }
};

std::string FfmpegStream() {
  const std::string dir = velktest::bin_dir() + "/../test-fixtures/hlssegmenter";
  velktest::Shell("mkdir -p " + velktest::Quote(dir));
  return velktest::FfmpegFixture(dir, "golden", "ts",
                                 "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=f=440:r=48000 -t 6 "
                                 "-c:v libx264 -bf 0 -g 25 -x264-params keyint=25 -threads 1 -c:a aac -b:a 64k "
                                 "-f mpegts");
}

Bytes ReadStream(const std::string& path) {
  const std::string s = velktest::read_file(path);
  return Bytes(s.begin(), s.end());
}

// A section with its CRC made again after an edit.
Bytes Recrc(Bytes s) {
  s.resize(s.size() - 4);
  const uint32_t crc = velkbits::Crc32Mpeg(s.data(), s.size());
  for (int i = 3; i >= 0; --i) s.push_back(uint8_t(crc >> (8 * i)));
  return s;
}

// Tables and PES starts at the edges of what is taken.
Bytes EdgeStream() {
  TsBuilder ts;
  Bytes b = {0x11, 0x22};  // stray bytes
  Append(b, ts.Pat(1, 0x100));
  // A PMT: video, AC-3 audio, audio with a CA descriptor, a stream on the
  // null PID.
  const std::vector<TsBuilder::Stream> streams = {{0x1B, 0x101, {}},
                                                  {0x06, 0x102, {0x6A, 0x01, 0x00}},
                                                  {0x0F, 0x103, {0x09, 0x04, 0x01, 0x00, 0xE1, 0x50}},
                                                  {0x1B, 0x1FFF, {}}};
  Append(b, ts.Pmt(0x100, 1, 0x101, streams));
  // PES starts: IDR, a P slice, a PES whose class comes two packets later,
  // audio with and without DTS, a header without PTS.
  Bytes idr = H264Aud();
  Append(idr, H264Sps());
  Append(idr, H264Pps());
  Append(idr, H264Slice(5, 7));
  Append(b, ts.Pes(0x101, 0xE0, 9000, idr, 6000));
  Append(b, ts.Pes(0x103, 0xC0, 9100, Bytes(30, 0xFF)));
  Append(b, ts.Pes(0x101, 0xE0, 12600, H264Slice(1, 0)));
  Bytes late = H264Sei(400);
  Append(late, H264Slice(1, 6));
  Append(b, ts.Pes(0x101, 0xE0, 16200, late, 15000));
  Append(b, ts.Pes(0x102, 0xBD, 9200, Bytes(30, 0xFF)));
  Append(b, ts.Pes(0x103, 0xC0, 9300, Bytes(30, 0xFF), 9200));
  Append(b, ts.Pes(0x101, 0xE0, 0, H264Slice(1, 2), -1, false));
  // A PAT without the syntax bit, with a cut entry, and with the network
  // PID; each with a good CRC.
  Bytes pat = TsBuilder::Section(0x00, {0x00, 0x01, 0xC3, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00});
  Bytes no_syntax = pat;
  no_syntax[1] &= 0x7F;
  Append(b, ts.SectionPacket(0, Recrc(no_syntax)));
  Append(b, ts.SectionPacket(0, TsBuilder::Section(0x00, {0x00, 0x01, 0xC5, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00,
                                                          0x55, 0x66})));
  Append(b, ts.SectionPacket(0, TsBuilder::Section(0x00, {0x00, 0x01, 0xC7, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x10,
                                                          0x00, 0x01, 0xE1, 0x00})));
  // PMTs: without the syntax bit; behind another table in its packet; a
  // later version; one that spans two packets.
  Bytes pmt = TsBuilder::PmtSection(1, 0x101, {{0x1B, 0x101, {}}, {0x0F, 0x103, {}}}, 2);
  pmt[1] &= 0x7F;
  Append(b, ts.SectionPacket(0x100, Recrc(pmt)));
  Bytes two = TsBuilder::Section(0x42, {1, 2, 3, 4, 5, 6});
  Append(two, TsBuilder::PmtSection(1, 0x101, {{0x24, 0x101, {}}, {0x0F, 0x103, {}}}, 3));
  Append(b, ts.SectionPacket(0x100, two));
  Append(b, ts.Pes(0x101, 0xE0, 19800, HevcNal(19)));
  std::vector<TsBuilder::Stream> many;
  for (int i = 0; i < 25; ++i) many.push_back({0x0F, 0x200 + i, {0x0A, 0x04, 'e', 'n', 'g', 0}});
  many.push_back({0x1B, 0x101, {}});
  Append(b, ts.TwoPacketSection(0x100, TsBuilder::PmtSection(1, 0x101, many, 4)));
  Append(b, ts.Pes(0x101, 0xE0, 23400, H264Slice(5, 7)));
  // Adaptation fields of the lengths at the edges on a PES start.
  for (int af : {0, 1, 170, 173, 174, 175, 182, 183}) {
    Bytes p = ts.Pes(0x101, 0xE0, 27000 + af, H264Slice(5, 7));
    Bytes q(188, 0xFF);
    q[0] = 0x47;
    q[1] = 0x41;
    q[2] = 0x01;
    q[3] = 0x30;
    q[4] = uint8_t(af);
    if (af) q[5] = 0;
    for (size_t i = 0; 5 + size_t(af) + i < 188; ++i) q[5 + size_t(af) + i] = p[4 + i];
    Append(b, q);
  }
  return b;
}

TEST(HlsAnalyzerOutput, ReportsAndTablesAreUnchanged) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const Bytes real = ReadStream(FfmpegStream());
  ASSERT_GT(real.size(), 188u * 100);
  std::string all;
  {
    Log log;
    for (size_t at = 0; at < real.size(); at += 1316) log.Push(real, at, std::min<size_t>(1316, real.size() - at));
    EXPECT_EQ("287145fbd7da527ecf3817846d0cc97b", velktest::md5_hex(log.text)) << "ffmpeg stream: " << log.text.size() << " bytes";
    all += log.text;
  }
  {
    // Damaged heads (header, adaptation field, pointer or PES head) in
    // packet-sized and other blocks.
    Bytes bad = real;
    std::minstd_rand r(99);
    for (int i = 0; i < 600; ++i) {
      const size_t packet = r() % (bad.size() / 188);
      const size_t at = packet * 188 + 1 + r() % 24;
      bad[at] = uint8_t(r());
    }
    Log log;
    size_t at = 0;
    while (at < bad.size()) {
      const size_t n = std::min<size_t>(r() % 4 == 0 ? 1 + r() % 3000 : 188 * (1 + r() % 12), bad.size() - at);
      log.Push(bad, at, n);
      at += n;
    }
    EXPECT_EQ("4cb108ac4a5a76c377d36c0d7049ea2e", velktest::md5_hex(log.text)) << "damaged stream: " << log.text.size() << " bytes";
  }
  {
    const Bytes edge = EdgeStream();
    Log log;
    log.Push(edge, 0, edge.size());
    EXPECT_EQ("4dcbcb1ef139b7d01e8b2f63490dfd97", velktest::md5_hex(log.text)) << "edge stream: " << log.text.size() << " bytes";
  }
}

TEST(HlsSegmenterOutput, SegmentsAreUnchanged) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const Bytes real = ReadStream(FfmpegStream());
  SegmenterRun run(100, 0, 1000);
  run.Push(real);
  std::string files = velktest::read_file(run.PlaylistPath());
  for (int n : run.Files()) {
    const std::string seg = velktest::read_file(run.Segment(n));
    files += "vlq" + std::to_string(n) + ".ts " + std::to_string(seg.size()) + "\n" + seg;
  }
  ASSERT_GE(run.Files().size(), 4u);
  EXPECT_EQ("f6c22cfdcb9dc86a5049cb275a08698c", velktest::md5_hex(files)) << files.size() << " bytes";
}

}  // namespace
