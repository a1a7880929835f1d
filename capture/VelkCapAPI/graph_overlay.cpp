// Overlays of the video processor: text, time and image overlays remembered
// with their remaining time so that a rebuilt graph shows them again, the
// extended text, the marquee, the media-content items and the
// device-context picture.
#include <cmath>
#include <cstring>
#include <new>

#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

// A duration of this value means the overlay has no end. The remembered times hold it as -1, since
// they are signed.
constexpr DWORD kNoEnd = 0xFFFFFFFFu;
constexpr DWORD kMarqueeKind = 7;
// The caller's ids are shifted before they reach the processor: marquee 5 becomes item 105 and
// extended text 5 becomes 205. Marquee ids below 100 keep the two ranges apart.
constexpr DWORD kMarqueeIdBase = 100;
constexpr DWORD kTextExIdBase = 200;

// Seconds still to show, rounded up: a part of a second left is shown for a
// whole one instead of being handed on as 0, which the processor reads as
// "hide" (overlays) or "no end" (media content).
DWORD SecondsLeft(double seconds) {
  // Zero comes back only for a time that is used up, so callers drop expired entries before they
  // ask.
  if (seconds <= 0) return 0;
  const double up = std::ceil(seconds);
  // The cap stays one below kNoEnd, so that a very long finite time does not turn into one without
  // end. 2.3 seconds gives 3, and exactly 2.0 stays 2.
  return up >= double(kNoEnd - 1) ? kNoEnd - 1 : static_cast<DWORD>(up);
}

}  // namespace

// Exchanges the lowest and the third byte, keeps the second and drops the top one: 0x00112233
// becomes 0x00332211. Applied twice it gives back the low 24 bits.
DWORD CCaptureDeviceGraph::SwapColorRB(DWORD dwColor) {
  return ((dwColor >> 16) & 0xFF) | (dwColor & 0xFF00) | ((dwColor & 0xFF) << 16);
}

// ---- overlays remembered for a rebuild ------------------------------------

LONG CCaptureDeviceGraph::GetOverlayProperty(DWORD dwKind, OverlayInfo* pInfo) {
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spOverlay) return CAP_EC_UNKNOWN_ERROR;
  return m_spOverlay->GetOverlayProperty(dwKind, pInfo);
}

// Hands the property to the processor and remembers it for ReapplyOverlays. The processor's own
// result is returned unchanged.
LONG CCaptureDeviceGraph::SetOverlayProperty(DWORD dwKind, OverlayInfo info) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spOverlay) return CAP_EC_UNKNOWN_ERROR;
  const HRESULT hr = m_spOverlay->SetOverlayProperty(dwKind, info);
  // Nothing is remembered unless the processor took the property. The test of dwKind also guards
  // both arrays, so a kind beyond them still reaches the processor but leaves no trace here.
  if (SUCCEEDED(hr) && dwKind < kOverlayKinds) {
    // Disabling a kind sets its remaining time to 0, which is what makes ReapplyOverlays pass over
    // it.
    if (info.bEnableOverlay)
      m_OverlayInfo[dwKind] = info;
    else
      m_llOverlayRemain[dwKind] = 0;
  }
  return hr;
}

LONGLONG CCaptureDeviceGraph::GetOverlayCounter() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// The kind's time from a duration in seconds (-1 no end).
static void RememberDuration(LONGLONG& remain, LONGLONG& measured, DWORD dwDuration, LONGLONG freq, LONGLONG now) {
  // Times are kept in counter ticks, not seconds: 10 seconds at 10,000,000 ticks per second are
  // stored as 100,000,000. A duration of 0 gives 0, which counts as not shown.
  remain = dwDuration == kNoEnd ? -1 : static_cast<LONGLONG>(dwDuration) * freq;
  // The remaining time holds from this moment on; ReapplyOverlays subtracts the ticks that have
  // passed since.
  measured = now;
}

// Shows the text first and stores it afterwards, so a refused text does not replace the remembered
// one. With bRemember off the processor shows the text but a rebuild does not know of it.
LONG CCaptureDeviceGraph::OverlayText(LPCWSTR lpText, DWORD dwDuration, BOOL bRemember) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spOverlay) return CAP_EC_UNKNOWN_ERROR;
  const HRESULT hr = m_spOverlay->OverlayText(lpText, dwDuration);
  if (FAILED(hr) || !bRemember) return hr;
  // A null text leaves the remembered string as it is, and only its time is renewed below.
  if (lpText) {
    try {
      m_strOverlayText = lpText;
    } catch (const std::bad_alloc&) {
      return CAP_EC_UNKNOWN_ERROR;
    }
  }
  // Index 0 is the text, 1 the time and 2 the image. ReapplyOverlays picks the call to repeat by
  // the same index, so the numbers must agree.
  RememberDuration(m_llOverlayRemain[0], m_llOverlayMeasured[0], dwDuration, m_liCounterFrequency.QuadPart,
                   GetOverlayCounter());
  return hr;
}

