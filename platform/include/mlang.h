// The multi-language object: locale identifiers to RFC 1766 language tags.
#pragma once

#include "oaidl.h"
#include "unknwn.h"
#include "winnls.h"

DEFINE_GUID(CLSID_CMultiLanguage, 0x275c23e2, 0x3747, 0x11d0, 0x9f, 0xea, 0x00, 0xaa, 0x00, 0x3f, 0x86, 0x46);

DEFINE_GUID(IID_IMultiLanguage, 0x275c23e1, 0x3747, 0x11d0, 0x9f, 0xea, 0x00, 0xaa, 0x00, 0x3f, 0x86, 0x46);
#ifdef __cplusplus
struct IMultiLanguage : public IUnknown {
  // *pbstrRfc1766 is a BSTR the caller frees; an unknown LCID fails with
  // E_INVALIDARG.
  STDMETHOD(GetRfc1766FromLcid)(LCID Locale, BSTR* pbstrRfc1766) = 0;
  STDMETHOD(GetLcidFromRfc1766)(LCID* pLocale, BSTR bstrRfc1766) = 0;
};
VELK_DECLARE_IID(IMultiLanguage, IID_IMultiLanguage);
#endif
