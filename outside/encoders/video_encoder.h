// Video side of the encoders: uncompressed input (YUY2, UYVY, NV12, I420,
// YV12, P010, RGB24, RGB32 in a VIDEOINFOHEADER or VIDEOINFOHEADER2),
// converted to the encoder's picture format, and an MPEG2VIDEOINFO output
// type. Output samples carry the times of the input frames they code.
#pragma once

#include <map>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "dvdmedia.h"
#include "encoder_filter.h"

namespace velkoutenc {

// An uncompressed picture format as the input pin takes it.
struct VideoInput {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  bool bottomUp = false;        // RGB with a positive height
  REFERENCE_TIME frameTime = 0; // AvgTimePerFrame, 0 when unknown
  LONG imageSize = 0;           // bytes of one picture
};

// Reads the picture format of a video type; false when it is not one the
// encoders take.
bool ParseVideoInput(const CMediaType& mt, VideoInput* pInput);

// A frame rate as num/den from frames per second x 100 (29.97 and its
// kin as the exact 1001 fractions).
AVRational FrameRateFromHundredths(DWORD hundredths);

class CVideoEncoderFilter : public CEncoderFilter {
 public:
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;

 protected:
  CVideoEncoderFilter(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid);
  ~CVideoEncoderFilter() override;

  // What the output type announces, from the input and the settings.
  struct OutputInfo {
    const char* codec;   // libavcodec encoder name
    AVPixelFormat pixelFormat;
    GUID subtype;
    DWORD compression;   // biCompression
    AVRational frameRate;
    DWORD bitrate;       // bit/s
    DWORD profile;       // MPEG2VIDEOINFO dwProfile
    DWORD level;         // MPEG2VIDEOINFO dwLevel
    bool interlaced;
  };
  virtual OutputInfo DescribeOutput(const VideoInput& in) = 0;
  // Sets the codec's own options on the context (size, rate, bit rate and
  // picture format are set already) and in `options`.
  virtual HRESULT ConfigureCodec(AVCodecContext* ctx, const VideoInput& in, AVDictionary** options) = 0;
  // Extra limits of the codec (size, format).
  virtual bool AcceptsInput(const VideoInput&) { return true; }

  HRESULT OpenEncoder() override;
  HRESULT EncodeSample(IMediaSample* pSample) override;
  void ResetInput() override;
  void PacketTimes(const AVPacket& pkt, REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) override;
  LONG OutputBufferSize() override;

  // The connected input's format (valid while connected).
  VideoInput Input();
  // Frame rate the input type announces, 30 fps when it does not.
  static AVRational InputFrameRate(const VideoInput& in);

 private:
  HRESULT PrepareConversion();

  VideoInput m_in;
  SwsContext* m_sws = nullptr;
  AVFrame* m_frame = nullptr;
  int64_t m_frameIndex = 0;
  REFERENCE_TIME m_outFrameTime = 0;
  // Input times of the frames the encoder holds, by frame index.
  std::map<int64_t, REFERENCE_TIME> m_times;
  // Time of the last input frame, for finding gaps.
  bool m_haveLast = false;
  REFERENCE_TIME m_lastTime = 0;
};

}  // namespace velkoutenc
