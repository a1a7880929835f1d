// The SD model classes through the capture exports: a runtime root with the
// build's registrations, the card file, the library's start-up in this
// process, and the card's filters as the driver sees them.
#pragma once

#include <atlbase.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "VelkCapAPI.h"
#include "capovl_fixture.h"
#include "device_table.h"
#include "library_start.h"
#include "velk_card_driver.h"
#include "velk_cards.h"

namespace capmodelsd {

using namespace VelkCapAPI;

using capovl::ProcessorCallLog;
using capovl::WaitFor;

template <class I>
CComPtr<I> Query(IUnknown* unknown) {
  CComPtr<I> out;
  if (unknown) unknown->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&out));
  return out;
}

// Sizes of the frames a callback capture hands over.
struct FrameSizes {
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  static int32_t CALLBACK On(CapVideoFormat format, BYTE*, int32_t, int64_t, void* user) {
    auto* self = static_cast<FrameSizes*>(user);
    std::lock_guard<std::mutex> g(self->lock);
    self->sizes.emplace_back(format.dwWidth, format.dwHeight);
    return 1;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return sizes.size();
  }
};

class SdModelTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ("", capdevice::CopyBuildRegistry(root_.path()));
  }
  void TearDown() override { Close(); }
  // Deletes the object and ends the library's start-up, for the next Open.
  void Close() {
    if (handle_) {
      EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(handle_));
    }
    handle_ = 0;
    if (attached_) ProcessDetach();
    attached_ = false;
  }

  // One card of the model, unpaced, with the data file's further lines;
  // its capture object is made through the exports.
  void Open(const std::string& model, const std::string& lines = "") {
    // A section of its own: the card's failure counts are kept per section
    // for the whole process.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string section = std::string(test->test_suite_name()) + "." + test->name() + "." + std::to_string(++opened_);
    for (char& ch : section)
      if (ch == '/' || ch == ']') ch = '_';
    velktest::write_file(velk::cards::card_file_path(),
                         "[Card " + section + "]\nModel=" + model + "\nUnpaced=1\n" + lines);
    ASSERT_TRUE(ProcessAttach(nullptr));
    attached_ = true;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkCreateCaptureObject(0, nullptr, &handle_));
  }

  CCaptureDeviceGraph* Object() const {
    return static_cast<CCaptureDeviceGraph*>(CaptureObjectSlot(handle_ & 0xFF));
  }
  IGraphBuilder* Graph() const { return Object() ? Object()->GraphBuilder() : nullptr; }
  CComPtr<IBaseFilter> Filter(const char16_t* name) const {
    CComPtr<IBaseFilter> f;
    if (Graph()) Graph()->FindFilterByName(name, &f);
    return f;
  }
  CComPtr<IBaseFilter> Capture() const { return Filter(u"Velkora Video Capture Filter"); }

  // The value of the last colour-control Set that reached the card, and
  // how many there were.
  LONG LastSentValue(LONG* count = nullptr) const {
    CComPtr<IVelkCardProcAmpLog> log = Query<IVelkCardProcAmpLog>(Capture());
    if (!log) return INT32_MIN;
    const LONG n = log->GetProcAmpCallCount();
    if (count) *count = n;
    VelkProcAmpCall call = {};
    if (n == 0 || FAILED(log->GetProcAmpCall(n - 1, &call))) return INT32_MIN;
    return call.value;
  }
  // Puts a value into the card as if it had been set there.
  void SetDeviceValue(LONG property, LONG value) const {
    CComPtr<IAMVideoProcAmp> amp = Query<IAMVideoProcAmp>(Capture());
    ASSERT_TRUE(amp);
    ASSERT_HR(S_OK, amp->Set(property, value, VideoProcAmp_Flags_Manual));
  }
  DWORD Read(DWORD property) const {
    DWORD value = 0xDEADBEEF;
    EXPECT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(handle_, property, &value));
    return value;
  }

  // The capture pin's current format.
  std::pair<LONG, LONG> PinSize() const {
    CComPtr<IPin> pin;
    CComPtr<IEnumPins> pins;
    CComPtr<IBaseFilter> capture = Capture();
    if (!capture || FAILED(capture->EnumPins(&pins))) return {0, 0};
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      CComPtr<IAMStreamConfig> config = Query<IAMStreamConfig>(pin);
      AM_MEDIA_TYPE* mt = nullptr;
      if (config && SUCCEEDED(config->GetFormat(&mt)) && mt) {
        std::pair<LONG, LONG> size{0, 0};
        const bool video = mt->majortype == MEDIATYPE_Video && mt->pbFormat;
        if (video) {
          auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
          size = {vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
        }
        CCaptureDeviceGraph::FreeMediaType(mt);
        if (video) return size;
      }
      pin.Release();
    }
    return {0, 0};
  }

  // A frame callback on the preview's processor.
  LONG StartFrameCallback(FrameSizes* frames) {
    VideoCaptureInfo cap = {};
    cap.dwSaveType = 3;
    cap.lpCallback = reinterpret_cast<void*>(&FrameSizes::On);
    cap.lCallbackUserData = frames;
    return VelkCaptureVideoSequenceStart(handle_, cap);
  }

  // Records an MP4 of the running preview until it holds 200 kB; what
  // ffprobe finds in it, a line a stream: "codec_type,width,height".
  std::string RecordMp4Streams(const std::string& name) {
    std::filesystem::create_directories(root_.path() + "/c/sd");
    const std::u16string path = u"C:\\sd\\" + std::u16string(name.begin(), name.end());
    VideoCaptureInfo rec = {};
    rec.dwSaveType = 8;
    rec.lpFileName = path.c_str();
    EXPECT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStart(handle_, rec));
    const std::string file = root_.path() + "/c/sd/" + name;
    EXPECT_TRUE(WaitFor([&] {
      std::error_code ec;
      return std::filesystem::file_size(file, ec) > 200000 && !ec;
    }));
    EXPECT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStop(handle_));
    return velktest::run_capture("ffprobe -v error -show_entries stream=codec_type,width,height -of csv=p=0 '" +
                                 file + "'");
  }

  // The length in seconds of a recording RecordMp4Streams made.
  double Mp4Seconds(const std::string& name) {
    const std::string file = root_.path() + "/c/sd/" + name;
    return std::atof(
        velktest::run_capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'").c_str());
  }

  // The physical type of the crossbar input routed to the video decoder.
  LONG RoutedVideoInputType() const {
    CComPtr<IEnumFilters> filters;
    if (!Graph() || FAILED(Graph()->EnumFilters(&filters))) return -1;
    CComPtr<IBaseFilter> f;
    while (filters->Next(1, &f, nullptr) == S_OK) {
      if (CComPtr<IAMCrossbar> crossbar = Query<IAMCrossbar>(f)) {
        LONG in = -1, related = 0, type = -1;
        crossbar->get_IsRoutedTo(0, &in);
        crossbar->get_CrossbarPinInfo(TRUE, in, &related, &type);
        return type;
      }
      f.Release();
    }
    return -1;
  }

  CaptureHandle handle_ = 0;
  bool attached_ = false;
  int opened_ = 0;
};

}  // namespace capmodelsd
