/*
 * Feeds encoded video and audio through the DASH uploader filter in a DirectShow graph and reads
 * back the manifest it writes. PatternMedia encodes the input once with ffmpeg, and Build gives
 * each stream a scripted source and a hook filter in front of the uploader. The hooks interleave
 * the two streams and obey the shared `phase_`: 0 holds samples, 1 passes them with the test's
 * callback, 2 passes them without it. Build has to succeed before Run, and Stop opens the gate
 * before it stops the graph, so no hook is left waiting.
 */
#include "dash_graph.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "dvdmedia.h"
#include "mmreg.h"
#include "nal_units.h"
#include "dash_clients.h"
#include "probe.h"

namespace dashgraph {

namespace {

// Looks for a NAL unit of a random access picture behind a 00 00 01 start code. HEVC keeps the
// type in bits 1 to 6, so 0x26 gives 19, an IDR; H.264 keeps it in the low five bits, so 0x65
// gives 5. Adding 4 to `i`, rather than subtracting from the size, keeps short input from
// wrapping.
bool IsKey(const std::vector<uint8_t>& d, bool hevc) {
  for (size_t i = 0; i + 4 < d.size(); ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
    if (hevc) {
      const int type = (d[i + 3] >> 1) & 0x3F;
      if (type >= 16 && type <= 21) return true;
    } else if ((d[i + 3] & 0x1F) == 5) {
      return true;
    }
  }
  return false;
}

Media MakeMedia(bool hevc, double seconds) {
  const std::string folder = velktest::bin_dir() + "/../dash_sink_fixtures";
  mkdir(folder.c_str(), 0755);
  char t[32];
  snprintf(t, sizeof t, "%.2f", seconds);
  const std::string source = "-f lavfi -i testsrc=size=640x360:rate=25 -t " + std::string(t) + " -pix_fmt yuv420p ";
  Media m;
  m.hevc = hevc;
  if (hevc)
    m.video_path = velktest::FfmpegFixture(
        folder, "pattern", "hevc",
        source + "-c:v libx265 -preset ultrafast -x265-params aud=1:keyint=25:min-keyint=25:bframes=0:scenecut=0:"
                 "log-level=error -f hevc");
  else
    m.video_path = velktest::FfmpegFixture(
        folder, "pattern", "h264",
        source + "-c:v libx264 -preset ultrafast -bf 0 -g 25 -sc_threshold 0 -x264-params aud=1:log-level=error "
                 "-f h264");
  m.audio_path = velktest::FfmpegFixture(
      folder, "tone", "aac",
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::string(t) + " -ac 2 -c:a aac -b:a 96k -f adts");
  // The split relies on the access unit delimiters that aud=1 makes both encoders write.
  m.video = tstest::SplitAtDelimiters(tstest::ReadBytes(m.video_path), hevc);
  for (size_t i = 0; i < m.video.size(); ++i) {
    // Index times frame length is the right time only because both encoders run without B
    // pictures, so decode order is display order.
    m.video[i].time = int64_t(i) * kVideoFrame;
    m.video[i].key = IsKey(m.video[i].data, hevc);
  }
  const std::vector<Frame> frames = tstest::SplitAdts(tstest::ReadBytes(m.audio_path), kAudioFrame);
  m.audio_frames = frames.size();
  // Buffers of 1, 2, 3, 1, 2, 3, ... frames.
  for (size_t i = 0, n = 1; i < frames.size(); i += n, n = n % 3 + 1) {
    Frame b;
    // An AAC frame has 1024 samples and times are in 100 ns units. Buffers start at frames 0, 1,
    // 3, 6, giving 0, 213333, 640000, 1280000; working from the frame index keeps rounding from
    // adding up.
    b.time = int64_t(i) * 1024 * 10000000LL / 48000;
    b.key = true;
    for (size_t k = i; k < i + n && k < frames.size(); ++k)
      b.data.insert(b.data.end(), frames[k].data.begin(), frames[k].data.end());
    m.audio.push_back(std::move(b));
  }
  return m;
}

// cbSize stays 0 from the memset, so no AudioSpecificConfig follows the structure, and the type
// itself gives just the rate and channel count.
CMediaType AudioType() {
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1);
  auto* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  memset(w, 0, sizeof(*w));
  w->wFormatTag = WAVE_FORMAT_RAW_AAC1;
  w->nChannels = 2;
  w->nSamplesPerSec = 48000;
  w->nBlockAlign = 1;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  return mt;
}

// Four bytes, highest first: 300 becomes 00 00 01 2C. Avc1Type announces the same width in
// dwFlags.
void PutLength(std::vector<uint8_t>* out, size_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(uint8_t(v >> (8 * i)));
}

// The frames with length-prefixed NAL units, SPS and PPS taken out into
// `sets` (each behind a two-byte length, as the format block holds them).
std::vector<Frame> ToAvc1(const std::vector<Frame>& frames, std::vector<uint8_t>* sets) {
  std::vector<Frame> out;
  bool haveSps = false, havePps = false;
  for (const Frame& f : frames) {
    Frame a = f;
    a.data.clear();
    velkbits::CNalScanner scan(f.data.data(), f.data.size());
    velkbits::NalUnit u;
    while (scan.Next(&u)) {
      const size_t n = u.end - u.begin;
      if (!n) continue;
      const uint8_t* nal = f.data.data() + u.begin;
      const int type = velkbits::H264NalType(nal[0]);
      // Types 7 and 8 are SPS and PPS. The first of each goes to `sets`, and repeats are dropped,
      // which fits streams whose parameters do not change.
      if (type == 7 || type == 8) {
        bool& have = type == 7 ? haveSps : havePps;
        if (!have) {
          have = true;
          sets->push_back(uint8_t(n >> 8));
          sets->push_back(uint8_t(n));
          sets->insert(sets->end(), nal, nal + n);
        }
        continue;
      }
      PutLength(&a.data, n);
      a.data.insert(a.data.end(), nal, nal + n);
    }
    // One frame goes out for each that came in, even if it is left empty, so the interleaver's
    // count taken from the original video still fits.
    out.push_back(std::move(a));
  }
  return out;
}

CMediaType Avc1Type(const std::vector<uint8_t>& sets) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_AVC1);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  // dwSequenceHeader is declared as an array at the end of the structure, so the size is counted
  // from its offset and the sets run on past its declared length.
  const size_t size = offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + sets.size();
  BYTE* block = mt.AllocFormatBuffer(ULONG(size));
  std::memset(block, 0, size);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
  info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->hdr.bmiHeader.biWidth = 640;
  info->hdr.bmiHeader.biHeight = 360;
  info->cbSequenceHeader = DWORD(sets.size());
  // For AVC1 this field is the size of the NAL length prefix in bytes, and must match PutLength.
  info->dwFlags = 4;
  std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), sets.data(), sets.size());
  return mt;
}

}  // namespace

