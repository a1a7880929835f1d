// The renderer's module registered with velk-regsvr: what the filter mapper
// lists for it, its two class-factory entries, and unregistration.
#include <gtest/gtest.h>

#include <cstring>

#include "dshow.h"
#include "oaidl.h"
#include "ocidl.h"
#include "registered_filters.h"
#include "testing.h"
#include "velk_comptr.h"
#include "vlqvmr.h"

namespace {

// Checks what registering the renderer module leaves in the system, as the DirectShow filter
// mapper reports it. Three helpers query the mapper from different sides: the filter list by
// merit, the raw registration record, and a match on one input type. The single test registers the
// module, compares the three answers with the expected pin and subtypes, creates both objects
// through COM, then unregisters and expects the filter to be gone. The helpers answer false or
// empty when the renderer is not found.
bool Lists(DWORD merit, std::u16string* name = nullptr) {
  for (const auto& [clsid, text] : velktest::RegisteredFilters(merit)) {
    if (clsid != CLSID_VelkMixingRenderer) continue;
    if (name) *name = text;
    return true;
  }
  return false;
}

// The mapper's FilterData record of the renderer, empty when not listed.
std::vector<BYTE> FilterData() {
  std::vector<BYTE> out;
  CComPtr<IFilterMapper2> mapper;
  CComPtr<IEnumMoniker> e;
  // No merit limit and no pin types, so the enumeration covers every registered filter and the
  // CLSID check below picks the renderer. A success code without an enumerator also counts as not
  // listed.
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&mapper))) ||
      FAILED(mapper->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                         nullptr, nullptr, nullptr)) ||
      !e)
    return out;
  IMoniker* m = nullptr;
  while (out.empty() && e->Next(1, &m, nullptr) == S_OK) {
    CComPtr<IMoniker> held;
    // Next hands over a reference; Attach takes it without adding another, so each moniker is
    // released at the end of its pass.
    held.Attach(m);
    CComPtr<IPropertyBag> bag;
    m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
    VARIANT id, data;
    VariantInit(&id);
    VariantInit(&data);
    GUID g{};
    // The variant's type is tested before its union member is read, and FilterData is read only
    // for the renderer's own CLSID.
    if (bag && SUCCEEDED(bag->Read(u"CLSID", &id, nullptr)) && id.vt == VT_BSTR &&
        SUCCEEDED(CLSIDFromString(id.bstrVal, &g)) && g == CLSID_VelkMixingRenderer &&
        SUCCEEDED(bag->Read(u"FilterData", &data, nullptr)) && data.vt == (VT_ARRAY | VT_UI1)) {
      void* p = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(data.parray, &p))) {
        // The elements are single bytes (VT_UI1), so the bound's element count is the byte count.
        out.assign(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + data.parray->rgsabound[0].cElements);
        // The array must be unlocked before VariantClear, which refuses to free a locked one.
        SafeArrayUnaccessData(data.parray);
      }
    }
    VariantClear(&id);
    VariantClear(&data);
  }
  return out;
}

// Where `what` first stands in `data`; npos when nowhere.
size_t Find(const std::vector<BYTE>& data, const void* what, size_t size) {
  // Adding on the left avoids unsigned wrap-around: 8 bytes sought in 5 give 0 + 8 <= 5, false,
  // and the loop never starts.
  for (size_t i = 0; i + size <= data.size(); i++)
    if (std::memcmp(&data[i], what, size) == 0) return i;
  return std::string::npos;
}

bool ListedForInput(const GUID& subtype) {
  CComPtr<IFilterMapper2> mapper;
  CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                   reinterpret_cast<void**>(&mapper));
  // One major type and subtype pair: the mapper counts pairs, hence the 1 passed for an array of
  // two GUIDs.
  const GUID types[2] = {MEDIATYPE_Video, subtype};
  CComPtr<IEnumMoniker> e;
  if (!mapper || FAILED(mapper->EnumMatchingFilters(&e, 0, TRUE, 0, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE,
                                                    0, nullptr, nullptr, nullptr)) ||
      !e)
    return false;
  IMoniker* m = nullptr;
  bool found = false;
  while (!found && e->Next(1, &m, nullptr) == S_OK) {
    CComPtr<IMoniker> held;
    held.Attach(m);
    CComPtr<IPropertyBag> bag;
    m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
    VARIANT id;
    VariantInit(&id);
    GUID g{};
    found = bag && SUCCEEDED(bag->Read(u"CLSID", &id, nullptr)) && id.vt == VT_BSTR &&
            SUCCEEDED(CLSIDFromString(id.bstrVal, &g)) && g == CLSID_VelkMixingRenderer;
    VariantClear(&id);
  }
  return found;
}

class VmrModuleTest : public velktest::RootTest {};

TEST_F(VmrModuleTest, RegistersTheFilterAndItsPage) {
  ASSERT_TRUE(velktest::register_module("vlqvmr"));
  std::u16string name;
  ASSERT_TRUE(Lists(0x200000, &name));
  EXPECT_EQ(u"Velkora Video Mixing Renderer", name);
  EXPECT_FALSE(Lists(0x200001)) << "merit 0x200000, never above";

  // One pin "In" with the six subtypes in order; RGB24 is taken but not
  // registered.
  const std::vector<BYTE> data = FilterData();
  ASSERT_FALSE(data.empty());
  // The pin's name: its length in UTF-16 units, then the units.
  const BYTE pin[] = {2, 0, 0, 0, 'I', 0, 'n', 0};
  EXPECT_NE(std::string::npos, Find(data, pin, sizeof pin));
  size_t last = 0;
  for (const GUID* s : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_NV12,
                        &MEDIASUBTYPE_P010, &MEDIASUBTYPE_P210}) {
    const size_t at = Find(data, s, sizeof(GUID));
    // Must stop the test here: npos is the largest size_t and would pass the order check below.
    ASSERT_NE(std::string::npos, at);
    // Strictly rising offsets prove the order; the first subtype must also lie past offset 0.
    EXPECT_GT(at, last);
    last = at;
    EXPECT_TRUE(ListedForInput(*s));
  }
  EXPECT_EQ(std::string::npos, Find(data, &MEDIASUBTYPE_RGB24, sizeof(GUID)));
  EXPECT_FALSE(ListedForInput(MEDIASUBTYPE_RGB24));
  EXPECT_FALSE(ListedForInput(MEDIASUBTYPE_UYVY));

  // Both class-factory entries make their objects.
  CComPtr<IBaseFilter> filter;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&filter)));
  CComQIPtr<IVelkVmrControl2> control(filter);
  EXPECT_TRUE(control);
  CComPtr<IPropertyPage> page;
  EXPECT_HR(S_OK, CoCreateInstance(CLSID_VmrProperty, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page)));
  // control and filter are references to the same object, so both have to go before it can be
  // destroyed.
  page.Release();
  control.Release();
  filter.Release();

  ASSERT_EQ(0, velktest::run_program(velktest::bin_dir() + "/velk-regsvr",
                                     {"/u", "/s", velktest::bin_dir() + "/vlqvmr.so"}));
  // Merit 0 is the lowest limit, so this rules out a listing at any merit.
  EXPECT_FALSE(Lists(0));
}

}  // namespace
