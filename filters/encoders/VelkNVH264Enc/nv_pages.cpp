#include "nv_pages.h"

#include <string>

#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace VelkNVH264Enc {

namespace {

namespace pc = velk::page;
using velk::res::Item;

constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr int64_t kMbit = 1000000;

struct Row {
  const char16_t* label;
  int id;
  DWORD style;  // 0: an edit
};

// Rows of label and control, top to bottom in two columns.
std::vector<Item> Rows(std::initializer_list<Row> rows, int per_column) {
  std::vector<Item> items;
  int i = 0;
  for (const Row& r : rows) {
    const short x = short(7 + (i / per_column) * 150), y = short(10 + (i % per_column) * 18);
    if (r.label) items.push_back({u"Static", r.label, -1, x, short(y + 2), 70, 8, SS_LEFT});
    if (r.style)
      items.push_back({u"ComboBox", u"", r.id, short(x + 72), y, 70, 120, r.style});
    else
      items.push_back({u"Edit", u"", r.id, short(x + 72), y, 70, 12, kEdit});
    ++i;
  }
  return items;
}

velk::res::Table MakeResources() {
  return {
      .dialogs =
          {{IDD_NV_MAIN_PAGE, LANG_NEUTRAL, {0, 0, 300, 110}, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, u"", 8,
            u"MS Shell Dlg",
            Rows({{u"Profile", IDC_NV_PROFILE, kList},
                  {u"Level", IDC_NV_LEVEL, kList},
                  {u"GOP Length", IDC_NV_GOP, 0},
                  {u"TargetBitrate(Mbps)", IDC_NV_BITRATE, 0},
                  {u"MaxBitrate(Mbps)", IDC_NV_MAXBITRATE, 0},
                  {u"Frame Rate", IDC_NV_FRAMERATE, 0},
                  {u"Rate Control Method", IDC_NV_RCMODE, kList},
                  {u"Picture Structure", IDC_NV_PICTURE, kList},
                  {u"B Frame Num", IDC_NV_BFRAMES, 0},
                  {u"Preset Config", IDC_NV_PRESET, kList},
                  {nullptr, IDC_NV_SPARE, kList}},
                 6)},
           {IDD_NV_HDR_PAGE, LANG_NEUTRAL, {0, 0, 300, 70}, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, u"", 8,
            u"MS Shell Dlg",
            Rows({{u"Codec", IDC_NV_CODEC, kList},
                  {u"BitDepth", IDC_NV_BITDEPTH, kList},
                  {u"HDR", IDC_NV_HDR, kList},
                  {u"Profile", IDC_NV_HDR_PROFILE, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
                  {u"Format", IDC_NV_FORMAT, kList},
                  {u"BitRate", IDC_NV_HDR_BITRATE, 0}},
                 3)}},
      .strings = {{IDS_NV_MAIN_TITLE, LANG_NEUTRAL, u"Encode Parameters"},
                  {IDS_NV_HDR_TITLE, LANG_NEUTRAL, u"HDR Encode Parameters"}},
  };
}

const velk::res::Table kPageResources = MakeResources();
VELK_MODULE_RESOURCES(kPageResources);

const int kLevels[] = {10, 20, 21, 30, 31, 40, 41, 50, 51};

struct Profile {
  const char16_t* name;
  int value;
};
const Profile kProfiles[] = {
    {u"AutoSelect", 0},
    {u"H264BaseLine", NVGPU_PROFILE_H264_BASELINE},
    {u"H264Main", NVGPU_PROFILE_H264_MAIN},
    {u"H264High", NVGPU_PROFILE_H264_HIGH},
    {u"H264High444", NVGPU_PROFILE_H264_HIGH444},
    {u"H264Stereo", NVGPU_PROFILE_H264_STEREO},
    {u"H264CTemporalScalabilty", NVGPU_PROFILE_H264_SVC},
    {u"H264ProgressiveHigh", NVGPU_PROFILE_H264_PROGRESSIVE_HIGH},
    {u"H264ConstrainedHigh", NVGPU_PROFILE_H264_CONSTRAINED_HIGH},
    {u"HEVCMain", NVGPU_PROFILE_HEVC_MAIN},
    {u"HEVCMain10", NVGPU_PROFILE_HEVC_MAIN10},
    {u"HEVCFrext", NVGPU_PROFILE_HEVC_FREXT},
};

bool Get(IVelkH264EncoderConfig* c, const GUID& key, INT* v) { return c && velk::GetIntSetting(c, key, v); }
void Set(IVelkH264EncoderConfig* c, const GUID& key, INT v) {
  if (c) velk::SetIntSetting(c, key, v);
}

template <class T>
void Drop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

// ----- main page

CUnknown* CALLBACK CNVidiaEncPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CNVidiaEncPropertyPage>(pUnk, phr);
}

CNVidiaEncPropertyPage::CNVidiaEncPropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Encode Parameters", pUnk, IDD_NV_MAIN_PAGE, IDS_NV_MAIN_TITLE) {}

CNVidiaEncPropertyPage::~CNVidiaEncPropertyPage() {
  OnDisconnect();
  Drop(m_pCheck);
}

HRESULT CNVidiaEncPropertyPage::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  Drop(m_pCheck);
  pUnk->QueryInterface(IID_INVGPUCheck, (void**)&m_pCheck);
  return pUnk->QueryInterface(IID_PPV_ARGS(&m_pConfig));
}

