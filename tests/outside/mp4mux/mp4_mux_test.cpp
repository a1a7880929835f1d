// The Velkora MP4 multiplexer fed by scripted sources with ffmpeg-made
// H.264/H.265 and AAC: the files it writes read back with ffprobe (tracks,
// durations, configuration boxes) and decode with ffmpeg; splits, pause
// and the property interface as the recording library uses them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dvdmedia.h"
#include "file_size_limit.h"
#include "graph_runner.h"
#include "mmreg.h"
#include "outside_media.h"
#include "streams.h"
#include "probe.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_mp4mux.h"
#include "velk_platform.h"

namespace mp4test {
namespace {

namespace vt = velk::dstest;
using outsidetest::Bytes;
using outsidetest::HostPath;
using Names = outsidetest::ToldNames;

constexpr REFERENCE_TIME kFrame = 400000;  // 25 fps
constexpr int kGop = 15;

struct StreamInfo {
  std::string codec;
  int width = 0, height = 0;
  double duration = 0;
  int frames = 0;
};

// The streams ffprobe finds in a file, video first as the multiplexer
// writes them.
std::vector<StreamInfo> Probe(const std::string& path) {
  std::vector<StreamInfo> streams;
  const std::string entries = "stream=codec_name,width,height,duration,nb_read_packets";
  for (const std::string& line : velktest::ProbeCsv(path, "-count_packets -show_entries " + entries)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string x;
    while (std::getline(fields, x, ',')) f.push_back(x);
    StreamInfo s;
    if (f.size() == 5) {  // video: name, width, height, duration, packets
      s = {f[0], std::atoi(f[1].c_str()), std::atoi(f[2].c_str()), std::atof(f[3].c_str()), std::atoi(f[4].c_str())};
    } else if (f.size() == 3) {
      s = {f[0], 0, 0, std::atof(f[1].c_str()), std::atoi(f[2].c_str())};
    } else {
      continue;
    }
    streams.push_back(s);
  }
  return streams;
}

bool HasBox(const std::string& path, const char* fourcc) {
  Bytes b = outsidetest::ReadBytes(path);
  return std::search(b.begin(), b.end(), fourcc, fourcc + 4) != b.end();
}

bool DecodesCleanly(const std::string& path) { return velktest::DecodeErrors(path).empty(); }

// An MPEG2VIDEOINFO block with `seq` as its sequence header.
CMediaType Mpeg2VideoType(const GUID& subtype, int width, int height, const Bytes& seq, DWORD flags) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, subtype);
  std::vector<BYTE> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seq.size() + 4, 0);
  auto* m2 = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
  m2->hdr.AvgTimePerFrame = kFrame;
  m2->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  m2->hdr.bmiHeader.biWidth = width;
  m2->hdr.bmiHeader.biHeight = height;
  m2->cbSequenceHeader = DWORD(seq.size());
  m2->dwFlags = flags;
  if (!seq.empty()) memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq.data(), seq.size());
  mt.SetFormatType(&FORMAT_MPEG2Video);
  mt.SetFormat(block.data(), ULONG(block.size()));
  return mt;
}

// The audio type the TS demultiplexer announces: AAC-LC 48 kHz stereo.
CMediaType AacType() {
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1);
  std::vector<BYTE> block(sizeof(WAVEFORMATEX) + 2);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block.data());
  wfx->wFormatTag = 0x00FF;
  wfx->nChannels = 2;
  wfx->nSamplesPerSec = 48000;
  wfx->nAvgBytesPerSec = 192000;
  wfx->nBlockAlign = 4;
  wfx->wBitsPerSample = 16;
  wfx->cbSize = 2;
  block[sizeof(WAVEFORMATEX)] = 0x11;
  block[sizeof(WAVEFORMATEX) + 1] = 0x90;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(block.data(), ULONG(block.size()));
  return mt;
}

// 'AVC1' form of an Annex B access unit: 4-byte lengths, parameter sets
// dropped (they travel in the format block).
Bytes ToAvc1(const Bytes& unit) {
  Bytes out;
  size_t i = 0;
  std::vector<std::pair<size_t, size_t>> nals;
  while (i + 3 <= unit.size()) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      nals.push_back({i + 3, 0});
      i += 3;
    } else {
      ++i;
    }
  }
  for (size_t k = 0; k < nals.size(); ++k) {
    size_t begin = nals[k].first, end = k + 1 < nals.size() ? nals[k + 1].first - 3 : unit.size();
    while (end > begin && unit[end - 1] == 0) --end;
    int type = unit[begin] & 0x1F;
    if (type == 7 || type == 8) continue;
    size_t n = end - begin;
    out.push_back(uint8_t(n >> 24));
    out.push_back(uint8_t(n >> 16));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
    out.insert(out.end(), unit.begin() + long(begin), unit.begin() + long(end));
  }
  return out;
}

