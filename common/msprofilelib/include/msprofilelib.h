// Windows Media profile library: codec and format queries over the Windows
// Media runtime, custom ASF profile building, the system profile catalogue
// and profile text files.
#pragma once

#include <vector>

#include "windows.h"
#include "wmsdk.h"

// Entry i matches entry i of the raw video table. The subtype GUID is not kept here; a profile
// build reads it again from that table by the same index.
struct VIDEO_UNCOMPRESS_FORMAT {
  DWORD dwFourCC;  // bitmap compression: 0 plain RGB, else a FOURCC
  WORD wBitCount;
};

struct AUDIO_UNCOMPRESS_FORMAT {
  DWORD dwSamplesPerSec;
  WORD wChannels;
  WORD wBitsPerSample;
};

struct ASF_VIDEO_STREAM_SETTINGS {
  DWORD dwReserved;  // not read
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwFrameRate;
  DWORD dwLanguage;  // LCID
  // Nonzero selects the raw branch of CreateWmvProfile, which reads only the size, frame rate,
  // language and table index; the codec, bit rate, quality and VBR fields are then ignored.
  DWORD bUncompressed;
  DWORD dwBufferWindow;  // ms; uncompressed: index into the raw video table
  DWORD dwCodecIndex;
  DWORD dwBitrate;
  DWORD dwQuality;
  DWORD dwMaxKeyFrameSpacing;  // seconds
  DWORD bVBR;
  // Counts only when bVBR is nonzero. CreateWmvProfile passes it on plus one, and a value above 2
  // becomes mode 0.
  DWORD dwVBRType;  // 0 quality, 1 bit rate with peak, 2 bit rate without
  DWORD dwVBRQuality;
  DWORD dwPeakBitrate;
  DWORD dwPeakBufferWindow;
};

struct ASF_AUDIO_STREAM_SETTINGS {
  DWORD dwReserved;  // not read
  DWORD dwLanguage;
  DWORD bPCM;
  // The numbering depends on the path: with bPCM it is an index into the PCM table, in
  // CreateWmvProfile a global index across the three modes, and in CreateAudioOnlyProfile passes *
  // 5000 plus the index within the mode.
  DWORD dwFormatIndex;
  // Not read for PCM, and neither is dwCodecIndex.
  DWORD dwBufferWindow;
  DWORD dwCodecIndex;
};

struct ASF_PROFILE_STREAM_INFO {
  DWORD dwStreamType;  // 1 video, 2 audio, 0 other
  DWORD dwParam1;
  DWORD dwParam2;
  DWORD dwParam3;
  DWORD dwParam4;
};

class CMsProfileLib {
 public:
  CMsProfileLib();
  virtual ~CMsProfileLib();
  // The object owns a COM reference and its table entries through raw pointers, so a copy would
  // release and delete them twice.
  CMsProfileLib(const CMsProfileLib&) = delete;
  CMsProfileLib& operator=(const CMsProfileLib&) = delete;

  // Must succeed before the codec methods are used: it obtains the codec object and fills both
  // uncompressed tables, which are empty until then.
  HRESULT Initialize();
  HRESULT SetComplexityMode(DWORD dwMode);

  HRESULT GetAudioCodecCount(DWORD* pdwCount);
  HRESULT GetAudioCodecName(DWORD dwCodecIndex, WCHAR* pwszName, DWORD* pcchName);
  HRESULT GetVideoCodecCount(DWORD* pdwCount);
  HRESULT GetVideoCodecName(DWORD dwCodecIndex, WCHAR* pwszName, DWORD* pcchName);

  // Total of the three counts (VBR off, one pass, two passes).
  DWORD GetAudioCodecFormatCount(DWORD dwCodecIndex, DWORD* pdwCbr = nullptr, DWORD* pdwVbrOnePass = nullptr,
                                 DWORD* pdwVbrTwoPass = nullptr);
  HRESULT GetAudioCodecFormatDesc(DWORD dwCodecIndex, DWORD dwFormatIndex, WCHAR* pwszDesc, DWORD* pcchDesc);
  HRESULT GetAudioCodecFormatMediaType(DWORD dwCodecIndex, DWORD dwFormatIndex, WM_MEDIA_TYPE* pType,
                                       DWORD* pcbType);
  HRESULT GetVideoCodecFormatMediaType(DWORD dwCodecIndex, WM_MEDIA_TYPE* pType, DWORD* pcbType);
  // Searches only the formats with VBR off. These come first in the global numbering, so the index
  // found can be passed unchanged to the other audio format methods.
  HRESULT FindAudioCodecFormatIndex(DWORD* pdwIndex, DWORD dwCodecIndex, DWORD dwChannels, DWORD dwBitsPerSample,
                                    DWORD dwSamplesPerSec, DWORD dwKbps);