// The lock is held while encoding, so a second caller waits for the result instead of starting
// ffmpeg again. Entries are never erased, so the reference stays valid until static destruction.
const Media& PatternMedia(bool hevc, double seconds) {
  static std::mutex mu;
  static std::map<std::pair<bool, double>, std::unique_ptr<Media>> made;
  std::lock_guard<std::mutex> lock(mu);
  std::unique_ptr<Media>& m = made[{hevc, seconds}];
  if (!m) m = std::make_unique<Media>(MakeMedia(hevc, seconds));
  return *m;
}

DashGraph::DashGraph(GraphSetup setup) : setup_(std::move(setup)) {
  if (!setup_.hold_until_run) *phase_ = 1;
}

DashGraph::~DashGraph() { Stop(); }

// Needs VELK_ROOT to be set and an output path that starts with a drive such as "C:\", whose three
// characters are cut off.
std::string DashGraph::folder() const {
  // "C:\dash" lives at <root>/c/dash.
  std::string rel = setup_.output.substr(3);
  for (char& c : rel)
    if (c == '\\') c = '/';
  return std::string(getenv("VELK_ROOT")) + "/c/" + rel;
}

HRESULT DashGraph::Build() {
  if (!runner_.ok() || !setup_.media) return E_FAIL;
  if (setup_.make_output) std::filesystem::create_directories(folder());
  HRESULT hr = CoCreateInstance(CLSID_DashUploaderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter_));
  if (FAILED(hr)) return hr;
  config_ = filter_;
  if (!config_) return E_NOINTERFACE;
  if (FAILED(hr = runner_.Add(filter_, u"DASH"))) return hr;
  const Media& m = *setup_.media;
  interleaver_ = std::make_unique<velktest::Interleaver>(m.video.size(), m.audio.size(), 400000);
  for (int stream = 0; stream < 2; ++stream) {
    std::vector<Frame> frames = stream == 0 ? m.video : m.audio;
    CMediaType mt =
        stream == 0 ? vt::MakeType(MEDIATYPE_Video, m.hevc ? MEDIASUBTYPE_HEVC : MEDIASUBTYPE_H264) : AudioType();
    if (stream == 0 && setup_.avc1) {
      std::vector<uint8_t> sets;
      frames = ToAvc1(frames, &sets);
      mt = Avc1Type(sets);
    }
    vt::ScriptedSource* src = vt::ScriptedSource::Create(mt, 4, stream == 0 ? 1 << 20 : 1 << 14);
    src->SetScript(tstest::Script(frames, stream == 0 ? kVideoFrame : kAudioFrame));
    sources_[stream] = src;
    keep_[stream * 2] = src;
    // The hook captures shared pointers and copies, not `this`. `count` is shared too, so copies
    // of the lambda go on with one numbering.
    std::shared_ptr<std::atomic<int>> phase = phase_;
    auto before = setup_.before;
    auto count = std::make_shared<size_t>(0);
    vt::PassThroughFilter* hook = interleaver_->Hook(stream, [phase, before, stream, count](IMediaSample*) {
      // After 60 s the sample passes anyway, but without the callback as long as the phase is
      // still 0. The count moves only when the callback runs.
      vt::WaitUntil([&] { return *phase != 0; }, 60000);
      if (before && *phase == 1) before(stream, (*count)++);
    });
    keep_[stream * 2 + 1] = hook;
    CComPtr<IBaseFilter> sf(src);
    if (FAILED(hr = runner_.Add(sf, stream == 0 ? u"video" : u"audio")) ||
        FAILED(hr = runner_.Add(hook, stream == 0 ? u"video hook" : u"audio hook")))
      return hr;
    // ConnectDirect adds no filters of its own, so nothing can slip in between source, hook and
    // uploader.
    if (FAILED(hr = runner_.graph()->ConnectDirect(vt::FindFreePin(sf, PINDIR_OUTPUT),
                                                   vt::FindFreePin(hook, PINDIR_INPUT), nullptr)))
      return hr;
    if (FAILED(hr = runner_.graph()->ConnectDirect(vt::FindFreePin(hook, PINDIR_OUTPUT),
                                                   vt::FindFreePin(filter_, PINDIR_INPUT), nullptr)))
      return hr;
  }
  CComQIPtr<IMediaFilter> mf(runner_.graph());
  // Without a reference clock nothing waits for presentation times, and the media runs through as
  // fast as the filters take it.
  if (!mf || FAILED(hr = mf->SetSyncSource(nullptr))) return E_FAIL;
  config_->SetOutputPath(setup_.output.c_str());
  config_->SetSegmentLength(setup_.segment_ms);
  config_->SetPlaylistSegmentCount(setup_.window);
  config_->SetVideoStreamInfo(0, 1000000, 2500, 0);
  config_->SetAudioStreamInfo(1, 96000, 0, "en");
  if (!setup_.push_url.empty()) {
    config_->SetPushMode(1);
    config_->SetPushServer(setup_.push_url.c_str(), setup_.user.c_str(), setup_.password.c_str());
  }
  return S_OK;
}

