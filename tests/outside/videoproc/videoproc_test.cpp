// The video processor in graphs: a scripted YUY2 source, the processor
// and a collecting sink. The 2160p downscale against libswscale's own
// output, overlays, orientation, frame rates, callbacks on the processor's
// thread, stills read back by ffprobe, StopCapture's wait, two instances,
// settings kept across graphs, bad arguments.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <functional>
#include <thread>

#include "digest.h"
#include "gdiplus_testing.h"
#include "graph_runner.h"
#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "velk_videoproc.h"

namespace {

namespace vt = velk::dstest;

// UNITS is one second in 100 ns steps, so the integer division gives 333333 and thirty frames fall
// 10 units short of a second. Expected times are built from kFrame itself, for instance 2 * kFrame
// = 666666, so that the rounding is the same on both sides of a comparison.
constexpr REFERENCE_TIME kFrame = UNITS / 30;

// Two bytes per pixel, so 320 x 240 gives an image size of 153600, set both in the bitmap header
// and as the sample size. SetFormat copies the header into the media type, which is why the local
// structure may go out of scope.
CMediaType Yuy2Type(LONG w, LONG h, REFERENCE_TIME avg = kFrame) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  VIDEOINFOHEADER vih = {};
  vih.AvgTimePerFrame = avg;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 16;
  vih.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  vih.bmiHeader.biSizeImage = DWORD(w * h * 2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
  mt.SetSampleSize(ULONG(w * h * 2));
  return mt;
}

// One step of the loop writes Y U Y V, four bytes for two pixels. The pixel count w * h therefore
// has to be even, or the last step would write past the end of the buffer.
std::vector<BYTE> Flat(int w, int h, BYTE y, BYTE u, BYTE v) {
  std::vector<BYTE> f(size_t(w) * h * 2);
  for (size_t i = 0; i < f.size(); i += 4) f[i] = y, f[i + 1] = u, f[i + 2] = y, f[i + 3] = v;
  return f;
}

// Luma and chroma moving over the picture, different per frame.
std::vector<BYTE> Pattern(int w, int h, int n) {
  // The picture depends on nothing but w, h and n, so a test can call the function again to get
  // the expected bytes instead of keeping a copy.
  std::vector<BYTE> f(size_t(w) * h * 2);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      BYTE* p = &f[(size_t(y) * w + x) * 2];
      // Luma stays within 16 to 235, because the remainder is at most 219. The step of 11 per
      // frame makes neighbouring frames differ in every luma byte; the luma comes round again
      // after 20 frames, as 20 * 11 = 220.
      p[0] = BYTE(16 + (x * 7 + y * 3 + n * 11) % 220);
      // Even pixels carry U, from 128 down to 29, and odd pixels carry V, from 128 up to 227. At x
      // = 5, y = 2, n = 3 the byte is V = 128 + 5 = 133.
      p[1] = BYTE((x & 1) ? 128 + ((y + n) % 100) : 128 - ((x / 2 + n) % 100));
    }
  return f;
}

// Takes the frames by value and moves them into the items. A caller that needs its pictures
// afterwards passes a plain copy; one with large frames moves them in and must not read them
// again.
std::vector<vt::ScriptItem> Script(std::vector<std::vector<BYTE>> frames) {
  std::vector<vt::ScriptItem> items;
  for (size_t i = 0; i < frames.size(); i++) {
    vt::ScriptItem it;
    it.data = std::move(frames[i]);
    it.start = REFERENCE_TIME(i) * kFrame;
    // The stop time is the start of the next frame, so the script has no gaps: frame 1 runs from
    // 333333 to 666666.
    it.stop = it.start + kFrame;
    items.push_back(std::move(it));
  }
  return items;
}

// Neutral chroma of 128 makes the frames grey, so a test can look at luma alone to see what was
// drawn over them.
std::vector<vt::ScriptItem> FlatScript(int w, int h, int n, BYTE y = 120) {
  std::vector<std::vector<BYTE>> frames;
  for (int i = 0; i < n; i++) frames.push_back(Flat(w, h, y, 128, 128));
  return Script(std::move(frames));
}

// The interface is returned in a smart pointer, so Query<I>(f)->Call() holds its reference until
// the end of the statement. The check inside is the non-fatal kind because a fatal one can't be
// used in a function that returns a value; after a failure the pointer is null.
template <class I>
CComPtr<I> Query(IBaseFilter* f) {
  CComPtr<I> p;
  EXPECT_HR(S_OK, f->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&p)));
  return p;
}

// Reads the log in two calls: the first, without a buffer, yields the size in bytes, the second
// fills a string of that size.
std::string CallLog(IBaseFilter* f) {
  CComPtr<IVelkVideoProcTestLog> log = Query<IVelkVideoProcTestLog>(f);
  DWORD cb = 0;
  log->GetCallLog(nullptr, &cb);
  std::string s(cb, '\0');
  EXPECT_HR(S_OK, log->GetCallLog(s.data(), &cb));
  // The reported size counts the terminating zero, which is cut off here so that the string ends
  // with the text. The test for zero keeps cb - 1 from wrapping round on an empty log.
  s.resize(cb ? cb - 1 : 0);
  return s;
}

// A fatal check in a helper leaves the helper but not the test that called it, so after a failure
// here the test goes on without the scaling. The two sizes are the third and fourth values of the
// record, as the logged call in the 2160p test shows.
void SetDownscale(IBaseFilter* f, DWORD w, DWORD h) {
  VLQ_VIDEOPROC_DOWNSCALE_INFO d{};
  d.dwOutputWidth = w, d.dwOutputHeight = h;
  ASSERT_HR(S_OK, Query<IVelkDownscale>(f)->SetDownscale(d));
}

// Frames and events a capture hands back, with the threads they came on.
struct Sink {
  // Guards the three vectors below, which are filled on the processor's thread and read by the
  // test. It isn't recursive, so a test must not hold it while it calls WaitEvent.
  std::mutex m;
  std::condition_variable cv;
  // One delivered frame with its own copy of the bytes, so it can be compared after the callback
  // has returned.
  struct Got {
    VLQ_CALLBACK_VIDEO_FORMAT fmt;
    std::vector<BYTE> data;
    int64_t time;
    DWORD thread;
  };
  std::vector<Got> frames;
  std::vector<VLQ_VIDEOPROC_CAPTURE_EVENT> events;
  // Entry i is the thread that delivered events[i]; both vectors grow under the same lock.
  std::vector<DWORD> eventThreads;

  // Static so that its address fits a plain callback pointer; the Sink arrives through the context
  // argument. The thread id is taken inside the call, which lets tests tell the processor's thread
  // from the streaming one.
  static int32_t CALLBACK OnFrame(VLQ_CALLBACK_VIDEO_FORMAT f, BYTE* data, int32_t len, int64_t t, void* ctx) {
    auto* s = static_cast<Sink*>(ctx);
    std::lock_guard<std::mutex> l(s->m);
    s->frames.push_back({f, std::vector<BYTE>(data, data + len), t, GetCurrentThreadId()});
    s->cv.notify_all();
    return 1;
  }
  static int32_t CALLBACK OnEvent(VLQ_VIDEOPROC_CAPTURE_EVENT* e, void* ctx) {
    auto* s = static_cast<Sink*>(ctx);
    std::lock_guard<std::mutex> l(s->m);
    s->events.push_back(*e);
    s->eventThreads.push_back(GetCurrentThreadId());
    s->cv.notify_all();
    return 1;
  }
  // Searches the events already stored before it sleeps, so one that came before the call isn't
  // missed. Frames signal the same condition variable and just cause another search. Returns false
  // when 20 s pass without the status.
  bool WaitEvent(DWORD status) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] {
      for (auto& e : events)
        if (e.dwStatus == status) return true;
      return false;
    });
  }
};

// Version 1 is the record version the processor accepts; BadArgumentsAreRefused has version 2
// turned down. The Sink is passed by address and has to outlive the capture.
VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO EventsTo(Sink* s) {
  VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO cb{};
  cb.dwVersion = 1;
  cb.lCapNumPerSec = -1;
  cb.lpEventCallback = Sink::OnEvent;
  cb.lpContext = s;
  return cb;
}

// A request for a sequence delivered to Sink::OnFrame. The tests use save type 3 for YUY2 frames
// and 7 for RGB24. With mode 0 the capture goes on until it is stopped; mode 2 with duration 3
// ends it after three frames. The Sink has to live as long as the capture can call back.
VideoCaptureInfo CallbackCapture(DWORD saveType, Sink* s, DWORD mode = 0, DWORD duration = 0) {
  VideoCaptureInfo i{};
  i.dwCaptureType = 1;
  i.dwSaveType = saveType;
  i.bOverlayMix = 1;
  i.dwDurationMode = mode;
  i.dwDuration = duration;
  i.lpCallback = reinterpret_cast<void*>(&Sink::OnFrame);
  i.lCallbackUserData = s;
  return i;
}

