// Owning holders for COM pointers, BSTRs and VARIANTs, released on scope exit.
#pragma once

#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>

#include "objbase.h"

// Holds one reference to a T.
template <class T>
class CComPtr {
 public:
  // Either null or one reference this holder owns. It is public, and code that writes it directly
  // takes over the duty of keeping the count right.
  T* p = nullptr;

  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  // Adds its own reference, so the caller keeps the one it had. A pointer whose reference should
  // pass to the holder goes through Attach instead, or the object is left with one reference too
  // many.
  CComPtr(T* lp) noexcept : p(lp) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& o) noexcept : CComPtr(o.p) {}
  // Moves the reference without touching the count; `o` must be nulled or both destructors would
  // release the same reference.
  CComPtr(CComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
  // From a holder of another interface: QueryInterface.
  template <class Q, class = std::enable_if_t<!std::is_same_v<Q, T>>>
  CComPtr(const CComPtr<Q>& o) noexcept {
    // The HRESULT is dropped, so a refused interface shows only as an empty holder. Test the
    // holder before using it.
    if (o.p) o.p->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&p));
  }
  ~CComPtr() {
    if (p) p->Release();
  }

  T* operator=(T* lp) noexcept {
    // AddRef on the new pointer comes before Release on the old one: when both are the same
    // object, or the old one keeps the new one alive, releasing first could destroy `lp`. The
    // member is also updated before Release, so code run by that Release already sees the new
    // value.
    if (lp) lp->AddRef();
    T* old = p;
    p = lp;
    if (old) old->Release();
    return p;
  }
  T* operator=(const CComPtr& o) noexcept { return *this = o.p; }
  T* operator=(CComPtr&& o) noexcept {
    // Without this test a self-move would null `p` and then release the reference it still meant
    // to hold.
    if (this != std::addressof(o)) {
      T* old = p;
      p = o.p;
      o.p = nullptr;
      if (old) old->Release();
    }
    return p;
  }
  template <class Q, class = std::enable_if_t<!std::is_same_v<Q, T>>>
  T* operator=(const CComPtr<Q>& o) noexcept {
    // The query fills a local, so the old reference is dropped only after the answer is in. If the
    // source is null or refuses the interface, the holder ends up empty and does not keep its
    // former object.
    T* np = nullptr;
    if (o.p) o.p->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&np));
    T* old = p;
    p = np;
    if (old) old->Release();
    return p;
  }
  T* operator=(std::nullptr_t) noexcept {
    Release();
    return nullptr;
  }

  operator T*() const noexcept { return p; }
  T& operator*() const {
    assert(p);
    return *p;
  }
  T* operator->() const {
    assert(p);
    return p;
  }
  // For out-parameters: the holder must be empty.
  T** operator&() {
    // The callee overwrites the pointer without releasing it, so a reference still held here would
    // leak. Call Release first when reusing a holder.
    assert(!p);
    return &p;
  }
  bool operator!() const noexcept { return p == nullptr; }
  bool operator==(const T* o) const noexcept { return p == o; }
  bool operator==(const CComPtr& o) const noexcept { return p == o.p; }
  bool operator==(std::nullptr_t) const noexcept { return p == nullptr; }
  bool operator<(const T* o) const noexcept { return p < o; }

  void Release() noexcept {
    T* t = p;
    if (t) {
      // Nulled before the call, because the object's Release can run code that reaches this holder
      // again; it then finds it empty and cannot release twice.
      p = nullptr;
      t->Release();
    }
  }
  // Takes over a reference without AddRef.
  void Attach(T* p2) noexcept {
    if (p && p != p2) p->Release();
    p = p2;
  }
  // Gives up the reference without Release.
  T* Detach() noexcept {
    T* t = p;
    p = nullptr;
    return t;
  }
  HRESULT CopyTo(T** ppT) const noexcept {
    if (!ppT) return E_POINTER;
    *ppT = p;
    // The caller receives a reference of its own and must release it. An empty holder still
    // succeeds and hands out null.
    if (p) p->AddRef();
    return S_OK;
  }
  HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) noexcept {
    assert(!p);
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, __uuidof(T), reinterpret_cast<void**>(&p));
  }
  HRESULT CoCreateInstance(LPCOLESTR szProgID, LPUNKNOWN pUnkOuter = nullptr,
                           DWORD dwClsContext = CLSCTX_ALL) noexcept {
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(szProgID, &clsid);
    // The ProgID is first resolved to a CLSID, and a failed lookup is returned as it is, with the
    // holder still empty.
    return FAILED(hr) ? hr : CoCreateInstance(clsid, pUnkOuter, dwClsContext);
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const noexcept {
    assert(pp && !*pp);
    if (!p) return E_POINTER;
    return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }
  // True when both point at the same object (compared through IUnknown).
  bool IsEqualObject(IUnknown* pOther) const noexcept {
    if (!p && !pOther) return true;
    if (!p || !pOther) return false;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    // One object may expose different pointers for its different interfaces, so comparing them
    // directly proves nothing. COM requires a query for IID_IUnknown to give the same pointer each
    // time, which makes these two comparable. Both queries add a reference, released below.
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    pOther->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    bool same = a == b;
    if (a) a->Release();
    if (b) b->Release();
    return same;
  }
};

