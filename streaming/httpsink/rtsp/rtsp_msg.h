// RTSP request messages: one class per method, each carrying out its
// method through the server interfaces and writing its response.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol.h"
#include "rtsp/rtsp_types.h"

namespace velkhttpsink {

// The reason phrase of a status code; "Unknown" for a code not in the table.
const char* RtspReasonPhrase(int32_t code);
// printf-style appending.
void RtspAppendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A wide text in the ANSI code page (UTF-8); empty when it does not convert.
std::string RtspNarrow(const std::u16string& text);

class CRtspMsg {
 public:
  CRtspMsg(CMediaInfo* mediaInfo, CNetworkInfo* connection) : mediaInfo(mediaInfo), connection(connection) {}
  virtual ~CRtspMsg() = default;
  CRtspMsg(const CRtspMsg&) = delete;
  CRtspMsg& operator=(const CRtspMsg&) = delete;

  // Carries out the method; sets the status code.
  virtual void Process(CNetworkEventNotify* sink);
  // Writes the next part of the response; *complete once all of it is out.
  virtual uint32_t BuildResponse(uint8_t* buffer, uint32_t capacity, bool* complete);
  // The connection ends after this response (a request that cannot be
  // told from the next one).
  virtual bool ClosesConnection() const { return false; }

  // The first header of the id, or null.
  CRtspHeader* FindHeader(int32_t id) const;

  std::u16string path;  // "*" for the asterisk target
  bool hasPath = false;
  int32_t port = 554;
  int32_t cseq = 0;
  int32_t status = 0;
  RtspRequestInfo request;
  RtspResponseInfo response;
  CMediaInfo* mediaInfo;
  CNetworkInfo* connection;
  std::vector<std::unique_ptr<CRtspHeader>> headers;
  std::vector<uint8_t> body;

 protected:
  // Fills the request information from the headers.
  void Digest();
  // The status line and the common header block. `session` is the session
  // the answer announces, empty for none.
  void WriteCommon(std::string* out, const std::string& session);
  // The whole head (and body, where it is fixed) of the response.
  virtual void Compose(std::string* out);
  // A body streamed after the composed bytes; null for none.
  virtual CMediaDataContent* BodySource() { return nullptr; }
  // The request's session identifier, empty for none.
  std::string RequestSession() const { return request.session ? std::string(request.session) : std::string(); }

  // The common block wrote a Session line.
  bool sessionWritten_ = false;

 private:
  std::string pending_;
  size_t sent_ = 0;
  bool composed_ = false;
  bool bodyDone_ = false;
};

class CRtspOptionMsg : public CRtspMsg {
 public:
  using CRtspMsg::CRtspMsg;
  void Process(CNetworkEventNotify* sink) override;
};

class CRtspDescribeMsg : public CRtspMsg {
 public:
  using CRtspMsg::CRtspMsg;
  void Process(CNetworkEventNotify* sink) override;
  SdpSessionDescription sdp;

 protected:
  void Compose(std::string* out) override;
};

class CRtspSetupMsg : public CRtspMsg {
 public:
  using CRtspMsg::CRtspMsg;
  void Process(CNetworkEventNotify* sink) override;
  std::string session;
  const RtspTransportSpec* transport = nullptr;

 protected:
  void Compose(std::string* out) override;
};

class CRtspPlayMsg : public CRtspMsg {
 public:
  using CRtspMsg::CRtspMsg;
  void Process(CNetworkEventNotify* sink) override;
  std::vector<RtpInfoEntry> rtpInfo;
  CRtspRangeHeader* range = nullptr;

 protected:
  void Compose(std::string* out) override;
};

class CRtspPauseMsg : public CRtspMsg {
 public:
  using CRtspMsg::CRtspMsg;
  void Process(CNetworkEventNotify* sink) override;
};

class CRtspTearDownMsg : public CRtspMsg {
 public:
  using CRtspMsg::CRtspMsg;
  void Process(CNetworkEventNotify* sink) override;
};

class CRtspGetParameterMsg : public CRtspMsg {
 public:
  using CRtspMsg::CRtspMsg;
  void Process(CNetworkEventNotify* sink) override;
  bool headerWritten = false;

 protected:
  void Compose(std::string* out) override;
  CMediaDataContent* BodySource() override { return response.body.get(); }
};

class CRtspSetParameterMsg : public CRtspMsg {
 public:
  using CRtspMsg::CRtspMsg;
  void Process(CNetworkEventNotify* sink) override;
  bool headerWritten = false;

 protected:
  void Compose(std::string* out) override;
  CMediaDataContent* BodySource() override { return response.body.get(); }
};

// ANNOUNCE, RECORD and REDIRECT (501); also the handler's answer to a head
// that does not parse.
class CRtspErrorMsg : public CRtspMsg {
 public:
  CRtspErrorMsg(CMediaInfo* mediaInfo, CNetworkInfo* connection, int32_t code = 501, bool close = false)
      : CRtspMsg(mediaInfo, connection), close_(close) {
    status = code;
  }
  void Process(CNetworkEventNotify*) override {}
  bool ClosesConnection() const override { return close_; }

 private:
  bool close_;
};

// The message of a method keyword id (2 to 12), or null.
std::unique_ptr<CRtspMsg> CreateRtspMsg(int32_t method, CMediaInfo* mediaInfo, CNetworkInfo* connection);

// The session description in UTF-8 (the DESCRIBE body).
std::string WriteSessionDescription(const SdpSessionDescription& sdp, const CNetworkInfo* connection);
// The Transport value of a SETUP answer (after "Transport: ").
std::string WriteTransport(const RtspTransportSpec& spec);
// The Range line of a PLAY answer with its CR LF; empty for unit 0.
std::string WriteRangeLine(const RtspRangeValue& range);

}  // namespace velkhttpsink
