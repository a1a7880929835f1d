// Stateless builders of Windows Media profile pieces: media type blocks,
// stream configurations, codec enumeration modes, codec complexity, stream
// languages, the raw video and PCM format tables and profile text files.
//
// A media type block is one allocation holding a WM_MEDIA_TYPE followed by
// its format block (the format pointer points just behind the record). The
// receiver frees it with FreeWmMediaType (an array delete of the bytes).
#pragma once

#include "windows.h"
#include "wmsdk.h"

// VBR mode codes of a codec-based video stream.
enum : DWORD {
  WMVBR_MODE_CBR = 0,
  WMVBR_MODE_QUALITY = 1,
  WMVBR_MODE_PEAK = 2,
  WMVBR_MODE_UNCONSTRAINED = 3,
};

// Complexity modes.
enum : DWORD {
  WMCOMPLEXITY_OFFLINE = 1,
  WMCOMPLEXITY_LIVE = 2,
};

// "wmvcore.dll"'s WMCreateProfileManager, bound by name on the first call
// and kept loaded. A missing module or export gives the Win32 error as an
// HRESULT (0x8007007E when the module is not installed).
HRESULT CallWMCreateProfileManager(IWMProfileManager** ppManager);

inline void FreeWmMediaType(WM_MEDIA_TYPE* pType) { delete[] reinterpret_cast<BYTE*>(pType); }

// The format block of a media type block of cbBlock bytes when it has the
// given format type, is at least cbMin bytes long and lies wholly inside the
// block; otherwise null.
const BYTE* WmMediaTypeFormat(const WM_MEDIA_TYPE* pType, DWORD cbBlock, REFGUID guidFormat, DWORD cbMin);

HRESULT DuplicateWmMediaType(WM_MEDIA_TYPE** ppOut, const WM_MEDIA_TYPE* pSource);
HRESULT AcquireCodecInfo3(IWMCodecInfo3** ppCodecInfo);
HRESULT ApplyCodecEnumerationMode(IWMCodecInfo3* pCodecInfo, GUID guidType, DWORD dwCodecIndex, BOOL bVBR,
                                  DWORD dwPasses);
HRESULT FetchCodecFormatMediaType(WM_MEDIA_TYPE** ppType, IWMCodecInfo3* pCodecInfo, IWMStreamConfig** ppConfig,
                                  GUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex, BOOL bVBR,
                                  DWORD dwPasses);
HRESULT ReadCodecFormatMediaType(WM_MEDIA_TYPE** ppType, IWMCodecInfo3* pCodecInfo, IWMStreamConfig** ppConfig,
                                 GUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex);
HRESULT ApplyVideoComplexity(DWORD dwComplexityMode, DWORD dwCodecIndex, IWMCodecInfo3* pCodecInfo,
                             IWMPropertyVault* pVault);
HRESULT ApplyStreamLanguage(IWMStreamConfig* pConfig, LCID lcid);

HRESULT BuildPcmMediaType(WM_MEDIA_TYPE** ppType, DWORD dwSamplesPerSec, WORD wChannels, WORD wBitsPerSample);
HRESULT BuildCodecVideoMediaType(WM_MEDIA_TYPE** ppType, IWMCodecInfo3* pCodecInfo, DWORD dwCodecIndex,
                                 DWORD dwFramesPerSec, DWORD dwWidth, DWORD dwHeight, DWORD dwBitrate, BOOL bVBR,
                                 DWORD dwPasses);
HRESULT BuildRawVideoMediaType(WM_MEDIA_TYPE** ppType, GUID guidSubtype, DWORD dwCompression, WORD wBitCount,
                               const BYTE* pbExtra, DWORD cbExtra, DWORD dwFramesPerSec, DWORD dwWidth,
                               DWORD dwHeight);
HRESULT BuildScriptMediaType(WM_MEDIA_TYPE** ppType);
HRESULT BuildImageMediaType(WM_MEDIA_TYPE** ppType, DWORD dwWidth, DWORD dwHeight, DWORD dwBitrate);
HRESULT BuildWebStreamMediaType(WM_MEDIA_TYPE** ppType);
HRESULT BuildFileTransferMediaType(WM_MEDIA_TYPE** ppType);

HRESULT MakeCodecAudioStream(IWMStreamConfig** ppConfig, IWMCodecInfo3* pCodecInfo, IWMProfile* pProfile,
                             DWORD dwBufferWindow, DWORD dwCodecIndex, DWORD dwFormatIndex, BOOL bVBR,
                             DWORD dwPasses, LCID lcid);
HRESULT MakePcmAudioStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, DWORD dwSamplesPerSec, WORD wChannels,
                           WORD wBitsPerSample, LCID lcid);
HRESULT MakeCodecVideoStream(IWMStreamConfig** ppConfig, IWMCodecInfo3* pCodecInfo, IWMProfile* pProfile,
                             DWORD dwCodecIndex, DWORD dwBitrate, DWORD dwBufferWindow, DWORD dwWidth,
                             DWORD dwHeight, DWORD dwFramesPerSec, DWORD dwQuality, DWORD dwMaxKeyFrameSpacing,
                             BOOL bVBR, DWORD dwVBRMode, DWORD dwVBRQuality, DWORD dwPeakBitrate,
                             DWORD dwPeakBufferWindow, LCID lcid, DWORD dwComplexityMode);
HRESULT MakeRawVideoStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, GUID guidSubtype, DWORD dwCompression,
                           WORD wBitCount, const BYTE* pbExtra, DWORD cbExtra, DWORD dwWidth, DWORD dwHeight,
                           DWORD dwFramesPerSec, LCID lcid);
HRESULT MakeScriptStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, DWORD dwBitrate, DWORD dwBufferWindow,
                         LCID lcid);
HRESULT MakeImageStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, DWORD dwBitrate, DWORD dwBufferWindow,
                        DWORD dwWidth, DWORD dwHeight, LCID lcid);
HRESULT MakeWebStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, DWORD dwBitrate, DWORD dwBufferWindow,
                      LCID lcid);
// Buffer window before bit rate.
HRESULT MakeFileTransferStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, DWORD dwBufferWindow,
                               DWORD dwBitrate, WORD wFileNameExtensionSize, LCID lcid);
HRESULT AddTimecodeDataUnitExtension(IWMStreamConfig* pConfig);

HRESULT WriteProfileDataFile(const WCHAR* pwszFileName, const void* pData, DWORD cbData);

HRESULT GetRawVideoFormatTableSize(DWORD* pdwCount);
HRESULT GetRawVideoFormatEntry(DWORD dwIndex, GUID* pguidSubtype, DWORD* pdwCompression, WORD* pwBitCount);
HRESULT GetPcmFormatTableSize(DWORD* pdwCount);
HRESULT GetPcmFormatEntry(DWORD dwIndex, DWORD* pdwSamplesPerSec, WORD* pwChannels, WORD* pwBitsPerSample);
