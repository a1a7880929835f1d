// The FLV writer's wire format, byte by byte: the file header and
// onMetaData, the two sequence headers, the frame tags and the NAL rewrite,
// the MPEG audio sound bits and the split file names.
#include <gtest/gtest.h>

#include <vector>

#include "flv_multiplexer.h"
#include "flv_mux_tags.h"

using namespace vlqflvmx;
using flvtest::Be;

namespace {

// Calls the writer's functions directly, without a filter or graph, and compares what they put
// into a caller's buffer with literal bytes or with the fields that the flvtest reader extracts.
// Each writer returns the number of bytes written, or 0 when the unit does not fit or there is
// nothing to write. Unit cuts that many bytes off the front of the oversized buffer, so a
// comparison covers length and content together. ParamSets and AacFormat supply the stream
// descriptions that the header tests share.
std::vector<uint8_t> Unit(size_t n, const uint8_t* buf) { return std::vector<uint8_t>(buf, buf + n); }

// Two SPS and one PPS as the video list stores them.
struct ParamSets {
  // Each set follows its 16-bit big-endian length. The SPS part takes 2 + 4 + 2 + 3 = 11 bytes and
  // the PPS part 2 + 2 = 4.
  std::vector<uint8_t> bytes = {0x00, 0x04, 0x27, 0x64, 0x00, 0x1F,   // SPS 1
                                0x00, 0x03, 0x27, 0x4D, 0x40,         // SPS 2
                                0x00, 0x02, 0x08, 0xCE};              // PPS
  // The result points into bytes, so this object must outlive it. sps_bytes marks where the PPS
  // part starts. The compatibility value 0x40 differs from the 0x00 in SPS 1, so the sequence
  // header test can tell that the field is used and not the SPS byte.
  VideoListFormat Format() {
    VideoListFormat v;
    v.param_sets = bytes.data();
    v.sps_count = 2;
    v.pps_count = 1;
    v.sps_bytes = 11;
    v.param_sets_length = bytes.size();
    v.width = 1280;
    v.height = 720;
    v.profile_idc = 100;
    v.level_idc = 31;
    v.compatibility = 0x40;
    v.field_duration = 166833;
    return v;
  }
};

AudioListFormat AacFormat() {
  AudioListFormat a;
  a.kind = kAudioAacAdts;
  a.sample_rate = 48000;
  a.channels = 2;
  return a;
}

}  // namespace

