// "Velkora DASH Uploader Filter": H.264, H.265 and AAC elementary streams in,
// published as MPEG-DASH (manifest, init and media segments) below a local
// folder and, in push mode, on a WebDAV server. Class ids and the
// configuration interfaces.
#pragma once

#include <windows.h>

#include "strmif.h"

// {3827E7AE-C483-426E-91F0-CF95EE6B1B80}
DEFINE_GUID(CLSID_DashUploaderFilter, 0x3827e7ae, 0xc483, 0x426e, 0x91, 0xf0, 0xcf, 0x95, 0xee, 0x6b, 0x1b, 0x80);
// The filter's property page. {D8117C78-134A-44CA-ADAD-337FCC7A525E}
DEFINE_GUID(CLSID_DashUploaderPropertyPage, 0xd8117c78, 0x134a, 0x44ca, 0xad, 0xad, 0x33, 0x7f, 0xcc, 0x7a, 0x52,
            0x5e);

// The four ids of the configuration chain; every one answers the same
// interface pointer.
VELK_DSHOW_IID(IMpegDashSetting, 0xac155cb0, 0xaeae, 0x4e8f, 0x97, 0x92, 0x96, 0x3a, 0xa8, 0x1e, 0xb1, 0x9c);
VELK_DSHOW_IID(IMpegDashSetting2, 0x4f559342, 0xf05a, 0x49b2, 0xaa, 0x9a, 0x09, 0x68, 0x1b, 0xaa, 0xc3, 0xb8);
VELK_DSHOW_IID(IMpegDashSetting3, 0x14fefa3b, 0x7f08, 0x4312, 0x96, 0x72, 0x49, 0x21, 0x3d, 0x0a, 0xca, 0xa1);
VELK_DSHOW_IID(IMpegDashSetting4, 0x2555e89e, 0xf615, 0x4b72, 0x85, 0x88, 0x44, 0x55, 0x38, 0xa8, 0xee, 0x04);

#ifdef __cplusplus

// Texts are zero-terminated 8-bit strings; a null text is refused with
// E_POINTER. Text getters hand out a copy the caller frees with delete[].

// Slots 3 to 13.
struct IMpegDashSetting : public IUnknown {
  // Base name of the manifest file ("index").
  STDMETHOD(SetStreamName)(const char* name) = 0;
  STDMETHOD(GetStreamName)(char** name) = 0;
  // Milliseconds (10000).
  STDMETHOD(SetSegmentLength)(unsigned int milliseconds) = 0;
  STDMETHOD(GetSegmentLength)(int* milliseconds) = 0;
  // Segments listed in the manifest per stream (6).
  STDMETHOD(SetPlaylistSegmentCount)(unsigned int count) = 0;
  STDMETHOD(GetPlaylistSegmentCount)(int* count) = 0;
  // The local folder everything is written below ("C:\").
  STDMETHOD(SetOutputPath)(const char* path) = 0;
  STDMETHOD(GetOutputPath)(char** path) = 0;
  // 1: the files are mirrored to the push server.
  STDMETHOD(SetPushMode)(int on) = 0;
  STDMETHOD(GetPushMode)(int* on) = 0;
  STDMETHOD(SetPushServer)(const char* url, const char* userName, const char* password) = 0;
};
VELK_DSHOW_TIE(IMpegDashSetting);

// Slots 14 to 17: stream parameters of an input pin (by its index), taken at
// the next run. An index that names no pin is ignored.
struct IMpegDashSetting2 : public IMpegDashSetting {
  STDMETHOD(SetVideoStreamParams)(int pin, int bandwidth, int frameRate100) = 0;
  STDMETHOD(SetStreamBandwidth)(int pin, int bandwidth) = 0;
  STDMETHOD(SetVideoStreamInfo)(int pin, int bandwidth, int frameRate100, int extra) = 0;
  STDMETHOD(SetAudioStreamInfo)(int pin, int bandwidth, int extra, const char* language) = 0;
};
VELK_DSHOW_TIE(IMpegDashSetting2);

// Slots 18 and 19: the MAC address of the network adapter to send from.
struct IMpegDashSetting3 : public IMpegDashSetting2 {
  STDMETHOD(SetOutputInterface)(const char* macAddress) = 0;
  STDMETHOD(GetOutputInterface)(char** macAddress) = 0;
};
VELK_DSHOW_TIE(IMpegDashSetting3);

// Slots 20 and 21: 1 names media segments by their start time.
struct IMpegDashSetting4 : public IMpegDashSetting3 {
  STDMETHOD(SetEnableFileNameWithTimeStamp)(int on) = 0;
  STDMETHOD(GetEnableFileNameWithTimeStamp)(int* on) = 0;
};
VELK_DSHOW_TIE(IMpegDashSetting4);

#endif
