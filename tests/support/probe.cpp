#include "probe.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <sstream>

#include "testing.h"

namespace velktest {

// Nothing can be escaped inside single quotes, so an inner quote closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string Shell(const std::string& command) { return run_capture(command + " 2>&1"); }

std::string Ffprobe(const std::string& path, const std::string& options) {
  return run_capture("ffprobe -v error " + options + " " + Quote(path) + " 2>/dev/null");
}

std::vector<std::string> ProbeCsv(const std::string& path, const std::string& options) {
  std::istringstream in(Ffprobe(path, options + " -of csv=p=0"));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// A line is cut at its first '=', so a value may hold more of them. With "index" as first key, the
// lines index=0, codec_name=h264, index=1 give two entries, the first with two fields. A key
// repeated within one entry keeps its last value.
std::vector<ProbeFields> ParseProbeEntries(const std::string& text, const std::vector<std::string>& first_keys) {
  std::vector<ProbeFields> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // The first key=value line opens an entry whatever its key is, so that back() below has
    // something to refer to.
    if (entries.empty() || std::find(first_keys.begin(), first_keys.end(), key) != first_keys.end())
      entries.emplace_back();
    entries.back()[key] = line.substr(eq + 1);
  }
  return entries;
}

std::vector<ProbeFields> ProbeStreams(const std::string& path, const std::string& options) {
  return ParseProbeEntries(Ffprobe(path, options + " -show_streams -of default=nw=1"), {"index"});
}

ProbeFields ProbeStream(const std::string& path, const std::string& stream, const std::string& options) {
  std::vector<ProbeFields> streams =
      ProbeStreams(path, stream.empty() ? options : options + " -select_streams " + stream);
  return streams.empty() ? ProbeFields() : streams.front();
}

namespace {

// `what` is both the end of the option and the end of the field name: "frames" asks for
// -count_frames and reads nb_read_frames. Only the first line counts, and text that is no number
// gives 0.
int CountOf(const std::string& path, const std::string& stream, const std::string& options, const char* what) {
  const std::string field = std::string("nb_read_") + what;
  std::vector<std::string> lines =
      ProbeCsv(path, options + " -select_streams " + stream + " -count_" + what + " -show_entries stream=" + field);
  return lines.empty() ? 0 : std::atoi(lines.front().c_str());
}

// Packets whose field is "N/A" are dropped, so the result can be shorter than the packet count.
// The same index in a pts list and a dts list need not mean the same packet.
std::vector<std::string> PacketField(const std::string& path, const std::string& stream, const std::string& options,
                                     const char* field) {
  std::vector<std::string> values;
  for (const std::string& line :
       ProbeCsv(path, options + " -select_streams " + stream + " -show_entries packet=" + field))
    if (line != "N/A") values.push_back(line);
  return values;
}

std::vector<int64_t> PacketTicks(const std::string& path, const std::string& stream, const std::string& options,
                                 const char* field) {
  std::vector<int64_t> ticks;
  for (const std::string& v : PacketField(path, stream, options, field)) ticks.push_back(std::atoll(v.c_str()));
  return ticks;
}

}  // namespace

int CountFrames(const std::string& path, const std::string& stream, const std::string& options) {
  return CountOf(path, stream, options, "frames");
}

int CountPackets(const std::string& path, const std::string& stream, const std::string& options) {
  return CountOf(path, stream, options, "packets");
}

std::vector<int64_t> PacketPts(const std::string& path, const std::string& stream, const std::string& options) {
  return PacketTicks(path, stream, options, "pts");
}

std::vector<int64_t> PacketDts(const std::string& path, const std::string& stream, const std::string& options) {
  return PacketTicks(path, stream, options, "dts");
}

std::vector<double> PacketTimes(const std::string& path, const std::string& stream, const std::string& options) {
  std::vector<double> times;
  for (const std::string& v : PacketField(path, stream, options, "pts_time")) times.push_back(std::atof(v.c_str()));
  return times;
}

double FormatDuration(const std::string& path) {
  std::string out = Ffprobe(path, "-show_entries format=duration -of csv=p=0");
  return out.empty() ? -1 : std::atof(out.c_str());
}

// A line looks like "0.040000,K__": atof stops at the comma and gives 0.04, and ",K" marks a key
// packet. A time of "N/A" reads as 0 and the packet stays in, unlike in PacketField, so the list
// keeps one entry per packet.
std::vector<ProbePacket> ProbePackets(const std::string& path, const std::string& stream, const std::string& options) {
  std::vector<ProbePacket> packets;
  for (const std::string& line :
       ProbeCsv(path, options + " -select_streams " + stream + " -show_entries packet=pts_time,flags"))
    packets.push_back({std::atof(line.c_str()), line.find(",K") != std::string::npos});
  return packets;
}

// Going through the shell lets `args` carry quoted paths and many options in one string. -nostdin
// keeps ffmpeg from reading the test's own input.
bool Ffmpeg(const std::string& args) {
  return run_program("/bin/sh", {"-c", "ffmpeg -nostdin -v error -y " + args + " >/dev/null 2>&1"}) == 0;
}

bool FfmpegOnce(const std::string& out, const std::string& args) {
  if (file_exists(out)) return true;
  const std::string tmp = out + ".part" + std::to_string(getpid());
  // link() never replaces: the first copy to land stays, since another
  // process may have read it already and a second encode need not be
  // byte-identical (an x264 encode under load once was not).
  if (Ffmpeg(args + " " + Quote(tmp)) && link(tmp.c_str(), out.c_str()) != 0 && errno != EEXIST) {
    // A file system without hard links: the copy is renamed into place.
    if (!file_exists(out) && rename(tmp.c_str(), out.c_str()) != 0) perror(out.c_str());
  }
  remove(tmp.c_str());
  return file_exists(out);
}

// The path comes back even when ffmpeg failed, so a caller finds out by looking for the file. Only
// `args` goes into the hash: a source file that changes under the same arguments does not lead to
// a new name.
std::string FfmpegFixture(const std::string& folder, const std::string& name, const std::string& ext,
                          const std::string& args) {
  char tag[32];
  snprintf(tag, sizeof tag, "_%016zx.", std::hash<std::string>{}(args));
  const std::string path = folder + "/" + name + tag + ext;
  FfmpegOnce(path, args);
  return path;
}

std::vector<std::string> FrameMd5(const std::string& input, const std::string& options) {
  std::istringstream lines(
      run_capture("ffmpeg -nostdin -v error " + input + " " + options + " -f framemd5 - 2>/dev/null"));
  std::vector<std::string> md5s;
  std::string line;
  while (std::getline(lines, line)) {
    // Header lines of framemd5 start with '#'. In the others the hash is the last column, padded
    // with spaces: "0, 0, 0, 1, 460800, ab12" gives "ab12".
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  return md5s;
}

std::string DecodeErrors(const std::string& path, const std::string& options, int* status) {
  std::string command =
      "ffmpeg -nostdin -v error " + (options.empty() ? "" : options + " ") + "-i " + Quote(path) + " -f null - 2>&1";
  if (!status) return run_capture(command);
  // run_capture hands back only text, so the shell prints the exit status after ffmpeg's own
  // output. The last "status=" is taken, since ffmpeg might print that word too, and it is cut off
  // again: "x", then "status=1" gives 1 in `status` and leaves "x" with its line end.
  std::string out = run_capture(command + "; echo \"status=$?\"");
  size_t at = out.rfind("status=");
  *status = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7);
  return at == std::string::npos ? out : out.substr(0, at);
}

std::vector<FrameSpan> ProbeFrameSpans(const std::string& path, const std::string& format) {
  std::vector<FrameSpan> spans;
  for (const std::string& line : ProbeCsv(path, "-f " + format + " -show_entries packet=size,pos")) {
    FrameSpan s;
    std::istringstream in(line);
    char comma = 0;
    in >> s.size >> comma >> s.pos;
    // A line such as "417,1024" reads as size 417 at position 1024. When either is "N/A" the
    // stream fails and the packet is left out.
    if (in) spans.push_back(s);
  }
  return spans;
}

}  // namespace velktest
