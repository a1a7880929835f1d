// Media and byte helpers of the RTSP sink's tests: NAL units made by hand,
// and ffmpeg-made H.264 (with and without access unit delimiters) and ADTS
// AAC, made once in the build tree and shared by the test processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace rtspsinktest {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts);
// A NAL unit behind a start code (four bytes, or three): its header byte,
// `second` and filler up to `size` bytes after the start code.
Bytes Nal(uint8_t header, size_t size, uint8_t second = 0x42, bool four = true);

Bytes ReadBytes(const std::string& path);

// `seconds` of 160x120 at 25 fps (a key frame every second, no B-frames).
constexpr int kH264Frames = 50;  // in the 2 s stream
std::string H264Path(bool delimiters, int seconds = 2);
// 2 s of 48 kHz stereo AAC-LC in ADTS.
std::string AdtsPath();

// The delimited stream as the encoder filter delivers it: one access unit
// (from its delimiter) per element.
std::vector<Bytes> AccessUnits(const Bytes& delimited);
// The bare stream as an encoder without delimiters delivers it: one
// picture (from its parameter sets, if any) per element.
std::vector<Bytes> BareAccessUnits(const Bytes& bare);
// ADTS frames one per element.
std::vector<Bytes> AdtsFrames(const Bytes& adts);

}  // namespace rtspsinktest
