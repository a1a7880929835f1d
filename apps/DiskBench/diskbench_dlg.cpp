/*
 * Rates a drive by running a capture graph onto it for 20 seconds and turning the frame rate it
 * reached into a verdict for each format. OnStart builds and runs the graph, then returns to the
 * message loop; from there timers move the progress bar, watch the free space and end the test.
 * EndTest has to read the rate from the codec before the graph is released, and ShowResults turns
 * it into the texts of ComputeResults. The folder, mode and rate of the last test stay in members,
 * so that selecting the same drive and mode again brings its results back.
 */
#include <cstdio>

#include "diskbench.h"
#include "objbase.h"

namespace DiskBench {

// Row 0 has the frame size of the test itself, which ComputeResults relies on to pass its rate
// through unscaled.
const ResultRow kRows[10] = {
    {u"640X480i@30", IDC_640X480I30, 1024, 640, 480, 30},     {u"704X576i@25", IDC_704X576I25, 1025, 704, 576, 25},
    {u"720X480i@30", IDC_720X480I30, 1026, 720, 480, 30},     {u"720X480p@60", IDC_720X480P60, 1027, 720, 480, 60},
    {u"720X576i@25", IDC_720X576I25, 1028, 720, 576, 25},     {u"720X576p@50", IDC_720X576P50, 1029, 720, 576, 50},
    {u"1280X720p@50", IDC_1280X720P50, 1030, 1280, 720, 50},  {u"1280X720p@60", IDC_1280X720P60, 1031, 1280, 720, 60},
    {u"1920X1080i@25", IDC_1920X1080I25, 1032, 1920, 1080, 25}, {u"1920X1080i@30", IDC_1920X1080I30, 1033, 1920, 1080, 30},
};

namespace {

enum : UINT_PTR { kProgressTimer = 0, kEndTimer = 1, kSpaceTimer = 2 };
// In bytes: the test is broken off once the space left is at or below 1 MiB.
constexpr ULONGLONG kLeastFree = 1048576;
constexpr uint64_t kFrameBytes = 614400;  // 640 x 480, 2 bytes a pixel
// Pixels of one test frame, used to scale the measured rate to other frame sizes.
constexpr uint64_t kFramePixels = 307200;

}  // namespace

// Scales by pixel count and rounds down. A rate of 100 gives 100 * 614400 / 1048576 = "58.59"
// MB/s; for 1920 x 1080 it gives 100 * 307200 / 2073600 = 14 frames a second, below the 25 of that
// row, so the verdict is "N".
Results ComputeResults(uint32_t rate) {
  Results out;
  out.rate.Format(u"%.2f", (double)((uint64_t)rate * kFrameBytes) / 1024.0 / 1024.0);
  for (int i = 0; i < 10; ++i) {
    uint64_t fps = rate;
    if (i > 0) fps = (uint64_t)rate * kFramePixels / (uint64_t)(kRows[i].width * kRows[i].height);
    out.fast[i].Format(u"%llu", (unsigned long long)fps);
    out.works[i] = fps >= (uint64_t)kRows[i].fps ? u"Y" : u"N";
  }
  return out;
}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  HBITMAP picture = LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDB_ABOUT));
  SendDlgItemMessageW(m_hWnd, IDC_ABOUT_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)picture);
  return TRUE;
}

BEGIN_MESSAGE_MAP(CDiskBenchDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_START, OnStart)
ON_CBN_SELCHANGE(IDC_DRIVES, OnSelChangeDrives)
ON_BN_CLICKED(IDC_VIDEO_ONLY, OnVideoOnly)
ON_BN_CLICKED(IDC_VIDEO_AUDIO, OnVideoAudio)
ON_WM_TIMER()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CDiskBenchDlg::CDiskBenchDlg(CWnd* parent) : CDialog(IDD_DISKBENCH_DIALOG, parent) {
  m_hIcon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
  // S_FALSE, for a thread already initialised, counts as success too and needs its own
  // CoUninitialize; a failed call must not be balanced by one.
  m_comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  WCHAR roots[2048] = {};
  DWORD n = GetLogicalDriveStringsW(2048, roots);
  // The roots come as strings ended by one null each, with an empty string after the last. A
  // result of 0 is a failed call and 2048 or more a buffer too small, so in both cases the list
  // stays empty.
  for (const WCHAR* p = roots; n && n < 2048 && *p && m_driveCount < kMaxDrives; ++m_driveCount) {
    size_t len = std::char_traits<char16_t>::length(p);
    // At most 31 characters are copied, so the zeroed last element still ends the string; p moves
    // on by the full length.
    size_t copy = std::min<size_t>(len, kDriveChars - 1);
    std::copy(p, p + copy, m_drives[m_driveCount]);
    p += len + 1;
  }
}

