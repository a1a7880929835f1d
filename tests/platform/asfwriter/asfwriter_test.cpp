// The WM ASF Writer in real graphs: a profile configures its pins, a push
// source feeds them faster than real time, and ffprobe, ffmpeg and sox read
// back what the file holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/text.h"
#include "fake_profile.h"
#include "gen_source.h"
#include "graph_runner.h"
#include "velk_dshow_testing.h"
#include "mmreg.h"
#include "msprofilelib.h"
#include "probe.h"
#include "testing.h"
#include "velk_comptr.h"

namespace asfwtest {

namespace {

namespace vt = velk::dstest;

// The codec fourcc only goes into the profile's stream types. The source pins deliver uncompressed
// pictures, and the writer does the encoding.
constexpr DWORD kWmv2 = MAKEFOURCC('W', 'M', 'V', '2');
constexpr DWORD kWmv1 = MAKEFOURCC('W', 'M', 'V', '1');
// A frame time in 100 ns units: 10,000,000 / 30, rounded down. 300 frames therefore last
// 99,999,900 units, 10 microseconds short of ten seconds, far inside the tolerances on durations
// below.
constexpr REFERENCE_TIME kFrame30 = 333333;

// Builds a video stream for a fake profile. It has number 1 and Wma2Stream has number 2, so the
// two fit in one profile, while two of these are refused as duplicates. The picture size goes into
// the codec type, and the writer's input then takes pictures of that size only.
FakeStreamSpec Wmv8Stream(LONG width, LONG height, DWORD bitrate = 1000000) {
  FakeStreamSpec s;
  s.number = 1;
  s.name = u"Video Stream";
  s.connection = u"Video";
  s.language = u"en-us";
  s.bitrate = bitrate;
  s.bufferWindow = 3000;
  // UNITS is one second in 100 ns units, so this is three seconds, or 30,000,000.
  s.keySpacing = 3 * UNITS;
  s.quality = 65;
  s.mt = CodecVideoType(kWmv2, width, height, kFrame30, bitrate);
  return s;
}

FakeStreamSpec Wma2Stream() {
  FakeStreamSpec s;
  s.number = 2;
  s.name = u"Audio Stream";
  s.connection = u"Audio";
  s.language = u"en-us";
  s.bitrate = 128000;
  s.bufferWindow = 3000;
  // 16000 bytes a second is 128000 bits a second, which agrees with the bit rate set above.
  s.mt = CodecAudioType(WAVE_FORMAT_WMAUDIO2, 44100, 2, 16000, 5945);
  return s;
}

// Builds an uncompressed YUY2 type with a zeroed header, so fields not set here stay 0. VideoInput
// starts from this type and changes only what differs for another format.
CMediaType Yuy2Input(LONG width, LONG height, REFERENCE_TIME frameTime = kFrame30) {
  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof(vih));
  vih.AvgTimePerFrame = frameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 16;
  vih.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  // YUY2 takes two bytes a pixel: 320 x 240 gives 153600. This holds for a positive height only;
  // VideoInput works the size out again for top-down pictures.
  vih.bmiHeader.biSizeImage = DWORD(width * height * 2);
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  // SetFormat copies the block, so the local header may go out of scope when the type is returned.
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  mt.SetSampleSize(vih.bmiHeader.biSizeImage);
  return mt;
}

// Turns a YUY2 type into another picture format. A negative height stays in the header, where it
// marks a top-down RGB picture.
CMediaType VideoInput(const GUID& subtype, WORD bits, DWORD compression, LONG width, LONG height) {
  CMediaType mt = Yuy2Input(width, height);
  // This points into the type's own format block, so the writes below change mt directly.
  VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.Format());
  vih->bmiHeader.biBitCount = bits;
  vih->bmiHeader.biCompression = compression;
  // The image size needs the height without its sign. Multiplying before dividing by 8 keeps
  // 12-bit formats exact: 320 x 240 x 12 / 8 is 115200, whereas 12 / 8 taken first would come to
  // 1.
  vih->bmiHeader.biSizeImage = DWORD(LONGLONG(width) * (height < 0 ? -height : height) * bits / 8);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  mt.SetSubtype(&subtype);
  return mt;
}

// Video pin: `frames` YUY2 pattern pictures at 30 fps.
GenPinSpec VideoPin(LONG width, LONG height, int frames) {
  GenPinSpec p;
  p.mt = Yuy2Input(width, height);
  p.items = frames;
  // This equals the sample size in the media type, so each item is exactly one picture.
  p.itemBytes = width * height * 2;
  p.itemTime = kFrame30;
  // The sizes are captured by value because the source calls this after VideoPin has returned. The
  // buffer length goes unused, as itemBytes already fixes it.
  p.fill = [width, height](int i, BYTE* d, LONG) { FillYuy2Pattern(i, width, height, d); };
  return p;
}

// Audio pin: `blocks` tenth-of-a-second blocks of a 1 kHz tone.
GenPinSpec TonePin(DWORD rate, WORD channels, int blocks) {
  GenPinSpec p;
  p.mt = PcmType(rate, channels, 16);
  p.items = blocks;
  // Sample frames in a tenth of a second. 44100 Hz gives 4410, and with 2 channels of 2 bytes a
  // block is 17640 bytes. The rate must be a multiple of ten, or the division would drop samples
  // and the block would be shorter than its itemTime.
  const int per = int(rate / 10);
  p.itemBytes = per * channels * 2;
  p.itemTime = UNITS / 10;
  p.fill = [per, rate, channels](int i, BYTE* d, LONG) { FillTone(i, per, int(rate), channels, 1000.0, d); };
  return p;
}

// Takes a snapshot of a filter's pins in enumeration order, which the tests rely on when they
// index the result. The vector holds references, so after a new profile it still lists the old
// pins until it is fetched again. If the enumeration fails, the result is empty.
std::vector<CComPtr<IPin>> Pins(IBaseFilter* f) {
  std::vector<CComPtr<IPin>> pins;
  CComPtr<IEnumPins> e;
  f->EnumPins(&e);
  IPin* p = nullptr;
  while (e && e->Next(1, &p, nullptr) == S_OK) {
    pins.emplace_back(p);
    // Next hands over a reference and the CComPtr has added its own, so the first one is given
    // back here.
    p->Release();
  }
  return pins;
}