// SPS and PPS of a unit, each behind a 2-byte length (MPEG2VIDEOINFO style).
Bytes Avc1SequenceHeader(const Bytes& unit) {
  Bytes out;
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (!(unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1)) continue;
    size_t begin = i + 3, end = begin;
    while (end + 2 < unit.size() &&
           !(unit[end] == 0 && unit[end + 1] == 0 && (unit[end + 2] == 1 || unit[end + 2] == 0)))
      ++end;
    int type = unit[begin] & 0x1F;
    if (type == 7 || type == 8) {
      out.push_back(uint8_t((end - begin) >> 8));
      out.push_back(uint8_t(end - begin));
      out.insert(out.end(), unit.begin() + long(begin), unit.begin() + long(end));
    }
  }
  return out;
}

class Mp4MuxTest : public outsidetest::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    ASSERT_TRUE(velktest::register_module("velkmp4mux"));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkMP4Mux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&mux_)));
    ASSERT_HR(S_OK, mux_->QueryInterface(IID_IVelkMP4Mux, reinterpret_cast<void**>(&props_)));
  }

  // The recording library's settings, in its order.
  void Configure(const std::u16string& name, DWORD sizeMB, DWORD durationMs) {
    DWORD two = 2, zero = 0, one = 1, seconds = durationMs / 1000;
    VLQ_MP4MUX_FILE_CALLBACK_INFO cb = {outsidetest::RecordFileName, &names_};
    ASSERT_HR(S_OK, props_->SetParam(2, &two));
    ASSERT_HR(S_OK, props_->SetParam(5, &zero));
    ASSERT_HR(S_OK, props_->SetParam(7, &sizeMB));
    ASSERT_HR(S_OK, props_->SetParam(17, &seconds));
    ASSERT_HR(S_OK, props_->SetParam(1, &one));
    ASSERT_HR(S_OK, props_->SetParam(8, const_cast<char16_t*>(name.c_str())));
    ASSERT_HR(S_OK, props_->SetParam(16, &cb));
  }

  void LoadVideo(const char* encoder, double seconds) {
    hevc_ = std::string(encoder) == "libx265";
    std::string path = outsidetest::MakeVideo(media_, encoder, seconds, 25, kGop);
    ASSERT_FALSE(path.empty());
    units_ = outsidetest::AccessUnits(outsidetest::ReadBytes(path), hevc_);
  }
  void LoadAudio(double seconds) {
    std::string path = outsidetest::MakeAdts(media_, seconds);
    ASSERT_FALSE(path.empty());
    frames_ = outsidetest::AdtsFrames(outsidetest::ReadBytes(path));
    ASSERT_FALSE(frames_.empty());
  }

  // Runs the sources into the multiplexer's pins to the end; `hook` (if
  // any) sits between the video source and the multiplexer, `audioHook`
  // between the audio source and it.
  HRESULT Run(const CMediaType* vtype, std::vector<vt::ScriptItem> video, const CMediaType* atype,
              std::vector<vt::ScriptItem> audio, vt::PassThroughFilter* hook = nullptr,
              vt::PassThroughFilter* audioHook = nullptr) {
    vt::GraphRunner g;
    HRESULT hr = Build(g, vtype, std::move(video), atype, std::move(audio), hook, audioHook);
    return FAILED(hr) ? hr : g.RunToEnd(30000);
  }

  HRESULT Build(vt::GraphRunner& g, const CMediaType* vtype, std::vector<vt::ScriptItem> video,
                const CMediaType* atype, std::vector<vt::ScriptItem> audio, vt::PassThroughFilter* hook = nullptr,
                vt::PassThroughFilter* audioHook = nullptr) {
    if (!g.ok()) return E_FAIL;
    HRESULT hr = g.Add(mux_, u"Velkora MP4 Multiplexer Filter");
    if (FAILED(hr)) return hr;
    auto connect = [&](const CMediaType* mt, std::vector<vt::ScriptItem> items, const char16_t* pin,
                       vt::PassThroughFilter* through) -> HRESULT {
      CComPtr<IBaseFilter> src(vt::ScriptedSource::Create(*mt, 4, 512 * 1024));
      static_cast<vt::ScriptedSource*>(src.p)->SetScript(std::move(items));
      HRESULT r = g.Add(src, pin);
      if (FAILED(r)) return r;
      CComPtr<IBaseFilter> last = src;
      if (through) {
        CComPtr<IBaseFilter> t(through);
        if (FAILED(r = g.Add(t, u"hook")) || FAILED(r = g.Connect(src, t))) return r;
        last = t;
      }
      CComPtr<IPin> in;
      if (FAILED(r = mux_->FindPin(pin, &in))) return r;
      return g.graph()->ConnectDirect(vt::FindFreePin(last, PINDIR_OUTPUT), in, nullptr);
    };
    if (vtype && FAILED(hr = connect(vtype, std::move(video), u"Video Input", hook))) return hr;
    if (atype && FAILED(hr = connect(atype, std::move(audio), u"Audio Input", audioHook))) return hr;
    return S_OK;
  }

  std::vector<vt::ScriptItem> VideoItems(bool syncFlags = true) {
    return outsidetest::VideoItems(units_, kFrame, hevc_, syncFlags);
  }

  CComPtr<IBaseFilter> mux_;
  CComPtr<IVelkMP4Mux> props_;
  bool hevc_ = false;
  std::vector<Bytes> units_;
  std::vector<Bytes> frames_;
};

