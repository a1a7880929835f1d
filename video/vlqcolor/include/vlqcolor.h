// Colour and pixel-format conversion library: frame geometry of the colour
// types and converters between them, run over bands of rows on worker
// threads.
#pragma once

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#if defined(VLQCOLOR_BUILD)
#define VLQCOLOR_API __attribute__((visibility("default")))
#else
#define VLQCOLOR_API
#endif

// The enumerations are 32-bit; in C each is that integer type beside its
// constants. C sees the geometry calls; the converter classes and the calls
// that take them are C++ only.

// Colour types. Layouts, strides and buffer sizes: GetColorFormat*.
#ifdef __cplusplus
enum VLQ_COLOR_TYPE : int32_t {
#else
typedef int32_t VLQ_COLOR_TYPE;
enum VLQ_COLOR_TYPE {
#endif
  VLQ_COLOR_YUY2 = 1,
  VLQ_COLOR_IYUV = 2,
  VLQ_COLOR_YV12 = 3,
  VLQ_COLOR_Y410 = 4,
  VLQ_COLOR_V210 = 5,
  VLQ_COLOR_I010 = 6,
  VLQ_COLOR_I210 = 7,
  VLQ_COLOR_I410 = 8,
  VLQ_COLOR_I420 = 9,
  VLQ_COLOR_P010 = 10,
  VLQ_COLOR_P210 = 11,
  VLQ_COLOR_NV12 = 12,
  VLQ_COLOR_RGB24 = 13,
  VLQ_COLOR_RGB32 = 14,
  VLQ_COLOR_R8G8B8A8 = 15,
  VLQ_COLOR_NV12_422 = 16,
  VLQ_COLOR_I420_TFF = 17,
  VLQ_COLOR_I010_TFF = 18,
  VLQ_COLOR_I210_TFF = 19,
};

// Parameter ids of CVideoColorFormatConverter::SetConvertParam.
#ifdef __cplusplus
enum VLQ_CONVERT_PARAM : int32_t {
#else
typedef int32_t VLQ_CONVERT_PARAM;
enum VLQ_CONVERT_PARAM {
#endif
  VLQ_CONVERT_PARAM_ALPHA = 1,
  VLQ_CONVERT_PARAM_INPUT_STRIDE = 2,
  VLQ_CONVERT_PARAM_OUTPUT_STRIDE = 3,
  VLQ_CONVERT_PARAM_ROW_BYTES = 4,
};

// Result codes.
#define VLQ_COLOR_EC_SUCCESS 0
#define VLQ_COLOR_EC_INVALID_TYPE 1
#define VLQ_COLOR_EC_UNSUPPORTED -1
#define VLQ_COLOR_EC_NO_MEMORY -2

#ifdef __cplusplus
// What a caller fills to get a converter. The default constructor sets
// only nThreads, the two strides and nScale.
class VLQCOLOR_API CColorSpaceCfg {
 public:
  CColorSpaceCfg();
  CColorSpaceCfg(const CColorSpaceCfg& other);
  CColorSpaceCfg& operator=(const CColorSpaceCfg& other);
  virtual ~CColorSpaceCfg();

  // 0: one worker per physical core, -1: one per logical processor,
  // 1: no workers, n > 1: up to n workers.
  int32_t nThreads;
  int32_t nWidth;
  int32_t nHeight;
  // A VLQ_COLOR_TYPE, or 0 on input for a stride-only row copy.
  int32_t eInputType;
  int32_t eOutputType;
  // Bytes per row; -1: computed from the type and written back.
  int32_t nInputStride;
  int32_t nOutputStride;
  // 1 full size, 2 half width and height where the pair has it.
  int32_t nScale;
};

class VLQCOLOR_API CVideoColorFormatConverter {
 public:
  CVideoColorFormatConverter();
  CVideoColorFormatConverter(const CVideoColorFormatConverter& other);
  CVideoColorFormatConverter& operator=(const CVideoColorFormatConverter& other);
  virtual ~CVideoColorFormatConverter();

  // One whole frame; 0 when it is complete.
  virtual int32_t Convert(void* pSrc, void* pDst) = 0;
  // The same with the planar side given plane by plane.
  virtual int32_t ConvertPlanes(void* pBuffer, void* pPlane0, void* pPlane1, void* pPlane2) = 0;
  // 0 when the converter took the value, 1 otherwise.
  virtual int32_t SetConvertParam(int32_t nParam, int32_t nValue) = 0;
};

#endif  // __cplusplus

#ifdef __cplusplus
extern "C" {
#endif

VLQCOLOR_API int32_t GetColorFormatStrideSize(VLQ_COLOR_TYPE eType, int32_t nWidth, int32_t nHeight,
                                              int32_t* pnStride);
VLQCOLOR_API int32_t GetColorFormatBufStrideSize(VLQ_COLOR_TYPE eType, int32_t nWidth, int32_t nHeight,
                                                 int32_t* pnAlignedWidth, int32_t* pnStride);
VLQCOLOR_API int32_t GetColorFormatBufferSize(VLQ_COLOR_TYPE eType, int32_t nWidth, int32_t nHeight,
                                              int32_t nStride, int32_t* pnSize);

#ifdef __cplusplus
VLQCOLOR_API int32_t CreateColorFormatConverter(CColorSpaceCfg& cfg, CVideoColorFormatConverter** ppConverter);
VLQCOLOR_API void FreeColorFormatConverter(CVideoColorFormatConverter* pConverter);

}  // extern "C"
#endif
