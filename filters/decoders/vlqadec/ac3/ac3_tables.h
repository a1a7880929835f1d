// Constant tables of AC-3 decoding (bit allocation, quantisers, window,
// dither) and the layout tables by channel mode.
#pragma once

#include <cstdint>

namespace vlqadec::ac3 {

inline constexpr int kBands = 50;

extern const uint8_t kBandStart[kBands + 1];  // first bin of each band, then 253
extern const uint8_t kBinBand[256];           // band of each bin
extern const uint8_t kLogAdd[256];
extern const uint16_t kHearing[kBands][3];    // by fscod
extern const uint8_t kBapByAddress[64];
extern const uint8_t kSlowDecay[4];
extern const uint8_t kFastDecay[4];
extern const uint16_t kSlowGain[4];
extern const uint16_t kDbPerBit[4];
extern const int16_t kFloor[8];
extern const uint16_t kFastGain[8];
extern const uint8_t kMantissaBits[16];      // bits of the ungrouped quantisers
extern const uint16_t kDither[256];
extern const double kWindow[256];

// By channel mode (acmod, plus 8 with LFE).
extern const int32_t kModeChannelBits[16];
extern const int32_t kModeStreamSlots[16][6];
extern const int kFullChannels[8];
extern const int kFrontCount[8];
extern const int kRearCount[8];

}  // namespace vlqadec::ac3
