// The multithread callback filter's page in the platform's frame: an empty
// output list that marks the page and changes nothing on the filter.
#include <gtest/gtest.h>

#include "mt_callback_page.h"
#include "page_frame.h"
#include "testing.h"
#include "vlqmuticallback.h"

namespace {

namespace ui = velk::uitest;

class MtPageTest : public velktest::RootTest {
 protected:
  // Both the filter and its page are created by CLSID, so the module has to be registered first; a
  // fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqmuticallback")); }
};

TEST_F(MtPageTest, InertPageMarksItselfAndChangesNothing) {
  CComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMultithreadCallback, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             (void**)&filter),
            S_OK);
  ASSERT_EQ(velktest::PagesOf(filter), std::vector<CLSID>{CLSID_VelkMultithreadCallbackPage});
  CComQIPtr<IVelkCodecControl> control(filter);
  // A known 0 goes in before the page opens, so the read after it closes can show that neither
  // Apply nor OK wrote to the filter.
  int32_t off = 0;
  ASSERT_EQ(control->SetParameter(VLQ_CALLBACK_PARAM_ENABLE, &off), 0);
  int calls = 0;
  ASSERT_EQ(velktest::OpenPages(filter, [&](HWND f) {
    EXPECT_EQ(velktest::PageTitles(f), std::vector<std::u16string>{u"Output options"});
    HWND list = velktest::Ctl(f, vlqmuticallback::IDC_MTCALLBACK_SUBTYPE);
    // Inside the lambda a failed ASSERT leaves only the lambda, and the test body carries on.
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(ui::Items(list).empty());
    HWND apply = velktest::Ctl(f, velktest::kFrameApplyId);
    EXPECT_FALSE(ui::Enabled(apply));
    // The list has no items, so this text matches no entry, yet typing it must still enable Apply.
    EXPECT_TRUE(ui::Type(list, u"NV12"));
    EXPECT_TRUE(ui::Enabled(apply)) << "a command marks the page";
    EXPECT_TRUE(ui::Click(apply));
    EXPECT_FALSE(ui::Enabled(apply)) << "applying clears the mark";
    EXPECT_TRUE(velktest::Press(f, IDOK));
  }, &calls), S_OK);
  // Without this count, a callback that never ran would pass with its checks skipped.
  EXPECT_EQ(calls, 1);
  // Starts at -1 so that a call leaving it unwritten cannot pass for the expected 0.
  int32_t enable = -1;
  ASSERT_EQ(control->GetParameter(VLQ_CALLBACK_PARAM_ENABLE, &enable), 0);
  EXPECT_EQ(enable, 0);

  CComPtr<IPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMultithreadCallbackPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             (void**)&page),
            S_OK);
  // The count says one object but the entry is null.
  IUnknown* none = nullptr;
  EXPECT_EQ(page->SetObjects(1, &none), E_POINTER);
}

}  // namespace
