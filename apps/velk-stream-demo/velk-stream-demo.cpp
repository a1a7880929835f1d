// velk-stream-demo: streams a generated moving pattern (YUY2) and a 1 kHz
// stereo tone through the streaming library's public API, pushed in real
// time, prints the URL a viewer opens and the stream's status: on a
// terminal one line rewritten in place, piped a "status " line once a
// second. A failure is named on stderr with its cause where the demo can
// find it (a codec the type does not take, a port in use, a filter module
// not registered, a destination that cannot be reached).
//
//   velk-stream-demo --type N [options]      (velk-stream-demo --help)
//
// Exit status: 0 streamed, 1 an export failed or the destination could not
// be reached (the code's name and the cause are printed), 2 bad arguments,
// 128 + the signal (130 for Ctrl-C) when a signal stopped it early and the
// stop went cleanly.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VelkStreamingAPI.h"
#include "codecs.h"
#include "demo_media.h"
#include "demo_paths.h"
#include "net_probe.h"
#include "start_causes.h"

namespace {

using Clock = std::chrono::steady_clock;
using streamdemo::AudioCodec;
using streamdemo::kAudioCodecs;
using streamdemo::kVideoCodecs;
using streamdemo::VideoCodec;
using velkdemo::Narrow;
using velkdemo::Wide;

// Set by OnSignal; the loop in Stream tests it once per picture and ends, so the normal stop and
// clean-up still run.
std::atomic<bool> g_stop{false};
// Read by main after Run to form the exit status; 0 means no signal came.
std::atomic<int> g_signal{0};

void OnSignal(int sig) {
  // Stored before g_stop, so whoever sees the stop can also read its signal.
  g_signal = sig;
  g_stop = true;
}

// One streaming or encoder property given on the command line.
struct PropertyOption {
  const char* name;
  DWORD id;
  // Chooses how Run passes the value: true as a UTF-16 string, false as a pointer to an int32_t.
  bool text;
  const char* help;
};

// Streaming properties, applied after the configuration in this order.
const PropertyOption kStreamingOptions[] = {
    {"--dest", VLQ_NS_NET_DEST_ADDRESS, true, "destination address (types 0-4)"},
    {"--local", VLQ_NS_NET_LOCAL_ADDRESS, true, "local adapter address (types 0-4; the TCP server's address)"},
    {"--port", VLQ_NS_NET_PORT, false, "port (types 0-4)"},
    {"--ttl", VLQ_NS_NET_TTL, false, "multicast time-to-live (types 2, 4)"},
    {"--http-port", VLQ_NS_HTTP_PORT, false, "built-in HTTP server port (types 5, 6, 8)"},
    {"--uri", VLQ_NS_HTTP_URI, true, "HTTP URI path (types 5, 6, 8)"},
    {"--segments", VLQ_NS_HTTP_SEGMENTS, false, "HLS segments in the playlist"},
    {"--segment-ms", VLQ_NS_HTTP_SEGMENT_MS, false, "HLS segment duration, ms"},
    {"--hls-folder", VLQ_NS_HTTP_HLS_FOLDER, true, "HLS output folder (Windows path)"},
    {"--rtsp-host", VLQ_NS_RTSP_ADDRESS, true, "RTSP server address (type 7)"},
    {"--rtsp-port", VLQ_NS_RTSP_PORT, false, "RTSP server port"},
    {"--rtsp-stream", VLQ_NS_RTSP_STREAM, true, "RTSP stream name"},
    {"--max-clients", VLQ_NS_RTSP_MAX_CLIENTS, false, "RTSP maximum clients"},
    {"--rtmp-host", VLQ_NS_RTMP_ADDRESS, true, "RTMP server address (type 9)"},
    {"--rtmp-port", VLQ_NS_RTMP_PORT, false, "RTMP server port"},
    {"--rtmp-app", VLQ_NS_RTMP_APP, true, "RTMP application name"},
    {"--rtmp-stream", VLQ_NS_RTMP_STREAM, true, "RTMP stream name"},
    {"--rtmp-local", VLQ_NS_RTMP_LOCAL_ADDRESS, true, "RTMP local interface address"},
    {"--dash-host", VLQ_NS_DASH_HOST, true, "DASH upload server host (type 12)"},
    {"--dash-port", VLQ_NS_DASH_PORT, false, "DASH upload server port"},
    {"--dash-path", VLQ_NS_DASH_PATH, true, "DASH upload server path"},
    {"--dash-stream", VLQ_NS_DASH_STREAM, true, "DASH stream name"},
    {"--dash-folder", VLQ_NS_DASH_FOLDER, true, "DASH local segment folder (Windows path)"},
    {"--dash-segments", VLQ_NS_DASH_SEGMENTS, false, "DASH segments in the manifest"},
    {"--dash-segment-ms", VLQ_NS_DASH_SEGMENT_MS, false, "DASH segment length, ms"},
    {"--dash-user", VLQ_NS_DASH_USER, true, "DASH upload user"},
    {"--dash-password", VLQ_NS_DASH_PASSWORD, true, "DASH upload password"},
};

// The dump switch and path of the group each streaming type uses.
struct DumpGroup {
  // `on` takes a number as its switch, `path` takes text.
  DWORD on, path;
};
// Returns false and leaves *g untouched for types 10 and 11, which have no dump group.
bool DumpFor(DWORD type, DumpGroup* g) {
  if (type <= 4) *g = {VLQ_NS_NET_DUMP, VLQ_NS_NET_DUMP_PATH};
  else if (type == 5 || type == 6 || type == 8) *g = {VLQ_NS_HTTP_DUMP, VLQ_NS_HTTP_DUMP_PATH};
  else if (type == 7) *g = {VLQ_NS_RTSP_DUMP, VLQ_NS_RTSP_DUMP_PATH};
  else if (type == 9) *g = {VLQ_NS_RTMP_DUMP, VLQ_NS_RTMP_DUMP_PATH};
  else if (type == 12) *g = {VLQ_NS_DASH_DUMP, VLQ_NS_DASH_DUMP_PATH};
  else return false;
  return true;
}

// What Parse fills and Run reads. A -1 means the option was not given, which keeps 0 usable as a
// real value for the type, the GOP length and the H.264 device.
struct Options {
  long type = -1;
  long firstType = -1;  // configured first, then `type`
  const VideoCodec* video = &kVideoCodecs[0];
  const AudioCodec* audio = &kAudioCodecs[0];
  double seconds = 10;
  uint32_t width = 640, height = 480;
  // 29.97 frames per second is held as 2997, so the timing in Stream can stay in whole numbers.
  uint32_t framerate = 3000;  // x 100
  long bitrate = 0;           // kbit/s of the video codec; 0: the default
  long gop = -1;
  long h264Device = -1;  // -1: the library's choice
  bool dump = false;
  std::string dumpPath;
  // In command-line order, which is the order Run applies them in; an option given twice is set
  // twice. The pointers lead into kStreamingOptions.
  std::vector<std::pair<const PropertyOption*, std::string>> properties;
};

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: velk-stream-demo --type N [options]\n"
               "  --type N             streaming type: 0 TCP, 1 UDP, 2 UDP multicast, 3 RTP, 4 RTP multicast,\n"
               "                       5 HTTP-TS, 6 HLS, 7 RTSP, 8 HTTP-FLV, 9 RTMP, 10 Windows Media, 11 NDI,\n"
               "                       12 DASH\n"
               "  --video CODEC        h264 (default), h265, mpeg2, wmv, raw, none (the table below: which type\n"
               "                       takes which)\n"
               "  --audio CODEC        aac (default), mp3 (MPEG audio layer 3), mpa (layer 2), wma, pcm, none\n"
               "  --seconds S          how long to stream (default 10; 0 until Ctrl-C)\n"
               "  --size WxH           picture size (default 640x480)\n"
               "  --fps F              frames per second (default 30)\n"
               "  --bitrate KBPS       video bit rate\n"
               "  --gop N              H.264 / H.265 GOP length (0: from the frame rate)\n"
               "  --h264-device N      H.264 encoder: 1 Quick Sync, 2 NVIDIA, 4 AMD, 0 software\n"
               "  --dump               switch the dump of the type's group on\n"
               "  --dump-path PATH     its dump path (Windows path)\n"
               "  --first-type N       configure type N first, then --type (the dump-path suffix rule)\n");
  for (const PropertyOption& o : kStreamingOptions)
    std::fprintf(out, "  %-20s %s\n", (std::string(o.name) + (o.text ? " TEXT" : " N")).c_str(), o.help);
  std::fprintf(out,
               "exit status: 0 streamed, 1 a failure (named on stderr), 2 bad arguments, 130 Ctrl-C after a\n"
               "clean stop\n");
}

