/*
 * Takes samples on the video, audio and teletext input pins, passes them to the engine and sends
 * the packets it calls back with downstream as one transport stream. Connecting and disconnecting
 * pins fills in the program record, and Pause starts the engine with that record and the PIDs.
 * HandleSample passes audio and teletext straight on, while video bytes gather on their pin until
 * FlushVideo can cut out whole access units. Stop and the last end of stream both drain through
 * Finish. Each pin's m_receive guards its gathered bytes and is held across engine calls, so
 * inputs must be closed before another thread waits for that lock.
 */
#include "ts_filter.h"

#include <cstdio>
#include <cstring>

#include "avc1_annexb.h"
#include "dvdmedia.h"

#include "ksmedia.h"

namespace vlqtsmux {

namespace {

// Indexed by stream kind, in the same order as the arrays of the program record; MakePins builds
// pin names such as P0Audio1In from it.
const char16_t* const kKindNames[4] = {u"Video0", u"Audio1", u"Audio2", u"Teletext"};

// The stream type an input of this kind carries the media type as; 0 when
// it takes no such type.
int StreamTypeFor(int kind, const CMediaType* pmt) {
  const TsStreamType* row = FindStreamType(MediaOf(kind), *pmt->Type(), *pmt->Subtype());
  return row ? row->stream_type : 0;
}

// Converts 100 ns units to 90 kHz ticks, rounding towards zero: 400000 (40 ms) gives 3600, and
// 333333 gives 2999.
int64_t To90k(REFERENCE_TIME t) { return t * 9 / 1000; }

// The NAL length size and the parameter sets (with start codes) of an
// 'AVC1' format block: MPEG2VIDEOINFO whose flags give the length size and
// whose sequence header holds each set after a 16-bit length. False for
// anything else.
bool ReadAvc1Format(const CMediaType* pmt, int* nal_length, std::vector<uint8_t>* sets) {
  // Both results are written only after every check has passed, so on false the caller's values
  // are unchanged.
  if (*pmt->FormatType() != FORMAT_MPEG2Video || !pmt->Format()) return false;
  const size_t size = pmt->FormatLength();
  const size_t head = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  if (size < head) return false;
  const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(pmt->Format());
  const DWORD n = info->dwFlags;
  if (n != 1 && n != 2 && n != 4) return false;
  const size_t seq = info->cbSequenceHeader;
  // Written as a subtraction because size is already known to be at least head, so it cannot wrap,
  // and the declared header length is held to the bytes really present.
  if (seq > size - head) return false;
  std::vector<uint8_t> out;
  if (!ParameterSetsToStartCodes(pmt->Format() + head, seq, &out)) return false;
  *nal_length = int(n);
  *sets = std::move(out);
  return true;
}

// The engine's answer to an input as a result for the upstream filter.
HRESULT InputResult(int r) {
  if (r == 0) return S_OK;
  return r == 2 ? E_OUTOFMEMORY : VFW_E_WRONG_STATE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pins

CMuxInputPin::CMuxInputPin(CVelkTSMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int program,
                           int number)
    : CBaseInputPin(u"TSMuxInputPin", pFilter, pLock, phr, pName), m_pMux(pFilter), m_program(program),
      m_number(number) {}

// Besides judging the type, this records an accepted one in the program record, so a call has a
// lasting effect.
HRESULT CMuxInputPin::CheckMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  if (!pmt) return S_FALSE;
  const int kind = Kind();
  const int type = StreamTypeFor(kind, pmt);
  if (!type) return S_FALSE;
  // An AVC1 type is refused here when its format block cannot be read, because Pause reads the
  // block again without looking at the result.
  if (kind == kVideo && *pmt->Subtype() == MEDIASUBTYPE_AVC1) {
    // Length-prefixed units need the length size and the parameter sets.
    int n = 0;
    std::vector<uint8_t> sets;
    if (!ReadAvc1Format(pmt, &n, &sets)) return S_FALSE;
  }
  if (size_t(m_program) < m_pMux->m_programs.size()) {
    TsProgramRecord& r = m_pMux->m_programs[size_t(m_program)];
    r.present[kind] = 1;
    // Teletext is only marked present: stream_type has three slots, for video and the two audio
    // kinds.
    if (kind < kTeletext) r.stream_type[kind] = type;
  }
  return S_OK;
}

// Takes back what CheckMediaType recorded, so the next engine start leaves this stream out. The
// size check matters when pins are removed while no program record exists.
HRESULT CMuxInputPin::BreakConnect() {
  if (size_t(m_program) < m_pMux->m_programs.size()) {
    TsProgramRecord& r = m_pMux->m_programs[size_t(m_program)];
    const int kind = Kind();
    r.present[kind] = 0;
    if (kind < kTeletext) r.stream_type[kind] = 0;
  }
  return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CMuxInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Only S_OK goes on. The base class answers S_FALSE while the pin is flushing, and such a sample
  // must not reach the engine.
  if (hr != S_OK) return hr;
  return m_pMux->HandleSample(this, pSample);
}

STDMETHODIMP CMuxInputPin::EndOfStream() {
  if (m_pMux->IsStopped()) return S_OK;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pMux->InputEnded(this);
}

CMuxOutputPin::CMuxOutputPin(CVelkTSMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(u"TSMuxOutputPin", pFilter, pLock, phr, u"MuxOut") {}

HRESULT CMuxOutputPin::CheckMediaType(const CMediaType* pmt) {
  return (*pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == MEDIASUBTYPE_MPEG2_TRANSPORT) ? S_OK : S_FALSE;
}

HRESULT CMuxOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition != 0) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Stream);
  pmt->SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  return S_OK;
}

