// The card data file: parsing, the devices it installs, their names and
// paths, and the failure rules.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/root.h"
#include "core/text.h"
#include "velk_cards.h"
#include "win32/profile.h"

namespace velk::cards {

namespace {

using cardids::CardModel;

// Upper bounds for numbers read from the file: kMaxChannels caps Channels=, kMaxDimension caps
// both sides of a signal or a Sizes= entry. The model's own limits are checked separately through
// frame_limit.
constexpr int kMaxChannels = 16;
constexpr int kMaxDimension = 8192;

bool iequal(std::string_view a, std::string_view b) { return iequals_ascii(a, b); }
std::string trim(std::string_view s) { return trim_ascii(s); }

// A whole decimal integer in [lo, hi].
bool parse_int_in(std::string_view s, int lo, int hi, int* out) {
  // Nine digits reach 999999999 at most, so the sum below cannot overflow an int. Leading zeros
  // count towards the nine, and a sign is refused by the digit test. On failure the output keeps
  // its old value.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// "none", or "WxH@RATE[p|i][,AUDIO|,noaudio]".
bool parse_signal(std::string_view text, Signal* out) {
  std::string s = trim(text);
  *out = Signal{};
  if (iequal(s, "none")) return true;
  size_t x = s.find('x'), at = s.find('@');
  if (x == std::string::npos || at == std::string::npos || at < x) return false;
  size_t comma = s.find(',', at);
  std::string rate = s.substr(at + 1, (comma == std::string::npos ? s.size() : comma) - at - 1);
  int w = 0, h = 0;
  if (!parse_int_in(s.substr(0, x), 16, kMaxDimension, &w) ||
      !parse_int_in(std::string_view(s).substr(x + 1, at - x - 1), 16, kMaxDimension, &h) || (w & 1))
    return false;
  bool interlaced = false;
  if (!rate.empty() && (rate.back() == 'i' || rate.back() == 'p')) {
    interlaced = rate.back() == 'i';
    rate.pop_back();
  }
  // Allowing only digits and dots keeps strtod from accepting signs, exponents, hex, "inf" or
  // "nan". Something like "1.2.3" passes this test but stops strtod early, and the check of the
  // end pointer refuses it.
  if (rate.empty() || rate.size() > 10 || rate.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  double fps = std::strtod(rate.c_str(), &end);
  if (!end || *end || !(fps >= 1.0 && fps <= 240.0)) return false;
  // Leaving the audio part out means 48000, not silence; silence has to be asked for with
  // "noaudio", which stores 0.
  int audio = 48000;
  if (comma != std::string::npos) {
    std::string a = trim(std::string_view(s).substr(comma + 1));
    if (iequal(a, "noaudio")) {
      audio = 0;
    } else if (!parse_int_in(a, 8000, 192000, &audio)) {
      return false;
    }
  }
  out->present = true;
  out->width = w;
  out->height = h;
  out->fps = fps;
  out->interlaced = interlaced;
  out->audio_rate = audio;
  return true;
}

// "call[@n[+k]] ..." (commas also separate): +k lets the first k calls
// pass.
bool parse_fails(std::string_view text, std::vector<FailRule>* out) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', ' ');
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) {
      std::string word = s.substr(i, j - i);
      FailRule r;
      size_t at = word.find('@');
      r.call = word.substr(0, at);
      if (r.call.empty()) return false;
      if (at != std::string::npos) {
        std::string n = word.substr(at + 1);
        // The skip part is cut off before the count is read: "3+2" sets skip to 2 and leaves "3"
        // for the count. With count_failure this lets calls one and two pass and fails the third
        // to fifth.
        if (size_t plus = n.find('+'); plus != std::string::npos) {
          if (!parse_int_in(n.substr(plus + 1), 0, 1000000, &r.skip)) return false;
          n.resize(plus);
        }
        // "once" is the same as a count of 1. For "always", or a word without '@', the count stays
        // at FailRule's default.
        if (iequal(n, "once")) {
          r.count = 1;
        } else if (!iequal(n, "always") && !parse_int_in(n, 1, 1000000, &r.count)) {
          return false;
        }
      }
      out->push_back(std::move(r));
    }
    i = j;
  }
  return true;
}

std::vector<std::string> split_words(std::string s);

// "min,max" or "min,max,start", signed, min below max and the start inside.
bool parse_proc_amp(std::string_view text, Card::ProcAmp* out) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', ' ');
  std::vector<std::string> words = split_words(s);
  if (words.size() != 2 && words.size() != 3) return false;
  long v[3] = {};
  for (size_t i = 0; i < words.size(); ++i) {
    char* end = nullptr;
    v[i] = std::strtol(words[i].c_str(), &end, 10);
    // A number too large for long comes back from strtol as the type's limit, which lies outside
    // this range too, so overflow needs no errno check.
    if (!end || *end || v[i] < -65536 || v[i] > 65536) return false;
  }
  if (v[0] >= v[1]) return false;
  // Without a start value the middle is used, rounded up: "0,255" starts at 128 and "-128,127" at
  // 0.
  if (words.size() == 2) v[2] = v[0] + (v[1] - v[0] + 1) / 2;
  if (v[2] < v[0] || v[2] > v[1]) return false;
  out->set = true;
  out->min = static_cast<int>(v[0]);
  out->max = static_cast<int>(v[1]);
  out->def = static_cast<int>(v[2]);
  return true;
}

