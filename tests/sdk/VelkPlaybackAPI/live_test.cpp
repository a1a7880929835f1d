// Live playback, hardware decoding, renderer changes and stills through
// the exports: access units pushed one per call, their rebased times and
// decoded frames, the video branch re-wired while stopped, and the
// processor's still-image requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "access_units.h"
#include "playback_fixture.h"
#include "playback_spy.h"
#include "probe.h"

namespace {

using namespace velkpbtest;

enum FileId { kH264Es, kHevcEs, kH264Mp4, kFileCount };

FileRecipe Recipe(FileId id) {
  const std::string v = "-f lavfi -i testsrc2=size=640x360:rate=25 ";
  switch (id) {
    case kH264Es:  // no B-frames: each unit is presented as it comes
      return {"live_h264", "h264",
              v + "-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0 -g 25 -x264-params log-level=error -t 2 -f h264"};
    case kHevcEs:  // libde265's in-loop filters differ from ffmpeg's: off, as for the MP4 and TS tests
      return {"live_hevc", "hevc",
              v + "-c:v libx265 -preset ultrafast -pix_fmt yuv420p "
                  "-x265-params log-level=error:keyint=25:bframes=0:no-deblock=1:no-sao=1 -t 2 -f hevc"};
    case kH264Mp4:
      return {"small_h264_aac", "mp4",
              v + "-f lavfi -i sine=frequency=1000:sample_rate=48000 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                  "-g 25 -bf 2 -x264-params log-level=error -c:a aac -ac 2 -t 2 -f mp4"};
    default:
      return {"", "", ""};
  }
}

const std::string& FixturePath(FileId id) {
  static FixtureSet<kFileCount> set;
  return set.Get(id, [](int i) { return Recipe(FileId(i)); });
}

#define NEED_FIXTURE(var, id)              \
  const std::string var = FixturePath(id); \
  if (var.empty()) GTEST_SKIP() << "no ffmpeg"

std::vector<std::vector<uint8_t>> Units(FileId id, const std::string& path) {
  const std::string es = velktest::read_file(path);
  return id == kHevcEs ? velktest::SplitHevcAccessUnits(es) : velktest::SplitAccessUnits(es);
}

int32_t Push(VLQ_PB_HANDLE h, const uint8_t* data, size_t size, int64_t time) {
  VLQ_PB_VIDEO_SAMPLE sample = {1, 0, time, uint32_t(size), data};
  return VelkPBPlaybackVideoSample(h, &sample);
}

int32_t Push(VLQ_PB_HANDLE h, const std::vector<uint8_t>& unit, int64_t time) {
  return Push(h, unit.data(), unit.size(), time);
}

class LiveTest : public PlaybackRootTest {
 protected:
  static int32_t CreateLive(uint32_t type, VLQ_PB_HANDLE* h) {
    VLQ_PB_SOURCE_INFO source = {};
    source.dwVersion = 1;
    source.dwSourceType = VLQ_PB_SOURCE_LIVE;
    source.dwVideoType = type;
    return VelkPBCreatePlaybackObject(h, &source, nullptr);
  }

  // Waits until a renderer has kept `n` lines, within a long bound; what
  // it kept by then.
  static std::vector<KeptFrame> WaitKept(const std::string& path, size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::vector<KeptFrame> kept = ReadKept(path);
    while (kept.size() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      kept = ReadKept(path);
    }
    return kept;
  }
};

// H.264 and HEVC pushed one access unit per call, stamped from 1000000 in
// steps of 400000: the frames reach the renderer from 0 in steps of 400000,
// their luma as ffmpeg decodes the stream; after a stop and a start the
// time base stays the first sample's.
TEST_F(LiveTest, SamplesAreRebasedAndDecodedAsFfmpegDecodes) {
  struct Case {
    FileId id;
    uint32_t type;
    const char16_t* decoder;
  } cases[] = {{kH264Es, VLQ_PB_VIDEO_H264, u"Velkora H264 Decoder"},
               {kHevcEs, VLQ_PB_VIDEO_HEVC, u"Velkora H265 Decoder"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = FixturePath(c.id);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    SCOPED_TRACE(path);
    const std::string keep = KeepFolder() + "live" + std::to_string(n) + ".framemd5";
    Settings("Keep=C:\\velk-keep\\live" + std::to_string(n++) + ".framemd5\n");
    ProcessorSpy spy;
    ASSERT_TRUE(spy.Install());
    VLQ_PB_HANDLE h = 0;
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateLive(c.type, &h));
    ASSERT_EQ(1u, spy.Count());
    EXPECT_EQ(c.decoder, FilterName(UpstreamOf(spy.Made(0))));
    spy.Forget();
    int32_t v = -100;
    EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetStreamInfo(h, VLQ_PB_STREAM_VIDEO_TYPE, &v));
    EXPECT_EQ(int32_t(c.type), v);

    const std::vector<std::vector<uint8_t>> units = Units(c.id, path);
    ASSERT_EQ(50u, units.size());
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStartPlayback(h));
    for (size_t i = 0; i < units.size(); ++i)
      ASSERT_EQ(VLQ_PB_EC_SUCCESS, Push(h, units[i], 1000000 + 400000 * int64_t(i))) << "unit " << i;
    // The decoder may hold the last pictures back until more input comes.
    WaitKept(keep, units.size() - 4);
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStopPlayback(h));
    const std::vector<KeptFrame> kept = ReadKept(keep);
    const std::vector<std::string> expected =
        velktest::FrameMd5("-i " + velktest::Quote(path), "-vf extractplanes=y");
    ASSERT_EQ(units.size(), expected.size());
    ASSERT_GE(kept.size(), units.size() - 4);
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(400000 * (long long)i, kept[i].start) << "frame " << i;
      EXPECT_EQ(expected[i], kept[i].y_md5) << "frame " << i << ", " << kept[i].size << " " << kept[i].subtype;
    }
    EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetVideoInfo(h, VLQ_PB_VIDEO_WIDTH, &v));
    EXPECT_EQ(640, v);

    // Stopped, then started again: the base is still 1000000.
    const size_t before = kept.size();
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStartPlayback(h));
    for (size_t i = 0; i < units.size() && ReadKept(keep).size() == before; ++i)
      ASSERT_EQ(VLQ_PB_EC_SUCCESS, Push(h, units[i], 5000000 + 400000 * int64_t(i))) << "unit " << i;
    const std::vector<KeptFrame> again = WaitKept(keep, before + 1);
    ASSERT_GT(again.size(), before);
    EXPECT_EQ(4000000, again[before].start);
    EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStopPlayback(h));
    EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
  }
}

