// Profile text: a small XML document, written and read back here alone.
//
//   <profile version="589824" name=".." description=".." id="{GUID}" storage="1">
//     <stream type="{GUID}" number="1" name=".." connection=".." bitrate=".." bufferwindow=".."
//             language=".." transport="0" maxkeyframespacing=".." quality="..">
//       <mediatype major="{GUID}" subtype="{GUID}" fixedsize="1" temporal="0" samplesize="0"
//                  formattype="{GUID}" format="HEX"/>
//       <extension id="{GUID}" datasize="14" info="HEX"/>
//       <property name=".." type="3" value="HEX"/>
//     </stream>
//   </profile>
//
// Text that XML cannot hold (control characters, lone surrogates) is
// written as name-utf16="HEX" (its UTF-16LE code units) instead.
//
// The reader takes exactly this shape (an XML declaration and comments
// between elements are skipped); every read is bounded by the text's
// length, and values are limited in size and count.
#include <cstdio>

#include "wm_core.h"

namespace velk::wmvcore {
namespace {

// --- writing ---------------------------------------------------------------

void put_ascii(std::u16string& out, const char* s) {
  while (*s) out.push_back(char16_t(BYTE(*s++)));
}

// Control characters become decimal references, so a line feed is written as "&#10;". An XML
// parser turns a raw line break or tab inside an attribute value into a space, and the reference
// keeps it. The double quote is escaped because Writer::attr puts values between double quotes.
void put_escaped(std::u16string& out, const std::u16string& s) {
  for (char16_t c : s) {
    switch (c) {
      case u'&': put_ascii(out, "&amp;"); break;
      case u'<': put_ascii(out, "&lt;"); break;
      case u'>': put_ascii(out, "&gt;"); break;
      case u'"': put_ascii(out, "&quot;"); break;
      default:
        if (c < 0x20) {
          char buf[16];
          snprintf(buf, sizeof buf, "&#%u;", unsigned(c));
          put_ascii(out, buf);
        } else {
          out.push_back(c);
        }
    }
  }
}

// The braced form is 38 characters long, so 40 bytes hold it with its terminator. Attrs::guid
// accepts exactly this length and dash layout, so the two must change together.
std::string guid_text(const GUID& g) {
  char buf[40];
  snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
           g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// The high nibble comes first, so the byte 0x0A gives "0A", and Attrs::hex reads pairs in the same
// order. An empty vector gives an empty string, which reads back as an empty vector.
std::string hex_text(const std::vector<BYTE>& b) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(b.size() * 2);
  for (BYTE x : b) {
    s.push_back(kHex[x >> 4]);
    s.push_back(kHex[x & 15]);
  }
  return s;
}

constexpr const char* kUtf16Suffix = "-utf16";

// Tells whether the text can stand in an XML 1.0 document. Of the control characters below 0x20
// just tab, line feed and carriage return pass, and U+FFFE and U+FFFF are refused.
bool xml_safe(const std::u16string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == 9 || c == 10 || c == 13 || (c >= 0x20 && c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD)) continue;
    // A high surrogate passes only with a low one right behind it, and the extra step skips that
    // second half. D83D DE00 is accepted, while D83D at the end of the text falls through to
    // false.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// Appends to one string and does not track nesting. open() leaves the start tag unfinished, so the
// caller adds the attributes next and then ends the tag itself with raw(">") or raw("/>").
class Writer {
 public:
  void open(const char* element) {
    put_ascii(out_, "<");
    put_ascii(out_, element);
  }
  void attr(const char* name, const std::u16string& v) {
    put_ascii(out_, " ");
    put_ascii(out_, name);
    put_ascii(out_, "=\"");
    put_escaped(out_, v);
    put_ascii(out_, "\"");
  }
  // Widens byte by byte, which is right for ASCII. The callers here pass decimal numbers, GUID
  // text and hex digits.
  void attr(const char* name, const std::string& v) { attr(name, std::u16string(v.begin(), v.end())); }
  // Text XML can hold goes in `name`; other text (control characters, lone
  // surrogates) as its UTF-16LE code units in hex in `name-utf16`.
  void text(const char* name, const std::u16string& v) {
    if (xml_safe(v)) return attr(name, v);
    // The low byte goes first whatever the host's byte order: U+0001 is stored as 01 00 and
    // written as "0100". Attrs::text joins the bytes again in that order.
    std::vector<BYTE> units;
    for (char16_t c : v) {
      units.push_back(BYTE(c & 0xFF));
      units.push_back(BYTE(c >> 8));
    }
    attr((std::string(name) + kUtf16Suffix).c_str(), hex_text(units));
  }
  void attr(const char* name, uint64_t v) { attr(name, std::to_string(v)); }
  void attr(const char* name, const GUID& g) { attr(name, guid_text(g)); }
  // Nothing is escaped here, so this is for literal markup and not for values from a profile.
  void raw(const char* s) { put_ascii(out_, s); }
  // Moves the text out, so the writer is finished after this call.
  std::u16string take() { return std::move(out_); }

