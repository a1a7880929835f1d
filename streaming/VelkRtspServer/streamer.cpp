// Streamers: two unit rings filled by the pushing thread, a reader thread
// per ring that packetises each unit and queues its packets on the track's
// sender, and the adding and removing of tracks.
#include <atomic>
#include <cstring>
#include <new>

#include "rtsp_internal.h"
#include "velk_rand.h"

namespace velkrtsp {

namespace {

constexpr size_t kMaxName = 1024;
std::atomic<uint64_t> g_next_serial{1};

// Each packet gets one reference for every group of the sender and goes
// on its queue.
// A group whose queue was empty may be asleep on it: it is woken.
void QueuePacket(RtpSender* sender, RtpPacket* packet) {
  CAutoLock groups(&sender->groups_mutex);
  for (auto& group : sender->groups) {
    packet->AddRef();
    bool was_empty;
    {
      CAutoLock queue(&group->queue_mutex);
      was_empty = group->queue_head == group->queue.size();
      group->queue.push_back(packet);
    }
    if (was_empty) group->queued.Signal();
  }
}

// One unit through its track. False when the track has no packetiser or
// no sender: the reader then ends.
bool DeliverUnit(RtspStreamer* s, int payload, const uint8_t* data, size_t length, uint32_t timestamp_ms) {
  CAutoLock track(&s->track_mutex);
  RtpPacketizer* packetizer = nullptr;
  {
    CAutoLock lock(&s->packetizers_mutex);
    for (auto& p : s->packetizers)
      if (p->payload() == payload) packetizer = p.get();
  }
  RtpSender* sender = nullptr;
  {
    CAutoLock lock(&s->senders_mutex);
    for (auto& x : s->senders)
      if (x->payload == payload) sender = x.get();
  }
  if (packetizer == nullptr || sender == nullptr) return false;
  if (!packetizer->Packetize(data, length, timestamp_ms)) return true;
  try {
    while (RtpPacket* packet = packetizer->Next()) {
      QueuePacket(sender, packet);
      packet->Release();
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: the rest of this unit is lost; drain what is left.
    try {
      while (RtpPacket* packet = packetizer->Next()) packet->Release();
    } catch (const std::bad_alloc&) {
    }
  }
  return true;
}

// Sleeps until the pushing thread signals a unit; a signal that came
// before the ring was looked at ends the sleep at once.
void ReaderLoop(RtspStreamer* s, UnitRing* ring, const Wakeup* pushed, CWorkerThread* worker) {
  std::vector<uint8_t> unit;
  uint8_t header[UnitRing::kHeader];
  while (worker->Running()) {
    if (ring->Used() < UnitRing::kHeader) {
      WaitFor(*worker, *pushed, INFINITE);
      continue;
    }
    ring->Peek(header, sizeof header);
    if (header[0] != 'U') return;
    const int payload = header[1] << 8 | header[2];
    const uint32_t timestamp = uint32_t(header[3]) << 24 | uint32_t(header[4]) << 16 | uint32_t(header[5]) << 8 | header[6];
    const uint32_t length = uint32_t(header[8]) << 24 | uint32_t(header[9]) << 16 | uint32_t(header[10]) << 8 | header[11];
    // The writer publishes a header with its unit, but wait for the whole
    // unit all the same.
    while (ring->Used() < UnitRing::kHeader + uint64_t(length))
      if (!WaitFor(*worker, *pushed, INFINITE)) return;
    ring->Skip(UnitRing::kHeader);
    try {
      unit.resize(length);
    } catch (const std::bad_alloc&) {
      return;
    }
    if (length) ring->Peek(unit.data(), length);
    ring->Skip(length);
    if (!DeliverUnit(s, payload, unit.data(), length, timestamp)) return;
  }
}

bool StartReader(RtspStreamer* s, UnitRing* ring, Wakeup* pushed, CWorkerThread* worker) {
  if (!ring->Allocate()) return false;
  pushed->Open();
  return worker->Start([s, ring, pushed, worker] { ReaderLoop(s, ring, pushed, worker); });
}

// Stops a sender's group threads; its groups, clients and packets go with it.
void DestroySender(std::unique_ptr<RtpSender> sender) {
  if (!sender) return;
  std::vector<std::unique_ptr<RtpSendGroup>> groups;
  {
    CAutoLock lock(&sender->groups_mutex);
    groups.swap(sender->groups);
  }
  for (auto& g : groups) g->worker.Stop();
  groups.clear();
}

}  // namespace

// Builds the fixed 12-byte RTP header in network byte order. size counts that header too, so it
// must be at least 12; the bytes after it are left zero for the caller to fill.
RtpPacket* MakeRtpPacket(int payload, bool marker, uint16_t sequence, uint32_t rtp_timestamp, uint32_t ssrc,
                         size_t size, uint32_t timestamp_ms, int key) {
  auto* p = new RtpPacket;
  try {
    p->data.resize(size);
  } catch (...) {
    delete p;
    throw;
  }
  uint8_t* d = p->data.data();
  // RTP version 2 in the top two bits, with no padding, no extension and no contributing sources.
  d[0] = 0x80;
  // The marker is the top bit above the 7-bit payload type: payload 96 with the marker set gives
  // 0xE0.
  d[1] = uint8_t((payload & 0x7F) | (marker ? 0x80 : 0));
  d[2] = uint8_t(sequence >> 8);
  d[3] = uint8_t(sequence);
  d[4] = uint8_t(rtp_timestamp >> 24);
  d[5] = uint8_t(rtp_timestamp >> 16);
  d[6] = uint8_t(rtp_timestamp >> 8);
  d[7] = uint8_t(rtp_timestamp);
  d[8] = uint8_t(ssrc >> 24);
  d[9] = uint8_t(ssrc >> 16);
  d[10] = uint8_t(ssrc >> 8);
  d[11] = uint8_t(ssrc);
  p->key = key;
  p->timestamp_ms = timestamp_ms;
  p->sequence = sequence;
  p->rtp_timestamp = rtp_timestamp;
  return p;
}

RtspStreamer* VelkRtspStreamerCreate(RtspServer* server, const char* name) {
  if (server == nullptr || name == nullptr || strlen(name) > kMaxName) return nullptr;
  {
    CAutoLock lock(&server->streamers_mutex);
    for (auto& s : server->streamers) {
      if (s && s->name == name) {
        Print("%s, The Uri is existed !!!\n", "VelkRtspStreamerCreate");
        return nullptr;
      }
    }
  }
  std::unique_ptr<RtspStreamer> s(new (std::nothrow) RtspStreamer);
  if (!s) return nullptr;
  try {
    s->server = server;
    s->name = name;
    s->serial = g_next_serial.fetch_add(1);
    s->description = std::make_unique<MediaDescription>(s->name);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  s->created = NowSeconds();
  if (!StartReader(s.get(), &s->ring96, &s->pushed96, &s->reader96) ||
      !StartReader(s.get(), &s->ring97, &s->pushed97, &s->reader97)) {
    DestroyStreamer(std::move(s));
    return nullptr;
  }
  return s.release();
}

void DestroyStreamer(std::unique_ptr<RtspStreamer> s) {
  if (!s) return;
  s->reader96.Stop();
  s->reader97.Stop();
  std::vector<std::unique_ptr<RtpSender>> senders;
  {
    CAutoLock lock(&s->senders_mutex);
    senders.swap(s->senders);
  }
  for (auto& sender : senders) DestroySender(std::move(sender));
  {
    CAutoLock lock(&s->packetizers_mutex);
    s->packetizers.clear();
  }
  s.reset();
}

int AddTrack(RtspStreamer* s, int kind, int* payload, const VLQ_RTSP_PAYLOAD_INFO* info) {
  if (s == nullptr || payload == nullptr || info == nullptr) return VLQ_RTSP_EC_INVALID_PARAM;
  // Serialises the numbering, and the reader sees the track's packetiser
  // and sender appear together.
  CAutoLock track(&s->track_mutex);
  // The number is used up even when a later step fails.
  const int number = s->last_payload == 0 ? 96 : s->last_payload + 1;
  s->last_payload = number;
  *payload = number;
  Print("Payload Id: %d\n", number);
  uint32_t ssrc = 0;
  for (int i = 0; i < 4; ++i) ssrc |= uint32_t(rand() % 256) << (8 * i);
  Print("SSRC: %x\n", ssrc);
  if (kind != VLQ_RTSP_MEDIA_AUDIO && kind != VLQ_RTSP_MEDIA_VIDEO) return VLQ_RTSP_EC_FAILED;
  VLQ_RTSP_PAYLOAD_INFO copy{};
  copy.dwBandwidth = info->dwBandwidth;
  if (kind == VLQ_RTSP_MEDIA_AUDIO) {
    copy.dwClockRate = info->dwClockRate;
    copy.dwAudioChannels = info->dwAudioChannels;
  }
  try {
    s->description->AddTrack(kind, number, copy);
    MediaDescription* description = s->description.get();
    ParamCallback params = [description](int p, int what, const uint8_t* data, size_t length) {
      description->Update(p, what, data, length);
    };
    std::unique_ptr<RtpPacketizer> packetizer = kind == VLQ_RTSP_MEDIA_VIDEO
                                                    ? MakeH264Packetizer(number, ssrc, std::move(params))
                                                    : MakeAacPacketizer(number, ssrc, std::move(params));
    {
      CAutoLock lock(&s->packetizers_mutex);
      s->packetizers.push_back(std::move(packetizer));
    }
    auto sender = std::make_unique<RtpSender>();
    sender->streamer = s;
    sender->payload = number;
    RtpSender* raw = sender.get();
    {
      CAutoLock lock(&s->senders_mutex);
      s->senders.push_back(std::move(sender));
      CAutoLock groups(&raw->groups_mutex);
      raw->groups.push_back(std::make_unique<RtpSendGroup>());
      raw->groups.back()->sender = raw;
      StartSendGroup(raw->groups.back().get());
    }
  } catch (const std::bad_alloc&) {
    return VLQ_RTSP_EC_FAILED;
  }
  return VLQ_RTSP_EC_SUCCESS;
}

void RemoveTrack(RtspStreamer* s, int payload) {
  if (s == nullptr) return;
  CAutoLock track(&s->track_mutex);
  s->description->RemoveTrack(payload);
  std::unique_ptr<RtpPacketizer> packetizer;
  {
    CAutoLock lock(&s->packetizers_mutex);
    for (auto it = s->packetizers.begin(); it != s->packetizers.end(); ++it) {
      if ((*it)->payload() == payload) {
        packetizer = std::move(*it);
        s->packetizers.erase(it);
        break;
      }
    }
  }
  std::unique_ptr<RtpSender> sender;
  {
    CAutoLock lock(&s->senders_mutex);
    for (auto it = s->senders.begin(); it != s->senders.end(); ++it) {
      if ((*it)->payload == payload) {
        sender = std::move(*it);
        s->senders.erase(it);
        break;
      }
    }
  }
  DestroySender(std::move(sender));
}

// Copies the unit into its payload's ring and returns without waiting for delivery. A unit that
// does not fit is dropped, as is any payload other than 96 or 97. Each ring takes no lock and
// allows one writer, so two threads must not push the same payload at once.
void PushUnit(RtspStreamer* s, int payload, const uint8_t* data, uint32_t length, uint32_t timestamp_ms) {
  if (s == nullptr || (data == nullptr && length != 0)) return;
  if (payload == 96) {
    // Signalled after Push has published the unit, so a woken reader finds it.
    if (s->ring96.Push(payload, data, length, timestamp_ms)) s->pushed96.Signal();
  } else if (payload == 97) {
    if (s->ring97.Push(payload, data, length, timestamp_ms)) s->pushed97.Signal();
  }
}

bool StreamerSsrc(RtspStreamer* s, int payload, uint32_t* ssrc) {
  if (s == nullptr || ssrc == nullptr) return false;
  CAutoLock lock(&s->packetizers_mutex);
  for (auto& p : s->packetizers) {
    if (p->payload() == payload) {
      *ssrc = p->ssrc();
      return true;
    }
  }
  return false;
}

}  // namespace velkrtsp
