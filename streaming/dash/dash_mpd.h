// The manifest writer's pieces: a plain description of what one manifest
// lists, the text made from it and the file written from the text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dash {

struct DashStream;

// One S element of a segment timeline.
struct MpdSegment {
  uint32_t nStart = 0;     // t, milliseconds
  uint32_t nDuration = 0;  // d, milliseconds
};

// One listed stream.
struct MpdRepresentation {
  int nIndex = 0;                // "video<n>" / "audio<n>"
  std::string codecs;            // never empty for a listed stream
  uint32_t nWidth = 0;           // video
  uint32_t nHeight = 0;          // video
  uint32_t nFrameRateCode = 0;   // video: frames per second x 100
  uint32_t nSamplingRate = 0;    // audio
  uint32_t nChannels = 0;        // audio: channel configuration
  uint32_t nBandwidth = 0;
  int nStartNumber = 0;          // number of the first listed segment
  std::vector<MpdSegment> timeline;
};

struct MpdAudioSet {
  std::string language;  // may be empty: then no lang attribute
  std::vector<MpdRepresentation> streams;
};

struct MpdDocument {
  long long nAvailabilityStart = 0;  // seconds since 1970 UTC
  long long nPublish = 0;            // seconds since 1970 UTC
  uint32_t nSegmentLength = 0;       // milliseconds
  bool bTimeNames = false;           // media named by start time
  std::vector<MpdRepresentation> video;
  std::vector<MpdAudioSet> audio;
};

// "YYYY-MM-DDThh:mm:ssZ" of a UTC time.
std::string MpdUtcText(long long seconds);
// A frame-rate code as "numerator/denominator".
std::string MpdFrameRateText(uint32_t code);
// The text with &, <, >, " and ' replaced by their entities.
std::string MpdXmlEscape(const std::string& text);

// The whole manifest, every line ending with CR LF.
std::string BuildMpdText(const MpdDocument& doc);

// What the manifest lists of the publisher's streams: a stream whose init
// segment exists, with its timeline. Clears the updated flag of every
// listed stream. Start time and segment length as the publisher holds them.
MpdDocument CollectMpdDocument(DashStream* const* video, int videoCount, DashStream* const* audio, int audioCount,
                               const std::multimap<std::string, int>& languages, long long startTime,
                               uint32_t segmentLength, bool timeNames);

// Writes the text to "<folder>\index.bak" and moves it over `manifest`;
// false (and no temporary file left) when either step fails.
bool WriteMpdFile(const std::string& folder, const std::string& manifest, const std::string& text);

}  // namespace dash
