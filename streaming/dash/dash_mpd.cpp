// The manifest writer: a dynamic MPD of the live profile with one period,
// one adaptation set for the video streams and one per audio language,
// each stream with an explicit segment timeline.
#include "dash_mpd.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "DashUploader.h"
#include "dash_packer.h"
#include "dash_segment_manager.h"
#include "velk_crtio.h"

namespace dash {

namespace {

constexpr const char* kProfile = "urn:mpeg:dash:profile:isoff-live:2011";

void Line(std::string& out, int blanks, const char* format, ...) __attribute__((format(printf, 3, 4)));

void Line(std::string& out, int blanks, const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  char text[256];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out.append(size_t(blanks), ' ');
  if (n > 0 && size_t(n) < sizeof text) {
    out.append(text, size_t(n));
  } else if (n > 0) {
    // A long caller text (a language) is written whole, never cut.
    const size_t at = out.size();
    out.resize(at + size_t(n) + 1);
    std::vsnprintf(&out[at], size_t(n) + 1, format, again);
    out.resize(at + size_t(n));
  }
  va_end(again);
  out += "\r\n";
}

void Timeline(std::string& out, const MpdRepresentation& r, bool timeNames) {
  Line(out, 6, "<SegmentTemplate");
  Line(out, 10, "presentationTimeOffset=\"0\"");
  Line(out, 10, "timescale=\"1000\"");
  Line(out, 10, "startNumber=\"%d\"", r.nStartNumber);
  Line(out, 10, "media=\"$RepresentationID$/$%s$.mp4\"", timeNames ? "Time" : "Number");
  Line(out, 10, "initialization=\"$RepresentationID$/init.mp4\">");
  Line(out, 10, "<SegmentTimeline>");
  for (const MpdSegment& s : r.timeline) Line(out, 13, "<S d=\"%u\" t=\"%u\"/>", s.nDuration, s.nStart);
  Line(out, 10, "</SegmentTimeline>");
  Line(out, 8, "</SegmentTemplate>");
  Line(out, 6, "</Representation>");
}

void VideoSet(std::string& out, const MpdDocument& doc) {
  uint32_t maxRate = 0, maxWidth = 0, maxHeight = 0, minWidth = UINT32_MAX, minHeight = UINT32_MAX;
  for (const MpdRepresentation& r : doc.video) {
    if (r.nFrameRateCode > maxRate) maxRate = r.nFrameRateCode;
    if (r.nWidth > maxWidth) maxWidth = r.nWidth;
    if (r.nHeight > maxHeight) maxHeight = r.nHeight;
    if (r.nWidth < minWidth) minWidth = r.nWidth;
    if (r.nHeight < minHeight) minHeight = r.nHeight;
  }
  Line(out, 4, "<AdaptationSet");
  Line(out, 8, "contentType=\"video\"");
  Line(out, 8, "maxFrameRate=\"%s\"", MpdFrameRateText(maxRate).c_str());
  Line(out, 8, "maxHeight=\"%u\"", maxHeight);
  Line(out, 8, "maxWidth=\"%u\"", maxWidth);
  Line(out, 8, "mimeType=\"video/mp4\"");
  Line(out, 8, "minHeight=\"%u\"", minHeight);
  Line(out, 8, "minWidth=\"%u\"", minWidth);
  Line(out, 8, "segmentAlignment=\"true\"");
  Line(out, 8, "startWithSAP=\"1\">");
  for (const MpdRepresentation& r : doc.video) {
    Line(out, 6, "<Representation");
    Line(out, 10, "id=\"video%d\"", r.nIndex);
    Line(out, 10, "codecs=\"%s\"", MpdXmlEscape(r.codecs).c_str());
    Line(out, 10, "width=\"%u\"", r.nWidth);
    Line(out, 10, "height=\"%u\"", r.nHeight);
    Line(out, 10, "frameRate=\"%s\"", MpdFrameRateText(r.nFrameRateCode).c_str());
    Line(out, 10, "bandwidth=\"%u\"", r.nBandwidth);
    Line(out, 10, "profiles=\"%s\">", kProfile);
    Timeline(out, r, doc.bTimeNames);
  }
  Line(out, 4, "</AdaptationSet>");
}

void AudioSet(std::string& out, const MpdDocument& doc, const MpdAudioSet& set) {
  Line(out, 4, "<AdaptationSet");
  if (set.language.empty()) {
    Line(out, 8, "segmentAlignment=\"true\">");
  } else {
    Line(out, 8, "segmentAlignment=\"true\"");
    Line(out, 8, "lang=\"%s\">", MpdXmlEscape(set.language).c_str());
  }
  for (const MpdRepresentation& r : set.streams) {
    Line(out, 6, "<Representation");
    Line(out, 10, "id=\"audio%d\"", r.nIndex);
    Line(out, 10, "mimeType=\"audio/mp4\"");
    Line(out, 10, "codecs=\"%s\"", MpdXmlEscape(r.codecs).c_str());
    Line(out, 10, "audioSamplingRate=\"%u\"", r.nSamplingRate);
    Line(out, 10, "startWithSAP=\"1\"");
    Line(out, 10, "bandwidth=\"%u\"", r.nBandwidth);
    Line(out, 10, "profiles=\"%s\">", kProfile);
    // Each stream says its own channel configuration, so streams of one
    // language may differ.
    Line(out, 8, "<AudioChannelConfiguration");
    Line(out, 12, "schemeIdUri=\"urn:mpeg:dash:23003:3:audio_channel_configuration:2011\"");
    Line(out, 12, "value=\"%u\"/>", r.nChannels);
    Timeline(out, r, doc.bTimeNames);
  }
  Line(out, 4, "</AdaptationSet>");
}

// Seconds of the first listed segment's start, 0 when there is none.
long long FirstStartSeconds(const std::vector<MpdRepresentation>& streams) {
  for (const MpdRepresentation& r : streams) {
    if (!r.timeline.empty()) return r.timeline.front().nStart / 1000;
  }
  return 0;
}

bool Listed(DashStream* s) {
  // The init segment exists once the writer says so and the manager holds
  // its path; before that there is nothing a client could decode.
  return s && s->pPacker && s->pManager && s->pPacker->IsInitWritten() &&
         !s->pManager->GetInitSegmentPath().empty();
}

bool Describe(DashStream* s, int index, MpdRepresentation& r) {
  if (!Listed(s)) return false;
  r.codecs = s->pPacker->GetCodecString();
  if (r.codecs.empty()) return false;
  const DashTrackConfig* config = s->pPacker->GetTrackConfig();
  r.nIndex = index;
  r.nBandwidth = s->nBandwidth;
  r.nFrameRateCode = s->nFrameRateCode;
  if (config) {
    r.nWidth = config->width;
    r.nHeight = config->height;
    r.nSamplingRate = config->samplingRate;
    r.nChannels = config->channelCount;
  }
  const std::vector<TimelineEntry*>& timeline = s->pManager->GetTimeline();
  r.nStartNumber = timeline.empty() ? 0 : timeline.front()->nNumber;
  r.timeline.reserve(timeline.size());
  for (const TimelineEntry* e : timeline) r.timeline.push_back({e->nStartTime, e->nDuration});
  return true;
}

}  // namespace

std::string MpdUtcText(long long seconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{t - day};
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", int(date.year()), int(unsigned(date.month())),
                int(unsigned(date.day())), int(clock.hours().count()), int(clock.minutes().count()),
                int(clock.seconds().count()));
  return text;
}

