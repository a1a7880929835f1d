// Codec information: the default catalogue, enumeration settings per major
// type and codec, codec properties, format media types and descriptions,
// and a catalogue file in the runtime root.
#include <cstring>

#include "amvideo.h"
#include "mmreg.h"
#include "uuids.h"
#include "wm_catalogue.h"
#include "wm_runtime.h"

using namespace wmtest;

namespace {

// Switches VBR first and sets the number of passes only when VBR is on, so passes is ignored for
// constant rate. The first failure is returned. The setting stays in the codec info object and
// decides what later format calls list, so tests call this before they count or fetch formats.
HRESULT set_mode(IWMCodecInfo3* ci, REFGUID type, DWORD codec, BOOL vbr, DWORD passes) {
  HRESULT hr = ci->SetCodecEnumerationSetting(type, codec, g_wszVBREnabled, WMT_TYPE_BOOL,
                                              reinterpret_cast<const BYTE*>(&vbr), 4);
  if (FAILED(hr) || !vbr) return hr;
  return ci->SetCodecEnumerationSetting(type, codec, g_wszNumPasses, WMT_TYPE_DWORD,
                                        reinterpret_cast<const BYTE*>(&passes), 4);
}

DWORD format_count(IWMCodecInfo3* ci, REFGUID type, DWORD codec) {
  // Starts at a value that cannot be taken for an empty list if the call leaves it unset.
  DWORD n = 0xFFFFFFFF;
  EXPECT_HR(S_OK, ci->GetCodecFormatCount(type, codec, &n));
  return n;
}

// The count passed along is in characters and includes the ending zero.
std::u16string codec_name(IWMCodecInfo3* ci, REFGUID type, DWORD codec) {
  return two_call<DWORD>([&](WCHAR* b, DWORD* n) { return ci->GetCodecName(type, codec, b, n); });
}

std::u16string format_desc(IWMCodecInfo3* ci, REFGUID type, DWORD codec, DWORD index) {
  // The null argument is where the format's configuration would be handed out; only the text is
  // wanted here.
  return two_call<DWORD>(
      [&](WCHAR* b, DWORD* n) { return ci->GetCodecFormatDesc(type, codec, index, nullptr, b, n); });
}

std::vector<BYTE> format_block(IWMCodecInfo3* ci, REFGUID type, DWORD codec, DWORD index) {
  CComPtr<IWMStreamConfig> c;
  // A refused format gives an empty block, which callers notice when as_media_type or wave finds
  // nothing in it.
  if (FAILED(ci->GetCodecFormat(type, codec, index, &c))) return {};
  return media_type_block(c);
}

// Checks the format type and the length before the cast and gives null if either does not fit. The
// result belongs to the block passed in, so callers keep the block in a variable while they use
// it.
const WAVEFORMATEX* wave(const std::vector<BYTE>& block) {
  const WM_MEDIA_TYPE* mt = as_media_type(block);
  return mt && mt->formattype == FORMAT_WaveFormatEx && mt->cbFormat >= sizeof(WAVEFORMATEX)
             ? reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)
             : nullptr;
}

// The order of the codecs matters as well as their names, since the tests below address them by
// index: audio 1 is WMA V2 and video 1 is WMV8.
TEST(WmCodecInfo, DefaultCodecsAndTheirNames) {
  CComPtr<IWMCodecInfo3> ci = codec_info();
  ASSERT_TRUE(ci);
  DWORD n = 0;
  ASSERT_HR(S_OK, ci->GetCodecInfoCount(MEDIATYPE_Video, &n));
  ASSERT_EQ(3u, n);
  ASSERT_HR(S_OK, ci->GetCodecInfoCount(MEDIATYPE_Audio, &n));
  ASSERT_EQ(2u, n);
  // A major type without codec support is an error, not a count of 0.
  EXPECT_HR(E_INVALIDARG, ci->GetCodecInfoCount(WMMEDIATYPE_Script, &n));
  EXPECT_EQ(u"Windows Media Video 7", codec_name(ci, MEDIATYPE_Video, 0));
  EXPECT_EQ(u"Windows Media Video 8", codec_name(ci, MEDIATYPE_Video, 1));
  EXPECT_EQ(u"Windows Media Video 9", codec_name(ci, MEDIATYPE_Video, 2));
  EXPECT_EQ(u"Windows Media Audio V1", codec_name(ci, MEDIATYPE_Audio, 0));
  EXPECT_EQ(u"Windows Media Audio V2", codec_name(ci, MEDIATYPE_Audio, 1));
  DWORD cch = 0;
  // Two audio codecs have indexes 0 and 1, so 2 is the first one refused.
  EXPECT_HR(E_INVALIDARG, ci->GetCodecName(MEDIATYPE_Audio, 2, nullptr, &cch));
  WCHAR small[4];
  cch = 4;
  // The count goes in as the room available and comes back as the room needed: 22 characters of
  // "Windows Media Audio V2" and the ending zero make 23.
  EXPECT_HR(ASF_E_BUFFERTOOSMALL, ci->GetCodecName(MEDIATYPE_Audio, 1, small, &cch));
  EXPECT_EQ(23u, cch);
}

