// The session description of a DESCRIBE answer (SDP, RFC 4566).
#include <algorithm>

#include "rtsp/rtsp_msg.h"

namespace velkhttpsink {

namespace {

// Seconds from 1900 (NTP) to 1970.
constexpr uint64_t kNtpOffset = 2208988800ull;

std::string Text(const std::u16string& text) { return RtspNarrow(text); }

// Serves both the session and each media section; a value of 5000 without a modifier gives
// "b=AS:5000".
void WriteBandwidths(std::string* out, const std::vector<SdpBandwidth>& list) {
  for (const SdpBandwidth& b : list) {
    std::string modifier = Text(b.modifier);
    // A bandwidth line needs its modifier: application-specific by default.
    RtspAppendf(out, "b=%s:%u\r\n", modifier.empty() ? "AS" : modifier.c_str(), b.value);
  }
}

// Null marks a kind without an SDP name; WriteSessionDescription then leaves out the whole media
// section, so a new kind has to be added here before it can be sent.
const char* MediaKind(int32_t kind) {
  switch (kind) {
    case SDP_MEDIA_VIDEO:
      return "video";
    case SDP_MEDIA_AUDIO:
      return "audio";
    case SDP_MEDIA_TEXT:
      return "text";
    case SDP_MEDIA_APPLICATION:
      return "application";
    case SDP_MEDIA_MESSAGE:
      return "message";
    default:
      return nullptr;
  }
}

// The spelling goes into the m= line as it stands; null drops the section, as with MediaKind.
const char* MediaTransport(int32_t transport) {
  switch (transport) {
    case SDP_TRANSPORT_RTP_AVP:
      return "RTP/AVP";
    case SDP_TRANSPORT_RTP_AVPF:
      return "RTP/AVPF";
    case SDP_TRANSPORT_UDP:
      return "udp";
    default:
      return nullptr;
  }
}

}  // namespace

// Builds the text in one pass, each line ended by CRLF. connection may be null; the origin then
// falls back to IN, IP4 and the unspecified address. Absent optional texts leave out their line,
// while the origin and the session name get a substitute.
std::string WriteSessionDescription(const SdpSessionDescription& sdp, const CNetworkInfo* connection) {
  std::string out;
  out += "v=0\r\n";

  const int32_t networkType = connection ? connection->networkType : 1;
  const int32_t addressType = connection ? connection->addressType : 1;
  const char* net = networkType == 1 ? "IN" : "-";
  const char* addr = addressType == 2 ? "IP6" : "IP4";
  std::string local = connection ? Text(connection->localAddress) : std::string();
  if (local.empty()) local = addressType == 2 ? "::" : "0.0.0.0";
  // Absent origin fields take SDP's placeholders.
  std::string user = Text(sdp.originUser), id = Text(sdp.sessionId), version = Text(sdp.sessionVersion);
  RtspAppendf(&out, "o=%s %s %s %s %s %s\r\n", user.empty() ? "-" : user.c_str(), id.empty() ? "0" : id.c_str(),
              version.empty() ? "0" : version.c_str(), net, addr, local.c_str());

  std::string name = Text(sdp.sessionName);
  RtspAppendf(&out, "s=%s\r\n", name.empty() ? "Unnamed" : name.c_str());
  std::string info = Text(sdp.sessionInfo);
  if (!info.empty()) RtspAppendf(&out, "i=%s\r\n", info.c_str());
  std::string address = Text(sdp.connectionAddress);
  // Uses the net and addr words of the origin line, so this address has to be of the family that
  // addressType gives.
  if (!address.empty()) RtspAppendf(&out, "c=%s %s %s\r\n", net, addr, address.c_str());
  WriteBandwidths(&out, sdp.bandwidths);
  std::string control = Text(sdp.control);
  if (!control.empty()) RtspAppendf(&out, "a=control:%s\r\n", control.c_str());

  for (const SdpSessionAttribute& a : sdp.attributes) {
    std::string attrName = Text(a.name), value = Text(a.value);
    if (attrName.empty()) continue;
    if (a.kind == SDP_ATTRIBUTE_PLAIN) {
      if (!value.empty())
        RtspAppendf(&out, "a=%s:%s\r\n", attrName.c_str(), value.c_str());
      else
        RtspAppendf(&out, "a=%s\r\n", attrName.c_str());
    } else if (a.kind == SDP_ATTRIBUTE_INLINE_DATA && a.hasData) {
      RtspAppendf(&out, "a=%s:data:%s;base64,", attrName.c_str(), value.c_str());
      // A negative dataLength counts as 0 and one beyond the text is cut to it: 10 with 6
      // characters of data takes 6. Unclamped, a negative value would turn into a huge size_t and
      // take the whole text.
      const size_t length = std::min<size_t>(size_t(std::max(a.dataLength, 0)), a.data.size());
      out += Text(a.data.substr(0, length));
      out += "\r\n";
    }
  }

  // SDP reads "0 0" as a session without start or end, so the NTP offset must not be added here.
  if (sdp.unbounded) {
    out += "t=0 0\r\n";
  } else {
    // SDP times count from 1900: a startTime of 1000 is written as 2208989800.
    RtspAppendf(&out, "t=%llu %llu\r\n", static_cast<unsigned long long>(uint64_t(sdp.startTime) + kNtpOffset),
                static_cast<unsigned long long>(uint64_t(sdp.stopTime) + kNtpOffset));
  }

  for (const SdpMedia& m : sdp.media) {
    const char* kind = MediaKind(m.kind);
    const char* transport = MediaTransport(m.transport);
    // A media line without a known kind or transport is not valid SDP.
    if (!kind || !transport) continue;
    RtspAppendf(&out, "m=%s ", kind);
    // The count is written only when set: port 5000 with a count of 2 gives "5000/2", with 0 just
    // "5000".
    if (m.portCount)
      RtspAppendf(&out, "%d/%d ", int(m.port), int(m.portCount));
    else
      RtspAppendf(&out, "%d ", int(m.port));
    out += transport;
    for (const SdpFormat& f : m.formats) RtspAppendf(&out, " %d", f.payloadType);
    out += "\r\n";
    WriteBandwidths(&out, m.bandwidths);
    for (const SdpFormat& f : m.formats) {
      // Payload types 96 to 127 are dynamic and mean nothing to a receiver without an rtpmap line;
      // lower ones, such as 33, are listed in the m= line only.
      if (f.payloadType < 96 || f.payloadType > 127) continue;
      std::string encoding = Text(f.encoding);
      if (!encoding.empty()) RtspAppendf(&out, "a=rtpmap:%d %s\r\n", f.payloadType, encoding.c_str());
    }
    std::string mediaControl = Text(m.control);
    if (!mediaControl.empty()) RtspAppendf(&out, "a=control:%s\r\n", mediaControl.c_str());
    for (const SdpMediaAttribute& a : m.attributes) {
      std::string attrName = Text(a.name), value = Text(a.value);
      if (attrName.empty()) continue;
      if (!value.empty())
        RtspAppendf(&out, "a=%s:%s\r\n", attrName.c_str(), value.c_str());
      else
        RtspAppendf(&out, "a=%s\r\n", attrName.c_str());
    }
  }
  return out;
}

}  // namespace velkhttpsink
