// The Velkora file writer in graphs fed by the scripted source: split by
// duration, size and request into the names its callback hears, each file
// beginning at a key frame (checked with ffprobe), nothing lost.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "outside_media.h"
#include "streams.h"
#include "probe.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_filewriter.h"
#include "velk_platform.h"

namespace fwtest {
namespace {

namespace vt = velk::dstest;
using outsidetest::Bytes;
using outsidetest::HostPath;
using Names = outsidetest::ToldNames;

constexpr REFERENCE_TIME kFrame = 400000;  // 25 fps

// A byte stream in untimed samples of `sample` bytes.
std::vector<vt::ScriptItem> StreamItems(const Bytes& stream, size_t sample) {
  std::vector<vt::ScriptItem> items;
  for (size_t pos = 0; pos < stream.size(); pos += sample) {
    vt::ScriptItem it;
    it.data.assign(stream.begin() + long(pos), stream.begin() + long(std::min(stream.size(), pos + sample)));
    it.has_time = it.has_stop = false;
    items.push_back(std::move(it));
  }
  return items;
}

class FileWriterTest : public outsidetest::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    ASSERT_TRUE(velktest::register_module("velkfilewriter"));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkFileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&writer_)));
    ASSERT_HR(S_OK, writer_->QueryInterface(IID_IVelkFileWriterControl, reinterpret_cast<void**>(&control_)));
  }

  // The recording library's set-up: mode, size limit, name, duration,
  // callback.
  void Configure(const std::u16string& name, ULONGLONG limitKB, DWORD durationMs) {
    ULONGLONG zero = 0;
    ASSERT_HR(S_OK, control_->SetMode(3, 0));
    ASSERT_HR(S_OK, control_->SetFileSizeLimit(limitKB, &zero));
    control_->SetFileName(name.c_str(), nullptr);
    ASSERT_HR(S_OK, control_->SetParam(VLQ_FILEWRITER_PARAM_DURATION, &durationMs));
    ASSERT_HR(S_OK, control_->SetFileCallback(outsidetest::RecordFileName, &names_));
  }

  // Runs source [-> hook] -> writer to the end.
  void Run(const CMediaType& mt, std::vector<vt::ScriptItem> items, vt::PassThroughFilter* hook = nullptr) {
    vt::GraphRunner g;
    ASSERT_TRUE(g.ok());
    CComPtr<IBaseFilter> src(vt::ScriptedSource::Create(mt, 4, 512 * 1024));
    static_cast<vt::ScriptedSource*>(src.p)->SetScript(std::move(items));
    ASSERT_HR(S_OK, g.Add(src, u"source"));
    ASSERT_HR(S_OK, g.Add(writer_, u"Velkora FileWrite Filter"));
    if (hook) {
      CComPtr<IBaseFilter> h(hook);
      ASSERT_HR(S_OK, g.Chain({src, h, writer_}));
      ASSERT_HR(S_OK, g.RunToEnd(20000));
    } else {
      ASSERT_HR(S_OK, g.Connect(src, writer_));
      ASSERT_HR(S_OK, g.RunToEnd(20000));
    }
  }

  // Frame numbers (in the whole stream) at which each told file starts,
  // checked to be key frames with ffprobe; the files' bytes together must
  // equal `all`.
  std::vector<int> CheckSeries(const Bytes& all, bool hevc) {
    std::vector<int> starts;
    Bytes joined;
    int frames = 0;
    for (size_t i = 0; i < names_.told.size(); ++i) {
      EXPECT_FALSE(names_.existed[i]) << "told after opening: " << outsidetest::Narrow(names_.told[i]);
      std::string path = HostPath(names_.told[i]);
      Bytes b = outsidetest::ReadBytes(path);
      joined.insert(joined.end(), b.begin(), b.end());
      std::vector<int> keys = outsidetest::KeyFlags(path, hevc ? "hevc" : "h264");
      EXPECT_TRUE(!keys.empty() && keys[0] == 1) << path << " does not start with a key frame";
      starts.push_back(frames);
      frames += int(keys.size());
    }
    EXPECT_TRUE(joined == all) << "the files do not hold the stream";
    return starts;
  }

  void ClearFolder() {
    std::filesystem::remove_all(HostPath(u"C:\\rec"));
    std::filesystem::create_directories(HostPath(u"C:\\rec"));
  }

  std::u16string Base(const char* ext) { return std::u16string(u"C:\\rec\\take") + outsidetest::Wide(ext); }

  CComPtr<IBaseFilter> writer_;
  CComPtr<IVelkFileWriterControl> control_;
};

