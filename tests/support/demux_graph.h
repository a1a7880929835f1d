// A demultiplexer filter in a filter graph for tests: a reader (memory or
// the Async Reader) before it, a collecting sink behind each output pin
// (optionally through a filter between), and what each pin gave.
#pragma once

#include <streams.h>

#include <functional>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

namespace velktest {

// What one output pin gave.
struct PinResult {
  CMediaType type;
  std::u16string name;
  ALLOCATOR_PROPERTIES allocator{};
  std::vector<velk::dstest::ReceivedSample> samples;
  int eos = 0;
};

// Reader -> filter -> sinks, in a filter graph.
class DemuxGraph {
 public:
  // A graph for the demultiplexer of class `demux`.
  explicit DemuxGraph(REFCLSID demux);
  ~DemuxGraph();
  // Connects a memory reader over `bytes` (or the Async Reader over `path`
  // when given) to a new filter and a sink to each output pin; the result
  // of the input connection.
  HRESULT Open(const std::vector<uint8_t>& bytes, const std::string& path = "");
  // The filter put between an output pin of that type and its sink (none
  // when it returns null), for Open.
  void SetMiddle(std::function<CComPtr<IBaseFilter>(const AM_MEDIA_TYPE&)> middle) { m_middle = std::move(middle); }
  int OutputCount() const { return int(m_sinks.size()); }
  IPin* Output(int i) const { return m_outputs[size_t(i)]; }
  velk::dstest::CollectingSink* Sink(int i) const { return m_sinks[size_t(i)]; }
  IBaseFilter* Filter() const { return m_filter; }
  IMediaSeeking* Seeking(int i) const;
  IMediaControl* Control() const { return m_control; }
  IGraphBuilder* Graph() const { return m_graph; }
  // Runs until every sink had end-of-stream (false on time-out), then stops.
  bool RunToEnd(DWORD timeout_ms = 120000);
  bool WaitAllEos(DWORD timeout_ms = 120000);
  std::vector<PinResult> Results() const;

 private:
  CLSID m_clsid;
  CComPtr<IGraphBuilder> m_graph;
  CComPtr<IMediaControl> m_control;
  CComPtr<IBaseFilter> m_source;
  CComPtr<IBaseFilter> m_filter;
  std::vector<CComPtr<IPin>> m_outputs;
  std::vector<CComPtr<IPin>> m_middleOut;
  std::vector<velk::dstest::CollectingSink*> m_sinks;  // referenced
  std::function<CComPtr<IBaseFilter>(const AM_MEDIA_TYPE&)> m_middle;
};

}  // namespace velktest
