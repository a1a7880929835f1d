// The library's pieces built from its sources: the mapping of success
// codes, the sinks' percentages, the folder-list walk and the size
// estimate.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "burning_events.h"
#include "disc_queries.h"
#include "disc_fixture.h"
#include "testing.h"
#include "velk_comptr.h"

namespace VelkDiscBurningAPI {
namespace {

// The pieces are called directly, with no recorder and no job behind them. The sinks get
// hand-built event arguments through Invoke, as an event source would send them, and the stored
// percentage is read back with GetProgress. Each sink is created with one reference, and a final
// Release of 0 shows that nothing else kept it. The list walk passes entries to a callback until
// the list ends or the callback returns false, and the size estimate takes the same list format
// over real files in a temporary root.
TEST(BurnMapping, EverySuccessIsZero) {
  // An HRESULT is a success while its top bit is clear, so 0x7FFFFFFF is the largest one and
  // 0x80000000, checked next, is the first failure.
  for (HRESULT hr : {HRESULT(0), HRESULT(1), HRESULT(0x7FFFFFFF), HRESULT(0x00040000)}) EXPECT_EQ(MapResult(hr), 0);
  EXPECT_EQ(MapResult(HRESULT(0x80000000u)), VLQ_BN_EC_UNKNOWN_ERROR);
}

TEST(BurnSinks, PercentagesStayWithinZeroToHundred) {
  // The result is clamped at both ends: 11 of 10 gives 100 and -1 of 10 gives 0. A total of 0
  // gives 100 once any time has elapsed, and 0 before that. INT_MAX of 1 would overflow if the
  // product with 100 were taken in 32 bits.
  const struct {
    LONG elapsed, total, percent;
  } cases[] = {
      {0, 10, 0},    {5, 10, 50},  {10, 10, 100}, {1, 0, 100},       {2, 0, 100}, {11, 10, 100},
      {-1, 10, 0},   {5, -10, 0},  {0, 0, 0},     {INT_MAX, 1, 100}, {INT_MIN, 1, 0},
  };
  CVelkBNErasingEvent* sink = CVelkBNErasingEvent::Create();
  ASSERT_NE(sink, nullptr);
  for (const auto& c : cases) {
    VARIANTARG args[3];
    // Dispatch arguments are stored last to first, so the total comes first, then the elapsed
    // time, and the sending object last.
    args[0].vt = VT_I4;
    args[0].lVal = c.total;
    args[1].vt = VT_I4;
    args[1].lVal = c.elapsed;
    args[2].vt = VT_DISPATCH;
    args[2].pdispVal = nullptr;
    DISPPARAMS params{args, nullptr, 3, 0};
    ASSERT_HR(S_OK, sink->Invoke(0x200, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    LONG percent = -1;
    ASSERT_HR(S_OK, sink->GetProgress(&percent));
    EXPECT_EQ(percent, c.percent) << c.elapsed << " of " << c.total;
  }
  // Zeroed arguments have the type VT_EMPTY, so the count is right and the types are not.
  VARIANTARG wrong[3] = {};
  DISPPARAMS params{wrong, nullptr, 3, 0};
  EXPECT_HR(DISP_E_TYPEMISMATCH, sink->Invoke(0x200, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
  params.cArgs = 2;
  EXPECT_HR(DISP_E_BADPARAMCOUNT, sink->Invoke(0x200, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
  // The count is still the wrong 2 from the call before, so this answer shows that the id is
  // checked ahead of the arguments.
  EXPECT_HR(DISP_E_MEMBERNOTFOUND, sink->Invoke(0x201, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
  EXPECT_HR(E_POINTER, sink->GetProgress(nullptr));

  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &DIID_DDiscFormat2EraseEvents, &IID_IVelkBNErasingProgress}) {
    IUnknown* p = nullptr;
    EXPECT_HR(S_OK, sink->QueryInterface(*iid, reinterpret_cast<void**>(&p)));
    // A successful query adds a reference. Without this release the sink's last Release below
    // would not return 0.
    if (p) p->Release();
  }
  IUnknown* p = nullptr;
  // The erase sink does not answer to the write sink's interfaces, so the two kinds cannot be
  // mixed up.
  EXPECT_HR(E_NOINTERFACE, sink->QueryInterface(IID_IVelkBNWritingProgress, reinterpret_cast<void**>(&p)));
  EXPECT_HR(E_NOINTERFACE, sink->QueryInterface(DIID_DDiscFormat2DataEvents, reinterpret_cast<void**>(&p)));
  EXPECT_EQ(sink->Release(), 0u);

  CVelkBNWritingEvent* writing = CVelkBNWritingEvent::Create();
  ASSERT_NE(writing, nullptr);
  EXPECT_HR(E_POINTER, writing->Update(nullptr, nullptr));
  // A write event carries two arguments where an erase event carries three, so again only the
  // types are wrong.
  VARIANTARG none[2] = {};
  DISPPARAMS two{none, nullptr, 2, 0};
  EXPECT_HR(DISP_E_TYPEMISMATCH, writing->Invoke(0x200, IID_NULL, 0, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr));
  EXPECT_EQ(writing->Release(), 0u);
}

// A write's progress argument with set answers; `fail` fails
// get_ElapsedTime.
class WriteArgs final : public IDiscFormat2DataEventArgs {
 public:
  WriteArgs(IMAPI_FORMAT2_DATA_WRITE_ACTION action, LONG elapsed, LONG total, bool fail = false)
      : action_(action), elapsed_(elapsed), total_(total), fail_(fail) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IDiscFormat2DataEventArgs) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IDiscFormat2DataEventArgs*>(this);
    return S_OK;
  }
  // The counts are constants because the object lives in the test's table and is never freed
  // through its references. This is also why QueryInterface need not add one.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // Getters that answer E_NOTIMPL leave the sink with the action, the elapsed time and the total
  // time to work from.
  STDMETHODIMP get_StartLba(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_SectorCount(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_LastReadLba(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_LastWrittenLba(LONG*) override { return E_NOTIMPL; }
  // The value is stored even when the call fails, so a sink that ignored the result would show 50
  // in the failing step, where the old 100 is expected.
  STDMETHODIMP get_ElapsedTime(LONG* v) override {
    *v = elapsed_;
    return fail_ ? E_FAIL : S_OK;
  }
  STDMETHODIMP get_RemainingTime(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_TotalTime(LONG* v) override {
    *v = total_;
    return S_OK;
  }
  STDMETHODIMP get_CurrentAction(IMAPI_FORMAT2_DATA_WRITE_ACTION* v) override {
    *v = action_;
    return S_OK;
  }

 private:
  IMAPI_FORMAT2_DATA_WRITE_ACTION action_;
  LONG elapsed_, total_;
  bool fail_;
};

TEST(BurnSinks, WriteProgressFollowsWritingAndCompletion) {
  constexpr auto kWriting = IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA;
  // One sink runs through all the steps, so their order matters: a step that changes nothing must
  // show the percentage of the step before. Finalization at 9 of 10 keeps 30, and the failed
  // getter and the media validation keep 100. Writing at 1 of 10 then brings it down to 10, and
  // completion sets 100 whatever the times say.
  const struct {
    WriteArgs args;
    HRESULT hr;
    LONG percent;  // after the update
  } steps[] = {
      {{kWriting, 3, 10}, S_OK, 30},
      {{IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION, 9, 10}, S_OK, 30},
      {{kWriting, 20, 10}, S_OK, 100},
      {{kWriting, -4, 10}, S_OK, 0},
      {{kWriting, 2, 0}, S_OK, 100},
      {{kWriting, 5, 10, true}, E_FAIL, 100},
      {{IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA, 0, 10}, S_OK, 100},
      {{kWriting, 1, 10}, S_OK, 10},
      {{IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED, 0, 10}, S_OK, 100},
  };
  CVelkBNWritingEvent* sink = CVelkBNWritingEvent::Create();
  ASSERT_NE(sink, nullptr);
  int step = 0;
  for (const auto& s : steps) {
    VARIANTARG args[2];
    // The progress object is the event's last argument and so stands first; the sender, null here,
    // comes second.
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = const_cast<WriteArgs*>(&s.args);
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = nullptr;
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_HR(s.hr, sink->Invoke(0x200, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr)) << step;
    LONG percent = -1;
    ASSERT_HR(S_OK, sink->GetProgress(&percent));
    EXPECT_EQ(percent, s.percent) << "step " << step;
    ++step;
  }
  EXPECT_EQ(sink->Release(), 0u);
}

// The list in a block of exactly `text.size()` characters, so that a read
// past it is an AddressSanitizer report.
std::vector<std::u16string> entries(const std::u16string& text, int32_t length) {
  // The block has no closing zero of its own, unlike the string it is copied from.
  std::unique_ptr<WCHAR[]> block(new WCHAR[text.size()]);
  std::copy(text.begin(), text.end(), block.get());
  std::vector<std::u16string> out;
  ForEachListEntry(block.get(), length, [&](const WCHAR* p, size_t n) {
    out.emplace_back(p, n);
    return true;
  });
  return out;
}

TEST(BurnFolderList, EntriesEndWithinTheLength) {
  using L = std::vector<std::u16string>;
  // The explicit count of 7 keeps the embedded zeros, at which a plain literal would end. They
  // stand at positions 2, 5 and 6.
  const std::u16string two(u"ab\0cd\0\0", 7);
  EXPECT_EQ(entries(two, 7), (L{u"ab", u"cd"}));
  // Six characters include the zero after cd, so the closing empty entry is not required. With
  // five, that zero is outside and cd is dropped.
  EXPECT_EQ(entries(two, 6), (L{u"ab", u"cd"}));
  EXPECT_EQ(entries(two, 5), (L{u"ab"})) << "the second's zero lies past the length";
  EXPECT_EQ(entries(two, 2), (L{}));
  EXPECT_EQ(entries(std::u16string(u"ab\0cd", 5), 5), (L{u"ab"})) << "no zero within the text";
  EXPECT_EQ(entries(std::u16string(u"\0ab\0", 4), 4), (L{})) << "an empty first entry ends the list";
  EXPECT_EQ(entries(std::u16string(u"ab", 2), 2), (L{}));
  // A negative length is treated as an empty list, not as a huge unsigned one.
  EXPECT_EQ(entries(std::u16string(u"ab", 2), -3), (L{}));
  std::vector<std::u16string> seen;
  ForEachListEntry(two.c_str(), 7, [&](const WCHAR* p, size_t n) {
    seen.emplace_back(p, n);
    return false;
  });
  EXPECT_EQ(seen, (L{u"ab"})) << "stops at the first failure";
}

class BurnEstimate : public velktest::RootTest {
 protected:
  std::string path(const std::string& rel) const { return root_.path() + "/" + rel; }
  // The parent folder must exist already, so make_tree runs first where a file goes inside the
  // tree. A failed assertion leaves this helper alone; the calling test goes on.
  void sparse(const std::string& rel, off_t size) {
    FILE* f = fopen(path(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(::truncate(path(rel).c_str(), size), 0);
  }
  // Builds the list as the exports take it: a zero after each path and one more at the end, all
  // counted in the length.
  int64_t needed(const std::vector<std::string>& paths) {
    std::u16string list;
    for (const std::string& p : paths) {
      list += disctest::wide(p);
      list.push_back(0);
    }
    list.push_back(0);
    return NeededMB(list.c_str(), int32_t(list.size()));
  }
};

TEST_F(BurnEstimate, CountsFullSizesAndNeitherDotNamesNorLinks) {
  disctest::make_tree(path("tree"), {{"a/b/c.bin", 3 << 20}, {"d.bin", 1 << 20}, {".git/objects.bin", 9 << 20}});
  sparse("tree/a/huge.bin", off_t(5) << 30);
  sparse("tree/.hidden.bin", off_t(7) << 20);
  // The link leads from tree/a back to tree, so following it would go round without end.
  ASSERT_EQ(::symlink("..", path("tree/a/loop").c_str()), 0);
  ASSERT_EQ(::symlink("d.bin", path("tree/alias.bin").c_str()), 0);
  sparse("single.bin", off_t(6) << 30);
  ASSERT_EQ(::symlink("tree", path("linked").c_str()), 0);

  // The 5 GiB file gives 5120, and the 3 MiB and 1 MiB files give 4. The dot names would add 9 and
  // 7, and the alias 1 more.
  EXPECT_EQ(needed({path("tree")}), 5120 + 4);
  EXPECT_EQ(needed({path("single.bin")}), 6144) << "an entry that is a file counts itself";
  EXPECT_EQ(needed({path("vanished"), path("tree/d.bin")}), 1) << "a vanished entry counts 0";
  EXPECT_EQ(needed({path("linked")}), 0) << "a linked entry is not followed";
  // The entries of one list are added up, which makes 11268 here.
  EXPECT_EQ(needed({path("tree"), path("single.bin")}), 5120 + 4 + 6144);
}

}  // namespace
}  // namespace VelkDiscBurningAPI
