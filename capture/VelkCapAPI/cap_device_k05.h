// The K05 hardware-encoder card family: CCapDeviceK05 and the boards that
// differ from it in their inputs (K25B, K18B, K22_SN, K22_HN, K27_H).
// K28_HN derives from it as well (cap_device_k28.h).
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

// Device type id 13: the digital input (source 3, embedded audio) and the
// RGB input (source 4) on one capture device with a crossbar.
class CCapDeviceK05 : public CCaptureDeviceGraph {
 public:
  CCapDeviceK05(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  // Stops the graph and closes the device (the base destructor's release
  // no longer reaches this class).
  ~CCapDeviceK05() override;

  LONG SetVideoSource(DWORD dwVideoSource) override;
  // Device value 11 of the encoder-card set, on source 3 only.
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  // The input signal record (property 20, else 22), field heights doubled.
  LONG GetVideoInfo(VideoInfo* pVideoInfo) override;
  // Device value 10 of the encoder-card set.
  LONG GetSignalPresence(BOOL* pbSignal) override;
  // Hue is sent as value - 128; refused on source 3.
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  // The family has no VGA sampling controls and accepts every request.
  LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) override;
  LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) override;
  LONG SetPhase(DWORD dwValue) override;
  LONG GetPhase(DWORD dwValueType, DWORD* pdwValue) override;
  // The on-board encoder's settings: checked and stored at any time, and
  // while a graph runs applied at once (stop, apply, run in the same mode).
  LONG HwSetVideoEncoderInfo(HwVideoEncoderInfo* pInfo) override;
  LONG HwGetVideoEncoderInfo(HwVideoEncoderInfo* pInfo) override;
  LONG HwSetAudioEncoderInfo(HwAudioEncoderInfo* pInfo) override;
  LONG HwGetAudioEncoderInfo(HwAudioEncoderInfo* pInfo) override;
  // The encoder value (device value 37, 0 to 31, default 6): running and
  // not on source 3.
  LONG HwSetEncoderValue(DWORD dwValue) override;
  LONG HwGetEncoderValue(DWORD* pdwValue) override;
  LONG HwGetEncoderValueRange(DWORD* pdwMin, DWORD* pdwMax, DWORD* pdwDefault) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  // The base device set-up, then the device opened; closed before the
  // base release.
  BOOL InitCaptureDevice() override;
  void ReleaseCaptureDevice() override;
  void InitCapabilityTable() override;

  static BOOL IsValidHwVideoEncoderInfo(const HwVideoEncoderInfo& info);
  static BOOL IsValidHwAudioEncoderInfo(const HwAudioEncoderInfo& info);

  // The device part of the graph: capture pin -> planar converter (the
  // video pin), the card's audio, and the stream pin -> encoder -> two
  // callback filters -> NULL renderer.
  HRESULT CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) override;
  // The size and rate on the capture pin's first planar type.
  HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting) override;
  // A stored setting, the chosen format and size, or the input signal.
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  // The driver's colour-space conversion (value 35) into the processor.
  HRESULT SetCaptureAlgorithm() override;
  // The base run, then the colour-space conversion (its result ignored).
  LONG Run(LONG dwRunMode) override;
  using CCaptureDeviceGraph::Run;
  void ReleaseExtraFilter() override;

  // True when the two paths agree up to their first '{' (the card's
  // capture and encoder devices differ only in the interface class).
  static BOOL IsSameDevicePath(const char* szPathA, const char* szPathB);

 protected:
  // Each creates its filter into its holder and adds it to the graph.
  HRESULT CreatePlanarConverter();
  HRESULT CreateStreamCallbackFilter();
  HRESULT CreateEncoderSdkCallbackFilter();
  // The KSCATEGORY_ENCODER device of this card into m_spHwEncoderFilter,
  // added under its device path.
  HRESULT LoadHwEncoderFilter();
  // ActualSetVideoResolution with szClass in its log lines.
  HRESULT SetPlanarVideoResolution(const CaptureDeviceSetting& setting, const char16_t* szClass);
  // The encoded-stream chain behind the capture filter's stream pin.
  HRESULT CreateEncodedStreamChain();
  // LoadNULLRender into m_spNullRender.
  HRESULT CreateNullRender();

  CComPtr<IBaseFilter> m_spPlanarConverter;
  CComPtr<IBaseFilter> m_spHwEncoderFilter;
  CComPtr<IBaseFilter> m_spNullRender;
  CComPtr<IBaseFilter> m_spStreamCallbackFilter;
  CComPtr<IBaseFilter> m_spEncoderSdkCallbackFilter;

  // Register write {0, 0, 6, 1, open}, then device value 70 (closing) or
  // 71 (opening).
  HRESULT SetDeviceActive(BOOL bClosing);
  // Video bit rate (value 5), GOP length (8) and audio bit rate (6); the
  // first failing write.
  HRESULT ApplyHwEncoderSettings();
  // Stop, apply, run in the same mode; CAP_EC_UNKNOWN_ERROR when any of
  // the three fails.
  LONG ReapplyHwEncoderSettings();
  // The state and source checks of the encoder-value operations.
  LONG CheckEncoderValueAccess() const;

  HwVideoEncoderInfo m_HwVideoEncoderInfo = {1, 2, 1, 8000, 0, 0};
  HwAudioEncoderInfo m_HwAudioEncoderInfo = {1, 4, 2, 0};

  // GetVideoInfo from the signal record; bRateRecord also takes the
  // 16-byte record (property 22) when the 14-byte one is not offered.
  LONG GetSignalRecordVideoInfo(VideoInfo* pVideoInfo, BOOL bRateRecord);

  // ---- hardware stream (cap_device_k05_stream.cpp) ----
 public:
  // The encoded stream to a TS or MP4 file, to elementary-stream callbacks
  // or as it is to lpMainCallback; run mode 7 while it runs.
  LONG HwCaptureStreamStart(HwCaptureInfo* pInfo) override;
  LONG HwCaptureStreamStop() override;
  // The hardware stream's own callbacks end with the recording's.
  void StopCaptureCallbacks() override;
  // CAP_EC_INVALID_PARAM when dwCaptureType breaks the bit rules.
  static LONG IsValidHwCaptureInfo(const HwCaptureInfo& info);
  // The callback filters' kind-21 callback: each block of the stream to
  // the recording object.
  using CCaptureDeviceGraph::CaptureVideo;
  static int32_t CALLBACK CaptureVideo(VLQ_CALLBACK_MEDIA_FORMAT format, BYTE* pbData, int32_t lLength,
                                       int64_t llTime, void* lpContext);
  // The recording object's elementary streams to the application.
  static void CALLBACK CaptureVideoES(VLQ_REC_ES_CALLBACK_DATA* pData);
  static void CALLBACK CaptureAudioES(VLQ_REC_ES_CALLBACK_DATA* pData);

 protected:
  HRESULT HwStartCaptureStream();
  HRESULT HwStopCaptureStream();
  LONG HwCaptureStreamInitialize(BOOL* pbStarted);
  // A running recording (software or hardware stream) completed; the
  // recording object is kept only for a hardware stream.
  void EndRunningRecord();
  static void DeliverElementaryStream(VLQ_REC_ES_CALLBACK_DATA* pData, BOOL bVideo);
  static HRESULT HwCaptureDataCallbackStart(IBaseFilter* pFilter, void* lpCallback, void* lpContext);
  static void HwCaptureDataCallbackStop(IBaseFilter* pFilter);

  // What the recording object is fed: from the first video frame with its
  // sequence header on, whole video frames only (the frame in progress is
  // held until the next one begins, and dropped at the stop).
  class CHwStreamFeed {
   public:
    void Reset();
    // The bytes of this block to hand on now.
    const std::vector<BYTE>& Push(const BYTE* pbData, size_t cbData);

   private:
    std::vector<BYTE> m_held, m_out;
    bool m_bStarted = false;
    bool m_bRaw = false;  // not whole transport packets: passed on as they come
  };
  CHwStreamFeed m_HwStreamFeed;
  HwCaptureInfo m_HwCaptureInfo = {1, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
  // 2 TS file, 1 MP4 file, 0 neither.
  DWORD m_dwHwStreamType = 0;
  // ---- end of hardware stream ----
};

