/* An application of the capture library: it uses only the library's exports
 * and its public header, the way a customer program would. Each command
 * runs one scenario on device 0 and prints what it saw as key=value lines;
 * the test driver checks them and the files written.
 *
 *   cap_acceptance devices
 *   cap_acceptance handle-types
 *   cap_acceptance handles
 *   cap_acceptance hold RELEASE_FILE          (types 1 and 2 until the file exists)
 *   cap_acceptance create TYPE                (an Ex create of TYPE, then delete)
 *   cap_acceptance callback SECONDS RATE BLOCK PCM_FILE [AVI_FILE]
 *   cap_acceptance record SAVE_TYPE SECONDS FILE
 *   cap_acceptance record-delete SECONDS FILE (MP4, deleted while recording)
 *   cap_acceptance wav SECONDS FILE [SECONDS2 FILE2]
 *   cap_acceptance wav-record SECONDS MP4_FILE WAV_FILE
 *   cap_acceptance bad-values
 *   cap_acceptance bad-state MISSING_FOLDER_FILE EXISTING_FILE
 *   cap_acceptance cycles COUNT FOLDER
 *   cap_acceptance record-with SETTING SAVE_TYPE SECONDS FILE
 *                              (SETTING h264-4000-gop10, no-audio or rate-1500,
 *                              applied before the preview starts)
 *   cap_acceptance still FILE                  (one JPEG still of the preview)
 *   cap_acceptance round-trip                  (setters read back by getters)
 *   cap_acceptance lists                       (two calls; a short array)
 *   cap_acceptance outside-audio NAME SECONDS FILE (WAV of a separate device)
 *   cap_acceptance device-table                (type and serial of device 0)
 */
#define _POSIX_C_SOURCE 200809L

#include <VelkCapAPI.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define SOURCE_HDMI 3
#define RESOLUTION_1080 7
#define SAVE_AVI 2
#define SAVE_YUY2_CALLBACK 3
#define SAVE_WAV 4
#define SAVE_MP4 8

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

/* ---- small helpers ---------------------------------------------------- */

static void Wide(const char* s, WCHAR* out, size_t n) {
  size_t i = 0;
  for (; s[i] && i + 1 < n; ++i) out[i] = (WCHAR)(unsigned char)s[i];
  out[i] = 0;
}

static void Narrow(const WCHAR* s, char* out, size_t n) {
  size_t i = 0;
  for (; s && s[i] && i + 1 < n; ++i) out[i] = s[i] < 128 ? (char)s[i] : '?';
  out[i] = 0;
}

static void SleepMs(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  while (nanosleep(&t, &t) != 0) {
  }
}

static long long NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* A capture's wall time: from the start call's return to the stop call
 * (inner) and from the start call to the stop call's return (outer); what
 * a file holds lies between the two. */
typedef struct Span {
  long long start_call, start_done, stop_call, stop_done;
} Span;

static void PrintSpan(const char* name, const Span* s) {
  pthread_mutex_lock(&g_lock);
  printf("%s_inner_ms=%lld\n%s_outer_ms=%lld\n", name, s->stop_call - s->start_done, name,
         s->stop_done - s->start_call);
  fflush(stdout);
  pthread_mutex_unlock(&g_lock);
}

static int FileExists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  fclose(f);
  return 1;
}

static void Print(const char* key, long value) {
  pthread_mutex_lock(&g_lock);
  printf("%s=%ld\n", key, value);
  fflush(stdout);
  pthread_mutex_unlock(&g_lock);
}

/* A setting of the "record-with" command, applied before the start. */
static const char* g_setting = NULL;

static LONG ApplySetting(CaptureHandle h) {
  if (!g_setting) return CAP_EC_SUCCESS;
  if (!strcmp(g_setting, "h264-4000-gop10")) {
    H264VideoEncoderInfo info = {1, 0, 4000, 10, 1};
    return VelkSetH264VideoEncoderInfo(h, &info);
  }
  if (!strcmp(g_setting, "no-audio")) return VelkSetAudioRecordEnabled(h, 0);
  if (!strcmp(g_setting, "rate-1500")) return VelkSetVideoOutputFrameRate(h, 1500);
  return CAP_EC_INVALID_PARAM;
}

/* Opens device 0 with both streams, previewing source 3 at 1080 lines. */
static LONG OpenPreview(CaptureHandle* h) {
  VideoResolutionInfo res;
  LONG rc = VelkCreateCaptureObject(0, NULL, h);
  Print("create", rc);
  if (rc != CAP_EC_SUCCESS) return rc;
  rc = VelkSetVideoSource(*h, SOURCE_HDMI);
  Print("source", rc);
  memset(&res, 0, sizeof res);
  res.dwVersion = 1;
  res.dwVideoResolution = RESOLUTION_1080;
  if (rc == CAP_EC_SUCCESS) rc = VelkSetVideoResolutionEx(*h, &res);
  Print("resolution", rc);
  if (rc == CAP_EC_SUCCESS && g_setting) {
    rc = ApplySetting(*h);
    Print("setting", rc);
  }
  if (rc == CAP_EC_SUCCESS) rc = VelkStartStreaming(*h);
  Print("start", rc);
  if (rc != CAP_EC_SUCCESS) VelkDeleteCaptureObject(*h);
  return rc;
}

