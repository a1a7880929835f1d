// The profile manager: profiles (empty, system, from text), profile text,
// and the codec information of the catalogue with its enumeration settings
// per major type and codec.
#include <map>

#include "codec_catalogue.h"
#include "uuids.h"
#include "velk_wmruntime.h"
#include "wm_core.h"

namespace velk::wmvcore {
namespace {

// Longest profile text read (characters).
constexpr size_t kMaxProfileText = 16u << 20;

// One object serves both profiles and codec information. Codec queries go through codecs() and
// formats(), which pick a list by major type and then by the enumeration setting kept in modes_,
// so SetCodecEnumerationSetting changes what later format counts and indexes mean. In the same way
// version_ decides which system profiles an index refers to.
class ProfileManager final : public IWMProfileManager2, public IWMCodecInfo3, public RefCounted, Live {
 public:
  // Each manager loads a catalogue of its own and does not change it afterwards, so the pointers
  // codecs() and formats() return stay valid as long as the manager lives.
  ProfileManager() : cat_(load_catalogue()) {}

  VELK_COM_REFCOUNT
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown goes through the profile side whichever interface was asked, because COM compares
    // IUnknown pointers to tell whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IWMProfileManager || riid == IID_IWMProfileManager2)
      *ppv = static_cast<IWMProfileManager2*>(this);
    else if (riid == IID_IWMCodecInfo || riid == IID_IWMCodecInfo2 || riid == IID_IWMCodecInfo3)
      *ppv = static_cast<IWMCodecInfo3*>(this);
    else
      return E_NOINTERFACE;
    add_ref();
    return S_OK;
  }

