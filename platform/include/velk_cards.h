// The simulated capture cards: the card data file in the runtime root
// ($VELK_ROOT/cards.ini), the devices it installs and the test pattern the
// drivers draw. Used by the device enumerator, the configuration manager,
// the card driver module (velkcards) and the velk-cards tool.
//
// The data file is an .ini file; its sections, in file order, are the
// machine's capture and sound devices in enumeration order:
//
//   [Settings]
//   Unpaced=1                  ; every card delivers as fast as taken
//
//   [Card 1]                   ; "Card <any name>": one card
//   Model=K07                  ; a name of velk_card_ids.h
//   Channels=2                 ; default: the model's
//   Serial=VK07A0000001        ; 12 bytes at most; default from the section
//   Signal=1920x1080@59.94i,48000   ; every channel: size, rate, p/i, audio Hz
//   Signal2=none               ; channel 2 sees no signal ("noaudio" for no audio)
//   IdVariant=2                ; the second id of the model's rule
//   Case=upper                 ; device path spelling: lower (default), upper, mixed
//   Path1=\\?\pci#...          ; channel 1's path (primary device) as written
//   Path1S=...                 ; channel 1's secondary device
//   Unpaced=1
//   Grain=1                    ; fresh luma noise in every picture (outside
//                              ;   the frame counter), so that encoders
//                              ;   find no picture too easy for their rate
//   TsFile=clip.ts             ; encoder models: the stream pin plays this
//   TsFile2=/abs/other.ts      ;   transport stream (channel 2: TsFile2=)
//                              ;   instead of encoding the pattern, in
//                              ;   samples of about 40 ms of whole packets,
//                              ;   time-stamped (and paced, unless unpaced)
//                              ;   at the file's bit rate; a relative path is
//                              ;   taken from the runtime root; a missing or
//                              ;   bad file fails the graph's start
//   TsLoop=1                   ; start the file again at its end (default:
//                              ;   end of stream after its last packet)
//   SignalRecord=2,60,1920,540,0  ; the encoder-card signal record as the
//                              ;   driver reports it: status, rate, width,
//                              ;   height, progressive (default from the
//                              ;   signal: status 2, an interlaced input's
//                              ;   field rate and field height)
//   EncValues=11:44 35:2       ; encoder-card device values (id:value)
//   Sizes=1920x1080 1280x720   ; the sizes the capture pin lists (default:
//                              ;   the common sizes the model takes)
//   Formats=48000/2/16         ; the audio formats of the capture filter's
//                              ;   audio pin (default 16-bit stereo at 32000,
//                              ;   44100 and 48000)
//   ChannelStatus=0x0A         ; the audio channel-status byte of the
//                              ;   digital input (both receiver addresses;
//                              ;   default 0x02, 48 kHz)
//   ProcAmpContrast=-128,127,68  ; the range of a colour control of the
//                              ;   capture filter (ProcAmpBrightness,
//                              ;   ProcAmpContrast, ProcAmpHue,
//                              ;   ProcAmpSaturation): min,max and the
//                              ;   value it starts at (default: the middle);
//                              ;   without the key the model's range
//   Fail=Get.1021@1 BindToObject  ; calls that fail (@n: the first n calls,
//                              ;   @n+k: n calls after the first k);
//                              ;   Get.0.144 fails the device-data reads
//                              ;   at address 144 only
//   Stall=BindToObject         ; calls that block while the file says so
//
//   [Camera 1]                 ; a capture device that is not a card
//   Name=USB Video Device
//   Path=\\?\usb#vid_046d&pid_0825&mi_00#...
//
//   [Sound 1]                  ; a separate sound device (audio input)
//   Name=Line In (VLQ Audio)
//   Fail=PropertyBag           ; or FriendlyName
//   Tone=440                   ; its tone in Hz (default 500)
//   Formats=48000/2/16 8000/1/8  ; its capture formats, rate/channels/bits,
//                              ;   in order (default 16-bit stereo at 32000,
//                              ;   44100 and 48000); it starts at 48000/2/16
//                              ;   when listed, else at the first
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guiddef.h"
#include "velk_card_ids.h"

