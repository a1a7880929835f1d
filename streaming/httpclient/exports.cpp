// The library's flat exports and its entry point.
#include <curl/curl.h>

#include <new>

#include "curl_web_client.h"

BOOL WINAPI DllMain(HMODULE, DWORD, LPVOID) { return TRUE; }

VLQ_HTTP_API CVelkHttpClient* CreateVelkHttpObject(void) {
  // A failed allocation gives null rather than a thrown bad_alloc.
  return new (std::nothrow) CurlWebClient::CCurlWebClient();
}

VLQ_HTTP_API void FreeVelkHttpObject(CVelkHttpClient* client) {
  // The base destructor is protected and not virtual, so the delete has to name the concrete
  // class; a null client does nothing.
  delete static_cast<CurlWebClient::CCurlWebClient*>(client);
}

VLQ_HTTP_API void InitializeVelkHttpObject(void) { curl_global_init(CURL_GLOBAL_ALL); }

VLQ_HTTP_API void UnInitializeVelkHttpObject(void) { curl_global_cleanup(); }
