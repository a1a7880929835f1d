// Overlays and mixing through the video processor: what a graph rebuild
// brings back and with how much time left, media-content lifetimes, the
// marquee's item and colours, the device-context checks, extended text and
// pushed frames.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "capovl_fixture.h"

namespace capovl {
namespace {

// Lines of the processor's log that start with `call`.
std::vector<std::string> Calls(const std::string& log, const std::string& call) {
  std::vector<std::string> out;
  size_t at = 0;
  // Walks the log by newline positions. A last line without a newline ends at log.size(), and at
  // then passes the end and stops the loop; an empty log gives an empty list.
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    // rfind with position 0 is a prefix test. Callers pass the opening bracket too, so
    // "OverlayText(" does not also match a line that begins with "OverlayTextEx(".
    if (line.rfind(call, 0) == 0) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// An enabled overlay in white at the given position. A rebuild's log prints it as {1, 24,
// 0xffffff, 0, {16, 16, 0}}, so changing these defaults breaks the expected log lines.
OverlayInfo Shown(DWORD x = 16, DWORD y = 16) { return OverlayInfo{TRUE, 24, 0x00FFFFFF, 0, {x, y, 0}}; }

TEST(CapOvlColour, SwapColorRBExchangesRedAndBlueAndClearsTheTopByte) {
  // 0x00112233 has 11 and 33 trade places while 22 stays, giving 0x00332211. The 0xFF input gives
  // the same result because its top byte is dropped.
  struct Case {
    DWORD in, out;
  } cases[] = {{0x00112233, 0x00332211}, {0xFF112233, 0x00332211}, {0x00FF0000, 0x000000FF},
               {0x0000FF00, 0x0000FF00}, {0x00000000, 0x00000000}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, VelkCapAPI::CCaptureDeviceGraph::SwapColorRB(c.in)) << std::hex << c.in;
    // Swapping twice gives the input back except for its top byte, hence the mask: 0xFF112233
    // returns as 0x00112233.
    EXPECT_EQ(c.in & 0x00FFFFFF, VelkCapAPI::CCaptureDeviceGraph::SwapColorRB(c.out)) << std::hex << c.in;
  }
}

// One well-formed request of each operation, each with the processor
// interface it uses (the member that holds it).
struct OneOfEach {
  // The requests point into this object and their lambdas capture this, so it must stay in place
  // and outlive the vector that Calls() returns. A copy's records would still point at the
  // original's content and file.
  explicit OneOfEach(Overlaid* graph) : g(graph) {
    marquee.dwVersion = 1;
    marquee.wszMarquee = u"m";
  }
  Overlaid* g;
  OverlayInfo info = Shown();
  CapOverlayTextInfo text = {1, 1, TRUE, u"x", {0, 0, 0}, 0, 0, 0, 5};
  CapMarqueeInfo marquee = {};
  const WCHAR content[2] = u"c";
  OverlayContentInfo item = {1, 0, content, 5, 1, 0, Shown()};
  OverlayDCInfo dc = DcInfo(1, TRUE, nullptr, 0);
  VideoStreamInfo stream = {};
  BYTE frame[16] = {};
  LONG size = 0;
  // Must stay declared before still: members are initialized in declaration order, and still takes
  // file.c_str().
  std::u16string file = u"C:\\ovl\\a.bmp";
  CaptureImageInfo still = {1, 1, 0, FALSE, 2, 1, 0, {}, file.c_str()};
  MotionDetectInfo motion = MotionOff(1);

