// The server's protocol handlers and the two interfaces through which a
// handler reaches the server: what can be served under a name
// (CMediaInfo) and attaching a client to a running stream
// (CNetworkEventNotify).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkhttpsink {

struct HttpRequestInfo;
class CMediaStatus;
class CMediaDataContent;

// Protocol of a listener and of every connection accepted on it.
using ProtocolType = int32_t;
constexpr ProtocolType PROTOCOL_RTSP = 1;
constexpr ProtocolType PROTOCOL_HTTP = 2;
constexpr ProtocolType PROTOCOL_RTMP = 3;
constexpr ProtocolType PROTOCOL_RTMP_PUBLISH = 4;

// The description of a connection that handlers receive. Empty addresses
// are unknown.
class CNetworkInfo {
 public:
  virtual ~CNetworkInfo() = default;
  std::u16string localAddress;
  std::u16string peerAddress;
  uint16_t localPort = 0;
  uint16_t peerPort = 0;
  // SDP's network type (1: IN) and address type (1: IP4, 2: IP6).
  int32_t networkType = 1;
  int32_t addressType = 1;
  // Any thread: bytes came to the connection's live body, which may be
  // waiting for them.
  virtual void WakeBody() {}
};

// RTSP and RTMP request and response records; their handlers define them.
struct RtspRequestInfo;
struct RtspResponseInfo;
struct SdpSessionDescription;
struct RtspTransportSpec;
struct RtpInfoEntry;
struct RtspRangeValue;

// What the server serves under a name; answered by the URI translator.
// Called from many connection threads at once.
class CMediaInfo {
 public:
  virtual ~CMediaInfo() = default;
  virtual bool HasStream(const std::u16string& name) = 0;
  virtual bool TranslateOptions(const std::u16string& path, RtspRequestInfo* request, RtspResponseInfo* response) = 0;
  // HTTP GET (not an upgrade): 200 with a new media status carrying its
  // packer in *status (the caller owns both), else the error status and
  // *status left null.
  virtual int TranslateGet(CNetworkInfo* connection, const std::u16string& path, HttpRequestInfo* info,
                           CMediaStatus** status) = 0;
  virtual bool TranslateDescribe(CNetworkInfo* connection, const std::u16string& path, RtspRequestInfo* request,
                                 RtspResponseInfo* response, SdpSessionDescription* sdp) = 0;
  virtual bool TranslateGetParameter(CNetworkInfo* connection, const std::u16string& path, RtspRequestInfo* request,
                                     RtspResponseInfo* response) = 0;
  virtual bool TranslateSetParameter(CNetworkInfo* connection, const std::u16string& path, RtspRequestInfo* request,
                                     RtspResponseInfo* response) = 0;
  virtual int TranslatePost(CNetworkInfo* connection, const std::u16string& path, HttpRequestInfo* info,
                            CMediaStatus** status) = 0;
  virtual int TranslateWebSocket(CNetworkInfo* connection, const std::u16string& path, HttpRequestInfo* info,
                                 CMediaStatus** status) = 0;
  virtual int TranslateReserved(CNetworkInfo* connection, const std::u16string& path, HttpRequestInfo* info,
                                CMediaStatus** status) = 0;
  virtual bool TranslateRtmpPlay(CNetworkInfo* connection, const std::u16string& name, CMediaStatus** status) = 0;
};

// Attaching what a handler serves to the server; answered by the data
// centre. True: the packer is now fed by the server and the message keeps
// it; false: the message destroys packer and media status and answers
// without a body.
class CNetworkEventNotify {
 public:
  virtual ~CNetworkEventNotify() = default;
  virtual bool HasSession(const std::string& session) = 0;
  virtual bool AttachRtmpClient(CNetworkInfo* connection, const std::u16string& name, CMediaStatus* status,
                                CMediaDataContent* packer) = 0;
  virtual bool AttachHttpClient(int* status, CNetworkInfo* connection, HttpRequestInfo* info,
                                CMediaStatus* mediaStatus, CMediaDataContent* packer) = 0;
  // *session: the request's session (empty for none) in, the session to
  // announce out; *chosen: the index of the transport taken.
  virtual bool SetupSession(const std::u16string& path, std::string* session, CNetworkInfo* connection,
                            RtspRequestInfo* request, RtspResponseInfo* response, RtspTransportSpec* transports,
                            int transportCount, int* chosen) = 0;
  virtual bool GetSessionState(const std::string& session, int32_t* state) = 0;
  // The range may be rewritten; the RTP-Info list is filled by the callee.
  virtual bool PlaySession(RtspRequestInfo* request, RtspResponseInfo* response, RtspRangeValue* range,
                           std::vector<RtpInfoEntry>* rtpInfo, const std::u16string& localAddress) = 0;
  // The range is null when the request has none.
  virtual bool PauseSession(const std::string& session, const RtspRangeValue* range) = 0;
  virtual bool TeardownSession(const std::u16string& path, RtspRequestInfo* request) = 0;
  virtual bool AttachPostClient(int* status, CNetworkInfo* connection, HttpRequestInfo* info,
                                CMediaStatus* mediaStatus, CMediaDataContent* packer) = 0;
  virtual bool AttachWebSocketClient(int* status, CNetworkInfo* connection, HttpRequestInfo* info,
                                     CMediaStatus* mediaStatus, CMediaDataContent* packer) = 0;
};

// Turns the bytes received on one connection into requests and produces the
// bytes to send back. Used by its connection's thread only.
class CProtocolHandler {
 public:
  CProtocolHandler(CMediaInfo* mediaInfo, CNetworkInfo* connection) : mediaInfo_(mediaInfo), connection_(connection) {}
  virtual ~CProtocolHandler() = default;
  CProtocolHandler(const CProtocolHandler&) = delete;
  CProtocolHandler& operator=(const CProtocolHandler&) = delete;

  // True when the bytes were taken as (or into) a request. *waiting is set
  // when the current request waits for further handshake bytes.
  virtual bool OnReceive(const uint8_t* bytes, uint32_t count, void* context, bool* waiting) = 0;
  // Bytes written into the buffer (0: nothing ready now).
  virtual uint32_t OnSend(uint8_t* buffer, uint32_t capacity, bool* complete, bool* close, bool* upgraded) = 0;
  // True when bytes already received wait to be processed (a pipelined
  // request): the connection then calls OnReceive with no new bytes.
  virtual bool HasPendingInput() const { return false; }
  // Once a response's head has been produced: when the rest of its body is
  // the next *length bytes of an open file, hands them over (the handler
  // counts them as sent; the file stays the handler's) and returns true.
  virtual bool TakeFileBody(void** file, uint32_t* length) {
    (void)file;
    (void)length;
    return false;
  }

  void SetEventSink(CNetworkEventNotify* sink) { eventSink_ = sink; }
  CNetworkEventNotify* EventSink() const { return eventSink_; }
  CMediaInfo* MediaInfo() const { return mediaInfo_; }
  CNetworkInfo* Connection() const { return connection_; }

 protected:
  CNetworkEventNotify* eventSink_ = nullptr;
  CMediaInfo* mediaInfo_;
  CNetworkInfo* connection_;
};

class CProtocolFactory {
 public:
  virtual ~CProtocolFactory() = default;
  // A new handler for the type, or null for another type or without memory.
  CProtocolHandler* CreateHandler(ProtocolType type, CMediaInfo* mediaInfo, CNetworkInfo* connection);
  void DestroyHandler(CProtocolHandler* handler);
};

}  // namespace velkhttpsink
