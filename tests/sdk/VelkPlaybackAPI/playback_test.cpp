// Playback through the library's exports (the C runs of playback_c.c and
// direct calls): ffmpeg's files, their streams, the end event, handles,
// setting codes, renderer choice and bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "owner_window.h"
#include "playback_c.h"
#include "playback_fixture.h"
#include "probe.h"
#include "testing.h"

namespace {

using velkpbtest::Folder;
using velkpbtest::KeptFrame;
using velkpbtest::ReadKept;
using velkpbtest::Wide;

const char* kVideo = "-f lavfi -i testsrc2=size=1280x720:rate=30000/1001 ";
const char* kTone = "-f lavfi -i sine=frequency=1000:sample_rate=48000 ";
const char* kX264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2 -x264-params log-level=error ";
const char* kX265 =
    "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=error:keyint=30:bframes=2:no-deblock=1:no-sao=1 ";
const char* kAac = "-c:a aac -b:a 96k -ac 2 ";

enum FileId { kH264AacMp4, kHevcAacMp4, kH264AacTs, kHevcAacTs, kH264Mp4, kH264Ac3Mp4, kQuietToneMp4, kFileCount };

struct FileRecipe {
  const char* name;
  const char* ext;
  std::string args;
};

FileRecipe Recipe(FileId id) {
  const std::string av = std::string(kVideo) + kTone;
  const std::string v = kVideo;
  switch (id) {
    case kH264AacMp4:
      return {"h264_aac", "mp4", av + kX264 + kAac + "-t 10 -f mp4"};
    case kHevcAacMp4:
      return {"hevc_aac", "mp4", av + kX265 + "-tag:v hvc1 " + kAac + "-t 10 -f mp4"};
    case kH264AacTs:
      return {"h264_aac", "ts", av + kX264 + kAac + "-t 10 -f mpegts"};
    case kHevcAacTs:
      return {"hevc_aac", "ts", av + kX265 + kAac + "-t 10 -f mpegts"};
    case kH264Mp4:
      return {"h264_video", "mp4", v + kX264 + "-t 10 -f mp4"};
    case kH264Ac3Mp4:
      return {"h264_ac3", "mp4", av + kX264 + "-c:a ac3 -b:a 128k -ac 2 -t 2 -f mp4"};
    case kQuietToneMp4:  // a 1 kHz tone peaking at -20 dBFS
      return {"h264_quiet_tone", "mp4",
              v + "-f lavfi -i 'aevalsrc=0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1000*t):s=48000' " + kX264 + kAac + "-t 4 -f mp4"};
    default:
      return {"", "", ""};
  }
}

// Each fixture made once per test binary.
const std::string& FixturePath(FileId id) {
  static std::string paths[kFileCount];
  static bool made[kFileCount] = {};
  if (!made[id]) {
    made[id] = true;
    const FileRecipe r = Recipe(id);
    if (velktest::have_tool("ffmpeg")) paths[id] = velktest::FfmpegFixture(Folder(), r.name, r.ext, r.args);
  }
  return paths[id];
}

// The renderers never wait for the clock, so a 10 s file plays in less.
constexpr DWORD kWait = 240000;

class PlaybackTest : public velkpbtest::PlaybackRootTest {
 protected:
  static std::string Need(FileId id) { return FixturePath(id); }

