// The streaming filter's network, video encoder and audio encoder pages.
// The video page shows the frame rate whole, so that an Apply stores what
// it shows.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "streams.h"
#include "vlqwmvstrm.h"

namespace vlqwmvstrm {

enum WmvPageIds {
  IDD_WMV_NETWORK_PAGE = 9,
  IDS_WMV_NETWORK_TITLE = 102,
  IDD_WMV_VIDEO_PAGE = 105,
  IDS_WMV_VIDEO_TITLE = 108,
  IDC_WMV_VIDEO_WINDOW_MS = 1011,
  IDC_WMV_PORT = 1012,
  IDC_WMV_MAX_CLIENTS = 1015,
  IDC_WMV_HOST_URL = 1017,
  IDC_WMV_AUDIO_WINDOW_MS = 1018,
  IDC_WMV_FREE_PORT = 1038,
  IDC_WMV_HEIGHT = 1018,
  IDC_WMV_WIDTH = 1019,
  IDC_WMV_CBR = 1020,
  IDC_WMV_VBR = 1021,
  IDC_WMV_VBR_QUALITY = 1022,
  IDC_WMV_QUALITY = 1024,
  IDC_WMV_BITRATE = 1025,
  IDC_WMV_KEY_DISTANCE = 1026,
  IDC_WMV_FPS = 1027,
  IDC_WMV_ASPECT_X = 1028,
  IDC_WMV_VIDEO_WINDOW = 1030,
  IDC_WMV_COMPLEXITY = 1035,
  IDC_WMV_PROFILE = 1036,
  IDC_WMV_ASPECT_Y = 1049,
};

enum WmvAudioPageIds {
  IDD_WMV_AUDIO_PAGE = 106,
  IDS_WMV_AUDIO_TITLE = 103,
  IDC_WMV_AUDIO_BITRATES = 1020,
  IDC_WMV_AUDIO_QUALITIES = 1023,
  IDC_WMV_AUDIO_CBR = 1041,
  IDC_WMV_AUDIO_VBR = 1042,
  IDC_WMV_AUDIO_CHANNELS = 1052,
  IDC_WMV_AUDIO_RATE = 1053,
};

// The frame rate as the video page shows it: five significant digits.
inline std::u16string FrameRateText(float fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.5g", double(fps));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// What the three pages share: the filter's IVelkWmvStreaming, and the
// clean state reported when a page is deactivated.
class CWmvStreamingPage : public CBasePropertyPage {
 public:
  CWmvStreamingPage(LPCTSTR name, LPUNKNOWN pUnk, int dialog, int title)
      : CBasePropertyPage(name, pUnk, dialog, title) {}
  ~CWmvStreamingPage() override { CWmvStreamingPage::OnDisconnect(); }

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnDeactivate() override;

 protected:
  IVelkWmvStreaming* m_pStreaming = nullptr;
};

class CNetStreamPropertyPage : public CWmvStreamingPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CNetStreamPropertyPage(LPUNKNOWN pUnk);

  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Init();
  void ShowHostUrl();
  void FindFreePort();

  VLQ_WMV_NETWORK_SETTINGS m_settings{};
  bool m_showing = false;
};

class CNetStreamVideoEncodeProp : public CWmvStreamingPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CNetStreamVideoEncodeProp(LPUNKNOWN pUnk);

  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Init();
  void FillComplexity();
  void FollowRateControl(bool vbr);

  VLQ_WMV_VIDEO_SETTINGS m_settings{};
  bool m_showing = false;
};

// The audio encoder page. An empty list, or one without a selection, sends
// nothing.
class CNetStreamAudioEncodeProp : public CWmvStreamingPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CNetStreamAudioEncodeProp(LPUNKNOWN pUnk);
  ~CNetStreamAudioEncodeProp() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Init();
  void Fill(DWORD kind);
  void FollowRateControl(bool vbr);

  IGetFilterState* m_pState = nullptr;
  VLQ_WMV_AUDIO_SETTINGS m_settings{};
  VLQ_WMV_AUDIO_FORMAT m_key{};
  std::vector<DWORD> m_bitrates, m_qualities;
  bool m_showing = false;
};

}  // namespace vlqwmvstrm
