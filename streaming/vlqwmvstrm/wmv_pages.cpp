/*
 * Shows and changes the streaming filter's network, video and audio settings in three property
 * pages. OnConnect takes the filter's interface, WM_INITDIALOG runs Init, which reads the settings
 * into m_settings and the controls, and user edits mark the page dirty. OnApplyChanges edits a
 * copy of m_settings, so fields without a control keep their values, and stores the copy back once
 * the filter accepts it. While the code itself fills controls, m_showing is set so that the
 * resulting notifications do not count as edits. The Windows Media runtime is loaded only for
 * short queries: a free port and the codec's complexity range.
 */
#include "wmv_pages.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"
#include "wmsdk.h"
#include "wmv_streaming.h"

namespace vlqwmvstrm {

namespace {

namespace pc = velk::page;

// ES_NUMBER stops letters from being typed, but text can still be pasted in, so the values are
// limited again in ReadU32.
constexpr DWORD kNumber = ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kShown = ES_READONLY | ES_AUTOHSCROLL | WS_BORDER;
// No CBS_SORT here: entries stay in the order they were added, and the pages rely on that by using
// the selected index as the value or as an index into a table.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
// Both ends are included and match the range printed on the network page's label.
constexpr DWORD kFirstPort = 1024, kLastPort = 49151;

// The next port a search tries; every network page shares it.
DWORD g_nextPort = kFirstPort;

// Control ids tie these templates to the page code; labels use -1 because nothing addresses them.
// WS_GROUP starts a new group of radio buttons, so on the video page the bit rate field's WS_GROUP
// ends the group of CBR and Quality VBR.
const velk::res::Table kPageResources = {
    .dialogs =
        {
            {IDD_WMV_NETWORK_PAGE,
             LANG_NEUTRAL,
             {0, 0, 250, 130},
             DS_SETFONT | DS_CONTROL | WS_CHILD,
             0,
             u"",
             8,
             u"MS Shell Dlg",
             {
                 {u"Static", u"Host URL:", -1, 10, 12, 100, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_HOST_URL, 110, 10, 130, 14, kShown},
                 {u"Static", u"Port Number   (1024 - 49151)", -1, 10, 32, 100, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_PORT, 110, 30, 60, 14, kNumber},
                 {u"Button", u"Find Free Port", IDC_WMV_FREE_PORT, 176, 30, 64, 14, BS_PUSHBUTTON | WS_TABSTOP},
                 {u"Static", u"Max Clients   ( 0 - 50)", -1, 10, 52, 100, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_MAX_CLIENTS, 110, 50, 60, 14, kNumber},
                 {u"Static", u"Video Buffer Window(ms)", -1, 10, 72, 100, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_VIDEO_WINDOW_MS, 110, 70, 60, 14, kNumber},
                 {u"Static", u"Audio Buffer Window(ms)", -1, 10, 92, 100, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_AUDIO_WINDOW_MS, 110, 90, 60, 14, kNumber},
             }},
            {IDD_WMV_VIDEO_PAGE,
             LANG_NEUTRAL,
             {0, 0, 250, 200},
             DS_SETFONT | DS_CONTROL | WS_CHILD,
             0,
             u"",
             8,
             u"MS Shell Dlg",
             {
                 {u"Static", u"Width", -1, 10, 12, 40, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_WIDTH, 54, 10, 50, 14, kShown | ES_NUMBER},
                 {u"Static", u"Height", -1, 120, 12, 40, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_HEIGHT, 170, 10, 50, 14, kShown | ES_NUMBER},
                 {u"Static", u"AspectRatioX", -1, 10, 30, 44, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_ASPECT_X, 54, 28, 50, 14, kNumber},
                 {u"Static", u"AspectRatioY", -1, 120, 30, 44, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_ASPECT_Y, 170, 28, 50, 14, kNumber},
                 {u"Static", u"fps", -1, 10, 48, 40, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_FPS, 54, 46, 50, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                 {u"Button", u"CBR", IDC_WMV_CBR, 10, 66, 40, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                 {u"Button", u"Quality VBR", IDC_WMV_VBR, 60, 66, 60, 10, BS_AUTORADIOBUTTON},
                 {u"Static", u"Bitrate", -1, 10, 84, 40, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_BITRATE, 54, 82, 70, 14, kNumber | WS_GROUP},
                 {u"Static", u"VBR Quality (0 - 100)", -1, 130, 84, 70, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_VBR_QUALITY, 200, 82, 40, 14, kNumber},
                 {u"Static", u"Profile", -1, 10, 102, 40, 8, SS_LEFT},
                 {u"ComboBox", u"", IDC_WMV_PROFILE, 54, 100, 70, 60, kList},
                 {u"Static", u"Complexity", -1, 130, 102, 40, 8, SS_LEFT},
                 {u"ComboBox", u"", IDC_WMV_COMPLEXITY, 170, 100, 70, 80, kList},
                 {u"Static", u"Quality (0 - 100)", -1, 10, 120, 60, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_QUALITY, 80, 118, 40, 14, kNumber},
                 {u"Static", u"Max Key Frame Distance", -1, 10, 138, 80, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_KEY_DISTANCE, 100, 136, 60, 14, kNumber},
                 {u"Static", u"Video Window   (1000 -128,000)", -1, 10, 156, 100, 8, SS_LEFT},
                 {u"Edit", u"", IDC_WMV_VIDEO_WINDOW, 120, 154, 60, 14, kNumber},
             }},
            {IDD_WMV_AUDIO_PAGE,
             LANG_NEUTRAL,
             {0, 0, 250, 120},
             DS_SETFONT | DS_CONTROL | WS_CHILD,
             0,
             u"",
             8,
             u"MS Shell Dlg",
             {
                 {u"Static", u"Sampling Rate", -1, 10, 12, 60, 8, SS_LEFT},
                 {u"ComboBox", u"", IDC_WMV_AUDIO_RATE, 80, 10, 90, 60, kList},
                 {u"Static", u"Output Channels", -1, 10, 30, 60, 8, SS_LEFT},
                 {u"ComboBox", u"", IDC_WMV_AUDIO_CHANNELS, 80, 28, 90, 40, kList},
                 {u"Button", u"Constant Bitrate", IDC_WMV_AUDIO_CBR, 10, 50, 70, 10,
                  BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                 {u"ComboBox", u"", IDC_WMV_AUDIO_BITRATES, 80, 48, 90, 80, kList | WS_GROUP},
                 {u"Button", u"Variable Bitrate", IDC_WMV_AUDIO_VBR, 10, 70, 70, 10, BS_AUTORADIOBUTTON},
                 {u"Static", u"VBR Quality", -1, 10, 88, 60, 8, SS_LEFT},
                 {u"ComboBox", u"", IDC_WMV_AUDIO_QUALITIES, 80, 86, 90, 80, kList},
             }},
        },
    .strings = {{IDS_WMV_NETWORK_TITLE, LANG_NEUTRAL, u"WmvStreamingProperty"},
                {IDS_WMV_VIDEO_TITLE, LANG_NEUTRAL, u"WmvEncoderProperty"},
                {IDS_WMV_AUDIO_TITLE, LANG_NEUTRAL, u"WmaEncoderProperty"}},
};
VELK_MODULE_RESOURCES(kPageResources);

void Refused(HWND dlg) { MessageBoxW(dlg, u"          Invalidity Param!       ", u"error", MB_OK); }

// Limits the field's number to the range of a DWORD instead of letting it wrap: -5 gives 0 and
// 5000000000 gives 4294967295.
DWORD ReadU32(HWND dlg, int id) {
  const int64_t v = pc::ReadInt64(dlg, id);
  return v < 0 ? 0 : v > 0xFFFFFFFFll ? 0xFFFFFFFFu : DWORD(v);
}

// The codec's live, offline and maximum complexity, when readable.
bool Complexities(DWORD* live, DWORD* offline, DWORD* max) {
  // Locals are destroyed in reverse order, so the COM pointers are released before the runtime
  // goes. Declaring it after them would turn that round.
  WmRuntime runtime;  // outlives the objects below
  CComPtr<IWMProfileManager> manager;
  CComPtr<IWMCodecInfo3> info;
  if (!runtime.Load() || FAILED(runtime.createProfileManager(&manager)) ||
      FAILED(manager->QueryInterface(IID_PPV_ARGS(&info))))
    return false;
  // Stays 0 if the count cannot be read; the loop is then skipped and the result is false.
  DWORD codecs = 0;
  info->GetCodecInfoCount(MEDIATYPE_Video, &codecs);
  for (DWORD i = 0; i < codecs; ++i) {
    WCHAR name[256] = {};
    // Holds the buffer's size in characters on entry and is overwritten by the call, so it is set
    // again for each codec.
    DWORD len = 256;
    if (FAILED(info->GetCodecName(MEDIATYPE_Video, i, name, &len)) ||
        std::u16string(name) != u"Windows Media Video 9")
      continue;
    // Reads one DWORD property of codec i. The size passed in is that of the DWORD behind out.
    auto read = [&](const WCHAR* prop, DWORD* out) {
      WMT_ATTR_DATATYPE type{};
      DWORD size = sizeof(DWORD);
      return SUCCEEDED(info->GetCodecProp(MEDIATYPE_Video, i, prop, &type, reinterpret_cast<BYTE*>(out), &size));
    };
    // A failure here can leave live already written, so the caller must reset its values when the
    // result is false.
    if (!read(g_wszComplexityLive, live) || !read(g_wszComplexityOffline, offline)) return false;
    // Without a maximum of its own the offline complexity is the highest.
    if (!read(u"_COMPLEXITYEXMAX", max)) *max = *offline;
    // Bounds what the caller loops over: at most 64 entries (0 to 63), with the live and offline
    // values among them.
    return *max < 64 && *live <= *max && *offline <= *max;
  }
  return false;
}

}  // namespace

// ---- shared

HRESULT CWmvStreamingPage::OnConnect(IUnknown* pUnk) {
  // QueryInterface adds a reference that the page owns until OnDisconnect. Disconnecting first
  // gives back the reference of an earlier connection; the call is virtual, so the audio page also
  // drops its second interface.
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  return SUCCEEDED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pStreaming))) ? S_OK : E_NOINTERFACE;
}

HRESULT CWmvStreamingPage::OnDisconnect() {
  if (m_pStreaming) m_pStreaming->Release();
  // Cleared so that a second disconnect releases nothing and Init and OnApplyChanges can tell that
  // the page is not connected.
  m_pStreaming = nullptr;
  return S_OK;
}

// Leaves the page without a pending change and notifies the site, if one is set.
HRESULT CWmvStreamingPage::OnDeactivate() {
  m_bDirty = FALSE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_VALIDATE);
  return S_OK;
}

