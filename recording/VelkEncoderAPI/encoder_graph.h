// The recording object behind every handle: configuration, one filter
// graph, and the start, input, pause and stop paths. The graphs of each
// container are built by the BuildRecord...Graph steps (recording_graphs).
#pragma once

#include <windows.h>
#include <dshow.h>

#include <wxutil.h>

#include <atomic>
#include <memory>
#include <vector>

#include "VelkEncoderAPI.h"
#include "velk_base_graph.h"
#include "velk_codec_control.h"
#include "velk_comptr.h"
#include "velk_encoder_config.h"
#include "velk_give_way_lock.h"
#include "velk_worker_thread.h"
#include "wmsdk.h"
#include "vlqnetstrmsrc.h"

namespace VelkEncoderAPI {

using vlqnetstrmsrc::IVelkPushSrc2;

// Graph state word: the container's state while its graph is built, with
// this bit while the multiplexer holds its output.
enum : DWORD {
  REC_STATE_IDLE = 0,
  REC_STATE_AVI = 1,
  REC_STATE_WMV = 2,
  REC_STATE_MPG = 3,
  REC_STATE_MP4 = 4,
  REC_STATE_TS = 5,
  REC_STATE_PAUSED = 0x1000,
};

// m_dwOutputFlags bits.
enum : DWORD {
  REC_OUTPUT_FILE = 0x1,
  REC_OUTPUT_ES_CALLBACKS = 0x2,
};

// Result codes of the key-frame request.
enum : LONG {
  REC_KEYFRAME_E_NOENCODER = -7,
  REC_KEYFRAME_E_CONTAINER = -8,
};

struct CompressorInfo {
  WCHAR wszName[VLQ_REC_COMPRESSOR_NAME_CHARS];
  DWORD dwValues[4];  // the group's ids 0x?02 to 0x?05 in order
};

class CEncoderGraph;
struct EncoderEntry;

// One Windows Media codec or audio format as the profile library lists it.
struct WmvListEntry {
  DWORD dwKind;  // 1
  WCHAR wszName[256];
  DWORD dwIndex;  // index in the library's enumeration
};
static_assert(sizeof(WmvListEntry) == 520);

// What start, stop, pause and split do for one container.
struct ContainerSteps {
  DWORD dwState;
  const char* pszStopLine;
  HRESULT (CEncoderGraph::*build)();
  void (CEncoderGraph::*release)();
  HRESULT (CEncoderGraph::*pause)(int iDoPause);  // null: E_FAIL
  HRESULT (CEncoderGraph::*split)();               // null: not supported
};

}  // namespace VelkEncoderAPI

class CMsProfileLib;

namespace VelkEncoderAPI {

class CEncoderGraph : public velk::CBaseGraph {
 public:
  CEncoderGraph();
  ~CEncoderGraph() override;

  // Start, stop, pause (encoder_graph.cpp, encoder_stop.cpp).
  LONG StartRecord();
  HRESULT StopRecord();
  // VelkRECStop: inside this graph's own event callback the stop cannot
  // wait for the thread that called it, so a thread of its own stops the
  // recording once the callback has returned (answers 0). JoinDeferredStop
  // waits for such a stop (not on the callback's thread).
  LONG StopOrDefer();
  void JoinDeferredStop();
  // VelkRECDeleteObject inside the event callback (the capture library
  // stops and deletes there): the deferred stop's thread deletes the
  // object once stopped. False when not inside the callback.
  bool DeferDelete();
  HRESULT PauseRecord(int iDoPause);

  // Sample input (encoder_input.cpp).
  HRESULT ProcessInput(const VLQ_REC_SAMPLE* pSample);

  // Properties (encoder_props.cpp).
  LONG SetEncoderProperty(DWORD dwPropId, const void* pValue);
  LONG GetEncoderProperty(DWORD dwPropId, void* pValue);
  LONG SetOutputProperty(DWORD dwPropId, const void* pValue);
  LONG GetOutputProperty(DWORD dwPropId, void* pValue);

  // Graph steps shared by the container builds.
  HRESULT LoadSourceFilter();
  HRESULT ActualSetSourceFilterParameters();
  HRESULT SetSystemReferenceClock();
  void RemoveAllFilters();

  // The builds of each container (recording_graphs), each returning an
  // HRESULT; a failure leaves what it added for StartRecord to remove.
  HRESULT BuildRecordAVIGraph();
  HRESULT BuildRecordWMVGraph();
  HRESULT BuildRecordMPGGraph();
  HRESULT BuildRecordMP4Graph();
  HRESULT BuildRecordTSGraph();

