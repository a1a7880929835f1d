// The multi-language object: the common locales to language tags and back,
// unknown ones refused.
#include "mlang.h"
#include "objbase.h"
#include "oleauto.h"
#include "wm_runtime.h"

namespace {

class MultiLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM has to be initialised on this thread before the object can be created.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_HR(S_OK, ml_.CoCreateInstance(CLSID_CMultiLanguage));
  }
  void TearDown() override {
    // The pointer is released by hand because the member's destructor runs only after TearDown,
    // when COM is already shut down.
    ml_.Release();
    CoUninitialize();
  }
  CComPtr<IMultiLanguage> ml_;
};

TEST_F(MultiLanguage, CommonLocalesGiveTheirTags) {
  // The mapping is not one to one: 0x40a and 0xc0a both give "es-es". Identifiers with only a
  // language part, such as 0x09, give a bare tag.
  const struct {
    LCID lcid;
    const char16_t* tag;
  } table[] = {{0x409, u"en-us"}, {0x809, u"en-gb"}, {0x407, u"de-de"}, {0x40c, u"fr-fr"}, {0x410, u"it-it"},
               {0x40a, u"es-es"}, {0xc0a, u"es-es"}, {0x411, u"ja"},    {0x412, u"ko"},    {0x804, u"zh-cn"},
               {0x404, u"zh-tw"}, {0x419, u"ru"},    {0x416, u"pt-br"}, {0x816, u"pt-pt"}, {0x413, u"nl-nl"},
               {0x09, u"en"},     {0x07, u"de"},     {0x0c, u"fr"},     {0x22, u"uk"}};
  for (const auto& row : table) {
    BSTR tag = nullptr;
    ASSERT_HR(S_OK, ml_->GetRfc1766FromLcid(row.lcid, &tag)) << std::hex << row.lcid;
    EXPECT_EQ(std::u16string(row.tag), std::u16string(tag, SysStringLen(tag))) << std::hex << row.lcid;
    SysFreeString(tag);
  }
}

TEST_F(MultiLanguage, UnknownLocalesAndTagsFail) {
  // A dummy value that must not be freed; no call below is expected to return a string in it.
  BSTR tag = reinterpret_cast<BSTR>(1);
  for (LCID unknown : {LCID(0), LCID(0x7f), LCID(0x12345), LCID(0xffffffff)}) {
    EXPECT_HR(E_INVALIDARG, ml_->GetRfc1766FromLcid(unknown, &tag)) << std::hex << unknown;
  }
  EXPECT_HR(E_POINTER, ml_->GetRfc1766FromLcid(0x409, nullptr));

  LCID lcid = 0;
  BSTR en_gb = SysAllocString(u"EN-GB");
  EXPECT_HR(S_OK, ml_->GetLcidFromRfc1766(&lcid, en_gb));
  EXPECT_EQ(0x809u, lcid) << "tags compare without regard to case";
  SysFreeString(en_gb);
  BSTR uk = SysAllocString(u"uk");
  EXPECT_HR(S_OK, ml_->GetLcidFromRfc1766(&lcid, uk));
  // The way back is not symmetric: "uk" gives the full locale 0x422, while the table above reaches
  // the same tag from 0x22.
  EXPECT_EQ(0x422u, lcid);
  SysFreeString(uk);
  BSTR bad = SysAllocString(u"xx-yy");
  EXPECT_HR(E_INVALIDARG, ml_->GetLcidFromRfc1766(&lcid, bad));
  SysFreeString(bad);
  BSTR prefix = SysAllocString(u"en-u");
  // "en-u" begins "en-us" but matches nothing, so tags are compared whole.
  EXPECT_HR(E_INVALIDARG, ml_->GetLcidFromRfc1766(&lcid, prefix));
  SysFreeString(prefix);
}

}  // namespace
