/*
 * Turns a pulled AVI byte stream into one DirectShow output pin per video or audio stream, with
 * seeking and rate changes. Connecting the input pin reads the index and builds the pins;
 * disconnecting throws both away. While the filter is active, one thread picks the next chunk by
 * stream time, reads and stamps it, and hands it to that pin's queue, which delivers on a thread
 * of its own. Seeks and rate changes come in on the output pins and move cursors that all pins
 * share. m_streamLock covers that shared state, and a generation count tells the thread that a
 * choice it made predates a seek.
 */
#include "avi_splitter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "mmreg.h"
#include "uuids.h"
#include "vfwmsgs.h"

namespace velkavisplit {

namespace {

constexpr LONG kMaxBuffer = 64 << 20;
constexpr LONG kBufferBudget = 64 << 20;  // bytes of buffers per pin
constexpr LONG kAudioBuffers = 16;

// Borrows the reader without a reference of its own, so it must not outlive the caller's; Open
// uses it only as a local.
class ReaderSource : public AviSource {
 public:
  explicit ReaderSource(IAsyncReader* r) : m_r(r) {}
  int64_t Length() override {
    LONGLONG total = 0, available = 0;
    if (FAILED(m_r->Length(&total, &available))) return -1;
    return total;
  }
  bool Read(uint64_t offset, uint32_t size, uint8_t* out) override {
    // SyncRead takes a signed position and length, so values that would turn negative in the casts
    // are refused first.
    if (size > uint32_t(INT32_MAX) || offset > uint64_t(INT64_MAX)) return false;
    // SyncRead reports a short read as S_FALSE, which is a success code; comparing with S_OK keeps
    // the promise of exactly `size` bytes.
    return size == 0 || m_r->SyncRead(LONGLONG(offset), LONG(size), out) == S_OK;
  }

 private:
  IAsyncReader* m_r;
};

void Log(const std::string& s) {
  const std::string line = "AVI Splitter: " + s + "\n";
  // Each char is widened by itself, which gives right UTF-16 only for ASCII text.
  const std::u16string w(line.begin(), line.end());
  OutputDebugStringW(reinterpret_cast<LPCWSTR>(w.c_str()));
}

// FOURCC and wave format tag subtypes share the tail of MEDIASUBTYPE_PCM and differ only in Data1.
// Tag 0x55, for example, gives 00000055-0000-0010-8000-00AA00389B71, the MP3 subtype.
GUID FourccGuid(DWORD fcc) {
  GUID g = MEDIASUBTYPE_PCM;
  g.Data1 = fcc;
  return g;
}

bool IsH264Fourcc(DWORD fcc) {
  for (const char* s : {"H264", "h264", "X264", "x264", "AVC1", "avc1"})
    if (fcc == VELK_FOURCC(s)) return true;
  return false;
}

// The subtype of uncompressed RGB by its depth.
GUID RgbSubtype(const BITMAPINFOHEADER& b) {
  switch (b.biBitCount) {
    case 1: return MEDIASUBTYPE_RGB1;
    case 4: return MEDIASUBTYPE_RGB4;
    case 8: return MEDIASUBTYPE_RGB8;
    case 16: return b.biCompression == BI_BITFIELDS ? MEDIASUBTYPE_RGB565 : MEDIASUBTYPE_RGB555;
    case 24: return MEDIASUBTYPE_RGB24;
    default: return MEDIASUBTYPE_RGB32;
  }
}

// The video types: the FOURCC's subtype first, then the platform's own
// H.264 subtype or MJPG for the spellings that mean them.
bool VideoTypes(const AviStreamInfo& s, std::vector<CMediaType>* out) {
  // The strf payload of a video stream is a BITMAPINFOHEADER with whatever follows it, so it is
  // copied whole to where VIDEOINFOHEADER keeps its bmiHeader; only the part before that is
  // zeroed.
  const size_t head = offsetof(VIDEOINFOHEADER, bmiHeader);
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetFormatType(&FORMAT_VideoInfo);
  BYTE* block = mt.AllocFormatBuffer(ULONG(head + s.format.size()));
  if (!block) return false;
  memset(block, 0, head);
  memcpy(block + head, s.format.data(), s.format.size());
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  // Time includes dwStart, and the difference cancels it, leaving the length of one unit: scale 1
  // and rate 25 give 400000, which is 40 ms.
  vih->AvgTimePerFrame = s.Time(1) - s.Time(0);
  const BITMAPINFOHEADER& b = vih->bmiHeader;
  const bool raw = b.biCompression == BI_RGB || b.biCompression == BI_BITFIELDS;
  const GUID subtype = raw ? RgbSubtype(b) : FourccGuid(b.biCompression);
  mt.SetSubtype(&subtype);
  const bool uncompressed = raw || subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY;
  // biSizeImage may be 0 for plain RGB, and a fixed sample size of 0 would say nothing, so that
  // case is declared as variable.
  if (uncompressed && b.biSizeImage) {
    mt.SetSampleSize(b.biSizeImage);
  } else {
    mt.SetVariableSize();
  }
  const bool intra = uncompressed || subtype == MEDIASUBTYPE_MJPG;
  mt.SetTemporalCompression(intra ? FALSE : TRUE);
  // The vector keeps a copy, so the subtype changes below affect only the later entry. Order is
  // preference: GetMediaType offers the types in the order they are pushed here.
  out->push_back(mt);
  if (IsH264Fourcc(b.biCompression)) {
    mt.SetSubtype(&MEDIASUBTYPE_H264);
    out->push_back(mt);
  } else if (b.biCompression == VELK_FOURCC("mjpg")) {
    mt.SetSubtype(&MEDIASUBTYPE_MJPG);
    out->push_back(mt);
  }
  return true;
}

bool AudioType(const AviStreamInfo& s, std::vector<CMediaType>* out) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // A PCM strf may be the 16-byte form without cbSize. Padding it with zeros to the 18 bytes of
  // WAVEFORMATEX makes cbSize read as 0 instead of lying outside the block.
  const size_t size = std::max<size_t>(s.format.size(), sizeof(WAVEFORMATEX));
  BYTE* block = mt.AllocFormatBuffer(ULONG(size));
  if (!block) return false;
  memset(block, 0, size);
  memcpy(block, s.format.data(), s.format.size());
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(block);
  GUID subtype = FourccGuid(wfx->wFormatTag);
  if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE)
    subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(block)->SubFormat;
  mt.SetSubtype(&subtype);
  if (wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->nBlockAlign) {
    mt.SetSampleSize(wfx->nBlockAlign);
  } else {
    mt.SetVariableSize();
  }
  mt.SetTemporalCompression(FALSE);
  out->push_back(mt);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CAviSplitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CAviSplitter>(pUnk, phr);
}