  static int32_t Create(const std::u16string& path, VLQ_PB_HANDLE* h) {
    VLQ_PB_SOURCE_INFO source;
    PbtSource(reinterpret_cast<const WCHAR*>(path.c_str()), &source);
    return VelkPBCreatePlaybackObject(h, &source, nullptr);
  }
};

#define NEED_FFMPEG(id)                              \
  const std::string path_##id = Need(id);            \
  if (path_##id.empty()) GTEST_SKIP() << "no ffmpeg"

TEST_F(PlaybackTest, FilesReportTheirStreamsAndEndOnce) {
  struct Case {
    FileId id;
    int32_t video;
    int32_t audio;  // type, or the code without audio
    double duration_slack;  // ms
  } cases[] = {
      // The TS demultiplexer's duration spans the video's time stamps: two
      // frames short of ffprobe's.
      {kH264AacMp4, VLQ_PB_VIDEO_H264, VLQ_PB_AUDIO_AAC, 34}, {kHevcAacMp4, VLQ_PB_VIDEO_HEVC, VLQ_PB_AUDIO_AAC, 34},
      {kH264AacTs, VLQ_PB_VIDEO_H264, VLQ_PB_AUDIO_AAC, 67},  {kHevcAacTs, VLQ_PB_VIDEO_HEVC, VLQ_PB_AUDIO_AAC, 67},
      {kH264Mp4, VLQ_PB_VIDEO_H264, VLQ_PB_EC_UNSUPPORTED, 34},
  };
  for (const Case& c : cases) {
    const std::string path = Need(c.id);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    SCOPED_TRACE(path);
    PbtInfo info;
    PbtPlay(reinterpret_cast<const WCHAR*>(Wide(path).c_str()), 1, 0, 0, kWait, &info);
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, info.create);
    EXPECT_EQ(c.video, info.video_type);
    EXPECT_EQ(c.audio, info.audio_type);
    // The HEVC decoder's output types carry its default picture (3840 x
    // 2160 at 25 fps) until it has decoded one: its picture is checked
    // once it has played.
    if (c.video == VLQ_PB_VIDEO_H264) {
      EXPECT_EQ(1280, info.width);
      EXPECT_EQ(720, info.height);
      EXPECT_EQ(2997, info.rate);
    }
    EXPECT_EQ(1280, info.played_width);
    EXPECT_EQ(720, info.played_height);
    EXPECT_EQ(2997, info.played_rate);
    if (c.audio == VLQ_PB_EC_UNSUPPORTED) {
      EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, info.audio_code);
    } else {
      EXPECT_EQ(VLQ_PB_EC_SUCCESS, info.audio_code);
      EXPECT_EQ(2, info.channels);
      EXPECT_EQ(16, info.bits);
      EXPECT_EQ(48000, info.samples);
    }
    EXPECT_NEAR(10000, double(info.duration_ms), c.duration_slack);
    EXPECT_EQ(VLQ_PB_RENDERER_EVR, info.renderer);
    EXPECT_TRUE(info.ended);
    EXPECT_EQ(1, info.events);
    EXPECT_EQ(VLQ_PB_EVENT_PLAYBACK_COMPLETE, info.event_id);
    EXPECT_EQ(1, info.event_value);
  }
}

// Every frame presented once, in display order, its luma as ffmpeg
// decodes it. The HEVC decoder starts at its default picture size and
// changes to the file's with its first picture.
TEST_F(PlaybackTest, PresentedFramesAreFfmpegsInDisplayOrder) {
  int n = 0;
  for (FileId id : {kH264AacMp4, kH264AacTs, kH264Mp4, kHevcAacMp4, kHevcAacTs}) {
    const std::string path = Need(id);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    SCOPED_TRACE(path);
    const std::string keep = "kept" + std::to_string(n++) + ".framemd5";
    mkdir((root_.path() + "/c").c_str(), 0755);
    mkdir((root_.path() + "/c/velk-keep").c_str(), 0755);
    Settings("Keep=C:\\velk-keep\\" + keep + "\n");
    PbtInfo info;
    PbtPlay(reinterpret_cast<const WCHAR*>(Wide(path).c_str()), 1, 0, 0, kWait, &info);
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, info.create);
    EXPECT_EQ(1, info.events);
    const std::vector<KeptFrame> kept = ReadKept(root_.path() + "/c/velk-keep/" + keep);
    const std::vector<std::string> expected = velktest::FrameMd5("-i " + velktest::Quote(path), "-map 0:v -vf extractplanes=y");
    ASSERT_EQ(300u, expected.size());
    ASSERT_EQ(expected.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(expected[i], kept[i].y_md5) << "frame " << i;
      if (i) {
        EXPECT_GT(kept[i].start, kept[i - 1].start) << "frame " << i;
      }
    }
  }
}