static void ClosePreview(CaptureHandle h) {
  Print("stop", VelkStopStreaming(h));
  Print("delete", VelkDeleteCaptureObject(h));
}

/* Event 0 names each file a recording opens. */
static LONG CALLBACK OnEvent(DWORD id, void* data, void* user) {
  char name[1024];
  (void)user;
  if (id != 0 || !data) return 0;
  Narrow((const WCHAR*)data, name, sizeof name);
  pthread_mutex_lock(&g_lock);
  printf("event0=%s\n", name);
  fflush(stdout);
  pthread_mutex_unlock(&g_lock);
  return 0;
}

static LONG StartRecording(CaptureHandle h, DWORD saveType, const char* file, WCHAR* wide, size_t n) {
  VideoCaptureInfo info;
  Wide(file, wide, n);
  memset(&info, 0, sizeof info);
  info.dwCaptureType = 1;
  info.dwSaveType = saveType;
  info.lpFileName = wide;
  return VelkCaptureVideoSequenceStart(h, info);
}

/* ---- frame and audio callbacks ------------------------------------------ */

/* What the callbacks saw. The window counts frames and audio bytes whose
 * times lie within `window` (100-ns units) of each stream's first time. */
typedef struct FrameStats {
  long frames, width, height, stride, fourcc, bad_format;
  long long first_time, last_time, min_step, max_step;
  long block;  /* counter block side in pixels */
  unsigned long last_counter, counter_gaps, counter_reads;
  long audio_bytes, audio_block_min, audio_block_max, audio_calls;
  long long window, first_audio_time;
  long window_frames, window_audio_bytes;
  int video_done, audio_done;
  FILE* pcm;
} FrameStats;

static FrameStats g_stats;

/* The frame counter the cards burn into the top-left corner: 32 blocks,
 * 16 a row, most significant bit first, white for 1. */
static unsigned long ReadCounter(const BYTE* data, long stride, long block) {
  unsigned long v = 0;
  int i;
  for (i = 0; i < 32; ++i) {
    long x = (i % 16) * block + block / 2, y = (i / 16) * block + block / 2;
    v = (v << 1) | (data[y * stride + x * 2] >= 128 ? 1u : 0u);
  }
  return v;
}

static int32_t CALLBACK OnFrame(CapVideoFormat format, BYTE* data, int32_t length, int64_t time, void* user) {
  FrameStats* s = (FrameStats*)user;
  pthread_mutex_lock(&g_lock);
  if (s->frames == 0) {
    s->width = format.dwWidth;
    s->height = format.dwHeight;
    s->stride = format.dwStride;
    s->fourcc = (long)format.dwPixelFormat;
    s->first_time = time;
  } else {
    long long step = time - s->last_time;
    if (s->frames == 1 || step < s->min_step) s->min_step = step;
    if (s->frames == 1 || step > s->max_step) s->max_step = step;
  }
  if (format.dwWidth != s->width || format.dwHeight != s->height || format.dwStride != s->stride) ++s->bad_format;
  if (time - s->first_time < s->window)
    ++s->window_frames;
  else
    s->video_done = 1;
  if (data && s->block > 0 && length >= format.dwStride * 2 * s->block) {
    unsigned long c = ReadCounter(data, format.dwStride, s->block);
    if (s->counter_reads > 0 && c != s->last_counter + 1) ++s->counter_gaps;
    s->last_counter = c;
    ++s->counter_reads;
  }
  s->last_time = time;
  ++s->frames;
  pthread_mutex_unlock(&g_lock);
  return 1;
}

static void CALLBACK OnAudio(CapAudioSampleData data, void* user) {
  FrameStats* s = (FrameStats*)user;
  long n = (long)data.dwDataSize;
  pthread_mutex_lock(&g_lock);
  if (s->audio_calls == 0) s->first_audio_time = data.llRefTime;
  if (data.llRefTime - s->first_audio_time < s->window)
    s->window_audio_bytes += n;
  else
    s->audio_done = 1;
  if (s->audio_calls == 0 || n < s->audio_block_min) s->audio_block_min = n;
  if (n > s->audio_block_max) s->audio_block_max = n;
  s->audio_bytes += n;
  ++s->audio_calls;
  if (s->pcm && data.pbData && n > 0) fwrite(data.pbData, 1, (size_t)n, s->pcm);
  pthread_mutex_unlock(&g_lock);
}