HRESULT CNVidiaEncPropertyPage::OnDisconnect() {
  Drop(m_pConfig);
  return S_OK;
}

HRESULT CNVidiaEncPropertyPage::OnActivate() {
  HWND d = m_Dlg;
  m_loading = true;
  pc::FillCombo(d, IDC_NV_PROFILE, {u"BaseLine", u"Main", u"High"});
  pc::FillCombo(d, IDC_NV_LEVEL, {u"Level 1", u"Level 2", u"Level 2.1", u"Level 3", u"Level 3.1", u"Level 4",
                                  u"Level 4.1", u"Level 5", u"Level 5.1", u"Auto"});
  pc::FillCombo(d, IDC_NV_RCMODE, {u"VBR", u"CBR"});
  pc::FillCombo(d, IDC_NV_PICTURE, {u"Frame"});
  pc::FillCombo(d, IDC_NV_PRESET, {u"Default", u"HP", u"HQ"});
  m_loading = false;
  Load();
  return S_OK;
}

void CNVidiaEncPropertyPage::Load() {
  HWND d = m_Dlg;
  m_loading = true;
  INT v = 0;
  if (Get(m_pConfig, CLSID_H264_RCMode, &v) && (v == 2 || v == 3)) pc::SelectCombo(d, IDC_NV_RCMODE, v == 2 ? 0 : 1);
  if (Get(m_pConfig, CLSID_PRESET_CONFIG, &v) && v >= 0 && v <= 2) pc::SelectCombo(d, IDC_NV_PRESET, v);
  if (Get(m_pConfig, CLSID_H264_Profile, &v) && (v == 1 || v == 2 || v == 4))
    pc::SelectCombo(d, IDC_NV_PROFILE, v == 1 ? 0 : v == 2 ? 1 : 2);
  if (Get(m_pConfig, CLSID_H264_Level, &v)) {
    int pos = 9;
    for (int i = 0; i < 9; ++i)
      if (kLevels[i] == v) pos = i;
    pc::SelectCombo(d, IDC_NV_LEVEL, pos);
  }
  if (Get(m_pConfig, CLSID_H264_ScanType, &v) && v == 1) pc::SelectCombo(d, IDC_NV_PICTURE, 0);
  // The two rates show in Mbit/s.
  if (Get(m_pConfig, CLSID_H264_RCAvrBR, &v)) pc::ShowInt(d, IDC_NV_BITRATE, v / kMbit);
  if (Get(m_pConfig, CLSID_H264_RCMaxBR, &v)) pc::ShowInt(d, IDC_NV_MAXBITRATE, v / kMbit);
  if (Get(m_pConfig, CLSID_H264_TargetFrameRate, &v)) pc::ShowInt(d, IDC_NV_FRAMERATE, v);
  if (Get(m_pConfig, CLSID_H264_GOPLength, &v)) pc::ShowInt(d, IDC_NV_GOP, v);
  if (Get(m_pConfig, CLSID_H264_GOPBCount, &v)) pc::ShowInt(d, IDC_NV_BFRAMES, v);
  m_loading = false;
}

