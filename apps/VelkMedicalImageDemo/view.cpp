/*
 * Opens an image through the library, paints it centred in the window and runs each menu command
 * on it. The library holds the picture behind m_handle; it passes frames to OnFrame, which copies
 * them into m_frame for OnDraw to paint. A typical command returns if there is no handle, shows
 * its dialog, calls the library and ends in Operated, which repaints and updates the undo and redo
 * counters kept per DICOM frame. Header values live in m_table: filled on opening, shown over the
 * picture and in the header sheet, and written back when saving as DICOM.
 */
#include <algorithm>
#include <cstring>

#include "demo.h"

namespace VelkMedicalImageDemo {

namespace {

// Limits only the view's counters; the earlier pictures themselves are kept by the library.
constexpr int kMaxUndo = 10;

// tag is in the form DicomTable uses as its key, so it goes straight into both the library call
// and the map.
struct Element {
  DWORD tag;
  const WCHAR* label;
};
// The high half is the element and the low half the group: 0x00100028 is (0028,0010), Rows. The
// order of this list does not reach the screen, as the map sorts by the whole number, element
// first: Patient's Name 0x00100010, then Study ID 0x00100020, then Rows 0x00100028.
constexpr Element kElements[] = {
    {0x00600008, u"Modality"},
    {0x00200008, u"Study Date"},
    {0x00100010, u"Patient's Name"},
    {0x00200010, u"Patient ID"},
    {0x00300010, u"Patient's Birth Date"},
    {0x00400010, u"Patient's Sex"},
    {0x10400010, u"Patient's Address"},
    {0x00150018, u"Body Part Examined"},
    {0x00100020, u"Study ID"},
    {0x00020028, u"Samples Per Pixel"},
    {0x00040028, u"Photometric Interpretation"},
    {0x01000028, u"Bits Allocated"},
    {0x01010028, u"Bits Stored"},
    {0x01020028, u"High Bit"},
    {0x01030028, u"Pixel Representation"},
    {0x00060028, u"Planar Configuration"},
    {0x00100028, u"Rows"},
    {0x00110028, u"Columns"},
    {0x10500028, u"Window Center"},
    {0x10510028, u"Window Width"},
};
// Written when saving as DICOM, in this order.
constexpr DWORD kSaved[] = {0x00600008, 0x00200008, 0x00100010, 0x00200010, 0x00300010,
                            0x00400010, 0x10400010, 0x00150018, 0x00100020};

// The text after the last dot, without the dot and in the case it was typed. The dot must come
// after the last slash of either kind: in C:\a.b\scan the dot is at 4 and the slash at 6, so the
// result is empty. With neither present both are -1, which also gives an empty string.
CString Extension(const CString& path) {
  int dot = path.ReverseFind(u'.');
  int slash = std::max(path.ReverseFind(u'\\'), path.ReverseFind(u'/'));
  return dot > slash ? path.Mid(dot + 1) : CString();
}

}  // namespace

// Every overlay, header and image command is listed twice, once with its handler and once with
// OnUpdateImage, which greys it while there is no image. Undo and redo follow their counters
// instead. Open and Save have no update entry, so the framework leaves them enabled.
BEGIN_MESSAGE_MAP(CVelkMedicalImageDemoView, CScrollView)
ON_WM_MOUSEWHEEL()
ON_COMMAND(ID_FILE_OPEN, OnFileOpen)
ON_COMMAND(ID_FILE_SAVE, OnFileSave)
ON_COMMAND(ID_EDIT_UNDO, OnEditUndo)
ON_COMMAND(ID_EDIT_REDO, OnEditRedo)
ON_UPDATE_COMMAND_UI(ID_EDIT_UNDO, OnUpdateEditUndo)
ON_UPDATE_COMMAND_UI(ID_EDIT_REDO, OnUpdateEditRedo)
ON_COMMAND(ID_OVERLAY_TEXT, OnOverlayText)
ON_COMMAND(ID_OVERLAY_IMAGE, OnOverlayImage)
ON_COMMAND(ID_FILE_HEADER, OnFileHeader)
ON_COMMAND(ID_IMAGE_CLIP, OnClip)
ON_COMMAND(ID_IMAGE_SCALE, OnScale)
ON_COMMAND(ID_IMAGE_RIGHT90, OnRight90)
ON_COMMAND(ID_IMAGE_LEFT90, OnLeft90)
ON_COMMAND(ID_IMAGE_FLIP_VERTICAL, OnFlipVertical)
ON_COMMAND(ID_IMAGE_FLIP_HORIZONTAL, OnFlipHorizontal)
ON_COMMAND(ID_IMAGE_GAMMA, OnGamma)
ON_COMMAND(ID_IMAGE_GRAYSCALE, OnGrayscale)
ON_COMMAND(ID_IMAGE_WINDOW_LIVING, OnWindowLiving)
ON_COMMAND(ID_IMAGE_NEGATIVE, OnNegative)
ON_COMMAND(ID_IMAGE_PSEUDO_COLOR, OnPseudoColor)
ON_COMMAND(ID_IMAGE_BRIGHTNESS, OnBrightness)
ON_COMMAND(ID_IMAGE_CONTRAST, OnContrast)
ON_COMMAND(ID_IMAGE_SATURATION, OnSaturation)
ON_COMMAND(ID_IMAGE_SHARPEN, OnSharpen)
ON_COMMAND(ID_IMAGE_SOFTEN, OnSoften)
ON_COMMAND(ID_IMAGE_GAUSSIAN, OnGaussian)
ON_COMMAND(ID_IMAGE_SALT_PEPPER, OnSaltPepper)
ON_UPDATE_COMMAND_UI(ID_OVERLAY_TEXT, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_OVERLAY_IMAGE, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_FILE_HEADER, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_CLIP, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_SCALE, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_RIGHT90, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_LEFT90, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_FLIP_VERTICAL, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_FLIP_HORIZONTAL, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_GAMMA, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_GRAYSCALE, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_WINDOW_LIVING, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_NEGATIVE, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_PSEUDO_COLOR, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_BRIGHTNESS, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_CONTRAST, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_SATURATION, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_SHARPEN, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_SOFTEN, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_GAUSSIAN, OnUpdateImage)
ON_UPDATE_COMMAND_UI(ID_IMAGE_SALT_PEPPER, OnUpdateImage)
END_MESSAGE_MAP()

CVelkMedicalImageDemoView::~CVelkMedicalImageDemoView() { OnDestroyView(); }

BOOL CVelkMedicalImageDemoView::OnCreateView() {
  m_init = VelkMIInitialize();
  // VLQ_MI_EC_CHANGED_MODE is as good as success for making a processor; the difference counts
  // only in OnDestroyView, which then skips the uninitialise call.
  if (m_init == VLQ_MI_EC_SUCCESS || m_init == VLQ_MI_EC_CHANGED_MODE) {
    if (VelkMICreateImageProcessor(&m_handle) != VLQ_MI_EC_SUCCESS) {
      m_handle = nullptr;
      AfxMessageBox(u"Create Image Processor Failed!");
    } else {
      m_frame = FrameRecord{};
    }
  }
  // Reached after a failure too: the window still opens, with a null m_handle that makes the
  // command handlers return at once.
  SetScrollSizes(MM_TEXT, CSize(4000, 4000));
  return TRUE;
}

void CVelkMedicalImageDemoView::OnDestroyView() {
  // The destructor calls this as well, so it may run twice; the flag lets only the first run
  // release the library.
  if (m_closed) return;
  m_closed = true;
  m_frame = FrameRecord{};
  m_table.clear();
  // The processor belongs to the library and has to go before the library is shut down.
  if (m_handle) VelkMIDeleteImageProcessor(m_handle);
  m_handle = nullptr;
  if (m_init != VLQ_MI_EC_CHANGED_MODE) VelkMIUninitialize();
}

// Static, as the library wants a plain function; context is the view that OnFileOpen put in the
// sink. The pixels are copied, so nothing here depends on the library's buffer after the return.
int WINAPI CVelkMedicalImageDemoView::OnFrame(const VLQ_MI_FRAME_INFO* frame, void* context) {
  auto* view = static_cast<CVelkMedicalImageDemoView*>(context);
  if (!view || !frame) return 1;
  // Cleared before the format test, so that a frame which is turned away doesn't leave the
  // previous one's pixels behind.
  view->m_frame.pixels.clear();
  if (frame->dwFormat != 0) return 1;  // only frames with a zero flags word are copied
  view->m_frame.dwVersion = frame->dwVersion;
  view->m_frame.dwWidth = frame->dwWidth;
  view->m_frame.dwHeight = frame->dwHeight;
  view->m_frame.dwStride = frame->dwStride;
  view->m_frame.dwFormat = frame->dwFormat;
  // Both factors are widened before multiplying, so a large frame can't overflow an int. A stride
  // of 2048 and a height of 512 copy 1,048,576 bytes; a null buffer or a size of zero or less
  // leaves pixels empty.
  if (frame->lpBuffer && frame->dwStride > 0 && frame->dwHeight > 0)
    view->m_frame.pixels.assign(frame->lpBuffer, frame->lpBuffer + (size_t)frame->dwStride * (size_t)frame->dwHeight);
  return 1;
}

// Every listed element gets an entry, with an empty value when the image lacks it. The header
// sheet thus has a row for each, and values of an earlier file can't linger.
void CVelkMedicalImageDemoView::FillDicomTable() {
  m_table.clear();
  for (const Element& e : kElements) {
    CString value;
    // Asked twice: first without a buffer to learn the length, then with a zero-filled one of that
    // length. If either call fails, the value stays empty.
    VLQ_MI_DICOM_ELEMENT el{1, e.tag, nullptr, 0};
    if (VelkMIGetDicomElement(m_handle, &el) == VLQ_MI_EC_SUCCESS && el.dwLength > 0) {
      std::vector<WCHAR> buf(el.dwLength, u'\0');
      VLQ_MI_DICOM_ELEMENT full{1, e.tag, buf.data(), el.dwLength};
      if (VelkMIGetDicomElement(m_handle, &full) == VLQ_MI_EC_SUCCESS) value = CString(buf.data());
    }
    m_table[e.tag] = {CString(e.label), value};
  }
}

void CVelkMedicalImageDemoView::OnFileOpen() {
  if (!m_handle) return;
  CFileDialog dlg(TRUE, u"*.bmp", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kImageFilter, this);
  if (dlg.DoModal() != IDOK) return;
  m_path = dlg.GetPathName();
  if (VelkMILoadImageFromFile(m_handle, m_path) != VLQ_MI_EC_SUCCESS) {
    AfxMessageBox(u"Load Image Failed!");
    return;
  }
  // From here on the library hands its frames to OnFrame, with this view as the context.
  VLQ_MI_CALLBACK_SINK callback{1, OnFrame, this};
  VLQ_MI_SINK_OBJECT sink{1, VLQ_MI_SINK_CALLBACK_TYPE, &callback};
  VelkMISetSinkObject(m_handle, &sink);
  FillDicomTable();
  // Decides whether the wheel steps through frames and whether OnDraw writes the patient lines.
  m_dicom = Extension(m_path) == u"dcm";
  m_frameCount = 1;
  if (m_dicom) {
    int count = 0;
    if (VelkMIGetDicomFrameCount(m_handle, &count) == VLQ_MI_EC_SUCCESS) m_frameCount = count;
  }
  // The count comes from the file: fewer than one frame counts as one.
  m_frameCount = std::max(m_frameCount, 1);
  m_frameIndex = 0;
  // One counter per frame, all at zero, so steps taken on a previous file can't be undone in this
  // one. The count is at least 1 by now, so the cast is sound and the lists are not empty.
  m_undo.assign((size_t)m_frameCount, 0);
  m_redo.assign((size_t)m_frameCount, 0);
  Invalidate();
}

void CVelkMedicalImageDemoView::OnFileSave() {
  if (!m_handle) return;
  CFileDialog dlg(FALSE, u"*.bmp", nullptr, 0, kImageFilter, this);
  if (dlg.DoModal() != IDOK) return;
  CString path = dlg.GetPathName();
  CString ext = Extension(path);
  // The extension chooses the format; anything but these four, dcm or none included, is written as
  // DICOM.
  DWORD format = ext == u"bmp"    ? VLQ_MI_FILE_FORMAT_BMP
                 : ext == u"jpg"  ? VLQ_MI_FILE_FORMAT_JPEG
                 : ext == u"png"  ? VLQ_MI_FILE_FORMAT_PNG
                 : ext == u"tiff" ? VLQ_MI_FILE_FORMAT_TIFF
                                  : VLQ_MI_FILE_FORMAT_DICOM;
  if (format == VLQ_MI_FILE_FORMAT_DICOM) {
    // Header values go to the library before the file is written. An empty one is removed rather
    // than skipped, or the value loaded from the original file would be saved again.
    for (DWORD tag : kSaved) {
      auto it = m_table.find(tag);
      if (it != m_table.end() && !it->second.second.IsEmpty()) {
        const CString& v = it->second.second;
        // The length counts the closing zero: "M" is passed as 2. The cast is there because the
        // same struct also serves for reading, where the pointer is written through.
        VLQ_MI_DICOM_ELEMENT el{1, tag, const_cast<WCHAR*>(v.GetString()), (DWORD)v.GetLength() + 1};
        VelkMIAddDicomElement(m_handle, &el);
      } else {
        VLQ_MI_DICOM_ELEMENT el{1, tag, nullptr, 0};
        VelkMIRemoveDicomElement(m_handle, &el);
      }
    }
  }
  VLQ_MI_FILE_SINK file{format, path};
  // Setting a file sink is itself the save; no other call follows, and its result tells whether it
  // worked.
  VLQ_MI_SINK_OBJECT sink{1, VLQ_MI_SINK_FILE, &file};
  if (VelkMISetSinkObject(m_handle, &sink) < 0) AfxMessageBox(u"Save Image Failed!");
}

// After a successful operation: one more step to undo (at most ten), none
// to redo.
void CVelkMedicalImageDemoView::Operated() {
  Invalidate();
  // CounterOf may give null, hence the tests. At ten the counter stays: min(10 + 1, 10) = 10.
  if (LONG* u = CounterOf(m_undo)) *u = std::min<LONG>(*u + 1, kMaxUndo);
  if (LONG* r = CounterOf(m_redo)) *r = 0;
}

void CVelkMedicalImageDemoView::OnEditUndo() {
  if (!m_handle) return;
  VelkMIUndo(m_handle);
  Invalidate();
  LONG* u = CounterOf(m_undo);
  LONG* r = CounterOf(m_redo);
  // A step moves from one counter to the other: 3 and 0 become 2 and 1. Their sum doesn't change,
  // so the redo handler needs no cap of its own to stay within kMaxUndo.
  if (u && r && *u > 0) {
    --*u;
    ++*r;
  }
}

void CVelkMedicalImageDemoView::OnEditRedo() {
  if (!m_handle) return;
  VelkMIRedo(m_handle);
  Invalidate();
  LONG* u = CounterOf(m_undo);
  LONG* r = CounterOf(m_redo);
  if (u && r && *r > 0) {
    ++*u;
    --*r;
  }
}

void CVelkMedicalImageDemoView::OnUpdateEditUndo(CCmdUI* ui) { ui->Enable(Counter(m_undo) > 0); }
void CVelkMedicalImageDemoView::OnUpdateEditRedo(CCmdUI* ui) { ui->Enable(Counter(m_redo) > 0); }
void CVelkMedicalImageDemoView::OnUpdateImage(CCmdUI* ui) { ui->Enable(HasImage()); }

void CVelkMedicalImageDemoView::OnOverlayText() {
  if (!m_handle) return;
  COverlayTextDlg dlg(m_handle);
  // No library call here: the dialog was given the handle, and IDOK is taken to mean that the
  // overlay has been applied.
  if (dlg.DoModal() == IDOK) Operated();
}

void CVelkMedicalImageDemoView::OnOverlayImage() {
  if (!m_handle) return;
  COverlayImageDlg dlg(m_handle);
  if (dlg.DoModal() == IDOK) Operated();
}

void CVelkMedicalImageDemoView::OnFileHeader() {
  if (!m_handle) return;
  // The sheet works on m_table itself, so there is nothing to copy back. Header changes are not
  // counted as undo steps.
  CFileHeaderSheet sheet(m_table);
  sheet.DoModal();
}

void CVelkMedicalImageDemoView::OnClip() {
  if (!m_handle) return;
  CSetClipAreaDlg dlg(m_frame.dwWidth, m_frame.dwHeight);
  if (dlg.DoModal() != IDOK) return;
  VLQ_MI_CLIP_AREA area{dlg.m_left, dlg.m_top, dlg.m_right, dlg.m_bottom};
  // A refused clip returns before Operated, so no undo step is counted for a picture that did not
  // change. Scale, gamma and denoising do the same.
  if (VelkMIClip(m_handle, &area) != VLQ_MI_EC_SUCCESS) {
    AfxMessageBox(u"Image Clip Error!");
    return;
  }
  Operated();
}

void CVelkMedicalImageDemoView::OnScale() {
  if (!m_handle) return;
  CImageDownscaleDlg dlg(m_frame.dwWidth, m_frame.dwHeight);
  if (dlg.DoModal() != IDOK) return;
  if (VelkMIScale(m_handle, dlg.m_width, dlg.m_height) != VLQ_MI_EC_SUCCESS) {
    AfxMessageBox(u"Image Scale Error!");
    return;
  }
  Operated();
}

// Handlers that need no input. The call argument is pasted in after the null test, so its use of
// m_handle is only evaluated with a processor present.
#define VELK_PLAIN_OPERATION(name, call) \
  void CVelkMedicalImageDemoView::name() { \
    if (!m_handle) return;                 \
    call;                                  \
    Operated();                            \
  }
// A left quarter turn is passed as 270, that is 360 - 90.
VELK_PLAIN_OPERATION(OnRight90, VelkMIRotate(m_handle, 90))
VELK_PLAIN_OPERATION(OnLeft90, VelkMIRotate(m_handle, 270))
VELK_PLAIN_OPERATION(OnFlipVertical, VelkMIFlip(m_handle, VLQ_MI_FLIP_VERTICAL))
VELK_PLAIN_OPERATION(OnFlipHorizontal, VelkMIFlip(m_handle, VLQ_MI_FLIP_HORIZONTAL))
VELK_PLAIN_OPERATION(OnGrayscale, VelkMIConvertToGrayScale(m_handle))
VELK_PLAIN_OPERATION(OnNegative, VelkMINegative(m_handle))
VELK_PLAIN_OPERATION(OnPseudoColor, VelkMIPseudoColor(m_handle))
VELK_PLAIN_OPERATION(OnSharpen, VelkMISharpen(m_handle, 0))
VELK_PLAIN_OPERATION(OnSoften, VelkMISoften(m_handle, 0))
#undef VELK_PLAIN_OPERATION

void CVelkMedicalImageDemoView::OnGamma() {
  if (!m_handle) return;
  CGammaCorrectionDlg dlg;
  if (dlg.DoModal() != IDOK) return;
  if (VelkMIGammaCorrect(m_handle, dlg.m_gamma) != VLQ_MI_EC_SUCCESS) {
    AfxMessageBox(u"Invalid Parameters!");
    return;
  }
  Operated();
}

void CVelkMedicalImageDemoView::OnWindowLiving() {
  if (!m_handle) return;
  CSetWindowLivingDlg dlg;
  if (dlg.DoModal() != IDOK) return;
  VelkMISetWindowLiving(m_handle, dlg.m_centre, dlg.m_width);
  Operated();
}

namespace {

// A slider dialog, then the library call with its value; false when cancelled.
template <class Dialog>
bool AdjustWithSlider(VLQ_MI_HANDLE h, LONG(WINAPI* call)(VLQ_MI_HANDLE, int)) {
  // Dialog must be default-constructible and have an int m_value; call must match the WINAPI
  // signature, which lets the library's adjust functions be passed by name.
  Dialog dlg;
  if (dlg.DoModal() != IDOK) return false;
  call(h, dlg.m_value);
  return true;
}

}  // namespace

void CVelkMedicalImageDemoView::OnBrightness() {
  // The handle is tested first, so without a processor the dialog doesn't even open.
  if (m_handle && AdjustWithSlider<CAdjustBrightnessDlg>(m_handle, VelkMIAdjustBrightness)) Operated();
}

void CVelkMedicalImageDemoView::OnContrast() {
  if (m_handle && AdjustWithSlider<CAdjustContrastDlg>(m_handle, VelkMIAdjustContrast)) Operated();
}

void CVelkMedicalImageDemoView::OnSaturation() {
  if (m_handle && AdjustWithSlider<CAdjustSaturationDlg>(m_handle, VelkMIAdjustSaturation)) Operated();
}

void CVelkMedicalImageDemoView::Denoise(int type) {
  if (!m_handle) return;
  CDenoisingDlg dlg;
  if (dlg.DoModal() != IDOK) return;
  // The window size is not checked here; the library's result decides whether the message appears.
  if (VelkMIDenoising(m_handle, type, (int)dlg.m_size) != VLQ_MI_EC_SUCCESS) {
    AfxMessageBox(u"Invalid Parameters!");
    return;
  }
  Operated();
}

// The menu names the noise, the call names the filter. A mean evens out Gaussian noise, while a
// median drops lone outliers: for eight pixels of 100 and one of 255 the mean is about 117, the
// median 100.
void CVelkMedicalImageDemoView::OnGaussian() { Denoise(VLQ_MI_DENOISE_MEAN); }
void CVelkMedicalImageDemoView::OnSaltPepper() { Denoise(VLQ_MI_DENOISE_MEDIAN); }

POINT CVelkMedicalImageDemoView::ImageOrigin() const {
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  // Half of the free space on each side: a 600 x 400 image in a 1000 x 700 client area starts at
  // 200, 150. An image larger than the window would give a negative offset, so it starts at 0
  // instead.
  return POINT{std::max(0, (int)(rc.right - m_frame.dwWidth) / 2), std::max(0, (int)(rc.bottom - m_frame.dwHeight) / 2)};
}

void CVelkMedicalImageDemoView::OnDraw(CDC* dc) {
  if (!GetDocument() || !HasImage()) return;
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = m_frame.dwWidth;
  // A negative height marks a top-down bitmap, whose first row in memory is the top one. Positive,
  // the picture would appear upside down.
  bmi.bmiHeader.biHeight = -m_frame.dwHeight;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  // The header has no field for the stride: GDI steps width x 4 bytes per row at 32 bits, so the
  // frame's stride has to be the same, such as 2048 for 512 pixels.
  bmi.bmiHeader.biSizeImage = (DWORD)(std::abs(m_frame.dwHeight) * m_frame.dwStride);
  CBitmap bitmap;
  // The wrapper owns the bitmap from here and deletes it on every way out of the function.
  bitmap.m_hObject = ::CreateDIBitmap(dc->m_hDC, &bmi.bmiHeader, CBM_INIT, m_frame.pixels.data(), &bmi, DIB_RGB_COLORS);
  if (!bitmap.m_hObject) return;
  CDC memory;
  if (!memory.CreateCompatibleDC(dc)) return;
  HGDIOBJ old = memory.SelectObject(bitmap);
  POINT at = ImageOrigin();
  dc->BitBlt(at.x, at.y, m_frame.dwWidth, m_frame.dwHeight, &memory, 0, 0, SRCCOPY);
  // The old bitmap goes back in first, since GDI can't delete one that is still selected into a
  // device context.
  memory.SelectObject(old);
  if (CWnd* main = AfxGetMainWnd()) main->SetWindowText(m_path);
  if (!m_dicom) return;
  // Uses find because operator[] would add an empty entry for a missing tag each time the window
  // is painted.
  auto value = [this](DWORD tag) {
    auto it = m_table.find(tag);
    return it == m_table.end() ? CString() : it->second.second;
  };
  const CString lines[] = {
      CString(u"C/W: ") + value(0x10500028) + CString(u"/") + value(0x10510028),
      CString(u"Name: ") + value(0x00100010),
      CString(u"ID: ") + value(0x00200010),
      CString(u"Date: ") + value(0x00200008),
  };
  dc->SetTextColor(RGB(255, 255, 0));
  dc->SetBkMode(TRANSPARENT);
  int h = dc->GetTextHeight();
  // The 4 must match the number of lines above. With a text height of 16 they start 5, 21, 37 and
  // 53 pixels below the image's top edge.
  for (int i = 0; i < 4; ++i) dc->TextOut(at.x + 5, at.y + 5 + i * h, lines[i]);
}

// Turning towards the user (negative delta) goes to the next frame, away to the previous. Each
// message moves one frame, however large its delta, and the ends don't wrap: of three frames,
// index 2 stays at 2.
BOOL CVelkMedicalImageDemoView::OnMouseWheel(UINT, short delta, CPoint) {
  if (!m_dicom || !m_handle) return TRUE;
  int next = m_frameIndex;
  if (delta < 0 && m_frameIndex + 1 < m_frameCount) next = m_frameIndex + 1;
  if (delta > 0 && m_frameIndex > 0) next = m_frameIndex - 1;
  if (next == m_frameIndex) return TRUE;
  // The index follows only when the library has switched, so both stay on the same frame after a
  // failure.
  if (VelkMISetDicomFrameIndex(m_handle, next) == VLQ_MI_EC_SUCCESS) {
    m_frameIndex = next;
    Invalidate();
  }
  return TRUE;
}

}  // namespace VelkMedicalImageDemo
