// The adapter declaration reader and the runtimes' call log.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "core/filelock.h"
#include "core/root.h"
#include "core/text.h"
#include "velk_gpu.h"
#include "win32/profile.h"

namespace velk::gpu {

namespace {

// Reads gpu.ini into an AdapterSet and answers questions about the result. load_adapter_file
// fetches the text and parse_adapter_file walks its sections, handing each to parse_adapter or
// parse_runtime together with a key lookup. The first bad value stops the reading and comes back
// as an error text, while an absent key leaves the field's default in place. The query methods
// combine the parsed flags and adapters; log_call stands apart and appends lines to gpu.log.
constexpr int kMaxDimension = 16384;
// Counted in UTF-8 bytes, not characters. The error text in parse_adapter repeats the number, so
// change both together.
constexpr size_t kMaxDescription = 99;

bool iequal(std::string_view a, std::string_view b) { return iequals_ascii(a, b); }
std::string trim(std::string_view s) { return trim_ascii(s); }

// Commas and white space both separate, and runs of them yield no empty words: "h264, hevc" gives
// two words, "," gives none.
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ',')) ++i;
    size_t b = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != ',') ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

// A whole number in [lo, hi], decimal or 0x hexadecimal.
bool parse_int(std::string_view s, int lo, int hi, int* out) {
  int base = 10;
  // The size test leaves a bare "0x" to the decimal path, where the trailing x makes it fail.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return false;
  // Parsed wider than int so that the range test sees the real value before the cast.
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The end test refuses trailing text such as "12abc". *out is written only on success, so a
  // default survives a bad value.
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

// The result tells whether the text was understood; the flag itself goes to *out, which is
// untouched on failure.
bool parse_flag(std::string_view s, bool* out) {
  if (s == "1" || iequal(s, "yes") || iequal(s, "true")) return *out = true, true;
  if (s == "0" || iequal(s, "no") || iequal(s, "false")) return *out = false, true;
  return false;
}

// "a<sep>b" as two whole numbers in [lo, hi].
bool parse_pair(std::string_view s, char sep, int lo, int hi, int* a, int* b) {
  // Splits at the first separator. *a may already be written when the second number turns out bad.
  const size_t at = s.find(sep);
  if (at == std::string_view::npos) return false;
  return parse_int(s.substr(0, at), lo, hi, a) && parse_int(s.substr(at + 1), lo, hi, b);
}

constexpr const char* kProfileNames[] = {"baseline",    "main",        "high",     "high444", "stereo", "svc",
                                         "progressive", "constrained", "hevcmain", "main10",  "frext"};

bool known_profile(std::string_view name) {
  for (const char* p : kProfileNames)
    if (iequal(name, p)) return true;
  return false;
}

// Needs Vendor=; the other keys are optional, because a failed lookup skips the parsing on the
// right of each &&. On false, *why is set and *a may be half filled, so the caller must drop it.
bool parse_adapter(const std::string& section, auto& get, Adapter* a, std::string* why) {
  std::string v;
  if (!get("Vendor", &v)) return *why = "needs Vendor=", false;
  if (iequal(v, "NVIDIA"))
    a->vendor = kVendorNvidia;
  else if (iequal(v, "AMD"))
    a->vendor = kVendorAmd;
  else if (iequal(v, "Intel"))
    a->vendor = kVendorIntel;
  else {
    int n = 0;
    // Other vendors are given by number: "0x1234" is stored as 4660.
    if (!parse_int(v, 0, 0xFFFF, &n)) return *why = "bad Vendor=" + v, false;
    a->vendor = uint32_t(n);
  }
  a->section = section;
  if (get("Description", &a->description) && a->description.size() > kMaxDescription)
    return *why = "Description= longer than 99 bytes", false;
  // Covers an absent key as well as an empty one.
  if (a->description.empty()) a->description = section;
  if (get("Compute", &v) && !parse_pair(v, '.', 0, 99, &a->compute_major, &a->compute_minor))
    return *why = "bad Compute=" + v, false;
  if (get("Codecs", &v)) {
    // The key replaces the defaults instead of adding to them: a codec not listed is off, and an
    // empty value turns both off.
    a->h264 = a->hevc = false;
    for (const std::string& c : split_words(v)) {
      if (iequal(c, "h264"))
        a->h264 = true;
      else if (iequal(c, "hevc"))
        a->hevc = true;
      else
        return *why = "bad Codecs= " + c, false;
    }
  }
  if (get("Profiles", &v)) {
    // An empty value leaves the list empty, which has_profile treats like no key at all.
    a->profiles = split_words(v);
    for (const std::string& p : a->profiles)
      if (!known_profile(p)) return *why = "unknown profile " + p, false;
  }
  if (get("MaxSize", &v) && !parse_pair(v, 'x', 16, kMaxDimension, &a->max_width, &a->max_height))
    return *why = "bad MaxSize=" + v, false;
  if (get("Levels", &v) &&
      (!parse_pair(v, '-', 1, 255, &a->level_min, &a->level_max) || a->level_min > a->level_max))
    return *why = "bad Levels=" + v, false;
  if (get("BFrames", &v) && !parse_int(v, 0, 16, &a->max_b_frames)) return *why = "bad BFrames=" + v, false;
  if (get("TenBit", &v) && !parse_flag(v, &a->ten_bit)) return *why = "bad TenBit=" + v, false;
  if (get("Yuv444", &v) && !parse_flag(v, &a->yuv444)) return *why = "bad Yuv444=" + v, false;
  if (get("Lossless", &v) && !parse_flag(v, &a->lossless)) return *why = "bad Lossless=" + v, false;
  if (get("Open", &v) && !parse_flag(v, &a->openable)) return *why = "bad Open=" + v, false;
  if (get("Argb", &v) && !parse_flag(v, &a->argb)) return *why = "bad Argb=" + v, false;
  if (get("FeatureLevel", &v)) {
    int major = 0, minor = 0;
    // Both halves share the range 0 to 12 in parse_pair, so the tighter limits, major from 9 and
    // minor up to 3, are tested here.
    if (!parse_pair(v, '.', 0, 12, &major, &minor) || major < 9 || minor > 3) return *why = "bad FeatureLevel=" + v, false;
    // Major in bits 12 and up, minor in bits 8 to 11: "11.1" becomes 0xB100.
    a->feature_level = (major << 12) | (minor << 8);
  }
  return true;
}

// Writes straight into the set, so several Runtime sections add up, and Missing= can set its flags
// but not clear them.
bool parse_runtime(auto& get, AdapterSet* set, std::string* why) {
  std::string v;
  if (get("Missing", &v)) {
    for (const std::string& r : split_words(v)) {
      if (iequal(r, "nvcuda"))
        set->nvcuda_missing = true;
      else if (iequal(r, "nvenc"))
        set->nvenc_missing = true;
      else if (iequal(r, "amf"))
        set->amf_missing = true;
      else
        return *why = "bad Missing= " + r, false;
    }
  }
  if (get("NoDevice", &v) && !parse_flag(v, &set->no_device)) return *why = "bad NoDevice=" + v, false;
  if (get("SessionRefused", &v) && !parse_flag(v, &set->session_refused))
    return *why = "bad SessionRefused=" + v, false;
  if (get("Stall", &v) && !parse_int(v, 0, 1 << 30, &set->stall_after)) return *why = "bad Stall=" + v, false;
  return true;
}

}  // namespace

