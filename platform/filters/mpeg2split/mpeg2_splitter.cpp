/*
 * Splits an MPEG program or system stream, pulled through IAsyncReader, into one output pin per
 * stream found. Connecting the input scans the file and builds the pins; pausing starts a worker
 * thread that reads packets from the cursor, stamps them relative to the current segment and hands
 * them to the pins' output queues. Seeks and rate changes record a target, flush the queues and
 * raise m_generation, and the worker does the repositioning. m_streamLock guards that shared state
 * and is taken after m_filterLock where both are held.
 */
#include "mpeg2_splitter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "dvdmedia.h"
#include "evcode.h"
#include "mmreg.h"
#include "uuids.h"

namespace velkmpeg2split {

namespace {

constexpr WORD kWaveFormatMpeg = 0x0050;
// A PES packet carries at most this much payload.
constexpr LONG kBufferBytes = 65536;
constexpr LONG kVideoBuffers = 24;
constexpr LONG kAudioBuffers = 24;

// The async reader as a byte source; short reads are sized from the length.
class ReaderSource : public ByteSource {
 public:
  // Keeps a bare pointer; the filter's m_reader holds the lasting reference, so the source has to
  // go before that is released. If Length fails, m_length stays 0 and reads report the end.
  explicit ReaderSource(IAsyncReader* r) : m_r(r) {
    LONGLONG total = 0, available = 0;
    if (SUCCEEDED(m_r->Length(&total, &available))) m_length = std::max<LONGLONG>(total, 0);
  }
  int64_t Length() override { return m_length; }
  int64_t Read(int64_t offset, size_t n, uint8_t* out) override {
    if (offset < 0) return -1;
    if (offset >= m_length) return 0;
    // Clips to the file's end and to 2^30 so the count fits a LONG: with a length of 1000, a read
    // of 200 at offset 900 asks for 100 bytes.
    const LONG k = LONG(std::min<int64_t>({int64_t(n), m_length - offset, int64_t(1) << 30}));
    return m_r->SyncRead(offset, k, out) == S_OK ? k : -1;
  }

 private:
  IAsyncReader* m_r;
  int64_t m_length = 0;
};

DWORD Mpeg2Profile(int profile_level) {
  const int p = (profile_level >> 4) & 7;
  return (p >= 1 && p <= 5) ? DWORD(6 - p) : 0;
}

// Same byte, low four bits, mapped to AM_MPEG2Level: for 0x48 the 8 returns 2, Main; codes not
// listed return 0.
DWORD Mpeg2Level(int profile_level) {
  switch (profile_level & 0x0F) {
    case 10: return 1;
    case 8: return 2;
    case 6: return 3;
    case 4: return 4;
    default: return 0;
  }
}

// Works on separate fields rather than a whole header because VIDEOINFOHEADER and VIDEOINFOHEADER2
// differ in layout. Fields it does not set, such as biCompression, keep the zeros from the
// caller's memset.
void FillVideoHeader(const VideoHeader& v, RECT* source, RECT* target, DWORD* bit_rate, REFERENCE_TIME* avg,
                     BITMAPINFOHEADER* bmi) {
  *source = RECT{0, 0, v.width, v.height};
  *target = *source;
  *bit_rate = v.bit_rate;
  *avg = v.frame_duration;
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = v.width;
  bmi->biHeight = v.height;
}

bool VideoType(const StreamInfo& s, CMediaType* mt) {
  const VideoHeader& v = s.video;
  mt->SetType(&MEDIATYPE_Video);
  if (s.kind == StreamKind::kMpeg2Video) {
    mt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt->SetFormatType(&FORMAT_MPEG2Video);
    // The sequence header sits at the end of the block in place of the one-element
    // dwSequenceHeader array, so the size counts from that member's offset, not from sizeof.
    const size_t size = offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + v.bytes.size();
    BYTE* block = mt->AllocFormatBuffer(ULONG(size));
    if (!block) return false;
    memset(block, 0, size);
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
    VIDEOINFOHEADER2& h = info->hdr;
    FillVideoHeader(v, &h.rcSource, &h.rcTarget, &h.dwBitRate, &h.AvgTimePerFrame, &h.bmiHeader);
    h.dwInterlaceFlags = v.progressive ? 0 : AMINTERLACE_IsInterlaced;
    h.dwPictAspectRatioX = DWORD(v.aspect_x);
    h.dwPictAspectRatioY = DWORD(v.aspect_y);
    info->dwProfile = Mpeg2Profile(v.profile_level);
    info->dwLevel = Mpeg2Level(v.profile_level);
    info->cbSequenceHeader = DWORD(v.bytes.size());
    memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), v.bytes.data(), v.bytes.size());
  } else {
    mt->SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
    mt->SetFormatType(&FORMAT_MPEGVideo);
    const size_t size = offsetof(MPEG1VIDEOINFO, bSequenceHeader) + v.bytes.size();
    BYTE* block = mt->AllocFormatBuffer(ULONG(size));
    if (!block) return false;
    memset(block, 0, size);
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(block);
    VIDEOINFOHEADER& h = info->hdr;
    FillVideoHeader(v, &h.rcSource, &h.rcTarget, &h.dwBitRate, &h.AvgTimePerFrame, &h.bmiHeader);
    info->cbSequenceHeader = DWORD(v.bytes.size());
    memcpy(block + offsetof(MPEG1VIDEOINFO, bSequenceHeader), v.bytes.data(), v.bytes.size());
  }
  mt->SetTemporalCompression(TRUE);
  mt->SetVariableSize();
  return true;
}

