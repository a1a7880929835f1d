// Doubles of the server behind the RTSP handler: a media info that
// describes one H.264 stream ("/test") with SDP and an event sink that
// makes and plays sessions, both recording their calls; and a driver that
// runs a handler the way a connection does. Header-only: the fuzz harness
// uses them too.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol.h"
#include "rtsp/rtsp_handler.h"
#include "rtsp/rtsp_parser.h"
#include "rtsp/rtsp_types.h"

namespace velkhttpsink::rtsptest {

// Each UTF-16 unit is cut down to one char, which keeps its meaning only for units below 128. The
// paths recorded in the call lists are such text.
inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }  // ASCII here

// A test sets the public fields before it sends a request and reads `calls` and `userAgent`
// afterwards. The RTSP answers hang on the exact path "/test", so any other path drives the
// handler into its 404 branches.
class FakeMedia : public CMediaInfo {
 public:
  bool HasStream(const std::u16string& name) override { return name == u"/test"; }
  bool TranslateOptions(const std::u16string& path, RtspRequestInfo*, RtspResponseInfo*) override {
    // Recorded before the path is judged, so an empty list proves that the handler answered
    // without asking, as the table expects for "OPTIONS *".
    calls.push_back("options " + Narrow(path));
    return path == u"/test";
  }
  int TranslateGet(CNetworkInfo*, const std::u16string&, HttpRequestInfo*, CMediaStatus**) override { return 404; }
  bool TranslateDescribe(CNetworkInfo*, const std::u16string& path, RtspRequestInfo* request,
                         RtspResponseInfo* response, SdpSessionDescription* sdp) override {
    calls.push_back("describe " + Narrow(path));
    // Copied into a string of the double's own, so a test can still compare it after the request
    // has been dealt with.
    if (request && request->userAgent) userAgent = request->userAgent;
    if (path != u"/test") return false;
    if (!serverName.empty()) {
      // A name longer than kServerNameChars is cut there, and copy_n adds no terminator of its
      // own.
      const size_t n = std::min(serverName.size(), RtspResponseInfo::kServerNameChars);
      std::copy_n(serverName.begin(), n, response->serverName);
    }
    sdp->sessionName = u"test";
    sdp->unbounded = 1;
    sdp->control = u"*";
    SdpMedia video;
    video.kind = SDP_MEDIA_VIDEO;
    video.transport = SDP_TRANSPORT_RTP_AVP;
    video.formats.push_back({96, u"H264/90000"});
    // The value repeats the payload type 96 because the attribute is written as "a=fmtp:" followed
    // by this text. ffprobe reads profile-level-id=42C01E back as IDC 42, IOP c0 and level 1e,
    // which its test looks for.
    video.attributes.push_back(
        {u"fmtp", u"96 packetization-mode=1;profile-level-id=42C01E;sprop-parameter-sets=Z0LAHtkDxWhAAAADAEAAAAwDxYuS,aMuMsg=="});
    // A client joins this to the described URL, so its SETUP goes to ".../test/trackID=0".
    video.control = u"trackID=0";
    sdp->media.push_back(video);
    // The digit runs from 1 to 9 and starts over: i = 8 gives trackID=9 and i = 9 gives trackID=1
    // again. The copies are there for length and number, so repeated control names do no harm.
    for (size_t i = 0; i < extraMedia; ++i) {
      SdpMedia m = video;
      m.control = u"trackID=" + std::u16string(1, char16_t(u'1' + i % 9));
      sdp->media.push_back(m);
    }
    return true;
  }
  bool TranslateGetParameter(CNetworkInfo*, const std::u16string&, RtspRequestInfo*,
                             RtspResponseInfo* response) override {
    calls.push_back("get_parameter");
    // The response owns the body from here on. release() leaves the field null, so a second
    // GET_PARAMETER on the same double gets no body unless the test sets a new one.
    if (parameterBody && response) response->body.reset(parameterBody.release());
    return true;
  }
  bool TranslateSetParameter(CNetworkInfo*, const std::u16string&, RtspRequestInfo*, RtspResponseInfo*) override {
    calls.push_back("set_parameter");
    return setParameter;
  }
  int TranslatePost(CNetworkInfo*, const std::u16string&, HttpRequestInfo*, CMediaStatus**) override { return 404; }
  int TranslateWebSocket(CNetworkInfo*, const std::u16string&, HttpRequestInfo*, CMediaStatus**) override {
    return 404;
  }
  int TranslateReserved(CNetworkInfo*, const std::u16string&, HttpRequestInfo*, CMediaStatus**) override { return 404; }
  bool TranslateRtmpPlay(CNetworkInfo*, const std::u16string&, CMediaStatus**) override { return false; }

