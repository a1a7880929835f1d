// AVI and program-stream playback through the exports: ffmpeg's files and
// the recording library's, their streams and information, the frames the
// renderer presented against ffmpeg's decode, and files the graphs refuse.
#include <gtest/gtest.h>

#include <dshow.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "playback_fixture.h"
#include "playback_spy.h"
#include "probe.h"

namespace {

using namespace velkpbtest;

const char* kTone = "-f lavfi -i sine=frequency=1000:sample_rate=48000 ";

enum FileId { kYuy2Avi, kMjpegAvi, kAudioFirstAvi, kAudioOnlyAvi, kMpeg2Vob, kMpeg1Mpg, kFileCount };

FileRecipe Recipe(FileId id) {
  const std::string vga = "-f lavfi -i testsrc2=size=640x480:rate=25 ";
  switch (id) {
    case kYuy2Avi:
      return {"yuy2_pcm", "avi", vga + kTone + "-c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 -t 10 -f avi"};
    case kMjpegAvi:
      return {"mjpeg_pcm", "avi", vga + kTone + "-c:v mjpeg -pix_fmt yuvj422p -q:v 2 -c:a pcm_s16le -ac 2 -t 4 -f avi"};
    case kAudioFirstAvi:  // a mono 44.1 kHz stream ahead of the video
      return {"audio_first", "avi",
              "-f lavfi -i sine=frequency=440:sample_rate=44100 -f lavfi -i testsrc2=size=320x240:rate=25 "
              "-map 0:a -map 1:v -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 1 -t 2 -f avi"};
    case kAudioOnlyAvi:
      return {"audio_only", "avi", std::string(kTone) + "-c:a pcm_s16le -t 1 -f avi"};
    case kMpeg2Vob:
      return {"mpeg2_mp2", "mpg",
              "-f lavfi -i testsrc2=size=720x576:rate=25 " + std::string(kTone) +
                  "-c:v mpeg2video -q:v 2 -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -t 4 -f vob"};
    case kMpeg1Mpg:
      return {"mpeg1", "mpg", "-f lavfi -i testsrc2=size=352x288:rate=25 -c:v mpeg1video -t 1 -f mpeg"};
    default:
      return {"", "", ""};
  }
}

const std::string& FixturePath(FileId id) {
  static FixtureSet<kFileCount> set;
  return set.Get(id, [](int i) { return Recipe(FileId(i)); });
}

// The recording library's own files, recorded once per test binary by
// velk-rec-demo (2 s of 320x240 into every container) in a runtime root of
// their own; a process that finds the folder made by another uses it.
std::string Recorded(const std::string& name) {
  static const std::string folder = [] {
    const std::string done = Folder() + "/recorded";
    if (!velktest::file_exists(done + "/c/velk-demo/mpeg2.mpg")) {
      const std::string mine = done + "." + std::to_string(getpid());
      const std::string bin = velktest::bin_dir();
      // x265's own leaks at exit are not the recording's failure.
      velktest::Shell("export ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" VELK_ROOT=" + velktest::Quote(mine) + "; mkdir -p \"$VELK_ROOT\" && while read -r m; do " +
                      velktest::Quote(bin + "/velk-regsvr") + " /s \"$m\" || exit 1; done < " +
                      velktest::Quote(VELK_RECORDING_LIST) + " && " + velktest::Quote(bin + "/velk-rec-demo") +
                      " 2 320 240 && mv -T " + velktest::Quote(mine) + " " + velktest::Quote(done) + "; rm -rf " +
                      velktest::Quote(mine));
    }
    return done + "/c/velk-demo/";
  }();
  const std::string path = folder + name;
  return velktest::file_exists(path) ? path : std::string();
}

class ContainerTest : public PlaybackRootTest {};

#define NEED_FIXTURE(var, id)                 \
  const std::string var = FixturePath(id);    \
  if (var.empty()) GTEST_SKIP() << "no ffmpeg"

struct Expected {
  int32_t video_type, audio_type;
  int32_t width, height, rate;
  int32_t channels, bits, samples;
};

void ExpectInfo(VLQ_PB_HANDLE h, const Expected& e) {
  int32_t v = -100;
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetStreamInfo(h, VLQ_PB_STREAM_VIDEO_TYPE, &v));
  EXPECT_EQ(e.video_type, v);
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetStreamInfo(h, VLQ_PB_STREAM_AUDIO_TYPE, &v));
  EXPECT_EQ(e.audio_type, v);
  const int32_t video[] = {e.width, e.height, e.rate};
  const int32_t audio[] = {e.channels, e.bits, e.samples};
  for (int32_t item = 1; item <= 3; ++item) {
    if (video[item - 1]) {
      EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetVideoInfo(h, item, &v)) << "video item " << item;
      EXPECT_EQ(video[item - 1], v) << "video item " << item;
    }
    if (audio[item - 1]) {
      EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetAudioInfo(h, item, &v)) << "audio item " << item;
      EXPECT_EQ(audio[item - 1], v) << "audio item " << item;
    }
  }
}