// Works like OverlayText, but remembers a format number instead of a string, so nothing has to be
// allocated.
LONG CCaptureDeviceGraph::OverlayTime(DWORD dwFormat, DWORD dwDuration, BOOL bRemember) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spOverlay) return CAP_EC_UNKNOWN_ERROR;
  const HRESULT hr = m_spOverlay->OverlayTime(dwFormat, dwDuration);
  if (FAILED(hr) || !bRemember) return hr;
  m_dwOverlayTimeFormat = dwFormat;
  RememberDuration(m_llOverlayRemain[1], m_llOverlayMeasured[1], dwDuration, m_liCounterFrequency.QuadPart,
                   GetOverlayCounter());
  return hr;
}

LONG CCaptureDeviceGraph::OverlayImage(LPCWSTR lpFileName, DWORD dwImageType, DWORD dwDuration, BOOL bRemember) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spOverlay) return CAP_EC_UNKNOWN_ERROR;
  const HRESULT hr = m_spOverlay->OverlayImage(lpFileName, dwImageType, dwDuration);
  if (FAILED(hr) || !bRemember) return hr;
  // The path is copied because the caller's string need not outlive this call, while a rebuild may
  // come much later. An unchanged path skips the allocation.
  if (lpFileName && m_strOverlayImage != lpFileName) {
    try {
      m_strOverlayImage = lpFileName;
    } catch (const std::bad_alloc&) {
      return CAP_EC_UNKNOWN_ERROR;
    }
    m_dwOverlayImageType = dwImageType;
  }
  RememberDuration(m_llOverlayRemain[2], m_llOverlayMeasured[2], dwDuration, m_liCounterFrequency.QuadPart,
                   GetOverlayCounter());
  return hr;
}

