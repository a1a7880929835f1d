/* Records three seconds of a moving pattern and a 1 kHz tone to MP4
 * (H.264 + AAC) through the Velkora recording library.
 *
 *   cc -std=c11 record.c -o record $(pkg-config --cflags --libs VelkEncoderAPI) -lm
 *   velk-regsvr --all <prefix>/lib/velk/modules    (once per user)
 *   ./record out.mp4
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <VelkEncoderAPI.h>

enum { WIDTH = 640, HEIGHT = 360, FPS = 30, RATE = 48000, SECONDS = 3 };
enum { SAMPLES_PER_FRAME = RATE / FPS };

static LONG check(LONG rc, const char *what) {
  if (rc != VLQ_REC_EC_SUCCESS) fprintf(stderr, "record: %s failed: %ld\n", what, (long)rc);
  return rc;
}

int main(int argc, char **argv) {
  const char *out = argc > 1 ? argv[1] : "record.mp4";
  WCHAR name[1024];
  size_t len = strlen(out);
  if (len >= sizeof name / sizeof name[0]) return 2;
  for (size_t i = 0; i <= len; ++i) name[i] = (WCHAR)(unsigned char)out[i]; /* ASCII paths */

  static BYTE picture[WIDTH * HEIGHT * 2]; /* YUY2 */
  static int16_t tone[SAMPLES_PER_FRAME * 2]; /* 16-bit stereo */
  VLQ_REC_INPUT_INFO video = {0}, audio = {0};
  video.dwWidth = WIDTH;
  video.dwHeight = HEIGHT;
  video.dwFramerate = FPS * 100;
  audio.dwSamplingRate = RATE;
  audio.dwChannels = 2;
  audio.dwBitsPerSample = 16;

  VLQ_REC_HANDLE h; /* may be null: the library's handles are numbers */
  if (check(VelkRECInitialize(), "VelkRECInitialize")) return 1;
  if (check(VelkRECCreateObject(&h), "VelkRECCreateObject")) return 1;
  LONG rc = check(VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_RAWVIDEO | VLQ_REC_INPUTTYPE_RAWAUDIO,
                                     VLQ_REC_OUTPUTTYPE_MP4), "VelkRECSetConfiguration");
  if (!rc) rc = check(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &video), "video input");
  if (!rc) rc = check(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWAUDIO, &audio), "audio input");
  if (!rc) rc = check(VelkRECSetEncoderType(h, VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC), "encoder type");
  if (!rc) rc = check(VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, name), "file name");
  if (!rc) rc = check(VelkRECStart(h), "VelkRECStart");

  for (int f = 0; !rc && f < SECONDS * FPS; ++f) {
    /* The frame's audio first, then the frame; time stamps in 100 ns. */
    for (int i = 0; i < SAMPLES_PER_FRAME; ++i) {
      double t = (double)(f * SAMPLES_PER_FRAME + i) / (double)RATE;
      tone[2 * i] = tone[2 * i + 1] = (int16_t)(12000 * sin(2 * 3.14159265358979 * 1000 * t));
    }
    VLQ_REC_SAMPLE a = {1, VLQ_REC_INPUTTYPE_RAWAUDIO, (LONGLONG)f * 10000000 / FPS, sizeof tone, 0, (BYTE *)tone};
    rc = check(VelkRECProcessInput(h, &a), "audio");
    for (int y = 0; y < HEIGHT; ++y)
      for (int x = 0; x < WIDTH; ++x) {
        BYTE *p = picture + (y * WIDTH + x) * 2;
        p[0] = ((x + 8 * f) / 40 % 2) ? 180 : 60; /* luma: moving bars */
        p[1] = 128;                               /* chroma: grey */
      }
    VLQ_REC_SAMPLE v = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, (LONGLONG)f * 10000000 / FPS, sizeof picture, WIDTH * 2,
                        picture};
    if (!rc) rc = check(VelkRECProcessInput(h, &v), "video");
  }
  if (check(VelkRECStop(h), "VelkRECStop") && !rc) rc = 1;
  VelkRECDeleteObject(h);
  VelkRECUninitialize();
  if (!rc) printf("wrote %s\n", out);
  return rc ? 1 : 0;
}
