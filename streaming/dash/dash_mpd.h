// The manifest writer's pieces: a plain description of what one manifest
// lists, the text made from it and the file written from the text.
#pragma once

#include <cstdint>
#include <functional>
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

// The frame-rate code of `frames` pictures shown over `milliseconds`: the
// nearest whole rate, or 2397, 2997, 5997 and 1225 for the rates those
// codes stand for; 0 when either is 0.
uint32_t MpdFrameRateCode(uint64_t frames, uint64_t milliseconds);

// The whole manifest, every line ending with CR LF.
std::string BuildMpdText(const MpdDocument& doc);

// True for a file (init or media segment, by its local path) that a client
// can fetch already; the manifest lists no other.
using MpdAvailable = std::function<bool(const std::string& path)>;

// What the manifest lists of the publisher's streams: a stream whose init
// segment exists (and is available), with the newest unbroken run of
// available segments of its timeline (all of them without `available`).
// A stream added with bandwidth 0 gets the highest rate of its listed
// segments, a video stream with frame-rate code 0 the rate its listed
// segments were shown at. Clears the updated flag of every listed stream.
// Start time and segment length as the publisher holds them.
MpdDocument CollectMpdDocument(DashStream* const* video, int videoCount, DashStream* const* audio, int audioCount,
                               const std::multimap<std::string, int>& languages, long long startTime,
                               uint32_t segmentLength, bool timeNames, const MpdAvailable& available = {});

// A stream without a listed segment holds a running presentation's manifest
// back until another stream lists this many (or its whole window, when
// that is smaller): a client must find every stream's first segment in the
// first manifest it reads.
constexpr size_t kMpdHoldSegments = 3;

// Leaves out of `doc` the streams without a listed segment and tells
// whether it is to be published: not while it lists no segment at all, and
// while running (not `final`) not until every one of the `streamCount`
// streams lists one, or a stream lists `holdSegments`.
bool TrimMpdForPublishing(MpdDocument& doc, int streamCount, size_t holdSegments, bool final);

// Writes the text to "<folder>\index.bak" and moves it over `manifest`;
// false (and no temporary file left) when either step fails.
bool WriteMpdFile(const std::string& folder, const std::string& manifest, const std::string& text);

}  // namespace dash