// The chroma of every 10th presented frame (kept raw, YUY2) against
// ffmpeg's 4:2:0 decode of the same frames: at least 35 dB.
TEST_F(PlaybackTest, KeptFramesChromaMatchesFfmpeg) {
  NEED_FFMPEG(kH264Mp4);
  Settings("Keep=1\nKeepFrames=10\n");
  PbtInfo info;
  PbtPlay(reinterpret_cast<const WCHAR*>(Wide(path_kH264Mp4).c_str()), 1, 0, 0, kWait, &info);
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, info.create);
  const std::string raw = velktest::read_file(root_.path() + "/c/velk-keep/EVR.framemd5.raw");
  const std::string ref_path = root_.path() + "/every10.yuv";
  ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(path_kH264Mp4) +
                               " -map 0:v -vf 'select=not(mod(n\\,10))' -fps_mode passthrough -pix_fmt yuv420p "
                               "-f rawvideo " + velktest::Quote(ref_path)));
  const std::string ref = velktest::read_file(ref_path);
  constexpr size_t kW = 1280, kH = 720, kYuy2 = kW * kH * 2, kI420 = kW * kH * 3 / 2;
  ASSERT_EQ(30u * kYuy2, raw.size());
  ASSERT_EQ(30u * kI420, ref.size());
  for (size_t f = 0; f < 30; ++f) {
    const uint8_t* got = reinterpret_cast<const uint8_t*>(raw.data()) + f * kYuy2;
    const uint8_t* want = reinterpret_cast<const uint8_t*>(ref.data()) + f * kI420;
    double err[2] = {0, 0};
    for (size_t y = 0; y < kH; ++y)
      for (size_t x = 0; x < kW / 2; ++x)
        for (int c = 0; c < 2; ++c) {
          const double d = double(got[y * kW * 2 + x * 4 + 1 + 2 * c]) -
                           double(want[kW * kH + c * (kW * kH / 4) + (y / 2) * (kW / 2) + x]);
          err[c] += d * d;
        }
    for (int c = 0; c < 2; ++c) {
      const double mse = err[c] / double(kH * kW / 2);
      const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
      EXPECT_GE(psnr, 35.0) << "frame " << f * 10 << (c ? " V" : " U");
    }
  }
}

// The left channel of the WAV file the audio renderer kept (16-bit
// stereo) over all but its first and last second: the tone's frequency
// from its rising zero crossings, and its level in dB of full scale.
struct Tone {
  double hz = 0;
  double db = -999;
};

Tone MeasureTone(const std::string& wav) {
  Tone t;
  const std::string data = velktest::read_file(wav);
  if (data.size() < 44 + 3 * 48000 * 4) return t;
  const size_t frames = (data.size() - 44) / 4;
  auto left = [&](size_t i) {
    int16_t v;
    memcpy(&v, data.data() + 44 + i * 4, 2);
    return double(v);
  };
  double sum = 0, first = -1, last = -1;
  int rises = 0;
  for (size_t i = 48000; i + 48000 < frames; ++i) {
    const double a = left(i), b = left(i + 1);
    sum += a * a;
    if (a < 0 && b >= 0) {
      const double at = double(i) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++rises;
    }
  }
  const double n = double(frames - 2 * 48000);
  t.db = 20 * std::log10(std::sqrt(sum / n) / 32768.0);
  if (rises > 1) t.hz = (rises - 1) * 48000.0 / (last - first);
  return t;
}