bool parse_sound_formats(const std::string& v, std::vector<SoundFormat>* formats);

// A sound section's Tone= (Hz) and Formats= ("rate/channels/bits" words).
template <typename Get>
bool parse_sound(Get&& get, Other* o) {
  std::string v;
  // A missing key is fine and leaves the value in the struct alone; only a key that is present and
  // malformed fails the section.
  if (get("Tone", &v)) {
    int hz = 0;
    if (!parse_int_in(v, 1, 20000, &hz)) return false;
    o->tone_hz = hz;
  }
  return !get("Formats", &v) || parse_sound_formats(v, &o->formats);
}

// "rate/channels/bits" words, 32 at most.
bool parse_sound_formats(const std::string& v, std::vector<SoundFormat>* formats) {
  for (const std::string& word : split_words(v)) {
    // When the first slash is missing, b stays npos as well, so the one test below covers both
    // slashes. For "48000/2/16", a is 5 and b is 7.
    size_t a = word.find('/'), b = a == std::string::npos ? a : word.find('/', a + 1);
    if (b == std::string::npos) return false;
    SoundFormat f;
    if (!parse_int_in(word.substr(0, a), 8000, 192000, &f.rate) ||
        !parse_int_in(word.substr(a + 1, b - a - 1), 1, 8, &f.channels) ||
        !parse_int_in(word.substr(b + 1), 8, 16, &f.bits) || (f.bits != 8 && f.bits != 16))
      return false;
    formats->push_back(f);
  }
  // A present but empty list is refused. The limit is tested after the loop, so on failure the
  // caller's vector may already hold entries.
  return !formats->empty() && formats->size() <= 32;
}

// Splits on commas and spaces without producing empty words, so "a,, b" gives two. Callers
// therefore test the number of words, not whether each has text.
std::vector<std::string> split_words(std::string s) {
  std::replace(s.begin(), s.end(), ',', ' ');
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = std::min(s.find(' ', i), s.size());
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%08x", v);
  return buf;
}

// This is the 32-bit FNV-1a hash. Default serials and generated device paths are built from it, so
// they stay the same from run to run for a given section name and change when the section is
// renamed.
uint32_t section_hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Only letters are touched, and in mixed case only letters advance the alternation: "usb#vid"
// becomes "UsB#vId", the '#' leaving the rhythm unchanged.
std::string spell(std::string s, Card::Case c) {
  bool up = true;
  for (char& ch : s) {
    if (!std::isalpha(static_cast<unsigned char>(ch))) continue;
    switch (c) {
      case Card::Case::Lower:
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        break;
      case Card::Case::Upper:
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        break;
      case Card::Case::Mixed:
        ch = static_cast<char>(up ? std::toupper(static_cast<unsigned char>(ch))
                                  : std::tolower(static_cast<unsigned char>(ch)));
        up = !up;
        break;
    }
  }
  return s;
}

// These end a device path. device_path appends the capture one, and with_category swaps in
// another, so the devices of one channel share the text before the brace and differ after it.
const char* kCaptureCategory = "{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
const char* kCrossbarCategory = "{a799a801-a46d-11d0-a18c-00a02401dcd4}";
const char* kAudioCategory = "{6994ad04-93ef-11d0-a3cc-00a0c9223196}";
const char* kEncoderCategory = "{19689bf6-c384-48fd-ad51-90e58c79f70b}";
const char* kTunerCategory = "{71985f48-1ca1-11d3-9cc8-00c04f7971e0}";
const char* kReceiverCategory = "{fd0a5af4-b41d-11d2-9c95-00c04f7971e0}";

