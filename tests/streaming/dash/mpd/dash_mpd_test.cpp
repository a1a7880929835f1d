// The manifest writer: its text against xmllint (well-formed, XPath
// values), the streams it lists from hand-built publisher state and the
// file written over the manifest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DashUploader.h"
#include "dash_clients.h"
#include "dash_mpd.h"
#include "dash_packer.h"
#include "dash_segment_manager.h"
#include "testing.h"

using namespace dash;

namespace {

// A manifest text on disk, read back by xmllint.
class Mpd {
 public:
  Mpd(const std::string& dir, const std::string& text) : path_(dir + "/m.mpd") { velktest::write_file(path_, text); }
  bool WellFormed() const { return velktest::XmlWellFormed(path_); }
  std::string X(const std::string& expr) const { return velktest::XPath(path_, expr); }

 private:
  std::string path_;
};

std::string E(const std::string& name) { return "*[local-name()='" + name + "']"; }

MpdRepresentation Video(int index, uint32_t code, std::vector<MpdSegment> timeline, int start = 0) {
  MpdRepresentation r;
  r.nIndex = index;
  r.codecs = "avc1.64001e";
  r.nWidth = 640;
  r.nHeight = 360;
  r.nFrameRateCode = code;
  r.nBandwidth = 1000000 + unsigned(index);
  r.nStartNumber = start;
  r.timeline = std::move(timeline);
  return r;
}

MpdRepresentation Audio(int index, std::vector<MpdSegment> timeline = {}) {
  MpdRepresentation r;
  r.nIndex = index;
  r.codecs = "mp4a.40.2";
  r.nSamplingRate = 48000;
  r.nChannels = 2;
  r.nBandwidth = 128000 + unsigned(index);
  r.timeline = std::move(timeline);
  return r;
}

class DashMpdText : public velktest::RootTest {};

TEST_F(DashMpdText, HeaderTimesFollowTheSegmentLength) {
  ASSERT_TRUE(velktest::have_tool("xmllint"));
  struct Case {
    uint32_t length;
    const char *update, *buffer, *delay;
  } cases[] = {{2000, "PT2S", "PT2S", "PT4S"}, {2500, "PT2S", "PT2S", "PT5S"}, {5000, "PT5S", "PT5S", "PT10S"}};
  for (const Case& c : cases) {
    MpdDocument doc;
    doc.nSegmentLength = c.length;
    doc.nAvailabilityStart = 1767323045;  // 2026-01-02 03:04:05 UTC
    doc.nPublish = 1767323052;
    Mpd m(root_.path(), BuildMpdText(doc));
    SCOPED_TRACE(c.length);
    ASSERT_TRUE(m.WellFormed());
    EXPECT_EQ("dynamic", m.X("string(/" + E("MPD") + "/@type)"));
    EXPECT_EQ(c.update, m.X("string(/" + E("MPD") + "/@minimumUpdatePeriod)"));
    EXPECT_EQ(c.buffer, m.X("string(/" + E("MPD") + "/@minBufferTime)"));
    EXPECT_EQ(c.delay, m.X("string(/" + E("MPD") + "/@suggestedPresentationDelay)"));
    EXPECT_EQ("2026-01-02T03:04:05Z", m.X("string(/" + E("MPD") + "/@availabilityStartTime)"));
    EXPECT_EQ("2026-01-02T03:04:12Z", m.X("string(/" + E("MPD") + "/@publishTime)"));
    // Neither video nor audio: the period holds no adaptation set.
    EXPECT_EQ("0", m.X("count(//" + E("AdaptationSet") + ")"));
    EXPECT_EQ("1", m.X("count(//" + E("Period") + ")"));
  }
}

TEST_F(DashMpdText, LinesEndWithCrLfAndKeepTheirLayout) {
  MpdDocument doc;
  doc.nSegmentLength = 2000;
  doc.video.push_back(Video(0, 2500, {{0, 2000}, {2000, 2040}}, 3));
  const std::string text = BuildMpdText(doc);
  EXPECT_EQ(0u, text.find("<?xml version=\"1.0\"?>\r\n<MPD\r\n    type=\"dynamic\"\r\n"));
  EXPECT_NE(std::string::npos, text.find("\r\n    publishTime =\""));
  EXPECT_NE(std::string::npos, text.find("\r\n  <Period start=\"PT0S\" id=\"dash\">\r\n    <AdaptationSet\r\n"));
  EXPECT_NE(std::string::npos,
            text.find("\r\n             <S d=\"2000\" t=\"0\"/>\r\n             <S d=\"2040\" t=\"2000\"/>\r\n"
                      "          </SegmentTimeline>\r\n        </SegmentTemplate>\r\n      </Representation>\r\n"));
  const std::string end = "  </Period>\r\n</MPD>\r\n";
  EXPECT_EQ(text.size() - end.size(), text.rfind(end));
  // No bare line feed anywhere.
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
    ASSERT_GT(i, 0u);
    ASSERT_EQ('\r', text[i - 1]) << i;
  }
}

