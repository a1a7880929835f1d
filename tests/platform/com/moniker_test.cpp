// Item monikers, bind contexts and the running object table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe.h"
#include "velk_comptr.h"

namespace {

// Checks item monikers as names, then as keys in the running object table, and then the bind
// contexts used when binding. Small helpers turn strings into monikers and back, and list the
// table's entries as strings so they can be compared. Probe serves as the registered object
// because its reference count shows what the table or a context holds. The table is shared by the
// whole process, so a test has to revoke each cookie it gets, or its entries would still be there
// for later tests.
CComPtr<IMoniker> item(const char16_t* delim, const char16_t* name) {
  CComPtr<IMoniker> m;
  EXPECT_EQ(CreateItemMoniker(delim, name, &m), S_OK);
  return m;
}

// Copies the name and frees the task memory it came in, so callers own nothing extra. A null name
// becomes an empty string, since building a string from null is undefined.
std::u16string display_name(IMoniker* m) {
  LPOLESTR name = nullptr;
  EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
  std::u16string s = name ? name : u"";
  CoTaskMemFree(name);
  return s;
}

// Lists names in the order the enumerator gives them, which the table test relies on. Without an
// enumerator the result is empty and the failure is already recorded.
std::vector<std::u16string> running_names(IRunningObjectTable* rot) {
  CComPtr<IEnumMoniker> e;
  EXPECT_EQ(rot->EnumRunning(&e), S_OK);
  std::vector<std::u16string> names;
  if (!e) return names;
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK) {
    names.push_back(display_name(m));
    // Next hands over one reference with each moniker, and the raw pointer is reused on the next
    // turn.
    m->Release();
  }
  return names;
}

TEST(ItemMonikerTest, NamesCompareAndPersist) {
  auto a = item(u"!", u"FilterGraph 0001");
  EXPECT_EQ(display_name(a), u"!FilterGraph 0001");
  EXPECT_EQ(a->IsEqual(item(u"!", u"filtergraph 0001")), S_OK);  // item names ignore case
  EXPECT_EQ(a->IsEqual(item(u"!", u"FilterGraph 0002")), S_FALSE);
  EXPECT_EQ(a->IsEqual(item(u"/", u"FilterGraph 0001")), S_FALSE);
  DWORD h1 = 0, h2 = 0;
  EXPECT_EQ(a->Hash(&h1), S_OK);
  // Names that compare equal must hash alike, so the hash has to ignore case too.
  EXPECT_EQ(item(u"!", u"FILTERGRAPH 0001")->Hash(&h2), S_OK);
  EXPECT_EQ(h1, h2);
  DWORD sys = 0;
  EXPECT_EQ(a->IsSystemMoniker(&sys), S_OK);
  EXPECT_EQ(sys, DWORD(MKSYS_ITEMMONIKER));
  CLSID clsid;
  EXPECT_EQ(a->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ItemMoniker);
  CComPtr<IMoniker> prefix;
  EXPECT_EQ(a->CommonPrefixWith(item(u"!", u"FilterGraph 0001"), &prefix), MK_S_US);
  prefix.Release();
  EXPECT_EQ(a->CommonPrefixWith(item(u"!", u"x"), &prefix), MK_E_NOPREFIX);
  CComPtr<IMoniker> reduced;
  EXPECT_EQ(a->Reduce(nullptr, MKRREDUCE_ALL, nullptr, &reduced), MK_S_REDUCED_TO_SELF);
  // Pointers are compared because reducing gives back the very same object, not an equal copy.
  EXPECT_EQ(reduced.p, a.p);

  // Saved to a stream and loaded into another, it is the same name.
  CComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ASSERT_EQ(a->Save(s, TRUE), S_OK);
  ULARGE_INTEGER max;
  EXPECT_EQ(a->GetSizeMax(&max), S_OK);
  STATSTG st;
  s->Stat(&st, STATFLAG_NONAME);
  // The size promised before saving matches the bytes written exactly, not just as an upper limit.
  EXPECT_EQ(st.cbSize.QuadPart, max.QuadPart);
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  // Starts with other contents so that the checks below show Load replacing them.
  auto b = item(u"", u"");
  ASSERT_EQ(b->Load(s), S_OK);
  EXPECT_EQ(display_name(b), u"!FilterGraph 0001");
  EXPECT_EQ(b->IsEqual(a), S_OK);
  EXPECT_EQ(b->Load(s), STG_E_READFAULT);  // nothing more to read
}

