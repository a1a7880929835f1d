// Connection points of the platform's source objects, and in-memory type
// libraries answered by LoadRegTypeLib.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/connpoint.h"
#include "oleauto.h"
#include "velk_com.h"

namespace {

DEFINE_GUID(IID_TestEvents, 0x1d2c3b4a, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
// The three GUIDs differ only in their last byte, so a comparison that stops short of it would mix
// them up.
DEFINE_GUID(IID_OtherEvents, 0x1d2c3b4a, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x67);
DEFINE_GUID(LIBID_Test, 0x1d2c3b4a, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x68);

// A source with one point for IID_TestEvents.
class Source final : public IConnectionPointContainer {
 public:
  // The list gets the address of a member, so a Source must not be copied or moved.
  Source() : point_(this, this, IID_TestEvents) { points_.add(&point_); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer) {
      *ppv = static_cast<IConnectionPointContainer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Counts without ever deleting, since the test keeps the object on the stack and reads `refs`
  // directly. The count starts at 1 for the test's own hold.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** pp) override { return points_.enumerate(pp); }
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** pp) override { return points_.find(riid, pp); }

  ULONG refs = 1;
  // Declared before `points_`, so it is built before the list that points to it and destroyed
  // after it.
  velk::com::ConnectionPoint point_;
  velk::com::ConnectionPoints points_;
};

// A sink answering IID_TestEvents as a dispatch interface; records calls.
class Sink final : public IDispatch {
 public:
  // With `answers` false the sink denies the event interface, which is how the test gets Advise to
  // refuse it.
  explicit Sink(bool answers = true) : answers_(answers) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || (answers_ && riid == IID_TestEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    calls.push_back(id);
    last_flags = flags;
    // DISPPARAMS lists arguments last first, so rgvarg[0] is the call's last parameter. The type
    // is checked before the union is read.
    if (p && p->cArgs == 2 && p->rgvarg[0].vt == VT_I4) last_first_arg = p->rgvarg[0].lVal;
    return S_OK;
  }
  bool answers_;
  ULONG refs = 1;
  std::vector<DISPID> calls;
  WORD last_flags = 0;
  LONG last_first_arg = 0;
};

TEST(ConnectionPointTest, AdviseFiresAndUnadviseWithCookies) {
  Source src;
  // Starts as a pointer that is not null, so that the check below proves a failed lookup clears
  // it. It is never called through.
  IConnectionPoint* cp = reinterpret_cast<IConnectionPoint*>(&src);
  EXPECT_EQ(src.FindConnectionPoint(IID_OtherEvents, &cp), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp, nullptr);
  ASSERT_EQ(src.FindConnectionPoint(IID_TestEvents, &cp), S_OK);
  EXPECT_EQ(src.refs, 2u) << "a point holds its source";
  IID iid{};
  EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_TestEvents);
  IConnectionPointContainer* back = nullptr;
  EXPECT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back, &src);
  back->Release();

  Sink a, b, refuses(false);
  // `cr` starts at 7 to show that a refused Advise sets the cookie to 0.
  DWORD ca = 0, cb = 0, cr = 7;
  EXPECT_EQ(cp->Advise(&a, &ca), S_OK);
  EXPECT_EQ(cp->Advise(&b, &cb), S_OK);
  EXPECT_EQ(cp->Advise(&refuses, &cr), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cr, 0u);
  EXPECT_NE(ca, 0u);
  EXPECT_NE(ca, cb);
  // The point keeps one reference on a sink for as long as it is subscribed.
  EXPECT_EQ(a.refs, 2u);

  VARIANTARG args[2];
  args[0].vt = VT_I4;
  args[0].lVal = 17;
  args[1].vt = VT_EMPTY;
  EXPECT_EQ(src.point_.fire(0x200, args, 2), S_OK);
  EXPECT_EQ(a.calls, std::vector<DISPID>{0x200});
  EXPECT_EQ(b.calls, std::vector<DISPID>{0x200});
  EXPECT_EQ(a.last_flags, DISPATCH_METHOD);
  EXPECT_EQ(a.last_first_arg, 17);

  IEnumConnections* e = nullptr;
  ASSERT_EQ(cp->EnumConnections(&e), S_OK);
  CONNECTDATA cd[3];
  ULONG got = 0;
  // Three are asked for and two exist, so the call returns S_FALSE together with the two it found.
  EXPECT_EQ(e->Next(3, cd, &got), S_FALSE);
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(cd[0].dwCookie, ca);
  EXPECT_EQ(cd[1].dwCookie, cb);
  // The enumerator hands out each sink with a reference of its own. Without these releases the
  // counts checked below would be one too high.
  for (ULONG i = 0; i < got; ++i) cd[i].pUnk->Release();
  e->Release();

