// Stand-in of Media Foundation's platform functions ("mfplat.dll"):
// start-up counting, media types, memory buffers, samples, and the
// enumeration of the installed transforms through activation objects.
#include <memory>
#include <new>
#include <vector>

#include "mf_list.h"
#include "mf_objects.h"
#include "objbase.h"
#include "velk_mfruntime.h"

// Exports C entry points that hand out counted objects once MFStartup has been called. MFTEnumEx
// filters the installed list and wraps each match in an Activate, which builds the actual
// transform only when asked. Callers move data with Sample objects, which hold references to
// MemoryBuffer objects. Two atomic counters track start-ups and live objects.
#define MF_EXPORT EXTERN_C __attribute__((visibility("default")))

namespace velk::mf {

namespace {

std::atomic<long> g_live{0};
std::atomic<long> g_startups{0};

class MediaType final : public AttributeObject<IMFMediaType> {
 public:
  STDMETHODIMP GetMajorType(GUID* major) override { return GetGUID(MF_MT_MAJOR_TYPE, major); }
};

class MemoryBuffer final : public Counted<IMFMediaBuffer> {
 public:
  // A request for 0 bytes still gets one byte of storage, while the maximum stays 0. A failed
  // allocation leaves a null pointer for Allocated to report instead of throwing.
  explicit MemoryBuffer(DWORD max) : m_data(new (std::nothrow) BYTE[max ? max : 1]), m_max(max) {}
  bool Allocated() const { return m_data != nullptr; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IMFMediaBuffer) return E_NOINTERFACE;
    *ppv = static_cast<IMFMediaBuffer*>(this);
    AddRef();
    return S_OK;
  }
  // Hands out the storage directly and keeps no lock state, so Unlock has nothing to undo and
  // threads sharing a buffer must coordinate themselves.
  STDMETHODIMP Lock(BYTE** data, DWORD* max, DWORD* cur) override {
    if (!data) return E_POINTER;
    *data = m_data.get();
    if (max) *max = m_max;
    if (cur) *cur = m_length;
    return S_OK;
  }
  STDMETHODIMP Unlock() override { return S_OK; }
  STDMETHODIMP GetCurrentLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = m_length;
    return S_OK;
  }
  STDMETHODIMP SetCurrentLength(DWORD length) override {
    // A length beyond the maximum is refused and the old one kept.
    if (length > m_max) return E_INVALIDARG;
    m_length = length;
    return S_OK;
  }
  STDMETHODIMP GetMaxLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = m_max;
    return S_OK;
  }

 private:
  std::unique_ptr<BYTE[]> m_data;
  DWORD m_max;
  // Starts at 0 whatever the capacity. A writer has to call SetCurrentLength, or the encoder's
  // ProcessInput finds the buffer too short.
  DWORD m_length = 0;
};

class Sample final : public AttributeObject<IMFSample> {
 public:
  ~Sample() override { RemoveAllBuffers(); }
  STDMETHODIMP GetSampleTime(LONGLONG* t) override { return Read(m_time, m_hasTime, t); }
  STDMETHODIMP SetSampleTime(LONGLONG t) override { return Write(&m_time, &m_hasTime, t); }
  STDMETHODIMP GetSampleDuration(LONGLONG* d) override { return Read(m_duration, m_hasDuration, d); }
  STDMETHODIMP SetSampleDuration(LONGLONG d) override { return Write(&m_duration, &m_hasDuration, d); }
  STDMETHODIMP GetBufferCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = DWORD(m_buffers.size());
    return S_OK;
  }
  STDMETHODIMP GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = nullptr;
    if (index >= m_buffers.size()) return E_INVALIDARG;
    *buffer = m_buffers[index];
    (*buffer)->AddRef();
    return S_OK;
  }
  STDMETHODIMP AddBuffer(IMFMediaBuffer* buffer) override {
    if (!buffer) return E_POINTER;
    // The sample holds its own reference to each buffer until RemoveAllBuffers, which the
    // destructor also runs. A buffer added twice is held and listed twice.
    buffer->AddRef();
    m_buffers.push_back(buffer);
    return S_OK;
  }
  STDMETHODIMP RemoveAllBuffers() override {
    for (IMFMediaBuffer* b : m_buffers) b->Release();
    m_buffers.clear();
    return S_OK;
  }
  STDMETHODIMP GetTotalLength(DWORD* length) override {
    if (!length) return E_POINTER;
    DWORD total = 0;
    for (IMFMediaBuffer* b : m_buffers) {
      DWORD n = 0;
      b->GetCurrentLength(&n);
      total += n;
    }
    *length = total;
    return S_OK;
  }

 private:
  static HRESULT Read(LONGLONG v, bool has, LONGLONG* out) {
    if (!out) return E_POINTER;
    // A value never set is an error rather than 0, and *out is left as the caller had it.
    if (!has) return MF_E_ATTRIBUTENOTFOUND;
    *out = v;
    return S_OK;
  }
  static HRESULT Write(LONGLONG* v, bool* has, LONGLONG value) {
    *v = value;
    *has = true;
    return S_OK;
  }
  LONGLONG m_time = 0, m_duration = 0;
  bool m_hasTime = false, m_hasDuration = false;
  std::vector<IMFMediaBuffer*> m_buffers;
};