// A card's device path with another category: the text up to the first
// '{' followed by the category and "\global".
std::string with_category(const std::string& path, const char* category) {
  size_t brace = path.find('{');
  // A path given in the file may hold no brace; it is then kept whole, with '#' added as the
  // separator.
  std::string head = brace == std::string::npos ? path + "#" : path.substr(0, brace);
  return head + category + "\\global";
}

const char* role_word(Device::Role role) {
  switch (role) {
    case Device::Role::Crossbar:
      return "Crossbar";
    case Device::Role::Audio:
      return "Audio Capture";
    case Device::Role::Encoder:
      return "Encoder";
    case Device::Role::BdaTuner:
      return "Digital Tuner";
    case Device::Role::BdaReceiver:
      return "Digital Capture";
    default:
      return "Capture";
  }
}

}  // namespace

// Returns a pointer into the model table, or null for an unknown name. Cards keep this pointer,
// and parse_card_file also uses it as the key for numbering cards of the same model.
const CardModel* find_model(std::string_view name) {
  for (const CardModel& m : cardids::kCardModels)
    if (iequal(name, m.name)) return &m;
  return nullptr;
}

// Walks the sections in file order and picks the handling by the first word of the section name.
// The first bad section ends the parse with false and a message that names it; the sections before
// it stay in the output. Keys that are not asked for are ignored.
bool parse_card_file(std::string_view text, CardSet* out, std::string* error) {
  *out = CardSet{};
  auto fail = [&](const std::string& section, const std::string& what) {
    if (error) *error = "[" + section + "] " + what;
    return false;
  };
  profile::IniFile ini = profile::IniFile::parse(std::string(text));
  std::map<const CardModel*, int> per_model;
  for (const std::u16string& wsection : ini.sections()) {
    std::string section = to_utf8(wsection);
    // A missing key returns false and leaves the string as it was, which is why defaults can be
    // set beforehand and why v is only used after a successful get.
    auto get = [&](const char* key, std::string* v) {
      std::u16string w;
      if (!ini.find(wsection, to_utf16(key), w)) return false;
      *v = trim(to_utf8(w));
      return true;
    };
    std::string kind = section.substr(0, section.find(' '));
    std::string v;
    if (iequal(kind, "Settings")) {
      if (get("Unpaced", &v)) out->unpaced = v == "1" || iequal(v, "yes") || iequal(v, "true");
      continue;
    }
    if (iequal(kind, "Camera") || iequal(kind, "Sound")) {
      Other o;
      o.kind = iequal(kind, "Camera") ? Other::Kind::Camera : Other::Kind::Sound;
      o.section = section;
      if (!get("Name", &o.name) || o.name.empty()) return fail(section, "needs Name=");
      get("Path", &o.path);
      if (get("Fail", &v) && !parse_fails(v, &o.fails)) return fail(section, "bad Fail=" + v);
      if (get("Stall", &v)) o.stalls = split_words(v);
      if (o.kind == Other::Kind::Sound && !parse_sound(get, &o)) return fail(section, "bad Tone= or Formats=");
      // The order list mixes both kinds in one int: cards go in as their index from 0 up, others
      // as -1, -2 and so on. CardSet::devices undoes this with -entry - 1, so 0 is always a card.
      out->order.push_back(-static_cast<int>(out->others.size()) - 1);
      out->others.push_back(std::move(o));
      continue;
    }
    if (!iequal(kind, "Card")) return fail(section, "unknown section kind (Card, Camera, Sound or Settings)");
    Card c;
    c.section = section;
    if (!get("Model", &v)) return fail(section, "needs Model=");
    c.model = find_model(v);
    if (!c.model) return fail(section, "unknown model " + v);
    c.channels = c.model->default_channels;
    if (get("Channels", &v) && !parse_int_in(v, 1, kMaxChannels, &c.channels))
      return fail(section, "bad Channels=" + v);
    if (get("Serial", &v)) {
      if (v.size() > 12) return fail(section, "Serial= holds at most 12 bytes");
      c.serial = v;
    } else {
      // "VS", eight hex digits and "00" make exactly the 12 bytes that Serial= is allowed to hold.
      c.serial = "VS" + hex8(section_hash(section)) + "00";
    }
    if (get("IdVariant", &v)) {
      int n = 0;
      if (!parse_int_in(v, 1, 2, &n)) return fail(section, "bad IdVariant=" + v);
      // The file counts variants from 1 and the card from 0. device_path falls back to the first
      // id when the model has no second one.
      c.id_variant = n - 1;
    }
    if (get("Case", &v)) {
      if (iequal(v, "lower"))
        c.spelling = Card::Case::Lower;
      else if (iequal(v, "upper"))
        c.spelling = Card::Case::Upper;
      else if (iequal(v, "mixed"))
        c.spelling = Card::Case::Mixed;
      else
        return fail(section, "bad Case=" + v);
    }
    if (get("Unpaced", &v)) c.unpaced = v == "1" || iequal(v, "yes") || iequal(v, "true");
    if (get("TsLoop", &v)) c.ts_loop = v == "1" || iequal(v, "yes") || iequal(v, "true");
    if (get("Grain", &v)) c.grain = v == "1" || iequal(v, "yes") || iequal(v, "true");
    if (get("ChannelStatus", &v)) {
      char* end = nullptr;
      // Base 0 follows the prefix: "16" and "0x10" are both 16, while "010" is octal and gives 8.
      long b = std::strtol(v.c_str(), &end, 0);
      if (v.empty() || !end || *end || b < 0 || b > 255) return fail(section, "bad ChannelStatus=" + v);
      c.channel_status = static_cast<int>(b);
    }
    // The position of a key here is its index in c.proc_amp, so reordering the names would store
    // values in the wrong slot.
    static const char* const kProcAmpKeys[] = {"ProcAmpBrightness", "ProcAmpContrast", "ProcAmpHue",
                                               "ProcAmpSaturation"};
    for (int p = 0; p < 4; ++p)
      if (get(kProcAmpKeys[p], &v) && !parse_proc_amp(v, &c.proc_amp[p]))
        return fail(section, std::string("bad ") + kProcAmpKeys[p] + "=" + v);
    if (get("SignalRecord", &v)) {
      for (const std::string& word : split_words(v)) {
        int n = 0;
        if (!parse_int_in(word, 0, 65535, &n)) return fail(section, "bad SignalRecord=" + v);
        c.signal_record.push_back(n);
      }
      if (c.signal_record.size() != 5) return fail(section, "SignalRecord= takes 5 words");
    }
    if (get("EncValues", &v)) {
      for (const std::string& word : split_words(v)) {
        size_t colon = word.find(':');
        int id = 0, value = 0;
        // Each word is a number pair such as "12:3000". The value limit is the largest number
        // parse_int_in can read, so it fits both the int and the cast below.
        if (colon == std::string::npos || !parse_int_in(word.substr(0, colon), 0, 1000, &id) ||
            !parse_int_in(word.substr(colon + 1), 0, 999999999, &value))
          return fail(section, "bad EncValues=" + v);
        c.enc_values.emplace_back(static_cast<uint32_t>(id), static_cast<uint32_t>(value));
      }
    }
    if (get("Sizes", &v)) {
      for (const std::string& word : split_words(v)) {
        size_t x = word.find('x');
        int w = 0, h = 0;
        // Both sides must be even here, whereas parse_signal asks that only of the width.
        if (x == std::string::npos || !parse_int_in(word.substr(0, x), 16, kMaxDimension, &w) ||
            !parse_int_in(word.substr(x + 1), 16, kMaxDimension, &h) || (w & 1) || (h & 1))
          return fail(section, "bad Sizes=" + v);
        c.sizes.emplace_back(w, h);
      }
      if (c.sizes.empty()) return fail(section, "bad Sizes=" + v);
    }
    if (get("Formats", &v) && !parse_sound_formats(v, &c.audio_formats)) return fail(section, "bad Formats=" + v);
    if (get("Fail", &v) && !parse_fails(v, &c.fails)) return fail(section, "bad Fail=" + v);
    if (get("Stall", &v)) c.stalls = split_words(v);
    // The signal a channel has when the file gives none. A model reaching 1080 lines gets 1080 at
    // 60 progressive, its width capped at 1920; a smaller model gets 720x480 interlaced at 29.97.
    Signal all;
    all.present = true;
    all.width = std::min(1920, c.model->max_width);
    all.height = std::min(1080, c.model->max_height);
    if (c.model->max_height < 1080) all.height = 480, all.width = 720;
    all.fps = c.model->max_height < 1080 ? 29.97 : 60.0;
    all.interlaced = c.model->max_height < 1080;
    all.audio_rate = (c.model->flags & cardids::kAudio) ? 48000 : 0;
    // A Signal= value replaces this default whole, since parse_signal starts from a fresh Signal;
    // fields are not merged.
    if (get("Signal", &v) && !parse_signal(v, &all)) return fail(section, "bad Signal=" + v);
    // Every pass adds one entry each to signals, ts_files, paths and secondary_paths, so channel n
    // is found at n - 1 in all four. Missing files or paths are stored as empty strings to keep
    // the positions aligned.
    for (int ch = 1; ch <= c.channels; ++ch) {
      Signal s = all;
      std::string key = "Signal" + std::to_string(ch);
      if (get(key.c_str(), &v) && !parse_signal(v, &s)) return fail(section, "bad " + key + "=" + v);
      // With two devices per channel the larger limit of the second one applies, so a signal may
      // exceed what the first device could take.
      FrameLimit limit = frame_limit(c, (c.model->flags & cardids::kTwoDevice) != 0);
      if (s.present && (s.width > limit.width || s.height > limit.height))
        return fail(section, key + " is larger than the model takes");
      c.signals.push_back(s);
      // The encoder's stream from a file: TsFileN= for one channel, TsFile=
      // for all; a relative path is taken from the runtime root.
      std::string ts;
      if (!get(("TsFile" + std::to_string(ch)).c_str(), &ts)) get("TsFile", &ts);
      if (!ts.empty() && ts[0] != '/') ts = runtime_root() + "/" + ts;
      c.ts_files.push_back(ts);
      std::string p;
      get(("Path" + std::to_string(ch)).c_str(), &p);
      c.paths.push_back(p);
      p.clear();
      get(("Path" + std::to_string(ch) + "S").c_str(), &p);
      c.secondary_paths.push_back(p);
    }
    // Taken before the push_back below, so the index equals the card's final position. The number
    // counts from 1 within one model and appears in the CardDash names.
    c.index = static_cast<int>(out->cards.size());
    c.number = ++per_model[c.model];
    out->order.push_back(c.index);
    out->cards.push_back(std::move(c));
  }
  return true;
}

