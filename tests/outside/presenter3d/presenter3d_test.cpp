// The stereo presenter as the 3D preview uses it: created in-process for
// IMFVideoPresenter, configured through IVelk3DVisionProty and handed to
// the Enhanced Video Renderer.
#include <gtest/gtest.h>

#include "testing.h"
#include "uuids.h"
#include "velk_comptr.h"
#include "velk_presenter3d.h"
#include "windows.h"

namespace {

// Checks one presenter object through three of its interfaces: the presenter itself, the property
// interface that configures it, and a state interface that reports what it recorded. SetUp creates
// the object and queries the other two from it, so a value set through one pointer can be read
// back through another. The tests cover stored settings, COM identity with message and clock
// tracking, and installation in the Enhanced Video Renderer. Each test gets a fresh presenter,
// which the checks of initial values rely on.
class Presenter3DTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velk3dpresenter"));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_Velk3DPresenter, nullptr, CLSCTX_INPROC_SERVER, IID_IMFVideoPresenter,
                                     reinterpret_cast<void**>(&presenter_)));
    ASSERT_TRUE(presenter_);
    ASSERT_HR(S_OK, presenter_->QueryInterface(IID_IVelk3DVisionProty, reinterpret_cast<void**>(&prop_)));
    ASSERT_HR(S_OK, presenter_->QueryInterface(IID_IVelk3DPresenterState, reinterpret_cast<void**>(&state_)));
  }
  CComPtr<IMFVideoPresenter> presenter_;
  CComPtr<IVelk3DVisionProty> prop_;
  CComPtr<IVelk3DPresenterState> state_;
};

// The preview's values for display modes 4 and 8, and for a mono mode.
TEST_F(Presenter3DTest, RecordsTheLayoutAndMethodSet) {
  // Starting at 7 shows that the getters really write the initial zeros.
  DWORD layout = 7, method = 7;
  ASSERT_HR(S_OK, prop_->GetInputVideoLayout(&layout));
  ASSERT_HR(S_OK, state_->GetOutputVideoMethod(&method));
  EXPECT_EQ(0u, layout);
  EXPECT_EQ(0u, method);
  const struct {
    // The first two entries share a layout and differ in method, so the method must change on its
    // own. The last one shows that even 0xFFFFFFFF is stored as given, not rejected or clamped.
    DWORD layout, method;
  } sets[] = {{VELK_3D_INPUT_LAYOUT_SIDE_BY_SIDE, 0x10042}, {VELK_3D_INPUT_LAYOUT_SIDE_BY_SIDE, 0x41},
              {VELK_3D_INPUT_LAYOUT_SINGLE, 0x40}, {0xFFFFFFFF, 0}};
  for (auto s : sets) {
    ASSERT_HR(S_OK, prop_->SetInputVideoLayout(s.layout));
    ASSERT_HR(S_OK, prop_->SetOutputVideoMethod(s.method));
    ASSERT_HR(S_OK, prop_->GetInputVideoLayout(&layout));
    // The method is set through prop_ but read through state_, so both interfaces must reach the
    // same stored value.
    ASSERT_HR(S_OK, state_->GetOutputVideoMethod(&method));
    EXPECT_EQ(s.layout, layout);
    EXPECT_EQ(s.method, method);
  }
  EXPECT_HR(E_POINTER, prop_->GetInputVideoLayout(nullptr));
  EXPECT_HR(E_POINTER, state_->GetOutputVideoMethod(nullptr));
  DWORD msg = 0;
  // A valid first pointer does not excuse a null second one.
  EXPECT_HR(E_POINTER, state_->GetLastMessage(&msg, nullptr));
}