// A CComPtr that queries for T when given any other interface.
template <class T, const IID* piid = &__uuidof(T)>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(std::nullptr_t) noexcept {}
  // The source already holds the wanted interface, so this adds a reference without a new query.
  CComQIPtr(const CComQIPtr& o) noexcept : CComPtr<T>(o.p) {}
  template <class U>
  CComQIPtr(U* lp) noexcept {
    assign(lp);
  }
  template <class U>
  CComQIPtr(const CComPtr<U>& o) noexcept {
    assign(o.p);
  }
  CComQIPtr& operator=(const CComQIPtr& o) noexcept {
    CComPtr<T>::operator=(o.p);
    return *this;
  }
  template <class U>
  T* operator=(U* lp) noexcept {
    assign(lp);
    return this->p;
  }
  template <class U>
  T* operator=(const CComPtr<U>& o) noexcept {
    assign(o.p);
    return this->p;
  }
  T* operator=(std::nullptr_t) noexcept {
    this->Release();
    return nullptr;
  }

 private:
  template <class U>
  void assign(U* lp) noexcept {
    // When U derives from T, a cast replaces the query. IUnknown is left out, since a cast would
    // give just one of the object's IUnknown bases and not the identity pointer a query returns.
    if constexpr (std::is_base_of_v<T, U> && !std::is_same_v<T, IUnknown>) {
      // A caller may pass another `piid` than T's own; the cast would then skip the requested
      // interface, so that case goes on to the query below.
      if (*piid == __uuidof(T)) {
        CComPtr<T>::operator=(static_cast<T*>(lp));
        return;
      }
    }
    // Stays null when `lp` is null or the query fails, so the holder is then emptied.
    T* np = nullptr;
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&np));
    T* old = this->p;
    this->p = np;
    if (old) old->Release();
  }
};

