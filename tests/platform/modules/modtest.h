// Shared by the test modules.
#pragma once

#include "windows.h"

// Every module in the build tree gets registered; these have nothing to
// register.
#define MODTEST_REGISTRATION                                     \
  EXTERN_C VELK_EXPORT HRESULT DllRegisterServer() { return S_OK; } \
  EXTERN_C VELK_EXPORT HRESULT DllUnregisterServer() { return S_OK; }
