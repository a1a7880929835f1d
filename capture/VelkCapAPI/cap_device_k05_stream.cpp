// The K05 family's hardware stream: the on-board encoder's transport stream
// through the callback filters into a recording object (TS or MP4 file, or
// its elementary streams), or as it is to the application.
#include <atlbase.h>
#include <ks.h>
#include <ksmedia.h>

#include <atomic>

#include "cap_device_k05.h"
#include "cap_log_file.h"
#include "mpeg_ts.h"
#include "nal_types.h"
#include "nal_units.h"
#include "vlqcallback.h"

namespace VelkCapAPI {

namespace {

// Request bits of HwCaptureInfo::dwCaptureType. A file bit and the raw stream can go together:
// 0x01000004 records a TS file and also hands the stream to the application.
constexpr DWORD kVideoES = 0x00000002;
constexpr DWORD kMainStream = 0x00000004;
constexpr DWORD kAudioES = 0x00000008;
constexpr DWORD kTsFile = 0x01000000;
constexpr DWORD kMp4File = 0x02000000;
constexpr DWORD kKnownBits = kVideoES | kMainStream | kAudioES | kTsFile | kMp4File;

// Only number the log lines of the callbacks.
std::atomic<int> g_iCaptureVideoCalls{0};
std::atomic<int> g_iVideoESCalls{0};
std::atomic<int> g_iAudioESCalls{0};

// The application's callbacks: the format value {stream kind, none}.
void CallApplication(void* lpCallback, int32_t kind, const VLQ_REC_ES_CALLBACK_DATA& data, void* lpUserData) {
  // A stream kind requested without a callback is dropped here, block by block, and the stream
  // runs on.
  if (!lpCallback) return;
  reinterpret_cast<VLQ_MEDIA_SAMPLE_CALLBACK>(lpCallback)(VLQ_CALLBACK_MEDIA_FORMAT{kind, nullptr}, data.lpData,
                                                          static_cast<int32_t>(data.dwDataLength), data.tRefTime,
                                                          lpUserData);
}

using velkbits::kTsPacketSize;

// A packet that begins a video PES; *pbKey when its first bytes hold a
// sequence parameter set (H.264 NAL type 7).
bool BeginsVideoPes(const BYTE* packet, bool* pbKey) {
  *pbKey = false;
  // Only a packet with the unit-start flag can open a PES, so continuation packets of a frame
  // leave here at once.
  if (!velkbits::TsUnitStart(packet)) return false;
  size_t cb = 0;
  const BYTE* p = velkbits::TsPayload(packet, &cb);
  velkbits::PesStart pes;
  // Stream ids 0xE0 to 0xEF are video; audio and table packets return false and so never end a
  // frame in CHwStreamFeed::Push.
  if (!p || !velkbits::ReadPesStart(p, cb, &pes) || !pes.header_size || (pes.stream_id & 0xF0) != 0xE0) return false;
  // The PES header fills the whole packet, so no NAL unit can be examined: the frame start counts,
  // but not as a key frame.
  if (pes.header_size >= cb) return true;
  // Only this one packet is scanned, so a parameter set that begins in a later packet of the frame
  // does not make it a key frame.
  velkbits::CNalScanner nals(p + pes.header_size, cb - pes.header_size);
  velkbits::NalUnit nal;
  while (nals.Next(&nal)) {
    if (velkbits::H264NalType(p[pes.header_size + nal.begin]) == velkbits::h264nal::kSps) {
      *pbKey = true;
      break;
    }
  }
  return true;
}

}  // namespace

// ---- the recording object's feed ----------------------------------------------------

void CCapDeviceK05::CHwStreamFeed::Reset() {
  // All four members go together: held packets of an earlier stream would otherwise be put out
  // ahead of the new one, and raw mode, once entered, ends only here.
  m_held.clear();
  m_out.clear();
  m_bStarted = false;
  m_bRaw = false;
}

// Sorts a block packet by packet into what can go out now and what must wait. The returned vector
// is the member m_out, so its bytes last only until the next Push or Reset. An empty result is
// normal while a frame is still incomplete.
const std::vector<BYTE>& CCapDeviceK05::CHwStreamFeed::Push(const BYTE* pbData, size_t cbData) {
  m_out.clear();
  // Frame detection needs whole packets in each block. At 188 bytes a packet, 564 bytes are three
  // packets, while 600 leave a remainder of 36 and switch the feed to raw.
  if (!m_bRaw && cbData % kTsPacketSize != 0) m_bRaw = true;
  // Every packet must also begin with the sync byte; one mismatch makes the whole block raw before
  // any packet of it is sorted.
  for (size_t at = 0; !m_bRaw && at < cbData; at += kTsPacketSize)
    if (pbData[at] != velkbits::kTsSyncByte) m_bRaw = true;
  if (m_bRaw) {
    // The held packets arrived earlier, so they go out before this block to keep the byte order.
    m_out.insert(m_out.end(), m_held.begin(), m_held.end());
    m_held.clear();
    m_out.insert(m_out.end(), pbData, pbData + cbData);
    return m_out;
  }
  for (size_t at = 0; at < cbData; at += kTsPacketSize) {
    const BYTE* packet = pbData + at;
    bool key = false;
    // A new video PES proves that the frame before it is complete. For a started feed and a block
    // of A1, A2, B1, where A1 and B1 begin frames, B1 puts out A1 and A2 (376 bytes) and is then
    // held itself.
    if (BeginsVideoPes(packet, &key)) {
      if (m_bStarted) {
        m_out.insert(m_out.end(), m_held.begin(), m_held.end());
      } else if (key) {
        m_bStarted = true;
      }
      // Clearing is right in both cases: the held packets have just been copied to m_out, or the
      // feed has not started and holds nothing.
      m_held.clear();
    }
    // Once started, packets of every kind are held, so audio and tables between two frame starts
    // keep their place in the stream. Before the start they are dropped.
    if (m_bStarted) m_held.insert(m_held.end(), packet, packet + kTsPacketSize);
  }
  return m_out;
}

// ---- callback filters -----------------------------------------------------------

HRESULT CCapDeviceK05::HwCaptureDataCallbackStart(IBaseFilter* pFilter, void* lpCallback, void* lpContext) {
  if (!pFilter) return E_POINTER;
  CComPtr<IVelkCodecControl> control;
  HRESULT hr = pFilter->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  if (!control) return E_NOINTERFACE;
  // SetCallback reports success as 0, which is turned into an HRESULT here so that callers can use
  // FAILED.
  return control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA, lpCallback, lpContext) == 0 ? S_OK : E_FAIL;
}

