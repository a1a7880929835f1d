// The H.264 decoder: ffmpeg-made H.264 (with B-frames) fed one access
// unit per sample, its pictures compared with ffmpeg's own decode frame
// by frame, under every input format block the callers give; the output
// type order the hardware-decoding setting decides; damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "avref.h"
#include "dvdmedia.h"
#include "graph_runner.h"
#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "velk_h264dec.h"
#include "velk_outside_renderers.h"

namespace {

namespace vt = velk::dstest;

constexpr LONG kWidth = 176;
constexpr LONG kHeight = 144;
// UNITS is the number of 100 ns ticks in a second, 10,000,000, so one frame at 25 fps lasts
// 400,000. The size and rate are written out again in TheClip's ffmpeg command, and both places
// must change together.
constexpr REFERENCE_TIME kFrameTime = UNITS / 25;

// units[i] and pts[i] belong together in decode order, while yuy2[i] and nv12[i] are in display
// order. With B-frames the two orders differ, so an index must not be carried from one pair to the
// other without sorting. ok stays false if ffmpeg fails or a count is off.
struct Clip {
  bool ok = false;
  std::vector<std::vector<uint8_t>> units;  // Annex B access units, decode order
  std::vector<REFERENCE_TIME> pts;           // their presentation times
  std::vector<std::string> yuy2;             // ffmpeg's decode, per picture
  std::vector<std::string> nv12;
  std::vector<uint8_t> sps, pps;
};

// Splits an Annex B stream at its access unit delimiters.
std::vector<std::vector<uint8_t>> SplitAtDelimiters(const std::vector<uint8_t>& b) {
  // A unit begins at the start code before a NAL of type 9, the access unit delimiter. If a zero
  // byte precedes the three-byte code, the start moves back over it: in 00 00 00 01 09 the match
  // is at 1 and the unit starts at 0. Bytes before the first delimiter are dropped, and a stream
  // without delimiters gives no units.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < b.size(); i++)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1f) == 9) starts.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); k++) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
    units.emplace_back(b.begin() + starts[k], b.begin() + end);
  }
  return units;
}

// The NAL units of an Annex B buffer (without start codes).
std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& b) {
  std::vector<std::vector<uint8_t>> nals;
  // npos means that no start code has been met yet, so bytes before the first one never become a
  // NAL.
  size_t i = 0, start = std::string::npos;
  while (i + 3 <= b.size()) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      if (start != std::string::npos) {
        // Zeros before the next start code are either its own fourth byte or padding. A NAL unit
        // cannot end in a zero byte, so trimming them loses no data.
        size_t end = i;
        while (end > start && b[end - 1] == 0) end--;
        nals.emplace_back(b.begin() + start, b.begin() + end);
      }
      i += 3;
      start = i;
    } else {
      i++;
    }
  }
  // The last NAL has no start code after it and takes the rest of the buffer. A start code at the
  // very end adds nothing.
  if (start != std::string::npos && start < b.size()) nals.emplace_back(b.begin() + start, b.end());
  return nals;
}

