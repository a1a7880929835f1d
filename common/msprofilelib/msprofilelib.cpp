// CMsProfileLib: codec queries, the audio format numbering and profile
// building over the Windows Media runtime.
#include "msprofilelib.h"

#include <new>

#include "genprofileutil.h"
#include "mmreg.h"
#include "uuids.h"
#include "velk_comptr.h"

namespace {

// Where a global audio format index falls: mode and local index.
struct AudioFormatSlot {
  // FALSE for the first block of global indices, TRUE for the one-pass and two-pass blocks.
  BOOL bVBR;
  // 0 with VBR off, otherwise 1 or 2; handed on together with bVBR to select the enumeration mode.
  DWORD dwPasses;
  // Zero-based within its own mode, so it names the intended format only while that mode is set on
  // the codec.
  DWORD dwLocal;
};

// Spacing of the pass-coded numbers that CreateAudioOnlyProfile accepts. An index within a mode
// must stay below it, or the division would read it as another pass.
constexpr DWORD kPassCodeStep = 5000;

// The steps of a profile build: each runs while the ones before succeeded;
// the profile is handed over only when every step answered exactly S_OK.
struct BuildSteps {
  // Holds the result of the latest step only, and is what the build returns.
  HRESULT hr = S_OK;
  // Once false it stays false. A step answering S_FALSE lets the later steps run, because ok()
  // still holds, but the finished profile is not handed over.
  bool exact = true;
  bool ok() const { return SUCCEEDED(hr); }
  void take(HRESULT h) {
    hr = h;
    exact = exact && h == S_OK;
  }
};

}  // namespace

CMsProfileLib::CMsProfileLib() = default;

// Also cleans up after an Initialize that stopped halfway, since entries are stored one by one and
// the codec pointer may still be null.
CMsProfileLib::~CMsProfileLib() {
  if (m_pCodecInfo) m_pCodecInfo->Release();
  m_pCodecInfo = nullptr;
  for (VIDEO_UNCOMPRESS_FORMAT* p : m_vecVideoFormats) delete p;
  m_vecVideoFormats.clear();
  for (AUDIO_UNCOMPRESS_FORMAT* p : m_vecAudioFormats) delete p;
  m_vecAudioFormats.clear();
}

// The codec object comes first, so without it no table is filled. On a later failure the entries
// already stored stay in the vectors until the destructor deletes them.
HRESULT CMsProfileLib::Initialize() {
  HRESULT hr = AcquireCodecInfo3(&m_pCodecInfo);
  if (FAILED(hr)) return hr;

  DWORD count = 0;
  GetRawVideoFormatTableSize(&count);
  for (DWORD i = 0; i < count; ++i) {
    GUID subtype;
    DWORD compression = 0;
    WORD bits = 0;
    hr = GetRawVideoFormatEntry(i, &subtype, &compression, &bits);
    if (FAILED(hr)) return hr;
    // The subtype just read is dropped; only the compression and bit count are needed to name the
    // format.
    auto* entry = new (std::nothrow) VIDEO_UNCOMPRESS_FORMAT{compression, bits};
    if (!entry) return E_OUTOFMEMORY;
    m_vecVideoFormats.push_back(entry);
  }

  GetPcmFormatTableSize(&count);
  for (DWORD i = 0; i < count; ++i) {
    AUDIO_UNCOMPRESS_FORMAT format{};
    hr = GetPcmFormatEntry(i, &format.dwSamplesPerSec, &format.wChannels, &format.wBitsPerSample);
    if (FAILED(hr)) return hr;
    auto* entry = new (std::nothrow) AUDIO_UNCOMPRESS_FORMAT(format);
    if (!entry) return E_OUTOFMEMORY;
    // Stored in table order, so an index into this vector can serve as dwFormatIndex for a PCM
    // stream, which is looked up in the table itself.
    m_vecAudioFormats.push_back(entry);
  }
  return S_OK;
}

HRESULT CMsProfileLib::SetComplexityMode(DWORD dwMode) {
  m_dwComplexityMode = dwMode;  // refused, if at all, when a video stream is built
  return S_OK;
}

