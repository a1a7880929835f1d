// Shared pieces of the AMD encoder filter tests: the adapter declaration
// of the test's root, the filter from its registered module, the AMF
// runtime's property log and key helpers.
#pragma once

#include <string>
#include <vector>

#include "nv_fixture.h"
#include "velkamdvce.h"

namespace amdtest {

namespace vt = velk::dstest;
using nvtest::As;
using nvtest::GetInt;
using nvtest::SetInt;

inline constexpr char kRadeon[] = "[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 5600 XT\n";

class AmdTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  void Declare(const std::string& text);
  // [Windows] Version of the test's root.
  void WindowsVersion(const std::string& version);
  CComPtr<IBaseFilter> Create();
  std::string Log();
  // The "amf <component> SetProperty" lines of the log, "name=value" each.
  std::vector<std::string> Properties(const std::string& component);
  std::string Dir() const { return root_.path(); }
};

}  // namespace amdtest
