/*
 * Decodes H.264 samples with libavcodec and delivers the pictures as NV12 or YUY2. ParseInputType
 * reads the input type into m_in, and SetMediaType derives from it the size and frame time that
 * GetMediaType, CheckTransform and DecideBufferSize work with. While streaming, ReceiveMedia
 * passes sample data to the decoder, and DeliverFrame scales a decoded picture into an output
 * buffer after FollowPictureSize has had its one chance to adopt the stream's real size. That step
 * changes m_width, m_height and m_frameTime under the settings lock, because GetMediaType reads
 * them too.
 */
#include "h264_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dvdmedia.h"
#include "nal_units.h"

namespace velkh264dec {

namespace {

// Without a size in the input type the output starts at this size and
// follows the first picture.
constexpr LONG kDefaultWidth = 1920;
constexpr LONG kDefaultHeight = 1080;
constexpr REFERENCE_TIME kDefaultFrameTime = 333333;
// At this limit a YUY2 picture takes 8192 * 8192 * 2 = 134217728 bytes, so ImageSize stays within
// a LONG.
constexpr LONG kMaxDimension = 8192;

// The subtype goes into the media type, pixfmt to swscale, fourcc and bitCount into the bitmap
// header. bitCount also tells packed YUY2 from planar NV12 in ImageSize and DeliverFrame.
struct OutputFormat {
  const GUID* subtype;
  AVPixelFormat pixfmt;
  DWORD fourcc;
  WORD bitCount;
};
const OutputFormat kYuy2 = {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, MAKEFOURCC('Y', 'U', 'Y', '2'), 16};
const OutputFormat kNv12 = {&MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12};

// Returns the address of one of the two constants, so callers can compare pointers, as
// GetMediaType does with &kNv12.
const OutputFormat* FindOutput(const GUID& subtype) {
  if (subtype == *kYuy2.subtype) return &kYuy2;
  if (subtype == *kNv12.subtype) return &kNv12;
  return nullptr;
}

// NV12 has half as many chroma bytes as luma bytes: 1920x1080 gives 3110400 bytes, against 4147200
// for YUY2. Width and height must be even for the chroma to come out whole, hence Even.
LONG ImageSize(const OutputFormat& f, LONG w, LONG h) { return f.bitCount == 16 ? w * h * 2 : w * h * 3 / 2; }

LONG Even(LONG v) { return (v + 1) & ~1; }

// The bitmap header of a video format block, or null.
const BITMAPINFOHEADER* BitmapHeader(const CMediaType* pmt, REFERENCE_TIME* pAvg) {
  const BYTE* f = pmt->Format();
  ULONG n = pmt->FormatLength();
  if (!f) return nullptr;
  // The length is checked before the cast, since a block may be shorter than its type promises.
  // The returned pointer lies inside the media type's own block and lives no longer than that.
  if (*pmt->FormatType() == FORMAT_VideoInfo && n >= sizeof(VIDEOINFOHEADER)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(f);
    if (pAvg) *pAvg = v->AvgTimePerFrame;
    return &v->bmiHeader;
  }
  if ((*pmt->FormatType() == FORMAT_VideoInfo2 || *pmt->FormatType() == FORMAT_MPEG2Video) &&
      n >= sizeof(VIDEOINFOHEADER2)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(f);
    if (pAvg) *pAvg = v->AvgTimePerFrame;
    return &v->bmiHeader;
  }
  return nullptr;
}

// True when the Annex B bytes hold a sequence parameter set.
bool HoldsSps(const std::vector<uint8_t>& b) {
  // Each start code with its header byte after it.
  const size_t n = b.empty() ? 0 : b.size() - 1;
  // n is one less than the size, so a start code found inside the range still has its header byte
  // at b[i + 3] within the vector.
  for (size_t i = 0; (i = velkbits::FindStartCode(b.data(), n, i)) < n; i += 3) {
    const uint8_t h = b[i + 3];
    // The top bit of a NAL header must be zero and the low five bits are the type, 7 for a
    // sequence parameter set: 0x67 & 0x1f = 7.
    if ((h & 0x80) == 0 && (h & 0x1f) == 7) return true;
  }
  return false;
}

bool StartsWithStartCode(const BYTE* p, size_t n) {
  return (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) || (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

}  // namespace

bool AppendAnnexB(const BYTE* p, size_t n, int lengthSize, std::vector<uint8_t>* pOut) {
  return velkbits::AppendLengthPrefixedAsAnnexB(p, n, lengthSize, false, pOut);
}

// Fills a local InputFormat and hands it over only on success, so a refused type leaves the
// caller's format untouched. A type without a usable format block is still accepted.
bool ParseInputType(const CMediaType* pmt, InputFormat* pFormat) {
  if (!pmt || *pmt->Type() != MEDIATYPE_Video) return false;
  if (*pmt->Subtype() != MEDIASUBTYPE_H264 && *pmt->Subtype() != MEDIASUBTYPE_H264_FOURCC) return false;
  InputFormat f;
  const BITMAPINFOHEADER* bmi = BitmapHeader(pmt, &f.avgTimePerFrame);
  if (bmi) {
    // Zero passes and counts as unknown; SetMediaType then uses the default size. The range check
    // comes before std::abs, which cannot negate the lowest LONG.
    if (bmi->biWidth < 0 || bmi->biWidth > kMaxDimension || bmi->biHeight < -kMaxDimension ||
        bmi->biHeight > kMaxDimension)
      return false;
    f.width = bmi->biWidth;
    f.height = std::abs(bmi->biHeight);
  }
  if (f.avgTimePerFrame < 0) f.avgTimePerFrame = 0;
  if (*pmt->FormatType() != FORMAT_VideoInfo && bmi) {
    auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->Format());
    f.aspectX = v2->dwPictAspectRatioX;
    f.aspectY = v2->dwPictAspectRatioY;
  }
  if (*pmt->FormatType() == FORMAT_MPEG2Video && pmt->FormatLength() >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
    auto* m = reinterpret_cast<const MPEG2VIDEOINFO*>(pmt->Format());
    // cbSequenceHeader may claim more than the block holds, so it is cut to the bytes that really
    // follow the fixed fields.
    size_t room = pmt->FormatLength() - offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    size_t cb = std::min<size_t>(m->cbSequenceHeader, room);
    const BYTE* seq = MPEG2_SEQUENCE_INFO(m);
    if (m->dwFlags == 1 || m->dwFlags == 2 || m->dwFlags == 4) {
      // Length-prefixed samples; the parameter sets carry 2-byte lengths.
      f.nalLengthSize = int(m->dwFlags);
      if (!AppendAnnexB(seq, cb, 2, &f.extradata)) f.extradata.clear();
    } else if (StartsWithStartCode(seq, cb)) {
      f.extradata.assign(seq, seq + cb);
    }
    // Anything else in the sequence header (an MPEG-2 one, say) is not ours.
    if (!HoldsSps(f.extradata)) f.extradata.clear();
  }
  *pFormat = std::move(f);
  return true;
}

// ---------------------------------------------------------------------------

CUnknown* CALLBACK CH264Decoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CH264Decoder>(pUnk, phr);
}

CH264Decoder::CH264Decoder(LPUNKNOWN pUnk, HRESULT*)
    : CAvDecoderFilter(NAME("Velkora H264 Decoder"), pUnk, CLSID_VelkH264Decoder) {}

CH264Decoder::~CH264Decoder() { sws_freeContext(m_sws); }

STDMETHODIMP CH264Decoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IVelkH264DecoderSetting) return GetInterface(static_cast<IVelkH264DecoderSetting*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CH264Decoder::GetDecoderValue(LONG lId, LONG* plValue) {
  CheckPointer(plValue, E_POINTER);
  if (lId != VELK_H264DEC_SETTING_HW_DECODING) return E_INVALIDARG;
  CAutoLock lock(&m_csSetting);
  *plValue = m_hwDecoding;
  return S_OK;
}

// The value decides whether GetMediaType lists NV12 or YUY2 first. While the output pin is
// connected, the connected format takes precedence over it.
STDMETHODIMP CH264Decoder::SetDecoderValue(LONG lId, LONG lValue) {
  if (lId != VELK_H264DEC_SETTING_HW_DECODING) return E_INVALIDARG;
  if (lValue != 0 && lValue != 1) return E_INVALIDARG;
  CAutoLock lock(&m_csSetting);
  m_hwDecoding = lValue;
  return S_OK;
}

HRESULT CH264Decoder::CheckInputType(const CMediaType* mtIn) {
  InputFormat f;
  return ParseInputType(mtIn, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CH264Decoder::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (direction == PINDIR_INPUT) {
    if (!ParseInputType(pmt, &m_in)) return VFW_E_TYPE_NOT_ACCEPTED;
    // Defaults go into the members only. m_in keeps the missing values, and DecideBufferSize and
    // FrameTime look there to tell a given value from a default.
    m_width = m_in.width > 0 ? Even(m_in.width) : kDefaultWidth;
    m_height = m_in.height > 0 ? Even(m_in.height) : kDefaultHeight;
    m_sizeFollowed = false;
    m_frameTime = m_in.avgTimePerFrame > 0 ? m_in.avgTimePerFrame : kDefaultFrameTime;
  }
  return S_OK;
}

HRESULT CH264Decoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  InputFormat in;
  if (!ParseInputType(mtIn, &in)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*mtOut->Type() != MEDIATYPE_Video || !FindOutput(*mtOut->Subtype())) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*mtOut->FormatType() != FORMAT_VideoInfo && *mtOut->FormatType() != FORMAT_VideoInfo2)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bmi = BitmapHeader(mtOut, nullptr);
  // The size must match the one last set by SetMediaType or FollowPictureSize, not the one in
  // mtIn. The height may have either sign.
  if (!bmi || bmi->biWidth != m_width || (bmi->biHeight != m_height && bmi->biHeight != -m_height))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CH264Decoder::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 3) return VFW_S_NO_MORE_ITEMS;
  // The first format twice (VIDEOINFOHEADER2, then VIDEOINFOHEADER), then
  // the other one the same way. The first is the connected one once the
  // pin is connected, else NV12 with hardware decoding on, YUY2 with it off.
  LONG w, h;
  REFERENCE_TIME avg;
  const OutputFormat* connected = m_pOutput->IsConnected() ? FindOutput(*m_pOutput->CurrentMediaType().Subtype()) : nullptr;
  bool nv12First;
  {
    CAutoLock lock(&m_csSetting);
    nv12First = connected ? connected == &kNv12 : m_hwDecoding != 0;
    w = m_width;
    h = m_height;
    avg = m_frameTime;
  }
  // With nv12First set, positions 0 and 1 give NV12, 2 and 3 YUY2. With it clear, position 0
  // compares true with false and gives YUY2.
  const OutputFormat& f = (iPosition < 2) == nv12First ? kNv12 : kYuy2;
  bool v2 = (iPosition % 2) == 0;

  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(f.subtype);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(ImageSize(f, w, h));
  BITMAPINFOHEADER* bmi;
  if (v2) {
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    if (!v) return E_OUTOFMEMORY;
    memset(v, 0, sizeof(*v));
    pmt->SetFormatType(&FORMAT_VideoInfo2);
    v->rcSource = RECT{0, 0, w, h};
    v->rcTarget = RECT{0, 0, w, h};
    v->AvgTimePerFrame = avg;
    v->dwPictAspectRatioX = m_in.aspectX ? m_in.aspectX : DWORD(w);
    v->dwPictAspectRatioY = m_in.aspectY ? m_in.aspectY : DWORD(h);
    bmi = &v->bmiHeader;
  } else {
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!v) return E_OUTOFMEMORY;
    memset(v, 0, sizeof(*v));
    pmt->SetFormatType(&FORMAT_VideoInfo);
    v->rcSource = RECT{0, 0, w, h};
    v->rcTarget = RECT{0, 0, w, h};
    v->AvgTimePerFrame = avg;
    bmi = &v->bmiHeader;
  }
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = w;
  bmi->biHeight = h;
  bmi->biPlanes = 1;
  bmi->biBitCount = f.bitCount;
  bmi->biCompression = f.fourcc;
  bmi->biSizeImage = ImageSize(f, w, h);
  if (avg > 0) {
    // Both header types have the same layout up to AvgTimePerFrame, so this cast reaches dwBitRate
    // in either. 1920x1080 NV12 at 333333 gives 3110400 * 8 * 10000000 / 333333 = 746496746 bit/s;
    // larger pictures can exceed 32 bits, hence the cap.
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(pmt->Format());
    v->dwBitRate = DWORD(std::min<LONGLONG>(LONGLONG(bmi->biSizeImage) * 8 * UNITS / avg, 0xffffffffLL));
  }
  return S_OK;
}