// What a live object refuses, and samples it cannot use.
TEST_F(LiveTest, CodesStatesAndBadSamples) {
  VLQ_PB_HANDLE h = 0;
  EXPECT_EQ(VLQ_PB_EC_INIT_FAILED, CreateLive(VLQ_PB_VIDEO_MPEG2, &h));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateLive(VLQ_PB_VIDEO_H264, &h));
  int64_t ms = 0;
  int32_t v = 0;
  const uint8_t byte = 0;
  EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBGetDuration(h, &ms));
  EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBNotifyEvent(h, nullptr, nullptr));
  EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBGetAudioInfo(h, VLQ_PB_AUDIO_CHANNELS, &v));
  EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBGetStreamInfo(h, VLQ_PB_STREAM_AUDIO_TYPE, &v));
  EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_PLAYBACK_RATE, &v));
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, Push(h, &byte, 1, 0));
  VLQ_PB_VIDEO_SAMPLE empty = {1, 0, 0, 1, nullptr};
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBPlaybackVideoSample(h ^ 0x40000000u, &empty));
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBPlaybackVideoSample(h, nullptr));

  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStartPlayback(h));
  EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBPausePlayback(h));
  VLQ_PB_VIDEO_SAMPLE wrong = {2, 0, 0, 1, &byte};
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBPlaybackVideoSample(h, &wrong));
  // Garbage: each taken or refused, nothing more.
  unsigned seed = 99;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> junk(1 + next() % 60000);
    for (uint8_t& b : junk) b = uint8_t(next());
    // Start codes now and then, so that the parser sees NAL units.
    for (size_t at = 0; at + 4 < junk.size(); at += 1 + next() % 5000) junk[at] = 0, junk[at + 1] = 0, junk[at + 2] = 1;
    const int32_t rc = Push(h, junk, int64_t(i) * 400000);
    EXPECT_TRUE(rc == VLQ_PB_EC_SUCCESS || rc == VLQ_PB_EC_UNKNOWN_ERROR) << rc;
  }
  // More than the relay's buffer.
  std::vector<uint8_t> huge(9u << 20, 0);
  EXPECT_EQ(VLQ_PB_EC_UNKNOWN_ERROR, Push(h, huge, 0));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStopPlayback(h));
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, Push(h, &byte, 1, 0));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
}

