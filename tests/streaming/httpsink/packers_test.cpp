// The server's shared blocks, pool and packers, and the HLS file names the
// translator serves.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "graph_data.h"
#include "packers.h"
#include "testing.h"
#include "uri_translator.h"

using namespace velkhttpsink;

namespace {

// Each byte is 7 above the last, modulo 256. As 7 is odd, the pattern repeats only after 256
// bytes, so a lost, doubled or reordered piece of a body shows up in a comparison. Seed 1 gives 1,
// 8, 15.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Every fill's count until the body completes or gives nothing.
std::vector<uint32_t> FillCounts(CMediaDataContent& p, std::vector<uint8_t>* out, uint32_t capacity = 8192) {
  std::vector<uint32_t> counts;
  std::vector<uint8_t> buf(capacity);
  // The limit turns a packer that never ends into a failed comparison instead of a hang. The
  // longest body here, 150000 bytes, needs 108 fills.
  for (int i = 0; i < 1000; ++i) {
    bool complete = false;
    const uint32_t n = p.Fill(buf.data(), capacity, &complete);
    if (n) counts.push_back(n);
    // Bytes are kept before the exit test below, because the last fill may bring data and set
    // complete together.
    if (out) out->insert(out->end(), buf.begin(), buf.begin() + n);
    // A live body never sets complete, so an empty fill is what ends the loop for it.
    if (complete || n == 0) break;
  }
  return counts;
}

}  // namespace

TEST(HttpSinkBlocks, PoolCountsLiveBytesAndRefusesPastItsBudget) {
  auto pool = CBlockPool::Create(4000);
  const auto data = Bytes(3000, 1);
  // The third argument is the number of references the block starts with, so this one needs two
  // Release calls before its bytes leave the count.
  CGraphData* a = pool->MakeBlock(data.data(), 3000, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool->BytesAlive(), 3000);
  // Below the budget before the length is added: may pass it by one block.
  CGraphData* b = pool->MakeBlock(data.data(), 3000, 1);
  ASSERT_NE(b, nullptr);
  // 6000 bytes are alive against a budget of 4000, so even 10 more are refused, and the refusal is
  // a null block.
  EXPECT_EQ(pool->MakeBlock(data.data(), 10, 1), nullptr);
  b->Release();
  a->Release();
  EXPECT_EQ(pool->BytesAlive(), 3000);  // one reference of a left
  a->Release();
  EXPECT_EQ(pool->BytesAlive(), 0);
}

TEST(HttpSinkBlocks, BlockOutlivesItsPool) {
  // Declared outside the inner scope so that the block is still held when the test's own handle to
  // the pool is gone.
  CFlashGraphData* header;
  {
    auto pool = CBlockPool::Create();
    const auto data = Bytes(13, 0);
    header = pool->MakeFlashBlock(data.data(), 13, 1, FLV_CHUNK_HEADER);
    ASSERT_NE(header, nullptr);
  }
  EXPECT_EQ(header->Type(), FLV_CHUNK_HEADER);
  header->Release();  // gives back to the pool it keeps alive
}

TEST(HttpSinkPackers, LiveFillsAtMost1500BytesAndKeepsOrder) {
  auto pool = CBlockPool::Create();
  const auto data = Bytes(3000, 3);
  const auto more = Bytes(100, 9);
  CHttpTsPacker packer;
  packer.Push(pool->MakeBlock(data.data(), 3000, 1));
  packer.Push(pool->MakeBlock(more.data(), 100, 1));
  std::vector<uint8_t> got;
  // The buffer has room for 8192 bytes, so the 1500 limit is the packer's own. The first block is
  // used up by two full fills, which leaves the 100 bytes of the second for a third.
  const auto counts = FillCounts(packer, &got);
  EXPECT_EQ(counts, (std::vector<uint32_t>{1500, 1500, 100}));
  std::vector<uint8_t> want = data;
  want.insert(want.end(), more.begin(), more.end());
  EXPECT_EQ(got, want);
  // Push took over the single reference of each block and the test releases nothing, so zero means
  // the packer gave back both blocks once they were sent.
  EXPECT_EQ(pool->BytesAlive(), 0);
  // Starts as true so that the check below proves Fill itself writes false, even when it has
  // nothing to give.
  bool complete = true;
  uint8_t b[16];
  EXPECT_EQ(packer.Fill(b, sizeof b, &complete), 0u);
  EXPECT_FALSE(complete);  // a live body never ends
}