// Widens byte by byte, which is right for ASCII text and nothing else; a path with multi-byte
// characters would come out wrong.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Gives every test a new processor in proc. Tests that loop over cases call Make for each one, so
// that the settings of one case can't leak into the next.
class VideoProcessorTest : public velktest::RootTest {
 protected:
  // The module has to be registered before the class can be created. A fatal failure here keeps
  // the test body from running, so tests may use proc without checking it.
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkvideoproc"));
    proc = Make();
    ASSERT_TRUE(proc);
  }

  // Returns null after a recorded, non-fatal failure. Static because it needs nothing from the
  // fixture.
  static CComPtr<IBaseFilter> Make() {
    CComPtr<IBaseFilter> f;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_VelkVideoProcessor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&f)));
    return f;
  }

  // source -> filters... -> sink, run to the end; what the sink received.
  std::vector<vt::ReceivedSample> Run(const CMediaType& in, std::vector<vt::ScriptItem> script,
                                      std::initializer_list<IBaseFilter*> middle, CMediaType* out = nullptr) {
    // The graph lives inside this call. When it returns, the processor is free to go into another
    // graph, which the tests that call Run twice on one processor depend on.
    vt::GraphRunner runner;
    LONG bytes = 4096;
    // The source's buffers must hold the largest item of the script, not just the first: a script
    // that grows from 32 x 16 to 64 x 32 needs 4096 bytes although it starts with 1024.
    for (auto& s : script) bytes = std::max<LONG>(bytes, LONG(s.data.size()));
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(in, 2, bytes));
    src->SetScript(std::move(script));
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)));
    EXPECT_HR(S_OK, runner.Add(src, u"source"));
    IBaseFilter* prev = src;
    int n = 0;
    for (IBaseFilter* f : middle) {
      // The name goes by position: the first filter of the chain gets the processor's usual name,
      // even if it is a pass-through filter, and those after it get the second name, so two
      // filters don't ask for the same one.
      EXPECT_HR(S_OK, runner.Add(f, n++ ? u"Velkora Video Processor 2" : VELK_VIDEO_PROCESSOR_NAME));
      EXPECT_HR(S_OK, runner.Connect(prev, f));
      prev = f;
    }
    EXPECT_HR(S_OK, runner.Add(sink, u"sink"));
    EXPECT_HR(S_OK, runner.Connect(prev, sink));
    // Read after connecting and before running, so this is the type agreed for the connection.
    // Changes that come with a sample during the run show up in that sample's media_type instead.
    if (out) sink->InputPin()->ConnectionMediaType(out);
    EXPECT_HR(S_OK, runner.RunToEnd(60000));
    return sink->Samples();
  }

  // The fixture's own processor, still outside any graph when the test body starts.
  CComPtr<IBaseFilter> proc;
};

// Valid for types with a VIDEOINFOHEADER format block only; in VIDEOINFOHEADER2 the bitmap header
// lies at another offset. The reference points into the type's own block, so the type must outlive
// it.
const BITMAPINFOHEADER& Bih(const CMediaType& mt) {
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
}

}  // namespace

TEST_F(VideoProcessorTest, DownscaleOf2160pMatchesLibswscale) {
  constexpr int W = 3840, H = 2160, w = 1920, h = 1080;
  // Two different frames, so that a frame delivered twice or out of order can't match both
  // expected pictures.
  std::vector<std::vector<BYTE>> frames = {Pattern(W, H, 0), Pattern(W, H, 1)};
  std::vector<std::vector<BYTE>> expected;
  SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_YUYV422, w, h, AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr);
  ASSERT_TRUE(sws);
  // The expected pictures have to be made before the run, because the frames are moved into the
  // script there.
  for (auto& f : frames) {
    std::vector<BYTE> out(size_t(w) * h * 2);
    const uint8_t* src[4] = {f.data(), nullptr, nullptr, nullptr};
    // YUYV is packed, so plane 0 holds everything and its line is W * 2 = 7680 bytes; the other
    // three planes stay empty.
    const int srcStride[4] = {W * 2, 0, 0, 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {w * 2, 0, 0, 0};
    // sws_scale returns the number of lines it wrote, so anything but 1080 means an incomplete
    // reference picture.
    ASSERT_EQ(sws_scale(sws, src, srcStride, 0, H, dst, dstStride), h);
    expected.push_back(std::move(out));
  }
  sws_freeContext(sws);

  SetDownscale(proc, w, h);
  CMediaType out;
  std::vector<vt::ReceivedSample> got = Run(Yuy2Type(W, H), Script(std::move(frames)), {proc}, &out);
  EXPECT_EQ(Bih(out).biWidth, w);
  EXPECT_EQ(Bih(out).biHeight, h);
  EXPECT_EQ(Bih(out).biCompression, MAKEFOURCC('Y', 'U', 'Y', '2'));
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_EQ(got[i].data.size(), expected[i].size());
    // Compared as a truth value on purpose: a failing EXPECT_EQ would try to print vectors of
    // 4147200 bytes.
    EXPECT_TRUE(got[i].data == expected[i]) << "frame " << i << " differs from libswscale";
    EXPECT_EQ(got[i].start, REFERENCE_TIME(i) * kFrame);
  }
  EXPECT_NE(CallLog(proc).find("SetDownscale({0, 0, 1920, 1080, 0, 0, 0, 0}) = 0x00000000"), std::string::npos);
}

// The mode record is kept as given and read back whole; the scaling does
// not depend on it.
TEST_F(VideoProcessorTest, DownscaleModeRecordIsKept) {
  CComPtr<IVelkDownscale> ds = Query<IVelkDownscale>(proc);
  VLQ_VIDEOPROC_DOWNSCALE_MODE mode{};
  ASSERT_HR(S_OK, ds->GetDownscaleMode(&mode));
  EXPECT_EQ(0u, mode.dwMode);
  // Seven distinct values, so that a field dropped or swapped on the way through the processor
  // shows up in the byte comparison below.
  mode = {0x10000002, {1, 2, 3, 4, 5, 6}};
  ASSERT_HR(S_OK, ds->SetDownscaleMode(mode));
  VLQ_VIDEOPROC_DOWNSCALE_MODE back{};
  ASSERT_HR(S_OK, ds->GetDownscaleMode(&back));
  EXPECT_EQ(0, std::memcmp(&mode, &back, sizeof mode));
  EXPECT_HR(E_POINTER, ds->GetDownscaleMode(nullptr));
  EXPECT_NE(CallLog(proc).find("SetDownscaleMode({0x10000002, 1, 2, 3, 4, 5, 6}) = 0x00000000"), std::string::npos);

  // With the unusual mode still set, 64 x 48 has to come out as 32 x 16, the size asked for.
  SetDownscale(proc, 32, 16);
  CMediaType out;
  std::vector<vt::ReceivedSample> got = Run(Yuy2Type(64, 48), Script({Pattern(64, 48, 0)}), {proc}, &out);
  EXPECT_EQ(32, Bih(out).biWidth);
  EXPECT_EQ(16, Bih(out).biHeight);
  EXPECT_EQ(1u, got.size());
}

TEST_F(VideoProcessorTest, TextOverlayChangesOnlyItsRectangle) {
  constexpr int W = 320, H = 240;
  // Alignment 0 measures from the top left corner, 3 from the bottom right. Both boxes are 200 x
  // 40: in the second, the right edge is 320 - 10 = 310 and the bottom edge 240 - 20 = 220, which
  // puts the box at (110, 180).
  struct Case {
    WindowPosition pos;
    // Where the text must lie: left, top, right, bottom (exclusive).
    int l, t, r, b;
  } cases[] = {
      {{40, 50, 0}, 40, 50, 240, 90},          // top left at (40, 50)
      {{10, 20, 3}, W - 210, H - 60, W - 10, H - 20},  // bottom right, 10 and 20 in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos.dwAlignment);
    CComPtr<IBaseFilter> f = Make();
    CComPtr<IVelkOverlay> ov = Query<IVelkOverlay>(f);
    OverlayInfo info{1, 24, 0xFFFFFF, 0, c.pos};
    ASSERT_HR(S_OK, ov->SetOverlayProperty(0, info));
    ASSERT_HR(S_OK, ov->OverlayText(u"Velkora 12", 0xFFFFFFFF));
    // The backdrop has luma 60, far from white text, so drawn pixels stand out in the luma
    // comparison.
    std::vector<vt::ReceivedSample> got = Run(Yuy2Type(W, H), FlatScript(W, H, 2, 60), {f});
    ASSERT_EQ(got.size(), 2u);
    const std::vector<BYTE> flat = Flat(W, H, 60, 128, 128);
    int changed = 0, outside = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        // Compares luma bytes only; a change in chroma alone would go unnoticed here.
        if (got[1].data[(size_t(y) * W + x) * 2] == flat[(size_t(y) * W + x) * 2]) continue;
        const bool in = x >= c.l && x < c.r && y >= c.t && y < c.b;
        (in ? changed : outside)++;
      }
    // The lower limit makes sure that real text was drawn; without it an overlay that drew nothing
    // would pass, since no pixel would lie outside the box.
    EXPECT_GT(changed, 100) << "no text drawn";
    EXPECT_EQ(outside, 0);
  }
}

