// The filter mapper and the system device enumerator over the registry, and
// the FilterData record.
#include <cstring>

#include "dshow/filter_registry.h"
#include "graph_fixture.h"

namespace dstest {
namespace {

// Exercises the registration of filters and checks what comes back from it along three routes: the
// device enumerator, the mapper's search by criteria, and the encoded FilterData record. A test
// registers filters with chosen merits, pins and categories, then monikers() or matching() turns
// the enumerators into plain lists that can be compared. The steps of a test build on the entries
// left by the earlier ones, so moving a registration or an unregistration changes the later
// expectations. The last test needs no registry and works on the record's bytes alone.
DEFINE_GUID(CLSID_TestCategory, 0x7e5a3000, 0x4444, 0x4d4d, 0xb0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
DEFINE_GUID(CLSID_TestDevice, 0x7e5a3001, 0x4444, 0x4d4d, 0xb0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
DEFINE_GUID(CLSID_TestDevice2, 0x7e5a3002, 0x4444, 0x4d4d, 0xb0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
DEFINE_GUID(CLSID_TestDevice3, 0x7e5a3003, 0x4444, 0x4d4d, 0xb0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
DEFINE_GUID(MEDIUM_Test, 0x7e5a3100, 0x4444, 0x4d4d, 0xb0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00);

class RegistryTest : public velktest::RootTest {
 protected:
  // The assertions are fatal because both helpers below dereference these pointers without a
  // check; a failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                     mapper.put_void()));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                     devenum.put_void()));
  }

  // Returns an empty list both for a category without entries, where the enumerator call gives
  // S_FALSE, and for a failure. A test that has to tell the two apart calls CreateClassEnumerator
  // itself.
  std::vector<Ref<IMoniker>> monikers(REFCLSID category) {
    std::vector<Ref<IMoniker>> out;
    Ref<IEnumMoniker> e;
    if (devenum->CreateClassEnumerator(category, e.put(), 0) != S_OK) return out;
    IMoniker* m = nullptr;
    while (e->Next(1, &m, nullptr) == S_OK) out.push_back(Ref<IMoniker>::adopt(m));
    return out;
  }

  static std::u16string display_name(IMoniker* m) {
    LPOLESTR name = nullptr;
    if (FAILED(m->GetDisplayName(nullptr, nullptr, &name))) return {};
    // The text is copied first because the returned string belongs to the caller and is freed on
    // the next line.
    std::u16string s(name);
    CoTaskMemFree(name);
    return s;
  }

  // The classes EnumMatchingFilters lists for these criteria, in order.
  std::vector<std::string> matching(DWORD merit, std::vector<GUID> in, bool render, std::vector<GUID> out,
                                    const CLSID* out_category = nullptr, BOOL exact = FALSE) {
    std::vector<std::string> classes;
    Ref<IEnumMoniker> e;
    // The type vectors are flat lists of major type and subtype, so their size is halved to get
    // the number of pairs: {MEDIATYPE_Video, SUBTYPE_A} is passed as one pair. An empty input list
    // drops the input condition. An output pin is required when there are output types or just an
    // output category, and in the latter case the pair count is 0.
    HRESULT hr = mapper->EnumMatchingFilters(e.put(), 0, exact, merit, !in.empty(), DWORD(in.size() / 2),
                                             in.empty() ? nullptr : in.data(), nullptr, nullptr, render,
                                             !out.empty() || out_category, DWORD(out.size() / 2),
                                             out.empty() ? nullptr : out.data(), nullptr, out_category);
    EXPECT_HR(S_OK, hr);
    // The expectation above does not leave the function, so this return keeps the loop from using
    // an enumerator that was not delivered.
    if (FAILED(hr)) return classes;
    IMoniker* m = nullptr;
    while (e->Next(1, &m, nullptr) == S_OK) {
      Ref<IPropertyBag> bag;
      m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void());
      VARIANT v;
      VariantInit(&v);
      // An entry whose CLSID can't be read is skipped, so it shows up in a test as a class missing
      // from the expected list.
      if (bag && SUCCEEDED(bag->Read(u"CLSID", &v, nullptr))) {
        CLSID c{};
        CLSIDFromString(v.bstrVal, &c);
        classes.push_back(guid_str(c));
      }
      // Frees the string Read allocated. The moniker is held in a raw pointer, so its reference is
      // released by hand in the same pass.
      VariantClear(&v);
      m->Release();
    }
    return classes;
  }

  Ref<IFilterMapper2> mapper;
  Ref<ICreateDevEnum> devenum;
};

TEST_F(RegistryTest, RegisteredFilterAppearsInItsCategoryAndGoesAway) {
  Ref<IEnumMoniker> e;
  // An empty category is a success code with no enumerator, which is why monikers() compares with
  // S_OK rather than using SUCCEEDED.
  EXPECT_HR(S_FALSE, devenum->CreateClassEnumerator(CLSID_TestCategory, e.put(), 0));
  EXPECT_FALSE(e);
  EXPECT_HR(E_POINTER, devenum->CreateClassEnumerator(CLSID_TestCategory, nullptr, 0));

  // Supplies the filter that BindToObject creates further down; made() then shows how many were
  // created.
  ClassRegistration reg(CLSID_TestDevice, [] { return make_filter(spec("device", CLSID_TestDevice, {})); });
  PinSpec capture = out_pin(u"Capture", {kVideoA});
  capture.category = &PIN_CATEGORY_CAPTURE;
  // The merit does not hide the entry here: the device enumerator still lists a filter registered
  // with MERIT_DO_NOT_USE.
  ASSERT_HR(S_OK, register_filter(CLSID_TestDevice, u"Test Camera", MERIT_DO_NOT_USE, {capture}, &CLSID_TestCategory));
  // Devices keep more values next to the mapper's.
  std::u16string key = velk::dshow::instance_path(CLSID_TestCategory, velk::dshow::guid_text(CLSID_TestDevice));
  DWORD index = 3;
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), u"Index", REG_DWORD, &index, 4));

