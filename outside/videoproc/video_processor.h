#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame_ops.h"
#include "overlays.h"
#include "streams.h"
#include "velk_comptr.h"
#include "velk_videoproc.h"
#include "velk_worker_thread.h"

namespace velkvideoproc {

class CVideoProcessor;

class CProcInputPin : public CBaseInputPin {
 public:
  // The pin keeps a plain pointer to the filter. A base-class pin forwards AddRef and Release to
  // its filter, so a counted reference here would be a cycle that keeps the filter alive for good.
  CProcInputPin(CVideoProcessor* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // S_OK tells the upstream filter that Receive may block, so it should not call from a thread
  // that cannot wait.
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
  // As many buffers as the output has: an input sample handed on
  // downstream stands in for an output buffer.
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;

 private:
  CVideoProcessor* m_proc;
};

class CProcOutputPin : public CBaseOutputPin {
 public:
  CProcOutputPin(CVideoProcessor* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int pos, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override;
  HRESULT CheckConnect(IPin* pin) override;
  // Buffers of at least `bytes` (the allocator recommitted when smaller).
  HRESULT GrowBuffers(LONG bytes);
  // Seeking and rate pass through to the upstream filter.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ~CProcOutputPin() override;

 private:
  CVideoProcessor* m_proc;
  IUnknown* m_pPosition = nullptr;
};

class CVideoProcessor : public CBaseFilter,
                        public IVelkCodecControl,
                        public IVelkCapture,
                        public IVelkDeinterlace,
                        public IVelkOverlay,
                        public IVelkOverlayTextEx,
                        public IVelkOverlayMediaContent,
                        public IVelkOverlayMarquee,
                        public IVelkOverlayDC,
                        public IVelkNoiseReduction,
                        public IVelkVideoMixing,
                        public IVelkFrameRateConversion,
                        public IVelkDownscale,
                        public IVelkVideoProcTestLog {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  // The constructor is private, so the factory template needs friendship to create the filter.
  friend CUnknown* velk::CreateFilterInstance<CVideoProcessor>(LPUNKNOWN, HRESULT*);
  // The pins forward their streaming calls to private methods such as OnReceive and OnBeginFlush.
  friend class CProcInputPin;
  friend class CProcOutputPin;

  // Sends the IUnknown calls of all the bases to the owning object, so the filter can be
  // aggregated. An interface added to the base list can be reached by clients only once
  // NonDelegatingQueryInterface hands it out.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The base classes index GetPin from 0 up to this count less one, so the two have to agree.
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // IVelkCodecControl
  STDMETHODIMP_(int32_t) SetParameter(int32_t id, void* record) override;
  // The id alone says which structure record points to. The compiler cannot check it, so caller
  // and filter must agree on the type for each id.
  STDMETHODIMP_(int32_t) GetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) SetCallback(int32_t kind, void* callback, void* context) override;
  // Reserved slots of every interface.
  STDMETHODIMP Reserved1() override;
  // One override fills the slot of this signature in each base interface that declares it, so a
  // single body serves them all.
  STDMETHODIMP Reserved2() override;
  STDMETHODIMP Reserved3() override;
  STDMETHODIMP Reserved4() override;
  STDMETHODIMP Reserved5() override;
  STDMETHODIMP Reserved6() override;
  STDMETHODIMP Reserved7() override;
  STDMETHODIMP Reserved8() override;
  STDMETHODIMP Reserved9() override;
  // IVelkCapture
  STDMETHODIMP CaptureSingleImageToBuffer(BYTE* buffer, LONG* size, BOOL overlayMix, DWORD timeout) override;
  STDMETHODIMP StopCapture() override;
  STDMETHODIMP ConfigureCapture(DWORD value) override;
  STDMETHODIMP CaptureVideoSequenceStart(VideoCaptureInfo info, VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO* cb) override;
  STDMETHODIMP CaptureVideoSequenceStop(DWORD saveType, DWORD reserved) override;
  // IVelkDeinterlace
  STDMETHODIMP SetDeinterlaceMode(DWORD mode) override;
  STDMETHODIMP GetDeinterlaceMode(DWORD* mode) override;
  // IVelkOverlay
  STDMETHODIMP GetOverlayProperty(DWORD kind, OverlayInfo* info) override;
  STDMETHODIMP SetOverlayProperty(DWORD kind, OverlayInfo info) override;
  STDMETHODIMP OverlayText(LPCWSTR text, DWORD seconds) override;
  STDMETHODIMP OverlayTime(DWORD format, DWORD seconds) override;
  STDMETHODIMP OverlayImage(LPCWSTR path, DWORD type, DWORD seconds) override;
  // IVelkOverlayTextEx
  STDMETHODIMP GetTextOverlay(DWORD slot, VLQ_VIDEOPROC_TEXT_INFO* info) override;
  STDMETHODIMP SetTextOverlay(DWORD slot, LPCWSTR text, DWORD seconds, DWORD id, DWORD apply,
                              const VLQ_VIDEOPROC_TEXT_INFO* info) override;
  // IVelkOverlayMediaContent
  STDMETHODIMP OverlayMediaContent(DWORD type, const void* content, DWORD seconds, DWORD id, DWORD priority,
                                   OverlayInfo info) override;
  // IVelkOverlayMarquee
  STDMETHODIMP AddOverlay(DWORD item, DWORD kind, const VLQ_VIDEOPROC_MARQUEE_INFO* info, DWORD show) override;
  STDMETHODIMP SetOverlayState(DWORD item, DWORD kind, const VLQ_VIDEOPROC_OVERLAY_STATE* state) override;
  STDMETHODIMP GetOverlayState(DWORD item, VLQ_VIDEOPROC_OVERLAY_STATE* state) override;
  // IVelkOverlayDC
  STDMETHODIMP OverlayDC(DWORD clear, HDC hdc, DWORD w, DWORD h, DWORD bkColor, DWORD bkTransparency, DWORD x,
                         DWORD y, DWORD align) override;
  // IVelkNoiseReduction
  STDMETHODIMP SetNoiseReduction(DWORD level, DWORD r1, DWORD r2, DWORD r3) override;
  STDMETHODIMP GetNoiseReduction(DWORD* level, DWORD r1, DWORD r2, DWORD r3) override;
  // IVelkVideoMixing
  STDMETHODIMP SetVideoStreamMixingProperty(DWORD id, VideoStreamInfo info) override;
  STDMETHODIMP GetVideoStreamMixingProperty(DWORD id, VideoStreamInfo* info) override;
  STDMETHODIMP MixVideoStream(DWORD id, const BYTE* data, DWORD stride, LONG length, REFERENCE_TIME t,
                              DWORD options) override;
  // IVelkFrameRateConversion
  STDMETHODIMP SetFrameRate(DWORD inRate, DWORD outRate) override;
  STDMETHODIMP GetFrameRate(DWORD* inRate, DWORD* outRate) override;
  // IVelkDownscale
  STDMETHODIMP SetDownscale(VLQ_VIDEOPROC_DOWNSCALE_INFO info) override;
  STDMETHODIMP GetDownscale(VLQ_VIDEOPROC_DOWNSCALE_INFO* info) override;
  STDMETHODIMP SetDownscaleMode(VLQ_VIDEOPROC_DOWNSCALE_MODE mode) override;
  STDMETHODIMP GetDownscaleMode(VLQ_VIDEOPROC_DOWNSCALE_MODE* mode) override;
  // IVelkVideoProcTestLog
  STDMETHODIMP GetCallLog(char* buffer, DWORD* pcb) override;
  STDMETHODIMP ClearCallLog() override;
  STDMETHODIMP GetWorkerThreadId(DWORD* id) override;
  STDMETHODIMP GetActiveCounts(DWORD* captures, DWORD* stills) override;