TEST(RunningObjectTableTest, RegisterEnumerateBindAndRevoke) {
  CComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
  CComPtr<IRunningObjectTable> same;
  ASSERT_EQ(GetRunningObjectTable(0, &same), S_OK);
  EXPECT_EQ(rot.p, same.p);  // one per process

  Probe probe(7);
  auto name = item(u"!", u"FilterGraph 00ab pid 0001");
  EXPECT_EQ(rot->IsRunning(name), S_FALSE);
  DWORD cookie = 0;
  ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &probe, name, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // One reference is the test's own and one is held by the table.
  EXPECT_EQ(probe.refs(), 2u);
  // A freshly made moniker finds the entry, so the lookup goes by name and not by pointer.
  EXPECT_EQ(rot->IsRunning(item(u"!", u"filtergraph 00AB PID 0001")), S_OK);
  EXPECT_EQ(name->IsRunning(nullptr, nullptr, nullptr), S_OK);

  auto other = item(u"!", u"Second");
  DWORD cookie2 = 0, cookie3 = 0;
  ASSERT_EQ(rot->Register(0, &probe, other, &cookie2), S_OK);
  // A duplicate name is a success code, not a refusal: it adds an entry with its own cookie. That
  // is why three names are listed below and why cookie3 needs its own Revoke.
  EXPECT_EQ(rot->Register(0, &probe, item(u"!", u"second"), &cookie3), MK_S_MONIKERALREADYREGISTERED);
  auto names = running_names(rot);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], u"!FilterGraph 00ab pid 0001");
  EXPECT_EQ(names[1], u"!Second");

  CComPtr<IUnknown> got;
  ASSERT_EQ(rot->GetObject(name, &got), S_OK);
  EXPECT_EQ(got.p, static_cast<IUnknown*>(&probe));
  got.Release();

  // Binding through the moniker finds the running object.
  CComPtr<IBindCtx> bc;
  ASSERT_EQ(CreateBindCtx(0, &bc), S_OK);
  CComPtr<IDispatch> bound;
  ASSERT_EQ(name->BindToObject(bc, nullptr, IID_PPV_ARGS(&bound)), S_OK);
  EXPECT_EQ(bound.p, static_cast<IDispatch*>(&probe));
  bound.Release();
  CComPtr<IPersist> wrong;
  // The object is found, but Probe answers only IUnknown and IDispatch. After the revocation the
  // same call reports MK_E_NOOBJECT instead.
  EXPECT_EQ(name->BindToObject(bc, nullptr, IID_PPV_ARGS(&wrong)), E_NOINTERFACE);

  FILETIME ft{123, 456}, back{};
  // The time is set through the cookie but read back through the name.
  EXPECT_EQ(rot->NoteChangeTime(cookie, &ft), S_OK);
  EXPECT_EQ(rot->GetTimeOfLastChange(name, &back), S_OK);
  EXPECT_EQ(back.dwLowDateTime, 123u);
  EXPECT_EQ(back.dwHighDateTime, 456u);
  EXPECT_EQ(name->GetTimeOfLastChange(bc, nullptr, &back), S_OK);

  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
  EXPECT_EQ(rot->IsRunning(name), S_FALSE);
  // Only the first registration is gone; the two entries for the second name stay until their
  // cookies are revoked below.
  EXPECT_EQ(rot->GetObject(name, &got), MK_E_UNAVAILABLE);
  EXPECT_EQ(rot->GetTimeOfLastChange(name, &back), MK_E_UNAVAILABLE);
  EXPECT_EQ(name->BindToObject(bc, nullptr, IID_PPV_ARGS(&bound)), MK_E_NOOBJECT);
  EXPECT_EQ(rot->Revoke(cookie2), S_OK);
  EXPECT_EQ(rot->Revoke(cookie3), S_OK);
  EXPECT_TRUE(running_names(rot).empty());
  EXPECT_EQ(probe.refs(), 1u);
  EXPECT_EQ(rot->Register(0, nullptr, name, &cookie), E_INVALIDARG);
}

