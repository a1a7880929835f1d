/*
 * Builds MPEG test streams and plays them through the splitter so that tests can compare its
 * output with ffmpeg's. Two fixtures come straight from ffmpeg; the third is muxed by a DirectShow
 * graph from ffmpeg's elementary streams, and all of them are read back with ffmpeg and ffprobe
 * for reference data. SplitterGraph then connects reader, splitter and sinks, and each sink's pin
 * records what the streaming threads deliver. One mutex and condition variable per sink link those
 * threads to the test, which clears the sinks, runs the graph, waits for the ends and stops it.
 */
#include "mpeg2split_fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

#include "probe.h"
#include "testing.h"
#include "uuids.h"
#include "velk_dshow_testing.h"
#include "velk_mpeg2_mux.h"

namespace velktest::mpeg2split {

namespace vt = velk::dstest;

namespace {

std::string Folder() {
  const std::string folder = bin_dir() + "/../mpeg2split_fixtures";
  std::filesystem::create_directories(folder);
  return folder;
}

// ffmpeg's reading of a fixture: its elementary streams and packet times.
void ReadBack(Fixture* f) {
  // Needs path, name and mpeg2 already set. The streams are copied, not re-encoded, so their bytes
  // can be compared directly with what a splitter delivers.
  const std::string in = "-i " + Quote(f->path);
  f->video_es = ReadBytes(FfmpegFixture(Folder(), std::string(f->name) + "_v", f->mpeg2 ? "m2v" : "m1v",
                                        in + " -map 0:v -c copy -f " + (f->mpeg2 ? "mpeg2video" : "mpeg1video")));
  f->audio_es = ReadBytes(FfmpegFixture(Folder(), std::string(f->name) + "_a", "mp2", in + " -map 0:a -c copy -f mp2"));
  // Times become relative to the start of the file: with a start time of 0.5, a packet at 0.54 is
  // stored as 0.04. atof gives 0 for empty text, which leaves the times unshifted.
  const double start = std::atof(Ffprobe(f->path, "-show_entries format=start_time -of csv=p=0").c_str());
  for (double t : PacketTimes(f->path, "v:0")) f->video_times.push_back(t - start);
  for (double t : PacketTimes(f->path, "a:0")) f->audio_times.push_back(t - start);
}

// Size, length and codec flag are stored as given, not probed from the result, so they must agree
// with the ffmpeg arguments passed beside them.
Fixture Make(const char* name, bool mpeg2, int width, int height, double seconds, const std::string& args) {
  Fixture f;
  f.name = name;
  f.mpeg2 = mpeg2;
  f.width = width;
  f.height = height;
  f.seconds = seconds;
  f.path = FfmpegFixture(Folder(), name, "mpg", args);
  ReadBack(&f);
  return f;
}

// An MPEG video elementary stream cut into coded pictures; the sequence
// and GOP headers go with the picture after them.
std::vector<std::vector<uint8_t>> CodedPictures(const std::vector<uint8_t>& es, std::vector<bool>* intra) {
  // out and intra grow together, one entry per picture in stream order, so the same index serves
  // both.
  std::vector<std::vector<uint8_t>> out;
  size_t begin = 0;
  bool picture = false, is_intra = false;
  // The bound of six bytes keeps es[i + 5], the furthest byte read below, inside the stream.
  for (size_t i = 0; i + 6 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    // Sequence header, GOP header and picture start codes can open a new unit. Slice and extension
    // codes do not, so they stay with the picture they follow.
    const bool opens = code == 0xB3 || code == 0xB8 || code == 0x00;
    // Cuts only once the current unit holds a picture. For the codes B3 B8 00 B8 00 the single cut
    // falls at the second B8: the first B8 and 00 find no picture yet and join the B3 before them.
    if (opens && picture) {
      out.emplace_back(es.begin() + long(begin), es.begin() + long(i));
      intra->push_back(is_intra);
      begin = i;
      picture = false;
    }
    if (code == 0x00) {
      picture = true;
      is_intra = ((es[i + 5] >> 3) & 7) == 1;
    }
  }
  // No start code follows the last picture, so it is added here. An empty stream yields one empty
  // entry.
  out.emplace_back(es.begin() + long(begin), es.end());
  intra->push_back(is_intra);
  return out;
}

// Video and audio through the recording library's multiplexer into `out`.
// The video waits for the audio to come within half a second of it, as a
// capture delivers them.
bool MuxProgramStream(const std::string& video_es, const std::string& audio_es, const std::string& out) {
  if (!register_module("vlqmux") || !register_module("velkwriter")) return false;
  // Times are in 100 ns units: a video frame lasts 10,000,000 / 25 = 400,000 (40 ms), and an audio
  // frame 240,000 (24 ms, 1152 samples at 48 kHz). At 24,000 bytes a second, 24 ms make the 576
  // bytes below.
  constexpr REFERENCE_TIME kFrame = UNITS / 25, kAudioFrame = 240000;
  constexpr size_t kAudioBytes = 576;  // 192 kb/s at 48 kHz
  std::vector<bool> intra;
  const auto pictures = CodedPictures(ReadBytes(video_es), &intra);
  const std::vector<uint8_t> audio = ReadBytes(audio_es);
  std::vector<vt::ScriptItem> vs, as;
  for (size_t i = 0; i < pictures.size(); ++i) {
    vt::ScriptItem it;
    it.data = pictures[i];
    // Stamps follow stream order, so picture 3 starts at 1,200,000 whatever its place in display
    // order.
    it.start = REFERENCE_TIME(i) * kFrame;
    it.stop = it.start + kFrame;
    it.sync_point = intra[i];
    vs.push_back(std::move(it));
  }
  // One item per whole audio frame; a shorter remainder at the end is dropped.
  for (size_t at = 0; at + kAudioBytes <= audio.size(); at += kAudioBytes) {
    vt::ScriptItem it;
    it.data.assign(audio.begin() + long(at), audio.begin() + long(at + kAudioBytes));
    it.start = REFERENCE_TIME(as.size()) * kAudioFrame;
    it.stop = it.start + kAudioFrame;
    it.sync_point = true;
    as.push_back(std::move(it));
  }
  // Shared by the two hooks below. The audio hook writes the latest start time and the count, the
  // video hook waits on them, and the shared_ptr held by each hook keeps it alive.
  struct Pace {
    std::mutex mu;
    std::condition_variable cv;
    REFERENCE_TIME audio = -1;
    size_t count = 0;
    bool done = false;
  };
  auto pace = std::make_shared<Pace>();
  // Taken before the script is moved into the source, since the count is needed by the hook
  // afterwards.
  const size_t total = as.size();
  vt::ScriptedSource* vsrc = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO), 8,
                                                        512 * 1024);
  vsrc->SetScript(std::move(vs));
  vt::ScriptedSource* asrc = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO), 8,
                                                        4096);
  asrc->SetScript(std::move(as));
  vt::PassThroughFilter* ahook = vt::PassThroughFilter::Create();
  ahook->SetHook([pace, total](IMediaSample* s) {
    REFERENCE_TIME t0 = 0, t1 = 0;
    std::lock_guard<std::mutex> lock(pace->mu);
    if (SUCCEEDED(s->GetTime(&t0, &t1))) pace->audio = t0;
    // After the last audio frame the video no longer waits, or pictures more than half a second
    // past it would each sit out the time-out.
    pace->done = ++pace->count >= total;
    pace->cv.notify_all();
    return S_OK;
  });
  vt::PassThroughFilter* vhook = vt::PassThroughFilter::Create();
  vhook->SetHook([pace](IMediaSample* s) {
    REFERENCE_TIME t0 = 0, t1 = 0;
    if (FAILED(s->GetTime(&t0, &t1))) return S_OK;
    std::unique_lock<std::mutex> lock(pace->mu);
    // Picture 12 starts at 4,800,000 and passes even before any audio, as -1 is above -200,000.
    // Picture 13, at 5,200,000, needs audio at 200,000 or later, so it waits for the second audio
    // frame at 240,000. After 30 seconds it goes on regardless.
    pace->cv.wait_for(lock, std::chrono::seconds(30), [&] { return pace->done || pace->audio >= t0 - UNITS / 2; });
    return S_OK;
  });
  CComPtr<IBaseFilter> v(vsrc), a(asrc), vh(vhook), ah(ahook), mux, writer;
  if (FAILED(CoCreateInstance(CLSID_VelkMpeg2Mux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&mux))) ||
      FAILED(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&writer))))
    return false;
  CComQIPtr<IVelkMux> ctl(mux);
  LONG format = 2;
  if (!ctl || ctl->SetParam(VLQ_MUX_PROPERTY_FORMAT, &format) != S_OK) return false;
  CComQIPtr<IFileSinkFilter> sink(writer);
  const std::u16string wide(out.begin(), out.end());
  if (!sink || FAILED(sink->SetFileName(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr))) return false;
  vt::GraphRunner g;
  if (!g.ok()) return false;
  g.Add(v, u"video");
  g.Add(a, u"audio");
  g.Add(vh, u"video pace");
  g.Add(ah, u"audio pace");
  g.Add(mux, u"mux");
  g.Add(writer, u"writer");
  if (FAILED(g.Connect(v, vh)) || FAILED(g.Connect(vh, mux)) || FAILED(g.Connect(a, ah)) ||
      FAILED(g.Connect(ah, mux)) || FAILED(g.Connect(mux, writer)))
    return false;
  return g.RunToEnd(120000) == S_OK;
}

}  // namespace

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string s = read_file(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

const Fixture& Vob() {
  // Built on the first call and kept until the process exits, so the returned reference stays
  // valid; concurrent first calls wait for the one building it.
  static const Fixture f = Make("vob", true, 720, 576, 10,
                                "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=f=440:r=48000 -t 10 "
                                "-c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob");
  return f;
}

const Fixture& Mpeg1() {
  static const Fixture f = Make("mpeg1", false, 352, 288, 4,
                                "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=f=660:r=48000 -t 4 "
                                "-c:v mpeg1video -b:v 1M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f mpeg");
  return f;
}

const Fixture& Recorded() {
  static const Fixture f = [] {
    Fixture r;
    r.name = "recorded";
    r.mpeg2 = true;
    r.width = 352;
    r.height = 288;
    r.seconds = 6;
    const std::string v = FfmpegFixture(Folder(), "recorded_in", "m2v",
                                        "-f lavfi -i testsrc=size=352x288:rate=25 -t 6 -c:v mpeg2video -b:v 1500k "
                                        "-bf 2 -g 12 -f mpeg2video");
    const std::string a = FfmpegFixture(Folder(), "recorded_in", "mp2",
                                        "-f lavfi -i sine=f=440:r=48000 -t 6 -ac 2 -c:a mp2 -b:a 192k -f mp2");
    r.path = Folder() + "/recorded.mpg";
    if (!file_exists(r.path)) {
      // Tests in other processes may record it at the same time, each a
      // little differently (the recording is paced): the first one made
      // stays, so every process reads the same file.
      const std::string part = r.path + ".part" + std::to_string(getpid());
      // link fails when the target exists, where rename would replace it. The name also appears
      // only once the recording is complete, so no process sees half a file.
      if (MuxProgramStream(v, a, part)) link(part.c_str(), r.path.c_str());
      std::remove(part.c_str());
    }
    ReadBack(&r);
    return r;
  }();
  return f;
}

// ---------------------------------------------------------------------------

class SegmentSink::Pin : public CBaseInputPin {
 public:
  // The base class gets the filter's m_lock, while everything recorded is guarded by m_mu. The two
  // locks are separate, so a held Receive does not keep m_lock.
  Pin(SegmentSink* f, HRESULT* phr) : CBaseInputPin(NAME("segment sink"), f, &f->m_lock, phr, u"In"), m_f(f) {}
  // Accepts any type, so the same sink serves video and audio pins.
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP Receive(IMediaSample* ms) override {
    // The base class turns samples away while flushing or stopped; those are passed back
    // unrecorded.
    HRESULT hr = CBaseInputPin::Receive(ms);
    if (hr != S_OK) return hr;
    Sample s;
    BYTE* p = nullptr;
    ms->GetPointer(&p);
    // Copied because the buffer returns to its allocator once the sample is released.
    if (p) s.data.assign(p, p + ms->GetActualDataLength());
    REFERENCE_TIME t0 = 0, t1 = 0;
    s.timed = SUCCEEDED(ms->GetTime(&t0, &t1));
    s.start = t0;
    s.sync = ms->IsSyncPoint() == S_OK;
    s.discontinuity = ms->IsDiscontinuity() == S_OK;
    std::unique_lock<std::mutex> lock(m_f->m_mu);
    m_f->m_samples.push_back(std::move(s));
    // The sample is already recorded when the hold starts, so Count includes it. m_release is
    // reset here so that an earlier release cannot let this sample through, and the wait gives up
    // m_mu so that other threads can set it.
    if (m_f->m_block) {
      m_f->m_blocked = true;
      m_f->m_release = false;
      m_f->m_cv.notify_all();
      m_f->m_cv.wait(lock, [this] { return m_f->m_release; });
      m_f->m_blocked = false;
    }
    return S_OK;
  }
  STDMETHODIMP EndOfStream() override {
    std::lock_guard<std::mutex> lock(m_f->m_mu);
    // Only counted and signalled; nothing is reported to the graph, so a test has to use
    // WaitForEnd.
    ++m_f->m_ends;
    m_f->m_cv.notify_all();
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override {
    // Frees the held Receive so the flush can proceed. Blocking itself stays on, and a later
    // sample is held again.
    Unblock();
    return CBaseInputPin::BeginFlush();
  }
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    std::lock_guard<std::mutex> lock(m_f->m_mu);
    m_f->m_segments.push_back({tStart, tStop, dRate});
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
  }
  // A stopped sink holds nothing more.
  HRESULT Inactive() override {
    {
      std::lock_guard<std::mutex> lock(m_f->m_mu);
      // Cleared before the release, so a sample arriving in between is not held. The inner scope
      // ends first because Unblock takes the same non-recursive mutex. Blocking must be set again
      // after a stop.
      m_f->m_block = false;
    }
    Unblock();
    return CBaseInputPin::Inactive();
  }
  void Unblock() {
    std::lock_guard<std::mutex> lock(m_f->m_mu);
    m_f->m_release = true;
    m_f->m_cv.notify_all();
  }

 private:
  SegmentSink* m_f;
};

// The new filter has a reference count of zero; the caller must take a reference.
SegmentSink* SegmentSink::Create() { return new SegmentSink(); }

SegmentSink::SegmentSink() : CBaseFilter(NAME("segment sink"), nullptr, &m_lock, GUID_NULL) {
  HRESULT hr = S_OK;
  m_pin = new Pin(this, &hr);
}

// Pins share their filter's reference count, so the filter deletes its pin itself.
SegmentSink::~SegmentSink() { delete m_pin; }

CBasePin* SegmentSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
// Returns the pin without adding a reference.
IPin* SegmentSink::Input() { return m_pin; }

std::vector<SegmentSink::Sample> SegmentSink::Samples() {
  // Returns a copy made under the lock, so the caller can read it while samples still arrive.
  std::lock_guard<std::mutex> lock(m_mu);
  return m_samples;
}

std::vector<SegmentSink::Segment> SegmentSink::Segments() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_segments;
}

