// "Velkora Apple HTTP Streaming TS Muxer": elementary streams (or a ready
// transport stream) in, one MPEG-2 transport stream out, optionally cut into
// HLS segments with a playlist, AES-128 encrypted and pushed to a web server.
// Class ids, the configuration interfaces and the segment callback.
#pragma once

#include <windows.h>

#include "strmif.h"

// {FBF6466F-C2FF-4BAB-AA35-895B97F09B4A}
DEFINE_GUID(CLSID_HlsTsMuxer, 0xfbf6466f, 0xc2ff, 0x4bab, 0xaa, 0x35, 0x89, 0x5b, 0x97, 0xf0, 0x9b, 0x4a);
// The filter's property page. {48F52345-59D1-4EEE-8356-2CD3C492FE2E}
DEFINE_GUID(CLSID_HlsTsMuxerPropertyPage, 0x48f52345, 0x59d1, 0x4eee, 0x83, 0x56, 0x2c, 0xd3, 0xc4, 0x92, 0xfe, 0x2e);

// Called after each finished segment with its number and the context given
// to SetSegmentCallback; the result is not used.
typedef void(CALLBACK* HlsSegmentCallback)(DWORD segmentNumber, void* context);

// Bit 0 of SetFileOutput: write HLS segment files and the playlist.
#define HLS_FILE_OUTPUT_HLS 0x1

// The eleven ids of the configuration chain; every one answers the same
// interface pointer.
VELK_DSHOW_IID(IHlsTsMuxer, 0x01212ac2, 0x0141, 0x12ad, 0x45, 0xb4, 0x41, 0x36, 0x31, 0x52, 0x02, 0x34);
VELK_DSHOW_IID(IHlsTsMuxer2, 0x02071030, 0x1e37, 0x48ff, 0xbd, 0x00, 0x75, 0x48, 0x17, 0xc4, 0x7b, 0x4d);
VELK_DSHOW_IID(IHlsTsMuxer3, 0x4de6e5af, 0xd70c, 0x4761, 0xb5, 0x2c, 0x54, 0x8b, 0xa9, 0x8f, 0x92, 0x6f);
VELK_DSHOW_IID(IHlsTsMuxer4, 0x46d3dcfb, 0x613d, 0x4fbf, 0xa5, 0x56, 0x18, 0x54, 0xbe, 0xf1, 0xd5, 0x0e);
VELK_DSHOW_IID(IHlsTsMuxer5, 0xad900269, 0x73ac, 0x415c, 0xb1, 0xb9, 0x91, 0x75, 0x2b, 0x55, 0x1d, 0x91);
VELK_DSHOW_IID(IHlsTsMuxer6, 0x45cc0cb9, 0x0e84, 0x422d, 0xb7, 0x99, 0x96, 0x1d, 0xdf, 0x65, 0x63, 0x97);
VELK_DSHOW_IID(IHlsTsMuxer7, 0x86ebbb2e, 0xb354, 0x4548, 0xa5, 0xc5, 0xf8, 0x01, 0x9b, 0x18, 0xe6, 0xfa);
VELK_DSHOW_IID(IHlsTsMuxer8, 0x2bd9e386, 0x1d39, 0x4a17, 0x9c, 0xee, 0x5b, 0x91, 0xe9, 0x6c, 0x2c, 0xfd);
VELK_DSHOW_IID(IHlsTsMuxer9, 0x85751ba5, 0xa262, 0x40fc, 0xb9, 0xfa, 0x16, 0xed, 0x90, 0xc3, 0x92, 0xe8);
VELK_DSHOW_IID(IHlsTsMuxer10, 0x14d5f203, 0x1565, 0x4b65, 0xa3, 0x23, 0x45, 0x7b, 0x40, 0x91, 0x14, 0xa6);
VELK_DSHOW_IID(IHlsTsMuxer11, 0x128338ad, 0x0755, 0x440c, 0xa3, 0x6a, 0x3e, 0x62, 0x70, 0xf5, 0x33, 0x52);
VELK_DSHOW_IID(IAesInternalKeyCfg, 0x5f0b7dee, 0x51f3, 0x42cb, 0x84, 0x7e, 0xfc, 0x3e, 0xcb, 0x90, 0xaf, 0x34);
VELK_DSHOW_IID(IAesExternalKeyCfg, 0x02d8fab8, 0xb450, 0x456a, 0xb5, 0xb2, 0x32, 0x5b, 0x5d, 0x1d, 0xfd, 0xeb);

