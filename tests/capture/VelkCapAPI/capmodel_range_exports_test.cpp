// The range models driven through the capture exports as an application
// drives them; the card's driver (found in the object's graph) shows what
// reached it, and ffprobe reads the recording.
#include <atomic>
#include <filesystem>

#include "VelkCapAPI.h"
#include "capmodel_range_support.h"
#include "device_table.h"
#include "probe.h"

namespace capmodel_range {
namespace {

namespace fs = std::filesystem;

// Fixture for driving the capture exports while still looking behind them. Create makes a handle
// and remembers it, the static helpers turn a handle into its graph object, filters and pin
// format, and TearDown deletes each remembered handle. A test installs its card first, since
// Create opens the device by index. Win and Host name the same recording, once as the application
// passes it and once as the host's file system sees it.
class RangeExports : public RangeTest {
 protected:
  void SetUp() override {
    RangeTest::SetUp();
    fs::create_directories(root_.path() + "/c/range");
  }
  void TearDown() override {
    // Handles go before the base class is torn down, while the card they were opened on is still
    // in place. EXPECT rather than ASSERT keeps the loop going, so one failed delete doesn't leave
    // the later handles open.
    for (CaptureHandle h : handles_) EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(h));
    handles_.clear();
    RangeTest::TearDown();
  }
  // An object of device `index` made by the exports' factory.
  CaptureHandle Create(DWORD index) {
    CaptureHandle h = 0;
    EXPECT_EQ(CAP_EC_SUCCESS, VelkCreateCaptureObject(index, nullptr, &h));
    // A failed creation leaves h at zero and isn't remembered, so TearDown deletes only handles
    // that were really given out.
    if (h) handles_.push_back(h);
    return h;
  }
  static CCaptureDeviceGraph* Object(CaptureHandle h) {
    // The low eight bits of a handle are the slot number. The cast makes no check of its own, so
    // it relies on the slot holding a capture graph object.
    return static_cast<CCaptureDeviceGraph*>(CaptureObjectSlot(h & 0xFF));
  }
  static CComPtr<IBaseFilter> Named(CaptureHandle h, const char16_t* name) {
    CComPtr<IBaseFilter> f;
    // The result stays null when the slot is empty, the graph has no builder or no filter bears
    // the name, so callers assert on it before use.
    if (CCaptureDeviceGraph* g = Object(h); g && g->GraphBuilder()) g->GraphBuilder()->FindFilterByName(name, &f);
    return f;
  }
  static CComPtr<IBaseFilter> CaptureFilter(CaptureHandle h) { return Named(h, u"Velkora Video Capture Filter"); }
  static CComPtr<IBaseFilter> CrossbarFilter(CaptureHandle h) {
    CComPtr<IEnumFilters> filters;
    CComPtr<IBaseFilter> f;
    CCaptureDeviceGraph* g = Object(h);
    if (!g || !g->GraphBuilder() || FAILED(g->GraphBuilder()->EnumFilters(&filters))) return f;
    while (filters->Next(1, &f, nullptr) == S_OK) {
      CComPtr<IAMCrossbar> crossbar;
      // The crossbar is recognised by its interface, not by its name, so this works for whichever
      // card is installed.
      if (SUCCEEDED(f->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&crossbar)))) return f;
      // Next writes a new pointer through &f, which needs an empty CComPtr, or the last filter's
      // reference would be lost. It also means f is null when the loop runs out without a
      // crossbar.
      f.Release();
    }
    return f;
  }
  // The capture pin's format, through the graph's own builder.
  static PinFormat PinNow(CaptureHandle h) {
    CComPtr<ICaptureGraphBuilder2> builder;
    builder.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER);
    // A value-initialised format is returned when the builder can't be made or attached, which
    // then fails the caller's size checks instead of stopping here.
    if (!builder || FAILED(builder->SetFiltergraph(Object(h)->GraphBuilder()))) return {};
    return CurrentFormat(builder, CaptureFilter(h));
  }
  std::string Host(const std::string& name) const { return root_.path() + "/c/range/" + name; }
  // Each char is widened by itself, which is right for plain ASCII names only.
  static std::u16string Win(const std::string& name) { return u"C:\\range\\" + std::u16string(name.begin(), name.end()); }

  std::vector<CaptureHandle> handles_;
};

