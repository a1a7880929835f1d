#include "probe.h"

#include <cstdlib>
#include <sstream>

#include "testing.h"

namespace velktest {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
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

std::vector<ProbeFields> ParseProbeEntries(const std::string& text, const std::string& first_key) {
  std::vector<ProbeFields> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    if (key == first_key || entries.empty()) entries.emplace_back();
    entries.back()[key] = line.substr(eq + 1);
  }
  return entries;
}

std::vector<ProbeFields> ProbeStreams(const std::string& path, const std::string& options) {
  return ParseProbeEntries(Ffprobe(path, options + " -show_streams -of default=nw=1"), "index");
}

namespace {

int CountOf(const std::string& path, const std::string& stream, const std::string& options, const char* what) {
  const std::string field = std::string("nb_read_") + what;
  std::vector<std::string> lines = ProbeCsv(path, options + " -select_streams " + stream + " -count_" + what +
                                                      " -show_entries stream=" + field);
  return lines.empty() ? 0 : std::atoi(lines.front().c_str());
}

std::vector<std::string> PacketField(const std::string& path, const std::string& stream, const std::string& options,
                                     const char* field) {
  std::vector<std::string> values;
  for (const std::string& line :
       ProbeCsv(path, options + " -select_streams " + stream + " -show_entries packet=" + field))
    if (line != "N/A") values.push_back(line);
  return values;
}

}  // namespace

int CountFrames(const std::string& path, const std::string& stream, const std::string& options) {
  return CountOf(path, stream, options, "frames");
}

int CountPackets(const std::string& path, const std::string& stream, const std::string& options) {
  return CountOf(path, stream, options, "packets");
}

std::vector<int64_t> PacketPts(const std::string& path, const std::string& stream, const std::string& options) {
  std::vector<int64_t> pts;
  for (const std::string& v : PacketField(path, stream, options, "pts")) pts.push_back(std::atoll(v.c_str()));
  return pts;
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

std::vector<ProbePacket> ProbePackets(const std::string& path, const std::string& stream,
                                      const std::string& options) {
  std::vector<ProbePacket> packets;
  for (const std::string& line :
       ProbeCsv(path, options + " -select_streams " + stream + " -show_entries packet=pts_time,flags"))
    packets.push_back({std::atof(line.c_str()), line.find(",K") != std::string::npos});
  return packets;
}

std::string DecodeErrors(const std::string& path, const std::string& options, int* status) {
  std::string command = "ffmpeg -nostdin -v error " + (options.empty() ? "" : options + " ") + "-i " + Quote(path) +
                        " -f null - 2>&1";
  if (!status) return run_capture(command);
  std::string out = run_capture(command + "; echo \"status=$?\"");
  size_t at = out.rfind("status=");
  *status = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7);
  return at == std::string::npos ? out : out.substr(0, at);
}

}  // namespace velktest