// ---- network

CUnknown* CALLBACK CNetStreamPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CNetStreamPropertyPage>(pUnk, phr);
}

CNetStreamPropertyPage::CNetStreamPropertyPage(LPUNKNOWN pUnk)
    : CWmvStreamingPage(u"Velkora NetStream Properties", pUnk, IDD_WMV_NETWORK_PAGE, IDS_WMV_NETWORK_TITLE) {}

// Asks the filter for its URL and shows it in the read-only field. The buffer starts zeroed, so a
// call that writes nothing shows an empty text. m_showing is false on return, whatever it was
// before, so callers must not rely on it staying set across this call.
void CNetStreamPropertyPage::ShowHostUrl() {
  WCHAR url[1024] = {};
  m_pStreaming->GetHostURL(url);
  url[1023] = 0;
  m_showing = true;
  SetDlgItemTextW(m_Dlg, IDC_WMV_HOST_URL, url);
  m_showing = false;
}

void CNetStreamPropertyPage::Init() {
  // Reset even when no filter is connected. As the counter is shared, opening any network page
  // restarts the search at 1024 for all of them.
  g_nextPort = kFirstPort;
  if (!m_pStreaming) return;
  m_settings = {};
  m_settings.dwVersion = 1;
  m_pStreaming->GetNetworkSettings(&m_settings);
  ShowHostUrl();
  HWND d = m_Dlg;
  // Set only after ShowHostUrl, which would have cleared it. Without it each ShowInt below would
  // send EN_CHANGE and could mark an untouched page dirty.
  m_showing = true;
  pc::ShowInt(d, IDC_WMV_PORT, m_settings.dwPort);
  pc::ShowInt(d, IDC_WMV_MAX_CLIENTS, m_settings.dwMaxClients);
  pc::ShowInt(d, IDC_WMV_VIDEO_WINDOW_MS, m_settings.dwVideoBufferWindow);
  pc::ShowInt(d, IDC_WMV_AUDIO_WINDOW_MS, m_settings.dwAudioBufferWindow);
  m_showing = false;
}

