// Sessions and the monitor: expiry, the removal of a session's clients,
// and each stream's send rate and state once a second.
#include <algorithm>
#include <cstring>
#include <new>

#include "rtsp_control.h"

namespace velkrtsp {
namespace {

// Decimal digits from the cryptographic source, without the bias of a
// plain modulo.
void DrawSessionId(char id[kSessionIdLength + 1]) {
  // Bytes of 250 and above are thrown away: 0 to 249 holds each last digit 25 times, while the
  // full range would favour 0 to 5. So 137 gives '7' and 253 gives nothing, which is why one batch
  // of 32 may not suffice and the outer loop draws again.
  size_t n = 0;
  while (n < kSessionIdLength) {
    uint8_t bytes[32];
    RandomBytes(bytes, sizeof bytes);
    for (size_t i = 0; i < sizeof bytes && n < kSessionIdLength; ++i)
      if (bytes[i] < 250) id[n++] = static_cast<char>('0' + bytes[i] % 10);
  }
  id[kSessionIdLength] = 0;
}

}  // namespace

// Registers a session under a fresh id and copies that id out. On false, id is left untouched and
// nothing stays on the list.
bool CreateSession(RtspServer* server, uint32_t peer, uint64_t connection, char id[kSessionIdLength + 1]) {
  std::unique_ptr<RtspSession> session(new (std::nothrow) RtspSession);
  if (!session) return false;
  session->peer = peer;
  session->connection = connection;
  session->timeout = kSessionTimeout;
  session->expiry.store(NowSeconds() + kSessionTimeout);
  // Held from the draw to the push_back, so that two SETUPs cannot both find the same id free.
  CAutoLock lock(&server->sessions_mutex);
  for (bool unique = false; !unique;) {
    DrawSessionId(session->id);
    unique = std::none_of(server->sessions.begin(), server->sessions.end(),
                          [&](const std::unique_ptr<RtspSession>& s) { return strcmp(s->id, session->id) == 0; });
  }
  try {
    server->sessions.push_back(std::move(session));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The id is read back from the list because session is empty after the move; the extra byte is
  // the terminator.
  memcpy(id, server->sessions.back()->id, kSessionIdLength + 1);
  return true;
}

void RefreshSession(RtspServer* server, const char* id) {
  if (!server || !id) return;
  CAutoLock lock(&server->sessions_mutex);
  for (auto& s : server->sessions) {
    if (strcmp(s->id, id) == 0) {
      // Thirty seconds more than the timeout told to the client, so one that refreshes right at
      // its limit is not swept. With a timeout of 60, a refresh at 1000 lasts until 1090.
      s->expiry.store(NowSeconds() + s->timeout + 30);
      return;
    }
  }
}

int64_t SessionExpiry(RtspServer* server, const char* id) {
  CAutoLock lock(&server->sessions_mutex);
  for (auto& s : server->sessions)
    if (strcmp(s->id, id) == 0) return s->expiry.load();
  return -1;
}

// Ownership passes to the caller. As search and erase share one lock, a TEARDOWN and the sweep
// cannot both get the same session and lower its playing counts twice. An unknown id or another
// peer's address gives null.
std::unique_ptr<RtspSession> TakeSession(RtspServer* server, const char* id, uint32_t peer) {
  CAutoLock lock(&server->sessions_mutex);
  for (auto it = server->sessions.begin(); it != server->sessions.end(); ++it) {
    if (strcmp((*it)->id, id) == 0 && (*it)->peer == peer) {
      std::unique_ptr<RtspSession> s = std::move(*it);
      server->sessions.erase(it);
      return s;
    }
  }
  return nullptr;
}

// The caller holds streamers_mutex, as a TEARDOWN does through HandleRtspRequest, and has already
// taken the session off the server's list. Locks nest senders, groups, clients, the order
// HasClient also uses.
void RemoveSessionLocked(RtspServer* server, const RtspSession& session, bool print) {
  const char* kName = "VelkRtspServerRemoveRtpClient";
  for (auto& streamer : server->streamers) {
    if (print) Print("%s, Enter Sender\n", kName);
    {
      CAutoLock senders(&streamer->senders_mutex);
      for (auto& sender : streamer->senders) {
        if (print) Print("%s, Enter SendGroup\n", kName);
        {
          CAutoLock groups(&sender->groups_mutex);
          for (auto& group : sender->groups) {
            if (print) Print("%s, Enter Client\n", kName);
            // Collects the clients so that they are destroyed after clients_mutex is released.
            std::vector<std::unique_ptr<RtpClient>> removed;
            {
              CGiveWayAutoLock clients(&group->clients_mutex);
              auto& list = group->clients;
              for (auto it = list.begin(); it != list.end();) {
                if (strcmp((*it)->session, session.id) == 0) {
                  removed.push_back(std::move(*it));
                  it = list.erase(it);
                } else {
                  ++it;
                }
              }
              ClientsRemoved(group.get());
            }
            removed.clear();  // closes their sockets
            if (print) Print("%s, Leave Client\n", kName);
          }
        }
        if (print) Print("%s, Leave SendGroup\n", kName);
      }
    }
    if (print) Print("%s, Leave Sender\n", kName);
  }
  // The session counted once on each stream it played; streams removed
  // since took their counts with them.
  for (uint64_t serial : session.playing_streams)
    for (auto& streamer : server->streamers)
      if (streamer->serial == serial) streamer->playing.fetch_sub(1, std::memory_order_relaxed);
}

// For callers that do not hold streamers_mutex, such as the sweep.
void VelkRtspServerRemoveRtpClient(RtspServer* server, const RtspSession& session) {
  const char* kName = "VelkRtspServerRemoveRtpClient";
  Print("%s, Enter Streamer\n", kName);
  {
    CAutoLock lock(&server->streamers_mutex);
    RemoveSessionLocked(server, session, true);
  }
  Print("%s, Leave Streamer\n", kName);
}

// Works in two phases because requests take sessions_mutex while holding streamers_mutex; removing
// clients with sessions_mutex still held would reverse that order and could deadlock.
int SweepSessions(RtspServer* server, int64_t now) {
  std::vector<std::unique_ptr<RtspSession>> expired;
  {
    CAutoLock lock(&server->sessions_mutex);
    auto& list = server->sessions;
    for (auto it = list.begin(); it != list.end();) {
      // Strictly less: a session with expiry 100 survives the pass at 100 and goes at 101.
      if ((*it)->expiry.load() < now) {
        expired.push_back(std::move(*it));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : expired) {
    Print("%s, Session Id: %s,  Timeout !!!\n", "pMonitorProc", s->id);
    VelkRtspServerRemoveRtpClient(server, *s);
    Print("%s, VelkRtspServerRemoveRtpClient Finish !!!\n", "pMonitorProc");
  }
  return static_cast<int>(expired.size());
}

void RefreshStreamers(RtspServer* server, int64_t now_ms1601) {
  CAutoLock lock(&server->streamers_mutex);
  for (auto& s : server->streamers) {
    const uint64_t rate = RatePass(s.get(), now_ms1601);
    s->rate.store(rate);
    const int32_t playing = s->playing.load();
    // Tested first, so a stream with players and no data counts as stalled even while a track
    // lacks its parameters.
    if (playing >= 1 && rate == 0)
      s->state.store(VLQ_RTSP_STATE_STALLED);
    else if (!s->description->Ready())
      s->state.store(VLQ_RTSP_STATE_NOT_READY);
    else if (playing == 0)
      s->state.store(VLQ_RTSP_STATE_READY);
    else if (playing > 0)
      s->state.store(VLQ_RTSP_STATE_SERVING);
    Trace("%s, Uri: %s, Client Count: %d, Send Bitrate: %llu kbps, Server Status: %d\n", "pMonitorProc",
          s->name.c_str(), playing, static_cast<unsigned long long>(rate), s->state.load());
  }
}

void pMonitorProc(RtspServer* server) {
  while (server->monitor.Running()) {
    // Sweeping first keeps expired sessions out of the playing counts that the refresh reads.
    SweepSessions(server, NowSeconds());
    RefreshStreamers(server, NowMs1601());
    // A second between passes; a stop ends the wait at once.
    server->monitor.Sleep(1000);
  }
}

}  // namespace velkrtsp
