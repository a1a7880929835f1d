// Sample callbacks: frames from the video processor's capture, audio from
// the audio processor's callback, each handed to the recording object and
// the application's audio callback, with delivery resampling.
#include "capture_device_graph.h"

#include <algorithm>
#include <atomic>

#include "cap_log_file.h"
#include "vlqaprcs.h"

namespace VelkCapAPI {

using velk::CMutexLock;

namespace {

// The capture object whose audio this thread is delivering (a slot cannot
// change from inside its own callback).
thread_local const CCaptureDeviceGraph* t_pDelivering = nullptr;

// The count is shared by all capture objects in the process and goes only into CaptureVideo's log
// line; it is atomic because pictures of two graphs can arrive on different threads.
std::atomic<int> g_videoFrameCounter{0};

}  // namespace

// The recording's frames come from the callback branch's processor when the
// graph has one, so that they never take the place of an application's
// frame capture on the preview's processor (a capture of the same kind
// replaces the one before).
IVelkCapture* CCaptureDeviceGraph::RecordingCapture() const {
  // The raw pointer carries no reference of its own, so it is good only as long as the member it
  // came from holds the interface.
  return m_spIVelkCaptureForCallback ? m_spIVelkCaptureForCallback.p : m_spIVelkCapture.p;
}

// Starts the recording's own captures, pictures first and audio second. SetupAudio must have run
// before, because it leaves the rate the recording declared in m_RecAudio.dwRate. If the audio
// slot fails, the picture capture stays on until StopCaptureCallbacks ends it.
HRESULT CCaptureDeviceGraph::CaptureDataCallbackStart(BOOL bRGB24) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureDataCallbackStart] [Enter]");
  if (m_bVideoPresent) {
    IVelkCapture* capture = RecordingCapture();
    if (!capture) return CAP_EC_UNKNOWN_ERROR;
    // The second value is the capture kind, 7 for RGB24 pictures and 3 otherwise;
    // StopCaptureCallbacks has to name the same two numbers to end it.
    VideoCaptureInfo info = {1, bRGB24 ? 7u : 3u, TRUE, 0, 0, nullptr,
                             reinterpret_cast<void*>(&CCaptureDeviceGraph::CaptureVideo), this};
    VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO callbackInfo = {};
    callbackInfo.dwVersion = 1;
    callbackInfo.lCapNumPerSec = -1;
    callbackInfo.lpEventCallback = &CCaptureDeviceGraph::ProcessorEventCallback;
    callbackInfo.lpContext = this;
    WriteLog(LOG_LEVEL_DEBUG,
             u"[DEBUG] [CCaptureDeviceGraph] [CaptureDataCallbackStart] [Input Value] VideoCaptureInfo.lCallbackUserData = 0x%8x",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    WriteLog(LOG_LEVEL_DEBUG, capture == m_spIVelkCapture.p
                                  ? u"[DEBUG] [CCaptureDeviceGraph] [CaptureDataCallbackStart] [Call] m_spIVelkCapture->CaptureVideoSequenceStart"
                                  : u"[DEBUG] [CCaptureDeviceGraph] [CaptureDataCallbackStart] [Call] m_spIVelkCaptureForCallback->CaptureVideoSequenceStart");
    const HRESULT hr = capture->CaptureVideoSequenceStart(info, &callbackInfo);
    if (FAILED(hr)) {
      WriteLog(LOG_LEVEL_DEBUG,
               u"[DEBUG] [CCaptureDeviceGraph] [CaptureDataCallbackStart] [Failed] CaptureVideoSequenceStart is failed, hr = 0x%08x",
               static_cast<unsigned>(hr));
      return CAP_EC_UNKNOWN_ERROR;
    }
    // Index 2 stands for this callback capture. ProcessorEventCallback maps its save types to 0,
    // 1, 3 and 4, so no event from the processor clears this flag.
    m_bCaptureKind[2] = TRUE;
  }
  if (m_bAudioPresent && m_Recording.AudioRecordEnabled()) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureDataCallbackStart] [Call] CaptureAudioSampleStart");
    // The slot's own rate is passed back in by value, which lets StartAudioSlot build the
    // resampler for it. A stop or a failed tap resets the slot and the rate with it, so each
    // recording needs the rate set again by SetupAudio.
    const LONG result = StartAudioSlot(m_RecAudio, &CCaptureDeviceGraph::CaptureAudio, this, m_RecAudio.dwRate);
    if (result != CAP_EC_SUCCESS) {
      WriteLog(LOG_LEVEL_DEBUG,
               u"[DEBUG] [CCaptureDeviceGraph] [CaptureDataCallbackStart] [Failed] CaptureAudioSampleStart is failed, hr = 0x%08x",
               static_cast<unsigned>(result));
      return result;
    }
  }
  return S_OK;
}

