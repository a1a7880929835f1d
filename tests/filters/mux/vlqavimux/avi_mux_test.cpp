// The AVI multiplexer filter in graphs: scripted YUY2, H.264 and PCM
// sources in, AVI files out, read back by ffprobe, mediainfo and our RIFF
// walker; the property bag, the registry options and the pause.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "graph_runner.h"
#include "riff_walker.h"
#include "testing.h"
#include "velk_avi_mux.h"
#include "velk_dshow_testing.h"
#include "winreg.h"

namespace vt = velk::dstest;

namespace {

constexpr REFERENCE_TIME kFrame = UNITS / 25;

std::string Shell(const std::string& cmd) { return velktest::run_capture(cmd + " 2>&1"); }

CMediaType YuyType(int w, int h) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = kFrame;
  vih->bmiHeader.biSize = 40;
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biSizeImage = DWORD(w * h * 2);
  return mt;
}

CMediaType H264Type(int w, int h) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = kFrame;
  vih->bmiHeader.biSize = 40;
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  vih->bmiHeader.biSizeImage = DWORD(w * h * 3 / 2);
  return mt;
}

CMediaType PcmType() {
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  memset(w, 0, sizeof *w);
  w->wFormatTag = 1;
  w->nChannels = 2;
  w->nSamplesPerSec = 48000;
  w->wBitsPerSample = 16;
  w->nBlockAlign = 4;
  w->nAvgBytesPerSec = 192000;
  return mt;
}

std::vector<vt::ScriptItem> YuyFrames(int n, int w, int h, int first = 0) {
  std::vector<vt::ScriptItem> items;
  for (int i = 0; i < n; ++i) {
    vt::ScriptItem it;
    it.data.assign(size_t(w * h * 2), uint8_t((first + i) * 5));
    it.start = REFERENCE_TIME(first + i) * kFrame;
    it.stop = it.start + kFrame;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

// 20-ms chunks of a 48 kHz stereo tone.
std::vector<vt::ScriptItem> PcmChunks(int n) {
  std::vector<vt::ScriptItem> items;
  for (int i = 0; i < n; ++i) {
    vt::ScriptItem it;
    it.data.resize(3840);
    for (size_t k = 0; k < it.data.size(); ++k) it.data[k] = uint8_t((k * 7 + i) & 0x3F);
    it.start = REFERENCE_TIME(i) * 200000;
    it.stop = it.start + 200000;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

// Access units of an ffmpeg-made H.264 stream (split at the delimiters),
// each with its key flag.
std::vector<vt::ScriptItem> H264Frames(const std::string& dir, double seconds, int gop) {
  const std::string es = dir + "/in.h264";
  std::ostringstream cmd;
  cmd << "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t " << seconds
      << " -c:v libx264 -g " << gop << " -bf 0 -x264-params aud=1:scenecut=0 -pix_fmt yuv420p -f h264 '" << es << "'";
  Shell(cmd.str());
  const std::string s = velktest::read_file(es);
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9) starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
  starts.push_back(s.size());
  std::vector<vt::ScriptItem> items;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    vt::ScriptItem it;
    it.data.assign(s.begin() + long(starts[k]), s.begin() + long(starts[k + 1]));
    bool idr = false;
    for (size_t i = 0; i + 3 < it.data.size(); ++i)
      if (it.data[i] == 0 && it.data[i + 1] == 0 && it.data[i + 2] == 1 && (it.data[i + 3] & 0x1F) == 5) idr = true;
    it.sync_point = idr;
    it.start = REFERENCE_TIME(k) * kFrame;
    it.stop = it.start + kFrame;
    items.push_back(std::move(it));
  }
  return items;
}

struct ProbeStream {
  std::string type;
  int frames = 0;       // frames the headers count, repeats included
  int decoded = 0;      // frames ffmpeg decodes (repeats carry no data)
  double duration = 0;  // seconds
};

std::vector<ProbeStream> Probe(const std::string& path) {
  std::string out = Shell("ffprobe -v error -count_frames -show_entries "
                          "stream=codec_type,sample_rate,nb_frames,nb_read_frames -of csv=p=0 '" + path + "'");
  std::vector<ProbeStream> r;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream l(line);
    std::string x;
    while (std::getline(l, x, ',')) f.push_back(x);
    ProbeStream s;
    if (f.size() == 3 && f[0] == "video") {
      s.type = f[0];
      s.frames = std::atoi(f[1].c_str());
      s.decoded = std::atoi(f[2].c_str());
      s.duration = s.frames * 0.04;
    } else if (f.size() == 4 && f[0] == "audio") {
      s.type = f[0];
      s.frames = std::atoi(f[2].c_str());
      s.decoded = std::atoi(f[3].c_str());
      s.duration = double(s.frames) / std::max(1, std::atoi(f[1].c_str()));
    } else {
      continue;
    }
    r.push_back(s);
  }
  return r;
}

// Key flags of the video packets in file order, "K" or "_".
std::string KeyFlags(const std::string& path) {
  std::string out = Shell("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + path + "'");
  std::string keys;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) keys += line.find('K') != std::string::npos ? 'K' : '_';
  return keys;
}

class AviMuxTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqavimux"));
    mkdir((root_.path() + "/c").c_str(), 0755);
  }
  std::string Host(const std::string& rel) const { return root_.path() + "/c/" + rel; }

  CComPtr<IBaseFilter> MakeMux() {
    CComPtr<IBaseFilter> mux;
    CoCreateInstance(CLSID_VelkAviMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux);
    return mux;
  }

  // Runs the sources through `mux` until the end and stops the graph.
  HRESULT Run(IBaseFilter* mux, const CMediaType* vt_, std::vector<vt::ScriptItem> video, const CMediaType* at,
              std::vector<vt::ScriptItem> audio, DWORD timeout = 30000) {
    vt::GraphRunner g;
    if (!g.ok()) return E_FAIL;
    CComPtr<IBaseFilter> vf, af;
    if (vt_) {
      vt::ScriptedSource* v = vt::ScriptedSource::Create(*vt_, 4, 1 << 20);
      v->SetScript(std::move(video));
      vf = v;
    }
    if (at) {
      vt::ScriptedSource* a = vt::ScriptedSource::Create(*at, 4, 1 << 16);
      a->SetScript(std::move(audio));
      af = a;
    }
    HRESULT hr = g.Add(mux, u"mux");
    if (vf && SUCCEEDED(hr)) hr = g.Add(vf, u"video");
    if (af && SUCCEEDED(hr)) hr = g.Add(af, u"audio");
    if (vf && SUCCEEDED(hr)) hr = g.Connect(vf, mux);
    if (af && SUCCEEDED(hr)) hr = g.Connect(af, mux);
    if (FAILED(hr)) return hr;
    return g.RunToEnd(timeout);
  }

  static HRESULT Set(IBaseFilter* mux, DWORD id, void* v) {
    CComQIPtr<IVelkAVIMuxControl> c(mux);
    return c ? c->SetParam(id, v) : E_NOINTERFACE;
  }
  static HRESULT SetU32(IBaseFilter* mux, DWORD id, DWORD v) { return Set(mux, id, &v); }
  static DWORD GetU32(IBaseFilter* mux, DWORD id) {
    CComQIPtr<IVelkAVIMuxControl> c(mux);
    DWORD v = 0xDEADBEEF;
    c->GetParam(id, &v);
    return v;
  }
};

