/*
 * Makes reproducible input pictures, runs them through the encoder and takes the output apart for
 * the tests. One planar 4:2:2 picture is the source of every layout, so a test can compute the
 * expected planes from the same data it feeds in. Script turns such pictures into time-stamped
 * samples, which Encode pushes through a source, encoder and sink graph. The collected samples can
 * then be joined, split into NAL units, or written to disk for ffprobe and ffmpeg. The encoder is
 * created through its registration, so EncoderTest::SetUp has to come first.
 */
#include "enc_fixture.h"

#include <cstdio>
#include <cstring>
#include <sstream>

// libx265 (under the hardware library's HEVC mode) keeps a copy of the
// parameters of every encoder it opens past x265_encoder_close; the leak
// checker is told about that library only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace enctest {

// The content depends only on the arguments, so calling it again with the same ones rebuilds the
// same picture. Width and height should be even, since chroma is stored at width / 2 and later
// halved in height.
Picture422 MakePicture(int width, int height, int index, unsigned seed) {
  Picture422 p;
  p.width = width;
  p.height = height;
  p.y.resize(size_t(width) * height);
  p.u.resize(size_t(width / 2) * height);
  p.v.resize(size_t(width / 2) * height);
  // Unsigned arithmetic wraps, which the generator relies on. The frame index enters the starting
  // state, so successive frames get different noise.
  unsigned noise = seed * 2654435761u + unsigned(index) * 40503u + 1;
  auto next = [&] {
    noise = noise * 1103515245u + 12345u;
    return (noise >> 16) & 0xFF;
  };
  for (int yy = 0; yy < height; ++yy) {
    for (int x = 0; x < width; ++x) {
      unsigned base = ((x + yy + index * 4) & 0x20) ? 170 : 70;
      p.y[size_t(yy) * width + x] = uint8_t(seed ? base + (next() & 0x0F) : next());
    }
    for (int x = 0; x < width / 2; ++x) {
      p.u[size_t(yy) * (width / 2) + x] = uint8_t(seed ? 96 + ((x * 2 + index) & 0x3F) : next());
      p.v[size_t(yy) * (width / 2) + x] = uint8_t(seed ? 160 - ((yy + index) & 0x3F) : next());
    }
  }
  return p;
}

std::vector<uint8_t> ToYuy2(const Picture422& p) {
  std::vector<uint8_t> out(size_t(p.width) * p.height * 2);
  const int cw = p.width / 2;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < cw; ++x) {
      uint8_t* d = &out[(size_t(y) * p.width + 2 * x) * 2];
      d[0] = p.y[size_t(y) * p.width + 2 * x];
      d[1] = p.u[size_t(y) * cw + x];
      d[2] = p.y[size_t(y) * p.width + 2 * x + 1];
      d[3] = p.v[size_t(y) * cw + x];
    }
  return out;
}

std::vector<uint8_t> Chroma420(const std::vector<uint8_t>& c, int cw, int height) {
  std::vector<uint8_t> out(size_t(cw) * (height / 2));
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < cw; ++x)
      out[size_t(y) * cw + x] = uint8_t((c[size_t(2 * y) * cw + x] + c[size_t(2 * y + 1) * cw + x] + 1) >> 1);
  return out;
}

std::vector<uint8_t> ToNv12(const Picture422& p) {
  const int cw = p.width / 2;
  std::vector<uint8_t> u = Chroma420(p.u, cw, p.height), v = Chroma420(p.v, cw, p.height);
  std::vector<uint8_t> out(p.y);
  for (size_t i = 0; i < u.size(); ++i) {
    out.push_back(u[i]);
    out.push_back(v[i]);
  }
  return out;
}

std::vector<uint8_t> ToP010(const Picture422& p) {
  std::vector<uint8_t> nv12 = ToNv12(p);
  std::vector<uint8_t> out;
  out.reserve(nv12.size() * 2);
  for (size_t i = 0; i < nv12.size(); ++i) {
    // 10 bits in the top of 16; the two low bits of the 10 vary.
    uint16_t s = uint16_t((nv12[i] << 8) | ((i * 37) & 0xC0));
    // Low byte first, as P010 is little-endian. For i = 2 and the value 0x80, 2 * 37 & 0xC0 is
    // 0x40, so the word is 0x8040 and the bytes are 40 80.
    out.push_back(uint8_t(s & 0xFF));
    out.push_back(uint8_t(s >> 8));
  }
  return out;
}

