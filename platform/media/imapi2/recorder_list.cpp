// The recorder list reader and writer, and the check of a medium's
// sessions.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/root.h"
#include "core/text.h"
#include "velk_locks.h"
#include "velk_recorders.h"
#include "win32/profile.h"

namespace velk::recorders {

namespace {

constexpr size_t kMaxText = 255;
constexpr size_t kMaxVolumes = 26;
constexpr size_t kMaxFails = 64;

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

bool parse_u64(std::string_view s, uint64_t hi, uint64_t* out) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || v > hi) return false;
  *out = v;
  return true;
}

bool parse_u32(std::string_view s, uint32_t lo, uint32_t hi, uint32_t* out) {
  uint64_t v = 0;
  if (!parse_u64(s, hi, &v) || v < lo) return false;
  *out = uint32_t(v);
  return true;
}

bool parse_flag(std::string_view s, bool* out) {
  if (s == "1" || iequals_ascii(s, "yes") || iequals_ascii(s, "true")) return *out = true, true;
  if (s == "0" || iequals_ascii(s, "no") || iequals_ascii(s, "false")) return *out = false, true;
  return false;
}

struct MediaName {
  const char* name;
  int type;
};
constexpr MediaName kMedia[] = {
    {"none", 0},       {"CD-ROM", 1},   {"CD-R", 2},       {"CD-RW", 3},      {"DVD-ROM", 4},
    {"DVD-RAM", 5},    {"DVD+R", 6},    {"DVD+RW", 7},     {"DVD+R DL", 8},   {"DVD-R", 9},
    {"DVD-RW", 10},    {"DVD-R DL", 11}, {"Disk", 12},     {"DVD+RW DL", 13}, {"HD DVD-ROM", 14},
    {"HD DVD-R", 15},  {"HD DVD-RAM", 16}, {"BD-ROM", 17}, {"BD-R", 18},      {"BD-RE", 19},
};

bool parse_media(std::string_view s, int* out) {
  for (const MediaName& m : kMedia)
    if (iequals_ascii(s, m.name)) return *out = m.type, true;
  uint32_t n = 0;
  if (!parse_u32(s, 0, 19, &n)) return false;
  *out = int(n);
  return true;
}