  // Takes an interface away (true) or gives it back (false).
  using Drop = std::function<void(bool)>;
  template <class Ptr>
  static Drop Hold(Ptr& member) {
    // Refers to the graph's own member, so the graph must outlive the returned function. The saved
    // pointer lives inside the closure, which is why the lambda is mutable and why each true must
    // be followed by a false on the same Drop.
    return [&member, kept = Ptr{}](bool away) mutable {
      if (away) {
        // The copy takes its own reference first, so the interface survives the Release that
        // empties the member.
        kept = member;
        member.Release();
      } else {
        member = kept;
        kept.Release();
      }
    };
  }
  struct Call {
    const char* name;
    Drop drop;
    std::function<LONG()> call;
  };
  std::vector<Call> Calls() {
    // Each row pairs an operation with the one member whose loss must make it fail. The lambdas
    // read the members when called, so a request sees whatever Drop has just done to the graph.
    return {
        {"GetOverlayProperty", Hold(g->m_spOverlay), [this] { return g->GetOverlayProperty(0, &info); }},
        {"SetOverlayProperty", Hold(g->m_spOverlay), [this] { return g->SetOverlayProperty(0, info); }},
        {"OverlayText", Hold(g->m_spOverlay), [this] { return g->OverlayText(u"x", 5, TRUE); }},
        {"OverlayTime", Hold(g->m_spOverlay), [this] { return g->OverlayTime(0, 5, TRUE); }},
        {"OverlayImage", Hold(g->m_spOverlay), [this] { return g->OverlayImage(u"C:\\ovl\\i.bmp", 1, 5, TRUE); }},
        {"OverlayTextEx", Hold(g->m_spOverlayTextEx), [this] { return g->OverlayTextEx(&text, TRUE); }},
        {"OverlayMarquee", Hold(g->m_spOverlayMarquee), [this] { return g->OverlayMarquee(&marquee); }},
        {"OverlayMediaContent", Hold(g->m_spOverlayMediaContent), [this] { return g->OverlayMediaContent(&item); }},
        {"OverlayDC", Hold(g->m_spOverlayDC), [this] { return g->OverlayDC(&dc); }},
        {"SetVideoStreamMixingProperty", Hold(g->m_spVideoMixing),
         [this] { return g->SetVideoStreamMixingProperty(1, stream); }},
        {"GetVideoStreamMixingProperty", Hold(g->m_spVideoMixing),
         [this] { return g->GetVideoStreamMixingProperty(1, &stream); }},
        {"MixVideoStream", Hold(g->m_spVideoMixing), [this] { return g->MixVideoStream(1, frame, 0, sizeof frame, 0, 0); }},
        {"CaptureSingleImageToBuffer", Hold(g->m_spIVelkCapture),
         [this] { return g->CaptureSingleImageToBuffer(nullptr, &size, FALSE, 100); }},
        {"CaptureImageStart", Hold(g->m_spVideoProcessor), [this] { return g->CaptureImageStart(&still); }},
        {"CaptureImageStop", Hold(g->m_spVideoProcessor), [this] { return g->CaptureImageStop(0); }},
        {"MotionDetection", Hold(g->m_spProcessorControl), [this] { return g->MotionDetection(&motion); }},
    };
  }
};

// Before the preview there is no processor: every operation says so.
TEST_F(CapOvl, EveryOperationNeedsARunningPreview) {
  // Source and resolution are set but streaming is not started, so the well-formed requests can be
  // refused for the state alone.
  Overlaid* g = Preview(false);
  ASSERT_NE(nullptr, g);
  OneOfEach requests(g);
  for (OneOfEach::Call& c : requests.Calls()) EXPECT_EQ(CAP_EC_ERROR_STATE, c.call()) << c.name;
  // CaptureImageStart names this file in its request; a refused call must not leave it behind.
  EXPECT_FALSE(fs::exists(Host("a.bmp")));
}

// Each operation answers CAP_EC_UNKNOWN_ERROR when the processor lacks the
// interface it uses.
TEST_F(CapOvl, EveryOperationNeedsItsProcessorInterface) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  OneOfEach requests(g);
  // Several rows use the same member, so each interface is given back before the next row.
  // Otherwise a later row could fail because of an earlier row's drop.
  for (OneOfEach::Call& c : requests.Calls()) {
    c.drop(true);
    EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, c.call()) << c.name;
    c.drop(false);
  }
  // The media-content items cannot come back without theirs.
  ASSERT_EQ(CAP_EC_SUCCESS, g->OverlayMediaContent(&requests.item));
  // With an item listed, ReapplyOverlays needs the interface and reports E_POINTER without it. The
  // item's 5 seconds cannot run out meanwhile because the overlay clock stands still. The extra
  // reference allows the same interface to be put back for the successful second call.
  CComPtr<IVelkOverlayMediaContent> kept = g->m_spOverlayMediaContent;
  g->m_spOverlayMediaContent.Release();
  EXPECT_HR(E_POINTER, g->ReapplyOverlays());
  g->m_spOverlayMediaContent = kept;
  EXPECT_HR(S_OK, g->ReapplyOverlays());
  EXPECT_FALSE(fs::exists(Host("a.bmp")));
}