TEST_F(Mp4MuxTest, VideoAndAudioTracksWithTheirConfiguration) {
  // The video configuration comes from the stream unless the format block
  // carries a usable one; a block with another codec's header (and a size
  // that is not the stream's), as the TS demultiplexer announces, is not.
  enum Block { kNone, kMpeg2Header, kAvc1 };
  struct Case {
    const char* encoder;
    Block block;
    const char* box;
  } cases[] = {{"libx264", kNone, "avcC"},
               {"libx265", kNone, "hvcC"},
               {"libx264", kMpeg2Header, "avcC"},
               {"libx264", kAvc1, "avcC"}};
  LoadAudio(4);
  const double audioSeconds = double(frames_.size()) * 1024 / 48000;
  const Bytes mpeg2Header = {0x00, 0x00, 0x01, 0xB3, 0x28, 0x01, 0xE0, 0x24, 0x24, 0x9F, 0x23,
                             0x81, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoder) + " block " + std::to_string(int(c.block)));
    LoadVideo(c.encoder, 4);
    ASSERT_EQ(units_.size(), 100u);
    std::u16string name = u"C:\\rec\\clip" + outsidetest::Wide(std::to_string(&c - cases)) + u".mp4";
    Configure(name, 0, 0xFFFFFFFF);
    CMediaType vtype = vt::MakeType(MEDIATYPE_Video, hevc_ ? MEDIASUBTYPE_HEVC : MEDIASUBTYPE_H264);
    auto video = VideoItems();
    if (c.block == kMpeg2Header) vtype = Mpeg2VideoType(MEDIASUBTYPE_H264, 640, 480, mpeg2Header, 0);
    if (c.block == kAvc1) {
      vtype = Mpeg2VideoType(MEDIASUBTYPE_AVC1, 160, 120, Avc1SequenceHeader(units_[0]), 4);
      for (auto& it : video) it.data = ToAvc1(it.data);
    }
    CMediaType atype = AacType();
    ASSERT_HR(S_OK, Run(&vtype, std::move(video), &atype, outsidetest::AudioItems(frames_)));
    std::string path = HostPath(name);
    auto s = Probe(path);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].codec, hevc_ ? "hevc" : "h264");
    EXPECT_EQ(s[0].width, 160);
    EXPECT_EQ(s[0].height, 120);
    EXPECT_EQ(s[0].frames, 100);
    EXPECT_NEAR(s[0].duration, 4.0, 0.04);
    EXPECT_EQ(s[1].codec, "aac");
    EXPECT_EQ(s[1].frames, int(frames_.size()));
    EXPECT_NEAR(s[1].duration, audioSeconds, 1024.0 / 48000);
    EXPECT_TRUE(HasBox(path, c.box));
    EXPECT_TRUE(DecodesCleanly(path));
    ASSERT_EQ(names_.told.size(), 1u);
    EXPECT_EQ(names_.told[0], name);
    EXPECT_FALSE(names_.existed[0]);
    names_ = Names();
  }
}

