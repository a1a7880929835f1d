// CCapDeviceK28_HN (device type id 34): the USB card of the K05 family whose
// only video is its encoder's transport stream. The preview splits that
// stream with a tee: one branch is demultiplexed and decoded (H.264 and
// AAC) into the renderers, the other is the family's encoded-stream chain.
// The operations that need the video processor are refused.
#pragma once

#include "cap_device_k05.h"
#include "velk_h264dec.h"

namespace VelkCapAPI {

class CCapDeviceK28_HN : public CCapDeviceK05 {
 public:
  CCapDeviceK28_HN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  ~CCapDeviceK28_HN() override;

  // Standard resolution indexes only.
  LONG SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) override;
  // The preview is built first, then the capture setting is applied.
  LONG StartStreaming() override;
  // The 14-byte signal record only.
  LONG GetVideoInfo(VideoInfo* pVideoInfo) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  // Device values 4 (width + (height << 16)) and 7 (whole frames).
  HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting) override;
  // Encoder stream, tee, demultiplexer and decoders.
  HRESULT CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) override;
  // Decoded video to the renderer (or a null renderer), decoded audio
  // through the audio processors to the audio renderer.
  HRESULT CreatePreviewGraph(IPin* pVideoPin, IPin* pAudioPin, BOOL bOutsideAudio) override;
  // VMR-9 or VMR-7 (the EVR choice is served by VMR-9).
  HRESULT LoadVideoRenderer(IBaseFilter** ppRenderer, HWND hWnd) override;
  // One renderer, for the first preview window.
  HRESULT CreateVideoRendererGraph(IPin* pPin, IPin** ppOutputPin) override;
  // The audio renderer's clock when it has one, else the system clock.
  HRESULT SetGraphSyncSource() override;
  // Keeps the encoder filter beside the capture filter and crossbar.
  void RemoveAllFilters() override;
  void ReleaseExtraFilter() override;
  // The device filters and the encoder filter behind the stream pin.
  BOOL InitCaptureDevice() override;
  void ReleaseCaptureDevice() override;
  void InitCapabilityTable() override;

  // Refused: this preview has no video processor, and the hardware stream
  // is its only recording path.
  LONG GetVideoInfoValues(DWORD*, DWORD*, BOOL*, DWORD*) override;
  LONG SetVideoProcAmp(DWORD, DWORD) override;
  LONG GetVideoProcAmp(DWORD, DWORD*) override;
  LONG SetDeinterlaceMode(DWORD) override;
  LONG GetDeinterlaceMode(DWORD*) override;
  LONG SetVideoDownscaleMode(DWORD, DWORD, DWORD) override;
  LONG GetVideoDownscaleMode(DWORD*, DWORD*, DWORD*) override;
  LONG CaptureSingleImageToBuffer(BYTE*, LONG*, BOOL, DWORD) override;
  LONG GetOverlayProperty(DWORD, OverlayInfo*) override;
  LONG SetOverlayProperty(DWORD, OverlayInfo) override;
  LONG OverlayText(LPCWSTR, DWORD, BOOL) override;
  LONG OverlayTextEx(CapOverlayTextInfo*, BOOL) override;
  LONG OverlayTime(DWORD, DWORD, BOOL) override;
  LONG OverlayImage(LPCWSTR, DWORD, DWORD, BOOL) override;
  LONG OverlayMediaContent(OverlayContentInfo*) override;
  LONG OverlayDC(OverlayDCInfo*) override;
  LONG OverlayMarquee(CapMarqueeInfo*) override;
  LONG CaptureAudioSampleStartEx(DWORD, LPCWSTR, void*, void*, DWORD) override;
  LONG CaptureVideoSequenceStart(VideoCaptureInfo) override;
  LONG CaptureVideoSequenceStop() override;
  LONG SetNoiseReductionEnabled(BOOL) override;
  LONG GetNoiseReductionEnabled(BOOL*) override;
  LONG SetVideoOutputFrameRate(DWORD) override;
  LONG GetVideoOutputFrameRate(DWORD*) override;
  LONG SetVideoStreamMixingProperty(DWORD, VideoStreamInfo) override;
  LONG GetVideoStreamMixingProperty(DWORD, VideoStreamInfo*) override;
  LONG MixVideoStream(DWORD, const BYTE*, DWORD, LONG, REFERENCE_TIME, DWORD) override;
  LONG SetVideoClippingRect(RECT) override;
  LONG GetVideoClippingRect(RECT*) override;
  LONG SetVideoMirrorMode(DWORD) override;
  LONG GetVideoMirrorMode(DWORD*) override;
  LONG SetVideoEnhanceMode(DWORD) override;
  LONG GetVideoEnhanceMode(DWORD*) override;
  LONG SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override;
  LONG GetDeviceTimer(DeviceTimerInfo*) override;
  LONG SetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo*) override;
  LONG GetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo*) override;
  LONG SetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo*) override;
  LONG GetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo*) override;
  LONG SetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo*) override;
  LONG GetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo*) override;
  LONG SetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo*) override;
  LONG GetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo*) override;
  LONG SetVideoRotateMode(DWORD) override;
  LONG GetVideoRotateMode(DWORD*) override;
  LONG SetVideoUpscaleBlackRect(RECT) override;
  LONG GetVideoUpscaleBlackRect(RECT*) override;
  LONG GetHardwareVideoAccelerationCapabilities(DWORD*) override;
  LONG EnumThirdPartyAudioCapSource(AudioCapSourceInfo*, DWORD*) override;
  LONG EnumThirdPartyAudioCapSourceInputType(DWORD, AudioCapSourceInfo*, DWORD*) override;
  LONG EnumThirdPartyAudioCapSourceSampleFormat(DWORD, AudioCapSourceInfo*, DWORD*) override;
  LONG SetThirdPartyAudioCapSource(AudioCapSourceSetting*) override;
  LONG GetThirdPartyAudioCapSource(AudioCapSourceSetting*) override;
  LONG SetAudioRecordEnabled(BOOL) override;
  LONG GetAudioRecordEnabled(BOOL*) override;
  LONG CaptureImageStart(CaptureImageInfo*) override;
  LONG CaptureImageStop(DWORD) override;
  LONG MotionDetection(MotionDetectInfo*) override;
  LONG TsCaptureStreamStart(TsCaptureInfo*) override;
  LONG TsCaptureStreamStop() override;
  LONG TsSetStreamCallback(TsStreamCallbackInfo*) override;
  LONG SetEmbeddedAudioChannel(DWORD) override;
  LONG GetEmbeddedAudioChannel(DWORD*) override;
  LONG SetVideoWindowMultiple(HWND*, DWORD) override;
  LONG SetVideoWindowPositionMultiple(DWORD, RECT) override;

  // The demultiplexer's video pin format block (MPEG2VIDEOINFO, 222
  // bytes) for a size and a rate in hundredths (0 taken as 3000).
  static constexpr size_t kVideoFormatBlockSize = 222;
  static void BuildVideoFormatBlock(DWORD dwWidth, DWORD dwHeight, DWORD dwFrameRate,
                                    BYTE (&block)[kVideoFormatBlockSize]);

 protected:
  // A tee behind *ppPin; *ppPin becomes the tee's output pin 0.
  HRESULT InsertInfTee(IPin** ppPin, IBaseFilter** ppTee);
  // Demultiplexer and decoders behind the stream pin; the decoders'
  // output pins come back.
  HRESULT DemuxTsStream(IPin* pTsPin, IPin** ppVideoPin, IPin** ppAudioPin);
  HRESULT LoadMpeg2Dumx(IBaseFilter** ppDemux);
  // The decoder "H264_DECODER" chooses: the maker's (0) or the system's
  // (1, the maker's when the system has none).
  HRESULT LoadH264VideoDec();
  HRESULT LoadAACAudioDec();
  HRESULT LoadVelkH264VideoDec();
  HRESULT CreateVideoOutPin(IBaseFilter* pDemux, IPin** ppPin);
  HRESULT CreateAudioOutPin(IBaseFilter* pDemux, IPin** ppPin);

  DWORD m_dwDecoderSetting = 1;  // setting 16 of the maker's decoder
  CComPtr<IBaseFilter> m_spMpeg2Demux;
  CComPtr<IBaseFilter> m_spAACAudioDec;
  CComPtr<IBaseFilter> m_spH264VideoDec;
  CComPtr<IVelkDecoderControl> m_spH264DecoderControl;
  BOOL m_bMsH264Decoder = FALSE;  // the system's decoder is in the graph
};

}  // namespace VelkCapAPI
