// The multiplexing engine of the AVI multiplexer: two ring buffers with
// their queues, a worker thread that interleaves, synchronises, splits and
// writes, and the flow control that paces the pins.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "amvideo.h"
#include "avi_writer.h"
#include "mmreg.h"
#include "streams.h"
#include "velk_avi_mux.h"
#include "velk_worker_thread.h"

namespace vlqavimux {

// What the volume calls are asked for a file name: its drive root (the
// first three characters, "C:\\"), or for a POSIX name the folder that
// holds it (the calls answer for the file system holding a path).
std::u16string AviVolumeOf(const WCHAR* name);

struct MuxQueueEntry {
  uint32_t key = 0;
  uint32_t silence = 0;   // PCM silence: zero bytes, no ring data
  uint32_t ringData = 0;  // 1 when the entry owns its bytes in the ring
  uint32_t tmpl = 0;      // MPEG audio silence: the template's bytes
  double dropWeight = 0.0;
  uint32_t offset = 0;
  uint32_t length = 0;
  int64_t time = 0;
  int64_t previousTime = 0;
  uint64_t sequence = 0;
};

// Bytes of the rings and the scratch buffer: allocated, not cleared, since
// every byte read from them was written first.
class AviBytes {
 public:
  // False when the bytes cannot be had; what was held then stays.
  bool Allocate(size_t bytes);
  void Free() {
    m_bytes.reset();
    m_size = 0;
  }
  uint8_t* data() { return m_bytes.get(); }
  const uint8_t* data() const { return m_bytes.get(); }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

 private:
  std::unique_ptr<uint8_t[]> m_bytes;
  size_t m_size = 0;
};

// What GetSplitSettings reports.
struct AviSplitSettings {
  uint32_t splitOn;
  uint32_t replace;
  uint32_t bySize;
  int64_t effectiveLimit;
  int64_t freeSpace;
  int64_t fileSystemMax;
  int64_t durationMs;
};

// The engine's own split fields, written by the filter.
struct AviSplitFields {
  uint32_t splitOn = 0;
  uint32_t replace = 0;
  uint8_t bySize = 0;
  int64_t sizeLimit = 0x20000000000;
  int64_t fileSystemMax = 0x20000000000;
  int64_t freeSpace = 0x20000000000;
  int64_t duration = 36000000000;  // 100-ns units
};

struct FrameDropper {
  double level = 0.0;
  int32_t counter = 0;
  uint8_t active = 0;
  uint8_t videoEnable = 1;
  uint8_t audioEnable = 1;
  double patternLevel = 0.0;  // the level the counter's pattern belongs to
};

constexpr int64_t kAviReserveBytes = 0xC800000;  // 200 MiB that must stay free
constexpr int64_t kAviNetworkFree = 0x4E2000000;

// Flow-control bits of Deliver.
enum : uint32_t {
  kReleaseVideo = 1,
  kReleaseAudio = 2,
  kBlockVideo = 4,
  kBlockAudio = 8,
};

// The stream numbers of the stream callbacks (and of the filter's pins).
enum : int { kAviAudioPin = 0, kAviVideoPin = 1 };

typedef bool (*AviStreamCallback)(void* context, int stream);  // kAviAudioPin or kAviVideoPin
typedef void (*AviErrorCallback)(void* context, HRESULT hr);

class CAviMuxEngine {
 public:
  CAviMuxEngine();
  ~CAviMuxEngine();
  CAviMuxEngine(const CAviMuxEngine&) = delete;
  CAviMuxEngine& operator=(const CAviMuxEngine&) = delete;