 private:
  std::u16string out_;
};

}  // namespace

// Numbers go out in decimal, GUIDs in braces, and format, info and property bytes in hex.
// Attribute names must match the lists given to Attrs in the reading half, because a name missing
// there makes the whole profile unreadable.
std::u16string write_profile_text(const ProfileData& p) {
  Writer w;
  w.open("profile");
  w.attr("version", uint64_t(p.version));
  w.text("name", p.name);
  w.text("description", p.description);
  w.attr("id", p.id);
  w.attr("storage", uint64_t(p.storage));
  w.raw(">\r\n");
  for (const StreamData& s : p.streams) {
    w.raw("  ");
    w.open("stream");
    w.attr("type", s.type);
    w.attr("number", uint64_t(s.number));
    w.text("name", s.name);
    w.text("connection", s.connection);
    w.attr("bitrate", uint64_t(s.bitrate));
    w.attr("bufferwindow", uint64_t(s.buffer_window));
    w.text("language", s.language);
    w.attr("transport", uint64_t(s.transport));
    w.attr("maxkeyframespacing", uint64_t(s.max_key_spacing));
    w.attr("quality", uint64_t(s.quality));
    w.raw(">\r\n");
    // Without a media type the element is left out altogether, and read_child then does not run
    // for it, so has_media_type stays at its default on reading.
    if (s.has_media_type) {
      w.raw("    ");
      w.open("mediatype");
      w.attr("major", s.major);
      w.attr("subtype", s.subtype);
      // A BOOL may hold any nonzero value, but the reader takes nothing above 1, so both flags are
      // reduced to 0 or 1.
      w.attr("fixedsize", uint64_t(s.fixed_size ? 1 : 0));
      w.attr("temporal", uint64_t(s.temporal ? 1 : 0));
      w.attr("samplesize", uint64_t(s.sample_size));
      w.attr("formattype", s.format_type);
      w.attr("format", hex_text(s.format));
      w.raw("/>\r\n");
    }
    for (const DataUnitExtension& e : s.extensions) {
      w.raw("    ");
      w.open("extension");
      w.attr("id", e.id);
      w.attr("datasize", uint64_t(e.data_size));
      w.attr("info", hex_text(e.info));
      w.raw("/>\r\n");
    }
    // The type number travels beside the raw bytes, since the bytes alone do not tell a DWORD from
    // a BOOL. On a little-endian host a DWORD of 5 is written as "05000000".
    for (const Property& pr : s.props.items()) {
      w.raw("    ");
      w.open("property");
      w.text("name", pr.name);
      w.attr("type", uint64_t(pr.value.type));
      w.attr("value", hex_text(pr.value.bytes));
      w.raw("/>\r\n");
    }
    w.raw("  </stream>\r\n");
  }
  w.raw("</profile>\r\n");
  return w.take();
}

// --- reading ---------------------------------------------------------------

namespace {

constexpr HRESULT kBad = NS_E_INVALID_PROFILE_CONTENTS;
// A stream carries the most attributes, ten, so this must grow if the shape gains more than six
// there.
constexpr size_t kMaxAttrs = 16;
// Hex takes two characters per byte, so a block of kMaxBlock bytes still fits, with 16 characters
// to spare.
constexpr size_t kMaxAttrValue = 2 * kMaxBlock + 16;
// Matches the limit in StreamConfig::AddDataUnitExtension, so a full set of extensions added there
// can be read back.
constexpr size_t kMaxExtensions = 255;
constexpr size_t kMaxProperties = 1024;

struct Attr {
  std::string name;
  std::u16string value;
};

// Filled by Reader::open, which appends to the name and the attributes and does not reset them, so
// each call needs a fresh Element.
struct Element {
  std::string name;
  std::vector<Attr> attrs;
  bool empty = false;  // "/>"
};

bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool is_name_char(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' ||
         c == u':' || c == u'.';
}

// A forward-only cursor over text it does not own, so the text must outlive the reader. i_ stays
// at or below n_, since every step forward follows a bounds check. After a failure the position is
// left where parsing stopped, and the callers give up instead of trying again.
class Reader {
 public:
  Reader(const char16_t* s, size_t n) : s_(s), n_(n) {}

