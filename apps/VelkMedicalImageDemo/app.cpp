#include "demo.h"
#include "ole2.h"

namespace VelkMedicalImageDemo {

CMainFrame::CMainFrame() {
  m_menu = {
      {ID_FILE_OPEN, u"&Open...\tCtrl+O"},
      {ID_FILE_SAVE, u"&Save\tCtrl+S"},
      {ID_APP_EXIT, u"E&xit"},
      {ID_EDIT_UNDO, u"&Undo\tCtrl+Z"},
      {ID_EDIT_REDO, u"Redo"},
      {ID_OVERLAY_TEXT, u"Overlay Text"},
      {ID_OVERLAY_IMAGE, u"Overlay Image"},
      {ID_DRAW, u"Draw"},
      {ID_FILE_HEADER, u"File Header"},
      {ID_IMAGE_CLIP, u"Clip"},
      {ID_IMAGE_SCALE, u"Scale"},
      {ID_IMAGE_RIGHT90, u"Right 90?"},
      {ID_IMAGE_LEFT90, u"Left 90?"},
      {ID_IMAGE_FLIP_VERTICAL, u"Vertical"},
      {ID_IMAGE_FLIP_HORIZONTAL, u"Horizontal"},
      {ID_IMAGE_GAMMA, u"Gamma Correction"},
      {ID_IMAGE_GRAYSCALE, u"Convert to Grayscale"},
      {ID_IMAGE_WINDOW_LIVING, u"Window Living"},
      {ID_IMAGE_NEGATIVE, u"Negative"},
      {ID_IMAGE_PSEUDO_COLOR, u"Pseudo Color"},
      {ID_IMAGE_BRIGHTNESS, u"Adjust Brightness"},
      {ID_IMAGE_CONTRAST, u"Adjust Contrast"},
      {ID_IMAGE_SATURATION, u"Adjust Saturation"},
      {ID_IMAGE_SHARPEN, u"Sharpen"},
      {ID_IMAGE_SOFTEN, u"Soften"},
      {ID_IMAGE_GAUSSIAN, u"Gaussian noise"},
      {ID_IMAGE_SALT_PEPPER, u"Salt-and-pepper noise"},
      {ID_APP_ABOUT, u"&About"},
  };
  m_popups = {
      {u"&File", {ID_FILE_OPEN, ID_FILE_SAVE, 0, ID_APP_EXIT}},
      {u"&Edit", {ID_EDIT_UNDO, ID_EDIT_REDO}},
      {u"&Overlay", {ID_OVERLAY_TEXT, ID_OVERLAY_IMAGE, ID_DRAW}},
      {u"&DICOM", {ID_FILE_HEADER}},
      {u"&Image",
       {ID_IMAGE_CLIP, ID_IMAGE_SCALE, 0, ID_IMAGE_RIGHT90, ID_IMAGE_LEFT90, ID_IMAGE_FLIP_VERTICAL,
        ID_IMAGE_FLIP_HORIZONTAL, 0, ID_IMAGE_GAMMA, ID_IMAGE_GRAYSCALE, ID_IMAGE_WINDOW_LIVING, ID_IMAGE_NEGATIVE,
        ID_IMAGE_PSEUDO_COLOR, 0, ID_IMAGE_BRIGHTNESS, ID_IMAGE_CONTRAST, ID_IMAGE_SATURATION, 0, ID_IMAGE_SHARPEN,
        ID_IMAGE_SOFTEN, ID_IMAGE_GAUSSIAN, ID_IMAGE_SALT_PEPPER}},
      {u"&Help", {ID_APP_ABOUT}},
  };
  m_toolbar = {ID_FILE_OPEN, ID_FILE_SAVE, 0, ID_EDIT_UNDO, ID_EDIT_REDO, 0, ID_IMAGE_RIGHT90, ID_IMAGE_LEFT90,
               ID_IMAGE_FLIP_VERTICAL, ID_IMAGE_FLIP_HORIZONTAL};
  m_accels = {{'O', true, false, ID_FILE_OPEN},
              {'S', true, false, ID_FILE_SAVE},
              {'Z', true, false, ID_EDIT_UNDO},
              {VK_BACK, false, true, ID_EDIT_UNDO}};
}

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
  m_oleStarted = true;
  AfxEnableControlContainer();
  SetRegistryKey(u"Local AppWizard-Generated Applications");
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
  m_template.reset();
  if (m_oleStarted) OleUninitialize();
  m_oleStarted = false;
  return CWinApp::ExitInstance();
}

CMainFrame* CVelkMedicalImageDemoApp::Frame() const {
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
