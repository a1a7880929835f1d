// Shared fixture of the capture object's device-side tests: a runtime root
// with the simulated cards installed, the library's start-up in this
// process, and a probe that opens the object's protected state.
#pragma once

#include <atlbase.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cap_devices.h"
#include "device_enum.h"
#include "device_table.h"
#include "library_start.h"
#include "testing.h"
#include "velk_card_driver.h"
#include "velk_cards.h"

namespace capdevice {

using namespace VelkCapAPI;

// The K07 of the acceptance: its digital input (source 3) sees
// 1920 x 1080 at 29.97 with 48 kHz audio.
inline const char kK07[] = "[Card a]\nModel=K07\nSerial=SN-A\nSignal=1920x1080@29.97p,48000\n";

// Polls until `done` holds; false after a minute (a hang, not a wait).
inline bool WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Frames of a callback capture (save type 3): size, stream times and the
// counter the pattern burns in.
struct CallbackFrames {
  std::mutex lock;
  int32_t width = 0, height = 0;
  std::vector<int64_t> times;
  std::vector<uint32_t> counters;
  static int32_t CALLBACK On(CapVideoFormat f, BYTE* data, int32_t length, int64_t time, void* user) {
    auto* self = static_cast<CallbackFrames*>(user);
    std::lock_guard<std::mutex> g(self->lock);
    self->width = f.dwWidth, self->height = f.dwHeight;
    self->times.push_back(time);
    if (f.dwPixelFormat == MAKEFOURCC('Y', 'U', 'Y', '2') && data && f.dwStride > 0 && f.dwHeight > 0 &&
        length >= f.dwStride * f.dwHeight)
      self->counters.push_back(velk::cards::read_counter_yuy2(data, f.dwStride, f.dwWidth, f.dwHeight));
    return 1;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return times.size();
  }
  // A callback capture delivering here.
  VideoCaptureInfo Capture() {
    VideoCaptureInfo cap = {};
    cap.dwSaveType = 3;
    cap.lpCallback = reinterpret_cast<void*>(&CallbackFrames::On);
    cap.lCallbackUserData = this;
    return cap;
  }
};

template <class Model>
class Probe : public Model {
 public:
  using Model::Model;
  IBaseFilter* Capture() const { return this->m_spVideoCapture; }
  IBaseFilter* Crossbar() const { return this->m_spCrossbar; }
  IGraphBuilder* Graph() const { return this->m_pGraphBuilder; }
  ICaptureGraphBuilder2* Builder() const { return this->m_spCaptureGraphBuilder; }
  void SetRunMode(LONG mode) { this->m_dwRunMode = mode; }
  void SetSourceOnly(DWORD source) { this->m_dwVideoSource = source; }
  DWORD FixFrameRate() const { return this->m_dwFixFrameRate; }
  DWORD SourceGroup(DWORD s) const { return this->m_dwSourceGroup[s]; }
  CapVideoSourceSetting Setting(DWORD s) const { return this->m_CapSourceSetting[s]; }
  void ChooseSeparateAudio(DWORD index) { this->m_AudioCapSourceSetting.dwCapSourceIndex = index; }
  void SetClipping(RECT rc) { this->m_rcClippingRect = rc; }
  void SetRotate(DWORD mode) { this->m_dwVideoRotateMode = mode; }
  DWORD ResolutionRow() const { return this->m_dwResolutionTableIndex; }
};
using K07 = Probe<CCapDeviceK07>;
using K08 = Probe<CCapDeviceK08>;

class CapDeviceTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("velkcards")); }
  void TearDown() override {
    objects_.clear();
    if (attached_) ProcessDetach();
  }
  void WriteCards(const std::string& text) { velktest::write_file(velk::cards::card_file_path(), text); }
  // Installs the cards and enumerates them into the shared table.
  void Install(const std::string& cards) {
    WriteCards(cards);
    ASSERT_TRUE(ProcessAttach(nullptr));
    attached_ = true;
    ASSERT_TRUE(CountDeviceNum());
  }
  // An initialised object of the model (owned by the fixture); null when
  // Initialize failed.
  template <class P>
  P* Open(DWORD device, DWORD captureType) {
    auto object = std::make_unique<P>(nullptr, device, captureType);
    P* raw = object.get();
    objects_.push_back(std::move(object));
    return raw->Initialize() ? raw : nullptr;
  }
  template <class P>
  P* Make(DWORD device, DWORD captureType) {
    auto object = std::make_unique<P>(nullptr, device, captureType);
    P* raw = object.get();
    objects_.push_back(std::move(object));
    return raw;
  }

  std::vector<std::unique_ptr<CCaptureDeviceGraph>> objects_;
  bool attached_ = false;
};

// The build tree's root, where every module is registered (read before a
// test swaps in its own root).
inline const std::string g_buildTreeRoot = getenv("VELK_ROOT") ? getenv("VELK_ROOT") : "";

// The build root's registrations copied into a test's own root; the error
// text, empty on success.
inline std::string CopyBuildRegistry(const std::string& root) {
  if (g_buildTreeRoot.empty()) return "no build root";
  std::error_code ec;
  std::filesystem::copy(g_buildTreeRoot + "/registry", root + "/registry",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? ec.message() : "";
}

// The driver's view of a filter.
inline CComPtr<IVelkCardDriver> Driver(IBaseFilter* filter) {
  CComPtr<IVelkCardDriver> driver;
  if (filter) filter->QueryInterface(IID_IVelkCardDriver, reinterpret_cast<void**>(&driver));
  return driver;
}

inline std::string DevicePathOf(IBaseFilter* filter) {
  CComPtr<IVelkCardDriver> driver = Driver(filter);
  if (!driver) return {};
  WCHAR path[512] = {};
  LONG channel = 0;
  if (FAILED(driver->GetDevice(path, 512, &channel))) return {};
  std::string out;
  for (const WCHAR* p = path; *p; ++p) out += static_cast<char>(*p);
  return out;
}

// The capture pin's current video format: size and frame interval (all 0
// when no pin of the filter answers one).
struct PinFormat {
  LONG width = 0, height = 0;
  REFERENCE_TIME interval = 0;
};
inline PinFormat PinFormatOf(IBaseFilter* f) {
  PinFormat out;
  CComPtr<IEnumPins> pins;
  if (!f || FAILED(f->EnumPins(&pins)) || !pins) return out;
  CComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    CComPtr<IAMStreamConfig> config;
    AM_MEDIA_TYPE* mt = nullptr;
    if (SUCCEEDED(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))) && config &&
        SUCCEEDED(config->GetFormat(&mt)) && mt) {
      if (mt->formattype == FORMAT_VideoInfo && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
        out = {vih->bmiHeader.biWidth, vih->bmiHeader.biHeight, vih->AvgTimePerFrame};
      }
      CCaptureDeviceGraph::FreeMediaType(mt);
      if (out.width) break;
    }
    pin.Release();
  }
  return out;
}

}  // namespace capdevice
