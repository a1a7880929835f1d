// Hardware ids and model facts of the simulated capture cards. This is the
// one home of the ids: the card drivers (platform/devices) build device
// paths from it and the capture library's hardware-id rules read the same
// table, so both sides always agree.
//
// Plain constant data, no platform calls: system code may include it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::cardids {

// Vendor numbers of the card maker: PCI vendor (also in the subsystem ids)
// and USB vendor.
inline constexpr const char* kPciVendor = "1E5A";
inline constexpr const char* kUsbVendor = "2A5E";

enum class IdKind : uint8_t {
  PciExact,      // VEN_vvvv&DEV_dddd&SUBSYS_ssssssss, whole 33 characters
  PciPrefix,     // the same id, compared as a prefix
  PciNoSubsys,   // VEN_vvvv&DEV_dddd, prefix
  UsbInterface,  // VID_vvvv&PID_pppp&MI_01, prefix
  Usb,           // VID_vvvv&PID_pppp, prefix
};

// One rule of the capture library's hardware-id table, in table order. The
// ids are written in upper case; a rule matches the upper-case or the
// lower-case spelling. Rules with one id leave ids[1] null.
struct HardwareIdRule {
  int rule;
  IdKind kind;
  uint32_t result;  // device type id or group value
  const char* label;
  const char* ids[2];
};

// Group values resolved through the driver.
inline constexpr uint32_t kGroupK09K04K23A = 65537;  // property 1025
inline constexpr uint32_t kGroupBurnPnpId = 65538;   // property 1021
inline constexpr uint32_t kGroupSdHd = 65539;        // friendly name