  EXPECT_EQ(cp->Unadvise(ca), S_OK);
  // A cookie is good for one Unadvise; the second finds nothing and must not release the sink
  // again.
  EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(a.refs, 1u);
  src.point_.fire(0x200, args, 2);
  // `a` stays at its one call from before, while `b`, still subscribed, gets its second.
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(b.calls.size(), 2u);
  // A new subscription gets a cookie not used before.
  DWORD again = 0;
  EXPECT_EQ(cp->Advise(&a, &again), S_OK);
  EXPECT_NE(again, ca);
  EXPECT_NE(again, cb);
  // Drops the remaining subscriptions, `a` under its new cookie and `b` under its first, and with
  // them the references on both sinks.
  src.point_.clear();
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 1u);

  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(src.EnumConnectionPoints(&points), S_OK);
  IConnectionPoint* listed = nullptr;
  EXPECT_EQ(points->Next(1, &listed, nullptr), S_OK);
  // The enumerator has to list the same object that FindConnectionPoint gave.
  EXPECT_EQ(listed, cp);
  listed->Release();
  EXPECT_EQ(points->Next(1, &listed, nullptr), S_FALSE);
  points->Release();
  cp->Release();
  // Back to the test's own reference, so neither the lookups nor the enumerator have kept a hold
  // on the source.
  EXPECT_EQ(src.refs, 1u);
}

TEST(TypeLibTest, RegisteredLibraryAnswersItsDispatchInterfaces) {
  static const OLECHAR* const params[] = {u"object", u"count"};
  // One method, Update, with the id 0x200 and two parameters; the table is all that the library
  // below is described by.
  const VelkTypeMember members[] = {{0x200, u"Update", 2, params}};
  const VelkTypeDesc types[] = {{&IID_TestEvents, u"DTestEvents", TKIND_DISPATCH, 1, members}};
  const VelkTypeLibDesc desc = {&LIBID_Test, 1, 2, u"TestLib", 1, types};
  ITypeLib* lib = nullptr;
  EXPECT_EQ(LoadRegTypeLib(LIBID_Test, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(VelkRegisterTypeLib(&desc), S_OK);
  // An older minor version is answered by a newer one, not the reverse.
  EXPECT_EQ(LoadRegTypeLib(LIBID_Test, 1, 3, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(LoadRegTypeLib(LIBID_Test, 1, 0, 0, &lib), S_OK);
  EXPECT_EQ(lib->GetTypeInfoCount(), 1u);
  TLIBATTR* la = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
  EXPECT_EQ(la->guid, LIBID_Test);
  EXPECT_EQ(la->wMajorVerNum, 1);
  EXPECT_EQ(la->wMinorVerNum, 2);
  lib->ReleaseTLibAttr(la);

  ITypeInfo* info = nullptr;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_OtherEvents, &info), TYPE_E_ELEMENTNOTFOUND);
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_TestEvents, &info), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_DISPATCH);
  EXPECT_EQ(ta->cFuncs, 1);
  info->ReleaseTypeAttr(ta);
  // The first name is the method and the rest are its parameters. "update" has to match "Update",
  // so case is ignored. A parameter's id is its position from 0, which makes "count" 1.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"update"), const_cast<LPOLESTR>(u"count")};
  MEMBERID ids[2] = {};
  EXPECT_EQ(info->GetIDsOfNames(names, 2, ids), S_OK);
  EXPECT_EQ(ids[0], 0x200);
  EXPECT_EQ(ids[1], 1);
  LPOLESTR bad[] = {const_cast<LPOLESTR>(u"Other")};
  EXPECT_EQ(info->GetIDsOfNames(bad, 1, ids), DISP_E_UNKNOWNNAME);
  // Room for the method name and its two parameters, in that order: Update, object, count.
  BSTR got[3] = {};
  UINT n = 0;
  ASSERT_EQ(info->GetNames(0x200, got, 3, &n), S_OK);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::u16string(got[0]), u"Update");
  EXPECT_EQ(std::u16string(got[2]), u"count");
  // The strings belong to the caller. SysFreeString accepts null, so slots left empty would do no
  // harm.
  for (BSTR b : got) SysFreeString(b);
  BSTR type_name = nullptr;
  // MEMBERID_NIL asks for the name of the type itself instead of one of its members.
  EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, &type_name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(type_name), u"DTestEvents");
  SysFreeString(type_name);
  info->Release();
  lib->Release();
  // Takes the library out again, so that a later load in the same process finds nothing, as before
  // the registration.
  EXPECT_EQ(VelkRevokeTypeLib(LIBID_Test, 1, 2), S_OK);
  EXPECT_EQ(LoadRegTypeLib(LIBID_Test, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
