#include "wav_stamp.h"

#include <cstring>

#include "mmreg.h"

namespace writertest {

namespace {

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

WavStamp::WavStamp(HRESULT* phr) : CTransInPlaceFilter(NAME("WAV stamp"), nullptr, GUID_NULL, phr, false) {}

HRESULT WavStamp::CheckInputType(const CMediaType* mt) {
  if (*mt->Type() != MEDIATYPE_Audio || *mt->FormatType() != FORMAT_WaveFormatEx ||
      mt->FormatLength() < sizeof(WAVEFORMATEX))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT WavStamp::StartStreaming() {
  bytes_ = 0;
  return S_OK;
}

HRESULT WavStamp::Transform(IMediaSample* sample) {
  LONG n = sample->GetActualDataLength();
  REFERENCE_TIME start = kHeader + REFERENCE_TIME(bytes_), stop = start + n;
  sample->SetTime(&start, &stop);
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
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG written = 0;
  if (SUCCEEDED(hr)) hr = stream->Write(h, sizeof(h), &written);
  if (SUCCEEDED(hr) && written != sizeof(h)) hr = E_FAIL;
  stream->Release();
  return header_result_ = hr;
}

}  // namespace writertest
