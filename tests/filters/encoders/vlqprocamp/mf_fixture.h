// Shared pieces of the Media Foundation encoder filter's tests: the
// installed-transform list of the test's root, the filter from its
// registered module, graphs from a scripted source through it into a
// collecting sink with the graph's events, and the runtime's call log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "enc_fixture.h"
#include "enc_support.h"
#include "vlqprocamp.h"

namespace mftest {

namespace vt = velk::dstest;

// A list section for a transform with the Microsoft encoder's class id and
// the given extra lines.
std::string MsEncoder(const std::string& extra = "");
// A list section for another synchronous H.264 encoder.
std::string OtherEncoder(const std::string& extra = "");

struct RunResult {
  HRESULT run = E_FAIL;
  bool ended = false;
  std::vector<vt::ReceivedSample> samples;
  std::vector<std::pair<LONG, LONG_PTR>> events;  // code, first parameter
  HRESULT lastDeliver = S_OK;                     // the source's
};
// source -> filter -> sink, run to the end of the stream (or the first
// failed delivery) and stopped.
RunResult RunGraph(IBaseFilter* filter, vt::ScriptedSource* source);
vt::ScriptedSource* Source(const GUID& subtype, int width, int height, REFERENCE_TIME frame,
                           std::vector<vt::ScriptItem> items, const GUID& format = FORMAT_VideoInfo);

// Moving bars without grain.
enctest::Picture422 CleanPicture(int width, int height, int index);

CComPtr<IVelkH264MFEncConfig> Config(IBaseFilter* f);
MFEncoderSetting Setting(IBaseFilter* f);
// Sets type, bit rate and B frames (version 1); the result.
HRESULT Set(IBaseFilter* f, int32_t type, int32_t kbps, int32_t bFrames);
// NAL unit types of one access unit.
std::vector<int> NalTypes(const std::vector<uint8_t>& unit);
bool IsIdr(const std::vector<uint8_t>& unit);

class MfEncTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  // Writes the installed-transform list.
  void List(const std::string& text);
  CComPtr<IBaseFilter> Create();
  std::string Log();
  std::string Dir() const { return root_.path(); }
};

}  // namespace mftest
