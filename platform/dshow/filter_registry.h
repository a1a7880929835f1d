// Where the filter mapper keeps registered filters and how it describes
// them: HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance} with the
// values "FriendlyName", "CLSID" and "FilterData" (a binary record of the
// filter's merit and pins, encoded below).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com/comobj.h"
#include "strmif.h"
#include "winreg.h"

namespace velk::dshow {

// An open registry key, closed on destruction.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { reset(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  void reset() {
    if (h_) RegCloseKey(h_);
    h_ = nullptr;
  }
  HKEY* put() {
    reset();
    return &h_;
  }
  HKEY get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

  // Opens `path` below HKEY_CLASSES_ROOT for reading (or creates it).
  bool open(const std::u16string& path);
  bool create(const std::u16string& path);

  bool read_string(const char16_t* name, std::u16string* out) const;
  bool read_binary(const char16_t* name, std::vector<BYTE>* out) const;
  bool read_dword(const char16_t* name, DWORD* out) const;
  bool write_string(const char16_t* name, const std::u16string& value) const;
  bool write_binary(const char16_t* name, const std::vector<BYTE>& value) const;
  bool write_dword(const char16_t* name, DWORD value) const;
  // Names of the subkeys, in registry order.
  std::vector<std::u16string> subkeys() const;

 private:
  HKEY h_ = nullptr;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
using com::guid_text;
bool parse_guid(const std::u16string& text, GUID* g);

// CLSID\{category}\Instance
std::u16string instance_root(REFCLSID category);
// CLSID\{category}\Instance\{instance}
std::u16string instance_path(REFCLSID category, const std::u16string& instance);

struct PinData {
  DWORD flags = 0;  // REG_PINFLAG_B_*
  UINT instances = 0;
  bool has_category = false;
  GUID category{};
  std::u16string name;                       // version 1 pins only
  std::vector<std::pair<GUID, GUID>> types;  // major, minor; GUID_NULL is a wildcard
  std::vector<REGPINMEDIUM> mediums;
  bool output() const { return (flags & REG_PINFLAG_B_OUTPUT) != 0; }
};

struct FilterData {
  DWORD version = 2;
  DWORD merit = 0;
  std::vector<PinData> pins;
};

// E_POINTER / E_INVALIDARG for a malformed description.
HRESULT filter_data_from_reg(const REGFILTER2* rf, FilterData* out);
std::vector<BYTE> encode_filter_data(const FilterData& fd);
// False for anything that is not a well-formed record.
bool decode_filter_data(const BYTE* data, size_t size, FilterData* out);

// What EnumMatchingFilters asks of one side (input or output) of a filter.
struct PinQuery {
  bool needed = false;
  std::vector<std::pair<GUID, GUID>> types;
  const REGPINMEDIUM* medium = nullptr;
  const CLSID* category = nullptr;
  bool render = false;  // input side only
};

struct MatchQuery {
  bool exact = false;
  DWORD merit = 0;
  PinQuery in, out;
};

bool filter_matches(const FilterData& fd, const MatchQuery& q);

// A registered filter found in a category.
struct RegisteredFilter {
  GUID category{};
  std::u16string instance;
  CLSID clsid{};
  std::u16string name;
  FilterData data;
};

// The filters of every searched category (the legacy category and the
// categories registered with at least `merit`) that match, by merit, each
// class once.
std::vector<RegisteredFilter> find_matching_filters(const MatchQuery& q);

}  // namespace velk::dshow
