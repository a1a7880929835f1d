/*
 * Handles AMF commands in both directions. For a received one, Parse turns the body into texts and
 * a kind, OnReceived acts on it and WriteReply answers by kind; they have to run in that order,
 * since the play reply depends on the streamFound and mediaStatus that OnReceived leaves. In the
 * other direction WriteMessage builds a command of this side from fields the caller has set.
 * Replies go out as single chunks of up to 4096 bytes, while commands from WriteMessage are cut at
 * 128.
 */
#include "rtmp/rtmp_command.h"

#include <climits>
#include <cstdio>

#include "amf/amf.h"

namespace velkhttpsink {

namespace {

using amf::amf0_data_ptr;

amf0_data_ptr Str(const std::string& s) { return boost::make_shared<amf::amf_string>(s); }
amf0_data_ptr Num(double v) { return boost::make_shared<amf::amf_numeric>(v); }
amf0_data_ptr Null() { return boost::make_shared<amf::amf_null>(); }
amf0_data_ptr Bool(bool v) { return boost::make_shared<amf::amf_boolean>(v); }

amf0_data_ptr Obj(std::initializer_list<std::pair<const char*, amf0_data_ptr>> props) {
  auto o = boost::make_shared<amf::amf_object>();
  for (const auto& p : props) o->set_property(p.first, p.second);
  return o;
}

RtmpBytes Body(std::initializer_list<amf0_data_ptr> values) {
  amf::amf_value_list list;
  for (const auto& v : values) list.add(v);
  return list.to_bytes();
}

// A command header: fmt 0, timestamp 0.
class Header : public CRtmpMsg {
 public:
  // Serves only to write a header, so it needs no media info or connection; AppendSingleChunk sets
  // payloadLength.
  Header(uint32_t chunkStream, uint32_t type, uint32_t stream) : CRtmpMsg(nullptr, nullptr) {
    chunkStreamId = chunkStream;
    messageTypeId = type;
    messageStreamId = stream;
  }
};

}  // namespace

// Reads an optional sign and the digits after it and ignores the rest: "12.5" gives 12, "-3" gives
// -3, and text without leading digits gives 0.
int32_t RtmpLeadingInteger(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Clamping at each digit keeps the 64-bit value from overflowing however long the text is; the
    // lowest result is therefore -2147483647.
    if (v > INT32_MAX) v = INT32_MAX;
  }
  return int32_t(negative ? -v : v);
}

CRtmpAmfCommandMsg::~CRtmpAmfCommandMsg() {
  // The packer may be fed by the server until it goes; the media status
  // does not own it.
  if (mediaStatus) mediaStatus->packer = nullptr;
  // mediaStatus belongs to the base class and is destroyed after this body, hence its pointer is
  // cleared before the packer is freed.
  packer_.reset();
}

// Expects the command name first, then the transaction id, the command object and, for play, the
// stream name. Values that are absent leave their fields as they were.
void CRtmpAmfCommandMsg::Parse(const uint8_t* body, uint32_t length) {
  amf::amf_value_list list;
  list.decode(body, length);  // values read before a failure stay
  for (const auto& v : list.values()) valueTexts.push_back(v->to_string());
  if (valueTexts.empty()) {
    kind = RTMP_CMD_OTHER;
    return;
  }
  const std::string& name = valueTexts[0];
  if (name == "connect") {
    kind = RTMP_CMD_CONNECT;
    if (valueTexts.size() >= 3) {
      const std::string& object = valueTexts[2];
      // Walks the object's text line by line. For a first line "app : live", end is 10 and key 0,
      // so 10 - 0 - 6 = 4 characters, "live", are taken. A match beyond end belongs to a later
      // line and waits for its turn.
      for (size_t at = 0; at < object.size();) {
        size_t end = object.find('\n', at);
        if (end == std::string::npos) end = object.size();
        const size_t key = object.find("app : ", at);
        if (key != std::string::npos && key < end) {
          appName = object.substr(key + 6, end - key - 6);
          break;
        }
        at = end + 1;
      }
    }
  } else if (name == "createStream") {
    kind = RTMP_CMD_CREATE_STREAM;
  } else if (name == "play") {
    kind = RTMP_CMD_PLAY;
    if (valueTexts.size() >= 4) streamName = valueTexts[3];
  } else if (name == "closeStream") {
    kind = RTMP_CMD_CLOSE_STREAM;
  } else {
    kind = RTMP_CMD_OTHER;
  }
  if (valueTexts.size() >= 2) transactionId = RtmpLeadingInteger(valueTexts[1]);
}