 private:
  explicit CVideoProcessor(LPUNKNOWN pUnk, HRESULT* phr);
  ~CVideoProcessor() override;

  struct Input {
    AVPixelFormat fmt = AV_PIX_FMT_NONE;
    bool swapUV = false;  // YV12: V plane first
    // Rows are stored last to first: with 4 rows and a stride of 100, the top row starts at byte
    // 300.
    bool bottomUp = false;
    bool interlaced = false;  // the blend of mode 1 applies
    int w = 0, h = 0;
    int stride = 0;  // bytes per line of plane 0
    // Covers all planes, unlike stride. Without padding, 720 by 480 takes 1440 * 480 = 691200
    // bytes in YUY2 and 720 * 480 * 3 / 2 = 518400 in YV12.
    size_t size = 0;  // bytes of one picture
    // In units of 100 ns, so 25 pictures a second is 400000.
    REFERENCE_TIME avg = 0;
  };
  // A held input sample (not copied: its allocator waits for it).
  struct Item {
    Input in;  // the input type the sample came with
    CComPtr<IMediaSample> sample;
    // Points into the sample's buffer, so it is valid only while sample is held.
    const uint8_t* data = nullptr;
    size_t size = 0;
    REFERENCE_TIME start = 0, stop = 0;
    // A sample may carry both times, a start only, or none. The flags tell a real time of 0 from a
    // missing one.
    bool hasTime = false, hasStop = false;
    // End of stream travels through the queue like a picture, which keeps it behind the samples
    // received before it.
    bool eos = false;
  };
  struct Capture {
    VideoCaptureInfo info{};
    // cb is stored by value and has no null state, so this flag says whether it holds a client's
    // callbacks.
    bool hasEvents = false;
    VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO cb{};
    std::u16string file;
    DWORD count = 0;
    bool started = false;
    REFERENCE_TIME first = 0, nextDue = 0, last = 0;
  };
  struct StillRequest {
    bool overlayMix = true;
    bool done = false;
    std::vector<uint8_t> bmp;
    CAMEvent answered;  // done, or the filter stopped
  };
  // Threads waiting on the queue for one kind of change (under the queue
  // lock), and their event.
  struct QueueWait {
    CAMEvent event;
    int waiters = 0;
    void Wake() {
      if (waiters) event.Set();
    }
  };
  struct Stream {
    VideoStreamInfo info{};
    // Keeping the scaled result means that one pushed picture can be mixed into many main pictures
    // without scaling it again.
    Frame picture;  // scaled to the placed size
    bool has = false;
  };
  struct Motion {
    VLQ_VIDEOPROC_MOTION_INFO info{};
    std::vector<uint16_t> map;
    std::vector<uint8_t> reference;  // luma
    // The size the reference was taken at; its pixels line up only with a picture of the same
    // size.
    int refW = 0, refH = 0;
    DWORD sinceRef = 0;
    bool moving = false;
    REFERENCE_TIME lastMotion = 0;
  };