static void PrintStats(const FrameStats* s) {
  pthread_mutex_lock(&g_lock);
  printf("frames=%ld\nwidth=%ld\nheight=%ld\nstride=%ld\nfourcc=%ld\nbad_format=%ld\n", s->frames, s->width,
         s->height, s->stride, s->fourcc, s->bad_format);
  printf("step_min=%lld\nstep_max=%lld\nspan=%lld\n", s->min_step, s->max_step, s->last_time - s->first_time);
  printf("counter_reads=%lu\ncounter_gaps=%lu\n", s->counter_reads, s->counter_gaps);
  printf("audio_bytes=%ld\naudio_block_min=%ld\naudio_block_max=%ld\naudio_calls=%ld\n", s->audio_bytes,
         s->audio_block_min, s->audio_block_max, s->audio_calls);
  printf("window_frames=%ld\nwindow_audio_bytes=%ld\n", s->window_frames, s->window_audio_bytes);
  fflush(stdout);
  pthread_mutex_unlock(&g_lock);
}

/* Frames of the processed picture, YUY2, to OnFrame. */
static LONG StartFrameCallback(CaptureHandle h) {
  VideoCaptureInfo info;
  memset(&info, 0, sizeof info);
  info.dwCaptureType = 1;
  info.dwSaveType = SAVE_YUY2_CALLBACK;
  info.lpCallback = (void*)OnFrame;
  info.lCallbackUserData = &g_stats;
  return VelkCaptureVideoSequenceStart(h, info);
}

/* ---- commands ----------------------------------------------------------- */

static int Devices(void) {
  DWORD count = 0, i;
  WCHAR name[256];
  char narrow[256];
  Print("num", VelkGetDeviceNum(&count));
  Print("count", (long)count);
  for (i = 0; i < count; ++i) {
    memset(name, 0, sizeof name);
    Print("name_rc", VelkGetDeviceName(i, name));
    Narrow(name, narrow, sizeof narrow);
    printf("name%u=%s\n", (unsigned)i, narrow);
  }
  Print("name_past_end", VelkGetDeviceName(count, name));
  Print("num_null", VelkGetDeviceNum(NULL));
  return 0;
}

/* Capture types outside 1 to 3 on a two-channel card. */
static int HandleTypes(void) {
  CaptureHandle h = 0;
  Print("ex_type0", VelkCreateCaptureObjectEx(0, 0, NULL, &h));
  Print("ex_type4", VelkCreateCaptureObjectEx(0, 4, NULL, &h));
  Print("ex_type_all_bits", VelkCreateCaptureObjectEx(0, 0xFFFFFFFFu, NULL, &h));
  Print("handle", (long)h);
  Print("ex_null", VelkCreateCaptureObjectEx(0, 1, NULL, NULL));
  Print("ex_past_end", VelkCreateCaptureObjectEx(1, 1, NULL, &h));
  Print("plain_null", VelkCreateCaptureObject(0, NULL, NULL));
  Print("plain_past_end", VelkCreateCaptureObject(1, NULL, &h));
  return 0;
}

static int Handles(void) {
  CaptureHandle h1 = 0, h2 = 0, h3 = 0;
  Print("ex1", VelkCreateCaptureObjectEx(0, 1, NULL, &h1));
  Print("ex2", VelkCreateCaptureObjectEx(0, 2, NULL, &h2));
  Print("h1", (long)h1);
  Print("h2", (long)h2);
  Print("ex3", VelkCreateCaptureObjectEx(0, 3, NULL, &h3));
  Print("plain", VelkCreateCaptureObject(0, NULL, &h3));
  Print("delete1", VelkDeleteCaptureObject(h1));
  Print("delete1_again", VelkDeleteCaptureObject(h1));
  Print("delete2", VelkDeleteCaptureObject(h2));
  Print("ex3_after", VelkCreateCaptureObjectEx(0, 3, NULL, &h3));
  Print("delete3", VelkDeleteCaptureObject(h3));
  return 0;
}

static int Hold(const char* release) {
  CaptureHandle h1 = 0, h2 = 0;
  int waited = 0;
  Print("ex1", VelkCreateCaptureObjectEx(0, 1, NULL, &h1));
  Print("ex2", VelkCreateCaptureObjectEx(0, 2, NULL, &h2));
  Print("ready", 1);
  /* The driver makes the file; a minute without it ends the wait. */
  while (!FileExists(release) && waited < 60000) {
    SleepMs(10);
    waited += 10;
  }
  Print("delete1", VelkDeleteCaptureObject(h1));
  Print("delete2", VelkDeleteCaptureObject(h2));
  return 0;
}

static int Create(DWORD type) {
  CaptureHandle h = 0;
  LONG rc = VelkCreateCaptureObjectEx(0, type, NULL, &h);
  Print("ex", rc);
  if (rc == CAP_EC_SUCCESS) Print("delete", VelkDeleteCaptureObject(h));
  return 0;
}