// Builds the type for MPEG audio, AC-3 or, for any remaining kind, LPCM. False means only that the
// format block could not be allocated, which Setup reports as E_OUTOFMEMORY.
bool AudioType(const StreamInfo& s, CMediaType* mt) {
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetVariableSize();
  if (s.kind == StreamKind::kMpegAudio) {
    const MpegAudioHeader& a = s.mpeg_audio;
    mt->SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
    auto* w = reinterpret_cast<MPEG1WAVEFORMAT*>(mt->AllocFormatBuffer(sizeof(MPEG1WAVEFORMAT)));
    if (!w) return false;
    memset(w, 0, sizeof *w);
    w->wfx.wFormatTag = kWaveFormatMpeg;
    w->wfx.nChannels = WORD(a.channels);
    w->wfx.nSamplesPerSec = DWORD(a.sample_rate);
    w->wfx.nAvgBytesPerSec = DWORD(a.bit_rate / 8);
    w->wfx.nBlockAlign = 1;
    w->wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    w->fwHeadLayer = WORD(a.layer == 1 ? ACM_MPEG_LAYER1 : a.layer == 2 ? ACM_MPEG_LAYER2 : ACM_MPEG_LAYER3);
    w->dwHeadBitrate = DWORD(a.bit_rate);
    static const WORD kModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL,
                                   ACM_MPEG_SINGLECHANNEL};
    w->fwHeadMode = kModes[a.mode & 3];
    // ACM uses flag bits where the frame header has a number: mode_ext 2 becomes 4. Emphasis is
    // numbered from 1 there, hence the + 1 below.
    w->fwHeadModeExt = WORD(1 << a.mode_ext);
    w->wHeadEmphasis = WORD(a.emphasis + 1);
    w->fwHeadFlags = WORD((a.priv ? ACM_MPEG_PRIVATEBIT : 0) | (a.copyright ? ACM_MPEG_COPYRIGHT : 0) |
                          (a.original ? ACM_MPEG_ORIGINALHOME : 0) | (a.crc ? ACM_MPEG_PROTECTIONBIT : 0) |
                          (a.version == 1 ? ACM_MPEG_ID_MPEG1 : 0));
    return true;
  }
  auto* w = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!w) return false;
  memset(w, 0, sizeof *w);
  if (s.kind == StreamKind::kAc3) {
    mt->SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
    w->wFormatTag = WAVE_FORMAT_DOLBY_AC3;
    w->nChannels = WORD(s.ac3.channels);
    w->nSamplesPerSec = DWORD(s.ac3.sample_rate);
    w->nAvgBytesPerSec = DWORD(s.ac3.bit_rate / 8);
    w->nBlockAlign = 1;
    return true;
  }
  mt->SetSubtype(&MEDIASUBTYPE_DVD_LPCM_AUDIO);
  w->wFormatTag = WAVE_FORMAT_PCM;
  w->nChannels = WORD(s.lpcm.channels);
  w->nSamplesPerSec = DWORD(s.lpcm.sample_rate);
  w->wBitsPerSample = WORD(s.lpcm.bits);
  // Bytes of one sample across the channels: 2 channels of 16 bits give 4, and at 48000 Hz the
  // average rate becomes 192000.
  w->nBlockAlign = WORD(s.lpcm.channels * s.lpcm.bits / 8);
  w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
  return true;
}

