// The exported functions: library load and unload, the object table, the
// choice of the graph class and the argument checks of every export.
#include <cctype>
#include <ctime>
#include <cwchar>
#include <new>

#include "playback_graph.h"
#include "velk_handle_table.h"

namespace VelkPlaybackAPI {
namespace {

using CObjectTable = velk::CHandleTable<CPlaybackCtrlGraph, VLQ_PB_MAX_OBJECTS>;

// Constructed before the module entry runs DllMain, which draws the cookie.
CObjectTable g_table __attribute__((init_priority(101)));
// Serialises the search for and reservation of a free slot.
HANDLE g_hMutex = nullptr;

const void* Key(VLQ_PB_HANDLE handle) { return reinterpret_cast<const void*>(uintptr_t(handle)); }

CPlaybackCtrlGraph* Object(VLQ_PB_HANDLE handle) { return g_table.Lookup(Key(handle)); }

// Kinds of ClassOfFileName, and 0 for a live source.
CPlaybackCtrlGraph* MakeGraph(int kind, const VLQ_PB_SOURCE_INFO& source, HWND hwnd) {
  switch (kind) {
    case 0:
      return new (std::nothrow) CPlaybackLiveGraph(source, hwnd);
    case 1:
      return new (std::nothrow) CPlaybackMP4Graph(source, hwnd);
    case 2:
      return new (std::nothrow) CPlaybackTSGraph(source, hwnd);
    case 3:
      return new (std::nothrow) CPlaybackAVIGraph(source, hwnd);
    case 4:
      return new (std::nothrow) CPlaybackMPGGraph(source, hwnd);
    default:
      return nullptr;
  }
}

}  // namespace

int ClassOfFileName(const WCHAR* name) {
  size_t length = 0;
  while (length < VLQ_PB_MAX_PATH && name[length]) ++length;
  if (length == VLQ_PB_MAX_PATH) return -1;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i)
    if (name[i] == u'.') start = i + 1;
  char ext[8] = {};
  if (length - start >= sizeof(ext)) return 0;
  for (size_t i = start; i < length; ++i) {
    const WCHAR c = name[i];
    if (c > 0x7F) return 0;
    ext[i - start] = char(tolower(int(c)));
  }
  if (strcmp(ext, "mp4") == 0) return 1;
  if (strcmp(ext, "ts") == 0) return 2;
  if (strcmp(ext, "avi") == 0) return 3;
  if (strcmp(ext, "mpeg") == 0 || strcmp(ext, "mpg") == 0) return 4;
  return 0;
}

}  // namespace VelkPlaybackAPI

using namespace VelkPlaybackAPI;

BOOL WINAPI DllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    CoInitialize(nullptr);
    g_hMutex = CreateMutexA(nullptr, FALSE, "PlaybackSDK");
    if (!g_hMutex) return FALSE;
    g_table.SetCookie(velk::DrawHandleCookie(unsigned(time(nullptr))));
  } else if (reason == DLL_PROCESS_DETACH) {
    // Objects the application did not delete stay until the process ends.
    CoUninitialize();
    if (g_hMutex) CloseHandle(g_hMutex);
    g_hMutex = nullptr;
  }
  return TRUE;
}

VLQ_PB_API int32_t WINAPI VelkPBInitialize(void) {
  CoInitialize(nullptr);
  return VLQ_PB_EC_SUCCESS;
}

VLQ_PB_API int32_t WINAPI VelkPBUnInitialize(void) {
  CoUninitialize();
  return VLQ_PB_EC_SUCCESS;
}

