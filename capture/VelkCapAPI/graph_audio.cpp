// Separate audio capture devices: their lists, the stored choice, the
// default device, and the filter the preview loads from it.
#include <atlbase.h>
#include <mmreg.h>
#include <uuids.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "device_enum.h"

namespace VelkCapAPI {

namespace {

// Stored as dwCapSourceIndex, this means that no device is chosen. Zero cannot serve, because it
// is the number of the first device.
constexpr DWORD kNone = static_cast<DWORD>(-1);
constexpr size_t kNameChars = 255;  // the record's text, less its terminator

// The moniker holds its own reference, so an entry stays usable after the enumerator is gone. A
// device's number is its position in the vector, not a field here.
struct AudioDevice {
  CComPtr<IMoniker> moniker;
  std::u16string name;
};

// The match is case-sensitive and may lie anywhere in the name.
bool Holds(const std::u16string& name, const char16_t* word) { return name.find(word) != std::u16string::npos; }

// The separate audio devices in enumeration order. A moniker whose bag or
// "FriendlyName" cannot be read has no number; the cards' own devices
// ("Velkora", "VLQ", "VKR") are left out. The enumerator's failure is
// returned, S_FALSE for an empty category.
HRESULT WalkAudioDevices(std::vector<AudioDevice>* out) {
  out->clear();
  CComPtr<ICreateDevEnum> devEnum;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devEnum));
  if (FAILED(hr)) return hr;
  if (!devEnum) return E_POINTER;
  CComPtr<IEnumMoniker> monikers;
  hr = devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &monikers, 0);
  if (FAILED(hr)) return hr;
  // CreateClassEnumerator answers an empty category with S_FALSE and a null enumerator. FAILED
  // does not catch that, so it is tested here before monikers is used.
  if (hr != S_OK || !monikers) return S_FALSE;
  CComPtr<IMoniker> moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    AudioDevice d;
    // The reference moves into the entry and leaves the loop variable null. Next writes a new
    // pointer into that variable on the following pass, so a reference still held there would be
    // leaked.
    d.moniker.Attach(moniker.Detach());
    CComPtr<IPropertyBag> bag;
    if (FAILED(d.moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || !bag)
      continue;
    CComBSTR name;
    if (!ReadBagString(bag, u"FriendlyName", name)) continue;
    // An empty BSTR may be a null pointer, which must not reach the string constructor. Such a
    // device stays in the list with an empty name.
    d.name = name.m_str ? std::u16string(name.m_str, name.Length()) : std::u16string();
    if (Holds(d.name, u"Velkora") || Holds(d.name, u"VLQ") || Holds(d.name, u"VKR")) continue;
    // Numbers are given by position here, after the skips. If the second of three devices is left
    // out, the third gets number 1.
    out->push_back(std::move(d));
  }
  // This is S_OK even when each device found was left out and the vector is empty. FindAudioDevice
  // then answers E_BOUNDS, not S_FALSE.
  return S_OK;
}

// The device numbered dwIndex: the walk's failure, S_FALSE for an empty
// category, E_BOUNDS past the last device.
HRESULT FindAudioDevice(DWORD dwIndex, IMoniker** ppMoniker) {
  // The devices are enumerated afresh on each lookup, so a number holds only while the set and
  // order of devices stay the same.
  std::vector<AudioDevice> devices;
  HRESULT hr = WalkAudioDevices(&devices);
  // S_FALSE passes FAILED, so it is named separately. Callers must test for it as well, because
  // ppMoniker is not written in that case.
  if (FAILED(hr) || hr == S_FALSE) return hr;
  if (dwIndex >= devices.size()) return E_BOUNDS;
  *ppMoniker = devices[dwIndex].moniker.Detach();
  return S_OK;
}

// The array rules the lists share: a first record of version 1; the
// caller's *pdwNum is the array's room and is set to 0.
LONG BeginList(const AudioCapSourceInfo* pArray, DWORD* pdwNum, DWORD* pdwRoom) {
  // The count pointer is required, but the array may be null, which asks for the count alone. Once
  // these checks pass the count is zeroed, so a later failure in the caller leaves 0 there unless
  // HandOut was reached.
  if (!pdwNum) return CAP_EC_INVALID_PARAM;
  if (pArray && pArray[0].dwVersion != 1) return CAP_EC_INVALID_PARAM;
  *pdwRoom = *pdwNum;
  *pdwNum = 0;
  return CAP_EC_SUCCESS;
}

