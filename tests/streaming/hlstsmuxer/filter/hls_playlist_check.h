// A strict reader of the muxer's playlists: every line ends in CR LF, only
// the tags the muxer writes, each EXTINF followed by its URI.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace hlsplaytest {

struct PlaylistEntry {
  int extinf = -1;
  std::string uri;
  std::string keyUri;  // the key line in force for it ("" when none)
};

// A value of -1 means the tag was not seen; version may stay so in a valid playlist, target and
// sequence may not. After a failure the fields keep what was read up to that point, so check ok
// first.
struct Playlist {
  bool ok = false;
  std::string error;
  int version = -1;
  int target = -1;
  long long sequence = -1;
  bool endList = false;
  std::vector<std::string> keyLines;  // URIs, in order
  std::vector<PlaylistEntry> entries;
};

inline bool ReadInt(const std::string& s, long long* out) {
  // Eighteen digits always fit a long long. Signs, blanks and fractions such as "2.5" are refused,
  // and out is left alone on failure.
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *out = std::atoll(s.c_str());
  return true;
}

inline Playlist ParsePlaylist(const std::string& text) {
  Playlist p;
  auto fail = [&](const std::string& why) {
    p.ok = false;
    p.error = why;
    return p;
  };
  if (text.size() < 3 || text.compare(0, 3, "\xEF\xBB\xBF") == 0) return fail("empty or BOM");
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return fail("last line not ended");
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    // The search can't fail, because the text is known to end in CR LF. For "a\r\nb\r\n" the lines
    // start at 0 and 3, and the loop ends at 6.
    const size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) return fail("bare LF or CR");
    lines.push_back(line);
    at = end + 2;
  }
  if (lines.empty() || lines[0] != "#EXTM3U") return fail("no #EXTM3U");
  std::string key;
  long long v = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (p.endList) return fail("line after the end tag");
    if (l.rfind("#EXT-X-VERSION:", 0) == 0) {
      if (!ReadInt(l.substr(15), &v)) return fail(l);
      p.version = int(v);
    } else if (l.rfind("#EXT-X-TARGETDURATION:", 0) == 0) {
      if (!ReadInt(l.substr(22), &v)) return fail(l);
      p.target = int(v);
    } else if (l.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) {
      if (!ReadInt(l.substr(22), &v)) return fail(l);
      p.sequence = v;
    } else if (l.rfind("#EXT-X-KEY:METHOD=AES-128,URI=\"", 0) == 0) {
      const std::string rest = l.substr(31);
      // The only quote left must be the closing one, with at least one character before it.
      if (rest.size() < 2 || rest.back() != '"' || rest.find('"') != rest.size() - 1) return fail(l);
      // The key stays in force for all entries that follow, until another key line replaces it.
      key = rest.substr(0, rest.size() - 1);
      p.keyLines.push_back(key);
    } else if (l.rfind("#EXTINF:", 0) == 0) {
      const size_t comma = l.find(',');
      // The comma must end the line, so a title is refused: in "#EXTINF:10," it is at 10, and the
      // two characters from 8 are the duration.
      if (comma == std::string::npos || comma + 1 != l.size() || !ReadInt(l.substr(8, comma - 8), &v))
        return fail(l);
      if (i + 1 >= lines.size() || lines[i + 1].empty() || lines[i + 1][0] == '#') return fail("EXTINF without URI");
      if (p.target < 0 || p.sequence < 0) return fail("entry before the header tags");
      p.entries.push_back({int(v), lines[i + 1], key});
      // The URI line was consumed together with its EXTINF; a URI standing alone ends up as an
      // unexpected line.
      ++i;
    } else if (l == "#EXT-X-ENDLIST") {
      p.endList = true;
    } else {
      return fail("unexpected line: " + l);
    }
  }
  if (p.target < 0 || p.sequence < 0) return fail("no target or sequence");
  p.ok = true;
  return p;
}

}  // namespace hlsplaytest
