// The medical image demo: application, document, frame and the scroll view
// that holds the image processor and shows its frames.
#pragma once

#include <memory>
#include <vector>

#include "VelkMedicalImageAPI.h"
#include "afxwin.h"
#include "dialogs.h"

namespace VelkMedicalImageDemo {

class CVelkMedicalImageDemoDoc : public CDocument {};

class CMainFrame : public CFrameWnd {
 public:
  CMainFrame();
};

// A copy of the last frame the library delivered.
struct FrameRecord {
  DWORD dwVersion = 1;
  LONG dwWidth = 0;
  LONG dwHeight = 0;
  LONG dwStride = 0;
  DWORD dwFormat = 0;
  // Owned by the record, so the pixels do not depend on the library's buffer. Empty as long as
  // there is no image, which is what HasImage tests.
  std::vector<BYTE> pixels;
};

class CVelkMedicalImageDemoView : public CScrollView {
  DECLARE_MESSAGE_MAP()
 public:
  ~CVelkMedicalImageDemoView() override;
  BOOL OnCreateView() override;
  void OnDestroyView() override;
  void OnDraw(CDC* dc) override;
  BOOL OnMouseWheel(UINT flags, short delta, CPoint pt);

  // State read by tests.
  VLQ_MI_HANDLE Handle() const { return m_handle; }
  const FrameRecord& Frame() const { return m_frame; }
  bool IsDicom() const { return m_dicom; }
  int FrameCount() const { return m_frameCount; }
  int FrameIndex() const { return m_frameIndex; }
  // Counts for the frame at m_frameIndex only, not for the whole file.
  LONG UndoCount() const { return Counter(m_undo); }
  LONG RedoCount() const { return Counter(m_redo); }
  // Gives out the table itself, not a copy, so a caller's changes land in the view.
  DicomTable& Table() { return m_table; }
  // Where the image is drawn in the client area.
  POINT ImageOrigin() const;

  // Static, so that it can be passed to the library as a plain function; any object it works on
  // has to come in through context.
  static int WINAPI OnFrame(const VLQ_MI_FRAME_INFO* frame, void* context);

 private:
  void OnFileOpen();
  void OnFileSave();
  void OnEditUndo();
  void OnEditRedo();
  void OnUpdateEditUndo(CCmdUI* ui);
  void OnUpdateEditRedo(CCmdUI* ui);
  void OnUpdateImage(CCmdUI* ui);
  void OnOverlayText();
  void OnOverlayImage();
  void OnFileHeader();
  void OnClip();
  void OnScale();
  void OnRight90();
  void OnLeft90();
  void OnFlipVertical();
  void OnFlipHorizontal();
  void OnGamma();
  void OnGrayscale();
  void OnWindowLiving();
  void OnNegative();
  void OnPseudoColor();
  void OnBrightness();
  void OnContrast();
  void OnSaturation();
  void OnSharpen();
  void OnSoften();
  void OnGaussian();
  void OnSaltPepper();

  void FillDicomTable();
  void Operated();
  void Denoise(int type);
  // Reads 0 when there is no counter for the current frame: with two counters, index 2 gives 0
  // instead of reading past the end.
  LONG Counter(const std::vector<LONG>& v) const {
    return m_frameIndex >= 0 && (size_t)m_frameIndex < v.size() ? v[(size_t)m_frameIndex] : 0;
  }
  // The writable form of Counter. It returns null where Counter returns 0, so the result must be
  // tested, and the pointer is good only until the vector is resized.
  LONG* CounterOf(std::vector<LONG>& v) {
    return m_frameIndex >= 0 && (size_t)m_frameIndex < v.size() ? &v[(size_t)m_frameIndex] : nullptr;
  }
  bool HasImage() const { return !m_frame.pixels.empty(); }

  CString m_path;
  VLQ_MI_HANDLE m_handle = nullptr;
  LONG m_init = -1000;
  bool m_closed = false;
  FrameRecord m_frame;
  bool m_dicom = false;
  int m_frameCount = 1;
  int m_frameIndex = 0;
  // This and m_redo are indexed by m_frameIndex, one counter a frame, so both need refitting when
  // the number of frames changes.
  std::vector<LONG> m_undo;
  std::vector<LONG> m_redo;
  DicomTable m_table;
};

class CVelkMedicalImageDemoApp : public CWinApp {
  DECLARE_MESSAGE_MAP()
 public:
  BOOL InitInstance() override;
  int ExitInstance() override;
  // Null before InitInstance has made the template and after ExitInstance has released it, as is
  // View.
  CMainFrame* Frame() const;
  CVelkMedicalImageDemoView* View() const;

 private:
  void OnAppAbout();
  std::unique_ptr<CSingleDocTemplate> m_template;
  // True only between a successful AfxOleInit and ExitInstance, so OLE is never shut down without
  // having been started.
  bool m_oleStarted = false;
};

}  // namespace VelkMedicalImageDemo
