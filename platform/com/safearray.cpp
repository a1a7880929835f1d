// SAFEARRAY: descriptors, data, bounds and elements.
//
// A descriptor made here is preceded by 16 bytes whose last four hold the
// element type (FADF_HAVEVARTYPE). Data is column-major: the first dimension
// given to SafeArrayCreate varies fastest, and the descriptor keeps the
// bounds in reverse order, so rgsabound[0] is the last dimension.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "com/vartype.h"

namespace {

using velk::com::clear_element;
using velk::com::copy_element;
using velk::com::vt_size;

// A multiple of the usual heap alignment, so the descriptor behind the prefix is as well aligned
// as the block itself.
constexpr size_t kPrefix = 16;
// Flags of arrays whose memory is not freed here. Destroying such an array still clears its
// elements but frees neither data nor descriptor, SafeArrayRedim refuses it, and SafeArrayCopy
// drops the flags because a copy lives on the heap.
constexpr USHORT kNotOwned = FADF_STATIC | FADF_AUTO | FADF_EMBEDDED;

// Addresses of the descriptors allocated here. Callers can pass in descriptors they built
// themselves, which have no prefix, so membership decides whether the bytes in front may be read
// and the block freed.
struct Registry {
  std::mutex mu;
  std::unordered_set<SAFEARRAY*> mine;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

bool is_mine(SAFEARRAY* psa) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.mine.count(psa) != 0;
}

char* prefix_of(SAFEARRAY* psa) { return reinterpret_cast<char*>(psa) - kPrefix; }

// Valid only for a descriptor with a prefix, since it writes the four bytes just before psa.
void store_vartype(SAFEARRAY* psa, VARTYPE vt) {
  DWORD v = vt;
  std::memcpy(reinterpret_cast<char*>(psa) - sizeof(v), &v, sizeof(v));
}

VARTYPE load_vartype(SAFEARRAY* psa) {
  DWORD v;
  std::memcpy(&v, reinterpret_cast<char*>(psa) - sizeof(v), sizeof(v));
  return VARTYPE(v);
}

// What the elements own: VT_BSTR, VT_UNKNOWN, VT_DISPATCH, VT_VARIANT, or
// VT_EMPTY for plain bytes.
VARTYPE owned_kind(const SAFEARRAY* psa) {
  if (psa->fFeatures & FADF_BSTR) return VT_BSTR;
  if (psa->fFeatures & FADF_UNKNOWN) return VT_UNKNOWN;
  if (psa->fFeatures & FADF_DISPATCH) return VT_DISPATCH;
  if (psa->fFeatures & FADF_VARIANT) return VT_VARIANT;
  return VT_EMPTY;
}

USHORT features_for(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR;
    case VT_UNKNOWN: return FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_DISPATCH;
    case VT_VARIANT: return FADF_VARIANT;
    default: return 0;
  }
}

// Number of elements, or false when the product does not fit.
bool element_count(const SAFEARRAY* psa, size_t& n) {
  // Each product is checked by division before multiplying, and the last line checks that the size
  // in bytes fits too. Bounds of 3 and 4 with 8-byte elements give n = 12, or 96 bytes. A
  // dimension without elements makes n zero.
  n = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    size_t c = psa->rgsabound[d].cElements;
    if (c != 0 && n > SIZE_MAX / c) return false;
    n *= c;
  }
  return n == 0 || psa->cbElements == 0 || n <= SIZE_MAX / psa->cbElements;
}

// Turns one index per dimension, in creation order, into a byte offset. With 3 elements from 1,
// then 4 from 0, and 8-byte elements, index (2, 3) gives 1 * 1 + 3 * 3 = 10 elements, or 80 bytes.
HRESULT offset_of(const SAFEARRAY* psa, const LONG* idx, size_t& off) {
  if (!idx) return E_INVALIDARG;
  size_t stride = 1;
  off = 0;
  for (USHORT k = 0; k < psa->cDims; ++k) {
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - k];
    // Done in 64 bits because the difference of two LONGs can overflow 32. A negative result is an
    // index below the lower bound.
    int64_t rel = int64_t(idx[k]) - b.lLbound;
    if (rel < 0 || rel >= int64_t(b.cElements)) return DISP_E_BADINDEX;
    off += size_t(rel) * stride;
    stride *= b.cElements;
  }
  off *= psa->cbElements;
  return S_OK;
}

// Releases what the elements own, or zeroes plain ones. The bounds and element size must still
// describe the data when this runs.
void clear_range(SAFEARRAY* psa, size_t first, size_t count) {
  VARTYPE kind = owned_kind(psa);
  if (!psa->pvData) return;
  char* base = static_cast<char*>(psa->pvData);
  for (size_t i = first; i < first + count; ++i) {
    if (kind != VT_EMPTY) clear_element(kind, base + i * psa->cbElements);
    else std::memset(base + i * psa->cbElements, 0, psa->cbElements);
  }
}

}  // namespace

