// The ATL holders the system code uses: CComPtr, CComQIPtr, CComBSTR,
// CComVariant.
#pragma once

#include <cassert>

#include "ocidl.h"
#include "velk_comptr.h"

#ifndef ATLASSERT
#define ATLASSERT(expr) assert(expr)
#endif
#ifndef ATLTRACE
#define ATLTRACE(...) ((void)0)
#endif