int SegmentSink::Count() {
  std::lock_guard<std::mutex> lock(m_mu);
  return int(m_samples.size());
}

int SegmentSink::Ends() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_ends;
}

void SegmentSink::Clear() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_samples.clear();
  m_segments.clear();
  // The blocking flags are left as they are.
  m_ends = 0;
}

void SegmentSink::SetBlock(bool block) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_block = block;
  // Turning blocking off also frees a Receive already held; turning it on affects the next sample.
  if (!block) m_release = true;
  m_cv.notify_all();
}

bool SegmentSink::WaitBlocked() {
  std::unique_lock<std::mutex> lock(m_mu);
  return m_cv.wait_for(lock, std::chrono::minutes(1), [this] { return m_blocked; });
}

bool SegmentSink::WaitForEnd(DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mu);
  // Ends are counted, so an end that came before this call returns true at once, until Clear.
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_ends > 0; });
}

// ---------------------------------------------------------------------------

SplitterGraph::SplitterGraph() = default;

SplitterGraph::~SplitterGraph() {
  // Streaming stops first, which also frees any held Receive, before the pins and sinks it uses
  // are let go.
  runner.Stop();
  pins.clear();
  for (auto* s : sinks) s->Release();
}

HRESULT SplitterGraph::Open(const std::string& path, bool with_sinks) {
  if (!runner.ok()) return E_FAIL;
  HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&source));
  if (FAILED(hr)) return hr;
  CComQIPtr<IFileSourceFilter> fs(source);
  const std::u16string wide(path.begin(), path.end());
  hr = fs->Load(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr);
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(CLSID_MMSPLITTER, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(&splitter));
  if (FAILED(hr)) return hr;
  runner.Add(source, u"source");
  runner.Add(splitter, u"Mpeg2 Demux");
  CComPtr<IPin> in;
  splitter->FindPin(u"Input", &in);
  hr = runner.graph()->ConnectDirect(vt::FindFreePin(source, PINDIR_OUTPUT), in, nullptr);
  if (FAILED(hr)) return hr;
  // Each connection uses up one free output pin, so the loop ends when none is left. Without sinks
  // the pins stay free, hence the break after listing them.
  for (;;) {
    CComPtr<IPin> out = vt::FindFreePin(splitter, PINDIR_OUTPUT);
    if (!out) break;
    if (!with_sinks) {
      // Every output pin, none connected.
      CComPtr<IEnumPins> e;
      splitter->EnumPins(&e);
      IPin* p = nullptr;
      while (e->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == PINDIR_OUTPUT) pins.emplace_back(p);
        // Next hands over a reference and the vector's CComPtr has added its own, so this one is
        // dropped.
        p->Release();
      }
      break;
    }
    SegmentSink* sink = SegmentSink::Create();
    // This reference belongs to the sinks vector and is released in the destructor.
    sink->AddRef();
    sinks.push_back(sink);
    // Numbered after the push, so the first is sink1. One character is used, which gives digits up
    // to nine sinks.
    const std::u16string name = u"sink" + std::u16string(1, char16_t(u'0' + sinks.size()));
    runner.Add(sink, reinterpret_cast<LPCWSTR>(name.c_str()));
    const HRESULT c = runner.graph()->ConnectDirect(out, sink->Input(), nullptr);
    if (FAILED(c)) return c;
    // Added after its sink, so pins[i] feeds sinks[i].
    pins.push_back(out);
  }
  return hr;
}