bool ParseLong(const char* s, long lo, long hi, long* out) {
  char* end = nullptr;
  // Base 0 also takes hexadecimal and octal: "0x10" is 16 and "010" is 8.
  const long v = std::strtol(s, &end, 0);
  // Refuses an empty string, trailing characters and values out of range; *out then keeps its old
  // value.
  if (!*s || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// An option that takes a value.
bool KnownOption(const std::string& a) {
  // Must name each option with a value that Parse handles by itself; one left out here is reported
  // as unknown before its branch is reached.
  for (const char* name : {"--type", "--first-type", "--video", "--audio", "--seconds", "--size", "--fps", "--bitrate",
                           "--gop", "--h264-device", "--dump-path"})
    if (a == name) return true;
  for (const PropertyOption& p : kStreamingOptions)
    if (a == p.name) return true;
  return false;
}

// 0 parsed, 1 help shown, 2 bad arguments.
int Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 1;
    }
    if (a == "--dump") {
      o->dump = true;
      continue;
    }
    // Tested before the value is looked for, so a mistyped last option is called unknown and not
    // short of a value.
    if (!KnownOption(a)) {
      std::fprintf(stderr, "velk-stream-demo: unknown option %s (--help lists them)\n", a.c_str());
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "velk-stream-demo: %s needs a value\n", a.c_str());
      return 2;
    }
    // Takes the next argument whatever it looks like, even one that starts with dashes.
    const char* v = argv[++i];
    bool ok = true;
    if (a == "--type") {
      ok = ParseLong(v, 0, 12, &o->type);
    } else if (a == "--first-type") {
      ok = ParseLong(v, 0, 12, &o->firstType);
    } else if (a == "--video" || a == "--audio") {
      // Stays false unless a table entry has exactly this name.
      ok = false;
      if (a == "--video") {
        for (const VideoCodec& c : kVideoCodecs)
          if (!std::strcmp(c.name, v)) o->video = &c, ok = true;
      } else {
        for (const AudioCodec& c : kAudioCodecs)
          if (!std::strcmp(c.name, v)) o->audio = &c, ok = true;
      }
    } else if (a == "--seconds") {
      char* end = nullptr;
      o->seconds = std::strtod(v, &end);
      // 0 is allowed and means no time limit. "nan" parses as a number but fails the comparisons.
      ok = *v && !*end && o->seconds >= 0 && o->seconds <= 86400;
    } else if (a == "--size") {
      unsigned w = 0, h = 0;
      char tail = 0;
      // The %c catches anything after the height: "640x480p" converts three items instead of two
      // and is refused. The width must be even because YUY2 stores pixels in pairs that share
      // their colour values.
      ok = std::sscanf(v, "%ux%u%c", &w, &h, &tail) == 2 && w >= 16 && h >= 16 && w <= 4096 && h <= 2160 && w % 2 == 0;
      o->width = w, o->height = h;
    } else if (a == "--fps") {
      char* end = nullptr;
      const double f = std::strtod(v, &end);
      ok = *v && !*end && f >= 1 && f <= 120;
      // Rounded, not cut, since a product such as 29.97 * 100 may land just below 2997.
      o->framerate = uint32_t(std::lround(f * 100));
    } else if (a == "--bitrate") {
      ok = ParseLong(v, 1, 80000, &o->bitrate);
    } else if (a == "--gop") {
      ok = ParseLong(v, 0, 1000, &o->gop);
    } else if (a == "--h264-device") {
      ok = ParseLong(v, 0, 7, &o->h264Device);
    } else if (a == "--dump-path") {
      o->dumpPath = v;
    } else {
      const PropertyOption* found = nullptr;
      for (const PropertyOption& p : kStreamingOptions)
        if (a == p.name) found = &p;
      long n = 0;
      if (!found) {
        std::fprintf(stderr, "velk-stream-demo: unknown option %s\n", a.c_str());
        return 2;
      }
      // Only checks the number; n is dropped and Run converts the stored text again, also with
      // base 0, so both read it alike.
      ok = found->text || ParseLong(v, 0, 0x7fffffff, &n);
      o->properties.emplace_back(found, v);
    }
    if (!ok) {
      std::fprintf(stderr, "velk-stream-demo: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
  }
  if (o->type < 0) {
    std::fprintf(stderr, "velk-stream-demo: --type is required\n");
    Usage(stderr);
    return 2;
  }
  // Without either input there would be nothing to push, and Run would configure an empty input
  // mask.
  if (streamdemo::IsNone(o->video->name) && streamdemo::IsNone(o->audio->name)) {
    std::fprintf(stderr, "velk-stream-demo: neither video nor audio\n");
    return 2;
  }
  return 0;
}

