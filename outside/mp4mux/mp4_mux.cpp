// Velkora MP4 multiplexer. Pin 0 takes H.264/H.265 video, pin 1 AAC audio;
// the filter writes the MP4 file itself (no output pin, no file writer
// behind it). Packets of the two inputs are put in decoding-time order
// before they are written, so a split falls at the same time for both
// tracks: each file begins with a video key frame (with audio only, with
// any audio frame), and the audio after that key frame goes with it. Every
// file's times start at 0.
//
// The first file opens with the first packet it can begin with, once every
// active input has delivered (its codec configuration is known by then) or
// ended, however far one input runs ahead of another that has not started
// (up to 64 MiB queued);
// the file callback hears each name just before its file opens. Samples
// that arrive while the run state is 2 (paused) are dropped; writing resumes
// at the next key frame, with the times closed up over the gap. A split
// request applies from the samples that arrive after it. Video is held for
// a few frames to derive decoding times where B-frames reorder them. The file is finished
// when every input has ended, or at Stop.
//
// Writing stops while the output volume still has room for the file's
// index and a margin: the file is finished there, the run fails with
// ERROR_DISK_FULL (EC_ERRORABORT to the graph) and Stop answers that error.
// A packet the file format refuses is dropped; the track goes on.
#include "mp4_mux.h"

#include <deque>
#include <new>
#include <string>

#include "mp4_file.h"
#include "mp4_track.h"
#include "split_policy.h"
#include "velk_mp4mux.h"
#include "velk_platform.h"

namespace velkmp4mux {

namespace {

constexpr size_t kMaxQueued = 600;  // packets one input may run ahead of the other
// Until the first file opens, an input that has delivered nothing yet holds
// the others back (its track is fixed when the file opens), up to this much
// queued data.
constexpr size_t kMaxStartHold = size_t(64) << 20;

// Free space the volume keeps: the index of what is written (at most this
// much per sample) and a margin.
constexpr uint64_t kIndexBytesPerSample = 32;
constexpr uint64_t kFreeMargin = uint64_t(1) << 20;
// The volume's free space is read again after this much data.
constexpr uint64_t kSpaceRecheck = uint64_t(64) << 20;

// Bytes the caller may still write to the folder of `name`; false when it
// cannot be read (then nothing is watched).
bool FreeSpaceOf(const std::u16string& name, uint64_t* free) {
  const size_t slash = name.find_last_of(u"\\/");
  const std::u16string folder = slash == std::u16string::npos ? std::u16string(u".") : name.substr(0, slash + 1);
  ULARGE_INTEGER avail{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &avail, nullptr, nullptr)) return false;
  *free = avail.QuadPart;
  return true;
}

class CVelkMP4Mux;

class CMuxInputPin : public CBaseInputPin {
 public:
  CMuxInputPin(CVelkMP4Mux* pFilter, CCritSec* pLock, HRESULT* phr, int index);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int, CMediaType*) override { return VFW_S_NO_MORE_ITEMS; }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

 private:
  CVelkMP4Mux* mux();
  int m_index;
};