VLQ_PB_API int32_t WINAPI VelkPBCreatePlaybackObject(VLQ_PB_HANDLE* phPlayback, const VLQ_PB_SOURCE_INFO* pSource,
                                                    HWND hWnd) {
  if (!phPlayback || !pSource || pSource->dwVersion != 1) return VLQ_PB_EC_INVALID_PARAM;
  if (pSource->dwSourceType != VLQ_PB_SOURCE_LIVE && pSource->dwSourceType != VLQ_PB_SOURCE_FILE)
    return VLQ_PB_EC_INVALID_PARAM;
  int kind = 0;
  if (pSource->dwSourceType == VLQ_PB_SOURCE_FILE) {
    kind = ClassOfFileName(pSource->wszFileName);
    if (kind < 0) return VLQ_PB_EC_INVALID_PARAM;
    if (kind == 0) return VLQ_PB_EC_UNSUPPORTED;
  }
  uintptr_t handle = 0;
  CObjectTable::AddResult added;
  {
    velk::CMutexLock lock(g_hMutex, INFINITE);
    if (g_table.Count() >= VLQ_PB_MAX_OBJECTS) return VLQ_PB_EC_OUT_OF_RESOURCE;
    // The object itself is cheap: it holds the slot while its graph is
    // built outside the lock.
    added = g_table.Add(
        [&]() -> CPlaybackCtrlGraph* { return MakeGraph(kind, *pSource, hWnd); },
        &handle);
  }
  if (added == CObjectTable::kFull) return VLQ_PB_EC_OUT_OF_RESOURCE;
  if (added != CObjectTable::kAdded) return VLQ_PB_EC_INIT_FAILED;
  CPlaybackCtrlGraph* graph = g_table.Lookup(reinterpret_cast<const void*>(handle));
  HRESULT hr = E_FAIL;
  try {
    hr = graph->InitializeGraph();
  } catch (...) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    g_table.Remove(reinterpret_cast<const void*>(handle));
    graph->DestroyGraph();
    delete graph;
    return VLQ_PB_EC_INIT_FAILED;
  }
  *phPlayback = VLQ_PB_HANDLE(handle);
  return VLQ_PB_EC_SUCCESS;
}

VLQ_PB_API int32_t WINAPI VelkPBDeletePlaybackObject(VLQ_PB_HANDLE hPlayback) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  // The watcher cannot join itself.
  if (graph->OnWatcherThread()) return VLQ_PB_EC_ERROR_STATE;
  graph = g_table.Remove(Key(hPlayback));
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  graph->DestroyGraph();
  delete graph;
  return VLQ_PB_EC_SUCCESS;
}

VLQ_PB_API int32_t WINAPI VelkPBGetSystemSupported(int32_t nQuery, int32_t* pnRendererMask) {
  if (!pnRendererMask || nQuery != 1) return VLQ_PB_EC_INVALID_PARAM;
  static const struct {
    const CLSID* clsid;
    int32_t bit;
  } kRenderers[] = {{&CLSID_VideoRendererDefault, VLQ_PB_RENDERER_VMR7},
                    {&CLSID_VideoMixingRenderer9, VLQ_PB_RENDERER_VMR9},
                    {&CLSID_EnhancedVideoRenderer, VLQ_PB_RENDERER_EVR}};
  int32_t mask = 0;
  for (const auto& r : kRenderers) {
    IBaseFilter* filter = nullptr;
    if (SUCCEEDED(CoCreateInstance(*r.clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, (void**)&filter)) && filter) {
      filter->Release();
      mask |= r.bit;
    }
  }
  *pnRendererMask = mask;
  return VLQ_PB_EC_SUCCESS;
}

VLQ_PB_API int32_t WINAPI VelkPBGetDXVASupported(VLQ_PB_HANDLE hPlayback, int32_t* pbSupported) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph || !pbSupported) return VLQ_PB_EC_INVALID_PARAM;
  return graph->GetDxvaSupported(pbSupported);
}

VLQ_PB_API int32_t WINAPI VelkPBGetDuration(VLQ_PB_HANDLE hPlayback, int64_t* pllMilliseconds) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph || !pllMilliseconds) return VLQ_PB_EC_INVALID_PARAM;
  return graph->GetDuration(pllMilliseconds);
}

