// The multiplexer's property page: every setting of the property bag, pause
// and resume, split on demand, the list of files opened and the disk-space
// warning. The multiplexer's callbacks arrive on its worker; they leave
// their text in the page's mailbox, post to the page's window and return,
// so the worker never waits on the page's thread.
#pragma once

#include <deque>
#include <string>

#include "streams.h"
#include "velk_avi_mux.h"

namespace vlqavimux {

enum AviPageIds {
  IDD_AVIMUX_PAGE = 105,
  IDS_AVIMUX_PAGE_TITLE = 101,
  IDC_AVIMUX_PATH = 1003,
  IDC_AVIMUX_BROWSE = 1004,
  IDC_AVIMUX_CAPTURE = 1005,
  IDC_AVIMUX_FILETRANS = 1006,
  IDC_AVIMUX_MODE_GROUP = 1007,
  IDC_AVIMUX_BUFFER_GROUP = 1008,
  IDC_AVIMUX_AUDIO_BUFFER = 1009,
  IDC_AVIMUX_VIDEO_BUFFER = 1010,
  IDC_AVIMUX_AUDIO_LABEL = 1011,
  IDC_AVIMUX_VIDEO_LABEL = 1012,
  IDC_AVIMUX_AUDIO_MS = 1013,
  IDC_AVIMUX_VIDEO_MS = 1014,
  IDC_AVIMUX_SIZE = 1016,
  IDC_AVIMUX_SIZE_MB = 1017,
  IDC_AVIMUX_REPLACE = 1019,
  IDC_AVIMUX_FILES = 1021,
  IDC_AVIMUX_FILES_GROUP = 1022,
  IDC_AVIMUX_ASYNC = 1023,
  IDC_AVIMUX_DURATION = 1024,
  IDC_AVIMUX_DURATION_MS = 1025,
  IDC_AVIMUX_SPLIT_SIZE = 1029,
  IDC_AVIMUX_SPLIT_DURATION = 1030,
  IDC_AVIMUX_PAUSE = 1031,
  IDC_AVIMUX_SPLIT_NOW = 1032,
};

class CVelkAviMuxProp : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CVelkAviMuxProp(LPUNKNOWN pUnk);
  ~CVelkAviMuxProp() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  enum class Mail { kFile, kStop };
  static void FileCallback(const WCHAR* name, void* page);
  static void StopCallback(const WCHAR* root, void* page);
  void Post(Mail kind, const WCHAR* text);
  void ReadMail();
  void AddFile(const std::u16string& name);
  void SetCallbacks(bool on);
  void ShowSplitChoice(DWORD options);
  void Browse();
  void MarkDirty() { SetDirty(); }

  BOOL m_initialised = FALSE;
  HWND m_hPathEdit = nullptr;
  WCHAR m_path[MAX_PATH + 1] = {};
  IVelkAVIMuxControl2* m_pControl = nullptr;

  CCritSec m_mailLock;
  std::deque<std::pair<Mail, std::u16string>> m_mail;
  HWND m_mailWindow = nullptr;  // the dialog while active
};

}  // namespace vlqavimux