// first_index shifts both the picture content and the times, so a second script can carry on where
// the first one ended: after 30 frames, first_index 30 starts at 30 * frame_time. A layout other
// than NV12 or P010 is filled as YUY2.
std::vector<vt::ScriptItem> Script(const GUID& layout, int width, int height, int frames, REFERENCE_TIME frame_time,
                                   int first_index, unsigned seed) {
  std::vector<vt::ScriptItem> items;
  for (int f = 0; f < frames; ++f) {
    Picture422 p = MakePicture(width, height, first_index + f, seed);
    vt::ScriptItem it;
    it.data = layout == MEDIASUBTYPE_NV12 ? ToNv12(p) : layout == MEDIASUBTYPE_P010 ? ToP010(p) : ToYuy2(p);
    it.start = (first_index + f) * frame_time;
    it.stop = it.start + frame_time;
    items.push_back(std::move(it));
  }
  return items;
}

// Returns a null pointer when the class can't be created, so callers check the result before using
// it.
CComPtr<IBaseFilter> CreateEncoder() {
  CComPtr<IBaseFilter> f;
  CoCreateInstance(CLSID_VelkH264Encoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f);
  return f;
}

std::vector<Nal> SplitAnnexB(const std::vector<uint8_t>& s) {
  std::vector<Nal> out;
  std::vector<size_t> starts, payload;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero before 00 00 01 belongs to a four-byte start code, so it is counted there and not
      // as the end of the previous unit. In 00 00 00 01 67 the offset is 0, the payload starts at
      // 4 and the type is 0x67 & 0x1F = 7.
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      payload.push_back(i + 3);
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    Nal n;
    n.offset = starts[k];
    // A start code at the very end of the stream has no header byte; it yields type -1 and empty
    // data. Otherwise data begins with the header byte itself.
    n.type = payload[k] < s.size() ? (s[payload[k]] & 0x1F) : -1;
    n.data.assign(s.begin() + std::ptrdiff_t(payload[k]), s.begin() + std::ptrdiff_t(end));
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<uint8_t> Concat(const std::vector<vt::ReceivedSample>& samples) {
  std::vector<uint8_t> out;
  for (const vt::ReceivedSample& s : samples) out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}

EncodeResult Encode(IBaseFilter* encoder, vt::ScriptedSource* source,
                    const std::function<void(IBaseFilter*)>& configure) {
  EncodeResult r;
  vt::GraphRunner runner;
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  CComPtr<vt::ScriptedSource> src(source);
  // If the filters don't connect, the result keeps its defaults: run is E_FAIL, ended is false and
  // there are no samples.
  if (FAILED(runner.Chain({src, encoder, sink}))) return r;
  if (configure) configure(encoder);
  r.run = runner.Run();
  // ended stays false if the run failed or the end of the stream didn't arrive in time. The graph
  // is stopped in either case before the samples are read.
  if (SUCCEEDED(r.run)) r.ended = sink->WaitForEndOfStream(20000);
  runner.Stop();
  r.samples = sink->Samples();
  r.begin_flushes = sink->BeginFlushCount();
  r.end_flushes = sink->EndFlushCount();
  return r;
}

std::string WriteFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& data) {
  std::string path = dir + "/" + name;
  velktest::write_file(path, std::string(data.begin(), data.end()));
  return path;
}

std::vector<Probe> ProbeFrames(const std::string& path) {
  return velktest::ParseProbeEntries(
      velktest::Ffprobe(path, "-show_entries frame=key_frame,pict_type,width,height,pts -of default=nw=1"),
      {"key_frame"});
}

std::vector<uint8_t> DecodeRaw(const std::string& path, const std::string& pix_fmt) {
  // The raw file is named after the input and the pixel format, so decodes to different formats
  // don't overwrite each other, while -y replaces an earlier one of the same format.
  std::string raw = path + "." + pix_fmt;
  velktest::run_capture("ffmpeg -nostdin -v error -y -i '" + path + "' -f rawvideo -pix_fmt " + pix_fmt + " '" + raw +
                        "' 2>&1");
  std::string data = velktest::read_file(raw);
  return std::vector<uint8_t>(data.begin(), data.end());
}

void EncoderTest::SetUp() { ASSERT_TRUE(velktest::register_module("enclib23")); }

void EncoderTest::HideLibrary(const std::string& file) { PlatformSetting("Modules", file, "Missing"); }

// Returns void because ASSERT_TRUE needs it. A failure leaves only this helper; the calling test
// is marked failed but goes on.
void EncoderTest::PlatformSetting(const std::string& section, const std::string& key, const std::string& value) {
  const std::string path = root_.path() + "/platform.ini";
  ASSERT_TRUE(WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()));
}

}  // namespace enctest
