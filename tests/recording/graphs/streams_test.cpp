// Elementary-stream callbacks, file splitting with its events, and the
// card's transport stream recorded to TS and MP4, each checked with
// ffprobe, ffmpeg and cmp.
#include <algorithm>
#include <filesystem>

#include "file_size_limit.h"
#include "graph_fixture.h"

namespace recgraphs {
namespace {

// Bytes each callback received, in order.
struct EsSink {
  std::mutex lock;
  std::string video, audio;
  int videoCalls = 0, audioCalls = 0;
  static void CALLBACK OnVideo(VLQ_REC_ES_CALLBACK_DATA* d) {
    auto* self = static_cast<EsSink*>(d->lpCallbackUserData);
    std::lock_guard<std::mutex> hold(self->lock);
    self->video.append(reinterpret_cast<const char*>(d->lpData), d->dwDataLength);
    ++self->videoCalls;
  }
  static void CALLBACK OnAudio(VLQ_REC_ES_CALLBACK_DATA* d) {
    auto* self = static_cast<EsSink*>(d->lpCallbackUserData);
    std::lock_guard<std::mutex> hold(self->lock);
    self->audio.append(reinterpret_cast<const char*>(d->lpData), d->dwDataLength);
    ++self->audioCalls;
  }
  int Calls() {
    std::lock_guard<std::mutex> hold(lock);
    return videoCalls + audioCalls;
  }
};

class StreamsTest : public GraphTest {
 protected:
  std::string Save(const std::string& name, const std::string& bytes) {
    std::string path = root_.path() + "/" + name;
    velktest::write_file(path, bytes);
    return path;
  }

  // Records like Record() but pushes pictures (with their audio) until the
  // event callback has announced `files` files, then `tail` more pictures,
  // so the count does not hang on how much the encoder makes of each
  // picture. The pictures pushed, or -1 when the recording did not start.
  int RecordUntilAnnounced(const RecordSpec& spec, FileEvents& events, size_t files, int tail, int most) {
    VLQ_REC_HANDLE h = Create();
    if (!h) return -1;
    LONG r = Configure(h, spec, &events);
    if (r == 0) r = api_.VelkRECStart(h);
    int pictures = 0, after = -1;
    if (r == 0) {
      constexpr LONG kEnough = 0x7EADBEEF;  // not a result of the API
      auto push = [&](VLQ_REC_HANDLE handle, VLQ_REC_SAMPLE* sample) -> LONG {
        if (sample->dwMediaType == VLQ_REC_INPUTTYPE_RAWVIDEO) {
          if (after < 0) {
            std::lock_guard<std::mutex> hold(events.lock);
            if (events.names.size() >= files) after = 0;
          }
          if (after >= tail) return kEnough;
          if (after >= 0) ++after;
          ++pictures;
        }
        return api_.VelkRECProcessInput(handle, sample);
      };
      const LONG pushed = velkrecdemo::PushMedia(push, h, spec.format, most);
      EXPECT_TRUE(pushed == 0 || pushed == kEnough) << pushed;
      EXPECT_EQ(api_.VelkRECStop(h), 0);
    }
    EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
    return r == 0 ? pictures : -1;
  }

  // The files in the output folder, sorted.
  std::vector<std::string> OutputFiles() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_.path() + "/c/recgraphs"))
      out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// H.264 and AAC reach the application alone (no file): the bytes
// concatenate into streams that ffprobe and ffmpeg read whole.
TEST_F(StreamsTest, EsCallbacksDeliverDecodableStreamsWithoutAFile) {
  for (DWORD container : {DWORD(VLQ_REC_OUTPUTTYPE_MP4), DWORD(VLQ_REC_OUTPUTTYPE_TS)}) {
    SCOPED_TRACE(container);
    EsSink sink;
    RecordSpec spec;
    spec.container = container;
    spec.encoder = VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC;
    spec.format.width = 320;
    spec.format.height = 240;
    spec.frames = 300;
    spec.configure = [&](const rectest::Api& api, VLQ_REC_HANDLE h) {
      VLQ_REC_ES_CALLBACK_INFO info = {1, EsSink::OnVideo, EsSink::OnAudio, &sink, &sink};
      ASSERT_EQ(api.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &info), 0);
    };
    ASSERT_EQ(Record(spec), 0) << TraceText();
    EXPECT_TRUE(OutputFiles().empty());

    std::string h264 = Save("es.h264", sink.video);
    Fields v = ProbeStream(h264, "v", "-f h264");
    EXPECT_EQ(Field(v, "codec_name"), "h264");
    EXPECT_EQ(Field(v, "width"), "320");
    EXPECT_EQ(Field(v, "nb_read_frames"), "300");
    EXPECT_EQ(DecodeErrors(h264), "");

    std::string aac = Save("es.aac", sink.audio);
    Fields a = ProbeStream(aac, "a", "-f aac");
    EXPECT_EQ(Field(a, "codec_name"), "aac");
    EXPECT_EQ(Field(a, "sample_rate"), "48000");
    EXPECT_GE(std::atoi(Field(a, "nb_read_frames").c_str()), 93);  // 2 s of 1024-sample frames
    EXPECT_EQ(DecodeErrors(aac), "");
    EXPECT_NEAR(ToneFrequency(aac), 1000.0, 5.0);
  }
}

