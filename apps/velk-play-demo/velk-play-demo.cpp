// velk-play-demo: plays AVI, MP4, TS and MPEG program-stream files back
// through the playback library's exports, one after the other, and prints
// for each its stream, video and audio information, its duration, and how
// long it took to play to its end (the end event of the library).
//
// Paths are Windows paths of the runtime root ("C:\velk-demo\capture.mp4"
// is $VELK_ROOT/c/velk-demo/capture.mp4) or host paths. The frames
// presented are counted from the lines the platform's video renderer keeps
// when the runtime root's platform.ini sets [Renderers] Keep=1 (demo.sh
// does): one line per presented frame in C:\velk-keep\<renderer>.framemd5.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VelkPlaybackAPI.h"
#include "demo_paths.h"

using velkdemo::Wide;

namespace {

// Every path returns a string literal, so the result is never null, goes straight to %s and needs
// no freeing.
const char* Words(int32_t code) {
  switch (code) {
    case VLQ_PB_EC_SUCCESS:
      return "success";
    case VLQ_PB_EC_INIT_FAILED:
      return "the file's graph could not be built (missing, damaged or of unsupported codecs)";
    case VLQ_PB_EC_OUT_OF_RESOURCE:
      return "no free playback object";
    case VLQ_PB_EC_UNSUPPORTED:
      return "not supported for this file type";
    case VLQ_PB_EC_INVALID_PARAM:
      return "invalid argument";
    case VLQ_PB_EC_UNKNOWN_ERROR:
      return "a graph call failed";
    case VLQ_PB_EC_ERROR_STATE:
      return "not allowed in this state";
    default:
      return "unknown result";
  }
}

const char* VideoName(int32_t type) {
  switch (type) {
    case VLQ_PB_VIDEO_H264:
      return "H.264";
    case VLQ_PB_VIDEO_HEVC:
      return "HEVC";
    case VLQ_PB_VIDEO_MPEG2:
      return "MPEG-2";
    case VLQ_PB_VIDEO_MJPEG:
      return "Motion JPEG";
    case VLQ_PB_VIDEO_YUY2:
      return "YUY2";
    default:
      return "unknown";
  }
}

// Play asks for this name only when the library reported an audio stream. "unknown" therefore
// means a stream of an unlisted type, while a file without audio prints Play's own "none".
const char* AudioName(int32_t type) {
  switch (type) {
    case VLQ_PB_AUDIO_AAC:
      return "AAC";
    case VLQ_PB_AUDIO_MPEG:
      return "MPEG audio";
    case VLQ_PB_AUDIO_PCM:
      return "PCM";
    default:
      return "unknown";
  }
}

// Goes to stdout for --help and to stderr after a wrong argument, so piped output stays free of
// error text.
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: velk-play-demo [--timeout SECONDS] FILE...\n"
               "Plays each AVI, MP4, TS or MPEG program-stream file to its end through\n"
               "VelkPlaybackAPI and prints its stream, video and audio information, duration\n"
               "and playing time.\n"
               "  --timeout SECONDS  give up on a file that has not ended by then (default 120)\n"
               "  -h, --help         this text\n");
}

// Shared between Play, which waits, and OnEvent, which signals. Play owns the handle: it creates
// it, passes the struct's address to the library as user data and closes it at the end.
struct Ended {
  HANDLE event;
  int count;
};

// Frames the renderer of `type` kept lines for; -1 when it keeps none.
long KeptFrames(int32_t type) {
  // Any type other than EVR and VMR9 is read as VMR7. For EVR the file is
  // <root>/c/velk-keep/EVR.framemd5.
  const char* name = type == VLQ_PB_RENDERER_EVR ? "EVR" : type == VLQ_PB_RENDERER_VMR9 ? "VMR9" : "VMR7";
  FILE* f = std::fopen((velkdemo::RootFolder() + "/c/velk-keep/" + name + ".framemd5").c_str(), "r");
  if (!f) return -1;
  long lines = 0;
  char line[512];
  // Lines starting with '#' and blank lines are no frames: two '#' lines followed by 90 frame
  // lines give 90. A file with no frame lines gives 0, which Play prints, unlike -1.
  while (std::fgets(line, sizeof line, f))
    if (line[0] != '#' && line[0] != '\n') ++lines;
  std::fclose(f);
  return lines;
}

void WINAPI OnEvent(uint32_t id, void*, void* user) {
  Ended* e = static_cast<Ended*>(user);
  if (id == VLQ_PB_EVENT_PLAYBACK_COMPLETE) {
    // Counted before the event is set, so that Play finds the count already raised when its wait
    // returns.
    ++e->count;
    SetEvent(e->event);
  }
}

