// The server handler over doubles of the translator and the event sink:
// chunk headers, the replies to connect, createStream and play, an attached
// stream, bounded sends and damaged input.
#include <gtest/gtest.h>

#include <random>

#include "rtmp_support.h"

using namespace rtmptest;

namespace {

struct HeaderCase {
  uint32_t fmt, csid, timestamp, delta;
  Bytes want;
};

TEST(RtmpChunkHeader, WrittenFormsByIdAndFmt) {
  const HeaderCase cases[] = {
      {0, 2, 0, 0, {0x02, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0}},
      {3, 64, 0, 0, {0xC0, 0x00}},
      {3, 319, 0, 0, {0xC0, 0xFF}},
      {3, 320, 0, 0, {0xC1, 0x00, 0x01}},
      {0, 3, 16777216, 0, {0x03, 0xFF, 0xFF, 0xFF, 0, 0, 4, 1, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00}},
      {1, 3, 0, 5, {0x43, 0, 0, 5, 0, 0, 4, 1}},
      {2, 3, 0, 0xFFFFFF, {0x83, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    CRtmpMsg m(nullptr, nullptr);
    m.fmt = c.fmt;
    m.chunkStreamId = c.csid;
    m.timestamp = c.timestamp;
    m.timestampDelta = c.delta;
    m.payloadLength = 4;
    m.messageTypeId = 1;
    uint8_t buf[18];
    const uint32_t n = m.WriteChunkHeader(buf);
    EXPECT_EQ(c.want, Bytes(buf, buf + n)) << c.fmt << "/" << c.csid;
    // Read back.
    std::map<uint32_t, RtmpChunkStreamRecord> records;
    records[c.csid] = RtmpChunkStreamRecord{c.csid, 100, 4, 1, 0};
    RtmpChunkHeader h;
    ASSERT_EQ(RtmpHeaderResult::kOk, ReadRtmpChunkHeader(buf, n, records, &h));
    EXPECT_EQ(c.csid, h.chunkStreamId);
    EXPECT_EQ(n, h.headerBytes);
    if (c.fmt == 0) {
      EXPECT_EQ(c.timestamp, h.timestamp);
    }
    if (c.fmt == 1 || c.fmt == 2) {
      EXPECT_EQ(100 + c.delta, h.timestamp);
    }
    // Every shorter prefix asks for more.
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(RtmpHeaderResult::kMore, ReadRtmpChunkHeader(buf, k, records, &h));
  }
  EXPECT_EQ(257u, RtmpWireSize(256, 128));
  EXPECT_EQ(130u, RtmpWireSize(129, 128));
  EXPECT_EQ(128u, RtmpWireSize(128, 128));
  EXPECT_EQ(0u, RtmpWireSize(0, 128));
}

class RtmpServer : public ::testing::Test {
 protected:
  void SetUp() override { rig.Handshake(); }
  std::vector<Msg> Replies(uint32_t capacity = 8192) {
    std::vector<Msg> msgs;
    EXPECT_TRUE(ReadMessages(rig.Send(capacity), &msgs));
    return msgs;
  }
  ServerRig rig;
};

// connect and createStream in one read: both replies in one OnSend.
TEST_F(RtmpServer, ConnectAndCreateStreamInOneReadAreAnsweredTogether) {
  ASSERT_TRUE(rig.Feed(Cat({ConnectChunks("live", 7), CreateStreamChunks(2)})));
  bool complete = false, close = false, upgraded = false;
  Bytes buf(8192);
  const uint32_t n = rig.handler.OnSend(buf.data(), 8192, &complete, &close, &upgraded);
  EXPECT_TRUE(complete);
  EXPECT_FALSE(close);
  std::vector<Msg> msgs;
  ASSERT_TRUE(ReadMessages(Bytes(buf.begin(), buf.begin() + n), &msgs));
  ASSERT_EQ(6u, msgs.size());
  const uint32_t types[] = {5, 6, 4, 1, 20, 20};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(types[i], msgs[i].type) << i;
  EXPECT_EQ(Bytes({0x00, 0x26, 0x25, 0xA0}), msgs[0].payload);
  EXPECT_EQ(Bytes({0x00, 0x26, 0x25, 0xA0, 0x02}), msgs[1].payload);
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), msgs[2].payload);
  EXPECT_EQ(Bytes({0, 0, 0x10, 0}), msgs[3].payload);
  // The connect _result carries 1 whatever the request's id.
  EXPECT_EQ("_result", msgs[4].Text(0));
  EXPECT_EQ("1", msgs[4].Text(1));
  EXPECT_NE(std::string::npos, msgs[4].Text(2).find("FMS/3,5,5,2004"));
  EXPECT_NE(std::string::npos, msgs[4].Text(3).find("NetConnection.Connect.Success"));
  EXPECT_NE(std::string::npos, msgs[4].Text(3).find("3,5,5,2004"));
  EXPECT_EQ(3u, msgs[4].csid);
  // createStream is answered in its own type (20) with its id and stream 1.
  const Bytes want = {0x02, 0x00, 0x07, '_', 'r', 'e', 's', 'u', 'l', 't'};
  EXPECT_EQ(want, Bytes(msgs[5].payload.begin(), msgs[5].payload.begin() + 10));
  EXPECT_EQ("2", msgs[5].Text(1));
  EXPECT_EQ("NULL", msgs[5].Text(2));
  EXPECT_EQ("1", msgs[5].Text(3));
}

TEST_F(RtmpServer, CreateStreamAsAmf3IsAnsweredAsType17) {
  ASSERT_TRUE(rig.Feed(CreateStreamChunks(2, 17)));
  const auto msgs = Replies();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(17u, msgs[0].type);
  EXPECT_EQ(Bytes({0x00, 0x02, 0x00, 0x07}), Bytes(msgs[0].payload.begin(), msgs[0].payload.begin() + 4));
  EXPECT_EQ("1", msgs[0].Text(3));
}

TEST_F(RtmpServer, PlayOfAnUnknownStreamGetsOneErrorStatusAndMayPlayAgain) {
  ASSERT_TRUE(rig.Feed(Cat({ConnectChunks("live"), PlayChunks("other")})));
  auto msgs = Replies();
  ASSERT_EQ(6u, msgs.size());
  EXPECT_EQ(std::vector<std::u16string>({u"/live/other"}), rig.info.looked_up);
  EXPECT_EQ("onStatus", msgs[5].Text(0));
  EXPECT_EQ(5u, msgs[5].csid);
  EXPECT_EQ(1u, msgs[5].msid);
  const std::string info = msgs[5].Text(3);
  EXPECT_NE(std::string::npos, info.find("error"));
  EXPECT_NE(std::string::npos, info.find("NetStream.Play.StreamNotFound"));
  EXPECT_NE(std::string::npos, info.find("Failed to play other; stream not found."));
  // The attach may be refused too: the same answer.
  rig.sink.accept = false;
  ASSERT_TRUE(rig.Feed(PlayChunks("cam1")));
  msgs = Replies();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_NE(std::string::npos, msgs[0].Text(3).find("Failed to play cam1; stream not found."));
  EXPECT_EQ(std::vector<std::u16string>({u"/live/cam1"}), rig.sink.attached);
  EXPECT_FALSE(rig.handler.StreamAttached());
  EXPECT_EQ(0, velkhttpsink::testing::FakePacker::alive);
}

// A found stream: the full play sequence, then the packer's bytes; a message
// queued behind the play is answered by the next OnSend.
TEST_F(RtmpServer, PlayOfAFoundStreamAttachesItsPacker) {
  ASSERT_TRUE(rig.Feed(ConnectChunks("live")));
  Replies();
  ASSERT_TRUE(rig.Feed(Cat({PlayChunks("cam1"), CreateStreamChunks(9)})));
  Bytes buf(8192);
  bool complete = true, close = false, upgraded = false;
  uint32_t n = rig.handler.OnSend(buf.data(), 8192, &complete, &close, &upgraded);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(rig.handler.StreamAttached());
  std::vector<Msg> msgs;
  ASSERT_TRUE(ReadMessages(Bytes(buf.begin(), buf.begin() + n), &msgs));
  ASSERT_EQ(8u, msgs.size());
  EXPECT_EQ(4u, msgs[0].type);
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 1}), msgs[0].payload);
  EXPECT_NE(std::string::npos, msgs[1].Text(3).find("NetStream.Play.Reset"));
  EXPECT_NE(std::string::npos, msgs[1].Text(3).find("Playing and resetting cam1."));
  EXPECT_NE(std::string::npos, msgs[2].Text(3).find("Started playing cam1."));
  EXPECT_EQ("|RtmpSampleAccess", msgs[3].Text(0));
  EXPECT_EQ("false", msgs[3].Text(1));
  EXPECT_EQ(1u, msgs[4].type);
  EXPECT_EQ(18u, msgs[5].type);
  EXPECT_NE(std::string::npos, msgs[5].Text(1).find("NetStream.Data.Start"));
  EXPECT_EQ(Bytes({0, 32, 0, 0, 0, 1}), msgs[6].payload);
  EXPECT_EQ("onMetaData", msgs[7].Text(0));
  const std::string meta = msgs[7].Text(1);
  EXPECT_NE(std::string::npos, meta.find("width : 640"));
  EXPECT_NE(std::string::npos, meta.find("videocodecid : avc1"));
  EXPECT_NE(std::string::npos, meta.find("audiodevice : \n"));
  // Next call: the packer's bytes first, then the createStream reply.
  n = rig.handler.OnSend(buf.data(), 8192, &complete, &close, &upgraded);
  ASSERT_GE(n, 5u);
  EXPECT_EQ("MEDIA", std::string(buf.begin(), buf.begin() + 5));
  msgs.clear();
  ASSERT_TRUE(ReadMessages(Bytes(buf.begin() + 5, buf.begin() + n), &msgs));
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ("9", msgs[0].Text(1));
}

