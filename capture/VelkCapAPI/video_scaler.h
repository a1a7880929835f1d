// Down-scaling of packed 2-byte-per-pixel frames through the outside
// library "vlqvscal.dll", loaded by name: one processor per output size
// (at most 1920 by 1080, each dimension clamped on its own).
#pragma once

#include <windows.h>

#include "velk_vscal.h"

namespace VelkCapAPI {

class CVideoScaler {
 public:
  CVideoScaler(DWORD width, DWORD height) : CVideoScaler(width, height, VLQ_VSCAL_LIBRARY_NAME) {}
  // The same with another library file (for a stand-in).
  CVideoScaler(DWORD width, DWORD height, LPCWSTR library);
  ~CVideoScaler();
  CVideoScaler(const CVideoScaler&) = delete;
  CVideoScaler& operator=(const CVideoScaler&) = delete;

  // Sets the input size and scales one frame into dst (m_dwWidth x
  // m_dwHeight x 2 bytes); E_FAIL, buffers untouched, without a processor.
  HRESULT Scale(DWORD inWidth, DWORD inHeight, const BYTE* src, BYTE* dst, LONG srcStride, LONG dstStride);

  DWORD Width() const { return m_dwWidth; }
  DWORD Height() const { return m_dwHeight; }
  IVelkVideoScalingProcessor* Processor() const { return m_pProcessor; }

  static constexpr DWORD kMaxWidth = 1920;
  static constexpr DWORD kMaxHeight = 1080;

 private:
  IVelkVideoScalingProcessor* m_pProcessor = nullptr;
  HMODULE m_hScalerDll = nullptr;
  DWORD m_dwWidth;
  DWORD m_dwHeight;
};

}  // namespace VelkCapAPI
