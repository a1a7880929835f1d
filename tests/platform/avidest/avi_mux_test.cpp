// AVI Mux in graphs: scripted video (through the MJPEG compressor or raw)
// and audio into the multiplexer, to the File Writer or a collecting sink,
// the file read back with ffprobe and decoded with ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "avi_fixture.h"

namespace avitest {

namespace {

// The result code is dropped: CoCreateInstance leaves the pointer null on failure, and that is
// what tests check.
CComPtr<IBaseFilter> MakeMux() {
  CComPtr<IBaseFilter> mux;
  CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux);
  return mux;
}

// Lists pin ids in the filter's own enumeration order, which the pin tests compare as a whole. An
// enumerator that can't be had gives an empty list.
std::vector<std::u16string> PinIds(IBaseFilter* f) {
  std::vector<std::u16string> ids;
  CComPtr<IEnumPins> e;
  f->EnumPins(&e);
  IPin* p = nullptr;
  while (e && e->Next(1, &p, nullptr) == S_OK) {
    LPWSTR id = nullptr;
    p->QueryId(&id);
    ids.emplace_back(id ? id : u"");
    // QueryId hands over a string that the caller must free, and Next hands over a reference, so
    // both are given back on every pass.
    CoTaskMemFree(id);
    p->Release();
  }
  return ids;
}

// The expectation puts ffmpeg's messages in the test log, so callers can ignore the returned
// value.
bool DecodesCleanly(const std::string& path) {
  std::string errors = velktest::DecodeErrors(path);
  EXPECT_EQ(errors, "");
  return errors.empty();
}

class AviMuxTest : public AviTest {
 protected:
  void SetUp() override {
    AviTest::SetUp();
    // GTEST_SKIP returns from this SetUp alone. A derived SetUp goes on after calling it and has
    // to look at IsSkipped itself.
    if (!velktest::have_tool("ffprobe") || !velktest::have_tool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  }
};

// Graphs that end in a File Writer writing `path`.
class AviWriterTest : public AviMuxTest {
 protected:
  void SetUp() override {
    AviMuxTest::SetUp();
    if (IsSkipped()) return;
    writer = MakeWriter(path);
    ASSERT_TRUE(writer) << "File Writer not registered";
  }
  // Set while the fixture is constructed, so it is ready before SetUp passes it to MakeWriter.
  const std::string path = Path("out.avi");
  CComPtr<IBaseFilter> writer;
  // Declared last and so destroyed first, while the writer member still holds its filter.
  vt::GraphRunner runner;
};

}  // namespace

TEST_F(AviWriterTest, CompressedVideoToTheFileWriter) {
  CComPtr<vt::ScriptedSource> src(MakeVideoSource(VideoType(), 50));
  CComPtr<IBaseFilter> compressor = BindCompressor();
  ASSERT_TRUE(compressor);
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_TRUE(mux);
  ASSERT_EQ(runner.Chain({src, compressor, mux, writer}), S_OK);
  ASSERT_EQ(runner.RunToEnd(20000), S_OK);

  std::vector<Probe> streams = velktest::ProbeStreams(path, "-count_frames");
  // Must stop the test on a mismatch, since streams[0] is read next. The same holds for the size
  // checks in the other tests.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["codec_type"], "video");
  EXPECT_EQ(streams[0]["codec_name"], "mjpeg");
  EXPECT_EQ(streams[0]["width"], "320");
  EXPECT_EQ(streams[0]["height"], "240");
  EXPECT_EQ(streams[0]["r_frame_rate"], "25/1");
  // nb_frames is the count the file's header claims, nb_read_frames the count ffprobe found by
  // reading with -count_frames. Both must be 50, so a header that was never brought up to date
  // fails here.
  EXPECT_EQ(streams[0]["nb_frames"], "50");
  EXPECT_EQ(streams[0]["nb_read_frames"], "50");
  DecodesCleanly(path);

  // A second, shorter run writes the file again from the start and cuts
  // it after its index.
  src->SetScript(VideoScript(VideoType(), 10));
  ASSERT_EQ(runner.RunToEnd(20000), S_OK);
  streams = velktest::ProbeStreams(path, "-count_frames");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["nb_read_frames"], "10");
}