TEST_F(FileWriterTest, SplitsTenSecondsEveryTwoSecondsAtKeyFrames) {
  // Key frames every 0.6 s, so a 2 s split waits for the next one.
  struct Case {
    const char* encoder;
    bool syncFlags;  // false: the key frames are found in the data
  } cases[] = {{"libx264", true}, {"libx264", false}, {"libx265", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoder) + (c.syncFlags ? " with sync flags" : " without sync flags"));
    const bool hevc = std::string(c.encoder) == "libx265";
    std::string path = outsidetest::MakeVideo(media_, c.encoder, 10, 25, 15);
    ASSERT_FALSE(path.empty());
    Bytes stream = outsidetest::ReadBytes(path);
    auto units = outsidetest::AccessUnits(stream, hevc);
    ASSERT_EQ(units.size(), 250u);
    names_ = Names();
    ClearFolder();
    Configure(Base(hevc ? ".hevc" : ".h264"), 0, 2000);
    CMediaType mt = vt::MakeType(MEDIATYPE_Video, hevc ? MEDIASUBTYPE_HEVC : MEDIASUBTYPE_H264);
    Run(mt, outsidetest::VideoItems(units, kFrame, hevc, c.syncFlags));
    ASSERT_EQ(names_.told.size(), 5u);
    EXPECT_EQ(names_.told[0], Base(hevc ? ".hevc" : ".h264"));
    EXPECT_EQ(names_.told[1], hevc ? u"C:\\rec\\take_1.hevc" : u"C:\\rec\\take_1.h264");
    // Each file lasts at least 2 s and ends before the next key frame after
    // that: frames 0, 60 (2.4 s), 120, 180, 240.
    EXPECT_EQ(CheckSeries(stream, hevc), (std::vector<int>{0, 60, 120, 180, 240}));
    DWORD count = 0;
    ASSERT_HR(S_OK, control_->GetFileCount(&count));
    EXPECT_EQ(count, 5u);
  }
}

void CALLBACK CountNotes(DWORD value, LPVOID context) { static_cast<std::vector<DWORD>*>(context)->push_back(value); }

TEST_F(FileWriterTest, SplitsAByteStreamAtTheSizeLimit) {
  Configure(Base(".ts"), 4, 0xFFFFFFFF);  // 4 KB
  std::vector<DWORD> notes;
  ASSERT_HR(S_OK, control_->SetNotifyCallback(CountNotes, &notes));
  std::vector<vt::ScriptItem> items;
  Bytes all;
  for (int i = 0; i < 20; ++i) {
    vt::ScriptItem it;
    it.data.assign(1000, uint8_t(i));
    it.has_time = it.has_stop = false;
    all.insert(all.end(), it.data.begin(), it.data.end());
    items.push_back(std::move(it));
  }
  Run(vt::MakeType(MEDIATYPE_Stream, GUID_NULL), std::move(items));
  ASSERT_EQ(names_.told.size(), 5u);
  Bytes joined;
  for (size_t i = 0; i < names_.told.size(); ++i) {
    EXPECT_FALSE(names_.existed[i]);
    Bytes b = outsidetest::ReadBytes(HostPath(names_.told[i]));
    EXPECT_EQ(b.size(), 4000u);
    joined.insert(joined.end(), b.begin(), b.end());
  }
  EXPECT_TRUE(joined == all);
  ULONGLONG total = 0;
  ASSERT_HR(S_OK, control_->GetBytesWritten(&total));
  EXPECT_EQ(total, 20000u);
  // Each file was announced as opened and then closed.
  std::vector<DWORD> expect;
  for (int i = 0; i < 5; ++i)
    expect.insert(expect.end(), {VLQ_FILEWRITER_NOTIFY_FILE_OPENED, VLQ_FILEWRITER_NOTIFY_FILE_CLOSED});
  EXPECT_EQ(notes, expect);
}

