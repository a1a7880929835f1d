/*
 * Turns ffmpeg and ffprobe runs into test input and drives the decoder with it. ffprobe's text
 * dump is parsed back into packets, ItemsOf stamps these as script items, and DecoderGraph plays
 * them from source to sink, while FfmpegPcm gives the samples to compare against. Generated files
 * share one folder beside the test binaries. A graph has to be connected before it is played, and
 * its samples are read afterwards.
 */
#include "adec_fixture.h"

#include <sys/stat.h>

#include <cstring>
#include <sstream>

#include "file_bytes.h"
#include "graph_runner.h"
#include "probe.h"
#include "testing.h"
#include "uuids.h"

namespace adectest {

namespace vt = velk::dstest;

namespace {

constexpr DWORD kWait = 60000;

// The result of mkdir goes unchecked because the folder normally exists after the first call, and
// mkdir then fails harmlessly.
std::string FixtureFolder() {
  const std::string folder = velktest::bin_dir() + "/../vlqadec_fixtures";
  ::mkdir(folder.c_str(), 0755);
  return folder;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Walks the dump line by line: [PACKET] opens a new entry, and later lines fill the newest one
// until [/PACKET].
std::vector<Packet> ProbePacketData(const std::string& path, const std::string& stream) {
  const std::string text = velktest::Ffprobe(
      path, "-select_streams " + stream + " -show_packets -show_data -show_entries packet=pts,data");
  std::vector<Packet> out;
  std::istringstream in(text);
  std::string line;
  bool in_data = false;
  while (std::getline(in, line)) {
    if (line == "[PACKET]") {
      out.emplace_back();
      in_data = false;
    } else if (out.empty()) {
      // Before the first [PACKET] there is no entry for out.back() to refer to.
      continue;
    } else if (line.rfind("pts=", 0) == 0) {
      out.back().pts = line.substr(4) == "N/A" ? -1 : std::stoll(line.substr(4));
    } else if (line == "data=") {
      in_data = true;
    } else if (line == "[/PACKET]") {
      in_data = false;
    } else if (in_data && line.size() > 10 && line[8] == ':') {
      // "00000000: 0b77 1234 ... 5678  text": eight groups of four digits,
      // space-padded on the last line.
      const std::string hex = line.substr(10, 39);
      // The high digit waiting for its partner, -1 for none: "0b" stores 0 here, then appends 0 *
      // 16 + 11.
      int hi = -1;
      for (char c : hex) {
        const int v = HexValue(c);
        if (v < 0) continue;
        if (hi < 0) {
          hi = v;
        } else {
          out.back().data.push_back(uint8_t(hi * 16 + v));
          hi = -1;
        }
      }
    }
  }
  return out;
}

std::string Fixture(const std::string& name, const std::string& ext, const std::string& args) {
  return velktest::FfmpegFixture(FixtureFolder(), name, ext, args);
}

Bytes FfmpegPcm(const std::string& path, const std::string& input_options) {
  // The process id keeps parallel test processes apart; calls within one process reuse the name,
  // so they must not overlap.
  const std::string out = FixtureFolder() + "/pcm_" + std::to_string(::getpid()) + ".raw";
  Bytes bytes;
  if (velktest::Ffmpeg(input_options + " -i " + velktest::Quote(path) + " -f s16le -c:a pcm_s16le " +
                       velktest::Quote(out)))
    bytes = velktest::LoadFileBytes(out);
  std::remove(out.c_str());
  return bytes;
}

CMediaType InputType(const GUID& major, const GUID& subtype, DWORD rate, WORD channels, WORD head_layer,
                     ULONG format_bytes) {
  CMediaType mt = vt::MakeType(major, subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  MPEG1WAVEFORMAT wf;
  std::memset(&wf, 0, sizeof wf);
  wf.wfx.wFormatTag = WAVE_FORMAT_MPEG;
  wf.wfx.nChannels = channels;
  wf.wfx.nSamplesPerSec = rate;
  wf.wfx.cbSize = 22;
  wf.fwHeadLayer = head_layer;
  // The block is cut or zero-padded to the requested size: 18 bytes keep just the WAVEFORMATEX, 40
  // the whole structure, and 0 sets no block at all.
  if (format_bytes) {
    Bytes block(format_bytes, 0);
    std::memcpy(block.data(), &wf, std::min<size_t>(format_bytes, sizeof wf));
    mt.SetFormat(block.data(), format_bytes);
  }
  return mt;
}

std::vector<vt::ScriptItem> ItemsOf(const std::vector<Packet>& packets) {
  std::vector<vt::ScriptItem> items;
  for (const Packet& p : packets) {
    vt::ScriptItem it;
    it.data = p.data;
    it.sync_point = p.pts >= 0;
    it.has_time = p.pts >= 0;
    it.has_stop = false;
    // A pts of 2880 becomes 320000, which is 32 ms.
    it.start = p.pts >= 0 ? Ticks(p.pts) : 0;
    items.push_back(std::move(it));
  }
  return items;
}

// The result points into mt's own block, so it must not outlive mt.
const WAVEFORMATEX* WaveOf(const CMediaType& mt) {
  if (mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < sizeof(WAVEFORMATEX) || !mt.pbFormat) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

// Its source and sink references keep the objects behind the raw source_ and sink_ pointers alive.
struct DecoderGraph::Impl {
  vt::GraphRunner runner;
  CMediaType input;
  CComPtr<IBaseFilter> source;
  CComPtr<IBaseFilter> sink;
};

// A failed creation leaves decoder_ null, which Connect reports as E_FAIL.
DecoderGraph::DecoderGraph(const CMediaType& input) : impl_(new Impl) {
  impl_->input = input;
  source_ = vt::ScriptedSource::Create(input, 4, 400000);
  impl_->source = source_;
  sink_ = vt::CollectingSink::Create();
  impl_->sink = sink_;
  CoCreateInstance(CLSID_VelkAudioDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&decoder_));
}

DecoderGraph::~DecoderGraph() {
  // Released by hand, since the member would otherwise outlive the runner deleted next.
  decoder_.Release();
  delete impl_;
}

vt::GraphRunner& DecoderGraph::Runner() { return impl_->runner; }

HRESULT DecoderGraph::Connect() {
  if (!impl_->runner.ok() || !decoder_) return E_FAIL;
  vt::GraphRunner& g = impl_->runner;
  HRESULT hr = g.Add(impl_->source, u"source");
  if (SUCCEEDED(hr)) hr = g.Add(decoder_, u"Velkora MPEG Audio Decoder");
  if (SUCCEEDED(hr)) hr = g.Add(impl_->sink, u"sink");
  if (FAILED(hr)) return hr;
  // The input side connects first, because a transform filter commonly derives its output types
  // from the connected input.
  CComPtr<IPin> in = vt::FindFreePin(decoder_, PINDIR_INPUT);
  if (!in) return E_FAIL;
  hr = g.graph()->ConnectDirect(source_->OutputPin(), in, &impl_->input);
  if (FAILED(hr)) return hr;
  CComPtr<IPin> out = vt::FindFreePin(decoder_, PINDIR_OUTPUT);
  if (!out) return E_FAIL;
  return g.graph()->ConnectDirect(out, sink_->InputPin(), nullptr);
}

bool DecoderGraph::Play(std::vector<vt::ScriptItem> items) {
  source_->SetScript(std::move(items));
  return impl_->runner.RunToEnd(kWait) == S_OK;
}

CMediaType DecoderGraph::OutputType() {
  CMediaType mt;
  CComPtr<IPin> out;
  if (decoder_) {
    CComPtr<IEnumPins> pins;
    decoder_->EnumPins(&pins);
    IPin* p = nullptr;
    while (pins && pins->Next(1, &p, nullptr) == S_OK) {
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      // Attach takes over the reference Next returned, so only the other pins are released.
      if (d == PINDIR_OUTPUT) out.Attach(p);
      else p->Release();
    }
  }
  AM_MEDIA_TYPE amt;
  if (out && out->ConnectionMediaType(&amt) == S_OK) {
    mt = amt;
    // ConnectionMediaType hands its format block to the caller; mt keeps its own copy. An
    // unconnected output yields the default type.
    FreeMediaType(amt);
  }
  return mt;
}

}  // namespace adectest