CAviSplitter::CAviSplitter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("AVI Splitter"), pUnk, &m_filterLock, CLSID_AviSplitter), m_thread(this) {
  HRESULT hr = S_OK;
  m_input.reset(new (std::nothrow) CAviInputPin(this, &m_filterLock, &hr));
  if (!m_input || FAILED(hr)) {
    if (phr) *phr = m_input ? hr : E_OUTOFMEMORY;
  }
}

// The thread uses the pins and the reader, so it has to end before either goes. m_stop is set
// ahead of the wake; otherwise the thread could wake, find nothing to do and wait again.
CAviSplitter::~CAviSplitter() {
  m_stop = true;
  m_wake.Set();
  m_thread.Close();
  m_outputs.clear();
  m_input.reset();
  if (m_reader) m_reader->Release();
}

int CAviSplitter::GetPinCount() { return 1 + int(m_outputs.size()); }

CBasePin* CAviSplitter::GetPin(int n) {
  if (n == 0) return m_input.get();
  if (n > 0 && n <= int(m_outputs.size())) return m_outputs[size_t(n - 1)].get();
  return nullptr;
}

void CAviSplitter::ForOutputs(HRESULT (CAviOutputPin::*op)()) {
  for (auto& p : m_outputs) (p.get()->*op)();
}