bool IsVideo(StreamKind k) { return k == StreamKind::kMpeg1Video || k == StreamKind::kMpeg2Video; }

}  // namespace

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CMpeg2Splitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CMpeg2Splitter>(pUnk, phr);
}

CMpeg2Splitter::CMpeg2Splitter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("MPEG-2 Splitter"), pUnk, &m_filterLock, CLSID_MMSPLITTER), m_thread(this) {
  HRESULT hr = S_OK;
  m_input.reset(new (std::nothrow) CSplitterInputPin(this, &m_filterLock, &hr));
  if (!m_input) *phr = E_OUTOFMEMORY;
  else if (FAILED(hr)) *phr = hr;
}

CMpeg2Splitter::~CMpeg2Splitter() {
  // The worker must be told to stop, woken and joined before anything it uses is freed. Then the
  // order follows the pointers: the cursor was built on m_source, and m_source reads through
  // m_reader.
  m_stop = true;
  m_wake.Set();
  m_thread.Close();
  m_outputs.clear();
  m_retired.clear();
  m_input.reset();
  m_cursor.reset();
  m_source.reset();
  if (m_reader) m_reader->Release();
}

int CMpeg2Splitter::GetPinCount() {
  CAutoLock lock(&m_filterLock);
  return 1 + int(m_outputs.size());
}

// Pin 0 is the input; outputs are numbered from 1, so n = 2 returns m_outputs[1]. A number out of
// range returns null.
CBasePin* CMpeg2Splitter::GetPin(int n) {
  CAutoLock lock(&m_filterLock);
  if (n == 0) return m_input.get();
  if (n > 0 && n <= int(m_outputs.size())) return m_outputs[size_t(n - 1)].get();
  return nullptr;
}

void CMpeg2Splitter::ForOutputs(HRESULT (CSplitterOutputPin::*op)()) {
  for (auto& p : m_outputs) (p.get()->*op)();
}

