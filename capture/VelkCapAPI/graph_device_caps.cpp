// The capture object's source capability table, its checks, the
// supported-value list queries and the input frame rate.
#include <ks.h>
#include <ksmedia.h>
#include <velk_card_props.h>

#include <atlbase.h>

#include <new>
#include <type_traits>
#include <vector>

#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

// CheckVideoFormat accepts this value for whatever input is given, and GetVideoFormatClass returns
// it for audio sources 0x8 and 0x80. It is a single bit too, so it has to be tested before the
// format mask, which would otherwise decide it.
constexpr DWORD kAutomatic = 0x10000000;

// Clearing the lowest set bit leaves zero only for a power of two: 0x10 & 0x0F is 0, while 0x18 &
// 0x17 leaves 0x10. Zero is refused separately because it would pass that test.
bool OneBit(DWORD v) { return v && !(v & (v - 1)); }

// Position 0 to 7 of a one-bit audio source, or -1.
int AudioSourcePosition(DWORD audioSource) {
  // The upper limit keeps the result within 0 to 7, since CheckAudioSamplingRate uses it directly
  // as an index into m_dwSamplingRateMask.
  if (!OneBit(audioSource) || audioSource > 0x80) return -1;
  // Counts the shifts that bring the bit down to bit 0: 0x20 takes five and gives 5. The loop ends
  // because OneBit has already ruled out zero.
  int n = 0;
  while (!(audioSource & 1)) audioSource >>= 1, ++n;
  return n;
}

// The two-call protocol of the list queries. `fetch(list, &count)` asks the
// card for the number of entries with a null list, then for the entries into
// a list of that room. The caller's *pdwNum is the room of its array: an array
// too small gets CAP_EC_INVALID_PARAM and the count, and nothing written.
template <typename T, typename C, typename Fetch, typename Convert>
LONG ListQuery(CCardInfo* card, DWORD* pdwSupported, DWORD* pdwNum, bool needOne, Fetch fetch, Convert convert) {
  // The fetch lambdas dereference the card without a test of their own, so this check has to stay
  // ahead of both fetch calls.
  if (!card) return CAP_EC_UNKNOWN_ERROR;
  if (!pdwNum) return CAP_EC_INVALID_PARAM;
  // Saved now because *pdwNum is overwritten with the card's count before the room is compared.
  DWORD room = *pdwNum;
  C count = 0;
  if (!fetch(static_cast<T*>(nullptr), &count)) return CAP_EC_UNKNOWN_ERROR;
  // Applies only to signed counts: a negative one would become a huge DWORD and then the size of
  // the list.
  if constexpr (std::is_signed_v<C>) {
    if (count < 0) return CAP_EC_UNKNOWN_ERROR;
  }
  DWORD n = static_cast<DWORD>(count);
  *pdwNum = n;
  // A null list is the caller's count query and ends here. It succeeds for a count of zero even
  // with needOne set, because that test comes later.
  if (!pdwSupported) return CAP_EC_SUCCESS;
  // With needOne an empty list is an error. Without it, the n == 0 return below reports success
  // and the card is not asked a second time.
  if (needOne && n < 1) return CAP_EC_INVALID_PARAM;
  if (room < n) return CAP_EC_INVALID_PARAM;
  if (n == 0) return CAP_EC_SUCCESS;
  std::vector<T> list;
  try {
    // The size comes from the card, so a failed allocation is turned into a return code here
    // instead of leaving as an exception.
    list.resize(n);
  } catch (const std::bad_alloc&) {
    return CAP_EC_OUT_OF_RESOURCE;
  }
  // The second fetch receives the list's room in the same variable the card reports through. The
  // copy below runs to n, the size of the list and the number already given to the caller.
  count = static_cast<C>(n);
  if (!fetch(list.data(), &count)) return CAP_EC_UNKNOWN_ERROR;
  // Runs only after the second fetch has succeeded, so a failing card leaves the caller's array
  // untouched, although *pdwNum has already changed.
  for (DWORD i = 0; i < n; ++i) pdwSupported[i] = convert(list[i]);
  return CAP_EC_SUCCESS;
}

}  // namespace