// Reads the text settings of slot 0, replaces the fields the caller controls and writes the result
// back. Unlike the plain text overlay, nothing is stored in this object.
LONG CCaptureDeviceGraph::OverlayTextEx(CapOverlayTextInfo* pInfo, BOOL bRemember) {
  (void)bRemember;  // texts of slot 0 go with the graph
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  // The caller's record is version 1, while the processor's record filled below is version 2; the
  // two numbers are independent.
  if (pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  if (!m_spOverlayTextEx) return CAP_EC_UNKNOWN_ERROR;
  VLQ_VIDEOPROC_TEXT_INFO text = {};
  text.dwVersion = 2;
  // The result is not checked: if the read fails, the fields not set below keep whatever the
  // record then holds, normally the zeros it started with.
  m_spOverlayTextEx->GetTextOverlay(0, &text);
  // Set again because the read above may have written over the whole record.
  text.dwVersion = 2;
  text.bEnable = pInfo->bEnableOverlay;
  text.dwFontColor = pInfo->dwFontColor;
  text.dwTransparency = pInfo->dwTransparency;
  text.dwXPos = pInfo->Position.dwXPos;
  text.dwYPos = pInfo->Position.dwYPos;
  text.dwAlignment = pInfo->Position.dwAlignment;
  // The value after the position is handed on in the processor's ninth field.
  text.dwBackColor = pInfo->dwFontSize;
  return m_spOverlayTextEx->SetTextOverlay(0, pInfo->lpText, pInfo->dwDuration, pInfo->dwID + kTextExIdBase, 1, &text);
}

// ---- marquee ---------------------------------------------------------------

BOOL CCaptureDeviceGraph::IsValidMarqueeInfo(const CapMarqueeInfo* pInfo) {
  // A marquee is valid if its start lies inside the final picture. At 1920 by 1080 that means 0 to
  // 1919 across and 0 to 1079 down.
  if (!pInfo || pInfo->dwVersion != 1) return FALSE;
  DWORD width = 0, height = 0;
  GetFinalResolution(&width, &height);
  // This must come before the subtraction: the sizes are unsigned, so 0 - 1 would wrap to the
  // largest value and let every position pass.
  if (width == 0 || height == 0) return FALSE;
  return pInfo->dwXPos <= width - 1 && pInfo->dwYPos <= height - 1;
}

LONG CCaptureDeviceGraph::OverlayMarquee(CapMarqueeInfo* pInfo) {
  // The record is checked before the run state, so a bad record is reported as such even when
  // nothing runs.
  if (!pInfo || !IsValidMarqueeInfo(pInfo)) return CAP_EC_INVALID_PARAM;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spOverlayMarquee) return CAP_EC_UNKNOWN_ERROR;

  VLQ_VIDEOPROC_MARQUEE_INFO marquee = {};
  marquee.dwVersion = pInfo->dwVersion;
  marquee.wszMarquee = pInfo->wszMarquee;
  marquee.dwXPos = pInfo->dwXPos;
  marquee.dwYPos = pInfo->dwYPos;
  marquee.dwDirection = pInfo->dwDirection;
  marquee.hFont = pInfo->hFont;
  // The three colours change their byte order here, while OverlayTextEx hands its font colour on
  // as it is.
  marquee.dwFontColor = SwapColorRB(pInfo->dwFontColor);
  marquee.dwEdgeColor = SwapColorRB(pInfo->dwEdgeColor);
  marquee.dwBKColor = SwapColorRB(pInfo->dwBKColor);
  marquee.dwEdgeWeight = pInfo->dwEdgeWeight;
  marquee.dwTransparency = pInfo->dwTransparency;
  marquee.dwStartTime = pInfo->dwStartTime;
  marquee.dwDuration = pInfo->dwDuration;
  marquee.dwSpeedByPixels = pInfo->dwSpeedByPixels;
  const DWORD item = pInfo->dwID + kMarqueeIdBase;

  // Hidden while it changes, then shown as the caller asks.
  VLQ_VIDEOPROC_OVERLAY_STATE state = {};
  state.dwVersion = 1;
  // If the state cannot be read, hiding is skipped and the marquee is still added.
  if (SUCCEEDED(m_spOverlayMarquee->GetOverlayState(item, &state))) {
    state.bVisible = 0;
    m_spOverlayMarquee->SetOverlayState(item, kMarqueeKind, &state);
  }
  // Without a text the item's content stays as it is, so a caller can show or hide an existing
  // marquee by id alone.
  if (pInfo->wszMarquee) {
    const HRESULT hr = m_spOverlayMarquee->AddOverlay(item, kMarqueeKind, &marquee, 1);
    if (FAILED(hr)) return hr;
  }
  // The state is read afresh, because adding the overlay may have changed it since the first read.
  state = {};
  state.dwVersion = 1;
  if (SUCCEEDED(m_spOverlayMarquee->GetOverlayState(item, &state))) {
    state.bVisible = pInfo->bEnableMarquee;
    m_spOverlayMarquee->SetOverlayState(item, kMarqueeKind, &state);
  }
  return CAP_EC_SUCCESS;
}

// ---- media content ---------------------------------------------------------

void CCaptureDeviceGraph::ReleaseOverlayContent(MediaContentItem& item) {
  // Empties the record but leaves it in the list; the callers erase it or clear the list
  // themselves.
  item.lDuration = 0;
  item.text.clear();
  // Clearing a string keeps its buffer, so this asks for the memory to be given back.
  item.text.shrink_to_fit();
  // The image record may hold a pointer into the text emptied above, so it is reset with it.
  item.image = {};
  for (DWORD& v : item.values) v = 0;
}

