/*
 * Encodes test patterns with ffmpeg, cuts them into timed access units, and supplies what a
 * decoder test compares: pictures from two other decoders, expected output bytes and the samples a
 * sink received. A test takes a clip, turns its units into script items, plays them through the
 * decoder into a DigestSink, then checks the digests or kept bytes against Model run on the
 * libde265 pictures. Files on disk and function-local statics spare repeated work, so clips are
 * shared and read-only. DigestSink is filled on the streaming thread and read from the test
 * thread, with a mutex guarding its results.
 */
#include "hevc_fixture.h"

#include <dvdmedia.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "access_units.h"
#include "hevc_filter.h"
#include "probe.h"
#include "testing.h"

namespace hevctest {

namespace {

// Names that match nothing count as 4:2:0: "yuv420p10le" gives 1, "yuv422p" gives 2.
int ChromaOf(const std::string& pix_fmt) {
  if (pix_fmt.rfind("gray", 0) == 0) return 0;
  if (pix_fmt.find("422") != std::string::npos) return 2;
  if (pix_fmt.find("444") != std::string::npos) return 3;
  return 1;
}

Clip MakeClip(const std::string& name, int w, int h, int frames, const std::string& pix_fmt,
              const std::string& x265_params) {
  Clip c;
  c.name = name;
  c.width = w;
  c.height = h;
  c.chroma = ChromaOf(pix_fmt);
  c.bits = pix_fmt.find("10") != std::string::npos ? 10 : 8;
  const std::string mp4 = velktest::FfmpegFixture(
      FixtureFolder(), name, "mp4",
      "-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=30 -frames:v " +
          std::to_string(frames) + " -pix_fmt " + pix_fmt + " -c:v libx265 -preset superfast -x265-params log-level=error:" +
          x265_params + " -f mp4");
  // The stream is copied, not encoded again, so its units stay the packets of the mp4. The filter
  // turns length prefixes into the start codes that the splitting and the IRAP scan look for.
  c.es = velktest::FfmpegFixture(FixtureFolder(), name + "_es", "hevc",
                                 "-i " + velktest::Quote(mp4) + " -c:v copy -bsf:v hevc_mp4toannexb -f hevc");
  const std::vector<double> times = velktest::PacketTimes(mp4, "v:0");
  const std::vector<std::vector<uint8_t>> units = velktest::SplitHevcAccessUnits(velktest::read_file(c.es));
  // Units and times are paired by index alone, so a differing count would give pictures wrong
  // times. The clip then comes back without units and the running test is marked failed.
  if (units.size() != times.size()) {
    ADD_FAILURE() << name << ": " << units.size() << " units, " << times.size() << " packet times";
    return c;
  }
  for (size_t i = 0; i < units.size(); ++i) {
    Unit u;
    u.data = units[i];
    // Seconds become 100 ns ticks: 0.033333 s gives 333330.
    u.pts = (REFERENCE_TIME)std::llround(times[i] * 1e7);
    // An IRAP slice (types 16..21) in the unit.
    for (size_t k = 0; k + 4 < u.data.size(); ++k)
      if (u.data[k] == 0 && u.data[k + 1] == 0 && u.data[k + 2] == 1) {
        // The NAL unit type sits in bits 1 to 6 of the byte after the start code: 0x26 gives 19,
        // an IRAP type, and 0x02 gives 1, which is not. A four-byte start code is found too,
        // through its last three bytes.
        const int type = (u.data[k + 3] >> 1) & 0x3f;
        if (type >= 16 && type <= 21) u.irap = true;
      }
    c.units.push_back(std::move(u));
  }
  return c;
}

}  // namespace

size_t Clip::MaxUnit() const {
  size_t m = 0;
  for (const Unit& u : units) m = std::max(m, u.data.size());
  return m;
}

std::string FixtureFolder() {
  const std::string folder = velktest::bin_dir() + "/../hevcdec_fixtures";
  // The result is ignored because the folder usually exists from an earlier run.
  mkdir(folder.c_str(), 0755);
  return folder;
}

// The static is built on the first call, so a test binary pays only for the clips its tests use.
const Clip& Clip720p() {
  static const Clip c = MakeClip("hevc720p", 1280, 720, 300, "yuv420p", "bframes=4:b-pyramid=1:keyint=60");
  return c;
}
const Clip& ClipMain10() {
  static const Clip c = MakeClip("hevc_main10", 320, 240, 30, "yuv420p10le", "bframes=3");
  return c;
}
const Clip& Clip422() {
  static const Clip c = MakeClip("hevc_422", 256, 144, 30, "yuv422p", "bframes=3");
  return c;
}
const Clip& Clip444() {
  static const Clip c = MakeClip("hevc_444", 176, 144, 12, "yuv444p", "bframes=2");
  return c;
}
const Clip& ClipGray() {
  static const Clip c = MakeClip("hevc_gray", 160, 120, 12, "gray", "bframes=2");
  return c;
}
const Clip& ClipKeyed() {
  // Equal keyint and min-keyint with scene cuts off pin the key pictures to frames 0, 12, 24 and
  // 36. Closed GOPs and repeated headers let decoding start at each of them.
  static const Clip c =
      MakeClip("hevc_keyed", 320, 240, 48, "yuv420p", "bframes=2:keyint=12:min-keyint=12:scenecut=0:open-gop=0:repeat-headers=1");
  return c;
}

std::vector<DecodedPicture> Dec265Pictures(const Clip& clip) {
  const std::string out = clip.es + ".dec265.yuv";
  if (!velktest::file_exists(out)) {
    // Written under a name of this process and then renamed, so that another test process never
    // finds a half-written file under the final name.
    const std::string tmp = out + ".part" + std::to_string(getpid());
    velktest::run_capture("libde265-dec265 -q -t 0 --disable-deblocking --disable-sao -o " + velktest::Quote(tmp) +
                          " " + velktest::Quote(clip.es) + " >/dev/null 2>&1");
    rename(tmp.c_str(), out.c_str());
  }
  const std::string yuv = velktest::read_file(out);
  const int bps = clip.bits > 8 ? 2 : 1;
  // Sizes round up for odd dimensions. A 320x240 10-bit 4:2:0 picture has 153600 luma bytes and
  // two chroma planes of 160 * 120 * 2 = 38400, so a frame takes 230400 bytes.
  const int cw = clip.chroma == 3 ? clip.width : (clip.width + 1) / 2;
  const int ch = clip.chroma == 1 ? (clip.height + 1) / 2 : clip.height;
  const size_t luma = (size_t)clip.width * clip.height * bps;
  const size_t chroma = clip.chroma == 0 ? 0 : (size_t)cw * ch * bps;
  const size_t frame = luma + 2 * chroma;
  std::vector<DecodedPicture> pics;
  // Only whole frames are taken; an incomplete tail is dropped, and an empty file gives no
  // pictures.
  for (size_t off = 0; off + frame <= yuv.size(); off += frame) {
    DecodedPicture p;
    p.chroma = clip.chroma;
    auto fill = [&](VelkHEVCDecoder::PlaneCopy& pl, size_t at, int w, int h) {
      pl.width = w;
      pl.height = h;
      pl.bits = clip.bits;
      pl.data.assign(yuv.begin() + at, yuv.begin() + at + (size_t)w * h * bps);
    };
    fill(p.plane[0], off, clip.width, clip.height);
    if (clip.chroma != 0) {
      fill(p.plane[1], off + luma, cw, ch);
      fill(p.plane[2], off + luma + chroma, cw, ch);
    }
    pics.push_back(std::move(p));
  }
  return pics;
}

// The output is one byte per sample even for a 10-bit clip, so a frame is width * height bytes
// whatever the source depth.
std::vector<std::vector<uint8_t>> FfmpegLuma(const Clip& clip, size_t bytes) {
  const std::string out = velktest::FfmpegFixture(FixtureFolder(), clip.name + "_ffmpeg", "gray",
                                                  "-i " + velktest::Quote(clip.es) + " -f rawvideo -pix_fmt gray");
  const std::string y = velktest::read_file(out);
  const size_t frame = (size_t)clip.width * clip.height;
  std::vector<std::vector<uint8_t>> frames;
  // Limited to one frame, or the slice would run into the next frame and, for the last one, past
  // the end of the file.
  bytes = std::min(bytes, frame);
  for (size_t off = 0; off + frame <= y.size(); off += frame) frames.emplace_back(y.begin() + off, y.begin() + off + bytes);
  return frames;
}

// ---------------------------------------------------------------------------
// Model

namespace {

struct Samples {
  // Keeps a pointer to the plane, which must outlive this object. The scale is 1 for 8 bits and 4
  // for 10 bits.
  explicit Samples(const VelkHEVCDecoder::PlaneCopy* plane)
      : p(plane), scale(std::pow(2.0, plane->bits - 8)) {}
  const VelkHEVCDecoder::PlaneCopy* p;
  double scale;
  double Get(int x, int y) const {
    // Coordinates past the edge repeat the last column or row, which Model relies on for odd
    // sizes. The plane must not be empty.
    x = std::clamp(x, 0, p->width - 1);
    y = std::clamp(y, 0, p->height - 1);
    const size_t i = (size_t)y * p->width + x;
    if (p->bits <= 8) return p->data[i];
    // Deeper samples are two bytes, low byte first: 0x34 0x02 reads as 564.
    return p->data[2 * i] + 256.0 * p->data[2 * i + 1];
  }
  // To 8 bits, rounded half up.
  uint8_t Eight(double v) const {
    // At 10 bits, 514 / 4 = 128.5 becomes 129. The top value 1023 would round to 256, hence the
    // limit of 255.
    const double scaled = v / scale;
    return (uint8_t)std::min(255.0, std::floor(scaled + 0.5));
  }
};

}  // namespace

std::vector<uint8_t> Model(const DecodedPicture& ref, int layout) {
  const int w = ref.plane[0].width, h = ref.plane[0].height;
  const Samples Y(&ref.plane[0]), U(&ref.plane[1]), V(&ref.plane[2]);
  const bool grey = ref.chroma == 0;
  // Chroma at a 4:2:0 output position: the two source rows it stands for.
  auto c420 = [&](const Samples& s, int cx, int cy) -> uint8_t {
    // A 4:0:0 picture has empty chroma planes, so neutral 128 must be returned before anything
    // reads them.
    if (grey) return 128;
    switch (ref.chroma) {
      case 1:
        return s.Eight(s.Get(cx, cy));
      case 2:
        // The average goes to Eight unrounded, so rounding happens once: 8-bit rows 100 and 101
        // give 101. With an odd height the second row is clamped to the first, which then stands
        // alone.
        return s.Eight((s.Get(cx, 2 * cy) + s.Get(cx, 2 * cy + 1)) / 2);
      default:
        // Only rows are averaged; of the columns, the even ones are taken and the odd ones
        // dropped.
        return s.Eight((s.Get(2 * cx, 2 * cy) + s.Get(2 * cx, 2 * cy + 1)) / 2);
    }
  };
  // Chroma of luma pixel (x, y) in a 4:2:2 or per-pixel output.
  auto cpix = [&](const Samples& s, int x, int y) -> uint8_t {
    if (grey) return 128;
    switch (ref.chroma) {
      case 1:
        // Each 4:2:0 chroma sample is repeated over its 2x2 block of luma pixels, without
        // interpolation.
        return s.Eight(s.Get(x / 2, y / 2));
      case 2:
        return s.Eight(s.Get(x / 2, y));
      default:
        return s.Eight(s.Get(x, y));
    }
  };
  std::vector<uint8_t> out;
  if (layout == 1 || layout == 2) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.push_back(Y.Eight(Y.Get(x, y)));
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (layout == 1) {
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          out.push_back(c420(U, x, y));
          out.push_back(c420(V, x, y));
        }
    } else {
      // YV12 stores the whole V plane before the U plane, the reverse of the order within an NV12
      // pair.
      for (const Samples* s : {&V, &U})
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) out.push_back(c420(*s, x, y));
    }
  } else if (layout == 0) {
    // Each step writes Y, U, Y, V for two pixels, with chroma from the even one. An odd width
    // repeats the last luma: 5 pixels take three groups, 12 bytes.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; x += 2) {
        out.push_back(Y.Eight(Y.Get(x, y)));
        out.push_back(cpix(U, x, y));
        out.push_back(Y.Eight(Y.Get(std::min(x + 1, w - 1), y)));
        out.push_back(cpix(V, x, y));
      }
  } else {
    out.resize((size_t)w * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Luma and chroma are rounded to 8 bits before the matrix, and the result is truncated,
        // not rounded. Luma 100, U 128 and V 178 give blue 100, green 64 (from 64.155) and red 170
        // (from 170.375).
        const double yy = Y.Eight(Y.Get(x, y)), u = cpix(U, x, y) - 128.0, v = cpix(V, x, y) - 128.0;
        auto px = [](double d) { return (uint8_t)std::clamp(std::trunc(d), 0.0, 255.0); };
        // RGB rows are stored bottom up, so picture row 0 lands in the last row of the buffer.
        uint8_t* o = &out[((size_t)(h - 1 - y) * w + x) * 4];
        o[0] = px(yy + 1.779 * u);
        o[1] = px(yy - 0.3455 * u - 0.7169 * v);
        o[2] = px(yy + 1.4075 * v);
        o[3] = 255;
      }
  }
  return out;
}

