/*
 * Splits a transport stream into the units its output pins ask for. Input comes pushed through
 * CDemuxInputPin::Receive or pulled by its Puller; both take the receive lock and call
 * ProcessSample, which cuts the bytes into packets, and ProcessPacket hands each packet to the
 * routes of its PID. A route joins a pin, a PID and a content kind, and RefreshRoutes rebuilds the
 * routes from the pins' maps when their version moves. Units then leave through DeliverPes,
 * DeliverUnit or a pin's queue. Where locks nest, the order is m_lock, m_receiveLock, m_pinsLock,
 * m_mapLock.
 */
#include "ts_demux.h"

#include <algorithm>
#include <new>

namespace velktsdemux {

namespace {

constexpr size_t kMaxOutputs = 64;

// Both must end together: "PSI" and "PSI2" differ, since one has ended where the other still has a
// character. Case counts.
bool SameName(LPCWSTR a, LPCWSTR b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Input pin

CDemuxInputPin::CDemuxInputPin(CVelkMpeg2Demux* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(NAME("Mpeg2 demux input"), pFilter, pLock, phr, u"Input") {}

CVelkMpeg2Demux* CDemuxInputPin::demux() { return static_cast<CVelkMpeg2Demux*>(m_pFilter); }

// Any byte stream; what is not a transport stream finds no sync.
HRESULT CDemuxInputPin::CheckMediaType(const CMediaType* pmt) {
  return pmt && pmt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDemuxInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  IAsyncReader* reader = nullptr;
  // A peer that offers IAsyncReader is read by the puller's own thread instead of pushing samples.
  // The interface is only probed here, so it is released at once.
  if (SUCCEEDED(pReceivePin->QueryInterface(IID_IAsyncReader, (void**)&reader)) && reader) {
    reader->Release();
    hr = m_puller.Connect(pReceivePin, nullptr, FALSE);
    if (FAILED(hr)) return hr;
    m_pulling = true;
  }
  demux()->AddDefaultOutput();
  return S_OK;
}

HRESULT CDemuxInputPin::BreakConnect() {
  if (m_pulling) {
    m_puller.Disconnect();
    m_pulling = false;
  }
  return CBaseInputPin::BreakConnect();
}

HRESULT CDemuxInputPin::Inactive() {
  if (!m_pulling) return CBaseInputPin::Inactive();
  // The pulling thread may be waiting for an output buffer. Decommitting first ends that wait;
  // otherwise m_puller.Inactive, which waits for the thread, might not return.
  demux()->ReleaseOutputBuffers();
  m_puller.Inactive();
  m_bRunTimeError = FALSE;
  return S_OK;  // no allocator of ours to decommit
}

HRESULT CDemuxInputPin::Puller::Receive(IMediaSample* pSample) {
  CAutoLock lock(m_pPin->demux()->ReceiveLock());
  // Pulled samples bypass CBaseInputPin::Receive, so the state is checked here; a result other
  // than S_OK ends the pulling.
  if (m_pPin->IsStopped() || m_pPin->IsFlushing()) return S_FALSE;
  return m_pPin->demux()->ProcessSample(pSample);
}

HRESULT CDemuxInputPin::Puller::EndOfStream() {
  CAutoLock lock(m_pPin->demux()->ReceiveLock());
  return m_pPin->demux()->EndOfInput();
}

void CDemuxInputPin::Puller::OnError(HRESULT hr) { m_pPin->demux()->NotifyEvent(EC_ERRORABORT, hr, 0); }

STDMETHODIMP CDemuxInputPin::Receive(IMediaSample* pSample) {
  // A pulling pin takes nothing pushed.
  if (m_pulling) return E_UNEXPECTED;
  CAutoLock lock(demux()->ReceiveLock());
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return demux()->ProcessSample(pSample);
}

STDMETHODIMP CDemuxInputPin::EndOfStream() {
  CAutoLock lock(demux()->ReceiveLock());
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return demux()->EndOfInput();
}

STDMETHODIMP CDemuxInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  // The pin refuses samples from here on, before the outputs flush. The receive lock is not taken,
  // because a streaming thread blocked downstream may hold it until that flush frees it.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return demux()->BeginFlushOutputs();
}

STDMETHODIMP CDemuxInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  // The outputs are reset while the pin still refuses samples; the base call then lets new data
  // in.
  HRESULT hr = demux()->EndFlushOutputs();
  CBaseInputPin::EndFlush();
  return hr;
}

STDMETHODIMP CDemuxInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return demux()->NewSegmentOutputs(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CVelkMpeg2Demux::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkMpeg2Demux>(pUnk, phr);
}

CVelkMpeg2Demux::CVelkMpeg2Demux(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("Velkora Mpeg2 Demux Filter"), pUnk, &m_lock, CLSID_VelkMpeg2Demux, phr) {
  // -1 stands for no counter seen yet, so the first packet of a PID is not taken for a gap.
  m_continuity.fill(-1);
  m_pInput = new (std::nothrow) CDemuxInputPin(this, &m_lock, phr);
  if (!m_pInput && phr) *phr = E_OUTOFMEMORY;
}

CVelkMpeg2Demux::~CVelkMpeg2Demux() {
  delete m_pInput;
  for (CDemuxOutputPin* p : m_outputs) delete p;
  for (CDemuxOutputPin* p : m_retired) delete p;
}

STDMETHODIMP CVelkMpeg2Demux::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMpeg2Demultiplexer) return GetInterface(static_cast<IMpeg2Demultiplexer*>(this), ppv);
  if (riid == IID_IVelkDemuxControl) return GetInterface(static_cast<IVelkDemuxControl*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The input first, then the outputs in the order they were made.
int CVelkMpeg2Demux::GetPinCount() {
  CAutoLock lock(&m_pinsLock);
  return 1 + int(m_outputs.size());
}

CBasePin* CVelkMpeg2Demux::GetPin(int n) {
  CAutoLock lock(&m_pinsLock);
  if (n == 0) return m_pInput;
  if (n < 0 || size_t(n) > m_outputs.size()) return nullptr;
  return m_outputs[size_t(n - 1)];
}

STDMETHODIMP CVelkMpeg2Demux::Stop() {
  CAutoLock lock(&m_lock);
  // The base class stops the pins first, which frees a streaming thread blocked on an output.
  // Taking m_receiveLock before that could wait for such a thread forever.
  HRESULT hr = CBaseFilter::Stop();
  CAutoLock stream(&m_receiveLock);
  ResetStreaming();
  return hr;
}

STDMETHODIMP CVelkMpeg2Demux::Pause() {
  CAutoLock lock(&m_lock);
  // Only a start from stopped resets; going from running to paused keeps the assembly state and
  // the statistics.
  const bool starting = m_State == State_Stopped;
  if (starting) {
    CAutoLock stream(&m_receiveLock);
    ResetStreaming();
    m_stats.Clear();
    // Fixed for the whole run, so a time base set meanwhile does not shift the stamps halfway.
    m_runTimeBase = m_timeBase.load();
  }
  HRESULT hr = CBaseFilter::Pause();
  if (SUCCEEDED(hr) && starting) {
    // Pulling starts after the base Pause, since Puller::Receive turns samples away while the
    // filter counts as stopped.
    HRESULT pull = m_pInput->StartPulling();
    if (FAILED(pull)) return pull;
  }
  return hr;
}

// The caller holds m_pinsLock.
CDemuxOutputPin* CVelkMpeg2Demux::FindOutput(LPCWSTR name) {
  for (CDemuxOutputPin* p : m_outputs)
    if (SameName(p->Name(), name)) return p;
  return nullptr;
}

STDMETHODIMP CVelkMpeg2Demux::CreateOutputPin(AM_MEDIA_TYPE* pMediaType, LPWSTR pszPinName, IPin** ppIPin) {
  if (!ppIPin) return E_POINTER;
  *ppIPin = nullptr;
  if (!pMediaType || !pszPinName || !*pszPinName) return E_INVALIDARG;
  if (pMediaType->cbFormat && !pMediaType->pbFormat) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  HRESULT hr = S_OK;
  CMediaType mt(*pMediaType, &hr);
  if (FAILED(hr)) return hr;
  CDemuxOutputPin* pin = nullptr;
  {
    CAutoLock pins(&m_pinsLock);
    if (FindOutput(pszPinName) || SameName(pszPinName, m_pInput->Name())) return VFW_E_DUPLICATE_NAME;
    if (m_outputs.size() >= kMaxOutputs) return E_OUTOFMEMORY;
    pin = new (std::nothrow) CDemuxOutputPin(this, &m_lock, &hr, pszPinName, mt);
    if (!pin) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete pin;
      return hr;
    }
    try {
      m_outputs.push_back(pin);
    } catch (...) {
      delete pin;
      return E_OUTOFMEMORY;
    }
  }
  IncrementPinVersion();
  MapsChanged();
  *ppIPin = pin;
  pin->AddRef();
  return S_OK;
}

STDMETHODIMP CVelkMpeg2Demux::SetOutputPinMediaType(LPWSTR pszPinName, AM_MEDIA_TYPE* pMediaType) {
  if (!pszPinName || !pMediaType) return E_INVALIDARG;
  if (pMediaType->cbFormat && !pMediaType->pbFormat) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  CDemuxOutputPin* pin;
  {
    CAutoLock pins(&m_pinsLock);
    pin = FindOutput(pszPinName);
  }
  if (!pin) return E_INVALIDARG;
  HRESULT hr = S_OK;
  CMediaType mt(*pMediaType, &hr);
  if (FAILED(hr)) return hr;
  return pin->SetOfferedType(mt);
}

STDMETHODIMP CVelkMpeg2Demux::DeleteOutputPin(LPWSTR pszPinName) {
  if (!pszPinName) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  CDemuxOutputPin* pin;
  {
    CAutoLock pins(&m_pinsLock);
    pin = FindOutput(pszPinName);
  }
  if (!pin) return E_INVALIDARG;
  if (IPin* peer = pin->GetConnected()) {
    peer->AddRef();
    if (m_pGraph) {
      m_pGraph->Disconnect(peer);
      m_pGraph->Disconnect(pin);
    } else {
      peer->Disconnect();
      pin->Disconnect();
    }
    peer->Release();
  }
  {
    CAutoLock pins(&m_pinsLock);
    // The pin is kept in m_retired until the filter goes, since routes name it until the next
    // refresh and callers may still hold it. It is added there before it leaves m_outputs, so
    // running out of memory leaves it listed.
    try {
      m_retired.push_back(pin);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    m_outputs.erase(std::find(m_outputs.begin(), m_outputs.end(), pin));
  }
  IncrementPinVersion();
  MapsChanged();
  return S_OK;
}

STDMETHODIMP CVelkMpeg2Demux::SetParam(DWORD id, DWORD* pValue) {
  if (!pValue) return E_POINTER;
  switch (id) {
    case VELK_DEMUX_PARAM_VIDEO_MODE:
      m_videoMode = *pValue;
      return S_OK;
    case VELK_DEMUX_PARAM_TIME_BASE:
      if (*pValue != VELK_DEMUX_TIME_FROM_FIRST && *pValue != VELK_DEMUX_TIME_RAW) return E_INVALIDARG;
      m_timeBase = *pValue;  // from the next start
      return S_OK;
  }
  return E_INVALIDARG;
}

STDMETHODIMP CVelkMpeg2Demux::GetParam(DWORD id, DWORD* pValue) {
  if (!pValue) return E_POINTER;
  switch (id) {
    case VELK_DEMUX_PARAM_VIDEO_MODE:
      *pValue = m_videoMode;
      return S_OK;
    case VELK_DEMUX_PARAM_TIME_BASE:
      *pValue = m_timeBase;
      return S_OK;
  }
  return E_INVALIDARG;
}

STDMETHODIMP CVelkMpeg2Demux::GetStatistics(VELK_DEMUX_STATISTICS* pStats) {
  if (!pStats) return E_POINTER;
  pStats->cbInput = m_stats.input;
  pStats->cPackets = m_stats.packets;
  pStats->cbSkipped = m_stats.skipped;
  pStats->cContinuityErrors = m_stats.continuity;
  pStats->cDamagedUnits = m_stats.damaged;
  pStats->cSectionCrcErrors = m_stats.crc;
  pStats->cSamplesDelivered = m_stats.delivered;
  return S_OK;
}

void CVelkMpeg2Demux::Stats::Clear() {
  input = packets = skipped = 0;
  continuity = damaged = crc = delivered = 0;
}

// ---------------------------------------------------------------------------
// Streaming

void CVelkMpeg2Demux::ResetStreaming() {
  // The callers hold m_receiveLock. The routes themselves stay; only what they have assembled so
  // far is dropped.
  m_sync.Reset();
  m_clock.Reset();
  m_continuity.fill(-1);
  for (Route& r : m_routes) {
    if (r.pes) r.pes->Reset();
    if (r.sections) r.sections->Reset();
  }
  CAutoLock pins(&m_pinsLock);
  for (CDemuxOutputPin* p : m_outputs) p->ResetStreaming();
}

// Takes the pins' maps over when one changed: routes that stay keep their
// assembly state, new ones start clean, the pins that lost one start their
// next sample with a discontinuity. Out of memory, the routes stay as they
// were and the next packet tries again.
bool CVelkMpeg2Demux::RefreshRoutes() {
  // Read before the maps: a change made while the routes are built leaves m_mapVersion ahead, and
  // the next call builds them again.
  const uint64_t version = m_mapVersion.load();
  if (version == m_routesVersion) return true;
  std::vector<Route> next;
  try {
    std::vector<Route> wanted;
    {
      CAutoLock pins(&m_pinsLock);
      CAutoLock maps(&m_mapLock);
      for (CDemuxOutputPin* pin : m_outputs) {
        for (const PID_MAP& m : pin->MapLocked()) {
          Route r;
          r.pin = pin;
          r.pid = uint16_t(m.ulPID);
          r.content = m.MediaSampleContent;
          wanted.push_back(std::move(r));
        }
      }
    }
    next = TakeOverRoutes(m_routes, std::move(wanted), [](Route& r) { EquipRoute(r); });
  } catch (...) {
    return false;
  }
  for (Route& old : m_routes) {
    if (old.pes || old.sections) old.pin->MarkDiscontinuity();  // taken-over routes have none
    old.pin->FlushQueued();  // packets gathered so far go out under the old map
  }
  m_routed.fill(0);
  // A PID that no old route had may have an outdated counter, which would show up as a gap.
  for (const Route& r : next) {
    if (m_routed[r.pid] == 0 && std::none_of(m_routes.begin(), m_routes.end(),
                                             [&](const Route& o) { return o.pid == r.pid; }))
      m_continuity[r.pid] = -1;  // a PID followed anew
    // The count stops at 255, because a wrap to 0 would make ProcessPacket skip the PID.
    if (m_routed[r.pid] < 255) m_routed[r.pid]++;
  }
  m_routes = std::move(next);
  m_routesVersion = version;
  return true;
}

HRESULT CVelkMpeg2Demux::ProcessSample(IMediaSample* pSample) {
  BYTE* data = nullptr;
  if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
  const long size = pSample->GetActualDataLength();
  if (size <= 0) return S_OK;
  if (pSample->IsDiscontinuity() == S_OK) {
    // Whatever was in progress does not continue here.
    m_sync.Break();
    for (Route& r : m_routes) {
      if (r.pes) r.pes->Damage();
      if (r.sections) r.sections->Damage();
    }
    m_continuity.fill(-1);
  }
  m_stats.input += uint64_t(size);
  RefreshRoutes();
  m_sync.Feed(data, size_t(size), [this](const uint8_t* p) { ProcessPacket(p); });
  m_stats.skipped += m_sync.TakeSkipped();
  for (Route& r : m_routes) r.pin->FlushQueued();
  // The sample went out under the maps before; the new ones could not be
  // taken over.
  return RefreshRoutes() ? S_OK : E_OUTOFMEMORY;
}

void CVelkMpeg2Demux::DamagePid(uint16_t pid) {
  for (Route& r : m_routes) {
    if (r.pid != pid) continue;
    if (r.pes) r.pes->Damage();
    if (r.sections) r.sections->Damage();
    r.pin->MarkDiscontinuity();
  }
}

void CVelkMpeg2Demux::ProcessPacket(const uint8_t* p) {
  m_stats.packets++;
  // Asked for each packet because a delivery can change a map on this very thread: the PSI parser
  // maps a program's PID while it receives the PAT. The new route then works from the next packet
  // on, and the loops over m_routes below do not see it change under them.
  RefreshRoutes();
  // The PID is 13 bits: 0x41 0x00 gives 0x0100. It is read by hand since raw packets go out before
  // the header is checked.
  const uint16_t pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
  if (!m_routed[pid]) return;
  // Whole packets go out as they came, damaged or repeated ones too.
  for (Route& r : m_routes)
    if (r.pid == pid && r.content == MEDIA_TRANSPORT_PACKET) r.pin->Queue(p, velkbits::kTsPacketSize);
  velkbits::TsPacket t;
  if (!velkbits::ReadTsPacket(p, &t)) {
    DamagePid(pid);
    m_continuity[pid] = -1;
    return;
  }
  if (t.pid == velkbits::kTsNullPid) return;
  // The packet is marked as damaged in transit. Forgetting the counter keeps the next packet from
  // being counted as a continuity error too.
  if (t.error) {
    m_stats.damaged++;
    DamagePid(t.pid);
    m_continuity[t.pid] = -1;
    return;
  }
  // Only packets with payload advance the 4-bit counter. After 15 comes 0; a 2 there counts as one
  // gap, and a second 15 is a repeat and is dropped. A set discontinuity flag or no earlier
  // counter lets any value pass.
  if (t.has_payload) {
    const int last = m_continuity[t.pid];
    if (last >= 0 && !t.discontinuity) {
      if (t.continuity == last) return;  // a repeated packet
      if (t.continuity != ((last + 1) & 0x0F)) {
        m_stats.continuity++;
        DamagePid(t.pid);
      }
    }
    m_continuity[t.pid] = int8_t(t.continuity);
  }
  for (Route& r : m_routes) {
    if (r.pid != t.pid) continue;
    switch (r.content) {
      case MEDIA_TRANSPORT_PACKET:
        break;  // above
      case MEDIA_TRANSPORT_PAYLOAD:
        if (t.has_payload) r.pin->Queue(t.payload, t.payload_size);
        break;
      case MEDIA_ELEMENTARY_STREAM:
        if (t.scrambling) break;  // nothing to read in it
        if (r.pes && !r.pes->Push(t, [&](const velkbits::PesPacket& u) { DeliverPes(r, u); })) m_stats.damaged++;
        break;
      case MEDIA_MPEG2_PSI: {
        if (!r.sections) break;
        velkbits::CPsiSectionAssembler::Result res = r.sections->Push(t, [&](const uint8_t* s, size_t n) {
          r.pin->DeliverUnit(s, n, nullptr, nullptr, true);
        });
        m_stats.damaged += res.damaged;
        m_stats.crc += res.crc_errors;
        break;
      }
    }
  }
}

// Gives the start time, or false for a unit without a time stamp. Counted from the first stamp,
// one 90000 ticks later becomes 10000000, one second; multiplying first turns a single tick into
// 111 and not 0. One clock serves all PIDs, so the streams stay aligned.
bool CVelkMpeg2Demux::PesTime(const velkbits::PesPacket& unit, REFERENCE_TIME* t) {
  if (!unit.has_pts) return false;
  int64_t ticks = m_clock.Extend(unit.pts);
  if (m_runTimeBase == VELK_DEMUX_TIME_FROM_FIRST) ticks -= m_clock.first();
  *t = REFERENCE_TIME(ticks) * 1000 / 9;  // 90 kHz to 100 ns
  return true;
}

void CVelkMpeg2Demux::DeliverPes(Route& route, const velkbits::PesPacket& unit) {
  REFERENCE_TIME start = 0;
  const bool timed = PesTime(unit, &start);
  CDemuxOutputPin* pin = route.pin;
  switch (pin->Kind()) {
    case StreamKind::kH264:
      // The packet's random access flag need not be set on every key picture, so the payload is
      // searched for an IDR as well.
      pin->DeliverUnit(unit.payload, unit.size, timed ? &start : nullptr, nullptr,
                       unit.random_access || H264HasIdr(unit.payload, unit.size));
      return;
    case StreamKind::kAdts: {
      // One ADTS frame per sample, each timed from the PES time stamp on
      // by the samples before it.
      size_t pos = 0;
      // Times come from the running total, so rounding does not add up: at 44100 Hz three frames
      // of 1024 samples end at 696598, where three steps of 232199 would give 696597.
      int64_t samples = 0;
      REFERENCE_TIME t = start;
      AdtsFrame f;
      while (pos < unit.size && ParseAdts(unit.payload + pos, unit.size - pos, &f)) {
        samples += f.samples;
        REFERENCE_TIME stop = start + samples * UNITS / f.sample_rate;
        pin->DeliverUnit(unit.payload + pos, f.size, timed ? &t : nullptr, timed ? &stop : nullptr, true);
        t = stop;
        pos += f.size;
      }
      // Only a payload that did not parse from its first byte keeps the time and sync point; a
      // rest after good frames has neither.
      if (pos < unit.size) {
        // Not ADTS (or a frame cut short): the rest as it is.
        pin->DeliverUnit(unit.payload + pos, unit.size - pos, pos == 0 && timed ? &start : nullptr, nullptr,
                         pos == 0);
      }
      return;
    }
    case StreamKind::kAudio:
      pin->DeliverUnit(unit.payload, unit.size, timed ? &start : nullptr, nullptr, true);
      return;
    case StreamKind::kOther:
      pin->DeliverUnit(unit.payload, unit.size, timed ? &start : nullptr, nullptr, unit.random_access);
      return;
  }
}

void CVelkMpeg2Demux::FlushAllPending() {
  for (Route& r : m_routes) {
    // At the end no later packet comes to complete a unit, so what is pending goes out now.
    if (r.pes && !r.pes->Flush([&](const velkbits::PesPacket& u) { DeliverPes(r, u); })) m_stats.damaged++;
    r.pin->FlushQueued();
  }
}

void CVelkMpeg2Demux::AddDefaultOutput() {
  {
    CAutoLock pins(&m_pinsLock);
    // The lock ends with this block: CreateOutputPin takes m_lock before m_pinsLock, and holding
    // m_pinsLock across the call would turn that order round.
    if (!m_outputs.empty()) return;
  }
  CMediaType mt;
  mt.SetType(&MEDIATYPE_MPEG2_SECTIONS);
  mt.SetSubtype(&MEDIASUBTYPE_NULL);
  mt.SetFormatType(&FORMAT_None);
  IPin* pin = nullptr;
  if (FAILED(CreateOutputPin(&mt, const_cast<LPWSTR>(u"PSI"), &pin)) || !pin) return;
  // PID 0 carries the PAT, from which a PSI parser on this pin learns the other PIDs to map.
  ULONG pid = 0;
  static_cast<CDemuxOutputPin*>(pin)->MapPID(1, &pid, MEDIA_MPEG2_PSI);
  pin->Release();
}

void CVelkMpeg2Demux::ReleaseOutputBuffers() {
  for (CDemuxOutputPin* p : ConnectedOutputs())
    if (IMemAllocator* a = p->PeekAllocator()) a->Decommit();
}

// A copy of the list lets callers deliver without m_pinsLock. The pointers stay valid even if a
// pin is deleted meanwhile, as m_retired keeps it.
std::vector<CDemuxOutputPin*> CVelkMpeg2Demux::ConnectedOutputs() {
  std::vector<CDemuxOutputPin*> outputs;
  CAutoLock pins(&m_pinsLock);
  for (CDemuxOutputPin* p : m_outputs)
    if (p->IsConnected()) outputs.push_back(p);
  return outputs;
}

HRESULT CVelkMpeg2Demux::EndOfInput() {
  RefreshRoutes();
  // The last packets and the pending units must go out before the end of stream, after which a pin
  // takes no more data.
  m_sync.Finish([this](const uint8_t* p) { ProcessPacket(p); });
  m_stats.skipped += m_sync.TakeSkipped();
  FlushAllPending();
  for (CDemuxOutputPin* p : ConnectedOutputs()) p->DeliverEndOfStream();
  return S_OK;
}

HRESULT CVelkMpeg2Demux::BeginFlushOutputs() {
  for (CDemuxOutputPin* p : ConnectedOutputs()) p->DeliverBeginFlush();
  return S_OK;
}

HRESULT CVelkMpeg2Demux::EndFlushOutputs() {
  {
    // Waits for a sample in progress and resets; the lock is let go before the calls downstream.
    CAutoLock stream(&m_receiveLock);
    ResetStreaming();
  }
  for (CDemuxOutputPin* p : ConnectedOutputs()) p->DeliverEndFlush();
  return S_OK;
}

HRESULT CVelkMpeg2Demux::NewSegmentOutputs(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  for (CDemuxOutputPin* p : ConnectedOutputs()) p->DeliverNewSegment(tStart, tStop, dRate);
  return S_OK;
}

}  // namespace velktsdemux