// The clip is made on the first call and shared by the later ones, so ffmpeg runs once per
// process. Tests that need the clip assert ok first, because after a failure the vectors may be
// empty or of unequal length.
const Clip& TheClip() {
  static Clip c = [] {
    Clip c;
    const std::string dir = avref::ScratchDir();
    const std::string mp4 = dir + "/clip.mp4", es = dir + "/clip.h264";
    // aud=1 writes the delimiters that SplitAtDelimiters cuts at, and -bf 2 allows B-frames, which
    // make decode and display order differ. The second command copies the same coded pictures out
    // of the MP4 as Annex B without encoding again.
    if (!avref::Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 15 -c:v libx264 -preset fast -bf 2 "
                       "-g 8 -x264-params aud=1 -pix_fmt yuv420p " + mp4) ||
        !avref::Ffmpeg("-i " + mp4 + " -c copy -bsf:v h264_mp4toannexb -f h264 " + es))
      return c;
    c.units = SplitAtDelimiters(avref::ReadBytes(es));
    // The times come from the MP4 because a raw H.264 stream carries no container timestamps.
    // Seconds become 100 ns ticks, so 0.04 becomes 400,000, and rounding keeps floating-point
    // error from shifting a time by one tick.
    for (double t : velktest::PacketTimes(mp4, "v")) c.pts.push_back(std::llround(t * UNITS));
    // passthrough keeps ffmpeg from repeating or dropping pictures to hold a constant rate, so
    // each decoded picture has exactly one checksum.
    c.yuy2 = avref::FrameMd5("-i " + es, "-pix_fmt yuyv422 -fps_mode passthrough");
    c.nv12 = avref::FrameMd5("-i " + es, "-pix_fmt nv12 -fps_mode passthrough");
    for (const auto& unit : c.units)
      for (const auto& nal : NalUnits(unit)) {
        // NAL type 7 is a sequence parameter set and type 8 a picture parameter set. The first of
        // each is kept for the format block that InputType builds for length-prefixed input.
        if ((nal[0] & 0x1f) == 7 && c.sps.empty()) c.sps = nal;
        if ((nal[0] & 0x1f) == 8 && c.pps.empty()) c.pps = nal;
      }
    // All four lists must have one entry for each of the 15 frames, since the tests index them
    // side by side.
    c.ok = c.units.size() == 15 && c.pts.size() == 15 && c.yuy2.size() == 15 && c.nv12.size() == 15 &&
           !c.sps.empty() && !c.pps.empty();
    return c;
  }();
  return c;
}

// Writes the low `bytes` bytes of v, highest first: 300 in four bytes becomes 00 00 01 2C. Higher
// bits are lost, so the value must fit.
void PutBig(std::vector<uint8_t>* out, size_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out->push_back(uint8_t(v >> (8 * i)));
}

// Input types, as the demultiplexers and the data relay give them.
enum class Form { VideoInfo2, Mpeg2Sequence, NoFormat, LengthPrefixed };

CMediaType InputType(Form form) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264);
  // With no format block the decoder is not told the size or rate when it connects, which is why
  // the test expects a new media type on the first picture.
  if (form == Form::NoFormat) return mt;
  // An MPEG-2 sequence header, as the capture card's demultiplexer pin has.
  if (form == Form::Mpeg2Sequence) return avref::CardVideoType(kWidth, kHeight, kFrameTime);
  std::vector<uint8_t> seq;
  if (form == Form::LengthPrefixed) {
    for (const auto* ps : {&TheClip().sps, &TheClip().pps}) {
      // The parameter sets carry two-byte lengths here, unlike the four-byte lengths that
      // ToLengthPrefixed puts before the NAL units in the samples.
      PutBig(&seq, ps->size(), 2);
      seq.insert(seq.end(), ps->begin(), ps->end());
    }
  }
  bool v2 = form == Form::VideoInfo2;
  // The MPEG-2 block is measured from the offset of its trailing array, so the parameter sets lie
  // inside the allocation with four zeroed bytes behind them.
  size_t cb = v2 ? sizeof(VIDEOINFOHEADER2) : offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seq.size() + 4;
  BYTE* p = mt.AllocFormatBuffer(ULONG(cb));
  memset(p, 0, cb);
  // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so the same assignments fill the common fields
  // of either block.
  auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(p);
  v->rcSource = RECT{0, 0, kWidth, kHeight};
  v->AvgTimePerFrame = kFrameTime;
  // 11:9 is 176:144 reduced by 16, which means square pixels. HardwareSettingOrdersTheOutputTypes
  // looks for the 11 again in the decoder's output type.
  v->dwPictAspectRatioX = 11;
  v->dwPictAspectRatioY = 9;
  v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v->bmiHeader.biWidth = kWidth;
  v->bmiHeader.biHeight = kHeight;
  mt.SetFormatType(v2 ? &FORMAT_VideoInfo2 : &FORMAT_MPEG2Video);
  if (!v2) {
    auto* m = reinterpret_cast<MPEG2VIDEOINFO*>(p);
    m->cbSequenceHeader = DWORD(seq.size());
    // For length-prefixed H.264 this field holds the size in bytes of each NAL length, so it must
    // agree with the 4 passed to PutBig in ToLengthPrefixed.
    m->dwFlags = 4;
    memcpy(m->dwSequenceHeader, seq.data(), seq.size());
  }
  return mt;
}

