// Per-layer sample conversion of the video mixing renderer: a record with
// the callbacks that write a frame into the layer's texture memory, chosen
// from a conversion code, a range selector and the colour-key mode.
#pragma once

#include <cstddef>
#include <cstdint>

class CColorSpaceCfg;
class CVideoColorFormatConverter;

namespace vlqvmr {

struct SampleConverter;

// Destination, source frame (a two-plane frame keeps its chroma plane at
// source + source stride x height), width, height, destination pitch,
// source stride. Always 0.
typedef int32_t (*SAMPLE_CONVERT_FN)(SampleConverter* conv, void* dst, const void* src, int32_t width,
                                     int32_t height, int32_t dstPitch, int32_t srcStride);
// The same with the luma and chroma planes apart, both at the source stride.
typedef int32_t (*SAMPLE_CONVERT_PLANES_FN)(SampleConverter* conv, void* dst, const void* luma, const void* chroma,
                                            int32_t width, int32_t height, int32_t dstPitch, int32_t srcStride);

enum : uint32_t {
  VMR_KEY_RGB = 1,
  VMR_KEY_YUV = 2,
};
enum : uint32_t {
  VMR_MATRIX_BT601 = 0,
  VMR_MATRIX_BT709 = 2,
  VMR_MATRIX_BT2020 = 4,
};
enum : int32_t {
  VMR_RANGE_FULL = 1,
  VMR_RANGE_STUDIO = 2,
};
enum : uint32_t {
  VMR_CONVERT_YUY2 = 0,
  VMR_CONVERT_RGB32 = 6,
  VMR_CONVERT_RGB24 = 8,
  VMR_CONVERT_ARGB32 = 0x108,
  VMR_CONVERT_NV12 = 0x100,
  VMR_CONVERT_P010 = 0x200,
  VMR_CONVERT_P210 = 0x400,
  VMR_CONVERT_KEYED = 0x1000,
};

struct VMR_COLOR_KEY {
  uint32_t dwKeyColor;
  uint32_t dwKeyTolerance;
  uint32_t dwKeySpace;
  int32_t nAlpha;
};

// Created zero-filled by its owner; owns pConverter and pDitherTable.
struct SampleConverter {
  SAMPLE_CONVERT_FN pfnConvert;
  SAMPLE_CONVERT_PLANES_FN pfnConvertPlanes;
  uint32_t dwKeyColor;
  uint32_t dwKeyTolerance;
  uint32_t dwKeySpace;
  uint32_t dwMatrix;
  uint32_t bStudioRange;
  int32_t nAlpha;
  int32_t bDither;
  uint16_t* pDitherTable;  // nDitherRows rows of 32 values, 16-byte aligned
  int32_t nDitherVectors;
  int32_t nDitherRows;
  int32_t nDitherVectorLength;
  CVideoColorFormatConverter* pConverter;
};

// 0 when the one-buffer callback is set, -1 otherwise. `key` is read in key
// mode only; width, height and the strides only where a library converter
// is made (-1 for a stride: the library computes it).
int32_t SetupSampleConverter(SampleConverter* conv, uint32_t code, int32_t range, uint32_t flags,
                             const VMR_COLOR_KEY* key, int32_t width, int32_t height, int32_t inStride,
                             int32_t outStride);
void ReleaseSampleConverter(SampleConverter* conv);
// Makes sure the dither table has at least `rows` rows; on a failed
// allocation the table stays null.
void PrepareDitherTable(SampleConverter* conv, int32_t rows);

// The callbacks the set-up installs.
int32_t ConvertRgb24(SampleConverter*, void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertNv12(SampleConverter*, void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertP010(SampleConverter*, void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertP210(SampleConverter*, void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertYuy2Keyed(SampleConverter*, void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertRgb32Keyed(SampleConverter*, void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertRgb24Keyed(SampleConverter*, void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertNv12Keyed(SampleConverter*, void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertP010Keyed(SampleConverter*, void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertP210Keyed(SampleConverter*, void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertNv12Planes(SampleConverter*, void*, const void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertP010Planes(SampleConverter*, void*, const void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertP210Planes(SampleConverter*, void*, const void*, const void*, int32_t, int32_t, int32_t, int32_t);
int32_t ConvertNv12KeyedPlanes(SampleConverter*, void*, const void*, const void*, int32_t, int32_t, int32_t,
                               int32_t);
int32_t ConvertP010KeyedPlanes(SampleConverter*, void*, const void*, const void*, int32_t, int32_t, int32_t,
                               int32_t);
int32_t ConvertP210KeyedPlanes(SampleConverter*, void*, const void*, const void*, int32_t, int32_t, int32_t,
                               int32_t);

// Fills `rows` table rows from the process-wide generator seeded with s:
// lanes s + 1, s, s + 1, s. The table build holds the generator's lock
// throughout, so each build gets the whole lane sequence.
void BuildDitherTable(uint16_t* table, int32_t rows, uint32_t seed);

// Test hooks: the table allocator (null restores the default, 16-byte
// aligned) and the seed source (null: calendar seconds >> 1).
void SetDitherAllocator(void* (*alloc)(size_t bytes), void (*release)(void* p));
void SetDitherSeedSource(uint32_t (*seed)());
// Test hook: what makes the library converters (null: the library's own
// CreateColorFormatConverter). Set only while no set-up runs.
void SetConverterFactory(int32_t (*create)(CColorSpaceCfg& cfg, CVideoColorFormatConverter** out));

}  // namespace vlqvmr
