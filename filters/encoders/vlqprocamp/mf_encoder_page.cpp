/*
 * Shows the encoder's settings in a dialog and writes them back through the filter's configuration
 * interface. OnConnect obtains that interface and keeps one reference until OnDisconnect; the
 * dialog messages and OnApplyChanges read or write through it. List positions stand for values:
 * kTypes maps the type list, and the B-frame position is the count itself.
 */
#include "mf_encoder_page.h"

#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqprocamp {

namespace {

namespace pc = velk::page;

const velk::res::Table kPageResources = {
    .dialogs = {{IDD_MFENC_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 180, 82},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Button", u"Settings", -1, 7, 7, 166, 68, BS_GROUPBOX},
                     {u"Static", u"Encoder Type:", -1, 14, 23, 60, 8, SS_LEFT},
                     {u"ComboBox", u"", IDC_MFENC_TYPE, 80, 21, 84, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
                     {u"Static", u"Bit Rate(Kb/s):", -1, 14, 41, 60, 8, SS_LEFT},
                     {u"Edit", u"", IDC_MFENC_BITRATE, 80, 39, 84, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                     {u"Static", u"Num B Frames:", -1, 14, 59, 60, 8, SS_LEFT},
                     {u"ComboBox", u"", IDC_MFENC_BFRAMES, 80, 57, 84, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
                 }}},
    .strings = {{IDS_MFENC_PAGE_TITLE, LANG_NEUTRAL, u"Transformer"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// The order must match the type names filled in at WM_INITDIALOG, because a list position is used
// as an index here.
const int32_t kTypes[] = {VLQ_MFENC_NONE, VLQ_MFENC_MICROSOFT, VLQ_MFENC_INTEL, VLQ_MFENC_NVIDIA, VLQ_MFENC_AMD};

}  // namespace

CUnknown* CALLBACK CTransformerProperties::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CTransformerProperties>(pUnk, phr);
}

CTransformerProperties::CTransformerProperties(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Transformer", pUnk, IDD_MFENC_PAGE, IDS_MFENC_PAGE_TITLE) {}

// Gives back the reference if the page is destroyed while connected; otherwise OnDisconnect does
// nothing.
CTransformerProperties::~CTransformerProperties() { OnDisconnect(); }

HRESULT CTransformerProperties::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Drops an earlier connection first, so that connecting twice does not leak its reference.
  OnDisconnect();
  if (FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pConfig)))) return E_NOINTERFACE;
  MFEncoderSetting s{};
  int32_t mask = 0;
  // With the Microsoft encoder present but none chosen, connecting selects it in the filter at
  // once, before any Apply.
  if (SUCCEEDED(m_pConfig->GetEncoderSetting(&s)) && SUCCEEDED(m_pConfig->GetEncoderCaps(&mask)) && (mask & 1) &&
      s.encoderType == VLQ_MFENC_NONE) {
    s.encoderType = VLQ_MFENC_MICROSOFT;
    m_pConfig->SetEncoderSetting(&s);
  }
  return S_OK;
}

HRESULT CTransformerProperties::OnDisconnect() {
  if (!m_pConfig) return E_UNEXPECTED;
  m_pConfig->Release();
  m_pConfig = nullptr;
  return S_OK;
}

HRESULT CTransformerProperties::OnApplyChanges() {
  if (!m_pConfig) return E_UNEXPECTED;
  HWND d = m_Dlg;
  MFEncoderSetting s{};
  // Starts from the filter's current record, so that whatever the page does not edit is kept.
  m_pConfig->GetEncoderSetting(&s);
  s.version = 1;
  // A list without a selection counts as its first position.
  const int type = pc::ComboSel(d, IDC_MFENC_TYPE), b = pc::ComboSel(d, IDC_MFENC_BFRAMES);
  s.encoderType = kTypes[type >= 0 && type < 5 ? type : 0];
  s.bitRate = pc::ReadInt(d, IDC_MFENC_BITRATE, 15);
  s.bFrames = b >= 0 ? b : 0;
  m_pConfig->SetEncoderSetting(&s);
  return S_OK;
}

INT_PTR CTransformerProperties::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      // Filling the controls can send WM_COMMAND notifications; the flag keeps them from marking
      // the page as changed.
      m_loading = true;
      pc::FillCombo(hwnd, IDC_MFENC_TYPE, {u"NONE", u"Microsoft", u"Intel", u"nVidia", u"AMD"});
      pc::FillCombo(hwnd, IDC_MFENC_BFRAMES, {u"0", u"1", u"2"});
      MFEncoderSetting s{};
      if (m_pConfig && SUCCEEDED(m_pConfig->GetEncoderSetting(&s))) {
        for (int i = 0; i < 5; ++i)
          if (kTypes[i] == s.encoderType) pc::SelectCombo(hwnd, IDC_MFENC_TYPE, i);
        pc::ShowInt(hwnd, IDC_MFENC_BITRATE, s.bitRate);
        // A count outside 0 to 2 shows no selection, which OnApplyChanges would then write as 0.
        pc::SelectCombo(hwnd, IDC_MFENC_BFRAMES, s.bFrames >= 0 && s.bFrames <= 2 ? s.bFrames : -1);
      }
      m_loading = false;
      return TRUE;
    }
    case WM_COMMAND:
      if (!m_loading) SetDirty();
      return TRUE;
    default:
      return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
}

}  // namespace vlqprocamp
