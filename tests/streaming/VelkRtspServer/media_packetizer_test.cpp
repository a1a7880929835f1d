// Unit rings, the H.264 and AAC packetisers and the SDP text, without
// threads or sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "rtsp_internal.h"

using namespace velkrtsp;

namespace {

using Bytes = std::vector<uint8_t>;

// One report made through a ParamCallback. The bytes are copied, so a test can still compare them
// after Packetize has returned.
struct Param {
  int payload, what;
  Bytes data;
};

// A packetiser with its parameter updates recorded.
struct Recorder {
  std::vector<Param> params;
  // The returned lambda holds `this`, so the recorder has to stay at the same address for as long
  // as the packetiser that received the callback may call it.
  ParamCallback Callback() {
    return [this](int payload, int what, const uint8_t* d, size_t n) { params.push_back({payload, what, Bytes(d, d + n)}); };
  }
  int Count(int what) const {
    int n = 0;
    for (auto& p : params) n += p.what == what;
    return n;
  }
};

// A copy of one RTP packet. The accessors read the fixed 12-byte header, whose fields are
// big-endian: marker in the top bit of byte 1, sequence number in bytes 2 and 3, time stamp in 4
// to 7, SSRC in 8 to 11. The payload therefore starts at data[12], the offset the tests below use.
struct Packet {
  Bytes data;
  int key;
  bool marker() const { return (data[1] & 0x80) != 0; }
  uint16_t seq() const { return uint16_t(data[2] << 8 | data[3]); }
  uint32_t ts() const { return uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7]; }
  uint32_t ssrc() const { return uint32_t(data[8]) << 24 | uint32_t(data[9]) << 16 | uint32_t(data[10]) << 8 | data[11]; }
};

// Takes packets until Next returns null. Each is copied before Release, since the packet must not
// be touched once that reference is given up. Emptying the packetiser also matters to the caller,
// because it refuses a new unit while packets of the last one are waiting.
std::vector<Packet> Drain(RtpPacketizer& p) {
  std::vector<Packet> out;
  while (RtpPacket* r = p.Next()) {
    out.push_back({r->data, r->key});
    r->Release();
  }
  return out;
}

// Builds a start code and one NAL unit. `size` counts the header byte but not the start code, so
// Nal(0x41, 100) is 104 bytes long, or 103 with the short code. Tests skip 4 or 3 bytes
// accordingly to get back to the NAL unit. The filler runs from 16 to 215 and so holds no zero
// byte.
Bytes Nal(uint8_t header, size_t size, bool four_byte_code = true) {
  Bytes b;
  if (four_byte_code) b.push_back(0);
  b.insert(b.end(), {0, 0, 1, header});
  for (size_t i = 1; i < size; ++i) b.push_back(uint8_t(0x10 + i % 200));  // never a start code
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An ADTS frame of `length` bytes (header included), AAC LC.
Bytes Adts(size_t length, int rate_index = 3, int channels = 2, bool crc = false) {
  // `length` must be at least 7, as the fixed header is written without a check. The 13-bit frame
  // length is split over three bytes: 1500 gives 0 in the low bits of f[3], 0xBB in f[4] and 4 in
  // the top three bits of f[5], making it 0x9F. With `crc` the header is nine bytes long and bytes
  // 7 and 8 are ordinary filler, not a computed checksum.
  Bytes f(length);
  f[0] = 0xFF;
  f[1] = crc ? 0xF0 : 0xF1;
  f[2] = uint8_t(1 << 6 | rate_index << 2 | (channels >> 2));
  f[3] = uint8_t((channels & 3) << 6 | (length >> 11));
  f[4] = uint8_t(length >> 3);
  f[5] = uint8_t((length & 7) << 5 | 0x1F);
  f[6] = 0xFC;
  for (size_t i = 7; i < length; ++i) f[i] = uint8_t(i * 7);
  // Raw data that never looks like a sync word.
  for (size_t i = 7; i < length; ++i)
    if (f[i] == 0xFF) f[i] = 0x7F;
  return f;
}

}  // namespace

// --------------------------------------------------------------------------
// Unit rings.