  std::vector<std::string> calls;
  std::string userAgent;
  std::u16string serverName;
  bool setParameter = false;
  // Copies of the video entry added to the description.
  size_t extraMedia = 0;
  std::unique_ptr<CMediaDataContent> parameterBody;
};

// Sessions "12345678" and up; the first transport is chosen unless
// `chosen` says otherwise; a session plays once PLAY succeeded.
class FakeSessions : public CNetworkEventNotify {
 public:
  bool HasSession(const std::string& session) override {
    calls.push_back("has " + session);
    return std::find(sessions.begin(), sessions.end(), session) != sessions.end();
  }
  bool AttachRtmpClient(CNetworkInfo*, const std::u16string&, CMediaStatus*, CMediaDataContent*) override {
    return false;
  }
  bool AttachHttpClient(int*, CNetworkInfo*, HttpRequestInfo*, CMediaStatus*, CMediaDataContent*) override {
    return false;
  }
  // An empty `session` asks for a new one, whose id is 12345678 plus the number of sessions held:
  // 12345678 for the first, 12345679 for the second. A session that is already named keeps its id
  // and adds nothing to the list, which is how a second track joins.
  bool SetupSession(const std::u16string& path, std::string* session, CNetworkInfo*, RtspRequestInfo*,
                    RtspResponseInfo*, RtspTransportSpec* transports, int count, int* chosenOut) override {
    calls.push_back("setup " + Narrow(path));
    // A refusal comes before anything is written, so neither a session nor a transport is left
    // behind for the response.
    if (!accept || count <= 0) return false;
    // Taken before the server ports are filled in below, so tests see what the client offered and
    // not the answer.
    lastTransports.assign(transports, transports + count);
    if (session->empty()) {
      *session = std::to_string(12345678 + sessions.size());
      sessions.push_back(*session);
    }
    // An index outside the list falls back to entry 0 for the port numbers only. The raw `chosen`
    // is still reported, so chosen = 5 with one transport shows how the handler treats a bad
    // index.
    RtspTransportSpec& t = transports[chosen >= 0 && chosen < count ? chosen : 0];
    // 2 is UDP, the one case here that needs server ports; a TCP answer carries none.
    if (t.lowerTransport == 2) {
      t.serverPort[0] = 6970;
      t.serverPort[1] = 6971;
    }
    *chosenOut = chosen;
    return true;
  }
  // State 2 means playing and 1 anything else, an unknown id included. The handler's PAUSE depends
  // on it: 1 leads to 405 without a call of PauseSession.
  bool GetSessionState(const std::string& session, int32_t* state) override {
    calls.push_back("state " + session);
    *state = std::find(playing.begin(), playing.end(), session) != playing.end() ? 2 : 1;
    return true;
  }
  bool PlaySession(RtspRequestInfo* request, RtspResponseInfo*, RtspRangeValue* range,
                   std::vector<RtpInfoEntry>* rtpInfo, const std::u16string&) override {
    calls.push_back("play");
    // Saved before a default is put in below, so a PLAY without Range is seen as RANGE_NONE.
    lastRange = *range;
    if (!accept) return false;
    // Only the start is set. With the end left absent the reply reads "Range: npt=0.0-"; with
    // fillRange off the unit stays RANGE_NONE and no Range line is written.
    if (range->unit == RANGE_NONE && fillRange) {
      range->unit = RANGE_NPT;
      range->start.seconds = 0;
      range->start.fraction = 0;
    }
    rtpInfo->push_back({u"rtsp://127.0.0.1/test/trackID=0", 1000, 90000});
    if (request && request->session) playing.push_back(request->session);
    return true;
  }
  bool PauseSession(const std::string& session, const RtspRangeValue*) override {
    calls.push_back("pause " + session);
    // A session played twice is listed twice, and this removes every copy, so one PAUSE is enough.
    playing.erase(std::remove(playing.begin(), playing.end(), session), playing.end());
    return true;
  }
  bool TeardownSession(const std::u16string& path, RtspRequestInfo* request) override {
    calls.push_back("teardown " + Narrow(path));
    // HasSession searches this list, so a later request with the same id is answered 454.
    if (request && request->session)
      sessions.erase(std::remove(sessions.begin(), sessions.end(), std::string(request->session)), sessions.end());
    return true;
  }
  bool AttachPostClient(int*, CNetworkInfo*, HttpRequestInfo*, CMediaStatus*, CMediaDataContent*) override {
    return false;
  }
  bool AttachWebSocketClient(int*, CNetworkInfo*, HttpRequestInfo*, CMediaStatus*, CMediaDataContent*) override {
    return false;
  }