inline constexpr HardwareIdRule kHardwareIdRules[] = {
    {1, IdKind::PciExact, 1, "K07", {"VEN_1E5A&DEV_7101&SUBSYS_71011E5A", "VEN_1E5A&DEV_7201&SUBSYS_72011E5A"}},
    {2, IdKind::PciExact, 2, "K08", {"VEN_1E5A&DEV_7102&SUBSYS_71021E5A", "VEN_1E5A&DEV_7202&SUBSYS_72021E5A"}},
    {3, IdKind::PciExact, 3, "K03", {"VEN_1E5A&DEV_7103&SUBSYS_71031E5A", "VEN_1E5A&DEV_7203&SUBSYS_72031E5A"}},
    {4, IdKind::PciExact, 4, "K03X", {"VEN_1E5A&DEV_7104&SUBSYS_71041E5A", "VEN_1E5A&DEV_7204&SUBSYS_72041E5A"}},
    {5, IdKind::PciExact, 6, "K30D", {"VEN_1E5A&DEV_7105&SUBSYS_71051E5A", nullptr}},
    {6, IdKind::PciExact, 10, "K30C", {"VEN_1E5A&DEV_7106&SUBSYS_71061E5A", nullptr}},
    {7, IdKind::UsbInterface, 7, "K01D", {"VID_2A5E&PID_0107&MI_01", nullptr}},
    {8, IdKind::UsbInterface, 9, "K06B", {"VID_2A5E&PID_0108&MI_01", nullptr}},
    {9, IdKind::PciPrefix, 25, "K16B", {"VEN_1E5A&DEV_7109&SUBSYS_71091E5A", nullptr}},
    {10, IdKind::PciExact, 11, "K02", {"VEN_1E5A&DEV_7110&SUBSYS_71101E5A", nullptr}},
    {11, IdKind::PciExact, 17, "K15_DUO", {"VEN_1E5A&DEV_7111&SUBSYS_71111E5A", "VEN_1E5A&DEV_7211&SUBSYS_72111E5A"}},
    {12, IdKind::PciExact, 18, "K15_QUAD", {"VEN_1E5A&DEV_7112&SUBSYS_71121E5A", nullptr}},
    {13, IdKind::PciExact, 19, "K10", {"VEN_1E5A&DEV_7113&SUBSYS_71131E5A", nullptr}},
    {14, IdKind::Usb, 20, "K14", {"VID_2A5E&PID_0114", nullptr}},
    {15, IdKind::Usb, 28, "K29B", {"VID_2A5E&PID_0115", "VID_2A5E&PID_0215"}},
    {16, IdKind::PciPrefix, 35, "K19_HN 4K", {"VEN_1E5A&DEV_7116&SUBSYS_71161E5A", nullptr}},
    {17, IdKind::PciPrefix, 29, "K19_MN 4K", {"VEN_1E5A&DEV_7117&SUBSYS_71171E5A", nullptr}},
    {18, IdKind::PciPrefix, 31, "K17_SN", {"VEN_1E5A&DEV_7118&SUBSYS_71181E5A", nullptr}},
    {19, IdKind::PciPrefix, 44, "K26_H", {"VEN_1E5A&DEV_7119&SUBSYS_71191E5A", nullptr}},
    {20, IdKind::PciPrefix, 37, "K17_HN", {"VEN_1E5A&DEV_7120&SUBSYS_71201E5A", nullptr}},
    {21, IdKind::PciPrefix, 40, "K24_H", {"VEN_1E5A&DEV_7121&SUBSYS_71211E5A", nullptr}},
    {22, IdKind::PciPrefix, kGroupSdHd, "K19_MN ANALOG", {"VEN_1E5A&DEV_7122&SUBSYS_71221E5A", nullptr}},
    {23, IdKind::PciPrefix, 22, "K13", {"VEN_1E5A&DEV_7123&SUBSYS_71231E5A", nullptr}},
    {24, IdKind::Usb, 34, "", {"VID_2A5E&PID_0124", "VID_2A5E&PID_0224"}},
    {25, IdKind::PciPrefix, 42, "K20_MN", {"VEN_1E5A&DEV_7125&SUBSYS_71251E5A", nullptr}},
    {26, IdKind::PciPrefix, 46, "K20_M1", {"VEN_1E5A&DEV_7126&SUBSYS_71261E5A", nullptr}},
    {27, IdKind::Usb, 23, "K11", {"VID_2A5E&PID_0127", "VID_2A5E&PID_0227"}},
    {28, IdKind::Usb, 24, "K11B", {"VID_2A5E&PID_0128", nullptr}},
    {29, IdKind::PciNoSubsys, kGroupK09K04K23A, "K09 & K04 & K23_A", {"VEN_1E5A&DEV_7129", nullptr}},
    {30, IdKind::PciExact, kGroupBurnPnpId, "K22SN & K05 & K25B &K18B", {"VEN_1E5A&DEV_7130&SUBSYS_71301E5A", nullptr}},
    // Models the rules above leave without an id of their own.
    {31, IdKind::PciExact, 8, "K06A", {"VEN_1E5A&DEV_7131&SUBSYS_71311E5A", nullptr}},
    {32, IdKind::PciExact, 21, "K12", {"VEN_1E5A&DEV_7132&SUBSYS_71321E5A", nullptr}},
    {33, IdKind::PciExact, 15, "K15", {"VEN_1E5A&DEV_7133&SUBSYS_71331E5A", nullptr}},
};
inline constexpr size_t kHardwareIdRuleCount = sizeof(kHardwareIdRules) / sizeof(kHardwareIdRules[0]);

// The rule of a number (rules past the thirtieth need not follow one
// another); null when there is none.
constexpr const HardwareIdRule* find_rule(int number) {
  for (const HardwareIdRule& r : kHardwareIdRules)
    if (r.rule == number) return &r;
  return nullptr;
}

// Hardware ids of the digital (BDA) tuner and receiver devices: compared
// exactly, on the 33 characters after the path's first '#'.
inline constexpr const char* kBdaHardwareIds[] = {
    "VEN_1E5A&DEV_7111&SUBSYS_71111E5A", "VEN_1E5A&DEV_7211&SUBSYS_72111E5A", "VEN_1E5A&DEV_7112&SUBSYS_71121E5A",
    "ven_1e5a&dev_7111&subsys_71111e5a", "ven_1e5a&dev_7211&subsys_72111e5a", "ven_1e5a&dev_7112&subsys_71121e5a",
};

// Answers of KSPROPERTY_DECODER_PRODUCT_MODEL (1025) for group 65537.
inline constexpr uint32_t kProductModelK09 = 1;        // K09_X4_X8, type 12
inline constexpr uint32_t kProductModelK04 = 2;        // K04_X4, type 14
inline constexpr uint32_t kProductModelK04PalSq = 3;   // K04_PAL_SQ_X4, type 16
inline constexpr uint32_t kProductModelK23A = 4;       // K23_A, type 39

