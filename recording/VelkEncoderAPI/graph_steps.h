// Steps shared by the container graph builds.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "velk_comptr.h"

namespace VelkEncoderAPI {

// Creates a filter by class id into `holder` and adds it to the graph as
// `name`; a failure writes its line (when given) to the debug trace file.
HRESULT CreateAndAdd(IGraphBuilder* graph, REFCLSID clsid, CComPtr<IBaseFilter>& holder, LPCWSTR name,
                     const char* createLine, const char* addLine);

}  // namespace VelkEncoderAPI
