// The outside audio tests: a K07 beside simulated sound devices, in a
// runtime root with the build tree's modules registered, and a probe that
// opens the object's audio state.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "capdevice_support.h"
#include "velk_renderprobe.h"

namespace capaud {

using namespace capdevice;
namespace fs = std::filesystem;

// Sound devices around the card, in enumeration order: a maker-tagged
// mixer, the line input, the card's own audio device by name, and two
// devices whose property bag or name cannot be read.
inline const char kMachine[] =
    "[Settings]\nUnpaced=1\n"
    "[Sound m]\nName=VKR Mixer\nTone=1500\nFormats=8000/1/8 48000/2/16\n"
    "[Card a]\nModel=K07\nSerial=SN-A\nSignal=1920x1080@29.97p,48000\n"
    "[Sound b]\nName=Broken Bag\nFail=PropertyBag\n"
    "[Sound l]\nName=Line In\nTone=440\n"
    "Formats=48000/2/16 8000/1/8 44100/2/16 32000/2/16 22050/2/16 48000/1/16 48000/2/8\n"
    "[Sound n]\nName=Broken Name\nFail=FriendlyName\n"
    "[Sound k]\nName=Velkora K07 Audio\n";

// The K07 with its audio state open to the tests; NoCardAudio gives every
// source no audio of its own.
template <bool kCardAudio>
class AudioProbe : public K07 {
 public:
  using K07::K07;
  void InitCapabilityTable() override {
    K07::InitCapabilityTable();
    if (!kCardAudio)
      for (DWORD& mask : this->m_dwAudioSourceMask) mask = 0;
  }
  AudioCapSourceSetting Stored() const { return this->m_AudioCapSourceSetting; }
  IBaseFilter* AudioCapture() const { return this->m_spAudioCaptureFilter; }
  IBaseFilter* AudioRender() const { return this->m_spAudioRender; }
  IBaseFilter* PreviewProcessor() const { return this->m_spAudioProcessorForPreview; }
  DWORD PreviewVolume() const { return this->m_dwPreviewVolume; }
  DWORD OutsideRate() const { return this->m_dwThirdPartyAudioSamplingRate; }
  BOOL Outside() const { return this->m_bOutsideAudio; }
};
using CardAudio = AudioProbe<true>;
using NoCardAudio = AudioProbe<false>;

inline std::string Utf8(const WCHAR* s) {
  std::string out;
  for (; *s; ++s) out += static_cast<char>(*s);
  return out;
}

class CapAudTest : public CapDeviceTest {
 protected:
  void SetUp() override {
    ASSERT_EQ("", CopyBuildRegistry(root_.path()));
    fs::create_directories(root_.path() + "/c/aud");
  }
  template <class P = CardAudio>
  P* OpenK07(const std::string& machine = kMachine) {
    Install(machine);
    P* g = Open<P>(0, 3);
    if (g) {
      EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoSource(3));
    }
    return g;
  }
  std::string Host(const std::string& name) const { return root_.path() + "/c/aud/" + name; }
};

// The names of a list.
inline std::vector<std::string> Names(const AudioCapSourceInfo* list, DWORD n) {
  std::vector<std::string> out;
  for (DWORD i = 0; i < n; ++i) out.push_back(Utf8(list[i].szName));
  return out;
}

// A value of sox's "stat" of the file's first channel ("RMS     amplitude",
// "Rough   frequency").
inline double SoxStat(const std::string& file, const std::string& line) {
  std::string out = velktest::run_capture("sox '" + file + "' -n remix 1 stat 2>&1");
  size_t at = out.find(line);
  if (at == std::string::npos) return -1;
  size_t colon = out.find(':', at);
  return colon == std::string::npos ? -1 : std::atof(out.c_str() + colon + 1);
}

}  // namespace capaud
