// "Velkora IMA ADPCM": an audio compressor turning 16-bit PCM into IMA
// ADPCM (WAVE_FORMAT_IMA_ADPCM) blocks, at the input's rate and channels.
#pragma once

#include <vector>

#include "audio_config.h"

namespace velkacm {

#define VELK_IMA_ADPCM_NAME u"Velkora IMA ADPCM"

DEFINE_GUID(CLSID_VelkImaAdpcmCompressor, 0x3c1e7a52, 0x6d0b, 0x4f7e, 0x9a, 0x41, 0x58, 0x2b, 0xd6, 0x0e, 0x93, 0x17);

#pragma pack(push, 1)
struct ImaAdpcmFormat {
  WAVEFORMATEX wfx;
  WORD wSamplesPerBlock;
};
#pragma pack(pop)

// The IMA ADPCM format for a rate and channel count (block size by rate).
ImaAdpcmFormat ImaFormat(DWORD rate, WORD channels);

// Encodes one block of samplesPerBlock interleaved frames; `index` holds
// each channel's step index across blocks.
void EncodeImaBlock(const short* pcm, WORD channels, WORD samplesPerBlock, int* index, BYTE* out);

class CImaAdpcmCompressor : public CAudioConfigTransform {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CImaAdpcmCompressor>(LPUNKNOWN, HRESULT*);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  bool OfferedFormat(const WAVEFORMATEX& in, int index, CMediaType* pmt) override;
  HRESULT AcceptsOutput(const WAVEFORMATEX* in, const WAVEFORMATEX& out) override;
  void Caps(AUDIO_STREAM_CONFIG_CAPS* caps) override;

  HRESULT StartStreaming() override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;

 private:
  explicit CImaAdpcmCompressor(LPUNKNOWN pUnk);
  void Reset();
  // Encodes the whole blocks gathered so far (all of them, the last padded
  // with silence, when `flush`).
  HRESULT EncodePending(bool flush);

  ImaAdpcmFormat m_fmt{};
  WORD m_channels = 0;
  std::vector<short> m_pending;
  std::vector<BYTE> m_encoded;
  int m_index[2] = {0, 0};
};

}  // namespace velkacm
