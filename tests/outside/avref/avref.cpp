#include "avref.h"

extern "C" {
#include <libavutil/md5.h>
}

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mmreg.h"
#include "testing.h"

namespace avref {

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    char tmpl[] = "/tmp/velk-avref-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& ScratchDir() {
  static Scratch s;
  return s.path;
}

bool Ffmpeg(const std::string& args) {
  std::string cmd = "ffmpeg -nostdin -v error -y " + args + " >/dev/null 2>&1 && echo ok";
  return velktest::run_capture(cmd).rfind("ok", 0) == 0;
}

std::vector<std::string> FrameMd5(const std::string& input, const std::string& options) {
  std::string out = velktest::run_capture("ffmpeg -nostdin -v error " + input + " " + options +
                                          " -f framemd5 - 2>/dev/null");
  std::vector<std::string> md5s;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  return md5s;
}

std::string Md5Hex(const uint8_t* p, size_t n) {
  uint8_t d[16];
  av_md5_sum(d, p, int(n));
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

CMediaType PcmType(DWORD rate, WORD channels) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  WAVEFORMATEX wf = {};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = WORD(channels * 2);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof(wf));
  return mt;
}

}  // namespace avref
