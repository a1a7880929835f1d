// Class ids, settings interfaces and records of the outside encoder
// filters: MPEG-2 video, MPEG audio, AAC and H.265. The filters live in
// the module velkoutenc.
#pragma once

#include "objbase.h"
#include "oaidl.h"

// ---------------------------------------------------------------------------
// Class ids

// {02FB8489-84D5-4CA9-A2DB-B80A3A2DF92A}
DEFINE_GUID(CLSID_VelkMpeg2VideoEncoder, 0x02fb8489, 0x84d5, 0x4ca9, 0xa2, 0xdb, 0xb8, 0x0a, 0x3a, 0x2d, 0xf9, 0x2a);
// {0276E989-9FA7-4F5A-B2B0-9C039CC38546}
DEFINE_GUID(CLSID_VelkMpegAudioEncoder, 0x0276e989, 0x9fa7, 0x4f5a, 0xb2, 0xb0, 0x9c, 0x03, 0x9c, 0xc3, 0x85, 0x46);
// {A9AF6BA7-0F7D-4BE5-86C9-18C1C9116793}
DEFINE_GUID(CLSID_VelkAacEncoder, 0xa9af6ba7, 0x0f7d, 0x4be5, 0x86, 0xc9, 0x18, 0xc1, 0xc9, 0x11, 0x67, 0x93);
// {BE8D15D7-78BE-4880-B848-F730F279668B}
DEFINE_GUID(CLSID_VelkH265Encoder, 0xbe8d15d7, 0x78be, 0x4880, 0xb8, 0x48, 0xf7, 0x30, 0xf2, 0x79, 0x66, 0x8b);

#define VELK_MPEG2_VIDEO_ENCODER_NAME u"Velkora Mpeg2 Video Encoder Filter"
#define VELK_MPEG_AUDIO_ENCODER_NAME u"Velkora MPEG Audio Encoder Filter"
#define VELK_AAC_ENCODER_NAME u"Velkora AAC Audio Encoder Filter"
#define VELK_H265_ENCODER_NAME u"Velkora H265 Video Encoder Filter"

// ---------------------------------------------------------------------------
// MPEG-2 video encoder settings. One interface answered under two ids:
// the recording library asks for the first, the streaming library for the
// second. Every argument points to a 32-bit value.
//
//   stream type      0 = MPEG-2 video elementary stream (the only kind)
//   profile          0 = Simple (no B pictures), 1 = Main, 2 = 4:2:2
//   bit rate         kbit/s, 0 = by frame area (6000 / 13000 / 25000)
//   GOP length       pictures from one I picture to the next, 1..300
//   anchor distance  pictures from one I or P picture to the next, 1..8
//                    (distance - 1 B pictures between them)
//   frame-rate code  MPEG-2 frame_rate_code - 1: 0 23.976, 1 24, 2 25,
//                    3 29.97, 4 30, 5 50, 6 59.94, 7 60; 0xFFFFFFFF = the
//                    MPEG-2 rate nearest the input's. Every input picture
//                    is coded once (no rate conversion); output samples
//                    keep the input pictures' times.
//   interlaced       0 progressive, 1 interlaced (top field first)
//   rate control     1 constant bit rate, 2 variable (peak 1.5 x average)
//
// Set refuses a value out of range with E_INVALIDARG and keeps the old
// set; settings take effect when the filter next leaves the stopped state.

// {B047CC0D-10BC-4B7A-9B75-149A46CBBCD0}
DEFINE_GUID(IID_IVelkMpeg2VideoEncoder, 0xb047cc0d, 0x10bc, 0x4b7a, 0x9b, 0x75, 0x14, 0x9a, 0x46, 0xcb, 0xbc, 0xd0);
// {147A3F7A-3FDC-4CEB-A1A8-44EE51E0C99A}
DEFINE_GUID(IID_IVelkMpeg2VideoEncoder2, 0x147a3f7a, 0x3fdc, 0x4ceb, 0xa1, 0xa8, 0x44, 0xee, 0x51, 0xe0, 0xc9, 0x9a);

struct IVelkMpeg2VideoEncoder : public IUnknown {
  STDMETHOD(GetParameters)(DWORD* pStreamType, DWORD* pProfile, DWORD* pBitrateKbps, DWORD* pGopLength,
                           DWORD* pAnchorDistance, DWORD* pFrameRateCode, DWORD* pInterlaced,
                           DWORD* pRateControl) = 0;
  STDMETHOD(SetParameters)(const DWORD* pStreamType, const DWORD* pProfile, const DWORD* pBitrateKbps,
                           const DWORD* pGopLength, const DWORD* pAnchorDistance, const DWORD* pFrameRateCode,
                           const DWORD* pInterlaced, const DWORD* pRateControl) = 0;
};
VELK_DECLARE_IID(IVelkMpeg2VideoEncoder, IID_IVelkMpeg2VideoEncoder);

