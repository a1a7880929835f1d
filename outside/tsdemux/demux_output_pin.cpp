// Output pins of the demultiplexer: the one media type they were made
// with, their PID map, and delivery of what the filter assembles for them.
#include <algorithm>
#include <cstring>
#include <new>

#include "nal_units.h"
#include "ts_demux.h"

namespace velktsdemux {

namespace {

constexpr size_t kMaxMapEntries = 256;

// How far a cut in an H.264 unit may move back from the buffer's end.
constexpr size_t kMaxCutShift = 64;

// Bytes of `data` that go in a piece of at most `room` bytes. A piece of
// H.264 after the first must not begin with a start code, so that nobody
// takes it for a unit of its own: the cut moves back to a byte that is
// not one.
size_t PieceSize(const uint8_t* data, size_t size, size_t room, bool h264) {
  if (size <= room || !h264) return std::min(size, room);
  size_t code = 0;
  for (size_t n = room; n + kMaxCutShift > room && n > 0; --n)
    if (velkbits::NextStartCode(data + n, size - n, 0, &code) != 0) return n;
  return room;
}

// A copy of a pin's PID map.
class CEnumPIDMap : public CEnumBase<IEnumPIDMap> {
 public:
  explicit CEnumPIDMap(std::vector<PID_MAP> map, size_t pos = 0) : m_map(std::move(map)), m_pos(pos) {}

