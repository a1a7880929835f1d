// A stand-in overlay mixer for the renderer filter's tests: it records the
// calls the filter makes, answers what the test sets, and lets the test hold
// the render thread inside Compose.
#pragma once

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vlqvmr_mixer.h"

namespace vlqvmr_test {

// Turns the filter's mixer calls into records a test can inspect. FakeMixer writes to a MixerLog
// shared with the test, under the log's mutex, and its recording methods wake waiters, so a test
// can block in WaitFor until the render thread has got far enough. The test assigns its log
// through CurrentLog before MakeFakeMixer runs, because the constructor locks it at once, and
// keeps it alive until the last mixer is gone. Pushes and composes become full records; other
// operations leave a counter, a last value or a name.
struct Push {
  int32_t id = 0;
  const uint8_t* plane0 = nullptr;
  const uint8_t* plane1 = nullptr;  // null for one-buffer pushes
  int32_t length = 0;
  int64_t time = 0, streamTime = 0;
  // Copied during the push, so they stay readable after the caller reuses its buffers, when the
  // plane pointers may no longer be. On a little-endian machine the bytes 01 02 03 04 give
  // 0x04030201. A first plane shorter than 4 bytes leaves firstBytes at 0.
  uint32_t firstBytes = 0, secondBytes = 0;  // what the planes begin with
};

struct Composed {
  int64_t time = 0;
  int32_t queued = 0;
  int presentsBefore = 0;  // presents made before this compose
};

// The -1 defaults tell a rectangle that was never set from one set to zeros.
struct Target {
  int32_t x = -1, y = -1, w = -1, h = -1, W = -1, H = -1;
};

// What the filter did to its mixers; one per test.
struct MixerLog {
  // Guards the fields below. It is not recursive, so a WaitFor predicate must read the fields
  // directly: calling Count or Note from it would deadlock.
  std::mutex m;
  std::condition_variable cv;
  int made = 0, destroyed = 0;
  int32_t pushResult = 0;  // answer of the frame pushes
  std::vector<Push> pushes;
  std::vector<Composed> composed;
  std::vector<VLQ_VMR_VIDEO_LAYER> layers;  // SetLayer type 1 records
  std::vector<std::string> calls;  // names of the other operations, in order
  int presents = 0, readBacks = 0, maps = 0, unmaps = 0, flushes = 0, clearAndPresent = 0;
  int32_t readBackLength = 0, readBackStride = 0, readBackFormat = 0;
  vlqvmr::VMR_CANVAS canvas;
  Target target;
  int32_t sampler = -1, vsync = -1, beautyFace = -1;
  HWND window = nullptr;
  std::vector<uint8_t> canvasPixels;  // what MapCanvas hands out
  std::function<void(const Composed&)> onCompose;  // runs on the render thread, unlocked

  void Note(const std::string& name) {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back(name);
    cv.notify_all();
  }
  // Matches whole names: after one SetLayer and one SetLayerRect, counting "SetLayer" gives 1.
  int Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (const std::string& c : calls) n += c == name;
    return n;
  }
  // The predicate is tested before the first sleep, so something already logged returns true at
  // once. False means it still did not hold when the time ran out.
  template <class Pred>
  bool WaitFor(Pred pred, int seconds = 30) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(*this); });
  }
};

// The log the factory's mixers write to.
inline MixerLog*& CurrentLog() {
  // Handed out by reference so that a test can assign it; null until then.
  static MixerLog* log = nullptr;
  return log;
}