// Reads the file and builds the pins in locals, and touches the members only after the last step
// that can fail, so a failed open leaves the filter's state as it was. The caller keeps its own
// reference on the reader.
HRESULT CAviSplitter::Open(IAsyncReader* pReader) {
  ReaderSource src(pReader);
  AviFile file;
  std::string why;
  const HRESULT hr = ReadAvi(src, &file, &why);
  if (FAILED(hr)) {
    Log("cannot read the file: " + why);
    return hr;
  }
  std::vector<std::unique_ptr<CAviOutputPin, PinDrop>> pins;
  for (size_t i = 0; i < file.streams.size(); ++i) {
    const AviStreamInfo& s = file.streams[i];
    std::vector<CMediaType> types;
    if (s.IsVideo()) {
      if (!VideoTypes(s, &types)) return E_OUTOFMEMORY;
    } else if (s.IsAudio()) {
      if (!AudioType(s, &types)) return E_OUTOFMEMORY;
    } else {
      // A skipped stream makes pin and stream numbers differ: with video, text and audio streams,
      // pins 0 and 1 carry streams 0 and 2. Stream() on a pin gives the index into m_file.streams.
      continue;
    }
    // The 1 keeps a stream with no known size from giving a zero buffer, which would divide by
    // zero two lines down. Sizes round up to 16: a largest chunk of 10000001 gives 10000016 bytes,
    // and the 64 MiB budget then allows 6 buffers. Small video chunks stop at 16 buffers, and very
    // large ones still get 2 even if that exceeds the budget.
    const LONG largest = LONG(std::min<uint64_t>(std::max<uint64_t>({s.max_size, s.suggested_buffer, 1}), kMaxBuffer));
    const LONG cbBuffer = (largest + 15) & ~15;
    const LONG count = s.IsAudio() ? kAudioBuffers : std::clamp<LONG>(kBufferBudget / cbBuffer, 2, 16);
    char16_t name[16] = u"Stream 00";
    // Positions 7 and 8 are the two zeros of the name. The stream number fills them, not the pin
    // number, and the cap of 100 streams keeps it to two digits.
    name[7] = char16_t(u'0' + (i / 10) % 10);
    name[8] = char16_t(u'0' + i % 10);
    HRESULT phr = S_OK;
    std::unique_ptr<CAviOutputPin, PinDrop> pin(new (std::nothrow) CAviOutputPin(
        this, &m_filterLock, &phr, reinterpret_cast<LPCWSTR>(name), i, std::move(types), cbBuffer, count));
    if (!pin) return E_OUTOFMEMORY;
    if (FAILED(phr)) return phr;
    pins.push_back(std::move(pin));
  }
  if (pins.empty()) {
    Log("no video or audio stream");
    return VFW_E_INVALID_FILE_FORMAT;
  }
  Log("opened with " + std::to_string(pins.size()) + " streams, index from " + file.index_source);
  if (m_reader) m_reader->Release();
  m_reader = pReader;
  m_reader->AddRef();
  CAutoLock stream(&m_streamLock);
  // From here m_cursor, m_discontinuity and m_askedTarget hold one element per pin, in the order
  // of m_outputs, and must be resized whenever the pins change.
  m_file = std::move(file);
  m_outputs = std::move(pins);
  IncrementPinVersion();
  m_cursor.assign(m_outputs.size(), 0);
  m_discontinuity.assign(m_outputs.size(), true);
  m_askedTarget.assign(m_outputs.size(), false);
  m_segmentStart = m_position = 0;
  m_lastTarget = -1;
  m_newSegment = true;
  m_eosSent = false;
  return S_OK;
}

// Undoes Open. It can run with nothing open, as the loops are then empty and the reader is
// checked.
void CAviSplitter::ReleasePins() {
  for (auto& p : m_outputs) {
    IPin* peer = p->GetConnected();
    if (peer && m_pGraph) {
      // Disconnect breaks one end only, so both ends are done, and while the pin still exists.
      m_pGraph->Disconnect(peer);
      m_pGraph->Disconnect(p.get());
    }
  }
  CAutoLock stream(&m_streamLock);
  m_outputs.clear();
  IncrementPinVersion();
  m_file = AviFile();
  m_cursor.clear();
  m_discontinuity.clear();
  m_askedTarget.clear();
  if (m_reader) {
    m_reader->Release();
    m_reader = nullptr;
  }
}

