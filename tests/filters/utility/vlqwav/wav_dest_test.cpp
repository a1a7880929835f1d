// The WAV converter between a scripted PCM source and the platform's file
// writer (checked with sox) or a collecting sink without IStream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "graph_runner.h"
#include "mmreg.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "vlqwav.h"

namespace {

using velk::dstest::CollectingSink;
using velk::dstest::ScriptedSource;
using velk::dstest::ScriptItem;

// Builds a 16-bit PCM type whose sizes follow from the arguments: 2 channels at 48000 give a block
// align of 4 and 192000 bytes per second.
CMediaType PcmType(WORD channels, DWORD rate) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = 16;
  w.nBlockAlign = WORD(channels * 2);
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // The whole structure becomes the format block. Its 18 bytes make the file header 12 + 8 + 18 +
  // 8 = 46 bytes, the offset the tests below count from.
  mt.SetFormat(reinterpret_cast<BYTE*>(&w), sizeof w);  // 18 bytes, cbSize 0
  return mt;
}

// `blocks` blocks of 100 ms of a 1 kHz stereo tone at 48 kHz.
std::vector<ScriptItem> Tone(int blocks) {
  std::vector<ScriptItem> items;
  // Counts frames across blocks, not within one, so the sine continues without a jump at block
  // edges.
  int n = 0;
  for (int b = 0; b < blocks; ++b) {
    ScriptItem it;
    // 4800 frames of 4 bytes, which is 100 ms at 48 kHz.
    it.data.resize(19200);
    for (size_t i = 0; i < it.data.size(); i += 4, ++n) {
      const int16_t s = int16_t(8000 * std::sin(2 * M_PI * 1000 * n / 48000.0));
      std::memcpy(&it.data[i], &s, 2);
      std::memcpy(&it.data[i + 2], &s, 2);
    }
    // Reference time runs in 100 ns units, so one block lasts 1000000. The cast comes first so
    // that the product is computed in 64 bits.
    it.start = REFERENCE_TIME(b) * 1000000;
    it.stop = it.start + 1000000;
    items.push_back(std::move(it));
  }
  return items;
}

// Copies the bytes because header fields such as the one at 42 are not 4-byte aligned. The caller
// must have checked that at + 4 lies within the buffer.
uint32_t Le32(const std::vector<char>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

class WavDestTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqwav"));
    ASSERT_TRUE(runner.ok());
    ASSERT_EQ(CoCreateInstance(CLSID_VelkWavDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter),
              S_OK);
  }
  void AddSource(const CMediaType& mt) {
    source = ScriptedSource::Create(mt, 4, 19200);
    sourceRef = source;
    ASSERT_EQ(runner.Chain({source, filter}), S_OK);
  }

  // Declared first and so destroyed last, after sourceRef and filter have released their
  // references.
  velk::dstest::GraphRunner runner;
  CComPtr<IBaseFilter> filter;
  // The same object as sourceRef, kept under its own type for SetScript; sourceRef holds the
  // reference.
  ScriptedSource* source = nullptr;
  CComPtr<IBaseFilter> sourceRef;
};