  bool at_end() const { return i_ >= n_; }

  // Compares without moving the cursor. The bounds test comes before each read, so a literal that
  // would run past the end simply does not match.
  bool starts(const char* lit) const {
    size_t k = 0;
    for (; lit[k]; ++k)
      if (i_ + k >= n_ || s_[i_ + k] != char16_t(BYTE(lit[k]))) return false;
    return true;
  }

  // Skips until `lit` has been passed; false when the text ends first.
  bool skip_past(const char* lit) {
    size_t len = strlen(lit);
    while (i_ < n_) {
      if (starts(lit)) {
        i_ += len;
        return true;
      }
      ++i_;
    }
    return false;
  }

  // White space, comments and (at the start) an XML declaration.
  bool skip_misc() {
    for (;;) {
      while (i_ < n_ && is_space(s_[i_])) ++i_;
      if (starts("<!--")) {
        // The opening four characters are passed first so that their dashes cannot count towards
        // the end mark. For "<!-->" only ">" remains, and the search goes on for a full "-->".
        i_ += 4;
        if (!skip_past("-->")) return false;
      } else if (starts("<?")) {
        i_ += 2;
        if (!skip_past("?>")) return false;
      } else {
        return true;
      }
    }
  }

  // Reads one start tag with all its attributes and leaves the cursor behind it. A closing tag is
  // refused, and so is "<!DOCTYPE", because "!" cannot start a name; entities beyond the built-in
  // ones can therefore not be declared.
  HRESULT open(Element& e) {
    if (!skip_misc() || !starts("<") || starts("</")) return kBad;
    ++i_;
    if (!name(e.name)) return kBad;
    for (;;) {
      // Remembers where the white space began, to tell whether there was any before the next
      // attribute.
      size_t before = i_;
      while (i_ < n_ && is_space(s_[i_])) ++i_;
      if (starts("/>")) {
        i_ += 2;
        e.empty = true;
        return S_OK;
      }
      if (starts(">")) {
        ++i_;
        return S_OK;
      }
      // An attribute must be set off by white space: in a="1"b="2" the cursor has not moved since
      // the first value, so the tag is refused. The tag ends are tested before this, which lets
      // "<a/>" through.
      if (i_ == before || e.attrs.size() >= kMaxAttrs) return kBad;
      Attr a;
      if (!name(a.name)) return kBad;
      // A repeated name is refused here because Attrs::find returns the first match and would
      // silently hide the second value.
      for (const Attr& o : e.attrs)
        if (o.name == a.name) return kBad;
      while (i_ < n_ && is_space(s_[i_])) ++i_;
      if (!starts("=")) return kBad;
      ++i_;
      while (i_ < n_ && is_space(s_[i_])) ++i_;
      HRESULT hr = value(a.value);
      if (FAILED(hr)) return hr;
      e.attrs.push_back(std::move(a));
    }
  }

  // "</name>" after the children of an element.
  bool close(const std::string& element) {
    if (!skip_misc() || !starts("</")) return false;
    i_ += 2;
    std::string n;
    // The closing name must equal the opening one exactly, case included, which is what keeps
    // elements properly nested.
    if (!name(n) || n != element) return false;
    while (i_ < n_ && is_space(s_[i_])) ++i_;
    if (!starts(">")) return false;
    ++i_;
    return true;
  }

  // Also false when the text ends or a comment is left open. The child loops then call open(),
  // which fails on the same spot, so truncated text ends them with an error and not an endless
  // loop.
  bool at_close() { return skip_misc() && starts("</"); }

 private:
  // Stops at 64 characters and then fails if another name character follows, so a long name is
  // refused and not cut. The cast to char loses nothing, since is_name_char admits ASCII alone.
  bool name(std::string& out) {
    while (i_ < n_ && is_name_char(s_[i_]) && out.size() < 64) out.push_back(char(s_[i_++]));
    return !out.empty() && (i_ >= n_ || !is_name_char(s_[i_]));
  }