// Scans the source and replaces the filter's streams. The new source, pins and cursor are built in
// locals and moved into the members only at the end, so an early error return leaves the filter
// with no streams rather than half of them.
HRESULT CMpeg2Splitter::Setup(IAsyncReader* reader) {
  ReleaseStreams();
  std::unique_ptr<ByteSource> source(new (std::nothrow) ReaderSource(reader));
  if (!source) return E_OUTOFMEMORY;
  ProgramInfo info;
  if (!ScanProgram(source.get(), &info)) return VFW_E_TYPE_NOT_ACCEPTED;
  std::vector<std::unique_ptr<CSplitterOutputPin>> pins;
  int videos = 0, audios = 0;
  for (const StreamInfo& s : info.streams) {
    CMediaType mt;
    const bool video = IsVideo(s.kind);
    if (!(video ? VideoType(s, &mt) : AudioType(s, &mt))) return E_OUTOFMEMORY;
    const int index = video ? ++videos : ++audios;
    std::u16string name = video ? u"Video" : u"Audio";
    if (index > 1) {
      const std::string n = " " + std::to_string(index);
      name.append(n.begin(), n.end());
    }
    HRESULT hr = S_OK;
    std::unique_ptr<CSplitterOutputPin> pin(new (std::nothrow) CSplitterOutputPin(
        this, &m_filterLock, &hr, name.c_str(), mt, s.key, video ? kVideoBuffers : kAudioBuffers));
    if (!pin) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    pins.push_back(std::move(pin));
  }
  // The video pins first, as the system's splitter lists them.
  std::stable_partition(pins.begin(), pins.end(), [](const auto& p) { return p->video(); });
  std::unique_ptr<PsCursor> cursor(new (std::nothrow) PsCursor(source.get()));
  if (!cursor) return E_OUTOFMEMORY;
  CAutoLock stream(&m_streamLock);
  // The source keeps only a bare pointer, so this reference keeps the reader alive after
  // CompleteConnect drops its own.
  reader->AddRef();
  m_reader = reader;
  m_source = std::move(source);
  m_cursor = std::move(cursor);
  m_info = std::move(info);
  m_outputs = std::move(pins);
  m_pinState.assign(m_outputs.size(), PinState());
  m_target = 0;
  m_seekPending = true;
  m_position = 0;
  IncrementPinVersion();
  return S_OK;
}

void CMpeg2Splitter::ReleaseStreams() {
  for (auto& p : m_outputs) {
    IPin* peer = p->GetConnected();
    if (peer && m_pGraph) {
      m_pGraph->Disconnect(peer);
      m_pGraph->Disconnect(p.get());
    }
  }
  CAutoLock stream(&m_streamLock);
  // Retired pins live on until the filter's destructor, because outside code may still hold
  // interface pointers to them, and a pin's references are counted on the filter, not the pin.
  for (auto& p : m_outputs) m_retired.push_back(std::move(p));
  m_outputs.clear();
  m_pinState.clear();
  IncrementPinVersion();
  m_cursor.reset();
  m_source.reset();
  m_info = ProgramInfo();
  if (m_reader) m_reader->Release();
  m_reader = nullptr;
}

STDMETHODIMP CMpeg2Splitter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State != State_Stopped) return CBaseFilter::Pause();
  {
    CAutoLock stream(&m_streamLock);
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    m_stop = false;
    // The worker begins by positioning itself at m_target, so a stop followed by a pause starts
    // from the last recorded target, not from where delivery ended.
    m_seekPending = true;
    ++m_generation;
  }
  // Without a cursor there is nothing to read, so no thread is made. If the thread can't start,
  // Stop takes the pins back down, which works because the base Pause has already left the stopped
  // state.
  if (m_cursor && !m_thread.Create()) {
    Stop();
    return E_FAIL;
  }
  return S_OK;
}

STDMETHODIMP CMpeg2Splitter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  // Set before the wake so that a worker roused from its wait sees the stop.
  m_stop = true;
  m_wake.Set();
  {
    // Decommitting the allocators frees a delivery thread that waits for
    // a buffer.
    CAutoLock stream(&m_streamLock);
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* p = GetPin(i);
      if (p && p->IsConnected()) p->Inactive();
    }
  }
  // m_streamLock has been released by now, since the worker may need it once more before it sees
  // m_stop; joining while holding it would deadlock.
  m_thread.Close();
  CAutoLock stream(&m_streamLock);
  m_State = State_Stopped;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Delivery

DWORD CMpeg2Splitter::Worker::ThreadProc() {
  try {
    m_filter->DeliveryLoop();
  } catch (...) {
    // Out of memory for the cursor's window: the stream ends in an error.
    m_filter->NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
  }
  return 0;
}

// Picks the one pin whose seeks count and whose stream leads the search: the first connected video
// pin, otherwise the first connected pin. With Video unconnected and Audio and Audio 2 connected,
// it is Audio.
bool CMpeg2Splitter::IsSeekingPin(const CSplitterOutputPin* pin) {
  const CSplitterOutputPin* first = nullptr;
  for (auto& p : m_outputs) {
    if (!p->IsConnected()) continue;
    if (p->video()) return p.get() == pin;
    if (!first) first = p.get();
  }
  return first == pin;
}

