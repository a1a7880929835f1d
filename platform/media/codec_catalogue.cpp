// The codec catalogue: defaults, the catalogue file, and the media types of
// codec formats (wave formats carry the extra bytes of the libavcodec
// encoder the writer uses for them).
#include "codec_catalogue.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "amvideo.h"
#include "mmreg.h"
#include "uuids.h"
#include "velk_platform.h"
#include "winbase.h"

namespace velk::wmvcore {
namespace {

// Works for wave format tags as well as FOURCCs: tag 0x161 gives
// 00000161-0000-0010-8000-00AA00389B71.
GUID fourcc_guid(DWORD fcc) {
  GUID g = MEDIASUBTYPE_PCM;
  g.Data1 = fcc;
  return g;
}

// The first character lands in the low byte, so "WMV2" gives 0x32564D57. Any length other than
// four gives 0. The BYTE casts keep characters above 127 from sign-extending into the higher
// bytes.
DWORD fourcc_of(const std::string& s) {
  if (s.size() != 4) return 0;
  return DWORD(BYTE(s[0])) | DWORD(BYTE(s[1])) << 8 | DWORD(BYTE(s[2])) << 16 | DWORD(BYTE(s[3])) << 24;
}

std::u16string ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The defaults, no extra bytes and block align 0, stand for "the encoder told nothing".
struct EncoderInfo {
  std::vector<BYTE> extra;
  WORD block_align = 0;
};

// Opens the encoder once per format to learn its extra bytes and block
// size; remembered for the process.
EncoderInfo encoder_info(const char* name, DWORD rate, WORD channels, DWORD bitrate) {
  static std::mutex lock;
  static std::map<std::tuple<std::string, DWORD, WORD, DWORD>, EncoderInfo> cache;
  EncoderInfo info;
  // Only values an encoder can take: a catalogue file may hold anything.
  if (!name || !*name || channels < 1 || channels > 8 || rate < 8000 || rate > 192000 || bitrate == 0 ||
      bitrate > 10000000)
    return info;
  // Held while the encoder is opened too, so two threads asking for the same format open it once
  // and the map is never changed by both.
  std::lock_guard<std::mutex> g(lock);
  auto key = std::make_tuple(std::string(name), rate, channels, bitrate);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (const AVCodec* c = avcodec_find_encoder_by_name(name)) {
    if (AVCodecContext* ctx = avcodec_alloc_context3(c)) {
      ctx->sample_rate = int(rate);
      av_channel_layout_default(&ctx->ch_layout, channels);
      ctx->bit_rate = bitrate;
      // Takes the first sample format the encoder lists, or planar float when it lists none.
      ctx->sample_fmt = c->sample_fmts ? c->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
      if (avcodec_open2(ctx, c, nullptr) == 0) {
        if (ctx->extradata && ctx->extradata_size > 0 && ctx->extradata_size < 256)
          info.extra.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
        // Must fit the WORD in the wave format. Anything outside 1 to 65535 becomes 0, which makes
        // make_audio_format compute a block size instead.
        info.block_align = WORD(ctx->block_align > 0 && ctx->block_align < 65536 ? ctx->block_align : 0);
      }
      avcodec_free_context(&ctx);
    }
  }
  // Failures are stored as well, so an encoder that is missing or does not open is not tried again
  // for the same key.
  cache[key] = info;
  return info;
}

// `mode` indexes kModes directly, so the names must stay in EnumMode order. The kHz figure is cut,
// not rounded: 44100 shows as 44 and 22050 as 22.
std::u16string audio_desc(DWORD rate, WORD channels, DWORD kbps, EnumMode mode) {
  char buf[96];
  static const char* const kModes[] = {"CBR", "1-pass VBR", "2-pass VBR"};
  snprintf(buf, sizeof buf, "%u kbps, %u kHz, %s %s", kbps, rate / 1000, channels == 1 ? "mono" : "stereo",
           kModes[mode]);
  return ascii16(buf);
}

}  // namespace

CodecFormat make_video_format(DWORD fourcc, DWORD width, DWORD height, DWORD fps, DWORD kbps) {
  CodecFormat f;
  StreamData& s = f.stream;
  s.type = MEDIATYPE_Video;
  s.bitrate = kbps * 1000;
  s.buffer_window = 3000;
  s.has_media_type = true;
  s.major = MEDIATYPE_Video;
  s.subtype = fourcc_guid(fourcc);
  s.fixed_size = FALSE;
  s.temporal = TRUE;
  s.sample_size = 0;
  s.format_type = FORMAT_VideoInfo;
  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, LONG(width), LONG(height)};
  vih.rcTarget = vih.rcSource;
  vih.dwBitRate = kbps * 1000;
  // Counted in 100 ns units: 30 fps gives 333333. A rate of 0 gives 0 instead of a division by
  // zero.
  vih.AvgTimePerFrame = fps ? 10000000 / fps : 0;
  vih.bmiHeader.biSize = 40;
  vih.bmiHeader.biWidth = LONG(width);
  vih.bmiHeader.biHeight = LONG(height);
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  // The same code goes into the subtype and the bitmap header; readers may look at either, so the
  // two have to agree.
  vih.bmiHeader.biCompression = fourcc;
  // The header is copied byte for byte into the stream's own vector, so nothing refers to the
  // local afterwards.
  const BYTE* p = reinterpret_cast<const BYTE*>(&vih);
  s.format.assign(p, p + sizeof vih);
  s.max_key_spacing = 80000000;
  s.quality = 75;
  char buf[64];
  snprintf(buf, sizeof buf, "%ux%u, %u fps, %u kbps", width, height, fps, kbps);
  f.desc = ascii16(buf);
  return f;
}

