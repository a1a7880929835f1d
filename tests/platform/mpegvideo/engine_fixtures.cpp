/*
 * Supplies the engine tests with clips, reference pictures and comparison helpers. Clips are made
 * with ffmpeg on first use, and mpeg2dec decodes them into reference Planar pictures. RunAll sends
 * a clip through an EngineDriver, whose rendered images FromYv12 or FromYuy2 split into the same
 * Planar form. Psnr then measures how close two planes are.
 */
#include "engine_fixtures.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "file_bytes.h"
#include "probe.h"
#include "testing.h"

namespace mpegtest {
namespace {

std::string Folder() {
  const std::string folder = velktest::bin_dir() + "/../mpegvideo_fixtures";
  // The result is ignored because the folder usually exists from an earlier run.
  mkdir(folder.c_str(), 0755);
  return folder;
}

// The size and chroma are taken on trust from the caller, so they must agree with args. Chroma is
// 1 for 4:2:0 and 2 for 4:2:2, and Mpeg2decPictures relies on it to find the luma rows.
Fixture Make(const std::string& name, const std::string& args, int w, int h, int chroma) {
  Fixture f;
  f.path = velktest::FfmpegFixture(Folder(), name, "m2v", args);
  f.bytes = velktest::LoadFileBytes(f.path);
  f.width = w;
  f.height = h;
  f.chroma = chroma;
  return f;
}

}  // namespace

const Fixture& Mpeg1Sif() {
  // A function-local static, so the clip is made once per process and the returned reference stays
  // valid.
  static const Fixture f = Make("sif",
                                "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 250 -c:v mpeg1video -bf 2 -g 12 "
                                "-b:v 1500k -f mpeg1video",
                                352, 288, 1);
  return f;
}

const Fixture& Mpeg2Interlaced() {
  static const Fixture f = Make("pal_interlaced",
                                "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 250 -c:v mpeg2video "
                                "-flags +ilme+ildct -top 1 -bf 2 -g 12 -b:v 6M -f mpeg2video",
                                720, 576, 1);
  return f;
}

const Fixture& Mpeg2Chroma422() {
  static const Fixture f = Make("pal_422",
                                "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 50 -pix_fmt yuv422p "
                                "-c:v mpeg2video -bf 2 -g 12 -b:v 8M -f mpeg2video",
                                720, 576, 2);
  return f;
}

const std::vector<Planar>& Mpeg2decPictures(const Fixture& f) {
  static std::map<std::string, std::vector<Planar>> cache;
  auto it = cache.find(f.path);
  if (it != cache.end()) return it->second;
  // The entry exists before decoding starts, so a failed run is remembered as an empty list and
  // not retried. References into a std::map survive later insertions, which lets callers keep the
  // result.
  std::vector<Planar>& out = cache[f.path];
  const std::string pgm = f.path + ".pgm";
  velktest::run_capture("mpeg2dec -o pgmpipe " + velktest::Quote(f.path) + " > " + velktest::Quote(pgm) + " 2>/dev/null");
  std::vector<uint8_t> b = velktest::LoadFileBytes(pgm);
  std::remove(pgm.c_str());
  size_t pos = 0;
  while (pos < b.size()) {
    // "P5\n<w> <h>\n255\n", then the bytes.
    auto number = [&](char stop) {
      int v = 0;
      while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9') v = v * 10 + (b[pos++] - '0');
      // A wrong or missing separator gives -1, while a separator with no digits before it gives 0;
      // the checks below reject both.
      if (pos >= b.size() || b[pos] != stop) return -1;
      ++pos;
      return v;
    };
    if (b.size() - pos < 3 || b[pos] != 'P' || b[pos + 1] != '5' || b[pos + 2] != '\n') break;
    pos += 3;
    int w = number(' '), h = number('\n');
    if (w <= 0 || h <= 0 || number('\n') != 255) break;
    int lumaRows = f.chroma == 1 ? h * 2 / 3 : h / 2;
    // A truncated last picture is dropped, and the complete ones before it are kept.
    if (pos + static_cast<size_t>(w) * h > b.size()) break;
    Planar p;
    const uint8_t* img = b.data() + pos;
    p.y.assign(img, img + static_cast<size_t>(w) * lumaRows);
    for (int r = lumaRows; r < h; ++r) {
      const uint8_t* row = img + static_cast<size_t>(r) * w;
      // Each chroma row carries U in its left half and V in its right half.
      p.u.insert(p.u.end(), row, row + w / 2);
      p.v.insert(p.v.end(), row + w / 2, row + w);
    }
    out.push_back(std::move(p));
    pos += static_cast<size_t>(w) * h;
  }
  return out;
}

std::string ProbeTypes(const Fixture& f) {
  std::string types;
  for (const std::string& line : velktest::ProbeCsv(f.path, "-select_streams v -show_entries frame=pict_type"))
    if (!line.empty()) types += line[0];
  return types;
}

void RunAll(EngineDriver& d, const Fixture& f) {
  // Uneven pieces, as samples arrive.
  size_t pos = 0, piece = 1;
  while (pos < f.bytes.size()) {
    // Sizes run from 2048 to 8047 bytes, starting with 3967 and 5886. The driver keeps its scan
    // state between calls, so a start code may straddle two pieces.
    size_t n = std::min(f.bytes.size() - pos, 2048 + (piece++ * 7919) % 6000);
    d.Feed(f.bytes.data() + pos, n);
    pos += n;
  }
  d.Finish();
}

// Expects rows without padding, so the stride must equal w. An image that is too short gives empty
// planes.
Planar FromYv12(const std::vector<uint8_t>& img, int w, int h) {
  Planar p;
  size_t ys = static_cast<size_t>(w) * h, cs = ys / 4;
  if (img.size() < ys + 2 * cs) return p;
  p.y.assign(img.begin(), img.begin() + static_cast<ptrdiff_t>(ys));
  // YV12 stores V ahead of U. For 352x288, V starts at byte 101376 and U at 126720.
  p.v.assign(img.begin() + static_cast<ptrdiff_t>(ys), img.begin() + static_cast<ptrdiff_t>(ys + cs));
  p.u.assign(img.begin() + static_cast<ptrdiff_t>(ys + cs), img.begin() + static_cast<ptrdiff_t>(ys + 2 * cs));
  return p;
}

Planar FromYuy2(const std::vector<uint8_t>& img, int w, int h) {
  Planar p;
  if (img.size() < static_cast<size_t>(w) * h * 2) return p;
  // Four bytes hold two pixels as Y U Y V, so w must be even. Chroma keeps its full height, as in
  // 4:2:2.
  for (size_t i = 0; i < static_cast<size_t>(w) * h * 2; i += 4) {
    p.y.push_back(img[i]);
    p.u.push_back(img[i + 1]);
    p.y.push_back(img[i + 2]);
    p.v.push_back(img[i + 3]);
  }
  return p;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Identical or empty input would divide by zero below, so it scores a fixed 99. For scale, a
  // difference of 1 in every byte gives about 48.1.
  if (se == 0 || n == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

}  // namespace mpegtest