TEST(RtspUnitRing, FullRingRefusesAndOneByteStaysFree) {
  UnitRing ring;
  ASSERT_TRUE(ring.Allocate());
  EXPECT_EQ(UnitRing::kSize, ring.Free());
  EXPECT_EQ(0u, ring.Used());
  // Together with the 12-byte header the ring puts before each unit, this is exactly kSize. A
  // completely full ring is refused, so one byte less is the largest unit that fits.
  Bytes big(UnitRing::kSize - 12);
  EXPECT_FALSE(ring.Push(96, big.data(), uint32_t(big.size()), 0));  // would leave no byte free
  EXPECT_EQ(0u, ring.Used());
  EXPECT_TRUE(ring.Push(96, big.data(), uint32_t(big.size() - 1), 0));
  EXPECT_EQ(UnitRing::kSize - 1, ring.Used());
  EXPECT_EQ(1u, ring.Free());
  // Only one byte is free by now, so even an empty unit is refused: its header alone needs 12.
  EXPECT_FALSE(ring.Push(96, nullptr, 0, 0));
  EXPECT_FALSE(ring.Push(96, big.data(), 0xFFFFFFFFu, 0));
}

TEST(RtspUnitRing, HeaderAndUnitsSurviveWrapAround) {
  UnitRing ring;
  ASSERT_TRUE(ring.Allocate());
  // Units of an odd size carry the indexes across the end of the buffer
  // many times; each comes back with its header and bytes.
  const uint32_t size = 1000003;
  Bytes unit(size), out(size);
  for (uint32_t n = 0; n < 60; ++n) {
    // The pattern depends on the unit number as well as the position, so bytes left over from an
    // earlier unit do not pass for those of a later one.
    for (uint32_t i = 0; i < size; ++i) unit[i] = uint8_t(i * 31 + n);
    ASSERT_TRUE(ring.Push(97, unit.data(), size, 0x01020304u + n));
    // Unit 2 stays in the ring until unit 3 has been pushed, and both are then read in one go; the
    // same happens every third unit. The second condition makes sure that unit 59, also a third
    // one, is drained and the ring ends empty.
    if (n % 3 == 2 && n + 1 < 60) continue;  // let the ring hold two units at times
    while (ring.Used() >= 12) {
      // Header layout as checked here: 'U', payload number in bytes 1 and 2, time stamp in 3 to 6,
      // a zero, and the length in 8 to 11, all big-endian.
      uint8_t h[12];
      ring.Peek(h, 12);
      ASSERT_EQ('U', h[0]);
      EXPECT_EQ(97, h[1] << 8 | h[2]);
      const uint32_t len = uint32_t(h[8]) << 24 | uint32_t(h[9]) << 16 | uint32_t(h[10]) << 8 | h[11];
      ASSERT_EQ(size, len);
      EXPECT_EQ(0, h[7]);
      // Peek leaves the read position alone and Skip moves it, so the header has to be skipped
      // before the unit's bytes can be peeked.
      ring.Skip(12);
      ring.Peek(out.data(), len);
      ring.Skip(len);
      const uint32_t ts = uint32_t(h[3]) << 24 | uint32_t(h[4]) << 16 | uint32_t(h[5]) << 8 | h[6];
      // The time stamp was pushed as a base plus the unit number, so the difference tells which
      // unit came out and which pattern to expect.
      const uint32_t k = ts - 0x01020304u;
      for (uint32_t i = 0; i < size; i += 4999) ASSERT_EQ(uint8_t(i * 31 + k), out[i]) << "unit " << k << " byte " << i;
    }
  }
  EXPECT_EQ(0u, ring.Used());
}

// --------------------------------------------------------------------------
// H.264.