// Copies the pin's id into a string, then frees the buffer QueryId allocated. An id left null
// becomes an empty string, and CoTaskMemFree accepts null.
std::u16string PinId(IPin* p) {
  LPWSTR id = nullptr;
  p->QueryId(&id);
  std::u16string s = id ? id : u"";
  CoTaskMemFree(id);
  return s;
}

// Holds one writer and two more of its interfaces. A test calls Configure first, since that makes
// the pins, then SetFile, then Record or Connect with a graph of its own.
class AsfWriterTest : public velktest::RootTest {
 protected:
  // Registration must come first, because CoCreateInstance finds the writer by its class id. The
  // three pointers are interfaces of the same object, so settings made through config and sink act
  // on the filter that later joins the graph.
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkasfwriter"));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&writer)));
    ASSERT_HR(S_OK, writer->QueryInterface(IID_IConfigAsfWriter, reinterpret_cast<void**>(&config)));
    ASSERT_HR(S_OK, writer->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(&sink)));
  }

  std::string Path(const char* name) const { return root_.path() + "/" + name; }

  // Returns the writer's result instead of asserting it, so tests can also check refusals. The
  // profile arrives with one reference owned here, which is released whether or not the writer
  // took it.
  HRESULT Configure(const std::vector<FakeStreamSpec>& streams) {
    IWMProfile* profile = MakeFakeProfile(streams);
    HRESULT hr = config->ConfigureFilterUsingProfile(profile);
    profile->Release();
    return hr;
  }

  // Sets overwrite mode before the name, and leaves the name alone if the mode is refused. The
  // file is not created here; the writer opens it when the graph leaves the stopped state.
  HRESULT SetFile(const std::string& path) {
    HRESULT hr = sink->SetMode(AM_FILE_OVERWRITE);
    if (FAILED(hr)) return hr;
    return sink->SetFileName(velk::to_utf16(path).c_str(), nullptr);
  }

  // The source's pins, each to the first free writer input that accepts
  // it, the way the recording graph connects them.
  void Connect(vt::GraphRunner& g, GenSource* src) {
    // The assertions in this helper return from the helper only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(g.ok());
    ASSERT_HR(S_OK, g.Add(src, u"Source"));
    ASSERT_HR(S_OK, g.Add(writer, u"WM ASF Writer"));
    for (CComPtr<IPin>& out : Pins(src)) {
      bool connected = false;
      for (CComPtr<IPin>& in : Pins(writer)) {
        CComPtr<IPin> peer;
        // An input taken by an earlier source pin is skipped, so each source pin gets an input of
        // its own.
        if (in->ConnectedTo(&peer) == S_OK) continue;
        // With no type given, the two pins settle on one themselves. A failure only means this
        // input does not fit: a tone pin fails on the video input and goes on to the next.
        if (SUCCEEDED(g.graph()->ConnectDirect(out, in, nullptr))) {
          connected = true;
          break;
        }
      }
      ASSERT_TRUE(connected) << "a source pin found no writer input";
    }
  }

  // A source with `pins` into the writer, run until the writer completes.
  void Record(std::vector<GenPinSpec> pins, DWORD timeout_ms = 60000) {
    // The graph lives for one recording. It is gone before the caller reads the file, and the same
    // writer can then join a new graph.
    vt::GraphRunner g;
    CComPtr<GenSource> src(GenSource::Create(std::move(pins)));
    ASSERT_NO_FATAL_FAILURE(Connect(g, src));
    // Anything but S_OK within the timeout, including a run that ends in an error, fails the test.
    ASSERT_HR(S_OK, g.RunToEnd(timeout_ms));
  }

  CComPtr<IBaseFilter> writer;
  CComPtr<IConfigAsfWriter> config;
  CComPtr<IFileSinkFilter2> sink;
};

// Compares a number printed by a tool. A missing field is empty text and fails outright instead of
// counting as 0; "N/A" reads as 0 and fails against any expected value further from 0 than the
// tolerance. "299" is near 300 with a tolerance of 2.
bool Near(const std::string& value, double expected, double tolerance) {
  return !value.empty() && std::fabs(std::atof(value.c_str()) - expected) <= tolerance;
}

// --------------------------------------------------------------------------
// Profile and pins

TEST_F(AsfWriterTest, ProfileMakesOneNamedPinPerStream) {
  FakeStreamSpec audio = Wma2Stream();
  audio.connection.clear();  // falls back to the stream name
  // The profile is made here and not through Configure, because its pointer is compared with the
  // one the writer returns.
  IWMProfile* profile = MakeFakeProfile({Wmv8Stream(640, 480), audio});
  ASSERT_HR(S_OK, config->ConfigureFilterUsingProfile(profile));
  std::vector<CComPtr<IPin>> pins = Pins(writer);
  ASSERT_EQ(pins.size(), 2u);
  // The connection name wins over the stream name: the pin is "Video", not "Video Stream".
  EXPECT_EQ(PinId(pins[0]), u"Video");
  EXPECT_EQ(PinId(pins[1]), u"Audio Stream");
  for (auto& p : pins) {
    PIN_DIRECTION dir;
    p->QueryDirection(&dir);
    EXPECT_EQ(dir, PINDIR_INPUT);
  }
  CComPtr<IWMProfile> current;
  ASSERT_HR(S_OK, config->GetCurrentProfile(&current));
  // The writer must return the very object it was given, not a copy. The test's own reference is
  // kept until after this comparison.
  EXPECT_EQ(current.p, profile);
  profile->Release();

  // A new profile replaces the pins.
  ASSERT_HR(S_OK, Configure({Wma2Stream()}));
  // The earlier vector still holds the replaced pins, so the list has to be fetched again.
  pins = Pins(writer);
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(PinId(pins[0]), u"Audio");
}

