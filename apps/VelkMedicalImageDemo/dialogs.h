// The demo's parameter and overlay dialogs, the about box and the DICOM
// header sheet.
#pragma once

#include <map>
#include <utility>

#include "VelkMedicalImageAPI.h"
#include "afxwin.h"
#include "resource.h"

namespace VelkMedicalImageDemo {

// Tag ((element << 16) | group) to label and value, in ascending tag order.
using DicomTable = std::map<DWORD, std::pair<CString, CString>>;

class CAboutDlg : public CDialog {
 public:
  // The base constructor only records the template id; the window, and with it OnInitDialog, comes
  // with DoModal.
  CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
  BOOL OnInitDialog() override;
};

// A slider of -100..100 (ticks every 5) starting at 0.
class CAdjustSliderDlg : public CDialog {
 public:
  // id picks the dialog template and slider the trackbar inside it, so the two must belong
  // together; the three subclasses below differ in nothing but this pair.
  CAdjustSliderDlg(UINT id, int slider) : CDialog(id), m_slider(slider) {}
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // Stays readable after the window is gone: the view takes it once DoModal has returned IDOK.
  int m_value = 0;

 private:
  int m_slider;
};
class CAdjustBrightnessDlg : public CAdjustSliderDlg {
 public:
  CAdjustBrightnessDlg() : CAdjustSliderDlg(IDD_BRIGHTNESS, IDC_SLIDER_BRIGHTNESS) {}
};
class CAdjustContrastDlg : public CAdjustSliderDlg {
 public:
  CAdjustContrastDlg() : CAdjustSliderDlg(IDD_CONTRAST, IDC_SLIDER_CONTRAST) {}
};
class CAdjustSaturationDlg : public CAdjustSliderDlg {
 public:
  CAdjustSaturationDlg() : CAdjustSliderDlg(IDD_SATURATION, IDC_SLIDER_SATURATION) {}
};

class CSetWindowLivingDlg : public CDialog {
 public:
  CSetWindowLivingDlg() : CDialog(IDD_WINDOW_LIVING) {}
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // The view reads centre and width after IDOK and hands both to the library unchanged.
  int m_centre = 0;
  int m_width = 0;
};

class CSetClipAreaDlg : public CDialog {
 public:
  CSetClipAreaDlg(int width, int height) : CDialog(IDD_CLIP), m_imageWidth(width), m_imageHeight(height) {
    // Right and bottom are the last column and row inside the area, not one past it: a 512 x 400
    // image starts as 0, 0, 511, 399, the whole picture.
    m_right = width - 1;
    m_bottom = height - 1;
  }
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  int m_left = 0, m_top = 0, m_right, m_bottom;

 private:
  // The image's size, kept apart from the four edges because those change with the user's input.
  int m_imageWidth, m_imageHeight;
};

class CImageDownscaleDlg : public CDialog {
 public:
  // Starts from the present size, so OK without an edit asks for the same width and height.
  CImageDownscaleDlg(int w, int h) : CDialog(IDD_SCALE), m_width(w), m_height(h) {}
  void DoDataExchange(CDataExchange* dx) override;
  int m_width, m_height;
};

class CGammaCorrectionDlg : public CDialog {
 public:
  CGammaCorrectionDlg() : CDialog(IDD_GAMMA) {}
  void DoDataExchange(CDataExchange* dx) override;
  // An exponent of 1 is the neutral gamma.
  float m_gamma = 1.0f;
};

class CDenoisingDlg : public CDialog {
 public:
  CDenoisingDlg() : CDialog(IDD_DENOISING) {}
  void DoDataExchange(CDataExchange* dx) override;
  UINT m_size = 3;
};

// Shared by both overlay dialogs: position and transparency, and the
// scroll bars' steps.
class COverlayDlgBase : public CDialog {
  DECLARE_MESSAGE_MAP()
 public:
  // The handle is borrowed: the view creates and deletes the processor, and it must outlive the
  // dialog.
  COverlayDlgBase(UINT id, VLQ_MI_HANDLE h) : CDialog(id), m_handle(h) {}
  void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
  int m_x = 0, m_y = 0, m_t = 0;

 protected:
  void ExchangeCommon(CDataExchange* dx);
  // Virtual because the text dialog's template has R, G and B bars besides the T bar both dialogs
  // share; the image dialog does without an override.
  virtual int* ValueOf(int bar);
  VLQ_MI_HANDLE m_handle;
};

class COverlayTextDlg : public COverlayDlgBase {
 public:
  explicit COverlayTextDlg(VLQ_MI_HANDLE h) : COverlayDlgBase(IDD_OVERLAY_TEXT, h) {}
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  CString m_text;
  int m_big = 0;  // 0 Small, 1 Big
  // White until changed.
  int m_r = 255, m_g = 255, m_b = 255;

 protected:
  int* ValueOf(int bar) override;
};

class COverlayImageDlg : public COverlayDlgBase {
  DECLARE_MESSAGE_MAP()
 public:
  explicit COverlayImageDlg(VLQ_MI_HANDLE h) : COverlayDlgBase(IDD_OVERLAY_IMAGE, h) {}
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  void OnBrowse();
  CString m_path;
};

// The header page works on the view's table directly.
class CPropDcmFileHeaderAll : public CPropertyPage {
  DECLARE_MESSAGE_MAP()
 public:
  // Only a reference is kept, so the table must outlive the page, and a change made through it is
  // what the view later saves.
  explicit CPropDcmFileHeaderAll(DicomTable& table) : CPropertyPage(IDD_PROP_DCM_ALL), m_table(table) {}
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnDblClickList(NMHDR* hdr, LRESULT* result);
  void OnKillFocusEdit();
  static bool IsEditable(DWORD tag);

 private:
  // Static because a list control's sort takes a plain function pointer; the third argument is the
  // caller's own value, the way to reach the page.
  static int CALLBACK CompareGroups(LPARAM a, LPARAM b, LPARAM self);
  DicomTable& m_table;
  CListCtrl m_list;
  CEdit m_edit;
  std::vector<int> m_groups;  // by item data
  // -1 is no valid row or column, so the page starts with no cell chosen.
  int m_row = -1, m_column = -1;
  DWORD m_tag = 0;
};

class CFileHeaderSheet : public CPropertySheet {
 public:
  explicit CFileHeaderSheet(DicomTable& table);
  // A member, since a property sheet keeps pointers to its pages and does not copy them.
  CPropDcmFileHeaderAll m_page;
};

// The OPEN dialogs' filter.
extern const WCHAR kImageFilter[];

}  // namespace VelkMedicalImageDemo
