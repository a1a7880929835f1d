// The audio decoder's receive loop end to end: a scripted source cuts the
// input into samples whose sizes, flags and times come from the input's
// last byte, the filter probes, cuts and decodes them into a collecting
// sink. Every run must end, and no delivered sample is larger than an
// output buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_dec_filter.h"
#include "fuzz_support.h"
#include "graph_runner.h"
#include "velk_dshow_testing.h"

namespace vt = velk::dstest;

namespace {

const GUID* const kSubtypes[] = {&MEDIASUBTYPE_MPEG2_AUDIO, &MEDIASUBTYPE_DOLBY_AC3, &MEDIASUBTYPE_MPEG1Payload};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velkfuzz::UsePrivateRoot();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size) || in.bytes.size() > (400u << 10)) return 0;
  velkfuzz::Rng rng(in.knob);
  const bool dvd = (in.knob & 0x30) == 0x30;
  CMediaType mt = vt::MakeType(dvd ? MEDIATYPE_DVD_ENCRYPTED_PACK : MEDIATYPE_Audio, *kSubtypes[in.knob % 3]);
  MPEG1WAVEFORMAT wf{};
  wf.wfx.wFormatTag = WAVE_FORMAT_MPEG;
  wf.wfx.nChannels = WORD(1 + (in.knob >> 6));
  wf.wfx.nSamplesPerSec = 48000;
  wf.fwHeadLayer = ACM_MPEG_LAYER2;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf);

  vt::GraphRunner runner;
  CComPtr<IBaseFilter> decoder;
  decoder.Attach(vlqadec::CMPEG2AudioDec::CreateFilter());
  if (!runner.ok() || !decoder) return 0;
  CComPtr<vt::ScriptedSource> source(vt::ScriptedSource::Create(mt, 4, 410 << 10));
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  runner.Add(source, u"source");
  runner.Add(decoder, u"decoder");
  runner.Add(sink, u"sink");
  if (runner.graph()->ConnectDirect(source->OutputPin(), vt::FindFreePin(decoder, PINDIR_INPUT), &mt) != S_OK ||
      runner.graph()->ConnectDirect(vt::FindFreePin(decoder, PINDIR_OUTPUT), sink->InputPin(), nullptr) != S_OK)
    return 0;

  std::vector<vt::ScriptItem> items;
  REFERENCE_TIME t = REFERENCE_TIME(rng.Range(0, 1000)) * 10000;
  const size_t most = in.knob & 8 ? 2048 : (in.knob & 4 ? 300 << 10 : 6000);
  for (size_t off = 0; off < in.bytes.size();) {
    const size_t piece = std::min<size_t>(in.bytes.size() - off, rng.Range(0, most));
    vt::ScriptItem it;
    it.data.assign(in.bytes.begin() + ptrdiff_t(off), in.bytes.begin() + ptrdiff_t(off + piece));
    it.sync_point = !rng.OneIn(4);
    it.has_time = !rng.OneIn(5);
    it.has_stop = rng.OneIn(2);
    it.discontinuity = rng.OneIn(16);
    it.preroll = rng.OneIn(32);
    t += REFERENCE_TIME(rng.Range(0, 400000));
    it.start = t;
    it.stop = t + 240000;
    items.push_back(std::move(it));
    off += piece;
    if (piece == 0 && rng.OneIn(2)) ++off;  // empty samples too, but the input ends
  }
  source->SetScript(std::move(items));
  if (runner.RunToEnd(20000) != S_OK) abort();
  const auto out = sink->Samples();
  for (const auto& s : out) {
    if (s.data.size() > size_t(vlqadec::kOutputBufferSize)) abort();
  }
  return 0;
}