static int Callback(long seconds, DWORD rate, long block, const char* pcm, const char* avi) {
  CaptureHandle h = 0;
  WCHAR aviName[1024];
  long waited = 0, video_done_at = 0;
  int done = 0, audio_done = 0;
  memset(&g_stats, 0, sizeof g_stats);
  g_stats.block = block;
  g_stats.window = (long long)seconds * 10000000;
  g_stats.pcm = fopen(pcm, "wb");
  if (!g_stats.pcm || OpenPreview(&h) != CAP_EC_SUCCESS) return 1;
  if (rate) {
    AudioCallbackInfo ai;
    ai.dwVersion = 1;
    ai.dwRecordType = rate;
    Print("callback_info", VelkSetAudioCallbackInfo(h, &ai));
    ai.dwRecordType = 0;
    Print("callback_info_get", VelkGetAudioCallbackInfo(h, &ai));
    Print("callback_info_rate", (long)ai.dwRecordType);
  }
  if (avi) {
    Print("event_callback", VelkSetEventCallback(h, (void*)OnEvent, 0, NULL));
    Print("record", StartRecording(h, SAVE_AVI, avi, aviName, 1024));
  }
  Print("audio_start", VelkCaptureAudioSampleStart(h, (void*)OnAudio, &g_stats));
  /* Audio and frames start together, as near as two calls allow. */
  Print("video_start", StartFrameCallback(h));
  /* Until both streams have passed the window in their own time (a loaded
   * machine runs behind the wall clock); two minutes at the most. */
  while (!done && waited < 120000) {
    SleepMs(10);
    waited += 10;
    pthread_mutex_lock(&g_lock);
    /* Audio whose times do not move on ends the wait 10 s after video. */
    if (g_stats.video_done && !video_done_at) video_done_at = waited;
    audio_done = g_stats.audio_done;
    done = g_stats.video_done && (audio_done || waited - video_done_at > 10000);
    pthread_mutex_unlock(&g_lock);
  }
  Print("window_reached", done);
  Print("audio_window_reached", audio_done);
  Print("video_stop", VelkCaptureVideoSequenceStop(h));
  Print("audio_stop", VelkCaptureAudioSampleStop(h));
  if (avi) Print("record_stop", VelkCaptureVideoSequenceStop(h));
  ClosePreview(h);
  PrintStats(&g_stats);
  fclose(g_stats.pcm);
  return 0;
}

static int Record(DWORD saveType, long seconds, const char* file, int deleteMidway) {
  CaptureHandle h = 0;
  WCHAR name[1024];
  if (OpenPreview(&h) != CAP_EC_SUCCESS) return 1;
  Span span;
  LONG rc;
  Print("event_callback", VelkSetEventCallback(h, (void*)OnEvent, 0, NULL));
  span.start_call = NowMs();
  Print("record", StartRecording(h, saveType, file, name, 1024));
  span.start_done = NowMs();
  SleepMs(seconds * 1000);
  span.stop_call = NowMs();
  /* Without a stop, deleting the object has to finish the file. */
  rc = deleteMidway ? VelkDeleteCaptureObject(h) : VelkCaptureVideoSequenceStop(h);
  span.stop_done = NowMs();
  Print(deleteMidway ? "delete" : "record_stop", rc);
  PrintSpan("rec", &span);
  if (!deleteMidway) ClosePreview(h);
  return 0;
}

static LONG StartWav(CaptureHandle h, const char* file, WCHAR* wide, size_t n) {
  AudioCaptureInfo info;
  Wide(file, wide, n);
  memset(&info, 0, sizeof info);
  info.dwSaveType = SAVE_WAV;
  info.lpFileName = wide;
  return VelkCaptureAudioSampleStartEx(h, info);
}

/* After a WAV capture the preview runs again: frames reach a callback. */
static void CheckPreviewBack(CaptureHandle h) {
  long waited = 0;
  memset(&g_stats, 0, sizeof g_stats);
  Print("preview_callback", StartFrameCallback(h));
  for (;;) {
    long frames;
    pthread_mutex_lock(&g_lock);
    frames = g_stats.frames;
    pthread_mutex_unlock(&g_lock);
    if (frames >= 5 || waited >= 30000) break;
    SleepMs(10);
    waited += 10;
  }
  Print("preview_callback_stop", VelkCaptureVideoSequenceStop(h));
  Print("preview_frames", g_stats.frames);
}

/* Each file's wall time runs from the return of its start to the return
 * of the call that ends it. */
