// The video scaling library vlqvscal, loaded by file name ("vlqvscal.dll")
// by the capture library and the pause filter. It scales packed YUY2
// frames (2 bytes per pixel, top line first) through libswscale.
//
// A processor object scales frames of one input size to one output size:
// set the output size (property 0x20000001) and the input size, then call
// Scale once per frame. Initialize prepares the scaler for the sizes set;
// Scale prepares it itself when the sizes changed since the last call.
// Every operation returns 0 on success and a negative VLQ_VSCAL_E_... code
// on failure. The table of operations is fixed: callers bind by place.
#pragma once

#include <stdint.h>

#define VLQ_VSCAL_OK 0
#define VLQ_VSCAL_E_INVALIDARG (-2)  // null pointer, zero or odd width, size out of range
#define VLQ_VSCAL_E_NOTREADY (-3)    // input or output size not set yet
#define VLQ_VSCAL_E_UNKNOWN_ID (-4)  // property id not defined
#define VLQ_VSCAL_E_FAILED (-5)      // the scaler could not be prepared

// Output size: at least two 32-bit values (width, height); values after
// the first two are read by nobody (callers may pass longer records);
// GetProperty fills the two.
#define VLQ_VSCAL_PROP_OUTPUT_SIZE 0x20000001
// Scaling method: seven 32-bit values: method (VLQ_VSCAL_METHOD_...),
// flags (0), sharpness 0..100 (100 the method's own), four reserved (0).
#define VLQ_VSCAL_PROP_METHOD 0x20000002

#define VLQ_VSCAL_METHOD_BICUBIC 0x20000001   // the default
#define VLQ_VSCAL_METHOD_BILINEAR 0x20000002
#define VLQ_VSCAL_METHOD_LANCZOS 0x20000003
#define VLQ_VSCAL_METHOD_POINT 0x20000004

struct VLQ_VSCAL_OUTPUT_SIZE {
  uint32_t dwWidth;
  uint32_t dwHeight;
};

struct VLQ_VSCAL_METHOD {
  uint32_t dwMethod;
  uint32_t dwFlags;
  uint32_t dwSharpness;
  uint32_t dwReserved[4];
};

// The processor object. Places in the table, counted from 1, are part of
// the library's contract.
struct IVelkVideoScalingProcessor {
  // 1: destroys the object.
  virtual int32_t Release() = 0;
  // 2
  virtual int32_t GetInputSize(int32_t* plWidth, int32_t* plHeight) = 0;
  // 3: the size of the frames the next Scale calls take; a negative height
  // is taken by its magnitude (YUY2 lines always run top first).
  virtual int32_t SetInputSize(int32_t lWidth, int32_t lHeight) = 0;
  // 4: prepares scaling for the sizes set.
  virtual int32_t Initialize() = 0;
  // 5
  virtual int32_t GetOutputSize(int32_t* plWidth, int32_t* plHeight) = 0;
  // 6: forgets the sizes and the prepared scaler.
  virtual int32_t Reset() = 0;
  // 7: fills the value of a property as last set (or its default).
  virtual int32_t GetProperty(uint32_t dwId, void* pValue) = 0;
  // 8: takes the value of a property.
  virtual int32_t SetProperty(uint32_t dwId, const void* pValue) = 0;
  // 9: the number of frames scaled since creation.
  virtual int32_t GetFrameCount(uint64_t* pullFrames) = 0;
  // 10: scales one frame; line lengths in bytes (at least width x 2).
  virtual int32_t Scale(const uint8_t* pSrc, uint8_t* pDst, int32_t lSrcStride, int32_t lDstStride) = 0;

 protected:
  ~IVelkVideoScalingProcessor() = default;
};

extern "C" {
// The capture library's factory (its one argument is always 0).
IVelkVideoScalingProcessor* CreateVideoProcessor(int32_t nReserved);
// The pause filter's pair.
IVelkVideoScalingProcessor* VelkCreateVideoScalingProcessor(void);
int32_t VelkDeleteVideoScalingProcessor(IVelkVideoScalingProcessor* pProcessor);
}

#define VLQ_VSCAL_LIBRARY_NAME u"vlqvscal.dll"
