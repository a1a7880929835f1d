/*
 * Carries uncompressed video from a DirectShow input to a libavcodec encoder and gives the packets
 * their times back. Opening parses the connected media type, combines it with the derived class's
 * DescribeOutput and ConfigureCodec, opens the codec and then prepares the scaler and a reusable
 * frame. Each sample is converted into that frame and numbered, and its time is filed under that
 * number. PacketTimes later uses the packet's pts to find the time again, because B pictures make
 * packets leave in another order than frames arrive. Settings are read under m_csSettings.
 */
#include "video_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

namespace velkoutenc {

namespace {

struct SubtypeFormat {
  const GUID* subtype;
  AVPixelFormat format;
};

// DirectShow's RGB subtypes store blue first, hence the BGR formats. YV12 shares a format with
// I420 although its chroma planes are the other way round; PicturePlanes corrects that.
const SubtypeFormat kInputFormats[] = {
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422}, {&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422},
    {&MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12},    {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P},
    {&MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P}, {&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P},
    {&MEDIASUBTYPE_P010, AV_PIX_FMT_P010LE},  {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24},
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGRA},
};

// Also keeps the size arithmetic within int: 8192 x 8192 at four bytes is 268435456.
constexpr int kMaxDimension = 8192;

// An input time further ahead of the last one (plus a frame) than the
// larger of these is a gap; less is jitter or a dropped frame or two.
constexpr REFERENCE_TIME kGapFrames = 5;
// At 25 fps five frames are 0.2 s, so half a second is the limit; at 5 fps five frames make it one
// second.
constexpr REFERENCE_TIME kGapTime = 5000000;  // 0.5 s

// Returns a pointer into mt's format block, valid as long as that block is, or null if the type is
// not usable. The length is checked before each cast, and the frame time is written just when a
// header is returned.
const BITMAPINFOHEADER* BitmapHeader(const CMediaType& mt, REFERENCE_TIME* pFrameTime) {
  if (*mt.Type() != MEDIATYPE_Video || !mt.Format()) return nullptr;
  if (*mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
    *pFrameTime = vih->AvgTimePerFrame;
    return &vih->bmiHeader;
  }
  if (*mt.FormatType() == FORMAT_VideoInfo2 && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
    *pFrameTime = vih->AvgTimePerFrame;
    return &vih->bmiHeader;
  }
  return nullptr;
}

// Plane pointers and strides of a picture laid out as DirectShow packs it.
bool PicturePlanes(const VideoInput& in, const GUID& subtype, BYTE* data, const uint8_t* planes[4],
                   int strides[4]) {
  int linesizes[4];
  if (av_image_fill_linesizes(linesizes, in.format, in.width) < 0) return false;
  // RGB rows are padded to whole 32-bit words.
  if (in.format == AV_PIX_FMT_BGR24) linesizes[0] = (in.width * 3 + 3) & ~3;
  uint8_t* p[4];
  // Plane offsets are computed from the line sizes, so the RGB padding has to be in place before
  // this call.
  if (av_image_fill_pointers(p, in.format, in.height, data, linesizes) < 0) return false;
  for (int i = 0; i < 4; i++) {
    planes[i] = p[i];
    strides[i] = linesizes[i];
  }
  // YV12 stores V before U.
  if (subtype == MEDIASUBTYPE_YV12) std::swap(planes[1], planes[2]);
  // A bottom-up picture is read from its last row with a negative stride. With 480 rows of 1920
  // bytes the start moves by 479 x 1920 = 919680 bytes. This concerns RGB, which has a single
  // plane.
  if (in.bottomUp) {
    planes[0] += ptrdiff_t(in.height - 1) * strides[0];
    strides[0] = -strides[0];
  }
  return true;
}

}  // namespace

