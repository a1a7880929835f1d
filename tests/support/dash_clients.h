// DASH clients as the tests' independent readers: ffmpeg's dash demuxer
// and GStreamer's dashdemux decode a manifest with its segments, xmllint
// checks the manifest text. A live (dynamic) manifest makes clients wait
// for the wall clock's live edge and more segments, so they read a static
// copy of it.
#pragma once

#include <map>
#include <string>

namespace velktest {

// `mpdText` turned static (type "static" with the duration up to the end
// of its latest S element in ms, no minimumUpdatePeriod), with a
// BaseURL element first in the MPD when `baseUrl` is not empty (a copy of
// a served manifest read from elsewhere).
std::string StaticMpd(const std::string& mpdText, const std::string& baseUrl = "");

// A served manifest fetched with curl, turned static with a BaseURL of its
// folder on the server and written to `localPath`, where both clients read
// it (ffmpeg fetching the segments from the server). Its text; empty when
// the fetch fails.
std::string FetchStaticMpd(const std::string& url, const std::string& localPath);

// What one client read.
struct DashClientRead {
  int status = -1;                  // exit status; 137 when killed at the way-out time
  std::string errors;               // what it printed as errors (empty when clean)
  std::map<int, int> frames;        // ffmpeg: decoded frames per output stream index
  int videoFrames = 0;              // GStreamer: decoded video frames
  int audioSamples = 0;             // GStreamer: decoded audio samples (per channel)
};

// `ffmpeg -v error -i <mpd> -map 0 -f framemd5 -`, killed after
// `wayOutSeconds` (ffmpeg spins on a live manifest and ignores SIGTERM).
DashClientRead FfmpegReadMpd(const std::string& mpdPathOrUrl, int wayOutSeconds = 60);
// dashdemux on the file (a local path), decoding its first video and/or
// first audio representation.
DashClientRead GstReadMpd(const std::string& mpdPath, bool video = true, bool audio = true, int wayOutSeconds = 60);

// xmllint: the file is well-formed XML.
bool XmlWellFormed(const std::string& path);
// xmllint --xpath with `expression` (quote names with '; match elements
// by local-name() since the MPD has a default namespace); trimmed.
std::string XPath(const std::string& path, const std::string& expression);

}  // namespace velktest