TEST_F(Mp4MuxTest, ContainerFormats) {
  // 1 QuickTime, 2 MP4, 3 fragmented MP4.
  struct Case {
    DWORD format;
    bool fragments;
  } cases[] = {{1, false}, {2, false}, {3, true}};
  LoadVideo("libx264", 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::u16string name = u"C:\\rec\\f" + outsidetest::Wide(std::to_string(c.format)) + u".mp4";
    Configure(name, 0, 0xFFFFFFFF);
    ASSERT_HR(S_OK, props_->SetParam(VLQ_MP4MUX_PROPERTY_FORMAT, const_cast<DWORD*>(&c.format)));
    CMediaType vtype = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
    ASSERT_HR(S_OK, Run(&vtype, VideoItems(), nullptr, {}));
    std::string path = HostPath(name);
    EXPECT_EQ(HasBox(path, "moof"), c.fragments);
    EXPECT_EQ(HasBox(path, "qt  "), c.format == 1);  // the QuickTime brand
    auto s = Probe(path);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].frames, 50);
    EXPECT_TRUE(DecodesCleanly(path));
  }
}

TEST_F(Mp4MuxTest, BFramesKeepTheirOrder) {
  // Samples in decoding order with presentation times only: the decoding
  // times are derived, and the pictures come out as ffmpeg's own file has them.
  std::string ref = media_ + "/ref.mp4", es = media_ + "/ref.h264";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 4 "
                         "-pix_fmt yuv420p -c:v libx264 -g 15 -bf 2 " +
                         ref +
                         " && ffmpeg -nostdin -loglevel error "
                         "-y -i " +
                         ref + " -c copy -bsf:v h264_mp4toannexb -f h264 " + es)
                            .c_str()),
            0);
  const std::vector<double> pts = velktest::PacketTimes(ref, "v");
  units_ = outsidetest::AccessUnits(outsidetest::ReadBytes(es), false);
  ASSERT_EQ(units_.size(), pts.size());
  auto items = VideoItems();
  bool reordered = false;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].start = REFERENCE_TIME(std::llround(pts[i] * 10000000));
    items[i].stop = items[i].start + kFrame;
    reordered |= i > 0 && items[i].start < items[i - 1].start;
  }
  ASSERT_TRUE(reordered);
  Configure(u"C:\\rec\\b.mp4", 0, 0xFFFFFFFF);
  CMediaType vtype = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
  ASSERT_HR(S_OK, Run(&vtype, std::move(items), nullptr, {}));
  std::string path = HostPath(u"C:\\rec\\b.mp4");
  auto s = Probe(path);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].frames, 100);
  EXPECT_NEAR(s[0].duration, 4.0, 0.04);
  EXPECT_TRUE(DecodesCleanly(path));
  auto hashes = velktest::FrameMd5("-i " + velktest::Quote(path), "-map 0:v");
  EXPECT_EQ(hashes.size(), 100u);
  EXPECT_TRUE(hashes == velktest::FrameMd5("-i " + velktest::Quote(ref), "-map 0:v"));
}

TEST_F(Mp4MuxTest, OneTrackAlone) {
  // A video pin that is connected but ends without a picture leaves an
  // audio-only file.
  enum Feed { kVideo, kAudio, kSilentVideo };
  LoadVideo("libx264", 2);
  LoadAudio(2);
  for (Feed f : {kVideo, kAudio, kSilentVideo}) {
    SCOPED_TRACE(int(f));
    std::u16string name = u"C:\\rec\\one" + outsidetest::Wide(std::to_string(int(f))) + u".mp4";
    Configure(name, 0, 0xFFFFFFFF);
    CMediaType vtype = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
    CMediaType atype = AacType();
    HRESULT hr = f == kVideo   ? Run(&vtype, VideoItems(), nullptr, {})
                 : f == kAudio ? Run(nullptr, {}, &atype, outsidetest::AudioItems(frames_))
                               : Run(&vtype, {}, &atype, outsidetest::AudioItems(frames_));
    ASSERT_HR(S_OK, hr);
    auto s = Probe(HostPath(name));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].codec, f == kVideo ? "h264" : "aac");
    EXPECT_EQ(s[0].frames, f == kVideo ? 50 : int(frames_.size()));
  }
}

