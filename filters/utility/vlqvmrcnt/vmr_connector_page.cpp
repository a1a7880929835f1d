/*
 * Shows the filter's output format index in a combo box and writes a new choice straight back
 * through IVelkCodecControl. OnConnect obtains the interface that the message handler uses, and
 * OnDisconnect or the destructor gives it back. The combo position is passed as the index without
 * translation.
 */
#include "vmr_connector_page.h"

#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"
#include "vlqvmrcnt.h"

namespace vlqvmrcnt {

namespace {

const velk::res::Table kPageResources = {
    .dialogs = {{IDD_VMRCNT_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 180, 60},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Button", u"Output Media Subtype", -1, 7, 7, 166, 40, BS_GROUPBOX},
                     {u"ComboBox", u"", IDC_VMRCNT_FORMAT, 16, 22, 148, 120, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP},
                 }}},
    .strings = {{IDS_VMRCNT_PAGE_TITLE, LANG_NEUTRAL, u"Output options"}},
};
VELK_MODULE_RESOURCES(kPageResources);

}  // namespace

CUnknown* CALLBACK CVelkFilterProperty::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkFilterProperty>(pUnk, phr);
}

CVelkFilterProperty::CVelkFilterProperty(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora VMR Connector PropertyPage", pUnk, IDD_VMRCNT_PAGE, IDS_VMRCNT_PAGE_TITLE) {}

// Releases a control that is still held; with none held, OnDisconnect just returns an error, which
// is ignored here.
CVelkFilterProperty::~CVelkFilterProperty() { OnDisconnect(); }

HRESULT CVelkFilterProperty::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Drops any earlier control first, since the query below overwrites the pointer and its
  // reference would be lost.
  OnDisconnect();
  return FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pControl))) ? E_NOINTERFACE : S_OK;
}

HRESULT CVelkFilterProperty::OnDisconnect() {
  if (!m_pControl) return E_UNEXPECTED;
  m_pControl->Release();
  m_pControl = nullptr;
  return S_OK;
}

INT_PTR CVelkFilterProperty::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      // The order of these names must match the filter's format table, because the position is the
      // value sent: choosing UYVY sends 3.
      velk::page::FillCombo(hwnd, IDC_VMRCNT_FORMAT,
                            {u"YUY2", u"NV12", u"YV12", u"UYVY", u"I420", u"RGB24", u"RGB32", u"Y210", u"Y216",
                             u"Y410"});
      // Stays -1, meaning no selection, when there is no control to ask.
      int32_t index = -1;
      if (m_pControl) m_pControl->GetParameter(VLQ_VMRCNT_PARAM_OUTPUT_FORMAT, &index);
      velk::page::SelectCombo(hwnd, IDC_VMRCNT_FORMAT, index);
      return TRUE;
    }
    case WM_COMMAND: {
      // No selection writes nothing.
      const int32_t index = velk::page::ComboSel(hwnd, IDC_VMRCNT_FORMAT);
      if (LOWORD(wParam) == IDC_VMRCNT_FORMAT && index >= 0 && m_pControl) {
        int32_t v = index;
        m_pControl->SetParameter(VLQ_VMRCNT_PARAM_OUTPUT_FORMAT, &v);
      }
      SetDirty();
      return TRUE;
    }
    default:
      return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
}

}  // namespace vlqvmrcnt