TEST(FlvFormat, HeaderAndMetadataPerStreams) {
  ParamSets ps;
  FlvSettings s;
  s.gop_length = 60;
  s.values.framerate = 30.0;
  s.values.duration = 12.5;
  s.values.filesize = 1e6;
  struct Case {
    // The flags add 4 for audio and 1 for video. Of the metadata entries 8 are shared, 8 belong to
    // video and 4 to audio, which gives 20, 12 and 16.
    int mode, flags;
    size_t data, count;
    bool video, audio;
  } cases[] = {{kModeBoth, 5, 417, 20, true, true}, {kModeAudio, 4, 243, 12, false, true},
               {kModeVideo, 1, 332, 16, true, false}};
  std::vector<uint8_t> buf(kStagingSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const size_t n = PutFlvHeader(buf.data(), buf.size(), c.mode, s, ps.Format(), AacFormat());
    // File header with its zero PreviousTagSize, tag header, script data, and the closing
    // PreviousTagSize.
    ASSERT_EQ(13 + 11 + c.data + 4, n);
    const auto parsed = flvtest::Parse(Unit(n, buf.data()));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(c.flags, parsed.flags);
    ASSERT_EQ(1u, parsed.tags.size());
    const auto& t = parsed.tags[0];
    EXPECT_EQ(18, t.type);
    EXPECT_EQ(c.data, t.data_size);
    EXPECT_EQ(0u, t.timestamp);
    EXPECT_EQ(0u, t.stream_id);
    // PreviousTagSize covers the 11-byte tag header and the data but not its own four bytes.
    EXPECT_EQ(c.data + 11, t.prev_size);
    const auto m = flvtest::ParseMetadata(t.data);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(c.count, m.count);
    // The count declared in the array must match the entries actually read, since the reader stops
    // at the end marker and not at the count.
    EXPECT_EQ(c.count, m.order.size());
    EXPECT_EQ("author", m.order.front());
    EXPECT_EQ("filesize", m.order.back());
    EXPECT_EQ(12.5, m.values.at("duration"));
    EXPECT_EQ(0.0, m.values.at("timeshift"));
    EXPECT_EQ(1e6, m.values.at("filesize"));
    EXPECT_EQ(c.video, m.values.count("width") == 1);
    EXPECT_EQ(c.audio, m.values.count("audiocodecid") == 1);
    if (c.video) {
      EXPECT_EQ(1280, m.values.at("width"));
      EXPECT_EQ(720, m.values.at("height"));
      EXPECT_EQ(7.0, m.values.at("videocodecid"));
      EXPECT_EQ(31, m.values.at("avclevel"));
      EXPECT_EQ(100, m.values.at("avcprofile"));
      EXPECT_EQ(30.0, m.values.at("framerate"));
      // Seconds between key frames: GOP length 60 divided by 30 frames per second.
      EXPECT_EQ(2.0, m.values.at("videokeyframe_frequency"));
    }
    if (c.audio) {
      EXPECT_EQ(48000, m.values.at("audiosamplerate"));
      EXPECT_EQ(16.0, m.values.at("audiosamplesize"));
      EXPECT_EQ(1.0, m.values.at("stereo"));
      EXPECT_EQ(10.0, m.values.at("audiocodecid"));
    }
  }
  // Both streams: 445 bytes, the script tag 428 with its PreviousTagSize.
  EXPECT_EQ(445u, PutFlvHeader(buf.data(), buf.size(), kModeBoth, s, ps.Format(), AacFormat()));
  // The script tag takes 11 + 417 = 428 bytes after the first 13, so its size field is at offset
  // 441 and ends the 445 bytes.
  EXPECT_EQ(428u, Be(&buf[13 + 428], 4));

  // Without metadata only the 13 bytes; mono MPEG audio says so.
  s.metadata = 0;
  ASSERT_EQ(13u, PutFlvHeader(buf.data(), buf.size(), kModeBoth, s, ps.Format(), AacFormat()));
  // Even without a script tag the flags byte still announces both streams as 5. The last four
  // zeros are the PreviousTagSize before the first tag.
  const uint8_t plain[13] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  EXPECT_EQ(Unit(13, plain), Unit(13, buf.data()));
  s.metadata = 1;
  AudioListFormat mp3;
  mp3.kind = kAudioMpeg;
  mp3.sample_rate = 44100;
  mp3.channels = 1;
  const size_t n = PutFlvHeader(buf.data(), buf.size(), kModeAudio, s, ps.Format(), mp3);
  const auto m = flvtest::ParseMetadata(flvtest::Parse(Unit(n, buf.data())).tags.at(0).data);
  EXPECT_EQ(2.0, m.values.at("audiocodecid"));
  EXPECT_EQ(0.0, m.values.at("stereo"));
  // A unit that does not fit is not written.
  EXPECT_EQ(0u, PutFlvHeader(buf.data(), 100, kModeBoth, s, ps.Format(), AacFormat()));
}

