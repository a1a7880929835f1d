// The Windows Media profile of a WMV recording: codec and format lists from
// the profile library, the defaults chosen by codec name, and the stream
// records the library builds the profile from.
#include <msprofilelib.h>

#include <memory>

#include "debug_trace.h"
#include "encoder_graph.h"

namespace VelkEncoderAPI {
namespace {

// Both streams of the profile get this same language value.
constexpr DWORD kWmvLanguage = 34;
constexpr DWORD kWmvBufferWindowMs = 3000;
// A marker, not a codec index: found in slot 0 of the stored settings, it makes CreateWMVProfile
// work out the defaults for that stream.
constexpr DWORD kDefaultCodec = 0xFFFFFFFF;
const WCHAR kWmvProfileName[] = u"Velkora WMV Custom Profile";

// Case-sensitive substring search that retries the match from each character of `text`. An empty
// `text` gives false.
bool Contains(const WCHAR* text, const WCHAR* part) {
  for (; *text; ++text) {
    const WCHAR *a = text, *b = part;
    while (*a && *b && *a == *b) ++a, ++b;
    if (!*b) return true;
  }
  return false;
}

bool Equals(const WCHAR* a, const WCHAR* b) { return lstrcmpW(a, b) == 0; }

// Converts a name to the narrow trace text (the names are ASCII).
void TraceName(const WCHAR* name) {
  char text[256];
  size_t i = 0;
  // The bound keeps one byte free for the terminator, so a name is cut after 255 characters.
  for (; name[i] && i + 1 < sizeof text; ++i) text[i] = name[i] < 0x80 ? char(name[i]) : '?';
  text[i] = 0;
  Trace().Raw("%s\r\n", text);
}

// Asks one name with the two-call length contract and appends it to `list`
// (at most 255 characters are kept).
template <typename Query>
HRESULT AppendName(std::vector<WmvListEntry>& list, DWORD index, Query query) {
  DWORD length = 0;
  HRESULT hr = query(nullptr, &length);
  if (FAILED(hr)) return hr;
  // One character more than the reported length, all zeroed, so the text ends in a zero whether or
  // not the library counts the terminator.
  std::unique_ptr<WCHAR[]> name(new (std::nothrow) WCHAR[size_t(length) + 1]());
  if (!name) return E_OUTOFMEMORY;
  // Passed as a copy because the second call may write to it; `length` must stay unchanged to
  // place the terminator below.
  DWORD size = length + 1;
  hr = query(name.get(), &size);
  if (FAILED(hr)) return hr;
  name[length] = 0;
  WmvListEntry entry = {1, {}, index};
  lstrcpynW(entry.wszName, name.get(), int(std::size(entry.wszName)));
  list.push_back(entry);
  TraceName(entry.wszName);
  return S_OK;
}

// Index of the first entry named exactly one of `names`, else of the first
// whose name contains none of `avoid`, else 0.
DWORD ChooseCodec(const std::vector<WmvListEntry>& list, std::initializer_list<const WCHAR*> names,
                  std::initializer_list<const WCHAR*> avoid) {
  // The list order decides, not the order of `names`: with "Windows Media Audio 9" at index 0 and
  // "Windows Media Audio 9.2" at index 1, the result is 0.
  for (const WmvListEntry& e : list)
    for (const WCHAR* n : names)
      if (Equals(e.wszName, n)) return e.dwIndex;
  for (const WmvListEntry& e : list) {
    bool clean = true;
    for (const WCHAR* a : avoid) clean = clean && !Contains(e.wszName, a);
    if (clean) return e.dwIndex;
  }
  return 0;
}

// Fills a codec list once from the library's count and names.
HRESULT ListCodecs(CMsProfileLib* lib, std::vector<WmvListEntry>& list, DWORD* pdwCount,
                   HRESULT (CMsProfileLib::*count)(DWORD*), HRESULT (CMsProfileLib::*name)(DWORD, WCHAR*, DWORD*)) {
  // A filled list is kept, so later calls only report its size and don't need the library. An
  // empty one is asked for again.
  if (list.empty()) {
    *pdwCount = 0;
    if (!lib) return E_POINTER;
    DWORD n = 0;
    HRESULT hr = (lib->*count)(&n);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < n; ++i) {
      hr = AppendName(list, i, [&](WCHAR* text, DWORD* length) { return (lib->*name)(i, text, length); });
      if (FAILED(hr)) return hr;
    }
  }
  *pdwCount = DWORD(list.size());
  return S_OK;
}

}  // namespace

