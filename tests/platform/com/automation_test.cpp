// Automation types: BSTR, VARIANT and SAFEARRAY.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text.h"
#include "probe.h"
#include "velk_comptr.h"

namespace {

// A BSTR points at its first character, and the four bytes before it hold the length. memcpy reads
// them without relying on pointer type or alignment.
UINT prefix_of(BSTR b) {
  UINT n;
  std::memcpy(&n, reinterpret_cast<char*>(b) - 4, 4);
  return n;
}

TEST(BstrTest, LengthPrefixCountsBytesAndKeepsEmbeddedNulls) {
  // The explicit length is what keeps the text after the null: two characters, the null and two
  // more make 5 characters, or 10 bytes.
  BSTR b = SysAllocStringLen(u"ab\0cd", 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);
  EXPECT_EQ(prefix_of(b), 10u);
  EXPECT_EQ(std::u16string(b, 5), std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(b[5], 0);  // terminated after the last character

  // An odd byte length keeps its byte count; the text is still terminated.
  BSTR odd = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  // The character count is the byte count divided by two and rounded down, so 3 bytes give 1.
  EXPECT_EQ(SysStringLen(odd), 1u);
  // Compares the three data bytes and the two zero bytes of the terminator that follow them.
  EXPECT_EQ(std::memcmp(odd, "xyz\0\0", 5), 0);

  // A null text allocates room only.
  BSTR room = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(room), 4u);
  // The terminator is written even when the text is left for the caller to fill in.
  EXPECT_EQ(room[4], 0);

  // Reallocation may take its text from the string itself.
  BSTR s = SysAllocString(u"hello world");
  // The source lies inside the string being replaced: s + 6 is the w of world. The old memory must
  // stay valid until the five characters have been copied, and s then points to the new string.
  ASSERT_TRUE(SysReAllocStringLen(&s, s + 6, 5));
  EXPECT_EQ(std::u16string(s), u"world");
  ASSERT_TRUE(SysReAllocString(&s, u"x"));
  EXPECT_EQ(SysStringLen(s), 1u);

  // A null BSTR is the empty string.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
  // This null is the address of the BSTR variable and not an empty string, so there is nowhere to
  // store a result and the call fails.
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));

  for (BSTR p : {b, odd, room, s}) SysFreeString(p);
}

TEST(BstrTest, CComBstrOwnsCopiesAndAppends) {
  CComBSTR a(u"abc");
  CComBSTR b = a;
  // Different addresses show that the copy has its own memory, so appending to b cannot change a.
  EXPECT_NE(a.m_str, b.m_str);
  EXPECT_TRUE(a == b);
  b += u"def";
  EXPECT_EQ(std::u16string(b), u"abcdef");
  EXPECT_EQ(b.Length(), 6u);
  // Detach hands the string over without freeing it, and Attach below takes it without copying.
  // One owner remains at each step, so it is freed once, by c.
  BSTR raw = b.Detach();
  EXPECT_EQ(b.m_str, nullptr);
  CComBSTR c;
  c.Attach(raw);
  EXPECT_TRUE(c == u"abcdef");
  CComBSTR empty;
  EXPECT_TRUE(empty == u"");
  // The ! operator tests for a null pointer, while the comparison above treats null as equal to
  // the empty text.
  EXPECT_TRUE(!empty);
}

// Gives the number of meaningful bytes in the value union, so that same does not compare leftovers
// behind a short value. Types not listed give 0 and are compared by type alone, as with VT_EMPTY.
size_t value_size(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
  }
}

bool same(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  // Strings are compared by length and bytes, so embedded nulls count. A null BSTR equals an empty
  // one, and it is replaced by u"" because memcmp must not be given a null pointer.
  if (a.vt == VT_BSTR)
    return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
           std::memcmp(a.bstrVal ? a.bstrVal : u"", b.bstrVal ? b.bstrVal : u"", SysStringByteLen(a.bstrVal)) == 0;
  // The members of the union begin at the same address, so llVal reaches the bytes of any of them.
  // Floating-point values are therefore compared bit by bit.
  return std::memcmp(&a.llVal, &b.llVal, value_size(a.vt)) == 0;
}

