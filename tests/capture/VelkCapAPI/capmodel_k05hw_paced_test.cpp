// The K05's hardware stream through the exports, its outputs recording
// spans of the paced card's live stream, one at a time: TS and MP4 files,
// elementary-stream callbacks and the main callback as it is, checked with
// cmp, ffprobe and the TS checker.
#include <string>
#include <vector>

#include "capmodel_k05hw_support.h"

namespace {

using namespace capmodelk05hw;

// ---- the outputs: spans of the paced card's stream --------------------------------------

TEST_F(K05HwStream, TsFileIsAPacketAlignedSpanOfTheCardsStream) {
  ASSERT_NO_FATAL_FAILURE(Preview(true));
  const std::string file = Path("hw.ts");
  // The video ES bit has no effect beside a file.
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kTsFile | kVideoES, Wide(file)));
  EXPECT_EQ(RUNMODE_HWSTREAM, Object()->GetRunMode());
  ASSERT_TRUE(StreamFor(kSpanSeconds, [&] { return FileSize(file); }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  ExpectClipSpan(velktest::read_file(file));
  ExpectClipStreams(file);
  ExpectTsChecks(file);
  // It begins with a key frame and ends with a whole frame.
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(file, "", &status));
  EXPECT_EQ(0, status);
  EXPECT_GE(velktest::CountFrames(file, "v:0"), (kSpanSeconds - 1) * kClipFps);
}

TEST_F(K05HwStream, Mp4FileDecodesCleanlyWithTheSpansFrames) {
  ASSERT_NO_FATAL_FAILURE(Preview(true));
  const std::string file = Path("hw.mp4");
  // The main callback sees the stream the recording object is fed.
  Blocks ts;
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kMp4File | kMainStream, Wide(file), reinterpret_cast<void*>(&Blocks::On), &ts));
  ASSERT_TRUE(StreamFor(kSpanSeconds, [&] { return ts.Size(); }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  const std::string span = Path("span.ts");
  velktest::write_file(span, ts.bytes);
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(file, "", &status));
  EXPECT_EQ(0, status);
  const auto streams = velktest::ProbeStreams(file);
  ASSERT_EQ(2u, streams.size());
  EXPECT_EQ("h264", streams[0].at("codec_name"));
  EXPECT_EQ("aac", streams[1].at("codec_name"));
  const int frames = velktest::CountFrames(file, "v:0");
  const int spanFrames = velktest::CountFrames(span, "v:0");
  EXPECT_GE(frames, (kSpanSeconds - 1) * kClipFps);
  // The file holds the span's whole frames from its first key frame on (a
  // second of the clip at most before it).
  EXPECT_LE(frames, spanFrames);
  EXPECT_GE(frames, spanFrames - kClipFps - 1) << "span " << spanFrames << ", file " << frames;
}

TEST_F(K05HwStream, ElementaryStreamsDecodeToTheSpansFrames) {
  ASSERT_NO_FATAL_FAILURE(Preview(true));
  Blocks video, audio;
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kVideoES | kAudioES, u"", reinterpret_cast<void*>(&Blocks::On), &video,
                                  reinterpret_cast<void*>(&Blocks::On), &audio));
  ASSERT_TRUE(WaitFor([&] { return video.Calls() >= kSpanSeconds * kClipFps; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  const int calls = video.Calls();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  EXPECT_EQ(calls, video.Calls()) << "a call after the stop";
  EXPECT_EQ(std::vector<int32_t>{VLQ_STREAM_KIND_H264}, video.kinds);
  EXPECT_EQ(std::vector<int32_t>{VLQ_STREAM_KIND_AAC}, audio.kinds);
  const std::string h264 = Path("hw.h264"), aac = Path("hw.aac");
  velktest::write_file(h264, video.bytes);
  velktest::write_file(aac, audio.bytes);
  // One access unit a call.
  EXPECT_EQ(calls, velktest::CountFrames(h264, "v:0", "-f h264"));
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(h264, "-f h264", &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ("aac", velktest::ProbeStream(aac, "a:0").at("codec_name"));
  EXPECT_EQ("", velktest::DecodeErrors(aac, "", &status));
  EXPECT_GT(velktest::CountFrames(aac, "a:0"), (kSpanSeconds - 1) * 48000 / 1024);
}

TEST_F(K05HwStream, MainCallbackBlocksFormTheCardsTransportStream) {
  ASSERT_NO_FATAL_FAILURE(Preview(true));
  Blocks ts;
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kMainStream, u"", reinterpret_cast<void*>(&Blocks::On), &ts));
  ASSERT_TRUE(StreamFor(kSpanSeconds, [&] { return ts.Size(); }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  const size_t stopped = ts.Size();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  EXPECT_EQ(stopped, ts.Size()) << "a block after the stop";
  EXPECT_EQ(std::vector<int32_t>{VLQ_STREAM_KIND_MPEG2_TS}, ts.kinds);
  ExpectClipSpan(ts.bytes);
  const std::string span = Path("main.ts");
  velktest::write_file(span, ts.bytes);
  ExpectClipStreams(span);
}

}  // namespace
