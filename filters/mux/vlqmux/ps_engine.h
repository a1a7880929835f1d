// The program-stream multiplexing engine: queues the two elementary
// streams, schedules packs on the system clock at the multiplex rate and
// hands each finished pack to its owner through three callbacks. It has no
// thread; it runs on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ps_queues.h"
#include "ps_writer.h"
#include "wxutil.h"

namespace vlqmux {

using GetBufferFn = uint8_t* (*)(void* ctx);
using DeliverFn = void (*)(uint8_t* buffer, int length, void* ctx);
using ReleaseFn = void (*)(void* ctx);

// The run states as the run-state property numbers them.
enum class RunState { Normal = 1, Paused = 2, StopAndFlush = 4 };
// The streams setting: which streams a section carries.
enum class PsStreams { Auto = 0, AudioOnly = 1, VideoOnly = 2, Both = 3 };

class CMultiplexer {
 public:
  CMultiplexer();
  ~CMultiplexer();
  CMultiplexer(const CMultiplexer&) = delete;
  CMultiplexer& operator=(const CMultiplexer&) = delete;

  void Process();
  void Drain();
  void SetGetBufferCallback(GetBufferFn fn, void* ctx) { m_getBuffer = fn, m_getCtx = ctx; }
  void SetDeliverCallback(DeliverFn fn, void* ctx) { m_deliver = fn, m_deliverCtx = ctx; }
  void SetReleaseCallback(ReleaseFn fn, void* ctx) { m_release = fn, m_releaseCtx = ctx; }
  void SetStreams(int32_t v) { m_streamsSetting = PsStreams(v); }
  int SetPackSize(int32_t v);
  int SetFlags(int32_t v);
  int SetFormat(int32_t v);
  int SetRunState(int32_t v);
  int PushAudio(const uint8_t* data, size_t len, bool has_time, int64_t time100);
  int PushVideo(const uint8_t* data, size_t len, bool has_time, int64_t time100);
  void Reset(int64_t scr);
  // Payload bytes put into packets since creation or the last reset.
  bool GetStats(uint64_t* video, uint64_t* audio) const;

  bool started() const { return m_started; }
  int applied_state() const { return int(m_applied); }
  uint64_t packs_written() const { return m_packs; }

 private:
  // One planned audio packet: whole frames staged in the audio buffer.
  struct AudioPacket {
    int64_t planned = 0;
    int64_t pts = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
  };
  // Start of a frame in the video staging buffer and its time stamps.
  struct StagedStamp {
    uint32_t offset;
    int kind;
    int64_t pts, dts;
  };

  // Moves the applied run state towards the requested one; true when the
  // queues are to be multiplexed now.
  bool ApplyRunState();
  bool TryStart(bool drain);
  // Packs and writes every queued frame of a started section.
  void PackQueued();
  // A pause before the start may start the section with what is queued.
  bool CanStartAtPause() const;
  // The queues hold enough to start a section (or, draining, anything).
  bool StartReady(bool drain) const;
  void TakeStreamParameters();
  // Starts both streams on a key frame at most kStartSkew apart; false when
  // the heads are not there yet.
  bool AlignStartHeads(bool drain);
  void PlanOneStream(bool video);
  // False when the streams do not fit the format (VCD audio).
  bool PlanBoth();
  void SetFrameClocks();
  // One more than the B-frames queued right behind the head; *ended when
  // the queue ends within them.
  int ReorderDepth(bool* ended) const;
  void EmptyQueues();
  void ResolveStreams();
  bool ResumeAlign();
  void LoopBoth(bool drain);
  // The clock step of one round of LoopBoth.
  void StepClock(bool drain);
  // VCD: the multiplex rate follows the video clock.
  void AdaptVcdRate();
  // Stages video up to one pack and plans the audio due within it.
  void PlanVideoRound(bool drain, bool audio_held);
  // Plans the next audio packet: silence when audio is late, else frames
  // from the queue; false when nothing was planned.
  bool PlanNextAudio(bool drain);
  // Writes the staged video and the planned audio in time order.
  void EmitRound(bool video_planned, int64_t video_time, bool flush);
  void LoopAudio(bool drain);
  void LoopVideo(bool drain);
  // Leaves out a stream that stays away, takes it back on its clock when it
  // returns; false when the loop has to wait.
  bool AbsenceGate();
  // A head frame far ahead of the frame before it (its stream had a gap)
  // moves its stream's clock by the gap.
  void FollowGaps();

