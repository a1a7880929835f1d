// A runtime root of the benchmark's own, with the modules it needs
// registered into it by velk-regsvr.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "velk_platform.h"

namespace velk::bench {

inline bool SetUpRoot(const char* regsvr, std::initializer_list<const char*> modules) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velk-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return false;
  setenv("VELK_ROOT", tmpl.c_str(), 1);
  VelkSetRuntimeRoot(tmpl.c_str());
  for (const char* m : modules) {
    const std::string cmd = std::string("'") + regsvr + "' /s '" + m + "'";
    if (std::system(cmd.c_str()) != 0) return false;
  }
  return true;
}

// For programs whose libraries read the runtime root when they load: the
// first call makes a root of its own, sets VELK_ROOT and starts the program
// again in it; in the restarted program it gives that root ("" when none
// could be made). `marker` names the variable that carries the root over.
inline std::string RestartInOwnRoot(char** argv, const char* marker) {
  if (const char* dir = getenv(marker)) return dir;
  std::string tmpl = (std::filesystem::temp_directory_path() / "velk-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return "";
  setenv(marker, tmpl.c_str(), 1);
  setenv("VELK_ROOT", tmpl.c_str(), 1);
  execv("/proc/self/exe", argv);
  return "";
}

// The yardstick of the x264 TS benchmarks: ffmpeg's libx264 to MPEG-TS from
// raw YUY2 frames with the recording library's x264 settings (ultrafast, no
// B pictures, 4:2:0, GOP R/200: 15 at 30 fps unless given).
inline std::string FfmpegX264TsCommand(const std::string& raw, int width, int height, int kbps,
                                       const std::string& out, int gop = 15) {
  return "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuyv422 -s " + std::to_string(width) + "x" +
         std::to_string(height) + " -r 30 -i '" + raw + "' -c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v " +
         std::to_string(kbps) + "k -g " + std::to_string(gop) + " -bf 0 -f mpegts '" + out + "'";
}

}  // namespace velk::bench
