// DVD subpictures mixed into the decoder's pictures, against ffmpeg's
// dvdsub decoder (with the same palette) through its overlay filter.
#include <gtest/gtest.h>

#include <dvdmedia.h>
#include <uuids.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "probe.h"
#include "testing.h"
#include "vdec_fixture.h"

namespace vdectest {
namespace {

// GTEST_SKIP returns from the function it stands in, so this works only directly in a test body,
// not in a helper that returns a value. The macro expands to two statements, so it needs braces
// under an if. The closing static_assert(true) takes the semicolon written after the call.
#define REQUIRE_CLIP(c)                                                  \
  if ((c).units.empty()) GTEST_SKIP() << "ffmpeg made no " << (c).name; \
  static_assert(true)

// The rectangle: four stripes of 10 lines, pixel values 0 (clear) to 3.
constexpr int kX = 100, kY = 400, kW = 200, kH = 40;
// Red, green and blue as 0xRRGGBB, indexed by the stripe's pixel value. PaletteOption and
// YuvPalette both start from this table, so ffmpeg and the decoder are given the same colours.
const uint32_t kRgb[4] = {0x000000, 0xff0000, 0x00ff00, 0x0000ff};

// One subpicture unit: the stripes run-length coded a line at a time,
// shown at once and hidden after about 11 s.
Bytes StripeUnit() {
  // The format stores the two fields apart: even rows go to top and odd rows to bottom, 20 rows of
  // 2 bytes each, so 40 bytes per field.
  Bytes top, bottom;
  for (int r = 0; r < kH; ++r) {
    // Rows 0 to 9 give 0, rows 10 to 19 give 1, and so on: row 15 is 15 * 4 / 40 = 1, the red
    // stripe.
    const BYTE v = BYTE(r * 4 / kH);
    Bytes& f = r % 2 ? bottom : top;
    f.push_back(0x00);  // a run to the end of the line: 0000 0000 0000 00vv
    f.push_back(v);
  }
  // Room for the total size and the control offset, both unknown until the unit is complete and
  // written into these bytes at the end. The top field therefore starts at offset 4 and the bottom
  // field at 44.
  Bytes u(4);
  const size_t top_off = u.size();
  u.insert(u.end(), top.begin(), top.end());
  const size_t bottom_off = u.size();
  u.insert(u.end(), bottom.begin(), bottom.end());
  const size_t ctrl = u.size();
  // The area command takes inclusive corners, hence the minus one: x runs from 100 to 299 and y
  // from 400 to 439.
  const int x2 = kX + kW - 1, y2 = kY + kH - 1;
  // Start display; colours 3, 2, 1, 0 for pixel values 3 down to 0; contrast 15 for values 3 to 1
  // and 0 for value 0, so the first stripe stays clear; the area; the two field offsets; end. Each
  // coordinate takes 12 bits, two to three bytes: x 100 and 299 (0x064, 0x12B) pack as 06 41 2B.
  const Bytes cmds = {0x01, 0x03, 0x32, 0x10, 0x04, 0xFF, 0xF0, 0x05, BYTE(kX >> 4), BYTE((kX & 15) << 4 | x2 >> 8),
                      BYTE(x2), BYTE(kY >> 4), BYTE((kY & 15) << 4 | y2 >> 8), BYTE(y2), 0x06, BYTE(top_off >> 8),
                      BYTE(top_off), BYTE(bottom_off >> 8), BYTE(bottom_off), 0xFF};
  // The first control block starts at 84 with a 4-byte date and link, then 20 command bytes, so
  // the second starts at 108. Adding a command moves it without further edits.
  const size_t second = ctrl + 4 + cmds.size();
  u.insert(u.end(), {0, 0, BYTE(second >> 8), BYTE(second)});
  u.insert(u.end(), cmds.begin(), cmds.end());
  // Date 0x0400 counts units of 1024/90000 s, about 11.65 s. The link points at this block itself,
  // which marks it as the last one; 0x02 stops the display.
  u.insert(u.end(), {0x04, 0x00, BYTE(second >> 8), BYTE(second), 0x02, 0xFF});
  // Big-endian: size 114 is 00 72 and control offset 84 is 00 54. This must come last, after the
  // vector has stopped growing.
  u[0] = BYTE(u.size() >> 8), u[1] = BYTE(u.size()), u[2] = BYTE(ctrl >> 8), u[3] = BYTE(ctrl);
  return u;
}

// The unit in a program stream at PTS 0 (sub-stream 0x20), for ffmpeg.
std::string WriteSubtitleStream(const Bytes& unit) {
  // One pack header, one private-stream-1 packet and the program end code. The five bytes after
  // the header length 5 are a PTS of zero with its marker bits set.
  Bytes ps = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
  const Bytes header = {0x81, 0x80, 5, 0x21, 0x00, 0x01, 0x00, 0x01};
  // The packet length counts what follows the length field: 8 header bytes, the sub-stream byte
  // and the unit, 8 + 1 + 114 = 123.
  const size_t length = header.size() + 1 + unit.size();
  ps.insert(ps.end(), {0, 0, 1, 0xBD, BYTE(length >> 8), BYTE(length)});
  ps.insert(ps.end(), header.begin(), header.end());
  ps.push_back(0x20);
  ps.insert(ps.end(), unit.begin(), unit.end());
  ps.insert(ps.end(), {0, 0, 1, 0xB9});
  const std::string path = velktest::bin_dir() + "/../vdec_fixtures/stripes_sub.mpg";
  velktest::write_file(path, std::string(ps.begin(), ps.end()));
  return path;
}

// Sixteen six-digit hex colours separated by commas. Entries 4 to 15 are white, as in YuvPalette,
// so a wrong index would show as white on both sides.
std::string PaletteOption() {
  std::string p;
  for (int i = 0; i < 16; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06x", i < 4 ? kRgb[i] : 0xffffff);
    p += (i ? "," : "") + std::string(hex);
  }
  return p;
}

// The palette as the DVD navigator gives it: studio-range YUV.
AM_PROPERTY_SPPAL YuvPalette() {
  AM_PROPERTY_SPPAL pal = {};
  for (int i = 0; i < 16; ++i) {
    const uint32_t rgb = i < 4 ? kRgb[i] : 0xffffff;
    // BT.601 weights scaled by 256, with luma offset 16 and chroma offset 128. Red (255, 0, 0)
    // becomes Y 81, U 90, V 240.
    const double r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    pal.sppal[i].Y = BYTE(std::lround(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256));
    pal.sppal[i].U = BYTE(std::lround(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256));
    pal.sppal[i].V = BYTE(std::lround(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256));
  }
  return pal;
}

// The decoder's YUY2 pictures of `c` with `unit` on its subpicture input at
// time 0, delivered before the first picture. `before_run` may use the pin.
// `on_video` runs on the streaming thread before each video sample.
// `type` is the subpicture connection's (raw units by default).
std::vector<vt::ReceivedSample> WithSubpicture(const Clip& c, const Bytes& unit,
                                               const std::function<void(IPin*)>& before_run = nullptr,
                                               const std::function<void(size_t, IPin*)>& on_video = nullptr,
                                               const CMediaType* type = nullptr) {
  // The hook below holds references to these three, so they are declared before the graph and
  // outlive it. sp and sp_pin are still null when the hook is installed and get their values
  // before the graph runs.
  vt::ScriptedSource* sp = nullptr;
  IPin* sp_pin = nullptr;
  size_t index = 0;
  GraphOptions o;
  o.subtype = MEDIASUBTYPE_YUY2;
  // Called on the streaming thread for each video sample. It holds the sample back until the
  // subpicture source has delivered its end, which comes after the unit; without that wait the
  // first pictures could be decoded before the stripes arrive.
  o.upstream_hook = [&](IMediaSample*) {
    while (sp && sp->EndsDelivered() < 1) std::this_thread::yield();
    if (on_video) on_video(index, sp_pin);
    ++index;
    return S_OK;
  };
  DecoderGraph g(o, c);
  // Returns an empty list without recording a failure here; the callers' comparison of sample
  // counts catches it.
  if (!g.ok()) return {};
  CMediaType mt = type ? *type : vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_DVD_SUBPICTURE);
  sp = vt::ScriptedSource::Create(mt, 2, LONG(unit.size() + 16));
  // Takes a reference on the source, which keeps the raw pointer sp usable until this function
  // returns.
  CComPtr<IBaseFilter> sp_filter = sp;
  CComPtr<IPin> in;
  if (FAILED(g.runner().Add(sp_filter, u"subpictures")) ||
      FAILED(static_cast<IBaseFilter*>(g.decoder())->FindPin(u"Subpicture In", &in)) ||
      FAILED(g.runner().graph()->ConnectDirect(sp->OutputPin(), in, &mt))) {
    ADD_FAILURE() << "subpicture connection";
    return {};
  }
  sp_pin = in;
  CComQIPtr<IKsPropertySet> props(in);
  AM_PROPERTY_SPPAL pal = YuvPalette();
  // The palette is set before before_run is called, so that a test may replace it or change other
  // properties on top of it.
  EXPECT_EQ(props->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE, nullptr, 0, &pal, sizeof pal), S_OK);
  if (before_run) before_run(in);
  vt::ScriptItem it;
  it.data = unit;
  it.start = 0;
  // The sample has no stop time; what ends the display is the stop command inside the unit.
  it.has_stop = false;
  sp->SetScript({it});
  g.Script(c);
  EXPECT_EQ(g.RunToEnd(), S_OK);
  return g.Samples();
}