STDMETHODIMP CAviSplitter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) {
    {
      CAutoLock stream(&m_streamLock);
      // Leaving the stopped state starts again from the start of the current segment, that is the
      // last seek's landing point, and not from where delivery had got to. Going from running to
      // paused skips all this and keeps the cursors.
      MoveTo(m_segmentStart);
      m_newSegment = true;
      m_eosSent = false;
      ++m_generation;
    }
    m_stop = false;
    HRESULT hr = CBaseFilter::Pause();  // activates the pins and their queues
    if (FAILED(hr)) return hr;
    // The thread is created only after the base class has activated the pins, since a sample
    // handed to a pin without a queue is silently passed over.
    if (m_input->IsConnected() && !m_outputs.empty() && !m_thread.ThreadExists() && !m_thread.Create()) {
      CBaseFilter::Stop();
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  return CBaseFilter::Pause();
}

// Stops in two steps. Under the filter lock the thread is told to end and its possible waits are
// broken; the lock is then released while the thread is joined, so other callers are not shut out
// meanwhile. Only after that are the pins deactivated, because the thread may still be using a
// queue until it ends.
STDMETHODIMP CAviSplitter::Stop() {
  {
    CAutoLock lock(&m_filterLock);
    if (m_State == State_Stopped) return S_OK;
    m_stop = true;
    m_wake.Set();
    // A thread waiting for a buffer gets an error at once.
    for (auto& p : m_outputs) p->Decommit();
  }
  // The queues go once the thread that feeds them has ended.
  m_thread.Close();
  CAutoLock lock(&m_filterLock);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* p = GetPin(i);
    if (p && p->IsConnected()) p->Inactive();
  }
  m_State = State_Stopped;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Delivery

DWORD CAviSplitter::DeliveryThread::ThreadProc() {
  m_pSplitter->DeliveryLoop();
  return 0;
}

// Picks the connected pin whose next chunk starts earliest, or -1 when all have run out. On equal
// times the lower file offset wins, which keeps reads moving forward through the interleaved file.
// The caller must hold m_streamLock, as the cursors are moved here.
int CAviSplitter::NextPin() {
  int best = -1;
  LONGLONG best_time = 0;
  uint64_t best_offset = 0;
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    if (!m_outputs[i]->IsConnected()) continue;
    const AviStreamInfo& s = m_file.streams[m_outputs[i]->Stream()];
    // A reference, so that the empty chunks skipped below stay skipped. The cursor of the pin
    // returned therefore points at a chunk with data.
    size_t& k = m_cursor[i];
    // Empty chunks are frames dropped at capture: they only take time.
    while (k < s.index.size() && s.index[k].size == 0) ++k;
    if (k >= s.index.size()) continue;
    const AviEntry& e = s.index[k];
    const LONGLONG t = s.Time(e.units);
    if (best < 0 || t < best_time || (t == best_time && e.offset < best_offset)) {
      best = int(i);
      best_time = t;
      best_offset = e.offset;
    }
  }
  return best;
}

// Each round chooses a pin under m_streamLock, waits for a buffer without it, then takes the lock
// again and checks that the choice still stands before reading and queueing.
void CAviSplitter::DeliveryLoop() {
  while (!m_stop) {
    int pin = -1;
    uint64_t generation = 0;
    {
      CAutoLock stream(&m_streamLock);
      if (m_stop) break;
      if (m_newSegment) {
        m_newSegment = false;
        const LONGLONG end = Duration();
        // Sent before any sample of the segment, and under the lock, so a seek cannot come between
        // the segment and its first choice of chunk.
        for (auto& p : m_outputs) p->DeliverNewSegment(m_segmentStart, end, m_rate);
      }
      pin = NextPin();
      generation = m_generation;
      // End of stream goes to all pins together, once no connected pin has a chunk left: a stream
      // that is shorter than the others hears of its end only then. The flag keeps later rounds
      // from sending it again.
      if (pin < 0 && !m_eosSent) {
        m_eosSent = true;
        ForOutputs(&CAviOutputPin::DeliverEndOfStream);
      }
    }
    if (pin < 0) {
      m_wake.Wait();  // until a seek or a stop gives more to do
      continue;
    }
    CAviOutputPin* out = m_outputs[size_t(pin)].get();
    IMediaSample* ms = nullptr;
    if (FAILED(out->GetDeliveryBuffer(&ms, nullptr, nullptr, 0)) || !ms) {
      // Only a stop or a deactivated pin takes the buffers away.
      if (!m_stop) m_wake.Wait(10);
      continue;
    }
    // The lock is taken once a buffer is had: while downstream holds every
    // buffer, Stop and SetPositions must still get it.
    CAutoLock stream(&m_streamLock);
    // The cursor has not moved yet, so giving the buffer back loses no chunk. If a seek took the
    // generation from 4 to 5 during the wait, the pin chosen under 4 may no longer be the next
    // one.
    if (m_stop || generation != m_generation) {
      ms->Release();
      continue;
    }
    const AviStreamInfo& s = m_file.streams[out->Stream()];
    // The cursor advances before the read, so a chunk that Fill rejects is passed over instead of
    // being tried again forever.
    const AviEntry& e = s.index[m_cursor[size_t(pin)]++];
    if (Fill(s, e, ms)) {
      ms->SetDiscontinuity(m_discontinuity[size_t(pin)] ? TRUE : FALSE);
      m_discontinuity[size_t(pin)] = false;
      if (s.IsVideo() || m_file.streams.size() == 1) m_position = s.Time(e.units);
      out->Deliver(ms);
    }
    ms->Release();
  }
}

