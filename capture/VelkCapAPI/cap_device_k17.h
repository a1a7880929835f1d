// The K17 family: single-input cards whose drivers offer a WDM capture
// filter without crossbar. CCapDeviceK17_HN (device type id 37) and its
// boards K24_H (40) and K26_H (44) capture source 3 with embedded audio;
// CCapDeviceK17_SN (31) captures source 5.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

class CCapDeviceK17_HN : public CCaptureDeviceGraph {
 public:
  CCapDeviceK17_HN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG SetVideoSource(DWORD dwVideoSource) override;
  // The rate the driver reports for the embedded audio (32000, 44100 or
  // 48000; any other report reads as 48000).
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  // Colour controls on 0..255 mapped onto the driver's range.
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  // The stored format, size and rate, without reading the signal.
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  BOOL InitCaptureDevice() override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  void InitCapabilityTable() override;
  // The capture pin's audio capability at the current sampling rate;
  // CAP_EC_UNSUPPORTED when the pin offers none.
  HRESULT ActualSetAudioSampleRate() override;

 protected:
  // The driver's audio value (property 1033) of the instance {dwKey, dwSecondKey}.
  HRESULT GetAudioPropertyValue(DWORD dwKey, DWORD dwSecondKey, DWORD* pdwValue);
};

// Device type id 40: the K17_HN with its own card information.
class CCapDeviceK24_H : public CCapDeviceK17_HN {
 public:
  CCapDeviceK24_H(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
};

// Device type id 44: the K17_HN with its own card information.
class CCapDeviceK26_H : public CCapDeviceK17_HN {
 public:
  CCapDeviceK26_H(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
};

class CCapDeviceK17_SN : public CCaptureDeviceGraph {
 public:
  CCapDeviceK17_SN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG SetVideoSource(DWORD dwVideoSource) override;
  // Resolution indexes only; custom sizes are not offered.
  LONG SetVideoResolution(DWORD dwVideoResolution) override;
  LONG SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) override;
  LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) override;
  LONG SetPhase(DWORD dwValue) override;
  LONG GetPhase(DWORD dwValueType, DWORD* pdwValue) override;
  // Not while running; no crossbar is routed.
  LONG SetAudioSource(DWORD dwAudioSource) override;
  // The input from device values of instance 0, whatever the info type.
  LONG GetHDVideoInfoEx(DWORD dwVideoSource, VideoInfo* pVideoInfo) override;
  // The embedded-audio pair written to the driver, then the base graph.
  HRESULT CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) override;
  // The capture pin's first YUY2 type at the setting's size and rate
  // (29.97 taken as 30).
  HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting) override;
  BOOL InitCaptureDevice() override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  void InitCapabilityTable() override;

 protected:
  // The embedded-audio channel pair every preview selects.
  DWORD m_dwEmbeddedAudioChannel = 0x0003;
};

}  // namespace VelkCapAPI
