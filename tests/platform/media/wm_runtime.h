// The runtime loaded as the library loads it, and small helpers the tests
// share.
#pragma once

#include <string>
#include <vector>

#include "testing.h"
#include "velk_comptr.h"
#include "velk_wmruntime.h"
#include "windows.h"
#include "wmsdk.h"

namespace wmtest {

struct Runtime {
  HMODULE module = nullptr;
  PFN_WMCreateProfileManager create = nullptr;
  PFN_VelkWmRuntimeCallCount calls = nullptr;
  PFN_VelkWmRuntimeResetCalls reset_calls = nullptr;
  PFN_VelkWmRuntimeLiveObjects live = nullptr;
};

// Loaded once for the binary.
const Runtime& runtime();

CComPtr<IWMProfileManager> manager();
CComPtr<IWMCodecInfo3> codec_info();
CComPtr<IWMProfile> empty_profile(WMT_VERSION v = WMT_VER_9_0);

// Reads a two-call string (null buffer first).
template <class L, class F>
std::u16string two_call(F&& get) {
  L n = 0;
  if (FAILED(get(nullptr, &n)) || n == 0) return u"<failed>";
  std::u16string s(n, u'\0');
  if (FAILED(get(s.data(), &n))) return u"<failed>";
  s.resize(n ? n - 1 : 0);
  return s;
}

// The media type of a configuration as one block.
std::vector<BYTE> media_type_block(IUnknown* config);
const WM_MEDIA_TYPE* as_media_type(const std::vector<BYTE>& block);

// An audio or video configuration with a small media type.
CComPtr<IWMStreamConfig> new_stream(IWMProfile* profile, REFGUID type, WORD number);

}  // namespace wmtest