TEST_F(FileWriterTest, SplitsATransportStreamWhereVideoKeyFramesBegin) {
  // An ffmpeg-made TS in samples of 40 packets, which fall anywhere in its
  // PES packets; each file must begin with the packet of a key frame.
  std::string ts = media_ + "/s.ts";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                         "sine=sample_rate=48000 -t 6 -pix_fmt yuv420p -c:v libx264 -g 15 -bf 0 -c:a aac -f mpegts " +
                         ts)
                            .c_str()),
            0);
  Bytes stream = outsidetest::ReadBytes(ts);
  std::vector<vt::ScriptItem> items = StreamItems(stream, 188 * 40);
  Configure(Base(".ts"), stream.size() / 4 / 1024, 0xFFFFFFFF);
  Run(vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT), std::move(items));
  ASSERT_GE(names_.told.size(), 4u);
  Bytes joined;
  for (size_t i = 0; i < names_.told.size(); ++i) {
    std::string path = HostPath(names_.told[i]);
    Bytes b = outsidetest::ReadBytes(path);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.size() % 188, 0u);
    joined.insert(joined.end(), b.begin(), b.end());
    if (i == 0) continue;
    const std::vector<velktest::ProbePacket> packets = velktest::ProbePackets(path, "v");
    EXPECT_TRUE(!packets.empty() && packets.front().key) << path << " does not begin with a key frame";
    // The key frame's packet comes first in the file.
    int pid = ((b[1] & 0x1F) << 8) | b[2];
    EXPECT_TRUE((b[1] & 0x40) && pid != 0) << path;
  }
  EXPECT_TRUE(joined == stream);
}

// The packets of each PID, in order.
std::map<int, std::vector<Bytes>> PacketsByPid(const Bytes& ts) {
  std::map<int, std::vector<Bytes>> out;
  for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188)
    out[((ts[pos + 1] & 0x1F) << 8) | ts[pos + 2]].emplace_back(ts.begin() + long(pos), ts.begin() + long(pos + 188));
  return out;
}

// Spreads the packets of `pid` evenly among the others, the way a
// multiplexer that interleaves packet by packet writes them: its PES
// packets then run on across the video's key-frame packets.
Bytes SpreadPid(const Bytes& ts, int pid) {
  std::vector<size_t> spread, rest;
  for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188)
    ((((ts[pos + 1] & 0x1F) << 8) | ts[pos + 2]) == pid ? spread : rest).push_back(pos);
  Bytes out;
  auto put = [&](size_t pos) { out.insert(out.end(), ts.begin() + long(pos), ts.begin() + long(pos + 188)); };
  size_t j = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    put(rest[i]);
    // Behind the tables at the start, then evenly.
    for (; j < spread.size() && i >= 3 && (j * (rest.size() - 3)) / spread.size() <= i - 3; ++j) put(spread[j]);
  }
  for (; j < spread.size(); ++j) put(spread[j]);
  return out;
}

