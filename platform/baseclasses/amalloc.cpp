// Media samples and the allocators that recycle them.
#include <cstdlib>
#include <cstring>
#include <new>

#include "amfilter.h"
#include "uuids.h"
#include "vfwmsgs.h"

// ---------------------------------------------------------------------------
// CMediaSample

CMediaSample::CMediaSample(LPCTSTR, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_dwFlags(0),
      m_dwTypeSpecificFlags(0),
      m_pBuffer(pBuffer),
      m_lActual(length),
      m_cbBuffer(length),
      m_pAllocator(pAllocator),
      m_pNext(NULL),
      m_Start(0),
      m_End(0),
      m_MediaStart(0),
      m_MediaEnd(0),
      m_pMediaType(NULL),
      m_dwStreamId(AM_STREAM_MEDIA),
      m_cRef(0) {
  // The constructor can only report a bad length through phr; the object exists all the same, so
  // the creator has to check.
  if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_IUnknown)
    return GetInterface(static_cast<IMediaSample2*>(this), ppv);
  *ppv = NULL;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }

// The last release does not delete the sample but hands it back to its allocator for reuse. The
// flags, stream id and attached type are reset first, so that the next user of the buffer doesn't
// inherit them.
STDMETHODIMP_(ULONG) CMediaSample::Release() {
  LONG lRef = InterlockedDecrement(&m_cRef);
  if (lRef == 0) {
    if (m_dwFlags & Sample_TypeChanged) SetMediaType(NULL);
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    // The allocator may delete this sample inside the call when a decommit was waiting for it. No
    // member may be touched afterwards, which is why the count is returned from a local.
    m_pAllocator->ReleaseBuffer(this);
  }
  return (ULONG)lRef;
}

// Points the sample at memory it does not own; the destructor never frees the buffer. The whole
// capacity counts as valid data until SetActualDataLength says otherwise.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = m_pBuffer;
  return NOERROR;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

// Start and stop are valid separately. With only a start time the stop is reported as start + 1,
// and the success code VFW_S_NO_STOP_TIME tells callers that it is made up. Without a start time
// neither output is written.
STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if (!(m_dwFlags & Sample_StopValid)) {
    if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_Start;
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeStart = m_Start;
  *pTimeEnd = m_End;
  return NOERROR;
}

// A null start clears both times, even when a stop is passed. A null stop keeps the start and
// marks the stop as unset.
STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == NULL) {
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
  } else if (pTimeEnd == NULL) {
    m_Start = *pTimeStart;
    m_dwFlags |= Sample_TimeValid;
    m_dwFlags &= ~Sample_StopValid;
  } else {
    m_Start = *pTimeStart;
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_TimeValid | Sample_StopValid;
  }
  return NOERROR;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  if (bIsSyncPoint)
    m_dwFlags |= Sample_SyncPoint;
  else
    m_dwFlags &= ~Sample_SyncPoint;
  return NOERROR;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
  if (bIsPreroll)
    m_dwFlags |= Sample_Preroll;
  else
    m_dwFlags &= ~Sample_Preroll;
  return NOERROR;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lActual) {
  // The valid length may be anything from zero to the buffer's capacity; a refused value leaves
  // the old length in place.
  if (lActual > m_cbBuffer || lActual < 0) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = lActual;
  return NOERROR;
}