  std::vector<Ref<IMoniker>> list = monikers(CLSID_TestCategory);
  ASSERT_EQ(list.size(), 1u);
  Ref<IPropertyBag> bag;
  ASSERT_HR(S_OK, list[0]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()));
  VARIANT v;
  VariantInit(&v);
  // With an empty VARIANT, Read returns the value in its stored type: a string as VT_BSTR, a DWORD
  // as VT_I4, binary data as a byte array. VariantClear between the reads sets v back to empty, so
  // no type is requested by accident.
  ASSERT_HR(S_OK, bag->Read(u"FriendlyName", &v, nullptr));
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal), u"Test Camera");
  VariantClear(&v);
  ASSERT_HR(S_OK, bag->Read(u"Index", &v, nullptr));
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 3);
  VariantClear(&v);
  ASSERT_HR(S_OK, bag->Read(u"FilterData", &v, nullptr));
  // Fatal, because the next steps use v.parray, which is valid only for an array.
  ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
  void* data = nullptr;
  ASSERT_HR(S_OK, SafeArrayAccessData(v.parray, &data));
  velk::dshow::FilterData fd;
  // Decoding happens while the array is locked, and the array is unlocked before VariantClear,
  // which can't destroy a locked one. The checks on fd come after that, so fd has to hold its own
  // values.
  EXPECT_TRUE(velk::dshow::decode_filter_data(static_cast<BYTE*>(data), v.parray->rgsabound[0].cElements, &fd));
  SafeArrayUnaccessData(v.parray);
  VariantClear(&v);
  EXPECT_EQ(fd.merit, DWORD(MERIT_DO_NOT_USE));
  ASSERT_EQ(fd.pins.size(), 1u);
  EXPECT_TRUE(fd.pins[0].output());
  EXPECT_EQ(fd.pins[0].category, PIN_CATEGORY_CAPTURE);
  // A requested type is converted to; a missing value is an error.
  v.vt = VT_BSTR;
  EXPECT_HR(S_OK, bag->Read(u"Index", &v, nullptr));
  EXPECT_EQ(std::u16string(v.bstrVal), u"3");
  VariantClear(&v);
  EXPECT_HR(E_INVALIDARG, bag->Read(u"Missing", &v, nullptr));
  EXPECT_HR(E_POINTER, bag->Read(nullptr, &v, nullptr));

  // The moniker creates the filter by its class and names it stably.
  Ref<IBaseFilter> filter;
  ASSERT_HR(S_OK, list[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void()));
  // Exactly one filter exists after the bind, so listing the category and reading the property bag
  // created none.
  EXPECT_EQ(reg.made().size(), 1u);
  std::u16string name = display_name(list[0].get());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(name.rfind(u"@device:", 0), 0u);
  // A second enumeration has to yield a moniker with the same display name that also compares
  // equal, since an application may store the name and look for the device again later.
  std::vector<Ref<IMoniker>> again = monikers(CLSID_TestCategory);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(display_name(again[0].get()), name);
  EXPECT_HR(S_OK, list[0]->IsEqual(again[0].get()));

  // Removing the sole entry brings the category back to the S_FALSE of the start, and removing it
  // again is an error rather than a silent success.
  ASSERT_HR(S_OK, unregister_filter(CLSID_TestDevice, &CLSID_TestCategory));
  EXPECT_HR(S_FALSE, devenum->CreateClassEnumerator(CLSID_TestCategory, e.put(), 0));
  EXPECT_TRUE(FAILED(unregister_filter(CLSID_TestDevice, &CLSID_TestCategory)));
}