// The tone the audio renderer kept, and the volume setting's gain on it:
// 50 halves it (-6.02 dB), 250 raises a -20 dBFS tone by 7.96 dB.
TEST_F(PlaybackTest, VolumeScalesTheKeptTone) {
  NEED_FFMPEG(kH264AacMp4);
  const std::string quiet = Need(kQuietToneMp4);
  auto play = [&](const std::string& path, int32_t volume) {
    Settings("Keep=1\n");
    const std::string wav = root_.path() + "/c/velk-keep/DirectSound.wav";
    std::remove(wav.c_str());
    PbtInfo info;
    PbtPlay(reinterpret_cast<const WCHAR*>(Wide(path).c_str()), 1, 0, volume, kWait, &info);
    EXPECT_EQ(VLQ_PB_EC_SUCCESS, info.create);
    EXPECT_EQ(1, info.events);
    return MeasureTone(wav);
  };
  const Tone full = play(path_kH264AacMp4, 0);
  EXPECT_NEAR(1000, full.hz, 1);
  const Tone half = play(path_kH264AacMp4, 50);
  EXPECT_NEAR(1000, half.hz, 1);
  EXPECT_NEAR(-6.02, half.db - full.db, 0.1);

  const Tone soft = play(quiet, 100);
  EXPECT_NEAR(-23.01, soft.db, 0.2);  // the RMS of a -20 dBFS peak
  const Tone raised = play(quiet, 250);
  EXPECT_NEAR(1000, raised.hz, 1);
  EXPECT_NEAR(7.96, raised.db - soft.db, 0.1);
}

// Double rate: the presented time stamps step by half a frame period, and
// the end comes once.
TEST_F(PlaybackTest, DoubleRateHalvesTheStepAndEndsOnce) {
  NEED_FFMPEG(kH264AacMp4);
  Settings("Keep=1\n");
  PbtInfo info;
  PbtPlay(reinterpret_cast<const WCHAR*>(Wide(path_kH264AacMp4).c_str()), 1, 4, 50, kWait, &info);
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, info.create);
  EXPECT_TRUE(info.ended);
  EXPECT_EQ(1, info.events);
  const std::vector<KeptFrame> kept = ReadKept(root_.path() + "/c/velk-keep/EVR.framemd5");
  ASSERT_EQ(300u, kept.size());
  const double half = 10000000.0 * 1001 / 30000 / 2;
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_NEAR(half, double(kept[i].start - kept[i - 1].start), 2) << i;
}

// Seeking a transport stream while paused: the position reads back
// before the demultiplexer has read on from the new place, and the end
// comes once.
TEST_F(PlaybackTest, TsSeekWhilePausedReadsBack) {
  NEED_FFMPEG(kH264AacTs);
  int32_t events = 0;
  const int64_t back =
      PbtSeekWhilePaused(reinterpret_cast<const WCHAR*>(Wide(path_kH264AacTs).c_str()), 4000, kWait, &events);
  EXPECT_GE(back, 4000);
  EXPECT_LT(back, 10000);
  EXPECT_EQ(1, events);
}

// Seeking while paused: the position reads back, and after the resume the
// first new frame is the first key frame at or after 4.0 s.
TEST_F(PlaybackTest, SeekWhilePausedReadsBackAndResumesAtTheKeyFrame) {
  NEED_FFMPEG(kH264AacMp4);
  Settings("Keep=1\n");
  int32_t events = 0;
  const int64_t back = PbtSeekWhilePaused(reinterpret_cast<const WCHAR*>(Wide(path_kH264AacMp4).c_str()), 4000,
                                          kWait, &events);
  EXPECT_GE(back, 4000);
  EXPECT_LT(back, 10000);
  EXPECT_EQ(1, events);

  // The key frame's display index, by ffprobe.
  const std::string listing = velktest::run_capture(
      "ffprobe -v error -select_streams v -show_entries frame=pts_time,key_frame -of csv=p=0 " +
      velktest::Quote(path_kH264AacMp4));
  std::istringstream lines(listing);
  std::string line;
  int index = 0, key = -1;
  while (std::getline(lines, line) && key < 0) {
    int flag = 0;
    double time = 0;
    if (std::sscanf(line.c_str(), "%d,%lf", &flag, &time) != 2) continue;
    if (flag == 1 && time >= 4.0 - 1e-6) key = index;
    ++index;
  }
  ASSERT_GT(key, 0);
  const std::vector<std::string> expected =
      velktest::FrameMd5("-i " + velktest::Quote(path_kH264AacMp4), "-map 0:v -vf extractplanes=y");
  const std::vector<KeptFrame> kept = ReadKept(root_.path() + "/c/velk-keep/EVR.framemd5");
  // Frames before the seek follow the file; the first that breaks the run
  // is the first new one.
  size_t first_new = 0;
  while (first_new < kept.size() && first_new < expected.size() && kept[first_new].y_md5 == expected[first_new])
    ++first_new;
  ASSERT_LT(first_new, kept.size());
  EXPECT_EQ(expected[size_t(key)], kept[first_new].y_md5) << "first new frame " << first_new << ", key frame " << key;
}