TEST(H264Packetizer, IdrSliceInFragmentsWithMarkerOnTheLastOnly) {
  Recorder rec;
  auto p = MakeH264Packetizer(96, 0x11223344, rec.Callback());
  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0};
  const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
  Bytes sps_nal = {0, 0, 0, 1};
  sps_nal.insert(sps_nal.end(), sps.begin(), sps.end());
  Bytes pps_nal = {0, 0, 0, 1};
  pps_nal.insert(pps_nal.end(), pps.begin(), pps.end());
  const Bytes idr = Nal(0x65, 5000);
  // Access unit delimiter, SPS, PPS and an IDR slice. Only the slice is expected on the wire; the
  // delimiter is dropped and the parameter sets go to the callback.
  const Bytes unit = Cat({{0, 0, 0, 1, 0x09, 0xF0}, sps_nal, pps_nal, idr});
  ASSERT_TRUE(p->Packetize(unit.data(), unit.size(), 1000));
  auto packets = Drain(*p);
  ASSERT_EQ(4u, packets.size());
  // A fragment carries the 12-byte RTP header, two FU-A bytes and up to 1398 bytes of slice. The
  // slice's own header byte is not repeated, which leaves 4999 bytes: three times 1398 is 4194,
  // and 805 remain.
  const size_t sizes[] = {1412, 1412, 1412, 14 + 805};
  // The slice's header byte is put together from the top three bits of the FU indicator and the
  // type in the FU header: 0x60 and 5 give 0x65.
  Bytes rebuilt = {uint8_t((packets[0].data[12] & 0xE0) | (packets[0].data[13] & 0x1F))};
  for (size_t i = 0; i < 4; ++i) {
    const Packet& k = packets[i];
    EXPECT_EQ(sizes[i], k.data.size());
    EXPECT_EQ(0x80, k.data[0]);
    EXPECT_EQ(96, k.data[1] & 0x7F);
    EXPECT_EQ(i == 3, k.marker()) << i;
    EXPECT_EQ(i, k.seq());
    // 1000 ms on the 90 kHz video clock; all fragments of a unit share the one time stamp.
    EXPECT_EQ(90000u, k.ts());
    EXPECT_EQ(0x11223344u, k.ssrc());
    EXPECT_EQ(28, k.data[12] & 0x1F);
    EXPECT_EQ(0x60, k.data[12] & 0xE0);
    // Start bit 0x80 on the first fragment and end bit 0x40 on the last, around type 5: 0x85,
    // 0x05, 0x05, 0x45.
    EXPECT_EQ(uint8_t(5 | (i == 0 ? 0x80 : 0) | (i == 3 ? 0x40 : 0)), k.data[13]);
    // Only the packet that begins the IDR slice has key 2; a client joining at a later fragment
    // could not decode the slice.
    EXPECT_EQ(i == 0 ? 2 : 0, k.key);
    rebuilt.insert(rebuilt.end(), k.data.begin() + 14, k.data.end());
  }
  EXPECT_EQ(Bytes(idr.begin() + 4, idr.end()), rebuilt);
  // SPS and PPS went to the description only.
  ASSERT_EQ(2u, rec.params.size());
  EXPECT_EQ(kParamSps, rec.params[0].what);
  EXPECT_EQ(sps, rec.params[0].data);
  EXPECT_EQ(kParamPps, rec.params[1].what);
  EXPECT_EQ(pps, rec.params[1].data);
  EXPECT_EQ(96, rec.params[0].payload);
  // The next unit carries on the sequence numbers.
  const Bytes next = Nal(0x41, 100);
  ASSERT_TRUE(p->Packetize(next.data(), next.size(), 1040));
  auto more = Drain(*p);
  ASSERT_EQ(1u, more.size());
  EXPECT_EQ(4, more[0].seq());
  EXPECT_EQ(1040u * 90, more[0].ts());
}

TEST(H264Packetizer, MarkerOnlyOnThePacketEndingTheAccessUnit) {
  // Three slices: a fragmented one, a small one and a fragmented last one.
  auto p = MakeH264Packetizer(96, 1, nullptr);
  // The middle slice has a three-byte start code, so both code lengths must be recognised within
  // one unit.
  const Bytes unit = Cat({Nal(0x41, 3000), Nal(0x41, 600, false), Nal(0x41, 2000)});
  ASSERT_TRUE(p->Packetize(unit.data(), unit.size(), 0));
  auto packets = Drain(*p);
  // 3000: 3 FU-A; 600: single (2002 does not fit beside it); 2000: 2 FU-A.
  ASSERT_EQ(6u, packets.size());
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(i + 1 == packets.size(), packets[i].marker()) << i;
  EXPECT_EQ(12u + 600, packets[3].data.size());
  EXPECT_EQ(0x41, packets[3].data[12]);
}