// Fills *pInput on success and leaves it untouched on failure, so a caller can rely on its own
// defaults.
bool ParseVideoInput(const CMediaType& mt, VideoInput* pInput) {
  REFERENCE_TIME frameTime = 0;
  const BITMAPINFOHEADER* bih = BitmapHeader(mt, &frameTime);
  if (!bih) return false;
  VideoInput in;
  for (const auto& f : kInputFormats)
    if (*mt.Subtype() == *f.subtype) in.format = f.format;
  if (in.format == AV_PIX_FMT_NONE) return false;
  // The absolute value of INT32_MIN does not fit an int, so it is refused before std::abs.
  if (bih->biHeight == INT32_MIN) return false;
  in.width = bih->biWidth;
  in.height = std::abs(bih->biHeight);
  if (in.width <= 0 || in.height <= 0 || in.width > kMaxDimension || in.height > kMaxDimension) return false;
  // The encoders code 4:2:0 or 4:2:2 pictures: both sizes must be even.
  if (in.width % 2 || in.height % 2) return false;
  // A positive height means bottom-up for RGB; YUV pictures are top-down whatever the sign.
  in.bottomUp = (in.format == AV_PIX_FMT_BGR24 || in.format == AV_PIX_FMT_BGRA) && bih->biHeight > 0;
  in.frameTime = frameTime > 0 ? frameTime : 0;
  int size = av_image_get_buffer_size(in.format, in.width, in.height, 1);
  // Counts the same padded rows as PicturePlanes: a width of 638 needs 1914 bytes and takes 1916.
  // EncodeSample compares sample lengths with this size.
  if (in.format == AV_PIX_FMT_BGR24) size = ((in.width * 3 + 3) & ~3) * in.height;
  if (size <= 0) return false;
  in.imageSize = size;
  *pInput = in;
  return true;
}

AVRational FrameRateFromHundredths(DWORD hundredths) {
  // Two decimals cannot express the NTSC rates, so their roundings are mapped to the exact
  // fractions: 2997 becomes 30000/1001. Other values are reduced, such as 2500/100 to 25/1.
  switch (hundredths) {
    case 2397:
    case 2398:
      return {24000, 1001};
    case 2997:
      return {30000, 1001};
    case 5994:
      return {60000, 1001};
    default:
      break;
  }
  AVRational r;
  av_reduce(&r.num, &r.den, hundredths, 100, 1000000);
  return r;
}

CVideoEncoderFilter::CVideoEncoderFilter(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid)
    : CEncoderFilter(name, pUnk, clsid) {}

CVideoEncoderFilter::~CVideoEncoderFilter() {
  sws_freeContext(m_sws);
  av_frame_free(&m_frame);
}

