#include "mt_callback_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dvdmedia.h"
#include "velk_video_type.h"
#include "vlqmuticallback.h"

namespace vlqmuticallback {

namespace {
constexpr uint32_t kFourccYuy2 = 0x32595559;  // "YUY2"

// An output sample over a queued frame's buffer. It keeps the output
// buffer it stands in for (deliveries still wait for each other in the
// allocator) and the filter, and gives the frame buffer back to the pool
// at its last release.
class CFrameSample : public CMediaSample {
 public:
  // Takes over the caller's reference to `place`.
  CFrameSample(IUnknown* filter, CallbackWorkerPool* pool, QueuedFrame& frame, LONG bytes, IMediaSample* place,
               HRESULT* phr)
      : CMediaSample(NAME("Queued frame"), nullptr, phr, frame.buffer.get(), bytes),
        m_filter(filter),
        m_pool(pool),
        m_buffer(std::move(frame.buffer)),
        m_width(frame.width),
        m_height(frame.height),
        m_place(place) {
    // The pool is a member of the filter, so this reference also keeps m_pool valid for a sample
    // that is still held downstream.
    m_filter->AddRef();
  }
  ~CFrameSample() override {
    // The filter's reference goes last: dropping it may destroy the filter, and with it the pool
    // that Recycle has just used.
    m_pool->Recycle(std::move(m_buffer), m_width, m_height);
    m_place->Release();
    m_filter->Release();
  }
  // The sample has no allocator to return to, which is what the base Release would do, so it
  // deletes itself. The count is kept in a local because the member is gone after the delete.
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return ULONG(n);
  }

 private:
  IUnknown* m_filter;
  CallbackWorkerPool* m_pool;
  // The base class is constructed before this member, so it reads the raw pointer before the
  // buffer is moved out of the frame.
  std::unique_ptr<BYTE[]> m_buffer;
  LONG m_width, m_height;
  IMediaSample* m_place;
};

}  // namespace

CUnknown* CALLBACK CVelkTranformer::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkTranformer>(outer, phr);
}

CVelkTranformer::CVelkTranformer(LPUNKNOWN outer, HRESULT*)
    : CTransformFilter(NAME("Velkora Multithread Callback Filter"), outer, CLSID_VelkMultithreadCallback),
      m_pool(this) {}

// Stopped in the destructor body, while the lock, the callback and the other members still exist.
CVelkTranformer::~CVelkTranformer() { m_pool.Stop(); }

