// Input checks, the sequence record, output types and the settings.
#include <gtest/gtest.h>

#include <dvdmedia.h>
#include <oleauto.h>
#include <streams.h>
#include <uuids.h>

#include <cstring>
#include <vector>

#include "decoder_config.h"
#include "input_format.h"
#include "mpeg2_video.h"
#include "output_types.h"
#include "sequence.h"

namespace vlqvdec {
namespace {

using Bytes = std::vector<BYTE>;

// A sequence header with its extension (MPEG-2) or alone (MPEG-1).
Bytes SequenceBytes(uint32_t w, uint32_t h, bool mpeg2 = true, uint32_t rate_code = 3, uint32_t vbv = 112,
                    bool constrained = false, uint32_t chroma = 1, uint32_t aspect = 2) {
  // Sizes wider than the header's 12 bits are split: 16383 is 0x3FFF, so the header holds 0xFFF
  // and the extension the remaining 3. The VBV size splits the same way at 10 bits. With mpeg2
  // false the high bits are dropped, so MPEG-1 callers must stay below 4096 and 1024.
  velkbits::Mpeg2SequenceHeader sh;
  sh.width = w & 0xFFF;
  sh.height = h & 0xFFF;
  sh.aspect = aspect;
  sh.frame_rate_code = rate_code;
  // The field counts units of 400 bit/s, so 37500 is stored; RecordFromHeader gives 15000000 back.
  sh.bit_rate = 15000000 / 400;
  sh.vbv_buffer_size = vbv & 0x3FF;
  sh.constrained = constrained;
  Bytes out(velkbits::kMpeg2SequenceHeaderMaxBytes + velkbits::kMpeg2SequenceExtensionCodedBytes);
  size_t n = velkbits::WriteMpeg2SequenceHeader(sh, nullptr, nullptr, out.data(), out.size());
  if (mpeg2) {
    velkbits::Mpeg2SequenceExtension e;
    e.profile_level = 0x48;
    e.chroma_format = chroma;
    e.width_ext = w >> 12;
    e.height_ext = h >> 12;
    e.vbv_ext = vbv >> 10;
    n += velkbits::WriteMpeg2SequenceExtension(e, out.data() + n, out.size() - n);
  }
  out.resize(n);
  return out;
}

CMediaType Mpeg2Type(const Bytes& header, DWORD level = 0, const GUID& major = MEDIATYPE_Video) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  // The header bytes start inside the struct, at its one-element array, so the block is measured
  // with offsetof; sizeof would count the array's first bytes twice. The vector zeroes the fields
  // not set here. With an empty header the block ends where dwSequenceHeader would begin.
  std::vector<BYTE> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + header.size());
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
  info->cbSequenceHeader = DWORD(header.size());
  info->dwLevel = level;
  info->dwFlags = 1;
  info->hdr.dwControlFlags = 0x81;
  // memcpy must not be given the null pointer that an empty vector may return, even for zero
  // bytes.
  if (!header.empty()) std::memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), header.data(), header.size());
  mt.SetFormat(block.data(), ULONG(block.size()));
  return mt;
}

CMediaType Mpeg1Type(const Bytes& header) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
  mt.SetFormatType(&FORMAT_MPEGVideo);
  std::vector<BYTE> block(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + header.size());
  reinterpret_cast<MPEG1VIDEOINFO*>(block.data())->cbSequenceHeader = DWORD(header.size());
  if (!header.empty()) std::memcpy(block.data() + offsetof(MPEG1VIDEOINFO, bSequenceHeader), header.data(), header.size());
  mt.SetFormat(block.data(), ULONG(block.size()));
  return mt;
}

