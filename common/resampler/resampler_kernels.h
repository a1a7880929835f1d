// The resampler's inner loops. Each output's sum is taken over one row of
// combined coefficients ((256 - l) * h[p] + l * h[p + 1], integers) against
// the work samples held as doubles: every product and partial sum is an
// integer below 2^53, so the sum is exact in any order and every kernel
// gives the integer the plain two-sum code gives.
#pragma once

#include <cstdint>
#include <cstring>

#include "velk_resampler.h"

namespace velkresample {

// Rows are padded with zero taps to a multiple of this (stereo rows, two
// taps a vector, to a multiple of 2); the work buffer holds that many
// readable frames past its end.
constexpr int kRowQuantum = 4;

// A run of outputs whose taps all lie in the work buffer: output k reads
// frames origin + at[k] .. + padded - 1 of x (interleaved, `channels`
// doubles a frame) against row k and goes to dst + k * channels samples.
// The rows follow each other: padded doubles each, or for stereo
// 2 * padded (each coefficient twice, one per channel).
struct Run {
  const double* x;
  int64_t origin;
  const int32_t* at;
  const double* rows;
  int count;
  int channels;
  int padded;
  BYTE* dst;  // 16-bit samples, any alignment
};
using FilterFn = void (*)(const Run& run);
// n 16-bit samples (any alignment) to doubles.
using WidenFn = void (*)(const BYTE* src, double* dst, size_t n);

struct Kernels {
  FilterFn mono;
  FilterFn stereo;
  FilterFn any;  // any channel count, single rows
  WidenFn widen;
};

// The sum of a row (as an exact integer) to the output sample: / 256
// truncated, rounded at bit 22, clipped to 16 bits.
inline int16_t Finish(int64_t acc) {
  int64_t v = (acc / 256 + (int64_t{1} << 21)) >> 22;
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline void Store(BYTE* dst, int16_t v) { std::memcpy(dst, &v, sizeof v); }
void WidenPlain(const BYTE* src, double* dst, size_t n);

// Outputs at whole steps (no interpolation) on 16-bit samples, one plane
// per channel: each row h of a phase is split as h = a * 2^shift + b with
// b in [0, 2^shift), both 16-bit, and padded with zeros to a multiple of
// kPieceQuantum; row k (a, then b) at rows + k * 2 * padded. The rows are chosen so that the
// sums of x * a and x * b stay below 2^31; an output is then
// (2^shift * A + B + 2^21) >> 22, clipped, as Finish gives for 256 * h.
constexpr int kPieceQuantum = 16;
struct PieceRun {
  const int16_t* x[2];
  int64_t origin;
  const int32_t* at;
  const int16_t* rows;
  int count;
  int padded;
  int shift;
  BYTE* dst;
};
using PieceFn = void (*)(const PieceRun& run);
inline int16_t FinishPieces(int64_t a, int64_t b, int shift) {
  int64_t v = ((a << shift) + b + (int64_t{1} << 21)) >> 22;
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
// n interleaved stereo frames (any alignment) to two planes.
void SplitStereo(const BYTE* src, int16_t* left, int16_t* right, size_t n);
// AVX2 only; mono and stereo.
void PiecesMonoAvx2(const PieceRun& run);
void PiecesStereoAvx2(const PieceRun& run);

// Which code a resampler runs: the two-sum reference, or the combined
// rows through plain, SSE2 or AVX2 kernels.
enum class Path { kReference, kPlain, kSse2, kAvx2 };

const Kernels& PlainKernels();
const Kernels& Sse2Kernels();
const Kernels& Avx2Kernels();
bool HaveAvx2();
// The fastest path this processor runs.
Path BestPath();

// VelkInitializeResampler with the path chosen, and whether the rows of a
// repeating cycle of positions are made once (else each output builds its
// row): for tests that compare paths.
long InitializeWithPath(VelkResamplerHandle handle, const _VLQ_RESAMPLE_AUDIO_INFO& input,
                        const _VLQ_RESAMPLE_AUDIO_INFO& output, Path path, bool cycleRows);

}  // namespace velkresample
