/*
 * Prepares DASH manifests for outside programs and turns what those programs print into values a
 * test can compare. FetchStaticMpd downloads a manifest, passes it through StaticMpd and writes
 * the copy that a reader then opens. The two readers run through RunSplit, which keeps stdout and
 * stderr in separate temporary files; they parse or measure the files and then remove them. The
 * XML checks work on a file already on disk.
 */
#include "dash_clients.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "probe.h"
#include "testing.h"

namespace velktest {

namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

// Runs `command` with stdout to `out` and stderr to `err`; its status.
int RunSplit(const std::string& command, const std::string& out, const std::string& err) {
  // The shell echoes the exit status after the redirected command, so that line is what comes back
  // as text. The last "status=" is taken, and its 7 characters are skipped before the number.
  const std::string status =
      Shell(command + " >" + Quote(out) + " 2>" + Quote(err) + "; echo \"status=$?\"");
  const size_t at = status.rfind("status=");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 7);
}

std::string TempName(const std::string& stem) {
  static int counter = 0;
  // The process id keeps test programs running at once apart, and the counter keeps calls within
  // one process apart.
  return "/tmp/velk-dash-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + stem;
}

}  // namespace

std::string StaticMpd(const std::string& mpdText, const std::string& baseUrl) {
  std::string text = mpdText;
  // A static presentation needs its duration: the end of the latest S
  // element (timescale 1000).
  uint64_t end = 0;
  // The whitespace after S keeps longer names such as SegmentTemplate from matching. The word
  // boundary keeps the d pattern from matching inside an attribute like id, and separate patterns
  // let t and d come in either order.
  const std::regex segment("<S\\s+([^>]*)/>"), d("\\bd=\"([0-9]+)\""), t("\\bt=\"([0-9]+)\"");
  for (auto i = std::sregex_iterator(text.begin(), text.end(), segment); i != std::sregex_iterator(); ++i) {
    const std::string attributes = (*i)[1];
    std::smatch dm, tm;
    if (std::regex_search(attributes, dm, d) && std::regex_search(attributes, tm, t)) {
      // The maximum is taken over all tracks, so the longest one sets the duration. An element
      // with t="4000" d="2000" ends at 6000.
      end = std::max<uint64_t>(end, std::stoull(tm[1]) + std::stoull(dm[1]));
    }
  }
  char duration[96];
  // Milliseconds are padded to three digits: an end of 61050 gives PT61.050S, where an unpadded 50
  // would read as half a second.
  std::snprintf(duration, sizeof duration, "type=\"static\" mediaPresentationDuration=\"PT%llu.%03lluS\"",
                static_cast<unsigned long long>(end / 1000), static_cast<unsigned long long>(end % 1000));
  const std::string dynamicType = "type=\"dynamic\"";
  const size_t type = text.find(dynamicType);
  if (type != std::string::npos) text.replace(type, dynamicType.size(), duration);
  const size_t update = text.find("minimumUpdatePeriod=\"");
  if (update != std::string::npos) {
    // 21 is the length of the searched text including its opening quote, so this finds the closing
    // quote and the whole attribute is erased.
    const size_t end = text.find('"', update + 21);
    if (end != std::string::npos) text.erase(update, end + 1 - update);
  }
  if (!baseUrl.empty()) {
    const size_t mpd = text.find("<MPD");
    const size_t open = mpd == std::string::npos ? mpd : text.find('>', mpd);
    // Inserted right after the opening MPD tag, which makes it the first child. The search starts
    // at "<MPD" so that the end of an XML declaration is not taken for it.
    if (open != std::string::npos) text.insert(open + 1, "\r\n  <BaseURL>" + baseUrl + "</BaseURL>");
  }
  return text;
}