  HRESULT Open(int streams, const WCHAR* name, const VIDEOINFOHEADER* vih, const WAVEFORMATEX* wfx);
  // Starts the worker thread and sets the running flag; false when no
  // thread could be started.
  bool Start();
  HRESULT Close(bool allEnded);
  // Flow-control bits; *result (when given) is S_OK, or the failure that
  // kept the sample out of the recording.
  uint32_t Deliver(AviMuxSample* sample, HRESULT* result = nullptr);
  // Whether a stream's queue is past its flow-control mark just now.
  bool StreamFull(bool video) const { return video ? m_videoFull.load() : m_audioFull.load(); }
  HRESULT SetMediaType(const VIDEOINFOHEADER* vih, const WAVEFORMATEX* wfx);
  HRESULT SetBufferLength(DWORD audioMs, DWORD videoMs);
  HRESULT GetBufferLength(DWORD* audioMs, DWORD* videoMs);
  HRESULT GetStatus(uint64_t* bytes);
  HRESULT GetSplitSettings(AviSplitSettings* out);
  void SetSplitFields(const AviSplitFields& f);
  AviSplitFields SplitFields();
  HRESULT RequestSplit(const VLQ_AVIMUX_SPLIT_REQUEST_INFO* info);
  // The resume after the owner's pause: queues emptied, time base restarted.
  void Resume();
  void SetFileCallback(VLQ_AVIMUX_FILE_CALLBACK cb, void* ctx);
  void SetStopCallback(VLQ_AVIMUX_FILE_CALLBACK cb, void* ctx);
  // Returns once no callback that has been replaced is still being called
  // on another thread. Not to be called holding a lock a callback takes.
  void WaitForReplacedCallbacks();
  void SetStreamCallbacks(AviStreamCallback endStream, AviStreamCallback releaseStream, AviErrorCallback error,
                          void* ctx);
  void SetAudioKind(uint32_t kind);
  // Returns once every file and stop callback posted so far has been
  // delivered; at once when called from one of them. Call it holding no
  // lock that a callback may need.
  void WaitForCallbacks();

  // Runs around the worker's body: a fault there writes a crash dump.
  void SetCrashFilter(LPTOP_LEVEL_EXCEPTION_FILTER f) { m_crashFilter = f; }
  bool Running() const { return m_running; }
  bool IntraVideo() const { return m_intraVideo; }
  // Test hook: the size a RIFF segment stays below.
  void SetSegmentLimit(int64_t bytes) { m_writer.segmentLimit = bytes; }
  // Test hook: entries waiting in a stream's queue.
  size_t Queued(bool video);

  // Fields the filter writes directly.
  std::atomic<uint8_t> m_asyncSource{0};
  std::atomic<uint8_t> m_deferredOpen{0};
  std::atomic<uint8_t> m_dbFlag{0};
  std::atomic<uint8_t> m_syncMode{1};
  std::atomic<uint8_t> m_videoEnded{0};
  std::atomic<uint8_t> m_audioEnded{0};