TEST_F(RegistryTest, MatchingFiltersComeByMeritAndCriteria) {
  PinSpec in_a = in_pin(u"In", {kVideoA});
  // GUID_NULL as the registered subtype accepts any video subtype, while in_a accepts only the one
  // in kVideoA.
  PinSpec in_any = in_pin(u"In", {{MEDIATYPE_Video, GUID_NULL}});
  PinSpec out_b = out_pin(u"Out", {kVideoB});
  PinSpec preview = out_pin(u"Preview", {kVideoB});
  preview.category = &PIN_CATEGORY_PREVIEW;
  // The merits run against the order of registration: UNLIKELY, PREFERRED, NORMAL for one, two,
  // three. A result in merit order is therefore two, three, one and can't come from insertion
  // order.
  ASSERT_HR(S_OK, register_filter(CLSID_TestDevice, u"one", MERIT_UNLIKELY, {in_a, out_b}));
  ASSERT_HR(S_OK, register_filter(CLSID_TestDevice2, u"two", MERIT_PREFERRED, {in_any, preview}));
  ASSERT_HR(S_OK, register_filter(CLSID_TestDevice3, u"three", MERIT_NORMAL, {in_a}, nullptr, REG_PINFLAG_B_RENDERER));
  const std::string one = guid_str(CLSID_TestDevice), two = guid_str(CLSID_TestDevice2),
                    three = guid_str(CLSID_TestDevice3);
  using V = std::vector<std::string>;

  EXPECT_EQ(matching(0, {MEDIATYPE_Video, SUBTYPE_A}, false, {}), (V{two, three, one}));
  // The merit floor is inclusive: three sits exactly at MERIT_NORMAL and stays, while one falls
  // below it.
  EXPECT_EQ(matching(MERIT_NORMAL, {MEDIATYPE_Video, SUBTYPE_A}, false, {}), (V{two, three}));
  EXPECT_EQ(matching(0, {MEDIATYPE_Video, SUBTYPE_C}, false, {}), (V{two}));  // the registered wildcard
  // An exact match turns the registered wildcard off, so SUBTYPE_C no longer finds two.
  EXPECT_EQ(matching(0, {MEDIATYPE_Video, SUBTYPE_C}, false, {}, nullptr, TRUE), V{});
  // The wildcard also works from the asking side: GUID_NULL in the request matches each registered
  // video subtype, but not another major type, as the audio query shows.
  EXPECT_EQ(matching(0, {MEDIATYPE_Video, GUID_NULL}, false, {}), (V{two, three, one}));
  EXPECT_EQ(matching(0, {MEDIATYPE_Audio, GUID_NULL}, false, {}), V{});
  // Asking for a renderer leaves only three, the one registered with REG_PINFLAG_B_RENDERER.
  EXPECT_EQ(matching(0, {MEDIATYPE_Video, SUBTYPE_A}, true, {}), (V{three}));
  // Here three drops out because it has no output pin.
  EXPECT_EQ(matching(0, {}, false, {MEDIATYPE_Video, SUBTYPE_B}), (V{two, one}));
  // Both one and two have an output pin of the same type, but only the pin of two carries the
  // preview category.
  EXPECT_EQ(matching(0, {}, false, {}, &PIN_CATEGORY_PREVIEW), (V{two}));

  // A category registered below the merit asked for is not searched.
  ASSERT_HR(S_OK, mapper->CreateCategory(CLSID_TestCategory, MERIT_DO_NOT_USE, u"Test devices"));
  // The same class is registered again in the test category and then removed from where it was
  // first, so one now stands for this entry alone, with a merit just above that of two.
  ASSERT_HR(S_OK, register_filter(CLSID_TestDevice, u"cat", MERIT_PREFERRED + 1, {in_a}, &CLSID_TestCategory));
  ASSERT_HR(S_OK, unregister_filter(CLSID_TestDevice));
  // The floor is one above the category's merit, so one is missing although its own merit is the
  // highest. With floor 0 the category is searched and one comes first.
  EXPECT_EQ(matching(MERIT_DO_NOT_USE + 1, {MEDIATYPE_Video, SUBTYPE_A}, false, {}), (V{two, three}));
  EXPECT_EQ(matching(0, {MEDIATYPE_Video, SUBTYPE_A}, false, {}), (V{one, two, three}));
  // The list of categories holds just the one created above; the filters registered without a
  // category add none.
  EXPECT_EQ(monikers(CLSID_ActiveMovieCategories).size(), 1u);
}

