// ffprobe and ffmpeg as the tests' independent readers: a shell run that
// keeps what the command says, a file's streams, frame and packet counts,
// packet times and a clean decode.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velktest {

// `s` quoted for /bin/sh (single quotes, inner ones escaped).
std::string Quote(const std::string& s);
// Runs a shell command; what it printed on stdout and stderr together.
std::string Shell(const std::string& command);

// `ffprobe -v error <options> <path>`: what it printed on stdout (its
// error lines left out).
std::string Ffprobe(const std::string& path, const std::string& options);
// The same with `-of csv=p=0`: one line per entry, empty lines left out.
std::vector<std::string> ProbeCsv(const std::string& path, const std::string& options);

// One entry (stream, frame, format) of ffprobe's key=value writer.
using ProbeFields = std::map<std::string, std::string>;
// key=value lines split into entries, a new one at each of `first_keys`
// ("index" for streams, "filename" for the format); lines without '=' are
// passed over.
std::vector<ProbeFields> ParseProbeEntries(const std::string& text, const std::vector<std::string>& first_keys);
// `-show_streams` of a file, one map per stream; `options` go first
// (e.g. "-f h264", "-count_frames" to fill nb_read_frames).
std::vector<ProbeFields> ProbeStreams(const std::string& path, const std::string& options = "");
// The first stream `stream` selects ("v:0"; empty: of all), empty when
// there is none.
ProbeFields ProbeStream(const std::string& path, const std::string& stream, const std::string& options = "");

// Frames (`-count_frames`, a full decode) or packets of `stream` ("v",
// "a:0"); 0 when ffprobe reads none.
int CountFrames(const std::string& path, const std::string& stream, const std::string& options = "");
int CountPackets(const std::string& path, const std::string& stream, const std::string& options = "");
// Packet presentation times of `stream` in file order, in the stream's
// ticks or in seconds; packets without one are left out.
std::vector<int64_t> PacketPts(const std::string& path, const std::string& stream, const std::string& options = "");
std::vector<double> PacketTimes(const std::string& path, const std::string& stream, const std::string& options = "");
// Their decoding times the same way, in the stream's ticks.
std::vector<int64_t> PacketDts(const std::string& path, const std::string& stream, const std::string& options = "");
// The container's duration in seconds; -1 when it gives none.
double FormatDuration(const std::string& path);
// `stream`'s packets in file order: presentation time in seconds (0 when
// it has none) and key flag.
struct ProbePacket {
  double time = 0;
  bool key = false;
};
std::vector<ProbePacket> ProbePackets(const std::string& path, const std::string& stream,
                                      const std::string& options = "");

// A packet's place in a file: byte position and size.
struct FrameSpan {
  size_t pos = 0;
  size_t size = 0;
};
// The packets of an elementary-stream file as ffprobe's demuxer `format`
// ("aac", "mp3", "ac3") splits it, in file order.
std::vector<FrameSpan> ProbeFrameSpans(const std::string& path, const std::string& format);

// Runs `ffmpeg -nostdin -v error -y <args>` with its output discarded;
// true when it exits with 0.
bool Ffmpeg(const std::string& args);

// Runs ffmpeg with `args` (format options included) writing `out`, unless
// `out` is there already: test processes that share a fixture each write
// under a private name and link it into place whole; the first to land
// stays and is never replaced. True when `out` is there afterwards.
bool FfmpegOnce(const std::string& out, const std::string& args);
// The same for a file in `folder` named `name`, a hash of `args` and
// `.ext`, so that a changed recipe never reads a stale file; its path.
std::string FfmpegFixture(const std::string& folder, const std::string& name, const std::string& ext,
                          const std::string& args);

// The per-frame MD5s (lower-case hex) of "ffmpeg -v error <input>
// <options> -f framemd5 -", where <input> holds "-i" and the file (and any
// input options before them); empty when ffmpeg fails.
std::vector<std::string> FrameMd5(const std::string& input, const std::string& options = "");

// What `ffmpeg -v error <options> -i <path> -f null -` prints while
// decoding the whole file (empty when clean); its exit status in `status`.
std::string DecodeErrors(const std::string& path, const std::string& options = "", int* status = nullptr);

}  // namespace velktest
