// The installed-transform list reader.
#include "mf_list.h"

#include <fstream>
#include <sstream>

#include "mfapi.h"
#include "objbase.h"
#include "velk_platform.h"

namespace velk::mf {

namespace {

// {6CA50344-051A-4DED-9779-A43305165E35}
constexpr GUID kH264EncoderClsid = {0x6ca50344, 0x051a, 0x4ded, {0x97, 0x79, 0xa4, 0x33, 0x05, 0x16, 0x5e, 0x35}};

// Carriage returns are cut from the end only, which is enough for files with CRLF line ends, as
// the list is read in binary mode.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ParseGuid(std::string_view v, GUID* g) {
  // 38 characters are the 36 of the hyphenated form plus two braces.
  if (v.size() != 38 || v.front() != '{' || v.back() != '}') return false;
  std::u16string w(v.begin(), v.end());
  return SUCCEEDED(CLSIDFromString(reinterpret_cast<LPCOLESTR>(w.c_str()), g));
}

bool ParseFlag(std::string_view v, bool* b) {
  if (v != "0" && v != "1") return false;
  *b = v == "1";
  return true;
}

bool ParseFourcc(std::string_view v, GUID* g) {
  if (v.size() != 4) return false;
  *g = MFVideoFormat_H264;
  // The first character lands in the lowest byte: "H264" gives 0x34363248. The rest of the GUID is
  // the tail that FOURCC video subtypes share, taken from MFVideoFormat_H264.
  g->Data1 = uint32_t(uint8_t(v[0])) | uint32_t(uint8_t(v[1])) << 8 | uint32_t(uint8_t(v[2])) << 16 |
             uint32_t(uint8_t(v[3])) << 24;
  return true;
}

bool ParseBytes(std::string_view v, uint32_t* n) {
  // Eight digits at most, so the largest value is 99,999,999 and the sum below cannot overflow 32
  // bits.
  if (v.empty() || v.size() > 8) return false;
  uint32_t r = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    r = r * 10 + uint32_t(c - '0');
  }
  *n = r;
  return true;
}

bool SetKey(std::string_view key, std::string_view v, TransformEntry* e, bool* hasClsid) {
  // An unreadable Clsid also clears the flag, so its section is dropped when the failure closes
  // it. A bad value for another key keeps the section if its Clsid was read.
  if (key == "Clsid") return *hasClsid = ParseGuid(v, &e->clsid);
  if (key == "Category") return ParseGuid(v, &e->category);
  if (key == "Output") return ParseFourcc(v, &e->output);
  if (key == "Async") return ParseFlag(v, &e->async);
  if (key == "FailOutput") return ParseFlag(v, &e->failOutput);
  if (key == "Filler") return ParseBytes(v, &e->filler);
  if (key == "Refuse") {
    if (v == "Input") return e->refuseInput = true;
    if (v == "Output") return e->refuseOutput = true;
    return false;
  }
  return false;
}

}  // namespace

TransformEntry DefaultH264Encoder() {
  TransformEntry e;
  e.clsid = kH264EncoderClsid;
  e.category = MFT_CATEGORY_VIDEO_ENCODER;
  e.output = MFVideoFormat_H264;
  return e;
}

bool ParseTransformList(std::string_view text, std::vector<TransformEntry>* out, std::string* error) {
  out->clear();
  TransformEntry cur;
  bool open = false, hasClsid = false;
  // Stores the section being read, if it has a Clsid; one without is skipped silently. It runs at
  // the next header, at the end of the text and on failure, so keys read before a damaged line
  // still count.
  auto close = [&] {
    if (open && hasClsid) out->push_back(cur);
    open = hasClsid = false;
  };
  auto fail = [&](size_t line, const char* why) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    close();
    return false;
  };
  size_t line = 0;
  while (!text.empty()) {
    ++line;
    const size_t nl = text.find('\n');
    const std::string_view raw = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (raw.empty() || raw.front() == ';' || raw.front() == '#') continue;
    if (raw.front() == '[') {
      if (raw != "[Transform]") return fail(line, "unknown section");
      close();
      // Keys a section leaves out keep the default category and output. The Clsid is blanked
      // because each section must name its own.
      cur = DefaultH264Encoder();
      cur.clsid = GUID{};
      open = true;
      continue;
    }
    const size_t eq = raw.find('=');
    if (!open || eq == std::string_view::npos) return fail(line, "not a key of a section");
    if (!SetKey(Trim(raw.substr(0, eq)), Trim(raw.substr(eq + 1)), &cur, &hasClsid)) return fail(line, "bad value");
  }
  close();
  return true;
}

std::vector<TransformEntry> InstalledTransforms() {
  char root[4096];
  VelkGetRuntimeRoot(root, sizeof root);
  std::ifstream in(std::string(root) + "/mftransforms.ini", std::ios::binary);
  // Only an absent file brings in the default encoder; a file with no sections gives an empty
  // list.
  if (!in) return {DefaultH264Encoder()};
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<TransformEntry> list;
  // The result is ignored on purpose of the contract: entries ahead of a damaged line remain
  // installed.
  ParseTransformList(text.str(), &list);
  return list;
}

}  // namespace velk::mf