// Opens a file, reads its information, plays it to its one end event and
// deletes it.
void PlayChecked(const std::string& path, const Expected& e) {
  VLQ_PB_HANDLE h = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateFileObject(Wide(path), &h));
  ExpectInfo(h, e);
  EXPECT_EQ(1, PlayToEnd(h));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
}

// ffmpeg's raw YUY2 + PCM AVI: its streams, and every frame presented as
// ffmpeg reads it, byte for byte.
TEST_F(ContainerTest, Yuy2AviPlaysEveryFrameAsFfmpegReadsIt) {
  NEED_FIXTURE(path, kYuy2Avi);
  Settings("Keep=1\n");
  const std::string keep = KeepFolder();
  PlayChecked(path, {VLQ_PB_VIDEO_YUY2, VLQ_PB_AUDIO_PCM, 640, 480, 2500, 2, 16, 48000});
  const std::vector<std::string> expected = velktest::FrameMd5("-i " + velktest::Quote(path), "-map 0:v -pix_fmt yuyv422");
  const std::vector<KeptFrame> kept = ReadKept(keep + "EVR.framemd5");
  ASSERT_EQ(250u, expected.size());
  ASSERT_EQ(expected.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(expected[i], kept[i].frame_md5) << "frame " << i;
}

// Motion JPEG: the decompressor sits between splitter and processor, the
// processor is told to turn nothing, and the kept frames are ffmpeg's
// decode the right way up.
TEST_F(ContainerTest, MjpegAviGoesThroughTheDecompressorUpright) {
  NEED_FIXTURE(path, kMjpegAvi);
  Settings("Keep=1\nKeepFrames=10\n");
  const std::string keep = KeepFolder();
  ProcessorSpy spy;
  ASSERT_TRUE(spy.Install());
  VLQ_PB_HANDLE h = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateFileObject(Wide(path), &h));
  ExpectInfo(h, {VLQ_PB_VIDEO_MJPEG, VLQ_PB_AUDIO_PCM, 640, 0, 2500, 2, 16, 48000});
  ASSERT_EQ(1u, spy.Count());
  IBaseFilter* processor = spy.Made(0);
  const std::string log = ProcessorLog(processor);
  EXPECT_NE(std::string::npos, log.find("SetParameter(0x10000002, 0) = 0x00000000")) << log;
  EXPECT_EQ(std::string::npos, log.find("SetParameter(0x10000002, 2)")) << log;
  CComPtr<IBaseFilter> decompressor = UpstreamOf(processor);
  ASSERT_TRUE(decompressor);
  EXPECT_TRUE(ClassIs(decompressor, CLSID_MjpegDec));
  EXPECT_EQ(u"MJPEG Decompressor", FilterName(decompressor));
  CComPtr<IBaseFilter> splitter = UpstreamOf(decompressor);
  EXPECT_TRUE(splitter && ClassIs(splitter, CLSID_AviSplitter));
  EXPECT_EQ(u"Avi Spliter", FilterName(splitter));
  processor = nullptr;
  decompressor = nullptr;
  splitter = nullptr;
  EXPECT_EQ(1, PlayToEnd(h));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
  spy.Forget();

  const std::string raw = velktest::read_file(keep + "EVR.framemd5.raw");
  const std::string ref = EveryTenthYuy2(path, root_.path() + "/mjpeg_every10.yuv");
  constexpr size_t kFrame = 640 * 480 * 2;
  ASSERT_EQ(10u * kFrame, ref.size());
  ASSERT_EQ(ref.size(), raw.size());
  for (size_t f = 0; f < 10; ++f) {
    const auto* got = reinterpret_cast<const uint8_t*>(raw.data()) + f * kFrame;
    const auto* want = reinterpret_cast<const uint8_t*>(ref.data()) + f * kFrame;
    EXPECT_GE(Psnr(got, want, kFrame, 2, 0), 40.0) << "frame " << f * 10 << " Y";
  }
}

// A file whose first stream is audio: the video and audio queries read
// their own streams, and it plays to its end.
TEST_F(ContainerTest, AviWithTheAudioFirstPlays) {
  NEED_FIXTURE(path, kAudioFirstAvi);
  Settings("Keep=1\n");
  const std::string keep = KeepFolder();
  PlayChecked(path, {VLQ_PB_VIDEO_YUY2, VLQ_PB_AUDIO_PCM, 320, 240, 2500, 1, 16, 44100});
  EXPECT_EQ(50u, ReadKept(keep + "EVR.framemd5").size());
}

// ffmpeg's MPEG-2 video + MP2 program stream: streams, information, every
// frame ffprobe counts at 40 dB or better against ffmpeg's decode, one end.
TEST_F(ContainerTest, ProgramStreamPlaysAsFfmpegDecodesIt) {
  NEED_FIXTURE(path, kMpeg2Vob);
  Settings("Keep=1\nKeepFrames=10\n");
  const std::string keep = KeepFolder();
  VLQ_PB_HANDLE h = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateFileObject(Wide(path), &h));
  ExpectInfo(h, {VLQ_PB_VIDEO_MPEG2, VLQ_PB_AUDIO_MPEG, 720, 576, 2500, 0, 16, 48000});
  EXPECT_EQ(1, PlayToEnd(h));
  ExpectInfo(h, {VLQ_PB_VIDEO_MPEG2, VLQ_PB_AUDIO_MPEG, 720, 576, 2500, 2, 16, 48000});
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
  const int frames = velktest::CountFrames(path, "v");
  ASSERT_EQ(100, frames);
  EXPECT_EQ(size_t(frames), ReadKept(keep + "EVR.framemd5").size());
  ExpectYuy2Psnr(velktest::read_file(keep + "EVR.framemd5.raw"), EveryTenthYuy2(path, root_.path() + "/ps.yuv"),
                 720, 576, 40.0);
}