// "call:0xHRESULT" or "call:0xHRESULT@n".
bool parse_fail(std::string_view s, FailRule* out) {
  const size_t colon = s.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  out->call = std::string(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  const size_t at = rest.find('@');
  uint32_t hr = 0;
  if (!parse_u32(rest.substr(0, at), 0, 0xFFFFFFFFu, &hr)) return false;
  out->hr = HRESULT(hr);
  if (at != std::string_view::npos) {
    uint32_t n = 0;
    if (!parse_u32(rest.substr(at + 1), 0, 1u << 30, &n)) return false;
    out->count = int(n);
  }
  return true;
}

bool parse_fails(const std::string& v, std::vector<FailRule>* fails, std::string* why) {
  for (const std::string& w : split_words(v)) {
    FailRule f;
    if (!parse_fail(w, &f)) return *why = "bad Fail= " + w, false;
    if (fails->size() == kMaxFails) return *why = "more than 64 Fail= rules", false;
    fails->push_back(std::move(f));
  }
  return true;
}

std::string default_id(const std::string& section) {
  std::string id = "\\\\?\\scsi#cdrom&ven_velk&prod_";
  for (char c : section) id += (std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '_');
  return id + "#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
}

bool parse_recorder(const std::string& section, auto& get, Recorder* r, std::string* why) {
  r->section = section;
  std::string v;
  auto text = [&](const char* key, std::string* into) {
    if (!get(key, &v)) return true;
    if (v.size() > kMaxText) return *why = std::string(key) + "= longer than 255 bytes", false;
    *into = v;
    return true;
  };
  if (!text("Vendor", &r->vendor) || !text("Product", &r->product) || !text("Revision", &r->revision) ||
      !text("Id", &r->id) || !text("Owner", &r->owner) || !text("Image", &r->image))
    return false;
  if (r->id.empty()) r->id = default_id(section);
  if (get("Volumes", &v)) {
    r->volumes = split_words(v);
    if (r->volumes.size() > kMaxVolumes) return *why = "more than 26 Volumes=", false;
    for (const std::string& p : r->volumes)
      if (p.size() > kMaxText) return *why = "a volume path longer than 255 bytes", false;
  }
  if (get("DataWriter", &v) && !parse_flag(v, &r->data_writer)) return *why = "bad DataWriter=" + v, false;
  if (get("Tray", &v)) {
    if (iequals_ascii(v, "open"))
      r->tray_open = true;
    else if (iequals_ascii(v, "closed"))
      r->tray_open = false;
    else
      return *why = "bad Tray=" + v, false;
  }
  if (get("Media", &v) && !parse_media(v, &r->media)) return *why = "bad Media=" + v, false;
  if (get("State", &v)) {
    if (iequals_ascii(v, "blank"))
      r->state = State::Blank;
    else if (iequals_ascii(v, "appendable"))
      r->state = State::Appendable;
    else if (iequals_ascii(v, "closed"))
      r->state = State::Closed;
    else
      return *why = "bad State=" + v, false;
  }
  r->rewritable = default_rewritable(r->media);
  if (get("Rewritable", &v) && !parse_flag(v, &r->rewritable)) return *why = "bad Rewritable=" + v, false;
  r->capacity = default_capacity(r->media);
  if (get("Capacity", &v) && !parse_u32(v, 0, 0x7FFFFFFF, &r->capacity)) return *why = "bad Capacity=" + v, false;
  r->speed = default_speed(r->media);
  if (get("Speed", &v) && !parse_u32(v, 1, 0x7FFFFFFF, &r->speed)) return *why = "bad Speed=" + v, false;
  if (get("Sessions", &v)) {
    for (const std::string& w : split_words(v)) {
      uint32_t start = 0;
      if (!parse_u32(w, 0, 0x7FFFFFFF, &start)) return *why = "bad Sessions= " + w, false;
      if (!r->sessions.empty() && start <= r->sessions.back()) return *why = "Sessions= not increasing", false;
      if (r->sessions.size() == kMaxSessions) return *why = "more than 256 Sessions=", false;
      r->sessions.push_back(start);
    }
  }
  if (get("UpsideDown", &v) && !parse_flag(v, &r->upside_down)) return *why = "bad UpsideDown=" + v, false;
  if (get("Incompatible", &v) && !parse_flag(v, &r->incompatible)) return *why = "bad Incompatible=" + v, false;
  if (get("Fail", &v) && !parse_fails(v, &r->fails, why)) return false;
  if (r->image.empty()) r->image = section + ".iso";
  return true;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

CCritSec& fail_lock() {
  static CCritSec* cs = new CCritSec;
  return *cs;
}

}  // namespace

const Recorder* RecorderList::find(std::u16string_view id) const {
  const std::string utf8 = to_utf8(id);
  for (const Recorder& r : recorders)
    if (iequals_ascii(r.id, utf8)) return &r;
  return nullptr;
}

uint32_t default_capacity(int media) {
  switch (media) {
    case 1: case 2: case 3: return 359846;
    case 8: case 11: case 13: return 4173824;
    case 17: case 18: case 19: return 12219392;
    case 0: return 0;
    default: return 2295104;
  }
}

uint32_t default_speed(int media) {
  if (media >= 1 && media <= 3) return 3600;
  if (media >= 17) return 36000;
  return 10800;
}

bool default_rewritable(int media) { return media == 3 || media == 5 || media == 7 || media == 10 || media == 13 || media == 19; }

const char* media_name(int media) {
  for (const MediaName& m : kMedia)
    if (m.type == media) return m.name;
  return "none";
}

bool parse_recorder_list(std::string_view text, RecorderList* out, std::string* error) {
  *out = RecorderList{};
  profile::IniFile ini = profile::IniFile::parse(std::string(text));
  for (const std::u16string& wsection : ini.sections()) {
    const std::string section = to_utf8(wsection);
    auto get = [&](const char* key, std::string* v) {
      std::u16string w;
      if (!ini.find(wsection, to_utf16(key), w)) return false;
      *v = trim_ascii(to_utf8(w));
      return true;
    };
    std::string why;
    const std::string kind = section.substr(0, section.find(' '));
    if (iequals_ascii(kind, "Master")) {
      std::string v;
      out->master.section = section;
      if (!get("Fail", &v) || parse_fails(v, &out->master.fails, &why)) continue;
      if (error) *error = "[" + section + "] " + why;
      *out = RecorderList{};
      return false;
    }
    bool ok = iequals_ascii(kind, "Recorder");
    if (!ok) why = "unknown section kind (Recorder or Master)";
    Recorder r;
    if (ok) ok = parse_recorder(section, get, &r, &why);
    if (ok) {
      for (const Recorder& o : out->recorders)
        if (iequals_ascii(o.id, r.id)) ok = false, why = "Id= used twice";
    }
    if (!ok) {
      if (error) *error = "[" + section + "] " + why;
      *out = RecorderList{};
      return false;
    }
    out->recorders.push_back(std::move(r));
  }
  return true;
}

std::string recorder_list_path() { return runtime_root() + "/recorders.ini"; }

bool load_recorder_list(RecorderList* out, std::string* error) {
  std::FILE* f = std::fopen(recorder_list_path().c_str(), "rb");
  if (!f) {
    *out = RecorderList{};
    return true;
  }
  std::string text;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
  std::fclose(f);
  return parse_recorder_list(text, out, error);
}

bool update_recorder(const std::string& section, const std::vector<std::pair<std::string, std::string>>& keys) {
  return profile::update(recorder_list_path(), [&](profile::IniFile& ini) {
    const std::u16string s = to_utf16(section);
    if (!ini.has_section(s)) return false;
    for (const auto& [k, v] : keys) {
      if (v.empty())
        ini.remove_key(s, to_utf16(k));
      else
        ini.set(s, to_utf16(k), to_utf16(v));
    }
    return true;
  });
}

std::string image_path(const Recorder& r) {
  if (!r.image.empty() && (r.image[0] == '/' || (r.image.size() > 1 && r.image[1] == ':') || r.image[0] == '\\'))
    return map_path(r.image);
  return runtime_root() + "/" + r.image;
}

bool should_fail(const Recorder& r, std::string_view call, HRESULT* hr) {
  static std::map<std::string, int>* counts = new std::map<std::string, int>;
  for (const FailRule& f : r.fails) {
    if (f.call != call) continue;
    if (f.count >= 0) {
      CAutoLock l(&fail_lock());
      int& n = (*counts)[runtime_root() + "|" + r.id + "|" + f.call];
      if (n >= f.count) continue;
      ++n;
    }
    *hr = f.hr;
    return true;
  }
  return false;
}

bool read_layout(const Recorder& r, uint64_t medium_bytes, const BlockReader& read, MediumLayout* out,
                 std::string* error) {
  *out = MediumLayout{};
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (medium_bytes % kBlockSize) return fail("the image is not a whole number of blocks");
  const uint64_t blocks = medium_bytes / kBlockSize;
  if (blocks > r.capacity) return fail("the image is larger than the medium");
  if (r.state == State::Blank) {
    if (!r.sessions.empty()) return fail("a blank medium lists sessions");
    return true;
  }
  if (r.sessions.empty()) return fail("no session on a written medium");
  uint8_t pvd[kBlockSize];
  uint64_t end = 0;
  for (size_t i = 0; i < r.sessions.size(); ++i) {
    const uint64_t start = r.sessions[i];
    if (start < end) return fail("session " + std::to_string(i + 1) + " starts inside the one before");
    if (start + 17 > blocks) return fail("session " + std::to_string(i + 1) + " lies past the image's end");
    if (!read(uint32_t(start + 16), pvd)) return fail("cannot read session " + std::to_string(i + 1));
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1)
      return fail("session " + std::to_string(i + 1) + " has no primary volume descriptor");
    const uint32_t size = le32(pvd + 80);
    if (size != be32(pvd + 84)) return fail("session " + std::to_string(i + 1) + " has two volume sizes");
    if (size <= start + 16 || size > blocks) return fail("session " + std::to_string(i + 1) + " has a bad volume size");
    end = size;
  }
  out->used_blocks = uint32_t(blocks);
  return true;
}

}  // namespace velk::recorders
