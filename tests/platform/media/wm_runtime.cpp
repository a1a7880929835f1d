/*
 * Loads the runtime module on first use, resolves its entry points by name, and builds the small
 * objects the tests start from. The helpers chain: a manager comes from the resolved create
 * function, and codec info and empty profiles come from a manager. If the module does not load,
 * its pointers stay null and those helpers return empty pointers, so a caller has to test the
 * result.
 */
#include "wm_runtime.h"

#include "mmreg.h"
#include "uuids.h"

namespace wmtest {

const Runtime& runtime() {
  // A function-local static runs the lambda once, even when threads race to the first call.
  static Runtime rt = [] {
    Runtime r;
    r.module = LoadLibraryW(u"wmvcore.dll");
    if (r.module) {
      r.create = reinterpret_cast<PFN_WMCreateProfileManager>(GetProcAddress(r.module, "WMCreateProfileManager"));
      r.calls = reinterpret_cast<PFN_VelkWmRuntimeCallCount>(GetProcAddress(r.module, "VelkWmRuntimeCallCount"));
      r.reset_calls = reinterpret_cast<PFN_VelkWmRuntimeResetCalls>(GetProcAddress(r.module, "VelkWmRuntimeResetCalls"));
      r.live = reinterpret_cast<PFN_VelkWmRuntimeLiveObjects>(GetProcAddress(r.module, "VelkWmRuntimeLiveObjects"));
    }
    return r;
  }();
  return rt;
}

CComPtr<IWMProfileManager> manager() {
  CComPtr<IWMProfileManager> m;
  if (runtime().create) runtime().create(&m);
  return m;
}

CComPtr<IWMCodecInfo3> codec_info() {
  CComPtr<IWMProfileManager> m = manager();
  CComPtr<IWMCodecInfo3> ci;
  if (m) m->QueryInterface(IID_IWMCodecInfo3, reinterpret_cast<void**>(&ci));
  return ci;
}

CComPtr<IWMProfile> empty_profile(WMT_VERSION v) {
  CComPtr<IWMProfile> p;
  CComPtr<IWMProfileManager> m = manager();
  if (m) m->CreateEmptyProfile(v, &p);
  return p;
}

std::vector<BYTE> media_type_block(IUnknown* config) {
  CComPtr<IWMMediaProps> props;
  if (!config || FAILED(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)))) return {};
  // The null-buffer call asks for the size, which may exceed the struct because format bytes can
  // follow it.
  DWORD cb = 0;
  if (FAILED(props->GetMediaType(nullptr, &cb)) || cb < sizeof(WM_MEDIA_TYPE)) return {};
  std::vector<BYTE> block(cb);
  if (FAILED(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &cb))) return {};
  return block;
}

const WM_MEDIA_TYPE* as_media_type(const std::vector<BYTE>& block) {
  return block.size() >= sizeof(WM_MEDIA_TYPE) ? reinterpret_cast<const WM_MEDIA_TYPE*>(block.data()) : nullptr;
}

CComPtr<IWMStreamConfig> new_stream(IWMProfile* profile, REFGUID type, WORD number) {
  CComPtr<IWMStreamConfig> c;
  if (!profile || FAILED(profile->CreateNewStream(type, &c))) return c;
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  // 2 channels of 16 bits make 4 bytes per frame, and 44100 * 4 gives the 176400 bytes per second
  // below.
  wfx.nBlockAlign = 4;
  wfx.nAvgBytesPerSec = 176400;
  wfx.wBitsPerSample = 16;
  WM_MEDIA_TYPE mt{};
  mt.majortype = type;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = sizeof wfx;
  // Points at the local wfx, so the type must be set before this function returns.
  mt.pbFormat = reinterpret_cast<BYTE*>(&wfx);
  CComPtr<IWMMediaProps> props;
  c->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
  props->SetMediaType(&mt);
  c->SetStreamNumber(number);
  return c;
}

}  // namespace wmtest