// Returns once no callback of the filter runs any more.
void CCapDeviceK05::HwCaptureDataCallbackStop(IBaseFilter* pFilter) {
  // A filter that was never created is accepted, so the stop paths can call this without checking
  // the graph.
  if (!pFilter) return;
  CComPtr<IVelkCodecControl> control;
  if (FAILED(pFilter->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control))) || !control) return;
  control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA, nullptr, nullptr);
}

// ---- start and stop -----------------------------------------------------------------

LONG CCapDeviceK05::IsValidHwCaptureInfo(const HwCaptureInfo& info) {
  const DWORD type = info.dwCaptureType;
  // Unknown bits are refused rather than ignored. A value of 0 passes and starts neither a
  // recorder nor a callback.
  if (type & ~kKnownBits) return CAP_EC_INVALID_PARAM;
  // One recording object writes one container, so the two file types exclude each other.
  if ((type & kTsFile) && (type & kMp4File)) return CAP_EC_INVALID_PARAM;
  // The raw stream and the video elementary stream would share lpMainCallback; audio is refused
  // beside the raw stream as well. For example, 0x0A (video and audio) is valid and 0x06 is not.
  if ((type & kMainStream) && (type & (kVideoES | kAudioES))) return CAP_EC_INVALID_PARAM;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK05::HwCaptureStreamStart(HwCaptureInfo* pInfo) {
  // The lock is held while callbacks are disconnected, which waits for a running one to return.
  // The static callbacks below therefore must not take m_hMutex.
  velk::CMutexLock lock(m_hMutex, INFINITE);
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pInfo || pInfo->dwVersion != 1 || IsValidHwCaptureInfo(*pInfo) != CAP_EC_SUCCESS) return CAP_EC_INVALID_PARAM;
  // The stream running now ends before its callbacks' record changes.
  EndRunningRecord();
  // DeliverElementaryStream reads this record without a lock, which is why the old stream has to
  // be finished first.
  m_HwCaptureInfo = *pInfo;
  const HRESULT hr = HwStartCaptureStream();
  // Only the out-of-resource code keeps its identity; other failures reach the caller as
  // CAP_EC_UNKNOWN_ERROR.
  if (FAILED(hr)) return hr == CAP_EC_OUT_OF_RESOURCE ? CAP_EC_OUT_OF_RESOURCE : CAP_EC_UNKNOWN_ERROR;
  m_dwRunMode = RUNMODE_HWSTREAM;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK05::HwCaptureStreamStop() {
  velk::CMutexLock lock(m_hMutex, INFINITE);
  if (m_dwRunMode != RUNMODE_HWSTREAM) return CAP_EC_ERROR_STATE;
  if (FAILED(HwStopCaptureStream())) return CAP_EC_UNKNOWN_ERROR;
  m_dwRunMode = RUNMODE_PREVIEW;
  return CAP_EC_SUCCESS;
}

void CCapDeviceK05::EndRunningRecord() {
  // A running row stands for a software recording, and it is tested before the record mode, so
  // StopRecord handles it even if the hardware stream was started earlier.
  if (Recording().RunningRow()) {
    // A software recording (TS included) is completed and its object
    // deleted; the stream gets an object of its own.
    StopRecord();
  } else if (Recording().RecordMode() == RECORDMODE_HWSTREAM) {
    // Both filters are disconnected before VelkRECStop, so CaptureVideo cannot push a block into a
    // recorder that is being stopped.
    HwCaptureDataCallbackStop(m_spEncoderSdkCallbackFilter);
    HwCaptureDataCallbackStop(m_spStreamCallbackFilter);
    if (VLQ_REC_HANDLE recorder = Recording().Recorder()) VelkRECStop(recorder);
  }
  Recording().SetRecordMode(RECORDMODE_NONE);
}

HRESULT CCapDeviceK05::HwStartCaptureStream() {
  // After HwCaptureStreamStart this second call finds nothing left to end; it keeps the rule for
  // any other caller.
  EndRunningRecord();
  BOOL started = FALSE;
  const LONG result = HwCaptureStreamInitialize(&started);
  if (result != CAP_EC_SUCCESS) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK05] [HwStartCaptureStream] [CAll] HwCaptureStreamInitialize =%d",
             result);
    return result;
  }
  Recording().SetRecordMode(RECORDMODE_HWSTREAM);
  HRESULT hr = S_OK;
  // started stays FALSE when only the raw stream was requested; the recorder was not started then
  // and must not be fed.
  if (started) {
    // The feed is reset before the callback is attached, because from then on CaptureVideo uses it
    // on the filter's side without a lock.
    m_HwStreamFeed.Reset();
    // The typed pointer picks the static overload; CaptureVideo also names the base class's
    // functions through the using declaration.
    VLQ_MEDIA_SAMPLE_CALLBACK feed = &CCapDeviceK05::CaptureVideo;
    hr = HwCaptureDataCallbackStart(m_spEncoderSdkCallbackFilter, reinterpret_cast<void*>(feed), this);
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK05] [HwStartCaptureStream] [CAll] HwCaptureDataCallbackStart =%d",
           hr);
  return hr;
}