// Model codes burnt into the cards of group 65538 (KSPROPERTY_BURN_PNPID,
// 1021), and the device type each gives.
struct BurnCode {
  uint32_t code;
  uint32_t type;
  const char* label;
};
inline constexpr BurnCode kBurnCodes[] = {
    {0x5A0136, 36, "K22_SN"}, {0x5A0113, 13, "K05"},    {0x5A0127, 27, "K18B"},  {0x5A0143, 43, "K27_H"},
    {0x5A0141, 41, "K21_HN"}, {0x5A0138, 38, "K22_HN"}, {0x5A0126, 26, "K25B"},
};

// How a model's friendly names carry the channel number (the capture
// library parses them with these forms).
enum class NameForm : uint8_t {
  Word4,       // "%s %s %s %d": "Velkora K07 Capture 1"
  Word3,       // "%s %s %d %s": "Velkora K09 1 Capture"
  CardDash,    // "%s %s %s %s %d-%d": "Velkora K17_SN Video Capture 1-2"
  Word6,       // "%s %s %s %s %s %d": "Velkora K22_SN Video Capture Channel 1"
  Plain,       // "Velkora K05 Video Capture" (+ " <n>" past the first channel)
};

enum ModelFlag : uint32_t {
  kTwoDevice = 1u << 0,      // a primary and a secondary capture device per channel
  kAudio = 1u << 1,          // an audio pin on the capture filter and an audio device
  kEncoder = 1u << 3,        // an on-board encoder filter (transport-stream pin)
  kBda = 1u << 4,            // BDA tuner and receiver filters
  kPlanar = 1u << 5,         // capabilities in the driver's planar subtype
  kYuy2EnumOnly = 1u << 6,   // YUY2 offered through EnumMediaTypes only
  kBlueNoSignal = 1u << 7,   // blue frames (not silence) without a signal
  kUsb = 1u << 8,            // a USB device path
  kExactSizes = 1u << 9,     // one capability per listed size (no range)
  kSignalRecord = 1u << 10,  // the encoder-card property set (signal record, device values) without an encoder
};

// Crossbar layouts. Physical connector types as IAMCrossbar reports them
// (the PhysConn_* values of strmif.h).
inline constexpr int32_t kPhysComposite = 2, kPhysSVideo = 3, kPhysRgb = 4, kPhysComponent = 5,
                         kPhysSerialDigital = 6, kPhysVideoDecoder = 12;
inline constexpr int32_t kPhysAudioLine = 0x1001, kPhysAudioAes = 0x1003, kPhysAudioSpdif = 0x1004,
                         kPhysAudioDecoder = 0x1009;

struct CrossbarPin {
  int32_t type;
  int32_t related;  // index of the related input (video <-> its audio)
  const char* name;
};
// Every crossbar has the same two outputs: output 0 the video decoder
// (related 1), output 1 the audio decoder (related 0). The inputs vary.
struct CrossbarLayout {
  const char* name;
  const CrossbarPin* inputs;
  int input_count;
};
template <size_t N>
constexpr CrossbarLayout crossbar_layout(const char* name, const CrossbarPin (&pins)[N]) {
  return {name, pins, static_cast<int>(N)};
}

// Composite and S-Video, each with its line audio: the routing that maps
// sources 0 and 2 to the composite input and 1 and 3 to the S-Video input.
inline constexpr CrossbarPin kAnalogPins[] = {
    {kPhysComposite, 1, "Video Composite"}, {kPhysAudioLine, 0, "Audio Line"},
    {kPhysSVideo, 3, "Video SVideo"},       {kPhysAudioLine, 2, "Audio Line"}};
// The secondary device of a two-device card: its RGB and digital inputs
// are typed composite and S-Video, the types the same routing looks for.
inline constexpr CrossbarPin kSecondaryPins[] = {
    {kPhysComposite, 1, "Video RGB"}, {kPhysAudioLine, 0, "Audio Line"},
    {kPhysSVideo, 3, "Video Digital"}, {kPhysAudioAes, 2, "Audio Digital"}};
inline constexpr CrossbarPin kRgbPins[] = {{kPhysRgb, 1, "Video RGB"}, {kPhysAudioLine, 0, "Audio Line"}};
inline constexpr CrossbarPin kSdiPins[] = {{kPhysSerialDigital, 1, "Video SDI"},
                                           {kPhysAudioAes, 0, "Audio Digital"}};