TEST_F(AsfWriterTest, NewProfileDisconnectsTheOldPins) {
  ASSERT_HR(S_OK, Configure({Wmv8Stream(320, 240), Wma2Stream()}));
  vt::GraphRunner g;
  // One item per pin is enough, as this graph is connected but never run.
  CComPtr<GenSource> src(GenSource::Create({VideoPin(320, 240, 1), TonePin(44100, 2, 1)}));
  ASSERT_NO_FATAL_FAILURE(Connect(g, src));
  ASSERT_HR(S_OK, Configure({Wma2Stream()}));
  for (CComPtr<IPin>& out : Pins(src)) {
    CComPtr<IPin> peer;
    // Asked from the source's side: dropping the old inputs must also disconnect their peers, or
    // the source pins would keep pointing at pins the writer no longer lists.
    EXPECT_HR(VFW_E_NOT_CONNECTED, out->ConnectedTo(&peer));
  }
  // The audio pin connects to the new input.
  std::vector<CComPtr<IPin>> ins = Pins(writer);
  ASSERT_EQ(ins.size(), 1u);
  // Index 1 is the tone pin, the second one given to GenSource::Create. It can connect again only
  // because its old connection was broken.
  EXPECT_HR(S_OK, g.graph()->ConnectDirect(Pins(src)[1], ins[0], nullptr));
}

// A good profile is set first, giving two pins. Each refused profile must then return its own
// error and leave both pins in place, so a profile has to be checked in full before the old pins
// are given up.
TEST_F(AsfWriterTest, ProfilesItCannotWriteAreRefusedAndKeepThePins) {
  ASSERT_HR(S_OK, Configure({Wmv8Stream(320, 240), Wma2Stream()}));
  struct Case {
    const char* what;
    std::vector<FakeStreamSpec> streams;
    HRESULT expected;
  };
  FakeStreamSpec screen = Wmv8Stream(320, 240);  // WMV3 is coded as WMV2; MSS2 has no encoder
  screen.mt = CodecVideoType(MAKEFOURCC('M', 'S', 'S', '2'), 320, 240, kFrame30, 1000000);
  FakeStreamSpec shortVideo = Wmv8Stream(320, 240);
  shortVideo.formatBytes = 40;  // a block cut inside the video header
  FakeStreamSpec shortWave = Wma2Stream();
  // A WAVEFORMATEX is 18 bytes long, so 10 bytes end inside it.
  shortWave.formatBytes = 10;
  // The width is odd. 4:2:0 codecs store one chroma sample for every two pixels across and down.
  FakeStreamSpec oddSize = Wmv8Stream(321, 240);
  FakeStreamSpec noNumber = Wma2Stream();
  noNumber.number = 0;
  FakeStreamSpec script = Wma2Stream();
  // Only the major type changes. The format block still describes valid audio, so the refusal has
  // to come from the type.
  script.mt.SetType(&WMMEDIATYPE_Script);
  FakeStreamSpec mp3 = Wma2Stream();
  mp3.mt = CodecAudioType(0x55, 44100, 2, 16000, 1);
  const Case cases[] = {
      {"no stream", {}, NS_E_NO_STREAM},
      {"codec without an encoder", {screen}, NS_E_INVALID_INPUT_FORMAT},
      {"short video header", {shortVideo}, NS_E_INVALID_INPUT_FORMAT},
      {"short wave format", {shortWave}, NS_E_INVALID_INPUT_FORMAT},
      {"odd codec picture size", {oddSize}, NS_E_INVALID_INPUT_FORMAT},
      {"stream number 0", {noNumber}, NS_E_INVALID_STREAM},
      {"script stream", {script}, NS_E_INVALID_INPUT_FORMAT},
      {"other audio codec", {mp3}, NS_E_INVALID_INPUT_FORMAT},
      {"same number twice", {Wmv8Stream(320, 240), Wmv8Stream(320, 240)}, NS_E_DUPLICATE_STREAM_NUMBER},
  };
  for (const Case& c : cases) {
    EXPECT_HR(c.expected, Configure(c.streams)) << c.what;
    EXPECT_EQ(Pins(writer).size(), 2u) << c.what;
  }
  // Configure always builds a profile, so the null pointer is passed straight to the interface.
  EXPECT_HR(E_POINTER, config->ConfigureFilterUsingProfile(nullptr));
}

