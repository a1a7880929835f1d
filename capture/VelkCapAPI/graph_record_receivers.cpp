// Frame receivers of the 3D and DICOM bridges: every frame of the callback
// branch and every audio block of the audio callback filter, unchanged.
#include "capture_device_graph.h"

#include <atomic>

#include "cap_log_file.h"

namespace VelkCapAPI {

namespace {

// Both counters run across all capture objects in the process and serve only the log lines.
std::atomic<int> g_videoReceiveCounter{0};
std::atomic<int> g_audioReceiveCounter{0};

// The receiver this thread is calling, so that removing it from inside its
// own callback does not wait for itself.
thread_local const void* t_pCallingReceiver = nullptr;

// The lines a delivery to the receivers starts with: the callback's name,
// the time, one field of the format, the context and the delivery's count.
void LogReceive(const char16_t* name, const char16_t* field, int value, int64_t llTime, void* lpContext, int count) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [Receive]", name);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [Input Value] apDataEx.llRefTime = %d", name,
           static_cast<int>(llTime));
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [Input Value] %s = %d", name, field, value);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [Input Value] lUserData = 0x%8x", name,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(lpContext)));
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [CallBack] ##########%d", name, count);
}

}  // namespace

void CCaptureDeviceGraph::AddReceiver(ReceiverSet& set, void* lpCallback, void* lpContext) {
  CAutoLock g(&set.lock);
  // One entry per context: a second registration replaces the callback.
  std::shared_ptr<Receiver>& entry = set.map[lpContext];
  if (!entry) {
    entry = std::make_shared<Receiver>();
    entry->lpContext = lpContext;
  }
  entry->lpCallback = lpCallback;
}

void CCaptureDeviceGraph::RemoveReceiver(ReceiverSet& set, void* lpContext) {
  std::shared_ptr<Receiver> entry;
  {
    CAutoLock g(&set.lock);
    auto it = set.map.find(lpContext);
    if (it == set.map.end()) return;
    entry = it->second;
    set.map.erase(it);
    entry->bRemoved = true;
  }
  // Calls under way on other threads end before the receiver may free its
  // context; a receiver removing itself skips its own call.
  const int own = t_pCallingReceiver == entry.get() ? 1 : 0;
  for (;;) {
    {
      CAutoLock g(&set.lock);
      if (entry->nCalls <= own) break;
    }
    entry->idle.Wait();
  }
}

template <typename Fn>
void CCaptureDeviceGraph::ForEachReceiver(ReceiverSet& set, Fn&& call) {
  std::vector<std::shared_ptr<Receiver>> copy;
  {
    CAutoLock g(&set.lock);
    copy.reserve(set.map.size());
    for (auto& kv : set.map) copy.push_back(kv.second);
  }
  for (auto& entry : copy) {
    void* callback;
    {
      CAutoLock g(&set.lock);
      if (entry->bRemoved || !entry->lpCallback) continue;
      entry->nCalls++;
      callback = entry->lpCallback;
    }
    const void* outer = t_pCallingReceiver;
    t_pCallingReceiver = entry.get();
    call(callback, entry->lpContext);
    t_pCallingReceiver = outer;
    bool removed;
    {
      CAutoLock g(&set.lock);
      entry->nCalls--;
      removed = entry->bRemoved;
    }
    if (removed) entry->idle.Set();
  }
}

// The callback is stored as a plain pointer, and CaptureVideoMutiCallback casts it back to this
// same type, so the set must hold only callbacks of this signature.
void CCaptureDeviceGraph::PushbackReceive(VLQ_VIDEO_SAMPLE_CALLBACK lpCallback, void* lpContext) {
  AddReceiver(m_VideoReceivers, reinterpret_cast<void*>(lpCallback), lpContext);
}

// Video and audio receivers are separate sets; a context registered in both has to be removed from
// both.
void CCaptureDeviceGraph::DeleteReceive(void* lpContext) {
  RemoveReceiver(m_VideoReceivers, lpContext);
}

void CCaptureDeviceGraph::PushbackAudioReceive(VLQ_AUDIO_SAMPLE_CALLBACK lpCallback, void* lpContext) {
  AddReceiver(m_AudioReceivers, reinterpret_cast<void*>(lpCallback), lpContext);
}

void CCaptureDeviceGraph::DeleteAudioReceive(void* lpContext) {
  RemoveReceiver(m_AudioReceivers, lpContext);
}

int32_t CALLBACK CCaptureDeviceGraph::CaptureVideoMutiCallback(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData,
                                                               int32_t lLength, int64_t llTime, void* lpContext) {
  LogReceive(u"CaptureVideoMutiCallback", u"VideoInfo.dwPixelFormat", static_cast<int>(format.dwPixelFormat), llTime,
             lpContext, g_videoReceiveCounter.fetch_add(1));
  if (auto* self = static_cast<CCaptureDeviceGraph*>(lpContext)) {
    ForEachReceiver(self->m_VideoReceivers, [&](void* callback, void* context) {
      reinterpret_cast<VLQ_VIDEO_SAMPLE_CALLBACK>(callback)(format, pbData, lLength, llTime, context);
    });
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureVideoMutiCallback] [EXIT] End deliver video data\n");
  return 1;
}

int32_t CALLBACK CCaptureDeviceGraph::CaptureAudioCallback(VLQ_CALLBACK_AUDIO_FORMAT format, BYTE* pbData,
                                                           int32_t lLength, int64_t llTime, void* lpContext) {
  LogReceive(u"CaptureAudioCallback", u"AudioInfo.dwBitsPerSample", static_cast<int>(format.dwBitsPerSample), llTime,
             lpContext, g_audioReceiveCounter.fetch_add(1));
  if (auto* self = static_cast<CCaptureDeviceGraph*>(lpContext)) {
    ForEachReceiver(self->m_AudioReceivers, [&](void* callback, void* context) {
      reinterpret_cast<VLQ_AUDIO_SAMPLE_CALLBACK>(callback)(format, pbData, lLength, llTime, context);
    });
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureAudioCallback] [EXIT] End deliver audio data\n");
  return 1;
}

}  // namespace VelkCapAPI
