/*
 * Turns one live frame into a still file. The constructor reads the settings and creates the image
 * processor, and Arm then registers FrameReceiver with the capture object. The first frame
 * delivered goes through TakeFrame and ActureCaptureImageToFile on the callback's thread, while
 * the caller waits in Finish. The two sides meet in m_nOutcome, under m_lock, and the m_handled
 * event. Arm has to come before Finish, which removes the receiver before it reads the outcome.
 */
#include "dicom_bridge.h"

#include "cap_log_file.h"
#include "exports_bridge.h"
#include "VelkCapAPI.h"

namespace VelkCapAPI {

namespace {

constexpr DWORD kFourccYuy2 = 0x32595559;

// The settings file's element keys with their tags, (element << 16) | group.
struct ElementKey {
  LPCWSTR key;
  DWORD tag;
};
// Row i supplies the tag for m_wszElements[i], so the table needs kElements rows. PATIENTID,
// element 0x0020 of group 0x0010, is stored as 0x00200010.
constexpr ElementKey kElementKeys[] = {
    {u"MODALITY", 0x00600008},         {u"STUDYDATE", 0x00200008},   {u"PATIENTNAME", 0x00100010},
    {u"PATIENTID", 0x00200010},        {u"PATIENTBIRTHDATE", 0x00300010}, {u"PATIENTSEX", 0x00400010},
    {u"PATIENTADDRESS", 0x10400010},   {u"BODYPARTEXAMINED", 0x00150018}, {u"STUDYID", 0x00100020},
};
constexpr LPCWSTR kSection = u"DICOM_INFO";

DWORD TextLength(const WCHAR* s) {
  DWORD n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

CSdkDicomControl::CSdkDicomControl(CaptureHandle hCaptureObject, LPCWSTR szConfigFile)
    : m_hCaptureObject(hCaptureObject) {
  VelkHelperGetFinalResolution(hCaptureObject, &m_dwFinalWidth, &m_dwFinalHeight);
  const DWORD width = static_cast<DWORD>(GetPrivateProfileIntW(kSection, u"Width", 0, szConfigFile));
  const DWORD height = static_cast<DWORD>(GetPrivateProfileIntW(kSection, u"Height", 0, szConfigFile));
  // The settings can shrink the picture but not enlarge it: with a final width of 1920, 1280 is
  // kept, while 0, a missing key or 2560 gives 1920. Width and height are limited separately, so
  // the proportions may change.
  m_dwWidth = width != 0 && width < m_dwFinalWidth ? width : m_dwFinalWidth;
  m_dwHeight = height != 0 && height < m_dwFinalHeight ? height : m_dwFinalHeight;
  m_dwFileFormat = static_cast<DWORD>(GetPrivateProfileIntW(kSection, u"FileFormat", 0, szConfigFile));
  GetPrivateProfileStringW(kSection, u"wszFilePath", u"NULL", m_wszFilePath, MAX_PATH, szConfigFile);
  // A missing key leaves the text "NULL", which is written as the element's value; longer texts
  // are cut to 49 characters and a terminator.
  for (int i = 0; i < kElements; ++i)
    GetPrivateProfileStringW(kSection, kElementKeys[i].key, u"NULL", m_wszElements[i], kTextChars, szConfigFile);
  VelkMICreateImageProcessor(&m_hProcessor);
}

CSdkDicomControl::~CSdkDicomControl() {
  // The receiver uses m_hProcessor, so it has to be gone before the processor is deleted.
  Disarm();
  if (m_hProcessor) VelkMIDeleteImageProcessor(m_hProcessor);
}

LONG CSdkDicomControl::Arm() {
  // Set before registering, because a frame may arrive before the registration call returns.
  m_bArmed = 1;
  m_bRegistered = VelkHelperPushbackReceive(m_hCaptureObject, &CSdkDicomControl::FrameReceiver, this) == 0;
  return 0;
}

void CSdkDicomControl::Disarm() {
  // Finish and the destructor both come here; the flag makes the second call do nothing.
  if (!m_bRegistered) return;
  // Returns once a receiver call under way has ended.
  VelkHelperDeleteReceive(m_hCaptureObject, this);
  m_bRegistered = false;
}

bool CSdkDicomControl::Finish(DWORD dwMilliseconds) {
  m_handled.Wait(dwMilliseconds);
  // A frame that arrived as the wait ended is finished before the answer.
  Disarm();
  CAutoLock g(&m_lock);
  return m_nOutcome > 0;
}

int32_t CALLBACK CSdkDicomControl::FrameReceiver(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData, int32_t lLength,
                                                 int64_t, void* lpContext) {
  auto* self = static_cast<CSdkDicomControl*>(lpContext);
  VelkInitialize();
  // The exchange lets one frame through; later ones that arrive before Disarm are ignored.
  if (self->m_bArmed.exchange(0)) {
    const bool written = self->TakeFrame(format, pbData, lLength);
    {
      CAutoLock g(&self->m_lock);
      self->m_nOutcome = written ? 1 : -1;
    }
    self->m_handled.Set();
  }
  VelkUninitialize();
  return 1;
}

bool CSdkDicomControl::TakeFrame(const VLQ_CALLBACK_VIDEO_FORMAT& format, BYTE* pbData, int32_t lLength) {
  // Only packed 4:2:2 in YUY2 order is loaded; rows must lie in the data.
  const int64_t rows = format.dwHeight < 0 ? -int64_t(format.dwHeight) : int64_t(format.dwHeight);
  // A 1920 x 1080 frame with stride 3840 needs 4,147,200 bytes. The 64-bit arithmetic keeps large
  // sizes from overflowing, and a negative height counts by its magnitude.
  if (format.dwPixelFormat != kFourccYuy2 || !pbData || format.dwWidth <= 0 || rows == 0 ||
      int64_t(format.dwStride) < int64_t(format.dwWidth) * 2 || int64_t(format.dwStride) * rows > lLength) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdkDicomControl] [FrameReceiver] frame refused: not a whole YUY2 frame");
    return false;
  }
  VLQ_MI_IMAGE_INFO image = {};
  image.dwVersion = 1;
  image.dwWidth = format.dwWidth;
  image.dwHeight = format.dwHeight;
  image.dwStride = format.dwStride;
  image.dwFormat = VLQ_MI_IMAGE_FORMAT_YUY2;
  image.lpBuffer = pbData;
  if (VelkMILoadImage(m_hProcessor, &image) != VLQ_MI_EC_SUCCESS) return false;
  return ActureCaptureImageToFile() == 0;
}

LONG CSdkDicomControl::ActureCaptureImageToFile() {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CSdkDicomControl] [ActureCaptureImageToFile] [ENTER]");
  // Any failing step returns before the sink is set, so no file is requested for a half-edited
  // picture.
  if (VelkMIScale(m_hProcessor, static_cast<int>(m_dwWidth), static_cast<int>(m_dwHeight)) < 0) return -1;
  if (VelkMIFlip(m_hProcessor, VLQ_MI_FLIP_VERTICAL) < 0) return -1;
  for (int i = 0; i < kElements; ++i) {
    VLQ_MI_DICOM_ELEMENT element = {};
    element.dwVersion = 1;
    element.dwTag = kElementKeys[i].tag;
    element.lpValue = m_wszElements[i];
    element.dwLength = TextLength(m_wszElements[i]);
    if (VelkMIAddDicomElement(m_hProcessor, &element) < 0) return -1;
  }
  VLQ_MI_FILE_SINK file = {m_dwFileFormat, m_wszFilePath};
  VLQ_MI_SINK_OBJECT sink = {1, VLQ_MI_SINK_FILE, &file};
  // The file is written during the call; a negative answer means it was not.
  return VelkMISetSinkObject(m_hProcessor, &sink) < 0 ? -1 : 0;
}

}  // namespace VelkCapAPI
