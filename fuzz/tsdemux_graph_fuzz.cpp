// The TS demultiplexer stand-in as a filter (outside/tsdemux): a graph of
// a source that pushes the input in pieces, the demultiplexer with an
// H.264, an ADTS, a packet and a payload output pin, and its PSI pin
// connected to the PSI parser, which maps each program's map PID back on
// it. The routes change while packets flow, so their rebuilding is
// exercised with the assembly behind them. Piece sizes and the PIDs of
// the packet and payload pins come from the input's last byte.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "graph_runner.h"
#include "psi_parser.h"
#include "ts_demux.h"
#include "velk_dshow_testing.h"

using namespace velktsdemux;
namespace vt = velk::dstest;

namespace {

CComPtr<IBaseFilter> Make(CUnknown* (*create)(LPUNKNOWN, HRESULT*)) {
  HRESULT hr = S_OK;
  CUnknown* unk = create(nullptr, &hr);
  CComPtr<IBaseFilter> f;
  if (unk) {
    unk->NonDelegatingAddRef();
    unk->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f));
    unk->NonDelegatingRelease();
  }
  return f;
}

struct Output {
  const char16_t* name;
  const GUID* major;
  const GUID* subtype;
  ULONG pid;
  MEDIA_SAMPLE_CONTENT content;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velkfuzz::UsePrivateRoot();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (256u << 10)) return 0;
  const uint8_t knob = data[size - 1];
  const size_t n = size - 1;
  velkfuzz::Rng rng(knob);

  vt::GraphRunner runner;
  CComPtr<IBaseFilter> demux = Make(&CVelkMpeg2Demux::CreateInstance);
  CComPtr<IBaseFilter> parser = Make(&CVelkPsiParser::CreateInstance);
  CComQIPtr<IMpeg2Demultiplexer> demuxer(demux);
  if (!runner.ok() || !demuxer || !parser) return 0;
  runner.Add(demux, u"demux");
  runner.Add(parser, u"psi");

  const Output outputs[] = {
      {u"video", &MEDIATYPE_Video, &MEDIASUBTYPE_H264, 0x100, MEDIA_ELEMENTARY_STREAM},
      {u"audio", &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG_ADTS_AAC, 0x101, MEDIA_ELEMENTARY_STREAM},
      {u"psi", &MEDIATYPE_MPEG2_SECTIONS, &MEDIASUBTYPE_NULL, 0, MEDIA_MPEG2_PSI},
      {u"packets", &MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT, ULONG(0x100 + (knob & 3)), MEDIA_TRANSPORT_PACKET},
      {u"payload", &MEDIATYPE_Stream, &MEDIASUBTYPE_NULL, ULONG(knob & 4 ? 0x101 : 0x1000), MEDIA_TRANSPORT_PAYLOAD},
  };
  std::vector<CComPtr<vt::CollectingSink>> sinks;
  for (const Output& o : outputs) {
    // The H.264 pin commits 32 MB of buffers: on every other input only.
    if (o.major == &MEDIATYPE_Video && !(knob & 0x10)) continue;
    CMediaType mt = vt::MakeType(*o.major, *o.subtype);
    CComPtr<IPin> pin;
    if (demuxer->CreateOutputPin(&mt, const_cast<LPWSTR>(o.name), &pin) != S_OK || !pin) continue;
    if (CComQIPtr<IMPEG2PIDMap> map = pin) {
      ULONG pid = o.pid;
      map->MapPID(1, &pid, o.content);
    }
    if (o.content == MEDIA_MPEG2_PSI) {
      runner.graph()->ConnectDirect(pin, vt::FindFreePin(parser, PINDIR_INPUT), nullptr);
      continue;
    }
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(*o.major, *o.subtype)));
    runner.Add(sink, o.name);
    runner.graph()->ConnectDirect(pin, sink->InputPin(), nullptr);
    sinks.push_back(sink);
  }

  std::vector<vt::ScriptItem> items;
  for (size_t off = 0; off < n;) {
    const size_t piece = std::min<size_t>(n - off, rng.Range(1, knob & 8 ? 400 : 8192));
    vt::ScriptItem it;
    it.data.assign(data + off, data + off + piece);
    it.has_time = false;
    it.discontinuity = rng.OneIn(64);
    items.push_back(std::move(it));
    off += piece;
  }
  CComPtr<vt::ScriptedSource> source(
      vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT), 4, 8192));
  source->SetScript(std::move(items));
  runner.Add(source, u"source");
  if (runner.Connect(source, demux) != S_OK) return 0;
  // Every pin ends its stream well within the time a run may take.
  if (runner.RunToEnd(8000) != S_OK) abort();

  if (CComQIPtr<IVelkPsiParser> psi = parser) {
    DWORD count = 0;
    if (psi->GetProgramCount(&count) == S_OK) {
      for (DWORD i = 0; i < count && i < 16; ++i) {
        WORD number = 0;
        DWORD streams = 0;
        if (psi->GetProgramNumber(i, &number) == S_OK) psi->GetStreamCount(number, &streams);
      }
    }
  }
  return 0;
}