// PSNR over the rectangle's bytes, luma and chroma together, with 99 standing for identical data.
// YUY2 has 2 bytes per pixel, so a row is 2 * width bytes and the rectangle covers bytes 200 to
// 599 of it. A uniform error of 4 gives about 36.1 dB. Both pictures must reach down to row 439,
// as nothing is checked here.
double RectPsnr(const Bytes& a, const Bytes& b, int width) {
  double se = 0;
  size_t n = 0;
  for (int y = kY; y < kY + kH; ++y)
    for (int x = 2 * kX; x < 2 * (kX + kW); ++x) {
      const double d = double(a[size_t(y) * size_t(2 * width) + size_t(x)]) - b[size_t(y) * size_t(2 * width) + size_t(x)];
      se += d * d;
      ++n;
    }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// Byte for byte, with no tolerance. The edges 100 and 300 are even, so a YUY2 pair sharing its
// chroma lies wholly inside or wholly outside the rectangle.
bool SameOutsideRect(const Bytes& a, const Bytes& b, int width, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 2 * width; ++x) {
      if (y >= kY && y < kY + kH && x >= 2 * kX && x < 2 * (kX + kW)) continue;
      const size_t i = size_t(y) * size_t(2 * width) + size_t(x);
      if (a[i] != b[i]) return false;
    }
  return true;
}