// Tries ports by opening a network sink on each one, starting where the last search ended. The
// loop's increment also runs after a hit: if 1024 is taken and 1025 opens, 1025 is shown and the
// next click starts at 1026. If no port up to 49151 opens, the field is left as it was.
void CNetStreamPropertyPage::FindFreePort() {
  WmRuntime runtime;  // outlives the sink
  CComPtr<IWMWriterNetworkSink> sink;
  if (!runtime.Load() || FAILED(runtime.createNetworkSink(&sink))) return;
  bool found = false;
  for (; g_nextPort <= kLastPort && !found; ++g_nextPort) {
    // Open takes a pointer and may write to it, so it gets a copy and the shared counter stays
    // under the loop's control.
    DWORD port = g_nextPort;
    const HRESULT hr = sink->Open(&port);
    if (SUCCEEDED(hr)) {
      // m_showing is not set here on purpose of the dirty flag: the EN_CHANGE this causes marks
      // the page dirty, so the found port can be applied.
      pc::ShowInt(m_Dlg, IDC_WMV_PORT, g_nextPort);
      // The port was opened only as a trial; closing it frees it again for the filter's own sink.
      sink->Close();
      found = true;
    } else if (hr == HRESULT(0xC00D002B)) {
      // After this result the search goes on with a new sink; after other failures the same sink
      // tries the next port. The old one is released first, so the pointer is empty when
      // createNetworkSink fills it.
      sink.Release();
      if (FAILED(runtime.createNetworkSink(&sink))) return;
    }
  }
}