  DWORD GetVideoUncompressFormatCount();
  HRESULT GetVideoUncompressFormatName(DWORD dwIndex, WCHAR* pwszText, DWORD cchText);
  DWORD GetAudioUncompressFormatCount();
  HRESULT GetAudioUncompressFormat(DWORD dwIndex, AUDIO_UNCOMPRESS_FORMAT* pFormat);

  // dwFlags: bit 0 video stream, bit 1 audio stream.
  HRESULT CreateWmvProfile(const ASF_VIDEO_STREAM_SETTINGS* pVideo, const ASF_AUDIO_STREAM_SETTINGS* pAudio,
                           const WCHAR* pwszName, const WCHAR* pwszDescription, IWMProfile** ppProfile,
                           DWORD dwFlags);
  HRESULT CreateAudioVideoProfile(const ASF_VIDEO_STREAM_SETTINGS* pVideo, const ASF_AUDIO_STREAM_SETTINGS* pAudio,
                                  const WCHAR* pwszName, const WCHAR* pwszDescription, IWMProfile** ppProfile);
  HRESULT CreateAudioOnlyProfile(const ASF_AUDIO_STREAM_SETTINGS* pAudio, const WCHAR* pwszName,
                                 const WCHAR* pwszDescription, IWMProfile** ppProfile);

  // Profile catalogue and files.
  HRESULT GetSystemProfiles(std::vector<IWMProfile*>& audioVideo, std::vector<IWMProfile*>& audioOnly);
  void ReleaseProfiles(std::vector<IWMProfile*>& profiles);
  HRESULT QueryProfileID(IWMProfile* pProfile, GUID* pguidID);
  HRESULT LoadProfileByGuid(GUID guidProfile, IWMProfile** ppProfile);
  HRESULT DescribeProfileStreams(IWMProfile* pProfile, std::vector<ASF_PROFILE_STREAM_INFO>& streams);
  HRESULT ClassifyProfile(IWMProfile* pProfile, DWORD* pdwKind);
  HRESULT SaveProfileFile(const WCHAR* pwszFileName, IWMProfile* pProfile);
  HRESULT LoadProfileFile(const WCHAR* pwszFileName, IWMProfile** ppProfile);

 private:
  HRESULT QueryCodecCount(REFGUID guidType, DWORD* pdwCount);
  HRESULT QueryCodecName(REFGUID guidType, DWORD dwCodecIndex, WCHAR* pwszName, DWORD* pcchName);
  HRESULT QueryCodecFormatDesc(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex, WCHAR* pwszDesc,
                               DWORD* pcchDesc);
  DWORD CountCodecFormats(REFGUID guidType, DWORD dwCodecIndex, BOOL bVBR, DWORD dwPasses);
  DWORD RefreshAudioFormatCounts(DWORD dwCodecIndex);
  HRESULT LoadAllSystemProfiles(std::vector<IWMProfile*>& profiles);

  // Owned reference. The enumeration mode set on it persists between calls and decides what a
  // local format index means, so the mode must be set before each indexed audio query.
  IWMCodecInfo3* m_pCodecInfo = nullptr;
  std::vector<VIDEO_UNCOMPRESS_FORMAT*> m_vecVideoFormats;
  std::vector<AUDIO_UNCOMPRESS_FORMAT*> m_vecAudioFormats;
  // The codec that the three cached counts below belong to.
  DWORD m_dwCountedAudioCodec = 0;
  // Needed because codec 0 is a real index: without this flag the initial zero would pass for
  // counts already taken.
  BOOL m_bAudioCountsValid = FALSE;
  DWORD m_dwCbrFormatCount = 0;
  DWORD m_dwVbrOnePassFormatCount = 0;
  DWORD m_dwVbrTwoPassFormatCount = 0;
  DWORD m_dwComplexityMode = 1;
};
