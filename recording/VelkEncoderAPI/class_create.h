// Creating the recording graph's components by class id.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace VelkEncoderAPI {

// CoCreateInstance in process; a class that is not registered is logged
// with its id and the command that registers the SDK's modules.
HRESULT CreateComponent(REFCLSID clsid, REFIID iid, void** out);

}  // namespace VelkEncoderAPI
