/*
 * Makes short test clips by running ffmpeg, cuts the raw streams into access units or ADTS frames,
 * and turns those into timed samples for scripted sources. A clip's path goes through ReadBytes to
 * AccessUnits or AdtsFrames, and the pieces then go to VideoItems or AudioItems. Nals does the
 * start code search for both the cutting and the key picture test. The rest serves recording
 * tests: folder setup, a callback that logs file names, and key frame flags read back with
 * ffprobe.
 */
#include "outside_media.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "probe.h"
#include "testing.h"
#include "velk_platform.h"

namespace outsidetest {

namespace {

using velktest::Ffmpeg;

// H.264 keeps the type in the low five bits, so 0x65 gives 5; H.265 keeps it in the six bits below
// the top one, so 0x26 gives 19.
int NalType(const uint8_t* nal, bool hevc) { return hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F; }
bool IsVcl(int t, bool hevc) { return hevc ? t < 32 : (t >= 1 && t <= 5); }

// NAL units as (offset of the start code, offset of the payload).
std::vector<std::pair<size_t, size_t>> Nals(const Bytes& s) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero before the three-byte start code counts as part of it, so a cut at `start` keeps 00
      // 00 00 01 whole.
      size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      out.push_back({start, i + 3});
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::string MakeVideo(const std::string& dir, const std::string& encoder, double seconds, int fps, int gop) {
  bool hevc = encoder == "libx265";
  std::string path = dir + (hevc ? "/v.hevc" : "/v.h264");
  // Equal maximum and minimum key intervals with scene cut detection off pin key frames to
  // multiples of `gop`. Without B-frames, stream order is also display order, which VideoItems
  // relies on when it takes times from the index.
  std::string opts =
      hevc ? "-x265-params log-level=error:keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop) +
                 ":scenecut=0:bframes=0"
           : "-g " + std::to_string(gop) + " -keyint_min " + std::to_string(gop) + " -sc_threshold 0 -bf 0";
  bool ok = Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=" + std::to_string(fps) + " -t " + std::to_string(seconds) +
                   " -pix_fmt yuv420p -c:v " + encoder + " " + opts + " -f " + (hevc ? "hevc " : "h264 ") + path);
  return ok ? path : std::string();
}

std::string MakeAdts(const std::string& dir, double seconds) {
  std::string path = dir + "/a.aac";
  bool ok = Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t " + std::to_string(seconds) +
                   " -c:a aac -b:a 96k -f adts " + path);
  return ok ? path : std::string();
}

std::string MakeFlv(const std::string& dir, double seconds) {
  std::string path = dir + "/s.flv";
  std::string t = std::to_string(seconds);
  bool ok = Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t " + t +
                   " -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -c:a aac -ac 2 -f flv " + path);
  return ok ? path : std::string();
}

std::vector<Bytes> AccessUnits(const Bytes& s, bool hevc) {
  std::vector<Bytes> units;
  auto nals = Nals(s);
  size_t unitStart = nals.empty() ? 0 : nals[0].first;
  bool vclSeen = false;
  for (size_t k = 0; k < nals.size(); ++k) {
    size_t p = nals[k].second;
    // The slice test below reads one byte past the NAL header, which is two bytes long in H.265
    // and one in H.264. A NAL too short for that is not examined, and its bytes stay in the
    // current unit.
    if (p + (hevc ? 2 : 1) >= s.size()) continue;
    int t = NalType(&s[p], hevc);
    bool begins = false;
    if (IsVcl(t, hevc)) {
      // First slice of a picture: first_mb_in_slice 0 / first_slice_segment_in_pic_flag.
      bool first = hevc ? (s[p + 2] & 0x80) != 0 : (s[p + 1] & 0x80) != 0;
      // The H.264 field is Exp-Golomb coded, where 0 is a single 1 bit, so the top bit alone
      // tells. Later slices of the same picture have it clear and cause no cut.
      begins = vclSeen && first;
      if (begins) {
        units.emplace_back(s.begin() + long(unitStart), s.begin() + long(nals[k].first));
        unitStart = nals[k].first;
      }
      vclSeen = true;
    } else if (vclSeen && !(hevc && (t == 38 || t == 40))) {  // suffix SEI and filler stay
      // Parameter sets, delimiters and the like after a slice belong to the next picture. Clearing
      // `vclSeen` lets that picture's first slice join them instead of cutting again.
      units.emplace_back(s.begin() + long(unitStart), s.begin() + long(nals[k].first));
      unitStart = nals[k].first;
      vclSeen = false;
    }
  }
  // No later NAL closes the last unit, so it is added here.
  if (unitStart < s.size()) units.emplace_back(s.begin() + long(unitStart), s.end());
  return units;
}

