// The platform's own in-process classes: objects the platform implements
// (filter graph manager, system filters, ...) are created by class id
// through CoCreateInstance like any registered class, without a module or a
// registry entry.
#pragma once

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