std::string card_file_path() { return runtime_root() + "/cards.ini"; }

// Gives the signal the file describes now, so an edit can show up while a device is in use.
// Channels count from 1. A missing file, a file that does not parse, an unknown section or a
// channel out of range gives false.
bool current_signal(const std::string& section, int channel, Signal* out) {
  std::shared_ptr<const profile::IniFile> ini = profile::load(card_file_path());
  if (!ini) return false;
  static std::mutex mu;
  static auto* last_file = new std::shared_ptr<const profile::IniFile>;
  static auto* last_set = new CardSet;
  std::lock_guard<std::mutex> lock(mu);
  // The pointer tells whether the file object changed. Keeping a shared reference to the old one
  // prevents a new object from reusing its address and passing for the same. If the parse fails
  // the cache stays as it was, and the next call tries again.
  if (ini != *last_file) {
    CardSet set;
    if (!parse_card_file(ini->serialize(), &set, nullptr)) return false;
    *last_set = std::move(set);
    *last_file = ini;
  }
  for (const Card& c : last_set->cards) {
    if (c.section != section) continue;
    if (channel < 1 || channel > static_cast<int>(c.signals.size())) return false;
    *out = c.signals[channel - 1];
    return true;
  }
  return false;
}

// No file means no devices and counts as success. A file that does not parse gives false, with the
// output holding whatever came before the bad section.
bool load_card_file(CardSet* out, std::string* error) {
  std::shared_ptr<const profile::IniFile> ini = profile::load(card_file_path());
  if (!ini) {
    *out = CardSet{};
    return true;
  }
  // The last file read, parsed: enumeration reads it for every moniker.
  static std::mutex mu;
  static std::string* last_text = new std::string;
  static CardSet* last_set = new CardSet;
  static std::string* last_error = new std::string;
  static bool last_ok = false;
  std::string text = ini->serialize();
  std::lock_guard<std::mutex> lock(mu);
  // The cached text starts out empty with last_ok false, so the second test makes sure an empty
  // file is really parsed. A failed result is cached as well, and its message is returned again
  // until the text changes.
  if (text != *last_text || last_text->empty()) {
    last_ok = parse_card_file(text, last_set, last_error);
    *last_text = text;
  }
  *out = *last_set;
  if (!last_ok && error) *error = *last_error;
  return last_ok;
}