  // Video staging.
  void StampHead(const VideoFrame& f, StagedStamp* s) const;
  void StageVideoFrame();
  void StageFillerVideo();
  bool FlushWanted() const;
  // Writes up to `len` staged video bytes from the start of the staging
  // as one pack; the rest moves to the front.
  void WriteVideoPack(uint32_t len);
  // Audio staging.
  AudioPacket NextAudioPacket() const;
  bool PlanAudioPacket();
  void StageSilentAudio(AudioPacket* p);
  void WriteAudioPacket(const AudioPacket& p);
  bool VideoLate() const;
  bool AudioLate() const;
  bool SyncAhead(int64_t x) const;

  void WriteHeaderPacks();
  // Writes one pack through the callbacks; false when no buffer came.
  void EmitPack(const PsPacket* packet, bool header, bool video_only_header, bool audio_only_header);
  void AdvanceScr();

  CCritSec m_lock;
  GetBufferFn m_getBuffer = nullptr;
  void* m_getCtx = nullptr;
  DeliverFn m_deliver = nullptr;
  void* m_deliverCtx = nullptr;
  ReleaseFn m_release = nullptr;
  void* m_releaseCtx = nullptr;

  // Settings.
  int m_pack = 2048;
  PsFormat m_format = PsFormat::Mpeg2;
  int m_flags = 0;
  PsStreams m_streamsSetting = PsStreams::Auto;
  RunState m_requested = RunState::Normal;
  RunState m_applied = RunState::Normal;

  CAudioFrameQueue m_audio;
  CVideoFrameQueue m_video;

  bool m_started = false;

  // Stream parameters fixed at start.
  PsStreams m_streams = PsStreams::Auto;
  uint32_t m_aSize = 0;
  int64_t m_aDur = 0;
  bool m_ac3 = false;
  int64_t m_aFps1 = 0;
  int64_t m_vDur = 0;
  bool m_avs = false;
  int64_t m_vFps1 = 0;
  uint32_t m_vMean = 0;
  uint32_t m_vBitRate = 0;
  int m_cv = 0, m_ca = 0;
  uint32_t m_muxField = 25200;
  uint32_t m_muxRate = 0;
  bool m_vPad = false, m_aPad = false;
  int m_aZeros = 0;

  // Clocks.
  int64_t m_scr = 0;
  int64_t m_step = 0;
  int64_t m_packDur = 0;
  int64_t m_A = 0, m_V = 0, m_D = 0, m_O = 0, m_R = 0, m_t0 = 0;
  int64_t m_lastRealVideo = kNoTime;
  int64_t m_videoAdded = 0, m_audioAdded = 0;
  int64_t m_lastSync = kNoTime;
  // A stream away for longer than the other's bounded wait: the other is
  // multiplexed alone until it comes back.
  bool m_audioGone = false, m_videoGone = false;
  // Input time of the last frame staged of each stream.
  int64_t m_vLastTime = kNoTime, m_aLastTime = kNoTime;
  // A stream's clock when it was left out.
  int64_t m_vLeft = 0, m_aLeft = 0;
  bool m_draining = false;
  uint64_t m_packs = 0, m_vPacks = 0, m_aPacks = 0;
  // Read by the statistics query from any thread.
  std::atomic<uint64_t> m_vBytes{0}, m_aBytes{0};
  // VCD rate adaptation.
  int m_adaptCount = 0;
  int64_t m_corrRemaining = 0, m_corrPerPack = 0;
  int64_t m_checks = 0;

  // Staging.
  std::vector<uint8_t> m_vStage;
  uint32_t m_vStaged = 0;
  std::vector<StagedStamp> m_vStamps;
  std::vector<uint8_t> m_aStage;
  std::vector<uint8_t> m_lastAudio;
  uint32_t m_lastAudioSize = 0;
  std::vector<AudioPacket> m_aPlanned;
  std::vector<uint8_t> m_pack_scratch;
};

}  // namespace vlqmux