// One object behind every interface; the presenter's own operations.
TEST_F(Presenter3DTest, AnswersAsOnePresenter) {
  // COM identity is defined by IUnknown alone: querying it from any interface of an object must
  // give the same pointer, whereas other interface pointers may differ.
  CComPtr<IUnknown> a, b;
  ASSERT_HR(S_OK, prop_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)));
  ASSERT_HR(S_OK, presenter_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)));
  EXPECT_EQ(a.p, b.p);
  CComPtr<IMFClockStateSink> sink;
  ASSERT_HR(S_OK, prop_->QueryInterface(IID_IMFClockStateSink, reinterpret_cast<void**>(&sink)));
  CComPtr<IMFVideoDisplayControl> none;
  EXPECT_HR(E_NOINTERFACE, presenter_->QueryInterface(IID_IMFVideoDisplayControl, reinterpret_cast<void**>(&none)));
  EXPECT_HR(E_POINTER, presenter_->QueryInterface(IID_IVelk3DVisionProty, nullptr));

  // Both start with values other than the expected ones, so an untouched output would fail the
  // checks.
  DWORD msg = 0, clock = 9;
  ASSERT_HR(S_OK, state_->GetLastMessage(&msg, &clock));
  // 0xFFFFFFFF stands for no message yet; zero could not, because it is the value of
  // MFVP_MESSAGE_FLUSH.
  EXPECT_EQ(0xFFFFFFFFu, msg);
  EXPECT_EQ(0u, clock);
  ASSERT_HR(S_OK, presenter_->ProcessMessage(MFVP_MESSAGE_BEGINSTREAMING, 0));
  // IMFVideoPresenter derives from IMFClockStateSink, so the clock calls can be made directly on
  // presenter_. The reported clock state goes from 0 to 1 on start and to 2 on pause.
  ASSERT_HR(S_OK, presenter_->OnClockStart(0, 0));
  ASSERT_HR(S_OK, state_->GetLastMessage(&msg, &clock));
  EXPECT_EQ(DWORD(MFVP_MESSAGE_BEGINSTREAMING), msg);
  EXPECT_EQ(1u, clock);
  ASSERT_HR(S_OK, presenter_->OnClockPause(0));
  ASSERT_HR(S_OK, state_->GetLastMessage(&msg, &clock));
  EXPECT_EQ(2u, clock);
  // 99 is outside the defined message values, and an unknown message must be refused with an
  // error.
  EXPECT_HR(E_INVALIDARG, presenter_->ProcessMessage(MFVP_MESSAGE_TYPE(99), 0));
  EXPECT_HR(E_POINTER, presenter_->GetCurrentMediaType(nullptr));
}

// The Enhanced Video Renderer takes it as its presenter and still answers
// the display control service.
TEST_F(Presenter3DTest, InstallsInTheEnhancedVideoRenderer) {
  ASSERT_TRUE(velktest::register_module("velkvideo"));
  CComPtr<IBaseFilter> evr;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_EnhancedVideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&evr)));
  CComPtr<IMFVideoRenderer> renderer;
  ASSERT_HR(S_OK, evr->QueryInterface(IID_IMFVideoRenderer, reinterpret_cast<void**>(&renderer)));
  // A null mixer selects the renderer's default one, so only the presenter is replaced. This comes
  // before the display control service is requested, so that request is answered with the custom
  // presenter in place.
  ASSERT_HR(S_OK, renderer->InitializeRenderer(nullptr, presenter_));
  CComPtr<IMFGetService> service;
  ASSERT_HR(S_OK, evr->QueryInterface(IID_IMFGetService, reinterpret_cast<void**>(&service)));
  CComPtr<IMFVideoDisplayControl> display;
  ASSERT_HR(S_OK, service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                                      reinterpret_cast<void**>(&display)));
  EXPECT_TRUE(display);
  // The preview configures the presenter after installing it.
  ASSERT_HR(S_OK, prop_->SetInputVideoLayout(VELK_3D_INPUT_LAYOUT_SIDE_BY_SIDE));
  DWORD layout = 0;
  // prop_ was obtained before installation, so this also shows that the earlier pointer still
  // configures the presenter once the renderer is using it.
  ASSERT_HR(S_OK, prop_->GetInputVideoLayout(&layout));
  EXPECT_EQ(DWORD(VELK_3D_INPUT_LAYOUT_SIDE_BY_SIDE), layout);
}

}  // namespace