// Names and records the creation refuses before it opens anything.
TEST_F(PlaybackTest, CreationChecksRecordAndName) {
  VLQ_PB_HANDLE h = 0;
  VLQ_PB_SOURCE_INFO source;
  PbtSource(reinterpret_cast<const WCHAR*>(u"/nowhere/a.mp4"), &source);
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBCreatePlaybackObject(nullptr, &source, nullptr));
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBCreatePlaybackObject(&h, nullptr, nullptr));
  source.dwVersion = 2;
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBCreatePlaybackObject(&h, &source, nullptr));
  source.dwVersion = 1;
  source.dwSourceType = 3;
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBCreatePlaybackObject(&h, &source, nullptr));
  source.dwSourceType = VLQ_PB_SOURCE_FILE;
  // No terminator within the record's 260 characters.
  for (WCHAR& c : source.wszFileName) c = u'a';
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBCreatePlaybackObject(&h, &source, nullptr));

  struct Case {
    const char16_t* name;
    int32_t code;
  } cases[] = {
      {u"/nowhere/clips.mp4/movie", VLQ_PB_EC_UNSUPPORTED},
      {u"/nowhere/movie", VLQ_PB_EC_UNSUPPORTED},
      {u"mp4", VLQ_PB_EC_INIT_FAILED},  // no full stop: compared whole
      {u"/nowhere/a.mkv", VLQ_PB_EC_UNSUPPORTED},
      {u"/nowhere/a.mp4.", VLQ_PB_EC_UNSUPPORTED},
      {u"/nowhere/A.MP4", VLQ_PB_EC_INIT_FAILED},  // an MP4 graph; the file is missing
      {u"/nowhere/a.Ts", VLQ_PB_EC_INIT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(c.code, Create(c.name, &h));
  }
}

TEST_F(PlaybackTest, HandleTableSlotsAndCookie) {
  NEED_FFMPEG(kH264Mp4);
  const std::u16string path = Wide(path_kH264Mp4);
  std::vector<VLQ_PB_HANDLE> handles(VLQ_PB_MAX_OBJECTS);
  for (VLQ_PB_HANDLE& h : handles) ASSERT_EQ(VLQ_PB_EC_SUCCESS, Create(path, &h));
  VLQ_PB_HANDLE extra = 0;
  EXPECT_EQ(VLQ_PB_EC_OUT_OF_RESOURCE, Create(path, &extra));
  const VLQ_PB_HANDLE cookie = handles[0] & ~VLQ_PB_HANDLE(0x1F);
  EXPECT_NE(0u, cookie);
  for (int i = 0; i < VLQ_PB_MAX_OBJECTS; ++i) EXPECT_EQ(cookie | VLQ_PB_HANDLE(i), handles[i]);

  // Deleting two frees them; the next creation takes the lower.
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(handles[20]));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(handles[7]));
  int32_t type = 0;
  for (VLQ_PB_HANDLE bad : {handles[7], VLQ_PB_HANDLE(0), VLQ_PB_HANDLE(3), handles[3] ^ (cookie & (0u - cookie)),
                            handles[3] | 0x20u}) {
    EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBGetStreamInfo(bad, 1, &type)) << bad;
    EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBStartPlayback(bad)) << bad;
  }
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBDeletePlaybackObject(handles[7]));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, Create(path, &extra));
  EXPECT_EQ(handles[7], extra);
  handles[7] = extra;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, Create(path, &extra));
  EXPECT_EQ(handles[20], extra);
  for (VLQ_PB_HANDLE h : handles) EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
}

