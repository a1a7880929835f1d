/*
 * Supplies the tests with H.264 input from two sources. Encoded clips are made by ffmpeg on the
 * first GetClip call, read back both as FLV tags and as a byte stream, and kept for the life of
 * the process. Hand-made streams are written bit by bit, where the slice header has to agree with
 * the SPS fields it is paired with. RecordNals turns a list record back into plain NAL units, so
 * that it can be compared with what went in.
 */
#include "video_list_fixture.h"

#include <cstdlib>
#include <map>
#include <memory>

#include "nal_writer.h"
#include "probe.h"
#include "testing.h"

namespace flvvidtest {

namespace {

// Reads n bytes, most significant first: 01 02 03 gives 0x010203. With n above 4 the leading bytes
// would be shifted out.
uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Video tags of an FLV file as ffmpeg wrote it.
bool ReadFlv(const std::string& bytes, Clip* c) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  if (n < 13 || p[0] != 'F') return false;
  // The header states its own length at byte 5, and a 4-byte previous-tag size follows it: 9 + 4
  // puts the first tag at 13.
  size_t pos = Be(p + 5, 4) + 4;
  while (pos + 11 <= n) {
    const uint8_t type = p[pos];
    const uint32_t size = Be(p + pos + 1, 3);
    // The timestamp's top 8 bits are stored after its low 24, so the four bytes can't be read as
    // one number.
    const uint32_t ts = Be(p + pos + 4, 3) | uint32_t(p[pos + 7]) << 24;
    const uint8_t* body = p + pos + 11;
    if (pos + 11 + size + 4 > n) return false;
    // Tag type 9 is video and codec 7 is AVC. The 5 bytes required are the frame/codec byte, the
    // packet type and the 24-bit composition time.
    if (type == 9 && size >= 5 && (body[0] & 0x0F) == 7) {
      int32_t cts = int32_t(Be(body + 2, 3));
      // Sign-extends 24 bits: 0xFFFFFF becomes -1.
      if (cts & 0x800000) cts -= 0x1000000;
      if (body[1] == 0) {
        // AVCDecoderConfigurationRecord: one SPS, one PPS.
        const uint8_t* r = body + 5;
        // Five fixed bytes and the SPS count come before the first 16-bit length; the + 1 further
        // down skips the PPS count in the same way.
        const size_t sps = Be(r + 6, 2);
        c->sps.assign(r + 8, r + 8 + sps);
        const uint8_t* q = r + 8 + sps + 1;
        const size_t pps = Be(q, 2);
        c->pps.assign(q + 2, q + 2 + pps);
      } else if (body[1] == 1) {
        RefFrame f;
        f.dts_ms = ts;
        f.cts_ms = cts;
        f.key = (body[0] >> 4) == 1;
        size_t i = 5;
        while (i + 4 <= size) {
          const uint32_t len = Be(body + i, 4);
          // The loop condition keeps size - i - 4 from wrapping below zero. A unit running past
          // its tag rejects the whole clip.
          if (len > size - i - 4) return false;
          f.nals.emplace_back(body + i + 4, body + i + 4 + len);
          i += 4 + len;
        }
        c->frames.push_back(std::move(f));
      }
    }
    pos += 11 + size + 4;
  }
  return !c->frames.empty() && !c->sps.empty();
}

std::map<std::string, Clip> MakeClips() {
  std::map<std::string, Clip> clips;
  if (!velktest::have_tool("ffmpeg")) return clips;
  char tmpl[] = "/tmp/flvvid_fixtures_XXXXXX";
  if (!mkdtemp(tmpl)) return clips;
  const std::string dir = tmpl;
  struct Spec {
    const char* name;
    const char* options;
  };
  // With scenecut=0, key frames come only from -g 15, so the 45 frames have them at 0, 15 and 30.
  // b-adapt=0 likewise fixes the B-frame pattern.
  const Spec specs[] = {
      {"plain", "-bf 0 -g 15 -x264-params aud=1:scenecut=0"},
      {"bframes", "-bf 2 -g 15 -x264-params b-adapt=0:scenecut=0"},
      {"mbaff", "-bf 0 -g 15 -flags +ildct+ilme -x264-params interlaced=1:scenecut=0"},
  };
  for (const Spec& s : specs) {
    const std::string flv = dir + "/" + s.name + ".flv", raw = dir + "/" + s.name + ".h264";
    // The byte stream is copied out of the finished FLV, not encoded again, so both forms hold the
    // same coded pictures.
    velktest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -frames:v 45 -pix_fmt yuv420p "
                    "-c:v libx264 -preset veryfast " +
                    std::string(s.options) + " " + velktest::Quote(flv) + " && ffmpeg -v error -y -i " +
                    velktest::Quote(flv) + " -c copy -bsf:v h264_mp4toannexb -f h264 " + velktest::Quote(raw));
    Clip c;
    c.name = s.name;
    // A clip that could not be made or parsed is left out of the map, and GetClip then returns
    // null for it.
    if (!ReadFlv(velktest::read_file(flv), &c)) continue;
    const std::string bytes = velktest::read_file(raw);
    c.annexb.assign(bytes.begin(), bytes.end());
    const velktest::ProbeFields f = velktest::ProbeStream(flv, "v:0");
    c.width = f.count("width") ? std::atoi(f.at("width").c_str()) : 0;
    c.height = f.count("height") ? std::atoi(f.at("height").c_str()) : 0;
    clips[s.name] = std::move(c);
  }
  velktest::Shell("rm -rf " + velktest::Quote(dir));
  return clips;
}

}  // namespace

