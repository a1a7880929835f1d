// The Windows Media streaming sink from its registered module: settings
// and their limits, what connections derive, the audio rates offered, and
// streams read by ffprobe over mmsh:// while samples are pushed.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "mediaobj.h"
#include "pushed_sink.h"
#include "testing.h"
#include "wmcodecdsp.h"
#include "vlqwmvstrm.h"
// After the platform's headers: <fcntl.h> defines names they use.
#include "background_process.h"
#include "probe.h"
#include "raw_http.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kSlots = 20;  // the sink's video queue

// In the calls to Connect and Push below, input 0 takes the video and input 1 the audio.
struct Sink : velktest::PushedSink<IVelkWmvStreaming> {
  Sink() : PushedSink(CLSID_VelkWmvStreamingFilter, u"Velkora WMV Streaming Filter") {}
  IVelkWmvStreaming* wmv() const { return itf(); }
  // Takes an int so that 65536 reaches the filter as it is; a 16-bit parameter would wrap it to 0.
  // The whole record is sent each time, so a call without `clients` sets the limit back to 5.
  HRESULT Port(int port, DWORD clients = 5) {
    VLQ_WMV_NETWORK_SETTINGS n = {1, DWORD(port), clients, 3000, 3000};
    return wmv()->SetNetworkSettings(&n);
  }
  DWORD Clients() {
    DWORD n = 0;
    wmv()->GetClientCount(&n);
    return n;
  }
};

// The video encoders the sink makes under one class id: a class object in
// front of the module's counts them and wraps each so that, while held, its
// ProcessInput waits; every input's first byte is kept.
class EncoderSpy final : public IClassFactory, public IMediaObject {
 public:
  explicit EncoderSpy(REFCLSID clsid) : m_clsid(clsid) {}
  // The registration points at this object on the stack and its reference count is a fixed number,
  // so it has to be withdrawn before the memory goes. A cookie of 0 means that Install never got
  // as far as registering.
  ~EncoderSpy() {
    if (m_cookie) CoRevokeClassObject(m_cookie);
  }
  EncoderSpy(const EncoderSpy&) = delete;
  EncoderSpy& operator=(const EncoderSpy&) = delete;