TEST_F(RangeExports, K13CustomSizeRecordsTwoSecondsAt1366x768) {
  ASSERT_TRUE(velktest::have_tool("ffprobe"));
  Install(UnpacedCard("K13"));
  CaptureHandle h = Create(0);
  ASSERT_TRUE(h);
  // Holding a reference keeps the replaced filter alive, so its driver log can still be read after
  // the size change. It also keeps its address from being reused, which makes the later inequality
  // check meaningful.
  CComPtr<IBaseFilter> before = CaptureFilter(h);
  ASSERT_TRUE(before);
  VideoResolutionInfo res = Custom(1366, 768);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(h, &res));
  EXPECT_TRUE(OneTimingSet(before, velk::cardprops::kTimingCustomSize, 1366, 768, 0.0));
  CComPtr<IBaseFilter> after = CaptureFilter(h);
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);

  // Rates are in hundredths of a frame per second: 3000 is 30.00.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoInputFrameRate(h, 3000));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  PinFormat f = PinNow(h);
  EXPECT_EQ(1366, f.width);
  EXPECT_EQ(768, f.height);
  // The application's frame callback sees the size.
  struct Seen {
    // Atomic because the test polls these counters while the callback is still raising them.
    std::atomic<int> frames{0}, wrong{0};
    static int32_t CALLBACK On(CapVideoFormat format, BYTE*, int32_t, int64_t, void* user) {
      auto* self = static_cast<Seen*>(user);
      // A wrong size is counted before the frame itself, so any frame the waiting test has seen in
      // frames has already been judged.
      if (format.dwWidth != 1366 || format.dwHeight != 768) ++self->wrong;
      ++self->frames;
      return 1;
    }
  } seen;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStart(
                                h, VideoCaptureInfo{1, 3, FALSE, 0, 0, nullptr, reinterpret_cast<void*>(&Seen::On), &seen}));
  ASSERT_TRUE(WaitFor([&] { return seen.frames > 5; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStop(h));
  EXPECT_EQ(0, seen.wrong);

  // Two seconds of the card's frames at 30 per second.
  const std::u16string file = Win("custom.mp4");
  ASSERT_EQ(CAP_EC_SUCCESS,
            VelkCaptureVideoSequenceStart(h, VideoCaptureInfo{1, 8, TRUE, 0, 0, file.c_str(), nullptr, nullptr}));
  // The length is measured in delivered frames, not clock time: 60 frames at 30 per second make
  // 2.0 seconds of recording. The count is read from the new filter, since the old one is no
  // longer in use.
  const LONG start = Frames(after);
  ASSERT_TRUE(WaitFor([&] { return Frames(after) >= start + 60; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStop(h));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));

  velktest::ProbeFields v = velktest::ProbeStream(Host("custom.mp4"), "v:0");
  // The recording's source takes its width in multiples of 16.
  EXPECT_EQ("1376", v["width"]);
  EXPECT_EQ("768", v["height"]);
  EXPECT_NEAR(2.0, velktest::FormatDuration(Host("custom.mp4")), 0.25);
}

TEST_F(RangeExports, K13RatesSizesAndRangeAnswers) {
  Install(UnpacedCard("K13"));
  CaptureHandle h = Create(0);
  ASSERT_TRUE(h);
  const struct {
    DWORD w, h, rate;
    // Intervals are in 100 ns units with the fraction dropped: 10,000,000 / 85 is 117,647.06,
    // giving 117647.
    double fps;
    REFERENCE_TIME interval;
  } kStarts[] = {{1920, 1080, 2997, 29.97, 333667}, {1280, 720, 8500, 85.0, 117647}};
  for (const auto& c : kStarts) {
    VideoResolutionInfo res = Custom(c.w, c.h);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(h, &res));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoInputFrameRate(h, c.rate));
    // Cleared after the setters, so the single timing write checked below can only come from the
    // start.
    ClearPropertyLog(CaptureFilter(h));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
    EXPECT_TRUE(OneTimingSet(CaptureFilter(h), velk::cardprops::kTimingFrameRate, 0, 0, c.fps));
    EXPECT_EQ(c.interval, PinNow(h).interval);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
  }

  VideoResolutionInfo refused = Custom(1921, 1080);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoResolutionEx(h, &refused));
  VideoResolutionInfo stored = ResolutionRecord();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoResolutionEx(h, &stored));
  // The refused 1921 leaves the last size the loop stored.
  EXPECT_EQ(1280u, stored.dwWidth);
  EXPECT_EQ(720u, stored.dwHeight);

  // One row apart to hit the limit exactly: 1280 * 1024 pixels still allow 85.00, 1280 * 1025 only
  // 60.00.
  FrameRateRangeInfo at1024 = RateRange(), at1025 = RateRange();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInputFrameRateRangeSupported(h, 7, 0, 1280, 1024, &at1024));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInputFrameRateRangeSupported(h, 7, 0, 1280, 1025, &at1025));
  EXPECT_EQ(500u, at1024.dwFramerateMin);
  EXPECT_EQ(8500u, at1024.dwFramerateMax);
  EXPECT_EQ(6000u, at1025.dwFramerateMax);
  ResolutionRangeInfo sizes = SizeRange();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoResolutionRangeSupported(h, 4, 0, &sizes));
  EXPECT_EQ(1920u, sizes.dwWidthMax);
  EXPECT_EQ(1200u, sizes.dwHeightMax);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkGetVideoResolutionRangeSupported(h, 4, 0, nullptr));
}