CodecFormat make_audio_format(const char* encoder, WORD tag, DWORD rate, WORD channels, WORD bits, DWORD kbps,
                              EnumMode mode) {
  CodecFormat f;
  StreamData& s = f.stream;
  // The encoder is asked in bits per second. An empty or null name, or values out of its range,
  // come back as "nothing known" and the format is still built.
  EncoderInfo enc = encoder_info(encoder, rate, channels, kbps * 1000);
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = tag;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.nAvgBytesPerSec = kbps * 1000 / 8;
  // Without an encoder: a superframe of 2048 samples.
  wfx.nBlockAlign = enc.block_align ? enc.block_align : WORD(std::max<DWORD>(1, DWORD(uint64_t(kbps) * 1000 * 2048 / 8 / (rate ? rate : 1))));
  wfx.wBitsPerSample = bits;
  // Has to equal the number of bytes appended behind the structure below, since that is how a
  // reader finds where the extra bytes end.
  wfx.cbSize = WORD(enc.extra.size());
  s.type = MEDIATYPE_Audio;
  s.bitrate = kbps * 1000;
  s.buffer_window = 3000;
  s.has_media_type = true;
  s.major = MEDIATYPE_Audio;
  s.subtype = fourcc_guid(tag);
  s.fixed_size = TRUE;
  s.temporal = FALSE;
  // One sample is one block. Without an encoder, 128 kbps at 44100 Hz gives 128000 * 2048 / 8 /
  // 44100 = 743 bytes.
  s.sample_size = wfx.nBlockAlign;
  s.format_type = FORMAT_WaveFormatEx;
  const BYTE* p = reinterpret_cast<const BYTE*>(&wfx);
  s.format.assign(p, p + sizeof wfx);
  s.format.insert(s.format.end(), enc.extra.begin(), enc.extra.end());
  f.desc = audio_desc(rate, channels, kbps, mode);
  return f;
}

