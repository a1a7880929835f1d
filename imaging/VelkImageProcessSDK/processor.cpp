// The processor object: construction, history, frame lock, properties and
// the frames of multi-frame DICOM files.
#include <new>

#include "image_processor.h"
#include "pixel_convert.h"
#include "renderers.h"
#include "velk_dicom.h"

namespace VelkImageProcessSDK {

// The old picture is freed first, so two never coexist and any failure leaves the object without
// pixels. On success the pixels are uninitialised and the caller must write all of them.
bool OwnedImage::Allocate(LONG width, LONG height) {
  pixels.reset();
  buf = ImageBuffer{};
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      int64_t(width) * height > kMaxPixels)
    return false;
  // The pixel limit keeps this at or below 2^29 bytes, which fits even a 32-bit size_t.
  const size_t bytes = size_t(width) * size_t(height) * 4;
  pixels.reset(new (std::nothrow) BYTE[bytes]);
  if (!pixels) return false;
  buf.width = width;
  buf.height = height;
  buf.stride = width * 4;
  buf.format = VELK_IMAGE_FORMAT_BGRA32;
  buf.pixels = pixels.get();
  return true;
}

// No allocation failure is reported here: the DICOM file and the renderers may be left null, which
// is why the property calls test m_dicom before using it.
CImageProcessor::CImageProcessor() {
  m_dicom = CreateVlqDicomFile();
  if (m_dicom) m_dicom->Init();
  m_textOverlay.reset(new (std::nothrow) CTextOverlay());
  m_imageOverlay.reset(new (std::nothrow) CImageOverlay());
  m_canvas.reset(new (std::nothrow) CDrawCanvas());
}

CImageProcessor::~CImageProcessor() {
  m_textOverlay.reset();
  m_imageOverlay.reset();
  m_canvas.reset();
  if (m_dicom) {
    m_dicom->Close();
    m_dicom->Release();
    m_dicom = nullptr;
  }
  // `hold` leaves the section at the end of this body, before m_lock itself is destroyed along
  // with the other members.
  CAutoLock hold(&m_lock);
  m_undo.clear();
  m_redo.clear();
  m_frameHistories.clear();
  m_base.reset();
}

// Takes over `file`: the processor closes and releases it on the next adoption or on destruction.
// Init is not called on it here.
void CImageProcessor::AdoptDicomFile(VelkDicomFile* file) {
  CAutoLock hold(&m_lock);
  if (m_dicom) {
    m_dicom->Close();
    m_dicom->Release();
  }
  m_dicom = file;
}

// The object must come from `new`, as in VelkCreateImageProcessor, and no pointer to it may be
// used afterwards.
int CImageProcessor::Release() {
  delete this;
  return 0;
}

// Each cast selects that interface's own base subobject, whose address may differ from `this`, so
// the caller must convert the void pointer back to exactly the interface it asked for.
int CImageProcessor::GetInterface(int number, void** out) {
  if (!out) return 1;
  switch (number) {
    case 0: *out = static_cast<IImageConvert*>(this); return 0;
    case 1: *out = static_cast<IImageOverlay*>(this); return 0;
    case 2: *out = static_cast<IImageMeasure*>(this); return 0;
    case 3: *out = static_cast<IImageDraw*>(this); return 0;
    default: return 1;
  }
}

// With no edits the loaded picture is current, so m_base must be set. The reference lasts only
// until the history or base changes, hence callers hold m_lock.
const ImageBuffer& CImageProcessor::Current() const {
  return m_undo.empty() ? m_base->buf : m_undo.back().image->buf;
}

// Each entry is a complete picture. At a depth of 3, pushing D onto A, B, C leaves B, C, D, and
// undoing all three then shows m_base, not A. m_depth must be at least 1, since the erase needs an
// entry.
void CImageProcessor::PushState(int operation, std::unique_ptr<OwnedImage> image) {
  if (m_undo.size() >= m_depth) m_undo.erase(m_undo.begin());
  m_undo.push_back(ImageState{operation, std::move(image)});
}

int CImageProcessor::Undo() {
  CAutoLock hold(&m_lock);
  if (m_undo.empty()) return 1;
  // The picture itself moves between the stacks, so undo and redo neither copy nor recompute
  // pixels.
  m_redo.push_back(std::move(m_undo.back()));
  m_undo.pop_back();
  return 0;
}

int CImageProcessor::Redo() {
  CAutoLock hold(&m_lock);
  if (m_redo.empty()) return 1;
  m_undo.push_back(std::move(m_redo.back()));
  m_redo.pop_back();
  return 0;
}

