// The RTSP records shared with the server interfaces (request and response
// information, transports, ranges, RTP-Info, the session description) and
// the parsed header objects of a request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media_status.h"

namespace velkhttpsink {

// RTSP keyword ids of the request lexer.
enum RtspKeyword : int32_t {
  RTSP_KW_RTSP = 1,
  RTSP_KW_DESCRIBE = 2,
  RTSP_KW_ANNOUNCE = 3,
  RTSP_KW_GET_PARAMETER = 4,
  RTSP_KW_OPTIONS = 5,
  RTSP_KW_PAUSE = 6,
  RTSP_KW_PLAY = 7,
  RTSP_KW_RECORD = 8,
  RTSP_KW_REDIRECT = 9,
  RTSP_KW_SETUP = 10,
  RTSP_KW_SET_PARAMETER = 11,
  RTSP_KW_TEARDOWN = 12,
  RTSP_KW_ACCEPT = 17,
  RTSP_KW_RANGE = 23,
  RTSP_KW_USER_AGENT = 25,
  RTSP_KW_CONTENT_LENGTH = 30,
  RTSP_KW_CONTENT_TYPE = 32,
  RTSP_KW_CSEQ = 38,
  RTSP_KW_SESSION = 51,
  RTSP_KW_TRANSPORT = 53,
  RTSP_KW_UNICAST = 57,
  RTSP_KW_MULTICAST = 58,
  RTSP_KW_DESTINATION = 59,
  RTSP_KW_INTERLEAVED = 60,
  RTSP_KW_APPEND = 61,
  RTSP_KW_TTL = 62,
  RTSP_KW_LAYERS = 63,
  RTSP_KW_PORT = 64,
  RTSP_KW_CLIENT_PORT = 65,
  RTSP_KW_SERVER_PORT = 66,
  RTSP_KW_SSRC = 67,
  RTSP_KW_MODE = 68,
  RTSP_KW_SUPPORTED = 69,
};

// ---- records seen by the server interfaces ----

// What the server learns of a request. Every pointer points into the
// message's headers or body and lives as long as the message.
struct RtspRequestInfo {
  const char* userAgent = nullptr;
  std::vector<const std::u16string*> supported;
  const char* session = nullptr;
  const std::u16string* contentType = nullptr;
  const std::u16string* contentSubtype = nullptr;
  // The body, or null when none came complete.
  const uint8_t* body = nullptr;
  int32_t contentLength = 0;
};

// What the server adds to a response.
struct RtspResponseInfo {
  static constexpr size_t kServerNameChars = 32;
  // A Server line when not empty; zero-terminated.
  char16_t serverName[kServerNameChars + 1] = {};
  std::u16string text;  // not used by the RTSP messages
  // Set: no "Cache-Control: no-cache" line.
  uint8_t noCacheControl = 0;
  // Written as they are, one line each.
  std::vector<std::string> extraHeaders;
  // The GET_PARAMETER and SET_PARAMETER body, or null.
  std::unique_ptr<CMediaDataContent> body;
};

// One transport of a Transport header.
struct RtspTransportSpec {
  int32_t profile = 0;  // 1 RTP/AVP, 2 RTP/AVPF
  int32_t cast = 0;     // 0 unicast, 1 multicast
  std::u16string destination;
  bool hasDestination = false;
  int32_t port[2] = {-1, -1};
  int32_t clientPort[2] = {-1, -1};
  int32_t serverPort[2] = {-1, -1};
  int32_t mode = 1;            // bit 0 PLAY, bit 1 RECORD
  int32_t lowerTransport = 2;  // 1 TCP, 2 UDP
  int32_t append = 0;
  int32_t ttl = -1;
  int32_t layers = -1;
  int32_t ssrc = -1;
  int32_t interleaved[2] = {-1, -1};
};

// Range units.
constexpr int32_t RANGE_NONE = 0;
constexpr int32_t RANGE_SMPTE = 1;
constexpr int32_t RANGE_SMPTE_30_DROP = 2;
constexpr int32_t RANGE_SMPTE_25 = 3;
constexpr int32_t RANGE_NPT = 4;
constexpr int32_t RANGE_CLOCK = 5;

// One time of a range; -1 means absent. The fraction holds the frames for
// the SMPTE units and the digits after the full stop otherwise.
struct RtspTimeGroup {
  int32_t year = -1;
  int32_t month = -1;
  int32_t day = -1;
  int32_t hours = -1;
  int32_t minutes = -1;
  int32_t seconds = -1;
  int32_t fraction = -1;
  int32_t subframes = -1;
};

struct RtspRangeValue {
  int32_t unit = RANGE_NONE;
  RtspTimeGroup start;
  RtspTimeGroup end;
  RtspTimeGroup time;
};

struct RtpInfoEntry {
  std::u16string url;
  uint32_t sequence = 0;
  uint32_t rtpTime = 0;
};

// ---- the session description ----

struct SdpBandwidth {
  std::u16string modifier;  // empty: none
  uint32_t value = 0;
};

constexpr int32_t SDP_ATTRIBUTE_PLAIN = 0;
constexpr int32_t SDP_ATTRIBUTE_INLINE_DATA = 1;

struct SdpSessionAttribute {
  int32_t kind = SDP_ATTRIBUTE_PLAIN;
  std::u16string name;
  std::u16string value;  // for inline data: the MIME type
  uint8_t hasData = 0;
  std::u16string data;  // base64
  int32_t dataLength = 0;
};

struct SdpFormat {
  uint8_t payloadType = 0;
  std::u16string encoding;  // such as "H264/90000"
};

struct SdpMediaAttribute {
  std::u16string name;
  std::u16string value;  // empty: none
};

constexpr int32_t SDP_MEDIA_VIDEO = 1;
constexpr int32_t SDP_MEDIA_AUDIO = 2;
constexpr int32_t SDP_MEDIA_TEXT = 3;
constexpr int32_t SDP_MEDIA_APPLICATION = 4;
constexpr int32_t SDP_MEDIA_MESSAGE = 5;

constexpr int32_t SDP_TRANSPORT_RTP_AVP = 1;
constexpr int32_t SDP_TRANSPORT_RTP_AVPF = 2;
constexpr int32_t SDP_TRANSPORT_UDP = 3;

struct SdpMedia {
  int32_t kind = 0;
  uint32_t port = 0;
  uint32_t portCount = 0;  // 0: none
  int32_t transport = 0;
  std::vector<SdpBandwidth> bandwidths;
  std::vector<SdpFormat> formats;
  std::vector<SdpMediaAttribute> attributes;
  std::u16string title;  // not written
  std::u16string key;    // not written
  std::u16string control;
};

// Empty texts are absent.
struct SdpSessionDescription {
  std::u16string originUser;
  std::u16string sessionId;
  std::u16string sessionVersion;
  std::u16string sessionName;
  std::u16string sessionInfo;
  std::u16string connectionAddress;
  std::u16string control;
  uint8_t unbounded = 0;
  int64_t startTime = 0;  // seconds since 1970
  int64_t stopTime = 0;
  std::vector<SdpBandwidth> bandwidths;
  std::vector<SdpMedia> media;
  std::vector<SdpSessionAttribute> attributes;
};

// ---- parsed headers ----

constexpr int32_t RTSP_HEADER_NUMBER = 1;
constexpr int32_t RTSP_HEADER_TEXT = 2;

class CRtspHeader {
 public:
  explicit CRtspHeader(int32_t headerId) : id(headerId) {}
  virtual ~CRtspHeader() = default;
  int32_t id;
  int32_t valueKind = 0;
  int32_t value = 0;  // the number, or the text's length
  std::string text;
  bool hasText = false;
};

struct RtspMediaRange {
  int32_t typeCode = 0;     // 1 "*", 2 "Application"
  int32_t subtypeCode = 0;  // 1 "*", 3 "sdp"
  std::u16string type;
  std::u16string subtype;
  std::vector<std::pair<std::u16string, std::u16string>> parameters;
  double quality = 1.0;
  std::vector<std::pair<std::u16string, std::u16string>> extensions;
};

class CRtspAcceptHeader : public CRtspHeader {
 public:
  CRtspAcceptHeader() : CRtspHeader(RTSP_KW_ACCEPT) {}
  std::vector<RtspMediaRange> ranges;
};

class CRtspTransportHeader : public CRtspHeader {
 public:
  CRtspTransportHeader() : CRtspHeader(RTSP_KW_TRANSPORT) {}
  std::vector<RtspTransportSpec> specs;
};

class CRtspRangeHeader : public CRtspHeader {
 public:
  CRtspRangeHeader() : CRtspHeader(RTSP_KW_RANGE) {}
  RtspRangeValue range;
};

class CRtspContentTypeHeader : public CRtspHeader {
 public:
  CRtspContentTypeHeader() : CRtspHeader(RTSP_KW_CONTENT_TYPE) {}
  std::u16string type;
  std::u16string subtype;
  bool hasParameter = false;
  std::u16string parameterName;
  std::u16string parameterValue;
};

class CRtspSupportedHeader : public CRtspHeader {
 public:
  CRtspSupportedHeader() : CRtspHeader(RTSP_KW_SUPPORTED) {}
  std::vector<std::u16string> tags;
};

}  // namespace velkhttpsink