HRESULT CMsProfileLib::QueryCodecCount(REFGUID guidType, DWORD* pdwCount) {
  // Null until Initialize has obtained the codec object.
  if (!m_pCodecInfo) return E_FAIL;
  return m_pCodecInfo->GetCodecInfoCount(guidType, pdwCount);
}

HRESULT CMsProfileLib::QueryCodecName(REFGUID guidType, DWORD dwCodecIndex, WCHAR* pwszName, DWORD* pcchName) {
  if (!m_pCodecInfo) return E_FAIL;
  return m_pCodecInfo->GetCodecName(guidType, dwCodecIndex, pwszName, pcchName);
}

HRESULT CMsProfileLib::QueryCodecFormatDesc(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                            WCHAR* pwszDesc, DWORD* pcchDesc) {
  if (!m_pCodecInfo) return E_FAIL;
  // The null argument declines the stream configuration, as only the text is wanted. The index is
  // taken in the mode currently set, which the caller must have chosen.
  return m_pCodecInfo->GetCodecFormatDesc(guidType, dwCodecIndex, dwFormatIndex, nullptr, pwszDesc, pcchDesc);
}

HRESULT CMsProfileLib::GetAudioCodecCount(DWORD* pdwCount) { return QueryCodecCount(MEDIATYPE_Audio, pdwCount); }

HRESULT CMsProfileLib::GetAudioCodecName(DWORD dwCodecIndex, WCHAR* pwszName, DWORD* pcchName) {
  return QueryCodecName(MEDIATYPE_Audio, dwCodecIndex, pwszName, pcchName);
}

HRESULT CMsProfileLib::GetVideoCodecCount(DWORD* pdwCount) { return QueryCodecCount(MEDIATYPE_Video, pdwCount); }

HRESULT CMsProfileLib::GetVideoCodecName(DWORD dwCodecIndex, WCHAR* pwszName, DWORD* pcchName) {
  return QueryCodecName(MEDIATYPE_Video, dwCodecIndex, pwszName, pcchName);
}

// Leaves the codec in the requested mode. A failure counts as no formats, so a codec that refuses
// a mode simply adds nothing to the global numbering.
DWORD CMsProfileLib::CountCodecFormats(REFGUID guidType, DWORD dwCodecIndex, BOOL bVBR, DWORD dwPasses) {
  if (FAILED(ApplyCodecEnumerationMode(m_pCodecInfo, guidType, dwCodecIndex, bVBR, dwPasses))) return 0;
  DWORD count = 0;
  if (FAILED(m_pCodecInfo->GetCodecFormatCount(guidType, dwCodecIndex, &count))) return 0;
  return count;
}

DWORD CMsProfileLib::RefreshAudioFormatCounts(DWORD dwCodecIndex) {
  // Counting switches the codec through three modes, so it is done again only when another codec
  // is asked for. A cached hit leaves the codec's mode untouched; either way, callers must set the
  // mode they need afterwards.
  if (!m_bAudioCountsValid || dwCodecIndex != m_dwCountedAudioCodec) {
    m_dwCountedAudioCodec = dwCodecIndex;
    // The order VBR off, one pass, two passes is the order of the global numbering and must agree
    // with MapAudioFormatIndex.
    m_dwCbrFormatCount = CountCodecFormats(MEDIATYPE_Audio, dwCodecIndex, FALSE, 0);
    m_dwVbrOnePassFormatCount = CountCodecFormats(MEDIATYPE_Audio, dwCodecIndex, TRUE, 1);
    m_dwVbrTwoPassFormatCount = CountCodecFormats(MEDIATYPE_Audio, dwCodecIndex, TRUE, 2);
    m_bAudioCountsValid = TRUE;
  }
  return m_dwCbrFormatCount + m_dwVbrOnePassFormatCount + m_dwVbrTwoPassFormatCount;
}