VLQ_PB_API int32_t WINAPI VelkPBGetStreamInfo(VLQ_PB_HANDLE hPlayback, int32_t nItem, int32_t* pnValue) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph || !pnValue) return VLQ_PB_EC_INVALID_PARAM;
  if (nItem == VLQ_PB_STREAM_VIDEO_TYPE) {
    *pnValue = graph->VideoType();
    return VLQ_PB_EC_SUCCESS;
  }
  if (nItem != VLQ_PB_STREAM_AUDIO_TYPE) return VLQ_PB_EC_INVALID_PARAM;
  if (!graph->HasAudio()) return VLQ_PB_EC_UNSUPPORTED;
  *pnValue = graph->AudioType();
  return VLQ_PB_EC_SUCCESS;
}

VLQ_PB_API int32_t WINAPI VelkPBGetVideoInfo(VLQ_PB_HANDLE hPlayback, int32_t nItem, int32_t* pnValue) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph || !pnValue || nItem < 1 || nItem > 3) return VLQ_PB_EC_INVALID_PARAM;
  return graph->GetVideoInfo(nItem, pnValue);
}

VLQ_PB_API int32_t WINAPI VelkPBGetAudioInfo(VLQ_PB_HANDLE hPlayback, int32_t nItem, int32_t* pnValue) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph || !pnValue || nItem < 1 || nItem > 3) return VLQ_PB_EC_INVALID_PARAM;
  return graph->GetAudioInfo(nItem, pnValue);
}

VLQ_PB_API int32_t WINAPI VelkPBSetCurrSettings(VLQ_PB_HANDLE hPlayback, int32_t nSettingId, const void* pValue) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  return graph->SetCurrSettings(nSettingId, pValue);
}

VLQ_PB_API int32_t WINAPI VelkPBGetCurrSettings(VLQ_PB_HANDLE hPlayback, int32_t nSettingId, void* pValue) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  return graph->GetCurrSettings(nSettingId, pValue);
}

VLQ_PB_API int32_t WINAPI VelkPBSetVideoWindowPosition(VLQ_PB_HANDLE hPlayback, int32_t nLeft, int32_t nTop,
                                                      int32_t nRight, int32_t nBottom) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  return graph->SetVideoWindowPosition(nLeft, nTop, nRight, nBottom);
}

VLQ_PB_API int32_t WINAPI VelkPBRepaintVideo(VLQ_PB_HANDLE hPlayback) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  return graph->Repaint();
}

VLQ_PB_API int32_t WINAPI VelkPBStartPlayback(VLQ_PB_HANDLE hPlayback) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  return graph->StartPlayback();
}

VLQ_PB_API int32_t WINAPI VelkPBPausePlayback(VLQ_PB_HANDLE hPlayback) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  return graph->PausePlayback();
}

VLQ_PB_API int32_t WINAPI VelkPBStopPlayback(VLQ_PB_HANDLE hPlayback) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  return graph->StopPlayback();
}

VLQ_PB_API int32_t WINAPI VelkPBNotifyEvent(VLQ_PB_HANDLE hPlayback, VLQ_PB_EVENT_CALLBACK pfnCallback,
                                           void* pUserData) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  return graph->NotifyEvent(pfnCallback, pUserData);
}

VLQ_PB_API int32_t WINAPI VelkPBCaptureImage(VLQ_PB_HANDLE hPlayback, const VLQ_PB_CAPTURE_IMAGE_INFO* pInfo) {
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  return graph->CaptureImage(pInfo);
}

VLQ_PB_API int32_t WINAPI VelkPBPlaybackVideoSample(VLQ_PB_HANDLE hPlayback, const VLQ_PB_VIDEO_SAMPLE* pSample) {
  if (!pSample || !pSample->lpData) return VLQ_PB_EC_INVALID_PARAM;
  CPlaybackCtrlGraph* graph = Object(hPlayback);
  if (!graph) return VLQ_PB_EC_INVALID_PARAM;
  if (!graph->IsLive()) return VLQ_PB_EC_UNSUPPORTED;
  if (graph->RunStateNow() != kRunning) return VLQ_PB_EC_ERROR_STATE;
  if (pSample->dwVersion != 1) return VLQ_PB_EC_INVALID_PARAM;
  return graph->PlaybackVideoSample(pSample);
}