// Codes of the settings, queries and run-state rules on one object.
TEST_F(PlaybackTest, SettingsQueriesAndStates) {
  NEED_FFMPEG(kH264AacMp4);
  VLQ_PB_HANDLE h = 0;
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, Create(Wide(path_kH264AacMp4), &h));
  int32_t v = 0;
  int64_t position = 0;
  struct SetCase {
    int32_t id;
    int32_t value;
    int32_t code;
  } sets[] = {
      {VLQ_PB_SETTING_PLAYBACK_RATE, 5, VLQ_PB_EC_UNSUPPORTED}, {VLQ_PB_SETTING_PLAYBACK_RATE, 0, VLQ_PB_EC_UNSUPPORTED},
      {VLQ_PB_SETTING_PLAYBACK_RATE, 2, VLQ_PB_EC_SUCCESS},     {VLQ_PB_SETTING_PLAYBACK_RATE, 3, VLQ_PB_EC_SUCCESS},
      {VLQ_PB_SETTING_VOLUME, 1001, VLQ_PB_EC_INVALID_PARAM},   {VLQ_PB_SETTING_VOLUME, -1, VLQ_PB_EC_INVALID_PARAM},
      {VLQ_PB_SETTING_VOLUME, 100, VLQ_PB_EC_SUCCESS},          {VLQ_PB_SETTING_VOLUME, 250, VLQ_PB_EC_SUCCESS},
      {VLQ_PB_SETTING_ASPECT_RATIO, 3, VLQ_PB_EC_INVALID_PARAM}, {VLQ_PB_SETTING_ASPECT_RATIO, 1, VLQ_PB_EC_SUCCESS},
      {0x20005, 1, VLQ_PB_EC_INVALID_PARAM},                    {2, 1, VLQ_PB_EC_INVALID_PARAM},
      {VLQ_PB_SETTING_VIDEO_RENDERER, VLQ_PB_RENDERER_EVR, VLQ_PB_EC_SUCCESS},
  };
  for (const SetCase& c : sets) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
    EXPECT_EQ(c.code, VelkPBSetCurrSettings(h, c.id, &c.value));
  }
  struct GetCase {
    int32_t id;
    int32_t value;
  } gets[] = {{VLQ_PB_SETTING_PLAYBACK_RATE, 3}, {VLQ_PB_SETTING_VOLUME, 250}, {VLQ_PB_SETTING_ASPECT_RATIO, 1},
              {VLQ_PB_SETTING_VIDEO_RENDERER, VLQ_PB_RENDERER_EVR}};
  for (const GetCase& c : gets) {
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetCurrSettings(h, c.id, &v)) << c.id;
    EXPECT_EQ(c.value, v) << c.id;
  }
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_VOLUME, nullptr));
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_VOLUME, nullptr));
  // Position only while running or paused.
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_POSITION, &position));
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_POSITION, &position));
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBPausePlayback(h));
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBRepaintVideo(h));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStopPlayback(h));

  int32_t mask = 0;
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBGetSystemSupported(0, &mask));
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBGetSystemSupported(2, &mask));
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBGetSystemSupported(1, nullptr));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetSystemSupported(1, &mask));
  EXPECT_EQ(VLQ_PB_RENDERER_VMR7 | VLQ_PB_RENDERER_VMR9 | VLQ_PB_RENDERER_EVR, mask);
  for (int32_t item : {0, 4}) {
    EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBGetVideoInfo(h, item, &v));
    EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBGetAudioInfo(h, item, &v));
  }
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBGetStreamInfo(h, 3, &v));
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBGetDuration(h, nullptr));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetDXVASupported(h, &v));
  EXPECT_EQ(1, v);  // after connecting to the EVR the decoder offers NV12 first
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetCurrSettings(h, VLQ_PB_SETTING_DXVA, &v));
  EXPECT_EQ(0, v);  // the probe leaves hardware decoding off
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBPlaybackVideoSample(0, nullptr));
  const BYTE byte = 0;
  VLQ_PB_VIDEO_SAMPLE sample = {1, 0, 0, 1, &byte};
  EXPECT_EQ(VLQ_PB_EC_UNSUPPORTED, VelkPBPlaybackVideoSample(h, &sample));

  // Running and paused.
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStartPlayback(h));
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBStartPlayback(h));
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &v));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBRepaintVideo(h));
  ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBPausePlayback(h));
  EXPECT_EQ(VLQ_PB_EC_ERROR_STATE, VelkPBPausePlayback(h));
  // A position whose 100-ns value would overflow.
  position = INT64_MAX / 1000;
  EXPECT_EQ(VLQ_PB_EC_INVALID_PARAM, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_POSITION, &position));
  position = 2000;
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetCurrSettings(h, VLQ_PB_SETTING_POSITION, &position));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetVideoWindowPosition(h, 10, 20, 651, 501));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStopPlayback(h));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBStopPlayback(h));
  EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(h));
}