// Sends the fields to the filter. A refusal is shown in a message box and leaves m_settings at the
// last accepted values; the result is S_OK in both cases.
HRESULT CNetStreamPropertyPage::OnApplyChanges() {
  if (!m_pStreaming) return E_UNEXPECTED;
  HWND d = m_Dlg;
  VLQ_WMV_NETWORK_SETTINGS s = m_settings;
  s.dwMaxClients = ReadU32(d, IDC_WMV_MAX_CLIENTS);
  s.dwAudioBufferWindow = ReadU32(d, IDC_WMV_AUDIO_WINDOW_MS);
  s.dwVideoBufferWindow = ReadU32(d, IDC_WMV_VIDEO_WINDOW_MS);
  const DWORD port = ReadU32(d, IDC_WMV_PORT);
  // Compared before s.dwPort is overwritten; s still holds the last known port at this point.
  const bool portChanged = port != s.dwPort;
  s.dwPort = port;
  if (FAILED(m_pStreaming->SetNetworkSettings(&s)))
    Refused(d);
  else
    m_settings = s;
  // The URL is read back from the filter rather than built here, so it shows the filter's answer
  // after a refused port too.
  if (portChanged) ShowHostUrl();
  return S_OK;
}

INT_PTR CNetStreamPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    Init();
  } else if (uMsg == WM_COMMAND) {
    // The port button works whether or not the page is dirty. EN_CHANGE counts as an edit only
    // when the page is visible and is not filling its own fields.
    if (LOWORD(wParam) == IDC_WMV_FREE_PORT && HIWORD(wParam) == BN_CLICKED)
      FindFreePort();
    else if (HIWORD(wParam) == EN_CHANGE && !m_showing && IsVisible())
      SetDirty();
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

// ---- video

CUnknown* CALLBACK CNetStreamVideoEncodeProp::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CNetStreamVideoEncodeProp>(pUnk, phr);
}