TEST_F(WavDestTest, TenSecondsOfToneThroughTheFileWriterIsAWavThatSoxReads) {
  ASSERT_TRUE(velktest::register_module("velkwriter"));
  CComPtr<IBaseFilter> writer;
  ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer),
            S_OK);
  CComQIPtr<IFileSinkFilter> sinkFile(writer);
  ASSERT_TRUE(sinkFile);
  ASSERT_EQ(sinkFile->SetFileName(u"C:\\tone.wav", nullptr), S_OK);
  AddSource(PcmType(2, 48000));
  ASSERT_EQ(runner.Chain({filter, writer}), S_OK);
  // 100 blocks of 19200 bytes make the 1920000 data bytes expected below.
  source->SetScript(Tone(100));
  ASSERT_EQ(runner.RunToEnd(20000), S_OK);

  // The C: drive given to SetFileName is the directory c under the test's root.
  const std::string path = root_.path() + "/c/tone.wav";
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Fatal on a mismatch, because the reads below index into the header.
  ASSERT_EQ(bytes.size(), 46u + 1920000u);
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  // The RIFF size leaves out its own 8-byte chunk header: 1920046 - 8.
  EXPECT_EQ(Le32(bytes, 4), 1920038u);
  EXPECT_EQ(std::string(&bytes[8], 8), "WAVEfmt ");
  EXPECT_EQ(Le32(bytes, 16), 18u);
  // The format chunk's body starts at 20 and is 18 bytes long, which puts the data chunk at 38 and
  // its length at 42.
  EXPECT_EQ(std::string(&bytes[38], 4), "data");
  EXPECT_EQ(Le32(bytes, 42), 1920000u);

  // Skipped only here, so the byte checks above run even without sox.
  if (!velktest::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  const std::string info = velktest::run_capture("sox --i '" + path + "' 2>&1");
  EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Sample Rate    : 48000"), std::string::npos) << info;
  EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
  EXPECT_NE(info.find("Duration       : 00:00:10.00"), std::string::npos) << info;
}

TEST_F(WavDestTest, SamplesCarryTheirFilePositionsAndAStopWithoutIStreamReportsTheError) {
  AddSource(PcmType(2, 48000));
  CollectingSink* sink = CollectingSink::Create();
  CComPtr<IBaseFilter> sinkRef(sink);
  ASSERT_EQ(runner.Chain({filter, sink}), S_OK);
  source->SetScript(Tone(3));
  ASSERT_EQ(runner.Run(), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream(10000));
  EXPECT_TRUE(FAILED(runner.Stop()));
  // Starts as running, so the check below fails if GetState leaves it unwritten.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);  // stopped all the same
  const auto got = sink->Samples();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    // The sample times are byte offsets in the file, not clock times: block 0 covers 46 to 19246
    // and block 1 starts at 19246.
    EXPECT_EQ(got[i].start, REFERENCE_TIME(46 + 19200 * i));
    EXPECT_EQ(got[i].stop, got[i].start + 19200);
    EXPECT_EQ(got[i].data.size(), 19200u);
  }
  // A second run starts the file image again.
  sink->Reset();
  source->SetScript(Tone(1));
  ASSERT_EQ(runner.Run(), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream(10000));
  runner.Stop();
  ASSERT_EQ(sink->SampleCount(), 1);
  // A position carried over from the first run would be 46 + 3 * 19200 = 57646.
  EXPECT_EQ(sink->Samples()[0].start, 46);
}

TEST_F(WavDestTest, OnlyWaveFormatsConnectAndTheOutputIsAWaveByteStream) {
  // PCM by major type and subtype, but no WAVEFORMATEX is passed, and that must be enough to
  // refuse the connection.
  source = ScriptedSource::Create(velk::dstest::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM), 2, 1024);
  sourceRef = source;
  EXPECT_TRUE(FAILED(runner.Chain({source, filter})));

  CComPtr<IPin> in, out, none;
  ASSERT_EQ(filter->FindPin(u"In", &in), S_OK);
  ASSERT_EQ(filter->FindPin(u"Out", &out), S_OK);
  // Pin ids have to match in full; "Input" does not find "In".
  EXPECT_EQ(filter->FindPin(u"Input", &none), VFW_E_NOT_FOUND);
  EXPECT_EQ(filter->FindPin(u"In", nullptr), E_POINTER);
  CMediaType wave = velk::dstest::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
  EXPECT_EQ(out->QueryAccept(&wave), S_OK);
  CMediaType other = velk::dstest::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_NULL);
  // QueryAccept may refuse with S_FALSE, which is a success code, so FAILED would miss it.
  EXPECT_NE(out->QueryAccept(&other), S_OK);
}

TEST_F(WavDestTest, RegistersUnderItsFriendlyName) {
  EXPECT_TRUE(velk::dstest::FindInCategory(CLSID_LegacyAmFilterCategory, VLQ_WAV_FILTER_NAME));
}

}  // namespace