  // The module's class object must be fetched before the spy is registered: afterwards the same
  // class id could lead back to the spy, and CreateInstance would call itself.
  bool Install() {
    return SUCCEEDED(CoGetClassObject(m_clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&m_real))) &&
           m_real &&
           SUCCEEDED(CoRegisterClassObject(m_clsid, static_cast<IClassFactory*>(this), CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &m_cookie));
  }
  int Made() const { return m_made; }
  void Hold() { Set(true); }
  void Open() { Set(false); }
  // Waits (with a way out) until `n` inputs came; their first bytes.
  std::vector<BYTE> WaitInputs(size_t n) {
    // Returns a copy taken under the lock. After 60 seconds it returns whatever has come, perhaps
    // fewer than `n`, so callers check the size or the contents.
    std::unique_lock<std::mutex> lock(m_mu);
    m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_inputs.size() >= n; });
    return m_inputs;
  }

  // IUnknown: the spy lives on the test's stack; it is one encoder at most.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Both bases derive from IUnknown, so a plain cast to it would be ambiguous. Going through
    // IMediaObject for both ids also gives one IUnknown pointer every time, as COM identity
    // requires.
    if (riid == IID_IUnknown || riid == IID_IMediaObject) {
      *ppv = static_cast<IMediaObject*>(this);
      return S_OK;
    }
    if (riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    // These pointers belong to the real encoder and are counted there. Before CreateInstance there
    // is no encoder to ask, and the answer is E_NOINTERFACE.
    if (m_inner) return m_inner->QueryInterface(riid, ppv);  // property bag, private data
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: the sink's releases never destroy the spy, and the real encoder lives until
  // `m_inner` goes with it. The spy must therefore be declared before the sink, so that it is
  // destroyed after it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The spy is itself the encoder it hands out, so it can stand for one only. `m_inner` is never
    // cleared, and a second request is refused for the rest of the spy's life.
    if (outer || m_inner) return CLASS_E_NOAGGREGATION;
    // Asks for IMediaObject whatever the caller wanted, since the forwarding methods need it. The
    // caller's own `riid` is then answered by the spy's QueryInterface, which keeps ProcessInput
    // gated.
    HRESULT hr = m_real->CreateInstance(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&m_inner));
    if (FAILED(hr)) return hr;
    ++m_made;
    return QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override { return m_real->LockServer(lock); }

  // IMediaObject: the module's encoder's, ProcessInput gated.
  STDMETHODIMP GetStreamCount(DWORD* in, DWORD* out) override { return m_inner->GetStreamCount(in, out); }
  // The forwarding methods need `m_inner`, so they may be called only after CreateInstance has
  // succeeded.
  STDMETHODIMP GetInputStreamInfo(DWORD i, DWORD* f) override { return m_inner->GetInputStreamInfo(i, f); }
  STDMETHODIMP GetOutputStreamInfo(DWORD i, DWORD* f) override { return m_inner->GetOutputStreamInfo(i, f); }
  STDMETHODIMP GetInputType(DWORD i, DWORD t, DMO_MEDIA_TYPE* mt) override { return m_inner->GetInputType(i, t, mt); }
  STDMETHODIMP GetOutputType(DWORD i, DWORD t, DMO_MEDIA_TYPE* mt) override {
    return m_inner->GetOutputType(i, t, mt);
  }
  STDMETHODIMP SetInputType(DWORD i, const DMO_MEDIA_TYPE* mt, DWORD f) override {
    return m_inner->SetInputType(i, mt, f);
  }
  STDMETHODIMP SetOutputType(DWORD i, const DMO_MEDIA_TYPE* mt, DWORD f) override {
    return m_inner->SetOutputType(i, mt, f);
  }
  STDMETHODIMP GetInputCurrentType(DWORD i, DMO_MEDIA_TYPE* mt) override { return m_inner->GetInputCurrentType(i, mt); }
  STDMETHODIMP GetOutputCurrentType(DWORD i, DMO_MEDIA_TYPE* mt) override {
    return m_inner->GetOutputCurrentType(i, mt);
  }
  STDMETHODIMP GetInputSizeInfo(DWORD i, DWORD* size, DWORD* lookahead, DWORD* align) override {
    return m_inner->GetInputSizeInfo(i, size, lookahead, align);
  }
  STDMETHODIMP GetOutputSizeInfo(DWORD i, DWORD* size, DWORD* align) override {
    return m_inner->GetOutputSizeInfo(i, size, align);
  }
  STDMETHODIMP GetInputMaxLatency(DWORD i, REFERENCE_TIME* t) override { return m_inner->GetInputMaxLatency(i, t); }
  STDMETHODIMP SetInputMaxLatency(DWORD i, REFERENCE_TIME t) override { return m_inner->SetInputMaxLatency(i, t); }
  STDMETHODIMP Flush() override { return m_inner->Flush(); }
  STDMETHODIMP Discontinuity(DWORD i) override { return m_inner->Discontinuity(i); }
  STDMETHODIMP AllocateStreamingResources() override { return m_inner->AllocateStreamingResources(); }
  STDMETHODIMP FreeStreamingResources() override { return m_inner->FreeStreamingResources(); }
  STDMETHODIMP GetInputStatus(DWORD i, DWORD* f) override { return m_inner->GetInputStatus(i, f); }
  STDMETHODIMP ProcessInput(DWORD i, IMediaBuffer* buffer, DWORD f, REFERENCE_TIME t, REFERENCE_TIME d) override {
    BYTE* data = nullptr;
    DWORD length = 0;
    if (buffer) buffer->GetBufferAndLength(&data, &length);
    {
      std::unique_lock<std::mutex> lock(m_mu);
      // Recorded before the wait, so WaitInputs can see a frame that is still held at the gate. An
      // empty buffer counts as 0, a value the queue test gives to no frame.
      m_inputs.push_back(data && length ? data[0] : 0);
      m_cv.notify_all();
      // Waiting releases the mutex, which lets Set open the gate and WaitInputs read the list in
      // the meantime.
      m_cv.wait(lock, [&] { return !m_held; });
    }
    // Called with the mutex free, so a slow encode does not block the test's thread.
    return m_inner->ProcessInput(i, buffer, f, t, d);
  }
  STDMETHODIMP ProcessOutput(DWORD f, DWORD n, DMO_OUTPUT_DATA_BUFFER* out, DWORD* status) override {
    return m_inner->ProcessOutput(f, n, out, status);
  }
  STDMETHODIMP Lock(LONG lock) override { return m_inner->Lock(lock); }

 private:
  void Set(bool held) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_held = held;
    // The held encoder call and WaitInputs sleep on the same condition variable, so all are woken
    // and each checks its own condition.
    m_cv.notify_all();
  }
  const CLSID m_clsid;
  CComPtr<IClassFactory> m_real;
  CComPtr<IMediaObject> m_inner;
  DWORD m_cookie = 0;
  int m_made = 0;
  // Guards `m_held` and `m_inputs`, which the test's thread and the sink's worker share.
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_held = false;
  std::vector<BYTE> m_inputs;
};