HRESULT CEncoderGraph::ListWmvVideoCodecs(DWORD* pdwCount) {
  return ListCodecs(m_pASFProfileUtl, m_WmvVideoCodecs, pdwCount, &CMsProfileLib::GetVideoCodecCount,
                    &CMsProfileLib::GetVideoCodecName);
}

HRESULT CEncoderGraph::ListWmvAudioCodecs(DWORD* pdwCount) {
  return ListCodecs(m_pASFProfileUtl, m_WmvAudioCodecs, pdwCount, &CMsProfileLib::GetAudioCodecCount,
                    &CMsProfileLib::GetAudioCodecName);
}

// The codec's constant-bit-rate formats; the list is rebuilt on each call.
HRESULT CEncoderGraph::ListWmvAudioFormats(const DWORD settings[3], DWORD* pdwCount) {
  *pdwCount = 0;
  if (settings[1] != 1) return E_INVALIDARG;
  if (!m_pASFProfileUtl) return E_POINTER;
  // The format indexes belong to one codec, so entries of a codec asked for earlier must not stay
  // in the list.
  m_WmvAudioFormats.clear();
  const DWORD codec = settings[0];
  DWORD cbr = 0;
  // When this call fails, `cbr` stays 0 and the result is an empty list with S_OK.
  // GetWmvAudioDefaults therefore tests the count as well as the result.
  m_pASFProfileUtl->GetAudioCodecFormatCount(codec, &cbr);
  for (DWORD i = 0; i < cbr; ++i) {
    HRESULT hr = AppendName(m_WmvAudioFormats, i, [&](WCHAR* desc, DWORD* length) {
      return m_pASFProfileUtl->GetAudioCodecFormatDesc(codec, i, desc, length);
    });
    if (FAILED(hr)) return hr;
  }
  *pdwCount = DWORD(m_WmvAudioFormats.size());
  return S_OK;
}

// Slots 2 and 4 keep a nonzero stored value; the other slots are chosen anew from the codec list
// and the input size.
HRESULT CEncoderGraph::GetWmvVideoDefaults(DWORD settings[5]) {
  DWORD count = 0;
  if (FAILED(ListWmvVideoCodecs(&count)) || count == 0) return E_FAIL;
  // Widened before multiplying, so large dimensions can't overflow 32 bits.
  const ULONGLONG area = ULONGLONG(m_VideoInputInfo.dwWidth) * m_VideoInputInfo.dwHeight;
  settings[0] = ChooseCodec(m_WmvVideoCodecs, {u"Windows Media Video 9"}, {u"Screen", u"Image"});
  // 1280x720 is exactly 921600 and gets 1; 640x480 is 307200 and gets 3. The value becomes the
  // maximum key frame spacing.
  settings[1] = area < 921600 ? 3 : 1;
  settings[2] = m_WmvVideoSettings[2] ? m_WmvVideoSettings[2] : 65;
  settings[3] = 1;
  // In thousands of bits per second: 720x576 (414720) gives 4000, 1024x768 (786432) gives 8000 and
  // 1920x1080 gives 10000.
  settings[4] = m_WmvVideoSettings[4]                      ? m_WmvVideoSettings[4]
                : area <= 414720                           ? 4000
                : area <= 786432                           ? 8000
                                                           : 10000;
  return S_OK;
}

HRESULT CEncoderGraph::GetWmvAudioDefaults(DWORD settings[3]) {
  // Set before the formats are listed, because ListWmvAudioFormats refuses any other value.
  settings[1] = 1;
  DWORD count = 0;
  if (FAILED(ListWmvAudioCodecs(&count)) || count == 0) return E_FAIL;
  settings[0] = ChooseCodec(m_WmvAudioCodecs,
                            {u"Windows Media Audio 9.2", u"Windows Media Audio 9.1", u"Windows Media Audio 9"},
                            {u"Voice"});
  if (FAILED(ListWmvAudioFormats(settings, &count)) || count == 0) return E_FAIL;
  settings[2] = m_WmvAudioFormats.front().dwIndex;
  return S_OK;
}