void CCaptureDeviceGraph::StopCaptureCallbacks() {
  // Only the recording's own captures end: the application's frame and
  // audio callbacks go on.
  if (IVelkCapture* capture = RecordingCapture()) {
    // The kind that was started is not remembered, so both are stopped.
    capture->CaptureVideoSequenceStop(3, 0);
    capture->CaptureVideoSequenceStop(7, 0);
  }
  m_Recording.PicturesEnded();
  // Audio is stopped after the pictures, so blocks can still arrive in between; once
  // m_bPicturesEnded is set, KeepToPictures cuts them at the end of the last picture.
  StopAudioSlot(m_RecAudio);
}

LONG CCaptureDeviceGraph::CaptureAudioSampleStart(void* lpCallback, void* lCallbackUserData) {
  // The sampling rate is taken at the start: a later SetAudioCallbackInfo changes nothing for a
  // callback already running, only for the next start.
  const LONG result = StartAudioSlot(m_AppAudio, reinterpret_cast<CAP_AUDIO_SAMPLE_CALLBACK>(lpCallback),
                                     lCallbackUserData, m_dwCallbackSamplingRate);
  // Read from the slot and not from the result, so a start refused by the checks leaves the flag
  // in step with the callback that is still in place.
  m_bResampleAudio = m_AppAudio.pResampler != nullptr;
  return result;
}

BOOL CCaptureDeviceGraph::IsDeliveringAudio() const {
  // True only on the thread that is inside this object's delivery; another thread, or another
  // graph's delivery on this thread, gives false.
  return t_pDelivering == this;
}

LONG CCaptureDeviceGraph::CaptureAudioSampleStop() {
  // From inside the audio callback the stop would wait for itself.
  if (IsDeliveringAudio()) return CAP_EC_ERROR_STATE;
  CMutexLock lock(m_hMutex, INFINITE);
  if (HasAudioSource() == 0) return CAP_EC_UNSUPPORTED;
  if (m_dwRunMode == RUNMODE_NULL) {
    // No graph: nothing can call back; forget the callback.
    CAutoLock g(&m_AudioDeliveryLock);
    m_AppAudio = AudioSlot();
    m_bResampleAudio = FALSE;
    // The callback is already forgotten at this point, although the caller gets an error state.
    return CAP_EC_ERROR_STATE;
  }
  // In this mode the call ends the capture to file, and the application's slot is not touched
  // here.
  if (m_dwRunMode == RUNMODE_AUDIOCAPTURE)
    return SUCCEEDED(StopAudioCaptureToFile()) ? CAP_EC_SUCCESS : CAP_EC_UNKNOWN_ERROR;
  if (!m_spAudioProcessor) return CAP_EC_UNKNOWN_ERROR;
  const LONG result = StopAudioSlot(m_AppAudio);
  m_bResampleAudio = FALSE;
  return result;
}

// dwRecordType carries a sampling rate in this structure. 0 asks for the card's own rate, without
// resampling. The stored value is also what RecordAudioRate falls back to when an encoder record
// names no rate.
LONG CCaptureDeviceGraph::SetAudioCallbackInfo(AudioCallbackInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  switch (pInfo->dwRecordType) {
    case 0: case 32000: case 44100: case 48000:
      m_dwCallbackSamplingRate = pInfo->dwRecordType;
      return CAP_EC_SUCCESS;
    default:
      return CAP_EC_INVALID_PARAM;
  }
}

LONG CCaptureDeviceGraph::GetAudioCallbackInfo(AudioCallbackInfo* pInfo) {
  // The caller fills in dwVersion before the call, for reading as well as for setting.
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  pInfo->dwRecordType = m_dwCallbackSamplingRate;
  return CAP_EC_SUCCESS;
}