  // Release steps: the push source under both input locks, then the
  // container's filters.
  void ReleaseRecordAVIGraph();
  void ReleaseRecordWMVGraph();
  void ReleaseRecordMPGGraph();
  void ReleaseRecordMP4Graph();
  void ReleaseRecordTSGraph();
  HRESULT StopRecordTS();

  HRESULT PauseAviMux(int iDoPause);
  HRESULT PauseMpeg2Mux(int iDoPause);
  HRESULT PauseMp4Mux(int iDoPause);
  HRESULT PauseTsMux(int iDoPause);

  HRESULT SplitAviMux();
  HRESULT SplitMp4Mux();
  HRESULT SplitFileWriter();

  // The capability mask of the encoder table's probes (encoder_table.cpp).
  HRESULT GetHardwareVideoAccelerationCapabilities(DWORD* pdwCaps);

  LONG RequestKeyFrame(DWORD dwPropId);

  // Windows Media profile from the stored settings (wmv_profile.cpp). The
  // defaults are chosen by codec name for the current video input.
  HRESULT CreateWMVProfile(IWMProfile** ppProfile, BOOL hasVideo, BOOL hasAudio);
  HRESULT GetWmvVideoDefaults(DWORD settings[5]);
  HRESULT GetWmvAudioDefaults(DWORD settings[3]);
  HRESULT ListWmvVideoCodecs(DWORD* pdwCount);
  HRESULT ListWmvAudioCodecs(DWORD* pdwCount);
  HRESULT ListWmvAudioFormats(const DWORD settings[3], DWORD* pdwCount);
  const std::vector<WmvListEntry>& WmvVideoCodecs() const { return m_WmvVideoCodecs; }
  const std::vector<WmvListEntry>& WmvAudioCodecs() const { return m_WmvAudioCodecs; }
  const std::vector<WmvListEntry>& WmvAudioFormats() const { return m_WmvAudioFormats; }

  // The container steps of a state or container value; null when none.
  static const ContainerSteps* StepsForContainer(DWORD dwOutputType);
  static const ContainerSteps* StepsForState(DWORD dwState);

  // Video frame area and the bit-rate defaults that follow from it.
  DWORD FrameArea() const { return m_VideoInputInfo.dwWidth * m_VideoInputInfo.dwHeight; }
  static DWORD DefaultGopLength(DWORD dwFramerate);

  DWORD GraphState() const { return m_dwGraphState.load(); }

  // Configuration the exports store, and the parts of the graph and the
  // settings that the tests of the object set and read.
  DWORD m_dwInputType = 3;
  DWORD m_dwOutputType = VLQ_REC_OUTPUTTYPE_AVI;
  DWORD m_dwEncoderType = 0;
  // Written under the state lock, read by the input paths without it.
  std::atomic<DWORD> m_dwGraphState{REC_STATE_IDLE};
  VLQ_REC_INPUT_INFO m_AudioInputInfo = {};
  VLQ_REC_INPUT_INFO m_VideoInputInfo = {};
  DWORD m_dwH265Bitrate = 1000;
  DWORD m_dwH265GopLength = 30;
  DWORD m_dwH264Bitrate = 0;
  DWORD m_dwH264GopLength = 0;
  DWORD m_dwH264Hwva = 0;
  DWORD m_dwH264Quality = 0;
  DWORD m_dwH264BFrameCount = 0;
  DWORD m_dwH264DeviceType = 0;
  DWORD m_dwAacBitrate = 2;

  CComPtr<IBaseFilter> m_spSourceFilter;
  CComPtr<IBaseFilter> m_spH265VideoEncoder;
  CComPtr<IBaseFilter> m_spAACAudioEncoder;
  CComPtr<IBaseFilter> m_spTSMux;
  CComPtr<IVelkPushSrc2> m_spPushSrc;
  CComPtr<IVelkH264EncoderConfig> m_spH264EncoderConfig;

  // Held by ProcessInput while it hands a sample on, by the steps that set
  // or release the push source and while the streams end. A capture thread
  // pushing one sample after another takes its lock again at once, so
  // ProcessInput takes it with LockAfterWaiters and a waiting stop gets it.
  CGiveWayLock* m_pVideoInputLock = nullptr;
  CGiveWayLock* m_pAudioInputLock = nullptr;

  DWORD m_dwOutputFlags = REC_OUTPUT_FILE;
  VLQ_REC_EVENT_CALLBACK_INFO m_EventCallbackInfo = {};

