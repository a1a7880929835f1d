// The two input pins: any video and any audio connection, the formats the
// engine understands, the hand-over of every sample and the gates.
#include <cstdio>
#include <cstring>

#include "avi_filter.h"
#include "crash_dump.h"
#include "dvdmedia.h"

namespace vlqavimux {

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* ptrs);

namespace {

constexpr DWORD FourCC(const char* s) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }

// FourCC subtypes share one GUID tail, so taking YUY2's and replacing Data1 gives the subtype of
// another code.
GUID FourCCSubtype(DWORD fcc) {
  GUID g = MEDIASUBTYPE_YUY2;
  g.Data1 = fcc;
  return g;
}

const GUID kYv12Alt = {0x32315659, 0xf072, 0x40ca, {0x82, 0x9d, 0x47, 0xd5, 0xd2, 0x83, 0x54, 0x22}};

// Offset of bmiHeader in VIDEOINFOHEADER2; with the 40-byte bitmap header a block needs at least
// 112 bytes.
constexpr size_t kVih2BmiOffset = 72;
constexpr size_t kVih2Size = kVih2BmiOffset + sizeof(BITMAPINFOHEADER);

}  // namespace

// The caller picks the column by format block: `videoInfo` for FORMAT_VideoInfo, `other` for the
// longer headers. A lower-case divx becomes DIVX in both, while NV12 gives 0 in `other`, which
// leaves the block's own biCompression alone.
DWORD SubtypeFourCC(const GUID& subtype, bool videoInfo) {
  struct Row {
    GUID subtype;
    DWORD videoInfo, other;
  };
  static const Row kTable[] = {
      {FourCCSubtype(FourCC("YUY2")), FourCC("YUY2"), FourCC("YUY2")},
      {FourCCSubtype(FourCC("MJPG")), FourCC("MJPG"), FourCC("MJPG")},
      {kYv12Alt, FourCC("YV12"), FourCC("YV12")},
      {FourCCSubtype(FourCC("YV12")), FourCC("YV12"), FourCC("YV12")},
      {FourCCSubtype(FourCC("H264")), FourCC("H264"), 0},
      {FourCCSubtype(FourCC("h264")), 0, FourCC("H264")},
      {MEDIASUBTYPE_H264, FourCC("H264"), FourCC("H264")},
      {FourCCSubtype(FourCC("DIVX")), FourCC("DIVX"), FourCC("DIVX")},
      {FourCCSubtype(FourCC("divx")), FourCC("DIVX"), FourCC("DIVX")},
      {FourCCSubtype(FourCC("DX50")), FourCC("DX50"), FourCC("DX50")},
      {FourCCSubtype(FourCC("dx50")), FourCC("DX50"), FourCC("DX50")},
      {FourCCSubtype(FourCC("XVID")), FourCC("XVID"), FourCC("XVID")},
      {FourCCSubtype(FourCC("xvid")), FourCC("XVID"), FourCC("XVID")},
      {FourCCSubtype(FourCC("MP4V")), FourCC("MP4V"), FourCC("MP4V")},
      {FourCCSubtype(FourCC("mp4v")), FourCC("MP4V"), FourCC("MP4V")},
      {FourCCSubtype(FourCC("NV12")), FourCC("NV12"), 0},
      {FourCCSubtype(FourCC("NV24")), FourCC("NV24"), 0},
  };
  for (const Row& r : kTable)
    if (r.subtype == subtype) return videoInfo ? r.videoInfo : r.other;
  return 0;
}

