// VARIANT: initialise, clear, copy and convert.
#include <charconv>
#include <cmath>
#include <cfloat>
#include <cstring>
#include <string>

#include "com/vartype.h"

namespace velk::com {

// The destination is overwritten without being released, so it must own nothing on entry. On
// success it owns its own string, reference or nested value, to be released with clear_element.
HRESULT copy_element(VARTYPE vt, void* dst, const void* src) {
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(src);
      // Copies by byte length, so embedded nulls and odd byte counts survive. A null string stays
      // null and must not be mistaken for a failed allocation, hence the test on both pointers.
      BSTR d = s ? SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s)) : nullptr;
      if (s && !d) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(dst) = d;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* p = *static_cast<IUnknown* const*>(src);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(dst) = p;
      return S_OK;
    }
    case VT_VARIANT:
      // VariantCopy clears its destination before filling it, so raw memory must first be made a
      // valid empty VARIANT.
      VariantInit(static_cast<VARIANT*>(dst));
      return VariantCopy(static_cast<VARIANT*>(dst), static_cast<const VARIANT*>(src));
    default:
      std::memcpy(dst, src, vt_size(vt));
      return S_OK;
  }
}

// Pointers are set to null after release, so clearing the same element twice does no harm. Plain
// numbers own nothing and are left as they are.
void clear_element(VARTYPE vt, void* p) {
  switch (vt) {
    case VT_BSTR:
      SysFreeString(*static_cast<BSTR*>(p));
      *static_cast<BSTR*>(p) = nullptr;
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (auto* u = *static_cast<IUnknown**>(p)) u->Release();
      *static_cast<IUnknown**>(p) = nullptr;
      break;
    case VT_VARIANT:
      VariantClear(static_cast<VARIANT*>(p));
      break;
    default:
      break;
  }
}

}  // namespace velk::com

namespace {

using velk::com::copy_element;
using velk::com::vt_size;
using velk::com::vt_valid_value;

// Accepts a base type with at most the array and by-reference flags; another flag bit, such as
// VT_VECTOR, is refused. With a flag the base must have a size, so VT_VARIANT | VT_BYREF passes
// and VT_EMPTY | VT_BYREF does not. Without one it is the reverse: VT_EMPTY passes and VT_VARIANT
// does not.
bool valid_variant_type(VARTYPE vt) {
  VARTYPE base = vt & VT_TYPEMASK;
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  if (vt & (VT_ARRAY | VT_BYREF)) return vt_size(base) != 0;
  return vt_valid_value(base);
}

// A copy of `src` with a by-reference value replaced by the value it refers to.
HRESULT copy_indirect(VARIANT* out, const VARIANT* src) {
  // `out` is initialised without being released, so it must not own anything on entry. The callers
  // have already checked the type of `src`.
  VariantInit(out);
  if (!(src->vt & VT_BYREF)) return VariantCopy(out, src);
  if (!src->byref) return E_INVALIDARG;
  VARTYPE base = src->vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    // A reference to a variant that is itself a reference is not allowed.
    if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
    return VariantCopy(out, src->pvarVal);
  }
  if (base & VT_ARRAY) {
    SAFEARRAY* copy = nullptr;
    // A reference to a null array is legal and yields an array VARIANT whose pointer is null.
    if (*src->pparray) {
      HRESULT hr = SafeArrayCopy(*src->pparray, &copy);
      if (FAILED(hr)) return hr;
    }
    out->vt = base;
    out->parray = copy;
    return S_OK;
  }
  // A DECIMAL fills the VARIANT from its start, while the other values sit in the union after the
  // type field, so the two need different targets.
  void* dst = base == VT_DECIMAL ? static_cast<void*>(&out->decVal) : static_cast<void*>(&out->llVal);
  HRESULT hr = copy_element(base, dst, src->byref);
  if (FAILED(hr)) return hr;
  // The type is set after the copy because the first field of a DECIMAL overlays it and would
  // overwrite it. It also means a failed copy leaves `out` empty.
  out->vt = base;
  return S_OK;
}

// Clears `dest` and moves `value` into it; on failure `dest` is left as it
// was and `value` is freed.
HRESULT replace(VARIANT* dest, VARIANT& value) {
  // Callers finish `value` before coming here, so the old content of `dest` may be what it was
  // made from. The plain assignment below moves ownership: `value` must not be cleared afterwards.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  *dest = value;
  return S_OK;
}

// --- conversion ---------------------------------------------------------

// A source value reduced to a number.
struct Num {
  enum Kind { Int, UInt, Real } kind = Int;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool from_bool = false;
};

bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The result is a view into the caller's text and lasts no longer than that text.
std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only `a`, so `b` must be given in lower case: "TRUE" matches "true", but nothing would
// match "True".
bool iequal_ascii(std::u16string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t k = 0; k < n; ++k) {
    char16_t c = a[k];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != char16_t(b[k])) return false;
  }
  return true;
}

// Text to number: decimal integers (kept exact up to 64 bits), reals with a
// fraction or exponent, and "&H" hexadecimal.
HRESULT parse_number(std::u16string_view text, Num& out) {
  std::u16string_view s = trim(text);
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  std::string a;
  for (char16_t c : s) {
    if (c > 0x7F) return DISP_E_TYPEMISMATCH;
    a += char(c);
  }
  // The whole text must be hexadecimal digits after the prefix: "&HFF" gives 255. A bare "&H"
  // fails the length test and is refused further down, because '&' is not among the allowed
  // characters.
  if (a.size() > 2 && a[0] == '&' && (a[1] == 'H' || a[1] == 'h')) {
    uint64_t v = 0;
    auto r = std::from_chars(a.data() + 2, a.data() + a.size(), v, 16);
    if (r.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    if (r.ec != std::errc() || r.ptr != a.data() + a.size()) return DISP_E_TYPEMISMATCH;
    out = Num{};
    out.kind = Num::UInt;
    out.u = v;
    return S_OK;
  }
  // from_chars would also accept words such as "inf" and "nan" as reals; this filter keeps them
  // out.
  for (char c : a)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return DISP_E_TYPEMISMATCH;
  size_t start = 0;
  bool neg = false;
  // The sign is taken off by hand because from_chars knows no leading '+' and no '-' for unsigned
  // values. A second sign is then refused, or the real parser would read "--5" as a negated -5.
  if (a[0] == '+' || a[0] == '-') {
    neg = a[0] == '-';
    start = 1;
  }
  const char* first = a.data() + start;
  const char* last = a.data() + a.size();
  if (first == last || *first == '+' || *first == '-') return DISP_E_TYPEMISMATCH;
  uint64_t v = 0;
  auto ri = std::from_chars(first, last, v, 10);
  // Integers are tried first to keep all 64 bits. "1.5" stops at the point and
  // "99999999999999999999" is out of range, so both go on to the real parser.
  if (ri.ec == std::errc() && ri.ptr == last) {
    out = Num{};
    if (!neg) {
      out.kind = Num::UInt;
      out.u = v;
      return S_OK;
    }
    if (v <= uint64_t(INT64_MAX) + 1) {
      out.kind = Num::Int;
      // The magnitude 2^63 fits no int64_t, so it cannot be negated there and INT64_MIN is named
      // directly. Anything more negative falls through and becomes a real.
      out.i = v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v);
      return S_OK;
    }
  }
  double d = 0;
  auto rd = std::from_chars(first, last, d, std::chars_format::general);
  if (rd.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  if (rd.ec != std::errc() || rd.ptr != last) return DISP_E_TYPEMISMATCH;
  out = Num{};
  out.kind = Num::Real;
  out.d = neg ? -d : d;
  return S_OK;
}

// Joins the 96-bit integer from its high 32 and low 64 bits, then divides by ten once per scale
// step: 12345 with scale 2 gives 123.45. The result is a double, so long values lose their last
// digits.
double decimal_value(const DECIMAL& dec) {
  double v = double(dec.Hi32) * 18446744073709551616.0 + double(dec.Lo64);
  for (int k = 0; k < dec.scale; ++k) v /= 10.0;
  return (dec.sign & DECIMAL_NEG) ? -v : v;
}

HRESULT to_num(const VARIANT& s, Num& n) {
  n = Num{};
  switch (s.vt) {
    // An empty VARIANT counts as zero, unlike VT_NULL, which convert turns away before it gets
    // here.
    case VT_EMPTY: n.kind = Num::Int; return S_OK;
    case VT_I1: n.i = s.cVal; return S_OK;
    case VT_I2: n.i = s.iVal; return S_OK;
    case VT_I4: n.i = s.lVal; return S_OK;
    case VT_INT: n.i = s.intVal; return S_OK;
    case VT_I8: n.i = s.llVal; return S_OK;
    case VT_UI1: n.kind = Num::UInt; n.u = s.bVal; return S_OK;
    case VT_UI2: n.kind = Num::UInt; n.u = s.uiVal; return S_OK;
    case VT_UI4: n.kind = Num::UInt; n.u = s.ulVal; return S_OK;
    case VT_UINT: n.kind = Num::UInt; n.u = s.uintVal; return S_OK;
    case VT_UI8: n.kind = Num::UInt; n.u = s.ullVal; return S_OK;
    case VT_BOOL: n.i = s.boolVal ? -1 : 0; n.from_bool = true; return S_OK;
    case VT_R4: n.kind = Num::Real; n.d = s.fltVal; return S_OK;
    case VT_R8: n.kind = Num::Real; n.d = s.dblVal; return S_OK;
    case VT_DATE: n.kind = Num::Real; n.d = s.date; return S_OK;
    case VT_CY: n.kind = Num::Real; n.d = double(s.cyVal.int64) / 10000.0; return S_OK;
    case VT_DECIMAL: n.kind = Num::Real; n.d = decimal_value(s.decVal); return S_OK;
    case VT_BSTR: {
      // The literal stands in for a null string so that the view has a valid pointer. Null and
      // empty text both end as a type mismatch in parse_number.
      std::u16string_view text(s.bstrVal ? s.bstrVal : u"", SysStringLen(s.bstrVal));
      return parse_number(text, n);
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// `n` as an integer within [lo, hi]; reals round half to even. A BOOL
// becomes 0 or all bits set, whatever the width.
HRESULT to_integer(const Num& n, int64_t lo, uint64_t hi, uint64_t& bits) {
  switch (n.kind) {
    case Num::Int:
      // A lower limit of 0 marks an unsigned target. TRUE is stored as -1 and would fail the range
      // test, so it becomes the upper limit instead: 255 for VT_UI1.
      if (n.from_bool && lo == 0) {
        bits = n.i ? hi : 0;
        return S_OK;
      }
      if (n.i < lo || (n.i > 0 && uint64_t(n.i) > hi)) return DISP_E_OVERFLOW;
      bits = uint64_t(n.i);
      return S_OK;
    case Num::UInt:
      if (n.u > hi) return DISP_E_OVERFLOW;
      bits = n.u;
      return S_OK;
    case Num::Real: {
      if (std::isnan(n.d)) return DISP_E_OVERFLOW;
      // Uses the current rounding mode, by default half to even: 2.5 becomes 2 and 3.5 becomes 4.
      // Rounding comes before the range test, so 255.4 fits a byte and 255.5 does not.
      double r = std::nearbyint(n.d);
      // 64-bit limits are not exact doubles: their double is the power of two
      // just past the limit.
      bool wide = hi >= (uint64_t(1) << 53);
      // For VT_I8 the upper limit turns into 2^63 as a double, which a plain "greater than" would
      // let through, so wide targets also refuse equality. Infinities fail the same comparisons.
      if (r < double(lo) || r > double(hi) || (wide && r >= double(hi))) return DISP_E_OVERFLOW;
      // Converting a negative double straight to an unsigned type is undefined, so it goes through
      // int64_t.
      bits = r < 0 ? uint64_t(int64_t(r)) : uint64_t(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

double num_real(const Num& n) {
  switch (n.kind) {
    case Num::Int: return double(n.i);
    case Num::UInt: return double(n.u);
    case Num::Real: return n.d;
  }
  return 0;
}

// Widens byte by byte, which is right for ASCII text such as the number formatters produce.
std::u16string ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A real as automation prints it: up to `digits` significant digits, an
// exponent only when needed, "E" in upper case.
std::string format_real(double d, int digits) {
  char buf[64];
  // Limiting the digits hides binary noise: with 15 digits, 0.30000000000000004 prints as "0.3".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

std::string format_cy(int64_t v) {
  bool neg = v < 0;
  // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed form.
  uint64_t a = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  std::string s = std::to_string(a / 10000);
  uint64_t frac = a % 10000;
  if (frac) {
    std::string f = std::to_string(frac);
    // Restores the leading zeros to_string drops. For 50 the fraction "50" becomes "0050", then
    // loses its trailing zero, giving "0.005"; for -12500 the result is "-1.25". The fraction is
    // not zero here, so the trimming loop must stop at a digit.
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return neg ? "-" + s : s;
}

HRESULT to_bstr(const VARIANT& s, USHORT flags, BSTR& out) {
  std::string text;
  switch (s.vt) {
    case VT_EMPTY: break;
    case VT_BOOL:
      text = (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) ? (s.boolVal ? "True" : "False")
                                                               : (s.boolVal ? "-1" : "0");
      break;
    case VT_R4: text = format_real(s.fltVal, 7); break;
    case VT_R8: text = format_real(s.dblVal, 15); break;
    case VT_CY: text = format_cy(s.cyVal.int64); break;
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_UI8: {
      Num n;
      // The result needs no check, because to_num cannot fail for the integer types listed in
      // these cases.
      to_num(s, n);
      text = n.kind == Num::UInt ? std::to_string(n.u) : std::to_string(n.i);
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  std::u16string w = ascii16(text);
  out = SysAllocStringLen(w.data(), UINT(w.size()));
  return out ? S_OK : E_OUTOFMEMORY;
}

HRESULT to_bool(const VARIANT& s, VARIANT_BOOL& out) {
  // The words are tried before numbers. Other text must parse as a number, so "0" is false, "2" is
  // true and "yes" is a type mismatch.
  if (s.vt == VT_BSTR) {
    std::u16string_view t = trim(std::u16string_view(s.bstrVal ? s.bstrVal : u"", SysStringLen(s.bstrVal)));
    if (iequal_ascii(t, "true") || iequal_ascii(t, "#true#")) {
      out = VARIANT_TRUE;
      return S_OK;
    }
    if (iequal_ascii(t, "false") || iequal_ascii(t, "#false#")) {
      out = VARIANT_FALSE;
      return S_OK;
    }
  }
  Num n;
  HRESULT hr = to_num(s, n);
  if (FAILED(hr)) return hr;
  bool v = n.kind == Num::Int ? n.i != 0 : n.kind == Num::UInt ? n.u != 0 : n.d != 0;
  out = v ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT to_interface(const VARIANT& s, VARTYPE vt, VARIANT& r) {
  if (s.vt != VT_UNKNOWN && s.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  IUnknown* p = nullptr;
  if (s.punkVal) {
    // Asking the object, and not just copying the pointer, finds the right interface and gives `r`
    // its own reference. A null pointer stays null under the new type.
    HRESULT hr = s.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                           reinterpret_cast<void**>(&p));
    if (FAILED(hr)) return hr;
  }
  r.vt = vt;
  r.punkVal = p;
  return S_OK;
}

// Converts plain value `s` (no reference, no array) to `vt` into `r`.
HRESULT convert(const VARIANT& s, USHORT flags, VARTYPE vt, VARIANT& r) {
  VariantInit(&r);
  // Any source converts to VT_EMPTY, VT_NULL included, so this must come before the null checks.
  if (vt == VT_EMPTY) return S_OK;
  if (s.vt == VT_NULL || vt == VT_NULL) {
    if (s.vt != VT_NULL && s.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    if (vt != VT_NULL) return DISP_E_TYPEMISMATCH;
    r.vt = VT_NULL;
    return S_OK;
  }
  // Placed ahead of the value-property step, so that an object asked for as an interface is passed
  // on as itself and not replaced by its value.
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return to_interface(s, vt, r);
  if (s.vt == VT_DISPATCH) {
    // An object converts through its value property.
    if ((flags & VARIANT_NOVALUEPROP) || !s.pdispVal) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = s.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    // Goes one level deep: an object returned as the value is refused, and the added flag blocks a
    // further property call.
    hr = (value.vt & (VT_BYREF | VT_ARRAY)) || value.vt == VT_DISPATCH
             ? DISP_E_TYPEMISMATCH
             : convert(value, USHORT(flags | VARIANT_NOVALUEPROP), vt, r);
    VariantClear(&value);
    return hr;
  }
  if (vt == VT_BSTR) {
    BSTR b = nullptr;
    HRESULT hr = to_bstr(s, flags, b);
    if (FAILED(hr)) return hr;
    r.vt = VT_BSTR;
    r.bstrVal = b;
    return S_OK;
  }
  if (vt == VT_BOOL) {
    VARIANT_BOOL b = VARIANT_FALSE;
    HRESULT hr = to_bool(s, b);
    if (FAILED(hr)) return hr;
    r.vt = VT_BOOL;
    r.boolVal = b;
    return S_OK;
  }
  if (vt == VT_ERROR || vt == VT_DECIMAL || s.vt == VT_ERROR || s.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;

  Num n;
  HRESULT hr = to_num(s, n);
  if (FAILED(hr)) return hr;
  uint64_t bits = 0;
  // The cases may write a value before `hr` is checked. That is harmless, since the type of `r`
  // stays VT_EMPTY until the end and these values own nothing.
  switch (vt) {
    case VT_I1: hr = to_integer(n, INT8_MIN, INT8_MAX, bits); r.cVal = CHAR(bits); break;
    case VT_UI1: hr = to_integer(n, 0, UINT8_MAX, bits); r.bVal = BYTE(bits); break;
    case VT_I2: hr = to_integer(n, INT16_MIN, INT16_MAX, bits); r.iVal = SHORT(bits); break;
    case VT_UI2: hr = to_integer(n, 0, UINT16_MAX, bits); r.uiVal = USHORT(bits); break;
    case VT_I4:
    case VT_INT: hr = to_integer(n, INT32_MIN, INT32_MAX, bits); r.lVal = LONG(bits); break;
    case VT_UI4:
    case VT_UINT: hr = to_integer(n, 0, UINT32_MAX, bits); r.ulVal = ULONG(bits); break;
    case VT_I8: hr = to_integer(n, INT64_MIN, INT64_MAX, bits); r.llVal = LONGLONG(bits); break;
    case VT_UI8: hr = to_integer(n, 0, UINT64_MAX, bits); r.ullVal = bits; break;
    case VT_R4: {
      double d = num_real(n);
      // Finite values too large for a float are an overflow; infinities and NaN pass through
      // unchanged.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      r.fltVal = float(d);
      break;
    }
    case VT_R8: r.dblVal = num_real(n); break;
    case VT_DATE: {
      double d = num_real(n);
      // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
      // upper bound is excluded.
      if (!(d >= -657434.0 && d < 2958466.0)) return DISP_E_OVERFLOW;
      r.date = d;
      break;
    }
    case VT_CY: {
      // Scales to ten-thousandths and rounds: 1.2345 becomes 12345. The range test excludes 2^63
      // itself, so the cast that follows is defined.
      double d = std::nearbyint(num_real(n) * 10000.0);
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return DISP_E_OVERFLOW;
      r.cyVal.int64 = int64_t(d);
      break;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) return hr;
  r.vt = vt;
  return S_OK;
}

}  // namespace

// Releases nothing and leaves the value bytes untouched. Use it on fresh memory; on a VARIANT that
// owns something it would leak.
EXTERN_C void WINAPI VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

EXTERN_C HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  VARTYPE vt = pvarg->vt;
  if (!valid_variant_type(vt)) return DISP_E_BADVARTYPE;
  // A by-reference VARIANT does not own what it points to, so only its type is reset.
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      HRESULT hr = pvarg->parray ? SafeArrayDestroy(pvarg->parray) : S_OK;
      // The type has not been changed yet, so after a failed destroy the VARIANT still holds its
      // array.
      if (FAILED(hr)) return hr;
    } else {
      velk::com::clear_element(vt, &pvarg->llVal);
    }
  }
  pvarg->vt = VT_EMPTY;
  return S_OK;
}

EXTERN_C HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  VARTYPE vt = pvargSrc->vt;
  if (!valid_variant_type(vt)) return DISP_E_BADVARTYPE;
  // The bitwise copy is already complete for numbers and for references, which go on pointing to
  // the same storage. Only arrays, strings and interfaces need copies of their own below.
  VARIANT copy = *pvargSrc;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      copy.parray = nullptr;
      if (pvargSrc->parray) {
        HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      HRESULT hr = copy_element(vt, &copy.llVal, &pvargSrc->llVal);
      if (FAILED(hr)) return hr;
    }
  }
  // The old destination is cleared only now, so a copy that fails leaves it unchanged.
  return replace(pvargDest, copy);
}

EXTERN_C HRESULT WINAPI VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!valid_variant_type(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  VARIANT copy;
  HRESULT hr = copy_indirect(&copy, pvargSrc);
  if (FAILED(hr)) return hr;
  return replace(pvarDest, copy);
}

EXTERN_C HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                                            USHORT wFlags, VARTYPE vt) {
  (void)lcid;
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!valid_variant_type(pvarSrc->vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) || !valid_variant_type(vt)) return DISP_E_BADVARTYPE;
  VARIANT src;
  // Works on its own copy with references resolved, so `pvargDest` and `pvarSrc` may be the same
  // VARIANT.
  HRESULT hr = copy_indirect(&src, pvarSrc);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  if (src.vt == vt) {
    // Same type: the value is moved, and resetting `src` keeps the clear below from freeing what
    // `result` now owns.
    result = src;
    VariantInit(&src);
  } else if ((src.vt & VT_ARRAY) || (vt & VT_ARRAY)) {
    hr = DISP_E_TYPEMISMATCH;
  } else {
    hr = convert(src, wFlags, vt, result);
  }
  VariantClear(&src);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  return replace(pvargDest, result);
}

EXTERN_C HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                          VARTYPE vt) {
  // The locale passed is 0; the called function does not use it.
  return VariantChangeTypeEx(pvargDest, pvarSrc, 0, wFlags, vt);
}
