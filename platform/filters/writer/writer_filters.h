// Creation functions of the module's filters, for the factory table.
#pragma once

#include <new>

#include "streams.h"

namespace velkwriter {

CUnknown* CALLBACK CreateFileWriter(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateSmartTee(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateInfTee(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateNullRenderer(LPUNKNOWN pUnk, HRESULT* phr);

}  // namespace velkwriter
