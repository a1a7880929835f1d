// A runtime root of its own with the velkvideo module registered, and the
// [Renderers] section of its platform settings written by the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testing.h"

namespace velkvideotest {

class RendererSettingsTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("velkvideo")); }
  void Settings(const std::string& lines) {
    velktest::write_file(root_.path() + "/platform.ini", "[Renderers]\n" + lines);
  }
};

}  // namespace velkvideotest
