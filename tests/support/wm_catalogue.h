// Writes the Windows Media runtime's codec catalogue ("wmcodecs.ini") into a
// runtime root, so a test can give the runtime any codecs and format counts.
// The runtime reads it whenever a profile manager is created; a type whose
// list is left empty keeps the default codecs unless `replace_*` is set.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velktest {

struct WmAudioFormat {
  unsigned rate = 44100, channels = 2, bits = 16, kbps = 128;
};

struct WmAudioCodec {
  std::string name;
  unsigned tag = 0x161;
  std::string encoder = "wmav2";  // libavcodec encoder giving the extra bytes; "" for none
  bool vbr = false;               // false: "_VBRENABLED" unsupported
  std::vector<WmAudioFormat> cbr, one_pass, two_pass;
};

struct WmVideoFormat {
  unsigned width = 320, height = 240, fps = 30, kbps = 300;
};

struct WmVideoCodec {
  std::string name;
  std::string fourcc = "WMV2";
  bool vbr = false;
  unsigned complexity_offline = 4, complexity_live = 2;
  std::vector<WmVideoFormat> formats;
};

struct WmCatalogue {
  std::vector<WmVideoCodec> video;
  std::vector<WmAudioCodec> audio;
  bool replace_video = false, replace_audio = false;
};

// `n` stereo 16-bit formats of `rate`, at first_kbps, first_kbps + step, ...
inline std::vector<WmAudioFormat> wm_audio_formats(unsigned n, unsigned first_kbps = 32, unsigned step = 8,
                                                   unsigned rate = 44100) {
  std::vector<WmAudioFormat> v;
  for (unsigned i = 0; i < n; ++i) v.push_back({rate, 2, 16, first_kbps + i * step});
  return v;
}

inline std::string wm_format_list(const std::vector<WmAudioFormat>& v) {
  std::string s;
  for (const auto& f : v)
    s += (s.empty() ? "" : "; ") + std::to_string(f.rate) + "/" + std::to_string(f.channels) + "/" +
         std::to_string(f.bits) + "/" + std::to_string(f.kbps);
  return s;
}

inline bool write_wm_catalogue(const std::string& root, const WmCatalogue& c) {
  std::string ini;
  if (c.replace_video || !c.video.empty()) {
    ini += "[Video]\nCodecs=" + std::to_string(c.video.size()) + "\n";
    for (size_t i = 0; i < c.video.size(); ++i) {
      const WmVideoCodec& v = c.video[i];
      ini += "[Video" + std::to_string(i) + "]\nName=" + v.name + "\nFourCC=" + v.fourcc +
             "\nVBR=" + (v.vbr ? "1" : "0") + "\nComplexityOffline=" + std::to_string(v.complexity_offline) +
             "\nComplexityLive=" + std::to_string(v.complexity_live) + "\nFormats=";
      for (size_t k = 0; k < v.formats.size(); ++k)
        ini += (k ? "; " : "") + std::to_string(v.formats[k].width) + "x" + std::to_string(v.formats[k].height) +
               "/" + std::to_string(v.formats[k].fps) + "/" + std::to_string(v.formats[k].kbps);
      ini += "\n";
    }
  }
  if (c.replace_audio || !c.audio.empty()) {
    ini += "[Audio]\nCodecs=" + std::to_string(c.audio.size()) + "\n";
    for (size_t i = 0; i < c.audio.size(); ++i) {
      const WmAudioCodec& a = c.audio[i];
      ini += "[Audio" + std::to_string(i) + "]\nName=" + a.name + "\nTag=" + std::to_string(a.tag) +
             "\nEncoder=" + a.encoder + "\nVBR=" + (a.vbr ? "1" : "0") + "\nCBR=" + wm_format_list(a.cbr) +
             "\nOnePass=" + wm_format_list(a.one_pass) + "\nTwoPass=" + wm_format_list(a.two_pass) + "\n";
    }
  }
  FILE* f = fopen((root + "/wmcodecs.ini").c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(ini.data(), 1, ini.size(), f) == ini.size();
  return fclose(f) == 0 && ok;
}

}  // namespace velktest