// Replaces each start code with the NAL's length in four big-endian bytes. Splitting first also
// drops the zeros between NAL units, which would otherwise be counted in a length.
std::vector<uint8_t> ToLengthPrefixed(const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> out;
  for (const auto& nal : NalUnits(unit)) {
    PutBig(&out, nal.size(), 4);
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

// Items stay in decode order and carry their own presentation times, so start times can step
// backwards from one sample to the next. Only the first is marked as a sync point, although -g 8
// puts another key frame later in the clip.
std::vector<vt::ScriptItem> Script(Form form) {
  std::vector<vt::ScriptItem> items;
  const Clip& c = TheClip();
  for (size_t i = 0; i < c.units.size(); i++) {
    vt::ScriptItem it;
    it.data = form == Form::LengthPrefixed ? ToLengthPrefixed(c.units[i]) : c.units[i];
    it.start = c.pts[i];
    it.stop = c.pts[i] + kFrameTime;
    it.sync_point = i == 0;
    items.push_back(std::move(it));
  }
  return items;
}

// The result points into mt's format block and is valid only as long as mt is. Another format
// type, or a block too short for its header, gives null.
const BITMAPINFOHEADER* Bitmap(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

class H264DecoderTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    // The module has to be registered before CoCreateInstance can find the class.
    ASSERT_TRUE(velktest::register_module("velkh264dec"));
    ASSERT_EQ(CoCreateInstance(CLSID_VelkH264Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&decoder)),
              S_OK);
    ASSERT_EQ(decoder->QueryInterface(IID_IVelkH264DecoderSetting, reinterpret_cast<void**>(&setting)), S_OK);
  }

  // The first media type the decoder's output pin enumerates.
  CMediaType FirstOutputType() {
    // FindFreePin serves while the output is unconnected. Once a renderer is attached there is no
    // free output pin, and the pin is looked up by its name instead. On failure the caller gets an
    // empty media type.
    CComPtr<IPin> out = vt::FindFreePin(decoder, PINDIR_OUTPUT);
    if (!out) decoder->FindPin(u"Out", &out);
    CComPtr<IEnumMediaTypes> e;
    CMediaType mt;
    if (!out || FAILED(out->EnumMediaTypes(&e))) return mt;
    AM_MEDIA_TYPE* p = nullptr;
    if (e->Next(1, &p, nullptr) == S_OK) {
      // The assignment copies the format block too, so the enumerator's own allocation can be
      // freed straight after.
      mt = *p;
      DeleteMediaType(p);
    }
    return mt;
  }

  // Decodes the clip through a graph into a sink accepting `accept`.
  std::vector<vt::ReceivedSample> Decode(const CMediaType& input, std::vector<vt::ScriptItem> script,
                                         const CMediaType& accept) {
    // The graph lives only for this call, while the decoder belongs to the fixture and can be used
    // in another graph afterwards. The expectations do not stop the test, so callers check the
    // number of samples before indexing them.
    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(input, 4, 1 << 20));
    src->SetScript(std::move(script));
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(accept));
    EXPECT_EQ(runner.Chain({src, decoder, sink}), S_OK);
    EXPECT_EQ(runner.RunToEnd(20000), S_OK);
    return sink->Samples();
  }

  // Both pointers refer to the same decoder object, so a value set through `setting` affects the
  // graphs that `decoder` is put into.
  CComPtr<IBaseFilter> decoder;
  CComPtr<IVelkH264DecoderSetting> setting;
};

// Turns decode order into display order: times 0, 1200000, 400000 become 0, 400000, 1200000. It
// sorts a copy, as the shared clip must keep its pairing with units.
std::vector<REFERENCE_TIME> SortedPts() {
  std::vector<REFERENCE_TIME> pts = TheClip().pts;
  std::sort(pts.begin(), pts.end());
  return pts;
}

}  // namespace

