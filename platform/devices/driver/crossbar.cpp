// The crossbar of one capture device: the typed physical inputs of its
// model's layout (velk_card_ids.h) with their related audio inputs, and the video and audio decoder outputs that feed
// the capture filter's analog inputs. Routes live in the card's state, so
// a crossbar made again sees the routes of the last one.
#include <cstring>
#include <string>

#include "pins.h"

namespace velkcards {

namespace {

using velk::cardids::CrossbarLayout;
using velk::cardids::CrossbarPin;
// Table types are handed to callers unconverted as PhysConn values and compared with PhysConn
// constants, so a mismatch has to stop the build rather than misreport a connector.
static_assert(velk::cardids::kPhysComposite == PhysConn_Video_Composite &&
              velk::cardids::kPhysSerialDigital == PhysConn_Video_SerialDigital &&
              velk::cardids::kPhysComponent == PhysConn_Video_YRYBY && velk::cardids::kPhysAudioLine == PhysConn_Audio_Line &&
              velk::cardids::kPhysAudioSpdif == PhysConn_Audio_SPDIFDigital &&
              velk::cardids::kPhysAudioAes == PhysConn_Audio_AESDigital);

// The position in this table is the output number used by routes, and the second column is the
// index of the related output, so the two entries name each other. Load gives entry 0 the analog
// video media type and the other analog audio, so the order matters.
const CrossbarPin kOutputs[] = {{PhysConn_Video_VideoDecoder, 1, "Video Decoder Out"},
                                {PhysConn_Audio_AudioDecoder, 0, "Audio Decoder Out"}};
constexpr LONG kOutputCount = sizeof(kOutputs) / sizeof(kOutputs[0]);

// Builds names such as "0: Video Decoder Out". Each char is widened on its own, which is correct
// for ASCII names only.
std::u16string pin_name(LONG index, const char* name) {
  std::string s = std::to_string(index) + ": " + name;
  return std::u16string(s.begin(), s.end());
}

// PhysConn numbers all video connectors below the audio ones, which start at the audio tuner, so
// one comparison separates the kinds.
bool is_audio(LONG type) { return type >= PhysConn_Audio_Tuner; }

class CCrossbar : public CBaseFilter, public IPersistPropertyBag, public IAMCrossbar {
 public:
  CCrossbar(LPUNKNOWN unk, HRESULT* phr)
      : CBaseFilter(u"Velkora card crossbar", unk, &m_lock, CLSID_VelkCardCrossbar, phr) {}
  // The pins are deleted in the body, before the members are destroyed, so m_names still exists
  // while they go.
  ~CCrossbar() override {
    for (CBasePin* p : m_pins) delete p;
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
    // Withheld until Load has succeeded, because the crossbar methods use m_layout and m_state
    // without checking for null.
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
    // A second Load would append another set of pins to the first.
    if (m_loaded) return E_UNEXPECTED;
    HRESULT hr = load_binding(bag, &m_binding);
    if (FAILED(hr)) return hr;
    if (m_binding.device.role != velk::cards::Device::Role::Crossbar) return E_INVALIDARG;
    m_state = card_state(m_binding.card.section);
    // The layout of the model's table; a two-device card's secondary
    // device has its own.
    m_layout = m_binding.device.secondary ? &velk::cardids::kXbarSecondary : m_binding.card.model->crossbar;
    if (!m_layout) return E_INVALIDARG;
    m_inputCount = m_layout->input_count;
    hr = S_OK;
    // Room for every name up front keeps push_back from reallocating, which would invalidate the
    // c_str() pointers already given to earlier pins.
    m_names.reserve(static_cast<size_t>(m_inputCount + kOutputCount));
    for (LONG i = 0; i < m_inputCount; ++i) {
      m_names.push_back(pin_name(i, m_layout->inputs[i].name));
      m_pins.push_back(new CConnectorPin(&hr, this, &m_lock, m_names.back().c_str(), GUID_NULL));
    }
    // Scanning downwards leaves the lowest matching index. With inputs video, audio, video, audio,
    // the video output ends at 0 and the audio output at 1; without a match the value stays -1.
    for (LONG out = 0; out < kOutputCount; ++out) {
      m_firstOfKind[out] = -1;
      for (LONG i = m_inputCount - 1; i >= 0; --i)
        if (is_audio(m_layout->inputs[i].type) == is_audio(kOutputs[out].type)) m_firstOfKind[out] = i;
    }
    // Outputs follow the inputs in m_pins, so output i is filter pin m_inputCount + i, while its
    // name counts from 0 again.
    for (LONG i = 0; i < kOutputCount; ++i) {
      m_names.push_back(pin_name(i, kOutputs[i].name));
      m_pins.push_back(new CTokenOutPin(&hr, this, &m_lock, m_names.back().c_str(),
                                        i == 0 ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio));
    }
    m_loaded = true;
    return hr;
  }

