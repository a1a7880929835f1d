// Seeking on the graph: IMediaSeeking and IMediaPosition passed to the
// renderers that support seeking (they pass the calls upstream to the
// source).
#include <algorithm>

#include "dshow/filter_graph.h"
#include "dshow/pin_util.h"
#include "uuids.h"
#include "vfwmsgs.h"

namespace velk::dshow {

namespace {

constexpr double kUnitsPerSecond = 10000000.0;

// 25,000,000 units are 2.5 s, and the reverse; from_seconds drops any fraction of a unit.
REFTIME to_seconds(LONGLONG t) { return static_cast<REFTIME>(t) / kUnitsPerSecond; }
LONGLONG from_seconds(REFTIME s) { return static_cast<LONGLONG>(s * kUnitsPerSecond); }

// The largest value the seekers report through `get`; the first failure
// when none answers, E_NOTIMPL when there is no seeker.
template <class Get>
HRESULT largest(const std::vector<com::Ref<IMediaSeeking>>& seekers, LONGLONG* out, Get get) {
  if (!out) return E_POINTER;
  HRESULT hr = E_NOTIMPL;
  // Tells whether *out holds an answer yet, so the caller's initial value never enters the
  // comparison. Answers of 100, a failure and 250 give 250 and S_OK; if nobody answers, *out is
  // left as it was.
  bool any = false;
  for (const com::Ref<IMediaSeeking>& s : seekers) {
    LONGLONG v = 0;
    HRESULT r = get(s.get(), &v);
    if (SUCCEEDED(r)) {
      *out = any ? std::max(*out, v) : v;
      any = true;
    } else if (hr == E_NOTIMPL) {
      hr = r;
    }
  }
  return any ? S_OK : hr;
}

// A position read in 100 ns units, handed out in seconds.
template <class Get>
HRESULT as_seconds(REFTIME* out, Get get) {
  if (!out) return E_POINTER;
  LONGLONG t = 0;
  HRESULT hr = get(&t);
  // Writes the result only on success, so a failed read leaves the caller's value alone.
  if (SUCCEEDED(hr)) *out = to_seconds(t);
  return hr;
}

// The first seeker's answer that succeeds.
template <class Call>
HRESULT first_answer(const std::vector<com::Ref<IMediaSeeking>>& seekers, Call call) {
  HRESULT hr = E_NOTIMPL;
  for (const com::Ref<IMediaSeeking>& s : seekers) {
    HRESULT r = call(s.get());
    // Returns the seeker's own success code, so an S_FALSE reaches the caller, and later seekers
    // are not asked.
    if (SUCCEEDED(r)) return r;
    if (hr == E_NOTIMPL) hr = r;
  }
  return hr;
}

}  // namespace

// Built anew for each call from the current filters; renderers without IMediaSeeking are left out,
// so the list can be empty. The references keep the filters' interfaces alive while the list is in
// use.
std::vector<com::Ref<IMediaSeeking>> FilterGraph::seekers() const {
  std::vector<com::Ref<IMediaSeeking>> out;
  for (const Entry& e : filters_)
    if (is_renderer(e.filter.get()))
      if (com::Ref<IMediaSeeking> s = e.filter.as<IMediaSeeking>()) out.push_back(s);
  return out;
}

// Position is the base plus the clock time since start_, scaled by the rate. With base 50,000,000,
// start_ 5,100,000, clock 25,100,000 and rate 2.0, elapsed is 20,000,000 and the result
// 90,000,000, or 9 s. While paused, paused_at_ stands in for the clock, so the position holds
// still.
LONGLONG FilterGraph::stream_position_locked() const {
  if (state_ == State_Stopped || !have_start_ || !clock_) return position_base_;
  REFERENCE_TIME now = state_ == State_Running ? clock_now_locked() : paused_at_;
  // During the start latency the clock is still before start_; clamping keeps the position from
  // falling behind the base.
  LONGLONG elapsed = std::max<LONGLONG>(0, now - start_);
  return position_base_ + static_cast<LONGLONG>(static_cast<double>(elapsed) * rate_);
}

STDMETHODIMP FilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<com::Ref<IMediaSeeking>> list = seekers();
  if (list.empty()) return E_NOTIMPL;
  // Starts with every bit set and keeps only what all seekers offer, because a seek goes to each
  // of them. One that cannot answer clears the whole set.
  DWORD caps = ~0u;
  for (com::Ref<IMediaSeeking>& s : list) {
    DWORD c = 0;
    if (SUCCEEDED(s->GetCapabilities(&c))) caps &= c;
    else caps = 0;
  }
  *pCapabilities = caps;
  return S_OK;
}

// The caller's mask is replaced by the part that is available. Asking for bits 1 and 2 when only 1
// is there leaves 1 and returns S_FALSE; E_FAIL means none of them is there.
STDMETHODIMP FilterGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD have = 0;
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr)) return hr;
  DWORD want = *pCapabilities;
  *pCapabilities = want & have;
  if (*pCapabilities == want) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP FilterGraph::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<com::Ref<IMediaSeeking>> list = seekers();
  // With no seeker the graph can still tell the position from its own stream time, which is in
  // media time units.
  if (list.empty()) return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  for (com::Ref<IMediaSeeking>& s : list)
    if (s->IsFormatSupported(pFormat) != S_OK) return S_FALSE;
  return S_OK;
}

