// ACM Wrapper: PCM conversion with the output format chosen through
// IAMStreamConfig; the IMA ADPCM compressor found in its category.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "mmreg.h"
#include "streams.h"
#include "probe.h"
#include "testing.h"
#include "velk_comptr.h"
#include "graph_runner.h"
#include "velk_dshow_testing.h"

namespace {

using velk::dstest::CollectingSink;
using velk::dstest::ReceivedSample;
using velk::dstest::ScriptedSource;
using velk::dstest::ScriptItem;

// Half of full scale leaves room for a resampler to overshoot without clipping, which would
// distort the measured peak.
constexpr double kAmplitude = 0.5;
constexpr double kTone = 440.0;

// Derives the block size and byte rate from the other values: 48000 Hz, 2 channels and 16 bits
// give 4 and 192000. The division truncates, so 12 bits in one channel give a block of 1 byte.
WAVEFORMATEX pcm(DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = bits;
  w.nBlockAlign = WORD(channels * bits / 8);
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  return w;
}

CMediaType audio_type(const WAVEFORMATEX& w) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetSampleSize(w.nBlockAlign);
  // SetFormat copies the block into the media type, so w may be a temporary.
  mt.SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
  return mt;
}

// A sine of kAmplitude in every channel, in 10 ms samples from `start`.
std::vector<ScriptItem> sine(const WAVEFORMATEX& w, double seconds, REFERENCE_TIME start = 0) {
  std::vector<ScriptItem> items;
  // At 48000 Hz a chunk is 480 frames. The last one is shorter when the total is not a multiple of
  // the chunk.
  const int chunk = int(w.nSamplesPerSec / 100);
  const int total = int(std::lround(seconds * w.nSamplesPerSec));
  for (int first = 0; first < total; first += chunk) {
    ScriptItem item;
    const int n = std::min(chunk, total - first);
    for (int i = first; i < first + n; ++i) {
      // The phase comes from the index within the whole signal, not within the item, so the tone
      // runs on smoothly from one item to the next.
      const double v = kAmplitude * std::sin(2 * M_PI * kTone * i / w.nSamplesPerSec);
      for (int c = 0; c < w.nChannels; ++c) {
        if (w.wBitsPerSample == 8) {
          // PCM of 8 bits is unsigned with silence at 128: v = 0.25 gives 159.75, stored as 160.
          item.data.push_back(BYTE(std::lround(128 + v * 127)));
        } else {
          const int bytes = w.wBitsPerSample / 8;
          // Wider PCM is signed with a peak of 2^(bits - 1) - 1, so v = 0.5 at 16 bits gives
          // 16383.5, rounded to 16384. The loop below stores the low byte first, and -2 becomes FE
          // FF.
          const long long s = std::llround(v * (std::pow(2.0, w.wBitsPerSample - 1) - 1));
          for (int b = 0; b < bytes; ++b) item.data.push_back(BYTE((unsigned long long)s >> (8 * b)));
        }
      }
    }
    // Both times are computed from the frame index instead of adding up durations, so rounding
    // does not build up and each item stops exactly where the next one starts. Frame 441 at 44100
    // Hz falls on 100000, which is 10 ms. The cast comes before the multiplication because the
    // product soon exceeds 32 bits.
    item.start = start + (REFERENCE_TIME)first * 10000000 / w.nSamplesPerSec;
    item.stop = start + (REFERENCE_TIME)(first + n) * 10000000 / w.nSamplesPerSec;
    items.push_back(std::move(item));
  }
  return items;
}

