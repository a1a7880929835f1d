/*
 * Lists the DirectShow filters the system's filter mapper knows, as pairs of class id and friendly
 * name. RegisteredFilters walks the mapper's monikers and reads both values from each one's
 * property bag, and a COM failure before the walk gives an empty list.
 */
#include "registered_filters.h"

#include "dshow.h"
#include "oaidl.h"
#include "ocidl.h"
#include "velk_comptr.h"

namespace velktest {

std::vector<std::pair<GUID, std::u16string>> RegisteredFilters(DWORD merit) {
  std::vector<std::pair<GUID, std::u16string>> out;
  CComPtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&mapper))))
    return out;
  CComPtr<IEnumMoniker> e;
  // The pointer is tested as well as the code, so that Next is not called on a null enumerator.
  if (FAILED(mapper->EnumMatchingFilters(&e, 0, FALSE, merit, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                         nullptr, nullptr, nullptr)) ||
      !e)
    return out;
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK) {
    CComPtr<IPropertyBag> bag;
    m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
    VARIANT id, name;
    VariantInit(&id);
    VariantInit(&name);
    if (bag && SUCCEEDED(bag->Read(u"CLSID", &id, nullptr)) && id.vt == VT_BSTR) {
      GUID g{};
      CLSIDFromString(id.bstrVal, &g);
      std::u16string text;
      // A filter without a readable name is still listed, with empty text.
      if (SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR)
        text = reinterpret_cast<const char16_t*>(name.bstrVal);
      out.emplace_back(g, text);
    }
    // Frees the strings that Read allocated; VariantInit above makes this valid even when nothing
    // was read.
    VariantClear(&id);
    VariantClear(&name);
    m->Release();
  }
  return out;
}

}  // namespace velktest