static int Wav(long seconds, const char* file, long seconds2, const char* file2) {
  CaptureHandle h = 0;
  WCHAR name[1024], name2[1024];
  Span one, two;
  LONG rc;
  if (OpenPreview(&h) != CAP_EC_SUCCESS) return 1;
  one.start_call = NowMs();
  Print("wav", StartWav(h, file, name, 1024));
  one.start_done = NowMs();
  SleepMs(seconds * 1000);
  if (file2) {
    /* The switch ends the first file and starts the second. */
    two.start_call = one.stop_call = NowMs();
    Print("wav2", StartWav(h, file2, name2, 1024));
    two.start_done = one.stop_done = NowMs();
    PrintSpan("wav", &one);
    SleepMs(seconds2 * 1000);
  }
  (file2 ? &two : &one)->stop_call = NowMs();
  rc = VelkCaptureAudioSampleStop(h);
  (file2 ? &two : &one)->stop_done = NowMs();
  Print("wav_stop", rc);
  PrintSpan(file2 ? "wav2" : "wav", file2 ? &two : &one);
  Print("start_again", VelkStartStreaming(h));
  CheckPreviewBack(h);
  ClosePreview(h);
  return 0;
}

static int WavRecord(long seconds, const char* mp4, const char* wav) {
  CaptureHandle h = 0;
  WCHAR name[1024], wname[1024];
  if (OpenPreview(&h) != CAP_EC_SUCCESS) return 1;
  Span span;
  LONG rc;
  span.start_call = NowMs();
  Print("record", StartRecording(h, SAVE_MP4, mp4, name, 1024));
  span.start_done = NowMs();
  SleepMs(seconds * 500);
  Print("wav", StartWav(h, wav, wname, 1024));
  SleepMs(seconds * 500);
  span.stop_call = NowMs();
  rc = VelkCaptureVideoSequenceStop(h);
  span.stop_done = NowMs();
  Print("record_stop", rc);
  PrintSpan("rec", &span);
  ClosePreview(h);
  return 0;
}

/* Values outside their sets, null pointers and handles that map to
 * nothing; value checks come before the handle. */
static int BadValues(void) {
  CaptureHandle bogus = 0x12345601u;
  VideoCaptureInfo info;
  AudioCaptureInfo audio;
  DWORD value = 0;
  memset(&info, 0, sizeof info);
  memset(&audio, 0, sizeof audio);
  Print("source8", VelkSetVideoSource(bogus, 8));
  Print("format2", VelkSetVideoFormat(bogus, 2));
  Print("rate22050", VelkSetAudioSamplingRate(bogus, 22050));
  info.dwSaveType = 4;
  Print("save4", VelkCaptureVideoSequenceStart(bogus, info));
  info.dwSaveType = 5;
  Print("save5", VelkCaptureVideoSequenceStart(bogus, info));
  audio.dwReserved = 1;
  Print("reserved1", VelkCaptureAudioSampleStartEx(bogus, audio));
  Print("null_source", VelkGetVideoSource(bogus, NULL));
  Print("null_resolution", VelkSetVideoResolutionEx(bogus, NULL));
  Print("null_callback_info", VelkSetAudioCallbackInfo(bogus, NULL));
  Print("bogus_start", VelkStartStreaming(bogus));
  Print("bogus_zero", VelkStartStreaming(0));
  Print("bogus_stop", VelkStopStreaming(bogus));
  Print("bogus_source", VelkSetVideoSource(bogus, 7));
  Print("bogus_get_rate", VelkGetAudioSamplingRate(bogus, &value));
  Print("bogus_record_stop", VelkCaptureVideoSequenceStop(bogus));
  Print("bogus_audio_start", VelkCaptureAudioSampleStart(bogus, NULL, NULL));
  Print("bogus_event", VelkSetEventCallback(bogus, NULL, 0, NULL));
  Print("bogus_delete", VelkDeleteCaptureObject(bogus));
  return 0;
}

/* Calls in the wrong state, a missing folder and a file that must stay as
 * it is. */
static int BadState(const char* missing, const char* existing) {
  CaptureHandle h = 0;
  WCHAR name[1024];
  DWORD value = 0;
  if (VelkCreateCaptureObject(0, NULL, &h) != CAP_EC_SUCCESS) return 1;
  Print("idle_stop", VelkStopStreaming(h));
  Print("idle_record", StartRecording(h, SAVE_MP4, existing, name, 1024));
  Print("idle_record_stop", VelkCaptureVideoSequenceStop(h));
  Print("get_source", VelkGetVideoSource(h, &value));
  Print("set_format_all_bits", VelkSetVideoFormat(h, 0xFFFFFFFFu));
  Print("event_options1", VelkSetEventCallback(h, (void*)OnEvent, 1, NULL));
  Print("callback_info_v2", VelkSetAudioCallbackInfo(h, (AudioCallbackInfo[]){{2, 44100}}));
  Print("callback_info_22050", VelkSetAudioCallbackInfo(h, (AudioCallbackInfo[]){{1, 22050}}));
  Print("start", VelkStartStreaming(h));
  Print("start_again", VelkStartStreaming(h));
  Print("missing_folder", StartRecording(h, SAVE_MP4, missing, name, 1024));
  Print("missing_folder_wav", StartWav(h, missing, name, 1024));
  Print("wav_stop", VelkCaptureAudioSampleStop(h));
  Print("stop", VelkStopStreaming(h));
  Print("stop_again", VelkStopStreaming(h));
  Print("delete", VelkDeleteCaptureObject(h));
  Print("delete_again", VelkDeleteCaptureObject(h));
  return 0;
}

