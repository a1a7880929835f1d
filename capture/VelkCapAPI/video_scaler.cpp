/*
 * Wraps a scaling processor made by a library that is loaded at run time. The constructor loads,
 * creates and configures in turn and gives up silently at the first of these that yields nothing,
 * so a failure surfaces later, in Scale.
 */
#include "video_scaler.h"

#include <algorithm>

namespace VelkCapAPI {

namespace {
constexpr uint32_t kOutputSizeParam = 0x20000001;
constexpr uint32_t kMethodParam = 0x20000002;
using CreateVideoProcessorFn = IVelkVideoScalingProcessor* (*)(int32_t);
}  // namespace

// Clamping each side separately can change the aspect ratio: 2560 by 720 becomes 1920 by 720.
CVideoScaler::CVideoScaler(DWORD width, DWORD height, LPCWSTR library)
    : m_dwWidth(std::min(width, kMaxWidth)), m_dwHeight(std::min(height, kMaxHeight)) {
  m_hScalerDll = LoadLibraryW(library);
  if (!m_hScalerDll) return;
  auto create = reinterpret_cast<CreateVideoProcessorFn>(GetProcAddress(m_hScalerDll, "CreateVideoProcessor"));
  if (!create) return;
  m_pProcessor = create(0);
  if (!m_pProcessor) return;
  const uint32_t size[6] = {m_dwWidth, m_dwHeight, m_dwWidth, m_dwHeight, m_dwWidth, m_dwHeight};
  // A processor whose configuration failed is kept and used as it is.
  if (m_pProcessor->SetProperty(kOutputSizeParam, size) == 0) {
    const uint32_t method[7] = {0x20000001, 0, 100, 0, 0, 0, 0};
    m_pProcessor->SetProperty(kMethodParam, method);
  }
}

CVideoScaler::~CVideoScaler() {
  // The processor's code lives in the library, so it must be released before the library is
  // unloaded.
  if (m_pProcessor) m_pProcessor->Release();
  m_pProcessor = nullptr;
  if (m_hScalerDll) FreeLibrary(m_hScalerDll);
  m_hScalerDll = nullptr;
}

HRESULT CVideoScaler::Scale(DWORD inWidth, DWORD inHeight, const BYTE* src, BYTE* dst, LONG srcStride,
                            LONG dstStride) {
  if (!m_pProcessor) return E_FAIL;
  // Set again for each frame, so the input size may change between calls.
  m_pProcessor->SetInputSize(static_cast<int32_t>(inWidth), static_cast<int32_t>(inHeight));
  return m_pProcessor->Scale(src, dst, srcStride, dstStride);
}

}  // namespace VelkCapAPI
