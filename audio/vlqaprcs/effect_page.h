// The processor's Effect page: volume and channel mix, the spectrum
// analyser, the equaliser and its presets, loudness control, band pass and
// the audio analysis, with the levels refreshed by a 40-ms timer.
#pragma once

#include <string>

#include "streams.h"
#include "vlqaprcs.h"

namespace vlqaprcs {

enum EffectPageIds {
  IDS_EFFECT_PAGE_TITLE = 101,
  IDD_EFFECT_PAGE = 106,
  IDC_EFFECT_SPECTRUM_FIRST = 1001,  // 1001..1016
  IDC_EFFECT_SPECTRUM_ENABLE = 1017,
  IDC_EFFECT_EQ_GROUP = 1018,
  IDC_EFFECT_EQ_ENABLE = 1025,
  IDC_EFFECT_EQ_PRESET = 1026,
  IDC_EFFECT_OUTPUT_GROUP = 1027,
  IDC_EFFECT_VOLUME = 1028,
  IDC_EFFECT_CHANNEL_MIX = 1033,
  IDC_EFFECT_LC_ENABLE = 1034,
  IDC_EFFECT_GC_ENABLE = 1035,
  IDC_EFFECT_NOISE_20 = 1036,
  IDC_EFFECT_NOISE_40 = 1037,
  IDC_EFFECT_PERIOD_30 = 1038,  // 1038..1041: 30, 60, 90, 120 s
  IDC_EFFECT_PERIOD_120 = 1041,
  IDC_EFFECT_LOW_PASS = 1042,
  IDC_EFFECT_HIGH_PASS = 1043,
  IDC_EFFECT_LOW_CUTOFF = 1044,
  IDC_EFFECT_HIGH_CUTOFF = 1045,
  IDC_EFFECT_LEVEL1 = 1046,
  IDC_EFFECT_LEVEL2 = 1047,
  IDC_EFFECT_VOLUME_TEXT = 1066,
  IDC_EFFECT_ANALYZE_ENABLE = 1068,
  IDC_EFFECT_ANALYZE_FREQ = 1069,
  IDC_EFFECT_SNR = 1070,
  IDC_EFFECT_THDN = 1071,
  IDC_EFFECT_PEAKS = 1072,
};

// The ten gain trackbars, in band order.
inline constexpr int kEffectGainIds[10] = {1019, 1020, 1021, 1022, 1023, 1024, 1029, 1030, 1031, 1032};
inline constexpr UINT_PTR kEffectTimer = 1;

// The preset gains in dB, bands in trackbar order.
inline constexpr int kEffectPresets[8][10] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},           {0, 0, 0, 0, 0, 0, 5, 5, 5, 10},
    {0, -1, -2, -3, -2, -1, 0, 0, 0, 0},      {-5, -3, 8, 10, 5, -2, -5, -10, -10, -10},
    {-3, -1, 2, -1, -3, -3, -5, -8, -10, -10}, {3, 0, -3, -5, -5, -5, -3, -1, -1, -1},
    {-6, -3, 0, 2, 2, 0, -6, -8, -8, -6},     {-10, -10, -10, -10, 10, 10, 10, -10, -10, -10},
};

// The analysis texts, one entry per channel (at most 16), built by
// bounded appends.
std::u16string SnrText(const VLQ_AUDIO_ANALYZE_INFO& snr);
std::u16string ThdnText(const VLQ_AUDIO_ANALYZE_INFO& thdn);
std::u16string PeakText(const VLQ_AUDIO_ANALYZE_INFO& snr, const VLQ_AUDIO_ANALYZE_INFO& thdn);

class CAudioEffectProp : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CAudioEffectProp(LPUNKNOWN pUnk);
  ~CAudioEffectProp() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void InitControls();
  void Refresh(bool activation);
  void ShowAnalysis();
  void OnScroll(HWND bar);
  void OnCommand(int id, int code);
  void SendEq(DWORD preset, const float gains[10]);
  void SendLoudness();
  void SendAnalysis();
  void CheckBandPass();
  void FollowTimer();
  void Tick();
  void Missing(const char16_t* text);

  IVelkCodecControl* m_pControl = nullptr;
  VLQ_AUDIO_BANDPASS_SETTING m_bandPass{};
  bool m_spectrumOn = false, m_loudnessOn = false, m_analysisOn = false;
  UINT_PTR m_timer = 0;
  bool m_showing = false;  // the page's own writes do not count as the user's
};

}  // namespace vlqaprcs