// YUY2 takes two bytes a pixel, so a pushed frame is width * height * 2 bytes. The duration is in
// units of 100 ns: 400000 is 40 ms, or 25 frames a second.
CMediaType VideoType(int width, int height, REFERENCE_TIME duration) {
  return velktest::Yuy2Type(width, height, duration);
}
using velktest::PcmType;

// Only registers the modules. Each test makes its own Sink, since some must first install a spy or
// write the platform's settings.
class WmvStreamingTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* m : {"vlqwmvstrm", "wmvencod"}) ASSERT_TRUE(velktest::register_module(m)) << m;
  }
};

TEST_F(WmvStreamingTest, VideoSettingsAndTheirLimits) {
  Sink sink;
  ASSERT_TRUE(sink.ok());
  VLQ_WMV_VIDEO_SETTINGS base{};
  ASSERT_HR(S_OK, sink.wmv()->GetVideoEncoderSettings(&base));
  EXPECT_EQ(2u, base.dwComplexity);  // the default catalogue codec's live complexity
  EXPECT_FLOAT_EQ(29.97f, base.fFrameRate);
  struct Case {
    const char* what;
    // A lambda without captures converts to this pointer. Each one edits a single field of a good
    // record, so a refusal can only come from that field.
    void (*edit)(VLQ_WMV_VIDEO_SETTINGS&);
  };
  const Case bad[] = {
      {"version 2", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.dwVersion = 2; }},
      {"VBR quality 101", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.dwVBRQuality = 101; }},
      {"key frames 100001 ms apart", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.dwKeyFrameDistance = 100001; }},
      {"window 999", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.dwVideoWindow = 999; }},
      {"window 100001", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.dwVideoWindow = 100001; }},
      {"61 fps", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.fFrameRate = 61; }},
      {"-1 fps", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.fFrameRate = -1; }},
      {"24000001 bit/s", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.dwBitrate = 24000001; }},
      {"quality 101", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.dwQuality = 101; }},
      {"profile -1", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.nProfile = -1; }},
      {"profile 3", [](VLQ_WMV_VIDEO_SETTINGS& s) { s.nProfile = 3; }},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    VLQ_WMV_VIDEO_SETTINGS s = base;
    c.edit(s);
    EXPECT_HR(E_FAIL, sink.wmv()->SetVideoEncoderSettings(&s));
    VLQ_WMV_VIDEO_SETTINGS now{};
    sink.wmv()->GetVideoEncoderSettings(&now);
    // The whole record must be unchanged after each refusal, even where only the last field
    // examined was bad.
    EXPECT_EQ(0, memcmp(&base, &now, sizeof now));
  }
  EXPECT_HR(S_OK, sink.wmv()->SetVideoEncoderSettings(&base));  // the same record
  VLQ_WMV_VIDEO_SETTINGS s = base;
  s.fFrameRate = 0;  // keeps the last connection's
  s.dwWidth = 999, s.dwHeight = 777;  // never taken
  // Accepted but not stored as such: it reads back as 2, the codec's live complexity.
  s.dwComplexity = 0xFFFFFFFFu;
  s.dwBitrate = 123456;
  EXPECT_HR(S_OK, sink.wmv()->SetVideoEncoderSettings(&s));
  VLQ_WMV_VIDEO_SETTINGS now{};
  sink.wmv()->GetVideoEncoderSettings(&now);
  EXPECT_FLOAT_EQ(29.97f, now.fFrameRate);
  // Still 0 because nothing is connected; the size comes from a connection, not from this record.
  EXPECT_EQ(0u, now.dwWidth);
  EXPECT_EQ(2u, now.dwComplexity);
  // Shows that the rest of the record was taken although the size in it was ignored.
  EXPECT_EQ(123456u, now.dwBitrate);
}

