/*
 * Checks a bit writer and a bit reader that both work from the most significant bit down, first
 * against known bytes and then against each other. The writer gathers bits in a cache and stores
 * them a 32-bit word at a time, so a test has to flush before it looks at the buffer, and has to
 * align first if the last byte is partial. The round-trip tests pass the writer's finished bytes
 * to a reader of exactly that length. The reader reports any attempt to pass its end by throwing
 * CBitOverrun.
 */
#include "bitsaver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using velkbits::CBitReader;
using velkbits::CBitSaver;
using velkbits::CBitOverrun;

namespace {

// Takes the stored bytes only; bits still in the writer's cache are missing until FlushBits or
// PutBytes has run.
std::vector<BYTE> Written(const CBitSaver& w) { return {w.GetStart(), w.GetCurrent()}; }

TEST(BitSaver, WholeBytesAndFlush) {
  BYTE buf[16] = {};
  CBitSaver w(buf);
  for (uint32_t v : {0x12u, 0x34u, 0x56u, 0x78u}) w.PutBits(v, 8);
  EXPECT_EQ(w.GetLength(), 4u);  // a full word is stored at once
  w.FlushBits();
  EXPECT_EQ(w.GetCachedBits(), 0);
  EXPECT_EQ(Written(w), (std::vector<BYTE>{0x12, 0x34, 0x56, 0x78}));

  w.Init(buf);
  w.PutBits(0xABCDEF, 24);
  // 24 bits do not fill a word, so nothing has reached the buffer yet.
  EXPECT_EQ(w.GetLength(), 0u);
  w.FlushBits();
  EXPECT_EQ(Written(w), (std::vector<BYTE>{0xAB, 0xCD, 0xEF}));
}

TEST(BitSaver, AlignPadsWithOnes) {
  BYTE buf[8] = {};
  CBitSaver w(buf);
  w.PutBits(0b101, 3);
  // Even with no bytes to copy, PutBytes aligns and flushes: 101 plus five one bits is 0xBF.
  w.PutBytes(nullptr, 0);
  EXPECT_EQ(Written(w), (std::vector<BYTE>{0xBF}));

  // Already aligned: nothing is added; then raw bytes follow.
  const BYTE raw[] = {0x01, 0x02};
  w.Init(buf);
  w.PutBits(0x00, 8);
  w.AlignBits();
  w.PutBytes(raw, sizeof raw);
  EXPECT_EQ(Written(w), (std::vector<BYTE>{0x00, 0x01, 0x02}));

  // A field straddling a word boundary, then alignment of 7 bits.
  w.Init(buf);
  // 27 ones and 6 zeros make 33 bits. The first word takes five of the zeros and ends in 0xE0; the
  // sixth starts a new byte, which seven padding ones turn into 0x7F.
  w.PutBits(0x7FFFFFF, 27);
  w.PutBits(0, 6);
  w.AlignBits();
  w.FlushBits();
  EXPECT_EQ(Written(w), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xE0, 0x7F}));
}

TEST(BitSaver, BoundedBufferDropsPastTheEnd) {
  BYTE buf[6] = {0, 0, 0, 0, 0, 0xEE};
  // The writer is told of 5 bytes while the array has 6, so the last one serves as a guard.
  CBitSaver w(buf, 5);
  w.PutBits(0xFFFFFFFF, 32);
  EXPECT_FALSE(w.Overflowed());
  const BYTE raw[] = {1, 2, 3};
  // One byte of room is left: the first raw byte is stored, the other two are dropped, and the
  // length stays at the limit.
  w.PutBytes(raw, 3);
  EXPECT_TRUE(w.Overflowed());
  EXPECT_EQ(w.GetLength(), 5u);
  EXPECT_EQ(buf[4], 1);
  EXPECT_EQ(buf[5], 0xEE);
}

// Random field widths 1..32 written then read back, at every alignment.
TEST(BitIo, RoundTripRandomFields) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::pair<uint32_t, int>> fields;
    size_t bits = 0;
    for (int i = 0; i < 200; ++i) {
      const int n = int(rng() % 32) + 1;
      // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
      const uint32_t v = n == 32 ? uint32_t(rng()) : uint32_t(rng()) & ((1u << n) - 1);
      fields.emplace_back(v, n);
      bits += size_t(n);
    }
    std::vector<BYTE> buf(bits / 8 + 2);
    CBitSaver w(buf.data());
    for (auto [v, n] : fields) w.PutBits(v, n);
    w.AlignBits();
    w.FlushBits();
    ASSERT_EQ(w.GetLength(), (bits + 7) / 8);

    // Exact-size heap copy so ASan catches any read past the end.
    auto exact = std::make_unique<BYTE[]>(w.GetLength());
    std::copy(buf.begin(), buf.begin() + w.GetLength(), exact.get());
    CBitReader r(exact.get(), int32_t(w.GetLength()));
    uint64_t pos = 0;
    for (auto [v, n] : fields) {
      // Peeking first shows that it returns the same bits as the read and does not move the
      // position.
      ASSERT_EQ(r.PeekBits(n), v);
      ASSERT_EQ(r.GetBits(n), v) << "width " << n << " at bit " << pos;
      pos += uint64_t(n);
      ASSERT_EQ(r.GetBitPos(), pos);
    }
    // For 13 bits the padding is 3, read back as 0b111. The outer remainder turns 8 into 0 when
    // the fields already end on a byte.
    const int pad = int((8 - bits % 8) % 8);
    if (pad) {
      EXPECT_EQ(r.GetBits(pad), (1u << pad) - 1);
    }
    EXPECT_THROW(r.GetBits(1), CBitOverrun);
  }
}

