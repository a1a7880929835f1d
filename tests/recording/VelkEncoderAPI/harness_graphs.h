// Stand-in container graphs for the recording object: each build loads the
// real push source, ends its pins in collecting sinks and puts a fake
// multiplexer where the container's multiplexer would be.
#pragma once

#include <mutex>
#include <vector>

#include "encoder_graph.h"
#include "streams.h"
#include "velk_avi_mux.h"
#include "velk_dshow_testing.h"
#include "velk_mp4mux.h"
#include "velk_mpeg2_mux.h"
#include "velk_ts_mux.h"

namespace rectest {

// Answers the pause and split calls of every container's multiplexer and
// records them. No pins.
class FakeMux : public CBaseFilter,
                public IVelkAVIMuxControl2,
                public IVelkTSMux1,
                public IVelkMux,
                public IVelkMP4Mux {
 public:
  static FakeMux* Create();
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

  // IVelkAVIMuxControl2 / IVelkMP4Mux (same shape).
  STDMETHODIMP SetParam(DWORD dwId, void* pValue) override;
  STDMETHODIMP GetParam(DWORD, void*) override { return E_NOTIMPL; }
  STDMETHODIMP Flush() override { return S_OK; }
  // IVelkAVIMuxControl2 / IVelkTSMux1 (same shape).
  STDMETHODIMP SetPause(LONG lPause) override;
  STDMETHODIMP IsPaused() override { return S_OK; }
  // IVelkTSMux1
  STDMETHODIMP IsConfigurable(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetProgramCount(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetProgramCount(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMaxProgramCount(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetProgramSettings(LONG, const TsMuxProgramSettings*) override { return E_NOTIMPL; }
  STDMETHODIMP GetProgramSettings(LONG, TsMuxProgramSettings*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPaddingPackets(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetPaddingPackets(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetProgramPids(LONG, const TsMuxProgramPids*) override { return E_NOTIMPL; }
  STDMETHODIMP GetProgramPids(LONG, TsMuxProgramPids*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPause(LONG*) override { return E_NOTIMPL; }
  // IVelkMux
  STDMETHODIMP SetParam(DWORD dwId, LONG* pValue) override;
  STDMETHODIMP GetParam(DWORD, LONG*) override { return E_NOTIMPL; }

  struct Call {
    DWORD id;      // property id, or 0xFFFF for SetPause
    LONG value;    // the value, or for a split request its first entry
    DWORD count;   // entries of a split request
  };
  std::vector<Call> Calls();
  // Result of every pause and split call.
  HRESULT refuse = S_OK;

 private:
  FakeMux();
  CCritSec m_lock;
  std::mutex m_mutex;
  std::vector<Call> m_calls;
};

struct Harness {
  HRESULT failWith = S_OK;  // the build adds a filter, then fails with this
  CComPtr<IBaseFilter> videoSink, audioSink;
  velk::dstest::CollectingSink* video = nullptr;
  velk::dstest::CollectingSink* audio = nullptr;
  FakeMux* mux = nullptr;
  CComPtr<IBaseFilter> muxFilter;
  int builds = 0;
};
extern Harness g_harness;

}  // namespace rectest