HRESULT CVideoEncoderFilter::CheckInputType(const CMediaType* mtIn) {
  CheckPointer(mtIn, E_POINTER);
  VideoInput in;
  if (!ParseVideoInput(*mtIn, &in) || !AcceptsInput(in)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

VideoInput CVideoEncoderFilter::Input() {
  VideoInput in;
  // Parsed anew on each call, so the result follows the present connection. Without one it is a
  // default VideoInput.
  if (m_pInput && m_pInput->IsConnected()) ParseVideoInput(m_pInput->CurrentMediaType(), &in);
  return in;
}

AVRational CVideoEncoderFilter::InputFrameRate(const VideoInput& in) {
  // A media type without a frame time is taken as 30 fps.
  if (in.frameTime <= 0) return {30, 1};
  // AvgTimePerFrame is rounded to 100 ns: 333667 is 29.97 fps.
  DWORD hundredths = DWORD((1000000000LL + in.frameTime / 2) / in.frameTime);
  // Going through hundredths absorbs the rounding of the frame time: 417083 gives 2398 and from
  // that exactly 24000/1001.
  return FrameRateFromHundredths(hundredths);
}

HRESULT CVideoEncoderFilter::GetMediaType(int iPosition, CMediaType* pmt) {
  HRESULT hr = CheckTypePosition(iPosition, 1, pmt);
  if (hr != S_OK) return hr;
  VideoInput in = Input();
  OutputInfo out;
  {
    CAutoLock lock(&m_csSettings);
    // The overrides read their settings without locking, so the lock has to be held around this
    // call.
    out = DescribeOutput(in);
  }
  MPEG2VIDEOINFO info;
  memset(&info, 0, sizeof(info));
  VIDEOINFOHEADER2& hdr = info.hdr;
  hdr.rcSource = {0, 0, in.width, in.height};
  hdr.dwBitRate = out.bitrate;
  // In units of 100 ns, rounded to nearest: 30000/1001 fps gives 333667.
  hdr.AvgTimePerFrame = av_rescale(10000000, out.frameRate.den, out.frameRate.num);
  hdr.dwInterlaceFlags = out.interlaced ? AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First : 0;
  // Pixels are square, so the picture aspect is the reduced size: 1920x1080 gives 16:9. The lower
  // bound of 1 avoids a division by zero when the size is 0x0.
  int g = std::max(1, int(av_gcd(in.width, in.height)));
  hdr.dwPictAspectRatioX = DWORD(in.width / g);
  hdr.dwPictAspectRatioY = DWORD(in.height / g);
  hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  hdr.bmiHeader.biWidth = in.width;
  hdr.bmiHeader.biHeight = in.height;
  hdr.bmiHeader.biPlanes = 1;
  hdr.bmiHeader.biBitCount = 24;
  hdr.bmiHeader.biCompression = out.compression;
  info.dwProfile = out.profile;
  info.dwLevel = out.level;
  // The parameter sets travel in band, in front of every key frame.
  info.cbSequenceHeader = 0;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&out.subtype);
  pmt->SetFormatType(&FORMAT_MPEG2Video);
  pmt->SetVariableSize();
  pmt->SetTemporalCompression(TRUE);
  // The size macro adds cbSequenceHeader to the fixed part, so that field must be set before this
  // point.
  return pmt->SetFormat(reinterpret_cast<const BYTE*>(&info), ULONG(SIZE_MPEG2VIDEOINFO(&info))) ? S_OK
                                                                                                 : E_OUTOFMEMORY;
}

// Three bytes per pixel plus 64 KiB: 1920x1080 gives 6286336 bytes.
LONG CVideoEncoderFilter::OutputBufferSize() {
  VideoInput in = Input();
  // Room for a picture coded at its worst.
  return LONG(in.width) * in.height * 3 + 65536;
}

HRESULT CVideoEncoderFilter::OpenEncoder() {
  VideoInput in = Input();
  OutputInfo out;
  {
    CAutoLock lock(&m_csSettings);
    out = DescribeOutput(in);
  }
  HRESULT hr = m_codec.Create(out.codec);
  if (FAILED(hr)) return hr;
  AVCodecContext* ctx = m_codec.ctx();
  ctx->width = in.width;
  ctx->height = in.height;
  ctx->pix_fmt = out.pixelFormat;
  ctx->framerate = out.frameRate;
  // One tick is one frame, which is why EncodeSample can use the frame number as pts.
  ctx->time_base = av_inv_q(out.frameRate);
  ctx->bit_rate = out.bitrate;
  ctx->sample_aspect_ratio = {1, 1};
  AVDictionary* options = nullptr;
  // Runs after the common fields are set, since the overrides read bit_rate and framerate from the
  // context, and before Open, which fixes the configuration.
  hr = ConfigureCodec(ctx, in, &options);
  if (SUCCEEDED(hr)) hr = m_codec.Open(&options);
  // Freed on success and failure alike; Open may leave entries the codec did not take.
  av_dict_free(&options);
  if (FAILED(hr)) return hr;
  return PrepareConversion();
}

HRESULT CVideoEncoderFilter::PrepareConversion() {
  AVCodecContext* ctx = m_codec.ctx();
  m_in = Input();
  // Releases what an earlier opening left, so the method can run again. Both free functions accept
  // null.
  sws_freeContext(m_sws);
  m_sws = sws_getContext(m_in.width, m_in.height, m_in.format, ctx->width, ctx->height, ctx->pix_fmt, SWS_BICUBIC,
                         nullptr, nullptr, nullptr);
  av_frame_free(&m_frame);
  m_frame = av_frame_alloc();
  if (!m_sws || !m_frame) return E_OUTOFMEMORY;
  m_frame->format = ctx->pix_fmt;
  m_frame->width = ctx->width;
  m_frame->height = ctx->height;
  m_outFrameTime = av_rescale(10000000, ctx->framerate.den, ctx->framerate.num);
  return S_OK;
}

void CVideoEncoderFilter::ResetInput() {
  // Frame numbers restart at zero, so times filed under the old numbers have to go too.
  m_frameIndex = 0;
  m_haveLast = false;
  m_lastTime = 0;
  m_times.clear();
}

HRESULT CVideoEncoderFilter::EncodeSample(IMediaSample* pSample) {
  if (!m_sws || !m_frame) return E_UNEXPECTED;
  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  // A sample shorter than the picture would make the scaler read past its end.
  if (pSample->GetActualDataLength() < m_in.imageSize) return E_INVALIDARG;
  const uint8_t* planes[4];
  int strides[4];
  if (!PicturePlanes(m_in, m_pInput->CurrentMediaType().subtype, data, planes, strides)) return E_UNEXPECTED;

  // The last frame's buffer is used again once the encoder has let it go;
  // a fresh buffer each frame costs its pages anew (at 1080p as much as
  // the conversion itself).
  AVCodecContext* ctx = m_codec.ctx();
  // The frame is writable when nobody else holds its buffer; an encoder that looks ahead may still
  // do so. Dropping the reference also clears format and size, so they are set again before a new
  // buffer is requested.
  if (!m_frame->buf[0] || !av_frame_is_writable(m_frame)) {
    av_frame_unref(m_frame);
    m_frame->format = ctx->pix_fmt;
    m_frame->width = ctx->width;
    m_frame->height = ctx->height;
    if (av_frame_get_buffer(m_frame, 0) < 0) return E_OUTOFMEMORY;
  }
  sws_scale(m_sws, planes, strides, 0, m_in.height, m_frame->data, m_frame->linesize);

  REFERENCE_TIME start = 0, stop = 0;
  REFERENCE_TIME time;
  // SUCCEEDED also takes a sample that has a start time but no stop time; the stop time is not
  // used.
  const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
  if (timed)
    time = start;
  else if (m_haveLast)
    time = m_lastTime + m_outFrameTime;
  else
    time = m_frameIndex * m_outFrameTime;
  // A gap in the input times starts a new GOP: the first picture after it
  // is a key frame with its own time, so a reader that takes times from
  // the sync points alone (a program stream) places it right.
  bool gap = false;
  if (timed && m_haveLast) {
    REFERENCE_TIME ahead = 0;
    // The subtraction is overflow-checked, and an overflow counts as no gap. At 25 fps with a last
    // time of 0, the next is expected at 400000: a start of 6000000 is 5600000 ahead and is a gap,
    // while 1200000 is not. Times that run backwards give a negative distance and no gap.
    gap = !__builtin_sub_overflow(start, m_lastTime + m_outFrameTime, &ahead) &&
          ahead > std::max<REFERENCE_TIME>(kGapFrames * m_outFrameTime, kGapTime);
  }
  m_times[m_frameIndex] = time;
  m_lastTime = time;
  m_haveLast = true;
  m_frame->pict_type = gap ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  m_frame->pts = m_frameIndex++;
  // The flag is set by the derived class in ConfigureCodec; progressive encoders skip this.
  if (ctx->flags & AV_CODEC_FLAG_INTERLACED_DCT) {
    m_frame->interlaced_frame = 1;
    m_frame->top_field_first = 1;
  }
  return Encode(m_frame);
}

void CVideoEncoderFilter::PacketTimes(const AVPacket& pkt, REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) {
  // The entry is erased once used, so the map holds just the frames whose packets are still to
  // come. A pts without an entry gets a time counted from zero at the output rate.
  auto it = m_times.find(pkt.pts);
  if (it != m_times.end()) {
    *pStart = it->second;
    m_times.erase(it);
  } else {
    *pStart = pkt.pts * m_outFrameTime;
  }
  *pStop = *pStart + m_outFrameTime;
}

}  // namespace velkoutenc
