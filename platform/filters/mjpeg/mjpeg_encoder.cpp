/*
 * Turns uncompressed pictures into JPEG frames, one per call. A table ties a media subtype to its
 * pixel format and depth, and both the size calculation and the plane setup read it. Open builds
 * the codec context, frame, packet and scaler as a set, Encode scales into that frame and passes
 * it through the codec, and Close drops the set, also when Open fails halfway. The signed height
 * given to Open is kept because its sign picks the reading direction for RGB. Nothing here locks,
 * so the caller has to serialize calls on one object.
 */
#include "mjpeg_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "amvideo.h"
#include "uuids.h"

namespace velkmjpeg {

namespace {

struct Layout {
  const GUID* subtype;
  AVPixelFormat format;
  // For the 4:2:0 entries 12 is an average over three planes; PictureSize works from the plane
  // sizes there and reads this field for packed formats.
  int bits;  // per pixel
};

// DirectShow RGB stores blue first, hence the BGR formats. I420 and IYUV name the same plane
// layout.
const Layout kLayouts[] = {
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16},
    {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24},
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, 32},
    {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12},
    {&MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P, 12},
};

const Layout* LayoutOf(const GUID& subtype) {
  for (const Layout& l : kLayouts)
    if (*l.subtype == subtype) return &l;
  return nullptr;
}

bool IsRgb(const Layout* l) { return l->format == AV_PIX_FMT_BGR24 || l->format == AV_PIX_FMT_BGR0; }

// 0.0 -> 31 (coarsest), 1.0 -> 2 (finest).
int QScaleOf(double quality) {
  quality = std::clamp(quality, 0.0, 1.0);
  // The clamp above keeps this within 2..31. For example 0.75 gives 31 - 21.75 = 9.25, rounded to
  // 9.
  return int(std::lround(31.0 - quality * 29.0));
}

}  // namespace

MjpegEncoder::~MjpegEncoder() { Close(); }

bool MjpegEncoder::Supports(const GUID& subtype) { return LayoutOf(subtype) != nullptr; }

DWORD MjpegEncoder::PictureSize(const GUID& subtype, LONG width, LONG height) {
  const Layout* l = LayoutOf(subtype);
  if (!l || width <= 0 || height == 0) return 0;
  DWORD h = DWORD(std::abs(height));
  if (l->format == AV_PIX_FMT_YUV420P) {
    // Chroma sides round up, so odd sizes keep their last column and row: 5x3 takes 15 + 2 * 3 * 2
    // = 27 bytes.
    DWORD cw = (DWORD(width) + 1) / 2, ch = (h + 1) / 2;
    return DWORD(width) * h + 2 * cw * ch;
  }
  // Packed rows are padded to four bytes: RGB24 at width 5 is 120 bits, so 16 bytes a row.
  return WIDTHBYTES(DWORD(width) * DWORD(l->bits)) * h;
}

HRESULT MjpegEncoder::Open(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame) {
  Close();
  const Layout* l = LayoutOf(subtype);
  if (!l || width <= 0 || height == 0) return VFW_E_TYPE_NOT_ACCEPTED;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return VFW_E_NO_TRANSPORT;
  m_subtype = subtype;
  m_width = width;
  m_height = height;
  int h = std::abs(height);
  m_ctx = avcodec_alloc_context3(codec);
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_ctx || !m_frame || !m_packet) {
    Close();
    return E_OUTOFMEMORY;
  }
  m_ctx->width = width;
  m_ctx->height = h;
  m_ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  m_ctx->color_range = AVCOL_RANGE_JPEG;
  // One tick of the time base is one frame, in units of 100 ns: 400000 gives 1/25 s. That is why
  // Encode can advance the pts by one. An unknown duration falls back to about 30 frames per
  // second.
  int fps_den = avgTimePerFrame > 0 ? int(std::min<REFERENCE_TIME>(avgTimePerFrame, 0x7fffffff)) : 333333;
  m_ctx->time_base = AVRational{fps_den, 10000000};
  m_ctx->flags |= AV_CODEC_FLAG_QSCALE;
  m_ctx->global_quality = FF_QP2LAMBDA * m_qscale;
  // Frame threads would delay output, while Encode expects a packet straight after each frame it
  // sends.
  m_ctx->thread_count = 1;
  if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
    Close();
    return E_FAIL;
  }
  m_frame->format = AV_PIX_FMT_YUVJ420P;
  m_frame->width = width;
  m_frame->height = h;
  m_frame->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(m_frame, 0) < 0) {
    Close();
    return E_OUTOFMEMORY;
  }
  // The frame's planes are plain 4:2:0; the scaler writes full range.
  m_sws = sws_getContext(width, h, l->format, width, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!m_sws) {
    Close();
    return E_OUTOFMEMORY;
  }
  // RGB input is taken as full range and YUV input as limited range, which the scaler expands to
  // the full range of JPEG.
  int srcRange = l->format == AV_PIX_FMT_BGR24 || l->format == AV_PIX_FMT_BGR0 ? 1 : 0;
  const int* coefs = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(m_sws, coefs, srcRange, coefs, 1, 0, 1 << 16, 1 << 16);
  m_pts = 0;
  return S_OK;
}

