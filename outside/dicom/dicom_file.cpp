// The DICOM file object: one DCMTK file (read or being built) holds the
// elements; frames of a file read are decoded one at a time on request,
// frames to write are kept as packed RGB copies.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "velk_dicom.h"
#include "velk_platform.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <dcmtk/dcmdata/dcvrtm.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>

namespace {

// A frame handed out is at most this large (pixel rows of the DIB).
constexpr uint64_t kMaxFrameBytes = 512ull << 20;
// Files declaring more frames than this are refused.
constexpr uint64_t kMaxFrames = 100000;
constexpr size_t kDibHeader = 40;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Damaged input is reported through the results; DCMTK's own messages
    // would only clutter the caller's output.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    DcmRLEDecoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    // Given back at exit, before DCMTK's own globals go.
    static struct Registered {
      ~Registered() {
        DJLSDecoderRegistration::cleanup();
        DJDecoderRegistration::cleanup();
        DcmRLEDecoderRegistration::cleanup();
      }
    } registered;
  });
}

DcmTagKey KeyOf(int32_t tag) { return DcmTagKey(uint16_t(uint32_t(tag) & 0xFFFF), uint16_t(uint32_t(tag) >> 16)); }

// The elements written from the frames themselves (or by the writer), which
// callers cannot set or remove.
bool IsManaged(const DcmTagKey& k) {
  static const DcmTagKey managed[] = {
      DCM_SamplesPerPixel, DCM_PhotometricInterpretation, DCM_PlanarConfiguration, DCM_NumberOfFrames,
      DCM_Rows, DCM_Columns, DCM_BitsAllocated, DCM_BitsStored, DCM_HighBit, DCM_PixelRepresentation,
      DCM_PixelData, DCM_SOPClassUID};
  for (const DcmTagKey& m : managed)
    if (k == m) return true;
  return k.getGroup() == 0x0002 || k.getGroup() == 0xFFFE || k.getElement() == 0x0000;
}