TEST_F(H264DecoderTest, PicturesMatchFfmpegForEveryInputFormat) {
  ASSERT_TRUE(TheClip().ok) << "ffmpeg could not make the clip";
  const struct {
    Form form;
    const char* name;
  } cases[] = {
      {Form::VideoInfo2, "VIDEOINFOHEADER2"},
      {Form::Mpeg2Sequence, "MPEG2VIDEOINFO with an MPEG-2 sequence header"},
      {Form::NoFormat, "no format block"},
      {Form::LengthPrefixed, "length-prefixed NAL units"},
  };
  const std::vector<REFERENCE_TIME> pts = SortedPts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One decoder instance goes through all four graphs, so state left over from one input form
    // would show up in the next case.
    std::vector<vt::ReceivedSample> got =
        Decode(InputType(c.form), Script(c.form), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
    ASSERT_EQ(got.size(), TheClip().yuy2.size());
    for (size_t i = 0; i < got.size(); i++) {
      // YUY2 takes two bytes a pixel, so a picture is 176 * 144 * 2 = 50688 bytes, with no row
      // padding.
      EXPECT_EQ(got[i].data.size(), size_t(kWidth * kHeight * 2)) << i;
      EXPECT_EQ(avref::Md5Hex(got[i].data.data(), got[i].data.size()), TheClip().yuy2[i]) << "picture " << i;
      // Display order, each at its access unit's time.
      EXPECT_EQ(got[i].start, pts[i]) << i;
      EXPECT_EQ(got[i].stop, pts[i] + kFrameTime) << i;
    }
    EXPECT_TRUE(got[0].flags & AM_SAMPLE_SPLICEPOINT);
    EXPECT_TRUE(got[0].flags & AM_SAMPLE_DATADISCONTINUITY);
    if (c.form == Form::NoFormat) {
      // The output started at a default size and announced the real one.
      ASSERT_TRUE(got[0].media_type.has_value());
      const BITMAPINFOHEADER* bmi = Bitmap(*got[0].media_type);
      ASSERT_TRUE(bmi);
      EXPECT_EQ(bmi->biWidth, kWidth);
      EXPECT_EQ(bmi->biHeight, kHeight);
      // No format block gave a rate here, so the decoder has to work out the 400,000 from what it
      // was fed.
      EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(got[0].media_type->pbFormat)->AvgTimePerFrame, kFrameTime);
    } else {
      // The size was known when the pins connected, so the first picture must not announce a type
      // change.
      EXPECT_FALSE(got[0].media_type.has_value());
    }
  }
}

TEST_F(H264DecoderTest, ARunAfterAStopDecodesTheSameAgain) {
  ASSERT_TRUE(TheClip().ok);
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(InputType(Form::VideoInfo2), 4, 1 << 20));
  src->SetScript(Script(Form::VideoInfo2));
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)));
  ASSERT_EQ(runner.Chain({src, decoder, sink}), S_OK);
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    // The count below must cover one run only; pictures kept from the first run would make it 30
    // instead of 15.
    sink->Reset();
    ASSERT_EQ(runner.RunToEnd(20000), S_OK);
    std::vector<vt::ReceivedSample> got = sink->Samples();
    ASSERT_EQ(got.size(), TheClip().yuy2.size());
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_EQ(avref::Md5Hex(got[i].data.data(), got[i].data.size()), TheClip().yuy2[i]) << "picture " << i;
    // The first picture after a restart must again be marked as a break from whatever came before
    // it.
    EXPECT_TRUE(got[0].flags & AM_SAMPLE_DATADISCONTINUITY);
  }
}

TEST_F(H264DecoderTest, Nv12PicturesMatchFfmpeg) {
  ASSERT_TRUE(TheClip().ok);
  // The setting is switched on before the graph is built, so NV12 is already on offer when the
  // decoder meets a sink that asks for it.
  ASSERT_EQ(setting->SetDecoderValue(VELK_H264DEC_SETTING_HW_DECODING, 1), S_OK);
  std::vector<vt::ReceivedSample> got =
      Decode(InputType(Form::VideoInfo2), Script(Form::VideoInfo2), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_NV12));
  ASSERT_EQ(got.size(), TheClip().nv12.size());
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_EQ(avref::Md5Hex(got[i].data.data(), got[i].data.size()), TheClip().nv12[i]) << "picture " << i;
}

