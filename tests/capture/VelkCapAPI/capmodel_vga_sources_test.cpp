// Sources of the VGA and SD models: the lists per capture type, the source
// checks, the crossbar each source is routed to, and when a source change
// reloads the device filters.
#include <algorithm>

#include "capmodel_vga_fixture.h"

namespace capmodelvga {
namespace {

struct SourceCase {
  const char* model;
  DWORD captureType;  // 0: VelkCreateCaptureObject
  std::vector<DWORD> sources;
  DWORD initial;
  std::vector<DWORD> refused;  // sources VelkSetVideoSource refuses
};

class CapModelVgaSources : public CapModelVga, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(CapModelVgaSources, ListsItsSourcesAndTakesOnlyThose) {
  const SourceCase& c = GetParam();
  CaptureHandle h = OpenCard(std::string("Model=") + c.model + "\n", c.captureType);
  ASSERT_NE(0u, h);
  std::vector<DWORD> listed = Sources(h);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(c.sources, listed);
  DWORD source = 99;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(h, &source));
  EXPECT_EQ(c.initial, source);
  for (DWORD s : c.refused) EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(h, s)) << "source " << s;
  for (DWORD s : c.sources) {
    EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, s)) << "source " << s;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(h, &source));
    EXPECT_EQ(s, source);
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(h, 8));
}

INSTANTIATE_TEST_SUITE_P(
    Models, CapModelVgaSources,
    ::testing::Values(SourceCase{"K01D", 0, {0, 1}, 0, {2, 3, 4, 5}},  // K01P
                      SourceCase{"K02", 1, {0, 1}, 0, {2, 3, 4}}, SourceCase{"K02", 2, {2, 3}, 3, {0, 1, 4}},
                      SourceCase{"K02", 3, {0, 1, 2, 3}, 0, {4, 5}}, SourceCase{"K03", 0, {4}, 4, {0, 3, 5}},
                      SourceCase{"K03X", 0, {3, 4}, 4, {0, 2, 5}}, SourceCase{"K09", 0, {0}, 0, {1, 5}},
                      SourceCase{"K04", 0, {0}, 0, {1}}, SourceCase{"K04_PAL_SQ", 0, {0}, 0, {1}},
                      SourceCase{"K23_A", 0, {0}, 0, {1}}, SourceCase{"K10", 0, {5}, 5, {0, 3, 4}},
                      SourceCase{"K12", 2, {2, 3}, 3, {0, 1}}, SourceCase{"K12", 3, {0, 1, 2, 3}, 0, {4, 5}}),
    [](const ::testing::TestParamInfo<SourceCase>& info) {
      return std::string(info.param.model) + "_type" + std::to_string(info.param.captureType);
    });

// K02 and K12 with both devices: a source of the other device reloads the
// device filters (the secondary device's capture filter comes in), one of
// the same device only routes its crossbar.
TEST_F(CapModelVga, TwoDeviceCardsReloadOnlyBetweenTheirDevices) {
  for (const char* model : {"K02", "K12"}) {
    SCOPED_TRACE(model);
    CaptureHandle h = OpenCard(std::string("Model=") + model + "\n", 3);
    ASSERT_NE(0u, h);
    CComPtr<IBaseFilter> first = CaptureFilter(h);
    ASSERT_TRUE(first);
    EXPECT_EQ(PhysConn_Video_Composite, RoutedVideoType(h));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 1));
    EXPECT_EQ(first.p, CaptureFilter(h).p) << "0 to 1 keeps the filters";
    EXPECT_EQ(PhysConn_Video_SVideo, RoutedVideoType(h));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 2));
    CComPtr<IBaseFilter> second = CaptureFilter(h);
    ASSERT_TRUE(second);
    EXPECT_NE(first.p, second.p) << "1 to 2 loads the other device";
    EXPECT_NE(std::string::npos, DevicePathOf(second).find("&0101")) << DevicePathOf(second);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
    EXPECT_EQ(second.p, CaptureFilter(h).p);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 0));
    EXPECT_NE(second.p, CaptureFilter(h).p);
    EXPECT_EQ(PhysConn_Video_Composite, RoutedVideoType(h));
    Reset();
  }
}

// A failing route keeps the source; a failing reload brings the previous
// device back and answers CAP_EC_UNKNOWN_ERROR. The creation's route makes
// two calls; the next one fails.
TEST_F(CapModelVga, FailedRouteOrReloadKeepsTheSource) {
  CaptureHandle h = OpenCard("Model=K02\nFail=Route@1+2\n", 3, "route");
  ASSERT_NE(0u, h);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoSource(h, 1));
  DWORD source = 99;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(h, &source));
  EXPECT_EQ(0u, source);
  EXPECT_EQ(PhysConn_Video_Composite, RoutedVideoType(h));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 1));
  Reset();

  h = OpenCard("Model=K12\nFail=Route@1+2\n", 3, "reload");
  ASSERT_NE(0u, h);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkSetVideoSource(h, 2));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(h, &source));
  EXPECT_EQ(0u, source);
  EXPECT_NE(std::string::npos, DevicePathOf(CaptureFilter(h)).find("&0100")) << DevicePathOf(CaptureFilter(h));
  EXPECT_EQ(PhysConn_Video_Composite, RoutedVideoType(h));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 2));
}

// The routing forms pick the connector of the model's table.
TEST_F(CapModelVga, SingleDeviceCardsRouteTheirConnectors) {
  CaptureHandle h = OpenCard("Model=K03X\n");
  ASSERT_NE(0u, h);
  EXPECT_EQ(PhysConn_Video_RGB, RoutedVideoType(h));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
  EXPECT_EQ(PhysConn_Video_SerialDigital, RoutedVideoType(h));
  EXPECT_EQ(E_FAIL, Object(h)->RouteCrossbar(5));
  Reset();

  h = OpenCard("Model=K10\n");
  ASSERT_NE(0u, h);
  EXPECT_EQ(PhysConn_Video_SerialDigital, RoutedVideoType(h));
  Reset();

  // The K09 family has no crossbar: only the capture filter is loaded.
  h = OpenCard("Model=K09\n");
  ASSERT_NE(0u, h);
  EXPECT_TRUE(CaptureFilter(h));
  EXPECT_FALSE(Crossbar(h));
  EXPECT_EQ(S_OK, Object(h)->RouteCrossbar(3));
}

// Sources change only while idle.
TEST_F(CapModelVga, SourceChangesWaitForTheIdleState) {
  CaptureHandle h = OpenCard("Model=K03X\nSignal=1280x720@60p,48000\n");
  ASSERT_NE(0u, h);
  ASSERT_TRUE(PreviewFlows(h));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoSource(h, 3));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 3));
}

}  // namespace
}  // namespace capmodelvga