void put16(std::string& s, unsigned v) { s.append({char(v & 0xFF), char((v >> 8) & 0xFF)}); }
void put32(std::string& s, unsigned v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A WAV file of the format block and the bytes (with a fact chunk for
// compressed formats).
std::string write_wav(const std::string& name, const std::vector<BYTE>& format, const std::vector<BYTE>& data,
                      unsigned samples) {
  // The body starts right after the RIFF size field, so its length is the very value that field
  // needs.
  std::string body = "WAVEfmt ";
  put32(body, (unsigned)format.size());
  body.append(format.begin(), format.end());
  // RIFF chunks are aligned to two bytes. The padding byte is written but not counted in the size
  // of the chunk.
  if (format.size() % 2) body.push_back('\0');
  // Only a compressed format uses the samples argument, so callers writing PCM pass 0.
  if (reinterpret_cast<const WAVEFORMATEX*>(format.data())->wFormatTag != WAVE_FORMAT_PCM) {
    body += "fact";
    put32(body, 4);
    put32(body, samples);
  }
  body += "data";
  put32(body, (unsigned)data.size());
  body.append(data.begin(), data.end());
  std::string file = "RIFF";
  put32(file, (unsigned)body.size());
  file += body;
  // VELK_ROOT must be set, because a std::string cannot be built from a null pointer.
  std::string path = std::string(getenv("VELK_ROOT")) + "/" + name;
  velktest::write_file(path, file);
  return path;
}

double sox_info(const std::string& flag, const std::string& path) {
  // If sox fails, its message is discarded and atof turns the empty output into 0, which does not
  // match the values the tests expect.
  return std::atof(velktest::run_capture("sox --i " + flag + " '" + path + "' 2>/dev/null").c_str());
}

double max_amplitude(const std::string& path) {
  // The stat effect of sox reports on stderr, hence the redirection.
  std::string out = velktest::run_capture("sox '" + path + "' -n stat 2>&1");
  size_t at = out.find("Maximum amplitude:");
  // 18 is the length of the label, and atof skips the blanks after it. A missing label gives -1,
  // which no amplitude check accepts.
  return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 18);
}

class AcmTest : public velktest::RootTest {
 protected:
  // ConvertsRatesChannelsAndSampleSizes also calls this by hand, so it has to work more than once
  // on one fixture. Registration comes first because the wrapper is then created by its CLSID.
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkacm"));
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&acm),
              S_OK);
    ASSERT_EQ(graph->AddFilter(acm, u"ACM Wrapper"), S_OK);
  }
  void TearDown() override {
    // Stopping ends the streaming before the members release their filters. The check covers a
    // SetUp that failed before the graph existed.
    if (graph) CComQIPtr<IMediaControl>(graph)->Stop();
  }

  static CComPtr<IPin> pin(IBaseFilter* f, PIN_DIRECTION dir) {
    CComPtr<IEnumPins> e;
    f->EnumPins(&e);
    IPin* p = nullptr;
    while (e && e->Next(1, &p, nullptr) == S_OK) {
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      CComPtr<IPin> held;
      // Next hands over a reference, and Attach takes it without adding another. Pins of the wrong
      // direction are therefore released at the end of each pass. The result is the first pin of
      // the wanted direction, or null.
      held.Attach(p);
      if (d == dir) return held;
    }
    return nullptr;
  }
  static CComQIPtr<IAMStreamConfig> config(IBaseFilter* f) { return CComQIPtr<IAMStreamConfig>(pin(f, PINDIR_OUTPUT)); }

  void add_source(const WAVEFORMATEX& in) {
    // The last argument comes to 10 ms of audio plus one block. For 48000 Hz stereo at 16 bits
    // that is 1920 + 4 = 1924 bytes, enough for one chunk from sine().
    source = ScriptedSource::Create(audio_type(in), 4, (LONG)in.nAvgBytesPerSec / 100 + in.nBlockAlign);
    // The plain pointer gives access to the test filter's own methods, while this reference keeps
    // the object alive for as long as the fixture uses it.
    sourceRef = source;
    ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  }
  void add_sink() {
    sink = CollectingSink::Create();
    sinkRef = sink;
    ASSERT_EQ(graph->AddFilter(sink, u"Sink"), S_OK);
  }

  // The first offered type with its rate, channels and size replaced, the
  // way a recording graph asks for its output rate.
  HRESULT set_output(IBaseFilter* f, const WAVEFORMATEX& want) {
    CComPtr<IEnumMediaTypes> e;
    HRESULT hr = pin(f, PINDIR_OUTPUT)->EnumMediaTypes(&e);
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE* mt = nullptr;
    if (e->Next(1, &mt, nullptr) != S_OK) return E_FAIL;
    *reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat) = want;
    // Only the format block was replaced; the other fields of the type stay as offered. The result
    // is kept in hr so that the type is freed whether or not the pin accepts it.
    hr = config(f)->SetFormat(mt);
    DeleteMediaType(mt);
    return hr;
  }

  void run(std::vector<ScriptItem> script) {
    // The script must be in place before Run starts the source. End of stream has to reach the
    // sink within ten seconds, and the samples are read only after Stop.
    source->SetScript(std::move(script));
    CComQIPtr<IMediaControl> control(graph);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(sink->WaitForEndOfStream(10000));
    control->Stop();
  }

  std::vector<BYTE> collected() {
    std::vector<BYTE> all;
    for (const ReceivedSample& s : sink->Samples()) all.insert(all.end(), s.data.begin(), s.data.end());
    return all;
  }

  std::vector<BYTE> output_format(IBaseFilter* f) {
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(pin(f, PINDIR_OUTPUT)->ConnectionMediaType(&mt), S_OK);
    // Copies all cbFormat bytes, including any that follow WAVEFORMATEX, before the type is freed.
    // The pin must be connected, which it still is after the graph has stopped.
    std::vector<BYTE> block(mt.pbFormat, mt.pbFormat + mt.cbFormat);
    FreeMediaType(mt);
    return block;
  }

  // source -> ACM Wrapper -> sink with the wrapper's output set to `out`.
  void convert(const WAVEFORMATEX& in, const WAVEFORMATEX& out, double seconds) {
    add_source(in);
    add_sink();
    // The order matters: the input is connected first, then the output format is chosen, and only
    // then is the output connected, so that it connects with the chosen format.
    ASSERT_EQ(graph->Connect(source->OutputPin(), pin(acm, PINDIR_INPUT)), S_OK);
    ASSERT_EQ(set_output(acm, out), S_OK);
    ASSERT_EQ(graph->Connect(pin(acm, PINDIR_OUTPUT), sink->InputPin()), S_OK);
    run(sine(in, seconds));
  }

  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> acm;
  ScriptedSource* source = nullptr;
  CollectingSink* sink = nullptr;
  CComPtr<IBaseFilter> sourceRef, sinkRef;
};