  // False turns down SetupSession and PlaySession; the other calls don't look at it.
  bool accept = true;
  bool fillRange = true;
  int chosen = 0;
  std::vector<std::string> sessions;
  std::vector<std::string> playing;
  std::vector<std::string> calls;
  std::vector<RtspTransportSpec> lastTransports;
  RtspRangeValue lastRange;
};

// A body served in pieces of at most `piece` bytes.
class StringBody : public CMediaDataPacker {
 public:
  // The whole length is known at the start and becomes the response's Content-Length. `piece` must
  // be above zero, or Fill would return nothing for a non-empty body and never complete it.
  explicit StringBody(std::string content, size_t piece = 1000) : content_(std::move(content)), piece_(piece) {
    contentType = u"text";
    contentSubtype = u"parameters";
    contentLength = int32_t(content_.size());
  }
  // Gives the smallest of what is left, the room in the buffer and `piece`, and reports completion
  // together with the last bytes. Fourteen bytes in pieces of 5 come as 5, 5 and 4, with
  // `complete` set on the third call. An empty body completes at once with 0.
  uint32_t Fill(uint8_t* buffer, uint32_t capacity, bool* complete) override {
    const size_t n = std::min({content_.size() - at_, size_t(capacity), piece_});
    if (n) std::memcpy(buffer, content_.data() + at_, n);
    at_ += n;
    *complete = at_ == content_.size();
    return uint32_t(n);
  }

 private:
  std::string content_;
  size_t piece_;
  size_t at_ = 0;
};

// Runs a handler as a connection does: feeds each segment, and after a
// segment that completes a request drains OnSend (capacity `capacity`)
// until the response is complete, then any pipelined request. Returns
// everything sent; `closed` tells whether a response asked to close.
struct Driver {
  // The handler is borrowed and must outlive the driver.
  explicit Driver(CRtspHandler* h) : handler(h) {}

  std::string Feed(const std::string& bytes) {
    std::string out;
    bool waiting = false;
    if (!handler->OnReceive(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), nullptr,
                            &waiting)) {
      failed = true;
      return out;
    }
    if (waiting) return out;
    // The bound turns a handler that never runs out of pending input into an ended loop instead of
    // a hung test.
    for (int guard = 0; guard < 1000; ++guard) {
      if (!Drain(&out)) return out;
      if (!handler->HasPendingInput()) break;
      // No new bytes: the call only moves the handler on to a request it already holds.
      if (!handler->OnReceive(nullptr, 0, nullptr, &waiting)) {
        failed = true;
        break;
      }
      if (waiting) break;
    }
    return out;
  }

  // True only when the response is complete and the connection stays open, which is when Feed may
  // go on to the next request.
  bool Drain(std::string* out) {
    std::vector<uint8_t> buffer(capacity);
    for (int guard = 0; guard < 100000; ++guard) {
      bool complete = false, close = false, upgraded = false;
      const uint32_t n = handler->OnSend(buffer.data(), uint32_t(buffer.size()), &complete, &close, &upgraded);
      // Appended before the flags are looked at, because the call that completes a response may
      // also carry its last bytes.
      out->append(reinterpret_cast<const char*>(buffer.data()), n);
      ++sends;
      if (complete) {
        if (close) closed = true;
        return !close;
      }
      if (n == 0) return false;  // nothing more would come here
    }
    return false;
  }

  CRtspHandler* handler;
  uint32_t capacity = 8192;
  bool failed = false;
  bool closed = false;
  int sends = 0;
};

}  // namespace velkhttpsink::rtsptest
