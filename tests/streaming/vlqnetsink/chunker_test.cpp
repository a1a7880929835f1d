// The TS chunker: datagram payloads of whole packets, at most 7, cut only
// from contiguous runs of confirmed packet starts, with the bytes that may
// begin a packet kept for the next push.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ts_chunker.h"

namespace {

using vlqnetsink::CTransportStreamParser;
using Bytes = std::vector<BYTE>;

constexpr int P = 188;

// Packet `n` of a test stream: the sync byte, then bytes that never hold
// another sync byte and differ from packet to packet.
Bytes Packet(int n) {
  Bytes p(P);
  p[0] = 0x47;
  for (int i = 1; i < P; ++i) {
    BYTE b = BYTE(n * 31 + i * 7 + 1);
    p[size_t(i)] = b == 0x47 ? 0x48 : b;
  }
  return p;
}

// Builds pushes out of pieces of the test stream.
class Stream {
 public:
  // `count` whole packets, numbered on from the last.
  Stream& Packets(int count) {
    for (int i = 0; i < count; ++i) Append(Packet(next_++));
    return *this;
  }
  // The first `bytes` of the next packet; Rest gives the others.
  Stream& Head(int bytes) {
    split_ = Packet(next_++);
    Append(Bytes(split_.begin(), split_.begin() + bytes));
    split_.erase(split_.begin(), split_.begin() + bytes);
    return *this;
  }
  Stream& Rest() {
    Append(split_);
    return *this;
  }
  // A cut packet: a sync byte and `bytes` - 1 more, never completed.
  Stream& Cut(int bytes) {
    Bytes p = Packet(1000 + next_);
    Append(Bytes(p.begin(), p.begin() + bytes));
    return *this;
  }
  // Garbage; with `sync_at` >= 0 a stray sync byte sits at that offset.
  Stream& Garbage(int bytes, int sync_at = -1) {
    Bytes g(size_t(bytes), 0xA5);
    if (sync_at >= 0) g[size_t(sync_at)] = 0x47;
    Append(g);
    return *this;
  }
  // Ends the current push.
  Stream& Push() {
    pushes_.emplace_back();
    return *this;
  }
  const std::vector<Bytes>& pushes() const { return pushes_; }

