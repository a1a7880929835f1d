/*
 * Interleaves the samples of several video and audio inputs into one AVI file, sent downstream as
 * samples whose time stamps are byte positions. Leaving the stopped state fixes the streams and
 * the header's length. Samples then become queued chunks, and Drain writes the earliest once no
 * open stream could still send an earlier one. When the inputs have ended, or at a stop before
 * that, the index is appended and the header is written again with the final numbers. m_csFilter
 * guards pins and settings, m_csReceive the file being written; where both are needed, m_csFilter
 * is taken first.
 */
#include "avi_mux.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "velk_comptr.h"

namespace velkavidest {

namespace {

constexpr LONG kOutputBuffers = 4;
// Not a limit on chunk size: Deliver splits longer ones over several samples.
constexpr LONG kOutputBufferSize = 256 * 1024;
// Pin names have room for two digits, as do chunk ids.
constexpr int kMaxInputs = 99;
// Chunks held back for interleaving, in bytes, before the earliest goes
// out even though a stream is behind.
constexpr ULONGLONG kMaxQueued = 32ull << 20;

// The result points into the media type's own format block, so it must not outlive that type.
const VIDEOINFOHEADER* VideoInfo(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Video || *pmt->FormatType() != FORMAT_VideoInfo) return nullptr;
  if (pmt->FormatLength() < sizeof(VIDEOINFOHEADER) || pmt->Format() == nullptr) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
}

// A format as short as PCMWAVEFORMAT passes, so cbSize may not be there to read. The zero checks
// protect later divisions by the block size and byte rate.
const WAVEFORMATEX* WaveFormat(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Audio || *pmt->FormatType() != FORMAT_WaveFormatEx) return nullptr;
  if (pmt->FormatLength() < sizeof(PCMWAVEFORMAT) || pmt->Format() == nullptr) return nullptr;
  const WAVEFORMATEX* wfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->Format());
  if (wfx->nBlockAlign == 0 || wfx->nAvgBytesPerSec == 0) return nullptr;
  return wfx;
}

// The byte position of a sample as its time stamp.
REFERENCE_TIME PositionTime(ULONGLONG position) { return REFERENCE_TIME(position); }

// For 4-byte blocks at 176400 bytes per second the divisor is 4, giving scale 1 and rate 44100.
// The divisor is 0 only when both values are 0.
void ReduceRate(ULONGLONG scale, ULONGLONG rate, AviStream& s) {
  ULONGLONG g = std::gcd(scale, rate);
  if (g == 0) g = 1;
  s.scale = DWORD(scale / g);
  s.rate = DWORD(rate / g);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pins

CMuxInputPin::CMuxInputPin(CAviMux* pMux, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int index)
    : CBaseInputPin(NAME("AVI Mux input"), pMux, pLock, phr, pName), m_pMux(pMux), m_index(index) {}

HRESULT CMuxInputPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (VideoInfo(pmt) || WaveFormat(pmt)) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

// The input proposes no types of its own; CheckMediaType judges what the other side offers.
HRESULT CMuxInputPin::GetMediaType(int iPosition, CMediaType*) {
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// Connecting an input other than the last adds nothing, so one spare pin is offered at a time
// until the limit is reached.
HRESULT CMuxInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  // The last input connected: offer another.
  if (m_pMux->m_inputs.back() == this) m_pMux->AddInputPin();
  return S_OK;
}

STDMETHODIMP CMuxInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE from the base class also means the sample is not to be used, so anything but S_OK goes
  // straight back.
  if (hr != S_OK) return hr;
  return m_pMux->WriteSample(this, pSample);
}

STDMETHODIMP CMuxInputPin::EndOfStream() {
  if (IsFlushing()) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  return m_pMux->InputEnded(this);
}

CMuxOutputPin::CMuxOutputPin(CAviMux* pMux, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(NAME("AVI Mux output"), pMux, pLock, phr, u"AVI Out") {}

HRESULT CMuxOutputPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (*pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == MEDIASUBTYPE_Avi) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMuxOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Stream);
  pmt->SetSubtype(&MEDIASUBTYPE_Avi);
  pmt->SetSampleSize(1);
  return S_OK;
}

