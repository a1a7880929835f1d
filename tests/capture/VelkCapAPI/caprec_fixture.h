// A capture object without a card for the recording side's unit tests: the
// model's pure operations answer nothing, the card's audio rate is set by
// the test, and the protected state is reachable.
#pragma once

#include <gtest/gtest.h>

#include "capture_device_graph.h"

namespace caprec {

class TestGraph : public VelkCapAPI::CCaptureDeviceGraph {
 public:
  TestGraph() : CCaptureDeviceGraph(nullptr, 0, 1) {}
  LONG SetVideoSource(DWORD) override { return CAP_EC_SUCCESS; }
  LONG GetEmbeddedAudioSamplingRate(DWORD*) override { return CAP_EC_UNSUPPORTED; }
  void InitCapabilityTable() override {}
  LONG GetAudioSamplingRate(DWORD* pdwRate) override {
    *pdwRate = cardRate;
    return CAP_EC_SUCCESS;
  }

  // The final picture: a clipping rectangle of that size.
  void SetFinalSize(LONG w, LONG h) { m_rcClippingRect = {0, 0, w - 1, h - 1}; }
  void SetOutputRate(DWORD rate) { m_dwOutputVideoFrameRate = rate; }
  void SetRunMode(LONG mode) { m_dwRunMode = mode; }

  using CCaptureDeviceGraph::AudioSlot;
  AudioSlot& AppSlot() { return m_AppAudio; }
  AudioSlot& RecSlot() { return m_RecAudio; }

  DWORD cardRate = 48000;
};

}  // namespace caprec
