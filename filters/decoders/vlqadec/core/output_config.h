// The decoder's output channel layout and its tables by channel mode (the
// AC-3 audio coding mode, plus 8 with LFE; 15 three front, two surround
// and LFE).
#pragma once

#include <cstdint>

namespace vlqadec {

struct OutputChannelConfig {
  int32_t mode = 1;          // channel mode
  int32_t mix = 0;           // 0 on every path that reaches the core
  int32_t channel_bits = 2;  // bit 0 L, 1 C, 2 R, 3 SL, 4 SR, 5 LFE
  // Per output slot the channel that fills it (0 L .. 5 LFE), 6 empty.
  int32_t slots[6] = {6, 6, 6, 6, 6, 6};
  int32_t reserved[2] = {0, 0};
};

struct ChannelModeInfo {
  int32_t channels;
  int32_t channel_bits;
  uint32_t channel_mask;  // WAVEFORMATEXTENSIBLE dwChannelMask
  int32_t slots[6];
};

// The row of channel mode `mode & 15`.
const ChannelModeInfo& ChannelMode(int32_t mode);

}  // namespace vlqadec
