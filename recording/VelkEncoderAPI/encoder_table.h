// The encoder table: every video encoder the MP4 and TS graphs can use,
// with its capability bit, its filter, its probe and the parameter rows it
// is set up with. The capability probe, the choice of an encoder and its
// settings all read this one table.
#pragma once

#include <windows.h>

#include <span>

namespace VelkEncoderAPI {

enum class VideoCodec { kH264, kH265 };

// The value a parameter row sends and its line shows; each is the chosen
// codec's (the H.264 or the H.265 properties).
enum class ParamValue {
  kNone,
  kConstant,          // the row's constant
  kBFrameCount,
  kAspectX,
  kAspectY,
  kFrameRate,         // frame rate x 100; 3000 when none is given
  kGopLength,         // the stored GOP length, or its default by frame rate for 0
  kStoredGopLength,   // the stored GOP length as it is
  kBitrate,           // the stored bit rate, or its default by frame area for 0
  kStoredBitrate,     // the stored bit rate as it is
  kSearchMode,        // from the H.264 quality: 0 best quality, 1 best speed, 2 balanced
};

// One step of an encoder's set-up: a trace line, a value sent, or both.
// Bit rates show in kbit/s and go out in bit/s.
struct ParamRow {
  const char* line = nullptr;  // written before the value is sent; a %d in it shows the value
  const GUID* key = nullptr;   // null: the line alone
  ParamValue value = ParamValue::kNone;
  LONG constant = 0;
  const char* after = nullptr;    // written once the value was taken (or its refusal ignored)
  const char* refused = nullptr;  // written when the value was refused
  bool optional = false;          // a refusal does not end the set-up
  std::span<const ParamRow> block = {};  // rows shared by several encoders, run in this one's place
};

struct EncoderEntry {
  DWORD dwCapBit;  // its bit of the capability mask (VLQ_REC_CAPS_...); 0: always there
  VideoCodec codec;
  // The bit of the codec's device-type property that asks for it; 0: the
  // codec's default, taken when no other is asked for.
  DWORD dwDeviceType;
  int preference;         // of several asked for, the lowest wins
  const CLSID* clsid;     // null: no encoder filter, never chosen
  const char* probeLine;  // traced before the probe; null: no probe line
  int (*probe)();         // 1 when the machine offers it; null: not probed
  // H.265: the interface of the encoder filter the rows go through. H.264
  // encoders take them through the configuration held since their load.
  const IID* iid;
  std::span<const ParamRow> head;  // lines written before the interface is got
  std::span<const ParamRow> rows;
  // Once the rows are sent the settings are applied; then "hr = %d\n" and
  // this line are written, or, when it is null, `applyFailed` on a failure.
  const char* exitLine;
  const char* applyFailed;
};

std::span<const EncoderEntry> Encoders();

// The encoder the device type asks for (a mask: of several bits the most
// preferred), else the codec's default.
const EncoderEntry& ChooseEncoder(VideoCodec codec, DWORD dwDeviceType);
// The codec's encoder whose device-type bit is exactly `dwDeviceType`.
const EncoderEntry* EncoderOfDeviceType(VideoCodec codec, DWORD dwDeviceType);
// The encoder of a capability bit (0: the software H.264 encoder).
const EncoderEntry* EncoderOfCapability(DWORD dwCapBit);

}  // namespace VelkEncoderAPI
