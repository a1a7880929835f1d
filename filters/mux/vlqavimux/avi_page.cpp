/*
 * Drives the multiplexer's property page: it fills the dialog from the connected filter's
 * parameters, writes edits back on Apply, and sends pause and split-now commands the moment their
 * buttons are clicked. Settings go through m_pControl, which is held from OnConnect to
 * OnDisconnect. News from the filter's worker takes a separate path: the callbacks queue text in
 * m_mail under m_mailLock and post a message, and the dialog's thread then reads the queue and
 * updates the controls. m_mailWindow is the switch for that path, set while the page is active and
 * cleared on deactivation or window destruction.
 */
#include "avi_page.h"

#include <cwchar>

#include "commdlg.h"
#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqavimux {

namespace {

namespace pc = velk::page;

// Carries no data of its own; it only wakes the dialog's thread to look in m_mail.
constexpr UINT WM_AVIMUX_MAIL = WM_APP + 1;
constexpr DWORD kNumber = ES_NUMBER | ES_RIGHT | WS_BORDER | WS_TABSTOP;

// The order of the controls matters. WS_GROUP on Capture opens the radio group and WS_GROUP on the
// audio buffer edit ends it, so Capture and File Trans exclude each other. The list box has no
// LBS_SORT, so file names stay in the order they were added.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_AVIMUX_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 277, 276},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Button", u"Output File Options", -1, 7, 7, 263, 62, BS_GROUPBOX},
                     {u"Static", u"Path", -1, 14, 21, 16, 8, SS_LEFT},
                     {u"Edit", u"", IDC_AVIMUX_PATH, 36, 18, 170, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                     {u"Button", u"&Browser", IDC_AVIMUX_BROWSE, 210, 17, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {u"Button", u"Replace existed file", IDC_AVIMUX_REPLACE, 14, 38, 74, 10,
                      BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", u"Split File In Size", IDC_AVIMUX_SPLIT_SIZE, 105, 38, 65, 10,
                      BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Edit", u"", IDC_AVIMUX_SIZE, 187, 36, 59, 14, kNumber},
                     {u"Static", u"MB", IDC_AVIMUX_SIZE_MB, 251, 39, 12, 8, SS_LEFT},
                     {u"Button", u"Split Now", IDC_AVIMUX_SPLIT_NOW, 13, 50, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {u"Button", u"Split File In Duration", IDC_AVIMUX_SPLIT_DURATION, 105, 53, 80, 10,
                      BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Edit", u"", IDC_AVIMUX_DURATION, 187, 52, 59, 14, kNumber},
                     {u"Static", u"ms", IDC_AVIMUX_DURATION_MS, 251, 54, 12, 8, SS_LEFT},
                     {u"Button", u"Mux Mode", IDC_AVIMUX_MODE_GROUP, 7, 79, 55, 48, BS_GROUPBOX},
                     {u"Button", u"Capture", IDC_AVIMUX_CAPTURE, 14, 92, 42, 10,
                      BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                     {u"Button", u"File Trans", IDC_AVIMUX_FILETRANS, 14, 110, 47, 10, BS_AUTORADIOBUTTON},
                     {u"Button", u"Buffer size", IDC_AVIMUX_BUFFER_GROUP, 67, 79, 203, 48, BS_GROUPBOX},
                     {u"Static", u"Audio Buffer", IDC_AVIMUX_AUDIO_LABEL, 72, 93, 43, 8, SS_LEFT},
                     {u"Edit", u"", IDC_AVIMUX_AUDIO_BUFFER, 120, 91, 49, 14, kNumber | WS_GROUP},
                     {u"Static", u"ms", IDC_AVIMUX_AUDIO_MS, 171, 93, 12, 8, SS_LEFT},
                     {u"Static", u"Video Buffer", IDC_AVIMUX_VIDEO_LABEL, 72, 111, 41, 8, SS_LEFT},
                     {u"Edit", u"", IDC_AVIMUX_VIDEO_BUFFER, 120, 109, 49, 14, kNumber},
                     {u"Static", u"ms", IDC_AVIMUX_VIDEO_MS, 171, 111, 12, 8, SS_LEFT},
                     {u"Button", u"ASync Source", IDC_AVIMUX_ASYNC, 189, 110, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", u"File Created", IDC_AVIMUX_FILES_GROUP, 7, 133, 263, 118, BS_GROUPBOX},
                     {u"ListBox", u"", IDC_AVIMUX_FILES, 14, 145, 243, 97,
                      WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_TABSTOP},
                     {u"Button", u"Pause", IDC_AVIMUX_PAUSE, 13, 253, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                 }}},
    .strings = {{IDS_AVIMUX_PAGE_TITLE, LANG_NEUTRAL, u"Settings"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// v starts at 0, so a parameter that GetParam does not write reads as 0.
DWORD GetU32(IVelkAVIMuxControl* c, DWORD id) {
  DWORD v = 0;
  c->GetParam(id, &v);
  return v;
}

}  // namespace

CUnknown* CALLBACK CVelkAviMuxProp::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkAviMuxProp>(pUnk, phr);
}

CVelkAviMuxProp::CVelkAviMuxProp(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora AVI Multiplexer Property Page", pUnk, IDD_AVIMUX_PAGE, IDS_AVIMUX_PAGE_TITLE) {}

// The filter may still hold this page's address as callback context, so the callbacks have to be
// withdrawn before the object goes away.
CVelkAviMuxProp::~CVelkAviMuxProp() { OnDisconnect(); }

// Any earlier control is let go first, so a second connect neither leaks a reference nor leaves
// callbacks set on the old filter. The reference from QueryInterface is owned until OnDisconnect.
HRESULT CVelkAviMuxProp::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  return pUnk->QueryInterface(IID_PPV_ARGS(&m_pControl));
}

// Needs a non-null m_pControl, which both callers check. The context is a plain pointer to the
// page with no reference taken, so a call with `on` true must be matched by one with false while
// the page still exists.
void CVelkAviMuxProp::SetCallbacks(bool on) {
  VLQ_AVIMUX_CALLBACK_INFO file{on ? &FileCallback : nullptr, on ? this : nullptr};
  VLQ_AVIMUX_CALLBACK_INFO stop{on ? &StopCallback : nullptr, on ? this : nullptr};
  m_pControl->SetParam(VLQ_AVIMUX_PROPERTY_FILE_CALLBACK, &file);
  m_pControl->SetParam(VLQ_AVIMUX_PROPERTY_CALLBACK2, &stop);
}

// Does nothing without a control, so the destructor and OnConnect can call it at any time. The
// callbacks are withdrawn while the interface is still held, because that takes two SetParam calls
// on it.
HRESULT CVelkAviMuxProp::OnDisconnect() {
  if (!m_pControl) return S_OK;
  SetCallbacks(false);
  m_pControl->Release();
  m_pControl = nullptr;
  CAutoLock l(&m_mailLock);
  m_mail.clear();
  return S_OK;
}

// Shows at most one kind of split, and size wins. Options 3 (bits 1 and 2) checks only the size
// box; options 6 (bits 2 and 4) checks duration, and bit 4 is left to the caller. The edit and
// unit label of an unchecked kind are greyed.
void CVelkAviMuxProp::ShowSplitChoice(DWORD options) {
  HWND d = m_Dlg;
  const bool size = options & 1, duration = !size && (options & 2);
  pc::SetCheck(d, IDC_AVIMUX_SPLIT_SIZE, size);
  pc::SetCheck(d, IDC_AVIMUX_SPLIT_DURATION, duration);
  pc::Enable(d, IDC_AVIMUX_SIZE, size);
  pc::Enable(d, IDC_AVIMUX_SIZE_MB, size);
  pc::Enable(d, IDC_AVIMUX_DURATION, duration);
  pc::Enable(d, IDC_AVIMUX_DURATION_MS, duration);
}

// Loads each control from the filter's present state. Nothing typed in an earlier activation is
// kept unless it was applied.
HRESULT CVelkAviMuxProp::OnActivate() {
  if (!m_pControl) return E_UNEXPECTED;
  HWND d = m_Dlg;
  m_hPathEdit = GetDlgItem(d, IDC_AVIMUX_PATH);
  // Emptied first so that a GetParam that writes nothing shows a blank path instead of an old one.
  m_path[0] = 0;
  m_pControl->GetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, m_path);
  // Index MAX_PATH is used as the last element, so the buffer must hold MAX_PATH + 1 characters.
  m_path[MAX_PATH] = 0;
  SetWindowTextW(m_hPathEdit, m_path);
  const DWORD mode = GetU32(m_pControl, VLQ_AVIMUX_PROPERTY_MODE);
  pc::SetCheck(d, IDC_AVIMUX_CAPTURE, mode == VLQ_AVIMUX_MODE_DROP);
  pc::SetCheck(d, IDC_AVIMUX_FILETRANS, mode == VLQ_AVIMUX_MODE_SYNC);
  const DWORD options = GetU32(m_pControl, VLQ_AVIMUX_PROPERTY_OPTIONS);
  ShowSplitChoice(options);
  pc::SetCheck(d, IDC_AVIMUX_REPLACE, options & 4);
  uint8_t async = 0;
  m_pControl->GetParam(VLQ_AVIMUX_PROPERTY_ASYNC_SOURCE, &async);
  pc::SetCheck(d, IDC_AVIMUX_ASYNC, async != 0);
  VLQ_AVIMUX_BUFFER_LENGTH_INFO buffers{};
  m_pControl->GetParam(VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH, &buffers);
  pc::ShowInt(d, IDC_AVIMUX_AUDIO_BUFFER, buffers.dwAudioBufferMs);
  pc::ShowInt(d, IDC_AVIMUX_VIDEO_BUFFER, buffers.dwVideoBufferMs);
  pc::ShowInt(d, IDC_AVIMUX_SIZE, GetU32(m_pControl, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT));
  int64_t duration = 0;
  m_pControl->GetParam(VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION, &duration);
  pc::ShowInt(d, IDC_AVIMUX_DURATION, duration);
  {
    // The window is set before the callbacks are installed, so the first file name reported
    // already has somewhere to be posted. The lock is needed because Post reads m_mailWindow on
    // the worker.
    CAutoLock l(&m_mailLock);
    m_mailWindow = d;
  }
  SetCallbacks(true);
  // The button names what the next click will do, not the present state.
  SetDlgItemTextW(d, IDC_AVIMUX_PAUSE, m_pControl->IsPaused() & 1 ? u"Resume" : u"Pause");
  // Comes last because filling the edit controls above raises EN_CHANGE, which would otherwise
  // mark an untouched page as dirty.
  m_initialised = TRUE;
  return S_OK;
}

// The callbacks stay installed until OnDisconnect. Between the two, Post still queues text but
// posts no message, as there is no window to receive it.
HRESULT CVelkAviMuxProp::OnDeactivate() {
  m_initialised = FALSE;
  CAutoLock l(&m_mailLock);
  m_mailWindow = nullptr;
  return S_OK;
}

// Both callbacks run on the multiplexer's worker: they hand their text over
// and return at once.
void CVelkAviMuxProp::FileCallback(const WCHAR* name, void* page) {
  static_cast<CVelkAviMuxProp*>(page)->Post(Mail::kFile, name);
}

void CVelkAviMuxProp::StopCallback(const WCHAR* root, void* page) {
  static_cast<CVelkAviMuxProp*>(page)->Post(Mail::kStop, root);
}

// Copies the text, so the caller's pointer need only last for the call; null becomes an empty
// string. PostMessageW is used because it does not wait for the dialog's thread, which keeps the
// worker moving. Posting under the lock means the window cannot be withdrawn between the test and
// the post.
void CVelkAviMuxProp::Post(Mail kind, const WCHAR* text) {
  CAutoLock l(&m_mailLock);
  m_mail.emplace_back(kind, text ? std::u16string(text) : std::u16string());
  if (m_mailWindow) PostMessageW(m_mailWindow, WM_AVIMUX_MAIL, 0, 0);
}

// A name already listed empties the list before it is added again, so the list starts over when
// file names repeat. LB_FINDSTRING ignores case and matches any entry that begins with the name.
// Its search wraps round, so starting at 0 still covers the first entry.
void CVelkAviMuxProp::AddFile(const std::u16string& name) {
  HWND list = GetDlgItem(m_Dlg, IDC_AVIMUX_FILES);
  if (SendMessageW(list, LB_FINDSTRING, 0, (LPARAM)name.c_str()) != LB_ERR) SendMessageW(list, LB_RESETCONTENT, 0, 0);
  LRESULT at = SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)name.c_str());
  SendMessageW(list, LB_SETCURSEL, (WPARAM)at, 0);
}

// Empties the whole queue on one message; messages posted for items already taken then find
// nothing and return. The window is tested on every turn because the page can be deactivated while
// a message box is open.
void CVelkAviMuxProp::ReadMail() {
  for (;;) {
    std::pair<Mail, std::u16string> m;
    {
      // The lock covers only the removal. Held across MessageBoxW, it would stall the worker in
      // Post until the user answered. The box also dispatches messages, so ReadMail can be entered
      // again, and taking the item off first keeps it from being shown twice.
      CAutoLock l(&m_mailLock);
      if (m_mail.empty() || !m_mailWindow) return;
      m = std::move(m_mail.front());
      m_mail.pop_front();
    }
    if (m.first == Mail::kFile) {
      AddFile(m.second);
    } else {
      std::u16string text = u"'" + m.second + u"' has no enough space, mux will be stop, but graph will not stop.\n";
      MessageBoxW(m_Dlg, text.c_str(), u"Notification", MB_OK);
    }
  }
}

// Only fills in the path edit; the filter gets the name on Apply. Cancelling changes nothing.
void CVelkAviMuxProp::Browse() {
  WCHAR name[MAX_PATH] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = m_Dlg;
  // The filter list must end in two nulls: one is written here and the literal's own terminator is
  // the second.
  ofn.lpstrFilter = u"AVI File (*.avi) \0*.avi\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = u"C:\\";
  ofn.Flags = OFN_OVERWRITEPROMPT;
  if (!GetSaveFileNameW(&ofn)) return;
  name[MAX_PATH - 1] = 0;
  std::u16string chosen(name);
  // Compares the last four characters without regard to ASCII case: "clip.AVI" is kept, while
  // "clip" becomes "clip.avi". A name under four characters gives an empty ext and so gets the
  // extension added.
  std::u16string ext = chosen.size() >= 4 ? chosen.substr(chosen.size() - 4) : u"";
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  if (ext != u".avi") chosen += u".avi";
  SetWindowTextW(m_hPathEdit, chosen.c_str());
  MarkDirty();
}

// Sends every setting, changed or not. The path, buffer lengths and split limits are then read
// back and shown, so the user sees the values the filter holds rather than the ones typed.
HRESULT CVelkAviMuxProp::OnApplyChanges() {
  if (!m_pControl) return E_UNEXPECTED;
  HWND d = m_Dlg;
  std::u16string path = pc::Text(d, IDC_AVIMUX_PATH, MAX_PATH);
  m_pControl->SetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, path.data());
  m_path[0] = 0;
  m_pControl->GetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, m_path);
  m_path[MAX_PATH] = 0;
  SetWindowTextW(m_hPathEdit, m_path);
  // With neither radio button checked, mode stays 0 and the filter's mode is left alone.
  DWORD mode = 0;
  if (pc::Checked(d, IDC_AVIMUX_CAPTURE)) mode = VLQ_AVIMUX_MODE_DROP;
  if (pc::Checked(d, IDC_AVIMUX_FILETRANS)) mode = VLQ_AVIMUX_MODE_SYNC;
  if (mode) m_pControl->SetParam(VLQ_AVIMUX_PROPERTY_MODE, &mode);
  uint8_t async = pc::Checked(d, IDC_AVIMUX_ASYNC) ? 1 : 0;
  m_pControl->SetParam(VLQ_AVIMUX_PROPERTY_ASYNC_SOURCE, &async);
  VLQ_AVIMUX_BUFFER_LENGTH_INFO buffers{};
  buffers.dwVideoBufferMs = DWORD(pc::ReadInt(d, IDC_AVIMUX_VIDEO_BUFFER));
  buffers.dwAudioBufferMs = DWORD(pc::ReadInt(d, IDC_AVIMUX_AUDIO_BUFFER));
  m_pControl->SetParam(VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH, &buffers);
  // Cleared so that the values just sent cannot pass for the filter's answer.
  buffers = {};
  m_pControl->GetParam(VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH, &buffers);
  pc::ShowInt(d, IDC_AVIMUX_AUDIO_BUFFER, buffers.dwAudioBufferMs);
  pc::ShowInt(d, IDC_AVIMUX_VIDEO_BUFFER, buffers.dwVideoBufferMs);
  DWORD size = DWORD(pc::ReadInt64(d, IDC_AVIMUX_SIZE));
  int64_t duration = pc::ReadInt64(d, IDC_AVIMUX_DURATION);
  bool by_size = pc::Checked(d, IDC_AVIMUX_SPLIT_SIZE), by_duration = pc::Checked(d, IDC_AVIMUX_SPLIT_DURATION);
  // The click handler unchecks one split box when the other is turned on, so this is a second
  // guard for the rule that only one applies. Duration wins if it has a non-zero value, otherwise
  // size does.
  if (by_size && by_duration) {
    if (duration == 0) {
      MessageBoxW(d, u"Can't accept split in both size and duration.\nFilter will split in size.", u"Notification",
                  MB_OK);
      by_duration = false;
    } else {
      MessageBoxW(d, u"Can't accept split in both size and duration.\nFilter will split in duration.",
                  u"Notification", MB_OK);
      by_size = false;
    }
  }
  // Same bits as OnActivate reads: 1 size, 2 duration, 4 replace. Split by duration with replace
  // checked gives 2 + 4 = 6.
  DWORD options = (by_size ? 1u : 0u) | (by_duration ? 2u : 0u) | (pc::Checked(d, IDC_AVIMUX_REPLACE) ? 4u : 0u);
  m_pControl->SetParam(VLQ_AVIMUX_PROPERTY_OPTIONS, &options);
  // Both limits are sent even when their split is off, so a number typed beside an unchecked box
  // is not lost.
  m_pControl->SetParam(VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, &size);
  m_pControl->SetParam(VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION, &duration);
  pc::ShowInt(d, IDC_AVIMUX_SIZE, GetU32(m_pControl, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT));
  duration = 0;
  m_pControl->GetParam(VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION, &duration);
  pc::ShowInt(d, IDC_AVIMUX_DURATION, duration);
  return S_OK;
}

INT_PTR CVelkAviMuxProp::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_DESTROY: {
      // The page may be destroyed with callbacks still installed; after this the worker no longer
      // posts to a dead window handle.
      CAutoLock l(&m_mailLock);
      m_mailWindow = nullptr;
      return TRUE;
    }
    case WM_AVIMUX_MAIL:
      ReadMail();
      return TRUE;
    case WM_COMMAND:
      break;
    default:
      return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
  // WM_COMMAND packs the control id in the low word of wParam and the notification code in the
  // high word.
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  switch (id) {
    case IDC_AVIMUX_BROWSE:
      if (code == BN_CLICKED) Browse();
      break;
    case IDC_AVIMUX_CAPTURE:
    case IDC_AVIMUX_FILETRANS:
    case IDC_AVIMUX_REPLACE:
    case IDC_AVIMUX_ASYNC:
      if (code == BN_CLICKED) MarkDirty();
      break;
    case IDC_AVIMUX_PATH:
    case IDC_AVIMUX_AUDIO_BUFFER:
    case IDC_AVIMUX_VIDEO_BUFFER:
    case IDC_AVIMUX_SIZE:
    case IDC_AVIMUX_DURATION:
      // The m_initialised test separates the user's typing from the text OnActivate sets. The
      // buttons above need no such test, since BM_SETCHECK sends no BN_CLICKED.
      if (code == EN_CHANGE && m_initialised) MarkDirty();
      break;
    case IDC_AVIMUX_SPLIT_SIZE:
    case IDC_AVIMUX_SPLIT_DURATION: {
      if (code != BN_CLICKED) break;
      const bool size_box = id == IDC_AVIMUX_SPLIT_SIZE;
      const bool on = pc::Checked(hwnd, id);
      pc::Enable(hwnd, size_box ? IDC_AVIMUX_SIZE : IDC_AVIMUX_DURATION, on);
      pc::Enable(hwnd, size_box ? IDC_AVIMUX_SIZE_MB : IDC_AVIMUX_DURATION_MS, on);
      // Turning one split on turns the other off and greys its fields. Turning one off leaves the
      // other as it was, so having neither is allowed.
      if (on) {
        pc::SetCheck(hwnd, size_box ? IDC_AVIMUX_SPLIT_DURATION : IDC_AVIMUX_SPLIT_SIZE, false);
        pc::Enable(hwnd, size_box ? IDC_AVIMUX_DURATION : IDC_AVIMUX_SIZE, false);
        pc::Enable(hwnd, size_box ? IDC_AVIMUX_DURATION_MS : IDC_AVIMUX_SIZE_MB, false);
      }
      MarkDirty();
      break;
    }
    // Takes effect at once, without Apply. The state is asked of the filter on each click rather
    // than kept here, and the caption changes only if SetPause succeeded, so a failed call leaves
    // it as it was.
    case IDC_AVIMUX_PAUSE:
      if (code != BN_CLICKED || !m_pControl) break;
      if (m_pControl->IsPaused() & 1) {
        if (FAILED(m_pControl->SetPause(0)))
          MessageBoxW(hwnd, u"Resume AVI Mux failed.", u"Notify", MB_OK);
        else
          SetDlgItemTextW(hwnd, IDC_AVIMUX_PAUSE, u"Pause");
      } else {
        if (FAILED(m_pControl->SetPause(1)))
          MessageBoxW(hwnd, u"Pause AVI Mux failed.", u"Notify", MB_OK);
        else
          SetDlgItemTextW(hwnd, IDC_AVIMUX_PAUSE, u"Resume");
      }
      break;
    // Also acts at once and does not mark the page dirty. The request points at the local `entry`,
    // which lives only until this case ends.
    case IDC_AVIMUX_SPLIT_NOW: {
      if (code != BN_CLICKED || !m_pControl) break;
      DWORD entry = 0;
      VLQ_AVIMUX_SPLIT_REQUEST_INFO request{0, 1, &entry};
      if (FAILED(m_pControl->SetParam(VLQ_AVIMUX_PROPERTY_SPLIT_REQUEST, &request)))
        MessageBoxW(hwnd, u"split file failed.", u"Notify", MB_OK);
      break;
    }
    default:
      break;
  }
  return TRUE;
}

}  // namespace vlqavimux