static int Cycles(long count, const char* folder) {
  long i, failures = 0;
  char file[1024];
  WCHAR name[1024];
  for (i = 0; i < count; ++i) {
    CaptureHandle h = 0;
    VideoCaptureInfo info;
    LONG rc = VelkCreateCaptureObject(0, NULL, &h);
    if (rc != CAP_EC_SUCCESS) {
      ++failures;
      continue;
    }
    snprintf(file, sizeof file, "%s/cycle%ld.ts", folder, i % 2);
    Wide(file, name, 1024);
    memset(&info, 0, sizeof info);
    info.dwCaptureType = 1;
    info.dwSaveType = 13;
    info.lpFileName = name;
    if (VelkStartStreaming(h) != CAP_EC_SUCCESS) ++failures;
    else if (VelkCaptureVideoSequenceStart(h, info) != CAP_EC_SUCCESS) ++failures;
    else {
      SleepMs(20);
      /* Every other cycle leaves the stops to the delete. */
      if (i % 2 == 0 && (VelkCaptureVideoSequenceStop(h) != CAP_EC_SUCCESS || VelkStopStreaming(h) != CAP_EC_SUCCESS))
        ++failures;
    }
    if (VelkDeleteCaptureObject(h) != CAP_EC_SUCCESS) ++failures;
  }
  Print("cycles", count);
  Print("failures", failures);
  return 0;
}

/* One JPEG still of the running preview at the final size; waits for the
 * file to appear (the still is written on the streaming thread). */
static int Still(const char* file) {
  CaptureHandle h = 0;
  WCHAR name[1024];
  CaptureSingleImageInfo info;
  long waited = 0;
  if (OpenPreview(&h) != CAP_EC_SUCCESS) return 1;
  Wide(file, name, 1024);
  memset(&info, 0, sizeof info);
  info.dwVersion = 1;
  info.dwImageType = 1;
  info.lpFileName = name;
  Print("still", VelkCaptureSingleImage(h, &info));
  while (!FileExists(file) && waited < 30000) {
    SleepMs(10);
    waited += 10;
  }
  /* The file is complete once the series of one has ended. */
  SleepMs(500);
  Print("still_file", FileExists(file));
  ClosePreview(h);
  return 0;
}

/* Each setter's value read back by its getter on an idle object. */
static int RoundTrip(void) {
  CaptureHandle h = 0;
  DWORD v = 0, w = 0, x = 0;
  BOOL b = 0;
  RECT rc = {0, 0, 639, 479}, got;
  LONG r = VelkCreateCaptureObject(0, NULL, &h);
  Print("create", r);
  if (r != CAP_EC_SUCCESS) return 1;
#define PAIR(key, set, get, out)  \
  do {                            \
    Print(key "_set", set);       \
    Print(key "_get", get);       \
    Print(key, (long)(out));      \
  } while (0)
  /* Stored while the object is idle. */
  PAIR("rotate", VelkSetVideoRotateMode(h, 1), VelkGetVideoRotateMode(h, &v), v);
  PAIR("output_rate", VelkSetVideoOutputFrameRate(h, 1500), VelkGetVideoOutputFrameRate(h, &v), v);
  PAIR("preview", VelkSetVideoPreviewEnabled(h, 0), VelkGetVideoPreviewEnabled(h, &b), b);
  PAIR("aspect", VelkSetMaintainAspectRatioEnabled(h, 1), VelkGetMaintainAspectRatioEnabled(h, &b), b);
  PAIR("audio_preview", VelkSetAudioPreviewEnabled(h, 0), VelkGetAudioPreviewEnabled(h, &b), b);
  PAIR("audio_record", VelkSetAudioRecordEnabled(h, 0), VelkGetAudioRecordEnabled(h, &b), b);
  memset(&got, 0, sizeof got);
  PAIR("clipping", VelkSetVideoClippingRect(h, rc), VelkGetVideoClippingRect(h, &got), got.right * 10000 + got.bottom);
  PAIR("downscale", VelkSetVideoDownscaleMode(h, 2, 0, 0), VelkGetVideoDownscaleMode(h, &v, &w, &x), v);
  {
    H264VideoEncoderInfo set = {1, 0, 4000, 10, 1}, read = {1, 0, 0, 0, 0};
    PAIR("h264", VelkSetH264VideoEncoderInfo(h, &set), VelkGetH264VideoEncoderInfo(h, &read),
         read.dwBitrate * 1000 + read.dwGOPLength);
  }
  {
    AacAudioEncoderInfo set = {2, 7, 44100}, read = {2, 0, 0};
    PAIR("aac", VelkSetAACAudioEncoderInfo(h, &set), VelkGetAACAudioEncoderInfo(h, &read),
         read.dwBitrate * 100000 + read.dwSamplingRate);
  }
  {
    EncoderFileInfo set = {1, 8, 10}, read = {1, 8, 0};
    PAIR("file_size", VelkSetEncoderFileInfo(h, &set), VelkGetEncoderFileInfo(h, &read), read.dwFileSize);
  }
  /* Applied to the running preview. */
  Print("source", VelkSetVideoSource(h, SOURCE_HDMI));
  Print("start", VelkStartStreaming(h));
  PAIR("mirror", VelkSetVideoMirrorMode(h, 2), VelkGetVideoMirrorMode(h, &v), v);
  PAIR("enhance", VelkSetVideoEnhanceMode(h, 3), VelkGetVideoEnhanceMode(h, &v), v);
  PAIR("deinterlace", VelkSetDeinterlaceMode(h, 2), VelkGetDeinterlaceMode(h, &v), v);
  PAIR("noise", VelkSetNoiseReductionEnabled(h, 1), VelkGetNoiseReductionEnabled(h, &b), b);
  {
    VideoColorAdjustment set = {1, 1, 0, 200}, read = {1, 1, 0, 0};
    PAIR("color", VelkSetVideoColorAdjustment(h, &set), VelkGetVideoColorAdjustment(h, &read), read.dwPropertyValue);
  }
  Print("stop", VelkStopStreaming(h));
#undef PAIR
  Print("delete", VelkDeleteCaptureObject(h));
  return 0;
}