TEST_F(AviWriterTest, VideoAndAudioStreamsWithTheirDurations) {
  CComPtr<vt::ScriptedSource> video(MakeVideoSource(VideoType(), 50));
  CComPtr<vt::ScriptedSource> audio(MakeAudioSource(50));
  CComPtr<IBaseFilter> compressor = BindCompressor();
  ASSERT_TRUE(compressor);
  CComPtr<IBaseFilter> mux = MakeMux();
  // The video chain is connected first and takes the mux's first input, which makes it stream 0 in
  // the file; audio becomes stream 1. The writer joins in the second chain, when both inputs are
  // connected.
  ASSERT_EQ(runner.Chain({video, compressor, mux}), S_OK);
  ASSERT_EQ(runner.Chain({audio, mux, writer}), S_OK);
  ASSERT_EQ(runner.RunToEnd(20000), S_OK);

  std::vector<Probe> streams = velktest::ProbeStreams(path, "-count_frames");
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0]["codec_name"], "mjpeg");
  EXPECT_EQ(streams[0]["nb_read_frames"], "50");
  // 50 pictures of 40 ms last 2 s. The audio matches: 50 blocks of 1764 samples are 88200, and
  // 88200 / 44100 = 2.
  EXPECT_NEAR(atof(streams[0]["duration"].c_str()), 2.0, 0.01);
  EXPECT_EQ(streams[1]["codec_type"], "audio");
  EXPECT_EQ(streams[1]["codec_name"], "pcm_s16le");
  EXPECT_EQ(streams[1]["sample_rate"], "44100");
  EXPECT_EQ(streams[1]["channels"], "2");
  // ffprobe gives a PCM stream in AVI its length in samples, not a duration.
  EXPECT_NEAR(atof(streams[1]["nb_frames"].c_str()) / 44100.0, 2.0, 0.01);
  EXPECT_NEAR(velktest::FormatDuration(path), 2.0, 0.01);
  DecodesCleanly(path);
}

// Inputs that never end (a capture stopped by the user): the file is
// finished at Stop through the writer's IStream, after the writer stopped.
TEST_F(AviWriterTest, StopFinishesAFileWhoseInputsDidNotEnd) {
  CComPtr<vt::ScriptedSource> video(MakeVideoSource(VideoType(), 50));
  // Fails the stream after ten frames, so no end of stream follows.
  CComPtr<vt::PassThroughFilter> cut(vt::PassThroughFilter::Create());
  // Atomic because the hook counts on the streaming thread while the test thread polls it.
  std::atomic<int> seen{0};
  // Samples 1 to 10 pass and the 11th fails, so the mux has taken exactly ten when seen goes above
  // 10.
  cut->SetHook([&](IMediaSample*) { return ++seen > 10 ? E_FAIL : S_OK; });
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(runner.Chain({video, cut, mux, writer}), S_OK);
  ASSERT_EQ(runner.Run(), S_OK);
  ASSERT_TRUE(vt::WaitUntil([&] { return seen > 10; }, 20000));
  ASSERT_EQ(runner.Stop(), S_OK);

  std::vector<Probe> streams = velktest::ProbeStreams(path, "-count_frames");
  ASSERT_EQ(streams.size(), 1u);
  // The header written at Stop must already hold the real count, not only the frames themselves.
  EXPECT_EQ(streams[0]["nb_frames"], "10");
  EXPECT_EQ(streams[0]["nb_read_frames"], "10");
  DecodesCleanly(path);
}

// Without a writer: the samples carry their byte positions; put together
// they make the file, the header placeholder at 0 first and the final
// header at 0 last, after the index.
TEST_F(AviMuxTest, OutputSamplesArePositionedFileBytes) {
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> video(MakeVideoSource(VideoType(), 20));
  CComPtr<IBaseFilter> mux = MakeMux();
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi)));
  ASSERT_EQ(runner.Chain({video, mux, sink}), S_OK);
  ASSERT_EQ(runner.Run(), S_OK);
  // The samples are taken before Stop, so the final header must have come through the pin as a
  // sample and not by a later write.
  ASSERT_TRUE(sink->WaitForEndOfStream(20000));
  std::vector<vt::ReceivedSample> samples = sink->Samples();
  ASSERT_EQ(runner.Stop(), S_OK);

  // At least a placeholder header, one piece of content and the final header.
  ASSERT_GE(samples.size(), 3u);
  EXPECT_EQ(samples.front().start, 0);
  EXPECT_EQ(samples.back().start, 0);
  std::string file;
  // The first header's stop is the position where the content has to begin.
  REFERENCE_TIME expected = samples.front().stop;
  for (size_t i = 0; i < samples.size(); i++) {
    const vt::ReceivedSample& s = samples[i];
    // The times are byte positions, so a sample's span must equal its length.
    EXPECT_EQ(s.stop - s.start, REFERENCE_TIME(s.data.size()));
    // Everything between the two headers follows on.
    if (i > 0 && i + 1 < samples.size()) {
      EXPECT_EQ(s.start, expected) << i;
      expected = s.stop;
    }
    // Grows the image as positions go up. The last sample starts at 0 again and overwrites the
    // placeholder in place.
    if (file.size() < size_t(s.stop)) file.resize(size_t(s.stop));
    memcpy(&file[size_t(s.start)], s.data.data(), s.data.size());
  }
  EXPECT_EQ(file.compare(0, 4, "RIFF"), 0);
  // After the loop, expected is the end of the index. One 16-byte entry for each of 20 frames plus
  // the 8-byte chunk header puts 'idx1' 328 bytes before it.
  EXPECT_EQ(file.compare(expected - (20 * 16 + 8), 4, "idx1"), 0);
  const std::string path = Path("raw.avi");
  velktest::write_file(path, file);

  std::vector<Probe> streams = velktest::ProbeStreams(path, "-count_frames");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["codec_name"], "rawvideo");
  EXPECT_EQ(streams[0]["pix_fmt"], "yuyv422");
  EXPECT_EQ(streams[0]["nb_read_frames"], "20");
  EXPECT_EQ(streams[0]["r_frame_rate"], "25/1");
  DecodesCleanly(path);
}

