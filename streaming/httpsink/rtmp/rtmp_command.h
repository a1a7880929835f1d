// RTMP command messages (AMF0 value lists in message type 20, or 17 with a
// leading AMF3 format byte) and the one data message the server sends: the
// parsed form of a received command, the server's replies and the publish
// client's commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtmp/rtmp_chunk.h"
#include "rtmp/rtmp_login.h"

namespace velkhttpsink {

using RtmpCommandKind = int32_t;
constexpr RtmpCommandKind RTMP_CMD_OTHER = 0;
constexpr RtmpCommandKind RTMP_CMD_CONNECT = 1;
constexpr RtmpCommandKind RTMP_CMD_CREATE_STREAM = 2;
constexpr RtmpCommandKind RTMP_CMD_PLAY = 3;
constexpr RtmpCommandKind RTMP_CMD_CLOSE_STREAM = 4;
constexpr RtmpCommandKind RTMP_CMD_RELEASE_STREAM = 5;
constexpr RtmpCommandKind RTMP_CMD_FC_PUBLISH = 6;
constexpr RtmpCommandKind RTMP_CMD_PUBLISH = 7;
constexpr RtmpCommandKind RTMP_CMD_START_PUBLISH = 9;

// What the RTMP side reads from a play's media status.
struct RtmpStreamDescription {
  std::string author, copyright, description, keywords, rating, title, presetname, creationdate, videodevice;
  double framerate = 0;
  int32_t width = 0, height = 0;
  std::string videocodecid;
  int32_t videodatarate = 0, avclevel = 0, avcprofile = 0, videokeyframe_frequency = 0;
  int32_t audiosamplerate = 0, audiochannels = 0, audioinputvolume = 0;
  std::string audiocodecid;
};

// The media status a translator gives for an RTMP play: the packer (in the
// base) and the stream's description for onMetaData.
class CRtmpMediaStatus : public CMediaStatus {
 public:
  RtmpStreamDescription description;
};

class CRtmpAmfCommandMsg : public CRtmpMsg {
 public:
  CRtmpAmfCommandMsg(CMediaInfo* mi, CNetworkInfo* c) : CRtmpMsg(mi, c) {}
  ~CRtmpAmfCommandMsg() override;

  // Fills the command from its joined body (the AMF3 format byte already
  // skipped).
  void Parse(const uint8_t* body, uint32_t length);
  // play: looks the stream up and attaches it; closeStream: marks close.
  void OnReceived(CNetworkEventNotify* sink) override;
  // Server replies by kind. False when a reply body would pass the 4096-byte
  // chunk it is written in.
  bool WriteReply(RtmpBytes* out) override;
  // Client commands by kind, cut into 128-byte chunks.
  bool WriteMessage(RtmpBytes* out) override;
  bool IsComplete(uint32_t available) const override;
  uint32_t GetWireSize() const override { return RtmpWireSize(payloadLength, RTMP_DEFAULT_CHUNK_SIZE); }

  // The packer of the attached stream (null when none is attached).
  CMediaDataContent* Packer() const { return packer_.get(); }

  RtmpCommandKind kind = RTMP_CMD_OTHER;
  std::string serverHost;
  int32_t serverPort = 0;
  std::string streamName;
  std::string appName;
  std::vector<std::string> valueTexts;
  bool streamFound = false;
  int32_t transactionId = 0;
  bool prefixMode = false;
  std::string streamNamePrefix;
  int32_t authMode = RTMP_AUTH_NONE;
  RtmpLoginFields login;
  // The login's client challenge for mode 2 (empty: a fresh one).
  std::string clientChallenge;

 private:
  bool WritePlayReply(RtmpBytes* out);
  std::unique_ptr<CMediaDataContent> packer_;
};

// The data message the server sends after play: value 1 is
// NetStream.Data.Start.
class CRtmpAmfDataMsg : public CRtmpMsg {
 public:
  CRtmpAmfDataMsg(CMediaInfo* mi, CNetworkInfo* c, uint32_t what);
  bool WriteMessage(RtmpBytes* out) override;
  bool IsComplete(uint32_t) const override { return true; }
};

// The leading decimal integer of a text ("2", "1.5" gives 1); 0 for none.
int32_t RtmpLeadingInteger(const std::string& text);

}  // namespace velkhttpsink
