// The VMR connector's page in the platform's frame, driven as a user would
// against the registered filter: the ten formats, the index written at
// once, and no write while nothing is selected.
#include <gtest/gtest.h>

#include "page_frame.h"
#include "testing.h"
#include "vlqvmrcnt.h"
#include "vmr_connector_page.h"

namespace {

namespace ui = velk::uitest;
using velktest::Ctl;

class VmrPageTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqvmrcnt"));
    ASSERT_EQ(CoCreateInstance(CLSID_VelkVmrConnector, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter),
              S_OK);
    control = filter;
    ASSERT_TRUE(control);
  }
  int32_t Index() {
    int32_t v = -100;
    control->GetParameter(VLQ_VMRCNT_PARAM_OUTPUT_FORMAT, &v);
    return v;
  }
  CComPtr<IBaseFilter> filter;
  CComQIPtr<IVelkCodecControl> control;
};

TEST_F(VmrPageTest, FormatListWritesAtOnce) {
  ASSERT_EQ(velktest::PagesOf(filter), std::vector<CLSID>{CLSID_VelkVmrConnectorPage});
  int calls = 0;
  ASSERT_EQ(velktest::OpenPages(filter, [&](HWND f) {
    EXPECT_EQ(velktest::PageTitles(f), std::vector<std::u16string>{u"Output options"});
    HWND list = Ctl(f, vlqvmrcnt::IDC_VMRCNT_FORMAT);
    EXPECT_EQ(ui::Items(list), (std::vector<std::u16string>{u"YUY2", u"NV12", u"YV12", u"UYVY", u"I420", u"RGB24",
                                                            u"RGB32", u"Y210", u"Y216", u"Y410"}));
    EXPECT_EQ(ui::Selection(list), 2) << "the default YV12";
    ASSERT_TRUE(velktest::PickText(list, u"RGB32"));
    EXPECT_EQ(Index(), 6) << "written before Apply";
    EXPECT_TRUE(ui::Enabled(Ctl(f, velktest::kFrameApplyId)));
    EXPECT_TRUE(velktest::Press(f, IDCANCEL));
  }, &calls), S_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Index(), 6) << "Cancel does not take it back";

  // An index without an entry selects nothing, and commands then write
  // nothing.
  int32_t odd = 42;
  ASSERT_EQ(control->SetParameter(VLQ_VMRCNT_PARAM_OUTPUT_FORMAT, &odd), 0);
  ASSERT_EQ(velktest::OpenPages(filter, [&](HWND f) {
    HWND list = Ctl(f, vlqvmrcnt::IDC_VMRCNT_FORMAT);
    EXPECT_EQ(ui::Selection(list), -1);
    EXPECT_TRUE(ui::Click(list));
    EXPECT_TRUE(ui::Key(VK_ESCAPE));
    EXPECT_TRUE(velktest::Press(f, IDOK));
  }), S_OK);
  EXPECT_EQ(Index(), 42);

  // The page's class alone: no object, and an object without the interface.
  CComPtr<IPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkVmrConnectorPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             (void**)&page),
            S_OK);
  IUnknown* none = nullptr;
  EXPECT_EQ(page->SetObjects(1, &none), E_POINTER);
  CComPtr<IUnknown> other;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&other), S_OK);
  IUnknown* objects[1] = {other.p};
  EXPECT_EQ(page->SetObjects(1, objects), E_NOINTERFACE);
}

}  // namespace
