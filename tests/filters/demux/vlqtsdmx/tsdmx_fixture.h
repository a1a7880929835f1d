// Shared pieces of the TS playback demultiplexer's tests: the ffmpeg-made
// transport streams (made once per test binary), their reference streams
// and what the pins gave.
#pragma once

#include <streams.h>

#include <string>
#include <vector>

#include "velk_dshow_testing.h"

namespace tsdmxtest {

using Bytes = std::vector<uint8_t>;

// 12 s of 640x360 at 30 fps, GOP 30, 2 B-frames, 2 Mbit/s, with a tone.
enum FixtureId {
  kH264Aac,         // H.264 + AAC 44.1 kHz mono
  kHevcMp2,         // HEVC + MPEG-1 layer II
  kMpeg2Ac3,        // MPEG-2 video + AC-3 as stream type 0x81
  kH264Ac3SystemB,  // H.264 + AC-3 as stream type 0x06 with its descriptor
  kTwoPrograms,     // program 1: AAC only; program 2: H.264 + AAC
  kWrapping,        // H.264 + AAC whose clock wraps (-output_ts_offset 95438)
  kAudioOnly,       // AAC alone
  kFixtureCount,
};
// The file's path ("" when ffmpeg is missing or failed) and its bytes.
std::string FixturePath(FixtureId id);
const Bytes& FixtureBytes(FixtureId id);
// The bytes of the elementary stream with PID `pid` as `ffmpeg -c copy -f
// data` writes them (empty on failure).
Bytes ReferenceStream(FixtureId id, unsigned pid);
// The PID of stream `spec` ("v:0", "a:0") as ffprobe reports it.
unsigned StreamPid(FixtureId id, const std::string& spec);

// The samples that carry a time stamp.
std::vector<velk::dstest::ReceivedSample> Stamped(const std::vector<velk::dstest::ReceivedSample>& s);
Bytes Concat(const std::vector<velk::dstest::ReceivedSample>& s);

}  // namespace tsdmxtest