TEST_F(VideoProcessorTest, OrientationsMapPixels) {
  // 16 x 8 gives 128 pixels with luma from 16 to 143, no value used twice, so an output pixel
  // tells exactly which source pixel it came from. The unequal sides also reveal a turn that
  // forgets to swap width and height.
  constexpr int W = 16, H = 8;
  std::vector<BYTE> in(size_t(W) * H * 2);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) in[(size_t(y) * W + x) * 2] = BYTE(16 + y * W + x), in[(size_t(y) * W + x) * 2 + 1] = 128;
  auto lumaAt = [&](int x, int y) { return in[(size_t(y) * W + x) * 2]; };
  // Codes 1 to 3 keep the size: mirrored, upside down, turned by 180 degrees. Codes 4 to 7 swap
  // the sides. For code 4, output (0, 0) comes from source (0, 7), the bottom left corner, which
  // is a quarter turn clockwise; code 7 takes it from (15, 0), a quarter turn the other way.
  struct Case {
    int32_t code;
    int ow, oh;
    // Source pixel of output (x, y).
    std::function<std::pair<int, int>(int, int)> from;
  } cases[] = {
      {1, W, H, [](int x, int y) { return std::make_pair(W - 1 - x, y); }},
      {2, W, H, [](int x, int y) { return std::make_pair(x, H - 1 - y); }},
      {3, W, H, [](int x, int y) { return std::make_pair(W - 1 - x, H - 1 - y); }},
      {4, H, W, [](int x, int y) { return std::make_pair(y, H - 1 - x); }},
      {5, H, W, [](int x, int y) { return std::make_pair(y, x); }},
      {6, H, W, [](int x, int y) { return std::make_pair(W - 1 - y, H - 1 - x); }},
      {7, H, W, [](int x, int y) { return std::make_pair(W - 1 - y, x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CComPtr<IBaseFilter> f = Make();
    int32_t code = c.code;
    ASSERT_EQ(Query<IVelkCodecControl>(f)->SetParameter(VLQ_VIDEOPROC_PARAM_ORIENTATION, &code), 0);
    CMediaType out;
    std::vector<vt::ReceivedSample> got = Run(Yuy2Type(W, H), Script({in}), {f}, &out);
    ASSERT_EQ(got.size(), 1u);
    // The size must be right before any pixel is read, because the loop below computes its offsets
    // from the expected width and height.
    ASSERT_EQ(Bih(out).biWidth, c.ow);
    ASSERT_EQ(Bih(out).biHeight, c.oh);
    for (int y = 0; y < c.oh; y++)
      for (int x = 0; x < c.ow; x++) {
        auto [sx, sy] = c.from(x, y);
        ASSERT_EQ(got[0].data[(size_t(y) * c.ow + x) * 2], lumaAt(sx, sy)) << x << "," << y;
      }
  }
}

TEST_F(VideoProcessorTest, PictureWork) {
  constexpr int W = 32, H = 16;
  std::vector<BYTE> in = Pattern(W, H, 3);
  // Clip then deinterlace by line doubling: rows 2k+1 repeat rows 2k of the clip.
  RECT clip{8, 2, 23, 13};  // 16 x 12
  // Rectangle edges are inclusive: 23 - 8 + 1 = 16 columns and 13 - 2 + 1 = 12 rows.
  ASSERT_EQ(Query<IVelkCodecControl>(proc)->SetParameter(VLQ_VIDEOPROC_PARAM_CLIP_RECT, &clip), 0);
  ASSERT_HR(S_OK, Query<IVelkDeinterlace>(proc)->SetDeinterlaceMode(2));
  CMediaType out;
  std::vector<vt::ReceivedSample> got = Run(Yuy2Type(W, H), Script({in}), {proc}, &out);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(Bih(out).biWidth, 16);
  ASSERT_EQ(Bih(out).biHeight, 12);
  // A clipped row is 32 bytes long and starts 16 bytes, or 8 pixels, into the source row. Output
  // rows 4 and 5 must both equal source row 2 + 4 = 6, which also shows that the clip comes before
  // the line doubling.
  for (int y = 0; y < 12; y++)
    ASSERT_EQ(0, memcmp(&got[0].data[size_t(y) * 32], &in[size_t(2 + (y & ~1)) * W * 2 + 16], 32)) << "row " << y;

  // Upscale canvas: the picture centred on black.
  CComPtr<IBaseFilter> f = Make();
  RECT canvas{0, 0, 47, 23};
  // Inclusive edges again, so the canvas is 48 x 24 and the 32 x 16 picture starts at ((48 - 32) /
  // 2, (24 - 16) / 2) = (8, 4).
  ASSERT_EQ(Query<IVelkCodecControl>(f)->SetParameter(VLQ_VIDEOPROC_PARAM_UPSCALE_BLACK_RECT, &canvas), 0);
  CMediaType out2;
  got = Run(Yuy2Type(W, H), Script({in}), {f}, &out2);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(Bih(out2).biWidth, 48);
  ASSERT_EQ(Bih(out2).biHeight, 24);
  EXPECT_EQ(got[0].data[0], 16);  // black corner
  // The first picture row must appear unscaled in canvas row 4 from column 8 on.
  EXPECT_EQ(0, memcmp(&got[0].data[(size_t(4) * 48 + 8) * 2], &in[0], W * 2));
}

// The blend of mode 1 (the capture object's default) acts on interlaced
// input only; line doubling (mode 2) on any input.
TEST_F(VideoProcessorTest, BlendActsOnInterlacedInputOnly) {
  // Builds the same picture type with a VIDEOINFOHEADER2, which has room for interlace flags. The
  // bitmap header is copied out before SetFormat replaces the block it is read from.
  auto v2 = [](LONG w, LONG h, DWORD flags) {
    CMediaType mt = Yuy2Type(w, h);
    VIDEOINFOHEADER2 vih = {};
    vih.AvgTimePerFrame = kFrame;
    vih.dwInterlaceFlags = flags;
    vih.bmiHeader = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
    return mt;
  };
  // (up + 2 x line + down + 2) / 4 with the edge lines as their own
  // neighbours above and the last line kept.
  auto blended = [](const std::vector<BYTE>& in, int w, int h) {
    // Neighbours are read from the input, never from the output, so a blended line doesn't feed
    // into the next one. With 10 above, 20 on the line and 40 below, the result is (10 + 40 + 40 +
    // 2) >> 2 = 23.
    std::vector<BYTE> out = in;
    const size_t line = size_t(w) * 2;
    for (int y = 0; y + 1 < h; y++)
      for (size_t i = 0; i < line; i++) {
        const int up = in[size_t(y ? y - 1 : 0) * line + i], c = in[size_t(y) * line + i];
        out[size_t(y) * line + i] = BYTE((up + 2 * c + in[size_t(y + 1) * line + i] + 2) >> 2);
      }
    return out;
  };
  // VIDEOINFOHEADER can't say whether a picture is interlaced. The table expects 576 and 480 lines
  // in such a type to be blended, and 1080 lines to be left alone. With VIDEOINFOHEADER2 the flags
  // decide: the same 32 x 16 picture is blended with them and untouched without.
  const struct {
    const char* what;
    CMediaType type;
    int w, h;
    DWORD mode;
    bool changed;
  } cases[] = {
      {"progressive 1080", Yuy2Type(32, 1080), 32, 1080, 1, false},
      {"VIDEOINFOHEADER2 progressive", v2(32, 16, 0), 32, 16, 1, false},
      {"VIDEOINFOHEADER2 interlaced", v2(32, 16, AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular), 32, 16,
       1, true},
      {"analog 576 lines", Yuy2Type(16, 576), 16, 576, 1, true},
      {"analog 480 lines", Yuy2Type(16, 480), 16, 480, 1, true},
      {"line doubling, progressive", Yuy2Type(32, 16), 32, 16, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IBaseFilter> f = Make();
    ASSERT_HR(S_OK, Query<IVelkDeinterlace>(f)->SetDeinterlaceMode(c.mode));
    const std::vector<BYTE> in = Pattern(c.w, c.h, 5);
    std::vector<vt::ReceivedSample> got = Run(c.type, Script({in}), {f});
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].data.size(), in.size());
    if (!c.changed) {
      EXPECT_TRUE(got[0].data == in);
    } else if (c.mode == 1) {
      EXPECT_TRUE(got[0].data == blended(in, c.w, c.h));
    } else {
      // Checks only that line doubling did something to progressive input; PictureWork checks
      // which rows it repeats.
      EXPECT_FALSE(got[0].data == in);
    }
    // The mode reads back as set even when the input gave the blend nothing to do.
    DWORD mode = 0;
    ASSERT_HR(S_OK, Query<IVelkDeinterlace>(f)->GetDeinterlaceMode(&mode));
    EXPECT_EQ(mode, c.mode);
  }
}

// What the sink and a YUY2 frame callback received, in bytes: data, times
// and sample flags of every output sample, then every callback frame.
TEST_F(VideoProcessorTest, OutputBytesAreUnchanged) {
  constexpr int W = 64, H = 32, N = 5;
  // The digest covers raw bytes in a fixed order, so a change to the picture, the times, the
  // sample flags, the layout of the callback's format record or the order of the put calls gives
  // another value.
  struct Case {
    const char* what;
    DWORD saveType;  // of the frame callback; 0 none
    bool downscale;
    const char* md5;
  } cases[] = {
      {"untouched", 0, false, "f4eff098090fc6a6ed760c1e0b09ae53"},
      {"untouched with a frame callback", 3, false, "c926a16838e58aedc72b0804a35e51c9"},
      {"untouched with an RGB24 callback", 7, false, "a6e03a58560441637827baaa666eac31"},
      {"downscaled with a frame callback", 3, true, "d02f3c5749aa28e95bdefef7b3d92fce"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IBaseFilter> p = Make();
    if (c.downscale) SetDownscale(p, 32, 16);
    Sink frames;
    CComPtr<IVelkCapture> cap = Query<IVelkCapture>(p);
    VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO ev = EventsTo(&frames);
    if (c.saveType) {
      // Started before the graph runs, so the callback gets all five frames and not just those
      // after some later moment.
      ASSERT_HR(S_OK, cap->CaptureVideoSequenceStart(CallbackCapture(c.saveType, &frames), &ev));
    }
    std::vector<std::vector<BYTE>> pictures;
    for (int i = 0; i < N; i++) pictures.push_back(Pattern(W, H, i));
    const std::vector<vt::ReceivedSample> got = Run(Yuy2Type(W, H), Script(pictures), {p});
    ASSERT_EQ(got.size(), size_t(N));
    std::string bytes;
    auto put = [&](const void* d, size_t n) { bytes.append(static_cast<const char*>(d), n); };
    for (const vt::ReceivedSample& r : got) {
      put(r.data.data(), r.data.size());
      put(&r.start, sizeof r.start);
      put(&r.stop, sizeof r.stop);
      put(&r.flags, sizeof r.flags);
      // The size never changes here, so no output sample may carry a type of its own.
      EXPECT_FALSE(r.media_type);
    }
    std::lock_guard<std::mutex> l(frames.m);
    // Relies on the frame callbacks being finished by the time the run has ended.
    EXPECT_EQ(frames.frames.size(), c.saveType ? size_t(N) : 0u);
    for (const Sink::Got& f : frames.frames) {
      put(&f.fmt, sizeof f.fmt);
      put(f.data.data(), f.data.size());
      put(&f.time, sizeof f.time);
    }
    // The digest found is printed on failure, next to the expected one.
    EXPECT_EQ(velktest::md5_hex(bytes), c.md5) << velktest::md5_hex(bytes);
  }
}

// A picture the processor leaves as it is goes on in the input sample; a
// scaled one, a paused one and one with an overlay in output buffers.
TEST_F(VideoProcessorTest, UntouchedPictureGoesOnInTheInputSample) {
  constexpr int W = 64, H = 32;
  enum Step { kNone, kDownscale, kPause, kOverlay };
  // kNone is the only step expected to hand on the input sample itself; the other three need a
  // buffer of their own.
  for (Step step : {kNone, kDownscale, kPause, kOverlay}) {
    SCOPED_TRACE(int(step));
    CComPtr<IBaseFilter> p = Make();
    int32_t pause = 2;
    OverlayInfo text{1, 12, 0xFFFFFF, 0, {0, 0, 0}};
    if (step == kDownscale) SetDownscale(p, 32, 16);
    if (step == kPause) {
      ASSERT_EQ(Query<IVelkCodecControl>(p)->SetParameter(VLQ_VIDEOPROC_PARAM_PAUSE, &pause), 0);
    }
    if (step == kOverlay) {
      ASSERT_HR(S_OK, Query<IVelkOverlay>(p)->SetOverlayProperty(0, text));
      ASSERT_HR(S_OK, Query<IVelkOverlay>(p)->OverlayText(u"V", 0xFFFFFFFF));
    }
    // The samples that reach the processor, seen in front of it.
    std::set<IMediaSample*> inputs;
    CComPtr<vt::PassThroughFilter> tap(vt::PassThroughFilter::Create());
    tap->SetHook([&](IMediaSample* s) {
      inputs.insert(s);
      return S_OK;
    });
    const std::vector<vt::ReceivedSample> got = Run(Yuy2Type(W, H), FlatScript(W, H, 3), {tap, p});
    ASSERT_EQ(got.size(), 3u);
    // The address alone decides: one hit means that the sink received the very sample that entered
    // the processor, none that the picture went into another buffer.
    for (const vt::ReceivedSample& r : got) EXPECT_EQ(inputs.count(r.sample), step == kNone ? 1u : 0u);
  }
}

// A sample carrying a new picture size (as a decoder's first picture
// does) changes the output from that sample on, the type going with it;
// larger pictures get larger buffers. With a fixed output size the
// pictures are scaled to it and the type stays.
TEST_F(VideoProcessorTest, InBandSizeChangeReachesTheSink) {
  // Covers a larger picture, an unchanged one, a smaller one and again an unchanged one, so items
  // 1 and 3 are the ones that announce a new type.
  struct Size {
    int w, h;
  } sizes[] = {{32, 16}, {64, 32}, {64, 32}, {16, 8}, {16, 8}};
  for (bool downscaled : {false, true}) {
    SCOPED_TRACE(downscaled ? "downscaled" : "following");
    CComPtr<IBaseFilter> p = Make();
    if (downscaled) SetDownscale(p, 24, 12);
    std::vector<std::vector<BYTE>> pictures;
    for (size_t i = 0; i < std::size(sizes); i++) pictures.push_back(Pattern(sizes[i].w, sizes[i].h, int(i)));
    // Passed as a copy, because the pictures are compared with the output further down.
    std::vector<vt::ScriptItem> script = Script(pictures);
    for (size_t i = 1; i < script.size(); i++)
      if (sizes[i].w != sizes[i - 1].w) script[i].media_type = Yuy2Type(sizes[i].w, sizes[i].h);
    const std::vector<vt::ReceivedSample> got = Run(Yuy2Type(sizes[0].w, sizes[0].h), std::move(script), {p});
    ASSERT_EQ(got.size(), std::size(sizes));
    for (size_t i = 0; i < got.size(); i++) {
      SCOPED_TRACE(i);
      if (downscaled) {
        // All five pictures, whatever their size, come out as 24 x 12, or 576 bytes.
        EXPECT_EQ(got[i].data.size(), 24u * 12 * 2);
        EXPECT_FALSE(got[i].media_type);
        continue;
      }
      EXPECT_TRUE(got[i].data == pictures[i]);
      const bool changed = i > 0 && sizes[i].w != sizes[i - 1].w;
      // The type must come with the first sample of the new size and not be repeated on the next
      // one. This check is fatal because the lines below read the type.
      ASSERT_EQ(bool(got[i].media_type), changed);
      if (changed) {
        EXPECT_EQ(Bih(*got[i].media_type).biWidth, sizes[i].w);
        EXPECT_EQ(Bih(*got[i].media_type).biHeight, sizes[i].h);
      }
    }
  }
}

TEST_F(VideoProcessorTest, PauseRepeatsTheFirstFrameAndKeepsTheTimes) {
  // Set before the first frame arrives, so the test also shows that a paused processor still takes
  // one picture to repeat.
  int32_t pause = 2;
  ASSERT_EQ(Query<IVelkCodecControl>(proc)->SetParameter(VLQ_VIDEOPROC_PARAM_PAUSE, &pause), 0);
  std::vector<vt::ReceivedSample> got =
      Run(Yuy2Type(32, 16), Script({Pattern(32, 16, 0), Pattern(32, 16, 1), Pattern(32, 16, 2)}), {proc});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].data == Pattern(32, 16, 0));
  for (size_t i = 1; i < got.size(); i++) {
    EXPECT_TRUE(got[i].data == got[0].data);
    // The picture is frozen but time isn't: frame 2 keeps its start of 666666.
    EXPECT_EQ(got[i].start, REFERENCE_TIME(i) * kFrame);
  }
}