// Asks for two buffers of 1 MiB and fails the connection if the allocator grants less, because
// Output sends a block only when it fits into one sample.
HRESULT CMuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  pProps->cBuffers = 2;
  pProps->cbBuffer = 0x100000;
  pProps->cbAlign = 1;
  pProps->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < 2 || actual.cbBuffer < 0x100000) return E_INVALIDARG;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CVelkTSMuxFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkTSMuxFilter>(pUnk, phr);
}

// Begins with one program, so the input pins exist before anyone calls the settings interface.
CVelkTSMuxFilter::CVelkTSMuxFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(u"Velkora TS Multiplexer Filter", pUnk, &m_lock, CLSID_VelkTSMux) {
  if (SetProgramCount(1) != S_OK && phr) *phr = E_OUTOFMEMORY;
}

CVelkTSMuxFilter::~CVelkTSMuxFilter() {
  // The engine's callback uses m_pOutput, so its thread has to be joined before any pin is
  // deleted.
  m_engine.Stop();
  RemovePins();
  delete m_pOutput;
}

STDMETHODIMP CVelkTSMuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Both interface ids are answered with the same IVelkTSMux1 pointer.
  if (riid == IID_IVelkTSMux || riid == IID_IVelkTSMux1) return GetInterface(static_cast<IVelkTSMux1*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the output pin on first use. The count is the inputs plus that one pin.
int CVelkTSMuxFilter::GetPinCount() {
  if (!m_pOutput) {
    HRESULT hr = S_OK;
    m_pOutput = new (std::nothrow) CMuxOutputPin(this, &m_lock, &hr);
  }
  return int(m_inputs.size()) + 1;
}

CBasePin* CVelkTSMuxFilter::GetPin(int n) {
  // Called for its side effect of creating the output pin. Position 0 is the output and input i
  // sits at position i + 1.
  GetPinCount();
  if (n == 0) return m_pOutput;
  if (n > 0 && size_t(n) <= m_inputs.size()) return m_inputs[size_t(n - 1)];
  return nullptr;
}

void CVelkTSMuxFilter::RemovePins() {
  for (CMuxInputPin* p : m_inputs) {
    if (p->IsConnected()) {
      // The other side is disconnected first, then ours, so no peer is left connected to a pin
      // that is about to be deleted.
      if (IPin* other = p->GetConnected()) other->Disconnect();
      p->Disconnect();
    }
    delete p;
  }
  m_inputs.clear();
  // Tells enumerators already handed out that their view of the pins is out of date.
  IncrementPinVersion();
}

HRESULT CVelkTSMuxFilter::MakePins(int count) {
  for (int prog = 0; prog < count; ++prog) {
    for (int k = 0; k < kStreamKinds; ++k) {
      char16_t name[32];
      std::u16string n = u"P" + std::u16string(1, char16_t(u'0' + prog)) + kKindNames[k] + u"In";
      std::char_traits<char16_t>::copy(name, n.c_str(), n.size() + 1);
      HRESULT hr = S_OK;
      auto* pin = new (std::nothrow)
          CMuxInputPin(this, &m_lock, &hr, name, prog, int(m_inputs.size()));
      if (!pin || FAILED(hr)) {
        delete pin;
        // All or nothing: pins made before the failure are removed too.
        RemovePins();
        return S_FALSE;
      }
      m_inputs.push_back(pin);
    }
  }
  IncrementPinVersion();
  return S_OK;
}

// Frame duration in 100 ns units, 400000 at 25 frames per second, which is also the rate assumed
// without a program.
int64_t CVelkTSMuxFilter::FrameDuration100() const {
  const double rate = m_programs.empty() ? 25 : FrameRateOf(m_programs[0].frame_rate);
  return int64_t(10000000 / rate);
}

STDMETHODIMP CVelkTSMuxFilter::Pause() {
  CAutoLock lock(&m_lock);
  // Only the step from stopped resets the pins and starts the engine; pausing a running graph
  // keeps gathered bytes and end marks.
  if (m_State == State_Stopped) {
    m_endsExpected = 0;
    m_eosSent = false;
    m_stopping = false;
    for (CMuxInputPin* p : m_inputs) {
      // InputEnded compares against this count, so unconnected pins never hold up the end of the
      // stream.
      m_endsExpected += p->IsConnected() ? 1 : 0;
      p->m_gather.clear();
      p->m_marks.clear();
      p->m_ended = false;
      p->m_nalLength = 0;
      p->m_paramSets.clear();
      if (p->IsConnected() && p->Kind() == kVideo && p->CurrentMediaType().subtype == MEDIASUBTYPE_AVC1)
        ReadAvc1Format(&p->CurrentMediaType(), &p->m_nalLength, &p->m_paramSets);
    }
    if (m_programCount == 1 && !m_programs.empty()) {
      // Started before the base class activates the pins, since HandleSample refuses samples while
      // the engine is not running.
      m_engine.Start(m_programs[0], m_pids, m_engine.padding(),
                     [this](const uint8_t* d, size_t n) { Output(d, n); });
    }
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CVelkTSMuxFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  return CBaseFilter::Run(tStart);
}

STDMETHODIMP CVelkTSMuxFilter::Stop() {
  CAutoLock lock(&m_lock);
  if (m_State == State_Stopped) return S_OK;
  // Inputs first, so nothing new arrives and no writer waits for space;
  // what is gathered and queued still goes out while the output pin is
  // active.
  m_stopping = true;
  m_engine.CloseInputs();
  for (CMuxInputPin* p : m_inputs) {
    if (p->IsConnected()) p->Inactive();
  }
  Finish();
  return CBaseFilter::Stop();
}

// Reached from Stop and from the last end of stream, possibly at once; m_finishLock lets one drain
// and the other then finds the engine stopped.
void CVelkTSMuxFilter::Finish() {
  CAutoLock fin(&m_finishLock);
  if (!m_engine.running()) return;
  // Must come before the receive locks: a pin's thread may hold its lock while waiting for buffer
  // space, and closing the inputs makes it give up.
  m_engine.CloseInputs();
  for (CMuxInputPin* p : m_inputs) p->m_receive.Lock();
  if (m_engine.running()) {
    // With every receive lock held no sample can slip in between this last flush and the engine's
    // stop.
    FlushAllVideo();
    m_engine.Stop();
  }
  for (CMuxInputPin* p : m_inputs) p->m_receive.Unlock();
}

void CVelkTSMuxFilter::Output(const uint8_t* data, size_t len) {
  if (!m_pOutput || !m_pOutput->IsConnected()) return;
  IMediaSample* sample = nullptr;
  // Waits for a free buffer, so a slow downstream filter holds back the engine's output. It fails
  // once the allocator is decommitted, and the block is then not sent.
  if (FAILED(m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return;
  BYTE* p = nullptr;
  if (SUCCEEDED(sample->GetPointer(&p)) && p && size_t(sample->GetSize()) >= len) {
    memcpy(p, data, len);
    sample->SetActualDataLength(LONG(len));
    sample->SetTime(nullptr, nullptr);
    m_pOutput->Deliver(sample);
  }
  sample->Release();
}

// Cuts the gathered bytes into access units and feeds them to the engine. Unless `all` is set the
// last unit stays, as its end is known only when the next one begins: starts 0, 5000 and 9000 in
// 9400 bytes send two units and keep 400 bytes. The caller holds the pin's m_receive.
HRESULT CVelkTSMuxFilter::FlushVideo(CMuxInputPin* pin, bool all) {
  std::vector<uint8_t>& g = pin->m_gather;
  if (g.empty()) return S_OK;
  HRESULT result = S_OK;
  const int type = m_programs[0].stream_type[kVideo];
  std::vector<size_t> starts = SplitAccessUnits(type, g.data(), g.size());
  starts.push_back(g.size());
  const size_t units = all ? starts.size() - 1 : starts.size() - 2;
  const int64_t frame = To90k(FrameDuration100());
  // The time of the sample unit i began in; later units of one sample
  // follow it frame by frame.
  auto time_of = [&](size_t i, int64_t* t, bool* has) {
    *t = 0;
    *has = false;
    // Marks are in offset order, so the last one at or before the unit's start wins. With a mark
    // at offset 0, time 9000, and units at 0 and 4000, 25 frames per second gives 9000 and 12600.
    for (const CMuxInputPin::Mark& m : pin->m_marks) {
      if (m.offset > starts[i]) break;
      size_t since = 0;
      for (size_t j = 0; j < i; ++j) since += starts[j] >= m.offset ? 1 : 0;
      *t = m.time + int64_t(since) * frame;
      *has = m.has_time;
    }
  };
  for (size_t i = 0; i < units; ++i) {
    const size_t begin = starts[i], end = starts[i + 1];
    if (end <= begin) continue;
    int64_t t = 0;
    bool has = false;
    time_of(i, &t, &has);
    const HRESULT hr = InputResult(m_engine.Input(g.data() + begin, end - begin, t, t, kVideo, m_paused, has));
    // Keeps the first failure while the remaining units are still offered.
    if (SUCCEEDED(result)) result = hr;
  }
  if (all) {
    g.clear();
    pin->m_marks.clear();
    return result;
  }
  const size_t done = starts[units];
  if (!done) return result;
  std::vector<CMuxInputPin::Mark> kept;
  int64_t t = 0;
  bool has = false;
  time_of(units, &t, &has);
  // The kept unit moves to offset 0 with the time worked out for it, so later units go on counting
  // from there. Marks inside the kept bytes shift down by what was erased.
  kept.push_back({0, t, has});
  for (const CMuxInputPin::Mark& m : pin->m_marks) {
    if (m.offset > done) kept.push_back({m.offset - done, m.time, m.has_time});
  }
  g.erase(g.begin(), g.begin() + long(done));
  pin->m_marks.swap(kept);
  return result;
}

void CVelkTSMuxFilter::FlushAllVideo() {
  for (CMuxInputPin* p : m_inputs) {
    if (p->Kind() == kVideo && p->IsConnected()) FlushVideo(p, true);
  }
}

HRESULT CVelkTSMuxFilter::HandleSample(CMuxInputPin* pin, IMediaSample* pSample) {
  if (!pSample) return E_UNEXPECTED;
  // Only this pin's lock: a write waiting for space holds up no other pin,
  // and Stop closes the inputs before it takes the lock.
  CAutoLock pl(&pin->m_receive);
  // Checked under the pin's lock, so a sample that waited out the drain in Finish is refused
  // afterwards.
  if (m_stopping) return VFW_E_WRONG_STATE;
  if (!m_engine.running()) return E_UNEXPECTED;
  if (pin->m_ended) return VFW_E_SAMPLE_REJECTED_EOS;
  BYTE* data = nullptr;
  if (FAILED(pSample->GetPointer(&data)) || !data) return S_FALSE;
  const LONG len = pSample->GetActualDataLength();
  if (len <= 0) return S_OK;
  const bool paused = m_paused;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample with a start but no stop time also counts as timed, since GetTime then returns a
  // success code.
  const bool has_time = SUCCEEDED(pSample->GetTime(&start, &stop));
  int64_t t = has_time ? To90k(start) : 0;
  if (t < 0) t = 0;
  const bool sync = pSample->IsSyncPoint() == S_OK;
  int r = 0;
  switch (pin->Kind()) {
    case kVideo: {
      const uint8_t* bytes = data;
      size_t n = size_t(len);
      std::vector<uint8_t> converted;
      if (pin->m_nalLength) {
        velkbits::Avc1Conversion how;
        how.lengthSize = pin->m_nalLength;
        how.sets = velkbits::Avc1SetPlacement::kKeySampleWithoutSps;
        how.keySample = sync;
        if (!velkbits::AppendAvc1AsAnnexB(data, n, how, pin->m_paramSets, &converted)) return E_INVALIDARG;
        bytes = converted.data();
        n = converted.size();
        if (!n) return S_OK;
      }
      std::vector<uint8_t>& g = pin->m_gather;
      // Bytes that hold no access-unit boundary within the largest unit the
      // engine takes can never be handed on: refused, not kept.
      if (g.size() + n > m_engine.UnitLimit(kVideo)) {
        g.clear();
        pin->m_marks.clear();
        return VFW_E_BUFFER_OVERFLOW;
      }
      pin->m_marks.push_back({g.size(), t, has_time});
      g.insert(g.end(), bytes, bytes + n);
      return FlushVideo(pin, false);
    }
    case kAudio1:
    case kAudio2:
      // Audio times count only on sync points; other samples go in as untimed.
      r = m_engine.Input(data, size_t(len), sync ? t : 0, sync ? t : 0, pin->Kind(), paused, sync && has_time);
      break;
    default:
      // Timed teletext from before zero is dropped, whereas video and audio times are raised to 0.
      if (has_time && start < 0) return S_OK;
      r = m_engine.Input(data, size_t(len), t, t, kTeletext, paused, has_time);
      break;
  }
  // A unit larger than its whole buffer can never be written.
  return InputResult(r);
}

HRESULT CVelkTSMuxFilter::InputEnded(CMuxInputPin* pin) {
  {
    CAutoLock pl(&pin->m_receive);
    // Counted once per pin, however often it says so.
    if (pin->m_ended) return S_FALSE;
    pin->m_ended = true;
    // No further start code will come to close the held-back unit, so it is sent now, before the
    // engine is told that the stream has ended.
    if (pin->Kind() == kVideo && m_engine.running()) FlushVideo(pin, true);
    m_engine.EndStream(pin->Kind());
  }
  {
    CAutoLock el(&m_endLock);
    int ended = 0;
    for (CMuxInputPin* p : m_inputs) ended += p->m_ended ? 1 : 0;
    // Under m_endLock only one caller gets past this. With two connected pins the first end stops
    // here and the second goes on to finish.
    if (ended < m_endsExpected || m_eosSent) return S_FALSE;
    m_eosSent = true;
  }
  // Runs after both locks are released, because it takes every pin's lock, and before the end of
  // stream is delivered, so that all packets precede it.
  Finish();
  if (!m_pOutput) return S_FALSE;
  m_pOutput->DeliverEndOfStream();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Interfaces

STDMETHODIMP CVelkTSMuxFilter::GetPages(CAUUID* pPages) {
  return velk::GetSinglePage(pPages, CLSID_VelkTSMuxPropertyPage);
}

STDMETHODIMP CVelkTSMuxFilter::IsConfigurable(LONG* p) {
  if (!p) return S_FALSE;
  *p = m_engine.running() ? 0 : 1;
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::SetProgramCount(LONG lCount) {
  CAutoLock lock(&m_lock);
  // The unsigned cast turns negative counts into huge ones, so this single test leaves only 0 and
  // 1.
  if (ULONG(lCount) > 1) return S_FALSE;
  if (lCount == m_programCount) return S_OK;
  RemovePins();
  m_programs.clear();
  if (MakePins(lCount) != S_OK) {
    // Leaves the count matching the pins, which are gone, so a later call with 1 tries again.
    m_programCount = 0;
    return S_FALSE;
  }
  m_programs.assign(size_t(lCount), TsProgramRecord());
  m_programCount = lCount;
  if (lCount == 1) m_pids = TsPidSet();
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::GetProgramCount(LONG* p) {
  if (!p) return S_FALSE;
  *p = m_programCount;
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::GetMaxProgramCount(LONG* p) {
  if (!p) return S_FALSE;
  *p = 1;
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::SetProgramSettings(LONG lProgram, const TsMuxProgramSettings* s) {
  CAutoLock lock(&m_lock);
  if (lProgram < 0 || lProgram >= m_programCount || !s) return S_FALSE;
  TsProgramRecord& r = m_programs[size_t(lProgram)];
  r.kbps[0] = s->lVideoBitrate;
  r.kbps[1] = s->lAudio1Bitrate;
  r.kbps[2] = s->lAudio2Bitrate;
  r.kbps[3] = s->lTeletextBitrate;
  r.frame_rate = s->lFrameRate;
  // Puts the PIDs back to their defaults, so SetProgramPids has to be called after this, not
  // before.
  if (m_programCount == 1) m_pids = TsPidSet();
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::GetProgramSettings(LONG lProgram, TsMuxProgramSettings* s) {
  CAutoLock lock(&m_lock);
  if (lProgram < 0 || lProgram >= m_programCount || !s) return S_FALSE;
  const TsProgramRecord& r = m_programs[size_t(lProgram)];
  s->lVideoBitrate = r.kbps[0];
  s->lAudio1Bitrate = r.kbps[1];
  s->lAudio2Bitrate = r.kbps[2];
  s->lTeletextBitrate = r.kbps[3];
  s->lFrameRate = r.frame_rate;
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::SetPaddingPackets(LONG lPadding) {
  m_engine.SetPadding(lPadding != 0);
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::GetPaddingPackets(LONG* p) {
  if (!p) return E_FAIL;
  *p = m_engine.padding() ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::SetProgramPids(LONG lProgram, const TsMuxProgramPids* p) {
  CAutoLock lock(&m_lock);
  if (lProgram != 0 || m_programCount != 1 || !p) return E_FAIL;
  auto take = [](LONG v, int32_t* dst) {
    // PIDs below 0x10 are kept for tables and reserved uses, and 0x1FFF marks null packets. A
    // value out of range leaves the present PID alone and the call still succeeds.
    if (v >= 0x10 && v <= 0x1FFE) *dst = v;
  };
  take(p->lVideoPid, &m_pids.pid[0]);
  take(p->lAudio1Pid, &m_pids.pid[1]);
  take(p->lAudio2Pid, &m_pids.pid[2]);
  take(p->lTeletextPid, &m_pids.pid[3]);
  take(p->lPcrPid, &m_pids.pcr);
  take(p->lPmtPid, &m_pids.pmt);
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::GetProgramPids(LONG lProgram, TsMuxProgramPids* p) {
  CAutoLock lock(&m_lock);
  if (lProgram != 0 || m_programCount != 1 || !p) return E_FAIL;
  p->lVideoPid = m_pids.pid[0];
  p->lAudio1Pid = m_pids.pid[1];
  p->lAudio2Pid = m_pids.pid[2];
  p->lTeletextPid = m_pids.pid[3];
  p->lPcrPid = m_pids.pcr;
  p->lPmtPid = m_pids.pmt;
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::SetPause(LONG lPause) {
  if (lPause != 0 && lPause != 1) return E_FAIL;
  // Takes effect on the next input. Video reads the flag when a unit is flushed, not when its
  // bytes arrived.
  m_paused = lPause == 1;
  return S_OK;
}

STDMETHODIMP CVelkTSMuxFilter::GetPause(LONG* p) {
  if (!p) return S_FALSE;
  *p = m_paused ? 1 : 0;
  return S_OK;
}

}  // namespace vlqtsmux