// Text for 10 s, a rebuild 4 s later: shown again for the 6 s left; time
// without end survives every rebuild; a kind switched off stays off; once
// the text's time is over it is not shown again.
TEST_F(CapOvl, RebuildsBringBackOverlaysWithTheTimeTheyHaveLeft) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  ASSERT_HR(S_OK, g->SetOverlayProperty(0, Shown(16, 16)));
  ASSERT_HR(S_OK, g->OverlayText(u"ten seconds", 10, TRUE));
  ASSERT_HR(S_OK, g->SetOverlayProperty(1, Shown(16, 64)));
  // 0xFFFFFFFF means without end; the log prints it as -1, and no amount of ageing reduces it.
  ASSERT_HR(S_OK, g->OverlayTime(1, 0xFFFFFFFF, TRUE));
  ASSERT_HR(S_OK, g->SetOverlayProperty(2, Shown(16, 128)));
  // Written through the host path of C:\ovl, so the OverlayImage call below finds a real picture.
  velktest::write_file(Host("logo.bmp"), SolidBmp(32, 16, 0x00FF8000));
  ASSERT_HR(S_OK, g->OverlayImage(u"C:\\ovl\\logo.bmp", 1, 30, TRUE));
  // Kind 2 is the image. It still has its 30 seconds when it is disabled, so its absence after the
  // rebuild comes from the switch and not from expiry.
  OverlayInfo off = Shown();
  off.bEnableOverlay = FALSE;
  ASSERT_HR(S_OK, g->SetOverlayProperty(2, off));
  // Not remembered: the processor shows it, a rebuild does not bring it back.
  ASSERT_HR(S_OK, g->OverlayText(u"passing", 20, FALSE));

  g->Age(4.0);
  // Cleared after the setup calls, so that what is read next comes from the rebuild that starting
  // the audio capture causes.
  g->ClearLog();
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStartEx(4, Win("a.wav").c_str(), nullptr, nullptr, 0));
  std::string log = g->Log();
  // 10 s less 4 s leaves 6. The comparison is with the whole list, so it also shows that "passing"
  // was neither brought back nor took the place of the remembered text.
  EXPECT_EQ(std::vector<std::string>{"OverlayText(text, 6) = 0x00000000"}, Calls(log, "OverlayText(")) << log;
  EXPECT_EQ(std::vector<std::string>{"OverlayTime(1, -1) = 0x00000000"}, Calls(log, "OverlayTime(")) << log;
  EXPECT_TRUE(Calls(log, "OverlayImage(").empty()) << log;
  EXPECT_TRUE(Contains(log, "SetOverlayProperty(0, {1, 24, 0xffffff, 0, {16, 16, 0}}) = 0x00000000")) << log;
  EXPECT_TRUE(Contains(log, "SetOverlayProperty(1, {1, 24, 0xffffff, 0, {16, 64, 0}}) = 0x00000000")) << log;

  // 12 s after the text was set its time is over.
  g->Age(8.0);
  g->ClearLog();
  // Stopping the audio capture builds the graph a second time, now with the text 2 s past its end
  // while the endless time overlay is issued again.
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());
  ASSERT_EQ(RUNMODE_PREVIEW, g->GetRunMode());
  log = g->Log();
  EXPECT_TRUE(Calls(log, "OverlayText(").empty()) << log;
  EXPECT_EQ(std::vector<std::string>{"OverlayTime(1, -1) = 0x00000000"}, Calls(log, "OverlayTime(")) << log;

  // The preview's end forgets them all.
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  g->ClearLog();
  // The endless time overlay is the one checked, since it cannot have expired: if it is missing,
  // stopping the preview removed it. The macro is needed because a failed ASSERT inside Rebuild
  // returns from Rebuild only.
  ASSERT_NO_FATAL_FAILURE(Rebuild(g, Win("b.wav")));
  log = g->Log();
  EXPECT_TRUE(Calls(log, "OverlayTime(").empty()) << log;
}