TEST(MpegVideoDecoderSubpicture, StripesAppearWhereFfmpegsOverlayPutsThem) {
  REQUIRE_CLIP(Mpeg2Sd());
  const Clip& c = Mpeg2Sd();
  const Bytes unit = StripeUnit();
  const std::string sub = WriteSubtitleStream(unit);
  const size_t picture = size_t(c.width) * size_t(c.height) * 2;
  const std::string ref = velktest::bin_dir() + "/../vdec_fixtures/stripes_ref.yuyv";
  // -palette stands before the second -i because it is an option of that input's decoder. The
  // overlay blends in 4:2:2 and the result is then repacked, which gives the byte layout of the
  // decoder's YUY2 output.
  ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(c.es) + " -palette " + PaletteOption() + " -i " +
                               velktest::Quote(sub) +
                               " -filter_complex \"[0:v][1:s]overlay=eof_action=pass:format=yuv422,format=yuyv422\" -f rawvideo " +
                               velktest::Quote(ref)));
  const std::string ff = velktest::read_file(ref);
  ASSERT_GE(ff.size(), picture * 50);
  const auto plain = Decode(c, MEDIASUBTYPE_YUY2);
  const auto mixed = WithSubpicture(c, unit);
  ASSERT_EQ(mixed.size(), plain.size());
  ASSERT_GE(mixed.size(), 50u);
  // Samples eight pictures, 0, 7 and so on up to 49. Inside the rectangle 35 dB allows an RMS
  // error of about 4.5 against ffmpeg; outside it the picture must equal our own decode without a
  // subpicture, so differences between the two video decoders play no part there.
  for (size_t i = 0; i < 50; i += 7) {
    ASSERT_EQ(mixed[i].data.size(), picture);
    const Bytes theirs(ff.begin() + long(i * picture), ff.begin() + long((i + 1) * picture));
    EXPECT_GE(RectPsnr(mixed[i].data, theirs, c.width), 35.0) << i;
    EXPECT_TRUE(SameOutsideRect(mixed[i].data, plain[i].data, c.width, c.height)) << i;
    EXPECT_LT(RectPsnr(plain[i].data, theirs, c.width), 30.0) << i << ": the stripes are there to see";
  }
}

