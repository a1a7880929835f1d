// Test hooks of the Windows Media runtime stand-in ("wmvcore.dll"), found
// with GetProcAddress on the loaded module:
//
//   auto count = (PFN_VelkWmRuntimeCallCount)GetProcAddress(h, "VelkWmRuntimeCallCount");
//
// The call log counts calls by method name as the interfaces spell it
// ("GetCodecFormatCount", "SetCodecEnumerationSetting", "GetCodecFormatDesc",
// "CreateEmptyProfile", "LoadSystemProfile", "AddStream", ...; the export
// itself as "WMCreateProfileManager"). A null name gives the total.
// The live-object count covers managers, profiles and stream
// configurations of the runtime.
//
// The codec catalogue comes from "wmcodecs.ini" in the runtime root when it
// is there (format: platform/media/codec_catalogue.h; tests write it with
// tests/support/wm_catalogue.h).
#pragma once

#include "minwindef.h"

EXTERN_C unsigned long VelkWmRuntimeCallCount(const char* method);
EXTERN_C void VelkWmRuntimeResetCalls(void);
EXTERN_C long VelkWmRuntimeLiveObjects(void);

typedef unsigned long (*PFN_VelkWmRuntimeCallCount)(const char* method);
typedef void (*PFN_VelkWmRuntimeResetCalls)(void);
typedef long (*PFN_VelkWmRuntimeLiveObjects)(void);

// The system profiles, by runtime version (SetSystemProfileVersion), in the
// order LoadSystemProfile lists them. Audio is Windows Media Audio V2,
// video Windows Media Video 7 (7.0) or 8 (8.0, 9.0); streams are numbered
// video 1, audio 2, script 3.
#include "guiddef.h"
// 7.0
DEFINE_GUID(VELK_WMPROFILE_V70_AV_300K, 0xea80e883, 0x26bf, 0x40d9, 0x92, 0xd1, 0x43, 0xc3, 0xcd, 0xe0, 0xe9, 0xbc);
DEFINE_GUID(VELK_WMPROFILE_V70_AV_1128K, 0x91f7b0ea, 0xad4b, 0x4aa3, 0x9e, 0xab, 0xfa, 0xf0, 0x44, 0xd3, 0x7a, 0xb2);
DEFINE_GUID(VELK_WMPROFILE_V70_AUDIO_64K, 0x6d543412, 0xb3cf, 0x4a35, 0x9a, 0x2b, 0x92, 0x8e, 0xe3, 0x4e, 0x98, 0xfd);
DEFINE_GUID(VELK_WMPROFILE_V70_VIDEO_300K, 0xa483c30d, 0x48a1, 0x4ea4, 0xac, 0x33, 0xbc, 0x60, 0x58, 0x7a, 0xab, 0xe9);
// 8.0 (the default version)
DEFINE_GUID(VELK_WMPROFILE_V80_AV_364K, 0x1abe0227, 0xb397, 0x4426, 0xb5, 0xd2, 0x6a, 0x35, 0x93, 0xa1, 0xb6, 0x4c);
DEFINE_GUID(VELK_WMPROFILE_V80_AV_1128K, 0x2096bcff, 0x83e2, 0x4868, 0xa2, 0x84, 0x67, 0xb7, 0x5e, 0x89, 0x4d, 0x25);
DEFINE_GUID(VELK_WMPROFILE_V80_AUDIO_96K, 0x41d80b3f, 0x84b0, 0x44f7, 0xa2, 0x30, 0x3f, 0xa0, 0x38, 0x73, 0xcd, 0x4f);
DEFINE_GUID(VELK_WMPROFILE_V80_AUDIO_128K, 0xa6adfb2d, 0x1612, 0x4c37, 0x8d, 0xe6, 0x29, 0x0a, 0x3a, 0x53, 0xcc, 0xcb);
DEFINE_GUID(VELK_WMPROFILE_V80_VIDEO_1000K, 0xd8fe3a60, 0x04ea, 0x43a4, 0xac, 0x21, 0x60, 0x62, 0x52, 0x59, 0xf8, 0xa9);
// 9.0
DEFINE_GUID(VELK_WMPROFILE_V90_AV_1692K, 0x70827bdf, 0x4388, 0x41a1, 0xae, 0x79, 0xe4, 0x75, 0xc6, 0xc4, 0x37, 0x32);
DEFINE_GUID(VELK_WMPROFILE_V90_AV_SCRIPT, 0xd9517042, 0xa9f2, 0x4292, 0xbd, 0xfb, 0x5f, 0x3a, 0x2a, 0x72, 0xb3, 0x7a);
DEFINE_GUID(VELK_WMPROFILE_V90_AUDIO_128K, 0xa6ab71e1, 0x7447, 0x4a9f, 0xb8, 0xcc, 0x21, 0x3a, 0x3b, 0x60, 0xc6, 0xab);
DEFINE_GUID(VELK_WMPROFILE_V90_VIDEO_1500K, 0xb748d5d8, 0x1416, 0x4999, 0x9b, 0x90, 0x86, 0xba, 0x2c, 0x89, 0xb8, 0x4a);