  // Takes either kind of quote and ends at the same kind, so the other may appear inside. A raw
  // "<" is refused, as XML requires.
  HRESULT value(std::u16string& out) {
    if (i_ >= n_ || (s_[i_] != u'"' && s_[i_] != u'\'')) return kBad;
    char16_t quote = s_[i_++];
    while (i_ < n_ && s_[i_] != quote) {
      // Tested before each addition, so memory use stays bounded even when the closing quote is
      // missing.
      if (out.size() >= kMaxAttrValue) return kBad;
      char16_t c = s_[i_];
      if (c == u'<') return kBad;
      if (c != u'&') {
        out.push_back(c);
        ++i_;
        continue;
      }
      HRESULT hr = entity(out);
      if (FAILED(hr)) return hr;
    }
    if (i_ >= n_) return kBad;
    ++i_;
    return S_OK;
  }

  // Decodes one reference at the cursor. The result is not scanned again, so "&amp;lt;" gives the
  // text "&lt;" and not "<".
  HRESULT entity(std::u16string& out) {
    static const struct {
      const char* text;
      char16_t c;
    } kNamed[] = {{"&lt;", u'<'}, {"&gt;", u'>'}, {"&amp;", u'&'}, {"&quot;", u'"'}, {"&apos;", u'\''}};
    for (const auto& e : kNamed) {
      if (starts(e.text)) {
        i_ += strlen(e.text);
        out.push_back(e.c);
        return S_OK;
      }
    }
    if (!starts("&#")) return kBad;
    i_ += 2;
    bool hex = i_ < n_ && s_[i_] == u'x';
    if (hex) ++i_;
    uint32_t cp = 0;
    size_t digits = 0;
    while (i_ < n_ && s_[i_] != u';') {
      char16_t c = s_[i_++];
      unsigned d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else return kBad;
      cp = cp * (hex ? 16 : 10) + d;
      // Checked after every digit, so cp is at most 0x10FFFF before the next multiplication and
      // cannot overflow 32 bits. Leading zeros count towards the eight digits.
      if (++digits > 8 || cp > 0x10FFFF) return kBad;
    }
    if (i_ >= n_ || digits == 0 || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
    ++i_;
    // Above the basic plane the code point is split into two units. For "&#x1F600;" the rest is
    // 0xF600, whose top bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    return S_OK;
  }

  const char16_t* s_;
  size_t n_;
  size_t i_ = 0;
};

// The attributes of one element, each taken at most once; unknown ones
// make the element invalid.
class Attrs {
 public:
  // Keeps a reference to the element, which must outlive this object. A bad name is just noted
  // here, so the caller must ask bad() before it uses the values.
  Attrs(const Element& e, std::initializer_list<const char*> known) : e_(e) {
    for (const Attr& a : e.attrs) {
      std::string base = a.name;
      const size_t sl = strlen(kUtf16Suffix);
      // The suffix is cut off before the lookup, so the lists of known names hold base names
      // alone. It is allowed on the four text attributes; "number-utf16" marks the element as bad.
      if (base.size() > sl && base.compare(base.size() - sl, sl, kUtf16Suffix) == 0) {
        base.resize(base.size() - sl);
        if (base != "name" && base != "description" && base != "connection" && base != "language") bad_ = true;
      }
      bool ok = false;
      for (const char* k : known) ok = ok || base == k;
      if (!ok) bad_ = true;
    }
  }
  bool bad() const { return bad_; }

