// The packets as an independent receiver sees them: ffmpeg reads the
// stream over RTP from an SDP made of the library's own description and
// must decode exactly the frames that decoding the source gives.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background_process.h"
#include "raw_http.h"
#include "rtsp_internal.h"
#include "testing.h"

using namespace velkrtsp;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the port in host byte order. Port 0 leaves the choice to the system when the address is
// bound.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// An even UDP port whose odd neighbour is free too.
uint16_t FreePortPair() { return uint16_t(rawhttp::FreePorts(2, 2)); }

SOCKET Udp() {
  SOCKET s = SOCKET(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in a = Loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

// The hash column of ffmpeg's framemd5 lines of one stream.
std::vector<std::string> Hashes(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Lines starting with '#' are framemd5's header. In the others the hash follows the last
    // comma; the space before it is kept, which does no harm as both sides of a comparison are
    // read this way.
    if (line.empty() || line[0] == '#') continue;
    const auto comma = line.rfind(',');
    if (comma != std::string::npos) out.push_back(line.substr(comma + 1));
  }
  return out;
}

// Changes the first match only, and returns the text as it was when there is none.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Runs ffmpeg as the receiver on a thread of its own. A test describes the stream, then calls
// StartReceiver, AddReceiver, pushes its units and calls Finish before it reads got.md5; packets
// sent before the receiver is listening would be lost.
class RtspFfmpegReceiver : public velktest::RootTest {
 protected:
  void SetUp() override {
    if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not found";
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    streamer_ = VelkRtspStreamerCreate(&server_, "live");
    ASSERT_NE(nullptr, streamer_);
  }
  void TearDown() override {
    // A test that stops at a failed assertion never reaches Finish, and destroying a thread that
    // is still joinable ends the process.
    if (receiver_.joinable()) receiver_.join();
    // Null when SetUp skipped or failed early, since TearDown runs even then. Otherwise the
    // streamer is handed over for good.
    if (streamer_) DestroyStreamer(std::unique_ptr<RtspStreamer>(streamer_));
    WSACleanup();
  }

  std::string Path(const std::string& name) { return root_.path() + "/" + name; }

  // Starts ffmpeg on the SDP and waits until it holds both ports (read from
  // /proc/net: a probe bind could take a port from under it).
  void StartReceiver(const std::string& sdp, uint16_t port, size_t frames, const char* stream) {
    velktest::write_file(Path("in.sdp"), sdp);
    receiver_ = std::thread([this, frames, stream] {
      // The time limit of 60 seconds bounds the join: if too few frames arrive, ffmpeg is stopped
      // and the status is not 0.
      status_ = velktest::run_program(
          "/usr/bin/timeout",
          {"60", "ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp", "-threads", "1", "-analyzeduration", "200000", "-i",
           Path("in.sdp"), "-map", stream, "-vsync", "passthrough", std::string(stream) == "0:v" ? "-frames:v" : "-frames:a",
           std::to_string(frames), "-f", "framemd5", "-y", Path("got.md5")});
    });
    // The second port is the one for RTCP, next to the RTP port. Both must be bound before a test
    // goes on.
    ASSERT_TRUE(velktest::PollUntil(
        [port] { return velktest::UdpPortBound(port) && velktest::UdpPortBound(port + 1); }, 30000));
  }
  void AddReceiver(int payload, uint16_t port) {
    // The two sockets are the sending side, on ports the system picks. The receiver's ports are
    // passed separately, so the address carries port 0.
    ASSERT_TRUE(AddRtpClient(streamer_, payload, "ff", Udp(), Udp(), port, uint16_t(port + 1), Loopback(0)));
    ASSERT_EQ(1, MarkPlaying(streamer_, "ff"));
  }
  int Finish() {
    // The thread writes status_ without a lock, so it may be read only after the join.
    receiver_.join();
    return status_;
  }

  RtspServer server_;
  RtspStreamer* streamer_ = nullptr;
  std::thread receiver_;
  int status_ = -1;
};

}  // namespace