// Half a second left is handed on as one second: 0 would hide the text,
// and would show a media-content item without end.
TEST_F(CapOvl, APartOfASecondLeftIsShownForAWholeOne) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  ASSERT_HR(S_OK, g->OverlayText(u"almost over", 10, TRUE));
  const WCHAR text[] = u"item";
  OverlayContentInfo item = {1, 0, text, 10, 3, 1, Shown()};
  ASSERT_EQ(CAP_EC_SUCCESS, g->OverlayMediaContent(&item));
  // 10 s less 9.5 s leaves 0.5 s for both the text and the item, which must be rounded up to 1 and
  // not cut to 0.
  g->Age(9.5);
  g->ClearLog();
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStartEx(4, Win("a.wav").c_str(), nullptr, nullptr, 0));
  const std::string log = g->Log();
  EXPECT_EQ(std::vector<std::string>{"OverlayText(text, 1) = 0x00000000"}, Calls(log, "OverlayText(")) << log;
  // The logged arguments are type 0, the content, 1 second left, id 3, the record's next field and
  // then the settings, whose first value is the enable flag.
  EXPECT_EQ(std::vector<std::string>{"OverlayMediaContent(0, content, 1, 3, 1, {1, ...}) = 0x00000000"},
            Calls(log, "OverlayMediaContent("))
      << log;
}

