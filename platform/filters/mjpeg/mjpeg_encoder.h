// One MJPEG encoding session over libavcodec: the input picture (YUY2,
// RGB24, RGB32 or I420 as DirectShow lays them out) converted to full-range
// 4:2:0 and coded as a baseline JPEG per frame.
#pragma once

#include "windows.h"
#include "strmif.h"
#include "vfwmsgs.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace velkmjpeg {

class MjpegEncoder {
 public:
  MjpegEncoder() = default;
  ~MjpegEncoder();
  MjpegEncoder(const MjpegEncoder&) = delete;
  MjpegEncoder& operator=(const MjpegEncoder&) = delete;

  // True for the subtypes the encoder takes.
  static bool Supports(const GUID& subtype);
  // Bytes of one input picture; 0 when the layout is not supported.
  static DWORD PictureSize(const GUID& subtype, LONG width, LONG height);

  // height as in BITMAPINFOHEADER (RGB with a positive height is bottom-up).
  HRESULT Open(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame);
  void Close();
  // quality 0.0 (smallest) .. 1.0 (best), used from the next frame.
  void SetQuality(double quality);
  // Codes one picture of `length` bytes into out; *written is its size.
  HRESULT Encode(const BYTE* in, LONG length, BYTE* out, LONG outSize, LONG* written);

 private:
  GUID m_subtype{};
  LONG m_width = 0;
  LONG m_height = 0;
  int m_qscale = 8;
  long long m_pts = 0;
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwsContext* m_sws = nullptr;
};

}  // namespace velkmjpeg
