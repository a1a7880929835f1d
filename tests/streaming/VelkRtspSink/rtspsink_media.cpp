/*
 * Makes the tests' input and splits whole streams into the units that tests push or compare. The
 * ffmpeg files come from velktest::FfmpegFixture in one common folder. The two H.264 splitters
 * first collect start offsets and then copy from each start to the next, the last running to the
 * end of the data, so bytes before the first start are dropped. The ADTS splitter instead steps
 * from header to header by the length field.
 */
#include "rtspsink_media.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "probe.h"
#include "testing.h"

namespace rtspsinktest {

namespace {

std::string FixtureFolder() {
  const std::string folder = velktest::bin_dir() + "/../rtspsink_fixtures";
  // The result is ignored because the folder may already exist from another test process.
  mkdir(folder.c_str(), 0755);
  return folder;
}

}  // namespace

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Nal(uint8_t header, size_t size, uint8_t second, bool four) {
  Bytes b = four ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  b.push_back(header);
  // The filler holds no zero bytes, so it cannot form a start code. Size 6 gives the header, the
  // second byte and four of filler.
  if (size >= 2) b.push_back(second);
  while (b.size() < size + (four ? 4 : 3)) b.push_back(0xaa);
  return b;
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty result.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string H264Path(bool delimiters, int seconds) {
  // Both variants share every encoder setting except aud, so their pictures can be compared one by
  // one.
  return velktest::FfmpegFixture(FixtureFolder(), delimiters ? "aud" : "bare", "h264",
                                 "-f lavfi -i testsrc=size=160x120:rate=25 -t " + std::to_string(seconds) +
                                     " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0 -g 25 -sc_threshold 0 "
                                     "-x264-params threads=1:log-level=error:aud=" +
                                     (delimiters ? "1" : "0") + " -f h264");
}

std::string AdtsPath() {
  return velktest::FfmpegFixture(
      FixtureFolder(), "tone", "aac",
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a aac -b:a 96k -f adts");
}

std::vector<Bytes> AccessUnits(const Bytes& b) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 5 <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1 && b[i + 4] == 0x09) starts.push_back(i);
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
    units.emplace_back(b.begin() + long(starts[k]), b.begin() + long(end));
  }
  return units;
}

std::vector<Bytes> BareAccessUnits(const Bytes& b) {
  // A picture starts at a sequence parameter set or at a first slice
  // (first_mb_in_slice 0) once the current one holds a slice.
  std::vector<size_t> starts;
  bool slice = false;
  for (size_t i = 0; i + 5 <= b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    // A zero in front belongs to a four-byte start code and goes with the new unit.
    const size_t at = i > 0 && b[i - 1] == 0 ? i - 1 : i;
    const int type = b[i + 3] & 0x1f;
    // first_mb_in_slice is Exp-Golomb coded, where 0 is a single 1 bit: 0x88 marks a first slice,
    // 0x20 a later one.
    const bool first = (type == 1 || type == 5) && (b[i + 4] & 0x80);
    if (starts.empty() || (slice && (type == 7 || first))) {
      starts.push_back(at);
      slice = false;
    }
    // Set after the check above, so a slice following its own parameter sets does not open another
    // unit.
    if (type == 1 || type == 5) slice = true;
    i += 2;
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
    units.emplace_back(b.begin() + long(starts[k]), b.begin() + long(end));
  }
  return units;
}

std::vector<Bytes> AdtsFrames(const Bytes& b) {
  std::vector<Bytes> frames;
  size_t at = 0;
  while (at + 7 <= b.size() && b[at] == 0xff && (b[at + 1] & 0xf0) == 0xf0) {
    const size_t n = (size_t(b[at + 3] & 3) << 11) | (size_t(b[at + 4]) << 3) | (b[at + 5] >> 5);
    // A length below the header size would stall the loop at 0, and a frame cut off by the end is
    // left out.
    if (n < 7 || at + n > b.size()) break;
    frames.emplace_back(b.begin() + long(at), b.begin() + long(at + n));
    at += n;
  }
  return frames;
}

}  // namespace rtspsinktest