// The window reaches each renderer with the child style, the owner and the
// rectangle as width right - left, height bottom - top (the EVR: the
// window and the rectangle as given), at creation and when moved.
TEST_F(PlaybackTest, RendererGetsTheWindowAndRectangle) {
  NEED_FFMPEG(kH264AacMp4);
  velktest::OwnerWindow parent;
  HWND owner = parent.get();
  ASSERT_TRUE(owner);
  const std::string h = parent.hex();
  const std::string windowed = "style=0x42000000 owner=" + h;
  const std::string evr = "window=" + h;
  const std::string keep = root_.path() + "/c/velk-keep/";
  auto line = [&](const char* renderer) { return velktest::read_file(keep + renderer + ".framemd5.window"); };
  struct Case {
    const char* extra;
    const char* windows;
    int32_t type;
    const char* name;
    const char* head;  // of the window line
  } cases[] = {
      {"", "6.1", VLQ_PB_RENDERER_EVR, "EVR", evr.c_str()},
      {"", "5.1", VLQ_PB_RENDERER_VMR9, "VMR9", windowed.c_str()},
      {"VMR9=unavailable\n", "5.1", VLQ_PB_RENDERER_VMR7, "VMR7", windowed.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(keep);
    Settings(std::string("Keep=1\n") + c.extra, c.windows);
    VLQ_PB_SOURCE_INFO source;
    PbtSource(reinterpret_cast<const WCHAR*>(Wide(path_kH264AacMp4).c_str()), &source);
    VLQ_PB_HANDLE pb = 0;
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBCreatePlaybackObject(&pb, &source, owner));
    int32_t type = 0;
    ASSERT_EQ(VLQ_PB_EC_SUCCESS, VelkPBGetCurrSettings(pb, VLQ_PB_SETTING_VIDEO_RENDERER, &type));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(std::string(c.head) + " left=0 top=0 width=640 height=480\n", line(c.name));
    EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBSetVideoWindowPosition(pb, 10, 20, 651, 501));
    EXPECT_EQ(std::string(c.head) + " left=10 top=20 width=641 height=481\n", line(c.name));
    EXPECT_EQ(VLQ_PB_EC_SUCCESS, VelkPBDeletePlaybackObject(pb));
  }
}

