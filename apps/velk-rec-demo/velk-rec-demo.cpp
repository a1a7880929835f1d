// velk-rec-demo: records a few seconds of a generated moving pattern and a
// 1 kHz tone into every container the recording library writes, through
// its public API only, and prints what it wrote.
//
//   velk-rec-demo [seconds] [width height]
//
// Files go to "C:\velk-demo\" of the runtime root, which is
// $VELK_ROOT/c/velk-demo on disk.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "VelkEncoderAPI.h"
#include "demo_paths.h"
#include "synthetic_media.h"

namespace {

using velkdemo::Narrow;
using velkdemo::OnDisk;
using velkdemo::RootFolder;
using velkdemo::Wide;

// One row of the table below. An encoder of 0 makes Record leave out the encoder call.
struct Recording {
  const char* title;
  const char* file;
  DWORD container;
  DWORD encoder;
  const char16_t* videoCompressor;  // AVI only; empty: raw
  const char16_t* audioCompressor;
};

// Recorded from top to bottom, each with an object of its own. The file names must differ, since
// they all land in one folder; main takes the number of rows from the array itself.
const Recording kRecordings[] = {
    {"AVI, raw YUY2 and PCM", "raw.avi", VLQ_REC_OUTPUTTYPE_AVI, 0, u"", u""},
    {"AVI, MJPEG and IMA ADPCM", "mjpeg.avi", VLQ_REC_OUTPUTTYPE_AVI, 0, u"Velkora MJPEG Compressor",
     u"Velkora IMA ADPCM"},
    {"AVI, H.264 and PCM", "h264.avi", VLQ_REC_OUTPUTTYPE_AVI, 0, u"Velkora Video Compressor", u""},
    {"MPEG-2 program stream, MPEG-2 video and MPEG audio", "mpeg2.mpg", VLQ_REC_OUTPUTTYPE_MPG, 0, u"", u""},
    {"MP4, H.264 and AAC", "h264.mp4", VLQ_REC_OUTPUTTYPE_MP4, VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC, u"", u""},
    {"MP4, H.265 and AAC", "h265.mp4", VLQ_REC_OUTPUTTYPE_MP4, VLQ_REC_ENCODER_H265 | VLQ_REC_ENCODER_AAC, u"", u""},
    {"MPEG-2 TS, H.264 and AAC", "h264.ts", VLQ_REC_OUTPUTTYPE_TS, VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC, u"", u""},
    {"MPEG-2 TS, H.265 and AAC", "h265.ts", VLQ_REC_OUTPUTTYPE_TS, VLQ_REC_ENCODER_H265 | VLQ_REC_ENCODER_AAC, u"", u""},
};

LONG CALLBACK OnEvent(DWORD id, void* data, void*) {
  // The data is read as a UTF-16 path for this event alone; other events are ignored. Narrow turns
  // characters beyond ASCII into '?' in the printed path.
  if (id == VLQ_REC_EVENT_FILE_OPEN && data)
    std::printf("    opening %s\n", OnDisk(Narrow(static_cast<const char16_t*>(data))).c_str());
  return 0;
}

// A result code's name and what it tells.
std::string Words(LONG result) {
  switch (result) {
    case VLQ_REC_EC_NOT_SUPPORTED: return "VLQ_REC_EC_NOT_SUPPORTED, the container does not offer it";
    case VLQ_REC_EC_INVALID_PARAM: return "VLQ_REC_EC_INVALID_PARAM, a value the recording does not take";
    case VLQ_REC_EC_ERROR_STATE: return "VLQ_REC_EC_ERROR_STATE, not allowed in the recording's state";
    case VLQ_REC_EC_OUTOFMEMORY: return "VLQ_REC_EC_OUTOFMEMORY, out of memory";
    case VLQ_REC_EC_UNKNOWN_ERROR:
      return "VLQ_REC_EC_UNKNOWN_ERROR, the recording graph could not be built or run (a filter module not "
             "registered? velk-regsvr registers one; the log under $VELK_ROOT/c/DebugLog names it)";
  }
  // Codes without a case above end here as a plain number, so a value of 42 reads "code 42".
  return "code " + std::to_string(result);
}

// Hands the result back unchanged, so callers can report and test in one step. Their tests (`if
// (!rc)`) need the success code to be zero.
LONG Check(LONG result, const char* what) {
  if (result != VLQ_REC_EC_SUCCESS)
    std::fprintf(stderr, "velk-rec-demo: %s failed: %s\n", what, Words(result).c_str());
  return result;
}

// One recording; 0 when it was written.
LONG Record(const Recording& r, const velkrecdemo::MediaFormat& format, int frames, const std::string& folder) {
  VLQ_REC_HANDLE h = nullptr;
  // Without an object there is nothing to delete, so this is the one failure of a library call
  // that returns at once.
  if (Check(VelkRECCreateObject(&h), "VelkRECCreateObject")) return -1;
  const std::string file = folder + r.file;
  // A named local rather than a temporary: its pointer is given to the library as the file name
  // and stays valid until after the object is deleted.
  const std::u16string name = Wide(file);
  // Both input descriptions are filled from the same `format` that PushMedia generates from, so
  // what is declared matches what is pushed. The 16 bits are those of FillTone's int16_t samples.
  VLQ_REC_INPUT_INFO audio = {};
  audio.dwSamplingRate = format.samplingRate;
  audio.dwChannels = format.channels;
  audio.dwBitsPerSample = 16;
  VLQ_REC_INPUT_INFO video = {};
  video.dwWidth = format.width;
  video.dwHeight = format.height;
  video.dwFramerate = format.framerate;
  // The demo pushes faster than real time: samples are delivered in the
  // pushing thread, so none is dropped.
  audio.bBuffering = video.bBuffering = 0;
  // Lives on Record's stack and so outlasts the object that is given its address.
  VLQ_REC_EVENT_CALLBACK_INFO events = {1, OnEvent, nullptr};

  // From here rc carries the first failure: every later setup step is skipped once it is nonzero,
  // and control still reaches the delete below.
  LONG rc = Check(VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_RAWAUDIO | VLQ_REC_INPUTTYPE_RAWVIDEO, r.container),
                  "VelkRECSetConfiguration");
  if (!rc) rc = Check(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWAUDIO, &audio), "audio input");
  if (!rc) rc = Check(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &video), "video input");
  if (!rc && r.encoder) rc = Check(VelkRECSetEncoderType(h, r.encoder), "VelkRECSetEncoderType");
  if (!rc) rc = Check(VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, (void*)name.c_str()), "file name");
  if (!rc && r.videoCompressor[0])
    rc = Check(VelkRECSetEncoderProperty(h, VLQ_REC_AVIVIDEOENC_COMPRESSOR, (void*)r.videoCompressor), "compressor");
  if (!rc && r.audioCompressor[0]) {
    rc = Check(VelkRECSetEncoderProperty(h, VLQ_REC_AVIAUDIOENC_COMPRESSOR, (void*)r.audioCompressor), "compressor");
    DWORD values[3] = {format.channels, 4, format.samplingRate};  // 4-bit ADPCM at the input's rate
    // Counts through three property ids from VLQ_REC_AVIAUDIOENC_CHANNELS on, so the order of
    // `values` must follow the order of those ids. With the default format it sends 2, 4 and
    // 48000, and it stops at the first value refused.
    for (DWORD i = 0; i < 3 && !rc; ++i)
      rc = Check(VelkRECSetEncoderProperty(h, VLQ_REC_AVIAUDIOENC_CHANNELS + i, &values[i]), "audio format");
  }
  if (!rc) rc = Check(VelkRECSetEventCallback(h, &events), "VelkRECSetEventCallback");
  if (!rc) rc = Check(VelkRECStart(h), "VelkRECStart");
  if (!rc) {
    rc = Check(velkrecdemo::PushMedia(VelkRECProcessInput, h, format, frames), "VelkRECProcessInput");
    // Runs after a failed push as well, because the recording has been started. Its own failure is
    // printed but leaves rc with the result of the pushes.
    Check(VelkRECStop(h), "VelkRECStop");
  }
  // Reached from every path once the object exists, whether or not it was configured or started.
  VelkRECDeleteObject(h);
  if (!rc) {
    struct stat st = {};
    // Looked up only after the stop and the delete. A file that is not on disk counts as a failure
    // even when the library calls reported success.
    if (stat(OnDisk(file).c_str(), &st) != 0) return -1;
    std::printf("    wrote %lld bytes\n", (long long)st.st_size);
  }
  return rc;
}

}  // namespace

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: velk-rec-demo [seconds] [width height]\n"
               "Records [seconds] (1 to 600, default 3) of a moving pattern and a 1 kHz tone,\n"
               "[width]x[height] (16x16 to 4096x2160, an even width, default 640x480), into every container\n"
               "under C:\\velk-demo\\ of the runtime root ($VELK_ROOT/c/velk-demo).\n");
}

