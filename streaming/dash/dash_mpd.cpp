// The manifest writer: a dynamic MPD of the live profile with one period,
// one adaptation set for the video streams and one per audio language,
// each stream with an explicit segment timeline.
#include "dash_mpd.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "DashUploader.h"
#include "dash_packer.h"
#include "dash_segment_manager.h"
#include "velk_crtio.h"

namespace dash {

namespace {

// One constant feeds the MPD element and every Representation, so the profile they state cannot
// differ.
constexpr const char* kProfile = "urn:mpeg:dash:profile:isoff-live:2011";

// Declared apart from its definition to carry the format attribute: the compiler checks the
// arguments from the fourth on against the format, so a std::string has to be passed through
// c_str().
void Line(std::string& out, int blanks, const char* format, ...) __attribute__((format(printf, 3, 4)));

void Line(std::string& out, int blanks, const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  // The first vsnprintf uses up `args`; the copy lets a text that does not fit be formatted a
  // second time.
  va_copy(again, args);
  char text[256];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out.append(size_t(blanks), ' ');
  // vsnprintf returns the length the whole text needs without its terminator, so 255 characters
  // still fit and 256 take the second pass. A negative result leaves a line of blanks only.
  if (n > 0 && size_t(n) < sizeof text) {
    out.append(text, size_t(n));
  } else if (n > 0) {
    // A long caller text (a language) is written whole, never cut.
    const size_t at = out.size();
    // The extra byte takes the terminator vsnprintf writes; the second resize removes it again.
    out.resize(at + size_t(n) + 1);
    std::vsnprintf(&out[at], size_t(n) + 1, format, again);
    out.resize(at + size_t(n));
  }
  va_end(again);
  out += "\r\n";
}

// Writes the segment template and also closes the Representation its caller opened, so it has to
// be the caller's last call for that stream. With id "video0" and startNumber 7 the first media
// URL is video0/7.mp4; with time names it is the segment's `t` value instead, such as
// video0/14000.mp4.
void Timeline(std::string& out, const MpdRepresentation& r, bool timeNames) {
  Line(out, 6, "<SegmentTemplate");
  Line(out, 10, "presentationTimeOffset=\"0\"");
  Line(out, 10, "timescale=\"1000\"");
  Line(out, 10, "startNumber=\"%d\"", r.nStartNumber);
  Line(out, 10, "media=\"$RepresentationID$/$%s$.mp4\"", timeNames ? "Time" : "Number");
  Line(out, 10, "initialization=\"$RepresentationID$/init.mp4\">");
  Line(out, 10, "<SegmentTimeline>");
  // The timescale of 1000 makes both values milliseconds: a segment of 2 s starting at 14 s gives
  // d="2000" t="14000". Each segment has its own element, with no repeat count.
  for (const MpdSegment& s : r.timeline) Line(out, 13, "<S d=\"%u\" t=\"%u\"/>", s.nDuration, s.nStart);
  Line(out, 10, "</SegmentTimeline>");
  Line(out, 8, "</SegmentTemplate>");
  Line(out, 6, "</Representation>");
}

// Needs at least one video stream: the minima start at UINT32_MAX and would be written as that
// number for an empty list. BuildMpdText makes that check.
void VideoSet(std::string& out, const MpdDocument& doc) {
  uint32_t maxRate = 0, maxWidth = 0, maxHeight = 0, minWidth = UINT32_MAX, minHeight = UINT32_MAX;
  for (const MpdRepresentation& r : doc.video) {
    // Frame rate codes grow with the rates they stand for (1225, 2397, 2400, 2997, 3000), so
    // comparing them as numbers finds the fastest stream.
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
  // The closing bracket of the start tag is part of this text, so a further attribute has to be
  // written before it.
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

// A set without a language gets no lang attribute, and the tag is then closed one line earlier.
// Mime type and codecs stand on each Representation here, whereas the video set states its mime
// type once.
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
    // The division drops the milliseconds: a start of 14999 gives 14.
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

// The newest unbroken run of available entries: a timeline numbers its
// segments on from startNumber, so a gap ends what it lists.
void ListedRun(const std::vector<TimelineEntry*>& timeline, const MpdAvailable& available, size_t& first,
               size_t& end) {
  // When no entry is available both indexes end at 0, an empty run. With entries 0 to 5 of which
  // only 2 and 5 are missing, `end` steps back to 5 and `first` to 3, so 3 and 4 are listed and
  // the older 0 and 1 are not.
  first = end = timeline.size();
  // An empty function means no filter: the whole timeline is listed.
  if (!available) {
    first = 0;
    return;
  }
  while (end > 0 && !available(timeline[end - 1]->path)) --end;
  first = end;
  while (first > 0 && available(timeline[first - 1]->path)) --first;
}

// Fills `r` from the stream's writer and manager. On false the stream is left out and `r` may be
// partly filled, so the caller has to drop it. A stream with an empty run still gives true;
// TrimMpdForPublishing removes it later.
bool Describe(DashStream* s, int index, const MpdAvailable& available, MpdRepresentation& r) {
  if (!Listed(s)) return false;
  if (available && !available(s->pManager->GetInitSegmentPath())) return false;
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
  size_t first = 0, end = 0;
  ListedRun(timeline, available, first, end);
  // The number belongs to the first listed entry, not to the timeline's first, so that the
  // client's count matches the file names.
  r.nStartNumber = first < end ? timeline[first]->nNumber : 0;
  r.timeline.reserve(end - first);
  uint64_t frames = 0, shown = 0;
  uint32_t peak = 0;
  for (size_t i = first; i < end; ++i) {
    const TimelineEntry* e = timeline[i];
    r.timeline.push_back({e->nStartTime, e->nDuration});
    // An entry without duration is listed but not measured; it would divide by zero below.
    if (e->nDuration == 0) continue;
    frames += e->nFrames;
    shown += e->nDuration;
    // Bytes x 8000 / milliseconds is bits per second, rounded up: 250000 bytes in 3000 ms give
    // 666667. The product is taken in 64 bits because it passes 32 bits from 536871 bytes on.
    const uint64_t rate = (uint64_t(e->nBytes) * 8000 + e->nDuration - 1) / e->nDuration;
    peak = std::max(peak, uint32_t(std::min<uint64_t>(rate, UINT32_MAX)));
  }
  // Values the stream was added without are measured on what is listed.
  if (r.nBandwidth == 0) r.nBandwidth = peak;
  // Video only; an audio stream's code stays as it was given. The result goes into `r` and not
  // into the stream, so it is measured anew for each manifest.
  if (r.nFrameRateCode == 0 && s->pManager->IsVideo()) r.nFrameRateCode = MpdFrameRateCode(frames, shown);
  return true;
}

}  // namespace

// Takes seconds since 1970 in UTC: 90061 gives 1970-01-02T01:01:01Z.
std::string MpdUtcText(long long seconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds{seconds}};
  // floor, unlike a plain cast, rounds towards the earlier day, so the time of day is never
  // negative.
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{t - day};
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", int(date.year()), int(unsigned(date.month())),
                int(unsigned(date.day())), int(clock.hours().count()), int(clock.minutes().count()),
                int(clock.seconds().count()));
  return text;
}

// A code is the frame rate times 100, except that 1225 stands for 12.5. The cases give the rates a
// whole number cannot express; others lose their hundredths, so 2500 gives "25/1".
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

// The inverse of MpdFrameRateText, from a measured count: 60 frames in 2000 ms give 3000, 60
// frames in 2002 ms give 2997. 0 means the rate is not known, and a rate under half a frame per
// second also rounds to 0.
uint32_t MpdFrameRateCode(uint64_t frames, uint64_t milliseconds) {
  if (frames == 0 || milliseconds == 0) return 0;
  const double hundredths = double(frames) * 100000.0 / double(milliseconds);
  // Tested before the rounding, which would turn 12.5 into 13. The window takes in rates between
  // 12.37 and 12.63.
  if (std::fabs(hundredths - 1250.0) < 13.0) return 1225;
  const double whole = std::round(hundredths / 100.0);
  // 24, 30 and 60 also stand for their NTSC rates (x 1000/1001) when these
  // are nearer.
  struct Ntsc {
    double rate;
    uint32_t code;
  };
  for (const Ntsc n : {Ntsc{24, 2397}, Ntsc{30, 2997}, Ntsc{60, 5997}}) {
    if (whole != n.rate) continue;
    const double ntsc = n.rate * 100000.0 / 1001.0;
    // The nearer of the two wins: around 30 the border is about 2998.5, so 2998 gives 2997 and
    // 2999 gives 3000.
    if (std::fabs(hundredths - ntsc) < std::fabs(hundredths - whole * 100.0)) return n.code;
  }
  // Converting a double too large for uint32_t is undefined, so the limit is tested first.
  return whole * 100.0 >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(whole * 100.0);
}

// Removes streams and audio sets with nothing to list, then says whether the rest may be
// published. The document is changed even when the answer is false.
bool TrimMpdForPublishing(MpdDocument& doc, int streamCount, size_t holdSegments, bool final) {
  size_t listed = 0, longest = 0;
  auto keep = [&](std::vector<MpdRepresentation>& streams) {
    std::erase_if(streams, [](const MpdRepresentation& r) { return r.timeline.empty(); });
    // Adds up over the video call and every audio set's call, so the test below sees all streams
    // together.
    listed += streams.size();
    for (const MpdRepresentation& r : streams) longest = std::max(longest, r.timeline.size());
  };
  keep(doc.video);
  for (MpdAudioSet& set : doc.audio) keep(set.streams);
  std::erase_if(doc.audio, [](const MpdAudioSet& set) { return set.streams.empty(); });
  if (listed == 0) return false;
  // With three streams and a hold of 3, a manifest listing one stream waits until that stream has
  // 3 segments, or until all three are listed. `final` skips the wait, but not the need for one
  // listed stream.
  return final || listed >= size_t(std::max(streamCount, 0)) || longest >= holdSegments;
}

// One pass over the bytes, so the ampersands it writes are not escaped again. Text that is already
// escaped would be: "&amp;" becomes "&amp;amp;".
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
  // Whole seconds, rounded down: a segment length of 4500 ms gives PT4S, one under 1000 ms gives
  // PT0S.
  Line(out, 4, "minimumUpdatePeriod=\"PT%uS\"", l / 1000);
  Line(out, 4, "minBufferTime=\"PT%uS\"", l / 1000);
  Line(out, 4, "timeShiftBufferDepth=\"PT5M\"");
  // Dividing by 500 gives two segment lengths in seconds: 4000 ms give PT8S.
  Line(out, 4, "suggestedPresentationDelay=\"PT%uS\"", l / 500);
  Line(out, 4, "profiles=\"%s\"", kProfile);
  Line(out, 4, "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
  Line(out, 4, "xsi:schemaLocation=\"urn:mpeg:DASH:schema:MPD:2011 DASH-MPD.xsd\">");
  // The period starts at 0 and the templates have no time offset, so a segment's `t` counts
  // straight from availabilityStartTime.
  Line(out, 2, "<Period start=\"PT0S\" id=\"dash\">");
  if (!doc.video.empty()) VideoSet(out, doc);
  for (const MpdAudioSet& set : doc.audio) {
    if (!set.streams.empty()) AudioSet(out, doc, set);
  }
  Line(out, 2, "</Period>");
  Line(out, 0, "</MPD>");
  return out;
}

// Takes the updated marks as it reads them: a second call finds none until the managers set them
// again. Streams that Describe turns down keep theirs.
MpdDocument CollectMpdDocument(DashStream* const* video, int videoCount, DashStream* const* audio, int audioCount,
                               const std::multimap<std::string, int>& languages, long long startTime,
                               uint32_t segmentLength, bool timeNames, const MpdAvailable& available) {
  MpdDocument doc;
  doc.nAvailabilityStart = startTime;
  doc.nSegmentLength = segmentLength;
  doc.bTimeNames = timeNames;
  // The publish time follows the first updated stream's first segment:
  // video first, then audio.
  std::vector<MpdRepresentation> updatedVideo, updatedAudio;
  for (int j = 0; j < videoCount; ++j) {
    MpdRepresentation r;
    if (!Describe(video[j], j, available, r)) continue;
    // Copied here because `r` is moved into the document below; the mark has to be read before it
    // is cleared.
    if (video[j]->pManager->IsUpdated()) updatedVideo.push_back(r);
    video[j]->pManager->ClearUpdated();
    doc.video.push_back(std::move(r));
  }
  for (auto it = languages.begin(); it != languages.end();) {
    MpdAudioSet set;
    set.language = it->first;
    // A multimap keeps equal keys together, so this range holds all streams of one language. The
    // inner loop moves `it` on, which is why the outer one has no step.
    const auto end = languages.upper_bound(it->first);
    for (; it != end; ++it) {
      const int j = it->second;
      // An index outside the stream table is passed over.
      if (j < 0 || j >= audioCount) continue;
      MpdRepresentation r;
      if (!Describe(audio[j], j, available, r)) continue;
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
  // Audio also decides when the video's first segment starts within the first second. With nothing
  // updated the publish time is the start time itself.
  if (offset == 0 && !updatedAudio.empty()) offset = FirstStartSeconds({updatedAudio.front()});
  doc.nPublish = startTime + offset;
  return doc;
}

// Writes the text to a second file in the manifest's folder and then moves it over the manifest,
// so a reader finds either the old text or the whole new one.
bool WriteMpdFile(const std::string& folder, const std::string& manifest, const std::string& text) {
  const std::string temp = folder + "\\index.bak";
  FILE* f = nullptr;
  if (fopen_s(&f, temp.c_str(), "wb") != 0 || !f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
  // write. The file also has to be closed before it can be moved.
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
bool ManifestPaths(CCritSec& lock, char* const& outputPath, char* const& streamName, std::string& folder,
                   std::string& manifest) {
  std::string name;
  {
    // The two pointers come in by reference so that they are read here, under the lock, and not
    // when the call is made. The copies are then used without it.
    CAutoLock l(&lock);
    folder = outputPath ? outputPath : "";
    if (streamName) name = streamName;
  }
  manifest = folder + "\\" + name + ".mpd";
  return !folder.empty();
}

}  // namespace

// Collects the streams, prunes the list of uploaded files, decides whether the manifest is ready,
// and writes it. In push mode it is also queued for upload.
void CDashUploader::GenerateMpdFile() {
  std::string folder, manifest;
  if (!ManifestPaths(m_csTexts, m_pOutputPath, m_pStreamName, folder, manifest)) return;
  // Pushed, the manifest lists what is on the server already; written
  // locally, what is on the disk.
  const bool push = m_bPushMode;
  MpdAvailable available;
  std::set<std::string> uploaded;
  if (push) {
    // One copy of the list serves the whole collection. It is declared outside this block because
    // the function below refers to it.
    uploaded = UploadedFiles();
    available = [&uploaded](const std::string& path) { return uploaded.count(path) != 0; };
  }
  MpdDocument doc = CollectMpdDocument(m_pVideoStreams, m_nVideoStreamCount, m_pAudioStreams, m_nAudioStreamCount,
                                       m_LanguageMap, m_nStartTime, m_nSegmentLength, m_bFileNameWithTimeStamp,
                                       available);
  if (push) {
    // Files that left every timeline are not asked for again.
    std::set<std::string> current;
    for (int kind = 0; kind < 2; ++kind) {
      DashStream* const* table = kind == 0 ? m_pVideoStreams : m_pAudioStreams;
      const int count = kind == 0 ? m_nVideoStreamCount : m_nAudioStreamCount;
      for (int i = 0; i < count; ++i) {
        if (!Listed(table[i])) continue;
        current.insert(table[i]->pManager->GetInitSegmentPath());
        // Takes every entry still in the timeline, not just those the manifest lists, so segments
        // after a gap stay known as uploaded. This runs before the manifest may be held back, so
        // the list is pruned either way.
        for (const TimelineEntry* e : table[i]->pManager->GetTimeline()) current.insert(e->path);
      }
    }
    KeepUploaded(current);
  }
  // A window count below the usual hold lowers it; 0 leaves it unchanged.
  const size_t hold = m_nRunWindowCount ? std::min<size_t>(kMpdHoldSegments, m_nRunWindowCount) : kMpdHoldSegments;
  // Once m_bRunning is off, whatever can be listed is published without waiting. A manifest held
  // back leaves the earlier file in place.
  if (!TrimMpdForPublishing(doc, m_nVideoStreamCount + m_nAudioStreamCount, hold, !m_bRunning)) return;
  const std::string text = BuildMpdText(doc);
  if (!push) {
    WriteMpdFile(folder, manifest, text);
    return;
  }
  // Written and queued under the lock the upload thread deletes a sent
  // manifest under: it never deletes this one unqueued.
  CAutoLock l(&m_csLock);
  // Queued only after the move has succeeded, so the path names a complete manifest.
  if (WriteMpdFile(folder, manifest, text)) PushFileToServer(manifest.c_str());
}

// The path is built from the present texts. DeleteFileA's result is not looked at, so a manifest
// that was never written is no error.
void CDashUploader::DeleteMpdFile() {
  std::string folder, manifest;
  if (ManifestPaths(m_csTexts, m_pOutputPath, m_pStreamName, folder, manifest)) DeleteFileA(manifest.c_str());
}

}  // namespace dash