// What a video connection sets: the frame rate from the duration (0 keeps
// 29.97) and, for bit rate 0, the rate of the picture size.
TEST_F(WmvStreamingTest, ConnectionsSetRateAndBitrate) {
  struct Case {
    int w, h;
    REFERENCE_TIME duration;
    float fps;
    DWORD bitrate;
  };
  // 10000000 / 333667 gives 29.97, and 10000000 / 333333 = 30.00003 has to be rounded to 30. The
  // bit rates follow from the pixels per second: 720 * 480 * 29.97 * 0.2 = 2071526.4, cut to
  // 2071526, and 320 * 240 likewise gives 460339, while 1280 * 720 * 30 goes by 0.15 to 4147200.
  const Case cases[] = {{720, 480, 333667, 29.97f, 2071526}, {1280, 720, 333333, 30.0f, 4147200},
                        {320, 240, 0, 29.97f, 460339}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    // A new sink for each case, because a connection's rate and bit rate stay in the settings and
    // would no longer be 0 and 29.97 for the next.
    Sink sink;
    ASSERT_TRUE(sink.ok());
    ASSERT_HR(S_OK, sink.Connect(0, VideoType(c.w, c.h, c.duration)));
    VLQ_WMV_VIDEO_SETTINGS s{};
    sink.wmv()->GetVideoEncoderSettings(&s);
    EXPECT_FLOAT_EQ(c.fps, s.fFrameRate);
    EXPECT_EQ(c.bitrate, s.dwBitrate);
    EXPECT_EQ(DWORD(c.w), s.dwWidth);
  }
}

