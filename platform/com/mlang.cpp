// The multi-language object: locale identifiers to RFC 1766 language tags
// and back, over a fixed table of the common locales.
#include <cstring>

#include "com/comobj.h"
#include "mlang.h"
#include "oleauto.h"
#include "velk_com.h"

namespace velk::com {
namespace {

// Translates between locale identifiers and language tags by scanning one constant table from the
// top, so the order of its rows decides which identifier a shared tag yields. MultiLanguage holds
// no state beyond its reference count. Its instances come from create_multi_language, which
// g_multi_language ties to the class identifier.
struct LocaleTag {
  LCID lcid;
  const char16_t* tag;
};

// The first row of a tag is the one the reverse lookup gives.
constexpr LocaleTag kLocales[] = {
    {0x0409, u"en-us"}, {0x0809, u"en-gb"}, {0x0c09, u"en-au"}, {0x1009, u"en-ca"}, {0x1409, u"en-nz"},
    {0x1809, u"en-ie"}, {0x0407, u"de-de"}, {0x0807, u"de-ch"}, {0x0c07, u"de-at"}, {0x040c, u"fr-fr"},
    {0x080c, u"fr-be"}, {0x0c0c, u"fr-ca"}, {0x100c, u"fr-ch"}, {0x0410, u"it-it"}, {0x0810, u"it-ch"},
    {0x0c0a, u"es-es"}, {0x040a, u"es-es"}, {0x080a, u"es-mx"}, {0x0411, u"ja"},    {0x0412, u"ko"},
    {0x0804, u"zh-cn"}, {0x0404, u"zh-tw"}, {0x0c04, u"zh-hk"}, {0x1004, u"zh-sg"}, {0x0419, u"ru"},
    {0x0416, u"pt-br"}, {0x0816, u"pt-pt"}, {0x0413, u"nl-nl"}, {0x0813, u"nl-be"}, {0x0406, u"da"},
    {0x041d, u"sv"},    {0x0414, u"no"},    {0x040b, u"fi"},    {0x0415, u"pl"},    {0x0405, u"cs"},
    {0x040e, u"hu"},    {0x0408, u"el"},    {0x041f, u"tr"},    {0x040d, u"he"},    {0x0401, u"ar-sa"},
    {0x041e, u"th"},    {0x0422, u"uk"},    {0x0418, u"ro"},    {0x041b, u"sk"},    {0x0424, u"sl"},
    {0x041a, u"hr"},    {0x0402, u"bg"},    {0x0425, u"et"},    {0x0426, u"lv"},    {0x0427, u"lt"},
    {0x042a, u"vi"},    {0x0421, u"id"},    {0x0439, u"hi"},
    // Neutral locales: the language alone.
    {0x0009, u"en"}, {0x0007, u"de"}, {0x000c, u"fr"}, {0x0010, u"it"}, {0x000a, u"es"}, {0x0011, u"ja"},
    {0x0012, u"ko"}, {0x0004, u"zh"}, {0x0019, u"ru"}, {0x0016, u"pt"}, {0x0013, u"nl"}, {0x0022, u"uk"},
    {0x0015, u"pl"}, {0x001d, u"sv"}, {0x0006, u"da"}, {0x000b, u"fi"}, {0x0005, u"cs"}, {0x000e, u"hu"},
    {0x0008, u"el"}, {0x001f, u"tr"}, {0x000d, u"he"}, {0x0001, u"ar"},
};

// Folds ASCII letters only, which is enough for the tags in the table.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// a ends at its terminator and b after blen characters.
bool tag_equals(const char16_t* a, const char16_t* b, size_t blen) {
  size_t i = 0;
  for (; i < blen && a[i]; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  // Both must end together, so a prefix does not match in either direction: "en" differs from
  // "en-us" whichever side it is on.
  return i == blen && a[i] == 0;
}

class MultiLanguage final : public IMultiLanguage, public RefCounted {
 public:
  // QueryInterface answers for IMultiLanguage and IUnknown only.
  VELK_COM_IUNKNOWN(IMultiLanguage)

  STDMETHODIMP GetRfc1766FromLcid(LCID locale, BSTR* pbstr) override {
    if (!pbstr) return E_POINTER;
    for (const LocaleTag& l : kLocales) {
      // Only an exact identifier matches; an unlisted regional one does not fall back to its
      // neutral language.
      if (l.lcid != locale) continue;
      // A fresh copy that the caller releases with SysFreeString.
      BSTR s = SysAllocString(l.tag);
      if (!s) return E_OUTOFMEMORY;
      *pbstr = s;
      return S_OK;
    }
    return E_INVALIDARG;
  }

  STDMETHODIMP GetLcidFromRfc1766(LCID* plocale, BSTR tag) override {
    if (!plocale) return E_POINTER;
    if (!tag) return E_INVALIDARG;
    // The length comes from the BSTR's prefix, so an embedded zero counts as a character and
    // matches no tag. An empty tag matches nothing either.
    size_t n = SysStringLen(tag);
    for (const LocaleTag& l : kLocales) {
      // The first hit wins: "es-es" gives 0x0c0a rather than 0x040a, and "ja" gives 0x0411 rather
      // than the neutral 0x0011.
      if (tag_equals(l.tag, tag, n)) {
        *plocale = l.lcid;
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
};

HRESULT create_multi_language(IUnknown* outer, REFIID riid, void** ppv) {
  // The new object starts with one reference, which create_object drops after the query, so a
  // refused riid also destroys the object.
  return create_object<MultiLanguage>(outer, riid, ppv);
}

VelkPlatformClass g_multi_language(CLSID_CMultiLanguage, &create_multi_language);

}  // namespace
}  // namespace velk::com