// The player's Set Chunk Size is not followed: a 200-byte command in
// 128-byte chunks still reads.
TEST_F(RtmpServer, PlayersChunkSizeIsIgnored) {
  const Bytes body = Amf({Str("createStream"), Num(3), Null(), Str(std::string(160, 'x'))});
  ASSERT_GT(body.size(), 128u);
  ASSERT_TRUE(rig.Feed(Cat({Chunks(2, 1, 0, {0, 0, 0x10, 0}), Chunks(3, 20, 0, body)})));
  const auto msgs = Replies();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ("3", msgs[0].Text(1));
}

// A small send buffer: the replies come in pieces, each call reporting more
// to come until the last.
TEST_F(RtmpServer, RepliesWaitForRoomInTheSendBuffer) {
  ASSERT_TRUE(rig.Feed(Cat({ConnectChunks("live"), CreateStreamChunks(2), PlayChunks("x")})));
  int calls = 0;
  std::vector<Msg> msgs;
  ASSERT_TRUE(ReadMessages(rig.Send(100, nullptr, &calls), &msgs));
  EXPECT_GT(calls, 3);
  ASSERT_EQ(7u, msgs.size());
  EXPECT_EQ("onStatus", msgs[6].Text(0));
}

// A name that would push a reply past its 4096-byte chunk closes the
// connection; a long but fitting one is answered.
TEST_F(RtmpServer, StreamNameTooLongForTheReplyCloses) {
  ASSERT_TRUE(rig.Feed(ConnectChunks("live")));
  Replies();
  ASSERT_TRUE(rig.Feed(PlayChunks(std::string(1500, 'n'))));
  bool closed = true;
  std::vector<Msg> msgs;
  ASSERT_TRUE(ReadMessages(rig.Send(8192, &closed), &msgs));
  EXPECT_FALSE(closed);
  ASSERT_EQ(1u, msgs.size());
  ASSERT_TRUE(rig.Feed(PlayChunks(std::string(5000, 'n'))));
  rig.Send(8192, &closed);
  EXPECT_TRUE(closed);
}