// Only the stream whose callback is set gets a branch, and a file is
// written beside it.
TEST_F(StreamsTest, VideoCallbackAloneBesideAFile) {
  EsSink sink;
  RecordSpec spec;
  spec.container = VLQ_REC_OUTPUTTYPE_TS;
  spec.encoder = VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC;
  spec.format.width = 320;
  spec.format.height = 240;
  spec.frames = 30;
  spec.file = Out("both.ts");
  spec.configure = [&](const rectest::Api& api, VLQ_REC_HANDLE h) {
    VLQ_REC_ES_CALLBACK_INFO info = {1, EsSink::OnVideo, nullptr, &sink, nullptr};
    ASSERT_EQ(api.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &info), 0);
  };
  ASSERT_EQ(Record(spec), 0) << TraceText();
  EXPECT_EQ(sink.audioCalls, 0);
  EXPECT_EQ(Field(ProbeStream(Save("v.h264", sink.video), "v", "-f h264"), "nb_read_frames"), "30");
  EXPECT_EQ(Field(ProbeStream(Local(spec.file), "v"), "nb_read_frames"), "30");
  EXPECT_EQ(Field(ProbeStream(Local(spec.file), "a"), "codec_name"), "aac");
}

// Clearing the callbacks while recording: no call reaches them once the
// clear has returned.
TEST_F(StreamsTest, ClearingEsCallbacksWhileRecordingStopsThem) {
  EsSink sink;
  RecordSpec spec;
  spec.container = VLQ_REC_OUTPUTTYPE_MP4;
  spec.format.width = 160;
  spec.format.height = 120;
  VLQ_REC_HANDLE h = Create();
  ASSERT_EQ(Configure(h, spec, nullptr), 0);
  VLQ_REC_ES_CALLBACK_INFO info = {1, EsSink::OnVideo, EsSink::OnAudio, &sink, &sink};
  ASSERT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &info), 0);
  ASSERT_EQ(api_.VelkRECStart(h), 0) << TraceText();
  ASSERT_EQ(velkrecdemo::PushMedia(api_.VelkRECProcessInput, h, spec.format, 30), 0);
  ASSERT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, nullptr), 0);
  const int atClear = sink.Calls();
  EXPECT_GT(atClear, 0);
  ASSERT_EQ(velkrecdemo::PushMedia(api_.VelkRECProcessInput, h, spec.format, 30), 0);
  EXPECT_EQ(api_.VelkRECStop(h), 0);
  EXPECT_EQ(sink.Calls(), atClear);
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
}

// Split by duration (MP4) and by size (TS, AVI): every file on disk was
// announced, each reads back, and the pictures add up to what was pushed.
// The pushing goes on until the splits happened, whatever the encoder's
// output per picture on this machine.
TEST_F(StreamsTest, SplitFilesAreAnnouncedValidAndComplete) {
  const struct {
    const char* name;
    DWORD container;
    DWORD property;
    DWORD value;
    int minFiles;
  } cases[] = {
      {"split.mp4", VLQ_REC_OUTPUTTYPE_MP4, VLQ_REC_OUTPUTINFO_FILESIZE_DURATION, 1000, 3},
      {"split.ts", VLQ_REC_OUTPUTTYPE_TS, VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, 1, 2},
      {"split.avi", VLQ_REC_OUTPUTTYPE_AVI, VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, 10, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_.path() + "/c/recgraphs");
    std::filesystem::create_directories(root_.path() + "/c/recgraphs");
    FileEvents events;
    RecordSpec spec;
    spec.container = c.container;
    // Raw AVI pictures of 600 kB pass the multiplexer's smallest limit
    // (10 MB) within about 17 pictures; the TS at 8 Mbit/s passes 1 MB
    // within about 100.
    spec.format.width = c.container == VLQ_REC_OUTPUTTYPE_AVI ? 640 : 320;
    spec.format.height = c.container == VLQ_REC_OUTPUTTYPE_AVI ? 480 : 240;
    spec.file = Out(c.name);
    spec.configure = [&](const rectest::Api& api, VLQ_REC_HANDLE h) {
      DWORD v = c.value, kbps = 8000;
      ASSERT_EQ(api.VelkRECSetOutputProperty(h, c.property, &v), 0);
      ASSERT_EQ(api.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_BITRATE, &kbps), 0);
    };
    // A second of pictures after the last wanted file was announced.
    const int pushed = RecordUntilAnnounced(spec, events, size_t(c.minFiles), 30, 3000);
    ASSERT_GT(pushed, 0) << TraceText();

    std::vector<std::string> announced;
    for (const std::string& n : events.names) announced.push_back(Local(n));
    std::sort(announced.begin(), announced.end());
    std::vector<std::string> files = OutputFiles();
    EXPECT_EQ(announced, files);
    EXPECT_GE(int(files.size()), c.minFiles);
    int frames = 0;
    for (const std::string& f : files) {
      Fields v = ProbeStream(f, "v");
      EXPECT_EQ(DecodeErrors(f), "") << f;
      EXPECT_EQ(StreamCount(f), 2) << f;
      // The AVI multiplexer's drop mode keeps a thinned picture's slot as
      // an empty chunk, which the decoder does not count; how many it thins
      // depends on the machine's load, so AVI counts its slots.
      frames += std::atoi(Field(v, c.container == VLQ_REC_OUTPUTTYPE_AVI ? "nb_frames" : "nb_read_frames").c_str());
    }
    EXPECT_EQ(frames, pushed);
  }
}

