// Records three seconds of a moving pattern and a 1 kHz tone to an MPEG-2
// transport stream (H.265 + AAC) through the Velkora recording library.
//
//   velk-regsvr --all <prefix>/lib/velk/modules    (once per user)
//   ./record-ts out.ts
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <VelkEncoderAPI.h>

namespace {

// The audio rate has to divide evenly by the frame rate: 48000 / 30 gives exactly 1600 stereo
// pairs a frame. With a remainder the integer division would drop samples, and the sound would run
// short of the picture.
constexpr int kWidth = 640, kHeight = 360, kFps = 30, kRate = 48000, kSeconds = 3;
constexpr int kSamplesPerFrame = kRate / kFps;

bool Ok(LONG rc, const char* what) {
  if (rc != VLQ_REC_EC_SUCCESS) std::fprintf(stderr, "record-ts: %s failed: %ld\n", what, long(rc));
  return rc == VLQ_REC_EC_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "record.ts";
  // Widens byte by byte, which holds for ASCII. The string lives to the end of main, so the
  // pointer passed as the file name stays valid while recording.
  const std::u16string name(out.begin(), out.end());  // ASCII paths

  VLQ_REC_INPUT_INFO video{}, audio{};
  video.dwWidth = kWidth;
  video.dwHeight = kHeight;
  // The rate goes in as hundredths, so 30 frames per second is 3000.
  video.dwFramerate = kFps * 100;
  audio.dwSamplingRate = kRate;
  audio.dwChannels = 2;
  audio.dwBitsPerSample = 16;

  if (!Ok(VelkRECInitialize(), "VelkRECInitialize")) return 1;
  VLQ_REC_HANDLE h;
  if (!Ok(VelkRECCreateObject(&h), "VelkRECCreateObject")) return 1;
  // The && chain stops at the first failure, so VelkRECStart runs only after all the settings were
  // taken.
  bool ok = Ok(VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_RAWVIDEO | VLQ_REC_INPUTTYPE_RAWAUDIO,
                                       VLQ_REC_OUTPUTTYPE_TS), "VelkRECSetConfiguration") &&
            Ok(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &video), "video input") &&
            Ok(VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWAUDIO, &audio), "audio input") &&
            Ok(VelkRECSetEncoderType(h, VLQ_REC_ENCODER_H265 | VLQ_REC_ENCODER_AAC), "encoder type") &&
            Ok(VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, (void*)name.c_str()), "file name") &&
            Ok(VelkRECStart(h), "VelkRECStart");

  std::vector<BYTE> picture(kWidth * kHeight * 2);  // YUY2
  std::vector<int16_t> tone(kSamplesPerFrame * 2);  // 16-bit stereo
  for (int f = 0; ok && f < kSeconds * kFps; ++f) {
    // The frame's audio first, then the frame; time stamps in 100 ns.
    const LONGLONG time = LONGLONG(f) * 10000000 / kFps;
    // The sample index runs on across frames (frame 1 starts at 1600), so the sine has no jump
    // where two buffers meet.
    for (int i = 0; i < kSamplesPerFrame; ++i)
      tone[2 * i] = tone[2 * i + 1] =
          int16_t(12000 * std::sin(2 * M_PI * 1000 * double(f * kSamplesPerFrame + i) / kRate));
    VLQ_REC_SAMPLE a{1, VLQ_REC_INPUTTYPE_RAWAUDIO, time, DWORD(tone.size() * 2), 0,
                     reinterpret_cast<BYTE*>(tone.data())};
    ok = Ok(VelkRECProcessInput(h, &a), "audio");
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        BYTE* p = &picture[(y * kWidth + x) * 2];
        // Bars are 40 pixels wide and shift left by 8 pixels a frame, so the pattern repeats after
        // 10 frames.
        p[0] = ((x + 8 * f) / 40 % 2) ? 180 : 60;  // luma: moving bars
        p[1] = 128;                                // chroma: grey
      }
    VLQ_REC_SAMPLE v{1, VLQ_REC_INPUTTYPE_RAWVIDEO, time, DWORD(picture.size()), kWidth * 2, picture.data()};
    ok = ok && Ok(VelkRECProcessInput(h, &v), "video");
  }
  // Stop stands left of && so that it runs after a failed step too.
  ok = Ok(VelkRECStop(h), "VelkRECStop") && ok;
  VelkRECDeleteObject(h);
  VelkRECUninitialize();
  if (ok) std::printf("wrote %s\n", out.c_str());
  return ok ? 0 : 1;
}