// Positions the cursor for the segment that starts at m_target.
void CMpeg2Splitter::StartSegmentLocked() {
  const CSplitterOutputPin* lead = nullptr;
  for (auto& p : m_outputs)
    if (IsSeekingPin(p.get())) lead = p.get();
  int64_t offset = 0, time = 0;
  if (m_target >= m_info.duration && m_target > 0) {
    // Past the end: nothing more to read.
    offset = m_info.length;
    time = m_info.duration;
  } else if (m_target > 0 && lead) {
    FindSeekPoint(m_source.get(), m_info, lead->key(), lead->video(), m_target, &offset, &time);
  }
  m_cursor->Seek(offset);
  // The segment starts at the time FindSeekPoint gives back, which need not be m_target; sample
  // times are counted from it.
  m_segmentStart = time;
  m_position = time;
  for (size_t i = 0; i < m_pinState.size(); ++i) {
    // A start inside the file can fall in the middle of a picture or audio frame, so each pin
    // waits for a usable packet; from offset 0 nothing is skipped.
    m_pinState[i].waiting = offset > 0;
    m_pinState[i].discontinuity = true;
  }
  m_seekPending = false;
  m_newSegment = true;
  m_eosSent = false;
}

// The next packet for a connected pin in the segment; false at the end.
bool CMpeg2Splitter::NextPacketLocked(Packet* pk, size_t* pin) {
  while (m_cursor->Next(pk)) {
    size_t i = 0;
    while (i < m_outputs.size() && m_outputs[i]->key() != pk->key) ++i;
    if (i == m_outputs.size() || !m_outputs[i]->IsConnected()) continue;
    PinState& st = m_pinState[i];
    if (st.waiting) {
      if (m_outputs[i]->video()) {
        // Video starts at its sequence or GOP header.
        const size_t k = FindVideoKey(pk->data, pk->size);
        if (k == pk->size) continue;
        // Cuts the bytes before the header, so the pin's first sample begins with it; with the
        // header at 120 of 2000 bytes, 1880 remain.
        pk->data += k;
        pk->size -= k;
      } else {
        // Audio joins at the first stamped packet not before the segment start; without a
        // timestamp a packet's place can't be known.
        if (!pk->has_pts || TicksTo100ns(PtsDelta(pk->pts, m_info.start_pts)) < m_segmentStart) continue;
      }
      st.waiting = false;
    }
    *pin = i;
    return true;
  }
  return false;
}

void CMpeg2Splitter::FillSample(size_t i, const Packet& pk, IMediaSample* ms) {
  BYTE* data = nullptr;
  ms->GetPointer(&data);
  const size_t n = std::min(pk.size, size_t(std::max<LONG>(ms->GetSize(), 0)));
  if (data && n) memcpy(data, pk.data, n);
  ms->SetActualDataLength(LONG(n));
  if (pk.has_pts) {
    const LONGLONG at = TicksTo100ns(PtsDelta(pk.pts, m_info.start_pts));
    // Stream time relative to the segment, scaled by the rate: 30,000,000 in a segment from
    // 10,000,000 at rate 2.0 gives 10,000,000, one second.
    REFERENCE_TIME start = REFERENCE_TIME(double(at - m_segmentStart) / m_rate);
    REFERENCE_TIME stop = start + 1;
    ms->SetTime(&start, &stop);
    // m_position follows the packets handed on, in stream time before rate scaling, and SetRate
    // restarts from it.
    m_position = at;
  } else {
    ms->SetTime(nullptr, nullptr);
  }
  // Audio samples are all sync points; a video sample is one when a sequence or GOP header lies in
  // the bytes copied.
  ms->SetSyncPoint(!m_outputs[i]->video() || FindVideoKey(pk.data, n) < n);
  ms->SetDiscontinuity(m_pinState[i].discontinuity);
  ms->SetPreroll(FALSE);
  // The flag marks just the first sample on this pin after a start or seek.
  m_pinState[i].discontinuity = false;
}