TEST(H264Packetizer, TwoSmallSlicesTravelInOneStapA) {
  auto p = MakeH264Packetizer(97, 1, nullptr);
  // Both slices are of type 5 but differ in their importance bits, 0x20 and 0x60. The aggregate's
  // header is expected to carry the higher, 0x60, next to type 24.
  const Bytes a = Nal(0x25, 600), b = Nal(0x65, 600, false);
  const Bytes unit = Cat({a, b});
  ASSERT_TRUE(p->Packetize(unit.data(), unit.size(), 5));
  auto packets = Drain(*p);
  ASSERT_EQ(1u, packets.size());
  const Bytes& d = packets[0].data;
  // RTP header, one STAP-A byte, then each slice behind a two-byte size: 12 + 1 + 1204 = 1217
  // bytes, which fits in one packet. The sizes read 0x0258, that is 600, and the start codes are
  // left out.
  ASSERT_EQ(12u + 1 + 2 * 602, d.size());
  EXPECT_TRUE(packets[0].marker());
  EXPECT_EQ(2, packets[0].key);
  EXPECT_EQ(24 | 0x60, d[12]);
  EXPECT_EQ(Bytes({0x02, 0x58}), Bytes(d.begin() + 13, d.begin() + 15));
  EXPECT_EQ(Bytes(a.begin() + 4, a.end()), Bytes(d.begin() + 15, d.begin() + 615));
  EXPECT_EQ(Bytes({0x02, 0x58}), Bytes(d.begin() + 615, d.begin() + 617));
  EXPECT_EQ(Bytes(b.begin() + 3, b.end()), Bytes(d.begin() + 617, d.end()));
}

TEST(H264Packetizer, LastPpsIsSentAndNotDescribed) {
  Recorder rec;
  auto p = MakeH264Packetizer(96, 1, rec.Callback());
  // The PPS is the last NAL unit here, with no slice after it. It is then sent as a packet with
  // the marker instead of being reported, while the SPS before it is still reported and not sent.
  const Bytes unit = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
  ASSERT_TRUE(p->Packetize(unit.data(), unit.size(), 0));
  auto packets = Drain(*p);
  ASSERT_EQ(1u, packets.size());
  EXPECT_EQ(Bytes({0x68, 0xCE, 0x38, 0x80}), Bytes(packets[0].data.begin() + 12, packets[0].data.end()));
  EXPECT_TRUE(packets[0].marker());
  EXPECT_EQ(1, rec.Count(kParamSps));
  EXPECT_EQ(0, rec.Count(kParamPps));
}

TEST(H264Packetizer, RefusedUnitsSendNothing) {
  auto p = MakeH264Packetizer(96, 1, nullptr);
  // No start code anywhere, so there is no NAL unit to find.
  const Bytes none = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(p->Packetize(none.data(), none.size(), 0));
  const Bytes short_code = {0, 0, 1};  // fewer than four bytes left
  EXPECT_FALSE(p->Packetize(short_code.data(), short_code.size(), 0));
  EXPECT_EQ(nullptr, p->Next());
  // Only delimiters, SEI and a type RTP keeps for itself: accepted,
  // nothing to send.
  const Bytes quiet = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x06, 0x05, 0x01, 0, 0, 1, 0x38, 0x80};
  EXPECT_TRUE(p->Packetize(quiet.data(), quiet.size(), 0));
  EXPECT_EQ(nullptr, p->Next());
  // A unit waiting for its packets refuses the next one.
  const Bytes slice = Nal(0x41, 50);
  ASSERT_TRUE(p->Packetize(slice.data(), slice.size(), 0));
  EXPECT_FALSE(p->Packetize(slice.data(), slice.size(), 0));
  // One packet only: the refused second call added nothing to what was already waiting.
  EXPECT_EQ(1u, Drain(*p).size());
}