TEST(FlvFormat, AvcSequenceHeader) {
  ParamSets ps;
  std::vector<uint8_t> buf(kStagingSize);
  const VideoListFormat v = ps.Format();
  // Byte counts of the stored SPS and PPS parts, length prefixes included, since the record takes
  // them over in that form.
  const size_t S = 11, P = 4;
  for (bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite);
    const size_t n = PutAvcSequenceHeader(buf.data(), buf.size(), v, rewrite);
    // The 27 is 11 for the tag header, 5 for the video prefix, 6 for the start of the record, 1
    // for the PPS count and 4 for PreviousTagSize.
    ASSERT_EQ(S + P + 27, n);
    std::vector<uint8_t> want = {9, 0, 0, uint8_t(S + P + 12), 0, 0, 0, 0, 0, 0, 0,  // tag header
                                 0x17, 0, 0, 0, 0,                                   // key, AVC, cts 0
                                 1, 100, 0x40, 31, 0xFF, 0xE2};                      // record, 2 SPS
    want.insert(want.end(), ps.bytes.begin(), ps.bytes.begin() + S);
    want.push_back(1);
    want.insert(want.end(), ps.bytes.begin() + S, ps.bytes.end());
    want.insert(want.end(), {0, 0, 0, uint8_t(S + P + 23)});
    if (rewrite) {
      // The sets start at offset 22 and the first NAL header follows a two-byte length, so index
      // 24 turns from 0x27 into 0x67. For the PPS, one count byte and two length bytes come after
      // the SPS part: index 36 turns from 0x08 into 0x68.
      want[24] |= 0x60;          // the first SPS only
      want[22 + S + 3] |= 0x60;  // and the first PPS
    }
    EXPECT_EQ(want, Unit(n, buf.data()));
  }
  // A default-constructed format carries no parameter sets, so there is nothing to put in a
  // record.
  VideoListFormat none;
  EXPECT_EQ(0u, PutAvcSequenceHeader(buf.data(), buf.size(), none, false));
}

TEST(FlvFormat, AacSequenceHeader) {
  const uint8_t asc[2] = {0x11, 0x90};
  std::vector<uint8_t> buf(64);
  // 11 for the tag header, 2 for the sound byte and packet type, 2 for the configuration and 4 for
  // PreviousTagSize.
  ASSERT_EQ(19u, PutAacSequenceHeader(buf.data(), buf.size(), asc, 2));
  const std::vector<uint8_t> want = {8, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0xAF, 0, 0x11, 0x90, 0, 0, 0, 15};
  EXPECT_EQ(want, Unit(19, buf.data()));
  EXPECT_EQ(0u, PutAacSequenceHeader(buf.data(), buf.size(), nullptr, 0));
}