// Elements of a file read that describe its own pixels and do not carry
// over to the RGB frames written.
bool IsPixelDescription(const DcmTagKey& k) {
  if (IsManaged(k)) return true;
  static const DcmTagKey tags[] = {
      DCM_SmallestImagePixelValue, DCM_LargestImagePixelValue, DCM_WindowCenter, DCM_WindowWidth,
      DCM_WindowCenterWidthExplanation, DCM_VOILUTFunction, DCM_RescaleIntercept, DCM_RescaleSlope, DCM_RescaleType,
      DCM_ModalityLUTSequence, DCM_VOILUTSequence, DCM_FrameIncrementPointer, DCM_PixelPaddingValue,
      DCM_PixelPaddingRangeLimit, DCM_ICCProfile, DCM_ExtendedOffsetTable, DCM_ExtendedOffsetTableLengths};
  for (const DcmTagKey& t : tags)
    if (k == t) return true;
  // Palette colour descriptors and tables (0028,11xx and 0028,12xx).
  return k.getGroup() == 0x0028 && k.getElement() >= 0x1100 && k.getElement() < 0x1300;
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string PosixPath(LPCWSTR path) {
  size_t n = VelkMapPath(path, nullptr, 0);
  std::string out(n + 1, '\0');
  VelkMapPath(path, out.data(), out.size());
  out.resize(n);
  return out;
}

bool ValidInfo(const DicomImageInfo* info) {
  return info && info->lColumns > 0 && info->lRows > 0 && info->lColumns <= 65535 && info->lRows <= 65535 &&
         info->nSamplesPerPixel == 3 && info->nBitsAllocated == 8 && info->nBitsStored == 8 && info->nHighBit == 7 &&
         info->lPlanarConfiguration == 0 && uint64_t(info->lColumns) * 3 * uint64_t(info->lRows) <= kMaxFrameBytes;
}

// DCMTK's JPEG decoder walks the marker segments at the head of a fragment
// to find the frame's bit depth and never gets past a TEM marker (FF 01).
// The same walk here refuses such fragments beforehand.
bool JpegHeadIsSafe(const uint8_t* d, uint32_t n) {
  uint32_t at = 0;
  while (d && uint64_t(at) + 4 < n) {
    const uint16_t marker = uint16_t(d[at] << 8 | d[at + 1]);
    if (marker == 0xFF01) return false;
    if (marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC) return true;
    if (marker == 0xFFD8 || marker == 0xFFD9 || (marker >= 0xFFD0 && marker <= 0xFFD7)) {
      at += 2;
    } else if (d[at] == 0xFF && d[at + 1] >= 0x02) {
      at += uint32_t(d[at + 2] << 8 | d[at + 3]) + 2;
    } else {
      return true;  // the decoder stops here too
    }
  }
  return true;
}

// DCMTK's RLE decoder trusts the segment offsets of a fragment's 64-byte
// header and reads past the fragment when they point outside it. A header
// is taken only with 1 to 15 segments, the first right after the header,
// each later one further on and all inside the fragment.
bool RleHeadIsSafe(const uint8_t* d, uint32_t n) {
  if (!d || n < 64) return false;
  auto u32 = [d](uint32_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24; };
  const uint32_t segments = u32(0);
  if (segments < 1 || segments > 15 || u32(4) != 64) return false;
  uint32_t last = 0;
  for (uint32_t i = 0; i < segments; ++i) {
    const uint32_t at = u32(4 + 4 * i);
    if (at < 64 || at >= n || (i > 0 && at <= last)) return false;
    last = at;
  }
  return true;
}

bool IsIjgJpeg(E_TransferSyntax x) {
  return x == EXS_JPEGProcess1 || x == EXS_JPEGProcess2_4 || x == EXS_JPEGProcess6_8 ||
         x == EXS_JPEGProcess10_12 || x == EXS_JPEGProcess14 || x == EXS_JPEGProcess14SV1;
}

std::string NewUid(const char* root) {
  char buf[100];
  return dcmGenerateUniqueIdentifier(buf, root);
}

class DicomFile final : public VelkDicomFile {
 public:
  DicomFile() { Empty(); }

  int32_t Init() override { return Empty(); }
  int32_t Close() override { return Empty(); }

  int32_t SetFrame(const DicomImageInfo* pInfo, const uint8_t* pPixels, int32_t nSize) override {
    return SetFrames(pInfo, &pPixels, &nSize, 1);
  }

  int32_t SetFrames(const DicomImageInfo* pInfo, const uint8_t* const* ppFrames, const int32_t* pnSizes,
                    int32_t nCount) override {
    if (!ValidInfo(pInfo) || !ppFrames || !pnSizes || nCount <= 0 || uint64_t(nCount) > kMaxFrames)
      return VLQ_DCM_E_INVALIDARG;
    const size_t frame = size_t(pInfo->lColumns) * 3 * size_t(pInfo->lRows);
    for (int32_t i = 0; i < nCount; ++i)
      if (!ppFrames[i] || pnSizes[i] < 0 || size_t(pnSizes[i]) < frame) return VLQ_DCM_E_INVALIDARG;
    try {
      std::vector<uint8_t> pixels(frame * size_t(nCount));
      for (int32_t i = 0; i < nCount; ++i) std::memcpy(pixels.data() + frame * size_t(i), ppFrames[i], frame);
      m_pixels = std::move(pixels);
    } catch (const std::bad_alloc&) {
      return VLQ_DCM_E_MEMORY;
    }
    m_columns = pInfo->lColumns;
    m_rows = pInfo->lRows;
    m_frameCountSet = nCount;
    return VLQ_DCM_OK;
  }

  int32_t SetElement(int32_t nTag, const char* pszText, int32_t nLength) override {
    if (!pszText || nLength < 0) return VLQ_DCM_E_INVALIDARG;
    const DcmTagKey key = KeyOf(nTag);
    if (IsManaged(key)) return VLQ_DCM_E_INVALIDARG;
    DcmTag tag(key);
    DcmEVR vr = tag.getEVR();
    if (vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B) {
      if (key.getGroup() % 2 == 0) return VLQ_DCM_E_INVALIDARG;  // not a known standard element
      tag.setVR(DcmVR(EVR_LO));
    } else if (vr == EVR_xs) {
      tag.setVR(DcmVR(EVR_US));
    }
    switch (tag.getEVR()) {
      case EVR_SQ: case EVR_OB: case EVR_OW: case EVR_OF: case EVR_OD: case EVR_OL: case EVR_OV: case EVR_UN:
      case EVR_ox: case EVR_lt: case EVR_pixelSQ: case EVR_item: case EVR_na:
        return VLQ_DCM_E_INVALIDARG;
      default: break;
    }
    std::string value(pszText, strnlen(pszText, size_t(nLength)));
    // The value must suit the element's kind (a number for DS, IS, US, ...).
    DcmElement* made = nullptr;
    if (DcmItem::newDicomElementWithVR(made, tag).bad()) return VLQ_DCM_E_INVALIDARG;
    std::unique_ptr<DcmElement> e(made);
    if (!e || e->putString(value.c_str()).bad() || (!value.empty() && e->checkValue("1-n").bad()))
      return VLQ_DCM_E_INVALIDARG;
    DcmDataset* ds = m_file->getDataset();
    if (ds->insert(e.get(), true).bad()) return VLQ_DCM_E_INVALIDARG;
    e.release();
    if (!IsAscii(value) && !ds->tagExists(DCM_SpecificCharacterSet))
      ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    m_userSet.insert(key);
    return VLQ_DCM_OK;
  }

  int32_t RemoveElement(int32_t nTag) override {
    const DcmTagKey key = KeyOf(nTag);
    if (IsManaged(key)) return VLQ_DCM_E_INVALIDARG;
    m_file->getDataset()->findAndDeleteElement(key);
    m_userSet.erase(key);
    return VLQ_DCM_OK;
  }

  int32_t GetElement(int32_t nTag, const char** ppszText, int32_t* pnLength) override {
    if (!ppszText || !pnLength) return VLQ_DCM_E_INVALIDARG;
    m_text.clear();
    int32_t rc = VLQ_DCM_E_NOTFOUND;
    const DcmTagKey key = KeyOf(nTag);
    DcmElement* e = nullptr;
    if (key != DCM_PixelData && (m_file->getDataset()->findAndGetElement(key, e).good() ||
                                 m_file->getMetaInfo()->findAndGetElement(key, e).good())) {
      OFString s;
      if (e->ident() != EVR_SQ && e->getOFStringArray(s).good()) {
        // Text ends at its first zero byte (a damaged value may hold one).
        m_text.assign(s.c_str(), strnlen(s.c_str(), s.length()));
        rc = VLQ_DCM_OK;
      }
    }
    *ppszText = m_text.c_str();
    *pnLength = int32_t(m_text.size() + 1);
    return rc;
  }

  int32_t Save(LPCWSTR pszPath) override {
    if (!pszPath) return VLQ_DCM_E_INVALIDARG;
    if (m_frameCountSet == 0) return VLQ_DCM_E_NOFRAMES;
    try {
      DcmFileFormat out;
      DcmDataset* ds = out.getDataset();
      DcmDataset* src = m_file->getDataset();
      for (unsigned long i = 0; i < src->card(); ++i) {
        DcmElement* e = src->getElement(i);
        if (!IsPixelDescription(e->getTag())) ds->insert(static_cast<DcmElement*>(e->clone()), true);
      }
      if (int32_t rc = Describe(ds); rc != VLQ_DCM_OK) return rc;
      const std::string path = PosixPath(pszPath);
      if (out.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) return VLQ_DCM_E_IO;
    } catch (const std::bad_alloc&) {
      return VLQ_DCM_E_MEMORY;
    }
    return VLQ_DCM_OK;
  }

  int32_t Release() override {
    delete this;
    return VLQ_DCM_OK;
  }

  int32_t Open(LPCWSTR pszPath, uint8_t** ppDib, int32_t* pnSize) override {
    if (ppDib) *ppDib = nullptr;
    if (pnSize) *pnSize = 0;
    if (!pszPath || !ppDib || !pnSize) return VLQ_DCM_E_INVALIDARG;
    Empty();
    int32_t rc = VLQ_DCM_E_FORMAT;
    try {
      const std::string path = PosixPath(pszPath);
      if (m_file->loadFile(path.c_str()).good() && m_file->loadAllDataIntoMemory().good()) {
        // Text of other character sets becomes the ANSI code page's UTF-8;
        // a set that cannot be converted stays as it is.
        m_file->convertToUTF8();
        rc = CheckPicture();
        if (rc == VLQ_DCM_OK) {
          m_opened = true;
          rc = GetFrame(ppDib, pnSize, 0);
        }
      }
    } catch (const std::bad_alloc&) {
      rc = VLQ_DCM_E_MEMORY;
    }
    if (rc != VLQ_DCM_OK) {
      Empty();
      *ppDib = nullptr;
      *pnSize = 0;
    }
    return rc;
  }

  int32_t GetFrame(uint8_t** ppDib, int32_t* pnSize, int32_t nIndex) override {
    if (!ppDib || !pnSize) return VLQ_DCM_E_INVALIDARG;
    *ppDib = nullptr;
    *pnSize = 0;
    if (!m_opened) return VLQ_DCM_E_NOFRAMES;
    if (nIndex < 0 || uint64_t(nIndex) >= m_frameCount) return VLQ_DCM_E_RANGE;
    try {
      if (int32_t rc = Decode(uint32_t(nIndex)); rc != VLQ_DCM_OK) return rc;
    } catch (const std::bad_alloc&) {
      m_dib.clear();
      return VLQ_DCM_E_MEMORY;
    }
    *ppDib = m_dib.data();
    *pnSize = int32_t(m_dib.size() - kDibHeader);
    return VLQ_DCM_OK;
  }

  int32_t GetFrameCount(int32_t* pnCount) override {
    if (!pnCount) return VLQ_DCM_E_INVALIDARG;
    *pnCount = 0;
    if (!m_opened) return VLQ_DCM_E_NOFRAMES;
    *pnCount = int32_t(m_frameCount);
    return VLQ_DCM_OK;
  }

 private:
  int32_t Empty() {
    m_file = std::make_unique<DcmFileFormat>();
    m_opened = false;
    m_frameCount = 0;
    m_userSet.clear();
    m_pixels.clear();
    m_frameCountSet = 0;
    m_dib.clear();
    m_text.clear();
    return VLQ_DCM_OK;
  }

  // Checks what the file declares against the pixel data it holds, so that
  // damaged or hostile sizes are refused before anything is decoded.
  int32_t CheckPicture() {
    DcmDataset* ds = m_file->getDataset();
    Uint16 rows = 0, cols = 0, spp = 0, bits = 0;
    if (ds->findAndGetUint16(DCM_Rows, rows).bad() || ds->findAndGetUint16(DCM_Columns, cols).bad() ||
        ds->findAndGetUint16(DCM_BitsAllocated, bits).bad() || rows == 0 || cols == 0 || bits == 0 || bits > 64)
      return VLQ_DCM_E_FORMAT;
    if (ds->findAndGetUint16(DCM_SamplesPerPixel, spp).bad()) spp = 1;
    if (spp != 1 && spp != 3) return VLQ_DCM_E_FORMAT;
    Sint32 frames = 1;
    if (ds->tagExists(DCM_NumberOfFrames) && (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames <= 0))
      return VLQ_DCM_E_FORMAT;
    if (uint64_t(frames) > kMaxFrames) return VLQ_DCM_E_FORMAT;
    const uint64_t stride = (uint64_t(cols) * 3 + 3) & ~uint64_t(3);
    if (stride * rows > kMaxFrameBytes) return VLQ_DCM_E_MEMORY;

    DcmElement* e = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, e).bad()) return VLQ_DCM_E_FORMAT;
    // A file may give the pixel data's tag another kind of value.
    auto* pixel = dynamic_cast<DcmPixelData*>(e);
    if (!pixel) return VLQ_DCM_E_FORMAT;
    const E_TransferSyntax xfer = ds->getOriginalXfer();
    if (DcmXfer(xfer).isEncapsulated()) {
      // Each frame takes at least one fragment after the offset table.
      DcmPixelSequence* seq = nullptr;
      if (pixel->getEncapsulatedRepresentation(xfer, nullptr, seq).bad() || !seq || seq->card() < 2 ||
          uint64_t(frames) > seq->card() - 1)
        return VLQ_DCM_E_FORMAT;
      const bool rle = xfer == EXS_RLELossless;
      for (unsigned long i = 1; (IsIjgJpeg(xfer) || rle) && i < seq->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        if (seq->getItem(item, i).bad() || item->getUint8Array(bytes).bad() ||
            !(rle ? RleHeadIsSafe(bytes, item->getLength()) : JpegHeadIsSafe(bytes, item->getLength())))
          return VLQ_DCM_E_FORMAT;
      }
    } else {
      const uint64_t need = (uint64_t(frames) * rows * cols * spp * bits + 7) / 8;
      if (uint64_t(pixel->getLength()) < need) return VLQ_DCM_E_FORMAT;
    }
    m_frameCount = uint64_t(frames);
    return VLQ_DCM_OK;
  }

  // Frame `index` into m_dib.
  int32_t Decode(uint32_t index) {
    m_dib.clear();
    DcmDataset* ds = m_file->getDataset();
    DicomImage image(m_file.get(), ds->getOriginalXfer(), CIF_UsePartialAccessToPixelData, index, 1);
    if (image.getStatus() != EIS_Normal || image.getFrameCount() < 1) return VLQ_DCM_E_FORMAT;
    const bool mono = image.isMonochrome();
    // A monochrome picture is shown through the file's first window when it
    // has one, otherwise over the full range of its stored values.
    if (mono && image.getWindowCount() > 0) image.setWindow(0);
    const uint32_t w = uint32_t(image.getWidth()), h = uint32_t(image.getHeight());
    const auto* px = static_cast<const uint8_t*>(image.getOutputData(8, 0, 0));
    if (!px || w == 0 || h == 0) return VLQ_DCM_E_FORMAT;
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    if (uint64_t(stride) * h > kMaxFrameBytes) return VLQ_DCM_E_MEMORY;
    m_dib.assign(kDibHeader + stride * h, 0);
    uint8_t* hdr = m_dib.data();
    auto put32 = [&](size_t off, uint32_t v) { std::memcpy(hdr + off, &v, 4); };
    auto put16 = [&](size_t off, uint16_t v) { std::memcpy(hdr + off, &v, 2); };
    put32(0, 40);
    put32(4, w);
    put32(8, h);
    put16(12, 1);
    put16(14, 24);
    put32(16, 0);  // BI_RGB
    put32(20, uint32_t(stride * h));
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* dst = hdr + kDibHeader + size_t(h - 1 - y) * stride;
      if (mono) {
        const uint8_t* row = px + size_t(y) * w;
        for (uint32_t x = 0; x < w; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = row[x];
      } else {
        const uint8_t* row = px + size_t(y) * w * 3;
        for (uint32_t x = 0; x < w; ++x) {
          dst[3 * x] = row[3 * x + 2];
          dst[3 * x + 1] = row[3 * x + 1];
          dst[3 * x + 2] = row[3 * x];
        }
      }
    }
    return VLQ_DCM_OK;
  }

  // The identity, study, series and picture elements of a file to write.
  int32_t Describe(DcmDataset* ds) {
    const bool multi = m_frameCountSet > 1;
    auto put = [&](const DcmTagKey& k, const std::string& v) { return ds->putAndInsertString(k, v.c_str(), true).good(); };
    auto def = [&](const DcmTagKey& k, const std::string& v) { return ds->tagExists(k) || put(k, v); };
    bool ok = put(DCM_SOPClassUID, multi ? UID_MultiframeTrueColorSecondaryCaptureImageStorage
                                         : UID_SecondaryCaptureImageStorage);
    // A written picture is a new instance unless the caller named it.
    if (!m_userSet.count(DCM_SOPInstanceUID) || !ds->tagExists(DCM_SOPInstanceUID))
      ok = ok && put(DCM_SOPInstanceUID, NewUid(SITE_INSTANCE_UID_ROOT));
    ok = ok && def(DCM_StudyInstanceUID, NewUid(SITE_STUDY_UID_ROOT)) &&
         def(DCM_SeriesInstanceUID, NewUid(SITE_SERIES_UID_ROOT));
    OFString date, time;
    DcmDate::getCurrentDate(date);
    DcmTime::getCurrentTime(time);
    ok = ok && def(DCM_PatientName, "") && def(DCM_PatientID, "") && def(DCM_PatientBirthDate, "") &&
         def(DCM_PatientSex, "") && def(DCM_StudyDate, date.c_str()) && def(DCM_StudyTime, time.c_str()) &&
         def(DCM_ReferringPhysicianName, "") && def(DCM_StudyID, "") && def(DCM_AccessionNumber, "") &&
         def(DCM_Modality, "OT") && def(DCM_SeriesNumber, "") && def(DCM_InstanceNumber, "") &&
         def(DCM_PatientOrientation, "") && def(DCM_ConversionType, "WSD");
    ok = ok && ds->putAndInsertUint16(DCM_SamplesPerPixel, 3).good() && put(DCM_PhotometricInterpretation, "RGB") &&
         ds->putAndInsertUint16(DCM_PlanarConfiguration, 0).good() &&
         ds->putAndInsertUint16(DCM_Rows, Uint16(m_rows)).good() &&
         ds->putAndInsertUint16(DCM_Columns, Uint16(m_columns)).good() &&
         ds->putAndInsertUint16(DCM_BitsAllocated, 8).good() && ds->putAndInsertUint16(DCM_BitsStored, 8).good() &&
         ds->putAndInsertUint16(DCM_HighBit, 7).good() && ds->putAndInsertUint16(DCM_PixelRepresentation, 0).good();
    if (multi) ok = ok && put(DCM_NumberOfFrames, std::to_string(m_frameCountSet));
    std::vector<uint8_t> data(m_pixels);
    if (data.size() % 2) data.push_back(0);
    ok = ok && ds->putAndInsertUint8Array(DCM_PixelData, data.data(), static_cast<unsigned long>(data.size())).good();
    return ok ? VLQ_DCM_OK : VLQ_DCM_E_INVALIDARG;
  }

  std::unique_ptr<DcmFileFormat> m_file;
  bool m_opened = false;
  uint64_t m_frameCount = 0;
  std::set<DcmTagKey> m_userSet;
  std::vector<uint8_t> m_pixels;  // frames to write, packed RGB
  int32_t m_columns = 0, m_rows = 0, m_frameCountSet = 0;
  std::vector<uint8_t> m_dib;
  std::string m_text;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) VelkDicomFile* CreateVlqDicomFile(void) {
  GlobalInit();
  return new (std::nothrow) DicomFile;
}