// Checks first; then the slot's callback and resampler change while no
// block is being delivered, and the tap is registered.
LONG CCaptureDeviceGraph::StartAudioSlot(AudioSlot& slot, CAP_AUDIO_SAMPLE_CALLBACK lpCallback, void* lpUserData,
                                         DWORD dwRate) {
  // Assigning a slot from inside its own callback would free the resampler and the buffer that
  // DeliverAudio is still using, so the delivering thread is turned away before anything changes.
  if (IsDeliveringAudio()) return CAP_EC_ERROR_STATE;
  if (HasAudioSource() == 0) return CAP_EC_UNSUPPORTED;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spAudioProcessor) return CAP_EC_UNKNOWN_ERROR;

  std::unique_ptr<CAudioResampler> resampler;
  std::vector<BYTE> buffer;
  if (dwRate != 0) {
    VLQ_REC_INPUT_INFO card = {};
    // With a 48000 card and dwRate 44100 a resampler is made; with dwRate 48000 none is. If the
    // card's format cannot be read or its rate is 0, the start goes on and blocks are delivered
    // unconverted.
    if (GetRecordAudioFormat(&card) == S_OK && card.dwSamplingRate != 0 && card.dwSamplingRate != dwRate) {
      resampler = std::make_unique<CAudioResampler>(card.dwSamplingRate, dwRate);
      // Allocated before the lock is taken, so that a block being delivered does not wait for it.
      buffer.resize(kResampledAudioBytes);
    }
  }
  {
    CAutoLock g(&m_AudioDeliveryLock);
    slot.lpCallback = lpCallback;
    slot.lpUserData = lpUserData;
    slot.pResampler = std::move(resampler);
    slot.buffer = std::move(buffer);
    slot.dwRate = dwRate;
  }
  // The slot is filled before the tap is set, so the first block already finds its callback. The
  // delivery lock is released by now, since the processor's callback takes the same lock.
  const HRESULT hr = SetAudioTap(TRUE);
  if (hr != S_OK) {
    CAutoLock g(&m_AudioDeliveryLock);
    // Only this slot is emptied; the other slot keeps its callback. A positive code from the tap
    // is not a failure by FAILED, so it is turned into an error for the caller.
    slot = AudioSlot();
    return FAILED(hr) ? hr : CAP_EC_UNKNOWN_ERROR;
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::StopAudioSlot(AudioSlot& slot) {
  if (IsDeliveringAudio()) return CAP_EC_ERROR_STATE;
  bool idle;
  {
    CAutoLock g(&m_AudioDeliveryLock);
    slot = AudioSlot();
    // Both slots live on one tap, so the tap goes only when neither has a callback. Stopping the
    // recording while the application still listens ends here with success.
    idle = !m_AppAudio.lpCallback && !m_RecAudio.lpCallback;
  }
  if (!idle) return CAP_EC_SUCCESS;
  // Must run without m_AudioDeliveryLock: removal waits for a running callback, and that callback
  // may be waiting for this lock, so holding it here would lock both threads up.
  const HRESULT hr = SetAudioTap(FALSE);
  return SUCCEEDED(hr) ? CAP_EC_SUCCESS : hr;
}

HRESULT CCaptureDeviceGraph::SetAudioTap(BOOL bOn) {
  if (!m_spAudioProcessor) {
    m_bAudioTapSet = FALSE;
    // Without a processor there is nothing to remove, so switching off succeeds while switching on
    // fails.
    return bOn ? static_cast<HRESULT>(CAP_EC_UNKNOWN_ERROR) : S_OK;
  }
  CComPtr<IVelkCodecControl> control;
  HRESULT hr = m_spAudioProcessor->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  if (!control) return CAP_EC_UNKNOWN_ERROR;
  // The same registration again changes nothing; removal returns once a
  // running callback has ended.
  const int32_t rc = bOn ? control->SetCallback(VLQ_AUDIO_CALLBACK_DATA_EX,
                                                reinterpret_cast<void*>(&CCaptureDeviceGraph::AudioProcessAudioCallback), this)
                         : control->SetCallback(0, nullptr, nullptr);
  m_bAudioTapSet = bOn && rc == 0;
  return rc == 0 ? S_OK : static_cast<HRESULT>(rc);
}

// Sets the tap on the processor now held in m_spAudioProcessor for callbacks that are already in
// the slots. The slots keep their resamplers and rates, and with both slots empty nothing is
// registered.
HRESULT CCaptureDeviceGraph::ReattachAudioDelivery() {
  bool inUse;
  {
    CAutoLock g(&m_AudioDeliveryLock);
    inUse = m_AppAudio.lpCallback || m_RecAudio.lpCallback;
  }
  return inUse ? SetAudioTap(TRUE) : S_OK;
}

// The caller holds m_AudioDeliveryLock, which keeps the slot's callback, resampler and buffer in
// place for the whole call.
void CCaptureDeviceGraph::DeliverAudio(AudioSlot& slot, const CapAudioSampleData& data) {
  if (!slot.lpCallback) return;
  // Only the copy is changed, so the second slot still gets the block as the processor delivered
  // it.
  CapAudioSampleData out = data;
  if (slot.pResampler) {
    DWORD written = 0;
    // A block that cannot be converted is not delivered.
    if (FAILED(slot.pResampler->Resample(data.pbData, slot.buffer.data(), data.dwDataSize, &written)) || written == 0)
      return;
    // Converted audio lies in the slot's buffer and is overwritten by the next block; a callback
    // that wants to keep it has to copy it.
    out.pbData = slot.buffer.data();
    out.dwDataSize = written;
  }
  slot.lpCallback(out, slot.lpUserData);
}

void CALLBACK CCaptureDeviceGraph::AudioProcessAudioCallback(void* pRecord, void* lpContext) {
  auto* self = static_cast<CCaptureDeviceGraph*>(lpContext);
  auto* record = static_cast<VLQ_AUDIO_PRCS_DATA_EX*>(pRecord);
  if (!self || !record) return;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [AudioProcessAudioCallback] [ENTER]");
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [AudioProcessAudioCallback] [Input Value] dwDataSize = %d",
           record->dwDataSize);
  CapAudioSampleData data = {};
  data.nLineID = record->nLineID;
  data.dwDataSize = record->dwDataSize;
  data.pbData = record->pbData;
  data.bFixVideoLatency = record->bFixVideoLatency;
  data.llRefTime = record->llRefTime;
  data.llStartTime = record->llStartTime;
  data.llVideoLatency = record->llVideoLatency;
  data.pNewFormat = record->pNewFormat;
  if (data.pbData && data.dwDataSize) {
    // Held across both callbacks. A start or stop on another thread waits here for the block to
    // finish, so a slot's old callback is no longer running when StopAudioSlot returns.
    CAutoLock g(&self->m_AudioDeliveryLock);
    // Marks this thread, so that StartAudioSlot and StopAudioSlot called from either callback
    // return an error state and leave the slots alone.
    t_pDelivering = self;
    self->DeliverAudio(self->m_AppAudio, data);
    self->DeliverAudio(self->m_RecAudio, data);
    t_pDelivering = nullptr;
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [AudioProcessAudioCallback] [Exit]");
}

// The callback of the recording's slot. It runs inside the delivery lock, so the time spent in
// ProcessAudio also delays starts and stops of the application's callback.
void CALLBACK CCaptureDeviceGraph::CaptureAudio(CapAudioSampleData data, void* lpContext) {
  auto* self = static_cast<CCaptureDeviceGraph*>(lpContext);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureAudio] [Enter]");
  if (self) self->m_Recording.ProcessAudio(data);
}