FrameLimit frame_limit(const Card& card, bool secondary) {
  FrameLimit l{card.model->max_width, card.model->max_height};
  if (secondary && (card.model->flags & cardids::kTwoDevice)) {
    // Raises each side separately: a 720x576 model would give 1920x1200 for its second device,
    // while a side already above the floor keeps its own value.
    l.width = std::max(l.width, 1920);
    l.height = std::max(l.height, 1200);
  }
  return l;
}

std::string device_path(const Card& card, int channel, bool secondary) {
  const std::vector<std::string>& given = secondary ? card.secondary_paths : card.paths;
  // A path written in the file wins and is returned exactly as given, without the Case= spelling.
  if (channel >= 1 && channel <= static_cast<int>(given.size()) && !given[channel - 1].empty())
    return given[channel - 1];
  const cardids::HardwareIdRule& rule = *cardids::find_rule(card.model->rule);
  std::string id = rule.ids[card.id_variant && rule.ids[1] ? 1 : 0];
  uint32_t h = section_hash(card.section);
  char inst[64];
  bool usb = (card.model->flags & cardids::kUsb) != 0;
  if (usb) {
    if (rule.kind == cardids::IdKind::Usb) id += "&MI_00";
    // Channel and device form the last four hex digits: channel 2 ends in 0200 for the first
    // device and 0201 for the second. This keeps the paths of one card apart, as the hash is
    // shared by all of them.
    std::snprintf(inst, sizeof(inst), "7&%s&0&%02X%02X", hex8(h).c_str(), channel, secondary ? 1 : 0);
  } else {
    if (rule.kind == cardids::IdKind::PciNoSubsys) {
      // The card's subsystem: the product model picks the board.
      char sub[32];
      // The model's resolve_value is added to 0x7100, so a value of 3 reads SUBSYS_7103.
      std::snprintf(sub, sizeof(sub), "&SUBSYS_%04X%s", 0x7100 + card.model->resolve_value, cardids::kPciVendor);
      id += sub;
    }
    std::snprintf(inst, sizeof(inst), "4&%s&0&%02X%02X", hex8(h).c_str(), channel, secondary ? 1 : 0);
  }
  std::string path = std::string("\\\\?\\") + (usb ? "usb" : "pci") + "#" + id + "#" + inst + "#";
  // The spelling is applied before the category is added, so braces, category and "\global" stay
  // as written whatever Case= says.
  return spell(path, card.spelling) + kCaptureCategory + "\\global";
}