TEST(WmCodecInfo, EnumerationModesSelectTheFormats) {
  CComPtr<IWMCodecInfo3> ci = codec_info();
  // WMA V1 has no VBR setting: refused with VBR on and off alike, and it
  // lists its constant-rate formats.
  EXPECT_HR(NS_E_UNSUPPORTED_PROPERTY, set_mode(ci, MEDIATYPE_Audio, 0, FALSE, 0));
  EXPECT_HR(NS_E_UNSUPPORTED_PROPERTY, set_mode(ci, MEDIATYPE_Audio, 0, TRUE, 1));
  DWORD wma1 = format_count(ci, MEDIATYPE_Audio, 0);
  EXPECT_GE(wma1, 2u);

  // WMA V2: the three modes list different formats.
  ASSERT_HR(S_OK, set_mode(ci, MEDIATYPE_Audio, 1, FALSE, 0));
  DWORD cbr = format_count(ci, MEDIATYPE_Audio, 1);
  ASSERT_HR(S_OK, set_mode(ci, MEDIATYPE_Audio, 1, TRUE, 1));
  DWORD one = format_count(ci, MEDIATYPE_Audio, 1);
  // The description names the mode, which shows that the list was really switched and not just a
  // different length.
  EXPECT_NE(std::u16string::npos, format_desc(ci, MEDIATYPE_Audio, 1, 0).find(u"1-pass VBR"));
  ASSERT_HR(S_OK, set_mode(ci, MEDIATYPE_Audio, 1, TRUE, 2));
  DWORD two = format_count(ci, MEDIATYPE_Audio, 1);
  EXPECT_NE(std::u16string::npos, format_desc(ci, MEDIATYPE_Audio, 1, 0).find(u"2-pass VBR"));
  EXPECT_GE(cbr, 8u);
  EXPECT_GE(one, 1u);
  EXPECT_GE(two, 1u);
  EXPECT_NE(cbr, one);

  // The setting reads back and is kept per major type and codec: video
  // codec 1 (WMV8) is still in constant-rate mode.
  BOOL vbr = 0;
  // The size goes in as the room in the buffer. Both settings take four bytes, a BOOL and a DWORD.
  DWORD passes = 0, cb = 4;
  WMT_ATTR_DATATYPE t{};
  ASSERT_HR(S_OK, ci->GetCodecEnumerationSetting(MEDIATYPE_Audio, 1, g_wszVBREnabled, &t,
                                                 reinterpret_cast<BYTE*>(&vbr), &cb));
  EXPECT_EQ(WMT_TYPE_BOOL, t);
  // Two-pass VBR was the last mode set, so VBR reads as on and the passes as 2.
  EXPECT_TRUE(vbr);
  ASSERT_HR(S_OK, ci->GetCodecEnumerationSetting(MEDIATYPE_Audio, 1, g_wszNumPasses, &t,
                                                 reinterpret_cast<BYTE*>(&passes), &cb));
  EXPECT_EQ(2u, passes);
  cb = 4;
  ASSERT_HR(S_OK, ci->GetCodecEnumerationSetting(MEDIATYPE_Video, 1, g_wszVBREnabled, &t,
                                                 reinterpret_cast<BYTE*>(&vbr), &cb));
  // The variable still held TRUE from the audio codec, so a false value shows that the call wrote
  // it.
  EXPECT_FALSE(vbr);

  // WMV7 has no VBR setting, WMV8 has; both list at least two formats.
  EXPECT_HR(NS_E_UNSUPPORTED_PROPERTY, set_mode(ci, MEDIATYPE_Video, 0, FALSE, 0));
  // This leaves WMV8 in two-pass mode, so its count below is for that list, while WMV7 is counted
  // at constant rate.
  EXPECT_HR(S_OK, set_mode(ci, MEDIATYPE_Video, 1, TRUE, 2));
  EXPECT_GE(format_count(ci, MEDIATYPE_Video, 0), 2u);
  EXPECT_GE(format_count(ci, MEDIATYPE_Video, 1), 2u);

  // Wrong types and values are refused.
  DWORD three = 3;
  // One and two passes are accepted above; three has the right type but is out of range.
  EXPECT_HR(E_INVALIDARG, ci->SetCodecEnumerationSetting(MEDIATYPE_Audio, 1, g_wszNumPasses, WMT_TYPE_DWORD,
                                                         reinterpret_cast<const BYTE*>(&three), 4));
  // VBR is a BOOL setting, so a DWORD is refused although it is also four bytes long.
  EXPECT_HR(E_INVALIDARG, ci->SetCodecEnumerationSetting(MEDIATYPE_Audio, 1, g_wszVBREnabled, WMT_TYPE_DWORD,
                                                         reinterpret_cast<const BYTE*>(&three), 4));
  // An unknown name has its own error, different from a bad value for a known one.
  EXPECT_HR(NS_E_UNSUPPORTED_PROPERTY, ci->SetCodecEnumerationSetting(MEDIATYPE_Audio, 1, u"_OTHER",
                                                                      WMT_TYPE_DWORD,
                                                                      reinterpret_cast<const BYTE*>(&three), 4));
  EXPECT_HR(E_INVALIDARG, set_mode(ci, MEDIATYPE_Audio, 5, FALSE, 0));
  DWORD n = 0;
  EXPECT_HR(E_INVALIDARG, ci->GetCodecFormatCount(MEDIATYPE_Audio, 5, &n));
}

