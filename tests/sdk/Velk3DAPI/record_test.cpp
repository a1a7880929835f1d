// 3D recordings through the exports: side-by-side frames with a counter and
// an object tag in the left view, composed top-and-bottom by the record
// graph and written as MP4, MPEG-2 program stream and AVI; ffprobe and
// ffmpeg read what the files hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Velk3DAPI.h"
#include "velk_codec_control.h"
#include "probe.h"
#include "record_shim.h"
#include "testing.h"

namespace {

using rec3dtest::Counts;
using rec3dtest::RecCounts;
using rec3dtest::WaitCounts;

constexpr DWORD kFps100 = 3000;  // 30 frames per second
constexpr int64_t kFrameTime = 10000000LL * 100 / kFps100;
constexpr DWORD kRate = 48000;
constexpr int kSamplesPerFrame = int(kRate * 100 / kFps100);
// Frames or audio bytes that may be on their way between a push and the
// recording object; the 3D push source queues up to 20 of each.
constexpr int64_t kFramesInFlight = 3;
constexpr int64_t kBlocksInFlight = 6;

// Luma of the views' backgrounds and of the counter cells.
constexpr uint8_t kLeftY = 170, kRightY = 50, kBitOn = 235, kBitOff = 16;
constexpr int kCells = 16;  // cells across the left view: 12 counter bits, 4 tag bits

// Registers the modules of the record graph and of the recordings into a
// root of this process's own.
class Root : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = new velktest::TempRoot();
    for (const char* m : {"vlq3dpush", "velkvideoproc", "vlqaprcs", "velkwriter", "vlqnetstrmsrc", "enclib23",
                          "velkoutenc", "velkmp4mux", "velkfilewriter", "vlqmux", "vlqavimux", "velkacm"})
      ASSERT_TRUE(velktest::register_module(m)) << m;
    mkdir((root_->path() + "/c").c_str(), 0755);
    mkdir((root_->path() + "/c/rec3d").c_str(), 0755);
  }
  void TearDown() override { delete root_; }
  static std::string Disk(const std::string& name) { return root_->path() + "/c/rec3d/" + name; }

 private:
  static velktest::TempRoot* root_;
};
velktest::TempRoot* Root::root_ = nullptr;
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new Root);

std::u16string WinPath(const std::string& name) {
  const std::string p = "C:\\rec3d\\" + name;
  return std::u16string(p.begin(), p.end());
}

// One side-by-side YUY2 frame: the left view light with the counter and
// tag cells in a band at 2/9 of its height, the right view dark.
std::vector<BYTE> SbsFrame(int w, int h, int counter, int tag) {
  std::vector<BYTE> f(size_t(w) * h * 2);
  const int view = w / 2, cell = view / kCells;
  const int bandTop = h / 9, bandBottom = h / 3;
  const int bits = (counter & 0xFFF) | ((tag & 0xF) << 12);
  for (int y = 0; y < h; y++) {
    BYTE* row = f.data() + size_t(y) * w * 2;
    for (int x = 0; x < w; x++) {
      uint8_t luma = x < view ? kLeftY : kRightY;
      if (x < view && y >= bandTop && y < bandBottom && x / cell < kCells)
        luma = (bits >> (x / cell)) & 1 ? kBitOn : kBitOff;
      row[x * 2] = luma;
      row[x * 2 + 1] = 128;
    }
  }
  return f;
}

// What a top-and-bottom frame (left view on top) read back as grey says.
struct Decoded {
  int counter = -1;
  int tag = -1;
  bool leftOnTop = false;
};

Decoded ReadTopBottom(const uint8_t* grey, int w, int h) {
  Decoded d;
  // The left view's band is at 2/9 of the view height, so at 1/9 of the
  // frame; each cell twice as wide as in the input view.
  const int cell = (w / 2 / kCells) * 2;
  const int y = (h / 9 + h / 3) / 4;
  int bits = 0;
  for (int k = 0; k < kCells; k++) {
    if (grey[size_t(y) * w + size_t(k * cell + cell / 2)] > 128) bits |= 1 << k;
  }
  d.counter = bits & 0xFFF;
  d.tag = bits >> 12;
  const int top = grey[size_t(h * 7 / 16) * w + w / 2];      // left view, below the band
  const int bottom = grey[size_t(h * 3 / 4) * w + w / 2];    // right view
  d.leftOnTop = std::abs(top - kLeftY) < 24 && std::abs(bottom - kRightY) < 24;
  return d;
}

