// A server on a free port for each test, with streams and tracks made
// through the library's exports.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "VelkRtspServer.h"

namespace rtsptest {

// Starts Windows Sockets for the process (once).
void StartWinsock();
// Descriptors open in this process.
int OpenDescriptors();

class RtspServerApi : public ::testing::Test {
 protected:
  void SetUp() override { StartWinsock(); }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(0, VelkRtspServerUninit(server_));
    }
    server_ = nullptr;
  }
  // Starts the server on a free port of any local address.
  void Start(int max_clients = 16);
  // A stream with `video` and `audio` tracks (video first when both).
  void* AddStream(const std::string& name, bool video = true, bool audio = false);
  // Hand-made parameters for a stream's video track (an access unit with
  // its parameter sets) and audio track (one ADTS frame); true once the
  // stream is ready (a DESCRIBE waits for that).
  bool PushParameters(void* streamer, int video_payload, int audio_payload = 0);
  std::string Url(const std::string& path, const char* host = "127.0.0.1") const {
    return "rtsp://" + std::string(host) + ":" + std::to_string(port_) + "/" + path;
  }
  int32_t Status(void* streamer, uint32_t item) {
    VLQ_RTSP_STATUS s{item, 0};
    EXPECT_EQ(0, VelkRtspServerGetStatus(streamer, &s));
    return static_cast<int32_t>(s.ullValue);
  }

  void* server_ = nullptr;
  int port_ = 0;
};

}  // namespace rtsptest
