// CGpuEncFilter: raw video in on "Video In", an H.264 or HEVC elementary
// stream out on "Video Out", encoded by the AMF encoder. Receive queues a
// reference to each sample; an encode thread hands the frames to the
// wrapper, a fetch thread takes the encoded frames out of it and a deliver
// thread sends them downstream. End of stream drains all of it first.
#pragma once

#include <memory>
#include <vector>

#include "streams.h"
#include "vce_encoder.h"
#include "velk_amf_kit.h"
#include "velk_encoder_config.h"
#include "velk_memory_manager.h"
#include "velk_worker_thread.h"
#include "velkamdvce.h"

namespace velkamdvce {

class CGpuEncFilter;

// The encoder settings block.
struct EncodeSetting {
  int32_t codec = 1;
  int32_t profile = 77;
  int32_t level = 42;
  int32_t rcMode = 2;
  int32_t bitrate = 60000000;
  int32_t maxBitrate = 60000000;
  int32_t fps100 = 6000;
  int32_t gop = 120;
  int32_t fpsNum = 60;
  int32_t fpsDen = 1;
  int32_t rcExtra = 0;
  int32_t scanType = 0;
  int32_t usage = 0;
  int32_t dropWhenFull = 1;
  int32_t queueDepth = 40;
  int32_t bitDepth = 2;  // 1 eight bit, 2 ten bit
  HdrSetting hdr{};
  int32_t adapterId = 0;
};

// The recorded input format of the last accepted type check.
struct InputFormat {
  int32_t width = 0, height = 0;
  const wchar_t* name = L"";  // "nv12", "p010", "argb"
  int32_t initFormat = 0;      // 0 NV12-shaped, 2 ARGB, 3 P010
  int32_t conversion = kConvNone;
};

// Parameter texts of the settings (0, 1 refused by the store, 4 a
// setting without text form), set on `params`.
int SettingsToParams(const EncodeSetting& s, int32_t width, int32_t height, amf::ParametersStorage* params);
// The conversion of a subtype: false for subtypes the filter refuses.
bool FormatOf(const GUID& subtype, bool argbInput, InputFormat* format);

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
  friend class CGpuEncFilter;
  CGpuEncFilter* m_filter;
  InputFormat m_format;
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

class CGpuEncFilter : public CBaseFilter,
                      public IVelkH264EncoderConfig,
                      public ISpecifyPropertyPages,
                      public IAMDGPUCheck2,
                      public IAMDEncoderCapCheck,
                      public IHdrSetting {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  ~CGpuEncFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP Stop() override;

  // IVelkH264EncoderConfig
  STDMETHODIMP SetValue(const GUID* key, VARIANT* value) override;
  STDMETHODIMP GetValue(const GUID* key, VARIANT* value) override;
  STDMETHODIMP ReservedSlot5() override { return E_NOTIMPL; }
  STDMETHODIMP SetAllDefaults() override { return S_OK; }
  STDMETHODIMP ValidateAndApply(INT) override { return S_OK; }

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // IAMDGPUCheck, IAMDGPUCheck2
  STDMETHODIMP GPUCheck(INT reserved) override;
  STDMETHODIMP GPUCheckHEVC(int reserved) override;
  STDMETHODIMP GetSupportedBitDepth(int codec, int* depths) override;
  STDMETHODIMP GetMaxResolution(int codec, int* width, int* height) override;
  STDMETHODIMP GetSupportedProfiles(int codec, int* mask) override;

  // IAMDEncoderCapCheck
  STDMETHODIMP GetEncoderCaps(AMDEncoderCaps* caps) override;

  // IHdrSetting
  STDMETHODIMP SetHdrSetting(const HdrSetting* setting) override;
  STDMETHODIMP GetHdrSetting(HdrSetting* setting) override;

  // Access units that did not fit the delivery buffer, samples dropped.
  LONG UndeliveredCount() const { return m_undelivered; }
  const EncodeSetting& Settings() const { return m_setting; }
  amf::ParametersStorage& Params() { return m_params; }

 private:
  friend class CVideoEncInputPin;
  friend class CVideoEncOutputPin;
  friend CUnknown* velk::CreateFilterInstance<CGpuEncFilter>(LPUNKNOWN, HRESULT*);
  CGpuEncFilter(LPUNKNOWN unk, HRESULT* phr);

  struct InputItem {
    int64_t time = 0;
    const BYTE* data = nullptr;
    size_t length = 0;
    IMediaSample* sample = nullptr;  // one reference
  };
  struct OutputItem {
    bool sync = false;
    int64_t time = 0;
    BYTE* data = nullptr;
    size_t length = 0;
    MemoryManager* pool = nullptr;
  };

  HRESULT GpuProbe(uint32_t adapter, const wchar_t* component);
  HRESULT StartEncoding();
  HRESULT InitializeVCEEncoder();
  void ReleaseEncoder();
  HRESULT StartThreads();
  void StopThreads();
  void FreeQueues();
  void FreeOutput(OutputItem& item);
  HRESULT ReceiveSample(IMediaSample* sample);
  HRESULT ChangeFormat(const CMediaType& mt);
  HRESULT EndOfStreamDrain();

  // Steps of the worker threads, also run by the end of stream.
  void EncodeBatch(HANDLE stop);
  // Moves every finished frame of the wrapper to the output queue.
  bool FetchStep();
  void DeliverBatch(HANDLE stop);

  CCritSec m_filterLock;
  CCritSec m_receiveLock;
  CCritSec m_stateLock;
  CCritSec m_inputLock;
  CCritSec m_outputLock;
  CCritSec m_encodeStep, m_fetchStep, m_deliverStep;

  EncodeSetting m_setting;
  AMDEncoderCaps m_caps{};
  int32_t m_osVersion = 10;
  amf::ParametersStorage m_params;
  std::shared_ptr<CVCEEncoder> m_pEncoderPtr;
  MemoryManager m_pool;
  DWORD m_imageSize = 0;
  int32_t m_connWidth = 0, m_connHeight = 0;

  std::vector<InputItem> m_inputQueue;
  std::vector<OutputItem> m_outputQueue;
  CWorkerThread m_encodeThread, m_fetchThread, m_deliverThread;
  CAMEvent m_encodeData{TRUE};
  CAMEvent m_deliverData{TRUE};
  CAMEvent m_outputProduced{TRUE};
  CAMEvent m_inputTaken{FALSE};
  CAMEvent m_abort{TRUE};  // set from the start of Stop until the next run
  bool m_stopping = false;
  LONG m_undelivered = 0;

  CVideoEncInputPin* m_input = nullptr;
  CVideoEncOutputPin* m_output = nullptr;
};

}  // namespace velkamdvce