// Goes through every constant-rate format of WMA V2 and compares three views of it: the media
// type, the stream configuration's bit rate and the description.
TEST(WmCodecInfo, AudioFormatsAreWaveFormatsTheEncoderAccepts) {
  CComPtr<IWMCodecInfo3> ci = codec_info();
  ASSERT_HR(S_OK, set_mode(ci, MEDIATYPE_Audio, 1, FALSE, 0));
  DWORD n = format_count(ci, MEDIATYPE_Audio, 1);
  bool found_44k_128 = false;
  for (DWORD i = 0; i < n; ++i) {
    std::vector<BYTE> block = format_block(ci, MEDIATYPE_Audio, 1, i);
    const WM_MEDIA_TYPE* mt = as_media_type(block);
    ASSERT_TRUE(mt) << i;
    EXPECT_TRUE(mt->majortype == MEDIATYPE_Audio);
    GUID sub = MEDIASUBTYPE_PCM;
    // Wave subtypes share all of the PCM GUID except Data1, which holds the format tag.
    sub.Data1 = WAVE_FORMAT_WMAUDIO2;
    EXPECT_TRUE(mt->subtype == sub);
    const WAVEFORMATEX* w = wave(block);
    ASSERT_TRUE(w) << i;
    EXPECT_EQ(WAVE_FORMAT_WMAUDIO2, w->wFormatTag);
    EXPECT_EQ(sizeof(WAVEFORMATEX) + w->cbSize, mt->cbFormat) << "extra bytes follow the wave format";
    EXPECT_EQ(10, w->cbSize) << "the wmav2 encoder's extra bytes";
    EXPECT_GT(w->nBlockAlign, 0);
    EXPECT_EQ(w->nBlockAlign, mt->lSampleSize);
    CComPtr<IWMStreamConfig> c;
    ASSERT_HR(S_OK, ci->GetCodecFormat(MEDIATYPE_Audio, 1, i, &c));
    DWORD rate = 0;
    c->GetBitrate(&rate);
    // The wave format counts bytes and the configuration bits, so 16000 bytes a second must be
    // reported as 128000.
    EXPECT_EQ(w->nAvgBytesPerSec * 8, rate);
    std::u16string desc = format_desc(ci, MEDIATYPE_Audio, 1, i);
    EXPECT_NE(std::u16string::npos, desc.find(u"CBR")) << i;
    // This well-known format pins the exact wording, in which 44100 Hz is written as 44 kHz.
    if (w->nSamplesPerSec == 44100 && w->nChannels == 2 && w->wBitsPerSample == 16 && rate == 128000) {
      found_44k_128 = true;
      EXPECT_EQ(u"128 kbps, 44 kHz, stereo CBR", desc);
    }
  }
  // The wording is compared only if the format turns up in the loop, so its absence has to fail
  // here.
  EXPECT_TRUE(found_44k_128);
  CComPtr<IWMStreamConfig> c;
  // The count itself is the first index past the list.
  EXPECT_HR(E_INVALIDARG, ci->GetCodecFormat(MEDIATYPE_Audio, 1, n, &c));
  // A description call can hand out the format's configuration too.
  DWORD cch = 0;
  // With no text buffer the call reports the length needed and still hands out the configuration.
  // A length above 1 means there is more than the ending zero.
  ASSERT_HR(S_OK, ci->GetCodecFormatDesc(MEDIATYPE_Audio, 1, 0, &c, nullptr, &cch));
  EXPECT_TRUE(c);
  EXPECT_GT(cch, 1u);
}