TEST_F(CapOvl, MediaContentItemsLiveTheirTimeAndNoLonger) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  // Takes the id first for readable rows, although the record stores type, content and duration
  // before it.
  auto item = [](DWORD id, DWORD type, const void* content, DWORD duration, BOOL enable = TRUE) {
    OverlayInfo info = Shown();
    info.bEnableOverlay = enable;
    return OverlayContentInfo{1, type, content, duration, id, 1, info};
  };
  // A writable array, because the test overwrites it later to show that the list does not depend
  // on it.
  WCHAR text[] = u"seven";
  DWORD format = 1;
  const DWORD box[6] = {32, 32, 0x00FF0000, 0, 0, 0};
  velktest::write_file(Host("pic.bmp"), SolidBmp(16, 16, 0x0000FF00));
  std::u16string picture = Win("pic.bmp");
  VLQ_VIDEOPROC_IMAGE_CONTENT image = {picture.c_str(), 1};
  VLQ_VIDEOPROC_IMAGE_CONTENT noPath = {nullptr, 1};

  // The rows run in order on one list, so each expected length builds on the rows before it. Three
  // accepted items with a duration make it 3; refused rows, an update of a listed id and a 0 s
  // item leave it there.
  struct Case {
    const char* name;
    OverlayContentInfo info;
    LONG result;
    size_t items;  // list length afterwards
  } cases[] = {
      {"id 7 for 10 s", item(7, 0, text, 10), CAP_EC_SUCCESS, 1},
      {"id 8 without end", item(8, 1, &format, 0xFFFFFFFF), CAP_EC_SUCCESS, 2},
      {"image without end", item(13, 2, &image, 0xFFFFFFFF), CAP_EC_SUCCESS, 3},
      {"image record without its path", item(14, 2, &noPath, 10), CAP_EC_INVALID_PARAM, 3},
      {"new id of type 3", item(9, 3, text, 10), CAP_EC_INVALID_PARAM, 3},
      {"new id without content", item(9, 0, nullptr, 10), CAP_EC_INVALID_PARAM, 3},
      // The type is not checked for a listed id: the processor takes the
      // item's new settings.
      {"listed id with type 3", item(7, 3, nullptr, 10), CAP_EC_SUCCESS, 3},
      {"new id for 0 s: shown, not kept", item(10, 6, box, 0), CAP_EC_SUCCESS, 3},
      {"disabling the 0 s id finds nothing", item(10, 6, box, 0, FALSE), CAP_EC_INVALID_PARAM, 3},
      {"version 2", [&] {
         OverlayContentInfo i = item(11, 0, text, 10);
         i.dwVersion = 2;
         return i;
       }(), CAP_EC_INVALID_PARAM, 3},
  };
  // The row that sends id 7 again with type 3 and no content succeeds without adding an item. The
  // kept text and type survive it: the checks below still find "seven", and the rebuild logs type
  // 0.
  for (Case& c : cases) {
    EXPECT_EQ(c.result, g->OverlayMediaContent(&c.info)) << c.name;
    EXPECT_EQ(c.items, g->MediaItems()) << c.name;
  }
  // The kept copies are the object's own: the caller's texts may change.
  std::memcpy(text, u"xxxxx", sizeof text);
  // Saved before the caller's string is overwritten, to have something to compare the kept path
  // with.
  const std::u16string picturePath = picture;
  picture.assign(picture.size(), u'x');
  // The list keeps the order in which items were accepted: index 0 is id 7, index 1 is id 8 and
  // index 2 is the image, id 13. The refused image record took no place.
  EXPECT_EQ(std::u16string(u"seven"), g->m_MediaContentList[0].text);
  EXPECT_EQ(picturePath, g->m_MediaContentList[2].text);

  // A rebuild 4 s on re-issues id 7 for the 6 s left and id 8 without end.
  g->Age(4.0);
  g->ClearLog();
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStartEx(4, Win("a.wav").c_str(), nullptr, nullptr, 0));
  std::string log = g->Log();
  // Items are issued again in list order. Id 7 has 10 - 4 = 6 seconds left; ids 8 and 13 have no
  // end and keep -1.
  EXPECT_EQ((std::vector<std::string>{"OverlayMediaContent(0, content, 6, 7, 1, {1, ...}) = 0x00000000",
                                      "OverlayMediaContent(1, content, -1, 8, 1, {1, ...}) = 0x00000000",
                                      "OverlayMediaContent(2, content, -1, 13, 1, {1, ...}) = 0x00000000"}),
            Calls(log, "OverlayMediaContent("))
      << log;
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());

  // 11 s after it was shown id 7 has expired: its disable finds no match.
  g->Age(7.0);
  // 4 s and 7 s make 11, past the 10 s of id 7. The call drops the expired item even though it
  // answers with an error, so the list goes from 3 to 2.
  OverlayContentInfo off7 = item(7, 0, text, 10, FALSE);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->OverlayMediaContent(&off7));
  EXPECT_EQ(2u, g->MediaItems());
  // The one without end is switched off with its own stored values.
  g->ClearLog();
  // Only the id matters here. The request says type 0, no content and 0 seconds, but the processor
  // receives the stored type 1 and -1, with the enable flag turned to 0.
  OverlayContentInfo off8 = item(8, 0, nullptr, 0, FALSE);
  EXPECT_EQ(CAP_EC_SUCCESS, g->OverlayMediaContent(&off8));
  EXPECT_EQ(1u, g->MediaItems());
  EXPECT_EQ(std::vector<std::string>{"OverlayMediaContent(1, content, -1, 8, 1, {0, ...}) = 0x00000000"},
            Calls(g->Log(), "OverlayMediaContent("));

  // What is still listed goes with the preview.
  OverlayContentInfo again = item(12, 0, text, 60);
  // Joins id 13, which is still listed, so stopping the preview has two items to remove.
  ASSERT_EQ(CAP_EC_SUCCESS, g->OverlayMediaContent(&again));
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  EXPECT_EQ(0u, g->MediaItems());
}