// The status on stdout: on a terminal one line rewritten in place, else
// plain lines. A message on stderr first ends the line in place.
class StatusOutput {
 public:
  // Asked once, when g_out is built before main runs; Stream takes its status interval from the
  // same answer.
  StatusOutput() : terminal_(isatty(STDOUT_FILENO) == 1) {}
  bool Terminal() const { return terminal_; }
  void Live(const std::string& text) {
    // Goes back to the start of the line and, after the text, erases the rest, so a shorter text
    // leaves no tail of a longer one.
    std::printf("\r%s\033[K", text.c_str());
    // There is no newline to push the text out of the buffer.
    std::fflush(stdout);
    shown_ = true;
  }
  void Line(const std::string& text) {
    // Otherwise the new line would be written on the end of the live one.
    EndLive();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  void EndLive() {
    // Makes repeated calls harmless: only the first after a Live prints a newline.
    if (!shown_) return;
    std::printf("\n");
    std::fflush(stdout);
    shown_ = false;
  }

 private:
  bool terminal_;
  bool shown_ = false;
};

StatusOutput g_out;

void Error(const std::string& text) {
  // stdout and stderr often share the terminal, so the live line has to be closed and flushed
  // before the message.
  g_out.EndLive();
  std::fprintf(stderr, "velk-stream-demo: %s\n", text.c_str());
}

// Prints a failed export's name, its result's name and the cause (the
// code's general meaning when `cause` is empty); true when it succeeded.
bool Ok(LONG result, const char* what, const std::string& cause = "") {
  if (result == VLQ_NS_EC_SUCCESS) return true;
  Error(std::string(what) + " failed: " +
        (cause.empty() ? streamdemo::Words(result) : streamdemo::ResultName(result) + ", " + cause));
  return false;
}

// A push's result: a failure is printed and ends the run; a sample the
// push source passed over (a success code other than 0) is counted.
bool Pushed(LONG result, const char* what, int64_t* refused) {
  // Ok prints the failure and returns false, which makes Stream leave with -1.
  if (result < 0) return Ok(result, what);
  if (result > 0) ++*refused;
  return true;
}

std::string Url(VLQ_NS_HANDLE h) {
  DWORD length = 0;
  // The first call passes no buffer and only gets the length; the second fills a buffer of that
  // size. A failure or a zero length gives an empty URL.
  if (!Ok(VelkNSGetURL(h, nullptr, &length), "VelkNSGetURL") || length == 0) return "";
  // The extra zeroed element keeps the text terminated whether or not the length counts the
  // terminator.
  std::vector<WCHAR> text(length + 1, 0);
  if (!Ok(VelkNSGetURL(h, text.data(), &length), "VelkNSGetURL")) return "";
  return Narrow(text.data());
}

// A Windows path of the runtime root as the file on disk.
std::string OnDisk(const std::string& path) {
  // Only paths on drive C are mapped; others are printed as they are.
  if (path.size() > 2 && path[1] == ':' && (path[0] == 'C' || path[0] == 'c')) return velkdemo::OnDisk(path);
  return path;
}

std::string TextProperty(VLQ_NS_HANDLE h, DWORD id) {
  WCHAR text[261] = {};
  // A property that cannot be read gives an empty string, with no message.
  return VelkNSGetStreamingProperty(h, id, text) == VLQ_NS_EC_SUCCESS ? Narrow(text) : "";
}

int NumberProperty(VLQ_NS_HANDLE h, DWORD id) {
  int32_t n = 0;
  // A failed read gives 0, which StartFailureCause takes as no port to test.
  return VelkNSGetStreamingProperty(h, id, &n) == VLQ_NS_EC_SUCCESS ? n : 0;
}

// The port the stream's own server listens on; 0 for the types that push.
int ListenPort(VLQ_NS_HANDLE h, DWORD type) {
  // Reads the port back from the library, so it is right whether the user set it or not. The
  // result decides which port StartFailureCause tries to bind.
  switch (type) {
    case VLQ_NS_STREAMTYPE_TCP: return NumberProperty(h, VLQ_NS_NET_PORT);
    case VLQ_NS_STREAMTYPE_HTTP_TS:
    case VLQ_NS_STREAMTYPE_HLS:
    case VLQ_NS_STREAMTYPE_HTTP_FLV: return NumberProperty(h, VLQ_NS_HTTP_PORT);
    case VLQ_NS_STREAMTYPE_RTSP: return NumberProperty(h, VLQ_NS_RTSP_PORT);
    case VLQ_NS_STREAMTYPE_WMV: return NumberProperty(h, VLQ_NS_WMV_NET_PORT);
    default: return 0;
  }
}

// A server the stream is pushed to.
struct Destination {
  std::string name;  // in messages: the URL
  std::string host;
  int port = 0;
  // Reached asks the sink's state as well when this is set; otherwise a TCP connection to the
  // server is the only test.
  bool byState = false;  // the sink's state tells whether it publishes (RTMP)
};

// Fills *d from the properties the library holds and returns true for RTMP and DASH. For other
// types it returns false and leaves *d alone, and Stream then gets no destination to check.
bool DestinationOf(VLQ_NS_HANDLE h, DWORD type, const std::string& url, Destination* d) {
  if (type == VLQ_NS_STREAMTYPE_RTMP) {
    *d = {url, TextProperty(h, VLQ_NS_RTMP_ADDRESS), NumberProperty(h, VLQ_NS_RTMP_PORT), true};
    return true;
  }
  if (type == VLQ_NS_STREAMTYPE_DASH) {
    const std::string host = TextProperty(h, VLQ_NS_DASH_HOST);
    const int port = NumberProperty(h, VLQ_NS_DASH_PORT);
    *d = {"the DASH upload server http://" + host + ":" + std::to_string(port) + "/" +
              TextProperty(h, VLQ_NS_DASH_PATH),
          host, port, false};
    return true;
  }
  return false;
}

// The sink's status items; -1 where the library reports none.
struct Status {
  // No real value may be negative, as LiveLine leaves out negative clients and rates and Reached
  // takes a negative state as not reported.
  int64_t state = -1, clients = -1, kbps = -1;
};

int64_t StatusValue(VLQ_NS_HANDLE h, DWORD item, std::string* text) {
  int64_t value = 0;
  // The code goes into the text, so piped output shows "none(code)" where an item is not reported,
  // while the caller gets -1.
  const LONG r = VelkNSGetStatus(h, item, &value);
  *text = r == VLQ_NS_EC_SUCCESS ? std::to_string(value) : "none(" + std::to_string(r) + ")";
  return r == VLQ_NS_EC_SUCCESS ? value : -1;
}

// Reads the status; `line` gets the "status " line of piped output.
Status ReadStatus(VLQ_NS_HANDLE h, std::string* line) {
  Status s;
  std::string state, clients, bitrate;
  s.state = StatusValue(h, VLQ_NS_STATUS_STATE, &state);
  s.clients = StatusValue(h, VLQ_NS_STATUS_CLIENTS, &clients);
  s.kbps = StatusValue(h, VLQ_NS_STATUS_BITRATE, &bitrate);
  *line = "status state=" + state + " clients=" + clients + " bitrate=" + bitrate;
  return s;
}

// Sink states.
constexpr int64_t kStateWaiting = 4, kStateSending = 5, kStateError = 7;

const char* StateWord(int64_t state) {
  switch (state) {
    case 0: return "stopped";
    case 1: return "not ready";
    case 2: return "listening";
    case 3: return "serving";
    case kStateWaiting: return "waiting";
    case kStateSending: return "sending";
    case kStateError: return "error";
  }
  // Covers -1 too, so LiveLine prints no word when the state is unknown.
  return nullptr;
}

// The line in place: time, frames, and what the library reports.
std::string LiveLine(double seconds, int64_t frames, bool video, int64_t samples, const Status& s) {
  char text[160];
  // n is where the next part is written. Even with 64-bit numbers of 20 characters all parts fit
  // into 160 bytes, so the space left never goes below zero.
  int n = video ? std::snprintf(text, sizeof text, "%7.1f s  %lld frames", seconds, (long long)frames)
                : std::snprintf(text, sizeof text, "%7.1f s  %lld audio samples", seconds, (long long)samples);
  if (s.clients >= 0) n += std::snprintf(text + n, sizeof text - n, "  %lld clients", (long long)s.clients);
  if (s.kbps >= 0) n += std::snprintf(text + n, sizeof text - n, "  %lld kbit/s", (long long)s.kbps);
  if (const char* w = StateWord(s.state)) std::snprintf(text + n, sizeof text - n, "  %s", w);
  return text;
}

// Whether the stream reached its destination by the end: false (the
// cause printed) when it did not.
bool Reached(VLQ_NS_HANDLE h, const Destination& d, double seconds) {
  // Opens a fresh connection of its own, whatever the library has done so far; for DASH this is
  // the whole test.
  std::string cause = streamdemo::WhyUnreachable(d.host, d.port);
  if (!cause.empty()) {
    Error(d.name + " cannot be reached (" + cause + ")");
    return false;
  }
  if (!d.byState) return true;
  std::string line;
  // Must be read while the stream still runs; Run calls VelkNSStopStreaming only after Stream has
  // returned.
  const int64_t state = ReadStatus(h, &line).state;
  // A state the library does not report is not held against the stream. Any other state than
  // sending counts as not published, with its own text for the error state.
  if (state < 0 || state == kStateSending) return true;
  char text[96];
  if (state == kStateError)
    std::snprintf(text, sizeof text, "the server refused the stream or the connection broke");
  else
    std::snprintf(text, sizeof text, "nothing was published in %.1f s", seconds);
  Error(d.name + ": " + text);
  return false;
}

// Pushes the pattern and the tone in real time until the time is up or a
// signal comes; shows the status. 0, 1 when the destination was not
// reached, -1 when a push failed.
LONG Stream(VLQ_NS_HANDLE h, const Options& o, DWORD input, const Destination* dest) {
  // Must match the audio format that Run gives the library in ainfo.
  const uint32_t rate = 48000, channels = 2;
  const bool video = input & VLQ_NS_INPUTTYPE_RAWVIDEO, audio = input & VLQ_NS_INPUTTYPE_RAWAUDIO;
  // 10 s at 3000 gives 300 frames. With 0 s the count is practically endless and only a signal or
  // a failed push ends the loop.
  const int64_t frames = o.seconds > 0 ? int64_t(std::llround(o.seconds * o.framerate / 100)) : INT64_MAX;
  const auto every = g_out.Terminal() ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1000);
  std::vector<uint8_t> picture, block;
  int64_t samples = 0, pushed = 0, refused = 0;
  bool warned = false;
  const Clock::time_point start = Clock::now();
  Clock::time_point nextStatus = start + every;
  for (int64_t i = 0; i < frames && !g_stop; ++i) {
    // Counted from the start and not from the last frame, so delays do not add up: at 3000, frame
    // 30 is due after exactly 1000000000 ns. A loop that has fallen behind does not sleep and
    // catches up.
    const auto due = start + std::chrono::nanoseconds(i * 1000000000LL * 100 / o.framerate);
    std::this_thread::sleep_until(due);
    // Audio up to the end of this picture, in blocks of at most 1024.
    const int64_t until = (i + 1) * rate * 100 / o.framerate;
    while (audio && samples < until) {
      const int n = int(std::min<int64_t>(1024, until - samples));
      velkdemo::FillTone(rate, channels, 1000.0, samples, n, block);
      // The time stamp counts 100 ns units: sample 1024 is at 213333.
      VLQ_NS_INPUT_SAMPLE s = {1, VLQ_NS_INPUTTYPE_RAWAUDIO, samples * 10000000 / rate, DWORD(block.size()), 0,
                               block.data()};
      if (!Pushed(VelkNSProcessInput(h, &s), "VelkNSProcessInput (audio)", &refused)) return -1;
      // Advances even when the sample was not taken, which keeps the later time stamps in step
      // with the clock.
      samples += n;
    }
    if (video) {
      velkdemo::FillPattern(o.width, o.height, int(i), picture);
      // Time is again in 100 ns units, so frame 1 at 3000 is at 333333. The row length is two
      // bytes a pixel, 1280 for a width of 640.
      VLQ_NS_INPUT_SAMPLE s = {1,       VLQ_NS_INPUTTYPE_RAWVIDEO, i * 1000000000LL / o.framerate,
                               DWORD(picture.size()), o.width * 2, picture.data()};
      if (!Pushed(VelkNSProcessInput(h, &s), "VelkNSProcessInput (video)", &refused)) return -1;
    }
    // Counts rounds of the loop, with or without video; the summary prints 0 frames when there is
    // no video.
    ++pushed;
    if (Clock::now() >= nextStatus) {
      // Steps from the planned time and not from now, so the status keeps its pace when a push
      // takes long.
      nextStatus += every;
      std::string line;
      const Status s = ReadStatus(h, &line);
      if (g_out.Terminal())
        g_out.Live(LiveLine(std::chrono::duration<double>(Clock::now() - start).count(), pushed, video, samples, s));
      else
        g_out.Line(line);
      // Said once per run, and the stream goes on; whether it counts as a failure is decided by
      // the state at the end, in Reached.
      if (dest && dest->byState && s.state == kStateError && !warned) {
        Error("publishing to " + dest->name + " failed; the sink tries again every 2 s");
        warned = true;
      }
    }
  }
  // Taken before Reached, whose connection attempts may add seconds.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char summary[200];
  std::snprintf(summary, sizeof summary, "pushed %lld frames and %lld audio samples in %.1f s, %lld not taken%s",
                (long long)(video ? pushed : 0), (long long)samples, seconds, (long long)refused,
                g_stop ? " (stopped)" : "");
  g_out.Line(summary);
  // Also checked after a signal, so a stopped run still reports a destination it did not reach.
  return dest && !Reached(h, *dest, seconds) ? 1 : 0;
}