// The recording library's raw AVI plays every frame it holds, its program
// stream plays as MPEG-2 video and MPEG audio; its other AVI files (Motion
// JPEG with IMA ADPCM, H.264) fail the creation and free their slot.
TEST_F(ContainerTest, RecordingLibraryFilesRoundTrip) {
  const std::string raw = Recorded("raw.avi");
  if (raw.empty()) GTEST_SKIP() << "velk-rec-demo recorded nothing";
  Settings("Keep=1\n");
  const std::string keep = KeepFolder();
  PlayChecked(raw, {VLQ_PB_VIDEO_YUY2, VLQ_PB_AUDIO_PCM, 320, 240, 2997, 2, 16, 48000});
  const int frames = velktest::CountFrames(raw, "v");
  EXPECT_GT(frames, 50);
  EXPECT_EQ(size_t(frames), ReadKept(keep + "EVR.framemd5").size());
  const std::vector<std::string> expected = velktest::FrameMd5("-i " + velktest::Quote(raw), "-map 0:v -pix_fmt yuyv422");
  const std::vector<KeptFrame> kept = ReadKept(keep + "EVR.framemd5");
  ASSERT_EQ(expected.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(expected[i], kept[i].frame_md5) << "frame " << i;

  const std::string ps = Recorded("mpeg2.mpg");
  ASSERT_FALSE(ps.empty());
  VLQ_PB_HANDLE h = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, CreateFileObject(Wide(ps), &h));
  ExpectInfo(h, {VLQ_PB_VIDEO_MPEG2, VLQ_PB_AUDIO_MPEG, 320, 240, 0, 0, 0, 0});
  EXPECT_EQ(1, PlayToEnd(h));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
  EXPECT_EQ(size_t(velktest::CountFrames(ps, "v")), ReadKept(keep + "EVR.framemd5").size());

  for (const char* name : {"mjpeg.avi", "h264.avi"}) {
    SCOPED_TRACE(name);
    const std::string path = Recorded(name);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(VLQ_PB_EC_INIT_FAILED, CreateFileObject(Wide(path), &h));
  }
  ExpectSlotsFree(Wide(raw));
}

// Files the graphs refuse fail the creation and free their slot: MPEG-1
// video in a program stream, an AVI without video.
TEST_F(ContainerTest, UnsupportedStreamsFailTheCreation) {
  NEED_FIXTURE(mpeg1, kMpeg1Mpg);
  const std::string audio_only = FixturePath(kAudioOnlyAvi);
  for (const std::string& path : {mpeg1, audio_only}) {
    SCOPED_TRACE(path);
    VLQ_PB_HANDLE h = 0;
    EXPECT_EQ(VLQ_PB_EC_INIT_FAILED, CreateFileObject(Wide(path), &h));
  }
  ExpectSlotsFree(Wide(FixturePath(kAudioFirstAvi)));
}

// Cut and garbled AVI and program streams: no crash, no hang; whatever is
// created plays to an end or is refused.
TEST_F(ContainerTest, CutAndGarbledFilesFailOrEnd) {
  NEED_FIXTURE(avi, kAudioFirstAvi);
  NEED_FIXTURE(ps, kMpeg2Vob);
  const std::string folder = root_.path();
  const std::string avi_bytes = velktest::read_file(avi);
  const std::string ps_bytes = velktest::read_file(ps);
  std::vector<std::string> paths;
  auto add = [&](const std::string& name, const std::string& bytes) {
    velktest::write_file(folder + "/" + name, bytes);
    paths.push_back(folder + "/" + name);
  };
  add("cut_header.avi", avi_bytes.substr(0, 300));
  add("half.avi", avi_bytes.substr(0, avi_bytes.size() / 2));
  add("garbled.avi", Garble(avi_bytes, 2048, 977));
  add("cut.mpg", ps_bytes.substr(0, ps_bytes.size() / 3));
  add("garbled.mpg", Garble(ps_bytes, 4096, 331));
  add("noise.avi", Garble(std::string(100000, '\0'), 0, 1));
  add("noise.mpg", Garble(std::string(100000, '\0'), 0, 1));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    VLQ_PB_HANDLE h = 0;
    const int32_t rc = CreateFileObject(Wide(path), &h);
    if (rc != VLQ_PB_EC_SUCCESS) {
      EXPECT_EQ(VLQ_PB_EC_INIT_FAILED, rc);
      continue;
    }
    EXPECT_EQ(1, PlayToEnd(h));
    EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
  }
  ExpectSlotsFree(Wide(avi));
}

}  // namespace