#ifdef __cplusplus

// Slots 3 to 17.
struct IHlsTsMuxer : public IUnknown {
  // Bit 0 (HLS_FILE_OUTPUT_HLS) switches the HLS files on; 2 by default.
  STDMETHOD(SetFileOutput)(DWORD flags) = 0;
  STDMETHOD(GetFileOutput)(DWORD* flags) = 0;
  STDMETHOD(SetOutputFolder)(LPCWSTR folder) = 0;
  // A copy the caller frees with delete[].
  STDMETHOD(GetOutputFolder)(LPWSTR* folder) = 0;
  STDMETHOD(SetSegmentCallback)(HlsSegmentCallback callback, void* context) = 0;
  STDMETHOD(SetSegmentDuration)(DWORD milliseconds) = 0;
  STDMETHOD(GetSegmentDuration)(DWORD* milliseconds) = 0;
  STDMETHOD(Reserved10)() = 0;
  STDMETHOD(Reserved11)(BYTE* value) = 0;
  // Null affixes are empty; the playlist is rewritten at once.
  STDMETHOD(SetSegmentUriAffixes)(LPCWSTR prefix, LPCWSTR suffix) = 0;
  STDMETHOD(Restart)() = 0;
  STDMETHOD(SetUserValue)(LONG value) = 0;
  STDMETHOD(GetUserValue)(LONG* value) = 0;
  STDMETHOD(Reserved16)() = 0;
  STDMETHOD(Reserved17)() = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer);

// Slots 18 to 21.
struct IHlsTsMuxer2 : public IHlsTsMuxer {
  // Bits per second; 0 is a variable rate.
  STDMETHOD(SetMuxRate)(DWORD bitsPerSecond) = 0;
  STDMETHOD(GetMuxRate)(DWORD* bitsPerSecond) = 0;
  // The playlist window, at least 1.
  STDMETHOD(SetSegmentNumber)(LONG count) = 0;
  STDMETHOD(SetDiscontinuityFlag)(VARIANT_BOOL flag) = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer2);

// Slots 22 and 23.
struct IHlsTsMuxer3 : public IHlsTsMuxer2 {
  // Each PID in 0x0020 to 0x1FFE, all three different.
  STDMETHOD(SetPids)(LONG pmtPid, LONG videoPid, LONG audioPid) = 0;
  STDMETHOD(SetTranscodingMode)(VARIANT_BOOL on) = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer3);

// Slots 24 to 29.
struct IHlsTsMuxer4 : public IHlsTsMuxer3 {
  STDMETHOD(GetPids)(DWORD* pmtPid, DWORD* videoPid, DWORD* audioPid) = 0;
  STDMETHOD(GetTranscodingMode)(VARIANT_BOOL* on) = 0;
  STDMETHOD(SetHlsFilePath)(BSTR folder) = 0;
  STDMETHOD(GetHlsFilePath)(BSTR* folder) = 0;
  STDMETHOD(GetSegmentNumber)(DWORD* count) = 0;
  STDMETHOD(GetDiscontinuityFlag)(VARIANT_BOOL* flag) = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer4);

// Slots 30 and 31.
struct IHlsTsMuxer5 : public IHlsTsMuxer4 {
  STDMETHOD(SetPushMode)(VARIANT_BOOL on) = 0;
  STDMETHOD(SetPushConfig)(LPCWSTR url, LPCWSTR userName, LPCWSTR password) = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer5);