// Reads one chunk into the sample and sets its properties afresh, as samples are reused and would
// otherwise carry values of an earlier chunk. On false the caller must not deliver the sample.
bool CAviSplitter::Fill(const AviStreamInfo& s, const AviEntry& e, IMediaSample* ms) {
  BYTE* data = nullptr;
  if (FAILED(ms->GetPointer(&data)) || !data) return false;
  if (LONG(e.size) > ms->GetSize()) {
    Log("chunk larger than its buffer dropped");
    return false;
  }
  if (!m_reader || m_reader->SyncRead(LONGLONG(e.offset), LONG(e.size), data) != S_OK) {
    Log("chunk past the end of the file or unreadable dropped");
    return false;
  }
  ms->SetActualDataLength(LONG(e.size));
  // Sample times count from the segment start and shrink with the rate: a chunk at 30000000 in a
  // segment from 20000000 at rate 2 starts at 5000000. A chunk that began before the landing point
  // but still plays there gets a negative start, which is how the renderer knows to cut it.
  REFERENCE_TIME start = REFERENCE_TIME(double(s.Time(e.units) - m_segmentStart) / m_rate);
  REFERENCE_TIME stop = REFERENCE_TIME(double(s.Time(e.units + s.UnitsOf(e.size)) - m_segmentStart) / m_rate);
  // Rounding or a chunk of no duration can make both times equal; the stop is kept at least one
  // tick later.
  if (stop <= start) stop = start + 1;
  ms->SetTime(&start, &stop);
  ms->SetMediaTime(nullptr, nullptr);
  ms->SetSyncPoint(e.key ? TRUE : FALSE);
  ms->SetPreroll(FALSE);
  return true;
}

// ---------------------------------------------------------------------------
// Seeking

LONGLONG CAviSplitter::Duration() const {
  LONGLONG d = 0;
  for (const auto& p : m_outputs) d = std::max<LONGLONG>(d, m_file.streams[p->Stream()].EndTime());
  return d;
}

// Every pin to the last key frame at or before `target` of the first
// video stream (the first stream when there is no video); the others to
// their first chunk that still plays at that time.
void CAviSplitter::SeekTo(LONGLONG target) {
  for (size_t& c : m_cursor) c = 0;
  m_discontinuity.assign(m_outputs.size(), true);
  if (m_outputs.empty()) return;
  size_t lead = 0;
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    if (m_file.streams[m_outputs[i]->Stream()].IsVideo()) {
      lead = i;
      break;
    }
  }
  const AviStreamInfo& ls = m_file.streams[m_outputs[lead]->Stream()];
  // The index size stands for "none found".
  size_t found = ls.index.size();
  for (size_t k = 0; k < ls.index.size(); ++k) {
    const AviEntry& e = ls.index[k];
    // Stopping here relies on times not decreasing along the index. With a key frame every 250
    // frames at 25 per second and dwStart 0, a target of 170000000 lies at frame 425, so frame 250
    // is kept and the landing is 100000000.
    if (ls.Time(e.units) > target) break;
    if (e.key && e.size) found = k;
  }
  if (found == ls.index.size()) {
    // Nothing at or before the target: the first key frame.
    for (size_t k = 0; k < ls.index.size() && found == ls.index.size(); ++k)
      if (ls.index[k].key && ls.index[k].size) found = k;
  }
  const LONGLONG landing = found < ls.index.size() ? ls.Time(ls.index[found].units) : 0;
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    const AviStreamInfo& s = m_file.streams[m_outputs[i]->Stream()];
    size_t k = 0;
    if (i == lead) {
      k = found < s.index.size() ? found : 0;
    } else if (s.IsVideo()) {
      // Another video stream has key frames of its own, so it starts from the last one not after
      // the landing, or from its first chunk if there is none. Its first samples may thus lie
      // before the segment start.
      for (size_t j = 0; j < s.index.size() && s.Time(s.index[j].units) <= landing; ++j)
        if (s.index[j].key) k = j;
    } else {
      while (k < s.index.size() && s.Time(s.index[k].units + s.UnitsOf(s.index[k].size)) <= landing) ++k;
    }
    m_cursor[i] = k;
  }
  // The segment starts at the landing and not at the target, so the lead stream's first sample has
  // time 0 and the position reported after a seek may be earlier than the one asked for.
  m_segmentStart = landing;
  m_position = landing;
}

