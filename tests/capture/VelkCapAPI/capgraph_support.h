// The capture object's tests: a capture object without a card model (its
// members open to the tests) and the modules its graphs create.
#pragma once

#include <cstdlib>
#include <string>

#include "capture_device_graph.h"
#include "device_table.h"
#include "testing.h"

namespace capgraphtest {

// The base object with the model's operations answered trivially.
class BareGraph : public VelkCapAPI::CCaptureDeviceGraph {
 public:
  using CCaptureDeviceGraph::CCaptureDeviceGraph;
  LONG SetVideoSource(DWORD) override { return CAP_EC_SUCCESS; }
  LONG GetEmbeddedAudioSamplingRate(DWORD*) override { return CAP_EC_UNSUPPORTED; }
  void InitCapabilityTable() override {}

  using CCaptureDeviceGraph::Recording;
  using CCaptureDeviceGraph::m_bVideoRendererFromIni;
  using CCaptureDeviceGraph::m_dwDownScaleHeight;
  using CCaptureDeviceGraph::m_dwDownScaleMode;
  using CCaptureDeviceGraph::m_dwDownScaleWidth;
  using CCaptureDeviceGraph::m_dwGopLength;
  using CCaptureDeviceGraph::m_dwH264Decoder;
  using CCaptureDeviceGraph::m_dwRunMode;
  using CCaptureDeviceGraph::m_dwVideoRenderer;
  using CCaptureDeviceGraph::m_dwVideoRotateMode;
  using CCaptureDeviceGraph::m_hWndList;
  using CCaptureDeviceGraph::m_lpEventCallback;
  using CCaptureDeviceGraph::m_lpEventUserData;
  using CCaptureDeviceGraph::m_rcClippingRect;
  using CCaptureDeviceGraph::m_rcUpscaleBlackRect;
  using CCaptureDeviceGraph::m_rcWndList;
  using CCaptureDeviceGraph::m_wszUserFolder;
};

// "a/b" as a wide string.
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Writes $VELK_ROOT/platform.ini with [Windows] Version=<version>.
inline void SetWindowsVersion(const std::string& version) {
  velktest::write_file(std::string(getenv("VELK_ROOT")) + "/platform.ini", "[Windows]\nVersion=" + version + "\n");
}

}  // namespace capgraphtest
