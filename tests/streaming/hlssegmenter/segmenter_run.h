// A segmenter over a temporary folder of its own, fed in 1316-byte blocks,
// with its playlist parsed and its folder listed.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "VelkHlsSegmenter.h"
#include "probe.h"
#include "testing.h"
#include "ts_builder.h"

namespace hlstest {

// Runs one segmenter over a fresh temporary folder and reads back what it leaves on disk. The
// constructor makes the folder and sets up the handle before data comes; Push then feeds it, and
// Read, Files and Names look at the folder as it is at that moment. Free can end the segmenter
// early so that a test sees the folder afterwards; the destructor calls it too, then deletes the
// folder. ParsePlaylist is strict: one unknown line leaves valid false.
struct Playlist {
  bool valid = false;  // "#EXTM3U" first, every line known, every EXTINF followed by a name
  int target = -1;
  int sequence = -1;
  std::vector<int> extinf;
  std::vector<std::string> names;
};

inline Playlist ParsePlaylist(const std::string& text) {
  Playlist p;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // Fields are filled only after this loop, so a text whose last line lacks its newline comes
    // back with nothing but the defaults.
    if (end == std::string::npos) return p;  // a cut line
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  if (lines.empty() || lines[0] != "#EXTM3U") return p;
  bool want_name = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (want_name) {
      if (l.empty() || l[0] == '#') return p;
      p.names.push_back(l);
      want_name = false;
    } else if (l.rfind("#EXT-X-TARGETDURATION:", 0) == 0) {
      // 22 is the length of this prefix and of the one below, so atoi starts at the number.
      p.target = std::atoi(l.c_str() + 22);
    } else if (l.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) {
      p.sequence = std::atoi(l.c_str() + 22);
    } else if (l.rfind("#EXTINF:", 0) == 0 && l.back() == ',') {
      // atoi stops at the first character that is no digit: "#EXTINF:2.5," gives 2.
      p.extinf.push_back(std::atoi(l.c_str() + 8));
      want_name = true;
    } else {
      return p;
    }
  }
  // An EXTINF as the last line leaves want_name set, and a missing tag leaves its -1; either makes
  // the playlist invalid.
  p.valid = !want_name && p.target >= 0 && p.sequence >= 0;
  return p;
}

class SegmenterRun {
 public:
  explicit SegmenterRun(int listed = 3, int cached = 0, int target_ms = 2000) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/hlsseg_XXXXXX";
    dir_ = mkdtemp(tmpl);
    dir_ += "/";
    EXPECT_EQ(0, InitHlsSegmenter(&h_));
    EXPECT_EQ(0, SetSegmentFileNumer(h_, listed));
    EXPECT_EQ(0, SetSegmentCachedFileNumer(h_, cached));
    EXPECT_EQ(0, SetSegmentDuration(h_, target_ms));
    EXPECT_EQ(0, SetSegmentOutputFolder(h_, dir_.c_str()));
  }
  ~SegmenterRun() {
    Free();
    velktest::Shell("rm -rf " + velktest::Quote(dir_));
  }
  // A copy would free the same handle and delete the same folder a second time.
  SegmenterRun(const SegmenterRun&) = delete;
  SegmenterRun& operator=(const SegmenterRun&) = delete;

  HlsSegmenterHandle handle() const { return h_; }
  const std::string& dir() const { return dir_; }
  std::string Segment(int n) const { return dir_ + "vlq" + std::to_string(n) + ".ts"; }
  std::string PlaylistPath() const { return dir_ + "index.m3u8"; }

  void Push(const Bytes& ts, size_t block = 1316) {
    for (size_t at = 0; at < ts.size(); at += block) {
      // Each block in a buffer of its own size, so a read past it shows.
      Bytes b(ts.begin() + long(at), ts.begin() + long(std::min(ts.size(), at + block)));
      ASSERT_EQ(0, PushSegmentData(h_, b.data(), int32_t(b.size()), 0));
    }
  }
  void Free() {
    if (h_) FreeHlsSegmenter(h_);
    // Clearing h_ makes a second call, such as the destructor's, do nothing.
    h_ = nullptr;
  }
  Playlist Read() const { return ParsePlaylist(velktest::read_file(PlaylistPath())); }
  // Segment numbers of the files in the folder.
  std::set<int> Files() const {
    std::set<int> out;
    for (const std::string& name : Names()) {
      int n = -1;
      if (std::sscanf(name.c_str(), "vlq%d.ts", &n) == 1) out.insert(n);
    }
    return out;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
      closedir(d);
    }
    // readdir gives no set order; sorting lets tests compare the list directly.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string dir_;
  HlsSegmenterHandle h_ = nullptr;
};

}  // namespace hlstest