// ---- the table ------------------------------------------------------------

LONG CCaptureDeviceGraph::SetCapVideoSourceSetting(DWORD dwVideoSource, CapVideoSourceSetting setting) {
  // Only the index is checked. The setting is stored as given, so a caller such as
  // SetVideoResolutionIndexForm has to check its contents first.
  if (dwVideoSource >= kVideoSources) return CAP_EC_INVALID_PARAM;
  m_CapSourceSetting[dwVideoSource] = setting;
  return CAP_EC_SUCCESS;
}

// An index out of range gives a value-initialised setting instead of an error, and a null pointer
// is ignored. SetVideoResolutionIndexForm reads the whole setting here, changes one member and
// stores it back.
void CCaptureDeviceGraph::GetCapVideoSourceSetting(DWORD dwVideoSource, CapVideoSourceSetting* pSetting) const {
  if (!pSetting) return;
  *pSetting = dwVideoSource < kVideoSources ? m_CapSourceSetting[dwVideoSource] : CapVideoSourceSetting{};
}

// Group 0 marks an input as unavailable. FillCapabilityTable leaves it for inputs without a row
// and stores it for an input excluded under the current capture type, and the SetVideoSource forms
// refuse such inputs through this check.
LONG CCaptureDeviceGraph::CheckVideoSourceIndex(DWORD dwVideoSource) const {
  return dwVideoSource < kVideoSources && m_dwSourceGroup[dwVideoSource] != 0 ? CAP_EC_SUCCESS
                                                                              : CAP_EC_INVALID_PARAM;
}

// Equality of the table's group numbers is the whole test. SetVideoSourceGroupForm uses the answer
// to choose between switching the crossbar and rebuilding the capture device.
BOOL CCaptureDeviceGraph::IsSameSourceType(DWORD dwSourceA, DWORD dwSourceB) const {
  if (dwSourceA >= kVideoSources || dwSourceB >= kVideoSources) return FALSE;
  return m_dwSourceGroup[dwSourceA] == m_dwSourceGroup[dwSourceB];
}

// The mask holds one bit per audio source the input offers. A result of 0 stands both for an input
// without audio sources and for an index out of range.
DWORD CCaptureDeviceGraph::GetSourceFormatMask(DWORD dwVideoSource) const {
  return dwVideoSource < kVideoSources ? m_dwAudioSourceMask[dwVideoSource] : 0;
}