TEST_F(AsfWriterTest, InputsAcceptOnlyWhatTheirStreamTakes) {
  FakeStreamSpec raw;
  // Numbers 3 and 4 keep clear of the two codec streams, since a repeated number would have the
  // whole profile refused.
  raw.number = 3;
  raw.name = u"Raw";
  raw.mt = RawVideoType(MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), 320, 240, kFrame30);
  FakeStreamSpec pcm;
  pcm.number = 4;
  pcm.name = u"Pcm";
  pcm.mt = PcmType(48000, 2, 16);
  ASSERT_HR(S_OK, Configure({Wmv8Stream(320, 240), Wma2Stream(), raw, pcm}));
  std::vector<CComPtr<IPin>> pins = Pins(writer);
  ASSERT_EQ(pins.size(), 4u);
  struct Case {
    // An index into the writer's pins, which come in the order of the streams passed to Configure:
    // 0 codec video, 1 codec audio, 2 raw video, 3 PCM.
    int pin;
    CMediaType mt;
    bool accepted;
    const char* what;
  };
  const Case cases[] = {
      {0, Yuy2Input(320, 240), true, "codec video: YUY2"},
      {0, VideoInput(MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y'), 320, 240), true, "UYVY"},
      {0, VideoInput(MEDIASUBTYPE_I420, 12, MAKEFOURCC('I', '4', '2', '0'), 320, 240), true, "I420"},
      {0, VideoInput(MEDIASUBTYPE_IYUV, 12, MAKEFOURCC('I', 'Y', 'U', 'V'), 320, 240), true, "IYUV"},
      {0, VideoInput(MEDIASUBTYPE_YV12, 12, MAKEFOURCC('Y', 'V', '1', '2'), 320, 240), true, "YV12"},
      {0, VideoInput(MEDIASUBTYPE_NV12, 12, MAKEFOURCC('N', 'V', '1', '2'), 320, 240), true, "NV12"},
      {0, VideoInput(MEDIASUBTYPE_RGB24, 24, BI_RGB, 320, 240), true, "RGB24"},
      {0, VideoInput(MEDIASUBTYPE_RGB32, 32, BI_RGB, 320, -240), true, "RGB32 top-down"},
      {0, Yuy2Input(640, 480), false, "codec video: other size"},
      {0, VideoInput(MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, 320, 240), false, "RGB565"},
      {0, PcmType(44100, 2, 16), false, "codec video: audio"},
      {1, PcmType(44100, 2, 16), true, "codec audio: 16-bit PCM"},
      {1, PcmType(48000, 2, 16), false, "codec audio: other rate"},
      {1, PcmType(44100, 1, 16), false, "codec audio: mono"},
      {1, PcmType(44100, 2, 8), false, "codec audio: 8-bit"},
      {2, raw.mt, true, "raw: its own type"},
      {2, Yuy2Input(320, 240), true, "raw: same subtype and size"},
      {2, VideoInput(MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y'), 320, 240), false, "raw: other subtype"},
      {2, Yuy2Input(320, 120), false, "raw: other size"},
      {3, PcmType(48000, 2, 16), true, "pcm: its format"},
      {3, PcmType(44100, 2, 16), false, "pcm: other rate"},
      {3, PcmType(48000, 2, 8), false, "pcm: other bits"},
  };
  for (const Case& c : cases) {
    HRESULT hr = pins[size_t(c.pin)]->QueryAccept(&c.mt);
    // Compared with S_OK itself, because QueryAccept refuses with S_FALSE, which SUCCEEDED would
    // count as acceptance.
    EXPECT_EQ(hr == S_OK, c.accepted) << c.what;
  }
  // Each input offers a type it takes.
  for (CComPtr<IPin>& p : pins) {
    CComPtr<IEnumMediaTypes> e;
    ASSERT_HR(S_OK, p->EnumMediaTypes(&e));
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_HR(S_OK, e->Next(1, &mt, nullptr));
    // The first type a pin offers must pass its own check, or a graph that connects with the
    // offered type would fail.
    EXPECT_HR(S_OK, p->QueryAccept(mt));
    // Next allocates the type for the caller. This frees both the format block and the structure.
    DeleteMediaType(mt);
  }
}

TEST_F(AsfWriterTest, FileNameMustBeCreatable) {
  EXPECT_HR(E_INVALIDARG, sink->SetFileName(u"", nullptr));
  // AM_FILE_OVERWRITE is 1, so 2 is not a defined mode and must be refused.
  EXPECT_HR(E_INVALIDARG, sink->SetMode(2));
  const std::string missing = Path("no-such-folder/out.wmv");
  // A missing folder is reported when the file is named, before any graph runs.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), SetFile(missing));
  const std::string ok = Path("out.wmv");
  ASSERT_HR(S_OK, SetFile(ok));
  EXPECT_FALSE(velktest::file_exists(ok)) << "naming the file leaves no file behind";
  LPOLESTR name = nullptr;
  ASSERT_HR(S_OK, sink->GetCurFile(&name, nullptr));
  EXPECT_EQ(std::u16string(name), velk::to_utf16(ok));
  // GetCurFile returns a string the caller owns. The comparison above works on a copy.
  CoTaskMemFree(name);
  DWORD mode = 0;
  ASSERT_HR(S_OK, sink->GetMode(&mode));
  EXPECT_EQ(mode, DWORD(AM_FILE_OVERWRITE));
}

// --------------------------------------------------------------------------
// Files

// Profiles the profile library builds over the Windows Media runtime.
class AsfWriterLibraryTest : public AsfWriterTest {
 protected:
  void SetUp() override {
    AsfWriterTest::SetUp();
    // A failed assertion in the base SetUp returns from that function only, so without this check
    // the set-up would go on with a missing writer.
    if (HasFatalFailure()) return;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_HR(S_OK, lib_.Initialize());
  }
  void TearDown() override { CoUninitialize(); }

  static ASF_VIDEO_STREAM_SETTINGS Video(DWORD width, DWORD height) {
    // The braces zero everything, so streams are neither uncompressed nor variable-rate unless a
    // test sets those fields.
    ASF_VIDEO_STREAM_SETTINGS v{};
    v.dwWidth = width;
    v.dwHeight = height;
    v.dwFrameRate = 30;
    // The language id for US English, which ffprobe reports as "eng".
    v.dwLanguage = 0x409;
    v.dwBufferWindow = 3000;
    v.dwCodecIndex = 1;  // Windows Media Video 8
    v.dwBitrate = 1000000;
    v.dwQuality = 75;
    v.dwMaxKeyFrameSpacing = 3;
    return v;
  }

  // The profile configures the writer.
  void ConfigureWith(const ASF_VIDEO_STREAM_SETTINGS& v, const ASF_AUDIO_STREAM_SETTINGS& a) {
    CComPtr<IWMProfile> profile;
    ASSERT_HR(S_OK, lib_.CreateWmvProfile(&v, &a, u"Velkora WMV Custom Profile", u"Velkora WMV Custom Profile",
                                          &profile, 3));
    ASSERT_HR(S_OK, config->ConfigureFilterUsingProfile(profile));
    ASSERT_EQ(Pins(writer).size(), 2u);
  }

  CMsProfileLib lib_;
};

TEST_F(AsfWriterLibraryTest, Wmv8AndWma2TenSeconds) {
  if (!velktest::have_tool("ffprobe") || !velktest::have_tool("sox")) GTEST_SKIP() << "ffprobe/sox missing";
  ASF_AUDIO_STREAM_SETTINGS a{};
  a.dwLanguage = 0x409;
  a.dwBufferWindow = 3000;
  DWORD codecs = 0;
  ASSERT_HR(S_OK, lib_.GetAudioCodecCount(&codecs));
  ASSERT_GT(codecs, 0u);
  a.dwCodecIndex = codecs - 1;  // Windows Media Audio v2
  // Looks up the format by its properties: 2 channels, 16 bits, 44100 Hz and 128 kbit/s. This
  // avoids relying on a fixed index into the codec's list.
  ASSERT_HR(S_OK, lib_.FindAudioCodecFormatIndex(&a.dwFormatIndex, a.dwCodecIndex, 2, 16, 44100, 128));
  ASSERT_NO_FATAL_FAILURE(ConfigureWith(Video(640, 480), a));
  const std::string path = Path("av.wmv");
  ASSERT_HR(S_OK, SetFile(path));
  // 300 frames at 30 fps and 100 blocks of a tenth of a second both make ten seconds, so neither
  // stream outlasts the other.
  ASSERT_NO_FATAL_FAILURE(Record({VideoPin(640, 480, 300), TonePin(44100, 2, 100)}, 120000));
  EXPECT_EQ(velktest::Ffprobe(path, "-show_entries format=format_name -of csv=p=0"), "asf\n");
  // With -count_frames ffprobe decodes the stream and fills in nb_read_frames, so the count is of
  // pictures that can be read back, not a figure from the header.
  velktest::ProbeFields pv = velktest::ProbeStream(path, "v:0", "-count_frames");
  EXPECT_EQ(pv["codec_name"], "wmv2");
  EXPECT_EQ(pv["width"], "640");
  EXPECT_EQ(pv["height"], "480");
  EXPECT_TRUE(Near(pv["nb_read_frames"], 300, 2)) << pv["nb_read_frames"];
  EXPECT_EQ(pv["bit_rate"], "1000000");
  EXPECT_EQ(pv["TAG:language"], "eng");
  velktest::ProbeFields pa = velktest::ProbeStream(path, "a:0");
  EXPECT_EQ(pa["codec_name"], "wmav2");
  EXPECT_EQ(pa["sample_rate"], "44100");
  EXPECT_EQ(pa["channels"], "2");
  EXPECT_EQ(pa["bit_rate"], "128000");
  EXPECT_EQ(pa["TAG:language"], "eng");
  EXPECT_NEAR(velktest::FormatDuration(path), 10.0, 0.1);
  // Both streams start together.
  const std::vector<double> vt0 = velktest::PacketTimes(path, "v:0"), at0 = velktest::PacketTimes(path, "a:0");
  ASSERT_FALSE(vt0.empty());
  ASSERT_FALSE(at0.empty());
  EXPECT_NEAR(vt0.front(), at0.front(), 0.05) << vt0.front() << " " << at0.front();
  // The encoders keep near the streams' bit rates (10 s of 1128 kbit/s).
  const double bytes = double(velktest::read_file(path).size());
  // 1,128,000 bits a second for ten seconds is 1,410,000 bytes. The accepted range runs from
  // 634,500 to 1,974,000.
  EXPECT_GT(bytes, 0.45 * 1410000);  // the pattern is easy to code
  EXPECT_LT(bytes, 1.4 * 1410000);
  EXPECT_EQ(velktest::DecodeErrors(path), "");
  // The tone survives the codec: sox measures about 1 kHz.
  const std::string wav = Path("a.wav");
  ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(path) + " -map 0:a " + velktest::Quote(wav)));
  // sox prints its stat report on standard error, hence 2>&1. The -n discards the audio output,
  // and remix 1 measures the first channel alone.
  const std::string stat = velktest::Shell("sox " + velktest::Quote(wav) + " -n remix 1 stat 2>&1");
  const size_t at = stat.find("Rough   frequency:");
  ASSERT_NE(at, std::string::npos) << stat;
  // The label is 18 characters long: "Rough", three spaces and "frequency:". The number starts
  // after it, and atof skips the spaces between.
  EXPECT_NEAR(std::atof(stat.c_str() + at + 18), 1000.0, 30.0) << stat;
}

TEST_F(AsfWriterLibraryTest, RawVideoAndPcmAreKeptAsTheyAre) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  ASF_VIDEO_STREAM_SETTINGS v = Video(320, 240);
  v.bUncompressed = 1;
  v.dwBufferWindow = 6;  // YUY2 in the raw video table
  // The German language id, unlike the audio stream's, so the "ger" checked below shows that each
  // stream keeps its own language.
  v.dwLanguage = 0x407;
  ASF_AUDIO_STREAM_SETTINGS a{};
  a.dwLanguage = 0x409;
  a.bPCM = 1;
  a.dwFormatIndex = 35;  // 48000 Hz, 2 channels, 16 bits
  ASSERT_NO_FATAL_FAILURE(ConfigureWith(v, a));
  const std::string path = Path("raw.wmv");
  ASSERT_HR(S_OK, SetFile(path));
  ASSERT_NO_FATAL_FAILURE(Record({VideoPin(320, 240, 30), TonePin(48000, 2, 10)}));
  velktest::ProbeFields pv = velktest::ProbeStream(path, "v:0", "-count_frames");
  EXPECT_EQ(pv["codec_name"], "rawvideo");
  // yuyv422 is ffmpeg's name for the YUY2 layout.
  EXPECT_EQ(pv["pix_fmt"], "yuyv422");
  EXPECT_EQ(pv["nb_read_frames"], "30");
  EXPECT_EQ(pv["TAG:language"], "ger");
  velktest::ProbeFields pa = velktest::ProbeStream(path, "a:0");
  EXPECT_EQ(pa["codec_name"], "pcm_s16le");
  EXPECT_EQ(pa["sample_rate"], "48000");
  EXPECT_EQ(pa["channels"], "2");
  EXPECT_EQ(velktest::DecodeErrors(path), "");
  // The pictures are the source's bytes.
  const std::string yuv = Path("f.yuv");
  // Copying the stream keeps ffmpeg from converting anything, so the output holds the bytes stored
  // in the file.
  ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(path) + " -map 0:v -frames:v 2 -c copy -f rawvideo " +
                               velktest::Quote(yuv)));
  const std::string bytes = velktest::read_file(yuv);
  // Two pictures of 320 x 240 x 2 bytes, 307200 in all.
  ASSERT_EQ(bytes.size(), size_t(2 * 320 * 240 * 2));
  std::vector<BYTE> expected(320 * 240 * 2);
  FillYuy2Pattern(1, 320, 240, expected.data());
  // Compares the second picture, which starts 153600 bytes in and was made with index 1. A lost,
  // repeated or shifted first picture would show up here too.
  EXPECT_EQ(memcmp(bytes.data() + expected.size(), expected.data(), expected.size()), 0);
}