CNetStreamVideoEncodeProp::CNetStreamVideoEncodeProp(LPUNKNOWN pUnk)
    : CWmvStreamingPage(u"Velkora VideoEncode Properties", pUnk, IDD_WMV_VIDEO_PAGE, IDS_WMV_VIDEO_TITLE) {}

// Keeps the radio buttons and the fields they govern in step: VBR enables only the VBR quality,
// CBR enables quality, bit rate and video window. Disabled fields keep their text and are still
// read by OnApplyChanges.
void CNetStreamVideoEncodeProp::FollowRateControl(bool vbr) {
  HWND d = m_Dlg;
  pc::SetCheck(d, IDC_WMV_CBR, !vbr);
  pc::SetCheck(d, IDC_WMV_VBR, vbr);
  pc::Enable(d, IDC_WMV_VBR_QUALITY, vbr);
  for (int id : {IDC_WMV_QUALITY, IDC_WMV_BITRATE, IDC_WMV_VIDEO_WINDOW}) pc::Enable(d, id, !vbr);
}

// One entry per complexity from 0 to the codec's maximum, the live, offline
// and maximum ones named; unreadable values give 0 to 4, unnamed.
void CNetStreamVideoEncodeProp::FillComplexity() {
  HWND d = m_Dlg;
  SendDlgItemMessageW(d, IDC_WMV_COMPLEXITY, CB_RESETCONTENT, 0, 0);
  DWORD live = 0xFFFFFFFF, offline = 0xFFFFFFFF, max = 4;
  if (!Complexities(&live, &offline, &max)) {
    // Undoes whatever a failed query wrote. 0xFFFFFFFF matches no entry, so neither name appears;
    // entry 4 still reads "4 (Max)".
    live = offline = 0xFFFFFFFF;
    max = 4;
  }
  // The index of each entry equals its complexity, which OnApplyChanges relies on. With live 1,
  // offline 3 and maximum 4 the list reads 0, 1 (Live), 2, 3 (Offline), 4 (Max). When values
  // coincide, Max wins over Live and Live over Offline.
  for (DWORD c = 0; c <= max; ++c) {
    std::string s = std::to_string(c);
    if (c == max)
      s += " (Max)";
    else if (c == live)
      s += " (Live)";
    else if (c == offline)
      s += " (Offline)";
    std::u16string w(s.begin(), s.end());
    SendDlgItemMessageW(d, IDC_WMV_COMPLEXITY, CB_ADDSTRING, 0, (LPARAM)w.c_str());
  }
  // The setting 0xFFFFFFFF, the codec's own choice, becomes -1 here, which is no entry's index.
  pc::SelectCombo(d, IDC_WMV_COMPLEXITY, int(m_settings.dwComplexity));
}

