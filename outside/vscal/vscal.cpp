// The scaling processor: YUY2 frames of one input size to one output size
// through libswscale, prepared again whenever a size or the method changed.
#include <cstring>
#include <new>

#include "velk_vscal.h"

extern "C" {
#include <libswscale/swscale.h>
}

#define VLQ_VSCAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Frames past this size are refused as bad arguments.
constexpr int32_t kMaxDimension = 16384;

// The width must be even because YUY2 stores two pixels in four bytes with shared chroma. The
// arguments are 64-bit so that an unsigned size such as 0xFFFFFFFF stays large and is refused,
// instead of wrapping to -1.
bool ValidSize(int64_t w, int64_t h) { return w > 0 && h > 0 && w <= kMaxDimension && h <= kMaxDimension && w % 2 == 0; }

int MethodFlags(uint32_t method) {
  switch (method) {
    case VLQ_VSCAL_METHOD_BILINEAR: return SWS_BILINEAR;
    case VLQ_VSCAL_METHOD_LANCZOS: return SWS_LANCZOS;
    case VLQ_VSCAL_METHOD_POINT: return SWS_POINT;
    default: return SWS_BICUBIC;
  }
}

// Keeps one libswscale context for the current sizes and method. Setters that change any of these
// drop the context, and the next Initialize or Scale builds a new one, so a non-null m_ctx matches
// the settings. Nothing here locks, so calls on one instance must not overlap.
class Processor final : public IVelkVideoScalingProcessor {
 public:
  Processor() { m_method.dwMethod = VLQ_VSCAL_METHOD_BICUBIC, m_method.dwSharpness = 100; }
  ~Processor() { Drop(); }

  // There is no reference count: one call destroys the object, and the pointer is dead afterwards.
  int32_t Release() override {
    delete this;
    return VLQ_VSCAL_OK;
  }

  int32_t GetInputSize(int32_t* plWidth, int32_t* plHeight) override { return GetSize(m_inW, m_inH, plWidth, plHeight); }

  int32_t SetInputSize(int32_t lWidth, int32_t lHeight) override {
    // A negative height counts by its magnitude, so -1080 is stored as 1080. Widening before the
    // negation keeps the lowest int32_t value from overflowing.
    int64_t h = lHeight < 0 ? -int64_t(lHeight) : lHeight;
    if (!ValidSize(lWidth, h)) return VLQ_VSCAL_E_INVALIDARG;
    // Setting the same size again keeps the prepared context.
    if (lWidth != m_inW || h != m_inH) Drop();
    m_inW = lWidth;
    m_inH = int32_t(h);
    return VLQ_VSCAL_OK;
  }

  int32_t Initialize() override { return Prepare(); }

  int32_t GetOutputSize(int32_t* plWidth, int32_t* plHeight) override { return GetSize(m_outW, m_outH, plWidth, plHeight); }

  // Forgets the sizes, so Scale reports not ready until both are set again. The method and the
  // frame count survive.
  int32_t Reset() override {
    Drop();
    m_inW = m_inH = m_outW = m_outH = 0;
    return VLQ_VSCAL_OK;
  }

  int32_t GetProperty(uint32_t dwId, void* pValue) override {
    if (!pValue) return VLQ_VSCAL_E_INVALIDARG;
    if (dwId == VLQ_VSCAL_PROP_OUTPUT_SIZE) {
      VLQ_VSCAL_OUTPUT_SIZE s{uint32_t(m_outW), uint32_t(m_outH)};
      std::memcpy(pValue, &s, sizeof s);
      return VLQ_VSCAL_OK;
    }
    if (dwId == VLQ_VSCAL_PROP_METHOD) {
      std::memcpy(pValue, &m_method, sizeof m_method);
      return VLQ_VSCAL_OK;
    }
    return VLQ_VSCAL_E_UNKNOWN_ID;
  }

  int32_t SetProperty(uint32_t dwId, const void* pValue) override {
    if (!pValue) return VLQ_VSCAL_E_INVALIDARG;
    if (dwId == VLQ_VSCAL_PROP_OUTPUT_SIZE) {
      VLQ_VSCAL_OUTPUT_SIZE s;
      std::memcpy(&s, pValue, sizeof s);
      if (!ValidSize(s.dwWidth, s.dwHeight)) return VLQ_VSCAL_E_INVALIDARG;
      if (int32_t(s.dwWidth) != m_outW || int32_t(s.dwHeight) != m_outH) Drop();
      m_outW = int32_t(s.dwWidth);
      m_outH = int32_t(s.dwHeight);
      return VLQ_VSCAL_OK;
    }
    if (dwId == VLQ_VSCAL_PROP_METHOD) {
      VLQ_VSCAL_METHOD m;
      std::memcpy(&m, pValue, sizeof m);
      if (m.dwMethod < VLQ_VSCAL_METHOD_BICUBIC || m.dwMethod > VLQ_VSCAL_METHOD_POINT || m.dwSharpness > 100)
        return VLQ_VSCAL_E_INVALIDARG;
      // Unlike the sizes, the method is not compared first: setting equal values also costs a new
      // context.
      Drop();
      m_method = m;
      return VLQ_VSCAL_OK;
    }
    return VLQ_VSCAL_E_UNKNOWN_ID;
  }