TEST_F(H264DecoderTest, HardwareSettingOrdersTheOutputTypes) {
  ASSERT_TRUE(TheClip().ok);
  // Starting from -1 shows that the call really wrote the default 0.
  LONG v = -1;
  EXPECT_EQ(setting->GetDecoderValue(VELK_H264DEC_SETTING_HW_DECODING, &v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(setting->SetDecoderValue(VELK_H264DEC_SETTING_HW_DECODING, 2), E_INVALIDARG);
  EXPECT_EQ(setting->SetDecoderValue(15, 1), E_INVALIDARG);
  EXPECT_EQ(setting->GetDecoderValue(15, &v), E_INVALIDARG);

  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(InputType(Form::VideoInfo2), 4, 1 << 20));
  // No sink is attached yet, so the checks that follow see the types offered by an unconnected
  // output pin.
  ASSERT_EQ(runner.Chain({src, decoder}), S_OK);

  // Off: YUY2 first, in a VIDEOINFOHEADER2 with the picture's size and rate.
  CMediaType first = FirstOutputType();
  EXPECT_EQ(*first.Subtype(), MEDIASUBTYPE_YUY2);
  ASSERT_EQ(*first.FormatType(), FORMAT_VideoInfo2);
  auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(first.Format());
  EXPECT_EQ(v2->bmiHeader.biWidth, kWidth);
  EXPECT_EQ(v2->bmiHeader.biHeight, kHeight);
  EXPECT_EQ(v2->AvgTimePerFrame, kFrameTime);
  EXPECT_EQ(v2->dwPictAspectRatioX, 11u);

  // The new order must show at once, without reconnecting the input.
  ASSERT_EQ(setting->SetDecoderValue(VELK_H264DEC_SETTING_HW_DECODING, 1), S_OK);
  EXPECT_EQ(*FirstOutputType().Subtype(), MEDIASUBTYPE_NV12);

  // Connected, the connected subtype comes first: NV12 only where the
  // renderer takes it; always in a VIDEOINFOHEADER2.
  const struct {
    // GUID_NULL leaves the subtype open, so that sink can take the NV12 offered first. The other
    // sink asks for YUY2, which must then lead the list although the setting is still on.
    const GUID* subtype;
    const GUID* first;
  } renderers[] = {{&GUID_NULL, &MEDIASUBTYPE_NV12}, {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_YUY2}};
  for (const auto& r : renderers) {
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, *r.subtype)));
    ASSERT_EQ(runner.Add(sink, u"Renderer"), S_OK);
    ASSERT_EQ(runner.Connect(decoder, sink), S_OK);
    CMediaType now = FirstOutputType();
    EXPECT_EQ(*now.Subtype(), *r.first);
    EXPECT_EQ(*now.FormatType(), FORMAT_VideoInfo2);
    // Removing the sink breaks its connection and frees the decoder's output pin for the next
    // renderer, and for the unconnected check after the loop.
    ASSERT_EQ(runner.graph()->RemoveFilter(sink), S_OK);
  }
  ASSERT_EQ(setting->SetDecoderValue(VELK_H264DEC_SETTING_HW_DECODING, 0), S_OK);
  EXPECT_EQ(*FirstOutputType().Subtype(), MEDIASUBTYPE_YUY2);
}

TEST_F(H264DecoderTest, RefusesOtherInput) {
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_HEVC)));
  EXPECT_NE(runner.Chain({src, decoder}), S_OK);
}

