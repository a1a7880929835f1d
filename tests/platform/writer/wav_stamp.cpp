/*
 * Turns a run of audio samples into a WAV byte stream. While streaming, Transform copies each
 * payload, stamps it with its byte range in the file instead of a time, and adds its length to
 * bytes_. StartStreaming resets that count, so each run lays out the file from the start.
 * StopStreaming uses the total to write the header at position 0, through the IStream of the
 * connected downstream pin.
 */
#include "wav_stamp.h"

#include <cstring>

#include "mmreg.h"

namespace writertest {

namespace {

// Low byte first on any host: 48000 (0xBB80) becomes 80 BB 00 00.
void put32(BYTE* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}
void put16(BYTE* p, WORD v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
}

}  // namespace

WavStamp* WavStamp::Create() {
  HRESULT hr = S_OK;
  return new WavStamp(&hr);
}

WavStamp::WavStamp(HRESULT*) : CTransformFilter(NAME("WAV stamp"), nullptr, GUID_NULL) {}

HRESULT WavStamp::CheckInputType(const CMediaType* mt) {
  // The length check lets StopStreaming read the format block as a WAVEFORMATEX.
  if (*mt->Type() != MEDIATYPE_Audio || *mt->FormatType() != FORMAT_WaveFormatEx ||
      mt->FormatLength() < sizeof(WAVEFORMATEX))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT WavStamp::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (CheckInputType(in) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  return *out->Type() == MEDIATYPE_Stream && *out->Subtype() == MEDIASUBTYPE_WAVE ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT WavStamp::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Stream);
  mt->SetSubtype(&MEDIASUBTYPE_WAVE);
  return S_OK;
}

HRESULT WavStamp::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
  ALLOCATOR_PROPERTIES in{};
  m_pInput->PeekAllocator()->GetProperties(&in);
  props->cBuffers = in.cBuffers > 0 ? in.cBuffers : 4;
  // Output buffers as large as the input's, so that a full input sample passes the size check in
  // Transform.
  props->cbBuffer = in.cbBuffer;
  if (props->cbAlign < 1) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return alloc->SetProperties(props, &actual);
}

HRESULT WavStamp::StartStreaming() {
  bytes_ = 0;
  return S_OK;
}

HRESULT WavStamp::Transform(IMediaSample* in, IMediaSample* out) {
  LONG n = in->GetActualDataLength();
  if (n > out->GetSize()) return E_FAIL;
  BYTE *src = nullptr, *dst = nullptr;
  in->GetPointer(&src);
  out->GetPointer(&dst);
  std::memcpy(dst, src, size_t(n));
  out->SetActualDataLength(n);
  // With 4800-byte samples the first gets 44 to 4844 and the next starts at 4844.
  REFERENCE_TIME start = kHeader + REFERENCE_TIME(bytes_), stop = start + n;
  out->SetTime(&start, &stop);
  bytes_ += ULONG(n);
  return S_OK;
}

HRESULT WavStamp::StopStreaming() {
  IPin* peer = m_pOutput ? m_pOutput->GetConnected() : nullptr;
  if (!peer) return header_result_ = E_FAIL;
  IStream* stream = nullptr;
  HRESULT hr = peer->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
  if (FAILED(hr)) return header_result_ = hr;
  const WAVEFORMATEX* wfx = reinterpret_cast<const WAVEFORMATEX*>(m_pInput->CurrentMediaType().Format());
  BYTE h[kHeader];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  put32(h + 4, 36 + bytes_);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, wfx->wFormatTag);
  put16(h + 22, wfx->nChannels);
  put32(h + 24, wfx->nSamplesPerSec);
  put32(h + 28, wfx->nAvgBytesPerSec);
  put16(h + 32, wfx->nBlockAlign);
  put16(h + 34, wfx->wBitsPerSample);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, bytes_);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // The payload began at byte 44, so writing 44 bytes from 0 touches none of it.
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG written = 0;
  if (SUCCEEDED(hr)) hr = stream->Write(h, sizeof(h), &written);
  // A short write counts as a failure even when the call reports success.
  if (SUCCEEDED(hr) && written != sizeof(h)) hr = E_FAIL;
  stream->Release();
  return header_result_ = hr;
}

}  // namespace writertest
