// The H.264 video decoder stand-in and its setting interface.
//
// Input: MEDIATYPE_Video, MEDIASUBTYPE_H264 (or the 'H264' FOURCC subtype),
// one access unit per sample, Annex B byte stream (or length-prefixed NAL
// units when an MPEG2VIDEOINFO block gives the length size in dwFlags).
// Output pin 0: decoded pictures as YUY2 or NV12 with a VIDEOINFOHEADER2
// block. Setting 16 (hardware decoding) decides which comes first: NV12
// while it is on, YUY2 while it is off. Once connected, the pin enumerates
// the connected type first, so NV12 there means "decoding in hardware for
// this renderer". No hardware is used: the setting only orders the types.
#pragma once

#include "unknwn.h"

#define VELK_H264_DECODER_NAME u"Velkora H264 Decoder"

// {CD007EB4-1AA2-400A-8102-D8194757768B}
DEFINE_GUID(CLSID_VelkH264Decoder, 0xcd007eb4, 0x1aa2, 0x400a, 0x81, 0x02, 0xd8, 0x19, 0x47, 0x57, 0x76, 0x8b);
// The same class under the name the capture library uses.
DEFINE_GUID(CLSID_VelkH264VideoDecoder, 0xcd007eb4, 0x1aa2, 0x400a, 0x81, 0x02, 0xd8, 0x19, 0x47, 0x57, 0x76,
            0x8b);

// {BF3D010D-D7F9-4F0B-A3BA-E56433F1273D}
DEFINE_GUID(IID_IVelkH264DecoderSetting, 0xbf3d010d, 0xd7f9, 0x4f0b, 0xa3, 0xba, 0xe5, 0x64, 0x33, 0xf1, 0x27, 0x3d);
DEFINE_GUID(IID_IVelkDecoderControl, 0xbf3d010d, 0xd7f9, 0x4f0b, 0xa3, 0xba, 0xe5, 0x64, 0x33, 0xf1, 0x27, 0x3d);

// Setting ids.
#define VELK_H264DEC_SETTING_HW_DECODING 16

struct IVelkH264DecoderSetting : public IUnknown {
  // Reads a setting; E_INVALIDARG for an unknown id.
  STDMETHOD(GetDecoderValue)(LONG lId, LONG* plValue) = 0;
  // Writes a setting; E_INVALIDARG for an unknown id or a value out of
  // range. Id 16: 1 hardware decoding on, 0 off; it applies to the next
  // connection of the output pin.
  STDMETHOD(SetDecoderValue)(LONG lId, LONG lValue) = 0;
};
VELK_DECLARE_IID(IVelkH264DecoderSetting, IID_IVelkH264DecoderSetting);

// The capture library's name for the same interface.
typedef IVelkH264DecoderSetting IVelkDecoderControl;