TEST_F(FileWriterTest, TransportStreamSplitsKeepEveryAudioFrameWhole) {
  // An AAC PES under way where a file ends goes on in that file: every
  // file decodes without an error, and each packet is in exactly one file.
  struct Case {
    const char* name;
    bool video;
    size_t sample;  // bytes a sample; packets are cut across samples unless a multiple of 188
  } cases[] = {{"interleaved audio and video, 40 packets a sample", true, 188 * 40},
               {"interleaved audio and video, 1000 bytes a sample", true, 1000},
               {"audio alone, 1000 bytes a sample", false, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = media_ + "/made.ts";
    // ffmpeg gives its streams PIDs 0x100 and 0x101 in order.
    const std::string input = c.video ? "-f lavfi -i testsrc=size=320x240:rate=25 " : "";
    const std::string codec = c.video ? "-pix_fmt yuv420p -c:v libx264 -g 25 " : "";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y " + input +
                           "-f lavfi -i sine=sample_rate=48000:frequency=500 -t 6 " + codec + "-c:a aac -f mpegts " +
                           made)
                              .c_str()),
              0);
    const Bytes stream = c.video ? SpreadPid(outsidetest::ReadBytes(made), 0x101) : outsidetest::ReadBytes(made);
    const std::string whole = media_ + "/whole.ts";
    velktest::write_file(whole, std::string(stream.begin(), stream.end()));
    const int audioPackets = velktest::CountPackets(whole, "a:0");
    ASSERT_GT(audioPackets, 200);
    ASSERT_EQ("", velktest::DecodeErrors(whole));

    std::vector<vt::ScriptItem> items = StreamItems(stream, c.sample);
    names_ = Names();
    ClearFolder();
    Configure(Base(".ts"), stream.size() / 3 / 1024 + 1, 0xFFFFFFFF);  // two or three splits
    Run(vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT), std::move(items));
    ASSERT_GE(names_.told.size(), 3u);
    ASSERT_LE(names_.told.size(), 4u);

    int audioSum = 0;
    std::map<int, std::vector<Bytes>> joined;
    for (size_t i = 0; i < names_.told.size(); ++i) {
      const std::string path = HostPath(names_.told[i]);
      SCOPED_TRACE(path);
      const Bytes b = outsidetest::ReadBytes(path);
      ASSERT_FALSE(b.empty());
      EXPECT_EQ(b.size() % 188, 0u);
      EXPECT_EQ(b[0], 0x47);
      EXPECT_EQ("", velktest::DecodeErrors(path));
      audioSum += velktest::CountPackets(path, "a:0");
      if (c.video && i > 0) {
        const std::vector<velktest::ProbePacket> packets = velktest::ProbePackets(path, "v");
        EXPECT_TRUE(!packets.empty() && packets.front().key) << "does not begin with a key frame";
        EXPECT_TRUE((b[1] & 0x40) && (((b[1] & 0x1F) << 8) | b[2]) == 0x100) << "not cut at the video";
      }
      for (auto& [pid, packets] : PacketsByPid(b))
        joined[pid].insert(joined[pid].end(), packets.begin(), packets.end());
    }
    EXPECT_EQ(audioSum, audioPackets);
    EXPECT_TRUE(joined == PacketsByPid(stream)) << "the files do not hold each PID's packets in order";
  }
}

TEST_F(FileWriterTest, AnAudioPesThatNeverEndsHoldsTheSplitOnlySoLong) {
  // The tables of an ffmpeg-made TS (video 0x100, audio 0x101), then made
  // packets: a key frame, 200 KB of P frames, the key frame the size limit
  // cuts at, and P frames with packets of an audio PES of open length that
  // never begins again. Its packets stay in the first file until the stream
  // ends, or until 4 MB wait for the second file.
  const std::string made = media_ + "/tables.ts";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x64:rate=25 -f lavfi -i "
                         "sine -t 0.2 -c:v libx264 -c:a aac -f mpegts " + made)
                            .c_str()),
            0);
  const Bytes ffmpegTs = outsidetest::ReadBytes(made);
  Bytes tables;
  for (size_t pos = 0; pos + 188 <= ffmpegTs.size() && tables.size() < 188 * 3; pos += 188) {
    const int pid = ((ffmpegTs[pos + 1] & 0x1F) << 8) | ffmpegTs[pos + 2];
    if (pid != 0x100 && pid != 0x101)
      tables.insert(tables.end(), ffmpegTs.begin() + long(pos), ffmpegTs.begin() + long(pos + 188));
  }
  auto packet = [](int pid, bool start, std::vector<uint8_t> payload) {
    Bytes p = {0x47, uint8_t((start ? 0x40 : 0) | (pid >> 8)), uint8_t(pid), 0x10};
    p.insert(p.end(), payload.begin(), payload.end());
    p.resize(188, 0xAB);
    return p;
  };
  auto frame = [&](bool key) {
    return packet(0x100, true, {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0, 0, 0, 0, 1, uint8_t(key ? 0x65 : 0x41)});
  };
  struct Case {
    size_t after;       // packets behind the cut, every other one audio
    size_t firstAudio;  // audio packets behind the cut in the first file
    size_t slack;       // the limit is looked at once a sample (50 packets)
  } cases[] = {{5000, 2500, 0}, {60000, (4u << 20) / 188, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    Bytes stream = tables;
    auto add = [&](const Bytes& p) { stream.insert(stream.end(), p.begin(), p.end()); };
    add(frame(true));
    add(packet(0x101, true, {0, 0, 1, 0xC0, 0, 0, 0x80, 0, 0}));
    for (int i = 0; i < 1000; ++i) add(i % 10 ? packet(0x100, false, {}) : frame(false));
    add(frame(true));
    for (size_t i = 0; i < c.after; ++i)
      add(i % 2 ? packet(0x101, false, {}) : i % 20 ? packet(0x100, false, {}) : frame(false));
    std::vector<vt::ScriptItem> items = StreamItems(stream, 188 * 50);
    names_ = Names();
    ClearFolder();
    Configure(Base(".ts"), 100, 0xFFFFFFFF);
    Run(vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT), std::move(items));
    ASSERT_EQ(names_.told.size(), 2u);
    const Bytes first = outsidetest::ReadBytes(HostPath(names_.told[0]));
    const Bytes second = outsidetest::ReadBytes(HostPath(names_.told[1]));
    ASSERT_GE(second.size(), 188u);
    EXPECT_TRUE(Bytes(second.begin(), second.begin() + 188) == frame(true)) << "not cut at the key frame";
    auto byPid = PacketsByPid(first);
    EXPECT_NEAR(double(byPid[0x101].size()), double(1 + c.firstAudio), double(c.slack));
    for (auto& [pid, packets] : PacketsByPid(second))
      byPid[pid].insert(byPid[pid].end(), packets.begin(), packets.end());
    EXPECT_TRUE(byPid == PacketsByPid(stream)) << "the files do not hold each PID's packets in order";
  }
}

