// The K28_HN through the exports on its simulated card: a preview window,
// the settings file the object reads, the filters of its graph by name and
// the demultiplexer pins' connected types.
#pragma once

#include <atlbase.h>

#include <string>
#include <vector>

#include "cap_device_k28.h"
#include "capmodel_enc_fixture.h"
#include "velk_mpeg2demux.h"
#include "velk_renderprobe.h"

namespace capmodelk28 {

using namespace capmodelenc;

// The object's protected state, read through a view of its class.
struct K28View : CCapDeviceK28_HN {
  using CCapDeviceK28_HN::CCapDeviceK28_HN;
  DWORD FixFrameRate() const { return m_dwFixFrameRate; }
  DWORD Renderer() const { return m_dwVideoRenderer; }
  size_t RendererCount() const { return m_RendererList.size(); }
  void ChooseRenderer(DWORD r) { m_dwVideoRenderer = r; }
  void EnableVideo(BOOL on) { m_bVideoEnabled = on; }
  void EnableAudio(BOOL on) { m_bAudioEnabled = on; }
};

// Frees what a connected type holds.
inline void FreeType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  if (mt.pUnk) mt.pUnk->Release();
  mt = AM_MEDIA_TYPE{};
}

class CapModelK28 : public CapModelEnc {
 protected:
  void SetUp() override {
    CapModelEnc::SetUp();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpszClassName = u"CapModelK28";
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, u"CapModelK28", u"", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                            nullptr);
    ASSERT_TRUE(hwnd_);
  }
  void TearDown() override {
    CapModelEnc::TearDown();
    if (hwnd_) DestroyWindow(hwnd_);
  }

  // Installs the cards and creates device 0's object with the window (or
  // none); the export's answer.
  LONG CreateWindowed(const std::string& cards, bool window = true) {
    Close();
    if (attached_) ProcessDetach();
    attached_ = false;
    Install(cards);
    if (!attached_) return CAP_EC_UNKNOWN_ERROR;
    return VelkCreateCaptureObject(0, window ? hwnd_ : nullptr, &handle_);
  }
  K28View* View() const { return static_cast<K28View*>(static_cast<CCapDeviceK28_HN*>(Object())); }
  // The settings file's text read by the object (as at its creation).
  void Settings(const std::string& text) {
    const std::string path = root_.path() + "/k28.ini";
    velktest::write_file(path, text);
    std::u16string wide(path.begin(), path.end());
    ASSERT_TRUE(SUCCEEDED(Object()->GetIniFileSetting(reinterpret_cast<LPCWSTR>(wide.c_str()))));
  }

  // The names of the graph's filters.
  std::vector<std::string> FilterNames() const {
    std::vector<std::string> names;
    CComPtr<IEnumFilters> filters;
    if (!Graph() || FAILED(Graph()->EnumFilters(&filters))) return names;
    for (CComPtr<IBaseFilter> f; filters->Next(1, &f, nullptr) == S_OK; f.Release()) {
      FILTER_INFO info{};
      if (FAILED(f->QueryFilterInfo(&info))) continue;
      if (info.pGraph) info.pGraph->Release();
      std::string name;
      for (const WCHAR* p = info.achName; *p; ++p) name += static_cast<char>(*p);
      names.push_back(name);
    }
    return names;
  }
  // Filters of the name (the graph numbers repeated names: "NULL Render 0001").
  int Count(const std::string& name) const {
    int n = 0;
    for (const std::string& s : FilterNames())
      n += s == name || (s.size() > name.size() + 1 && s.compare(0, name.size() + 1, name + " ") == 0 &&
                         s.find_first_not_of("0123456789", name.size() + 1) == std::string::npos);
    return n;
  }
  // The capture setting of the acceptance: index 7, 1920 x 1080.
  void Use1080() {
    VideoResolutionInfo index = {1, 7, FALSE, 0, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &index));
  }
  // The connected type of a demultiplexer output pin; false without one.
  bool DemuxPinType(const char16_t* pin, AM_MEDIA_TYPE* mt) const {
    CComPtr<IBaseFilter> demux = Filter(u"Velkora Mpeg2 Demux Filter");
    CComPtr<IPin> p;
    if (!demux || FAILED(demux->FindPin(pin, &p)) || !p) return false;
    return SUCCEEDED(p->ConnectionMediaType(mt));
  }
  // The demultiplexer's video mode parameter, -1 when it cannot be read.
  LONG DemuxVideoMode() const {
    CComPtr<IBaseFilter> demux = Filter(u"Velkora Mpeg2 Demux Filter");
    CComPtr<IVelkDemuxControl> control;
    DWORD value = 0;
    if (!demux || FAILED(demux->QueryInterface(IID_IVelkDemuxControl, reinterpret_cast<void**>(&control))) ||
        FAILED(control->GetParam(VELK_DEMUX_PARAM_VIDEO_MODE, &value)))
      return -1;
    return static_cast<LONG>(value);
  }

  HWND hwnd_ = nullptr;
};

}  // namespace capmodelk28
