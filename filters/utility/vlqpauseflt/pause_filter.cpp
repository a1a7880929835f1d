/*
 * Passes YUY2 frames through a transform filter that can drop frames to hold a rate, scale and
 * crop them, and repeat a frozen picture. The setters store their values for the streaming thread:
 * the pause flag and the frame rates are looked at for each frame, while the scaling record is
 * copied when streaming starts and stays fixed for the run. A frame is paced first, then scaled,
 * then swapped for the frozen one, and last copied line by line into the output buffer. The input
 * format kept while the input type is checked is the basis for the offered output type, the
 * scaler's set-up and the line lengths.
 */
#include "pause_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dvdmedia.h"

namespace vlqpauseflt {

namespace {

constexpr DWORD kFourccYuy2 = 0x32595559;  // "YUY2"

using CreateProcessorFn = IVelkVideoScalingProcessor* (*)();
using DeleteProcessorFn = int32_t (*)(IVelkVideoScalingProcessor*);

// The bitmap header of a VIDEOINFOHEADER or VIDEOINFOHEADER2 type, or null.
const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return nullptr;
  // The two headers hold the bitmap header at different offsets, and the size test comes before
  // the cast so that a short format block is not read past its end.
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

}  // namespace

CUnknown* CALLBACK CVelkPauseFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkPauseFilter>(outer, phr);
}

CVelkPauseFilter::CVelkPauseFilter(LPUNKNOWN outer, HRESULT* phr)
    : CTransformFilter(NAME("Velkora Pause Filter"), outer, CLSID_VelkPauseFilter) {
  (void)phr;
}

CVelkPauseFilter::~CVelkPauseFilter() {
  if (!m_processor) return;
  HMODULE lib = ScalingLibrary();
  auto del = lib ? reinterpret_cast<DeleteProcessorFn>(GetProcAddress(lib, "VelkDeleteVideoScalingProcessor")) : nullptr;
  if (del) del(m_processor);
}

STDMETHODIMP CVelkPauseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVelkPauseFilter) return GetInterface(static_cast<IVelkPauseFilter*>(this), ppv);
  if (riid == IID_IVelkVideoProcess) return GetInterface(static_cast<IVelkVideoProcess*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IVelkFrameRateAdjustment) return GetInterface(static_cast<IVelkFrameRateAdjustment*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// --- Settings -----------------------------------------------------------------

STDMETHODIMP CVelkPauseFilter::SetPause(int32_t pause) {
  // Takes no lock: Receive loads the flag once for each frame, so a change shows from the next
  // frame it handles.
  m_pause = pause;
  return S_OK;
}

STDMETHODIMP CVelkPauseFilter::SetVideoProcessInfo(VLQ_VIDEO_PROCESS_INFO* info) {
  CAutoLock lock(&m_settingsLock);
  if (!info) {
    m_haveRecord = false;
    m_record = {};
    return S_OK;
  }
  // The processor is made with the first record and kept when the record is cleared, so later
  // records reuse it. A failure to make it is not reported here; StartStreaming finds the null
  // pointer and refuses to run.
  if (!m_processor) {
    HMODULE lib = ScalingLibrary();
    auto create =
        lib ? reinterpret_cast<CreateProcessorFn>(GetProcAddress(lib, "VelkCreateVideoScalingProcessor")) : nullptr;
    if (create) m_processor = create();
  }
  // The buffers of a running stream stay: the record applies from the
  // next start.
  m_record = *info;
  m_haveRecord = true;
  return S_OK;
}

STDMETHODIMP CVelkPauseFilter::GetVideoProcessInfo(VLQ_VIDEO_PROCESS_INFO* info) {
  CheckPointer(info, E_POINTER);
  CAutoLock lock(&m_settingsLock);
  *info = m_haveRecord ? m_record : VLQ_VIDEO_PROCESS_INFO{};
  return S_OK;
}

STDMETHODIMP CVelkPauseFilter::GetPages(CAUUID* pPages) {
  CheckPointer(pPages, E_POINTER);
  pPages->cElems = 1;
  // COM's rule for this call: the array comes from the task allocator and the caller frees it.
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pPages->pElems) {
    pPages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pPages->pElems[0] = CLSID_VelkPauseFilterPropPage;
  return S_OK;
}

STDMETHODIMP CVelkPauseFilter::SetFrameRate(uint32_t input, uint32_t output) {
  // The new pair is judged: an output above a known input rate cannot be
  // met. 0 as input means the input rate is not known.
  if (input != 0 && input < output) return E_INVALIDARG;
  // A refused pair such as 2500 in, 3000 out has already returned, so the earlier rates stay in
  // force.
  CAutoLock lock(&m_settingsLock);
  m_rateIn = input;
  m_rateOut = output;
  return S_OK;
}

STDMETHODIMP CVelkPauseFilter::GetFrameRate(uint32_t* input, uint32_t* output) {
  CheckPointer(input, E_POINTER);
  CheckPointer(output, E_POINTER);
  CAutoLock lock(&m_settingsLock);
  *input = m_rateIn;
  *output = m_rateOut;
  return S_OK;
}

// --- Types --------------------------------------------------------------------

HRESULT CVelkPauseFilter::CheckInputType(const CMediaType* mtIn) {
  CheckPointer(mtIn, E_POINTER);
  if (mtIn->majortype != MEDIATYPE_Video || mtIn->subtype != MEDIASUBTYPE_YUY2 ||
      mtIn->formattype != FORMAT_VideoInfo || mtIn->cbFormat < sizeof(VIDEOINFOHEADER) || !mtIn->pbFormat)
    return E_INVALIDARG;
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mtIn->pbFormat);
  // StartStreaming divides by both width and height, so neither may be 0. A negative height, which
  // marks a top-down picture, is let through, and later code takes its absolute value.
  if (vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0) return E_INVALIDARG;
  // Checking also stores: GetMediaType, StartStreaming, ScaleFrame and Receive all work from this
  // copy of the last accepted header.
  m_inputFormat = *vih;
  return S_OK;
}