void CAviSplitter::MoveTo(LONGLONG target) {
  const LONGLONG duration = Duration();
  if (target < duration) {
    SeekTo(std::max<LONGLONG>(target, 0));
    return;
  }
  // At or past the end: every stream ends at once.
  for (size_t i = 0; i < m_outputs.size(); ++i) m_cursor[i] = m_file.streams[m_outputs[i]->Stream()].index.size();
  m_segmentStart = m_position = duration;
}

// Moves a file that is playing; the caller holds m_streamLock, so the loop cannot queue a sample
// between the steps. The flush drops what the queues hold from the old place, and must end before
// new samples go in. The new generation voids a choice already made, and the wake is for a thread
// that sleeps after end of stream.
void CAviSplitter::Reposition(LONGLONG target) {
  ForOutputs(&CAviOutputPin::DeliverBeginFlush);
  MoveTo(target);
  ForOutputs(&CAviOutputPin::DeliverEndFlush);
  m_newSegment = true;
  m_eosSent = false;
  ++m_generation;
  m_wake.Set();
}

HRESULT CAviSplitter::SetPositionFrom(CAviOutputPin* pPin, LONGLONG target) {
  CAutoLock stream(&m_streamLock);
  size_t me = 0;
  while (me < m_outputs.size() && m_outputs[me].get() != pPin) ++me;
  if (me == m_outputs.size()) return E_UNEXPECTED;
  // The graph passes one seek through every renderer: the first moves the
  // file, the others of the same target find it done.
  if (target == m_lastTarget && !m_askedTarget[me]) {
    m_askedTarget[me] = true;
    bool all = true;
    for (size_t i = 0; i < m_outputs.size(); ++i)
      if (m_outputs[i]->IsConnected() && !m_askedTarget[i]) all = false;
    if (all) m_lastTarget = -1;
    return S_OK;
  }
  m_lastTarget = target;
  m_askedTarget.assign(m_outputs.size(), false);
  m_askedTarget[me] = true;
  // No queue needs flushing while stopped; Pause later starts from the segment start that MoveTo
  // leaves.
  if (m_State == State_Stopped) {
    MoveTo(target);
    return S_OK;
  }
  Reposition(target);
  return S_OK;
}

