// One RTMP publishing connection through librtmp. Connection details are
// handed to librtmp field by field, never as a URL for it to parse.
#pragma once

#include <string>

#include "flv_tags.h"
#include "windows.h"

typedef struct RTMP RTMP;

namespace velkrtmpsink {

struct RtmpTarget {
  std::string host;
  int port = 1935;
  std::string app;
  std::string stream;
  int timeoutSeconds = 5;
  int chunkSize = 4096;
  int bufferMs = 0;
};

class RtmpPublisher {
 public:
  RtmpPublisher() = default;
  ~RtmpPublisher() { Close(); }
  RtmpPublisher(const RtmpPublisher&) = delete;
  RtmpPublisher& operator=(const RtmpPublisher&) = delete;

  // Connects and publishes; HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED)
  // when the server cannot be reached, E_FAIL when it refuses the stream.
  HRESULT Connect(const RtmpTarget& target);
  // Sends one tag as one message with its absolute time.
  HRESULT Send(const FlvTag& tag);
  // Ends the publication and closes the connection.
  void Close();
  bool IsConnected() const { return m_r != nullptr; }

 private:
  RTMP* m_r = nullptr;
  RtmpTarget m_target;  // librtmp points into these strings
  std::string m_tcUrl;
};

}  // namespace velkrtmpsink
