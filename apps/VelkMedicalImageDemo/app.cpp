/*
 * Starts and ends the medical image demo: InitInstance brings up OLE, then has a document template
 * create the document, frame and view, and ExitInstance undoes this in reverse. The application
 * owns the template, through which Frame and View find the live objects.
 */
#include "demo.h"
#include "ole2.h"

namespace VelkMedicalImageDemo {

// The menu, accelerators and toolbar come from resource 128.
CMainFrame::CMainFrame() = default;

BEGIN_MESSAGE_MAP(CVelkMedicalImageDemoApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
END_MESSAGE_MAP()

BOOL CVelkMedicalImageDemoApp::InitInstance() {
  AfxInitCommonControls();
  if (!AfxOleInit()) {
    WCHAR text[256] = {};
    LoadStringW(AfxGetInstanceHandle(), IDS_OLE_INIT_FAILED, text, 256);
    AfxMessageBox(text);
    return FALSE;
  }
  // Tells ExitInstance that there is an OLE start to balance.
  m_oleStarted = true;
  AfxEnableControlContainer();
  SetRegistryKey(u"Local AppWizard-Generated Applications");
  // Comes before the windows are created, so that their resources load in the user's language.
  SetThreadUILanguage(GetUserDefaultUILanguage());
  m_template = std::make_unique<CSingleDocTemplate>(
      IDR_MAINFRAME, []() -> std::unique_ptr<CDocument> { return std::make_unique<CVelkMedicalImageDemoDoc>(); },
      []() -> std::unique_ptr<CFrameWnd> { return std::make_unique<CMainFrame>(); },
      []() -> std::unique_ptr<CView> { return std::make_unique<CVelkMedicalImageDemoView>(); });
  CFrameWnd* frame = m_template->OpenDocumentFile(u"Velkora Medical Image Demo", 800, 600);
  if (!frame) return FALSE;
  m_pMainWnd = frame;
  frame->SetWindowText(u"Velkora Medical Image Demo");
  frame->ShowWindow(SW_SHOW);
  ::UpdateWindow(frame->m_hWnd);
  frame->UpdateToolbar();
  return TRUE;
}

int CVelkMedicalImageDemoApp::ExitInstance() {
  m_pMainWnd = nullptr;
  // Goes before OleUninitialize, so that whatever the template still holds is released while OLE
  // is running.
  m_template.reset();
  if (m_oleStarted) OleUninitialize();
  m_oleStarted = false;
  return CWinApp::ExitInstance();
}

CMainFrame* CVelkMedicalImageDemoApp::Frame() const {
  // The cast holds because the template's factory in InitInstance creates a CMainFrame; the one in
  // View rests on the view factory in the same way.
  return m_template ? static_cast<CMainFrame*>(m_template->Frame()) : nullptr;
}

CVelkMedicalImageDemoView* CVelkMedicalImageDemoApp::View() const {
  return m_template ? static_cast<CVelkMedicalImageDemoView*>(m_template->View()) : nullptr;
}

void CVelkMedicalImageDemoApp::OnAppAbout() {
  CAboutDlg dlg;
  dlg.DoModal();
}

}  // namespace VelkMedicalImageDemo