 private:
  void WorkerBody();
  void CallbackLoop();
  // How an application callback reaches the application: kDirect from a
  // thread whose locks a callback may take again (the caller's own Run or
  // Stop), kPosted from a thread that must not hold up (delivered on the
  // callback thread, waited for until delivered or until Close begins).
  enum class CallbackWay { kDirect, kPosted };
  enum class CallbackKind { kFile, kStop };
  void RunAppCallback(CallbackKind kind, const WCHAR* text, CallbackWay way);
  void ReplaceCallback(CallbackKind kind, VLQ_AVIMUX_FILE_CALLBACK fn, void* ctx);
  void EndActive(VLQ_AVIMUX_FILE_CALLBACK fn, void* ctx);  // under m_cbLock
  bool HasCallback(CallbackKind kind);
  void CompletePendingOpen();
  HRESULT CreateOutputFile();
  // Open's steps.
  void KeepForDeferredOpen(int streams, const WCHAR* name, const VIDEOINFOHEADER* vih, const WAVEFORMATEX* wfx);
  void SetBaseName(const WCHAR* name);
  // Checks and keeps the formats, then the volume's free space.
  HRESULT TakeFormats(const VIDEOINFOHEADER* vih, const WAVEFORMATEX* wfx);
  void SizeScratch(size_t bytes);
  // The kept audio format, or null when it gives no byte rate.
  WAVEFORMATEX* UsableAudioFormat();
  // False when the ring cannot be had.
  bool SizeAudioRing(const WAVEFORMATEX& audio);
  bool SizeVideoRing();
  void SetUpStreams(bool hasVideo, WAVEFORMATEX* audio);
  // Runs the file callback for the first file; called holding the stream
  // locks, which it lets go meanwhile.
  void AnnounceFirstFile();
  // The worker: chooses the stream to write, then writes while the
  // synchronisation lets it.
  void WorkerLoop();
  uint32_t StreamKinds();
  void ChooseStream(uint32_t kinds);
  void WriteQueued();
  enum class EntryStep { kTaken, kLost, kEnd };
  // Takes the head entry of the chosen queue with its bytes (TakePayload);
  // kLost when they could not be had, kEnd when the writing stops here.
  EntryStep TakeEntry(bool video, MuxQueueEntry* e, const uint8_t** data);
  // The split checks before an entry; true when a new file was opened or
  // the recording stops.
  bool SplitBeforeEntry(const MuxQueueEntry& e);
  // The next choice and the pins' release after an entry was written.
  void AfterEntry(uint32_t kinds);
  void ResetState();
  void ClearDropper();
  void ResetAudioRing();
  void FreeRun();
  void RefreshFill(bool video);
  void Enqueue(AviMuxSample* s);
  void EnqueueAudio(AviMuxSample* s);
  void EnqueueVideo(AviMuxSample* s);
  bool StoreVideo(const uint8_t* data, uint32_t len, uint32_t* offset);
  int64_t OccupiedVideo() const;
  bool DeferredDeliver(AviMuxSample* s, HRESULT* result);
  void HoldAudio(const AviMuxSample* s);

  // Writing.
  // The bytes of an entry leaving its queue, taken while its stream lock is
  // held: in place in the ring (which keeps them until ReleasePayload), or
  // in the scratch buffer for silence, the MPEG template and an entry that
  // wraps at the ring's end. False when the scratch buffer cannot hold them.
  bool TakePayload(bool video, const MuxQueueEntry& e, const uint8_t** data);
  void ReleasePayload(bool video);
  // Where a ring's writing starts again once its queue is empty, for a
  // sample of `length` bytes.
  uint32_t RingRestart(bool video, uint32_t length);
  // The bytes of a ring the held span keeps.
  int64_t HeldBytes(bool video) const;
  int64_t OccupiedAudio() const;
  bool WriteEntry(bool video, const MuxQueueEntry& e, const uint8_t* data);
  void Finish(bool allEnded);
  void CompleteFile();
  HRESULT OpenOutputFile(bool announce = true);
  bool OpenNextFile();
  void MakeSplitFileName();
  bool CheckDiskSpace(bool countExisting);
  int64_t VolumeFree();
  int64_t IndexOverhead();
  bool SplitCheckStart(uint32_t n, bool duration, int64_t* limit, int64_t* x, int64_t* room);
  bool CheckSplitBySize(uint32_t n);
  bool CheckSplitByDuration(uint32_t n);
  bool CheckCompressedSplit(bool bySize, uint32_t n, int64_t written, int64_t x, int64_t limit, int64_t d,
                            int64_t room);
  bool ServeSplitRequest();
  void StopByLimit();
  double VideoSeconds();

  // Synchronisation.
  int Synchronise(uint32_t mask);
  int EmptyQueueRule();
  int StartAlignment();
  int AlignToKeyFrame();
  bool HasTwoKeyFrames() const;
  void FillVideoGaps();
  void FillPcmGaps();
  void FillAudioGapsByRepeat();
  int OffsetCorrection();
  int64_t Offset();
  int64_t FrameTime();
  void InsertVideoRepeats(int64_t n);
  void InsertPcmSilence(int64_t bytes, int64_t time);
  void InsertPcmSilenceAtFront(int64_t bytes);
  bool InsertMpegSilence(int64_t n);
  void PopAudioFront();
  void PopVideoFront();
  void DropperUpdateLevel();
  void DropperApply();