bool have_sox() { return velktest::have_tool("sox"); }

TEST_F(AcmTest, Stereo48kBecomesMono44kWithTheToneAndTimesKept) {
  convert(pcm(48000, 2, 16), pcm(44100, 1, 16), 2.0);
  std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_FALSE(got.empty());
  // Output times run on without gaps from the input's first time.
  EXPECT_EQ(got.front().start, 0);
  size_t bytes = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (i) {
      EXPECT_EQ(got[i].start, got[i - 1].stop) << "sample " << i;
    }
    bytes += got[i].data.size();
    // The expected stop comes from all the bytes so far at 2 bytes per mono frame: after 441
    // frames it is 100000. This fails if rounding errors add up from sample to sample.
    EXPECT_EQ(got[i].stop, (REFERENCE_TIME)(bytes / 2) * 10000000 / 44100) << "sample " << i;
  }
  // Two seconds at 44100 Hz are 88200 frames, and 1% is allowed for the resampler.
  EXPECT_NEAR(double(bytes / 2), 88200.0, 882.0);
  EXPECT_NEAR(double(got.back().stop), 2e7, 2e5);

  std::string path = write_wav("mono44k.wav", output_format(acm), collected(), 0);
  if (!have_sox()) GTEST_SKIP() << "sox not installed";
  EXPECT_EQ(sox_info("-r", path), 44100);
  EXPECT_EQ(sox_info("-c", path), 1);
  EXPECT_NEAR(sox_info("-D", path), 2.0, 0.02);
  // Both input channels carry the same sine, so mixing them to mono should leave the peak where it
  // was.
  EXPECT_NEAR(max_amplitude(path), kAmplitude, 0.03 * kAmplitude);
}

