// The renderer filter and its input pin: frames queued in a ring of three
// slots, composed and presented by a render thread on the graph clock, into
// the application's window or a default window owned by a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "streams.h"
#include "velk_worker_thread.h"
#include "vlqvmr.h"
#include "vlqvmr_mixer.h"

namespace vlqvmr {

// Makes the overlay mixer at each start of streaming; null without memory.
using MixerFactory = CVelkD3dOverlayMixer* (*)();

// What a connection type gives the renderer.
struct VmrFormat {
  int32_t width = 0, height = 0;
  int32_t rowBytes = 0;
  int32_t bytesPerPixel = 2;  // of the first plane
  int32_t frameRate = 2997;  // hundredths; the default when the type has no frame time
  int32_t inputFormat = VMR_INPUT_YUY2;
  int32_t aspectX = 16, aspectY = 9;
};

// The input format code and bytes per pixel of a subtype; 0 when refused.
int32_t InputFormatOf(const GUID& subtype, int32_t* bytesPerPixel);
// Fills `format` from a VideoInfo or VideoInfo2 type (an AvgTimePerFrame
// not above 0 gives the default rate).
HRESULT DeriveFormat(const CMediaType& mt, VmrFormat* format);

// The main layer's crop (x0, y0, x1, y1) cut out of a frame of `length`
// bytes laid out as `format` says: the planes' first bytes; false when the
// crop does not lie inside the frame and the sample. An odd x0 starts at the
// pixel before it where chroma comes in pairs.
bool CropPlanes(const uint8_t* data, int32_t length, const VmrFormat& format, const int32_t crop[4],
                const uint8_t** plane0, const uint8_t** plane1);

// The video's place in a W x H client area (both above 0).
struct VmrViewport {
  int32_t x = 0, y = 0, w = 0, h = 0;
};
VmrViewport LayoutViewport(int32_t mode, int32_t keepAspect, int32_t aspectX, int32_t aspectY, int32_t W, int32_t H);

class CVelkMixingRenderer;

class CVmrInputPin : public CBaseInputPin {
 public:
  CVmrInputPin(CVelkMixingRenderer* renderer, CCritSec* lock, HRESULT* phr);
  ~CVmrInputPin() override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin*) override { return S_OK; }
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  CVelkMixingRenderer* m_renderer;
  ALLOCATOR_PROPERTIES m_allocatorProps{};
};