void PrepareVideoType(CMediaType* mt, VIDEOINFOHEADER* out, bool* built) {
  *built = false;
  *out = VIDEOINFOHEADER{};
  if (*mt->FormatType() == GUID_NULL) {
    mt->SetFormatType(&FORMAT_VideoInfo);
    BYTE* block = mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    if (block) memset(block, 0, sizeof(VIDEOINFOHEADER));
    *built = true;
  }
  // Read only now, because the allocation above may have replaced the block. If the block is
  // missing or too short, `out` stays zero but for the frame time.
  BYTE* block = mt->Format();
  const ULONG size = mt->FormatLength();
  if (*mt->FormatType() == FORMAT_VideoInfo) {
    if (block && size >= sizeof(VIDEOINFOHEADER)) {
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
      if (DWORD fcc = SubtypeFourCC(*mt->Subtype(), true)) vih->bmiHeader.biCompression = fcc;
      memcpy(out, block, sizeof(VIDEOINFOHEADER));
    }
  } else if (block && size >= kVih2Size) {
    // VIDEOINFOHEADER2 and MPEG2VIDEOINFO begin alike.
    auto* bmi = reinterpret_cast<BITMAPINFOHEADER*>(block + kVih2BmiOffset);
    if (DWORD fcc = SubtypeFourCC(*mt->Subtype(), false)) bmi->biCompression = fcc;
    memcpy(out, block, 48);  // rectangles, bit rates, frame time
    memcpy(&out->bmiHeader, bmi, sizeof(BITMAPINFOHEADER));
  }
  // A zero frame time becomes 33.3 ms in 100 ns units, about 30 frames a second.
  if (out->AvgTimePerFrame == 0) out->AvgTimePerFrame = 333333;
}

// ---------------------------------------------------------------------------

CAviInputPin::CAviInputPin(CVelkAviMuxFilter* pFilter, CCritSec* pLock, CCritSec* pReceiveLock, HRESULT* phr,
                           LPCWSTR pName)
    : CRenderedInputPin(u"input", pFilter, pLock, phr, pName), m_pReceiveLock(pReceiveLock), m_pMux(pFilter) {
  // Manual reset: once open, the gate lets samples through until something closes it. It starts
  // closed, and Run opens it.
  m_gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (m_gate) ResetEvent(m_gate);
  if (!m_gate && phr) *phr = E_OUTOFMEMORY;
}

CAviInputPin::~CAviInputPin() {
  if (m_gate) CloseHandle(m_gate);
}

HRESULT CAviInputPin::Run(REFERENCE_TIME tStart) {
  // A second Run with no Deactivate in between neither restarts the sample count nor opens a gate
  // that flow control has closed.
  if (m_active) return S_OK;
  m_sampleCount = 0;
  m_active = 1;
  m_ended = 0;
  OpenGate();
  return CRenderedInputPin::Run(tStart);
}

STDMETHODIMP CAviInputPin::EndOfStream() {
  // An end that comes between the graph's Pause and Run belongs to the run.
  if (!m_active) m_pMux->WaitForStart();
  // Taken after the wait: holding the receive lock while waiting for Run would stall any other
  // thread that needs it.
  CAutoLock lock(m_pReceiveLock);
  m_pMux->OnEndOfStream(m_stream);
  return S_OK;
}