// The layout must be 0 to 3, as it indexes the table directly.
const GUID& LayoutSubtype(int layout) {
  static const GUID* subs[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_RGB32};
  return *subs[layout];
}

// Every byte and its position affect the result, with multiplication wrapping at 64 bits. An empty
// buffer gives the starting constant.
uint64_t Digest(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  return h;
}

// ---------------------------------------------------------------------------
// DigestSink

class DigestSink::Pin : public CRenderedInputPin {
 public:
  Pin(DigestSink* f, HRESULT* phr) : CRenderedInputPin(NAME("Digest pin"), f, &f->m_lock, phr, u"Input"), m_f(f) {}
  // The wanted type names only major type and subtype, so the format block may be of any kind
  // while the layout is fixed.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->MatchesPartial(&m_f->m_accept) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample* s) override {
    // The base class fills m_SampleProps and refuses samples while flushing or stopped; those are
    // passed back unrecorded.
    HRESULT hr = CRenderedInputPin::Receive(s);
    if (hr != S_OK) return hr;
    Got g;
    g.flags = m_SampleProps.dwSampleFlags;
    g.start = m_SampleProps.tStart;
    g.stop = m_SampleProps.tStop;
    if ((g.flags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
      g.has_type = true;
      g.type = *m_SampleProps.pMediaType;
    }
    const uint8_t* p = m_SampleProps.pbBuffer;
    const size_t n = m_SampleProps.lActual > 0 ? (size_t)m_SampleProps.lActual : 0;
    // The digest covers the whole sample even when only its first bytes are kept.
    g.digest = Digest(p, n);
    if (m_f->m_keep && n) g.data.assign(p, p + std::min(n, m_f->m_keep));
    // Locked only for the append, so hashing a large picture does not hold up a test that polls
    // Count.
    std::lock_guard<std::mutex> lock(m_f->m_mutex);
    m_f->m_got.push_back(std::move(g));
    return S_OK;
  }
  STDMETHODIMP EndOfStream() override {
    {
      std::lock_guard<std::mutex> lock(m_f->m_mutex);
      // Counted before the base class can report completion, so a test woken by that event already
      // sees it.
      m_f->m_ends++;
    }
    return CRenderedInputPin::EndOfStream();
  }