TEST(HttpSinkPackers, FilePackerSendsTheRecordedSizeIn1400ByteFills) {
  velktest::TempRoot root;
  struct Case {
    size_t size;
    std::vector<uint32_t> fills;
  } cases[] = {{700, {700}}, {3000, {1400, 1400, 200}}, {0, {}}, {150000, {}}};
  // A file past two of the packer's reads: 1400-byte fills, then the rest.
  cases[3].fills.assign(150000 / 1400, 1400);
  // 150000 / 1400 is 107 full fills, or 149800 bytes, which leaves a last fill of 200.
  cases[3].fills.push_back(150000 % 1400);
  for (const auto& c : cases) {
    const std::string path = root.path() + "/f" + std::to_string(c.size) + ".ts";
    const auto data = Bytes(c.size, 5);
    velktest::write_file(path, std::string(data.begin(), data.end()));
    CFilePacker packer;
    // The path is widened one char at a time, which is right only for ASCII paths.
    ASSERT_TRUE(packer.Open(std::u16string(path.begin(), path.end())));
    EXPECT_EQ(packer.contentLength, static_cast<int32_t>(c.size));
    std::vector<uint8_t> got;
    // The empty file gives no counts at all, since a fill of zero bytes is not recorded.
    EXPECT_EQ(FillCounts(packer, &got), c.fills) << c.size;
    EXPECT_EQ(got, data);
  }
  CFilePacker missing;
  EXPECT_FALSE(missing.Open(u"/nonexistent/dir/vlq1.ts"));
}

// The connection sleeps while a live body has nothing queued: bytes that
// come to an empty body, or the stream's header, wake it.
TEST(HttpSinkPackers, LiveBodyWakesItsConnectionWhenBytesComeToIt) {
  // Stands in for the real connection and only counts the wake calls, so each step below can check
  // whether exactly one was added.
  struct Connection : CNetworkInfo {
    int wakes = 0;
    void WakeBody() override { ++wakes; }
  } connection;
  auto pool = CBlockPool::Create();
  const auto data = Bytes(2000, 1);
  {
    CHttpFlvPacker packer;
    // Binding an empty body must not wake anything, as there is nothing to send yet.
    packer.Bind(nullptr, nullptr, &connection);
    EXPECT_EQ(connection.wakes, 0);
    // A key frame goes first because this packer holds a client back until one arrives. Without it
    // the fills below would not return all 2100 bytes.
    packer.Push(pool->MakeFlashBlock(data.data(), 2000, 1, FLV_CHUNK_KEY_VIDEO));
    packer.Push(pool->MakeFlashBlock(data.data(), 100, 1, FLV_CHUNK_AUDIO));
    EXPECT_EQ(connection.wakes, 1) << "bytes already queued need no wake";
    std::vector<uint8_t> got;
    FillCounts(packer, &got);
    EXPECT_EQ(got.size(), 2100u);
    packer.Push(pool->MakeFlashBlock(data.data(), 100, 1, FLV_CHUNK_AUDIO));
    EXPECT_EQ(connection.wakes, 2) << "the body was empty again";
    CFlashGraphData* h = pool->MakeFlashBlock(data.data(), 13, 1, FLV_CHUNK_HEADER);
    packer.SetHeader(h);
    // SetHeader keeps a reference of its own, so the test drops the one it got from
    // MakeFlashBlock. Leaving this out would keep 13 bytes alive at the end.
    h->Release();
    EXPECT_EQ(connection.wakes, 3) << "a header to send";
    // Unbound by a teardown: the packer still wakes its connection.
    packer.Bind(nullptr, nullptr);
    packer.Push(pool->MakeFlashBlock(data.data(), 100, 1, FLV_CHUNK_AUDIO));
    EXPECT_EQ(connection.wakes, 4);
    // Bind without its third argument leaves the stored connection as it was.
    EXPECT_EQ(packer.connection, &connection);
  }
  // The packer went out of scope with the last audio block never filled, so this also covers what
  // its destructor gives back.
  EXPECT_EQ(pool->BytesAlive(), 0);
}

TEST(HttpSinkPackers, FilePackerStopsAtTheFileEndAndAtItsRecordedSize) {
  velktest::TempRoot root;
  const std::string path = root.path() + "/grow.ts";
  velktest::write_file(path, std::string(2000, 'a'));
  CFilePacker grown;
  ASSERT_TRUE(grown.Open(std::u16string(path.begin(), path.end())));
  { std::ofstream(path, std::ios::app) << std::string(5000, 'b'); }
  // The stream above closes at the end of its own braces, so all 5000 added bytes are in the file
  // before the first fill.
  std::vector<uint8_t> got;
  FillCounts(grown, &got);
  EXPECT_EQ(got.size(), 2000u);  // the size recorded when opened

  CFilePacker shrunk;
  ASSERT_TRUE(shrunk.Open(std::u16string(path.begin(), path.end())));
  // Opened at 7000 bytes, the file is now cut to 100 while the packer still holds it, so its
  // recorded size can no longer be reached.
  velktest::write_file(path, std::string(100, 'c'));
  got.clear();
  FillCounts(shrunk, &got);
  EXPECT_EQ(got.size(), 100u);  // an early end completes
}