TEST_F(RegistryTest, RegisterFilterTakesBothRecordVersionsAndRefusesBadOnes) {
  REGPINTYPES types[] = {{&MEDIATYPE_Audio, &SUBTYPE_A}};
  REGFILTERPINS pins1[] = {{nullptr, TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, types}};
  // The version decides which members are read: cPins and rgPins for version 1, cPins2 and rgPins2
  // for version 2.
  REGFILTER2 v1{};
  v1.dwVersion = 1;
  v1.dwMerit = MERIT_NORMAL;
  v1.cPins = 1;
  v1.rgPins = pins1;
  Ref<IMoniker> moniker;
  ASSERT_HR(S_OK, mapper->RegisterFilter(CLSID_TestDevice, u"v1", moniker.put(), nullptr, nullptr, &v1));
  ASSERT_TRUE(moniker);
  // The query asks for a renderer, so it succeeds only if bRendered of the version 1 pin is
  // carried over into the stored record.
  EXPECT_EQ(matching(0, {MEDIATYPE_Audio, SUBTYPE_A}, true, {}), std::vector<std::string>{guid_str(CLSID_TestDevice)});

  REGPINMEDIUM medium{MEDIUM_Test, 7, 0};
  REGFILTERPINS2 pins2[] = {{REG_PINFLAG_B_OUTPUT, 1, 1, types, 1, &medium, &PIN_CATEGORY_CAPTURE}};
  REGFILTER2 v2{};
  v2.dwVersion = 2;
  v2.dwMerit = MERIT_DO_NOT_USE;
  v2.cPins2 = 1;
  v2.rgPins2 = pins2;
  // This entry has an instance name of its own, and the same name and category are needed to
  // unregister it at the end.
  ASSERT_HR(S_OK, mapper->RegisterFilter(CLSID_TestDevice2, u"v2", nullptr, &CLSID_TestCategory, u"instance 1", &v2));
  ASSERT_HR(S_OK, mapper->CreateCategory(CLSID_TestCategory, MERIT_NORMAL, u"Test devices"));
  // Counts the filters with a capture output pin on the given medium. No media types are passed,
  // so the medium and the pin category decide, and the merit floor of 0 lets the MERIT_DO_NOT_USE
  // entry through.
  auto by_medium = [&](DWORD dw1) {
    Ref<IEnumMoniker> e;
    REGPINMEDIUM wanted{MEDIUM_Test, dw1, 0};
    EXPECT_HR(S_OK, mapper->EnumMatchingFilters(e.put(), 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE,
                                                TRUE, 0, nullptr, &wanted, &PIN_CATEGORY_CAPTURE));
    size_t n = 0;
    IMoniker* m = nullptr;
    while (e && e->Next(1, &m, nullptr) == S_OK) {
      ++n;
      m->Release();
    }
    return n;
  };
  EXPECT_EQ(by_medium(7), 1u);
  // Only the first number of the medium differs from the registered 7, so the class of a medium
  // alone is not enough for a match.
  EXPECT_EQ(by_medium(8), 0u);
  EXPECT_EQ(monikers(CLSID_TestCategory).size(), 1u);

  REGFILTER2 bad{};
  bad.dwVersion = 3;
  EXPECT_HR(E_INVALIDARG, mapper->RegisterFilter(CLSID_TestDevice3, u"bad", nullptr, nullptr, nullptr, &bad));
  EXPECT_HR(E_POINTER, mapper->RegisterFilter(CLSID_TestDevice3, u"bad", nullptr, nullptr, nullptr, nullptr));
  // Now the version is valid, but the record announces one pin while rgPins2 is still null from
  // the zero initialisation.
  bad.dwVersion = 2;
  bad.cPins2 = 1;
  EXPECT_HR(E_POINTER, mapper->RegisterFilter(CLSID_TestDevice3, u"bad", nullptr, nullptr, nullptr, &bad));
  ASSERT_HR(S_OK, mapper->UnregisterFilter(&CLSID_TestCategory, u"instance 1", CLSID_TestDevice2));
  EXPECT_TRUE(monikers(CLSID_TestCategory).empty());
}