// The renderer by Windows version with one fallback, and the audio
// renderers' names.
TEST_F(PlaybackTest, RendererChoiceAndFallback) {
  NEED_FFMPEG(kH264AacMp4);
  const std::string video_only = Need(kH264Mp4);
  struct Case {
    const char* extra;
    const char* windows;
    bool audio;
    int32_t create;
    int32_t renderer;
  } cases[] = {
      {"", "5.1", true, VLQ_PB_EC_SUCCESS, VLQ_PB_RENDERER_VMR9},
      {"", "6.1", true, VLQ_PB_EC_SUCCESS, VLQ_PB_RENDERER_EVR},
      {"EVR=unavailable\n", "", true, VLQ_PB_EC_SUCCESS, VLQ_PB_RENDERER_VMR9},
      {"EVR=unavailable\nVMR9=unavailable\n", "", true, VLQ_PB_EC_INIT_FAILED, 0},
      {"VMR9=unavailable\n", "5.1", true, VLQ_PB_EC_SUCCESS, VLQ_PB_RENDERER_VMR7},
      {"Hide=DirectSound\n", "", true, VLQ_PB_EC_SUCCESS, VLQ_PB_RENDERER_EVR},
      {"Hide=DirectSound, WaveOut\n", "", true, VLQ_PB_EC_INIT_FAILED, 0},
      {"Hide=DirectSound, WaveOut\n", "", false, VLQ_PB_EC_SUCCESS, VLQ_PB_RENDERER_EVR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.extra << " Windows " << c.windows << (c.audio ? " audio" : " video"));
    Settings(c.extra, c.windows);
    PbtInfo info;
    PbtPlay(reinterpret_cast<const WCHAR*>(Wide(c.audio ? path_kH264AacMp4 : video_only).c_str()), 0, 0, 0, 0,
            &info);
    EXPECT_EQ(c.create, info.create);
    if (c.create == VLQ_PB_EC_SUCCESS) {
      EXPECT_EQ(c.renderer, info.renderer);
    }
  }
}

// Files the graph cannot play: the creation fails and frees its slot, or
// (a cut file) plays what is there and ends once.
TEST_F(PlaybackTest, BadInputFailsCleanly) {
  NEED_FFMPEG(kH264AacMp4);
  const std::string folder = root_.path();
  const std::string whole = velktest::read_file(path_kH264AacMp4);
  const std::string ts = velktest::read_file(Need(kH264AacTs));
  velktest::write_file(folder + "/empty.mp4", "");
  std::string noise(200000, '\0');
  unsigned seed = 12345;
  for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  velktest::write_file(folder + "/noise.mp4", noise);
  velktest::write_file(folder + "/ts_named.mp4", ts);
  velktest::write_file(folder + "/half.mp4", whole.substr(0, whole.size() / 2));
  mkdir((folder + "/folder.mp4").c_str(), 0755);
  struct Case {
    std::string path;
    bool plays;
  } cases[] = {
      {folder + "/missing.mp4", false}, {folder + "/empty.mp4", false},    {folder + "/folder.mp4", false},
      {folder + "/noise.mp4", false},   {folder + "/ts_named.mp4", false}, {Need(kH264Ac3Mp4), false},
      {folder + "/half.mp4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PbtInfo info;
    PbtPlay(reinterpret_cast<const WCHAR*>(Wide(c.path).c_str()), 1, 0, 0, kWait, &info);
    if (!c.plays) {
      EXPECT_EQ(VLQ_PB_EC_INIT_FAILED, info.create);
      continue;
    }
    // The cut file's moov is at its end (no faststart): only a file whose
    // index survived plays.
    if (info.create == VLQ_PB_EC_SUCCESS) {
      EXPECT_TRUE(info.ended);
      EXPECT_EQ(1, info.events);
    } else {
      EXPECT_EQ(VLQ_PB_EC_INIT_FAILED, info.create);
    }
  }
  // No slot was kept by the failures.
  std::vector<VLQ_PB_HANDLE> handles(VLQ_PB_MAX_OBJECTS);
  for (VLQ_PB_HANDLE& h : handles) ASSERT_EQ(VLQ_PB_EC_SUCCESS, Create(Wide(path_kH264AacMp4), &h));
  for (VLQ_PB_HANDLE h : handles) VelkPBDeletePlaybackObject(h);
}

}  // namespace