namespace {

Codec default_video(const char16_t* name, DWORD fourcc, bool vbr) {
  Codec c;
  c.name = name;
  c.vbr = vbr;
  c.has_complexity = true;
  c.complexity_offline = 4;
  c.complexity_live = 2;
  c.formats[kModeCbr] = {make_video_format(fourcc, 320, 240, 30, 300), make_video_format(fourcc, 640, 480, 30, 1000)};
  // Each mode gets its own copy of the list, whatever `vbr` says.
  c.formats[kModeOnePass] = c.formats[kModeTwoPass] = c.formats[kModeCbr];
  return c;
}

struct AudioRow {
  DWORD rate;
  WORD channels;
  DWORD kbps;
};

constexpr AudioRow kWma2Cbr[] = {{44100, 2, 128}, {44100, 2, 96}, {44100, 2, 64}, {44100, 2, 48},
                                 {48000, 2, 192}, {48000, 2, 128}, {32000, 2, 64}, {32000, 2, 48},
                                 {32000, 1, 32},  {22050, 2, 32},  {22050, 1, 24}, {16000, 2, 24},
                                 {16000, 1, 24}};
constexpr AudioRow kWma1Cbr[] = {{44100, 2, 128}, {44100, 2, 64}, {32000, 2, 48}, {22050, 2, 32}, {22050, 1, 24}};
constexpr AudioRow kWma2OnePass[] = {{44100, 2, 128}, {44100, 2, 96}, {48000, 2, 128}};
constexpr AudioRow kWma2TwoPass[] = {{44100, 2, 128}, {44100, 2, 96}, {48000, 2, 192}};

// N is deduced from the table, so rows can be added without a count to keep in step. Every row is
// built with 16 bits per sample.
template <size_t N>
std::vector<CodecFormat> audio_rows(const char* enc, WORD tag, const AudioRow (&rows)[N], EnumMode mode) {
  std::vector<CodecFormat> v;
  for (const AudioRow& r : rows) v.push_back(make_audio_format(enc, tag, r.rate, r.channels, 16, r.kbps, mode));
  return v;
}

Catalogue build_default() {
  Catalogue cat;
  cat.video.push_back(default_video(u"Windows Media Video 7", fourcc_of("WMV1"), false));
  cat.video.push_back(default_video(u"Windows Media Video 8", fourcc_of("WMV2"), true));
  cat.video.push_back(default_video(u"Windows Media Video 9", fourcc_of("WMV3"), true));
  // Only the CBR list is filled for this codec; the other two modes stay empty.
  Codec a1;
  a1.name = u"Windows Media Audio V1";
  a1.formats[kModeCbr] = audio_rows("wmav1", WAVE_FORMAT_MSAUDIO1, kWma1Cbr, kModeCbr);
  cat.audio.push_back(std::move(a1));
  Codec a2;
  a2.name = u"Windows Media Audio V2";
  a2.vbr = true;
  a2.formats[kModeCbr] = audio_rows("wmav2", WAVE_FORMAT_WMAUDIO2, kWma2Cbr, kModeCbr);
  a2.formats[kModeOnePass] = audio_rows("wmav2", WAVE_FORMAT_WMAUDIO2, kWma2OnePass, kModeOnePass);
  a2.formats[kModeTwoPass] = audio_rows("wmav2", WAVE_FORMAT_WMAUDIO2, kWma2TwoPass, kModeTwoPass);
  cat.audio.push_back(std::move(a2));
  return cat;
}

// The catalogue file's values.
class CatalogueFile {
 public:
  explicit CatalogueFile(std::string path) : path_(std::move(path)) {}
  // The \x01 default comes back when the key is absent, which tells that case from a value.
  // "Codecs=0" therefore counts as present and replaces the defaults with an empty list. The small
  // buffer is enough because only the first character matters.
  bool has_section(const char* section) const {
    char buf[8];
    return GetPrivateProfileStringA(section, "Codecs", "\x01", buf, sizeof buf, path_.c_str()) > 0 && buf[0] != 1;
  }
  std::string text(const std::string& section, const char* key) const {
    std::vector<char> buf(16384);
    DWORD n = GetPrivateProfileStringA(section.c_str(), key, "", buf.data(), DWORD(buf.size()), path_.c_str());
    return std::string(buf.data(), n);
  }
  // Base 0 accepts "0x161" as 353, but also reads "010" as octal 8. Text left over after the
  // number gives `def` rather than a partial value.
  DWORD number(const std::string& section, const char* key, DWORD def) const {
    std::string t = text(section, key);
    if (t.empty()) return def;
    char* end = nullptr;
    unsigned long v = strtoul(t.c_str(), &end, 0);
    return end && *end == 0 ? DWORD(v) : def;
  }

