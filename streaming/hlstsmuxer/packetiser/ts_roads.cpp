// The video-led roads: per frame (latency modes 0 and 1) and per GOP
// (latency mode 2), with audio on its own schedule, side packets and, at a
// constant mux rate, null packets.
#include <algorithm>
#include <cmath>
#include <new>

#include "es_parser.h"
#include "ts_maker.h"

namespace hlstsmuxer {

namespace {

// Access units waiting in one audio stream. One more than this in a single stream makes
// OpenVideoRoad reset the muxer.
constexpr size_t kMaxAudioWork = 3000;
// Tested when ChooseUnit finds nothing to send: up to 600 pictures may wait for the end of their
// unit, a longer queue leads to a reset.
constexpr size_t kMaxVideoWork = 600;
constexpr int64_t kAudioKeep = 1350001;  // 15 s of 90 kHz ticks
constexpr int64_t kLateAudio = -2700000;
constexpr int64_t kMaxPadding = 270000000;  // 10 s

// Estimate of the TS packets for `size` payload bytes. The extra one stands for the remainder and
// the PES header: 1840 bytes give 11. It can fall one short, as 1830 bytes plus a 14-byte header
// need 11 and this gives 10.
int64_t Packets(uint64_t size) { return int64_t(size / 184) + 1; }

}  // namespace

// The lock covers just the move from `input` to `work`; the functions below read `work` without
// taking it.
void CTsMaker::MoveAudioInput() {
  CAutoLock l(&audioLock_);
  for (auto& s : streams) {
    for (auto& u : s->input) s->work.push_back(std::move(u));
    s->input.clear();
  }
}

bool CTsMaker::AudioOverflow() {
  for (auto& s : streams)
    if (s->work.size() > kMaxAudioWork) return true;
  return false;
}

// Returns true when the road should go on. Otherwise *result is 1 after a reset, or 0 when no new
// video came; in that case each audio queue is trimmed from the front until it spans less than
// kAudioKeep, which leaves at least its newest unit. Flushing goes on without new video.
bool CTsMaker::OpenVideoRoad(HANDLE resetEvent, HRESULT* result) {
  bool newVideo;
  {
    CAutoLock l(&videoLock_);
    newVideo = !videoInput.empty();
    for (auto& u : videoInput) videoWork.push_back(std::move(u));
    videoInput.clear();
  }
  // Runs after the video lock is released, so this function does not hold both locks at once.
  MoveAudioInput();
  if (AudioOverflow()) {
    Reset(resetEvent);
    *result = 1;
    return false;
  }
  if (!newVideo && !flushing_) {
    for (auto& s : streams)
      while (s->work.size() >= 2 && s->work.back()->start - s->work.front()->start >= kAudioKeep)
        s->work.pop_front();
    *result = 0;
    return false;
  }
  return true;
}

size_t CTsMaker::ChooseUnit(bool gops, int64_t now) {
  auto matured = [&](const AccessUnit& u) { return flushing_ || now - u->arrivalClock > avOffset; };
  auto anchor = [&](const AccessUnit& u) { return gops ? u->frameType == kFrameI : u->frameType != kFrameB; };
  if (videoWork.empty() || !matured(videoWork.front())) return 0;
  for (size_t i = 1; i < videoWork.size(); ++i) {
    if (!matured(videoWork[i])) break;
    if (anchor(videoWork[i])) return i;
  }
  // Without a following anchor the end of the unit is unknown, so it waits; at the end of the
  // stream whatever is left is the unit.
  return flushing_ ? videoWork.size() : 0;
}

// Sets the clock from the first unit, in 27 MHz ticks (90 kHz times 300). For H.264 with a first
// DTS of 900000 and 3600 ticks per frame, base is 896400 * 300 = 268920000; a delay of 16200000
// (600 ms) starts the clock at 252720000. WriteFrameJob and WriteGopJobs later subtract the same
// startDelay from each DTS to get their targets.
void CTsMaker::StartClock(bool gops, size_t unitLength) {
  const bool leadsDts = mainKind == kHlsStreamH264 || mainKind == kHlsStreamHevc;
  audioLead = 3420000;
  int64_t base;
  if (leadsDts) {
    // Without a start list the first DTS the unit will get stands in.
    int64_t front = dtsList.empty() ? INT64_MAX : dtsList.front();
    if (dtsList.empty())
      for (size_t i = 0; i < unitLength; ++i) front = std::min(front, videoWork[i]->start);
    base = (front - frameDuration) * 300;
  } else {
    base = (videoWork.front()->start - 2 * int64_t(frameDuration)) * 300;
  }
  if (!RateSet()) {
    // Both roads without a rate: the per-frame road's unpadded timing.
    startDelay = 2160000;
    if (leadsDts) audioLead = 1620000;
  } else if (gops) {
    startDelay = leadsDts ? 16200000 : 7155000;
  } else if (latencyMode == 1 && timingFactor == 0) {
    startDelay = leadsDts ? 5400000 : 2700000;
  } else {
    startDelay = leadsDts ? 16200000 : 7155000;
  }
  // Comes after the choices above because it overrides them, with or without a rate.
  if (!gops && fileOutput && !leadsDts) startDelay = 2160000;
  clock = base - startDelay;
  // Two intervals back, so that a PCR is already overdue when the first packet is written.
  lastPcrTime = clock - 2 * pcrInterval;
  started = 1;
}

HRESULT CTsMaker::WriteVideoPacket(PesJob& job, int64_t pcr, bool discontinuity) {
  // Tested before NextPacket() is called, so a finished job does not take a packet slot that would
  // stay without a packet.
  if (job.offset >= job.size) return E_FAIL;
  return WriteTsPacket(job, pcr, videoCc, NextPacket(), discontinuity);
}

// The PCR is asked for again between the groups because audio can move the clock (see WriteAudio),
// which may make a PCR due in the middle. Returns the number of packets reported by the calls.
int CTsMaker::SidePacketsAfterVideo() {
  int n = EmitPcr(false);
  n += EmitAudio();
  n += EmitPcr(false);
  n += EmitTables(false, 0);
  n += EmitPcr(false);
  n += EmitPassThrough();
  n += EmitNit();
  n += EmitSdt();
  return n;
}

// Pass-through goes ahead of the tables here. The sum matters to the padded loops: they count
// these packets towards the next null.
int CTsMaker::SidePacketsPadded() {
  int n = EmitPcr(false);
  n += EmitAudio();
  n += EmitPcr(false);
  n += EmitPassThrough();
  n += EmitTables(false, 0);
  n += EmitPcr(false);
  n += EmitNit();
  n += EmitSdt();
  return n;
}

// Writes one picture and sets its pace. Without a rate the packets are spread over the frame's
// duration. With a rate they go at the nominal interval, with nulls if the picture would end
// early, or at a shorter interval if it would end late. `since` belongs to the caller and carries
// the null spacing from picture to picture.
void CTsMaker::WriteFrameJob(PesJob& job, bool rate, float& since) {
  const int64_t d0 = job.dts * 300;
  const int64_t size = int64_t(job.size);
  int64_t frameEnd;
  int64_t target = d0 - startDelay;
  bool pad = false;
  float ratio = 0;
  int64_t slots = Packets(job.size);  // packet slots the frame's time holds
  if (!rate) {
    // The clock is set anew from each DTS, so rounding in the interval does not add up. At 3600
    // ticks per frame, 18400 bytes make 101 packets, 1080000 / 101 = 10693 ticks apart.
    clock = d0 - startDelay;
    frameEnd = clock + int64_t(frameDuration) * 300;
    packetInterval = std::max<int64_t>(1, int64_t(frameDuration) * 300 / Packets(job.size));
  } else {
    // A key frame gets 150 ms more to go out, except in latency mode 1 with timingFactor 0, where
    // startDelay is shorter.
    if (job.keyFrame && !(latencyMode == 1 && timingFactor == 0)) target += 4050000;
    CatchUpLeap(target, Packets(job.size));
    // Audio and tables share the mux rate with the picture, so the packets expected before the
    // target count as well.
    const int64_t n = std::max<int64_t>(1, size / 184 + 1 + CountPendingPackets(clock, target));
    slots = n;
    const int64_t pps = std::max<int64_t>(1, int64_t(packetsPerSecond));
    frameEnd = clock + n * 27000000 / pps;
    int64_t interval;
    // Late means ending less than 50 ms before the DTS. The interval then aims at the first of
    // these still ahead of the clock: the target, 50 ms before the DTS, the DTS itself. With all
    // of them past, the clock is set back to startDelay before the DTS.
    if (frameEnd > d0 - 1350000) {
      if (target > clock)
        interval = (target - clock) / n;
      else if (d0 - 1350000 - clock > 0)
        interval = (d0 - 1350000 - clock) / n;
      else if (d0 > clock)
        interval = (d0 - clock) / n;
      else {
        clock = d0 - startDelay;
        interval = (target - clock) / n;
      }
      // A clock that cannot move would stamp every packet alike.
      interval = std::max<int64_t>(1, interval);
    } else {
      interval = nominalInterval;
      if (frameEnd < target) {
        const int64_t nulls = (target - frameEnd) / nominalInterval;
        if (nulls >= 1) {
          pad = true;
          // Packets per null: 300 packets and room for 100 nulls give 3, so a null follows every
          // third packet.
          ratio = float(n) / float(nulls);
        }
      }
    }
    if (interval != packetInterval) {
      packetInterval = interval;
      pcrDiscontinuity = 1;
    }
  }

  // A receiver that starts at a new block, or at a key frame in a file, needs PAT and PMT before
  // the video.
  if (!currentBlock || (fileOutput && job.keyFrame)) EmitTables(true, 1);

  if (!pad) {
    for (;;) {
      // Read before AdvancePcrDiscontinuity() changes the state, so that the packet carrying this
      // PCR still gets the flag.
      const bool d = pcrDiscontinuity > 0;
      int64_t pcr = kNoPcr;
      if (job.offset >= job.size) break;
      // The second test looks one packet ahead: if waiting for the next packet would exceed
      // pcrInterval, the PCR goes out now. With an interval of 1080000, 1075000 elapsed and 10693
      // per packet, it is written in this packet.
      if (clock - lastPcrTime > pcrInterval || clock - lastPcrTime + packetInterval > pcrInterval) {
        if (pcrPid == videoPid) {
          pcr = clock;
          lastPcrTime = clock;
          if (d) AdvancePcrDiscontinuity();
        } else {
          EmitPcr(true);
        }
      }
      if (FAILED(WriteVideoPacket(job, pcr, d))) break;
      clock += packetInterval;
      CheckBlock(false, 0);
      SidePacketsAfterVideo();
    }
    // The video is out but the frame's time is not over; audio, tables and the other streams keep
    // being served up to frameEnd.
    if (fileOutput || !rate) {
      // The frame's slots and no more: a late frame's short interval would
      // otherwise take millions of steps to reach the end.
      for (int64_t k = 0; clock < frameEnd && k <= slots; ++k) {
        EmitAudio();
        EmitTables(false, 0);
        EmitPassThrough();
        EmitNit();
        EmitSdt();
        clock += packetInterval;
      }
    }
    return;
  }

  while (job.offset < job.size) {
    const bool d = pcrDiscontinuity > 0;
    int64_t pcr = kNoPcr;
    if (clock - lastPcrTime > pcrInterval) {
      if (pcrPid == videoPid) {
        pcr = clock;
        lastPcrTime = clock;
        if (d) AdvancePcrDiscontinuity();
      } else {
        EmitPcr(true);
      }
      since += 1;
    }
    if (FAILED(WriteVideoPacket(job, pcr, d))) break;
    since += 1;
    clock += packetInterval;
    CheckBlock(false, 0);
    since += float(SidePacketsPadded());
    // Each null costs `ratio` from the count. With ratio 0.5, one counted packet pays for two
    // nulls; with 3, three packets pay for one. The target stops the nulls even when the count
    // would allow more.
    if (since >= ratio) {
      while (clock < target) {
        EmitNull();
        since -= ratio;
        since += EmitPcr(false) > 0;
        since += EmitAudio() > 0;
        since += EmitPassThrough() > 0;
        since += EmitTables(false, 0) > 0;
        since += EmitNit() > 0;
        since += EmitSdt() > 0;
        if (since < ratio) break;
      }
    }
  }
}

// `packets` slots are left before the target, so 100 packets at an interval of 10000 put the clock
// 1000000 ticks ahead of it. Leaps backwards pass through unchanged.
void CTsMaker::CatchUpLeap(int64_t target, int64_t packets) {
  // A leap of the time stamps is not filled with seconds of nulls: the
  // clock jumps (a PCR discontinuity) to just before the slot of the data.
  if (target - clock <= kMaxPadding) return;
  clock = target - packets * std::max<int64_t>(nominalInterval, 1);
  pcrDiscontinuity = 1;
}

// Packets that fall due during the nulls count towards the next one. sinceNull is a member, so the
// spacing runs on across GOPs unless ratioReset clears it.
void CTsMaker::EmitNullRun(int n) {
  for (int i = 0; i < n; ++i) {
    EmitNull();
    sinceNull += float(EmitPcr(false));
    sinceNull += float(EmitAudio());
    sinceNull += float(EmitPassThrough());
    sinceNull += float(EmitTables(false, 0));
    sinceNull += float(EmitNit());
    sinceNull += float(EmitSdt());
  }
}

// Decides whether a GOP is written with nulls and after how many packets each comes. nullRatio is
// the long-term value kept between GOPs and r.ratio the one for this GOP. May also shorten
// packetInterval, which WriteGopJobs restores at the next GOP.
CTsMaker::RateDecision CTsMaker::RateControl(int64_t target, int64_t deadline, int64_t dataPackets,
                                             int64_t gopDuration) {
  RateDecision r;
  const int64_t extra = CountPendingPackets(clock, target);
  const int64_t total = std::max<int64_t>(1, dataPackets + extra);
  const int64_t available = target - clock;
  int64_t h = 0, t = 0;
  for (const GopRecord& g : gopHistory) {
    h += int64_t(g.videoPackets) + g.audioPackets + g.psiPackets + g.pcrPackets;
    t += g.duration;
  }
  const int64_t allowed = int64_t(float(t) * packetsPerSecond / 27000000.0f);
  // With 4000 packets in the recorded GOPs and room for 5000, historic is 4. An empty history, or
  // one that filled the rate, falls back to nullRatio.
  const float historic = allowed > h ? float(h) / float(allowed - h) : nullRatio;
  // Packet slots that the GOP's duration holds at the mux rate; padding needs more of them than
  // there are packets.
  const int64_t a = int64_t(float(gopDuration) * packetsPerSecond / 27000000.0f);
  const int64_t pps = std::max<int64_t>(1, int64_t(packetsPerSecond));
  if (a > total) {
    r.pad = true;
    r.ratio = float(total) / float(a - total);
    DebugLog(u"Duration:%5.2f, Data Duration:%5.2f, Data Num:%d, NULL Num:%d, NULL Interval:%5.2f, (%5.2f)\n",
             double(available) / 27e6, double(gopDuration) / 27e6, int(total), int(a - total), double(r.ratio),
             double(nullRatio));
  } else {
    DebugLog(u"Duration:%5.2f, Data Duration:%5.2f, Data Num:%d, NULL Num:%d, (%5.2f)\n", double(available) / 27e6,
             double(gopDuration) / 27e6, int(total), int(a - total), double(r.ratio));
  }
  // Negative means not set yet. The first GOP with room sets it: 800 packets in 1000 slots give 4.
  // A GOP without room leaves it unset for the next one.
  if (nullRatio < 0) {
    if (a <= total) {
      r.pad = false;
      return r;
    }
    r.ratio = float(total) / float(a - total);
    nullRatio = r.ratio;
    r.pad = true;
    return r;
  }
  // Nulls the long-term ratio would add, 200 for 800 packets at ratio 4. After an overrun none are
  // planned.
  const int64_t nulls = overrun ? 0 : int64_t(float(total) / nullRatio);
  const int64_t end = clock + (nulls + total) * 27000000 / pps;
  r.ratio = nullRatio;
  if (end > deadline) {
    // Two degrees of lateness: if leaving out the nulls is enough, the interval stays; if the data
    // alone would miss the deadline, the interval shrinks to reach the target, and resync asks for
    // a PCR ahead of the data.
    if (clock + total * 27000000 / pps > deadline) {
      // A clock already past the target keeps its interval: a negative or
      // zero one would stop the clock.
      const int64_t interval = (target - clock) / total;
      if (interval >= 1 && interval != packetInterval) {
        packetInterval = interval;
        if (RateSet()) pcrDiscontinuity = 1;
        r.resync = true;
      }
    }
    r.ratio = -1.0f;
    r.pad = false;
    overrun = 1;
    // More than 100 ms early: the spare time is turned into further null slots. 800 packets with
    // 200 planned nulls and 500 spare slots give 800 / 700, about 1.14.
    ratioReset = 1;
  } else if (end < target - 2700000) {
    const int64_t slots = (available - (nulls + total) * 27000000 / pps) / std::max<int64_t>(1, packetInterval) + nulls;
    // r.ratio already holds the old value, so the history's ratio takes effect from the next GOP.
    if (slots > 0) r.ratio = float(total) / float(slots);
  } else if (std::fabs(historic - nullRatio) > 1.5f) {
    // More than 100 ms late but before the deadline: a tenth of a second's packets is taken off
    // the nulls. At 5000 packets per second, 700 nulls become 200, and 2800 packets give a ratio
    // of 14.
    nullRatio = historic;
  } else if (end > target + 2700000) {
    const int64_t x = int64_t(packetsPerSecond * 0.1f);
    r.ratio = x > nulls ? float(total) : float(total) / float(nulls - x);
    ratioReset = 1;
  }
  return r;
}

// Estimates the table and audio packets due up to `to`. Tables count 2 (PAT and PMT) per 200 ms,
// plus a pair if one is overdue: 600 ms gives 8. NIT, SDT and PCR-only packets are not counted.
// Both callers pass the clock as `from`, which the table part relies on.
int64_t CTsMaker::CountPendingPackets(int64_t from, int64_t to) {
  int64_t c;
  if (clock - lastTableTime > kTableInterval)
    c = 2 * ((to - clock) / kTableInterval) + 2;
  else
    c = 2 * ((to - lastTableTime) / kTableInterval);
  for (auto& s : streams) {
    if (s->job) c += int64_t((s->job->size - std::min(s->job->offset, s->job->size)) / 184) + 1;
    for (auto& u : s->work) {
      const int64_t t = (u->start + 9000) * 300 - audioLead;
      if (t < from) continue;
      // Ends the scan at the first unit beyond the range, which takes the queue to be in time
      // order.
      if (t >= to) break;
      int64_t n = Packets(u->size);
      const int64_t spacing = std::min<int64_t>(u->duration * 300, audioLead) / (int64_t(u->size / 184) + 3);
      while (n > 0 && t + (n - 1) * spacing > to) --n;
      c += n;
    }
  }
  return c;
}

// Sends each stream's due packets and returns their number. A unit becomes a job whose packets
// have their own times; the job stays in the stream between calls, so a unit can be spread over
// many video packets.
int CTsMaker::WriteAudio() {
  int written = 0;
  for (auto& sp : streams) {
    TsStream& s = *sp;
    for (;;) {
      if (!s.job) {
        if (s.work.empty()) break;
        AccessUnit unit = std::move(s.work.front());
        s.work.pop_front();
        const int64_t t = unit->start * 300 - audioLead;
        if (t - clock < kLateAudio) continue;  // more than 100 ms late
        auto job = std::unique_ptr<PesJob>(new (std::nothrow) PesJob);
        if (!job) return written;
        job->keyFrame = 1;
        job->ownsData = 1;
        job->pid = s.pid;
        job->streamId = s.kind == kHlsStreamAc3 ? 0xBD : 0xC0;
        job->pts = unit->start;
        job->dts = kNoDts;
        job->time = t;
        // The divisor is two more than the packet estimate, so the last packet leaves before the
        // duration is over. 4500 ticks and 1840 bytes give 1350000 / 13 = 103846 per packet.
        job->spacing = std::min<int64_t>(unit->duration * 300, audioLead) / (int64_t(unit->size / 184) + 3);
        job->data = unit->data;
        job->size = unit->size;
        s.job = std::move(job);
        // job->data points into this unit, so the stream must hold it as long as the job.
        s.jobUnit = std::move(unit);
      }
      PesJob& job = *s.job;
      // Due when its time falls before the next packet's slot; waiting for the clock to pass it
      // would send it late.
      if (!(job.time < clock + packetInterval || job.time < clock)) break;
      // Reached by a unit without bytes, as a finished job is removed right after its last packet;
      // it leaves without a packet.
      if (job.offset >= job.size) {
        s.job.reset();
        s.jobUnit.reset();
        continue;
      }
      WriteTsPacket(job, kNoPcr, s.cc, NextPacket(), false);
      ++written;
      ++audioPacketCount;
      job.time += job.spacing;
      if (job.offset >= job.size) {
        s.job.reset();
        s.jobUnit.reset();
      }
      // At a constant rate each audio packet takes up a slot of its own; otherwise the clock is
      // moved by the caller.
      if (RateClock()) clock += packetInterval;
      if (!CheckBlock(false, 0)) return written;
    }
  }
  return written;
}

// Writes one GOP at the constant rate; `jobs` must not be empty. RateControl plans the nulls, and
// the counts taken while writing go into gopHistory, from which later GOPs are planned.
uint32_t CTsMaker::WriteGopJobs(std::vector<PesJob>& jobs) {
  uint32_t videoPackets = 0;
  int64_t dataPackets = 0;
  for (const PesJob& j : jobs) dataPackets += Packets(j.size);
  const int64_t dLast = jobs.back().dts * 300;
  const int64_t target = dLast - startDelay;
  const int64_t deadline = dLast - 1350000;
  const int64_t gopDuration = int64_t(frameDuration) * int64_t(jobs.size()) * 300;
  audioPacketCount = nullPacketCount = psiPacketCount = pcrPacketCount = 0;
  if (packetInterval != nominalInterval) {
    packetInterval = nominalInterval;
    if (packetInterval) pcrDiscontinuity = 1;
  }
  // Must come before RateControl, whose estimates all start from the clock.
  CatchUpLeap(target, dataPackets);
  const RateDecision rc = RateControl(target, deadline, dataPackets, gopDuration);
  if (!currentBlock) EmitTables(true, 1);
  if (rc.resync) EmitPcr(true);
  for (PesJob& job : jobs) {
    while (job.offset < job.size) {
      int64_t pcr = kNoPcr;
      if (!rc.pad) {
        if (clock - lastPcrTime > pcrInterval || clock - lastPcrTime + packetInterval > pcrInterval) {
          if (pcrPid == videoPid) {
            pcr = clock;
            lastPcrTime = clock;
          } else {
            EmitPcr(true);
          }
        }
        if (FAILED(WriteVideoPacket(job, pcr, false))) break;
        ++videoPackets;
        clock += packetInterval;
        CheckBlock(false, 0);
        SidePacketsAfterVideo();
        continue;
      }
      const bool d = pcrDiscontinuity > 0;
      // Asks one millisecond early, while IsPcrDue waits one millisecond longer on the video PID.
      // The PCR thus travels in a video packet instead of costing a PCR-only one.
      if (clock - lastPcrTime + 27000 > pcrInterval) {
        if (pcrPid == videoPid) {
          pcr = clock;
          lastPcrTime = clock;
          if (d) AdvancePcrDiscontinuity();
        } else {
          EmitPcr(true);
          sinceNull += 1;
        }
      }
      if (FAILED(WriteVideoPacket(job, pcr, d))) break;
      ++videoPackets;
      sinceNull += 1;
      clock += packetInterval;
      CheckBlock(false, 0);
      sinceNull += float(SidePacketsPadded());
      // Nulls fill the GOP's time and no more: an estimate of the GOP's
      // packets that fell short never pushes the clock past its target.
      while (rc.ratio > 0 && sinceNull >= rc.ratio && clock < target) {
        EmitNullRun(1);
        sinceNull -= rc.ratio;
      }
    }
  }
  GopRecord g;
  g.videoPackets = videoPackets;
  g.audioPackets = audioPacketCount;
  g.psiPackets = psiPacketCount;
  g.pcrPackets = pcrPacketCount;
  g.nullPackets = nullPacketCount;
  g.duration = gopDuration;
  gopHistory.push_back(g);
  while (gopHistory.size() > 5) gopHistory.pop_front();
  if (ratioReset) {
    sinceNull = 0;
    ratioReset = 0;
  }
  return videoPackets;
}

// Writes complete units until videoWork is empty, then returns 0. Returns 1 when it has to wait
// for more pictures or has reset.
HRESULT CTsMaker::VideoRoad(bool gops, int64_t now, HANDLE resetEvent) {
  HRESULT result = 0;
  if (!OpenVideoRoad(resetEvent, &result)) return result;
  float since = 0;
  while (!videoWork.empty()) {
    // Must come before StartClock, which takes the first DTS from dtsList.
    if (!started && !PrepareDts()) return 1;
    const size_t unit = ChooseUnit(gops, now);
    if (!unit) {
      if (videoWork.size() <= kMaxVideoWork) {
        if (!gops && !started) dtsList.clear();
        return 1;
      }
      Reset(resetEvent);
      return 1;
    }
    if (!started) StartClock(gops, unit);
    std::vector<int64_t> dts;
    if (!gops) {
      AssignDts(0, unit, &dts);
    } else {
      // Each anchor with the B pictures after it.
      size_t from = 0;
      // I P B B P is split into I, P B B and P, each getting its time stamps separately.
      while (from < unit) {
        size_t to = from + 1;
        while (to < unit && videoWork[to]->frameType == kFrameB) ++to;
        AssignDts(from, to - from, &dts);
        from = to;
      }
    }
    std::vector<PesJob> jobs;
    try {
      jobs.reserve(unit);
    } catch (const std::bad_alloc&) {
      return E_FAIL;  // the unit stays for the next call
    }
    for (size_t i = 0; i < unit; ++i) {
      const CElementaryStreamPacket& au = *videoWork[i];
      PesJob job;
      job.keyFrame = au.keyFrame;
      job.ownsData = 0;
      job.pid = videoPid;
      job.streamId = 0xE0;
      job.pts = au.start;
      job.dts = dts[i];
      job.data = au.data;
      job.size = au.size;
      jobs.push_back(job);
    }
    const bool rate = RateSet();
    // GOPs without a rate have no nulls to plan and go out picture by picture.
    if (gops && rate) {
      WriteGopJobs(jobs);
    } else {
      for (PesJob& job : jobs) WriteFrameJob(job, rate, since);
    }
    // Erased after writing because the jobs only borrow the pictures' data.
    videoWork.erase(videoWork.begin(), videoWork.begin() + long(unit));
  }
  return 0;
}

HRESULT CTsMaker::MuxFrames(BlockQueue* queue, CCritSec* lock, HANDLE event, int64_t now, uint32_t,
                            HANDLE resetEvent) {
  target_ = {queue, lock, event};
  return VideoRoad(false, now, resetEvent);
}

HRESULT CTsMaker::MuxGops(BlockQueue* queue, CCritSec* lock, HANDLE event, int64_t now, uint32_t,
                          HANDLE resetEvent) {
  target_ = {queue, lock, event};
  return VideoRoad(true, now, resetEvent);
}

void CTsMaker::DrainAudio() {
  // Audio behind the last picture: the clock walks on to each packet's time,
  // with nulls in between at a constant rate, and never faster than the PCR
  // interval without one.
  const int64_t step = packetInterval > 0 ? packetInterval : 27000;
  // The bound ends the loop even if some stream stops moving on.
  for (int guard = 0; guard < 1000000; ++guard) {
    int64_t next = INT64_MAX;
    for (auto& s : streams) {
      if (s->job)
        next = std::min(next, s->job->time);
      else if (!s->work.empty())
        next = std::min(next, s->work.front()->start * 300 - audioLead);
    }
    if (next == INT64_MAX) break;
    const bool pad = RateClock() && next - clock < kMaxPadding;
    if (!pad && next >= clock + step) {
      if (next - clock > 27000000) {
        // A gap of more than a second is jumped (a PCR discontinuity).
        clock = next - step + 1;
        pcrDiscontinuity = 1;
      } else {
        clock = std::min(next - step + 1, clock + std::max<int64_t>(pcrInterval, 1));
      }
    }
    EmitPcr(false);
    const int n = EmitAudio();
    EmitTables(false, 0);
    // If nothing was due, a null or a step moves things on. After audio, WriteAudio has already
    // moved the clock at a constant rate, so it is stepped here just without one.
    if (!n) {
      if (pad)
        EmitNull();
      else
        clock += step;
    } else if (!RateClock()) {
      clock += step;
    }
  }
}

// While flushing_ is set, units neither have to mature nor need a following anchor. The order
// matters: the video goes first, then the audio behind it, then the partly filled block. An
// audio-led session leaves the result at 0.
HRESULT CTsMaker::EndOfStream(BlockQueue* queue, CCritSec* lock, HANDLE event, int64_t now) {
  target_ = {queue, lock, event};
  flushing_ = true;
  HRESULT hr = 0;
  if (IsVideoKind(int32_t(mainKind))) {
    hr = VideoRoad(latencyMode == 2, now, nullptr);
    // Without a started clock there is no time base to place the audio on.
    if (started) DrainAudio();
  } else {
    MuxAudioOnly(queue, lock, event, now, 0, nullptr);
    ReleaseAudioPackets(packetList.size());
  }
  flushing_ = false;
  if (currentBlock && currentBlock->size > 0) {
    DeliverBlock(currentBlock);
    currentBlock = nullptr;
  }
  return hr;
}

}  // namespace hlstsmuxer