// A stop from another thread while the feeder is held by a renderer that
// waits for the clock: the stop returns and the feeder gets an error.
TEST_F(LiveTest, StopFromAnotherThreadReleasesTheFeeder) {
  NEED_FIXTURE(path, kH264Es);
  velktest::write_file(root_.path() + "/platform.ini", "[Renderers]\nUnpaced=0\n");
  const std::vector<std::vector<uint8_t>> units = Units(kH264Es, path);
  VLQ_PB_HANDLE h = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateLive(VLQ_PB_VIDEO_H264, &h));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStartPlayback(h));
  std::atomic<int> delivered{0};
  std::promise<int32_t> last;
  std::future<int32_t> done = last.get_future();
  std::thread feeder([&] {
    // Ten seconds apart: the renderer holds the second frame for ten
    // seconds, and the queues before it fill.
    int32_t rc = VLQ_PB_EC_SUCCESS;
    for (size_t i = 0; rc == VLQ_PB_EC_SUCCESS; ++i) {
      rc = Push(h, units[i % units.size()], int64_t(i) * 100000000);
      if (rc == VLQ_PB_EC_SUCCESS) ++delivered;
    }
    last.set_value(rc);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (delivered.load() < 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(delivered.load(), 3);
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStopPlayback(h));
  const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ASSERT_TRUE(ended) << "the feeder is still blocked";
  const int32_t rc = done.get();
  EXPECT_TRUE(rc == VLQ_PB_EC_UNKNOWN_ERROR || rc == VLQ_PB_EC_ERROR_STATE) << rc;
  feeder.join();
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
}

// Stills while running: image types 1 to 4 reach the processor as the
// codes 0, 1, 4 and 5, and each writes a file that ffprobe opens at the
// video's size.
TEST_F(LiveTest, StillImagesReachTheProcessorAndAreWritten) {
  NEED_FIXTURE(path, kH264Es);
  const std::vector<std::vector<uint8_t>> units = Units(kH264Es, path);
  mkdir((root_.path() + "/c").c_str(), 0755);
  mkdir((root_.path() + "/c/stills").c_str(), 0755);
  ProcessorSpy spy;
  ASSERT_TRUE(spy.Install());
  VLQ_PB_HANDLE h = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateLive(VLQ_PB_VIDEO_H264, &h));
  ASSERT_EQ(1u, spy.Count());
  VLQ_PB_CAPTURE_IMAGE_INFO info = {1, 1, u"C:\\stills\\s.bmp"};
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBCaptureImage(h, &info));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStartPlayback(h));
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBCaptureImage(h, nullptr));
  info.dwImageType = 5;
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBCaptureImage(h, &info));
  info.dwImageType = 1;
  info.dwVersion = 2;
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBCaptureImage(h, &info));

  struct Case {
    uint32_t type;
    int code;
    const char16_t* name;
    const char* file;
  } cases[] = {{1, 0, u"C:\\stills\\s1.bmp", "s1.bmp"},
               {2, 1, u"C:\\stills\\s2.jpg", "s2.jpg"},
               {3, 4, u"C:\\stills\\s3.png", "s3.png"},
               {4, 5, u"C:\\stills\\s4.tif", "s4.tif"}};
  size_t next = 0;
  int64_t time = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const VLQ_PB_CAPTURE_IMAGE_INFO request = {1, c.type, c.name};
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBCaptureImage(h, &request));
    const std::string file = root_.path() + "/c/stills/" + c.file;
    // Frames go on until the processor has written the file (the stream
    // again from its start when it runs out).
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    velktest::ProbeFields stream;
    while (std::chrono::steady_clock::now() < end) {
      if (velktest::file_exists(file)) {
        stream = velktest::ProbeStream(file, "v:0");
        if (stream.count("width")) break;
      }
      ASSERT_EQ(VLQ_PB_EC_SUCCESS, Push(h, units[next], time));
      next = (next + 1) % units.size();
      time += 400000;
    }
    EXPECT_EQ("640", stream["width"]);
    EXPECT_EQ("360", stream["height"]);
    const std::string log = ProcessorLog(spy.Made(0));
    EXPECT_NE(std::string::npos,
              log.find("CaptureVideoSequenceStart({1, " + std::to_string(c.code) + ", 1, 2, 1, file, null,"))
        << log;
  }
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStopPlayback(h));
  spy.Forget();
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
}

