// The playback graph base: one filter graph per playback object, its
// source, container branch, processors and renderers, the settings that
// act on them, and the watcher thread that reports the end of a file.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "VelkPlaybackAPI.h"
#include "velk_base_graph.h"
#include "velk_comptr.h"
#include "velk_locks.h"

namespace VelkPlaybackAPI {

// A kernel handle closed when it goes.
class CScopedHandle {
 public:
  CScopedHandle() = default;
  ~CScopedHandle() { Reset(); }
  CScopedHandle(const CScopedHandle&) = delete;
  CScopedHandle& operator=(const CScopedHandle&) = delete;
  void Reset(HANDLE h = nullptr) {
    if (m_h) CloseHandle(m_h);
    m_h = h;
  }
  HANDLE Get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }

 private:
  HANDLE m_h = nullptr;
};

// The graph with its video window, event and seeking interfaces.
class CPlaybackBaseGraph : public velk::CBaseGraph3D {
 public:
  int32_t SetDataProperty(int32_t, void*) override { return VLQ_PB_EC_UNSUPPORTED; }
  // Graph, video window, media control, device enumerator, media event,
  // seeking; the first failure is answered.
  HRESULT CreatePlaybackGraph();
  void ReleasePlaybackGraph();

  // Renderer-window operations by renderer type; other types E_FAIL.
  HRESULT SetVideoWindow(int32_t type, IBaseFilter* renderer, HWND hwnd);
  HRESULT ShowVideoWindow(int32_t type, IBaseFilter* renderer);
  HRESULT SetVideoPosition(int32_t type, IBaseFilter* renderer, const RECT& rect);
  HRESULT RepaintVideo(int32_t type, IBaseFilter* renderer);
  HRESULT SetAspectRatioMode(int32_t type, IBaseFilter* renderer, BOOL keep);

  // The first of output pins 0 and 1 whose first media type has this major
  // type, with a reference; null when neither has.
  CComPtr<IPin> FindOutputPinByMajorType(IBaseFilter* filter, REFGUID major);

  IMediaEvent* MediaEvent() const { return m_pMediaEvent; }
  IMediaSeeking* MediaSeeking() const { return m_pMediaSeeking; }

 protected:
  CComPtr<IMediaEvent> m_pMediaEvent;
  CComPtr<IMediaSeeking> m_pMediaSeeking;
};

enum RunState : int32_t { kStopped = 0, kRunning = 1, kPaused = 2 };

// The first media type a pin enumerates, freed when it goes.
class CFirstMediaType {
 public:
  explicit CFirstMediaType(IPin* pin);
  ~CFirstMediaType();
  CFirstMediaType(const CFirstMediaType&) = delete;
  CFirstMediaType& operator=(const CFirstMediaType&) = delete;
  const AM_MEDIA_TYPE* Get() const { return m_pmt; }

 private:
  AM_MEDIA_TYPE* m_pmt = nullptr;
};

class CPlaybackCtrlGraph : public CPlaybackBaseGraph {
 public:
  CPlaybackCtrlGraph(const VLQ_PB_SOURCE_INFO& source, HWND hwnd);
  ~CPlaybackCtrlGraph() override;

  virtual int32_t GetVideoInfo(int32_t item, int32_t* value) = 0;
  virtual int32_t GetAudioInfo(int32_t item, int32_t* value) = 0;
  virtual HRESULT LoadSource();
  virtual HRESULT BuildGraph() = 0;
  virtual HRESULT LoadRenderers();
  virtual void ReleaseSource();
  virtual void ReleaseFilters() = 0;
  virtual void ReleaseRenderers();

  HRESULT InitializeGraph();
  void DestroyGraph();

  int32_t StartPlayback();
  int32_t PausePlayback();
  int32_t StopPlayback();
  int32_t GetDuration(int64_t* ms);
  int32_t SetVideoWindowPosition(LONG left, LONG top, LONG right, LONG bottom);
  int32_t Repaint();
  int32_t NotifyEvent(VLQ_PB_EVENT_CALLBACK callback, void* user);
  int32_t SetCurrSettings(int32_t id, const void* value);
  int32_t GetCurrSettings(int32_t id, void* value);
  int32_t GetDxvaSupported(int32_t* supported);
  int32_t CaptureImage(const VLQ_PB_CAPTURE_IMAGE_INFO* info);
  int32_t PlaybackVideoSample(const VLQ_PB_VIDEO_SAMPLE* sample);

  int32_t SetVolume(int32_t value);
  int32_t SetAspectRatio(int32_t value, int32_t rendererType);
  int32_t SetPlaybackRate(int32_t value);
  // Both answer a VLQ_PB_EC code or a failed HRESULT passed on.
  int32_t ChangeVideoRenderer(int32_t type);
  int32_t SetDxvaMode(int32_t value);