// Returns 1 whether the picture was recorded or left out.
int32_t CALLBACK CCaptureDeviceGraph::CaptureVideo(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData, int32_t lLength,
                                                   int64_t llTime, void* lpContext) {
  auto* self = static_cast<CCaptureDeviceGraph*>(lpContext);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureVideo] [ENTER]");
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureVideo] [Input Value] apDataEx.llRefTime = %d",
           static_cast<int>(llTime));
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureVideo] [CallBack] ##########%d",
           g_videoFrameCounter.fetch_add(1));
  if (self) self->m_Recording.ProcessVideo(format, pbData, lLength, llTime);
  return 1;
}

// The recording part's samples: the handle is loaded once per sample.
void CCaptureRecording::ProcessAudio(const CapAudioSampleData& data) {
  VLQ_REC_HANDLE recorder = Recorder();
  if (!recorder) return;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureAudio] [Call] VelkRECProcessInput");
  VLQ_REC_SAMPLE sample = {1, VLQ_REC_INPUTTYPE_RAWAUDIO, data.llRefTime, data.dwDataSize, 0, data.pbData};
  // A held block is sent later by SendHeldAudio, so it must not be sent here as well.
  if (HoldForFirstPicture(sample)) return;
  // Held blocks are older than this one and go first, which keeps the audio in time order. With
  // nothing held the call does nothing.
  SendHeldAudio(recorder);
  if (!KeepToPictures(&sample)) return;
  VelkRECProcessInput(recorder, &sample);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureAudio] [Exit] VelkRECProcessInput");
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureAudio] [Exit]");
}

