// Profiles: name, description, version, identifier and the streams in
// order, each kept as a copy of the configuration it was given.
#include "uuids.h"
#include "wm_core.h"

namespace velk::wmvcore {

namespace {
// Private interface id that Profile answers with its own class pointer. profile_data_of uses it to
// tell this runtime's profiles from foreign ones.
const GUID kProfileImplId = {0x5a1c00f2, 0x4d2e, 0x4b7a, {0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b}};
}  // namespace

// A number from 1 to 127 fits the seven bits that a packet's stream byte leaves beside its
// key-frame flag. A malformed stream is reported before a duplicate number, so number 0 gives
// NS_E_INVALID_STREAM whatever the profile holds.
HRESULT check_new_stream(const ProfileData& profile, const StreamData& s) {
  if (s.number == 0 || s.number > 127 || !s.has_media_type || !known_stream_type(s.type)) return NS_E_INVALID_STREAM;
  for (const StreamData& o : profile.streams)
    if (o.number == s.number) return NS_E_DUPLICATE_STREAM_NUMBER;
  return S_OK;
}

// Holds its own ProfileData and takes streams in as StreamData copies, so editing a configuration
// after AddStream leaves the profile as it was until ReconfigStream. Calls that read or change d_
// hold m_ for their whole run.
class Profile final : public IWMProfile3, public RefCounted, Live {
 public:
  explicit Profile(const ProfileData& d) : d_(d) {}

  VELK_COM_REFCOUNT
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The Profile pointer itself, not an interface pointer: profile_data_of casts the void pointer
    // straight back to Profile, and with several bases the two addresses can differ.
    if (riid == kProfileImplId) {
      *ppv = this;
    } else if (riid == IID_IUnknown || riid == IID_IWMProfile || riid == IID_IWMProfile2 || riid == IID_IWMProfile3) {
      *ppv = static_cast<IWMProfile3*>(this);
    } else {
      return E_NOINTERFACE;
    }
    add_ref();
    return S_OK;
  }

  void copy_to(ProfileData& out) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    out = d_;
  }

  STDMETHODIMP GetVersion(WMT_VERSION* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetVersion");
    if (!p) return E_POINTER;
    *p = d_.version;
    return S_OK;
  }
  STDMETHODIMP GetName(WCHAR* buf, DWORD* pcch) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // give_text counts the terminator: for a name of 3 characters a null buffer yields 4, and a
    // buffer of 3 fails and reports 4.
    return give_text(d_.name, buf, pcch);
  }
  STDMETHODIMP SetName(const WCHAR* s) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return take_text(s, kMaxText, d_.name);
  }
  STDMETHODIMP GetDescription(WCHAR* buf, DWORD* pcch) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return give_text(d_.description, buf, pcch);
  }
  STDMETHODIMP SetDescription(const WCHAR* s) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return take_text(s, kMaxText, d_.description);
  }
  STDMETHODIMP GetStreamCount(DWORD* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetStreamCount");
    if (!p) return E_POINTER;
    *p = DWORD(d_.streams.size());
    return S_OK;
  }
  STDMETHODIMP GetStream(DWORD i, IWMStreamConfig** pp) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetStream");
    if (!pp) return E_POINTER;
    // i is a position from 0, not a stream number; removing a stream moves the later ones down by
    // one.
    if (i >= d_.streams.size()) return E_INVALIDARG;
    return hand_over(new_stream_config(d_.streams[i]), IID_IWMStreamConfig, reinterpret_cast<void**>(pp));
  }
  STDMETHODIMP GetStreamByNumber(WORD n, IWMStreamConfig** pp) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("GetStreamByNumber");
    if (!pp) return E_POINTER;
    int i = index_of(n);
    if (i < 0) return NS_E_NO_STREAM;
    return hand_over(new_stream_config(d_.streams[size_t(i)]), IID_IWMStreamConfig, reinterpret_cast<void**>(pp));
  }
  STDMETHODIMP RemoveStream(IWMStreamConfig* c) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!c) return E_POINTER;
    WORD n = 0;
    HRESULT hr = c->GetStreamNumber(&n);
    if (FAILED(hr)) return hr;
    // Locks m_ a second time on this thread, which is why the mutex is recursive.
    return RemoveStreamByNumber(n);
  }
  STDMETHODIMP RemoveStreamByNumber(WORD n) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    int i = index_of(n);
    if (i < 0) return NS_E_NO_STREAM;
    d_.streams.erase(d_.streams.begin() + i);
    return S_OK;
  }
  STDMETHODIMP AddStream(IWMStreamConfig* c) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("AddStream");
    if (!c) return E_POINTER;
    StreamData s;
    // stream_data_of fails for a configuration of another implementation, so such an object is
    // refused rather than read through its interface.
    if (!stream_data_of(c, s)) return E_INVALIDARG;
    HRESULT hr = check_new_stream(d_, s);
    if (FAILED(hr)) return hr;
    d_.streams.push_back(std::move(s));
    return S_OK;
  }
  STDMETHODIMP ReconfigStream(IWMStreamConfig* c) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!c) return E_POINTER;
    StreamData s;
    if (!stream_data_of(c, s)) return E_INVALIDARG;
    // The stream is matched by number and replaced in place, so it keeps its position in the
    // order.
    int i = index_of(s.number);
    if (i < 0) return NS_E_NO_STREAM;
    if (!s.has_media_type || !known_stream_type(s.type)) return NS_E_INVALID_STREAM;
    d_.streams[size_t(i)] = std::move(s);
    return S_OK;
  }
  STDMETHODIMP CreateNewStream(REFGUID type, IWMStreamConfig** pp) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    WM_CALL("CreateNewStream");
    if (!pp) return E_POINTER;
    if (!known_stream_type(type)) return E_INVALIDARG;
    // The new configuration is not part of the profile. It starts with number 0 and no media type,
    // and check_new_stream refuses it until the caller has set both.
    StreamData s;
    s.type = type;
    return hand_over(new_stream_config(s), IID_IWMStreamConfig, reinterpret_cast<void**>(pp));
  }
  STDMETHODIMP GetProfileID(GUID* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = d_.id;
    return S_OK;
  }
  STDMETHODIMP GetStorageFormat(WMT_STORAGE_FORMAT* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = d_.storage;
    return S_OK;
  }
  STDMETHODIMP SetStorageFormat(WMT_STORAGE_FORMAT f) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // Compared as raw bits first, since a caller can pass a value that is no enumerator.
    const unsigned v = raw_value(f);
    if (v != WMT_Storage_Format_MP3 && v != WMT_Storage_Format_V1) return E_INVALIDARG;
    d_.storage = WMT_STORAGE_FORMAT(v);
    return S_OK;
  }

 private:
  // Position of the stream with number n, or -1 when there is none; callers hold m_.
  int index_of(WORD n) const {
    for (size_t i = 0; i < d_.streams.size(); ++i)
      if (d_.streams[i].number == n) return int(i);
    return -1;
  }

  mutable std::recursive_mutex m_;
  ProfileData d_;
};

// Null when there is no memory for the object; hand_over turns that into E_OUTOFMEMORY.
IWMProfile* new_profile(const ProfileData& data) { return new (std::nothrow) Profile(data); }

bool profile_data_of(IUnknown* itf, ProfileData& out) {
  if (!itf) return false;
  void* p = nullptr;
  if (FAILED(itf->QueryInterface(kProfileImplId, &p)) || !p) return false;
  auto* o = static_cast<Profile*>(p);
  o->copy_to(out);
  // Gives back the reference QueryInterface took; out already holds its own copy.
  o->Release();
  return true;
}

}  // namespace velk::wmvcore
