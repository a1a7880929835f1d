// CMPEG2AudioDec: MPEG-1/2 audio layers I and II, AC-3 and E-AC-3 in, one
// 16-bit PCM sample per coded frame out. The stream is recognised from its
// bytes, timed by a clock of its own, and losses become silence.
#pragma once

#include <streams.h>

#include <memory>

#include "eac3_decoder.h"
#include "frame_clock.h"
#include "mpeg_audio_decoder.h"
#include "output_config.h"
#include "push_decoder.h"
#include "stream_probe.h"
#include "vlqadec.h"

namespace vlqadec {

inline constexpr size_t kInputBufferSize = 131072;
inline constexpr long kOutputBuffers = 20;
inline constexpr long kOutputBufferSize = 18432;

class CAudioInputPin : public CTransformInputPin {
 public:
  CAudioInputPin(LPCTSTR name, CTransformFilter* filter, HRESULT* phr, LPCWSTR pin_name)
      : CTransformInputPin(name, filter, phr, pin_name) {}
};

class CMPEG2AudioDec : public CTransformFilter,
                       public PushDecoder,
                       public IAudioDecFilter,
                       public ISpeakerConfig,
                       public ITest,
                       public ISpecifyPropertyPages {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  // A filter of its own (not aggregated), for programs that link the
  // filter's library; null when it cannot be made.
  static IBaseFilter* CreateFilter();
  ~CMPEG2AudioDec() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  CBasePin* GetPin(int n) override;

  // CTransformFilter
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // PushDecoder: the AC-3 core decodes into the output sample.
  void Reset() override;
  void DecodeFrame() override;
  void OutputBlock() override;

  // IAudioDecFilter
  STDMETHODIMP IsAC3(int32_t* value) override;
  STDMETHODIMP GetStreamType(int32_t* value) override;
  STDMETHODIMP GetLayer(int32_t* value) override;
  STDMETHODIMP GetBitRate(int32_t* value) override;
  STDMETHODIMP GetSamplingRate(int32_t* value) override;
  STDMETHODIMP GetChannels(int32_t* value) override;
  // ISpeakerConfig
  STDMETHODIMP SetSpeakerConfig(int32_t config) override;
  STDMETHODIMP GetSpeakerConfig(int32_t* config) override;
  // ITest
  STDMETHODIMP GetSSE2Support(int32_t* value) override;
  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;

 private:
  explicit CMPEG2AudioDec(LPUNKNOWN pUnk);

  // Receive's work on one piece of a sample that fits the input buffer.
  struct SampleTime {
    REFERENCE_TIME start = 0;
    bool stamped = false;
    bool used = false;  // the stamp has set or corrected the clock
    bool first_piece = true;
    bool first_frame_done = false;
    size_t offset = 0;  // where this piece's bytes begin in the input buffer
  };
  void ReceivePiece(const BYTE* data, size_t length, SampleTime* time);
  // The probe over the buffered bytes; false when it found nothing.
  bool ProbeBuffer(SampleTime* time);
  // Cuts, decodes and delivers the buffered frames.
  void FrameLoop(SampleTime* time);
  // Decodes one frame into a new output sample and delivers it.
  void DeliverFrame(const BYTE* frame, size_t length, int64_t duration);
  void DeliverSilence();
  // Attaches a new media type when rate, channels, speakers or kind moved.
  void UpdateOutputFormat(IMediaSample* sample);
  // The PCM type of a channel configuration (channels 0: the mode's).
  static HRESULT ChannelConfigType(const OutputChannelConfig& config, int32_t rate, int32_t channels,
                                   CMediaType* mt);
  // The stream-information getters' common checks.
  HRESULT StreamInfo(int32_t* out, int32_t value);
  bool GraphIn(FILTER_STATE wanted);
  void ConfigureOutputLayout();
  // Duration of the frame at `frame` in 100 ns units, rate applied.
  int64_t FrameDuration(const BYTE* frame, size_t length) const;
  void RestartClock(REFERENCE_TIME start);

  // Stream fields (shared with the probe and the frame finder).
  StreamFields m_stream;
  int32_t m_lastSpeakerConfig = 1;
  int32_t m_channelConfigOutput = 0;
  int32_t m_sse2 = 0;
  int32_t m_mmx = 0;
  int32_t m_detected = 0;
  int32_t m_dvdPack = 0;
  int32_t m_typeChanged = 1;
  int32_t m_needProbe = 1;
  FrameClock m_clock;
  int32_t m_lastAc3 = 1;
  std::unique_ptr<BYTE[]> m_input;  // kInputBufferSize bytes, aligned by new
  size_t m_buffered = 0;
  REFERENCE_TIME m_pendingTime = 0;
  double m_rate = 1.0;
  int64_t m_scaledDuration = 0;
  int32_t m_failures = 0;
  int32_t m_lastChannels = -1;
  int32_t m_lastRate = -1;
  std::unique_ptr<MpegAudioDecoder> m_mpeg;
  MpegDecodeCall m_call;
  Eac3Decoder m_eac3;
  BYTE* m_outputPointer = nullptr;
  int32_t m_blockIndex = 0;
  bool m_layer3Reported = false;
  // Where the stamped samples gathered while probing begin in the input
  // buffer: the probe's entry frame takes the stamp of the one it lies in.
  struct BufferStamp {
    size_t offset;
    REFERENCE_TIME time;
  };
  static constexpr int kProbeStamps = 32;
  BufferStamp m_probeStamps[kProbeStamps] = {};
  int m_probeStampCount = 0;
};

}  // namespace vlqadec