TEST(H264Packetizer, EverySizeComesBackWhole) {
  // Sizes around the single-packet and fragment limits.
  for (size_t size : {1u, 2u, 1397u, 1398u, 1399u, 1400u, 1401u, 2797u, 2798u, 2799u, 9000u}) {
    // With a limit of 1412 bytes a packet, a NAL unit of up to 1400 bytes can travel alone. In
    // fragments, 2797 bytes fill two exactly (one header byte and twice 1398), and 2798 need a
    // third.
    auto p = MakeH264Packetizer(96, 1, nullptr);
    const Bytes unit = Nal(0x41, size);
    ASSERT_TRUE(p->Packetize(unit.data(), unit.size(), 0)) << size;
    auto packets = Drain(*p);
    ASSERT_FALSE(packets.empty());
    Bytes rebuilt;
    for (size_t i = 0; i < packets.size(); ++i) {
      const Bytes& d = packets[i].data;
      EXPECT_LE(d.size(), 1412u) << size;
      EXPECT_EQ(i + 1 == packets.size(), packets[i].marker()) << size;
      // Byte 13 is looked at only for type 28. An unfragmented one-byte NAL unit makes a packet of
      // 13 bytes, which has no such byte.
      if ((d[12] & 0x1F) == 28) {
        const bool start = d[13] & 0x80, end = d[13] & 0x40;
        EXPECT_EQ(i == 0, start) << size;
        EXPECT_EQ(i + 1 == packets.size(), end) << size;
        if (start) rebuilt.push_back(uint8_t((d[12] & 0xE0) | (d[13] & 0x1F)));
        rebuilt.insert(rebuilt.end(), d.begin() + 14, d.end());
      } else {
        EXPECT_EQ(1u, packets.size());
        rebuilt.insert(rebuilt.end(), d.begin() + 12, d.end());
      }
    }
    EXPECT_EQ(Bytes(unit.begin() + 4, unit.end()), rebuilt) << size;
  }
}

// --------------------------------------------------------------------------
// AAC.

namespace {

// `rec` is declared before `p` so that it exists when the callback is made and outlives the
// packetiser holding it.
struct AacCase {
  Recorder rec;
  std::unique_ptr<RtpPacketizer> p = MakeAacPacketizer(97, 0xABCD, rec.Callback());
  // The RTP time stamps of the packets of one unit.
  std::vector<uint32_t> Push(const Bytes& unit, uint32_t ms) {
    std::vector<uint32_t> ts;
    // A refused unit gives an empty list, the same as a unit without packets, so tests that need
    // to tell them apart call Packetize directly.
    if (!p->Packetize(unit.data(), unit.size(), ms)) return ts;
    for (auto& k : Drain(*p)) ts.push_back(k.ts());
    return ts;
  }
};

}  // namespace

TEST(AacPacketizer, LongFrameFragmentsEachCarryTheAuHeaderSection) {
  AacCase c;
  // Without its 7-byte ADTS header the frame has 1493 bytes. The first packet holds 1400 - 16 =
  // 1384 of them and the second the other 109.
  const Bytes frame = Adts(1500);
  ASSERT_TRUE(c.p->Packetize(frame.data(), frame.size(), 0));
  auto packets = Drain(*c.p);
  ASSERT_EQ(2u, packets.size());
  EXPECT_EQ(1400u, packets[0].data.size());
  EXPECT_EQ(12u + 4 + 109, packets[1].data.size());
  EXPECT_FALSE(packets[0].marker());
  EXPECT_TRUE(packets[1].marker());
  Bytes raw;
  for (auto& k : packets) {
    // The size sits above a 3-bit index, so 1493 becomes 0x2EA8 in both packets; the second does
    // not give its own 109 bytes as the size.
    EXPECT_EQ(1, k.key);
    // AU-headers-length 16, then the whole unit's size (1493) and index 0.
    EXPECT_EQ(Bytes({0x00, 0x10, uint8_t((1493 << 3) >> 8), uint8_t(1493 << 3)}),
              Bytes(k.data.begin() + 12, k.data.begin() + 16));
    raw.insert(raw.end(), k.data.begin() + 16, k.data.end());
    EXPECT_EQ(0u, k.ts());
  }
  EXPECT_EQ(Bytes(frame.begin() + 7, frame.end()), raw);
}