// ---------------------------------------------------------------------------
// MPEG audio encoder settings, answered under two ids like the video one.
//
//   layer         2 (layer II); layer I has no encoder here (E_INVALIDARG);
//                 layer III is set through SetLayer3Parameters
//   bit-rate code 1-based position in 32, 48, 56, 64, 80, 96, 112, 128,
//                 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 kbit/s;
//                 the rate must exist for the layer and sampling rate
//   mode          0 stereo, 1 joint stereo, 2 dual channel (all three
//                 coded as plain stereo), 3 single channel
//   channels      1 or 2; the input is mixed down or doubled to match
//   sampling rate Hz, 0 = the input's; the input must have this rate (no
//                 resampling): 32000, 44100, 48000, or 16000, 22050, 24000
//
// Layer III record (21 values): [0] sampling rate (Hz, 0 = the input's),
// [1] bit rate in kbit/s, [2] mode as above, [3..20] kept and returned,
// not used.

// {BEE1DC1A-05C4-4932-85D5-B761EE2217A3}
DEFINE_GUID(IID_IVelkMpegAudioEncoder, 0xbee1dc1a, 0x05c4, 0x4932, 0x85, 0xd5, 0xb7, 0x61, 0xee, 0x22, 0x17, 0xa3);
// {2F6B3410-A411-4356-A399-810CFA9C2F8D}
DEFINE_GUID(IID_IVelkMpegAudioEncoder2, 0x2f6b3410, 0xa411, 0x4356, 0xa3, 0x99, 0x81, 0x0c, 0xfa, 0x9c, 0x2f, 0x8d);

#define VELK_MPEG_AUDIO_LAYER3_VALUES 21

struct IVelkMpegAudioEncoder : public IUnknown {
  STDMETHOD(GetParameters)(DWORD* pLayer, DWORD* pBitrateCode, DWORD* pMode, DWORD* pChannels,
                           DWORD* pSamplingRate) = 0;
  STDMETHOD(SetParameters)(DWORD layer, DWORD bitrateCode, DWORD mode, DWORD channels, DWORD samplingRate) = 0;
  STDMETHOD(GetLayer3Parameters)(DWORD* pValues) = 0;  // VELK_MPEG_AUDIO_LAYER3_VALUES values
  STDMETHOD(ReservedSlot4)() = 0;                      // E_NOTIMPL
  STDMETHOD(SetLayer3Parameters)(const DWORD* pValues) = 0;
};
VELK_DECLARE_IID(IVelkMpegAudioEncoder, IID_IVelkMpegAudioEncoder);

// Bit rate in kbit/s of a bit-rate code, 0 for an unknown code.
inline DWORD VelkMpegAudioBitrateKbps(DWORD code) {
  static const DWORD kRates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
  return code >= 1 && code <= sizeof(kRates) / sizeof(kRates[0]) ? kRates[code - 1] : 0;
}

// ---------------------------------------------------------------------------
// AAC encoder settings: one record of nineteen 32-bit values.
//
// Output: MEDIATYPE_Audio / MEDIASUBTYPE_RAW_AAC1 / FORMAT_WaveFormatEx
// (format tag 0x00FF), one AAC-LC frame per sample. With ADTS output each
// sample starts with its 7-byte ADTS header and the format carries no
// AudioSpecificConfig (cbSize 0); with raw output the samples hold the bare
// frames and the format's extra bytes are the AudioSpecificConfig.

// {0B03880E-FEEF-405C-9BD5-D460B56EA3D3}
DEFINE_GUID(IID_IVelkAacEncoder, 0x0b03880e, 0xfeef, 0x405c, 0x9b, 0xd5, 0xd4, 0x60, 0xb5, 0x6e, 0xa3, 0xd3);

struct VLQ_AAC_ENCODER_SETTINGS {
  DWORD dwInputFormat;       // 0: the input pin's PCM (the only choice)
  DWORD dwOutputFormat;      // 0 raw frames, 1 ADTS frames
  DWORD dwBitratePerChannel; // bit/s for each channel (stereo 64000 = 128 kbit/s); 0 = 64000
  DWORD dwProfile;           // ADTS profile code: 1 = AAC-LC (the only choice)
  DWORD dwRateControl;       // 1 = constant bit rate (the only choice)
  DWORD dwCutoffHz;          // low-pass cut-off frequency, 0 = the encoder's choice
  DWORD dwReserved[13];      // kept and returned, not used
};
static_assert(sizeof(VLQ_AAC_ENCODER_SETTINGS) == 19 * 4, "nineteen 32-bit values");