// Turns the "none" entry into the null that RefusalCause and StartFailureCause expect.
const VideoCodec* VideoOf(const Options& o) { return streamdemo::IsNone(o.video->name) ? nullptr : o.video; }
const AudioCodec* AudioOf(const Options& o) { return streamdemo::IsNone(o.audio->name) ? nullptr : o.audio; }

// The codecs each type takes, from a scratch object of the library.
bool AskCodecs(std::vector<streamdemo::TypeCodecs>* table) {
  VLQ_NS_HANDLE probe = nullptr;
  // The library must be initialized by then; main and PrintCodecs both do that first.
  if (VelkNSCreateObject(&probe) != VLQ_NS_EC_SUCCESS) return false;
  *table = streamdemo::AskCodecs(probe);
  // The table outlives the probe, since its pointers lead into the codec tables.
  VelkNSDeleteObject(probe);
  return true;
}

// VelkNSSetConfiguration, with the codec the type refuses named.
bool Configure(VLQ_NS_HANDLE h, const Options& o, DWORD input, long type, DWORD encoder) {
  const LONG r = VelkNSSetConfiguration(h, input, DWORD(type), encoder);
  if (r == VLQ_NS_EC_SUCCESS) return true;
  std::vector<streamdemo::TypeCodecs> table;
  std::string cause;
  // Only this code is explained by the codecs. For others, or when the scratch object cannot be
  // created, cause stays empty and Ok prints the general meaning. The scratch object keeps the
  // questions from changing the configuration of h.
  if (r == VLQ_NS_EC_INVALID_PARAM && AskCodecs(&table))
    cause = streamdemo::RefusalCause(table, DWORD(type), VideoOf(o), AudioOf(o));
  return Ok(r, "VelkNSSetConfiguration", cause);
}

