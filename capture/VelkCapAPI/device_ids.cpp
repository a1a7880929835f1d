/*
 * Recognises cards and reads facts about them from text alone: device paths, friendly names and
 * type numbers. One group of functions cuts the hardware id or the instance id out of a path, and
 * hardware ids are compared with the tables in velk_card_ids.h. Another picks channel numbers and
 * the secondary mark out of friendly names by word position. The rest look up names in a constant
 * table. Nothing here opens a device or keeps state between calls.
 */
#include "device_ids.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "velk_card_ids.h"

namespace VelkCapAPI {

namespace {

using velk::cardids::IdKind;

// Without `exact` the id is a prefix of `text`. Only the id is lowered, so text matches as written
// in the table or all in lower case, but not in some other mix. An id longer than `text` fails at
// its terminator.
bool SameText(const char* text, const char* id, bool exact, bool lower) {
  size_t n = std::strlen(id);
  if (exact && n != kHardwareIdChars) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(id[i]))) : id[i];
    if (text[i] != c) return false;
  }
  return true;
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Word `index` (0-based, blank-separated) of `text` as [begin, end).
bool FindWord(const char* text, int index, const char** begin, const char** end) {
  const char* p = text;
  for (int w = 0;; ++w) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return false;
    const char* start = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (w == index) {
      *begin = start;
      *end = p;
      return true;
    }
  }
}

// A leading decimal number of [p, end) as %d reads it; false when there is
// none or it leaves 32 bits.
bool ReadNumber(const char*& p, const char* end, int32_t* out) {
  // On success `p` is left at the first character after the digits, which NumberOfWord uses to
  // look for a dash. Text after the number is accepted, so "3)" reads as 3.
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (p >= end || !std::isdigit(static_cast<unsigned char>(*p))) return false;
  long long v = 0;
  for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + (*p - '0');
    // Checked after each digit, so `v` cannot overflow however long the number is. The magnitude
    // is limited before the sign is applied, so -2147483648 is refused as well.
    if (v > INT_MAX) return false;
  }
  *out = static_cast<int32_t>(negative ? -v : v);
  return true;
}

// Returns -1 when the word or its number is missing. With `afterDash` the word must have the form
// "1-4", which gives 4; a plain "1" gives -1.
int32_t NumberOfWord(const char* name, int index, bool afterDash) {
  const char *b, *e;
  if (!FindWord(name, index, &b, &e)) return -1;
  int32_t v = -1;
  if (!ReadNumber(b, e, &v)) return -1;
  if (!afterDash) return v;
  if (b >= e || *b != '-') return -1;
  ++b;
  return ReadNumber(b, e, &v) ? v : -1;
}

// `label` is the short model name and `display` the full one. Display names are not unique: types
// 23 and 24 share one, so a type cannot be found from its display name.
struct TypeName {
  int32_t type;
  const char16_t* label;
  const char16_t* display;
};

