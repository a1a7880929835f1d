/* Playback runs written in C against VelkPlaybackAPI.h and the exports
   alone; the C++ tests make the fixtures and judge the results. */
#pragma once

#include "VelkPlaybackAPI.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a run learnt. Codes of failed queries are kept in place of values. */
typedef struct PbtInfo {
  int32_t create;        /* creation's result */
  int32_t video_type;    /* stream item 1 */
  int32_t audio_type;    /* stream item 2, or its code */
  int32_t width, height, rate;
  int32_t channels, bits, samples;  /* or the code of item 1 */
  int32_t audio_code;
  int64_t duration_ms;
  int32_t renderer;      /* setting 1 */
  int32_t events;        /* end callbacks seen */
  int32_t event_id;      /* of the last one */
  int32_t event_value;   /* *data of the last one */
  int32_t ended;         /* 1 when the end came before the wait gave up */
  int32_t played_width, played_height, played_rate;  /* video info read at the end */
} PbtInfo;

/* Opens `path` (a file source), reads every query, and with `play` set
   starts, waits for the end callback (at most `wait_ms`), stops and
   deletes. `rate` and `volume` (0: leave) are set before the start. */
void PbtPlay(const WCHAR* path, int play, int32_t rate, int32_t volume, DWORD wait_ms, PbtInfo* out);

/* A file source record for `path` (truncated to the record's size). */
void PbtSource(const WCHAR* path, VLQ_PB_SOURCE_INFO* source);

/* Starts, pauses, seeks to `position_ms`, reads the position back, then
   resumes and waits for the end. The read-back or the failing code. */
int64_t PbtSeekWhilePaused(const WCHAR* path, int64_t position_ms, DWORD wait_ms, int32_t* events);

#ifdef __cplusplus
}
#endif
