// Small steps the streaming graph's builds share.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

#include "velk_comptr.h"

namespace VelkStreamingAPI {

// CoCreateInstance in process.
HRESULT CreateFilterInterface(REFCLSID clsid, REFIID iid, void** out);
// Creates a filter into `holder` and adds it to the graph as `name`.
HRESULT AddNewFilter(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, CComPtr<IBaseFilter>& holder);
// UTF-16 to 8-bit text in the ANSI code page (UTF-8 here).
std::string NarrowText(const std::u16string& text);

}  // namespace VelkStreamingAPI