TEST_F(AcmTest, ConvertsRatesChannelsAndSampleSizes) {
  struct Case {
    WAVEFORMATEX in, out;
  };
  const Case cases[] = {
      {pcm(44100, 1, 16), pcm(22050, 2, 8)},
      {pcm(32000, 2, 16), pcm(96000, 2, 24)},
      {pcm(48000, 2, 24), pcm(16000, 1, 32)},
      {pcm(8000, 1, 8), pcm(11025, 1, 16)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.nSamplesPerSec << "/" << c.in.nChannels << "/" << c.in.wBitsPerSample
                                    << " -> " << c.out.nSamplesPerSec << "/" << c.out.nChannels << "/"
                                    << c.out.wBitsPerSample);
    // A fixture serves one test, so each case rebuilds the graph by hand. Both pointers are
    // released in between so that SetUp fills empty ones.
    TearDown();
    graph.Release();
    acm.Release();
    SetUp();
    convert(c.in, c.out, 1.0);
    std::vector<BYTE> data = collected();
    EXPECT_EQ(data.size() % c.out.nBlockAlign, 0u);
    // One second of input makes the number of output blocks equal to the output rate, within 1%.
    EXPECT_NEAR(double(data.size() / c.out.nBlockAlign), c.out.nSamplesPerSec, c.out.nSamplesPerSec * 0.01);
    std::string path = write_wav("case" + std::to_string(n++) + ".wav", output_format(acm), data, 0);
    // A skip would end the test here; with continue the remaining cases still get their size
    // checks.
    if (!have_sox()) continue;
    EXPECT_EQ(sox_info("-r", path), c.out.nSamplesPerSec);
    EXPECT_EQ(sox_info("-c", path), c.out.nChannels);
    EXPECT_EQ(sox_info("-b", path), c.out.wBitsPerSample);
    EXPECT_NEAR(sox_info("-D", path), 1.0, 0.01);
    EXPECT_NEAR(max_amplitude(path), kAmplitude, 0.03 * kAmplitude);
  }
}

TEST_F(AcmTest, SameFormatPassesBytesUnchanged) {
  const WAVEFORMATEX w = pcm(48000, 2, 16);
  convert(w, w, 0.5);
  std::vector<BYTE> want;
  for (const ScriptItem& item : sine(w, 0.5)) want.insert(want.end(), item.data.begin(), item.data.end());
  // Compares the joined bytes, so the wrapper is free to divide them into samples differently from
  // the source.
  EXPECT_EQ(collected(), want);
}

TEST_F(AcmTest, TimesFollowAJumpInTheInput) {
  const WAVEFORMATEX in = pcm(48000, 1, 16);
  add_source(in);
  add_sink();
  ASSERT_EQ(graph->Connect(source->OutputPin(), pin(acm, PINDIR_INPUT)), S_OK);
  ASSERT_EQ(set_output(acm, pcm(24000, 1, 16)), S_OK);
  ASSERT_EQ(graph->Connect(pin(acm, PINDIR_OUTPUT), sink->InputPin()), S_OK);
  // The first stretch covers 1.0 s to 1.2 s and the second 5.0 s to 5.2 s, in units of 100 ns.
  std::vector<ScriptItem> script = sine(in, 0.2, 10000000);
  std::vector<ScriptItem> later = sine(in, 0.2, 50000000);
  script.insert(script.end(), later.begin(), later.end());
  run(script);
  std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.front().start, 10000000);
  // Holds the index of the last sample that does not start where the one before it stopped. 0
  // means no gap was found, as the loop begins at 1.
  size_t jump = 0;
  for (size_t i = 1; i < got.size(); ++i)
    if (got[i].start != got[i - 1].stop) jump = i;
  ASSERT_NE(jump, 0u);
  EXPECT_EQ(got[jump].start, 50000000);
  EXPECT_TRUE(got[jump].flags & AM_SAMPLE_DATADISCONTINUITY);
  // Both stretches come out whole, the first one's tail included.
  size_t first = 0;
  for (size_t i = 0; i < jump; ++i) first += got[i].data.size() / 2;
  // 0.2 s at 24000 Hz are 4800 frames. Audio still held in the converter at the jump would be
  // missing from this count if it were dropped.
  EXPECT_NEAR(double(first), 4800.0, 48.0);
  EXPECT_NEAR(double(got.back().stop), 52000000.0, 200000.0);
}