// Shows, changes or hides one content item by its id and keeps the list that ReapplyOverlays
// replays. A new id is copied into the list, a known one takes over the new overlay properties,
// and a disabled one is removed.
LONG CCaptureDeviceGraph::OverlayMediaContent(OverlayContentInfo* pInfo) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;

  // Items whose time has passed go first; the last item of the id matches.
  const LONGLONG now = GetOverlayCounter();
  // A frequency of 0 would divide by zero below, so 1 stands in for it.
  const double freq = static_cast<double>(m_liCounterFrequency.QuadPart > 0 ? m_liCounterFrequency.QuadPart : 1);
  MediaContentItem* match = nullptr;
  for (size_t i = 0; i < m_MediaContentList.size();) {
    MediaContentItem& item = m_MediaContentList[i];
    // An item of 5 seconds goes once 5.0 seconds have passed and stays at 4.9; -1 stays for good.
    // Only the list entry is dropped here, and its id counts as new afterwards.
    if (item.lDuration != -1 && static_cast<double>(now - item.llMeasured) / freq >= static_cast<double>(item.lDuration)) {
      ReleaseOverlayContent(item);
      // Erasing moves the next item to index i, so the index must not advance in this branch.
      m_MediaContentList.erase(m_MediaContentList.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  size_t matchIndex = 0;
  // The search runs after the clean-up because erasing moves items, and a pointer taken earlier
  // could end up at the wrong one.
  for (size_t i = 0; i < m_MediaContentList.size(); ++i)
    if (m_MediaContentList[i].dwID == pInfo->dwID) {
      match = &m_MediaContentList[i];
      matchIndex = i;
    }

  const DWORD type = pInfo->dwContentType;
  const BOOL enable = pInfo->Overlay.bEnableOverlay;
  // The content is checked for new ids only, as these are the ones whose content is copied further
  // down.
  if (enable && !match) {
    if (!pInfo->lpContent || (type != 0 && type != 1 && type != 2 && type != 6)) return CAP_EC_INVALID_PARAM;
    // An image record without its path cannot be copied.
    if (type == 2 && !*static_cast<const LPCWSTR*>(pInfo->lpContent)) return CAP_EC_INVALID_PARAM;
  }
  if (!enable && !match) return CAP_EC_INVALID_PARAM;
  if (!m_spOverlayMediaContent) return CAP_EC_UNKNOWN_ERROR;

  if (!enable) {
    match->info.bEnableOverlay = 0;
    // The pointer is set right before use: list items move when the list grows or shrinks, and the
    // text's buffer may move with them.
    if (match->dwContentType == 2) match->image.lpFileName = match->text.c_str();
    if (FAILED(m_spOverlayMediaContent->OverlayMediaContent(match->dwContentType, match->Content(),
                                                            static_cast<DWORD>(match->lDuration), match->dwID,
                                                            match->dwPriority, match->info)))
      return CAP_EC_UNKNOWN_ERROR;
    // Reached only after the processor accepted the change; on failure the item stays in the list.
    ReleaseOverlayContent(*match);
    m_MediaContentList.erase(m_MediaContentList.begin() + static_cast<std::ptrdiff_t>(matchIndex));
    return CAP_EC_SUCCESS;
  }

  if (FAILED(m_spOverlayMediaContent->OverlayMediaContent(type, pInfo->lpContent, pInfo->dwDuration, pInfo->dwID,
                                                          pInfo->dwPriority, pInfo->Overlay)))
    return CAP_EC_UNKNOWN_ERROR;
  if (match) {
    match->info = pInfo->Overlay;
    return CAP_EC_SUCCESS;
  }
  // With a duration of 0 there is nothing to show again after a rebuild, so no item is stored.
  if (pInfo->dwDuration == 0) return CAP_EC_SUCCESS;

  try {
    MediaContentItem item = {};
    item.dwContentType = type;
    // The caller's data is copied by type, as its pointers may be gone by the time of a rebuild.
    // For type 2 only the path is taken, read as the first member of the record. For type 6 the
    // caller must supply at least as many bytes as the values array holds.
    switch (type) {
      case 0: item.text = static_cast<LPCWSTR>(pInfo->lpContent); break;
      case 1: item.values[0] = *static_cast<const DWORD*>(pInfo->lpContent); break;
      case 2: item.text = *static_cast<const LPCWSTR*>(pInfo->lpContent); break;
      default: std::memcpy(item.values, pInfo->lpContent, sizeof item.values); break;
    }
    // A duration of 0xFFFFFFFF turns into -1 here, the mark for no end that the expiry tests look
    // for.
    item.lDuration = static_cast<LONG>(pInfo->dwDuration);
    item.dwID = pInfo->dwID;
    item.dwPriority = pInfo->dwPriority;
    item.info = pInfo->Overlay;
    item.llMeasured = GetOverlayCounter();
    m_MediaContentList.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    return CAP_EC_OUT_OF_RESOURCE;
  }
  return CAP_EC_SUCCESS;
}

// ---- device-context picture ----------------------------------------------

LONG CCaptureDeviceGraph::OverlayDC(OverlayDCInfo* pInfo) {
  // Passes the picture straight to the processor. It is not remembered, so ReapplyOverlays does
  // not bring it back and the caller has to draw it again.
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  // Clearing needs neither a device context nor a valid transparency; drawing needs both, with the
  // transparency from 0 to 100.
  if (!pInfo->bClear && (!pInfo->hDC || pInfo->dwBkTransparency > 100)) return CAP_EC_INVALID_PARAM;
  if (!m_spOverlayDC) return CAP_EC_UNKNOWN_ERROR;
  if (FAILED(m_spOverlayDC->OverlayDC(pInfo->bClear, pInfo->hDC, pInfo->dwDCWidth, pInfo->dwDCHeight, pInfo->dwBkColor,
                                      pInfo->dwBkTransparency, pInfo->Position.dwXPos, pInfo->Position.dwYPos,
                                      pInfo->Position.dwAlignment)))
    return CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

// ---- after a rebuild -------------------------------------------------------

const void* CCaptureDeviceGraph::MediaContentItem::Content() const {
  // Returns a pointer into the item itself, valid only until the item moves or is released. For
  // type 2 the caller must first set the path in the image record.
  switch (dwContentType) {
    case 0: return text.c_str();
    case 2: return &image;
    default: return values;
  }
}

void CCaptureDeviceGraph::ClearOverlayState() {
  // A time of 0 is enough to keep a kind from being shown again; the stored strings and properties
  // may stay.
  for (LONGLONG& t : m_llOverlayRemain) t = 0;
  // ReapplyMixing walks this list, so clearing it leaves no stream to restore.
  m_StreamMixingList.clear();
  for (MediaContentItem& item : m_MediaContentList) ReleaseOverlayContent(item);
  m_MediaContentList.clear();
  // The processor that read the maps is gone.
  m_MotionSensitivityMaps.clear();
}

// Brings a new processor to the state of the old one: first the three overlay kinds, then the
// media content. The first failure ends the run, and the entries after it are not shown.
HRESULT CCaptureDeviceGraph::ReapplyOverlays() {
  const LONGLONG freq = m_liCounterFrequency.QuadPart > 0 ? m_liCounterFrequency.QuadPart : 1;
  for (DWORD kind = 0; kind < kOverlayKinds; ++kind) {
    LONGLONG& remain = m_llOverlayRemain[kind];
    if (remain != -1 && remain != 0) {
      const LONGLONG now = GetOverlayCounter(), elapsed = now - m_llOverlayMeasured[kind];
      // Of 100,000,000 ticks, 73,000,000 passed leave 27,000,000, shown as 3 seconds at 10,000,000
      // ticks per second. The exact rest is stored, so rounding does not add up over several
      // rebuilds.
      remain = elapsed >= remain ? 0 : remain - elapsed;
      // Without the new start point the next rebuild would subtract the same ticks again.
      m_llOverlayMeasured[kind] = now;
    }
    if (remain == 0) continue;
    const DWORD seconds = remain == -1 ? kNoEnd : SecondsLeft(static_cast<double>(remain) / static_cast<double>(freq));
    // Checked only once a kind has something to show, so a missing overlay interface does no harm
    // while nothing is remembered.
    if (!m_spOverlay) return E_POINTER;
    // A kind shown without a property of its own keeps the processor's.
    HRESULT hr = S_OK;
    // The property goes first so that the overlay appears with it from the start.
    if (m_OverlayInfo[kind].bEnableOverlay) hr = m_spOverlay->SetOverlayProperty(kind, m_OverlayInfo[kind]);
    if (FAILED(hr)) return hr;
    if (kind == 0)
      hr = m_spOverlay->OverlayText(m_strOverlayText.c_str(), seconds);
    else if (kind == 1)
      hr = m_spOverlay->OverlayTime(m_dwOverlayTimeFormat, seconds);
    else
      hr = m_spOverlay->OverlayImage(m_strOverlayImage.c_str(), m_dwOverlayImageType, seconds);
    if (FAILED(hr)) return hr;
  }

  // Unlike the check above, this one fails the call even when the list is empty.
  if (!m_spOverlayMediaContent) return E_POINTER;
  for (size_t i = 0; i < m_MediaContentList.size();) {
    MediaContentItem& item = m_MediaContentList[i];
    const LONGLONG now = GetOverlayCounter();
    if (item.lDuration != -1) {
      const double elapsed = static_cast<double>(now - item.llMeasured) / static_cast<double>(freq);
      if (static_cast<double>(item.lDuration) <= elapsed) {
        ReleaseOverlayContent(item);
        m_MediaContentList.erase(m_MediaContentList.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      // The rest is rounded up and stored as whole seconds: 10 seconds less 2.4 becomes 8, so each
      // rebuild can lengthen an item by less than a second.
      item.lDuration = static_cast<LONG>(SecondsLeft(static_cast<double>(item.lDuration) - elapsed));
    }
    item.llMeasured = now;
    if (item.dwContentType == 2) item.image.lpFileName = item.text.c_str();
    if (FAILED(m_spOverlayMediaContent->OverlayMediaContent(item.dwContentType, item.Content(),
                                                            static_cast<DWORD>(item.lDuration), item.dwID,
                                                            item.dwPriority, item.info)))
      return E_FAIL;
    ++i;
  }
  return S_OK;
}

}  // namespace VelkCapAPI