class CVelkMixingRenderer : public CBaseFilter,
                            public ISpecifyPropertyPages,
                            public IVelkVmrControl2,
                            public IVelkD3dOverlay4 {
 public:
  // The module's factory entry: the filter with the overlay mixer.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  CVelkMixingRenderer(LPUNKNOWN unk, HRESULT* phr, MixerFactory makeMixer);
  ~CVelkMixingRenderer() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // IVelkVmrControl2
  STDMETHODIMP SetVideoWindow(HWND window) override;
  STDMETHODIMP SetAspectRatioMode(int32_t mode) override;
  STDMETHODIMP SetFlags(int32_t flags) override;
  STDMETHODIMP Repaint() override;
  STDMETHODIMP SetFrameCallback(int32_t count, const VLQ_VMR_FRAME_CALLBACK* callback) override;
  STDMETHODIMP SetParameter(int32_t id, int32_t value) override;
  STDMETHODIMP GetParameter(int32_t id, int32_t* value) override;

  // IVelkD3dOverlay4
  STDMETHODIMP SetLayer(int32_t type, const void* record) override;
  STDMETHODIMP SetLayerZOrder(int32_t id, uint32_t zOrder) override;
  STDMETHODIMP SetLayerRect(int32_t id, const RECT* dest, const RECT* source) override;
  STDMETHODIMP SetLayerRectFlags(int32_t id, const RECT* rect, int32_t flags) override;
  STDMETHODIMP SetLayerAlpha(int32_t id, int32_t transparency, int32_t extra) override;
  STDMETHODIMP SetLayerColorMode(int32_t id, int32_t mode, uint32_t keyColor, uint32_t tolerance) override;
  STDMETHODIMP SetLayerParam(int32_t id, int32_t type, const VLQ_VMR_LAYER_PARAM* param) override;
  STDMETHODIMP PushFrame(int32_t id, const uint8_t* data, int32_t length, int64_t time) override;
  STDMETHODIMP SetLayerHdrToSdr(int32_t id, const VLQ_VMR_HDR_PARAM* param) override;
  STDMETHODIMP PushFramePlanes(int32_t id, const uint8_t* plane0, const uint8_t* plane1, int32_t length,
                               int64_t time) override;
  STDMETHODIMP PushFrameKeyed(int32_t id, int32_t key, const uint8_t* data, int32_t length) override;
  STDMETHODIMP SetLayerBeautyFace(int32_t id, VARIANT_BOOL on) override;
  STDMETHODIMP SetLayerBeautyLevel(int32_t id, int32_t which, int32_t value) override;

 private:
  friend class CVmrInputPin;

  // Pin side.
  HRESULT SetConnectionFormat(const CMediaType& mt);
  HRESULT DropConnection();
  HRESULT RenderSample(IMediaSample* sample);
  HRESULT RenderTextureSample(IMediaSample* sample, ID3D10Texture2D* texture);
  void Renegotiate();
  HRESULT EndOfStreamReached();
  void BeginFlushing();
  void EndFlushing();

  HRESULT StartStreaming();
  void StartMixer(HWND window);
  HWND MakeDefaultWindow();
  bool WaitForSlot();
  void GiveSlots(int count);
  void QueueFrame(int32_t result, int64_t time);
  void CancelAdvise();
  void DropQueued();
  int64_t StreamTimeNow();
  // A negative push time: the clock's time now (none without a clock).
  int64_t ClockTimeFor(int64_t time);
  // The main layer's size and stride from the connection, under the control lock.
  void SizeMainLayer();
  void Layout(HWND window, bool recomputeKeep);
  void ApplyLayout(int32_t W, int32_t H, bool recomputeKeep);
  HRESULT PaintNow();

  void RenderLoop();
  void RenderQueuedFrame(int slot, int32_t queued);
  void DeliverFrame(CVelkD3dOverlayMixer* mixer, int64_t time);
  void WindowLoop();
  static LRESULT CALLBACK RendererWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  CVelkD3dOverlayMixer* Mixer() const { return m_mixer.load(std::memory_order_acquire); }
  // The application's calls reach the mixer under the control lock, under
  // which it is replaced; E_FAIL without one.
  template <class Call>
  HRESULT OnMixer(Call call) {
    CAutoLock control(&m_controlLock);
    CVelkD3dOverlayMixer* mixer = Mixer();
    return mixer ? HRESULT(call(mixer)) : E_FAIL;
  }
  void DestroyMixer();

  // Locks, outermost first: filter, streaming, control; render, streaming,
  // control. The render thread takes the render lock, then the control
  // lock; the window procedure only the control lock. Nothing waits for the
  // render thread while holding the render or control lock.
  CCritSec m_filterLock;
  CCritSec m_streamingLock;
  CCritSec m_renderLock;
  CCritSec m_controlLock;

  const MixerFactory m_makeMixer;
  std::atomic<CVelkD3dOverlayMixer*> m_mixer{nullptr};
  int32_t m_requestedBuffers = 2;

  struct HandleCloser {
    void operator()(void* h) const {
      if (h) CloseHandle(h);
    }
  };
  std::unique_ptr<void, HandleCloser> m_freeSlots;  // semaphore, one unit per free ring slot
  CAMEvent m_signal;  // auto-reset: the default window exists; the clock's advise event
  CAMEvent m_work;  // auto-reset: a frame was queued or rendering allowed
  CWorkerThread m_renderThread;
  CWorkerThread m_windowThread;

  std::atomic<HWND> m_appWindow{reinterpret_cast<HWND>(-1)};
  std::atomic<HWND> m_defaultWindow{nullptr};

  // Under the control lock.
  uint64_t m_framesReceived = 0;
  uint64_t m_ringWrites = 0;
  uint64_t m_ringReads = 0;
  uint64_t m_framesTaken = 0;
  int64_t m_ring[3] = {};
  int32_t m_lateSkips = 0;  // render thread only
  std::atomic<DWORD_PTR> m_adviseCookie{0};
  int32_t m_mainId = 1;

  std::atomic<int32_t> m_running{0};
  std::atomic<int32_t> m_flushing{0};
  std::atomic<int32_t> m_renderAllowed{0};
  std::atomic<int32_t> m_endOfStream{0};
  std::atomic<int32_t> m_draining{0};  // end of stream gave up waiting: queued frames are dropped
  std::atomic<int64_t> m_runStart{0};

  CVmrInputPin* m_pin = nullptr;

  VmrFormat m_format;
  std::atomic<int32_t> m_aspectMode{0};
  int32_t m_keepAspect = 1;  // under the control lock
  std::atomic<int32_t> m_flags{0};

  // Frame callback, under the control lock.
  int32_t m_callbackCount = 0;
  int32_t m_callbackDelivered = 0;
  int32_t m_callbackTag = 0;
  VLQ_VMR_FRAME_PROC m_callback = nullptr;
  void* m_callbackContext = nullptr;
  int32_t m_callbackFormat = VMR_CAPTURE_BGRA;
  std::vector<uint8_t> m_callbackBuffer;

  std::atomic<int32_t> m_resizerMode{2};
  std::atomic<int32_t> m_presentEachFrame{1};
  std::atomic<int32_t> m_clearAtEnd{0};

  CRendererPosPassThru* m_position = nullptr;  // under the filter lock
  VLQ_VMR_VIDEO_LAYER m_mainLayer{};  // under the control lock
};

}  // namespace vlqvmr