STDMETHODIMP FilterGraph::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  *pFormat = time_format_;
  return S_OK;
}

STDMETHODIMP FilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return *pFormat == time_format_ ? S_OK : S_FALSE;
}

// All seekers change or none does: when one refuses, those before it are set back to the old
// format, which is why time_format_ is updated only at the end.
STDMETHODIMP FilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
  std::vector<com::Ref<IMediaSeeking>> list = seekers();
  for (size_t i = 0; i < list.size(); ++i) {
    HRESULT hr = list[i]->SetTimeFormat(pFormat);
    if (FAILED(hr)) {
      for (size_t k = 0; k < i; ++k) list[k]->SetTimeFormat(&time_format_);
      return hr;
    }
  }
  time_format_ = *pFormat;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetDuration(LONGLONG* pDuration) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Renderers can report different lengths; the longest counts. The null check on the pointer is
  // made inside the helper.
  return largest(seekers(), pDuration, [](IMediaSeeking* s, LONGLONG* v) { return s->GetDuration(v); });
}

STDMETHODIMP FilterGraph::GetStopPosition(LONGLONG* pStop) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return largest(seekers(), pStop, [](IMediaSeeking* s, LONGLONG* v) { return s->GetStopPosition(v); });
}

STDMETHODIMP FilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // A seeker's own answer is preferred and is in the format currently set; the stream time is only
  // a fallback.
  HRESULT hr = first_answer(seekers(), [&](IMediaSeeking* s) { return s->GetCurrentPosition(pCurrent); });
  if (SUCCEEDED(hr)) return hr;
  // Nobody reports it: the position follows the stream time.
  if (time_format_ != TIME_FORMAT_MEDIA_TIME) return hr;
  *pCurrent = stream_position_locked();
  // The clock runs on after the data ends, so the computed position is capped at the duration when
  // one is known.
  LONGLONG duration = 0;
  if (SUCCEEDED(largest(seekers(), &duration, [](IMediaSeeking* s, LONGLONG* v) { return s->GetDuration(v); })))
    *pCurrent = std::min(*pCurrent, duration);
  return S_OK;
}

STDMETHODIMP FilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                            const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // A null format stands for the graph's current one, so two nulls simply copy the value without
  // asking a seeker.
  GUID target = pTargetFormat ? *pTargetFormat : time_format_;
  GUID source = pSourceFormat ? *pSourceFormat : time_format_;
  if (target == source) {
    *pTarget = Source;
    return S_OK;
  }
  return first_answer(seekers(),
                      [&](IMediaSeeking* s) { return s->ConvertTimeFormat(pTarget, &target, Source, &source); });
}

STDMETHODIMP FilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                       DWORD dwStopFlags) {
  DWORD cur_mode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  DWORD stop_mode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  // A pointer is required only for a position that is really being set; the other may be null.
  if ((cur_mode != AM_SEEKING_NoPositioning && !pCurrent) || (stop_mode != AM_SEEKING_NoPositioning && !pStop))
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<com::Ref<IMediaSeeking>> list = seekers();
  if (list.empty()) return E_NOTIMPL;
  // A running graph is paused for the seek (the sources flush what is in
  // flight) and runs again on a new stream time base.
  bool was_running = state_ == State_Running;
  if (was_running) {
    // Pausing records paused_at_, which the relative seek below needs to work out the current
    // position.
    HRESULT hr = pause_locked();
    if (FAILED(hr)) return hr;
  }
  HRESULT result = S_OK;
  LONGLONG cur_out = pCurrent ? *pCurrent : 0, stop_out = pStop ? *pStop : 0;
  for (size_t i = 0; i < list.size(); ++i) {
    // Each seeker gets fresh copies, since it may overwrite them with the position it really
    // reached; the next one must still see the caller's request. The values handed back are those
    // of the first seeker.
    LONGLONG cur = pCurrent ? *pCurrent : 0, stop = pStop ? *pStop : 0;
    HRESULT hr = list[i]->SetPositions(pCurrent ? &cur : nullptr, dwCurrentFlags, pStop ? &stop : nullptr, dwStopFlags);
    // A failure does not end the loop: the remaining seekers still get the request, and the first
    // failure is returned.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    if (i == 0) {
      cur_out = cur;
      stop_out = stop;
    }
  }
  if (cur_mode != AM_SEEKING_NoPositioning && SUCCEEDED(result)) {
    // Read before position_base_ and have_start_ change, as it depends on both. A relative seek of
    // 20,000,000 from position 30,000,000 makes the new base 50,000,000.
    LONGLONG base = stream_position_locked();
    position_base_ = cur_mode == AM_SEEKING_AbsolutePositioning ? *pCurrent : base + *pCurrent;
    // A stream that had already ended can end again after the seek, so its completion must be
    // reported anew.
    events_.reset_completion();
    have_start_ = false;  // stream time starts again from zero
  }
  // Written back only now, because the base above is computed from the value the caller passed in.
  if (dwCurrentFlags & AM_SEEKING_ReturnTime && pCurrent) *pCurrent = cur_out;
  if (dwStopFlags & AM_SEEKING_ReturnTime && pStop) *pStop = stop_out;
  if (was_running) {
    // Runs again even if the seek failed, so a running graph is not left paused. After a
    // successful move of the current position a new start_ is taken; otherwise the old one is
    // shifted by the paused time.
    HRESULT hr = run_locked(0, false);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

STDMETHODIMP FilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  HRESULT hr = S_OK;
  // Either pointer may be null to skip that value; a failure on the first leaves the second
  // unread.
  if (pCurrent) hr = GetCurrentPosition(pCurrent);
  if (SUCCEEDED(hr) && pStop) hr = GetStopPosition(pStop);
  return hr;
}

