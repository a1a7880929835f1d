// Decoding: pictures equal libmpeg2's own decode byte for byte, leave in
// display order with every notify slot in its place, and the picture mask,
// flags and refused sizes decide what is decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine_driver.h"
#include "engine_fixtures.h"
#include "file_bytes.h"
#include "probe.h"
#include "testing.h"

using namespace mpegtest;

namespace {

struct DecodeCase {
  const char* name;
  const Fixture& (*fixture)();
  DWORD format;
};

class EngineDecode : public ::testing::TestWithParam<DecodeCase> {};

// Every picture the engine shows equals mpeg2dec's picture of the same
// index; the count is ffprobe's (mpeg2dec leaves the last pictures out).
TEST_P(EngineDecode, EqualsMpeg2decByteForByte) {
  const Fixture& f = GetParam().fixture();
  ASSERT_FALSE(f.bytes.empty());
  const std::vector<Planar>& ref = Mpeg2decPictures(f);
  ASSERT_GT(ref.size(), 10u);

  EngineDriver d;
  d.format = GetParam().format;
  d.engine()->SetDeinterlaceMode(EMPEG_DEINTERLACE_WEAVE);
  RunAll(d, f);
  EXPECT_EQ(static_cast<int>(d.ready.size()), velktest::CountFrames(f.path, "v"));
  ASSERT_GE(d.ready.size(), ref.size());
  for (size_t i = 0; i < d.ready.size(); ++i) {
    ASSERT_FALSE(d.ready[i].record.fSkipped) << i;
    ASSERT_EQ(d.ready[i].renderResult, EMPEG_RENDER_OK) << i;
  }
  for (size_t i = 0; i < ref.size(); ++i) {
    Planar ours = d.format == EMPEG_FORMAT_YUY2 ? FromYuy2(d.ready[i].image, f.width, f.height)
                                                : FromYv12(d.ready[i].image, f.width, f.height);
    ASSERT_EQ(ours.y, ref[i].y) << "luma of picture " << i;
    ASSERT_EQ(ours.u, ref[i].u) << "Cb of picture " << i;
    ASSERT_EQ(ours.v, ref[i].v) << "Cr of picture " << i;
  }
  EXPECT_EQ(d.streamErrors + d.decodeErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, EngineDecode,
                         ::testing::Values(DecodeCase{"Mpeg1Sif", &Mpeg1Sif, EMPEG_FORMAT_YV12},
                                           DecodeCase{"Mpeg2Interlaced", &Mpeg2Interlaced, EMPEG_FORMAT_YV12},
                                           DecodeCase{"Mpeg2Chroma422", &Mpeg2Chroma422, EMPEG_FORMAT_YUY2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each picture within 45 dB of ffmpeg's own decode of the same index.
TEST(EngineDecodeQuality, CloseToFfmpegDecode) {
  const Fixture& f = Mpeg2Interlaced();
  const std::string raw = f.path + ".yuv";
  ASSERT_TRUE(velktest::Ffmpeg("-i " + velktest::Quote(f.path) + " -f rawvideo -pix_fmt yuv420p " + velktest::Quote(raw)));
  std::vector<uint8_t> ff = velktest::LoadFileBytes(raw);
  std::remove(raw.c_str());
  EngineDriver d;
  d.engine()->SetDeinterlaceMode(EMPEG_DEINTERLACE_WEAVE);
  RunAll(d, f);
  size_t frame = static_cast<size_t>(f.width) * f.height * 3 / 2;
  ASSERT_EQ(ff.size() / frame, d.ready.size());
  for (size_t i = 0; i < d.ready.size(); ++i) {
    // YV12 holds Cr before Cb; ffmpeg's planes are Y, Cb, Cr.
    Planar ours = FromYv12(d.ready[i].image, f.width, f.height);
    std::vector<uint8_t> planar = ours.y;
    planar.insert(planar.end(), ours.u.begin(), ours.u.end());
    planar.insert(planar.end(), ours.v.begin(), ours.v.end());
    ASSERT_EQ(planar.size(), frame);
    EXPECT_GE(Psnr(planar.data(), ff.data() + i * frame, frame), 45.0) << i;
  }
}

// The slots come in their order: a sequence header first, each picture's
// BeginPicture then PictureDecoded, the pictures ready in display order
// (ffprobe's types), the sequence end last; the picture start names the
// picture's start code in the live buffer.
TEST(EngineNotify, SlotsInOrderAndDisplayOrder) {
  const Fixture& f = Mpeg2Interlaced();
  EngineDriver d;
  d.render = false;
  RunAll(d, f);
  ASSERT_FALSE(d.calls.empty());
  EXPECT_EQ(d.calls.front(), "SequenceHeader");
  EXPECT_EQ(d.calls.back(), "SequenceEnd");
  EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "BadPictureStart"), 0);
  int begun = 0, decoded = 0, shown = 0;
  for (const std::string& c : d.calls) {
    if (c == "BeginPicture") {
      ++begun;
      EXPECT_EQ(begun, decoded + 1) << "BeginPicture twice without PictureDecoded";
    } else if (c == "PictureDecoded") {
      ++decoded;
      EXPECT_EQ(decoded, begun);
    } else if (c == "PictureReady") {
      ++shown;
      EXPECT_LE(shown, decoded);
    }
  }
  EXPECT_EQ(begun, 250);
  EXPECT_EQ(shown, 250);
  std::string types;
  for (const Ready& r : d.ready) types += "?IPB"[r.record.nPictureType];
  EXPECT_EQ(types, ProbeTypes(f));
  // Interlaced frames, top field first; GOP headers seen.
  EXPECT_EQ(d.ready[0].record.dwProgressiveSequence, 0u);
  EXPECT_EQ(d.ready[0].record.dwTopFieldFirst, static_cast<DWORD>(EMPEG_TOP_FIELD_FIRST));
  EXPECT_GT(std::count(d.calls.begin(), d.calls.end(), "GopHeader"), 10);
  // Decode results: one per push, pictures give 2, sequence headers 3.
  EXPECT_EQ(std::count(d.results.begin(), d.results.end(), EMPEG_DECODE_PICTURE), 250);
  EXPECT_GE(std::count(d.results.begin(), d.results.end(), EMPEG_DECODE_SEQUENCE_HEADER), 1);
}

TEST(EngineNotify, Mpeg1RecordsAreProgressive) {
  EngineDriver d;
  d.render = false;
  RunAll(d, Mpeg1Sif());
  ASSERT_EQ(d.ready.size(), 250u);
  EMPEGSequenceValues v{};
  EXPECT_HR(S_OK, d.engine()->GetSequenceValues(&v));
  EXPECT_TRUE(v.fMpeg1);
  EXPECT_EQ(v.horizontal_size, 352u);
  EXPECT_EQ(v.vertical_size, 288u);
  EXPECT_EQ(v.frame_rate_code, 3u);
  for (const Ready& r : d.ready) {
    EXPECT_EQ(r.record.dwProgressiveSequence, static_cast<DWORD>(EMPEG_PROGRESSIVE_SEQUENCE));
    EXPECT_EQ(r.record.dwRepeatFirstField, 0u);
  }
}

// The picture coding extension's flags reach the records: a helper sets
// repeat_first_field and top_field_first in the stream (ffmpeg writes
// neither on progressive frames); the pictures still decode.
TEST(EngineNotify, RepeatFirstFieldAndTopFieldFirst) {
  std::vector<uint8_t> bytes = Mpeg2Chroma422().bytes;
  int picture = 0;
  std::vector<std::pair<bool, bool>> set;  // per picture in decode order: rff, tff
  for (size_t i = 0; i + 9 < bytes.size(); ++i) {
    if (bytes[i] || bytes[i + 1] || bytes[i + 2] != 1 || bytes[i + 3] != 0xB5 || (bytes[i + 4] >> 4) != 8) continue;
    bool rff = picture % 3 != 0, tff = picture % 2 == 0;
    bytes[i + 7] = static_cast<uint8_t>((bytes[i + 7] & ~0x82) | (tff ? 0x80 : 0) | (rff ? 0x02 : 0));
    set.emplace_back(rff, tff);
    ++picture;
  }
  ASSERT_EQ(set.size(), 50u);
  EngineDriver d;
  d.render = false;
  d.Feed(bytes);
  d.Finish();
  ASSERT_EQ(d.ready.size(), set.size());
  for (const Ready& r : d.ready) {
    size_t order = static_cast<size_t>(r.record.rtTimeStamp);
    ASSERT_LT(order, set.size());
    EXPECT_FALSE(r.record.fSkipped);
    EXPECT_EQ(r.record.dwRepeatFirstField, set[order].first ? EMPEG_REPEAT_FIRST_FIELD : 0u) << order;
    EXPECT_EQ(r.record.dwTopFieldFirst, set[order].second ? EMPEG_TOP_FIELD_FIRST : 0u) << order;
  }
}

// User data after the sequence header, the GOP header and each picture
// header reach OnUserData with the enclosing header's code and the bytes
// from their start code; a picture's comes between its BeginPicture and
// PictureDecoded.
TEST(EngineNotify, UserDataWithItsHeader) {
  const std::vector<uint8_t>& src = Mpeg2Chroma422().bytes;
  std::vector<uint8_t> bytes;
  auto userData = [](uint8_t tag) {
    return std::vector<uint8_t>{0, 0, 1, 0xB2, 'G', 'A', '9', '4', 3, tag, 0xFF, 0x11, 0x22};
  };
  std::vector<DWORD> expected;
  uint8_t pending = 0;  // the header whose user data goes before the next start code
  for (size_t i = 0; i < src.size(); ++i) {
    bool code = i + 3 < src.size() && !src[i] && !src[i + 1] && src[i + 2] == 1;
    if (code && pending && src[i + 3] != 0xB5) {
      std::vector<uint8_t> u = userData(pending);
      bytes.insert(bytes.end(), u.begin(), u.end());
      expected.push_back(pending == 0xB3 ? 0x1B3 : pending == 0xB8 ? 0x1B8 : 0x100);
      pending = 0;
    }
    if (code && (src[i + 3] == 0xB3 || src[i + 3] == 0xB8 || src[i + 3] == 0x00)) pending = src[i + 3] ? src[i + 3] : 1;
    bytes.push_back(src[i]);
  }
  EngineDriver d;
  d.render = false;
  d.Feed(bytes);
  d.Finish();
  ASSERT_EQ(d.userData.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(d.userData[i].first, expected[i]) << i;
    EXPECT_EQ(d.userData[i].second.size(), 13u) << i;
  }
  EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "BadUserData"), 0);
  // A picture's user data sits between its two calls.
  for (size_t i = 1; i + 1 < d.calls.size(); ++i) {
    if (d.calls[i] != "UserData" || d.calls[i - 1] != "BeginPicture") continue;
    EXPECT_EQ(d.calls[i + 1], "PictureDecoded");
  }
  EXPECT_EQ(d.ready.size(), 50u);
}

// A lone field followed by a frame picture: Decode says the picture
// structure changed (the filter resynchronises) and decoding goes on.
TEST(EngineNotify, LoneFieldIsAStructureChange) {
  std::vector<uint8_t> bytes = Mpeg2Chroma422().bytes;
  int picture = 0;
  for (size_t i = 0; i + 9 < bytes.size(); ++i) {
    if (bytes[i] || bytes[i + 1] || bytes[i + 2] != 1 || bytes[i + 3] != 0xB5 || (bytes[i + 4] >> 4) != 8) continue;
    if (picture++ == 5) bytes[i + 6] = static_cast<uint8_t>((bytes[i + 6] & ~3) | 1);  // top field
  }
  EngineDriver d;
  d.render = false;
  d.Feed(bytes);
  d.Finish();
  EXPECT_EQ(std::count(d.results.begin(), d.results.end(), EMPEG_DECODE_STRUCTURE_CHANGED), 1);
  ASSERT_FALSE(d.ready.empty());
  EXPECT_FALSE(d.ready.back().record.fSkipped);
}

// Streams of two sizes one after the other: every picture of the first
// comes out before the sequence header of the second (whose frame memory
// replaces the first's), and the second's pictures equal a decode of it
// alone.
TEST(EngineNotify, SizeChangeByConcatenation) {
  const Fixture& a = Mpeg1Sif();
  const Fixture& b = Mpeg2Interlaced();
  static const uint8_t kGop[4] = {0, 0, 1, 0xB8};
  auto firstGops = [&](const Fixture& f) {
    auto first = std::search(f.bytes.begin(), f.bytes.end(), kGop, kGop + 4);
    auto third = std::search(std::search(first + 4, f.bytes.end(), kGop, kGop + 4) + 4, f.bytes.end(), kGop, kGop + 4);
    return std::vector<uint8_t>(f.bytes.begin(), third);
  };
  std::vector<uint8_t> partA = firstGops(a), partB = firstGops(b);
  EngineDriver alone;
  alone.engine()->SetDeinterlaceMode(EMPEG_DEINTERLACE_WEAVE);
  alone.Feed(partB);
  alone.Finish();
  EngineDriver d;
  d.engine()->SetDeinterlaceMode(EMPEG_DEINTERLACE_WEAVE);
  d.Feed(partA);
  d.Feed(partB);
  d.Finish();
  EngineDriver first;
  first.render = false;
  first.Feed(partA);
  first.Finish();
  ASSERT_GT(alone.ready.size(), 20u);
  const size_t readyBefore = first.ready.size();
  ASSERT_EQ(d.ready.size(), readyBefore + alone.ready.size());
  for (size_t i = 0; i < readyBefore; ++i) ASSERT_EQ(d.ready[i].image.size(), 352u * 288 * 3 / 2) << i;
  for (size_t i = 0; i < alone.ready.size(); ++i) {
    ASSERT_FALSE(d.ready[readyBefore + i].record.fSkipped) << i;
    ASSERT_EQ(d.ready[readyBefore + i].image, alone.ready[i].image) << i;
  }
  EXPECT_EQ(d.streamErrors + d.decodeErrors, 0);
}

// The picture mask: the types outside it come back skipped; the decoded
// pictures equal those of a full decode.
TEST(EngineMask, SkipsTypesOutsideTheMask) {
  const Fixture& f = Mpeg1Sif();
  EngineDriver full;
  RunAll(full, f);
  struct {
    DWORD mask;
    const char* decoded;  // types decoded
  } cases[] = {{EMPEG_MASK_I, "I"}, {EMPEG_MASK_I | EMPEG_MASK_P, "IP"}, {EMPEG_MASK_I | EMPEG_MASK_B, "I"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decoded);
    EngineDriver d;
    d.mask = c.mask;
    RunAll(d, f);
    ASSERT_EQ(d.ready.size(), full.ready.size());
    int decodedCount = 0;
    for (size_t i = 0; i < d.ready.size(); ++i) {
      char type = "?IPB"[d.ready[i].record.nPictureType];
      bool want = std::strchr(c.decoded, type) != nullptr;
      ASSERT_EQ(!d.ready[i].record.fSkipped, want) << i << " " << type;
      if (want) {
        ++decodedCount;
        ASSERT_EQ(d.ready[i].image, full.ready[i].image) << i;
      }
    }
    EXPECT_GT(decodedCount, 0);
  }
}

// A flush waits for an I picture; cleared references skip P and B up to
// the next I picture; clearing sequence-header-seen skips everything up
// to the next sequence header.
TEST(EngineFlags, FlushReferencesAndSequenceSeen) {
  const Fixture& f = Mpeg1Sif();
  // Into the slices of a P picture past the middle.
  size_t half = f.bytes.size() / 2;
  for (; half + 6 < f.bytes.size(); ++half)
    if (!f.bytes[half] && !f.bytes[half + 1] && f.bytes[half + 2] == 1 && !f.bytes[half + 3] &&
        ((f.bytes[half + 5] >> 3) & 7) == EMPEG_PICTURE_P)
      break;
  half += 200;
  struct {
    const char* name;
    void (*act)(EngineDriver&);
  } cases[] = {
      {"flush", [](EngineDriver& d) { d.Reset(); }},
      {"references", [](EngineDriver& d) { d.engine()->SetReferencesPresent(FALSE, FALSE); }},
      {"sequence", [](EngineDriver& d) { d.engine()->SetSequenceHeaderSeen(FALSE); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineDriver d;
    d.render = false;
    d.Feed(f.bytes.data(), half);
    const int begunBefore = d.begun;
    const size_t callsBefore = d.calls.size();
    c.act(d);
    d.Feed(f.bytes.data() + half, f.bytes.size() - half);
    d.Finish();
    // The pictures begun after the act, in decode order: skipped ones (none
    // needed after a flush), then a decoded I picture.
    std::vector<EMPEGPictureRecord> after;
    for (const Ready& r : d.ready)
      if (r.record.rtTimeStamp >= begunBefore) after.push_back(r.record);
    std::sort(after.begin(), after.end(),
              [](const auto& a, const auto& b) { return a.rtTimeStamp < b.rtTimeStamp; });
    ASSERT_GT(after.size(), 12u);
    size_t first = 0;
    while (first < after.size() && after[first].fSkipped) ++first;
    ASSERT_LT(first, after.size());
    EXPECT_EQ(after[first].nPictureType, EMPEG_PICTURE_I);
    if (std::string(c.name) != "flush") {
      EXPECT_GT(first, 0u) << "nothing was skipped";
    }
    if (std::string(c.name) == "sequence") {
      // A sequence header came before it.
      EXPECT_NE(std::find(d.calls.begin() + static_cast<ptrdiff_t>(callsBefore), d.calls.end(), "SequenceHeader"),
                d.calls.end());
    }
  }
}

// Sequence header bytes for a size (MPEG-2 with its extension when the
// size needs more than 12 bits or `mpeg2` is set).
std::vector<uint8_t> SequenceHeader(uint32_t w, uint32_t h, bool mpeg2) {
  std::vector<uint8_t> b = {0, 0, 1, 0xB3};
  b.push_back(static_cast<uint8_t>((w & 0xFFF) >> 4));
  b.push_back(static_cast<uint8_t>(((w & 0xF) << 4) | ((h & 0xFFF) >> 8)));
  b.push_back(static_cast<uint8_t>(h & 0xFF));
  b.push_back(0x23);  // 4:3, 25 Hz
  b.insert(b.end(), {0xFF, 0xFF, 0xE3, 0x80});  // variable rate, marker, vbv 112, no matrices
  if (mpeg2 || w > 0xFFF || h > 0xFFF) {
    // Main profile, main level, interlaced, 4:2:0, the size's high bits.
    uint32_t hx = (w >> 12) & 3, vx = (h >> 12) & 3;
    b.insert(b.end(), {0, 0, 1, 0xB5, 0x14});
    b.push_back(static_cast<uint8_t>(0x82 | (hx >> 1)));
    b.push_back(static_cast<uint8_t>(((hx & 1) << 7) | (vx << 5)));
    b.insert(b.end(), {0x01, 0x00, 0x00});
  }
  return b;
}

// 16383 x 16383 (and 4095 x 4095) sequence headers are refused with a
// stream error and nothing sized for them; decoding resumes at the next
// acceptable sequence header.
TEST(EngineLimits, RefusesHugeSequencesAndResumes) {
  const Fixture& f = Mpeg1Sif();
  struct {
    uint32_t w, h;
  } sizes[] = {{16383, 16383}, {4095, 4095}, {4097, 576}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.w);
    EngineDriver d;
    d.render = false;
    // Before a sequence header of the stream, a third of the way in.
    static const uint8_t kSeq[4] = {0, 0, 1, 0xB3};
    const size_t third = static_cast<size_t>(
        std::search(f.bytes.begin() + static_cast<ptrdiff_t>(f.bytes.size() / 3), f.bytes.end(), kSeq, kSeq + 4) -
        f.bytes.begin());
    ASSERT_LT(third, f.bytes.size());
    d.Feed(f.bytes.data(), third);
    DWORD cbBefore = 0, nBefore = 0;
    d.engine()->GetFrameNeeds(&cbBefore, &nBefore);
    d.Feed(SequenceHeader(s.w, s.h, false));
    d.Feed(f.bytes.data() + third, f.bytes.size() - third);
    d.Finish();
    EXPECT_EQ(d.streamErrors, 1);
    EXPECT_EQ(std::count(d.results.begin(), d.results.end(), EMPEG_DECODE_TOO_LARGE), 1);
    DWORD cb = 0, n = 0;
    d.engine()->GetFrameNeeds(&cb, &n);
    EXPECT_EQ(cb, cbBefore);
    // Pictures decoded again after the stream's next sequence header.
    ASSERT_FALSE(d.ready.empty());
    EXPECT_FALSE(d.ready.back().record.fSkipped);
  }
  // The header parser refuses them the same way.
  EngineDriver d;
  std::vector<uint8_t> big = SequenceHeader(16383, 16383, true);
  EXPECT_HR(E_FAIL, d.engine()->ParseSequenceHeader(big.data(), static_cast<DWORD>(big.size())));
}

// Header parsing for the temporary engine: the values, the 12-byte
// minimum and the start code checked.
TEST(EngineParse, SequenceHeaderValues) {
  EngineDriver d;
  EMPEGSequenceValues v{};
  EXPECT_HR(S_FALSE, d.engine()->GetSequenceValues(&v));
  std::vector<uint8_t> h = SequenceHeader(720, 576, true);
  ASSERT_HR(S_OK, d.engine()->ParseSequenceHeader(h.data(), static_cast<DWORD>(h.size())));
  ASSERT_HR(S_OK, d.engine()->GetSequenceValues(&v));
  EXPECT_EQ(v.horizontal_size, 720u);
  EXPECT_EQ(v.vertical_size, 576u);
  EXPECT_EQ(v.aspect_ratio_information, 2u);
  EXPECT_EQ(v.frame_rate_code, 3u);
  EXPECT_EQ(v.bit_rate_value, 0x3FFFFu);
  EXPECT_EQ(v.vbv_buffer_size, 112u);
  EXPECT_FALSE(v.fMpeg1);
  EXPECT_EQ(v.chroma_format, 1u);
  EXPECT_EQ(v.progressive_sequence, 0u);
  DWORD cb = 0, n = 0;
  d.engine()->GetFrameNeeds(&cb, &n);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(cb, (3u * 720 * 576 + 4095 + 720 * 576 / 256 + 16 * 720) & ~4095u);

  std::vector<uint8_t> mpeg1 = SequenceHeader(352, 288, false);
  ASSERT_HR(S_OK, d.engine()->ParseSequenceHeader(mpeg1.data(), static_cast<DWORD>(mpeg1.size())));
  d.engine()->GetSequenceValues(&v);
  EXPECT_TRUE(v.fMpeg1);
  EXPECT_EQ(v.progressive_sequence, 1u);
  EXPECT_HR(E_INVALIDARG, d.engine()->ParseSequenceHeader(mpeg1.data(), 11));
  mpeg1[3] = 0xB5;
  EXPECT_HR(E_INVALIDARG, d.engine()->ParseSequenceHeader(mpeg1.data(), static_cast<DWORD>(mpeg1.size())));
}

// Random, truncated and bit-flipped streams: no crash, no hang, and the
// engine decodes the clean stream afterwards.
TEST(EngineDamage, SurvivesDamagedInput) {
  const Fixture& f = Mpeg2Interlaced();
  std::vector<uint8_t> bytes(f.bytes.begin(), f.bytes.begin() + static_cast<ptrdiff_t>(f.bytes.size() / 4));
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 3; ++round) {
    std::vector<uint8_t> damaged = bytes;
    for (int i = 0; i < 400; ++i) damaged[next() % damaged.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
    EngineDriver d;
    d.Feed(damaged);
    d.Feed(damaged.data(), damaged.size() / 3);  // cut short
    std::vector<uint8_t> noise(20000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(next() >> 16);
    d.Feed(noise);
    d.Feed(f.bytes.data(), f.bytes.size() / 4);
    d.Finish();
    EXPECT_FALSE(d.ready.empty());
    EXPECT_FALSE(d.ready.back().record.fSkipped);
  }
}

// A sequence header libmpeg2 refuses (its marker bit clear) in a stream
// whose other sequence header is its first: libmpeg2 starts afresh with
// the header it took and decoding goes on at the next I picture.
TEST(EngineDamage, GoesOnAfterAnErrorWithoutANewSequenceHeader) {
  const std::vector<uint8_t>& src = Mpeg2Chroma422().bytes;
  auto at = [&](size_t i, uint8_t code) { return i + 3 < src.size() && !src[i] && !src[i + 1] && src[i + 2] == 1 && src[i + 3] == code; };
  auto unitEnd = [&](size_t i) {
    size_t j = i + 4;
    while (j + 3 < src.size() && !(at(j, src[j + 3]) && src[j + 3] != 0xB5 && src[j + 3] != 0xB2)) ++j;
    return j + 3 < src.size() ? j : src.size();
  };
  std::vector<uint8_t> bytes;
  int sequences = 0, pictures = 0, brokenAt = -1;
  for (size_t i = 0; i < src.size();) {
    if (at(i, 0x00)) ++pictures;
    if (at(i, 0xB3) && sequences++ > 0) {
      size_t end = unitEnd(i);
      if (brokenAt < 0 && pictures > 20) {
        // One repeated header stays, broken; the others go.
        brokenAt = pictures;
        size_t from = bytes.size();
        bytes.insert(bytes.end(), src.begin() + static_cast<ptrdiff_t>(i), src.begin() + static_cast<ptrdiff_t>(end));
        bytes[from + 10] &= static_cast<uint8_t>(~0x20);
      }
      i = end;
      continue;
    }
    bytes.push_back(src[i++]);
  }
  ASSERT_GT(brokenAt, 0);
  EngineDriver d;
  d.render = false;
  d.Feed(bytes);
  d.Finish();
  ASSERT_EQ(d.ready.size(), 50u);
  std::vector<EMPEGPictureRecord> order;
  for (const Ready& r : d.ready) order.push_back(r.record);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.rtTimeStamp < b.rtTimeStamp; });
  // Pictures before the broken header decode; after it, the next I picture
  // and every picture after it but the B pictures that lean on earlier ones.
  EXPECT_FALSE(order[static_cast<size_t>(brokenAt) - 1].fSkipped);
  size_t nextI = static_cast<size_t>(brokenAt);
  while (nextI < order.size() && order[nextI].nPictureType != EMPEG_PICTURE_I) ++nextI;
  ASSERT_LT(nextI, order.size());
  EXPECT_FALSE(order[nextI].fSkipped);
  for (size_t i = nextI + 1; i < order.size(); ++i)
    if (order[i].nPictureType != EMPEG_PICTURE_B) {
      EXPECT_FALSE(order[i].fSkipped) << i;
    }
  EXPECT_FALSE(order.back().fSkipped);
}

// Streams that crashed libmpeg2 under the engine (found by fuzzing): an
// intra picture libmpeg2 refuses followed by B and P pictures that would
// predict from it (one a closed-GOP B with only the refused picture
// before it); one whose sequence changes mid-stream, which drops
// libmpeg2's references; an intra picture after a sequence header
// libmpeg2 refused; a restart on a sequence header's start code (the
// header then goes to the fresh decoder whole); MPEG-2 pictures after an
// MPEG-1 sequence header; a picture whose sequence (as libmpeg2 holds it)
// no slot fits. They run as the harness ran them.
TEST(EngineDamage, InputsFoundByFuzzing) {
  for (const char* name : {"refused_intra_first.bin", "refused_intra_then_b.bin", "sequence_change_drops_references.bin",
                           "closed_gop_b_after_refused_intra.bin", "refused_sequence_header.bin",
                           "restart_inside_sequence_header.bin", "mpeg1_header_mpeg2_pictures.bin",
                           "no_slot_for_libmpeg2_sequence.bin"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = velktest::LoadFileBytes(std::string(MPEGVIDEO_TEST_DATA) + "/" + name);
    ASSERT_GT(bytes.size(), 100u);
    for (uint8_t settings : {bytes.back(), uint8_t(0), uint8_t(0x84)}) RunWithSettings(bytes.data(), bytes.size() - 1, settings);
  }
}

}  // namespace
