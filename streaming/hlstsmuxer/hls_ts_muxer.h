// The HLS TS muxer filter: input pins that parse elementary streams into
// access units, the packetiser, the session threads, HLS segments and
// playlist, push upload and AES-128 keys.
//
// The class is shared by several source files, one per concern:
//   hls_ts_muxer.cpp, mux_pins.cpp, muxer_config.cpp  filter, pins, settings
//   mux_session.cpp                                   session and threads
//   hls_playlist.cpp                                  segments and playlist
//   hls_push.cpp                                      push upload
//   hls_keys.cpp                                      AES-128 keys
// Each adds its private helpers in its own section below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CurlWebClient.h"
#include "es_parser.h"
#include "hls_ts_out_file.h"
#include "ocidl.h"
#include "streams.h"
#include "ts_maker.h"
#include "velk_hls_ts_muxer.h"
#include "velk_stream_status.h"
#include "velk_worker_thread.h"

class CVelkHttpClient;  // CurlWebClient.h

namespace hlstsmuxer {

class CHlsTsMuxer;

// Key-mode values.
enum HlsKeyMode : uint32_t {
  kHlsKeyNone = 0,
  kHlsKeyInternal = 1,
  kHlsKeyExternal = 2,
};

// A key server and the key it stands for. Texts are UTF-8, owned, may be
// null.
struct HlsKeyServer {
  HlsKeyServer() = default;
  HlsKeyServer(const HlsKeyServer&) = delete;
  HlsKeyServer& operator=(const HlsKeyServer&) = delete;
  // Internal mode: the key was uploaded here. External mode and history:
  // the record holds a valid key.
  bool flag = false;
  std::unique_ptr<char[]> url;
  std::unique_ptr<char[]> userName;
  std::unique_ptr<char[]> password;
  // Written into the playlist; the URL is written when null.
  std::unique_ptr<char[]> keyUri;
  uint64_t firstSegment = 0;  // first segment encrypted with this key
  uint64_t endSegment = 0;    // history: the number after its last segment
};

// An input pin: one elementary stream (or a ready transport stream).
class CMuxInputPin : public CBaseInputPin {
 public:
  CMuxInputPin(CHlsTsMuxer* filter, HRESULT* phr, LPCWSTR name, LPCTSTR objectName);
  ~CMuxInputPin() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP QueryId(LPWSTR* id) override { return AMGetWideString(Name(), id); }

  // The kind a media type stands for (kHlsStreamNone when refused).
  static HlsStreamKind KindOfType(const CMediaType* pmt);
  // A fresh parser for a kind; null for the transport stream and on failure.
  static std::unique_ptr<CEsParser> MakeParser(HlsStreamKind kind);
  // Hands the parser's complete units on (under the filter lock each).
  void DrainParser(int64_t clock);
  // An 'AVC1' type's NAL length size and parameter sets (start-code form);
  // false when its format block holds none.
  static bool Avc1Config(const CMediaType* pmt, int32_t* lengthSize, std::vector<uint8_t>* parameterSets);
  // Length-prefixed H.264 ('AVC1') to start codes, the parameter sets of
  // the format block ahead of each key frame that lacks them; false when
  // the sample is malformed.
  bool ConvertAvc1(const uint8_t* data, int32_t length, std::vector<uint8_t>* out);

  HlsStreamKind kind = kHlsStreamNone;
  int32_t streamIndex = 0;
  CHlsTsMuxer* owner = nullptr;
  // The last stamped times (100 ns): the streaming thread writes them, a
  // stop resets them.
  std::atomic<int64_t> lastStart{-1};
  std::atomic<int64_t> lastStop{-1};
  std::unique_ptr<CEsParser> parser;

