/*
 * Builds the dialog of a DirectShow property page at run time and keeps its controls in step with
 * the filter behind IVelkCodecControl. OnActivate sets control ranges and loads the filter's state
 * through Refresh; user input arrives in OnReceiveMessage and goes on to OnScroll or OnCommand,
 * which send whole parameter records. Band-pass settings differ: they only mark the page dirty
 * until OnApplyChanges sends them. m_showing, set while code writes to controls, stops those
 * writes from being handled as user input. Three flags, for spectrum, loudness and analysis,
 * decide whether a timer runs and what Tick redraws.
 */
#include "effect_page.h"

#include "commctrl.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqaprcs {

namespace {

namespace pc = velk::page;
using Item = velk::res::Item;

constexpr DWORD kVBar = TBS_VERT | WS_TABSTOP;
// Left edge of the first equalizer slider and the distance to the next, in dialog units: slider 9
// starts at 24 + 20 x 9 = 204 and is 14 wide, so it ends at 218, clear of the dB labels at 226.
constexpr int kBandX0 = 24, kBandStep = 20;

// Returns the control list for the dialog template: a fixed part, then the repeated controls
// appended by loops. The loops number period buttons and spectrum bars as first id plus index, so
// those resource ids must stay consecutive. The order matters for the radio buttons, whose groups
// run from one WS_GROUP control to the next.
std::vector<Item> EffectItems() {
  std::vector<Item> items = {
      {u"Button", u"Output Adjust", IDC_EFFECT_OUTPUT_GROUP, 7, 4, 268, 44, BS_GROUPBOX},
      {u"Static", u"Volume", -1, 14, 17, 26, 8, SS_LEFT},
      {u"Static", u"0", -1, 42, 17, 6, 8, SS_LEFT},
      {TRACKBAR_CLASSW, u"", IDC_EFFECT_VOLUME, 50, 14, 170, 14, WS_TABSTOP},
      {u"Static", u"100", IDC_EFFECT_VOLUME_TEXT, 224, 17, 24, 8, SS_LEFT},
      {u"Static", u"ChannelMix", -1, 14, 33, 40, 8, SS_LEFT},
      {u"ComboBox", u"", IDC_EFFECT_CHANNEL_MIX, 58, 30, 100, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
      {u"Button", u"Spectrum Analyzer", -1, 7, 50, 268, 56, BS_GROUPBOX},
      {u"Button", u"Enable", IDC_EFFECT_SPECTRUM_ENABLE, 14, 62, 36, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Button", u"EQ Param", IDC_EFFECT_EQ_GROUP, 7, 108, 268, 92, BS_GROUPBOX},
      {u"Button", u"Enable", IDC_EFFECT_EQ_ENABLE, 14, 120, 36, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"ComboBox", u"", IDC_EFFECT_EQ_PRESET, 58, 118, 90, 100, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
      {u"Static", u"- -20db", -1, 226, 134, 40, 8, SS_LEFT},
      {u"Static", u"-   0db", -1, 226, 156, 40, 8, SS_LEFT},
      {u"Static", u"- +20db", -1, 226, 178, 40, 8, SS_LEFT},
      {u"Button", u"Loudness Control", -1, 7, 202, 130, 86, BS_GROUPBOX},
      {u"Button", u"LC Enable", IDC_EFFECT_LC_ENABLE, 14, 214, 48, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Button", u"GC Enable", IDC_EFFECT_GC_ENABLE, 64, 214, 48, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Button", u"Noise Threshold", -1, 12, 228, 80, 24, BS_GROUPBOX},
      {u"Button", u"-20db", IDC_EFFECT_NOISE_20, 16, 238, 34, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
      {u"Button", u"-40db", IDC_EFFECT_NOISE_40, 52, 238, 34, 10, BS_AUTORADIOBUTTON},
      {u"Button", u"Sensitive Level", -1, 12, 256, 120, 26, BS_GROUPBOX},
      {u"msctls_progress32", u"", IDC_EFFECT_LEVEL1, 100, 214, 10, 40, PBS_VERTICAL},
      {u"msctls_progress32", u"", IDC_EFFECT_LEVEL2, 116, 214, 10, 40, PBS_VERTICAL},
      {u"Button", u"Band Pass", -1, 142, 202, 133, 28, BS_GROUPBOX},
      {u"Button", u"Low Pass", IDC_EFFECT_LOW_PASS, 148, 214, 50, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Button", u"High Pass", IDC_EFFECT_HIGH_PASS, 206, 214, 50, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Button", u"Cutoff Frequence", -1, 142, 232, 133, 30, BS_GROUPBOX},
      {u"Static", u"Low", -1, 148, 246, 16, 8, SS_LEFT},
      {u"Edit", u"", IDC_EFFECT_LOW_CUTOFF, 166, 243, 40, 14, ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
      {u"Static", u"High", -1, 210, 246, 18, 8, SS_LEFT},
      {u"Edit", u"", IDC_EFFECT_HIGH_CUTOFF, 228, 243, 40, 14, ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
      {u"Button", u"Audio Analyze", -1, 7, 290, 268, 40, BS_GROUPBOX},
      {u"Button", u"Enable", IDC_EFFECT_ANALYZE_ENABLE, 14, 302, 36, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Static", u"Freq", -1, 14, 316, 16, 8, SS_LEFT},
      {u"Edit", u"", IDC_EFFECT_ANALYZE_FREQ, 32, 313, 40, 14, ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
      {u"Static", u"SNR", -1, 80, 300, 20, 8, SS_LEFT},
      {u"Static", u"", IDC_EFFECT_SNR, 104, 300, 166, 8, SS_LEFT},
      {u"Static", u"THD+N", -1, 80, 310, 22, 8, SS_LEFT},
      {u"Static", u"", IDC_EFFECT_THDN, 104, 310, 166, 8, SS_LEFT},
      {u"Static", u"", IDC_EFFECT_PEAKS, 80, 320, 190, 8, SS_LEFT},
  };
  // The hidden period choice lies in its hidden group.
  const char16_t* periods[4] = {u"30 s", u"60 s", u"90 s", u"120 s"};
  // WS_GROUP on the first button starts a new radio group. Without it the period buttons would
  // belong to the group opened by the -20db button, and checking a period would clear the noise
  // threshold.
  for (int i = 0; i < 4; ++i)
    items.push_back({u"Button", periods[i], IDC_EFFECT_PERIOD_30 + i, short(16 + 28 * i), 267, 26, 10,
                     DWORD(BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0))});
  for (int b = 0; b < 16; ++b)
    items.push_back({u"msctls_progress32", u"", IDC_EFFECT_SPECTRUM_FIRST + b, short(58 + 13 * b), 60, 9, 42,
                     PBS_VERTICAL});
  const char16_t* bands[10] = {u"0", u"62", u"125", u"250", u"500", u"1K", u"2K", u"4K", u"8K", u"16K"};
  // The slider ids come from kEffectGainIds, not from a first id plus an index, so band i is the
  // same slider here, in Refresh and in OnScroll.
  for (int i = 0; i < 10; ++i) {
    const short x = short(kBandX0 + kBandStep * i);
    items.push_back({TRACKBAR_CLASSW, u"", kEffectGainIds[i], x, 132, 14, 54, kVBar});
    items.push_back({u"Static", bands[i], -1, x, 188, 18, 8, SS_LEFT});
  }
  return items;
}

// The dialog and title ids here must be the ones the constructor hands to CBasePropertyPage. The
// lowest group ends at 290 + 40 = 330, just inside the height of 334, so a further row needs a
// taller dialog.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_EFFECT_PAGE, LANG_NEUTRAL, {0, 0, 282, 334}, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, u"", 8,
                 u"MS Shell Dlg", EffectItems()}},
    .strings = {{IDS_EFFECT_PAGE_TITLE, LANG_NEUTRAL, u"Audio Effect Prop"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// The SetParameter answer that leads to a "lost" message box. It has to stay equal to
// kResultMissing in audio_result.h.
constexpr int32_t kMissing = -7;

int Pos(HWND dlg, int id) { return (int)SendDlgItemMessageW(dlg, id, TBM_GETPOS, 0, 0); }
void SetPos(HWND dlg, int id, int pos) { SendDlgItemMessageW(dlg, id, TBM_SETPOS, TRUE, pos); }
void SetBar(HWND dlg, int id, int value) { SendDlgItemMessageW(dlg, id, PBM_SETPOS, (WPARAM)value, 0); }

}  // namespace

CUnknown* CALLBACK CAudioEffectProp::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CAudioEffectProp>(pUnk, phr);
}

CAudioEffectProp::CAudioEffectProp(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Audio Effect Prop", pUnk, IDD_EFFECT_PAGE, IDS_EFFECT_PAGE_TITLE) {}

// Gives back the control interface and the timer even when the page is destroyed without a
// disconnect; a second OnDisconnect does nothing, since the first clears both members.
CAudioEffectProp::~CAudioEffectProp() { OnDisconnect(); }

// Takes a reference on the filter's control interface, which OnDisconnect releases. Disconnecting
// first keeps a repeated connect from leaking the earlier reference.
HRESULT CAudioEffectProp::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  return pUnk->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&m_pControl));
}

HRESULT CAudioEffectProp::OnDisconnect() {
  if (m_timer && m_Dlg) KillTimer(m_Dlg, kEffectTimer);
  m_timer = 0;
  if (m_pControl) m_pControl->Release();
  m_pControl = nullptr;
  return S_OK;
}

// Sets ranges and list entries, and hides the controls that are not offered. It must run before
// Refresh, because a position set on a slider is clamped to the range in force.
void CAudioEffectProp::InitControls() {
  HWND d = m_Dlg;
  // Positions 0 to 100 are percent, and 101 to 109 stand for the whole factors 2 to 10; OnScroll
  // and Refresh convert between the two.
  SendDlgItemMessageW(d, IDC_EFFECT_VOLUME, TBM_SETRANGE, TRUE, MAKELPARAM(0, 109));
  // Slider positions are the gains themselves. A vertical trackbar has its minimum at the top,
  // which is why the -20db label is the upper one and no sign is turned anywhere.
  for (int id : kEffectGainIds) SendDlgItemMessageW(d, id, TBM_SETRANGE, TRUE, MAKELPARAM(-20, 20));
  for (int b = 0; b < 16; ++b) SendDlgItemMessageW(d, IDC_EFFECT_SPECTRUM_FIRST + b, PBM_SETRANGE32, 0, 100);
  SendDlgItemMessageW(d, IDC_EFFECT_LEVEL1, PBM_SETRANGE32, 0, 100);
  SendDlgItemMessageW(d, IDC_EFFECT_LEVEL2, PBM_SETRANGE32, 0, 100);
  pc::FillCombo(d, IDC_EFFECT_CHANNEL_MIX, {u"Mixer Left Out", u"Mixer Right Out", u"Mixer Both Out"});
  // The entry index is the preset number sent to the filter and the row of kEffectPresets, so the
  // order here must follow that table. Entry 0 is also what OnScroll selects after a manual
  // change.
  pc::FillCombo(d, IDC_EFFECT_EQ_PRESET,
                {u"CUSTOM", u"CLASSICS", u"POP", u"ROCK", u"SOFT", u"LIVE", u"ELECTRONIC", u"VOICE GAIN"});
  // The hidden GC box and period buttons still carry state: Refresh fills them and SendLoudness
  // reads them back, so the filter's values survive a change to the visible loudness controls.
  ShowWindow(GetDlgItem(d, IDC_EFFECT_GC_ENABLE), SW_HIDE);
  for (int id = IDC_EFFECT_PERIOD_30; id <= IDC_EFFECT_PERIOD_120; ++id) ShowWindow(GetDlgItem(d, id), SW_HIDE);
  // The group around the period choice.
  for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    // The group box has the shared id -1, so GetDlgItem cannot pick it out and it is found by its
    // caption. Changing the caption in EffectItems means changing it here too.
    WCHAR text[32] = {};
    GetWindowTextW(c, text, 32);
    if (std::u16string(text) == u"Sensitive Level") ShowWindow(c, SW_HIDE);
  }
}

// Reads each parameter from the filter and writes it to the controls. With `activation` it also
// loads the analysis inputs and restarts the timer; without it the typed frequency is left alone
// and only the measured results are redrawn.
void CAudioEffectProp::Refresh(bool activation) {
  if (!m_pControl) return;
  HWND d = m_Dlg;
  // Filling the edit fields raises EN_CHANGE at once, inside these calls. Without the flag that
  // would reach CheckBandPass while the fields are half filled and mark the page dirty.
  m_showing = true;
  double v = 0;
  m_pControl->GetParameter(VLQ_AUDIO_PARAM_VOLUME, &v);
  // Inverse of the mapping in OnScroll: 0.5 gives position 50 and 3.0 gives 102. A factor between
  // 1 and 2 has no position of its own, so 1.5 shows at 100 while the text reads 150.
  SetPos(d, IDC_EFFECT_VOLUME, v <= 1 ? int(v * 100) : int(v - 1 + 100));
  pc::ShowInt(d, IDC_EFFECT_VOLUME_TEXT, int64_t(v * 100));
  int32_t mix = 0;
  m_pControl->GetParameter(VLQ_AUDIO_PARAM_CHANNEL_MIX, &mix);
  pc::SelectCombo(d, IDC_EFFECT_CHANNEL_MIX, mix);
  VLQ_AUDIO_SPECTRUM spectrum{};
  m_pControl->GetParameter(VLQ_AUDIO_PARAM_SPECTRUM, &spectrum);
  pc::SetCheck(d, IDC_EFFECT_SPECTRUM_ENABLE, spectrum.bEnable != 0);
  VLQ_AUDIO_EQ_SETTING eq{};
  m_pControl->GetParameter(VLQ_AUDIO_PARAM_EQ, &eq);
  pc::SetCheck(d, IDC_EFFECT_EQ_ENABLE, eq.bEnable != 0);
  pc::SelectCombo(d, IDC_EFFECT_EQ_PRESET, int(eq.dwPreset));
  for (int i = 0; i < 10; ++i) SetPos(d, kEffectGainIds[i], int(eq.fGain[i]));
  VLQ_AUDIO_LOUDNESS_SETTING loud{};
  m_pControl->GetParameter(VLQ_AUDIO_PARAM_LOUDNESS, &loud);
  pc::SetCheck(d, IDC_EFFECT_LC_ENABLE, loud.bLCEnable != 0);
  pc::SetCheck(d, IDC_EFFECT_GC_ENABLE, loud.bGCEnable != 0);
  // Levels 1 to 4 match the four period buttons in order. Any other value leaves all four clear,
  // and SendLoudness then sends 4.
  for (int i = 0; i < 4; ++i) pc::SetCheck(d, IDC_EFFECT_PERIOD_30 + i, loud.dwSensitiveLevel == uint32_t(i + 1));
  // Only two thresholds have a button; for any other value the buttons stay as they are.
  if (loud.nNoiseThreshold == -20 || loud.nNoiseThreshold == -40) {
    pc::SetCheck(d, IDC_EFFECT_NOISE_20, loud.nNoiseThreshold == -20);
    pc::SetCheck(d, IDC_EFFECT_NOISE_40, loud.nNoiseThreshold == -40);
  }
  VLQ_AUDIO_BANDPASS_SETTING bp{};
  m_pControl->GetParameter(VLQ_AUDIO_PARAM_BANDPASS, &bp);
  pc::SetCheck(d, IDC_EFFECT_LOW_PASS, bp.bLowPass != 0);
  pc::SetCheck(d, IDC_EFFECT_HIGH_PASS, bp.bHighPass != 0);
  pc::ShowInt(d, IDC_EFFECT_LOW_CUTOFF, bp.dwLowPassCutoff);
  pc::ShowInt(d, IDC_EFFECT_HIGH_CUTOFF, bp.dwHighPassCutoff);
  // Kept as the reference CheckBandPass compares the controls with.
  m_bandPass = bp;
  m_spectrumOn = spectrum.bEnable != 0;
  m_loudnessOn = loud.bLCEnable != 0;
  if (activation) {
    VLQ_AUDIO_ANALYZE_INFO thdn{}, snr{};
    m_pControl->GetParameter(VLQ_AUDIO_PARAM_ANALYZE_THDN, &thdn);
    m_pControl->GetParameter(VLQ_AUDIO_PARAM_ANALYZE_SNR, &snr);
    // One flag covers both measurements, so either of them being enabled in the filter keeps the
    // timer running.
    m_analysisOn = thdn.bEnable || snr.bEnable;
    pc::ShowInt(d, IDC_EFFECT_ANALYZE_FREQ, snr.dwFrequency);
    pc::SetCheck(d, IDC_EFFECT_ANALYZE_ENABLE, snr.bEnable != 0);
    // Dropping the old timer first makes FollowTimer start a new one on the current window, and
    // only if one of the flags just read asks for it.
    if (m_timer) KillTimer(d, kEffectTimer);
    m_timer = 0;
    FollowTimer();
  } else {
    ShowAnalysis();
  }
  m_showing = false;
}

// Fetches both measurements and prints them. The unit fields are set before the calls because the
// records go to the filter with them; m_pControl must not be null here, which Refresh and Tick
// check.
void CAudioEffectProp::ShowAnalysis() {
  VLQ_AUDIO_ANALYZE_INFO thdn{}, snr{};
  thdn.dwUnit = 3;
  snr.dwUnit = 1;
  m_pControl->GetParameter(VLQ_AUDIO_PARAM_ANALYZE_THDN, &thdn);
  m_pControl->GetParameter(VLQ_AUDIO_PARAM_ANALYZE_SNR, &snr);
  SetDlgItemTextW(m_Dlg, IDC_EFFECT_SNR, SnrText(snr).c_str());
  SetDlgItemTextW(m_Dlg, IDC_EFFECT_THDN, ThdnText(thdn).c_str());
  SetDlgItemTextW(m_Dlg, IDC_EFFECT_PEAKS, PeakText(snr, thdn).c_str());
}

HRESULT CAudioEffectProp::OnActivate() {
  if (!m_pControl) return E_UNEXPECTED;
  InitControls();
  Refresh(true);
  return S_OK;
}

// Tells the user, then reloads the controls from the filter, so that the refused setting does not
// stay on display.
void CAudioEffectProp::Missing(const char16_t* text) {
  MessageBoxW(m_Dlg, text, u"Error", MB_OK);
  Refresh(false);
}

// Sends the enable box, preset number and all ten gains as one record, since the filter takes the
// equalizer setting as a whole.
void CAudioEffectProp::SendEq(DWORD preset, const float gains[10]) {
  VLQ_AUDIO_EQ_SETTING eq{};
  eq.bEnable = pc::Checked(m_Dlg, IDC_EFFECT_EQ_ENABLE) ? 1 : 0;
  eq.dwPreset = preset;
  for (int i = 0; i < 10; ++i) eq.fGain[i] = gains[i];
  if (m_pControl->SetParameter(VLQ_AUDIO_PARAM_EQ, &eq) == kMissing)
    Missing(u"vlqeqprcs.dll is lost, Function is invalid.");
}

void CAudioEffectProp::SendLoudness() {
  HWND d = m_Dlg;
  VLQ_AUDIO_LOUDNESS_SETTING loud{};
  loud.bLCEnable = pc::Checked(d, IDC_EFFECT_LC_ENABLE) ? 1 : 0;
  loud.bGCEnable = pc::Checked(d, IDC_EFFECT_GC_ENABLE) ? 1 : 0;
  // Level 4 is the default, so the loop needs to test only the first three buttons: the 90 s
  // button, index 2, gives 3, and the 120 s button gives 4.
  loud.dwSensitiveLevel = 4;
  for (int i = 0; i < 3; ++i)
    if (pc::Checked(d, IDC_EFFECT_PERIOD_30 + i)) {
      loud.dwSensitiveLevel = uint32_t(i + 1);
      break;
    }
  loud.nNoiseThreshold = pc::Checked(d, IDC_EFFECT_NOISE_20) ? -20 : -40;
  // With loudness control off, Tick no longer updates the two bars, so they would freeze at their
  // last level.
  if (!loud.bLCEnable) {
    SetBar(d, IDC_EFFECT_LEVEL1, 0);
    SetBar(d, IDC_EFFECT_LEVEL2, 0);
  }
  if (m_pControl->SetParameter(VLQ_AUDIO_PARAM_LOUDNESS, &loud) == kMissing)
    MessageBoxW(d, u"vlqldnsctrl.dll is lost, Function is invalid.", u"Error", MB_OK);
  // Runs after success and failure alike: the boxes then show what the filter holds, and
  // m_loudnessOn is current when FollowTimer runs after the command.
  Refresh(false);
}

// Sends the same record to both measurements. With an empty frequency field nothing is sent and
// m_analysisOn keeps its value.
void CAudioEffectProp::SendAnalysis() {
  HWND d = m_Dlg;
  std::u16string freq = pc::Text(d, IDC_EFFECT_ANALYZE_FREQ, 9);
  if (freq.empty()) return;
  VLQ_AUDIO_ANALYZE_INFO a{};
  a.bEnable = pc::Checked(d, IDC_EFFECT_ANALYZE_ENABLE) ? 1 : 0;
  a.dwFrequency = uint32_t(pc::ParseDecimal(freq));
  a.dThreshold = -999.0;
  m_pControl->SetParameter(VLQ_AUDIO_PARAM_ANALYZE_THDN, &a);
  m_pControl->SetParameter(VLQ_AUDIO_PARAM_ANALYZE_SNR, &a);
  m_analysisOn = a.bEnable != 0;
}

// Clean again when the band-pass controls hold what the filter holds.
void CAudioEffectProp::CheckBandPass() {
  HWND d = m_Dlg;
  const bool same = pc::Checked(d, IDC_EFFECT_LOW_PASS) == (m_bandPass.bLowPass != 0) &&
                    pc::Checked(d, IDC_EFFECT_HIGH_PASS) == (m_bandPass.bHighPass != 0) &&
                    pc::ReadInt64(d, IDC_EFFECT_LOW_CUTOFF, 9) == int64_t(m_bandPass.dwLowPassCutoff) &&
                    pc::ReadInt64(d, IDC_EFFECT_HIGH_CUTOFF, 9) == int64_t(m_bandPass.dwHighPassCutoff);
  if (!same) {
    SetDirty();
    return;
  }
  // The user has put the old values back, so the page withdraws its dirty state and tells the
  // site, which may not be set.
  m_bDirty = FALSE;
  if (m_pPageSite) {
    m_pPageSite->OnStatusChange(PROPPAGESTATUS_CLEAN);
    m_pPageSite->OnStatusChange(PROPPAGESTATUS_VALIDATE);
  }
}

HRESULT CAudioEffectProp::OnApplyChanges() {
  if (!m_pControl) return E_UNEXPECTED;
  HWND d = m_Dlg;
  VLQ_AUDIO_BANDPASS_SETTING bp{};
  bp.bLowPass = pc::Checked(d, IDC_EFFECT_LOW_PASS) ? 1 : 0;
  bp.bHighPass = pc::Checked(d, IDC_EFFECT_HIGH_PASS) ? 1 : 0;
  bp.dwLowPassCutoff = uint32_t(pc::ReadInt64(d, IDC_EFFECT_LOW_CUTOFF, 9));
  bp.dwHighPassCutoff = uint32_t(pc::ReadInt64(d, IDC_EFFECT_HIGH_CUTOFF, 9));
  const int32_t rc = m_pControl->SetParameter(VLQ_AUDIO_PARAM_BANDPASS, &bp);
  if (rc == kMissing) {
    Missing(u"vlqeqprcs.dll is lost, Function is invalid.");
  } else if (rc == 0) {
    // Reads the setting back so that the page shows the values the filter kept, which may differ
    // from those typed.
    m_pControl->GetParameter(VLQ_AUDIO_PARAM_BANDPASS, &bp);
    // m_bandPass still holds the old setting here, so an EN_CHANGE let through now would compare
    // against it and mark the page dirty again.
    m_showing = true;
    pc::SetCheck(d, IDC_EFFECT_LOW_PASS, bp.bLowPass != 0);
    pc::SetCheck(d, IDC_EFFECT_HIGH_PASS, bp.bHighPass != 0);
    pc::ShowInt(d, IDC_EFFECT_LOW_CUTOFF, bp.dwLowPassCutoff);
    pc::ShowInt(d, IDC_EFFECT_HIGH_CUTOFF, bp.dwHighPassCutoff);
    m_showing = false;
  }
  m_bandPass = bp;
  return S_OK;
}

// Handles the volume bar and the ten gain sliders, whose changes take effect at once without
// Apply. Other bars fall through unhandled.
void CAudioEffectProp::OnScroll(HWND bar) {
  if (!m_pControl || m_showing) return;
  HWND d = m_Dlg;
  const int id = GetDlgCtrlID(bar);
  if (id == IDC_EFFECT_VOLUME) {
    const int p = Pos(d, id);
    // Position 50 gives 0.5, 100 gives 1.0, 101 jumps to 2.0 and 109 gives 10.0; the text beside
    // the bar shows these as 50, 100, 200 and 1000.
    double v = p <= 100 ? p / 100.0 : double(p - 100 + 1);
    m_pControl->SetParameter(VLQ_AUDIO_PARAM_VOLUME, &v);
    pc::ShowInt(d, IDC_EFFECT_VOLUME_TEXT, int64_t(v * 100));
    return;
  }
  for (int gain : kEffectGainIds)
    if (gain == id) {
      float gains[10];
      // Moving one slider collects all ten, as the record carries the full set. The result no
      // longer matches a named preset, hence the switch to CUSTOM.
      for (int i = 0; i < 10; ++i) gains[i] = float(Pos(d, kEffectGainIds[i]));
      m_showing = true;
      pc::SelectCombo(d, IDC_EFFECT_EQ_PRESET, 0);
      m_showing = false;
      SendEq(0, gains);
      return;
    }
}

void CAudioEffectProp::OnCommand(int id, int code) {
  HWND d = m_Dlg;
  if (id == IDC_EFFECT_CHANNEL_MIX && code == CBN_SELCHANGE) {
    int32_t mix = pc::ComboSel(d, id);
    m_pControl->SetParameter(VLQ_AUDIO_PARAM_CHANNEL_MIX, &mix);
    // Shows the mode the filter reports after the change, not the one picked, in case the two
    // differ.
    m_pControl->GetParameter(VLQ_AUDIO_PARAM_CHANNEL_MIX, &mix);
    pc::SelectCombo(d, id, mix);
  } else if (id == IDC_EFFECT_EQ_ENABLE && code == BN_CLICKED) {
    const float zero[10] = {};
    SendEq(0, zero);
  } else if (id == IDC_EFFECT_EQ_PRESET && code == CBN_SELCHANGE) {
    const int preset = pc::ComboSel(d, id);
    // Guards the table lookup: a combo box without a selection reports -1.
    if (preset < 0 || preset >= 8) return;
    float gains[10];
    m_showing = true;
    for (int i = 0; i < 10; ++i) {
      gains[i] = float(kEffectPresets[preset][i]);
      SetPos(d, kEffectGainIds[i], kEffectPresets[preset][i]);
    }
    m_showing = false;
    SendEq(DWORD(preset), gains);
  } else if (id == IDC_EFFECT_SPECTRUM_ENABLE && code == BN_CLICKED) {
    VLQ_AUDIO_SPECTRUM s{};
    // Starts from the filter's current record, so only the enable field differs in what is sent
    // back.
    m_pControl->GetParameter(VLQ_AUDIO_PARAM_SPECTRUM, &s);
    s.bEnable = pc::Checked(d, id) ? 1 : 0;
    m_pControl->SetParameter(VLQ_AUDIO_PARAM_SPECTRUM, &s);
    m_spectrumOn = s.bEnable != 0;
    if (!m_spectrumOn)
      for (int b = 0; b < 16; ++b) SetBar(d, IDC_EFFECT_SPECTRUM_FIRST + b, 0);
  } else if (id >= IDC_EFFECT_LC_ENABLE && id <= IDC_EFFECT_PERIOD_120) {
    if (code == BN_CLICKED) SendLoudness();
  } else if ((id == IDC_EFFECT_LOW_PASS || id == IDC_EFFECT_HIGH_PASS) && code == BN_CLICKED) {
    CheckBandPass();
  } else if ((id == IDC_EFFECT_LOW_CUTOFF || id == IDC_EFFECT_HIGH_CUTOFF) && code == EN_CHANGE) {
    CheckBandPass();
  } else if (id == IDC_EFFECT_ANALYZE_ENABLE && code == BN_CLICKED) {
    SendAnalysis();
  }
}

// Starts the 40 ms timer, about 25 ticks a second, when the first display is switched on and stops
// it when the last goes off. Calling it with nothing changed has no effect, so it can follow every
// command.
void CAudioEffectProp::FollowTimer() {
  const bool want = m_spectrumOn || m_loudnessOn || m_analysisOn;
  if (want && !m_timer) m_timer = SetTimer(m_Dlg, kEffectTimer, 40, nullptr);
  if (!want && m_timer) {
    KillTimer(m_Dlg, kEffectTimer);
    m_timer = 0;
  }
}

void CAudioEffectProp::Tick() {
  if (!m_pControl || !IsWindowVisible(m_Dlg)) return;
  HWND d = m_Dlg;
  if (m_spectrumOn) {
    VLQ_AUDIO_SPECTRUM s{};
    m_pControl->GetParameter(VLQ_AUDIO_PARAM_SPECTRUM, &s);
    for (int b = 0; b < 16; ++b) {
      // Each bar covers 8 neighbouring levels, bar 1 those from 8 to 15, and uses the middle five.
      // The weights add up to 1, so the result stays on the scale of the levels: 80 in the centre
      // with 40 around it gives 4 + 6 + 40 + 6 + 4 = 60.
      const int32_t* l = s.nLevel + 8 * b;
      SetBar(d, IDC_EFFECT_SPECTRUM_FIRST + b, int(0.1 * l[2] + 0.15 * l[3] + 0.5 * l[4] + 0.15 * l[5] + 0.1 * l[6]));
    }
  }
  if (m_loudnessOn) {
    VLQ_AUDIO_LOUDNESS_SETTING loud{};
    // Preset to the bottom of the scale, so levels the call does not fill in show as empty bars.
    // Adding 100 moves -100..0 onto the bar's 0..100, so -20 shows as 80.
    loud.fLevel1 = loud.fLevel2 = -100.0f;
    m_pControl->GetParameter(VLQ_AUDIO_PARAM_LOUDNESS, &loud);
    SetBar(d, IDC_EFFECT_LEVEL1, int(loud.fLevel1 + 100));
    SetBar(d, IDC_EFFECT_LEVEL2, int(loud.fLevel2 + 100));
  }
  if (m_analysisOn) ShowAnalysis();
}

INT_PTR CAudioEffectProp::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_HSCROLL:
    case WM_VSCROLL:
      // lParam is the handle of the trackbar that moved; it is null for a window's own scroll bar,
      // which has no control id to look up.
      if (lParam) OnScroll((HWND)lParam);
      return TRUE;
    case WM_COMMAND:
      // FollowTimer comes after OnCommand because the command may just have changed the flags it
      // looks at.
      if (m_pControl && !m_showing) {
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        FollowTimer();
      }
      return TRUE;
    case WM_TIMER:
      if (wParam == kEffectTimer) Tick();
      return TRUE;
    case WM_DESTROY:
      // The timer belongs to this window, so it ends here while the handle is still valid.
      // Clearing m_timer keeps OnDisconnect from killing it again, and the base class still gets
      // the message.
      if (m_timer) KillTimer(hwnd, kEffectTimer);
      m_timer = 0;
      break;
    default:
      break;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace vlqaprcs
