// What the 3D preview tests share: a 3D library of their own, put in place
// of the bound functions, that records every call with its arguments and
// answers what the test sets; a capture object on a simulated HD card; a
// bounded wait.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "VelkCapAPI.h"
#include "sdk3d_bridge.h"
#include "velk_cards.h"

namespace capexports {

constexpr uintptr_t kObject = 0x4A00 | 7;

// One call the 3D object received.
struct Op {
  std::string name;
  uintptr_t handle = 0;
  DWORD value = 0;         // mode, layout or data type
  std::string record;      // a data property's bytes
  VLQ_3D_INPUT_DATA sample{};
  uint32_t counter = 0;  // a frame's counter, when its size is set below
};

inline Op MakeOp(std::string name, uintptr_t handle = 0, DWORD value = 0, std::string record = {}) {
  Op op;
  op.name = std::move(name);
  op.handle = handle;
  op.value = value;
  op.record = std::move(record);
  return op;
}

// The test's 3D library: records every call and answers what it is told.
struct Fake3D {
  std::mutex lock;
  std::vector<Op> ops;
  LONG createAnswer = 0;
  uintptr_t createHandle = kObject;
  LONG inputTypeAnswer = 0;
  LONG startAnswer = 0;
  // Called inside ProcessInputData, on the caller's thread.
  std::function<void()> onSample;
  // The size video samples are read by, as the 3D object reads them: each
  // frame's counter and last byte (0 x 0: not read).
  int readWidth = 0;
  int readHeight = 0;

  void Add(Op op) {
    std::lock_guard<std::mutex> g(lock);
    ops.push_back(std::move(op));
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock);
    ops.clear();
  }
  std::vector<Op> Ops() {
    std::lock_guard<std::mutex> g(lock);
    return ops;
  }
  std::vector<Op> Samples() {
    std::vector<Op> out;
    for (Op& op : Ops())
      if (op.name == "ProcessInputData") out.push_back(op);
    return out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (Op& op : Ops())
      if (op.name != "ProcessInputData") out.push_back(op.name);
    return out;
  }
};
inline Fake3D* g_fake = nullptr;

inline uintptr_t H(Capture3DHandle h) { return reinterpret_cast<uintptr_t>(h); }

inline LONG WINAPI FakeCreate(HWND, VLQ_3D_HANDLE* ph) {
  g_fake->Add(MakeOp("CreateObject"));
  *ph = reinterpret_cast<VLQ_3D_HANDLE>(g_fake->createHandle);
  return g_fake->createAnswer;
}
inline LONG WINAPI FakeDelete(VLQ_3D_HANDLE h) {
  g_fake->Add(MakeOp("DeleteObject", H(h)));
  return 0;
}
inline LONG WINAPI FakeInputType(VLQ_3D_HANDLE h, DWORD v) {
  g_fake->Add(MakeOp("SetInputType", H(h), v));
  return g_fake->inputTypeAnswer;
}
inline LONG WINAPI FakeInputLayout(VLQ_3D_HANDLE h, DWORD v) {
  g_fake->Add(MakeOp("SetInputVideoLayout", H(h), v));
  return 0;
}
inline LONG WINAPI FakeOutputLayout(VLQ_3D_HANDLE h, DWORD v) {
  g_fake->Add(MakeOp("SetOutputVideoLayout", H(h), v));
  return 0;
}
inline LONG WINAPI FakeDisplayMode(VLQ_3D_HANDLE h, DWORD v) {
  g_fake->Add(MakeOp("SetDisplayMode", H(h), v));
  return 0;
}
inline LONG WINAPI FakeStart(VLQ_3D_HANDLE h) {
  g_fake->Add(MakeOp("StartStreaming", H(h)));
  return g_fake->startAnswer;
}
inline LONG WINAPI FakeStop(VLQ_3D_HANDLE h) {
  g_fake->Add(MakeOp("StopStreaming", H(h)));
  return 0;
}
inline LONG WINAPI FakeDataProperty(VLQ_3D_HANDLE h, DWORD type, void* record) {
  const size_t size = type == VLQ_3D_INPUTTYPE_RAWAUDIO ? sizeof(VLQ_AUDIO_SAMPLE_INFO) : sizeof(VLQ_VIDEO_SAMPLE_INFO);
  g_fake->Add(MakeOp("SetDataProperty", H(h), type, std::string(static_cast<const char*>(record), size)));
  return 0;
}
inline LONG WINAPI FakeProcess(VLQ_3D_HANDLE h, VLQ_3D_INPUT_DATA* data) {
  Op op = MakeOp("ProcessInputData", H(h));
  op.sample = *data;
  if (data->dwDataType != VLQ_3D_INPUTTYPE_RAWAUDIO && g_fake->readWidth && data->pbData) {
    const int w = g_fake->readWidth, h = g_fake->readHeight, stride = int(data->dwStride);
    op.counter = velk::cards::read_counter_yuy2(data->pbData, stride, w, h);
    volatile BYTE last = data->pbData[size_t(h - 1) * size_t(stride) + size_t(w) * 2 - 1];
    (void)last;
  }
  if (g_fake->onSample) g_fake->onSample();
  g_fake->Add(op);
  return 0;
}

inline const VelkCapAPI::Sdk3dFunctions kFake3D = [] {
  using VelkCapAPI::Sdk3dFunctions;
  Sdk3dFunctions f;
  f.CreateObject = FakeCreate;
  f.DeleteObject = FakeDelete;
  f.SetInputType = FakeInputType;
  f.SetInputVideoLayout = FakeInputLayout;
  f.SetOutputVideoLayout = FakeOutputLayout;
  f.SetDisplayMode = FakeDisplayMode;
  f.StartStreaming = FakeStart;
  f.StopStreaming = FakeStop;
  f.SetDataProperty = FakeDataProperty;
  f.ProcessInputData = FakeProcess;
  return f;
}();

// Waits for a condition, with a generous way out.
template <class Fn>
bool WaitFor(Fn&& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A capture object on device `i`'s HD input at 1920x1080, not started.
inline void CreateHdCapture(DWORD i, CaptureHandle* h) {
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCreateCaptureObject(i, nullptr, h));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(*h, 3));
  VideoResolutionInfo res = {1, 7, FALSE, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(*h, &res));
}

}  // namespace capexports
