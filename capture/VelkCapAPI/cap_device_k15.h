// CCapDeviceK15 (device type ids 15, 17 and 18): an HD-SDI card whose video
// input (source 5) is captured through its WDM capture filter and whose
// digital transport-stream output (source 6) is reached through BDA
// filters. The card has no crossbar.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

// Run mode of source 6 while the digital graph runs.
constexpr LONG RUNMODE_TS_CAPTURE = RUNMODE_DIGITALTV;

// Serves two unlike signal paths behind one device interface, and the current source number
// decides which of them a call is meant for. Source 5 runs through the capture graph inherited
// from the base class. Source 6 runs through a separate chain of BDA filters, held in the smart
// pointers at the end of the class and built for transport-stream capture, not for preview. The
// protected methods are the stages of that second chain: load a filter, build and connect, run,
// take the graph apart, release. OnDigitalSource is the test between the paths, so m_dwVideoSource
// must be right before an operation is called.
class CCapDeviceK15 : public CCaptureDeviceGraph {
 public:
  CCapDeviceK15(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  // The body runs while the filter pointers below still hold their references. They are released
  // after it, in reverse order of declaration, and the base class part is destroyed last, so what
  // the base owns is still there while these filters go.
  ~CCapDeviceK15() override;

  // Source 5 loads the WDM capture filter, source 6 releases it.
  LONG SetVideoSource(DWORD dwVideoSource) override;
  // The result is a BOOL, so test it against zero. SUCCEEDED would accept FALSE as well, because
  // FALSE is 0 and so is S_OK.
  BOOL InitCaptureDevice() override;
  // With no crossbar to switch, this replaces the routing step of the base class. The override has
  // to stay, or the base version would run for this card.
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  // Returns nothing, so a caller can't learn of a problem here. Being virtual, it reaches this
  // version only once the object is constructed; a call made from the base constructor would run
  // the base version.
  void InitCapabilityTable() override;

  // Source 6 builds nothing here: preview is a run mode only, and the
  // digital graph belongs to the transport-stream capture.
  LONG StartStreaming() override;
  LONG StopStreaming() override;
  LONG SetAudioSource(DWORD dwAudioSource) override;
  // By the COM rule for out parameters, an interface handed back here carries a reference that the
  // caller must release.
  HRESULT CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) override;
  // The capture pin's YUY2 type at the setting's size; the rate is only
  // recorded.
  HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting) override;
  // A BOOL among LONG and HRESULT results: zero means failure here, while a zero HRESULT is a
  // success.
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  LONG GetHDVideoInfoEx(DWORD dwVideoSource, VideoInfo* pVideoInfo) override;
  LONG SetEmbeddedAudioChannel(DWORD dwChannels) override;
  LONG GetEmbeddedAudioChannel(DWORD* pdwChannels) override;
  // Source 6: the tuner's signal statistics.
  LONG GetSignalPresence(BOOL* pbSignal) override;
  // The digital graph lives between this call and TsCaptureStreamStop, so the two belong together
  // as a pair.
  LONG TsCaptureStreamStart(TsCaptureInfo* pInfo) override;
  LONG TsCaptureStreamStop() override;
  LONG TsSetStreamCallback(TsStreamCallbackInfo* pInfo) override;

  // Refused on the digital source, the base operation on source 5.
  LONG SetVideoFormat(DWORD dwVideoFormat) override;
  // The split by source depends on an override for each operation concerned. If the base class
  // gains an operation and this class doesn't override it, the base version runs on source 6 too,
  // where the WDM capture filter it may expect has been released.
  LONG GetVideoFormat(DWORD* pdwVideoFormat) override;
  LONG SetVideoResolution(DWORD dwVideoResolution) override;
  LONG GetVideoResolution(DWORD* pdwVideoResolution) override;
  LONG SetAudioSamplingRate(DWORD dwSamplingRate) override;
  LONG GetAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetVideoWindowPosition(RECT rc) override;
  LONG SetDeinterlaceMode(DWORD dwMode) override;
  LONG GetDeinterlaceMode(DWORD* pdwMode) override;
  LONG SetVideoDownscaleMode(DWORD dwMode, DWORD dwWidth, DWORD dwHeight) override;
  LONG GetVideoDownscaleMode(DWORD* pdwMode, DWORD* pdwWidth, DWORD* pdwHeight) override;
  LONG CaptureSingleImageToBuffer(BYTE* pBuffer, LONG* plBufferSize, BOOL bOverlayMix, DWORD dwTimeout) override;
  LONG GetOverlayProperty(DWORD dwKind, OverlayInfo* pInfo) override;
  LONG SetOverlayProperty(DWORD dwKind, OverlayInfo info) override;
  LONG OverlayText(LPCWSTR lpText, DWORD dwDuration, BOOL bRemember) override;
  LONG OverlayTime(DWORD dwFormat, DWORD dwDuration, BOOL bRemember) override;
  LONG OverlayImage(LPCWSTR lpFileName, DWORD dwImageType, DWORD dwDuration, BOOL bRemember) override;
  LONG CaptureAudioSampleStart(void* lpCallback, void* lCallbackUserData) override;
  LONG CaptureAudioSampleStop() override;
  LONG CaptureVideoSequenceStart(VideoCaptureInfo info) override;
  LONG CaptureVideoSequenceStop() override;
  LONG GetVideoInfo(VideoInfo* pVideoInfo) override;
  LONG SetNoiseReductionEnabled(BOOL bEnabled) override;
  LONG GetNoiseReductionEnabled(BOOL* pbEnabled) override;
  LONG SetVideoOutputFrameRate(DWORD dwFrameRate) override;
  LONG GetVideoOutputFrameRate(DWORD* pdwFrameRate) override;
  LONG SetVideoPreviewEnabled(BOOL bEnabled) override;
  LONG GetVideoPreviewEnabled(BOOL* pbEnabled) override;
  LONG SetAudioPreviewEnabled(BOOL bEnabled) override;
  LONG GetAudioPreviewEnabled(BOOL* pbEnabled) override;
  LONG CaptureAudioSampleStartEx(DWORD dwSaveType, LPCWSTR lpFileName, void* lpCallback, void* lCallbackUserData, DWORD dwReserved) override;
  LONG SetVideoStreamMixingProperty(DWORD dwStreamID, VideoStreamInfo info) override;
  LONG GetVideoStreamMixingProperty(DWORD dwStreamID, VideoStreamInfo* pInfo) override;
  // REFERENCE_TIME counts units of 100 nanoseconds, so 40 milliseconds is 400000 and one second is
  // 10000000.
  LONG MixVideoStream(DWORD dwStreamID, const BYTE* pData, DWORD dwStride, LONG lLength, REFERENCE_TIME tRefTime, DWORD dwOptions) override;
  LONG SetVideoClippingRect(RECT rc) override;
  LONG GetVideoClippingRect(RECT* prc) override;
  LONG SetVideoMirrorMode(DWORD dwMode) override;
  LONG GetVideoMirrorMode(DWORD* pdwMode) override;
  LONG SetVideoEnhanceMode(DWORD dwMode) override;
  LONG GetVideoEnhanceMode(DWORD* pdwMode) override;
  LONG SetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo* pInfo) override;
  LONG GetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo* pInfo) override;
  LONG SetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo* pInfo) override;
  LONG GetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo* pInfo) override;
  LONG SetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo* pInfo) override;
  LONG GetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo* pInfo) override;
  LONG SetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo* pInfo) override;
  LONG GetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo* pInfo) override;
  LONG SetVideoRotateMode(DWORD dwMode) override;
  LONG GetVideoRotateMode(DWORD* pdwMode) override;
  LONG SetVideoUpscaleBlackRect(RECT rc) override;
  LONG GetVideoUpscaleBlackRect(RECT* pRect) override;
  LONG RepaintVideo() override;
  LONG SetVideoRenderer(DWORD dwVideoRenderer) override;
  LONG GetVideoRenderer(DWORD* pdwVideoRenderer) override;
  LONG SetMaintainAspectRatioEnabled(BOOL bEnabled) override;
  LONG GetMaintainAspectRatioEnabled(BOOL* pbEnabled) override;
  LONG GetAspectRatio(DWORD* pdwX, DWORD* pdwY) override;
  LONG EnumThirdPartyAudioCapSource(AudioCapSourceInfo* pAudioCapSourceInfo, DWORD* pdwNum) override;
  LONG EnumThirdPartyAudioCapSourceInputType(DWORD dwCapIndex, AudioCapSourceInfo* pInputTypeInfo, DWORD* pdwNum) override;
  LONG EnumThirdPartyAudioCapSourceSampleFormat(DWORD dwCapIndex, AudioCapSourceInfo* pFormatInfo, DWORD* pdwNum) override;
  LONG SetThirdPartyAudioCapSource(AudioCapSourceSetting* pSetting) override;
  LONG GetThirdPartyAudioCapSource(AudioCapSourceSetting* pSetting) override;
  LONG SetAudioRecordEnabled(BOOL bEnabled) override;
  LONG GetAudioRecordEnabled(BOOL* pbEnabled) override;
  LONG OverlayMediaContent(OverlayContentInfo* pInfo) override;
  LONG OverlayDC(OverlayDCInfo* pInfo) override;
  LONG GetHardwareVideoAccelerationCapabilities(DWORD* pdwCapabilities) override;
  LONG GetCurrentSourceFormatMask(DWORD* pdwMask) override;
  LONG GetAudioSource(DWORD* pdwAudioSource) override;
  LONG SetEventCallback(void* lpCallback, DWORD dwOptions, void* lpUserData) override;
  LONG CaptureImageStart(CaptureImageInfo* pInfo) override;
  LONG CaptureImageStop(DWORD dwImageType) override;
  LONG MotionDetection(MotionDetectInfo* pInfo) override;
  LONG OverlayMarquee(CapMarqueeInfo* pInfo) override;

  // Not on this card.
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  LONG GetVideoInfoValues(DWORD* pdwWidth, DWORD* pdwHeight, BOOL* pbProgressive, DWORD* pdwFormat) override;
  LONG GetVideoInputFrameRateSupported(DWORD* pdwFrameRates, DWORD* pdwNum) override;
  LONG SetVideoInputFrameRate(DWORD dwFrameRate) override;
  LONG GetVideoInputFrameRate(DWORD* pdwFrameRate) override;
  LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) override;
  LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) override;
  LONG SetPhase(DWORD dwValue) override;
  LONG GetPhase(DWORD dwValueType, DWORD* pdwValue) override;
  LONG GetVideoInputFrameRateSupportedEx(DWORD dwVideoSource, DWORD dwVideoFormat, DWORD dwVideoResolution, DWORD* pdwSupported, DWORD* pdwNum) override;

 protected:
  // Compares with the stored source at the moment of the call and caches nothing, so the answer
  // changes as soon as m_dwVideoSource does. A value other than 6 counts as not digital, even one
  // that is no input of this card.
  BOOL OnDigitalSource() const { return m_dwVideoSource == 6; }

  // A BDA graph starts with its network provider, and the tuner filter is connected downstream of
  // it. The tuner therefore can't be made to work in a graph that lacks this filter.
  HRESULT LoadNetworkProvider();
  HRESULT LoadDigitalCapture();
  HRESULT LoadDigitalTuner();
  // In a BDA graph this filter is fed from an output pin of the MPEG-2 demultiplexer, so it can be
  // connected only when the demultiplexer is already in the graph.
  HRESULT LoadTransportInfoFilter();
  HRESULT LoadTsCallbackFilter();
  HRESULT LoadMpeg2DemuxFilter();
  // Hands a pin back through ppPin, the same kind of value BuildTsCaptureGraph takes as its first
  // argument. That pin is the joint between the tuner half and the capture half of the chain.
  HRESULT BuildTunerGraph(IPin** ppPin);
  HRESULT BuildTsCaptureGraph(IPin* pPin, LPCWSTR lpFileName);
  HRESULT BuildDigitalCaptureGraph(LPCWSTR lpFileName);
  LONG StartDigitalCapture(LPCWSTR lpFileName);
  LONG StopDigitalCapture();
  // A filter graph keeps its own reference to a filter added to it. Clearing the members alone
  // would leave the filters in the graph, which is why removal is a step apart from the two
  // release methods.
  void RemoveDigitalGraph();
  void ReleaseTunerFilters();
  void ReleaseTsFilters();

  // These smart pointers own one reference each and are null until a filter is loaded, so check a
  // member before use. Assigning null releases the reference at once. A member passed to
  // LoadDigitalFilter goes by reference, so the filter it receives belongs to the device object
  // and outlives the load.
  CComPtr<IBaseFilter> m_spNetworkProvider;
  CComPtr<IBaseFilter> m_spDigitalTuner;
  CComPtr<IBaseFilter> m_spDigitalCapture;
  CComPtr<IBaseFilter> m_spTsCallbackFilter;
  CComPtr<IBaseFilter> m_spMpeg2Demux;
  CComPtr<IBaseFilter> m_spTransportInfoFilter;
  // Both pointers start as null, so code that uses them must allow for a callback that was not set
  // yet.
  TsStreamCallbackInfo m_TsStreamCallbackInfo = {1, nullptr, nullptr};
  // 0x0003 has the two lowest bits set, which selects one pair of channels as the starting choice.
  DWORD m_dwEmbeddedAudioChannel = 0x0003;

 private:
  // The card's BDA filter of a category for this device's card and channel.
  HRESULT LoadDigitalFilter(REFCLSID category, CComPtr<IBaseFilter>& member, LPCWSTR name);
};

}  // namespace VelkCapAPI