TEST_F(Mp4MuxTest, SplitsByDurationAtKeyFramesWithBothTracks) {
  // 6 s, split every 2 s, key frames every 0.6 s: files begin at frames 0,
  // 60 (2.4 s) and 120 (4.8 s).
  LoadVideo("libx264", 6);
  LoadAudio(6);
  Configure(u"C:\\rec\\long.mp4", 0, 2000);
  CMediaType vtype = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
  CMediaType atype = AacType();
  ASSERT_HR(S_OK, Run(&vtype, VideoItems(false), &atype, outsidetest::AudioItems(frames_)));
  ASSERT_EQ(names_.told.size(), 3u);
  EXPECT_EQ(names_.told[1], u"C:\\rec\\long_1.mp4");
  const int expectFrames[3] = {60, 60, 30};
  int audioPackets = 0;
  for (size_t i = 0; i < names_.told.size(); ++i) {
    SCOPED_TRACE(outsidetest::Narrow(names_.told[i]));
    EXPECT_FALSE(names_.existed[i]);
    std::string path = HostPath(names_.told[i]);
    auto s = Probe(path);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].frames, expectFrames[i]);
    EXPECT_NEAR(s[0].duration, expectFrames[i] * 0.04, 0.04);
    // The audio of a file covers the same time as its video.
    EXPECT_NEAR(s[1].duration, s[0].duration, 0.05);
    audioPackets += s[1].frames;
    auto keys = outsidetest::KeyFlags(path, "");
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], 1);
    EXPECT_TRUE(DecodesCleanly(path));
  }
  EXPECT_EQ(audioPackets, int(frames_.size()));
}

TEST_F(Mp4MuxTest, SplitRequestAndPauseWhileRunning) {
  // With frame 20: a split request (id 18) opens the next file at key frame
  // 30. Pause (id 4 = 2) at frame 50 and resume (1) at frame 70: writing
  // resumes at key frame 75, with no gap in the times.
  LoadVideo("libx264", 4);
  Configure(u"C:\\rec\\cut.mp4", 0, 0xFFFFFFFF);
  int seen = 0;
  HRESULT split = E_FAIL, paused = E_FAIL, resumed = E_FAIL;
  vt::PassThroughFilter* hook = vt::PassThroughFilter::Create();
  hook->SetHook([&](IMediaSample*) {
    DWORD pause = 2, run = 1;
    if (seen == 20) split = props_->SetParam(VLQ_MP4MUX_PROPERTY_SPLIT, nullptr);
    if (seen == 50) paused = props_->SetParam(VLQ_MP4MUX_PROPERTY_RUN_STATE, &pause);
    if (seen == 70) resumed = props_->SetParam(VLQ_MP4MUX_PROPERTY_RUN_STATE, &run);
    seen++;
    return S_OK;
  });
  CMediaType vtype = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
  ASSERT_HR(S_OK, Run(&vtype, VideoItems(), nullptr, {}, hook));
  EXPECT_HR(S_OK, split);
  EXPECT_HR(S_OK, paused);
  EXPECT_HR(S_OK, resumed);
  ASSERT_EQ(names_.told.size(), 2u);
  auto first = Probe(HostPath(names_.told[0]));
  auto second = Probe(HostPath(names_.told[1]));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].frames, 30);
  // Frames 30..49 and 75..99.
  EXPECT_EQ(second[0].frames, 45);
  EXPECT_NEAR(second[0].duration, 45 * 0.04, 0.04);
}

// `k` ADTS frames of one raw data block each (no CRC, as ffmpeg writes
// them) joined into one frame of k blocks; with `crc`, with the block
// positions and a CRC field after the header and, with several blocks,
// after each block (left 0: the multiplexer does not check them).
Bytes JoinAdts(const std::vector<Bytes>& frames, size_t first, size_t k, bool crc) {
  Bytes out(frames[first].begin(), frames[first].begin() + 7);
  if (crc) {
    out[1] &= 0xFE;
    out.resize(7 + 2 * (k - 1) + 2, 0);
  }
  const size_t header = out.size();
  for (size_t i = 0; i < k; ++i) {
    const Bytes& f = frames[first + i];
    if (crc && i > 0) {
      const size_t at = out.size() - header;
      out[7 + 2 * (i - 1)] = uint8_t(at >> 8);
      out[8 + 2 * (i - 1)] = uint8_t(at);
    }
    out.insert(out.end(), f.begin() + 7, f.end());
    if (crc && k > 1) out.insert(out.end(), {0, 0});
  }
  const size_t len = out.size();
  out[3] = uint8_t((out[3] & 0xFC) | (len >> 11));
  out[4] = uint8_t(len >> 3);
  out[5] = uint8_t((out[5] & 0x1F) | ((len & 7) << 5));
  out[6] = uint8_t((out[6] & 0xFC) | (k - 1));
  return out;
}