TEST_F(WmvStreamingTest, NetworkAndAudioSettings) {
  Sink sink;
  ASSERT_TRUE(sink.ok());
  // This port is kept listening on all interfaces (the zeroed address), so the refusal below comes
  // from the port being in use and not from its number.
  const int held = rawhttp::FreePort();
  const int lsock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(held));
  ASSERT_EQ(0, bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(lsock, 1));
  EXPECT_HR(E_FAIL, sink.Port(1023));
  EXPECT_HR(E_FAIL, sink.Port(65536));
  // A free port here, so that only the 51 clients can be the cause; 50 are accepted further down.
  EXPECT_HR(E_FAIL, sink.Port(rawhttp::FreePort(), 51));
  EXPECT_HR(E_FAIL, sink.Port(held));
  close(lsock);
  const int port = rawhttp::FreePort();
  EXPECT_HR(S_OK, sink.Port(port, 50));
  VLQ_WMV_NETWORK_SETTINGS n{};
  sink.wmv()->GetNetworkSettings(&n);
  EXPECT_EQ(DWORD(port), n.dwPort);
  EXPECT_EQ(50u, n.dwMaxClients);

  // The last field says how the value before it is read: 24000001 is too much as a bit rate (1)
  // and 101 too much as a quality (2), though 101 would be far below the bit rate limit.
  VLQ_WMV_AUDIO_SETTINGS bad[] = {{2, 0, 48000, 16, 2, 0xFFFFFFFFu, 1},
                                  {1, 0, 48000, 16, 2, 24000001, 1},
                                  {1, 0, 48000, 16, 2, 101, 2}};
  for (VLQ_WMV_AUDIO_SETTINGS& s : bad) EXPECT_HR(E_FAIL, sink.wmv()->SetAudioEncoderSettings(&s));
  VLQ_WMV_AUDIO_SETTINGS ok = {1, 0, 48000, 16, 2, 100, 2};
  EXPECT_HR(S_OK, sink.wmv()->SetAudioEncoderSettings(&ok));

  // The catalogue's 48 kHz stereo rates, and three values for three asked.
  VLQ_WMV_AUDIO_FORMAT f = {48000, 2, 16};
  // With no array the call only reports how many values there are.
  DWORD count = 0;
  ASSERT_HR(S_OK, sink.wmv()->EnumAudioBitrateOrQuality(&f, 1, nullptr, &count));
  EXPECT_EQ(2u, count);
  // The nines mark what was left untouched. Three values are asked for and two exist, so the third
  // becomes 0 and the fourth must still be 9, showing that nothing was written past the count.
  DWORD values[5] = {9, 9, 9, 9, 9};
  DWORD three = 3;
  ASSERT_HR(S_OK, sink.wmv()->EnumAudioBitrateOrQuality(&f, 1, values, &three));
  EXPECT_EQ(192000u, values[0]);
  EXPECT_EQ(128000u, values[1]);
  EXPECT_EQ(0u, values[2]);
  EXPECT_EQ(9u, values[3]);
  DWORD qualities = 0;
  ASSERT_HR(S_OK, sink.wmv()->EnumAudioBitrateOrQuality(&f, 2, nullptr, &qualities));
  EXPECT_EQ(6u, qualities);

  WCHAR names[1][256] = {};
  DWORD codecs = 0;
  ASSERT_HR(S_OK, sink.wmv()->EnumVideoCodecs(names, &codecs));
  EXPECT_EQ(1u, codecs);
  EXPECT_EQ(std::u16string(u"Windows Media Video 9"), std::u16string(names[0]));
  CComQIPtr<IGetFilterState> state(sink.filter());
  ASSERT_TRUE(state);
  // 0 is the stopped state: none of the calls above started the filter.
  EXPECT_EQ(0, state->GetState());
}

// The encoder's class follows the player's version: 12 (unset) and 11 the
// current class, below 11 the earlier player's, unreadable the current.
TEST_F(WmvStreamingTest, PlayerVersionChoosesTheEncoderClass) {
  struct Case {
    const char* version;  // nullptr: not set
    bool earlier;
  };
  const Case cases[] = {{nullptr, false}, {"11.0.0.0", false}, {"10.0.0.3646", true}, {"none", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "unset");
    // Written before the sink is made, since the class is chosen at that moment. The unset case
    // writes an empty file, so no version line is left in it.
    velktest::write_file(root_.path() + "/platform.ini",
                         c.version ? std::string("[FileVersions]\nwmplayer.exe=") + c.version + "\n" : "");
    // Both classes are watched, so a case also fails if the wrong encoder is made besides the
    // right one. The pair is new for each case because a spy hands out one encoder only.
    EncoderSpy current(CLSID_CWMV9EncMediaObject), earlier(CLSID_CWMVXEncMediaObject);
    ASSERT_TRUE(current.Install() && earlier.Install());
    {
      // Making the filter is enough to make its encoder; no connection is needed.
      Sink sink;
      ASSERT_TRUE(sink.ok());
    }
    EXPECT_EQ(c.earlier ? 0 : 1, current.Made());
    EXPECT_EQ(c.earlier ? 1 : 0, earlier.Made());
  }
}