void CCaptureRecording::ProcessVideo(const VLQ_CALLBACK_VIDEO_FORMAT& format, BYTE* pbData, int32_t lLength,
                                     int64_t llTime) {
  VLQ_REC_HANDLE recorder = Recorder();
  if (!pbData || lLength <= 0 || !recorder) return;
  // A picture more than the recording's rate holds is left out.
  if (!m_FrameGrid.Place(&llTime)) return;
  if (m_FrameGrid.Active()) {
    // kNoPicture is found only before the first picture, so the start is stored once. The release
    // stores pair with the acquire loads on the audio side.
    if (m_llPicturesStart.load(std::memory_order_relaxed) == kNoPicture)
      m_llPicturesStart.store(llTime, std::memory_order_release);
    m_llPicturesEnd.store(m_FrameGrid.EndTime(), std::memory_order_release);
  }
  const int32_t width = format.dwWidth;
  // A negative height marks a top-down picture; only the number of lines matters here. A missing
  // stride is taken as two bytes a pixel, 3840 for a width of 1920.
  const int32_t height = format.dwHeight < 0 ? -format.dwHeight : format.dwHeight;
  int32_t stride = format.dwStride > 0 ? format.dwStride : width * 2;
  VLQ_REC_SAMPLE sample = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, llTime, static_cast<DWORD>(lLength),
                           static_cast<DWORD>(stride), pbData};
  const velk::RecordRow* row = RunningRow();
  if (CVideoScaler* scaler = m_pVideoScaler.get()) {
    if (m_bAviRGB24) {
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureVideo] [CallBack] RGB24 Not Support DownScale\n");
      return;
    }
    const LONG outStride = static_cast<LONG>(scaler->Width() * 2);
    // The lines the scaler is to read must all lie in the sample. The product is formed in 64
    // bits, so a large stride and height cannot overflow it.
    if (static_cast<int64_t>(stride) * height > lLength ||
        FAILED(scaler->Scale(width, height, pbData, m_ScaleBuffer.data(), stride, outStride)))
      return;  // a frame that cannot be scaled is dropped
    sample.lpData = m_ScaleBuffer.data();
    sample.dwStride = outStride;
    sample.dwLength = outStride * scaler->Height();
  } else if (row && row->dwMaxFrameHeight != 0 && static_cast<DWORD>(height) > row->dwMaxFrameHeight) {
    // The container takes the middle 1080 lines.
    const int64_t offset = static_cast<int64_t>((height - velk::kRecordCutHeight) / 2) * stride;
    // For a 1200-line picture with a stride of 3840, the cut starts 60 lines down at byte 230400
    // and takes 1080 lines, 4147200 bytes. If that range does not fit in the sample, the picture
    // goes on uncut.
    const int64_t length = static_cast<int64_t>(velk::kRecordCutHeight) * stride;
    if (offset + length <= lLength) {
      sample.lpData = pbData + offset;
      sample.dwLength = static_cast<DWORD>(length);
    }
  }
  VelkRECProcessInput(recorder, &sample);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureVideo] [CallBack] ###End deliver video data\n");
}

// Returns true when the block has been stored and the caller must not send it. Holding applies
// only with an active frame grid and a known byte rate, and ends with the first picture.
bool CCaptureRecording::HoldForFirstPicture(const VLQ_REC_SAMPLE& sample) {
  if (!m_FrameGrid.Active() || m_dwAudioBytesPerSecond == 0 || m_bAudioUntrimmed) return false;
  if (m_llPicturesStart.load(std::memory_order_acquire) != kNoPicture) return false;
  // At most one second is held, 192000 bytes for 48000 Hz, stereo, 16 bits. The block that would
  // exceed this switches trimming off until the next Setup, and the held blocks then go out whole.
  if (m_cbHeldAudio + sample.dwLength > m_dwAudioBytesPerSecond) {
    m_bAudioUntrimmed = true;
    return false;
  }
  // The bytes are copied because the sample points into memory that belongs to the delivery.
  m_HeldAudio.push_back({sample.llTimeStamp, std::vector<BYTE>(sample.lpData, sample.lpData + sample.dwLength)});
  m_cbHeldAudio += sample.dwLength;
  return true;
}

