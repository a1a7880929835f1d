// The delivery loop shared by the capture pins: nothing while paused (a
// live source), then one sample per slot while running.
#include <algorithm>

#include "pins.h"

namespace velkcards {

CPacedStream::CPacedStream(LPCTSTR name, HRESULT* phr, CCaptureFilter* filter, LPCWSTR pin_name)
    : CSourceStream(name, phr, filter, pin_name), m_owner(filter) {}

HRESULT CPacedStream::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CSourceStream::SetMediaType(mt);
  if (SUCCEEDED(hr)) m_format = *mt;
  return hr;
}

HRESULT CPacedStream::CopyFormat(AM_MEDIA_TYPE** ppmt) {
  CheckPointer(ppmt, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  *ppmt = CreateMediaType(&m_format);
  return *ppmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPacedStream::CommitFormat(const CMediaType& mt) {
  if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
  if (IsConnected()) {
    if (GetConnected()->QueryAccept(&mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    m_format = mt;
    HRESULT hr = m_pFilter->ReconnectPin(this, &mt);
    if (FAILED(hr)) return hr;
  }
  m_format = mt;
  return S_OK;
}

HRESULT CPacedStream::SizeBuffers(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request, LONG count, LONG bytes) {
  CheckPointer(alloc, E_POINTER);
  request->cBuffers = std::max(request->cBuffers, count);
  request->cbBuffer = std::max(request->cbBuffer, bytes);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = alloc->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < bytes || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

bool CCaptureFilter::VideoReached(REFERENCE_TIME due) const {
  const CPacedStream* v = m_video;
  return !v || v->Halted() || due <= v->Position() + v->SampleLength();
}

void CCaptureFilter::StreamMoved(const CPacedStream* stream) {
  if (stream == m_video && m_audio) m_audio->Wake();
}

void analog_type(CMediaType* mt, const GUID& major) {
  mt->InitMediaType();
  mt->SetType(&major);
  mt->SetSubtype(&GUID_NULL);
  mt->SetFormatType(&GUID_NULL);
}

HRESULT CPacedStream::OnThreadStartPlay() {
  m_index = 0;
  m_next = 0;
  m_delivered = 0;
  m_position = 0;
  return S_OK;
}

// The video pin is made active before the audio pin, so audio that
// follows it waits from the start. A stopped stream keeps its position:
// the streams that follow it wait for their own stop.
HRESULT CPacedStream::Active() {
  if (m_pFilter->IsActive()) return CSourceStream::Active();
  m_position = 0;
  m_length = 0;
  HRESULT hr = CSourceStream::Active();
  SetHalted(FAILED(hr) || !IsConnected());
  return hr;
}


void CPacedStream::SetHalted(bool halted) {
  if (m_halted.exchange(halted) != halted) m_owner->StreamMoved(this);
}

bool CPacedStream::WaitForSlot(REFERENCE_TIME due) {
  HANDLE handles[2] = {GetRequestHandle(), m_wake};
  for (;;) {
    if (!m_owner->Running()) {
      // Paused: a live source delivers nothing until it runs.
      WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      return false;
    }
    if (m_owner->binding().unpaced) {
      if (!FollowsVideo() || m_owner->VideoReached(due)) return true;
      // The video's next frame, a state change or a request wakes us.
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) return false;
      continue;
    }
    REFERENCE_TIME now = m_owner->ClockStreamTime();
    if (now >= due) return true;
    DWORD ms = static_cast<DWORD>((due - now) / 10000) + 1;
    DWORD r = WaitForMultipleObjects(2, handles, FALSE, ms);
    if (r == WAIT_OBJECT_0) return false;
  }
}

HRESULT CPacedStream::DoBufferProcessingLoop() {
  Command com;
  OnThreadStartPlay();
  HANDLE handles[2] = {GetRequestHandle(), m_wake};
  do {
    while (!CheckRequest(&com)) {
      REFERENCE_TIME duration = m_owner->Running() ? NextDuration() : 0;
      if (duration <= 0) {
        // Paused: wait for a request or a state change. No signal: look
        // again now and then too, as the signal can come back.
        bool running = m_owner->Running();
        if (running) SetHalted(true);
        WaitForMultipleObjects(2, handles, FALSE, running ? 50 : INFINITE);
        continue;
      }
      m_length = duration;
      SetHalted(false);
      if (!WaitForSlot(m_next)) continue;
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        // Decommitted: the stop request follows.
        WaitForSingleObject(GetRequestHandle(), INFINITE);
        continue;
      }
      REFERENCE_TIME start = m_next, stop = m_next + duration;
      hr = FillSample(sample, m_index);
      if (hr == kEndOfStream) {
        sample->Release();
        DeliverEndOfStream();
        continue;
      }
      if (hr == S_FALSE) {
        // Nothing to send for this slot (an encoder holding data back).
        sample->Release();
        ++m_index;
        m_next = stop;
        continue;
      }
      if (SUCCEEDED(hr)) {
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(m_index == 0);
        hr = Deliver(sample);
      }
      sample->Release();
      if (FAILED(hr) || hr == S_FALSE) {
        // Downstream refused: wait for the next request.
        SetHalted(true);
        return S_OK;
      }
      ++m_index;
      m_next = stop;
      ++m_delivered;
      m_position = stop;
      m_owner->StreamMoved(this);
    }
    if (com == CMD_RUN || com == CMD_PAUSE)
      Reply(NOERROR);
    else if (com != CMD_STOP)
      Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (com != CMD_STOP);
  return S_FALSE;
}

}  // namespace velkcards