// Raises the request to at least 4 buffers of 256 KiB and keeps larger wishes. The allocator may
// settle on other values; Deliver copes with smaller buffers but would make no progress with empty
// ones, hence the final check.
HRESULT CMuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  ALLOCATOR_PROPERTIES want = *pProps;
  want.cBuffers = std::max(want.cBuffers, kOutputBuffers);
  want.cbBuffer = std::max(want.cbBuffer, kOutputBufferSize);
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer > 0 && actual.cBuffers > 0 ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------
// The filter

CUnknown* CALLBACK CAviMux::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CAviMux>(pUnk, phr);
}

// m_deliver wraps Deliver as a Writer, so Drain and FinishFile can write either through the output
// pin or, at a stop, straight to a stream. Failures are reported through phr.
CAviMux::CAviMux(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("AVI Mux"), pUnk, &m_csFilter, CLSID_AviDest, phr),
      m_deliver([this](ULONGLONG pos, const std::vector<BYTE>& bytes) { return Deliver(pos, bytes); }) {
  m_pOutput = new (std::nothrow) CMuxOutputPin(this, &m_csFilter, phr);
  if (!m_pOutput) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  HRESULT hr = AddInputPin();
  if (FAILED(hr)) *phr = hr;
}

// The filter owns its pins.
CAviMux::~CAviMux() {
  for (CMuxInputPin* p : m_inputs) delete p;
  delete m_pOutput;
}

