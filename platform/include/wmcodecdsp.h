// Class ids of the system's codec and effect DMOs, and the property keys
// of the colour-control DMO.
#pragma once

#include "guiddef.h"
#include "propsys.h"

// Video effect: brightness, contrast, hue and saturation on YUY2 frames.
DEFINE_GUID(CLSID_CColorControlDmo, 0x798059f0, 0x89ca, 0x4160, 0xb3, 0x25, 0xae, 0xb4, 0x8e, 0xfe, 0x4f, 0x9a);

// Colour-control properties (VT_I4, -127..127, default 0).
DEFINE_PROPERTYKEY(PKEY_ColorControl_Brightness, 0x174fb0ec, 0x2695, 0x476c, 0x88, 0xaa, 0xd2, 0xb4, 0x1c, 0xe7,
                   0x5e, 0x67, 1);
DEFINE_PROPERTYKEY(PKEY_ColorControl_Contrast, 0x174fb0ec, 0x2695, 0x476c, 0x88, 0xaa, 0xd2, 0xb4, 0x1c, 0xe7, 0x5e,
                   0x67, 2);
DEFINE_PROPERTYKEY(PKEY_ColorControl_Hue, 0x174fb0ec, 0x2695, 0x476c, 0x88, 0xaa, 0xd2, 0xb4, 0x1c, 0xe7, 0x5e, 0x67,
                   3);
DEFINE_PROPERTYKEY(PKEY_ColorControl_Saturation, 0x174fb0ec, 0x2695, 0x476c, 0x88, 0xaa, 0xd2, 0xb4, 0x1c, 0xe7,
                   0x5e, 0x67, 4);

// The Windows Media encoder DMOs: video ("Windows Media Video 9", under two
// class ids) and audio ("Windows Media Audio").
DEFINE_GUID(CLSID_CWMVXEncMediaObject, 0x96b57cdd, 0x8966, 0x410c, 0xbb, 0x1f, 0xc9, 0x7e, 0xea, 0x76, 0x5c, 0x04);
DEFINE_GUID(CLSID_CWMV9EncMediaObject, 0xd23b90d0, 0x144f, 0x46bd, 0x84, 0x1d, 0x59, 0xe4, 0xeb, 0x19, 0xdc, 0x59);
DEFINE_GUID(CLSID_CWMAEncMediaObject, 0x70f598e9, 0xf4ab, 0x495a, 0x99, 0xe2, 0xa7, 0xc4, 0xd3, 0xd8, 0x9a, 0xbf);

#ifdef __cplusplus
#include "mediaobj.h"

// The codec's private data for an output type (set as partial first).
VELK_DSHOW_IID(IWMCodecPrivateData, 0x5a1c0020, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
struct IWMCodecPrivateData : public IUnknown {
  STDMETHOD(SetPartialOutputType)(DMO_MEDIA_TYPE* pmt) = 0;
  // A null buffer asks for the size.
  STDMETHOD(GetPrivateData)(BYTE* pbData, ULONG* pcbData) = 0;
};
VELK_DSHOW_TIE(IWMCodecPrivateData);

// The codec's name and description for a media type.
VELK_DSHOW_IID(IWMCodecStrings, 0x5a1c0021, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
struct IWMCodecStrings : public IUnknown {
  STDMETHOD(GetName)(DMO_MEDIA_TYPE* pmt, ULONG cchLength, WCHAR* szName, ULONG* pcchLength) = 0;
  STDMETHOD(GetDescription)(DMO_MEDIA_TYPE* pmt, ULONG cchLength, WCHAR* szDescription, ULONG* pcchLength) = 0;
};
VELK_DSHOW_TIE(IWMCodecStrings);
#endif
