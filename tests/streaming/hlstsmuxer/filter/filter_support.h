// Helpers of the filter's own tests: a filter made from the library, a
// parser that records what the pin hands it, samples from a memory
// allocator.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graph_runner.h"
#include "hls_ts_muxer.h"
#include "velk_dshow_testing.h"
#include "velk_comptr.h"

namespace hlsfilttest {

using hlstsmuxer::CEsParser;
using hlstsmuxer::CElementaryStreamPacket;
using hlstsmuxer::CHlsTsMuxer;
using hlstsmuxer::CMuxInputPin;

// One AddSample call as the pin made it.
struct RecordedSample {
  int64_t clock = 0;
  int64_t start = 0;
  int64_t stop = 0;
  std::vector<uint8_t> bytes;
};

// Records every call and passes it on to `inner` (when given), so the pin
// still receives real access units.
class RecordingParser : public CEsParser {
 public:
  explicit RecordingParser(std::unique_ptr<CEsParser> inner = nullptr) : inner_(std::move(inner)) {}
  bool AddSample(int64_t clock, int64_t start, int64_t stop, int32_t length, const uint8_t* bytes) override {
    samples.push_back({clock, start, stop, std::vector<uint8_t>(bytes, bytes + length)});
    return inner_ ? inner_->AddSample(clock, start, stop, length, bytes) : true;
  }
  CElementaryStreamPacket* GetPacket(int64_t clock) override {
    CElementaryStreamPacket* p = inner_ ? inner_->GetPacket(clock) : nullptr;
    if (p) ++unitsHandedOut;
    return p;
  }
  void Reset() override {
    if (inner_) inner_->Reset();
  }
  void EndOfStream() override {
    ++ends;
    if (inner_) inner_->EndOfStream();
  }

  std::vector<RecordedSample> samples;
  int unitsHandedOut = 0;
  int ends = 0;

 private:
  std::unique_ptr<CEsParser> inner_;
};

// A filter made from the static library, held by one reference.
class FilterHolder {
 public:
  FilterHolder();
  ~FilterHolder();
  FilterHolder(const FilterHolder&) = delete;
  FilterHolder& operator=(const FilterHolder&) = delete;
  CHlsTsMuxer* operator->() const { return filter_; }
  CHlsTsMuxer* get() const { return filter_; }
  IBaseFilter* base() const { return static_cast<IBaseFilter*>(filter_); }

 private:
  CHlsTsMuxer* filter_ = nullptr;
};

// Samples of at most `size` bytes from a committed memory allocator.
class SampleMaker {
 public:
  explicit SampleMaker(long size = 65536);
  ~SampleMaker();
  // A sample holding `bytes`, without times or with these.
  CComPtr<IMediaSample> Make(const std::vector<uint8_t>& bytes);
  CComPtr<IMediaSample> Make(const std::vector<uint8_t>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop);

 private:
  CComPtr<IMediaSample> Fill(const std::vector<uint8_t>& bytes);
  CComPtr<IMemAllocator> allocator_;
};

// A scripted source offering `mt`, connected straight to the mux's first
// free input pin (both added to the graph when not in it yet).
struct Feeder {
  Feeder(velk::dstest::GraphRunner& g, CHlsTsMuxer* mux, const CMediaType& mt);
  velk::dstest::ScriptedSource* src = nullptr;
  CComPtr<IBaseFilter> holder;
  CMuxInputPin* pin = nullptr;
  HRESULT hr = E_FAIL;
};

// Installs a recording parser on the pin (wrapping a fresh real one when
// `passOn`) and returns it; the pin owns it.
RecordingParser* RecordOn(CMuxInputPin* pin, bool passOn);

}  // namespace hlsfilttest
