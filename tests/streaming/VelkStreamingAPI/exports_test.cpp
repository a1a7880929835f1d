// The streaming library as an application uses it: loaded by name, only
// its public header and exports. Each test runs in its own process, so each
// loads the library afresh (a cookie of its own) in a runtime root of its
// own, where this machine's name resolves to 127.0.0.1.
#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelkStreamingAPI.h"
#include "raw_http.h"
#include "testing.h"

namespace {

// The list that Api expands twice: once to declare a pointer per export, once to look it up. An
// export added here gets both, and one whose name is missing from the DLL makes Load fail.
#define VELK_NS_EXPORTS(X)          \
  X(VelkNSInitialize)               \
  X(VelkNSUninitialize)             \
  X(VelkNSCreateObject)             \
  X(VelkNSDeleteObject)             \
  X(VelkNSSetConfiguration)         \
  X(VelkNSGetConfiguration)         \
  X(VelkNSSetInputProperty)         \
  X(VelkNSGetInputProperty)         \
  X(VelkNSSetEncoderProperty)       \
  X(VelkNSGetEncoderProperty)       \
  X(VelkNSSetStreamingProperty)     \
  X(VelkNSGetStreamingProperty)     \
  X(VelkNSSetStreamingPID)          \
  X(VelkNSGetStreamingPID)          \
  X(VelkNSStartStreaming)           \
  X(VelkNSStopStreaming)            \
  X(VelkNSProcessInput)             \
  X(VelkNSGetStatus)                \
  X(VelkNSGetURL)                   \
  X(VelkNSEnumWMVAudioSupportedBOrQ)

// Holds the library's entry points as typed pointers. The types come from the header through
// decltype, which does not evaluate its operand, so the test needs no import library and a changed
// signature shows up at compile time.
struct Api {
// The leading :: picks the header's function, since the member being declared has the same name.
#define VELK_NS_MEMBER(name) decltype(&::name) name = nullptr;
  VELK_NS_EXPORTS(VELK_NS_MEMBER)
#undef VELK_NS_MEMBER
  HMODULE module = nullptr;