TEST_F(FileWriterTest, SplitRequestWhileRunning) {
  // The request arrives with frame 20; each entry splits at the next key
  // frame (30, 45).
  struct Case {
    DWORD count;
    size_t files;
  } cases[] = {{1, 2}, {2, 3}};
  std::string path = outsidetest::MakeVideo(media_, "libx264", 2, 25, 15);
  ASSERT_FALSE(path.empty());
  Bytes stream = outsidetest::ReadBytes(path);
  auto units = outsidetest::AccessUnits(stream, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    names_ = Names();
    ClearFolder();
    Configure(Base(".h264"), 0, 0xFFFFFFFF);
    int seen = 0;
    DWORD entries[2] = {1, 1};
    VLQ_FILEWRITER_SPLIT_REQUEST req = {0, c.count, entries};
    HRESULT requested = E_FAIL;
    vt::PassThroughFilter* hook = vt::PassThroughFilter::Create();
    hook->SetHook([&](IMediaSample*) {
      if (seen++ == 20) requested = control_->SetParam(VLQ_FILEWRITER_PARAM_SPLIT_REQUEST, &req);
      return S_OK;
    });
    Run(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264), outsidetest::VideoItems(units, kFrame, false, true), hook);
    EXPECT_HR(S_OK, requested);
    ASSERT_EQ(names_.told.size(), c.files);
    std::vector<int> starts = {0, 30, 45};
    starts.resize(c.files);
    EXPECT_EQ(CheckSeries(stream, false), starts);
  }
}

TEST_F(FileWriterTest, PauseDropsUntilTheNextKeyFrame) {
  // Paused with frame 20, resumed with frame 40: frames 20..44 are not
  // written, writing resumes at key frame 45 in the same file.
  std::string path = outsidetest::MakeVideo(media_, "libx264", 3, 25, 15);
  ASSERT_FALSE(path.empty());
  auto units = outsidetest::AccessUnits(outsidetest::ReadBytes(path), false);
  Configure(Base(".h264"), 0, 0xFFFFFFFF);
  int seen = 0;
  vt::PassThroughFilter* hook = vt::PassThroughFilter::Create();
  hook->SetHook([&](IMediaSample*) {
    DWORD on = 1, off = 0;
    if (seen == 20) control_->SetParam(VLQ_FILEWRITER_PARAM_PAUSE, &on);
    if (seen == 40) control_->SetParam(VLQ_FILEWRITER_PARAM_PAUSE, &off);
    seen++;
    return S_OK;
  });
  Run(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264), outsidetest::VideoItems(units, kFrame, false, true), hook);
  ASSERT_EQ(names_.told.size(), 1u);
  Bytes expect;
  for (size_t i = 0; i < units.size(); ++i)
    if (i < 20 || i >= 45) expect.insert(expect.end(), units[i].begin(), units[i].end());
  EXPECT_TRUE(outsidetest::ReadBytes(HostPath(names_.told[0])) == expect);
}

