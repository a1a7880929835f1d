/*
 * Decodes HEVC samples with libde265 and delivers the pictures downstream in one of four layouts.
 * On the streaming thread Receive pushes data, DecodePending takes pictures out and QueueDecoded
 * numbers them; two workers in ConvertLoop convert side by side, and Finish restores the order and
 * delivers. Flushing and stopping raise m_gen, by which waiting or late work sees that it is
 * obsolete. m_csQueue guards the queues and counters, s_csDecoder the decoder, m_csState the size
 * and type, and m_csDeliver is held during a delivery.
 */
#include "hevc_filter.h"

#include <dvdmedia.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <numeric>

namespace VelkHEVCDecoder {

// Static, so the decoder calls of all instances in the process take turns. It also guards
// m_paramSets and m_paramSetsDue.
CCritSec CVelkHEVCDec::s_csDecoder;

namespace {

struct LayoutType {
  const GUID* subtype;
  DWORD compression;
  WORD bits;
};

// Indexed by Layout value, so the rows must keep the enum's order; GetMediaType also offers them
// in it.
const LayoutType kLayoutTypes[kLayoutCount] = {
    {&MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
    {&MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12},
    {&MEDIASUBTYPE_YV12, MAKEFOURCC('Y', 'V', '1', '2'), 12},
    {&MEDIASUBTYPE_RGB32, BI_RGB, 32},
};

int Gcd(int a, int b) {
  const int g = std::gcd(a, b);
  // gcd(0, 0) is 0; returning 1 keeps the callers' divisions defined. 1920 and 1080 give 120,
  // hence 16:9.
  return g > 0 ? g : 1;
}

}  // namespace

DWORD CConvertWorker::ThreadProc() {
  m_filter->ConvertLoop(m_index);
  return 0;
}

CUnknown* CALLBACK CVelkHEVCDec::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  try {
    HRESULT hr = S_OK;
    auto* f = new CVelkHEVCDec(pUnk, &hr);
    if (FAILED(hr)) {
      delete f;
      if (phr) *phr = hr;
      return nullptr;
    }
    return f;
  } catch (...) {
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
}

CVelkHEVCDec::CVelkHEVCDec(LPUNKNOWN pUnk, HRESULT* phr)
    : CVideoTransformFilter(NAME("Velkora HEVC Decoder"), pUnk, CLSID_VelkHEVCDecoder), m_evStream(FALSE, phr) {
  CreateDecoder();
  if (!m_decoder && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
  for (int i = 0; i < 2; ++i) {
    m_worker[i] = std::make_unique<CConvertWorker>(this, i);
    if (!m_worker[i]->Create() && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
  }
}

// The order matters: m_exit is set under the lock, the events wake the workers, and Close waits
// for their threads to end. Only then can the queues be cleared without the lock.
CVelkHEVCDec::~CVelkHEVCDec() {
  {
    CAutoLock q(&m_csQueue);
    m_exit = true;
    m_halted = true;
    ++m_gen;
  }
  WakeAll();
  for (auto& w : m_worker)
    if (w) w->Close();
  m_decoded.clear();
  m_converted.clear();
  FreeDecoder();
}

STDMETHODIMP CVelkHEVCDec::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IVelkVideoControl_HEVC) return GetInterface(static_cast<IVelkVideoControl_HEVC*>(this), ppv);
  return CVideoTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVelkHEVCDec::GetVideoInfo(HevcVideoInfo* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  CAutoLock s(&m_csState);
  const int g = Gcd(m_width, m_height);
  pInfo->nWidth = m_width;
  pInfo->nHeight = m_height;
  pInfo->nAspectX = m_width / g;
  pInfo->nAspectY = m_height / g;
  pInfo->llFrameDuration = (int64_t)m_frameDuration;
  pInfo->nDisplayWidth = m_width;
  pInfo->nDisplayHeight = m_height;
  pInfo->llReserved = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// libde265

void CVelkHEVCDec::FreeDecoder() {
  CAutoLock d(&s_csDecoder);
  if (!m_decoder) return;
  de265_flush_data(m_decoder);
  de265_free_decoder(m_decoder);
  m_decoder = nullptr;
}

// Replaces the decoder, which is also how errors and flushes are handled. The new one knows no
// parameter sets, so m_paramSetsDue makes Receive push the stored ones again. m_decoder stays null
// when creation fails, so its users test it.
void CVelkHEVCDec::CreateDecoder() {
  FreeDecoder();
  CAutoLock d(&s_csDecoder);
  m_decoder = de265_new_decoder();
  if (!m_decoder) return;
  // Hashes in the stream describe fully filtered pictures; with deblocking and SAO off below, a
  // match could not be expected. Both filters work inside the prediction loop, so leaving them out
  // saves time but lets deviations carry over into later pictures.
  de265_set_parameter_bool(m_decoder, DE265_DECODER_PARAM_BOOL_SEI_CHECK_HASH, 0);
  de265_set_parameter_bool(m_decoder, DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, 1);
  de265_set_parameter_bool(m_decoder, DE265_DECODER_PARAM_DISABLE_DEBLOCKING, 1);
  de265_set_parameter_bool(m_decoder, DE265_DECODER_PARAM_DISABLE_SAO, 1);
  de265_set_parameter_int(m_decoder, DE265_DECODER_PARAM_ACCELERATION_CODE, de265_acceleration_AUTO);
  de265_start_worker_threads(m_decoder, m_decoderThreads);
  de265_set_limit_TID(m_decoder, 0x10000);
  m_paramSetsDue = true;
}

// True means a picture was taken from the decoder, even if *out is empty because it was unusable;
// false means none is ready. The planes are copied under the lock because the image belongs to the
// decoder and lasts only until further calls to it.
bool CVelkHEVCDec::TakePicture(std::unique_ptr<DecodedPicture>* out) {
  out->reset();
  CAutoLock d(&s_csDecoder);
  if (!m_decoder) return false;
  const de265_image* img = de265_get_next_picture(m_decoder);
  if (!img) return false;
  auto pic = std::make_unique<DecodedPicture>();
  pic->chroma = de265_get_chroma_format(img);
  pic->start = de265_get_image_PTS(img);
  const int w = de265_get_image_width(img, 0), h = de265_get_image_height(img, 0);
  if (w <= 0 || h <= 0 || (int64_t)w * h > kMaxPictureSamples) return true;  // taken, not kept
  const int planes = pic->chroma == kChroma400 ? 1 : 3;
  for (int c = 0; c < planes; ++c) {
    PlaneView v;
    v.data = de265_get_image_plane(img, c, &v.stride);
    v.width = de265_get_image_width(img, c);
    v.height = de265_get_image_height(img, c);
    v.bits = de265_get_bits_per_pixel(img, c);
    if (!CopyPlane(v, &pic->plane[c])) return true;
  }
  *out = std::move(pic);
  return true;
}

// Runs the decoder until it wants input. False means the generation ended; true covers the rest,
// including a decoder replaced after an error.
bool CVelkHEVCDec::DecodePending(uint32_t gen) {
  int stalled = 0;
  for (;;) {
    if (GenerationEnded(gen)) return false;
    int more = 0;
    de265_error err;
    {
      // Locked for one step only: QueueDecoded below can block on a full queue, and other
      // instances need the lock meanwhile.
      CAutoLock d(&s_csDecoder);
      if (!m_decoder) return true;
      err = de265_decode(m_decoder, &more);
    }
    // Every picture ready goes out before the answer is looked at.
    int taken = 0;
    for (;;) {
      std::unique_ptr<DecodedPicture> pic;
      if (!TakePicture(&pic)) break;
      ++taken;
      if (pic && !QueueDecoded(std::move(pic), gen)) return false;
    }
    if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA) return true;
    if (err == DE265_ERROR_IMAGE_BUFFER_FULL) {
      // Pictures taken out make room; a decoder that stays full with none
      // to give is stuck.
      if (taken > 0) {
        stalled = 0;
        continue;
      }
      // Gives up at the 200th fruitless round in a row, after 199 sleeps of 1 ms.
      if (++stalled < 200) {
        Sleep(1);
        continue;
      }
      CreateDecoder();
      return true;
    }
    if (!de265_isOK(err)) {
      CreateDecoder();
      return true;
    }
    if (!more) return true;
  }
}

// ---------------------------------------------------------------------------
// Queues

bool CVelkHEVCDec::GenerationEnded(uint32_t gen) {
  // m_halted is needed besides the number: work that starts after NewGeneration reads the new
  // m_gen and must still be refused until m_halted is cleared.
  CAutoLock q(&m_csQueue);
  return gen != m_gen || m_halted || m_exit;
}

void CVelkHEVCDec::WakeAll() {
  m_evStream.Set();
  for (auto& e : m_evWorker) e.Set();
}

void CVelkHEVCDec::NewGeneration() {
  {
    CAutoLock q(&m_csQueue);
    ++m_gen;
    m_halted = true;
    m_decoded.clear();
    m_converted.clear();
    // Numbers run on instead of restarting: with m_nextSeq at 12, undelivered pictures 9 to 11 are
    // forgotten and 12 is next. m_converting is left alone, since a worker still holding a picture
    // counts it down in Finish.
    m_deliverSeq = m_nextSeq;
  }
  WakeAll();
}

// Blocks the streaming thread while the queue is full, which slows the source down. The tests are
// repeated after each wait because the lock was open meanwhile. A number is given only when the
// picture is queued, so the sequence has no gaps; at a gap Finish would stop delivering.
bool CVelkHEVCDec::QueueDecoded(std::unique_ptr<DecodedPicture> pic, uint32_t gen) {
  CAutoLock q(&m_csQueue);
  for (;;) {
    if (gen != m_gen || m_halted || m_exit) return false;
    if (m_decoded.size() < kDecodedCapacity) break;
    CAutoUnlock u(&m_csQueue);
    m_evStream.Wait();
  }
  pic->seq = m_nextSeq++;
  pic->gen = gen;
  pic->layout = m_queueLayout;
  m_decoded.push_back(std::move(pic));
  for (auto& e : m_evWorker) e.Set();
  return true;
}

int CVelkHEVCDec::CurrentLayout() {
  CAutoLock s(&m_csState);
  if (m_pOutput) {
    const GUID& sub = *m_pOutput->CurrentMediaType().Subtype();
    for (int i = 0; i < kLayoutCount; ++i)
      if (sub == *kLayoutTypes[i].subtype) m_outputIndex = i;
  }
  return m_outputIndex;
}

void CVelkHEVCDec::ConvertLoop(int index) {
  for (;;) {
    std::unique_ptr<DecodedPicture> pic;
    {
      CAutoLock q(&m_csQueue);
      // Pictures in conversion count too, so the two workers cannot both claim the last place.
      // Pictures are taken in sequence, so the one due next is already with a worker or converted
      // before later ones fill the space.
      while (!m_exit && (m_decoded.empty() || m_converted.size() + m_converting >= kConvertedCapacity)) {
        CAutoUnlock u(&m_csQueue);
        m_evWorker[index].Wait();
      }
      if (m_exit) return;
      pic = std::move(m_decoded.front());
      m_decoded.pop_front();
      ++m_converting;
    }
    m_evStream.Set();

    ConvertedPicture out;
    out.seq = pic->seq;
    out.start = pic->start;
    out.layout = pic->layout;
    out.width = pic->plane[0].width;
    out.height = pic->plane[0].height;
    try {
      if (PictureIsConvertible(*pic)) {
        const size_t size = LayoutSize(out.layout, out.width, out.height);
        out.buffer.resize(size);
        ConvertPicture(*pic, out.layout, out.buffer.data());
        out.size = (uint32_t)size;
      } else {
        // A dropped picture still goes to Finish, which needs its number to pass the turn on; the
        // same holds for a failed allocation.
        out.dropped = true;
      }
    } catch (...) {
      out.buffer.clear();
      out.dropped = true;
    }
    const uint32_t gen = pic->gen;
    pic.reset();
    Finish(std::move(out), gen);
  }
}

// Stores the picture and delivers what is due. If 6 is done before 5, its worker finds no 5 and
// leaves; the worker with 5 then sends both. While one worker delivers, the other only stores; the
// deliverer looks again under the lock before clearing m_delivering, so no picture is left behind.
void CVelkHEVCDec::Finish(ConvertedPicture pic, uint32_t gen) {
  CAutoLock q(&m_csQueue);
  --m_converting;
  if (gen != m_gen) {
    for (auto& e : m_evWorker) e.Set();
    return;
  }
  const uint64_t seq = pic.seq;
  m_converted.emplace(seq, std::move(pic));
  if (m_delivering) return;
  // This worker delivers, in order, every picture whose turn has come.
  m_delivering = true;
  for (;;) {
    auto it = m_converted.find(m_deliverSeq);
    if (it == m_converted.end()) break;
    ConvertedPicture next = std::move(it->second);
    m_converted.erase(it);
    const uint32_t g = m_gen;
    for (auto& e : m_evWorker) e.Set();
    {
      // Downstream can block, and NewGeneration needs this lock to end the run.
      CAutoUnlock u(&m_csQueue);
      if (!next.dropped) DeliverPicture(next, g);
    }
    // A new generation has moved the turn on already.
    if (g == m_gen) ++m_deliverSeq;
    m_evStream.Set();
  }
  m_delivering = false;
}

// ---------------------------------------------------------------------------
// Delivery

HRESULT CVelkHEVCDec::DeliverPicture(const ConvertedPicture& pic, uint32_t gen) {
  // Held to the end, so BeginFlush and Stop can wait for a running delivery by taking it. The
  // generation is tested afterwards, since a flush may have come during the wait.
  CAutoLock d(&m_csDeliver);
  if (GenerationEnded(gen)) return S_FALSE;
  if (!m_pOutput || !m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;

  bool reconnect;
  {
    CAutoLock s(&m_csState);
    reconnect = pic.width != m_width || pic.height != m_height || pic.layout != m_negotiatedIndex;
    if (reconnect) {
      // Stored before the reconnection, because BuildMediaType and DecideBufferSize read the size
      // there.
      m_width = pic.width;
      m_height = pic.height;
    }
  }
  if (reconnect) {
    ReconnectOutput(pic.layout);
    CAutoLock s(&m_csState);
    m_negotiatedIndex = pic.layout;
    m_typeChanged = true;
  }

  IMediaSample* sample = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME start = pic.start, stop = pic.start + 1;
  CMediaType mt;
  bool attach;
  {
    CAutoLock s(&m_csState);
    // Measured from the previous delivery: starts of 400000 and 800000 give 400000, which is 40
    // ms.
    m_frameDuration = (double)(start - m_lastStart);
    m_lastStart = start;
    attach = m_typeChanged;
    if (attach) mt = m_pOutput->CurrentMediaType();
  }
  BYTE* data = nullptr;
  hr = sample->GetPointer(&data);
  if (FAILED(hr) || pic.size > (uint32_t)sample->GetSize()) {
    // Too large for the buffers at hand: dropped.
    sample->Release();
    return hr;
  }
  std::memcpy(data, pic.buffer.data(), pic.size);
  sample->SetActualDataLength((LONG)pic.size);
  sample->SetTime(&start, &stop);
  sample->SetMediaTime(nullptr, nullptr);
  sample->SetSyncPoint(TRUE);
  if (attach) {
    sample->SetMediaType(&mt);
    CAutoLock s(&m_csState);
    // Cleared only here, so a sample given up above as too large leaves the type to go with the
    // next one.
    m_typeChanged = false;
  }
  if (GenerationEnded(gen)) {
    sample->Release();
    return S_FALSE;
  }
  hr = m_pOutput->Deliver(sample);
  sample->Release();
  return hr;
}

HRESULT CVelkHEVCDec::ReconnectOutput(int layout) {
  IPin* peer = m_pOutput->GetConnected();
  if (!peer) return VFW_E_NOT_CONNECTED;
  CMediaType mt;
  // Compared with S_OK because VFW_S_NO_MORE_ITEMS is a success code as well.
  if (BuildMediaType(layout, &mt) != S_OK) return E_FAIL;
  // The downstream pin's answers do not stop the change: the type also
  // travels with the next sample.
  peer->QueryAccept(&mt);
  peer->ReceiveConnection(m_pOutput, &mt);
  HRESULT hr;
  {
    CAutoLock s(&m_csState);
    hr = m_pOutput->SetMediaType(&mt);
  }
  if (FAILED(hr)) return E_FAIL;
  IMemInputPin* input = nullptr;
  if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, (void**)&input))) {
    IMemAllocator* alloc = m_pOutput->PeekAllocator();
    if (alloc) {
      ALLOCATOR_PROPERTIES props{};
      if (FAILED(input->GetAllocatorRequirements(&props))) props = ALLOCATOR_PROPERTIES{};
      if (props.cbAlign == 0) props.cbAlign = 1;
      // An allocator takes new properties only while decommitted. PeekAllocator and GetConnected
      // add no reference, so only input is released below.
      alloc->Decommit();
      DecideBufferSize(alloc, &props);
      alloc->Commit();
      input->NotifyAllocator(alloc, FALSE);
    }
    input->Release();
  }
  hr = CompleteConnect(PINDIR_OUTPUT, peer);
  m_pOutput->Active();
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------
// Types and buffers

HRESULT CVelkHEVCDec::CheckInputType(const CMediaType* mtIn) {
  CheckPointer(mtIn, E_POINTER);
  if (*mtIn->Type() == MEDIATYPE_Video && *mtIn->Subtype() == MEDIASUBTYPE_HEVC) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

// Collects the parameter sets of the input type. Each follows a two-byte big-endian length, which
// is replaced by a start code: 00 03 and three bytes become 00 00 00 01 and the same three. A type
// without them empties m_paramSets. Receive hands them to the decoder with the next data.
HRESULT CVelkHEVCDec::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (direction != PINDIR_INPUT) return S_OK;
  std::vector<uint8_t> sets;
  if (*pmt->FormatType() == FORMAT_MPEG2Video && pmt->Format() &&
      pmt->FormatLength() >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
    const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(pmt->Format());
    // The stated header length is limited to what the format block holds. An entry that is empty
    // or runs past the end stops the loop, and the sets before it are kept.
    const size_t room = pmt->FormatLength() - offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    const size_t total = std::min<size_t>(info->cbSequenceHeader, room);
    const uint8_t* p = MPEG2_SEQUENCE_INFO(info);
    for (size_t at = 0; at + 2 <= total;) {
      const size_t n = size_t(p[at]) << 8 | p[at + 1];
      at += 2;
      if (n == 0 || n > total - at) break;
      sets.insert(sets.end(), {0, 0, 0, 1});
      sets.insert(sets.end(), p + at, p + at + n);
      at += n;
    }
  }
  CAutoLock d(&s_csDecoder);
  m_paramSets = std::move(sets);
  m_paramSetsDue = true;
  return S_OK;
}

HRESULT CVelkHEVCDec::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  CheckPointer(mtIn, E_POINTER);
  CheckPointer(mtOut, E_POINTER);
  if (*mtOut->Type() == MEDIATYPE_Video && CheckInputType(mtIn) == S_OK) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVelkHEVCDec::GetMediaType(int iPosition, CMediaType* pMediaType) {
  return BuildMediaType(iPosition, pMediaType);
}

HRESULT CVelkHEVCDec::BuildMediaType(int position, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (position < 0) return E_INVALIDARG;
  if (position >= kLayoutCount) return VFW_S_NO_MORE_ITEMS;
  CAutoLock s(&m_csState);
  CMediaType mt;
  if (m_pOutput && m_pOutput->IsConnected()) mt = m_pOutput->CurrentMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(kLayoutTypes[position].subtype);
  mt.SetFormatType(&FORMAT_VideoInfo2);
  auto* vih = (VIDEOINFOHEADER2*)mt.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER2));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof(*vih));
  const int w = m_width, h = m_height, g = Gcd(w, h);
  vih->rcSource = RECT{0, 0, w, h};
  vih->rcTarget = RECT{0, 0, w, h};
  vih->AvgTimePerFrame = (REFERENCE_TIME)m_frameDuration;
  vih->dwPictAspectRatioX = (DWORD)(w / g);
  vih->dwPictAspectRatioY = (DWORD)(h / g);
  BITMAPINFOHEADER& bmi = vih->bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = w;
  // Positive, which for RGB means bottom-up rows, as ConvertRgb32 writes them.
  bmi.biHeight = h;
  bmi.biPlanes = 1;
  bmi.biBitCount = kLayoutTypes[position].bits;
  bmi.biCompression = kLayoutTypes[position].compression;
  bmi.biSizeImage = (DWORD)((((int64_t)w * bmi.biBitCount + 31) / 32) * 4 * h);
  mt.SetTemporalCompression(FALSE);
  mt.SetSampleSize(1);
  *pmt = mt;
  return S_OK;
}

