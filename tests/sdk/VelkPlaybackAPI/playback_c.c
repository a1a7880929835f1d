/* Playback through the exports only, in C. */
#include "playback_c.h"

#include <string.h>

/* Runs a media file through the playback exports and hands back plain numbers for the caller to
   judge. Both runners fill a source record with PbtSource, create the object and, when they play,
   register PbtOnEvent with a PbtWait on their own stack. The callback stores what it received and
   wakes the runner, which stops playback before it copies the counts and deletes the object last. */
typedef struct PbtWait {
  HANDLE done;
  volatile LONG events;
  volatile LONG id;
  volatile LONG value;
} PbtWait;

static void WINAPI PbtOnEvent(uint32_t id, void* data, void* user) {
  PbtWait* w = (PbtWait*)user;
  w->id = (LONG)id;
  w->value = data ? *(const int32_t*)data : -1;
  InterlockedIncrement(&w->events);
  /* Signalled last, so the woken thread finds the id, value and count already stored. */
  SetEvent(w->done);
}

void PbtSource(const WCHAR* path, VLQ_PB_SOURCE_INFO* source) {
  size_t n = 0;
  memset(source, 0, sizeof(*source));
  source->dwVersion = 1;
  source->dwSourceType = VLQ_PB_SOURCE_FILE;
  /* Stops one short of the array, so the zeroed record keeps its terminator: with 260 characters,
     at most 259 are copied. */
  while (path[n] && n + 1 < VLQ_PB_MAX_PATH) {
    source->wszFileName[n] = path[n];
    ++n;
  }
}

void PbtPlay(const WCHAR* path, int play, int32_t rate, int32_t volume, DWORD wait_ms, PbtInfo* out) {
  VLQ_PB_SOURCE_INFO source;
  VLQ_PB_HANDLE h = 0;
  PbtWait w;
  memset(out, 0, sizeof(*out));
  memset(&w, 0, sizeof(w));
  PbtSource(path, &source);
  out->create = VelkPBCreatePlaybackObject(&h, &source, NULL);
  if (out->create != VLQ_PB_EC_SUCCESS) return;
  if (VelkPBGetStreamInfo(h, 1, &out->video_type) != 0) out->video_type = -100;
  {
    int32_t code = VelkPBGetStreamInfo(h, 2, &out->audio_type);
    if (code != 0) out->audio_type = code;
  }
  VelkPBGetVideoInfo(h, 1, &out->width);
  VelkPBGetVideoInfo(h, 2, &out->height);
  VelkPBGetVideoInfo(h, 3, &out->rate);
  out->audio_code = VelkPBGetAudioInfo(h, 1, &out->channels);
  VelkPBGetAudioInfo(h, 2, &out->bits);
  VelkPBGetAudioInfo(h, 3, &out->samples);
  VelkPBGetDuration(h, &out->duration_ms);
  VelkPBGetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &out->renderer);
  if (play) {
    w.done = CreateEventW(NULL, TRUE, FALSE, NULL);
    VelkPBNotifyEvent(h, PbtOnEvent, &w);
    if (rate) VelkPBSetCurrSettings(h, VLQ_PB_SETTING_PLAYBACK_RATE, &rate);
    if (volume) VelkPBSetCurrSettings(h, VLQ_PB_SETTING_VOLUME, &volume);
    if (VelkPBStartPlayback(h) == 0) out->ended = WaitForSingleObject(w.done, wait_ms) == WAIT_OBJECT_0;
    /* Asked again before the stop, because a decoder may learn the real picture only by decoding:
       HEVC can report 3840 x 2160 at first and 1280 x 720 here. */
    VelkPBGetVideoInfo(h, 1, &out->played_width);
    VelkPBGetVideoInfo(h, 2, &out->played_height);
    VelkPBGetVideoInfo(h, 3, &out->played_rate);
    VelkPBStopPlayback(h);
    out->events = w.events;
    out->event_id = w.id;
    out->event_value = w.value;
    CloseHandle(w.done);
  }
  VelkPBDeletePlaybackObject(h);
}

int64_t PbtSeekWhilePaused(const WCHAR* path, int64_t position_ms, DWORD wait_ms, int32_t* events) {
  VLQ_PB_SOURCE_INFO source;
  VLQ_PB_HANDLE h = 0;
  PbtWait w;
  int64_t back = -1;
  int32_t code;
  memset(&w, 0, sizeof(w));
  PbtSource(path, &source);
  code = VelkPBCreatePlaybackObject(&h, &source, NULL);
  /* *events is not written on this path, so the caller must set it beforehand. */
  if (code != 0) return code;
  w.done = CreateEventW(NULL, TRUE, FALSE, NULL);
  VelkPBNotifyEvent(h, PbtOnEvent, &w);
  code = VelkPBStartPlayback(h);
  /* Each step runs only while code is 0, so the first failure is the one returned, while the stop
     and delete still happen. */
  if (code == 0) code = VelkPBPausePlayback(h);
  if (code == 0) code = VelkPBSetCurrSettings(h, VLQ_PB_SETTING_POSITION, &position_ms);
  if (code == 0) code = VelkPBGetCurrSettings(h, VLQ_PB_SETTING_POSITION, &back);
  if (code == 0) code = VelkPBStartPlayback(h);
  if (code == 0) WaitForSingleObject(w.done, wait_ms);
  VelkPBStopPlayback(h);
  *events = w.events;
  CloseHandle(w.done);
  VelkPBDeletePlaybackObject(h);
  return code == 0 ? back : code;
}