STDMETHODIMP CVelkTranformer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVelkCodecControl) return GetInterface(static_cast<IVelkCodecControl*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVelkTranformer::GetPages(CAUUID* pPages) {
  return velk::GetSinglePage(pPages, CLSID_VelkMultithreadCallbackPage);
}

STDMETHODIMP_(int32_t) CVelkTranformer::SetParameter(int32_t id, void* record) {
  if (!record || id != VLQ_CALLBACK_PARAM_ENABLE) return VLQ_CALLBACK_E_PARAM;
  const int32_t v = *static_cast<const int32_t*>(record);
  if (v != 0 && v != 1) return VLQ_CALLBACK_E_PARAM;
  m_enable.store(v);
  return 0;
}

STDMETHODIMP_(int32_t) CVelkTranformer::GetParameter(int32_t id, void* record) {
  if (!record || id != VLQ_CALLBACK_PARAM_ENABLE) return VLQ_CALLBACK_E_PARAM;
  *static_cast<int32_t*>(record) = m_enable.load();
  return 0;
}

STDMETHODIMP_(int32_t) CVelkTranformer::SetCallback(int32_t kind, void* callback, void* context) {
  CAutoLock lock(&m_callbackLock);
  // Callback and context change under one lock, so CallBack never pairs an old one with a new one.
  // A call that has already taken its copy may still run after this returns, so the old context
  // has to outlive it.
  m_callback = kind == VLQ_CALLBACK_TYPE_VIDEO2 ? reinterpret_cast<VLQ_VIDEO_SAMPLE_CALLBACK>(callback) : nullptr;
  m_context = context;
  return 0;
}

HRESULT CVelkTranformer::CheckInputType(const CMediaType* mtIn) {
  return velkvt::IsPicture(mtIn) && mtIn->subtype == MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVelkTranformer::CheckConnect(PIN_DIRECTION dir, IPin* pPin) {
  // Only the peer of the input pin is tested; an output connection goes straight to the base
  // check.
  if (dir == PINDIR_INPUT && velkvt::PinOwnerIs(pPin, CLSID_AviSplitter, CLSID_VelkMultithreadCallback)) return E_FAIL;
  return CTransformFilter::CheckConnect(dir, pPin);
}

HRESULT CVelkTranformer::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!mtIn || !mtOut || mtOut->majortype != MEDIATYPE_Video || !velkvt::Covers(*mtIn, *mtOut))
    return VFW_E_TYPE_NOT_ACCEPTED;
  // The frames go out as YUY2 rows.
  if (mtOut->subtype != MEDIASUBTYPE_YUY2) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVelkTranformer::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // An output type changes only m_out; the callback format and the pool's frame size follow the
  // input type.
  if (direction == PINDIR_OUTPUT) return m_out.Record(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  if (!m_in.Record(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
  {
    // Locked because CallBack copies this record. The stride is two bytes per pixel, so a width of
    // 640 gives 1280.
    CAutoLock lock(&m_callbackLock);
    m_videoFormat = VLQ_CALLBACK_VIDEO_FORMAT{m_in.width, m_in.height, 2 * m_in.width, kFourccYuy2};
  }
  // A top-down picture has as many rows as a bottom-up one.
  m_pool.SetFrameSize(m_in.width, m_in.Rows());
  return S_OK;
}

HRESULT CVelkTranformer::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  // The one proposed type is built from the input type, so there is nothing to offer before the
  // input is connected.
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  return velkvt::ProposeVideoType(m_pInput->CurrentMediaType(), MEDIASUBTYPE_YUY2, kFourccYuy2, 16, m_in.frameTime,
                                  m_in.aspectX, m_in.aspectY, pmt);
}

HRESULT CVelkTranformer::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  return velkvt::DecideOneBuffer(pAlloc, pProps, m_pOutput->CurrentMediaType());
}

STDMETHODIMP CVelkTranformer::Stop() {
  // Ends a wait for the last frames at the end of the stream.
  m_pool.SetStopping();
  // The base Stop takes the receive lock, which the input pin holds during EndOfStream; the wait
  // there must be ended first or the two would block each other.
  return CTransformFilter::Stop();
}

// After the base has made the output inactive: a worker waiting for an
// output buffer gets its error and ends.
HRESULT CVelkTranformer::StopStreaming() {
  m_pool.Stop();
  return CTransformFilter::StopStreaming();
}

HRESULT CVelkTranformer::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  // Counted before the early returns, so samples that are never queued use up a number too.
  ++m_frameCounter;
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  // Samples of other streams, such as control data, are not pictures and go straight downstream,
  // ahead of frames still queued.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);
  const long length = pSample->GetActualDataLength();
  if (length <= 0) return S_OK;
  BYTE* data = nullptr;
  if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
  QueuedFrame frame;
  // A stop time counts only together with a start time. A sample without times gets start and stop
  // 0, and one with only a start gets stop equal to start.
  frame.hasStart = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  frame.hasStop = frame.hasStart && (props->dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  frame.start = frame.hasStart ? props->tStart : 0;
  frame.stop = frame.hasStop ? props->tStop : frame.start;
  frame.syncPoint = (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0;
  frame.discontinuity = (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
  frame.preroll = (props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
  frame.frameCounter = m_frameCounter.load();
  // A frame that cannot be queued is dropped; the stream goes on.
  m_pool.Queue(data, std::min<long>(length, pSample->GetSize()), std::move(frame));
  return S_OK;
}

// The queued frames go downstream before the end of the stream.
HRESULT CVelkTranformer::EndOfStream() {
  m_pool.WaitDelivered();
  return CTransformFilter::EndOfStream();
}

HRESULT CVelkTranformer::BeginFlush() {
  // Waiting frames are discarded before the flush goes downstream, so they need not be delivered
  // ahead of it.
  m_pool.DiscardPending();
  return CTransformFilter::BeginFlush();
}

void CVelkTranformer::CallBack(const QueuedFrame& frame) {
  VLQ_VIDEO_SAMPLE_CALLBACK cb;
  void* context;
  VLQ_CALLBACK_VIDEO_FORMAT format;
  {
    // The lock covers only the copying. Calling outside it lets several workers run the callback
    // at once and keeps a slow callback from blocking SetCallback.
    CAutoLock lock(&m_callbackLock);
    cb = m_enable.load() ? m_callback : nullptr;
    context = m_context;
    format = m_videoFormat;
  }
  if (cb) cb(format, frame.buffer.get(), int32_t(frame.length), frame.start, context);
}

void CVelkTranformer::Deliver(QueuedFrame& frame) {
  IMediaSample* out = nullptr;
  // Without an output buffer, for example once the allocator is decommitted, the frame is dropped.
  if (FAILED(m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0)) || !out) return;
  REFERENCE_TIME start = frame.start, stop = frame.stop;
  if (frame.hasStart) out->SetTime(&start, &stop);
  out->SetSyncPoint(frame.syncPoint);
  out->SetDiscontinuity(frame.discontinuity);
  out->SetPreroll(frame.preroll);
  if (!m_out.PrepareSample(out, m_pOutput, frame.width, frame.height)) {
    out->Release();
    return;
  }
  BYTE* dst = nullptr;
  const long size = out->GetSize();
  const long rowBytes = 2 * frame.width;
  // The last row needs only its pixels, not a full pitch. With rowBytes 8, pitch 16 and size 40
  // the formula gives (40 - 8) / 16 + 1 = 3 rows, the last ending at byte 40; the tests here keep
  // the subtraction from going negative and rows from overlapping.
  if (SUCCEEDED(out->GetPointer(&dst)) && dst && m_out.pitch >= rowBytes && size >= rowBytes) {
    // Whole rows, as many as the buffer holds.
    const long rows = std::min<long>(frame.height, (size - rowBytes) / m_out.pitch + 1);
    // Every row, at the frame's own step, with no format change: the frame
    // buffer itself goes downstream in place of the copy.
    AM_MEDIA_TYPE* attached = nullptr;
    // GetMediaType returns S_OK with an allocated type when the sample carries a format change,
    // and the caller must free it. Such a sample has to go out itself, as the replacement would
    // not carry the type.
    const bool changed = out->GetMediaType(&attached) == S_OK;
    if (attached) DeleteMediaType(attached);
    if (!changed && rows == frame.height && m_out.pitch == rowBytes && frame.buffer) {
      HRESULT hr = S_OK;
      // If the allocation fails the constructor has not run, so the frame still owns its buffer
      // and the row copy below can use it.
      CFrameSample* whole = new (std::nothrow) CFrameSample(GetOwner(), &m_pool, frame, rows * rowBytes, out, &hr);
      if (whole) {
        // A new sample starts with a count of zero; this reference keeps it alive through Deliver,
        // and the Release after it leaves only those taken downstream.
        whole->AddRef();
        if (frame.hasStart) whole->SetTime(&start, &stop);
        whole->SetSyncPoint(frame.syncPoint);
        whole->SetDiscontinuity(frame.discontinuity);
        whole->SetPreroll(frame.preroll);
        m_pOutput->Deliver(whole);
        whole->Release();
        // Returns without releasing out, whose reference now belongs to the frame sample.
        return;
      }
    }
    // Rows are packed in the frame but lie a pitch apart in the output. Offsets are computed in 64
    // bits because long has 32 on Windows.
    for (long r = 0; r < rows; ++r)
      std::memcpy(dst + int64_t(r) * m_out.pitch, frame.buffer.get() + int64_t(r) * rowBytes, size_t(rowBytes));
    // The length ends with the last row's pixels: 3 rows at pitch 16 and 8 bytes each give 2 * 16
    // + 8 = 40.
    out->SetActualDataLength(std::min<long>(size, long((int64_t(rows) - 1) * m_out.pitch + rowBytes)));
    m_pOutput->Deliver(out);
  }
  // Reached after the copy as well as when the buffer was unusable, in which case nothing is
  // delivered.
  out->Release();
}

}  // namespace vlqmuticallback