TEST_F(RangeExports, K20MnFixedPinsAndScaledColourControls) {
  Install(UnpacedCard("K20_MN", "ProcAmpBrightness=-100,100\n"));
  CaptureHandle h = Create(0);
  ASSERT_TRUE(h);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
  CComPtr<IBaseFilter> crossbar = CrossbarFilter(h);
  EXPECT_EQ(2, RoutedTo(crossbar, 0));
  EXPECT_EQ(6, RoutedTo(crossbar, 1));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(h, 0, 128));
  // 128 of 255 on a range of -100 to 100 is about 0.39, which becomes 0. Reading back gives 127,
  // so a set and a get don't always agree.
  EXPECT_EQ(0, ProcAmpCalls(CaptureFilter(h)).back().value);
  DWORD value = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(h, 0, &value));
  EXPECT_EQ(127u, value);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoProcAmp(h, 0, 256));
}

// 3840 x 2160 is on the pin's list: stored, previewed at 29.97, and the
// processor's output rate is left as the processor sets it.
TEST_F(RangeExports, K19Mn4kPreviewsUhdAndLeavesTheOutputRate) {
  Install(UnpacedCard("K19_MN_4K"));
  CaptureHandle h = Create(0);
  ASSERT_TRUE(h);
  ResolutionRangeInfo sizes = SizeRange();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoResolutionRangeSupported(h, 3, 0, &sizes));
  EXPECT_EQ(1, sizes.bRange);
  EXPECT_EQ(640u, sizes.dwWidthMin);
  EXPECT_EQ(3840u, sizes.dwWidthMax);
  EXPECT_EQ(480u, sizes.dwHeightMin);
  EXPECT_EQ(2160u, sizes.dwHeightMax);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkGetVideoResolutionRangeSupported(h, 2, 0, &sizes));

  CComPtr<IBaseFilter> before = CaptureFilter(h);
  VideoResolutionInfo res = Custom(3840, 2160);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(h, &res));
  // The same filter stays in place, so its log and frame counter can be used for the rest of the
  // test.
  EXPECT_EQ(before, CaptureFilter(h));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoInputFrameRate(h, 6100));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoInputFrameRate(h, 2997));
  ClearPropertyLog(before);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_TRUE(OneTimingSet(before, velk::cardprops::kTimingFrameRate, 0, 0, 29.97));
  PinFormat f = PinNow(h);
  EXPECT_EQ(3840, f.width);
  EXPECT_EQ(2160, f.height);
  EXPECT_EQ(333667, f.interval);
  // A baseline is taken because only frames arriving after this point prove that the preview is
  // running.
  const LONG seen = Frames(before);
  EXPECT_TRUE(WaitFor([&] { return Frames(before) > seen + 2; }));
  CComPtr<IBaseFilter> processor = Named(h, VELK_VIDEO_PROCESSOR_NAME);
  ASSERT_TRUE(processor);
  EXPECT_EQ(std::string::npos, ProcessorLog(processor).find("SetFrameRate")) << ProcessorLog(processor);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));

  // A chosen output rate is set.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoOutputFrameRate(h, 1500));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  // Looked up again after the restart, so the log read belongs to the processor now in the graph.
  processor = Named(h, VELK_VIDEO_PROCESSOR_NAME);
  EXPECT_NE(std::string::npos, ProcessorLog(processor).find(", 1500)")) << ProcessorLog(processor);
}

// The analog part is two devices: the one named "HD" (type 32) opens
// for the secondary stream with only source 2, the other (33) for the
// primary with sources 0 and 1.
TEST_F(RangeExports, K19MnAnalogListsTheSourcesOfItsCaptureType) {
  Install(UnpacedCard("K19_MN_ANALOG"));
  const struct {
    DWORD index;
    std::vector<DWORD> sources;
  } kParts[] = {{0, {0, 1}}, {1, {2}}};
  for (const auto& part : kParts) {
    CaptureHandle h = Create(part.index);
    ASSERT_TRUE(h);
    DWORD n = 0;
    // With a null buffer the call only reports the count, which sizes the vector for the second
    // call.
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSourceSupported(h, nullptr, &n));
    std::vector<DWORD> sources(n);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSourceSupported(h, sources.data(), &n));
    EXPECT_EQ(part.sources, sources) << part.index;
    // 9 is in neither source list, so a call that wrote nothing would be noticed.
    DWORD current = 9;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(h, &current));
    EXPECT_EQ(part.sources[0], current);
  }
  // Create appends in order, so handles_[1] is device 1, whose list holds only source 2.
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(handles_[1], 0));
}

}  // namespace
}  // namespace capmodel_range
