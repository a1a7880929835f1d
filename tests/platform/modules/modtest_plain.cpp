// A module without a DllMain.
#include "modtest.h"

EXTERN_C VELK_EXPORT int PlainValue() { return 42; }

MODTEST_REGISTRATION
