/*
 * Makes test signals, moves them through WAV files and measures the results, partly by running sox
 * and python3 in a shell. Sine and the WAV functions share one layout, interleaved 16-bit samples,
 * which ToneAmplitude also reads. Failures come back as values: false, an empty vector or NaN.
 */
#include "audio_test_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "avref.h"
#include "testing.h"

namespace audiotest {

std::vector<int16_t> Sine(double freq, double amplitude, uint32_t rate, uint32_t channels, uint32_t frames,
                          double h3) {
  std::vector<int16_t> s(size_t(frames) * channels);
  for (uint32_t i = 0; i < frames; i++) {
    const double t = double(i) / rate;
    double v = amplitude * (std::sin(2 * M_PI * freq * t) + h3 * std::sin(2 * M_PI * 3 * freq * t));
    // Clamping comes before the cast, as converting an out-of-range double to int16_t is
    // undefined.
    v = std::max(-32768.0, std::min(32767.0, std::round(v)));
    for (uint32_t c = 0; c < channels; c++) s[size_t(i) * channels + c] = int16_t(v);
  }
  return s;
}

namespace {

void Put32(std::string& b, uint32_t v) {
  // Low byte first, as RIFF requires, whatever the host's order.
  for (int i = 0; i < 4; i++) b.push_back(char(v >> (8 * i)));
}
void Put16(std::string& b, uint16_t v) {
  b.push_back(char(v));
  b.push_back(char(v >> 8));
}

}  // namespace

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels) {
  std::string b = "RIFF";
  const uint32_t data = uint32_t(samples.size() * 2);
  // 36 counts "WAVE" (4), the fmt chunk (8 + 16) and the data header (8); the first 8 bytes of the
  // file are left out.
  Put32(b, 36 + data);
  b += "WAVEfmt ";
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, uint16_t(channels));
  Put32(b, rate);
  Put32(b, rate * channels * 2);
  Put16(b, uint16_t(channels * 2));
  Put16(b, 16);
  b += "data";
  Put32(b, data);
  b.append(reinterpret_cast<const char*>(samples.data()), data);
  std::ofstream f(path, std::ios::binary);
  f << b;
  return bool(f);
}

std::vector<int16_t> ReadWav(const std::string& path, uint32_t* rate, uint32_t* channels) {
  std::vector<uint8_t> b = avref::ReadBytes(path);
  std::vector<int16_t> out;
  // Chunks start after "RIFF", the size and "WAVE".
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    uint32_t size;
    std::memcpy(&size, &b[pos + 4], 4);
    if (!std::memcmp(&b[pos], "fmt ", 4) && pos + 24 <= b.size()) {
      uint16_t ch;
      uint32_t r;
      std::memcpy(&ch, &b[pos + 10], 2);
      std::memcpy(&r, &b[pos + 12], 4);
      if (rate) *rate = r;
      if (channels) *channels = ch;
    } else if (!std::memcmp(&b[pos], "data", 4)) {
      // A declared size beyond the end of the file is cut to the bytes present.
      const size_t n = std::min<size_t>(size, b.size() - pos - 8) / 2;
      out.resize(n);
      std::memcpy(out.data(), &b[pos + 8], n * 2);
      break;
    }
    // Chunks are padded to even length: a size of 5 advances by 14.
    pos += 8 + size + (size & 1);
  }
  return out;
}

double ToneAmplitude(const std::vector<int16_t>& s, uint32_t channels, uint32_t c, double freq, uint32_t rate,
                     size_t skip) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  const size_t frames = s.size() / channels;
  for (size_t i = skip; i < frames; i++) {
    // The phase counts from frame 0 even with a skip.
    const double w = 2 * M_PI * freq * double(i) / rate;
    const double a = std::sin(w), b = std::cos(w), y = s[i * channels + c];
    ss += a * a;
    cc += b * b;
    sc += a * b;
    ys += y * a;
    yc += y * b;
  }
  // Solves the normal equations for y = A sin + B cos; hypot then gives an amplitude independent
  // of phase. The determinant is 0 when no frames remain after `skip`.
  const double det = ss * cc - sc * sc;
  if (det == 0) return 0;
  const double A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;
  return std::hypot(A, B);
}

bool Sox(const std::string& args) { return std::system(("sox " + args + " >/dev/null 2>&1").c_str()) == 0; }

double SoxRmsDb(const std::string& wav) {
  // sox prints stats on stderr, hence the redirect.
  const std::string out = velktest::run_capture("sox " + wav + " -n remix 1 stats 2>&1");
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // "RMS lev dB" is 10 characters long; strtod skips the spaces after it.
    if (line.rfind("RMS lev dB", 0) == 0) return std::strtod(line.c_str() + 10, nullptr);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::string Python() { return velktest::file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool HaveNumpy() {
  // The 7 is printed only once the import has succeeded.
  return velktest::run_capture(Python() + " -c 'import numpy; print(7)' 2>/dev/null").find('7') != std::string::npos;
}

std::string Scratch(const std::string& name) { return avref::ScratchDir() + "/" + name; }

}  // namespace audiotest