TEST(WmCodecInfo, VideoFormatsAndCodecProperties) {
  CComPtr<IWMCodecInfo3> ci = codec_info();
  // In the order of the codec indexes: WMV7 uses WMV1 and WMV8 uses WMV2.
  const DWORD fourcc[] = {MAKEFOURCC('W', 'M', 'V', '1'), MAKEFOURCC('W', 'M', 'V', '2')};
  for (DWORD codec = 0; codec < 2; ++codec) {
    for (DWORD index = 0; index < 2; ++index) {
      std::vector<BYTE> block = format_block(ci, MEDIATYPE_Video, codec, index);
      const WM_MEDIA_TYPE* mt = as_media_type(block);
      ASSERT_TRUE(mt);
      EXPECT_TRUE(mt->majortype == MEDIATYPE_Video);
      // A video subtype carries its FOURCC in Data1, and the bitmap header has to repeat it.
      EXPECT_EQ(fourcc[codec], mt->subtype.Data1);
      ASSERT_TRUE(mt->formattype == FORMAT_VideoInfo);
      // The size must be exactly that of the header, with nothing after it, and is checked before
      // the cast.
      ASSERT_EQ(sizeof(VIDEOINFOHEADER), mt->cbFormat);
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
      EXPECT_EQ(fourcc[codec], vih->bmiHeader.biCompression);
      EXPECT_GT(vih->bmiHeader.biWidth, 0);
      EXPECT_EQ(vih->rcSource.right, vih->bmiHeader.biWidth);
      // The time is in units of 100 ns, so 30 frames a second give 10000000 / 30 = 333333.
      EXPECT_EQ(333333, vih->AvgTimePerFrame);
      EXPECT_GT(vih->dwBitRate, 0u);
    }
    // Complexity per codec for offline and live encoding.
    for (const char16_t* name : {g_wszComplexityOffline, g_wszComplexityLive}) {
      WMT_ATTR_DATATYPE t{};
      // 99 is outside the range checked below, so a value that was never written fails.
      DWORD v = 99, cb = 0;
      // The first call has no buffer and only gives the type and size; the second passes that size
      // back to get the value.
      ASSERT_HR(S_OK, ci->GetCodecProp(MEDIATYPE_Video, codec, name, &t, nullptr, &cb));
      EXPECT_EQ(WMT_TYPE_DWORD, t);
      ASSERT_EQ(4u, cb);
      ASSERT_HR(S_OK, ci->GetCodecProp(MEDIATYPE_Video, codec, name, &t, reinterpret_cast<BYTE*>(&v), &cb));
      EXPECT_LE(v, 4u);
    }
  }
  WMT_ATTR_DATATYPE t{};
  DWORD v = 0, cb = 4;
  // The properties agree with the enumeration settings: WMV7, which refuses the VBR setting, has
  // no VBR property, and WMV8 has one.
  EXPECT_HR(NS_E_UNSUPPORTED_PROPERTY,
            ci->GetCodecProp(MEDIATYPE_Video, 0, g_wszVBREnabled, &t, reinterpret_cast<BYTE*>(&v), &cb));
  EXPECT_HR(S_OK, ci->GetCodecProp(MEDIATYPE_Video, 1, g_wszVBREnabled, &t, reinterpret_cast<BYTE*>(&v), &cb));
  EXPECT_HR(NS_E_UNSUPPORTED_PROPERTY,
            ci->GetCodecProp(MEDIATYPE_Audio, 1, g_wszComplexityLive, &t, reinterpret_cast<BYTE*>(&v), &cb));
}

// The base class gives each test a runtime root in root_. The tests put the catalogue file there
// first and call codec_info() afterwards, so the object can take it into account.
class WmCatalogueFile : public velktest::RootTest {};