TEST(BitIo, ExpGolombRoundTrip) {
  struct Case {
    uint32_t ue;
    int32_t se;
  };
  // Several values sit on either side of a code length change: 6 is written as 00111, while 7
  // needs 0001000.
  const std::vector<uint32_t> values = {0, 1, 2, 3, 4, 6, 7, 8, 255, 256, 65535, 1u << 20, 0x7FFFFFFEu, 0xFFFFFFFEu};
  BYTE buf[512] = {};
  CBitSaver w(buf);
  for (uint32_t v : values) {  // ue(v): z zeros, then v + 1 in z + 1 bits
    // The sum is taken in 64 bits so that adding 1 cannot wrap.
    const uint64_t c = uint64_t(v) + 1;
    int z = 0;
    while ((c >> (z + 1)) != 0) ++z;
    if (z) w.PutBits(0, z);
    if (z + 1 > 32) {
      w.PutBits(uint32_t(c >> 32), z + 1 - 32);
      w.PutBits(uint32_t(c), 32);
    } else {
      w.PutBits(uint32_t(c), z + 1);
    }
  }
  w.AlignBits();
  w.FlushBits();
  CBitReader r(buf, int32_t(w.GetLength()));
  for (uint32_t v : values) EXPECT_EQ(r.ReadUE(), v);

  // Known codes: 1, 010, 011, 00100 -> ue 0 1 2 3, se 0 1 -1 2.
  const BYTE codes[] = {0b10100110, 0b01000000};
  CBitReader u(codes, 2), s(codes, 2);
  const uint32_t ue[] = {0, 1, 2, 3};
  const int32_t se[] = {0, 1, -1, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(u.ReadUE(), ue[i]);
    EXPECT_EQ(s.ReadSE(), se[i]);
  }
}

TEST(BitReader, OverrunsAndEnds) {
  const BYTE five[] = {1, 2, 3, 4, 5};
  CBitReader r(five, 5);
  for (int i = 0; i < 40; ++i) r.GetBits(1);
  EXPECT_THROW(r.GetBits(1), CBitOverrun);
  EXPECT_THROW(r.PeekBits(1), CBitOverrun);

  CBitReader empty(five, 0);
  EXPECT_THROW(empty.GetBits(1), CBitOverrun);
  // A null buffer is treated as empty whatever length comes with it.
  CBitReader null(nullptr, 10);
  EXPECT_THROW(null.GetBits(1), CBitOverrun);

  CBitReader big(five, 5);
  EXPECT_EQ(big.GetBits(32), 0x01020304u);
  EXPECT_THROW(big.GetBits(9), CBitOverrun);
  EXPECT_EQ(big.GetBits(8), 5u);  // a failed read consumed nothing

  // All-zero data: an Exp-Golomb prefix runs off the end.
  const BYTE zeros[8] = {};
  // ReadUE looks for the one bit that ends the prefix, and 64 zeros do not contain it.
  CBitReader z(zeros, 8);
  EXPECT_THROW(z.ReadUE(), CBitOverrun);
}

TEST(BitReader, PositionsSkipsAndAlign) {
  BYTE data[12];
  // Each byte carries its own index in the low nibble, so a value read shows where the reader
  // stood.
  for (int i = 0; i < 12; ++i) data[i] = BYTE(0x10 + i);
  CBitReader r(data, 12);
  r.GetBits(3);
  EXPECT_EQ(r.GetBytePos(), 0u);
  EXPECT_EQ(r.GetBitPos(), 3u);
  r.ByteAlign();
  EXPECT_EQ(r.GetBytePos(), 1u);
  EXPECT_EQ(r.GetBytePtr(), data + 1);
  r.ByteAlign();  // aligned: no change
  EXPECT_EQ(r.GetBitPos(), 8u);

  r.SkipBits(60);  // more than one word in one call
  EXPECT_EQ(r.GetBitPos(), 68u);
  EXPECT_EQ(r.GetBits(4), 0x8u);  // low nibble of data[8]
  // From bit 72, two bytes lead to bit 88, the start of data[11].
  r.SkipBytes(2);
  EXPECT_EQ(r.GetCurPtr(), data + 11);
  EXPECT_EQ(r.GetBits(8), 0x1Bu);

  CBitReader s(data, 12);
  s.GetBits(5);
  s.SkipBytes(11);  // align to 1, then exactly to the end
  EXPECT_EQ(s.BitsLeft(), 0u);
  EXPECT_THROW(s.GetBits(1), CBitOverrun);
  CBitReader t(data, 12);
  EXPECT_THROW(t.SkipBytes(13), CBitOverrun);
  EXPECT_THROW(t.SkipBits(97), CBitOverrun);

  // SetBuffer repoints the reader.
  t.SetBuffer(data + 4, 3);
  EXPECT_EQ(t.PeekBits(24), 0x141516u);
  EXPECT_THROW(t.PeekBits(25), CBitOverrun);
}

}  // namespace
