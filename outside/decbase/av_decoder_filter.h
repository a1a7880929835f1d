// The shared body of the libavcodec decoder filters: a transform filter
// whose input samples become packets and whose decoded frames each become
// one output sample. It owns the codec context, drains it at end of
// stream, empties it at a flush, and stamps the output samples: the time
// the decoder carried over from the packet, else the end of the previous
// sample; a discontinuity on the first sample after a start or a flush;
// a media type announced in band on the next sample.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <vector>

#include "streams.h"

namespace velkdecbase {

class CAvDecoderFilter : public CTransformFilter {
 public:
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;

 protected:
  CAvDecoderFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid);
  ~CAvDecoderFilter() override;

  // Opens the decoder (from StartStreaming) with the codec configuration;
  // packet times are in 100-ns units.
  HRESULT OpenDecoder(AVCodecID id, const std::vector<uint8_t>& extradata);
  void CloseDecoder();
  AVCodecContext* Context() const { return m_ctx; }

  // One media sample in: the derived filter turns it into packets.
  virtual HRESULT ReceiveMedia(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props) = 0;
  // One decoded frame out.
  virtual HRESULT DeliverFrame(const AVFrame* frame) = 0;
  // At end of stream, after the decoder is drained: what the derived
  // filter still holds goes out.
  virtual HRESULT DrainOutput() { return S_OK; }
  // The decoder's state was dropped (flush, end of stream, stop).
  virtual void OnDecoderReset() {}

  // Decodes one packet (null: drain) and delivers what comes out. A packet
  // the decoder refuses (damaged data) is skipped.
  HRESULT DecodePacket(const uint8_t* data, size_t size, int64_t pts);

  // A delivery buffer of at least cb bytes and its data.
  HRESULT GetOutputBuffer(LONG cb, IMediaSample** ppOut, BYTE** ppData);
  // Stamps and delivers a filled buffer (and releases it).
  HRESULT SendOutput(IMediaSample* pOut, LONG length, int64_t pts, REFERENCE_TIME duration, bool syncPoint);
  // Offers downstream an output type in band; true when it took it (the
  // output pin has it now and the next sample carries it).
  bool AnnounceOutputType(const CMediaType& mt);

 private:
  AVCodecContext* m_ctx = nullptr;
  AVPacket* m_pkt = nullptr;
  AVFrame* m_frame = nullptr;
  CMediaType m_pendingType;
  bool m_typePending = false;
  bool m_discontinuity = true;
  bool m_haveNext = false;
  REFERENCE_TIME m_nextStart = 0;
};

}  // namespace velkdecbase