// The queue holds 20 frames while the encoder is busy with one; the 21st
// queued is dropped, the rest reach the encoder in order.
TEST_F(WmvStreamingTest, FullQueueDropsThe21stFrame) {
  EncoderSpy encoder(CLSID_CWMV9EncMediaObject);
  ASSERT_TRUE(encoder.Install());
  // Closed before Run, so that not even the first frame can slip through to the encoder.
  encoder.Hold();
  constexpr int kW = 320, kH = 240;
  Sink sink;
  ASSERT_TRUE(sink.ok());
  // Declared after the sink and so destroyed before it. If an assertion leaves the test early, the
  // worker would otherwise still be waiting in ProcessInput while the sink is torn down, and the
  // test could hang.
  struct OpenAtEnd {
    EncoderSpy& spy;
    ~OpenAtEnd() { spy.Open(); }  // before the sink stops
  } open_at_end{encoder};
  ASSERT_HR(S_OK, sink.Port(rawhttp::FreePort()));
  ASSERT_HR(S_OK, sink.Connect(0, VideoType(kW, kH, 400000)));
  ASSERT_HR(S_OK, sink.filter()->Run(0));
  auto push = [&](int i) {
    // Filled with the frame's number plus one, so the first byte the spy keeps tells which frame
    // arrived. Push answers S_OK for the dropped frame too, which leaves the spy's list as the
    // only evidence of the drop.
    const Bytes frame(size_t(kW) * kH * 2, uint8_t(i + 1));
    EXPECT_HR(S_OK, sink.Push(0, frame, i * 400000LL, (i + 1) * 400000LL));
  };
  push(0);
  // Without this wait frame 0 might still sit in the queue and take a slot, and the drop would
  // come one frame early.
  ASSERT_EQ(1u, encoder.WaitInputs(1).size());  // the worker holds frame 0
  for (int i = 1; i <= kSlots + 1; ++i) push(i);  // 1..20 queued, 21 dropped
  encoder.Open();
  // 21 inputs are the held frame and the 20 queued ones. Waiting for them all makes sure that
  // there is room for the next push.
  ASSERT_EQ(size_t(kSlots + 1), encoder.WaitInputs(kSlots + 1).size());
  push(kSlots + 2);  // the queue is empty now: taken, and next after frame 20
  const std::vector<BYTE> inputs = encoder.WaitInputs(kSlots + 2);
  EXPECT_HR(S_OK, sink.filter()->Stop());
  std::vector<BYTE> want;
  for (int i = 0; i <= kSlots; ++i) want.push_back(BYTE(i + 1));
  // The expected bytes are 1 to 21 and then 23; 22 belonged to the dropped frame 21.
  want.push_back(BYTE(kSlots + 3));
  EXPECT_EQ(want, inputs);
}