// An explicit Profiles= list decides alone, whatever the codec flags say. Without one the answer
// follows from the codecs: "main10" needs hevc and ten_bit, "frext" hevc and yuv444, "high444"
// h264 and yuv444.
bool Adapter::has_profile(std::string_view name) const {
  if (!profiles.empty()) {
    for (const std::string& p : profiles)
      if (iequal(p, name)) return true;
    return false;
  }
  const bool hevc_profile = iequal(name, "hevcmain") || iequal(name, "main10") || iequal(name, "frext");
  if (hevc_profile) return hevc && (!iequal(name, "main10") || ten_bit) && (!iequal(name, "frext") || yuv444);
  // Names of the HEVC group have returned above; known_profile keeps an unknown name from passing
  // just because h264 is on.
  return h264 && (!iequal(name, "high444") || yuv444) && known_profile(name);
}

// The pointers lead into this set's adapters and hold only while that vector is neither changed
// nor destroyed.
std::vector<const Adapter*> AdapterSet::of_vendor(uint32_t vendor) const {
  std::vector<const Adapter*> out;
  for (const Adapter& a : adapters)
    if (a.vendor == vendor) out.push_back(&a);
  return out;
}

// With no_device the runtime counts as installed even though no NVIDIA adapter is declared.
bool AdapterSet::cuda_installed() const { return !nvcuda_missing && (no_device || !of_vendor(kVendorNvidia).empty()); }

bool AdapterSet::nvenc_installed() const { return !nvenc_missing && cuda_installed(); }

bool AdapterSet::amf_installed() const { return !amf_missing && !of_vendor(kVendorAmd).empty(); }

// Resets *out first. On failure it keeps the sections read before the bad one; error may be null.
bool parse_adapter_file(std::string_view text, AdapterSet* out, std::string* error) {
  *out = AdapterSet{};
  profile::IniFile ini = profile::IniFile::parse(std::string(text));
  for (const std::u16string& wsection : ini.sections()) {
    const std::string section = to_utf8(wsection);
    auto get = [&](const char* key, std::string* v) {
      std::u16string w;
      if (!ini.find(wsection, to_utf16(key), w)) return false;
      *v = trim(to_utf8(w));
      return true;
    };
    // The kind is the text up to the first space, "Adapter" for "Adapter 0"; without a space find
    // gives npos and substr takes the whole name.
    const std::string kind = section.substr(0, section.find(' '));
    std::string why;
    bool ok = true;
    if (iequal(kind, "Runtime")) {
      ok = parse_runtime(get, out, &why);
    } else if (iequal(kind, "Adapter")) {
      Adapter a;
      ok = parse_adapter(section, get, &a, &why);
      if (ok) out->adapters.push_back(std::move(a));
    } else {
      ok = false;
      why = "unknown section kind (Adapter or Runtime)";
    }
    if (!ok) {
      if (error) *error = "[" + section + "] " + why;
      return false;
    }
  }
  return true;
}

std::string adapter_file_path() { return runtime_root() + "/gpu.ini"; }

// A file that can't be read is no error: the set is then the default one and the result true.
bool load_adapter_file(AdapterSet* out, std::string* error) {
  std::string text;
  if (!read_file(adapter_file_path(), text)) {
    *out = AdapterSet{};
    return true;
  }
  return parse_adapter_file(text, out, error);
}

std::string call_log_path() { return runtime_root() + "/gpu.log"; }

// The mutex keeps lines of this process's threads apart. The file is opened and closed for each
// line, and a line is dropped silently when it can't be opened.
void log_call(std::string_view runtime, std::string_view line) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (std::FILE* f = std::fopen(call_log_path().c_str(), "ab")) {
    // The views need not end in a null character, hence the explicit lengths.
    std::fprintf(f, "%.*s %.*s\n", int(runtime.size()), runtime.data(), int(line.size()), line.data());
    std::fclose(f);
  }
}

}  // namespace velk::gpu