// Returns a copy that the caller must free with DeleteMediaType. S_FALSE with a null pointer means
// that the format did not change with this sample.
STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  CheckPointer(ppMediaType, E_POINTER);
  if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) {
    *ppMediaType = NULL;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? NOERROR : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  // Passing the sample's own type back must be caught here, since the next step would delete it
  // before it could be copied.
  if (pMediaType && pMediaType == m_pMediaType) return NOERROR;
  DeleteMediaType(m_pMediaType);
  m_pMediaType = NULL;
  if (!pMediaType) {
    m_dwFlags &= ~Sample_TypeChanged;
    return NOERROR;
  }
  m_pMediaType = CreateMediaType(pMediaType);
  // The old type is gone by now, so a failed copy has to clear the flag too. Otherwise the flag
  // would announce a type that isn't there.
  if (!m_pMediaType) {
    m_dwFlags &= ~Sample_TypeChanged;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= Sample_TypeChanged;
  return NOERROR;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscont) {
  if (bDiscont)
    m_dwFlags |= Sample_Discontinuity;
  else
    m_dwFlags &= ~Sample_Discontinuity;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaStart + m_MediaEnd;
  return NOERROR;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == NULL) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return NOERROR;
  }
  CheckPointer(pTimeEnd, E_POINTER);
  m_MediaStart = *pTimeStart;
  // Stores the distance from the start: a range of 100 to 130 is kept as 100 and 30, which
  // GetMediaTime turns back into 100 and 130.
  m_MediaEnd = (LONG)(*pTimeEnd - *pTimeStart);
  m_dwFlags |= Sample_MediaTimeValid;
  return NOERROR;
}

// True when the first cb bytes of the record cover `field`.
#define VELK_HAS_FIELD(field, cb) \
  (offsetof(AM_SAMPLE2_PROPERTIES, field) + sizeof(((AM_SAMPLE2_PROPERTIES*)0)->field) <= (cb))

// Builds the full record and copies only as many leading bytes as the caller has room for, with
// cbData telling how many. pMediaType and pbBuffer are the sample's own pointers, not copies, so
// the caller must not free them or use them after releasing the sample.
STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  CheckPointer(pbProperties, E_POINTER);
  AM_SAMPLE2_PROPERTIES Props;
  Props.cbData = cbProperties < sizeof(Props) ? cbProperties : (DWORD)sizeof(Props);
  // The record has no media times, so the flag for them is kept private to the sample.
  Props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
  Props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  Props.lActual = m_lActual;
  Props.tStart = m_Start;
  Props.tStop = m_End;
  Props.dwStreamId = m_dwStreamId;
  Props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : NULL;
  Props.pbBuffer = m_pBuffer;
  Props.cbBuffer = m_cbBuffer;
  memcpy(pbProperties, &Props, Props.cbData);
  return S_OK;
}

// Applies the fields that fit completely into the caller's cbProperties bytes and leaves the
// others as they were. The size comes from the argument, not from cbData. The buffer pointer and
// capacity in the record are not taken over.
STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  CheckPointer(pbProperties, E_POINTER);
  AM_SAMPLE2_PROPERTIES Props;
  memset(&Props, 0, sizeof(Props));
  memcpy(&Props, pbProperties, cbProperties < sizeof(Props) ? cbProperties : sizeof(Props));
  // The flags decide how the rest is read, so a record too short to hold them is refused. An empty
  // one is accepted and changes nothing.
  if (!VELK_HAS_FIELD(dwSampleFlags, cbProperties)) return cbProperties ? E_INVALIDARG : S_OK;

  // The media type is only touched when the record covers it.
  if (VELK_HAS_FIELD(pMediaType, cbProperties)) {
    HRESULT hr = SetMediaType((Props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) ? Props.pMediaType : NULL);
    if (FAILED(hr)) return hr;
  }
  if (VELK_HAS_FIELD(dwTypeSpecificFlags, cbProperties)) m_dwTypeSpecificFlags = Props.dwTypeSpecificFlags;
  // Two flags are not taken from the record: the media time flag, which GetProperties hides, and
  // the type flag, which SetMediaType has just set to match the stored type. The other valid flags
  // are replaced as a whole, so a bit missing from the record is cleared.
  DWORD keep = m_dwFlags & (Sample_MediaTimeValid | Sample_TypeChanged);
  m_dwFlags = (Props.dwSampleFlags & (Sample_ValidFlags & ~(Sample_MediaTimeValid | Sample_TypeChanged))) | keep;
  if (VELK_HAS_FIELD(lActual, cbProperties)) {
    if (Props.lActual < 0 || Props.lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = Props.lActual;
  }
  if (VELK_HAS_FIELD(tStart, cbProperties)) m_Start = Props.tStart;
  if (VELK_HAS_FIELD(tStop, cbProperties)) m_End = Props.tStop;
  if (VELK_HAS_FIELD(dwStreamId, cbProperties)) m_dwStreamId = Props.dwStreamId;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseAllocator

void CBaseAllocator::CSampleList::Remove(CMediaSample* pSample) {
  // Walks the links rather than the samples, so the head needs no special case. A sample that is
  // not on the list leaves the list and its count untouched.
  CMediaSample** pp = &m_List;
  while (*pp && *pp != pSample) pp = &(*pp)->m_pNext;
  if (*pp) {
    *pp = pSample->m_pNext;
    m_nOnList--;
  }
}

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent,
                               BOOL fEnableReleaseCallback)
    : CUnknown(pName, pUnk),
      m_hSem(NULL),
      m_lWaiting(0),
      m_lCount(0),
      m_lAllocated(0),
      m_lSize(0),
      m_lAlignment(0),
      m_lPrefix(0),
      m_bChanged(FALSE),
      m_bCommitted(FALSE),
      m_bDecommitInProgress(FALSE),
      m_pNotify(NULL),
      m_fEnableReleaseCallback(fEnableReleaseCallback) {
  if (bEvent) {
    // The semaphore starts at zero, so a wait blocks until NotifySample releases it.
    m_hSem = CreateSemaphoreW(NULL, 0, 0x7FFFFFFF, NULL);
    if (m_hSem == NULL && phr) *phr = E_OUTOFMEMORY;
  }
}

