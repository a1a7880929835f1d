// Self-registration: COM classes under HKCR\CLSID and filters through the
// filter mapper.
#include <string>

#include "combase.h"
#include "uuids.h"
#include "vfwmsgs.h"

#pragma weak g_Templates
#pragma weak g_cTemplates

namespace {

// Tests the address first, since the weak symbol may have no definition.
int template_count() { return &g_cTemplates ? g_cTemplates : 0; }

std::u16string clsid_key(REFCLSID clsid) {
  // CHARS_IN_GUID has room for the braces and the terminator, so the text can be appended directly
  // as a C string.
  WCHAR text[CHARS_IN_GUID];
  StringFromGUID2(clsid, text, CHARS_IN_GUID);
  return std::u16string(u"CLSID\\") + text;
}

LSTATUS set_string(HKEY hkey, LPCWSTR name, LPCWSTR value) {
  // Counted by hand because WCHAR is a 16-bit character here, which wchar_t need not be. The
  // registry wants bytes including the terminator: "Both" is 4 characters, so (4 + 1) * 2 = 10.
  size_t n = 0;
  while (value[n]) ++n;
  return RegSetValueExW(hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), (DWORD)((n + 1) * sizeof(WCHAR)));
}

}  // namespace

STDAPI AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                 LPCWSTR szThreadingModel, LPCWSTR szServerType) {
  CheckPointer(szFileName, E_POINTER);
  std::u16string key = clsid_key(clsServer);
  HKEY hkey = NULL;
  LSTATUS rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL,
                               &hkey, NULL);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  // From here rc works as a chain: the first failure skips the remaining writes, while the handles
  // already opened still get closed. A null description or threading model just leaves that value
  // unwritten.
  if (szDescription) rc = set_string(hkey, NULL, szDescription);
  HKEY hsubkey = NULL;
  if (rc == ERROR_SUCCESS)
    rc = RegCreateKeyExW(hkey, szServerType ? szServerType : u"InprocServer32", 0, NULL, REG_OPTION_NON_VOLATILE,
                         KEY_WRITE, NULL, &hsubkey, NULL);
  if (rc == ERROR_SUCCESS) {
    rc = set_string(hsubkey, NULL, szFileName);
    if (rc == ERROR_SUCCESS && szThreadingModel) rc = set_string(hsubkey, u"ThreadingModel", szThreadingModel);
    RegCloseKey(hsubkey);
  }
  RegCloseKey(hkey);
  return rc == ERROR_SUCCESS ? NOERROR : HRESULT_FROM_WIN32(rc);
}

STDAPI AMovieSetupUnregisterServer(CLSID clsServer) {
  std::u16string key = clsid_key(clsServer);
  LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  // A missing key counts as success, so unregistering twice does no harm.
  if (rc == ERROR_FILE_NOT_FOUND) return NOERROR;
  return rc == ERROR_SUCCESS ? NOERROR : HRESULT_FROM_WIN32(rc);
}

STDAPI AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* const psetupdata, IFilterMapper2* pIFM2,
                                  BOOL bRegister) {
  // S_FALSE is a success code, so the loop in register_filters moves on past templates that have
  // no filter data.
  if (psetupdata == NULL) return S_FALSE;
  CheckPointer(pIFM2, E_POINTER);
  const CLSID* pCategory = psetupdata->clsCategory ? psetupdata->clsCategory : &CLSID_LegacyAmFilterCategory;
  // Runs in both modes. When registering, it clears an earlier entry first, and its result is then
  // replaced by that of RegisterFilter.
  HRESULT hr = pIFM2->UnregisterFilter(pCategory, NULL, *psetupdata->clsID);
  if (bRegister) {
    REGFILTER2 rf2;
    // Version 1 selects the form of REGFILTER2 that describes pins through cPins and rgPins.
    rf2.dwVersion = 1;
    rf2.dwMerit = psetupdata->dwMerit;
    rf2.cPins = psetupdata->nPins;
    rf2.rgPins = psetupdata->lpPin;
    hr = pIFM2->RegisterFilter(*psetupdata->clsID, psetupdata->strName, NULL, pCategory, NULL, &rf2);
  }
  // A filter that was not registered is already unregistered.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == VFW_E_NOT_FOUND) hr = NOERROR;
  return hr;
}

namespace {

HRESULT register_filters(BOOL bRegister) {
  // This fails if the thread already uses another apartment model. COM is usable then, so work
  // continues, but CoUninitialize must be skipped because this call added nothing to balance.
  HRESULT hrInit = CoInitializeEx(NULL, COINIT_MULTITHREADED);
  IFilterMapper2* pIFM2 = NULL;
  HRESULT hr = NOERROR;
  int count = template_count();
  bool any = false;
  // Without filter data in the table, the filter mapper is not created, so a module with plain COM
  // classes registers without it.
  for (int i = 0; i < count; i++) any = any || g_Templates[i].m_pAMovieSetup_Filter != NULL;
  if (any) {
    hr = CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, (void**)&pIFM2);
    if (SUCCEEDED(hr)) {
      for (int i = 0; i < count && SUCCEEDED(hr); i++)
        hr = AMovieSetupRegisterFilter2(g_Templates[i].m_pAMovieSetup_Filter, pIFM2, bRegister);
      pIFM2->Release();
    }
  }
  if (SUCCEEDED(hrInit)) CoUninitialize();
  // Turns the S_FALSE left by a last template without filter data into NOERROR.
  return FAILED(hr) ? hr : NOERROR;
}

}  // namespace

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  WCHAR achFileName[MAX_PATH];
  DWORD n = GetModuleFileNameW(VelkThisModule(), achFileName, MAX_PATH);
  // A return value equal to the buffer size means the path was cut short, and a truncated path
  // must not be registered.
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  int count = template_count();
  HRESULT hr = NOERROR;
  if (!bRegister) {
    // Filters first, then the classes they name.
    HRESULT hrFilters = register_filters(FALSE);
    // Continues after a failure so that as many classes as possible are removed. The first class
    // error is the one returned, ahead of any filter error.
    for (int i = 0; i < count; i++) {
      HRESULT hrOne = AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID);
      if (FAILED(hrOne) && SUCCEEDED(hr)) hr = hrOne;
    }
    return FAILED(hr) ? hr : hrFilters;
  }
  // Classes go in before the filters that refer to them, the reverse of removal. The first failure
  // ends registration.
  for (int i = 0; i < count; i++) {
    hr = AMovieSetupRegisterServer(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, achFileName, u"Both",
                                   u"InprocServer32");
    if (FAILED(hr)) return hr;
  }
  return register_filters(TRUE);
}

STDAPI AMovieDllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI AMovieDllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