// The same unit in a private-stream-1 PES packet of a DVD pack stream
// (sub-stream byte 0x20 first) mixes in as the raw unit does; the pin's
// stream calls answer as a pin whose subpicture output is unconnected.
TEST(MpegVideoDecoderSubpicture, PesPacketsOfADvdPackStreamMixAsRawUnits) {
  REQUIRE_CLIP(Mpeg2Sd());
  Clip c = Mpeg2Sd();
  // Shortens the copy only; the shared clip keeps its units for the other tests.
  c.units.resize(30);
  c.frames = 30;
  const Bytes unit = StripeUnit();
  Bytes pes = {0, 0, 1, 0xBD, 0, 0, 0x81, 0x80, 5, 0x21, 0x00, 0x01, 0x00, 0x01, 0x20};
  pes.insert(pes.end(), unit.begin(), unit.end());
  // Bytes 4 and 5 hold the length after the first 6 bytes: 15 + 114 - 6 = 123, the same as in the
  // stream written for ffmpeg.
  pes[4] = BYTE((pes.size() - 6) >> 8), pes[5] = BYTE(pes.size() - 6);
  CMediaType pack = vt::MakeType(MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DVD_SUBPICTURE);
  pack.SetFormatType(&FORMAT_MPEG2Video);
  MPEG2VIDEOINFO info = {};
  pack.SetFormat(reinterpret_cast<BYTE*>(&info), sizeof info);

  const auto raw = WithSubpicture(c, unit);
  const auto packed = WithSubpicture(
      c, pes,
      [](IPin* in) {
        // Stopped: nothing is taken; a flush needs the subpicture output.
        CComQIPtr<IMemInputPin> mem(in);
        CMediaSample probe(NAME("probe"), nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(mem->Receive(&probe), VFW_E_WRONG_STATE);
        EXPECT_EQ(in->BeginFlush(), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(in->EndFlush(), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(in->NewSegment(0, 10000000, 1.0), S_OK);
      },
      nullptr, &pack);
  ASSERT_EQ(packed.size(), raw.size());
  ASSERT_GE(raw.size(), 30u);
  for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(packed[i].data, raw[i].data) << i;
  // Row 415 is 15 lines into the rectangle, so in the red stripe, and the even column 150 makes
  // this a luma byte. The raw and packed runs would also be equal if neither drew anything, hence
  // the comparison with a plain decode.
  const size_t stripe = size_t(415) * 720 * 2 + size_t(150) * 2;
  const auto plain = Decode(c, MEDIASUBTYPE_YUY2);
  ASSERT_FALSE(plain.empty());
  EXPECT_NE(packed[0].data[stripe], plain[0].data[stripe]) << "the stripes are there";
}

TEST(MpegVideoDecoderSubpicture, AHighlightDeliversThePictureAgainInItsColours) {
  REQUIRE_CLIP(Mpeg2Sd());
  Clip c = Mpeg2Sd();
  c.units.resize(40);
  c.frames = 40;
  const size_t at = 20;
  // Over the whole rectangle: the red stripe (value 1, the pattern) in
  // palette entry 3 (blue), fully opaque.
  AM_PROPERTY_SPHLI hli = {};
  // Pattern pixels move from entry 1 to entry 3 while values 2 and 3 keep their colours. The red
  // and blue stripes then share one palette entry and have equal luma.
  hli.HLISS = 1;
  hli.StartPTM = 1;
  hli.StartX = kX, hli.StartY = kY, hli.StopX = kX + kW - 1, hli.StopY = kY + kH - 1;
  hli.ColCon.patcol = 3, hli.ColCon.patcon = 15;
  hli.ColCon.emph1col = 2, hli.ColCon.emph1con = 15, hli.ColCon.emph2col = 3, hli.ColCon.emph2con = 15;
  const auto samples = WithSubpicture(c, StripeUnit(), nullptr, [&](size_t i, IPin* in) {
    // Acts once, on the streaming thread, just before video sample 20 goes to the decoder.
    if (i != at) return;
    CComQIPtr<IKsPropertySet> props(in);
    EXPECT_EQ(props->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_HLI, nullptr, 0, &hli, sizeof hli), S_OK);
  });
  // One more than the pictures decoded: the highlight makes the decoder deliver the current
  // picture a second time.
  ASSERT_EQ(samples.size(), size_t(c.frames) + 1);
  // The red stripe's luma (row 415) before, and the blue one's after.
  const size_t red_y = size_t(415) * 720 * 2 + size_t(150) * 2;
  const size_t blue_y = size_t(435) * 720 * 2 + size_t(150) * 2;
  size_t highlighted = 0;
  // Counts pictures whose two stripes have the same luma: 81 against 41 before the highlight,
  // equal after it. With 40 frames and the change at 20, the bounds below are 18 and 28.
  for (const auto& s : samples) highlighted += s.data[red_y] == s.data[blue_y];
  EXPECT_GE(highlighted, size_t(c.frames) - at - 2) << "the pictures after the highlight";
  EXPECT_LE(highlighted, size_t(c.frames) - at + 8);
  EXPECT_NE(samples[0].data[red_y], samples[0].data[blue_y]);
}

TEST(MpegVideoDecoderSubpicture, CompositionOffLeavesThePicturesAlone) {
  REQUIRE_CLIP(Mpeg2Sd());
  Clip c = Mpeg2Sd();
  c.units.resize(40);
  c.frames = 40;
  const auto plain = Decode(c, MEDIASUBTYPE_YUY2);
  const auto mixed = WithSubpicture(c, StripeUnit(), [](IPin* in) {
    CComQIPtr<IKsPropertySet> props(in);
    // Set before the run, while the unit is still sent, so equal pictures show that the switch
    // works and not that nothing arrived.
    AM_PROPERTY_COMPOSIT_ON off = FALSE;
    EXPECT_EQ(props->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON, nullptr, 0, &off, sizeof off),
              S_OK);
    DWORD support = 0;
    EXPECT_EQ(props->QuerySupported(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_HLI, &support), S_OK);
    EXPECT_EQ(support, DWORD(KSPROPERTY_SUPPORT_SET));
    EXPECT_EQ(props->QuerySupported(AM_KSPROPSETID_DvdSubPic, 7, &support), E_PROP_ID_UNSUPPORTED);
    // Three bytes lie within the BOOL passed as data, so the call is refused for its size and no
    // read can leave the variable.
    EXPECT_EQ(props->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE, nullptr, 0, &off, 3),
              E_INVALIDARG) << "a wrong-size palette";
  });
  ASSERT_EQ(mixed.size(), plain.size());
  for (size_t i = 0; i < mixed.size(); ++i) EXPECT_EQ(mixed[i].data, plain[i].data) << i;
}

