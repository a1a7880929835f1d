/*
 * Starts a server on a probed port, adds streams with video and audio tracks, and feeds a stream
 * hand-made data until its status leaves VLQ_RTSP_STATE_NOT_READY. Start has to succeed before
 * AddStream, which hands server_ to the library, and the stream that AddStream returns is what
 * PushParameters takes. A failed Start records a fatal failure and leaves server_ null.
 */
#include "fixture.h"

#include <winsock2.h>

#include <dirent.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "raw_http.h"

namespace rtsptest {

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

int OpenDescriptors() {
  int n = 0;
  // The count takes in the entries "." and ".." and the descriptor opendir itself holds, so
  // compare two calls rather than read one as an exact number.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

void RtspServerApi::Start(int max_clients) {
  // A port found free can be taken before the server binds it, so each try probes a new one.
  for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
    port_ = rawhttp::FreePort();
    ASSERT_NE(0, port_);
    const int32_t rc = VelkRtspServerInit(&server_, "", port_, max_clients);
    if (rc != 0) server_ = nullptr;
  }
  ASSERT_NE(nullptr, server_);
}

bool RtspServerApi::PushParameters(void* streamer, int video_payload, int audio_payload) {
  static const uint8_t kUnit[] = {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xaa,
                                  0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80, 0,    0,    0,    1,    0x65, 0x88, 0x84};
  // AAC-LC, 48 kHz, stereo, 4 bytes of frame after the header.
  static const uint8_t kAdts[] = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x7F, 0xFC, 0x21, 0x10, 0x05, 0x00};
  if (video_payload && VelkRtspServerPushData(streamer, video_payload, kUnit, sizeof kUnit, 40) != 0) return false;
  // The header's length field gives 0x01 << 3 | 0x7F >> 5 = 11: 7 header bytes and the 4 after
  // them, the size of kAdts.
  if (audio_payload && VelkRtspServerPushData(streamer, audio_payload, kAdts, sizeof kAdts, 40) != 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    VLQ_RTSP_STATUS s{VLQ_RTSP_STATUS_STATE, 0};
    if (VelkRtspServerGetStatus(streamer, &s) == 0 && s.ullValue != VLQ_RTSP_STATE_NOT_READY) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void* RtspServerApi::AddStream(const std::string& name, bool video, bool audio) {
  void* s = VelkRtspServerAddUri(server_, name.c_str());
  EXPECT_NE(nullptr, s);
  if (!s) return nullptr;
  int payload = 0;
  if (video) {
    VLQ_RTSP_PAYLOAD_INFO info{1000, 0, 0};
    EXPECT_EQ(0, VelkRtspServerAddPayloadType(s, VLQ_RTSP_MEDIA_VIDEO, &payload, &info));
  }
  if (audio) {
    VLQ_RTSP_PAYLOAD_INFO info{128, 48000, 2};
    EXPECT_EQ(0, VelkRtspServerAddPayloadType(s, VLQ_RTSP_MEDIA_AUDIO, &payload, &info));
  }
  return s;
}

}  // namespace rtsptest