TEST(FlvFormat, VideoTagsAndNalRewrite) {
  // AUD, SEI, SPS, PPS, IDR slice, filler, and a reference P slice 0x21.
  uint8_t aud[] = {0x09, 0xF0}, sei[] = {0x06, 0x05, 0x01}, sps[] = {0x67, 0x42}, pps[] = {0x68, 0xCE},
          idr[] = {0x25, 0x88, 0x84}, fill[] = {0x0C, 0xFF}, p[] = {0x21, 0x9A};
  // The entries point at the local arrays, which is how the check on idr further down can show
  // that rewriting leaves the source untouched.
  NalEntry nals[] = {{aud, 2}, {sei, 3}, {sps, 2}, {pps, 2}, {idr, 3}, {fill, 2}, {p, 2}};
  FlvFrame f;
  f.kind = 2;
  f.key = true;
  f.composition_ms = 67;
  f.nals = nals;
  f.nal_count = 7;
  std::vector<uint8_t> buf(256);

  // Untouched: every NAL unit behind its 32-bit length.
  size_t n = PutFlvTag(buf.data(), buf.size(), f, 0x12345678, false, 0);
  // Seven 4-byte lengths plus 16 bytes of NAL data make 44. The fixed cost of a video tag is 20:
  // 11 for the header, 5 for the prefix and 4 for PreviousTagSize.
  const size_t payload = 7 * 4 + 2 + 3 + 2 + 2 + 3 + 2 + 2;
  ASSERT_EQ(payload + 20, n);
  // The size function has to agree exactly with the writer, with and without rewriting.
  ASSERT_EQ(n, FlvTagSize(f, false));
  auto parsed = flvtest::Parse([&] {
    // The reader insists on a file header, so one is put in front of the lone tag. The buf offsets
    // checked below still count from the tag itself.
    std::vector<uint8_t> s = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
    s.insert(s.end(), buf.begin(), buf.begin() + long(n));
    return s;
  }());
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const auto& t = parsed.tags.at(0);
  EXPECT_EQ(9, t.type);
  EXPECT_EQ(payload + 5, t.data_size);
  EXPECT_EQ(0x12345678u, t.timestamp);  // high byte in the extended field
  // The low 24 bits come first, 0x345678 from index 4 on, and the top byte 0x12 follows them at
  // index 7.
  EXPECT_EQ(0x34u, buf[4]);
  EXPECT_EQ(0x12u, buf[7]);
  EXPECT_EQ(1, t.frame_type());
  EXPECT_EQ(0x17, t.data[0]);
  EXPECT_EQ(1, t.packet_type());
  EXPECT_EQ(67, t.composition());
  EXPECT_EQ(payload + 16, t.prev_size);
  EXPECT_EQ(2u, Be(&t.data[5], 4));
  EXPECT_EQ(0x09, t.data[9]);

  // Rewritten: 6, 7, 8, 9 and 12 left out, the IDR header ORed with 0x60,
  // 0x21 becomes 0x41.
  n = PutFlvTag(buf.data(), buf.size(), f, 0, true, 0);
  // Only the IDR slice (4 + 3) and the P slice (4 + 2) remain, plus the fixed 20, which makes 33.
  ASSERT_EQ(4 + 3 + 4 + 2 + 20u, n);
  ASSERT_EQ(n, FlvTagSize(f, true));
  // The slice types are treated differently: 0x25 | 0x60 gives 0x65, whereas the same OR would
  // turn 0x21 into 0x61 and not the expected 0x41.
  const std::vector<uint8_t> body = {0x17, 1, 0, 0, 67, 0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 2, 0x41, 0x9A};
  EXPECT_EQ(body, std::vector<uint8_t>(buf.begin() + 11, buf.begin() + long(n) - 4));
  EXPECT_EQ(0x25, idr[0]);  // the list's bytes stay as they were

  // Per-sample access units are written as stored; a P frame is type 2.
  const uint8_t stored[] = {0, 0, 0, 2, 0x41, 0x9A};
  FlvFrame s;
  s.kind = 2;
  s.data = stored;
  s.length = sizeof stored;
  n = PutFlvTag(buf.data(), buf.size(), s, 40, false, 0);
  const std::vector<uint8_t> want = {9, 0, 0, 11, 0, 0, 40, 0, 0, 0, 0, 0x27, 1, 0, 0, 0,
                                     0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 22};
  EXPECT_EQ(want, Unit(n, buf.data()));
  // No room: nothing.
  EXPECT_EQ(0u, PutFlvTag(buf.data(), 20, s, 0, false, 0));
}

TEST(FlvFormat, AudioTags) {
  const uint8_t frame[] = {0x21, 0x10, 0x05};
  std::vector<uint8_t> buf(64);
  // All three AAC kinds must produce identical tags: sound byte 0xAF, packet type 1, then the
  // frame as given. The time 1000 appears as 0x03E8.
  for (int kind : {kAudioAacRaw, kAudioAacLatm, kAudioAacAdts}) {
    FlvFrame f;
    f.kind = kind;
    f.data = frame;
    f.length = 3;
    ASSERT_EQ(20u, PutFlvTag(buf.data(), buf.size(), f, 1000, false, 0));
    const std::vector<uint8_t> want = {8, 0, 0, 5, 0, 0x03, 0xE8, 0, 0, 0, 0, 0xAF, 1, 0x21, 0x10, 0x05, 0, 0, 0, 16};
    EXPECT_EQ(want, Unit(20, buf.data()));
  }
  FlvFrame m;
  m.kind = kAudioMpeg;
  m.data = frame;
  m.length = 3;
  // MPEG audio has no packet type byte after the sound byte, so the same 3-byte frame takes 19
  // bytes here and not 20.
  ASSERT_EQ(19u, PutFlvTag(buf.data(), buf.size(), m, 0, false, MpegSoundBits(44100, 2)));
  const std::vector<uint8_t> want = {8, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0x2F, 0x21, 0x10, 0x05, 0, 0, 0, 15};
  EXPECT_EQ(want, Unit(19, buf.data()));
  // AC-3 and unknown kinds are never written.
  m.kind = kAudioAc3;
  EXPECT_EQ(0u, FlvTagSize(m, false));
  EXPECT_EQ(0u, PutFlvTag(buf.data(), buf.size(), m, 0, false, 0));
}

