// The stream's description: track parameters found in the pushed stream,
// readiness, and the SDP text of a DESCRIBE reply.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "rtsp_internal.h"
#include "velk_rand.h"

namespace velkrtsp {

// Keeps the track parameters that the packetizers report and prints them as SDP. Tracks enter
// through AddTrack and gain their parameters through Update; both, like RemoveTrack, end in
// Settle, which keeps an event signaled while no track lacks parameters. Ready and Incomplete
// answer the same question by polling, and BuildSdp formats the current state. The public methods
// that touch tracks or addresses take mutex_, so packetizer callbacks and DESCRIBE replies may run
// on different threads.
std::string Base64(const uint8_t* data, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=". The bytes 67 42 make
  // v = 0x674200, whose six-bit groups 25, 52 and 8 print as "Z0I=".
  if (i < length) {
    const bool two = i + 1 < length;
    const uint32_t v = uint32_t(data[i]) << 16 | (two ? uint32_t(data[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// Any kind other than audio is held to the video rule and needs both sps and pps. Clock rate and
// channel count don't count, as AddTrack already supplies values for them.
bool HasParameters(const TrackParams& t) {
  return t.kind == VLQ_RTSP_MEDIA_AUDIO ? !t.config.empty() : !t.sps.empty() && !t.pps.empty();
}

}  // namespace

MediaDescription::MediaDescription(std::string name) : name_(std::move(name)) {
  // Manual reset, so one signal releases every waiter, and signaled at first because an empty
  // track list has nothing to wait for.
  settled_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

MediaDescription::~MediaDescription() {
  if (!settled_) return;
  SetEvent(settled_);  // wakes those that wait for it
  CloseHandle(settled_);
}

// The caller owns the returned handle and must close it. Being a duplicate, it stays valid after
// the destructor closes settled_. The result is null when the event was never created or the
// duplication fails.
HANDLE MediaDescription::SettledEvent() const {
  HANDLE copy = nullptr;
  if (settled_) DuplicateHandle(GetCurrentProcess(), settled_, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS);
  return copy;
}

// Runs with mutex_ already held by the caller. One track without parameters is enough to reset the
// event; an empty list sets it.
void MediaDescription::Settle() {
  if (!settled_) return;
  for (const auto& t : tracks_) {
    if (!HasParameters(t)) {
      ResetEvent(settled_);
      return;
    }
  }
  SetEvent(settled_);
}

void MediaDescription::AddTrack(int kind, int payload, const VLQ_RTSP_PAYLOAD_INFO& info) {
  TrackParams t;
  t.kind = kind;
  t.payload = payload;
  t.info = info;
  CAutoLock lock(&mutex_);
  tracks_.push_back(std::move(t));
  Settle();
}

void MediaDescription::RemoveTrack(int payload) {
  CAutoLock lock(&mutex_);
  for (auto it = tracks_.begin(); it != tracks_.end(); ++it) {
    if (it->payload == payload) {
      tracks_.erase(it);
      break;
    }
  }
  // Removing the one track that still lacked parameters can complete the description, so the event
  // is worked out again here too.
  Settle();
}

namespace {

// A decimal text of at most 10 digits; -1 when it is none.
long DecimalText(const uint8_t* data, size_t length) {
  // Signs, blanks and empty text all give -1. The length bounds the loop because the packetizers
  // pass their digits without a terminating null.
  if (length == 0 || length > 10) return -1;
  long v = 0;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] < '0' || data[i] > '9') return -1;
    v = v * 10 + (data[i] - '0');
  }
  return v;
}

}  // namespace

void MediaDescription::Update(int payload, int what, const uint8_t* data, size_t length) {
  if (data == nullptr && length != 0) return;
  CAutoLock lock(&mutex_);
  TrackParams* t = nullptr;
  for (auto& track : tracks_)
    if (track.payload == payload) t = &track;
  if (t == nullptr) return;
  char text[16];
  switch (what) {
    case kParamAacConfig:
      if (length < 2) return;
      // The AAC packetizer's two config bytes become four hex digits: rate index 3 (48000) with 2
      // channels is 0x1000 | 0x180 | 0x10, printed as "1190".
      snprintf(text, sizeof text, "%02X%02X", data[0], data[1]);
      t->config = text;
      break;
    case kParamSps:
      if (length < 4) return;
      // Byte 0 is the NAL header, so the profile, constraint and level bytes are 1 to 3: an SPS
      // starting 67 42 00 1F gives "42001F". This is why fewer than 4 bytes are refused.
      snprintf(text, sizeof text, "%02X%02X%02X", data[1], data[2], data[3]);
      t->profile_level_id = text;
      t->sps = Base64(data, length);
      break;
    case kParamPps:
      if (length == 0) return;
      t->pps = Base64(data, length);
      break;
    case kParamSampleRate: {
      const long rate = DecimalText(data, length);
      // A rejected value leaves the one given to AddTrack in place. The AAC packetizer sends "0"
      // for a reserved rate index, and it ends here.
      if (rate > 0 && rate <= 0x7FFFFFFF) t->info.dwClockRate = int32_t(rate);
      break;
    }
    case kParamChannels: {
      const long channels = DecimalText(data, length);
      if (channels > 0 && channels <= 0x7FFFFFFF) t->info.dwAudioChannels = int32_t(channels);
      break;
    }
    default:
      break;
  }
  Settle();
}

void MediaDescription::StoreAddresses(const char* server_address, uint16_t server_port, const char* client_address) {
  CAutoLock lock(&mutex_);
  server_address_ = server_address ? std::string(server_address).substr(0, 15) : std::string();
  client_address_ = client_address ? std::string(client_address).substr(0, 17) : std::string();
  server_port_ = server_port;
}

// Without tracks this is false although the event is signaled, so a waiter that wakes still has to
// ask. Incomplete is false then as well: the two are not opposites.
bool MediaDescription::Ready() const {
  CAutoLock lock(&mutex_);
  if (tracks_.empty()) return false;
  for (const auto& t : tracks_)
    if (!HasParameters(t)) return false;
  return true;
}

bool MediaDescription::Incomplete() const {
  CAutoLock lock(&mutex_);
  for (const auto& t : tracks_)
    if (!HasParameters(t)) return true;
  return false;
}

namespace {

void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf only measures and uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    const size_t at = out->size();
    // The extra byte is room for the terminating null vsnprintf writes; the last resize cuts it
    // off again.
    out->resize(at + size_t(n) + 1);
    vsnprintf(&(*out)[at], size_t(n) + 1, format, again);
    out->resize(at + size_t(n));
  }
  va_end(again);
}

}  // namespace

std::string MediaDescription::BuildSdp(const char* server_address, uint16_t server_port) const {
  CAutoLock lock(&mutex_);
  // A null server_address selects the stored address and port as a pair, and the server_port
  // argument is then ignored.
  const std::string address = server_address ? std::string(server_address) : server_address_;
  const uint16_t port = server_address ? server_port : server_port_;

  const time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  char session[64];
  // UTC time to the second plus four random digits. The o= line below uses it as both session id
  // and version.
  snprintf(session, sizeof session, "%04d%02d%02d%02d%02d%02d%04d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour, utc.tm_min, utc.tm_sec, rand() % 10000);

  // The aggregate control URL ends in a slash: the tracks' relative
  // "trackID=N" controls resolve below it (RFC 3986), not beside it.
  std::string url;
  AppendFormat(&url, "rtsp://%s:%d/%s/", address.c_str(), int(port), name_.c_str());

  std::string sdp;
  sdp.reserve(1024);
  AppendFormat(&sdp,
               "v=0\r\no=- %s %s IN IP4 %s\r\ns= Unnamed\r\nc=IN IP4 %s\r\na=control:%s\r\na=recvonly\r\n"
               "a=type:broadcast\r\nt=0 0\r\n",
               session, session, address.c_str(), "0.0.0.0", url.c_str());
  for (const auto& t : tracks_) {
    if (t.kind == VLQ_RTSP_MEDIA_VIDEO) {
      const std::string sprop = t.sps + "," + t.pps;
      // The track id in the control URL is the payload number, not the position in the list. Mode
      // 1 announces the STAP-A and FU-A packets that the H.264 packetizer produces.
      AppendFormat(&sdp,
                   "m=video %d RTP/AVP %d\r\nb=AS:%d\r\na=rtpmap:%d H264/90000\r\na=control:trackID=%d\r\n"
                   "a=fmtp:%d packetization-mode=1;profile-level-id=%s;sprop-parameter-sets=%s;\r\n",
                   0, t.payload, t.info.dwBandwidth, t.payload, t.payload, t.payload, t.profile_level_id.c_str(),
                   sprop.c_str());
    } else if (t.kind == VLQ_RTSP_MEDIA_AUDIO) {
      // sizeLength and indexLength describe the AU header that the AAC packetizer's WriteSection
      // builds, 13 bits of size and 3 of index. Change them only together, or receivers will split
      // the payload wrongly.
      AppendFormat(&sdp,
                   "m=audio %d RTP/AVP %d\r\nb=AS:%d\r\nb=RR:0\r\na=rtpmap:%d mpeg4-generic/%d/%d\r\n"
                   "a=control:trackID=%d\r\na=fmtp:%d streamtype=5;profile-level-id=15;mode=AAC-hbr;config=%s;"
                   "sizeLength=13;indexLength=3;indexDeltaLength=3;Profile=1;\r\n",
                   0, t.payload, t.info.dwBandwidth, t.payload, t.info.dwClockRate, t.info.dwAudioChannels,
                   t.payload, t.payload, t.config.c_str());
    }
  }
  return sdp;
}

}  // namespace velkrtsp
