// COM for applications: the runtime, the object interfaces and the
// automation types.
#pragma once

#include "combaseapi.h"
#include "oaidl.h"
#include "objidl.h"
#include "oleauto.h"
#include "winglobal.h"
