// Class ids of the NVIDIA and AMD H.264 encoder filters and the GPU check
// interfaces they answer, as the libraries probe them.
#pragma once

#include <objbase.h>

// {BF7F0EE3-19A6-432E-8AB7-620E3635119A}
DEFINE_GUID(CLSID_VelkNVEncoder, 0xbf7f0ee3, 0x19a6, 0x432e, 0x8a, 0xb7, 0x62, 0x0e, 0x36, 0x35, 0x11, 0x9a);
// {EFC7E626-7E28-474B-A427-809E9B3F8E69}
DEFINE_GUID(CLSID_VelkAMDEncoder, 0xefc7e626, 0x7e28, 0x474b, 0xa4, 0x27, 0x80, 0x9e, 0x9b, 0x3f, 0x8e, 0x69);
// {98D302D8-F711-4940-924A-B8D59E7A3DD9}
DEFINE_GUID(IID_INVGPUCheck, 0x98d302d8, 0xf711, 0x4940, 0x92, 0x4a, 0xb8, 0xd5, 0x9e, 0x7a, 0x3d, 0xd9);
// {F7F7E97A-8F11-43B6-B214-8D348585BE44}
DEFINE_GUID(IID_IAMDGPUCheck, 0xf7f7e97a, 0x8f11, 0x43b6, 0xb2, 0x14, 0x8d, 0x34, 0x85, 0x85, 0xbe, 0x44);

#ifdef __cplusplus
// S_OK when the filter's own GPU check at creation passed.
struct INVGPUCheck : public IUnknown {
  STDMETHOD(GPUCheck)(INT reserved) = 0;
};
struct IAMDGPUCheck : public IUnknown {
  STDMETHOD(GPUCheck)(INT reserved) = 0;
};
#endif
