// The capture object: one per opened stream of a card. It owns the filter
// graph of that device, the card's capture filters, the preview, recording
// and callback branches behind them, the recording object while a recording
// runs, and every setting the exports change. The model classes derive from
// it and override what differs per card family.
//
// The operations are grouped by the file that implements them:
//   graph_object.cpp      construction, Initialize, Run, settings file
//   graph_device*.cpp     device filters, crossbar, capture setting,
//                         capability table, format/resolution/rate values
//   graph_preview*.cpp    preview start/stop, renderers, callback branch,
//                         WAV capture, events
//   graph_record*.cpp     sample callbacks, receivers, delivery
//                         resampling, and the recording part
//                         (capture_recording.h: recordings, encoder
//                         records, split sizes; one row per container)
//   graph_overlay*.cpp    overlays remembered across rebuilds, marquee,
//                         media content, device-context picture, mixing
//   graph_still*.cpp      stills to a buffer and to files, motion detection
//   graph_picture*.cpp    proc-amp (card and software), deinterlace, noise
//                         reduction, clipping, mirror, enhance, pause,
//                         downscale, output rate, preview switches
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VelkCapAPI.h"
#include "VelkEncoderAPI.h"
#include "CardInfo.h"
#include "capture_recording.h"
#include "velk_base_graph.h"
#include "velk_codec_control.h"
#include "velk_comptr.h"
#include "velk_locks.h"
#include "velk_videoproc.h"
#include "video_scaler.h"

// Records of the on-board encoder operations (the models that have one
// define them).
struct HwVideoEncoderInfo;
struct HwAudioEncoderInfo;
struct HwCaptureInfo;
// The Windows Media profile library (one per capture object).
class CMsProfileLib;

