// Automation records and interfaces: SAFEARRAY, VARIANT, IDispatch.
#pragma once

#include "unknwn.h"
#include "wtypes.h"

// Lays out the data and interfaces for late-bound COM calls. A caller turns a member name into a
// dispatch id, packs its arguments as VARIANTs in a DISPPARAMS and passes both to
// IDispatch::Invoke, which answers with a VARIANT or an EXCEPINFO. Arrays travel inside a VARIANT
// as SAFEARRAYs, and collections are walked through IEnumVARIANT. ITypeInfo and ITypeLib describe
// the same members and ids without calling them. Record layouts and method order are a binary
// contract between separately built modules.
typedef struct IDispatch IDispatch;
typedef struct ITypeInfo ITypeInfo;
typedef struct IRecordInfo IRecordInfo;

typedef struct tagSAFEARRAYBOUND {
  // Valid indexes run from lLbound to lLbound + cElements - 1: a lower bound of 1 with 5 elements
  // gives 1 to 5.
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND, *LPSAFEARRAYBOUND;

// The bounds are kept in reverse order of the dimensions: rgsabound[0]
// describes the last (slowest varying) dimension.
typedef struct tagSAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  // Size of one element in bytes, not of the whole array.
  ULONG cbElements;
  // While this is non-zero the array must not be resized or destroyed, since someone may hold
  // pvData.
  ULONG cLocks;
  PVOID pvData;
  // Really cDims entries long. sizeof(SAFEARRAY) has room for one dimension only, so a descriptor
  // with more needs extra space behind it.
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY, *LPSAFEARRAY;

// The first four bits restrict how the array's memory may be freed or resized; FADF_RECORD and
// those from FADF_BSTR to FADF_VARIANT tell what cleanup the elements need.
#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800
// Mask of the bits without a flag here: the flags above add up to 0x0FF7, and 0xF008 is the rest
// of the 16 bits.
#define FADF_RESERVED 0xF008

struct tagVARIANT {
  union {
    struct {
      // Selects the valid union member below. Set it together with the value, because cleanup code
      // trusts it when deciding what to free.
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        // True is VARIANT_TRUE, which is -1 and not 1, so compare against zero rather than with
        // TRUE.
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        struct tagVARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        DECIMAL* pdecVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        // Two pointers make this the largest member; it sets the size of a VARIANT to 16 bytes in
        // 32-bit code and 24 in 64-bit code.
        struct {
          PVOID pvRecord;
          IRecordInfo* pRecInfo;
        };
      };
    };
    // Overlays the whole record, vt included: a DECIMAL's leading reserved word lies on vt. Store
    // decVal first and set vt afterwards, or the tag is overwritten.
    DECIMAL decVal;
  };
};
typedef struct tagVARIANT VARIANT;
typedef struct tagVARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;
typedef VARIANT* LPVARIANTARG;

#define V_VT(X) ((X)->vt)
// Yields the masked bit, not 0 or 1, so test it for non-zero only.
#define V_ISBYREF(X) (V_VT(X) & VT_BYREF)
#define V_ISARRAY(X) (V_VT(X) & VT_ARRAY)
#define V_ISVECTOR(X) (V_VT(X) & VT_VECTOR)
#define V_NONE(X) V_I2(X)
// The accessors from here on pick a union member without looking at vt; the caller checks the type
// first. X is a pointer to the VARIANT.
#define V_UI1(X) ((X)->bVal)
#define V_UI1REF(X) ((X)->pbVal)
#define V_I1(X) ((X)->cVal)
#define V_I2(X) ((X)->iVal)
#define V_I2REF(X) ((X)->piVal)
#define V_UI2(X) ((X)->uiVal)
#define V_I4(X) ((X)->lVal)
#define V_I4REF(X) ((X)->plVal)
#define V_UI4(X) ((X)->ulVal)
#define V_I8(X) ((X)->llVal)
#define V_UI8(X) ((X)->ullVal)
#define V_INT(X) ((X)->intVal)
#define V_UINT(X) ((X)->uintVal)
#define V_R4(X) ((X)->fltVal)
#define V_R8(X) ((X)->dblVal)
#define V_R8REF(X) ((X)->pdblVal)
#define V_CY(X) ((X)->cyVal)
#define V_DATE(X) ((X)->date)
#define V_BSTR(X) ((X)->bstrVal)
#define V_BSTRREF(X) ((X)->pbstrVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_ERROR(X) ((X)->scode)
#define V_BOOL(X) ((X)->boolVal)
#define V_BOOLREF(X) ((X)->pboolVal)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_UNKNOWNREF(X) ((X)->ppunkVal)
#define V_VARIANTREF(X) ((X)->pvarVal)
#define V_ARRAY(X) ((X)->parray)
#define V_ARRAYREF(X) ((X)->pparray)
#define V_BYREF(X) ((X)->byref)
#define V_DECIMAL(X) ((X)->decVal)