HRESULT CNVidiaEncPropertyPage::OnApplyChanges() {
  if (!m_pConfig) return E_UNEXPECTED;
  HWND d = m_Dlg;
  // A list without a selection sends nothing.
  const int rc = pc::ComboSel(d, IDC_NV_RCMODE), profile = pc::ComboSel(d, IDC_NV_PROFILE);
  if (rc >= 0) Set(m_pConfig, CLSID_H264_RCMode, rc == 0 ? 2 : 3);
  if (profile >= 0) Set(m_pConfig, CLSID_H264_Profile, profile == 0 ? 1 : profile == 1 ? 2 : 4);
  const int level = pc::ComboSel(d, IDC_NV_LEVEL);
  Set(m_pConfig, CLSID_H264_Level, level >= 0 && level < 9 ? kLevels[level] : 0);
  if (pc::ComboSel(d, IDC_NV_PICTURE) == 0) Set(m_pConfig, CLSID_H264_ScanType, 1);
  Set(m_pConfig, CLSID_H264_RCAvrBR, pc::Saturate(int64_t(pc::ReadInt(d, IDC_NV_BITRATE)) * kMbit));
  Set(m_pConfig, CLSID_H264_GOPLength, pc::ReadInt(d, IDC_NV_GOP));
  Set(m_pConfig, CLSID_H264_RCMaxBR, pc::Saturate(int64_t(pc::ReadInt(d, IDC_NV_MAXBITRATE)) * kMbit));
  Set(m_pConfig, CLSID_H264_TargetFrameRate, pc::ReadInt(d, IDC_NV_FRAMERATE));
  Set(m_pConfig, CLSID_H264_GOPBCount, pc::ReadInt(d, IDC_NV_BFRAMES));
  const int preset = pc::ComboSel(d, IDC_NV_PRESET);
  if (preset >= 0) Set(m_pConfig, CLSID_PRESET_CONFIG, preset <= 2 ? preset : 2);
  Load();
  return S_OK;
}

INT_PTR CNVidiaEncPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_COMMAND) {
    if (!m_loading) SetDirty();
    return TRUE;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

// ----- HDR page

CUnknown* CALLBACK CNVidiaEncHDRPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CNVidiaEncHDRPropertyPage>(pUnk, phr);
}

CNVidiaEncHDRPropertyPage::CNVidiaEncHDRPropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"HDR Encode Parameters", pUnk, IDD_NV_HDR_PAGE, IDS_NV_HDR_TITLE) {}

CNVidiaEncHDRPropertyPage::~CNVidiaEncHDRPropertyPage() { OnDisconnect(); }

HRESULT CNVidiaEncHDRPropertyPage::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  pUnk->QueryInterface(IID_INVGPUCheck, (void**)&m_pCheck);
  pUnk->QueryInterface(IID_INVGPUCapsCheck, (void**)&m_pCaps);
  pUnk->QueryInterface(IID_PPV_ARGS(&m_pHdr));
  return pUnk->QueryInterface(IID_PPV_ARGS(&m_pConfig));
}

HRESULT CNVidiaEncHDRPropertyPage::OnDisconnect() {
  Drop(m_pCheck);
  Drop(m_pCaps);
  Drop(m_pHdr);
  Drop(m_pConfig);
  return S_OK;
}

HRESULT CNVidiaEncHDRPropertyPage::OnActivate() {
  HWND d = m_Dlg;
  m_loading = true;
  int h264 = 0, hevc = 0;
  if (m_pCaps) {
    m_pCaps->GetSupportedProfiles(0, 0, &h264);
    m_pCaps->GetSupportedProfiles(0, 1, &hevc);
  }
  m_profiles = h264 | hevc;
  // The list keeps the field's text, which names the filter's profile.
  const std::u16string text = pc::Text(d, IDC_NV_HDR_PROFILE, 31);
  pc::FillCombo(d, IDC_NV_CODEC, {u"H264", u"HEVC"});
  pc::FillCombo(d, IDC_NV_BITDEPTH, {u"8Bit", u"10Bit"});
  pc::FillCombo(d, IDC_NV_HDR, {u"On", u"Off"});
  pc::FillCombo(d, IDC_NV_FORMAT, {u"420", u"444"});
  pc::FillCombo(d, IDC_NV_HDR_PROFILE, {u"AutoSelect"});
  for (const char16_t* name : {u"H264BaseLine", u"H264ConstrainedHigh", u"H264High", u"H264High444", u"H264Main",
                               u"H264ProgressiveHigh", u"H264Stereo", u"H264CTemporalScalabilty", u"HEVCFrext",
                               u"HEVCMain", u"HEVCMain10"}) {
    for (const Profile& p : kProfiles)
      if (std::u16string(p.name) == name && (p.value & m_profiles))
        SendDlgItemMessageW(d, IDC_NV_HDR_PROFILE, CB_ADDSTRING, 0, (LPARAM)name);
  }
  SetDlgItemTextW(d, IDC_NV_HDR_PROFILE, text.c_str());
  m_loading = false;
  Send(true);
  return S_OK;
}