struct IVelkAacEncoder : public IUnknown {
  STDMETHOD(GetParameters)(VLQ_AAC_ENCODER_SETTINGS* pSettings) = 0;
  STDMETHOD(SetParameters)(const VLQ_AAC_ENCODER_SETTINGS* pSettings) = 0;
};
VELK_DECLARE_IID(IVelkAacEncoder, IID_IVelkAacEncoder);

// ---------------------------------------------------------------------------
// H.265 encoder configuration: values under key GUIDs, each a VARIANT of
// type VT_INT. SetValue keeps a pending set; ValidateAndApply checks it
// and takes it over for the next start. An unknown key or a value out of
// range gives E_INVALIDARG, another VARIANT type DISP_E_TYPEMISMATCH.
//
//   H265_RCMode                 1 average bit rate (default), 2 constant bit
//                               rate, 0 constant quality (CRF 28)
//   H265_Bitrate                bit/s, 0..80000000; 0 = by frame area
//                               (4000 / 9000 / 15000 kbit/s)
//   H265_GOPBCount              B pictures between references, 0..16;
//                               -1 = the encoder's choice
//   H265_GOPLength              pictures from one key frame to the next,
//                               0..250; 0 = one second of pictures
//   CLSID_H265_TargetFrameRate  frames per second x 100, 0 = the input's
//   H265_Preset                 0..9: x265 presets ultrafast .. placebo

// {B0B1A3C7-C958-47D0-93D6-48D498DC1583}
DEFINE_GUID(IID_IVelkH265EncoderConfig, 0xb0b1a3c7, 0xc958, 0x47d0, 0x93, 0xd6, 0x48, 0xd4, 0x98, 0xdc, 0x15, 0x83);

// {6EA0B5E5-79C9-45B1-BA57-A7429EB3A354}
DEFINE_GUID(H265_RCMode, 0x6ea0b5e5, 0x79c9, 0x45b1, 0xba, 0x57, 0xa7, 0x42, 0x9e, 0xb3, 0xa3, 0x54);
// {A77FA8A3-8A48-4CE8-87BC-B2A81FFBAAB1}
DEFINE_GUID(H265_Bitrate, 0xa77fa8a3, 0x8a48, 0x4ce8, 0x87, 0xbc, 0xb2, 0xa8, 0x1f, 0xfb, 0xaa, 0xb1);
// {EB149883-7A70-47A0-AB55-A88BADD41ACA}
DEFINE_GUID(H265_GOPBCount, 0xeb149883, 0x7a70, 0x47a0, 0xab, 0x55, 0xa8, 0x8b, 0xad, 0xd4, 0x1a, 0xca);
// {B9AE8531-F47B-4872-A62E-302E681FAB02}
DEFINE_GUID(H265_GOPLength, 0xb9ae8531, 0xf47b, 0x4872, 0xa6, 0x2e, 0x30, 0x2e, 0x68, 0x1f, 0xab, 0x02);
// {62D3D7C6-11FF-4A04-A0F0-3946E1750FFA}
DEFINE_GUID(CLSID_H265_TargetFrameRate, 0x62d3d7c6, 0x11ff, 0x4a04, 0xa0, 0xf0, 0x39, 0x46, 0xe1, 0x75, 0x0f, 0xfa);
// {F0622D88-A4F0-4F56-AE10-B7231A0EA500}
DEFINE_GUID(H265_Preset, 0xf0622d88, 0xa4f0, 0x4f56, 0xae, 0x10, 0xb7, 0x23, 0x1a, 0x0e, 0xa5, 0x00);

struct IVelkH265EncoderConfig : public IUnknown {
  STDMETHOD(SetValue)(const GUID* pKey, VARIANT* pValue) = 0;
  STDMETHOD(GetValue)(const GUID* pKey, VARIANT* pValue) = 0;
  STDMETHOD(ReservedSlot3)() = 0;  // E_NOTIMPL
  STDMETHOD(SetAllDefaults)() = 0;
  STDMETHOD(ValidateAndApply)(INT reserved) = 0;
};
VELK_DECLARE_IID(IVelkH265EncoderConfig, IID_IVelkH265EncoderConfig);
