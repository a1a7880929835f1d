// CBasePropertyPage: binding, activation, messages, dirty state, apply.
#include <gtest/gtest.h>

#include <vector>

#include "streams.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

namespace {

// A site that lives on the test's stack, so Release only counts and does not delete. The count
// starts at 1 for the test itself: 2 means the page holds the site, 1 that it has let go. Status
// changes are recorded in order.
class Site : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() { return ++refs; }
  STDMETHODIMP_(ULONG) Release() { return --refs; }
  STDMETHODIMP OnStatusChange(DWORD flags) {
    status.push_back(flags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(struct tagMSG*) { return E_NOTIMPL; }
  int refs = 1;
  std::vector<DWORD> status;
};

class TestPage : public CBasePropertyPage {
 public:
  TestPage() : CBasePropertyPage(u"Test Page", nullptr, 101, 102) {}
  // QueryInterface adds the reference that OnDisconnect later drops. If the object is no filter,
  // the failure goes back to the caller.
  HRESULT OnConnect(IUnknown* pUnk) override {
    connects++;
    return pUnk->QueryInterface(IID_PPV_ARGS(&filter));
  }
  HRESULT OnDisconnect() override {
    filter.Release();
    return S_OK;
  }
  HRESULT OnActivate() override {
    activates++;
    return S_OK;
  }
  HRESULT OnDeactivate() override {
    deactivates++;
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    applies++;
    return S_OK;
  }
  // Logs each message before handling it, so the test can check the first and the last one.
  // WM_COMMAND plays the part of a user's edit and does not reach the base class; the rest does.
  INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l) override {
    messages.push_back(msg);
    if (msg == WM_COMMAND) {
      SetDirty();
      return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, msg, w, l);
  }
  CComPtr<IBaseFilter> filter;
  int connects = 0, activates = 0, deactivates = 0, applies = 0;
  std::vector<UINT> messages;
};

}  // namespace

TEST(DsPropertyPage, FollowsTheFrameThroughItsLife) {
  TestPage* page = new TestPage();
  CComPtr<IPropertyPage> pp;
  // A new CUnknown object starts with a count of zero, so this query gives the page its first
  // reference. The raw page pointer is valid only as long as pp holds it.
  ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, (void**)&pp), S_OK);
  CComPtr<IBaseFilter> filter(velk::dstest::CollectingSink::Create());
  Site site;
  RECT rc{0, 0, 300, 200};

  // Nothing to show before an object is set.
  EXPECT_EQ(pp->Activate(nullptr, &rc, FALSE), E_UNEXPECTED);
  // Two valid entries, so that the refusal of a count of 2 is about the count alone: the page
  // works on one object.
  IUnknown* objs[2] = {filter.p, filter.p};
  EXPECT_EQ(pp->SetObjects(2, objs), E_UNEXPECTED);
  EXPECT_EQ(pp->SetObjects(1, nullptr), E_POINTER);
  ASSERT_EQ(pp->SetObjects(1, objs), S_OK);
  EXPECT_EQ(page->connects, 1);
  EXPECT_EQ(page->filter.p, filter.p);

  EXPECT_EQ(pp->Apply(), E_UNEXPECTED);  // no site yet
  EXPECT_EQ(pp->SetPageSite(nullptr), E_UNEXPECTED);
  ASSERT_EQ(pp->SetPageSite(&site), S_OK);
  EXPECT_EQ(pp->SetPageSite(&site), E_UNEXPECTED);
  // One reference for the test and one for the page: the refused second call must not have added
  // another.
  EXPECT_EQ(site.refs, 2);

  ASSERT_EQ(pp->Activate(nullptr, &rc, FALSE), S_OK);
  EXPECT_EQ(pp->Activate(nullptr, &rc, FALSE), E_UNEXPECTED);
  EXPECT_EQ(page->activates, 1);
  ASSERT_FALSE(page->messages.empty());
  // The dialog's first message shows that the page saw its own initialisation.
  EXPECT_EQ(page->messages.front(), (UINT)WM_INITDIALOG);
  EXPECT_TRUE(page->IsVisible());
  EXPECT_EQ(pp->Show(7), E_INVALIDARG);
  EXPECT_EQ(pp->Show(SW_HIDE), S_OK);
  EXPECT_FALSE(page->IsVisible());
  PROPPAGEINFO info;
  ASSERT_EQ(pp->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Test Page");
  // The reported size is that of the 300 by 200 rectangle given to Activate.
  EXPECT_EQ(info.size.cx, 300);
  EXPECT_EQ(info.size.cy, 200);
  // The title is a copy allocated for the caller, who has to free it.
  CoTaskMemFree(info.pszTitle);

  // A command marks the page dirty and tells the site; Apply cleans it.
  EXPECT_EQ(pp->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->SendPageMessage(WM_COMMAND, 1001, 0), TRUE);
  EXPECT_EQ(pp->IsPageDirty(), S_OK);
  ASSERT_EQ(site.status.size(), 1u);
  EXPECT_EQ(site.status[0], (DWORD)PROPPAGESTATUS_DIRTY);
  EXPECT_EQ(pp->Apply(), S_OK);
  EXPECT_EQ(page->applies, 1);
  EXPECT_EQ(pp->IsPageDirty(), S_FALSE);
  // On a clean page Apply succeeds without calling OnApplyChanges, so the count stays at 1.
  EXPECT_EQ(pp->Apply(), S_OK);
  EXPECT_EQ(page->applies, 1);

  ASSERT_EQ(pp->Deactivate(), S_OK);
  EXPECT_EQ(page->deactivates, 1);
  EXPECT_EQ(page->messages.back(), (UINT)WM_DESTROY);
  EXPECT_EQ(pp->Deactivate(), E_UNEXPECTED);
  // After Deactivate there is no dialog to take the message, so the result is 0 where the active
  // page returned TRUE.
  EXPECT_EQ(page->SendPageMessage(WM_COMMAND, 1001, 0), 0);
  // A count of zero detaches the object through OnDisconnect. The null array is accepted here,
  // although it was refused with a count of 1.
  EXPECT_EQ(pp->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->filter.p, nullptr);
  // The site is declared after pp and so is destroyed before it; the page has to give up its
  // pointer here.
  EXPECT_EQ(pp->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(site.refs, 1);
}