// Takes one stream object through its whole life: configuration, input formats, encoder and
// streaming properties, dump, start, Stream, stop, delete. Each step runs only while ok holds, so
// the first failure is the one printed and control falls through to the delete at the end. Returns
// the exit status before signals are counted.
int Run(const Options& o) {
  const DWORD input = (VideoOf(o) ? VLQ_NS_INPUTTYPE_RAWVIDEO : 0) | (AudioOf(o) ? VLQ_NS_INPUTTYPE_RAWAUDIO : 0);
  // raw, PCM and none add no bit; the input mask above is what tells raw video from no video.
  const DWORD encoder = o.video->bit | o.audio->bit;
  VLQ_NS_HANDLE h = nullptr;
  if (!Ok(VelkNSCreateObject(&h), "VelkNSCreateObject")) return 1;
  bool ok = true;
  // Uses the same object, so the second configuration meets whatever the first one left in it.
  if (o.firstType >= 0) ok = Configure(h, o, input, o.firstType, encoder);
  ok = ok && Configure(h, o, input, o.type, encoder);
  VLQ_VIDEO_SAMPLE_INFO vinfo = {o.width, o.height, 0, o.framerate};
  VLQ_AUDIO_SAMPLE_INFO ainfo = {48000, 2, 16};
  if (ok && (input & VLQ_NS_INPUTTYPE_RAWVIDEO))
    ok = Ok(VelkNSSetInputProperty(h, VLQ_NS_INPUT_VIDEO, &vinfo), "VelkNSSetInputProperty (video)");
  if (ok && (input & VLQ_NS_INPUTTYPE_RAWAUDIO))
    ok = Ok(VelkNSSetInputProperty(h, VLQ_NS_INPUT_AUDIO, &ainfo), "VelkNSSetInputProperty (audio)");
  // A bit rate given with raw or no video has no property to go to and is passed over silently.
  if (ok && o.bitrate > 0 && o.video->bitrateId) {
    int32_t v = int32_t(o.bitrate);
    ok = Ok(VelkNSSetEncoderProperty(h, o.video->bitrateId, &v), "VelkNSSetEncoderProperty (bit rate)");
  }
  // Likewise ignored for codecs other than H.264 and H.265.
  if (ok && o.gop >= 0 && (o.video->bit == VLQ_NS_ENCODER_H264 || o.video->bit == VLQ_NS_ENCODER_H265)) {
    int32_t v = int32_t(o.gop);
    ok = Ok(VelkNSSetEncoderProperty(h, o.video->bit == VLQ_NS_ENCODER_H264 ? VLQ_NS_H264_GOP : VLQ_NS_H265_GOP, &v),
            "VelkNSSetEncoderProperty (GOP)");
  }
  if (ok && o.h264Device >= 0 && o.video->bit == VLQ_NS_ENCODER_H264) {
    int32_t v = int32_t(o.h264Device);
    ok = Ok(VelkNSSetEncoderProperty(h, VLQ_NS_H264_DEVICE, &v), "VelkNSSetEncoderProperty (H.264 device)");
  }
  // Sends 3 for mp3 and 2 for mpa; without it the library could not tell the two apart, as their
  // encoder bit is the same.
  if (ok && o.audio->mpaLayer) {
    int32_t layer = o.audio->mpaLayer;
    ok = Ok(VelkNSSetEncoderProperty(h, VLQ_NS_MPA_LAYER, &layer), "VelkNSSetEncoderProperty (MPEG audio layer)");
  }
  for (const auto& [p, value] : o.properties) {
    if (!ok) break;
    const std::u16string text = Wide(value);
    // Converted for text values too, but then not used. Both text and n live until the call
    // returns.
    int32_t n = int32_t(std::strtol(value.c_str(), nullptr, 0));
    ok = Ok(VelkNSSetStreamingProperty(h, p->id, p->text ? (void*)text.c_str() : (void*)&n),
            (std::string("VelkNSSetStreamingProperty (") + p->name + ")").c_str());
  }
  DumpGroup dump = {};
  const bool hasDump = DumpFor(DWORD(o.type), &dump);
  // Counts as a bad argument, hence 2 and not 1. It returns early, so it has to delete the object
  // itself.
  if (ok && (o.dump || !o.dumpPath.empty()) && !hasDump) {
    std::fprintf(stderr, "velk-stream-demo: type %ld has no dump\n", o.type);
    VelkNSDeleteObject(h);
    return 2;
  }
  // The path goes in before the switch, and is accepted without --dump, which then leaves the
  // switch as it was.
  if (ok && !o.dumpPath.empty()) {
    const std::u16string text = Wide(o.dumpPath);
    ok = Ok(VelkNSSetStreamingProperty(h, dump.path, (void*)text.c_str()), "VelkNSSetStreamingProperty (dump path)");
  }
  if (ok && o.dump) {
    int32_t on = 1;
    ok = Ok(VelkNSSetStreamingProperty(h, dump.on, &on), "VelkNSSetStreamingProperty (dump)");
    WCHAR path[261] = {};
    // Read back from the library, so a path is shown even if none was given. A failure here is
    // printed but does not keep the stream from starting.
    if (ok && Ok(VelkNSGetStreamingProperty(h, dump.path, path), "VelkNSGetStreamingProperty (dump path)"))
      std::printf("dump: %s\n", OnDisk(Narrow(path)).c_str());
  }
  int status = ok ? 0 : 1;
  if (ok) {
    const LONG started = VelkNSStartStreaming(h);
    if (started != VLQ_NS_EC_SUCCESS) {
      // Called for its message alone. The causes are looked up while h still exists, because
      // ListenPort reads the port from it.
      Ok(started, "VelkNSStartStreaming",
         streamdemo::StartFailureCause(DWORD(o.type), VideoOf(o), AudioOf(o), ListenPort(h, DWORD(o.type))));
      status = 1;
    } else {
      const std::string url = Url(h);
      std::printf("URL: %s\n", url.c_str());
      // Lets a program reading a pipe have the URL before streaming begins.
      std::fflush(stdout);
      Destination dest;
      const bool pushes = DestinationOf(h, DWORD(o.type), url, &dest);
      // A server that does not answer now is worth saying at once.
      if (pushes && !dest.byState) {
        const std::string cause = streamdemo::WhyUnreachable(dest.host, dest.port);
        if (!cause.empty()) Error(dest.name + " does not answer now (" + cause + "); streaming on");
      }
      // Both 1 and -1 end as exit status 1, and the stop below runs in either case.
      if (Stream(h, o, input, pushes ? &dest : nullptr) != 0) status = 1;
      if (!Ok(VelkNSStopStreaming(h), "VelkNSStopStreaming")) status = 1;
    }
  }
  VelkNSDeleteObject(h);
  return status;
}

}  // namespace

// The codec table of --help, as the library answers.
void PrintCodecs() {
  std::vector<streamdemo::TypeCodecs> table;
  // Works without a stream or any option but --help; if the library gives no answer, the usage
  // text already printed still stands.
  if (VelkNSInitialize() == VLQ_NS_EC_SUCCESS && AskCodecs(&table))
    streamdemo::PrintCodecTable(stdout, table);
  else
    std::printf("(the streaming library could not be asked which codecs each type takes)\n");
  VelkNSUninitialize();
}

int main(int argc, char** argv) {
  Options o;
  // Parse returns 1 for help, which becomes exit status 0 after the codec table; bad arguments
  // exit with 2.
  if (int r = Parse(argc, argv, &o)) {
    if (r == 1) PrintCodecs();
    return r == 1 ? 0 : 2;
  }
  // Installed after parsing, so during --help Ctrl-C keeps its usual effect.
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (!Ok(VelkNSInitialize(), "VelkNSInitialize")) return 1;
  const int status = Run(o);
  VelkNSUninitialize();
  // SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143. A failure keeps its own status even if
  // a signal came as well.
  return status == 0 && g_signal ? 128 + g_signal : status;
}