TEST(DashMpdTexts, FrameRatesAndTimes) {
  struct Rate {
    uint32_t code;
    const char* text;
  } rates[] = {{1225, "25/2"},        {1250, "12/1"},        {2397, "24000/1001"}, {2398, "23/1"},
               {2500, "25/1"},        {2997, "30000/1001"},  {5997, "60000/1001"}, {0, "0/1"},
               {4294967295u, "42949672/1"}};
  for (const Rate& r : rates) EXPECT_EQ(r.text, MpdFrameRateText(r.code)) << r.code;
  EXPECT_EQ("1970-01-01T00:00:00Z", MpdUtcText(0));
  EXPECT_EQ("2026-01-02T03:04:05Z", MpdUtcText(1767323045));
  EXPECT_EQ("2024-02-29T23:59:59Z", MpdUtcText(1709251199));
  EXPECT_EQ("a&amp;b&lt;c&gt;d&quot;e&apos;f", MpdXmlEscape("a&b<c>d\"e'f"));
}

// Rates measured on listed segments: whole rates, and the NTSC rates where
// they are nearer.
TEST(DashMpdTexts, MeasuredFrameRateCodes) {
  struct Case {
    uint64_t frames, ms;
    uint32_t code;
  } cases[] = {{50, 2000, 2500}, {60, 2000, 3000}, {60, 2002, 2997}, {48, 2002, 2397}, {48, 2000, 2400},
               {120, 2002, 5997}, {120, 2000, 6000}, {25, 2000, 1225}, {15, 1000, 1500}, {0, 2000, 0},
               {60, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.code, MpdFrameRateCode(c.frames, c.ms)) << c.frames << "/" << c.ms;
}

// Segments listed per stream -> published while running / at the end, and
// the streams left in.
TEST(DashMpdTexts, AManifestWaitsForASegmentOfEveryStream) {
  auto seg = [](size_t n) { return std::vector<MpdSegment>(n, MpdSegment{0, 2000}); };
  struct Case {
    size_t video, audio;
    int streams;
    size_t hold;
    bool running, final;
    size_t kept;
  } cases[] = {
      {1, 0, 2, 3, false, true, 1},  // audio has none yet: held back; the last one lists what there is
      {2, 0, 2, 3, false, true, 1},
      {1, 1, 2, 3, true, true, 2},
      {3, 0, 2, 3, true, true, 1},    // a stream that never comes holds it no longer
      {2, 0, 2, 2, true, true, 1},    // nor when the window holds two
      {0, 0, 2, 3, false, false, 0},  // nothing to list, not even at the end
      {1, 1, 3, 3, false, true, 2},   // a third stream not listed at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.video << " " << c.audio << " of " << c.streams);
    for (bool final : {false, true}) {
      MpdDocument doc;
      doc.video.push_back(Video(0, 2500, seg(c.video)));
      doc.audio.push_back({"eng", {Audio(0, seg(c.audio))}});
      EXPECT_EQ(final ? c.final : c.running, TrimMpdForPublishing(doc, c.streams, c.hold, final)) << final;
      size_t kept = doc.video.size();
      for (const MpdAudioSet& set : doc.audio) {
        EXPECT_FALSE(set.streams.empty());
        kept += set.streams.size();
      }
      EXPECT_EQ(c.kept, kept);
    }
  }
}

TEST_F(DashMpdText, StreamsLanguagesAndTimelines) {
  ASSERT_TRUE(velktest::have_tool("xmllint"));
  MpdDocument doc;
  doc.nSegmentLength = 2000;
  doc.bTimeNames = true;
  doc.video.push_back(Video(0, 2997, {{4000, 2000}, {6000, 1960}, {7960, 2040}}, 2));
  MpdRepresentation second = Video(1, 5997, {});
  second.nWidth = 1280;
  second.nHeight = 720;
  second.codecs = "hvc1.1.6.L93.90";
  doc.video.push_back(second);
  doc.audio.push_back({"deu", {Audio(1, {{4250, 2005}})}});
  MpdRepresentation surround = Audio(2);
  surround.nChannels = 6;
  surround.nSamplingRate = 44100;
  surround.codecs = "mp4a.40.5";
  doc.audio.push_back({"eng", {Audio(0), surround}});
  Mpd m(root_.path(), BuildMpdText(doc));
  ASSERT_TRUE(m.WellFormed());

  const std::string vset = "//" + E("AdaptationSet") + "[@contentType='video']";
  EXPECT_EQ("60000/1001", m.X("string(" + vset + "/@maxFrameRate)"));
  EXPECT_EQ("1280", m.X("string(" + vset + "/@maxWidth)"));
  EXPECT_EQ("720", m.X("string(" + vset + "/@maxHeight)"));
  EXPECT_EQ("640", m.X("string(" + vset + "/@minWidth)"));
  EXPECT_EQ("360", m.X("string(" + vset + "/@minHeight)"));
  const std::string v0 = "//" + E("Representation") + "[@id='video0']";
  const std::string v1 = "//" + E("Representation") + "[@id='video1']";
  EXPECT_EQ("30000/1001", m.X("string(" + v0 + "/@frameRate)"));
  EXPECT_EQ("60000/1001", m.X("string(" + v1 + "/@frameRate)"));
  EXPECT_EQ("avc1.64001e", m.X("string(" + v0 + "/@codecs)"));
  EXPECT_EQ("hvc1.1.6.L93.90", m.X("string(" + v1 + "/@codecs)"));
  EXPECT_EQ("1000000", m.X("string(" + v0 + "/@bandwidth)"));
  EXPECT_EQ("2", m.X("string(" + v0 + "/" + E("SegmentTemplate") + "/@startNumber)"));
  EXPECT_EQ("$RepresentationID$/$Time$.mp4", m.X("string(" + v0 + "/" + E("SegmentTemplate") + "/@media)"));
  EXPECT_EQ("$RepresentationID$/init.mp4", m.X("string(" + v0 + "/" + E("SegmentTemplate") + "/@initialization)"));
  EXPECT_EQ("3", m.X("count(" + v0 + "//" + E("S") + ")"));
  // An empty timeline: start number 0, an empty SegmentTimeline.
  EXPECT_EQ("0", m.X("string(" + v1 + "/" + E("SegmentTemplate") + "/@startNumber)"));
  EXPECT_EQ("1", m.X("count(" + v1 + "//" + E("SegmentTimeline") + ")"));
  EXPECT_EQ("0", m.X("count(" + v1 + "//" + E("S") + ")"));
  EXPECT_EQ("6000", m.X("string((" + v0 + "//" + E("S") + ")[2]/@t)"));
  EXPECT_EQ("1960", m.X("string((" + v0 + "//" + E("S") + ")[2]/@d)"));

  // One set per language in map order: deu (audio1), then eng (audio0, audio2).
  const std::string aset = "//" + E("AdaptationSet") + "[@lang]";
  EXPECT_EQ("2", m.X("count(" + aset + ")"));
  EXPECT_EQ("deu", m.X("string((" + aset + ")[1]/@lang)"));
  EXPECT_EQ("audio1", m.X("string((" + aset + ")[1]/" + E("Representation") + "/@id)"));
  EXPECT_EQ("eng", m.X("string((" + aset + ")[2]/@lang)"));
  EXPECT_EQ("audio0", m.X("string((" + aset + ")[2]/" + E("Representation") + "[1]/@id)"));
  EXPECT_EQ("audio2", m.X("string((" + aset + ")[2]/" + E("Representation") + "[2]/@id)"));
  const std::string a0 = "//" + E("Representation") + "[@id='audio0']";
  const std::string a2 = "//" + E("Representation") + "[@id='audio2']";
  EXPECT_EQ("128000", m.X("string(" + a0 + "/@bandwidth)"));
  EXPECT_EQ("128002", m.X("string(" + a2 + "/@bandwidth)"));
  EXPECT_EQ("48000", m.X("string(" + a0 + "/@audioSamplingRate)"));
  EXPECT_EQ("44100", m.X("string(" + a2 + "/@audioSamplingRate)"));
  EXPECT_EQ("mp4a.40.2", m.X("string(" + a0 + "/@codecs)"));
  EXPECT_EQ("mp4a.40.5", m.X("string(" + a2 + "/@codecs)"));
  EXPECT_EQ("audio/mp4", m.X("string(" + a0 + "/@mimeType)"));
  EXPECT_EQ("2", m.X("string(" + a0 + "/" + E("AudioChannelConfiguration") + "/@value)"));
  EXPECT_EQ("6", m.X("string(" + a2 + "/" + E("AudioChannelConfiguration") + "/@value)"));
  EXPECT_EQ("urn:mpeg:dash:23003:3:audio_channel_configuration:2011",
            m.X("string(" + a2 + "/" + E("AudioChannelConfiguration") + "/@schemeIdUri)"));
}

TEST_F(DashMpdText, LanguageTextsAreEscapedAndAnEmptyOneIsLeftOut) {
  ASSERT_TRUE(velktest::have_tool("xmllint"));
  MpdDocument doc;
  doc.nSegmentLength = 2000;
  doc.audio.push_back({"", {Audio(0)}});
  doc.audio.push_back({"e\"n<g>&'x", {Audio(1)}});
  MpdRepresentation odd = Audio(2);
  odd.codecs = "mp4a.40.2\"&<";
  doc.audio.push_back({"fra", {odd}});
  const std::string longText(700, '&');  // longer than any line buffer once escaped
  doc.audio.push_back({longText, {Audio(3)}});
  Mpd m(root_.path(), BuildMpdText(doc));
  ASSERT_TRUE(m.WellFormed());
  EXPECT_EQ("4", m.X("count(//" + E("AdaptationSet") + ")"));
  EXPECT_EQ("0", m.X("count((//" + E("AdaptationSet") + ")[1]/@lang)"));
  EXPECT_EQ("audio0", m.X("string((//" + E("AdaptationSet") + ")[1]/" + E("Representation") + "/@id)"));
  // The raw texts come back out of the attributes.
  EXPECT_EQ("e\"n<g>&'x", m.X("string((//" + E("AdaptationSet") + ")[2]/@lang)"));
  EXPECT_EQ("mp4a.40.2\"&<", m.X("string(//*[@id='audio2']/@codecs)"));
  EXPECT_EQ(longText, m.X("string((//" + E("AdaptationSet") + ")[4]/@lang)"));
}

// A track writer standing in for one that has (or has not yet) written its
// init segment.
class FakePacker : public CMpegDashPacker {
 public:
  FakePacker(CDashUploader* publisher, STREAM_MEDIA_TYPE kind, int index, std::string codecs)
      : CMpegDashPacker(publisher, kind, index, false), codecs_(std::move(codecs)) {
    m_Config.width = 640;
    m_Config.height = 360;
    m_Config.samplingRate = 48000;
    m_Config.channelCount = 2;
  }
  void MarkInit(bool written) { m_bInitWritten = written; }
  std::string GetCodecString() override { return codecs_; }

 private:
  std::string codecs_;
};

// Publisher state built by hand: streams with a fake writer and a real
// segment manager whose timeline grows as the update thread would grow it.
class DashMpdCollect : public velktest::RootTest {
 protected:
  ~DashMpdCollect() override {
    for (DashStream* s : video_) Free(s);
    for (DashStream* s : audio_) Free(s);
  }
  static void Free(DashStream* s) {
    delete s->pPacker;
    delete s->pManager;
    delete s;
  }
  DashStream* Add(std::vector<DashStream*>& list, STREAM_MEDIA_TYPE kind, const std::string& codecs, bool init) {
    auto* s = new DashStream;
    const int index = int(list.size());
    auto* packer = new FakePacker(&publisher_, kind, index, codecs);
    packer->MarkInit(init);
    s->pPacker = packer;
    s->pManager = new CMpegDashSegmentManager(6, &publisher_, index);
    s->pManager->SetSegmentLength(100);
    if (init) s->pManager->SetInitSegmentPath("C:\\live\\x\\init.mp4");
    s->nBandwidth = 500000;
    s->nFrameRateCode = 2500;
    s->name = (kind == STREAM_MEDIA_TYPE_AAC ? "audio" : "video") + std::to_string(index);
    list.push_back(s);
    return s;
  }
  // Frames every 20 ms from `first`, stepped as audio, each written segment
  // recorded under the next number.
  static void Feed(DashStream* s, uint32_t first, int frames) {
    for (int i = 0; i < frames; ++i) {
      auto* f = new DashFrame;
      f->nTime = first + uint32_t(i) * 20;
      if (s->pManager->AudioStep(f)) {
        s->pManager->OnSegmentWritten(("C:\\live\\x\\" + std::to_string(s->nSegmentNumber) + ".mp4").c_str(),
                                      s->nSegmentNumber);
        ++s->nSegmentNumber;
      }
    }
  }
  MpdDocument Collect(long long start = 1767323045) {
    return CollectMpdDocument(video_.data(), int(video_.size()), audio_.data(), int(audio_.size()), languages_, start,
                              2000, false);
  }

  CDashUploader publisher_;
  std::vector<DashStream*> video_, audio_;
  std::multimap<std::string, int> languages_;
};

TEST_F(DashMpdCollect, OnlyStreamsWithAnInitSegmentAreListed) {
  Add(video_, STREAM_MEDIA_TYPE_H264, "avc1.42c01e", false);  // parameter sets not seen yet
  Add(video_, STREAM_MEDIA_TYPE_H264, "avc1.64001f", true);
  Add(video_, STREAM_MEDIA_TYPE_H265, "", true);              // marked, but no codec string
  Add(audio_, STREAM_MEDIA_TYPE_AAC, "mp4a.40.2", true);
  Add(audio_, STREAM_MEDIA_TYPE_AAC, "mp4a.40.2", false);
  languages_ = {{"eng", 0}, {"eng", 1}};
  MpdDocument doc = Collect();
  ASSERT_EQ(1u, doc.video.size());
  EXPECT_EQ(1, doc.video[0].nIndex);
  EXPECT_EQ("avc1.64001f", doc.video[0].codecs);
  EXPECT_EQ(640u, doc.video[0].nWidth);
  EXPECT_EQ(2500u, doc.video[0].nFrameRateCode);
  ASSERT_EQ(1u, doc.audio.size());
  ASSERT_EQ(1u, doc.audio[0].streams.size());
  EXPECT_EQ(0, doc.audio[0].streams[0].nIndex);
  EXPECT_EQ(2u, doc.audio[0].streams[0].nChannels);
  EXPECT_EQ(48000u, doc.audio[0].streams[0].nSamplingRate);
  EXPECT_EQ(std::string::npos, BuildMpdText(doc).find("codecs=\"\""));

  // No stream has its init segment: neither adaptation set is written.
  for (DashStream* s : video_) static_cast<FakePacker*>(s->pPacker)->MarkInit(false);
  for (DashStream* s : audio_) static_cast<FakePacker*>(s->pPacker)->MarkInit(false);
  doc = Collect();
  EXPECT_TRUE(doc.video.empty());
  EXPECT_TRUE(doc.audio.empty());
  EXPECT_EQ(std::string::npos, BuildMpdText(doc).find("AdaptationSet"));
}

TEST_F(DashMpdCollect, TimelineWindowAndPublishTime) {
  DashStream* v = Add(video_, STREAM_MEDIA_TYPE_H264, "avc1.64001e", true);
  DashStream* a = Add(audio_, STREAM_MEDIA_TYPE_AAC, "mp4a.40.2", true);
  languages_ = {{"eng", 0}};
  // Ten segments of 100 ms from 7600 ms: the window keeps the newest six.
  Feed(v, 7600, 51);
  Feed(a, 9850, 51);
  ASSERT_EQ(10, v->nSegmentNumber);
  EXPECT_TRUE(v->pManager->IsUpdated());
  MpdDocument doc = Collect();
  ASSERT_EQ(1u, doc.video.size());
  const MpdRepresentation& r = doc.video[0];
  ASSERT_EQ(6u, r.timeline.size());
  EXPECT_EQ(4, r.nStartNumber);
  const std::vector<TimelineEntry*>& entries = v->pManager->GetTimeline();
  for (size_t i = 0; i < r.timeline.size(); ++i) {
    EXPECT_EQ(entries[i]->nStartTime, r.timeline[i].nStart);
    EXPECT_EQ(entries[i]->nDuration, r.timeline[i].nDuration);
    if (i + 1 < r.timeline.size()) {
      EXPECT_EQ(r.timeline[i].nStart + r.timeline[i].nDuration, r.timeline[i + 1].nStart);
    }
  }
  // The updated flags of the listed streams are cleared.
  EXPECT_FALSE(v->pManager->IsUpdated());
  EXPECT_FALSE(a->pManager->IsUpdated());
  // Publish: start time plus the first updated video stream's first listed
  // second (8000 ms -> 8 s).
  EXPECT_EQ(1767323045 + entries.front()->nStartTime / 1000, doc.nPublish);
  EXPECT_EQ(1767323045, doc.nAvailabilityStart);

  // Nothing updated since: the publish time falls back to the start time.
  doc = Collect();
  EXPECT_EQ(1767323045, doc.nPublish);
  // Only audio updated: its first listed second counts.
  Feed(a, 9850 + 51 * 20, 6);
  doc = Collect();
  EXPECT_EQ(1767323045 + a->pManager->GetTimeline().front()->nStartTime / 1000, doc.nPublish);
}

// Pushed, only files on the server are listed: a stream once its init
// segment is there, of its timeline the newest unbroken run of sent
// segments. Bandwidth and frame rate added as 0 are measured on that run.
TEST_F(DashMpdCollect, OnlyAvailableFilesAreListedAndMissingRatesMeasured) {
  DashStream* v = Add(video_, STREAM_MEDIA_TYPE_H264, "avc1.64001e", true);
  DashStream* a = Add(audio_, STREAM_MEDIA_TYPE_AAC, "mp4a.40.2", true);
  languages_ = {{"eng", 0}};
  v->nBandwidth = 0;
  v->nFrameRateCode = 0;
  a->nBandwidth = 0;
  v->pManager->SetVideo(true);
  // 100 ms segments of five 20 ms frames; video frames of 100 bytes, in
  // segment 4 of 300.
  for (int i = 0; i < 36; ++i) {
    for (DashStream* s : {v, a}) {
      auto* f = new DashFrame;
      f->nTime = 1000 + uint32_t(i) * 20;
      f->nSize = s == v && i / 5 == 4 ? 300 : 100;
      // Cut as audio is: every frame starts a picture of its own.
      if (s->pManager->AudioStep(f)) {
        s->pManager->OnSegmentWritten(("C:\\live\\" + s->name + "\\" + std::to_string(s->nSegmentNumber) + ".mp4").c_str(),
                                      s->nSegmentNumber);
        ++s->nSegmentNumber;
      }
    }
  }
  ASSERT_EQ(6u, v->pManager->GetTimeline().size());  // segments 1 to 6
  std::set<std::string> sent = {"C:\\live\\x\\init.mp4"};
  auto on = [&](const std::string& id, std::initializer_list<int> numbers) {
    for (int n : numbers) sent.insert("C:\\live\\" + id + "\\" + std::to_string(n) + ".mp4");
  };
  const MpdAvailable available = [&](const std::string& path) { return sent.count(path) != 0; };
  auto collect = [&] {
    return CollectMpdDocument(video_.data(), 1, audio_.data(), 1, languages_, 0, 2000, false, available);
  };

  // Video: 3 failed, 6 still on its way: 4 and 5 listed. Audio: none sent.
  on("video0", {1, 2, 4, 5});
  MpdDocument doc = collect();
  ASSERT_EQ(1u, doc.video.size());
  EXPECT_EQ(4, doc.video[0].nStartNumber);
  ASSERT_EQ(2u, doc.video[0].timeline.size());
  EXPECT_EQ(v->pManager->GetTimeline()[3]->nStartTime, doc.video[0].timeline[0].nStart);
  // Ten frames in 200 ms; segment 4: 1500 bytes in 100 ms.
  EXPECT_EQ(5000u, doc.video[0].nFrameRateCode);
  EXPECT_EQ(120000u, doc.video[0].nBandwidth);
  ASSERT_EQ(1u, doc.audio.size());
  EXPECT_TRUE(doc.audio[0].streams[0].timeline.empty());
  EXPECT_FALSE(TrimMpdForPublishing(doc, 2, kMpdHoldSegments, false));

  on("audio0", {6});
  on("video0", {3, 6});
  doc = collect();
  EXPECT_EQ(1, doc.video[0].nStartNumber);
  EXPECT_EQ(6u, doc.video[0].timeline.size());
  EXPECT_EQ(6, doc.audio[0].streams[0].nStartNumber);
  EXPECT_EQ(1u, doc.audio[0].streams[0].timeline.size());
  EXPECT_EQ(40000u, doc.audio[0].streams[0].nBandwidth);
  EXPECT_TRUE(TrimMpdForPublishing(doc, 2, kMpdHoldSegments, false));
  const std::string text = BuildMpdText(doc);
  EXPECT_NE(std::string::npos, text.find("maxFrameRate=\"50/1\"")) << text;

  // An init segment not on the server yet: the stream is not listed.
  sent.erase("C:\\live\\x\\init.mp4");
  EXPECT_TRUE(collect().video.empty());
  // Written locally, everything is there.
  doc = CollectMpdDocument(video_.data(), 1, audio_.data(), 1, languages_, 0, 2000, false);
  EXPECT_EQ(6u, doc.video[0].timeline.size());
  EXPECT_EQ(6u, doc.audio[0].streams[0].timeline.size());
}

TEST_F(DashMpdCollect, ManifestFileReplacesTheOldOneWhole) {
  const std::string dir = root_.path() + "/c/live";
  ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "'").c_str()));
  velktest::write_file(dir + "/index.mpd", "old");
  ASSERT_TRUE(WriteMpdFile("C:\\live", "C:\\live\\index.mpd", "<MPD/>\r\n"));
  EXPECT_EQ("<MPD/>\r\n", velktest::read_file(dir + "/index.mpd"));
  EXPECT_FALSE(velktest::file_exists(dir + "/index.bak"));
  // A folder that does not exist: false, the manifest elsewhere untouched.
  EXPECT_FALSE(WriteMpdFile("C:\\missing", "C:\\live\\index.mpd", "new"));
  EXPECT_EQ("<MPD/>\r\n", velktest::read_file(dir + "/index.mpd"));
}

}  // namespace
