// DeviceDX11: lists the AMD adapters and creates the Direct3D 11 device the
// AMF encoder runs on; flags the adapters whose HEVC encoder takes ten-bit
// input.
#pragma once

#include <cstdint>

#include "d3d11.h"

class DeviceDX11 {
 public:
  DeviceDX11() = default;
  DeviceDX11(const DeviceDX11&) = delete;
  DeviceDX11& operator=(const DeviceDX11&) = delete;
  virtual ~DeviceDX11() { Terminate(); }

  void EnumerateAdapters();
  // 0 success, 4 an index past the AMD adapters, 1 any other failure.
  int32_t InitDX11(uint32_t adapterIndex);
  // The device with one reference added (null when none).
  ID3D11Device* GetDevice() const;
  int32_t Terminate();

  uint8_t bHevc10BitAdapter = 0;
  uint32_t AdapterCount() const { return m_adapterCount; }
  uint32_t AdapterNumber(uint32_t i) const { return i < m_adapterCount ? m_adapters[i] : 0; }

 private:
  ID3D11Device* m_device = nullptr;
  uint32_t m_adapterCount = 0;
  uint32_t m_adapters[128] = {};
};
