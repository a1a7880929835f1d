// CVelkHEVCDec: HEVC access units in, YUY2, NV12, YV12 or RGB32 pictures
// out, decoded by libde265.
//
// The streaming thread pushes each sample into libde265 and copies the
// pictures it hands out, numbered in its output order, into a bounded
// queue. Two conversion workers take them in that order; the one that
// finishes the next picture to go delivers it and every following one
// already converted, so pictures leave in output order as soon as they are
// ready. A full queue holds the streaming thread back, and a downstream
// that holds its buffers holds the workers back. A flush or stop starts a
// new generation: nothing from an older one is delivered after it.
#pragma once

#include <streams.h>

#include <libde265/de265.h>

#include <deque>
#include <map>
#include <memory>

#include "hevc_convert.h"
#include "velk_hevc_decoder.h"

namespace VelkHEVCDecoder {

class CVelkHEVCDec;

class CConvertWorker : public CAMThread {
 public:
  CConvertWorker(CVelkHEVCDec* filter, int index) : m_filter(filter), m_index(index) {}

 protected:
  DWORD ThreadProc() override;

 private:
  CVelkHEVCDec* m_filter;
  int m_index;
};

class CVelkHEVCDec : public CVideoTransformFilter, public IVelkVideoControl_HEVC {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  CVelkHEVCDec(LPUNKNOWN pUnk, HRESULT* phr);
  ~CVelkHEVCDec() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVelkVideoControl_HEVC
  STDMETHODIMP GetVideoInfo(HevcVideoInfo* pInfo) override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  // The input type's parameter sets (an MPEG-2 video format block's
  // sequence header, each unit with a 16-bit length) are kept for the
  // decoder.
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT StartStreaming() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Stop() override;

  // Queue bounds: decoded pictures waiting for a worker, converted ones
  // waiting for their turn.
  static constexpr size_t kDecodedCapacity = 4;
  static constexpr size_t kConvertedCapacity = 4;
  // Largest picture converted (luma samples); larger ones are dropped.
  static constexpr int64_t kMaxPictureSamples = 8192LL * 4320;

 private:
  friend class CConvertWorker;
  struct ConvertedPicture {
    std::vector<uint8_t> buffer;
    int64_t start = 0;
    uint32_t size = 0;
    int width = 0;
    int height = 0;
    int layout = kLayoutYUY2;
    uint64_t seq = 0;
    bool dropped = false;
  };

  void CreateDecoder();
  void FreeDecoder();
  // Decodes what libde265 holds and queues its pictures; false when a new
  // generation began meanwhile.
  bool DecodePending(uint32_t gen);
  // Copies the next picture out of libde265 (under the decoder lock).
  bool TakePicture(std::unique_ptr<DecodedPicture>* out);
  // Waits for room, then appends; false (picture dropped) when `gen` ended.
  bool QueueDecoded(std::unique_ptr<DecodedPicture> pic, uint32_t gen);
  // The layout the output pin's type asks for (its current subtype).
  int CurrentLayout();
  void ConvertLoop(int index);
  // Hands a converted (or dropped) picture to the ordered delivery.
  void Finish(ConvertedPicture pic, uint32_t gen);
  HRESULT DeliverPicture(const ConvertedPicture& pic, uint32_t gen);
  HRESULT ReconnectOutput(int layout);
  HRESULT BuildMediaType(int position, CMediaType* pmt);
  // Ends the current generation: queues emptied, every wait woken.
  void NewGeneration();
  bool GenerationEnded(uint32_t gen);
  void WakeAll();

  // libde265, every call under the process-wide decoder lock.
  de265_decoder_context* m_decoder = nullptr;
  static CCritSec s_csDecoder;
  int m_decoderThreads = 16;
  // The parameter sets as start-code units, pushed ahead of the first
  // sample each new decoder takes (files whose samples lack them).
  std::vector<uint8_t> m_paramSets;
  bool m_paramSetsDue = true;

  // Output state, guarded by m_csState (the output pin's media type too).
  CCritSec m_csState;
  int64_t m_lastStart = 0;
  double m_frameDuration = 400000.0;
  int m_width = 3840;
  int m_height = 2160;
  int m_outputIndex = kLayoutYUY2;
  int m_negotiatedIndex = kLayoutYUY2;
  // The next delivered sample carries the output type in band.
  bool m_typeChanged = false;

  // Queues and ordering, guarded by m_csQueue.
  CCritSec m_csQueue;
  std::deque<std::unique_ptr<DecodedPicture>> m_decoded;
  std::map<uint64_t, ConvertedPicture> m_converted;
  size_t m_converting = 0;
  int m_queueLayout = kLayoutYUY2;  // the layout pictures queued now take
  uint64_t m_nextSeq = 0;
  uint64_t m_deliverSeq = 0;
  uint32_t m_gen = 0;
  bool m_delivering = false;
  bool m_halted = false;  // stopping or flushing: no new work waits
  bool m_exit = false;

  // Held for one delivery downstream; Stop and BeginFlush take it to wait
  // out the delivery in flight.
  CCritSec m_csDeliver;

  // Wakes the streaming thread (room in the queue, all delivered) and each
  // worker (work or room to convert).
  CAMEvent m_evStream;
  CAMEvent m_evWorker[2];
  std::unique_ptr<CConvertWorker> m_worker[2];
};

}  // namespace VelkHEVCDecoder