// A whole number in [lo, hi] from `text`; false with a message when not.
bool Number(const char* what, const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  // "12x" leaves `end` at the 'x' and is refused. A number too large for long comes back as
  // LONG_MAX or LONG_MIN and fails the range test. The empty text needs its own test, since *end
  // is zero there too.
  const long n = std::strtol(text, &end, 10);
  if (*text == 0 || *end != 0 || n < lo || n > hi) {
    std::fprintf(stderr, "velk-rec-demo: %s must be a whole number from %ld to %ld, not %s\n", what, lo, hi, text);
    return false;
  }
  *out = n;
  // `out` is written on success alone, so a refused argument leaves the caller's default in place.
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line even into a pipe, so a reader sees each step as it comes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    Usage(stdout);
    return 0;
  }
  velkrecdemo::MediaFormat format;
  // Kept as long for Number to fill; they go back into `format` only after all checks have passed.
  long seconds = 3, width = format.width, height = format.height;
  bool ok = true;
  // Any argument with a leading '-' is refused here, so "-5" is reported as an unknown option and
  // not as a number out of range.
  for (int i = 1; i < argc && ok; ++i)
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "velk-rec-demo: unknown option %s\n", argv[i]);
      ok = false;
    }
  // argc counts the program name: 3 would be a width without its height. None, one or three
  // arguments are accepted.
  if (ok && (argc == 3 || argc > 4)) {
    std::fprintf(stderr, "velk-rec-demo: give the seconds alone, or the seconds, a width and a height\n");
    ok = false;
  }
  if (ok && argc > 1) ok = Number("seconds", argv[1], 1, 600, &seconds);
  if (ok && argc == 4)
    ok = Number("the width", argv[2], 16, 4096, &width) && Number("the height", argv[3], 16, 2160, &height);
  // Pictures are built two pixels at a time, four bytes for each pair, so an odd width would leave
  // a last pixel without a partner.
  if (ok && width % 2) {
    std::fprintf(stderr, "velk-rec-demo: the width must be even (YUY2 pairs), not %ld\n", width);
    ok = false;
  }
  // Every argument mistake ends here with its message already printed, before any folder or
  // recording is made.
  if (!ok) {
    Usage(stderr);
    return 2;
  }
  format.width = DWORD(width);
  format.height = DWORD(height);
  // The rate is in hundredths and the division rounds down: 3 s give 3 * 2997 / 100 = 89 pictures.
  // The longest run, 600 s, gives 17982.
  const int frames = int(int64_t(seconds) * format.framerate / 100);
  const std::string folder = "C:\\velk-demo\\";
  // mkdir makes one level at a time, so "/c" has to come before the folder inside it. The results
  // are not looked at, as both folders may exist from an earlier run.
  mkdir((RootFolder() + "/c").c_str(), 0755);
  mkdir(OnDisk(folder).c_str(), 0755);

  // Brackets all recordings together with VelkRECUninitialize below, which is not called when this
  // fails.
  if (Check(VelkRECInitialize(), "VelkRECInitialize")) return 1;
  std::printf("Recording %ld s of %ux%u at 29.97 fps with a 1 kHz stereo tone into %s\n", seconds,
              unsigned(format.width), unsigned(format.height), OnDisk(folder).c_str());
  int failures = 0;
  for (const Recording& r : kRecordings) {
    std::printf("%s\n", r.title);
    // A failed recording is counted and the next one still runs. With one failure among the eight
    // rows the last line reads "7 of 8" and the exit code is 1.
    if (Record(r, format, frames, folder) != 0) ++failures;
  }
  VelkRECUninitialize();
  std::printf("%d of %d recordings written.\n", int(std::size(kRecordings)) - failures, int(std::size(kRecordings)));
  return failures ? 1 : 0;
}
