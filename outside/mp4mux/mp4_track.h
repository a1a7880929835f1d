// What one input pin of the MP4 multiplexer makes of its samples: the
// track's codec configuration (from the format block, else from the
// stream) and packets with times.
#pragma once

#include <deque>
#include <set>
#include <vector>

#include "mp4_file.h"
#include "streams.h"

namespace velkmp4mux {

// One MP4 AAC packet in a buffer of whole ADTS frames: a raw data block,
// or all the blocks of a frame whose blocks cannot be told apart (no CRC).
struct AdtsPacket {
  size_t offset = 0, size = 0;  // the packet's bytes in the buffer
  int64_t start = 0;            // its first sample, counted from its frame's
  int64_t samples = 0;          // 1024 per raw data block
  bool lastOfFrame = false;
  int profile = 0, sfi = 0, channels = 0;  // the frame header's fields
};
// Cuts `data` into packets; false when it is not whole ADTS frames.
bool SplitAdts(const uint8_t* data, size_t size, std::vector<AdtsPacket>* out);

class TrackInput {
 public:
  // Media types the pins take: video pin H.264 (MEDIASUBTYPE_H264, 'H264',
  // 'AVC1') or H.265 ('HEVC', 'H265'); audio pin AAC (RAW_AAC1, ADTS AAC).
  static bool AcceptsVideo(const CMediaType& mt);
  static bool AcceptsAudio(const CMediaType& mt);

  // Reads the format block; called at each connection or type change.
  void SetMediaType(const CMediaType& mt);
  void Reset();  // at the start of a run: times start over

  // Turns one sample into packets (several for several ADTS frames). A
  // video access unit that comes before the configuration is known is
  // dropped. An untimed, unsynced video sample that does not begin with a
  // start code continues the unit before it. Fails on data the track
  // cannot read.
  // Video packets come out a few frames late: their decoding times are
  // derived from the presentation times that follow.
  // `marks` is copied into the packets of this sample.
  HRESULT Take(IMediaSample* sample, const Packet& marks, std::vector<Packet>* out);
  // At the end of the stream: the packets still held.
  void Flush(std::vector<Packet>* out);

  bool Configured() const { return m_configured; }
  const TrackConfig& Config() const { return m_config; }

 private:
  HRESULT TakeVideo(const BYTE* data, size_t size, IMediaSample* sample, Packet p, std::vector<Packet>* out);
  HRESULT TakeAudio(const BYTE* data, size_t size, IMediaSample* sample, const Packet& marks, std::vector<Packet>* out);
  void ProbeVideoSize(const std::vector<uint8_t>& unit);
  void ReleaseVideo(std::vector<Packet>* out);
  void KeepAudioOrder(Packet* p);

  static constexpr size_t kReorderWindow = 16;  // frames held to order B-frames

  bool m_video = true;
  TrackConfig m_config;
  TrackConfig m_blockConfig;  // what the format block said
  bool m_configured = false;
  int m_lengthSize = 0;  // 'AVC1' samples: NAL length size; 0 = Annex B
  REFERENCE_TIME m_frameTime = 333667;
  bool m_haveLast = false;
  REFERENCE_TIME m_nextTime = 0;  // for samples without times
  REFERENCE_TIME m_lastDts = 0;   // decoding time last given out (video and audio)
  std::deque<Packet> m_pending;
  // What became of the last video unit: pieces that continue it follow it.
  enum class LastUnit { kNone, kHeld, kDropped };
  LastUnit m_lastUnit = LastUnit::kNone;
  std::multiset<REFERENCE_TIME> m_ptsPool;  // presentation times not yet given out
  bool m_delayKnown = false;
  REFERENCE_TIME m_delay = 0;
};

}  // namespace velkmp4mux