// Video and audio pushed while ffprobe reads mmsh://: wmv2 and wmav2; Stop
// returns with a client still connected.
TEST_F(WmvStreamingTest, StreamsToMmshClients) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  constexpr int kW = 320, kH = 240;
  Sink sink;
  ASSERT_TRUE(sink.ok());
  const int port = rawhttp::FreePort();
  ASSERT_HR(S_OK, sink.Port(port));
  ASSERT_HR(S_OK, sink.Connect(0, VideoType(kW, kH, 400000)));
  ASSERT_HR(S_OK, sink.Connect(1, PcmType(48000, 2)));
  ASSERT_HR(S_OK, sink.filter()->Run(0));
  // Started after Run, when there is something to connect to, and in the background, because it
  // can only finish while the loop below feeds it.
  velktest::Background probe("ffprobe -v error -show_streams mmsh://127.0.0.1:" + std::to_string(port) + "/",
                             root_.path() + "/probe.txt");
  // Asks for the stream and never reads it, which gives Stop a client to deal with at the end.
  rawhttp::Connection idle(port);
  ASSERT_TRUE(idle.ok() && idle.Send("GET / HTTP/1.0\r\n\r\n"));
  // 1920 samples of 4 bytes (16-bit stereo) last 40 ms at 48 kHz, the same as one video frame, so
  // both inputs share the time stamps in the loop.
  Bytes frame(size_t(kW) * kH * 2), audio(1920 * 4);
  // At most 1500 rounds, which is 60 seconds of media, but the loop ends as soon as ffprobe has
  // what it needs. The 10 ms pause pushes faster than real time without flooding the queue at
  // once.
  for (int i = 0; i < 1500 && !probe.Exited(); ++i) {
    // The pattern shifts with `i`, so successive frames differ and the encoder has motion to code.
    for (size_t b = 0; b < frame.size(); ++b) frame[b] = uint8_t((b >> 4) + size_t(i) * 5);
    for (size_t k = 0; k < audio.size() / 2; ++k) {
      // A 1 kHz square wave: 24 samples up and 24 down make 48 of the 48000 a second. `k / 2`
      // gives left and right the same sample, and `i` * 1920 is a whole number of periods, so the
      // blocks join without a jump.
      const int16_t v = int16_t((k / 2 + size_t(i) * 1920) % 48 < 24 ? 8000 : -8000);
      memcpy(&audio[2 * k], &v, 2);
    }
    EXPECT_HR(S_OK, sink.Push(0, frame, i * 400000LL, (i + 1) * 400000LL));
    EXPECT_HR(S_OK, sink.Push(1, audio, i * 400000LL, (i + 1) * 400000LL));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(0, probe.Wait(30000)) << probe.Output();
  const std::vector<velktest::ProbeFields> streams = velktest::ParseProbeEntries(probe.Output(), {"index"});
  ASSERT_EQ(2u, streams.size()) << probe.Output();
  EXPECT_EQ("wmv2", streams[0].at("codec_name"));
  EXPECT_EQ("320", streams[0].at("width"));
  EXPECT_EQ("1:1", streams[0].at("sample_aspect_ratio"));
  EXPECT_EQ("wmav2", streams[1].at("codec_name"));
  EXPECT_EQ("48000", streams[1].at("sample_rate"));
  // ffprobe has exited and must no longer be counted.
  EXPECT_EQ(1u, sink.Clients());  // the idle client
  EXPECT_HR(S_OK, sink.filter()->Stop());
  EXPECT_EQ(0u, sink.Clients());
}

// An audio bit rate the encoder does not offer fails at Run with that
// failure: nothing runs and nothing is served.
TEST_F(WmvStreamingTest, SetUpFailureIsRunsAnswer) {
  Sink sink;
  ASSERT_TRUE(sink.ok());
  const int port = rawhttp::FreePort();
  ASSERT_HR(S_OK, sink.Port(port));
  ASSERT_HR(S_OK, sink.Connect(1, PcmType(48000, 2)));
  // 12345 is within the limits, so the setter accepts it, though the 48 kHz stereo list holds only
  // 192000 and 128000. The failure can therefore come no earlier than Run.
  VLQ_WMV_AUDIO_SETTINGS a = {1, 0, 48000, 16, 2, 12345, 1};
  ASSERT_HR(S_OK, sink.wmv()->SetAudioEncoderSettings(&a));
  const HRESULT hr = sink.filter()->Run(0);
  EXPECT_TRUE(FAILED(hr)) << hr;
  CComQIPtr<IGetFilterState> state(sink.filter());
  // 2 is the running state.
  EXPECT_NE(2, state->GetState());
  rawhttp::Connection c(port);
  // Being served takes all three steps: connecting, sending and getting a response within 2000 ms.
  // The chain stops at the first that fails, so a refused connection passes at once without
  // waiting.
  EXPECT_FALSE(c.ok() && c.Send("GET / HTTP/1.0\r\n\r\n") && [&] {
    rawhttp::Response r;
    return c.ReadResponse(&r, 2000, true);
  }());
}

}  // namespace