// A null pointer is tolerated: nothing is written and the result is still success.
LONG CCaptureDeviceGraph::GetCurrentSourceFormatMask(DWORD* pdwMask) {
  if (pdwMask) *pdwMask = GetSourceFormatMask(m_dwVideoSource);
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::CheckSourceFormat(DWORD dwVideoSource, DWORD dwAudioSource) const {
  // This value passes before the input or its mask is looked at.
  if (dwAudioSource == static_cast<DWORD>(-1)) return CAP_EC_SUCCESS;
  DWORD mask = GetSourceFormatMask(dwVideoSource);
  // Zero suits only an input with an empty mask. It has to be handled before the one-bit test,
  // which would refuse it as an invalid parameter.
  if (dwAudioSource == 0) return mask == 0 ? CAP_EC_SUCCESS : CAP_EC_UNSUPPORTED;
  // Malformed values and unoffered ones get different codes. With a mask of 0x5, 0x4 passes, 0x2
  // is unsupported and 0x6 is invalid because it has two bits.
  if (!OneBit(dwAudioSource)) return CAP_EC_INVALID_PARAM;
  if (!(mask & dwAudioSource)) return CAP_EC_UNSUPPORTED;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::CheckAudioSamplingRate(DWORD dwAudioSource, DWORD dwSamplingRateCode) const {
  // The two special values of CheckSourceFormat name no single audio source and so no mask entry.
  // Tested here, they give unsupported; the position test below would call them invalid.
  if (dwAudioSource == 0 || dwAudioSource == static_cast<DWORD>(-1)) return CAP_EC_UNSUPPORTED;
  int position = AudioSourcePosition(dwAudioSource);
  if (position < 0) return CAP_EC_INVALID_PARAM;
  // Rates belong to the audio source, not to the video input: 0x8 reads entry 3.
  DWORD mask = m_dwSamplingRateMask[position];
  // A zero code is accepted only when the audio source lists no rates; otherwise the caller has to
  // name one.
  if (dwSamplingRateCode == 0) return mask != 0 ? CAP_EC_INVALID_PARAM : CAP_EC_SUCCESS;
  if (!OneBit(dwSamplingRateCode)) return CAP_EC_INVALID_PARAM;
  if (!(mask & dwSamplingRateCode)) return CAP_EC_UNSUPPORTED;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::CheckVideoFormat(DWORD dwVideoSource, DWORD dwVideoFormatCode) const {
  if (dwVideoFormatCode == kAutomatic) return CAP_EC_SUCCESS;
  if (!OneBit(dwVideoFormatCode)) return CAP_EC_INVALID_PARAM;
  // An index out of range gets an empty mask, so a one-bit format code for it comes back as
  // unsupported, not as invalid.
  DWORD mask = dwVideoSource < kVideoSources ? m_dwVideoFormatMask[dwVideoSource] : 0;
  if (!(mask & dwVideoFormatCode)) return CAP_EC_UNSUPPORTED;
  return CAP_EC_SUCCESS;
}

// Depends on the argument alone, not on the table. Values not listed, such as 0, 0x40 or a
// combination of bits, give -1.
DWORD CCaptureDeviceGraph::GetVideoFormatClass(DWORD dwAudioSource) {
  switch (dwAudioSource) {
    case 0x1: case 0x2: case 0x4: case 0x10: case 0x20:
      return 4;
    case 0x8: case 0x80:
      return kAutomatic;
    default:
      return static_cast<DWORD>(-1);
  }
}

// ---- list queries ---------------------------------------------------------

LONG CCaptureDeviceGraph::GetVideoSourceSupported(DWORD* pdwSupported, DWORD* pdwNum) {
  // The lambda uses this local copy, and ListQuery tests the same pointer for null before it calls
  // the lambda.
  CCardInfo* card = m_pCardInfo;
  int32_t group = static_cast<int32_t>(m_dwCaptureType);
  return ListQuery<int32_t, int32_t>(
      card, pdwSupported, pdwNum, false,
      [&](int32_t* list, int32_t* c) { return card->GetVideoSourceSupported(group, list, c); },
      [](int32_t v) { return static_cast<DWORD>(v); });
}

LONG CCaptureDeviceGraph::GetAudioSourceSupportedEx(DWORD dwVideoSource, DWORD* pdwSupported) {
  // Answers from the table with a single mask, so there is neither a count nor a second call, and
  // it works without a card.
  if (!pdwSupported || dwVideoSource >= kVideoSources) return CAP_EC_INVALID_PARAM;
  *pdwSupported = m_dwAudioSourceMask[dwVideoSource];
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoResolutionSupported(DWORD dwVideoSource, DWORD dwVideoFormat, DWORD* pdwSupported,
                                                      DWORD* pdwNum) {
  CCardInfo* card = m_pCardInfo;
  int32_t source = static_cast<int32_t>(dwVideoSource), format = static_cast<int32_t>(dwVideoFormat);
  // Sizes go back to the caller as indexes through ToIndex, since the output array holds one DWORD
  // per entry.
  return ListQuery<VideoSize, int32_t>(
      card, pdwSupported, pdwNum, false,
      [&](VideoSize* list, int32_t* c) { return card->GetVideoResolutionSupported(source, format, list, c); },
      [](VideoSize v) { return static_cast<DWORD>(v.ToIndex()); });
}

LONG CCaptureDeviceGraph::GetVideoInputFrameRateSupportedEx(DWORD dwVideoSource, DWORD dwVideoFormat,
                                                            DWORD dwVideoResolution, DWORD* pdwSupported,
                                                            DWORD* pdwNum) {
  CCardInfo* card = m_pCardInfo;
  int32_t source = static_cast<int32_t>(dwVideoSource), format = static_cast<int32_t>(dwVideoFormat);
  // Callers pass a resolution index while the card is asked with a size, so it is translated once
  // for both fetch calls.
  VideoSize size = GetVideoResolutionSize(static_cast<int32_t>(dwVideoResolution));
  // This card call counts in uint32_t, so ListQuery's negative-count branch is not compiled in.
  return ListQuery<FrameRate, uint32_t>(
      card, pdwSupported, pdwNum, false,
      [&](FrameRate* list, uint32_t* c) {
        return card->GetVideoInputFrameRateSupportedEx(source, format, size, list, c);
      },
      [](FrameRate r) { return static_cast<DWORD>(r.rate); });
}

LONG CCaptureDeviceGraph::GetVideoInputFrameRateSupported(DWORD* pdwFrameRates, DWORD* pdwNum) {
  DWORD format = 0, resolution = 0;
  GetVideoFormat(&format);
  GetVideoResolution(&resolution);
  // Asks for the current input, format and resolution, so the answer can change whenever one of
  // them does.
  return GetVideoInputFrameRateSupportedEx(m_dwVideoSource, format, resolution, pdwFrameRates, pdwNum);
}

LONG CCaptureDeviceGraph::GetAudioSamplingRateSupported(DWORD dwAudioSource, DWORD* pdwSupported, DWORD* pdwNum) {
  CCardInfo* card = m_pCardInfo;
  int32_t audioSource = static_cast<int32_t>(dwAudioSource);
  // Passes needOne, so a caller that supplies an array gets an error instead of an empty list.
  return ListQuery<int32_t, int32_t>(
      card, pdwSupported, pdwNum, true,
      [&](int32_t* list, int32_t* c) { return card->GetAudioSamplingRateSupported(audioSource, list, c); },
      [](int32_t v) { return static_cast<DWORD>(v); });
}

LONG CCaptureDeviceGraph::GetVideoResolutionRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat,
                                                           ResolutionRangeInfo* pInfo) {
  (void)dwVideoSource;
  (void)dwVideoFormat;
  // The caller has to set dwVersion to 1 before the call; the structure is otherwise left
  // unwritten.
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  // Whatever the input and format, the answer is success with no range: bRange is 0 and so are the
  // limits.
  pInfo->bRange = 0;
  pInfo->dwWidthMin = pInfo->dwWidthMax = pInfo->dwHeightMin = pInfo->dwHeightMax = 0;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoInputFrameRateRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat,
                                                               DWORD dwWidth, DWORD dwHeight,
                                                               FrameRateRangeInfo* pInfo) {
  (void)dwVideoSource;
  (void)dwVideoFormat;
  (void)dwWidth;
  (void)dwHeight;
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  // As with the resolution range, the arguments do not influence the answer: bRange 0 and zero
  // limits.
  pInfo->bRange = 0;
  pInfo->dwFramerateMin = pInfo->dwFramerateMax = 0;
  return CAP_EC_SUCCESS;
}

// ---- input frame rate -----------------------------------------------------

LONG CCaptureDeviceGraph::SetVideoInputFrameRate(DWORD dwFrameRate) {
  // The rate can be changed only while the run mode is RUNMODE_NULL.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_pCardInfo) return CAP_EC_UNKNOWN_ERROR;
  DWORD resolution = 0;
  GetVideoResolution(&resolution);
  VideoSize size = GetVideoResolutionSize(static_cast<int32_t>(resolution));
  // The rate is tested against the input and resolution current at this moment, so both have to be
  // chosen before it.
  if (!m_pCardInfo->IsVideoFrameRateSupported(static_cast<int32_t>(m_dwVideoSource), size,
                                              static_cast<int32_t>(dwFrameRate)))
    return CAP_EC_INVALID_PARAM;
  // A nonzero m_dwFrameRate makes GetVideoInputFrameRate return the chosen rate without asking the
  // card.
  m_dwFrameRate = m_dwFixFrameRate = dwFrameRate;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoInputFrameRate(DWORD* pdwFrameRate) {
  if (!pdwFrameRate) return CAP_EC_INVALID_PARAM;
  if (m_dwFrameRate) {
    *pdwFrameRate = m_dwFrameRate;
    return CAP_EC_SUCCESS;
  }
  // Starting from -1 means neither preference below applies if GetVideoFormat writes nothing; a
  // start of 0 would select 2997.
  DWORD format = static_cast<DWORD>(-1), resolution = 0;
  GetVideoFormat(&format);
  GetVideoResolution(&resolution);
  if (!m_pCardInfo) return CAP_EC_UNKNOWN_ERROR;
  int32_t source = static_cast<int32_t>(m_dwVideoSource);
  VideoSize size = GetVideoResolutionSize(static_cast<int32_t>(resolution));
  uint32_t count = 0;
  // An empty list counts as failure here, because the first entry is used below as the default.
  if (!m_pCardInfo->GetVideoInputFrameRateSupported(source, size, nullptr, &count) || count == 0)
    return CAP_EC_UNKNOWN_ERROR;
  std::vector<FrameRate> rates(count);
  if (!m_pCardInfo->GetVideoInputFrameRateSupported(source, size, rates.data(), &count)) return CAP_EC_UNKNOWN_ERROR;
  // The first rate of the card's list stands unless the format has a preferred rate that is also
  // listed.
  DWORD result = static_cast<DWORD>(rates[0].rate);
  auto offers = [&](int32_t rate) {
    for (const FrameRate& r : rates)
      if (r.rate == rate) return true;
    return false;
  };
  // Rates are in hundredths of a frame per second. For a list of 6000, 2997, format 0 gives 2997,
  // while format 1 stays at 6000 because 2500 is not offered.
  if (format == 0 && offers(2997)) result = 2997;
  else if (format == 1 && offers(2500)) result = 2500;
  *pdwFrameRate = result;
  return CAP_EC_SUCCESS;
}

// ---- analog SD input ------------------------------------------------------

BOOL CCaptureDeviceGraph::GetSDVideoInfo(VideoInfo* pVideoInfo) {
  if (!pVideoInfo || !m_spVideoCapture) return FALSE;
  CComPtr<IKsPropertySet> props;
  if (FAILED(m_spVideoCapture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props))) || !props)
    return FALSE;
  DWORD support = 0;
  // The property is read only if the driver reports that it supports getting it.
  if (FAILED(props->QuerySupported(PROPSETID_VIDCAP_VIDEODECODER, velk::cardprops::kDecoderStatus, &support)) ||
      !(support & KSPROPERTY_SUPPORT_GET))
    return FALSE;
  BYTE status[32] = {};  // KSPROPERTY_VIDEODECODER_STATUS_S: header, NumberOfLines, SignalLocked
  DWORD returned = 0;
  if (FAILED(props->Get(PROPSETID_VIDCAP_VIDEODECODER, velk::cardprops::kDecoderStatus, status, sizeof status, status,
                        sizeof status, &returned)))
    return FALSE;
  ULONG lines = 0;
  // The line count directly follows the property header. Copying it out avoids reading a ULONG
  // through a pointer into a byte array.
  std::memcpy(&lines, status + velk::cardprops::kKsPropertySize, sizeof lines);
  // The count includes lines that carry no picture, so 525 total lines become 480 picture lines,
  // interlaced at 29.97 frames per second.
  if (lines == 525) {
    pVideoInfo->dwWidth = 720, pVideoInfo->dwHeight = 480, pVideoInfo->bProgressive = 0;
    pVideoInfo->dwFormat = 0, pVideoInfo->dwFramerate = 2997;
    return TRUE;
  }
  // The 625-line case gives 576 picture lines at 25 frames per second and format 1.
  if (lines == 625) {
    pVideoInfo->dwWidth = 720, pVideoInfo->dwHeight = 576, pVideoInfo->bProgressive = 0;
    pVideoInfo->dwFormat = 1, pVideoInfo->dwFramerate = 2500;
    return TRUE;
  }
  // Any other line count returns FALSE and leaves *pVideoInfo as the caller passed it.
  return FALSE;
}

}  // namespace VelkCapAPI