EXTERN_C HRESULT WINAPI SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_POINTER;
  *ppsaOut = nullptr;
  // Refusing zero also keeps cDims - 1 below from wrapping. The upper limit is what fits the
  // USHORT cDims field.
  if (cDims == 0 || cDims > 0xFFFF) return E_INVALIDARG;
  // SAFEARRAY already contains one bound, so only the others are added: three dimensions need two
  // more.
  size_t bytes = kPrefix + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
  // Zeroed memory means the new descriptor starts with no locks, no flags and no data.
  char* block = static_cast<char*>(std::calloc(1, bytes));
  if (!block) return E_OUTOFMEMORY;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  psa->cDims = USHORT(cDims);
  Registry& r = registry();
  try {
    std::lock_guard<std::mutex> lock(r.mu);
    r.mine.insert(psa);
  } catch (...) {
    std::free(block);
    return E_OUTOFMEMORY;
  }
  *ppsaOut = psa;
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_POINTER;
  *ppsaOut = nullptr;
  if (vt_size(vt) == 0) return E_INVALIDARG;
  HRESULT hr = SafeArrayAllocDescriptor(cDims, ppsaOut);
  if (FAILED(hr)) return hr;
  SAFEARRAY* psa = *ppsaOut;
  psa->fFeatures = USHORT(features_for(vt) | FADF_HAVEVARTYPE);
  psa->cbElements = ULONG(vt_size(vt));
  store_vartype(psa, vt);
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayAllocData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  size_t n;
  if (!element_count(psa, n)) return E_OUTOFMEMORY;
  // Asks for at least one byte, so a null result means failure and not an empty array. The zero
  // fill gives string and interface elements null pointers to start with.
  void* data = std::calloc(n ? n : 1, psa->cbElements ? psa->cbElements : 1);
  if (!data) return E_OUTOFMEMORY;
  psa->pvData = data;
  return S_OK;
}

EXTERN_C SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  if (!rgsabound) return nullptr;
  SAFEARRAY* psa = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, cDims, &psa))) return nullptr;
  // Stores the bounds in reverse: for counts {3, 4}, rgsabound[1] gets 3 and rgsabound[0] gets 4.
  for (UINT k = 0; k < cDims; ++k) psa->rgsabound[cDims - 1 - k] = rgsabound[k];
  if (FAILED(SafeArrayAllocData(psa))) {
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

EXTERN_C SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND b{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &b);
}

EXTERN_C HRESULT WINAPI SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  size_t n;
  if (!element_count(psa, n)) return E_UNEXPECTED;
  clear_range(psa, 0, n);
  if (!(psa->fFeatures & kNotOwned)) {
    std::free(psa->pvData);
    psa->pvData = nullptr;
  }
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  if (psa->fFeatures & kNotOwned) return S_OK;
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    // The entry is removed before the memory is freed. In the other order, another thread could be
    // given the same address and register it, and this erase would then remove the wrong entry. A
    // descriptor not made here is refused.
    if (r.mine.erase(psa) == 0) return E_INVALIDARG;
  }
  std::free(prefix_of(psa));
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  // Data goes first, because clearing it needs the bounds, element size and flags in the
  // descriptor.
  HRESULT hr = SafeArrayDestroyData(psa);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(psa);
}

// While the count is above zero, the array can be neither destroyed nor resized. The count is a
// plain increment, so threads sharing an array must do their own synchronising.
EXTERN_C HRESULT WINAPI SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks >= 0xFFFF) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

// Each successful call must be matched by SafeArrayUnaccessData, or the lock stays and the array
// cannot be destroyed.
EXTERN_C HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

EXTERN_C UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

EXTERN_C UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

EXTERN_C HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  // Dimensions are numbered from 1 in creation order, so dimension 1 is the last entry of
  // rgsabound.
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
  *plUbound = LONG(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  // The flag alone is not enough, as a caller's own descriptor may set it without having our
  // prefix. Such arrays fall back to the ownership flags, which cannot tell one plain type from
  // another.
  if ((psa->fFeatures & FADF_HAVEVARTYPE) && is_mine(psa)) {
    *pvt = load_vartype(psa);
    return S_OK;
  }
  VARTYPE kind = owned_kind(psa);
  if (kind == VT_EMPTY) return DISP_E_BADVARTYPE;
  *pvt = kind;
  return S_OK;
}

// Takes no lock. The pointer leads into the array's own data and goes stale once that is resized
// or destroyed.
EXTERN_C HRESULT WINAPI SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  size_t off;
  HRESULT hr = offset_of(psa, rgIndices, off);
  if (FAILED(hr)) return hr;
  if (!psa->pvData) return E_UNEXPECTED;
  *ppvData = static_cast<char*>(psa->pvData) + off;
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !pv) return E_INVALIDARG;
  void* elem;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &elem);
  if (FAILED(hr)) return hr;
  VARTYPE kind = owned_kind(psa);
  if (kind == VT_EMPTY) {
    std::memcpy(pv, elem, psa->cbElements);
    return S_OK;
  }
  return copy_element(kind, pv, elem);
}