  // Returns false at the first export that cannot be found. The pointers before it are then set
  // and those after it stay null, so a caller must not go on to use the table.
  bool Load() {
    module = LoadLibraryW(u"VelkStreamingAPI.dll");
    if (!module) return false;
// #name turns the list entry into the string to look up, so the DLL must export the plain,
// undecorated name. Unqualified, name is the member here, while ::name still gives the header's
// type.
#define VELK_NS_BIND(name)                                                   \
  name = reinterpret_cast<decltype(&::name)>(GetProcAddress(module, #name)); \
  if (!name) return false;
    VELK_NS_EXPORTS(VELK_NS_BIND)
#undef VELK_NS_BIND
    return true;
  }
};

// Cuts each UTF-16 unit down to one char, which is right for ASCII text only. The addresses, paths
// and URLs compared through it are ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Gives each test a loaded, initialized library and keeps the handles that still need deleting.
// Tests create through Create and delete through Delete so that live_ matches the objects that
// really exist.
class NsApiTest : public velktest::RootTest {
 protected:
  // The settings are written before the library is loaded, so they are in place whenever it first
  // reads them.
  void SetUp() override {
    WriteSettings("");
    ASSERT_TRUE(api_.Load());
    ASSERT_EQ(api_.VelkNSInitialize(), VLQ_NS_EC_SUCCESS);
  }

  // Objects go before the library is uninitialized. The deletions are checked, so a test that
  // deletes a tracked handle without going through Delete would normally fail here. The pointer is
  // tested because Load may have failed before binding it; live_ is empty in that case.
  void TearDown() override {
    for (VLQ_NS_HANDLE h : live_) EXPECT_EQ(api_.VelkNSDeleteObject(h), VLQ_NS_EC_SUCCESS);
    if (api_.VelkNSUninitialize) api_.VelkNSUninitialize();
  }

  // platform.ini: this machine's name at 127.0.0.1, plus `more`.
  void WriteSettings(const std::string& more) {
    // The extra text lands under the [Network] heading, so a caller passes finished key lines such
    // as "Internet=1\r\n". The address is repeated on each call to keep the name resolving to
    // loopback.
    velktest::write_file(root_.path() + "/platform.ini", "[Network]\r\nHostAddress=127.0.0.1\r\n" + more);
  }

  // Splits the comma-separated build setting VELKNS_MODULES and registers the names one by one. A
  // test that starts a stream calls this before the start.
  void RegisterModules() {
    std::stringstream list(VELKNS_MODULES);
    std::string name;
    while (std::getline(list, name, ',')) ASSERT_TRUE(velktest::register_module(name)) << name;
  }

  // Returns null if creation fails, and does not record it. The check is an EXPECT because a fatal
  // assertion cannot be used in a function that returns a value.
  VLQ_NS_HANDLE Create() {
    VLQ_NS_HANDLE h = nullptr;
    EXPECT_EQ(api_.VelkNSCreateObject(&h), VLQ_NS_EC_SUCCESS);
    if (h) live_.push_back(h);
    return h;
  }

  void Delete(VLQ_NS_HANDLE h) {
    EXPECT_EQ(api_.VelkNSDeleteObject(h), VLQ_NS_EC_SUCCESS);
    // Drops the handle by value so that TearDown does not delete it a second time. Later entries
    // move down by one, so indexes into live_ change after this.
    live_.erase(std::remove(live_.begin(), live_.end(), h), live_.end());
  }

  // Fetches the URL in two calls: a null buffer asks for the length, then a buffer of that size
  // receives the text. The length counts the terminator, so the empty URL has length 1.
  std::u16string Url(VLQ_NS_HANDLE h) {
    DWORD length = 0;
    EXPECT_EQ(api_.VelkNSGetURL(h, nullptr, &length), VLQ_NS_EC_SUCCESS);
    // One element more than asked for, filled with '#', so a zero found in the buffer was written
    // by the library.
    std::vector<WCHAR> buf(length + 1, u'#');
    EXPECT_EQ(api_.VelkNSGetURL(h, buf.data(), &length), VLQ_NS_EC_SUCCESS);
    std::u16string url(buf.data());
    EXPECT_EQ(url.size() + 1, length);
    return url;
  }

  // The library gets the address of the by-value parameter, which is valid only during the call.
  LONG SetNumber(VLQ_NS_HANDLE h, DWORD id, int32_t v) { return api_.VelkNSSetStreamingProperty(h, id, &v); }
  LONG SetText(VLQ_NS_HANDLE h, DWORD id, const std::u16string& v) {
    // The parameter is not const, hence the cast. No length is passed, so the library has to find
    // the end by the terminator.
    return api_.VelkNSSetStreamingProperty(h, id, const_cast<WCHAR*>(v.c_str()));
  }
  std::u16string Text(VLQ_NS_HANDLE h, DWORD id) {
    // 300 elements leave room for the longest text these tests store, 259 characters and a
    // terminator.
    std::vector<WCHAR> buf(300, u'#');
    EXPECT_EQ(api_.VelkNSGetStreamingProperty(h, id, buf.data()), VLQ_NS_EC_SUCCESS);
    return std::u16string(buf.data());
  }

  Api api_;
  std::vector<VLQ_NS_HANDLE> live_;
};

// A handle is a slot number in its low byte with a cookie in the bits above. The test fills the
// table, checks both parts, then frees one slot and takes it again.
TEST_F(NsApiTest, TableHolds256ObjectsThenRefusesAndReusesAFreedSlot) {
  std::set<uintptr_t> slots;
  for (int i = 0; i < 256; ++i) {
    VLQ_NS_HANDLE h = Create();
    ASSERT_NE(h, nullptr) << i;
    slots.insert(uintptr_t(h) & 0xFF);
  }
  // The low byte has 256 possible values, so 256 different ones prove that no slot was given out
  // twice.
  EXPECT_EQ(slots.size(), 256u);
  const uintptr_t cookie = uintptr_t(live_[0]) & ~uintptr_t(0xFF);
  // With a zero cookie the handle of slot 0 would be null and look like a failed creation.
  EXPECT_NE(cookie, 0u);
  for (VLQ_NS_HANDLE h : live_) EXPECT_EQ(uintptr_t(h) & ~uintptr_t(0xFF), cookie);

  // Starts as a non-null value so that the null seen afterwards must have been written by the
  // refused call.
  VLQ_NS_HANDLE extra = reinterpret_cast<VLQ_NS_HANDLE>(uintptr_t(0x1234));
  EXPECT_EQ(api_.VelkNSCreateObject(&extra), VLQ_NS_EC_NOT_SUPPORTED);
  EXPECT_EQ(extra, nullptr);

  // The freed slot 17 is the next object's; its old handle names it again.
  VLQ_NS_HANDLE seventeen = live_[17];
  // The handle was copied out first because Delete removes the entry from live_.
  Delete(seventeen);
  EXPECT_EQ(api_.VelkNSDeleteObject(seventeen), VLQ_NS_EC_INVALID_PARAM);
  DWORD type = 0;
  EXPECT_EQ(api_.VelkNSGetConfiguration(seventeen, nullptr, &type, nullptr), VLQ_NS_EC_INVALID_PARAM);
  VLQ_NS_HANDLE again = Create();
  // Only one slot is free and the cookie does not change within a load, so the new handle has to
  // equal the old one.
  EXPECT_EQ(again, seventeen);
  EXPECT_EQ(api_.VelkNSCreateObject(&extra), VLQ_NS_EC_NOT_SUPPORTED);
}

// Every export with a handle refuses 0, a deleted handle and one of another
// load (other cookie) with -2; a null pointer checked before the handle is
// refused with -2 for a good handle as well.
TEST_F(NsApiTest, BadHandlesAndNullPointersGetInvalidParam) {
  VLQ_NS_HANDLE good = Create();
  VLQ_NS_HANDLE gone = nullptr;
  // Created directly, not through Create, because the handle is deleted at once and must not reach
  // live_. The good object keeps its own slot, so the two handles differ.
  ASSERT_EQ(api_.VelkNSCreateObject(&gone), VLQ_NS_EC_SUCCESS);
  ASSERT_EQ(api_.VelkNSDeleteObject(gone), VLQ_NS_EC_SUCCESS);
  const DWORD cookie = DWORD(uintptr_t(good)) & ~0xFFu;
  // Inverts the cookie and keeps the slot. If good were 0xABCDEF05, the cookie would be 0xABCDEF00
  // and this handle 0x54321005: a slot in use, but under the wrong cookie.
  VLQ_NS_HANDLE other = reinterpret_cast<VLQ_NS_HANDLE>(uintptr_t((~cookie & ~0xFFu) | (uintptr_t(good) & 0xFF)));
  // The bare slot number, with the cookie bits zero, must not be taken for a handle.
  VLQ_NS_HANDLE slotOnly = reinterpret_cast<VLQ_NS_HANDLE>(uintptr_t(good) & 0xFF);

  // The calls below capture these variables by reference and share them, so values written by one
  // call can be overwritten by the next.
  DWORD dw = 0;
  int32_t value = 0;
  int64_t status = 0;
  WCHAR text[300] = {};
  VLQ_VIDEO_SAMPLE_INFO video = {};
  VLQ_AUDIO_SAMPLE_INFO audio = {48000, 2, 16};
  VLQ_NS_INPUT_SAMPLE sample = {1, VLQ_NS_INPUTTYPE_RAWVIDEO, 0, 0, 0, nullptr};
  using Call = std::function<LONG(VLQ_NS_HANDLE)>;
  struct Case {
    const char* name;
    Call call;
    Call withNull;  // the same export with its checked pointer null, if any
  };
  // The first function runs with bad handles only, so DeleteObject and StartStreaming can be
  // listed without touching the good object. The second runs with the good handle and with one of
  // the wrong cookie. EnumWMVAudio is listed twice because two of its pointers are checked, the
  // count and the format.
  const std::vector<Case> cases = {
      {"DeleteObject", [&](VLQ_NS_HANDLE h) { return api_.VelkNSDeleteObject(h); }, nullptr},
      {"SetConfiguration", [&](VLQ_NS_HANDLE h) { return api_.VelkNSSetConfiguration(h, 3, 7, 9); }, nullptr},
      {"GetConfiguration", [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetConfiguration(h, &dw, &dw, &dw); },
       nullptr},
      {"SetInputProperty", [&](VLQ_NS_HANDLE h) { return api_.VelkNSSetInputProperty(h, 1, &video); },
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSSetInputProperty(h, 1, nullptr); }},
      {"GetInputProperty", [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetInputProperty(h, 1, &video); },
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetInputProperty(h, 1, nullptr); }},
      {"SetEncoderProperty", [&](VLQ_NS_HANDLE h) { return api_.VelkNSSetEncoderProperty(h, 0x0000, nullptr); },
       nullptr},
      {"GetEncoderProperty", [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetEncoderProperty(h, 0x0001, &value); },
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetEncoderProperty(h, 0x0001, nullptr); }},
      {"SetStreamingProperty", [&](VLQ_NS_HANDLE h) { return api_.VelkNSSetStreamingProperty(h, 0x20000, nullptr); },
       nullptr},
      {"GetStreamingProperty", [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetStreamingProperty(h, 0x20003, text); },
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetStreamingProperty(h, 0x20003, nullptr); }},
      {"SetStreamingPID", [&](VLQ_NS_HANDLE h) { return api_.VelkNSSetStreamingPID(h, 0, 0x100); }, nullptr},
      {"GetStreamingPID", [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetStreamingPID(h, 0, &dw); },
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetStreamingPID(h, 0, nullptr); }},
      {"StartStreaming", [&](VLQ_NS_HANDLE h) { return api_.VelkNSStartStreaming(h); }, nullptr},
      {"StopStreaming", [&](VLQ_NS_HANDLE h) { return api_.VelkNSStopStreaming(h); }, nullptr},
      {"ProcessInput", [&](VLQ_NS_HANDLE h) { return api_.VelkNSProcessInput(h, &sample); },
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSProcessInput(h, nullptr); }},
      {"GetStatus", [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetStatus(h, 4, &status); },
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetStatus(h, 4, nullptr); }},
      {"GetURL", [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetURL(h, nullptr, &dw); },
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSGetURL(h, text, nullptr); }},
      {"EnumWMVAudio",
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSEnumWMVAudioSupportedBOrQ(h, &audio, 1, nullptr, &dw); },
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSEnumWMVAudioSupportedBOrQ(h, &audio, 1, nullptr, nullptr); }},
      {"EnumWMVAudio format",
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSEnumWMVAudioSupportedBOrQ(h, &audio, 1, nullptr, &dw); },
       [&](VLQ_NS_HANDLE h) { return api_.VelkNSEnumWMVAudioSupportedBOrQ(h, nullptr, 1, nullptr, &dw); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The literal -2 pins the number an application sees, independent of the constant's name in
    // the header.
    for (VLQ_NS_HANDLE bad : {VLQ_NS_HANDLE(nullptr), gone, other, slotOnly}) EXPECT_EQ(c.call(bad), -2);
    if (c.withNull) {
      EXPECT_EQ(c.withNull(good), -2);
      EXPECT_EQ(c.withNull(other), -2);
    }
  }
  // The good handle still names its object (nothing above deleted it).
  EXPECT_EQ(api_.VelkNSGetConfiguration(good, &dw, nullptr, nullptr), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(dw, 0x3u);
  EXPECT_EQ(api_.VelkNSCreateObject(nullptr), VLQ_NS_EC_INVALID_PARAM);
}

