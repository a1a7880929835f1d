/*
 * Builds the byte-level parts of single-track fragmented MP4 and finds AAC frames in ADTS data.
 * The builders append big-endian fields to a vector through Mp4Writer, where Open leaves a zero
 * size that Close fills in, so a box is closed only after everything inside it is written.
 * BuildInitSegment describes the track without samples, and BuildSegmentHeader writes all that
 * precedes a segment's sample bytes, which the caller must append in list order. Times are in
 * units of 1/1000 second throughout. The two config builders return an empty vector for parameter
 * sets they reject.
 */
#include "mp4_boxes.h"

#include <cstring>

#include "audio_headers.h"

namespace dash {

// High byte first: 0x1234 becomes 12 34. Bits above the field's width are dropped without notice,
// here and in U24.
void Mp4Writer::U16(uint32_t v) {
  const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  m_out->insert(m_out->end(), b, b + 2);
}

void Mp4Writer::U24(uint32_t v) {
  const uint8_t b[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  m_out->insert(m_out->end(), b, b + 3);
}

void Mp4Writer::U32(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  m_out->insert(m_out->end(), b, b + 4);
}

void Mp4Writer::Tag(const char* four) { Bytes(reinterpret_cast<const uint8_t*>(four), 4); }

void Mp4Writer::Bytes(const uint8_t* p, size_t n) {
  if (n) m_out->insert(m_out->end(), p, p + n);
}

// Returns an offset, not a pointer, because later writes may move the vector's storage.
size_t Mp4Writer::Open(const char* type) {
  const size_t start = m_out->size();
  U32(0);
  Tag(type);
  return start;
}

size_t Mp4Writer::OpenFull(const char* type, uint8_t version, uint32_t flags) {
  const size_t start = Open(type);
  U8(version);
  U24(flags);
  return start;
}

// The size counts from the first size byte, so it includes the header: a full box with no body,
// such as "url " below, gets 12.
void Mp4Writer::Close(size_t start) {
  const uint32_t size = uint32_t(m_out->size() - start);
  uint8_t* p = m_out->data() + start;
  p[0] = uint8_t(size >> 24);
  p[1] = uint8_t(size >> 16);
  p[2] = uint8_t(size >> 8);
  p[3] = uint8_t(size);
}

namespace {

constexpr uint32_t kUnityMatrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

// ftyp: major brand "iso6", minor version 1, compatible "isom", "iso6",
// "dash". A segment's styp keeps to 24 bytes: "iso6" and "dash".
void Brands(Mp4Writer& w, bool segment) {
  w.Tag("iso6");
  w.U32(1);
  if (!segment) w.Tag("isom");
  w.Tag("iso6");
  w.Tag("dash");
}

void Matrix(Mp4Writer& w) {
  for (uint32_t v : kUnityMatrix) w.U32(v);
}

// The entry count is zero because samples are described in each segment's trun, not in the init
// segment.
void EmptyTable(Mp4Writer& w, const char* type) {
  const size_t b = w.OpenFull(type, 0, 0);
  w.U32(0);
  w.Close(b);
}

void VideoSampleEntry(Mp4Writer& w, const Mp4TrackInfo& t) {
  // Kind 3 selects H.265; any other kind reaching this function is written as H.264.
  const size_t e = w.Open(t.kind == 3 ? "hvc1" : "avc1");
  w.Zeros(6);
  w.U16(1);   // data_reference_index
  w.U16(0);   // pre_defined
  w.U16(0);   // reserved
  w.Zeros(12);
  w.U16(t.width);
  w.U16(t.height);
  w.U32(0x480000);
  w.U32(0x480000);
  w.U32(0);
  w.U16(1);   // frame_count
  w.Zeros(32);
  w.U16(0x0018);
  w.U16(0xFFFF);
  const size_t c = w.Open(t.kind == 3 ? "hvcC" : "avcC");
  // The decoder configuration goes in unchanged as the box body, so it must not bring a box header
  // of its own.
  w.Bytes(t.config, t.config_length);
  w.Close(c);
  w.Close(e);
}

void AudioSampleEntry(Mp4Writer& w, const Mp4TrackInfo& t) {
  const size_t e = w.Open("mp4a");
  w.Zeros(6);
  w.U16(1);
  w.Zeros(8);
  w.U16(t.channels);
  w.U16(16);
  w.U16(0);
  w.U16(0);
  // 16.16 fixed point; a rate beyond 16 bits cannot be said there.
  w.U32(t.sample_rate <= 0xFFFF ? t.sample_rate << 16 : 0);
  const size_t d = w.OpenFull("esds", 0, 0);
  w.U8(0x03);
  // These lengths are fixed by hand. The 17 is 13 bytes of fields plus 4 for the nested descriptor
  // with the two config bytes; the 25 is 3 + 19 + 3. A longer audio config would have to raise its
  // own length and both of these.
  w.U8(25);
  w.U16(1);  // ES_ID
  w.U8(0);
  w.U8(0x04);
  w.U8(17);
  w.U8(0x40);
  w.U8(0x15);
  w.U24(0);
  w.U32(127313);
  w.U32(127309);
  w.U8(0x05);
  w.U8(2);
  w.U8(t.asc[0]);
  w.U8(t.asc[1]);
  w.U8(0x06);
  w.U8(1);
  w.U8(2);
  w.Close(d);
  w.Close(e);
}

}  // namespace

// Kind 2 is audio and any other kind is treated as video. The result depends only on the track
// description.
std::vector<uint8_t> BuildInitSegment(const Mp4TrackInfo& t) {
  const bool video = t.kind != 2;
  std::vector<uint8_t> out;
  out.reserve(700 + t.config_length);
  Mp4Writer w(&out);
  const size_t ftyp = w.Open("ftyp");
  Brands(w, false);
  w.Close(ftyp);

  const size_t moov = w.Open("moov");
  const size_t mvhd = w.OpenFull("mvhd", 0, 0);
  w.U32(0);
  w.U32(0);
  w.U32(1000);
  w.U32(0);
  w.U32(0x10000);
  w.U16(0x0100);
  w.Zeros(10);
  Matrix(w);
  w.Zeros(24);
  w.U32(2);  // next_track_ID: one past the only track
  w.Close(mvhd);

  // The mvex box announces that fragments follow. Its defaults apply to whatever a trun leaves
  // out, which for audio is the sample flags.
  const size_t mvex = w.Open("mvex");
  const size_t trex = w.OpenFull("trex", 0, 0);
  w.U32(1);
  w.U32(1);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.Close(trex);
  w.Close(mvex);

  const size_t trak = w.Open("trak");
  const size_t tkhd = w.OpenFull("tkhd", 0, 0x00000F);
  w.U32(0);
  w.U32(0);
  w.U32(1);
  w.U32(0);
  w.U32(0);
  w.Zeros(8);
  w.U16(0);
  w.U16(0);
  w.U16(video ? 0 : 0x0100);
  w.U16(0);
  Matrix(w);
  // Fixed point with 16 fraction bits: a width of 1920 becomes 0x07800000. Width and height must
  // stay below 65536.
  w.U32(video ? t.width << 16 : 0);
  w.U32(video ? t.height << 16 : 0);
  w.Close(tkhd);

  const size_t mdia = w.Open("mdia");
  const size_t mdhd = w.OpenFull("mdhd", 0, 0);
  w.U32(0);
  w.U32(0);
  w.U32(1000);
  w.U32(0);
  w.U16(0x15C7);
  w.U16(0);
  w.Close(mdhd);

  const size_t hdlr = w.OpenFull("hdlr", 0, 0);
  w.U32(0);
  w.Tag(video ? "vide" : "soun");
  w.Zeros(12);
  const char* name = video ? "VelkoraVideoHandler" : "VelkoraSoundHandler";
  // The added one writes the terminating zero that the handler name needs.
  w.Bytes(reinterpret_cast<const uint8_t*>(name), std::strlen(name) + 1);
  w.Close(hdlr);

  const size_t minf = w.Open("minf");
  if (video) {
    const size_t vmhd = w.OpenFull("vmhd", 0, 1);
    w.Zeros(8);
    w.Close(vmhd);
  } else {
    const size_t smhd = w.OpenFull("smhd", 0, 0);
    w.U32(0);
    w.Close(smhd);
  }
  const size_t dinf = w.Open("dinf");
  const size_t dref = w.OpenFull("dref", 0, 0);
  w.U32(1);
  const size_t url = w.OpenFull("url ", 0, 1);
  w.Close(url);
  w.Close(dref);
  w.Close(dinf);

  const size_t stbl = w.Open("stbl");
  const size_t stsd = w.OpenFull("stsd", 0, 0);
  w.U32(1);
  if (video) {
    VideoSampleEntry(w, t);
  } else {
    AudioSampleEntry(w, t);
  }
  w.Close(stsd);
  EmptyTable(w, "stts");
  EmptyTable(w, "stsc");
  // This table has a sample size field before its count, so EmptyTable does not fit.
  const size_t stsz = w.OpenFull("stsz", 0, 0);
  w.U32(0);
  w.U32(0);
  w.Close(stsz);
  EmptyTable(w, "stco");
  w.Close(stbl);
  w.Close(minf);
  w.Close(mdia);
  w.Close(trak);
  w.Close(moov);
  return out;
}

// Replaces the contents of out. The first loop only gathers totals, since sizes and duration are
// written before the sample entries.
void BuildSegmentHeader(bool video, uint32_t sequence, uint32_t decode_time, uint32_t earliest_presentation_time,
                        const std::vector<Mp4Sample>& samples, std::vector<uint8_t>* out) {
  const uint32_t n = uint32_t(samples.size());
  const uint32_t entry = video ? 16 : 8;
  // Sizes are worked out ahead because sidx and trun need them before moof is complete. The 64 is
  // moof 8, mfhd 16, traf 8, tfhd 16 and tfdt 16. With 25 video samples trun is 420 and moof 484.
  // A box or field added to moof must be counted here too.
  const uint32_t trun_size = 20 + n * entry;
  const uint32_t moof_size = 64 + trun_size;
  uint64_t bytes = 0;
  uint32_t duration = 0;
  bool negative = false;
  for (const Mp4Sample& s : samples) {
    bytes += s.size;
    duration += s.duration;
    negative = negative || s.composition_offset < 0;
  }
  out->clear();
  out->reserve((size_t(n) + 64) * 16);
  Mp4Writer w(out);
  const size_t styp = w.Open("styp");
  Brands(w, true);
  w.Close(styp);

  const size_t sidx = w.OpenFull("sidx", 0, 0);
  w.U32(1);
  w.U32(1000);
  w.U32(earliest_presentation_time);
  w.U32(0);
  w.U16(0);
  w.U16(1);
  // Covers moof, the mdat header and the samples. The top bit is the reference type, not part of
  // the size, so it is masked off.
  w.U32(uint32_t(moof_size + 8 + bytes) & 0x7FFFFFFF);
  w.U32(duration);
  w.U32(0x90000000);
  w.Close(sidx);

  const size_t moof = w.Open("moof");
  const size_t mfhd = w.OpenFull("mfhd", 0, 0);
  w.U32(sequence);
  w.Close(mfhd);
  const size_t traf = w.Open("traf");
  const size_t tfhd = w.OpenFull("tfhd", 0, 0x020000);
  w.U32(1);
  w.Close(tfhd);
  const size_t tfdt = w.OpenFull("tfdt", 0, 0);
  w.U32(decode_time);
  w.Close(tfdt);
  // Version 1 makes composition offsets signed, needed once one is negative. The flags name the
  // fields per sample and must agree with the loop below and with entry: four for video, two for
  // audio.
  const size_t trun = w.OpenFull("trun", video && negative ? 1 : 0, video ? 0x000F01 : 0x000301);
  w.U32(n);
  // Counted from the start of moof, past moof and the 8-byte mdat header to the first sample: 492
  // in the case of 25 video samples.
  w.U32(moof_size + 8);
  for (const Mp4Sample& s : samples) {
    w.U32(s.duration);
    w.U32(s.size);
    if (video) {
      w.U32(s.sync ? 0 : 0x10000);
      w.U32(uint32_t(s.composition_offset));
    }
  }
  w.Close(trun);
  w.Close(traf);
  w.Close(moof);
  // Written by hand without Close, as the sample bytes are not in this vector yet.
  w.U32(uint32_t(bytes + 8));
  w.Tag("mdat");
}

// The sets come without start codes: the first SPS byte is the NAL header, and the next three are
// copied as profile, compatibility and level. That is why fewer than 4 bytes are refused.
std::vector<uint8_t> BuildAvcConfig(const uint8_t* sps, size_t sps_length, const uint8_t* pps, size_t pps_length) {
  std::vector<uint8_t> out;
  if (!sps || sps_length < 4 || sps_length > 0xFFFF || pps_length > 0xFFFF || (pps_length && !pps)) return out;
  out.reserve(11 + sps_length + pps_length);
  Mp4Writer w(&out);
  w.U8(1);
  w.Bytes(sps + 1, 3);
  // The low two bits hold the NAL length size minus one, so samples must carry 4-byte lengths.
  w.U8(0xFF);
  w.U8(0xE1);
  w.U16(uint32_t(sps_length));
  w.Bytes(sps, sps_length);
  w.U8(1);
  w.U16(uint32_t(pps_length));
  w.Bytes(pps, pps_length);
  return out;
}

std::vector<uint8_t> BuildHevcConfig(const HevcConfigValues& v, const uint8_t* vps, size_t vps_length,
                                     const uint8_t* sps, size_t sps_length, const uint8_t* pps, size_t pps_length) {
  std::vector<uint8_t> out;
  if (vps_length > 0xFFFF || sps_length > 0xFFFF || pps_length > 0xFFFF) return out;
  // The 38 is 23 fixed bytes plus 5 for each of the three arrays.
  out.reserve(38 + vps_length + sps_length + pps_length);
  Mp4Writer w(&out);
  w.U8(1);
  w.U8(((v.general_profile_space & 3) << 6) | ((v.general_tier_flag & 1) << 5) | (v.general_profile_idc & 0x1F));
  w.U32(v.general_profile_compatibility_flags);
  w.U8(v.constraint_byte & 0xF0);
  w.Zeros(5);
  w.U8(v.general_level_idc);
  w.U16(0xF000 | (v.min_spatial_segmentation_idc & 0x0FFF));
  w.U8(0xFC | (v.parallelismType & 3));
  w.U8(0xFC | (v.chroma_format_idc & 3));
  w.U8(0xF8 | (v.bit_depth_luma_minus8 & 7));
  w.U8(0xF8 | (v.bit_depth_chroma_minus8 & 7));
  w.U16(0);
  // The low bits again mean 4-byte NAL lengths; with nesting set the byte is 7.
  w.U8(((v.temporalIdNested & 1) << 2) | 3);
  w.U8(3);
  const struct {
    uint8_t type;
    const uint8_t* p;
    // Each type byte is 0x80, marking the array as complete, plus the NAL type: 32, 33 and 34.
    size_t n;
  } arrays[3] = {{0xA0, vps, vps_length}, {0xA1, sps, sps_length}, {0xA2, pps, pps_length}};
  for (const auto& a : arrays) {
    w.U8(a.type);
    w.U16(1);
    w.U16(uint32_t(a.n));
    if (a.p) w.Bytes(a.p, a.n);
  }
  return out;
}

// Gives the payload offset and size of each whole frame, relative to data, without copying. Bytes
// between frames are skipped.
std::vector<AdtsFrame> WalkAdts(const uint8_t* data, size_t length) {
  std::vector<AdtsFrame> frames;
  if (!data) return frames;
  size_t pos = 0;
  // Seven bytes is the shortest ADTS header. The subtraction cannot wrap, as pos never passes
  // length.
  while (length - pos >= 7) {
    const void* ff = std::memchr(data + pos, 0xFF, length - pos - 1);
    if (!ff) break;
    pos = size_t(static_cast<const uint8_t*>(ff) - data);
    if (length - pos < 7) break;
    velkbits::AdtsHeader h;
    if (!velkbits::ReadAdtsHeader(data + pos, length - pos, &h) || h.frame_length < h.HeaderSize()) {
      ++pos;  // not a header, or one that cannot hold itself: resync
      continue;
    }
    // A frame cut off by the end of the data is not returned, and the walk ends there.
    if (h.frame_length > length - pos) break;
    if (h.frame_length > h.HeaderSize()) {
      AdtsFrame f;
      f.payload = pos + h.HeaderSize();
      f.payload_size = h.frame_length - h.HeaderSize();
      // The header stores the object type less one, so 1 stands for type 2.
      f.object_type = h.profile + 1;
      f.sampling_index = h.sampling_index;
      f.sample_rate = h.sample_rate;
      f.channels = h.channels;
      f.samples = 1024 * h.blocks;
      frames.push_back(f);
    }
    pos += h.frame_length;
  }
  return frames;
}

// Packs 5, 4 and 4 bits and leaves the low three zero. Type 2, index 3 and 2 channels give 0x1000
// + 0x180 + 0x10 = 0x1190.
uint16_t MakeAudioSpecificConfig(int object_type, int sampling_index, int channels) {
  return uint16_t(((object_type & 0x1F) << 11) | ((sampling_index & 0x0F) << 7) | ((channels & 0x0F) << 3));
}

}  // namespace dash