STDMETHODIMP CAviInputPin::Receive(IMediaSample* pSample) {
  CCrashDumpGuard guard(WriteCrashDump);
  if (!pSample) return E_POINTER;
  // Exceptions must not leave a COM method, so they become HRESULTs; bad_alloc is caught first
  // because it is also a std::exception.
  try {
    return DoReceive(pSample);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

void CAviInputPin::CloseGateWhileFull(bool video) {
  // Close first, ask second. The other way round, a release arriving between the two steps would
  // be wiped out by the reset, and the pin could wait for an opening that has already happened.
  ResetEvent(m_gate);
  if (!m_pMux->Engine().StreamFull(video)) SetEvent(m_gate);
}

// The waits come before the lock, so a pin held at its gate does not keep the receive lock
// meanwhile.
HRESULT CAviInputPin::DoReceive(IMediaSample* pSample) {
  if (m_waitEnabled) {
    Sleep(1);
    WaitForSingleObject(m_gate, INFINITE);
  }
  // Between the graph's Pause and Run the pin still shows the last run's
  // end: wait for this run first.
  if (!m_active) m_pMux->WaitForStart();
  // Samples after the stream's end are dropped with S_OK, so the upstream filter sees no error.
  if (m_ended || !m_active) return S_OK;
  // A count of 0 marks the first sample since Run, which may bring a new format; Hand raises the
  // count afterwards.
  if (m_sampleCount == 0) FirstSampleType(pSample);
  CAutoLock lock(m_pReceiveLock);
  return Hand(pSample);
}

// The pin's sample record for this sample; null when it has no data.
AviMuxSample* CAviInputPin::FillRecord(IMediaSample* pSample, bool key) {
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  const LONG len = pSample->GetActualDataLength();
  if (!data || len <= 0) return nullptr;
  AviMuxSample* rec = m_pMux->SampleRecord(m_stream);
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without a time takes the start of the one before it, which the stream's reused record
  // still holds.
  if (FAILED(pSample->GetTime(&start, &stop))) start = rec->start;
  rec->type = m_stream ? kAviVideo : kAviAudio;
  rec->flags = key ? kAviSampleKey : 0;
  // Points into the media sample without a copy, so it is good only while that sample is held.
  rec->data = data;
  rec->length = uint32_t(len);
  // Saved before `start` is overwritten: after samples at 0 and 333333 the record holds
  // previousStart 0 and start 333333.
  rec->previousStart = rec->start;
  rec->start = start;
  return rec;
}

// ---------------------------------------------------------------------------

CVelkAviVideoInputPin::CVelkAviVideoInputPin(CVelkAviMuxFilter* pFilter, CCritSec* pLock, CCritSec* pReceiveLock,
                                             HRESULT* phr)
    : CAviInputPin(pFilter, pLock, pReceiveLock, phr, u"Video In") {
  m_stream = kAviVideoPin;
}

// PrepareVideoType writes into the type it gets, so the check works on a copy and the offered type
// keeps its format block.
HRESULT CVelkAviVideoInputPin::CheckMediaType(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Video) return E_INVALIDARG;
  // A format whose picture the buffers cannot be sized for is refused.
  CMediaType copy(*pmt);
  VIDEOINFOHEADER vih;
  bool built = false;
  PrepareVideoType(&copy, &vih, &built);
  return CheckVideoFormat(vih);
}

HRESULT CVelkAviVideoInputPin::CompleteConnect(IPin* pReceivePin) {
  m_pinType = m_mt;
  bool built = false;
  // Raised again below only if the type had no format block and a zero one was built; a type on
  // the first sample settles it anew.
  m_pMux->Engine().m_deferredOpen = 0;
  PrepareVideoType(&m_pinType, &m_videoFormat, &built);
  if (built) m_pMux->Engine().m_deferredOpen = 1;
  m_pMux->SetStreamFormat(1, &m_videoFormat);
  return CRenderedInputPin::CompleteConnect(pReceivePin);
}

HRESULT CVelkAviVideoInputPin::BreakConnect() {
  // The filter gets a zeroed header, not null, once the connection is gone.
  m_videoFormat = VIDEOINFOHEADER{};
  m_pMux->SetStreamFormat(1, &m_videoFormat);
  return CRenderedInputPin::BreakConnect();
}

void CVelkAviVideoInputPin::FirstSampleType(IMediaSample* pSample) {
  AM_MEDIA_TYPE* pmt = nullptr;
  // A sample carries a type only when the format changes; otherwise the connection's format and
  // the deferred flag stand.
  if (pSample->GetMediaType(&pmt) != S_OK || !pmt) return;
  CMediaType mt(*pmt);
  DeleteMediaType(pmt);
  bool built = false;
  m_pMux->Engine().m_deferredOpen = 0;
  VIDEOINFOHEADER vih;
  PrepareVideoType(&mt, &vih, &built);
  if (built) m_pMux->Engine().m_deferredOpen = 1;
  if (memcmp(&vih, &m_videoFormat, sizeof vih) != 0) {
    m_pMux->SetStreamFormat(1, &vih);
    m_videoFormat = vih;
  }
}

HRESULT CVelkAviVideoInputPin::Hand(IMediaSample* pSample) {
  uint32_t result = 0;
  HRESULT hr = S_OK;
  // While paused the sample is let go with S_OK, yet it still counts and leaves the gate open, so
  // the graph keeps flowing.
  if (!m_pMux->Paused()) {
    const bool key = pSample->IsSyncPoint() == S_OK || m_pMux->IntraVideo();
    if (AviMuxSample* rec = FillRecord(pSample, key)) {
      result = m_pMux->Engine().Deliver(rec, &hr);
      if (result & kReleaseAudio) m_pMux->PinOf(kAviAudioPin)->OpenGate();
      if (result & kReleaseVideo) OpenGate();
    }
  }
  m_sampleCount++;
  // Opening comes before the block test, so a block bit wins when the engine returns it together
  // with a release.
  OpenGate();
  if (result & kBlockVideo) CloseGateWhileFull(true);
  return hr;
}

// ---------------------------------------------------------------------------

CVelkAviAudioInputPin::CVelkAviAudioInputPin(CVelkAviMuxFilter* pFilter, CCritSec* pLock, CCritSec* pReceiveLock,
                                             HRESULT* phr)
    : CAviInputPin(pFilter, pLock, pReceiveLock, phr, u"Audio In") {
  m_stream = kAviAudioPin;
}

// The WAVEFORMATEX of a type and its extra bytes, empty when the block is
// missing or shorter than it claims.
static std::vector<uint8_t> WaveFormatOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX)) return {};
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  // cbSize counts the bytes after the 18-byte structure: with cbSize 22 the block must hold 40
  // bytes, and one of 30 gives an empty result.
  const size_t size = sizeof(WAVEFORMATEX) + wfx->cbSize;
  if (mt.cbFormat < size) return {};
  return std::vector<uint8_t>(mt.pbFormat, mt.pbFormat + size);
}