typedef struct tagDISPPARAMS {
  // Arguments are stored last to first: for f(1, 2, 3), rgvarg[0] holds 3 and rgvarg[2] holds 1.
  // Named arguments come before the positional ones, in step with rgdispidNamedArgs.
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
  // Either wCode or scode carries the error; the other is zero.
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  // When not null, the receiver calls this before reading the strings, which may not be filled in
  // until then.
  HRESULT(STDAPICALLTYPE* pfnDeferredFillIn)(struct tagEXCEPINFO*);
  SCODE scode;
} EXCEPINFO, *LPEXCEPINFO;

// Bits for Invoke's wFlags; a caller that cannot tell a method from a property read passes both,
// 0x1 | 0x2 = 0x3.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
// Names the new value in a property put: it goes in rgvarg[0], with this id as the one entry
// needed in rgdispidNamedArgs.
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)

DEFINE_OLEGUID(IID_IDispatch, 0x00020400, 0, 0);
DEFINE_OLEGUID(IID_IEnumVARIANT, 0x00020404, 0, 0);

#ifdef __cplusplus
struct IDispatch : public IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) = 0;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  // rgszNames[0] is the member and any further names are its parameters. A name that is not found
  // gets DISPID_UNKNOWN, and the call fails.
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};
#else
typedef struct IDispatch IDispatch;
#endif
typedef IDispatch* LPDISPATCH;
VELK_DECLARE_IID(IDispatch, IID_IDispatch);

#ifdef __cplusplus
struct IEnumVARIANT : public IUnknown {
  // Returns S_FALSE when fewer than celt items were left, which SUCCEEDED also accepts, so go by
  // the fetched count. The caller clears each VARIANT received.
  STDMETHOD(Next)(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumVARIANT** ppEnum) = 0;
};
VELK_DECLARE_IID(IEnumVARIANT, IID_IEnumVARIANT);
#else
typedef struct IEnumVARIANT IEnumVARIANT;
#endif

// Type libraries, as far as the platform's own libraries describe their
// dispatch interfaces: each type answers its kind, its members' names and
// dispatch ids.
typedef enum tagTYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS,
  TKIND_UNION,
  // End marker, equal to 8, the number of kinds above it.
  TKIND_MAX
} TYPEKIND;

typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 } SYSKIND;

typedef struct tagTYPEATTR {
  GUID guid;
  LCID lcid;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
} TYPEATTR, *LPTYPEATTR;

typedef struct tagTLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
} TLIBATTR, *LPTLIBATTR;

DEFINE_OLEGUID(IID_ITypeInfo, 0x00020401, 0, 0);
DEFINE_OLEGUID(IID_ITypeLib, 0x00020402, 0, 0);

typedef struct ITypeLib ITypeLib;

#ifdef __cplusplus
struct ITypeInfo : public IUnknown {
  // The record belongs to the type info; hand it back through ReleaseTypeAttr on the same object
  // instead of freeing it.
  STDMETHOD(GetTypeAttr)(TYPEATTR** ppTypeAttr) = 0;
  // The names of member `memid`: its own first, then its parameters'.
  STDMETHOD(GetNames)(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
  STDMETHOD(GetIDsOfNames)(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
  // MEMBERID_NIL (-1) names the type itself.
  STDMETHOD(GetDocumentation)(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                              BSTR* pBstrHelpFile) = 0;
  STDMETHOD(GetContainingTypeLib)(ITypeLib** ppTLib, UINT* pIndex) = 0;
  STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* pTypeAttr) = 0;
};
VELK_DECLARE_IID(ITypeInfo, IID_ITypeInfo);

struct ITypeLib : public IUnknown {
  // Returns the count itself, not an HRESULT; indexes for the two methods below run from 0 to one
  // less.
  STDMETHOD_(UINT, GetTypeInfoCount)() = 0;
  STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** ppTInfo) = 0;
  STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* pTKind) = 0;
  STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** ppTinfo) = 0;
  // Paired with ReleaseTLibAttr, as GetTypeAttr is with ReleaseTypeAttr.
  STDMETHOD(GetLibAttr)(TLIBATTR** ppTLibAttr) = 0;
  STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* pTLibAttr) = 0;
};
VELK_DECLARE_IID(ITypeLib, IID_ITypeLib);
#endif
typedef ITypeInfo* LPTYPEINFO;
typedef ITypeLib* LPTYPELIB;

#define MEMBERID_NIL DISPID_UNKNOWN
