// DeviceDX11 over declared adapters: the AMD list, the ten-bit models, the
// feature-level fallback and its log lines; the Direct3D 9Ex device.
#include <algorithm>

#include "amd_fixture.h"
#include "device_dx11.h"
#include "velk_amf_kit.h"

namespace amdtest {
namespace {

// Takes the lines out of the console log, so a second call returns what was logged since the
// first. Tests that care about absent lines empty the log beforehand.
std::vector<std::string> LogTexts() {
  std::vector<std::string> out;
  for (const amf::AMFLogLine& l : amf::AMFConsoleLogTake()) out.push_back(l.text);
  return out;
}

// Compares whole lines, so even the trailing space of the "failed to create" message counts.
bool Has(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class AmdDevices : public AmdTest {};

TEST_F(AmdDevices, AdapterListsAndTenBitModels) {
  // `index` counts within the AMD list, `number` among all adapters from zero. With AMD, NVIDIA,
  // AMD declared, index 1 is the second AMD card, [Adapter 3], whose number is 2. Result 4 goes
  // with an index that has no AMD adapter, even when the list itself is not empty.
  const struct {
    const char* what;
    std::string declaration;
    uint32_t index;
    int32_t result;
    uint32_t count;
    uint32_t number;  // DXGI number of the chosen adapter
    uint8_t tenBit;
  } cases[] = {
      {"none", "", 0, 4, 0, 0, 0},
      {"other vendors only", "[Adapter 1]\nVendor=NVIDIA\n[Adapter 2]\nVendor=Intel\n", 0, 4, 0, 0, 0},
      {"two AMD, another between",
       "[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 580\n[Adapter 2]\nVendor=NVIDIA\n"
       "[Adapter 3]\nVendor=AMD\nDescription=Radeon RX 5700 XT\n",
       1, 0, 2, 2, 1},
      {"RX 5500", "[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 5500\n", 0, 0, 1, 0, 0},
      {"RX 5500 XT", "[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 5500 XT\n", 0, 0, 1, 0, 1},
      {"RX 5600", kRadeon, 0, 0, 1, 0, 1},
      {"index past the list", kRadeon, 1, 4, 1, 0, 0},
  };
  for (const auto& c : cases) {
    Declare(c.declaration);
    DeviceDX11 d;
    EXPECT_EQ(c.result, d.InitDX11(c.index)) << c.what;
    EXPECT_EQ(c.count, d.AdapterCount()) << c.what;
    EXPECT_EQ(c.tenBit, d.bHevc10BitAdapter) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(c.number, d.AdapterNumber(c.index)) << c.what;
      ID3D11Device* device = d.GetDevice();
      ASSERT_TRUE(device) << c.what;
      // Asks the device itself which adapter it sits on, since a correct number in the list would
      // not prove that the device was made there.
      IVelkGpuAdapterOf* of = nullptr;
      ASSERT_HR(S_OK, device->QueryInterface(IID_IVelkGpuAdapterOf, reinterpret_cast<void**>(&of)));
      EXPECT_EQ(int(c.number), of->AdapterNumber()) << c.what;
      of->Release();
      ID3D10Multithread* mt = nullptr;
      ASSERT_HR(S_OK, device->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(&mt)));
      EXPECT_TRUE(mt->GetMultithreadProtected()) << c.what;
      mt->Release();
      // GetDevice hands out a reference of its own, which is given back before Terminate.
      device->Release();
    }
    // Runs for the failed rows too: Terminate must succeed after an InitDX11 that found nothing.
    EXPECT_EQ(0, d.Terminate());
    EXPECT_EQ(nullptr, d.GetDevice());
  }
  amf::AMFConsoleLogTake();
}

TEST_F(AmdDevices, FeatureLevelFallbackLogsBothLines) {
  // Drops lines left by earlier work; one of them could break the EXPECT_FALSE below.
  amf::AMFConsoleLogTake();
  Declare("[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 5600 XT\nFeatureLevel=11.0\n");
  DeviceDX11 d;
  ASSERT_EQ(0, d.InitDX11(0));
  const std::vector<std::string> lines = LogTexts();
  EXPECT_TRUE(Has(lines, "DX11: List of adapters:"));
  EXPECT_TRUE(Has(lines, "          0: Device ID: 7300 [Radeon RX 5600 XT]"));
  EXPECT_TRUE(Has(lines, "InitDX11() failed to create HW DX11.1 device "));
  EXPECT_TRUE(Has(lines, "InitDX11() created HW DX11 device"));
  EXPECT_FALSE(Has(lines, "InitDX11() created HW DX11.1 device"));
  ID3D11Device* device = d.GetDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(D3D_FEATURE_LEVEL_11_0, device->GetFeatureLevel());
  device->Release();

  Declare(kRadeon);
  ASSERT_EQ(0, d.InitDX11(0));
  // An 11.1 adapter logs both "created" lines, so the plain DX11 line alone does not show a
  // fallback. The failure line and the missing 11.1 line above do.
  const std::vector<std::string> both = LogTexts();
  EXPECT_TRUE(Has(both, "InitDX11() created HW DX11.1 device"));
  EXPECT_TRUE(Has(both, "InitDX11() created HW DX11 device"));
}

TEST_F(AmdDevices, Direct3D9ExOnTheAmdAdapter) {
  Declare("[Adapter 1]\nVendor=NVIDIA\n[Adapter 2]\nVendor=AMD\nDescription=Radeon RX 5600 XT\n");
  amf::DeviceDX9 d;
  ASSERT_EQ(amf::AMF_OK, d.Init(true, 0, false, 64, 64));
  IDirect3DDevice9Ex* device = d.GetDevice();
  ASSERT_TRUE(device);
  IVelkGpuAdapterOf* of = nullptr;
  ASSERT_HR(S_OK, device->QueryInterface(IID_IVelkGpuAdapterOf, reinterpret_cast<void**>(&of)));
  // [Adapter 2] has number 1 counted from zero, although it is index 0 among the AMD adapters.
  EXPECT_EQ(1, of->AdapterNumber());
  of->Release();
  device->Release();
  // There is no second AMD adapter. The failed Init must also leave no device behind from the
  // successful one before it.
  EXPECT_NE(amf::AMF_OK, d.Init(true, 1, false, 64, 64));
  EXPECT_EQ(nullptr, d.GetDevice());
  amf::AMFConsoleLogTake();
}

}  // namespace
}  // namespace amdtest
