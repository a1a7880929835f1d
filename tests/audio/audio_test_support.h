// Signals, WAV files and sox runs for the audio tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

// Interleaved 16-bit samples: every channel carries amplitude x sin(2 pi f t)
// (plus `h3` x that amplitude of the third harmonic).
std::vector<int16_t> Sine(double freq, double amplitude, uint32_t rate, uint32_t channels, uint32_t frames,
                          double h3 = 0);
// Writes or reads a canonical 16-bit PCM WAV file.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels);
std::vector<int16_t> ReadWav(const std::string& path, uint32_t* rate = nullptr, uint32_t* channels = nullptr);
// Amplitude of the component at `freq` in channel c (least squares over
// the frames from `skip` on).
double ToneAmplitude(const std::vector<int16_t>& s, uint32_t channels, uint32_t c, double freq, uint32_t rate,
                     size_t skip = 0);
// "RMS lev dB" of the first channel as `sox <file> -n stats` prints it; NaN
// when sox did not answer.
double SoxRmsDb(const std::string& wav);
// Runs sox with the arguments (output discarded); true when it exits 0.
bool Sox(const std::string& args);
// The Debian python3 (with python3-numpy) and whether numpy imports there.
std::string Python();
bool HaveNumpy();
// A scratch path for this test binary.
std::string Scratch(const std::string& name);

}  // namespace audiotest
