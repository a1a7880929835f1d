/*
 * Turns a stream of audio blocks into the body of a WAV file and adds the header last.
 * StartStreaming zeroes the byte count and fixes the header's length from the input format;
 * Transform then copies each block and stamps it with its file positions, leaving a gap at the
 * front. The running count m_audioBytes is shared by Transform, which advances it, Receive, which
 * takes it back on failure, and WriteHeader, which needs its final value. Stop must therefore shut
 * out further samples before the header is written into the gap.
 */
#include "wav_dest.h"

#include <cstring>
#include <new>
#include <vector>

#include "mmreg.h"
#include "vlqwav.h"

namespace vlqwav {

namespace {

// Sixteen bytes are enough: a plain PCMWAVEFORMAT has no cbSize field, so code using an accepted
// format must not assume one.
bool IsWaveFormat(const CMediaType* mt) {
  return mt && mt->formattype == FORMAT_WaveFormatEx && mt->pbFormat && mt->cbFormat >= sizeof(PCMWAVEFORMAT);
}

// Low byte first, as RIFF sizes require: 1038 (0x40E) becomes 0E 04 00 00.
void Put32(std::vector<BYTE>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
}
void PutTag(std::vector<BYTE>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

CWavDestInputPin::CWavDestInputPin(CWavDestFilter* filter, HRESULT* phr)
    : CTransformInputPin(NAME("WAV converter input"), filter, phr, u"In") {}

STDMETHODIMP CWavDestInputPin::EndFlush() {
  const HRESULT hr = CTransformInputPin::EndFlush();
  if (FAILED(hr) && m_bFlushing) {
    // Accept samples again even when downstream refused the end of flush.
    m_bFlushing = FALSE;
    return S_OK;
  }
  return hr;
}

CWavDestOutputPin::CWavDestOutputPin(CWavDestFilter* filter, HRESULT* phr)
    : CTransformOutputPin(NAME("WAV converter output"), filter, phr, u"Out") {}

// The output type is judged here because the filter's CheckTransform ignores its second argument.
HRESULT CWavDestOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (pmt->majortype == MEDIATYPE_Stream && pmt->subtype == MEDIASUBTYPE_WAVE) return S_OK;
  return S_FALSE;
}

CUnknown* CALLBACK CWavDestFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  CWavDestFilter* f = new (std::nothrow) CWavDestFilter(outer);
  HRESULT hr = f ? S_OK : E_OUTOFMEMORY;
  if (f) {
    // Both pins are made up front, so GetPin can hand them out without creating the base class's
    // default ones.
    f->m_pOutput = new (std::nothrow) CWavDestOutputPin(f, &hr);
    f->m_pInput = f->m_pOutput ? new (std::nothrow) CWavDestInputPin(f, &hr) : nullptr;
    if (!f->m_pOutput || !f->m_pInput) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) {
      // The base destructor deletes whichever pins were made.
      delete f;
      f = nullptr;
    }
  }
  if (phr) *phr = hr;
  return f;
}

CWavDestFilter::CWavDestFilter(LPUNKNOWN outer) : CTransformFilter(NAME("Velkora WAV Converter"), outer, CLSID_VelkWavDest) {}

CBasePin* CWavDestFilter::GetPin(int n) {
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT CWavDestFilter::CheckInputType(const CMediaType* mtIn) { return IsWaveFormat(mtIn) ? S_OK : S_FALSE; }

HRESULT CWavDestFilter::CheckTransform(const CMediaType* mtIn, const CMediaType*) { return CheckInputType(mtIn); }

HRESULT CWavDestFilter::GetMediaType(int iPosition, CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (iPosition != 0) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Stream);
  pmt->SetSubtype(&MEDIASUBTYPE_WAVE);
  return S_OK;
}

HRESULT CWavDestFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  if (!pAlloc || !pProps) return E_POINTER;
  IMemAllocator* inAlloc = m_pInput->PeekAllocator();
  if (!inAlloc) return E_UNEXPECTED;
  ALLOCATOR_PROPERTIES in{};
  HRESULT hr = inAlloc->GetProperties(&in);
  if (FAILED(hr)) return hr;
  pProps->cBuffers = 1;
  pProps->cbAlign = 1;
  // Transform never enlarges a block, so output buffers the size of the input's suffice.
  pProps->cbBuffer = in.cbBuffer;
  ALLOCATOR_PROPERTIES actual{};
  hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < pProps->cBuffers || actual.cbBuffer < pProps->cbBuffer) return E_FAIL;
  return S_OK;
}