void CCaptureRecording::SendHeldAudio(VLQ_REC_HANDLE recorder) {
  for (HeldAudio& held : m_HeldAudio) {
    VLQ_REC_SAMPLE sample = {1, VLQ_REC_INPUTTYPE_RAWAUDIO, held.llTime, static_cast<DWORD>(held.bytes.size()), 0,
                             held.bytes.data()};
    // Each held block is trimmed against the first picture: one that ends before it is dropped,
    // one that spans it loses its beginning.
    if (KeepToPictures(&sample)) VelkRECProcessInput(recorder, &sample);
  }
  m_HeldAudio.clear();
  m_cbHeldAudio = 0;
}

// Cuts a block in place to the time span of the pictures, and returns false when nothing of it is
// left. Without a frame grid or byte rate, or with trimming switched off, the block passes
// unchanged.
bool CCaptureRecording::KeepToPictures(VLQ_REC_SAMPLE* pSample) const {
  if (!m_FrameGrid.Active() || m_dwAudioBytesPerSecond == 0 || m_bAudioUntrimmed) return true;
  const int64_t first = m_llPicturesStart.load(std::memory_order_acquire);
  if (first == kNoPicture) return false;
  constexpr int64_t kUnits = 10000000;  // 100 ns units a second
  const int64_t rate = m_dwAudioBytesPerSecond;
  const int64_t align = m_dwAudioBlockAlign;
  int64_t begin = 0, end = pSample->dwLength;
  // The cut is rounded up to a whole sample frame, since a cut inside one would swap bytes between
  // channels. At 176400 bytes a second and align 4, a block 100100 units early gives 1765 bytes,
  // rounded up to 1768.
  if (pSample->llTimeStamp < first)
    begin = ((first - pSample->llTimeStamp) * rate / kUnits + align - 1) / align * align;
  // The end is cut only after the pictures have stopped, as until then it moves with each picture.
  // It is rounded down: 50000 units at 176400 bytes a second give 882 bytes, cut to 880.
  if (m_bPicturesEnded.load(std::memory_order_acquire)) {
    const int64_t last = m_llPicturesEnd.load(std::memory_order_acquire);
    end = std::min(end, last <= pSample->llTimeStamp ? 0 : (last - pSample->llTimeStamp) * rate / kUnits / align * align);
  }
  if (begin >= end) return false;
  // Moved only after both cuts are worked out, because begin and end are counted from the block's
  // original time.
  pSample->llTimeStamp += begin * kUnits / rate;
  pSample->lpData += begin;
  pSample->dwLength = static_cast<DWORD>(end - begin);
  return true;
}

int32_t CALLBACK CCaptureDeviceGraph::ProcessorEventCallback(VLQ_VIDEOPROC_CAPTURE_EVENT* pEvent, void* lpContext) {
  auto* self = static_cast<CCaptureDeviceGraph*>(lpContext);
  if (!self || !pEvent || pEvent->dwVersion != 1) return 0;
  int flag;
  // Save types and flag indexes differ from 4 on, where 4 uses flag 3 and 5 uses flag 4.
  switch (pEvent->dwSaveType) {
    case 0: flag = 0; break;
    case 1: flag = 1; break;
    case 4: flag = 3; break;
    case 5: flag = 4; break;
    default: return 0;  // callbacks and recordings report nothing here
  }
  if (!self->m_bCaptureKind[flag]) return 0;
  // Cleared before the application's callback runs, so a flag set again from inside that callback
  // is not lost.
  if (pEvent->dwStatus != 0) self->m_bCaptureKind[flag] = FALSE;
  // FileWriterNotify takes the same mutex, so events from the two sources on different threads
  // reach the application one after the other.
  CMutexLock lock(self->m_hEventMutex, INFINITE);
  auto callback = reinterpret_cast<CAP_EVENT_CALLBACK>(self->m_lpEventCallback);
  if (!callback) return 1;
  return callback(1, pEvent, self->m_lpEventUserData);
}

}  // namespace VelkCapAPI