namespace VelkCapAPI {

using velk::CBaseGraph;

// The target GetDeviceTimer reports (UTC).
struct DeviceTimerInfo {
  DWORD Year;
  DWORD Month;
  DWORD Day;
  DWORD Hour;
  DWORD Minute;
  DWORD Second;
};

enum : LONG {
  RUNMODE_NULL = 0,
  RUNMODE_PREVIEW = 1,
  RUNMODE_AUDIOCAPTURE = 3,
  RUNMODE_HWSTREAM = 7,
  RUNMODE_DIGITALTV = 11,
};

// One video source's stored setting (nine 32-bit fields, read and written
// whole; the device side fixes the field names).
struct CapVideoSourceSetting {
  DWORD dwVideoFormat;                  // 1 NTSC family, 2 PAL family, 0x10000000 automatic
  VideoResolutionInfo VideoResolution;  // dwVideoResolution: resolution index
  DWORD dwDefaultAudioSource;           // what SetAudioSource(-1) takes
  DWORD dwAudioSource;                  // one bit, or 0
  DWORD dwAudioSamplingRate;            // 1 32 kHz, 2 44.1 kHz, 4 48 kHz, 0x10000000 automatic
};
static_assert(sizeof(CapVideoSourceSetting) == 36);

// The capture setting derived before a start.
struct CaptureDeviceSetting {
  DWORD bSignalDetected;
  DWORD bScaled;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwVideoFormat;  // 0 NTSC, non-zero PAL, -1 leave the decoder alone
  DWORD dwFramerate;    // hundredths; 0 leaves the interval unchanged
};

constexpr int kVideoSources = 8;
constexpr DWORD kResampledAudioBytes = 192000;

class CCaptureDeviceGraph : public CBaseGraph {
 public:
  CCaptureDeviceGraph(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  ~CCaptureDeviceGraph() override;

  // ---- object life (graph_object.cpp) ----
  HRESULT GetIniFileSetting(LPCWSTR lpIniFile);
  // 1 when the device filters are in the graph, else 0 (graph_device.cpp).
  BOOL Initialize();
  HRESULT Uninitialize();
  DWORD GetCaptureType() const { return m_dwCaptureType; }
  DWORD GetDeviceIndex() const { return m_dwDeviceIndex; }
  // Runs the graph; dwRunMode -1 keeps the current mode. Capture result code.
  virtual LONG Run(LONG dwRunMode);
  using CBaseGraph::Run;
  HRESULT Stop() override;
  LONG GetRunMode() const { return m_dwRunMode; }

  // ---- device side (graph_device*.cpp) ----
  virtual LONG SetVideoSource(DWORD dwVideoSource) = 0;
  virtual LONG GetVideoSource(DWORD* pdwVideoSource);
  virtual LONG SetVideoFormat(DWORD dwVideoFormat);
  virtual LONG GetVideoFormat(DWORD* pdwVideoFormat);
  virtual LONG SetVideoResolution(DWORD dwVideoResolution);
  virtual LONG GetVideoResolution(DWORD* pdwVideoResolution);
  virtual LONG SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution);
  virtual LONG GetVideoResolutionEx(VideoResolutionInfo* pVideoResolution);
  virtual LONG SetAudioSamplingRate(DWORD dwSamplingRate);
  virtual LONG GetAudioSamplingRate(DWORD* pdwSamplingRate);
  virtual LONG GetVideoInputFrameRateSupported(DWORD* pdwFrameRates, DWORD* pdwNum);
  virtual LONG SetVideoInputFrameRate(DWORD dwFrameRate);
  virtual LONG GetVideoInputFrameRate(DWORD* pdwFrameRate);
  virtual LONG GetVideoInfo(VideoInfo* pVideoInfo);
  virtual LONG GetSignalPresence(BOOL* pbSignal);
  virtual LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) = 0;
  virtual LONG QueryEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate);
  virtual LONG GetAudioInfo(AudioInfo* pAudioInfo);
  virtual LONG GetAudioSource(DWORD* pdwAudioSource);

  virtual void InitCapabilityTable() = 0;
  virtual BOOL InitCaptureDevice();
  virtual void ReleaseCaptureDevice();
  virtual HRESULT LoadVideoCaptureFilter();
  virtual HRESULT FindDeviceFilter(REFCLSID category, IBaseFilter** ppFilter, const char* szDevicePath);
  virtual HRESULT RouteCrossbar(DWORD dwVideoSource);
  virtual HRESULT ActualSetAudioSampleRate();
  virtual HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting);
  virtual BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting);
  virtual HRESULT ActualSetCaptureDevice(CaptureDeviceSetting setting);
  virtual BOOL IsVideoResolutionSupported(DWORD dwVideoResolution);
  virtual BOOL IsVideoResolutionSupportedEx(DWORD dwVideoResolution, VideoInfo info);
  virtual HRESULT SetGraphSyncSource();
  virtual HRESULT SetCaptureAlgorithm();
  virtual HRESULT CreateSmartTee(IBaseFilter** ppFilter);
  HRESULT GetCaptureSettingFrameRate(DWORD* pdwFrameRate);
  HRESULT GetCaptureSettingSize(DWORD* pdwWidth, DWORD* pdwHeight);
  HRESULT GetCaptureSettingVideoFormat(DWORD* pdwVideoFormat);
  HRESULT ActualSetVideoFormat(DWORD dwVideoFormat);
  HRESULT ActualSetVideoClippingRect();
  // 0 no audio, 1 the card's audio for the current source, 2 an outside device.
  DWORD HasAudioSource();

  // ---- preview side (graph_preview*.cpp) ----
  virtual LONG StartStreaming();
  virtual LONG StopStreaming();
  virtual LONG SetVideoWindowPosition(RECT rc);
  virtual LONG CaptureAudioSampleStartEx(DWORD dwSaveType, LPCWSTR lpFileName, void* lpCallback,
                                         void* lCallbackUserData, DWORD dwReserved);
  virtual LONG SetEventCallback(void* lpCallback, DWORD dwOptions, void* lpUserData);
  virtual HRESULT PreviewInitialize();
  virtual void RemoveAllFilters();
  virtual HRESULT AudioCaptureInitialize(LPCWSTR lpFileName);
  virtual HRESULT CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio);
  virtual HRESULT CreatePreviewGraph(IPin* pVideoPin, IPin* pAudioPin, BOOL bOutsideAudio);
  virtual HRESULT CreateAudioRendererGraph(IPin* pVideoPin, IPin* pAudioPin, BOOL bOutsideAudio,
                                           LPCWSTR lpFileName);
  virtual HRESULT CreateVideoProcessorGraph(IPin* pVideoPin, IPin** ppOutputPin);
  virtual HRESULT CreateVideoRendererGraph(IPin* pProcessorOutput, IPin** ppCallbackOutput);
  virtual HRESULT LoadVideoRenderer(IBaseFilter** ppRenderer, HWND hWnd);
  virtual HRESULT LoadVideoProcessor();
  // Its steps; without bFixedRateOutput the output rate is set only when
  // one is chosen, without bKeepTimes the time-stamp parameter is not sent.
  HRESULT LoadVideoProcessorSteps(BOOL bFixedRateOutput, BOOL bKeepTimes);
  virtual void ReleaseExtraFilter();
  virtual void DestroyPreviewFilters();
  virtual void DestroyAudioFilters();
  static BOOL CanCreateFile(LPCWSTR lpFileName);
  HRESULT StopAudioCaptureToFile();
  HRESULT StartAudioCaptureToFile(LPCWSTR lpFileName);
  void RemoveAudioCaptureGraph();
  void AbandonAudioCapture();
  HRESULT AddToRot();
  void RemoveFromRot();
  HRESULT ReapplyOverlays();
  HRESULT ReapplyMixing();
  // Branch filters, each added to the graph under its name.
  HRESULT CreateInfTee(IBaseFilter** ppFilter);
  HRESULT LoadVMRConnector(IBaseFilter** ppFilter);
  // Video branch: processor settings and the size steps of its picture.
  HRESULT ActualSetVideoOutputFrameRate(DWORD dwFrameRate);
  HRESULT ActualSetVideoDownscale();
  HRESULT ActualSetVideoUpscaleBlackRect();
  void GetClippedVideoSize(DWORD* pdwWidth, DWORD* pdwHeight);
  void GetRotatedVideoSize(DWORD* pdwWidth, DWORD* pdwHeight);
  void GetDownscaledVideoSize(DWORD* pdwWidth, DWORD* pdwHeight);
  void GetUpscaledVideoSize(DWORD* pdwWidth, DWORD* pdwHeight);
  BOOL CheckUpscaleBlackRectValidity(LONG left, LONG top, LONG right, LONG bottom);
  // "Default WaveOut Device" or "Default DirectSound Device".
  const char* ChooseAudioRendererName();
  // The audio renderer behind pPin, or a null renderer in its place.
  HRESULT ConnectAudioRenderer(IPin* pPin, const char16_t* caller);
  // After a rebuild: the application's callbacks on the new branch filters.
  void RestoreApplicationCallbacks();
  void DestroyBranchFilters();
  // The callback branch behind the smart tee's capture output: each moves
  // the pin on to the output of the filter it adds.
  HRESULT LoadMutiCallbackFilter(IPin** ppPin);
  HRESULT LoadVideoProcessorForCallback(IPin** ppPin);
  HRESULT ConnectCallbackNullRender(IPin* pPin);
  void DestroyCallbackBranch();
  HRESULT AddCallbackStage(IPin** ppPin, REFCLSID clsid, const char16_t* name, CComPtr<IBaseFilter>& filter);
  // Renderers and preview windows.
  HRESULT HandleWindow(BOOL bAttach);
  virtual LONG RepaintVideo();
  virtual LONG SetVideoRenderer(DWORD dwVideoRenderer);
  virtual LONG GetVideoRenderer(DWORD* pdwVideoRenderer);
  virtual LONG SetMaintainAspectRatioEnabled(BOOL bEnabled);
  virtual LONG GetMaintainAspectRatioEnabled(BOOL* pbEnabled);
  virtual LONG GetAspectRatio(DWORD* pdwX, DWORD* pdwY);
  virtual LONG SetVideoWindowMultiple(HWND* phWnd, DWORD dwCount);
  virtual LONG SetVideoWindowPositionMultiple(DWORD dwIndex, RECT rc);
  static DWORD GetDefaultVideoRenderer();
  static BOOL IsVideoRendererValid(DWORD dwVideoRenderer);
  HRESULT ActualSetMaintainAspectRatio(BOOL bEnabled);

  // ---- recording side (graph_record*.cpp; the recordings are the
  // recording part's, capture_recording.h) ----
  virtual LONG CaptureVideoSequenceStart(VideoCaptureInfo info);
  virtual LONG CaptureVideoSequenceStop();
  // The application's audio callback (also the callback branch of
  // CaptureAudioSampleStartEx): checks, then replaces callback and
  // resampler (AudioCallbackInfo's rate) while no block is delivered.
  virtual LONG CaptureAudioSampleStart(void* lpCallback, void* lCallbackUserData);
  virtual LONG CaptureAudioSampleStop();
  virtual LONG SetAudioCallbackInfo(AudioCallbackInfo* pInfo);
  virtual LONG GetAudioCallbackInfo(AudioCallbackInfo* pInfo);
  virtual HRESULT RecordInitialize(LPCWSTR lpFileName) { return m_Recording.Setup(RowOf(VLQ_REC_OUTPUTTYPE_AVI), lpFileName); }
  virtual HRESULT CaptureDataCallbackStart(BOOL bRGB24);
  virtual void StopCaptureCallbacks();
  void GetFinalResolution(DWORD* pdwWidth, DWORD* pdwHeight);
  // Finishes a recording through the recording library, in any run mode
  // (the stop and destroy paths call it before the graph goes away).
  // Ends the recording; CAP_EC_OUT_OF_RESOURCE when its disk filled, another
  // code when its file could not be finished.
  LONG StopRecord() { return m_Recording.Stop(); }
  BOOL IsRecording() const { return m_Recording.IsRecording(); }
  LONG StartRecordAVI(LPCWSTR lpFileName) { return m_Recording.StartFile(RowOf(VLQ_REC_OUTPUTTYPE_AVI), lpFileName); }
  LONG StartRecordMPG(LPCWSTR lpFileName) { return m_Recording.StartFile(RowOf(VLQ_REC_OUTPUTTYPE_MPG), lpFileName); }
  LONG StartRecordMP4(LPCWSTR lpFileName) { return m_Recording.StartFile(RowOf(VLQ_REC_OUTPUTTYPE_MP4), lpFileName); }
  LONG StartRecordTS(LPCWSTR lpFileName) { return m_Recording.StartFile(RowOf(VLQ_REC_OUTPUTTYPE_TS), lpFileName); }
  HRESULT RecordMPGInitialize(LPCWSTR lpFileName) { return m_Recording.Setup(RowOf(VLQ_REC_OUTPUTTYPE_MPG), lpFileName); }
  HRESULT RecordMP4Initialize(LPCWSTR lpFileName) { return m_Recording.Setup(RowOf(VLQ_REC_OUTPUTTYPE_MP4), lpFileName); }
  HRESULT RecordTSInitialize(LPCWSTR lpFileName) { return m_Recording.Setup(RowOf(VLQ_REC_OUTPUTTYPE_TS), lpFileName); }
  // The row of a container (VLQ_REC_OUTPUTTYPE_AVI to _TS).
  static const velk::RecordRow& RowOf(DWORD dwOutputType) { return *velk::FindRecordRowByOutputType(dwOutputType); }
  virtual void GetRecordVideoFormat(VLQ_REC_INPUT_INFO* pInfo);
  // The card's audio format; the sampling rate is the card's.
  virtual HRESULT GetRecordAudioFormat(VLQ_REC_INPUT_INFO* pInfo);
  // Whether a file can be written at the path; an existing file is left as
  // it is, a new one is not left behind.
  static BOOL CanCreateRecordFile(LPCWSTR lpFileName);
  void GetOutputFrameRate(DWORD* pdwFrameRate);
  void GetFinalAspectRatio(DWORD* pdwX, DWORD* pdwY);
  static void ReduceAspectRatio(DWORD dwWidth, DWORD dwHeight, DWORD* pdwX, DWORD* pdwY);
  static LONG GetGreatestCommonDivisor(LONG a, LONG b);
  HRESULT LoadFileWriter(LPCWSTR lpFileName);
  // The file writer's notice, passed to the application as event 3.
  static void CALLBACK FileWriterNotify(DWORD dwValue, LPVOID lpContext);

  // Sample callbacks of the filters (context = the capture object).
  static int32_t CALLBACK CaptureVideo(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData, int32_t lLength,
                                       int64_t llTime, void* lpContext);
  static void CALLBACK AudioProcessAudioCallback(void* pRecord, void* lpContext);
  static void CALLBACK CaptureAudio(CapAudioSampleData data, void* lpContext);
  // Events of the processor's own captures, passed to the application.
  static int32_t CALLBACK ProcessorEventCallback(VLQ_VIDEOPROC_CAPTURE_EVENT* pEvent, void* lpContext);
  // Registers the audio tap again on a rebuilt graph's audio processor
  // when a callback or a recording takes audio.
  HRESULT ReattachAudioDelivery();
  // True on a thread inside this object's audio delivery.
  BOOL IsDeliveringAudio() const;

  // Frame receivers of the bridges.
  void PushbackReceive(VLQ_VIDEO_SAMPLE_CALLBACK lpCallback, void* lpContext);
  void DeleteReceive(void* lpContext);
  void PushbackAudioReceive(VLQ_AUDIO_SAMPLE_CALLBACK lpCallback, void* lpContext);
  void DeleteAudioReceive(void* lpContext);
  static int32_t CALLBACK CaptureVideoMutiCallback(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData,
                                                   int32_t lLength, int64_t llTime, void* lpContext);
  static int32_t CALLBACK CaptureAudioCallback(VLQ_CALLBACK_AUDIO_FORMAT format, BYTE* pbData, int32_t lLength,
                                               int64_t llTime, void* lpContext);

  // Encoder settings: defaults and the hardware encoders the machine has.
  virtual LONG GetVideoAccelerationCapabilities(DWORD dwVideoEncoderType, DWORD* pdwCapabilities);
  virtual LONG GetHardwareVideoAccelerationCapabilities(DWORD* pdwCapabilities);
  BOOL IsValidMpeg2VideoBitrate(DWORD dwBitrate);
  void GetDefaultMpeg2VideoBitrate(DWORD* pdwBitrate);
  void GetDefaultMpeg4VideoBitrate(DWORD* pdwBitrate);
  void GetDefaultEncoderVideoBitrate(DWORD* pdwBitrate);
  void GetDefaultMpeg4GOPLength(DWORD* pdwGOPLength);
  void GetDefaultEncoderGOPLength(DWORD* pdwGOPLength);
  // The construction values of the encoder settings (the constructor's).
  void InitEncoderSettings() { m_Recording.InitEncoderSettings(); }

  // ---- outside audio devices and audio controls (graph_audio*.cpp) ----
  // The machine's other audio capture devices (names holding "Velkora",
  // "VLQ" or "VKR" are the cards' and are left out), their input lines and
  // their 16-bit stereo formats; one numbering serves every operation. The
  // caller's *pdwNum is the room of its array.
  virtual LONG EnumThirdPartyAudioCapSource(AudioCapSourceInfo* pAudioCapSourceInfo, DWORD* pdwNum);
  virtual LONG EnumThirdPartyAudioCapSourceInputType(DWORD dwCapIndex, AudioCapSourceInfo* pInputTypeInfo,
                                                     DWORD* pdwNum);
  virtual LONG EnumThirdPartyAudioCapSourceSampleFormat(DWORD dwCapIndex, AudioCapSourceInfo* pFormatInfo,
                                                        DWORD* pdwNum);
  virtual LONG SetThirdPartyAudioCapSource(AudioCapSourceSetting* pSetting);
  virtual LONG GetThirdPartyAudioCapSource(AudioCapSourceSetting* pSetting);
  virtual LONG SetAudioRecordEnabled(BOOL bEnabled);
  virtual LONG GetAudioRecordEnabled(BOOL* pbEnabled);
  virtual LONG SetAudioSource(DWORD dwAudioSource);
  virtual LONG SetEmbeddedAudioChannel(DWORD dwChannels);
  virtual LONG GetEmbeddedAudioChannel(DWORD* pdwChannels);
  virtual LONG SetVolume(DWORD dwVolumeMode, DWORD dwVolume);
  virtual LONG GetVolume(DWORD dwVolumeMode, DWORD* pdwVolume);
  virtual LONG GetAudioSpectrumInfo(SpectrumInfo* pInfo);
  virtual LONG GetAudioLoundnessInfo(SpectrumInfo* pInfo);
  // The chosen (or default) separate device into m_spAudioCaptureFilter:
  // its input line enabled, its format set, added as "Audio Capture".
  HRESULT LoadAudioCaptureFilter();
  // Device 0 with its enabled input line and current format.
  HRESULT GetDefaultThirdPartyAudioCapSource(AudioCapSourceSetting* pSetting);
  HRESULT GetAudioCapSourceCurrentSetting(DWORD dwCapIndex, DWORD* pdwInputTypeIndex, DWORD* pdwFormatIndex);
  BOOL IsValidAudioCapSourceSetting(AudioCapSourceSetting setting);
  // ---- encoder settings, pause and device timer (graph_encoder.cpp, graph_timer.cpp) ----
  // Records are read when a recording starts; each setter refuses a record
  // it does not store with CAP_EC_INVALID_PARAM (CAP_EC_UNSUPPORTED for an
  // encoder the machine lacks).
  virtual LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                              DWORD dwSecond);
  virtual LONG GetDeviceTimer(DeviceTimerInfo* pInfo);
  virtual LONG SetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo* pInfo) { return m_Recording.SetMpeg2VideoEncoderInfo(pInfo); }
  virtual LONG GetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo* pInfo) { return m_Recording.GetMpeg2VideoEncoderInfo(pInfo); }
  virtual LONG SetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo* pInfo) { return m_Recording.SetMpeg2AudioEncoderInfo(pInfo); }
  virtual LONG GetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo* pInfo) { return m_Recording.GetMpeg2AudioEncoderInfo(pInfo); }
  virtual LONG SetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo* pInfo) { return m_Recording.SetMpeg4VideoEncoderInfo(pInfo); }
  virtual LONG GetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo* pInfo) { return m_Recording.GetMpeg4VideoEncoderInfo(pInfo); }
  virtual LONG SetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo* pInfo) { return m_Recording.SetMpeg4AudioEncoderInfo(pInfo); }
  virtual LONG GetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo* pInfo) { return m_Recording.GetMpeg4AudioEncoderInfo(pInfo); }
  virtual LONG SetVideoRotateMode(DWORD dwMode);
  virtual LONG GetVideoRotateMode(DWORD* pdwMode);
  virtual LONG SetVideoUpscaleBlackRect(RECT rc);
  virtual LONG GetVideoUpscaleBlackRect(RECT* pRect);
  // On-board encoder operations: CAP_EC_UNSUPPORTED unless the model has one.
  virtual LONG HwSetVideoEncoderInfo(HwVideoEncoderInfo* pInfo);
  virtual LONG HwGetVideoEncoderInfo(HwVideoEncoderInfo* pInfo);
  virtual LONG HwSetAudioEncoderInfo(HwAudioEncoderInfo* pInfo);
  virtual LONG HwGetAudioEncoderInfo(HwAudioEncoderInfo* pInfo);
  virtual LONG HwCaptureStreamStart(HwCaptureInfo* pInfo);
  virtual LONG HwCaptureStreamStop();
  virtual LONG HwSetEncoderValue(DWORD dwValue);
  virtual LONG HwGetEncoderValue(DWORD* pdwValue);
  virtual LONG HwGetEncoderValueRange(DWORD* pdwMin, DWORD* pdwMax, DWORD* pdwDefault);
  virtual LONG SetH264VideoEncoderInfo(H264VideoEncoderInfo* pInfo) { return m_Recording.SetH264VideoEncoderInfo(pInfo); }
  virtual LONG GetH264VideoEncoderInfo(H264VideoEncoderInfo* pInfo) { return m_Recording.GetH264VideoEncoderInfo(pInfo); }
  virtual LONG SetH265VideoEncoderInfo(H265VideoEncoderInfo* pInfo) { return m_Recording.SetH265VideoEncoderInfo(pInfo); }
  virtual LONG GetH265VideoEncoderInfo(H265VideoEncoderInfo* pInfo) { return m_Recording.GetH265VideoEncoderInfo(pInfo); }
  virtual LONG SetAACAudioEncoderInfo(AacAudioEncoderInfo* pInfo) { return m_Recording.SetAACAudioEncoderInfo(pInfo); }
  virtual LONG GetAACAudioEncoderInfo(AacAudioEncoderInfo* pInfo) { return m_Recording.GetAACAudioEncoderInfo(pInfo); }
  virtual LONG SetEncoderTypeInfo(EncoderTypeInfo* pInfo) { return m_Recording.SetEncoderTypeInfo(pInfo); }
  virtual LONG GetEncoderTypeInfo(EncoderTypeInfo* pInfo) { return m_Recording.GetEncoderTypeInfo(pInfo); }
  virtual LONG SetEncoderFileInfo(EncoderFileInfo* pInfo) { return m_Recording.SetEncoderFileInfo(pInfo); }
  virtual LONG GetEncoderFileInfo(EncoderFileInfo* pInfo) { return m_Recording.GetEncoderFileInfo(pInfo); }
  // 1 pauses the running recording, 0 resumes it.
  virtual LONG CaptureVideoSequencePause(DWORD dwStatus) { return m_Recording.Pause(dwStatus); }
  // Exchanges width and height, the new width rounded up to a multiple of 16.
  static void RotateVideoSize(DWORD* pdwWidth, DWORD* pdwHeight);
  static DWORD GetDaysOfMonth(DWORD dwMonth, DWORD dwYear);

 protected:
  // The UTC time the device timer counts from.
  virtual void GetTimerNow(SYSTEMTIME* pNow);
  // The timer's settings file and this device's section in it; false when
  // the device path gives no section.
  BOOL GetTimerFile(std::string* pFile, std::string* pSection);

 public:
  // ---- overlays, mixing, stills and motion (graph_overlay*.cpp, graph_still*.cpp) ----
  // Overlays of the processor, remembered for a rebuild (kinds 0 text,
  // 1 time, 2 image); durations in seconds, -1 no end.
  virtual LONG GetOverlayProperty(DWORD dwKind, OverlayInfo* pInfo);
  virtual LONG SetOverlayProperty(DWORD dwKind, OverlayInfo info);
  virtual LONG OverlayText(LPCWSTR lpText, DWORD dwDuration, BOOL bRemember);
  virtual LONG OverlayTime(DWORD dwFormat, DWORD dwDuration, BOOL bRemember);
  virtual LONG OverlayImage(LPCWSTR lpFileName, DWORD dwImageType, DWORD dwDuration, BOOL bRemember);
  virtual LONG OverlayTextEx(CapOverlayTextInfo* pInfo, BOOL bRemember);
  virtual LONG OverlayMarquee(CapMarqueeInfo* pInfo);
  virtual LONG OverlayMediaContent(OverlayContentInfo* pInfo);
  virtual LONG OverlayDC(OverlayDCInfo* pInfo);
  BOOL IsValidMarqueeInfo(const CapMarqueeInfo* pInfo);
  // 0x00RRGGBB <-> 0x00BBGGRR; the top byte is cleared.
  static DWORD SwapColorRB(DWORD dwColor);
  // Pushed streams mixed into the picture (stream ids 1 to 16).
  virtual LONG SetVideoStreamMixingProperty(DWORD dwStreamID, VideoStreamInfo info);
  virtual LONG GetVideoStreamMixingProperty(DWORD dwStreamID, VideoStreamInfo* pInfo);
  virtual LONG MixVideoStream(DWORD dwStreamID, const BYTE* pData, DWORD dwStride, LONG lLength,
                              REFERENCE_TIME tRefTime, DWORD dwOptions);
  // Stills: to a buffer, to files; motion detection.
  virtual LONG CaptureSingleImageToBuffer(BYTE* pBuffer, LONG* plBufferSize, BOOL bOverlayMix, DWORD dwTimeout);
  virtual LONG CaptureImageStart(CaptureImageInfo* pInfo);
  virtual LONG CaptureImageStop(DWORD dwImageType);
  virtual LONG MotionDetection(MotionDetectInfo* pInfo);
  BOOL IsValidCaptureImageInfo(const CaptureImageInfo* pInfo);

  // ---- picture settings (graph_picture*.cpp) ----
  // Colour controls of the card (hue 0..255 here, -128..127 on the device).
  virtual LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue);
  virtual LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue);
  virtual LONG SetDeinterlaceMode(DWORD dwMode);
  virtual LONG GetDeinterlaceMode(DWORD* pdwMode);
  virtual LONG SetVideoDownscaleMode(DWORD dwMode, DWORD dwWidth, DWORD dwHeight);
  virtual LONG GetVideoDownscaleMode(DWORD* pdwMode, DWORD* pdwWidth, DWORD* pdwHeight);
  virtual LONG SetNoiseReductionEnabled(BOOL bEnabled);
  virtual LONG GetNoiseReductionEnabled(BOOL* pbEnabled);
  // Hundredths of a frame per second; 0 as captured.
  virtual LONG SetVideoOutputFrameRate(DWORD dwFrameRate);
  virtual LONG GetVideoOutputFrameRate(DWORD* pdwFrameRate);
  virtual LONG SetVideoPreviewEnabled(BOOL bEnabled);
  virtual LONG GetVideoPreviewEnabled(BOOL* pbEnabled);
  virtual LONG SetAudioPreviewEnabled(BOOL bEnabled);
  virtual LONG GetAudioPreviewEnabled(BOOL* pbEnabled);
  virtual LONG SetReservedValue(DWORD dwValue);
  virtual LONG GetReservedValue(DWORD* pdwValue);
  virtual LONG SetVideoClippingRect(RECT rc);
  virtual LONG GetVideoClippingRect(RECT* prc);
  virtual LONG SetVideoMirrorMode(DWORD dwMode);
  virtual LONG GetVideoMirrorMode(DWORD* pdwMode);
  virtual LONG SetVideoEnhanceMode(DWORD dwMode);
  virtual LONG GetVideoEnhanceMode(DWORD* pdwMode);
  virtual LONG TsCaptureStreamStart(TsCaptureInfo* pInfo);
  virtual LONG TsCaptureStreamStop();
  virtual LONG TsSetStreamCallback(TsStreamCallbackInfo* pInfo);
  virtual LONG PauseVideo(BOOL bPause);
  // The colour-control filter's values, 0..255 here, -127..127 in the filter.
  LONG SetSWVideoProcAmp(DWORD dwProperty, DWORD dwValue);
  LONG GetSWVideoProcAmp(DWORD dwProperty, DWORD* pdwValue);
  virtual LONG SetVideoColorAdjustment(VideoColorAdjustment* pAdjustment);
  virtual LONG GetVideoColorAdjustment(VideoColorAdjustment* pAdjustment);
  // The processor's orientation code of a mirror and a rotate mode.
  static int32_t GetOrientationCode(DWORD dwMirrorMode, DWORD dwRotateMode);
  // The processor's enhance record of an enhance mode.
  static VLQ_VIDEOPROC_ENHANCE_INFO GetEnhanceRecord(DWORD dwEnhanceMode);
  // The processor's parameter call as a COM result (its own codes kept).
  HRESULT SendProcessorParameter(int32_t lParam, void* pRecord);

 protected:
  // ---- identity and state ----
  DWORD m_dwDeviceIndex;
  DWORD m_dwCaptureType;
  LONG m_dwRunMode = RUNMODE_NULL;
  DWORD m_dwVideoSource = 0;
  CCardInfo* m_pCardInfo = nullptr;
  CMsProfileLib* m_pMsProfileLib = nullptr;  // created and initialised once, otherwise unused
  CapVideoSourceSetting m_CapSourceSetting[kVideoSources] = {};
  CaptureDeviceSetting m_CaptureSetting = {};
  DWORD m_dwFrameRate = 0;
  DWORD m_dwFixFrameRate = 0;

  // ---- preview and picture settings ----
  std::vector<HWND> m_hWndList;
  std::vector<RECT> m_rcWndList;
  std::vector<CComPtr<IBaseFilter>> m_RendererList;
  DWORD m_dwVideoRenderer = 0;
  BOOL m_bMaintainAspectRatio = FALSE;
  BOOL m_bVideoEnabled = TRUE;
  BOOL m_bAudioEnabled = TRUE;
  DWORD m_dwDeinterlaceMode = 1;
  DWORD m_dwDownScaleMode = 0;
  DWORD m_dwDownScaleWidth = 640;
  DWORD m_dwDownScaleHeight = 480;
  DWORD m_dwOutputVideoFrameRate = 0;
  RECT m_rcClippingRect = {};
  RECT m_rcUpscaleBlackRect = {};
  DWORD m_dwVideoRotateMode = 0;
  DWORD m_dwVideoMirrorMode = 0;
  DWORD m_dwVideoEnhanceMode = 0;
  BOOL m_bNoiseReduction = FALSE;
  DWORD m_dwReservedValue = 0;
  DWORD m_dwGopLength = 30;
  LARGE_INTEGER m_liCounterFrequency = {};

  // ---- filters and interfaces ----
  CComPtr<IBaseFilter> m_spVideoCapture;
  CComPtr<IBaseFilter> m_spCrossbar;
  CComPtr<IAMCrossbar> m_spIAMCrossbar;
  CComPtr<ICaptureGraphBuilder2> m_spCaptureGraphBuilder;
  CComPtr<IBaseFilter> m_spVideoProcessor;
  CComPtr<IBaseFilter> m_spRetainedVideoProcessor;
  CComPtr<IBaseFilter> m_spAudioProcessor;
  CComPtr<IBaseFilter> m_spAudioProcessorForPreview;
  CComPtr<IBaseFilter> m_spAudioCallbackFilter;
  CComPtr<IBaseFilter> m_spAudioRender;
  CComPtr<IBaseFilter> m_spWaveDest;
  CComPtr<IBaseFilter> m_spFileWriter;

  // ---- locks ----
  HANDLE m_hMutex = nullptr;
  HANDLE m_hEventMutex = nullptr;

  // ---- callback and recording state ----
  BOOL m_bVideoPresent = FALSE;
  BOOL m_bAudioPresent = FALSE;
  BOOL m_bOutsideAudio = FALSE;
  void* m_lpEventCallback = nullptr;
  void* m_lpEventUserData = nullptr;

  // ---- members each side adds (keep to your own section) ----
  // device side:
 public:
  // Object set-up (graph_device.cpp).
  BOOL InitializeCaptureGraph();
  HRESULT CreateCaptureGraphBuilder();
  // Device path of the card's video capture filter (ANSI).
  const char* GetDevicePath() const { return m_szDevicePath; }

  // Filters, crossbar, device data (graph_device.cpp).
  // Frees a media type a pin's stream configuration handed out.
  static void FreeMediaType(AM_MEDIA_TYPE* pmt);
  static BOOL CompareDevicePath(const char* szPathA, const char* szPathB);
  HRESULT FindCrossbarPin(IAMCrossbar* pCrossbar, LONG lPhysicalType, BOOL bOutput, LONG* plIndex);
  HRESULT FindCrossbarPinEx(IAMCrossbar* pCrossbar, LONG lPhysicalType, BOOL bOutput, LONG* plIndex,
                            LONG* plRelated);
  HRESULT CreateNullRenderer(IBaseFilter** ppFilter);
  HRESULT CreateWaveDest();
  HRESULT LoadWaveFileWriter(LPCWSTR lpFileName);
  HRESULT LoadAudioProcessor();
  HRESULT LoadAudioRenderer(const char* szFriendlyName);
  HRESULT LoadColorControlFilter();
  HRESULT LoadAudioCallbackFilter(void* lpAudioCallback);
  HRESULT LoadAudioProcessorForPreview();
  // The filter's IKsPropertySet when its driver reports `need` (get or
  // set support) for the property.
  static HRESULT OpenProperty(IBaseFilter* filter, REFGUID set, DWORD id, DWORD need, IKsPropertySet** out);
  HRESULT ReadDeviceData(DWORD dwAddress1, DWORD dwAddress2, WORD wValue, BYTE* pData, WORD wLength);
  HRESULT WriteDeviceData(DWORD dwAddress1, DWORD dwAddress2, WORD wValue, const BYTE* pData, WORD wLength);
  HRESULT GetVendorPropertyValue(DWORD dwGroup, DWORD dwItem, DWORD* pdwValue);
  LONG WriteDeviceValue(DWORD dwKey, DWORD dwValue);
  LONG ReadDeviceValue(DWORD dwKey, DWORD dwSecondKey, DWORD* pdwValue);

  // Capability table and list queries (graph_device_caps.cpp).
  LONG SetCapVideoSourceSetting(DWORD dwVideoSource, CapVideoSourceSetting setting);
  void GetCapVideoSourceSetting(DWORD dwVideoSource, CapVideoSourceSetting* pSetting) const;
  LONG CheckVideoSourceIndex(DWORD dwVideoSource) const;
  BOOL IsSameSourceType(DWORD dwSourceA, DWORD dwSourceB) const;
  DWORD GetSourceFormatMask(DWORD dwVideoSource) const;
  virtual LONG GetCurrentSourceFormatMask(DWORD* pdwMask);
  LONG CheckSourceFormat(DWORD dwVideoSource, DWORD dwAudioSource) const;
  LONG CheckAudioSamplingRate(DWORD dwAudioSource, DWORD dwSamplingRateCode) const;
  LONG CheckVideoFormat(DWORD dwVideoSource, DWORD dwVideoFormatCode) const;
  static DWORD GetVideoFormatClass(DWORD dwAudioSource);
  virtual LONG GetVideoSourceSupported(DWORD* pdwSupported, DWORD* pdwNum);
  virtual LONG GetAudioSourceSupportedEx(DWORD dwVideoSource, DWORD* pdwSupported);
  virtual LONG GetVideoResolutionSupported(DWORD dwVideoSource, DWORD dwVideoFormat, DWORD* pdwSupported,
                                           DWORD* pdwNum);
  virtual LONG GetVideoInputFrameRateSupportedEx(DWORD dwVideoSource, DWORD dwVideoFormat,
                                                 DWORD dwVideoResolution, DWORD* pdwSupported, DWORD* pdwNum);
  virtual LONG GetAudioSamplingRateSupported(DWORD dwAudioSource, DWORD* pdwSupported, DWORD* pdwNum);
  virtual LONG GetVideoResolutionRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat,
                                                ResolutionRangeInfo* pInfo);
  virtual LONG GetVideoInputFrameRateRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat, DWORD dwWidth,
                                                    DWORD dwHeight, FrameRateRangeInfo* pInfo);
  virtual BOOL GetSDVideoInfo(VideoInfo* pVideoInfo);

  // Capture setting (graph_device_setting.cpp).
  BOOL IsCurrentResolutionSupported(VideoInfo info);
  // Start checks of the clipping rectangle and the downscale mode.
  BOOL IsValidClippingRect(RECT rc);
  BOOL IsValidDownscaleMode(DWORD dwMode, DWORD dwWidth, DWORD dwHeight);

  // Values (graph_device_values.cpp).
  virtual LONG GetVideoInfoValues(DWORD* pdwWidth, DWORD* pdwHeight, BOOL* pbProgressive, DWORD* pdwFormat);
  virtual LONG GetHDVideoInfoEx(DWORD dwVideoSource, VideoInfo* pVideoInfo);
  // Its steps; with szLogClass the rate and scan read are logged under it.
  LONG ReadHDVideoInfo(DWORD dwVideoSource, VideoInfo* pVideoInfo, const char16_t* szLogClass);
  BOOL CheckVideoFrameRateValidity();
  // 0 no audio, 1 the card's own audio of the current source, 2 a chosen
  // separate audio device.
  DWORD GetAudioCaptureMode();

  // VGA sampling (the models that have it override these).
  virtual LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue);
  virtual LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue);
  virtual LONG SetPhase(DWORD dwValue);
  virtual LONG GetPhase(DWORD dwValueType, DWORD* pdwValue);

 public:
  // The forms the model classes share (graph_device_forms.cpp).
  // One video source of a model's capability table; the group is left 0
  // (source absent) for the capture type that does not offer it.
  struct SourceCapability {
    DWORD dwVideoSource;
    DWORD dwGroup;
    DWORD dwExcludedCaptureType;  // 0: every capture type offers it
    DWORD dwAudioSourceMask;
    DWORD dwVideoFormatMask;
    DWORD dwVideoFormat;  // the default setting of the source
    DWORD dwVideoResolution;
    DWORD dwDefaultAudioSource;
    DWORD dwAudioSource;
    DWORD dwAudioSamplingRate;
  };
  struct AudioRateMask {
    DWORD dwAudioSource;
    DWORD dwMask;
  };

 protected:
  void FillCapabilityTable(const SourceCapability* pSources, size_t nSources, const AudioRateMask* pRates,
                           size_t nRates);
  // SetVideoSource: the run-state and index checks, then only the index is
  // stored (store form), or a new index is routed first (routing form).
  LONG SetVideoSourceStoreForm(DWORD dwVideoSource);
  LONG SetVideoSourceRoutingForm(DWORD dwVideoSource);
  // SetVideoSource: another source of the same group routes the crossbar,
  // one of another group reloads the device filters.
  LONG SetVideoSourceGroupForm(DWORD dwVideoSource);
  // SetVideoResolutionEx of the models that take standard indexes only: not
  // while running, version 1, no custom size (CAP_EC_UNSUPPORTED), an index
  // the card information allows for the current source; then stored.
  LONG SetVideoResolutionIndexForm(VideoResolutionInfo* pVideoResolution);
  // The crossbar routine on a model's input table: the first input of the
  // source's connector type goes to the video decoder output, its related
  // pin to the audio decoder output. A source not in the table: E_FAIL.
  struct CrossbarInput {
    DWORD dwVideoSource;
    LONG lPhysicalType;
  };
  HRESULT RouteCrossbarByInputs(DWORD dwVideoSource, const CrossbarInput* pInputs, size_t nInputs);
  template <size_t N>
  HRESULT RouteCrossbarByInputs(DWORD dwVideoSource, const CrossbarInput (&inputs)[N]) {
    return RouteCrossbarByInputs(dwVideoSource, inputs, N);
  }
  // The embedded rate from the IEC 60958-3 channel status on source 3.
  LONG GetChannelStatusSamplingRate(DWORD* pdwSamplingRate, BOOL bSecondReading);
  // VGA sampling position (key 0 for position type 0, else 1) and phase
  // (key 2) on one source.
  static DWORD VgaPositionKey(DWORD dwSamplingPosType) { return dwSamplingPosType == 0 ? 0 : 1; }
  static constexpr DWORD kVgaPhaseKey = 2;
  LONG GetVgaValue(DWORD dwVgaSource, DWORD dwKey, DWORD dwValueType, DWORD* pdwValue);
  LONG SetVgaValue(DWORD dwVgaSource, DWORD dwKey, DWORD dwValue);
  // GetCaptureVideoInfo of the VGA models, led by the input signal
  // (graph_device_signal_forms.cpp): bHalve5994 takes 59.94 at 1920 x 1080
  // as 29.97 too, bSignalVideoFormat writes the video format on the signal
  // path (when automatic, the signal's 50-Hz flag).
  BOOL GetCaptureVideoInfoSignalForm(CaptureDeviceSetting* pSetting, BOOL bHalve5994, BOOL bSignalVideoFormat);
  // The first steps of the signal-led forms: a stored setting is used
  // unchanged (true), and with both the video format and the resolution
  // index chosen the setting is the index's size at the rate the card gives
  // for them (true, or false when the card knows neither). Otherwise false
  // with *pbDecided 0: the signal decides. *pdwFormat and *pdwIndex are the
  // choices read (-1 automatic).
  BOOL GetChosenCaptureSetting(CaptureDeviceSetting* pSetting, BOOL* pbDecided, DWORD* pdwFormat, DWORD* pdwIndex);
  // GetCaptureVideoInfo of the SD-only digital models: the base setting,
  // with 640 x 480 taken as 720 x 480.
  BOOL GetCaptureVideoInfoSDDigitalForm(CaptureDeviceSetting* pSetting);
  // Whether the resolution-support row of the model marks the index for
  // the current source (any non-zero entry; graph_device_setting.cpp).
  BOOL HasResolutionTableEntry(DWORD dwVideoResolution) const;

  char m_szDevicePath[260] = {};
  CComPtr<IBaseFilter> m_spColorControlFilter;
  DWORD m_dwResolutionTableIndex = 0;
  // The source capability table, filled by the model's InitCapabilityTable.
  DWORD m_dwSourceGroup[kVideoSources] = {};
  DWORD m_dwAudioSourceMask[kVideoSources] = {};
  DWORD m_dwSamplingRateMask[kVideoSources] = {};  // by audio-source bit position
  DWORD m_dwVideoFormatMask[kVideoSources] = {};
  // The separate audio device chosen; dwCapSourceIndex -1 for none.
  AudioCapSourceSetting m_AudioCapSourceSetting = {1, static_cast<DWORD>(-1), 0, 0};
  BOOL m_bAutoThirdPartyAudio = TRUE;
  DWORD m_dwPreviewVolume = 100;  // per cent, 0 to 1000

 protected:
  // Forms of the colour controls, crossbar and capture format that several
  // models share (graph_device_model_forms.cpp).
  // The card's proc-amp with the manual flag: not running
  // CAP_EC_ERROR_STATE, the refused source CAP_EC_UNSUPPORTED, no capture
  // filter or IAMVideoProcAmp CAP_EC_UNKNOWN_ERROR. The properties whose
  // bit (1 << property, 0 to 3) is in dwOffsetMask are written as value -
  // 128 and read back + 128; a failing Set or Get is CAP_EC_UNKNOWN_ERROR.
  static constexpr DWORD kProcAmpBrightnessAndHue = (1u << 0) | (1u << 2);
  LONG SetProcAmpOffsetForm(DWORD dwProperty, DWORD dwValue, DWORD dwOffsetMask, DWORD dwRefusedSource);
  LONG GetProcAmpOffsetForm(DWORD dwProperty, DWORD* pdwValue, DWORD dwOffsetMask, DWORD dwRefusedSource);
  // dwRefusedSource for models that refuse no source.
  static constexpr DWORD kNoRefusedSource = static_cast<DWORD>(-1);
  // Routes the audio decoder output to the related pin of the first
  // crossbar input of that type (another input's audio with the current
  // video). Failing searches and routes are returned.
  HRESULT RouteCrossbarAudioFrom(LONG lPhysicalType);
  // One video input of a model's crossbar table: found by its connector
  // type with its related pin, or (lPhysicalType 0) taken at fixed pins.
  struct CrossbarPinInput {
    DWORD dwVideoSource;
    LONG lPhysicalType;
    LONG lFixedInput;
    LONG lFixedRelated;
  };
  // The source's input to the video decoder output, its related pin to the
  // audio decoder output (a source not in the table: E_FAIL); szLogClass,
  // when set, logs the pins taken (0 when none was found) before a failed
  // search is returned. The last route's result.
  HRESULT RouteCrossbarByPins(DWORD dwVideoSource, const CrossbarPinInput* pInputs, size_t nInputs,
                              const char16_t* szLogClass);
  // The capture pin's YUY2 type of exactly the setting's size at its rate
  // (0 keeps the listed interval), E_FAIL without one; m_dwFixFrameRate
  // takes the rate once a type is found. The format the pin took is logged
  // under "[<szClass>] [ActualSetVideoResolution] [Value]"; GetFormat's
  // result.
  HRESULT SetExactYuy2Format(const CaptureDeviceSetting& setting, const char16_t* szClass);
  // ActualSetAudioSampleRate choosing among the capture pin's audio
  // capabilities: the first at the current sampling rate is set (the rate's
  // failure returned); CAP_EC_UNSUPPORTED when the pin lists none.
  HRESULT SetAudioCapabilityOfRate();
  // The SD signal information of the base, given only while the capture
  // filter's analog video decoder answers its format.
  BOOL GetDecoderSDVideoInfo(VideoInfo* pVideoInfo);

  // The encoder-card property set of the drivers of K05-family, K11 and
  // K14-family cards, on the capture filter (graph_device_enccard.cpp).
  // Device value (property 5): the id goes in, the value comes back in the
  // second word.
  struct EncCardDeviceValue {
    DWORD dwValueId;
    DWORD dwValue;
  };
  // Input signal record (property 20): status 0 none, 2 locked; rate in
  // fields per second for an interlaced input (progressive 0), whose
  // height is the field height.
  struct EncCardSignal {
    WORD wStatus;
    WORD wRate;
    WORD wWidth;
    WORD wHeight;
    WORD wProgressive;
    WORD wReserved[2];
  };
  static_assert(sizeof(EncCardSignal) == 14);
  enum : DWORD { kEncValueEmbeddedRate = 11, kEncValueColorSpace = 35 };
  // E_FAIL without capture filter; IKsPropertySet's failure; the call's.
  HRESULT SetDeviceValue(DWORD dwValueId, DWORD dwValue);
  HRESULT GetDeviceValue(EncCardDeviceValue* pValue);
  HRESULT GetEncCardSignal(EncCardSignal* pSignal);
  // A record as the caller's VideoInfo version: an interlaced rate halved,
  // the 25-Hz family flagged, version 1 in whole frames (rounded up),
  // version 2 in hundredths; heights 540, 288 and 240 doubled when asked.
  // Without a signal every value is 0. dwVersion stays.
  static void EncCardSignalToVideoInfo(const EncCardSignal& signal, BOOL bDoubleFieldHeight, VideoInfo* pInfo);
  // GetVideoInfo from the record (no doubling), GetSignalPresence from its
  // status (0 none, 2 present, others CAP_EC_UNKNOWN_ERROR).
  LONG GetEncCardVideoInfo(VideoInfo* pInfo);
  LONG GetEncCardSignalPresence(BOOL* pbSignal);
  // The embedded rate from value 11: 32 -> 32000, 44 -> 44100, else 48000.
  LONG GetEncCardEmbeddedSamplingRate(DWORD* pdwSamplingRate);
  // Value 35 (the driver's colour-space conversion) as the processor's
  // code: 0 -> 1, 1 -> 0, 2 -> 3, 3 -> 2; E_FAIL for any other.
  static HRESULT MapEncCardColorSpace(DWORD dwDeviceValue, DWORD* pdwProcessorValue);
  // Value 35 mapped into the processor's capture configuration; the
  // mapped value is logged under szLogClass when one is given.
  HRESULT SetEncCardCaptureAlgorithm(const char16_t* szLogClass);

  // preview side:
  BOOL m_bVideoRendererFromIni = FALSE;
  DWORD m_dwH264Decoder = 0;  // 1 the system's H.264 decoder
  DWORD m_dwRotRegister = 0;
  WCHAR m_wszUserFolder[MAX_PATH] = {};
  // The video processor's interfaces (LoadVideoProcessor).
  CComPtr<IVelkCodecControl> m_spProcessorControl;
  CComPtr<IVelkDeinterlace> m_spDeinterlace;
  CComPtr<IVelkOverlay> m_spOverlay;
  CComPtr<IVelkOverlayDC> m_spOverlayDC;
  CComPtr<IVelkOverlayMediaContent> m_spOverlayMediaContent;
  CComPtr<IVelkOverlayTextEx> m_spOverlayTextEx;
  CComPtr<IVelkOverlayMarquee> m_spOverlayMarquee;
  CComPtr<IVelkNoiseReduction> m_spNoiseReduction;
  CComPtr<IVelkVideoMixing> m_spVideoMixing;
  // The callback branch (the processor's capture interface is the
  // recording side's).
  CComPtr<IBaseFilter> m_spMutiCallbackFilter;
  CComPtr<IVelkCodecControl> m_spCodecControlForCallback;
  // Overlays and mixed streams to bring back after a rebuild.
  enum { kOverlayKinds = 3 };
  OverlayInfo m_OverlayInfo[kOverlayKinds] = {};
  LONGLONG m_llOverlayRemain[kOverlayKinds] = {};  // ticks; -1 no end, 0 none
  LONGLONG m_llOverlayMeasured[kOverlayKinds] = {};
  std::u16string m_strOverlayText;
  DWORD m_dwOverlayTimeFormat = 0;
  std::u16string m_strOverlayImage;
  DWORD m_dwOverlayImageType = 0;
  struct MediaContentItem {
    DWORD dwContentType;               // 0 text, 1 time format, 2 image, 6 rectangle
    std::u16string text;               // kinds 0 and 2
    VLQ_VIDEOPROC_IMAGE_CONTENT image;  // kind 2, naming `text`
    DWORD values[6];                   // kinds 1 and 6
    LONG lDuration;                    // seconds; -1 no end
    DWORD dwID;
    DWORD dwPriority;
    OverlayInfo info;
    LONGLONG llMeasured;
    const void* Content() const;
  };
  std::vector<MediaContentItem> m_MediaContentList;
  struct StreamMixing {
    DWORD dwStreamID;
    VideoStreamInfo info;
  };
  std::vector<StreamMixing> m_StreamMixingList;
  void ClearOverlayState();


 protected:
  // callback side (the recordings' own fields are the recording part's):
  // The processor's capture interface, and the callback branch's.
  CComPtr<IVelkCapture> m_spIVelkCapture;
  CComPtr<IBaseFilter> m_spVideoCaptureForCallback;
  CComPtr<IVelkCapture> m_spIVelkCaptureForCallback;
  CComPtr<IBaseFilter> m_spFileWriteFilter;
  // The processor's own captures, by kind; its event thread clears them.
  std::atomic<BOOL> m_bCaptureKind[5] = {};
  // Audio delivery: the application's callback and the recording's are
  // separate slots, each with its own rate and resampler. The tap on the
  // audio processor is registered while either slot is in use; the lock is
  // held while a block is delivered and while a slot changes.
  struct AudioSlot {
    CAP_AUDIO_SAMPLE_CALLBACK lpCallback = nullptr;
    void* lpUserData = nullptr;
    DWORD dwRate = 0;  // delivered rate; 0 the card's
    std::unique_ptr<CAudioResampler> pResampler;
    std::vector<BYTE> buffer;
  };
  AudioSlot m_AppAudio;
  AudioSlot m_RecAudio;
  CCritSec m_AudioDeliveryLock;
  BOOL m_bAudioTapSet = FALSE;
  DWORD m_dwCallbackSamplingRate = 0;  // AudioCallbackInfo; 0 the card's
  BOOL m_bResampleAudio = FALSE;       // the application slot resamples
  // Receivers: an entry stays alive while a delivery calls it; removal
  // waits for those calls (except the remover's own). A call that ends on
  // a removed entry wakes its one remover.
  struct Receiver {
    void* lpCallback = nullptr;
    void* lpContext = nullptr;
    int nCalls = 0;
    bool bRemoved = false;
    CAMEvent idle;
  };
  struct ReceiverSet {
    CCritSec lock;
    std::map<void*, std::shared_ptr<Receiver>> map;
  };
  ReceiverSet m_VideoReceivers;
  ReceiverSet m_AudioReceivers;
  // The recordings, their encoder records and split sizes.
  CCaptureRecording& Recording() { return m_Recording; }
  const CCaptureRecording& Recording() const { return m_Recording; }

 private:
  // It reads the object's presence flags, locks and event callback.
  friend class CCaptureRecording;
  CCaptureRecording m_Recording{*this};
  LONG StartAudioSlot(AudioSlot& slot, CAP_AUDIO_SAMPLE_CALLBACK lpCallback, void* lpUserData, DWORD dwRate);
  LONG StopAudioSlot(AudioSlot& slot);
  HRESULT SetAudioTap(BOOL bOn);
  LONG StopProcessorCaptures();
  IVelkCapture* RecordingCapture() const;
  void DeliverAudio(AudioSlot& slot, const CapAudioSampleData& data);
  DWORD RecordAudioRate(const Mpeg2AudioEncoderInfo* pInfo);
  static void AddReceiver(ReceiverSet& set, void* lpCallback, void* lpContext);
  static void RemoveReceiver(ReceiverSet& set, void* lpContext);
  template <typename Fn>
  static void ForEachReceiver(ReceiverSet& set, Fn&& call);


 protected:
  // overlays, mixing, stills and motion:
  // One copy of the sensitivity map per detector: the processor may read
  // it until the detector is replaced or the preview stops.
  std::map<DWORD, std::vector<WORD>> m_MotionSensitivityMaps;
  void ReleaseOverlayContent(MediaContentItem& item);
  // The performance counter that overlay and media-content times are
  // measured on.
  virtual LONGLONG GetOverlayCounter();
  // The processor's capture interface for a still start or stop.
  CComPtr<IVelkCapture> StillCapture();

  // ---- outside audio devices and audio controls (graph_audio*.cpp) ----
  CComPtr<IBaseFilter> m_spAudioCaptureFilter;
  DWORD m_dwThirdPartyAudioChannels = 0;
  DWORD m_dwThirdPartyAudioBitsPerSample = 0;
  DWORD m_dwThirdPartyAudioSamplingRate = 0;
  LONG QueryAudioLevels(SpectrumInfo* pInfo, int32_t lParamId);

  // picture settings:
  BOOL m_bVideoPaused = FALSE;
  // The application's colour-control values as last set, by property
  // (0 brightness, 1 contrast, 2 hue, 3 saturation); -1 until set.
  LONG m_lStoredProcAmp[4] = {-1, -1, -1, -1};

 protected:
  // ---- range models: sizes and rates programmed through the driver's
  // KSPROPSETID_CaptureTiming, and the colour controls on the driver's
  // range (graph_device_timing.cpp) ----
  // Where the media-type selection logs the format the pin took: "[DEBUG]
  // <szFrame> <szValueTag> Width = ..." and so on, and with bLogGetFormat a
  // line with GetFormat's result first.
  struct MediaTypeLog {
    const char16_t* szFrame;     // "[CCapDeviceK13] [SetCardMediaType]"
    const char16_t* szValueTag;  // "[Actual Value]", "[Value]"
    BOOL bLogGetFormat;
  };
  // Rates (hundredths) the driver takes with their value: 5 to 85 per second.
  static BOOL IsFrameRateInRange(DWORD dwFrameRate);
  // True when the capture pin offers no YUY2 type of exactly this size
  // (false too when its list cannot be read).
  BOOL IsCustomResolution(DWORD dwWidth, DWORD dwHeight);
  // Property 2: the custom frame size {width, height, 0.0}.
  LONG SetCardCustomResolution(DWORD dwWidth, DWORD dwHeight);
  // Property 1: {0, 0, rate / 100.0}, or {1, 0, 0.0} (no rate) with bNoRate.
  LONG SetCardFrameRate(DWORD dwFrameRate, BOOL bNoRate);
  // The start's rate to the driver: a rate in range with its value, 0 as no
  // rate; any other rate is refused unsent (CAP_EC_INVALID_PARAM).
  LONG ProgramCardFrameRate(DWORD dwFrameRate);
  // Sets the capture pin's first YUY2 type of exactly this size. The
  // interval becomes 1e9 / rate (a rate of 0 keeps the listed one); with
  // bListedInterval the listed interval is kept and a rate of 0 finds no
  // type. No such type: CAP_EC_UNKNOWN_ERROR. Returns GetFormat's result.
  HRESULT SetCardMediaType(DWORD dwWidth, DWORD dwHeight, DWORD dwFrameRate, BOOL bListedInterval,
                           const MediaTypeLog& log);
  // KSPROPSETID_VelkProperties 1033: the embedded audio rate in Hz of an
  // input (key), E_FAIL when the driver does not answer.
  HRESULT GetDeviceAudioSamplingRate(DWORD dwInputKey, DWORD dwReserved, DWORD* pdwValue);
  // The current source's stored size: the custom size, or the index's.
  VideoSize GetStoredVideoSize();
  // The range forms of the replaced operations. SetVideoResolutionEx:
  // card-information check, store, and a size the pin lacks is programmed
  // and the device filters are made again (a refused Set keeps the
  // previous setting).
  LONG SetRangeVideoResolutionEx(VideoResolutionInfo* pVideoResolution);
  // Card-information check for the stored size; stores m_dwFrameRate and
  // m_dwFixFrameRate.
  LONG SetRangeVideoInputFrameRate(DWORD dwFrameRate);
  // At the start: the rate to the driver, then the pin's type; m_dwFixFrameRate
  // follows the setting's rate also when the type fails.
  HRESULT ActualSetRangeVideoResolution(CaptureDeviceSetting setting, BOOL bListedInterval, const MediaTypeLog& log);
  // The capture setting from the stored format, size and m_dwFrameRate.
  BOOL GetStoredCaptureVideoInfo(CaptureDeviceSetting* pSetting);
  // Colour controls with brightness and hue offset by 128 (refused on
  // source 3).
  LONG SetOffsetVideoProcAmp(DWORD dwProperty, DWORD dwValue);
  LONG GetOffsetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue);
  // Colour controls on 0..255 mapped onto the driver's range; szClass names
  // the model in the log lines.
  LONG SetScaledVideoProcAmp(DWORD dwProperty, DWORD dwValue, const char16_t* szClass);
  LONG GetScaledVideoProcAmp(DWORD dwProperty, DWORD* pdwValue, const char16_t* szClass);

 protected:
  // ---- SDI models (K15, K17_SN): the embedded-audio channel pair, the
  // capture pin's YUY2 type and the input read from device values
  // (graph_device_sdi.cpp) ----
  // The pair index 0..7 of a mask of two adjacent channel bits (0x0003,
  // 0x000C, ... 0xC000); false for any other mask.
  static BOOL GetEmbeddedAudioPairOfMask(DWORD dwMask, DWORD* pdwPair);
  // Property 1027 on the capture filter: E_POINTER without one, the
  // query's failure, E_FAIL when the driver lacks the support or the call fails.
  HRESULT SetEmbeddedAudioChannelProperty(DWORD dwPair);
  HRESULT GetEmbeddedAudioChannelProperty(DWORD* pdwPair);
  // The mask's pair written to the device: E_INVALIDARG for an invalid
  // mask, else the write's result.
  HRESULT ApplyEmbeddedAudioChannel(DWORD dwMask);
  // CreateDeviceGraph of the SDI models: the mask's pair written first (its
  // failure returned, nothing built), then the base graph.
  HRESULT CreateEmbeddedPairDeviceGraph(DWORD dwMask, IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio);
  // The unconnected capture pin's first YUY2 type (E_FAIL when it offers
  // none) and the capture filter's stream configuration.
  HRESULT FindYuy2CaptureType(AM_MEDIA_TYPE** ppType, IAMStreamConfig** ppConfig);
  // GetFormat after a SetFormat, its values logged under
  // "[<szClass>] [ActualSetVideoResolution] [Value]"; GetFormat's result.
  // ActualSetVideoResolution of the SDI models: the first YUY2 type at the
  // setting's size; with bApplyRate the frame duration from the setting's
  // rate (rate 0 keeps the type's). The rate is recorded in
  // m_dwFixFrameRate, and logged when bLogRate is set. GetFormat's result.
  HRESULT SetYuy2CaptureType(const CaptureDeviceSetting& setting, BOOL bApplyRate, BOOL bLogRate,
                             const char16_t* szClass);
  // With pdwRate, that rate is logged as "CapVideoInfo.dwFramerate" after
  // the height.
  static HRESULT LogCaptureFormat(IAMStreamConfig* pConfig, const char16_t* szClass, const DWORD* pdwRate = nullptr);
  // VideoInfo from device values 2, 3, 7 and 4 of instance 0: an
  // interlaced height doubled, the 25-Hz family flagged, the rate in
  // hundredths (values below 1000 are whole rates).
  LONG GetDeviceValueVideoInfo(VideoInfo* pVideoInfo);
};

// The capture object of a device type id, or null for an id without a
// class (or a failed allocation).
CCaptureDeviceGraph* CreateCaptureObject(LONG lDeviceType, HWND hWnd, DWORD dwDeviceIndex,
                                         DWORD dwCaptureType);
// The capture type the class of a device type id fixes, or 0 when the
// caller's choice holds (two-channel cards and ids without a class).
DWORD GetFixedCaptureType(LONG lDeviceType);

}  // namespace VelkCapAPI