class FakeMixer : public vlqvmr::CVelkD3dOverlayMixer {
 public:
  explicit FakeMixer(MixerLog* log) : m_log(log) {
    std::lock_guard<std::mutex> lock(log->m);
    log->made++;
  }
  int32_t Destroy() override {
    {
      std::lock_guard<std::mutex> lock(m_log->m);
      m_log->destroyed++;
      m_log->cv.notify_all();
    }
    // Requires a mixer made with new, and nothing may touch its members afterwards. The log is not
    // owned and lives on.
    delete this;
    return 0;
  }
  int32_t SetWindow(HWND window) override {
    Set([&] { m_log->window = window; });
    return 0;
  }
  int32_t Initialize(const vlqvmr::VMR_CANVAS* canvas) override {
    Set([&] { m_log->canvas = *canvas; });
    return 0;
  }
  int32_t SetLayer(int32_t type, const void* record) override {
    Set([&] {
      // The record's type is known only for type 1, so other types are logged by name without
      // reading the pointer.
      if (type == 1) m_log->layers.push_back(*static_cast<const VLQ_VMR_VIDEO_LAYER*>(record));
      m_log->calls.push_back("SetLayer");
    });
    return 0;
  }
  // Answers a fixed non-zero value whatever the arguments, as SetLayerParam and PushFrameKeyed do,
  // so the caller sees a result other than 0 from these three.
  int32_t SetLayerZOrder(int32_t, uint32_t) override { return Call("SetLayerZOrder", -7); }
  int32_t SetLayerRect(int32_t, const RECT*, const RECT*) override { return Call("SetLayerRect", 0); }
  int32_t SetLayerRectFlags(int32_t, const RECT*, int32_t) override { return Call("SetLayerRectFlags", 0); }
  int32_t SetLayerAlpha(int32_t, int32_t, int32_t) override { return Call("SetLayerAlpha", 0); }
  int32_t SetLayerColorMode(int32_t, int32_t, uint32_t, uint32_t) override { return Call("SetLayerColorMode", 0); }
  int32_t SetLayerHdrToSdr(int32_t, const VLQ_VMR_HDR_PARAM*) override { return Call("SetLayerHdrToSdr", 0); }
  int32_t SetLayerParam(int32_t, int32_t, const VLQ_VMR_LAYER_PARAM*) override { return Call("SetLayerParam", -2); }
  int32_t PushFramePlanes(int32_t id, const uint8_t* plane0, const uint8_t* plane1, int32_t length, int64_t* time,
                          int64_t streamTime) override {
    return Record(id, plane0, plane1, length, *time, streamTime);
  }
  // Logged by name only: it adds nothing to pushes and ignores pushResult.
  int32_t PushFrameTexture(int32_t, IMediaSample*, ID3D10Texture2D*, int64_t*, int64_t) override {
    return Call("PushFrameTexture", 0);
  }
  int32_t PushFrame(int32_t id, const uint8_t* data, int32_t length, int64_t* time, int64_t streamTime) override {
    return Record(id, data, nullptr, length, *time, streamTime);
  }
  int32_t Compose(int64_t time, int32_t queued) override {
    Composed c;
    std::function<void(const Composed&)> hook;
    {
      std::lock_guard<std::mutex> lock(m_log->m);
      c = Composed{time, queued, m_log->presents};
      m_log->composed.push_back(c);
      // The hook is copied under the lock and run after it is released. A hook that blocks
      // therefore holds the render thread while the test can still use the log, and the compose is
      // already recorded, so the test can wait for it first.
      hook = m_log->onCompose;
      m_log->cv.notify_all();
    }
    if (hook) hook(c);
    return 0;
  }
  int32_t ClearTarget() override { return Call("ClearTarget", 0); }
  int32_t ReadBack(uint8_t* buffer, int32_t length, int32_t stride, int32_t format) override {
    // Fills the whole buffer with a known byte so a test can recognise read-back data. The length
    // must not be negative, since the cast would make it huge.
    std::memset(buffer, 0x5A, size_t(length));
    Set([&] {
      m_log->readBacks++;
      m_log->readBackLength = length;
      m_log->readBackStride = stride;
      m_log->readBackFormat = format;
    });
    return 0;
  }
  // Hands out the log's own storage, so canvasPixels must be sized beforehand and not resized
  // while mapped. With the fixed pitch, row 2 starts at byte 8192.
  int32_t MapCanvas(void** data, uint32_t* pitch) override {
    Set([&] {
      m_log->maps++;
      *data = m_log->canvasPixels.data();
      *pitch = 4096;
    });
    return 0;
  }
  int32_t UnmapCanvas() override {
    Set([&] { m_log->unmaps++; });
    return 0;
  }
  int32_t Present() override {
    Set([&] { m_log->presents++; });
    return 0;
  }
  int32_t FlushVideoLayers() override {
    Set([&] { m_log->flushes++; });
    return 0;
  }
  int32_t SetTargetRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t W, int32_t H) override {
    Set([&] { m_log->target = Target{x, y, w, h, W, H}; });
    return 0;
  }
  int32_t SetVSync(int32_t value) override {
    Set([&] { m_log->vsync = value; });
    return 0;
  }
  int32_t SetSampler(int32_t index) override {
    Set([&] { m_log->sampler = index; });
    return 0;
  }
  int32_t DrawCanvasToTarget() override { return Call("DrawCanvasToTarget", 0); }
  int32_t SelectRenderTarget(int32_t capture) override {
    return Call(capture ? "SelectCanvas" : "SelectBackBuffer", 0);
  }
  HRESULT GetDevice(ID3D10Device** device) override {
    *device = nullptr;
    return E_FAIL;
  }
  int32_t SetLayerBeautyFace(int32_t, int32_t value) override {
    Set([&] { m_log->beautyFace = value; });
    return 0;
  }
  int32_t SetLayerBeautyLevel(int32_t, int32_t, int32_t) override { return Call("SetLayerBeautyLevel", 0); }
  int32_t PushFrameKeyed(int32_t, int32_t, const uint8_t*, int32_t) override { return Call("PushFrameKeyed", -200); }
  int32_t ClearAndPresent() override {
    Set([&] { m_log->clearAndPresent++; });
    return 0;
  }

 private:
  template <class F>
  void Set(F&& f) {
    // The callback runs with the lock held, so it must not call Note; SetLayer appends to calls
    // itself for that reason.
    std::lock_guard<std::mutex> lock(m_log->m);
    f();
    m_log->cv.notify_all();
  }
  int32_t Call(const char* name, int32_t result) {
    m_log->Note(name);
    return result;
  }
  // Shared by both plane pushes. The leading bytes are read before locking, and the push is stored
  // even when pushResult reports a failure.
  int32_t Record(int32_t id, const uint8_t* p0, const uint8_t* p1, int32_t length, int64_t time, int64_t stream) {
    Push p{id, p0, p1, length, time, stream, 0, 0};
    if (p0 && length >= 4) std::memcpy(&p.firstBytes, p0, 4);
    if (p1) std::memcpy(&p.secondBytes, p1, 4);
    std::lock_guard<std::mutex> lock(m_log->m);
    m_log->pushes.push_back(p);
    m_log->cv.notify_all();
    return m_log->pushResult;
  }
  MixerLog* m_log;
};

// Binds the mixer to the log current at this moment; assigning CurrentLog later does not move
// existing mixers.
inline vlqvmr::CVelkD3dOverlayMixer* MakeFakeMixer() { return new FakeMixer(CurrentLog()); }

}  // namespace vlqvmr_test