// The decoded audio's length in samples, as ffmpeg counts it.
long DecodedSamples(const std::string& path) {
  long total = 0;
  for (const std::string& line : velktest::ProbeCsv(path, "-select_streams a -show_entries frame=nb_samples"))
    total += std::atol(line.c_str());
  return total;
}

TEST_F(Mp4MuxTest, AdtsFramesOfSeveralRawBlocks) {
  // An MP4 sample is one raw data block of 1024 samples. A frame with a
  // CRC gives where its blocks begin: one packet each, timed in turn.
  // Without one, its blocks go out as one packet for all their samples.
  struct Case {
    size_t blocks;
    bool crc;
  } cases[] = {{1, true}, {2, true}, {4, true}, {3, false}};
  LoadAudio(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + (c.crc ? " with CRC" : " without CRC"));
    const size_t frames = frames_.size() / c.blocks * c.blocks;
    std::vector<vt::ScriptItem> items;
    for (size_t i = 0; i < frames; i += c.blocks) {
      vt::ScriptItem it;
      it.data = JoinAdts(frames_, i, c.blocks, c.crc);
      it.start = REFERENCE_TIME(i) * 1024 * 10000000 / 48000;
      it.stop = REFERENCE_TIME(i + c.blocks) * 1024 * 10000000 / 48000;
      it.sync_point = true;
      items.push_back(std::move(it));
    }
    const std::string stem = std::to_string(c.blocks) + (c.crc ? "crc" : "");
    std::u16string name = u"C:\\rec\\blocks" + outsidetest::Wide(stem) + u".mp4";
    Configure(name, 0, 0xFFFFFFFF);
    CMediaType atype = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG_ADTS_AAC);
    ASSERT_HR(S_OK, Run(nullptr, {}, &atype, std::move(items)));
    const std::string path = HostPath(name);
    auto s = Probe(path);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].codec, "aac");
    EXPECT_EQ(s[0].frames, int(c.crc ? frames : frames / c.blocks));
    EXPECT_NEAR(s[0].duration, double(frames) * 1024 / 48000, 1.0 / 48000 * 2);
    EXPECT_TRUE(DecodesCleanly(path));
    EXPECT_EQ(DecodedSamples(path), long(frames) * 1024);
  }
}

TEST_F(Mp4MuxTest, AStreamLostForFiveMinutesLosesNothingOfTheOther) {
  // 304 s of stream time fed as fast as the sources go; one stream has
  // nothing between 2 s and 302 s. Every video frame is written, and the
  // audio of both stretches.
  LoadVideo("libx264", 3.6);  // 90 frames, 6 whole GOPs: repeated, it still decodes
  ASSERT_EQ(units_.size(), 90u);
  LoadAudio(2);
  const int kVideoFrames = 304 * 25;
  const REFERENCE_TIME kGapStart = 2 * 10000000LL, kGapEnd = 302 * 10000000LL;
  auto video = [&](bool gap) {
    std::vector<vt::ScriptItem> items;
    for (int i = 0; i < kVideoFrames; ++i) {
      vt::ScriptItem it;
      it.start = REFERENCE_TIME(i) * kFrame;
      it.stop = it.start + kFrame;
      if (gap && it.start >= kGapStart && it.start < kGapEnd) continue;
      it.data = units_[size_t(i) % units_.size()];
      it.sync_point = i % kGop == 0;
      items.push_back(std::move(it));
    }
    return items;
  };
  auto audio = [&](bool gap) {
    std::vector<vt::ScriptItem> items;
    for (int64_t i = 0;; ++i) {
      vt::ScriptItem it;
      it.start = i * 1024 * 10000000 / 48000;
      it.stop = (i + 1) * 1024 * 10000000 / 48000;
      if (it.stop > 304 * 10000000LL) break;
      if (gap && it.start >= kGapStart && it.start < kGapEnd) continue;
      it.data = frames_[size_t(i) % frames_.size()];
      it.sync_point = true;
      items.push_back(std::move(it));
    }
    return items;
  };
  for (bool audioLost : {true, false}) {
    SCOPED_TRACE(audioLost ? "audio lost" : "video lost");
    auto v = video(!audioLost);
    auto a = audio(audioLost);
    const int videoCount = int(v.size()), audioCount = int(a.size());
    std::u16string name = audioLost ? u"C:\\rec\\noaudio.mp4" : u"C:\\rec\\novideo.mp4";
    Configure(name, 0, 0xFFFFFFFF);
    CMediaType vtype = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
    CMediaType atype = AacType();
    ASSERT_HR(S_OK, Run(&vtype, std::move(v), &atype, std::move(a)));
    auto s = Probe(HostPath(name));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].frames, videoCount);
    EXPECT_EQ(s[1].frames, audioCount);
    EXPECT_NEAR(s[0].duration, 304.0, 0.1);
    EXPECT_NEAR(s[1].duration, 304.0, 0.1);
  }
}