TEST(InputTypes, CheckAcceptsAndRefusesByTypeAndHeaderBytes) {
  const Bytes good = SequenceBytes(720, 576);
  Bytes bad = good;
  // Byte 3 is the value of the start code: B3 marks a sequence header, B8 does not.
  bad[3] = 0xB8;
  CMediaType wrong_major = Mpeg2Type(good);
  wrong_major.SetType(&MEDIATYPE_Audio);
  CMediaType wrong_format = Mpeg2Type(good);
  wrong_format.SetFormatType(&FORMAT_VideoInfo);
  CMediaType cut = Mpeg2Type(good);
  // cbSequenceHeader still states the full length, so the header would now end one byte past the
  // block.
  cut.cbFormat -= 1;
  CMediaType stream1, stream2, stream_other;
  stream1.SetType(&MEDIATYPE_Stream);
  stream1.SetSubtype(&MEDIASUBTYPE_MPEG1Video);
  stream2 = stream1;
  stream2.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  stream_other = stream1;
  stream_other.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  struct Case {
    const char* what;
    CMediaType mt;
    HRESULT hr;
  };
  // No header at all is accepted, since there are defaults for that case, but one that is present
  // must be whole and parse: 8 bytes are refused, and so is a wrong start code.
  const Case cases[] = {
      {"stream MPEG-1 video without a block", stream1, S_OK},
      {"stream MPEG-2 video", stream2, S_OK},
      {"stream of another subtype", stream_other, E_INVALIDARG},
      {"MPEG-2 with its header", Mpeg2Type(good), S_OK},
      {"MPEG-2 without header", Mpeg2Type({}), S_OK},
      {"PES major type", Mpeg2Type(good, 0, MEDIATYPE_MPEG2_PES), S_OK},
      {"8 header bytes", Mpeg2Type(Bytes(good.begin(), good.begin() + 8)), E_INVALIDARG},
      {"bytes not a sequence header", Mpeg2Type(bad), E_INVALIDARG},
      {"block shorter than its header", cut, E_INVALIDARG},
      {"audio major type", wrong_major, E_INVALIDARG},
      {"VIDEOINFOHEADER format", wrong_format, E_INVALIDARG},
      {"MPEG-1 with its header", Mpeg1Type(SequenceBytes(352, 288, false)), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckInputFormat(c.mt), c.hr);
  }
}