HRESULT CAviSplitter::SetRateFrom(double rate) {
  CAutoLock stream(&m_streamLock);
  // The rate too arrives once per renderer, and this makes the repeats harmless instead of
  // flushing each time.
  if (rate == m_rate) return S_OK;
  m_rate = rate;
  // A running file restarts where it is, in a segment of the new rate.
  if (m_State != State_Stopped) Reposition(m_position);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Input pin

CAviInputPin::CAviInputPin(CAviSplitter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(NAME("AVI Splitter input"), pFilter, pLock, phr, u"Input"), m_pSplitter(pFilter) {}

HRESULT CAviInputPin::CheckMediaType(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Stream) return S_FALSE;
  // A source that does not know the content offers GUID_NULL; it is accepted here because Open
  // reads the file itself and refuses what is not an AVI.
  return (*pmt->Subtype() == MEDIASUBTYPE_Avi || *pmt->Subtype() == GUID_NULL) ? S_OK : S_FALSE;
}

HRESULT CAviInputPin::CheckConnect(IPin* pPin) {
  IAsyncReader* reader = nullptr;
  const HRESULT hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  if (FAILED(hr)) return VFW_E_NO_TRANSPORT;
  // Only a probe for pull access; CompleteConnect asks for the interface again.
  reader->Release();
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CAviInputPin::CompleteConnect(IPin* pPin) {
  IAsyncReader* reader = nullptr;
  HRESULT hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  if (FAILED(hr)) return hr;
  // Open takes its own reference, so the one from QueryInterface is released whether or not it
  // succeeds.
  hr = m_pSplitter->Open(reader);
  reader->Release();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pPin);
}

HRESULT CAviInputPin::BreakConnect() {
  m_pSplitter->ReleasePins();
  return CBaseInputPin::BreakConnect();
}

// ---------------------------------------------------------------------------
// Output pin

CAviOutputPin::CAviOutputPin(CAviSplitter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, size_t stream,
                             std::vector<CMediaType> types, LONG cbBuffer, LONG cBuffers)
    : CBaseOutputPin(NAME("AVI Splitter output"), pFilter, pLock, phr, pName),
      m_pSplitter(pFilter),
      m_stream(stream),
      m_types(std::move(types)),
      m_cbBuffer(cbBuffer),
      m_cBuffers(cBuffers) {}

// A pin has its own count because it can go away while the filter lives on. Each outside reference
// also holds the filter, so m_pSplitter stays valid for whoever has the pin.
STDMETHODIMP_(ULONG) CAviOutputPin::NonDelegatingAddRef() {
  m_pSplitter->AddRef();
  return ULONG(InterlockedIncrement(&m_refs));
}

STDMETHODIMP_(ULONG) CAviOutputPin::NonDelegatingRelease() {
  // Copied first, since the member is gone after the delete. The filter is released last because
  // this may be the reference that keeps it alive.
  CAviSplitter* filter = m_pSplitter;
  const LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  filter->Release();
  return ULONG(n);
}

// Gives up a reference that did not count on the filter, so the filter is not released here. If
// someone outside still holds the pin, it lives until their last Release.
void CAviOutputPin::Drop() {
  if (InterlockedDecrement(&m_refs) == 0) delete this;
}

STDMETHODIMP CAviOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAviOutputPin::CheckMediaType(const CMediaType* pmt) {
  for (const CMediaType& t : m_types)
    if (*pmt == t) return S_OK;
  return S_FALSE;
}

HRESULT CAviOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (size_t(iPosition) >= m_types.size()) return VFW_S_NO_MORE_ITEMS;
  *pmt = m_types[size_t(iPosition)];
  return S_OK;
}

HRESULT CAviOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  ALLOCATOR_PROPERTIES want = *pRequest, got = {};
  // A larger wish from downstream is kept; the pin's own figures are minimums. The allocator may
  // grant less, hence the check of what it really gave.
  want.cBuffers = std::max(want.cBuffers, m_cBuffers);
  want.cbBuffer = std::max(want.cbBuffer, m_cbBuffer);
  if (want.cbAlign <= 0) want.cbAlign = 1;
  const HRESULT hr = pAlloc->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  return got.cBuffers >= 1 && got.cbBuffer >= m_cbBuffer ? S_OK : E_FAIL;
}

HRESULT CAviOutputPin::Active() {
  if (!IsConnected()) return S_OK;
  if (!m_queue) {
    HRESULT hr = S_OK;
    // The arguments ask for a queue that always uses its own thread, in batches of one sample. One
    // pin's blocked renderer then holds up only its own queue, and the delivery thread can queue
    // samples while it holds m_streamLock.
    m_queue.reset(new (std::nothrow) COutputQueue(m_Connected, &hr, FALSE, TRUE, 1, FALSE, m_cBuffers));
    if (!m_queue) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      m_queue.reset();
      return hr;
    }
  }
  return CBaseOutputPin::Active();
}

HRESULT CAviOutputPin::Inactive() {
  // The queue goes before the base class decommits the allocator, so the samples it still holds
  // are returned first.
  m_queue.reset();
  return CBaseOutputPin::Inactive();
}

HRESULT CAviOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_queue) return S_OK;
  // COutputQueue releases what it receives, while the delivery loop releases the sample as well;
  // each needs a reference of its own.
  pSample->AddRef();
  return m_queue->Receive(pSample);
}

HRESULT CAviOutputPin::DeliverEndOfStream() {
  // Passing through the queue puts the end after the samples already waiting there.
  if (m_queue) m_queue->EOS();
  return S_OK;
}