TEST_F(WmCatalogueFile, GivesCodecsAnyNamesAndCounts) {
  velktest::WmCatalogue cat;
  // The first number after the VBR flag is the offline complexity, read back below as 3. The
  // second row of formats is the 800 pixel wide one fetched at the end.
  velktest::WmVideoCodec screen{"Windows Media Video 9 Screen", "MSS2", false, 3, 1, {{640, 480, 15, 500}, {800, 600, 15, 800}}};
  velktest::WmVideoCodec wmv9{"Windows Media Video 9", "WMV3", true, 4, 2, {{320, 240, 30, 300}, {640, 480, 30, 1000}}};
  cat.video = {screen, wmv9};
  // The empty string is the encoder's name. Two formats are made, at 16000 Hz.
  velktest::WmAudioCodec voice{"Windows Media Audio 9 Voice", 0xA, "", false, velktest::wm_audio_formats(2, 8, 4, 16000), {}, {}};
  // The three lists are for constant rate, one pass and two passes. This codec and the next share
  // a format tag and an encoder, so only the index and the name tell them apart.
  velktest::WmAudioCodec wma91{"Windows Media Audio 9.1", 0x161, "wmav2", true, velktest::wm_audio_formats(10),
                               velktest::wm_audio_formats(5, 64), velktest::wm_audio_formats(5, 96)};
  velktest::WmAudioCodec wma92{"Windows Media Audio 9.2", 0x161, "wmav2", false, velktest::wm_audio_formats(1), {}, {}};
  cat.audio = {voice, wma91, wma92};
  ASSERT_TRUE(velktest::write_wm_catalogue(root_.path(), cat));

  CComPtr<IWMCodecInfo3> ci = codec_info();
  ASSERT_TRUE(ci);
  DWORD n = 0;
  ASSERT_HR(S_OK, ci->GetCodecInfoCount(MEDIATYPE_Video, &n));
  // The file replaces the default codecs and does not add to them: two video codecs are listed,
  // not five.
  ASSERT_EQ(2u, n);
  EXPECT_EQ(u"Windows Media Video 9 Screen", codec_name(ci, MEDIATYPE_Video, 0));
  EXPECT_EQ(u"Windows Media Video 9", codec_name(ci, MEDIATYPE_Video, 1));
  ASSERT_HR(S_OK, ci->GetCodecInfoCount(MEDIATYPE_Audio, &n));
  ASSERT_EQ(3u, n);
  EXPECT_EQ(u"Windows Media Audio 9 Voice", codec_name(ci, MEDIATYPE_Audio, 0));
  EXPECT_EQ(u"Windows Media Audio 9.1", codec_name(ci, MEDIATYPE_Audio, 1));
  EXPECT_EQ(u"Windows Media Audio 9.2", codec_name(ci, MEDIATYPE_Audio, 2));

  struct ModeCount {
    BOOL vbr;
    DWORD passes;
    DWORD count;
  };
  // Both VBR lists have five formats, so the counts alone cannot tell one pass from two; the
  // format fetched after the loop does that.
  for (const ModeCount& mc : {ModeCount{FALSE, 0, 10}, ModeCount{TRUE, 1, 5}, ModeCount{TRUE, 2, 5}}) {
    ASSERT_HR(S_OK, set_mode(ci, MEDIATYPE_Audio, 1, mc.vbr, mc.passes));
    EXPECT_EQ(mc.count, format_count(ci, MEDIATYPE_Audio, 1)) << mc.vbr << "/" << mc.passes;
  }
  // Format 4 of the two-pass list: 96 + 4 * 8 kbps.
  const WAVEFORMATEX* w = nullptr;
  // Relies on the loop having ended in two-pass mode. The one-pass list starts at 64 kbps, so its
  // format 4 would be 96 kbps and not 128.
  std::vector<BYTE> block = format_block(ci, MEDIATYPE_Audio, 1, 4);
  w = wave(block);
  ASSERT_TRUE(w);
  EXPECT_EQ(128000u / 8, w->nAvgBytesPerSec);
  EXPECT_EQ(u"128 kbps, 44 kHz, stereo 2-pass VBR", format_desc(ci, MEDIATYPE_Audio, 1, 4));

  // Without VBR in the catalogue even switching it off is refused, and the single constant-rate
  // format is still listed.
  EXPECT_HR(NS_E_UNSUPPORTED_PROPERTY, set_mode(ci, MEDIATYPE_Audio, 2, FALSE, 0));
  EXPECT_EQ(1u, format_count(ci, MEDIATYPE_Audio, 2));
  // The voice codec has no encoder: a wave format with no extra bytes.
  block = format_block(ci, MEDIATYPE_Audio, 0, 1);
  w = wave(block);
  ASSERT_TRUE(w);
  EXPECT_EQ(0xA, w->wFormatTag);
  EXPECT_EQ(0, w->cbSize);
  EXPECT_EQ(16000u, w->nSamplesPerSec);

  // Video: the file's complexity values and formats.
  DWORD cx = 0, cb = 4;
  WMT_ATTR_DATATYPE t{};
  ASSERT_HR(S_OK, ci->GetCodecProp(MEDIATYPE_Video, 0, g_wszComplexityOffline, &t, reinterpret_cast<BYTE*>(&cx), &cb));
  EXPECT_EQ(3u, cx);
  block = format_block(ci, MEDIATYPE_Video, 0, 1);
  ASSERT_TRUE(as_media_type(block));
  EXPECT_EQ(MAKEFOURCC('M', 'S', 'S', '2'), as_media_type(block)->subtype.Data1);
  EXPECT_EQ(800, reinterpret_cast<const VIDEOINFOHEADER*>(as_media_type(block)->pbFormat)->bmiHeader.biWidth);
}

