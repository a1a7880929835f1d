// The platform's own in-process classes: objects the platform implements
// (filter graph manager, system filters, ...) are created by class id
// through CoCreateInstance like any registered class, without a module or a
// registry entry.
#pragma once

#include "oaidl.h"
#include "objbase.h"

// Creates an instance; `outer` is the controlling unknown when aggregated.
typedef HRESULT (*VelkCreateInstanceFn)(IUnknown* outer, REFIID riid, void** ppv);

// S_OK, or E_INVALIDARG for a null function; a second registration of the
// same class replaces the first.
EXTERN_C HRESULT WINAPI VelkRegisterPlatformClass(REFCLSID rclsid, VelkCreateInstanceFn create);
// S_OK, or CO_E_OBJNOTREG when the class is not in the table.
EXTERN_C HRESULT WINAPI VelkRevokePlatformClass(REFCLSID rclsid);

#ifdef __cplusplus
// Registers a platform class while the library loads:
//   static VelkPlatformClass reg(CLSID_FilterGraph, &CFilterGraph::Create);
struct VelkPlatformClass {
  VelkPlatformClass(REFCLSID rclsid, VelkCreateInstanceFn create) { VelkRegisterPlatformClass(rclsid, create); }
};
#endif

// A type library the platform describes in memory: its dispatch interfaces
// with their members. LoadRegTypeLib answers a registered one. The tables
// are copied.
typedef struct VelkTypeMember {
  DISPID memid;
  const OLECHAR* name;
  UINT cParams;
  const OLECHAR* const* paramNames;  // cParams names
} VelkTypeMember;

typedef struct VelkTypeDesc {
  const GUID* guid;
  const OLECHAR* name;
  TYPEKIND kind;
  UINT cMembers;
  const VelkTypeMember* members;
} VelkTypeDesc;

typedef struct VelkTypeLibDesc {
  const GUID* libid;
  WORD major, minor;
  const OLECHAR* name;
  UINT cTypes;
  const VelkTypeDesc* types;
} VelkTypeLibDesc;

// S_OK, or E_INVALIDARG for a null or empty description; a second
// registration of the same id and version replaces the first.
EXTERN_C HRESULT WINAPI VelkRegisterTypeLib(const VelkTypeLibDesc* desc);
EXTERN_C HRESULT WINAPI VelkRevokeTypeLib(REFGUID libid, WORD major, WORD minor);
