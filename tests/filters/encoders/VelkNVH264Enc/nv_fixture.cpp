/*
 * Builds test pictures in the input layouts the encoder filter accepts, runs them through a graph
 * and provides the measures the tests judge the result by. Script turns each generated picture
 * into a timed sample through Frame, and RunPaced sends those samples through a pacing filter and
 * the encoder into a collecting sink. ExpectedLuma repeats the colour conversion Frame applied, so
 * that Psnr compares the decoded luma with what really went in. RunPaced depends on its order:
 * connect, configure, run, wait for the end, stop, and only then collect the samples.
 */
#include "nv_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace nvtest {

namespace {

// Needed because valid YUV triples can fall outside RGB. With Y = 16, U = 128 and V = 240 the
// green sum in ToBgr comes to -91, which would wrap to 165 without the clamp.
uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// BT.601 limited-range conversion in integers scaled by 256, with 128 added for rounding. Neutral
// luma 16 becomes 0 and 235 becomes (298 * 219 + 128) >> 8 = 255. Chroma is halved across but not
// down, so two neighbouring pixels share a U and V pair.
std::vector<uint8_t> ToBgr(const enctest::Picture422& p) {
  std::vector<uint8_t> out(size_t(p.width) * p.height * 3);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int Y = p.y[size_t(y) * p.width + x] - 16;
      const int U = p.u[size_t(y) * (p.width / 2) + x / 2] - 128;
      const int V = p.v[size_t(y) * (p.width / 2) + x / 2] - 128;
      uint8_t* o = &out[(size_t(y) * p.width + x) * 3];
      o[2] = Clamp((298 * Y + 409 * V + 128) >> 8);
      o[1] = Clamp((298 * Y - 100 * U - 208 * V + 128) >> 8);
      o[0] = Clamp((298 * Y + 516 * U + 128) >> 8);
    }
  return out;
}

// A subtype that matches none of the tests below is laid out as four-byte RGB. Rows are packed
// without padding, so RGB24 needs a width where w * 3 is a multiple of four to match DIB rows; 640
// gives 1920.
std::vector<uint8_t> Frame(const GUID& subtype, const enctest::Picture422& p, bool flip) {
  const size_t w = size_t(p.width), h = size_t(p.height);
  if (subtype == MEDIASUBTYPE_YUY2) return enctest::ToYuy2(p);
  if (subtype == MEDIASUBTYPE_NV12) return enctest::ToNv12(p);
  if (subtype == MEDIASUBTYPE_P010) return enctest::ToP010(p);
  if (subtype == MEDIASUBTYPE_P210) {
    // Two bytes per sample, w * h luma samples and as many interleaved chroma samples, since 4:2:2
    // keeps every chroma row. The 8-bit value goes in the high byte, so 0x80 is stored as 0x8000.
    std::vector<uint8_t> out(w * h * 4);
    auto put = [&](size_t i, uint8_t v) {
      out[2 * i] = 0;
      out[2 * i + 1] = v;
    };
    for (size_t i = 0; i < w * h; ++i) put(i, p.y[i]);
    for (size_t r = 0; r < h; ++r)
      for (size_t x = 0; x < w / 2; ++x) {
        put(w * h + r * w + 2 * x, p.u[r * (w / 2) + x]);
        put(w * h + r * w + 2 * x + 1, p.v[r * (w / 2) + x]);
      }
    return out;
  }
  const std::vector<uint8_t> bgr = ToBgr(p);
  const bool rgb24 = subtype == MEDIASUBTYPE_RGB24;
  const size_t px = rgb24 ? 3 : 4;
  // `flip` matters for RGB24 alone: RGB32 is written bottom-up and ARGB32 top-down whatever its
  // value.
  const bool bottomUp = subtype == MEDIASUBTYPE_RGB32 || (rgb24 && !flip);
  std::vector<uint8_t> out(w * h * px);
  for (size_t r = 0; r < h; ++r) {
    const size_t src = bottomUp ? h - 1 - r : r;
    for (size_t x = 0; x < w; ++x) {
      uint8_t* o = &out[(r * w + x) * px];
      std::memcpy(o, &bgr[(src * w + x) * 3], 3);
      if (px == 4) o[3] = subtype == MEDIASUBTYPE_RGB32 ? 0 : 0xFF;
    }
  }
  return out;
}

// RGB input has been through ToBgr's rounding and clamping, so its luma is computed back from
// those pixels instead of taken from the pattern. White gives (220 * 255 + 128 + 4096) >> 8 = 235
// and black gives 16.
std::vector<uint8_t> ExpectedLuma(const GUID& subtype, const enctest::Picture422& p) {
  if (subtype != MEDIASUBTYPE_RGB24 && subtype != MEDIASUBTYPE_RGB32 && subtype != MEDIASUBTYPE_ARGB32) return p.y;
  const std::vector<uint8_t> bgr = ToBgr(p);
  std::vector<uint8_t> y(size_t(p.width) * p.height);
  for (size_t i = 0; i < y.size(); ++i)
    y[i] = uint8_t((66 * bgr[3 * i + 2] + 129 * bgr[3 * i + 1] + 25 * bgr[3 * i] + 128 + (16 << 8)) >> 8);
  return y;
}