// A marquee double that keeps what it is given; it answers state reads
// once an item was added.
struct MarqueeRecorder : IVelkOverlayMarquee {
  // Starts at 1 for the test's own hold. Release counts down without deleting, because the
  // recorder lives on the stack.
  std::atomic<ULONG> refs{1};
  std::vector<std::string> calls;
  VLQ_VIDEOPROC_MARQUEE_INFO last = {};
  bool added = false;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IVelkOverlayMarquee) {
      *ppv = static_cast<IVelkOverlayMarquee*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP AddOverlay(DWORD item, DWORD kind, const VLQ_VIDEOPROC_MARQUEE_INFO* info, DWORD show) override {
    calls.push_back("Add " + std::to_string(item) + " " + std::to_string(kind) + " " + std::to_string(show));
    last = *info;
    // Stays set when a case clears the calls, so later cases find an item that already exists.
    added = true;
    return S_OK;
  }
  STDMETHODIMP Reserved2() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved3() override { return E_NOTIMPL; }
  STDMETHODIMP SetOverlayState(DWORD item, DWORD kind, const VLQ_VIDEOPROC_OVERLAY_STATE* state) override {
    calls.push_back("Set " + std::to_string(item) + " " + std::to_string(kind) + " " +
                    std::to_string(state->dwVersion) + " " + std::to_string(state->bVisible));
    return S_OK;
  }
  STDMETHODIMP GetOverlayState(DWORD item, VLQ_VIDEOPROC_OVERLAY_STATE* state) override {
    calls.push_back("Get " + std::to_string(item));
    // This failure is how the object learns that there is no item yet, and it decides whether the
    // first case begins with an Add or with hiding the old item.
    if (!added) return E_INVALIDARG;
    // Reports visible even after a Set to 0. The recorder logs states but does not track them, so
    // the expected sequences do not depend on an earlier hide.
    state->bVisible = 1;
    return S_OK;
  }
};

TEST_F(CapOvl, MarqueeAddressesItsIdPlus100WithRedAndBlueSwapped) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  // The real processor takes it first.
  CapMarqueeInfo info = {1, 5, TRUE, u"news", 100, 200, 0, nullptr, 0x00112233, 0x00445566, 0x00778899, 2, 10, 0, 0, 4};
  EXPECT_EQ(CAP_EC_SUCCESS, g->OverlayMarquee(&info));
  VLQ_VIDEOPROC_OVERLAY_STATE state = {};
  state.dwVersion = 1;
  // Id 5 is addressed as item 105, and the processor itself confirms that it is visible.
  EXPECT_HR(S_OK, g->m_spOverlayMarquee->GetOverlayState(105, &state));
  EXPECT_EQ(1u, state.bVisible);

  MarqueeRecorder recorder;
  CComPtr<IVelkOverlayMarquee> real = g->m_spOverlayMarquee;
  // The member takes a reference to a stack object, so the real interface must be put back before
  // this test returns. The checks in between use EXPECT, which lets the run reach that line.
  g->m_spOverlayMarquee = &recorder;
  struct Case {
    const char* name;
    LPCWSTR text;
    BOOL enable;
    std::vector<std::string> calls;
  } cases[] = {
      {"new text, shown", u"news", TRUE, {"Get 105", "Add 105 7 1", "Get 105", "Set 105 7 1 1"}},
      {"no text, hidden", nullptr, FALSE, {"Get 105", "Set 105 7 1 0", "Get 105", "Set 105 7 1 0"}},
      {"no text, shown again", nullptr, TRUE, {"Get 105", "Set 105 7 1 0", "Get 105", "Set 105 7 1 1"}},
  };
  // The order matters. The first case finds no item, adds it and then sets it visible. The others
  // have no text and so no Add: the existing item is hidden first, then set to the requested
  // state, 0 or 1.
  for (const Case& c : cases) {
    recorder.calls.clear();
    CapMarqueeInfo m = info;
    m.wszMarquee = c.text;
    m.bEnableMarquee = c.enable;
    EXPECT_EQ(CAP_EC_SUCCESS, g->OverlayMarquee(&m)) << c.name;
    EXPECT_EQ(c.calls, recorder.calls) << c.name;
  }
  // These values come from the first case, the only one that adds. Font 112233 arrives as 332211,
  // edge 445566 as 665544 and background 778899 as 998877; the position, speed and transparency
  // pass unchanged.
  EXPECT_EQ(0x00332211u, recorder.last.dwFontColor);
  EXPECT_EQ(0x00665544u, recorder.last.dwEdgeColor);
  EXPECT_EQ(0x00998877u, recorder.last.dwBKColor);
  EXPECT_EQ(1u, recorder.last.dwVersion);
  EXPECT_EQ(100u, recorder.last.dwXPos);
  EXPECT_EQ(200u, recorder.last.dwYPos);
  EXPECT_EQ(4u, recorder.last.dwSpeedByPixels);
  EXPECT_EQ(10u, recorder.last.dwTransparency);

  // The start point must lie inside the 1920 x 1080 picture.
  struct Refusal {
    DWORD version, x, y;
    LONG result;
  } refusals[] = {{1, 1919, 1079, CAP_EC_SUCCESS}, {1, 1920, 0, CAP_EC_INVALID_PARAM},
                  {1, 0, 1080, CAP_EC_INVALID_PARAM}, {2, 0, 0, CAP_EC_INVALID_PARAM}};
  // The limits are exclusive: 1919, 1079 is the last point accepted, and 1920 or 1080 fails on its
  // own axis. The version 2 row uses the valid point 0, 0, so the version alone is refused.
  for (const Refusal& r : refusals) {
    CapMarqueeInfo m = info;
    m.dwVersion = r.version;
    m.dwXPos = r.x;
    m.dwYPos = r.y;
    EXPECT_EQ(r.result, g->OverlayMarquee(&m)) << r.version << " " << r.x << " " << r.y;
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->OverlayMarquee(nullptr));
  g->m_spOverlayMarquee = real;
}