  CCritSec m_control;
  CCritSec m_videoLock;
  CCritSec m_audioLock;
  CCritSec m_writerGuard;

  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_stoppedByLimit{false};
  bool m_noFileOpen = true;
  HRESULT m_writeError = S_OK;
  CWorkerThread m_worker;

  int m_streamCount = 0;
  bool m_intraVideo = false;
  bool m_pcm = false;
  bool m_deferredDone = false;
  bool m_spsSeen = false;

  // Rings.
  AviBytes m_audioRing;
  uint32_t m_audioWrite = 0;
  int64_t m_audioUsed = 0;
  AviBytes m_videoRing;
  uint32_t m_videoWrite = 0;
  DWORD m_audioSetting = 0;  // ms * 64
  DWORD m_videoSetting = 0;  // ms
  AviBytes m_scratch;
  // The span of a ring the worker is writing from, taken out of its queue
  // but not yet free for new data; with `tail` it keeps the ring up to its
  // end as well (new data went to the start, see RingRestart).
  struct RingHold {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool active = false;
    bool tail = false;
  };
  RingHold m_videoHold, m_audioHold;
  // StoreVideo's taken and free spans of the video ring.
  std::vector<std::pair<uint64_t, uint64_t>> m_usedSpans, m_freeSpans;
  std::deque<MuxQueueEntry> m_videoQueue;
  std::deque<MuxQueueEntry> m_audioQueue;
  std::vector<uint32_t> m_splitRequests;
  struct HeldAudio {
    std::vector<uint8_t> data;
    uint32_t flags;
    int64_t time, previousTime;
  };
  std::deque<HeldAudio> m_held;
  size_t m_heldBytes = 0;
  std::vector<uint8_t> m_mpegTemplate;

  std::atomic<bool> m_audioFull{false};
  std::atomic<bool> m_videoFull{false};

  uint64_t m_videoCounter = 0;
  int64_t m_videoFramesWritten = 0;
  double m_audioSecondsWritten = 0.0;
  int64_t m_firstAudioTime = -1;
  int64_t m_firstVideoTime = -1;
  int64_t m_lastAudioTime = -1;
  uint32_t m_lastAudioLength = 0;
  int64_t m_lastVideoTime = -1;
  uint32_t m_choice = kAviNoStream;  // the stream written next: kAviAudio or kAviVideo
  bool m_alignPending = true;
  // What one stream wrote into the current file while the other had not
  // come yet, before the start alignment: that part cannot move.
  int64_t m_aloneVideoFrames = 0;
  double m_aloneAudioSeconds = 0.0;
  bool m_noVideoWrittenYet = true;

  VIDEOINFOHEADER m_vih{};
  std::vector<uint8_t> m_wfx;  // WAVEFORMATEX with its extra bytes
  WCHAR m_baseName[MAX_PATH] = {};
  WCHAR m_currentName[MAX_PATH] = {};
  // Kept for the deferred open.
  std::vector<WCHAR> m_keptName;
  VIDEOINFOHEADER m_keptVih{};
  std::vector<uint8_t> m_keptWfx;
  int m_keptStreams = 0;

  VLQ_AVIMUX_FILE_CALLBACK m_fileCallback = nullptr;
  void* m_fileContext = nullptr;
  VLQ_AVIMUX_FILE_CALLBACK m_stopCallback = nullptr;
  void* m_stopContext = nullptr;
  AviStreamCallback m_endStream = nullptr;
  AviStreamCallback m_releaseStream = nullptr;
  AviErrorCallback m_errorCallback = nullptr;
  void* m_filterContext = nullptr;

  AviSplitFields m_split;
  int m_filesOpened = 0;
  int m_renameCounter = 0;
  bool m_evaluate = true;
  bool m_armed = false;
  uint64_t m_rememberedSequence = 0;