  const std::u16string* find(const char* name) const {
    for (const Attr& a : e_.attrs)
      if (a.name == name) return &a.value;
    return nullptr;
  }
  // Absent optional text returns true and leaves `out` as it was. The readers below follow the
  // same rule, so defaults set beforehand survive.
  bool text(const char* name, std::u16string& out, bool required = false) {
    const std::u16string* v = find(name);
    std::string coded = std::string(name) + kUtf16Suffix;
    if (const std::u16string* h = find(coded.c_str())) {
      std::vector<BYTE> units;
      // Plain and coded forms together are refused as ambiguous. Four hex digits make one code
      // unit, so the length test also guarantees an even byte count for the pairs read below.
      if (v || h->size() % 4 || h->size() > 4 * kMaxText || !hex(coded.c_str(), units)) return false;
      out.clear();
      for (size_t i = 0; i < units.size(); i += 2) out.push_back(char16_t(units[i] | units[i + 1] << 8));
      return true;
    }
    if (!v) return !required;
    if (v->size() > kMaxText) return false;
    out = *v;
    return true;
  }
  // Takes plain decimal digits, with no sign or white space. `max` must fit in T, because the
  // final cast does not check.
  template <class T>
  bool number(const char* name, T& out, uint64_t max, bool required = false) {
    const std::u16string* v = find(name);
    if (!v) return !required;
    if (v->empty() || v->size() > 20) return false;
    uint64_t x = 0;
    for (char16_t c : *v) {
      if (c < u'0' || c > u'9') return false;
      uint64_t d = uint64_t(c - u'0');
      // Tests x * 10 + d against max without computing it. With max 100, "101" reaches x = 10 and
      // d = 1, and 10 is above 99 / 10 = 9, so it is refused. The first test keeps max - d from
      // wrapping below zero.
      if (d > max || x > (max - d) / 10) return false;
      x = x * 10 + d;
    }
    out = T(x);
    return true;
  }
  bool guid(const char* name, GUID& out, bool required = false) {
    const std::u16string* v = find(name);
    if (!v) return !required;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (v->size() != 38 || (*v)[0] != u'{' || (*v)[37] != u'}') return false;
    BYTE b[16];
    size_t k = 0;
    // k counts hex digits. Every group has an even number of them, so a pair does not straddle a
    // dash.
    for (size_t i = 1; i < 37 && k < 32;) {
      if (i == 9 || i == 14 || i == 19 || i == 24) {
        if ((*v)[i] != u'-') return false;
        ++i;
        continue;
      }
      int hi = nibble((*v)[i]), lo = nibble((*v)[i + 1]);
      if (hi < 0 || lo < 0) return false;
      b[k / 2] = BYTE(hi << 4 | lo);
      k += 2;
      i += 2;
    }
    if (k != 32) return false;
    // The text shows the first three fields with their highest digits first, so "12345678" becomes
    // bytes 12 34 56 78 and then 0x12345678 on any host.
    out.Data1 = DWORD(b[0]) << 24 | DWORD(b[1]) << 16 | DWORD(b[2]) << 8 | b[3];
    out.Data2 = WORD(b[4] << 8 | b[5]);
    out.Data3 = WORD(b[6] << 8 | b[7]);
    memcpy(out.Data4, b + 8, 8);
    return true;
  }
  // A bad digit leaves `out` partly filled; the callers then drop the whole profile.
  bool hex(const char* name, std::vector<BYTE>& out) {
    const std::u16string* v = find(name);
    if (!v) return true;
    if (v->size() % 2 || v->size() > 2 * kMaxBlock) return false;
    out.resize(v->size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      int hi = nibble((*v)[2 * i]), lo = nibble((*v)[2 * i + 1]);
      if (hi < 0 || lo < 0) return false;
      out[i] = BYTE(hi << 4 | lo);
    }
    return true;
  }