// Every frame of a recording decoded to grey by ffmpeg.
std::vector<Decoded> DecodeFrames(const std::string& path, int w, int h) {
  const std::string grey = path + ".grey";
  std::vector<Decoded> out;
  if (!velktest::Ffmpeg("-i " + velktest::Quote(path) + " -fps_mode passthrough -vf format=gray -f rawvideo " + velktest::Quote(grey)))
    return out;
  const std::string data = velktest::read_file(grey);
  std::remove(grey.c_str());
  const size_t size = size_t(w) * h;
  for (size_t at = 0; at + size <= data.size(); at += size)
    out.push_back(ReadTopBottom(reinterpret_cast<const uint8_t*>(data.data()) + at, w, h));
  return out;
}

// A 3D object with side-by-side input of w x h at 30 fps, stereo 48 kHz,
// pushed frame by frame with its audio.
class Object {
 public:
  Object(int w, int h, int tag) : w_(w), h_(h), tag_(tag) {
    EXPECT_EQ(Velk3DCreateObject(nullptr, &h3d_), VLQ_3D_EC_SUCCESS);
    EXPECT_EQ(Velk3DSetInputType(h3d_, VLQ_3D_INPUT_MODE_FRAME), VLQ_3D_EC_SUCCESS);
    EXPECT_EQ(Velk3DSetInputVideoLayout(h3d_, VLQ_3D_LAYOUT_SBS_LR), VLQ_3D_EC_SUCCESS);
    VLQ_VIDEO_SAMPLE_INFO video{DWORD(w), DWORD(h), 0, kFps100};
    VLQ_AUDIO_SAMPLE_INFO audio{kRate, 2, 16};
    EXPECT_EQ(Velk3DSetDataProperty(h3d_, VLQ_3D_INPUTTYPE_RAWVIDEO, &video), VLQ_3D_EC_SUCCESS);
    EXPECT_EQ(Velk3DSetDataProperty(h3d_, VLQ_3D_INPUTTYPE_RAWAUDIO, &audio), VLQ_3D_EC_SUCCESS);
    tone_.resize(size_t(kSamplesPerFrame) * 2);
  }
  ~Object() {
    if (h3d_) Velk3DDeleteObject(h3d_);
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  LONG Record(DWORD saveType, const std::string& name) {
    path_ = WinPath(name);
    VLQ_3D_CAPTURE_INFO info{};
    info.dwVideoLayout = VLQ_3D_LAYOUT_TB_LR;
    info.dwSaveType = saveType;
    info.lpFileName = path_.c_str();
    return Velk3DCaptureVideoSequenceStart(h3d_, &info);
  }
  LONG Stop() { return Velk3DCaptureVideoSequenceStop(h3d_, VLQ_3D_STOP_RECORD); }
  void Delete() {
    EXPECT_EQ(Velk3DDeleteObject(h3d_), VLQ_3D_EC_SUCCESS);
    h3d_ = nullptr;
  }

  // Pushes the next frame and its audio (a 1 kHz tone).
  void PushFrame() {
    const std::vector<BYTE> frame = SbsFrame(w_, h_, counter_, tag_);
    const int64_t t = counter_ * kFrameTime;
    for (int i = 0; i < kSamplesPerFrame; i++) {
      const double s = std::sin(2 * M_PI * 1000.0 * double(samples_ + i) / kRate);
      tone_[size_t(i) * 2] = tone_[size_t(i) * 2 + 1] = int16_t(std::lround(10000 * s));
    }
    samples_ += kSamplesPerFrame;
    VLQ_3D_INPUT_DATA a{1, VLQ_3D_INPUTTYPE_RAWAUDIO, t, DWORD(tone_.size() * 2), 0,
                        reinterpret_cast<BYTE*>(tone_.data())};
    EXPECT_EQ(Velk3DProcessInputData(h3d_, &a), VLQ_3D_EC_SUCCESS);
    VLQ_3D_INPUT_DATA v{1, VLQ_3D_INPUTTYPE_RAWVIDEO, t, DWORD(frame.size()), DWORD(w_ * 2),
                        const_cast<BYTE*>(frame.data())};
    EXPECT_EQ(Velk3DProcessInputData(h3d_, &v), VLQ_3D_EC_SUCCESS);
    counter_++;
  }
  int counter() const { return counter_; }
  int tag() const { return tag_; }
  VLQ_3D_HANDLE handle() const { return h3d_; }

 private:
  int w_, h_, tag_;
  VLQ_3D_HANDLE h3d_ = nullptr;
  std::u16string path_;
  std::vector<int16_t> tone_;
  int counter_ = 0;
  int64_t samples_ = 0;
};

int64_t AudioBytesPerFrame() { return int64_t(kSamplesPerFrame) * 4; }

// Pushes `frames` frames into each object in turn, as fast as the record
// graphs take them: a frame goes in once all but a few of the earlier ones
// (frames and audio) have reached the recording objects.
void PushRecorded(std::vector<Object*> objects, int frames) {
  const RecCounts start = Counts();
  int64_t pushed = 0;
  for (int i = 0; i < frames; i++) {
    for (Object* o : objects) {
      const int64_t frameFloor = start.video + pushed - kFramesInFlight;
      const int64_t audioFloor = start.audioBytes + (pushed - kBlocksInFlight) * AudioBytesPerFrame();
      ASSERT_TRUE(WaitCounts([&](const RecCounts& c) { return c.video >= frameFloor && c.audioBytes >= audioFloor; }))
          << "frame " << i << ": the recording got " << Counts().video - start.video << " of " << pushed;
      o->PushFrame();
      pushed++;
    }
  }
  // All frames at the recording objects; the audio processor may keep the
  // last part of a block.
  const int64_t all = start.video + pushed;
  const int64_t audio = start.audioBytes + (pushed - 2) * AudioBytesPerFrame();
  EXPECT_TRUE(WaitCounts([&](const RecCounts& c) { return c.video >= all && c.audioBytes >= audio; }))
      << "the recording got " << Counts().video - start.video << " of " << pushed << " frames";
}

class Record3DTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Velk3DInitialize(), VLQ_3D_EC_SUCCESS); }
  void TearDown() override {
    Velk3DUninitialize();
    EXPECT_EQ(Counts().stale, 0) << "samples reached a deleted recording object";
    EXPECT_EQ(Counts().live, 0) << "a recording object was left behind";
  }
};