  // Container graphs (recording_graphs.cpp, avi_compressors.cpp,
  // encoder_params.cpp, es_outputs.cpp). Pin holders are consumed and,
  // where a step says so, refilled with the pin the next step connects.
  HRESULT ConnectVideoCompressor(CComPtr<IPin>& pin);
  HRESULT ConnectAudioCompressor(CComPtr<IPin>& pin);
  HRESULT LoadVideoCompressor(LPCWSTR name);
  HRESULT LoadAudioCompressor(LPCWSTR name);
  HRESULT ConnectToAviMux(CComPtr<IPin>& pin, BOOL isVideo);
  HRESULT LoadAviMux(LPCWSTR fileName, DWORD asyncSource);
  int CanSetCompressionQuality(IBaseFilter* filter);
  HRESULT SetVideoCompressionQuality(DWORD quality);
  int HasPropertyPages(IBaseFilter* filter);
  HRESULT ShowVideoCompressorPropertyPage();
  HRESULT ConfigAVIVideoCompressorInfo();
  HRESULT SetACMWrapperParameter(IBaseFilter* wrapper, DWORD samplesPerSec);
  HRESULT SetAudioCompressorParameter(CompressorInfo wanted);

  HRESULT ConnectMpeg2VideoEncoder(CComPtr<IPin>& pin);
  HRESULT ConnectMpegAudioEncoder(CComPtr<IPin>& pin);
  HRESULT LoadMpeg2VideoEncoder();
  HRESULT LoadMpegAudioEncoder();
  HRESULT ConnectToMpeg2Mux(CComPtr<IPin>& pin, BOOL isVideo);
  HRESULT LoadMpeg2Mux();
  HRESULT ConnectToFileWriter(CComPtr<IPin>& pin, LPCWSTR fileName);
  HRESULT LoadVelkFileWriter(LPCWSTR fileName);

  HRESULT ConnectH264VideoEncoder(CComPtr<IPin>& pin);
  HRESULT ConnectH265VideoEncoder(CComPtr<IPin>& pin);
  HRESULT ConnectAACAudioEncoder(CComPtr<IPin>& pin);
  HRESULT LoadH264VideoEncoder(const EncoderEntry& encoder);
  HRESULT LoadH265VideoEncoder(const EncoderEntry& encoder);
  HRESULT LoadAACAudioEncoder();
  HRESULT ConnectToMP4Mux(CComPtr<IPin>& pin, BOOL isVideo);
  HRESULT ConnectToTSMux(CComPtr<IPin>& pin, BOOL isVideo);
  HRESULT LoadMP4Mux();
  HRESULT LoadTSMux();

  // The Windows Media graph's writer (wmv_graph.cpp): created by the first
  // branch with the profile of that call's stream flags.
  HRESULT ConnectToWMASFWriter(CComPtr<IPin>& pin, BOOL hasVideo, BOOL hasAudio);
  HRESULT LoadWMASFWriter(LPCWSTR fileName, BOOL hasVideo, BOOL hasAudio);

  // Elementary-stream outputs and file events.
  HRESULT ConnectToMpeg2TSDemux(CComPtr<IPin>& pin);
  HRESULT LoadMpeg2TSDumx();
  HRESULT CreateVideoOutputPin(IPin** ppPin);
  HRESULT CreateAudioOutputPin(IPin** ppPin);
  HRESULT InsertInfiniteTee(CComPtr<IPin>& pin, CComPtr<IBaseFilter>& tee);
  HRESULT ConnectVideoEsCallback(CComPtr<IPin>& pin);
  HRESULT ConnectAudioEsCallback(CComPtr<IPin>& pin);
  HRESULT LoadEsCallbackFilter(CComPtr<IPin>& pin, CComPtr<IBaseFilter>& callbackFilter);
  HRESULT ConnectNullRenderer(CComPtr<IPin>& pin);
  static int32_t CALLBACK VideoEsCallback(VLQ_CALLBACK_MEDIA_FORMAT format, BYTE* data, int32_t length,
                                          int64_t time, void* context);
  static int32_t CALLBACK AudioEsCallback(VLQ_CALLBACK_MEDIA_FORMAT format, BYTE* data, int32_t length,
                                          int64_t time, void* context);
  static LONG CALLBACK ForwardFileEvent(LPCWSTR fileName, LPVOID context);
  // Stores (or, with null, clears) the elementary-stream callbacks; once
  // it returns no call goes to the callbacks it replaced.
  void SetEsCallbacks(const VLQ_REC_ES_CALLBACK_INFO* info);

  // Sends a video encoder's parameter rows and applies them.
  HRESULT SetEncoderParameters(const EncoderEntry& encoder);
  void GetDefaultGopLength(DWORD* pdwGopLength);
  void GetAspectRatio(DWORD* pdwX, DWORD* pdwY);

  // MPEG-2, audio-encoder and multiplexer settings.
  HRESULT ActualSetMPEG2VideoEncoderParameters();
  HRESULT ActualSetMPEG2AudioEncoderParameters();
  HRESULT ActualSetAACAudioEncoderParameters();
  HRESULT ActualSetMP4MuxParamters();
  HRESULT ActualSetTSMuxParamters();
  HRESULT ActualSetMPEG2MuxParamters();

