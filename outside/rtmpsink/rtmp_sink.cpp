// Velkora RTMP sink. The input is an FLV byte stream cut anywhere; whole
// tags go out as RTMP messages of a publication on the configured server.
// The connection opens with the first tag. When sending fails the sink
// reports the error state, drops tags, and tries again at most every two
// seconds, at a video key frame (any audio tag when no video has come),
// sending the stored metadata and sequence headers first. A send or read
// gives up after the connect time-out; Stop ends one in progress at once.
// The publication ends at the end of the stream and at Stop.
//
// Status codes: 0 stopped, 4 running and not publishing, 5 publishing,
// 7 the last connection or send failed.
#include "rtmp_sink.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "flv_tags.h"
#include "rtmp_publisher.h"
#include "velk_rtmpsink.h"

namespace velkrtmpsink {

namespace {

// Least time between two connection attempts, counted from the start of the earlier one, so a slow
// connect uses up part of the wait.
constexpr DWORD kRetryMs = 2000;

// These texts become parts of the RTMP URL, so a space, a control byte or DEL refuses them. The
// unsigned cast keeps bytes from 0x80 up, as in UTF-8, from comparing as negative. Null fails even
// where an empty text is allowed.
bool CleanText(LPCSTR s, bool allowEmpty) {
  if (!s) return false;
  if (!*s) return allowEmpty;
  for (const char* p = s; *p; ++p)
    if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7F) return false;
  return true;
}

// Shared body of the simple getters; a null pointer gives E_POINTER. Callers name T where the
// value's type may differ from the pointer's, since both arguments must agree on it.
template <class T>
HRESULT Put(T* out, T value) {
  CheckPointer(out, E_POINTER);
  *out = value;
  return S_OK;
}

class CVelkRtmpSink;

// Hands the bytes to the sink, which parses and sends them within the same Receive call. A slow
// server thus holds up the upstream filter instead of filling a queue.
class CRtmpInputPin : public CRenderedInputPin {
 public:
  CRtmpInputPin(CVelkRtmpSink* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  // Tells upstream that Receive may block, as it does while the publisher connects or sends.
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

 private:
  CVelkRtmpSink* sink();
};

// m_filterLock covers state changes and m_streamLock the stream data; where both are needed the
// filter lock is taken first, and that order must be kept. Consume, EndStream and FlushStream take
// the stream lock alone. The status and counter getters read atomics, so they answer even while a
// connect holds the stream lock.
class CVelkRtmpSink : public CBaseFilter,
                      public IVelkStreamStatus,
                      public IVelkRtmpSinkType,
                      public IVelkRtmpPublish,
                      public IVelkRtmpNetwork,
                      public IVelkRtmpVideo,
                      public IAMFilterMiscFlags {
 public:
  CVelkRtmpSink(LPUNKNOWN pUnk, HRESULT* phr)
      : CBaseFilter(NAME("Velkora RTMP Sink Filter"), pUnk, &m_filterLock, CLSID_VelkRtmpSink, phr) {
    m_pPin = new (std::nothrow) CRtmpInputPin(this, &m_filterLock, phr);
    if (!m_pPin && phr) *phr = E_OUTOFMEMORY;
  }
  ~CVelkRtmpSink() override { delete m_pPin; }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IVelkStreamStatus) return GetInterface(static_cast<IVelkStreamStatus*>(this), ppv);
    if (riid == IID_IVelkRtmpSinkType) return GetInterface(static_cast<IVelkRtmpSinkType*>(this), ppv);
    if (riid == IID_IVelkRtmpPublish) return GetInterface(static_cast<IVelkRtmpPublish*>(this), ppv);
    if (riid == IID_IVelkRtmpNetwork) return GetInterface(static_cast<IVelkRtmpNetwork*>(this), ppv);
    if (riid == IID_IVelkRtmpVideo) return GetInterface(static_cast<IVelkRtmpVideo*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }

  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_filterLock);
    // Only the step out of the stopped state clears the previous run; pausing a running sink keeps
    // its publication and counters.
    if (m_State == State_Stopped) {
      CAutoLock s(&m_streamLock);
      if (m_target.host.empty() || m_target.app.empty() || m_target.stream.empty()) return E_UNEXPECTED;
      m_reader.Reset();
      m_publisher.Close();
      // Stop leaves the publisher cancelled; without this every Connect of the new run would fail
      // at once.
      m_publisher.Rearm();
      m_meta.clear();
      m_videoHeader.clear();
      m_audioHeader.clear();
      m_counts = Counts();
      m_attempted = false;
      m_videoSeen = false;
      m_bytes = 0;
      m_reconnects = 0;
      m_kbps = 0;
      m_windowStart = timeGetTime();
      m_windowBytes = 0;
      m_state = VLQ_STREAM_STATE_WAITING;
    }
    return CBaseFilter::Pause();
  }

  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_filterLock);
    // A send or connect in progress holds the stream lock; it fails at once
    // instead of waiting on the server.
    m_publisher.Cancel();
    // Once the base class is in the stopped state the pin refuses further samples. A Receive
    // already inside Consume holds the stream lock, so taking that lock next lets it finish before
    // the publisher is closed.
    HRESULT hr = CBaseFilter::Stop();
    CAutoLock s(&m_streamLock);
    m_publisher.Close();
    m_state = VLQ_STREAM_STATE_NONE;
    return hr;
  }

  // ---- IVelkStreamStatus
  STDMETHODIMP GetStatus(int* state) override { return Put(state, m_state.load()); }
  STDMETHODIMP GetClientCount(int* count) override {
    return Put(count, m_state.load() == VLQ_STREAM_STATE_SENDING ? 1 : 0);
  }
  STDMETHODIMP GetBitrate(int* kbps) override { return Put(kbps, m_kbps.load()); }
  // Only the third output is required; the reconnect and dropped tag counts are written where a
  // pointer is given.
  STDMETHODIMP GetStatistics(int* a, int* b, int* c) override {
    CheckPointer(c, E_POINTER);
    if (a) *a = int(m_reconnects.load());
    if (b) *b = int(m_counts.dropped.load());
    *c = m_kbps.load();
    return S_OK;
  }

  // ---- IVelkRtmpSinkType
  STDMETHODIMP SetSinkType(DWORD dwType) override { return dwType == VLQ_RTMPSINK_TYPE_RTMP ? S_OK : E_INVALIDARG; }
  STDMETHODIMP GetSinkType(DWORD* pdwType) override { return Put<DWORD>(pdwType, VLQ_RTMPSINK_TYPE_RTMP); }

  // ---- IVelkRtmpPublish
  STDMETHODIMP SetBufferTime(DWORD dwMilliseconds) override {
    if (dwMilliseconds > 60000) return E_INVALIDARG;
    CAutoLock s(&m_streamLock);
    // Handed to librtmp when connecting, so a change takes effect with the next connection.
    m_target.bufferMs = int(dwMilliseconds);
    return S_OK;
  }
  STDMETHODIMP SetVideoCodecId(DWORD dwId) override {
    m_videoCodecId = dwId;
    return S_OK;
  }
  STDMETHODIMP SetAudioCodecId(DWORD dwId) override {
    m_audioCodecId = dwId;
    return S_OK;
  }
  STDMETHODIMP SetAudioOnly(BOOL bAudioOnly) override {
    m_audioOnly = bAudioOnly != FALSE;
    return S_OK;
  }
  // All checks come before the first assignment, so refused arguments leave the old target in
  // place. A running publication keeps its server, because the publisher works on its own copy;
  // the new target is used at the next connect.
  STDMETHODIMP SetServer(LPCSTR pszHost, DWORD dwPort, LPCSTR pszApp, LPCSTR pszStream, LPCSTR pszUser, DWORD,
                         LPCSTR pszPassword) override {
    if (!pszHost || !pszApp || !pszStream) return E_POINTER;
    if (!CleanText(pszHost, false) || !CleanText(pszApp, false) || !CleanText(pszStream, false)) return E_INVALIDARG;
    if (dwPort == 0 || dwPort > 65535) return E_INVALIDARG;
    // A login is refused openly rather than ignored; null or empty user and password pass.
    if ((pszUser && *pszUser) || (pszPassword && *pszPassword)) return E_NOTIMPL;
    try {
      CAutoLock s(&m_streamLock);
      m_target.host = pszHost;
      m_target.port = int(dwPort);
      m_target.app = pszApp;
      m_target.stream = pszStream;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  STDMETHODIMP SetChunkSize(DWORD dwBytes) override {
    // 128 is the protocol's default, and at exactly that value the publisher announces no chunk
    // size.
    if (dwBytes < 128 || dwBytes > 65536) return E_INVALIDARG;
    CAutoLock s(&m_streamLock);
    m_target.chunkSize = int(dwBytes);
    return S_OK;
  }

  // ---- IVelkRtmpNetwork
  STDMETHODIMP GetServerUrl(LPSTR pszUrl, DWORD cbUrl) override {
    CheckPointer(pszUrl, E_POINTER);
    CAutoLock s(&m_streamLock);
    if (m_target.host.empty()) return E_FAIL;
    std::string url =
        "rtmp://" + m_target.host + ":" + std::to_string(m_target.port) + "/" + m_target.app + "/" + m_target.stream;
    // The terminating null needs room too: a URL of 30 characters takes a buffer of at least 31.
    if (url.size() + 1 > cbUrl) return E_NOT_SUFFICIENT_BUFFER;
    memcpy(pszUrl, url.c_str(), url.size() + 1);
    return S_OK;
  }
  STDMETHODIMP GetBytesSent(ULONGLONG* pullBytes) override { return Put<ULONGLONG>(pullBytes, m_bytes.load()); }
  STDMETHODIMP GetReconnectCount(DWORD* pdwCount) override { return Put<DWORD>(pdwCount, m_reconnects.load()); }
  STDMETHODIMP SetConnectTimeout(DWORD dwSeconds) override {
    // Zero must not get through: the connect would not wait at all, while a send time-out of zero
    // means no limit.
    if (dwSeconds < 1 || dwSeconds > 60) return E_INVALIDARG;
    CAutoLock s(&m_streamLock);
    m_target.timeoutSeconds = int(dwSeconds);
    return S_OK;
  }
  STDMETHODIMP GetConnectTimeout(DWORD* pdwSeconds) override {
    CheckPointer(pdwSeconds, E_POINTER);
    CAutoLock s(&m_streamLock);
    *pdwSeconds = DWORD(m_target.timeoutSeconds);
    return S_OK;
  }
  STDMETHODIMP GetLocalInterface(LPWSTR pszAddress, DWORD cchAddress) override {
    CheckPointer(pszAddress, E_POINTER);
    CAutoLock s(&m_streamLock);
    if (m_localInterface.size() + 1 > cchAddress) return E_NOT_SUFFICIENT_BUFFER;
    // copy writes no terminating null, so it is added after it; the size check above has left room
    // for it.
    m_localInterface.copy(pszAddress, m_localInterface.size());
    pszAddress[m_localInterface.size()] = 0;
    return S_OK;
  }
  STDMETHODIMP SetLocalInterface(LPCWSTR pszAddress) override {
    CheckPointer(pszAddress, E_POINTER);
    try {
      CAutoLock s(&m_streamLock);
      m_localInterface = pszAddress;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // ---- IVelkRtmpVideo
  STDMETHODIMP GetFrameRate(DWORD* pdwRate) override { return Put<DWORD>(pdwRate, m_frameRate.load()); }
  STDMETHODIMP GetVideoTagCount(ULONGLONG* p) override { return Put<ULONGLONG>(p, m_counts.video.load()); }
  STDMETHODIMP GetAudioTagCount(ULONGLONG* p) override { return Put<ULONGLONG>(p, m_counts.audio.load()); }
  STDMETHODIMP GetScriptTagCount(ULONGLONG* p) override { return Put<ULONGLONG>(p, m_counts.script.load()); }
  STDMETHODIMP GetLastTimestamp(DWORD* p) override { return Put<DWORD>(p, m_counts.lastTimestamp.load()); }
  STDMETHODIMP GetKeyFrameCount(ULONGLONG* p) override { return Put<ULONGLONG>(p, m_counts.keys.load()); }
  STDMETHODIMP GetDroppedTagCount(ULONGLONG* p) override { return Put<ULONGLONG>(p, m_counts.dropped.load()); }
  STDMETHODIMP GetVideoCodecId(DWORD* p) override { return Put<DWORD>(p, m_videoCodecId.load()); }
  STDMETHODIMP SetFrameRate(DWORD dwRate) override {
    m_frameRate = dwRate;
    return S_OK;
  }

  // ---- From the pin
  HRESULT Consume(const BYTE* data, long size) {
    CAutoLock s(&m_streamLock);
    bool ok = m_reader.Push(data, size_t(size), [&](const FlvTag& tag) { HandleTag(tag); });
    if (!ok) {
      m_state = VLQ_STREAM_STATE_ERROR;
      m_publisher.Close();
      // The reader cannot find its place again after bad bytes, so the graph is told to abort.
      NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
      return VFW_E_INVALID_FILE_FORMAT;
    }
    return S_OK;
  }

  void EndStream() {
    CAutoLock s(&m_streamLock);
    m_publisher.Close();
    // An error state stays visible after the end of the stream.
    if (m_state == VLQ_STREAM_STATE_SENDING) m_state = VLQ_STREAM_STATE_WAITING;
  }

  // Half a tag cannot be joined to what follows a flush, so the next bytes must begin with a file
  // header or a tag. The connection and the stored headers stay.
  void FlushStream() {
    CAutoLock s(&m_streamLock);
    m_reader.Reset();
  }

 private:
  struct Counts {
    std::atomic<ULONGLONG> video{0}, audio{0}, script{0}, keys{0}, dropped{0};
    std::atomic<DWORD> lastTimestamp{0};
    // Atomics cannot be copied, so this assignment ignores its source and zeroes every counter;
    // Pause uses it as a reset.
    Counts& operator=(const Counts&) {
      video = audio = script = keys = dropped = 0;
      lastTimestamp = 0;
      return *this;
    }
  };

  // Runs with m_streamLock held. Counting and Remember come before any early return, so that tags
  // which are dropped still update the headers a later connection needs.
  void HandleTag(const FlvTag& tag) {
    const bool video = tag.type == kFlvVideo;
    // The upper four bits of the first body byte are the frame type: 0x17 gives 1, a key frame,
    // and 0x27 gives 2. An empty body is never a key frame.
    const bool key = video && tag.size >= 1 && (tag.body[0] >> 4) == 1;
    if (video) {
      m_counts.video++;
      m_videoSeen = true;
      if (key) m_counts.keys++;
    } else if (tag.type == kFlvAudio) {
      m_counts.audio++;
    } else {
      m_counts.script++;
    }
    m_counts.lastTimestamp = tag.timestamp;
    Remember(tag);
    // Left out on purpose, so it is not counted as dropped.
    if (video && m_audioOnly) return;

    if (!m_publisher.IsConnected()) {
      // The first attempt may start at any tag. Later ones wait for a key frame, as a decoder
      // cannot begin between two. Once video has been seen, an audio tag arriving three seconds
      // after a failure is still dropped.
      const bool canStart = !m_attempted || (video ? key : !m_videoSeen);
      // The unsigned difference stays right when timeGetTime wraps: 0x00000100 - 0xFFFFFF00 is
      // 0x200, or 512 ms.
      if (!canStart || (m_attempted && timeGetTime() - m_lastAttempt < kRetryMs)) {
        m_counts.dropped++;
        return;
      }
      // Read before the flag is set. A failed first attempt counts too, so a connection made at
      // the second try also sends the stored tags, which were dropped earlier.
      const bool reconnect = m_attempted;
      m_attempted = true;
      m_lastAttempt = timeGetTime();
      if (FAILED(m_publisher.Connect(m_target))) {
        m_state = VLQ_STREAM_STATE_ERROR;
        m_counts.dropped++;
        return;
      }
      if (reconnect) {
        m_reconnects++;
        // A new publication needs the stream's description again.
        for (const std::vector<uint8_t>* stored : {&m_meta, &m_videoHeader, &m_audioHeader})
          if (!stored->empty()) SendStored(*stored);
      }
      m_state = VLQ_STREAM_STATE_SENDING;
    }
    // The tag that opened the connection is sent here as well. Closing on failure sends the next
    // tag through the retry rules above.
    if (FAILED(m_publisher.Send(tag))) {
      m_publisher.Close();
      m_state = VLQ_STREAM_STATE_ERROR;
      m_counts.dropped++;
      return;
    }
    Sent(kTagBytes + tag.size);
  }

  // Keeps the metadata and the AVC and AAC sequence headers, as
  // {type, timestamp (4 bytes), body}.
  void Remember(const FlvTag& tag) {
    std::vector<uint8_t>* slot = nullptr;
    // Only the first script tag of a run is kept, while a later sequence header replaces the
    // earlier one.
    if (tag.type == kFlvScript && m_meta.empty()) slot = &m_meta;
    // A body starting 17 00 is codec 7 with packet type 0 and is kept; 17 01 carries picture data
    // and is not.
    if (tag.type == kFlvVideo && tag.size >= 2 && (tag.body[0] & 0x0F) == 7 && tag.body[1] == 0) slot = &m_videoHeader;
    // Likewise AF 00 is kept, since 0xAF >> 4 is 10, while AF 01 is plain audio data.
    if (tag.type == kFlvAudio && tag.size >= 2 && (tag.body[0] >> 4) == 10 && tag.body[1] == 0) slot = &m_audioHeader;
    if (!slot) return;
    // The four timestamp bytes stay zero, because SendStored supplies the time.
    slot->assign({tag.type, 0, 0, 0, 0});
    slot->insert(slot->end(), tag.body, tag.body + tag.size);
  }

  // Needs the five leading bytes that Remember writes. HandleTag has already set lastTimestamp to
  // the tag that opened the connection, so the description goes out at that tag's time. A failure
  // is not acted on here.
  void SendStored(const std::vector<uint8_t>& stored) {
    FlvTag t;
    t.type = stored[0];
    t.timestamp = m_counts.lastTimestamp;
    t.body = stored.data() + 5;
    t.size = uint32_t(stored.size() - 5);
    if (SUCCEEDED(m_publisher.Send(t))) Sent(kTagBytes + t.size);
  }

  // Bits divided by milliseconds give kilobits per second: 125250 bytes over 501 ms is 1002000 /
  // 501 = 2000. The window closes only when something is sent, so the rate keeps its last value
  // while nothing goes out.
  void Sent(ULONGLONG n) {
    m_bytes += n;
    m_windowBytes += n;
    const DWORD now = timeGetTime();
    const DWORD elapsed = now - m_windowStart;
    if (elapsed > 500) {
      m_kbps = int(m_windowBytes * 8 / elapsed);
      m_windowBytes = 0;
      m_windowStart = now;
    }
  }

  // Size of an FLV tag header, so the byte counts follow the tags and not the RTMP bytes on the
  // wire.
  static constexpr ULONGLONG kTagBytes = 11;

  CCritSec m_filterLock;
  CCritSec m_streamLock;  // the reader, the publisher, the target and the stored tags
  CRtmpInputPin* m_pPin = nullptr;
  FlvTagReader m_reader;
  RtmpPublisher m_publisher;
  RtmpTarget m_target;
  std::u16string m_localInterface;
  std::vector<uint8_t> m_meta, m_videoHeader, m_audioHeader;
  bool m_attempted = false;
  bool m_videoSeen = false;
  DWORD m_lastAttempt = 0;
  DWORD m_windowStart = 0;
  ULONGLONG m_windowBytes = 0;
  std::atomic<int> m_state{VLQ_STREAM_STATE_NONE};
  std::atomic<int> m_kbps{0};
  std::atomic<ULONGLONG> m_bytes{0};
  std::atomic<DWORD> m_reconnects{0};
  std::atomic<DWORD> m_frameRate{0};
  std::atomic<DWORD> m_videoCodecId{0};
  std::atomic<DWORD> m_audioCodecId{0};
  std::atomic<bool> m_audioOnly{false};
  Counts m_counts;
};

CRtmpInputPin::CRtmpInputPin(CVelkRtmpSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CRenderedInputPin(NAME("RTMP sink input"), pFilter, pLock, phr, u"Input") {}

CVelkRtmpSink* CRtmpInputPin::sink() { return static_cast<CVelkRtmpSink*>(m_pFilter); }

STDMETHODIMP CRtmpInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base class returns S_FALSE during a flush, which is no failure code but must also end the
  // call here. On S_OK it has filled m_SampleProps.
  if (hr != S_OK) return hr;
  if (m_SampleProps.dwStreamId != AM_STREAM_MEDIA || m_SampleProps.lActual <= 0) return S_OK;
  hr = sink()->Consume(m_SampleProps.pbBuffer, m_SampleProps.lActual);
  // Makes the base class refuse the samples that follow.
  if (FAILED(hr)) m_bRunTimeError = TRUE;
  return hr;
}

STDMETHODIMP CRtmpInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  // Skipped while stopped, flushing or after a run-time error; the base class gets the call either
  // way.
  if (hr == S_OK) sink()->EndStream();
  return CRenderedInputPin::EndOfStream();
}

STDMETHODIMP CRtmpInputPin::BeginFlush() {
  // The base class goes first, so that new samples are refused before the reader is emptied;
  // FlushStream then waits for a Receive in progress.
  HRESULT hr = CRenderedInputPin::BeginFlush();
  sink()->FlushStream();
  return hr;
}

}  // namespace

CUnknown* CALLBACK CreateVelkRtmpSink(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkRtmpSink>(pUnk, phr);
}

}  // namespace velkrtmpsink
