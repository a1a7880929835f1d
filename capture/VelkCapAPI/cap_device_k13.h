// The K13 range family: cards whose driver captures any size and rate
// within bounds. Custom sizes are programmed into the driver and the device
// filters made again; the rate is programmed at every start, with the
// capture pin's YUY2 type of exactly the stored size.
#pragma once

#include <initializer_list>

#include "capture_device_graph.h"

namespace VelkCapAPI {

// Device type id 22: serial-digital inputs as sources 3 and 7, RGB as 4.
class CCapDeviceK13 : public CCaptureDeviceGraph {
 public:
  CCapDeviceK13(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  LONG SetDeinterlaceMode(DWORD dwMode) override;
  LONG GetDeinterlaceMode(DWORD* pdwMode) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  LONG GetVideoInputFrameRateSupported(DWORD* pdwFrameRates, DWORD* pdwNum) override;
  LONG SetVideoInputFrameRate(DWORD dwFrameRate) override;
  LONG GetVideoInputFrameRate(DWORD* pdwFrameRate) override;
  LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) override;
  LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) override;
  LONG SetPhase(DWORD dwValue) override;
  LONG GetPhase(DWORD dwValueType, DWORD* pdwValue) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting) override;
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  void InitCapabilityTable() override;
  LONG GetVideoResolutionRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat,
                                        ResolutionRangeInfo* pInfo) override;
  LONG GetVideoInputFrameRateRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat, DWORD dwWidth, DWORD dwHeight,
                                            FrameRateRangeInfo* pInfo) override;

 protected:
  // The subclasses' constructor: the K13's, then their own card information.
  CCapDeviceK13(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType, int32_t lCardInfoId);

  using FamilyInput = CrossbarPinInput;
  // The family's crossbar routine: the source's input to the video decoder,
  // its related pin to the audio decoder, and for the sources of
  // pRgbAudioSources whose audio source is 0x10 the RGB input's audio
  // instead. szLogClass, when set, logs the pins taken.
  HRESULT RouteFamilyCrossbar(DWORD dwVideoSource, const FamilyInput* pInputs, size_t nInputs,
                              std::initializer_list<DWORD> rgbAudioSources, const char16_t* szLogClass);
  // The embedded audio rate of the driver's input key on sources 3 and 7.
  LONG GetDriverEmbeddedRate(DWORD dwInputKey, DWORD* pdwSamplingRate);
  // The range answers for the listed sources, with the largest rate.
  LONG AnswerResolutionRange(DWORD dwVideoSource, std::initializer_list<DWORD> sources, ResolutionRangeInfo* pInfo);
  LONG AnswerFrameRateRange(DWORD dwVideoSource, std::initializer_list<DWORD> sources, DWORD dwMaxRate,
                            FrameRateRangeInfo* pInfo);
};

// Device type id 42: adds a component input (2) and a second digital input
// (5) on fixed crossbar pins; colour controls on 0..255.
class CCapDeviceK20_MN : public CCapDeviceK13 {
 public:
  CCapDeviceK20_MN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  void InitCapabilityTable() override;
  LONG GetVideoResolutionRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat,
                                        ResolutionRangeInfo* pInfo) override;
  LONG GetVideoInputFrameRateRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat, DWORD dwWidth, DWORD dwHeight,
                                            FrameRateRangeInfo* pInfo) override;
};

// Device type id 46: adds composite, S-Video and component inputs (0, 1,
// 2), sizes up to 3840 x 2160, the audio format from the pin's own list and
// the HD signal information on every source; no range answers.
class CCapDeviceK20_M1 : public CCapDeviceK13 {
 public:
  CCapDeviceK20_M1(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG GetVideoInfo(VideoInfo* pVideoInfo) override;
  LONG GetHDVideoInfoEx(DWORD dwVideoSource, VideoInfo* pVideoInfo) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  HRESULT ActualSetAudioSampleRate() override;
  void InitCapabilityTable() override;
  LONG GetVideoResolutionRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat,
                                        ResolutionRangeInfo* pInfo) override;
  LONG GetVideoInputFrameRateRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat, DWORD dwWidth, DWORD dwHeight,
                                            FrameRateRangeInfo* pInfo) override;
};

}  // namespace VelkCapAPI