TEST_F(CapOvl, DeviceContextAndExtendedTextChecks) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(dc);
  // 64 x 32 matches the size that DcInfo puts in each record.
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 64, 32);
  ASSERT_TRUE(bitmap);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Clearing needs no device context, drawing does. Transparency is accepted up to and including
  // 100.
  struct Case {
    OverlayDCInfo info;
    LONG result;
  } cases[] = {
      {DcInfo(1, TRUE, nullptr, 0), CAP_EC_SUCCESS},
      {DcInfo(1, FALSE, nullptr, 0), CAP_EC_INVALID_PARAM},
      {DcInfo(1, FALSE, dc, 101), CAP_EC_INVALID_PARAM},
      {DcInfo(1, FALSE, dc, 100), CAP_EC_SUCCESS},
      {DcInfo(2, TRUE, nullptr, 0), CAP_EC_INVALID_PARAM},
      // The processor refuses an empty picture.
      {[&] {
         // Passes the object's own checks and fails in the processor, which is why the answer is
         // CAP_EC_UNKNOWN_ERROR and not CAP_EC_INVALID_PARAM.
         OverlayDCInfo d = DcInfo(1, FALSE, dc, 0);
         d.dwDCWidth = 0;
         return d;
       }(),
       CAP_EC_UNKNOWN_ERROR},
  };
  for (Case& c : cases)
    EXPECT_EQ(c.result, g->OverlayDC(&c.info)) << c.info.dwVersion << " " << c.info.bClear << " "
                                              << c.info.dwBkTransparency;
  // The old bitmap goes back first, since GDI does not delete a bitmap that is still selected into
  // a device context.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);

  g->ClearLog();
  CapOverlayTextInfo text = {1, 3, TRUE, u"slot text", {40, 50, 0}, 0x00000080, 0x00FF00, 20, 5};
  EXPECT_HR(S_OK, g->OverlayTextEx(&text, TRUE));
  // Id 3 reaches the processor as 203, an offset of 200 where marquees use 100, and the record's
  // last field, 5, arrives as the third argument.
  EXPECT_TRUE(Contains(g->Log(), "SetTextOverlay(0, text, 5, 203, 1) = 0x00000000")) << g->Log();
  text.dwVersion = 2;
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->OverlayTextEx(&text, TRUE));
}

