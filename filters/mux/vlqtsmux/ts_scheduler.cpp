#include "ts_scheduler.h"

#include <algorithm>
#include <cmath>

#include "ts_stream_types.h"

namespace vlqtsmux {

int CTsScheduler::Setup(const std::vector<SchedStream>& streams, const int kbps[4], bool padding, int pcr_pid,
                        bool tables, CProgramTables* pat_pmt) {
  m_slots.clear();
  m_R = 0;
  m_videoSlot = -1;
  for (const SchedStream& s : streams) {
    Slot slot;
    slot.s = s;
    m_R += int64_t(kbps[s.kind]) * 1024;
    if (s.kind == kVideo) {
      m_videoSlot = int(m_slots.size());
      m_Rv = int64_t(kbps[kVideo]) * 1024;
    }
    m_slots.push_back(std::move(slot));
  }
  if (m_R <= 0) return 1;
  m_padding = padding;
  m_pcrPid = pcr_pid;
  m_pcrInVideo = m_videoSlot >= 0 && m_slots[size_t(m_videoSlot)].s.pid == pcr_pid;
  m_writesTables = tables;
  m_tables = pat_pmt;
  m_x = padding ? 1504.0 / (double(m_R + 89999) / 90000.0) : 0.2643285365157073;
  m_baseInc = int64_t(m_x);
  m_extInc = 1 + int64_t((m_x - double(m_baseInc)) * 300);
  if (m_extInc > 300) {
    m_extInc -= 300;
    m_baseInc++;
  }
  m_nPcr = std::max(1, int(8100 / m_x));
  m_nPsi = std::max(1, int(9000 / m_x));
  m_slotsFor.resize(kSkipTable);
  for (size_t g = 0; g < kSkipTable; ++g) {
    const double need = double(int64_t(g)) / m_x;
    m_slotsFor[g] = need < 4294967295.0 ? uint32_t(need) : UINT32_MAX;
  }
  m_base = m_ext = 0;
  m_counter = m_pcrPhase = m_psiPhase = 0;
  m_lastPcrCounter = 0;
  m_M = 0;
  m_started = false;
  return 0;
}

void CTsScheduler::StorePcr() {
  TsDesc p;
  p.kind = kPcrOnly;
  p.pid = m_pcrPid;
  p.afc = 2;
  p.af_len = 183;
  p.pcr = true;
  p.pcr_base = m_base;
  p.pcr_ext = int(m_ext);
  p.stuffing = 176;
  // Adaptation-only packets repeat the PID's last continuity counter.
  if (m_pcrInVideo) p.cc = m_lastVideoCc;
  Put(p);
  m_lastPcrCounter = m_counter;
  AdvanceClock();
}

void CTsScheduler::Store(TsDesc& d) {
  if (m_pcrInVideo && d.want_pcr) {
    d.pcr = true;
    d.pcr_base = m_base;
    d.pcr_ext = int(m_ext);
    m_lastPcrCounter = m_counter;
  }
  if (m_pcrInVideo && d.kind == kEs && d.pid == m_pcrPid) m_lastVideoCc = d.cc;
  if (m_padding || d.kind != kNull) Put(d);
  Slotted();
}

void CTsScheduler::StoreTables() {
  TsDesc pat, pmt;
  pat.kind = kPat;
  pmt.kind = kPmt;
  Store(pat);
  Store(pmt);
}

void CTsScheduler::StoreNull() {
  static const TsDesc kNullSlot;
  if (m_padding) Put(kNullSlot);
  Slotted();
}

void CTsScheduler::Slotted() {
  AdvanceClock();
  Count(1);
  if (!m_pcrInVideo) {
    if (m_pcrPhase == 0) StorePcr();
  } else if (m_counter - m_lastPcrCounter >= uint32_t(m_nPcr)) {
    // Frames further apart than the PCR interval: a PCR of its own on the
    // video PID keeps the interval.
    StorePcr();
  }
}

void CTsScheduler::SkipTo(int64_t target) {
  // Null slots that padding-off output does not write, stopping short of
  // the next table or PCR slot so those still come at their counts.
  while (m_base < target) {
    const uint32_t to_psi = m_writesTables ? uint32_t(m_nPsi) - m_psiPhase : UINT32_MAX;
    const uint32_t to_pcr = m_pcrInVideo ? uint32_t(m_nPcr) - std::min<uint32_t>(m_counter - m_lastPcrCounter,
                                                                                   uint32_t(m_nPcr))
                                         : uint32_t(m_nPcr) - m_pcrPhase;
    const uint32_t room = std::min(to_psi, to_pcr);
    if (room <= 1) return;
    const int64_t gap = target - m_base;
    uint32_t k;
    if (gap < int64_t(kSkipTable)) {
      k = std::min(m_slotsFor[size_t(gap)], room - 1);
    } else {
      const double need = double(gap) / m_x;
      k = uint32_t(std::min<double>(need, double(room - 1)));
    }
    if (k == 0) return;
    // k slots of clock at once.
    const int64_t ext = m_ext + int64_t(k) * m_extInc;
    m_base = m_base + int64_t(k) * m_baseInc + ext / 300;
    m_ext = ext % 300;
    Count(k);
  }
}

bool CTsScheduler::SlotStart(Slot& slot, int64_t* start) {
  DescQueue& q = *slot.s.queue;
  for (;;) {
    if (q.empty()) return false;
    const TsDesc& head = q.front();
    if (!head.pusi) {
      q.pop_front();
      continue;
    }
    int64_t s = head.es ? head.es->dts : head.dts;
    if (s <= 0) s = head.pts;
    const int64_t size = head.unit_payload;
    if (slot.s.kind == kVideo) {
      // The header may follow other units (an SEI, a delimiter) beyond the
      // first packet: the unit's first bytes are searched.
      const std::vector<uint8_t>& data = head.es->data;
      const TsStreamType* type = FindStreamType(TsMedia::kVideo, slot.s.stream_type);
      StreamLevel level;
      if (type && type->level && type->buffer.limits) level = type->level(data.data(), std::min<size_t>(data.size(), 4096));
      int64_t rl = 0, bl = 0;
      if (!level.found) {
        q.pop_front();
        continue;
      }
      const BufferModel& model = type->buffer;
      // Outside the tables: the largest buffer model of the stream type, so
      // the stream is still written.
      if (!model.limits(level, &rl, &bl)) model.limits(model.largest, &rl, &bl);
      Stage transport;
      transport.capacity = transport.level = 4096;
      transport.rate = rl;
      transport.cost = 1504;
      slot.stages = {transport};
      const int64_t rmin = std::max<int64_t>(1, std::min(m_Rv > 0 ? m_Rv : rl, rl));
      if (model.vbv_stages) {
        slot.allowance = std::min<int64_t>(level.vbv_size ? level.vbv_size : bl, bl);
        Stage mux;
        const int code = level.profile;
        const int64_t base = int64_t(double(rl) * 0.005333333333333333);
        if ((code == 0x14 || code == 0x16 || code == 0x44 || code == 0x46) && level.bit_rate) {
          mux.capacity = mux.level = int64_t(double(base) * 1.05);
          mux.rate = std::min<int64_t>(rl, int64_t(double(level.bit_rate) * 1.05));
          mux.cost = 1504;
          const double denom = double(m_Rv - int64_t(level.bit_rate));
          if (denom != 0) s += int64_t(double(base) / denom * -90000.0 * 1.2);
        } else {
          mux.capacity = mux.level = base;
          mux.rate = rl;
          mux.cost = 1504;
          s += int64_t(double(slot.allowance) * -0.8 * 8 * 90000 / double(rmin));
        }
        slot.stages.push_back(mux);
      } else {
        slot.allowance = bl;
        s += int64_t(-2.0 * double(size) / double(rmin));
      }
    } else if (slot.s.kind == kTeletext) {
      Stage st;
      st.capacity = st.level = 3840;
      st.rate = 78 * 90000;
      st.cost = 1504;
      slot.stages = {st};
      slot.allowance = 1504;
      s -= int64_t(size * 8 / 7077888) * 90000;
    } else {
      Stage st;
      st.capacity = st.level = 4096;
      st.rate = 22 * 90000;
      st.cost = 1504;
      slot.stages = {st};
      slot.allowance = 3000;
      s -= int64_t(size * 8 / 2000000) * 90000;
    }
    const double per_slot = double(m_extInc) / 300.0 + double(m_baseInc);
    s -= int64_t(100 * per_slot);
    if (s < 0) s = 1;
    slot.ready = true;
    *start = s;
    return true;
  }
}

void CTsScheduler::NoteQueued() {
  for (Slot& slot : m_slots) {
    DescQueue& q = *slot.s.queue;
    if (q.empty()) continue;
    const int64_t newest = q.newest_time();
    if (!slot.seen) {
      const int64_t oldest = q.oldest_time();
      slot.first = oldest;
      slot.frontier = newest;
      slot.seen = true;
    }
    slot.frontier = std::max(slot.frontier, newest);
  }
}

bool CTsScheduler::Absent(size_t i, bool stop) const {
  // Decided on stream time, not on when data happens to arrive: the other
  // streams have gone on well past this one's last unit, or a writer
  // waits on a full buffer, or this input has ended.
  if (stop || m_anyWaiting) return true;
  const Slot& slot = m_slots[i];
  if (slot.s.ended) return true;
  int64_t ahead = INT64_MIN, earliest = INT64_MAX;
  for (size_t j = 0; j < m_slots.size(); ++j) {
    const Slot& o = m_slots[j];
    if (!o.seen) continue;
    earliest = std::min(earliest, o.first);
    if (j != i) ahead = std::max(ahead, o.frontier);
  }
  if (ahead == INT64_MIN) return false;
  const int64_t own = slot.seen ? slot.frontier : earliest;
  return ahead - own > kAbsentAfter;
}

bool CTsScheduler::StartClock(bool stop) {
  int64_t M = m_M;
  bool any = false;
  for (size_t i = 0; i < m_slots.size(); ++i) {
    Slot& slot = m_slots[i];
    int64_t s = 0;
    if (!SlotStart(slot, &s)) {
      // A stream that has not come (or has ended) does not hold the others
      // back once it is absent; it joins when its data comes.
      if (!slot.s.queue->empty() || !Absent(i, stop)) return false;
      continue;
    }
    any = true;
    M = std::max(M, s);
  }
  if (!any) return false;
  m_M = M;
  m_base = M - 9000;
  m_ext = 0;
  m_started = true;
  if (m_writesTables) StoreTables();
  if (!m_pcrInVideo) StorePcr();
  return true;
}

bool CTsScheduler::StageTest(Slot& slot, int64_t t) {
  if (slot.stages.empty()) return false;
  for (size_t i = 0; i < slot.stages.size(); ++i) {
    Stage& st = slot.stages[i];
    if (st.last != INT64_MIN) {
      const int64_t dt = t - st.last;
      if (dt > 0 && st.rate > 0) {
        if (dt >= 90000 * (st.capacity + 1)) {
          st.level = st.capacity;  // long idle: full whatever the rate
          st.carry = 0;
        } else {
          const int64_t credit = dt * st.rate + st.carry;
          st.level = std::min(st.capacity, st.level + credit / 90000);
          st.carry = st.level == st.capacity ? 0 : credit % 90000;
        }
      }
    }
    st.last = t;
    if (st.level < st.cost) {
      slot.blocked_stage = i;
      return false;
    }
    st.level -= st.cost;
  }
  return true;
}

CTsScheduler::Answer CTsScheduler::Ask(Slot& slot, int64_t t, int64_t* priority) {
  DescQueue& q = *slot.s.queue;
  if (q.empty()) return kEmpty;
  if (!slot.ready) {
    // A stream that joins after the clock started: its buffer model from
    // its first unit.
    int64_t unused = 0;
    if (!SlotStart(slot, &unused)) return kEmpty;
  }
  while (!slot.units.empty() && slot.units.front().first <= t) {
    slot.allowance += slot.units.front().second;
    slot.units.pop_front();
  }
  const TsDesc& head = q.front();
  if (slot.resync) {
    if (!head.pusi || !head.es) return kStale;
    const std::vector<uint8_t>& d = head.es->data;
    if (!FindStreamLevel(slot.s.stream_type, d.data(), std::min<size_t>(d.size(), 4096)).found) return kStale;
    slot.resync = false;
  }
  if (slot.new_unit && head.pusi) {
    slot.unit_left = head.unit_payload;
    const int64_t dts = head.es ? head.es->dts : head.dts;
    slot.deadline = dts;
    slot.units.emplace_back(dts, head.unit_payload);
    slot.new_unit = false;
  }
  if (slot.deadline < m_M - 90000) return kStale;
  if (head.time > t + 9000) {
    slot.early_until = head.time - 9000;
    return kTooEarly;
  }
  if (!StageTest(slot, t)) return kBlocked;
  if (head.time <= t) return kDue;
  if (head.payload_len > slot.allowance) return kNoRoom;
  *priority = t - head.time + 9000;
  return kEligible;
}

void CTsScheduler::Consume(Slot& slot) {
  const TsDesc& d = slot.s.queue->front();
  slot.allowance -= d.payload_len;
  slot.unit_left -= d.payload_len;
  slot.new_unit = true;
  slot.early_until = INT64_MIN;
}

int64_t CTsScheduler::StageReady(const Slot& slot) const {
  if (slot.blocked_stage >= slot.stages.size()) return INT64_MAX;
  const Stage& st = slot.stages[slot.blocked_stage];
  if (st.rate <= 0) return INT64_MAX;
  const int64_t need = (st.cost - st.level) * 90000 - st.carry;
  return st.last + (need + st.rate - 1) / st.rate;
}

int CTsScheduler::Pass(TsPacketSink* sink, bool stop) {
  m_sink = sink;
  NoteQueued();
  m_anyWaiting = false;
  for (const Slot& slot : m_slots) m_anyWaiting |= slot.s.writer_waiting;
  if (!m_started && !StartClock(stop)) {
    if (!stop) return 1;
    // Nothing can start the clock: what is queued cannot be scheduled.
    for (Slot& slot : m_slots) slot.s.queue->clear();
    return 1;
  }
  for (;;) {
    if (m_handed >= kPassLimit) {
      m_handed = 0;
      return 2;
    }
    if (m_writesTables && m_psiPhase == 0) StoreTables();
    const int64_t t = m_base;
    int chosen = -1;
    int64_t best = INT64_MIN;
    int empty = 0;
    // The earliest clock at which an unable slot may go, when each one can
    // tell.
    int64_t wake = INT64_MAX;
    bool skippable = true;
    bool due = false;
    for (size_t i = 0; i < m_slots.size(); ++i) {
      Slot& slot = m_slots[i];
      if (t < slot.early_until) {
        wake = std::min(wake, slot.early_until);
        continue;
      }
      int64_t prio = 0;
      Answer a;
      while ((a = Ask(slot, t, &prio)) == kStale) {
        Consume(slot);
        slot.s.queue->pop_front();
        if (slot.s.kind == kVideo) slot.resync = true;
      }
      if (a == kDue) {
        chosen = int(i);
        due = true;
        break;
      }
      if (a == kEligible) {
        if (prio > best) {
          best = prio;
          chosen = int(i);
        }
      } else if (a == kEmpty) {
        // An absent stream is skipped; one that is only late is waited for.
        if (!Absent(i, stop)) empty++;
      } else if (a == kTooEarly) {
        wake = std::min(wake, slot.s.queue->front().time - 9000);
      } else if (a == kBlocked) {
        wake = std::min(wake, StageReady(slot));
      } else if (a == kNoRoom && !slot.units.empty()) {
        wake = std::min(wake, slot.units.front().first);
      } else {
        skippable = false;
      }
    }
    // More data is awaited while a stream that is not absent has nothing
    // queued.
    if (!due && empty > 0) break;
    if (chosen < 0) {
      bool all_empty = true;
      for (Slot& slot : m_slots) all_empty &= slot.s.queue->empty();
      if (all_empty) break;
      // Every slot is unable: a null slot.
      if (!m_padding && skippable && wake != INT64_MAX) SkipTo(wake);
      StoreNull();
      continue;
    }
    Slot& slot = m_slots[size_t(chosen)];
    const TsDesc& head = slot.s.queue->front();
    if (!head.payload_len && !head.pusi) break;
    Consume(slot);
    DescQueue& q = *slot.s.queue;
    Store(q.front());
    q.pop_front();
    // The unit's next packet: the unit is neither stale nor new, so only
    // its time decides whether it is too early.
    if (q.size() && !q.front().pusi) slot.early_until = q.front().time - 9000;
  }
  m_handed = 0;
  return 0;
}

}  // namespace vlqtsmux
