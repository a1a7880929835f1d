// The values the streaming graph derives from its configuration before it
// hands them to the encoders and sinks, and the capability probe.
#pragma once

#include <windows.h>

#include <cstdint>

namespace VelkStreamingAPI {

// Frame rate (hundredths) the encoders get: the stored one, 3000 for 0.
uint32_t EncoderFrameRate(uint32_t rate);
// GOP length derived from the frame rate when the GOP property is 0: the
// NVIDIA and Quick Sync rule, and the AMD rule.
int32_t DerivedGop(uint32_t rate);
int32_t DerivedAmdGop(uint32_t rate);
// The GOP the encoder gets: the property, or the derived one for 0.
inline int32_t GopOrDerived(int32_t property, int32_t derived) { return property != 0 ? property : derived; }
// Aspect ratio terms: width and height divided by their greatest common divisor.
void AspectRatio(uint32_t width, uint32_t height, int32_t* x, int32_t* y);
// Quick Sync search-mode value of property 0x0004 (0 to 0, 1 to 2, 2 to 1,
// others unchanged).
int32_t QuickSyncSearchMode(int32_t mode);
// MPEG-2 video frame-rate index of the encoder's settings.
DWORD Mpeg2FrameRateIndex(uint32_t rate);
// AAC encoder bit rate in bit/s of a bit-rate index.
DWORD AacEncoderBitrate(int32_t index);
// The RTSP sink's audio bit rate in kbit/s of an AAC bit-rate index.
int RtspAudioBitrate(int32_t index);
// Whether the MPEG audio bit-rate index is allowed for the layer.
bool MpegAudioIndexAllowed(int32_t layer, int32_t index);
// Layer III bit rate in kbit/s, and the layer I/II bit-rate code, of an index.
DWORD MpegAudioLayer3Kbps(int32_t index);
DWORD MpegAudioLayer12Code(int32_t index);
// H.265 device 0 limits: bit rate (kbit/s) up to 20000, GOP up to 250,
// B frames -1 or 0..16, all compared unsigned.
bool OutsideH265SettingsAllowed(int32_t bitrate, int32_t gop, int32_t bframes);

// Which list the H.264 encoder gets.
enum class H264Path { kNvidia, kAmd, kQuickSync, kNone };
H264Path ChooseH264Path(int32_t device, int32_t qsvSwitch);

// The capability mask of this machine (VLQ_NS_CAPS_... bits); each test
// creates its filter, asks and releases it.
DWORD ProbeCapabilities();

}  // namespace VelkStreamingAPI
