// Placeholders of the conversions until their own files land.
#include "image_processor.h"

namespace VelkImageProcessSDK {

// Answers each conversion call with -1 and does nothing else. No RunOperation is entered, so the
// lock is not taken, the redo list survives and no state is pushed. The parameters are unnamed
// because no argument is read, so valid and invalid values get the same result.
int CImageProcessor::Clip(ImageRect) { return -1; }
int CImageProcessor::Scale(int, int) { return -1; }
int CImageProcessor::Flip(WORD) { return -1; }
int CImageProcessor::Rotate(int) { return -1; }
int CImageProcessor::ConvertToGrayScale() { return -1; }
int CImageProcessor::SetWindowLiving(int, int) { return -1; }
int CImageProcessor::Negative() { return -1; }
int CImageProcessor::PseudoColor() { return -1; }
int CImageProcessor::AdjustBrightness(int) { return -1; }
int CImageProcessor::AdjustContrast(int) { return -1; }
int CImageProcessor::AdjustSaturation(int) { return -1; }
int CImageProcessor::Sharpen() { return -1; }
int CImageProcessor::Soften() { return -1; }
int CImageProcessor::GammaCorrect(float) { return -1; }
int CImageProcessor::Denoising(int, int) { return -1; }

}  // namespace VelkImageProcessSDK
