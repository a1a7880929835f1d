// Stream configurations: IWMStreamConfig 1-3, the media properties and the
// stream's property vault, over one StreamData.
#include <map>
#include <mutex>

#include "uuids.h"
#include "wm_core.h"

namespace velk::wmvcore {

std::atomic<long> g_live_objects{0};

namespace {
std::mutex g_log_lock;
// The map is built on first use. It is handed out by reference, so callers must hold g_log_lock
// for as long as they use it.
std::map<std::string, unsigned long>& call_log() {
  static std::map<std::string, unsigned long> log;
  return log;
}

// Private interface id: the object behind a runtime interface.
const GUID kStreamImplId = {0x5a1c00f1, 0x4d2e, 0x4b7a, {0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b}};
}  // namespace

// The name becomes a std::string key, so it must not be null. A method seen for the first time
// starts at zero before the increment.
void log_call(const char* method) {
  std::lock_guard<std::mutex> g(g_log_lock);
  ++call_log()[method];
}

// A null method asks for the sum over all methods; a name not logged since the last reset gives 0.
// The lookup uses find so that asking does not add an entry.
unsigned long logged_calls(const char* method) {
  std::lock_guard<std::mutex> g(g_log_lock);
  if (!method) {
    unsigned long n = 0;
    for (auto& [k, v] : call_log()) n += v;
    return n;
  }
  auto it = call_log().find(method);
  return it == call_log().end() ? 0 : it->second;
}

void reset_call_log() {
  std::lock_guard<std::mutex> g(g_log_lock);
  call_log().clear();
}

// Accepts up to max code units without the terminator and looks at no more than max + 1, so an
// unterminated string is not followed further. With max 85, a text of 85 units passes and one of
// 86 is refused. On failure `out` keeps its old text.
HRESULT take_text(const WCHAR* s, size_t max, std::u16string& out) {
  if (!s) return E_POINTER;
  size_t n = 0;
  while (s[n]) {
    if (++n > max) return E_INVALIDARG;
  }
  out.assign(s, n);
  return S_OK;
}

// Fixed-size types must match their size exactly, and BOOL takes four bytes like a DWORD. A string
// needs an even number of bytes, because it is made of two-byte units, and may be empty. Unknown
// type numbers fall out of the switch and are refused.
bool valid_value(unsigned type, size_t size) {
  if (size > kMaxBlock) return false;
  switch (type) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_BOOL:
      return size == 4;
    case WMT_TYPE_WORD:
      return size == 2;
    case WMT_TYPE_QWORD:
      return size == 8;
    case WMT_TYPE_GUID:
      return size == 16;
    case WMT_TYPE_STRING:
      return size % 2 == 0;
    case WMT_TYPE_BINARY:
      return true;
  }
  return false;
}

// With a null pValue this is a size query that reports the type and the bytes needed. Otherwise
// *pdwSize gives the room on entry and the bytes written on return. Nothing is written when the
// buffer is too small, so the caller has to ask for the size separately.
HRESULT TypedValue::give(WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) const {
  if (!pdwSize || !pType) return E_POINTER;
  DWORD need = DWORD(bytes.size());
  if (!pValue) {
    *pType = type;
    *pdwSize = need;
    return S_OK;
  }
  if (*pdwSize < need) return ASF_E_BUFFERTOOSMALL;
  if (need) memcpy(pValue, bytes.data(), need);
  *pType = type;
  *pdwSize = need;
  return S_OK;
}

// The bytes are kept in the host's order, so on a little-endian machine 1 is stored as 01 00 00
// 00.
TypedValue TypedValue::dword(DWORD v) {
  TypedValue t;
  t.type = WMT_TYPE_DWORD;
  t.bytes.resize(4);
  memcpy(t.bytes.data(), &v, 4);
  return t;
}

// Built from dword() because valid_value demands four bytes for a BOOL; just the type tag differs.
TypedValue TypedValue::boolean(bool v) {
  TypedValue t = dword(v ? 1 : 0);
  t.type = WMT_TYPE_BOOL;
  return t;
}

