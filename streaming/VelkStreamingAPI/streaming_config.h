// A streaming object's configuration: the input/type/encoder triple with
// its validation, the input formats, the encoder and streaming property
// groups and the two PIDs, with their defaults, group resets, setters and
// getters. No graph here: the object reads this when it builds one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "VelkStreamingAPI.h"

namespace VelkStreamingAPI {

constexpr size_t kText150 = 150;
constexpr size_t kText64 = 64;
constexpr size_t kText260 = 260;

// A fixed UTF-16 field of N characters, terminator included.
template <size_t N>
struct FixedText {
  WCHAR text[N] = {};
  // False (field unchanged) when `value` with its terminator does not fit.
  bool Set(const WCHAR* value);
  void Assign(const std::u16string& value) { Set(value.c_str()); }
  std::u16string Str() const { return std::u16string(text); }
  bool Empty() const { return text[0] == 0; }
};

struct H264Props {
  int32_t bitrate = 1000;  // kbit/s
  int32_t gop = 30;
  int32_t bframes = 0;
  int32_t searchMode = 1;
  int32_t item5 = 4;
  int32_t item6 = 3;
  int32_t qsvSwitch = 0;
  int32_t device = 1;
};
struct Mpeg2Props {
  int32_t bitrate = 8000;
};
struct WmvProps {
  int32_t keyFrame = 8000;
  int32_t rcMode = 1;
  int32_t bitrate = 3000;
  int32_t quality = 65;
  int32_t item6 = 4;
  int32_t item7 = 3;
};
struct H265Props {
  int32_t bitrate = 1000;
  int32_t gop = 30;
  int32_t bframes = 0;
  int32_t device = 0;
};
struct AacProps {
  int32_t bitrateIndex = 4;
};
struct MpaProps {
  int32_t layer = 3;
  int32_t bitrateIndex = 4;
};
struct WmaProps {
  int32_t mode = 1;
  int32_t bitrate = 0;  // bit/s
  int32_t quality = 0;
};

struct NetGroup {  // group 1
  FixedText<kText150> destAddress;
  FixedText<kText150> localAddress;
  int32_t port = 1024;
  int32_t ttl = 64;
  int32_t dump = 0;
  FixedText<kText260> dumpPath;
};
struct RtspGroup {  // group 2
  FixedText<kText150> address;  // the URL's host; the server listens there only when given
  bool addressGiven = false;    // VLQ_NS_RTSP_ADDRESS was set (else every address)
  int32_t port = 8554;
  FixedText<kText260> stream;
  int32_t maxClients = 10;
  int32_t dump = 0;
  FixedText<kText260> dumpPath;
};
struct RtmpGroup {  // group 3
  FixedText<kText150> address;
  FixedText<kText64> localAddress;
  int32_t port = 1935;
  FixedText<kText260> stream;
  FixedText<kText260> app;
  int32_t dump = 0;
  FixedText<kText260> dumpPath;
  int32_t fixed1024 = 1024;  // handed to the RTMP sink, no property
  int32_t fixed0 = 0;
};
struct WmvNetGroup {  // group 4
  int32_t port = 8080;
  int32_t maxClients = 5;
  int32_t item3 = 3000;
  int32_t item4 = 3000;
};
struct HttpGroup {  // group 5
  int32_t port = 8080;
  FixedText<kText260> uri;
  int32_t segments = 20;
  int32_t segmentMs = 10000;
  int32_t dump = 0;
  FixedText<kText260> dumpPath;
  FixedText<kText260> hlsFolder;
};
struct NdiGroup {  // group 6: texts of any length; groups may be unset
  std::u16string name;
  std::u16string groups;
  bool hasGroups = false;
};
struct DashGroup {  // group 7
  FixedText<kText260> host;
  int32_t port = 8080;
  FixedText<kText260> path;
  FixedText<kText260> stream;
  FixedText<kText260> folder;
  int32_t segments = 20;
  int32_t segmentMs = 10000;
  FixedText<kText260> user;
  FixedText<kText260> password;  // never logged
  int32_t dump = 0;
  FixedText<kText260> dumpPath;
};

// Folders and addresses the defaults are built from (found by the object
// at construction).
struct ConfigEnvironment {
  std::u16string localAddress;    // local host address, may be empty
  std::u16string documentsFolder; // D
  std::u16string appDataFolder;   // A, empty when it cannot be found
  std::u16string tempFolder;      // T
  int32_t wmaFirstBitrate = 0;    // first Windows Media audio bit rate listed
  int32_t wmaFirstQuality = 0;
};

// The local host address (WinSock's lookup of this machine's name, first
// IPv4 entry, at most 63 characters; empty when there is none), the common
// documents folder (created when missing), the local application-data
// folder and the temporary folder. The Windows Media values stay 0.
ConfigEnvironment DiscoverEnvironment();

class StreamingConfig {
 public:
  // Defaults of a new object. `caps` is the capability mask of the probe.
  StreamingConfig(const ConfigEnvironment& env, DWORD caps);

  // VelkNSSetConfiguration: 0 or -2; applies the group 5 dump-path suffix.
  LONG SetConfiguration(DWORD input, DWORD type, DWORD encoder);
  // The validation alone.
  static bool IsValidConfiguration(DWORD input, DWORD type, DWORD encoder);

  LONG SetInputProperty(DWORD type, const void* info);  // -1 for other types
  LONG GetInputProperty(DWORD type, void* info) const;

  // Setters assume the object is idle (the caller checks -3).
  LONG SetEncoderProperty(DWORD id, const void* value);
  LONG GetEncoderProperty(DWORD id, int32_t* out) const;
  LONG SetStreamingProperty(DWORD id, const void* value);
  LONG GetStreamingProperty(DWORD id, void* out) const;
  LONG SetPid(DWORD index, DWORD pid);
  LONG GetPid(DWORD index, DWORD* out) const;

  // The URL a viewer opens, composed from the current configuration.
  std::u16string Url() const;

  DWORD input = 0x3;
  DWORD type = 7;
  DWORD encoder = 0x9;
  VLQ_VIDEO_SAMPLE_INFO video = {640, 480, 0, 3000};
  VLQ_AUDIO_SAMPLE_INFO audio = {48000, 2, 16};
  DWORD videoPid = 0;
  DWORD audioPid = 0;
  DWORD caps = 0;

  H264Props h264;
  Mpeg2Props mpeg2;
  WmvProps wmv;
  H265Props h265;
  AacProps aac;
  MpaProps mpa;
  WmaProps wma;

  NetGroup net;
  RtspGroup rtsp;
  RtmpGroup rtmp;
  WmvNetGroup wmvNet;
  HttpGroup http;
  NdiGroup ndi;
  DashGroup dash;

  ConfigEnvironment env;
};

}  // namespace VelkStreamingAPI
