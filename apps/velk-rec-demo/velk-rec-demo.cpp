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

// Runs a table of recordings one after another through the recording library. main checks the
// arguments, makes the output folder, initializes the library once and hands each table row to
// Record. Record takes a fresh handle through create, configure, start, push, stop and delete,
// skipping the remaining setup steps after the first failure. A row that fails is counted and the
// next one still runs, so the exit status is 1 if one or more rows failed.
struct Recording {
  const char* title;
  // Joined to the folder in Record; the rows share that folder, so names must differ or a later
  // row would write to the same path.
  const char* file;
  DWORD container;
  // 0 makes Record skip VelkRECSetEncoderType, as the AVI and MPG rows do.
  DWORD encoder;
  const char16_t* videoCompressor;  // AVI only; empty: raw
  // Empty skips the audio compressor and its format. Any other name also gets the 4-bit setting in
  // Record, so a compressor with another depth needs a change there.
  const char16_t* audioCompressor;
};

// Compressor strings must not be null: Record reads their first character to see whether they are
// empty.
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

// The file-open event carries a UTF-16 Windows path, printed as its place on disk:
// "C:\velk-demo\raw.avi" shows as <root>/c/velk-demo/raw.avi.
LONG CALLBACK OnEvent(DWORD id, void* data, void*) {
  if (id == VLQ_REC_EVENT_FILE_OPEN && data)
    std::printf("    opening %s\n", OnDisk(Narrow(static_cast<const char16_t*>(data))).c_str());
  return 0;
}

// Hands the result back unchanged, so callers can keep it in rc and treat 0 as success.
LONG Check(LONG result, const char* what) {
  if (result != VLQ_REC_EC_SUCCESS) std::fprintf(stderr, "    %s failed: %d\n", what, int(result));
  return result;
}

// One recording; 0 when it was written.
LONG Record(const Recording& r, const velkrecdemo::MediaFormat& format, int frames, const std::string& folder) {
  VLQ_REC_HANDLE h = nullptr;
  // No object exists yet, so this return has nothing to delete.
  if (Check(VelkRECCreateObject(&h), "VelkRECCreateObject")) return -1;
  const std::string file = folder + r.file;
  // Declared at function level so that the pointer given as the file name stays valid until after
  // the object is deleted.
  const std::u16string name = Wide(file);
  VLQ_REC_INPUT_INFO audio = {};
  audio.dwSamplingRate = format.samplingRate;
  audio.dwChannels = format.channels;
  // Must match FillTone, which writes int16_t samples.
  audio.dwBitsPerSample = 16;
  VLQ_REC_INPUT_INFO video = {};
  video.dwWidth = format.width;
  video.dwHeight = format.height;
  video.dwFramerate = format.framerate;
  // The demo pushes faster than real time: samples are delivered in the
  // pushing thread, so none is dropped.
  audio.bBuffering = video.bBuffering = 0;
  VLQ_REC_EVENT_CALLBACK_INFO events = {1, OnEvent, nullptr};

  // From here rc holds the first failure, and each later setup step runs only while it is 0.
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
    // The loop adds i to the channels id, so it relies on three consecutive property ids in this
    // order: i = 0 sets 2 channels, 1 sets 4 bits, 2 sets 48000 Hz.
    DWORD values[3] = {format.channels, 4, format.samplingRate};  // 4-bit ADPCM at the input's rate
    for (DWORD i = 0; i < 3 && !rc; ++i)
      rc = Check(VelkRECSetEncoderProperty(h, VLQ_REC_AVIAUDIOENC_CHANNELS + i, &values[i]), "audio format");
  }
  // Registered before the start, so that events raised while starting can already reach OnEvent.
  if (!rc) rc = Check(VelkRECSetEventCallback(h, &events), "VelkRECSetEventCallback");
  if (!rc) rc = Check(VelkRECStart(h), "VelkRECStart");
  if (!rc) {
    rc = Check(velkrecdemo::PushMedia(VelkRECProcessInput, h, format, frames), "VelkRECProcessInput");
    // Stops after a failed push too, since the recording was started; rc keeps the result of the
    // push.
    Check(VelkRECStop(h), "VelkRECStop");
  }
  // Reached on every path once the object was created, whichever step failed.
  VelkRECDeleteObject(h);
  if (!rc) {
    struct stat st = {};
    // Successful calls are not enough: a recording without a file on disk counts as failed.
    if (stat(OnDisk(file).c_str(), &st) != 0) return -1;
    std::printf("    wrote %lld bytes\n", (long long)st.st_size);
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the range check below turns into the usage
  // message.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  velkrecdemo::MediaFormat format;
  // A width without a height is ignored and the default 640x480 stays.
  if (argc > 3) {
    format.width = DWORD(std::atoi(argv[2]));
    format.height = DWORD(std::atoi(argv[3]));
  }
  // The width must be even because YUY2 stores pixels in pairs that share their chroma.
  if (seconds <= 0 || seconds > 600 || format.width < 16 || format.height < 16 || format.width > 4096 ||
      format.height > 2160 || format.width % 2) {
    std::fprintf(stderr, "usage: velk-rec-demo [seconds 1..600] [width height]\n");
    return 2;
  }
  // The rate is in hundredths and the division rounds down: 3 s at 2997 gives 8991 / 100 = 89
  // frames.
  const int frames = int(int64_t(seconds) * format.framerate / 100);
  const std::string folder = "C:\\velk-demo\\";
  // mkdir makes one level at a time, so the parent comes first. The results are ignored because
  // the folders may already exist.
  mkdir((RootFolder() + "/c").c_str(), 0755);
  mkdir(OnDisk(folder).c_str(), 0755);

  if (Check(VelkRECInitialize(), "VelkRECInitialize")) return 1;
  std::printf("Recording %d s of %ux%u at 29.97 fps with a 1 kHz stereo tone into %s\n", seconds,
              unsigned(format.width), unsigned(format.height), OnDisk(folder).c_str());
  int failures = 0;
  for (const Recording& r : kRecordings) {
    std::printf("%s\n", r.title);
    if (Record(r, format, frames, folder) != 0) ++failures;
  }
  // Comes after the loop, when each Record call has already deleted its own object.
  VelkRECUninitialize();
  std::printf("%d of %d recordings written.\n", int(std::size(kRecordings)) - failures, int(std::size(kRecordings)));
  return failures ? 1 : 0;
}