 private:
  void Append(const Bytes& b) {
    if (pushes_.empty()) pushes_.emplace_back();
    pushes_.back().insert(pushes_.back().end(), b.begin(), b.end());
  }
  int next_ = 0;
  Bytes split_;
  std::vector<Bytes> pushes_;
};

struct Popped {
  std::vector<int> sizes;  // in packets
  Bytes bytes;             // all chunks in order
};

Popped PopAll(CTransportStreamParser& c) {
  Popped out;
  for (;;) {
    BYTE* chunk = nullptr;
    int length = -1;
    EXPECT_EQ(S_OK, c.Pop(&chunk, &length));
    if (length == 0) {
      EXPECT_EQ(nullptr, chunk);
      return out;
    }
    EXPECT_EQ(0, length % P);
    out.sizes.push_back(length / P);
    out.bytes.insert(out.bytes.end(), chunk, chunk + length);
    delete[] chunk;
  }
}

Bytes PacketsOf(std::initializer_list<int> numbers) {
  Bytes out;
  for (int n : numbers) {
    Bytes p = Packet(n);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TEST(TsChunker, CutsWholePacketRunsAndKeepsWhatMayBeginAPacket) {
  struct Case {
    const char* name;
    Stream input;
    std::vector<HRESULT> results;  // one per push
    std::vector<int> chunks;       // packets per chunk, all pushes
    Bytes sent;                    // what the chunks hold together
    int kept;                      // after the last push
  };
  const std::vector<Case> cases = {
      {"ten whole packets", Stream().Packets(10), {S_OK}, {7, 3},
       PacketsOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 0},
      {"ten packets and the head of an eleventh, then its rest and seven more",
       Stream().Packets(10).Head(100).Push().Rest().Packets(7), {S_OK, S_OK}, {7, 3, 7, 1},
       PacketsOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}), 0},
      {"a first push under one packet is kept, its rest makes the packet",
       Stream().Head(100).Push().Rest(), {S_FALSE, S_OK}, {1}, PacketsOf({0}), 0},
      {"a packet split three ways", Stream().Packets(2).Head(124).Push().Push().Rest().Packets(4),
       {S_OK, S_FALSE, S_OK}, {2, 5}, PacketsOf({0, 1, 2, 3, 4, 5, 6}), 0},
      {"a single packet alone", Stream().Packets(1), {S_OK}, {1}, PacketsOf({0}), 0},
      {"garbage in front", Stream().Garbage(50).Packets(3), {S_OK}, {3}, PacketsOf({0, 1, 2}), 0},
      {"a stray sync byte in the garbage in front", Stream().Garbage(50, 10).Packets(3), {S_OK}, {3},
       PacketsOf({0, 1, 2}), 0},
      {"garbage between packets, starting with a stray sync byte",
       Stream().Packets(3).Garbage(20, 0).Packets(4), {S_OK}, {3, 4}, PacketsOf({0, 1, 2, 3, 4, 5, 6}), 0},
      // The packet before the garbage has no sync byte after it: it cannot be
      // told from a cut one, and is not sent.
      {"garbage between packets", Stream().Packets(3).Garbage(20, 7).Packets(4), {S_OK}, {2, 4},
       PacketsOf({0, 1, 3, 4, 5, 6}), 0},
      {"a cut packet between whole ones", Stream().Packets(2).Cut(100).Packets(3), {S_OK}, {2, 3},
       PacketsOf({0, 1, 2, 3, 4}), 0},
      {"a cut packet across a push", Stream().Packets(2).Cut(60).Push().Packets(3), {S_OK, S_OK}, {2, 3},
       PacketsOf({0, 1, 2, 3, 4}), 0},
      // A packet ending the bytes after garbage waits for a sync byte to
      // confirm it.
      {"a last packet after garbage waits for the next push",
       Stream().Packets(1).Garbage(30).Packets(1).Push().Packets(2), {S_FALSE, S_OK}, {3},
       PacketsOf({1, 2, 3}), 0},
      {"a stray sync byte near the end is kept", Stream().Packets(8).Garbage(40, 30), {S_OK}, {7},
       PacketsOf({0, 1, 2, 3, 4, 5, 6}), 10},
      {"no sync byte at all", Stream().Garbage(500), {E_FAIL}, {}, {}, 0},
      {"seven and seven", Stream().Packets(7).Push().Packets(7), {S_OK, S_OK}, {7, 7},
       PacketsOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTransportStreamParser chunker;
    std::vector<HRESULT> results;
    const BYTE none = 0;
    for (const Bytes& push : c.input.pushes())
      results.push_back(chunker.Push(push.empty() ? &none : push.data(), int(push.size())));
    EXPECT_EQ(c.results, results);
    Popped popped = PopAll(chunker);
    EXPECT_EQ(c.chunks, popped.sizes);
    EXPECT_TRUE(popped.bytes == c.sent) << popped.bytes.size() << " bytes sent, " << c.sent.size() << " expected";
    EXPECT_EQ(c.kept, chunker.GetKeptLength());
  }
}

TEST(TsChunker, AnyCutOfACleanStreamSendsEveryPacketOnce) {
  Bytes stream;
  for (int n = 0; n < 40; ++n) {
    Bytes p = Packet(n);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  for (size_t step : {1u, 7u, 100u, 187u, 188u, 189u, 1000u, 1316u, 5000u}) {
    SCOPED_TRACE("pushes of " + std::to_string(step));
    CTransportStreamParser chunker;
    Bytes sent;
    for (size_t at = 0; at < stream.size(); at += step) {
      const size_t n = std::min(step, stream.size() - at);
      EXPECT_TRUE(SUCCEEDED(chunker.Push(stream.data() + at, int(n))));
      Popped popped = PopAll(chunker);
      for (int s : popped.sizes) EXPECT_LE(s, 7);
      sent.insert(sent.end(), popped.bytes.begin(), popped.bytes.end());
    }
    EXPECT_TRUE(sent == stream) << sent.size() << " of " << stream.size() << " bytes";
    EXPECT_EQ(0, chunker.GetKeptLength());
  }
}

TEST(TsChunker, GarbageNeverReachesADatagramUnderAnyCut) {
  // Packets with garbage after some of them. The garbage holds stray sync
  // bytes but is shorter than a packet, so no stray one is 188 bytes before
  // another sync byte (which would make it a packet start by the look of it).
  std::mt19937 gen(43);
  Bytes stream;
  std::vector<bool> clean_after;  // packet n is followed by another packet
  const int count = 120;
  for (int n = 0; n < count; ++n) {
    Bytes p = Packet(n);
    stream.insert(stream.end(), p.begin(), p.end());
    const bool garbage = n + 1 < count && gen() % 3 == 0;
    clean_after.push_back(!garbage && n + 1 < count);
    if (garbage) {
      Bytes g(1 + gen() % 187, 0xA5);
      for (int k = int(gen() % 4); k > 0; --k) g[gen() % g.size()] = 0x47;
      stream.insert(stream.end(), g.begin(), g.end());
    }
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CTransportStreamParser chunker;
    Bytes sent;
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min<size_t>(1 + gen() % 2000, stream.size() - at);
      chunker.Push(stream.data() + at, int(n));
      at += n;
      Popped popped = PopAll(chunker);
      sent.insert(sent.end(), popped.bytes.begin(), popped.bytes.end());
    }
    // Every 188 bytes sent are a whole packet of the stream, in order; every
    // packet with another right after it is among them.
    int last = -1;
    std::vector<bool> seen(count, false);
    for (size_t at = 0; at < sent.size(); at += P) {
      int n = last + 1;
      while (n < count && std::memcmp(sent.data() + at, Packet(n).data(), P) != 0) ++n;
      ASSERT_LT(n, count) << "bytes at " << at << " are no packet of the stream";
      seen[size_t(n)] = true;
      last = n;
    }
    for (int n = 0; n < count; ++n) {
      if (clean_after[size_t(n)]) {
        EXPECT_TRUE(seen[size_t(n)]) << "packet " << n << " lost";
      }
    }
  }
}

TEST(TsChunker, ArgumentsPopAndReset) {
  CTransportStreamParser chunker;
  const Bytes p = Packet(0);
  EXPECT_EQ(E_POINTER, chunker.Push(nullptr, 188));
  EXPECT_EQ(E_FAIL, chunker.Push(p.data(), 0));
  EXPECT_EQ(E_INVALIDARG, chunker.Push(p.data(), -1));
  int length = 0;
  EXPECT_EQ(E_FAIL, chunker.Pop(nullptr, &length));
  BYTE* chunk = reinterpret_cast<BYTE*>(&length);
  EXPECT_EQ(S_OK, chunker.Pop(&chunk, &length));
  EXPECT_EQ(nullptr, chunk);
  EXPECT_EQ(0, length);

  // Reset drops the kept bytes and the waiting chunks.
  Bytes two = PacketsOf({0, 1});
  ASSERT_EQ(S_OK, chunker.Push(two.data(), 300));
  EXPECT_EQ(1u, chunker.GetChunkCount());
  EXPECT_EQ(112, chunker.GetKeptLength());
  chunker.Reset();
  EXPECT_EQ(0u, chunker.GetChunkCount());
  EXPECT_EQ(0, chunker.GetKeptLength());
  // A push of zero bytes with kept bytes only looks at them again.
  ASSERT_EQ(S_FALSE, chunker.Push(two.data(), 100));
  EXPECT_EQ(S_FALSE, chunker.Push(two.data(), 0));
  EXPECT_EQ(100, chunker.GetKeptLength());
}

}  // namespace