const Clip* GetClip(const std::string& name) {
  // Built on first use and never changed afterwards, so the pointers handed out stay valid.
  static const std::map<std::string, Clip> clips = MakeClips();
  const auto it = clips.find(name);
  return it == clips.end() ? nullptr : &it->second;
}

std::vector<std::vector<uint8_t>> RecordNals(const vlqflvmx::VideoAccessUnit& v, bool skip_params) {
  std::vector<std::vector<uint8_t>> out;
  auto add = [&](const uint8_t* p, size_t n) {
    while (n > 1 && p[n - 1] == 0) --n;
    if (n == 0) return;
    const int type = p[0] & 0x1F;
    if (skip_params && (type == 7 || type == 8)) return;
    out.emplace_back(p, p + n);
  };
  if (v.nals) {
    for (int i = 0; i < v.nal_count; ++i) add(v.nals[i].data, v.nals[i].length);
  } else {
    // Without a NAL table the record's data is walked as units with 4-byte length prefixes; a
    // length past the end stops the walk.
    size_t i = 0;
    while (i + 4 <= v.size) {
      const uint32_t len = Be(v.data + i, 4);
      if (len > v.size - i - 4) break;
      add(v.data + i + 4, len);
      i += 4 + len;
    }
  }
  return out;
}

std::vector<size_t> AudOffsets(const std::vector<uint8_t>& s) {
  std::vector<size_t> out;
  // Needs five bytes from i: the four of the start code and the NAL header, whose low five bits
  // hold the type.
  for (size_t i = 0; i + 5 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1F) == 9) out.push_back(i);
  return out;
}

