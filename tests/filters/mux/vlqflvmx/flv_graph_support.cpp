/*
 * Cuts elementary streams into timed frames, runs them through the FLV multiplexer in a DirectShow
 * graph, and reads the result back with a strict byte parser or through ffprobe. Frame lists go
 * into a MuxRun; Mux builds a source and hook in front of the multiplexer for each non-empty
 * stream, attaches one downstream filter and runs the graph. ParseFlv turns the written bytes into
 * tags that tests then query. The fixture's SetUp has to register the modules first, because the
 * filters are created by class id. Frame times are in 100 ns units, while times read from FLV are
 * in milliseconds.
 */
#include "flv_graph_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "mmreg.h"
#include "velk_dshow_testing.h"

namespace flvtest {

namespace {

// Big-endian read of n bytes, at most 4 to fit the result. It has no bounds check, so callers
// compare lengths first.
uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

int32_t FlvTag::composition() const {
  if (body.size() < 5) return 0;
  int32_t v = int32_t(Be(body.data() + 2, 3));
  // The offset is a signed 24-bit number, so bit 23 is the sign: bytes FF FF DF read as 16777183,
  // and subtracting 0x1000000 gives -33.
  return v & 0x800000 ? v - 0x1000000 : v;
}

// Walks the 4-byte length prefixes after the 5 bytes of video tag header. A zero or overlong
// length adds -1 and ends the walk, since the next prefix can no longer be located.
std::vector<int> FlvTag::NalTypes() const {
  std::vector<int> types;
  for (size_t p = 5; p + 4 < body.size() + 1 && p + 4 <= body.size();) {
    const uint32_t len = Be(body.data() + p, 4);
    if (len == 0 || p + 4 + len > body.size()) {
      types.push_back(-1);  // a length that does not fit
      break;
    }
    types.push_back(body[p + 4] & 0x1F);
    p += 4 + len;
  }
  return types;
}

// The pointers refer into this object's tags, so the FlvFile must outlive the result and its tags
// must not change meanwhile. With data_only, sequence headers are dropped, which lets callers
// compare the count with the number of frames they sent.
std::vector<const FlvTag*> FlvFile::Of(uint8_t type, bool data_only) const {
  std::vector<const FlvTag*> out;
  for (const FlvTag& t : tags) {
    if (t.type != type) continue;
    // Sequence headers: AVC packet type 0, or AAC packet type 0.
    const bool header = (type == 9 && t.packet_type() == 0) ||
                        (type == 8 && t.body.size() >= 2 && (t.body[0] >> 4) == 10 && t.body[1] == 0);
    if (data_only && header) continue;
    out.push_back(&t);
  }
  return out;
}

// Stops at the first fault with ok false and the reason in error; tags read before it stay in the
// result. ok is set only when the last tag ends exactly at the end of the data, so stray trailing
// bytes fail too.
FlvFile ParseFlv(const std::vector<uint8_t>& b) {
  FlvFile f;
  if (b.size() < 13 || b[0] != 'F' || b[1] != 'L' || b[2] != 'V' || b[3] != 1 || Be(&b[5], 4) != 9 ||
      Be(&b[9], 4) != 0) {
    f.error = "bad file header";
    return f;
  }
  f.flags = b[4];
  // The 9-byte file header and the zero PreviousTagSize after it take 13 bytes; a file of just
  // these parses as valid with no tags.
  size_t p = 13;
  while (p < b.size()) {
    if (p + 11 > b.size()) {
      f.error = "cut tag header at " + std::to_string(p);
      return f;
    }
    FlvTag t;
    t.offset = p;
    t.type = b[p] & 0x1F;
    const uint32_t size = Be(&b[p + 1], 3);
    // The fourth time byte holds the top 8 bits, not the lowest: bytes 00 00 01 01 mean 0x01000001
    // ms.
    t.time = Be(&b[p + 4], 3) | uint32_t(b[p + 7]) << 24;
    if (Be(&b[p + 8], 3) != 0 || (t.type != 8 && t.type != 9 && t.type != 18)) {
      f.error = "bad tag at " + std::to_string(p);
      return f;
    }
    if (p + 11 + size + 4 > b.size()) {
      f.error = "cut tag at " + std::to_string(p);
      return f;
    }
    t.body.assign(b.begin() + long(p + 11), b.begin() + long(p + 11 + size));
    // PreviousTagSize counts the 11-byte tag header and the body but not itself. A 100-byte body
    // is followed by 111, and the next tag starts 115 bytes after this one.
    if (Be(&b[p + 11 + size], 4) != size + 11) {
      f.error = "bad PreviousTagSize at " + std::to_string(p);
      return f;
    }
    p += 11 + size + 4;
    f.tags.push_back(std::move(t));
  }
  f.ok = true;
  return f;
}

// ---------------------------------------------------------------------------

std::vector<Frame> StripDelimiters(std::vector<Frame> frames) {
  for (Frame& f : frames) {
    const std::vector<uint8_t>& d = f.data;
    // An access-unit delimiter is a start code, 0x09 and one byte.
    if (d.size() >= 6 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1 && (d[4] & 0x1F) == 9)
      f.data.erase(f.data.begin(), f.data.begin() + 6);
  }
  return frames;
}

std::vector<uint8_t> Join(const std::vector<Frame>& frames) {
  std::vector<uint8_t> out;
  for (const Frame& f : frames) out.insert(out.end(), f.data.begin(), f.data.end());
  return out;
}

std::vector<Frame> SplitMpegAudio(const std::vector<uint8_t>& es) {
  static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  static const int kBitrates[2][3][16] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
  std::vector<Frame> out;
  int64_t t = 0;
  for (size_t i = 0; i + 4 <= es.size();) {
    const uint8_t* h = es.data() + i;
    // The version bits are 3 for MPEG-1, 2 for MPEG-2, 0 for MPEG-2.5 and 1 for reserved. The
    // layer bits count downwards, so 3 becomes layer 1 and the reserved 0 becomes 4.
    const int version = (h[1] >> 3) & 3, layer = 4 - ((h[1] >> 1) & 3);
    const int bri = h[2] >> 4, sri = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    // These rejections also protect the arithmetic below: the reserved version has rate 0, a
    // divisor; rate index 3 and layer 4 lie outside the tables; and bitrate index 0 could give
    // length 0, which would never advance the loop.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || version == 1 || layer == 4 || sri == 3 || bri == 0 || bri == 15) {
      ++i;  // not a header: a tag or junk in front
      continue;
    }
    const int rate = kRates[version][sri];
    const int kbps = kBitrates[version == 3 ? 0 : 1][layer - 1][bri];
    size_t len;
    int samples;
    if (layer == 1) {
      len = size_t((12 * kbps * 1000 / rate + pad) * 4);
      samples = 384;
    } else if (layer == 3 && version != 3) {
      len = size_t(72 * kbps * 1000 / rate + pad);
      samples = 576;
    } else {
      // Integer division drops the fraction and the padding bit makes up for it: 128 kbit/s at
      // 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418 when padded.
      len = size_t(144 * kbps * 1000 / rate + pad);
      samples = 1152;
    }
    // A last frame cut off by the end of the data is left out.
    if (i + len > es.size()) break;
    Frame f;
    f.data.assign(es.begin() + long(i), es.begin() + long(i + len));
    f.time = t;
    f.key = true;
    t += int64_t(samples) * 10000000 / rate;
    out.push_back(std::move(f));
    i += len;
  }
  return out;
}

std::vector<Frame> SplitLoas(const std::vector<uint8_t>& es, int64_t frame) {
  return tstest::SplitByLength(es, frame, 3, [](const uint8_t* h) -> size_t {
    if (h[0] != 0x56 || (h[1] & 0xE0) != 0xE0) return 0;
    // The 13-bit length leaves out the 3 header bytes, so 56 E1 2C means 300 bytes of payload and
    // a 303-byte frame.
    return 3 + ((size_t(h[1] & 0x1F) << 8) | h[2]);
  });
}

std::vector<uint8_t> MakeAudio(const std::string& dir, const std::string& name, double seconds,
                               const std::string& codec_args, const std::string& format) {
  std::ostringstream t;
  t << seconds;
  const std::string path = dir + "/" + name;
  velktest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000 -t " + t.str() + " " + codec_args +
                  " -f " + format + " " + velktest::Quote(path));
  return ReadBytes(path);
}