// Describes a variant for failure messages, for example vt 3 "42" for a 32-bit integer. A value
// that does not convert to text shows its type only.
std::string show(const VARIANT& v) {
  CComVariant text;
  std::string s = "vt " + std::to_string(v.vt);
  if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR)))
    s += " \"" + velk::to_utf8(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal))) + "\"";
  return s;
}

CComVariant date(double d) { return CComVariant(d, VT_DATE); }
// VT_CY is an integer scaled by 10000, so 12345 stands for 1.2345 and 25000 for 2.5. The type is
// set by hand because an integer constructor would choose an integer type.
CComVariant cy(LONGLONG scaled) {
  CComVariant v;
  v.vt = VT_CY;
  v.cyVal.int64 = scaled;
  return v;
}

TEST(VariantTest, ChangeTypeFollowsTheConversionRules) {
  struct Case {
    CComVariant src;
    VARTYPE vt;
    USHORT flags;
    HRESULT hr;
    // Compared only when hr is a success code; the failing rows leave it empty.
    CComVariant expected;
  } cases[] = {
      {CComVariant(42), VT_BSTR, 0, S_OK, CComVariant(u"42")},
      {CComVariant(-7), VT_I2, 0, S_OK, CComVariant(short(-7))},
      {CComVariant(2.5), VT_I4, 0, S_OK, CComVariant(2)},  // half to even
      {CComVariant(3.5), VT_I4, 0, S_OK, CComVariant(4)},
      {CComVariant(-2.5), VT_I4, 0, S_OK, CComVariant(-2)},
      {CComVariant(2.6f), VT_UI1, 0, S_OK, CComVariant(BYTE(3))},
      {CComVariant(u" 12 "), VT_I4, 0, S_OK, CComVariant(12)},
      {CComVariant(u"1e3"), VT_I4, 0, S_OK, CComVariant(1000)},
      {CComVariant(u"-2.25"), VT_R8, 0, S_OK, CComVariant(-2.25)},
      {CComVariant(u"&H1F"), VT_I4, 0, S_OK, CComVariant(31)},
      {CComVariant(u"18446744073709551615"), VT_UI8, 0, S_OK, CComVariant(~0ull)},
      {CComVariant(u"-9223372036854775808"), VT_I8, 0, S_OK, CComVariant((long long)INT64_MIN)},
      {CComVariant(u"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, CComVariant()},
      {CComVariant(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, CComVariant()},
      {CComVariant(u"99999999999"), VT_I4, 0, DISP_E_OVERFLOW, CComVariant()},
      {CComVariant(300), VT_UI1, 0, DISP_E_OVERFLOW, CComVariant()},
      {CComVariant(-1), VT_UI4, 0, DISP_E_OVERFLOW, CComVariant()},
      {CComVariant(~0ull), VT_I8, 0, DISP_E_OVERFLOW, CComVariant()},
      {CComVariant(1e300), VT_R4, 0, DISP_E_OVERFLOW, CComVariant()},
      {CComVariant(9.3e18), VT_I8, 0, DISP_E_OVERFLOW, CComVariant()},
      {CComVariant(true), VT_I4, 0, S_OK, CComVariant(-1)},
      {CComVariant(true), VT_UI1, 0, S_OK, CComVariant(BYTE(255))},
      {CComVariant(true), VT_BSTR, 0, S_OK, CComVariant(u"-1")},
      {CComVariant(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, CComVariant(u"True")},
      {CComVariant(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, CComVariant(u"False")},
      {CComVariant(u"TRUE"), VT_BOOL, 0, S_OK, CComVariant(true)},
      {CComVariant(u"false"), VT_BOOL, 0, S_OK, CComVariant(false)},
      {CComVariant(u"0"), VT_BOOL, 0, S_OK, CComVariant(false)},
      {CComVariant(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, CComVariant()},
      {CComVariant(7), VT_BOOL, 0, S_OK, CComVariant(true)},
      {CComVariant(0.1), VT_BSTR, 0, S_OK, CComVariant(u"0.1")},
      {CComVariant(1e20), VT_BSTR, 0, S_OK, CComVariant(u"1E+20")},
      {CComVariant(1.5f), VT_BSTR, 0, S_OK, CComVariant(u"1.5")},
      {cy(12345), VT_BSTR, 0, S_OK, CComVariant(u"1.2345")},
      {CComVariant(u"2.5"), VT_CY, 0, S_OK, cy(25000)},
      {cy(25000), VT_I4, 0, S_OK, CComVariant(2)},
      {CComVariant(5), VT_DATE, 0, S_OK, date(5.0)},
      {CComVariant(1e9), VT_DATE, 0, DISP_E_OVERFLOW, CComVariant()},
      {CComVariant(short(-5)), VT_R4, 0, S_OK, CComVariant(-5.0f)},
      {CComVariant(), VT_I4, 0, S_OK, CComVariant(0)},
      {CComVariant(), VT_BSTR, 0, S_OK, CComVariant(u"")},
      {CComVariant(5), VT_EMPTY, 0, S_OK, CComVariant()},
      {CComVariant(5), VT_UNKNOWN, 0, DISP_E_TYPEMISMATCH, CComVariant()},
      {CComVariant(5), VT_I4 | VT_BYREF, 0, DISP_E_BADVARTYPE, CComVariant()},
      {CComVariant(5), 0x7F, 0, DISP_E_BADVARTYPE, CComVariant()},
  };
  for (auto& c : cases) {
    CComVariant out;
    // The destination starts with a string so that both outcomes can be checked: success must
    // replace it, and failure must leave it as it was.
    out = CComVariant(u"previous");
    HRESULT hr = VariantChangeType(&out, &c.src, c.flags, c.vt);
    EXPECT_EQ(hr, c.hr) << show(c.src) << " -> " << c.vt;
    if (SUCCEEDED(c.hr)) {
      EXPECT_TRUE(same(out, c.expected)) << show(c.src) << " -> " << c.vt << " gave " << show(out);
    } else {
      EXPECT_TRUE(same(out, CComVariant(u"previous"))) << "destination changed on failure";
    }
  }

  CComVariant null;
  // Null is not treated like empty: an empty variant became 0 in the table, while null to VT_I4 is
  // refused.
  null.vt = VT_NULL;
  CComVariant out;
  EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_NULL), S_OK);
  EXPECT_EQ(out.vt, VT_NULL);
}

TEST(VariantTest, ChangeTypeInPlaceAndThroughReferencesAndObjects) {
  CComVariant v(u"5");
  // Source and destination are the same variant, so the text must be read before the destination
  // is cleared.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 5);

  LONG target = 9;
  // A plain VARIANT is enough, because a reference owns nothing and needs no clearing. The
  // conversion reads target through the pointer.
  VARIANT ref;
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &target;
  CComVariant text;
  ASSERT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(text.bstrVal), u"9");

  // An object converts through its value property, unless told not to.
  Probe probe(42);
  {
    // Takes a second reference to the probe. The inner block makes obj and unk release theirs
    // before the count is checked.
    CComVariant obj(static_cast<IDispatch*>(&probe));
    CComVariant n;
    ASSERT_EQ(VariantChangeType(&n, &obj, 0, VT_I4), S_OK);
    EXPECT_EQ(n.lVal, 42);
    // Without the value property there is no way from an object to a number.
    EXPECT_EQ(VariantChangeType(&n, &obj, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    CComVariant unk;
    // Going from IDispatch to IUnknown asks for the object itself, so its value property is not
    // read.
    ASSERT_EQ(VariantChangeType(&unk, &obj, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(unk.punkVal, static_cast<IUnknown*>(&probe));
  }
  EXPECT_EQ(probe.refs(), 1u);
}

TEST(VariantTest, CopyIsDeepAndClearReleases) {
  Probe probe;
  {
    CComVariant s(u"text");
    VARIANT copy;
    // VariantCopy first clears its destination, so the type must be valid before the first copy.
    // An uninitialised one could make it free a random pointer.
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &s), S_OK);
    EXPECT_NE(copy.bstrVal, s.bstrVal);
    EXPECT_TRUE(same(copy, s));

    // Copying over a variant frees what it held; an interface is released.
    CComVariant obj(static_cast<IUnknown*>(&probe));
    EXPECT_EQ(probe.refs(), 2u);
    ASSERT_EQ(VariantCopy(&copy, &obj), S_OK);
    // The probe itself, obj and copy each hold one reference. Copying the string over copy below
    // must drop the last of these.
    EXPECT_EQ(probe.refs(), 3u);
    ASSERT_EQ(VariantCopy(&copy, &s), S_OK);
    EXPECT_EQ(probe.refs(), 2u);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
  }
  EXPECT_EQ(probe.refs(), 1u);

  // A reference is copied as the reference; VariantCopyInd copies the value.
  BSTR target = SysAllocString(u"referred");
  VARIANT ref;
  ref.vt = VT_BSTR | VT_BYREF;
  // The variant holds the address of the BSTR variable and not the string, so target still has to
  // be freed by hand at the end.
  ref.pbstrVal = &target;
  CComVariant shallow, deep;
  ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
  EXPECT_EQ(shallow.pbstrVal, &target);
  ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
  EXPECT_EQ(deep.vt, VT_BSTR);
  // A different address shows that deep has a string of its own, which survives the freeing of
  // target.
  EXPECT_NE(deep.bstrVal, target);
  EXPECT_EQ(std::u16string(deep.bstrVal), u"referred");
  shallow.Clear();  // clearing a reference leaves its target alone
  EXPECT_EQ(std::u16string(target), u"referred");
  SysFreeString(target);

  VARIANT bad;
  // Only the type is set. The call has to refuse it without looking at the rest, which holds no
  // defined value.
  bad.vt = 0x7F;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(SafeArrayTest, ByteVectorsAreAccessedAndBoundsChecked) {
  // The arguments are the lower bound and the number of elements, so the valid indices are 1 to 4.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 1, 4);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(sa), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(sa), 1u);
  VARTYPE vt;
  EXPECT_EQ(SafeArrayGetVartype(sa, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
  LONG lo, hi;
  EXPECT_EQ(SafeArrayGetLBound(sa, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(sa, 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 4);
  // Dimensions are numbered from 1, and a vector has only one.
  EXPECT_EQ(SafeArrayGetLBound(sa, 2, &lo), DISP_E_BADINDEX);

  BYTE* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(data[0], 0);  // zeroed
  for (int i = 0; i < 4; ++i) data[i] = BYTE(10 + i);
  // SafeArrayAccessData locked the array, and a locked array cannot be destroyed, because data
  // would then point at freed memory.
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
  // The single lock is already gone, so a second unlock has nothing to match.
  EXPECT_EQ(SafeArrayUnaccessData(sa), E_UNEXPECTED);

  BYTE b = 0;
  // Indices count from the lower bound: index 2 is offset 1, where the loop stored 10 + 1 = 11. In
  // the same way index 4 below is pvData[3].
  LONG i = 2;
  EXPECT_EQ(SafeArrayGetElement(sa, &i, &b), S_OK);
  EXPECT_EQ(b, 11);
  b = 99;
  i = 4;
  EXPECT_EQ(SafeArrayPutElement(sa, &i, &b), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(sa->pvData)[3], 99);
  // The two values lie just outside the range 1 to 4, one at each end.
  for (LONG bad : {0, 5}) {
    EXPECT_EQ(SafeArrayGetElement(sa, &bad, &b), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(sa, &bad, &b), DISP_E_BADINDEX);
  }

  // A VARIANT holding the array copies it deeply.
  {
    CComVariant v;
    v.vt = VT_ARRAY | VT_UI1;
    // The variant takes the array over without copying it, so from here on sa must not be
    // destroyed by hand.
    v.parray = sa;
    CComVariant copy(v);
    ASSERT_EQ(copy.vt, VT_ARRAY | VT_UI1);
    EXPECT_NE(copy.parray, sa);
    EXPECT_NE(copy.parray->pvData, sa->pvData);
    EXPECT_EQ(std::memcmp(copy.parray->pvData, sa->pvData, 4), 0);
  }  // v's destructor destroyed sa

  // The fields are the element count and then the lower bound, so this is 0 to 5. The vector
  // starts with two elements: resizing must keep those and set the four new ones to zero.
  SAFEARRAYBOUND grow{6, 0};
  SAFEARRAY* r = SafeArrayCreateVector(VT_UI1, 0, 2);
  static_cast<BYTE*>(r->pvData)[1] = 7;
  ASSERT_EQ(SafeArrayRedim(r, &grow), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(r, 1, &hi), S_OK);
  EXPECT_EQ(hi, 5);
  EXPECT_EQ(static_cast<BYTE*>(r->pvData)[1], 7);
  EXPECT_EQ(static_cast<BYTE*>(r->pvData)[5], 0);
  EXPECT_EQ(SafeArrayDestroy(r), S_OK);
  // Destroying a null array succeeds and does nothing.
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArrayTest, StringAndVariantElementsAreCopiedInAndOut) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(sa, nullptr);
  CComBSTR s(u"first");
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(sa, &i, s.m_str), S_OK);  // a BSTR goes in as itself
  // Looks straight into the array's memory without taking ownership; the array still frees this
  // string.
  BSTR stored = static_cast<BSTR*>(sa->pvData)[0];
  EXPECT_NE(stored, s.m_str);
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(sa, &i, &out), S_OK);
  // The caller gets a copy of its own and has to free it, as done below, while the array keeps the
  // stored one.
  EXPECT_NE(out, stored);
  EXPECT_EQ(std::u16string(out), u"first");
  SysFreeString(out);
  // Putting over an element frees the old one (ASan would see a leak).
  CComBSTR second(u"second");
  ASSERT_EQ(SafeArrayPutElement(sa, &i, second.m_str), S_OK);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(sa, &copy), S_OK);
  // Copying the array also copies each string, so both arrays can be destroyed without freeing one
  // string twice.
  EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(sa->pvData)[0]);
  EXPECT_EQ(std::u16string(static_cast<BSTR*>(copy->pvData)[0]), u"second");
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);

  Probe probe;
  SAFEARRAY* va = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  CComVariant obj(static_cast<IUnknown*>(&probe));
  i = 0;
  ASSERT_EQ(SafeArrayPutElement(va, &i, &obj), S_OK);  // a VARIANT goes in by address
  // The probe's own reference, the one in obj and the one stored in the array make 3. Reading the
  // element into back adds a fourth.
  EXPECT_EQ(probe.refs(), 3u);
  CComVariant back;
  back.Clear();
  ASSERT_EQ(SafeArrayGetElement(va, &i, &back), S_OK);
  EXPECT_EQ(back.punkVal, static_cast<IUnknown*>(&probe));
  EXPECT_EQ(probe.refs(), 4u);
  back.Clear();
  EXPECT_EQ(SafeArrayDestroy(va), S_OK);
  // Destroying the array clears its elements, which leaves the probe's own reference and the one
  // in obj.
  EXPECT_EQ(probe.refs(), 2u);
}

TEST(SafeArrayTest, MultipleDimensionsAreColumnMajor) {
  SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, 10}};  // [1..3] x [10..11]
  SAFEARRAY* sa = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(sa, nullptr);
  LONG lo, hi;
  EXPECT_EQ(SafeArrayGetLBound(sa, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(sa, 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  EXPECT_EQ(SafeArrayGetLBound(sa, 2, &lo), S_OK);
  EXPECT_EQ(lo, 10);
  // The descriptor stores the bounds in reverse of the numbering used by the calls. Entry 0 is
  // therefore the second dimension, [10..11], with its 2 elements.
  EXPECT_EQ(sa->rgsabound[0].cElements, 2u);  // the last dimension first
  for (LONG j = 10; j <= 11; ++j)
    for (LONG i = 1; i <= 3; ++i) {
      LONG idx[2] = {i, j};
      // The value records its own index, so (2, 10) is stored as 210 and the memory order can be
      // read off below.
      LONG v = i * 100 + j;
      ASSERT_EQ(SafeArrayPutElement(sa, idx, &v), S_OK);
    }
  const LONG* data = static_cast<const LONG*>(sa->pvData);
  EXPECT_EQ(data[0], 110);
  EXPECT_EQ(data[1], 210);  // the first index varies fastest
  // The offset is (i - 1) + (j - 10) * 3, so (1, 11) is at 0 + 3 = 3.
  EXPECT_EQ(data[3], 111);
  // The second index is valid, so it is the first one, 4 against an upper bound of 3, that must be
  // refused.
  LONG bad[2] = {4, 10};
  void* p;
  EXPECT_EQ(SafeArrayPtrOfIndex(sa, bad, &p), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
  // An array needs at least one dimension.
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, bounds), nullptr);
  // Records need a description of their fields, and SafeArrayCreate has no parameter to pass one.
  EXPECT_EQ(SafeArrayCreate(VT_RECORD, 1, bounds), nullptr);
}

}  // namespace