HRESULT BindFilter(IMoniker* moniker, IBaseFilter** ppFilter) {
  HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
  // A success without a filter becomes an error, so callers can use the pointer after testing the
  // result alone.
  if (SUCCEEDED(hr) && !*ppFilter) hr = E_NOINTERFACE;
  return hr;
}

// A record of the lists: the text cut to the field (not inside a
// surrogate pair).
AudioCapSourceInfo MakeInfo(const std::u16string& text, DWORD dwIndex) {
  AudioCapSourceInfo info = {};
  info.dwVersion = 1;
  size_t n = std::min(text.size(), kNameChars);
  // With 300 characters n starts at 255. If text[254] is the first half of a surrogate pair, its
  // second half would be cut off, so n drops to 254. The zeroed record supplies the terminator.
  if (n == kNameChars && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00) --n;
  std::memcpy(info.szName, text.data(), n * sizeof(WCHAR));
  info.dwIndex = dwIndex;
  return info;
}

// Hands a built list to the caller: the count always, the records only
// into an array with room for all of them.
LONG HandOut(const std::vector<AudioCapSourceInfo>& list, AudioCapSourceInfo* pArray, DWORD dwRoom, DWORD* pdwNum) {
  *pdwNum = static_cast<DWORD>(list.size());
  if (!pArray) return CAP_EC_SUCCESS;
  // The count was already stored, so a caller with room for 2 of 3 records gets the error, an
  // untouched array and the number 3 to allocate for.
  if (dwRoom < list.size()) return CAP_EC_INVALID_PARAM;
  std::copy(list.begin(), list.end(), pArray);
  return CAP_EC_SUCCESS;
}

// A format the separate audio path takes: 16-bit stereo at 48, 44.1 or
// 32 kHz. A block too short for the PCM fields does not count.
bool ReadPcm(const AM_MEDIA_TYPE* mt, WAVEFORMATEX* out) {
  // The trailing cbSize word is not required: WAVEFORMATEX takes 18 bytes and plain PCM blocks may
  // end after 16. A 16-byte block is accepted, and cbSize stays zero in the copy.
  if (!mt || !mt->pbFormat || mt->cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD)) return false;
  *out = {};
  std::memcpy(out, mt->pbFormat, sizeof(WAVEFORMATEX) - sizeof(WORD));
  return true;
}

// Format indexes count only entries that pass this test. Listing, reading the current setting and
// loading all apply it, so they agree on what index 1 means; a change here renumbers stored
// choices.
bool Counts(const WAVEFORMATEX& wfx) {
  return wfx.wBitsPerSample == 16 && wfx.nChannels == 2 &&
         (wfx.nSamplesPerSec == 48000 || wfx.nSamplesPerSec == 44100 || wfx.nSamplesPerSec == 32000);
}

// Walks the capabilities of a stream configuration in order; `visit`
// (media type, its PCM fields when readable) answers true to stop. Each
// media type is freed after its visit. The first failing call is returned.
template <typename Visit>
HRESULT WalkCaps(IAMStreamConfig* config, Visit&& visit) {
  int count = 0, size = 0;
  HRESULT hr = config->GetNumberOfCapabilities(&count, &size);
  if (FAILED(hr)) return hr;
  // GetStreamCaps writes the reported number of bytes into this buffer. A size of zero or below
  // still yields room for one AUDIO_STREAM_CONFIG_CAPS.
  std::vector<BYTE> caps(std::max<size_t>(static_cast<size_t>(std::max(size, 0)), sizeof(AUDIO_STREAM_CONFIG_CAPS)));
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    hr = config->GetStreamCaps(i, &mt, caps.data());
    if (FAILED(hr)) return hr;
    if (!mt) continue;
    WAVEFORMATEX wfx;
    bool pcm = ReadPcm(mt, &wfx);
    // The visitor's answer is kept until the media type has been freed, so stopping early does not
    // leak it. A visitor must not keep either pointer past its return.
    bool stop = visit(mt, pcm ? &wfx : nullptr);
    CCaptureDeviceGraph::FreeMediaType(mt);
    if (stop) break;
  }
  // An early stop and a full walk both give S_OK, so a caller that needs to know what was found
  // must record it in its visitor.
  return S_OK;
}