HRESULT CVelkHEVCDec::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProp, E_POINTER);
  if (!m_pOutput || !m_pOutput->IsConnected()) return E_UNEXPECTED;
  {
    CAutoLock s(&m_csState);
    pProp->cBuffers = 4;
    // Sized for RGB32, the largest layout, so a change of layout at the same size still fits: 1920
    // x 1080 needs 8294400 bytes.
    pProp->cbBuffer = (LONG)((int64_t)m_width * m_height * 4);
  }
  if (pProp->cbAlign <= 0) pProp->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProp, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < pProp->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CVelkHEVCDec::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  if (!pIn || !pOut) return E_NOINTERFACE;
  return E_FAIL;
}

// ---------------------------------------------------------------------------
// Streaming

HRESULT CVelkHEVCDec::Receive(IMediaSample* pSample) {
  try {
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data))) return E_FAIL;
    const LONG length = pSample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    if (data && FAILED(pSample->GetTime(&start, &stop))) start = 0;
    uint32_t gen;
    {
      CAutoLock q(&m_csQueue);
      gen = m_gen;
    }
    const int layout = CurrentLayout();
    {
      CAutoLock q(&m_csQueue);
      m_queueLayout = layout;
    }
    if (!data || length <= 0) {
      DecodePending(gen);
      return S_OK;
    }
    de265_error err = DE265_OK;
    {
      CAutoLock d(&s_csDecoder);
      if (!m_decoder) return S_OK;
      // Parameter sets go in ahead of the data, once for each new decoder or input type. If a push
      // fails, CreateDecoder marks them due again.
      if (m_paramSetsDue && !m_paramSets.empty())
        err = de265_push_data(m_decoder, m_paramSets.data(), int(m_paramSets.size()), start, nullptr);
      m_paramSetsDue = false;
      if (err == DE265_OK) err = de265_push_data(m_decoder, data, length, start, nullptr);
      if (err != DE265_OK) de265_flush_data(m_decoder);
    }
    if (err != DE265_OK) {
      CreateDecoder();
      return S_OK;
    }
    DecodePending(gen);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CVelkHEVCDec::EndOfStream() {
  uint32_t gen;
  {
    CAutoLock q(&m_csQueue);
    gen = m_gen;
  }
  bool drained = false;
  try {
    const int layout = CurrentLayout();
    {
      CAutoLock q(&m_csQueue);
      m_queueLayout = layout;
    }
    {
      CAutoLock d(&s_csDecoder);
      // Tells the decoder that no more input follows, so it also gives out pictures held back for
      // reordering.
      if (m_decoder) de265_flush_data(m_decoder);
    }
    drained = DecodePending(gen);
  } catch (...) {
  }
  // Every picture of this run goes out before the end of stream.
  {
    CAutoLock q(&m_csQueue);
    while (gen == m_gen && !m_halted && !m_exit && m_deliverSeq != m_nextSeq) {
      CAutoUnlock u(&m_csQueue);
      m_evStream.Wait();
    }
  }
  if (GenerationEnded(gen)) return S_OK;
  // The flushed decoder takes nothing more: a fresh one for what follows.
  if (drained) CreateDecoder();
  return CVideoTransformFilter::EndOfStream();
}