bool SplitterGraph::RunToEnd(DWORD timeout_ms) {
  // Ends left from an earlier run would satisfy the wait at once.
  for (auto* s : sinks) s->Clear();
  if (FAILED(runner.Run())) return false;
  bool ended = true;
  // The wait stands before && so that each sink is waited for even after another timed out; the
  // time-out applies per sink, not in total.
  for (auto* s : sinks) ended = s->WaitForEnd(timeout_ms) && ended;
  runner.Stop();
  return ended;
}

CMediaType SplitterGraph::FirstType(size_t pin) {
  CMediaType mt;
  CComPtr<IEnumMediaTypes> e;
  AM_MEDIA_TYPE* first = nullptr;
  if (SUCCEEDED(pins[pin]->EnumMediaTypes(&e)) && e->Next(1, &first, nullptr) == S_OK) {
    // The assignment copies the format block too, so the enumerator's copy can be freed. With no
    // type on offer, the result stays empty.
    mt = *first;
    DeleteMediaType(first);
  }
  return mt;
}

std::u16string SplitterGraph::PinName(size_t pin) {
  PIN_INFO info{};
  if (pins[pin]->QueryPinInfo(&info) != S_OK) return u"";
  // QueryPinInfo adds a reference to the filter, which would otherwise never be destroyed.
  if (info.pFilter) info.pFilter->Release();
  return reinterpret_cast<const char16_t*>(info.achName);
}

}  // namespace velktest::mpeg2split