// The configuration is taken from the first output pin alone. The caller picks the code for a
// missing pin, while a failed interface query is returned as it came.
HRESULT OutputConfig(CCaptureDeviceGraph* graph, IBaseFilter* filter, IAMStreamConfig** ppConfig, HRESULT hrNoPin) {
  CComPtr<IPin> pin;
  if (FAILED(graph->GetPin(filter, PINDIR_OUTPUT, 0, &pin)) || !pin) return hrNoPin;
  HRESULT hr = pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(ppConfig));
  if (SUCCEEDED(hr) && !*ppConfig) hr = E_NOINTERFACE;
  return hr;
}

}  // namespace

// ---- the lists --------------------------------------------------------------

LONG CCaptureDeviceGraph::EnumThirdPartyAudioCapSource(AudioCapSourceInfo* pAudioCapSourceInfo, DWORD* pdwNum) {
  DWORD room = 0;
  if (BeginList(pAudioCapSourceInfo, pdwNum, &room) != CAP_EC_SUCCESS) return CAP_EC_INVALID_PARAM;
  std::vector<AudioDevice> devices;
  if (FAILED(WalkAudioDevices(&devices))) return CAP_EC_UNKNOWN_ERROR;
  std::vector<AudioCapSourceInfo> list;
  // The record's index equals the position in the walk, which is the number FindAudioDevice
  // expects back.
  for (const AudioDevice& d : devices) list.push_back(MakeInfo(d.name, static_cast<DWORD>(list.size())));
  return HandOut(list, pAudioCapSourceInfo, room, pdwNum);
}

LONG CCaptureDeviceGraph::EnumThirdPartyAudioCapSourceInputType(DWORD dwCapIndex, AudioCapSourceInfo* pInputTypeInfo,
                                                                DWORD* pdwNum) {
  DWORD room = 0;
  if (BeginList(pInputTypeInfo, pdwNum, &room) != CAP_EC_SUCCESS) return CAP_EC_INVALID_PARAM;
  CComPtr<IMoniker> device;
  HRESULT hr = FindAudioDevice(dwCapIndex, &device);
  // An empty category is a success with a count of 0 here, while a number past the last device is
  // an error.
  if (hr == S_FALSE) return CAP_EC_SUCCESS;
  if (FAILED(hr)) return CAP_EC_UNKNOWN_ERROR;
  CComPtr<IBaseFilter> filter;
  if (FAILED(BindFilter(device, &filter))) return CAP_EC_UNKNOWN_ERROR;
  int pins = 0;
  if (FAILED(CountPins(filter, PINDIR_INPUT, &pins))) return CAP_EC_UNKNOWN_ERROR;
  std::vector<AudioCapSourceInfo> list;
  for (int i = 0; i < pins; ++i) {
    CComPtr<IPin> pin;
    // One unreadable pin fails the whole list. Skipping it would be no help, since the loader uses
    // the index as the pin number.
    if (FAILED(GetPin(filter, PINDIR_INPUT, i, &pin)) || !pin) return CAP_EC_UNKNOWN_ERROR;
    PIN_INFO info = {};
    if (FAILED(pin->QueryPinInfo(&info))) return CAP_EC_UNKNOWN_ERROR;
    // QueryPinInfo adds a reference to the filter it reports. Only the name is needed, so that
    // reference is given back at once.
    if (info.pFilter) info.pFilter->Release();
    info.achName[MAX_PIN_NAME - 1] = 0;
    list.push_back(MakeInfo(info.achName, static_cast<DWORD>(i)));
  }
  return HandOut(list, pInputTypeInfo, room, pdwNum);
}