STDMETHODIMP CAviMux::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IConfigAviMux) return GetInterface(static_cast<IConfigAviMux*>(this), ppv);
  if (riid == IID_IConfigInterleaving) return GetInterface(static_cast<IConfigInterleaving*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Pins are named from 01 but indexed from 0, so the twelfth is "Input 12" with index 11. Reaching
// the limit gives S_FALSE, which is not a failure.
HRESULT CAviMux::AddInputPin() {
  int n = int(m_inputs.size()) + 1;
  if (n > kMaxInputs) return S_FALSE;
  WCHAR name[16] = u"Input 00";
  name[6] = WCHAR(u'0' + n / 10);
  name[7] = WCHAR(u'0' + n % 10);
  HRESULT hr = S_OK;
  CMuxInputPin* pin = new (std::nothrow) CMuxInputPin(this, &m_csFilter, &hr, name, n - 1);
  if (!pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  try {
    m_inputs.push_back(pin);
  } catch (...) {
    delete pin;
    return E_OUTOFMEMORY;
  }
  // Tells existing pin enumerators that their list is out of date.
  IncrementPinVersion();
  return S_OK;
}

int CAviMux::GetPinCount() {
  CAutoLock lock(&m_csFilter);
  return int(m_inputs.size()) + 1;
}

// Pin 0 is the output, so input n sits at m_inputs[n - 1].
CBasePin* CAviMux::GetPin(int n) {
  CAutoLock lock(&m_csFilter);
  if (n == 0) return m_pOutput;
  if (n < 0 || n > int(m_inputs.size())) return nullptr;
  return m_inputs[n - 1];
}

STDMETHODIMP CAviMux::Pause() {
  CAutoLock lock(&m_csFilter);
  // Pausing from the running state goes on with the same file. A new one is set up before the base
  // class activates the pins, since samples may arrive from then on.
  if (m_State == State_Stopped) {
    CAutoLock receive(&m_csReceive);
    StartFile();
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CAviMux::Stop() {
  CAutoLock lock(&m_csFilter);
  // Must come before m_csReceive is taken. A Receive call waiting for an output buffer holds that
  // lock, and it is the base class's stop, by decommitting the allocator, that lets it go.
  HRESULT hr = CBaseFilter::Stop();
  CAutoLock receive(&m_csReceive);
  if (m_fileOpen && !m_finished) {
    // The inputs did not end: finish the file through the downstream
    // pin's stream (the output's samples are gone with its allocator).
    CComPtr<IStream> stream = PeerStream();
    if (stream) {
      HRESULT hrFinish = FinishFile([&](ULONGLONG pos, const std::vector<BYTE>& bytes) {
        return WriteToStream(stream, pos, bytes);
      });
      // An error from the stop itself takes precedence over one from finishing the file.
      if (SUCCEEDED(hr) && FAILED(hrFinish)) hr = hrFinish;
    }
  }
  m_fileOpen = false;
  return hr;
}

// Null when the output is not connected or the other pin has no IStream, so callers must test the
// result.
CComPtr<IStream> CAviMux::PeerStream() {
  CComPtr<IStream> stream;
  IPin* peer = m_pOutput->GetConnected();
  if (peer) peer->QueryInterface(IID_PPV_ARGS(&stream));
  return stream;
}

// Called with both locks held. Stream numbers count connected inputs, not pins: with the first and
// third connected, they become streams 00 and 01.
void CAviMux::StartFile() {
  m_streams.clear();
  m_index.clear();
  for (CMuxInputPin* pin : m_inputs) {
    if (!pin->IsConnected()) continue;
    const CMediaType& mt = pin->CurrentMediaType();
    Stream s;
    s.pin = pin;
    int number = int(m_streams.size());
    if (const VIDEOINFOHEADER* vih = VideoInfo(&mt)) {
      const BITMAPINFOHEADER& bih = vih->bmiHeader;
      s.desc.video = true;
      s.desc.handler = bih.biCompression;
      s.desc.width = bih.biWidth;
      // The height of a top-down bitmap is negative, but the frame rectangle needs its size.
      s.desc.height = std::abs(bih.biHeight);
      // The 'strf' data starts at the bitmap header and runs to the end of the format block, which
      // takes in any palette or codec data behind it.
      const BYTE* p = mt.Format() + SIZE_PREHEADER;
      s.desc.format.assign(p, static_cast<const BYTE*>(mt.Format() + mt.FormatLength()));
      // Uncompressed frames use "db" chunks, compressed ones "dc".
      s.ckid = ChunkId(number, bih.biCompression == BI_RGB ? "db" : "dc");
      s.key_always = !mt.IsTemporalCompressed();
      s.avg_time_per_frame = vih->AvgTimePerFrame;
    } else if (const WAVEFORMATEX* wfx = WaveFormat(&mt)) {
      s.desc.video = false;
      s.desc.handler = 0;
      // Blocks per second, in lowest terms (samples per second for PCM).
      ReduceRate(wfx->nBlockAlign, wfx->nAvgBytesPerSec, s.desc);
      s.desc.sample_size = wfx->nBlockAlign;
      size_t len = mt.FormatLength();
      // cbSize can be read only if the block is long enough to hold it. Bytes beyond what it
      // declares are left out.
      if (len >= sizeof(WAVEFORMATEX)) len = std::min<size_t>(len, sizeof(WAVEFORMATEX) + wfx->cbSize);
      s.desc.format.assign(mt.Format(), mt.Format() + len);
      s.ckid = ChunkId(number, "wb");
      s.key_always = true;
      s.block_align = wfx->nBlockAlign;
      s.bytes_per_sec = wfx->nAvgBytesPerSec;
    } else {
      continue;
    }
    m_streams.push_back(std::move(s));
  }
  // Chunks are placed right behind the header, so its length is fixed before the first of them. It
  // stays valid because the stream count and formats do not change until the next StartFile.
  m_headerLength = HeaderLength([&] {
    std::vector<AviStream> d;
    for (const Stream& s : m_streams) d.push_back(s.desc);
    return d;
  }());
  m_position = m_headerLength;
  m_queued = 0;
  m_pending = 0;
  m_fileOpen = true;
  m_headerWritten = false;
  m_finished = false;
}

// Null for an input that was not connected when the file was started. The pointer is good until
// StartFile rebuilds the list.
CAviMux::Stream* CAviMux::StreamOf(CMuxInputPin* pPin) {
  for (Stream& s : m_streams)
    if (s.pin == pPin) return &s;
  return nullptr;
}

// Fills in the counts so far on copies of the descriptions, so it can be called for both the
// provisional and the final header.
std::vector<BYTE> CAviMux::Header(DWORD movi_end, DWORD file_end) {
  AviMain main;
  std::vector<AviStream> streams;
  REFERENCE_TIME duration = 0;
  ULONGLONG total_bytes = 0;
  bool have_video = false;
  for (Stream& s : m_streams) {
    AviStream d = s.desc;
    if (d.video) {
      // Without a frame time, 30 frames per second are assumed. A frame time of 400000 reduces to
      // scale 1 and rate 25, with 40000 microseconds per frame.
      REFERENCE_TIME frame = s.avg_time_per_frame > 0 ? s.avg_time_per_frame : UNITS / 30;
      ReduceRate(ULONGLONG(frame), ULONGLONG(UNITS), d);
      d.length = s.chunks;
      duration = std::max<REFERENCE_TIME>(duration, frame * REFERENCE_TIME(s.chunks));
      // The first video stream sets the frame size and count of the main header.
      if (!have_video) {
        have_video = true;
        main.usec_per_frame = DWORD(frame / 10);
        main.total_frames = s.chunks;
        main.width = d.width;
        main.height = d.height;
      }
    } else {
      d.length = DWORD(s.bytes / s.block_align);
      // 88200 bytes at 176400 per second last 5,000,000 units, half a second. The longest stream
      // sets the duration.
      duration = std::max<REFERENCE_TIME>(duration, REFERENCE_TIME(s.bytes * UNITS / s.bytes_per_sec));
    }
    total_bytes += s.bytes;
    main.suggested_buffer = std::max(main.suggested_buffer, d.suggested_buffer);
    streams.push_back(std::move(d));
  }
  if (!have_video && !m_streams.empty()) main.total_frames = m_streams.front().chunks;
  // The average over the whole file, in bytes per second.
  if (duration > 0) main.max_bytes_per_sec = DWORD(total_bytes * UNITS / ULONGLONG(duration));
  if (m_streams.size() > 1) main.flags |= kAvifIsInterleaved;
  return BuildHeader(main, streams, movi_end, file_end);
}

HRESULT CAviMux::WriteSample(CMuxInputPin* pPin, IMediaSample* pSample) {
  CAutoLock lock(&m_csReceive);
  Stream* s = StreamOf(pPin);
  // S_FALSE tells the sender to stop sending.
  if (!m_fileOpen || m_finished || !s) return S_FALSE;
  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  LONG length = pSample->GetActualDataLength();
  if (length < 0 || (length > 0 && !data)) return E_UNEXPECTED;
  // An empty audio sample adds nothing, but an empty video sample stays as a chunk of size 0,
  // because a video stream's length is its number of chunks.
  if (!s->desc.video && length == 0) return S_OK;

  // The file stays within 32-bit RIFF sizes, index included.
  ULONGLONG needed = m_position + m_queued + 8 + ULONGLONG(length) + 1 + (m_index.size() + m_pending + 1) * 16 + 8;
  // The sum takes in what is written and queued, this chunk with its header and a possible pad
  // byte, 16 index bytes per chunk and the index header. It is checked before anything changes, so
  // the chunks accepted earlier can still be finished into a file.
  if (needed > 0xFFFFFFF0ull) return E_FAIL;

  Pending p;
  // Audio is placed by its byte count, video by its time stamp.
  REFERENCE_TIME start = 0, stop = 0;
  // Queued bytes count too. With 88200 written and 88200 queued at 176400 bytes per second, the
  // next audio sample is placed at 10,000,000, one second. Video without a time stamp takes the
  // time of the frame before it.
  if (!s->desc.video)
    p.time = REFERENCE_TIME((s->bytes + s->queued_bytes) * UNITS / s->bytes_per_sec);
  else if (SUCCEEDED(pSample->GetTime(&start, &stop)))
    p.time = start;
  else
    p.time = s->last_time;
  s->last_time = p.time;
  p.key = s->key_always || pSample->IsSyncPoint() == S_OK;
  p.length = DWORD(length);
  try {
    p.chunk = BuildChunk(s->ckid, data, DWORD(length));
    s->queue.push_back(std::move(p));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  s->queued_bytes += ULONGLONG(length);
  // p was moved into the queue, so the size is read from there. It includes the chunk's header and
  // pad byte, unlike queued_bytes.
  m_queued += s->queue.back().chunk.size();
  m_pending++;
  return Drain(m_deliver, false);
}

// Writes queued chunks in time order until it has to wait. With equal times the stream listed
// first wins, and within a stream the order of arrival holds. With all set, open streams are not
// waited for.
HRESULT CAviMux::Drain(const Writer& write, bool all) {
  for (;;) {
    Stream* next = nullptr;
    bool waiting = false;
    for (Stream& s : m_streams) {
      if (s.queue.empty()) {
        // An open stream with nothing queued may still send earlier data.
        if (!s.eos) waiting = true;
        continue;
      }
      if (!next || s.queue.front().time < next->queue.front().time) next = &s;
    }
    // With video queued and an open audio stream that has nothing queued, writing stops here until
    // audio arrives, that stream ends or 32 MiB are held back.
    if (!next || (waiting && !all && m_queued < kMaxQueued)) return S_OK;

    if (!m_headerWritten) {
      // A provisional header describing an empty 'movi' list. It takes up the full header length,
      // so FinishFile can replace it in place.
      HRESULT hr = write(0, Header(m_headerLength, m_headerLength));
      if (FAILED(hr)) return hr;
      m_headerWritten = true;
    }
    Pending& p = next->queue.front();
    HRESULT hr = write(m_position, p.chunk);
    // On failure the chunk stays queued and the counts are untouched.
    if (FAILED(hr)) return hr;
    try {
      // Offsets count from the 'movi' type, 4 bytes before the first chunk, so that chunk gets 4.
      // If it holds 101 bytes it takes up 110 with header and pad, and the next gets 114.
      m_index.push_back({next->ckid, p.key ? kAviifKeyFrame : 0, DWORD(m_position - (m_headerLength - 4)), p.length});
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    m_position += p.chunk.size();
    m_queued -= p.chunk.size();
    m_pending--;
    next->chunks++;
    next->bytes += p.length;
    // Bytes move from queued to written, so their sum, which places the next audio sample, does
    // not change.
    next->queued_bytes -= p.length;
    next->desc.suggested_buffer = std::max(next->desc.suggested_buffer, p.length);
    // Comes last because p refers to this entry.
    next->queue.pop_front();
  }
}

HRESULT CAviMux::InputEnded(CMuxInputPin* pPin) {
  CAutoLock lock(&m_csReceive);
  Stream* s = StreamOf(pPin);
  if (!m_fileOpen || m_finished || !s) return S_OK;
  // The end of one stream may free chunks that the others held back waiting for it, hence the
  // Drain while others are open.
  s->eos = true;
  for (const Stream& other : m_streams)
    if (!other.eos) return Drain(m_deliver, false);
  HRESULT hr = FinishFile(m_deliver);
  // Sent even if finishing failed, so that downstream is not left waiting for the end. The earlier
  // error is still the one returned.
  HRESULT hrEos = m_pOutput->DeliverEndOfStream();
  return FAILED(hr) ? hr : hrEos;
}

HRESULT CAviMux::FinishFile(const Writer& write) {
  // Set first, so that no more samples are accepted and Stop does not finish the file a second
  // time, even after a failure here.
  m_finished = true;
  HRESULT hr = Drain(write, true);
  if (FAILED(hr)) return hr;
  try {
    std::vector<BYTE> index = BuildIndex(m_index);
    // The 'movi' list ends where the index begins, and the file ends with the index.
    DWORD movi_end = DWORD(m_position);
    DWORD file_end = DWORD(m_position + index.size());
    hr = write(m_position, index);
    if (FAILED(hr)) return hr;
    hr = write(0, Header(movi_end, file_end));
    if (FAILED(hr)) return hr;
    // Bytes of an older, longer file past the index go.
    if (CComPtr<IStream> stream = PeerStream()) {
      ULARGE_INTEGER size;
      size.QuadPart = file_end;
      stream->SetSize(size);
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Splits the bytes over as many samples as the buffer size needs. At position 0 with buffers of
// 262144, 600000 bytes go out as 0 to 262144, 262144 to 524288 and 524288 to 600000.
HRESULT CAviMux::Deliver(ULONGLONG position, const std::vector<BYTE>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    size_t n = std::min(bytes.size() - done, size_t(sample->GetSize()));
    memcpy(p, bytes.data() + done, n);
    sample->SetActualDataLength(LONG(n));
    REFERENCE_TIME start = PositionTime(position + done);
    REFERENCE_TIME stop = PositionTime(position + done + n);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    hr = m_pOutput->Deliver(sample);
    sample->Release();
    // S_FALSE becomes a failure too, since the rest of the bytes would be missing from the file.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    done += n;
  }
  return S_OK;
}

// Seeks to an absolute position first, so it can append the index and then go back to the header.
// A short write is reported as a full medium.
HRESULT CAviMux::WriteToStream(IStream* pStream, ULONGLONG position, const std::vector<BYTE>& bytes) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(position);
  HRESULT hr = pStream->Seek(at, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = pStream->Write(bytes.data(), ULONG(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

// ---------------------------------------------------------------------------
// Settings

STDMETHODIMP CAviMux::SetMasterStream(LONG iStream) {
  if (iStream < -1) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  m_masterStream = iStream;
  return S_OK;
}

STDMETHODIMP CAviMux::GetMasterStream(LONG* pStream) {
  CheckPointer(pStream, E_POINTER);
  CAutoLock lock(&m_csFilter);
  *pStream = m_masterStream;
  return S_OK;
}

STDMETHODIMP CAviMux::SetOutputCompatibilityIndex(BOOL fOldIndex) {
  CAutoLock lock(&m_csFilter);
  // Stored as plain TRUE or FALSE, so any nonzero value reads back as TRUE.
  m_oldIndex = fOldIndex ? TRUE : FALSE;
  return S_OK;
}

STDMETHODIMP CAviMux::GetOutputCompatibilityIndex(BOOL* pfOldIndex) {
  CheckPointer(pfOldIndex, E_POINTER);
  CAutoLock lock(&m_csFilter);
  *pfOldIndex = m_oldIndex;
  return S_OK;
}

STDMETHODIMP CAviMux::put_Mode(InterleavingMode mode) {
  // The test relies on these two being the lowest and highest values of the enumeration.
  if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  m_mode = mode;
  return S_OK;
}

STDMETHODIMP CAviMux::get_Mode(InterleavingMode* pMode) {
  CheckPointer(pMode, E_POINTER);
  CAutoLock lock(&m_csFilter);
  *pMode = m_mode;
  return S_OK;
}

// Both values are checked before either is stored, so a refused call leaves the pair as it was.
STDMETHODIMP CAviMux::put_Interleaving(const REFERENCE_TIME* prtInterleave, const REFERENCE_TIME* prtPreroll) {
  CheckPointer(prtInterleave, E_POINTER);
  CheckPointer(prtPreroll, E_POINTER);
  if (*prtInterleave < 0 || *prtPreroll < 0) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  m_interleave = *prtInterleave;
  m_preroll = *prtPreroll;
  return S_OK;
}

STDMETHODIMP CAviMux::get_Interleaving(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) {
  CheckPointer(prtInterleave, E_POINTER);
  CheckPointer(prtPreroll, E_POINTER);
  CAutoLock lock(&m_csFilter);
  *prtInterleave = m_interleave;
  *prtPreroll = m_preroll;
  return S_OK;
}

}  // namespace velkavidest
