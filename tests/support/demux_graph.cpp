/*
 * Builds a graph of a source, the demultiplexer under test and a collecting sink per output pin,
 * runs it and reports what reached the sinks. Open fills m_outputs and m_sinks in the same order,
 * and Results pairs them by that index, so Open has to succeed before results are read. The
 * destructor stops the graph before taking it apart.
 */
#include "demux_graph.h"

#include "uuids.h"

namespace velktest {
namespace vt = velk::dstest;

DemuxGraph::DemuxGraph(REFCLSID demux) : m_clsid(demux) {
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&m_graph));
  if (m_graph) m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
}

DemuxGraph::~DemuxGraph() {
  if (m_control) m_control->Stop();
  if (m_graph) {
    CComPtr<IEnumFilters> e;
    // Filters are gathered first and removed afterwards, since a removal puts the enumerator out
    // of step with the graph and Next would stop early.
    std::vector<CComPtr<IBaseFilter>> all;
    if (SUCCEEDED(m_graph->EnumFilters(&e))) {
      IBaseFilter* f = nullptr;
      while (e->Next(1, &f, nullptr) == S_OK) {
        all.emplace_back(f);
        f->Release();
      }
    }
    for (auto& f : all) m_graph->RemoveFilter(f);
  }
  m_outputs.clear();
  m_middleOut.clear();
  for (auto* s : m_sinks) s->Release();
}

HRESULT DemuxGraph::Open(const std::vector<uint8_t>& bytes, const std::string& path) {
  if (!m_graph) return E_FAIL;
  if (path.empty()) {
    m_source = vt::MemoryReader::Create(bytes);
  } else {
    CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(&m_source));
    CComQIPtr<IFileSourceFilter> fs(m_source);
    if (!fs) return E_FAIL;
    const std::u16string w(path.begin(), path.end());
    if (FAILED(fs->Load(reinterpret_cast<LPCWSTR>(w.c_str()), nullptr))) return E_FAIL;
  }
  CoCreateInstance(m_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&m_filter));
  if (!m_source || !m_filter) return E_FAIL;
  m_graph->AddFilter(m_source, u"source");
  m_graph->AddFilter(m_filter, u"demux");
  CComPtr<IPin> in;
  m_filter->FindPin(u"Input", &in);
  const HRESULT hr = m_graph->ConnectDirect(vt::FindFreePin(m_source, PINDIR_OUTPUT), in, nullptr);
  if (FAILED(hr)) return hr;
  // Outputs are listed after the input connects because a demultiplexer may create its pins only
  // once it has read the stream.
  CComPtr<IEnumPins> e;
  m_filter->EnumPins(&e);
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    p->QueryDirection(&dir);
    if (dir == PINDIR_OUTPUT) m_outputs.emplace_back(p);
    p->Release();
  }
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    auto* sink = vt::CollectingSink::Create();
    // This reference belongs to the raw pointer in m_sinks and is released in the destructor.
    sink->AddRef();
    m_sinks.push_back(sink);
    const std::u16string name = u"sink" + std::u16string(1, char16_t(u'0' + i));
    m_graph->AddFilter(sink, reinterpret_cast<LPCWSTR>(name.c_str()));
    IPin* from = m_outputs[i];
    CComPtr<IBaseFilter> middle;
    AM_MEDIA_TYPE mt{};
    // An output not yet connected has no connection type, so the first type it offers is passed
    // instead; if it offers none, the callback gets a zeroed type.
    if (m_middle && from->ConnectionMediaType(&mt) != S_OK) {
      CComPtr<IEnumMediaTypes> types;
      AM_MEDIA_TYPE* first = nullptr;
      if (SUCCEEDED(from->EnumMediaTypes(&types)) && types->Next(1, &first, nullptr) == S_OK) {
        CopyMediaType(&mt, first);
        DeleteMediaType(first);
      }
    }
    if (m_middle) middle = m_middle(mt);
    // The format block is freed here, so the callback may use the type only during its call.
    FreeMediaType(mt);
    if (middle) {
      const std::u16string mname = u"middle" + std::u16string(1, char16_t(u'0' + i));
      m_graph->AddFilter(middle, reinterpret_cast<LPCWSTR>(mname.c_str()));
      const HRESULT m = m_graph->ConnectDirect(from, vt::FindFreePin(middle, PINDIR_INPUT), nullptr);
      if (FAILED(m)) return m;
      m_middleOut.emplace_back(vt::FindFreePin(middle, PINDIR_OUTPUT));
      from = m_middleOut.back();
    }
    const HRESULT c = m_graph->ConnectDirect(from, sink->InputPin(), nullptr);
    if (FAILED(c)) return c;
  }
  return hr;
}

// The pointer is borrowed: callers must not Release it or keep it past this object. It is null
// when the pin has no IMediaSeeking.
IMediaSeeking* DemuxGraph::Seeking(int i) const {
  IMediaSeeking* s = nullptr;
  m_outputs[size_t(i)]->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s));
  if (s) s->Release();  // the pin lives as long as the graph
  return s;
}

// The time-out starts anew for each sink, so with three sinks and 120000 ms the wait can last up
// to 360 s.
bool DemuxGraph::WaitAllEos(DWORD timeout_ms) {
  for (auto* s : m_sinks) {
    if (!s->WaitForEndOfStream(timeout_ms)) return false;
  }
  return true;
}

bool DemuxGraph::RunToEnd(DWORD timeout_ms) {
  if (FAILED(m_control->Run())) return false;
  const bool ended = WaitAllEos(timeout_ms);
  m_control->Stop();
  return ended;
}

std::vector<PinResult> DemuxGraph::Results() const {
  std::vector<PinResult> out;
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    PinResult r;
    AM_MEDIA_TYPE mt{};
    if (m_outputs[i]->ConnectionMediaType(&mt) == S_OK) {
      r.type = mt;
      FreeMediaType(mt);
    }
    PIN_INFO info{};
    if (m_outputs[i]->QueryPinInfo(&info) == S_OK) {
      r.name = reinterpret_cast<const char16_t*>(info.achName);
      // QueryPinInfo hands out a reference to the filter, which would leak without this Release.
      if (info.pFilter) info.pFilter->Release();
    }
    // Allocator and samples are taken at the sink, type and name at the demultiplexer's pin, so
    // with a middle filter they describe different connections.
    CComQIPtr<IMemInputPin> mem(m_sinks[i]->InputPin());
    CComPtr<IMemAllocator> alloc;
    if (mem && mem->GetAllocator(&alloc) == S_OK) alloc->GetProperties(&r.allocator);
    r.samples = m_sinks[i]->Samples();
    r.eos = m_sinks[i]->EndOfStreamCount();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace velktest