CDiskBenchDlg::~CDiskBenchDlg() {
  // Members are destroyed only after this body, so the graph's interfaces have to be released
  // here, while COM is still up.
  m_graph.TearDown();
  if (m_comStarted) CoUninitialize();
}

void CDiskBenchDlg::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, IDC_PROGRESS, m_progressBar); }

BOOL CDiskBenchDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  WCHAR about[64] = {};
  if (LoadStringW(AfxGetInstanceHandle(), IDS_ABOUTBOX, about, 64) > 0 && about[0]) {
    if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  HBITMAP banner = LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDB_BANNER));
  SendDlgItemMessageW(m_hWnd, IDC_BANNER, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)banner);
  CheckRadioButton(IDC_VIDEO_ONLY, IDC_VIDEO_AUDIO, IDC_VIDEO_ONLY);
  m_progressBar.SetRange(0, 100);
  UpdateData(FALSE);
  CComboBox drives;
  // The wrapper is attached for these calls only. Without Detach its destructor would take the
  // combo box down with it.
  drives.Attach(GetDlgItem(IDC_DRIVES));
  for (int i = 0; i < m_driveCount; ++i) drives.AddString(m_drives[i]);
  drives.SetCurSel(0);
  drives.Detach();
  return TRUE;
}

void CDiskBenchDlg::OnSysCommand(UINT id, LPARAM lp) {
  // Windows uses the low four bits of a system command itself, so they are masked off before the
  // comparison.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(id, lp);
  }
}

void CDiskBenchDlg::OnPaint() {
  if (!IsIconic() || !m_hIcon) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  RECT rc{};
  GetClientRect(&rc);
  HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  FillRect(dc, &rc, face);
  DeleteObject(face);
  int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
  // Centres the icon, rounding half pixels up: a client width of 41 and an icon of 32 give (41 -
  // 32 + 1) / 2 = 5.
  DrawIcon(dc, (rc.right - rc.left - cx + 1) / 2, (rc.bottom - rc.top - cy + 1) / 2, m_hIcon);
}

HCURSOR CDiskBenchDlg::OnQueryDragIcon() { return (HCURSOR)m_hIcon; }

void CDiskBenchDlg::ClearResults() {
  SetDlgItemText(IDC_RATE, u"");
  for (const ResultRow& r : kRows) {
    SetDlgItemText(r.fastId, u"");
    SetDlgItemText(r.worksId, u"");
  }
}

void CDiskBenchDlg::ShowResults() {
  Results res = ComputeResults(m_rate);
  SetDlgItemText(IDC_RATE, res.rate);
  for (int i = 0; i < 10; ++i) {
    SetDlgItemText(kRows[i].fastId, res.fast[i]);
    SetDlgItemText(kRows[i].worksId, res.works[i]);
  }
}

void CDiskBenchDlg::EnableControls() {
  for (int id : {IDC_DRIVES, IDC_VIDEO_ONLY, IDC_VIDEO_AUDIO, IDC_START}) ::EnableWindow(GetDlgItem(id), TRUE);
}

void CDiskBenchDlg::OnStart() {
  ClearResults();
  ::EnableWindow(GetDlgItem(IDC_START), FALSE);
  ::EnableWindow(GetDlgItem(IDC_DRIVES), FALSE);
  CComboBox drives;
  drives.Attach(GetDlgItem(IDC_DRIVES));
  CString selected = drives.GetLBText(drives.GetCurSel());
  drives.Detach();
  // Clearing the whole buffer first leaves a null after the copied name, which is cut at 31
  // characters. The free space check later reads the drive from here.
  std::fill(std::begin(m_selected), std::end(m_selected), u'\0');
  std::copy(selected.GetString(), selected.GetString() + std::min(selected.GetLength(), kDriveChars - 1), m_selected);
  m_folder = CString(m_selected) + CString(u"\\TestWriteFile");
  // A folder that is already there makes this call fail but serves just as well.
  CreateDirectoryW(m_folder, nullptr);
  // Kept with m_folder so that SelectionOrModeChanged can tell whether the controls again match
  // this test.
  m_lastMode = GetCheckedRadioButton(IDC_VIDEO_ONLY, IDC_VIDEO_AUDIO);
  m_graph.videoOnly = m_lastMode == IDC_VIDEO_AUDIO ? 0 : 1;
  ::EnableWindow(GetDlgItem(m_graph.videoOnly ? IDC_VIDEO_AUDIO : IDC_VIDEO_ONLY), FALSE);
  m_progress = 1;
  SetTimer(kProgressTimer, 100);
  m_file = m_folder + CString(u"\\TestDiskBench.avi");
  HRESULT hr = m_graph.Build(m_file);
  if (SUCCEEDED(hr)) hr = m_graph.control->Run();
  if (FAILED(hr)) {
    // A graph that was built but refused to run goes too.
    m_graph.TearDown();
    // Only this timer is running so far. It stops before the message box, whose own message loop
    // would go on delivering its ticks.
    KillTimer(kProgressTimer);
    MessageBox(u"Some necessary component don't exist,please check again!", u"Error", MB_OK);
    EnableControls();
    return;
  }
  // From here on the test runs on its own: one tick after 20 seconds ends it, and the free space
  // is looked at twice a second.
  SetTimer(kEndTimer, 20000);
  SetTimer(kSpaceTimer, 500);
}