// Owns a BSTR.
class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() noexcept = default;
  CComBSTR(std::nullptr_t) noexcept {}
  CComBSTR(LPCOLESTR psz) : m_str(psz ? ::SysAllocString(psz) : nullptr) {}
  // A negative size gives a null string. With a null `sz` the buffer has room for nSize
  // characters, but their content is not set; otherwise `sz` must have nSize readable characters,
  // as no terminator is looked for.
  CComBSTR(int nSize, LPCOLESTR sz = nullptr) : m_str(nSize >= 0 ? ::SysAllocStringLen(sz, (UINT)nSize) : nullptr) {}
  CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
  CComBSTR(CComBSTR&& o) noexcept : m_str(o.m_str) { o.m_str = nullptr; }
  ~CComBSTR() { ::SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& o) {
    if (this != std::addressof(o)) {
      // Copied before the old string is freed. If the allocation fails, the holder becomes null
      // and does not keep its former text.
      BSTR n = o.Copy();
      ::SysFreeString(m_str);
      m_str = n;
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& o) noexcept {
    if (this != std::addressof(o)) {
      ::SysFreeString(m_str);
      m_str = o.m_str;
      o.m_str = nullptr;
    }
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR psz) {
    if (psz != m_str) {
      // The copy is made before the old string is freed, so `psz` may point into the middle of the
      // string held here.
      BSTR n = psz ? ::SysAllocString(psz) : nullptr;
      ::SysFreeString(m_str);
      m_str = n;
    }
    return *this;
  }

  operator BSTR() const noexcept { return m_str; }
  BSTR* operator&() noexcept {
    assert(!m_str);
    return &m_str;
  }
  bool operator!() const noexcept { return m_str == nullptr; }
  unsigned int Length() const noexcept { return ::SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return ::SysStringByteLen(m_str); }

  BSTR Copy() const {
    if (!m_str) return nullptr;
    // Copies by byte length, so embedded nulls and an odd trailing byte survive; a copy up to the
    // terminator would lose them.
    return ::SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ::SysStringByteLen(m_str));
  }
  HRESULT CopyTo(BSTR* pbstr) const {
    if (!pbstr) return E_POINTER;
    *pbstr = Copy();
    // A null result is a failure only if there was a string to copy; a null source gives null and
    // S_OK.
    return (*pbstr || !m_str) ? S_OK : E_OUTOFMEMORY;
  }
  void Attach(BSTR src) noexcept {
    if (m_str != src) {
      ::SysFreeString(m_str);
      m_str = src;
    }
  }
  BSTR Detach() noexcept {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  void Empty() noexcept {
    ::SysFreeString(m_str);
    m_str = nullptr;
  }
  HRESULT Append(LPCOLESTR psz, int nLen) {
    if (nLen < 0 || (!psz && nLen > 0)) return E_INVALIDARG;
    UINT have = Length();
    // Room for both parts; the call adds the terminator itself. With "ab" held and "cde" appended,
    // it asks for 2 + 3 = 5 characters, and the new text starts at index 2. The old string is
    // freed only after both loops, so `psz` may point into it, as when a string is appended to
    // itself.
    BSTR n = ::SysAllocStringLen(nullptr, have + (UINT)nLen);
    if (!n) return E_OUTOFMEMORY;
    for (UINT i = 0; i < have; ++i) n[i] = m_str[i];
    for (int i = 0; i < nLen; ++i) n[have + i] = psz[i];
    ::SysFreeString(m_str);
    m_str = n;
    return S_OK;
  }
  HRESULT Append(LPCOLESTR psz) {
    int n = 0;
    if (psz)
      while (psz[n]) ++n;
    // A null `psz` arrives as length 0, which is accepted: a null holder then becomes an allocated
    // empty string.
    return Append(psz, n);
  }
  HRESULT Append(const CComBSTR& o) { return Append(o.m_str, (int)o.Length()); }
  HRESULT AppendBSTR(BSTR p) { return Append(p, (int)::SysStringLen(p)); }
  CComBSTR& operator+=(LPCOLESTR psz) {
    // The result is dropped. If Append fails the text is unchanged, so call Append directly where
    // that matters.
    Append(psz);
    return *this;
  }
  CComBSTR& operator+=(const CComBSTR& o) {
    Append(o);
    return *this;
  }
  // Equal when the texts, lengths included, are equal; null equals "".
  bool operator==(const CComBSTR& o) const noexcept { return equal(o.m_str, o.Length()); }
  bool operator!=(const CComBSTR& o) const noexcept { return !(*this == o); }
  bool operator==(LPCOLESTR psz) const noexcept {
    UINT n = 0;
    if (psz)
      while (psz[n]) ++n;
    return equal(psz, n);
  }
  // Tests the pointer and not the text: an allocated empty string differs from nullptr here,
  // though it equals a null CComBSTR.
  bool operator==(std::nullptr_t) const noexcept { return m_str == nullptr; }

 private:
  bool equal(const OLECHAR* s, UINT n) const noexcept {
    UINT len = Length();
    // Lengths are compared first, which keeps the loop inside both strings. A null string has
    // length 0, so neither pointer is read when one is null.
    if (len != n) return false;
    for (UINT i = 0; i < n; ++i)
      if (m_str[i] != s[i]) return false;
    return true;
  }
};

