// One pass of a demultiplexer filter in a fresh graph, for the
// demultiplexer benchmarks: a reader over bytes in memory, the filter (by
// class id), a counting sink on every output pin it offers once its input
// is connected, run until every sink has seen the end of stream.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "counting_sink.h"
#include "streams.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

namespace velk::bench {

// The samples the sinks counted, or -1 when the graph could not be built or
// a pin did not end within `timeout_ms`. Making the reader (a copy of the
// bytes) is left out of the timing.
inline int64_t DemuxGraphPass(const std::vector<uint8_t>& bytes, const CLSID& clsid, benchmark::State& state,
                              int timeout_ms) {
  state.PauseTiming();
  velk::dstest::MemoryReader* reader = velk::dstest::MemoryReader::Create(bytes);
  CComPtr<IBaseFilter> rf(reader);
  state.ResumeTiming();
  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> demux;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&demux));
  if (!graph || !demux) return -1;
  graph->AddFilter(rf, u"Reader");
  graph->AddFilter(demux, u"Demux");
  // The pins of one direction as the filter offers them now.
  auto pins_of = [&](PIN_DIRECTION want) {
    std::vector<CComPtr<IPin>> out;
    CComPtr<IEnumPins> pins;
    demux->EnumPins(&pins);
    for (IPin* pin = nullptr; pins && pins->Next(1, &pin, nullptr) == S_OK; pin->Release()) {
      PIN_DIRECTION dir;
      pin->QueryDirection(&dir);
      if (dir == want) out.emplace_back(pin);
    }
    return out;
  };
  const std::vector<CComPtr<IPin>> inputs = pins_of(PINDIR_INPUT);
  if (inputs.empty() || FAILED(graph->ConnectDirect(reader->GetPin(0), inputs[0], nullptr))) return -1;
  std::vector<CountingSink*> sinks;
  std::vector<CComPtr<IBaseFilter>> held;
  for (const CComPtr<IPin>& pin : pins_of(PINDIR_OUTPUT)) {
    CountingSink* sink = CountingSink::Create();
    held.emplace_back(sink);
    graph->AddFilter(sink, u"Sink");
    if (FAILED(graph->ConnectDirect(pin, sink->InputPin(), nullptr))) return -1;
    sinks.push_back(sink);
  }
  if (sinks.empty()) return -1;
  CComQIPtr<IMediaControl> control(graph);
  control->Run();
  bool ended = true;
  for (CountingSink* s : sinks) ended &= s->InputPin()->WaitForEnd(timeout_ms);
  control->Stop();
  int64_t samples = 0;
  for (CountingSink* s : sinks) samples += s->InputPin()->samples.load();
  return ended ? samples : -1;
}

}  // namespace velk::bench
