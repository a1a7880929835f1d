// Shows the platform at work: the runtime root, a Windows path mapped onto
// it, the registry, and a COM object created by class id from the module
// registered for it.
#include <cstdio>
#include <string>

#include "objbase.h"
#include "velk_comptr.h"
#include "velk_platform.h"
#include "velkdemo.h"
#include "windows.h"

namespace {

std::string utf8(const WCHAR* s) {
  std::string out;
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n > 0) {
    out.resize(size_t(n));
    WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    out.resize(size_t(n - 1));
  }
  return out;
}

}  // namespace

int main() {
  char root[1024];
  VelkGetRuntimeRoot(root, sizeof root);
  printf("runtime root      %s\n", root);
  char mapped[1024];
  VelkMapPath(u"C:\\DebugLog\\demo.txt", mapped, sizeof mapped);
  printf("C:\\DebugLog\\demo.txt -> %s\n", mapped);

  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    fprintf(stderr, "CoInitializeEx failed: 0x%08X\n", unsigned(hr));
    return 1;
  }
  int rc = 0;
  {
    WCHAR clsid[40];
    StringFromGUID2(CLSID_VelkDemo, clsid, 40);
    printf("class id          %s\n", utf8(clsid).c_str());

    CComPtr<IVelkDemo> demo;
    hr = demo.CoCreateInstance(CLSID_VelkDemo, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) {
      fprintf(stderr, "CoCreateInstance failed: 0x%08X (is velkdemo.so registered?)\n", unsigned(hr));
      rc = 1;
    } else {
      WCHAR path[1024];
      if (SUCCEEDED(demo->GetModulePath(path, 1024))) printf("served by         %s\n", utf8(path).c_str());
      demo->Ping();
      printf("pings             %d\n", int(demo->Ping()));
    }
  }
  CoUninitialize();
  return rc;
}