TEST_F(AcmTest, InputFormatChangedInBandKeepsTheOutput) {
  const WAVEFORMATEX first = pcm(48000, 2, 16), second = pcm(44100, 1, 16), out = pcm(22050, 1, 16);
  add_source(first);
  add_sink();
  ASSERT_EQ(graph->Connect(source->OutputPin(), pin(acm, PINDIR_INPUT)), S_OK);
  ASSERT_EQ(set_output(acm, out), S_OK);
  ASSERT_EQ(graph->Connect(pin(acm, PINDIR_OUTPUT), sink->InputPin()), S_OK);
  std::vector<ScriptItem> script = sine(first, 0.5);
  // The second stretch starts at 0.5 s, exactly where the first one ends, so only the format
  // changes and not the flow of time.
  std::vector<ScriptItem> later = sine(second, 0.5, 5000000);
  // Only the first sample of the new stretch carries the type; those after it rely on the change
  // having been taken up.
  later.front().media_type = audio_type(second);
  script.insert(script.end(), later.begin(), later.end());
  run(script);
  std::vector<BYTE> data = collected();
  // Half a second from each format makes one second at the unchanged output rate of 22050 Hz.
  EXPECT_NEAR(double(data.size() / 2), 22050.0, 220.0);
  EXPECT_NEAR(double(sink->Samples().back().stop), 1e7, 1e5);
  std::string path = write_wav("changed.wav", output_format(acm), data, 0);
  if (!have_sox()) GTEST_SKIP() << "sox not installed";
  EXPECT_NEAR(max_amplitude(path), kAmplitude, 0.03 * kAmplitude);
}

TEST_F(AcmTest, StreamConfigOnTheOutputPin) {
  CComQIPtr<IAMStreamConfig> cfg = config(acm);
  ASSERT_TRUE(cfg);
  int count = -1, size = -1;
  // Before the input is connected there are no capabilities to list, but the size of the caps
  // structure is reported all the same.
  EXPECT_EQ(cfg->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(size, (int)sizeof(AUDIO_STREAM_CONFIG_CAPS));
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(cfg->GetFormat(&mt), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(cfg->GetFormat(nullptr), E_POINTER);
  EXPECT_EQ(cfg->GetNumberOfCapabilities(nullptr, &size), E_POINTER);

  add_source(pcm(48000, 2, 16));
  ASSERT_EQ(graph->Connect(source->OutputPin(), pin(acm, PINDIR_INPUT)), S_OK);
  EXPECT_EQ(cfg->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_GT(count, 1);
  AUDIO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(cfg->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  // The input's own format comes first.
  const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(mt->formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(w->nSamplesPerSec, 48000u);
  EXPECT_EQ(w->nChannels, 2);
  EXPECT_EQ(caps.guid, MEDIATYPE_Audio);
  EXPECT_LE(caps.MinimumSampleFrequency, 8000u);
  EXPECT_GE(caps.MaximumSampleFrequency, 96000u);
  EXPECT_EQ(caps.MinimumChannels, 1u);
  DeleteMediaType(mt);
  // Valid indexes run from 0 to count - 1, so count itself is the first one past the end.
  EXPECT_EQ(cfg->GetStreamCaps(count, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);

  // Refused: no rate, a block size that does not match, a compressed tag.
  WAVEFORMATEX bad[] = {pcm(0, 2, 16), pcm(44100, 2, 16), pcm(44100, 1, 16), pcm(44100, 1, 12)};
  // Stereo at 16 bits needs a block of 4, so 3 contradicts the other fields. The last entry is
  // refused with its 12 bits per sample.
  bad[1].nBlockAlign = 3;
  bad[2].wFormatTag = WAVE_FORMAT_IMA_ADPCM;
  for (const WAVEFORMATEX& b : bad) EXPECT_TRUE(FAILED(set_output(acm, b))) << b.nSamplesPerSec;
  EXPECT_EQ(cfg->SetFormat(nullptr), E_POINTER);

  ASSERT_EQ(set_output(acm, pcm(22050, 1, 8)), S_OK);
  // The chosen format is returned although the output pin is not connected yet.
  ASSERT_EQ(cfg->GetFormat(&mt), S_OK);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)->nSamplesPerSec, 22050u);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)->wBitsPerSample, 8);
  DeleteMediaType(mt);

  // Once connected, a new format reconnects the output with it.
  add_sink();
  ASSERT_EQ(graph->Connect(pin(acm, PINDIR_OUTPUT), sink->InputPin()), S_OK);
  ASSERT_EQ(set_output(acm, pcm(16000, 2, 16)), S_OK);
  AM_MEDIA_TYPE now{};
  // Asks the sink's pin rather than the wrapper's, to show that the new format reached the other
  // end of the connection.
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&now), S_OK);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(now.pbFormat)->nSamplesPerSec, 16000u);
  FreeMediaType(now);
  // Pausing is enough to leave the stopped state, and from then on the format may not change.
  // TearDown stops the graph again.
  ASSERT_TRUE(SUCCEEDED(CComQIPtr<IMediaControl>(graph)->Pause()));
  EXPECT_EQ(set_output(acm, pcm(8000, 2, 16)), VFW_E_NOT_STOPPED);
}

