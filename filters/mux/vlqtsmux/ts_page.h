// The TS multiplexer's property page: program count, padding, and for each
// program its frame rate, bit rates and PIDs, with the module's version.
// Nothing reaches the filter before Apply (or OK); closing the page writes
// nothing, so Cancel leaves the filter as it was.
#pragma once

#include "streams.h"
#include "velk_ts_mux.h"

namespace vlqtsmux {

constexpr int kTsPagePrograms = 4;

enum TsPageIds {
  IDD_TSMUX_PAGE = 5,
  IDS_TSMUX_PAGE_TITLE = 102,
  IDB_TSMUX_LOGO = 107,
  IDC_TSMUX_PROGRAMS = 1002,
  IDC_TSMUX_VERSION = 1019,
  IDC_TSMUX_PADDING = 1020,
  IDC_TSMUX_LOGO = 1049,
};

// Control ids of program p (0..3).
struct TsProgramIds {
  int frame_rate;
  int video_rate, audio1_rate, audio2_rate, teletext_rate;
  int video_pid, audio1_pid, audio2_pid, teletext_pid, pmt_pid, pcr_pid;
};
inline constexpr TsProgramIds kTsProgramIds[kTsPagePrograms] = {
    {1003, 1007, 1008, 1009, 1022, 1021, 1024, 1025, 1045, 1035, 1036},
    {1004, 1010, 1011, 1012, 1023, 1026, 1027, 1028, 1046, 1037, 1038},
    {1005, 1013, 1014, 1015, 1043, 1029, 1030, 1031, 1047, 1039, 1040},
    {1006, 1016, 1017, 1018, 1044, 1032, 1033, 1034, 1048, 1041, 1042},
};

class CVelkTSMuxProp : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CVelkTSMuxProp(LPUNKNOWN pUnk);
  ~CVelkTSMuxProp() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Initialise(HWND d);
  void Load();
  void Write();

  IVelkTSMux1* m_pMux = nullptr;
  LONG m_programs = 0;
  LONG m_padding = 0;
  bool m_loading = false;
  HBITMAP m_logo = nullptr;
};

}  // namespace vlqtsmux