// The model's form decides where the channel number and the word go. CardSet::devices later
// searches these names for "Capture" to derive the names of related devices, so changing that word
// here changes those too.
std::string friendly_name(const Card& card, int channel, bool secondary) {
  const CardModel& m = *card.model;
  std::string maker = cardids::kMakerWord;
  std::string name = m.name;
  char buf[160];
  bool hd_word = m.type == cardids::kGroupSdHd;
  std::string word = secondary ? (hd_word ? "HD" : cardids::kSecondaryWord) : "Capture";
  switch (m.form) {
    case cardids::NameForm::Word4:
      std::snprintf(buf, sizeof(buf), "%s %s %s %d", maker.c_str(), name.c_str(), word.c_str(), channel);
      break;
    case cardids::NameForm::Word3:
      std::snprintf(buf, sizeof(buf), "%s %s %d %s", maker.c_str(), name.c_str(), channel,
                    secondary ? word.c_str() : "Capture");
      break;
    case cardids::NameForm::CardDash:
      std::snprintf(buf, sizeof(buf), "%s %s Video %s %d-%d", maker.c_str(), name.c_str(),
                    secondary ? word.c_str() : "Capture", card.number, channel);
      break;
    case cardids::NameForm::Word6:
      std::snprintf(buf, sizeof(buf), "%s %s Video %s Channel %d", maker.c_str(), name.c_str(),
                    secondary ? word.c_str() : "Capture", channel);
      break;
    case cardids::NameForm::Plain:
      if (secondary && hd_word)
        std::snprintf(buf, sizeof(buf), "%s %s HD Capture", maker.c_str(), name.c_str());
      else if (secondary)
        std::snprintf(buf, sizeof(buf), "%s %s %s Capture", maker.c_str(), name.c_str(), word.c_str());
      else
        std::snprintf(buf, sizeof(buf), "%s %s Video Capture", maker.c_str(), name.c_str());
      // The first channel carries no number in this form; the second ends in " 2". The text is
      // copied first because snprintf may not read from the buffer it writes.
      if (channel > 1) {
        std::string s = buf;
        std::snprintf(buf, sizeof(buf), "%s %d", s.c_str(), channel);
      }
      break;
  }
  return buf;
}

