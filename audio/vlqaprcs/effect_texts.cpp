// The Effect page's analysis texts: each grows by bounded appends.
#include <cmath>
#include <cstdio>
#include <string>

#include "effect_page.h"

namespace vlqaprcs {

namespace {

// Copies byte for char16_t with no decoding, which is right only for ASCII; the three formats
// below print nothing else.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Caps the count at the 16 entries of dValue and dPeakFrequency, so a record claiming 20 channels
// yields 16 entries.
uint32_t Channels(const VLQ_AUDIO_ANALYZE_INFO& a) { return a.dwChannels < 16 ? a.dwChannels : 16; }

}  // namespace

std::u16string SnrText(const VLQ_AUDIO_ANALYZE_INFO& snr) {
  std::string s;
  char one[64];
  for (uint32_t c = 0; c < Channels(snr); ++c) {
    // The cast cuts toward zero: 93.8 prints as "CH0:93dB ".
    std::snprintf(one, sizeof one, "CH%ld:%ddB ", long(c), int(snr.dValue[c]));
    s += one;
  }
  return Wide(s);
}

std::u16string ThdnText(const VLQ_AUDIO_ANALYZE_INFO& thdn) {
  std::string s;
  // %f writes out the whole integer part, up to 309 digits for a double, hence the larger buffer.
  char one[512];
  for (uint32_t c = 0; c < Channels(thdn); ++c) {
    std::snprintf(one, sizeof one, "CH%ld:%f%% ", long(c), thdn.dValue[c]);
    s += one;
  }
  return Wide(s);
}

std::u16string PeakText(const VLQ_AUDIO_ANALYZE_INFO& snr, const VLQ_AUDIO_ANALYZE_INFO& thdn) {
  std::string s;
  char one[64];
  // The THD+N record alone sets the number of entries.
  for (uint32_t c = 0; c < Channels(thdn); ++c) {
    const double peak = std::fmax(snr.dPeakFrequency[c], thdn.dPeakFrequency[c]);
    std::snprintf(one, sizeof one, "CH%ld:%dHz ", long(c), int(peak));
    s += one;
  }
  return Wide(s);
}

}  // namespace vlqaprcs