void CNetStreamVideoEncodeProp::Init() {
  if (!m_pStreaming) return;
  HWND d = m_Dlg;
  m_settings = {};
  m_settings.dwVersion = 1;
  m_pStreaming->GetVideoEncoderSettings(&m_settings);
  m_showing = true;
  // Only 2 shows as VBR; any other value shows as CBR.
  FollowRateControl(m_settings.dwRateControl == 2);
  pc::ShowInt(d, IDC_WMV_WIDTH, m_settings.dwWidth);
  pc::ShowInt(d, IDC_WMV_HEIGHT, m_settings.dwHeight);
  pc::ShowInt(d, IDC_WMV_ASPECT_X, m_settings.dwAspectRatioX);
  pc::ShowInt(d, IDC_WMV_ASPECT_Y, m_settings.dwAspectRatioY);
  SetDlgItemTextW(d, IDC_WMV_FPS, FrameRateText(m_settings.fFrameRate).c_str());
  pc::ShowInt(d, IDC_WMV_BITRATE, m_settings.dwBitrate);
  pc::ShowInt(d, IDC_WMV_VBR_QUALITY, m_settings.dwVBRQuality);
  pc::ShowInt(d, IDC_WMV_QUALITY, m_settings.dwQuality);
  pc::ShowInt(d, IDC_WMV_KEY_DISTANCE, m_settings.dwKeyFrameDistance);
  pc::ShowInt(d, IDC_WMV_VIDEO_WINDOW, m_settings.dwVideoWindow);
  FillComplexity();
  // The order must match nProfile: 0 main, 1 simple, 2 complex. The index is used as the value in
  // both directions.
  pc::FillCombo(d, IDC_WMV_PROFILE, {u"Main", u"Simple", u"Complex"});
  pc::SelectCombo(d, IDC_WMV_PROFILE, m_settings.nProfile);
  m_showing = false;
}

HRESULT CNetStreamVideoEncodeProp::OnApplyChanges() {
  if (!m_pStreaming) return E_UNEXPECTED;
  HWND d = m_Dlg;
  // Width and height are only displayed, so they pass through unchanged from m_settings.
  VLQ_WMV_VIDEO_SETTINGS s = m_settings;
  s.dwVBRQuality = ReadU32(d, IDC_WMV_VBR_QUALITY);
  s.dwQuality = ReadU32(d, IDC_WMV_QUALITY);
  s.dwKeyFrameDistance = ReadU32(d, IDC_WMV_KEY_DISTANCE);
  s.dwBitrate = ReadU32(d, IDC_WMV_BITRATE);
  const std::u16string fps = pc::Text(d, IDC_WMV_FPS, 6);
  // strtod needs narrow characters. Text that does not start with a number gives 0, which the
  // settings define as keeping the input's frame rate.
  s.fFrameRate = float(std::strtod(std::string(fps.begin(), fps.end()).c_str(), nullptr));
  s.dwVideoWindow = ReadU32(d, IDC_WMV_VIDEO_WINDOW);
  s.dwRateControl = pc::Checked(d, IDC_WMV_VBR) ? 2 : 1;
  const int complexity = pc::ComboSel(d, IDC_WMV_COMPLEXITY), profile = pc::ComboSel(d, IDC_WMV_PROFILE);
  // A negative index means no selection; the previous value is then kept, so a complexity of
  // 0xFFFFFFFF survives an Apply in which nothing was chosen.
  if (complexity >= 0) s.dwComplexity = DWORD(complexity);
  if (profile >= 0) s.nProfile = profile;
  s.dwAspectRatioX = ReadU32(d, IDC_WMV_ASPECT_X);
  s.dwAspectRatioY = ReadU32(d, IDC_WMV_ASPECT_Y);
  if (FAILED(m_pStreaming->SetVideoEncoderSettings(&s)))
    Refused(d);
  else
    m_settings = s;
  return S_OK;
}

INT_PTR CNetStreamVideoEncodeProp::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    Init();
  } else if (uMsg == WM_COMMAND && !m_showing) {
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    // The check marks and enabled fields follow the click at once; the filter learns of the new
    // mode only on Apply.
    if ((id == IDC_WMV_CBR || id == IDC_WMV_VBR) && code == BN_CLICKED) {
      FollowRateControl(id == IDC_WMV_VBR);
      SetDirty();
    } else if (code == CBN_SELCHANGE || (code == EN_CHANGE && IsVisible())) {
      SetDirty();
    }
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

// ---- audio

namespace {

// Parallel to the entries of the sampling rate list, so index 2 is 44100. 0 stands for the
// source's own rate.
constexpr DWORD kRates[4] = {0, 32000, 44100, 48000};

}  // namespace

CUnknown* CALLBACK CNetStreamAudioEncodeProp::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CNetStreamAudioEncodeProp>(pUnk, phr);
}