// Class ids of the card driver filters (module velkcards). The device
// monikers of the cards bind to them and load the device from their
// property bag ("DevicePath").
DEFINE_GUID(CLSID_VelkCardCapture, 0x51759203, 0xa0d0, 0x4031, 0x92, 0xbc, 0x65, 0xd8, 0x13, 0x91, 0xde, 0x62);
DEFINE_GUID(CLSID_VelkCardCrossbar, 0xcd1dcf11, 0xdeb5, 0x4602, 0x8b, 0xa7, 0x5c, 0xf0, 0x92, 0x70, 0xb7, 0x63);
DEFINE_GUID(CLSID_VelkCardAudio, 0xf48c3a72, 0x158a, 0x47a8, 0x9b, 0xc0, 0xe1, 0xd3, 0xce, 0xd9, 0x80, 0x7b);
DEFINE_GUID(CLSID_VelkCardEncoder, 0xbf312ed2, 0x7351, 0x46bb, 0x81, 0x2c, 0x78, 0x8a, 0x93, 0xf2, 0xd3, 0xcb);
DEFINE_GUID(CLSID_VelkCardTuner, 0x5e248250, 0xd7c6, 0x49ad, 0xa2, 0x4a, 0x0c, 0x29, 0x6d, 0x9b, 0x15, 0x13);
DEFINE_GUID(CLSID_VelkCardReceiver, 0xcf111ba2, 0x797e, 0x4f53, 0xb4, 0x5d, 0x2c, 0x60, 0x5f, 0xb4, 0x4c, 0xba);
// The BDA transport information filter, listed while a card has a digital
// input.
DEFINE_GUID(CLSID_VelkTransportInfo, 0xcfe5af82, 0xcc4b, 0x4034, 0xb6, 0xcb, 0x1f, 0x85, 0x91, 0x76, 0x62, 0x45);
// A camera or sound device of the data file that is not a card.
DEFINE_GUID(CLSID_VelkOtherCapture, 0xe6f618e7, 0x54c8, 0x4f89, 0x96, 0x31, 0xd5, 0x39, 0x5d, 0x90, 0xed, 0xd3);

namespace velk::cards {

struct Signal {
  bool present = false;
  int width = 0, height = 0;
  double fps = 0;
  bool interlaced = false;
  int audio_rate = 0;  // 0: no audio
};

// A call that fails: its name ("Get.1021", "SetFormat", "BindToObject",
// ...) and how many times (-1: always).
struct FailRule {
  std::string call;
  int count = -1;
  int skip = 0;  // calls that pass first
};

// A PCM capture format of a sound device.
struct SoundFormat {
  int rate = 48000, channels = 2, bits = 16;
};

struct Card {
  std::string section;
  const cardids::CardModel* model = nullptr;
  int channels = 1;
  std::string serial;           // 12 bytes at most
  std::vector<Signal> signals;  // one per channel
  int id_variant = 0;           // 0 or 1
  enum class Case { Lower, Upper, Mixed } spelling = Case::Lower;
  std::vector<std::string> paths;            // per channel, "" = generated
  std::vector<std::string> secondary_paths;  // per channel, "" = generated
  bool unpaced = false;
  bool grain = false;
  std::vector<std::string> ts_files;  // per channel, "" = the on-board encoder
  bool ts_loop = false;
  int channel_status = -1;  // -1: the register file's own
  // The data file's colour-control ranges by IAMVideoProcAmp property
  // (brightness, contrast, hue, saturation); unset: the model's.
  struct ProcAmp {
    bool set = false;
    int min = 0, max = 0, def = 0;
  };
  ProcAmp proc_amp[4];
  std::vector<int> signal_record;  // SignalRecord=: 5 words, empty: from the signal
  std::vector<std::pair<uint32_t, uint32_t>> enc_values;  // EncValues=
  std::vector<std::pair<int, int>> sizes;                 // Sizes=, empty: the default list
  std::vector<SoundFormat> audio_formats;                 // Formats=, empty: the default list
  std::vector<FailRule> fails;
  std::vector<std::string> stalls;
  int index = 0;   // among the cards
  int number = 1;  // 1-based among the cards of the same model
};

struct Other {
  enum class Kind { Camera, Sound } kind = Kind::Camera;
  std::string section;
  std::string name;
  std::string path;
  double tone_hz = 0;                // sound: 0 the default tone
  std::vector<SoundFormat> formats;  // sound: empty for the default formats
  std::vector<FailRule> fails;
  std::vector<std::string> stalls;
};

// One entry of a device category.
struct Device {
  enum class Role {
    Capture,
    Crossbar,
    Audio,
    Encoder,
    BdaTuner,
    BdaReceiver,
    TransportInfo,
    Camera,
    Sound
  } role = Role::Capture;
  int card = -1;    // index into CardSet::cards, -1 for others
  int other = -1;   // index into CardSet::others
  int channel = 1;  // 1-based
  bool secondary = false;
  std::string friendly_name;
  std::string path;
};

struct CardSet {
  std::vector<Card> cards;
  std::vector<Other> others;
  // File order of the sections: card index, or -(other index) - 1.
  std::vector<int> order;
  bool unpaced = false;