 private:
  DigestSink* m_f;
};

DigestSink::DigestSink(const GUID& subtype, size_t keep_bytes)
    : CBaseFilter(NAME("Digest sink"), nullptr, &m_lock, GUID_NULL), m_keep(keep_bytes) {
  m_accept.SetType(&MEDIATYPE_Video);
  m_accept.SetSubtype(&subtype);
}
DigestSink::~DigestSink() { delete m_pin; }
DigestSink* DigestSink::Create(const GUID& subtype, size_t keep_bytes) { return new DigestSink(subtype, keep_bytes); }
CBasePin* DigestSink::GetPin(int n) {
  if (n != 0) return nullptr;
  // The pin is made on first request; the lock keeps two callers from making one each.
  CAutoLock lock(&m_lock);
  if (!m_pin) {
    HRESULT hr = S_OK;
    m_pin = new Pin(this, &hr);
  }
  return m_pin;
}
// Returns a copy, so the caller can examine it while more samples arrive.
std::vector<Got> DigestSink::Samples() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_got;
}
int DigestSink::Count() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return (int)m_got.size();
}
int DigestSink::Ends() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ends;
}

// ---------------------------------------------------------------------------

CComPtr<IBaseFilter> MakeDecoder() {
  HRESULT hr = S_OK;
  CUnknown* u = VelkHEVCDecoder::CVelkHEVCDec::CreateInstance(nullptr, &hr);
  CComPtr<IBaseFilter> f;
  // The query takes the reference that the returned pointer owns. If creation fails, the pointer
  // is empty.
  if (u && SUCCEEDED(hr)) u->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&f);
  return f;
}

std::vector<velk::dstest::ScriptItem> Script(const Clip& clip, size_t first, size_t last, REFERENCE_TIME shift) {
  std::vector<velk::dstest::ScriptItem> items;
  // This makes the default SIZE_MAX mean the end of the clip. A range starting at or past its end
  // gives no items.
  last = std::min(last, clip.units.size());
  for (size_t i = first; i < last; ++i) {
    velk::dstest::ScriptItem it;
    it.data = clip.units[i].data;
    it.start = clip.units[i].pts + shift;
    it.has_stop = false;
    it.sync_point = clip.units[i].irap;
    items.push_back(std::move(it));
  }
  return items;
}

// The result points into the format block of mt, so it is valid only while mt lives unchanged.
// Another format type or a block that is too short gives null.
const VIDEOINFOHEADER2* Vih2(const CMediaType& mt) {
  if (*mt.FormatType() != FORMAT_VideoInfo2 || mt.FormatLength() < sizeof(VIDEOINFOHEADER2)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
}

}  // namespace hevctest