TEST_F(FileWriterTest, ControlCallsAndRefusals) {
  // The configuration identifier reaches the same interface.
  CComPtr<IUnknown> config;
  ASSERT_HR(S_OK, writer_->QueryInterface(IID_IVelkFileWriterConfig, reinterpret_cast<void**>(&config)));
  EXPECT_EQ(static_cast<IUnknown*>(control_.p), config.p);

  EXPECT_HR(E_INVALIDARG, control_->SetMode(4, 0));
  EXPECT_HR(E_INVALIDARG, control_->SetMode(3, 1));
  EXPECT_HR(E_POINTER, control_->SetFileName(nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, control_->SetFileName(u"", nullptr));
  EXPECT_HR(E_POINTER, control_->SetParam(VLQ_FILEWRITER_PARAM_DURATION, nullptr));
  EXPECT_HR(E_INVALIDARG, control_->SetParam(99, &names_));
  VLQ_FILEWRITER_SPLIT_REQUEST noEntries = {0, 1, nullptr};
  EXPECT_HR(E_INVALIDARG, control_->SetParam(VLQ_FILEWRITER_PARAM_SPLIT_REQUEST, &noEntries));
  DWORD one = 1;
  VLQ_FILEWRITER_SPLIT_REQUEST req = {0, 1, &one};
  EXPECT_HR(S_FALSE, control_->SetParam(VLQ_FILEWRITER_PARAM_SPLIT_REQUEST, &req));  // not running

  ULONGLONG prev = 7, kb = 0;
  ASSERT_HR(S_OK, control_->SetFileSizeLimit(4194304, &prev));
  EXPECT_EQ(prev, 0u);
  ASSERT_HR(S_OK, control_->GetParam(VLQ_FILEWRITER_PARAM_SIZE_LIMIT, &kb));
  EXPECT_EQ(kb, 4194304u);
  ASSERT_HR(S_OK, control_->SetFileName(u"C:\\rec\\x.ts", nullptr));
  WCHAR small[4];
  EXPECT_HR(E_NOT_SUFFICIENT_BUFFER, control_->GetFileName(small, 4));
  WCHAR name[64];
  ASSERT_HR(S_OK, control_->GetFileName(name, 64));
  EXPECT_EQ(std::u16string(name), u"C:\\rec\\x.ts");
}

TEST_F(FileWriterTest, ExistingFileIsKeptWithoutOverwriteMode) {
  std::string existing = HostPath(u"C:\\rec\\keep.ts");
  velktest::write_file(existing, "old contents");
  ASSERT_HR(S_OK, control_->SetFileName(u"C:\\rec\\keep.ts", nullptr));
  auto run = [&](DWORD mode) {
    EXPECT_HR(S_OK, control_->SetMode(mode, 0));
    vt::GraphRunner g;
    CComPtr<IBaseFilter> src(vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Stream, GUID_NULL)));
    vt::ScriptItem it;
    it.data.assign(100, 1);
    static_cast<vt::ScriptedSource*>(src.p)->SetScript({it});
    EXPECT_HR(S_OK, g.Add(src, u"source"));
    EXPECT_HR(S_OK, g.Add(writer_, u"writer"));
    EXPECT_HR(S_OK, g.Connect(src, writer_));
    return g.RunToEnd(10000);
  };
  EXPECT_TRUE(FAILED(run(VLQ_FILEWRITER_MODE_SPLIT)));
  EXPECT_EQ(velktest::read_file(existing), "old contents");
  // With the overwrite bit the old file is replaced.
  EXPECT_HR(S_OK, run(VLQ_FILEWRITER_MODE_DEFAULT));
  EXPECT_EQ(velktest::read_file(existing), std::string(100, '\1'));
}

}  // namespace
}  // namespace fwtest
