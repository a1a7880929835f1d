// A C program against the medical-image library's header: every export is
// declared for C and resolves at link time; the records are complete C
// types. Nothing is called but VelkMIInitialize and VelkMIUninitialize.
#include <stdio.h>

#include "VelkMedicalImageAPI.h"

// C allows a function pointer to be cast to another function pointer type, so exports with
// different signatures fit in one array. They may not be called through this type, and none is.
typedef void (*any_function)(void);

int main(void) {
  // Storing the addresses makes the program refer to each symbol, so an export without a
  // definition stops the link before anything runs.
  const any_function exports[] = {
      (any_function)VelkMIInitialize,          (any_function)VelkMIUninitialize,
      (any_function)VelkMICreateImageProcessor, (any_function)VelkMIDeleteImageProcessor,
      (any_function)VelkMILoadImage,           (any_function)VelkMILoadImageFromFile,
      (any_function)VelkMISetSinkObject,       (any_function)VelkMIConvertToGrayScale,
      (any_function)VelkMISetWindowLiving,     (any_function)VelkMINegative,
      (any_function)VelkMIPseudoColor,         (any_function)VelkMIAdjustBrightness,
      (any_function)VelkMIAdjustContrast,      (any_function)VelkMIAdjustSaturation,
      (any_function)VelkMISharpen,             (any_function)VelkMISoften,
      (any_function)VelkMIGammaCorrect,        (any_function)VelkMIScale,
      (any_function)VelkMIFlip,                (any_function)VelkMIRotate,
      (any_function)VelkMIClip,                (any_function)VelkMIDenoising,
      (any_function)VelkMIOverlayMediaContent, (any_function)VelkMIUndo,
      (any_function)VelkMIRedo,                (any_function)VelkMIAddDicomElement,
      (any_function)VelkMIRemoveDicomElement,  (any_function)VelkMIGetDicomElement,
      (any_function)VelkMISetDicomFrameIndex,  (any_function)VelkMIGetDicomFrameCount,
  };
  // sizeof needs a complete type: a record that the header only forward declared would stop the
  // compile here.
  const size_t sizes[] = {sizeof(VLQ_MI_IMAGE_INFO),     sizeof(VLQ_MI_FRAME_INFO),  sizeof(VLQ_MI_FILE_SINK),
                          sizeof(VLQ_MI_CALLBACK_SINK),  sizeof(VLQ_MI_SINK_OBJECT), sizeof(VLQ_MI_DICOM_ELEMENT),
                          sizeof(VLQ_MI_CLIP_AREA),      sizeof(VLQ_MI_OVERLAY_CONTENT)};
  size_t found = 0;
  for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i)
    if (exports[i]) ++found;
  printf("%zu exports, %zu records\n", found, sizeof sizes / sizeof sizes[0]);
  // Loading and linking are proved by now; this pair shows that a call from C also works.
  if (VelkMIInitialize() != VLQ_MI_EC_SUCCESS) return 1;
  VelkMIUninitialize();
  // The 30 is the length of the exports table, 15 rows of two, and has to change with it.
  return found == 30 ? 0 : 1;
}