  int32_t GetFrameCount(uint64_t* pullFrames) override {
    if (!pullFrames) return VLQ_VSCAL_E_INVALIDARG;
    *pullFrames = m_frames;
    return VLQ_VSCAL_OK;
  }

  int32_t Scale(const uint8_t* pSrc, uint8_t* pDst, int32_t lSrcStride, int32_t lDstStride) override {
    if (!pSrc || !pDst) return VLQ_VSCAL_E_INVALIDARG;
    // Makes Initialize optional. It also has to come before the stride check, which needs both
    // sizes to be known.
    if (int32_t rc = Prepare(); rc != VLQ_VSCAL_OK) return rc;
    // YUY2 takes two bytes per pixel, so a 1920 pixel row needs a stride of at least 3840.
    // Negative strides fail here too.
    if (lSrcStride < m_inW * 2 || lDstStride < m_outW * 2) return VLQ_VSCAL_E_INVALIDARG;
    const uint8_t* src[4] = {pSrc, nullptr, nullptr, nullptr};
    int srcStride[4] = {lSrcStride, 0, 0, 0};
    uint8_t* dst[4] = {pDst, nullptr, nullptr, nullptr};
    int dstStride[4] = {lDstStride, 0, 0, 0};
    // sws_scale returns the number of output rows written; anything but the full height is a
    // failure and is not counted as a frame.
    if (sws_scale(m_ctx, src, srcStride, 0, m_inH, dst, dstStride) != m_outH) return VLQ_VSCAL_E_FAILED;
    ++m_frames;
    return VLQ_VSCAL_OK;
  }

 private:
  static int32_t GetSize(int32_t w, int32_t h, int32_t* pw, int32_t* ph) {
    if (!pw || !ph) return VLQ_VSCAL_E_INVALIDARG;
    *pw = w;
    *ph = h;
    // Width and height are set together, so a zero width means unset. The zeros have been written
    // to the caller by then.
    return w ? VLQ_VSCAL_OK : VLQ_VSCAL_E_NOTREADY;
  }

  int32_t Prepare() {
    if (!m_inW || !m_outW) return VLQ_VSCAL_E_NOTREADY;
    if (m_ctx) return VLQ_VSCAL_OK;
    // Sharpness scales the bicubic filter's C parameter (0.6 in libswscale).
    double params[2] = {SWS_PARAM_DEFAULT, SWS_PARAM_DEFAULT};
    const int flags = MethodFlags(m_method.dwMethod);
    // At 100 the library defaults stay. Otherwise B is 0 and C shrinks in proportion: sharpness 50
    // gives 0.6 * 50 / 100 = 0.3.
    if (flags == SWS_BICUBIC && m_method.dwSharpness != 100) params[0] = 0.0, params[1] = 0.6 * m_method.dwSharpness / 100.0;
    m_ctx = sws_getContext(m_inW, m_inH, AV_PIX_FMT_YUYV422, m_outW, m_outH, AV_PIX_FMT_YUYV422, flags, nullptr, nullptr,
                           params);
    return m_ctx ? VLQ_VSCAL_OK : VLQ_VSCAL_E_FAILED;
  }

  // sws_freeContext accepts null, so this may run at any time. Clearing the pointer is what makes
  // Prepare build again.
  void Drop() {
    sws_freeContext(m_ctx);
    m_ctx = nullptr;
  }

  SwsContext* m_ctx = nullptr;
  int32_t m_inW = 0, m_inH = 0, m_outW = 0, m_outH = 0;
  VLQ_VSCAL_METHOD m_method{};
  uint64_t m_frames = 0;
};

IVelkVideoScalingProcessor* Create() { return new (std::nothrow) Processor; }

}  // namespace

VLQ_VSCAL_EXPORT IVelkVideoScalingProcessor* CreateVideoProcessor(int32_t nReserved) {
  (void)nReserved;
  return Create();
}

VLQ_VSCAL_EXPORT IVelkVideoScalingProcessor* VelkCreateVideoScalingProcessor(void) { return Create(); }

// Ends the life of an object from either create function.
VLQ_VSCAL_EXPORT int32_t VelkDeleteVideoScalingProcessor(IVelkVideoScalingProcessor* pProcessor) {
  if (!pProcessor) return VLQ_VSCAL_E_INVALIDARG;
  return pProcessor->Release();
}