TEST_F(VideoProcessorTest, FrameRateConversionDropsEvenly) {
  // Rates are given in hundredths of a frame per second, so 1500 is 15 fps, half of the input's
  // 30.
  ASSERT_HR(S_OK, Query<IVelkFrameRateConversion>(proc)->SetFrameRate(0, 1500));
  CMediaType out;
  std::vector<vt::ReceivedSample> got = Run(Yuy2Type(32, 16), FlatScript(32, 16, 10), {proc}, &out);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(out.Format())->AvgTimePerFrame, 2 * kFrame);
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); i++) {
    // Every second frame is kept with its own start, so the output starts at input frames 0, 2, 4,
    // 6 and 8.
    EXPECT_EQ(got[i].start, REFERENCE_TIME(2 * i) * kFrame);
    // A frame lasts for the whole output period: 10000000 * 100 / 1500 = 666666, the same as 2 *
    // kFrame, so there are no gaps where frames were dropped.
    EXPECT_EQ(got[i].stop - got[i].start, UNITS * 100 / 1500);
  }
  DWORD in = 0, outRate = 0;
  ASSERT_HR(S_OK, Query<IVelkFrameRateConversion>(proc)->GetFrameRate(&in, &outRate));
  EXPECT_EQ(in, 0u);  // unknown once the input is disconnected
  EXPECT_EQ(outRate, 1500u);
}

TEST_F(VideoProcessorTest, PushedStreamIsMixedAtItsPlace) {
  constexpr int W = 64, H = 48;
  CComPtr<IVelkVideoMixing> mix = Query<IVelkVideoMixing>(proc);
  // The format code holds the letters of YUY2 with the first in the highest byte, the reverse of
  // MAKEFOURCC; BadArgumentsAreRefused has the other order turned down. The target edges are
  // inclusive, so the 8 x 8 picture is enlarged to 16 x 16.
  VideoStreamInfo s{1, 8, 8, 0x59555932, {16, 8, 31, 23}, 0, 0, 0};
  ASSERT_HR(S_OK, mix->SetVideoStreamMixingProperty(3, s));
  const std::vector<BYTE> pushed = Flat(8, 8, 200, 100, 160);
  // Pushed before the graph runs, so the picture is already there when the single frame comes
  // through.
  ASSERT_HR(S_OK, mix->MixVideoStream(3, pushed.data(), 0, LONG(pushed.size()), 0, 0));
  std::vector<vt::ReceivedSample> got = Run(Yuy2Type(W, H), FlatScript(W, H, 1, 50), {proc});
  ASSERT_EQ(got.size(), 1u);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const bool in = x >= 16 && x <= 31 && y >= 8 && y <= 23;
      // The pushed picture is flat, so enlarging it can't create other values: luma is 200 inside
      // the rectangle and 50 everywhere else, right up to the edges.
      ASSERT_EQ(got[0].data[(size_t(y) * W + x) * 2], in ? 200 : 50) << x << "," << y;
    }
  VideoStreamInfo back{};
  ASSERT_HR(S_OK, mix->GetVideoStreamMixingProperty(3, &back));
  EXPECT_EQ(0, memcmp(&back, &s, sizeof s));
}