  // Ends the running graph's streams before a stop: lets the push source
  // deliver what it queued, sends end-of-stream downstream of its pins and
  // waits a while for the renderers, so the encoders and multiplexers
  // write out what they hold.
  HRESULT EndStreams();
  // How long a stop lets the streams end before it stops the graph under
  // them (milliseconds): well past what the end of the streams takes by
  // itself (up to two seconds of queue and five of completion).
  DWORD m_dwStreamEndTimeoutMs = 15000;

 private:
  // The encoded stream of one branch of the MP4 and TS graphs: a tee and
  // the callback branch when its callback is set, then the tee's next free
  // output pin continues.
  HRESULT EsBranch(CComPtr<IPin>& pin, bool video);
  // The raw-input branches of the MP4 and TS graphs; `toMux` ends a branch.
  HRESULT RawBranches(HRESULT (CEncoderGraph::*toMux)(CComPtr<IPin>&, BOOL), CComPtr<IPin>& last);
  // Releases the push source with both input locks held, video first.
  void ReleasePushSource();
  void ReleaseStreamGraph(CComPtr<IBaseFilter>& mux, CComPtr<IBaseFilter>* writer);
  // Keeps the paused bit in step with a pause request that succeeded.
  HRESULT MarkPaused(HRESULT hr, int iDoPause);
  HRESULT StopContainer(const ContainerSteps& steps);
  // Lets the push source go and ends the streams (the stop's drain).
  void DrainStreams();
  // Creates the profile library and fills the Windows Media settings with
  // their defaults; the destructor frees the library.
  void InitWmvSettings();
  void FreeWmvSettings();

  DWORD m_dwHwCaps = 0;
  DWORD m_dwMpegAudioBitrate = 7;
  DWORD m_dwMpeg2VideoBitrate = 0;
  DWORD m_dwH265BFrameCount = 0;
  DWORD m_dwH265DeviceType = 0;
  DWORD m_WmvVideoSettings[5] = {};  // codec, key-frame spacing, quality, rate control, bit rate
  DWORD m_WmvAudioSettings[3] = {};  // codec, mode, format
  // Filled from the profile library: the codec lists once, the format list
  // anew on each listing.
  std::vector<WmvListEntry> m_WmvVideoCodecs;
  std::vector<WmvListEntry> m_WmvAudioCodecs;
  std::vector<WmvListEntry> m_WmvAudioFormats;
  CMsProfileLib* m_pASFProfileUtl = nullptr;
  CompressorInfo m_AviVideoCompressor = {};
  CompressorInfo m_AviAudioCompressor = {};
  WCHAR m_wszFileName[VLQ_REC_MAX_PATH] = {};
  DWORD m_dwFileSizeLimit = 4096;
  DWORD m_dwFileDuration = 0xFFFFFFFF;

  // Filters of the running graph.
  CComPtr<IBaseFilter> m_spMpeg2VideoEncoder;
  CComPtr<IBaseFilter> m_spMpegAudioEncoder;
  CComPtr<IBaseFilter> m_spMpeg2Mux;
  CComPtr<IBaseFilter> m_spH264VideoEncoder;
  CComPtr<IBaseFilter> m_spMP4Mux;
  CComPtr<IBaseFilter> m_spFileWriter;
  CComPtr<IBaseFilter> m_spWMASFWriter;
  CComPtr<IBaseFilter> m_spVideoCompressor;
  CComPtr<IBaseFilter> m_spAviMux;
  CComPtr<IBaseFilter> m_spACMWrapper;
  CComPtr<IBaseFilter> m_spAudioCompressor;
  CComPtr<IBaseFilter> m_spMPEG2TSDemux;
  CComPtr<IPin> m_spDemuxAudioPin;
  CComPtr<IPin> m_spDemuxVideoPin;

  CCritSec* m_pStateLock = nullptr;

  VLQ_REC_ES_CALLBACK_INFO m_EsCallbackInfo = {};
  // Held while a callback of that stream runs and while the record changes.
  CCritSec m_VideoEsLock;
  CCritSec m_AudioEsLock;
  // The thread of a stop asked for inside the event callback. One that
  // deletes the graph outlives it: it is parked and joined later.
  void DeferredStop();
  bool StartDeferredStop();
  CCritSec m_DeferredStopLock;
  std::unique_ptr<CWorkerThread> m_pDeferredStop;
  bool m_bDeferredDone = false;  // the deferred stop has stopped the recording
  bool m_bDeleteWhenStopped = false;
};

// True when the volume that holds `path` reports the file system "NTFS".
bool IsNtfsVolume(LPCWSTR path);

}  // namespace VelkEncoderAPI
