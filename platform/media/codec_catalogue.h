// The codec catalogue of the runtime: video and audio codecs, each with its
// formats per enumeration mode.
//
// A test (or an installation) replaces it with "wmcodecs.ini" in the runtime
// root, a private-profile file:
//
//   [Video]                  Codecs=<n>   (the section absent: the default video codecs)
//   [Video<i>]               Name=<text>  FourCC=WMV2  VBR=0|1
//                            ComplexityOffline=<n>  ComplexityLive=<n>
//                            Formats=<w>x<h>/<fps>/<kbps>; ...
//   [Audio]                  Codecs=<n>   (the section absent: the default audio codecs)
//   [Audio<i>]               Name=<text>  Tag=0x161  Encoder=wmav2  VBR=0|1
//                            CBR=<rate>/<channels>/<bits>/<kbps>; ...
//                            OnePass=...  TwoPass=...   (listed with VBR on)
//
// VBR=0 makes "_VBRENABLED" and "_PASSESUSED" unsupported for the codec.
// Encoder names the libavcodec encoder whose extra bytes a format's wave
// format carries (none: no extra bytes). A video codec lists the same
// formats in every mode. tests/support/wm_catalogue.h writes such a file.
#pragma once

#include "wm_core.h"

namespace velk::wmvcore {

struct CodecFormat {
  StreamData stream;
  std::u16string desc;
};

enum EnumMode { kModeCbr = 0, kModeOnePass = 1, kModeTwoPass = 2 };

struct Codec {
  std::u16string name;
  bool vbr = false;
  bool has_complexity = false;
  DWORD complexity_offline = 0, complexity_live = 0;
  std::vector<CodecFormat> formats[3];
};

struct Catalogue {
  std::vector<Codec> video, audio;
};

// The catalogue file of the runtime root, else the default one.
Catalogue load_catalogue();
// The default codecs alone.
const Catalogue& default_catalogue();

// Format builders the catalogue and the system profiles share.
CodecFormat make_video_format(DWORD fourcc, DWORD width, DWORD height, DWORD fps, DWORD kbps);
CodecFormat make_audio_format(const char* encoder, WORD tag, DWORD rate, WORD channels, WORD bits, DWORD kbps,
                              EnumMode mode);

}  // namespace velk::wmvcore