// Works on a partly built or already closed session, since the free calls reset the pointers they
// are given. A null m_ctx is what Encode takes as not open.
void MjpegEncoder::Close() {
  if (m_sws) sws_freeContext(m_sws);
  m_sws = nullptr;
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
  avcodec_free_context(&m_ctx);
}

void MjpegEncoder::SetQuality(double quality) { m_qscale = QScaleOf(quality); }

HRESULT MjpegEncoder::Encode(const BYTE* in, LONG length, BYTE* out, LONG outSize, LONG* written) {
  if (!in || !out || !written) return E_POINTER;
  *written = 0;
  if (!m_ctx) return VFW_E_WRONG_STATE;
  const Layout* l = LayoutOf(m_subtype);
  if (length < LONG(PictureSize(m_subtype, m_width, m_height))) return E_INVALIDARG;
  int h = std::abs(m_height);

  const uint8_t* src[4] = {};
  int stride[4] = {};
  if (l->format == AV_PIX_FMT_YUV420P) {
    int cw = (m_width + 1) / 2, ch = (h + 1) / 2;
    src[0] = in;
    src[1] = in + size_t(m_width) * h;
    src[2] = src[1] + size_t(cw) * ch;
    stride[0] = m_width;
    stride[1] = stride[2] = cw;
  } else {
    int s = int(WIDTHBYTES(DWORD(m_width) * DWORD(l->bits)));
    src[0] = in;
    stride[0] = s;
    // A bottom-up bitmap is read from its last row, upwards.
    if (IsRgb(l) && m_height > 0) {
      // With the stride negated, row 0 for the scaler is the last one in memory: at 480 rows it
      // starts 479 strides in.
      src[0] = in + size_t(s) * (h - 1);
      stride[0] = -s;
    }
  }
  // The codec may still hold a reference to the buffer of the previous picture.
  if (av_frame_make_writable(m_frame) < 0) return E_OUTOFMEMORY;
  sws_scale(m_sws, src, stride, 0, h, m_frame->data, m_frame->linesize);
  m_frame->pts = m_pts++;
  // Set per frame, so a SetQuality call after Open still takes effect.
  m_frame->quality = FF_QP2LAMBDA * m_qscale;
  m_frame->pict_type = AV_PICTURE_TYPE_I;

  if (avcodec_send_frame(m_ctx, m_frame) < 0) return E_FAIL;
  int r = avcodec_receive_packet(m_ctx, m_packet);
  if (r < 0) return E_FAIL;
  HRESULT hr = S_OK;
  // A picture too big for the buffer is dropped whole: *written stays 0 and the packet is still
  // released below.
  if (m_packet->size > outSize)
    hr = E_OUTOFMEMORY;
  else {
    memcpy(out, m_packet->data, size_t(m_packet->size));
    *written = m_packet->size;
  }
  av_packet_unref(m_packet);
  return hr;
}

}  // namespace velkmjpeg