constexpr TypeName kTypeNames[] = {
    {1, u"K07", u"Velkora K07 PCIe HD Capture Device"},
    {2, u"K08", u"Velkora K08 PCIe HD Capture Device"},
    {3, u"K03", u"Velkora K03 PCIe VGA Capture Device"},
    {4, u"K03X", u"Velkora K03 Extreme PCIe HD Capture Device"},
    {6, u"K30D", u"Velkora K30 WDM Video Capture"},
    {7, u"K01D", u"Velkora K01 USB Capture Card"},
    {8, u"K06A", u"Velkora K06 PCIe SD Capture Device"},
    {9, u"K06B", u"Velkora K06 PCIe SD Capture Device"},
    {10, u"K30C", u"Velkora K30 WDM Video Capture"},
    {11, u"K02", u"Velkora K02 PCIe HD Capture Device"},
    {12, u"K09_X4_X8", u"Velkora K09 PCIe SD Capture Device"},
    {13, u"K05", u"Velkora K05 PCIe HD Capture Device"},
    {14, u"K04_X4", u"Velkora K04 PCIe SD Capture Device"},
    {15, u"K15", u"Velkora K15 PCIe HD SDI Capture Device"},
    {16, u"K04_PAL_SQ_X4", u"Velkora K04 PAL SQ PCIe SD Capture Device"},
    {17, u"K15_DUO", u"Velkora K15 PCIe HD SDI Duo Capture Device"},
    {18, u"K15_QUAD", u"Velkora K15 PCIe HD SDI Quad Capture Device"},
    {19, u"K10", u"Velkora K10 PCIe HD SDI Capture Device"},
    {20, u"K14", u"Velkora K14 USB HD Capture Device"},
    {21, u"K12", u"Velkora K12 PCIe HD Capture Device"},
    {22, u"K13", u"Velkora K13 PCIe HD Capture Device"},
    {23, u"K11", u"Velkora K11 PCIe HD Capture Device"},
    {24, u"K11B", u"Velkora K11 PCIe HD Capture Device"},
    {25, u"K16B", u"Velkora K16B PCIe SD Capture Device"},
    {26, u"K25B", u"Velkora K25B MiniCard Capture Card (3G-SDI)"},
    {27, u"K18B", u"Velkora K18B PCIe HD Capture Device"},
    {28, u"K29B", u"Velkora K29B USB HD Capture Device"},
    {29, u"K19_MN 4K", u"Velkora K19-MN 4K PCIe Capture Device"},
    {31, u"K17_SN", u"Velkora K17-SN PCIe HD Capture Device"},
    {32, u"K19-MN HD", u"Velkora K19-MN HD PCIe Capture Device"},
    {33, u"K19-MN SD", u"Velkora K19-MN SD PCIe Capture Device"},
    {34, u"K28_HN", u"Velkora K28-HN USB HD Capture Device"},
    {35, u"K19_HN 4K", u"Velkora K19-HN 4K PCIe Capture Device"},
    {36, u"K22_SN", u"Velkora K22-SN PCIe HD Capture Device"},
    {37, u"K17_HN", u"Velkora K17-HN PCIe HD Capture Device"},
    {38, u"K22_HN", u"Velkora K22-HN PCIe HD Capture Device"},
    {39, u"K23_A", u"Velkora K23_A mini-PCIe SD Capture Device"},
    {40, u"K24_H", u"Velkora K24-H mini-PCIe HD Capture Device"},
    {41, u"K21_HN", u"Velkora K21-HN PCIe HD Capture Device"},
    {42, u"K20_MN", u"Velkora K20-MN PCIe HD Capture Device"},
    {43, u"K27_H", u"Velkora K27-H HD Capture Device"},
    {44, u"K26_H", u"Velkora K26-H M.2 HD Capture Device"},
    {46, u"K20_M1", u"Velkora K20-M1 PCIe HD Capture Device"},
};

// Null for a number not in the table, such as 5, 30 or 45.
const TypeName* FindType(int32_t type) {
  for (const TypeName& t : kTypeNames)
    if (t.type == type) return &t;
  return nullptr;
}

}  // namespace

// The id is the fixed-length text after the first '#'. All three outputs may be null; `hardwareId`
// is filled as soon as the path has a long enough id, even if the result is false.
bool MatchHardwareIdRule(const char* path, int32_t* type, const char** label,
                         char (*hardwareId)[kHardwareIdChars + 1]) {
  if (!path) return false;
  const char* hash = std::strchr(path, '#');
  if (!hash) return false;
  const char* text = hash + 1;
  if (strnlen(text, kHardwareIdChars + 1) <= kHardwareIdChars - 1) return false;
  char id[kHardwareIdChars + 1];
  std::memcpy(id, text, kHardwareIdChars);
  id[kHardwareIdChars] = 0;
  if (hardwareId) std::memcpy(*hardwareId, id, sizeof id);
  // The first matching rule wins, so a longer, more specific prefix has to come before a shorter
  // one that also covers it.
  for (const auto& rule : velk::cardids::kHardwareIdRules) {
    bool exact = rule.kind == IdKind::PciExact;
    for (const char* candidate : rule.ids) {
      if (!candidate) continue;
      if (SameText(id, candidate, exact, false) || SameText(id, candidate, exact, true)) {
        if (type) *type = static_cast<int32_t>(rule.result);
        if (label) *label = rule.label;
        return true;
      }
    }
  }
  return false;
}