// Needs neither ffprobe nor ffmpeg, so it is built on AviTest and runs where the file tests are
// skipped.
TEST_F(AviTest, InputPinsGrowAsTheyConnect) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_TRUE(mux);
  // The mux keeps one free input at the end: one pin at the start, a second once the first is
  // connected, a third after the audio.
  EXPECT_EQ(PinIds(mux), (std::vector<std::u16string>{u"AVI Out", u"Input 01"}));

  CComPtr<IPin> in;
  ASSERT_EQ(mux->FindPin(u"Input 01", &in), S_OK);
  // Only video with VIDEOINFOHEADER and audio with WAVEFORMATEX.
  CMediaType bare = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  // This type has the right major type and subtype but no format block, so the refusal comes from
  // the format alone.
  EXPECT_NE(in->QueryAccept(&bare), S_OK);
  CMediaType video = VideoType();
  EXPECT_EQ(in->QueryAccept(&video), S_OK);
  CMediaType audio = AudioType();
  EXPECT_EQ(in->QueryAccept(&audio), S_OK);

  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> v(MakeVideoSource(video, 1));
  CComPtr<vt::ScriptedSource> a(MakeAudioSource(1));
  ASSERT_EQ(runner.Chain({v, mux}), S_OK);
  EXPECT_EQ(PinIds(mux), (std::vector<std::u16string>{u"AVI Out", u"Input 01", u"Input 02"}));
  ASSERT_EQ(runner.Chain({a, mux}), S_OK);
  EXPECT_EQ(PinIds(mux).size(), 4u);

  CComPtr<IPin> out;
  ASSERT_EQ(mux->FindPin(u"AVI Out", &out), S_OK);
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Stream);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_Avi);
  // The enumerator's media type belongs to the caller, with its format block.
  DeleteMediaType(mt);
}

TEST_F(AviTest, ConfigurationIsKeptAndChecked) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_TRUE(mux);
  CComPtr<IConfigAviMux> config;
  ASSERT_EQ(mux->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
  LONG master = 0;
  ASSERT_EQ(config->GetMasterStream(&master), S_OK);
  // -1 is the default and also the lowest value accepted, as the refused -2 below shows.
  EXPECT_EQ(master, -1);
  EXPECT_EQ(config->SetMasterStream(1), S_OK);
  EXPECT_EQ(config->SetMasterStream(-2), E_INVALIDARG);
  config->GetMasterStream(&master);
  // The refused -2 must leave the earlier 1 in place.
  EXPECT_EQ(master, 1);
  BOOL old = FALSE;
  EXPECT_EQ(config->GetOutputCompatibilityIndex(&old), S_OK);
  EXPECT_TRUE(old);
  EXPECT_EQ(config->SetOutputCompatibilityIndex(FALSE), S_OK);
  config->GetOutputCompatibilityIndex(&old);
  EXPECT_FALSE(old);
  EXPECT_EQ(config->GetMasterStream(nullptr), E_POINTER);

  CComPtr<IConfigInterleaving> inter;
  ASSERT_EQ(mux->QueryInterface(IID_PPV_ARGS(&inter)), S_OK);
  InterleavingMode mode = INTERLEAVE_NONE;
  EXPECT_EQ(inter->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, INTERLEAVE_CAPTURE);
  EXPECT_EQ(inter->put_Mode(INTERLEAVE_FULL), S_OK);
  // A value outside the enumeration is refused, and the mode set just before stays.
  EXPECT_EQ(inter->put_Mode(InterleavingMode(7)), E_INVALIDARG);
  inter->get_Mode(&mode);
  EXPECT_EQ(mode, INTERLEAVE_FULL);
  REFERENCE_TIME interleave = UNITS / 2, preroll = UNITS / 4;
  EXPECT_EQ(inter->put_Interleaving(&interleave, &preroll), S_OK);
  // The refused call must not disturb the pair stored by the call before it; the values read back
  // below prove that.
  EXPECT_EQ(inter->put_Interleaving(nullptr, &preroll), E_POINTER);
  REFERENCE_TIME i2 = 0, p2 = 0;
  EXPECT_EQ(inter->get_Interleaving(&i2, &p2), S_OK);
  EXPECT_EQ(i2, UNITS / 2);
  EXPECT_EQ(p2, UNITS / 4);
}

}  // namespace avitest