// Copies both name and value, so the caller's buffers may go away afterwards. All checks come
// before the bag is touched, so a refused call changes nothing.
HRESULT PropertyBag::set(const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size) {
  std::u16string n;
  // Tested here because take_text would answer a null name with E_POINTER, and this method reports
  // it as an invalid argument.
  if (!name) return E_INVALIDARG;
  HRESULT hr = take_text(name, kMaxText, n);
  if (FAILED(hr)) return hr;
  const unsigned t = raw_value(type);
  if (n.empty() || !valid_value(t, size) || (size && !value)) return E_INVALIDARG;
  TypedValue v;
  v.type = WMT_ATTR_DATATYPE(t);
  v.bytes.assign(value, value + size);
  // Names are compared exactly, case included. An existing entry is replaced in place, so its
  // index for GetPropertyByIndex does not change, while new ones go to the end.
  for (Property& p : items_) {
    if (p.name == n) {
      p.value = std::move(v);
      return S_OK;
    }
  }
  items_.push_back({std::move(n), std::move(v)});
  return S_OK;
}

// The pointer leads into the bag itself, so it must not be kept across a later set() or clear().
const Property* PropertyBag::find(const std::u16string& name) const {
  for (const Property& p : items_)
    if (p.name == name) return &p;
  return nullptr;
}

bool known_stream_type(const GUID& t) {
  return t == MEDIATYPE_Audio || t == MEDIATYPE_Video || t == WMMEDIATYPE_Script || t == WMMEDIATYPE_Image ||
         t == WMMEDIATYPE_FileTransfer;
}

bool known_version(DWORD v) { return v == WMT_VER_4_0 || v == WMT_VER_7_0 || v == WMT_VER_8_0 || v == WMT_VER_9_0; }

