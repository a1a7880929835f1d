// The stream builders over the runtime stand-in: enumeration modes,
// complexity, languages and each kind of stream.
#include <cstring>

#include "amvideo.h"
#include "mmreg.h"
#include "msprof_fixture.h"
#include "uuids.h"

namespace msproftest {
namespace {

using velktest::WmCatalogue;
using velktest::WmVideoCodec;

// Builds each kind of Windows Media stream configuration through the builder functions and reads
// the result back through the stream's own interfaces. The fixture's setup writes a catalogue of
// two video codecs, then acquires the codec information and an empty profile that the builders
// take as input. The tests check bit rate, buffer window, media type, language and stored
// attributes. Refused calls are checked for their error code, and several also for leaving the
// caller's output pointer untouched. The catalogue has to be written before the codec information
// is acquired, because the expected values come from it.
class MsProfStreams : public MsProfTest {
 protected:
  void SetUp() override {
    MsProfTest::SetUp();
    // A fatal assertion in the base setup returns only from that function, so without this check
    // the code below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // Video codec 0 without the VBR setting, codec 1 with it; their
    // complexities differ, so the copied value shows where it came from.
    WmCatalogue c;
    WmVideoCodec v7{"Windows Media Video 7", "WMV1", false, 3, 1, {{320, 240, 30, 300}, {640, 480, 30, 700}}};
    // The two numbers after the VBR flag are the complexities for offline and live use: complexity
    // mode 1 gives 4 for this codec and mode 2 gives 2.
    WmVideoCodec v8{"Windows Media Video 8", "WMV2", true, 4, 2, {{320, 240, 30, 300}, {640, 480, 30, 1000}}};
    c.video = {v7, v8};
    c.replace_video = true;
    WriteCatalogue(c);
    ASSERT_HR(S_OK, AcquireCodecInfo3(&info_));
    profile_ = EmptyProfile();
    ASSERT_TRUE(profile_);
  }
  void TearDown() override {
    // Both members would otherwise hold their references until the fixture is destroyed, which
    // happens after the base teardown has run.
    info_.Release();
    profile_.Release();
    MsProfTest::TearDown();
  }
  // A codec video stream of codec 1 at 640x480, 30 fps, 1000 kbit/s.
  HRESULT Video(IWMStreamConfig** out, BOOL vbr, DWORD mode, DWORD peakWindow = 0, DWORD complexity = 1,
                DWORD fps = 30) {
    // The fixed values come back in different places: 80 is the stream quality and 5 the key-frame
    // spacing in seconds, while 70 shows up as the VBR quality in mode 1 and 1500000 as the peak
    // rate in mode 2.
    return MakeCodecVideoStream(out, info_, profile_, 1, 1000000, 3000, 640, 480, fps, 80, 5, vbr, mode, 70, 1500000,
                                peakWindow, 0x409, complexity);
  }

  CComPtr<IWMCodecInfo3> info_;
  CComPtr<IWMProfile> profile_;
};

TEST_F(MsProfStreams, EnumerationModeOfACodecWithoutVbr) {
  // Turning VBR off succeeds even on a codec that lacks the setting; only turning it on is
  // refused.
  EXPECT_HR(S_OK, ApplyCodecEnumerationMode(info_, MEDIATYPE_Video, 0, FALSE, 0));
  EXPECT_HR(NS_E_UNSUPPORTED_PROPERTY, ApplyCodecEnumerationMode(info_, MEDIATYPE_Video, 0, TRUE, 1));
  EXPECT_HR(S_OK, ApplyCodecEnumerationMode(info_, MEDIATYPE_Video, 1, TRUE, 2));
  EXPECT_HR(E_INVALIDARG, ApplyCodecEnumerationMode(nullptr, MEDIATYPE_Video, 1, FALSE, 0));
  // The passes are set only with VBR on.
  Rt().reset();
  EXPECT_HR(S_OK, ApplyCodecEnumerationMode(info_, MEDIATYPE_Video, 1, FALSE, 2));
  // A pass count of 2 was given with VBR off, so a second call here would mean that the passes
  // were written as well.
  EXPECT_EQ(1u, Rt().Calls("SetCodecEnumerationSetting"));
}

TEST_F(MsProfStreams, CodecVideoStream) {
  CComPtr<IWMStreamConfig> s;
  ASSERT_HR(S_OK, Video(&s, FALSE, 0));
  DWORD bitrate = 0, window = 0;
  s->GetBitrate(&bitrate);
  s->GetBufferWindow(&window);
  EXPECT_EQ(1000000u, bitrate);
  EXPECT_EQ(3000u, window);
  CComQIPtr<IWMVideoMediaProps> props(s.p);
  ASSERT_TRUE(props);
  LONGLONG spacing = 0;
  props->GetMaxKeyFrameSpacing(&spacing);
  // Spacing is in units of 100 ns: 5 s times 10,000,000 is 50,000,000.
  EXPECT_EQ(50000000, spacing);
  DWORD quality = 0;
  props->GetQuality(&quality);
  EXPECT_EQ(80u, quality);

  std::vector<BYTE> block = StreamMediaType(s);
  // The size is checked before the cast. The pointer below refers into this vector, so the vector
  // must stay alive and unresized while it is used.
  ASSERT_GE(block.size(), sizeof(WM_MEDIA_TYPE) + sizeof(VIDEOINFOHEADER));
  auto* mt = reinterpret_cast<const WM_MEDIA_TYPE*>(block.data());
  EXPECT_EQ(MEDIATYPE_Video, mt->majortype);
  auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(
      WmMediaTypeFormat(mt, DWORD(block.size()), FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)));
  ASSERT_TRUE(vih);
  EXPECT_EQ(1000000u, vih->dwBitRate);
  EXPECT_EQ(640, vih->rcSource.right);
  EXPECT_EQ(480, vih->rcTarget.bottom);
  EXPECT_EQ(640, vih->bmiHeader.biWidth);
  EXPECT_EQ(480, vih->bmiHeader.biHeight);
  // One frame at 30 fps lasts 10,000,000 / 30 units of 100 ns, cut down to 333,333.
  EXPECT_EQ(333333, vih->AvgTimePerFrame);
  EXPECT_EQ(VELK_FOURCC("WMV2"), vih->bmiHeader.biCompression);

