// The crossbar of one capture device: typed physical inputs with their
// related audio inputs, and the video and audio decoder outputs that feed
// the capture filter's analog inputs. Routes live in the card's state, so
// a crossbar made again sees the routes of the last one.
#include <cstring>

#include "pins.h"

namespace velkcards {

namespace {

struct CrossbarPinInfo {
  LONG type;
  LONG related;
};

// Inputs: composite, S-Video, RGB and serial digital video, each with an
// audio input next to it.
const CrossbarPinInfo kInputs[] = {
    {PhysConn_Video_Composite, 1},     {PhysConn_Audio_Line, 0},       {PhysConn_Video_SVideo, 3},
    {PhysConn_Audio_Line, 2},          {PhysConn_Video_RGB, 5},        {PhysConn_Audio_Line, 4},
    {PhysConn_Video_SerialDigital, 7}, {PhysConn_Audio_AESDigital, 6},
};
const CrossbarPinInfo kOutputs[] = {{PhysConn_Video_VideoDecoder, 1}, {PhysConn_Audio_AudioDecoder, 0}};
constexpr LONG kInputCount = sizeof(kInputs) / sizeof(kInputs[0]);
constexpr LONG kOutputCount = sizeof(kOutputs) / sizeof(kOutputs[0]);

bool is_audio(LONG type) { return type >= PhysConn_Audio_Tuner; }

class CCrossbar : public CBaseFilter, public IPersistPropertyBag, public IAMCrossbar {
 public:
  CCrossbar(LPUNKNOWN unk, HRESULT* phr)
      : CBaseFilter(u"Velkora card crossbar", unk, &m_lock, CLSID_VelkCardCrossbar, phr) {}
  ~CCrossbar() override {
    for (CBasePin* p : m_pins) delete p;
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
    if (riid == IID_IAMCrossbar && m_loaded) return GetInterface(static_cast<IAMCrossbar*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return static_cast<int>(m_pins.size()); }
  CBasePin* GetPin(int n) override { return n >= 0 && n < GetPinCount() ? m_pins[n] : nullptr; }

  STDMETHODIMP GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }
  STDMETHODIMP InitNew() override { return S_OK; }
  STDMETHODIMP Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP Load(IPropertyBag* bag, IErrorLog*) override {
    CAutoLock lock(&m_lock);
    if (m_loaded) return E_UNEXPECTED;
    HRESULT hr = load_binding(bag, &m_binding);
    if (FAILED(hr)) return hr;
    if (m_binding.device.role != velk::cards::Device::Role::Crossbar) return E_INVALIDARG;
    m_state = card_state(m_binding.card.section);
    hr = S_OK;
    static const char16_t* kInputNames[] = {u"0: Video Composite", u"1: Audio Line",   u"2: Video SVideo",
                                            u"3: Audio Line",      u"4: Video RGB",    u"5: Audio Line",
                                            u"6: Video SDI",       u"7: Audio Digital"};
    for (LONG i = 0; i < kInputCount; ++i)
      m_pins.push_back(new CConnectorPin(&hr, this, &m_lock, kInputNames[i], GUID_NULL));
    m_pins.push_back(new CTokenOutPin(&hr, this, &m_lock, u"0: Video Decoder Out", MEDIATYPE_AnalogVideo));
    m_pins.push_back(new CTokenOutPin(&hr, this, &m_lock, u"1: Audio Decoder Out", MEDIATYPE_AnalogAudio));
    m_loaded = true;
    return hr;
  }

  // IAMCrossbar
  STDMETHODIMP get_PinCounts(LONG* outputs, LONG* inputs) override {
    if (!outputs || !inputs) return E_POINTER;
    *outputs = kOutputCount;
    *inputs = kInputCount;
    return S_OK;
  }
  STDMETHODIMP CanRoute(LONG out, LONG in) override {
    if (out < 0 || out >= kOutputCount || in < -1 || in >= kInputCount) return E_INVALIDARG;
    if (in == -1) return S_OK;
    return is_audio(kInputs[in].type) == is_audio(kOutputs[out].type) ? S_OK : S_FALSE;
  }
  STDMETHODIMP Route(LONG out, LONG in) override {
    HRESULT hr = CanRoute(out, in);
    if (hr != S_OK) return hr == S_FALSE ? E_INVALIDARG : hr;
    if (m_binding.fails("Route")) return E_FAIL;
    std::lock_guard<std::mutex> lock(m_state->mu);
    m_state->routes[route_key(out)] = in;
    return S_OK;
  }
  STDMETHODIMP get_IsRoutedTo(LONG out, LONG* in) override {
    CheckPointer(in, E_POINTER);
    if (out < 0 || out >= kOutputCount) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_state->mu);
    auto it = m_state->routes.find(route_key(out));
    // Unrouted: the first input of the output's kind.
    *in = it == m_state->routes.end() ? (out == 0 ? 0 : 1) : it->second;
    return S_OK;
  }
  STDMETHODIMP get_CrossbarPinInfo(BOOL input, LONG index, LONG* related, LONG* type) override {
    if (!related || !type) return E_POINTER;
    if (m_binding.fails("get_CrossbarPinInfo")) return E_FAIL;
    LONG count = input ? kInputCount : kOutputCount;
    if (index < 0 || index >= count) return E_INVALIDARG;
    const CrossbarPinInfo& p = input ? kInputs[index] : kOutputs[index];
    *related = p.related;
    *type = p.type;
    return S_OK;
  }

 private:
  // Routes are kept per capture device of the card.
  uint32_t route_key(LONG out) const {
    return 0x20000 + static_cast<uint32_t>(m_binding.device.channel * 16 + (m_binding.device.secondary ? 8 : 0) + out);
  }

  CCritSec m_lock;
  Binding m_binding;
  std::shared_ptr<CardState> m_state;
  bool m_loaded = false;
  std::vector<CBasePin*> m_pins;
};

}  // namespace

CUnknown* WINAPI CreateCrossbar(LPUNKNOWN unk, HRESULT* phr) {
  auto* f = new (std::nothrow) CCrossbar(unk, phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

}  // namespace velkcards