TEST_F(VideoProcessorTest, CallbacksDeliverEveryFrameOnTheProcessorThread) {
  constexpr int W = 64, H = 32, N = 6;
  // Set before the captures start; the frame sizes checked below are the scaled ones, for both
  // callbacks.
  SetDownscale(proc, 32, 16);  // callbacks get the output size
  Sink yuy2, rgb;
  CComPtr<IVelkCapture> cap = Query<IVelkCapture>(proc);
  VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO ev1 = EventsTo(&yuy2), ev2 = EventsTo(&rgb);
  ASSERT_HR(S_OK, cap->CaptureVideoSequenceStart(CallbackCapture(3, &yuy2), &ev1));
  ASSERT_HR(S_OK, cap->CaptureVideoSequenceStart(CallbackCapture(7, &rgb), &ev2));

  // The streaming thread, seen by a filter in front of the processor.
  std::atomic<DWORD> streaming{0};
  CComPtr<vt::PassThroughFilter> tap(vt::PassThroughFilter::Create());
  tap->SetHook([&](IMediaSample*) {
    streaming = GetCurrentThreadId();
    return S_OK;
  });
  // Pure red: Y 81, U 90, V 240.
  std::vector<std::vector<BYTE>> frames(N, Flat(W, H, 81, 90, 240));
  std::vector<vt::ReceivedSample> got = Run(Yuy2Type(W, H), Script(frames), {tap, proc});
  ASSERT_EQ(got.size(), size_t(N));

  std::lock_guard<std::mutex> l1(yuy2.m), l2(rgb.m);
  ASSERT_EQ(yuy2.frames.size(), size_t(N));
  ASSERT_EQ(rgb.frames.size(), size_t(N));
  for (int i = 0; i < N; i++) {
    const auto& y = yuy2.frames[i];
    EXPECT_EQ(y.fmt.dwWidth, 32);
    EXPECT_EQ(y.fmt.dwHeight, 16);
    // 32 pixels of 2 bytes make 64; the RGB24 line below is 32 * 3 = 96.
    EXPECT_EQ(y.fmt.dwStride, 64);
    EXPECT_EQ(y.fmt.dwPixelFormat, VLQ_VIDEOPROC_FOURCC_YUY2);
    EXPECT_EQ(y.time, i * kFrame);
    // The callback gets the same bytes as the filter downstream, not a separately scaled version.
    EXPECT_TRUE(y.data == got[i].data);
    EXPECT_NE(y.thread, streaming.load());
    EXPECT_EQ(y.thread, yuy2.frames[0].thread);
    const auto& r = rgb.frames[i];
    EXPECT_EQ(r.fmt.dwWidth, 32);
    EXPECT_EQ(r.fmt.dwHeight, 16);
    EXPECT_EQ(r.fmt.dwStride, 96);
    EXPECT_EQ(r.fmt.dwPixelFormat, VLQ_VIDEOPROC_FOURCC_RGB24);
    ASSERT_EQ(r.data.size(), 32u * 16 * 3);
    EXPECT_LE(r.data[0], 8);  // B
    EXPECT_LE(r.data[1], 8);  // G
    EXPECT_GE(r.data[2], 247);  // R
    // Both captures are served by one thread of the processor, even though they run side by side.
    EXPECT_EQ(r.thread, y.thread);
  }
  // Proves that the tap ran. Without it the thread comparison above would hold trivially against
  // an id of 0.
  EXPECT_NE(streaming.load(), 0u);
  EXPECT_TRUE(yuy2.events.empty());  // no end without a duration
}

TEST_F(VideoProcessorTest, CaptureEndsAfterItsDurationWithAnEvent) {
  Sink s;
  CComPtr<IVelkCapture> cap = Query<IVelkCapture>(proc);
  VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO ev = EventsTo(&s);
  // Mode 2 with a duration of 3: the script has six frames, and the capture must end by itself
  // after the third.
  ASSERT_HR(S_OK, cap->CaptureVideoSequenceStart(CallbackCapture(3, &s, 2, 3), &ev));
  Run(Yuy2Type(32, 16), FlatScript(32, 16, 6), {proc});
  // Wait first and lock afterwards: WaitEvent takes the same mutex, so the other order would block
  // this thread on itself.
  ASSERT_TRUE(s.WaitEvent(1));
  std::lock_guard<std::mutex> l(s.m);
  EXPECT_EQ(s.frames.size(), 3u);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].dwVersion, 1u);
  EXPECT_EQ(s.events[0].dwSaveType, 3u);
  EXPECT_EQ(s.events[0].dwValue, 3u);
  // The event carries the number of frames in dwValue and the start of the last one here: the
  // third frame starts at 2 * 333333 = 666666.
  EXPECT_EQ(s.events[0].llValue, 2 * kFrame);
  EXPECT_EQ(s.eventThreads[0], s.frames[0].thread);
  // Starts from a value that can't be right, so a call that leaves it untouched fails the check
  // for 0.
  DWORD captures = 9, stills = 9;
  ASSERT_HR(S_OK, Query<IVelkVideoProcTestLog>(proc)->GetActiveCounts(&captures, &stills));
  EXPECT_EQ(captures, 0u);
}

TEST_F(VideoProcessorTest, StillFilesAtTheOutputSize) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  SetDownscale(proc, 48, 32);
  CComPtr<IVelkCapture> cap = Query<IVelkCapture>(proc);
  const std::string dir = root_.path();
  struct Case {
    DWORD saveType;
    const char* name;
    const char* codec;
  } cases[] = {{0, "/a.bmp", "bmp"}, {1, "/b.jpg", "mjpeg"}, {4, "/c.png", "png"}, {5, "/d.tif", "tiff"}};
  std::vector<std::u16string> names;
  // One Sink per still, so each file has its own completion event to wait for. The array has a
  // fixed size, which keeps the addresses handed to the processor valid.
  Sink events[4];
  VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO ev[4];
  for (int i = 0; i < 4; i++) {
    names.push_back(U16(dir + cases[i].name));
    ev[i] = EventsTo(&events[i]);
    VideoCaptureInfo info{0, cases[i].saveType, 1, 0, 0, names.back().c_str(), nullptr, nullptr};
    ASSERT_HR(S_OK, cap->CaptureVideoSequenceStart(info, &ev[i]));
  }
  Run(Yuy2Type(96, 64), FlatScript(96, 64, 3), {proc});
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(cases[i].name);
    // The file may be read only after this event. Stills report status 0, while a finished
    // sequence reports 1.
    ASSERT_TRUE(events[i].WaitEvent(0));
    velktest::ProbeFields v = velktest::ProbeStream(dir + cases[i].name, "v:0");
    EXPECT_EQ(v["codec_name"], cases[i].codec);
    EXPECT_EQ(v["width"], "48");
    EXPECT_EQ(v["height"], "32");
  }

  // The playback library's request: a series of one image, no event
  // record; the file is there once the capture has ended.
  CComPtr<IBaseFilter> player = Make();
  const std::u16string played = U16(dir + "/played.bmp");
  // Mode 2 with a duration of 1 ends the series after its first frame. As there is no event to
  // wait for, the test checks that no capture is active before it opens the file.
  ASSERT_HR(S_OK, Query<IVelkCapture>(player)->CaptureVideoSequenceStart(
                      {1, 0, 1, 2, 1, played.c_str(), nullptr, nullptr}, nullptr));
  Run(Yuy2Type(96, 64), FlatScript(96, 64, 3), {player});
  DWORD captures = 1, stills = 0;
  ASSERT_HR(S_OK, Query<IVelkVideoProcTestLog>(player)->GetActiveCounts(&captures, &stills));
  EXPECT_EQ(captures, 0u);
  velktest::ProbeFields v = velktest::ProbeStream(dir + "/played.bmp", "v:0");
  // This processor has no downscale set, so the still has the input's size.
  EXPECT_EQ(v["width"], "96");
  EXPECT_EQ(v["height"], "64");
}

TEST_F(VideoProcessorTest, StillToBufferWithAndWithoutOverlays) {
  constexpr int W = 64, H = 32;
  CComPtr<IVelkCapture> cap = Query<IVelkCapture>(proc);
  CComPtr<IVelkVideoProcTestLog> log = Query<IVelkVideoProcTestLog>(proc);
  CComPtr<IVelkOverlay> ov = Query<IVelkOverlay>(proc);
  ASSERT_HR(S_OK, ov->OverlayText(u"XX", 0xFFFFFFFF));

  // Frames pass one at a time while the gate is open.
  std::mutex m;
  std::condition_variable cv;
  // The total number of frames that may pass, not a number still to come: the gate is shut as soon
  // as passed has caught up with it. Both counters are guarded by m.
  int allowed = 1;
  int passed = 0;
  CComPtr<vt::PassThroughFilter> gate(vt::PassThroughFilter::Create());
  // Holds the streaming thread inside the hook until the gate opens. The wait releases the mutex,
  // so the test can raise the limit meanwhile.
  gate->SetHook([&](IMediaSample*) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return passed < allowed; });
    passed++;
    return S_OK;
  });
  auto allow = [&](int n) {
    std::lock_guard<std::mutex> l(m);
    allowed = n;
    cv.notify_all();
  };
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(Yuy2Type(W, H), 2, W * H * 2));
  src->SetScript(FlatScript(W, H, 4, 100));
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  ASSERT_HR(S_OK, runner.Chain({src, gate, proc, sink}));

  LONG size = 0;
  // Without a buffer the call reports the size needed and returns S_FALSE. It needs a connected
  // graph, not a running one.
  EXPECT_HR(S_FALSE, cap->CaptureSingleImageToBuffer(nullptr, &size, TRUE, 0));
  // A BMP file has a 14-byte file header and a 40-byte info header, 54 together. A line is 64 * 3
  // = 192 bytes, already a multiple of four, so no padding is added: 54 + 192 * 32 = 6198.
  const LONG need = 54 + W * 3 * H;
  EXPECT_EQ(size, need);
  std::vector<BYTE> buf(need);
  // The size is right but the graph is stopped, so no frame could arrive and the call fails at
  // once.
  EXPECT_HR(VFW_E_WRONG_STATE, cap->CaptureSingleImageToBuffer(buf.data(), &size, TRUE, 0));
  ASSERT_HR(S_OK, runner.Run());
  ASSERT_TRUE(sink->WaitForSamples(1, 20000));
  // No frame comes while the gate is shut.
  size = need;
  EXPECT_HR(VFW_E_TIMEOUT, cap->CaptureSingleImageToBuffer(buf.data(), &size, TRUE, 1));

  for (BOOL mixOverlays : {FALSE, TRUE}) {
    SCOPED_TRACE(mixOverlays);
    // The capture call blocks this thread until a frame arrives, so another thread has to open the
    // gate. It waits until the still is registered; opening earlier could let the frame pass
    // before anyone asked for it.
    std::thread opener([&] {
      vt::WaitUntil(
          [&] {
            DWORD c = 0, s = 0;
            log->GetActiveCounts(&c, &s);
            return s == 1;
          },
          20000);
      std::lock_guard<std::mutex> l(m);
      // Lets exactly one more frame through, so each of the two stills uses up one of the four
      // scripted frames.
      allowed = passed + 1;
      cv.notify_all();
    });
    size = need;
    HRESULT hr = cap->CaptureSingleImageToBuffer(buf.data(), &size, mixOverlays, 20000);
    // Joined before the fatal check, because leaving the test with a thread still joinable would
    // end the whole process.
    opener.join();
    ASSERT_HR(S_OK, hr);
    ASSERT_EQ(size, need);
    EXPECT_EQ(buf[0], 'B');
    EXPECT_EQ(buf[1], 'M');
    LONG bw, bh;
    // Offsets 18 and 22 are the width and height in the info header: 14 + 4 and 14 + 8. They
    // aren't aligned to four bytes, hence the copies.
    memcpy(&bw, &buf[18], 4);
    memcpy(&bh, &buf[22], 4);
    EXPECT_EQ(bw, W);
    EXPECT_EQ(bh, H);
    // Grey 100 everywhere unless text was drawn.
    int differing = 0;
    // Compares with the first picture byte rather than a fixed grey, and allows a difference of 8
    // for rounding in the colour conversion.
    for (LONG i = 54; i < need; i++) differing += std::abs(int(buf[i]) - int(buf[54])) > 8;
    if (mixOverlays)
      EXPECT_GT(differing, 0);
    else
      EXPECT_EQ(differing, 0);
  }
  // Opens the gate for what is left of the script, so that the streaming thread isn't stuck in the
  // hook when the graph is stopped.
  allow(100);
  runner.WaitForEnd(20000);
  runner.Stop();
}