HRESULT CH264Decoder::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  const OutputFormat* f = FindOutput(*m_pOutput->CurrentMediaType().Subtype());
  if (!f) return E_UNEXPECTED;
  LONG cb = ImageSize(*f, m_width, m_height);
  // Room for a picture of the default size when the input type had none,
  // so that the real size can be announced in band.
  if (m_in.width <= 0 || m_in.height <= 0) cb = std::max(cb, ImageSize(*f, kDefaultWidth, Even(kDefaultHeight + 8)));
  pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 3);
  pProps->cbBuffer = std::max(pProps->cbBuffer, cb);
  if (pProps->cbAlign <= 0) pProps->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than was asked. A buffer for the current size is the minimum; the
  // granted size is kept because FollowPictureSize may not go beyond it.
  if (actual.cbBuffer < ImageSize(*f, m_width, m_height) || actual.cBuffers < 1) return E_FAIL;
  m_cbBuffer = actual.cbBuffer;
  return S_OK;
}

HRESULT CH264Decoder::StartStreaming() { return OpenDecoder(AV_CODEC_ID_H264, m_in.extradata); }

HRESULT CH264Decoder::StopStreaming() {
  sws_freeContext(m_sws);
  // The destructor frees m_sws again and the next sws_getCachedContext looks at it, so it must not
  // keep the freed pointer.
  m_sws = nullptr;
  return CAvDecoderFilter::StopStreaming();
}