TEST(MpegVideoDecoderSubpicture, DamagedUnitsDrawNothingAndCrashNothing) {
  REQUIRE_CLIP(Mpeg2Sd());
  Clip c = Mpeg2Sd();
  c.units.resize(20);
  c.frames = 20;
  const auto plain = Decode(c, MEDIASUBTYPE_YUY2);
  const Bytes good = StripeUnit();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"control offset past the end", [](Bytes& u) { u[2] = 0xFF; }},
      {"size larger than the data", [](Bytes& u) { u[0] = 0x7F; }},
      {"rectangle off the picture", [](Bytes& u) {
         // Looks for the area command only past the control offset, because a match in the pixel
         // data would damage the wrong bytes. The top 8 bits of y1 lie 4 bytes after the command.
         for (size_t i = 4; i + 1 < u.size(); ++i)
           if (u[i] == 0x05 && i > size_t(u[2] << 8 | u[3])) {
             u[i + 4] = 0xFF;  // y1 beyond 576
             break;
           }
       }},
      {"truncated", [](Bytes& u) { u.resize(u.size() / 2); }},
  };
  for (const Case& k : cases) {
    // A fresh copy for each case, so the damages don't add up.
    Bytes u = good;
    k.damage(u);
    const auto mixed = WithSubpicture(c, u);
    ASSERT_EQ(mixed.size(), plain.size()) << k.name;
    for (size_t i = 0; i < mixed.size(); ++i) EXPECT_EQ(mixed[i].data, plain[i].data) << k.name << " " << i;
  }
}

}  // namespace
}  // namespace vdectest
