/*
 * Negotiates the formats of a Motion-JPEG transform filter and runs each sample through
 * MjpegDecoder. CheckInputType admits the compressed type, GetMediaType offers outputs built from
 * it by MjpegOutputType, CheckTransform tests a pair of types, and DecideBufferSize sizes the
 * buffers for the agreed output. Transform then reads both current types again for each sample,
 * because downstream may change the output format while streaming. The kOutputs table ties
 * subtype, bit depth and decoder output together for all of these steps.
 */
#include "mjpeg_decompressor.h"

#include <cstdlib>
#include <cstring>

#include "velk_mjpeg.h"

namespace velkmjpeg {

namespace {

// Equal to the decoder's own limit, so a size accepted here is not refused there. At 4 bytes a
// pixel the largest picture takes 1073741824 bytes, which still fits a LONG.
constexpr LONG kMaxDimension = 16384;

// The result points into the format block of pmt and is valid only as long as that block. Null
// means another major type, another format type or a block too short to read.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE* pmt) {
  if (!pmt || pmt->majortype != MEDIATYPE_Video || pmt->formattype != FORMAT_VideoInfo) return nullptr;
  if (pmt->cbFormat < sizeof(VIDEOINFOHEADER) || pmt->pbFormat == nullptr) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
}

struct OutputKind {
  const GUID* subtype;
  WORD bits;
  MjpegOutput out;
};
// The order is the order in which the types are offered, so the first entry is the preferred one.
const OutputKind kOutputs[] = {
    {&MEDIASUBTYPE_YUY2, 16, MjpegOutput::kYuy2},
    {&MEDIASUBTYPE_RGB32, 32, MjpegOutput::kRgb32},
    {&MEDIASUBTYPE_RGB24, 24, MjpegOutput::kRgb24},
};

const OutputKind* KindOf(const GUID& subtype) {
  for (const OutputKind& k : kOutputs)
    if (*k.subtype == subtype) return &k;
  return nullptr;
}

// Bytes per row: DIB rows are padded to 4 bytes.
LONG RowBytes(LONG width, WORD bits) { return ((width * bits / 8) + 3) & ~3; }

}  // namespace

bool MjpegOutputType(const VIDEOINFOHEADER& in, int position, CMediaType* pmt) {
  if (position < 0 || size_t(position) >= sizeof(kOutputs) / sizeof(kOutputs[0])) return false;
  const OutputKind& k = kOutputs[position];
  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof(vih));
  // A top-down input height loses its sign here, so the offered height is positive.
  const LONG width = in.bmiHeader.biWidth, height = std::abs(in.bmiHeader.biHeight);
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = in.AvgTimePerFrame;
  BITMAPINFOHEADER& b = vih.bmiHeader;
  b.biSize = sizeof(BITMAPINFOHEADER);
  b.biWidth = width;
  b.biHeight = height;
  b.biPlanes = 1;
  b.biBitCount = k.bits;
  b.biCompression = k.out == MjpegOutput::kYuy2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
  b.biSizeImage = DWORD(RowBytes(width, k.bits)) * DWORD(height);
  // A 320 x 240 YUY2 picture at 400000 units of 100 ns a frame gives 153600 * 8 * 25 = 30720000
  // bits a second. The rate is capped at the largest DWORD and is 0 without a frame duration.
  vih.dwBitRate = DWORD(std::min<double>(4294967295.0, in.AvgTimePerFrame > 0
                                                            ? double(b.biSizeImage) * 8 * 1e7 / in.AvgTimePerFrame
                                                            : 0.0));
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(k.subtype);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(b.biSizeImage);
  return pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih)) != FALSE;
}

CUnknown* CALLBACK CMjpegDecompressor::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CMjpegDecompressor>(pUnk, phr);
}

CMjpegDecompressor::CMjpegDecompressor(LPUNKNOWN pUnk, HRESULT*)
    : CTransformFilter(NAME("MJPEG Decompressor"), pUnk, CLSID_MjpegDec) {}

