// MPEG audio and AAC encoders: the records the recording and streaming
// libraries send become streams that ffprobe reads back with that codec,
// bit rate, channels and sampling rate, and that ffmpeg decodes cleanly;
// gaps in the input times reach the output times.
#include <gtest/gtest.h>

#include <cstring>

#include "encoder_fixture.h"
#include "mmreg.h"

namespace enctest {

namespace {

const WAVEFORMATEX* WaveFormat(const CMediaType& mt) {
  if (*mt.FormatType() != FORMAT_WaveFormatEx || mt.FormatLength() < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
}

// Sample times start at the first input time and never go back.
void ExpectTimes(const RunResult& r, REFERENCE_TIME first) {
  ASSERT_FALSE(r.samples.empty());
  EXPECT_EQ(r.samples[0].start, first);
  for (size_t i = 1; i < r.samples.size(); i++) {
    EXPECT_GE(r.samples[i].start, r.samples[i - 1].start) << i;
    EXPECT_GT(r.samples[i].stop, r.samples[i].start) << i;
  }
}

}  // namespace

class MpegAudioTest : public EncoderTest {};

TEST_F(MpegAudioTest, SettingsReachTheStream) {
  struct Case {
    const char* name;
    int rate, inChannels;
    bool layer3;
    DWORD layer, code, mode, channels;  // layer II: as the libraries send them
    DWORD layer3Kbps;
    const char* codec;
    int outChannels;
    int kbps;
  };
  const Case cases[] = {
      // Recording: 2, code 11, 1, 2, the input's rate.
      {"recording 224 kbit/s", 48000, 2, false, 2, 11, 1, 2, 0, "mp2", 2, 224},
      {"code 6 at 44.1 kHz", 44100, 2, false, 2, 6, 1, 2, 0, "mp2", 2, 96},
      {"mono input doubled", 48000, 1, false, 2, 8, 1, 2, 0, "mp2", 2, 128},
      {"single channel from stereo", 32000, 2, false, 2, 4, 3, 1, 0, "mp2", 1, 64},
      {"low sampling rate", 24000, 2, false, 2, 6, 1, 2, 0, "mp2", 2, 96},
      {"layer III record", 44100, 2, true, 0, 0, 0, 0, 128, "mp3", 2, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IBaseFilter> enc = Create(CLSID_VelkMpegAudioEncoder);
    ASSERT_TRUE(enc);
    CComPtr<IVelkMpegAudioEncoder> settings;
    ASSERT_EQ(enc->QueryInterface(IID_IVelkMpegAudioEncoder2, (void**)&settings), S_OK);
    if (c.layer3) {
      DWORD rec[VELK_MPEG_AUDIO_LAYER3_VALUES] = {DWORD(c.rate), c.layer3Kbps, 0, 80, 160, 5, 4, 3, 1};
      ASSERT_EQ(settings->SetLayer3Parameters(rec), S_OK);
    } else {
      ASSERT_EQ(settings->SetParameters(c.layer, c.code, c.mode, c.channels, DWORD(c.rate)), S_OK);
    }
    CMediaType in = AudioType(c.rate, c.inChannels);
    RunResult r = Run(enc, in, AudioScript(c.rate, c.inChannels, 2.0, UNITS / 2), vt::MakeType(MEDIATYPE_Audio, GUID_NULL),
                      65536);
    const WAVEFORMATEX* wfx = WaveFormat(r.outputType);
    ASSERT_TRUE(wfx);
    EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_MPEG);
    EXPECT_EQ(wfx->nChannels, c.outChannels);
    EXPECT_EQ(r.outputType.subtype, c.rate >= 32000 ? MEDIASUBTYPE_MPEG1Payload : MEDIASUBTYPE_MPEG2_AUDIO);
    ExpectTimes(r, UNITS / 2);

    std::string path = Write(r, "out.mpa");
    Probe p = ProbeStream(path, "mp3");
    EXPECT_EQ(p["codec_name"], c.codec);
    EXPECT_EQ(p["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(p["channels"], std::to_string(c.outChannels));
    EXPECT_EQ(p["bit_rate"], std::to_string(c.kbps * 1000));
    // The whole input is coded: two seconds, give or take a frame.
    EXPECT_NEAR(ToDouble(p["format.duration"]), 2.0, 0.1);
    EXPECT_EQ(velktest::DecodeErrors(path, "-f mp3"), "");
  }
}

TEST_F(MpegAudioTest, RefusedSettingsAndInputs) {
  CComPtr<IBaseFilter> enc = Create(CLSID_VelkMpegAudioEncoder);
  ASSERT_TRUE(enc);
  CComPtr<IVelkMpegAudioEncoder> a, b;
  ASSERT_EQ(enc->QueryInterface(IID_IVelkMpegAudioEncoder, (void**)&a), S_OK);
  ASSERT_EQ(enc->QueryInterface(IID_IVelkMpegAudioEncoder2, (void**)&b), S_OK);
  EXPECT_EQ(a.p, b.p);
  struct Bad {
    DWORD layer, code, mode, channels, rate;
  };
  const Bad bad[] = {
      {1, 11, 1, 2, 48000},  // no layer I encoder
      {2, 13, 1, 2, 48000},  // 288 kbit/s is a layer I rate
      {2, 0, 1, 2, 48000},   // no such code
      {2, 19, 1, 2, 48000},
      {2, 11, 4, 2, 48000},  // no such mode
      {2, 11, 3, 2, 48000},  // single channel with two channels
      {2, 11, 1, 3, 48000},
      {2, 11, 1, 2, 24000},  // 224 kbit/s does not exist at 24 kHz
  };
  for (const Bad& x : bad)
    EXPECT_EQ(a->SetParameters(x.layer, x.code, x.mode, x.channels, x.rate), E_INVALIDARG)
        << x.layer << " " << x.code << " " << x.mode << " " << x.channels << " " << x.rate;
  EXPECT_EQ(a->ReservedSlot4(), E_NOTIMPL);
  DWORD layer = 0, code = 0, mode = 0, channels = 9, rate = 9;
  ASSERT_EQ(a->GetParameters(&layer, &code, &mode, &channels, &rate), S_OK);
  EXPECT_EQ(layer, 2u);
  EXPECT_EQ(code, 11u);  // 224 kbit/s unless told otherwise

  // A fixed rate refuses inputs of another rate, and a connected input
  // refuses a rate it does not have.
  ASSERT_EQ(a->SetParameters(2, 11, 1, 2, 48000), S_OK);
  {
    vt::GraphRunner runner;
    EXPECT_TRUE(FAILED(ConnectInput(runner, enc, AudioType(44100, 2))));
  }
  ASSERT_EQ(a->SetParameters(2, 11, 1, 2, 0), S_OK);
  {
    vt::GraphRunner runner;
    ASSERT_EQ(ConnectInput(runner, enc, AudioType(44100, 2)), S_OK);
    EXPECT_EQ(a->SetParameters(2, 11, 1, 2, 48000), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(a->SetParameters(2, 11, 1, 2, 44100), S_OK);
  }
  // Rates MPEG audio lacks, channels it cannot mix, and PCM of another
  // width never connect.
  CMediaType wide = AudioType(48000, 2);
  reinterpret_cast<WAVEFORMATEX*>(wide.Format())->wBitsPerSample = 24;
  reinterpret_cast<WAVEFORMATEX*>(wide.Format())->nBlockAlign = 6;
  for (const CMediaType& in : {AudioType(11025, 2), AudioType(48000, 6), wide}) {
    CComPtr<IBaseFilter> e = Create(CLSID_VelkMpegAudioEncoder);
    vt::GraphRunner runner;
    EXPECT_TRUE(FAILED(ConnectInput(runner, e, in)));
  }
}

class AacTest : public EncoderTest {
 protected:
  // The record both libraries send: 0, 1, bit rate, 1, 1, 16000, ten
  // zeros, 1, 0, 0.
  static VLQ_AAC_ENCODER_SETTINGS Record(DWORD bitrate) {
    VLQ_AAC_ENCODER_SETTINGS s;
    DWORD v[19] = {0, 1, bitrate, 1, 1, 16000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    memcpy(&s, v, sizeof(s));
    return s;
  }
};

TEST_F(AacTest, RecordReachesAnAdtsStream) {
  struct Case {
    const char* name;
    int rate, channels;
    DWORD bitrate;  // per channel, as sent
  };
  const Case cases[] = {
      {"recording default 64000 stereo 48 kHz", 48000, 2, 64000},
      {"96000 per channel at 44.1 kHz", 44100, 2, 96000},
      {"mono 48000", 48000, 1, 48000},
      {"32000 per channel at 32 kHz", 32000, 2, 32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IBaseFilter> enc = Create(CLSID_VelkAacEncoder);
    ASSERT_TRUE(enc);
    CComPtr<IVelkAacEncoder> settings;
    ASSERT_EQ(enc->QueryInterface(IID_IVelkAacEncoder, (void**)&settings), S_OK);
    VLQ_AAC_ENCODER_SETTINGS rec = Record(c.bitrate);
    ASSERT_EQ(settings->SetParameters(&rec), S_OK);
    CMediaType in = AudioType(c.rate, c.channels);
    const double seconds = 3.0;
    RunResult r = Run(enc, in, AudioScript(c.rate, c.channels, seconds, UNITS),
                      vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1), 65536);
    const WAVEFORMATEX* wfx = WaveFormat(r.outputType);
    ASSERT_TRUE(wfx);
    EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_RAW_AAC1);
    EXPECT_EQ(wfx->nChannels, c.channels);
    EXPECT_EQ(wfx->nSamplesPerSec, DWORD(c.rate));
    // ADTS samples: no AudioSpecificConfig in the format, one whole frame
    // behind its header in each sample.
    EXPECT_EQ(wfx->cbSize, 0);
    for (const vt::ReceivedSample& s : r.samples) {
      ASSERT_GE(s.data.size(), 7u);
      EXPECT_EQ(s.data[0], 0xFF);
      EXPECT_EQ(s.data[1] & 0xF6, 0xF0);
      size_t length = (size_t(s.data[3] & 3) << 11) | (size_t(s.data[4]) << 3) | (s.data[5] >> 5);
      EXPECT_EQ(length, s.data.size());
      EXPECT_TRUE(s.flags & AM_SAMPLE_SPLICEPOINT);
    }
    ExpectTimes(r, UNITS);
    // One frame of 1024 samples per sample, the tail included.
    EXPECT_NEAR(double(r.samples.size()), seconds * c.rate / 1024, 2.0);

    std::string path = Write(r, "out.aac");
    Probe p = ProbeStream(path, "aac");
    EXPECT_EQ(p["codec_name"], "aac");
    EXPECT_EQ(p["profile"], "LC");
    EXPECT_EQ(p["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(p["channels"], std::to_string(c.channels));
    double kbps = r.bytes * 8.0 / seconds / 1000.0;
    double want = c.bitrate * c.channels / 1000.0;
    EXPECT_NEAR(kbps, want, want * 0.10);
    EXPECT_EQ(velktest::DecodeErrors(path, "-f aac"), "");
  }
}

TEST_F(AacTest, RawOutputCarriesTheConfigInTheFormat) {
  CComPtr<IBaseFilter> enc = Create(CLSID_VelkAacEncoder);
  ASSERT_TRUE(enc);
  CComPtr<IVelkAacEncoder> settings;
  ASSERT_EQ(enc->QueryInterface(IID_IVelkAacEncoder, (void**)&settings), S_OK);
  VLQ_AAC_ENCODER_SETTINGS rec = Record(64000);
  rec.dwOutputFormat = 0;
  ASSERT_EQ(settings->SetParameters(&rec), S_OK);
  CMediaType in = AudioType(48000, 2);
  RunResult r = Run(enc, in, AudioScript(48000, 2, 1.0), vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1), 65536);
  const WAVEFORMATEX* wfx = WaveFormat(r.outputType);
  ASSERT_TRUE(wfx);
  ASSERT_EQ(wfx->cbSize, 2);
  const BYTE* asc = reinterpret_cast<const BYTE*>(wfx + 1);
  // AAC-LC, 48 kHz, two channels, as the demultiplexer announces it.
  EXPECT_EQ(asc[0], 0x11);
  EXPECT_EQ(asc[1], 0x90);
  ASSERT_FALSE(r.samples.empty());
  // Bare frames: no ADTS sync word in front.
  for (const vt::ReceivedSample& s : r.samples) {
    ASSERT_GE(s.data.size(), 2u);
    EXPECT_FALSE(s.data[0] == 0xFF && (s.data[1] & 0xF6) == 0xF0);
  }
}

TEST_F(AacTest, RefusedRecordsAndInputs) {
  CComPtr<IBaseFilter> enc = Create(CLSID_VelkAacEncoder);
  ASSERT_TRUE(enc);
  CComPtr<IVelkAacEncoder> settings;
  ASSERT_EQ(enc->QueryInterface(IID_IVelkAacEncoder, (void**)&settings), S_OK);
  struct Bad {
    int index;
    DWORD value;
  };
  const Bad bad[] = {{0, 1}, {1, 2}, {2, 7999}, {2, 576001}, {3, 2}, {4, 0}, {5, 999}};
  for (const Bad& x : bad) {
    VLQ_AAC_ENCODER_SETTINGS rec = Record(64000);
    reinterpret_cast<DWORD*>(&rec)[x.index] = x.value;
    EXPECT_EQ(settings->SetParameters(&rec), E_INVALIDARG) << x.index << " = " << x.value;
  }
  EXPECT_EQ(settings->SetParameters(nullptr), E_POINTER);
  // The reserved values are kept as given.
  VLQ_AAC_ENCODER_SETTINGS rec = Record(64000), back{};
  ASSERT_EQ(settings->SetParameters(&rec), S_OK);
  ASSERT_EQ(settings->GetParameters(&back), S_OK);
  EXPECT_EQ(memcmp(&rec, &back, sizeof(rec)), 0);

  // Rates outside the AAC table, and a bit rate a frame cannot hold at a
  // low rate, do not connect.
  {
    vt::GraphRunner runner;
    EXPECT_TRUE(FAILED(ConnectInput(runner, enc, AudioType(45000, 2))));
  }
  VLQ_AAC_ENCODER_SETTINGS high = Record(192000);
  ASSERT_EQ(settings->SetParameters(&high), S_OK);
  {
    vt::GraphRunner runner;
    EXPECT_TRUE(FAILED(ConnectInput(runner, enc, AudioType(16000, 2))));
  }
}

// Input times with a gap, jitter, an overlap or none at all, through each
// audio encoder; the output times are read back by ffprobe from Matroska.
class AudioTimesTest : public EncoderTest {};

TEST_F(AudioTimesTest, GapsMoveTheOutputTimesWhileJitterAndOverlapKeepThemContinuous) {
  struct Encoder {
    const char* name;
    const CLSID* clsid;
    bool layer3;
    int frame;  // samples per codec frame
  };
  const Encoder encoders[] = {
      {"AAC", &CLSID_VelkAacEncoder, false, 1024},
      {"MPEG audio layer II", &CLSID_VelkMpegAudioEncoder, false, 1152},
      {"MPEG audio layer III", &CLSID_VelkMpegAudioEncoder, true, 1152},
  };
  // Pushed: stretches of audio, each stamped from `start` (or not stamped),
  // optionally with every block's stamp moved by up to 15 ms.
  struct Stretch {
    double seconds, start;
    bool timed = true, jitter = false;
  };
  // Wanted: runs of packets without a hole, from `start`, holding at least
  // `seconds` of audio.
  struct Span {
    double start, seconds;
  };
  struct Case {
    const char* name;
    std::vector<Stretch> pushed;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"300 s gap", {{2, 0}, {2, 302}}, {{0, 2}, {302, 2}}},
      {"jitter of 15 ms", {{4, 0, true, true}}, {{0, 4}}},
      {"overlap of 0.5 s", {{2, 0}, {2, 1.5}}, {{0, 4}}},
      {"untimed samples, then a gap", {{2, 0}, {1, 0, false}, {2, 302}}, {{0, 3}, {302, 2}}},
  };
  const int rate = 48000;
  for (const Encoder& e : encoders) {
    const double frame = double(e.frame) / rate;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(e.name) + ", " + c.name);
      std::vector<vt::ScriptItem> script;
      for (const Stretch& st : c.pushed) {
        std::vector<vt::ScriptItem> items = AudioScript(rate, 2, st.seconds, REFERENCE_TIME(st.start * UNITS));
        for (size_t b = 0; b < items.size(); b++) {
          items[b].has_time = st.timed;
          if (st.jitter && b > 0) {
            REFERENCE_TIME shift = REFERENCE_TIME(int(b * 7 % 31) - 15) * (UNITS / 1000);
            items[b].start += shift;
            items[b].stop += shift;
          }
          script.push_back(std::move(items[b]));
        }
      }
      CComPtr<IBaseFilter> enc = Create(*e.clsid);
      ASSERT_TRUE(enc);
      if (e.layer3) {
        CComPtr<IVelkMpegAudioEncoder> settings;
        ASSERT_EQ(enc->QueryInterface(IID_IVelkMpegAudioEncoder, (void**)&settings), S_OK);
        DWORD rec[VELK_MPEG_AUDIO_LAYER3_VALUES] = {DWORD(rate), 128, 0, 80, 160, 5, 4, 3, 1};
        ASSERT_EQ(settings->SetLayer3Parameters(rec), S_OK);
      }
      RunResult r = Run(enc, AudioType(rate, 2), std::move(script), vt::MakeType(MEDIATYPE_Audio, GUID_NULL), 65536);
      ExpectTimes(r, 0);
      // Packets never overlap.
      for (size_t i = 1; i < r.samples.size(); i++) EXPECT_GE(r.samples[i].start, r.samples[i - 1].stop) << i;

      std::string path = WriteMatroska(r, "times.mkv");
      std::vector<double> times = velktest::PacketTimes(path, "a:0");
      EXPECT_EQ(times.size(), r.samples.size());
      std::vector<Span> spans;
      for (size_t i = 0; i < times.size(); i++) {
        if (i > 0) {
          EXPECT_GT(times[i], times[i - 1]) << i;
        }
        if (i == 0 || times[i] - times[i - 1] > 2 * frame) spans.push_back({times[i], 0});
        spans.back().seconds += frame;
      }
      if (spans.size() != c.spans.size()) {
        ADD_FAILURE() << spans.size() << " spans instead of " << c.spans.size() << ", the first from "
                      << (spans.empty() ? 0 : spans[0].start) << " s holding " << (spans.empty() ? 0 : spans[0].seconds)
                      << " s";
        continue;
      }
      for (size_t i = 0; i < spans.size(); i++) {
        SCOPED_TRACE("span " + std::to_string(i));
        // The first packet within a frame of where the stretch is stamped
        // (the encoder's delay counts), every packet of the stretch there,
        // silence padding at most a frame besides the priming frame.
        EXPECT_GE(spans[i].start, c.spans[i].start - 0.001);
        EXPECT_LE(spans[i].start, c.spans[i].start + frame + 0.001);
        EXPECT_GE(spans[i].seconds, c.spans[i].seconds);
        EXPECT_LE(spans[i].seconds, c.spans[i].seconds + 2 * frame + 0.001);
      }
      EXPECT_EQ(velktest::DecodeErrors(path, "-f matroska"), "");
    }
  }
}

}  // namespace enctest
