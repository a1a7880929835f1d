// The registered module: the filter by its class id, its registration
// data, pins and the interfaces it answers.
#include <gtest/gtest.h>

#include "registered_filters.h"
#include "testing.h"
#include "vdec_filter.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

namespace {

class VdecModuleTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqvdec")); }
};

TEST_F(VdecModuleTest, RegistersTheFilterAtNormalMeritWithItsPinsAndPages) {
  bool listed = false;
  for (const auto& [clsid, name] : velktest::RegisteredFilters(MERIT_NORMAL)) {
    if (clsid == CLSID_VelkMpegVideoDecoder) {
      listed = true;
      EXPECT_EQ(std::u16string(name), u"Velkora MPEG Video Decoder");
    }
  }
  EXPECT_TRUE(listed);
  CComPtr<IBaseFilter> f;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMpegVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&f)),
            S_OK);
  // Four pins enumerated, by object name; the subpicture output is hidden.
  std::vector<std::u16string> names;
  CComPtr<IEnumPins> pins;
  ASSERT_EQ(f->EnumPins(&pins), S_OK);
  IPin* p = nullptr;
  while (pins->Next(1, &p, nullptr) == S_OK) {
    PIN_INFO info;
    if (SUCCEEDED(p->QueryPinInfo(&info))) {
      names.push_back(info.achName);
      if (info.pFilter) info.pFilter->Release();
    }
    p->Release();
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"XForm In", u"XForm Out", u"~Line21 Output", u"Subpicture In"}));
  CComPtr<IPin> pin;
  EXPECT_EQ(f->FindPin(u"In", &pin), S_OK);
  pin.Release();
  EXPECT_EQ(f->FindPin(u"Subpicture Out", &pin), VFW_E_NOT_FOUND);
  CComQIPtr<ISpecifyPropertyPages> pages(f);
  ASSERT_TRUE(pages);
  CAUUID ids{};
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  ASSERT_EQ(ids.cElems, 2u);
  EXPECT_EQ(ids.pElems[0], CLSID_VelkMpegVideoDecoderProperty);
  EXPECT_EQ(ids.pElems[1], CLSID_VelkMpegVideoDecoderProperty2);
  CoTaskMemFree(ids.pElems);
  CComQIPtr<IAMDecoderCaps> caps(f);
  ASSERT_TRUE(caps);
  DWORD cap = 7;
  for (DWORD i = 0; i <= 7; ++i) {
    ASSERT_EQ(caps->GetDecoderCaps(i, &cap), S_OK);
    EXPECT_EQ(cap, i >= 1 && i <= 5 ? 1u : 0u) << i;
  }
}

}  // namespace