void CMpeg2Splitter::DeliveryLoop() {
  while (!m_stop) {
    Packet pk;
    size_t pin = 0;
    bool have = false;
    uint64_t generation = 0;
    {
      CAutoLock stream(&m_streamLock);
      if (m_stop) break;
      if (m_seekPending) StartSegmentLocked();
      if (m_newSegment) {
        // Sent from this thread under the lock, so each queue gets it ahead of the segment's first
        // sample.
        for (auto& p : m_outputs) p->DeliverNewSegment(m_segmentStart, m_info.duration, m_rate);
        m_newSegment = false;
      }
      if (!m_eosSent) {
        have = NextPacketLocked(&pk, &pin);
        if (!have) {
          // m_eosSent keeps a later wake-up from sending the end twice; StartSegmentLocked clears
          // it when a seek begins a new segment.
          m_eosSent = true;
          ForOutputs(&CSplitterOutputPin::DeliverEndOfStream);
        }
      }
      // Remembers which segment the packet belongs to, for the comparison after the unlocked wait
      // for a buffer.
      generation = m_generation;
    }
    if (!have) {
      m_wake.Wait();  // a seek or a stop
      continue;
    }
    CSplitterOutputPin* out = m_outputs[pin].get();
    IMediaSample* ms = nullptr;
    if (FAILED(out->GetDeliveryBuffer(&ms, nullptr, nullptr, 0)) || !ms) {
      // Only a stop decommits the allocator.
      if (!m_stop) m_wake.Wait(10);
      continue;
    }
    // The lock is taken once the buffer is had: while downstream holds
    // every buffer, Stop and a seek must still get it.
    {
      CAutoLock stream(&m_streamLock);
      // A seek or rate change during the wait raises m_generation; the packet then belongs to the
      // old segment and is dropped, and only the buffer goes back.
      if (!m_stop && generation == m_generation) {
        FillSample(pin, pk, ms);
        out->Deliver(ms);
      }
    }
    ms->Release();
  }
}

// ---------------------------------------------------------------------------
// Seeking

LONGLONG CMpeg2Splitter::Duration() {
  CAutoLock stream(&m_streamLock);
  return m_info.duration;
}

LONGLONG CMpeg2Splitter::Position() {
  CAutoLock stream(&m_streamLock);
  return m_position;
}

double CMpeg2Splitter::Rate() {
  CAutoLock stream(&m_streamLock);
  return m_rate;
}

// A rate of zero or less is taken as 1.0. An unchanged rate returns at once, which avoids a
// needless flush.
HRESULT CMpeg2Splitter::SetRate(double rate) {
  CAutoLock stream(&m_streamLock);
  const double r = rate > 0 ? rate : 1.0;
  if (r == m_rate) return S_OK;
  m_rate = r;
  // While streaming, the stream starts again where it is, in a segment
  // that carries the new rate.
  if (m_State != State_Stopped && m_cursor) {
    m_target = m_position;
    // The flush empties the queues of samples stamped at the old rate, and the raised generation
    // discards the one the worker may be holding.
    ForOutputs(&CSplitterOutputPin::DeliverBeginFlush);
    m_seekPending = true;
    ++m_generation;
    ForOutputs(&CSplitterOutputPin::DeliverEndFlush);
    m_wake.Set();
  }
  return S_OK;
}

