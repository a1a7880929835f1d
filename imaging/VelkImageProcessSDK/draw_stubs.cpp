// Placeholders of drawing, overlays and measuring until their own files land.
#include "image_processor.h"
#include "renderers.h"

namespace VelkImageProcessSDK {

// Answers each overlay, drawing and measuring call with -1 and has no other effect. Pointers are
// neither checked nor followed, so null is accepted, and the double results of the measuring calls
// stay unwritten: a caller must test the return value before reading them.
int CImageProcessor::OverlayText(const WCHAR*, POINT, const LOGFONTW*, COLORREF, DWORD) { return -1; }
int CImageProcessor::OverlayImage(const WCHAR*, POINT, DWORD) { return -1; }
int CImageProcessor::DrawLine(POINT, POINT, DWORD, COLORREF) { return -1; }
int CImageProcessor::DrawRectangle(const RECT*, DWORD, COLORREF) { return -1; }
int CImageProcessor::DrawEllipse(POINT, int, DWORD, COLORREF) { return -1; }
int CImageProcessor::DrawBisector(POINT, POINT, DWORD, COLORREF) { return -1; }
int CImageProcessor::DrawPerpendicular(POINT, POINT, POINT, DWORD, COLORREF) { return -1; }
int CImageProcessor::MeasureDistance(POINT, POINT, double*) { return -1; }
int CImageProcessor::MeasureAngle(POINT, POINT, POINT, double*) { return -1; }

}  // namespace VelkImageProcessSDK
