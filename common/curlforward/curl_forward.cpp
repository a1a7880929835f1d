// The five entries the library answers under libcurl's names. Each calls
// the function of that name in the libcurl module the library holds; the
// library never loads one, so every call gives libcurl's not-found answer.
// They are reached through GetProcAddress only: defining libcurl's names
// as symbols of this library would replace the real libcurl functions for
// every other module of the process. Linked as objects into each library
// that carries the forwarders, so the table is that library's own.
#include <windows.h>

namespace velk {
namespace {

HMODULE g_hCurl = nullptr;  // never loaded
constexpr int kCurlFailedInit = 2;

template <class Fn>
Fn Find(const char* name) {
  return g_hCurl ? reinterpret_cast<Fn>(GetProcAddress(g_hCurl, name)) : nullptr;
}

int Forward_curl_global_init(long flags) {
  auto fn = Find<int (*)(long)>("curl_global_init");
  return fn ? fn(flags) : kCurlFailedInit;
}

void* Forward_curl_easy_init() {
  auto fn = Find<void* (*)()>("curl_easy_init");
  return fn ? fn() : nullptr;
}

int Forward_curl_easy_setopt(void* curl, int option, void* param) {
  auto fn = Find<int (*)(void*, int, void*)>("curl_easy_setopt");
  return fn ? fn(curl, option, param) : kCurlFailedInit;
}

int Forward_curl_easy_perform(void* curl) {
  auto fn = Find<int (*)(void*)>("curl_easy_perform");
  return fn ? fn(curl) : kCurlFailedInit;
}

int Forward_curl_easy_cleanup(void* curl) {
  auto fn = Find<void (*)(void*)>("curl_easy_cleanup");
  if (!fn) return 0;
  fn(curl);
  return 0;
}

}  // namespace
}  // namespace velk

using namespace velk;

EXTERN_C VELK_EXPORT const VELK_NAMED_EXPORT VelkNamedExportTable[] = {
    {"curl_global_init", reinterpret_cast<FARPROC>(&Forward_curl_global_init)},
    {"curl_easy_init", reinterpret_cast<FARPROC>(&Forward_curl_easy_init)},
    {"curl_easy_setopt", reinterpret_cast<FARPROC>(&Forward_curl_easy_setopt)},
    {"curl_easy_perform", reinterpret_cast<FARPROC>(&Forward_curl_easy_perform)},
    {"curl_easy_cleanup", reinterpret_cast<FARPROC>(&Forward_curl_easy_cleanup)},
    {nullptr, nullptr},
};
