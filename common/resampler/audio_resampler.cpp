// 16-bit stereo rate conversion into a 192,000-byte buffer.
#include "velk_resampler.h"

#include <algorithm>

namespace {
constexpr double kMaxOutputBytes = 176400.0;
constexpr double kNominalRatio = 48000.0 / 44100.0;
}  // namespace

CAudioResampler::CAudioResampler(DWORD inputRate, DWORD outputRate) : m_hResampler(nullptr) {
  // Rises above 48000/44100 convert to more bytes per input byte, so the
  // size test uses the real ratio for them.
  m_dRatio = inputRate ? std::max(static_cast<double>(outputRate) / inputRate, kNominalRatio) : kNominalRatio;
  if (VelkCreateAudioResampler(&m_hResampler) == S_OK && m_hResampler) {
    VelkInitializeResampler(m_hResampler, {2, 16, inputRate}, {2, 16, outputRate});
  }
}

CAudioResampler::~CAudioResampler() {
  VelkReleaseAudioResampler(m_hResampler);
  m_hResampler = nullptr;
}

HRESULT CAudioResampler::Resample(BYTE* input, BYTE* output, DWORD inputBytes, DWORD* outputBytes) {
  if (static_cast<double>(inputBytes) * m_dRatio > kMaxOutputBytes) return E_FAIL;
  return VelkDoResample(m_hResampler, input, output, inputBytes, outputBytes);
}