  // Parsing of the connected types.
  static bool ParseInput(const CMediaType& mt, Input* in);
  Input CurrentInput();
  void OutputSize(int* w, int* h);
  void OutputSize(const Input& in, int* w, int* h);
  HRESULT MakeOutputType(const Input& in, CMediaType* mt);

  // Streaming.
  HRESULT OnReceive(IMediaSample* sample);
  HRESULT OnEndOfStream();
  void OnBeginFlush();
  void OnEndFlush();
  void StartWorker();
  void StopWorker();
  // Under the queue lock: waits on `w` until `ready` holds.
  template <class Ready>
  void WaitQueue(QueueWait& w, Ready ready);
  // Under the queue lock: every waiter checks again.
  void WakeQueue();
  void WorkerLoop();
  void ProcessFrame(Item& item);
  void FollowInput(const Input& in);
  // Downstream, with the output type when it changed in band.
  HRESULT Deliver(IMediaSample* out);
  // The processed picture in out, or, when raw is given and the picture
  // needs no work beyond scaling, straight into raw (*wroteRaw set).
  bool BuildPicture(const Item& item, Frame& out, uint8_t* raw = nullptr, bool* wroteRaw = nullptr);
  bool Quiet();
  // The picture steps now in force for an input.
  struct Steps {
    RECT clip, canvas;
    int32_t orientation;
    DWORD deint, noise;
    VLQ_VIDEOPROC_ENHANCE_INFO enhance;
    bool motion, direct;  // direct: no step beyond scaling
  };
  Steps ReadSteps(const Input& in);
  // True when the picture is the input's bytes unchanged: YUY2 at the
  // output size with no picture step on.
  bool Untouched(const Item& item);
  // Untouched, and the sample can go on itself: from a writable allocator
  // of as many buffers as the output has.
  bool PassesThrough(const Item& item);
  // A pushed stream is mixed in.
  bool Mixing();
  // The input sample itself downstream, stamped as an output sample.
  HRESULT DeliverInput(const Item& item, bool keepTimes, DWORD outRate);
  static void StampOutput(IMediaSample* out, const Item& item, bool keepTimes, DWORD outRate);
  HRESULT DeliverOutput(const Item& item, const uint8_t* picture, bool keepTimes, DWORD outRate,
                        const std::function<bool(uint8_t*)>& fill);
  bool AcceptFrameRate(const Input& in);
  void DeliverCaptures(const FrameView& mixed, const FrameView& plain, REFERENCE_TIME t);
  bool DeliverStill(Capture& c, const FrameView& f, REFERENCE_TIME t);
  void DeliverCallback(Capture& c, const FrameView& f, REFERENCE_TIME t);
  void AnswerStillRequests(const FrameView& mixed, const FrameView& plain);
  void DetectMotion(const Frame& f, REFERENCE_TIME t);
  void MixStreams(Frame& f);
  bool NeedsPlainCopy();
  void EndCaptures(std::vector<std::shared_ptr<Capture>> ended);
  void WaitForDelivery();
  // Under the capture lock: true once the request is answered or the
  // filter stops, false after `timeout` ms.
  bool WaitStill(StillRequest& r, DWORD timeout);