// A quality-based variable-rate stream codes by its quality, not its bit
// rate (a finer quality makes larger pictures); one with a peak opens its
// encoder with the peak and window.
TEST_F(AsfWriterLibraryTest, VariableRateStreamsCodeByTheirSettings) {
  ASF_AUDIO_STREAM_SETTINGS a{};
  a.dwLanguage = 0x409;
  a.bPCM = 1;
  a.dwFormatIndex = 35;
  double sizes[2] = {0, 0};
  const DWORD qualities[2] = {10, 95};
  for (int i = 0; i < 2; ++i) {
    ASF_VIDEO_STREAM_SETTINGS v = Video(320, 240);
    v.bVBR = 1;
    v.dwVBRType = 0;  // quality-based
    v.dwVBRQuality = qualities[i];
    // The same writer is configured again on each pass, which also gives it fresh, unconnected
    // pins.
    ASSERT_NO_FATAL_FAILURE(ConfigureWith(v, a));
    const std::string path = Path(i ? "q95.wmv" : "q10.wmv");
    ASSERT_HR(S_OK, SetFile(path));
    ASSERT_NO_FATAL_FAILURE(Record({VideoPin(320, 240, 30), TonePin(48000, 2, 10)}));
    // Adds up the video packets alone. One second of this PCM is 192000 bytes, which would blur
    // the difference between the qualities if whole file sizes were compared.
    for (const std::string& n : velktest::ProbeCsv(path, "-select_streams v:0 -show_entries packet=size"))
      sizes[i] += std::atof(n.c_str());
    EXPECT_EQ(velktest::CountFrames(path, "v:0"), 30);
  }
  // The bit rate setting is the same in both passes, so the larger size can only come from the
  // quality.
  EXPECT_GT(sizes[1], sizes[0] * 1.5) << sizes[0] << " " << sizes[1];

  // A bit-rate stream with a peak codes within the peak.
  ASF_VIDEO_STREAM_SETTINGS v = Video(320, 240);
  v.bVBR = 1;
  v.dwVBRType = 1;  // bit rate with a peak
  v.dwBitrate = 500000;
  v.dwPeakBitrate = 1000000;
  v.dwPeakBufferWindow = 2000;
  ASSERT_NO_FATAL_FAILURE(ConfigureWith(v, a));
  const std::string path = Path("peak.wmv");
  ASSERT_HR(S_OK, SetFile(path));
  ASSERT_NO_FATAL_FAILURE(Record({VideoPin(320, 240, 30), TonePin(48000, 2, 10)}));
  EXPECT_EQ(velktest::CountFrames(path, "v:0"), 30);
  EXPECT_EQ(velktest::DecodeErrors(path), "");
}