// Hardware decoding on the H.264 MP4 with every renderer taking NV12.
TEST_F(LiveTest, HardwareDecodingSwitchesTheProcessorOutAndBack) {
  NEED_FIXTURE(path, kH264Mp4);
  Settings("Keep=1\n");
  const std::string keep = KeepFolder();
  VLQ_PB_HANDLE h = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateFileObject(Wide(path), &h));
  int32_t v = -100;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetDXVASupported(h, &v));
  EXPECT_EQ(1, v);
  const VLQ_PB_CAPTURE_IMAGE_INFO still = {1, 1, u"C:\\still.bmp"};
  const int32_t on = 1, off = 0, five = 5;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_DXVA, &on));
  // No processor: stills are not available.
  EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBCaptureImage(h, &still));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_DXVA, &on));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_DXVA, &v));
  EXPECT_EQ(1, v);
  EXPECT_EQ(1, PlayToEnd(h));
  const std::vector<KeptFrame> kept = ReadKept(keep + "EVR.framemd5");
  const std::vector<std::string> expected =
      velktest::FrameMd5("-i " + velktest::Quote(path), "-map 0:v -vf extractplanes=y");
  ASSERT_EQ(50u, expected.size());
  ASSERT_EQ(expected.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ("NV12", kept[i].subtype) << "frame " << i;
    EXPECT_EQ(expected[i], kept[i].y_md5) << "frame " << i;
  }

  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_DXVA, &off));
  // The processor is back: stills are refused only for the state.
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBCaptureImage(h, &still));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_DXVA, &five));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_DXVA, &v));
  EXPECT_EQ(5, v);
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBCaptureImage(h, &still));
  EXPECT_EQ(1, PlayToEnd(h));
  const std::vector<KeptFrame> yuy2 = ReadKept(keep + "EVR.framemd5");
  ASSERT_FALSE(yuy2.empty());
  EXPECT_EQ("YUY2", yuy2.back().subtype);
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
}

// A switch that fails after the processor left: the renderer refuses both
// the decoder's formats, so the old branch cannot come back either; the
// stored value stays, and the next request for it rebuilds the branch.
TEST_F(LiveTest, FailedHardwareSwitchIsRebuiltByTheNextRequest) {
  NEED_FIXTURE(path, kH264Mp4);
  Settings("Keep=1\n");
  const std::string keep = KeepFolder();
  VLQ_PB_HANDLE h = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateFileObject(Wide(path), &h));
  Settings("Keep=1\nEVR.Refuse=NV12, YUY2\n");
  const int32_t on = 1, off = 0;
  EXPECT_EQ(VLQ_PB_EC_UNKNOWN_ERROR, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_DXVA, &on));
  int32_t v = -100;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_DXVA, &v));
  EXPECT_EQ(0, v);
  Settings("Keep=1\n");
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_DXVA, &off));
  const VLQ_PB_CAPTURE_IMAGE_INFO still = {1, 1, u"C:\\still.bmp"};
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBCaptureImage(h, &still)) << "the processor is back";
  EXPECT_EQ(1, PlayToEnd(h));
  const std::vector<KeptFrame> kept = ReadKept(keep + "EVR.framemd5");
  ASSERT_EQ(50u, kept.size());
  EXPECT_EQ("YUY2", kept[0].subtype);
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
}

