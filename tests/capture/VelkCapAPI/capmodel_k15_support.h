// Shared fixture of the K15 tests: the cards installed in the test's root,
// the capture object of a type opened through the exports, the filters of
// its graph by name, and a transport-stream callback that keeps the bytes.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "VelkCapAPI.h"
#include "velk_codec_control.h"
#include "cap_device_k15.h"
#include "capmodel_table_support.h"

namespace capmodelk15 {

using namespace capmodeltable;

// The bytes handed to a transport-stream callback, in order, and the
// stream time of the last block.
struct TsBytes {
  std::mutex lock;
  std::vector<BYTE> bytes;
  size_t calls = 0;
  int32_t kind = -1;
  int64_t last = -1;
  size_t last_length = 0;  // bytes of the last block
  static int32_t CALLBACK On(VLQ_CALLBACK_MEDIA_FORMAT format, BYTE* data, int32_t length, int64_t time,
                             void* user) {
    auto* self = static_cast<TsBytes*>(user);
    std::lock_guard<std::mutex> g(self->lock);
    ++self->calls;
    self->kind = format.dwStreamKind;
    self->last = time;
    self->last_length = data && length > 0 ? size_t(length) : 0;
    if (data && length > 0) self->bytes.insert(self->bytes.end(), data, data + length);
    return 0;
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(lock);
    return bytes.size();
  }
  size_t Calls() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  // Stream seconds of the last block (-1 before the first).
  double LastSeconds() {
    std::lock_guard<std::mutex> g(lock);
    return last < 0 ? -1 : last / 1e7;
  }
  TsStreamCallbackInfo Info() { return {1, reinterpret_cast<void*>(&TsBytes::On), this}; }
};

class CapModelK15 : public CapModelTable {
 protected:
  // The object of the first device of a type, created with capture type 2.
  CCaptureDeviceGraph* Open(LONG type, CaptureHandle* ph) { return OpenType(type, CAPTURE_TYPE_SECONDARY, ph); }
  // The names of the filters in the object's graph, sorted.
  static std::vector<std::string> FilterNames(CCaptureDeviceGraph* g) {
    std::vector<std::string> names;
    CComPtr<IEnumFilters> filters;
    if (!g->GraphBuilder() || FAILED(g->GraphBuilder()->EnumFilters(&filters))) return names;
    CComPtr<IBaseFilter> f;
    while (filters->Next(1, &f, nullptr) == S_OK) {
      FILTER_INFO info = {};
      if (SUCCEEDED(f->QueryFilterInfo(&info))) {
        std::string name;
        for (const WCHAR* p = info.achName; *p; ++p) name += static_cast<char>(*p);
        names.push_back(name);
        if (info.pGraph) info.pGraph->Release();
      }
      f.Release();
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static CComPtr<IBaseFilter> FilterNamed(CCaptureDeviceGraph* g, const char16_t* name) {
    CComPtr<IBaseFilter> filter;
    if (g->GraphBuilder()) g->GraphBuilder()->FindFilterByName(name, &filter);
    return filter;
  }
  // A file path in the test's root and its C: name for the library.
  std::string HostPath(const std::string& name) {
    std::filesystem::create_directories(root_.path() + "/c/k15");
    return root_.path() + "/c/k15/" + name;
  }
  static std::u16string LibraryPath(const std::string& name) {
    return u"C:\\k15\\" + std::u16string(name.begin(), name.end());
  }
};

}  // namespace capmodelk15