DWORD CMsProfileLib::GetAudioCodecFormatCount(DWORD dwCodecIndex, DWORD* pdwCbr, DWORD* pdwVbrOnePass,
                                              DWORD* pdwVbrTwoPass) {
  DWORD total = RefreshAudioFormatCounts(dwCodecIndex);
  // Each count pointer may be null. The values come from the cache that the call above has just
  // brought up to date for this codec.
  if (pdwCbr) *pdwCbr = m_dwCbrFormatCount;
  if (pdwVbrOnePass) *pdwVbrOnePass = m_dwVbrOnePassFormatCount;
  if (pdwVbrTwoPass) *pdwVbrTwoPass = m_dwVbrTwoPassFormatCount;
  return total;
}

// Maps a global audio format index of the counted codec; false when it is
// not below the total.
static bool MapAudioFormatIndex(DWORD g, DWORD c, DWORD v1, DWORD v2, AudioFormatSlot* slot) {
  // With counts 10, 4 and 3, index 12 becomes 2 after the first subtraction and gives one pass,
  // local 2. Index 15 becomes 5, then 1, and gives two passes, local 1. Index 17 ends as 3, which
  // is not below 3, so it is refused.
  if (g < c) {
    *slot = {FALSE, 0, g};
    return true;
  }
  // Cannot wrap below zero, because g is at least c once the test above has failed.
  g -= c;
  if (g < v1) {
    *slot = {TRUE, 1, g};
    return true;
  }
  g -= v1;
  if (g < v2) {
    *slot = {TRUE, 2, g};
    return true;
  }
  return false;
}

HRESULT CMsProfileLib::GetAudioCodecFormatDesc(DWORD dwCodecIndex, DWORD dwFormatIndex, WCHAR* pwszDesc,
                                               DWORD* pcchDesc) {
  // Must run before the mapping, which reads the cached counts and would otherwise use those of
  // another codec.
  RefreshAudioFormatCounts(dwCodecIndex);
  AudioFormatSlot slot;
  if (!MapAudioFormatIndex(dwFormatIndex, m_dwCbrFormatCount, m_dwVbrOnePassFormatCount, m_dwVbrTwoPassFormatCount,
                           &slot))
    return E_NOTIMPL;
  // Set after the refresh, since counting may have left the codec in another mode, where the same
  // local index would describe a different format.
  HRESULT hr = ApplyCodecEnumerationMode(m_pCodecInfo, MEDIATYPE_Audio, dwCodecIndex, slot.bVBR, slot.dwPasses);
  if (FAILED(hr)) return hr;
  return QueryCodecFormatDesc(MEDIATYPE_Audio, dwCodecIndex, slot.dwLocal, pwszDesc, pcchDesc);
}

// The media type of one codec format into the caller's block. Without a
// block only the size needed is given; with one, the caller's size must
// hold the media type (the runtime refuses a smaller one and writes
// nothing), and the size needed is given back.
static HRESULT CopyCodecFormatMediaType(IWMCodecInfo3* pCodecInfo, REFGUID guidType, DWORD dwCodecIndex,
                                        DWORD dwFormatIndex, WM_MEDIA_TYPE* pType, DWORD* pcbType) {
  if (!pCodecInfo) return E_FAIL;
  CComPtr<IWMStreamConfig> config;
  HRESULT hr = pCodecInfo->GetCodecFormat(guidType, dwCodecIndex, dwFormatIndex, &config);
  // A success code without an object is turned into an error, so the pointer can be used below.
  if (SUCCEEDED(hr) && !config) hr = E_UNEXPECTED;
  CComQIPtr<IWMMediaProps> props;
  if (SUCCEEDED(hr)) {
    props = config.p;
    if (!props) hr = E_NOINTERFACE;
  }
  if (FAILED(hr)) return hr;
  if (!pType) return props->GetMediaType(nullptr, pcbType);
  return props->GetMediaType(pType, pcbType);
}