STDMETHODIMP FilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return first_answer(seekers(), [&](IMediaSeeking* s) { return s->GetAvailable(pEarliest, pLatest); });
}

STDMETHODIMP FilterGraph::SetRate(double dRate) {
  // A rate of 0 would stop the position from advancing; Pause is the way to hold the stream.
  if (dRate == 0.0) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<com::Ref<IMediaSeeking>> list = seekers();
  for (size_t i = 0; i < list.size(); ++i) {
    HRESULT hr = list[i]->SetRate(dRate);
    if (FAILED(hr)) {
      // Puts the seekers already changed back to the old rate, so that all keep the same one.
      for (size_t k = 0; k < i; ++k) list[k]->SetRate(rate_);
      return hr;
    }
  }
  // Time already played is folded into the base at the old rate before the new one applies. With
  // base 0, start_ 5,100,000, clock 25,100,000 and rate 1, the base becomes 20,000,000 and start_
  // 25,100,000; one second later at rate 2 the position is 40,000,000. Setting rate_ first would
  // rescale the time already played.
  position_base_ = stream_position_locked();
  if (state_ != State_Stopped && clock_) start_ = state_ == State_Running ? clock_now_locked() : paused_at_;
  rate_ = dRate;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  *pdRate = rate_;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  HRESULT hr = first_answer(seekers(), [&](IMediaSeeking* s) { return s->GetPreroll(pllPreroll); });
  // No answer counts as no preroll, so the call succeeds with 0.
  if (FAILED(hr)) *pllPreroll = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IMediaPosition: the same in seconds.

STDMETHODIMP FilterGraph::get_Duration(REFTIME* plength) {
  return as_seconds(plength, [this](LONGLONG* t) { return GetDuration(t); });
}

STDMETHODIMP FilterGraph::put_CurrentPosition(REFTIME llTime) {
  LONGLONG t = from_seconds(llTime);
  // No return-time flag is passed, so the local value only carries the request in.
  return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

STDMETHODIMP FilterGraph::get_CurrentPosition(REFTIME* pllTime) {
  return as_seconds(pllTime, [this](LONGLONG* t) { return GetCurrentPosition(t); });
}

STDMETHODIMP FilterGraph::get_StopTime(REFTIME* pllTime) {
  return as_seconds(pllTime, [this](LONGLONG* t) { return GetStopPosition(t); });
}

STDMETHODIMP FilterGraph::put_StopTime(REFTIME llTime) {
  LONGLONG t = from_seconds(llTime);
  // Leaves the current position, the stream base and the completion count alone, though a running
  // graph is still paused and resumed around the call.
  return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}

STDMETHODIMP FilterGraph::get_PrerollTime(REFTIME* pllTime) {
  return as_seconds(pllTime, [this](LONGLONG* t) { return GetPreroll(t); });
}

STDMETHODIMP FilterGraph::put_PrerollTime(REFTIME) { return E_NOTIMPL; }

STDMETHODIMP FilterGraph::put_Rate(double dRate) { return SetRate(dRate); }

STDMETHODIMP FilterGraph::get_Rate(double* pdRate) { return GetRate(pdRate); }

STDMETHODIMP FilterGraph::CanSeekForward(LONG* pCanSeekForward) {
  if (!pCanSeekForward) return E_POINTER;
  DWORD caps = 0;
  // The result can be ignored: on failure caps stays 0, so a graph without seekers answers OAFALSE
  // with S_OK.
  GetCapabilities(&caps);
  *pCanSeekForward = (caps & AM_SEEKING_CanSeekForwards) ? OATRUE : OAFALSE;
  return S_OK;
}

STDMETHODIMP FilterGraph::CanSeekBackward(LONG* pCanSeekBackward) {
  if (!pCanSeekBackward) return E_POINTER;
  DWORD caps = 0;
  GetCapabilities(&caps);
  *pCanSeekBackward = (caps & AM_SEEKING_CanSeekBackwards) ? OATRUE : OAFALSE;
  return S_OK;
}

}  // namespace velk::dshow