// The order prevents a deadlock. NewGeneration frees threads waiting on the queues, and the
// downstream flush frees a blocked delivery; only then can the two empty locks wait for the
// delivery and Receive to finish. After that the old decoder is no longer in use and is replaced.
HRESULT CVelkHEVCDec::BeginFlush() {
  NewGeneration();
  HRESULT hr = m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK;
  { CAutoLock d(&m_csDeliver); }
  { CAutoLock r(&m_csReceive); }
  NewGeneration();
  CreateDecoder();
  (void)hr;
  return S_OK;
}

HRESULT CVelkHEVCDec::EndFlush() {
  {
    CAutoLock q(&m_csQueue);
    m_halted = false;
  }
  return CVideoTransformFilter::EndFlush();
}

HRESULT CVelkHEVCDec::StartStreaming() {
  {
    CAutoLock q(&m_csQueue);
    m_halted = false;
  }
  CAutoLock s(&m_csState);
  // An assumed size until the first picture; one of another size makes DeliverPicture reconnect
  // the output.
  m_width = 1920;
  m_height = 1080;
  return S_OK;
}

STDMETHODIMP CVelkHEVCDec::Run(REFERENCE_TIME tStart) {
  HRESULT hr = CVideoTransformFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  if (m_pOutput && m_pOutput->IsConnected()) m_pOutput->Active();
  CAutoLock s(&m_csState);
  m_width = 1920;
  m_height = 1080;
  return hr;
}

STDMETHODIMP CVelkHEVCDec::Stop() {
  // Ends waits on the queues first. Inactive then decommits the output allocator, which releases a
  // worker waiting for a buffer, so m_csDeliver can be had. m_halted stays set until streaming
  // starts again.
  NewGeneration();
  if (m_pOutput && m_pOutput->IsConnected()) m_pOutput->Inactive();
  { CAutoLock d(&m_csDeliver); }
  HRESULT hr = CVideoTransformFilter::Stop();
  if (SUCCEEDED(hr)) {
    NewGeneration();
    CreateDecoder();
  }
  return hr;
}

}  // namespace VelkHEVCDecoder