TEST(FilterData, RoundTripsAndRefusesDamagedRecords) {
  velk::dshow::FilterData fd;
  fd.version = 2;
  fd.merit = 0x600001;
  velk::dshow::PinData p;
  p.flags = REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY;
  p.instances = 2;
  p.has_category = true;
  p.category = PIN_CATEGORY_PREVIEW;
  p.name = u"Out";
  // The second type is a pair of null GUIDs, which has to come back as a type and not be dropped
  // as empty.
  p.types = {kVideoA, {GUID_NULL, GUID_NULL}};
  p.mediums = {{MEDIUM_Test, 1, 2}};
  // The second pin stays at its defaults, so the record also covers a pin without name, types or
  // mediums.
  fd.pins = {p, velk::dshow::PinData{}};
  std::vector<BYTE> blob = velk::dshow::encode_filter_data(fd);

  velk::dshow::FilterData back;
  ASSERT_TRUE(velk::dshow::decode_filter_data(blob.data(), blob.size(), &back));
  EXPECT_EQ(back.merit, fd.merit);
  ASSERT_EQ(back.pins.size(), 2u);
  EXPECT_EQ(back.pins[0].flags, p.flags);
  EXPECT_EQ(back.pins[0].instances, 2u);
  EXPECT_EQ(back.pins[0].category, PIN_CATEGORY_PREVIEW);
  EXPECT_EQ(back.pins[0].name, u"Out");
  EXPECT_EQ(back.pins[0].types, p.types);
  ASSERT_EQ(back.pins[0].mediums.size(), 1u);
  EXPECT_EQ(back.pins[0].mediums[0].dw2, 2u);
  // Encoding the result again compares everything at once, including what is not checked singly
  // above, such as the second pin and dw1 of the medium.
  EXPECT_EQ(velk::dshow::encode_filter_data(back), blob);

  // Every truncation, a trailing byte and absurd counts are refused.
  for (size_t n = 0; n < blob.size(); ++n) EXPECT_FALSE(velk::dshow::decode_filter_data(blob.data(), n, &back)) << n;
  // The record is complete here, so the refusal shows that the decoder requires its input to be
  // used up exactly.
  std::vector<BYTE> longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(velk::dshow::decode_filter_data(longer.data(), longer.size(), &back));
  std::vector<BYTE> huge = blob;
  // The count becomes 4294967295, far more pins than the blob has bytes for, and must be refused
  // on that ground.
  std::memset(huge.data() + 12, 0xff, 4);  // pin count
  EXPECT_FALSE(velk::dshow::decode_filter_data(huge.data(), huge.size(), &back));
  EXPECT_FALSE(velk::dshow::decode_filter_data(nullptr, 0, &back));
}

}  // namespace
}  // namespace dstest
