// A pass-through hook per stream that keeps two sources within `lead` of
// each other by their sample times, as live sources deliver, while nothing
// waits for a clock. A stream that has ended holds nothing back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "velk_dshow_testing.h"

namespace velktest {

class Interleaver {
 public:
  Interleaver(size_t first_total, size_t second_total, REFERENCE_TIME lead = UNITS / 2)
      : state_(std::make_shared<State>()) {
    state_->total[0] = first_total;
    state_->total[1] = second_total;
    state_->lead = lead;
  }

  // The hook of stream 0 or 1; `also` runs for each sample once the stream
  // may go on.
  velk::dstest::PassThroughFilter* Hook(int stream, std::function<void(IMediaSample*)> also = nullptr) {
    velk::dstest::PassThroughFilter* hook = velk::dstest::PassThroughFilter::Create();
    std::shared_ptr<State> s = state_;
    hook->SetHook([s, stream, also](IMediaSample* sample) {
      REFERENCE_TIME t0 = 0, t1 = 0;
      const int other = 1 - stream;
      if (SUCCEEDED(sample->GetTime(&t0, &t1))) {
        // Published first, so that the stream behind always goes on; the
        // way out is the other stream's end, or a generous bound.
        s->time[stream] = t0;
        velk::dstest::WaitUntil(
            [&] { return s->stopped || s->count[other] >= s->total[other] || s->time[other] >= t0 - s->lead; },
            20000);
      }
      if (also) also(sample);
      s->count[stream]++;
      return S_OK;
    });
    return hook;
  }

  // Lets every waiting stream go, and keeps them from waiting; call it
  // before the graph stops, so that a source stopped first does not hold
  // the other for the bound.
  void Stop() { state_->stopped = true; }
  // A fresh start for the next run of the same sources.
  void Reset() {
    for (int i = 0; i < 2; ++i) {
      state_->time[i] = INT64_MIN;
      state_->count[i] = 0;
    }
    state_->stopped = false;
  }

 private:
  struct State {
    std::atomic<int64_t> time[2] = {INT64_MIN, INT64_MIN};
    std::atomic<size_t> count[2] = {0, 0};
    std::atomic<bool> stopped{false};
    size_t total[2] = {0, 0};
    REFERENCE_TIME lead = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace velktest
