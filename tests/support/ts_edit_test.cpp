// The TS test edits against an ffmpeg-made stream: ffprobe reads the
// 204-byte copy packet for packet, the parity is a Reed-Solomon codeword,
// the dropped packet is a continuity error to the shared checker, and each
// damage carries what its name says and nothing else.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "crc32_mpeg.h"
#include "mpeg_ts.h"
#include "probe.h"
#include "testing.h"
#include "ts_edit.h"

namespace {

using namespace velktest::ts;

// The lambda runs on the first call only, so the directory is made once per process. Its name is
// fixed, so processes running side by side share it.
std::string Folder() {
  static const std::string folder = [] {
    const std::string f = velktest::bin_dir() + "/../tsedit_fixtures";
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

// 9 s of 640x360 H.264 at 30 fps (GOP 30, 2 B-frames) with 44.1 kHz mono AAC.
const std::string& Source() {
  // The fixture helper is called once per process; later calls return the stored path.
  static const std::string path = velktest::FfmpegFixture(
      Folder(), "h264_aac", "ts",
      "-f lavfi -i testsrc2=size=640x360:rate=30 -f lavfi -i sine=frequency=1000:sample_rate=44100 -t 9 "
      "-c:v libx264 -preset veryfast -g 30 -bf 2 -b:v 2M -c:a aac -ac 1 -f mpegts");
  return path;
}

// Loaded once and handed to every test as a const reference. The edits return new streams, so no
// test changes what the next one reads.
const Bytes& Stream() {
  static const Bytes b = Load(Source());
  return b;
}

// The process id in the name keeps parallel runs from overwriting each other's files. A failed
// write is recorded but does not stop the test, and the caller removes the file.
std::string SaveAs(const std::string& name, const Bytes& b) {
  const std::string path = Folder() + "/" + name + "." + std::to_string(::getpid()) + ".ts";
  EXPECT_TRUE(Save(path, b)) << path;
  return path;
}

// Error output is merged into the text and the exit status is appended as a last line, so callers
// search one string for "exit=0" or "exit=1" along with the messages.
std::string TsCheck(const std::string& path) {
  return velktest::Shell("python3 " + velktest::Quote(std::string(VELK_SHARED_TOOLS) + "/tscheck.py") + " " +
                         velktest::Quote(path) + " 2>&1; echo exit=$?");
}

bool HaveTsCheck() { return velktest::file_exists(std::string(VELK_SHARED_TOOLS) + "/tscheck.py"); }

// Packet times and sizes of every stream, as ffprobe reads them.
std::vector<std::string> ProbeShape(const std::string& path) {
  // Byte positions are not asked for: they differ between a 188-byte and a 204-byte copy even when
  // the packets are the same.
  return velktest::ProbeCsv(path, "-show_entries packet=stream_index,pts,dts,size,flags");
}

TEST(TsEdit, ListsWhatFfprobeFinds) {
  const Bytes& ts = Stream();
  ASSERT_EQ(ts.size() % kPacket, 0u);
  const std::vector<Program> programs = Programs(ts);
  ASSERT_EQ(programs.size(), 1u);
  ASSERT_EQ(programs[0].streams.size(), 2u);
  const uint16_t video = VideoPid(ts);
  EXPECT_EQ(video, programs[0].streams[0].pid);
  EXPECT_EQ(programs[0].streams[0].type, 0x1B);
  // ffprobe gives the PID in hexadecimal; base 16 accepts the 0x prefix, so "0x100" becomes 256.
  EXPECT_EQ(std::stol(velktest::ProbeStream(Source(), "v:0")["id"], nullptr, 16), video);
  EXPECT_EQ(std::stol(velktest::ProbeStream(Source(), "a:0")["id"], nullptr, 16), programs[0].streams[1].pid);
  // One PES unit per video packet of ffprobe, covering every packet of the PID.
  const std::vector<PesUnit> units = PesUnits(ts, video);
  EXPECT_EQ(int(units.size()), velktest::CountPackets(Source(), "v:0"));
  size_t covered = 0;
  for (const PesUnit& u : units) covered += u.packets.size();
  // Packets ahead of the first unit start belong to no unit, so the sums agree only if the PID
  // opens with a unit start.
  EXPECT_EQ(covered, Packets(ts, video).size());
}

TEST(TsEdit, The204ByteCopyReadsTheSamePackets) {
  const Bytes& ts = Stream();
  const std::vector<std::string> shape = ProbeShape(Source());
  // Nine seconds at 30 fps give about 270 video packets alone. The floor keeps two failed, empty
  // probes from comparing equal below.
  ASSERT_GT(shape.size(), 200u);
  for (Tail tail : {Tail::Ones, Tail::Parity}) {
    const Bytes copy = To204(ts, tail);
    ASSERT_EQ(copy.size(), ts.size() / kPacket * 204);
    for (size_t i = 0; i < ts.size() / kPacket; ++i)
      ASSERT_TRUE(std::equal(ts.begin() + long(i * kPacket), ts.begin() + long((i + 1) * kPacket),
                             copy.begin() + long(i * 204)));
    const std::string path = SaveAs(tail == Tail::Ones ? "ones204" : "parity204", copy);
    EXPECT_EQ(ProbeShape(path), shape);
    EXPECT_NE(velktest::Ffprobe(path, "-show_entries format=format_name"), "");
    std::filesystem::remove(path);
  }
}

// The syndromes of a 204-byte codeword at a^0..a^15 over x^8+x^4+x^3+x^2+1.
std::vector<int> Syndromes(const uint8_t* word) {
  // Multiplication in GF(256): for each set bit of b the current multiple of a is added by XOR,
  // and a is doubled, with 0x11D folding a ninth bit back. For mul(0x80, 2), a becomes 0x100 ^
  // 0x11D = 0x1D, which is the result.
  const auto mul = [](int a, int b) {
    int r = 0;
    for (; b; b >>= 1, a = (a << 1) ^ (a & 0x80 ? 0x11D : 0))
      if (b & 1) r ^= a;
    return r;
  };
  std::vector<int> s;
  // root starts at 1 and is multiplied by 2 each round, so it runs through the powers 0 to 15 of
  // the field element 2.
  for (int i = 0, root = 1; i < 16; ++i, root = mul(root, 2)) {
    int v = 0;
    // Horner's scheme: the first byte of the word is the coefficient of x^203, the last that of
    // x^0.
    for (int k = 0; k < 204; ++k) v = mul(v, root) ^ word[k];
    s.push_back(v);
  }
  return s;
}

TEST(TsEdit, ParityMakesCodewords) {
  const Bytes copy = To204(Cut(Stream(), 50 * kPacket), Tail::Parity);
  const std::vector<int> zero(16, 0);
  for (size_t at = 0; at < copy.size(); at += 204) ASSERT_EQ(Syndromes(&copy[at]), zero) << at / 204;
  Bytes hurt(copy.begin(), copy.begin() + 204);
  // One wrong byte must show, or the zeros above would prove nothing. At root 1 the syndrome is
  // the XOR of all bytes, so this flip alone makes it 0x10.
  hurt[100] ^= 0x10;
  EXPECT_NE(Syndromes(hurt.data()), zero);
}

TEST(TsEdit, DroppedVideoPacketIsAContinuityError) {
  const Bytes& ts = Stream();
  const uint16_t video = VideoPid(ts);
  Drop d;
  ASSERT_TRUE(ChooseDrop(ts, video, &d));
  const std::vector<PesUnit> units = PesUnits(ts, video);
  EXPECT_LT(units[d.pes].bytes, 32u * 1024);
  EXPECT_GE(units[d.pes].packets.size(), 3u);
  EXPECT_NE(d.packet, units[d.pes].packets.front());
  const Bytes dropped = DropPacket(ts, d.packet);
  ASSERT_EQ(dropped.size(), ts.size() - kPacket);
  EXPECT_TRUE(std::equal(ts.begin(), ts.begin() + long(d.packet * kPacket), dropped.begin()));
  EXPECT_TRUE(std::equal(ts.begin() + long((d.packet + 1) * kPacket), ts.end(),
                         dropped.begin() + long(d.packet * kPacket)));
  // One unit fewer packets, the others as they were.
  const std::vector<PesUnit> after = PesUnits(dropped, video);
  // The unit count stays the same because the dropped packet is not the one that starts the unit.
  ASSERT_EQ(after.size(), units.size());
  EXPECT_EQ(after[d.pes].packets.size() + 1, units[d.pes].packets.size());

  // The skip returns from the test, so it comes after the checks that need no outside tool.
  if (!HaveTsCheck()) GTEST_SKIP() << VELK_SHARED_TOOLS << "/tscheck.py not found: the continuity was not checked";
  // The untouched source has to pass first; only then can the error below be put down to the drop.
  const std::string clean = TsCheck(Source());
  EXPECT_NE(clean.find("exit=0"), std::string::npos) << clean;
  const std::string path = SaveAs("dropped", dropped);
  const std::string report = TsCheck(path);
  std::filesystem::remove(path);
  EXPECT_NE(report.find("exit=1"), std::string::npos) << report;
  char want[64];
  // In the shortened stream the number d.packet belongs to the packet that followed the dropped
  // one.
  std::snprintf(want, sizeof want, "packet %zu: pid 0x%x cc", d.packet, video);
  EXPECT_NE(report.find(want), std::string::npos) << report;
}

// The bytes where two streams of one size differ.
size_t Differences(const Bytes& a, const Bytes& b) {
  // Only the common length is compared, so extra bytes in the longer stream are not counted.
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

// The first whole section of `pid`.
Bytes FirstSection(const Bytes& ts, uint16_t pid) {
  for (const Packet& p : Packets(ts, pid)) {
    if (!p.start) continue;
    // The pointer field is the first payload byte and counts the bytes between itself and the
    // section; with 0 the section starts at payload + 1.
    const size_t at = p.payload + 1 + ts[p.payload];
    const size_t size = velkbits::PsiSectionSize(&ts[at]);
    // The bytes are taken in a row, later packet headers included, so this is a true section only
    // if it ends within its first packet.
    return Bytes(ts.begin() + long(at), ts.begin() + long(std::min(at + size, ts.size())));
  }
  return {};
}

// Running the CRC over a section together with its own CRC field leaves 0 when the field is right.
// The size test rejects the empty result of FirstSection.
bool CrcHolds(const Bytes& sec) { return sec.size() >= 4 && velkbits::Crc32Mpeg(sec.data(), sec.size()) == 0; }

TEST(TsEdit, PsiDamageDoesWhatItSays) {
  const Bytes& ts = Stream();
  const uint16_t pmt = Programs(ts)[0].pmt_pid;
  // These packet counts serve below as section counts, which holds while each table fits in one
  // packet.
  const size_t pats = Packets(ts, kPatPid).size(), pmts = Packets(ts, pmt).size();
  ASSERT_TRUE(CrcHolds(FirstSection(ts, kPatPid)));
  ASSERT_TRUE(CrcHolds(FirstSection(ts, pmt)));

  struct Case {
    PsiDamage damage;
    uint16_t pid;       // where the first section is looked at
    bool crc;           // its CRC holds
    size_t changes;     // bytes changed per section (0: not counted)
  };
  // A flipped CRC bit changes one byte per section. Length 1021 is 0x3FD, so both the high nibble
  // and the low byte change. The last two rows also rewrite the CRC, whose changed bytes vary,
  // hence no count.
  const Case cases[] = {
      {PsiDamage::PatCrc, kPatPid, false, 1},
      {PsiDamage::PmtCrc, pmt, false, 1},
      {PsiDamage::SectionPastData, pmt, false, 2},
      {PsiDamage::ProgramInfoPastSection, pmt, true, 0},
      {PsiDamage::EsInfoPastSection, pmt, true, 0},
  };
  for (const Case& c : cases) {
    const Bytes d = DamagePsi(ts, c.damage);
    ASSERT_EQ(d.size(), ts.size());
    const Bytes sec = FirstSection(d, c.pid);
    EXPECT_EQ(CrcHolds(sec), c.crc) << int(c.damage);
    const size_t sections = c.pid == kPatPid ? pats : pmts;
    if (c.changes) {
      EXPECT_EQ(Differences(ts, d), c.changes * sections) << int(c.damage);
    }
    velkbits::PmtTable table;
    if (c.crc) {
      // The CRC is valid here, so the refusal has to come from the lengths inside the section.
      EXPECT_FALSE(velkbits::ReadPmt(sec.data(), sec.size(), &table)) << int(c.damage);
    }
  }
  // Every pointer field of PID 0 leads out of its packet.
  const Bytes pointers = DamagePsi(ts, PsiDamage::PointerPastPacket);
  // Without an adaptation field the payload starts at offset + 4, so a pointer of 183 is the
  // smallest that reaches the packet's end: 4 + 1 + 183 = 188.
  for (const Packet& p : Packets(pointers, kPatPid)) EXPECT_GE(p.payload + 1 + pointers[p.payload], p.End());
  EXPECT_EQ(Differences(ts, pointers), pats);
}

TEST(TsEdit, LongPatFollowsAShortBadOne) {
  const Bytes& ts = Stream();
  const Bytes d = DamagePsi(ts, PsiDamage::LongPatAfterBadShort);
  const std::vector<Packet> pat = Packets(d, kPatPid);
  // The pointer byte and 1024 section bytes make 1025; at 184 payload bytes a packet, five hold
  // 920 and the sixth takes the last 105.
  ASSERT_EQ(d.size(), ts.size() + 7 * kPacket);  // the bad copy and six packets of 1024 bytes
  // The bad short one first, then the long one whole and CRC-valid.
  ASSERT_TRUE(pat[0].start);
  const Bytes short_one = FirstSection(d, kPatPid);
  EXPECT_FALSE(CrcHolds(short_one));
  Bytes whole;
  for (size_t i = 1; i <= 6; ++i) {
    EXPECT_EQ(pat[i].start, i == 1);
    EXPECT_EQ(pat[i].index, pat[0].index + i);
    // The first packet's pointer byte is left out, so the section bytes join up without a gap.
    whole.insert(whole.end(), d.begin() + long(pat[i].payload + (i == 1 ? 1 : 0)), d.begin() + long(pat[i].End()));
  }
  ASSERT_GE(whole.size(), 1024u);
  // Six payloads less the pointer byte are 1103 bytes; this cuts the 79 after the section, which
  // would spoil the CRC.
  whole.resize(velkbits::PsiSectionSize(whole.data()));
  EXPECT_EQ(whole.size(), 1024u);
  EXPECT_TRUE(CrcHolds(whole));
  velkbits::PatTable table, first;
  ASSERT_TRUE(velkbits::ReadPat(whole.data(), whole.size(), &table));
  // 1024 bytes less 8 of header and 4 of CRC leave 1012, or 253 entries of 4 bytes.
  EXPECT_EQ(table.programs.size(), 253u);
  ASSERT_TRUE(velkbits::ReadPat(FirstSection(ts, kPatPid).data(), FirstSection(ts, kPatPid).size(), &first));
  EXPECT_EQ(table.programs[0].pmt_pid, first.programs[0].pmt_pid);
  // ffprobe still finds the program, and the counters of PID 0 run on.
  const std::string path = SaveAs("longpat", d);
  EXPECT_EQ(ProbeShape(path), ProbeShape(Source()));
  // The checker runs before the file is removed, and the removal comes before the skip, which
  // would otherwise return and leave the file behind.
  const std::string report = HaveTsCheck() ? TsCheck(path) : "";
  std::filesystem::remove(path);
  if (!HaveTsCheck()) GTEST_SKIP() << VELK_SHARED_TOOLS << "/tscheck.py not found: the counters were not checked";
  EXPECT_EQ(report.find(" cc "), std::string::npos) << report;
  // Only the short one fails its CRC.
  EXPECT_NE(report.find("ERROR crc: 1 (first: packet " + std::to_string(pat[0].index) + ": table 0x00 on pid 0x0 bad CRC)"),
            std::string::npos)
      << report;
}

TEST(TsEdit, PesDamageHitsTheChosenHeaders) {
  const Bytes& ts = Stream();
  const uint16_t video = VideoPid(ts), audio = Programs(ts)[0].streams[1].pid;
  struct Case {
    PesDamage damage;
    uint16_t pid;
    size_t which;
    size_t offset;     // the byte of the PES header changed
    uint8_t value;
  };
  // In a PES header, bytes 4 and 5 are the packet length, high byte first, and byte 8 is the
  // header data length. For 65535 the high byte is looked at, for 4 the low one.
  const Case cases[] = {
      {PesDamage::HeaderPastData, video, 5, 8, 0xFF},
      {PesDamage::LengthPastData, audio, 3, 4, 0xFF},
      {PesDamage::LengthShort, video, SIZE_MAX, 5, 4},
  };
  for (const Case& c : cases) {
    const Bytes d = DamagePes(ts, c.pid, c.damage, c.which);
    const std::vector<PesUnit> units = PesUnits(d, c.pid);
    const std::vector<Packet> packets = Packets(d);
    std::set<size_t> hit;
    for (size_t u = 0; u < units.size(); ++u) {
      if (c.which != SIZE_MAX && u != c.which) continue;
      // A packet number works as an index here because Packets leaves nothing out when every
      // packet has its sync byte.
      const Packet& p = packets[units[u].packets[0]];
      EXPECT_EQ(d[p.payload + c.offset], c.value) << int(c.damage) << " unit " << u;
      hit.insert(u);
    }
    const size_t changed = Differences(ts, d);
    EXPECT_GE(changed, hit.size()) << int(c.damage);
    // The length field has two bytes, but one may already hold the new value: 0 changed to 4
    // alters only the low byte.
    EXPECT_LE(changed, 2 * hit.size()) << int(c.damage);
  }
}

TEST(TsEdit, HostileCasesAreNamedAndDiffer) {
  const Bytes& ts = Stream();
  std::set<std::string> names;
  for (const Case& c : HostileCases(ts)) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_FALSE(c.bytes.empty()) << c.name;
    EXPECT_NE(c.bytes, ts) << c.name;
  }
  // The cut falls inside a packet: 2097151 is 11155 packets of 188 bytes and 11 bytes more. The
  // source must be longer than that; 9 s of video at 2 Mbit/s is about 2250000 bytes.
  EXPECT_EQ(Cut(ts, 0x1FFFFF).size(), 0x1FFFFFu);
  EXPECT_TRUE(names.count("cut at 0x1FFFFF"));
  EXPECT_TRUE(names.count("random bytes"));
}

}  // namespace