// A VARIANT cleared on scope exit. On this platform `long` is 64 bits wide
// (it is LONGLONG), so it makes a VT_I8; LONG and int make VT_I4.
class CComVariant : public tagVARIANT {
 public:
  CComVariant() noexcept { ::VariantInit(this); }
  ~CComVariant() { ::VariantClear(this); }
  CComVariant(const VARIANT& src) {
    ::VariantInit(this);
    ::VariantCopy(this, &src);
  }
  CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
  CComVariant(CComVariant&& src) noexcept {
    *static_cast<VARIANT*>(this) = src;
    ::VariantInit(&src);
  }
  CComVariant(LPCOLESTR psz) { set_bstr(psz); }
  CComVariant(const CComBSTR& s) {
    init(VT_BSTR);
    bstrVal = s.Copy();
  }
  CComVariant(bool b) noexcept {
    init(VT_BOOL);
    // VARIANT_TRUE is -1, not 1, so the bool cannot be stored as it stands.
    boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(char c) noexcept {
    init(VT_I1);
    cVal = c;
  }
  CComVariant(BYTE b) noexcept {
    init(VT_UI1);
    bVal = b;
  }
  CComVariant(short s) noexcept {
    init(VT_I2);
    iVal = s;
  }
  CComVariant(unsigned short s) noexcept {
    init(VT_UI2);
    uiVal = s;
  }
  // VT_I4, or VT_INT / VT_ERROR when asked.
  CComVariant(int n, VARTYPE vtSrc = VT_I4) noexcept {
    // Any other requested type falls back to VT_I4, so the tag always matches the 32-bit value
    // stored below.
    init(vtSrc == VT_INT || vtSrc == VT_ERROR ? vtSrc : VARTYPE(VT_I4));
    lVal = n;
  }
  // VT_UI4, or VT_UINT when asked.
  CComVariant(unsigned int n, VARTYPE vtSrc = VT_UI4) noexcept {
    init(vtSrc == VT_UINT ? vtSrc : VARTYPE(VT_UI4));
    ulVal = n;
  }
  CComVariant(long n) noexcept {
    init(VT_I8);
    llVal = n;
  }
  CComVariant(unsigned long n) noexcept {
    init(VT_UI8);
    ullVal = n;
  }
  CComVariant(long long n) noexcept {
    init(VT_I8);
    llVal = n;
  }
  CComVariant(unsigned long long n) noexcept {
    init(VT_UI8);
    ullVal = n;
  }
  CComVariant(float f) noexcept {
    init(VT_R4);
    fltVal = f;
  }
  // VT_R8, or VT_DATE when asked.
  CComVariant(double d, VARTYPE vtSrc = VT_R8) noexcept {
    init(vtSrc == VT_DATE ? vtSrc : VARTYPE(VT_R8));
    dblVal = d;
  }
  CComVariant(IUnknown* pUnk) noexcept {
    init(VT_UNKNOWN);
    punkVal = pUnk;
    // The destructor's VariantClear releases the interface, so the variant needs a reference of
    // its own.
    if (pUnk) pUnk->AddRef();
  }
  CComVariant(IDispatch* pDisp) noexcept {
    init(VT_DISPATCH);
    pdispVal = pDisp;
    if (pDisp) pDisp->AddRef();
  }
  CComVariant(const SAFEARRAY* psa) {
    ::VariantInit(this);
    SAFEARRAY* copy = nullptr;
    VARTYPE et = VT_EMPTY;
    // The array is copied, and the caller keeps its own. An array of VT_UI1 (0x11) gets the tag
    // 0x2000 | 0x11 = 0x2011. A null array leaves VT_EMPTY, while a failed type query or copy
    // gives VT_ERROR.
    if (psa && SUCCEEDED(::SafeArrayGetVartype(const_cast<SAFEARRAY*>(psa), &et)) &&
        SUCCEEDED(::SafeArrayCopy(const_cast<SAFEARRAY*>(psa), &copy))) {
      vt = VARTYPE(VT_ARRAY | et);
      parray = copy;
    } else if (psa) {
      vt = VT_ERROR;
      scode = E_INVALIDARG;
    }
  }

  CComVariant& operator=(const CComVariant& src) { return *this = static_cast<const VARIANT&>(src); }
  CComVariant& operator=(CComVariant&& src) noexcept {
    // A self-move would otherwise clear the value before taking it.
    if (this != std::addressof(src)) {
      ::VariantClear(this);
      *static_cast<VARIANT*>(this) = src;
      ::VariantInit(&src);
    }
    return *this;
  }
  CComVariant& operator=(const VARIANT& src) {
    if (static_cast<const VARIANT*>(this) != &src) Copy(&src);
    return *this;
  }
  template <class V>
  CComVariant& operator=(const V& v) {
    // Builds a temporary with the matching constructor, then moves it in, so the type tag follows
    // the same rules as construction.
    return *this = CComVariant(v);
  }
  CComVariant& operator=(LPCOLESTR psz) {
    ::VariantClear(this);
    set_bstr(psz);
    return *this;
  }

  HRESULT Clear() noexcept { return ::VariantClear(this); }
  HRESULT Copy(const VARIANT* src) { return ::VariantCopy(this, src); }
  // Takes over `src` (which becomes VT_EMPTY) without copying.
  HRESULT Attach(VARIANT* src) {
    if (!src) return E_INVALIDARG;
    HRESULT hr = ::VariantClear(this);
    if (FAILED(hr)) return hr;
    *static_cast<VARIANT*>(this) = *src;
    src->vt = VT_EMPTY;
    return S_OK;
  }
  HRESULT Detach(VARIANT* dest) {
    if (!dest) return E_POINTER;
    // `dest` is cleared first, so it must already be an initialised VARIANT; its old content is
    // freed.
    HRESULT hr = ::VariantClear(dest);
    if (FAILED(hr)) return hr;
    *dest = *static_cast<VARIANT*>(this);
    // The value now belongs to `dest`. Marking this one empty keeps the destructor from freeing it
    // again.
    vt = VT_EMPTY;
    return S_OK;
  }
  HRESULT ChangeType(VARTYPE vtNew, const VARIANT* src = nullptr) {
    // Without `src` the value is converted in place.
    return ::VariantChangeType(this, src ? src : this, 0, vtNew);
  }
  HRESULT CopyTo(BSTR* pstr) const {
    if (!pstr) return E_POINTER;
    // Nothing is converted: a number has to go through ChangeType(VT_BSTR) first.
    if (vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    *pstr = bstrVal ? ::SysAllocStringByteLen(reinterpret_cast<const char*>(bstrVal), ::SysStringByteLen(bstrVal))
                    : nullptr;
    return (*pstr || !bstrVal) ? S_OK : E_OUTOFMEMORY;
  }

 private:
  void init(VARTYPE t) noexcept {
    ::VariantInit(this);
    vt = t;
  }
  void set_bstr(LPCOLESTR psz) {
    ::VariantInit(this);
    vt = VT_BSTR;
    bstrVal = ::SysAllocString(psz);
    // A null `psz` is a valid VT_BSTR holding null; only a failed allocation of real text turns
    // into VT_ERROR.
    if (psz && !bstrVal) {
      vt = VT_ERROR;
      scode = E_OUTOFMEMORY;
    }
  }
};

namespace velk {
template <class T>
using ComPtr = CComPtr<T>;
}  // namespace velk