// One-stream profiles write one-stream files, with the first codec of each
// kind (Windows Media Video 7, Windows Media Audio v1).
TEST_F(AsfWriterTest, SingleStreamFilesWithTheFirstCodecs) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  FakeStreamSpec wmv7 = Wmv8Stream(320, 240, 500000);
  // Replaces the whole codec type, while the stream keeps its number, names and bit rate.
  wmv7.mt = CodecVideoType(kWmv1, 320, 240, kFrame30, 500000);
  FakeStreamSpec wma1 = Wma2Stream();
  wma1.number = 1;
  wma1.mt = CodecAudioType(WAVE_FORMAT_MSAUDIO1, 44100, 2, 8000, 1485);
  struct Case {
    const char* what;
    FakeStreamSpec stream;
    GenPinSpec pin;
    const char* codec;
  };
  const Case cases[] = {{"video only", wmv7, VideoPin(320, 240, 30), "wmv1"},
                        {"audio only", wma1, TonePin(44100, 2, 10), "wmav1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_HR(S_OK, Configure({c.stream}));
    // Named after the codec, giving "wmv1.asf" and "wmav1.asf", so the second case does not
    // overwrite the first.
    const std::string path = Path(c.codec) + ".asf";
    ASSERT_HR(S_OK, SetFile(path));
    ASSERT_NO_FATAL_FAILURE(Record({c.pin}));
    std::vector<velktest::ProbeFields> streams = velktest::ProbeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], c.codec);
    // Both cases last one second: 30 frames at 30 fps, or 10 blocks of a tenth of a second.
    EXPECT_NEAR(velktest::FormatDuration(path), 1.0, 0.1);
    EXPECT_EQ(velktest::DecodeErrors(path), "");
  }
}

