/*
 * Runs the encoder filter between a scripted source and a collecting sink and returns what came
 * out as plain data. A test writes the transform list, creates the filter, may set its record,
 * runs the graph and then looks at samples, events or the log. The list and the log are files in
 * the same temporary root, which is how the tests steer the transform and see what it was given.
 */
#include "mf_fixture.h"

#include "dvdmedia.h"

namespace mftest {

std::string MsEncoder(const std::string& extra) {
  return "[Transform]\nClsid={6CA50344-051A-4DED-9779-A43305165E35}\n" + extra;
}
std::string OtherEncoder(const std::string& extra) {
  return "[Transform]\nClsid={0F9E6B4C-5D1A-4E8B-9C3F-2A7D1E5B8C40}\n" + extra;
}

RunResult RunGraph(IBaseFilter* filter, vt::ScriptedSource* source) {
  RunResult r;
  vt::GraphRunner runner;
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  CComPtr<vt::ScriptedSource> src(source);
  if (FAILED(runner.Chain({src, filter, sink}))) return r;
  r.run = runner.Run();
  if (SUCCEEDED(r.run)) {
    // The end of the stream, or a source that gave up after a refused sample.
    for (int i = 0; i < 4000 && !r.ended; ++i) {
      // Waits in steps of 10 ms, at most 4000 of them, so about 40 seconds. The short step lets
      // the loop notice a source that has stopped and will send no end of stream.
      r.ended = sink->WaitForEndOfStream(10);
      if (FAILED(src->LastDeliverResult()) && src->Delivered() > 0) break;
    }
  }
  runner.Stop();
  r.lastDeliver = src->LastDeliverResult();
  r.samples = sink->Samples();
  CComPtr<IMediaEvent> events;
  if (SUCCEEDED(runner.graph()->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))) && events) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // With a timeout of 0 the call returns at once when the queue is empty, so this drains what is
    // there. Each event's parameters must be freed after use.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      r.events.emplace_back(code, p1);
      events->FreeEventParams(code, p1, p2);
    }
  }
  return r;
}

vt::ScriptedSource* Source(const GUID& subtype, int width, int height, REFERENCE_TIME frame,
                           std::vector<vt::ScriptItem> items, const GUID& format) {
  CMediaType mt = format == FORMAT_VideoInfo2 ? enctest::VideoType(subtype, width, height, frame, 16, 9)
                                              : enctest::VideoType(subtype, width, height, frame);
  // One whole picture: 64x48 takes 4608 bytes in NV12 and 6144 in YUY2.
  const LONG bytes = LONG(subtype == MEDIASUBTYPE_NV12 ? width * height * 3 / 2 : width * height * 2);
  vt::ScriptedSource* s = vt::ScriptedSource::Create(mt, 4, bytes);
  s->SetScript(std::move(items));
  return s;
}

enctest::Picture422 CleanPicture(int width, int height, int index) {
  enctest::Picture422 p = enctest::MakePicture(width, height, index);
  // Draws diagonal luma bands 32 samples wide that move by 4 per picture. At x + y = 28 picture 0
  // has 70; picture 1 reaches 32 there and has 170.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.y[size_t(y) * width + x] = ((x + y + index * 4) & 0x20) ? 170 : 70;
  return p;
}

CComPtr<IVelkH264MFEncConfig> Config(IBaseFilter* f) {
  CComPtr<IVelkH264MFEncConfig> c;
  if (f) f->QueryInterface(IID_IVelkH264MFEncConfig, reinterpret_cast<void**>(&c));
  return c;
}

MFEncoderSetting Setting(IBaseFilter* f) {
  // The -1 values remain if the interface is missing or the read writes nothing, so a failure
  // can't pass for a real setting.
  MFEncoderSetting s{-1, -1, -1, -1};
  if (auto c = Config(f)) c->GetEncoderSetting(&s);
  return s;
}

HRESULT Set(IBaseFilter* f, int32_t type, int32_t kbps, int32_t bFrames) {
  const MFEncoderSetting s{1, type, kbps, bFrames};
  auto c = Config(f);
  return c ? c->SetEncoderSetting(&s) : E_NOINTERFACE;
}

std::vector<int> NalTypes(const std::vector<uint8_t>& unit) {
  std::vector<int> types;
  for (const enctest::Nal& n : enctest::SplitAnnexB(unit)) types.push_back(n.type);
  return types;
}

bool IsIdr(const std::vector<uint8_t>& unit) {
  for (int t : NalTypes(unit))
    if (t == 5) return true;
  return false;
}

// A fatal failure in SetUp keeps the test body from running without the module.
void MfEncTest::SetUp() { ASSERT_TRUE(velktest::register_module("vlqprocamp")); }

void MfEncTest::List(const std::string& text) { velktest::write_file(root_.path() + "/mftransforms.ini", text); }

CComPtr<IBaseFilter> MfEncTest::Create() { return enctest::MakeFilter(CLSID_VelkH264MFEncoder); }

std::string MfEncTest::Log() { return velktest::read_file(root_.path() + "/gpu.log"); }

}  // namespace mftest