// Serial digital (embedded audio) and RGB (line audio).
inline constexpr CrossbarPin kSdiRgbPins[] = {
    {kPhysSerialDigital, 1, "Video SDI"}, {kPhysAudioAes, 0, "Audio Digital"},
    {kPhysRgb, 3, "Video RGB"},           {kPhysAudioLine, 2, "Audio Line"}};
// K18B: a line-in jack ahead of the RGB pair, related to the RGB
// connector's audio, which the line-audio route of the digital source
// takes.
inline constexpr CrossbarPin kSdiRgbLinePins[] = {
    {kPhysSerialDigital, 2, "Video SDI"}, {kPhysAudioLine, 4, "Audio Line In"},
    {kPhysAudioAes, 0, "Audio Digital"},  {kPhysRgb, 4, "Video RGB"},
    {kPhysAudioLine, 3, "Audio Line"}};
// K28_HN: the digital source takes the S/PDIF input itself, not a related
// pin.
inline constexpr CrossbarPin kSdiSpdifRgbPins[] = {
    {kPhysSerialDigital, 1, "Video SDI"}, {kPhysAudioSpdif, 0, "Audio SPDIF"},
    {kPhysRgb, 3, "Video RGB"},           {kPhysAudioLine, 2, "Audio Line"}};
inline constexpr CrossbarPin kComponentSdiPins[] = {
    {kPhysComponent, 1, "Video Component"}, {kPhysAudioLine, 0, "Audio Line"},
    {kPhysSerialDigital, 3, "Video SDI"},   {kPhysAudioAes, 2, "Audio Digital"}};
// K20_MN: its routine takes inputs 2 (related 6) and 3 (related 7) by
// index, and searches for the component and RGB inputs.
inline constexpr CrossbarPin kK20MnPins[] = {
    {kPhysComponent, 4, "Video Component"}, {kPhysRgb, 5, "Video RGB"},
    {kPhysSerialDigital, 6, "Video SDI 1"}, {kPhysSerialDigital, 7, "Video SDI 2"},
    {kPhysAudioLine, 0, "Audio Line"},      {kPhysAudioLine, 1, "Audio Line"},
    {kPhysAudioAes, 2, "Audio Digital 1"},  {kPhysAudioAes, 3, "Audio Digital 2"}};
inline constexpr CrossbarPin kK20M1Pins[] = {
    {kPhysComposite, 1, "Video Composite"}, {kPhysAudioLine, 0, "Audio Line"},
    {kPhysSVideo, 3, "Video SVideo"},       {kPhysAudioLine, 2, "Audio Line"},
    {kPhysComponent, 5, "Video Component"}, {kPhysAudioLine, 4, "Audio Line"},
    {kPhysSerialDigital, 7, "Video SDI"},   {kPhysAudioAes, 6, "Audio Digital"},
    {kPhysRgb, 9, "Video RGB"},             {kPhysAudioLine, 8, "Audio Line"}};
// K29B: its routine takes input 4 (related 7), a second digital input, by
// index.
inline constexpr CrossbarPin kK29BPins[] = {
    {kPhysComposite, 5, "Video Composite"}, {kPhysSVideo, 6, "Video SVideo"},
    {kPhysSerialDigital, 8, "Video SDI 1"}, {kPhysRgb, 9, "Video RGB"},
    {kPhysSerialDigital, 7, "Video SDI 2"}, {kPhysAudioLine, 0, "Audio Line"},
    {kPhysAudioLine, 1, "Audio Line"},      {kPhysAudioAes, 4, "Audio Digital 2"},
    {kPhysAudioAes, 2, "Audio Digital 1"},  {kPhysAudioLine, 3, "Audio Line"}};