void CRtmpAmfCommandMsg::OnReceived(CNetworkEventNotify* sink) {
  if (kind == RTMP_CMD_CLOSE_STREAM) {
    closeRequested = true;
    return;
  }
  if (kind != RTMP_CMD_PLAY || !mediaInfo) return;
  // Application live and stream cam give /live/cam. Parse fills appName only from connect, so for
  // a play message it has to be set before this call.
  const std::string path8 = "/" + appName + "/" + streamName;
  std::u16string path;
  path.reserve(path8.size());
  // Each byte becomes one code unit. Going through unsigned char keeps byte 0xE9 at 0x00E9; a
  // signed char would widen it to 0xFFE9.
  for (unsigned char ch : path8) path.push_back(char16_t(ch));
  if (!mediaInfo->HasStream(path)) return;
  if (!mediaStatus) {
    CMediaStatus* status = nullptr;
    const bool ok = mediaInfo->TranslateRtmpPlay(connection, path, &status);
    // Status and packer each get an owner before ok is looked at, so a failed call that still
    // returned them leaks neither. The status later gets back only a borrowed pointer to the
    // packer.
    std::unique_ptr<CMediaStatus> held(status);
    if (held) {
      packer_.reset(held->packer);
      held->packer = nullptr;
    }
    if (!ok) {
      packer_.reset();
      return;
    }
    mediaStatus = std::move(held);
  }
  if (!mediaStatus || !packer_) return;
  mediaStatus->packer = packer_.get();
  if (sink && sink->AttachRtmpClient(connection, path, mediaStatus.get(), packer_.get())) {
    streamFound = true;
  } else {
    // Refused: packer and media status go.
    mediaStatus->packer = nullptr;
    packer_.reset();
    mediaStatus.reset();
  }
}

bool CRtmpAmfCommandMsg::IsComplete(uint32_t available) const {
  if (kind == RTMP_CMD_CONNECT) return payloadLength <= 128 || available >= GetWireSize();
  return available >= payloadLength;
}

bool CRtmpAmfCommandMsg::WriteReply(RtmpBytes* out) {
  switch (kind) {
    case RTMP_CMD_CONNECT: {
      // The chunk size is announced before the result, whose body is longer than the default 128
      // bytes and goes out as one chunk; the other way round, the client would look for
      // continuation bytes inside it.
      CRtmpWndAckSizeMsg(nullptr, nullptr, RTMP_WINDOW_ACK_SIZE).WriteMessage(out);
      CRtmpSetPeerBandwidthMsg(nullptr, nullptr, RTMP_PEER_BANDWIDTH, RTMP_PEER_BANDWIDTH_LIMIT).WriteMessage(out);
      CRtmpUserControlMsg(nullptr, nullptr, RTMP_EVENT_STREAM_BEGIN, 0).WriteMessage(out);
      CRtmpSetChunkSizeMsg(nullptr, nullptr, RTMP_OUT_CHUNK_SIZE).WriteMessage(out);
      auto data = boost::make_shared<amf::amf_ecma_array>();
      data->set_property("version", Str("3,5,5,2004"));
      const RtmpBytes body =
          Body({Str("_result"), Num(1),
                Obj({{"fmsVer", Str("FMS/3,5,5,2004")}, {"capabilities", Num(31)}, {"mode", Num(1)}}),
                Obj({{"level", Str("status")},
                     {"code", Str("NetConnection.Connect.Success")},
                     {"description", Str("Connection succeeded.")},
                     {"data", data},
                     {"objectEncoding", Num(3)}})});
      return Header(3, RTMP_MSG_AMF0_COMMAND, 0).AppendSingleChunk(out, body);
    }
    case RTMP_CMD_CREATE_STREAM: {
      // Answered in the request's own message type.
      const bool amf3 = messageTypeId == RTMP_MSG_AMF3_COMMAND;
      RtmpBytes body;
      // An AMF3 command message starts with a zero byte ahead of its AMF0 values.
      if (amf3) body.push_back(0);
      // The request's transaction id is echoed so the client can match the answer. The last value
      // is the new stream's id, fixed at 1, which the play reply uses as its message stream.
      const RtmpBytes values = Body({Str("_result"), Num(transactionId), Null(), Num(1)});
      body.insert(body.end(), values.begin(), values.end());
      return Header(3, amf3 ? RTMP_MSG_AMF3_COMMAND : RTMP_MSG_AMF0_COMMAND, 0).AppendSingleChunk(out, body);
    }
    case RTMP_CMD_PLAY:
      return WritePlayReply(out);
    default:
      return true;
  }
}