// The card's own transport stream (an ffmpeg-made TS with video on PID 68
// and audio on PID 69), pushed in blocks.
class HwStreamTest : public StreamsTest {
 protected:
  void SetUp() override {
    StreamsTest::SetUp();
    source_ = root_.path() + "/card.ts";
    std::string log = velktest::run_capture(
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=30000/1001 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t 2 -c:v libx264 -preset ultrafast -g 30 -bf 0 -pix_fmt yuv420p "
        "-c:a aac -ac 2 -b:a 128k -streamid 0:68 -streamid 1:69 -f mpegts \"" +
        source_ + "\" 2>&1");
    ASSERT_TRUE(velktest::file_exists(source_)) << log;
  }

  LONG RecordHw(DWORD container, const std::string& file, EsSink* sink = nullptr) {
    VLQ_REC_HANDLE h = Create();
    LONG r = api_.VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_HWSTREAM, container);
    std::u16string name = Wide(file);
    if (r == 0) r = api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, file.empty() ? nullptr : (void*)name.c_str());
    if (r == 0 && sink) {
      VLQ_REC_ES_CALLBACK_INFO info = {1, EsSink::OnVideo, EsSink::OnAudio, sink, sink};
      r = api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &info);
    }
    if (r == 0) r = api_.VelkRECStart(h);
    if (r == 0) {
      std::string ts = velktest::read_file(source_);
      for (size_t pos = 0; pos < ts.size(); pos += 188 * 7) {
        size_t n = std::min<size_t>(188 * 7, ts.size() - pos);
        VLQ_REC_SAMPLE s = {1, VLQ_REC_INPUTTYPE_HWSTREAM, 0, DWORD(n), 0, reinterpret_cast<BYTE*>(&ts[pos])};
        EXPECT_EQ(api_.VelkRECProcessInput(h, &s), 0);
      }
      EXPECT_EQ(api_.VelkRECStop(h), 0);
    }
    EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
    return r;
  }

  // "pts,flags,size" of every packet of one stream.
  static std::vector<std::string> Packets(const std::string& file, const std::string& kind) {
    return velktest::ProbeCsv(file, "-select_streams " + kind + " -show_entries packet=pts_time,flags");
  }

  std::string source_;
};

TEST_F(HwStreamTest, TsRecordingKeepsTheCardStreamByteForByte) {
  std::string file = Out("card_copy.ts");
  ASSERT_EQ(RecordHw(VLQ_REC_OUTPUTTYPE_TS, file), 0) << TraceText();
  EXPECT_EQ(velktest::run_capture("cmp \"" + source_ + "\" \"" + Local(file) + "\" 2>&1"), "");
}

TEST_F(HwStreamTest, TsRecordingWithCallbacksStillCopiesTheStream) {
  EsSink sink;
  std::string file = Out("card_copy.ts");
  ASSERT_EQ(RecordHw(VLQ_REC_OUTPUTTYPE_TS, file, &sink), 0) << TraceText();
  EXPECT_EQ(velktest::run_capture("cmp \"" + source_ + "\" \"" + Local(file) + "\" 2>&1"), "");
  EXPECT_EQ(Field(ProbeStream(Save("v.h264", sink.video), "v", "-f h264"), "nb_read_frames"), "60");
  EXPECT_EQ(DecodeErrors(Save("a.aac", sink.audio)), "");
  EXPECT_EQ(size_t(sink.audioCalls), Packets(source_, "a").size());
  EXPECT_EQ(size_t(sink.videoCalls), Packets(source_, "v").size());
}

// Packets of one stream as (time from the first video packet, flags).
struct Packet {
  double time;
  std::string flags;
};

