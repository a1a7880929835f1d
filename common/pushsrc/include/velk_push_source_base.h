// The filter part both push sources share: the filter lock, the output
// pins made from a source-type mask, the pushed formats, the start and
// join of the delivery threads and the transport-stream ring. `Filter` is
// the source itself, `Pin` its output pin, built as
// Pin(Filter*, HRESULT*, name, kind).
#pragma once

#include <new>
#include <vector>

#include "velk_push_output_pin.h"
#include "velk_push_ts_ring.h"
#include "velk_worker_thread.h"

namespace velk::pushsrc {

template <class Filter, class Pin>
class CPushSourceBase : public CBaseFilter {
 public:
  int GetPinCount() override {
    CAutoLock lock(&m_filterLock);
    return int(m_pins.size());
  }
  CBasePin* GetPin(int n) override {
    CAutoLock lock(&m_filterLock);
    return n >= 0 && n < int(m_pins.size()) ? m_pins[size_t(n)] : nullptr;
  }

  // Used by the pins.
  CCritSec* FilterLock() { return &m_filterLock; }
  VLQ_VIDEO_SAMPLE_INFO VideoFormat() {
    CAutoLock lock(&m_filterLock);
    return m_video;
  }
  VLQ_AUDIO_SAMPLE_INFO AudioFormat() {
    CAutoLock lock(&m_filterLock);
    return m_audio;
  }

 protected:
  CPushSourceBase(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
      : CBaseFilter(name, outer, &m_filterLock, clsid, phr) {
    if (!m_tsRing.Allocate()) *phr = E_OUTOFMEMORY;
  }

  // The setters' common steps: a video width is rounded up to 16 in the
  // caller's record; the audio format is stored as given.
  static void AlignVideoWidth(VLQ_VIDEO_SAMPLE_INFO* info) { info->dwWidth = (info->dwWidth + 15) / 16 * 16; }
  HRESULT StoreAudioFormat(const VLQ_AUDIO_SAMPLE_INFO* info) {
    if (!info) return E_FAIL;
    CAutoLock lock(&m_filterLock);
    m_audio = *info;
    return S_OK;
  }

  Pin* PinOf(PinKind kind) {
    for (Pin* p : m_pins)
      if (p->Kind() == kind) return p;
    return nullptr;
  }

  void DestroyPins() {
    for (Pin* p : m_pins) delete p;
    m_pins.clear();
    IncrementPinVersion();
  }

  // Under the filter lock, while stopped: replaces the pins by those of
  // `mask`. S_FALSE when the mask gives none; VFW_E_NOT_STOPPED, or E_FAIL
  // while a pin is connected, keeps the pins.
  HRESULT ReplacePins(int32_t mask) {
    // The delivery threads use the pins while the filter is not stopped.
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    for (Pin* p : m_pins)
      if (p->IsConnected()) return E_FAIL;
    DestroyPins();
    const std::vector<PinSpec> specs = PinsForMask(mask);
    if (specs.empty()) return S_FALSE;
    for (const PinSpec& spec : specs) {
      HRESULT hr = S_OK;
      Pin* pin = new (std::nothrow) Pin(static_cast<Filter*>(this), &hr, spec.name, spec.kind);
      if (!pin || FAILED(hr)) {
        delete pin;
        DestroyPins();
        return E_OUTOFMEMORY;
      }
      m_pins.push_back(pin);
    }
    return S_OK;
  }

  // Starts `worker` on the filter's `Run` member, which runs until it
  // returns (the filter's own flag ends it); false when it cannot start.
  template <void (Filter::*Run)()>
  bool StartThread(CWorkerThread& worker) {
    Filter* self = static_cast<Filter*>(this);
    return worker.Start([self] { (self->*Run)(); });
  }

  // Gives each thread up to `waitMs` to end (decommitting the pins'
  // allocators when one is late), then joins every one.
  void JoinThreads(std::initializer_list<CWorkerThread*> threads, DWORD waitMs) {
    std::vector<HANDLE> handles;
    for (CWorkerThread* w : threads)
      if (w->Joinable()) handles.push_back(w->ThreadHandle());
    AwaitThreads(handles, std::vector<CPushOutputPin*>(m_pins.begin(), m_pins.end()), waitMs);
    for (CWorkerThread* w : threads) w->Join();
  }

  CCritSec m_filterLock;
  std::vector<Pin*> m_pins;
  VLQ_VIDEO_SAMPLE_INFO m_video{640, 480, VLQ_PUSH_PIXEL_YUY2, 3000};
  VLQ_AUDIO_SAMPLE_INFO m_audio{48000, 2, 16};
  // The transport-stream blocks for the delivery thread, under m_tsLock.
  CCritSec m_tsLock;
  CTsRing m_tsRing;

};

}  // namespace velk::pushsrc