TEST(FlvFormat, TimestampsAndCompositionTimes) {
  // Below the start offset a frame is written at 0, never wrapped to a
  // time of about 49 days.
  struct {
    // Times past 32 bits keep only their low 32 bits, so 0x123456789 becomes 0x23456789, while
    // anything below the offset or below zero gives 0.
    int64_t time_ms;
    uint32_t offset, want;
  } times[] = {{1000, 600, 400}, {599, 600, 0}, {0, 599600, 0}, {-5, 0, 0},
               {600, 600, 0},    {0x123456789LL, 0, 0x23456789u}};
  for (const auto& t : times) EXPECT_EQ(t.want, FlvTimestamp(t.time_ms, t.offset)) << t.time_ms << " " << t.offset;
  struct {
    // The input is divided by 10000 and rounded to the nearest millisecond, so 4999 gives 0 and
    // 5000 gives 1. Negative values become 0, and large ones stop at 0x7FFFFF, the highest value
    // of the signed 24-bit field.
    int64_t composition;
    int32_t want;
  } cts[] = {{0, 0}, {333333, 33}, {666667, 67}, {4999, 0}, {5000, 1}, {-333333, 0}, {1LL << 40, 0x7FFFFF}};
  for (const auto& c : cts) EXPECT_EQ(c.want, FlvCompositionMs(c.composition)) << c.composition;
}

TEST(FlvFormat, MpegSoundByte) {
  // Bits 2 and 3 hold the rate index, bit 1 the 16-bit sample size and bit 0 stereo. For 22050 Hz
  // stereo that is 2 << 2 | 2 | 1 = 0x0B, hence 0x2B. The rates 48000 and 32000 share index 3 with
  // 44100.
  struct {
    int rate, channels, byte;
  } cases[] = {{44100, 2, 0x2F}, {48000, 2, 0x2F}, {44100, 1, 0x2E}, {22050, 2, 0x2B},
               {22050, 1, 0x2A}, {11025, 2, 0x27}, {32000, 1, 0x2E}};
  for (const auto& c : cases) EXPECT_EQ(c.byte, 0x20 | MpegSoundBits(c.rate, c.channels)) << c.rate << " " << c.channels;
}

TEST(FlvFormat, SplitFileNames) {
  // The suffix goes before the extension, or at the end when there is none. A nonzero k adds its
  // number in parentheses ahead of _n, and k = 0 adds nothing. Only the last dot counts, so
  // a.b.flv becomes a.b_10.flv.
  struct {
    const char16_t* name;
    int n, k;
    const char16_t* want;
  } cases[] = {
      {u"c:\\velkrec.flv", 1, 0, u"c:\\velkrec_1.flv"},
      {u"c:\\velkrec.flv", 3, 1, u"c:\\velkrec(1)_3.flv"},
      {u"d:\\rec\\out.flv", 2, 0, u"d:\\rec\\out_2.flv"},
      {u"d:\\rec\\out", 1, 0, u"d:\\rec\\out_1"},
      {u"d:\\rec.v1\\out", 1, 2, u"d:\\rec.v1\\out(2)_1"},  // a dot in a folder name is no extension
      {u"/tmp/a.b.flv", 10, 0, u"/tmp/a.b_10.flv"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(c.want), SplitFileName(c.name, c.n, c.k));
}