// Frees no samples: a derived class must do that in its own destructor, because a virtual Free
// called from here would no longer reach it.
CBaseAllocator::~CBaseAllocator() {
  if (m_pNotify) m_pNotify->Release();
  if (m_hSem) CloseHandle(m_hSem);
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Both ids get the same pointer, since the callback interface extends IMemAllocator. The
  // callback id is only answered when the constructor enabled it.
  if (riid == IID_IMemAllocator || (riid == IID_IMemAllocatorCallbackTemp && m_fEnableReleaseCallback))
    return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  CheckPointer(pActual, E_POINTER);
  CAutoLock cObjectLock(this);
  memset(pActual, 0, sizeof(*pActual));
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // Samples that are still out use the old layout, so the properties can't change until all have
  // come home.
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  *pActual = *pRequest;
  m_lSize = pRequest->cbBuffer;
  m_lCount = pRequest->cBuffers;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  // Makes the next Alloc rebuild the buffers even if a full set is on the free list.
  m_bChanged = TRUE;
  return NOERROR;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pActual, E_POINTER);
  CAutoLock cObjectLock(this);
  pActual->cbBuffer = m_lSize;
  pActual->cBuffers = m_lCount;
  pActual->cbAlign = m_lAlignment;
  pActual->cbPrefix = m_lPrefix;
  return NOERROR;
}

// Checks the settings and tells the derived class what to do: S_OK means build the buffers,
// S_FALSE means that the present ones still fit. It allocates nothing itself.
HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  // Nothing to do when the buffers are there and unchanged.
  if (m_lFree.GetCount() == m_lAllocated && m_lAllocated > 0 && !m_bChanged) return S_FALSE;
  return NOERROR;
}

STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock cObjectLock(this);
  if (m_bCommitted) return NOERROR;
  m_bCommitted = TRUE;
  // A decommit that still waits for samples is simply undone.
  if (m_bDecommitInProgress) {
    // The reference from the earlier commit has not been released in this case, so returning
    // before AddRef keeps the count balanced.
    m_bDecommitInProgress = FALSE;
    return NOERROR;
  }
  HRESULT hr = Alloc();
  if (FAILED(hr)) {
    m_bCommitted = FALSE;
    return hr;
  }
  // Held while committed.
  AddRef();
  return NOERROR;
}

// Frees the buffers at once if all samples are home. If not, it only marks the decommit as
// pending, and the ReleaseBuffer call that returns the last sample finishes it. With 4 allocated
// and 3 free, the buffers stay until the fourth returns.
STDMETHODIMP CBaseAllocator::Decommit() {
  BOOL bRelease = FALSE;
  {
    CAutoLock cObjectLock(this);
    if (!m_bCommitted) {
      if (!m_bDecommitInProgress) return NOERROR;
    }
    m_bCommitted = FALSE;
    if (m_lFree.GetCount() < m_lAllocated) {
      m_bDecommitInProgress = TRUE;
    } else {
      m_bDecommitInProgress = FALSE;
      Free();
      bRelease = TRUE;
    }
    // Waiters wake up and find the allocator decommitted.
    NotifySample();
  }
  // Has to happen outside the lock: this may be the last reference, and the lock is part of the
  // object being destroyed.
  if (bRelease) Release();
  return NOERROR;
}

