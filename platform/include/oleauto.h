// Automation services: BSTR allocation, VARIANT handling and conversion,
// SAFEARRAY management.
#pragma once

#include "oaidl.h"

// BSTR. Lengths are in characters except where the name says bytes.
EXTERN_C BSTR WINAPI SysAllocString(const OLECHAR* psz);
// `pch` may be null: the text is then left uninitialised (and terminated).
EXTERN_C BSTR WINAPI SysAllocStringLen(const OLECHAR* pch, UINT cch);
// `len` bytes copied from `psz` (may be null) and a terminator appended.
EXTERN_C BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len);
EXTERN_C INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
EXTERN_C INT WINAPI SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
EXTERN_C void WINAPI SysFreeString(BSTR bstrString);
EXTERN_C UINT WINAPI SysStringLen(BSTR pbstr);

// A registered type library by id and version: the platform's own libraries
// describe themselves with VelkRegisterTypeLib (velk_com.h); one known only
// from the registry (TypeLib\{id}\<major>.<minor>\0\win64 naming its module)
// is loaded first. TYPE_E_LIBNOTREGISTERED when there is none of at least
// that minor version.
EXTERN_C HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
EXTERN_C UINT WINAPI SysStringByteLen(BSTR bstr);

// VARIANT
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

EXTERN_C void WINAPI VariantInit(VARIANTARG* pvarg);
EXTERN_C HRESULT WINAPI VariantClear(VARIANTARG* pvarg);
// Deep copy (strings duplicated, interfaces AddRef'd, arrays copied); a
// VT_BYREF source is copied as the reference.
EXTERN_C HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Like VariantCopy, but a VT_BYREF source is copied as the value it refers to.
EXTERN_C HRESULT WINAPI VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Numeric, BOOL and BSTR conversions with the automation rules: reals round
// half to even into integers, out of range gives DISP_E_OVERFLOW, text that
// is no number DISP_E_TYPEMISMATCH. `pvargDest` may equal `pvarSrc`.
EXTERN_C HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                          VARTYPE vt);
EXTERN_C HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                                            USHORT wFlags, VARTYPE vt);

// SAFEARRAY
EXTERN_C SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
EXTERN_C SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
EXTERN_C HRESULT WINAPI SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut);
EXTERN_C HRESULT WINAPI SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut);
EXTERN_C HRESULT WINAPI SafeArrayAllocData(SAFEARRAY* psa);
EXTERN_C HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa);
EXTERN_C HRESULT WINAPI SafeArrayDestroyData(SAFEARRAY* psa);
EXTERN_C HRESULT WINAPI SafeArrayDestroyDescriptor(SAFEARRAY* psa);
EXTERN_C HRESULT WINAPI SafeArrayLock(SAFEARRAY* psa);
EXTERN_C HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* psa);
EXTERN_C HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
EXTERN_C HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa);
EXTERN_C UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa);
EXTERN_C UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* psa);
// `nDim` counts from 1, the first dimension given to SafeArrayCreate.
EXTERN_C HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
EXTERN_C HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
EXTERN_C HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// `rgIndices` holds one index per dimension, in the order of the dimensions
// given to SafeArrayCreate. Elements are copied in and out (strings
// duplicated, interfaces AddRef'd, variants deep-copied).
EXTERN_C HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
EXTERN_C HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
EXTERN_C HRESULT WINAPI SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);
EXTERN_C HRESULT WINAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// Changes the bounds of the last dimension.
EXTERN_C HRESULT WINAPI SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