HRESULT CMsProfileLib::GetAudioCodecFormatMediaType(DWORD dwCodecIndex, DWORD dwFormatIndex, WM_MEDIA_TYPE* pType,
                                                    DWORD* pcbType) {
  // The size is needed in both uses: as output when only asking for the size, and as input and
  // output when copying.
  if (!pcbType) return E_INVALIDARG;
  RefreshAudioFormatCounts(dwCodecIndex);
  AudioFormatSlot slot;
  // An index outside the three blocks is passed on unchanged and under the mode currently set,
  // unlike GetAudioCodecFormatDesc, which answers E_NOTIMPL itself.
  DWORD local = dwFormatIndex;  // beyond the total: the runtime answers
  if (MapAudioFormatIndex(dwFormatIndex, m_dwCbrFormatCount, m_dwVbrOnePassFormatCount, m_dwVbrTwoPassFormatCount,
                          &slot)) {
    HRESULT hr = ApplyCodecEnumerationMode(m_pCodecInfo, MEDIATYPE_Audio, dwCodecIndex, slot.bVBR, slot.dwPasses);
    if (FAILED(hr)) return hr;
    local = slot.dwLocal;
  }
  return CopyCodecFormatMediaType(m_pCodecInfo, MEDIATYPE_Audio, dwCodecIndex, local, pType, pcbType);
}

HRESULT CMsProfileLib::GetVideoCodecFormatMediaType(DWORD dwCodecIndex, WM_MEDIA_TYPE* pType, DWORD* pcbType) {
  if (!pcbType) return E_INVALIDARG;
  // Format number 1, under whatever mode the codec was last given.
  return CopyCodecFormatMediaType(m_pCodecInfo, MEDIATYPE_Video, dwCodecIndex, 1, pType, pcbType);
}

HRESULT CMsProfileLib::FindAudioCodecFormatIndex(DWORD* pdwIndex, DWORD dwCodecIndex, DWORD dwChannels,
                                                 DWORD dwBitsPerSample, DWORD dwSamplesPerSec, DWORD dwKbps) {
  RefreshAudioFormatCounts(dwCodecIndex);
  // The refresh may have ended in a VBR mode, so VBR is switched off again before the first block
  // is walked.
  HRESULT hr = ApplyCodecEnumerationMode(m_pCodecInfo, MEDIATYPE_Audio, dwCodecIndex, FALSE, 0);
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < m_dwCbrFormatCount; ++i) {
    // Declared inside the loop so that each configuration is released before the next one is
    // fetched.
    CComPtr<IWMStreamConfig> config;
    hr = m_pCodecInfo->GetCodecFormat(MEDIATYPE_Audio, dwCodecIndex, i, &config);
    if (SUCCEEDED(hr) && !config) hr = E_UNEXPECTED;
    if (FAILED(hr)) return hr;
    CComQIPtr<IWMMediaProps> props(config.p);
    if (!props) return E_NOINTERFACE;
    DWORD cb = 0;
    // The first call asks only for the size, as the format block behind the record varies in
    // length; the second call fills the block.
    hr = props->GetMediaType(nullptr, &cb);
    if (FAILED(hr)) return hr;
    // At least a whole WM_MEDIA_TYPE is allocated, so that majortype can be read whatever size was
    // reported.
    auto* mt = static_cast<WM_MEDIA_TYPE*>(CoTaskMemAlloc(cb < sizeof(WM_MEDIA_TYPE) ? sizeof(WM_MEDIA_TYPE) : cb));
    if (!mt) return E_FAIL;
    hr = props->GetMediaType(mt, &cb);
    bool match = false;
    if (SUCCEEDED(hr) && mt->majortype == MEDIATYPE_Audio) {
      // Only a whole wave format inside the block is read.
      auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(
          WmMediaTypeFormat(mt, cb, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX) - sizeof(WORD)));
      // The rate is compared in whole kilobits, rounded down: 16000 bytes per second give 128, and
      // 8003 give 64024 / 1000 = 64. The first format that matches all four values wins.
      match = wfx && wfx->nChannels == dwChannels && wfx->wBitsPerSample == dwBitsPerSample &&
              wfx->nSamplesPerSec == dwSamplesPerSec && wfx->nAvgBytesPerSec * 8 / 1000 == dwKbps;
    }
    // Freed before the result is examined, so that the error, match and next-round paths all leave
    // no block behind.
    CoTaskMemFree(mt);
    if (FAILED(hr)) return hr;
    if (match) {
      if (pdwIndex) *pdwIndex = i;
      return S_OK;
    }
  }
  // No VBR-off format matched; *pdwIndex is left as it was.
  return E_FAIL;
}