// Takes the first free sample, or waits for one unless AM_GBF_NOWAIT is set. The two time
// arguments are ignored. The loop tests the committed state again after each wake-up, so a
// Decommit ends the wait with VFW_E_NOT_COMMITTED.
STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = NULL;
  CMediaSample* pSample = NULL;
  for (;;) {
    {
      CAutoLock cObjectLock(this);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      pSample = m_lFree.RemoveHead();
      if (pSample == NULL) {
        if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        // Registered under the same lock as the failed lookup, so a sample returned in between
        // can't go unnoticed. The wait itself is outside the lock, or ReleaseBuffer could never
        // get in.
        SetWaiting();
      }
    }
    if (pSample) break;
    WaitForSingleObject(m_hSem, INFINITE);
  }
  // Samples on the free list have a count of zero; this sets the caller's single reference
  // directly.
  pSample->m_cRef = 1;
  *ppBuffer = pSample;
  return NOERROR;
}

// Reached from CMediaSample::Release when a sample's count drops to zero. It puts the sample on
// the free list, wakes waiters, and completes a pending decommit if this was the last one out.
STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  BOOL bRelease = FALSE;
  IMemAllocatorNotifyCallbackTemp* pNotify = NULL;
  {
    CAutoLock cal(this);
    m_lFree.Add(static_cast<CMediaSample*>(pSample));
    if (m_lWaiting != 0) NotifySample();
    if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
      // Deletes the samples, including the one just passed in, so pSample must not be used below.
      Free();
      m_bDecommitInProgress = FALSE;
      bRelease = TRUE;
    }
    if (m_pNotify) {
      // The callback runs after the lock is dropped, so that it may call back into the allocator.
      // The extra reference keeps it alive if SetNotify replaces it meanwhile.
      pNotify = m_pNotify;
      pNotify->AddRef();
    }
  }
  if (pNotify) {
    pNotify->NotifyRelease();
    pNotify->Release();
  }
  if (bRelease) Release();
  return NOERROR;
}

// Call with the lock held. It releases one count for each registered waiter and resets the number;
// woken threads that find no sample register again in GetBuffer.
void CBaseAllocator::NotifySample() {
  if (m_lWaiting != 0 && m_hSem) {
    ReleaseSemaphore(m_hSem, m_lWaiting, 0);
    m_lWaiting = 0;
  }
}

STDMETHODIMP CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) {
  CAutoLock lck(this);
  // Taking the new reference first keeps the object alive when the same callback is set again.
  if (pNotify) pNotify->AddRef();
  if (m_pNotify) m_pNotify->Release();
  m_pNotify = pNotify;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetFreeCount(LONG* plBuffersFree) {
  CheckPointer(plBuffersFree, E_POINTER);
  CAutoLock cObjectLock(this);
  *plBuffersFree = m_lCount - m_lAllocated + m_lFree.GetCount();
  return NOERROR;
}

// ---------------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, TRUE), m_pBuffer(NULL) {}

// Calls ReallyFree directly because virtual dispatch to a further derived Free no longer works in
// a destructor.
CMemAllocator::~CMemAllocator() { ReallyFree(); }

CUnknown* CALLBACK CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CheckNewInstance(new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), pUnk, phr), phr);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  CheckPointer(pActual, E_POINTER);
  CAutoLock cObjectLock(this);
  memset(pActual, 0, sizeof(*pActual));
  // The alignment must be a power of two no larger than a 64 KiB block.
  LONG align = pRequest->cbAlign;
  // A power of two shares no bits with itself minus one: 16 & 15 is 0, while 12 & 11 is 8 and is
  // refused.
  if (align <= 0 || (align & (align - 1)) != 0 || align > 65536) return VFW_E_BADALIGN;
  // Zero counts and sizes pass here but make a later Commit fail with VFW_E_SIZENOTSET.
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  // Round prefix + buffer up to the alignment.
  LONGLONG lSize = (LONGLONG)pRequest->cbBuffer + pRequest->cbPrefix;
  LONGLONG lRemainder = lSize % align;
  // The padding goes to the buffer, not the prefix. For a buffer of 1000, a prefix of 4 and an
  // alignment of 16, 1004 becomes 1008 and the reported buffer size is 1004.
  if (lRemainder != 0) lSize = lSize - lRemainder + align;
  if (lSize - pRequest->cbPrefix > 0x7FFFFFFF) return E_OUTOFMEMORY;
  pActual->cbBuffer = m_lSize = (LONG)(lSize - pRequest->cbPrefix);
  pActual->cBuffers = m_lCount = pRequest->cBuffers;
  pActual->cbAlign = m_lAlignment = align;
  pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  return NOERROR;
}

