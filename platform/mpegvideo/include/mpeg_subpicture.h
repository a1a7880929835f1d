// The DVD subpicture decoder the MPEG video engine mixes into its rendered
// pictures: subpicture units (2-bit run-length bitmaps with their control
// sequences) taken as they come, a 16-entry YUV palette, highlight and
// composition. Every offset, run and rectangle is bounded by the unit and
// the picture. No operation throws.
#pragma once

#include "minwindef.h"
#include "winnt.h"
#include "winerror.h"

typedef LONGLONG REFERENCE_TIME;

class EMPEGSubpictureDecoder {
 public:
  static EMPEGSubpictureDecoder* Create();
  static void Destroy(EMPEGSubpictureDecoder* pDecoder);

  // The picture the units are drawn on (720 x 576 for DVD).
  virtual void SetSize(LONG width, LONG height) = 0;
  virtual void SetColorKey(DWORD key) = 0;
  // 16 AM_DVD_YUV entries (reserved, Y, U, V); E_INVALIDARG for another size.
  virtual HRESULT SetPalette(const BYTE* pbPalette, DWORD cbPalette) = 0;
  // An AM_PROPERTY_SPHLI; S_OK when taken, E_INVALIDARG for a short one.
  virtual HRESULT SetHighlight(const BYTE* pbHighlight, DWORD cbHighlight) = 0;
  virtual void SetComposition(BOOL fOn) = 0;
  // Subpicture data with its times (0 when none); a unit may come in
  // pieces, its first two bytes giving its size.
  virtual HRESULT TakeData(const BYTE* pbData, DWORD cbData, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) = 0;
  // The interval of the next picture mixed.
  virtual void SetMixInterval(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) = 0;
  // Drops the units and any partial one (palette, highlight kept).
  virtual void Reset() = 0;
  // Mixes the unit showing at the mix interval into a picture of an
  // EMPEG_FORMAT_ code (YUY2 and YV12; S_FALSE for the others, or with
  // nothing showing). The buffer holds `height` rows of `stride` bytes
  // (then the two chroma planes for YV12).
  virtual HRESULT Mix(BYTE* pbPicture, DWORD cbPicture, DWORD dwFormat, LONG width, LONG height, LONG stride) = 0;

 protected:
  EMPEGSubpictureDecoder() = default;
  virtual ~EMPEGSubpictureDecoder() = default;
  EMPEGSubpictureDecoder(const EMPEGSubpictureDecoder&) = delete;
  EMPEGSubpictureDecoder& operator=(const EMPEGSubpictureDecoder&) = delete;
};
