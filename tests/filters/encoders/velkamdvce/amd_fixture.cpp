/*
 * Describes a test's machine through gpu.ini and platform.ini in its root, makes the filter from
 * the registered module, and reads back the call log to show which properties the filter set.
 */
#include "amd_fixture.h"

#include <sstream>

namespace amdtest {

void AmdTest::SetUp() { ASSERT_TRUE(velktest::register_module("velkamdvce")); }

void AmdTest::Declare(const std::string& text) { velktest::write_file(root_.path() + "/gpu.ini", text); }

void AmdTest::WindowsVersion(const std::string& version) {
  velktest::write_file(root_.path() + "/platform.ini", "[Windows]\r\nVersion=" + version + "\r\n");
}

CComPtr<IBaseFilter> AmdTest::Create() { return enctest::MakeFilter(CLSID_VelkAMDEncoder); }

std::string AmdTest::Log() { return velktest::read_file(velk::gpu::call_log_path()); }

std::vector<std::string> AmdTest::Properties(const std::string& component) {
  std::vector<std::string> out;
  std::istringstream in(Log());
  const std::string prefix = "amf " + component + " SetProperty ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

}  // namespace amdtest
