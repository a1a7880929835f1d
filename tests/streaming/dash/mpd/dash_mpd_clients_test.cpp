// The publisher's own manifest and files read by outside clients: xmllint
// for the text, ffmpeg's dash demuxer and GStreamer's dashdemux decoding
// every frame of the listed segments.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>

#include "DashUploader.h"
#include "dash_clients.h"
#include "nginx_server.h"
#include "ts_test_streams.h"

namespace {

namespace fs = std::filesystem;

// Counts by restarting the search one character after each hit, so overlapping hits count too. The
// callers search for "<S " with its trailing space, which leaves out SegmentTemplate and
// SegmentTimeline.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DashMpdClients : public velktest::RootTest {};

// Publishes seven seconds of media, snapshots the output while the publisher still runs, then
// checks the snapshot three ways: XPath values, decoding from disk and decoding over HTTP.
TEST_F(DashMpdClients, ClientsDecodeEveryListedFrame) {
  for (const char* tool : {"ffmpeg", "ffprobe", "xmllint", "gst-launch-1.0", "curl", "nginx"}) {
    if (!velktest::have_tool(tool)) GTEST_SKIP() << "no " << tool;
  }
  tstest::Encoding e;
  // Seven seconds at 25 frames a second give the 175 frames checked below, and carry the input
  // past the cut at 6 s so that the third segment is closed.
  e.seconds = 7;
  e.x264 += " -ac 2";  // stereo AAC: the channel configuration is the stream's
  const tstest::Streams media = tstest::Encode(root_.path(), e);
  ASSERT_EQ(175u, media.video.size());
  ASSERT_FALSE(media.audio.empty());
  const std::string live = root_.path() + "/c/live", snap = root_.path() + "/snap";
  fs::create_directories(live);

  dash::CDashUploader p;
  p.SetOutputPath("C:\\live");
  p.SetStreamName("index");
  p.SetSegmentLength(2000);
  // A window of six is wider than the three segments expected, so none slides out and startNumber
  // stays 0.
  p.SetPlaylistSegmentCount(6);
  ASSERT_EQ(0, p.AddVideoSource(STREAM_MEDIA_TYPE_H264, 2500, 800000, 0));
  ASSERT_EQ(0, p.AddAudioSource(STREAM_MEDIA_TYPE_AAC, 128000, 0, "eng"));
  ASSERT_TRUE(p.StartPublisher());
  // Both streams in time order, times in ms.
  size_t v = 0, a = 0;
  while (v < media.video.size() || a < media.audio.size()) {
    // Merges by time stamp. Video goes first on a tie, and once one list is used up the other
    // supplies the rest; the size checks come before each index.
    const bool video = a >= media.audio.size() || (v < media.video.size() && media.video[v].time <= media.audio[a].time);
    const tstest::Frame& f = video ? media.video[v++] : media.audio[a++];
    // The frames belong to a const object, while the push calls are handed a writable pointer, so
    // each gets its own copy.
    std::vector<uint8_t> copy = f.data;
    // Frame times are in units of 100 ns: 59600000 becomes 5960 ms.
    const unsigned int ms = unsigned(f.time / 10000);
    ASSERT_TRUE(video ? p.PushVideo(0, copy.data(), long(copy.size()), ms)
                      : p.PushAudio(0, copy.data(), long(copy.size()), ms));
  }
  // Cuts at 2, 4 and 6 s are written while running (the rest only at the
  // stop, which removes the files): three segments per stream.
  std::string mpd;
  const auto wayOut = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Segments and manifest appear some time after the pushes, so the file is polled until it lists
  // three entries for each of two streams, or 60 s have passed.
  while (Count(mpd, "<S ") < 6 && std::chrono::steady_clock::now() < wayOut) {
    mpd = velktest::read_file(live + "/index.mpd");
    if (Count(mpd, "<S ") < 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(6, Count(mpd, "<S ")) << mpd;
  fs::copy(live, snap, fs::copy_options::recursive);
  EXPECT_FALSE(fs::exists(snap + "/index.bak"));
  p.StopPublisher();
  EXPECT_FALSE(fs::exists(live + "/index.mpd"));
  // The live manifest may have been rewritten between the last poll and the copy. Putting back the
  // polled text makes the later checks use exactly what was counted.
  velktest::write_file(snap + "/index.mpd", mpd);

  const std::string m = snap + "/index.mpd";
  ASSERT_TRUE(velktest::XmlWellFormed(m));
  // Matching on local-name() finds elements whatever their XML namespace; a plain name in XPath
  // would miss those in a default namespace.
  const std::string rep = "//*[local-name()='Representation']";
  EXPECT_EQ("dynamic", velktest::XPath(m, "string(/*/@type)"));
  EXPECT_EQ("320", velktest::XPath(m, "string(" + rep + "[@id='video0']/@width)"));
  EXPECT_EQ("240", velktest::XPath(m, "string(" + rep + "[@id='video0']/@height)"));
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(0u, velktest::XPath(m, "string(" + rep + "[@id='video0']/@codecs)").rfind("avc1.", 0));
  EXPECT_EQ("mp4a.40.2", velktest::XPath(m, "string(" + rep + "[@id='audio0']/@codecs)"));
  EXPECT_EQ("48000", velktest::XPath(m, "string(" + rep + "[@id='audio0']/@audioSamplingRate)"));
  EXPECT_EQ("2", velktest::XPath(m, "string(" + rep + "[@id='audio0']/*[local-name()='AudioChannelConfiguration']/@value)"));
  EXPECT_EQ("eng", velktest::XPath(m, "string(//*[local-name()='AdaptationSet'][*[@id='audio0']]/@lang)"));
  for (const char* id : {"video0", "audio0"}) {
    SCOPED_TRACE(id);
    const std::string s = rep + "[@id='" + id + "']//*[local-name()='S']";
    EXPECT_EQ("3", velktest::XPath(m, "count(" + s + ")"));
    EXPECT_EQ("0", velktest::XPath(m, "string(" + rep + "[@id='" + id + "']/*[local-name()='SegmentTemplate']/@startNumber)"));
    // XPath positions start at 1, so k compares entries 1 with 2 and 2 with 3. Each must start
    // where the previous one ends: 0 + 2000 gives 2000.
    for (int k = 1; k < 3; ++k) {
      const long t = std::stol(velktest::XPath(m, "string((" + s + ")[" + std::to_string(k) + "]/@t)"));
      const long d = std::stol(velktest::XPath(m, "string((" + s + ")[" + std::to_string(k) + "]/@d)"));
      EXPECT_EQ(std::to_string(t + d), velktest::XPath(m, "string((" + s + ")[" + std::to_string(k + 1) + "]/@t)"));
    }
  }

  // The listed segments hold the frames shown before 6 s: video 0 to 5.96 s,
  // audio whose stamp is below 6 s.
  int audioFrames = 0;
  // Uses the same truncation to milliseconds as the pushes, so a frame at 5999 counts and one at
  // 6000 does not.
  for (const tstest::Frame& f : media.audio) audioFrames += f.time / 10000 < 6000 ? 1 : 0;
  velktest::write_file(snap + "/static.mpd", velktest::StaticMpd(mpd));
  const velktest::DashClientRead ff = velktest::FfmpegReadMpd(snap + "/static.mpd");
  EXPECT_EQ(0, ff.status);
  EXPECT_EQ("", ff.errors);
  // Six seconds at 25 frames a second make 150. A stream absent from the map counts as 0 here
  // instead of making at() throw.
  EXPECT_EQ(150, ff.frames.count(0) ? ff.frames.at(0) : 0);
  EXPECT_EQ(audioFrames, ff.frames.count(1) ? ff.frames.at(1) : 0);
  const velktest::DashClientRead gst = velktest::GstReadMpd(snap + "/static.mpd");
  EXPECT_EQ(0, gst.status);
  EXPECT_EQ("", gst.errors);
  EXPECT_EQ(150, gst.videoFrames);
  // An AAC frame carries 1024 samples, so the tolerance is two frames.
  EXPECT_NEAR(audioFrames * 1024, gst.audioSamples, 2048);

  // The same files served over HTTP: the fetched manifest names the
  // server's folder, and both clients take the segments from there.
  velktest::NginxConfig config;
  config.http_server = "location / { root " + snap + "; }";
  velktest::NginxServer nginx(root_.path() + "/nginx", config);
  ASSERT_TRUE(nginx.ok());
  velktest::write_file(snap + "/index.mpd", mpd);
  // Saved outside the snapshot folder, so no segments lie beside it and the clients depend on the
  // server, which runs until the test ends.
  const std::string local = root_.path() + "/served.mpd";
  ASSERT_NE("", velktest::FetchStaticMpd(nginx.http_base() + "/index.mpd", local));
  const velktest::DashClientRead servedFf = velktest::FfmpegReadMpd(local);
  EXPECT_EQ("", servedFf.errors);
  EXPECT_EQ(150, servedFf.frames.count(0) ? servedFf.frames.at(0) : 0);
  EXPECT_EQ(audioFrames, servedFf.frames.count(1) ? servedFf.frames.at(1) : 0);
  const velktest::DashClientRead servedGst = velktest::GstReadMpd(local);
  EXPECT_EQ("", servedGst.errors);
  EXPECT_EQ(150, servedGst.videoFrames);
}

}  // namespace