bool IsKeyUnit(const Bytes& unit, bool hevc) {
  for (auto& n : Nals(unit)) {
    if (n.second >= unit.size()) continue;
    int t = NalType(&unit[n.second], hevc);
    if (hevc ? (t >= 16 && t <= 23) : t == 5) return true;
  }
  return false;
}

std::vector<Bytes> AdtsFrames(const Bytes& s) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (pos + 7 <= s.size() && s[pos] == 0xFF && (s[pos + 1] & 0xF0) == 0xF0) {
    // The 13-bit length spans three bytes and includes the header: 0, 0x20 and 0x7F in the masked
    // fields give 256 + 3 = 259.
    size_t len = (size_t(s[pos + 3] & 0x03) << 11) | (size_t(s[pos + 4]) << 3) | (s[pos + 5] >> 5);
    // A length of 0 would keep `pos` in place forever; a frame cut off by the end of the data is
    // dropped.
    if (len < 7 || pos + len > s.size()) break;
    frames.emplace_back(s.begin() + long(pos), s.begin() + long(pos + len));
    pos += len;
  }
  return frames;
}

std::vector<velk::dstest::ScriptItem> VideoItems(const std::vector<Bytes>& units, REFERENCE_TIME frameTime, bool hevc,
                                                 bool syncFlags) {
  std::vector<velk::dstest::ScriptItem> items;
  for (size_t i = 0; i < units.size(); ++i) {
    velk::dstest::ScriptItem it;
    it.data = units[i];
    it.start = REFERENCE_TIME(i) * frameTime;
    it.stop = it.start + frameTime;
    it.sync_point = syncFlags && IsKeyUnit(units[i], hevc);
    items.push_back(std::move(it));
  }
  return items;
}

std::vector<velk::dstest::ScriptItem> AudioItems(const std::vector<Bytes>& frames) {
  std::vector<velk::dstest::ScriptItem> items;
  for (size_t i = 0; i < frames.size(); ++i) {
    velk::dstest::ScriptItem it;
    it.data = frames[i];
    // Multiplying before dividing keeps rounding from adding up: frame 1 starts at 213333 and
    // frame 3 at exactly 640000, and each stop equals the next start.
    it.start = REFERENCE_TIME(i) * 1024 * 10000000 / 48000;
    it.stop = REFERENCE_TIME(i + 1) * 1024 * 10000000 / 48000;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

std::vector<int> KeyFlags(const std::string& path, const std::string& format) {
  std::vector<int> keys;
  for (const std::string& line : velktest::ProbeCsv(
           path, (format.empty() ? "" : "-f " + format + " ") + "-select_streams v -show_entries frame=key_frame"))
    // Side data of a frame prints lines of its own; only flag lines count.
    if (line[0] == '0' || line[0] == '1') keys.push_back(line[0] - '0');
  return keys;
}

std::string HostPath(const std::u16string& path) {
  char buf[4096];
  VelkMapPath(path.c_str(), buf, sizeof(buf));
  return buf;
}

void RecordingTest::SetUp() {
  std::filesystem::create_directories(HostPath(u"C:\\rec"));
  media_ = root_.path() + "/media";
  std::filesystem::create_directories(media_);
}

LONG CALLBACK RecordFileName(LPCWSTR name, LPVOID context) {
  auto* n = static_cast<ToldNames*>(context);
  n->told.push_back(name);
  // Checked during the callback, since the file may well exist by the time the test looks.
  n->existed.push_back(std::filesystem::exists(HostPath(name)));
  return 0;
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Characters are copied one by one without UTF-8 conversion, so this suits ASCII text.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace outsidetest