TEST_F(VideoProcessorTest, StopCaptureWaitsForTheRunningCallback) {
  // A frame callback that stays inside until the test sets release. The flags record how far it
  // has come, and m guards all of them.
  struct Blocker {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false, returned = false;
    int calls = 0;
    static int32_t CALLBACK OnFrame(VLQ_CALLBACK_VIDEO_FORMAT, BYTE*, int32_t, int64_t, void* ctx) {
      auto* b = static_cast<Blocker*>(ctx);
      std::unique_lock<std::mutex> l(b->m);
      b->calls++;
      b->entered = true;
      b->cv.notify_all();
      // Gives up the mutex while waiting; otherwise the test could neither see entered nor set
      // release.
      b->cv.wait(l, [&] { return b->release; });
      b->returned = true;
      return 1;
    }
  } b;
  CComPtr<IVelkCapture> cap = Query<IVelkCapture>(proc);
  VideoCaptureInfo info{1, 3, 1, 0, 0, nullptr, reinterpret_cast<void*>(&Blocker::OnFrame), &b};
  ASSERT_HR(S_OK, cap->CaptureVideoSequenceStart(info, nullptr));

  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(Yuy2Type(32, 16), 2, 1024));
  src->SetScript(FlatScript(32, 16, 8));
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  ASSERT_HR(S_OK, runner.Chain({src, proc, sink}));
  ASSERT_HR(S_OK, runner.Run());
  {
    // The callback must be running before StopCapture is called, or there would be nothing for it
    // to wait for.
    std::unique_lock<std::mutex> l(b.m);
    ASSERT_TRUE(b.cv.wait_for(l, std::chrono::seconds(20), [&] { return b.entered; }));
  }
  std::atomic<bool> stopped{false};
  bool returnedBeforeStop = false;
  // On a thread of its own, because StopCapture blocks until the callback returns and this thread
  // is the one that lets it return.
  std::thread stopper([&] {
    EXPECT_HR(S_OK, cap->StopCapture());
    std::lock_guard<std::mutex> l(b.m);
    // Records whether the callback had finished at the moment StopCapture came back, which is the
    // promise under test.
    returnedBeforeStop = b.returned;
    stopped = true;
  });
  // StopCapture has taken the capture away and now waits.
  ASSERT_TRUE(vt::WaitUntil(
      [&] {
        DWORD c = 1, s = 0;
        Query<IVelkVideoProcTestLog>(proc)->GetActiveCounts(&c, &s);
        return c == 0;
      },
      20000));
  // The capture is no longer counted as active, yet the call hasn't returned: the callback is
  // still held.
  EXPECT_FALSE(stopped.load());
  {
    std::lock_guard<std::mutex> l(b.m);
    b.release = true;
    b.cv.notify_all();
  }
  // The join also makes returnedBeforeStop, a plain bool, readable here without a race.
  stopper.join();
  EXPECT_TRUE(returnedBeforeStop);
  EXPECT_EQ(runner.WaitForEnd(20000), EC_COMPLETE);
  ASSERT_HR(S_OK, runner.Stop());
  std::lock_guard<std::mutex> l(b.m);
  // Eight frames were sent but one was called back, since the capture had been taken away before
  // the callback was released.
  EXPECT_EQ(b.calls, 1);
}

TEST_F(VideoProcessorTest, StopReturnsWhileTheSinkHoldsDelivery) {
  // With 2 source buffers the source waits for a buffer the processor
  // holds; with 8 it waits in the processor's Receive on a full queue
  // (1 frame in the worker, 3 queued, 1 arriving).
  for (const auto& [buffers, waiting] : {std::pair{2, 2}, std::pair{8, 5}}) {
    SCOPED_TRACE(buffers);
    CComPtr<IBaseFilter> f = Make();
    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(Yuy2Type(32, 16), buffers, 1024));
    src->SetScript(FlatScript(32, 16, 20));
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    // The sink never lets a frame go, so the processor's worker is stuck in delivery when Stop is
    // called.
    sink->SetBlockReceive(true);
    ASSERT_HR(S_OK, runner.Chain({src, f, sink}));
    ASSERT_HR(S_OK, runner.Run());
    // The count is copied into the lambda under its own name, because C++17 doesn't let a lambda
    // capture a structured binding directly.
    ASSERT_TRUE(vt::WaitUntil([&, waiting = waiting] { return src->Delivered() >= waiting; }, 20000));
    EXPECT_HR(S_OK, runner.Stop());
  }
}

TEST_F(VideoProcessorTest, TwoInstancesInOneGraphWorkApart) {
  CComPtr<IBaseFilter> second = Make();
  SetDownscale(proc, 32, 16);
  int32_t turn = 4;
  ASSERT_EQ(Query<IVelkCodecControl>(second)->SetParameter(VLQ_VIDEOPROC_PARAM_ORIENTATION, &turn), 0);
  Sink a, b;
  ASSERT_HR(S_OK, Query<IVelkCapture>(proc)->CaptureVideoSequenceStart(CallbackCapture(3, &a), nullptr));
  ASSERT_HR(S_OK, Query<IVelkCapture>(second)->CaptureVideoSequenceStart(CallbackCapture(3, &b), nullptr));
  CMediaType out;
  // The first instance scales 64 x 32 down to 32 x 16 and the second turns that into 16 x 32, so
  // each callback shows which stage it belongs to.
  std::vector<vt::ReceivedSample> got = Run(Yuy2Type(64, 32), FlatScript(64, 32, 3), {proc, second}, &out);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(Bih(out).biWidth, 16);
  EXPECT_EQ(Bih(out).biHeight, 32);
  std::lock_guard<std::mutex> la(a.m), lb(b.m);
  ASSERT_EQ(a.frames.size(), 3u);
  ASSERT_EQ(b.frames.size(), 3u);
  EXPECT_EQ(a.frames[0].fmt.dwWidth, 32);
  EXPECT_EQ(b.frames[0].fmt.dwWidth, 16);
  EXPECT_EQ(b.frames[0].fmt.dwHeight, 32);
  EXPECT_NE(a.frames[0].thread, b.frames[0].thread);
  // The log belongs to the instance: the downscale was set on the first processor and must not
  // show up in the second one's.
  EXPECT_EQ(CallLog(second).find("SetDownscale"), std::string::npos);
}

TEST_F(VideoProcessorTest, SettingsSurviveRemovalFromTheGraph) {
  SetDownscale(proc, 16, 8);
  ASSERT_HR(S_OK, Query<IVelkDeinterlace>(proc)->SetDeinterlaceMode(1));
  ASSERT_HR(S_OK, Query<IVelkNoiseReduction>(proc)->SetNoiseReduction(2, 0, 0, 0));
  OverlayInfo info{1, 30, 0x112233, 40, {5, 6, 1}};
  ASSERT_HR(S_OK, Query<IVelkOverlay>(proc)->SetOverlayProperty(1, info));
  {
    vt::GraphRunner first;
    // The processor joins a graph and leaves it again without being connected, then has to work
    // with the same settings in another graph.
    ASSERT_HR(S_OK, first.Add(proc, VELK_VIDEO_PROCESSOR_NAME));
    ASSERT_HR(S_OK, first.graph()->RemoveFilter(proc));
  }
  CMediaType out;
  Run(Yuy2Type(32, 16), FlatScript(32, 16, 1), {proc}, &out);
  EXPECT_EQ(Bih(out).biWidth, 16);
  EXPECT_EQ(Bih(out).biHeight, 8);
  DWORD mode = 0, level = 0;
  ASSERT_HR(S_OK, Query<IVelkDeinterlace>(proc)->GetDeinterlaceMode(&mode));
  ASSERT_HR(S_OK, Query<IVelkNoiseReduction>(proc)->GetNoiseReduction(&level, 0, 0, 0));
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(level, 2u);
  OverlayInfo back{};
  ASSERT_HR(S_OK, Query<IVelkOverlay>(proc)->GetOverlayProperty(1, &back));
  // Compares the whole record, so the position and alignment are covered as well as the font
  // settings.
  EXPECT_EQ(0, memcmp(&back, &info, sizeof info));
}