HRESULT CWavDestFilter::StartStreaming() {
  m_audioBytes = 0;
  // The 28 bytes are RIFF, size and WAVE (12), the fmt tag and size (8), and the data tag and size
  // (8). An 18-byte format gives 46. This must match what WriteHeader emits, or the header would
  // overlap the audio or leave a gap.
  m_headerLength = m_pInput->CurrentMediaType().cbFormat + 28;
  return S_OK;
}

HRESULT CWavDestFilter::Receive(IMediaSample* pSample) {
  const uint32_t before = m_audioBytes;
  const HRESULT hr = CTransformFilter::Receive(pSample);
  // Transform has already counted the block when delivery fails; undoing that lets the next block
  // take the same file position.
  if (hr != S_OK) m_audioBytes = before;
  return hr;
}

HRESULT CWavDestFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  HRESULT hr = pIn->GetPointer(&src);
  if (FAILED(hr)) return hr;
  hr = pOut->GetPointer(&dst);
  if (FAILED(hr)) return hr;
  const long length = pIn->GetActualDataLength();
  if (length < 0 || length > pOut->GetSize()) return E_FAIL;
  if (length) std::memcpy(dst, src, size_t(length));
  REFERENCE_TIME start = 0, stop = 0;
  if (SUCCEEDED(pIn->GetTime(&start, &stop))) pOut->SetTime(&start, &stop);
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (pIn->GetMediaTime(&mediaStart, &mediaStop) == S_OK) pOut->SetMediaTime(&mediaStart, &mediaStop);
  AM_MEDIA_TYPE* mt = nullptr;
  if (pIn->GetMediaType(&mt) == S_OK && mt) {
    pOut->SetMediaType(mt);
    DeleteMediaType(mt);
  }
  pOut->SetActualDataLength(length);

  const uint64_t position = uint64_t(m_audioBytes) + m_headerLength;
  // Keeps the whole file within 32 bits, so neither size field in WriteHeader can wrap.
  if (position + uint64_t(length) > 0xFFFFFFFFull) return E_FAIL;
  // Byte positions in the file, for the writer.
  REFERENCE_TIME first = REFERENCE_TIME(position), last = REFERENCE_TIME(position + uint64_t(length));
  // Replaces the stream times copied above. With a 46-byte header, a first block of 4096 bytes
  // gets 46 to 4142 and the next starts at 4142.
  pOut->SetTime(&first, &last);
  m_audioBytes += uint32_t(length);
  return S_OK;
}

HRESULT CWavDestFilter::WriteHeader() {
  IPin* peer = m_pOutput->GetConnected();
  if (!peer) return E_FAIL;
  IStream* stream = nullptr;
  HRESULT hr = peer->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
  if (FAILED(hr)) return hr;
  if (!stream) return E_NOINTERFACE;
  const CMediaType& in = m_pInput->CurrentMediaType();
  std::vector<BYTE> header;
  header.reserve(m_headerLength);
  PutTag(header, "RIFF");
  // The RIFF size leaves out its own tag and size field: 1000 audio bytes after a 46-byte header
  // give 1038.
  Put32(header, m_audioBytes + m_headerLength - 8);
  PutTag(header, "WAVE");
  PutTag(header, "fmt ");
  Put32(header, in.cbFormat);
  header.insert(header.end(), in.pbFormat, in.pbFormat + in.cbFormat);
  PutTag(header, "data");
  Put32(header, m_audioBytes);
  LARGE_INTEGER zero{};
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = stream->Write(header.data(), ULONG(header.size()), nullptr);
  stream->Release();
  return hr;
}

HRESULT CWavDestFilter::StopStreaming() { return WriteHeader(); }

// As the base's stop, except that a failed header write still leaves the
// filter stopped; the failure is the result.
STDMETHODIMP CWavDestFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return NOERROR;
  if (!m_pInput->IsConnected() || !m_pOutput->IsConnected()) return CTransformFilter::Stop();
  // Done before taking m_csReceive, since a Receive in progress may hold that lock while it waits.
  m_pInput->Inactive();
  CAutoLock receive(&m_csReceive);
  m_pOutput->Inactive();
  // With the receive lock held, m_audioBytes can no longer change under the header.
  const HRESULT hr = StopStreaming();
  m_State = State_Stopped;
  m_bEOSDelivered = FALSE;
  return hr;
}

}  // namespace vlqwav
