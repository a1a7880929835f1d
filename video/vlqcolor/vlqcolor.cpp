// The library's exports: the configuration record, the converter interface
// and the converter factory.
#include "convert_kinds.h"
#include "vlqcolor.h"

// A stride of -1 means "not given": CreateConverter replaces it with one derived from the colour
// type and frame size. Any other value, 0 included, is kept.
CColorSpaceCfg::CColorSpaceCfg() : nThreads(0), nInputStride(-1), nOutputStride(-1), nScale(1) {}

CColorSpaceCfg::CColorSpaceCfg(const CColorSpaceCfg& other) = default;
CColorSpaceCfg& CColorSpaceCfg::operator=(const CColorSpaceCfg& other) = default;
CColorSpaceCfg::~CColorSpaceCfg() = default;

CVideoColorFormatConverter::CVideoColorFormatConverter() = default;
CVideoColorFormatConverter::CVideoColorFormatConverter(const CVideoColorFormatConverter&) = default;
CVideoColorFormatConverter& CVideoColorFormatConverter::operator=(const CVideoColorFormatConverter&) = default;
CVideoColorFormatConverter::~CVideoColorFormatConverter() = default;

namespace vlqcolor {

// Derived strides are written back into the caller's cfg. If deriving one fails, *pp is left
// untouched; later failures leave it null.
int32_t CreateConverter(CColorSpaceCfg& cfg, CVideoColorFormatConverter** pp, const RowSet& rows) {
  if (cfg.nInputStride == -1) {
    int32_t r = GetColorFormatStrideSize(VLQ_COLOR_TYPE(cfg.eInputType), cfg.nWidth, cfg.nHeight, &cfg.nInputStride);
    if (r != VLQ_COLOR_EC_SUCCESS) return r;
  }
  if (cfg.nOutputStride == -1) {
    int32_t r =
        GetColorFormatStrideSize(VLQ_COLOR_TYPE(cfg.eOutputType), cfg.nWidth, cfg.nHeight, &cfg.nOutputStride);
    if (r != VLQ_COLOR_EC_SUCCESS) return r;
  }
  *pp = nullptr;
  // Tells apart two null results: no converter for this pair of types, or one that could not be
  // allocated.
  bool matched = false;
  CMediaFormatConvert* c = NewYuvConverter(cfg.eInputType, cfg.eOutputType, cfg, rows, &matched);
  // Reached only for pairs the YUV factory declines; input type 0 is taken there whatever the
  // output type.
  if (!matched) c = NewRgbConverter(cfg.eInputType, cfg.eOutputType, cfg, rows, &matched);
  if (!matched) return VLQ_COLOR_EC_UNSUPPORTED;
  if (!c) return VLQ_COLOR_EC_NO_MEMORY;
  c->StartWorkers();
  *pp = c;
  return VLQ_COLOR_EC_SUCCESS;
}

}  // namespace vlqcolor

extern "C" {

int32_t CreateColorFormatConverter(CColorSpaceCfg& cfg, CVideoColorFormatConverter** ppConverter) {
  return vlqcolor::CreateConverter(cfg, ppConverter, vlqcolor::SimdRows());
}

// A null pointer is fine here, since delete ignores it.
void FreeColorFormatConverter(CVideoColorFormatConverter* pConverter) { delete pConverter; }

}  // extern "C"
