// Shared fixture of the model table tests: the build's registrations in
// the test's own root, capture objects made through the exports (deleted
// at the end), the object behind a handle and the capture filter's driver.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "VelkCapAPI.h"
#include "capdevice_support.h"

namespace capmodeltable {

using namespace capdevice;

class CapModelTable : public CapDeviceTest {
 protected:
  void SetUp() override { ASSERT_EQ("", CopyBuildRegistry(root_.path())); }
  void TearDown() override {
    for (CaptureHandle h : handles_) VelkDeleteCaptureObject(h);
    handles_.clear();
    CapDeviceTest::TearDown();
  }
  // Closes every object and detaches, for the next card file.
  void Reset() {
    CapModelTable::TearDown();
    attached_ = false;
  }
  // The first device of the table with this type id, or -1.
  static int DeviceOfType(LONG type) {
    DeviceTable* table = SharedDeviceTable();
    for (int32_t d = 0; d < table->lDeviceNum; ++d)
      if (table->lDeviceType[d] == type) return d;
    return -1;
  }
  // The object behind a handle made for a device.
  static CCaptureDeviceGraph* Object(DWORD device, DWORD captureType) {
    return static_cast<CCaptureDeviceGraph*>(CaptureObjectSlot(device * 2 + (captureType == 2 ? 1 : 0)));
  }
  CaptureHandle Create(DWORD device, DWORD type = 0) {
    CaptureHandle h = 0;
    const LONG result = type ? VelkCreateCaptureObjectEx(device, type, nullptr, &h)
                             : VelkCreateCaptureObject(device, nullptr, &h);
    EXPECT_EQ(CAP_EC_SUCCESS, result) << "device " << device;
    if (result != CAP_EC_SUCCESS) return 0;
    handles_.push_back(h);
    return h;
  }
  // The object of the first device of a type, created with a capture type
  // through the exports; null when that failed.
  CCaptureDeviceGraph* OpenType(LONG type, DWORD captureType, CaptureHandle* ph) {
    const int device = DeviceOfType(type);
    *ph = device < 0 ? 0 : Create(DWORD(device), captureType);
    return *ph ? Object(DWORD(device), captureType) : nullptr;
  }
  void Delete(CaptureHandle h) {
    EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(h));
    std::erase(handles_, h);
  }
  // The capture filter the object loaded, through its graph.
  static CComPtr<IBaseFilter> CaptureFilterOf(CCaptureDeviceGraph* g) {
    CComPtr<IBaseFilter> filter;
    if (g && g->GraphBuilder()) g->GraphBuilder()->FindFilterByName(u"Velkora Video Capture Filter", &filter);
    return filter;
  }
  static CComPtr<IVelkCardDriver> CaptureDriver(CCaptureDeviceGraph* g) { return Driver(CaptureFilterOf(g)); }

  // The names of the filters in the object's graph, in graph order.
  static std::vector<std::u16string> FilterNames(CCaptureDeviceGraph* g) {
    std::vector<std::u16string> out;
    CComPtr<IEnumFilters> filters;
    if (!g->GraphBuilder() || FAILED(g->GraphBuilder()->EnumFilters(&filters))) return out;
    CComPtr<IBaseFilter> f;
    while (filters->Next(1, &f, nullptr) == S_OK) {
      FILTER_INFO info = {};
      if (SUCCEEDED(f->QueryFilterInfo(&info))) {
        out.push_back(info.achName);
        if (info.pGraph) info.pGraph->Release();
      }
      f.Release();
    }
    return out;
  }

  std::vector<CaptureHandle> handles_;
};

}  // namespace capmodeltable