// Pushed frames: one that is shorter than the stream's lines is refused
// before it reaches the processor; a frame that holds them all is mixed.
TEST_F(CapOvl, MixedStreamsAreKeptOnceAndShortFramesRefused) {
  Overlaid* g = Preview();
  ASSERT_NE(nullptr, g);
  VideoStreamInfo stream = {TRUE, 160, 96, 0x59555932, {0, 0, 159, 95}, 0, 0, 0};
  ASSERT_HR(S_OK, g->SetVideoStreamMixingProperty(3, stream));
  // The same stream id with a new position must replace the listed entry, not add a second one.
  stream.rcMixPosition = {320, 0, 479, 95};
  ASSERT_HR(S_OK, g->SetVideoStreamMixingProperty(3, stream));
  ASSERT_EQ(1u, g->m_StreamMixingList.size());
  EXPECT_EQ(320, g->m_StreamMixingList[0].info.rcMixPosition.left);

  // As large as the longest accepted case, 400 * 96 bytes, so no accepted length reaches past the
  // buffer.
  std::vector<BYTE> frame(400 * 96, 0x80);
  // Stride 0 stands for packed lines, here 160 pixels of 2 bytes or 320 bytes, so 30720 bytes pass
  // and 30719 do not. With stride 400 the last line needs its full stride as well: 400 * 95 + 320
  // holds its pixels but is 80 bytes short.
  struct Case {
    DWORD stride;
    LONG length;
    LONG result;
  } cases[] = {
      {0, 320 * 96, S_OK},
      {0, 320 * 96 - 1, CAP_EC_INVALID_PARAM},
      {0, 320 * 96 + 100, S_OK},
      {400, 400 * 96, S_OK},
      {400, 400 * 95 + 320, CAP_EC_INVALID_PARAM},
      {0, -1, CAP_EC_INVALID_PARAM},
  };
  for (const Case& c : cases) {
    g->ClearLog();
    EXPECT_EQ(c.result, g->MixVideoStream(3, frame.data(), c.stride, c.length, 0, 0)) << c.stride << " " << c.length;
    // The log is cleared for each case, so a MixVideoStream line must be there exactly when the
    // call succeeded.
    EXPECT_EQ(c.result == S_OK, !Calls(g->Log(), "MixVideoStream(").empty()) << c.stride << " " << c.length;
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->MixVideoStream(3, nullptr, 0, 320 * 96, 0, 0));

  // A frame pushed while another thread holds the object is refused at once.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, done = false;
  // A second thread is needed because a Windows mutex lets its owner take it again, so holding it
  // on this thread would not block the push. m and cv only tell the threads when to go on.
  std::thread holder([&] {
    WaitForSingleObject(g->m_hMutex, INFINITE);
    {
      std::unique_lock<std::mutex> l(m);
      held = true;
      cv.notify_all();
      // Waiting gives up m but not the object's mutex, which stays held until done is set.
      cv.wait(l, [&] { return done; });
    }
    // Released here because only the thread that owns a mutex can release it.
    ReleaseMutex(g->m_hMutex);
  });
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return held; }));
  }
  // done is still false, so a push that waited for the mutex without a limit would hang here.
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->MixVideoStream(3, frame.data(), 0, 320 * 96, 0, 0));
  {
    std::lock_guard<std::mutex> l(m);
    done = true;
  }
  cv.notify_all();
  // Joined before the next push, so the object's mutex is free by then.
  holder.join();
  EXPECT_HR(S_OK, g->MixVideoStream(3, frame.data(), 0, 320 * 96, 0, 0));

  // The rebuilt graph gets the stream once; switched off it stays off.
  g->ClearLog();
  ASSERT_NO_FATAL_FAILURE(Rebuild(g, Win("a.wav")));
  // Rebuild builds the graph twice, for the capture and for the preview after it, so once per
  // build makes two calls. The prefix contains the second position, 320 to 479, which shows that
  // the replaced one is used.
  EXPECT_EQ(2u, Calls(g->Log(), "SetVideoStreamMixingProperty(3, {1, 160, 96, 0x59555932, {320, 0, 479, 95}").size())
      << g->Log();
  // Switching off removes the entry from the list, so the two builds below have nothing to send
  // again.
  stream.bEnableMix = FALSE;
  ASSERT_HR(S_OK, g->SetVideoStreamMixingProperty(3, stream));
  EXPECT_TRUE(g->m_StreamMixingList.empty());
  g->ClearLog();
  ASSERT_NO_FATAL_FAILURE(Rebuild(g, Win("b.wav")));
  EXPECT_TRUE(Calls(g->Log(), "SetVideoStreamMixingProperty(").empty()) << g->Log();
}

}  // namespace
}  // namespace capovl
