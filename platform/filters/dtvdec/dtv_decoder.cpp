// The system's DTV-DVD video decoder (CLSID_CMPEG2VidDecoderDS) over
// libavcodec: H.264 access units of the 'H264' FOURCC subtype (Annex B,
// parameter sets in band) with a VIDEOINFOHEADER, VIDEOINFOHEADER2 or
// MPEG2VIDEOINFO block giving the picture size; decoded pictures go out as
// YUY2 at that size, in display order, with the time of the access unit
// each came from.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <dvdmedia.h>

#include "streams.h"

namespace {

const WCHAR kName[] = u"Microsoft DTV-DVD Video Decoder";

// Replaces the base class's Receive, whose one-in, one-out Transform does not suit a decoder: an
// access unit may yield no picture yet, or several. StartStreaming builds the decoder, Receive
// feeds it, and DeliverFrames empties it after each packet. The base input pin calls Receive with
// m_csReceive held, so the flush and end-of-stream code takes the same lock before touching the
// decoder.
class CDtvVideoDecoder : public CTransformFilter {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // Damaged input is skipped quietly; the library's own messages stay off.
    av_log_set_level(AV_LOG_QUIET);
    CUnknown* p = new (std::nothrow) CDtvVideoDecoder(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
  }

  HRESULT CheckInputType(const CMediaType* mt) override {
    LONG w = 0, h = 0;
    REFERENCE_TIME t = 0;
    return InputSize(mt, &w, &h, &t) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    LONG w = 0, h = 0;
    REFERENCE_TIME t = 0;
    if (!InputSize(in, &w, &h, &t) || !out || *out->Type() != MEDIATYPE_Video || *out->Subtype() != MEDIASUBTYPE_YUY2 ||
        *out->FormatType() != FORMAT_VideoInfo || out->FormatLength() < sizeof(VIDEOINFOHEADER))
      return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(out->Format());
    // The width must match exactly because DeliverFrame writes rows with no padding between them.
    // Either sign of the height is accepted, and rows are written top first for both.
    return vih->bmiHeader.biWidth == w && std::abs(vih->bmiHeader.biHeight) == h ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    // The one output type offered is built from the input type, so there is none before the input
    // is connected.
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    LONG w = 0, h = 0;
    REFERENCE_TIME t = 0;
    if (!InputSize(&m_pInput->CurrentMediaType(), &w, &h, &t)) return E_UNEXPECTED;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    ZeroMemory(vih, sizeof *vih);
    vih->AvgTimePerFrame = t;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = w;
    vih->bmiHeader.biHeight = h;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 16;
    vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    // YUY2 takes two bytes a pixel: 720 x 480 gives 691200. At InputSize's limit of 8192 x 8192
    // the result is 134217728, which still fits a LONG.
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(w * h * 2);
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_YUY2);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetSampleSize(vih->bmiHeader.biSizeImage);
    mt->SetTemporalCompression(FALSE);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    LONG w = 0, h = 0;
    REFERENCE_TIME t = 0;
    if (!InputSize(&m_pInput->CurrentMediaType(), &w, &h, &t)) return E_UNEXPECTED;
    props->cBuffers = std::max<LONG>(props->cBuffers, 4);
    props->cbBuffer = std::max<LONG>(props->cbBuffer, w * h * 2);
    props->cbAlign = std::max<LONG>(props->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(props, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than was asked; a buffer too small for one picture is refused
    // here and not at the first frame.
    return actual.cbBuffer < w * h * 2 ? E_FAIL : S_OK;
  }

  HRESULT StartStreaming() override {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return E_FAIL;
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_pkt = av_packet_alloc();
    if (!m_ctx || !m_frame || !m_pkt) return E_OUTOFMEMORY;
    // One tick is 100 ns, the unit of REFERENCE_TIME, so sample times pass through the decoder
    // without conversion.
    m_ctx->pkt_timebase = AVRational{1, 10000000};
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) return E_FAIL;
    // Fixes the output size for the whole run; pictures of another size are scaled to it in
    // DeliverFrame.
    InputSize(&m_pInput->CurrentMediaType(), &m_width, &m_height, &m_frameTime);
    return S_OK;
  }
  HRESULT StopStreaming() override {
    // These three calls accept null and reset the pointer, so a second call, such as the
    // destructor's after a normal stop, does nothing. sws_freeContext takes the pointer by value,
    // hence the reset by hand.
    avcodec_free_context(&m_ctx);
    av_frame_free(&m_frame);
    av_packet_free(&m_pkt);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    return S_OK;
  }