// The input type is not compared, because Receive copies only the lines and bytes both sides have.
// The output may use either video header, though the input is held to VIDEOINFOHEADER.
HRESULT CVelkPauseFilter::CheckTransform(const CMediaType*, const CMediaType* mtOut) {
  CheckPointer(mtOut, E_POINTER);
  if (mtOut->majortype != MEDIATYPE_Video || mtOut->subtype != MEDIASUBTYPE_YUY2 || !BitmapHeader(*mtOut))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Positions 0 and 1 offer the same type: the input's header as it stands or, with a record set,
// that header resized to the record.
HRESULT CVelkPauseFilter::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  VIDEOINFOHEADER vih = m_inputFormat;
  {
    CAutoLock lock(&m_settingsLock);
    if (m_haveRecord) {
      const LONG w = LONG(m_record.dwWidth), h = LONG(m_record.dwHeight);
      vih.rcSource = RECT{0, 0, w, h};
      vih.rcTarget = RECT{0, 0, w, h};
      BITMAPINFOHEADER& b = vih.bmiHeader;
      b.biWidth = w;
      b.biHeight = h;
      b.biPlanes = 1;
      b.biBitCount = 16;
      b.biCompression = kFourccYuy2;
      b.biSizeImage = DWORD(uint64_t(m_record.dwStride) * m_record.dwHeight);
      // No division by a frame time of 0.
      const uint64_t fps = vih.AvgTimePerFrame > 0 ? uint64_t(10000000 / vih.AvgTimePerFrame) : 0;
      // The rate uses whole frames per second: a frame time of 400000 gives 25, so 640 x 480 at
      // 614400 bytes makes 122880000 bits per second. The cap keeps large pictures from wrapping
      // in the 32-bit field.
      vih.dwBitRate = DWORD(std::min<uint64_t>(fps * b.biSizeImage * 8, 0xFFFFFFFFu));
    }
  }
  pmt->InitMediaType();
  if (!pmt->SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih)) return E_OUTOFMEMORY;
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_YUY2);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(vih.bmiHeader.biSizeImage);
  return S_OK;
}

