// The DMO wrapper filter: a DirectShow filter around a DirectX Media Object.
#pragma once

#include "strmif.h"
#include "uuids.h"

DEFINE_GUID(IID_IDMOWrapperFilter, 0x52d6f586, 0x9f0f, 0x4824, 0x8f, 0xc8, 0xe3, 0x2c, 0xa0, 0x49, 0x30, 0xc2);
struct IDMOWrapperFilter : public IUnknown {
  // Creates the DMO of class clsidDMO (of category catDMO) inside the
  // wrapper and makes one pin per DMO stream.
  STDMETHOD(Init)(REFCLSID clsidDMO, REFCLSID catDMO) = 0;
};
VELK_DECLARE_IID(IDMOWrapperFilter, IID_IDMOWrapperFilter);