LONG CCaptureDeviceGraph::EnumThirdPartyAudioCapSourceSampleFormat(DWORD dwCapIndex, AudioCapSourceInfo* pFormatInfo,
                                                                   DWORD* pdwNum) {
  DWORD room = 0;
  if (BeginList(pFormatInfo, pdwNum, &room) != CAP_EC_SUCCESS) return CAP_EC_INVALID_PARAM;
  CComPtr<IMoniker> device;
  HRESULT hr = FindAudioDevice(dwCapIndex, &device);
  // Unlike the input list, this one treats an empty category as an error too, since S_FALSE is not
  // S_OK.
  if (hr != S_OK) return CAP_EC_UNKNOWN_ERROR;
  CComPtr<IBaseFilter> filter;
  if (FAILED(hr = BindFilter(device, &filter))) return hr;
  CComPtr<IAMStreamConfig> config;
  if (FAILED(hr = OutputConfig(this, filter, &config, CAP_EC_UNKNOWN_ERROR))) return hr;
  std::vector<AudioCapSourceInfo> list;
  // The visitor answers false throughout, so the walk covers all capabilities. Given 48000 Hz
  // mono, 48000 Hz stereo and 44100 Hz stereo, all 16-bit, the last two are listed with indexes 0
  // and 1.
  hr = WalkCaps(config, [&](const AM_MEDIA_TYPE*, const WAVEFORMATEX* wfx) {
    if (!wfx || !Counts(*wfx)) return false;
    char text[64];
    std::snprintf(text, sizeof text, "%d Hz %d channel %d bit", static_cast<int>(wfx->nSamplesPerSec),
                  static_cast<int>(wfx->nChannels), static_cast<int>(wfx->wBitsPerSample));
    // The text is plain ASCII, such as "48000 Hz 2 channel 16 bit", so widening it character by
    // character is enough.
    list.push_back(MakeInfo(std::u16string(text, text + std::strlen(text)), static_cast<DWORD>(list.size())));
    return false;
  });
  if (FAILED(hr)) return hr;
  return HandOut(list, pFormatInfo, room, pdwNum);
}

// ---- the choice -------------------------------------------------------------

BOOL CCaptureDeviceGraph::IsValidAudioCapSourceSetting(AudioCapSourceSetting setting) {
  // Without a device the other two indexes mean nothing, so they are not checked and no device is
  // opened.
  if (setting.dwCapSourceIndex == kNone) return TRUE;
  DWORD n = 0;
  // A null array makes each of these calls a count query. Zero is tested before n - 1, which would
  // wrap to 0xFFFFFFFF on a DWORD and let any index through.
  if (EnumThirdPartyAudioCapSource(nullptr, &n) != CAP_EC_SUCCESS || n == 0 || setting.dwCapSourceIndex > n - 1)
    return FALSE;
  if (EnumThirdPartyAudioCapSourceInputType(setting.dwCapSourceIndex, nullptr, &n) != CAP_EC_SUCCESS || n == 0 ||
      setting.dwInputTypeIndex > n - 1)
    return FALSE;
  if (EnumThirdPartyAudioCapSourceSampleFormat(setting.dwCapSourceIndex, nullptr, &n) != CAP_EC_SUCCESS || n == 0 ||
      setting.dwFormatIndex > n - 1)
    return FALSE;
  return TRUE;
}