TEST_F(Mp4MuxTest, AnInputThatStartsLateKeepsItsTrack) {
  // One input's first sample is held back until the other has delivered
  // far more than the multiplexer queues once a file is open: the file
  // still has both tracks, whole.
  LoadVideo("libx264", 3.6);
  LoadAudio(2);
  const int kVideoFrames = 40 * 25;
  std::vector<vt::ScriptItem> video;
  for (int i = 0; i < kVideoFrames; ++i) {
    vt::ScriptItem it;
    it.start = REFERENCE_TIME(i) * kFrame;
    it.stop = it.start + kFrame;
    it.data = units_[size_t(i) % units_.size()];
    it.sync_point = i % kGop == 0;
    video.push_back(std::move(it));
  }
  std::vector<vt::ScriptItem> audio;
  for (int64_t i = 0; (i + 1) * 1024 * 10000000 / 48000 <= 40 * 10000000LL; ++i) {
    vt::ScriptItem it;
    it.start = i * 1024 * 10000000 / 48000;
    it.stop = (i + 1) * 1024 * 10000000 / 48000;
    it.data = frames_[size_t(i) % frames_.size()];
    it.sync_point = true;
    audio.push_back(std::move(it));
  }
  for (bool videoLate : {true, false}) {
    SCOPED_TRACE(videoLate ? "video late" : "audio late");
    const int kAhead = 900;  // samples the early input delivers first
    std::mutex m;
    std::condition_variable cv;
    int early = 0;
    bool released = false;
    auto countEarly = [&](IMediaSample*) {
      std::lock_guard<std::mutex> l(m);
      if (++early >= kAhead) cv.notify_all();
      return S_OK;
    };
    auto holdLate = [&](IMediaSample*) {
      std::unique_lock<std::mutex> l(m);
      if (!released) {
        // The way out if the early input never gets that far.
        cv.wait_for(l, std::chrono::seconds(120), [&] { return early >= kAhead; });
        EXPECT_GE(early, kAhead);
        released = true;
      }
      return S_OK;
    };
    CComPtr<vt::PassThroughFilter> vhook(vt::PassThroughFilter::Create());
    CComPtr<vt::PassThroughFilter> ahook(vt::PassThroughFilter::Create());
    vhook->SetHook(videoLate ? std::function<HRESULT(IMediaSample*)>(holdLate) : countEarly);
    ahook->SetHook(videoLate ? std::function<HRESULT(IMediaSample*)>(countEarly) : holdLate);
    std::u16string name = videoLate ? u"C:\\rec\\videolate.mp4" : u"C:\\rec\\audiolate.mp4";
    Configure(name, 0, 0xFFFFFFFF);
    CMediaType vtype = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
    CMediaType atype = AacType();
    ASSERT_HR(S_OK, Run(&vtype, video, &atype, audio, vhook, ahook));
    auto s = Probe(HostPath(name));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].frames, kVideoFrames);
    EXPECT_EQ(s[1].frames, int(audio.size()));
    EXPECT_NEAR(s[1].duration, 40.0, 0.1);
  }
}

TEST_F(Mp4MuxTest, AudioStampThatStepsBackLosesNothingElse) {
  // One audio frame stamped at or before the frame before it (a source
  // whose times overlap where it loops): it goes just after that frame and
  // every later frame is written.
  struct Case {
    const char* name;
    REFERENCE_TIME back;  // how far frame 40 is stamped before frame 39
  } cases[] = {{"same stamp", 0}, {"a frame back", 213333}, {"far back", 5000000}};
  LoadVideo("libx264", 4);
  LoadAudio(4);
  const double audioSeconds = double(frames_.size()) * 1024 / 48000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = outsidetest::AudioItems(frames_);
    ASSERT_GT(audio.size(), 41u);
    audio[40].start = audio[39].start - c.back;
    audio[40].stop = audio[40].start + (audio[39].stop - audio[39].start);
    std::u16string name = u"C:\\rec\\back" + outsidetest::Wide(std::to_string(&c - cases)) + u".mp4";
    Configure(name, 0, 0xFFFFFFFF);
    CMediaType vtype = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264), atype = AacType();
    ASSERT_HR(S_OK, Run(&vtype, VideoItems(), &atype, std::move(audio)));
    auto s = Probe(HostPath(name));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].frames, 100);
    EXPECT_EQ(s[1].frames, int(frames_.size()));
    EXPECT_NEAR(s[1].duration, audioSeconds, 0.05);
    EXPECT_TRUE(DecodesCleanly(HostPath(name)));
  }
}

