// Recordings of the system's AVI multiplexer (OpenDML: super and standard
// indexes, RIFF AVIX past 1 GiB, idx1 for the first segment), written
// unpaced through its engine: YUY2 frames numbered in their first and
// last four bytes, and PCM.
#pragma once

#include <cstdint>
#include <string>

namespace avisplittest {

// Writes `frames` frames of `width` x `height` at 25 fps to the Windows
// path `name` (under the runtime root); true on success.
bool WriteOpenDmlRecording(const char16_t* name, int width, int height, int frames);
// The number a frame carries, or -1 when its ends disagree.
int64_t FrameNumber(const uint8_t* data, size_t size);

}  // namespace avisplittest