// The record handed out points at the processor's own pixels, which stay valid because the lock is
// kept until UnlockFrame. The same thread must make that call, as a critical section belongs to
// the thread that entered it.
int CImageProcessor::LockFrame(int /*reserved*/, int format, ImageBuffer* out) {
  // A frame locked by any thread is refused at once, without waiting.
  if (m_locked) return -2;
  CAutoLock hold(&m_lock);
  if (m_locked) return -2;
  if (!m_base) return -7;
  const ImageBuffer& cur = Current();
  if (!out || format != cur.format) return out ? -3 : -4;
  *out = cur;
  m_locked = true;
  // One more entry, left by UnlockFrame: the lock stays held until then.
  m_lock.Lock();
  return 0;
}

int CImageProcessor::UnlockFrame(ImageBuffer* buffer) {
  if (!buffer) return -4;
  // Entered first so that a thread which does not hold the frame lock
  // never leaves a section it does not own.
  CAutoLock hold(&m_lock);
  // An unlock without a matching lock ends here, so the extra entry is never left twice.
  if (!m_locked) return 0;
  m_locked = false;
  m_lock.Unlock();  // the entry LockFrame kept
  return 0;
}

int CImageProcessor::GetProperty(int id, void* value) {
  if (!value) return -4;
  CAutoLock hold(&m_lock);
  switch (id) {
    case VELK_PROP_DICOM_ELEMENT: {
      if (!m_dicom) return -8;
      auto* element = static_cast<DicomElementValue*>(value);
      // These defaults are what the caller receives if GetElement sets nothing, as its result is
      // not examined.
      const char* text = nullptr;
      int32_t length = 0;
      m_dicom->GetElement(element->tag, &text, &length);
      element->text = const_cast<char*>(text);
      element->length = length;
      return 0;
    }
    case VELK_PROP_DICOM_FRAME_COUNT:
      // For an image that is not DICOM the call still returns 0 but leaves `*value` alone, so the
      // caller should set it beforehand.
      if (m_isDicom) *static_cast<int*>(value) = m_frameCount;
      return 0;
    default:
      return -4;
  }
}

int CImageProcessor::SetProperty(int id, void* value) {
  if (!value) return -4;
  CAutoLock hold(&m_lock);
  switch (id) {
    case VELK_PROP_DICOM_ELEMENT: {
      if (!m_dicom) {
        // Gives a processor whose file could not be created at construction another chance before
        // the element is refused.
        m_dicom = CreateVlqDicomFile();
        if (m_dicom) m_dicom->Init();
      }
      if (!m_dicom) return -3;
      const auto* element = static_cast<const DicomElementValue*>(value);
      m_dicom->SetElement(element->tag, element->text, element->length);
      return 0;
    }
    case VELK_PROP_DICOM_REMOVE_ELEMENT:
      if (!m_dicom) return -3;
      m_dicom->RemoveElement(*static_cast<const int*>(value));
      return 0;
    case VELK_PROP_DICOM_SELECT_FRAME:
      if (!m_dicom) return -3;
      return SelectFrame(*static_cast<const int*>(value));
    default:
      return -4;
  }
}

// Takes no lock itself; SetProperty calls it with m_lock held. Edits are kept per frame: leaving
// frame 0 with two edits stores them in its slot, and coming back decodes the base anew and
// restores both. m_frameHistories needs a slot for every frame index.
int CImageProcessor::SelectFrame(int index) {
  if (!m_isDicom || !m_dicom) return -3;
  if (index < 0 || index >= m_frameCount) return -4;
  // Selecting the current frame again keeps its undo and redo; going on would discard the redo
  // entries.
  if (index == m_currentFrame) return 0;
  uint8_t* dib = nullptr;
  int32_t size = 0;
  if (m_dicom->GetFrame(&dib, &size, index) != 0) return -3;
  if (!dib) return -7;
  DibView view;
  int rc = ParseDib(dib, size, &view);
  if (rc != 0) return rc;
  auto picture = std::unique_ptr<OwnedImage>(new (std::nothrow) OwnedImage());
  if (!picture) return -6;
  rc = ImageFromDib(view, *picture);
  if (rc != 0) return rc;
  // The picture is ready: only now does the frame change, so a failure
  // above leaves the object as it was.
  m_frameHistories[size_t(m_currentFrame)] = std::move(m_undo);
  // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly, as
  // is the slot below.
  m_undo.clear();
  m_currentFrame = index;
  m_base = std::move(picture);
  m_undo = std::move(m_frameHistories[size_t(index)]);
  m_frameHistories[size_t(index)].clear();
  // These entries hold pictures of the frame just left; Redo would otherwise push them onto the
  // new frame's history.
  m_redo.clear();
  return 0;
}

}  // namespace VelkImageProcessSDK

// Returns null when memory runs out. The caller ends the object with Release, which deletes it
// inside this module.
extern "C" CVelkBaseImageProcessor* VelkCreateImageProcessor(void) {
  return new (std::nothrow) VelkImageProcessSDK::CImageProcessor();
}