// Slots 32 to 34.
struct IHlsTsMuxer6 : public IHlsTsMuxer5 {
  STDMETHOD(SetPlaylistName)(LPCWSTR name) = 0;
  STDMETHOD(SetProgramNumber)(DWORD number) = 0;
  STDMETHOD(Reserved34)() = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer6);

// Slots 35 and 36.
struct IHlsTsMuxer7 : public IHlsTsMuxer6 {
  // Below 1: the video PID carries the PCR.
  STDMETHOD(SetPcrPid)(LONG pid) = 0;
  STDMETHOD(SetPcrInterval)(DWORD milliseconds) = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer7);

// Slots 37 and 38: DVB NIT and SDT.
struct IHlsTsMuxer8 : public IHlsTsMuxer7 {
  STDMETHOD(SetNetworkInfo)(DWORD networkId, DWORD transportStreamId, DWORD originalNetworkId,
                            DWORD intervalMs) = 0;
  // E_INVALIDARG when the names would not fit one SDT packet.
  STDMETHOD(SetServiceInfo)(LPCWSTR serviceName, LPCWSTR providerName, DWORD intervalMs) = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer8);

// Slots 39 to 42.
struct IHlsTsMuxer9 : public IHlsTsMuxer8 {
  STDMETHOD(SetTimingFactor)(LONG factor) = 0;
  STDMETHOD(GetTimingFactor)(LONG* factor) = 0;
  // 0, 1 or 2; anything else E_NOTIMPL.
  STDMETHOD(SetLatencyMode)(DWORD mode) = 0;
  STDMETHOD(GetLatencyMode)(DWORD* mode) = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer9);

// Slots 43 to 46.
struct IHlsTsMuxer10 : public IHlsTsMuxer9 {
  STDMETHOD(SetTimingFlag)(VARIANT_BOOL flag) = 0;
  STDMETHOD(GetTimingFlag)(VARIANT_BOOL* flag) = 0;
  STDMETHOD(SetUserValue2)(LONG value) = 0;
  STDMETHOD(GetUserValue2)(LONG* value) = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer10);

// Slots 47 and 48.
struct IHlsTsMuxer11 : public IHlsTsMuxer10 {
  // The physical address of the local adapter that uploads bind to.
  STDMETHOD(SetOutputInterface)(LPCWSTR macAddress) = 0;
  STDMETHOD(Reserved48)() = 0;
};
VELK_DSHOW_TIE(IHlsTsMuxer11);

// Keys the filter makes itself and PUTs to a key server.
struct IAesInternalKeyCfg : public IUnknown {
  STDMETHOD(SetKeyPeriod)(DWORD seconds) = 0;
  // https, or http to the loopback host only.
  STDMETHOD(SetKeyServer)(LPCWSTR url, LPCWSTR userName, LPCWSTR password) = 0;
  STDMETHOD(SetKeyUri)(LPCWSTR uri) = 0;
  STDMETHOD(SetBackupKeyServer)(LPCWSTR url, LPCWSTR userName, LPCWSTR password) = 0;
  STDMETHOD(GetKeyPeriod)(DWORD* seconds) = 0;
  STDMETHOD(ReservedKey1)() = 0;
  STDMETHOD(ReservedKey2)() = 0;
  STDMETHOD(ReservedKey3)() = 0;
};
VELK_DSHOW_TIE(IAesInternalKeyCfg);

// Keys fetched from a key server every key period.
struct IAesExternalKeyCfg : public IUnknown {
  STDMETHOD(SetKeyPeriod)(DWORD seconds) = 0;
  // https, or http to the loopback host only.
  STDMETHOD(SetKeyServer)(LPCWSTR url, LPCWSTR userName, LPCWSTR password) = 0;
  STDMETHOD(GetKeyPeriod)(DWORD* seconds) = 0;
  STDMETHOD(ReservedKey1)() = 0;
};
VELK_DSHOW_TIE(IAesExternalKeyCfg);

#endif  // __cplusplus