// Returns false when a body built from the stream name or the description passes 4096 bytes;
// messages already appended then stay in out. A stream that was not found is a normal reply and
// returns true.
bool CRtmpAmfCommandMsg::WritePlayReply(RtmpBytes* out) {
  auto status = [this](const char* level, const char* code, const std::string& description) {
    return Body({Str("onStatus"), Num(0), Null(),
                 Obj({{"level", Str(level)},
                      {"code", Str(code)},
                      {"description", Str(description)},
                      {"details", Str(streamName)}})});
  };
  if (!streamFound) {
    return Header(5, RTMP_MSG_AMF0_COMMAND, 1)
        .AppendSingleChunk(out, status("error", "NetStream.Play.StreamNotFound",
                                       "Failed to play " + streamName + "; stream not found."));
  }
  CRtmpUserControlMsg(nullptr, nullptr, RTMP_EVENT_STREAM_BEGIN, 1).WriteMessage(out);
  if (!Header(5, RTMP_MSG_AMF0_COMMAND, 1)
           .AppendSingleChunk(out,
                              status("status", "NetStream.Play.Reset", "Playing and resetting " + streamName + ".")))
    return false;
  if (!Header(5, RTMP_MSG_AMF0_COMMAND, 1)
           .AppendSingleChunk(out, status("status", "NetStream.Play.Start", "Started playing " + streamName + ".")))
    return false;
  // The result can be ignored: the body is fixed and far below the chunk size.
  Header(5, RTMP_MSG_AMF0_COMMAND, 1)
      .AppendSingleChunk(out, Body({Str("|RtmpSampleAccess"), Bool(false), Bool(false)}));
  CRtmpSetChunkSizeMsg(nullptr, nullptr, RTMP_OUT_CHUNK_SIZE).WriteMessage(out);
  CRtmpAmfDataMsg(nullptr, nullptr, 1).WriteMessage(out);
  CRtmpUserControlMsg(nullptr, nullptr, RTMP_EVENT_BUFFER_READY, 1).WriteMessage(out);
  if (mediaStatus) {
    RtmpStreamDescription none;
    // A status of another type leaves rtmp null, and the metadata then carries the default
    // description under the same property names.
    const auto* rtmp = dynamic_cast<const CRtmpMediaStatus*>(mediaStatus.get());
    const RtmpStreamDescription& d = rtmp ? rtmp->description : none;
    auto meta = boost::make_shared<amf::amf_object>();
    meta->set_property("author", Str(d.author));
    meta->set_property("copyright", Str(d.copyright));
    meta->set_property("description", Str(d.description));
    meta->set_property("keywords", Str(d.keywords));
    meta->set_property("rating", Str(d.rating));
    meta->set_property("title", Str(d.title));
    meta->set_property("presetname", Str(d.presetname));
    meta->set_property("creationdate", Str(d.creationdate));
    meta->set_property("videodevice", Str(d.videodevice));
    meta->set_property("framerate", Num(d.framerate));
    meta->set_property("width", Num(d.width));
    meta->set_property("height", Num(d.height));
    meta->set_property("videocodecid", Str(d.videocodecid));
    meta->set_property("videodatarate", Num(d.videodatarate));
    meta->set_property("avclevel", Num(d.avclevel));
    meta->set_property("avcprofile", Num(d.avcprofile));
    meta->set_property("videokeyframe_frequency", Num(d.videokeyframe_frequency));
    meta->set_property("audiodevice", Str(""));
    meta->set_property("audiosamplerate", Num(d.audiosamplerate));
    meta->set_property("audiochannels", Num(d.audiochannels));
    meta->set_property("audioinputvolume", Num(d.audioinputvolume));
    meta->set_property("audiocodecid", Str(d.audiocodecid));
    if (!Header(5, RTMP_MSG_AMF0_DATA, 1).AppendSingleChunk(out, Body({Str("onMetaData"), meta}))) return false;
  }
  return true;
}

