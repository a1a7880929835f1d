// The MJPEG compressor: found in the video compressor category, coding
// every input layout into key frames, quality through IAMVideoCompression
// and its page, the output format through IAMStreamConfig.
#include <gtest/gtest.h>

#include <cstring>

#include "avi_fixture.h"
#include "commctrl.h"
#include "mjpeg_page.h"
#include "olectl.h"
#include "velk_mjpeg.h"
#include "velk_ui_driver.h"

namespace avitest {

namespace {

// The HRESULT is dropped, so callers judge the lookup by whether the returned pointer is null, as
// OnOutput does.
CComPtr<IPin> OutputPin(IBaseFilter* f) {
  CComPtr<IPin> pin;
  f->FindPin(u"Out", &pin);
  return pin;
}

// The interface is asked of the output pin, not of the filter. A missing pin and a pin without the
// interface both come back as null.
template <class I>
CComPtr<I> OnOutput(IBaseFilter* f) {
  CComPtr<I> itf;
  CComPtr<IPin> pin = OutputPin(f);
  if (pin) pin->QueryInterface(IID_PPV_ARGS(&itf));
  return itf;
}

// Each test binds its own compressor and keeps it in a member, so a setting made through its
// output pin carries over to later Encode calls in the same test.
class MjpegTest : public AviTest {
 protected:
  void SetUp() override {
    AviTest::SetUp();
    compressor = BindCompressor();
    ASSERT_TRUE(compressor) << "not listed in the video compressor category";
  }

  // Runs `frames` pictures of `input` through the compressor into a sink.
  std::vector<vt::ReceivedSample> Encode(const CMediaType& input, int frames) {
    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> src(MakeVideoSource(input, frames));
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MJPG)));
    // ASSERT_ macros work only in functions returning void, so failures here are recorded and the
    // run goes on. A caller that needs a full set of samples has to check the count itself.
    EXPECT_EQ(runner.Chain({src, compressor, sink}), S_OK);
    EXPECT_EQ(runner.Run(), S_OK);
    // End of stream must reach the sink before Stop, or pictures still on their way through the
    // compressor could be missing from the result.
    EXPECT_TRUE(sink->WaitForEndOfStream(20000));
    EXPECT_EQ(runner.Stop(), S_OK);
    return sink->Samples();
  }

  // Sums the coded payload only, which lets two runs over the same pictures be compared by
  // quality.
  static size_t TotalBytes(const std::vector<vt::ReceivedSample>& samples) {
    size_t n = 0;
    for (const vt::ReceivedSample& s : samples) n += s.data.size();
    return n;
  }

  CComPtr<IBaseFilter> compressor;
};

// A page site that lives on the test's stack and remembers the last status flags it was sent. Its
// lifetime is its scope, not a reference count, so the page has to be given a null site before the
// test returns.
class Site : public IPropertyPageSite {
 public:
  DWORD last = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {
    *ppv = (riid == IID_IUnknown || riid == IID_IPropertyPageSite) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // Fixed answers, since nothing is counted. Release never reports zero, so no caller sees the
  // object as gone.
  STDMETHODIMP_(ULONG) AddRef() { return 2; }
  STDMETHODIMP_(ULONG) Release() { return 1; }
  STDMETHODIMP OnStatusChange(DWORD flags) {
    last = flags;
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(struct tagMSG*) { return E_NOTIMPL; }
};

}  // namespace

TEST_F(MjpegTest, EveryInputLayoutBecomesKeyFrames) {
  for (const GUID* subtype : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_I420}) {
    // The temporary media type lives until the end of this whole expression, so its format block
    // can still be read while the message is built.
    SCOPED_TRACE(testing::Message() << "input biBitCount "
                                    << reinterpret_cast<VIDEOINFOHEADER*>(VideoType(*subtype).Format())
                                           ->bmiHeader.biBitCount);
    std::vector<vt::ReceivedSample> samples = Encode(VideoType(*subtype), 5);
    ASSERT_EQ(samples.size(), 5u);
    for (size_t i = 0; i < samples.size(); i++) {
      const vt::ReceivedSample& s = samples[i];
      EXPECT_TRUE(s.flags & AM_SAMPLE_SPLICEPOINT) << i;
      // One frame time is 10000000 / 25 = 400000 units, so sample 3 has to start at 1200000: the
      // compressor must pass the source's time stamps through.
      EXPECT_EQ(s.start, REFERENCE_TIME(i) * kFrameTime);
      // Stops the test before the indexing below; with fewer than two bytes, size() - 2 would wrap
      // around.
      ASSERT_GE(s.data.size(), 4u);
      EXPECT_EQ(s.data[0], 0xFF);  // JPEG start of image
      EXPECT_EQ(s.data[1], 0xD8);
      // The end marker must be the very last two bytes, so a sample whose length covers unused
      // buffer space after the picture fails here.
      EXPECT_EQ(s.data[s.data.size() - 2], 0xFF);  // end of image
      EXPECT_EQ(s.data[s.data.size() - 1], 0xD9);
    }
  }
}