// Works on its own copy of the stream data, so changes made through these interfaces do not reach
// the source until someone fetches them with stream_data_of. Methods that touch changeable data
// hold m_ while they do. The stream type has no setter and stays as constructed, whatever
// SetMediaType stores as the major type.
class StreamConfig final : public IWMStreamConfig3,
                           public IWMVideoMediaProps,
                           public IWMPropertyVault,
                           public RefCounted,
                           Live {
 public:
  explicit StreamConfig(const StreamData& d) : d_(d) {}

  VELK_COM_REFCOUNT
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Hands out the StreamConfig pointer itself and not one of its interface bases, whose
    // addresses can differ. The caller must cast it back to exactly StreamConfig*.
    if (riid == kStreamImplId) {
      *ppv = this;
    } else if (riid == IID_IUnknown || riid == IID_IWMStreamConfig || riid == IID_IWMStreamConfig2 ||
               riid == IID_IWMStreamConfig3) {
      *ppv = static_cast<IWMStreamConfig3*>(this);
    } else if (riid == IID_IWMMediaProps || (riid == IID_IWMVideoMediaProps && d_.type == MEDIATYPE_Video)) {
      *ppv = static_cast<IWMVideoMediaProps*>(this);
    } else if (riid == IID_IWMPropertyVault) {
      *ppv = static_cast<IWMPropertyVault*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // Reached on success alone; each pointer handed out owes one Release.
    add_ref();
    return S_OK;
  }

  // Copies everything under one lock, so the result does not mix states from before and after
  // another thread's change.
  void copy_to(StreamData& out) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    out = d_;
  }

  // IWMStreamConfig
  STDMETHODIMP GetStreamType(GUID* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = d_.type;
    return S_OK;
  }
  STDMETHODIMP GetStreamNumber(WORD* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = d_.number;
    return S_OK;
  }
  STDMETHODIMP SetStreamNumber(WORD n) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    d_.number = n;
    return S_OK;
  }
  STDMETHODIMP GetStreamName(WCHAR* buf, WORD* pcch) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return give_text(d_.name, buf, pcch);
  }
  STDMETHODIMP SetStreamName(const WCHAR* s) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // A null or overlong text is refused and the old name stays.
    return take_text(s, kMaxText, d_.name);
  }
  STDMETHODIMP GetConnectionName(WCHAR* buf, WORD* pcch) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return give_text(d_.connection, buf, pcch);
  }
  STDMETHODIMP SetConnectionName(const WCHAR* s) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return take_text(s, kMaxText, d_.connection);
  }
  STDMETHODIMP GetBitrate(DWORD* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = d_.bitrate;
    return S_OK;
  }
  STDMETHODIMP SetBitrate(DWORD v) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    d_.bitrate = v;
    return S_OK;
  }
  STDMETHODIMP GetBufferWindow(DWORD* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = d_.buffer_window;
    return S_OK;
  }
  STDMETHODIMP SetBufferWindow(DWORD v) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    d_.buffer_window = v;
    return S_OK;
  }

  // IWMStreamConfig2
  STDMETHODIMP GetTransportType(WMT_TRANSPORT_TYPE* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = d_.transport;
    return S_OK;
  }
  STDMETHODIMP SetTransportType(WMT_TRANSPORT_TYPE t) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // The enum comes from outside and may hold any number, so it is compared as an unsigned value
    // before it is stored. The profile text reader accepts the same two values.
    const unsigned v = raw_value(t);
    if (v != WMT_Transport_Type_Unreliable && v != WMT_Transport_Type_Reliable) return E_INVALIDARG;
    d_.transport = WMT_TRANSPORT_TYPE(v);
    return S_OK;
  }
  // The info bytes are copied. Extensions are kept in the order added, and the same id may be
  // added more than once.
  STDMETHODIMP AddDataUnitExtension(GUID id, WORD data_size, BYTE* info, DWORD cb_info) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if ((cb_info && !info) || cb_info > kMaxBlock || d_.extensions.size() >= 255) return E_INVALIDARG;
    DataUnitExtension e;
    e.id = id;
    e.data_size = data_size;
    if (cb_info) e.info.assign(info, info + cb_info);
    d_.extensions.push_back(std::move(e));
    return S_OK;
  }
  STDMETHODIMP GetDataUnitExtensionCount(WORD* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = WORD(d_.extensions.size());
    return S_OK;
  }
  // With a null info the call still reports id and data size, along with the number of info bytes.
  // Outputs are written after the checks, so a buffer that is too small leaves *pcb as the caller
  // set it.
  STDMETHODIMP GetDataUnitExtension(WORD i, GUID* pid, WORD* psize, BYTE* info, DWORD* pcb) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (i >= d_.extensions.size()) return E_INVALIDARG;
    if (!pid || !psize || !pcb) return E_POINTER;
    const DataUnitExtension& e = d_.extensions[i];
    DWORD need = DWORD(e.info.size());
    if (info && *pcb < need) return ASF_E_BUFFERTOOSMALL;
    *pid = e.id;
    *psize = e.data_size;
    if (info && need) memcpy(info, e.info.data(), need);
    *pcb = need;
    return S_OK;
  }
  STDMETHODIMP RemoveAllDataUnitExtensions() override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    d_.extensions.clear();
    return S_OK;
  }

  // IWMStreamConfig3
  STDMETHODIMP GetLanguage(WCHAR* buf, WORD* pcch) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return give_text(d_.language, buf, pcch);
  }
  STDMETHODIMP SetLanguage(LPWSTR s) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // Null means no language and clears it, unlike the other text setters, which refuse null.
    if (!s) {
      d_.language.clear();
      return S_OK;
    }
    return take_text(s, 85, d_.language);
  }

  // IWMMediaProps
  STDMETHODIMP GetType(GUID* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = d_.type;
    return S_OK;
  }
  // Fills one block: the structure first, then the format bytes right behind it. The caller asks
  // for the size with a null pType and then passes a buffer of that size.
  STDMETHODIMP GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcb) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!pcb) return E_POINTER;
    if (!d_.has_media_type) return NS_E_INVALID_STREAM;
    // With 18 bytes of format data this asks for sizeof(WM_MEDIA_TYPE) + 18.
    DWORD need = DWORD(sizeof(WM_MEDIA_TYPE) + d_.format.size());
    if (!pType) {
      *pcb = need;
      return S_OK;
    }
    if (*pcb < need) return ASF_E_BUFFERTOOSMALL;
    WM_MEDIA_TYPE mt{};
    mt.majortype = d_.major;
    mt.subtype = d_.subtype;
    mt.bFixedSizeSamples = d_.fixed_size;
    mt.bTemporalCompression = d_.temporal;
    mt.lSampleSize = d_.sample_size;
    mt.formattype = d_.format_type;
    mt.pUnk = nullptr;
    mt.cbFormat = ULONG(d_.format.size());
    BYTE* fmt = reinterpret_cast<BYTE*>(pType) + sizeof(WM_MEDIA_TYPE);
    // Points into the caller's own buffer, so the block must not be moved or copied elsewhere
    // without setting this pointer again.
    mt.pbFormat = d_.format.empty() ? nullptr : fmt;
    memcpy(pType, &mt, sizeof mt);
    if (!d_.format.empty()) memcpy(fmt, d_.format.data(), d_.format.size());
    *pcb = need;
    return S_OK;
  }
  // Takes a deep copy of the format bytes; pUnk is not kept. The checks come before the first
  // store, so a refused type leaves the earlier one whole.
  STDMETHODIMP SetMediaType(WM_MEDIA_TYPE* pType) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!pType) return E_POINTER;
    if (pType->cbFormat > kMaxBlock || (pType->cbFormat && !pType->pbFormat)) return E_INVALIDARG;
    d_.has_media_type = true;
    d_.major = pType->majortype;
    d_.subtype = pType->subtype;
    d_.fixed_size = pType->bFixedSizeSamples;
    d_.temporal = pType->bTemporalCompression;
    d_.sample_size = pType->lSampleSize;
    d_.format_type = pType->formattype;
    d_.format.assign(pType->pbFormat, pType->pbFormat + pType->cbFormat);
    return S_OK;
  }

  // IWMVideoMediaProps
  STDMETHODIMP GetMaxKeyFrameSpacing(LONGLONG* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = d_.max_key_spacing;
    return S_OK;
  }
  STDMETHODIMP SetMaxKeyFrameSpacing(LONGLONG v) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // The profile text writes this value as unsigned: -1 would become 18446744073709551615, which
    // the reader refuses because it is above INT64_MAX.
    if (v < 0) return E_INVALIDARG;
    d_.max_key_spacing = v;
    return S_OK;
  }
  STDMETHODIMP GetQuality(DWORD* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = d_.quality;
    return S_OK;
  }
  STDMETHODIMP SetQuality(DWORD v) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // The profile text reader has the same upper limit of 100.
    if (v > 100) return E_INVALIDARG;
    d_.quality = v;
    return S_OK;
  }

  // IWMPropertyVault
  STDMETHODIMP GetPropertyCount(DWORD* p) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (!p) return E_POINTER;
    *p = DWORD(d_.props.items().size());
    return S_OK;
  }
  STDMETHODIMP GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pcb) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    std::u16string n;
    if (!name) return E_INVALIDARG;
    HRESULT hr = take_text(name, kMaxText, n);
    if (FAILED(hr)) return hr;
    // An empty name ends as not found, since set() does not store one.
    const Property* p = d_.props.find(n);
    if (!p) return ASF_E_NOTFOUND;
    return p->value.give(pType, pValue, pcb);
  }
  STDMETHODIMP SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value, DWORD size) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return d_.props.set(name, type, value, size);
  }
  // Either buffer may be null to ask for its size. The name length includes the terminator, so
  // "abc" needs 4. Indexes follow the order in which names were first set and start afresh after
  // Clear().
  STDMETHODIMP GetPropertyByIndex(DWORD i, WCHAR* name, DWORD* pcchName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                  DWORD* pcb) override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (i >= d_.props.items().size()) return E_INVALIDARG;
    if (!pcchName || !pcb || !pType) return E_POINTER;
    const Property& p = d_.props.items()[i];
    // Check both sizes before writing either.
    if (name && *pcchName < p.name.size() + 1) return ASF_E_BUFFERTOOSMALL;
    if (pValue && *pcb < p.value.bytes.size()) return ASF_E_BUFFERTOOSMALL;
    HRESULT hr = give_text(p.name, name, pcchName);
    if (FAILED(hr)) return hr;
    return p.value.give(pType, pValue, pcb);
  }
  // Merges and does not replace: properties of this stream under other names stay, and those with
  // the same name take the source's value.
  STDMETHODIMP CopyPropertiesFrom(IWMPropertyVault* from) override {
    if (!from) return E_POINTER;
    // Read the source without holding this object's lock, then store all
    // or nothing.
    PropertyBag copy;
    DWORD n = 0;
    HRESULT hr = from->GetPropertyCount(&n);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < n; ++i) {
      DWORD cch = 0, cb = 0;
      WMT_ATTR_DATATYPE t;
      // The first call gets the sizes and the second the data. The source can change in between;
      // if an entry of a StreamConfig source has grown by then, the second call fails and so does
      // the copy.
      hr = from->GetPropertyByIndex(i, nullptr, &cch, &t, nullptr, &cb);
      if (FAILED(hr)) return hr;
      // The sizes come from a foreign object, so they are checked before memory is set aside for
      // them. A length of 0 is impossible for a terminated name.
      if (cch == 0 || cch > kMaxText + 1 || cb > kMaxBlock) return E_INVALIDARG;
      std::u16string name(cch, u'\0');
      // At least one byte, so that data() is not null for an empty value; a null buffer would turn
      // the second call into a size query.
      std::vector<BYTE> value(cb ? cb : 1);
      hr = from->GetPropertyByIndex(i, name.data(), &cch, &t, value.data(), &cb);
      if (FAILED(hr)) return hr;
      // Applies the usual checks to what the source returned, including whether the size fits the
      // type.
      hr = copy.set(name.c_str(), t, value.data(), cb);
      if (FAILED(hr)) return hr;
    }
    // Locked this late because the source may take a lock of its own. Two streams copying from
    // each other on two threads would otherwise each wait for the other.
    std::lock_guard<std::recursive_mutex> lock(m_);
    // These entries have already passed the same checks on their way into `copy`, so they are
    // valid here too.
    for (const Property& p : copy.items()) {
      hr = d_.props.set(p.name.c_str(), p.value.type, p.value.bytes.data(), DWORD(p.value.bytes.size()));
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  STDMETHODIMP Clear() override {
    std::lock_guard<std::recursive_mutex> lock(m_);
    d_.props.clear();
    return S_OK;
  }

 private:
  mutable std::recursive_mutex m_;
  StreamData d_;
};

// Returns null when there is no memory for the object, so callers must test the result.
IWMStreamConfig* new_stream_config(const StreamData& data) { return new (std::nothrow) StreamConfig(data); }

// Finds out whether an interface belongs to a StreamConfig by asking for the private id. On false,
// as for a null pointer or an object that does not know the id, `out` is left alone.
bool stream_data_of(IUnknown* itf, StreamData& out) {
  if (!itf) return false;
  void* p = nullptr;
  if (FAILED(itf->QueryInterface(kStreamImplId, &p)) || !p) return false;
  // Valid because QueryInterface stored a StreamConfig* under this id; a cast straight from `itf`
  // could miss the right base address.
  auto* s = static_cast<StreamConfig*>(p);
  s->copy_to(out);
  // Gives back the reference that QueryInterface added.
  s->Release();
  return true;
}

}  // namespace velk::wmvcore