  // IAMCrossbar
  STDMETHODIMP get_PinCounts(LONG* outputs, LONG* inputs) override {
    if (!outputs || !inputs) return E_POINTER;
    *outputs = kOutputCount;
    *inputs = m_inputCount;
    return S_OK;
  }
  STDMETHODIMP CanRoute(LONG out, LONG in) override {
    // Input -1 stands for no input and is accepted for either output.
    if (out < 0 || out >= kOutputCount || in < -1 || in >= m_inputCount) return E_INVALIDARG;
    if (in == -1) return S_OK;
    return is_audio(m_layout->inputs[in].type) == is_audio(kOutputs[out].type) ? S_OK : S_FALSE;
  }
  STDMETHODIMP Route(LONG out, LONG in) override {
    HRESULT hr = CanRoute(out, in);
    // S_FALSE counts as success under SUCCEEDED, so a video/audio mismatch is turned into an error
    // here.
    if (hr != S_OK) return hr == S_FALSE ? E_INVALIDARG : hr;
    if (m_binding.fails("Route")) return E_FAIL;
    // The routes map is shared through the card's state, so its own mutex guards it; m_lock
    // belongs to this filter alone.
    std::lock_guard<std::mutex> lock(m_state->mu);
    m_state->routes[route_key(out)] = in;
    return S_OK;
  }
  // A stored -1 is returned as -1; the default applies only while the output has no entry.
  STDMETHODIMP get_IsRoutedTo(LONG out, LONG* in) override {
    CheckPointer(in, E_POINTER);
    if (out < 0 || out >= kOutputCount) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_state->mu);
    auto it = m_state->routes.find(route_key(out));
    // Unrouted: the first input of the output's kind.
    *in = it == m_state->routes.end() ? m_firstOfKind[out] : it->second;
    return S_OK;
  }
  STDMETHODIMP get_CrossbarPinInfo(BOOL input, LONG index, LONG* related, LONG* type) override {
    if (!related || !type) return E_POINTER;
    if (m_binding.fails("get_CrossbarPinInfo")) return E_FAIL;
    LONG count = input ? m_inputCount : kOutputCount;
    if (index < 0 || index >= count) return E_INVALIDARG;
    const CrossbarPin& p = input ? m_layout->inputs[index] : kOutputs[index];
    *related = p.related;
    *type = p.type;
    return S_OK;
  }

 private:
  // Routes are kept per capture device of the card.
  uint32_t route_key(LONG out) const {
    // For channel 1, output 1 gives 0x20011, or 0x20019 on the secondary device. Output numbers
    // must stay below 8 to keep clear of the secondary's keys.
    return 0x20000 + static_cast<uint32_t>(m_binding.device.channel * 16 + (m_binding.device.secondary ? 8 : 0) + out);
  }

  CCritSec m_lock;
  Binding m_binding;
  std::shared_ptr<CardState> m_state;
  bool m_loaded = false;
  const CrossbarLayout* m_layout = nullptr;
  LONG m_inputCount = 0;
  LONG m_firstOfKind[kOutputCount] = {};  // the input an unrouted output reports
  std::vector<std::u16string> m_names;    // pin names live as long as the pins
  std::vector<CBasePin*> m_pins;
};

}  // namespace

CUnknown* WINAPI CreateCrossbar(LPUNKNOWN unk, HRESULT* phr) {
  auto* f = new (std::nothrow) CCrossbar(unk, phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

}  // namespace velkcards
