// The K05 family through the exports on unpaced simulated cards: the
// encoder-card fixture, a small transport stream the card's encoder plays
// (so that no test encodes the pattern), and the device values written.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "capmodel_enc_fixture.h"

namespace capmodelk05 {

using namespace capmodelenc;

// A second of 160 x 120 H.264 and AAC in a transport stream, made once.
inline const std::string& SourceTs() {
  static const std::string path = [] {
    std::string p = ::testing::TempDir() + "/k05_source_" + std::to_string(getpid()) + ".ts";
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -f lavfi -i sine=frequency=1000 -t 1 "
        "-c:v libx264 -preset ultrafast -c:a aac -f mpegts '" +
        p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

// A card of the model, unpaced, with the signal and further lines; the
// encoder plays the small stream. Every card has a section of its own, so
// that counted failures start afresh.
inline std::string K05Card(const std::string& model, const std::string& signal = "1920x1080@60p,48000",
                           const std::string& lines = "") {
  static int cards = 0;
  return "[Settings]\nUnpaced=1\n\n[Card k05-" + std::to_string(++cards) + "]\nModel=" + model +
         "\nSignal=" + signal + "\nTsFile=" + SourceTs() + "\n" + lines;
}

class CapModelK05 : public CapModelEnc {
 protected:
  void SetUp() override {
    CapModelEnc::SetUp();
    ASSERT_FALSE(SourceTs().empty()) << "ffmpeg made no source stream";
  }
  // The device values set through the encoder-card set, in order, as
  // {id, value}.
  std::vector<std::pair<DWORD, DWORD>> DeviceValueSets() const {
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const VelkPropertyCall& c : Calls(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncDeviceValue)) {
      if (!c.isSet || c.cbData < 8) continue;
      DWORD id = 0, value = 0;
      std::memcpy(&id, c.dataIn, 4);
      std::memcpy(&value, c.dataIn + 4, 4);
      out.emplace_back(id, value);
    }
    return out;
  }
  // The last value written to a device value id, or -1.
  LONG LastDeviceValue(DWORD id) const {
    LONG last = -1;
    for (const auto& [vid, value] : DeviceValueSets())
      if (vid == id) last = static_cast<LONG>(value);
    return last;
  }
  // The names of the graph's filters.
  std::vector<std::u16string> FilterNames() const {
    std::vector<std::u16string> out;
    CComPtr<IEnumFilters> filters;
    if (!Graph() || FAILED(Graph()->EnumFilters(&filters))) return out;
    for (CComPtr<IBaseFilter> f; filters->Next(1, &f, nullptr) == S_OK; f.Release()) {
      FILTER_INFO info = {};
      if (SUCCEEDED(f->QueryFilterInfo(&info))) {
        out.emplace_back(info.achName);
        if (info.pGraph) info.pGraph->Release();
      }
    }
    return out;
  }
  bool HasFilter(const char16_t* name) const { return Filter(name) != nullptr; }
  // The resolution index of a size for the current source.
  LONG SetResolution(DWORD width, DWORD height) {
    VideoResolutionInfo info = {1, static_cast<DWORD>(VideoSize{width, height}.ToIndex()), FALSE, 0, 0};
    return VelkSetVideoResolutionEx(handle_, &info);
  }
};

}  // namespace capmodelk05
