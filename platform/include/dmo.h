// DirectX Media Objects: the interfaces, their result codes, categories and
// the media-type helpers DMOs fill their types with.
#pragma once

#include "combaseapi.h"
#include "mediaobj.h"
#include "winerror.h"

#define DMO_E_INVALIDSTREAMINDEX ((HRESULT)0x80040201L)
#define DMO_E_INVALIDTYPE ((HRESULT)0x80040202L)
#define DMO_E_TYPE_NOT_SET ((HRESULT)0x80040203L)
#define DMO_E_NOTACCEPTING ((HRESULT)0x80040204L)
#define DMO_E_TYPE_NOT_ACCEPTED ((HRESULT)0x80040205L)
#define DMO_E_NO_MORE_ITEMS ((HRESULT)0x80040206L)

DEFINE_GUID(DMOCATEGORY_VIDEO_EFFECT, 0xd990ee14, 0x776c, 0x4723, 0xbe, 0x46, 0x3d, 0xa2, 0xf5, 0x6f, 0x10, 0xb9);
DEFINE_GUID(DMOCATEGORY_AUDIO_ENCODER, 0x33d9a761, 0x90c8, 0x11d0, 0xbd, 0x43, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
DEFINE_GUID(DMOCATEGORY_VIDEO_ENCODER, 0x33d9a760, 0x90c8, 0x11d0, 0xbd, 0x43, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);

// A zeroed type with a format block of cbFormat bytes (none for 0).
inline HRESULT MoInitMediaType(DMO_MEDIA_TYPE* pmt, DWORD cbFormat) {
  if (!pmt) return E_POINTER;
  *pmt = DMO_MEDIA_TYPE{};
  if (cbFormat) {
    pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(cbFormat));
    if (!pmt->pbFormat) return E_OUTOFMEMORY;
    pmt->cbFormat = cbFormat;
  }
  return S_OK;
}

// Frees the format block and the held object; the record itself stays.
inline HRESULT MoFreeMediaType(DMO_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  if (pmt->pbFormat) CoTaskMemFree(pmt->pbFormat);
  pmt->pbFormat = nullptr;
  pmt->cbFormat = 0;
  if (pmt->pUnk) pmt->pUnk->Release();
  pmt->pUnk = nullptr;
  return S_OK;
}

// A deep copy into pmtDest (whose old contents are not freed).
inline HRESULT MoCopyMediaType(DMO_MEDIA_TYPE* pmtDest, const DMO_MEDIA_TYPE* pmtSrc) {
  if (!pmtDest || !pmtSrc) return E_POINTER;
  *pmtDest = *pmtSrc;
  pmtDest->pbFormat = nullptr;
  pmtDest->cbFormat = 0;
  if (pmtSrc->cbFormat && pmtSrc->pbFormat) {
    pmtDest->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSrc->cbFormat));
    if (!pmtDest->pbFormat) {
      pmtDest->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    for (ULONG i = 0; i < pmtSrc->cbFormat; ++i) pmtDest->pbFormat[i] = pmtSrc->pbFormat[i];
    pmtDest->cbFormat = pmtSrc->cbFormat;
  }
  if (pmtDest->pUnk) pmtDest->pUnk->AddRef();
  return S_OK;
}