TEST(HttpSinkPackers, FlvClientGetsTheHeaderThenStartsAtAKeyFrame) {
  auto pool = CBlockPool::Create();
  const std::vector<uint8_t> header(500, 'H');
  const std::vector<uint8_t> inter(40, 'i'), key(60, 'K'), audio(30, 'a');
  CHttpFlvPacker packer;
  CFlashGraphData* h = pool->MakeFlashBlock(header.data(), 500, 1, FLV_CHUNK_HEADER);
  packer.SetHeader(h);
  h->Release();
  // This audio and the inter frame after it come before any key frame. They must be skipped and
  // released, or the third fill would begin with them.
  packer.Push(pool->MakeFlashBlock(audio.data(), 30, 1, FLV_CHUNK_AUDIO));
  packer.Push(pool->MakeFlashBlock(inter.data(), 40, 1, FLV_CHUNK_VIDEO));
  packer.Push(pool->MakeFlashBlock(key.data(), 60, 1, FLV_CHUNK_KEY_VIDEO));
  packer.Push(pool->MakeFlashBlock(audio.data(), 30, 1, FLV_CHUNK_AUDIO));
  std::vector<uint8_t> got;
  uint8_t buf[8192];
  bool complete = false;
  // The header alone in the first fills, even with room to spare.
  ASSERT_EQ(packer.Fill(buf, 300, &complete), 300u);
  ASSERT_EQ(packer.Fill(buf, 8192, &complete), 200u);
  // Key frame and audio share one fill, 60 + 30 = 90 bytes, since queued blocks are joined while
  // there is room.
  const uint32_t n = packer.Fill(buf, 8192, &complete);
  got.assign(buf, buf + n);
  std::vector<uint8_t> want = key;
  want.insert(want.end(), audio.begin(), audio.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(pool->BytesAlive(), 0);

  // Without video, a client starts with whatever is queued.
  CHttpFlvPacker audioOnly;
  // Turns off the wait for a key frame, which an audio-only stream would never provide.
  audioOnly.SetNoWait(true);
  audioOnly.Push(pool->MakeFlashBlock(audio.data(), 30, 1, FLV_CHUNK_AUDIO));
  EXPECT_EQ(audioOnly.Fill(buf, 8192, &complete), 30u);
}

TEST(HttpSinkPackers, UnboundPackerDropsItsQueue) {
  auto pool = CBlockPool::Create();
  const auto data = Bytes(100, 0);
  CHttpTsPacker packer;
  packer.Push(pool->MakeBlock(data.data(), 100, 1));
  // Binding to null ends the packer's link to its stream, and the queued block must be released at
  // once rather than when the packer is destroyed.
  packer.Bind(nullptr, nullptr);
  EXPECT_EQ(packer.QueuedBlocks(), 0u);
  EXPECT_EQ(pool->BytesAlive(), 0);
}

TEST(HttpSinkTranslator, OnlyTheSegmentersFileNamesAreServed) {
  using namespace std::string_literals;
  struct Case {
    // A counted string, not a plain pointer, so the names with an embedded NUL reach the check
    // whole. Read as C strings, they would end at ".ts" and look valid.
    std::u16string name;
    bool served;
  } cases[] = {
      {u"index.m3u8", true},       {u"vlq0.ts", true},        {u"vlq12345.ts", true},   {u"vlq.ts", false},
      {u"vlq1a.ts", false},        {u"index.m3u8.tmp", false}, {u"..\\index.m3u8", false}, {u"../vlq1.ts", false},
      {u"c:vlq1.ts", false},       {u"readme.txt", false},     {u"vlq1.ts\0"s, false},  {u"vlq1.ts\0.x"s, false},
      {u"sub/index.m3u8", false},  {u"", false},
  };
  // The whole name has to match: index.m3u8 exactly, or vlq, at least one digit and .ts. Path
  // separators and drive prefixes therefore fail without a rule of their own.
  for (const auto& c : cases) EXPECT_EQ(IsHlsFileName(c.name), c.served) << std::string(c.name.begin(), c.name.end());
}