// Walks one idle object through its getters and setters. The steps share that object, so later
// expectations depend on what earlier steps stored.
TEST_F(NsApiTest, IdleObjectAnswersItsConfigurationAndCodes) {
  VLQ_NS_HANDLE h = Create();
  DWORD input = 0, type = 0, encoder = 0;
  // Each output pointer may be null, even all three at once.
  EXPECT_EQ(api_.VelkNSGetConfiguration(h, nullptr, nullptr, nullptr), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(api_.VelkNSGetConfiguration(h, &input, &type, &encoder), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(input, 0x3u);
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(encoder, 0x9u);
  // The three values are checked together: input 0x4 with encoder 0x9 is refused for type 7 but
  // accepted for type 0.
  EXPECT_EQ(api_.VelkNSSetConfiguration(h, 0x4, 7, 0x9), VLQ_NS_EC_INVALID_PARAM);
  EXPECT_EQ(api_.VelkNSSetConfiguration(h, 0x4, 0, 0x9), VLQ_NS_EC_SUCCESS);
  // 99 is not the expected answer, so reading 0 proves that the call wrote it.
  type = 99;
  EXPECT_EQ(api_.VelkNSGetConfiguration(h, nullptr, &type, nullptr), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(type, 0u);

  // Input formats: types 1 and 2 only, copied as given.
  VLQ_VIDEO_SAMPLE_INFO video = {};
  EXPECT_EQ(api_.VelkNSGetInputProperty(h, VLQ_NS_INPUT_VIDEO, &video), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(video.dwWidth, 640u);
  EXPECT_EQ(video.dwFramerate, 3000u);
  VLQ_VIDEO_SAMPLE_INFO hd = {1281, 720, 0, 5994};
  EXPECT_EQ(api_.VelkNSSetInputProperty(h, VLQ_NS_INPUT_VIDEO, &hd), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(api_.VelkNSGetInputProperty(h, VLQ_NS_INPUT_VIDEO, &video), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(video.dwWidth, 1281u);
  VLQ_AUDIO_SAMPLE_INFO audio = {};
  EXPECT_EQ(api_.VelkNSGetInputProperty(h, VLQ_NS_INPUT_AUDIO, &audio), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(audio.dwSamplingRate, 48000u);
  EXPECT_EQ(api_.VelkNSSetInputProperty(h, 3, &audio), VLQ_NS_EC_NOT_SUPPORTED);
  EXPECT_EQ(api_.VelkNSGetInputProperty(h, 3, &audio), VLQ_NS_EC_NOT_SUPPORTED);

  // PIDs: indexes 0 and 1, values not checked.
  DWORD pid = 7;
  EXPECT_EQ(api_.VelkNSGetStreamingPID(h, 0, &pid), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(pid, 0u);
  EXPECT_EQ(api_.VelkNSSetStreamingPID(h, 0, 0x200), VLQ_NS_EC_SUCCESS);
  // Far above 0x1FFF, the largest PID a transport stream can carry, yet it is stored and read back
  // unchanged.
  EXPECT_EQ(api_.VelkNSSetStreamingPID(h, 1, 0xFFFFFFFF), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(api_.VelkNSSetStreamingPID(h, 2, 0x300), VLQ_NS_EC_NOT_SUPPORTED);
  EXPECT_EQ(api_.VelkNSGetStreamingPID(h, 2, &pid), VLQ_NS_EC_NOT_SUPPORTED);
  EXPECT_EQ(api_.VelkNSGetStreamingPID(h, 0, &pid), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(pid, 0x200u);
  EXPECT_EQ(api_.VelkNSGetStreamingPID(h, 1, &pid), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(pid, 0xFFFFFFFFu);

  // Status: items 1 to 4 only; 4 answers while idle, the others need a
  // stream. The value is cleared first.
  for (DWORD item : {0u, 5u, 0xFFFFFFFFu}) {
    // Set to -1 so that the 0 checked below shows the value is cleared even when the item is
    // refused.
    int64_t v = -1;
    EXPECT_EQ(api_.VelkNSGetStatus(h, item, &v), VLQ_NS_EC_INVALID_PARAM) << item;
    EXPECT_EQ(v, 0) << item;
  }
  int64_t v = -1;
  EXPECT_EQ(api_.VelkNSGetStatus(h, VLQ_NS_STATUS_STATE, &v), VLQ_NS_EC_INVALID_STATE);
  // Stopping an object that is not streaming succeeds, and so does repeating it.
  EXPECT_EQ(api_.VelkNSStopStreaming(h), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(api_.VelkNSStopStreaming(h), VLQ_NS_EC_SUCCESS);
  VLQ_NS_INPUT_SAMPLE sample = {1, VLQ_NS_INPUTTYPE_RAWVIDEO, 0, 0, 0, nullptr};
  EXPECT_EQ(api_.VelkNSProcessInput(h, &sample), LONG(E_POINTER));

  // Texts longer than their field: -2, the field kept.
  EXPECT_EQ(SetText(h, VLQ_NS_RTSP_ADDRESS, std::u16string(150, u'a')), VLQ_NS_EC_INVALID_PARAM);
  // 64 characters are one case of a text that does not fit; the getters below show that the
  // default address survived the refusal.
  EXPECT_EQ(SetText(h, VLQ_NS_RTMP_LOCAL_ADDRESS, std::u16string(64, u'a')), VLQ_NS_EC_INVALID_PARAM);
  EXPECT_EQ(SetText(h, VLQ_NS_DASH_PASSWORD, std::u16string(260, u'a')), VLQ_NS_EC_INVALID_PARAM);
  EXPECT_EQ(Narrow(Text(h, VLQ_NS_RTSP_ADDRESS)), "127.0.0.1");
  EXPECT_EQ(Narrow(Text(h, VLQ_NS_RTMP_LOCAL_ADDRESS)), "127.0.0.1");
  EXPECT_EQ(Narrow(Text(h, VLQ_NS_DASH_PASSWORD)), "");
  // The terminator counts towards the field's size: 259 characters fit where 260 were refused just
  // above.
  EXPECT_EQ(SetText(h, VLQ_NS_DASH_PASSWORD, std::u16string(259, u'a')), VLQ_NS_EC_SUCCESS);

  // The group 5 dump path: type 5 then 8 gives ".flv", not ".ts.flv".
  EXPECT_EQ(api_.VelkNSSetConfiguration(h, 0x3, 5, 0x9), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(Narrow(Text(h, VLQ_NS_HTTP_DUMP_PATH)), "C:\\Users\\Public\\Documents\\velkdump.ts");
  EXPECT_EQ(api_.VelkNSSetConfiguration(h, 0x3, 8, 0x9), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(Narrow(Text(h, VLQ_NS_HTTP_DUMP_PATH)), "C:\\Users\\Public\\Documents\\velkdump.flv");

  // Encoder properties reach the object; a group 6 reset needs a pointer.
  int32_t bitrate = 80001;
  EXPECT_EQ(api_.VelkNSSetEncoderProperty(h, VLQ_NS_H264_BITRATE, &bitrate), VLQ_NS_EC_INVALID_PARAM);
  bitrate = 2500;
  EXPECT_EQ(api_.VelkNSSetEncoderProperty(h, VLQ_NS_H264_BITRATE, &bitrate), VLQ_NS_EC_SUCCESS);
  // Cleared so that the 2500 read back comes from the object and not from this variable.
  bitrate = 0;
  EXPECT_EQ(api_.VelkNSGetEncoderProperty(h, VLQ_NS_H264_BITRATE, &bitrate), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(bitrate, 2500);
  EXPECT_EQ(api_.VelkNSSetStreamingProperty(h, VLQ_NS_NDI_RESET, nullptr), VLQ_NS_EC_INVALID_PARAM);
  EXPECT_EQ(api_.VelkNSSetStreamingProperty(h, VLQ_NS_RTSP_RESET, nullptr), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(Narrow(Text(h, VLQ_NS_NDI_GROUPS)), "");
}

// The settings change under an existing object, so the answer must come from the platform at the
// time of the call. Going from 1 to 0 catches a value remembered from the first query.
TEST_F(NsApiTest, InternetItemFollowsThePlatformWhileIdle) {
  VLQ_NS_HANDLE h = Create();
  for (int connected : {1, 0}) {
    WriteSettings("Internet=" + std::to_string(connected) + "\r\n");
    int64_t v = -1;
    EXPECT_EQ(api_.VelkNSGetStatus(h, VLQ_NS_STATUS_INTERNET, &v), VLQ_NS_EC_SUCCESS);
    EXPECT_EQ(v, connected);
  }
}

TEST_F(NsApiTest, UrlIsComposedWholeAndCopiedWithinTheCallersLength) {
  VLQ_NS_HANDLE h = Create();
  DWORD length = 0;
  EXPECT_EQ(api_.VelkNSGetURL(h, nullptr, &length), VLQ_NS_EC_SUCCESS);
  // A new object has type 7, RTSP. Its URL has 26 characters, so the reported length is 27.
  EXPECT_EQ(length, std::string("rtsp://127.0.0.1:8554/test").size() + 1);

  // Stream type and the URL that a new object's default fields give for it. Some types share a
  // form, such as 1 and 2, or 5 and 8.
  const std::vector<std::pair<DWORD, std::string>> cases = {
      {0, "tcp://127.0.0.1:1024"},
      {1, "udp://@127.0.0.1:1024"},
      {2, "udp://@127.0.0.1:1024"},
      {3, "rtp://@127.0.0.1:1024"},
      {4, "rtp://@127.0.0.1:1024"},
      {5, "http://127.0.0.1:8080/test"},
      {6, "http://127.0.0.1:8080/test/index.m3u8"},
      {7, "rtsp://127.0.0.1:8554/test"},
      {8, "http://127.0.0.1:8080/test"},
      {9, "rtmp://127.0.0.1:1935/live/test"},
      {10, "mms://127.0.0.1:8080"},
      {11, ""},
      {12, "http://127.0.0.1:8080/upload/index.mpd"},
  };
  for (const auto& [type, url] : cases) {
    SCOPED_TRACE(type);
    // The URL needs no valid configuration; set the type as a valid triple.
    const DWORD encoder = type == 10 ? 0x24 : type == 11 ? 0 : 0x9;
    // SetConfiguration refuses triples that do not fit together, so type 10 is set with encoder
    // 0x24, type 11 with 0 and the rest with 0x9.
    ASSERT_EQ(api_.VelkNSSetConfiguration(h, 0x3, type, encoder), VLQ_NS_EC_SUCCESS);
    EXPECT_EQ(Narrow(Url(h)), url);
  }
  // NDI has the empty URL: length 1, an empty text.
  ASSERT_EQ(api_.VelkNSSetConfiguration(h, 0x3, 11, 0), VLQ_NS_EC_SUCCESS);
  // With a null buffer the incoming length sets no limit: 0 goes in and the needed length comes
  // out.
  length = 0;
  EXPECT_EQ(api_.VelkNSGetURL(h, nullptr, &length), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(length, 1u);
  // Two elements for a length of 1, so the second shows that nothing is written past the
  // terminator.
  WCHAR one[2] = {u'#', u'#'};
  EXPECT_EQ(api_.VelkNSGetURL(h, one, &length), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(one[1], u'#');

  // Fields at their full size give a URL far longer than 260 characters.
  ASSERT_EQ(api_.VelkNSSetConfiguration(h, 0x3, 9, 0x9), VLQ_NS_EC_SUCCESS);
  const std::u16string server(149, u's');
  const std::u16string app(259, u'a');
  const std::u16string stream(259, u'k');
  ASSERT_EQ(SetText(h, VLQ_NS_RTMP_ADDRESS, server), VLQ_NS_EC_SUCCESS);
  ASSERT_EQ(SetText(h, VLQ_NS_RTMP_APP, app), VLQ_NS_EC_SUCCESS);
  ASSERT_EQ(SetText(h, VLQ_NS_RTMP_STREAM, stream), VLQ_NS_EC_SUCCESS);
  const std::u16string full = u"rtmp://" + server + u":1935/" + app + u"/" + stream;
  ASSERT_GT(full.size(), 600u);
  EXPECT_EQ(Url(h), full);

  // A shorter length gets that many characters, terminator included, and
  // nothing past them is written.
  for (DWORD room : {1u, 10u, 260u, DWORD(full.size()), DWORD(full.size() + 1)}) {
    SCOPED_TRACE(room);
    // Eight elements beyond the text leave seven untouched '#' to check even when the whole URL
    // and its terminator are copied.
    std::vector<WCHAR> buf(full.size() + 8, u'#');
    DWORD n = room;
    EXPECT_EQ(api_.VelkNSGetURL(h, buf.data(), &n), VLQ_NS_EC_SUCCESS);
    // One place is kept for the terminator. The subtraction cannot wrap because the smallest
    // length here is 1; zero is tried separately below.
    const size_t copied = std::min<size_t>(full.size(), room - 1);
    EXPECT_EQ(std::u16string(buf.data()), full.substr(0, copied));
    for (size_t i = copied + 1; i < buf.size(); ++i) ASSERT_EQ(buf[i], u'#') << i;
  }
  std::vector<WCHAR> untouched(4, u'#');
  // A length of zero has no room even for the terminator, so the call succeeds and leaves the
  // first element alone.
  DWORD zero = 0;
  EXPECT_EQ(api_.VelkNSGetURL(h, untouched.data(), &zero), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(untouched[0], u'#');
}

TEST_F(NsApiTest, CurlNamedEntriesGiveTheNotFoundAnswers) {
  // These entries are not in VELK_NS_EXPORTS, so their signatures are spelled out here and must
  // match what the DLL exports.
  auto global_init = reinterpret_cast<int (*)(long)>(GetProcAddress(api_.module, "curl_global_init"));
  auto easy_init = reinterpret_cast<void* (*)()>(GetProcAddress(api_.module, "curl_easy_init"));
  auto setopt = reinterpret_cast<int (*)(void*, int, void*)>(GetProcAddress(api_.module, "curl_easy_setopt"));
  auto perform = reinterpret_cast<int (*)(void*)>(GetProcAddress(api_.module, "curl_easy_perform"));
  auto cleanup = reinterpret_cast<int (*)(void*)>(GetProcAddress(api_.module, "curl_easy_cleanup"));
  ASSERT_TRUE(global_init && easy_init && setopt && perform && cleanup);
  EXPECT_EQ(global_init(0), 2);
  // No handle is ever given out, which is why the calls that follow pass null, as an application
  // that went on regardless would.
  EXPECT_EQ(easy_init(), nullptr);
  EXPECT_EQ(setopt(nullptr, 10002, nullptr), 2);
  EXPECT_EQ(perform(nullptr), 2);
  EXPECT_EQ(cleanup(nullptr), 0);
}

TEST_F(NsApiTest, InitializeTakesAnApartmentThatIsAlreadyThere) {
  // SetUp has already initialized on this thread, so this is a repeated call. The Uninitialize
  // below pairs with it and TearDown's pairs with the first.
  EXPECT_EQ(api_.VelkNSInitialize(), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(api_.VelkNSUninitialize(), VLQ_NS_EC_SUCCESS);
  // A value that stays if the thread leaves early at its assertion, so the check after the join
  // fails instead of passing by accident.
  LONG onMta = -99;
  std::thread t([&] {
    // The thread joins the multithreaded apartment before the library is asked. COM answers a
    // request for a different model on such a thread with RPC_E_CHANGED_MODE, and Initialize is
    // expected to succeed all the same.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    onMta = api_.VelkNSInitialize();
    CoUninitialize();
  });
  // The join also makes it valid to read onMta here, since the other thread has finished writing
  // it.
  t.join();
  EXPECT_EQ(onMta, VLQ_NS_EC_SUCCESS);
}

// A streaming object (transport-stream input sent over UDP to loopback)
// refuses every setter with -3 and keeps answering its getters; a second
// start restarts it, a stop leaves it idle with its configuration.
TEST_F(NsApiTest, SettersAreRefusedWhileStreaming) {
  RegisterModules();
  VLQ_NS_HANDLE h = Create();
  const int port = rawhttp::FreePort();
  ASSERT_GT(port, 0);
  // The configuration, address and port have to be set before the start, because the setters are
  // refused from then on.
  ASSERT_EQ(api_.VelkNSSetConfiguration(h, VLQ_NS_INPUTTYPE_TS, VLQ_NS_STREAMTYPE_UDP, 0), VLQ_NS_EC_SUCCESS);
  ASSERT_EQ(SetText(h, VLQ_NS_NET_DEST_ADDRESS, u"127.0.0.1"), VLQ_NS_EC_SUCCESS);
  ASSERT_EQ(SetNumber(h, VLQ_NS_NET_PORT, port), VLQ_NS_EC_SUCCESS);
  ASSERT_EQ(api_.VelkNSStartStreaming(h), VLQ_NS_EC_SUCCESS);

  // An acceptable bitrate, so the refusal below is due to the streaming state and not to the
  // value.
  int32_t number = 2000;
  VLQ_VIDEO_SAMPLE_INFO video = {320, 240, 0, 2500};
  EXPECT_EQ(api_.VelkNSSetConfiguration(h, 0x3, 7, 0x9), VLQ_NS_EC_INVALID_STATE);
  EXPECT_EQ(api_.VelkNSSetInputProperty(h, VLQ_NS_INPUT_VIDEO, &video), VLQ_NS_EC_INVALID_STATE);
  EXPECT_EQ(api_.VelkNSSetEncoderProperty(h, VLQ_NS_H264_BITRATE, &number), VLQ_NS_EC_INVALID_STATE);
  EXPECT_EQ(api_.VelkNSSetEncoderProperty(h, VLQ_NS_H264_RESET, nullptr), VLQ_NS_EC_INVALID_STATE);
  EXPECT_EQ(SetNumber(h, VLQ_NS_NET_PORT, 2000), VLQ_NS_EC_INVALID_STATE);
  EXPECT_EQ(api_.VelkNSSetStreamingProperty(h, VLQ_NS_NET_RESET, nullptr), VLQ_NS_EC_INVALID_STATE);
  EXPECT_EQ(api_.VelkNSSetStreamingPID(h, 0, 0x100), VLQ_NS_EC_INVALID_STATE);
  // An idle object answers index 2 with NOT_SUPPORTED. Getting INVALID_STATE instead shows that
  // the state is checked before the index.
  EXPECT_EQ(api_.VelkNSSetStreamingPID(h, 2, 0x100), VLQ_NS_EC_INVALID_STATE);

  DWORD input = 0, type = 0;
  EXPECT_EQ(api_.VelkNSGetConfiguration(h, &input, &type, nullptr), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(input, DWORD(VLQ_NS_INPUTTYPE_TS));
  int32_t read = 0;
  EXPECT_EQ(api_.VelkNSGetStreamingProperty(h, VLQ_NS_NET_PORT, &read), VLQ_NS_EC_SUCCESS);
  // Still the port chosen at the start and not 2000, so the refused setter changed nothing.
  EXPECT_EQ(read, port);
  int64_t v = -1;
  EXPECT_EQ(api_.VelkNSGetStatus(h, VLQ_NS_STATUS_INTERNET, &v), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(Narrow(Url(h)), "udp://@127.0.0.1:" + std::to_string(port));

  EXPECT_EQ(api_.VelkNSStartStreaming(h), VLQ_NS_EC_SUCCESS);
  // The restarted object is streaming again, so its setters stay closed.
  EXPECT_EQ(api_.VelkNSSetStreamingPID(h, 0, 0x100), VLQ_NS_EC_INVALID_STATE);
  EXPECT_EQ(api_.VelkNSStopStreaming(h), VLQ_NS_EC_SUCCESS);
  // The setter that was refused a moment ago works once the stream is stopped, while the state
  // item needs a stream and is refused again.
  EXPECT_EQ(api_.VelkNSSetStreamingPID(h, 0, 0x100), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(api_.VelkNSGetStatus(h, VLQ_NS_STATUS_STATE, &v), VLQ_NS_EC_INVALID_STATE);
  EXPECT_EQ(api_.VelkNSGetStreamingProperty(h, VLQ_NS_NET_PORT, &read), VLQ_NS_EC_SUCCESS);
  EXPECT_EQ(read, port);

  // An object deleted while it streams is stopped first.
  ASSERT_EQ(api_.VelkNSStartStreaming(h), VLQ_NS_EC_SUCCESS);
  // Goes through the helper so that the handle leaves live_ and TearDown has nothing left to
  // delete.
  Delete(h);
}

}  // namespace