HRESULT CMpeg2Splitter::SeekTo(CSplitterOutputPin* from, LONGLONG target) {
  CAutoLock stream(&m_streamLock);
  // A seek on the graph can arrive through several outputs; acting on the leading pin's call alone
  // keeps the stream from being flushed and moved once per pin. The others get S_OK. While
  // stopped, the target is just stored and Pause picks it up.
  if (!m_cursor || !IsSeekingPin(from)) return S_OK;
  m_target = std::max<LONGLONG>(target, 0);
  const bool active = m_State != State_Stopped;
  if (active) ForOutputs(&CSplitterOutputPin::DeliverBeginFlush);
  m_seekPending = true;
  ++m_generation;
  if (active) ForOutputs(&CSplitterOutputPin::DeliverEndFlush);
  m_wake.Set();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Input pin

CSplitterInputPin::CSplitterInputPin(CMpeg2Splitter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("MPEG-2 splitter input"), filter, lock, phr, u"Input"), m_filter(filter) {}

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Stream) return S_FALSE;
  const GUID& s = *pmt->Subtype();
  // An unset subtype passes too, since Setup scans the data itself before the connection
  // completes.
  return (s == MEDIASUBTYPE_MPEG2_PROGRAM || s == MEDIASUBTYPE_MPEG1System || s == GUID_NULL) ? S_OK : S_FALSE;
}

HRESULT CSplitterInputPin::CheckConnect(IPin* pPin) {
  IAsyncReader* reader = nullptr;
  const HRESULT hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  if (FAILED(hr)) return hr;
  reader->Release();
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CSplitterInputPin::CompleteConnect(IPin* pPin) {
  IAsyncReader* reader = nullptr;
  HRESULT hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  if (FAILED(hr)) return hr;
  // Containers in Setup can throw on low memory; an exception must not leave through a COM call.
  try {
    hr = m_filter->Setup(reader);
  } catch (...) {
    hr = E_OUTOFMEMORY;
  }
  reader->Release();
  if (FAILED(hr)) {
    m_filter->ReleaseStreams();
    return hr;
  }
  return CBaseInputPin::CompleteConnect(pPin);
}

HRESULT CSplitterInputPin::BreakConnect() {
  m_filter->ReleaseStreams();
  return CBaseInputPin::BreakConnect();
}

// ---------------------------------------------------------------------------
// Output pin

CSplitterOutputPin::CSplitterOutputPin(CMpeg2Splitter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                       const CMediaType& mt, int key, LONG buffers)
    : CBaseOutputPin(NAME("MPEG-2 splitter output"), filter, lock, phr, name),
      m_filter(filter),
      m_type(mt),
      m_key(key),
      m_buffers(buffers) {}

STDMETHODIMP CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
  return (*pmt->Type() == *m_type.Type() && *pmt->Subtype() == *m_type.Subtype()) ? S_OK : S_FALSE;
}

HRESULT CSplitterOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_type;
  return S_OK;
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  ALLOCATOR_PROPERTIES want = *pRequest, got = {};
  want.cBuffers = std::max(want.cBuffers, m_buffers);
  want.cbBuffer = std::max(want.cbBuffer, kBufferBytes);
  if (want.cbAlign <= 0) want.cbAlign = 1;
  const HRESULT hr = pAlloc->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // A smaller buffer is refused because FillSample would cut the payload; fewer buffers than asked
  // for are accepted, down to one.
  return got.cbBuffer < kBufferBytes || got.cBuffers < 1 ? E_FAIL : S_OK;
}

HRESULT CSplitterOutputPin::Active() {
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  CAutoLock stream(&m_filter->m_streamLock);
  if (!m_queue) {
    hr = S_OK;
    // FALSE, TRUE forces a queue thread instead of letting the downstream pin decide, so Receive
    // returns without waiting for that pin and m_streamLock is held briefly. A batch size of 1
    // passes samples on singly.
    m_queue.reset(new (std::nothrow) COutputQueue(m_Connected, &hr, FALSE, TRUE, 1, FALSE, 32));
    if (!m_queue) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      m_queue.reset();
      return hr;
    }
  }
  return S_OK;
}

HRESULT CSplitterOutputPin::Inactive() {
  // The queue's thread is joined before the allocator goes.
  m_queue.reset();
  return CBaseOutputPin::Inactive();
}