std::string instance_id(std::string_view path) {
  size_t hash = path.find('#');
  if (hash == std::string_view::npos || hash < 3) return "";
  std::string s(path.substr(hash - 3));
  size_t last = s.rfind('#');
  if (last == std::string::npos || last == 3) return "";
  s.resize(last);
  std::replace(s.begin(), s.end(), '#', '\\');
  return s;
}

std::string parent_id(const Card& card) {
  char buf[96];
  if (card.model->flags & cardids::kUsb) {
    std::snprintf(buf, sizeof(buf), "USB\\VID_%s&PID_%04X\\%s", cardids::kUsbVendor, 0x1000 + card.index,
                  card.serial.empty() ? "0" : card.serial.c_str());
  } else {
    // The last field steps by 8 per card, 00, 08, 10 in hex, and the mask keeps it to two digits.
    // Cards are further told apart by the hash of their section.
    std::snprintf(buf, sizeof(buf), "PCI\\VEN_8086&DEV_1901&SUBSYS_00000000\\3&%s&0&%02X",
                  hex8(section_hash(card.section)).c_str(), (card.index * 8) & 0xFF);
  }
  return buf;
}

// Builds the list afresh on each call, in the order of the sections in the file, then by channel,
// then first device before second. The list for TransportInfo has one entry however many digital
// cards there are.
std::vector<Device> CardSet::devices(Device::Role role) const {
  std::vector<Device> out;
  if (role == Device::Role::TransportInfo) {
    bool digital =
        std::any_of(cards.begin(), cards.end(), [](const Card& c) { return c.model->flags & cardids::kBda; });
    if (digital) {
      Device d;
      d.role = role;
      d.friendly_name = "BDA MPEG2 Transport Information Filter";
      out.push_back(d);
    }
    return out;
  }
  for (int entry : order) {
    if (entry < 0) {
      const Other& o = others[-entry - 1];
      bool video = o.kind == Other::Kind::Camera;
      if ((role == Device::Role::Capture && video) || (role == Device::Role::Audio && !video)) {
        Device d;
        // The device reports Camera or Sound, not the role that was asked for, and is marked by
        // its index in others.
        d.role = video ? Device::Role::Camera : Device::Role::Sound;
        d.other = -entry - 1;
        d.friendly_name = o.name;
        d.path = o.path;
        out.push_back(d);
      }
      continue;
    }
    const Card& c = cards[entry];
    uint32_t f = c.model->flags;
    bool wanted = role == Device::Role::Capture || (role == Device::Role::Crossbar && c.model->crossbar) ||
                  (role == Device::Role::Audio && (f & cardids::kAudio)) ||
                  (role == Device::Role::Encoder && (f & cardids::kEncoder)) ||
                  ((role == Device::Role::BdaTuner || role == Device::Role::BdaReceiver) && (f & cardids::kBda));
    if (!wanted) continue;
    // Only capture and crossbar devices come in pairs; the other roles are reset to one per
    // channel below, so they use the first device's path and name.
    int devices_per_channel = (f & cardids::kTwoDevice) ? 2 : 1;
    if (role == Device::Role::Audio || role == Device::Role::Encoder || role == Device::Role::BdaTuner ||
        role == Device::Role::BdaReceiver)
      devices_per_channel = 1;
    for (int ch = 1; ch <= c.channels; ++ch) {
      for (int k = 0; k < devices_per_channel; ++k) {
        Device d;
        d.role = role;
        d.card = entry;
        d.channel = ch;
        d.secondary = k == 1;
        std::string capture_path = device_path(c, ch, d.secondary);
        std::string capture_name = friendly_name(c, ch, d.secondary);
        switch (role) {
          case Device::Role::Capture:
            d.path = capture_path;
            d.friendly_name = capture_name;
            break;
          case Device::Role::Crossbar:
            d.path = with_category(capture_path, kCrossbarCategory);
            d.friendly_name = capture_name;
            // "Capture" becomes "Crossbar"; the channel number stays put.
            if (size_t p = d.friendly_name.find("Capture"); p != std::string::npos)
              d.friendly_name.replace(p, 7, role_word(role));
            else
              d.friendly_name += " Crossbar";
            break;
          case Device::Role::BdaTuner:
          case Device::Role::BdaReceiver:
            // "%s %s %s %d": the channel number is the fourth word.
            d.path = with_category(capture_path, role == Device::Role::BdaTuner ? kTunerCategory : kReceiverCategory);
            d.friendly_name = std::string(cardids::kMakerWord) + " " + c.model->name +
                              (role == Device::Role::BdaTuner ? " Tuner " : " Receiver ") + std::to_string(ch);
            break;
          default: {
            // Audio and encoder devices are the ones that get here, as the cases above take the
            // rest.
            const char* category = role == Device::Role::Audio      ? kAudioCategory
                                   : role == Device::Role::Encoder  ? kEncoderCategory
                                   : role == Device::Role::BdaTuner ? kTunerCategory
                                                                    : kReceiverCategory;
            d.path = with_category(capture_path, category);
            d.friendly_name = capture_name;
            if (size_t p = d.friendly_name.find("Capture"); p != std::string::npos)
              d.friendly_name.replace(p, 7, role_word(role));
            break;
          }
        }
        out.push_back(d);
      }
    }
  }
  return out;
}