CNetStreamAudioEncodeProp::CNetStreamAudioEncodeProp(LPUNKNOWN pUnk)
    : CWmvStreamingPage(u"Velkora VideoEncode Properties", pUnk, IDD_WMV_AUDIO_PAGE, IDS_WMV_AUDIO_TITLE) {}

// Within a destructor the call runs this class's OnDisconnect, which releases both interfaces.
CNetStreamAudioEncodeProp::~CNetStreamAudioEncodeProp() { OnDisconnect(); }

// This page needs the filter's state as well as its settings. If the state interface is missing,
// the base connection is undone too, so m_pStreaming being set means that m_pState is set; Init
// relies on this when it checks only the former.
HRESULT CNetStreamAudioEncodeProp::OnConnect(IUnknown* pUnk) {
  HRESULT hr = CWmvStreamingPage::OnConnect(pUnk);
  if (SUCCEEDED(hr) && FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pState)))) {
    OnDisconnect();
    hr = E_NOINTERFACE;
  }
  return hr;
}

HRESULT CNetStreamAudioEncodeProp::OnDisconnect() {
  if (m_pState) m_pState->Release();
  m_pState = nullptr;
  // The lists came from the filter now being left and must not be offered for another one.
  m_bitrates.clear();
  m_qualities.clear();
  return CWmvStreamingPage::OnDisconnect();
}

// Reloads one list, bit rates for kind 1 and qualities otherwise, for the format in m_key. The
// values are kept in the same order as the entries, so OnApplyChanges can turn an index back into
// a value. It leaves m_showing false.
void CNetStreamAudioEncodeProp::Fill(DWORD kind) {
  HWND d = m_Dlg;
  const int list = kind == 1 ? IDC_WMV_AUDIO_BITRATES : IDC_WMV_AUDIO_QUALITIES;
  std::vector<DWORD>& values = kind == 1 ? m_bitrates : m_qualities;
  DWORD count = 0;
  values.clear();
  // The first call, with a null array, asks only for the count. Counts of 0 or of 4096 and more
  // leave the list empty.
  if (SUCCEEDED(m_pStreaming->EnumAudioBitrateOrQuality(&m_key, kind, nullptr, &count)) && count && count < 4096) {
    values.assign(count, 0);
    if (FAILED(m_pStreaming->EnumAudioBitrateOrQuality(&m_key, kind, values.data(), &count))) count = 0;
    // The second call may report a different count: fewer values shorten the list, more cannot
    // extend it past what was allocated, and a failure empties it.
    values.resize(std::min<size_t>(count, values.size()));
  }
  m_showing = true;
  SendDlgItemMessageW(d, list, CB_RESETCONTENT, 0, 0);
  // The first entry is the default, or -1 for an empty list. With values 64000, 96000, 128000 and
  // a setting of 96000 the loop below changes it to 1.
  int selected = values.empty() ? -1 : 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string t = std::to_string(values[i]) + (kind == 1 ? " bps" : "");
    const std::u16string w(t.begin(), t.end());
    SendDlgItemMessageW(d, list, CB_ADDSTRING, 0, (LPARAM)w.c_str());
    if (values[i] == m_settings.dwBitrateOrQuality) selected = int(i);
  }
  pc::SelectCombo(d, list, selected);
  m_showing = false;
}

// Sets both check marks itself. In the dialog the bit rate list starts a new group between the two
// radio buttons, so Windows does not clear one when the other is clicked.
void CNetStreamAudioEncodeProp::FollowRateControl(bool vbr) {
  HWND d = m_Dlg;
  pc::SetCheck(d, IDC_WMV_AUDIO_CBR, !vbr);
  pc::SetCheck(d, IDC_WMV_AUDIO_VBR, vbr);
  pc::Enable(d, IDC_WMV_AUDIO_BITRATES, !vbr);
  pc::Enable(d, IDC_WMV_AUDIO_QUALITIES, vbr);
}