// Plays one file; false when it could not be opened or did not end.
bool Play(const std::string& path, DWORD timeoutMs) {
  std::printf("%s\n", path.c_str());
  VLQ_PB_SOURCE_INFO source = {};
  source.dwVersion = 1;
  source.dwSourceType = VLQ_PB_SOURCE_FILE;
  const std::u16string wide = Wide(path);
  // The limit includes the terminating zero, so a path of exactly VLQ_PB_MAX_PATH characters is
  // refused too. This must come before the memcpy, which copies wide.size() + 1 characters without
  // a bound of its own.
  if (wide.size() >= VLQ_PB_MAX_PATH) {
    std::fprintf(stderr, "velk-play-demo: %s: the path is longer than %d characters\n", path.c_str(),
                 VLQ_PB_MAX_PATH - 1);
    return false;
  }
  std::memcpy(source.wszFileName, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  VLQ_PB_HANDLE h = 0;
  int32_t rc = VelkPBCreatePlaybackObject(&h, &source, nullptr);
  // The early returns up to here have nothing to release; from here on each path must reach the
  // stop, delete and CloseHandle below.
  if (rc != VLQ_PB_EC_SUCCESS) {
    std::fprintf(stderr, "velk-play-demo: %s: cannot open: %s\n", path.c_str(), Words(rc));
    return false;
  }
  int32_t video = 0, audio = 0, width = 0, height = 0, rate = 0;
  VelkPBGetStreamInfo(h, VLQ_PB_STREAM_VIDEO_TYPE, &video);
  // The return code decides whether there is audio, not the type value; the audio queries further
  // down depend on it.
  const bool hasAudio = VelkPBGetStreamInfo(h, VLQ_PB_STREAM_AUDIO_TYPE, &audio) == VLQ_PB_EC_SUCCESS;
  std::printf("  streams: video %s, audio %s\n", VideoName(video), hasAudio ? AudioName(audio) : "none");
  VelkPBGetVideoInfo(h, VLQ_PB_VIDEO_WIDTH, &width);
  VelkPBGetVideoInfo(h, VLQ_PB_VIDEO_HEIGHT, &height);
  VelkPBGetVideoInfo(h, VLQ_PB_VIDEO_FRAME_RATE, &rate);
  // The rate comes in hundredths of a frame per second: 2997 prints as 29.97.
  std::printf("  video: %d x %d at %.2f fps\n", width, height, rate / 100.0);
  if (hasAudio) {
    int32_t channels = 0, bits = 0, samples = 0;
    VelkPBGetAudioInfo(h, VLQ_PB_AUDIO_CHANNELS, &channels);
    VelkPBGetAudioInfo(h, VLQ_PB_AUDIO_BITS_PER_SAMPLE, &bits);
    VelkPBGetAudioInfo(h, VLQ_PB_AUDIO_SAMPLES_PER_SEC, &samples);
    std::printf("  audio: %d channel(s), %d bits, %d Hz\n", channels, bits, samples);
  }
  int64_t duration = 0;
  // The duration is in milliseconds: 5005 splits into 5 and 5, and the padding to three digits
  // makes it 5.005 s.
  if (VelkPBGetDuration(h, &duration) == VLQ_PB_EC_SUCCESS)
    std::printf("  duration: %lld.%03lld s\n", (long long)(duration / 1000), (long long)(duration % 1000));
  // A manual-reset event, not yet signalled. It stays set once playback has ended, so an end that
  // comes before the wait begins is not lost. It has to exist before the callback is registered,
  // and the callback before playback starts.
  Ended ended = {CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
  VelkPBNotifyEvent(h, OnEvent, &ended);
  // Taken before the start call, so the playing time includes what the library needs to get going.
  const auto start = std::chrono::steady_clock::now();
  rc = VelkPBStartPlayback(h);
  bool ok = rc == VLQ_PB_EC_SUCCESS;
  if (!ok) std::fprintf(stderr, "velk-play-demo: %s: cannot start: %s\n", path.c_str(), Words(rc));
  // Skipped when the start failed, since no end event would follow. A timeout only clears ok and
  // falls through, so the object is still stopped and deleted.
  if (ok && WaitForSingleObject(ended.event, timeoutMs) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "velk-play-demo: %s: did not end within %lu s\n", path.c_str(),
                 (unsigned long)(timeoutMs / 1000));
    ok = false;
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int32_t renderer = 0;
  // Asked while the object still exists, because the handle is gone after the delete; KeptFrames
  // needs the answer.
  VelkPBGetCurrSettings(h, VLQ_PB_SETTING_VIDEO_RENDERER, &renderer);
  // The object is stopped and deleted before the event is closed, because OnEvent uses that handle
  // and the local `ended`.
  VelkPBStopPlayback(h);
  VelkPBDeletePlaybackObject(h);
  CloseHandle(ended.event);
  if (ok) std::printf("  played to its end in %.2f s (%d end event)\n", took, ended.count);
  const long frames = KeptFrames(renderer);
  if (frames >= 0) std::printf("  frames presented: %ld\n", frames);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  DWORD timeoutMs = 120000;
  std::vector<std::string> files;
  // All arguments are read before anything plays, so a wrong option ends the program with no file
  // opened. A --timeout applies to every file, wherever it stands, and the last one given counts.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--timeout") {
      char* end = nullptr;
      const long seconds = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      // The test for a missing value must come first: `end` is still null then, and *end would
      // read through it. "90s" is refused because parsing stops at the 's'.
      if (i + 1 >= argc || *end || seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "velk-play-demo: --timeout needs a whole number of seconds from 1 to 3600\n");
        return 2;
      }
      // At most 3600 * 1000 = 3,600,000, which fits a DWORD and stays far from the INFINITE wait
      // value.
      timeoutMs = DWORD(seconds) * 1000;
      ++i;
      continue;
    }
    // A lone "-" is not an option and is taken as a file name.
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "velk-play-demo: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
    files.push_back(arg);
  }
  if (files.empty()) {
    std::fprintf(stderr, "velk-play-demo: no file given\n");
    Usage(stderr);
    return 2;
  }
  VelkPBInitialize();
  int failed = 0;
  // A file that fails does not stop the others; one failure is enough for exit code 1, while 2 is
  // kept for wrong arguments.
  for (const std::string& f : files)
    if (!Play(f, timeoutMs)) ++failed;
  VelkPBUnInitialize();
  return failed ? 1 : 0;
}
