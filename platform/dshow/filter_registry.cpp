/*
 * Stores filter descriptions in the registry and searches them. On registration,
 * filter_data_from_reg turns the caller's structure into a FilterData and encode_filter_data
 * flattens that into the bytes kept in the "FilterData" value. A search runs the other way:
 * find_matching_filters picks the categories, collect_category reads and decodes each instance in
 * them, and filter_matches tests the result against the query. Encoder and decoder must agree
 * field by field, because the record carries no field names or offsets. Entries that cannot be
 * read or decoded are skipped, so one bad registration does not stop a search.
 */
#include "dshow/filter_registry.h"

#include <algorithm>
#include <cstring>

#include "combaseapi.h"
#include "uuids.h"

namespace velk::dshow {

// ---------------------------------------------------------------------------
// Registry access

bool RegKey::open(const std::u16string& path) {
  // put() closes any key already held, so the same RegKey can be opened again without leaking a
  // handle.
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, put()) == ERROR_SUCCESS;
}

bool RegKey::create(const std::u16string& path) {
  return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, put(), nullptr) == ERROR_SUCCESS;
}

namespace {

// Asks for the size first, then reads. Another process may enlarge the value between the two
// calls, in which case the read reports ERROR_MORE_DATA with the new size and is tried again, four
// times at most. The final resize drops the excess if the value shrank instead.
bool query_value(HKEY key, const char16_t* name, DWORD* type, std::vector<BYTE>* data) {
  if (!key) return false;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    data->resize(size);
    DWORD got = size;
    LSTATUS st = RegQueryValueExW(key, name, nullptr, type, data->empty() ? nullptr : data->data(), &got);
    if (st == ERROR_SUCCESS) {
      data->resize(got);
      return true;
    }
    if (st != ERROR_MORE_DATA) return false;
    size = got;
  }
  return false;
}

}  // namespace

bool RegKey::read_string(const char16_t* name, std::u16string* out) const {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!query_value(h_, name, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // Registry strings are raw bytes and need not end in a terminator, so the length comes from the
  // byte count and trailing NULs are stripped afterwards. Eight bytes holding "abc" and its NUL
  // give four units, then three. An odd last byte is dropped by the division.
  std::u16string s(data.size() / sizeof(char16_t), u'\0');
  if (!s.empty()) std::memcpy(s.data(), data.data(), s.size() * sizeof(char16_t));
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  *out = std::move(s);
  return true;
}

bool RegKey::read_binary(const char16_t* name, std::vector<BYTE>* out) const {
  DWORD type = 0;
  // The data is read straight into out, so out may have changed even when the result is false
  // because the type is wrong.
  return query_value(h_, name, &type, out) && type == REG_BINARY;
}

bool RegKey::read_dword(const char16_t* name, DWORD* out) const {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!query_value(h_, name, &type, &data) || type != REG_DWORD || data.size() != sizeof(DWORD)) return false;
  std::memcpy(out, data.data(), sizeof(DWORD));
  return true;
}

