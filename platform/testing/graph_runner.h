// Builds a graph of filters, runs it to the end and tears it down, for tests
// that run in a runtime root of their own.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "dshow.h"
#include "velk_comptr.h"

namespace velk::dstest {

class GraphRunner {
 public:
  GraphRunner();  // creates a filter graph manager; check ok()
  ~GraphRunner();  // stops the graph and removes every filter
  GraphRunner(const GraphRunner&) = delete;
  GraphRunner& operator=(const GraphRunner&) = delete;

  bool ok() const { return graph_ != nullptr; }
  IGraphBuilder* graph() const { return graph_; }

  HRESULT Add(IBaseFilter* filter, LPCWSTR name);
  // Connects the first free output pin of `from` to the first free input pin
  // of `to`, inserting converters where needed (IGraphBuilder::Connect).
  HRESULT Connect(IBaseFilter* from, IBaseFilter* to);
  // Adds the filters that are not yet in the graph and connects them in order.
  HRESULT Chain(std::initializer_list<IBaseFilter*> filters);

  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  // Waits for EC_COMPLETE or an abort; returns the event code, or 0 when
  // nothing came within the time-out. Other events are counted and dropped.
  LONG WaitForEnd(DWORD timeout_ms);
  // Drops the ends an earlier run left queued, then run, wait for the end,
  // stop: S_OK when EC_COMPLETE arrived in time.
  HRESULT RunToEnd(DWORD timeout_ms);
  int completions() const { return completions_; }

 private:
  CComPtr<IGraphBuilder> graph_;
  int completions_ = 0;
};

// The first pin of `filter` in direction `dir` that is not connected.
CComPtr<IPin> FindFreePin(IBaseFilter* filter, PIN_DIRECTION dir);

// Friendly names of the filters the system device enumerator lists in
// `category`.
std::vector<std::u16string> CategoryNames(REFCLSID category);
// The moniker of the filter named `name` in `category`, or null.
CComPtr<IMoniker> FindInCategory(REFCLSID category, const std::u16string& name);
// That filter, created through the moniker; null when not listed or when
// binding fails.
CComPtr<IBaseFilter> BindInCategory(REFCLSID category, const std::u16string& name);

}  // namespace velk::dstest