HRESULT CVelkPauseFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  const CMediaType& out = m_pOutput->CurrentMediaType();
  int64_t size = int64_t(out.GetSampleSize()) + 64;
  {
    CAutoLock lock(&m_settingsLock);
    if (m_haveRecord) size = int64_t(m_record.dwWidth) * m_record.dwHeight * 2;
  }
  // Every line of the output type fits, whatever the record says.
  if (const BITMAPINFOHEADER* b = BitmapHeader(out))
    size = std::max<int64_t>(size, int64_t(b->biWidth) * b->biBitCount / 8 * std::abs(int64_t(b->biHeight)));
  // The sum is done in 64 bits and judged before the cast, since cbBuffer is a LONG.
  if (size <= 0 || size > 0x7FFFFFFF) return E_INVALIDARG;
  pProps->cBuffers = 1;
  pProps->cbBuffer = LONG(size);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked for, so the granted values are
  // compared too.
  if (actual.cBuffers < pProps->cBuffers || actual.cbBuffer < pProps->cbBuffer) return E_INVALIDARG;
  return S_OK;
}

// --- Streaming ----------------------------------------------------------------

HRESULT CVelkPauseFilter::StartStreaming() {
  // Pacing starts afresh with each run: the next frame delivered under adjustment sets the origin
  // for both the elapsed time and the output time stamps.
  m_count = 0;
  m_first = true;
  m_haveFirstStart = false;
  {
    CAutoLock lock(&m_settingsLock);
    // The run works from this copy, which lets ScaleFrame and Receive read it without the lock and
    // keeps it in step with the buffers sized below.
    m_scaling = m_haveRecord;
    m_runRecord = m_record;
  }
  m_scaled.clear();
  m_cropped.clear();
  if (!m_scaling) return S_OK;
  const VLQ_VIDEO_PROCESS_INFO& r = m_runRecord;
  if (!m_processor) {
    OutputDebugStringW(u"Velkora Pause Filter: scaling asked for but vlqvscal.dll cannot be loaded\n");
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  if (r.dwWidth == 0 || r.dwHeight == 0 || r.dwStride < r.dwWidth * 2 || uint64_t(r.dwStride) * r.dwHeight > 0x7FFFFFFF)
    return E_INVALIDARG;
  const LONG inW = m_inputFormat.bmiHeader.biWidth;
  const LONG inH = std::abs(m_inputFormat.bmiHeader.biHeight);
  if (m_processor->SetInputSize(inW, inH) < 0) return E_FAIL;
  VLQ_VSCAL_OUTPUT_SIZE size{};
  m_processor->GetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, &size);
  uint32_t sw = r.dwWidth, sh = r.dwHeight;
  if (r.bFullImage) {
    const float inRatio = float(inW) / float(inH);
    const float outRatio = float(r.dwWidth) / float(r.dwHeight);
    // The scaled picture has to cover the output, so the side that would fall short is enlarged.
    // Input 1920 x 1080 for an output of 640 x 640 gives a width of 1137, made even as 1138, at
    // height 640. Input 640 x 480 for 640 x 360 takes the other branch and gives 640 x 480.
    if (outRatio < inRatio) {
      sw = uint32_t(uint64_t(inW) * r.dwHeight / uint32_t(inH));
      if (sw & 1) sw++;
      sh = r.dwHeight;
    } else {
      sw = r.dwWidth;
      sh = uint32_t(uint64_t(r.dwWidth) * uint32_t(inH) / uint32_t(inW));
    }
  }
  size = {sw, sh};
  // The size is read back after Initialize, and the buffers and the crop follow what the processor
  // reports, not what was requested.
  if (m_processor->SetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, &size) < 0 || m_processor->Initialize() < 0 ||
      m_processor->GetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, &size) < 0)
    return E_FAIL;
  // The crop takes the output size from the scaled frame: it must be there.
  if (size.dwWidth < r.dwWidth || size.dwHeight < r.dwHeight || uint64_t(size.dwWidth) * size.dwHeight * 2 > 0x7FFFFFFF)
    return E_FAIL;
  m_scaledWidth = size.dwWidth;
  m_scaledHeight = size.dwHeight;
  // An allocation failure becomes an error code here, so the exception does not leave through the
  // base class's call.
  try {
    m_scaled.assign(size_t(m_scaledWidth) * m_scaledHeight * 2, 0);
    m_cropped.assign(size_t(r.dwStride) * r.dwHeight, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CVelkPauseFilter::StopStreaming() {
  // Swapping with an empty vector gives the memory back, which clear() need not do. The next run
  // then freezes a picture of its own.
  std::vector<BYTE>().swap(m_frozen);
  m_haveFrozen = false;
  return S_OK;
}

HRESULT CVelkPauseFilter::ScaleFrame(const BYTE* src, LONG srcBytes) {
  const LONG inW = m_inputFormat.bmiHeader.biWidth;
  const LONG inH = std::abs(m_inputFormat.bmiHeader.biHeight);
  const LONG inStride = inW * m_inputFormat.bmiHeader.biBitCount / 8;
  // Receive answers this code with S_OK and drops the frame, so a short sample does not stop the
  // stream; a failed Scale goes upstream as E_FAIL.
  if (int64_t(srcBytes) < int64_t(inStride) * inH) return E_INVALIDARG;
  if (m_processor->Scale(src, m_scaled.data(), inStride, LONG(m_scaledWidth * 2)) < 0) return E_FAIL;
  const VLQ_VIDEO_PROCESS_INFO& r = m_runRecord;
  // Centres the crop across. Two YUY2 pixels share one U and V, so the start has to be even or the
  // colours would swap: 1138 scaled to 640 wide gives 249, moved to 250.
  uint32_t d = (m_scaledWidth - r.dwWidth) / 2;
  if (d & 1) d++;
  // A record's stride may be longer than its picture, so the copy is also held to what is left of
  // the scaled line; otherwise the last line could read past the buffer.
  const size_t bytes = std::min<size_t>(r.dwStride, size_t(m_scaledWidth - std::min(d, m_scaledWidth)) * 2);
  const uint32_t lines = std::min(r.dwHeight, m_scaledHeight);
  // Copying starts at the top line, so surplus height is cut off at the bottom.
  for (uint32_t i = 0; i < lines; ++i)
    std::memcpy(m_cropped.data() + size_t(i) * r.dwStride, m_scaled.data() + (size_t(d) + size_t(i) * m_scaledWidth) * 2,
                bytes);
  return S_OK;
}

// The caller holds m_settingsLock, so both rates belong to the same pair. An unknown input rate of
// 0 with 2500 out counts as active.
bool CVelkPauseFilter::AdjustmentActive() const { return m_rateIn != m_rateOut && m_rateOut != 0; }

HRESULT CVelkPauseFilter::Receive(IMediaSample* pSample) {
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  // Samples of other streams carry no picture and go on untouched.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);
  const LONG length = pSample->GetActualDataLength();
  if (length <= 0) return S_OK;
  BYTE* src = nullptr;
  HRESULT hr = pSample->GetPointer(&src);
  if (FAILED(hr) || !src) return FAILED(hr) ? hr : E_POINTER;

  // Pacing runs on the stream time; a graph without a clock paces on the
  // samples' own times.
  CRefTime streamTime;
  REFERENCE_TIME now = 0;
  if (SUCCEEDED(StreamTime(streamTime)))
    now = streamTime.m_time;
  else if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID)
    now = props->tStart;
  uint32_t rateOut = 0;
  bool adjust = false;
  {
    CAutoLock lock(&m_settingsLock);
    // Decision and rate are taken together, so a SetFrameRate call during this frame cannot mix
    // old and new values.
    adjust = AdjustmentActive();
    rateOut = m_rateOut;
  }
  if (adjust) {
    if (m_first) {
      m_firstStream = now;
    } else if (m_count > 0) {
      // Times are in 100 ns units, cut to milliseconds here. With rateOut 2500 and one frame
      // delivered, 33 ms gives 1000 / 33 = 30, above 25, and the frame is dropped; 40 ms gives 25
      // and it passes.
      const int64_t elapsed = now / 10000 - m_firstStream / 10000;
      // Frames closer than a millisecond to the first are too fast.
      if (elapsed <= 0 || int64_t(rateOut / 100) < m_count * 1000 / elapsed) return S_OK;
    }
  }

  IMediaSample* out = nullptr;
  hr = InitializeOutputSample(pSample, &out);
  if (FAILED(hr)) {
    if (out) out->Release();
    return hr;
  }
  AM_MEDIA_TYPE* changed = nullptr;
  if (out->GetMediaType(&changed) == S_OK && changed) {
    // A downstream format change (a renderer's new line stride).
    CMediaType mt(*changed);
    // The block belongs to the caller once returned, and mt already holds its own copy.
    DeleteMediaType(changed);
    if (CheckTransform(&m_pInput->CurrentMediaType(), &mt) != S_OK) {
      out->Release();
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_pOutput->SetMediaType(&mt);
  }
  // Read after a possible type change, so the line step is the current one. A 640-wide picture on
  // a surface 704 wide has lines of 1280 bytes written 1408 apart.
  const BITMAPINFOHEADER* ob = BitmapHeader(m_pOutput->CurrentMediaType());
  BYTE* dst = nullptr;
  if (!ob || FAILED(out->GetPointer(&dst)) || !dst) {
    out->Release();
    return ob ? E_POINTER : VFW_E_TYPE_NOT_ACCEPTED;
  }
  const LONG outStride = ob->biWidth * ob->biBitCount / 8;
  const LONG outLines = std::abs(ob->biHeight);

  const BYTE* source = src;
  size_t sourceSize = size_t(length);
  size_t lineLength = size_t(std::max<LONG>(0, m_inputFormat.bmiHeader.biWidth * m_inputFormat.bmiHeader.biBitCount / 8));
  if (m_scaling) {
    hr = ScaleFrame(src, length);
    if (FAILED(hr)) {
      // A short or unscalable frame is dropped.
      out->Release();
      return hr == E_INVALIDARG ? S_OK : hr;
    }
    source = m_cropped.data();
    sourceSize = m_cropped.size();
    lineLength = m_runRecord.dwStride;
  }
  // Freezing comes after scaling, so the kept picture has the same line length as the frames it
  // replaces. The first frame seen while paused is kept; later ones still go through pacing and
  // stamping, but this picture is sent.
  if (m_pause.load()) {
    if (!m_haveFrozen) {
      m_frozen.assign(source, source + sourceSize);
      m_haveFrozen = true;
    }
    source = m_frozen.data();
    sourceSize = m_frozen.size();
  } else if (m_haveFrozen) {
    std::vector<BYTE>().swap(m_frozen);
    m_haveFrozen = false;
  }

  // Lines are copied only where both buffers have them.
  const LONG room = out->GetSize();
  if (outStride > 0 && lineLength > 0) {
    // The divisions round down, so an incomplete last line is left out on either side.
    const size_t lines = std::min({size_t(outLines), sourceSize / lineLength, size_t(room / outStride)});
    const size_t bytes = std::min(lineLength, size_t(outStride));
    for (size_t i = 0; i < lines; ++i) std::memcpy(dst + i * size_t(outStride), source + i * lineLength, bytes);
  }
  out->SetActualDataLength(LONG(std::min<int64_t>(int64_t(outLines) * outStride, room)));

  if (adjust) {
    if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
      if (!m_haveFirstStart) {
        m_firstStart = props->tStart;
        m_haveFirstStart = true;
      }
      // Rates are held x 100, hence 1e9 and not 1e7: 2500 gives 400000 units, or 40 ms. Each start
      // is worked out from the count, so rounding does not add up; the third frame starts 800000
      // after the first.
      const double frame = 1e9 / double(rateOut);
      REFERENCE_TIME start = m_firstStart + REFERENCE_TIME(double(m_count) * frame);
      REFERENCE_TIME stop = start + REFERENCE_TIME(frame);
      out->SetTime(&start, &stop);
    }
    m_count++;
  }
  hr = m_pOutput->Deliver(out);
  m_bSampleSkipped = FALSE;
  out->Release();
  // Cleared only after a frame has got this far, so if the first one fails or is dropped earlier,
  // the next sets the pacing origin again.
  if (adjust) m_first = false;
  return hr;
}

}  // namespace vlqpauseflt
