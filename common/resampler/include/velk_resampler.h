// Sampling-rate converter for interleaved 16-bit PCM: a 1024-phase
// windowed-sinc polyphase filter per channel, with the input a block did
// not consume carried over into the next, so consecutive blocks form one
// stream. The four functions return COM result codes (S_OK, S_FALSE,
// E_FAIL) and write no log lines. One handle is used by one thread at a
// time.
//
// The capture library exports the four functions (build it with
// VELK_RESAMPLER_EXPORTS); other users compile them in privately.
#pragma once

#include <windows.h>

#ifdef __cplusplus

#if defined(VELK_RESAMPLER_EXPORTS)
#define VELK_RESAMPLER_API __attribute__((visibility("default")))
#else
#define VELK_RESAMPLER_API
#endif

struct _VLQ_RESAMPLE_AUDIO_INFO {
  WORD wChannels;       // 1 to 16; input and output agree
  WORD wBitsPerSample;  // 16
  DWORD dwSamplingRate; // samples per second per channel
};
typedef _VLQ_RESAMPLE_AUDIO_INFO VLQ_RESAMPLE_AUDIO_INFO;

typedef void* VelkResamplerHandle;

// S_FALSE when *handle is already set (nothing created), E_FAIL for a null
// pointer or no memory, else S_OK with a new, empty resampler in *handle.
VELK_RESAMPLER_API long WINAPI VelkCreateAudioResampler(VelkResamplerHandle* handle);
// Once per resampler, before its first block. E_FAIL for a null handle,
// channel counts that differ, are 0 or above 16, a rate of 0 or samples
// other than 16 bits; the resampler then stays unusable.
VELK_RESAMPLER_API long WINAPI VelkInitializeResampler(VelkResamplerHandle handle,
                                                       _VLQ_RESAMPLE_AUDIO_INFO input,
                                                       _VLQ_RESAMPLE_AUDIO_INFO output);
// Converts one interleaved block and stores the bytes written. E_FAIL, with
// nothing written, for a null handle, a resampler not initialised, or a
// block whose channel part exceeds 8 seconds of input.
VELK_RESAMPLER_API long WINAPI VelkDoResample(VelkResamplerHandle handle, BYTE* input, BYTE* output,
                                              DWORD inputBytes, DWORD* outputBytes);
VELK_RESAMPLER_API long WINAPI VelkReleaseAudioResampler(VelkResamplerHandle handle);

// 16-bit stereo conversion from one rate to another, for callers whose
// output buffer holds 192,000 bytes: blocks that could convert to more
// than 176,400 bytes are refused with E_FAIL.
class CAudioResampler {
 public:
  CAudioResampler(DWORD inputRate, DWORD outputRate);
  ~CAudioResampler();
  CAudioResampler(const CAudioResampler&) = delete;
  CAudioResampler& operator=(const CAudioResampler&) = delete;

  HRESULT Resample(BYTE* input, BYTE* output, DWORD inputBytes, DWORD* outputBytes);

 private:
  VelkResamplerHandle m_hResampler;
  double m_dRatio;  // the larger of output/input and 48000/44100
};

#endif  // __cplusplus
