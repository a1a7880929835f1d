// velk-cap-demo: opens the first simulated capture card through the capture
// library's exports, previews it in a window of its own (shown through X11
// when the platform shows windows, headless otherwise), records a few
// seconds to MP4 and to TS, captures the audio to a WAV file, and prints
// each file it wrote with the ffprobe line that reads it.
//
//   velk-cap-demo [seconds]      (velk-cap-demo --help)
//
// Files go to "C:\velk-demo\" of the runtime root, which is
// $VELK_ROOT/c/velk-demo on disk. The card comes from $VELK_ROOT/cards.ini
// (scripts/demo.sh installs one when there is none).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "VelkCapAPI.h"
#include "demo_paths.h"

namespace {

using velkdemo::Narrow;
using velkdemo::OnDisk;
using velkdemo::Wide;

constexpr DWORD kSourceHdmi = 3;
constexpr DWORD kResolution1080 = 7;
constexpr DWORD kSaveMp4 = 8;
constexpr DWORD kSaveTs = 13;
constexpr DWORD kSaveWav = 4;

LONG CALLBACK OnEvent(DWORD id, void* data, void*) {
  if (id == 0 && data) std::printf("    opening %s\n", OnDisk(Narrow(static_cast<const char16_t*>(data))).c_str());
  return 0;
}

// A result code's name and what it tells.
std::string Words(LONG result) {
  switch (result) {
    case CAP_EC_DEVICE_IN_USE: return "CAP_EC_DEVICE_IN_USE, the card is in use";
    case CAP_EC_UNSUPPORTED: return "CAP_EC_UNSUPPORTED, the card does not offer it";
    case CAP_EC_INVALID_PARAM: return "CAP_EC_INVALID_PARAM, a value the card does not take";
    case CAP_EC_OUT_OF_RESOURCE: return "CAP_EC_OUT_OF_RESOURCE, out of memory or handles";
    case CAP_EC_UNKNOWN_ERROR:
      return "CAP_EC_UNKNOWN_ERROR, the card or a filter failed (a filter module not registered? velk-regsvr registers "
             "one; the log under $VELK_ROOT/c/DebugLog names it)";
    case CAP_EC_ERROR_STATE: return "CAP_EC_ERROR_STATE, not allowed while the card is in this state";
  }
  return "code " + std::to_string(result);
}

bool Check(LONG result, const char* what) {
  if (result != CAP_EC_SUCCESS)
    std::fprintf(stderr, "velk-cap-demo: %s failed: %s\n", what, Words(result).c_str());
  return result == CAP_EC_SUCCESS;
}

void Wait(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// A top-level window for the preview; the platform shows it through X11
// when its settings say so.
HWND PreviewWindow() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"VelkCapDemo";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, u"VelkCapDemo", u"velk-cap-demo preview", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                              960, 540, nullptr, nullptr, nullptr, nullptr);
  if (hwnd) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

struct Written {
  std::string path, title;
};

// The bytes of a WAV file's data chunk; -1 when it is no WAV file.
long long WavDataBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  unsigned char riff[12];
  long long bytes = -1;
  if (std::fread(riff, 1, 12, f) == 12 && !std::memcmp(riff, "RIFF", 4) && !std::memcmp(riff + 8, "WAVE", 4)) {
    unsigned char chunk[8];
    while (std::fread(chunk, 1, 8, f) == 8) {
      const unsigned long size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | (unsigned long)chunk[7] << 24;
      if (!std::memcmp(chunk, "data", 4)) {
        bytes = (long long)size;
        break;
      }
      if (std::fseek(f, long(size + (size & 1)), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(f);
  return bytes;
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: velk-cap-demo [seconds]\n"
               "Previews the first simulated capture card of $VELK_ROOT/cards.ini, records [seconds]\n"
               "(default 5, 1 to 600) each of MP4 and TS (H.264, with AAC when the card has audio),\n"
               "captures its audio to WAV, and prints each file with the line that reads it.\n"
               "scripts/demo.sh sets up the runtime root, its modules and a card.\n");
}

// [seconds]: 1 to 600; 0 and a message when the arguments are wrong.
int ParseSeconds(int argc, char** argv) {
  if (argc == 1) return 5;
  if (argc > 2) {
    std::fprintf(stderr, "velk-cap-demo: one argument at most, the seconds\n");
    return 0;
  }
  char* end = nullptr;
  const long n = std::strtol(argv[1], &end, 10);
  if (argv[1][0] == '-') {
    std::fprintf(stderr, "velk-cap-demo: unknown option %s\n", argv[1]);
    return 0;
  }
  if (*argv[1] == 0 || *end != 0 || n < 1 || n > 600) {
    std::fprintf(stderr, "velk-cap-demo: seconds must be a whole number from 1 to 600, not %s\n", argv[1]);
    return 0;
  }
  return int(n);
}

// "1920x1080p at 29.97 fps" from the capture library's video info: whole
// rates in frames per second, others in hundredths.
std::string Describe(const VideoInfo& v) {
  char text[96];
  const double fps = v.dwFramerate >= 1000 ? double(v.dwFramerate) / 100.0 : double(v.dwFramerate);
  std::snprintf(text, sizeof text, "%ux%u%c at %g fps", unsigned(v.dwWidth), unsigned(v.dwHeight),
                v.bProgressive ? 'p' : 'i', fps);
  return text;
}

bool Record(CaptureHandle h, DWORD saveType, const std::string& windowsPath, int seconds) {
  const std::u16string name = Wide(windowsPath);
  VideoCaptureInfo info = {};
  info.dwCaptureType = 1;
  info.dwSaveType = saveType;
  info.lpFileName = name.c_str();
  if (!Check(VelkCaptureVideoSequenceStart(h, info), "VelkCaptureVideoSequenceStart")) return false;
  Wait(seconds);
  return Check(VelkCaptureVideoSequenceStop(h), "VelkCaptureVideoSequenceStop");
}

bool CaptureWav(CaptureHandle h, const std::string& windowsPath, int seconds) {
  const std::u16string name = Wide(windowsPath);
  AudioCaptureInfo info = {};
  info.dwSaveType = kSaveWav;
  info.lpFileName = name.c_str();
  if (!Check(VelkCaptureAudioSampleStartEx(h, info), "VelkCaptureAudioSampleStartEx")) return false;
  Wait(seconds);
  // The stop brings the preview back.
  return Check(VelkCaptureAudioSampleStop(h), "VelkCaptureAudioSampleStop");
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line even into a pipe, so a reader sees each step as it comes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    Usage(stdout);
    return 0;
  }
  const int seconds = ParseSeconds(argc, argv);
  if (seconds == 0) {
    Usage(stderr);
    return 2;
  }
  DWORD count = 0;
  if (!Check(VelkGetDeviceNum(&count), "VelkGetDeviceNum")) return 1;
  std::printf("velk-cap-demo: %u capture device(s)\n", unsigned(count));
  if (count == 0) {
    std::fprintf(stderr, "velk-cap-demo: no capture card installed: run `velk-cards add K07` (or scripts/demo.sh)\n");
    return 1;
  }
  WCHAR name[256] = {};
  for (DWORD i = 0; i < count; ++i)
    if (VelkGetDeviceName(i, name) == CAP_EC_SUCCESS) std::printf("  %s\n", Narrow(name).c_str());

  HWND window = PreviewWindow();
  CaptureHandle h = 0;
  DWORD device = 0;
  for (; device < count; ++device)
    if (VelkCreateCaptureObject(device, window, &h) == CAP_EC_SUCCESS) break;
  if (device == count) {
    std::fprintf(stderr, "velk-cap-demo: no capture device could be opened\n");
    return 1;
  }
  VelkGetDeviceName(device, name);
  std::printf("previewing %s\n", Narrow(name).c_str());
  // The HD cards' HDMI input at 1080 lines; a model without it keeps its own.
  VelkSetVideoSource(h, kSourceHdmi);
  VideoResolutionInfo res = {1, kResolution1080, FALSE, 0, 0};
  const bool at1080 = VelkSetVideoResolutionEx(h, &res) == CAP_EC_SUCCESS;
  VelkSetEventCallback(h, reinterpret_cast<void*>(&OnEvent), 0, nullptr);
  // The preview fills the window's client area.
  RECT client = {0, 0, 960, 540};
  if (window) GetClientRect(window, &client);
  VelkSetVideoWindowPosition(h, client);
  if (!Check(VelkStartStreaming(h), "VelkStartStreaming")) {
    VelkDeleteCaptureObject(h);
    return 1;
  }

  // Version 2 gives the rate in hundredths (29.97, not 30).
  VideoInfo input = {2, 0, 0, FALSE, 0, 0};
  if (VelkGetVideoInfo(h, &input) != CAP_EC_SUCCESS) input = VideoInfo{1, 0, 0, FALSE, 0, 0};
  if ((input.dwVersion == 2 || VelkGetVideoInfo(h, &input) == CAP_EC_SUCCESS) && input.dwWidth)
    std::printf("the card sees %s\n", Describe(input).c_str());
  // What is captured, which can differ from what the card sees (a 2160p
  // card is captured at 1080 lines).
  VideoResolutionInfo used = {1, 0, FALSE, 0, 0};
  std::string size = at1080 ? "1920x1080" : "the card's own size";
  if (VelkGetVideoResolutionEx(h, &used) == CAP_EC_SUCCESS && used.bCustom)
    size = std::to_string(used.dwWidth) + "x" + std::to_string(used.dwHeight);
  DWORD rate = 0;
  if (VelkGetVideoInputFrameRate(h, &rate) == CAP_EC_SUCCESS && rate)
    std::printf("capturing %s at %g fps\n", size.c_str(), rate >= 1000 ? rate / 100.0 : double(rate));
  else
    std::printf("capturing %s\n", size.c_str());
  AudioInfo sound = {1, 0};
  const bool audio = VelkGetAudioInfo(h, &sound) == CAP_EC_SUCCESS && sound.dwSamplingRate != 0;
  if (audio)
    std::printf("audio at %u Hz\n", unsigned(sound.dwSamplingRate));
  else
    std::printf("the card has no audio: the recordings carry video alone, and no WAV is captured\n");

  const std::string folder = "C:\\velk-demo\\";
  mkdir(OnDisk("C:\\").c_str(), 0755);
  mkdir(OnDisk(folder).c_str(), 0755);
  const Written files[] = {{folder + "capture.mp4", audio ? "MP4, H.264 and AAC" : "MP4, H.264"},
                           {folder + "capture.ts", audio ? "MPEG-2 TS, H.264 and AAC" : "MPEG-2 TS, H.264"},
                           {folder + "capture.wav", "WAV, 16-bit PCM"}};
  const int wanted = audio ? 3 : 2;
  bool ok[3] = {};
  std::printf("recording %d s of %s\n", seconds, files[0].title.c_str());
  ok[0] = Record(h, kSaveMp4, files[0].path, seconds);
  std::printf("recording %d s of %s\n", seconds, files[1].title.c_str());
  ok[1] = Record(h, kSaveTs, files[1].path, seconds);
  if (audio) {
    std::printf("capturing %d s of %s\n", seconds, files[2].title.c_str());
    ok[2] = CaptureWav(h, files[2].path, seconds);
  }
  Check(VelkStopStreaming(h), "VelkStopStreaming");
  Check(VelkDeleteCaptureObject(h), "VelkDeleteCaptureObject");
  if (window) DestroyWindow(window);

  int failures = 0;
  std::printf("\nwritten:\n");
  for (int i = 0; i < wanted; ++i) {
    const std::string path = OnDisk(files[i].path);
    struct stat st;
    if (!ok[i] || stat(path.c_str(), &st) != 0 || st.st_size == 0) {
      std::printf("  %s: not written\n", files[i].title.c_str());
      ++failures;
      continue;
    }
    if (i == 2 && WavDataBytes(path) == 0) {
      // The card has audio but its signal carried none.
      std::printf("  %s: empty, the card's signal carried no audio\n", files[i].title.c_str());
      continue;
    }
    std::printf("  %s (%lld bytes)\n    ffprobe -hide_banner %s\n", files[i].title.c_str(),
                static_cast<long long>(st.st_size), path.c_str());
  }
  return failures ? 1 : 0;
}