TEST_F(AviMuxTest, Yuy2AndPcm) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_TRUE(mux);
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\rec\\yuy2"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  const CMediaType v = YuyType(64, 48), a = PcmType();
  ASSERT_EQ(S_OK, Run(mux, &v, YuyFrames(50, 64, 48), &a, PcmChunks(100)));
  const std::string path = Host("rec/yuy2.avi");
  std::vector<ProbeStream> s = Probe(path);
  ASSERT_EQ(s.size(), 2u) << Shell("ffprobe '" + path + "'");
  EXPECT_EQ(s[0].type, "video");
  EXPECT_EQ(s[0].frames, 50);
  EXPECT_EQ(s[0].decoded, 50);
  EXPECT_NEAR(s[0].duration, 2.0, 0.04);
  EXPECT_NEAR(s[1].duration, s[0].duration, 0.04);
  EXPECT_EQ(KeyFlags(path), std::string(50, 'K'));
  avitest::AviFileInfo f = avitest::WalkAvi(path);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.Data(0).size(), 50u);
  // The frames are the ones sent, in order.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(f.bytes[f.Data(0)[size_t(i)]->pos + 8], uint8_t(i * 5)) << i;
}

TEST_F(AviMuxTest, H264AndPcmKeyFramesSitOnIdrPictures) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_TRUE(mux);
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\h264.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  std::vector<vt::ScriptItem> video = H264Frames(root_.path(), 3, 12);
  ASSERT_EQ(video.size(), 75u);
  std::string expected;
  for (const vt::ScriptItem& it : video) expected += it.sync_point ? 'K' : '_';
  const CMediaType v = H264Type(160, 120), a = PcmType();
  ASSERT_EQ(S_OK, Run(mux, &v, video, &a, PcmChunks(150)));
  const std::string path = Host("h264.avi");
  std::vector<ProbeStream> s = Probe(path);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].frames, 75);
  EXPECT_EQ(s[0].decoded, 75);
  EXPECT_NEAR(s[1].duration, s[0].duration, 0.04);
  EXPECT_EQ(KeyFlags(path), expected);
  EXPECT_EQ("", Shell("ffmpeg -v error -i '" + path + "' -f null -"));
  EXPECT_EQ(avitest::WalkAvi(path).error, "");
}

}  // namespace
