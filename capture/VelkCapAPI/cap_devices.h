// The model classes of the capture object, one per card family.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

// K07: a card of two capture devices. The first carries the analog SD
// inputs (sources 0 composite, 1 S-Video), the second the analog RGB input
// (source 2, with VGA sampling) and the digital input (source 3, with
// embedded audio). The capture type decides which devices the object has.
class CCapDeviceK07 : public CCaptureDeviceGraph {
 public:
  CCapDeviceK07(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  ~CCapDeviceK07() override;

  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) override;
  LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) override;
  LONG SetPhase(DWORD dwValue) override;
  LONG GetPhase(DWORD dwValueType, DWORD* pdwValue) override;
  void InitCapabilityTable() override;
};

// K08: the K07 with its own capability table and resolution row, reading
// the embedded audio's channel status once.
class CCapDeviceK08 : public CCaptureDeviceGraph {
 public:
  CCapDeviceK08(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  ~CCapDeviceK08() override;

  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) override;
  LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) override;
  LONG SetPhase(DWORD dwValue) override;
  LONG GetPhase(DWORD dwValueType, DWORD* pdwValue) override;
  void InitCapabilityTable() override;
};

// The capability table K07 and K08 both write.
extern const CCaptureDeviceGraph::SourceCapability kK07K08Sources[4];
extern const CCaptureDeviceGraph::AudioRateMask kK07K08Rates[4];

}  // namespace VelkCapAPI