// Frames of a recording read back: their count, all from `tag`, left view
// on top, counters rising.
void ExpectFrames(const std::string& disk, int w, int h, int tag, int minFrames, int maxFrames) {
  const std::vector<Decoded> frames = DecodeFrames(disk, w, h);
  ASSERT_GE(int(frames.size()), minFrames) << disk;
  ASSERT_LE(int(frames.size()), maxFrames) << disk;
  int last = -1, wrong = 0;
  for (size_t i = 0; i < frames.size(); i++) {
    const Decoded& d = frames[i];
    if (d.tag != tag || !d.leftOnTop || d.counter <= last) {
      if (wrong++ < 5)
        ADD_FAILURE() << disk << " frame " << i << ": tag " << d.tag << " counter " << d.counter << " after " << last
                      << (d.leftOnTop ? "" : ", left view not on top");
    }
    last = d.counter;
  }
  EXPECT_EQ(wrong, 0) << disk;
}

TEST_F(Record3DTest, TenSecondMp4IsH264AndAacWithEveryFrameTopAndBottom) {
  Object o(640, 360, 5);
  ASSERT_EQ(o.Record(VLQ_3D_SAVE_MP4, "ten.mp4"), VLQ_3D_EC_SUCCESS);
  // The input records: defined first field, buffering on, the formats set.
  const RecCounts given = Counts();
  EXPECT_EQ(given.videoInput.dwReserved, 1u);
  EXPECT_EQ(given.videoInput.bBuffering, 1u);
  EXPECT_EQ(given.videoInput.dwWidth, 640u);
  EXPECT_EQ(given.videoInput.dwHeight, 360u);
  EXPECT_EQ(given.videoInput.dwPixelFormat, 0u);
  EXPECT_EQ(given.videoInput.dwFramerate, kFps100);
  EXPECT_EQ(given.audioInput.dwReserved, 1u);
  EXPECT_EQ(given.audioInput.bBuffering, 1u);
  EXPECT_EQ(given.audioInput.dwSamplingRate, kRate);
  EXPECT_EQ(given.audioInput.dwChannels, 2u);
  EXPECT_EQ(given.audioInput.dwBitsPerSample, 16u);
  PushRecorded({&o}, 300);
  EXPECT_EQ(o.Stop(), VLQ_3D_EC_SUCCESS);

  const std::string disk = Root::Disk("ten.mp4");
  velktest::ProbeFields v = velktest::ProbeStream(disk, "v:0");
  velktest::ProbeFields a = velktest::ProbeStream(disk, "a:0");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], "640");
  EXPECT_EQ(v["height"], "360");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(a["channels"], "2");
  EXPECT_NEAR(velktest::FormatDuration(disk), 10.0, 0.25);
  EXPECT_EQ(velktest::DecodeErrors(disk), "");
  ExpectFrames(disk, 640, 360, 5, 299, 301);
}