HRESULT CCapDeviceK05::HwStopCaptureStream() {
  // The callbacks end before the object they feed goes away. A software
  // recording started over the stream is left to its own stop.
  HwCaptureDataCallbackStop(m_spEncoderSdkCallbackFilter);
  HwCaptureDataCallbackStop(m_spStreamCallbackFilter);
  // Deleting the recorder here while a software recording runs would take away the object that
  // recording writes to.
  if (!Recording().RunningRow()) {
    Recording().DeleteRecorder();
    Recording().SetRecordMode(RECORDMODE_NONE);
  }
  return S_OK;
}

LONG CCapDeviceK05::HwCaptureStreamInitialize(BOOL* pbStarted) {
  *pbStarted = FALSE;
  m_dwHwStreamType = 0;
  const HwCaptureInfo& info = m_HwCaptureInfo;
  // The recorder is created for every request, even a raw-only one, so a failure here refuses that
  // as well.
  const LONG created = Recording().CreateRecorder();
  if (created != 0 || !Recording().Recorder()) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK05] [HwCaptureStreamInitialize] [CAll] VelkRCCreateObject=%d ", created);
    return CAP_EC_OUT_OF_RESOURCE;
  }
  VLQ_REC_HANDLE recorder = Recording().Recorder();
  // The stream itself goes to the application through the first callback
  // filter, as an MPEG-2 transport stream (kind 16), once the rest has
  // started.
  auto startMain = [&] {
    if (info.dwCaptureType & kMainStream)
      HwCaptureDataCallbackStart(m_spStreamCallbackFilter, info.lpMainCallback, info.lpMainCallbackUserData);
  };
  // Without the raw-stream bit nothing is left of 0x4, so the recorder is not configured;
  // 0x01000004 leaves 0x01000000 and goes on to the file set-up.
  if (!(info.dwCaptureType & ~kMainStream)) {
    startMain();
    return CAP_EC_SUCCESS;
  }
  WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK05] [HwCaptureStreamInitialize] [Enter] ");

  const bool file = (info.dwCaptureType & (kTsFile | kMp4File)) != 0;
  // With no file bit the container is MP4 too, but the output then goes to the elementary-stream
  // callbacks set below.
  const DWORD container = (info.dwCaptureType & kTsFile) ? VLQ_REC_OUTPUTTYPE_TS : VLQ_REC_OUTPUTTYPE_MP4;
  if (file) m_dwHwStreamType = (info.dwCaptureType & kTsFile) ? 2 : 1;
  LONG r = VelkRECSetConfiguration(recorder, VLQ_REC_INPUTTYPE_HWSTREAM, container);
  if (r != 0) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK05] [HwCaptureStreamInitialize] [CAll] VelkRCSetConfiguration=%d ", r);
    return CAP_EC_INVALID_PARAM;
  }
  if (file) {
    // A null file name fails here without a call to the recorder.
    r = info.lpFileName ? VelkRECSetOutputProperty(recorder, VLQ_REC_OUTPUTINFO_FILENAME,
                                                   const_cast<WCHAR*>(info.lpFileName))
                        : CAP_EC_INVALID_PARAM;
    if (r != 0) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK05] [HwCaptureStreamInitialize] [CAll] RC_DUMPINFO_FILENAME=%d ", r);
      return CAP_EC_INVALID_PARAM;
    }
  } else {
    // Callbacks stay null for the kinds not requested. The user data is this object, not the
    // application's, since DeliverElementaryStream looks up the application's callback in
    // m_HwCaptureInfo. With a file bit this branch is skipped and the elementary-stream bits have
    // no effect.
    VLQ_REC_ES_CALLBACK_INFO es = {1, nullptr, nullptr, nullptr, nullptr};
    if (info.dwCaptureType & kVideoES) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK05] [HwCaptureStreamInitialize] [Set] CaptureVideoES ");
      es.lpVideoCallback = &CaptureVideoES;
      es.lpVideoCallbackUserData = this;
    }
    if (info.dwCaptureType & kAudioES) {
      es.lpAudioCallback = &CaptureAudioES;
      es.lpAudioCallbackUserData = this;
    }
    r = VelkRECSetOutputProperty(recorder, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &es);
    if (r != 0) {
      WriteLog(LOG_LEVEL_WARN,
               u"[WARN] [CCapDeviceK05] [HwCaptureStreamInitialize] [CAll] VLQ_REC_OUTPUTINFO_CALLBACK_ES=%d ", r);
      return CAP_EC_INVALID_PARAM;
    }
  }
  VLQ_REC_EVENT_CALLBACK_INFO events = {1, reinterpret_cast<VLQ_REC_EVENT_CALLBACK>(m_lpEventCallback),
                                        m_lpEventUserData};
  // Events are optional: a failure is logged and the recording still starts.
  r = VelkRECSetEventCallback(recorder, &events);
  if (r != 0)
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [RecordInitialize] [CAll] VelkRECSetEventCallback=%d ", r);
  r = VelkRECStart(recorder);
  if (r != 0) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK05] [HwCaptureStreamInitialize] [CAll] VelkRCStart=%d ", r);
    return CAP_EC_UNKNOWN_ERROR;
  }
  *pbStarted = TRUE;
  // The raw stream is attached last, so a failed recorder start leaves no callback to the
  // application behind.
  startMain();
  return CAP_EC_SUCCESS;
}