HRESULT CH264Decoder::ReceiveMedia(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props) {
  BYTE* p = nullptr;
  if (FAILED(pSample->GetPointer(&p)) || !p) return E_POINTER;
  LONG n = pSample->GetActualDataLength();
  if (n <= 0) return S_OK;
  const BYTE* data = p;
  size_t size = size_t(n);
  if (m_in.nalLengthSize && !StartsWithStartCode(p, size)) {
    // The conversion appends, so the previous sample's bytes have to go first. The vector must
    // stay unchanged until DecodePacket returns, as data points into it.
    m_annexB.clear();
    // A sample whose lengths do not add up is dropped.
    if (!AppendAnnexB(p, size, m_in.nalLengthSize, &m_annexB)) return S_OK;
    data = m_annexB.data();
    size = m_annexB.size();
  }
  // tStart means nothing without the time-valid flag, so such a sample is passed on as having no
  // timestamp.
  return DecodePacket(data, size, (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? props.tStart : AV_NOPTS_VALUE);
}

// The input type's frame time, else the stream's own, else the default.
REFERENCE_TIME CH264Decoder::FrameTime() const {
  if (m_in.avgTimePerFrame > 0) return m_in.avgTimePerFrame;
  const AVCodecContext* ctx = Context();
  // Frames per second turned into 100 ns units: 25/1 gives 400000, and 30000/1001 gives 333667
  // after rounding.
  if (ctx && ctx->framerate.num > 0 && ctx->framerate.den > 0)
    return REFERENCE_TIME(av_rescale(UNITS, ctx->framerate.den, ctx->framerate.num));
  return kDefaultFrameTime;
}

// Once per stream: a picture of another size than the connected type is
// announced in band when downstream takes it and it fits the buffers.
void CH264Decoder::FollowPictureSize(int width, int height) {
  if (m_sizeFollowed) return;
  // Set before the checks, so a refused size is not tried again for every picture; a new input
  // type clears it. Without a change of size, DeliverFrame scales to the connected one.
  m_sizeFollowed = true;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return;
  const CMediaType& cur = m_pOutput->CurrentMediaType();
  const OutputFormat* f = FindOutput(*cur.Subtype());
  LONG w = Even(width), h = Even(height);
  if (!f || (w == m_width && h == m_height) || ImageSize(*f, w, h) > m_cbBuffer) return;
  // The edits go into a copy, and the members change only after AnnounceOutputType succeeds, so a
  // refusal leaves the old size in force everywhere.
  CMediaType mt(cur);
  BITMAPINFOHEADER* bmi = const_cast<BITMAPINFOHEADER*>(BitmapHeader(&mt, nullptr));
  if (!bmi) return;
  auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt.Format());
  v->rcSource = RECT{0, 0, w, h};
  v->rcTarget = RECT{0, 0, w, h};
  v->AvgTimePerFrame = FrameTime();
  if (*mt.FormatType() == FORMAT_VideoInfo2) {
    auto* v2 = reinterpret_cast<VIDEOINFOHEADER2*>(mt.Format());
    if (!m_in.aspectX || !m_in.aspectY) {
      v2->dwPictAspectRatioX = DWORD(w);
      v2->dwPictAspectRatioY = DWORD(h);
    }
  }
  bmi->biWidth = w;
  // Keeps the sign that the connected type uses for its height.
  bmi->biHeight = bmi->biHeight < 0 ? -h : h;
  bmi->biSizeImage = ImageSize(*f, w, h);
  mt.SetSampleSize(bmi->biSizeImage);
  if (!AnnounceOutputType(mt)) return;
  CAutoLock lock(&m_csSetting);
  m_width = w;
  m_height = h;
  m_frameTime = v->AvgTimePerFrame;
}