// Gets one block for all buffers and cuts it into samples. Commit calls it with the lock already
// held, so the lock must be recursive.
HRESULT CMemAllocator::Alloc() {
  CAutoLock lck(this);
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE && m_pBuffer) return NOERROR;
  if (m_pBuffer) ReallyFree();

  LONGLONG lAlignedSize = (LONGLONG)m_lSize + m_lPrefix;
  if (m_lAlignment > 1) {
    LONGLONG lRemainder = lAlignedSize % m_lAlignment;
    if (lRemainder != 0) lAlignedSize += m_lAlignment - lRemainder;
  }
  LONGLONG total = lAlignedSize * m_lCount;
  // The product is computed in 64 bits and limited to 1 << 40 bytes before it is narrowed to
  // size_t.
  if (total <= 0 || total > ((LONGLONG)1 << 40)) return E_OUTOFMEMORY;
  // aligned_alloc needs a supported alignment and a size that is a multiple of it. Small
  // alignments are therefore raised to the size of a pointer and the total is rounded up: with
  // 8-byte pointers, 3012 bytes become 3016.
  size_t align = m_lAlignment < (LONG)sizeof(void*) ? sizeof(void*) : (size_t)m_lAlignment;
  size_t bytes = (size_t)total;
  if (bytes % align) bytes += align - bytes % align;
  m_pBuffer = static_cast<LPBYTE>(aligned_alloc(align, bytes));
  if (!m_pBuffer) return E_OUTOFMEMORY;

  LPBYTE pNext = m_pBuffer;
  // m_lAllocated grows with each sample put on the list, so the two agree even if an allocation
  // fails halfway. Each sample's pointer starts after its prefix, which lies in front of the data.
  for (; m_lAllocated < m_lCount; m_lAllocated++, pNext += lAlignedSize) {
    CMediaSample* pSample =
        new (std::nothrow) CMediaSample(NAME("Default memory media sample"), this, &hr, pNext + m_lPrefix, m_lSize);
    if (!pSample) return E_OUTOFMEMORY;
    m_lFree.Add(pSample);
  }
  m_bChanged = FALSE;
  return NOERROR;
}

void CMemAllocator::Free() { ReallyFree(); }

// Deletes only samples on the free list and then the block they point into, so all samples must be
// home. Decommit and ReleaseBuffer call Free only when that is so. Calling it twice does no harm.
void CMemAllocator::ReallyFree() {
  CMediaSample* pSample;
  while ((pSample = m_lFree.RemoveHead()) != NULL) delete pSample;
  m_lAllocated = 0;
  if (m_pBuffer) {
    free(m_pBuffer);
    m_pBuffer = NULL;
  }
}

STDAPI CreateMemoryAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  *ppAllocator = NULL;
  HRESULT hr = S_OK;
  CMemAllocator* pAlloc = new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), NULL, &hr);
  if (!pAlloc) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pAlloc;
    return hr;
  }
  // The reference taken by this query belongs to the caller.
  return pAlloc->NonDelegatingQueryInterface(IID_IMemAllocator, (void**)ppAllocator);
}