inline constexpr CrossbarLayout kXbarAnalog = crossbar_layout("analog", kAnalogPins);
inline constexpr CrossbarLayout kXbarSecondary = crossbar_layout("secondary", kSecondaryPins);
inline constexpr CrossbarLayout kXbarRgb = crossbar_layout("rgb", kRgbPins);
inline constexpr CrossbarLayout kXbarSdi = crossbar_layout("sdi", kSdiPins);
inline constexpr CrossbarLayout kXbarSdiRgb = crossbar_layout("sdi+rgb", kSdiRgbPins);
inline constexpr CrossbarLayout kXbarSdiRgbLine = crossbar_layout("sdi+rgb+line", kSdiRgbLinePins);
inline constexpr CrossbarLayout kXbarSdiSpdifRgb = crossbar_layout("sdi+spdif+rgb", kSdiSpdifRgbPins);
inline constexpr CrossbarLayout kXbarComponentSdi = crossbar_layout("component+sdi", kComponentSdiPins);
inline constexpr CrossbarLayout kXbarK20Mn = crossbar_layout("k20_mn", kK20MnPins);
inline constexpr CrossbarLayout kXbarK20M1 = crossbar_layout("k20_m1", kK20M1Pins);
inline constexpr CrossbarLayout kXbarK29B = crossbar_layout("k29b", kK29BPins);

// One simulated model, as the data file names it ("Model=K07").
struct CardModel {
  const char* name;      // data-file name and the word in its friendly names
  uint32_t type;         // device type id the capture library resolves it to
  int rule;              // hardware-id rule of its device path
  NameForm form;
  int default_channels;
  uint32_t flags;
  int max_width, max_height;
  uint32_t resolve_value;  // 1025 answer (group 65537) or 1021 code (65538), else 0
  // A crossbar filter per capture device when set (the secondary device of
  // a two-device card has the secondary layout).
  const CrossbarLayout* crossbar;
};