TEST(AacPacketizer, FrameWithCrcLosesItsNineByteHeader) {
  AacCase c;
  // The cleared protection bit means two more header bytes, so 200 and 100 bytes leave 191 and 91.
  // Each whole frame gets its own packet with the marker set.
  const Bytes frame = Cat({Adts(200, 3, 2, true), Adts(100, 3, 2, true)});
  ASSERT_TRUE(c.p->Packetize(frame.data(), frame.size(), 0));
  auto packets = Drain(*c.p);
  ASSERT_EQ(2u, packets.size());
  EXPECT_EQ(12u + 4 + 191, packets[0].data.size());
  EXPECT_EQ(Bytes({0x00, 0x10, uint8_t((191 << 3) >> 8), uint8_t(191 << 3)}),
            Bytes(packets[0].data.begin() + 12, packets[0].data.begin() + 16));
  EXPECT_EQ(Bytes(frame.begin() + 9, frame.begin() + 200), Bytes(packets[0].data.begin() + 16, packets[0].data.end()));
  EXPECT_EQ(12u + 4 + 91, packets[1].data.size());
  EXPECT_TRUE(packets[0].marker() && packets[1].marker());
}

TEST(AacPacketizer, StrayBytesRefuseTheUnitAndKeepTheClock) {
  AacCase c;
  EXPECT_EQ(std::vector<uint32_t>({0}), c.Push(Adts(100), 0));
  // Three bytes are too few for another header, and they refuse the whole unit: the two good
  // frames in front are not sent either.
  const Bytes stray = Cat({Adts(100), Adts(120), {1, 2, 3}});
  EXPECT_FALSE(c.p->Packetize(stray.data(), stray.size(), 21));
  EXPECT_EQ(nullptr, c.p->Next());
  const Bytes garbage_between = Cat({Adts(100), Bytes(5, 0x00), Bytes(10, 0x11)});
  EXPECT_FALSE(c.p->Packetize(garbage_between.data(), garbage_between.size(), 21));
  const Bytes tiny = {0xFF, 0xF1, 0x4C};
  EXPECT_FALSE(c.p->Packetize(tiny.data(), tiny.size(), 21));
  // The refused units did not move the RTP clock.
  EXPECT_EQ(std::vector<uint32_t>({1008}), c.Push(Adts(100), 21));
  // A frame that runs past the end ends the scan; the frames before stay.
  const Bytes long_frame = Adts(300);
  // The second frame has a valid header announcing 300 bytes, of which 50 are there. Unlike stray
  // bytes, this does not refuse the unit.
  const Bytes cut = Cat({Adts(100), Bytes(long_frame.begin(), long_frame.begin() + 50)});
  EXPECT_EQ(std::vector<uint32_t>({2016}), c.Push(cut, 42));
}

TEST(AacPacketizer, RtpTimeFollowsMillisecondsAndFrameCounts) {
  AacCase c;
  EXPECT_EQ(std::vector<uint32_t>({0}), c.Push(Adts(100), 0));
  // At 48 kHz a millisecond is 48 ticks, so 21 ms gives 1008 and 42 ms gives 2016.
  EXPECT_EQ(std::vector<uint32_t>({1008}), c.Push(Adts(100), 21));
  EXPECT_EQ(std::vector<uint32_t>({2016}), c.Push(Adts(100), 42));
  // Back in time: 1024 on.
  EXPECT_EQ(std::vector<uint32_t>({3040}), c.Push(Adts(100), 30));
  // Three frames at one time stamp, then one more at the same stamp.
  EXPECT_EQ(std::vector<uint32_t>({4064, 5088, 6112}), c.Push(Cat({Adts(100), Adts(90), Adts(80)}), 29));
  // A repeated time stamp counts on from the last frame sent, 6112 + 1024, so that no two frames
  // share an RTP time.
  EXPECT_EQ(std::vector<uint32_t>({7136}), c.Push(Adts(100), 29));
  // Forward again from the first frame at 29 ms: 100 ms later.
  EXPECT_EQ(std::vector<uint32_t>({4064 + 4800}), c.Push(Adts(100), 129));
}