HRESULT CAviOutputPin::DeliverBeginFlush() {
  if (m_queue) m_queue->BeginFlush();
  return S_OK;
}

HRESULT CAviOutputPin::DeliverEndFlush() {
  if (m_queue) m_queue->EndFlush();
  return S_OK;
}

HRESULT CAviOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_queue) m_queue->NewSegment(tStart, tStop, dRate);
  return S_OK;
}

STDMETHODIMP CAviOutputPin::GetCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                   AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}

STDMETHODIMP CAviOutputPin::CheckCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  DWORD have = 0;
  GetCapabilities(&have);
  const DWORD want = *pCapabilities;
  *pCapabilities &= have;
  // A partial match is trimmed and returns S_FALSE: asking for absolute seeking and backward play
  // leaves only the absolute bit.
  if (*pCapabilities == want) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CAviOutputPin::IsFormatSupported(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CAviOutputPin::QueryPreferredFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CAviOutputPin::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }

STDMETHODIMP CAviOutputPin::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }

STDMETHODIMP CAviOutputPin::SetTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CAviOutputPin::GetDuration(LONGLONG* pDuration) {
  CheckPointer(pDuration, E_POINTER);
  CAutoLock stream(&m_pSplitter->m_streamLock);
  *pDuration = m_pSplitter->Duration();
  return S_OK;
}

// There is no separate stop position: SetPositions ignores the stop it is given, so this is the
// duration.
STDMETHODIMP CAviOutputPin::GetStopPosition(LONGLONG* pStop) { return GetDuration(pStop); }

STDMETHODIMP CAviOutputPin::GetCurrentPosition(LONGLONG* pCurrent) {
  CheckPointer(pCurrent, E_POINTER);
  CAutoLock stream(&m_pSplitter->m_streamLock);
  *pCurrent = m_pSplitter->m_position;
  return S_OK;
}

STDMETHODIMP CAviOutputPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                              const GUID* pSourceFormat) {
  CheckPointer(pTarget, E_POINTER);
  // A null format means the current one, and media time is the only one there is, so a conversion
  // is a plain copy.
  const bool target_ok = !pTargetFormat || *pTargetFormat == TIME_FORMAT_MEDIA_TIME;
  const bool source_ok = !pSourceFormat || *pSourceFormat == TIME_FORMAT_MEDIA_TIME;
  if (!target_ok || !source_ok) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

STDMETHODIMP CAviOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG*, DWORD) {
  const DWORD mode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  if (mode == AM_SEEKING_NoPositioning) return S_OK;
  CheckPointer(pCurrent, E_POINTER);
  LONGLONG target = *pCurrent;
  if (mode == AM_SEEKING_RelativePositioning) {
    LONGLONG now = 0;
    GetCurrentPosition(&now);
    // A relative seek adds to the current position: -20000000 at 50000000 asks for 30000000.
    target += now;
  }
  const HRESULT hr = m_pSplitter->SetPositionFrom(this, target);
  // Returns where the seek landed, which may be a key frame before the target.
  if (SUCCEEDED(hr) && (dwCurrentFlags & AM_SEEKING_ReturnTime)) GetCurrentPosition(pCurrent);
  return hr;
}

STDMETHODIMP CAviOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (pCurrent) GetCurrentPosition(pCurrent);
  if (pStop) GetDuration(pStop);
  return S_OK;
}

STDMETHODIMP CAviOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  if (pLatest) GetDuration(pLatest);
  return S_OK;
}

// As the platform's demultiplexers do: a rate that is not positive is 1.
STDMETHODIMP CAviOutputPin::SetRate(double dRate) {
  // Keeps m_rate above zero, which Fill needs because it divides by it; a NaN also fails the
  // comparison and becomes 1.
  return m_pSplitter->SetRateFrom(dRate > 0 ? dRate : 1.0);
}

STDMETHODIMP CAviOutputPin::GetRate(double* pdRate) {
  CheckPointer(pdRate, E_POINTER);
  CAutoLock stream(&m_pSplitter->m_streamLock);
  *pdRate = m_pSplitter->m_rate;
  return S_OK;
}

STDMETHODIMP CAviOutputPin::GetPreroll(LONGLONG* pllPreroll) {
  CheckPointer(pllPreroll, E_POINTER);
  *pllPreroll = 0;
  return S_OK;
}

}  // namespace velkavisplit
