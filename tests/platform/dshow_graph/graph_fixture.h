// A fresh runtime root and a filter graph for each test.
#pragma once

#include "test_filters.h"
#include "testing.h"

namespace dstest {

class GraphTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     graph.put_void()));
  }
  void TearDown() override {
    if (graph) graph.as<IMediaControl>()->Stop();
  }

  // A test filter with the shared log, added to the graph under `name`.
  Ref<TestFilter> add(FilterSpec spec, const char16_t* name) {
    spec.log = log;
    Ref<TestFilter> f = make_filter(std::move(spec));
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f.get(), name)));
    return f;
  }
  // A filter with these pins, named and logged as `tag`.
  Ref<TestFilter> add_pins(const char* tag, std::vector<PinSpec> pins, bool seeking = false) {
    FilterSpec s = spec(tag, GUID_NULL, std::move(pins));
    s.seeking = seeking;
    return add(std::move(s), std::u16string(tag, tag + strlen(tag)).c_str());
  }
  Ref<TestFilter> add_source(const char* tag, std::vector<TypePair> types, bool seeking = false) {
    return add_pins(tag, {out_pin(u"Out", std::move(types))}, seeking);
  }
  Ref<TestFilter> add_sink(const char* tag, std::vector<TypePair> types, bool seeking = false) {
    return add_pins(tag, {in_pin(u"In", std::move(types))}, seeking);
  }
  Ref<TestFilter> add_transform(const char* tag, std::vector<TypePair> in, std::vector<TypePair> out) {
    return add_pins(tag, {in_pin(u"In", std::move(in)), out_pin(u"Out", std::move(out))});
  }

  Ref<IMediaControl> control() { return graph.as<IMediaControl>(); }
  Ref<IMediaEventEx> events() { return graph.as<IMediaEventEx>(); }

  std::shared_ptr<Log> log = std::make_shared<Log>();
  Ref<IGraphBuilder> graph;
};

}  // namespace dstest