TEST_F(Mp4MuxTest, FullDiskEndsTheFileWithItsIndex) {
  // A volume of 1.5 MiB that really fills (writes past it fail), and the
  // platform's free-space answer to match: the file stops while its index
  // still fits, reads back, and the run and Stop report the full disk.
  constexpr uint64_t kVolume = uint64_t(3) << 19;
  velktest::write_file(root_.path() + "/platform.ini", "[DiskFree]\nC=" + std::to_string(kVolume) + "\n");
  LoadVideo("libx264", 4);
  // The clip over and over, times running on, until well past the volume.
  std::vector<vt::ScriptItem> video;
  size_t bytes = 0;
  for (int loop = 0; bytes < 3 * kVolume; ++loop) {
    for (vt::ScriptItem it : VideoItems()) {
      it.start += REFERENCE_TIME(loop) * 100 * kFrame;
      it.stop += REFERENCE_TIME(loop) * 100 * kFrame;
      bytes += it.data.size();
      video.push_back(std::move(it));
    }
  }
  const std::u16string name = u"C:\\rec\\full.mp4";
  Configure(name, 0, 0xFFFFFFFF);
  CMediaType vtype = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
  vt::GraphRunner g;
  ASSERT_HR(S_OK, Build(g, &vtype, std::move(video), nullptr, {}));
  HRESULT stopped = S_OK;
  LONG end = 0;
  {
    velktest::FileSizeLimit full(kVolume);
    ASSERT_TRUE(full.ok());
    ASSERT_HR(S_OK, g.Run());
    end = g.WaitForEnd(30000);
    stopped = g.Stop();
  }
  EXPECT_EQ(end, EC_ERRORABORT);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_DISK_FULL), stopped);
  const std::string path = HostPath(name);
  EXPECT_LE(std::filesystem::file_size(path), kVolume);
  auto s = Probe(path);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_GT(s[0].duration, 1.0);
  EXPECT_GT(s[0].frames, 25);
  EXPECT_TRUE(DecodesCleanly(path));
}

TEST_F(Mp4MuxTest, PropertyRefusalsAndStartFailures) {
  DWORD v = 0;
  EXPECT_HR(E_INVALIDARG, props_->SetParam(99, &v));
  EXPECT_HR(E_POINTER, props_->SetParam(VLQ_MP4MUX_PROPERTY_FORMAT, nullptr));
  v = 4;
  EXPECT_HR(E_INVALIDARG, props_->SetParam(VLQ_MP4MUX_PROPERTY_FORMAT, &v));
  v = 3;
  EXPECT_HR(E_INVALIDARG, props_->SetParam(VLQ_MP4MUX_PROPERTY_RUN_STATE, &v));
  EXPECT_HR(E_INVALIDARG, props_->SetParam(VLQ_MP4MUX_PROPERTY_FILENAME, const_cast<char16_t*>(u"")));
  EXPECT_HR(S_FALSE, props_->SetParam(VLQ_MP4MUX_PROPERTY_SPLIT, nullptr));  // no file open
  v = 4294967;
  ASSERT_HR(S_OK, props_->SetParam(VLQ_MP4MUX_PROPERTY_FILESIZE_DURATION, &v));
  DWORD got = 0;
  ASSERT_HR(S_OK, props_->GetParam(VLQ_MP4MUX_PROPERTY_FILESIZE_DURATION, &got));
  EXPECT_EQ(got, 4294967u);

  // No file name: the run fails. Data that is not H.264 fails the stream.
  LoadVideo("libx264", 1);
  CMediaType vtype = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
  EXPECT_TRUE(FAILED(Run(&vtype, VideoItems(), nullptr, {})));
  Configure(u"C:\\rec\\bad.mp4", 0, 0xFFFFFFFF);
  auto junk = VideoItems();
  for (auto& it : junk) std::fill(it.data.begin(), it.data.end(), 0xAB);
  EXPECT_TRUE(FAILED(Run(&vtype, std::move(junk), nullptr, {})));
}

}  // namespace
}  // namespace mp4test
