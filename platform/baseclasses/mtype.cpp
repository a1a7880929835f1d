/*
 * Implements a media type that owns its format block and holds a reference on pUnk, along with
 * free functions doing the same for plain AM_MEDIA_TYPE structures. Constructors first bring the
 * structure to an empty state and then copy, Set frees the old contents before copying, and the
 * destructor frees. Format blocks come from CoTaskMemAlloc throughout, so either kind of type can
 * be released by FreeMediaType. The pointer and length of the block must change together.
 */
#include "mtype.h"

#include <cstring>

#include "combase.h"
#include "uuids.h"

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
  InitMediaType();
  majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) {
  InitMediaType();
  HRESULT hr = CopyMediaType(this, &rt);
  // Written only on failure, so the caller must preset its HRESULT. After a failed copy the object
  // has no block and no pUnk, and can be destroyed normally.
  if (FAILED(hr) && phr) *phr = hr;
}

// Without this constructor the generated copy would share pbFormat, and both destructors would
// free it.
CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

// Sample size, the two flags and pUnk take no part in the comparison.
BOOL CMediaType::operator==(const CMediaType& rt) const {
  return IsEqualGUID(majortype, rt.majortype) && IsEqualGUID(subtype, rt.subtype) &&
         IsEqualGUID(formattype, rt.formattype) && cbFormat == rt.cbFormat &&
         (cbFormat == 0 || (pbFormat && rt.pbFormat && memcmp(pbFormat, rt.pbFormat, cbFormat) == 0));
}

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  // Must precede the free, which would otherwise empty the source as well.
  if (&rt == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr)) {
    // The old contents are gone by now, so a failure leaves an empty type, not the previous one.
    InitMediaType();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

BOOL CMediaType::SetFormat(const BYTE* pformat, ULONG length) {
  if (length && !pformat) return FALSE;
  if (length == 0) {
    ResetFormatBuffer();
    return TRUE;
  }
  if (AllocFormatBuffer(length) == NULL) return FALSE;
  // With an unchanged length the block is reused, so pformat may be that very block; memmove
  // allows the overlap.
  memmove(pbFormat, pformat, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  cbFormat = 0;
  pbFormat = NULL;
}

// Old contents are not carried over to a new block; use ReallocFormatBuffer for that.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (cbFormat == length && pbFormat) return pbFormat;
  BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
  if (p == NULL) {
    if (cbFormat >= length) return pbFormat;
    return NULL;
  }
  if (pbFormat) CoTaskMemFree(pbFormat);
  cbFormat = length;
  pbFormat = p;
  return p;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (cbFormat == length && pbFormat) return pbFormat;
  BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
  if (p == NULL) return NULL;
  if (pbFormat) {
    // Copies the smaller of the two lengths. Growing from 18 to 40 bytes keeps 18 and leaves the
    // other 22 uninitialised.
    memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
  }
  cbFormat = length;
  pbFormat = p;
  return p;
}

void CMediaType::InitMediaType() {
  // Overwrites the pointers without freeing them, so call this only when the object owns nothing.
  memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  // A null subtype alone does not make a type partial.
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

// GUID_NULL in the partial type acts as a wildcard. The format block is compared only if the
// partial type names a format.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype)) return FALSE;
  if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) return FALSE;
  if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, ppartial->formattype)) return FALSE;
    if (cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat && memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = NULL;
  }
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = NULL;
  }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// The structure copy briefly shares the source's pointers; the block is then duplicated and pUnk
// gets its own reference. Old target contents are overwritten, not freed.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (!pmtTarget || !pmtSource) return E_POINTER;
  if (pmtTarget == pmtSource) return S_OK;
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (pmtTarget->pbFormat == NULL) {
      pmtTarget->cbFormat = 0;
      // No reference was taken yet, so the pointer is cleared to keep a later free from releasing
      // the source's.
      pmtTarget->pUnk = NULL;
      return E_OUTOFMEMORY;
    }
    memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = NULL;
  }
  if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (!pSrc) return NULL;
  AM_MEDIA_TYPE* pMediaType = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!pMediaType) return NULL;
  if (FAILED(CopyMediaType(pMediaType, pSrc))) {
    CoTaskMemFree(pMediaType);
    return NULL;
  }
  return pMediaType;
}

HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat) {
  CheckPointer(pwfx, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  memset(pmt, 0, sizeof(*pmt));
  pmt->majortype = MEDIATYPE_Audio;
  if (pwfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && pwfx->cbSize >= 22) {
    pmt->subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pwfx)->SubFormat;
  } else {
    pmt->subtype = MEDIASUBTYPE_PCM;
    // Wave subtypes share the PCM GUID except for Data1, which holds the format tag: tag 3 gives a
    // GUID starting 00000003.
    pmt->subtype.Data1 = pwfx->wFormatTag;
  }
  pmt->formattype = FORMAT_WaveFormatEx;
  pmt->bFixedSizeSamples = TRUE;
  pmt->bTemporalCompression = FALSE;
  pmt->lSampleSize = pwfx->nBlockAlign;
  pmt->pUnk = NULL;
  if (bSetFormat) {
    ULONG cb = pwfx->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + pwfx->cbSize;
    pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(cb));
    if (!pmt->pbFormat) return E_OUTOFMEMORY;
    // A PCM header may end before cbSize, so 16 of the 18 bytes are copied and cbSize is set to 0
    // afterwards.
    memcpy(pmt->pbFormat, pwfx, pwfx->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) - sizeof(WORD) : cb);
    if (pwfx->wFormatTag == WAVE_FORMAT_PCM) reinterpret_cast<WAVEFORMATEX*>(pmt->pbFormat)->cbSize = 0;
    pmt->cbFormat = cb;
  }
  return S_OK;
}