TEST(AacPacketizer, FirstUnitTakesItsTimeStampAndReportsParameters) {
  AacCase c;
  // 44100 Hz (index 4), 1 channel.
  EXPECT_EQ(std::vector<uint32_t>({44100}), c.Push(Adts(100, 4, 1), 1000));
  ASSERT_EQ(1, c.rec.Count(kParamAacConfig));
  for (auto& p : c.rec.params) {
    EXPECT_EQ(97, p.payload);
    const std::string text(p.data.begin(), p.data.end());
    if (p.what == kParamAacConfig) {
      // Object type 2 in five bits, rate index 4 in four and one channel in four: 00010 0100 0001
      // 000 is 0x1208. Rate and channels are reported as decimal text instead.
      EXPECT_EQ(Bytes({0x12, 0x08}), p.data);
    } else if (p.what == kParamSampleRate) {
      EXPECT_EQ("44100", text);
    } else if (p.what == kParamChannels) {
      EXPECT_EQ("1", text);
    }
  }
}

// --------------------------------------------------------------------------
// SDP.

namespace {

// A regular expression with %A and %P standing for address and port. The back reference \1
// requires both numbers of the origin line to be the same 18 digits.
const char kSessionPart[] =
    "v=0\r\no=- (\\d{18}) \\1 IN IP4 %A\r\ns= Unnamed\r\nc=IN IP4 0.0.0.0\r\na=control:rtsp://%A:%P/live/\r\n"
    "a=recvonly\r\na=type:broadcast\r\nt=0 0\r\n";

std::string SessionPattern(const std::string& address, const std::string& port) {
  std::string s = kSessionPart;
  for (auto pos = s.find("%A"); pos != std::string::npos; pos = s.find("%A")) s.replace(pos, 2, address);
  for (auto pos = s.find("%P"); pos != std::string::npos; pos = s.find("%P")) s.replace(pos, 2, port);
  // Dots are escaped last, so those of the inserted address are covered too. The backslash pushes
  // the dot one place on, hence the step of 2; a step of 1 would find the same dot for ever.
  for (auto pos = s.find('.'); pos != std::string::npos; pos = s.find('.', pos + 2)) s.insert(pos, "\\");
  return s;
}

}  // namespace

TEST(MediaDescription, Base64MatchesTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (auto& [in, out] : cases) EXPECT_EQ(out, Base64(reinterpret_cast<const uint8_t*>(in), strlen(in))) << in;
  // The four 6-bit groups are 62, 63, 60 and 0, which brings in '+' and '/', the two symbols the
  // text cases do not reach.
  const uint8_t bytes[] = {0xFB, 0xFF, 0x00};
  EXPECT_EQ("+/8A", Base64(bytes, 3));
}

TEST(MediaDescription, NoTracksGivesTheSessionPartWithTheAskingAddress) {
  MediaDescription d("live");
  // These addresses differ from the ones passed to BuildSdp below, whose arguments must win, even
  // when they are an empty address and port 0.
  d.StoreAddresses("192.168.1.1", 554, "10.0.0.9");
  EXPECT_FALSE(d.Ready());
  EXPECT_TRUE(std::regex_match(d.BuildSdp("10.1.2.3", 8554), std::regex(SessionPattern("10.1.2.3", "8554"))));
  EXPECT_TRUE(std::regex_match(d.BuildSdp("", 0), std::regex(SessionPattern("", "0"))));
}

TEST(MediaDescription, VideoTrackTextsAndReadiness) {
  MediaDescription d("live");
  VLQ_RTSP_PAYLOAD_INFO info{1000, 0, 0};
  d.AddTrack(VLQ_RTSP_MEDIA_VIDEO, 96, info);
  // Before the parameter sets are known their fields are present but empty, and the comma between
  // them stays.
  const std::string before = d.BuildSdp("1.2.3.4", 554);
  EXPECT_NE(std::string::npos,
            before.find("a=fmtp:96 packetization-mode=1;profile-level-id=;sprop-parameter-sets=,;\r\n"));
  const uint8_t sps[] = {0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0};
  // A stream repeats its SPS, so a further update must replace the text and not add to it; the
  // description below holds it once. Its bytes 1 to 3 in hex make the profile-level-id, 42C01E.
  for (int i = 0; i < 3; ++i) d.Update(96, kParamSps, sps, sizeof sps);
  EXPECT_FALSE(d.Ready());  // no picture parameter set yet
  const uint8_t pps[] = {0x68, 0xCE, 0x38, 0x80};
  d.Update(96, kParamPps, pps, sizeof pps);
  d.Update(95, kParamPps, sps, sizeof sps);  // unknown track: ignored
  EXPECT_TRUE(d.Ready());
  const std::string sdp = d.BuildSdp("1.2.3.4", 554);
  EXPECT_NE(std::string::npos,
            sdp.find("t=0 0\r\nm=video 0 RTP/AVP 96\r\nb=AS:1000\r\na=rtpmap:96 H264/90000\r\na=control:trackID=96\r\n"
                     "a=fmtp:96 packetization-mode=1;profile-level-id=42C01E;sprop-parameter-sets=Z0LAHpWg,aM44gA==;"
                     "\r\n"))
      << sdp;
}