// Device type id 26: an SD digital board with one source (5); source
// changes store the index only.
class CCapDeviceK25B : public CCapDeviceK05 {
 public:
  CCapDeviceK25B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  // The SD digital form: 640 x 480 is taken as 720 x 480.
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  void InitCapabilityTable() override;
};

// Device type id 27: the digital input (source 3) only, whose audio is
// the embedded one (0x8) or the line input (0x10).
class CCapDeviceK18B : public CCapDeviceK05 {
 public:
  CCapDeviceK18B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG SetVideoSource(DWORD dwVideoSource) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  void InitCapabilityTable() override;
};

// Device type id 36: the K25B's inputs, routed on every source change.
class CCapDeviceK22_SN : public CCapDeviceK05 {
 public:
  CCapDeviceK22_SN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  void InitCapabilityTable() override;
};

// Device type ids 38 and 41: the digital input as source 3.
class CCapDeviceK22_HN : public CCapDeviceK22_SN {
 public:
  CCapDeviceK22_HN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG StartStreaming() override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting) override;
  // The stored format, size and rate, without reading the signal.
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  void InitCapabilityTable() override;
};

// Device type id 43: the digital input (source 3) on a capture device
// without crossbar.
class CCapDeviceK27_H : public CCapDeviceK05 {
 public:
  CCapDeviceK27_H(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  BOOL InitCaptureDevice() override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  void InitCapabilityTable() override;
};

}  // namespace VelkCapAPI