// Renderers that refuse NV12: the flags follow them.
TEST_F(LiveTest, HardwareDecodingFollowsTheRenderersFormats) {
  NEED_FIXTURE(path, kH264Mp4);
  const int32_t on = 1, vmr7 = VLQ_PB_RENDERER_VMR7;
  int32_t v = -100;
  {
    SCOPED_TRACE("every renderer refuses NV12");
    Settings("VMR7.Refuse=NV12\nVMR9.Refuse=NV12\nEVR.Refuse=NV12\n");
    VLQ_PB_HANDLE h = 0;
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateFileObject(Wide(path), &h));
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetDXVASupported(h, &v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_DXVA, &on));
    EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_DXVA, &v));
    EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
  }
  {
    SCOPED_TRACE("from the EVR to a default renderer that refuses NV12");
    Settings("Keep=1\nVMR7.Refuse=NV12\n");
    const std::string keep = KeepFolder();
    VLQ_PB_HANDLE h = 0;
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateFileObject(Wide(path), &h));
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_DXVA, &on));
    const VLQ_PB_CAPTURE_IMAGE_INFO still = {1, 1, u"C:\\still.bmp"};
    EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBCaptureImage(h, &still));
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &vmr7));
    // A processor was put in.
    EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBCaptureImage(h, &still));
    EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_DXVA, &v));
    EXPECT_EQ(1, PlayToEnd(h));
    const std::vector<KeptFrame> kept = ReadKept(keep + "VMR7.framemd5");
    ASSERT_EQ(50u, kept.size());
    EXPECT_EQ("YUY2", kept[0].subtype);
    EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
  }
}

// Renderer changes while stopped, 4 to 2 to 1: each plays with the stored
// rectangle; type 3 fails, the stored type stays and plays again; running
// refuses the change. A type whose renderer cannot be made again leaves the
// branch to be rebuilt by the next request for it.
TEST_F(LiveTest, RendererChangesWhileStopped) {
  NEED_FIXTURE(path, kH264Mp4);
  Settings("Keep=1\n");
  const std::string keep = KeepFolder();
  VLQ_PB_HANDLE h = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateFileObject(Wide(path), &h));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetVideoWindowPosition(h, 10, 20, 651, 501));
  struct Step {
    int32_t type;
    const char* name;
  } steps[] = {{VLQ_PB_RENDERER_VMR9, "VMR9"}, {VLQ_PB_RENDERER_VMR7, "VMR7"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &s.type));
    int32_t v = 0;
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &v));
    EXPECT_EQ(s.type, v);
    EXPECT_EQ(1, PlayToEnd(h));
    EXPECT_FALSE(ReadKept(keep + s.name + ".framemd5").empty());
    EXPECT_NE(std::string::npos, velktest::read_file(keep + s.name + ".framemd5.window")
                                     .find(" left=10 top=20 width=641 height=481\n"));
  }
  const int32_t bad = 3;
  EXPECT_EQ(VLQ_PB_EC_UNKNOWN_ERROR, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &bad));
  int32_t v = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &v));
  EXPECT_EQ(VLQ_PB_RENDERER_VMR7, v);
  EXPECT_EQ(1, PlayToEnd(h));
  EXPECT_FALSE(ReadKept(keep + "VMR7.framemd5").empty()) << "the old type plays again";

  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStartPlayback(h));
  const int32_t evr = VLQ_PB_RENDERER_EVR;
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &evr));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStopPlayback(h));

  // The old renderer cannot come back: the failed change leaves no
  // renderer, and the next request for the stored type builds one.
  Settings("Keep=1\nVMR7=unavailable\n");
  EXPECT_EQ(VLQ_PB_EC_UNKNOWN_ERROR, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &bad));
  Settings("Keep=1\n");
  const int32_t vmr7 = VLQ_PB_RENDERER_VMR7;
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &vmr7));
  EXPECT_EQ(1, PlayToEnd(h));
  EXPECT_FALSE(ReadKept(keep + "VMR7.framemd5").empty()) << "rebuilt";
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
}

}  // namespace
