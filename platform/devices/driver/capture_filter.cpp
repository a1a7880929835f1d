// The capture filter of one card channel: video capture pin, the audio pin
// where the model has audio, analog inputs where it has a crossbar, and
// the decoder, proc-amp and diagnostic interfaces on the filter.
#include <chrono>
#include <cstring>
#include <string_view>

#include "core/root.h"
#include "core/text.h"
#include "oleauto.h"
#include "pins.h"
#include "velk_card_props.h"

namespace velkcards {

namespace {

// Stand-in models of the devices that are not cards.
constexpr velk::cardids::CardModel kCameraModel = {"Camera", 0, 0, velk::cardids::NameForm::Plain, 1, 0, 1920, 1080, 0, nullptr};
// The kAudio flag is what makes Load create the audio pin for a sound device; the camera model has
// no flags.
constexpr velk::cardids::CardModel kSoundModel = {
    "Sound", 0, 0, velk::cardids::NameForm::Plain, 1, velk::cardids::kAudio, 1920, 1080, 0, nullptr};

// On a failed read *out keeps its old value and the result is false. A null string counts as an
// empty one.
bool read_text(IPropertyBag* bag, const char16_t* name, std::string* out) {
  VARIANT v;
  VariantInit(&v);
  // The type tells the bag that a string is wanted; the string pointer itself is still null from
  // VariantInit.
  v.vt = VT_BSTR;
  if (FAILED(bag->Read(name, &v, nullptr))) return false;
  *out = velk::to_utf8(v.bstrVal ? v.bstrVal : u"");
  VariantClear(&v);
  return true;
}

}  // namespace

// Finds the device the bag describes in a fresh reading of the data file. A path known to the card
// list decides first; otherwise the friendly name is looked up among the devices that are not
// cards. A failure can leave *out partly filled, so it must not be used then.
HRESULT load_binding(IPropertyBag* bag, Binding* out) {
  if (!bag) return E_POINTER;
  std::string path, name;
  // A missing path is no error yet, as a device may be known by its name alone.
  bool has_path = read_text(bag, u"DevicePath", &path);
  std::string error;
  if (!velk::cards::load_card_file(&out->set, &error)) return E_FAIL;
  if (has_path && out->set.find_path(path, &out->device)) {
    out->card = out->set.cards[out->device.card];
    // Either the whole file or the single card can switch pacing off.
    out->unpaced = out->set.unpaced || out->card.unpaced;
    return S_OK;
  }
  if (!read_text(bag, u"FriendlyName", &name)) return E_FAIL;
  using velk::cards::Device;
  for (Device::Role role : {Device::Role::Capture, Device::Role::Audio}) {
    for (const Device& d : out->set.devices(role)) {
      // Devices of cards are passed over here, since they are found by path only. When the bag
      // gave a path, it has to match as well as the name, which tells apart two devices of the
      // same name.
      if (d.other < 0 || d.friendly_name != name || (has_path && d.path != path)) continue;
      const velk::cards::Other& o = out->set.others[d.other];
      out->device = d;
      // A card record is made up for the device, so that the rest of the filter can work with one
      // kind of binding. Its section later serves as the key of the shared state.
      out->card = velk::cards::Card{};
      out->card.section = o.section;
      out->card.model = o.kind == velk::cards::Other::Kind::Camera ? &kCameraModel : &kSoundModel;
      out->card.fails = o.fails;
      velk::cards::Signal s;
      s.present = true;
      // Such a device has one steady 640x480 signal at 30 frames; only a sound device gets an
      // audio rate.
      s.width = 640, s.height = 480, s.fps = 30;
      s.audio_rate = o.kind == velk::cards::Other::Kind::Sound ? 48000 : 0;
      out->card.signals = {s};
      out->unpaced = out->set.unpaced;
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// Kept for the life of the process (a card keeps its registers, routes and
// programmed sizes while its filters are made again), per runtime root.
std::shared_ptr<CardState> card_state(const std::string& section) {
  static std::mutex mu;
  // The map is not deleted, so no static destructor can take it away from a filter that is still
  // alive at exit.
  static auto* states = new std::map<std::string, std::shared_ptr<CardState>>;
  std::lock_guard<std::mutex> lock(mu);
  // A new key gives an empty pointer, which is filled below. The line feed keeps root and section
  // apart: "a" with "bc" and "ab" with "c" stay different keys.
  std::shared_ptr<CardState>& s = (*states)[velk::runtime_root() + "\n" + section];
  if (!s) {
    s = std::make_shared<CardState>();
    set_channel_status(*s, 0x02);  // 48 kHz
  }
  return s;
}

// The same byte goes to two registers, which have to stay equal. Once the state is shared, the
// caller must hold its mutex, as Load does; card_state can do without, because nobody else has
// seen the new state.
void set_channel_status(CardState& state, BYTE value) {
  state.registers[144][132] = value;
  state.registers[104][23] = value;
}

// Looks for a range in the data file first, then in the tables of single models, then by picture
// height. Load takes the starting values from here, and GetRange and Set use the same result, so
// the range reported is the one enforced.
ProcAmpRange proc_amp_range(const velk::cards::Card& card, LONG prop) {
  // SD decoders run brightness and hue around 0; the HD cards keep the
  // register range 0..255 with 128 in the middle. Hue on the device runs
  // from -128 to 127 on all but the K06A. The data file may give its own
  // range.
  if (prop >= 0 && prop < 4 && card.proc_amp[prop].set) {
    const velk::cards::Card::ProcAmp& p = card.proc_amp[prop];
    return ProcAmpRange{p.min, p.max, 1, p.def};
  }
  // This test has to come before the tables, because prop is their index and they have four rows,
  // in the order brightness, contrast, hue, saturation. An unknown control gets a range of zeros.
  if (prop < 0 || prop > VideoProcAmp_Saturation) return ProcAmpRange{0, 0, 0, 0};
  // Decoders with scales of their own, each control starting at its middle:
  // the K30's signed contrast and saturation, the K06A's short contrast and
  // saturation scales with hue on 0..255.
  static const ProcAmpRange kK30[4] = {{0, 255, 1, 128}, {-128, 127, 1, 68}, {-128, 127, 1, 0}, {-128, 127, 1, 64}};
  static const ProcAmpRange kK06A[4] = {{0, 255, 1, 138}, {0, 127, 1, 66}, {0, 255, 1, 129}, {0, 127, 1, 61}};
  const std::string_view model = card.model->name;
  if (model == "K30D" || model == "K30C") return kK30[prop];
  if (model == "K06A") return kK06A[prop];
  // A model of up to 576 lines counts as SD. Its brightness runs from -128 to 127 around 0, while
  // a 1080-line model gets 0 to 255 around 128.
  bool sd = card.model->max_height <= 576;
  switch (prop) {
    case VideoProcAmp_Brightness:
      return sd ? ProcAmpRange{-128, 127, 1, 0} : ProcAmpRange{0, 255, 1, 128};
    case VideoProcAmp_Contrast:
      return ProcAmpRange{0, 255, 1, 128};
    case VideoProcAmp_Hue:
      return ProcAmpRange{-128, 127, 1, 0};
    case VideoProcAmp_Saturation:
      return ProcAmpRange{0, 255, 1, 128};
    default:
      return ProcAmpRange{0, 0, 0, 0};
  }
}

// The class id is a template argument, so each class gets a creator with the plain two-argument
// signature. The new filter has no device and no pins of its own until Load.
template <const CLSID& kClsid>
CUnknown* WINAPI CCaptureFilter::Create(LPUNKNOWN unk, HRESULT* phr) {
  auto* f = new (std::nothrow) CCaptureFilter(unk, phr, kClsid);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}
// The template's body is in this source file, so the creators used elsewhere must be instantiated
// here. A new filter class needs its own line, and its role in Load.
template CUnknown* WINAPI CCaptureFilter::Create<CLSID_VelkCardCapture>(LPUNKNOWN, HRESULT*);
template CUnknown* WINAPI CCaptureFilter::Create<CLSID_VelkCardAudio>(LPUNKNOWN, HRESULT*);
template CUnknown* WINAPI CCaptureFilter::Create<CLSID_VelkCardEncoder>(LPUNKNOWN, HRESULT*);
template CUnknown* WINAPI CCaptureFilter::Create<CLSID_VelkCardTuner>(LPUNKNOWN, HRESULT*);
template CUnknown* WINAPI CCaptureFilter::Create<CLSID_VelkCardReceiver>(LPUNKNOWN, HRESULT*);
template CUnknown* WINAPI CCaptureFilter::Create<CLSID_VelkOtherCapture>(LPUNKNOWN, HRESULT*);

CCaptureFilter::CCaptureFilter(LPUNKNOWN unk, HRESULT* phr, REFCLSID clsid)
    : CSource(u"Velkora card capture filter", unk, clsid, phr) {}

// The pins go before the base class is destroyed, while the filter they belong to and the binding
// some of them point to still exist.
CCaptureFilter::~CCaptureFilter() {
  for (CBasePin* p : m_inputs) delete p;
  delete m_ts;
  delete m_audio;  // removes itself from the source's pin list
  delete m_video;
}

// Loading and the driver's diagnostic interfaces are there from the start. Those that need a
// device appear only after Load, and the topology only on a tuner.
STDMETHODIMP CCaptureFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
  if (riid == IID_IVelkCardDriver) return GetInterface(static_cast<IVelkCardDriver*>(this), ppv);
  if (riid == IID_IVelkCardProcAmpLog) return GetInterface(static_cast<IVelkCardProcAmpLog*>(this), ppv);
  if (m_loaded) {
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    if (riid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
    if (riid == IID_IAMAnalogVideoDecoder) return GetInterface(static_cast<IAMAnalogVideoDecoder*>(this), ppv);
    if (riid == IID_IBDA_Topology && m_binding.device.role == velk::cards::Device::Role::BdaTuner)
      return GetInterface(static_cast<IBDA_Topology*>(this), ppv);
  }
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

// Turns the empty filter into the filter of one device: it binds, checks the role, joins the
// card's shared state and then makes the pins that suit the role and model. It can succeed only
// once, as a loaded filter answers E_UNEXPECTED.
STDMETHODIMP CCaptureFilter::Load(IPropertyBag* bag, IErrorLog*) {
  CAutoLock lock(&m_cStateLock);
  if (m_loaded) return E_UNEXPECTED;
  HRESULT hr = load_binding(bag, &m_binding);
  if (FAILED(hr)) return hr;
  using Role = velk::cards::Device::Role;
  Role role = m_binding.device.role;
  bool audio_only = role == Role::Audio || role == Role::Sound;
  // The class the filter was created as must suit the device found. The last arm is for the class
  // of other devices, which takes cameras and sound devices. A capture class given an audio device
  // ends in E_INVALIDARG.
  bool fits = m_clsid == CLSID_VelkCardCapture    ? role == Role::Capture
              : m_clsid == CLSID_VelkCardAudio    ? role == Role::Audio
              : m_clsid == CLSID_VelkCardEncoder  ? role == Role::Encoder
              : m_clsid == CLSID_VelkCardTuner    ? role == Role::BdaTuner
              : m_clsid == CLSID_VelkCardReceiver ? role == Role::BdaReceiver
                                                  : role == Role::Camera || role == Role::Sound;
  if (!fits) return E_INVALIDARG;
  // Filters of the same section share this object, so changes made through one are seen by the
  // others.
  m_state = card_state(m_binding.card.section);
  // A negative value means the file sets none, and the state keeps what it has.
  if (m_binding.card.channel_status >= 0) {
    std::lock_guard<std::mutex> lock(m_state->mu);
    set_channel_status(*m_state, static_cast<BYTE>(m_binding.card.channel_status));
  }
  if (!m_binding.card.enc_values.empty()) {
    std::lock_guard<std::mutex> lock(m_state->mu);
    // Values from the file replace kept ones with the same id; other ids keep what earlier filters
    // left.
    for (const auto& [id, value] : m_binding.card.enc_values) m_state->enc_values[id] = value;
  }
  // Unlike the registers, the picture controls belong to this filter and start at their defaults.
  for (LONG p = 0; p < 4; ++p) m_procAmp[p] = proc_amp_range(m_binding.card, p).def;
  m_deviceValues = {{velk::cardprops::kKeySamplingPos0, 100},
                    {velk::cardprops::kKeySamplingPos, 30},
                    {velk::cardprops::kKeyPhase, 16}};
  m_loaded = true;
  // The pin constructors report failure through hr, so it must start as success.
  hr = S_OK;
  // Despite its name, m_inputs also holds output pins that are not in the base class's pin list,
  // such as the transport pin here.
  if (role == Role::BdaTuner) {
    m_inputs.push_back(new CConnectorPin(&hr, this, &m_cStateLock, u"Antenna In", GUID_NULL));
    m_inputs.push_back(new CTokenOutPin(&hr, this, &m_cStateLock, u"MPEG2 Transport", MEDIATYPE_Stream));
    return hr;
  }
  if (role == Role::Encoder || role == Role::BdaReceiver) {
    // The encoder takes the capture filter's stream pin (nothing flows
    // over it: the encoder makes the transport stream itself).
    m_inputs.push_back(new CConnectorPin(&hr, this, &m_cStateLock,
                                         role == Role::BdaReceiver ? u"MPEG2 Transport In" : u"Stream In",
                                         MEDIATYPE_Stream));
    m_ts = new (std::nothrow) CTsPin(&hr, this);
    return m_ts ? hr : E_OUTOFMEMORY;
  }
  if (!audio_only) {
    // Made before the audio pin, so the video pin comes first in the base class's list and in
    // GetPin.
    m_video = new (std::nothrow) CVideoPin(&hr, this);
    if (!m_video) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
  }
  if (audio_only) {
    // One line is enabled at a time; the line input first.
    m_inputs.push_back(new CMixerInputPin(&hr, this, &m_cStateLock, u"Line In", TRUE));
    m_inputs.push_back(new CMixerInputPin(&hr, this, &m_cStateLock, u"Microphone", FALSE));
  }
  // A sound device passes through its model's kAudio flag. An audio device of a card without the
  // flag keeps only its mixer inputs.
  if ((m_binding.model_flags() & velk::cardids::kAudio) && role != Role::Camera) {
    m_audio = new (std::nothrow) CAudioPin(&hr, this);
    if (!m_audio) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
  }
  // The encoder models' byte stream to their encoder filter.
  if ((m_binding.model_flags() & velk::cardids::kEncoder) && role == Role::Capture)
    m_inputs.push_back(new CTokenOutPin(&hr, this, &m_cStateLock, u"Stream", MEDIATYPE_Stream));
  if (m_binding.card.model->crossbar && !audio_only) {
    // The pins keep a pointer to m_binding, which is a member of the filter and is destroyed only
    // after the destructor has deleted them.
    m_inputs.push_back(new CAnalogInputPin(&hr, this, &m_cStateLock, MEDIATYPE_AnalogVideo, u"Analog Video In",
                                           "Connect.AnalogVideo", &m_binding));
    m_inputs.push_back(new CAnalogInputPin(&hr, this, &m_cStateLock, MEDIATYPE_AnalogAudio, u"Analog Audio In",
                                           "Connect.AnalogAudio", &m_binding));
  }
  return hr;
}

// Lets the paced streams look at the filter state again after a change. The casts give the list a
// single element type, and pins the device lacks are skipped.
void CCaptureFilter::WakePins() {
  for (CPacedStream* p : {static_cast<CPacedStream*>(m_video), static_cast<CPacedStream*>(m_audio), m_ts})
    if (p) p->Wake();
}

int CCaptureFilter::GetPinCount() { return CSource::GetPinCount() + static_cast<int>(m_inputs.size()); }

// The base class's pins come first, then m_inputs. With two of each, 2 gives m_inputs[0], 3 gives
// m_inputs[1] and 4 gives null, which ends an enumeration.
CBasePin* CCaptureFilter::GetPin(int n) {
  int outputs = CSource::GetPinCount();
  if (n < outputs) return CSource::GetPin(n);
  size_t i = static_cast<size_t>(n - outputs);
  return i < m_inputs.size() ? m_inputs[i] : nullptr;
}

STDMETHODIMP CCaptureFilter::Stop() {
  HRESULT hr = CSource::Stop();
  WakePins();
  return hr;
}

STDMETHODIMP CCaptureFilter::Pause() {
  // Before Load there is no device to stream from.
  if (!m_loaded) return E_UNEXPECTED;
  HRESULT hr = CSource::Pause();
  WakePins();
  return hr;
}

// The pins are woken once the state says running.
STDMETHODIMP CCaptureFilter::Run(REFERENCE_TIME tStart) {
  if (!m_loaded) return E_UNEXPECTED;
  HRESULT hr = CSource::Run(tStart);
  WakePins();
  return hr;
}

// A live source: paused, it cannot cue data.
STDMETHODIMP CCaptureFilter::GetState(DWORD ms, FILTER_STATE* state) {
  HRESULT hr = CSource::GetState(ms, state);
  // This is a success code and *state is filled in; it tells the graph not to wait for a first
  // sample from this filter.
  if (SUCCEEDED(hr) && *state == State_Paused) return VFW_S_CANT_CUE;
  return hr;
}

REFERENCE_TIME CCaptureFilter::ClockStreamTime() {
  CRefTime t;
  // With a reference clock set, the base class gives the time since the run started.
  if (SUCCEEDED(StreamTime(t))) return t;
  // No clock: the system's steady time since the run started.
  static const auto origin = std::chrono::steady_clock::now();
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin);
  // Stream times are in units of 100 ns, so one second, 1,000,000,000 ns, becomes 10,000,000.
  return now.count() / 100 - m_tStart;
}

// --- IAMAnalogVideoDecoder ------------------------------------------------

STDMETHODIMP CCaptureFilter::get_AvailableTVFormats(LONG* formats) {
  CheckPointer(formats, E_POINTER);
  *formats = AnalogVideo_NTSC_M | AnalogVideo_PAL_B | AnalogVideo_PAL_D;
  return S_OK;
}

STDMETHODIMP CCaptureFilter::put_TVFormat(LONG format) {
  if (m_binding.fails("put_TVFormat")) return E_FAIL;
  // Formats are compared as whole values, so a mask of several formats is refused even if each one
  // is available.
  if (format != AnalogVideo_NTSC_M && format != AnalogVideo_PAL_B && format != AnalogVideo_PAL_D) return E_INVALIDARG;
  m_tvFormat = format;
  return S_OK;
}

STDMETHODIMP CCaptureFilter::get_TVFormat(LONG* format) {
  CheckPointer(format, E_POINTER);
  if (m_binding.fails("get_TVFormat")) return E_FAIL;
  *format = m_tvFormat;
  return S_OK;
}

// The answer follows the signal at the time of the call, not the one found at Load.
STDMETHODIMP CCaptureFilter::get_HorizontalLocked(LONG* locked) {
  CheckPointer(locked, E_POINTER);
  if (m_binding.fails("get_HorizontalLocked")) return E_FAIL;
  *locked = m_binding.live_signal().present ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CCaptureFilter::put_VCRHorizontalLocking(LONG) { return E_NOTIMPL; }
STDMETHODIMP CCaptureFilter::get_VCRHorizontalLocking(LONG* v) {
  CheckPointer(v, E_POINTER);
  *v = 0;
  return S_OK;
}

// Derived from the format last set: NTSC_M gives 525, the two PAL formats 625.
STDMETHODIMP CCaptureFilter::get_NumberOfLines(LONG* lines) {
  CheckPointer(lines, E_POINTER);
  *lines = (m_tvFormat & AnalogVideo_NTSC_Mask) ? 525 : 625;
  return S_OK;
}

// The output cannot be switched off: the call succeeds without effect and the getter answers 1.
STDMETHODIMP CCaptureFilter::put_OutputEnable(LONG) { return S_OK; }
STDMETHODIMP CCaptureFilter::get_OutputEnable(LONG* v) {
  CheckPointer(v, E_POINTER);
  *v = 1;
  return S_OK;
}

// --- IAMVideoProcAmp ------------------------------------------------------

STDMETHODIMP CCaptureFilter::GetRange(LONG prop, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) {
  if (!min || !max || !step || !def || !caps) return E_POINTER;
  if (prop < 0 || prop > VideoProcAmp_Saturation) return E_PROP_ID_UNSUPPORTED;
  if (m_binding.fails("ProcAmp.GetRange")) return E_FAIL;
  ProcAmpRange r = proc_amp_range(m_binding.card, prop);
  *min = r.min, *max = r.max, *step = r.step, *def = r.def;
  *caps = VideoProcAmp_Flags_Manual;
  return S_OK;
}

// Refused calls are logged too, with their result, so the checks set hr instead of returning
// early. Only an accepted value changes the control.
STDMETHODIMP CCaptureFilter::Set(LONG prop, LONG value, LONG flags) {
  HRESULT hr = S_OK;
  if (prop < 0 || prop > VideoProcAmp_Saturation) {
    hr = E_PROP_ID_UNSUPPORTED;
  } else if (m_binding.fails("ProcAmp.Set")) {
    hr = E_FAIL;
  } else {
    ProcAmpRange r = proc_amp_range(m_binding.card, prop);
    // A value outside the range is refused, not clamped: with a range of 0 to 255, 256 gives
    // E_INVALIDARG and the old value stays. Automatic control is refused through the flags.
    if (flags != VideoProcAmp_Flags_Manual || value < r.min || value > r.max)
      hr = E_INVALIDARG;
    else
      m_procAmp[prop] = value;
  }
  // This mutex guards both the picture control log and the property log.
  std::lock_guard<std::mutex> lock(m_logMu);
  m_procAmpLog.push_back({prop, value, flags, hr});
  return hr;
}

// Gives the last accepted value, or the default set by Load.
STDMETHODIMP CCaptureFilter::Get(LONG prop, LONG* value, LONG* flags) {
  if (!value || !flags) return E_POINTER;
  if (prop < 0 || prop > VideoProcAmp_Saturation) return E_PROP_ID_UNSUPPORTED;
  if (m_binding.fails("ProcAmp.Get")) return E_FAIL;
  *value = m_procAmp[prop];
  *flags = VideoProcAmp_Flags_Manual;
  return S_OK;
}

STDMETHODIMP_(LONG) CCaptureFilter::GetProcAmpCallCount() {
  std::lock_guard<std::mutex> lock(m_logMu);
  return static_cast<LONG>(m_procAmpLog.size());
}

// Index 0 is the oldest call. ClearPropertyLog leaves this log alone.
STDMETHODIMP CCaptureFilter::GetProcAmpCall(LONG index, VelkProcAmpCall* call) {
  CheckPointer(call, E_POINTER);
  std::lock_guard<std::mutex> lock(m_logMu);
  if (index < 0 || static_cast<size_t>(index) >= m_procAmpLog.size()) return E_INVALIDARG;
  *call = m_procAmpLog[static_cast<size_t>(index)];
  return S_OK;
}

// --- IVelkCardDriver ------------------------------------------------------

STDMETHODIMP_(LONG) CCaptureFilter::GetVideoFrameCount() { return m_video ? m_video->Delivered() : 0; }
// Without an audio pin the count is 0, not an error.
STDMETHODIMP_(LONG) CCaptureFilter::GetAudioBlockCount() { return m_audio ? m_audio->Delivered() : 0; }

STDMETHODIMP_(LONG) CCaptureFilter::GetPropertyCallCount() {
  std::lock_guard<std::mutex> lock(m_logMu);
  return static_cast<LONG>(m_log.size());
}

// The record is copied under the lock, so the caller's copy stays good when the log grows or is
// cleared.
STDMETHODIMP CCaptureFilter::GetPropertyCall(LONG index, VelkPropertyCall* call) {
  CheckPointer(call, E_POINTER);
  std::lock_guard<std::mutex> lock(m_logMu);
  if (index < 0 || index >= static_cast<LONG>(m_log.size())) return E_INVALIDARG;
  *call = m_log[index];
  return S_OK;
}

// The count starts again at 0, so indexes obtained earlier no longer fit.
STDMETHODIMP CCaptureFilter::ClearPropertyLog() {
  std::lock_guard<std::mutex> lock(m_logMu);
  m_log.clear();
  return S_OK;
}

STDMETHODIMP CCaptureFilter::GetDevice(LPWSTR path, DWORD cchPath, LONG* channel) {
  if (!path || !channel) return E_POINTER;
  if (!m_loaded) return E_UNEXPECTED;
  std::u16string p = velk::to_utf16(m_binding.device.path);
  // cchPath counts characters including the terminator: a path of 10 characters needs 11. If it is
  // too small, neither the buffer nor the channel is written.
  if (p.size() + 1 > cchPath) return E_NOT_SUFFICIENT_BUFFER;
  std::memcpy(path, p.c_str(), (p.size() + 1) * sizeof(WCHAR));
  *channel = m_binding.device.channel;
  return S_OK;
}

STDMETHODIMP CCaptureFilter::ReadRegisters(DWORD address, BYTE* data, DWORD cb) {
  CheckPointer(data, E_POINTER);
  if (!m_loaded) return E_UNEXPECTED;
  if (cb > 256) return E_INVALIDARG;
  // The registers belong to the shared card state, so its own mutex is taken, not one of the
  // filter's.
  std::lock_guard<std::mutex> lock(m_state->mu);
  std::memcpy(data, m_state->registers[address].data(), cb);
  return S_OK;
}

// The list is part of the shared state: it also counts writes made through other filters of the
// section and outlives this filter.
STDMETHODIMP_(LONG) CCaptureFilter::GetTimerWriteCount() {
  std::lock_guard<std::mutex> lock(m_state->mu);
  return static_cast<LONG>(m_state->timer_writes.size());
}

STDMETHODIMP CCaptureFilter::GetTimerWrite(LONG index, VelkTimerWrite* write) {
  CheckPointer(write, E_POINTER);
  std::lock_guard<std::mutex> lock(m_state->mu);
  if (index < 0 || index >= static_cast<LONG>(m_state->timer_writes.size())) return E_INVALIDARG;
  *write = m_state->timer_writes[index];
  return S_OK;
}

// Keeps a record of one property call. Null buffers are allowed and leave their part of the record
// zero.
void CCaptureFilter::Log(bool isSet, REFGUID set, DWORD id, const void* inst, DWORD cbInst, const void* dataIn,
                         const void* dataOut, DWORD cbData, DWORD cbReturned, HRESULT hr) {
  VelkPropertyCall c{};
  c.isSet = isSet;
  c.set = set;
  c.id = id;
  c.cbInstance = cbInst;
  c.cbData = cbData;
  c.cbReturned = cbReturned;
  c.hr = hr;
  // The copies are cut to the size of the record's arrays, while cbInstance and cbData keep the
  // full sizes, so a reader can tell that data was cut off.
  if (inst) std::memcpy(c.instance, inst, std::min<DWORD>(cbInst, sizeof(c.instance)));
  if (dataIn) std::memcpy(c.dataIn, dataIn, std::min<DWORD>(cbData, sizeof(c.dataIn)));
  // The length is taken from cbData, not cbReturned, so dataOut must be readable for that many
  // bytes, up to the array's size.
  if (dataOut) std::memcpy(c.dataOut, dataOut, std::min<DWORD>(cbData, sizeof(c.dataOut)));
  // The record is built first, so that the lock is held only while it is added.
  std::lock_guard<std::mutex> lock(m_logMu);
  m_log.push_back(c);
}

}  // namespace velkcards