  // 'AVC1' input: the NAL length field size (0: start-code input) and the
  // parameter sets in start-code form.
  int32_t avc1LengthSize = 0;
  std::vector<uint8_t> avc1ParameterSets;
  std::vector<uint8_t> avc1Scratch;
  bool ended = false;  // end of stream seen since the last run or flush
};

// The transport-stream output pin "Output".
class CMuxOutputPin : public CBaseOutputPin {
 public:
  CMuxOutputPin(CHlsTsMuxer* filter, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int position, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  STDMETHODIMP QueryId(LPWSTR* id) override { return AMGetWideString(Name(), id); }

  CHlsTsMuxer* owner = nullptr;
};

// The two key interfaces both have a SetKeyServer of the same signature but
// different meaning: these give each its own name in the filter.
class CAesInternalKeyCfgBase : public IAesInternalKeyCfg {
 public:
  STDMETHODIMP SetKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password) final {
    return SetInternalKeyServer(url, userName, password);
  }
  virtual HRESULT SetInternalKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password) = 0;
};
class CAesExternalKeyCfgBase : public IAesExternalKeyCfg {
 public:
  STDMETHODIMP SetKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password) final {
    return SetExternalKeyServer(url, userName, password);
  }
  virtual HRESULT SetExternalKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password) = 0;
};