TEST(InputTypes, DefaultsByLevelAndHeadersParsed) {
  struct Case {
    const char* what;
    CMediaType mt;
    int32_t w, h, slot, vbv, mpeg1, progressive;
    LONGLONG duration;
    bool elementary;
  };
  CMediaType none;
  none.SetType(&MEDIATYPE_Stream);
  none.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  CMediaType packet = Mpeg1Type({});
  packet.SetSubtype(&MEDIASUBTYPE_MPEG1Packet);
  // Without a header the level picks the size, and a type without a format block gets the
  // main-level values. 400000 is 40 ms, or 25 frames a second; 333667 is one frame at 30000/1001.
  // The VBV sizes are 112 x 2048 = 229376 and, for MPEG-1, 20 x 2048 = 40960. The last column is
  // false where the samples carry packets.
  const Case cases[] = {
      {"level 4", Mpeg2Type({}, 4), 1920, 1152, 2251200, 229376, 0, 0, 400000, true},
      {"level 3", Mpeg2Type({}, 3), 1440, 1152, 1690560, 229376, 0, 0, 400000, true},
      {"level 1", Mpeg2Type({}, 1), 352, 288, 107520, 229376, 0, 0, 400000, true},
      {"main level", Mpeg2Type({}, 2), 720, 576, 428288, 229376, 0, 0, 400000, true},
      {"no format", none, 720, 576, 428288, 229376, 0, 0, 400000, true},
      {"MPEG-1 packets", packet, 352, 288, 107520, 40960, 1, 1, 400000, false},
      {"PES", Mpeg2Type({}, 2, MEDIATYPE_MPEG2_PES), 720, 576, 428288, 229376, 0, 0, 400000, false},
      {"parsed 720x480 29.97", Mpeg2Type(SequenceBytes(720, 480, true, 4)), 720, 480, int32_t(FrameSlotBytes(720, 480)),
       229376, 0, 0, 333667, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputSettings s;
    // With 0 as the second argument the output keeps the coded size, which the output_width check
    // relies on; 96 is the screen's pixels per inch.
    ASSERT_EQ(ReadInputFormat(c.mt, 0, 96, &s), S_OK);
    EXPECT_EQ(s.record.coded_width, c.w);
    EXPECT_EQ(s.record.coded_height, c.h);
    EXPECT_EQ(s.record.output_width, c.w);
    EXPECT_EQ(s.record.frame_slot_size, c.slot);
    EXPECT_EQ(s.record.frame_slot_count, 5);
    EXPECT_EQ(s.record.vbv_bytes, c.vbv);
    EXPECT_EQ(s.record.mpeg1, c.mpeg1);
    EXPECT_EQ(s.record.progressive, c.progressive);
    EXPECT_EQ(s.record.avg_time_per_frame, c.duration);
    EXPECT_EQ(s.elementary, c.elementary);
  }
  InputSettings s;
  ASSERT_EQ(ReadInputFormat(Mpeg2Type({}, 4), 0, 96, &s), S_OK);
  // A frame of 40 ms is 3600 ticks of the 90 kHz clock. The flags 0x81 come from the type's block,
  // as this type has no sequence header.
  EXPECT_EQ(s.record.frame_ticks, 3600);
  EXPECT_EQ(s.record.control_flags, 0x81);
  EXPECT_EQ(s.record.pan_scan, 1);
  EXPECT_TRUE(s.header.empty());
}

TEST(InputTypes, DvdBitmapSizeAndHugeHeadersAreBoundedBeforeUse) {
  CMediaType dvd = Mpeg2Type({}, 2, MEDIATYPE_DVD_ENCRYPTED_PACK);
  // info points into the type's own block, so the later writes change dvd itself for the next
  // ReadInputFormat call. There is no sequence header here, so size and aspect come from these
  // bitmap fields, and 704 wins over the main-level 720.
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(dvd.pbFormat);
  info->hdr.bmiHeader.biSize = 40;
  info->hdr.bmiHeader.biWidth = 704;
  info->hdr.bmiHeader.biHeight = 480;
  info->hdr.dwPictAspectRatioX = 4;
  info->hdr.dwPictAspectRatioY = 3;
  InputSettings s;
  ASSERT_EQ(ReadInputFormat(dvd, 0, 96, &s), S_OK);
  EXPECT_EQ(s.record.coded_width, 704);
  EXPECT_EQ(s.record.coded_height, 480);
  EXPECT_EQ(s.record.aspect_x, 4);
  info->hdr.bmiHeader.biWidth = 16383;
  info->hdr.bmiHeader.biHeight = 16383;
  EXPECT_EQ(ReadInputFormat(dvd, 0, 96, &s), E_INVALIDARG);
  EXPECT_EQ(ReadInputFormat(Mpeg2Type(SequenceBytes(16383, 16383)), 0, 96, &s), E_INVALIDARG);
  EXPECT_EQ(ReadInputFormat(Mpeg2Type(SequenceBytes(4096, 2304)), 0, 96, &s), S_OK);
  // Nine such slots pass 32 bits.
  EXPECT_EQ(FrameSlotBytes(16383, 16383), 806617088ull);
  // The product is 7259553792, which only a type wider than 32 bits can hold; in 32 bits it would
  // wrap to 2964586496 and pass for a real size.
  EXPECT_GT(9 * FrameSlotBytes(16383, 16383), 0xFFFFFFFFull);
}

TEST(SequenceRecord, FieldsFromAHeader) {
  SequenceValues v;
  ASSERT_TRUE(ParseSequenceHeader(SequenceBytes(1918, 1080, true, 4, 700, false, 2, 3).data(),
                                  SequenceBytes(1918, 1080, true, 4, 700, false, 2, 3).size(), &v));
  // The second argument 3 halves both output sides. The width 1918 is first rounded up to 1920, so
  // the output is 960 and not 959, while the height 1080 is no multiple of 16 yet stays as it is.
  // At 30000/1001 a frame lasts 90000 x 1001 / 30000 = 3003 ticks.
  const SequenceRecord r = RecordFromHeader(v, 3, 0, 96);
  EXPECT_EQ(r.coded_width, 1920);
  EXPECT_EQ(r.coded_height, 1080);
  EXPECT_EQ(r.output_width, 960);
  EXPECT_EQ(r.output_height, 540);
  EXPECT_EQ(r.avg_time_per_frame, 333667);
  EXPECT_EQ(r.frame_ticks, 3003);
  EXPECT_EQ(r.bit_rate, 15000000);
  EXPECT_EQ(r.x_pels_per_metre, 3780);  // MulDiv(96, 3937, 100), rounded
  EXPECT_EQ(r.y_pels_per_metre, 1046);  // 3780 x 0.276810
  EXPECT_EQ(r.aspect_x, 16);
  EXPECT_EQ(r.aspect_y, 9);
  EXPECT_EQ(r.vbv_bytes, 700 * 2048);
  EXPECT_EQ(r.chroma_code, 2);
  EXPECT_EQ(r.mpeg1, 0);
}

TEST(SequenceRecord, VbvNormalisationAndRateCodesWithoutADuration) {
  struct Case {
    uint32_t vbv;
    bool constrained;
    int32_t bytes;
  };
  // The value counts units of 2048 bytes. Constrained streams are capped at 40960: 40 units would
  // be 81920, while 10 units stay 20480. Others are raised to at least 65536: 20 units would be
  // 40960, and 200 units pass unchanged as 409600.
  for (const Case& c : {Case{40, true, 40960}, Case{10, true, 20480}, Case{20, false, 65536}, Case{200, false, 409600}}) {
    SequenceValues v;
    v.vbv_buffer_size = c.vbv;
    v.constrained_parameters = c.constrained;
    EXPECT_EQ(VbvBytes(v), c.bytes) << c.vbv;
  }
  // These codes give no frame rate, so the duration passed as the third argument must survive.
  for (uint32_t code : {0u, 9u, 15u}) {
    SequenceValues v;
    v.horizontal_size = 720;
    v.vertical_size = 576;
    v.frame_rate_code = code;
    const SequenceRecord r = RecordFromHeader(v, 0, 333667, 96);
    EXPECT_EQ(r.avg_time_per_frame, 333667) << code;
  }
}

TEST(SequenceRecord, ChangeFlags) {
  auto record = [](const Bytes& b, SequenceValues* v) {
    EXPECT_TRUE(ParseSequenceHeader(b.data(), b.size(), v));
    return RecordFromHeader(*v, 0, 0, 96);
  };
  SequenceValues v0, v;
  const SequenceRecord stored = record(SequenceBytes(720, 576), &v0);
  struct Case {
    const char* what;
    Bytes header;
    uint32_t flags;
  };
  // One side that grows is enough for kChangeLarger. The 20-unit VBV gives no flag although
  // VbvBytes turns it into 65536, not the stored 229376, so a differing size alone does not count
  // as a change. An MPEG-1 header changes the progressive field as well, hence its two flags.
  const Case cases[] = {
      {"same", SequenceBytes(720, 576), 0},
      {"smaller", SequenceBytes(720, 480), kChangeSmaller},
      {"larger", SequenceBytes(1280, 720), kChangeLarger},
      {"wider only", SequenceBytes(736, 576), kChangeLarger},
      {"rate", SequenceBytes(720, 576, true, 4), kChangeDuration},
      {"aspect", SequenceBytes(720, 576, true, 3, 112, false, 1, 3), kChangeAspect},
      {"vbv", SequenceBytes(720, 576, true, 3, 224), kChangeVbv},
      {"vbv below the floor", SequenceBytes(720, 576, true, 3, 20), 0},
      {"MPEG-1", SequenceBytes(720, 576, false), kChangeMpeg1 | kChangeProgressive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SequenceRecord fresh = record(c.header, &v);
    EXPECT_EQ(ChangeFlags(stored, v, fresh), c.flags);
  }
}

// ---------------------------------------------------------------------------

SequenceRecord Record(int w, int h, int chroma = 1) {
  // The fields not set here keep the MPEG-2 defaults; frame_slot_size, for one, does not follow w
  // and h, so the record suits building types and not sizing buffers.
  SequenceRecord r = Mpeg2Defaults(0);
  r.coded_width = r.output_width = w;
  r.coded_height = r.output_height = h;
  r.chroma_code = chroma;
  r.x_pels_per_metre = 3779;
  return r;
}

TEST(OutputTypes, ListWithoutOverlay) {
  const CMediaType in = Mpeg2Type({});
  struct Case {
    const GUID* subtype;
    const GUID* format;
    WORD bits;
    DWORD mask0;
  };
  // The order is part of what is tested, because DirectShow pins list their types by preference,
  // and YUY2 must come before RGB. A mask0 of 0 means the masks are not looked at.
  const Case cases[] = {
      {&MEDIASUBTYPE_YUY2, &FORMAT_VideoInfo2, 16, 0},       {&MEDIASUBTYPE_YUY2, &FORMAT_VideoInfo, 16, 0xFF00FF},
      {&MEDIASUBTYPE_RGB32, &FORMAT_VideoInfo, 32, 0xFF0000}, {&MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 24, 0xFF0000},
      {&MEDIASUBTYPE_RGB565, &FORMAT_VideoInfo, 16, 0xF800},  {&MEDIASUBTYPE_RGB555, &FORMAT_VideoInfo, 16, 0x7C00},
      {&MEDIASUBTYPE_RGB8, &FORMAT_VideoInfo, 8, 0},          {&MEDIASUBTYPE_YV12, &FORMAT_VideoInfo, 12, 0},
  };
  const SequenceRecord rec = Record(720, 576);
  RGBQUAD fixed[256] = {}, system[256] = {};
  // The palettes are marked to show which one each entry is taken from: 114 and 139 must come from
  // the fixed one, 3 from the system one. Both fill 114, with 15 and 99, and the fixed 15 must
  // win.
  fixed[114].rgbRed = 15;
  fixed[139].rgbGreen = 240;
  system[3].rgbBlue = 77;
  system[114].rgbRed = 99;
  OutputChoices choices;
  choices.fixed_palette = fixed;
  choices.system_palette = system;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    CMediaType mt;
    ASSERT_EQ(OutputTypeAt(i, in, rec, choices, &mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, *cases[i].subtype);
    EXPECT_EQ(mt.formattype, *cases[i].format);
    const bool v2 = mt.formattype == FORMAT_VideoInfo2;
    const BITMAPINFOHEADER& bi = v2 ? reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader
                                    : reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    EXPECT_EQ(bi.biBitCount, cases[i].bits);
    EXPECT_EQ(bi.biWidth, 720);
    EXPECT_EQ(bi.biHeight, 576);
    EXPECT_EQ(bi.biSizeImage, DWORD(DibBytes(720, 576, cases[i].bits)));
    EXPECT_EQ(mt.GetSampleSize(), bi.biSizeImage);
    EXPECT_FALSE(mt.IsTemporalCompressed());
    const size_t head = v2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    if (cases[i].mask0) {
      DWORD m;
      ASSERT_GE(mt.cbFormat, head + 12);
      std::memcpy(&m, mt.pbFormat + head, 4);
      EXPECT_EQ(m, cases[i].mask0);
    }
    if (*cases[i].subtype == MEDIASUBTYPE_RGB8) {
      ASSERT_EQ(mt.cbFormat, head + 1024);
      EXPECT_EQ(bi.biClrUsed, 256u);
      const RGBQUAD* pal = reinterpret_cast<const RGBQUAD*>(mt.pbFormat + head);
      EXPECT_EQ(pal[114].rgbRed, 15);
      EXPECT_EQ(pal[139].rgbGreen, 240);
      EXPECT_EQ(pal[3].rgbBlue, 77);
    }
  }
  CMediaType mt;
  // VFW_S_NO_MORE_ITEMS is a success code, so a caller that tests only SUCCEEDED would not notice
  // the end of the list.
  EXPECT_EQ(OutputTypeAt(8, in, rec, OutputChoices(), &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(OutputTypeAt(-1, in, rec, OutputChoices(), &mt), E_INVALIDARG);
  OutputChoices no_info;
  no_info.enable_video_info = false;
  EXPECT_EQ(OutputTypeAt(7, in, rec, no_info, &mt), VFW_S_NO_MORE_ITEMS);
  // Not 4:2:0: the last entry is YUY2 in VIDEOINFOHEADER2.
  ASSERT_EQ(OutputTypeAt(7, in, Record(720, 576, 2), OutputChoices(), &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
}

TEST(OutputTypes, OverlayListDxvaHeightsAndTheFourTwoTwoEntry) {
  const CMediaType in = Mpeg2Type({});
  OutputChoices c;
  c.overlay = true;
  c.dxva_allowed = true;
  const GUID* modes[] = {&DXVA_ModeMPEG2_C, &DXVA_ModeMPEG2_D, &DXVA_ModeMPEG2_A, &DXVA_ModeMPEG2_B};
  for (int i = 0; i < 4; ++i) {
    CMediaType mt;
    // DXVA works in whole macroblocks: 1080 is 67.5 rows of 16, so the height becomes 68 x 16 =
    // 1088, in the bitmap header and in rcSource alike. The sample size is a fixed 4 rather than a
    // picture's bytes.
    ASSERT_EQ(OutputTypeAt(i, in, Record(1920, 1080), c, &mt), S_OK);
    EXPECT_EQ(mt.subtype, *modes[i]);
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat);
    EXPECT_EQ(v->bmiHeader.biHeight, 1088);
    EXPECT_EQ(v->rcSource.bottom, 1088);
    EXPECT_EQ(mt.GetSampleSize(), 4u);
  }
  // Positions count only the entries that are switched on. Without the four DXVA entries the later
  // ones move up by 4, so entry 10 is found at position 6 and entry 11 at 7.
  c.dxva_allowed = false;
  CMediaType mt;
  ASSERT_EQ(OutputTypeAt(0, in, Record(720, 576), c, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  // Entry 10 (position 6 without DXVA): YV12 for 4:2:0, YUY2 for 4:2:2.
  ASSERT_EQ(OutputTypeAt(6, in, Record(720, 576, 1), c, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YV12);
  ASSERT_EQ(OutputTypeAt(6, in, Record(720, 576, 2), c, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  // Entry 11 only while the screen saver runs.
  EXPECT_EQ(OutputTypeAt(7, in, Record(720, 576), c, &mt), VFW_S_NO_MORE_ITEMS);
  c.screen_saver = true;
  ASSERT_EQ(OutputTypeAt(7, in, Record(720, 576), c, &mt), S_OK);
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
}

TEST(OutputTypes, FormatCodesAndGeometry) {
  const CMediaType in = Mpeg2Type({});
  CMediaType rgb24;
  ASSERT_EQ(OutputTypeAt(3, in, Record(720, 576), OutputChoices(), &rgb24), S_OK);
  OutputGeometry g;
  ASSERT_TRUE(OutputGeometryOf(rgb24, &g));
  EXPECT_EQ(g.code, kFormatRgb24);
  EXPECT_EQ(g.stride, 2160);
  auto* v = reinterpret_cast<VIDEOINFOHEADER*>(rgb24.pbFormat);
  v->bmiHeader.biHeight = -576;
  // With the negative height above, the bitmap is top-down and gets the code after kFormatRgb24.
  // The target's corner at 8, 2 lies 8 x 3 = 24 bytes into a row and 2 rows of 720 x 3 = 2160
  // bytes down, so the offset is 4344.
  v->rcTarget = {8, 2, 720, 576};
  ASSERT_TRUE(OutputGeometryOf(rgb24, &g));
  EXPECT_EQ(g.code, kFormatRgb24 + 1);
  EXPECT_EQ(g.target_offset, 24 + 2 * 2160);
  struct Case {
    int position;
    int32_t code;
  };
  for (const Case c : {Case{0, kFormatYuy2}, Case{2, kFormatRgb32}, Case{4, kFormatRgb565}, Case{5, kFormatRgb555},
                       Case{6, kFormatRgb8}, Case{7, kFormatYv12}}) {
    CMediaType mt;
    ASSERT_EQ(OutputTypeAt(c.position, in, Record(352, 288), OutputChoices(), &mt), S_OK);
    ASSERT_TRUE(OutputGeometryOf(mt, &g));
    EXPECT_EQ(g.code, c.code) << c.position;
    // YV12's stride is its luma rows'.
    if (c.code == kFormatYv12) {
      // Taking the stride from the 12 bits a pixel would give 352 x 12 / 8 = 528, which is no
      // plane's row length.
      EXPECT_EQ(g.stride, 352);
    }
  }
  // A subtype outside the table: the bitmap header decides.
  CMediaType other;
  ASSERT_EQ(OutputTypeAt(4, in, Record(352, 288), OutputChoices(), &other), S_OK);
  // Position 4 is RGB565, and its masks stay in the block when the subtype changes, so the first
  // lookup answers by them. Overwriting the same 12 bytes with 4-4-4 masks must change the answer.
  other.SetSubtype(&MEDIASUBTYPE_ARGB4444);
  ASSERT_TRUE(OutputGeometryOf(other, &g));
  EXPECT_EQ(g.code, kFormatRgb565);
  DWORD masks[3] = {0x0F00, 0x00F0, 0x000F};
  std::memcpy(other.pbFormat + sizeof(VIDEOINFOHEADER), masks, sizeof masks);
  ASSERT_TRUE(OutputGeometryOf(other, &g));
  EXPECT_EQ(g.code, kFormatRgb444);
}

// ---------------------------------------------------------------------------

class Owner : public IDecoderConfigOwner {
 public:
  // The tests set stopped, while reconnects and last record what the config calls back, so the
  // value it stores and the value it passes on can be checked apart.
  bool stopped = true;
  int reconnects = 0;
  DWORD last[kParamCount] = {};
  bool IsStopped() override { return stopped; }
  void ReconnectForResolution() override { ++reconnects; }
  void ApplySetting(ParamIndex which, DWORD value) override { last[which] = value; }
  DWORD Mpeg1Flag() override { return 1; }
  DWORD ControlFlags() override { return 0x81; }
};

VARIANT Ui4(DWORD v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_UI4;
  x.ulVal = v;
  return x;
}

TEST(DecoderConfig, SetValueCases) {
  struct Case {
    const char* what;
    const GUID* id;
    VARIANT value;
    bool running;
    HRESULT hr;
    ParamIndex stored_in;
    DWORD stored;
  };
  VARIANT i2;
  VariantInit(&i2);
  i2.vt = VT_I2;
  i2.iVal = 1;
  // S_FALSE says the value was taken after a type conversion. Values are normalised before they
  // are stored: quality 5 becomes 7 and 2 becomes 3, resolution 9 becomes 3, IDCT 9 becomes 1.
  // Brightness is compared as signed, so -300 gives -128, while deinterlace is compared as
  // unsigned, so -1 is huge and gives 8. The last two rows store nothing and look at kQuality only
  // to see that it is still 0.
  const Case cases[] = {
      {"VT_I2 converts", &CLSID_MPEG2Param_DoPostprocess, i2, false, S_FALSE, kDoPostprocess, 1},
      {"Quality 5", &CLSID_MPEG2Param_Quality, Ui4(5), false, S_OK, kQuality, 7},
      {"Quality 2", &CLSID_MPEG2Param_Quality, Ui4(2), false, S_OK, kQuality, 3},
      {"deinterlace 3 sets DoubleRate", &CLSID_MPEG2Param_SoftwareDeinterlace, Ui4(3), false, S_OK, kDoubleRate, 1},
      {"deinterlace 20", &CLSID_MPEG2Param_SoftwareDeinterlace, Ui4(20), false, S_OK, kSoftwareDeinterlace, 8},
      {"negative deinterlace counts as large", &CLSID_MPEG2Param_SoftwareDeinterlace, Ui4(DWORD(-1)), false, S_OK,
       kSoftwareDeinterlace, 8},
      {"IDCT non-zero", &CLSID_MPEG2Param_DoublePrecisionIDCT, Ui4(9), false, S_OK, kDoublePrecisionIDCT, 1},
      {"brightness clamped", &CLSID_MPEG2Param_Brightness, Ui4(DWORD(-300)), false, S_OK, kBrightness, DWORD(-128)},
      {"contrast clamped", &CLSID_MPEG2Param_Contrast, Ui4(500), false, S_OK, kContrast, 128},
      {"resolution while running", &CLSID_MPEG2Param_Resolution, Ui4(1), true, VFW_E_NOT_STOPPED, kResolution, 0},
      {"resolution stopped", &CLSID_MPEG2Param_Resolution, Ui4(9), false, S_OK, kResolution, 3},
      {"unknown GUID", &GUID_NULL, Ui4(1), false, E_INVALIDARG, kQuality, 0},
      {"version is taken and ignored", &CLSID_MPEG2Param_Version, Ui4(1), false, S_OK, kQuality, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new owner and config for each case keep values from carrying over. The config calls back
    // through the pointer, so the owner is declared first and outlives it.
    Owner owner;
    owner.stopped = !c.running;
    MMPEG2DecoderConfig config(&owner);
    EXPECT_EQ(config.SetValue(c.id, &c.value), c.hr);
    EXPECT_EQ(config.Value(c.stored_in), c.stored);
  }
  Owner owner;
  MMPEG2DecoderConfig config(&owner);
  VARIANT q = Ui4(5);
  config.SetValue(&CLSID_MPEG2Param_Quality, &q);
  EXPECT_EQ(owner.last[kQuality], 7u);
  VARIANT r = Ui4(2);
  config.SetValue(&CLSID_MPEG2Param_Resolution, &r);
  EXPECT_EQ(owner.reconnects, 1);
  EXPECT_EQ(config.SetValue(nullptr, &r), E_POINTER);
}

TEST(DecoderConfig, ConstructionValuesDefaultsAndTheFilterAnswers) {
  Owner owner;
  MMPEG2DecoderConfig config(&owner);
  // The construction values are not the defaults: deinterlace starts at 8 and brightness at 0, and
  // SetDefaults at the end of this test makes them 1 and 128.
  EXPECT_EQ(config.Value(kSoftwareDeinterlace), 8u);
  EXPECT_EQ(config.Value(kBrightness), 0u);
  EXPECT_EQ(config.Value(kEnableVideoInfo), 1u);
  EXPECT_EQ(config.Value(kDoubleRate), 0u);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(config.GetDefaultValue(&CLSID_MPEG2Param_Brightness, &v), S_OK);
  EXPECT_EQ(v.vt, VT_UI4);
  EXPECT_EQ(v.ulVal, 128u);
  EXPECT_EQ(config.GetValue(&GUID_NULL, &v), E_INVALIDARG);
  EXPECT_EQ(config.GetValue(&CLSID_MPEG2Param_Version, &v), S_OK);
  EXPECT_EQ(v.ulVal, 4101u);
  EXPECT_EQ(config.GetValue(&CLSID_MPEG2Param_IsMpeg1, &v), S_OK);
  // The answer is the owner's Mpeg1Flag. The type becomes VT_EMPTY although v held VT_UI4 before,
  // while the value is still in ulVal, so a reader that goes by vt would miss it.
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(v.ulVal, 1u);
  EXPECT_EQ(config.IsSupported(&CLSID_MPEG2Param_Version), S_OK);
  // S_FALSE passes SUCCEEDED, so callers must compare with S_OK. GetValue and IsReadOnly answer an
  // unknown GUID with a failure code instead.
  EXPECT_EQ(config.IsSupported(&GUID_NULL), S_FALSE);
  EXPECT_EQ(config.IsReadOnly(&CLSID_MPEG2Param_Quality), S_OK);
  EXPECT_EQ(config.IsReadOnly(&GUID_NULL), E_INVALIDARG);
  EXPECT_EQ(config.Reserved(), E_NOTIMPL);
  ASSERT_EQ(config.SetDefaults(), S_OK);
  EXPECT_EQ(config.Value(kSoftwareDeinterlace), 1u);
  EXPECT_EQ(config.Value(kBrightness), 128u);
}

}  // namespace
}  // namespace vlqvdec
