// Apartments, GUID text, task memory, interface passing between threads and
// the smart holders.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "core/text.h"
#include "ole2.h"
#include "probe.h"
#include "velk_comptr.h"

namespace {

// Checks COM start-up per thread, GUID text, the task allocator, handing an interface to another
// thread, and the smart holders. Start-up counts belong to a thread, so work on a second thread
// stores its results in captured locals, which are checked only after the join. The holder tests
// follow Probe's reference count step by step, so each expected number depends on the lines above
// it, and the closing brace of the inner block does the final release.
TEST(ApartmentTest, EachThreadKeepsItsOwnModelAndCount) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(OleInitialize(nullptr), S_FALSE);  // COM is already up on this thread
  OleUninitialize();

  // Starting from E_FAIL means a call that never ran cannot pass for a success.
  HRESULT other_first = E_FAIL, other_again = E_FAIL, other_sta = E_FAIL, ole = E_FAIL;
  std::thread t([&] {
    other_first = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    other_again = CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
    other_sta = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ole = OleInitialize(nullptr);
    // Two of the four calls succeeded on this thread, and the refused ones need no balancing.
    CoUninitialize();
    CoUninitialize();
  });
  t.join();
  EXPECT_EQ(other_first, S_OK);
  EXPECT_EQ(other_again, S_FALSE);
  EXPECT_EQ(other_sta, RPC_E_CHANGED_MODE);
  EXPECT_EQ(ole, RPC_E_CHANGED_MODE);

  // Three successful calls need three uninitialisations; then the model may change.
  CoUninitialize();
  CoUninitialize();
  // Two of the three are undone, so the thread still has its old model and the change is refused.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
  CoUninitialize();  // one too many is harmless
  // S_OK, not S_FALSE, shows that the extra uninitialise did not disturb the count, and that the
  // multithreaded model is gone.
  EXPECT_EQ(OleInitialize(nullptr), S_OK);
  OleUninitialize();
  int dummy;
  EXPECT_EQ(CoInitializeEx(&dummy, COINIT_MULTITHREADED), E_INVALIDARG);
}

TEST(GuidTest, TextRoundTripsInUpperCase) {
  const GUID g = {0x0123abcd, 0x4567, 0x89ef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
  // The text has 38 characters and needs one more for the terminator. The returned 39 counts the
  // terminator too, and a buffer of 38 gives 0.
  OLECHAR buf[39];
  EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{0123ABCD-4567-89EF-FEDC-BA9876543210}");
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);

  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(g, &text), S_OK);
  EXPECT_EQ(std::u16string(text), std::u16string(buf));
  CoTaskMemFree(text);
  ASSERT_EQ(StringFromIID(g, &text), S_OK);
  CoTaskMemFree(text);

  GUID back{};
  EXPECT_EQ(CLSIDFromString(u"{0123abcd-4567-89ef-fedc-ba9876543210}", &back), S_OK);
  EXPECT_EQ(back, g);
  back = {};
  EXPECT_EQ(IIDFromString(buf, &back), S_OK);
  EXPECT_EQ(back, g);
  // A null string is accepted and means GUID_NULL; back still held g, so the check shows it was
  // overwritten.
  EXPECT_EQ(CLSIDFromString(nullptr, &back), S_OK);
  EXPECT_EQ(back, GUID_NULL);

  // The malformed texts vary the braces, the dashes, the digits and the length, and include text
  // after the closing brace.
  const char16_t* bad[] = {
      u"",
      u"0123ABCD-4567-89EF-FEDC-BA9876543210",
      u"{0123ABCD-4567-89EF-FEDC-BA9876543210",
      u"{0123ABCD-4567-89EF-FEDC-BA9876543210}x",
      u"{0123ABCD-4567-89EF-FEDCBA9876543210}",
      u"{0123ABCG-4567-89EF-FEDC-BA9876543210}",
      u"{0123ABCD-4567-89EF-FEDC-BA987654321}",
      u"{0123ABCD_4567-89EF-FEDC-BA9876543210}",
  };
  for (const char16_t* s : bad) {
    // The same bad text gives a different error from each function.
    EXPECT_EQ(CLSIDFromString(s, &back), CO_E_CLASSSTRING) << velk::to_utf8(s);
    EXPECT_EQ(IIDFromString(s, &back), E_INVALIDARG);
  }
}

TEST(GuidTest, NewGuidsAreRandomVersionFour) {
  std::set<GUID> seen;
  for (int i = 0; i < 64; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The top four bits of Data3 hold the version, and the top two bits of Data4[0] must be binary
    // 10, so that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(TaskMemoryTest, AllocatorAndFunctionsShareOneHeap) {
  IMalloc* m = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &m), S_OK);
  void* p = m->Alloc(16);
  ASSERT_NE(p, nullptr);
  EXPECT_GE(m->GetSize(p), 16u);
  // A block from the allocator object is resized by the free function and then given back to the
  // object, which works only if both use the same heap.
  p = CoTaskMemRealloc(p, 64);
  ASSERT_NE(p, nullptr);
  m->Free(p);
  m->Release();
  EXPECT_EQ(CoTaskMemRealloc(CoTaskMemAlloc(8), 0), nullptr);  // frees
  CoTaskMemFree(nullptr);
  // Allocating zero bytes gives a real pointer that must be freed, while resizing to zero gives
  // null and leaves nothing to free.
  void* zero = CoTaskMemAlloc(0);
  EXPECT_NE(zero, nullptr);
  CoTaskMemFree(zero);
}

