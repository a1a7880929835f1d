// CGpuEncFilter: raw video in on "Video In", an H.264 or HEVC elementary
// stream out on "Video Out", encoded on an NVIDIA GPU. Receive copies each
// sample into an input queue; an encode thread feeds the encoder and moves
// finished access units to a deliver queue; a deliver thread sends them
// downstream. IVelkReceiveVideo pushes frames straight into the encoder.
#pragma once

#include <deque>
#include <memory>

#include "VelkNVH264Enc.h"
#include "nv_encoder.h"
#include "nv_settings.h"
#include "streams.h"
#include "velk_encoder_config.h"
#include "velk_memory_manager.h"

namespace VelkNVH264Enc {

class CGpuEncFilter;

class CVideoEncInputPin : public CBaseInputPin {
 public:
  CVideoEncInputPin(CGpuEncFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

 private:
  CGpuEncFilter* m_filter;
};

class CVideoEncOutputPin : public CBaseOutputPin {
 public:
  CVideoEncOutputPin(CGpuEncFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int position, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override;

 private:
  CGpuEncFilter* m_filter;
};

// One queued frame: raw input, or an encoded access unit.
struct VideoRecord {
  DWORD flags = 0;  // 1: sync point
  int64_t time = 0;
  BYTE* data = nullptr;
  size_t length = 0;
  MemoryManager* pool = nullptr;  // owner of data, or none (heap)
};

class CGpuEncFilter : public CBaseFilter,
                      public ISpecifyPropertyPages,
                      public INVGPUCapsCheck,
                      public IVelkH264EncoderConfig,
                      public IHdrSetting,
                      public IVelkReceiveVideo {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  ~CGpuEncFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // INVGPUCheck, INVGPUCheckEx, INVGPUCapsCheck
  STDMETHODIMP GPUCheck(INT reserved) override;
  STDMETHODIMP IsCapableGPUPresent(int* present) override;
  STDMETHODIMP GetGPUName(int index, const char** name) override;
  STDMETHODIMP GPUCheckHWCaps(int reserved, int codec, NVGPUCaps* caps) override;
  STDMETHODIMP CheckGPUHEVC(int reserved) override;
  STDMETHODIMP GetSupportedProfiles(int reserved, int codec, int* mask) override;

  // IVelkH264EncoderConfig
  STDMETHODIMP SetValue(const GUID* key, VARIANT* value) override;
  STDMETHODIMP GetValue(const GUID* key, VARIANT* value) override;
  STDMETHODIMP ReservedSlot5() override { return E_NOTIMPL; }
  STDMETHODIMP SetAllDefaults() override;
  STDMETHODIMP ValidateAndApply(INT) override { return S_OK; }

  // IHdrSetting
  STDMETHODIMP SetHdrSetting(const HdrSetting* setting) override;
  STDMETHODIMP GetHdrSetting(HdrSetting* setting) override;

  // IVelkReceiveVideo
  STDMETHODIMP ReveiveVideoStream(unsigned format, int length, LONGLONG time, const BYTE* data) override;
  STDMETHODIMP SetRgbFlipMode(int mode) override;

  // Access units that did not fit the delivery buffer (none should).
  LONG UndeliveredCount() const { return m_undelivered; }

 private:
  friend class CVideoEncInputPin;
  friend class CVideoEncOutputPin;
  friend CUnknown* velk::CreateFilterInstance<CGpuEncFilter>(LPUNKNOWN, HRESULT*);
  CGpuEncFilter(LPUNKNOWN unk, HRESULT* phr);

  class WorkerThread : public CAMThread {
   public:
    WorkerThread(CGpuEncFilter* filter, bool encode) : m_filter(filter), m_encode(encode) {}
    CAMEvent stop{TRUE};
    CAMEvent work{TRUE};

   protected:
    DWORD ThreadProc() override;

   private:
    CGpuEncFilter* m_filter;
    bool m_encode;
  };

  void RunProbe();
  HRESULT StartEncoding();
  HRESULT InitializeEncoder();
  void DestroyEncoder();
  HRESULT StartThreads();
  void StopThreads();
  bool EncodeData();
  // Moves every finished access unit of the encoder to the deliver queue.
  void MoveFinished();
  bool DeliverStep(HANDLE stop);
  HRESULT ReceiveSample(IMediaSample* sample);
  HRESULT DeliverAll();
  HRESULT ChangeMediaType(const CMediaType* mt);
  void FreeVideoData();
  void FreeRecord(VideoRecord& r);
  // The input pin's connected subtype (GUID_NULL when not connected).
  GUID InputSubtype();
  // The codec Run will encode.
  int32_t EffectiveCodec();
  void TakeInputType(const CMediaType& mt);

  CCritSec m_objectLock;  // the base filter's and the pins'
  CCritSec m_filterLock;
  MemoryManager m_inputPool;
  MemoryManager m_outputPool;
  CAMEvent m_abort{TRUE};  // ends every wait on the runtime
  NvEncoderWrapper m_encoder{m_abort};

  int32_t m_width = 0, m_height = 0;
  DWORD m_imageSize = 0;
  int64_t m_avgTimePerFrame = 0;

  bool m_bSupportHEVC = false;
  bool m_bSupportH264 = false;
  NVGPUCaps m_nvcCapH264{};
  NVGPUCaps m_nvcCapHEVC{};
  uint32_t m_profileMask = 0;

  // Keep the encode steps, and the delivery steps, of the worker threads
  // and the end of the stream in order.
  CCritSec m_encodeStepLock;
  CCritSec m_deliverStepLock;
  CCritSec m_inputLock;
  std::deque<VideoRecord> m_inputQueue;
  CCritSec m_deliverLock;
  std::deque<VideoRecord> m_deliverQueue;
  std::unique_ptr<WorkerThread> m_encodeThread;
  std::unique_ptr<WorkerThread> m_deliverThread;

  EncodeConfig m_EncodeSetting{};
  int32_t m_bitDepth = 8;
  BYTE m_flip = 0;
  char m_gpuName[100] = {};
  LONG m_undelivered = 0;

  CVideoEncInputPin* m_input = nullptr;
  CVideoEncOutputPin* m_output = nullptr;
};

}  // namespace VelkNVH264Enc
