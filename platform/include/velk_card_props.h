// The card drivers' kernel-streaming property sets, as the capture filters
// of the simulated cards answer them and the capture library sends them.
#pragma once

#include <cstdint>

#include "guiddef.h"
#include "ksmedia.h"  // PROPSETID_VIDCAP_VIDEODECODER

DEFINE_GUID(KSPROPSETID_VelkProperties, 0x1bf3ff28, 0x38e7, 0x43a0, 0x84, 0x0f, 0xce, 0x94, 0x49, 0x18, 0xe3, 0x18);
DEFINE_GUID(KSPROPSETID_VelkDeviceData, 0x9a8b368a, 0xf82c, 0x47e7, 0x83, 0xe1, 0x5e, 0x88, 0xfd, 0x2e, 0x1b, 0x2b);
DEFINE_GUID(KSPROPSETID_VelkEncCardProperties, 0xa1dfc885, 0x1dfb, 0x4a70, 0x8f, 0x99, 0xa5, 0xcb, 0xaf, 0x52, 0xac,
            0xc4);
DEFINE_GUID(KSPROPSETID_CaptureTiming, 0x22503220, 0xb578, 0x416e, 0xbf, 0x41, 0x34, 0x2e, 0x27, 0x1e, 0xb8, 0x7f);

namespace velk::cardprops {

// KSPROPSETID_VelkProperties ids.
enum : uint32_t {
  kSerialNumber = 1012,       // 40-byte buffer, instance at offset 24, serial at 24..35
  kDeviceValue = 1019,        // instance {key, type}, 4-byte value
  kBurnPnpId = 1021,          // KSPROPERTY_BURN_PNPID: 28-byte instance, 4-byte value, same address
  kVendorValue = 1022,        // instance {channel, item}, 4-byte value
  kColorSpace = 1023,         // 28-byte instance (leading 0), 4-byte value
  kProductModel = 1025,       // KSPROPERTY_DECODER_PRODUCT_MODEL: 32 bytes, value at offset 24
  kEmbeddedAudioPair = 1027,  // 8 zero bytes, 4-byte pair index
  kAudioValue = 1033,         // instance {input key, 0}, 4-byte rate in Hz
};

// Items of kVendorValue (kItemCaptureRate: the rate the capture takes, in
// hundredths).
enum : uint32_t { kItemWidth = 2, kItemHeight = 3, kItemScan = 4, kItemFrameRate = 7, kItemCaptureRate = 8 };

// Keys of kDeviceValue and the value types of its Get.
enum : uint32_t { kKeySamplingPos0 = 0, kKeySamplingPos = 1, kKeyPhase = 2 };
enum : uint32_t { kValueMin = 0, kValueMax = 1 };

// KSPROPSETID_VelkDeviceData property 0: a 24-byte header and the 280-byte
// request (data bytes 0..255, then addr1, addr2, value, length, 0, tag).
inline constexpr uint32_t kDeviceDataTag = 0x564B4444;  // "DDKV" in memory
inline constexpr uint32_t kDeviceDataRequestSize = 280;
inline constexpr uint32_t kDeviceDataBufferSize = 304;

// The countdown timer at device-data address 42: a write at offset 0
// selects a register by its first byte, one at offset 1 sets the selected
// register. Registers: 13 control (1 start, 0 stop), 14 days, 15 hours,
// 16 minutes, 17 seconds.
inline constexpr uint32_t kTimerAddress = 42;
inline constexpr uint32_t kTimerSelect = 0;
inline constexpr uint32_t kTimerValue = 1;
enum : uint8_t { kTimerControl = 13, kTimerDays = 14, kTimerHours = 15, kTimerMinutes = 16, kTimerSeconds = 17 };

// KSPROPSETID_VelkEncCardProperties ids.
enum : uint32_t { kEncRegisterWrite = 3, kEncDeviceValue = 5, kEncSignal = 20, kEncSignalRate = 22 };

// KSPROPSETID_CaptureTiming ids (Set only): 16-byte payload as instance; a
// 40-byte property buffer of 24 zero bytes and the payload.
enum : uint32_t { kTimingFrameRate = 1, kTimingCustomSize = 2 };

// PROPSETID_VIDCAP_VIDEODECODER ids.
enum : uint32_t { kDecoderCaps = 0, kDecoderStandard = 1, kDecoderStatus = 2, kDecoderOutputEnable = 3 };

// Size of a KSPROPERTY header.
inline constexpr uint32_t kKsPropertySize = 24;

}  // namespace velk::cardprops