// The probes are declared outside the inner block so that they outlive the context. Their counts
// after it show that the context released both the bound object and the parameter.
TEST(BindCtxTest, HoldsBoundObjectsAndParameters) {
  Probe a, b;
  {
    CComPtr<IBindCtx> bc;
    ASSERT_EQ(CreateBindCtx(0, &bc), S_OK);
    EXPECT_EQ(bc->RegisterObjectBound(&a), S_OK);
    EXPECT_EQ(a.refs(), 2u);
    EXPECT_EQ(bc->RevokeObjectBound(&b), MK_E_NOTBOUND);
    EXPECT_EQ(bc->RegisterObjectParam(const_cast<LPOLESTR>(u"key"), &b), S_OK);
    CComPtr<IUnknown> got;
    EXPECT_EQ(bc->GetObjectParam(const_cast<LPOLESTR>(u"key"), &got), S_OK);
    EXPECT_EQ(got.p, static_cast<IUnknown*>(&b));
    got.Release();
    EXPECT_EQ(bc->GetObjectParam(const_cast<LPOLESTR>(u"none"), &got), E_FAIL);

    CComPtr<IEnumString> keys;
    ASSERT_EQ(bc->EnumObjectParam(&keys), S_OK);
    LPOLESTR k = nullptr;
    ULONG n = 0;
    ASSERT_EQ(keys->Next(1, &k, &n), S_OK);
    EXPECT_EQ(std::u16string(k), u"key");
    CoTaskMemFree(k);
    // There was one key, so the enumerator is exhausted and k, already freed, must not be freed
    // again.
    EXPECT_EQ(keys->Next(1, &k, &n), S_FALSE);
    EXPECT_EQ(n, 0u);

    BIND_OPTS opts{sizeof(BIND_OPTS), BIND_MAYBOTHERUSER, STGM_READ, 1000};
    EXPECT_EQ(bc->SetBindOptions(&opts), S_OK);
    // Options were set with the shorter structure and are read with the longer one, so a field the
    // caller never set shows its default, CLSCTX_SERVER. The caller must fill in cbStruct first,
    // as it tells the context how much room there is.
    BIND_OPTS2 got_opts{};
    got_opts.cbStruct = sizeof got_opts;
    EXPECT_EQ(bc->GetBindOptions(&got_opts), S_OK);
    EXPECT_EQ(got_opts.cbStruct, sizeof got_opts);
    EXPECT_EQ(got_opts.grfFlags, DWORD(BIND_MAYBOTHERUSER));
    EXPECT_EQ(got_opts.dwTickCountDeadline, 1000u);
    EXPECT_EQ(got_opts.dwClassContext, DWORD(CLSCTX_SERVER));
    // Four bytes cover no more than the size field itself, so the call is refused.
    opts.cbStruct = 4;
    EXPECT_EQ(bc->GetBindOptions(&opts), E_INVALIDARG);
  }
  EXPECT_EQ(a.refs(), 1u);
  EXPECT_EQ(b.refs(), 1u);
  IBindCtx* bc = nullptr;
  // The argument is reserved and must be zero.
  EXPECT_EQ(CreateBindCtx(1, &bc), E_INVALIDARG);
}

}  // namespace
