// Shared fixture of the profile library's tests: a runtime root of its own
// (with the codec catalogue a test writes), COM entered, and the runtime
// stand-in's call log and live-object count.
#pragma once

#include <string>
#include <vector>

#include "genprofileutil.h"
#include "msprofilelib.h"
#include "objbase.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_wmruntime.h"
#include "wm_catalogue.h"

namespace msproftest {

// The loaded runtime's test hooks (loaded on first use).
struct WmRuntime {
  PFN_VelkWmRuntimeCallCount calls = nullptr;
  PFN_VelkWmRuntimeResetCalls reset = nullptr;
  PFN_VelkWmRuntimeLiveObjects live = nullptr;
  static WmRuntime& Get() {
    static WmRuntime r = [] {
      WmRuntime w;
      HMODULE h = GetModuleHandleW(u"wmvcore.dll");
      if (!h) h = LoadLibraryW(u"wmvcore.dll");
      if (h) {
        w.calls = reinterpret_cast<PFN_VelkWmRuntimeCallCount>(GetProcAddress(h, "VelkWmRuntimeCallCount"));
        w.reset = reinterpret_cast<PFN_VelkWmRuntimeResetCalls>(GetProcAddress(h, "VelkWmRuntimeResetCalls"));
        w.live = reinterpret_cast<PFN_VelkWmRuntimeLiveObjects>(GetProcAddress(h, "VelkWmRuntimeLiveObjects"));
      }
      return w;
    }();
    return r;
  }
  bool Ready() const { return calls && reset && live; }
  unsigned long Calls(const char* method) const { return calls(method); }
  long Live() const { return live(); }
};

class MsProfTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(WmRuntime::Get().Ready()) << "wmvcore.dll or its test hooks not found";
    baseline_ = Rt().Live();
  }
  void TearDown() override { CoUninitialize(); }
  static WmRuntime& Rt() { return WmRuntime::Get(); }
  void WriteCatalogue(const velktest::WmCatalogue& c) { ASSERT_TRUE(velktest::write_wm_catalogue(root_.path(), c)); }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }

  long baseline_ = 0;
};

// A profile manager of the runtime.
inline CComPtr<IWMProfileManager> Manager() {
  CComPtr<IWMProfileManager> m;
  CallWMCreateProfileManager(&m);
  return m;
}

inline CComPtr<IWMProfile> EmptyProfile() {
  CComPtr<IWMProfile> p;
  if (CComPtr<IWMProfileManager> m = Manager()) m->CreateEmptyProfile(WMT_VER_9_0, &p);
  return p;
}

// The stream's name or connection name.
inline std::u16string StreamName(IWMStreamConfig* s, bool connection) {
  WCHAR buf[64] = {};
  WORD n = 64;
  HRESULT hr = connection ? s->GetConnectionName(buf, &n) : s->GetStreamName(buf, &n);
  return SUCCEEDED(hr) ? std::u16string(buf) : std::u16string(u"<failed>");
}

inline WORD StreamNumber(IWMStreamConfig* s) {
  WORD n = 0;
  s->GetStreamNumber(&n);
  return n;
}

// A vault property as a 32-bit value; false when the vault has none.
inline bool VaultValue(IUnknown* config, const char16_t* name, DWORD* value, WMT_ATTR_DATATYPE* type = nullptr) {
  CComQIPtr<IWMPropertyVault> vault(config);
  if (!vault) return false;
  BYTE buf[16] = {};
  DWORD size = sizeof(buf);
  WMT_ATTR_DATATYPE t = WMT_TYPE_DWORD;
  if (FAILED(vault->GetPropertyByName(name, &t, buf, &size))) return false;
  DWORD v = 0;
  memcpy(&v, buf, size < 4 ? size : 4);
  *value = v;
  if (type) *type = t;
  return true;
}

// The media type of a stream configuration, in a block of its own.
inline std::vector<BYTE> StreamMediaType(IUnknown* config) {
  CComQIPtr<IWMMediaProps> props(config);
  DWORD cb = 0;
  if (!props || FAILED(props->GetMediaType(nullptr, &cb))) return {};
  std::vector<BYTE> block(cb);
  if (FAILED(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &cb))) return {};
  return block;
}

// The settings of the team's reference profile: WMV8 640x480 30 fps at
// 1000 kbit/s and WMA v2 128 kbit/s 44.1 kHz stereo, in US English.
inline ASF_VIDEO_STREAM_SETTINGS VideoSettings() {
  ASF_VIDEO_STREAM_SETTINGS v{};
  v.dwWidth = 640;
  v.dwHeight = 480;
  v.dwFrameRate = 30;
  v.dwLanguage = 0x409;
  v.dwBufferWindow = 3000;
  v.dwCodecIndex = 1;  // Windows Media Video 8
  v.dwBitrate = 1000000;
  v.dwQuality = 75;
  v.dwMaxKeyFrameSpacing = 5;
  return v;
}

}  // namespace msproftest