void CCapDeviceK05::StopCaptureCallbacks() {
  // The hardware callbacks end before the base class stops its own; either call does nothing if
  // its filter does not exist.
  HwCaptureDataCallbackStop(m_spEncoderSdkCallbackFilter);
  HwCaptureDataCallbackStop(m_spStreamCallbackFilter);
  CCaptureDeviceGraph::StopCaptureCallbacks();
}

// ---- callbacks ---------------------------------------------------------------------

int32_t CALLBACK CCapDeviceK05::CaptureVideo(VLQ_CALLBACK_MEDIA_FORMAT, BYTE* pbData, int32_t lLength, int64_t llTime,
                                             void* lpContext) {
  auto* self = static_cast<CCapDeviceK05*>(lpContext);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK05] [CaptureVideo] [ENTER]");
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK05] [CaptureVideo] [Input Value] apDataEx.llRefTime = %d",
           static_cast<int>(llTime));
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK05] [CaptureVideo] [CallBack] ##########%d",
           g_iCaptureVideoCalls.fetch_add(1, std::memory_order_relaxed));
  VLQ_REC_HANDLE recorder = self ? self->Recording().Recorder() : nullptr;
  // Blocks arriving while no recorder exists are skipped; the return value is 1 on every path.
  if (!pbData || lLength <= 0 || !recorder) return 1;
  const std::vector<BYTE>& feed = self->m_HwStreamFeed.Push(pbData, static_cast<size_t>(lLength));
  if (feed.empty()) return 1;
  // The sample points straight into the feed's buffer without a copy, so it must not be used after
  // the next Push.
  VLQ_REC_SAMPLE sample = {1, VLQ_REC_INPUTTYPE_HWSTREAM, 0, static_cast<DWORD>(feed.size()), 0,
                           const_cast<BYTE*>(feed.data())};
  VelkRECProcessInput(recorder, &sample);
  return 1;
}

