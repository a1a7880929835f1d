// The demultiplexer's label page in the platform's frame, against the
// registered filter: its one label at its place, and a page that no click,
// key or Apply makes dirty.
#include <gtest/gtest.h>

#include "mp4_page.h"
#include "page_frame.h"
#include "page_layout.h"
#include "testing.h"
#include "velk_mp4_demux.h"

namespace {

namespace ui = velk::uitest;
using namespace vlqmp4dmx;
using velktest::Ctl;
using velktest::Press;

class Mp4PageTest : public velktest::RootTest {
 protected:
  // The module must be registered before the filter can be created by its CLSID. A failed
  // assertion here keeps the test body from running with a null demux.
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqmp4dmx"));
    CoCreateInstance(CLSID_VelkMP4Demux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&demux);
    ASSERT_TRUE(demux);
  }
  CComPtr<IBaseFilter> demux;
};

TEST_F(Mp4PageTest, ShowsItsLabelAndIsNeverDirty) {
  EXPECT_EQ(velktest::PagesOf(demux), std::vector<CLSID>{CLSID_VelkMP4DemuxPropertyPage});
  int calls = 0;
  EXPECT_EQ(velktest::OpenPages(demux, [&](HWND frame) {
    EXPECT_EQ(velktest::PageTitles(frame), std::vector<std::u16string>{u"MP4 Demultiplexer Filter"});
    velktest::ExpectPageSize(frame, IDC_MP4DMX_LABEL, 225, 154);
    velktest::ExpectLayout(frame, {{IDC_MP4DMX_LABEL, u"Static", u"Velkora MP4 Demultiplexer Filter", {47, 50, 119, 14}}});
    HWND label = Ctl(frame, IDC_MP4DMX_LABEL);
    // A click, a Tab and a letter all go in before Apply is looked at, so any of them making the
    // page dirty would show there.
    ui::Click(label);
    ui::Key(VK_TAB);
    ui::Key('A');
    HWND apply = Ctl(frame, velktest::kFrameApplyId);
    // Inside the lambda this returns from the lambda only; the checks after OpenPages still run.
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(ui::Enabled(apply));
    EXPECT_TRUE(Press(frame, IDOK));
  }, &calls), S_OK);
  EXPECT_EQ(calls, 1);

  // A second page made directly, outside any frame, so its own answers can be read without the
  // frame in between.
  CComPtr<IPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMP4DemuxPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             (void**)&page),
            S_OK);
  IUnknown* objects[1] = {demux};
  EXPECT_EQ(page->SetObjects(1, objects), S_OK);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Help(nullptr), E_NOTIMPL);
  EXPECT_EQ(page->TranslateAccelerator(nullptr), E_NOTIMPL);
  // Zero objects tells the page to let go of the filter it was given above.
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
}

}  // namespace
