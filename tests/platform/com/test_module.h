// The test COM module's class and interface, shared with the tests.
#pragma once

#include "objbase.h"

// {6B0C3F9E-2D41-4E8A-9C57-1F0A3B6D2E71}
DEFINE_GUID(CLSID_TestCounter, 0x6B0C3F9E, 0x2D41, 0x4E8A, 0x9C, 0x57, 0x1F, 0x0A, 0x3B, 0x6D, 0x2E, 0x71);
// {6B0C3F9E-2D41-4E8A-9C57-1F0A3B6D2E72}
DEFINE_GUID(IID_ICounter, 0x6B0C3F9E, 0x2D41, 0x4E8A, 0x9C, 0x57, 0x1F, 0x0A, 0x3B, 0x6D, 0x2E, 0x72);

struct ICounter : public IUnknown {
  STDMETHOD(Add)(LONG n) = 0;
  STDMETHOD(Get)(LONG* value) = 0;
};
VELK_DECLARE_IID(ICounter, IID_ICounter);

#define TEST_COUNTER_PROGID u"Velk.TestCounter"
#define TEST_COUNTER_NAME u"Velk Test Counter"
// When set in the environment, DllRegisterServer fails with SELFREG_E_CLASS.
#define TEST_FAIL_REGISTER_ENV "VELK_TEST_FAIL_REGISTER"