LONG CCaptureDeviceGraph::SetThirdPartyAudioCapSource(AudioCapSourceSetting* pSetting) {
  // The choice can change only in RUNMODE_NULL; in another mode the stored record stays as it is.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pSetting) {
    m_AudioCapSourceSetting = {};
    // The cleared record would name device 0, so the marker has to be set after it.
    m_AudioCapSourceSetting.dwCapSourceIndex = kNone;
  } else {
    if (pSetting->dwVersion != 1 || !IsValidAudioCapSourceSetting(*pSetting)) return CAP_EC_INVALID_PARAM;
    m_AudioCapSourceSetting = *pSetting;
  }
  // Reached by a null setting too: after a successful call GetThirdPartyAudioCapSource reports the
  // stored record, even if that says no device.
  m_bAutoThirdPartyAudio = FALSE;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetThirdPartyAudioCapSource(AudioCapSourceSetting* pSetting) {
  if (!pSetting || pSetting->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  // The default is worked out only if no device is stored, the video source's format mask is 0 and
  // the automatic flag is still set. Otherwise the stored record is returned.
  if (m_AudioCapSourceSetting.dwCapSourceIndex != kNone || GetSourceFormatMask(m_dwVideoSource) != 0 ||
      !m_bAutoThirdPartyAudio) {
    *pSetting = m_AudioCapSourceSetting;
    return CAP_EC_SUCCESS;
  }
  // A failed default may already have written device 0 and some indexes into the caller's record,
  // so the stored one replaces them and the call still succeeds.
  if (FAILED(GetDefaultThirdPartyAudioCapSource(pSetting))) *pSetting = m_AudioCapSourceSetting;
  return CAP_EC_SUCCESS;
}

HRESULT CCaptureDeviceGraph::GetDefaultThirdPartyAudioCapSource(AudioCapSourceSetting* pSetting) {
  if (!pSetting) return E_POINTER;
  if (pSetting->dwVersion != 1) return E_INVALIDARG;
  DWORD n = 0;
  if (EnumThirdPartyAudioCapSource(nullptr, &n) != CAP_EC_SUCCESS || n == 0) return E_FAIL;
  pSetting->dwCapSourceIndex = 0;
  // The default is the first device as it is currently set up: its enabled input and its current
  // format.
  return GetAudioCapSourceCurrentSetting(0, &pSetting->dwInputTypeIndex, &pSetting->dwFormatIndex);
}

HRESULT CCaptureDeviceGraph::GetAudioCapSourceCurrentSetting(DWORD dwCapIndex, DWORD* pdwInputTypeIndex,
                                                             DWORD* pdwFormatIndex) {
  CComPtr<IMoniker> device;
  HRESULT hr = FindAudioDevice(dwCapIndex, &device);
  if (hr == S_FALSE) return E_FAIL;
  if (hr == E_BOUNDS) return CAP_EC_UNKNOWN_ERROR;
  if (FAILED(hr)) return hr;
  CComPtr<IBaseFilter> filter;
  if (FAILED(hr = BindFilter(device, &filter))) return hr;

  // Either output pointer may be null, which skips its part of the work.
  if (pdwInputTypeIndex) {
    int pins = 0;
    if (FAILED(hr = CountPins(filter, PINDIR_INPUT, &pins))) return hr;
    *pdwInputTypeIndex = static_cast<DWORD>(pins);
    bool found = false;
    for (int i = 0; i < pins && !found; ++i) {
      CComPtr<IPin> pin;
      if (FAILED(GetPin(filter, PINDIR_INPUT, i, &pin)) || !pin) return E_FAIL;
      CComPtr<IAMAudioInputMixer> mixer;
      // Each input up to the first enabled one must offer the mixer interface, or the call fails.
      // With three inputs and the second enabled, the index is 1 and the third is not examined.
      if (FAILED(hr = pin->QueryInterface(IID_IAMAudioInputMixer, reinterpret_cast<void**>(&mixer)))) return hr;
      if (!mixer) return E_NOINTERFACE;
      BOOL enabled = FALSE;
      if (FAILED(hr = mixer->get_Enable(&enabled))) return hr;
      if (enabled) {
        *pdwInputTypeIndex = static_cast<DWORD>(i);
        found = true;
      }
    }
    if (!found) return E_FAIL;
  }

  if (pdwFormatIndex) {
    *pdwFormatIndex = 0;
    CComPtr<IAMStreamConfig> config;
    if (FAILED(hr = OutputConfig(this, filter, &config, E_FAIL))) return hr;
    AM_MEDIA_TYPE* current = nullptr;
    WAVEFORMATEX now = {};
    // A failure here does not end the call. The fields of now stay zero, and no counted format can
    // equal them.
    if (SUCCEEDED(config->GetFormat(&current)) && current) {
      ReadPcm(current, &now);
      FreeMediaType(current);
    }
    int count = 0, size = 0;
    if (FAILED(hr = config->GetNumberOfCapabilities(&count, &size))) return hr;
    if (count == 0) return E_FAIL;
    hr = WalkCaps(config, [&](const AM_MEDIA_TYPE*, const WAVEFORMATEX* wfx) {
      if (!wfx || !Counts(*wfx)) return false;
      if (wfx->nSamplesPerSec == now.nSamplesPerSec && wfx->wBitsPerSample == now.wBitsPerSample &&
          wfx->nChannels == now.nChannels)
        return true;
      // Only counted formats before the match advance the index: with 48000 and 44100 Hz listed
      // and 44100 current, it ends at 1. Without a match it equals the number of counted formats.
      ++*pdwFormatIndex;
      return false;
    });
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// ---- the filter of the preview ----------------------------------------------

HRESULT CCaptureDeviceGraph::LoadAudioCaptureFilter() {
  // The leading 1 is the version, which GetDefaultThirdPartyAudioCapSource checks before it fills
  // the record.
  AudioCapSourceSetting setting = {1, 0, 0, 0};
  HRESULT hr;
  if (m_AudioCapSourceSetting.dwCapSourceIndex == kNone) {
    if (FAILED(hr = GetDefaultThirdPartyAudioCapSource(&setting))) return hr;
  } else {
    setting = m_AudioCapSourceSetting;
  }
  CComPtr<IMoniker> device;
  hr = FindAudioDevice(setting.dwCapSourceIndex, &device);
  if (hr == S_FALSE || hr == E_BOUNDS) return E_FAIL;
  if (FAILED(hr)) return hr;

  // The old filter is let go before the new one is built. The member is set again only after
  // AddFilter succeeds, so a failure in between leaves it empty.
  m_spAudioCaptureFilter.Release();
  CComPtr<IBaseFilter> filter;
  if (FAILED(BindFilter(device, &filter))) return E_FAIL;

  CComPtr<IPin> line;
  if (FAILED(GetPin(filter, PINDIR_INPUT, static_cast<int>(setting.dwInputTypeIndex), &line)) || !line) return E_FAIL;
  CComPtr<IAMAudioInputMixer> mixer;
  if (FAILED(hr = line->QueryInterface(IID_IAMAudioInputMixer, reinterpret_cast<void**>(&mixer)))) return hr;
  if (!mixer) return E_NOINTERFACE;
  // Input and format are both set before the filter joins the graph.
  if (FAILED(hr = mixer->put_Enable(TRUE))) return hr;

  CComPtr<IAMStreamConfig> config;
  if (FAILED(hr = OutputConfig(this, filter, &config, E_FAIL))) return hr;
  DWORD counted = 0;
  // WalkCaps reports S_OK when the visitor stops it, so the outcome of SetFormat needs its own
  // variable.
  HRESULT hrSet = S_OK;
  hr = WalkCaps(config, [&](AM_MEDIA_TYPE* mt, const WAVEFORMATEX* wfx) {
    if (!wfx || !Counts(*wfx)) return false;
    // The counter is compared before it is raised, so with index 1 the first counted format is
    // passed over and the second one is taken.
    if (counted++ != setting.dwFormatIndex) return false;
    // The format must be set inside the visit, because WalkCaps frees the media type right after
    // it. The three members change only if the device accepted the format.
    hrSet = config->SetFormat(mt);
    if (SUCCEEDED(hrSet)) {
      m_dwThirdPartyAudioChannels = wfx->nChannels;
      m_dwThirdPartyAudioBitsPerSample = wfx->wBitsPerSample;
      m_dwThirdPartyAudioSamplingRate = wfx->nSamplesPerSec;
    }
    return true;
  });
  if (FAILED(hr)) return hr;
  if (FAILED(hrSet)) return hrSet;

  if (!GraphBuilder()) return E_POINTER;
  hr = GraphBuilder()->AddFilter(filter, u"Audio Capture");
  // AddFilter can also succeed with VFW_S_DUPLICATE_NAME, so success is tested with SUCCEEDED and
  // the returned code need not be S_OK.
  if (SUCCEEDED(hr)) m_spAudioCaptureFilter = filter;
  return hr;
}

}  // namespace VelkCapAPI