// Stops the timers and the graph and removes the test's file and folder.
void CDiskBenchDlg::EndTest(bool results) {
  KillTimer(kProgressTimer);
  KillTimer(kEndTimer);
  KillTimer(kSpaceTimer);
  if (m_graph.control) m_graph.control->Stop();
  // The codec has to be asked before TearDown lets go of it. A test that was broken off leaves
  // m_rate as it was.
  if (results && m_graph.codec) m_graph.codec->GetParameter(1, &m_rate);
  m_graph.TearDown();
  // The writer must have released the file before it can be deleted, and the folder can be removed
  // only once it is empty.
  DeleteFileW(m_file);
  RemoveDirectoryW(m_folder);
}

void CDiskBenchDlg::OnTimer(UINT_PTR id) {
  switch (id) {
    case kProgressTimer:
      // Ticks of 0.1 seconds as a percentage of 20 seconds: tick 50 is 5 seconds, so 25.
      m_progressBar.SetPos((int)(m_progress * 0.1 * 100 / 20));
      ++m_progress;
      break;
    case kEndTimer:
      // Comes before ShowResults, which reads the m_rate set here.
      EndTest(true);
      m_progressBar.SetPos(100);
      ShowResults();
      EnableControls();
      break;
    case kSpaceTimer: {
      ULARGE_INTEGER avail{}, total{}, free{};
      // A failed query says nothing about the space, so the test goes on until the next tick.
      if (!GetDiskFreeSpaceExW(m_selected, &avail, &total, &free) || avail.QuadPart > kLeastFree) break;
      // The timers stop before the message box opens; its message loop would otherwise deliver
      // further ticks and stack up more boxes.
      KillTimer(kProgressTimer);
      KillTimer(kEndTimer);
      KillTimer(kSpaceTimer);
      MessageBox(u"Not enough disk space!", u"Error", MB_OK);
      EnableControls();
      EndTest(false);
      break;
    }
    default: break;
  }
}

// Builds the folder path the current selection would use and compares it with the last test's.
// Before a first test m_folder is empty and m_lastMode is 0, so nothing matches and the cells stay
// blank.
void CDiskBenchDlg::SelectionOrModeChanged(int mode) {
  ClearResults();
  m_progressBar.SetPos(0);
  CComboBox drives;
  drives.Attach(GetDlgItem(IDC_DRIVES));
  CString candidate = drives.GetLBText(drives.GetCurSel()) + CString(u"\\TestWriteFile");
  drives.Detach();
  if (mode == m_lastMode && candidate == m_folder) {
    ShowResults();
    m_progressBar.SetPos(100);
  }
}

void CDiskBenchDlg::OnSelChangeDrives() { SelectionOrModeChanged(GetCheckedRadioButton(IDC_VIDEO_ONLY, IDC_VIDEO_AUDIO)); }
void CDiskBenchDlg::OnVideoOnly() { SelectionOrModeChanged(IDC_VIDEO_ONLY); }
void CDiskBenchDlg::OnVideoAudio() { SelectionOrModeChanged(IDC_VIDEO_AUDIO); }

void CDiskBenchDlg::OnDestroy() {
  // EndTest deletes the file, so a file still on disk means that the window is closing in the
  // middle of a test.
  if (!m_file.IsEmpty() && GetFileAttributesW(m_file) != INVALID_FILE_ATTRIBUTES) EndTest(false);
  m_graph.TearDown();
  CDialog::OnDestroy();
}

BEGIN_MESSAGE_MAP(CDiskBenchApp, CWinApp)
END_MESSAGE_MAP()

BOOL CDiskBenchApp::InitInstance() {
  AfxInitCommonControls();
  AfxEnableControlContainer();
  SetRegistryKey(u"Local AppWizard-Generated Applications");
  CDiskBenchDlg dlg;
  m_pMainWnd = &dlg;
  // DoModal returns only after the dialog has closed. main reads m_result afterwards, where a
  // negative value means that no dialog was shown.
  m_result = dlg.DoModal();
  // The dialog is a local, so the pointer to it must not outlive this function.
  m_pMainWnd = nullptr;
  return FALSE;  // the dialog has ended: no message loop
}

}  // namespace DiskBench