  DWORD value = 0;
  // Starts as a type other than the expected one, so the WORD check passes only if the lookup
  // fills it in.
  WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
  ASSERT_TRUE(VaultValue(s, u"_COMPLEXITYEX", &value, &type));
  EXPECT_EQ(WMT_TYPE_WORD, type);
  EXPECT_EQ(4u, value);
  // With VBR off the attribute is still present and holds 0. The variable held 4 before this call,
  // so the 0 is really read.
  ASSERT_TRUE(VaultValue(s, u"_VBRENABLED", &value));
  EXPECT_EQ(0u, value);

  // The language tag of LCID 0x409.
  CComQIPtr<IWMStreamConfig3> s3(s.p);
  ASSERT_TRUE(s3);
  WCHAR lang[16] = {};
  WORD cch = 16;
  ASSERT_HR(S_OK, s3->GetLanguage(lang, &cch));
  EXPECT_EQ(u"en-us", std::u16string(lang));
}

TEST_F(MsProfStreams, CodecVideoStreamModesAndRefusals) {
  Rt().reset();
  // A marker address that is never dereferenced. It is a raw pointer because a smart pointer would
  // try to release it.
  IWMStreamConfig* out = reinterpret_cast<IWMStreamConfig*>(0x99);
  EXPECT_HR(E_FAIL, Video(&out, TRUE, 4));
  EXPECT_EQ(0u, Rt().Calls("CreateNewStream"));  // refused before any stream
  EXPECT_EQ(reinterpret_cast<IWMStreamConfig*>(0x99), out);
  // A frame rate of 0 is refused rather than divided by.
  EXPECT_HR(E_INVALIDARG, Video(&out, FALSE, 0, 0, 1, 0));
  WM_MEDIA_TYPE* mt = nullptr;
  EXPECT_HR(E_INVALIDARG, BuildCodecVideoMediaType(&mt, info_, 1, 0, 640, 480, 1000000, FALSE, 0));
  EXPECT_EQ(nullptr, mt);
  EXPECT_HR(E_POINTER, BuildCodecVideoMediaType(nullptr, info_, 1, 30, 640, 480, 1000000, FALSE, 0));
  EXPECT_HR(E_POINTER, Video(nullptr, FALSE, 0));
  EXPECT_HR(E_INVALIDARG, MakeCodecVideoStream(&out, info_, nullptr, 1, 1000000, 3000, 640, 480, 30, 80, 5, FALSE, 0,
                                               0, 0, 0, 0x409, 1));
  // Complexity modes other than offline and live are refused.
  for (DWORD mode : {0u, 3u}) EXPECT_HR(E_INVALIDARG, Video(&out, FALSE, 0, 0, mode)) << mode;
  EXPECT_EQ(reinterpret_cast<IWMStreamConfig*>(0x99), out);

  CComPtr<IWMStreamConfig> live;
  ASSERT_HR(S_OK, Video(&live, FALSE, 0, 0, 2));
  DWORD value = 0;
  ASSERT_TRUE(VaultValue(live, u"_COMPLEXITYEX", &value));
  EXPECT_EQ(2u, value);

  // Peak mode without a peak window: "_RMAX" and no "_BMAX".
  CComPtr<IWMStreamConfig> peak;
  ASSERT_HR(S_OK, Video(&peak, TRUE, 2, 0));
  ASSERT_TRUE(VaultValue(peak, u"_RMAX", &value));
  EXPECT_EQ(1500000u, value);
  // A peak window of 0 leaves the attribute out altogether instead of storing a zero.
  EXPECT_FALSE(VaultValue(peak, u"_BMAX", &value));
  CComPtr<IWMStreamConfig> peakWindow;
  ASSERT_HR(S_OK, Video(&peakWindow, TRUE, 2, 4000));
  ASSERT_TRUE(VaultValue(peakWindow, u"_BMAX", &value));
  EXPECT_EQ(4000u, value);
  CComPtr<IWMStreamConfig> quality;
  ASSERT_HR(S_OK, Video(&quality, TRUE, 1));
  ASSERT_TRUE(VaultValue(quality, u"_VBRQUALITY", &value));
  EXPECT_EQ(70u, value);
  // The helper passes a peak rate in every mode, but quality mode does not store it.
  EXPECT_FALSE(VaultValue(quality, u"_RMAX", &value));
}

TEST_F(MsProfStreams, RawVideoStream) {
  CComPtr<IWMStreamConfig> s;
  ASSERT_HR(S_OK, MakeRawVideoStream(&s, profile_, MEDIASUBTYPE_YUY2, 0x32595559, 16, nullptr, 0, 640, 480, 30, 0x409));
  DWORD bitrate = 0, window = 99;
  s->GetBitrate(&bitrate);
  s->GetBufferWindow(&window);
  // Uncompressed rate in bits: 640 * 480 * 16 * 30 = 147,456,000 per second.
  EXPECT_EQ(640u * 480 * 16 * 30, bitrate);
  EXPECT_EQ(0u, window);
  std::vector<BYTE> block = StreamMediaType(s);
  ASSERT_GE(block.size(), sizeof(WM_MEDIA_TYPE));
  auto* mt = reinterpret_cast<const WM_MEDIA_TYPE*>(block.data());
  // One frame in bytes: 640 * 480 * 16 / 8 = 614,400.
  EXPECT_EQ(614400u, mt->lSampleSize);
  // The size of a bare VIDEOINFOHEADER, as no extra format data was passed.
  EXPECT_EQ(88u, mt->cbFormat);
  DWORD value = 9;
  ASSERT_TRUE(VaultValue(s, u"_VBRENABLED", &value));
  EXPECT_EQ(0u, value);

  IWMStreamConfig* out = reinterpret_cast<IWMStreamConfig*>(0x99);
  // 65536 * 65536 is 2^32 pixels, which would wrap to 0 in 32-bit arithmetic, so the size must be
  // refused before it is used.
  EXPECT_HR(E_INVALIDARG,
            MakeRawVideoStream(&out, profile_, MEDIASUBTYPE_RGB32, 0, 32, nullptr, 0, 65536, 65536, 30, 0x409));
  EXPECT_EQ(reinterpret_cast<IWMStreamConfig*>(0x99), out);
}

TEST_F(MsProfStreams, AudioStreams) {
  CComPtr<IWMStreamConfig> pcm;
  ASSERT_HR(S_OK, MakePcmAudioStream(&pcm, profile_, 44100, 2, 16, 0x409));
  DWORD bitrate = 0, window = 99;
  pcm->GetBitrate(&bitrate);
  pcm->GetBufferWindow(&window);
  EXPECT_EQ(44100u * 2 * 16, bitrate);
  EXPECT_EQ(0u, window);
  std::vector<BYTE> block = StreamMediaType(pcm);
  // WAVEFORMATEX is byte-packed and takes 18 bytes.
  ASSERT_GE(block.size(), sizeof(WM_MEDIA_TYPE) + 18);
  auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<WM_MEDIA_TYPE*>(block.data())->pbFormat);
  // Two channels of 16 bits make 2 * 16 / 8 = 4 bytes per sample frame.
  EXPECT_EQ(4, wfx->nBlockAlign);