DWORD CMsProfileLib::GetVideoUncompressFormatCount() { return static_cast<DWORD>(m_vecVideoFormats.size()); }

HRESULT CMsProfileLib::GetVideoUncompressFormatName(DWORD dwIndex, WCHAR* pwszText, DWORD cchText) {
  if (dwIndex >= m_vecVideoFormats.size()) return E_INVALIDARG;
  const VIDEO_UNCOMPRESS_FORMAT& f = *m_vecVideoFormats[dwIndex];
  // Tested before the text buffer, so a format of 8 bits or fewer gives E_NOTIMPL even when no
  // buffer was passed.
  if (f.wBitCount <= 8) return E_NOTIMPL;
  if (!pwszText || !cchText) return E_INVALIDARG;
  if (f.dwFourCC == 0) {
    // A 24-bit entry reads "RGB24". With _TRUNCATE a short buffer gets a cut but terminated text,
    // and the method still returns S_OK.
    _snwprintf_s(pwszText, cchText, _TRUNCATE, u"RGB%d", int(f.wBitCount));
    return S_OK;
  }
  if (f.dwFourCC == 3) return E_FAIL;  // bit fields have no short name
  // The characters are taken from the lowest byte upward: 0x32315659 holds 0x59, 0x56, 0x31, 0x32
  // and reads "YV12".
  _snwprintf_s(pwszText, cchText, _TRUNCATE, u"%c%c%c%c", int(static_cast<signed char>(f.dwFourCC & 0xFF)),
               int(static_cast<signed char>((f.dwFourCC >> 8) & 0xFF)),
               int(static_cast<signed char>((f.dwFourCC >> 16) & 0xFF)),
               int(static_cast<signed char>((f.dwFourCC >> 24) & 0xFF)));
  return S_OK;
}

DWORD CMsProfileLib::GetAudioUncompressFormatCount() { return static_cast<DWORD>(m_vecAudioFormats.size()); }

HRESULT CMsProfileLib::GetAudioUncompressFormat(DWORD dwIndex, AUDIO_UNCOMPRESS_FORMAT* pFormat) {
  // Before Initialize the table is empty, so every index is refused here.
  if (dwIndex >= m_vecAudioFormats.size()) return E_INVALIDARG;
  if (!pFormat) return E_POINTER;
  *pFormat = *m_vecAudioFormats[dwIndex];
  return S_OK;
}

// An empty 9.0 profile and its IWMProfile3 (held to the end of the build).
static HRESULT NewEmptyProfile(CComPtr<IWMProfileManager>& manager, CComPtr<IWMProfile>& profile,
                               CComPtr<IWMProfile3>& profile3) {
  HRESULT hr = CallWMCreateProfileManager(&manager);
  if (SUCCEEDED(hr) && !manager) hr = E_UNEXPECTED;
  // The profile is created for version 9.0, and the build fails if it does not offer IWMProfile3.
  if (SUCCEEDED(hr)) hr = manager->CreateEmptyProfile(WMT_VER_9_0, &profile);
  if (SUCCEEDED(hr) && !profile) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) hr = profile->QueryInterface(__uuidof(IWMProfile3), reinterpret_cast<void**>(&profile3));
  return hr;
}

// Names, numbers and adds a built stream.
static void AddNamedStream(BuildSteps& s, IWMProfile* profile, IWMStreamConfig* config, const WCHAR* name,
                           WORD number, bool connection) {
  // The first step that fails skips the rest. This also guards config, which may be null when the
  // stream could not be built.
  if (s.ok()) s.take(config->SetStreamName(name));
  if (s.ok() && connection) s.take(config->SetConnectionName(name));
  if (s.ok()) s.take(config->SetStreamNumber(number));
  // Adding comes last because the profile takes the configuration as it is at this moment; later
  // changes to config would need a reconfigure call on the profile.
  if (s.ok()) s.take(profile->AddStream(config));
}