HRESULT CMjpegDecompressor::CheckInputType(const CMediaType* mtIn) {
  CheckPointer(mtIn, E_POINTER);
  const VIDEOINFOHEADER* vih = VideoInfo(mtIn);
  if (!vih) return VFW_E_TYPE_NOT_ACCEPTED;
  const DWORD fcc = vih->bmiHeader.biCompression;
  // Either the subtype or the compression code is enough, in upper or lower case.
  const bool mjpg = *mtIn->Subtype() == MEDIASUBTYPE_MJPG || fcc == MAKEFOURCC('M', 'J', 'P', 'G') ||
                    fcc == MAKEFOURCC('m', 'j', 'p', 'g');
  if (!mjpg || vih->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return VFW_E_TYPE_NOT_ACCEPTED;
  const LONG w = vih->bmiHeader.biWidth, h = vih->bmiHeader.biHeight;
  // YUY2 takes pixels in pairs.
  if (w <= 0 || (w & 1) || w > kMaxDimension || h == 0 || std::abs(h) > kMaxDimension) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CMjpegDecompressor::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  CheckPointer(mtOut, E_POINTER);
  // Once this passes, VideoInfo(mtIn) cannot be null, which the lines below rely on.
  HRESULT hr = CheckInputType(mtIn);
  if (FAILED(hr)) return hr;
  const VIDEOINFOHEADER* out = VideoInfo(mtOut);
  const OutputKind* k = out ? KindOf(*mtOut->Subtype()) : nullptr;
  // The depth has to agree with the subtype, since row sizes are worked out from either one.
  if (!k || out->bmiHeader.biBitCount != k->bits) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& in = VideoInfo(mtIn)->bmiHeader;
  // Downstream may ask for wider rows (a stride) but not for another size.
  if (out->bmiHeader.biWidth < in.biWidth || std::abs(out->bmiHeader.biHeight) != std::abs(in.biHeight))
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (k->out == MjpegOutput::kYuy2 && out->bmiHeader.biHeight < 0) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CMjpegDecompressor::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  const VIDEOINFOHEADER* in = VideoInfo(&m_pInput->CurrentMediaType());
  if (!in) return E_UNEXPECTED;
  if (!MjpegOutputType(*in, iPosition, pmt)) return VFW_S_NO_MORE_ITEMS;
  return S_OK;
}

HRESULT CMjpegDecompressor::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  const VIDEOINFOHEADER* out = VideoInfo(&m_pOutput->CurrentMediaType());
  if (!out) return E_UNEXPECTED;
  // Uses the output's own width, which may exceed the picture's: 322 pixels of RGB24 take 966
  // bytes, padded to 968 a row.
  const LONG need = LONG(RowBytes(out->bmiHeader.biWidth, out->bmiHeader.biBitCount)) *
                    std::abs(out->bmiHeader.biHeight);
  ALLOCATOR_PROPERTIES want = *pProps, got{};
  want.cBuffers = std::max<LONG>(want.cBuffers, 2);
  want.cbBuffer = std::max(want.cbBuffer, need);
  if (want.cbAlign <= 0) want.cbAlign = 1;
  HRESULT hr = pAlloc->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // The allocator may settle on other values than those asked for, so the result is what counts; a
  // single buffer is enough to run.
  return got.cBuffers >= 1 && got.cbBuffer >= need ? S_OK : E_FAIL;
}

HRESULT CMjpegDecompressor::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst))) return E_POINTER;
  const VIDEOINFOHEADER* in = VideoInfo(&m_pInput->CurrentMediaType());
  // A dynamic format change on the output sample wins over the connection's.
  AM_MEDIA_TYPE* changed = nullptr;
  if (pOut->GetMediaType(&changed) == S_OK && changed) {
    // The copy is taken before the sample's type is freed, which is the caller's duty after
    // GetMediaType.
    CMediaType mt(*changed);
    DeleteMediaType(changed);
    // A change that does not fit the input is ignored and the current type stays in force.
    if (CheckTransform(&m_pInput->CurrentMediaType(), &mt) == S_OK) m_pOutput->SetMediaType(&mt);
  }
  const CMediaType& mtOut = m_pOutput->CurrentMediaType();
  const VIDEOINFOHEADER* out = VideoInfo(&mtOut);
  const OutputKind* k = out ? KindOf(*mtOut.Subtype()) : nullptr;
  if (!in || !k) return E_UNEXPECTED;
  const LONG width = in->bmiHeader.biWidth, height = std::abs(in->bmiHeader.biHeight);
  const LONG row = RowBytes(out->bmiHeader.biWidth, k->bits);
  const LONG bytes = row * height;
  // Checked for each sample, because a format change may need more room than DecideBufferSize
  // arranged.
  if (pOut->GetSize() < bytes) return E_FAIL;
  // RGB with a positive height is stored bottom-up.
  const bool upward = k->out != MjpegOutput::kYuy2 && out->bmiHeader.biHeight > 0;
  // Decoding starts at the last row in memory and steps back: for 240 rows of 960 bytes the first
  // picture row goes to dst + 229440 and the last to dst.
  BYTE* first = upward ? dst + ptrdiff_t(row) * (height - 1) : dst;
  // A negative data length becomes 0, which Decode rejects as too short.
  const HRESULT hr = m_decoder.Decode(src, size_t(std::max<LONG>(pIn->GetActualDataLength(), 0)), int(width),
                                      int(height), k->out, first, upward ? -ptrdiff_t(row) : ptrdiff_t(row));
  // S_FALSE tells CTransformFilter not to deliver the sample. Decode's own S_FALSE is a success
  // code and passes this test, so such a frame does go downstream.
  if (FAILED(hr)) return S_FALSE;  // a frame that gives no picture is skipped
  pOut->SetActualDataLength(bytes);
  // Each JPEG frame decodes without any other, so playback can start at any of them.
  pOut->SetSyncPoint(TRUE);
  return S_OK;
}

}  // namespace velkmjpeg