TEST(MarshalTest, InterfacesTravelToAnotherThroughAStream) {
  Probe probe;
  IStream* stm = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &probe, &stm), S_OK);
  // The stream holds a reference of its own while the interface is in transit.
  EXPECT_EQ(probe.refs(), 2u);
  IDispatch* got = nullptr;
  HRESULT hr = E_FAIL;
  std::thread t([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // This call also releases the stream, so stm must not be used or released afterwards. The
    // caller owns the reference in got.
    hr = CoGetInterfaceAndReleaseStream(stm, IID_IDispatch, reinterpret_cast<void**>(&got));
    CoUninitialize();
  });
  t.join();
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(got, static_cast<IDispatch*>(&probe));
  got->Release();
  EXPECT_EQ(probe.refs(), 1u);
}

TEST(ComPtrTest, HoldsOneReferenceAndReleasesOnScopeExit) {
  Probe probe;
  {
    CComPtr<IDispatch> a(&probe);
    EXPECT_EQ(probe.refs(), 2u);
    CComPtr<IDispatch> b = a;
    EXPECT_EQ(probe.refs(), 3u);
    // A move hands over the reference, so the count stays at 3 and b is left empty.
    CComPtr<IDispatch> c = std::move(b);
    EXPECT_EQ(probe.refs(), 3u);
    EXPECT_TRUE(b == nullptr);
    EXPECT_TRUE(!b);
    EXPECT_TRUE(a == c);
    c = nullptr;
    EXPECT_EQ(probe.refs(), 2u);

    // Detach gives up the pointer without releasing it, so the reference is raw's until Attach
    // takes it back.
    IDispatch* raw = a.Detach();
    EXPECT_EQ(a.p, nullptr);
    a.Attach(raw);  // no AddRef
    EXPECT_EQ(probe.refs(), 2u);
    IDispatch* copy = nullptr;
    EXPECT_EQ(a.CopyTo(&copy), S_OK);
    EXPECT_EQ(probe.refs(), 3u);
    // CopyTo added a reference for the caller, and without this release the later counts would be
    // one too high.
    copy->Release();

    CComPtr<IUnknown> unk;
    EXPECT_EQ(a.QueryInterface(&unk), S_OK);
    EXPECT_EQ(probe.refs(), 3u);
    EXPECT_TRUE(a.IsEqualObject(unk));
    CComPtr<IUnknown> from_other(a);  // another interface: queried
    EXPECT_EQ(probe.refs(), 4u);

    CComQIPtr<IDispatch> qi(unk.p);
    EXPECT_EQ(qi.p, static_cast<IDispatch*>(&probe));
    EXPECT_EQ(probe.refs(), 5u);
    CComQIPtr<IPersist> none(unk.p);
    EXPECT_TRUE(none == nullptr);
    // The count was 5. Clearing qi and releasing a leave 3: the test's own, unk and from_other.
    qi = nullptr;
    a.Release();
    EXPECT_EQ(a.p, nullptr);
    EXPECT_EQ(probe.refs(), 3u);
    a = &probe;
    EXPECT_EQ(probe.refs(), 4u);
  }
  EXPECT_EQ(probe.refs(), 1u);
  velk::ComPtr<IUnknown> alias;
  EXPECT_EQ(alias.CoCreateInstance(GUID_NULL), REGDB_E_CLASSNOTREG);
}

TEST(ComPtrTest, CComVariantClearsWhatItHolds) {
  Probe probe;
  {
    CComVariant a(static_cast<IUnknown*>(&probe));
    CComVariant b = a;
    EXPECT_EQ(probe.refs(), 3u);
    // Assigning a number first releases the interface that b held.
    b = 5;
    EXPECT_EQ(probe.refs(), 2u);
    EXPECT_EQ(b.vt, VT_I4);
    CComVariant s(u"text");
    EXPECT_EQ(s.ChangeType(VT_I4), DISP_E_TYPEMISMATCH);
    CComVariant n(LONG(12));
    EXPECT_EQ(n.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(n.bstrVal), u"12");
    VARIANT out;
    VariantInit(&out);
    // The string now belongs to out, which is a plain VARIANT and has to be cleared by hand.
    EXPECT_EQ(n.Detach(&out), S_OK);
    EXPECT_EQ(n.vt, VT_EMPTY);
    EXPECT_EQ(out.vt, VT_BSTR);
    VariantClear(&out);
  }
  EXPECT_EQ(probe.refs(), 1u);
}

}  // namespace