// Every picture format a codec stream takes comes out the right way up and
// in its colours: red above blue, decoded back to RGB.
TEST_F(AsfWriterTest, PictureFormatsConvertUprightInTheirColours) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  // At 64 pixels a 24-bit row is 192 bytes, already a multiple of four, so RGB rows need no
  // padding. The side also halves evenly for the 4:2:0 chroma planes.
  constexpr LONG kSize = 64;
  struct Yuv {
    BYTE y, u, v;
  };
  // Pure red and pure blue in limited-range BT.601. For red, Y is 16 + 65.5, rounded to 82.
  const Yuv red{82, 90, 240}, blue{41, 240, 110};
  struct Format {
    const char* what;
    GUID subtype;
    WORD bits;
    DWORD compression;
    LONG height;
  };
  const Format formats[] = {
      {"YUY2", MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), kSize},
      {"UYVY", MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y'), kSize},
      {"I420", MEDIASUBTYPE_I420, 12, MAKEFOURCC('I', '4', '2', '0'), kSize},
      {"YV12", MEDIASUBTYPE_YV12, 12, MAKEFOURCC('Y', 'V', '1', '2'), kSize},
      {"NV12", MEDIASUBTYPE_NV12, 12, MAKEFOURCC('N', 'V', '1', '2'), kSize},
      {"RGB24 bottom-up", MEDIASUBTYPE_RGB24, 24, BI_RGB, kSize},
      {"RGB32 top-down", MEDIASUBTYPE_RGB32, 32, BI_RGB, -kSize},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.what);
    const GUID sub = f.subtype;
    const WORD bits = f.bits;
    // Only RGB is stored bottom-up when its height is positive. The YUV formats are top-down even
    // though their heights are positive too.
    const bool bottomUp = f.compression == BI_RGB && f.height > 0;
    // One picture: rows 0-31 red, 32-63 blue, as the picture is seen.
    auto fill = [=](int, BYTE* d, LONG) {
      const LONG n = kSize;
      for (LONG y = 0; y < n; ++y) {
        const bool top = y < n / 2;
        const Yuv c = top ? red : blue;
        if (bits >= 24) {
          // In a bottom-up picture the row seen at the top is stored last: y 0 goes to row 63 and
          // y 63 to row 0.
          const LONG row = bottomUp ? n - 1 - y : y;
          for (LONG x = 0; x < n; ++x) {
            BYTE* p = d + (row * n + x) * (bits / 8);
            p[0] = top ? 0 : 255;  // B
            p[1] = 0;              // G
            p[2] = top ? 255 : 0;  // R
            if (bits == 32) p[3] = 255;
          }
        } else if (bits == 16) {
          // Four bytes hold two pixels that share one U and one V, so the loop steps by two.
          for (LONG x = 0; x < n; x += 2) {
            BYTE* p = d + (y * n + x) * 2;
            if (sub == MEDIASUBTYPE_YUY2) {
              p[0] = c.y, p[1] = c.u, p[2] = c.y, p[3] = c.v;
            } else {
              p[0] = c.u, p[1] = c.y, p[2] = c.v, p[3] = c.y;
            }
          }
        } else {
          memset(d + y * n, c.y, size_t(n));
          // The chroma follows the full luma plane, 64 x 64 or 4096 bytes in.
          BYTE* chroma = d + n * n;
          // Two picture rows share a chroma row, so each chroma row is written twice. Both writes
          // carry the same colour, because the change at row 32 falls on an even row.
          const LONG cy = y / 2, half = n / 2;
          if (sub == MEDIASUBTYPE_NV12) {
            // NV12 interleaves U and V, so its chroma rows are as wide as the luma rows, at half
            // the height.
            for (LONG x = 0; x < half; ++x) chroma[cy * n + 2 * x] = c.u, chroma[cy * n + 2 * x + 1] = c.v;
          } else {
            BYTE* first = chroma + cy * half;
            // The second chroma plane follows the first, which is 32 x 32 or 1024 bytes.
            BYTE* second = chroma + half * half + cy * half;
            // YV12 stores V before U and I420 stores U before V. Mixing them up would swap the
            // colour differences and fail the checks on red and blue.
            const bool yv12 = sub == MEDIASUBTYPE_YV12;
            memset(first, yv12 ? c.v : c.u, size_t(half));
            memset(second, yv12 ? c.u : c.v, size_t(half));
          }
        }
      }
    };
    // The stream's height is positive for every format; a top-down input differs only in the sign
    // of its own height.
    ASSERT_HR(S_OK, Configure({Wmv8Stream(kSize, kSize, 500000)}));
    // Five characters are enough to tell the formats apart and leave out the spaces: "RGB24
    // bottom-up" becomes "RGB24.wmv".
    const std::string path = Path((std::string(f.what).substr(0, 5) + ".wmv").c_str());
    ASSERT_HR(S_OK, SetFile(path));
    GenPinSpec pin;
    pin.mt = VideoInput(f.subtype, f.bits, f.compression, kSize, f.height);
    pin.items = 3;
    // VideoInput has worked this out for the format: 6144 bytes for the 12-bit ones, 16384 for
    // RGB32.
    pin.itemBytes = LONG(pin.mt.GetSampleSize());
    pin.itemTime = kFrame30;
    pin.fill = fill;
    ASSERT_NO_FATAL_FAILURE(Record({pin}, 30000));
    const std::string rgb = path + ".rgb";
    ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(path) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " +
                                 velktest::Quote(rgb)));
    const std::string px = velktest::read_file(rgb);
    ASSERT_EQ(px.size(), size_t(kSize * kSize * 3));
    // Reads one channel of one pixel: 0 is red, 2 is blue. The cast to BYTE matters because char
    // may be signed, and 255 would then compare as -1.
    auto at = [&](LONG x, LONG y, int c) { return BYTE(px[size_t((y * kSize + x) * 3 + c)]); };
    // Rows 8 and 56 lie well away from the edge at row 32, where the codec mixes the colours. The
    // wide limits allow for coding loss, yet a picture that is upside down or has red and blue
    // swapped fails all four checks.
    EXPECT_GT(at(32, 8, 0), 180);
    EXPECT_LT(at(32, 8, 2), 90);
    EXPECT_LT(at(32, 56, 0), 90);
    EXPECT_GT(at(32, 56, 2), 180);
  }
}

// --------------------------------------------------------------------------
// Faults