class CHlsTsMuxer : public CCritSec,
                    public CBaseFilter,
                    public IHlsTsMuxer11,
                    public ISpecifyPropertyPages,
                    public IVelkStreamStatus,
                    public CAesInternalKeyCfgBase,
                    public CAesExternalKeyCfgBase {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  CHlsTsMuxer(LPUNKNOWN outer, HRESULT* phr);
  ~CHlsTsMuxer() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ---- Filter and pins (hls_ts_muxer.cpp) ----
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  // Appends a free input pin when every input pin is connected.
  HRESULT AddInputPin();

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // IVelkStreamStatus
  STDMETHODIMP GetStatus(int* state) override;
  STDMETHODIMP GetClientCount(int* count) override;
  STDMETHODIMP GetBitrate(int* kbps) override;
  STDMETHODIMP GetStatistics(int* a, int* b, int* c) override;

  // ---- IHlsTsMuxer to IHlsTsMuxer11 (muxer_config.cpp) ----
  STDMETHODIMP SetFileOutput(DWORD flags) override;
  STDMETHODIMP GetFileOutput(DWORD* flags) override;
  STDMETHODIMP SetOutputFolder(LPCWSTR folder) override;
  STDMETHODIMP GetOutputFolder(LPWSTR* folder) override;
  STDMETHODIMP SetSegmentCallback(HlsSegmentCallback callback, void* context) override;
  STDMETHODIMP SetSegmentDuration(DWORD milliseconds) override;
  STDMETHODIMP GetSegmentDuration(DWORD* milliseconds) override;
  STDMETHODIMP Reserved10() override;
  STDMETHODIMP Reserved11(BYTE* value) override;
  STDMETHODIMP SetSegmentUriAffixes(LPCWSTR prefix, LPCWSTR suffix) override;
  STDMETHODIMP Restart() override;
  STDMETHODIMP SetUserValue(LONG value) override;
  STDMETHODIMP GetUserValue(LONG* value) override;
  STDMETHODIMP Reserved16() override;
  STDMETHODIMP Reserved17() override;
  STDMETHODIMP SetMuxRate(DWORD bitsPerSecond) override;
  STDMETHODIMP GetMuxRate(DWORD* bitsPerSecond) override;
  STDMETHODIMP SetSegmentNumber(LONG count) override;
  STDMETHODIMP SetDiscontinuityFlag(VARIANT_BOOL flag) override;
  STDMETHODIMP SetPids(LONG pmtPid, LONG videoPid, LONG audioPid) override;
  STDMETHODIMP SetTranscodingMode(VARIANT_BOOL on) override;
  STDMETHODIMP GetPids(DWORD* pmtPid, DWORD* videoPid, DWORD* audioPid) override;
  STDMETHODIMP GetTranscodingMode(VARIANT_BOOL* on) override;
  STDMETHODIMP SetHlsFilePath(BSTR folder) override;
  STDMETHODIMP GetHlsFilePath(BSTR* folder) override;
  STDMETHODIMP GetSegmentNumber(DWORD* count) override;
  STDMETHODIMP GetDiscontinuityFlag(VARIANT_BOOL* flag) override;
  STDMETHODIMP SetPushMode(VARIANT_BOOL on) override;
  STDMETHODIMP SetPushConfig(LPCWSTR url, LPCWSTR userName, LPCWSTR password) override;
  STDMETHODIMP SetPlaylistName(LPCWSTR name) override;
  STDMETHODIMP SetProgramNumber(DWORD number) override;
  STDMETHODIMP Reserved34() override;
  STDMETHODIMP SetPcrPid(LONG pid) override;
  STDMETHODIMP SetPcrInterval(DWORD milliseconds) override;
  STDMETHODIMP SetNetworkInfo(DWORD networkId, DWORD transportStreamId, DWORD originalNetworkId,
                              DWORD intervalMs) override;
  STDMETHODIMP SetServiceInfo(LPCWSTR serviceName, LPCWSTR providerName, DWORD intervalMs) override;
  STDMETHODIMP SetTimingFactor(LONG factor) override;
  STDMETHODIMP GetTimingFactor(LONG* factor) override;
  STDMETHODIMP SetLatencyMode(DWORD mode) override;
  STDMETHODIMP GetLatencyMode(DWORD* mode) override;
  STDMETHODIMP SetTimingFlag(VARIANT_BOOL flag) override;
  STDMETHODIMP GetTimingFlag(VARIANT_BOOL* flag) override;
  STDMETHODIMP SetUserValue2(LONG value) override;
  STDMETHODIMP GetUserValue2(LONG* value) override;
  STDMETHODIMP SetOutputInterface(LPCWSTR macAddress) override;
  STDMETHODIMP Reserved48() override;

  // ---- IAesInternalKeyCfg and IAesExternalKeyCfg (hls_keys.cpp) ----
  // SetKeyPeriod, GetKeyPeriod and ReservedKey1 serve both interfaces.
  STDMETHODIMP SetKeyPeriod(DWORD seconds) override;
  STDMETHODIMP GetKeyPeriod(DWORD* seconds) override;
  HRESULT SetInternalKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password) override;
  HRESULT SetExternalKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password) override;
  STDMETHODIMP SetKeyUri(LPCWSTR uri) override;
  STDMETHODIMP SetBackupKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password) override;
  STDMETHODIMP ReservedKey1() override;
  STDMETHODIMP ReservedKey2() override;
  STDMETHODIMP ReservedKey3() override;

  // ---- Session and threads (mux_session.cpp) ----
  // Under the filter lock.
  HRESULT StartSession();
  HRESULT StopSession();
  // Takes the unit (time in 90 kHz ticks); under the filter lock.
  HRESULT AddAccessUnit(int32_t kind, int32_t index, CElementaryStreamPacket* unit);
  // The packetiser set-up of a session start; keepIndexes: the connected
  // pins keep their stream indexes (input flush).
  HRESULT ConfigurePacketiser(bool keepIndexes);
  // The input flush's new packetiser, safe against the mux thread.
  HRESULT RebuildPacketiser();
  // The bodies of the mux and output threads.
  void MuxLoop();
  void OutputLoop();
  void ProcessOutputQueue();
  HRESULT DeliverPaced(BlockQueue& blocks);
  void ResyncOutput();
  HRESULT DeliverBlock(PooledBlock* block);
  // End of stream on a pin: when every connected input has ended, the
  // packetiser is drained and end of stream goes downstream.
  void OnInputEnded(CMuxInputPin* pin);
  // The reference clock's time; false without a clock.
  bool ReferenceTime(REFERENCE_TIME* now);
  // Disposes of a queued block.
  static void ReleaseBlock(PooledBlock* block);

  // ---- HLS segments and playlist (hls_playlist.cpp) ----
  void WriteProvisionalPlaylist();
  // On the output thread.
  void WriteHlsBlocks(const BlockQueue& blocks);
  HRESULT OpenFirstSegment();
  HRESULT CutSegment(uint32_t durationMs);
  // 1 written, 0 HLS files off, E_FAIL.
  HRESULT WritePlaylist();
  void RemoveHlsFiles();
  // The input flush: segment file, playlist and the run's segments removed
  // (locally and on the server), HLS started false, counter 0.
  void RemoveRunFiles();
  // End of stream: the open segment closed and listed.
  void FinishHls();
  // The local file of segment `number` of this session.
  std::u16string SegmentPath(uint64_t number);
  // The playlist path composed from folder and name.
  std::u16string PlaylistPath();
  bool HlsFilesOn() const { return (fileOutput & HLS_FILE_OUTPUT_HLS) != 0 && !outputFolder.empty(); }

  // ---- Push upload (hls_push.cpp) ----
  // True when the PUT succeeded.
  bool PutSegment(uint32_t session, uint64_t segment);
  void PutPlaylist();
  void DeleteServerSegment(uint32_t session, uint64_t segment);
  void DeleteServerPlaylist();
  // The upload thread's body.
  void UploadLoop();
  // Aborts the request in flight (StopSession, before it waits).
  void AbortRequests();

  // ---- AES-128 keys (hls_keys.cpp) ----
  // On the output thread: at its start, and after every wake.
  void PrepareKeys();
  void KeyUpkeep();
  HRESULT MakeKey();
  bool FetchExternalKey();
  bool UploadKey(HlsKeyServer* record);
  // The URI a key line names: the record's key URI, else its URL.
  const char* KeyLineUri(const HlsKeyServer* record) const;

  // ---- Members (settings and state), in the filter's order ----
  std::u16string uriPrefix;
  std::u16string uriSuffix;
  std::u16string playlistPath;
  std::u16string playlistName = u"index.m3u8";
  std::unique_ptr<CHlsTsOutFile> segmentFile;
  std::u16string outputFolder = u"C:\\Dump";
  bool transcodingMode = false;
  int32_t userValue = 0;
  HlsStreamKind mainKind = kHlsStreamNone;
  uint32_t latencyMode = 0;
  HlsSegmentCallback segmentCallback = nullptr;
  void* segmentContext = nullptr;
  std::atomic<uint32_t> fileOutput{2};
  std::unique_ptr<CTsMaker> tsMaker;
  bool hlsStarted = false;
  uint64_t segmentCounter = 0;
  uint32_t segmentDuration = 10000;  // ms
  std::unique_ptr<uint32_t[]> segmentDurations;  // seconds, windowSize slots
  uint32_t targetDuration = 0;  // seconds
  uint32_t instanceNumber = 0;
  uint32_t windowSize = 15;
  bool discontinuity = false;
  uint32_t pmtPid = 0;
  uint32_t pcrPid = 199;
  uint32_t videoPid = 0;
  uint32_t audioPid = 0;
  uint32_t programNumber = 200;
  uint32_t pcrInterval = 810000;  // 27 MHz
  int32_t lateBatches = 0;
  uint32_t nitTransportStreamId = 1;
  int32_t timingFactor = -1;
  bool timingFlag = false;
  int32_t userValue2 = 0;
  bool nitEnabled = false;
  uint32_t networkId = 1;
  uint32_t originalNetworkId = 1;
  uint32_t nitInterval = 51300000;  // 27 MHz
  bool sdtEnabled = false;
  std::unique_ptr<char[]> serviceName;   // UTF-8
  std::unique_ptr<char[]> providerName;  // UTF-8
  uint32_t sdtInterval = 51300000;  // 27 MHz
  // Each thread ends on its own stop event (manual-reset, made with it).
  CWorkerThread muxThread;
  HANDLE muxStopEvent = nullptr;
  HANDLE muxDataEvent = nullptr;
  CWorkerThread outputThread;
  HANDLE outputStopEvent = nullptr;
  HANDLE outputDataEvent = nullptr;
  HANDLE outputResetEvent = nullptr;
  CWorkerThread uploadThread;
  HANDLE uploadStopEvent = nullptr;
  HANDLE uploadEvent = nullptr;
  uint32_t sessionNumber = 0;
  uint64_t segmentStartTime = 0;  // 27 MHz
  int64_t lastVideoTime = -1;     // 90 kHz
  int64_t lastAudioTime = -1;
  CCritSec playlistLock;
  std::vector<CMuxInputPin*> inputPins;  // owned
  CMuxOutputPin outputPin;
  uint32_t muxRate = 0;  // bits per second
  CCritSec queueLock;
  BlockQueue blockQueue;  // under queueLock
  int64_t baseMediaTime = -1;  // 100 ns
  int64_t baseClockTime = -1;
  HANDLE adviseEvent = nullptr;  // auto-reset
  DWORD_PTR adviseCookie = 0;
  int64_t lastTarget = 0;
  bool pushMode = false;
  std::string pushUrl;  // ANSI; empty when unset
  std::string pushUser;
  std::string pushPassword;
  std::string outputInterface;
  uint32_t keyMode = kHlsKeyNone;
  int64_t keyPeriod = 0;  // 100 ns
  uint64_t lastKeyFetch = 0;  // file time
  std::unique_ptr<HlsKeyServer> keyServer;
  std::unique_ptr<HlsKeyServer> backupKeyServer;
  std::vector<std::unique_ptr<HlsKeyServer>> keyHistory;
  bool keysUploaded = false;
  uint8_t key[16] = {};
  std::vector<uint64_t> uploadList;  // under playlistLock
  std::atomic<int32_t> uploadStatus{0};
  std::atomic<bool> serverUnreachable{false};

  // ---- hlssess: session and threads ----
  // On the output thread once every input has ended: the last blocks, the
  // HLS run closed, end of stream downstream.
  void FinishOutput();
  // Packetisers replaced by an input flush, freed by the output thread
  // between batches (their blocks point into their pools).
  void FreeRetiredMakers();
  // True on the mux, output or upload thread, which StopSession cannot wait
  // for (a host calling Restart from the segment callback).
  bool OnWorkerThread() const;
  CCritSec muxLock;  // held by the mux thread around each muxing step
  std::vector<std::unique_ptr<CTsMaker>> retiredMakers;  // under queueLock
  std::atomic<bool> endPending{false};  // end of stream for the output thread
  bool sessionActive = false;  // between StartSession and StopSession

  // ---- hlsplay: segments and playlist ----
  // State of the current HLS run, under playlistLock.
  uint64_t hlsListedEnd = 0;     // segments below this number are finished and listed
  uint64_t hlsOldestKept = 0;    // lowest number whose local file may remain
  uint64_t lastBlockTime = 0;    // 27 MHz, of the last block written
  bool segmentBegun = false;     // the open file has its first forced block
  bool hlsFinished = false;      // end of stream: last segment listed, end tag written
  uint32_t hlsLogged = 0;        // failures logged once, one bit each, cleared on success
  uint8_t segmentKey[16] = {};   // the key of segment segmentCounter - 1
  void ResetHlsRun();
  // (Re)opens the file of segment segmentCounter - 1 with its key.
  bool OpenSegmentFile();
  // Gives the next number the current key and opens its file.
  bool OpenNextSegment();
  // Closes the open segment and lists it; false when nothing was listed.
  bool FinishSegment(uint32_t durationMs);
  void ListSegment(uint64_t number, uint32_t durationMs);
  void DeleteSegmentFiles(uint64_t from, uint64_t to, bool server);
  const HlsKeyServer* SegmentKeyRecord(uint64_t number) const;
  std::string ComposePlaylist();
  bool SavePlaylist();
  void HlsLog(uint32_t bit, const char16_t* what, const std::u16string& path);
  // A cut under way: the PIDs whose PES the old segment still takes, its
  // duration, and the new segment's bytes until then.
  bool carrying = false;
  uint32_t carryMs = 0;
  std::vector<uint16_t> carryPids;
  std::vector<uint16_t> pesPids;  // PIDs with PES payload in the open segment
  std::string carryBuffer;
  HRESULT ResolveCut();
  void WriteBlock(const PooledBlock& block);
  void NotePesPids(const uint8_t* data, int32_t size);

  // ---- hlspush: push upload ----
  // The push texts one request uses, copied under playlistLock.
  struct PushTexts {
    std::string url;
    std::string user;
    std::string password;
    std::string outputInterface;
  };
  PushTexts CopyPushTexts();
  // Server names below the push URL.
  static std::string ServerSegmentUrl(const std::string& base, uint32_t session, uint64_t segment);
  static std::string ServerPlaylistUrl(const std::string& base, const std::u16string& name);
  // Result of a request ended by AbortRequests, or refused after it.
  static constexpr int kRequestAborted = -1;
  // One PUT (of localPath) or DELETE on a client of its own, reachable by
  // AbortRequests while it runs; an HTTP_REQUEST_STATUS or kRequestAborted.
  int RunRequest(bool put, const std::string& url, const std::string& localPath, const PushTexts& texts,
                 bool bindInterface);
  void RecordPutOutcome(int result);
  void RecordDeleteOutcome(int result);
  bool UploadStopped();
  void DeleteLocalSegment(uint64_t segment);
  // One wake of the upload thread: takes the list, sends segments and
  // playlist. False when the stop event ended it.
  bool UploadBatch();
  // The input flush restarts the numbers: segments waiting for a second try
  // are forgotten (under playlistLock).
  void ClearUploadRetries();
  struct RequestInFlight {
    CVelkHttpClient* client;
    bool terminated;
  };
  CCritSec requestLock;
  // Set while no request is in flight; set and reset under requestLock.
  CAMEvent requestsIdle{TRUE};
  std::vector<RequestInFlight> requestsInFlight;  // under requestLock
  bool requestsAborted = false;                   // under requestLock
  DWORD abortingThread = 0;                       // under requestLock
  std::vector<uint64_t> uploadRetries;            // under playlistLock
  std::atomic<bool> uploadBusy{false};            // the upload thread is in a batch
  uint32_t uploadRun = 0;                         // under playlistLock; counts input flushes

  // ---- hlskeys: keys ----
  // Replaces the current (or backup) record; mode: the key mode to set, or
  // kHlsKeyNone to leave it. Under the playlist lock.
  HRESULT ReplaceKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password, bool backup, uint32_t mode);
  // Under the playlist lock: the current key, when valid and used from a
  // segment before endSegment, into the history up to endSegment (UINT64_MAX:
  // until the next fetched key). False when memory runs out.
  bool ArchiveKey(uint64_t endSegment);
  // One key request on a client of its own (bound to outputAdapter when
  // set), which AbortKeyRequests can end; not made once the output thread
  // is told to stop.
  HTTP_REQUEST_STATUS KeyRequest(const std::function<HTTP_REQUEST_STATUS(CVelkHttpClient*)>& request,
                                 const std::string& outputAdapter);
  // Ends the key request in flight (StopSession, before it waits).
  void AbortKeyRequests();
  uint64_t keyServerChanges = 0;  // under playlistLock: counts record replacements
  CCritSec keyRequestLock;
  CVelkHttpClient* keyRequest = nullptr;  // under keyRequestLock
};

}  // namespace hlstsmuxer
