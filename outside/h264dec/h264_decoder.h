// The H.264 decoder filter over libavcodec: one access unit per input
// sample, every decoded picture one output sample (in display order, with
// the time of the access unit it came from). Pictures of another size than
// the connected type are announced in band when downstream accepts them,
// else scaled to the connected size.
#pragma once

extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

#include "av_decoder_filter.h"
#include "velk_h264dec.h"

namespace velkh264dec {

// What the input type tells about the stream.
struct InputFormat {
  LONG width = 0;
  LONG height = 0;
  REFERENCE_TIME avgTimePerFrame = 0;
  DWORD aspectX = 0;
  DWORD aspectY = 0;
  // 0: Annex B samples; else the size of the NAL length prefix.
  int nalLengthSize = 0;
  // Parameter sets from the format block, as Annex B.
  std::vector<uint8_t> extradata;
};

// Reads an input type; false when the decoder does not take it.
bool ParseInputType(const CMediaType* pmt, InputFormat* pFormat);

// Appends the length-prefixed NAL units of [p, p + n) to *pOut as Annex B;
// false when a length runs past the end.
bool AppendAnnexB(const BYTE* p, size_t n, int lengthSize, std::vector<uint8_t>* pOut);

class CH264Decoder : public velkdecbase::CAvDecoderFilter, public IVelkH264DecoderSetting {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CH264Decoder>(LPUNKNOWN, HRESULT*);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVelkH264DecoderSetting
  STDMETHODIMP GetDecoderValue(LONG lId, LONG* plValue) override;
  STDMETHODIMP SetDecoderValue(LONG lId, LONG lValue) override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;

 protected:
  HRESULT ReceiveMedia(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props) override;
  HRESULT DeliverFrame(const AVFrame* frame) override;

 private:
  CH264Decoder(LPUNKNOWN pUnk, HRESULT* phr);
  ~CH264Decoder() override;

  void FollowPictureSize(int width, int height);
  REFERENCE_TIME FrameTime() const;

  // The setting and the output picture, read by the pin's enumerator.
  CCritSec m_csSetting;
  LONG m_hwDecoding = 0;

  // Set with the input type.
  InputFormat m_in;
  // The output picture (the connected size) and frame time.
  LONG m_width = 0;
  LONG m_height = 0;
  REFERENCE_TIME m_frameTime = 0;
  bool m_sizeFollowed = false;
  LONG m_cbBuffer = 0;

  // Streaming state, under the receive lock.
  SwsContext* m_sws = nullptr;
  std::vector<uint8_t> m_annexB;
};

}  // namespace velkh264dec
