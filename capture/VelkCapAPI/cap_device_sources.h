// What several model classes share: their card information swap and the
// capability-table rows of their single digital inputs.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace model_sources {

using Source = CCaptureDeviceGraph::SourceCapability;
using Rate = CCaptureDeviceGraph::AudioRateMask;

constexpr DWORD kAutomatic = 0x10000000;

// The digital input as source 3 with its embedded audio (0x8: automatic,
// 32, 44.1 and 48 kHz), starting at resolution index 0.
inline constexpr Source kEmbeddedSource3 = {3, 2, 0, 0x8, 3, 1, 0, 0x8, 0x8, kAutomatic};
inline constexpr Rate kEmbeddedRates = {0x8, kAutomatic | 7};

// The digital input as source 5 with its audio 0x20 at 48 kHz, starting at
// 720 x 480.
inline constexpr Source kDigitalSource5 = {5, 2, 0, 0x20, 3, 1, 2, 0x20, 0x20, 4};
inline constexpr Rate kDigitalSource5Rates = {0x20, 4};

// A model's own card information in place of its parent's; the old object
// is gone before the new one is made, so a failure leaves none.
inline void ReplaceCardInfo(CCardInfo*& pCardInfo, int32_t lCardInfoId) {
  delete pCardInfo;
  pCardInfo = nullptr;
  pCardInfo = CreateCardInfo(lCardInfoId);
}

}  // namespace model_sources

}  // namespace VelkCapAPI
