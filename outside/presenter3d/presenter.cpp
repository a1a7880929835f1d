// The stereo presenter: records the layout and method the 3D preview sets
// and takes the EVR's presenter messages; the platform's EVR draws the
// pictures itself.
#include "streams.h"
#include "velk_presenter3d.h"

namespace {

// GetLastMessage hands these numbers out unchanged, so callers depend on the values as well as the
// names.
constexpr DWORD kClockStopped = 0, kClockRunning = 1, kClockPaused = 2;
// Lies above the range ProcessMessage accepts, so a reader can tell "nothing received yet" from
// message 0, which is a real one (flush).
constexpr DWORD kNoMessage = 0xFFFFFFFF;

// Holds four recorded values and draws nothing. The EVR side writes the clock and message, the
// preview side writes layout and method, and the getters return the last value stored.
class CVelk3DPresenter final : public CUnknown,
                               public IMFVideoPresenter,
                               public IVelk3DVisionProty,
                               public IVelk3DPresenterState {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // The object starts with a reference count of zero; the class factory's query for an interface
    // takes the first reference.
    auto* p = new (std::nothrow) CVelk3DPresenter(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
  }

  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMFVideoPresenter) return GetInterface(static_cast<IMFVideoPresenter*>(this), ppv);
    // IMFVideoPresenter derives from IMFClockStateSink, so this cast has a single base to reach
    // and both interfaces share one object.
    if (riid == IID_IMFClockStateSink) return GetInterface(static_cast<IMFClockStateSink*>(this), ppv);
    if (riid == IID_IVelk3DVisionProty) return GetInterface(static_cast<IVelk3DVisionProty*>(this), ppv);
    if (riid == IID_IVelk3DPresenterState) return GetInterface(static_cast<IVelk3DPresenterState*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // IMFClockStateSink
  STDMETHODIMP OnClockStart(MFTIME, LONGLONG) override { return SetClock(kClockRunning); }
  STDMETHODIMP OnClockStop(MFTIME) override { return SetClock(kClockStopped); }
  STDMETHODIMP OnClockPause(MFTIME) override { return SetClock(kClockPaused); }
  STDMETHODIMP OnClockRestart(MFTIME) override { return SetClock(kClockRunning); }
  STDMETHODIMP OnClockSetRate(MFTIME, float) override { return S_OK; }

  // IMFVideoPresenter
  STDMETHODIMP ProcessMessage(MFVP_MESSAGE_TYPE eMessage, ULONG_PTR) override {
    // The unsigned cast turns a negative value into a huge one, so one comparison covers both
    // ends. A refused message leaves the recorded one as it was.
    if (DWORD(eMessage) > DWORD(MFVP_MESSAGE_CANCELSTEP)) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    m_message = DWORD(eMessage);
    return S_OK;
  }
  // The media type comes from the mixer, which the platform's EVR does not
  // have.
  STDMETHODIMP GetCurrentMediaType(IMFVideoMediaType** ppMediaType) override {
    CheckPointer(ppMediaType, E_POINTER);
    *ppMediaType = nullptr;
    return E_NOTIMPL;
  }

  // IVelk3DVisionProty
  STDMETHODIMP SetInputVideoLayout(DWORD dwLayout) override {
    CAutoLock lock(&m_lock);
    m_layout = dwLayout;
    return S_OK;
  }
  STDMETHODIMP GetInputVideoLayout(DWORD* pdwLayout) override {
    CheckPointer(pdwLayout, E_POINTER);
    CAutoLock lock(&m_lock);
    *pdwLayout = m_layout;
    return S_OK;
  }
  STDMETHODIMP SetOutputVideoMethod(DWORD dwMethod) override {
    CAutoLock lock(&m_lock);
    m_method = dwMethod;
    return S_OK;
  }

  // IVelk3DPresenterState
  STDMETHODIMP GetOutputVideoMethod(DWORD* pdwMethod) override {
    CheckPointer(pdwMethod, E_POINTER);
    CAutoLock lock(&m_lock);
    *pdwMethod = m_method;
    return S_OK;
  }
  STDMETHODIMP GetLastMessage(DWORD* pdwMessage, DWORD* pdwClockState) override {
    // Both pointers are checked before anything is written, so a failed call fills in neither.
    if (!pdwMessage || !pdwClockState) return E_POINTER;
    // One lock spans both reads, so the pair is a snapshot that no setter can split.
    CAutoLock lock(&m_lock);
    *pdwMessage = m_message;
    *pdwClockState = m_clock;
    return S_OK;
  }

 private:
  explicit CVelk3DPresenter(LPUNKNOWN pUnk) : CUnknown(NAME("Velkora 3D Presenter"), pUnk) {}

  HRESULT SetClock(DWORD state) {
    CAutoLock lock(&m_lock);
    m_clock = state;
    return S_OK;
  }

  // Guards the four fields below, which the setters and getters may touch from different threads.
  CCritSec m_lock;
  DWORD m_layout = 0, m_method = 0, m_message = kNoMessage, m_clock = kClockStopped;
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {VELK_3D_PRESENTER_NAME, &CLSID_Velk3DPresenter, CVelk3DPresenter::CreateInstance, nullptr, nullptr},
};
// The base classes' class factory code finds the table and this count by their global names.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