 private:
  static int nibble(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  const Element& e_;
  bool bad_ = false;
};

// Reads what belongs to one child whose start tag has been taken, then its closing tag if it was
// not self-closed. Children may come in any order, but a second mediatype is refused.
HRESULT read_child(Reader& r, const Element& e, StreamData& s) {
  if (e.name == "mediatype") {
    Attrs a(e, {"major", "subtype", "fixedsize", "temporal", "samplesize", "formattype", "format"});
    if (s.has_media_type || a.bad()) return kBad;
    DWORD fixed = 0, temporal = 0;
    if (!a.guid("major", s.major, true) || !a.guid("subtype", s.subtype, true) ||
        !a.guid("formattype", s.format_type, true) || !a.number("fixedsize", fixed, 1) ||
        !a.number("temporal", temporal, 1) || !a.number("samplesize", s.sample_size, 0xFFFFFFFFu) ||
        !a.hex("format", s.format))
      return kBad;
    s.fixed_size = BOOL(fixed);
    s.temporal = BOOL(temporal);
    s.has_media_type = true;
  } else if (e.name == "extension") {
    Attrs a(e, {"id", "datasize", "info"});
    DataUnitExtension x;
    if (a.bad() || s.extensions.size() >= kMaxExtensions || !a.guid("id", x.id, true) ||
        !a.number("datasize", x.data_size, 0xFFFF) || !a.hex("info", x.info))
      return kBad;
    s.extensions.push_back(std::move(x));
  } else if (e.name == "property") {
    Attrs a(e, {"name", "type", "value"});
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> value;
    if (a.bad() || s.props.items().size() >= kMaxProperties || !a.text("name", name, true) ||
        !a.number("type", type, WMT_TYPE_GUID, true) || !a.hex("value", value))
      return kBad;
    // PropertyBag::set takes a zero-terminated name, so a name with an embedded zero would be
    // stored cut short. set() also checks that the byte count fits the type; a repeated name
    // replaces the earlier value.
    if (name.find(u'\0') != std::u16string::npos || FAILED(s.props.set(name.c_str(), WMT_ATTR_DATATYPE(type),
                                                                          value.data(), DWORD(value.size()))))
      return kBad;
  } else {
    return kBad;
  }
  if (!e.empty && !r.close(e.name)) return kBad;
  return S_OK;
}

// Builds the stream in a local and adds it to the profile last, so a stream that fails anywhere is
// not added.
HRESULT read_stream(Reader& r, const Element& e, ProfileData& p) {
  Attrs a(e, {"type", "number", "name", "connection", "bitrate", "bufferwindow", "language", "transport",
              "maxkeyframespacing", "quality"});
  StreamData s;
  DWORD transport = 0;
  if (a.bad() || !a.guid("type", s.type, true) || !a.number("number", s.number, 0xFFFF, true) ||
      !a.text("name", s.name) || !a.text("connection", s.connection) || !a.number("bitrate", s.bitrate, 0xFFFFFFFFu) ||
      !a.number("bufferwindow", s.buffer_window, 0xFFFFFFFFu) || !a.text("language", s.language) ||
      !a.number("transport", transport, 1) || !a.number("maxkeyframespacing", s.max_key_spacing, INT64_MAX) ||
      !a.number("quality", s.quality, 100))
    return kBad;
  s.transport = WMT_TRANSPORT_TYPE(transport);
  if (!e.empty) {
    while (!r.at_close()) {
      Element child;
      HRESULT hr = r.open(child);
      if (FAILED(hr)) return hr;
      hr = read_child(r, child, s);
      if (FAILED(hr)) return hr;
    }
    if (!r.close(e.name)) return kBad;
  }
  // Runs once the children are in, so it sees the complete stream next to those already accepted.
  // Its own error code is replaced by the one for bad contents.
  if (FAILED(check_new_stream(p, s))) return kBad;
  p.streams.push_back(std::move(s));
  return S_OK;
}

}  // namespace

// `length` counts UTF-16 code units and no terminator is needed. One that is counted in makes the
// read fail, since a zero is not white space.
HRESULT read_profile_text(const char16_t* text, size_t length, ProfileData& out) {
  if (!text) return E_POINTER;
  Reader r(text, length);
  Element root;
  HRESULT hr = r.open(root);
  if (FAILED(hr)) return hr;
  if (root.name != "profile") return kBad;
  Attrs a(root, {"version", "name", "description", "id", "storage"});
  ProfileData p;
  // Storage may be missing and then keeps this value; the version is required.
  DWORD version = 0, storage = WMT_Storage_Format_V1;
  if (a.bad() || !a.number("version", version, 0xFFFFFFFFu, true) || !known_version(version) ||
      !a.text("name", p.name) || !a.text("description", p.description) || !a.guid("id", p.id) ||
      !a.number("storage", storage, 1))
    return kBad;
  p.version = WMT_VERSION(version);
  p.storage = WMT_STORAGE_FORMAT(storage);
  if (!root.empty) {
    while (!r.at_close()) {
      Element e;
      hr = r.open(e);
      if (FAILED(hr)) return hr;
      if (e.name != "stream" || p.streams.size() >= 127) return kBad;
      hr = read_stream(r, e, p);
      if (FAILED(hr)) return hr;
    }
    if (!r.close(root.name)) return kBad;
  }
  // Only white space, comments and the like may follow the root element.
  if (!r.skip_misc() || !r.at_end()) return kBad;
  // The caller's profile is replaced here at the very end, so a failed read leaves it untouched.
  out = std::move(p);
  return S_OK;
}

}  // namespace velk::wmvcore
