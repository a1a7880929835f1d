// A source filter for multiplexer benchmarks: two output pins, H.264
// ('H264' subtype, Annex B) and AAC (ADTS), fed with a clip's units from
// the benchmark's own thread, times shifted by a repeat offset.
#pragma once

#include <cstring>

#include "av_clip.h"
#include "mmreg.h"
#include "streams.h"

namespace velk::bench {

// Two output pins, video and audio, fed from the benchmark's thread.
class Pusher : public CBaseFilter {
 public:
  // Each pin offers a single fixed media type and owns no thread: samples move only while a caller
  // is inside Push().
  class Pin : public CBaseOutputPin {
   public:
    Pin(Pusher* f, const CMediaType& mt, LONG size, LPCWSTR name, HRESULT* phr)
        : CBaseOutputPin(NAME("Pusher pin"), f, &f->m_lock, phr, name), m_mt(mt), m_size(size) {}
    // CMediaType equality covers the format block as well as the GUIDs, so a peer can't negotiate
    // a variation of the type.
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == m_mt ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
      if (pos) return VFW_S_NO_MORE_ITEMS;
      *mt = m_mt;
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
      // With four buffers, Push() waits in GetDeliveryBuffer() while all four are still held
      // downstream, which paces the caller.
      req->cBuffers = 4;
      req->cbBuffer = m_size;
      req->cbAlign = 1;
      ALLOCATOR_PROPERTIES got;
      return alloc->SetProperties(req, &got);
    }
    // Copies the unit into an allocator buffer, so the clip stays intact for the next repeat. A
    // failed GetDeliveryBuffer() or Deliver() result goes back to the caller.
    HRESULT Push(const velk::bench::ClipUnit& u, int64_t shift) {
      IMediaSample* s = nullptr;
      HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      memcpy(p, u.data.data(), u.data.size());
      s->SetActualDataLength(LONG(u.data.size()));
      // The stop time is nominal, one 100 ns tick after the start: time 213333 with shift 10000000
      // gives 10213333 to 10213334.
      REFERENCE_TIME t0 = u.time + shift, t1 = t0 + 1;
      s->SetTime(&t0, &t1);
      s->SetSyncPoint(u.key);
      hr = Deliver(s);
      // Drops this method's reference whether or not delivery succeeded; the buffer returns to the
      // allocator once nobody downstream holds it.
      s->Release();
      return hr;
    }

   private:
    CMediaType m_mt;
    LONG m_size;
  };
  static Pusher* Create() { return new Pusher(); }
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pins[0] : n == 1 ? m_pins[1] : nullptr; }
  Pin* OutPin(int n) { return m_pins[n]; }
  // Base-class pins forward their reference counts to the filter, so the filter has to delete them
  // itself.
  ~Pusher() override {
    delete m_pins[0];
    delete m_pins[1];
  }

 private:
  Pusher() : CBaseFilter(NAME("Pusher"), nullptr, &m_lock, GUID_NULL) {
    HRESULT hr = S_OK;
    CMediaType video;
    video.SetType(&MEDIATYPE_Video);
    video.SetSubtype(&MEDIASUBTYPE_H264);
    CMediaType audio;
    audio.SetType(&MEDIATYPE_Audio);
    audio.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
    WAVEFORMATEX* w = reinterpret_cast<WAVEFORMATEX*>(audio.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    // Zeroing leaves cbSize at 0: no codec data follows the structure.
    memset(w, 0, sizeof(*w));
    w->wFormatTag = WAVE_FORMAT_RAW_AAC1;
    w->nChannels = 2;
    w->nSamplesPerSec = 48000;
    w->nBlockAlign = 1;
    audio.SetFormatType(&FORMAT_WaveFormatEx);
    m_pins[0] = new Pin(this, video, 2 << 20, u"Video", &hr);
    // 1 << 14 is 16384 bytes, enough for an ADTS frame, whose 13-bit length field ends at 8191.
    m_pins[1] = new Pin(this, audio, 1 << 14, u"Audio", &hr);
  }
  CCritSec m_lock;
  Pin* m_pins[2] = {nullptr, nullptr};
};

}  // namespace velk::bench