  // Application callbacks run on a thread of their own, never with the
  // engine's locks held, so that they may call back into the filter or
  // stop the recording.
  struct AppCallback {
    VLQ_AVIMUX_FILE_CALLBACK fn;
    void* ctx;
    std::u16string text;
    std::shared_ptr<CAMEvent> delivered;  // set once it has run, for the poster that waits
    CallbackKind kind = CallbackKind::kFile;
  };
  // A call being made, on the thread making it.
  struct ActiveCallback {
    VLQ_AVIMUX_FILE_CALLBACK fn;
    void* ctx;
    DWORD thread;
  };
  CCritSec m_cbLock;  // also guards the four callback fields above
  std::vector<ActiveCallback> m_cbActive;
  CAMEvent m_cbActiveEnded{TRUE};  // a call of m_cbActive returned
  CAMEvent m_cbWake;  // the queue or the quit flag changed
  CAMEvent m_cbIdle{TRUE};  // set while everything posted has been delivered
  CAMEvent m_cbClosing{TRUE};  // set while m_closing is
  std::deque<AppCallback> m_cbQueue;
  uint64_t m_cbPosted = 0;
  uint64_t m_cbDone = 0;
  bool m_cbQuit = false;
  CWorkerThread m_cbWorker;
  std::atomic<bool> m_closing{false};
  // The worker's next file, announced but not yet created.
  bool m_openPending = false;

  FrameDropper m_dropper;
  LPTOP_LEVEL_EXCEPTION_FILTER m_crashFilter = nullptr;
  AviWriter m_writer;
  AviFileState m_fileState{};
};

// Largest picture side the multiplexer records, in pixels, and the largest
// frame it sizes buffers for (a 8192x8192 picture at 32 bits per pixel).
constexpr uint32_t kAviMaxPictureSide = 8192;
constexpr uint64_t kAviMaxImageBytes = uint64_t(kAviMaxPictureSide) * kAviMaxPictureSide * 4;
// Largest audio byte rate (768 kHz, 8 channels of 32 bits, and then some).
constexpr uint32_t kAviMaxAudioRate = 64u << 20;

// S_OK when a picture of width x height fits (both sides 1..8192), else
// VFW_E_TYPE_NOT_ACCEPTED.
HRESULT CheckPictureSize(uint64_t width, uint64_t height);

// Checks a video format block before buffers are sized from it: the picture
// size, the image size (at most kAviMaxImageBytes) and a frame time that is
// not negative. S_OK or VFW_E_TYPE_NOT_ACCEPTED.
HRESULT CheckVideoFormat(const VIDEOINFOHEADER& vih);

// Checks an audio format: a byte rate of at most kAviMaxAudioRate. S_OK or
// VFW_E_TYPE_NOT_ACCEPTED.
HRESULT CheckAudioFormat(const WAVEFORMATEX& wfx);

// The video format of an H.264 stream without a format block, read from a
// sample (Annex B, any bytes) that carries a key picture with its sequence
// and picture parameter sets; `seedWidth` and `seedHeight` stand until the
// sequence parameters are read. S_OK with *out and *framePeriod (microseconds)
// filled; S_FALSE when the sample gives no format; VFW_E_TYPE_NOT_ACCEPTED
// when the picture it announces is outside CheckPictureSize.
HRESULT VideoFormatFromSample(const uint8_t* data, uint32_t length, uint32_t seedWidth, uint32_t seedHeight,
                              VIDEOINFOHEADER* out, uint32_t* framePeriod);

// Reads len bytes of a ring at offset, wrapping at its end.
void CopyOutRing(const AviBytes& ring, uint32_t offset, uint8_t* out, uint32_t len);

// 0 when the buffer holds exactly one MPEG-1 audio frame (its duration in
// seconds in *duration), else 1.
int CheckMpegAudioFrame(const uint8_t* data, uint32_t length, double* duration);

}  // namespace vlqavimux