TEST(MediaDescription, AudioTrackFollowsTheAdtsRateAndChannels) {
  MediaDescription d("live");
  // Deliberately at odds with the stream, which is 48000 Hz stereo. The description has to show
  // what the packetiser reports, not these values.
  VLQ_RTSP_PAYLOAD_INFO info{64, 44100, 1};
  d.AddTrack(VLQ_RTSP_MEDIA_AUDIO, 97, info);
  EXPECT_FALSE(d.Ready());
  // The packetiser's reports for a 48000 Hz stereo stream.
  auto p = MakeAacPacketizer(97, 1, [&d](int pl, int what, const uint8_t* data, size_t n) { d.Update(pl, what, data, n); });
  const Bytes frame = Adts(100, 3, 2);
  ASSERT_TRUE(p->Packetize(frame.data(), frame.size(), 0));
  Drain(*p);
  EXPECT_TRUE(d.Ready());
  const std::string sdp = d.BuildSdp("1.2.3.4", 554);
  EXPECT_NE(std::string::npos,
            sdp.find("m=audio 0 RTP/AVP 97\r\nb=AS:64\r\nb=RR:0\r\na=rtpmap:97 mpeg4-generic/48000/2\r\n"
                     "a=control:trackID=97\r\na=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1190;"
                     "sizeLength=13;indexLength=3;indexDeltaLength=3;Profile=1;\r\n"))
      << sdp;
  // A later configuration replaces the earlier one in the text.
  const uint8_t config[] = {0x12, 0x10};
  d.Update(97, kParamAacConfig, config, 2);
  EXPECT_NE(std::string::npos, d.BuildSdp("", 0).find("config=1210;"));
  d.RemoveTrack(97);
  EXPECT_EQ(std::string::npos, d.BuildSdp("", 0).find("m=audio"));
}

TEST(MediaDescription, LongParameterSetsAreNeitherCutNorOverrun) {
  MediaDescription d("live");
  d.AddTrack(VLQ_RTSP_MEDIA_VIDEO, 96, VLQ_RTSP_PAYLOAD_INFO{500, 0, 0});
  // 3000 bytes become 4000 Base64 characters and the 190 of the PPS become 256, so the two alone
  // pass the 4096 checked below.
  Bytes sps(3000);
  sps[0] = 0x67;
  sps[1] = 0x64;
  sps[2] = 0x00;
  sps[3] = 0x28;
  for (size_t i = 4; i < sps.size(); ++i) sps[i] = uint8_t(i);
  const Bytes pps(190, 0x68);
  d.Update(96, kParamSps, sps.data(), sps.size());
  d.Update(96, kParamPps, pps.data(), pps.size());
  const std::string sdp = d.BuildSdp("1.2.3.4", 554);
  EXPECT_GT(sdp.size(), 4096u);
  const std::string sprop = "sprop-parameter-sets=" + Base64(sps.data(), sps.size()) + "," +
                            Base64(pps.data(), pps.size()) + ";\r\n";
  EXPECT_NE(std::string::npos, sdp.find("profile-level-id=640028;" + sprop));
  // The parameter sets must be the very end of the text, so nothing may be cut off or left behind
  // them.
  EXPECT_EQ(sdp.size() - sprop.size(), sdp.rfind(sprop));
}