HRESULT CVelkAviAudioInputPin::CheckMediaType(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Audio) return E_INVALIDARG;
  const std::vector<uint8_t> wfx = WaveFormatOf(*pmt);
  // A type without a readable block is still accepted; CompleteConnect then passes null as its
  // format.
  if (!wfx.empty()) return CheckAudioFormat(*reinterpret_cast<const WAVEFORMATEX*>(wfx.data()));
  return S_OK;
}

HRESULT CVelkAviAudioInputPin::CompleteConnect(IPin* pReceivePin) {
  m_pinType = m_mt;
  m_audioFormat = WaveFormatOf(m_pinType);
  m_pMux->SetStreamFormat(0, m_audioFormat.empty() ? nullptr : m_audioFormat.data());
  return CRenderedInputPin::CompleteConnect(pReceivePin);
}

HRESULT CVelkAviAudioInputPin::BreakConnect() {
  // Clearing the structure also zeroes cbSize, so the block reads as one with no extra bytes,
  // whatever still follows it.
  if (!m_audioFormat.empty()) memset(m_audioFormat.data(), 0, sizeof(WAVEFORMATEX));
  m_pMux->SetStreamFormat(0, m_audioFormat.empty() ? nullptr : m_audioFormat.data());
  return CRenderedInputPin::BreakConnect();
}

void CVelkAviAudioInputPin::FirstSampleType(IMediaSample* pSample) {
  AM_MEDIA_TYPE* pmt = nullptr;
  if (pSample->GetMediaType(&pmt) != S_OK || !pmt) return;
  // Only the common length is compared: 18 bytes against 40 looks at the first 18. A length of 0
  // leaves nothing to compare and counts as a difference.
  const ULONG n = std::min(pmt->cbFormat, m_pinType.FormatLength());
  const bool differs = n == 0 || !pmt->pbFormat || !m_pinType.Format() || memcmp(pmt->pbFormat, m_pinType.Format(), n) != 0;
  if (differs) {
    m_audioFormat = WaveFormatOf(*pmt);
    if (!m_audioFormat.empty()) m_pMux->SetStreamFormat(0, m_audioFormat.data());
  }
  DeleteMediaType(pmt);
}

HRESULT CVelkAviAudioInputPin::Hand(IMediaSample* pSample) {
  uint32_t result = 0;
  HRESULT hr = S_OK;
  if (!m_pMux->Paused()) {
    // Copied because FillRecord overwrites this same record.
    const AviMuxSample before = *m_pMux->SampleRecord(kAviAudioPin);
    if (AviMuxSample* rec = FillRecord(pSample, pSample->IsSyncPoint() == S_OK)) {
      const int64_t oldStart = before.start, oldPrevious = before.previousStart;
      result = m_pMux->Engine().Deliver(rec, &hr);
      // When the result is this bit alone, the record's times go back to what they were. With
      // start 200 and previousStart 100, a sample at 300 makes them 300 and 200; they return to
      // 200 and 100, so a next sample at 400 gets previousStart 200.
      if (result == kReleaseVideo) {
        rec->start = oldStart;
        rec->previousStart = oldPrevious;
      }
      if (result & kReleaseAudio) OpenGate();
      if (result & kReleaseVideo) m_pMux->PinOf(kAviVideoPin)->OpenGate();
    }
  }
  m_sampleCount++;
  OpenGate();
  if (result & kBlockAudio) CloseGateWhileFull(false);
  return hr;
}

}  // namespace vlqavimux