 private:
  std::string path_;
};

// "a/b/c; d/e/f" into rows of numbers; `fields` numbers per row ('x' also
// separates).
std::vector<std::vector<DWORD>> rows_of(const std::string& text, size_t fields) {
  // With four fields, "320x240/30/300; 640x480/30/1000" gives {320, 240, 30, 300} and {640, 480,
  // 30, 1000}.
  std::vector<std::vector<DWORD>> rows;
  size_t pos = 0;
  // The limit counts rows that were kept, not items that were read.
  while (pos < text.size() && rows.size() < 1000) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    pos = end + 1;
    std::vector<DWORD> row;
    const char* p = item.c_str();
    while (*p) {
      while (*p == ' ' || *p == '\t') ++p;
      if (!*p) break;
      char* e = nullptr;
      unsigned long v = strtoul(p, &e, 10);
      // Without a digit strtoul does not move, so the loop has to end here or it could spin on the
      // same character.
      if (e == p) break;
      row.push_back(DWORD(v));
      p = e;
      while (*p == ' ' || *p == '\t') ++p;
      if (*p == '/' || *p == 'x' || *p == 'X') ++p;
    }
    // An item with too few or too many numbers is dropped without an error: "44100/2/16" is no row
    // of four.
    if (row.size() == fields) rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Codec> read_video(const CatalogueFile& f) {
  std::vector<Codec> out;
  DWORD n = std::min<DWORD>(f.number("Video", "Codecs", 0), 64);
  for (DWORD i = 0; i < n; ++i) {
    std::string sec = "Video" + std::to_string(i);
    Codec c;
    c.name = ascii16(f.text(sec, "Name"));
    std::string fcc = f.text(sec, "FourCC");
    // An absent FourCC means WMV2, while one of the wrong length becomes code 0 and the codec is
    // still listed.
    DWORD fourcc = fourcc_of(fcc.empty() ? "WMV2" : fcc);
    c.vbr = f.number(sec, "VBR", 0) != 0;
    c.has_complexity = true;
    c.complexity_offline = f.number(sec, "ComplexityOffline", 4);
    c.complexity_live = f.number(sec, "ComplexityLive", 2);
    for (auto& r : rows_of(f.text(sec, "Formats"), 4))
      c.formats[kModeCbr].push_back(make_video_format(fourcc, r[0], r[1], r[2], r[3]));
    c.formats[kModeOnePass] = c.formats[kModeTwoPass] = c.formats[kModeCbr];
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Codec> read_audio(const CatalogueFile& f) {
  std::vector<Codec> out;
  DWORD n = std::min<DWORD>(f.number("Audio", "Codecs", 0), 64);
  static const char* const kKeys[] = {"CBR", "OnePass", "TwoPass"};
  for (DWORD i = 0; i < n; ++i) {
    std::string sec = "Audio" + std::to_string(i);
    Codec c;
    c.name = ascii16(f.text(sec, "Name"));
    WORD tag = WORD(f.number(sec, "Tag", WAVE_FORMAT_WMAUDIO2));
    std::string enc = f.text(sec, "Encoder");
    c.vbr = f.number(sec, "VBR", 0) != 0;
    // `m` is both the index into kKeys and the EnumMode, so the key order must follow the enum.
    // The three lists are read whatever VBR says.
    for (int m = 0; m < 3; ++m)
      for (auto& r : rows_of(f.text(sec, kKeys[m]), 4))
        c.formats[m].push_back(
            make_audio_format(enc.c_str(), tag, r[0], WORD(r[1]), WORD(r[2]), r[3], EnumMode(m)));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Built on first use, which opens the audio encoders, and then kept for the process; the reference
// stays good.
const Catalogue& default_catalogue() {
  static const Catalogue cat = build_default();
  return cat;
}

Catalogue load_catalogue() {
  char root[4096];
  VelkGetRuntimeRoot(root, sizeof root);
  std::string path = std::string(root) + "/wmcodecs.ini";
  // A copy, so replacing a list below leaves the shared defaults alone. Video and audio are
  // replaced independently, each as a whole. The file is read anew on each call.
  Catalogue cat = default_catalogue();
  FILE* probe = fopen(path.c_str(), "rb");
  if (!probe) return cat;
  fclose(probe);
  CatalogueFile f(path);
  if (f.has_section("Video")) cat.video = read_video(f);
  if (f.has_section("Audio")) cat.audio = read_audio(f);
  return cat;
}

}  // namespace velk::wmvcore