// A graph rebuilt around the same processor after it ran: its settings and
// its running capture go on, at the output size, on the new input.
TEST_F(VideoProcessorTest, RunsAgainInANewGraphWithItsStateAndCapture) {
  SetDownscale(proc, 32, 16);
  Sink s;
  ASSERT_HR(S_OK, Query<IVelkCapture>(proc)->CaptureVideoSequenceStart(CallbackCapture(3, &s), nullptr));
  EXPECT_EQ(Run(Yuy2Type(64, 32), FlatScript(64, 32, 3), {proc}).size(), 3u);
  CMediaType out;
  // The second input is twice as large in both directions, yet the output has to stay at 32 x 16,
  // the size set before the first graph.
  EXPECT_EQ(Run(Yuy2Type(128, 64), FlatScript(128, 64, 2), {proc}, &out).size(), 2u);
  EXPECT_EQ(Bih(out).biWidth, 32);
  EXPECT_EQ(Bih(out).biHeight, 16);
  // Stopped before the lock is taken: StopCapture waits for a running callback, and that callback
  // needs the same mutex.
  ASSERT_HR(S_OK, Query<IVelkCapture>(proc)->StopCapture());
  std::lock_guard<std::mutex> l(s.m);
  // Three frames from the first graph and two from the second, delivered to one capture that was
  // started once.
  ASSERT_EQ(s.frames.size(), 5u);
  for (const auto& f : s.frames) {
    EXPECT_EQ(f.fmt.dwWidth, 32);
    EXPECT_EQ(f.fmt.dwHeight, 16);
  }
}

TEST_F(VideoProcessorTest, MotionIsReportedForTheChangedBlock) {
  constexpr int W = 64, H = 32;
  struct Notices {
    std::mutex m;
    std::vector<std::pair<DWORD, std::vector<BYTE>>> got;
    // Gets one flag byte per block. They are copied because the test reads them after the run,
    // outside the call.
    static int32_t CALLBACK On(DWORD id, DWORD motion, const BYTE* flags, DWORD n, void* ctx) {
      auto* s = static_cast<Notices*>(ctx);
      std::lock_guard<std::mutex> l(s->m);
      EXPECT_EQ(id, 4u);
      s->got.push_back({motion, std::vector<BYTE>(flags, flags + n)});
      return 1;
    }
  } notices;
  // One entry per block, row by row. The processor gets the address of this vector and of the
  // notices, so both have to stay alive until the run is over.
  std::vector<uint16_t> map(8, 20);  // 4 x 2 blocks of 16 x 16
  VLQ_VIDEOPROC_MOTION_INFO m{1, 4, 1, 1, 1, 16, 16, map.data(), DWORD(map.size()), Notices::On, &notices};
  ASSERT_EQ(Query<IVelkCodecControl>(proc)->SetParameter(VLQ_VIDEOPROC_PARAM_MOTION_DETECT, &m), 0);
  std::vector<std::vector<BYTE>> frames(3, Flat(W, H, 80, 128, 128));
  // Block (column 2, row 1) brightens in frame 1; frame 2 is still.
  for (int y = 16; y < 32; y++)
    for (int x = 32; x < 48; x++) frames[1][(size_t(y) * W + x) * 2] = 160;
  frames[2] = frames[1];
  std::vector<vt::ScriptItem> script = Script(frames);
  // Two seconds later: still for longer than the transition time.
  script.push_back(script.back());
  // Starts at 30333333, against 666666 for the picture before it, while the content stays the
  // same.
  script.back().start = 3 * UNITS + kFrame;
  script.back().stop = script.back().start + kFrame;
  Run(Yuy2Type(W, H), std::move(script), {proc});
  std::lock_guard<std::mutex> l(notices.m);
  // Four frames give two notices: one when motion begins and one when it ends. The first frame and
  // the unchanged third one cause none.
  ASSERT_EQ(notices.got.size(), 2u);
  EXPECT_EQ(notices.got[0].first, 1u);
  // Blocks are counted row by row, so column 2 of row 1 is entry 1 * 4 + 2 = 6.
  EXPECT_EQ(notices.got[0].second, (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(notices.got[1].first, 0u);
}

TEST_F(VideoProcessorTest, BadArgumentsAreRefused) {
  CComPtr<IVelkCapture> cap = Query<IVelkCapture>(proc);
  CComPtr<IVelkCodecControl> cc = Query<IVelkCodecControl>(proc);
  CComPtr<IVelkOverlay> ov = Query<IVelkOverlay>(proc);
  CComPtr<IVelkOverlayTextEx> tx = Query<IVelkOverlayTextEx>(proc);
  CComPtr<IVelkOverlayMarquee> mq = Query<IVelkOverlayMarquee>(proc);
  CComPtr<IVelkOverlayMediaContent> mc = Query<IVelkOverlayMediaContent>(proc);
  CComPtr<IVelkOverlayDC> dc = Query<IVelkOverlayDC>(proc);
  CComPtr<IVelkVideoMixing> mix = Query<IVelkVideoMixing>(proc);
  CComPtr<IVelkDownscale> ds = Query<IVelkDownscale>(proc);
  CComPtr<IVelkDeinterlace> di = Query<IVelkDeinterlace>(proc);
  CComPtr<IVelkFrameRateConversion> fr = Query<IVelkFrameRateConversion>(proc);
  // One beyond the last orientation code, 7.
  int32_t eight = 8;
  RECT backwards{10, 10, 5, 5};
  VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO badRecord{};
  badRecord.dwVersion = 2;
  VLQ_VIDEOPROC_TEXT_INFO text{};
  VLQ_VIDEOPROC_MARQUEE_INFO marquee{};
  marquee.dwVersion = 1;
  VLQ_VIDEOPROC_OVERLAY_STATE state{1, 1, {}};
  // The letters of YUY2 in MAKEFOURCC order, which the mixing interface refuses; the accepted
  // order is used in PushedStreamIsMixedAtItsPlace.
  VideoStreamInfo wrongFormat{1, 8, 8, 0x32595559, {0, 0, 15, 15}, 0, 0, 0};
  VLQ_VIDEOPROC_DOWNSCALE_INFO odd{0, 0, 33, 16, 0, 0, 0, 0};
  BYTE byte = 0;
  // The calls are stored as lambdas and made later, in table order, on one processor that is in no
  // graph. They capture the records above by reference, so a case may still fill in a field just
  // before its call.
  const struct {
    const char* what;
    HRESULT expected;
    std::function<HRESULT()> call;
  } cases[] = {
      {"SetParameter null", E_POINTER, [&] { return HRESULT(cc->SetParameter(VLQ_VIDEOPROC_PARAM_ORIENTATION, nullptr)); }},
      {"orientation 8", E_INVALIDARG, [&] { return HRESULT(cc->SetParameter(VLQ_VIDEOPROC_PARAM_ORIENTATION, &eight)); }},
      {"clip backwards", E_INVALIDARG, [&] { return HRESULT(cc->SetParameter(VLQ_VIDEOPROC_PARAM_CLIP_RECT, &backwards)); }},
      {"unknown id", E_INVALIDARG, [&] { return HRESULT(cc->SetParameter(0x10000077, &eight)); }},
      {"buffer size null", E_POINTER, [&] { return cap->CaptureSingleImageToBuffer(&byte, nullptr, TRUE, 0); }},
      {"buffer unconnected", VFW_E_NOT_CONNECTED, [&] { LONG n = 1; return cap->CaptureSingleImageToBuffer(&byte, &n, TRUE, 0); }},
      {"capture record version", E_INVALIDARG,
       [&] { return cap->CaptureVideoSequenceStart(CallbackCapture(3, nullptr), &badRecord); }},
      {"save type 2", E_INVALIDARG, [&] { return cap->CaptureVideoSequenceStart(CallbackCapture(2, nullptr), nullptr); }},
      {"still without file", E_POINTER,
       [&] { return cap->CaptureVideoSequenceStart({0, 0, 1, 0, 0, nullptr, nullptr, nullptr}, nullptr); }},
      {"still series mode 3", E_INVALIDARG,
       [&] { return cap->CaptureVideoSequenceStart({1, 0, 1, 3, 1, u"x.bmp", nullptr, nullptr}, nullptr); }},
      {"colour space 4", E_INVALIDARG, [&] { return cap->ConfigureCapture(4); }},
      {"deinterlace 4", E_INVALIDARG, [&] { return di->SetDeinterlaceMode(4); }},
      {"deinterlace get null", E_POINTER, [&] { return di->GetDeinterlaceMode(nullptr); }},
      {"overlay kind 3", E_INVALIDARG, [&] { return ov->SetOverlayProperty(3, OverlayInfo{}); }},
      {"overlay transparency 101", E_INVALIDARG, [&] { return ov->SetOverlayProperty(0, OverlayInfo{1, 24, 0, 101, {}}); }},
      {"overlay get null", E_POINTER, [&] { return ov->GetOverlayProperty(0, nullptr); }},
      {"time format 9", E_INVALIDARG, [&] { return ov->OverlayTime(9, 5); }},
      {"image null", E_POINTER, [&] { return ov->OverlayImage(nullptr, 0, 5); }},
      {"image missing", E_INVALIDARG, [&] { return ov->OverlayImage(u"/no/such/file.png", 0, 5); }},
      {"text slot 8", E_INVALIDARG, [&] { return tx->SetTextOverlay(8, u"t", 1, 0, 0, nullptr); }},
      {"text record version 1", E_INVALIDARG,
       [&] { text.dwVersion = 1; return tx->GetTextOverlay(0, &text); }},
      {"marquee kind 1", E_INVALIDARG, [&] { return mq->AddOverlay(105, 1, &marquee, 1); }},
      {"marquee without text", E_POINTER, [&] { return mq->AddOverlay(105, 7, &marquee, 1); }},
      {"state of unknown item", E_INVALIDARG, [&] { return mq->SetOverlayState(999, 7, &state); }},
      {"content type 3", E_INVALIDARG,
       [&] { return mc->OverlayMediaContent(3, u"x", 5, 1, 0, OverlayInfo{1, 24, 0, 0, {}}); }},
      {"disable unknown content", E_INVALIDARG, [&] { return mc->OverlayMediaContent(0, nullptr, 5, 77, 0, OverlayInfo{}); }},
      {"DC null", E_POINTER, [&] { return dc->OverlayDC(0, nullptr, 8, 8, 0, 0, 0, 0, 0); }},
      {"mixing stream 0", E_INVALIDARG, [&] { return mix->SetVideoStreamMixingProperty(0, VideoStreamInfo{}); }},
      {"mixing little-endian FOURCC", E_INVALIDARG, [&] { return mix->SetVideoStreamMixingProperty(1, wrongFormat); }},
      {"mix frame null", E_POINTER, [&] { return mix->MixVideoStream(1, nullptr, 0, 0, 0, 0); }},
      {"mix frame of a stream not mixed", E_INVALIDARG, [&] { return mix->MixVideoStream(5, &byte, 0, 1, 0, 0); }},
      {"odd downscale width", E_INVALIDARG, [&] { return ds->SetDownscale(odd); }},
      {"downscale get null", E_POINTER, [&] { return ds->GetDownscale(nullptr); }},
      {"frame rate get null", E_POINTER, [&] { return fr->GetFrameRate(nullptr, nullptr); }},
  };
  for (const auto& c : cases) EXPECT_HR(c.expected, c.call()) << c.what;
  const std::string log = CallLog(proc);
  // Refused calls are logged too, with the value passed and the result; 0x80070057 is
  // E_INVALIDARG.
  EXPECT_NE(log.find("SetParameter(0x10000002, 8) = 0x80070057"), std::string::npos);
  EXPECT_NE(log.find("ConfigureCapture(4) = 0x80070057"), std::string::npos);
}

TEST_F(VideoProcessorTest, OtherInputLayoutsBecomeYuy2) {
  constexpr int W = 32, H = 16;
  // Mid grey in each layout.
  auto typed = [&](const GUID& st, WORD bits) {
    CMediaType mt = Yuy2Type(W, H);
    mt.SetSubtype(&st);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.Format());
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = st == MEDIASUBTYPE_RGB24 ? BI_RGB : st.Data1;
    return mt;
  };
  struct Case {
    const char* name;
    CMediaType mt;
    std::vector<BYTE> frame;
  } cases[] = {
      {"NV12", typed(MEDIASUBTYPE_NV12, 12), {}},
      {"UYVY", typed(MEDIASUBTYPE_UYVY, 16), {}},
      {"RGB24", typed(MEDIASUBTYPE_RGB24, 24), std::vector<BYTE>(W * 3 * H, 128)},
  };
  // NV12 has one luma byte per pixel, then half as many bytes of interleaved chroma: 512 + 256 =
  // 768 for 32 x 16.
  cases[0].frame.assign(W * H, 126);
  cases[0].frame.resize(W * H * 3 / 2, 128);
  // UYVY puts chroma before luma, the reverse of YUY2, so a missing swap would show as 128 and 126
  // exchanged.
  for (int i = 0; i < W * H; i++) cases[1].frame.insert(cases[1].frame.end(), {128, 126});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IBaseFilter> f = Make();
    std::vector<vt::ReceivedSample> got = Run(c.mt, Script({c.frame}), {f});
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].data.size(), size_t(W) * H * 2);
    // Byte 10 of row 5 is the luma of pixel 5 and byte 11 its chroma. RGB 128 becomes 16 + 128 *
    // 219 / 255, about 126, and the tolerance of 2 covers the rounding.
    EXPECT_NEAR(got[0].data[W * 2 * 5 + 10], 126, 2);  // luma
    EXPECT_NEAR(got[0].data[W * 2 * 5 + 11], 128, 2);  // chroma
  }
}