bool RegKey::write_string(const char16_t* name, const std::u16string& value) const {
  // The byte count includes the terminating NUL, as REG_SZ requires: "abc" is stored as (3 + 1) *
  // 2 = 8 bytes.
  return RegSetValueExW(h_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

bool RegKey::write_binary(const char16_t* name, const std::vector<BYTE>& value) const {
  return RegSetValueExW(h_, name, 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size())) == ERROR_SUCCESS;
}

bool RegKey::write_dword(const char16_t* name, DWORD value) const {
  return RegSetValueExW(h_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
         ERROR_SUCCESS;
}

std::vector<std::u16string> RegKey::subkeys() const {
  std::vector<std::u16string> names;
  if (!h_) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR buf[256];
    // Must be reset on each round, because RegEnumKeyExW takes the buffer size in len and replaces
    // it with the length of the name it returned. A key name has at most 255 characters, so 256
    // leaves room for the terminator.
    DWORD len = 256;
    LSTATUS st = RegEnumKeyExW(h_, i, buf, &len, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_MORE_DATA) continue;  // a name longer than any key name may be
    if (st != ERROR_SUCCESS) break;
    names.emplace_back(buf, len);
  }
  return names;
}

bool parse_guid(const std::u16string& text, GUID* g) { return SUCCEEDED(IIDFromString(text.c_str(), g)); }

std::u16string instance_root(REFCLSID category) { return u"CLSID\\" + guid_text(category) + u"\\Instance"; }

std::u16string instance_path(REFCLSID category, const std::u16string& instance) {
  return instance_root(category) + u"\\" + instance;
}

// ---------------------------------------------------------------------------
// The FilterData record: little-endian 32-bit words and 16-byte GUIDs.
//   magic 'VFD2', version, merit, pin count, then per pin:
//   flags, instances, type count, medium count, has-category, category GUID,
//   name length in UTF-16 units and the name, the types (major, minor) and
//   the mediums (GUID, dw1, dw2).

namespace {

// Written low byte first, so the record starts with the characters V, F, D, 2 in that order.
constexpr DWORD kMagic = 0x32444656;  // "VFD2"
// Applied both when a description is accepted and when a record is decoded, so a corrupt count is
// refused before it can drive a long loop.
constexpr DWORD kMaxPins = 1024;
constexpr DWORD kMaxItems = 4096;

// Appends values byte by byte, low byte first, so the record depends neither on the machine's byte
// order nor on structure padding. A GUID takes 4 + 2 + 2 + 8 = 16 bytes.
class Writer {
 public:
  void u32(DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  void u16(WORD v) {
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
  }
  void guid(const GUID& g) {
    u32(g.Data1);
    u16(g.Data2);
    u16(g.Data3);
    out.insert(out.end(), g.Data4, g.Data4 + 8);
  }
  std::vector<BYTE> out;
};

// Mirror of Writer over a borrowed buffer, which must stay alive while the Reader is used. Each
// read checks the remaining length before it advances, so pos_ never passes n_ and the unsigned n_
// - pos_ cannot wrap. A guid that fails partway may already have consumed some fields, so the
// caller has to give up on the first false.
class Reader {
 public:
  Reader(const BYTE* p, size_t n) : p_(p), n_(n) {}
  bool u32(DWORD* v) {
    if (n_ - pos_ < 4 || pos_ > n_) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<DWORD>(p_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool u16(WORD* v) {
    if (n_ - pos_ < 2 || pos_ > n_) return false;
    *v = static_cast<WORD>(p_[pos_] | (p_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool guid(GUID* g) {
    if (!u32(&g->Data1) || !u16(&g->Data2) || !u16(&g->Data3) || n_ - pos_ < 8) return false;
    std::memcpy(g->Data4, p_ + pos_, 8);
    pos_ += 8;
    return true;
  }
  bool done() const { return pos_ == n_; }

 private:
  const BYTE* p_;
  size_t n_;
  size_t pos_ = 0;
};

GUID guid_or_null(const CLSID* p) { return p ? *p : GUID_NULL; }

// A null major or minor pointer means any type, and is stored as GUID_NULL, the wildcard that
// guid_matches looks for.
HRESULT copy_types(UINT n, const REGPINTYPES* types, PinData* pin) {
  if (n > kMaxItems) return E_INVALIDARG;
  if (n && !types) return E_POINTER;
  for (UINT i = 0; i < n; ++i) pin->types.emplace_back(guid_or_null(types[i].clsMajorType), guid_or_null(types[i].clsMinorType));
  return S_OK;
}

}  // namespace

// Works on a local FilterData and moves it to out only at the end, so out is unchanged on any
// error. dwVersion selects which member of the structure's union is valid, and it must be tested
// before the pin count or array is touched.
HRESULT filter_data_from_reg(const REGFILTER2* rf, FilterData* out) {
  if (!rf) return E_POINTER;
  FilterData fd;
  fd.version = rf->dwVersion;
  fd.merit = rf->dwMerit;
  if (rf->dwVersion == 1) {
    if (rf->cPins > kMaxPins) return E_INVALIDARG;
    if (rf->cPins && !rf->rgPins) return E_POINTER;
    for (ULONG i = 0; i < rf->cPins; ++i) {
      const REGFILTERPINS& p = rf->rgPins[i];
      PinData pin;
      // Version 1 pins describe themselves with separate booleans. Folding them into the version 2
      // flag bits lets the matching code test a single form: a pin with bRendered and bOutput set
      // gets both the renderer and the output bit.
      pin.flags = (p.bRendered ? REG_PINFLAG_B_RENDERER : 0) | (p.bOutput ? REG_PINFLAG_B_OUTPUT : 0) |
                  (p.bZero ? REG_PINFLAG_B_ZERO : 0) | (p.bMany ? REG_PINFLAG_B_MANY : 0);
      if (p.strName) pin.name = p.strName;
      HRESULT hr = copy_types(p.nMediaTypes, p.lpMediaType, &pin);
      if (FAILED(hr)) return hr;
      fd.pins.push_back(std::move(pin));
    }
  } else if (rf->dwVersion == 2) {
    if (rf->cPins2 > kMaxPins) return E_INVALIDARG;
    if (rf->cPins2 && !rf->rgPins2) return E_POINTER;
    for (ULONG i = 0; i < rf->cPins2; ++i) {
      const REGFILTERPINS2& p = rf->rgPins2[i];
      PinData pin;
      pin.flags = p.dwFlags;
      pin.instances = p.cInstances;
      if (p.clsPinCategory) {
        pin.has_category = true;
        pin.category = *p.clsPinCategory;
      }
      HRESULT hr = copy_types(p.nMediaTypes, p.lpMediaType, &pin);
      if (FAILED(hr)) return hr;
      if (p.nMediums > kMaxItems) return E_INVALIDARG;
      if (p.nMediums && !p.lpMedium) return E_POINTER;
      pin.mediums.assign(p.lpMedium, p.lpMedium + p.nMediums);
      fd.pins.push_back(std::move(pin));
    }
  } else {
    return E_INVALIDARG;
  }
  *out = std::move(fd);
  return S_OK;
}

// The fixed part of a pin takes 40 bytes: five words, the category GUID and the name length. A
// filter with one unnamed pin, one type and no mediums therefore encodes to 16 bytes of header +
// 40 + 32 = 88. The category GUID is written even when has_category is 0, which keeps that part at
// a fixed size.
std::vector<BYTE> encode_filter_data(const FilterData& fd) {
  Writer w;
  w.u32(kMagic);
  w.u32(fd.version);
  w.u32(fd.merit);
  w.u32(static_cast<DWORD>(fd.pins.size()));
  for (const PinData& p : fd.pins) {
    w.u32(p.flags);
    w.u32(p.instances);
    w.u32(static_cast<DWORD>(p.types.size()));
    w.u32(static_cast<DWORD>(p.mediums.size()));
    w.u32(p.has_category ? 1 : 0);
    w.guid(p.category);
    w.u32(static_cast<DWORD>(p.name.size()));
    for (char16_t c : p.name) w.u16(c);
    for (const auto& t : p.types) {
      w.guid(t.first);
      w.guid(t.second);
    }
    for (const REGPINMEDIUM& m : p.mediums) {
      w.guid(m.clsMedium);
      w.u32(m.dw1);
      w.u32(m.dw2);
    }
  }
  return w.out;
}

// Reads the fields in exactly the order encode_filter_data writes them. The counts are checked
// against their limits before the loops that use them, and out is assigned only once the whole
// record has been accepted.
bool decode_filter_data(const BYTE* data, size_t size, FilterData* out) {
  if (!data || !out) return false;
  Reader r(data, size);
  DWORD magic = 0, npins = 0;
  FilterData fd;
  if (!r.u32(&magic) || magic != kMagic || !r.u32(&fd.version) || !r.u32(&fd.merit) || !r.u32(&npins) ||
      npins > kMaxPins)
    return false;
  for (DWORD i = 0; i < npins; ++i) {
    PinData p;
    DWORD instances = 0, ntypes = 0, nmediums = 0, has_cat = 0, name_len = 0;
    if (!r.u32(&p.flags) || !r.u32(&instances) || !r.u32(&ntypes) || !r.u32(&nmediums) || !r.u32(&has_cat) ||
        !r.guid(&p.category) || !r.u32(&name_len) || ntypes > kMaxItems || nmediums > kMaxItems ||
        name_len > kMaxItems || has_cat > 1)
      return false;
    p.instances = instances;
    p.has_category = has_cat != 0;
    for (DWORD k = 0; k < name_len; ++k) {
      WORD c = 0;
      if (!r.u16(&c)) return false;
      p.name.push_back(static_cast<char16_t>(c));
    }
    for (DWORD k = 0; k < ntypes; ++k) {
      GUID major{}, minor{};
      if (!r.guid(&major) || !r.guid(&minor)) return false;
      p.types.emplace_back(major, minor);
    }
    for (DWORD k = 0; k < nmediums; ++k) {
      REGPINMEDIUM m{};
      if (!r.guid(&m.clsMedium) || !r.u32(&m.dw1) || !r.u32(&m.dw2)) return false;
      p.mediums.push_back(m);
    }
    fd.pins.push_back(std::move(p));
  }
  // Bytes left over after the last pin mean the counts do not describe this record, so it is
  // refused.
  if (!r.done()) return false;
  *out = std::move(fd);
  return true;
}

// ---------------------------------------------------------------------------
// Matching

namespace {

// A null wanted GUID accepts anything, even in an exact search. A null registered GUID accepts a
// specific request only when the search is not exact: a pin registered for video with a null minor
// type matches a request for video with RGB24 loosely, but not exactly.
bool guid_matches(const GUID& registered, const GUID& wanted, bool exact) {
  if (wanted == GUID_NULL) return true;
  if (registered == GUID_NULL) return !exact;
  return registered == wanted;
}

// Type pairs are alternatives: one wanted pair matching one registered pair is enough, but major
// and minor must both match within the same two pairs. A pin registered without types fails any
// query that lists some. The medium, category and renderer tests must then hold as well.
bool pin_matches(const PinData& pin, const PinQuery& q, bool exact) {
  if (!q.types.empty()) {
    bool any = false;
    for (const auto& want : q.types)
      for (const auto& have : pin.types)
        if (guid_matches(have.first, want.first, exact) && guid_matches(have.second, want.second, exact)) any = true;
    if (!any) return false;
  }
  if (q.medium) {
    bool any = false;
    for (const REGPINMEDIUM& m : pin.mediums)
      if (m.clsMedium == q.medium->clsMedium && m.dw1 == q.medium->dw1) any = true;
    if (!any) return false;
  }
  if (q.category && (!pin.has_category || pin.category != *q.category)) return false;
  if (q.render && !(pin.flags & REG_PINFLAG_B_RENDERER)) return false;
  return true;
}

// One single pin of the right direction has to meet the whole query; two pins that each meet half
// of it do not count. A side without any constraint passes even if the filter has no pin there,
// while needed alone asks for at least one pin in that direction.
bool side_matches(const FilterData& fd, const PinQuery& q, bool output, bool exact) {
  bool constrained = q.needed || !q.types.empty() || q.medium || q.category || q.render;
  if (!constrained) return true;
  for (const PinData& pin : fd.pins)
    if (pin.output() == output && pin_matches(pin, q, exact)) return true;
  return false;
}

// Appends to the list shared by all searched categories, which is how a class already found in an
// earlier category is recognised.
void collect_category(REFCLSID category, const MatchQuery& q, std::vector<RegisteredFilter>* found) {
  RegKey root;
  if (!root.open(instance_root(category))) return;
  for (const std::u16string& inst : root.subkeys()) {
    RegKey key;
    if (!key.open(instance_path(category, inst))) continue;
    RegisteredFilter f;
    std::u16string clsid_text;
    std::vector<BYTE> blob;
    if (!key.read_string(u"CLSID", &clsid_text) || !parse_guid(clsid_text, &f.clsid)) continue;
    if (!key.read_binary(u"FilterData", &blob) || !decode_filter_data(blob.data(), blob.size(), &f.data)) continue;
    if (!filter_matches(f.data, q)) continue;
    // Duplicates are looked for only after the match test, so a class whose entry in one category
    // does not match can still be found through a matching entry in another. The first matching
    // entry wins and supplies the category and instance.
    bool seen = false;
    for (const RegisteredFilter& g : *found)
      if (g.clsid == f.clsid) seen = true;
    if (seen) continue;
    key.read_string(u"FriendlyName", &f.name);
    f.category = category;
    f.instance = inst;
    found->push_back(std::move(f));
  }
}

}  // namespace

bool filter_matches(const FilterData& fd, const MatchQuery& q) {
  return fd.merit >= q.merit && side_matches(fd, q.in, false, q.exact) && side_matches(fd, q.out, true, q.exact);
}

std::vector<RegisteredFilter> find_matching_filters(const MatchQuery& q) {
  // The legacy category is searched first and without a merit check of its own. The loop below
  // skips it so that it is not searched twice.
  std::vector<GUID> categories{CLSID_LegacyAmFilterCategory};
  RegKey cats;
  if (cats.open(instance_root(CLSID_ActiveMovieCategories))) {
    for (const std::u16string& inst : cats.subkeys()) {
      GUID cat{};
      RegKey key;
      DWORD merit = 0;
      if (!parse_guid(inst, &cat) || cat == CLSID_LegacyAmFilterCategory) continue;
      // A category without a readable Merit value is ignored, and so are the filters registered in
      // it.
      if (!key.open(instance_path(CLSID_ActiveMovieCategories, inst)) || !key.read_dword(u"Merit", &merit)) continue;
      if (merit >= q.merit) categories.push_back(cat);
    }
  }
  std::vector<RegisteredFilter> found;
  for (const GUID& cat : categories) collect_category(cat, q, &found);
  // The stable sort keeps the order of discovery among equal merits. Merits found as 5, 9, 5 come
  // out as 9, then the first 5, then the second, so on a tie filters from the legacy category come
  // first.
  std::stable_sort(found.begin(), found.end(),
                   [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.data.merit > b.data.merit; });
  return found;
}

}  // namespace velk::dshow