  // IWMProfileManager
  STDMETHODIMP CreateEmptyProfile(WMT_VERSION v, IWMProfile** pp) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("CreateEmptyProfile");
    if (!pp) return E_POINTER;
    const unsigned raw = raw_value(v);
    if (!known_version(raw)) return E_INVALIDARG;
    // The profile starts with no streams and the defaults of ProfileData; only its version comes
    // from the caller.
    ProfileData d;
    d.version = WMT_VERSION(raw);
    return hand_over(new_profile(d), IID_IWMProfile, reinterpret_cast<void**>(pp));
  }
  STDMETHODIMP LoadProfileByID(REFGUID id, IWMProfile** pp) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("LoadProfileByID");
    if (!pp) return E_POINTER;
    // The three versions are searched whatever SetSystemProfileVersion chose; the first profile
    // with the id wins, 7.0 before 8.0 before 9.0.
    for (WMT_VERSION v : {WMT_VER_7_0, WMT_VER_8_0, WMT_VER_9_0})
      for (const ProfileData& d : system_profiles(v))
        if (d.id == id) return hand_over(new_profile(d), IID_IWMProfile, reinterpret_cast<void**>(pp));
    return NS_E_INVALID_REQUEST;
  }
  STDMETHODIMP LoadProfileByData(const WCHAR* text, IWMProfile** pp) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("LoadProfileByData");
    if (!pp || !text) return E_POINTER;
    size_t n = 0;
    // Counts up to the terminator but gives up past the limit: 16u << 20 is 16777216 characters, a
    // text of exactly that length still passes, and one more is refused before any parsing.
    while (text[n]) {
      if (++n > kMaxProfileText) return NS_E_INVALID_PROFILE_CONTENTS;
    }
    ProfileData d;
    HRESULT hr = read_profile_text(text, n, d);
    if (FAILED(hr)) return hr;
    return hand_over(new_profile(d), IID_IWMProfile, reinterpret_cast<void**>(pp));
  }
  STDMETHODIMP SaveProfile(IWMProfile* profile, WCHAR* buf, DWORD* plen) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("SaveProfile");
    if (!profile || !plen) return E_POINTER;
    ProfileData d;
    // profile_data_of fails for another implementation of IWMProfile, so such a profile cannot be
    // saved here.
    if (!profile_data_of(profile, d)) return E_INVALIDARG;
    // The text is built anew on each call, so a caller that asks for the length and then changes
    // the profile may find its buffer too short.
    return give_text(write_profile_text(d), buf, plen);
  }
  STDMETHODIMP GetSystemProfileCount(DWORD* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetSystemProfileCount");
    if (!p) return E_POINTER;
    *p = DWORD(system_profiles(version_).size());
    return S_OK;
  }
  STDMETHODIMP LoadSystemProfile(DWORD i, IWMProfile** pp) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("LoadSystemProfile");
    if (!pp) return E_POINTER;
    // i counts within the list of the version chosen now, so the same index may name another
    // profile after SetSystemProfileVersion.
    const auto& list = system_profiles(version_);
    if (i >= list.size()) return E_INVALIDARG;
    return hand_over(new_profile(list[i]), IID_IWMProfile, reinterpret_cast<void**>(pp));
  }
  STDMETHODIMP GetSystemProfileVersion(WMT_VERSION* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = version_;
    return S_OK;
  }
  STDMETHODIMP SetSystemProfileVersion(WMT_VERSION v) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("SetSystemProfileVersion");
    const unsigned raw = raw_value(v);
    if (raw != WMT_VER_7_0 && raw != WMT_VER_8_0 && raw != WMT_VER_9_0) return E_INVALIDARG;
    // LoadProfileByID and profiles already handed out are not affected.
    version_ = WMT_VERSION(raw);
    return S_OK;
  }

  // IWMCodecInfo
  STDMETHODIMP GetCodecInfoCount(REFGUID type, DWORD* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetCodecInfoCount");
    if (!p) return E_POINTER;
    const std::vector<Codec>* list = codecs(type);
    if (!list) return E_INVALIDARG;
    *p = DWORD(list->size());
    return S_OK;
  }
  STDMETHODIMP GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetCodecFormatCount");
    if (!p) return E_POINTER;
    // The count is for the codec's current enumeration setting, so it has to be asked again after
    // SetCodecEnumerationSetting.
    const std::vector<CodecFormat>* f = formats(type, codec);
    if (!f) return E_INVALIDARG;
    *p = DWORD(f->size());
    return S_OK;
  }
  STDMETHODIMP GetCodecFormat(REFGUID type, DWORD codec, DWORD index, IWMStreamConfig** pp) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetCodecFormat");
    if (!pp) return E_POINTER;
    const std::vector<CodecFormat>* f = formats(type, codec);
    if (!f || index >= f->size()) return E_INVALIDARG;
    return hand_over(new_stream_config((*f)[index].stream), IID_IWMStreamConfig, reinterpret_cast<void**>(pp));
  }

  // IWMCodecInfo2
  STDMETHODIMP GetCodecName(REFGUID type, DWORD codec, WCHAR* buf, DWORD* pcch) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetCodecName");
    const std::vector<Codec>* list = codecs(type);
    if (!list || codec >= list->size()) return E_INVALIDARG;
    return give_text((*list)[codec].name, buf, pcch);
  }
  STDMETHODIMP GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD index, IWMStreamConfig** pp, WCHAR* buf,
                                  DWORD* pcch) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetCodecFormatDesc");
    const std::vector<CodecFormat>* f = formats(type, codec);
    if (!f || index >= f->size()) return E_INVALIDARG;
    const CodecFormat& fmt = (*f)[index];
    // Text and configuration are both optional. The text goes first: when its buffer is too short,
    // the call returns before a configuration is created and pp stays untouched. A buffer without
    // pcch fails in give_text with E_POINTER.
    if (pcch || buf) {
      HRESULT hr = give_text(fmt.desc, buf, pcch);
      if (FAILED(hr)) return hr;
    }
    if (pp) return hand_over(new_stream_config(fmt.stream), IID_IWMStreamConfig, reinterpret_cast<void**>(pp));
    return S_OK;
  }

  // IWMCodecInfo3
  STDMETHODIMP GetCodecFormatProp(REFGUID type, DWORD codec, DWORD index, const WCHAR* name, WMT_ATTR_DATATYPE* pType,
                                  BYTE* pValue, DWORD* pcb) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetCodecFormatProp");
    const std::vector<CodecFormat>* f = formats(type, codec);
    if (!f || index >= f->size() || !name) return E_INVALIDARG;
    // Needs no check of its own: formats() returned a list, so the type is known and codec is in
    // range.
    const Codec& c = (*codecs(type))[codec];
    std::u16string n;
    HRESULT hr = take_text(name, kMaxText, n);
    if (FAILED(hr)) return hr;
    // Reports the mode the formats are listed under now, while GetCodecProp reports whether the
    // codec has variable bit rate at all.
    if (n == g_wszVBREnabled && c.vbr) return TypedValue::boolean(mode(type, codec).vbr).give(pType, pValue, pcb);
    return NS_E_UNSUPPORTED_PROPERTY;
  }
  STDMETHODIMP GetCodecProp(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                            DWORD* pcb) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetCodecProp");
    const std::vector<Codec>* list = codecs(type);
    if (!list || codec >= list->size() || !name) return E_INVALIDARG;
    const Codec& c = (*list)[codec];
    std::u16string n;
    HRESULT hr = take_text(name, kMaxText, n);
    if (FAILED(hr)) return hr;
    if (c.has_complexity && n == g_wszComplexityOffline)
      return TypedValue::dword(c.complexity_offline).give(pType, pValue, pcb);
    if (c.has_complexity && n == g_wszComplexityLive)
      return TypedValue::dword(c.complexity_live).give(pType, pValue, pcb);
    // This and the next line state what the codec can do, not what is set; 2 is the largest pass
    // count SetCodecEnumerationSetting takes.
    if (c.vbr && n == g_wszVBREnabled) return TypedValue::boolean(true).give(pType, pValue, pcb);
    if (c.vbr && n == g_wszNumPasses) return TypedValue::dword(2).give(pType, pValue, pcb);
    return NS_E_UNSUPPORTED_PROPERTY;
  }
  STDMETHODIMP SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE t,
                                          const BYTE* value, DWORD size) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("SetCodecEnumerationSetting");
    const std::vector<Codec>* list = codecs(type);
    if (!list || codec >= list->size() || !name) return E_INVALIDARG;
    std::u16string n;
    HRESULT hr = take_text(name, kMaxText, n);
    if (FAILED(hr)) return hr;
    // Both settings exist only for a codec with variable bit rate. For others even switching it
    // off is unsupported, and CAudioEncoderDmo::Formats passes over codecs on that failure.
    if (!(*list)[codec].vbr || (n != g_wszVBREnabled && n != g_wszNumPasses)) return NS_E_UNSUPPORTED_PROPERTY;
    // BOOL and DWORD are both four bytes. The copy below is a memcpy because a byte pointer need
    // not be aligned for a DWORD.
    if (!value || size != 4) return E_INVALIDARG;
    DWORD v;
    memcpy(&v, value, 4);
    // Creates the entry on first use. If the type or range test below then fails, the new entry
    // holds the same defaults mode() gives for a missing one, so later answers do not change.
    Mode& m = modes_[key(type, codec)];
    if (n == g_wszVBREnabled) {
      if (raw_value(t) != WMT_TYPE_BOOL) return E_INVALIDARG;
      m.vbr = v != 0;
    } else {
      if (raw_value(t) != WMT_TYPE_DWORD || v > 2) return E_INVALIDARG;
      m.passes = v;
    }
    return S_OK;
  }
  STDMETHODIMP GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE* pType,
                                          BYTE* pValue, DWORD* pcb) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetCodecEnumerationSetting");
    const std::vector<Codec>* list = codecs(type);
    if (!list || codec >= list->size() || !name) return E_INVALIDARG;
    std::u16string n;
    HRESULT hr = take_text(name, kMaxText, n);
    if (FAILED(hr)) return hr;
    if (!(*list)[codec].vbr) return NS_E_UNSUPPORTED_PROPERTY;
    // A codec that was never set reports false and 0 passes, and no entry is made for it.
    Mode m = mode(type, codec);
    if (n == g_wszVBREnabled) return TypedValue::boolean(m.vbr).give(pType, pValue, pcb);
    if (n == g_wszNumPasses) return TypedValue::dword(m.passes).give(pType, pValue, pcb);
    return NS_E_UNSUPPORTED_PROPERTY;
  }

 private:
  // The defaults stand for constant bit rate; passes has an effect on the formats only while vbr
  // is true.
  struct Mode {
    bool vbr = false;
    DWORD passes = 0;
  };

  // Reduces the type to 1 for video and 0 otherwise. Callers have already had codecs() refuse
  // other types, so 0 means audio.
  static std::pair<int, DWORD> key(REFGUID type, DWORD codec) { return {type == MEDIATYPE_Video ? 1 : 0, codec}; }

  // Null for a type that is neither video nor audio, which the public methods turn into
  // E_INVALIDARG.
  const std::vector<Codec>* codecs(REFGUID type) const {
    if (type == MEDIATYPE_Video) return &cat_.video;
    if (type == MEDIATYPE_Audio) return &cat_.audio;
    return nullptr;
  }

  Mode mode(REFGUID type, DWORD codec) const {
    auto it = modes_.find(key(type, codec));
    return it == modes_.end() ? Mode{} : it->second;
  }

  // The formats the codec lists under its enumeration setting.
  const std::vector<CodecFormat>* formats(REFGUID type, DWORD codec) const {
    const std::vector<Codec>* list = codecs(type);
    if (!list || codec >= list->size()) return nullptr;
    Mode m = mode(type, codec);
    // With vbr off the result is kModeCbr even if passes is 2. With vbr on, 2 gives kModeTwoPass
    // and 0 or 1 gives kModeOnePass, so a caller that sets only g_wszVBREnabled gets the one-pass
    // formats.
    int which = !m.vbr ? kModeCbr : m.passes == 2 ? kModeTwoPass : kModeOnePass;
    return &(*list)[codec].formats[which];
  }

  // The private helpers do not lock; they rely on the public method that calls them holding this.
  mutable std::recursive_mutex m_;
  Catalogue cat_;
  std::map<std::pair<int, DWORD>, Mode> modes_;
  WMT_VERSION version_ = WMT_VER_8_0;
};

}  // namespace

// The reading side of the log WM_CALL writes; wm_core.h declares only log_call, and the exports
// below need these two.
unsigned long logged_calls(const char* method);
void reset_call_log();

}  // namespace velk::wmvcore

using namespace velk::wmvcore;

EXTERN_C VELK_EXPORT HRESULT STDMETHODCALLTYPE WMCreateProfileManager(IWMProfileManager** pp) {
  WM_CALL("WMCreateProfileManager");
  if (!pp) return E_POINTER;
  *pp = nullptr;
  // The nothrow new covers only the object's own memory. Loading the catalogue in the constructor
  // can still throw, and that must not leave a C entry point.
  try {
    return hand_over(new (std::nothrow) ProfileManager(), IID_IWMProfileManager, reinterpret_cast<void**>(pp));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

EXTERN_C VELK_EXPORT unsigned long VelkWmRuntimeCallCount(const char* method) { return logged_calls(method); }
EXTERN_C VELK_EXPORT void VelkWmRuntimeResetCalls(void) { reset_call_log(); }
// Profile and ProfileManager derive from Live, so a reference that is not released shows as a
// count that stays above zero.
EXTERN_C VELK_EXPORT long VelkWmRuntimeLiveObjects(void) { return g_live_objects.load(); }
