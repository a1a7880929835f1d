// One RTMP publishing connection through librtmp. Connection details are
// handed to librtmp field by field, never as a URL for it to parse.
#pragma once

#include <string>

#include "flv_tags.h"
#include "streams.h"

typedef struct RTMP RTMP;
struct sockaddr_in;

namespace velkrtmpsink {

struct RtmpTarget {
  std::string host;
  int port = 1935;
  std::string app;
  std::string stream;
  int timeoutSeconds = 5;  // for connecting, and for each read and send
  int chunkSize = 4096;
  int bufferMs = 0;
};

// Calls into librtmp never raise SIGPIPE: a server that has gone is a
// failed call.
class RtmpPublisher {
 public:
  RtmpPublisher() = default;
  ~RtmpPublisher() { Close(); }
  RtmpPublisher(const RtmpPublisher&) = delete;
  RtmpPublisher& operator=(const RtmpPublisher&) = delete;

  // Connects and publishes; HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED)
  // when the server cannot be reached, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)
  // when it answers with a message too large or nested too deep to decode,
  // HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED) after Cancel, E_FAIL when it
  // refuses the stream.
  HRESULT Connect(const RtmpTarget& target);
  // Sends one tag as one message with its absolute time.
  HRESULT Send(const FlvTag& tag);
  // Ends the publication and closes the connection.
  void Close();
  bool IsConnected() const { return m_r != nullptr; }

  // From any thread: a connect, read or send in progress fails at once, and
  // so does every Connect until Rearm. The connection stays to be closed.
  void Cancel();
  void Rearm();

 private:
  bool Reachable(sockaddr_in* found);
  HRESULT AwaitPublishing();
  // Makes `fd` the socket that Cancel shuts down (-1: none); false when
  // cancelled.
  bool Watch(int fd);
  bool Cancelled();

  RTMP* m_r = nullptr;
  RtmpTarget m_target;  // librtmp points into these strings
  std::string m_tcUrl;
  CCritSec m_cancelLock;  // m_watched, m_ownSocket and m_cancelled
  int m_watched = -1;
  int m_ownSocket = -1;  // a descriptor of librtmp's socket, valid until Close
  bool m_cancelled = false;
};

}  // namespace velkrtmpsink