struct BadCase {
  const char* what;
  Bytes bytes;
};

TEST_F(RtmpServer, DamagedChunksClose) {
  Bytes tooLong = Chunks(3, 20, 0, Bytes(10, 0));
  tooLong[4] = 0xFF, tooLong[5] = 0xFF, tooLong[6] = 0xFF;  // 16 MB announced
  const BadCase cases[] = {
      {"chunk size 0", Chunks(2, 1, 0, {0, 0, 0, 0})},
      {"chunk size top bit", Chunks(2, 1, 0, {0x80, 0, 0x10, 0})},
      {"fmt 1 on an unknown stream", {0x47, 0, 0, 0, 0, 0, 5, 20}},
      {"fmt 3 on an unknown stream", {0xC9}},
      {"message past the bound", tooLong},
  };
  for (const auto& c : cases) {
    ServerRig r;
    r.Handshake();
    EXPECT_FALSE(r.Feed(c.bytes)) << c.what;
  }
}

// Random and truncated chunks: every read either keeps the bytes or closes;
// nothing hangs, nothing grows past the bound.
TEST_F(RtmpServer, RandomAndTruncatedChunksKeepOrClose) {
  std::mt19937 g(7);
  const Bytes good = Cat({ConnectChunks("live"), CreateStreamChunks(2), PlayChunks("cam1")});
  for (int round = 0; round < 300; ++round) {
    ServerRig r;
    r.Handshake();
    Bytes b = good;
    b.resize(g() % (good.size() + 1));  // truncated
    for (size_t i = 0; i < b.size(); ++i)
      if (g() % 16 == 0) b[i] = uint8_t(g());                            // damaged
    for (int i = int(g() % 200); i > 0; --i) b.push_back(uint8_t(g()));  // random behind
    if (!r.Feed(b)) continue;
    bool closed = false;
    r.Send(8192, &closed);
    EXPECT_LE(r.handler.Reader().HeldBytes(), size_t(RTMP_MAX_MESSAGE_BYTES) + b.size());
  }
  // Every prefix of good input is kept, and the rest completes it.
  for (size_t cut = 0; cut <= good.size(); cut += 7) {
    ServerRig r;
    r.Handshake();
    ASSERT_TRUE(r.Feed(Bytes(good.begin(), good.begin() + long(cut))));
    r.Send();
    ASSERT_TRUE(r.Feed(Bytes(good.begin() + long(cut), good.end())));
    r.Send();
    EXPECT_EQ(0u, r.handler.Reader().HeldBytes()) << cut;
    EXPECT_EQ(std::vector<std::u16string>({u"/live/cam1"}), r.info.looked_up) << cut;
  }
}

}  // namespace