std::vector<vt::ScriptItem> Script(const GUID& subtype, int width, int height, int frames, bool flip) {
  std::vector<vt::ScriptItem> items;
  for (int f = 0; f < frames; ++f) {
    vt::ScriptItem it;
    it.data = Frame(subtype, enctest::MakePicture(width, height, f), flip);
    // Times are in 100 ns units and each frame starts where the last one stopped: frame 1 runs
    // from 333667 to 667334, about 29.97 frames per second.
    it.start = f * 333667LL;
    it.stop = it.start + 333667;
    items.push_back(std::move(it));
  }
  return items;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Equal inputs would divide by zero, so they score a fixed 99. An empty range (n = 0) ends up
  // here too.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// The SEI payloads (type, bytes) of one HEVC access unit.
std::vector<std::pair<int, std::vector<uint8_t>>> SeiPayloads(const std::vector<uint8_t>& unit) {
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  for (const enctest::Nal& n : enctest::SplitAnnexB(unit)) {
    // The HEVC NAL type is in bits 1 to 6 of the first byte: 0x4E >> 1 is 39, a prefix SEI. Other
    // units, suffix SEI included, are skipped.
    if (((n.data[0] >> 1) & 0x3F) != 39) continue;
    std::vector<uint8_t> rbsp;
    // Starts after the two-byte NAL header. The look-back reads the escaped bytes, not rbsp: 00 00
    // 03 00 03 E8 becomes 00 00 00 03 E8, whereas testing the output would drop the second 03 as
    // well.
    for (size_t i = 2; i < n.data.size(); ++i) {
      if (i >= 4 && n.data[i] == 3 && n.data[i - 1] == 0 && n.data[i - 2] == 0) continue;
      rbsp.push_back(n.data[i]);
    }
    size_t i = 0;
    // 0x80 where a payload type would start is the trailing stop bit, so the message list ends
    // there.
    while (i + 2 <= rbsp.size() && rbsp[i] != 0x80) {
      // Type and size are each a run of FF bytes worth 255 plus one final byte, so FF 05 reads as
      // 260. A size that runs past the data ends the loop without storing the payload.
      int type = 0, size = 0;
      while (rbsp[i] == 0xFF) type += 255, ++i;
      type += rbsp[i++];
      while (rbsp[i] == 0xFF) size += 255, ++i;
      size += rbsp[i++];
      if (i + size_t(size) > rbsp.size()) break;
      out.emplace_back(type, std::vector<uint8_t>(rbsp.begin() + std::ptrdiff_t(i), rbsp.begin() + std::ptrdiff_t(i) + size));
      i += size_t(size);
    }
  }
  return out;
}

void NvEncTest::SetUp() { ASSERT_TRUE(velktest::register_module("VelkNVH264Enc")); }

void NvEncTest::Declare(const std::string& text) { velktest::write_file(root_.path() + "/gpu.ini", text); }

CComPtr<IBaseFilter> NvEncTest::Create() { return enctest::MakeFilter(CLSID_VelkNVEncoder); }

Result NvEncTest::RunPaced(IBaseFilter* encoder, const GUID& subtype, int width, int height, int frames,
                           const std::function<void(IBaseFilter*)>& configure, bool flip, const char* ext) {
  // The most frames let in beyond those delivered. The hook asks for let_in + 1 - 32 samples, so
  // the first 32 frames need none and frame 40 (counting from 0) waits until nine have come out.
  // The encoder must therefore hold back fewer than 32 frames, or a wait runs out after ten
  // seconds.
  constexpr int kAhead = 32;
  Result r;
  if (!encoder) return r;
  CComPtr<IVelkReceiveVideo> push = As<IVelkReceiveVideo>(encoder, IID_IVelkReceiveVideo);
  push->SetRgbFlipMode(flip ? 1 : 0);
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> source(
      vt::ScriptedSource::Create(enctest::VideoType(subtype, width, height, 333667), 4, width * height * 4));
  source->SetScript(Script(subtype, width, height, frames, flip));
  CComPtr<vt::PassThroughFilter> pacer(vt::PassThroughFilter::Create());
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  int let_in = 0;  // the streaming thread's only
  std::atomic<bool> held_too_long{false};
  pacer->SetHook([&](IMediaSample*) {
    // Once a wait has run out, the rest go through unpaced.
    if (!held_too_long && !sink->WaitForSamples(let_in + 1 - kAhead, 10000)) held_too_long = true;
    ++let_in;
    return S_OK;
  });
  if (FAILED(runner.Chain({source, pacer, encoder, sink}))) return r;
  if (configure) configure(encoder);
  r.run = runner.Run();
  if (SUCCEEDED(r.run)) r.ended = sink->WaitForEndOfStream(30000);
  runner.Stop();
  // The hook captures this function's locals by reference, so it is cleared once Stop has ended
  // the streaming and before they go out of scope.
  pacer->SetHook(nullptr);
  EXPECT_FALSE(held_too_long) << "the filter stopped delivering with frames inside";
  r.samples = sink->Samples();
  r.path = enctest::WriteFile(Dir(), std::string("out.") + ext, enctest::Concat(r.samples));
  return r;
}

std::string NvEncTest::Log() { return velktest::read_file(velk::gpu::call_log_path()); }

// Returns the setting's status, which many tests ignore; a refused value then shows only in the
// stream or in Run's result.
HRESULT SetInt(IBaseFilter* f, const GUID& key, INT value) {
  CComPtr<IVelkH264EncoderConfig> c = As<IVelkH264EncoderConfig>(f, IID_IVelkH264EncoderConfig);
  return velk::SetIntSetting(c.p, key, value);
}

INT GetInt(IBaseFilter* f, const GUID& key, HRESULT* hr) {
  CComPtr<IVelkH264EncoderConfig> c = As<IVelkH264EncoderConfig>(f, IID_IVelkH264EncoderConfig);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_INT;
  // A marker to tell an untouched VARIANT from a real setting: if GetValue fails without writing,
  // the caller gets -12345 back, and the status through `hr` if it passed one.
  v.intVal = -12345;
  const HRESULT r = c->GetValue(&key, &v);
  if (hr) *hr = r;
  return v.intVal;
}

}  // namespace nvtest