  // The probe flag of a renderer type; E_FAIL when none was recorded.
  HRESULT GetDxvaSupported(int32_t rendererType, int32_t* flag) const;

  bool IsLive() const { return m_source.dwSourceType == VLQ_PB_SOURCE_LIVE; }
  bool OnWatcherThread() const;
  int32_t RunStateNow() const;
  int32_t RendererType() const { return m_rendererType; }
  int32_t VideoType() const { return m_videoType; }
  int32_t AudioType() const { return m_audioType; }
  bool HasAudio() const { return m_hasAudio != 0; }
  RECT VideoRect() const { return m_rect; }

 protected:
  HRESULT LoadVideoProcessor(IBaseFilter** filter);
  HRESULT LoadAudioProcessor(IBaseFilter** filter);
  HRESULT LoadVideoRenderer(int32_t type);
  HRESULT LoadAudioRenderer(const char* friendlyName);
  HRESULT LoadH264Decoder();
  // The H.264 decoder behind `from`, probed with hardware decoding on and
  // left with it off; its output pin 0 into `decoded`.
  HRESULT BuildH264Branch(IPin* from, IPin** decoded);
  HRESULT LoadHevcDecoder();
  HRESULT LoadAacDecoder();
  HRESULT ProbeDxvaSupport();
  HRESULT SetSyncSource();
  HRESULT AddFilter(REFCLSID clsid, LPCWSTR name, IBaseFilter** filter);
  void ChooseVideoRenderer();
  // The H.264 decoder's hardware decoding (1 on, 0 off).
  HRESULT SetDecoderHardware(int32_t on);
  // Takes a filter out of the graph and releases the member.
  void RemoveMember(CComPtr<IBaseFilter>& member);
  // Connects the loaded renderer of a type behind `feeder` and gives it the
  // stored aspect ratio, window and rectangle.
  HRESULT AttachVideoRenderer(int32_t type, IBaseFilter* feeder);
  // Puts the video branch behind the decoder (or the container) back as it
  // was: with or without the video processor, the decoder's hardware
  // decoding as given, the renderer of `type`. A failure leaves the branch
  // marked broken, for the next request of the stored value to rebuild.
  HRESULT RestoreVideoBranch(bool processor, int32_t decoderHardware, int32_t type);

  // The video format block of a pin's first media type: width, height or
  // frame rate. Only a VIDEOINFOHEADER2 of full length is read.
  static int32_t ReadVideoInfo(IPin* pin, int32_t item, int32_t* value);
  // The same from a VIDEOINFOHEADER.
  static int32_t ReadVideoInfo1(IPin* pin, int32_t item, int32_t* value);
  // A WAVEFORMATEX of full length: channels, bits, rate.
  static int32_t ReadAudioInfo(IPin* pin, int32_t item, int32_t* value);

  // Filters, one reference each.
  CComPtr<IBaseFilter> m_pFileReader;
  CComPtr<IBaseFilter> m_pDataRelay;
  CComPtr<IBaseFilter> m_pAviSplitter;
  CComPtr<IBaseFilter> m_pMjpegDec;
  CComPtr<IBaseFilter> m_pH264Decoder;
  CComPtr<IBaseFilter> m_pHevcDecoder;
  CComPtr<IBaseFilter> m_pMp4Demux;
  CComPtr<IBaseFilter> m_pAacDecoder;
  CComPtr<IBaseFilter> m_pMpeg2Splitter;
  CComPtr<IBaseFilter> m_pMpegVideoDecoder;
  CComPtr<IBaseFilter> m_pMpegAudioDecoder;
  CComPtr<IBaseFilter> m_pTsDemux;
  CComPtr<IBaseFilter> m_pVideoProcessor;
  CComPtr<IBaseFilter> m_pAudioProcessor;
  CComPtr<IBaseFilter> m_pVideoRenderer;
  CComPtr<IBaseFilter> m_pAudioRenderer;

  VLQ_PB_SOURCE_INFO m_source;
  int32_t m_hasAudio = 1;
  HWND m_hwnd;
  RECT m_rect = {0, 0, 640, 480};
  int32_t m_rendererType = VLQ_PB_RENDERER_VMR7;
  struct ProbePair {
    int32_t type;
    int32_t supported;
  };
  std::vector<ProbePair> m_probe;
  int32_t m_videoType = 0;
  int32_t m_audioType = 0;
  int32_t m_dxva = 0;
  int32_t m_volume = 100;
  int32_t m_aspect = 2;
  int32_t m_rate = 2;
  // The H.264 decoder's hardware decoding as last set.
  int32_t m_decoderHardware = 0;
  // A failed change could not put the video branch back.
  bool m_branchBroken = false;
  bool m_branchProcessor = true;
  int32_t m_branchHardware = 0;