/* A list in two calls: the count, then an array of that size; one entry
 * less is refused with the count and nothing written. */
static void TwoCalls(const char* key, CaptureHandle h, int which) {
  DWORD n = 0, short_n, list[64], canary = 0xC0FFEEu;
  LONG first, second, refused;
  int i;
#define LIST(array, num)                                                              \
  (which == 0   ? VelkGetVideoSourceSupported(h, array, num)                          \
   : which == 1 ? VelkGetVideoResolutionSupported(h, 3, 1, array, num)                \
   : which == 2 ? VelkGetVideoInputFrameRateSupportedEx(h, 3, 1, 7, array, num)       \
                : VelkGetAudioSamplingRateSupported(h, 1, array, num))
  char name[64];
  first = LIST(NULL, &n);
  snprintf(name, sizeof name, "%s_count_rc", key);
  Print(name, first);
  snprintf(name, sizeof name, "%s_count", key);
  Print(name, (long)n);
  if (first != CAP_EC_SUCCESS || n == 0 || n > 63) return;
  for (i = 0; i < 64; ++i) list[i] = canary;
  second = LIST(list, &n);
  snprintf(name, sizeof name, "%s_list_rc", key);
  Print(name, second);
  snprintf(name, sizeof name, "%s_first", key);
  Print(name, (long)list[0]);
  snprintf(name, sizeof name, "%s_after", key);
  Print(name, list[n] == canary);
  for (i = 0; i < 64; ++i) list[i] = canary;
  short_n = n - 1;
  refused = LIST(list, &short_n);
  snprintf(name, sizeof name, "%s_short_rc", key);
  Print(name, refused);
  snprintf(name, sizeof name, "%s_short_needed", key);
  Print(name, (long)short_n);
  snprintf(name, sizeof name, "%s_short_untouched", key);
  Print(name, list[0] == canary);
#undef LIST
}

static int Lists(void) {
  CaptureHandle h = 0;
  LONG r = VelkCreateCaptureObject(0, NULL, &h);
  Print("create", r);
  if (r != CAP_EC_SUCCESS) return 1;
  TwoCalls("sources", h, 0);
  TwoCalls("resolutions", h, 1);
  TwoCalls("rates", h, 2);
  TwoCalls("sampling", h, 3);
  {
    DWORD n = 0, short_n;
    AudioCapSourceInfo list[8];
    Print("devices_count_rc", VelkEnumThirdPartyAudioCapSource(h, NULL, &n));
    Print("devices_count", (long)n);
    if (n > 0 && n <= 8) {
      memset(list, 0, sizeof list);
      list[0].dwVersion = 1;
      Print("devices_list_rc", VelkEnumThirdPartyAudioCapSource(h, list, &n));
      short_n = n - 1;
      memset(list, 0, sizeof list);
      list[0].dwVersion = 1;
      Print("devices_short_rc", VelkEnumThirdPartyAudioCapSource(h, list, &short_n));
      Print("devices_short_needed", (long)short_n);
      Print("devices_short_untouched", list[0].szName[0] == 0);
    }
  }
  Print("delete", VelkDeleteCaptureObject(h));
  return 0;
}

