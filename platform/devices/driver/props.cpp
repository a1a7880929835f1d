// IKsPropertySet of the capture filter: the drivers' own property sets and
// the standard video-decoder set. Instance and property buffers may be the
// same memory, so every request is read completely before anything is
// written. Each call is logged byte for byte; "Get.<id>", "Set.<id>" and
// "QuerySupported.<id>" in the data file's Fail= make a call fail.
#include <chrono>
#include <cmath>
#include <cstring>

#include "pins.h"
#include "velk_card_props.h"

namespace velkcards {

namespace {

namespace P = velk::cardprops;

// Copies the bytes instead of casting the pointer, because fields in caller buffers need not be
// aligned. It checks no length, so callers must first know that four bytes are there.
uint32_t rd32(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void wr32(BYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }
void wr16(BYTE* p, uint16_t v) { std::memcpy(p, &v, 2); }

// None stands for a GUID that matches no known set. QuerySupported, DoGet and DoSet turn it into
// E_PROP_SET_UNSUPPORTED before they look at the id.
enum class PropSet { Velk, DeviceData, EncCard, Timing, Decoder, None };

PropSet set_of(REFGUID g) {
  if (g == KSPROPSETID_VelkProperties) return PropSet::Velk;
  if (g == KSPROPSETID_VelkDeviceData) return PropSet::DeviceData;
  if (g == KSPROPSETID_VelkEncCardProperties) return PropSet::EncCard;
  if (g == KSPROPSETID_CaptureTiming) return PropSet::Timing;
  if (g == PROPSETID_VIDCAP_VIDEODECODER) return PropSet::Decoder;
  return PropSet::None;
}

// Get and set support of one property on one model (0: unsupported).
DWORD support_of(const Binding& b, PropSet set, DWORD id) {
  // The one table behind QuerySupported, DoGet and DoSet. A new property needs its bits here as
  // well as a case in DoGet or DoSet, or the call is turned away before it reaches that case.
  const velk::cardids::CardModel& m = *b.card.model;
  constexpr DWORD G = KSPROPERTY_SUPPORT_GET, S = KSPROPERTY_SUPPORT_SET;
  switch (set) {
    case PropSet::Velk:
      switch (id) {
        case P::kSerialNumber:
          return G;
        case P::kBurnPnpId:
          // The model's rule number decides which of these two ids exists: a rule 30 card answers
          // only the first, a rule 29 card only the second, and other models neither.
          return m.rule == 30 ? G : 0;
        case P::kProductModel:
          return m.rule == 29 ? G : 0;
        case P::kDeviceValue:
        case P::kColorSpace:
        case P::kEmbeddedAudioPair:
          return G | S;
        case P::kVendorValue:
        case P::kAudioValue:
          return G;
        default:
          return 0;
      }
    case PropSet::DeviceData:
      return id == 0 ? G | S : 0;
    case PropSet::EncCard:
      // Models with neither flag have no property in this set. The caller then gets "id
      // unsupported", not "set unsupported", since the GUID itself is known.
      if (!(m.flags & (velk::cardids::kEncoder | velk::cardids::kSignalRecord))) return 0;
      switch (id) {
        case P::kEncRegisterWrite:
          return S;
        case P::kEncDeviceValue:
          return G | S;
        case P::kEncSignal:
        case P::kEncSignalRate:
          return G;
        default:
          return 0;
      }
    case PropSet::Timing:
      return id == P::kTimingFrameRate || id == P::kTimingCustomSize ? S : 0;
    case PropSet::Decoder:
      switch (id) {
        case P::kDecoderCaps:
        case P::kDecoderStatus:
          return G;
        case P::kDecoderStandard:
        case P::kDecoderOutputEnable:
          return G | S;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

// The request record of KSPROPSETID_VelkDeviceData: data block, then
// addr1, addr2, value, length, 0, tag.
struct DeviceDataRequest {
  uint32_t addr1 = 0, addr2 = 0, length = 0;
  bool parse(const BYTE* instance, DWORD cbInstance, DWORD cbData) {
    // The sizes are tested before any word is read. The data block fills the first 256 bytes of
    // the instance, so the request words start right after it.
    if (cbData < P::kDeviceDataBufferSize || !instance || cbInstance < P::kDeviceDataRequestSize) return false;
    const BYTE* words = instance + 256;
    addr1 = rd32(words), addr2 = rd32(words + 4), length = rd32(words + 12);
    uint32_t tag = rd32(words + 20);
    // addr2 and length are each capped at 256 before they are added, so the sum cannot wrap
    // around. For example, addr2 250 with length 6 passes, and with length 7 it is refused.
    return tag == P::kDeviceDataTag && length <= 256 && addr2 <= 256 && addr2 + length <= 256;
  }
};

// A write to the timer: offset 0 selects a register, offset 1 sets it.
// The caller holds the state's lock.
void timer_write(CardState& state, bool select, BYTE byte) {
  // Register writes take two calls: a select with byte 5, then a value byte 0x80, which goes to
  // register 5. The selection stays in the state, so further value bytes go to the same register
  // until another select.
  VelkTimerWrite w{};
  w.isSelect = select;
  if (select) {
    state.timer_select = byte;
    w.reg = byte;
  } else {
    w.reg = state.timer_select;
    w.value = byte;
    // A register number past the end of the array is not stored, but the write is still recorded
    // in timer_writes below.
    if (w.reg < state.timer_registers.size()) state.timer_registers[w.reg] = byte;
  }
  // The steady clock does not jump with the system time, so differences between entries are usable
  // as intervals. The absolute number has no calendar meaning.
  w.timeMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
  state.timer_writes.push_back(w);
}

// Builds the keys looked up in Fail=, with the number in decimal: "Get" and 5 give "Get.5", and
// "Get.0" with address 0x40 gives "Get.0.64".
std::string call_name(const char* what, DWORD id) { return std::string(what) + "." + std::to_string(id); }

}  // namespace

STDMETHODIMP CCaptureFilter::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (!m_loaded) return E_UNEXPECTED;
  PropSet s = set_of(set);
  if (s == PropSet::None) return E_PROP_SET_UNSUPPORTED;
  // The forced failure is tested before the support bits here, but after them in DoGet and DoSet.
  // An unsupported id named in Fail= therefore gives E_FAIL from this method and
  // E_PROP_ID_UNSUPPORTED from the other two.
  if (m_binding.fails(call_name("QuerySupported", id).c_str())) return E_FAIL;
  DWORD bits = support_of(m_binding, s, id);
  if (!bits) return E_PROP_ID_UNSUPPORTED;
  // The support pointer is optional; a caller may ask only for the result code.
  if (support) *support = bits;
  return S_OK;
}

STDMETHODIMP CCaptureFilter::Get(REFGUID set, DWORD id, LPVOID instance, DWORD cbInstance, LPVOID data, DWORD cbData,
                                 DWORD* returned) {
  // A null pointer gives an empty copy whatever cbInstance says. The count is still passed on
  // unchanged, so DoGet has to test the pointer as well as the size.
  std::vector<BYTE> inst(static_cast<const BYTE*>(instance),
                         static_cast<const BYTE*>(instance) + (instance ? cbInstance : 0));
  // Kept only for the log, which shows the buffer as it was before DoGet wrote its answer into it.
  std::vector<BYTE> in(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + (data ? cbData : 0));
  DWORD got = 0;
  HRESULT hr = DoGet(set, id, inst.empty() ? nullptr : inst.data(), cbInstance, static_cast<BYTE*>(data), cbData, &got);
  // The caller's count is written only on success; after a failure it keeps its old value, while
  // the log gets `got` either way.
  if (SUCCEEDED(hr) && returned) *returned = got;
  Log(false, set, id, inst.data(), static_cast<DWORD>(inst.size()), in.data(), data, data ? cbData : 0, got, hr);
  return hr;
}

STDMETHODIMP CCaptureFilter::Set(REFGUID set, DWORD id, LPVOID instance, DWORD cbInstance, LPVOID data, DWORD cbData) {
  std::vector<BYTE> inst(static_cast<const BYTE*>(instance),
                         static_cast<const BYTE*>(instance) + (instance ? cbInstance : 0));
  std::vector<BYTE> in(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + (data ? cbData : 0));
  // DoSet works on the copies alone, so it cannot change the caller's memory. An empty buffer
  // arrives as null and is refused there with E_POINTER.
  HRESULT hr =
      DoSet(set, id, inst.empty() ? nullptr : inst.data(), cbInstance, in.empty() ? nullptr : in.data(), cbData);
  Log(true, set, id, inst.data(), static_cast<DWORD>(inst.size()), in.data(), in.data(), static_cast<DWORD>(in.size()),
      0, hr);
  return hr;
}

// What a get answers into: the caller's buffer and the count it returns.
struct CCaptureFilter::GetReply {
  BYTE* data;
  DWORD cbData;
  DWORD* returned;
  // A 32-bit value at `offset`.
  HRESULT answer32(DWORD offset, uint32_t v) const {
    if (cbData < offset + 4) return E_INVALIDARG;
    wr32(data + offset, v);
    *returned = offset + 4;
    return S_OK;
  }
};

// `instance` is a copy of what the caller passed; `data` is the caller's
// buffer (possibly the same memory as its instance).
HRESULT CCaptureFilter::DoGet(REFGUID set, DWORD id, BYTE* instance, DWORD cbInstance, BYTE* data, DWORD cbData,
                              DWORD* returned) {
  if (!m_loaded) return E_UNEXPECTED;
  PropSet s = set_of(set);
  if (s == PropSet::None) return E_PROP_SET_UNSUPPORTED;
  if (!(support_of(m_binding, s, id) & KSPROPERTY_SUPPORT_GET)) return E_PROP_ID_UNSUPPORTED;
  if (m_binding.fails(call_name("Get", id).c_str())) return E_FAIL;
  if (!data) return E_POINTER;
  const GetReply reply{data, cbData, returned};
  switch (s) {
    case PropSet::Velk:
      return GetVelk(id, instance, cbInstance, reply);
    case PropSet::DeviceData:
      return GetDeviceData(instance, cbInstance, reply);
    case PropSet::EncCard:
      return GetEncCard(id, reply);
    case PropSet::Decoder:
      return GetDecoder(id, reply);
    default:
      return E_PROP_ID_UNSUPPORTED;
  }
}

HRESULT CCaptureFilter::GetVelk(DWORD id, const BYTE* instance, DWORD cbInstance, const GetReply& reply) {
  BYTE* data = reply.data;
  const DWORD cbData = reply.cbData;
  DWORD* returned = reply.returned;
  auto answer32 = [&](DWORD offset, uint32_t v) { return reply.answer32(offset, v); };
  const velk::cards::Signal sig = m_binding.live_signal();
  switch (id) {
    case P::kSerialNumber: {
      if (cbData < 40) return E_INVALIDARG;
      char serial[12] = {};
      std::memcpy(serial, m_binding.card.serial.data(), std::min<size_t>(12, m_binding.card.serial.size()));
      std::memcpy(data + 24, serial, 12);
      *returned = 40;
      return S_OK;
    }
    case P::kBurnPnpId:
      return answer32(0, m_binding.card.model->resolve_value);
    case P::kProductModel:
      if (cbData < 28) return E_INVALIDARG;
      return answer32(24, m_binding.card.model->resolve_value);
    case P::kDeviceValue: {
      if (!instance || cbInstance < 8) return E_INVALIDARG;
      uint32_t key = rd32(instance), type = rd32(instance + 4);
      uint32_t value = 0;
      bool found = false;
      for (auto& kv : m_deviceValues)
        if (kv.first == key) value = kv.second, found = true;
      if (!found) return E_INVALIDARG;
      uint32_t top = key == P::kKeyPhase ? 31 : 4095;
      if (type == P::kValueMin)
        value = 0;
      else if (type == P::kValueMax)
        value = top;
      return answer32(0, value);
    }
    case P::kVendorValue: {
      if (!instance || cbInstance < 8) return E_INVALIDARG;
      uint32_t channel = rd32(instance), item = rd32(instance + 4);
      if (channel > 2) return E_INVALIDARG;
      int ch = channel == 0 ? m_binding.device.channel : static_cast<int>(channel);
      // A two-device card listed with fewer channels answers both
      // decoder inputs of a device with that device's signal, and so
      // does a one-channel card on its second decoder input (the
      // digital input beside the analog one).
      if (ch > m_binding.card.channels && ((m_binding.model_flags() & velk::cardids::kTwoDevice) ||
                                           m_binding.card.model->default_channels == 1))
        ch = m_binding.device.channel;
      if (ch > m_binding.card.channels) return E_INVALIDARG;
      const velk::cards::Signal cs = m_binding.live_signal(ch);
      uint32_t v = 0;
      if (cs.present) {
        switch (item) {
          case P::kItemWidth:
            v = static_cast<uint32_t>(cs.width);
            break;
          case P::kItemHeight:
            v = static_cast<uint32_t>(cs.interlaced ? cs.height / 2 : cs.height);
            break;
          case P::kItemScan:
            v = cs.interlaced ? 1 : 0;
            break;
          case P::kItemFrameRate:
            // Whole rates in frames per second, others in hundredths.
            v = std::fabs(cs.fps - std::round(cs.fps)) < 1e-6 ? static_cast<uint32_t>(std::lround(cs.fps))
                                                              : static_cast<uint32_t>(std::lround(cs.fps * 100));
            break;
          case P::kItemCaptureRate:
            v = static_cast<uint32_t>(std::lround(cs.fps * 100));
            break;
          default:
            return E_INVALIDARG;
        }
      }
      return answer32(0, v);
    }
    case P::kColorSpace: {
      std::lock_guard<std::mutex> lock(m_state->mu);
      return answer32(0, m_state->velk_values[P::kColorSpace]);
    }
    case P::kEmbeddedAudioPair: {
      std::lock_guard<std::mutex> lock(m_state->mu);
      return answer32(0, m_state->velk_values[P::kEmbeddedAudioPair]);
    }
    case P::kAudioValue:
      return answer32(0, sig.present ? static_cast<uint32_t>(sig.audio_rate) : 0);
  }
  return E_PROP_ID_UNSUPPORTED;
}

HRESULT CCaptureFilter::GetDeviceData(const BYTE* instance, DWORD cbInstance, const GetReply& reply) {
  DeviceDataRequest r;
  if (!r.parse(instance, cbInstance, reply.cbData)) return E_INVALIDARG;
  if (m_binding.fails(call_name("Get.0", r.addr1).c_str())) return E_FAIL;
  std::lock_guard<std::mutex> lock(m_state->mu);
  std::memcpy(reply.data + P::kKsPropertySize, m_state->registers[r.addr1].data() + r.addr2, r.length);
  *reply.returned = P::kDeviceDataBufferSize;
  return S_OK;
}

HRESULT CCaptureFilter::GetEncCard(DWORD id, const GetReply& reply) {
  BYTE* data = reply.data;
  const DWORD cbData = reply.cbData;
  DWORD* returned = reply.returned;
  const velk::cards::Signal sig = m_binding.live_signal();
  switch (id) {
    case P::kEncDeviceValue: {
      if (cbData < 8) return E_INVALIDARG;
      uint32_t vid = rd32(data);
      std::lock_guard<std::mutex> lock(m_state->mu);
      wr32(data + 4, m_state->enc_values[vid]);
      *returned = 8;
      return S_OK;
    }
    case P::kEncSignal:
    case P::kEncSignalRate: {
      DWORD size = id == P::kEncSignal ? 14 : 16;
      if (cbData < size) return E_INVALIDARG;
      std::memset(data, 0, size);
      const std::vector<int>& given = m_binding.card.signal_record;
      if (!given.empty()) {
        for (size_t i = 0; i < given.size() && i < 5; ++i) wr16(data + 2 * i, static_cast<uint16_t>(given[i]));
      } else if (sig.present) {
        // Locked; an interlaced input is reported by its fields. Whole
        // rates in frames (fields) per second, others in hundredths.
        const double rate = sig.interlaced ? sig.fps * 2 : sig.fps;
        const bool whole = std::fabs(rate - std::round(rate)) < 1e-6;
        wr16(data, 2);
        wr16(data + 2, static_cast<uint16_t>(whole ? std::lround(rate) : std::lround(rate * 100)));
        wr16(data + 4, static_cast<uint16_t>(sig.width));
        wr16(data + 6, static_cast<uint16_t>(sig.interlaced ? sig.height / 2 : sig.height));
        wr16(data + 8, sig.interlaced ? 0 : 1);
      }
      if (size == 16 && (sig.present || !given.empty()))
        wr16(data + 14, static_cast<uint16_t>(std::lround(sig.fps * 100)));
      *returned = size;
      return S_OK;
    }
  }
  return E_PROP_ID_UNSUPPORTED;
}

// A KSPROPERTY header, then the values.
HRESULT CCaptureFilter::GetDecoder(DWORD id, const GetReply& reply) {
  BYTE* data = reply.data;
  const DWORD cbData = reply.cbData;
  DWORD* returned = reply.returned;
  const velk::cards::Signal sig = m_binding.live_signal();
  switch (id) {
    case P::kDecoderCaps:
      if (cbData < P::kKsPropertySize + 16) return E_INVALIDARG;
      wr32(data + 24, AnalogVideo_NTSC_M | AnalogVideo_PAL_B | AnalogVideo_PAL_D);
      wr32(data + 28, 0);
      wr32(data + 32, 0);
      wr32(data + 36, 0);
      *returned = P::kKsPropertySize + 16;
      return S_OK;
    case P::kDecoderStandard:
      return reply.answer32(P::kKsPropertySize, static_cast<uint32_t>(m_tvFormat));
    case P::kDecoderOutputEnable:
      return reply.answer32(P::kKsPropertySize, 1);
    case P::kDecoderStatus:
      if (cbData < P::kKsPropertySize + 8) return E_INVALIDARG;
      wr32(data + 24, (m_tvFormat & AnalogVideo_NTSC_Mask) ? 525 : 625);
      wr32(data + 28, sig.present ? 1 : 0);
      *returned = P::kKsPropertySize + 8;
      return S_OK;
  }
  return E_PROP_ID_UNSUPPORTED;
}

HRESULT CCaptureFilter::DoSet(REFGUID set, DWORD id, const BYTE* instance, DWORD cbInstance, const BYTE* data,
                              DWORD cbData) {
  if (!m_loaded) return E_UNEXPECTED;
  PropSet s = set_of(set);
  if (s == PropSet::None) return E_PROP_SET_UNSUPPORTED;
  if (!(support_of(m_binding, s, id) & KSPROPERTY_SUPPORT_SET)) return E_PROP_ID_UNSUPPORTED;
  if (m_binding.fails(call_name("Set", id).c_str())) return E_FAIL;
  // Tested for each set, so even a device data write, whose bytes come from the instance, needs a
  // property buffer.
  if (!data) return E_POINTER;
  switch (s) {
    case PropSet::Velk:
      if (cbData < 4) return E_INVALIDARG;
      switch (id) {
        case P::kDeviceValue: {
          // Eight bytes are required as in DoGet, although only the key is used; the type word
          // plays no part in a write.
          if (!instance || cbInstance < 8) return E_INVALIDARG;
          uint32_t key = rd32(instance);
          for (auto& kv : m_deviceValues)
            if (kv.first == key) {
              kv.second = rd32(data);  // kept as given, also outside the range
              return S_OK;
            }
          return E_INVALIDARG;
        }
        case P::kColorSpace:
        case P::kEmbeddedAudioPair: {
          std::lock_guard<std::mutex> lock(m_state->mu);
          m_state->velk_values[id] = rd32(data);
          return S_OK;
        }
      }
      break;
    case PropSet::DeviceData: {
      DeviceDataRequest r;
      if (!r.parse(instance, cbInstance, cbData)) return E_INVALIDARG;
      if (m_binding.fails(call_name("Set.0", r.addr1).c_str())) return E_FAIL;
      std::lock_guard<std::mutex> lock(m_state->mu);
      // The bytes to write come from the data block at the start of the instance. The property
      // buffer only has to be large enough for parse.
      std::memcpy(m_state->registers[r.addr1].data() + r.addr2, instance, r.length);
      // The timer takes just the first byte, however long the write is. An empty write must not
      // reach it, since instance[0] is then no part of the request. The lock taken above is the
      // one timer_write relies on.
      if (r.addr1 == P::kTimerAddress && r.length > 0 && r.addr2 <= 1) timer_write(*m_state, r.addr2 == 0, instance[0]);
      return S_OK;
    }
    case PropSet::EncCard:
      switch (id) {
        case P::kEncRegisterWrite: {
          if (cbData < 5) return E_INVALIDARG;
          std::lock_guard<std::mutex> lock(m_state->mu);
          // Byte 2 is the address, byte 3 the register and byte 4 the value; bytes 0 and 1 are not
          // looked at. The registers are the ones the device data set uses, so a write of 0x7F to
          // address 0x40, register 0x10 can be read back there with addr1 0x40 and addr2 0x10.
          m_state->registers[data[2]][data[3]] = data[4];
          return S_OK;
        }
        case P::kEncDeviceValue: {
          if (cbData < 8) return E_INVALIDARG;
          std::lock_guard<std::mutex> lock(m_state->mu);
          m_state->enc_values[rd32(data)] = rd32(data + 4);
          return S_OK;
        }
      }
      break;
    case PropSet::Timing: {
      // The payload is the instance; the property buffer repeats it after
      // a KSPROPERTY header.
      const BYTE* payload = instance && cbInstance >= 16        ? instance
                            : cbData >= P::kKsPropertySize + 16 ? data + P::kKsPropertySize
                                                                : nullptr;
      if (!payload) return E_INVALIDARG;
      uint32_t a = rd32(payload), b = rd32(payload + 4);
      double rate;
      std::memcpy(&rate, payload + 8, 8);
      std::lock_guard<std::mutex> lock(m_state->mu);
      if (id == P::kTimingCustomSize) {
        const velk::cardids::CardModel& m = *m_binding.card.model;
        // Both sides must be at least 16, and the width must be even, while an odd height is
        // accepted.
        if (a < 16 || b < 16 || static_cast<int>(a) > m.max_width || static_cast<int>(b) > m.max_height || (a & 1))
          return E_INVALIDARG;
        m_state->custom_width = static_cast<LONG>(a);
        m_state->custom_height = static_cast<LONG>(b);
      } else {
        // The rate counts only when the first word is 0. The range test is written as a negation
        // so that a NaN, which fails both comparisons, is refused too.
        if (a == 0 && !(rate >= 1.0 && rate <= 240.0)) return E_INVALIDARG;
        // A non-zero first word clears the custom rate to 0, whatever the double holds.
        m_state->custom_rate = a == 0 ? rate : 0;
      }
      return S_OK;
    }
    case PropSet::Decoder:
      if (cbData < P::kKsPropertySize + 4) return E_INVALIDARG;
      // The standard goes through the same setter as the filter's TV format, so its result code is
      // what the caller gets.
      if (id == P::kDecoderStandard) return put_TVFormat(static_cast<LONG>(rd32(data + P::kKsPropertySize)));
      // Accepted without being stored; DoGet reports the output as enabled whatever was set.
      if (id == P::kDecoderOutputEnable) return S_OK;
      break;
    default:
      break;
  }
  return E_PROP_ID_UNSUPPORTED;
}

}  // namespace velkcards