void CNVidiaEncHDRPropertyPage::Send(bool load_rate) {
  HWND d = m_Dlg;
  INT v = 0;
  // A list without a selection sends the filter's current value again.
  auto resend = [&](const GUID& key) {
    if (Get(m_pConfig, key, &v)) Set(m_pConfig, key, v);
  };
  const int codec = pc::ComboSel(d, IDC_NV_CODEC);
  if (codec >= 0)
    Set(m_pConfig, CLSID_CODEC_TYPE, codec);
  else
    resend(CLSID_CODEC_TYPE);
  const int depth = pc::ComboSel(d, IDC_NV_BITDEPTH);
  if (depth >= 0)
    Set(m_pConfig, CLSID_ENCODE_BITDEPTH, depth == 0 ? 8 : 10);
  else
    resend(CLSID_ENCODE_BITDEPTH);
  if (m_pHdr) {
    const int hdr = pc::ComboSel(d, IDC_NV_HDR);
    HdrSetting record = kDefaultHdrSetting;
    if (hdr == 1) record.enable = 0;
    if (hdr >= 0 || SUCCEEDED(m_pHdr->GetHdrSetting(&record))) m_pHdr->SetHdrSetting(&record);
  }
  const std::u16string name = pc::Text(d, IDC_NV_HDR_PROFILE, 31);
  int profile = 0;
  for (const Profile& p : kProfiles)
    if (name == p.name) profile = p.value;
  Set(m_pConfig, CLSID_H264_Profile, profile);
  const int format = pc::ComboSel(d, IDC_NV_FORMAT);
  if (format >= 0)
    Set(m_pConfig, CLSID_SUPPORT_FORMAT, format == 0 ? 1 : 4);
  else
    resend(CLSID_SUPPORT_FORMAT);
  if (load_rate) {
    m_loading = true;
    if (Get(m_pConfig, CLSID_H264_RCAvrBR, &v)) pc::ShowInt(d, IDC_NV_HDR_BITRATE, v);
    m_loading = false;
  } else {
    Set(m_pConfig, CLSID_H264_RCAvrBR, pc::ReadInt(d, IDC_NV_HDR_BITRATE));
  }
}

HRESULT CNVidiaEncHDRPropertyPage::OnApplyChanges() {
  if (!m_pConfig) return E_UNEXPECTED;
  Send(false);
  return S_OK;
}

INT_PTR CNVidiaEncHDRPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      m_loading = true;
      INT v = 0;
      if (Get(m_pConfig, CLSID_H264_Profile, &v)) {
        for (const Profile& p : kProfiles)
          if (p.value == v) SetDlgItemTextW(hwnd, IDC_NV_HDR_PROFILE, p.name);
      }
      if (Get(m_pConfig, CLSID_CODEC_TYPE, &v) && (v == 0 || v == 1))
        SetDlgItemTextW(hwnd, IDC_NV_CODEC, v == 0 ? u"H264" : u"HEVC");
      if (Get(m_pConfig, CLSID_ENCODE_BITDEPTH, &v) && (v == 8 || v == 10))
        SetDlgItemTextW(hwnd, IDC_NV_BITDEPTH, v == 8 ? u"8Bit" : u"10Bit");
      if (Get(m_pConfig, CLSID_SUPPORT_FORMAT, &v) && (v == 1 || v == 4))
        SetDlgItemTextW(hwnd, IDC_NV_FORMAT, v == 1 ? u"420" : u"444");
      HdrSetting record{};
      if (m_pHdr && SUCCEEDED(m_pHdr->GetHdrSetting(&record)))
        SetDlgItemTextW(hwnd, IDC_NV_HDR, record.enable ? u"On" : u"Off");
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

}  // namespace VelkNVH264Enc
