// CMsProfileLib over the runtime stand-in: the format lists, codec queries,
// the global audio format numbering and its count cache, and profile
// building.
#include <cstring>

#include "mmreg.h"
#include "msprof_fixture.h"
#include "uuids.h"

namespace msproftest {
namespace {

using velktest::WmAudioCodec;
using velktest::WmCatalogue;

// Audio codec 0 has C = 10, V1 = 5, V2 = 5 formats told apart by their
// bit rates: VBR off 32 + 8i, one pass 200 + 8i, two passes 400 + 8i
// kbit/s. Codec 1 has three formats and no VBR setting.
WmCatalogue TwentyFormats() {
  WmCatalogue c;
  WmAudioCodec a;
  a.name = "Windows Media Audio 9.2";
  a.vbr = true;
  a.cbr = velktest::wm_audio_formats(10, 32, 8);
  a.one_pass = velktest::wm_audio_formats(5, 200, 8);
  a.two_pass = velktest::wm_audio_formats(5, 400, 8);
  WmAudioCodec b;
  b.name = "Windows Media Audio 2";
  b.cbr = velktest::wm_audio_formats(3, 64, 32);
  c.audio = {a, b};
  // With replace_audio set the audio codecs are exactly these two, so the tests can rely on a
  // count of 2 and on codec indices 0 and 1. The video codecs are not given here.
  c.replace_audio = true;
  return c;
}

// The kbit/s of a media type block's wave format (0 when it has none).
DWORD BlockKbps(const std::vector<BYTE>& block) {
  // An empty block, which the fixture returns when a query fails, ends here as 0 instead of being
  // read as a media type header.
  if (block.size() < sizeof(WM_MEDIA_TYPE)) return 0;
  auto* mt = reinterpret_cast<const WM_MEDIA_TYPE*>(block.data());
  auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(
      WmMediaTypeFormat(mt, DWORD(block.size()), FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX)));
  // Bytes per second become kbit/s by integer division: 7000 bytes/s gives 7000 * 8 / 1000 = 56.
  return wfx ? wfx->nAvgBytesPerSec * 8 / 1000 : 0;
}

// Gives each test an initialised library over the catalogue of TwentyFormats. Its two helpers read
// a format's bit rate along different paths, the media type query and a built profile, so that a
// test can check that both map an index alike. Both report a failure as a value (an empty block, 0
// kbit/s) that matches no format of the catalogue.
class MsProfLibrary : public MsProfTest {
 protected:
  void SetUp() override {
    MsProfTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // set-up would go on without the runtime's hooks.
    if (HasFatalFailure()) return;
    // The catalogue is written before Initialize, so the library starts with these codecs in
    // place.
    WriteCatalogue(TwentyFormats());
    ASSERT_HR(S_OK, lib_.Initialize());
  }
  // The media type of global format g of audio codec 0 through the library.
  std::vector<BYTE> AudioFormat(DWORD codec, DWORD g) {
    // The first call, with no buffer, only asks for the size; the second fills a block of exactly
    // that size.
    DWORD cb = 0;
    if (FAILED(lib_.GetAudioCodecFormatMediaType(codec, g, nullptr, &cb))) return {};
    std::vector<BYTE> block(cb);
    if (FAILED(lib_.GetAudioCodecFormatMediaType(codec, g, reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &cb)))
      return {};
    return block;
  }
  // A codec audio stream of global format g in its own profile; the kbit/s
  // of its media type, or 0 when the profile failed.
  DWORD ProfileKbps(DWORD g, HRESULT* phr = nullptr) {
    // The codec index stays 0 from the zeroed settings, so g counts through the 20 formats of
    // audio codec 0.
    ASF_AUDIO_STREAM_SETTINGS a{};
    a.dwLanguage = 0x409;
    a.dwFormatIndex = g;
    a.dwBufferWindow = 3000;
    CComPtr<IWMProfile> p;
    HRESULT hr = lib_.CreateWmvProfile(nullptr, &a, u"n", u"d", &p, 2);
    if (phr) *phr = hr;
    CComPtr<IWMStreamConfig> s;
    // GetStream takes a position, not a stream number: the only stream is at 0 although flag 2
    // gives it the number 2. The null test covers a failed build, which leaves p unset.
    if (!p || FAILED(p->GetStream(0, &s))) return 0;
    return BlockKbps(StreamMediaType(s));
  }

