// The system profiles of each runtime version, built from the default
// codecs.
#include "codec_catalogue.h"
#include "uuids.h"
#include "velk_wmruntime.h"

namespace velk::wmvcore {
namespace {

// Holds fixed tables of profile descriptions, one per runtime version, and turns them into the
// ProfileData values the rest of the runtime works with. Each table row says through its zero or
// nonzero fields which streams its profile has; build makes those streams and build_all converts a
// whole table in row order. system_profiles keeps the converted lists for the life of the process
// and gives out references to them, so callers share one read-only copy and must copy a profile
// before changing it.
struct Row {
  const GUID* id;
  const char16_t* name;
  const char16_t* description;
  DWORD video_fourcc;  // 0: no video stream
  DWORD width, height, video_kbps;
  DWORD audio_rate;  // 0: no audio stream
  WORD audio_channels;
  DWORD audio_kbps;
  bool script;
};

constexpr DWORD kWmv1 = 0x31564d57, kWmv2 = 0x32564d57;

// Rows are filled by position, so the values must follow the order of Row's fields. The rate in a
// name covers all streams together: 1000 video and 128 audio make 1128, while 250 and 48 make 298,
// shown as 300.
const Row kV70[] = {
    {&VELK_WMPROFILE_V70_AV_300K, u"Video 7 and audio, 300 kbps", u"320x240 video at 250 kbps, 48 kbps stereo audio",
     kWmv1, 320, 240, 250, 32000, 2, 48, false},
    {&VELK_WMPROFILE_V70_AV_1128K, u"Video 7 and audio, 1128 kbps", u"640x480 video at 1000 kbps, 128 kbps stereo audio",
     kWmv1, 640, 480, 1000, 44100, 2, 128, false},
    {&VELK_WMPROFILE_V70_AUDIO_64K, u"Audio, 64 kbps", u"44 kHz stereo audio at 64 kbps", 0, 0, 0, 0, 44100, 2, 64,
     false},
    {&VELK_WMPROFILE_V70_VIDEO_300K, u"Video 7 only, 300 kbps", u"320x240 video at 300 kbps, no audio", kWmv1, 320,
     240, 300, 0, 0, 0, false},
};

const Row kV80[] = {
    {&VELK_WMPROFILE_V80_AV_364K, u"Video 8 and audio, 364 kbps", u"320x240 video at 300 kbps, 64 kbps stereo audio",
     kWmv2, 320, 240, 300, 44100, 2, 64, false},
    {&VELK_WMPROFILE_V80_AV_1128K, u"Video 8 and audio, 1128 kbps", u"640x480 video at 1000 kbps, 128 kbps stereo audio",
     kWmv2, 640, 480, 1000, 44100, 2, 128, false},
    {&VELK_WMPROFILE_V80_AUDIO_96K, u"Audio, 96 kbps", u"44 kHz stereo audio at 96 kbps", 0, 0, 0, 0, 44100, 2, 96,
     false},
    {&VELK_WMPROFILE_V80_AUDIO_128K, u"Audio, 128 kbps", u"44 kHz stereo audio at 128 kbps", 0, 0, 0, 0, 44100, 2, 128,
     false},
    {&VELK_WMPROFILE_V80_VIDEO_1000K, u"Video 8 only, 1000 kbps", u"640x480 video at 1000 kbps, no audio", kWmv2, 640,
     480, 1000, 0, 0, 0, false},
};

const Row kV90[] = {
    {&VELK_WMPROFILE_V90_AV_1692K, u"Video 8 and audio, 1692 kbps", u"640x480 video at 1500 kbps, 192 kbps stereo audio",
     kWmv2, 640, 480, 1500, 48000, 2, 192, false},
    {&VELK_WMPROFILE_V90_AV_SCRIPT, u"Video 8, audio and script commands",
     u"320x240 video at 300 kbps, 64 kbps stereo audio, script commands", kWmv2, 320, 240, 300, 44100, 2, 64, true},
    {&VELK_WMPROFILE_V90_AUDIO_128K, u"Audio, 128 kbps", u"44 kHz stereo audio at 128 kbps", 0, 0, 0, 0, 44100, 2,
     128, false},
    {&VELK_WMPROFILE_V90_VIDEO_1500K, u"Video 8 only, 1500 kbps", u"640x480 video at 1500 kbps, no audio", kWmv2, 640,
     480, 1500, 0, 0, 0, false},
};

// The one text serves as both the stream's name and its connection name.
void name_stream(StreamData& s, WORD number, const char16_t* name) {
  s.number = number;
  s.name = name;
  s.connection = name;
}

// Stream numbers belong to the kind of stream, not to its position: an audio-only row yields a
// single stream numbered 2, and the row with script commands yields 1, 2 and 3.
ProfileData build(const Row& r, WMT_VERSION v) {
  ProfileData p;
  p.version = v;
  p.id = *r.id;
  p.name = r.name;
  p.description = r.description;
  if (r.video_fourcc) {
    StreamData s = make_video_format(r.video_fourcc, r.width, r.height, 30, r.video_kbps).stream;
    name_stream(s, 1, u"Video");
    s.buffer_window = 5000;
    // A WMT_TYPE_BOOL value is passed as four bytes, so a DWORD holds it; a C++ bool would be too
    // short for the size given.
    DWORD off = 0;
    s.props.set(g_wszVBREnabled, WMT_TYPE_BOOL, reinterpret_cast<const BYTE*>(&off), 4);
    p.streams.push_back(std::move(s));
  }
  if (r.audio_rate) {
    StreamData s =
        make_audio_format("wmav2", WAVE_FORMAT_WMAUDIO2, r.audio_rate, r.audio_channels, 16, r.audio_kbps, kModeCbr)
            .stream;
    name_stream(s, 2, u"Audio");
    s.buffer_window = 5000;
    p.streams.push_back(std::move(s));
  }
  if (r.script) {
    // No codec supplies a format for script, so the media type is filled in by hand. The subtype
    // stays the zero GUID, and the format block is just the 16 bytes of the script type's GUID.
    StreamData s;
    s.type = WMMEDIATYPE_Script;
    name_stream(s, 3, u"Script");
    s.bitrate = 2000;
    s.buffer_window = 5000;
    s.has_media_type = true;
    s.major = WMMEDIATYPE_Script;
    s.temporal = TRUE;
    s.format_type = WMFORMAT_Script;
    const BYTE* g = reinterpret_cast<const BYTE*>(&WMSCRIPTTYPE_TwoStrings);
    s.format.assign(g, g + sizeof(GUID));
    p.streams.push_back(std::move(s));
  }
  return p;
}

// N is deduced from the array, so a row added to a table needs no count changed elsewhere.
template <size_t N>
std::vector<ProfileData> build_all(const Row (&rows)[N], WMT_VERSION v) {
  std::vector<ProfileData> out;
  for (const Row& r : rows) out.push_back(build(r, v));
  return out;
}

}  // namespace

const std::vector<ProfileData>& system_profiles(WMT_VERSION version) {
  // The first call builds all the lists, whichever version it asks for; the language makes this
  // initialisation happen once even with several threads calling.
  static const std::vector<ProfileData> v70 = build_all(kV70, WMT_VER_7_0);
  static const std::vector<ProfileData> v80 = build_all(kV80, WMT_VER_8_0);
  static const std::vector<ProfileData> v90 = build_all(kV90, WMT_VER_9_0);
  // Static as well, so that an unlisted version gets a reference to an empty list that outlives
  // the call.
  static const std::vector<ProfileData> none;
  switch (version) {
    case WMT_VER_7_0: return v70;
    case WMT_VER_8_0: return v80;
    case WMT_VER_9_0: return v90;
    default: return none;
  }
}

}  // namespace velk::wmvcore