HRESULT CEncoderGraph::CreateWMVProfile(IWMProfile** ppProfile, BOOL hasVideo, BOOL hasAudio) {
  if (!m_pASFProfileUtl) return E_POINTER;
  m_pASFProfileUtl->SetComplexityMode(2);

  DWORD mask = 0;
  ASF_VIDEO_STREAM_SETTINGS video = {};
  if (hasVideo) {
    // Defaults are worked out in a copy, so the stored settings keep the marker and the next
    // profile is computed from its own input.
    DWORD values[5];
    std::copy(std::begin(m_WmvVideoSettings), std::end(m_WmvVideoSettings), values);
    if (values[0] == kDefaultCodec && FAILED(GetWmvVideoDefaults(values))) return E_FAIL;
    const DWORD rate = m_VideoInputInfo.dwFramerate ? m_VideoInputInfo.dwFramerate : 3000;
    video.dwWidth = m_VideoInputInfo.dwWidth;
    video.dwHeight = m_VideoInputInfo.dwHeight;
    // The rate is in hundredths of a frame and is rounded up: 2997 gives 29 + 1 = 30, while 2500
    // gives 25.
    video.dwFrameRate = rate / 100 + (rate % 100 ? 1 : 0);
    video.dwLanguage = kWmvLanguage;
    video.bUncompressed = 0;
    video.dwBufferWindow = kWmvBufferWindowMs;
    video.dwCodecIndex = values[0];
    // 8000 becomes 8000000. Unless slot 3 is 1 the bit rate is 0.
    video.dwBitrate = values[3] == 1 ? values[4] * 1000 : 0;
    video.dwQuality = values[2];
    video.dwMaxKeyFrameSpacing = values[1];
    mask |= 1;
  }
  ASF_AUDIO_STREAM_SETTINGS audio = {};
  if (hasAudio) {
    DWORD values[3];
    std::copy(std::begin(m_WmvAudioSettings), std::end(m_WmvAudioSettings), values);
    if (values[0] == kDefaultCodec) {
      HRESULT hr = GetWmvAudioDefaults(values);
      if (FAILED(hr)) return hr;
    }
    audio.dwLanguage = kWmvLanguage;
    audio.bPCM = 0;
    audio.dwFormatIndex = values[2];
    audio.dwBufferWindow = kWmvBufferWindowMs;
    audio.dwCodecIndex = values[0];
    mask |= 2;
  }

  // Both records are passed even when one stream is absent; the mask (1 video, 2 audio) tells
  // which are filled, and the other is all zeros.
  HRESULT hr = m_pASFProfileUtl->CreateWmvProfile(&video, &audio, kWmvProfileName, kWmvProfileName, ppProfile, mask);
  if (FAILED(hr)) return E_FAIL;
  Trace().Raw("Exit m_pASFProfileUtl->CreateWmvProfile()\r\n");
  return S_OK;
}

// The constructor's defaults, for the default input; zeros stay when the
// runtime lists no codec.
void CEncoderGraph::InitWmvSettings() {
  m_pASFProfileUtl = new (std::nothrow) CMsProfileLib;
  if (!m_pASFProfileUtl) return;
  m_pASFProfileUtl->Initialize();
  DWORD video[5] = {};
  // Filled in a local array and copied only on success, since GetWmvAudioDefaults writes slot 1
  // before it can fail.
  if (SUCCEEDED(GetWmvVideoDefaults(video))) std::copy(std::begin(video), std::end(video), m_WmvVideoSettings);
  DWORD audio[3] = {};
  if (SUCCEEDED(GetWmvAudioDefaults(audio))) std::copy(std::begin(audio), std::end(audio), m_WmvAudioSettings);
}

void CEncoderGraph::FreeWmvSettings() {
  delete m_pASFProfileUtl;
  m_pASFProfileUtl = nullptr;
}

}  // namespace VelkEncoderAPI