HRESULT CSplitterOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_queue) return S_OK;
  // The queue releases each sample it is given, so it needs a reference of its own beside the
  // delivery loop's.
  pSample->AddRef();
  return m_queue->Receive(pSample);
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
  if (m_queue) m_queue->EOS();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
  if (m_queue) m_queue->BeginFlush();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverEndFlush() {
  if (m_queue) m_queue->EndFlush();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_queue) m_queue->NewSegment(tStart, tStop, dRate);
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::GetCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                   AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::CheckCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  DWORD have = 0;
  GetCapabilities(&have);
  const DWORD asked = *pCapabilities;
  *pCapabilities &= have;
  // S_OK when all the asked bits are there, also for 0; S_FALSE for some, E_FAIL for none. The
  // caller's value is cut to the bits supported.
  return *pCapabilities == asked ? S_OK : (*pCapabilities ? S_FALSE : E_FAIL);
}

STDMETHODIMP CSplitterOutputPin::IsFormatSupported(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CSplitterOutputPin::QueryPreferredFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }

STDMETHODIMP CSplitterOutputPin::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }

STDMETHODIMP CSplitterOutputPin::SetTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSplitterOutputPin::GetDuration(LONGLONG* pDuration) {
  CheckPointer(pDuration, E_POINTER);
  *pDuration = m_filter->Duration();
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::GetStopPosition(LONGLONG* pStop) { return GetDuration(pStop); }

STDMETHODIMP CSplitterOutputPin::GetCurrentPosition(LONGLONG* pCurrent) {
  CheckPointer(pCurrent, E_POINTER);
  *pCurrent = m_filter->Position();
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                   const GUID* pSourceFormat) {
  CheckPointer(pTarget, E_POINTER);
  // A null format means the current one, and media time is the only one offered, so a valid
  // conversion is a plain copy.
  const bool target = !pTargetFormat || *pTargetFormat == TIME_FORMAT_MEDIA_TIME;
  const bool source = !pSourceFormat || *pSourceFormat == TIME_FORMAT_MEDIA_TIME;
  if (!target || !source) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG*, DWORD) {
  const DWORD mode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  if (mode == AM_SEEKING_NoPositioning) return S_OK;
  CheckPointer(pCurrent, E_POINTER);
  LONGLONG target = *pCurrent;
  // Relative to the last stamped packet delivered: +5,000,000 at position 20,000,000 seeks to
  // 25,000,000. SeekTo raises a negative result to 0.
  if (mode == AM_SEEKING_RelativePositioning) target += m_filter->Position();
  return m_filter->SeekTo(this, target);
}

STDMETHODIMP CSplitterOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (pCurrent) *pCurrent = m_filter->Position();
  if (pStop) *pStop = m_filter->Duration();
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  if (pLatest) *pLatest = m_filter->Duration();
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::SetRate(double dRate) { return m_filter->SetRate(dRate); }

STDMETHODIMP CSplitterOutputPin::GetRate(double* pdRate) {
  CheckPointer(pdRate, E_POINTER);
  *pdRate = m_filter->Rate();
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::GetPreroll(LONGLONG* pllPreroll) {
  CheckPointer(pllPreroll, E_POINTER);
  *pllPreroll = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Registration

namespace {

const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                               {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
// MEDIASUBTYPE_NULL leaves the subtype open, because the real one is known only after a file has
// been scanned.
const AMOVIESETUP_MEDIATYPE sudOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
                                                {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
// The output entry sets bMany, since one file can yield several pins.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 2, sudInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, NULL, 2, sudOutputTypes},
};
const AMOVIESETUP_FILTER sudSplitter = {&CLSID_MMSPLITTER, u"MPEG-2 Splitter", MERIT_NORMAL, 2, sudPins, nullptr};

}  // namespace

}  // namespace velkmpeg2split

CFactoryTemplate g_Templates[] = {
    {u"MPEG-2 Splitter", &CLSID_MMSPLITTER, velkmpeg2split::CMpeg2Splitter::CreateInstance, NULL,
     &velkmpeg2split::sudSplitter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