std::vector<uint8_t> MakeSps(const SpsFields& f) {
  velktest::NalWriter w;
  w.Bits(66, 8);  // baseline
  w.Bits(0xC0, 8);
  w.Bits(30, 8);
  w.Ue(0);
  w.Ue(f.log2_frame_num_minus4);
  w.Ue(f.poc_type);
  // Written as log2 minus 4, so 4 means 8 bits, the width MakeSlice uses for poc_lsb.
  if (f.poc_type == 0) w.Ue(4);  // 8-bit lsb
  w.Ue(1);
  w.Bits(0, 1);
  w.Ue(f.width_mbs_minus1);
  w.Ue(f.height_mbs_minus1);
  w.Bits(f.frame_mbs_only ? 1 : 0, 1);
  if (!f.frame_mbs_only) w.Bits(0, 1);  // mb_adaptive_frame_field_flag
  w.Bits(1, 1);
  w.Bits(f.crop_right ? 1 : 0, 1);
  if (f.crop_right) {
    w.Ue(0);
    // Counted in chroma samples, so with 4:2:0 each step removes two luma columns.
    w.Ue(f.crop_right);
    w.Ue(0);
    w.Ue(0);
  }
  w.Bits(1, 1);  // vui
  w.Bits(0, 4);  // aspect, overscan, video signal, chroma loc
  w.Bits(f.timing ? 1 : 0, 1);
  if (f.timing) {
    w.Bits(f.units_in_tick, 32);
    w.Bits(f.time_scale, 32);
    w.Bits(1, 1);
  }
  if (f.hrd) {
    w.Bits(1, 1);
    w.Ue(0);
    w.Bits(0, 8);
    w.Ue(1000);
    w.Ue(1000);
    w.Bits(0, 1);
    w.Bits(23, 5);
    w.Bits(23, 5);  // cpb_removal_delay_length_minus1
    w.Bits(23, 5);  // dpb_output_delay_length_minus1
    w.Bits(24, 5);
    w.Bits(0, 1);  // no VCL HRD
    w.Bits(0, 1);  // low_delay_hrd_flag
  } else {
    w.Bits(0, 2);
  }
  w.Bits(0, 2);  // no pic_struct, no restriction
  return w.Nal(0x67);
}

std::vector<uint8_t> MakePps() {
  velktest::NalWriter w;
  w.Ue(0);
  w.Ue(0);
  w.Bits(0, 2);
  w.Ue(0);
  w.Ue(0);
  w.Ue(0);
  w.Bits(0, 3);
  w.Se(0);
  w.Se(0);
  w.Se(0);
  w.Bits(0, 3);
  return w.Nal(0x68);
}

std::vector<uint8_t> MakeSlice(const SpsFields& sps, const SliceFields& s) {
  velktest::NalWriter w;
  w.Ue(0);
  w.Ue(s.slice_type);
  w.Ue(0);
  // frame_num wraps at the width the SPS declares: with the default 4 bits, 17 is written as 1.
  w.Bits(s.frame_num & ((1u << (sps.log2_frame_num_minus4 + 4)) - 1), int(sps.log2_frame_num_minus4) + 4);
  if (!sps.frame_mbs_only) {
    w.Bits(s.field ? 1 : 0, 1);
    if (s.field) w.Bits(s.bottom ? 1 : 0, 1);
  }
  if (s.idr) w.Ue(0);
  if (sps.poc_type == 0) w.Bits(s.poc_lsb & 0xFF, 8);
  // Filler in place of the remaining header and macroblock data; these slices can be parsed up to
  // the picture order count but not decoded.
  for (int i = 0; i < 20; ++i) w.Bits(0xA5, 8);
  // The default ref of 2 gives 0x45 for an IDR slice and 0x41 for any other.
  return w.Nal(uint8_t(s.ref << 5 | (s.idr ? 5 : 1)));
}

std::vector<uint8_t> MakeSlice(bool idr, uint32_t frame_num) {
  SliceFields s;
  s.idr = idr;
  s.slice_type = idr ? 7 : 5;
  s.frame_num = frame_num;
  return MakeSlice(SpsFields{}, s);
}

// The slices are written for the default SpsFields, so f may change the size, cropping, timing or
// HRD, but not the frame_num width, poc_type or frame_mbs_only, which alter the slice header's
// layout.
std::vector<uint8_t> MakeStream(const SpsFields& f, int frames) {
  std::vector<uint8_t> s = MakeSps(f);
  const std::vector<uint8_t> pps = MakePps();
  s.insert(s.end(), pps.begin(), pps.end());
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t> sl = MakeSlice(i == 0, uint32_t(i));
    s.insert(s.end(), sl.begin(), sl.end());
  }
  return s;
}

}  // namespace flvvidtest
