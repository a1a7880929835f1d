// The NDI runtime's calls and records as the NDI sink uses them. The
// runtime is "Processing.NDI.Lib.x86", linked at load time. Our stand-in
// sends nothing: per sender it records what it is given into a NUT file
// under $VELK_ROOT/ndi/ and logs every call to $VELK_ROOT/ndi/calls.log.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A time code the runtime fills in itself.
#define NDIlib_send_timecode_synthesize INT64_MAX

typedef void* NDIlib_send_instance_t;

typedef struct NDIlib_send_create_t {
  const char* p_ndi_name;  // the source name (UTF-8)
  const char* p_groups;    // comma-separated groups; null for the default
  int clock_video;
  int clock_audio;
} NDIlib_send_create_t;

typedef enum NDIlib_frame_format_type_e {
  NDIlib_frame_format_type_interleaved = 0,
  NDIlib_frame_format_type_progressive = 1,
} NDIlib_frame_format_type_e;

// FourCC 'UYVY'.
#define NDIlib_FourCC_type_UYVY 0x59565955u

typedef struct NDIlib_video_frame_t {
  int xres, yres;
  uint32_t FourCC;
  int frame_rate_N, frame_rate_D;
  float picture_aspect_ratio;
  NDIlib_frame_format_type_e frame_format_type;
  int64_t timecode;  // 100 ns units
  uint8_t* p_data;
  int line_stride_in_bytes;
} NDIlib_video_frame_t;

// Planar float audio: channel c starts at p_data + c * channel_stride_in_bytes.
typedef struct NDIlib_audio_frame_t {
  int sample_rate, no_channels, no_samples;
  int64_t timecode;
  float* p_data;
  int channel_stride_in_bytes;
} NDIlib_audio_frame_t;

// Interleaved 16-bit audio.
typedef struct NDIlib_audio_frame_interleaved_16s_t {
  int sample_rate, no_channels, no_samples;
  int64_t timecode;
  int reference_level;  // dB above full scale that 32767 stands for
  int16_t* p_data;
} NDIlib_audio_frame_interleaved_16s_t;

int NDIlib_initialize(void);
void NDIlib_destroy(void);
NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* create);
void NDIlib_send_destroy(NDIlib_send_instance_t instance);
void NDIlib_send_send_video(NDIlib_send_instance_t instance, const NDIlib_video_frame_t* frame);
void NDIlib_send_send_audio(NDIlib_send_instance_t instance, const NDIlib_audio_frame_t* frame);
// Converts to planar float (sample / 32768 at reference level 0); the
// destination's buffer and channel stride are the caller's.
void NDIlib_util_audio_from_interleaved_16s(const NDIlib_audio_frame_interleaved_16s_t* src,
                                            NDIlib_audio_frame_t* dst);

#ifdef __cplusplus
}
#endif