TEST_F(H264DecoderTest, DamagedInputIsSkippedAndTheStreamEnds) {
  ASSERT_TRUE(TheClip().ok);
  std::vector<vt::ScriptItem> script = Script(Form::VideoInfo2);
  // Noise before the first unit, a unit cut in half, an empty sample and a
  // unit of start codes only.
  vt::ScriptItem noise;
  // The noise comes from arithmetic rather than a random source, so each run feeds the same bytes;
  // i = 1 gives 7919 >> 3 = 989, whose low byte is 0xDD.
  for (int i = 0; i < 3000; i++) noise.data.push_back(uint8_t(i * 7919 >> 3));
  noise.start = 0;
  noise.stop = 1;
  script.insert(script.begin(), noise);
  // The noise now sits at index 0, so index 5 is the clip's fifth unit, units[4]. The later
  // inserts at 8 and 9 fall between units[6] and units[7], so changing the order of these steps
  // would damage other places.
  script[5].data.resize(script[5].data.size() / 2);
  vt::ScriptItem empty;
  script.insert(script.begin() + 8, empty);
  vt::ScriptItem codes;
  codes.data = {0, 0, 1, 0, 0, 1, 0, 0, 0, 1};
  script.insert(script.begin() + 9, codes);
  // Decode itself expects the run to finish with S_OK, which is the check that damaged input does
  // not stall the graph.
  std::vector<vt::ReceivedSample> got =
      Decode(InputType(Form::VideoInfo2), std::move(script), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
  // The pictures before the cut come out intact.
  ASSERT_GE(got.size(), 3u);
  // Only the first picture is compared exactly. Those after the damage may differ or be absent,
  // but each one delivered must still have full size.
  EXPECT_EQ(avref::Md5Hex(got[0].data.data(), got[0].data.size()), TheClip().yuy2[0]);
  for (const auto& s : got) EXPECT_EQ(s.data.size(), size_t(kWidth * kHeight * 2));
}

TEST_F(H264DecoderTest, PlatformRenderersSeeHardwareDecodingWhereTheyTakeNv12) {
  // The renderer probe of the playback library: with hardware decoding on,
  // connect to each renderer and look at the first type; VMR-9 refuses NV12.
  ASSERT_TRUE(velktest::register_module("velkvideo"));
  // The setting makes the platform's VMR-9 refuse NV12, and it is written before any renderer is
  // created.
  velktest::write_file(root_.path() + "/platform.ini", "[Renderers]\nVMR9.Refuse=NV12\n");
  ASSERT_EQ(setting->SetDecoderValue(VELK_H264DEC_SETTING_HW_DECODING, 1), S_OK);
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(InputType(Form::Mpeg2Sequence), 4, 1 << 20));
  ASSERT_EQ(runner.Chain({src, decoder}), S_OK);
  const struct {
    const CLSID* clsid;
    const GUID* first;
  } renderers[] = {{&CLSID_EnhancedVideoRenderer, &MEDIASUBTYPE_NV12},
                   {&CLSID_VideoMixingRenderer9, &MEDIASUBTYPE_YUY2},
                   {&CLSID_VideoRendererDefault, &MEDIASUBTYPE_NV12}};
  for (const auto& r : renderers) {
    CComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(*r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&renderer)),
              S_OK);
    ASSERT_EQ(runner.Add(renderer, u"Renderer"), S_OK);
    ASSERT_EQ(runner.Connect(decoder, renderer), S_OK);
    // VMR-9 turns down the NV12 offered first, so its connection settles on YUY2 and that subtype
    // leads the list.
    EXPECT_EQ(*FirstOutputType().Subtype(), *r.first);
    ASSERT_EQ(runner.graph()->RemoveFilter(renderer), S_OK);
  }
}

TEST_F(H264DecoderTest, PicturesEndInTheOutsideNullRenderer) {
  // The capture card's preview without a window: decoder into the outside
  // null renderer, which takes the first type offered.
  ASSERT_TRUE(TheClip().ok);
  ASSERT_TRUE(velktest::register_module("velkoutrender"));
  CComPtr<IBaseFilter> render;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkNullRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&render)),
            S_OK);
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(InputType(Form::Mpeg2Sequence), 4, 1 << 20));
  src->SetScript(Script(Form::Mpeg2Sequence));
  ASSERT_EQ(runner.Add(render, VELK_OUTSIDE_NULL_RENDER_NAME), S_OK);
  ASSERT_EQ(runner.Chain({src, decoder, render}), S_OK);
  // Hardware decoding is left at its default of off, so YUY2 is offered first and is what this
  // renderer connects with.
  EXPECT_EQ(*FirstOutputType().Subtype(), MEDIASUBTYPE_YUY2);
  // No pictures are collected here; the test asks only that the whole clip runs through to the
  // end.
  EXPECT_EQ(runner.RunToEnd(20000), S_OK);
}