HRESULT CH264Decoder::DeliverFrame(const AVFrame* frame) {
  // Must come first: it can change the output type, m_width and m_height, from which the buffer
  // size and the scaler's target are taken below.
  FollowPictureSize(frame->width, frame->height);
  const OutputFormat* f = FindOutput(*m_pOutput->CurrentMediaType().Subtype());
  if (!f) return E_UNEXPECTED;
  LONG w = m_width, h = m_height;
  LONG needed = ImageSize(*f, w, h);
  IMediaSample* out = nullptr;
  BYTE* dst = nullptr;
  HRESULT hr = GetOutputBuffer(needed, &out, &dst);
  if (FAILED(hr)) return hr;
  // Reuses the context while sizes and formats stay the same and replaces it when one changes, so
  // a change of picture size in mid-stream only alters the scaling.
  m_sws = sws_getCachedContext(m_sws, frame->width, frame->height, AVPixelFormat(frame->format), w, h, f->pixfmt,
                               SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!m_sws) {
    // The buffer has already been obtained, so it must be given back on this path.
    out->Release();
    return E_FAIL;
  }
  uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
  // YUY2 takes two bytes per pixel in one plane, 3840 per row at width 1920. NV12 rows take 1920
  // bytes, and its interleaved chroma, with the same stride, follows the luma at 1920 * 1080 =
  // 2073600.
  int strides[4] = {int(w) * (f->bitCount == 16 ? 2 : 1), 0, 0, 0};
  if (f->pixfmt == AV_PIX_FMT_NV12) {
    planes[1] = dst + size_t(w) * h;
    strides[1] = int(w);
  }
  sws_scale(m_sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
  // The time of the access unit the picture came from.
  return SendOutput(out, needed, frame->best_effort_timestamp, FrameTime(), frame->key_frame != 0);
}

}  // namespace velkh264dec