// One input ends while the other goes on: the file holds both, the longer
// one complete.
TEST_F(AsfWriterTest, AnInputEndingEarlyDoesNotHoldUpTheOther) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  struct Case {
    const char* what;
    int frames;  // 30 fps
    int blocks;  // tenths of a second
  };
  // 90 frames last three seconds against one second for 10 blocks. The second case turns this
  // round, with one second of video against three of audio.
  const Case cases[] = {{"audio ends first", 90, 10}, {"video ends first", 30, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_HR(S_OK, Configure({Wmv8Stream(320, 240, 500000), Wma2Stream()}));
    const std::string path = Path(c.frames == 90 ? "early-audio.wmv" : "early-video.wmv");
    ASSERT_HR(S_OK, SetFile(path));
    ASSERT_NO_FATAL_FAILURE(Record({VideoPin(320, 240, c.frames), TonePin(44100, 2, c.blocks)}));
    EXPECT_EQ(velktest::CountFrames(path, "v:0"), c.frames);
    std::vector<double> audio = velktest::PacketTimes(path, "a:0");
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(audio.back(), c.blocks / 10.0, 0.1);
    std::vector<double> video = velktest::PacketTimes(path, "v:0");
    ASSERT_FALSE(video.empty());
    // Measures the span from first to last frame, so a common start offset does not matter. 90
    // frames span 89 intervals, about 2.967 seconds.
    EXPECT_NEAR(video.back() - video.front(), (c.frames - 1) / 30.0, 0.05);
    EXPECT_EQ(velktest::DecodeErrors(path), "");
  }
}

TEST_F(AsfWriterTest, StoppedMidStreamLeavesAReadableFile) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  ASSERT_HR(S_OK, Configure({Wmv8Stream(320, 240, 500000), Wma2Stream()}));
  const std::string path = Path("stopped.wmv");
  ASSERT_HR(S_OK, SetFile(path));
  {
    vt::GraphRunner g;
    GenPinSpec video = VideoPin(320, 240, 300);
    // 45 frames and 15 audio blocks both come to 1.5 seconds, so the streams are level when the
    // source pauses.
    video.holdAfter = 45;
    GenPinSpec audio = TonePin(44100, 2, 100);
    audio.holdAfter = 15;
    CComPtr<GenSource> src(GenSource::Create({video, audio}));
    ASSERT_NO_FATAL_FAILURE(Connect(g, src));
    ASSERT_HR(S_OK, g.Run());
    // Waits until both pins have reached their hold, so the amount delivered before Stop is fixed.
    // Stopping after a set delay would make the frame count below depend on timing.
    ASSERT_TRUE(vt::WaitUntil([&] { return src->Holding(0) && src->Holding(1); }, 30000));
    EXPECT_HR(S_OK, g.Stop());
  }
  // All 45 frames must be in the file although no end of stream was sent, so stopping has to write
  // out what the writer and its encoders still hold.
  EXPECT_EQ(velktest::CountFrames(path, "v:0"), 45);
  EXPECT_EQ(velktest::ProbeStream(path, "a:0")["codec_name"], "wmav2");
  EXPECT_NEAR(velktest::FormatDuration(path), 1.5, 0.1);
  EXPECT_EQ(velktest::DecodeErrors(path), "");
}

TEST_F(AsfWriterTest, SamplesWithoutTimesFollowOneAnother) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  ASSERT_HR(S_OK, Configure({Wmv8Stream(320, 240, 500000), Wma2Stream()}));
  const std::string path = Path("untimed.wmv");
  ASSERT_HR(S_OK, SetFile(path));
  GenPinSpec video = VideoPin(320, 240, 60);
  // The samples carry no times, so the writer has to place them by the length of what came before.
  // Using arrival times would crowd them together, as the source delivers faster than real time.
  video.timestamps = false;
  GenPinSpec audio = TonePin(44100, 2, 20);
  audio.timestamps = false;
  ASSERT_NO_FATAL_FAILURE(Record({video, audio}));
  std::vector<double> times = velktest::PacketTimes(path, "v:0");
  ASSERT_EQ(times.size(), 60u);
  // ASF keeps times in whole milliseconds, so the gaps come out as 33 or 34 ms. The 2 ms tolerance
  // covers that rounding.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 1 / 30.0, 0.002) << i;
  EXPECT_NEAR(velktest::FormatDuration(path), 2.0, 0.1);
  EXPECT_EQ(velktest::DecodeErrors(path), "");
}

TEST_F(AsfWriterTest, FileThatCannotBeWrittenFailsTheRun) {
  ASSERT_HR(S_OK, Configure({Wmv8Stream(320, 240, 500000), Wma2Stream()}));
  // The folder goes away between naming the file and running.
  const std::string dir = Path("gone");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_HR(S_OK, SetFile(dir + "/out.wmv"));
  // rmdir removes empty folders only, so this also depends on SetFile having left no file behind.
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  {
    vt::GraphRunner g;
    CComPtr<GenSource> src(GenSource::Create({VideoPin(320, 240, 30), TonePin(44100, 2, 10)}));
    ASSERT_NO_FATAL_FAILURE(Connect(g, src));
    // The file is opened on the way to the paused state, so the lost folder shows up here and not
    // at SetFile. Stop must still succeed afterwards.
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), g.Pause());
    EXPECT_HR(S_OK, g.Stop());
  }
  // A full disk: the run ends with an error, not a hang, and Stop returns.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full missing";
  ASSERT_HR(S_OK, SetFile("/dev/full"));
  vt::GraphRunner g;
  // Ten seconds of data, so the source still has plenty to deliver when the write fails and a
  // blocked input would show up as a timeout.
  CComPtr<GenSource> src(GenSource::Create({VideoPin(320, 240, 300), TonePin(44100, 2, 100)}));
  ASSERT_NO_FATAL_FAILURE(Connect(g, src));
  HRESULT hr = g.Run();
  // The first write may fail while the graph is starting or only once samples flow. Either is
  // accepted: an error code from Run, or an EC_ERRORABORT event within a minute.
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(g.WaitForEnd(60000), EC_ERRORABORT);
  } else {
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_DISK_FULL), hr);
  }
  g.Stop();
}

}  // namespace

}  // namespace asfwtest
