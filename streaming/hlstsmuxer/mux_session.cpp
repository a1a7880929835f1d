// The muxing session: packetiser set-up, the mux and output threads, pacing
// against the reference clock and delivery.
#include <cstring>
#include <new>

#include "hls_ts_muxer.h"
#include "mpeg_ts.h"

namespace hlstsmuxer {

namespace {

// Output delays ahead of the clock for the first block (100 ns).
constexpr int64_t kTranscodingDelay = 15000000;
constexpr int64_t kLowLatencyDelay = 500000;
constexpr int64_t kDefaultDelay = 2000000;
// Pacing limits (100 ns).
constexpr int64_t kLateResync = 10000000;
constexpr int64_t kLateCounted = 500000;
constexpr int64_t kEarlyResync = 200000000;
constexpr int64_t kAheadResync = 20000000;
constexpr int64_t kEarlyWait = 10000;
constexpr int32_t kLateBatchLimit = 21;
// A backward video jump beyond this restarts the session (90 kHz).
constexpr int64_t kVideoJumpBack = 180000;
constexpr DWORD kOutputWakeMs = 200;
constexpr int32_t kPacket = int32_t(velkbits::kTsPacketSize);

// Stand-in for the reference clock in a graph without one (100 ns).
int64_t SteadyTime() {
  LARGE_INTEGER count, frequency;
  if (!QueryPerformanceCounter(&count) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
    return 0;
  const int64_t f = frequency.QuadPart;
  return count.QuadPart / f * 10000000 + count.QuadPart % f * 10000000 / f;
}

HANDLE ManualEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

void CloseAndClear(HANDLE* h) {
  if (*h) CloseHandle(*h);
  *h = nullptr;
}

// Makes the thread's events, then starts `body` on `worker`; nothing is
// left behind when either fails.
HRESULT StartThread(CWorkerThread* worker, std::function<void()> body, std::initializer_list<HANDLE*> events) {
  for (HANDLE* e : events) {
    *e = ManualEvent();
    if (!*e) {
      for (HANDLE* made : events) CloseAndClear(made);
      return E_FAIL;
    }
  }
  if (!worker->Start(std::move(body))) {
    for (HANDLE* made : events) CloseAndClear(made);
    return E_FAIL;
  }
  return S_OK;
}

// Ends a thread whose stop event is already set: waits for it, then closes
// its events.
void JoinThread(CWorkerThread* worker, std::initializer_list<HANDLE*> events) {
  worker->Stop();
  for (HANDLE* e : events) CloseAndClear(e);
}

}  // namespace

HRESULT CHlsTsMuxer::StartSession() {
  if (sessionActive) return S_OK;  // a second start keeps the running session
  lateBatches = 0;
  targetDuration = 0;
  lastVideoTime = -1;
  lastAudioTime = -1;
  for (CMuxInputPin* pin : inputPins) {
    pin->lastStart = -1;
    pin->lastStop = -1;
    if (pin->parser) pin->parser->Reset();
  }
  WriteProvisionalPlaylist();

  mainKind = kHlsStreamNone;
  for (CMuxInputPin* pin : inputPins) {
    if (IsVideoKind(pin->kind)) {
      mainKind = pin->kind;
      break;
    }
  }
  if (mainKind == kHlsStreamNone) {
    for (CMuxInputPin* pin : inputPins) {
      if (IsAudioKind(pin->kind)) {
        mainKind = pin->kind;
        break;
      }
    }
  }

  {
    CAutoLock m(&muxLock);
    tsMaker.reset(new (std::nothrow) CTsMaker());
    if (!tsMaker) return E_OUTOFMEMORY;
    HRESULT hr = ConfigurePacketiser(false);
    if (FAILED(hr)) {
      tsMaker.reset();
      return hr;
    }
  }
  baseMediaTime = -1;
  baseClockTime = -1;
  lastTarget = 0;
  endPending = false;
  sessionActive = true;

  // Threads that could not be made give E_FAIL; what was made stays until
  // the session stops.
  if (!muxThread.Joinable() &&
      FAILED(StartThread(&muxThread, [this] { MuxLoop(); }, {&muxStopEvent, &muxDataEvent})))
    return E_FAIL;
  if (!outputThread.Joinable() && FAILED(StartThread(&outputThread, [this] { OutputLoop(); },
                                                     {&outputStopEvent, &outputDataEvent, &outputResetEvent})))
    return E_FAIL;
  if (pushMode && !uploadThread.Joinable() &&
      FAILED(StartThread(&uploadThread, [this] { UploadLoop(); }, {&uploadStopEvent, &uploadEvent})))
    return E_FAIL;
  return S_OK;
}

bool CHlsTsMuxer::OnWorkerThread() const {
  return muxThread.IsCurrent() || outputThread.IsCurrent() || uploadThread.IsCurrent();
}

HRESULT CHlsTsMuxer::StopSession() {
  // A worker thread cannot wait for itself: the session goes on.
  if (OnWorkerThread()) return VFW_E_WRONG_STATE;
  // Every thread is told first, the requests in flight are aborted, and
  // only then does the wait begin, so that none waits out a time-out.
  for (HANDLE e : {muxStopEvent, outputStopEvent, uploadStopEvent})
    if (e) SetEvent(e);
  AbortRequests();
  JoinThread(&muxThread, {&muxStopEvent, &muxDataEvent});
  JoinThread(&outputThread, {&outputStopEvent, &outputDataEvent, &outputResetEvent});
  JoinThread(&uploadThread, {&uploadStopEvent, &uploadEvent});

  {
    CAutoLock q(&queueLock);
    for (PooledBlock* b : blockQueue) ReleaseBlock(b);
    blockQueue.clear();
  }
  {
    CAutoLock m(&muxLock);
    tsMaker.reset();
    retiredMakers.clear();
  }
  const bool ran = sessionActive;
  sessionActive = false;
  endPending = false;
  for (CMuxInputPin* pin : inputPins) {
    pin->lastStart = -1;
    pin->lastStop = -1;
    if (pin->parser) pin->parser->Reset();
  }
  // Files are only removed by the end of a session that ran: a stop
  // without a run leaves whatever the folder holds.
  if (ran && HlsFilesOn()) {
    RemoveHlsFiles();
  } else {
    if (segmentFile) segmentFile->Close();
    segmentFile.reset();
    hlsStarted = false;
  }
  {
    CAutoLock p(&playlistLock);
    keyHistory.clear();
  }
  return S_OK;
}

HRESULT CHlsTsMuxer::AddAccessUnit(int32_t kind, int32_t index, CElementaryStreamPacket* unit) {
  std::unique_ptr<CElementaryStreamPacket> owned(unit);
  if (!owned) return S_OK;
  const int64_t t = owned->start;
  if (IsVideoKind(kind)) {
    if (sessionActive && lastVideoTime != -1 && t < lastVideoTime && lastVideoTime - t > kVideoJumpBack) {
      StopSession();
      StartSession();
    }
    if (lastVideoTime == -1 && lastAudioTime != -1 && tsMaker) tsMaker->SetAvOffset((t - lastAudioTime) * 1000 / 9);
    lastVideoTime = t;
  } else if (IsAudioKind(kind)) {
    if (lastVideoTime != -1 && lastAudioTime == -1 && tsMaker) tsMaker->SetAvOffset((lastVideoTime - t) * 1000 / 9);
    lastAudioTime = t;
  }
  if (tsMaker) {
    tsMaker->PushAccessUnit(uint32_t(kind), uint32_t(index), owned.release());
    if (muxDataEvent) SetEvent(muxDataEvent);
  }
  return S_OK;
}

HRESULT CHlsTsMuxer::ConfigurePacketiser(bool keepIndexes) {
  if (!tsMaker) return E_POINTER;
  CTsMaker& m = *tsMaker;
  m.SetMode((fileOutput & HLS_FILE_OUTPUT_HLS) != 0, transcodingMode, uint32_t(mainKind));
  m.SetLatencyMode(latencyMode);
  m.timingFlag = timingFlag ? 1 : 0;
  m.SetProgramNumber(programNumber);
  if (pmtPid != 0) m.SetPids(pmtPid, int32_t(pcrPid), videoPid, audioPid);
  if (nitEnabled) m.SetNetworkInfo(true, networkId, nitTransportStreamId, originalNetworkId, int32_t(nitInterval));
  // Names that do not fit were refused by the setter; a refusal here
  // leaves the SDT off.
  if (sdtEnabled) m.SetServiceInfo(true, serviceName.get(), providerName.get(), int32_t(sdtInterval));
  m.pcrInterval = pcrInterval;
  m.SetTimingFactor(timingFactor);
  if (muxRate != 0) m.SetMuxRate(muxRate);
  int32_t video = 0, audio = 0;
  for (CMuxInputPin* pin : inputPins) {
    if (!pin->IsConnected() || pin->kind == kHlsStreamNone) continue;
    if (!keepIndexes) {
      if (pin->kind == kHlsStreamH264 || pin->kind == kHlsStreamMpeg2Video)
        pin->streamIndex = video++;
      else if (IsAudioKind(pin->kind))
        pin->streamIndex = audio++;
    }
    m.AddStream(uint32_t(pin->kind), uint32_t(pin->streamIndex));
  }
  m.AssignPids();
  return S_OK;
}

HRESULT CHlsTsMuxer::RebuildPacketiser() {
  if (!sessionActive) return S_OK;
  std::unique_ptr<CTsMaker> fresh(new (std::nothrow) CTsMaker());
  if (!fresh) return E_OUTOFMEMORY;
  {
    // The mux thread is out of the packetiser while this is held.
    CAutoLock m(&muxLock);
    std::unique_ptr<CTsMaker> old = std::move(tsMaker);
    tsMaker = std::move(fresh);
    ConfigurePacketiser(true);
    // What the old packetiser queued belongs to the flushed stream. Blocks
    // the output thread still holds point into the old packetiser's pool,
    // so it lives on until the output thread is done with them.
    CAutoLock q(&queueLock);
    for (PooledBlock* b : blockQueue) ReleaseBlock(b);
    blockQueue.clear();
    if (old) retiredMakers.push_back(std::move(old));
  }
  // The new stream starts afresh: start offset, pacing base, end of stream.
  lastVideoTime = -1;
  lastAudioTime = -1;
  endPending = false;
  if (outputResetEvent) SetEvent(outputResetEvent);
  return S_OK;
}

void CHlsTsMuxer::MuxLoop() {
  if (!muxStopEvent || !muxDataEvent) return;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const bool videoLed = IsVideoKind(mainKind);
  const HANDLE events[2] = {muxStopEvent, muxDataEvent};
  for (;;) {
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    ResetEvent(muxDataEvent);
    REFERENCE_TIME now = 0;
    ReferenceTime(&now);
    CAutoLock m(&muxLock);
    CTsMaker* maker = tsMaker.get();
    if (!maker) continue;
    if (!videoLed)
      maker->MuxAudioOnly(&blockQueue, &queueLock, outputDataEvent, now, instanceNumber, outputResetEvent);
    else if (latencyMode == 2)
      maker->MuxGops(&blockQueue, &queueLock, outputDataEvent, now, instanceNumber, outputResetEvent);
    else
      maker->MuxFrames(&blockQueue, &queueLock, outputDataEvent, now, instanceNumber, outputResetEvent);
  }
  CoUninitialize();
}

void CHlsTsMuxer::OutputLoop() {
  if (!outputStopEvent || !outputDataEvent || !outputResetEvent) return;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  PrepareKeys();
  const HANDLE events[3] = {outputStopEvent, outputDataEvent, outputResetEvent};
  for (;;) {
    const DWORD w = WaitForMultipleObjects(3, events, FALSE, kOutputWakeMs);
    if (w == WAIT_OBJECT_0) break;
    if (w == WAIT_OBJECT_0 + 1) {
      ResetEvent(outputDataEvent);
      ProcessOutputQueue();
    } else if (w == WAIT_OBJECT_0 + 2) {
      ResetEvent(outputResetEvent);
      ResyncOutput();
    }
    if (endPending.exchange(false)) FinishOutput();
    FreeRetiredMakers();
    KeyUpkeep();
  }
  CoUninitialize();
}

void CHlsTsMuxer::ProcessOutputQueue() {
  BlockQueue blocks;
  {
    CAutoLock q(&queueLock);
    blocks.swap(blockQueue);
  }
  if ((fileOutput & HLS_FILE_OUTPUT_HLS) == 0) {
    DeliverPaced(blocks);
    return;
  }
  if (HlsFilesOn()) WriteHlsBlocks(blocks);
  if (outputPin.IsConnected())
    for (PooledBlock* b : blocks) DeliverBlock(b);
  for (PooledBlock* b : blocks) ReleaseBlock(b);
}

void CHlsTsMuxer::FinishOutput() {
  // The packetiser's last blocks were queued before the mark was set.
  ProcessOutputQueue();
  if (HlsFilesOn()) FinishHls();
  if (outputPin.IsConnected()) outputPin.DeliverEndOfStream();
}

void CHlsTsMuxer::FreeRetiredMakers() {
  std::vector<std::unique_ptr<CTsMaker>> done;
  CAutoLock q(&queueLock);
  done.swap(retiredMakers);
}

HRESULT CHlsTsMuxer::DeliverPaced(BlockQueue& blocks) {
  size_t i = 0;
  // Releases the blocks from `from` on and empties the list.
  auto releaseFrom = [&](size_t from) {
    for (size_t k = from; k < blocks.size(); ++k) ReleaseBlock(blocks[k]);
    blocks.clear();
  };
  if (!outputPin.IsConnected() || blocks.empty()) {
    releaseFrom(0);
    lateBatches = 0;
    return S_OK;
  }
  IReferenceClock* clock = m_pClock;
  if (!clock) {
    // No clock: nothing to pace against, so every block goes out at once.
    for (PooledBlock* b : blocks) DeliverBlock(b);
    releaseFrom(0);
    lateBatches = 0;
    return S_OK;
  }
  bool lateSeen = false;
  for (i = 0; i < blocks.size(); ++i) {
    PooledBlock* block = blocks[i];
    // The packetiser's clock starts below 0: the block time is signed.
    const int64_t b = int64_t(block->time) * 10 / 27;
    if (baseMediaTime == -1) {
      REFERENCE_TIME now = 0;
      ReferenceTime(&now);
      const int64_t delay = transcodingMode ? kTranscodingDelay : latencyMode == 1 ? kLowLatencyDelay : kDefaultDelay;
      baseMediaTime = b;
      baseClockTime = now + delay;
      lastTarget = baseClockTime;
    }
    const int64_t rel = b - baseMediaTime;
    REFERENCE_TIME now = 0;
    ReferenceTime(&now);
    adviseCookie = 0;
    ResetEvent(adviseEvent);
    const int64_t target = baseClockTime + rel;
    if (now >= target) {
      const int64_t late = now - target;
      if (late > kLateResync) {
        ResyncOutput();
        releaseFrom(i);
        break;
      }
      lastTarget = now;
      lateSeen = lateSeen || late > kLateCounted;
    } else {
      const int64_t early = target - now;
      if (early > kEarlyResync || target > lastTarget + kAheadResync) {
        ResyncOutput();
        releaseFrom(i);
        return S_OK;
      }
      if (early > kEarlyWait) {
        lastTarget = target;
        if (SUCCEEDED(clock->AdviseTime(baseClockTime, rel, reinterpret_cast<HEVENT>(adviseEvent), &adviseCookie))) {
          const HANDLE events[3] = {outputStopEvent, adviseEvent, outputResetEvent};
          const DWORD w = WaitForMultipleObjects(3, events, FALSE, INFINITE);
          if (w != WAIT_OBJECT_0 + 1) {
            clock->Unadvise(adviseCookie);
            adviseCookie = 0;
            releaseFrom(i);
            if (w == WAIT_OBJECT_0 + 2) {
              ResetEvent(outputResetEvent);
              ResyncOutput();
              return S_OK;
            }
            return E_FAIL;  // stopped
          }
          adviseCookie = 0;
        }
      } else {
        lastTarget = target;
      }
    }
    DeliverBlock(block);
    ReleaseBlock(block);
    blocks[i] = nullptr;
  }
  blocks.clear();
  // Batch end: 21 batches in a row with a late block resync the output.
  if (lateSeen) {
    if (++lateBatches < kLateBatchLimit) return S_OK;
    ResyncOutput();
  }
  lateBatches = 0;
  return S_OK;
}

void CHlsTsMuxer::ResyncOutput() {
  baseMediaTime = -1;
  baseClockTime = -1;
  lastTarget = 0;
  BlockQueue blocks;
  {
    CAutoLock q(&queueLock);
    blocks.swap(blockQueue);
  }
  const bool connected = outputPin.IsConnected();
  for (PooledBlock* b : blocks) {
    if (connected) DeliverBlock(b);
    ReleaseBlock(b);
  }
}

HRESULT CHlsTsMuxer::DeliverBlock(PooledBlock* block) {
  if (!block || !block->buffer || block->size <= 0) return E_FAIL;
  HRESULT result = S_OK;
  int32_t sent = 0;
  while (sent < block->size) {
    IMediaSample* sample = nullptr;
    HRESULT hr = outputPin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    const int32_t room = sample->GetSize();
    const int32_t left = block->size - sent;
    int32_t n = left;
    if (left > room) n = room / kPacket * kPacket;
    if (n <= 0) {
      sample->Release();
      return E_FAIL;  // a buffer too small for one packet
    }
    BYTE* dst = nullptr;
    sample->GetPointer(&dst);
    sample->SetTime(nullptr, nullptr);
    sample->SetActualDataLength(n);
    memcpy(dst, block->buffer + sent, size_t(n));
    result = outputPin.Deliver(sample);
    sample->Release();
    sent += n;
  }
  return result;
}

void CHlsTsMuxer::OnInputEnded(CMuxInputPin*) {
  for (CMuxInputPin* pin : inputPins)
    if (pin->IsConnected() && !pin->ended) return;
  if (!sessionActive || !tsMaker || !outputDataEvent) return;
  REFERENCE_TIME now = 0;
  ReferenceTime(&now);
  {
    CAutoLock m(&muxLock);
    tsMaker->EndOfStream(&blockQueue, &queueLock, outputDataEvent, now);
  }
  // The output thread drains the queue, closes the HLS run and sends end
  // of stream downstream.
  endPending = true;
  SetEvent(outputDataEvent);
}

bool CHlsTsMuxer::ReferenceTime(REFERENCE_TIME* now) {
  IReferenceClock* clock = m_pClock;
  if (clock && SUCCEEDED(clock->GetTime(now))) return true;
  *now = SteadyTime();
  return false;
}

void CHlsTsMuxer::ReleaseBlock(PooledBlock* block) { delete block; }

}  // namespace hlstsmuxer