void CNetStreamAudioEncodeProp::Init() {
  if (!m_pStreaming) return;
  HWND d = m_Dlg;
  m_settings = {};
  m_settings.dwVersion = 1;
  m_pStreaming->GetAudioEncoderSettings(&m_settings);
  m_showing = true;
  pc::FillCombo(d, IDC_WMV_AUDIO_RATE, {u"From Source", u"32 kHz", u"44.1 kHz", u"48 kHz"});
  const DWORD rate = m_settings.dwSampleRate;
  pc::SelectCombo(d, IDC_WMV_AUDIO_RATE, rate == 0 ? 0 : rate == 32000 ? 1 : rate == 44100 ? 2 : 3);
  // The rate can be changed only while the filter is stopped (state 0).
  pc::Enable(d, IDC_WMV_AUDIO_RATE, m_pState->GetState() == 0);
  pc::FillCombo(d, IDC_WMV_AUDIO_CHANNELS, {u"2 Channels"});
  pc::SelectCombo(d, IDC_WMV_AUDIO_CHANNELS, 0);
  m_showing = false;
  // Fill reads m_key, so it must be set before the calls below. Two channels of 16 bits are fixed;
  // only the rate varies.
  m_key = VLQ_WMV_AUDIO_FORMAT{rate, 2, 16};
  Fill(1);
  Fill(2);
  // Set again because Fill cleared it.
  m_showing = true;
  // Any mode but 1 shows as variable bit rate here, while the video page shows only 2 that way.
  FollowRateControl(m_settings.dwRateControl != 1);
  m_showing = false;
}

HRESULT CNetStreamAudioEncodeProp::OnApplyChanges() {
  if (!m_pStreaming) return E_UNEXPECTED;
  HWND d = m_Dlg;
  VLQ_WMV_AUDIO_SETTINGS s = m_settings;
  const int rateSel = pc::ComboSel(d, IDC_WMV_AUDIO_RATE);
  const DWORD rate = rateSel >= 0 && rateSel < 4 ? kRates[rateSel] : s.dwSampleRate;
  // The choices depend on the sampling rate, so a new rate refills both lists before a selection
  // is read below. The value sent then comes from the new rate's list, not from an index into the
  // old one.
  if (rate != s.dwSampleRate) {
    s.dwSampleRate = m_key.dwSampleRate = rate;
    s.dwChannels = 2;
    s.dwBitsPerSample = 16;
    m_settings.dwSampleRate = rate;
    Fill(1);
    Fill(2);
  }
  const bool cbr = pc::Checked(d, IDC_WMV_AUDIO_CBR);
  // The list and the vector must belong to the same mode, since the selected index is looked up in
  // the vector.
  const std::vector<DWORD>& values = cbr ? m_bitrates : m_qualities;
  const int at = pc::ComboSel(d, cbr ? IDC_WMV_AUDIO_BITRATES : IDC_WMV_AUDIO_QUALITIES);
  // Nothing to choose from: nothing is sent.
  if (at < 0 || size_t(at) >= values.size()) return S_OK;
  s.dwRateControl = cbr ? 1 : 2;
  s.dwBitrateOrQuality = values[size_t(at)];
  if (FAILED(m_pStreaming->SetAudioEncoderSettings(&s)))
    Refused(d);
  else
    m_settings = s;
  return S_OK;
}

INT_PTR CNetStreamAudioEncodeProp::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    Init();
  } else if (uMsg == WM_COMMAND && !m_showing) {
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if ((id == IDC_WMV_AUDIO_CBR || id == IDC_WMV_AUDIO_VBR) && code == BN_CLICKED) {
      FollowRateControl(id == IDC_WMV_AUDIO_VBR);
      // A new rate, bit rate or quality only marks the page dirty; the lists are not refilled for
      // a new rate until Apply. The channel list has a single entry and is not watched.
      SetDirty();
    } else if (code == CBN_SELCHANGE && (id == IDC_WMV_AUDIO_BITRATES || id == IDC_WMV_AUDIO_RATE ||
                                         id == IDC_WMV_AUDIO_QUALITIES)) {
      SetDirty();
    }
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace vlqwmvstrm