// Turns an interface path into the instance id that the configuration manager expects:
// "pci#ven_1234#5&1#{guid}" becomes "pci\ven_1234\5&1". The part from the last '#' on is dropped,
// and the bus name is taken to be three characters long. A result that does not fit is refused,
// not cut.
bool DeviceInstanceId(const char* path, char* out, size_t size) {
  if (!path || !out || size == 0) return false;
  const char* first = std::strchr(path, '#');
  // Three characters before the first '#' must exist.
  if (!first || first - path < 3) return false;
  const char* last = std::strrchr(path, '#');
  if (last == first) return false;
  const char* begin = first - 3;
  size_t n = static_cast<size_t>(last - begin);
  if (n + 1 > size) return false;
  for (size_t i = 0; i < n; ++i) out[i] = begin[i] == '#' ? '\\' : begin[i];
  out[n] = 0;
  return true;
}

// Word positions count from 0 and depend on the type. For type 12 the name "A B 3 C" gives 3, and
// for type 31 "A B C D 1-2" gives 2. Types without a channel number give -1, which
// InsertDeviceEntry sorts last.
int32_t ParseChannelNumber(int32_t type, const char* name) {
  if (!name) return -1;
  switch (type) {
    case 1: case 2: case 11: case 21: case 22:
      return NumberOfWord(name, 3, false);  // "%s %s %s %d"
    case 12: case 14: case 16: case 17: case 18:
      return NumberOfWord(name, 2, false);  // "%s %s %d %s"
    case 31: case 37: case 39:
      return NumberOfWord(name, 4, true);   // "%s %s %s %s %d-%d"
    case 36: case 38: case 41:
      return NumberOfWord(name, 5, false);  // "%s %s %s %s %s %d"
    default:
      return -1;
  }
}

// "Secondary" counts anywhere in the name, but HD only as a separate word: "K19-MN HD Capture" and
// "HD-SDI" match, "UHD" does not.
bool IsSecondaryDevice(const char* name) {
  if (!name) return false;
  if (std::strstr(name, "Secondary")) return true;
  for (const char* p = std::strstr(name, "HD"); p; p = std::strstr(p + 1, "HD")) {
    bool startsWord = p == name || !IsWordChar(p[-1]);
    bool endsWord = !IsWordChar(p[2]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

// Null for an unknown type; otherwise the text is a constant that the caller must not free.
const char16_t* DeviceDisplayName(int32_t type) {
  const TypeName* t = FindType(type);
  return t ? t->display : nullptr;
}

const char16_t* DeviceModelLabel(int32_t type) {
  const TypeName* t = FindType(type);
  return t ? t->label : nullptr;
}

// Unlike MatchHardwareIdRule, this compares case exactly as in the table. Every entry of
// kBdaHardwareIds must have at least kHardwareIdChars characters, since that many are compared.
bool IsDigitalCaptureDevicePath(const char* path) {
  if (!path) return false;
  const char* hash = std::strchr(path, '#');
  if (!hash) return false;
  const char* id = hash + 1;
  // At least the id's length must follow; nothing past the terminator is read.
  for (size_t i = 0; i < kHardwareIdChars; ++i)
    if (!id[i]) return false;
  for (const char* known : velk::cardids::kBdaHardwareIds)
    if (std::memcmp(id, known, kHardwareIdChars) == 0) return true;
  return false;
}

// Expects three words and then a number: "A B C 2" gives 2, while "A B 2" fills only three fields
// and gives 0. Each width of 259 leaves room for the terminator.
int ParseDigitalFilterNumber(const char* friendlyName) {
  if (!friendlyName) return 0;
  char maker[260], model[260], role[260];
  int number = 0;
  if (std::sscanf(friendlyName, "%259s %259s %259s %d", maker, model, role, &number) != 4) return 0;
  return number;
}

}  // namespace VelkCapAPI