// One elementary-stream block of the recording object to the application's
// main (video) or secondary (audio) callback.
void CCapDeviceK05::DeliverElementaryStream(VLQ_REC_ES_CALLBACK_DATA* pData, BOOL bVideo) {
  if (!pData) return;
  auto* self = static_cast<CCapDeviceK05*>(pData->lpCallbackUserData);
  const char16_t* name = bVideo ? u"CaptureVideoES" : u"CaptureAudioES";
  std::atomic<int>& calls = bVideo ? g_iVideoESCalls : g_iAudioESCalls;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK05] [%s] [ENTER]", name);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK05] [%s] [Input Value] pCallbackInfo->tRefTime = %lld", name,
           static_cast<long long>(pData->tRefTime));
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK05] [%s] [CallBack] ##########%d", name,
           calls.fetch_add(1, std::memory_order_relaxed));
  // The user data is the device object set in HwCaptureStreamInitialize; without it there is no
  // record to take a callback from.
  if (!self) return;
  const HwCaptureInfo& info = self->m_HwCaptureInfo;
  if (bVideo)
    CallApplication(info.lpMainCallback, VLQ_STREAM_KIND_H264, *pData, info.lpMainCallbackUserData);
  else
    CallApplication(info.lpSecondaryCallback, VLQ_STREAM_KIND_AAC, *pData, info.lpSecondaryCallbackUserData);
}

// The recorder's callback type has no stream kind, so two thin entry points supply it as the flag.
void CALLBACK CCapDeviceK05::CaptureVideoES(VLQ_REC_ES_CALLBACK_DATA* pData) { DeliverElementaryStream(pData, TRUE); }

void CALLBACK CCapDeviceK05::CaptureAudioES(VLQ_REC_ES_CALLBACK_DATA* pData) { DeliverElementaryStream(pData, FALSE); }

}  // namespace VelkCapAPI