TEST_F(MjpegTest, QualityChangesTheSizeAndTheDefaultsAreReported) {
  CComPtr<IAMVideoCompression> vc = OnOutput<IAMVideoCompression>(compressor);
  ASSERT_TRUE(vc);
  WCHAR version[260], description[260];
  // Both lengths are in bytes, not characters. They go in as the buffer's size and come back as
  // the bytes used, terminator included.
  int cbVersion = sizeof version, cbDescription = sizeof description;
  // The starting values differ from the expected answers (0 against 1, -1 against 0), so an output
  // that is never written fails the checks.
  LONG keyRate = 0, pFrames = -1, caps = 0;
  double quality = 0;
  ASSERT_EQ(vc->GetInfo(version, &cbVersion, description, &cbDescription, &keyRate, &pFrames, &quality, &caps), S_OK);
  EXPECT_EQ(std::u16string(version), u"1.0");
  // Three characters and the terminator, at two bytes each: 4 * 2 = 8.
  EXPECT_EQ(cbVersion, 8);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the description is left free.
  EXPECT_EQ(std::u16string(description).rfind(u"Velkora MJPEG", 0), 0u);
  EXPECT_EQ(cbDescription, int((std::u16string(description).size() + 1) * 2));
  EXPECT_EQ(keyRate, 1);
  EXPECT_EQ(pFrames, 0);
  EXPECT_DOUBLE_EQ(quality, 0.75);
  EXPECT_TRUE(caps & CompressionCaps_CanQuality);
  EXPECT_TRUE(caps & CompressionCaps_CanKeyFrame);
  // Without a buffer: the size needed; a small buffer: truncated, terminated.
  int needed = 0;
  EXPECT_EQ(vc->GetInfo(nullptr, &needed, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(needed, 8);
  // Six bytes have room for two characters and the terminator, so only "Ve" of the description
  // fits.
  WCHAR small[3];
  int cbSmall = sizeof small;
  EXPECT_EQ(vc->GetInfo(nullptr, nullptr, small, &cbSmall, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(small), u"Ve");
  EXPECT_EQ(cbSmall, 6);

  double q = 0;
  EXPECT_EQ(vc->put_Quality(1.5), E_INVALIDARG);
  EXPECT_EQ(vc->put_Quality(0.2), S_OK);
  EXPECT_EQ(vc->get_Quality(&q), S_OK);
  EXPECT_DOUBLE_EQ(q, 0.2);
  // Both runs code the same five test pictures, so quality is the only thing that differs between
  // the two totals.
  size_t low = TotalBytes(Encode(VideoType(), 5));
  EXPECT_EQ(vc->put_Quality(0.95), S_OK);
  size_t high = TotalBytes(Encode(VideoType(), 5));
  // Asks for a clear margin of more than half again: a low total of 10000 bytes needs a high one
  // above 15000.
  EXPECT_GT(high, low + low / 2) << low << " " << high;
  // A negative quality is the default.
  EXPECT_EQ(vc->put_Quality(-1), S_OK);
  vc->get_Quality(&q);
  EXPECT_DOUBLE_EQ(q, 0.75);

  LONG rate = 0;
  // The rate is stored and read back as given, and -1 brings back the default of 1 that GetInfo
  // reported.
  EXPECT_EQ(vc->put_KeyFrameRate(15), S_OK);
  EXPECT_EQ(vc->get_KeyFrameRate(&rate), S_OK);
  EXPECT_EQ(rate, 15);
  EXPECT_EQ(vc->put_KeyFrameRate(-1), S_OK);
  vc->get_KeyFrameRate(&rate);
  EXPECT_EQ(rate, 1);
  EXPECT_EQ(vc->get_KeyFrameRate(nullptr), E_POINTER);
  EXPECT_EQ(vc->get_Quality(nullptr), E_POINTER);
}

TEST_F(MjpegTest, StreamConfigDescribesTheOutput) {
  CComPtr<IAMStreamConfig> config = OnOutput<IAMStreamConfig>(compressor);
  ASSERT_TRUE(config);
  AM_MEDIA_TYPE* pmt = nullptr;
  // The output format follows from the input type, so there is none to report until the input pin
  // is connected.
  EXPECT_EQ(config->GetFormat(&pmt), VFW_E_NOT_CONNECTED);

  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(MakeVideoSource(VideoType(), 1));
  // Only the input side is connected. That is enough for the output pin to describe its format,
  // and SetFormat below is tried with no downstream filter.
  ASSERT_EQ(runner.Chain({src, compressor}), S_OK);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(size, int(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  VIDEO_STREAM_CONFIG_CAPS caps;
  ASSERT_EQ(config->GetStreamCaps(0, &pmt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  EXPECT_EQ(caps.MaxOutputSize.cx, kWidth);
  EXPECT_EQ(caps.MaxOutputSize.cy, kHeight);
  EXPECT_EQ(caps.MinFrameInterval, kFrameTime);
  // Each media type returned belongs to the caller. The next two calls, past the end and below
  // zero, hand none out, so nothing is freed after them.
  DeleteMediaType(pmt);
  EXPECT_EQ(config->GetStreamCaps(1, &pmt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  EXPECT_EQ(config->GetStreamCaps(-1, &pmt, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);

  ASSERT_EQ(config->GetFormat(&pmt), S_OK);
  EXPECT_EQ(pmt->subtype, MEDIASUBTYPE_MJPG);
  // Has to hold before the format block is read as a VIDEOINFOHEADER.
  ASSERT_EQ(pmt->formattype, FORMAT_VideoInfo);
  VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->pbFormat);
  EXPECT_EQ(vih->bmiHeader.biCompression, DWORD(MAKEFOURCC('M', 'J', 'P', 'G')));
  EXPECT_EQ(vih->bmiHeader.biWidth, kWidth);
  EXPECT_EQ(vih->bmiHeader.biHeight, kHeight);
  EXPECT_EQ(vih->AvgTimePerFrame, kFrameTime);
  EXPECT_FALSE(pmt->bTemporalCompression);

  // A frame rate of its own is kept; another size is refused.
  vih->AvgTimePerFrame = UNITS / 10;
  EXPECT_EQ(config->SetFormat(pmt), S_OK);
  // The block still carries the accepted 10 fps, so the width alone is the reason for the refusal.
  vih->bmiHeader.biWidth = 100;
  EXPECT_NE(config->SetFormat(pmt), S_OK);
  DeleteMediaType(pmt);
  ASSERT_EQ(config->GetFormat(&pmt), S_OK);
  // The interval is still 1000000 units, so the refused call did not undo the rate accepted before
  // it.
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(pmt->pbFormat)->AvgTimePerFrame, UNITS / 10);
  DeleteMediaType(pmt);
  EXPECT_EQ(config->SetFormat(nullptr), E_POINTER);
}

TEST_F(MjpegTest, PropertyPageSetsTheQuality) {
  CComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(compressor->QueryInterface(IID_PPV_ARGS(&specify)), S_OK);
  CAUUID pages{};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_VelkMjpegCompressorPage);
  // GetPages allocates the array and the caller frees it.
  CoTaskMemFree(pages.pElems);

  // The registered page.
  CComPtr<IPropertyPage> registered;
  // Creating the page by CLSID proves its registration. The second page below is built directly,
  // because the test needs the class itself to read Position().
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMjpegCompressorPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             (void**)&registered),
            S_OK);
  IUnknown* objects[1] = {compressor.p};
  ASSERT_EQ(registered->SetObjects(1, objects), S_OK);
  PROPPAGEINFO info;
  ASSERT_EQ(registered->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"MJPEG Quality");
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(registered->SetObjects(0, nullptr), S_OK);

  // The page's slider, driven by its messages.
  CComPtr<IPropertyPage> page;
  velkmjpeg::CMjpegQualityPage* impl = new velkmjpeg::CMjpegQualityPage(nullptr);
  // The new object starts without a reference; this query takes the first one, and `page` then
  // owns it. `impl` is a plain pointer that is good only while `page` holds the object.
  ASSERT_EQ(impl->NonDelegatingQueryInterface(IID_IPropertyPage, (void**)&page), S_OK);
  CComPtr<vt::CollectingSink> notAFilterWithThePin(vt::CollectingSink::Create());
  IUnknown* wrong[1] = {static_cast<IBaseFilter*>(notAFilterWithThePin.p)};
  // The collecting sink is a filter but offers no compressor output pin to set quality on, so the
  // page must refuse it.
  EXPECT_TRUE(FAILED(page->SetObjects(1, wrong)));
  Site site;
  // Objects and site are set before Activate, so the dialog can open on the compressor's present
  // quality: 0.75 shows as 75.
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  // The page's dialog from its template, inside a window of the test.
  HWND host = CreateWindowExW(0, u"#32770", u"Host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  RECT rc{4, 4, 304, 104};
  ASSERT_EQ(page->Activate(host, &rc, TRUE), S_OK);
  EXPECT_EQ(impl->Position(), 75);
  HWND slider = velk::uitest::FindControl(host, IDC_VELK_MJPEG_QUALITY);
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(velk::uitest::Position(slider), 75);
  EXPECT_EQ(velk::uitest::Range(slider), std::make_pair(0, 100));
  EXPECT_EQ(velk::uitest::Text(velk::uitest::FindControl(host, IDC_VELK_MJPEG_VALUE)), u"75");
  ASSERT_TRUE(velk::uitest::DragTrackbar(slider, 30));
  EXPECT_EQ(impl->Position(), 30);
  EXPECT_EQ(velk::uitest::Text(velk::uitest::FindControl(host, IDC_VELK_MJPEG_VALUE)), u"30");
  // Moving the slider only marks the page dirty and tells the site; the compressor gets the new
  // value at Apply, which turns 30 into 0.30.
  EXPECT_EQ(site.last, (DWORD)PROPPAGESTATUS_DIRTY);
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  ASSERT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  double q = 0;
  OnOutput<IAMVideoCompression>(compressor)->get_Quality(&q);
  EXPECT_DOUBLE_EQ(q, 0.30);
  // Past the end the trackbar stops at 100.
  ASSERT_TRUE(velk::uitest::DragTrackbar(slider, 500));
  EXPECT_EQ(page->Apply(), S_OK);
  OnOutput<IAMVideoCompression>(compressor)->get_Quality(&q);
  EXPECT_DOUBLE_EQ(q, 1.0);
  // A key moves it too.
  SetFocus(slider);
  ASSERT_TRUE(velk::uitest::Key(VK_HOME));
  EXPECT_EQ(impl->Position(), 0);
  // Deactivate has to destroy the dialog itself, so the slider is looked for while the host window
  // still exists.
  EXPECT_EQ(page->Deactivate(), S_OK);
  EXPECT_EQ(velk::uitest::FindControl(host, IDC_VELK_MJPEG_QUALITY), nullptr);
  DestroyWindow(host);
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  // Makes the page let go of the stack-based site before that goes out of scope.
  EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
}

// The compressor's page in the platform's frame, driven as a user would.
TEST_F(MjpegTest, PropertyFrameAppliesOnlyWhatTheUserAccepts) {
  namespace ui = velk::uitest;
  auto quality = [&] {
    double q = 0;
    OnOutput<IAMVideoCompression>(compressor)->get_Quality(&q);
    return q;
  };
  // Starts away from the default of 0.75, so a slider at 50 shows that the page read the
  // compressor and not a preset.
  ASSERT_EQ(OnOutput<IAMVideoCompression>(compressor)->put_Quality(0.5), S_OK);
  IUnknown* objects[1] = {compressor.p};
  CLSID page = CLSID_VelkMjpegCompressorPage;
  // The property frame is modal and returns only once closed, so `act` runs from a hook while it
  // is open and must end by closing it. The call count proves that the checks inside really ran.
  auto open = [&](std::function<void(HWND)> act) {
    ui::ModalHook hook(std::move(act));
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Velkora MJPEG Compressor", 1, objects, 1, &page, 0, 0, nullptr),
              S_OK);
    EXPECT_EQ(hook.Calls(), 1);
  };

  // Slider to 75, Apply: the quality follows; Apply's state follows the
  // page's reports.
  open([&](HWND frame) {
    EXPECT_EQ(ui::Text(frame), u"Velkora MJPEG Compressor Properties");
    HWND tab = FindWindowExW(frame, nullptr, WC_TABCONTROLW, nullptr);
    ASSERT_NE(tab, nullptr);
    TCITEMW item{};
    WCHAR title[64];
    item.mask = TCIF_TEXT;
    item.pszText = title;
    item.cchTextMax = 64;
    SendMessageW(tab, TCM_GETITEMW, 0, (LPARAM)&item);
    EXPECT_EQ(std::u16string(title), u"MJPEG Quality");
    HWND apply = ui::FindControl(frame, 0x3021);
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(ui::Enabled(apply));
    HWND slider = ui::FindControl(frame, IDC_VELK_MJPEG_QUALITY);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(ui::Position(slider), 50);
    // The page lies inside the tab's body.
    RECT page_rect, tab_rect;
    GetWindowRect(GetParent(slider), &page_rect);
    GetWindowRect(tab, &tab_rect);
    EXPECT_GE(page_rect.left, tab_rect.left);
    EXPECT_LE(page_rect.bottom, tab_rect.bottom);
    // A click on the disabled button reports false and must change nothing.
    EXPECT_FALSE(ui::Click(apply));
    ASSERT_TRUE(ui::DragTrackbar(slider, 75));
    EXPECT_TRUE(ui::Enabled(apply));
    // Dragging alone must not reach the compressor; the old value is compared exactly because it
    // should be untouched.
    EXPECT_EQ(quality(), 0.5);
    EXPECT_TRUE(ui::Click(apply));
    EXPECT_DOUBLE_EQ(quality(), 0.75);
    EXPECT_FALSE(ui::Enabled(apply));
    // Cancel after Apply only closes the frame: the 0.75 already applied stays, as checked after
    // the call.
    EXPECT_TRUE(ui::Click(ui::FindControl(frame, IDCANCEL)));
  });
  EXPECT_DOUBLE_EQ(quality(), 0.75);

  // A change then Cancel leaves it.
  open([&](HWND frame) {
    ASSERT_TRUE(ui::DragTrackbar(ui::FindControl(frame, IDC_VELK_MJPEG_QUALITY), 20));
    EXPECT_TRUE(ui::Click(ui::FindControl(frame, IDCANCEL)));
  });
  EXPECT_DOUBLE_EQ(quality(), 0.75);

  // A change then OK applies it; Escape and Enter answer like the buttons.
  open([&](HWND frame) {
    HWND slider = ui::FindControl(frame, IDC_VELK_MJPEG_QUALITY);
    ASSERT_TRUE(ui::DragTrackbar(slider, 40));
    // The key goes to the focused window, so this confirms that Enter is pressed in the slider and
    // still acts as OK.
    EXPECT_EQ(GetFocus(), slider);
    EXPECT_TRUE(ui::Key(VK_RETURN));
  });
  EXPECT_DOUBLE_EQ(quality(), 0.40);
  open([&](HWND frame) {
    ASSERT_TRUE(ui::DragTrackbar(ui::FindControl(frame, IDC_VELK_MJPEG_QUALITY), 90));
    EXPECT_TRUE(ui::Key(VK_ESCAPE));
  });
  EXPECT_DOUBLE_EQ(quality(), 0.40);

  // Headless without a hook the frame closes at once, as if cancelled.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, objects, 1, &page, 0, 0, nullptr), S_OK);
  EXPECT_DOUBLE_EQ(quality(), 0.40);
  // No frame window may be left behind once the call has returned.
  EXPECT_EQ(ui::FindTopLevel(u"x Properties"), nullptr);
}

}  // namespace avitest
