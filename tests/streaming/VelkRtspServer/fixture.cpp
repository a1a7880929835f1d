#include "fixture.h"

#include <winsock2.h>

#include <dirent.h>

#include <mutex>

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
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

void RtspServerApi::Start(int max_clients) {
  for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
    port_ = rawhttp::FreePort();
    ASSERT_NE(0, port_);
    const int32_t rc = VelkRtspServerInit(&server_, "", port_, max_clients);
    if (rc != 0) server_ = nullptr;
  }
  ASSERT_NE(nullptr, server_);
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
