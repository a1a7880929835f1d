// The transform shared by the four encoder filters: media samples in,
// encoded packets out, any number of packets for each input sample. The
// encoder is opened when the filter leaves the stopped state, drained at
// end of stream and opened anew after a flush.
#pragma once

#include "av_encoder.h"
#include "streams.h"

namespace velkoutenc {

class CEncoderFilter : public CTransformFilter {
 public:
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  // The output type must be one this filter offers for the current input.
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;

 protected:
  CEncoderFilter(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid);

  // Creates and opens m_codec for the connected input and the settings.
  virtual HRESULT OpenEncoder() = 0;
  // Feeds one input sample to the encoder (through Encode).
  virtual HRESULT EncodeSample(IMediaSample* pSample) = 0;
  // Hands what the filter still buffers to the encoder at end of stream.
  virtual HRESULT EncodeTail() { return S_OK; }
  // Forgets the input state of the last run.
  virtual void ResetInput() {}
  // Start and stop time of a packet.
  virtual void PacketTimes(const AVPacket& pkt, REFERENCE_TIME* pStart, REFERENCE_TIME* pStop) = 0;
  // Bytes one output sample must hold.
  virtual LONG OutputBufferSize() = 0;
  // Rewrites a packet into the output sample (default: a plain copy);
  // returns the bytes written or -1 when they do not fit.
  virtual LONG WritePacket(const AVPacket& pkt, BYTE* dst, LONG room);

  // The common checks of GetMediaType for `count` offered types: S_OK
  // when position `iPosition` is to be filled, else what to return.
  HRESULT CheckTypePosition(int iPosition, int count, CMediaType* pmt);

  // Sends a frame (null: end of input) and delivers every packet.
  HRESULT Encode(const AVFrame* frame);

  AvEncoder m_codec;
  // Guards the settings of the derived filters.
  CCritSec m_csSettings;

 private:
  HRESULT DeliverPacket(const AVPacket& pkt);
  bool m_bFirstPacket = true;
  // End of stream came: the encoder is drained until a flush or a stop.
  bool m_bEndOfStream = false;
};

}  // namespace velkoutenc
