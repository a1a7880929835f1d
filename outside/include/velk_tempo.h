/* The tempo-effect library "vlqtempoeff_x64.dll": changes the tempo of
 * 16-bit interleaved PCM without changing its pitch (over SoundTouch). The
 * audio processor module loads it from its own folder; the library lies
 * in the modules folder for that.
 *
 * Use: create, set the format, set the tempo factor, then put samples and
 * receive what is ready as often as wanted; flush at the end of the stream
 * to receive the rest. Counts are in frames (one sample per channel).
 * Every call returns 0 (or a count) on success and a negative
 * VLQ_TEMPO_E_... code on failure. */
#ifndef VELK_TEMPO_H
#define VELK_TEMPO_H

#include <stdint.h>

#define VLQ_TEMPO_OK 0
#define VLQ_TEMPO_E_INVALIDARG (-2) /* null pointer, rate, channels or factor out of range */
#define VLQ_TEMPO_E_NOTREADY (-3)   /* samples before the format was set */
#define VLQ_TEMPO_E_MEMORY (-4)

#define VLQ_TEMPO_MIN_RATE 8000u
#define VLQ_TEMPO_MAX_RATE 192000u
#define VLQ_TEMPO_MAX_CHANNELS 8u
/* The tempo factor: 1.0 as it is, 1.25 a quarter faster (shorter), 0.8
 * slower (longer). */
#define VLQ_TEMPO_MIN_FACTOR 0.1
#define VLQ_TEMPO_MAX_FACTOR 10.0

#define VLQ_TEMPO_LIBRARY_NAME u"vlqtempoeff_x64.dll"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelkTempo VelkTempo;

#if defined(__GNUC__)
#define VLQ_TEMPO_API __attribute__((visibility("default")))
#else
#define VLQ_TEMPO_API
#endif

/* A new effect at tempo 1.0 without a format; null when out of memory. */
VLQ_TEMPO_API VelkTempo* VelkTempoCreate(void);
/* Sample rate in Hz and channel count of the 16-bit interleaved samples;
 * drops what was put and not yet received. */
VLQ_TEMPO_API int32_t VelkTempoSetFormat(VelkTempo* tempo, uint32_t sample_rate, uint32_t channels);
VLQ_TEMPO_API int32_t VelkTempoSetFactor(VelkTempo* tempo, double factor);
VLQ_TEMPO_API int32_t VelkTempoPutSamples(VelkTempo* tempo, const int16_t* samples, uint32_t frames);
/* Copies up to max_frames ready frames into out; returns the number
 * copied. */
VLQ_TEMPO_API int32_t VelkTempoReceiveSamples(VelkTempo* tempo, int16_t* out, uint32_t max_frames);
/* Ends the stream: what is still inside becomes ready to receive. */
VLQ_TEMPO_API int32_t VelkTempoFlush(VelkTempo* tempo);
/* Destroys the effect (null is ignored). */
VLQ_TEMPO_API int32_t VelkTempoRelease(VelkTempo* tempo);

#ifdef __cplusplus
}
#endif

#endif
