// The engine's and the mixer's rate conversion over the shared resampler.
#include <cstdint>
#include <memory>

#include "resample_stage.h"
#include "velk_resampler.h"

namespace vlqaprcs {
namespace {

class CResampleStage final : public IResampleStage {
 public:
  CResampleStage(VelkResamplerHandle h, uint32_t in, uint32_t out, uint32_t channels)
      : m_handle(h), m_in(in), m_out(out), m_channels(channels) {}
  ~CResampleStage() override { VelkReleaseAudioResampler(m_handle); }

  int Resample(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t room) override {
    // The output of a block is at most its length scaled by the rate ratio
    // plus a few frames carried over from the block before.
    const uint64_t bound = uint64_t(length) * m_out / m_in + uint64_t(m_channels) * 2 * 64;
    if (bound > room) return -1;
    DWORD written = 0;
    if (VelkDoResample(m_handle, const_cast<BYTE*>(in), out, length, &written) != S_OK) return -1;
    return written <= room ? int(written) : -1;
  }

 private:
  VelkResamplerHandle m_handle;
  uint32_t m_in, m_out, m_channels;
};

}  // namespace

std::unique_ptr<IResampleStage> CreateResampleStage(uint32_t inRate, uint32_t outRate, uint32_t channels) {
  if (!inRate || !outRate || !channels || channels > 16) return nullptr;
  VelkResamplerHandle h = nullptr;
  if (VelkCreateAudioResampler(&h) != S_OK || !h) return nullptr;
  const _VLQ_RESAMPLE_AUDIO_INFO a{WORD(channels), 16, inRate}, b{WORD(channels), 16, outRate};
  if (VelkInitializeResampler(h, a, b) != S_OK) {
    VelkReleaseAudioResampler(h);
    return nullptr;
  }
  return std::make_unique<CResampleStage>(h, inRate, outRate, channels);
}

}  // namespace vlqaprcs