  // GoogleTest makes a new fixture object for each test, so a format count cached by one test is
  // not seen by the next.
  CMsProfileLib lib_;
};

TEST_F(MsProfLibrary, UncompressedFormatLists) {
  EXPECT_EQ(9u, lib_.GetVideoUncompressFormatCount());
  EXPECT_EQ(36u, lib_.GetAudioUncompressFormatCount());
  // The order is part of the contract, because callers choose a raw format by its index;
  // RawProfileStreams passes 6 and expects YUY2.
  const char16_t* names[] = {u"RGB16", u"RGB24", u"RGB32", u"I420", u"IYUV", u"YV12", u"YUY2", u"UYVY", u"YVYU"};
  for (DWORD i = 0; i < 9; ++i) {
    WCHAR text[16] = {};
    ASSERT_HR(S_OK, lib_.GetVideoUncompressFormatName(i, text, 16));
    EXPECT_EQ(std::u16string(names[i]), std::u16string(text)) << i;
  }
  WCHAR text[16] = {};
  EXPECT_HR(E_INVALIDARG, lib_.GetVideoUncompressFormatName(9, text, 16));
  // The bounded formatter never writes past the buffer.
  WCHAR small[4] = {u'x', u'x', u'x', u'#'};
  // The buffer is declared as 3 characters, too few for "RGB16", so the fourth is a guard that
  // must keep its '#'. The result code is left open.
  lib_.GetVideoUncompressFormatName(0, small, 3);
  EXPECT_EQ(u'#', small[3]);

  AUDIO_UNCOMPRESS_FORMAT f{};
  // Index 35 is the last of the 36 formats, and the PCM tests below use it as their 48 kHz 16-bit
  // stereo format; 36 is the first index refused.
  ASSERT_HR(S_OK, lib_.GetAudioUncompressFormat(35, &f));
  EXPECT_EQ(48000u, f.dwSamplesPerSec);
  EXPECT_EQ(2, f.wChannels);
  EXPECT_EQ(16, f.wBitsPerSample);
  EXPECT_HR(E_INVALIDARG, lib_.GetAudioUncompressFormat(36, &f));
}

TEST_F(MsProfLibrary, CodecNamesWithTheTwoCallLength) {
  DWORD n = 0;
  ASSERT_HR(S_OK, lib_.GetAudioCodecCount(&n));
  EXPECT_EQ(2u, n);
  DWORD cch = 0;
  ASSERT_HR(S_OK, lib_.GetAudioCodecName(0, nullptr, &cch));
  // The buffer takes the length the first call reported. Comparing through c_str() stops at the
  // first null, so a terminator counted in that length does not disturb the comparison.
  std::u16string name(cch, u'\0');
  ASSERT_HR(S_OK, lib_.GetAudioCodecName(0, name.data(), &cch));
  EXPECT_EQ(u"Windows Media Audio 9.2", std::u16string(name.c_str()));
  ASSERT_HR(S_OK, lib_.GetVideoCodecCount(&n));
  // The test catalogue sets no video codecs, so only a lower bound is checked. Two are needed
  // because VideoSettings picks codec index 1.
  EXPECT_GE(n, 2u);

  // An instance whose initialisation never ran has no codec information.
  CMsProfileLib bare;
  EXPECT_HR(E_FAIL, bare.GetAudioCodecCount(&n));
  EXPECT_HR(E_FAIL, bare.GetVideoCodecName(0, nullptr, &cch));
  // The count has no error code to return, so it reports 0. The description and profile calls
  // below then answer for index 0 with the same codes as an initialised library gives for index
  // 20, one past its last format.
  EXPECT_EQ(0u, bare.GetAudioCodecFormatCount(0));
  EXPECT_HR(E_NOTIMPL, bare.GetAudioCodecFormatDesc(0, 0, nullptr, &cch));
  DWORD cb = 0;
  EXPECT_HR(E_FAIL, bare.GetVideoCodecFormatMediaType(0, nullptr, &cb));
  ASF_AUDIO_STREAM_SETTINGS a{};
  a.dwLanguage = 0x409;
  // A marker address that is never dereferenced. It shows that a failed call does not even write
  // null to the caller's pointer.
  IWMProfile* untouched = reinterpret_cast<IWMProfile*>(0x1234);
  EXPECT_HR(E_INVALIDARG, bare.CreateWmvProfile(nullptr, &a, u"n", u"d", &untouched, 2));
  EXPECT_EQ(reinterpret_cast<IWMProfile*>(0x1234), untouched);
  // PCM streams need no codec information.
  a.bPCM = TRUE;
  a.dwFormatIndex = 35;
  CComPtr<IWMProfile> pcm;
  EXPECT_HR(S_OK, bare.CreateWmvProfile(nullptr, &a, u"n", u"d", &pcm, 2));
}

TEST_F(MsProfLibrary, GlobalFormatIndexMapsToModeAndLocalIndex) {
  DWORD c = 0, v1 = 0, v2 = 0;
  // The optional outputs split the total by mode, 10 + 5 + 5 = 20. Global indices run through the
  // modes in that order.
  EXPECT_EQ(20u, lib_.GetAudioCodecFormatCount(0, &c, &v1, &v2));
  EXPECT_EQ(10u, c);
  EXPECT_EQ(5u, v1);
  EXPECT_EQ(5u, v2);
  EXPECT_EQ(20u, lib_.GetAudioCodecFormatCount(0));

  struct Case {
    DWORD global, kbps;
  } cases[] = {{0, 32}, {9, 104}, {10, 200}, {14, 232}, {15, 400}, {19, 432}};
  // The cases are the first and last index of each mode's range, where an off-by-one would show.
  // Index 14 is one-pass format 14 - 10 = 4, so 200 + 8 * 4 = 232; index 15 starts the two-pass
  // range at 400.
  for (const Case& k : cases) {
    EXPECT_EQ(k.kbps, BlockKbps(AudioFormat(0, k.global))) << "media type of " << k.global;
    EXPECT_EQ(k.kbps, ProfileKbps(k.global)) << "profile stream of " << k.global;
    DWORD cch = 0;
    EXPECT_HR(S_OK, lib_.GetAudioCodecFormatDesc(0, k.global, nullptr, &cch)) << k.global;
  }

  // The description is the runtime's for the mapped mode and local index.
  CComPtr<IWMCodecInfo3> info;
  ASSERT_HR(S_OK, AcquireCodecInfo3(&info));
  // The expected text comes from a separate codec information object, set by hand to VBR with two
  // passes, so it does not depend on the library's own mapping.
  ASSERT_HR(S_OK, ApplyCodecEnumerationMode(info, MEDIATYPE_Audio, 0, TRUE, 2));
  WCHAR expected[256] = {}, got[256] = {};
  DWORD cch = 256;
  // Global index 19 is local index 19 - 10 - 5 = 4 of the two-pass formats.
  ASSERT_HR(S_OK, info->GetCodecFormatDesc(MEDIATYPE_Audio, 0, 4, nullptr, expected, &cch));
  // The length is both input and output, so it is set back to the buffer's capacity before each
  // call that fills a buffer.
  cch = 256;
  ASSERT_HR(S_OK, lib_.GetAudioCodecFormatDesc(0, 19, got, &cch));
  EXPECT_EQ(std::u16string(expected), std::u16string(got));

  cch = 256;
  // Index 20 is one past the end. The description query and the profile builder refuse it with
  // different codes, and callers can see both.
  EXPECT_HR(E_NOTIMPL, lib_.GetAudioCodecFormatDesc(0, 20, got, &cch));
  HRESULT hr = S_OK;
  EXPECT_EQ(0u, ProfileKbps(20, &hr));
  EXPECT_HR(E_INVALIDARG, hr);
}

TEST_F(MsProfLibrary, SecondCountOfACodecAsksTheRuntimeNothing) {
  // Clears the calls logged during set-up, so the figures below belong to the counting alone.
  Rt().reset();
  EXPECT_EQ(20u, lib_.GetAudioCodecFormatCount(0));
  // One runtime count for each mode: VBR off, one pass and two passes.
  EXPECT_EQ(3u, Rt().Calls("GetCodecFormatCount"));
  // The total over the runtime's methods is compared, not just the format counts, so a cached
  // answer that still switched the enumeration mode would fail the test.
  const unsigned long total = Rt().Calls(nullptr);
  EXPECT_EQ(20u, lib_.GetAudioCodecFormatCount(0));
  EXPECT_EQ(total, Rt().Calls(nullptr));
  // Another codec recounts; a codec without the VBR setting has no VBR
  // formats (its VBR modes are refused before any count).
  DWORD c = 0, v1 = 9, v2 = 9;
  // v1 and v2 start at 9, so the zeros expected below prove that the outputs were written and not
  // skipped.
  EXPECT_EQ(3u, lib_.GetAudioCodecFormatCount(1, &c, &v1, &v2));
  // The log was not reset, so this is the three counts of codec 0 plus a single one for codec 1.
  EXPECT_EQ(4u, Rt().Calls("GetCodecFormatCount"));
  EXPECT_EQ(3u, c);
  EXPECT_EQ(0u, v1);
  EXPECT_EQ(0u, v2);
}

TEST_F(MsProfLibrary, MediaTypeSizeContract) {
  // The size pointer is required even when no buffer is given, since it is the only way to return
  // the needed size.
  EXPECT_HR(E_INVALIDARG, lib_.GetAudioCodecFormatMediaType(0, 0, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, lib_.GetVideoCodecFormatMediaType(0, nullptr, nullptr));
  DWORD need = 0;
  ASSERT_HR(S_OK, lib_.GetAudioCodecFormatMediaType(0, 3, nullptr, &need));
  // The wave format adds to the header, so a size of just WM_MEDIA_TYPE would mean that the format
  // block was left out.
  ASSERT_GT(need, sizeof(WM_MEDIA_TYPE));
  // A block smaller than the media type is refused and left as it was.
  std::vector<BYTE> block(need + 16, 0xCD);
  // One byte short is the tightest size that must be refused. The block is really 16 bytes longer
  // than needed and filled with 0xCD, so a partial write or an overrun shows up in the comparison.
  DWORD cb = need - 1;
  EXPECT_NE(S_OK, lib_.GetAudioCodecFormatMediaType(0, 3, reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &cb));
  EXPECT_EQ(std::vector<BYTE>(need + 16, 0xCD), block);
  // The size is set again because it is an in/out value that the refused call may have changed.
  cb = need;
  ASSERT_HR(S_OK, lib_.GetAudioCodecFormatMediaType(0, 3, reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &cb));
  block.resize(need);
  // Format 3 of the constant rate list has 32 + 8 * 3 = 56 kbit/s.
  EXPECT_EQ(56u, BlockKbps(block));

  ASSERT_HR(S_OK, lib_.GetVideoCodecFormatMediaType(0, nullptr, &need));
  std::vector<BYTE> video(need);
  ASSERT_HR(S_OK, lib_.GetVideoCodecFormatMediaType(0, reinterpret_cast<WM_MEDIA_TYPE*>(video.data()), &need));
  EXPECT_EQ(MEDIATYPE_Video, reinterpret_cast<WM_MEDIA_TYPE*>(video.data())->majortype);
}

TEST_F(MsProfLibrary, FindSearchesOnlyTheConstantRateFormats) {
  DWORD index = 99;
  // The wanted format is 16-bit stereo at 44100 Hz with 72 kbit/s, and 32 + 8 * 5 = 72 makes it
  // index 5.
  EXPECT_HR(S_OK, lib_.FindAudioCodecFormatIndex(&index, 0, 2, 16, 44100, 72));
  EXPECT_EQ(5u, index);
  index = 99;
  EXPECT_HR(E_FAIL, lib_.FindAudioCodecFormatIndex(&index, 0, 2, 16, 44100, 200));  // one-pass only
  // This search and the next change one property each, channels and then sample rate, from the
  // search that succeeded, so each property is shown to count in the match.
  EXPECT_HR(E_FAIL, lib_.FindAudioCodecFormatIndex(&index, 0, 1, 16, 44100, 72));
  EXPECT_HR(E_FAIL, lib_.FindAudioCodecFormatIndex(&index, 0, 2, 16, 48000, 72));
  // A failed search leaves the caller's index as it was, so the result code has to be checked
  // before the index is used.
  EXPECT_EQ(99u, index);
}

// Flags 1, 2, 0 and 3: the streams, their numbers and names.
TEST_F(MsProfLibrary, FlagsChooseTheStreams) {
  ASF_VIDEO_STREAM_SETTINGS v = VideoSettings();
  ASF_AUDIO_STREAM_SETTINGS a{};
  a.dwLanguage = 0x409;
  a.dwFormatIndex = 12;
  a.dwBufferWindow = 3000;
  struct Stream {
    WORD number;
    const char16_t* name;
    GUID type;
  };
  struct Case {
    DWORD flags;
    // The number follows the kind of stream, not its position: audio alone is still number 2 here,
    // whereas CreateAudioOnlyProfile numbers its stream 1. Flags 0 is a success that gives a
    // profile without streams.
    std::vector<Stream> streams;
  } cases[] = {
      {1, {{1, u"Video", MEDIATYPE_Video}}},
      {2, {{2, u"Audio", MEDIATYPE_Audio}}},
      {0, {}},
      {3, {{1, u"Video", MEDIATYPE_Video}, {2, u"Audio", MEDIATYPE_Audio}}},
  };
  for (const Case& c : cases) {
    CComPtr<IWMProfile> p;
    ASSERT_HR(S_OK, lib_.CreateWmvProfile(&v, &a, u"Name", u"Description", &p, c.flags)) << c.flags;
    ASSERT_TRUE(p);
    DWORD n = 99;
    ASSERT_HR(S_OK, p->GetStreamCount(&n));
    ASSERT_EQ(c.streams.size(), n) << c.flags;
    for (DWORD i = 0; i < n; ++i) {
      CComPtr<IWMStreamConfig> s;
      ASSERT_HR(S_OK, p->GetStream(i, &s));
      EXPECT_EQ(c.streams[i].number, StreamNumber(s)) << c.flags;
      EXPECT_EQ(std::u16string(c.streams[i].name), StreamName(s, false)) << c.flags;
      EXPECT_EQ(std::u16string(c.streams[i].name), StreamName(s, true)) << c.flags;
      GUID type{};
      s->GetStreamType(&type);
      EXPECT_EQ(c.streams[i].type, type) << c.flags;
    }
    WCHAR text[32] = {};
    DWORD cch = 32;
    ASSERT_HR(S_OK, p->GetName(text, &cch));
    EXPECT_EQ(std::u16string(u"Name"), std::u16string(text));
    cch = 32;
    ASSERT_HR(S_OK, p->GetDescription(text, &cch));
    EXPECT_EQ(std::u16string(u"Description"), std::u16string(text));
  }
  CComPtr<IWMProfile> both;
  // This call takes no flags and builds both streams, like flags 3.
  ASSERT_HR(S_OK, lib_.CreateAudioVideoProfile(&v, &a, u"n", u"d", &both));
  DWORD n = 0;
  both->GetStreamCount(&n);
  EXPECT_EQ(2u, n);
}

// bVBR with an unknown type gives mode code 0: no passes and no quality or
// peak properties, while the VBR flag still reaches the stream.
TEST_F(MsProfLibrary, UnknownVbrTypeBuildsAConstantRateStreamFlaggedVbr) {
  ASF_VIDEO_STREAM_SETTINGS v = VideoSettings();
  v.bVBR = TRUE;
  // The known types are 0, 1 and 2. The quality and peak settings below are filled in, so their
  // absence from the stream comes from the mode and not from empty settings.
  v.dwVBRType = 7;
  v.dwVBRQuality = 90;
  v.dwPeakBitrate = 2000000;
  v.dwPeakBufferWindow = 5000;
  CComPtr<IWMProfile> p;
  ASSERT_HR(S_OK, lib_.CreateWmvProfile(&v, nullptr, u"n", u"d", &p, 1));
  CComPtr<IWMStreamConfig> s;
  ASSERT_HR(S_OK, p->GetStream(0, &s));
  DWORD value = 0;
  ASSERT_TRUE(VaultValue(s, u"_VBRENABLED", &value));
  EXPECT_EQ(1u, value);
  EXPECT_FALSE(VaultValue(s, u"_VBRQUALITY", &value));
  EXPECT_FALSE(VaultValue(s, u"_RMAX", &value));
  EXPECT_FALSE(VaultValue(s, u"_BMAX", &value));
}

TEST_F(MsProfLibrary, VbrTypesGiveTheirProperties) {
  // Type 0 carries a quality, type 1 a peak bit rate and peak buffer window, and type 2 none of
  // the three. Each case sets all the values, so a property that leaks into the wrong mode is
  // caught.
  struct Case {
    DWORD type;
    bool quality, rmax, bmax;
  } cases[] = {{0, true, false, false}, {1, false, true, true}, {2, false, false, false}};
  for (const Case& c : cases) {
    ASF_VIDEO_STREAM_SETTINGS v = VideoSettings();
    v.bVBR = TRUE;
    v.dwVBRType = c.type;
    v.dwVBRQuality = 90;
    v.dwPeakBitrate = 2000000;
    v.dwPeakBufferWindow = 5000;
    CComPtr<IWMProfile> p;
    ASSERT_HR(S_OK, lib_.CreateWmvProfile(&v, nullptr, u"n", u"d", &p, 1)) << c.type;
    CComPtr<IWMStreamConfig> s;
    ASSERT_HR(S_OK, p->GetStream(0, &s));
    DWORD value = 0;
    EXPECT_EQ(c.quality, VaultValue(s, u"_VBRQUALITY", &value)) << c.type;
    if (c.quality) {
      EXPECT_EQ(90u, value);
    }
    EXPECT_EQ(c.rmax, VaultValue(s, u"_RMAX", &value)) << c.type;
    if (c.rmax) {
      EXPECT_EQ(2000000u, value);
    }
    EXPECT_EQ(c.bmax, VaultValue(s, u"_BMAX", &value)) << c.type;
    if (c.bmax) {
      EXPECT_EQ(5000u, value);
    }
  }
}

// A failing step leaves the caller's pointer as it was and nothing of the
// runtime's objects behind.
TEST_F(MsProfLibrary, FailingStepLeavesTheOutPointerAlone) {
  const long before = Rt().Live();
  struct Case {
    const char* what;
    DWORD flags;
    // Each edit spoils one setting of an otherwise valid request, so the failure can be put down
    // to that setting.
    void (*edit)(ASF_VIDEO_STREAM_SETTINGS&, ASF_AUDIO_STREAM_SETTINGS&, CMsProfileLib&);
    HRESULT expected;  // S_FALSE: any failure
  } cases[] = {
      {"audio index past the total", 3, [](auto&, auto& a, auto&) { a.dwFormatIndex = 20; }, E_INVALIDARG},
      {"PCM index 36", 2,
       [](auto&, auto& a, auto&) {
         a.bPCM = TRUE;
         a.dwFormatIndex = 36;
       },
       E_INVALIDARG},
      {"raw video index 9", 1,
       [](auto& v, auto&, auto&) {
         v.bUncompressed = TRUE;
         // For an uncompressed stream dwBufferWindow holds the raw format index instead of a time.
         // The nine formats are 0 to 8, so 9 is the first one refused.
         v.dwBufferWindow = 9;
       },
       E_INVALIDARG},
      {"complexity mode 3", 1, [](auto&, auto&, auto& lib) { lib.SetComplexityMode(3); }, E_INVALIDARG},
      {"frame rate 0", 1, [](auto& v, auto&, auto&) { v.dwFrameRate = 0; }, E_INVALIDARG},
      {"video language unknown", 3, [](auto& v, auto&, auto&) { v.dwLanguage = 0x7FFF; }, S_FALSE},
      {"audio language unknown", 3, [](auto&, auto& a, auto&) { a.dwLanguage = 0x7FFF; }, S_FALSE},
  };
  for (const Case& c : cases) {
    // A library for each case keeps the complexity mode 3 of one case from failing the cases after
    // it. It is also destroyed at the end of each round, before the live objects are counted.
    CMsProfileLib lib;
    ASSERT_HR(S_OK, lib.Initialize());
    ASF_VIDEO_STREAM_SETTINGS v = VideoSettings();
    ASF_AUDIO_STREAM_SETTINGS a{};
    a.dwLanguage = 0x409;
    a.dwFormatIndex = 3;
    c.edit(v, a, lib);
    // A raw pointer is used because a smart pointer would try to release the marker address.
    IWMProfile* out = reinterpret_cast<IWMProfile*>(0x1234);
    HRESULT hr = lib.CreateWmvProfile(&v, &a, u"n", u"d", &out, c.flags);
    if (c.expected != S_FALSE) {
      EXPECT_HR(c.expected, hr) << c.what;
    }
    EXPECT_TRUE(FAILED(hr)) << c.what;
    EXPECT_EQ(reinterpret_cast<IWMProfile*>(0x1234), out) << c.what;
  }
  // Equal counts show that profiles and streams begun before the failing step were released as
  // well.
  EXPECT_EQ(before, Rt().Live());
}

TEST_F(MsProfLibrary, AudioOnlyProfileTakesPassCodedFormatNumbers) {
  struct Case {
    // These numbers code the pass count in steps of 5000, unlike the running index that
    // CreateWmvProfile takes. 5003 is one-pass format 3, 200 + 8 * 3 = 224 kbit/s, and 10002 is
    // two-pass format 2, 400 + 8 * 2 = 416.
    DWORD number, kbps;
  } cases[] = {{3, 56}, {5003, 224}, {10002, 416}};
  for (const Case& c : cases) {
    ASF_AUDIO_STREAM_SETTINGS a{};
    a.dwLanguage = 0x409;
    a.dwFormatIndex = c.number;
    a.dwBufferWindow = 3000;
    CComPtr<IWMProfile> p;
    ASSERT_HR(S_OK, lib_.CreateAudioOnlyProfile(&a, u"n", u"d", &p)) << c.number;
    DWORD n = 0;
    p->GetStreamCount(&n);
    ASSERT_EQ(1u, n);
    CComPtr<IWMStreamConfig> s;
    ASSERT_HR(S_OK, p->GetStream(0, &s));
    EXPECT_EQ(1, StreamNumber(s));
    EXPECT_EQ(u"Audio", StreamName(s, false));
    EXPECT_EQ(c.kbps, BlockKbps(StreamMediaType(s))) << c.number;
    DWORD bitrate = 0;
    s->GetBitrate(&bitrate);
    // The stream's own bit rate is in bits per second and has to agree with the rate in its media
    // type.
    EXPECT_EQ(c.kbps * 1000, bitrate) << c.number;
  }
}

TEST_F(MsProfLibrary, RawProfileStreams) {
  ASF_VIDEO_STREAM_SETTINGS v = VideoSettings();
  v.bUncompressed = TRUE;
  // With bUncompressed set this is the raw format index, replacing the 3000 that VideoSettings put
  // there as a buffer window.
  v.dwBufferWindow = 6;  // YUY2
  v.dwWidth = 320;
  v.dwHeight = 240;
  ASF_AUDIO_STREAM_SETTINGS a{};
  a.dwLanguage = 0x409;
  a.bPCM = TRUE;
  a.dwFormatIndex = 35;
  CComPtr<IWMProfile> p;
  ASSERT_HR(S_OK, lib_.CreateWmvProfile(&v, &a, u"n", u"d", &p, 3));
  std::vector<ASF_PROFILE_STREAM_INFO> info;
  ASSERT_HR(S_OK, lib_.DescribeProfileStreams(p, info));
  ASSERT_EQ(2u, info.size());
  EXPECT_EQ(1u, info[0].dwStreamType);
  EXPECT_EQ(320u, info[0].dwParam1);
  EXPECT_EQ(240u, info[0].dwParam2);
  // The rate is worked out from the picture, 320 * 240 pixels of 16 bits at 30 fps = 36864000
  // bit/s; the 1000000 from VideoSettings is not used for a raw stream.
  EXPECT_EQ(320u * 240 * 16 * 30, info[0].dwParam3);
  EXPECT_EQ(2u, info[1].dwStreamType);
  EXPECT_EQ(48000u, info[1].dwParam1);
  EXPECT_EQ(16u, info[1].dwParam2);
  EXPECT_EQ(2u, info[1].dwParam3);
  // A stereo sample of 16 bits takes 4 bytes, so 48000 * 4 * 8 = 1536000 bit/s.
  EXPECT_EQ(48000u * 4 * 8, info[1].dwParam4);
  CComPtr<IWMStreamConfig> s;
  ASSERT_HR(S_OK, p->GetStream(0, &s));
  std::vector<BYTE> block = StreamMediaType(s);
  // Checked with ASSERT because the cast below would read past the end of an empty block.
  ASSERT_GE(block.size(), sizeof(WM_MEDIA_TYPE));
  EXPECT_EQ(MEDIASUBTYPE_YUY2, reinterpret_cast<WM_MEDIA_TYPE*>(block.data())->subtype);
}

}  // namespace
}  // namespace msproftest
