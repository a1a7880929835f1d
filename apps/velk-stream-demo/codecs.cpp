/*
 * Keeps the two codec tables, asks the library which entries each streaming type accepts, and
 * words the answers for people. AskCodecs fills one TypeCodecs per type, indexed by the type's
 * number, with pointers into kVideoCodecs and kAudioCodecs; PrintCodecTable and RefusalCause read
 * that result. Codecs are compared by address, so a codec passed in must be an entry of these
 * tables and not a copy. TypeName, ResultName and Words supply the text used in messages.
 */
#include "codecs.h"

#include <algorithm>

namespace streamdemo {

// Options takes entry 0 as its default. "raw" and "none" carry the same zeros, so only the name
// tells them apart; IsNone tests just the first letter, so no other name here may begin with "n".
const VideoCodec kVideoCodecs[6] = {
    {"h264", "H.264", VLQ_NS_ENCODER_H264, VLQ_NS_H264_BITRATE},
    {"h265", "H.265", VLQ_NS_ENCODER_H265, VLQ_NS_H265_BITRATE},
    {"mpeg2", "MPEG-2 video", VLQ_NS_ENCODER_MPEG2, VLQ_NS_MPEG2_BITRATE},
    {"wmv", "WMV", VLQ_NS_ENCODER_WMV, VLQ_NS_WMV_BITRATE},
    {"raw", "raw video", 0, 0},
    {"none", "no video", 0, 0},
};

// "mp3" and "mpa" share one encoder bit, so AskCodecs gets its answer for both from the same
// question; the layer number, set later as an encoder property, separates them.
const AudioCodec kAudioCodecs[6] = {
    {"aac", "AAC", VLQ_NS_ENCODER_AAC, 0},
    {"mp3", "MPEG audio layer 3", VLQ_NS_ENCODER_MPEGAUDIO, 3},
    {"mpa", "MPEG audio layer 2", VLQ_NS_ENCODER_MPEGAUDIO, 2},
    {"wma", "WMA", VLQ_NS_ENCODER_WMA, 0},
    {"pcm", "PCM", 0, 0},
    {"none", "no audio", 0, 0},
};

namespace {

// Counts the types from 0 up to DASH; it sizes both the name list and the table of AskCodecs.
constexpr DWORD kTypes = VLQ_NS_STREAMTYPE_DASH + 1;

// "A", "A and B", "A, B and C", then " is" or " are".
template <class Codec>
std::string Offered(const std::vector<const Codec*>& codecs) {
  std::string out;
  for (size_t i = 0; i < codecs.size(); ++i) {
    // With three labels, i = 1 adds ", " and i = 2, the last, adds " and ".
    if (i > 0) out += i + 1 == codecs.size() ? " and " : ", ";
    out += codecs[i]->label;
  }
  return out + (codecs.size() == 1 ? " is" : " are");
}

template <class Codec>
bool Takes(const std::vector<const Codec*>& codecs, const Codec* c) {
  return std::find(codecs.begin(), codecs.end(), c) != codecs.end();
}

template <class Codec>
std::string NotOffered(const Codec* c, DWORD type, const std::vector<const Codec*>& offered, const char* kind) {
  std::string out = "codec " + std::string(c->label) + " is not offered for " + TypeName(type);
  // An empty list ends here, as Offered would turn it into a bare " are".
  if (offered.empty()) return out + "; it takes no " + kind;
  return out + "; " + Offered(offered);
}

}  // namespace

std::string TypeName(DWORD type) {
  // The position is the type's number, so the order must follow the VLQ_NS_STREAMTYPE values.
  static const char* const kNames[kTypes] = {"TCP",     "UDP", "UDP multicast", "RTP",      "RTP multicast",
                                             "HTTP-TS", "HLS", "RTSP",          "HTTP-FLV", "RTMP",
                                             "Windows Media",  "NDI",           "DASH"};
  return type < kTypes ? kNames[type] : "type " + std::to_string(type);
}

std::string ResultName(LONG result) {
  switch (result) {
    case VLQ_NS_EC_SUCCESS: return "VLQ_NS_EC_SUCCESS";
    case VLQ_NS_EC_NOT_SUPPORTED: return "VLQ_NS_EC_NOT_SUPPORTED";
    case VLQ_NS_EC_INVALID_PARAM: return "VLQ_NS_EC_INVALID_PARAM";
    case VLQ_NS_EC_INVALID_STATE: return "VLQ_NS_EC_INVALID_STATE";
    case VLQ_NS_EC_OUTOFMEMORY: return "VLQ_NS_EC_OUTOFMEMORY";
    case VLQ_NS_EC_UNKNOWN_ERROR: return "VLQ_NS_EC_UNKNOWN_ERROR";
  }
  char text[32];
  // The cast shows a negative code as its 32-bit pattern: -1 gives 0xFFFFFFFF.
  std::snprintf(text, sizeof text, "result 0x%08X", unsigned(result));
  return text;
}

std::string Words(LONG result) {
  const char* meaning = nullptr;
  switch (result) {
    case VLQ_NS_EC_NOT_SUPPORTED:
      meaning = "not offered (an unknown type or item, or one this stream does not report)";
      break;
    case VLQ_NS_EC_INVALID_PARAM: meaning = "a value or combination the library refuses"; break;
    case VLQ_NS_EC_INVALID_STATE: meaning = "not allowed in the stream's state"; break;
    case VLQ_NS_EC_OUTOFMEMORY: meaning = "out of memory"; break;
    case VLQ_NS_EC_UNKNOWN_ERROR: meaning = "the streaming graph could not be built or run"; break;
    default: break;
  }
  // Success and unlisted codes have no meaning text and get the name or number alone.
  return meaning ? ResultName(result) + ", " + meaning : ResultName(result);
}

std::vector<TypeCodecs> AskCodecs(VLQ_NS_HANDLE probe) {
  std::vector<TypeCodecs> table(kTypes);
  for (DWORD type = 0; type < kTypes; ++type) {
    // "raw" is asked with encoder 0. "none" is skipped, as it would put the same question again
    // and be listed as a codec.
    for (const VideoCodec& c : kVideoCodecs)
      if (!IsNone(c.name) && VelkNSSetConfiguration(probe, VLQ_NS_INPUTTYPE_RAWVIDEO, type, c.bit) == 0)
        table[type].video.push_back(&c);
    for (const AudioCodec& c : kAudioCodecs)
      if (!IsNone(c.name) && VelkNSSetConfiguration(probe, VLQ_NS_INPUTTYPE_RAWAUDIO, type, c.bit) == 0)
        table[type].audio.push_back(&c);
  }
  return table;
}

void PrintCodecTable(FILE* out, const std::vector<TypeCodecs>& table) {
  std::fprintf(out, "codecs each streaming type takes (--video, --audio), as the library answers:\n");
  for (DWORD type = 0; type < table.size(); ++type) {
    std::string video, audio;
    for (const VideoCodec* c : table[type].video) video += std::string(video.empty() ? "" : " ") + c->name;
    for (const AudioCodec* c : table[type].audio) audio += std::string(audio.empty() ? "" : " ") + c->name;
    std::fprintf(out, "  %2u %-14s video: %-20s audio: %s\n", unsigned(type), TypeName(type).c_str(),
                 video.empty() ? "-" : video.c_str(), audio.empty() ? "-" : audio.c_str());
  }
}

std::string RefusalCause(const std::vector<TypeCodecs>& table, DWORD type, const VideoCodec* video,
                         const AudioCodec* audio) {
  // Must come before the table is indexed.
  if (type >= table.size()) return "there is no streaming type " + std::to_string(type);
  const TypeCodecs& offered = table[type];
  if (video && !Takes(offered.video, video)) return NotOffered(video, type, offered.video, "video");
  if (audio && !Takes(offered.audio, audio)) return NotOffered(audio, type, offered.audio, "audio");
  // Reached when each codec is taken alone, or is null, so the pair itself is what was refused.
  return TypeName(type) + " does not take " + (video ? video->label : "no video") + " with " +
         (audio ? audio->label : "no audio");
}

}  // namespace streamdemo
