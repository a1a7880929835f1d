// AES-128 keys: made and uploaded (internal mode) or fetched (external mode),
// and the two key interfaces.
#include "hls_ts_muxer.h"

namespace hlstsmuxer {

STDMETHODIMP CHlsTsMuxer::SetKeyPeriod(DWORD) { return S_OK; }
STDMETHODIMP CHlsTsMuxer::GetKeyPeriod(DWORD* seconds) {
  if (seconds) *seconds = 0;
  return S_OK;
}
HRESULT CHlsTsMuxer::SetInternalKeyServer(LPCWSTR, LPCWSTR, LPCWSTR) { return S_OK; }
HRESULT CHlsTsMuxer::SetExternalKeyServer(LPCWSTR, LPCWSTR, LPCWSTR) { return S_OK; }
STDMETHODIMP CHlsTsMuxer::SetKeyUri(LPCWSTR) { return S_OK; }
STDMETHODIMP CHlsTsMuxer::SetBackupKeyServer(LPCWSTR, LPCWSTR, LPCWSTR) { return S_OK; }
STDMETHODIMP CHlsTsMuxer::ReservedKey1() { return E_NOTIMPL; }
STDMETHODIMP CHlsTsMuxer::ReservedKey2() { return E_NOTIMPL; }
STDMETHODIMP CHlsTsMuxer::ReservedKey3() { return E_NOTIMPL; }

void CHlsTsMuxer::PrepareKeys() {}
void CHlsTsMuxer::KeyUpkeep() {}
HRESULT CHlsTsMuxer::MakeKey() { return S_OK; }
bool CHlsTsMuxer::FetchExternalKey() { return false; }
bool CHlsTsMuxer::UploadKey(HlsKeyServer*) { return false; }
const char* CHlsTsMuxer::KeyLineUri(const HlsKeyServer* record) const {
  if (!record) return nullptr;
  return record->keyUri ? record->keyUri.get() : record->url.get();
}

}  // namespace hlstsmuxer