std::string MpdFrameRateText(uint32_t code) {
  switch (code) {
    case 1225: return "25/2";
    case 2397: return "24000/1001";
    case 2997: return "30000/1001";
    case 5997: return "60000/1001";
    default: break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%u/1", code / 100);
  return text;
}

std::string MpdXmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string BuildMpdText(const MpdDocument& doc) {
  std::string out;
  const uint32_t l = doc.nSegmentLength;
  Line(out, 0, "<?xml version=\"1.0\"?>");
  Line(out, 0, "<MPD");
  Line(out, 4, "type=\"dynamic\"");
  Line(out, 4, "xmlns=\"urn:mpeg:dash:schema:mpd:2011\"");
  Line(out, 4, "availabilityStartTime=\"%s\"", MpdUtcText(doc.nAvailabilityStart).c_str());
  Line(out, 4, "publishTime =\"%s\"", MpdUtcText(doc.nPublish).c_str());
  Line(out, 4, "minimumUpdatePeriod=\"PT%uS\"", l / 1000);
  Line(out, 4, "minBufferTime=\"PT%uS\"", l / 1000);
  Line(out, 4, "timeShiftBufferDepth=\"PT5M\"");
  Line(out, 4, "suggestedPresentationDelay=\"PT%uS\"", l / 500);
  Line(out, 4, "profiles=\"%s\"", kProfile);
  Line(out, 4, "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
  Line(out, 4, "xsi:schemaLocation=\"urn:mpeg:DASH:schema:MPD:2011 DASH-MPD.xsd\">");
  Line(out, 2, "<Period start=\"PT0S\" id=\"dash\">");
  if (!doc.video.empty()) VideoSet(out, doc);
  for (const MpdAudioSet& set : doc.audio) {
    if (!set.streams.empty()) AudioSet(out, doc, set);
  }
  Line(out, 2, "</Period>");
  Line(out, 0, "</MPD>");
  return out;
}

MpdDocument CollectMpdDocument(DashStream* const* video, int videoCount, DashStream* const* audio, int audioCount,
                               const std::multimap<std::string, int>& languages, long long startTime,
                               uint32_t segmentLength, bool timeNames) {
  MpdDocument doc;
  doc.nAvailabilityStart = startTime;
  doc.nSegmentLength = segmentLength;
  doc.bTimeNames = timeNames;
  // The publish time follows the first updated stream's first segment:
  // video first, then audio.
  std::vector<MpdRepresentation> updatedVideo, updatedAudio;
  for (int j = 0; j < videoCount; ++j) {
    MpdRepresentation r;
    if (!Describe(video[j], j, r)) continue;
    if (video[j]->pManager->IsUpdated()) updatedVideo.push_back(r);
    video[j]->pManager->ClearUpdated();
    doc.video.push_back(std::move(r));
  }
  for (auto it = languages.begin(); it != languages.end();) {
    MpdAudioSet set;
    set.language = it->first;
    const auto end = languages.upper_bound(it->first);
    for (; it != end; ++it) {
      const int j = it->second;
      if (j < 0 || j >= audioCount) continue;
      MpdRepresentation r;
      if (!Describe(audio[j], j, r)) continue;
      if (audio[j]->pManager->IsUpdated()) updatedAudio.push_back(r);
      audio[j]->pManager->ClearUpdated();
      set.streams.push_back(std::move(r));
    }
    if (!set.streams.empty()) doc.audio.push_back(std::move(set));
  }
  // Audio in index order for the publish time, as the streams were added.
  std::sort(updatedAudio.begin(), updatedAudio.end(),
            [](const MpdRepresentation& a, const MpdRepresentation& b) { return a.nIndex < b.nIndex; });
  long long offset = 0;
  if (!updatedVideo.empty()) offset = FirstStartSeconds({updatedVideo.front()});
  if (offset == 0 && !updatedAudio.empty()) offset = FirstStartSeconds({updatedAudio.front()});
  doc.nPublish = startTime + offset;
  return doc;
}

bool WriteMpdFile(const std::string& folder, const std::string& manifest, const std::string& text) {
  const std::string temp = folder + "\\index.bak";
  FILE* f = nullptr;
  if (fopen_s(&f, temp.c_str(), "wb") != 0 || !f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || !MoveFileExA(temp.c_str(), manifest.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // A partial text never replaces the earlier manifest.
    DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

namespace {

// The output folder and the manifest's path, read under the texts' lock (a
// setter may replace them while the update thread runs); false without a
// folder.
bool ManifestPaths(CRITICAL_SECTION& lock, char* const& outputPath, char* const& streamName, std::string& folder,
                   std::string& manifest) {
  std::string name;
  EnterCriticalSection(&lock);
  folder = outputPath ? outputPath : "";
  if (streamName) name = streamName;
  LeaveCriticalSection(&lock);
  manifest = folder + "\\" + name + ".mpd";
  return !folder.empty();
}

}  // namespace

void CDashUploader::GenerateMpdFile() {
  std::string folder, manifest;
  if (!ManifestPaths(m_csTexts, m_pOutputPath, m_pStreamName, folder, manifest)) return;
  const MpdDocument doc = CollectMpdDocument(m_pVideoStreams, m_nVideoStreamCount, m_pAudioStreams,
                                             m_nAudioStreamCount, m_LanguageMap, m_nStartTime, m_nSegmentLength,
                                             m_bFileNameWithTimeStamp);
  if (!WriteMpdFile(folder, manifest, BuildMpdText(doc))) return;
  if (m_bPushMode) PushFileToServer(manifest.c_str());
}

void CDashUploader::DeleteMpdFile() {
  std::string folder, manifest;
  if (ManifestPaths(m_csTexts, m_pOutputPath, m_pStreamName, folder, manifest)) DeleteFileA(manifest.c_str());
}

}  // namespace dash
