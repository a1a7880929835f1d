// Profile files as the profile library reads them: the file's bytes become
// UTF-16 text for the runtime (compiled in), and whatever profile loads is
// classified and described, so every stream's format block is looked at
// with the sizes and types the text gave it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "msprofilelib.h"
#include "wmsdk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static IWMProfileManager* manager = [] {
    IWMProfileManager* m = nullptr;
    if (FAILED(WMCreateProfileManager(&m))) abort();
    return m;
  }();
  static CMsProfileLib lib;
  // As the file reader does: zeroed whole units with a terminator, also
  // after an odd last byte.
  std::vector<WCHAR> text((size + 3) / 2, 0);
  memcpy(text.data(), data, size);
  IWMProfile* p = nullptr;
  if (SUCCEEDED(manager->LoadProfileByData(text.data(), &p)) && p) {
    DWORD kind = 7;
    lib.ClassifyProfile(p, &kind);
    if (kind > 2) abort();
    std::vector<ASF_PROFILE_STREAM_INFO> streams;
    lib.DescribeProfileStreams(p, streams);
    for (const ASF_PROFILE_STREAM_INFO& s : streams)
      if (s.dwStreamType > 2) abort();
    p->Release();
  }
  return 0;
}
