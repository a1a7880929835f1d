// Text rules of the device enumeration: the hardware-id match of a device
// path, the device instance id a path names, the channel number of a
// friendly name, the secondary-channel test and the model names. Plain
// functions on bounded text (no platform calls), so they can be fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VelkCapAPI {

constexpr size_t kHardwareIdChars = 33;

// The device type id or group value of a device path, with the rule's log
// label; false when the 33 characters after the path's first '#' match no
// rule (or there are fewer than 33).
bool MatchHardwareIdRule(const char* path, int32_t* type, const char** label, char (*hardwareId)[kHardwareIdChars + 1]);

// The device instance id a path names: from three characters before its
// first '#' up to its last '#', every '#' read as '\'
// ("\\?\pci#VENDEV#INST#{cat}\global" gives "pci\VENDEV\INST"). False when
// the path has no such part or it does not fit `size`.
bool DeviceInstanceId(const char* path, char* out, size_t size);

// The channel number a friendly name carries for a device type, -1 when
// the model has none or the name lacks it.
int32_t ParseChannelNumber(int32_t type, const char* friendlyName);

// True when the friendly name contains "Secondary", or "HD" as a word of
// its own.
bool IsSecondaryDevice(const char* friendlyName);

// True for a path whose 33 characters after its first '#' are one of the
// hardware ids of the cards' digital (BDA) functions, compared exactly.
bool IsDigitalCaptureDevicePath(const char* path);

// The number in the fourth word of a BDA friendly name ("%s %s %s %d":
// "Velkora K15_DUO Tuner 2"), 0 when the name has no such word. Words
// longer than the library's 260-character names are cut, never overrun.
int ParseDigitalFilterNumber(const char* friendlyName);

// Display name (what applications are shown) and model label (what the
// log lines print) of a device type id; null when the id has none.
const char16_t* DeviceDisplayName(int32_t type);
const char16_t* DeviceModelLabel(int32_t type);

}  // namespace VelkCapAPI
