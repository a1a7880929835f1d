// Raw input pictures (NV12, YUY2, P010) into the planar pictures the codec
// libraries take: the platform's pictures, whose first input kinds are the
// library's HW_INPUT_* numbers.
#pragma once

#include "gpu_picture.h"

namespace VideoEncoderPL {

using velk::gpuenc::InputPictureBytes;
using velk::gpuenc::PlanarFormat;
using velk::gpuenc::PlanarPicture;

}  // namespace VideoEncoderPL