// ---------------------------------------------------------------------------
// The audio compressor

CComPtr<IBaseFilter> find_compressor(const std::u16string& name) {
  return velk::dstest::BindInCategory(CLSID_AudioCompressorCategory, name);
}

TEST_F(AcmTest, ImaCompressorFromItsCategoryWritesWhatFfprobeReads) {
  CComPtr<IBaseFilter> ima = find_compressor(u"Velkora IMA ADPCM");
  ASSERT_TRUE(ima);
  ASSERT_EQ(graph->AddFilter(ima, u"Velkora IMA ADPCM"), S_OK);
  // As a recording graph chains them: the wrapper sets the rate first.
  const WAVEFORMATEX in = pcm(48000, 2, 16);
  add_source(in);
  add_sink();
  ASSERT_EQ(graph->Connect(source->OutputPin(), pin(acm, PINDIR_INPUT)), S_OK);
  ASSERT_EQ(set_output(acm, pcm(22050, 2, 16)), S_OK);
  ASSERT_EQ(graph->Connect(pin(acm, PINDIR_OUTPUT), pin(ima, PINDIR_INPUT)), S_OK);

  // The compressor's input is already connected here, and the type it offers has the 22050 Hz and
  // two channels that the wrapper sends it.
  CComQIPtr<IAMStreamConfig> cfg = config(ima);
  ASSERT_TRUE(cfg);
  AM_MEDIA_TYPE* mt = nullptr;
  AUDIO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(cfg->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_IMA_ADPCM);
  EXPECT_EQ(w->nSamplesPerSec, 22050u);
  EXPECT_EQ(w->nChannels, 2);
  EXPECT_EQ(w->wBitsPerSample, 4);
  EXPECT_EQ(cfg->SetFormat(mt), S_OK);
  // No resampling in the compressor: another rate is refused.
  reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)->nSamplesPerSec = 44100;
  EXPECT_TRUE(FAILED(cfg->SetFormat(mt)));
  DeleteMediaType(mt);

  ASSERT_EQ(graph->Connect(pin(ima, PINDIR_OUTPUT), sink->InputPin()), S_OK);
  run(sine(in, 1.0));
  // The whole format block goes into the file, since IMA ADPCM keeps its samples per block after
  // the WAVEFORMATEX fields and a decoder needs that number.
  std::vector<BYTE> format = output_format(ima);
  const WAVEFORMATEX* out = reinterpret_cast<const WAVEFORMATEX*>(format.data());
  std::vector<BYTE> data = collected();
  ASSERT_FALSE(data.empty());
  // An IMA block is decoded as a unit with its own header, so the output must end on a block
  // boundary.
  EXPECT_EQ(data.size() % out->nBlockAlign, 0u);
  std::vector<ReceivedSample> got = sink->Samples();
  EXPECT_EQ(got.front().start, 0);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].start, got[i - 1].stop);
  // The fact chunk gets the nominal length, one second at 22050 Hz.
  std::string path = write_wav("ima.wav", format, data, 22050);

  if (velktest::have_tool("ffprobe")) {
    std::string probe = velktest::Shell("ffprobe -v error -show_streams " + velktest::Quote(path));
    EXPECT_NE(probe.find("codec_name=adpcm_ima_wav"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=22050"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  }
  if (have_sox()) {
    // ADPCM is lossy, so the peak is allowed 5% here instead of the 3% used for PCM.
    EXPECT_NEAR(max_amplitude(path), kAmplitude, 0.05 * kAmplitude);
  }
}

}  // namespace
