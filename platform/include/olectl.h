// Control and self-registration definitions.
#pragma once

#include "ocidl.h"
#include "winerror.h"

#define SELFREG_E_FIRST MAKE_SCODE(SEVERITY_ERROR, FACILITY_ITF, 0x0200)
#define SELFREG_E_LAST MAKE_SCODE(SEVERITY_ERROR, FACILITY_ITF, 0x020F)
#define SELFREG_S_FIRST MAKE_SCODE(SEVERITY_SUCCESS, FACILITY_ITF, 0x0200)
#define SELFREG_S_LAST MAKE_SCODE(SEVERITY_SUCCESS, FACILITY_ITF, 0x020F)
#ifndef SELFREG_E_TYPELIB
#define SELFREG_E_TYPELIB (SELFREG_E_FIRST + 0)
#endif
#ifndef SELFREG_E_CLASS
#define SELFREG_E_CLASS (SELFREG_E_FIRST + 1)
#endif

#define PERPROP_E_FIRST MAKE_SCODE(SEVERITY_ERROR, FACILITY_ITF, 0x0200)
#define PERPROP_E_NOPAGEAVAILABLE (PERPROP_E_FIRST + 0)

// A modal property frame over the pages of `lpUnk`. Headless: every page is
// created, given a site and the objects, activated and deactivated again,
// as when the user closes the frame without applying; nothing is shown.
EXTERN_C HRESULT WINAPI OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                                              LPUNKNOWN* lpUnk, ULONG cPages, LPCLSID lpPageClsID, LCID lcid,
                                              DWORD dwReserved, LPVOID lpvReserved);
