/*
 * Stands in for the recording library's exports by symbol interposition and keeps a tally of the
 * calls. Each export looks up the next definition of its own name once, updates the shared counts
 * and handle sets under one mutex, and makes the real call with that mutex released, so a slow
 * encoder cannot block the other exports or a test reading the counts. A single condition variable
 * serves both the tests waiting on counts and the audio blocks being held.
 */
#include "record_shim.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace rec3dtest {

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
RecCounts g_counts;
std::set<VLQ_REC_HANDLE> g_live;
std::set<VLQ_REC_HANDLE> g_deleted;
bool g_holdAudio = false;

template <class Fn>
Fn Next(const char* name) {
  static_assert(sizeof(Fn) == sizeof(void*));
  void* p = dlsym(RTLD_NEXT, name);
  // RTLD_NEXT starts the search after the object holding this code; a default lookup could return
  // the shim's own export and recurse.
  return reinterpret_cast<Fn>(p);
}

}  // namespace

RecCounts Counts() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_counts;
}

AudioHold::AudioHold() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_holdAudio = true;
}

AudioHold::~AudioHold() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_holdAudio = false;
  }
  g_cv.notify_all();
}

bool WaitCountsFor(bool (*done)(const RecCounts&, const void*), const void* arg) {
  std::unique_lock<std::mutex> lock(g_mu);
  // The predicate runs with g_mu held, so it must not call Counts(), which would lock the same
  // mutex again. It is re-evaluated on a wakeup and once more at the timeout.
  return g_cv.wait_for(lock, std::chrono::seconds(20), [&] { return done(g_counts, arg); });
}

}  // namespace rec3dtest

using namespace rec3dtest;

extern "C" VELK_EXPORT LONG WINAPI VelkRECCreateObject(VLQ_REC_HANDLE* phRecorder) {
  static auto next = Next<LONG(WINAPI*)(VLQ_REC_HANDLE*)>("VelkRECCreateObject");
  const LONG r = next(phRecorder);
  if (r == VLQ_REC_EC_SUCCESS && phRecorder && *phRecorder) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_live.insert(*phRecorder);
    // The library may hand out the value of a deleted handle again; left in g_deleted, the new
    // object's samples would count as stale.
    g_deleted.erase(*phRecorder);
    g_counts.live = int(g_live.size());
    g_counts.created++;
  }
  return r;
}

extern "C" VELK_EXPORT LONG WINAPI VelkRECDeleteObject(VLQ_REC_HANDLE hRecorder) {
  static auto next = Next<LONG(WINAPI*)(VLQ_REC_HANDLE)>("VelkRECDeleteObject");
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Done before the real delete: afterwards another thread's create could receive the same
    // handle value, and this erase would drop the new object.
    if (g_live.erase(hRecorder)) g_deleted.insert(hRecorder);
    g_counts.live = int(g_live.size());
  }
  return next(hRecorder);
}

extern "C" VELK_EXPORT LONG WINAPI VelkRECSetConfiguration(VLQ_REC_HANDLE hRecorder, DWORD dwInputType,
                                                           DWORD dwOutputType) {
  static auto next = Next<LONG(WINAPI*)(VLQ_REC_HANDLE, DWORD, DWORD)>("VelkRECSetConfiguration");
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_counts.inputMask = dwInputType;
    g_counts.container = dwOutputType;
    g_counts.properties.clear();
  }
  return next(hRecorder, dwInputType, dwOutputType);
}

extern "C" VELK_EXPORT LONG WINAPI VelkRECSetEncoderProperty(VLQ_REC_HANDLE hRecorder, DWORD dwPropId, void* pValue) {
  static auto next = Next<LONG(WINAPI*)(VLQ_REC_HANDLE, DWORD, void*)>("VelkRECSetEncoderProperty");
  if (pValue) {
    DWORD value = 0;
    if (IsCompressorName(dwPropId)) {
      // The length is capped, so a name filling the whole buffer needs no terminator; an empty
      // name records 0.
      const WCHAR* name = static_cast<const WCHAR*>(pValue);
      while (value < VLQ_REC_COMPRESSOR_NAME_CHARS && name[value]) value++;
    } else {
      value = *static_cast<const DWORD*>(pValue);
    }
    std::lock_guard<std::mutex> lock(g_mu);
    g_counts.properties[dwPropId] = value;
  }
  return next(hRecorder, dwPropId, pValue);
}

extern "C" VELK_EXPORT LONG WINAPI VelkRECSetInputProperty(VLQ_REC_HANDLE hRecorder, DWORD dwInputType,
                                                           VLQ_REC_INPUT_INFO* pInfo) {
  static auto next = Next<LONG(WINAPI*)(VLQ_REC_HANDLE, DWORD, VLQ_REC_INPUT_INFO*)>("VelkRECSetInputProperty");
  if (!pInfo) return next(hRecorder, dwInputType, pInfo);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (dwInputType == VLQ_REC_INPUTTYPE_RAWAUDIO) g_counts.audioInput = *pInfo;
    if (dwInputType == VLQ_REC_INPUTTYPE_RAWVIDEO) g_counts.videoInput = *pInfo;
  }
  // Changing a copy leaves the caller's record, and the one kept in g_counts, with the original
  // bBuffering.
  VLQ_REC_INPUT_INFO unbuffered = *pInfo;
  unbuffered.bBuffering = 0;
  return next(hRecorder, dwInputType, &unbuffered);
}

extern "C" VELK_EXPORT LONG WINAPI VelkRECProcessInput(VLQ_REC_HANDLE hRecorder, VLQ_REC_SAMPLE* pSample) {
  static auto next = Next<LONG(WINAPI*)(VLQ_REC_HANDLE, VLQ_REC_SAMPLE*)>("VelkRECProcessInput");
  {
    std::unique_lock<std::mutex> lock(g_mu);
    if (g_deleted.count(hRecorder)) {
      g_counts.stale++;
    } else if (pSample && g_live.count(hRecorder)) {
      if (pSample->dwMediaType == VLQ_REC_INPUTTYPE_RAWVIDEO) g_counts.video++;
      if (pSample->dwMediaType == VLQ_REC_INPUTTYPE_RAWAUDIO) g_counts.audioBytes += pSample->dwLength;
    }
    if (pSample && pSample->dwMediaType == VLQ_REC_INPUTTYPE_RAWAUDIO && g_holdAudio) {
      g_counts.audioHeld++;
      g_cv.notify_all();
      // The wait releases g_mu, so video samples on other threads still pass. The block's bytes
      // are already in audioBytes by now.
      g_cv.wait(lock, [] { return !g_holdAudio; });
      g_counts.audioHeld--;
    }
  }
  const LONG r = next(hRecorder, pSample);
  g_cv.notify_all();
  return r;
}