TEST_F(VideoProcessorTest, OtherOverlaysDrawAtTheirPlaces) {
  constexpr int W = 320, H = 96;
  // An 8 x 8 red PNG.
  const std::string png = root_.path() + "/red.png";
  {
    std::vector<BYTE> px(8 * 8 * 4);
    // PixelFormat32bppARGB lies in memory as blue, green, red, alpha, so this is opaque red.
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 0, px[i + 1] = 0, px[i + 2] = 255, px[i + 3] = 255;
    // The bitmap works on the memory of px, with 8 * 4 = 32 bytes per line, so px has to live
    // until the file is saved.
    Gdiplus::Bitmap bmp(8, 8, 32, PixelFormat32bppARGB, px.data());
    CLSID enc;
    ASSERT_TRUE(velktest::EncoderFor(u"image/png", &enc));
    ASSERT_EQ(bmp.Save(U16(png).c_str(), &enc), Gdiplus::Ok);
  }
  const OverlayInfo at16x8{1, 24, 0xFFFFFF, 0, {16, 8, 0}};
  // One case is one way to put something on the picture and the box it may touch. Shapes of known
  // size must change every pixel of their box; text only has to stay within it.
  struct Case {
    const char* what;
    std::function<HRESULT(IBaseFilter*)> set;
    int l, t, r, b;  // where pixels may change (exclusive)
    bool exact;      // every pixel of the box changes
  } cases[] = {
      {"image", [&](IBaseFilter* f) {
         CComPtr<IVelkOverlay> ov = Query<IVelkOverlay>(f);
         HRESULT hr = ov->SetOverlayProperty(2, at16x8);
         return FAILED(hr) ? hr : ov->OverlayImage(U16(png).c_str(), 2, 0xFFFFFFFF);
       }, 16, 8, 24, 16, true},
      {"media content box", [&](IBaseFilter* f) {
         // The box is a local that is gone before the graph runs, so the call has to take over its
         // contents. At (30, 20) with 10 x 6 pixels it covers columns 30 to 39 and rows 20 to 25.
         VLQ_VIDEOPROC_RECT_CONTENT box{10, 6, 0x00FF00, {}};
         return Query<IVelkOverlayMediaContent>(f)->OverlayMediaContent(6, &box, 0xFFFFFFFF, 9, 1,
                                                                         OverlayInfo{1, 0, 0, 0, {30, 20, 0}});
       }, 30, 20, 40, 26, true},
      {"media content image", [&](IBaseFilter* f) {
         // The path and the record end with this lambda too; the frame is drawn after both are
         // gone.
         const std::u16string path = U16(png);
         VLQ_VIDEOPROC_IMAGE_CONTENT img{path.c_str(), 0};
         return Query<IVelkOverlayMediaContent>(f)->OverlayMediaContent(2, &img, 10, 3, 0, at16x8);
       }, 16, 8, 24, 16, true},
      {"text slot", [&](IBaseFilter* f) {
         VLQ_VIDEOPROC_TEXT_INFO t{};
         t.dwVersion = 2, t.bEnable = 1, t.dwFontSize = 20, t.dwFontColor = 0xFFFF00, t.dwXPos = 4, t.dwYPos = 30;
         t.dwBackColor = 0xFF000000;
         return Query<IVelkOverlayTextEx>(f)->SetTextOverlay(2, u"slot two", 0xFFFFFFFF, 202, 1, &t);
       }, 4, 30, 204, 70, false},
      {"marquee", [&](IBaseFilter* f) {
         VLQ_VIDEOPROC_MARQUEE_INFO m{};
         m.dwVersion = 1, m.wszMarquee = u"news", m.dwXPos = 20, m.dwYPos = 10, m.dwFontColor = 0xFFFFFF;
         m.dwBKColor = 0xFFFFFFFF;
         return Query<IVelkOverlayMarquee>(f)->AddOverlay(105, 7, &m, 1);
       }, 20, 10, 220, 50, false},
      {"device context", [&](IBaseFilter* f) {
         // Black (fully transparent) 8 x 8 with a 4 x 4 blue square at (2, 2).
         HDC dc = CreateCompatibleDC(nullptr);
         BITMAPINFO bi{};
         // The negative height makes the bitmap top-down, so p[y * 8 + x] is row y counted from
         // the top.
         bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
         void* bits = nullptr;
         HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
         HGDIOBJ old = SelectObject(dc, bmp);
         auto* p = static_cast<uint32_t*>(bits);
         for (int y = 0; y < 8; y++)
           for (int x = 0; x < 8; x++) p[y * 8 + x] = (x >= 2 && x < 6 && y >= 2 && y < 6) ? 0x0000FF : 0;
         // Black is the transparent colour, so only the inner square shows. Drawn at (50, 40) with
         // an inset of 2, it covers 52 to 55 across and 42 to 45 down.
         HRESULT hr = Query<IVelkOverlayDC>(f)->OverlayDC(0, dc, 8, 8, 0x000000, 100, 50, 40, 0);
         // The old bitmap goes back into the device context first, because GDI doesn't delete a
         // bitmap that is still selected.
         SelectObject(dc, old);
         DeleteObject(bmp);
         DeleteDC(dc);
         return hr;
       }, 52, 42, 56, 46, true},
  };
  const std::vector<BYTE> flat = Flat(W, H, 60, 128, 128);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IBaseFilter> f = Make();
    ASSERT_HR(S_OK, c.set(f));
    // A new processor with one overlay and one flat frame, so any difference from the backdrop
    // comes from that overlay.
    std::vector<vt::ReceivedSample> got = Run(Yuy2Type(W, H), FlatScript(W, H, 1, 60), {f});
    ASSERT_EQ(got.size(), 1u);
    int changed = 0, outside = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const bool in = x >= c.l && x < c.r && y >= c.t && y < c.b;
        const bool diff = got[0].data[(size_t(y) * W + x) * 2] != flat[(size_t(y) * W + x) * 2];
        if (diff) (in ? changed : outside)++;
      }
    EXPECT_EQ(outside, 0);
    // For exact shapes the count has to equal the area, 64 for the 8 x 8 image and 16 for the blue
    // square. Text has no fixed count, so more than 30 changed pixels are taken as proof that it
    // was drawn.
    if (c.exact)
      EXPECT_EQ(changed, (c.r - c.l) * (c.b - c.t));
    else
      EXPECT_GT(changed, 30);
  }
}