std::string FetchStaticMpd(const std::string& url, const std::string& localPath) {
  const std::string text = run_capture("curl -s --max-time 30 " + Quote(url));
  // Keeps everything up to and including the last slash, so relative segment names resolve against
  // it: live/a.mpd gives live/. Without a slash the result is empty and no BaseURL is added.
  const std::string folder = url.substr(0, url.rfind('/') + 1);
  const std::string copy = text.empty() ? text : StaticMpd(text, folder);
  // Written even when the fetch gave nothing, so an empty copy replaces what an earlier call left
  // at this path.
  write_file(localPath, copy);
  return copy;
}

DashClientRead FfmpegReadMpd(const std::string& mpdPathOrUrl, int wayOutSeconds) {
  DashClientRead read;
  const std::string out = TempName("ffmpeg.txt"), err = TempName("ffmpeg.err");
  read.status = RunSplit("timeout -s KILL " + std::to_string(wayOutSeconds) + " ffmpeg -nostdin -v error -protocol_whitelist file,http,tcp,crypto,data -i " +
                             Quote(mpdPathOrUrl) + " -map 0 -f framemd5 -",
                         out, err);
  std::istringstream lines(read_file(out));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // A framemd5 line begins with the stream index and a comma, where atoi stops: a line starting
    // "1, " counts one frame for stream 1. Header lines start with # and are skipped above.
    ++read.frames[std::atoi(line.c_str())];
  }
  read.errors = read_file(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return read;
}

DashClientRead GstReadMpd(const std::string& mpdPath, bool video, bool audio, int wayOutSeconds) {
  DashClientRead read;
  const std::string out = TempName("gst.txt"), err = TempName("gst.err");
  const std::string pictures = TempName("gst.yuv"), samples = TempName("gst.pcm");
  // Decoded pictures are scaled down to 32x18 I420 (864 bytes each) and
  // audio written as 16-bit stereo, so the file sizes count them.
  std::string pipeline = "filesrc location=" + Quote(mpdPath) + " ! dashdemux name=d";
  if (video) {
    // Each branch has its own queue, and so its own thread, so that one sink waiting for data does
    // not block the demuxer from feeding the other.
    pipeline += " d.video_00 ! queue ! decodebin ! videoconvert ! videoscale ! "
                "video/x-raw,format=I420,width=32,height=18 ! filesink location=" + Quote(pictures);
  }
  if (audio) {
    pipeline += " d.audio_00 ! queue ! decodebin ! audioconvert ! audioresample ! "
                "audio/x-raw,format=S16LE,channels=2 ! filesink location=" + Quote(samples);
  }
  read.status = RunSplit("timeout -s KILL " + std::to_string(wayOutSeconds) + " gst-launch-1.0 -q " + pipeline, out,
                         err);
  // gst-launch tells errors and element warnings on stdout.
  std::istringstream text(read_file(out));
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0) read.errors += line + "\n";
  }
  read.errors += read_file(err);
  // 864 is 32 x 18 luma bytes plus two 16 x 9 chroma planes, 576 + 288. A file of 8640 bytes
  // therefore means 10 pictures, and a partial picture is dropped by the division.
  read.videoFrames = int(read_file(pictures).size() / 864);
  // One sample for both channels takes 2 x 2 bytes, so 192000 bytes count as 48000 samples per
  // channel.
  read.audioSamples = int(read_file(samples).size() / 4);
  for (const std::string& f : {out, err, pictures, samples}) std::remove(f.c_str());
  return read;
}

bool XmlWellFormed(const std::string& path) {
  // With --noout a good file prints nothing, so the output must be the echoed word alone; a
  // warning printed by xmllint also makes this false.
  return Shell("xmllint --noout " + Quote(path) + " 2>&1 && echo well-formed") == "well-formed\n";
}

std::string XPath(const std::string& path, const std::string& expression) {
  // Error text is discarded, so a failed query cannot be told from an empty result by its message.
  return Trimmed(run_capture("xmllint --xpath " + Quote(expression) + " " + Quote(path) + " 2>/dev/null"));
}

}  // namespace velktest