  // A codec format's own bit rate, whatever the caller asks.
  CComPtr<IWMStreamConfig> codec;
  ASSERT_HR(S_OK, MakeCodecAudioStream(&codec, info_, profile_, 2500, 0, 0, FALSE, 0, 0x407));
  CComPtr<IWMStreamConfig> format;
  // The expected rate is read from the codec's own format, so the test does not depend on which
  // audio formats the catalogue lists.
  ASSERT_HR(S_OK, info_->GetCodecFormat(MEDIATYPE_Audio, 0, 0, &format));
  DWORD expected = 0;
  format->GetBitrate(&expected);
  codec->GetBitrate(&bitrate);
  codec->GetBufferWindow(&window);
  EXPECT_EQ(expected, bitrate);
  EXPECT_EQ(2500u, window);
  CComQIPtr<IWMStreamConfig3> s3(codec.p);
  WCHAR lang[16] = {};
  WORD cch = 16;
  ASSERT_HR(S_OK, s3->GetLanguage(lang, &cch));
  EXPECT_EQ(u"de-de", std::u16string(lang));

  // An LCID the conversion refuses fails the builder.
  IWMStreamConfig* out = reinterpret_cast<IWMStreamConfig*>(0x99);
  // Only failure is required here, not a particular code.
  EXPECT_TRUE(FAILED(MakePcmAudioStream(&out, profile_, 44100, 2, 16, 0x7FFF)));
  EXPECT_EQ(reinterpret_cast<IWMStreamConfig*>(0x99), out);
  EXPECT_HR(E_POINTER, MakePcmAudioStream(nullptr, profile_, 44100, 2, 16, 0x409));
  EXPECT_HR(E_INVALIDARG, MakePcmAudioStream(&out, nullptr, 44100, 2, 16, 0x409));
}