 private:
  static DWORD WINAPI WatcherEntry(LPVOID self);
  void WatchCompletion();
  void JoinWatcher();
  void SetRunState(int32_t state);

  // Guards the run state and the callback with its user data, which the
  // watcher reads.
  mutable CCritSec m_csState;
  int32_t m_runState = kStopped;
  VLQ_PB_EVENT_CALLBACK m_callback = nullptr;
  void* m_user = nullptr;
  // The live time base; a stop may come from another thread while a
  // sample is delivered.
  int32_t m_liveArmed = 1;
  int64_t m_liveBase = 0;
  CScopedHandle m_watcher;
  std::atomic<DWORD> m_watcherId{0};
};

// The MP4 and TS graphs: demultiplexer, H.264 or HEVC decoder, AAC decoder.
class CPlaybackContainerGraph : public CPlaybackCtrlGraph {
 public:
  CPlaybackContainerGraph(const VLQ_PB_SOURCE_INFO& source, HWND hwnd, REFCLSID demux, LPCWSTR demuxName);
  int32_t GetVideoInfo(int32_t item, int32_t* value) override;
  int32_t GetAudioInfo(int32_t item, int32_t* value) override;
  HRESULT BuildGraph() override;
  void ReleaseFilters() override;

 protected:
  virtual CComPtr<IBaseFilter>& Demux() = 0;

 private:
  CLSID m_demuxClsid;
  LPCWSTR m_demuxName;
};

class CPlaybackMP4Graph : public CPlaybackContainerGraph {
 public:
  CPlaybackMP4Graph(const VLQ_PB_SOURCE_INFO& source, HWND hwnd);

 protected:
  CComPtr<IBaseFilter>& Demux() override { return m_pMp4Demux; }
};

class CPlaybackTSGraph : public CPlaybackContainerGraph {
 public:
  CPlaybackTSGraph(const VLQ_PB_SOURCE_INFO& source, HWND hwnd);

 protected:
  CComPtr<IBaseFilter>& Demux() override { return m_pTsDemux; }
};

// The AVI graph: AVI splitter, the MJPEG decompressor for Motion JPEG.
class CPlaybackAVIGraph : public CPlaybackCtrlGraph {
 public:
  using CPlaybackCtrlGraph::CPlaybackCtrlGraph;
  int32_t GetVideoInfo(int32_t item, int32_t* value) override;
  int32_t GetAudioInfo(int32_t item, int32_t* value) override;
  HRESULT BuildGraph() override;
  void ReleaseFilters() override;

 private:
  HRESULT LoadMjpegDecompressor();
};

// The program-stream graph: MPEG-2 splitter, MPEG video and audio decoders.
class CPlaybackMPGGraph : public CPlaybackCtrlGraph {
 public:
  using CPlaybackCtrlGraph::CPlaybackCtrlGraph;
  int32_t GetVideoInfo(int32_t item, int32_t* value) override;
  int32_t GetAudioInfo(int32_t item, int32_t* value) override;
  HRESULT BuildGraph() override;
  void ReleaseFilters() override;

 private:
  HRESULT LoadMpegVideoDecoder();
  HRESULT LoadMpegAudioDecoder();
};

// The live graph: the data relay takes the application's samples, an
// H.264 or HEVC decoder decodes them; no audio.
class CPlaybackLiveGraph : public CPlaybackCtrlGraph {
 public:
  using CPlaybackCtrlGraph::CPlaybackCtrlGraph;
  int32_t GetVideoInfo(int32_t item, int32_t* value) override;
  int32_t GetAudioInfo(int32_t, int32_t*) override { return VLQ_PB_EC_UNSUPPORTED; }
  HRESULT LoadSource() override;
  HRESULT BuildGraph() override;
  void ReleaseSource() override;
  void ReleaseFilters() override;
};

// The frame rate in hundredths of a frame per second of a frame duration
// in 100-ns units; false for a duration of 0 or less.
bool FrameRateOf(REFERENCE_TIME avgTimePerFrame, int32_t* rate);

// The class for a file name, by its lowered extension: 1 MP4, 2 TS, 3 AVI,
// 4 program stream, 0 none. The name is read within VLQ_PB_MAX_PATH
// characters; -1 when it has no terminator there.
int ClassOfFileName(const WCHAR* name);

}  // namespace VelkPlaybackAPI
