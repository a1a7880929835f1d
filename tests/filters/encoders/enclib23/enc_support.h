// Pieces the encoder filter's tests and benchmark share: input types, a
// push source whose pictures come from a callback, and the key helpers,
// among them the recording library's x264 key sequence.
#pragma once

#include <functional>
#include <string>

#include "streams.h"
#include "velk_comptr.h"
#include "velk_encoder_config.h"

namespace enctest {

// An uncompressed video type (FORMAT_VideoInfo, or FORMAT_VideoInfo2 with
// the given picture aspect ratio when aspect_x is nonzero).
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME avg_time_per_frame,
                     DWORD aspect_x = 0, DWORD aspect_y = 0);

// A push source of `mt` whose pictures of `frame_bytes` come from `fill`
// (picture index, buffer; false ends the stream), time-stamped by
// `frame_time`.
class FrameSource : public CSource {
 public:
  using Fill = std::function<bool(int index, BYTE* buffer)>;
  static FrameSource* Create(const CMediaType& mt, LONG frame_bytes, REFERENCE_TIME frame_time, Fill fill);

 private:
  class Stream;
  FrameSource(const CMediaType& mt, LONG frame_bytes, REFERENCE_TIME frame_time, Fill fill, HRESULT* phr);
  CMediaType m_mt;
  LONG m_frameBytes;
  REFERENCE_TIME m_frameTime;
  Fill m_fill;
};

// A filter made by class id (null when it cannot be).
CComPtr<IBaseFilter> MakeFilter(REFCLSID clsid);

// 1/25 s of 16-bit stereo at `rate`: a 440 Hz square tone on the left,
// 660 Hz on the right, continuing from block `index`.
void FillSquareTones(int index, int rate, BYTE* p);

HRESULT SetInt(IUnknown* filter, const GUID& key, INT value);
// GetValue with a VT_INT VARIANT; *hr gets the result.
INT GetInt(IUnknown* filter, const GUID& key, HRESULT* hr = nullptr);

// The recording library's x264 key sequence for a w x h input at `fps`
// (hundredths): returns the first failing result or ValidateAndApply's.
HRESULT ApplyRecordingX264Keys(IUnknown* filter, int width, int height, int fps, int bframes, int kbps = 0,
                               int gop = 0);

}  // namespace enctest
