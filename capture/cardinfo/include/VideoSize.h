// Frame sizes of the capture interface and its resolution index numbering.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VelkCapAPI {

// A frame size in pixels. Plain value: copied, compared for equality, no
// ordering.
struct VideoSize {
  uint32_t width = 0;
  uint32_t height = 0;

  constexpr VideoSize() = default;
  constexpr VideoSize(uint32_t w, uint32_t h) : width(w), height(h) {}

  constexpr bool operator==(const VideoSize& other) const {
    return width == other.width && height == other.height;
  }

  // Resolution index whose size equals this one, or -1.
  int32_t ToIndex() const;
};

// One assigned entry of the resolution index numbering.
struct VideoResolutionIndexEntry {
  int32_t index;
  VideoSize size;
};

// The resolution index numbering, in rising order of index.
extern const VideoResolutionIndexEntry g_VideoResolutionIndexTable[];
extern const size_t g_VideoResolutionIndexCount;

// Size of a resolution index; 0 x 0 for an index without a size (the index
// is taken as unsigned, so negative values have none).
VideoSize GetVideoResolutionSize(int32_t index);

// The capture-setting table of sizes for indexes 0 to 55; readers index it
// only below kVideoResolutionSizeTableCount.
constexpr size_t kVideoResolutionSizeTableCount = 56;
extern const VideoSize s_VideoResolutionSizeTable[kVideoResolutionSizeTableCount];

}  // namespace VelkCapAPI
