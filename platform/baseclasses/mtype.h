// CMediaType: an AM_MEDIA_TYPE that owns its format block, and the helpers
// that copy and free media types.
#pragma once

#include "strmif.h"
#include "mmreg.h"

class CMediaType : public _AMMediaType {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = NULL);
  CMediaType(const CMediaType& rt, HRESULT* phr = NULL);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& rt);
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  BOOL operator==(const CMediaType& rt) const;
  BOOL operator!=(const CMediaType& rt) const { return !(*this == rt); }

  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);
  BOOL IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* p) { majortype = *p; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* p) { subtype = *p; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
  void SetSampleSize(ULONG sz);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* p) { formattype = *p; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Copies the block in (FALSE when out of memory).
  BOOL SetFormat(const BYTE* pFormat, ULONG length);
  void ResetFormatBuffer();
  // A block of `length` bytes, the old one reused when big enough.
  BYTE* AllocFormatBuffer(ULONG length);
  // Grows or shrinks the block keeping its start.
  BYTE* ReallocFormatBuffer(ULONG length);

  void InitMediaType();
  // TRUE when every field the partial type sets (non-null GUIDs, a format
  // block) equals ours.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  BOOL IsPartiallySpecified() const;
};

// Media types handed across interfaces use CoTaskMemAlloc memory.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// An audio type for the wave format (with the format block when asked).
HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat);