inline constexpr CardModel kCardModels[] = {
    {"K07", 1, 1, NameForm::Word4, 1, kTwoDevice | kAudio, 1920, 1080, 0, &kXbarAnalog},
    {"K08", 2, 2, NameForm::Word4, 1, kTwoDevice | kAudio, 1920, 1080, 0, &kXbarAnalog},
    {"K03", 3, 3, NameForm::Plain, 1, kAudio, 1920, 1200, 0, &kXbarRgb},
    {"K03X", 4, 4, NameForm::Plain, 1, kAudio, 1920, 1200, 0, &kXbarSdiRgb},
    {"K30D", 6, 5, NameForm::Plain, 1, kAudio, 720, 576, 0, &kXbarAnalog},
    {"K30C", 10, 6, NameForm::Plain, 1, kAudio, 720, 576, 0, &kXbarAnalog},
    {"K01D", 7, 7, NameForm::Plain, 1, kAudio | kUsb, 720, 576, 0, &kXbarAnalog},
    {"K06A", 8, 31, NameForm::Plain, 1, kAudio, 720, 576, 0, &kXbarAnalog},
    {"K06B", 9, 8, NameForm::Plain, 1, kAudio | kUsb, 720, 576, 0, &kXbarAnalog},
    {"K16B", 25, 9, NameForm::Plain, 1, kAudio, 720, 576, 0, &kXbarAnalog},
    {"K02", 11, 10, NameForm::Word4, 2, kTwoDevice | kAudio, 1920, 1080, 0, &kXbarAnalog},
    {"K12", 21, 32, NameForm::Word4, 1, kTwoDevice | kAudio, 1920, 1080, 0, &kXbarAnalog},
    {"K15", 15, 33, NameForm::Plain, 1, kAudio | kYuy2EnumOnly, 1920, 1080, 0, nullptr},
    {"K15_DUO", 17, 11, NameForm::Word3, 2, kAudio | kBda | kYuy2EnumOnly, 1920, 1080, 0, nullptr},
    {"K15_QUAD", 18, 12, NameForm::Word3, 4, kAudio | kBda | kYuy2EnumOnly, 1920, 1080, 0, nullptr},
    {"K10", 19, 13, NameForm::Plain, 1, kAudio, 1920, 1080, 0, &kXbarSdi},
    {"K14", 20, 14, NameForm::Plain, 1, kAudio | kUsb | kSignalRecord, 1920, 1200, 0, &kXbarComponentSdi},
    {"K29B", 28, 15, NameForm::Plain, 1, kAudio | kUsb | kSignalRecord, 1920, 1200, 0, &kXbarK29B},
    {"K19_HN_4K", 35, 16, NameForm::Plain, 1, kAudio, 3840, 2160, 0, &kXbarSdi},
    {"K19_MN_4K", 29, 17, NameForm::Plain, 1, kAudio, 3840, 2160, 0, &kXbarSdi},
    {"K17_SN", 31, 18, NameForm::CardDash, 2, kAudio, 1920, 1080, 0, nullptr},
    {"K26_H", 44, 19, NameForm::Plain, 1, kAudio, 1920, 1080, 0, nullptr},
    {"K17_HN", 37, 20, NameForm::CardDash, 2, kAudio, 1920, 1080, 0, nullptr},
    {"K24_H", 40, 21, NameForm::Plain, 1, kAudio, 1920, 1080, 0, nullptr},
    {"K19_MN_ANALOG", kGroupSdHd, 22, NameForm::Plain, 1, kTwoDevice | kAudio, 1920, 1080, 0, &kXbarAnalog},
    {"K13", 22, 23, NameForm::Word4, 1, kAudio, 1920, 1200, 0, &kXbarSdiRgb},
    {"K28_HN", 34, 24, NameForm::Plain, 1, kAudio | kEncoder | kUsb | kPlanar, 1920, 1080, 0, &kXbarSdiSpdifRgb},
    {"K20_MN", 42, 25, NameForm::Plain, 1, kAudio, 1920, 1200, 0, &kXbarK20Mn},
    {"K20_M1", 46, 26, NameForm::Plain, 1, kAudio, 3840, 2160, 0, &kXbarK20M1},
    {"K11", 23, 27, NameForm::Plain, 1, kAudio | kUsb | kSignalRecord, 1920, 1080, 0, &kXbarSdiRgb},
    {"K11B", 24, 28, NameForm::Plain, 1, kAudio | kUsb | kSignalRecord, 1920, 1080, 0, &kXbarSdiRgb},
    {"K09", 12, 29, NameForm::Word3, 4, kAudio | kBlueNoSignal | kExactSizes, 720, 576, kProductModelK09, nullptr},
    {"K04", 14, 29, NameForm::Word3, 4, kAudio | kBlueNoSignal | kExactSizes, 720, 576, kProductModelK04, nullptr},
    {"K04_PAL_SQ", 16, 29, NameForm::Word3, 4, kAudio | kBlueNoSignal | kExactSizes, 768, 576,
     kProductModelK04PalSq, nullptr},
    {"K23_A", 39, 29, NameForm::CardDash, 4, kAudio | kBlueNoSignal | kExactSizes, 720, 576, kProductModelK23A, nullptr},
    {"K22_SN", 36, 30, NameForm::Word6, 1, kAudio | kEncoder | kPlanar, 1920, 1080, 0x5A0136, &kXbarSdi},
    {"K05", 13, 30, NameForm::Plain, 1, kAudio | kEncoder | kPlanar, 1920, 1080, 0x5A0113, &kXbarSdiRgb},
    {"K18B", 27, 30, NameForm::Plain, 1, kAudio | kEncoder | kPlanar, 1920, 1080, 0x5A0127, &kXbarSdiRgbLine},
    {"K27_H", 43, 30, NameForm::Plain, 1, kAudio | kEncoder | kPlanar, 1920, 1080, 0x5A0143, nullptr},
    {"K21_HN", 41, 30, NameForm::Word6, 1, kAudio | kEncoder | kPlanar, 1920, 1080, 0x5A0141, &kXbarSdi},
    {"K22_HN", 38, 30, NameForm::Word6, 1, kAudio | kEncoder | kPlanar, 1920, 1080, 0x5A0138, &kXbarSdi},
    {"K25B", 26, 30, NameForm::Plain, 1, kAudio | kEncoder | kPlanar, 1920, 1080, 0x5A0126, &kXbarSdi},
};
inline constexpr size_t kCardModelCount = sizeof(kCardModels) / sizeof(kCardModels[0]);

constexpr bool every_model_has_its_rule() {
  for (const CardModel& m : kCardModels) {
    bool found = false;
    for (const HardwareIdRule& r : kHardwareIdRules) found = found || r.rule == m.rule;
    if (!found) return false;
  }
  return true;
}
static_assert(every_model_has_its_rule(), "a card model names a hardware-id rule that does not exist");

// The friendly-name word of the secondary device of a two-device card.
inline constexpr const char* kSecondaryWord = "Secondary";
// The maker's word, in every friendly name of a card's own devices.
inline constexpr const char* kMakerWord = "Velkora";

}  // namespace velk::cardids