// ---------------------------------------------------------------------------

CMediaType H264Type() { return vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264); }

CMediaType AudioType(const GUID& subtype, int rate, int channels, WORD tag) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, subtype);
  WAVEFORMATEX* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  // Zeroing also sets cbSize to 0, so the type announces no codec configuration after the
  // structure.
  memset(w, 0, sizeof(*w));
  w->wFormatTag = tag;
  w->nChannels = WORD(channels);
  w->nSamplesPerSec = DWORD(rate);
  w->nBlockAlign = 1;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  return mt;
}

CComPtr<IBaseFilter> MakeFlvMux() {
  CComPtr<IBaseFilter> mux;
  CoCreateInstance(CLSID_VelkFlvMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&mux));
  return mux;
}

// The result starts as E_FAIL, which is what a run reports when the multiplexer, the graph or a
// pin is not available.
MuxResult Mux(const MuxRun& run) {
  MuxResult r;
  CComPtr<IBaseFilter> mux = MakeFlvMux();
  if (!mux) return r;
  CComQIPtr<IVelkFlvMux> ctl(mux);
  vt::GraphRunner g;
  if (!g.ok() || FAILED(g.Add(mux, u"FLV Mux"))) return r;
  CComPtr<IPin> vin, ain, out;
  mux->FindPin(u"VideoIn", &vin);
  mux->FindPin(u"AudioIn", &ain);
  mux->FindPin(u"Out", &out);
  if (!vin || !ain || !out || !ctl) return r;
  Interleaver il(run.video.size(), run.audio.size());
  auto connect = [&](const std::vector<Frame>& frames, const CMediaType& mt, LONG buffer, int stream, IPin* to,
                     std::function<void(IMediaSample*)> also) {
    // A stream without frames leaves its input pin unconnected; this is how audio-only and
    // video-only runs are made.
    if (frames.empty()) return S_OK;
    vt::ScriptedSource* src = vt::ScriptedSource::Create(mt, 4, buffer);
    src->SetScript(tstest::Script(frames, stream == 0 ? 333333 : 213333));
    CComPtr<IBaseFilter> sf(src);
    CComPtr<IBaseFilter> hf(il.Hook(stream, std::move(also)));
    HRESULT hr;
    if (FAILED(hr = g.Add(sf, stream == 0 ? u"video" : u"audio")) ||
        FAILED(hr = g.Add(hf, stream == 0 ? u"video hook" : u"audio hook")))
      return hr;
    if (FAILED(hr = g.graph()->ConnectDirect(vt::FindFreePin(sf, PINDIR_OUTPUT), vt::FindFreePin(hf, PINDIR_INPUT),
                                             nullptr)))
      return hr;
    // The hook sits between source and multiplexer, so it handles each sample first. ConnectDirect
    // inserts no other filters, which keeps the chain exactly as built here.
    return g.graph()->ConnectDirect(vt::FindFreePin(hf, PINDIR_OUTPUT), to, nullptr);
  };
  // Shared, because the callback is copied on its way to the hook and the copies must go on with
  // one count. The first video sample gets number 0.
  auto count = std::make_shared<int>(0);
  IVelkFlvMux* raw = ctl;
  std::function<void(IMediaSample*)> per_video;
  if (run.per_video_sample) {
    auto f = run.per_video_sample;
    per_video = [raw, f, count](IMediaSample*) { f(raw, (*count)++); };
  }
  if (FAILED(r.hr = connect(run.video, run.video_type, run.video_buffer, 0, vin, per_video))) return r;
  if (FAILED(r.hr = connect(run.audio, run.audio_type, 1 << 16, 1, ain, nullptr))) return r;
  // A filter given in the run wins over out_path, and the collecting sink is used only when
  // neither is set. Only that last case fills the result's out bytes.
  CComPtr<IBaseFilter> down = run.downstream;
  vt::CollectingSink* sink = nullptr;
  if (!down && !run.out_path.empty()) {
    CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(&down));
    CComQIPtr<IFileSinkFilter> fs(down);
    if (!fs) return r;
    fs->SetFileName(U16(run.out_path).c_str(), nullptr);
  } else if (!down) {
    sink = vt::CollectingSink::Create();
    down = sink;
  }
  if (FAILED(r.hr = g.Add(down, u"downstream"))) return r;
  if (FAILED(r.hr = g.graph()->ConnectDirect(out, vt::FindFreePin(down, PINDIR_INPUT), nullptr))) return r;
  if (run.configure) run.configure(mux, ctl);
  if (run.wait_for_end) {
    r.hr = g.RunToEnd(60000);
  } else {
    // Streaming mode without a sink that reports the end: run until both
    // sources have delivered everything.
    r.hr = g.Run();
    // The outcome of the wait is not kept, so here hr tells only whether the graph started.
    if (SUCCEEDED(r.hr)) g.WaitForEnd(60000);
    g.Stop();
  }
  r.completions = g.completions();
  if (sink) {
    for (const vt::ReceivedSample& s : sink->Samples()) r.out.insert(r.out.end(), s.data.begin(), s.data.end());
  }
  return r;
}

// ---------------------------------------------------------------------------

std::vector<Packet> ProbeFlvPackets(const std::string& path, const char* stream, const std::string& options) {
  std::vector<Packet> out;
  for (const std::string& line :
       velktest::ProbeCsv(path, options + " -select_streams " + stream + " -show_entries packet=pts,dts,flags")) {
    // Expects the fields in the order pts, dts, flags: "67,33,K__" gives 67, 33 and a key packet.
    // A time that is not a number, such as N/A, becomes 0.
    std::stringstream f(line);
    std::string pts, dts, flags;
    std::getline(f, pts, ',');
    std::getline(f, dts, ',');
    std::getline(f, flags, ',');
    Packet p;
    p.pts = std::atoll(pts.c_str());
    p.dts = std::atoll(dts.c_str());
    p.key = flags.find('K') != std::string::npos;
    out.push_back(p);
  }
  return out;
}

// Both conversions go character by character, so they suit ASCII text only.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A failed assertion here keeps the test body from running.
void FlvGraphTest::SetUp() {
  ASSERT_TRUE(velktest::register_module("vlqflvmx"));
  ASSERT_TRUE(velktest::register_module("velkwriter"));
}

}  // namespace flvtest