  void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // The hidden this counts as argument 1, so hr is 2, fmt is 3 and the values start at 4; in Log
  // they are one lower.
  HRESULT Logged(HRESULT hr, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  // A CCritSec may be entered again by the thread that holds it. The std::mutex members below may
  // not, so a method holding one must not call another that locks it.
  CCritSec m_filterLock;
  CProcInputPin* m_input = nullptr;
  CProcOutputPin* m_output = nullptr;

  // Settings (m_settings).
  CCritSec m_settings;
  RECT m_clip{};
  int32_t m_orientation = 0;
  VLQ_VIDEOPROC_ENHANCE_INFO m_enhance{};
  RECT m_canvas{};
  bool m_paused = false;
  int32_t m_keepTimes = 1;
  DWORD m_deinterlace = 0;
  DWORD m_noise = 0;
  DWORD m_inRate = 0, m_outRate = 0;
  VLQ_VIDEOPROC_DOWNSCALE_INFO m_downscale{};
  VLQ_VIDEOPROC_DOWNSCALE_MODE m_downscaleMode{};
  DWORD m_colour = 0;
  std::map<DWORD, Motion> m_motion;
  Overlays m_overlays;

  // Pushed streams.
  CCritSec m_mixing;
  std::map<DWORD, Stream> m_streams;
  Scaler m_mixScaler;

  // Connection: the input type (under m_settings) and the output size
  // (written under m_queueLock while streaming).
  Input m_in;
  int m_outW = 0, m_outH = 0;
  REFERENCE_TIME m_outAvg = 0;

  // Queue between the input pin and the worker.
  CCritSec m_queueLock;
  QueueWait m_workWait;   // the worker: an item queued, or the stop
  QueueWait m_spaceWait;  // Receive: room in the queue, a flush, or the stop
  QueueWait m_idleWait;   // EndFlush: the worker idle, or the stop
  std::deque<Item> m_queue;
  bool m_stopping = true;
  bool m_flushing = false;
  bool m_busy = false;
  CWorkerThread m_worker;

  // Worker-only state.
  Scaler m_inScaler, m_outScaler, m_capScaler;
  Frame m_work, m_work2, m_picture, m_plain, m_held;
  bool m_hasHeld = false;
  int m_followW = 0, m_followH = 0;  // input size the output was set for
  CMediaType m_outType;  // sent with the next delivered sample when pending
  bool m_outTypePending = false;
  int64_t m_rateAcc = -1;
  std::vector<uint8_t> m_capBuffer;

  // Captures.
  CCritSec m_captureLock;
  std::vector<std::shared_ptr<Capture>> m_captures;
  std::vector<std::shared_ptr<StillRequest>> m_stillRequests;
  CCritSec m_deliverLock;  // held by the worker while it calls back

  CCritSec m_logLock;
  std::vector<std::string> m_log;
};

}  // namespace velkvideoproc