HRESULT DashGraph::Run() {
  // A run after a pause goes on where the sources are.
  if (*phase_ != 1) {
    // The interleaver is reset and the gate closed before the graph starts, so samples sent during
    // the change of state wait until runner_.Run has returned.
    if (interleaver_) interleaver_->Reset();
    *phase_ = 0;
  }
  HRESULT hr = runner_.Run();
  *phase_ = 1;
  return hr;
}

HRESULT DashGraph::Pause() { return runner_.Pause(); }

HRESULT DashGraph::Stop() {
  *phase_ = 2;
  // Both waits must be released before the runner stops, because stopping a graph waits for
  // streaming threads that may be blocked in a hook.
  if (interleaver_) interleaver_->Stop();
  return runner_.Stop();
}

// True once each existing source has delivered its end of stream; it does not tell whether the
// uploader has written its last segment.
bool DashGraph::WaitFed(DWORD timeout_ms) {
  return vt::WaitUntil(
      [&] {
        for (vt::ScriptedSource* src : sources_)
          if (src && src->EndsDelivered() < 1) return false;
        return true;
      },
      timeout_ms);
}

std::vector<SEntry> Timeline(const std::string& mpd, const std::string& id) {
  // local-name() matches whatever namespace the manifest declares. The parentheses added below
  // make the 1-based index count over the whole result, not within each parent.
  const std::string base = "//*[local-name()='Representation'][@id='" + id + "']//*[local-name()='S']";
  const int n = atoi(velktest::XPath(mpd, "count(" + base + ")").c_str());
  std::vector<SEntry> out;
  for (int i = 1; i <= n; ++i) {
    const std::string s = "(" + base + ")[" + std::to_string(i) + "]";
    SEntry e;
    e.t = strtoull(velktest::XPath(mpd, "string(" + s + "/@t)").c_str(), nullptr, 10);
    e.d = strtoull(velktest::XPath(mpd, "string(" + s + "/@d)").c_str(), nullptr, 10);
    out.push_back(e);
  }
  return out;
}

}  // namespace dashgraph