// The PCM stream of a table entry.
static HRESULT MakePcmTableStream(IWMStreamConfig** ppConfig, IWMProfile* profile,
                                  const ASF_AUDIO_STREAM_SETTINGS* pAudio) {
  DWORD rate = 0;
  WORD channels = 0, bits = 0;
  // Reads the format table directly rather than m_vecAudioFormats, so it needs no object; the
  // index has the same meaning in both.
  HRESULT hr = GetPcmFormatEntry(pAudio->dwFormatIndex, &rate, &channels, &bits);
  if (hr != S_OK) return hr;
  return MakePcmAudioStream(ppConfig, profile, rate, channels, bits, pAudio->dwLanguage);
}

// The profile's name and description, then the hand-over when every step
// answered S_OK.
static HRESULT FinishProfile(BuildSteps& s, IWMProfile* profile, const WCHAR* pwszName,
                             const WCHAR* pwszDescription, IWMProfile** ppProfile) {
  if (s.ok()) s.take(profile->SetName(pwszName));
  if (s.ok()) s.take(profile->SetDescription(pwszDescription));
  // Tests exact, not ok(): after an S_FALSE anywhere in the build, *ppProfile stays unwritten even
  // if the returned code is a success. Callers should therefore preset it to null and check it.
  if (s.exact && ppProfile) {
    IWMProfile* out = nullptr;
    // The query adds a reference for the caller, so the profile outlives the smart pointers of the
    // build.
    if (SUCCEEDED(profile->QueryInterface(__uuidof(IWMProfile), reinterpret_cast<void**>(&out)))) *ppProfile = out;
  }
  return s.hr;
}

HRESULT CMsProfileLib::CreateWmvProfile(const ASF_VIDEO_STREAM_SETTINGS* pVideo,
                                        const ASF_AUDIO_STREAM_SETTINGS* pAudio, const WCHAR* pwszName,
                                        const WCHAR* pwszDescription, IWMProfile** ppProfile, DWORD dwFlags) {
  CComPtr<IWMProfileManager> manager;
  CComPtr<IWMProfile> profile;
  CComPtr<IWMProfile3> profile3;
  BuildSteps s;
  s.take(NewEmptyProfile(manager, profile, profile3));

  CComPtr<IWMStreamConfig> video;
  // Bit 0 asks for video and bit 1, tested below, for audio. With neither set, the result is a
  // profile with a name and description but no streams.
  if (s.ok() && (dwFlags & 1)) {
    // Reached only if video was requested, so pVideo may be null for other flags. The early return
    // is enough, as the smart pointers release the unfinished profile.
    if (!pVideo) return E_POINTER;
    if (pVideo->bUncompressed) {
      GUID subtype;
      DWORD compression = 0;
      WORD bits = 0;
      // For raw video this field carries the table index, not a time.
      s.take(GetRawVideoFormatEntry(pVideo->dwBufferWindow, &subtype, &compression, &bits));
      if (s.ok())
        s.take(MakeRawVideoStream(&video, profile, subtype, compression, bits, nullptr, 0, pVideo->dwWidth,
                                pVideo->dwHeight, pVideo->dwFrameRate, pVideo->dwLanguage));
    } else {
      DWORD mode = 0;
      // Types 0, 1 and 2 become WMVBR_MODE_QUALITY, WMVBR_MODE_PEAK and WMVBR_MODE_UNCONSTRAINED.
      // Without VBR, or with a larger type, the mode stays 0, while bVBR is still passed on as
      // given.
      if (pVideo->bVBR && pVideo->dwVBRType <= 2) mode = pVideo->dwVBRType + 1;
      // Takes the complexity mode last given to SetComplexityMode, or 1 when it was never called.
      s.take(MakeCodecVideoStream(&video, m_pCodecInfo, profile, pVideo->dwCodecIndex, pVideo->dwBitrate,
                                pVideo->dwBufferWindow, pVideo->dwWidth, pVideo->dwHeight, pVideo->dwFrameRate,
                                pVideo->dwQuality, pVideo->dwMaxKeyFrameSpacing, pVideo->bVBR, mode,
                                pVideo->dwVBRQuality, pVideo->dwPeakBitrate, pVideo->dwPeakBufferWindow,
                                pVideo->dwLanguage, m_dwComplexityMode));
    }
    // Called even when building the stream failed; each step inside then does nothing and s keeps
    // the error.
    AddNamedStream(s, profile, video, u"Video", 1, true);
  }

  CComPtr<IWMStreamConfig> audio;
  if (s.ok() && (dwFlags & 2)) {
    if (!pAudio) return E_POINTER;
    if (pAudio->bPCM) {
      s.take(MakePcmTableStream(&audio, profile, pAudio));
    } else {
      // Here dwFormatIndex is the global index, so the counts of this codec must be current before
      // it is split into mode and local index.
      RefreshAudioFormatCounts(pAudio->dwCodecIndex);
      AudioFormatSlot slot;
      if (!MapAudioFormatIndex(pAudio->dwFormatIndex, m_dwCbrFormatCount, m_dwVbrOnePassFormatCount,
                               m_dwVbrTwoPassFormatCount, &slot))
        s.take(E_INVALIDARG);
      else
        s.take(MakeCodecAudioStream(&audio, m_pCodecInfo, profile, pAudio->dwBufferWindow, pAudio->dwCodecIndex,
                                    slot.dwLocal, slot.bVBR, slot.dwPasses, pAudio->dwLanguage));
    }
    // Number 2 also when the profile has no video stream.
    AddNamedStream(s, profile, audio, u"Audio", 2, true);
  }
  return FinishProfile(s, profile, pwszName, pwszDescription, ppProfile);
}