TEST_F(WmCatalogueFile, NoCodecsOfAType) {
  velktest::WmCatalogue cat;
  // An empty audio list would not by itself say whether to keep the defaults; this flag asks for
  // no audio codecs at all.
  cat.replace_audio = true;
  ASSERT_TRUE(velktest::write_wm_catalogue(root_.path(), cat));
  CComPtr<IWMCodecInfo3> ci = codec_info();
  // Starts above 0, so the zero below must come from the call.
  DWORD n = 9;
  ASSERT_HR(S_OK, ci->GetCodecInfoCount(MEDIATYPE_Audio, &n));
  EXPECT_EQ(0u, n);
  ASSERT_HR(S_OK, ci->GetCodecInfoCount(MEDIATYPE_Video, &n));
  EXPECT_EQ(3u, n) << "video keeps the default codecs";
}

TEST_F(WmCatalogueFile, DamagedEntriesAreSkipped) {
  velktest::write_file(root_.path() + "/wmcodecs.ini",
                       "[Video]\nCodecs=99999\n[Video0]\nName=V\nFourCC=TOOLONG\nFormats=1x2; x/3/4; 640x480/30/1000;"
                       "0x0/0/0; 99999999999999999999x1/1/1\n"
                       "[Audio]\nCodecs=2\n[Audio0]\nName=A\nEncoder=wmav2\nVBR=7\n"
                       "CBR=44100/0/16/128; 4000000000/2/16/128; 44100/2/16/0; 44100/2; 8000/1/8/4294967295; ;;;\n"
                       "[Audio1]\nEncoder=no-such-encoder\nCBR=44100/2/16/64\n");
  CComPtr<IWMCodecInfo3> ci = codec_info();
  ASSERT_TRUE(ci);
  DWORD n = 0;
  ASSERT_HR(S_OK, ci->GetCodecInfoCount(MEDIATYPE_Video, &n));
  // The file asks for 99999 codecs. Those up to the cap exist even without a section, as the next
  // codec shows.
  EXPECT_EQ(64u, n) << "the codec count is capped";
  // The well-formed rows are listed, the short ones left out.
  EXPECT_EQ(3u, format_count(ci, MEDIATYPE_Video, 0));
  EXPECT_EQ(0u, format_count(ci, MEDIATYPE_Video, 1)) << "a codec without its own section has no formats";
  ASSERT_HR(S_OK, ci->GetCodecInfoCount(MEDIATYPE_Audio, &n));
  ASSERT_EQ(2u, n);
  DWORD count = format_count(ci, MEDIATYPE_Audio, 0);
  // Four rows have all four numbers. 44100/2 is too short, and the empty entries between the
  // semicolons count for nothing.
  EXPECT_EQ(4u, count);
  // The rows kept include zero channels, a zero bit rate and values near the 32-bit limit, and
  // each must still give a media type.
  for (DWORD i = 0; i < count; ++i) EXPECT_FALSE(format_block(ci, MEDIATYPE_Audio, 0, i).empty()) << i;
  // A section without Name= gives an empty name, not an error.
  EXPECT_EQ(u"", codec_name(ci, MEDIATYPE_Audio, 1));
  std::vector<BYTE> block = format_block(ci, MEDIATYPE_Audio, 1, 0);
  ASSERT_TRUE(wave(block));
  EXPECT_EQ(0, wave(block)->cbSize) << "an unknown encoder gives no extra bytes";
}

}  // namespace