class CVelkMP4Mux : public CBaseFilter, public IVelkMP4Mux, public IAMFilterMiscFlags {
 public:
  CVelkMP4Mux(LPUNKNOWN pUnk, HRESULT* phr)
      : CBaseFilter(NAME("Velkora MP4 Multiplexer Filter"), pUnk, &m_filterLock, CLSID_VelkMP4Mux, phr) {
    for (int i = 0; i < 2; ++i) {
      m_pins[i] = new (std::nothrow) CMuxInputPin(this, &m_filterLock, phr, i);
      if (!m_pins[i] && phr) *phr = E_OUTOFMEMORY;
    }
  }
  ~CVelkMP4Mux() override {
    m_file.Close();
    for (CMuxInputPin* p : m_pins) delete p;
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IVelkMP4Mux) return GetInterface(static_cast<IVelkMP4Mux*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return (n == 0 || n == 1) ? m_pins[n] : nullptr; }

  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_filterLock);
    if (m_State == State_Stopped) {
      HRESULT hr = StartRun();
      if (FAILED(hr)) {
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    return CBaseFilter::Pause();
  }

  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_filterLock);
    HRESULT hr = CBaseFilter::Stop();
    CAutoLock mux(&m_muxLock);
    HRESULT hrFinish = Finish();
    return FAILED(hr) ? hr : hrFinish;
  }

  // ---- IVelkMP4Mux
  STDMETHODIMP SetParam(DWORD dwId, LPVOID pValue) override {
    if (dwId == VLQ_MP4MUX_PROPERTY_SPLIT) {
      CAutoLock lock(&m_muxLock);
      if (!m_running) return S_FALSE;
      m_splitRequests++;
      return S_OK;
    }
    CheckPointer(pValue, E_POINTER);
    if (dwId == VLQ_MP4MUX_PROPERTY_FILENAME) {
      auto name = static_cast<LPCWSTR>(pValue);
      if (!*name) return E_INVALIDARG;
      CAutoLock lock(&m_filterLock);
      if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
      try {
        std::u16string n(name);
        CAutoLock mux(&m_muxLock);
        m_name.swap(n);
      } catch (...) {
        return E_OUTOFMEMORY;
      }
      return S_OK;
    }
    CAutoLock lock(&m_muxLock);
    if (dwId == VLQ_MP4MUX_PROPERTY_FILE_CALLBACK) {
      auto* info = static_cast<const VLQ_MP4MUX_FILE_CALLBACK_INFO*>(pValue);
      m_callback = *info;
      return S_OK;
    }
    const DWORD v = *static_cast<const DWORD*>(pValue);
    switch (dwId) {
      case VLQ_MP4MUX_PROPERTY_OPTIONS:
        if (v & ~DWORD(1)) return E_INVALIDARG;
        m_options = v;
        break;
      case VLQ_MP4MUX_PROPERTY_FORMAT:
        if (v < 1 || v > 3) return E_INVALIDARG;
        if (m_running) return VFW_E_NOT_STOPPED;
        m_format = v;
        break;
      case VLQ_MP4MUX_PROPERTY_RUN_STATE:
        if (v != 1 && v != 2) return E_INVALIDARG;
        m_runState = v;
        return S_OK;
      case VLQ_MP4MUX_PROPERTY_STREAMS:
        if (v > 3) return E_INVALIDARG;
        m_streams = v;
        return S_OK;
      case VLQ_MP4MUX_PROPERTY_FILESIZE_LIMIT:
        m_sizeMB = v;
        break;
      case VLQ_MP4MUX_PROPERTY_FILESIZE_DURATION:
        m_durationS = v;
        break;
      default:
        return E_INVALIDARG;
    }
    ApplyLimits();
    return S_OK;
  }

  STDMETHODIMP GetParam(DWORD dwId, LPVOID pValue) override {
    CheckPointer(pValue, E_POINTER);
    CAutoLock lock(&m_muxLock);
    DWORD* out = static_cast<DWORD*>(pValue);
    switch (dwId) {
      case VLQ_MP4MUX_PROPERTY_OPTIONS:
        *out = m_options;
        return S_OK;
      case VLQ_MP4MUX_PROPERTY_FORMAT:
        *out = m_format;
        return S_OK;
      case VLQ_MP4MUX_PROPERTY_RUN_STATE:
        *out = m_runState;
        return S_OK;
      case VLQ_MP4MUX_PROPERTY_STREAMS:
        *out = m_streams;
        return S_OK;
      case VLQ_MP4MUX_PROPERTY_FILESIZE_LIMIT:
        *out = m_sizeMB;
        return S_OK;
      case VLQ_MP4MUX_PROPERTY_FILESIZE_DURATION:
        *out = m_durationS;
        return S_OK;
      case VLQ_MP4MUX_PROPERTY_FILENAME: {
        if (m_name.size() + 1 > MAX_PATH) return E_NOT_SUFFICIENT_BUFFER;
        auto* buf = static_cast<WCHAR*>(pValue);
        m_name.copy(buf, m_name.size());
        buf[m_name.size()] = 0;
        return S_OK;
      }
      default:
        return E_INVALIDARG;
    }
  }

  // ---- From the pins
  TrackInput& Track(int i) { return m_tracks[i]; }

  HRESULT Deliver(int index, IMediaSample* sample) {
    CAutoLock lock(&m_muxLock);
    if (FAILED(m_error)) return m_error;
    if (!m_running || !m_active[index]) return S_OK;
    std::vector<Packet> packets;
    Packet marks;
    marks.paused = m_runState == 2;
    marks.splitRequests = m_splitRequests;
    HRESULT hr = m_tracks[index].Take(sample, marks, &packets);
    if (FAILED(hr)) return Fail(hr);
    Queue(index, packets);
    return Drain(false);
  }

  void EndOfInput(int index) {
    bool complete = false;
    {
      CAutoLock lock(&m_muxLock);
      if (!m_running || m_ended[index]) return;
      TakeHeld(index);
      m_ended[index] = true;
      if (SUCCEEDED(m_error)) Drain(false);
      complete = AllEnded();
      if (complete) Finish();
    }
    if (complete) NotifyEvent(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter*>(this)));
  }

  void FlushInput(int index) {
    CAutoLock lock(&m_muxLock);
    for (const Packet& p : m_queue[index]) m_queuedBytes -= p.data.size();
    m_queue[index].clear();
  }

  void EndFlushInput(int index) {
    CAutoLock lock(&m_muxLock);
    m_ended[index] = false;
  }

 private:
  HRESULT StartRun() {
    CAutoLock lock(&m_muxLock);
    if (m_name.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    const bool connected[2] = {m_pins[0]->IsConnected() != FALSE, m_pins[1]->IsConnected() != FALSE};
    const bool want[2] = {m_streams == 0 ? connected[0] : (m_streams & 2) != 0,
                          m_streams == 0 ? connected[1] : (m_streams & 1) != 0};
    for (int i = 0; i < 2; ++i) {
      if (want[i] && !connected[i]) return VFW_E_NOT_CONNECTED;
      m_active[i] = want[i];
      m_ended[i] = false;
      m_queue[i].clear();
      m_delivered[i] = false;
      m_tracks[i].Reset();
    }
    m_queuedBytes = 0;
    if (!m_active[0] && !m_active[1]) return VFW_E_NOT_CONNECTED;
    m_file.Close();
    m_policy.Reset();
    ApplyLimits();
    m_fileIndex = 0;
    m_started = false;
    m_waitKey = false;
    m_splitRequests = m_splitsDone = 0;
    m_error = S_OK;
    m_running = true;
    return S_OK;
  }

  void ApplyLimits() {
    const bool split = (m_options & 1) != 0;
    m_policy.SetSizeLimit(split ? ULONGLONG(m_sizeMB) << 20 : 0);
    m_policy.SetDuration(split ? REFERENCE_TIME(m_durationS) * 10000000 : 0);
  }

  bool AllEnded() const {
    for (int i = 0; i < 2; ++i)
      if (m_active[i] && !m_ended[i]) return false;
    return true;
  }

  // Writes queued packets in decoding-time order while every input that
  // has not ended has one waiting (or one input has run too far ahead).
  // Before the first file opens, only an input that has delivered counts as
  // running ahead: one that has not is waited for.
  HRESULT Drain(bool force) {
    for (;;) {
      bool waiting = false, overflow = false, notStarted = false;
      for (int i = 0; i < 2; ++i) {
        if (!m_active[i]) continue;
        if (m_queue[i].empty() && !m_ended[i]) waiting = true;
        if (!m_delivered[i] && !m_ended[i]) notStarted = true;
        if (m_queue[i].size() > kMaxQueued) overflow = true;
      }
      if (!m_started && notStarted && m_queuedBytes <= kMaxStartHold) overflow = false;
      if (waiting && !overflow && !force) return S_OK;
      int best = -1;
      for (int i = 0; i < 2; ++i)
        if (m_active[i] && !m_queue[i].empty() && (best < 0 || m_queue[i].front().dts < m_queue[best].front().dts))
          best = i;
      if (best < 0) return S_OK;
      Packet p = std::move(m_queue[best].front());
      m_queue[best].pop_front();
      m_queuedBytes -= p.data.size();
      HRESULT hr = Process(best, p);
      if (FAILED(hr)) return Fail(hr);
    }
  }

  HRESULT Process(int index, Packet& p) {
    if (p.paused) {
      m_waitKey = true;
      return S_OK;
    }
    // Files begin at a video key frame; with no video, at any audio frame.
    // A video input that ended without a picture leaves the audio to lead.
    const bool videoLeads = m_active[0] && (m_tracks[0].Configured() || !m_ended[0]);
    const bool beginsFile = videoLeads ? (index == 0 && p.key) : true;
    if (!m_started || m_waitKey) {
      if (!beginsFile) return S_OK;
      if (m_started) m_shift = p.dts - m_lastEnd;  // resume: close the gap
      m_waitKey = false;
    }
    if (!m_started) {
      HRESULT hr = OpenFile(p.dts);
      if (FAILED(hr)) return hr;
      m_started = true;
      m_splitsDone = p.splitRequests;
    } else if ((beginsFile && p.splitRequests != m_splitsDone) ||
               m_policy.ShouldSplit(beginsFile, true, p.dts - m_shift, p.data.size())) {
      m_splitsDone = p.splitRequests;
      HRESULT hr = m_file.Close();
      if (FAILED(hr)) return hr;
      ++m_fileIndex;
      hr = OpenFile(p.dts);
      if (FAILED(hr)) return hr;
    }
    if (m_trackMap[index] < 0) return S_OK;
    Packet out = p;
    out.track = m_trackMap[index];
    out.pts -= m_shift;
    out.dts -= m_shift;
    if (out.dts < 0) return S_OK;  // from before the file's start (an input ran far ahead)
    if (!RoomFor(out.data.size())) {
      // The file is finished while its index still fits.
      m_file.Close();
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    }
    HRESULT hr = m_file.Write(out);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return S_OK;  // refused: this packet is lost, the track goes on
    m_policy.Wrote(out.data.size());
    if (out.dts + out.duration > m_lastEnd) m_lastEnd = out.dts + out.duration;
    return S_OK;
  }

  // Opens the next file of the series; its times start at `start`.
  HRESULT OpenFile(REFERENCE_TIME start) {
    std::vector<TrackConfig> tracks;
    for (int i = 0; i < 2; ++i) {
      m_trackMap[i] = -1;
      if (m_active[i] && m_tracks[i].Configured()) {
        m_trackMap[i] = int(tracks.size());
        tracks.push_back(m_tracks[i].Config());
      }
    }
    const std::u16string name = velksplit::SplitFileName(m_name, m_fileIndex);
    if (m_callback.pfnCallback) m_callback.pfnCallback(name.c_str(), m_callback.pContext);
    char path[4096];
    if (VelkMapPath(name.c_str(), path, sizeof(path)) >= sizeof(path))
      return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    HRESULT hr = m_file.Open(path, int(m_format), tracks);
    if (FAILED(hr)) return hr;
    m_spaceName = name;
    m_watchSpace = FreeSpaceOf(m_spaceName, &m_spaceFree);
    m_spaceBase = 0;
    m_shift = start;
    m_lastEnd = 0;
    m_policy.StartFile(true, 0);
    return S_OK;
  }

  // Whether `size` more bytes leave the volume room for the index and the
  // margin.
  bool RoomFor(size_t size) {
    if (!m_watchSpace) return true;
    const uint64_t written = m_file.Bytes();
    if (written - m_spaceBase >= kSpaceRecheck) {
      m_watchSpace = FreeSpaceOf(m_spaceName, &m_spaceFree);
      m_spaceBase = written;
      if (!m_watchSpace) return true;
    }
    const uint64_t need = (written - m_spaceBase) + size + (m_file.Packets() + 1) * kIndexBytesPerSample + kFreeMargin;
    return need <= m_spaceFree;
  }

  // The packets an input still holds go to its queue.
  void TakeHeld(int index) {
    std::vector<Packet> held;
    m_tracks[index].Flush(&held);
    Queue(index, held);
  }

  void Queue(int index, std::vector<Packet>& packets) {
    for (Packet& p : packets) {
      p.track = index;
      m_queuedBytes += p.data.size();
      m_queue[index].push_back(std::move(p));
      m_delivered[index] = true;
    }
  }

  // After the run: the error that ended it, if any.
  HRESULT Finish() {
    if (!m_running) return m_error;
    for (int i = 0; i < 2; ++i)
      if (m_active[i] && !m_ended[i]) TakeHeld(i);
    if (SUCCEEDED(m_error)) Drain(true);
    m_running = false;
    for (auto& q : m_queue) q.clear();
    m_queuedBytes = 0;
    HRESULT hr = m_file.Close();
    return SUCCEEDED(m_error) ? hr : m_error;
  }

  HRESULT Fail(HRESULT hr) {
    if (SUCCEEDED(m_error)) {
      m_error = hr;
      NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
  }

  CCritSec m_filterLock;
  CCritSec m_muxLock;  // everything below
  CMuxInputPin* m_pins[2] = {nullptr, nullptr};
  TrackInput m_tracks[2];
  std::deque<Packet> m_queue[2];
  bool m_active[2] = {false, false};
  bool m_ended[2] = {false, false};
  bool m_delivered[2] = {false, false};  // has queued a packet this run
  size_t m_queuedBytes = 0;              // data in both queues
  int m_trackMap[2] = {-1, -1};

  DWORD m_options = 0;
  DWORD m_format = 2;
  DWORD m_runState = 1;
  DWORD m_streams = 0;
  DWORD m_sizeMB = 0;
  DWORD m_durationS = 0;
  std::u16string m_name;
  VLQ_MP4MUX_FILE_CALLBACK_INFO m_callback = {nullptr, nullptr};

  bool m_running = false;
  bool m_started = false;
  bool m_waitKey = false;
  unsigned m_splitRequests = 0;  // split commands so far
  unsigned m_splitsDone = 0;     // of those, the ones carried out
  HRESULT m_error = S_OK;
  velksplit::SplitPolicy m_policy;
  Mp4File m_file;
  unsigned m_fileIndex = 0;
  std::u16string m_spaceName;  // the current file, whose volume is watched
  bool m_watchSpace = false;
  uint64_t m_spaceFree = 0;  // free at the last reading
  uint64_t m_spaceBase = 0;  // the file's size at that reading
  REFERENCE_TIME m_shift = 0;    // input time of the current file's time 0
  REFERENCE_TIME m_lastEnd = 0;  // end of the last packet written, file time
};

CMuxInputPin::CMuxInputPin(CVelkMP4Mux* pFilter, CCritSec* pLock, HRESULT* phr, int index)
    : CBaseInputPin(NAME("MP4 mux input"), pFilter, pLock, phr, index == 0 ? u"Video Input" : u"Audio Input"),
      m_index(index) {}

CVelkMP4Mux* CMuxInputPin::mux() { return static_cast<CVelkMP4Mux*>(m_pFilter); }

HRESULT CMuxInputPin::CheckMediaType(const CMediaType* pmt) {
  bool ok = m_index == 0 ? TrackInput::AcceptsVideo(*pmt) : TrackInput::AcceptsAudio(*pmt);
  return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMuxInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (SUCCEEDED(hr)) mux()->Track(m_index).SetMediaType(*pmt);
  return hr;
}

STDMETHODIMP CMuxInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  if (m_SampleProps.dwStreamId != AM_STREAM_MEDIA) return S_OK;
  if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType)
    SetMediaType(static_cast<CMediaType*>(m_SampleProps.pMediaType));
  hr = mux()->Deliver(m_index, pSample);
  if (FAILED(hr)) m_bRunTimeError = TRUE;
  return hr;
}

STDMETHODIMP CMuxInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  mux()->EndOfInput(m_index);
  return S_OK;
}

STDMETHODIMP CMuxInputPin::BeginFlush() {
  HRESULT hr = CBaseInputPin::BeginFlush();
  mux()->FlushInput(m_index);
  return hr;
}

STDMETHODIMP CMuxInputPin::EndFlush() {
  mux()->EndFlushInput(m_index);
  return CBaseInputPin::EndFlush();
}

}  // namespace

CUnknown* CALLBACK CreateVelkMP4Mux(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkMP4Mux>(pUnk, phr);
}

}  // namespace velkmp4mux