  // The devices of one category, in file order: the video input category
  // (capture devices and cameras), crossbars, audio inputs (the cards' own
  // and separate sound devices), encoders, BDA tuners and receivers, and
  // the transport information filter.
  std::vector<Device> devices(Device::Role role) const;
  // The card whose capture, crossbar or other device has this path (case
  // does not matter), with its channel; false when none.
  bool find_path(std::string_view path, Device* out) const;
};

// Parses data-file text; false with a message for the first bad line.
bool parse_card_file(std::string_view text, CardSet* out, std::string* error);
// $VELK_ROOT/cards.ini; a missing file is an empty set.
std::string card_file_path();
bool load_card_file(CardSet* out, std::string* error);

// The model of a data-file name (case does not matter); null when unknown.
const cardids::CardModel* find_model(std::string_view name);
// The largest frame a capture device takes: the model's, and on the
// secondary device of a two-device card at least 1920x1200 (its digital
// input takes 1600x1200).
struct FrameLimit {
  int width, height;
};
FrameLimit frame_limit(const Card& card, bool secondary);
// The generated device path of a card's channel (instance part included).
std::string device_path(const Card& card, int channel, bool secondary);
std::string friendly_name(const Card& card, int channel, bool secondary);
// The device instance id a path names (pci\VENDEV\INSTANCE), as the
// configuration manager knows it; "" when the path has no such form.
std::string instance_id(std::string_view path);
// The parent device node id of a card (shared by its channels).
std::string parent_id(const Card& card);

// The signal the data file gives a card's channel now, into `out`; false
// (out untouched) when the file no longer lists that card and channel. A
// changed file is read again; an unchanged one costs a stat.
bool current_signal(const std::string& section, int channel, Signal* out);

// True when the call should fail now (counts the call against @n rules).
// Counts are per process. A call the section's Stall= names blocks first,
// until the data file no longer names it (so a test can stop a process in
// the middle of a call).
bool should_fail(const Card& card, std::string_view call);
bool should_fail(const Other& other, std::string_view call);

// Frame counter burnt into the test pattern: 32 bits as blocks in the
// top-left corner, large enough to survive lossy encoding.
struct CounterLayout {
  int block = 16;  // block side in pixels
  int per_row = 16;
  int rows = 2;
};
CounterLayout counter_layout(int width, int height);
// Draws frame `n` of the pattern (a moving bar over a ramp, the counter on
// top) into a YUY2 or 8-bit luma image.
void draw_yuy2_frame(uint8_t* dst, int stride, int width, int height, uint32_t n, bool blue);
// Reads the counter back from an 8-bit luma plane (a decoded frame) or
// from a YUY2 frame.
// Adds frame `n`'s luma noise to a YUY2 picture, leaving the counter.
void add_yuy2_grain(uint8_t* dst, int stride, int width, int height, uint32_t n);
uint32_t read_counter_luma(const uint8_t* y, int stride, int width, int height);
uint32_t read_counter_yuy2(const uint8_t* yuy2, int stride, int width, int height);
// Tone frequency of a channel (1-based): 500 Hz per channel number.
double tone_hz(int channel);

}  // namespace velk::cards
