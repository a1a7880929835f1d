// A filter module built the usual way: a factory-template table, the base
// classes' entry points, registration through AMovieDllRegisterServer2.
#include <new>

#include "streams.h"
#include "test_module.h"

namespace {

class CTestFilter : public CTransInPlaceFilter {
 public:
  // Called through the factory table with a null phr never expected here; the work goes to the
  // shared helper template, which needs the friendship declared below because the constructor is
  // private.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return velk::CreateFilterInstance<CTestFilter>(pUnk, phr);
  }
  friend CUnknown* velk::CreateFilterInstance<CTestFilter>(LPUNKNOWN, HRESULT*);
  HRESULT CheckInputType(const CMediaType* mt) override {
    // Only the major type is tested, so a video type with a subtype other than the registered YUY2
    // also passes.
    return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // S_OK lets the base class deliver the sample downstream unchanged; S_FALSE would drop it.
  HRESULT Transform(IMediaSample*) override { return S_OK; }

 private:
  // The final false tells the base class that Transform doesn't modify the data.
  CTestFilter(LPUNKNOWN pUnk, HRESULT* phr) : CTransInPlaceFilter(NAME("Test filter"), pUnk, CLSID_DsTestFilter, phr, false) {}
};

// A second class with no filter registration.
class CTestHelper : public CUnknown {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return velk::CreateFilterInstance<CTestHelper>(pUnk, phr);
  }
  friend CUnknown* velk::CreateFilterInstance<CTestHelper>(LPUNKNOWN, HRESULT*);

 private:
  explicit CTestHelper(LPUNKNOWN pUnk) : CUnknown(NAME("Test helper"), pUnk) {}
};

const AMOVIESETUP_MEDIATYPE sudPinTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &sudPinTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &sudPinTypes},
};

// The 2 must match the number of entries in sudPins, and MERIT_DO_NOT_USE keeps the filter out of
// automatic graph building.
const AMOVIESETUP_FILTER sudFilter = {&CLSID_DsTestFilter, DS_TEST_FILTER_NAME, MERIT_DO_NOT_USE, 2, sudPins, nullptr};

}  // namespace

// The base classes find this table by its external name, so it stays outside the unnamed
// namespace. A null last field gives the helper a COM class without a filter registration.
CFactoryTemplate g_Templates[] = {
    {DS_TEST_FILTER_NAME, &CLSID_DsTestFilter, CTestFilter::CreateInstance, NULL, &sudFilter},
    {u"Velkora Test Helper", &CLSID_DsTestHelper, CTestHelper::CreateInstance, NULL, NULL},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