TEST_F(RtspFfmpegReceiver, H264OverRtpDecodesLikeTheSource) {
  ASSERT_EQ(0, velktest::run_program("/usr/bin/ffmpeg",
                                     {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "testsrc=size=320x240:rate=25", "-t", "1", "-c:v", "libx264", "-pix_fmt",
                                      "yuv420p", "-g", "10", "-x264-params", "aud=1:slices=3:bframes=0", "-f", "h264", "-y",
                                      Path("src.h264")}));
  // The reference comes from decoding the encoded file, not from the test picture, so the losses
  // of encoding are on both sides and any difference is due to the transport.
  ASSERT_EQ(0, velktest::run_program("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", Path("src.h264"),
                                                         "-f", "framemd5", "-y", Path("ref.md5")}));
  const std::vector<std::string> ref = Hashes(velktest::read_file(Path("ref.md5")));
  ASSERT_EQ(25u, ref.size());
  // Access units start at each delimiter.
  const std::string src = velktest::read_file(Path("src.h264"));
  // The encoder was told to write delimiters (aud=1), so each frame's unit starts with this code.
  const std::string aud("\x00\x00\x00\x01\x09", 5);
  std::vector<std::string> units;
  for (size_t at = src.find(aud); at != std::string::npos;) {
    const size_t next = src.find(aud, at + 5);
    units.push_back(src.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(25u, units.size());

  int payload = 0;
  VLQ_RTSP_PAYLOAD_INFO info{2000, 0, 0};
  ASSERT_EQ(0, AddTrack(streamer_, VLQ_RTSP_MEDIA_VIDEO, &payload, &info));
  // The first unit, sent to nobody, fills in the description.
  PushUnit(streamer_, payload, reinterpret_cast<const uint8_t*>(units[0].data()), uint32_t(units[0].size()), 0);
  // The description needs parameters taken from the pushed unit, so the SDP can't be built until
  // it is ready.
  ASSERT_TRUE(velktest::PollUntil([this] { return streamer_->description->Ready(); }, 20000));
  const uint16_t port = FreePortPair();
  ASSERT_NE(0, port);
  std::string sdp = streamer_->description->BuildSdp("127.0.0.1", 554);
  // The SDP leaves address and port open, as RTSP settles them in SETUP. ffmpeg reads the file
  // with no RTSP session, so the real ones are filled in here.
  sdp = Replace(sdp, "c=IN IP4 0.0.0.0", "c=IN IP4 127.0.0.1");
  sdp = Replace(sdp, "m=video 0 ", "m=video " + std::to_string(port) + " ");
  // The receiver gives a frame out once the next one begins: the last is
  // not waited for.
  const size_t want = units.size() - 5;
  ASSERT_NO_FATAL_FAILURE(StartReceiver(sdp, port, want, "0:v"));
  AddReceiver(payload, port);
  // Starts again from unit 0, which went out before there was a receiver; decoding needs its
  // parameter sets and key frame. Times go up by 40 ms, one frame at 25 a second.
  for (size_t i = 0; i < units.size(); ++i)
    PushUnit(streamer_, payload, reinterpret_cast<const uint8_t*>(units[i].data()), uint32_t(units[i].size()),
             uint32_t(1000 + 40 * i));
  ASSERT_EQ(0, Finish());
  EXPECT_EQ(std::vector<std::string>(ref.begin(), ref.begin() + ptrdiff_t(want)),
            Hashes(velktest::read_file(Path("got.md5"))));
}

TEST_F(RtspFfmpegReceiver, AacOverRtpDecodesLikeTheSource) {
  ASSERT_EQ(0, velktest::run_program("/usr/bin/ffmpeg",
                                     {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "sine=frequency=1000:sample_rate=48000", "-t", "1", "-ac", "2", "-c:a", "aac",
                                      "-b:a", "96k", "-f", "adts", "-y", Path("src.aac")}));
  ASSERT_EQ(0, velktest::run_program("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", Path("src.aac"),
                                                         "-f", "framemd5", "-y", Path("ref.md5")}));
  const std::vector<std::string> ref = Hashes(velktest::read_file(Path("ref.md5")));
  // A frame holds 1024 samples, so one second at 48000 Hz gives about 47.
  ASSERT_GT(ref.size(), 40u);
  const std::string src = velktest::read_file(Path("src.aac"));
  std::vector<std::string> frames;
  // An ADTS header without a checksum is 7 bytes, and fewer than that at the end can't start a
  // frame.
  for (size_t at = 0; at + 7 <= src.size();) {
    const auto* h = reinterpret_cast<const uint8_t*>(src.data() + at);
    ASSERT_EQ(0xFF, h[0]);
    // The 13-bit length is spread over three bytes and includes the header. For 0x80, 0x2A, 0x9F
    // it is 0 | 42 << 3 | 4 = 340.
    const size_t length = size_t(h[3] & 3) << 11 | size_t(h[4]) << 3 | size_t(h[5]) >> 5;
    // Also keeps the loop moving, since a length of 0 would never advance it.
    ASSERT_GT(length, 7u);
    frames.push_back(src.substr(at, length));
    at += length;
  }

  int payload = 0;
  // Rate and channels differ from the source's 48000 and 2. The check of the SDP below thus shows
  // that the description follows the pushed frame, not these values.
  VLQ_RTSP_PAYLOAD_INFO info{96, 44100, 1};
  ASSERT_EQ(0, AddTrack(streamer_, VLQ_RTSP_MEDIA_AUDIO, &payload, &info));
  PushUnit(streamer_, payload, reinterpret_cast<const uint8_t*>(frames[0].data()), uint32_t(frames[0].size()), 0);
  ASSERT_TRUE(velktest::PollUntil([this] { return streamer_->description->Ready(); }, 20000));
  const uint16_t port = FreePortPair();
  ASSERT_NE(0, port);
  std::string sdp = streamer_->description->BuildSdp("127.0.0.1", 554);
  EXPECT_NE(std::string::npos, sdp.find("mpeg4-generic/48000/2\r\n"));
  sdp = Replace(sdp, "c=IN IP4 0.0.0.0", "c=IN IP4 127.0.0.1");
  sdp = Replace(sdp, "m=audio 0 ", "m=audio " + std::to_string(port) + " ");
  // All frames are asked for here, with none held back at the end as in the video test, so one
  // lost frame fails it.
  ASSERT_NO_FATAL_FAILURE(StartReceiver(sdp, port, ref.size(), "0:a"));
  AddReceiver(payload, port);
  // Two frames per unit, each pair pushed at its first frame's time.
  for (size_t i = 0; i < frames.size(); i += 2) {
    // With an odd number of frames the last unit holds one alone. The time is worked out from the
    // start for each unit, so rounding doesn't add up: i = 2 gives 1000 + 2048000 / 48000 = 1042,
    // i = 4 gives 1085.
    std::string unit = frames[i] + (i + 1 < frames.size() ? frames[i + 1] : std::string());
    PushUnit(streamer_, payload, reinterpret_cast<const uint8_t*>(unit.data()), uint32_t(unit.size()),
             uint32_t(1000 + i * 1024 * 1000 / 48000));
  }
  ASSERT_EQ(0, Finish());
  EXPECT_EQ(ref, Hashes(velktest::read_file(Path("got.md5"))));
}