HRESULT CMsProfileLib::CreateAudioVideoProfile(const ASF_VIDEO_STREAM_SETTINGS* pVideo,
                                               const ASF_AUDIO_STREAM_SETTINGS* pAudio, const WCHAR* pwszName,
                                               const WCHAR* pwszDescription, IWMProfile** ppProfile) {
  // 3 sets both stream bits, so both settings pointers must be given.
  return CreateWmvProfile(pVideo, pAudio, pwszName, pwszDescription, ppProfile, 3);
}

// Differs from CreateWmvProfile with only the audio bit: the codec format number is pass-coded,
// the stream gets number 1, and no connection name is set.
HRESULT CMsProfileLib::CreateAudioOnlyProfile(const ASF_AUDIO_STREAM_SETTINGS* pAudio, const WCHAR* pwszName,
                                              const WCHAR* pwszDescription, IWMProfile** ppProfile) {
  CComPtr<IWMProfileManager> manager;
  CComPtr<IWMProfile> profile;
  CComPtr<IWMProfile3> profile3;
  BuildSteps s;
  s.take(NewEmptyProfile(manager, profile, profile3));
  CComPtr<IWMStreamConfig> audio;
  if (s.ok()) {
    if (!pAudio) return E_POINTER;
    if (pAudio->bPCM) {
      s.take(MakePcmTableStream(&audio, profile, pAudio));
    } else {
      // Pass-coded format number: passes * 5000 + local index.
      DWORD n = pAudio->dwFormatIndex;
      // 5003 gives one pass and local index 3, 10002 gives two passes and local index 2, and 7
      // gives VBR off with local index 7. The cached counts are not consulted on this path.
      DWORD passes = n / kPassCodeStep;
      s.take(MakeCodecAudioStream(&audio, m_pCodecInfo, profile, pAudio->dwBufferWindow, pAudio->dwCodecIndex,
                                  n % kPassCodeStep, passes ? TRUE : FALSE, passes, pAudio->dwLanguage));
    }
    AddNamedStream(s, profile, audio, u"Audio", 1, false);
  }
  // Also runs after a failed step, when it skips the naming and the hand-over and just returns the
  // error.
  return FinishProfile(s, profile, pwszName, pwszDescription, ppProfile);
}