TEST_F(MsProfStreams, OtherStreams) {
  struct Expect {
    const char* what;
    GUID type;
    DWORD bitrate, window;
  };
  CComPtr<IWMStreamConfig> script, image, web, file;
  ASSERT_HR(S_OK, MakeScriptStream(&script, profile_, 1000, 2000, 0x409));
  ASSERT_HR(S_OK, MakeImageStream(&image, profile_, 64000, 3000, 320, 240, 0x409));
  ASSERT_HR(S_OK, MakeWebStream(&web, profile_, 5000, 4000, 0x409));
  // This builder takes the buffer window before the bit rate, unlike the three above, so 6000 is
  // the window and 7000 the rate. The 48 is the size of the file-name extension.
  ASSERT_HR(S_OK, MakeFileTransferStream(&file, profile_, 6000, 7000, 48, 0x409));  // window first
  struct Row {
    // Borrowed pointer: the smart pointers above own the streams and outlive the table.
    IWMStreamConfig* s;
    Expect e;
  } rows[] = {{script, {"script", WMMEDIATYPE_Script, 1000, 2000}},
              {image, {"image", WMMEDIATYPE_Image, 64000, 3000}},
              {web, {"web", WMMEDIATYPE_FileTransfer, 5000, 4000}},
              {file, {"file", WMMEDIATYPE_FileTransfer, 7000, 6000}}};
  for (const Row& r : rows) {
    GUID type{};
    // Reset for each row, so a getter that writes nothing cannot pass on the previous row's
    // values.
    DWORD bitrate = 0, window = 0;
    r.s->GetStreamType(&type);
    r.s->GetBitrate(&bitrate);
    r.s->GetBufferWindow(&window);
    EXPECT_EQ(r.e.type, type) << r.e.what;
    EXPECT_EQ(r.e.bitrate, bitrate) << r.e.what;
    EXPECT_EQ(r.e.window, window) << r.e.what;
  }
  std::vector<BYTE> block = StreamMediaType(image);
  ASSERT_GE(block.size(), sizeof(WM_MEDIA_TYPE) + 88);
  auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(reinterpret_cast<WM_MEDIA_TYPE*>(block.data())->pbFormat);
  // Three bytes per pixel give 230,400 bytes; a row of 320 * 3 = 960 bytes is already a multiple
  // of 4 and needs no padding.
  EXPECT_EQ(320u * 240 * 3, vih->bmiHeader.biSizeImage);
  EXPECT_EQ(64000u, vih->dwBitRate);

  // The file-name extension and the time-code extension.
  CComQIPtr<IWMStreamConfig2> f2(file.p);
  WORD n = 0;
  ASSERT_HR(S_OK, f2->GetDataUnitExtensionCount(&n));
  ASSERT_EQ(1, n);
  GUID id{};
  WORD size = 0;
  DWORD infoSize = 0;
  // With no buffer for the extension's info, the call returns just its identifier and sizes.
  ASSERT_HR(S_OK, f2->GetDataUnitExtension(0, &id, &size, nullptr, &infoSize));
  EXPECT_EQ(WM_SampleExtensionGUID_FileName, id);
  EXPECT_EQ(48, size);
  ASSERT_HR(S_OK, AddTimecodeDataUnitExtension(script));
  CComQIPtr<IWMStreamConfig2> s2(script.p);
  ASSERT_HR(S_OK, s2->GetDataUnitExtension(0, &id, &size, nullptr, &infoSize));
  // The identifier still held the file-name value from the earlier read, so a match shows that the
  // script stream's own extension was returned.
  EXPECT_EQ(WM_SampleExtensionGUID_Timecode, id);
  EXPECT_EQ(14, size);
  EXPECT_HR(E_INVALIDARG, AddTimecodeDataUnitExtension(nullptr));
}

}  // namespace
}  // namespace msproftest
