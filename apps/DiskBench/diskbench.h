// DiskBench: rates a drive for ten capture formats by how many 640 x 480
// YUY2 frames a second it takes through the AVI Mux and the File Writer.
#pragma once

#include <cstdint>

#include "afxwin.h"
#include "dshow.h"
#include "resource.h"
#include "velk_codec_control.h"
#include "velk_comptr.h"

namespace DiskBench {

struct ResultRow {
  const WCHAR* label;
  int fastId;
  int worksId;
  int width, height;
  int fps;
};
extern const ResultRow kRows[10];

// The texts of one rate: control 1014, then each row's two cells.
struct Results {
  CString rate;
  CString fast[10];
  CString works[10];
};
// 64-bit products: a rate of 7000 frames a second is 4 GiB/s.
Results ComputeResults(uint32_t rate);

struct DiskTestGraph {
  CComPtr<IGraphBuilder> builder;
  CComPtr<IMediaControl> control;
  CComPtr<IBaseFilter> source;
  CComPtr<IBaseFilter> mux;
  CComPtr<IBaseFilter> writer;
  CComPtr<IVelkCodecControl> codec;
  int videoOnly = 1;

  HRESULT Build(const CString& file);
  void TearDown();
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
  BOOL OnInitDialog() override;
};

class CDiskBenchDlg : public CDialog {
  DECLARE_MESSAGE_MAP()
 public:
  explicit CDiskBenchDlg(CWnd* parent = nullptr);
  ~CDiskBenchDlg() override;
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;

  void OnSysCommand(UINT id, LPARAM lp);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnStart();
  void OnSelChangeDrives();
  void OnVideoOnly();
  void OnVideoAudio();
  void OnTimer(UINT_PTR id);
  void OnDestroy();

  // State read by tests.
  int DriveCount() const { return m_driveCount; }
  const WCHAR* Drive(int i) const { return m_drives[i]; }
  uint32_t Rate() const { return m_rate; }
  const CString& TestFolder() const { return m_folder; }
  const CString& TestFile() const { return m_file; }
  const DiskTestGraph& Graph() const { return m_graph; }

 private:
  static constexpr int kMaxDrives = 64;
  static constexpr int kDriveChars = 32;
  void ClearResults();
  void ShowResults();
  void EnableControls();
  void EndTest(bool results);
  void SelectionOrModeChanged(int mode);

  HICON m_hIcon;
  WCHAR m_selected[kDriveChars] = {};
  WCHAR m_drives[kMaxDrives][kDriveChars] = {};
  int m_driveCount = 0;
  uint32_t m_rate = 0;
  CString m_folder;
  DiskTestGraph m_graph;
  int m_progress = 1;
  CString m_file;
  int m_lastMode = 0;
  CProgressCtrl m_progressBar;
  bool m_comStarted = false;
};

class CDiskBenchApp : public CWinApp {
  DECLARE_MESSAGE_MAP()
 public:
  BOOL InitInstance() override;
  INT_PTR m_result = -1;
};

}  // namespace DiskBench
