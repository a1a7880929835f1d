// The Windows Media runtime's objects: stream configurations, profiles,
// property bags, the call log and the live-object count tests read through
// the exports of velk_wmruntime.h.
#pragma once

#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "com/comobj.h"
#include "wmsdk.h"

namespace velk::wmvcore {

using com::Ref;
using com::RefCounted;

// Counts one call of a runtime method by name.
void log_call(const char* method);
#define WM_CALL(name) ::velk::wmvcore::log_call(name)

// Managers, profiles and stream configurations alive in the process.
extern std::atomic<long> g_live_objects;
struct Live {
  Live() { ++g_live_objects; }
  Live(const Live&) { ++g_live_objects; }
  ~Live() { --g_live_objects; }
};

// Longest text a name, description or language may hold (characters).
constexpr size_t kMaxText = 4096;
// Largest format block or property value accepted (bytes).
constexpr size_t kMaxBlock = 1 << 20;

// Reads a caller's string of at most `max` characters into `out`.
HRESULT take_text(const WCHAR* s, size_t max, std::u16string& out);

// The two-call length contract: a null buffer gives the length with the
// terminator; a short buffer fails with ASF_E_BUFFERTOOSMALL (its contents
// untouched) and reports the length needed.
template <class L>
HRESULT give_text(const std::u16string& s, WCHAR* buf, L* pcch) {
  if (!pcch) return E_POINTER;
  size_t need = s.size() + 1;
  if (need > std::numeric_limits<L>::max()) return E_UNEXPECTED;
  if (!buf) {
    *pcch = L(need);
    return S_OK;
  }
  if (*pcch < need) {
    *pcch = L(need);
    return ASF_E_BUFFERTOOSMALL;
  }
  memcpy(buf, s.data(), s.size() * sizeof(WCHAR));
  buf[s.size()] = 0;
  *pcch = L(need);
  return S_OK;
}

// A typed value with the size contract of property reads: null value gives
// type and size; too small a size fails with ASF_E_BUFFERTOOSMALL and
// writes nothing.
struct TypedValue {
  WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
  std::vector<BYTE> bytes;

  HRESULT give(WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) const;
  static TypedValue dword(DWORD v);
  static TypedValue boolean(bool v);
};

// True when `size` bytes are a valid value of `type`.
bool valid_value(unsigned type, size_t size);

// The bits of an enumeration value a caller passed, read without assuming
// it is one of the enumerators.
template <class E>
unsigned raw_value(const E& e) {
  static_assert(sizeof(E) == sizeof(unsigned));
  unsigned v;
  memcpy(&v, &e, sizeof v);
  return v;
}

struct Property {
  std::u16string name;
  TypedValue value;
};

// Named values in the order they were first set.
class PropertyBag {
 public:
  HRESULT set(const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size);
  const Property* find(const std::u16string& name) const;
  const std::vector<Property>& items() const { return items_; }
  void clear() { items_.clear(); }

 private:
  std::vector<Property> items_;
};

struct DataUnitExtension {
  GUID id{};
  WORD data_size = 0;
  std::vector<BYTE> info;
};

// Everything a stream configuration holds; profiles keep these by value.
struct StreamData {
  GUID type{};
  WORD number = 0;
  std::u16string name, connection, language;
  DWORD bitrate = 0;
  DWORD buffer_window = 0;
  WMT_TRANSPORT_TYPE transport = WMT_Transport_Type_Unreliable;
  std::vector<DataUnitExtension> extensions;
  bool has_media_type = false;
  GUID major{}, subtype{}, format_type{};
  BOOL fixed_size = FALSE, temporal = FALSE;
  ULONG sample_size = 0;
  std::vector<BYTE> format;
  LONGLONG max_key_spacing = 0;
  DWORD quality = 0;
  PropertyBag props;
};

struct ProfileData {
  WMT_VERSION version = WMT_VER_9_0;
  std::u16string name, description;
  GUID id{};
  WMT_STORAGE_FORMAT storage = WMT_Storage_Format_V1;
  std::vector<StreamData> streams;
};

// Why a stream cannot join the profile (S_OK when it can).
HRESULT check_new_stream(const ProfileData& profile, const StreamData& s);
// Stream types a profile holds.
bool known_stream_type(const GUID& type);
bool known_version(DWORD version);

// The objects behind the interfaces.
class StreamConfig;
class Profile;
// A stream configuration holding `data` (one reference for the caller).
IWMStreamConfig* new_stream_config(const StreamData& data);
// A copy of what our object behind an interface holds; false for a foreign
// object.
bool stream_data_of(IUnknown* itf, StreamData& out);
IWMProfile* new_profile(const ProfileData& data);
bool profile_data_of(IUnknown* itf, ProfileData& out);
// Hands `obj` out as `riid` (consumes the creation reference).
template <class T>
HRESULT hand_over(T* obj, REFIID riid, void** ppv) {
  if (!obj) return E_OUTOFMEMORY;
  HRESULT hr = obj->QueryInterface(riid, ppv);
  obj->Release();
  return hr;
}

// Profile text (UTF-16 XML) from a profile, and back.
std::u16string write_profile_text(const ProfileData& p);
HRESULT read_profile_text(const char16_t* text, size_t length, ProfileData& out);

// The system profiles of one runtime version (7.0, 8.0, 9.0).
const std::vector<ProfileData>& system_profiles(WMT_VERSION version);

}  // namespace velk::wmvcore
