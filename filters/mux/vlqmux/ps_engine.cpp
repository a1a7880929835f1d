#include "ps_engine.h"

#include <algorithm>
#include <cstring>

namespace vlqmux {

namespace {

constexpr int64_t kSecond = 27000000;
constexpr int64_t kTolerance = kSecond / 20;
constexpr uint32_t kVideoStage = 2 * 1024 * 1024;
constexpr uint32_t kAudioStage = 128 * 1024;
constexpr uint32_t kLastAudio = 8 * 1024;
// A head frame this far ahead of the frame before it (plus its duration)
// follows a gap in its stream.
constexpr int64_t kGap = kSecond;
// The first audio and video frames of a section lie at most this far apart.
constexpr int64_t kStartSkew = kSecond / 10;
// VCD: the video clock this far from the system clock counts as a drift.
constexpr int64_t kVcdDrift = kSecond / 10;
// Bit 0 of the flags: every pack padded to the pack size.
constexpr int kFlagPad = 1;
// The mux-rate field (50 bytes/s) of the one-stream and MPEG-2 sections.
constexpr uint32_t kMuxField = 25200;
constexpr uint32_t kOneStreamRate = kMuxField * 400;  // bit/s
// The decoder delays of the sections (what the first frame waits before it
// is presented).
constexpr int64_t kVideoOnlyDelay = kSecond / 2;
constexpr int64_t kAudioOnlyDelay = kSecond * 3 / 10;
constexpr int64_t kAudioDelay = kSecond * 8 / 10;
// The VCD layout: its mux-rate field and bit rate, the one audio it takes
// (224 kbit/s layer II at 44.1 kHz) and the zero bytes closing each audio pack.
constexpr uint32_t kVcdMuxField = 3528;
constexpr uint32_t kVcdRate = 1394400;
constexpr uint32_t kVcdAudioRate = 224000;
constexpr int64_t kVcdAudioFrame = 705306;
constexpr int64_t kVcdAudioDelay = kSecond * 4 / 10;
constexpr int kVcdZeros = 20;
// What a paused engine keeps queued of each stream.
constexpr int64_t kPausedAudioKeep = 20000000;
constexpr int64_t kPausedVideoKeep = 5000000;

}  // namespace

CMultiplexer::CMultiplexer()
    : m_vStage(kVideoStage), m_aStage(kAudioStage), m_lastAudio(kLastAudio), m_pack_scratch(8192) {
  m_audio.Reset();
  m_video.Reset();
}

CMultiplexer::~CMultiplexer() = default;

int CMultiplexer::SetPackSize(int32_t v) {
  if (v < 2048 || v > 8192 || m_started) return 0;
  m_pack = v;
  return 1;
}

int CMultiplexer::SetFlags(int32_t v) {
  if (m_started) return 0;
  m_flags = v;
  return 1;
}

int CMultiplexer::SetFormat(int32_t v) {
  if (m_started) return 0;
  m_format = PsFormat(v);
  return 1;
}

int CMultiplexer::PushAudio(const uint8_t* data, size_t len, bool has_time, int64_t time100) {
  CAutoLock lock(&m_lock);
  return m_audio.Push(data, len, has_time, time100);
}

int CMultiplexer::PushVideo(const uint8_t* data, size_t len, bool has_time, int64_t time100) {
  CAutoLock lock(&m_lock);
  return m_video.Push(data, len, has_time, time100);
}

bool CMultiplexer::GetStats(uint64_t* video, uint64_t* audio) const {
  *video = m_vBytes;
  *audio = m_aBytes;
  return true;
}

void CMultiplexer::EmptyQueues() {
  m_audio.Reset();
  m_video.Reset();
}

void CMultiplexer::Reset(int64_t scr) {
  m_scr = scr;
  m_step = m_packDur = 0;
  m_A = m_V = m_D = m_O = m_R = m_t0 = 0;
  m_lastRealVideo = kNoTime;
  m_videoAdded = m_audioAdded = 0;
  m_lastSync = kNoTime;
  m_audioGone = m_videoGone = false;
  m_vLastTime = m_aLastTime = kNoTime;
  m_streams = PsStreams::Auto;
  m_aSize = 0;
  m_aDur = m_vDur = 0;
  m_ac3 = m_avs = false;
  m_aFps1 = m_vFps1 = 0;
  m_vMean = m_vBitRate = 0;
  m_cv = m_ca = 0;
  m_muxField = kMuxField;
  m_muxRate = 0;
  m_vPad = m_aPad = false;
  m_aZeros = 0;
  m_adaptCount = 0;
  m_corrRemaining = m_corrPerPack = 0;
  m_checks = 0;
  m_vStaged = 0;
  m_vStamps.clear();
  m_aPlanned.clear();
  m_lastAudioSize = 0;
  m_started = false;
  if (scr == 0) {
    m_packs = m_vPacks = m_aPacks = 0;
    m_vBytes = m_aBytes = 0;
  }
}

int CMultiplexer::SetRunState(int32_t v) {
  CAutoLock lock(&m_lock);
  const RunState state = RunState(v);
  if (state == m_requested) return 1;
  if (state == RunState::Paused && m_applied == RunState::StopAndFlush) return 0;
  m_requested = state;
  if (state == RunState::StopAndFlush) {
    const bool had_started = m_started;
    Drain();
    if (had_started && m_release) m_release(m_releaseCtx);
    EmptyQueues();
    Reset(0);
    m_applied = RunState::StopAndFlush;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Process

bool CMultiplexer::ApplyRunState() {
  const RunState applied = m_applied, requested = m_requested;
  if (applied == requested) {
    if (applied == RunState::Paused) {
      m_audio.Trim(kPausedAudioKeep);
      m_video.Trim(kPausedVideoKeep);
      return false;
    }
    if (applied != RunState::Normal) {
      EmptyQueues();
      return false;
    }
    return true;
  }
  if (applied == RunState::Normal && requested == RunState::Paused) {
    // What came before the pause is written now, also when the section has
    // not started yet; what is queued meanwhile is the pause's and is cut.
    if (!m_started && m_streamsSetting != PsStreams::AudioOnly && CanStartAtPause()) TryStart(true);
    if (m_started && m_streams != PsStreams::AudioOnly) {
      PackQueued();
      while (!m_video.empty()) m_video.PopHead();
      while (!m_audio.empty()) m_audio.PopHead();
      m_applied = RunState::Paused;
      return false;
    }
    m_applied = RunState::Paused;
    EmptyQueues();
    return false;
  }
  if (applied == RunState::Paused && requested == RunState::Normal) {
    if (m_streams == PsStreams::AudioOnly || (!m_started && m_streamsSetting == PsStreams::AudioOnly)) {
      m_applied = RunState::Normal;
      EmptyQueues();
      return true;
    }
    if (!m_started || ResumeAlign()) {
      m_applied = RunState::Normal;
      // The clocks go on from before the pause: the input times skipped by
      // it are no gap to follow.
      m_vLastTime = m_aLastTime = kNoTime;
      return true;
    }
    return false;
  }
  if (applied == RunState::StopAndFlush && requested == RunState::Paused) {
    m_applied = RunState::Paused;
    return false;
  }
  if (applied == RunState::StopAndFlush && requested == RunState::Normal) {
    m_applied = RunState::Normal;
    return true;
  }
  return false;
}

void CMultiplexer::Process() {
  CAutoLock lock(&m_lock);
  if (!ApplyRunState()) return;
  if (!m_started && !TryStart(false)) return;
  switch (m_streams) {
    case PsStreams::AudioOnly: LoopAudio(false); break;
    case PsStreams::VideoOnly: LoopVideo(false); break;
    default: LoopBoth(false); break;
  }
}

void CMultiplexer::Drain() {
  CAutoLock lock(&m_lock);
  if (m_applied != RunState::Normal) return;
  // Frames whose end no later start code confirms.
  m_audio.FlushTail();
  m_video.FlushTail();
  // A section too short to have met the start conditions is still written.
  if (!m_started && !TryStart(true)) return;
  PackQueued();
}

void CMultiplexer::PackQueued() {
  struct Draining {
    bool& flag;
    explicit Draining(bool& f) : flag(f) { flag = true; }
    ~Draining() { flag = false; }
  } draining(m_draining);
  switch (m_streams) {
    case PsStreams::AudioOnly: LoopAudio(true); break;
    case PsStreams::VideoOnly: LoopVideo(true); break;
    default:
      LoopBoth(true);
      // Audio left after the last video frame still goes out.
      if (!m_audio.empty()) LoopAudio(true);
      break;
  }
  if (m_vStaged) WriteVideoPack(m_vStaged);
}

bool CMultiplexer::ResumeAlign() {
  if (m_video.empty()) return false;
  while (!m_video.empty() && m_video.head().type != PictureType::I) m_video.PopHead();
  if (m_streams == PsStreams::VideoOnly) return true;
  if (m_video.empty()) return false;
  if (m_audio.empty()) return false;
  const int64_t a = m_aDur;
  const int64_t dv = m_video.head().time - m_V;
  auto b_of = [&] { return m_audio.head().time - m_t0 - m_A - dv; };
  int64_t b = b_of();
  if (b <= a / 2) {
    while (b < -a / 2) {
      m_audio.PopHead();
      if (m_audio.empty()) return false;
      b = b_of();
    }
    return true;
  }
  if (m_video.count() > 1) {
    m_video.PopHead();
    while (!m_video.empty() && m_video.head().type != PictureType::I) m_video.PopHead();
  }
  return false;
}

// ---------------------------------------------------------------------------
// Start

void CMultiplexer::ResolveStreams() {
  m_streams = m_streamsSetting;
  const bool a = !m_audio.empty(), v = !m_video.empty();
  const bool open = m_streams == PsStreams::Auto || m_streams == PsStreams::Both;
  if (!a && open) m_streams = PsStreams::VideoOnly;
  else if (a && !v && open) m_streams = PsStreams::AudioOnly;
  else if (m_streams == PsStreams::Auto) m_streams = PsStreams::Both;
}

bool CMultiplexer::StartReady(bool drain) const {
  const int64_t aspan = m_audio.span(), vspan = m_video.span();
  const size_t na = m_audio.count(), nv = m_video.count();
  if (drain) return na != 0 || nv != 0;
  return (m_streamsSetting == PsStreams::VideoOnly && nv > 10) ||
         (m_streamsSetting == PsStreams::AudioOnly && na > 10) || (aspan > 2 * kSecond && nv > 15) ||
         (vspan > 2 * kSecond && na > 20) || (aspan > 6 * kSecond && na > 10) || (vspan > 3 * kSecond && nv > 15);
}

void CMultiplexer::TakeStreamParameters() {
  if (m_streams != PsStreams::AudioOnly) {
    const VideoParams& vp = m_video.params();
    m_vDur = vp.duration;
    m_avs = vp.syntax == VideoSyntax::Avs;
    m_vBitRate = vp.bit_rate;
  }
  if (m_streams != PsStreams::VideoOnly) {
    const AudioParams& ap = m_audio.params();
    m_aSize = ap.frame_size;
    m_aDur = ap.duration;
    m_ac3 = ap.kind != AudioKind::Mpeg;
  }
}

bool CMultiplexer::AlignStartHeads(bool drain) {
  const bool use_audio = m_streams != PsStreams::VideoOnly, use_video = m_streams != PsStreams::AudioOnly;
  if (use_audio && use_video) {
    if (m_format != PsFormat::Vcd && m_video.span() > 0) {
      // The measured video rate: bytes per tick, in bit/s.
      m_vBitRate = uint32_t(m_video.bytes() * uint64_t(8 * kSecond) / uint64_t(m_video.span()));
    }
    for (;;) {
      while (!m_video.empty() && m_video.head().type != PictureType::I) m_video.PopHead();
      if (m_video.empty()) return false;
      const int64_t a = m_audio.head().time, b = m_video.head().time;
      if (b < a - kStartSkew) {
        m_video.PopHead();
        if (!drain) return false;
        continue;
      }
      if (a < b - kStartSkew) {
        while (!m_audio.empty() && m_audio.head().time < b - kStartSkew) m_audio.PopHead();
        if (m_audio.empty()) return false;
      }
      return true;
    }
  }
  if (use_video) {
    while (!m_video.empty() && m_video.head().type != PictureType::I) m_video.PopHead();
    if (m_video.empty()) return false;
  }
  return true;
}

// One stream alone, at the one-stream rate: its pack room, padding,
// decoder delay and clock.
void CMultiplexer::PlanOneStream(bool video) {
  const PsStream stream = video ? PsStream::Video : m_ac3 ? PsStream::Ac3Audio : PsStream::MpegAudio;
  const int room = m_pack - PackOverhead(m_format, stream);
  const bool pad = (m_flags & kFlagPad) != 0;
  if (video) {
    m_cv = room;
    m_vPad = pad;
    m_O = kVideoOnlyDelay;
    m_step = m_vDur;
    m_V = m_scr + m_vDur + m_O;
  } else {
    m_ca = room;
    m_aPad = pad;
    m_D = kAudioOnlyDelay;
    m_step = m_aDur;
    m_A = m_scr + m_aDur + m_D;
  }
  m_muxField = kMuxField;
  m_muxRate = kOneStreamRate;
  m_packDur = int64_t(m_pack) * 8 * kSecond / m_muxRate;
}

bool CMultiplexer::PlanBoth() {
  const int P = m_pack;
  const bool vcd = m_format == PsFormat::Vcd;
  const uint32_t audio_rate = m_audio.params().bit_rate;
  m_cv = P - PackOverhead(m_format, PsStream::Video);
  if (vcd) {
    if (audio_rate != kVcdAudioRate || m_aDur != kVcdAudioFrame) return false;
    m_muxField = kVcdMuxField;
    m_ca = int(3 * m_aSize + 12);
    m_vPad = m_aPad = true;
    m_aZeros = kVcdZeros;
    m_muxRate = kVcdRate;
    m_D = kVcdAudioDelay;
  } else {
    m_muxField = kMuxField;
    m_ca = P - PackOverhead(m_format, m_ac3 ? PsStream::Ac3Audio : PsStream::MpegAudio);
    m_vPad = m_aPad = (m_flags & kFlagPad) != 0;
    m_D = kAudioDelay;
    // Each stream's rate with its pack overhead, and one percent more.
    const double y = (double(P - m_cv) / m_cv + 1) * m_vBitRate;
    double x;
    if (m_aSize <= uint32_t(m_ca)) {
      x = (double(P - m_ca) / m_ca + 1) * audio_rate;
    } else {
      x = (double(2 * P - m_ca) / m_aSize + 1) * audio_rate;
    }
    m_muxRate = uint32_t(int64_t((int64_t(x) + int64_t(y)) * 1.01));
    if (m_muxRate == 0) m_muxRate = kOneStreamRate;
  }
  m_packDur = int64_t(P) * 8 * kSecond / m_muxRate;
  m_step = vcd ? m_packDur : m_packDur / 3;
  if (m_step <= 0) m_step = 1;
  const int64_t a = m_audio.head().time, b = m_video.head().time;
  m_A = m_scr + m_D + m_step;
  m_O = m_D + b - a;
  m_V = m_scr + m_O + 2 * m_step;
  return true;
}

int CMultiplexer::ReorderDepth(bool* ended) const {
  int k = 1;
  *ended = true;
  for (size_t i = 1; i < m_video.count(); ++i) {
    if (m_video.item(i).type != PictureType::B) {
      *ended = false;
      break;
    }
    k++;
  }
  return k;
}

void CMultiplexer::SetFrameClocks() {
  m_t0 = m_step;
  if (m_streams != PsStreams::VideoOnly) m_aFps1 = kSecond / m_aDur + 1;
  if (m_streams == PsStreams::AudioOnly) {
    m_R = 0;
    return;
  }
  m_vFps1 = kSecond / m_vDur + 1;
  const uint64_t per_second = m_vBitRate / 8;
  m_vMean = uint32_t(per_second / uint64_t(m_vFps1 - 1 > 0 ? m_vFps1 - 1 : 1));
  // Reorder delay from the B-frames behind the first I-frame.
  bool ended = false;
  int k = ReorderDepth(&ended);
  if (ended && k < 3) k = 3;
  m_R = int64_t(k) * m_vDur;
}

bool CMultiplexer::CanStartAtPause() const {
  // Every stream the section is to carry has a frame queued.
  const bool audio = !m_audio.empty(), video = !m_video.empty();
  switch (m_streamsSetting) {
    case PsStreams::VideoOnly: return video;
    case PsStreams::AudioOnly: return audio;
    default: return audio && video;
  }
}

bool CMultiplexer::TryStart(bool drain) {
  if (!StartReady(drain)) return false;
  ResolveStreams();
  const bool use_audio = m_streams != PsStreams::VideoOnly, use_video = m_streams != PsStreams::AudioOnly;
  if (use_audio && m_audio.empty()) return false;
  if (use_video && m_video.empty()) return false;
  TakeStreamParameters();
  if (!AlignStartHeads(drain)) return false;
  m_aZeros = 0;
  if (!use_audio || !use_video) {
    PlanOneStream(use_video);
  } else if (!PlanBoth()) {
    return false;
  }
  SetFrameClocks();
  if (use_audio && m_lastAudioSize == 0) {
    m_lastAudioSize = std::min<uint32_t>(m_audio.head().size, kLastAudio);
    std::memcpy(m_lastAudio.data(), m_audio.data(m_audio.head()), m_lastAudioSize);
  }
  WriteHeaderPacks();
  m_started = true;
  return true;
}

void CMultiplexer::WriteHeaderPacks() {
  const bool v = m_streams != PsStreams::AudioOnly, a = m_streams != PsStreams::VideoOnly;
  if (m_format == PsFormat::Vcd) {
    if (v) {
      EmitPack(nullptr, true, true, false);
      AdvanceScr();
    }
    if (a) {
      EmitPack(nullptr, true, false, true);
      AdvanceScr();
    }
  } else {
    EmitPack(nullptr, true, v, a);
    AdvanceScr();
  }
}

// ---------------------------------------------------------------------------
// Pack output

void CMultiplexer::AdvanceScr() {
  if (m_corrPerPack && m_corrRemaining && ((m_corrPerPack > 0) == (m_corrRemaining > 0)) &&
      std::llabs(m_corrPerPack) <= std::llabs(m_corrRemaining)) {
    m_scr += m_step + m_corrPerPack;
    m_corrRemaining -= m_corrPerPack;
  } else {
    m_corrPerPack = m_corrRemaining = 0;
    m_scr += m_step;
  }
}

void CMultiplexer::EmitPack(const PsPacket* packet, bool header, bool hv, bool ha) {
  uint8_t* buf = m_getBuffer ? m_getBuffer(m_getCtx) : nullptr;
  if (!buf) return;  // the pack is lost; the clocks move on as if written
  int len;
  if (header) {
    const int zeros = (m_format == PsFormat::Vcd && ha && !hv && m_streams == PsStreams::Both) ? kVcdZeros : 0;
    len = WriteHeaderPack(buf, m_format, m_pack, m_scr, m_muxField, hv, ha, m_avs, m_ac3, zeros);
  } else {
    len = WriteDataPack(buf, m_format, m_pack, m_scr, m_muxField, *packet);
    if (packet->stream == PsStream::Video) {
      m_vPacks++;
      m_vBytes += packet->length;
    } else {
      m_aPacks++;
      m_aBytes += packet->length;
    }
  }
  m_packs++;
  if (m_deliver) m_deliver(buf, len, m_deliverCtx);
}

// ---------------------------------------------------------------------------
// Video staging

void CMultiplexer::StampHead(const VideoFrame& f, StagedStamp* s) const {
  if (f.type == PictureType::B) {
    s->kind = kTsPts;
    s->pts = m_V - m_R;
    return;
  }
  bool ended = false;
  int g = ReorderDepth(&ended);
  // More B-frames may follow, unless the queue holds the stream's end.
  if (ended && g < 3 && !m_draining) g = 3;
  s->kind = kTsPtsDts;
  s->dts = m_V - m_R;
  s->pts = m_V + int64_t(g) * m_vDur - m_R;
}

void CMultiplexer::StageVideoFrame() {
  const VideoFrame& f = m_video.head();
  uint32_t size = f.size;
  if (m_vStaged + size > m_vStage.size()) {
    // A frame larger than the staging buffer cannot be packed whole.
    m_video.PopHead();
    return;
  }
  StagedStamp s{m_vStaged, kTsNone, 0, 0};
  StampHead(f, &s);
  m_vStamps.push_back(s);
  m_vLastTime = f.time;
  std::memcpy(m_vStage.data() + m_vStaged, m_video.data(f), size);
  m_vStaged += size;
  m_V += m_vDur;
  m_lastRealVideo = m_V;
  m_video.PopHead();
}

void CMultiplexer::StageFillerVideo() {
  // Zero bytes are stuffing to a video decoder; the clock moves one frame.
  uint32_t size = std::max<uint32_t>(m_vMean * 2 / 3, 1);
  size = std::min<uint32_t>(size, uint32_t(m_vStage.size()) - m_vStaged);
  std::memset(m_vStage.data() + m_vStaged, 0, size);
  m_vStaged += size;
  m_V += m_vDur;
  m_videoAdded += m_vDur;
}

bool CMultiplexer::FlushWanted() const {
  if (!m_vStaged) return false;
  if (!m_video.empty() && m_video.head().type == PictureType::I) return true;
  return m_vStaged > uint32_t(m_cv - 10);
}

void CMultiplexer::WriteVideoPack(uint32_t len) {
  len = std::min(len, m_vStaged);
  PsPacket p;
  p.stream = PsStream::Video;
  p.avs = m_avs;
  p.payload = m_vStage.data();
  p.length = len;
  p.padding = m_vPad;
  // The stamps of the first frame that begins in this packet.
  for (const StagedStamp& s : m_vStamps) {
    if (s.offset < len) {
      p.ts_kind = s.kind;
      p.pts = s.pts;
      p.dts = s.dts;
      break;
    }
  }
  EmitPack(&p, false, false, false);
  if (m_streams != PsStreams::VideoOnly) {
    AdvanceScr();
  } else {
    m_scr += m_packDur;  // each pack takes its time at the multiplex rate
  }
  // Keep what was not written at the start of the staging.
  const uint32_t rest = m_vStaged - len;
  if (rest) std::memmove(m_vStage.data(), m_vStage.data() + len, rest);
  m_vStaged = rest;
  std::vector<StagedStamp> kept;
  for (const StagedStamp& s : m_vStamps) {
    if (s.offset >= len) kept.push_back({s.offset - len, s.kind, s.pts, s.dts});
  }
  m_vStamps.swap(kept);
}

// ---------------------------------------------------------------------------
// Audio staging

void CMultiplexer::StageSilentAudio(AudioPacket* p) {
  const uint32_t size = m_lastAudioSize;
  if (!size || p->offset + p->length + size > m_aStage.size()) return;
  uint8_t* dst = m_aStage.data() + p->offset + p->length;
  std::memcpy(dst, m_lastAudio.data(), size);
  const uint32_t keep = m_ac3 ? 7 : 4;
  if (size > keep) std::memset(dst + keep, 0, size - keep);
  p->length += size;
  m_A += m_aDur;
  m_audioAdded += m_aDur;
}

// The next audio packet: behind those planned, due on the audio clock.
CMultiplexer::AudioPacket CMultiplexer::NextAudioPacket() const {
  AudioPacket p;
  p.offset = m_aPlanned.empty() ? 0 : m_aPlanned.back().offset + m_aPlanned.back().length;
  p.planned = m_A - m_D;
  p.pts = m_A;
  return p;
}

// Plans one audio packet from the queue head; false when nothing was
// queued.
bool CMultiplexer::PlanAudioPacket() {
  if (m_audio.empty()) return false;
  AudioPacket p = NextAudioPacket();
  const bool big = m_audio.head().size > uint32_t(m_ca);
  while (!m_audio.empty()) {
    const AudioFrame& f = m_audio.head();
    if (p.length && (big || p.length + f.size > uint32_t(m_ca - 4))) break;
    // A frame after a gap starts a packet of its own, at its own time.
    if (p.length && f.time - (m_aLastTime + m_aDur) > kGap) break;
    if (p.offset + p.length + f.size > m_aStage.size()) break;
    std::memcpy(m_aStage.data() + p.offset + p.length, m_audio.data(f), f.size);
    p.length += f.size;
    m_lastAudioSize = std::min<uint32_t>(f.size, kLastAudio);
    std::memcpy(m_lastAudio.data(), m_audio.data(f), m_lastAudioSize);
    m_A += m_aDur;
    m_aLastTime = f.time;
    m_audio.PopHead();
    if (big) break;
  }
  if (!p.length) return false;
  m_aPlanned.push_back(p);
  return true;
}

void CMultiplexer::WriteAudioPacket(const AudioPacket& a) {
  uint32_t done = 0;
  while (done < a.length) {
    PsPacket p;
    p.stream = m_ac3 ? PsStream::Ac3Audio : PsStream::MpegAudio;
    p.payload = m_aStage.data() + a.offset + done;
    p.length = std::min<uint32_t>(a.length - done, uint32_t(m_ca));
    p.padding = m_aPad;
    p.zeros = m_aZeros;
    if (done == 0) {
      p.ts_kind = kTsPts;
      p.pts = a.pts;
    }
    EmitPack(&p, false, false, false);
    if (m_streams != PsStreams::AudioOnly) {
      AdvanceScr();
    } else {
      m_scr += m_packDur;
    }
    done += p.length;
  }
}

// ---------------------------------------------------------------------------
// Fill-in decisions

bool CMultiplexer::SyncAhead(int64_t x) const {
  size_t ia = 0, iv = 0;
  if (m_audio.empty() || m_video.empty()) return false;
  const int64_t ha = m_audio.head().time, hv = m_video.head().time;
  int64_t aend = ha + m_aDur, vend = hv + m_vDur;
  for (int guard = 0; guard < 100000; ++guard) {
    if (std::llabs(aend - vend) <= m_aDur) {
      const int64_t d = int64_t(iv) * m_vDur + aend + hv + x - int64_t(ia) * m_aDur - vend - ha;
      if (d >= -(kTolerance - 1) && d <= kTolerance - 1) return true;
    }
    bool moved = false;
    if (vend < aend - m_aDur) {
      if (++iv >= m_video.count()) return false;
      vend = m_video.item(iv).time + m_vDur;
      moved = true;
    }
    if (aend + m_aDur < vend) {
      if (++ia >= m_audio.count()) return false;
      aend = m_audio.item(ia).time + m_aDur;
      moved = true;
    }
    if (!moved) {
      if (++iv >= m_video.count()) return false;
      vend = m_video.item(iv).time + m_vDur;
    }
  }
  return false;
}

bool CMultiplexer::VideoLate() const {
  if (m_video.empty()) return true;
  // Audio that is left out (or returns and waits to be taken back) sets no
  // pace.
  if (m_audio.empty() || m_audioGone) return false;
  const int64_t x = m_V - m_A - m_t0 + m_audio.head().time - m_video.head().time;
  if (x >= -kTolerance) return false;
  if (m_video.drift() - m_videoAdded < m_audio.drift() - m_audioAdded) return false;
  if (m_lastSync != kNoTime && m_video.head().time <= m_lastSync) return false;
  return !SyncAhead(x);
}

bool CMultiplexer::AudioLate() const {
  if (m_audio.empty()) return true;
  if (m_video.empty() || m_videoGone) return false;
  const int64_t x = m_V - m_A - m_t0 + m_audio.head().time - m_video.head().time;
  if (x <= kTolerance - 1) return false;
  if (m_audio.drift() - m_audioAdded <= m_video.drift() - m_videoAdded) return false;
  if (m_lastSync != kNoTime && m_audio.head().time <= m_lastSync) return false;
  return !SyncAhead(x);
}

// ---------------------------------------------------------------------------
// Loops

void CMultiplexer::FollowGaps() {
  if (!m_video.empty() && m_vLastTime != kNoTime) {
    // Only a key frame's time is its own; the others are counted from it.
    const VideoFrame& f = m_video.head();
    const int64_t ahead = f.time - (m_vLastTime + m_vDur);
    if (f.type == PictureType::I && f.own_time && ahead > kGap) {
      m_V += ahead;
      m_vLastTime = f.time - m_vDur;
    }
  }
  if (!m_audio.empty() && m_aLastTime != kNoTime) {
    const int64_t ahead = m_audio.head().time - (m_aLastTime + m_aDur);
    if (ahead > kGap) {
      m_A += ahead;
      m_aLastTime = m_audio.head().time - m_aDur;
    }
  }
}

bool CMultiplexer::AbsenceGate() {
  const int64_t na = int64_t(m_audio.count()), nv = int64_t(m_video.count());
  // Waiting for the other stream is bounded by what one stream may queue.
  const int64_t vlimit = 35 * m_vFps1 / 10, alimit = 10 * m_aFps1;
  if (!m_audioGone && !m_videoGone) {
    if (na == 0 && nv > vlimit) {
      m_audioGone = true;
      m_aLeft = m_A;
    } else if (nv < 10 && na > alimit) {
      // The last frames before the gap go out now: they wait for no more.
      m_videoGone = true;
      while (!m_video.empty()) {
        StageVideoFrame();
        while (m_vStaged >= uint32_t(m_cv)) WriteVideoPack(uint32_t(m_cv));
      }
      if (m_vStaged) WriteVideoPack(m_vStaged);
      m_vLeft = m_V;
    }
  }
  // A stream that returns takes its own clock back from where it left off
  // (the other's clock led it meanwhile). The head may be a frame from
  // before the gap, filed only now (its successor confirmed it, or an
  // encoder held it back): it goes out at its own time, and the clock
  // moves by the gap when the frames after it come to the head.
  if (m_audioGone && na >= 2 && nv > 0) {
    m_A = m_aLeft;
    m_audioGone = false;
    FollowGaps();
  }
  if (m_videoGone && nv >= 10 && na > 0) {
    m_V = m_vLeft;
    m_videoGone = false;
    FollowGaps();
  }
  // One stream alone: video keeps enough frames queued for its time stamps.
  if (m_audioGone) return nv >= 10;
  if (m_videoGone) return na > 0;
  if (na < 2 * m_aFps1 && nv < 2 * m_vFps1) return false;
  if (na == 0 || nv == 0) return false;
  return nv >= 10;
}

void CMultiplexer::AdaptVcdRate() {
  if (m_video.empty() || m_video.head().type != PictureType::I || m_V - m_O >= m_A - m_D || m_vStaged != 0) return;
  const int64_t u = m_V - m_O;
  const int64_t S = m_scr;
  m_checks++;
  if (u > S + kVcdDrift) {
    if (m_corrRemaining < 0) m_corrRemaining = m_corrPerPack = 0;
    m_adaptCount++;
  } else if (u < S - kVcdDrift) {
    if (m_corrRemaining > 0) m_corrRemaining = m_corrPerPack = 0;
    m_adaptCount--;
  } else {
    m_adaptCount = 0;
  }
  if ((m_adaptCount < 3 && m_adaptCount > -3) || m_packs == 0 || u <= 0) return;
  // Three drifts in a row: the rate is measured again and the clock
  // corrected over the next packs.
  m_adaptCount = 0;
  m_corrRemaining = u - S;
  const double rate = double(m_pack) * double(m_packs) / (double(u) / (double(kSecond) / 1000)) * 8000.0;
  if (rate > 0) {
    m_muxRate = uint32_t(rate);
    m_packDur = int64_t(m_pack) * 8 * kSecond / std::max<uint32_t>(m_muxRate, 1);
    m_step = std::max<int64_t>(m_packDur, 1);
  }
  const int64_t per = std::max<int64_t>(int64_t(m_packs) / std::max<int64_t>(m_checks, 1) * 3, 1);
  m_corrPerPack = (u - S) / per;
  if (m_step + m_corrPerPack < m_step / 5) m_corrPerPack = -4 * m_step / 5;
}

void CMultiplexer::StepClock(bool drain) {
  if (m_format == PsFormat::Vcd) {
    AdaptVcdRate();
  } else if (m_videoGone && !drain) {
    // Audio alone: the clock follows its packets.
    const int64_t due = m_A - m_D;
    if (m_scr < due) m_scr = due;
  } else if (m_vPacks >= 2 && (m_vStaged || !m_video.empty())) {
    const int64_t due = m_V - m_O;
    if (m_scr < due) {
      m_scr = due;
      m_step = std::max<int64_t>(due / int64_t(m_packs) / 3, 1);
    }
  }
}

bool CMultiplexer::PlanNextAudio(bool drain) {
  if (!drain && !m_audio.empty() && AudioLate()) {
    AudioPacket p = NextAudioPacket();
    StageSilentAudio(&p);
    if (p.length) {
      m_aPlanned.push_back(p);
      return true;
    }
  }
  return PlanAudioPacket();
}

void CMultiplexer::PlanVideoRound(bool drain, bool audio_held) {
  while (m_vStaged < uint32_t(m_cv)) {
    if (m_video.empty()) break;
    FollowGaps();
    if (!drain && VideoLate()) {
      StageFillerVideo();
    } else {
      StageVideoFrame();
    }
  }
  // The audio due before the staged video is out.
  int64_t h = m_step * int64_t(m_vStaged) / std::max(m_cv, 1);
  FollowGaps();
  while (!audio_held && !m_audio.empty() && m_aPlanned.size() < 4 && m_A - m_D < m_V - m_O + h) {
    const bool big = m_audio.head().size > uint32_t(m_ca);
    if (!PlanNextAudio(drain)) break;
    h += big ? 2 * m_step : m_step;
    FollowGaps();
  }
}

void CMultiplexer::EmitRound(bool video_planned, int64_t video_time, bool flush) {
  size_t next_audio = 0;
  bool video_done = !video_planned;
  while (!video_done || next_audio < m_aPlanned.size()) {
    const bool audio_left = next_audio < m_aPlanned.size();
    if (!video_done && (!audio_left || video_time < m_aPlanned[next_audio].planned)) {
      if (flush) {
        WriteVideoPack(m_vStaged);
        video_done = true;
      } else if (m_vStaged >= uint32_t(m_cv)) {
        WriteVideoPack(uint32_t(m_cv));
        video_time = m_scr;
      } else {
        video_done = true;
      }
    } else {
      WriteAudioPacket(m_aPlanned[next_audio++]);
    }
  }
  m_aPlanned.clear();
}

void CMultiplexer::LoopBoth(bool drain) {
  for (int round = 0; round < 1000000; ++round) {
    if (!drain) {
      if (!AbsenceGate()) return;
    } else if (m_video.empty()) {
      return;
    }
    FollowGaps();
    StepClock(drain);

    // Plan. Audio that returns waits until it is taken back.
    const bool audio_held = m_audioGone && !drain;
    m_aPlanned.clear();
    if (m_videoGone && !drain && m_V - m_O < m_A - m_D) {
      // Video is away (what comes back waits to be taken back): audio goes
      // next.
      m_V = m_A - m_D + m_O + 1;
    }
    // The stream whose next pack is due first goes next.
    const bool video_planned = m_V - m_O < m_A - m_D;
    const int64_t video_time = video_planned ? m_V - m_O : 0;
    bool flush = false;
    if (video_planned) {
      flush = FlushWanted();
      if (!flush) PlanVideoRound(drain, audio_held);
    } else if (!audio_held) {
      PlanNextAudio(drain);
    }
    if (!video_planned && m_aPlanned.empty() && (m_audio.empty() || audio_held) && (drain || m_audioGone)) {
      // Nothing left on the audio side (or it waits to be taken back):
      // video goes next.
      m_A = m_V - m_O + m_D + 1;
      continue;
    }

    EmitRound(video_planned, video_time, flush);
    if (drain && m_video.empty() && m_vStaged) {
      WriteVideoPack(m_vStaged);
    }
  }
}


void CMultiplexer::LoopAudio(bool drain) {
  if (m_ca <= 0) {
    m_ca = m_pack - PackOverhead(m_format, m_ac3 ? PsStream::Ac3Audio : PsStream::MpegAudio);
    m_aPad = (m_flags & kFlagPad) != 0;
  }
  if (m_aDur == 0) m_aDur = m_audio.params().duration;
  while (drain ? !m_audio.empty() : m_audio.count() > 10) {
    if (!drain && m_streams == PsStreams::AudioOnly && m_requested == RunState::Paused) return;
    m_aPlanned.clear();
    const int64_t scr = m_scr;
    FollowGaps();
    if (!PlanAudioPacket()) break;
    if (m_streams == PsStreams::AudioOnly) {
      m_scr = scr;
      WriteAudioPacket(m_aPlanned.front());
      m_scr = std::max(m_A - m_D, scr + m_packDur);
    } else {
      // Audio after the end of the video in a two-stream section.
      WriteAudioPacket(m_aPlanned.front());
    }
    m_aPlanned.clear();
  }
}

void CMultiplexer::LoopVideo(bool drain) {
  while (drain ? !m_video.empty() : m_video.count() > 10) {
    if (FlushWanted()) {
      WriteVideoPack(m_vStaged);
      continue;
    }
    FollowGaps();
    StageVideoFrame();
    m_scr = std::max(m_scr, m_V - m_O);
    while (m_vStaged >= uint32_t(m_cv)) WriteVideoPack(uint32_t(m_cv));
  }
}

}  // namespace vlqmux