  HRESULT Receive(IMediaSample* sample) override {
    if (!m_ctx) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    const long n = sample->GetActualDataLength();
    if (n <= 0) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    // The data is copied because the decoder needs padding after the packet's end and may keep the
    // packet after the sample has gone back to its allocator.
    if (av_new_packet(m_pkt, static_cast<int>(n)) < 0) return E_OUTOFMEMORY;
    memcpy(m_pkt->data, data, static_cast<size_t>(n));
    // Only the start time travels with the packet; the stop time is worked out from the frame time
    // on output.
    m_pkt->pts = timed ? start : AV_NOPTS_VALUE;
    const int sent = avcodec_send_packet(m_ctx, m_pkt);
    av_packet_unref(m_pkt);
    // A packet the decoder refuses (damaged data) is skipped.
    if (sent < 0 && sent != AVERROR(EAGAIN)) return S_OK;
    return DeliverFrames();
  }
  HRESULT EndOfStream() override {
    CAutoLock lock(&m_csReceive);
    if (m_ctx) {
      // A null packet puts the decoder into draining mode, so DeliverFrames also gets the pictures
      // held back for reordering. The decoder takes no new packets in that mode until it is
      // flushed, and the base call comes last so that the end follows the final picture.
      avcodec_send_packet(m_ctx, nullptr);
      DeliverFrames();
      avcodec_flush_buffers(m_ctx);
    }
    return CTransformFilter::EndOfStream();
  }
  HRESULT BeginFlush() override {
    // The base call flushes downstream first, which frees a Receive blocked there; waiting for its
    // lock before that could hang.
    HRESULT hr = CTransformFilter::BeginFlush();
    CAutoLock lock(&m_csReceive);
    if (m_ctx) avcodec_flush_buffers(m_ctx);
    return hr;
  }

 private:
  explicit CDtvVideoDecoder(LPUNKNOWN pUnk) : CTransformFilter(NAME("Microsoft DTV-DVD Video Decoder"), pUnk,
                                                                CLSID_CMPEG2VidDecoderDS) {}
  ~CDtvVideoDecoder() override { StopStreaming(); }

  // The picture size and frame time an input type gives; false for a type
  // this decoder does not take.
  static bool InputSize(const CMediaType* mt, LONG* w, LONG* h, REFERENCE_TIME* t) {
    if (!mt || *mt->Type() != MEDIATYPE_Video || *mt->Subtype() != MEDIASUBTYPE_H264_FOURCC || !mt->Format())
      return false;
    const GUID& f = *mt->FormatType();
    const BITMAPINFOHEADER* bmi = nullptr;
    if (f == FORMAT_VideoInfo && mt->FormatLength() >= sizeof(VIDEOINFOHEADER)) {
      const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
      bmi = &v->bmiHeader, *t = v->AvgTimePerFrame;
    } else if ((f == FORMAT_VideoInfo2 && mt->FormatLength() >= sizeof(VIDEOINFOHEADER2)) ||
               (f == FORMAT_MPEG2Video && mt->FormatLength() >= sizeof(VIDEOINFOHEADER2))) {
      // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so one cast and one length check serve both
      // formats.
      const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->Format());
      bmi = &v->bmiHeader, *t = v->AvgTimePerFrame;
    } else {
      return false;
    }
    *w = bmi->biWidth, *h = std::abs(bmi->biHeight);
    // Sizes a picture buffer can hold.
    return *w > 0 && *h > 0 && *w <= 8192 && *h <= 8192;
  }

  HRESULT DeliverFrames() {
    for (;;) {
      const int got = avcodec_receive_frame(m_ctx, m_frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return S_OK;
      // A decoding error ends the loop as success, so a damaged picture does not stop the stream.
      if (got < 0) return S_OK;
      HRESULT hr = DeliverFrame();
      // Comes before the check of hr so that the picture is let go on failure too.
      av_frame_unref(m_frame);
      if (FAILED(hr)) return hr;
    }
  }
  HRESULT DeliverFrame() {
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    const LONG size = m_width * m_height * 2;
    if (FAILED(out->GetPointer(&dst)) || !dst || out->GetSize() < size) {
      out->Release();
      return VFW_E_BUFFER_OVERFLOW;
    }
    // Returns the same context while the sizes and format stay the same, and otherwise frees it
    // and makes a new one. The result must replace m_sws even when null, as the old pointer may no
    // longer be valid.
    m_sws = sws_getCachedContext(m_sws, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format), m_width,
                                 m_height, AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_sws) {
      out->Release();
      return E_FAIL;
    }
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    // Packed YUY2 uses a single plane; at width 720 a row is 1440 bytes.
    int strides[4] = {static_cast<int>(m_width * 2), 0, 0, 0};
    sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
    out->SetActualDataLength(size);
    if (m_frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      // With a start of 400000 and a frame time of 333667 the stop is 733667. A frame time of 0 in
      // the input type makes the two equal.
      REFERENCE_TIME start = m_frame->best_effort_timestamp, stop = start + m_frameTime;
      out->SetTime(&start, &stop);
    } else {
      out->SetTime(nullptr, nullptr);
    }
    // A decoded picture depends on no other, so each one is a sync point.
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(FALSE);
    out->SetPreroll(FALSE);
    hr = m_pOutput->Deliver(out);
    out->Release();
    return hr;
  }

  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_pkt = nullptr;
  SwsContext* m_sws = nullptr;
  LONG m_width = 0, m_height = 0;
  REFERENCE_TIME m_frameTime = 0;
};

const AMOVIESETUP_MEDIATYPE sudInputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_H264_FOURCC};
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudInputType},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudOutputType},
};
// This merit keeps the filter out of automatic graph building; an application has to create it by
// class id.
const AMOVIESETUP_FILTER sudDecoder = {&CLSID_CMPEG2VidDecoderDS, kName, MERIT_DO_NOT_USE, 2, sudPins, nullptr};

}  // namespace

// The base classes' DLL entry points look up the class id here to create the filter, and take the
// registration data from the last field.
CFactoryTemplate g_Templates[] = {
    {kName, &CLSID_CMPEG2VidDecoderDS, CDtvVideoDecoder::CreateInstance, nullptr, &sudDecoder},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
