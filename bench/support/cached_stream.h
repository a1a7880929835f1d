// Streams the benchmarks read from memory: made once by ffmpeg into a
// cache folder (under a name that carries a hash of the recipe, so a
// changed recipe never reads a stale file), then read whole.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "av_clip.h"

namespace velk::bench {

struct CachedStream {
  std::string path;
  std::vector<uint8_t> bytes;
};

// `folder`/`name`-<hash>.`ext`, written by `ffmpeg -nostdin -v error -y
// <args> <file>` unless it is there (args carry the format options). True
// when the file holds at least `min_bytes`.
inline bool MakeCachedStream(const std::string& folder, const std::string& name, const std::string& ext,
                             const std::string& args, size_t min_bytes, CachedStream* out) {
  mkdir(folder.c_str(), 0755);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(args));
  out->path = folder + "/" + name + "-" + hash + "." + ext;
  struct stat st;
  if (stat(out->path.c_str(), &st) != 0) {
    const std::string part = out->path + ".part." + ext;
    const std::string cmd =
        "ffmpeg -nostdin -v error -y " + args + " '" + part + "' && mv '" + part + "' '" + out->path + "'";
    if (std::system(cmd.c_str()) != 0) return false;
  }
  out->bytes = ReadWhole(out->path);
  return out->bytes.size() >= min_bytes;
}

// ffmpeg's arguments for `seconds` of testsrc2 at `size` as H.264 at a
// constant `video_kbps` with 48 kHz stereo AAC, in a transport stream.
inline std::string H264AacTsRecipe(int seconds, const std::string& size, int video_kbps, const std::string& extra = "") {
  const std::string rate = std::to_string(video_kbps) + "k";
  return "-f lavfi -i testsrc2=size=" + size + ":rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
         std::to_string(seconds) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2 -b:v " + rate +
         " -minrate " + rate + " -maxrate " + rate + " -bufsize " + rate + " -x264-params nal-hrd=cbr" +
         " -c:a aac -b:a 128k -ac 2 " + extra + " -f mpegts";
}

}  // namespace velk::bench