// Goes through the roles in this order and returns the first match. Comparing without case lets a
// path match whatever its spelling. Cameras and sounds have no card index and are passed over.
bool CardSet::find_path(std::string_view path, Device* out) const {
  for (Device::Role role : {Device::Role::Capture, Device::Role::Crossbar, Device::Role::Audio, Device::Role::Encoder,
                            Device::Role::BdaTuner, Device::Role::BdaReceiver}) {
    for (const Device& d : devices(role)) {
      if (d.card >= 0 && iequal(d.path, path)) {
        *out = d;
        return true;
      }
    }
  }
  return false;
}

namespace {

// Calls seen so far, keyed by section and call name. The counters last as long as the process and
// are not reset when the file changes.
std::mutex g_fail_mu;
std::map<std::string, int> g_fail_calls;

// The first rule naming the call decides, and later ones for the same call are not looked at.
bool count_failure(const std::string& owner, const std::vector<FailRule>& rules, std::string_view call) {
  for (const FailRule& r : rules) {
    if (!iequal(r.call, call)) continue;
    // A permanent failure without a skip needs no counter, so it returns without the lock.
    if (r.count < 0 && r.skip == 0) return true;
    std::lock_guard<std::mutex> lock(g_fail_mu);
    int n = g_fail_calls[owner + "/" + std::string(call)]++;
    // n is the number of earlier calls. With skip 2 and count 3, n of 0 and 1 pass, 2 to 4 fail,
    // and from 5 on calls pass again. A negative count has no upper end.
    return n >= r.skip && (r.count < 0 || n < r.skip + r.count);
  }
  return false;
}

// Blocks while the data file's section `section` names `call` in Stall=.
void stall_while_named(const std::string& section, const std::vector<std::string>& stalls, std::string_view call) {
  auto named = [&](const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return iequal(s, call); });
  };
  // Calls not named in the caller's copy return at once, without reading the file.
  if (!named(stalls)) return;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CardSet set;
    std::string error;
    // The wait ends when the file stops parsing, when the section is gone or when it no longer
    // names the call, so editing the file is enough to release a blocked caller.
    if (!load_card_file(&set, &error)) return;
    bool still = false;
    for (const Card& c : set.cards)
      if (c.section == section) still = named(c.stalls);
    for (const Other& o : set.others)
      if (o.section == section) still = named(o.stalls);
    if (!still) return;
  }
}

}  // namespace

bool should_fail(const Card& card, std::string_view call) {
  // The stall comes first, so a blocked call is counted against Fail= only once it is released.
  stall_while_named(card.section, card.stalls, call);
  return count_failure(card.section, card.fails, call);
}
bool should_fail(const Other& other, std::string_view call) {
  stall_while_named(other.section, other.stalls, call);
  return count_failure(other.section, other.fails, call);
}

// Gives channels different pitches: 500 Hz for channel 1, 1000 Hz for channel 2.
double tone_hz(int channel) { return 500.0 * channel; }

}  // namespace velk::cards