std::vector<Packet> Relative(const std::vector<std::string>& lines, double origin) {
  std::vector<Packet> out;
  for (const std::string& l : lines) {
    size_t comma = l.find(',');
    double t = std::atof(l.c_str()) - origin;
    if (t < -0.0005) continue;  // before the first picture: not in a file that starts at it
    out.push_back({t, comma == std::string::npos ? "" : l.substr(comma + 1)});
  }
  return out;
}

// Every packet from the first picture on, with its time and key flag.
TEST_F(HwStreamTest, Mp4RecordingHoldsTheSamePackets) {
  std::string file = Out("card.mp4");
  ASSERT_EQ(RecordHw(VLQ_REC_OUTPUTTYPE_MP4, file), 0) << TraceText();
  const std::string mp4 = Local(file);
  EXPECT_EQ(DecodeErrors(mp4), "");
  std::vector<std::string> srcVideo = Packets(source_, "v"), outVideo = Packets(mp4, "v");
  ASSERT_FALSE(srcVideo.empty());
  ASSERT_FALSE(outVideo.empty());
  const double srcOrigin = std::atof(srcVideo[0].c_str()), outOrigin = std::atof(outVideo[0].c_str());
  for (const char* kind : {"v", "a"}) {
    SCOPED_TRACE(kind);
    std::vector<Packet> want = Relative(Packets(source_, kind), srcOrigin), got = Relative(Packets(mp4, kind), outOrigin);
    EXPECT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i].time, want[i].time, 0.0015) << i;
      EXPECT_EQ(got[i].flags.substr(0, 1), want[i].flags.substr(0, 1)) << i;
    }
  }
  EXPECT_EQ(Field(ProbeStream(mp4, "v"), "nb_read_frames"), "60");
}

// A volume that fills during an MP4 recording of the card's stream: the
// file stops while its index still fits and reads back; the stop reports
// the full disk, and the log names the error.
TEST_F(HwStreamTest, Mp4RecordingOnAFullDiskKeepsAReadableFileAndReportsIt) {
  const std::string big = root_.path() + "/noisy.ts";
  std::string made = velktest::run_capture(
      "ffmpeg -nostdin -v error -f lavfi -i \"nullsrc=s=320x240:r=30000/1001:d=4,geq=lum='random(1)*255':cb=128:"
      "cr=128\" -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=4 -c:v libx264 -preset ultrafast -qp 12 "
      "-g 30 -pix_fmt yuv420p -c:a aac -ac 2 -streamid 0:68 -streamid 1:69 -f mpegts \"" + big + "\" 2>&1");
  const std::string ts = velktest::read_file(big);
  constexpr uint64_t kVolume = uint64_t(3) << 19;  // 1.5 MiB
  ASSERT_GT(ts.size(), 2 * kVolume) << made;
  velktest::write_file(root_.path() + "/platform.ini", "[DiskFree]\nC=" + std::to_string(kVolume) + "\n");

  const std::string file = Out("full.mp4");
  const std::u16string name = Wide(file);
  VLQ_REC_HANDLE h = Create();
  ASSERT_EQ(api_.VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_HWSTREAM, VLQ_REC_OUTPUTTYPE_MP4), 0);
  ASSERT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, (void*)name.c_str()), 0);
  ASSERT_EQ(api_.VelkRECStart(h), 0) << TraceText();
  LONG stopped = 0;
  {
    velktest::FileSizeLimit full(kVolume);
    ASSERT_TRUE(full.ok());
    std::string data = ts;
    for (size_t pos = 0; pos < data.size(); pos += 188 * 70) {
      size_t n = std::min<size_t>(188 * 70, data.size() - pos);
      VLQ_REC_SAMPLE s = {1, VLQ_REC_INPUTTYPE_HWSTREAM, 0, DWORD(n), 0, reinterpret_cast<BYTE*>(&data[pos])};
      api_.VelkRECProcessInput(h, &s);
    }
    stopped = api_.VelkRECStop(h);
  }
  EXPECT_EQ(stopped, LONG(HRESULT_FROM_WIN32(ERROR_DISK_FULL))) << TraceText();
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
  const std::vector<std::string> log = Messages();
  const std::string exitLine = "[WARN] [VelkEncoderAPI] [VelkRECStop] [EXIT] hr=" + std::to_string(stopped);
  EXPECT_NE(std::find(log.begin(), log.end(), exitLine), log.end());

  const std::string mp4 = Local(file);
  ASSERT_TRUE(velktest::file_exists(mp4));
  EXPECT_LE(std::filesystem::file_size(mp4), kVolume);
  EXPECT_GT(velktest::FormatDuration(mp4), 0.1);
  EXPECT_EQ(StreamCount(mp4), 2);
  EXPECT_EQ(DecodeErrors(mp4), "");
}

}  // namespace
}  // namespace recgraphs
