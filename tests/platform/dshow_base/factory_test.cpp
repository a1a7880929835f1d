// The factory-template helpers: creation through either constructor shape,
// a constructor's failure, and the one-page property list.
#include <gtest/gtest.h>

#include "streams.h"

namespace {

int g_destroyed = 0;

// Constructed from (outer, result); fails with the code it is given.
class CReporting : public CUnknown {
 public:
  CReporting(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("Reporting"), pUnk) {
    if (g_failWith != S_OK) *phr = g_failWith;
  }
  ~CReporting() override { ++g_destroyed; }
  static inline HRESULT g_failWith = S_OK;
};

// Constructed from the outer unknown alone.
class COuterOnly : public CUnknown {
 public:
  explicit COuterOnly(LPUNKNOWN pUnk) : CUnknown(NAME("Outer only"), pUnk) {}
};

TEST(DsFactoryHelpers, CreateFilterInstanceHandsBackTheObjectOrNullWithTheFailure) {
  HRESULT hr = S_OK;
  CUnknown* made = velk::CreateFilterInstance<COuterOnly>(nullptr, &hr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(hr, S_OK);
  delete made;

  CReporting::g_failWith = S_OK;
  made = velk::CreateFilterInstance<CReporting>(nullptr, nullptr);  // no result pointer
  ASSERT_NE(made, nullptr);
  delete made;

  g_destroyed = 0;
  CReporting::g_failWith = VFW_E_NO_ALLOCATOR;
  hr = S_OK;
  EXPECT_EQ(velk::CreateFilterInstance<CReporting>(nullptr, &hr), nullptr);
  EXPECT_EQ(hr, VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(velk::CreateFilterInstance<CReporting>(nullptr, nullptr), nullptr);
  EXPECT_EQ(g_destroyed, 2);
  CReporting::g_failWith = S_OK;

  hr = S_OK;
  EXPECT_EQ(velk::CheckNewInstance(nullptr, &hr), nullptr);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
}

TEST(DsFactoryHelpers, GetSinglePageListsThePage) {
  EXPECT_EQ(velk::GetSinglePage(nullptr, IID_IUnknown), E_POINTER);
  CAUUID pages = {};
  ASSERT_EQ(velk::GetSinglePage(&pages, IID_IBaseFilter), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], IID_IBaseFilter);
  CoTaskMemFree(pages.pElems);
}

}  // namespace