/* Chooses the separate sound device called NAME (its first input line and
 * format), previews and captures its audio to a WAV file. */
static int OutsideAudio(const char* wanted, long seconds, const char* file) {
  CaptureHandle h = 0;
  AudioCapSourceInfo list[16];
  AudioCapSourceSetting setting = {1, 0, 0, 0};
  DWORD n = 16, i;
  WCHAR wide[1024];
  char name[256];
  LONG rc = VelkCreateCaptureObject(0, NULL, &h);
  Print("create", rc);
  if (rc != CAP_EC_SUCCESS) return 1;
  memset(list, 0, sizeof list);
  list[0].dwVersion = 1;
  Print("enum", VelkEnumThirdPartyAudioCapSource(h, list, &n));
  for (i = 0; i < n && i < 16; ++i) {
    Narrow(list[i].szName, name, sizeof name);
    if (!strcmp(name, wanted)) break;
  }
  Print("found", i < n);
  setting.dwCapSourceIndex = i < n ? list[i].dwIndex : 0;
  Print("choose", VelkSetThirdPartyAudioCapSource(h, &setting));
  Print("source", VelkSetVideoSource(h, SOURCE_HDMI));
  Print("start", VelkStartStreaming(h));
  Print("wav", StartWav(h, file, wide, 1024));
  SleepMs(seconds * 1000);
  Print("wav_stop", VelkCaptureAudioSampleStop(h));
  Print("stop", VelkStopStreaming(h));
  Print("delete", VelkDeleteCaptureObject(h));
  return 0;
}

/* The type and the 12 serial bytes of device 0; the byte after them is a
 * canary. */
static int DeviceTable(void) {
  DWORD type = 0;
  BYTE serial[16];
  char text[13];
  memset(serial, 0xA5, sizeof serial);
  Print("type_rc", VelkGetDeviceType(0, &type));
  Print("type", (long)type);
  Print("serial_rc", VelkGetDeviceSerialNum(0, serial));
  memcpy(text, serial, 12);
  text[12] = 0;
  printf("serial=%s\n", text);
  Print("canary", serial[12] == 0xA5 && serial[15] == 0xA5);
  return 0;
}

int main(int argc, char** argv) {
  const char* cmd = argc > 1 ? argv[1] : "";
  if (!strcmp(cmd, "devices")) return Devices();
  if (!strcmp(cmd, "handle-types")) return HandleTypes();
  if (!strcmp(cmd, "handles")) return Handles();
  if (!strcmp(cmd, "hold") && argc > 2) return Hold(argv[2]);
  if (!strcmp(cmd, "create") && argc > 2) return Create((DWORD)strtoul(argv[2], NULL, 10));
  if (!strcmp(cmd, "callback") && argc > 5)
    return Callback(atol(argv[2]), (DWORD)atol(argv[3]), atol(argv[4]), argv[5], argc > 6 ? argv[6] : NULL);
  if (!strcmp(cmd, "record") && argc > 4) return Record((DWORD)atol(argv[2]), atol(argv[3]), argv[4], 0);
  if (!strcmp(cmd, "record-delete") && argc > 3) return Record(SAVE_MP4, atol(argv[2]), argv[3], 1);
  if (!strcmp(cmd, "wav") && argc > 3)
    return Wav(atol(argv[2]), argv[3], argc > 5 ? atol(argv[4]) : 0, argc > 5 ? argv[5] : NULL);
  if (!strcmp(cmd, "wav-record") && argc > 4) return WavRecord(atol(argv[2]), argv[3], argv[4]);
  if (!strcmp(cmd, "bad-values")) return BadValues();
  if (!strcmp(cmd, "bad-state") && argc > 3) return BadState(argv[2], argv[3]);
  if (!strcmp(cmd, "cycles") && argc > 3) return Cycles(atol(argv[2]), argv[3]);
  if (!strcmp(cmd, "record-with") && argc > 5) {
    g_setting = argv[2];
    return Record((DWORD)atol(argv[3]), atol(argv[4]), argv[5], 0);
  }
  if (!strcmp(cmd, "still") && argc > 2) return Still(argv[2]);
  if (!strcmp(cmd, "round-trip")) return RoundTrip();
  if (!strcmp(cmd, "lists")) return Lists();
  if (!strcmp(cmd, "outside-audio") && argc > 4) return OutsideAudio(argv[2], atol(argv[3]), argv[4]);
  if (!strcmp(cmd, "device-table")) return DeviceTable();
  fprintf(stderr, "usage: cap_acceptance devices|handle-types|handles|hold|create|callback|record|record-delete|"
                  "wav|wav-record|bad-values|bad-state|cycles ...\n");
  return 2;
}
