/*
 * Builds the list of AMD display adapters and creates the Direct3D 11 device on one of them.
 * EnumerateAdapters maps a dense index to DXGI adapter numbers, and InitDX11 rebuilds that map
 * before it resolves the caller's index, so both share m_adapters and m_adapterCount. InitDX11
 * then tries combinations of driver type and feature level until one gives a device. The object
 * keeps one reference to that device until Terminate or the next successful InitDX11.
 */
#include "device_dx11.h"

#include <cstdio>
#include <string>

#include "velk_amf_kit.h"

namespace {

using amf::AMF_LOG_ERROR;
using amf::AMF_LOG_INFO;
using amf::AMFConsoleLog;

// The caller picks the case of the digits through the printf format. A 32-bit value needs at most
// eight digits, so the 16 bytes suffice.
std::string Hex(HRESULT hr, const char* format) {
  char text[16];
  std::snprintf(text, sizeof text, format, unsigned(hr));
  return text;
}

// Stops at 128 characters, the size of DXGI_ADAPTER_DESC::Description, or at the terminator.
// Characters outside ASCII become '?', which leaves the model number searchable.
std::string Narrow(const WCHAR* w) {
  std::string s;
  for (size_t i = 0; i < 128 && w[i]; ++i) s.push_back(w[i] < 128 ? char(w[i]) : '?');
  return s;
}

// Substring match, so "RX 5700" also accepts a description containing "RX 5700 XT".
bool IsHevc10BitModel(const std::string& description) {
  for (const char* model : {"RX 5700", "RX 5600", "RX 5500 XT"})
    if (description.find(model) != std::string::npos) return true;
  return false;
}

}  // namespace

void DeviceDX11::EnumerateAdapters() {
  IDXGIFactory* factory = nullptr;
  const HRESULT hr = CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory) {
    AMFConsoleLog(AMF_LOG_ERROR, "CreateDXGIFactory failed. Error: " + Hex(hr, "%x"));
    return;
  }
  AMFConsoleLog(AMF_LOG_INFO, "DX11: List of adapters:");
  m_adapterCount = 0;
  for (UINT n = 0;; ++n) {
    IDXGIAdapter* adapter = nullptr;
    if (factory->EnumAdapters(n, &adapter) == DXGI_ERROR_NOT_FOUND || !adapter) break;
    DXGI_ADAPTER_DESC desc{};
    const bool ok = SUCCEEDED(adapter->GetDesc(&desc));
    // desc is a copy, so the adapter can go before either continue below.
    adapter->Release();
    if (!ok || desc.VendorId != 0x1002) continue;
    if (m_adapterCount >= 128) continue;
    AMFConsoleLog(AMF_LOG_INFO, "          " + std::to_string(m_adapterCount) + ": Device ID: " +
                                    Hex(HRESULT(desc.DeviceId), "%X") + " [" + Narrow(desc.Description) + "]");
    // Stores the DXGI number, not the position: if adapter 0 is skipped and adapter 1 is kept,
    // m_adapters[0] is 1.
    m_adapters[m_adapterCount++] = n;
  }
  factory->Release();
}

int32_t DeviceDX11::InitDX11(uint32_t adapterIndex) {
  EnumerateAdapters();
  if (adapterIndex >= m_adapterCount) return 4;
  const uint32_t number = m_adapters[adapterIndex];
  IDXGIFactory1* factory = nullptr;
  HRESULT hr = CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory) {
    AMFConsoleLog(AMF_LOG_ERROR, "CreateDXGIFactory failed. Error: " + Hex(hr, "%x"));
    return 1;
  }
  IDXGIAdapter* adapter = nullptr;
  hr = factory->EnumAdapters(number, &adapter);
  factory->Release();
  if (hr == DXGI_ERROR_NOT_FOUND || !adapter) {
    AMFConsoleLog(AMF_LOG_INFO, "AdapterID = " + std::to_string(number) + " not found.");
    return 1;
  }
  DXGI_ADAPTER_DESC desc{};
  if (SUCCEEDED(adapter->GetDesc(&desc)) && IsHevc10BitModel(Narrow(desc.Description))) bHevc10BitAdapter = 1;

  static const D3D_FEATURE_LEVEL kBoth[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  static const D3D_FEATURE_LEVEL kEleven[] = {D3D_FEATURE_LEVEL_11_0};
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  D3D_FEATURE_LEVEL level{};
  // Direct3D demands D3D_DRIVER_TYPE_UNKNOWN whenever an adapter is passed. A runtime that doesn't
  // know level 11.1 refuses the whole kBoth list, hence the separate tries with kEleven.
  auto attempt = [&](IDXGIAdapter* a, D3D_DRIVER_TYPE type, const D3D_FEATURE_LEVEL* levels, UINT n) {
    return SUCCEEDED(D3D11CreateDevice(a, type, nullptr, 0, levels, n, D3D11_SDK_VERSION, &device, &level, &context)) &&
           device;
  };
  if (attempt(adapter, D3D_DRIVER_TYPE_UNKNOWN, kBoth, 2)) {
    AMFConsoleLog(AMF_LOG_INFO, "InitDX11() created HW DX11.1 device");
  } else {
    AMFConsoleLog(AMF_LOG_ERROR, "InitDX11() failed to create HW DX11.1 device ");
    attempt(adapter, D3D_DRIVER_TYPE_UNKNOWN, kEleven, 1);
  }
  if (device) {
    AMFConsoleLog(AMF_LOG_INFO, "InitDX11() created HW DX11 device");
  } else {
    AMFConsoleLog(AMF_LOG_ERROR, "InitDX11() failed to create HW DX11 device ");
    if (!attempt(nullptr, D3D_DRIVER_TYPE_SOFTWARE, kBoth, 2)) {
      AMFConsoleLog(AMF_LOG_ERROR, "InitDX11() failed to create SW DX11.1 device ");
      if (!attempt(nullptr, D3D_DRIVER_TYPE_SOFTWARE, kEleven, 1))
        AMFConsoleLog(AMF_LOG_ERROR, "InitDX11() failed to create SW DX11 device ");
    }
  }
  adapter->Release();
  if (context) context->Release();
  if (!device) return 1;
  ID3D10Multithread* mt = nullptr;
  if (SUCCEEDED(device->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(&mt))) && mt) {
    // The device is meant for use from several threads, and the immediate context has no locking
    // of its own unless this is switched on.
    mt->SetMultithreadProtected(TRUE);
    mt->Release();
  }
  // The earlier device is given up only now, so a failed InitDX11 leaves it in place.
  if (m_device) m_device->Release();
  m_device = device;
  return 0;
}

ID3D11Device* DeviceDX11::GetDevice() const {
  if (m_device) m_device->AddRef();
  return m_device;
}

int32_t DeviceDX11::Terminate() {
  if (m_device) m_device->Release();
  // Clearing the pointer lets the destructor call Terminate again without a second Release.
  m_device = nullptr;
  return 0;
}