  STDMETHODIMP Next(ULONG cRequest, PID_MAP* pPIDMap, ULONG* pcReceived) override {
    if (!pPIDMap || (cRequest > 1 && !pcReceived)) return E_POINTER;
    ULONG n = 0;
    while (n < cRequest && m_pos < m_map.size()) pPIDMap[n++] = m_map[m_pos++];
    if (pcReceived) *pcReceived = n;
    return n == cRequest ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cRecords) override {
    const size_t left = m_map.size() - m_pos;
    if (cRecords > left) {
      m_pos = m_map.size();
      return S_FALSE;
    }
    m_pos += cRecords;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    m_pos = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPIDMap** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    try {
      *ppEnum = new CEnumPIDMap(m_map, m_pos);
    } catch (...) {
      *ppEnum = nullptr;
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  std::vector<PID_MAP> m_map;
  size_t m_pos;
};

}  // namespace

CDemuxOutputPin::CDemuxOutputPin(CVelkMpeg2Demux* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                                 const CMediaType& mt)
    : CBaseOutputPin(NAME("Mpeg2 demux output"), pFilter, pLock, phr, pName) {
  HRESULT hr = m_offered.Set(mt);
  if (FAILED(hr) && phr) *phr = hr;
  m_kind = KindOf(m_offered);
}

CVelkMpeg2Demux* CDemuxOutputPin::demux() { return static_cast<CVelkMpeg2Demux*>(m_pFilter); }

STDMETHODIMP CDemuxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMPEG2PIDMap) return GetInterface(static_cast<IMPEG2PIDMap*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

StreamKind CDemuxOutputPin::KindOf(const CMediaType& mt) {
  if (mt.majortype == MEDIATYPE_Video &&
      (mt.subtype == MEDIASUBTYPE_H264 || mt.subtype == MEDIASUBTYPE_H264_FOURCC))
    return StreamKind::kH264;
  if (mt.majortype == MEDIATYPE_Audio) {
    if (mt.subtype == MEDIASUBTYPE_RAW_AAC1 || mt.subtype == MEDIASUBTYPE_MPEG_ADTS_AAC) return StreamKind::kAdts;
    return StreamKind::kAudio;
  }
  return StreamKind::kOther;
}

// The offered type, or one that differs from it only in the format block.
HRESULT CDemuxOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (pmt->majortype != m_offered.majortype || pmt->subtype != m_offered.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
  if (m_offered.formattype != GUID_NULL && pmt->formattype != m_offered.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CDemuxOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  CAutoLock lock(m_pLock);
  return pmt->Set(m_offered);
}

HRESULT CDemuxOutputPin::SetOfferedType(const CMediaType& mt) {
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = m_offered.Set(mt);
  if (FAILED(hr)) return hr;
  m_kind = KindOf(m_offered);
  IncrementTypeVersion();
  return S_OK;
}

// Each buffer holds a whole access unit of most streams (bigger units are
// cut over several samples; the pieces after the first have no time, no
// sync point and, in H.264, no start code at their beginning). There are many, since everything comes from one
// thread: a consumer that holds video while it waits for audio must not
// stall the stream that brings the audio.
HRESULT CDemuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  ALLOCATOR_PROPERTIES want = *pRequest;
  LONG count = 16, size = 65536;
  if (m_offered.majortype == MEDIATYPE_Video) {
    count = 32;
    size = 1 << 20;
  } else if (m_offered.majortype == MEDIATYPE_Audio) {
    count = 128;
    size = 16384;  // an ADTS frame is under 8 KiB
  } else if (m_offered.majortype == MEDIATYPE_MPEG2_SECTIONS) {
    size = LONG(velkbits::kPsiMaxSectionSize);
  }
  want.cBuffers = std::max(want.cBuffers, count);
  want.cbBuffer = std::max(want.cbBuffer, size);
  want.cbAlign = std::max<LONG>(want.cbAlign, 1);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer > 0 && actual.cBuffers > 0 ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------
// PID map

STDMETHODIMP CDemuxOutputPin::MapPID(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT content) {
  if (!pulPID) return E_POINTER;
  if (culPID == 0 || culPID > kMaxMapEntries) return E_INVALIDARG;
  if (content < MEDIA_TRANSPORT_PACKET || content > MEDIA_TRANSPORT_PAYLOAD) return E_INVALIDARG;
  for (ULONG i = 0; i < culPID; i++)
    if (pulPID[i] >= velkbits::kTsPidCount) return E_INVALIDARG;
  CAutoLock lock(demux()->MapLock());
  bool changed = false;
  HRESULT hr = S_OK;
  for (ULONG i = 0; i < culPID; i++) {
    const bool present = std::any_of(m_map.begin(), m_map.end(), [&](const PID_MAP& m) {
      return m.ulPID == pulPID[i] && m.MediaSampleContent == content;
    });
    if (present) continue;
    if (m_map.size() >= kMaxMapEntries) {
      hr = E_OUTOFMEMORY;  // the PIDs before stay mapped
      break;
    }
    try {
      m_map.push_back(PID_MAP{pulPID[i], content});
    } catch (...) {
      hr = E_OUTOFMEMORY;
      break;
    }
    changed = true;
  }
  if (changed) demux()->MapsChanged();
  return hr;
}

STDMETHODIMP CDemuxOutputPin::UnmapPID(ULONG culPID, ULONG* pulPID) {
  if (!pulPID) return E_POINTER;
  if (culPID == 0 || culPID > kMaxMapEntries) return E_INVALIDARG;
  CAutoLock lock(demux()->MapLock());
  const size_t before = m_map.size();
  for (ULONG i = 0; i < culPID; i++)
    m_map.erase(std::remove_if(m_map.begin(), m_map.end(), [&](const PID_MAP& m) { return m.ulPID == pulPID[i]; }),
                m_map.end());
  if (m_map.size() != before) demux()->MapsChanged();
  return S_OK;
}

STDMETHODIMP CDemuxOutputPin::EnumPIDMap(IEnumPIDMap** ppEnum) {
  if (!ppEnum) return E_POINTER;
  try {
    CAutoLock lock(demux()->MapLock());
    *ppEnum = new CEnumPIDMap(m_map);
  } catch (...) {
    *ppEnum = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Delivery

HRESULT CDemuxOutputPin::DeliverUnit(const uint8_t* data, size_t size, const REFERENCE_TIME* start,
                                     const REFERENCE_TIME* stop, bool sync) {
  if (!IsConnected() || !m_pAllocator || !size) return S_FALSE;
  bool first = true;
  while (size > 0) {
    IMediaSample* s = nullptr;
    HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr) || !s) return FAILED(hr) ? hr : E_FAIL;
    BYTE* out = nullptr;
    const long room = s->GetSize();
    if (FAILED(s->GetPointer(&out)) || !out || room <= 0) {
      s->Release();
      return E_FAIL;
    }
    const size_t n = PieceSize(data, size, size_t(room), m_kind == StreamKind::kH264);
    memcpy(out, data, n);
    s->SetActualDataLength(long(n));
    REFERENCE_TIME t0 = first && start ? *start : 0, t1 = first && stop ? *stop : 0;
    s->SetTime(first && start ? &t0 : nullptr, first && start && stop ? &t1 : nullptr);
    s->SetSyncPoint(first && sync);
    s->SetDiscontinuity(m_discontinuity);
    m_discontinuity = false;
    hr = Deliver(s);
    s->Release();
    if (hr != S_OK) return hr;
    demux()->CountDelivered();
    data += n;
    size -= n;
    first = false;
  }
  return S_OK;
}

void CDemuxOutputPin::Queue(const uint8_t* data, size_t size) {
  try {
    m_queued.insert(m_queued.end(), data, data + size);
  } catch (...) {
    return;  // dropped
  }
  if (m_queued.size() >= 65536) FlushQueued();
}

void CDemuxOutputPin::FlushQueued() {
  if (m_queued.empty()) return;
  DeliverUnit(m_queued.data(), m_queued.size(), nullptr, nullptr, false);
  m_queued.clear();
}

void CDemuxOutputPin::ResetStreaming() {
  m_queued.clear();
  m_discontinuity = true;
}

}  // namespace velktsdemux