bool CRtmpAmfCommandMsg::WriteMessage(RtmpBytes* out) {
  RtmpBytes body;
  uint32_t chunkStream = 3, stream = 0;
  switch (kind) {
    case RTMP_CMD_CONNECT: {
      // app carries the login text in every mode but RTMP_AUTH_NONE, while the URL carries it only
      // in RTMP_AUTH_RESPONSE and the plain name otherwise.
      const std::string app =
          authMode == RTMP_AUTH_NONE ? appName : RtmpLoginAppText(appName, authMode, login, clientChallenge);
      const std::string urlApp = authMode == RTMP_AUTH_RESPONSE ? app : appName;
      char port[16];
      std::snprintf(port, sizeof port, "%d", serverPort);
      const std::string url = "rtmp://" + serverHost + ":" + port + "/" + urlApp;
      auto o = boost::make_shared<amf::amf_object>();
      o->set_property("app", Str(app));
      o->set_property("tcUrl", Str(url));
      o->set_property("type", Str("nonprivate"));
      o->set_property("flashVer",
                      Str(prefixMode ? "UstreamCompatible_VelkoraMorvo1.0.0" : "FMLE/3.0 (compatible; FMSc/1.0)"));
      o->set_property("swfUrl", Str(url));
      if (prefixMode) {
        o->set_property("application", Str("broadcaster"));
        o->set_property("rpin", Str("0.462738195073618240957316824093"));
        o->set_property("deviceType", Str("camcorder"));
        // In prefix mode a second object follows the command object and holds the stream name
        // prefix.
        body = Body({Str("connect"), Num(transactionId), o, Obj({{"streamNamePrefix", Str(streamNamePrefix)}})});
      } else {
        body = Body({Str("connect"), Num(transactionId), o});
      }
      break;
    }
    case RTMP_CMD_RELEASE_STREAM:
      body = Body({Str("releaseStream"), Num(transactionId), Null(), Str(streamName)});
      break;
    case RTMP_CMD_FC_PUBLISH:
      body = Body({Str("FCPublish"), Num(transactionId), Null(), Str(streamName)});
      break;
    case RTMP_CMD_CREATE_STREAM:
      body = Body({Str("createStream"), Num(transactionId), Null()});
      break;
    case RTMP_CMD_PUBLISH:
      body = Body({Str("publish"), Num(transactionId), Null(), Str(streamName), Str("live")});
      // publish concerns a created stream and goes on message stream 1 with its own chunk stream;
      // the other commands use message stream 0.
      chunkStream = 4;
      stream = 1;
      break;
    case RTMP_CMD_START_PUBLISH:
      body = Body({Str("startPublish"), Num(transactionId), Null()});
      break;
    default:
      // Kinds with no outgoing form append nothing, which counts as success.
      return true;
  }
  fmt = 0;
  timestamp = 0;
  chunkStreamId = chunkStream;
  messageTypeId = RTMP_MSG_AMF0_COMMAND;
  messageStreamId = stream;
  // Cut at 128, the size a receiver assumes until a Set Chunk Size tells it otherwise. A 300-byte
  // connect thus gets two continuation bytes.
  AppendChunked(out, body, RTMP_DEFAULT_CHUNK_SIZE);
  return true;
}

// Chunk stream 5 and message stream 1 match the status messages of the play reply. The argument
// selects the body: only 1 has one, and other values append nothing and still succeed.
CRtmpAmfDataMsg::CRtmpAmfDataMsg(CMediaInfo* mi, CNetworkInfo* c, uint32_t what) : CRtmpMsg(mi, c) {
  chunkStreamId = 5;
  messageTypeId = RTMP_MSG_AMF0_DATA;
  messageStreamId = 1;
  value = what;
}

bool CRtmpAmfDataMsg::WriteMessage(RtmpBytes* out) {
  if (value != 1) return true;
  return AppendSingleChunk(out, Body({Str("onStatus"), Obj({{"code", Str("NetStream.Data.Start")}})}));
}

}  // namespace velkhttpsink