// MPEG-2 program stream at 720 x 576 and AVI: each container with its
// codecs, ten seconds of frames composed top and bottom. The recording
// library's AVI writer may leave a frame's chunk empty when the input comes
// faster than real time (its index still counts 300 frames), so fewer
// frames may decode there.
TEST_F(Record3DTest, ProgramStreamAndAviHoldTenSecondsOfComposedFrames) {
  struct Case {
    DWORD saveType;
    int w, h;
    const char* name;
    const char* format;
    const char* video;
    const char* audio;
    int minDecoded;
  };
  const Case cases[] = {
      {VLQ_3D_SAVE_MPG, 720, 576, "ten.mpg", "mpeg", "mpeg2video", "mp2", 299},
      {VLQ_3D_SAVE_AVI, 320, 180, "ten.avi", "avi", "rawvideo", "pcm_s16le", 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Object o(c.w, c.h, 9);
    ASSERT_EQ(o.Record(c.saveType, c.name), VLQ_3D_EC_SUCCESS);
    PushRecorded({&o}, 300);
    EXPECT_EQ(o.Stop(), VLQ_3D_EC_SUCCESS);
    const std::string disk = Root::Disk(c.name);
    EXPECT_EQ(velktest::Ffprobe(disk, "-show_entries format=format_name -of default=nw=1:nk=1"),
              std::string(c.format) + "\n");
    EXPECT_EQ(velktest::ProbeStream(disk, "v:0")["codec_name"], c.video);
    EXPECT_EQ(velktest::ProbeStream(disk, "a:0")["codec_name"], c.audio);
    EXPECT_EQ(velktest::DecodeErrors(disk), "");
    if (c.saveType == VLQ_3D_SAVE_AVI) {
      EXPECT_NEAR(std::stoi("0" + velktest::ProbeStream(disk, "v:0")["nb_frames"]), 300, 1);
    }
    ExpectFrames(disk, c.w, c.h, 9, c.minDecoded, 301);
  }
}

// A program stream cannot hold frames taller than 1152 lines: the start
// fails and leaves no recording object and no recording behind.
TEST_F(Record3DTest, TallProgramStreamIsRefusedWithoutRecordingObject) {
  Object o(1920, 1200, 1);
  const RecCounts before = Counts();
  EXPECT_EQ(o.Record(VLQ_3D_SAVE_MPG, "tall.mpg"), VLQ_3D_EC_UNKNOWN_ERROR);
  EXPECT_EQ(Counts().created, before.created);
  EXPECT_EQ(Counts().live, 0);
  EXPECT_FALSE(velktest::file_exists(Root::Disk("tall.mpg")));
  // Pushing and stopping afterwards reach nothing.
  o.PushFrame();
  EXPECT_EQ(o.Stop(), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(Counts().video, before.video);
}

// The recording object's configuration and encoder settings by container
// and frame size: the video bit rate follows the frame area, AVI gets empty
// compressor names and zero settings.
TEST_F(Record3DTest, EncoderSettingsFollowContainerAndFrameArea) {
  using P = std::map<DWORD, DWORD>;
  const P mp4 = {{VLQ_REC_MPEG4AUDIOENC_BITRATE, 8}, {VLQ_REC_MPEG4VIDEOENC_GOPLENGTH, 15},
                 {VLQ_REC_MPEG4VIDEOENC_HWVA, 0}, {VLQ_REC_MPEG4VIDEOENC_QUALITY, 0}};
  const P mpg = {{VLQ_REC_MPEG2AUDIOENC_BITRATE, 6}};
  struct Case {
    DWORD saveType;
    int w, h;
    DWORD container;
    DWORD videoKbps;  // 0: AVI
  };
  const Case cases[] = {
      {VLQ_3D_SAVE_MP4, 720, 576, VLQ_REC_OUTPUTTYPE_MP4, 4000},  {VLQ_3D_SAVE_MP4, 800, 600, VLQ_REC_OUTPUTTYPE_MP4, 9000},
      {VLQ_3D_SAVE_MP4, 1280, 720, VLQ_REC_OUTPUTTYPE_MP4, 15000}, {VLQ_3D_SAVE_MPG, 720, 576, VLQ_REC_OUTPUTTYPE_MPG, 6000},
      {VLQ_3D_SAVE_MPG, 800, 600, VLQ_REC_OUTPUTTYPE_MPG, 13000},  {VLQ_3D_SAVE_MPG, 1920, 1080, VLQ_REC_OUTPUTTYPE_MPG, 25000},
      {VLQ_3D_SAVE_AVI, 320, 180, VLQ_REC_OUTPUTTYPE_AVI, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " save type " + std::to_string(c.saveType));
    Object o(c.w, c.h, 1);
    ASSERT_EQ(o.Record(c.saveType, "settings"), VLQ_3D_EC_SUCCESS);
    const RecCounts given = Counts();
    EXPECT_EQ(o.Stop(), VLQ_3D_EC_SUCCESS);
    EXPECT_EQ(given.inputMask, DWORD(VLQ_REC_INPUTTYPE_RAWAUDIO | VLQ_REC_INPUTTYPE_RAWVIDEO));
    EXPECT_EQ(given.container, c.container);
    P expected;
    if (c.container == VLQ_REC_OUTPUTTYPE_MP4) {
      expected = mp4;
      expected[VLQ_REC_MPEG4VIDEOENC_BITRATE] = c.videoKbps;
    } else if (c.container == VLQ_REC_OUTPUTTYPE_MPG) {
      expected = mpg;
      expected[VLQ_REC_MPEG2VIDEOENC_BITRATE] = c.videoKbps;
    } else {
      for (DWORD id = VLQ_REC_AVIVIDEOENC_COMPRESSOR; id <= VLQ_REC_AVIVIDEOENC_QUALITY; id++) expected[id] = 0;
      for (DWORD id = VLQ_REC_AVIAUDIOENC_COMPRESSOR; id <= VLQ_REC_AVIAUDIOENC_AVGBYTESPERSEC; id++) expected[id] = 0;
    }
    EXPECT_EQ(given.properties, expected);
  }
}

// Two objects record at once; each starts a second MP4 while its first
// runs. The four files are complete and hold only their own object's
// frames, in order.
TEST_F(Record3DTest, TwoObjectsRestartingKeepTheirOwnFrames) {
  Object a(320, 180, 3), b(320, 180, 12);
  ASSERT_EQ(a.Record(VLQ_3D_SAVE_MP4, "a1.mp4"), VLQ_3D_EC_SUCCESS);
  ASSERT_EQ(b.Record(VLQ_3D_SAVE_MP4, "b1.mp4"), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(Counts().live, 2);
  PushRecorded({&a, &b}, 45);
  const int created = Counts().created;
  ASSERT_EQ(a.Record(VLQ_3D_SAVE_MP4, "a2.mp4"), VLQ_3D_EC_SUCCESS);
  ASSERT_EQ(b.Record(VLQ_3D_SAVE_MP4, "b2.mp4"), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(Counts().created, created) << "a restart keeps its recording object";
  PushRecorded({&a, &b}, 45);
  EXPECT_EQ(a.Stop(), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(b.Stop(), VLQ_3D_EC_SUCCESS);

  for (auto [name, tag] : {std::pair{"a1.mp4", 3}, {"a2.mp4", 3}, {"b1.mp4", 12}, {"b2.mp4", 12}}) {
    const std::string disk = Root::Disk(name);
    EXPECT_EQ(velktest::DecodeErrors(disk), "") << name;
    EXPECT_EQ(velktest::ProbeStream(disk, "a:0")["codec_name"], "aac") << name;
    ExpectFrames(disk, 320, 180, tag, 40, 46);
  }
}

// Deleting an object while it records completes its file.
TEST_F(Record3DTest, ObjectDeletedWhileRecordingLeavesACompleteMp4) {
  Object o(320, 180, 6);
  ASSERT_EQ(o.Record(VLQ_3D_SAVE_MP4, "deleted.mp4"), VLQ_3D_EC_SUCCESS);
  PushRecorded({&o}, 60);
  o.Delete();
  EXPECT_EQ(Counts().live, 0);
  const std::string disk = Root::Disk("deleted.mp4");
  EXPECT_EQ(velktest::DecodeErrors(disk), "");
  EXPECT_NEAR(velktest::FormatDuration(disk), 2.0, 0.2);
  ExpectFrames(disk, 320, 180, 6, 59, 61);
}

// Recordings started, restarted and stopped over and over while another
// thread pushes frames and audio: no sample reaches a recording object
// after its deletion, none is left behind, and every file is complete.
TEST_F(Record3DTest, RecordingsStartAndStopWhileFramesArePushed) {
  Object o(320, 180, 2);
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    while (!stop.load()) o.PushFrame();
  });
  const RecCounts before = Counts();
  std::vector<std::string> files;
  for (int i = 0; i < 8; i++) {
    const std::string name = "cycle" + std::to_string(i) + ".mp4";
    files.push_back(name);
    EXPECT_EQ(o.Record(VLQ_3D_SAVE_MP4, name), VLQ_3D_EC_SUCCESS) << name;
    // Let a few frames through before the restart or the stop.
    const int64_t floor = Counts().video + 3;
    EXPECT_TRUE(WaitCounts([&](const RecCounts& c) { return c.video >= floor; })) << name;
    if (i % 2) {
      EXPECT_EQ(o.Stop(), VLQ_3D_EC_SUCCESS);
    }
  }
  EXPECT_EQ(o.Stop(), VLQ_3D_EC_SUCCESS);
  stop = true;
  pusher.join();
  EXPECT_EQ(Counts().live, 0);
  EXPECT_EQ(Counts().stale, 0);
  EXPECT_GT(Counts().video - before.video, 8 * 3);
  for (const std::string& name : files) {
    const std::string disk = Root::Disk(name);
    EXPECT_GE(velktest::CountFrames(disk, "v"), 3) << name;
    EXPECT_EQ(velktest::DecodeErrors(disk), "") << name;
  }
}

// The frame callback does not wait for the audio callback: while an audio
// block is held inside the recording library, frames still reach the
// recording, and the file is complete once the block goes on.
TEST_F(Record3DTest, FramesReachTheRecordingWhileAnAudioBlockIsHeld) {
  Object o(320, 180, 4);
  ASSERT_EQ(o.Record(VLQ_3D_SAVE_MP4, "held.mp4"), VLQ_3D_EC_SUCCESS);
  {
    rec3dtest::AudioHold hold;
    // A second of frames and audio: the audio processor hands a block on.
    for (int i = 0; i < 30; i++) o.PushFrame();
    ASSERT_TRUE(WaitCounts([](const RecCounts& c) { return c.audioHeld > 0; }));
    const int64_t floor = Counts().video + 10;
    for (int i = 0; i < 15; i++) o.PushFrame();
    EXPECT_TRUE(WaitCounts([&](const RecCounts& c) { return c.video >= floor; }))
        << "frames behind the held audio block: " << floor - Counts().video;
  }
  EXPECT_EQ(o.Stop(), VLQ_3D_EC_SUCCESS);
  EXPECT_EQ(velktest::DecodeErrors(Root::Disk("held.mp4")), "");
}

// Composed frames handed to a callback capture.
int32_t CALLBACK CountFrame(VLQ_CALLBACK_VIDEO_FORMAT, BYTE*, int32_t, int64_t, void* user) {
  static_cast<std::atomic<int>*>(user)->fetch_add(1);
  return 1;
}

// Recordings, callback captures and the video processor's captures started
// and stopped over and over while four threads push 1080p frames (three)
// and audio (one): no sample reaches a recording object after its
// deletion, none is left behind, every call answers. VELK_3D_STRESS_CYCLES
// sets the number of cycles (default 2; run with 100 under ASan and TSan
// by hand).
TEST_F(Record3DTest, RecordingsAndCapturesStartAndStopWhileFourThreadsPush) {
  const int w = 1920, h = 1080;
  const char* env = std::getenv("VELK_3D_STRESS_CYCLES");
  const int cycles = env && std::atoi(env) > 0 ? std::atoi(env) : 2;
  Object o(w, h, 3);
  const VLQ_3D_HANDLE h3d = o.handle();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> next{0};
  std::vector<std::thread> pushers;
  for (int t = 0; t < 3; t++) {
    pushers.emplace_back([&] {
      while (!stop.load()) {
        const int64_t n = next.fetch_add(1);
        std::vector<BYTE> frame = SbsFrame(w, h, int(n & 0xFFF), 3);
        VLQ_3D_INPUT_DATA v{1, VLQ_3D_INPUTTYPE_RAWVIDEO, n * kFrameTime, DWORD(frame.size()), DWORD(w * 2),
                            frame.data()};
        Velk3DProcessInputData(h3d, &v);
      }
    });
  }
  pushers.emplace_back([&] {
    std::vector<int16_t> tone(size_t(kSamplesPerFrame) * 2, 0);
    for (int64_t i = 0; !stop.load(); i++) {
      VLQ_3D_INPUT_DATA a{1, VLQ_3D_INPUTTYPE_RAWAUDIO, i * kFrameTime, DWORD(tone.size() * 2), 0,
                          reinterpret_cast<BYTE*>(tone.data())};
      Velk3DProcessInputData(h3d, &a);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::atomic<int> composed{0};
  const std::u16string stills = WinPath("stress.bmp");
  for (int i = 0; i < cycles; i++) {
    SCOPED_TRACE(i);
    VLQ_3D_CAPTURE_INFO cap{};
    cap.dwVideoLayout = VLQ_3D_LAYOUT_TB_LR;
    if (i % 2 == 0) {
      // A recording (record graph) beside the video processor's capture
      // (capture graph).
      EXPECT_EQ(o.Record(VLQ_3D_SAVE_MP4, "stress" + std::to_string(i % 3) + ".mp4"), VLQ_3D_EC_SUCCESS);
      cap.dwSaveType = VLQ_3D_SAVE_VP_0;
      cap.lpFileName = stills.c_str();
      EXPECT_EQ(Velk3DCaptureVideoSequenceStart(h3d, &cap), VLQ_3D_EC_SUCCESS);
      const int64_t floor = Counts().video + 2;
      EXPECT_TRUE(WaitCounts([&](const RecCounts& c) { return c.video >= floor; }));
      EXPECT_EQ(Velk3DCaptureVideoSequenceStop(h3d, VLQ_3D_STOP_VP), VLQ_3D_EC_SUCCESS);
      // Every fourth cycle leaves its recording to the next start.
      if (i % 4 == 0) {
        EXPECT_EQ(o.Stop(), VLQ_3D_EC_SUCCESS);
      }
    } else {
      // The record graph handing composed frames to a callback.
      EXPECT_EQ(o.Stop(), VLQ_3D_EC_SUCCESS);
      cap.dwSaveType = VLQ_3D_SAVE_CALLBACK;
      cap.lpCallback = reinterpret_cast<void*>(&CountFrame);
      cap.lCallbackUserData = &composed;
      const int floor = composed.load() + 2;
      EXPECT_EQ(Velk3DCaptureVideoSequenceStart(h3d, &cap), VLQ_3D_EC_SUCCESS);
      EXPECT_TRUE(WaitCounts([&](const RecCounts&) { return composed.load() >= floor; }));
      EXPECT_EQ(Velk3DCaptureVideoSequenceStop(h3d, VLQ_3D_STOP_CALLBACK), VLQ_3D_EC_SUCCESS);
    }
  }
  // A recording may still run: deleting the object ends it.
  EXPECT_EQ(o.Record(VLQ_3D_SAVE_MP4, "stress-last.mp4"), VLQ_3D_EC_SUCCESS);
  o.Delete();
  stop = true;
  for (std::thread& t : pushers) t.join();
  EXPECT_EQ(Counts().live, 0);
  EXPECT_EQ(Counts().stale, 0);
}

}  // namespace