// For BSTR, IUnknown and IDispatch arrays `pv` is the value itself; for the
// others it points at the value.
EXTERN_C HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa) return E_INVALIDARG;
  void* elem;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &elem);
  if (FAILED(hr)) return hr;
  VARTYPE kind = owned_kind(psa);
  if (kind == VT_EMPTY) {
    if (!pv) return E_INVALIDARG;
    std::memcpy(elem, pv, psa->cbElements);
    return S_OK;
  }
  if (kind == VT_VARIANT && !pv) return E_INVALIDARG;
  // Build the new element before releasing the old one: `pv` may be it.
  alignas(VARIANT) char fresh[sizeof(VARIANT)];
  // copy_element takes the address of an element. For strings and interfaces pv is itself the
  // pointer value, so its own address serves as that element; a VARIANT is already passed by
  // address.
  const void* src = kind == VT_VARIANT ? pv : static_cast<const void*>(&pv);
  hr = copy_element(kind, fresh, src);
  if (FAILED(hr)) return hr;
  clear_element(kind, elem);
  // The bytes move ownership into the array, so fresh must not be cleared afterwards. A failed
  // copy returned earlier with the old element intact.
  std::memcpy(elem, fresh, psa->cbElements);
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  size_t n;
  if (!element_count(psa, n)) return E_OUTOFMEMORY;
  SAFEARRAY* out = nullptr;
  HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &out);
  if (FAILED(hr)) return hr;
  // The copy has heap memory of its own, so the not-owned flags go. FADF_HAVEIID goes too, because
  // no interface ID is copied.
  out->fFeatures = USHORT(psa->fFeatures & ~(kNotOwned | FADF_HAVEIID));
  out->cbElements = psa->cbElements;
  for (USHORT d = 0; d < psa->cDims; ++d) out->rgsabound[d] = psa->rgsabound[d];
  if (psa->fFeatures & FADF_HAVEVARTYPE) {
    VARTYPE vt;
    // The type may be unknown when the source descriptor was not made here. The flag is then
    // dropped, or the copy would report the zero in its prefix as a type.
    if (SUCCEEDED(SafeArrayGetVartype(psa, &vt))) store_vartype(out, vt);
    else out->fFeatures &= USHORT(~FADF_HAVEVARTYPE);
  }
  // A source without data yields a bare descriptor.
  if (psa->pvData) {
    hr = SafeArrayAllocData(out);
    if (FAILED(hr)) {
      SafeArrayDestroyDescriptor(out);
      return hr;
    }
    VARTYPE kind = owned_kind(psa);
    if (kind == VT_EMPTY) {
      std::memcpy(out->pvData, psa->pvData, n * psa->cbElements);
    } else {
      for (size_t i = 0; i < n; ++i) {
        size_t off = i * psa->cbElements;
        hr = copy_element(kind, static_cast<char*>(out->pvData) + off, static_cast<char*>(psa->pvData) + off);
        if (FAILED(hr)) {
          // The new data started zeroed, so when a copy fails halfway the elements not yet reached
          // hold no stray pointers for the cleanup to release.
          SafeArrayDestroy(out);
          return hr;
        }
      }
    }
  }
  *ppsaOut = out;
  return S_OK;
}

EXTERN_C HRESULT WINAPI SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  if (psa->fFeatures & (kNotOwned | FADF_FIXEDSIZE)) return E_INVALIDARG;
  size_t old_n;
  if (!element_count(psa, old_n)) return E_UNEXPECTED;
  // Only rgsabound[0], the slowest varying dimension, may change, so kept elements stay at their
  // offsets. Shrinking 3 by 4 to 3 by 2 gives slice 3, old_n 12 and new_n 6, and elements 6 to 11
  // are cleared.
  size_t slice = 1;  // elements per step of the last dimension
  for (USHORT d = 1; d < psa->cDims; ++d) slice *= psa->rgsabound[d].cElements;
  size_t new_count = psaboundNew->cElements;
  if (slice && new_count > SIZE_MAX / slice) return E_OUTOFMEMORY;
  size_t new_n = slice * new_count;
  if (psa->cbElements && new_n > SIZE_MAX / psa->cbElements) return E_OUTOFMEMORY;
  // The cut elements must be cleared before realloc, which would discard the strings or references
  // they own.
  if (new_n < old_n) clear_range(psa, new_n, old_n - new_n);
  size_t bytes = new_n * psa->cbElements;
  // At least one byte is requested, since realloc with size zero may free the block and return
  // null.
  void* data = std::realloc(psa->pvData, bytes ? bytes : 1);
  if (!data) return E_OUTOFMEMORY;
  // realloc leaves added bytes undefined, and later clearing would take them for pointers.
  if (new_n > old_n) std::memset(static_cast<char*>(data) + old_n * psa->cbElements, 0, (new_n - old_n) * psa->cbElements);
  psa->pvData = data;
  // The lower bound is replaced as well, so kept elements may answer to new indices: moving it
  // from 0 to 1 turns index 0 into 1.
  psa->rgsabound[0] = *psaboundNew;
  return S_OK;
}