// Creates its transform at the first activation; later ones give the same.
class Activate final : public AttributeObject<IMFActivate> {
 public:
  // The CLSID is stored as an attribute, so callers can identify the transform without creating
  // it.
  explicit Activate(const TransformEntry& e) : m_entry(e) { SetGUID(MF_TRANSFORM_CLSID_Attribute, e.clsid); }
  ~Activate() override { DetachObject(); }
  STDMETHODIMP ActivateObject(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_object) m_object = CreateH264Transform(m_entry);
    if (!m_object) return E_OUTOFMEMORY;
    // QueryInterface adds the caller's reference; the creation reference stays in m_object. An
    // unsupported riid fails here but keeps the transform for the next attempt.
    return m_object->QueryInterface(riid, ppv);
  }
  STDMETHODIMP ShutdownObject() override {
    std::lock_guard<std::mutex> hold(m_lock);
    // With no transform created yet there is nothing to shut down, which counts as success.
    if (!m_object) return S_OK;
    IMFShutdown* s = nullptr;
    if (SUCCEEDED(m_object->QueryInterface(IID_IMFShutdown, reinterpret_cast<void**>(&s)))) {
      s->Shutdown();
      s->Release();
    }
    return S_OK;
  }
  STDMETHODIMP DetachObject() override {
    std::lock_guard<std::mutex> hold(m_lock);
    // Gives up only this object's reference; a transform still held by callers lives on, and the
    // next activation creates a new one.
    if (m_object) m_object->Release();
    m_object = nullptr;
    return S_OK;
  }

 private:
  TransformEntry m_entry;
  std::mutex m_lock;
  IUnknown* m_object = nullptr;
};

// A null in or out places no limit on that side, and flags of 0 accept any kind. The output
// subtype is compared with the entry's own.
bool Matches(const TransformEntry& e, const GUID& category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* in,
             const MFT_REGISTER_TYPE_INFO* out) {
  if (e.category != category) return false;
  // Every listed transform is registered as a local synchronous one.
  if (flags != 0 && !(flags & MFT_ENUM_FLAG_SYNCMFT)) return false;
  if (in && (in->guidMajorType != MFMediaType_Video || in->guidSubtype != MFVideoFormat_NV12)) return false;
  if (out && (out->guidMajorType != MFMediaType_Video || out->guidSubtype != e.output)) return false;
  return true;
}

}  // namespace

void CountObject(int delta) { g_live += delta; }
bool Started() { return g_startups.load() > 0; }

}  // namespace velk::mf

using namespace velk::mf;

MF_EXPORT HRESULT WINAPI MFStartup(ULONG version, DWORD flags) {
  // Only the upper 16 bits of the version have to match. Flags other than MFSTARTUP_NOSOCKET are
  // refused, and a refused call is not counted.
  if ((version >> 16) != (MF_VERSION >> 16) || (flags & ~DWORD(MFSTARTUP_NOSOCKET))) return E_INVALIDARG;
  ++g_startups;
  return S_OK;
}

MF_EXPORT HRESULT WINAPI MFShutdown(void) {
  long n = g_startups.load();
  // A failed exchange reloads n, so the count never drops below 0. With a count of 1 and two
  // callers, one swaps 1 for 0 and succeeds; the other reloads 0, leaves the loop and reports
  // MF_E_NOT_INITIALIZED.
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0 ? S_OK : MF_E_NOT_INITIALIZED;
}

MF_EXPORT HRESULT WINAPI MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* in,
                                   const MFT_REGISTER_TYPE_INFO* out, IMFActivate*** activates, UINT32* count) {
  if (!activates || !count) return E_POINTER;
  *activates = nullptr;
  *count = 0;
  if (!Started()) return MF_E_NOT_INITIALIZED;
  std::vector<TransformEntry> found;
  for (const TransformEntry& e : InstalledTransforms())
    if (Matches(e, category, flags, in, out)) found.push_back(e);
  // No match is a success with a null array and a count of 0.
  if (found.empty()) return S_OK;
  // The caller owns both the array, freed with CoTaskMemFree, and one reference to each activation
  // object in it.
  auto* array = static_cast<IMFActivate**>(CoTaskMemAlloc(sizeof(IMFActivate*) * found.size()));
  if (!array) return E_OUTOFMEMORY;
  for (size_t i = 0; i < found.size(); ++i) array[i] = new Activate(found[i]);
  *activates = array;
  *count = UINT32(found.size());
  return S_OK;
}

MF_EXPORT HRESULT WINAPI MFCreateMediaType(IMFMediaType** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  if (!Started()) return MF_E_NOT_INITIALIZED;
  *type = new MediaType;
  return S_OK;
}

MF_EXPORT HRESULT WINAPI MFCreateMemoryBuffer(DWORD max, IMFMediaBuffer** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = nullptr;
  if (!Started()) return MF_E_NOT_INITIALIZED;
  auto* b = new MemoryBuffer(max);
  if (!b->Allocated()) {
    // Release deletes the object, which also takes it off the live count.
    b->Release();
    return E_OUTOFMEMORY;
  }
  *buffer = b;
  return S_OK;
}

MF_EXPORT HRESULT WINAPI MFCreateSample(IMFSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!Started()) return MF_E_NOT_INITIALIZED;
  *sample = new Sample;
  return S_OK;
}

// A transform counts as two objects, itself and its attribute store.
MF_EXPORT long VelkMfRuntimeLiveObjects(void) { return g_live.load(); }
