/*
 * Puts the dialog and title string of a DirectShow property page into the module's resources and
 * builds the page on CBasePropertyPage. CreateInstance makes the page object, and its constructor
 * passes the two resource ids to the base class, so those ids must match the ones in the table.
 */
#include "mt_callback_page.h"

#include "velk_resources.h"

namespace vlqmuticallback {

namespace {

const velk::res::Table kPageResources = {
    .dialogs = {{IDD_MTCALLBACK_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 180, 60},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Button", u"Output Media Subtype", -1, 7, 7, 166, 40, BS_GROUPBOX},
                     {u"ComboBox", u"", IDC_MTCALLBACK_SUBTYPE, 16, 22, 148, 80,
                      CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP},
                 }}},
    .strings = {{IDS_MTCALLBACK_PAGE_TITLE, LANG_NEUTRAL, u"Output options"}},
};
VELK_MODULE_RESOURCES(kPageResources);

}  // namespace

CUnknown* CALLBACK CVelkFilterProperty::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkFilterProperty>(pUnk, phr);
}

CVelkFilterProperty::CVelkFilterProperty(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora Multithread Callback Filter PropertyPage", pUnk, IDD_MTCALLBACK_PAGE,
                        IDS_MTCALLBACK_PAGE_TITLE) {}

HRESULT CVelkFilterProperty::OnConnect(IUnknown* pUnk) { return pUnk ? S_OK : E_POINTER; }

INT_PTR CVelkFilterProperty::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // A WM_COMMAND, whatever its control or notification, marks the page changed and goes no
  // further; the base class gets the other messages.
  if (uMsg == WM_COMMAND) {
    SetDirty();
    return TRUE;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace vlqmuticallback
