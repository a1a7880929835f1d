// The FLV writer: owns the two frame lists, decides when writing starts,
// aligns the streams and turns their frames into FLV tags, delivered one
// unit per sample on the output and, when asked, written to its own files
// (split at a byte limit, paused and restarted through the run state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio_frame_list.h"
#include "streams.h"
#include "velk_flv_mux.h"
#include "video_frame_list.h"

namespace vlqflvmx {

// Where the units go: the filter's output pin.
class IFlvSink {
 public:
  virtual ~IFlvSink() = default;
  virtual bool Connected() = 0;
  // Copies the unit into one sample and delivers it; false when no sample
  // big enough could be had (the unit is then dropped for the file too).
  virtual bool Deliver(const uint8_t* data, size_t length) = 0;
};

constexpr size_t kStagingSize = 0x200000;   // one unit is assembled here
constexpr size_t kDeliverySize = 0x300000;  // the output pin's buffers
constexpr int64_t kDefaultByteLimit = 0x100000000LL;
constexpr int64_t kMaxByteLimit = 0xFFFFFFFELL;

// Values of the onMetaData script tag.
struct FlvMetadataValues {
  double duration = 0;
  double datarate = 0;
  double livetime = 0;
  double video_datarate = 0;
  double framerate = 29.97;
  double filesize = 0;
};

// What the filter hands over at start.
struct FlvSettings {
  int streams = 0;      // 0 decide from the data, 1 audio, 2 video, 3 both
  uint32_t options = 0;
  int run_state = 1;
  std::u16string file_name = u"c:\\velkrec.flv";
  int64_t byte_limit = kDefaultByteLimit;
  VLQ_FLVMUX_FILE_CALLBACK callback = nullptr;
  void* callback_context = nullptr;
  int gop_length = 30;
  int bframe_count = 0;
  int nal_rewrite = 0;
  int metadata = 1;
  FlvMetadataValues values;
  int channels = 2;     // from the audio media type
};

// Streams written: 1 audio only, 2 video only, 3 both.
enum FlvMode : int { kModeNone = 0, kModeAudio = 1, kModeVideo = 2, kModeBoth = 3 };

// One frame handed from a list to the tag writer.
struct FlvFrame {
  int kind = 0;               // 2 H.264; 10 MPEG audio; 12, 13, 14 AAC
  bool key = false;
  int64_t time_ms = 0;
  int32_t composition_ms = 0;  // video only
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  int nal_count = 0;
  const NalEntry* nals = nullptr;  // null: data already length-prefixed
};

// The wire format. Each Put* assembles one unit in buf (capacity cap) and
// returns its byte count, or 0 when it does not fit.
size_t PutFlvHeader(uint8_t* buf, size_t cap, int mode, const FlvSettings& s, const VideoListFormat& v,
                    const AudioListFormat& a);
size_t PutAvcSequenceHeader(uint8_t* buf, size_t cap, const VideoListFormat& v, bool nal_rewrite);
size_t PutAacSequenceHeader(uint8_t* buf, size_t cap, const uint8_t* config, size_t length);
// The bytes a frame tag adds to a file (its PreviousTagSize included); 0
// for a kind that is never written.
size_t FlvTagSize(const FlvFrame& f, bool nal_rewrite);
// sound_bits: the MPEG audio tag's rate, size and type bits (low 4 bits).
size_t PutFlvTag(uint8_t* buf, size_t cap, const FlvFrame& f, uint32_t timestamp, bool nal_rewrite,
                 int sound_bits);
// A tag's time stamp: the frame time less the start offset, 0 for a frame
// below the offset.
uint32_t FlvTimestamp(int64_t time_ms, uint32_t start_offset);
// A composition offset (100 ns) in whole milliseconds, rounded.
int32_t FlvCompositionMs(int64_t composition);
// Rate, size and type bits of an MPEG audio tag.
int MpegSoundBits(int sample_rate, int channels);
// Name of the n-th file (n >= 1) of `name`, with collision counter k.
std::u16string SplitFileName(const std::u16string& name, int n, int k);

class CMultiplexer {
 public:
  explicit CMultiplexer(IFlvSink* sink);
  virtual ~CMultiplexer();
  CMultiplexer(const CMultiplexer&) = delete;
  CMultiplexer& operator=(const CMultiplexer&) = delete;

  // Before the first sample.
  void Configure(const FlvSettings& s);
  void SetFileCallback(VLQ_FLVMUX_FILE_CALLBACK fn, void* context);
  void SetVideoMode(bool per_sample, const uint8_t* header, size_t length);
  void SetAudioMode(int mode, const uint8_t* config, size_t length);

  // A received sample; the write step follows. 0 when the list refused it.
  int AddVideo(const uint8_t* data, size_t length, bool time_valid, int64_t time);
  int AddAudio(const uint8_t* data, size_t length, bool time_valid, int64_t time);
  // After each received sample: the run-state check, then start or write.
  void WriteStep();
  // A stream has ended: what its list still assembles is queued.
  void DrainVideo();
  void DrainAudio();
  // End of stream and stop: both lists drained, writing started with what
  // is there when it had not yet, and every buffered frame written.
  void Finish();
  // Every buffered frame written (while writing normally).
  void FlushAll();
  // Run state 1, 2 or 4.
  void SetRunState(int r);

  bool Started() const;
  int Mode() const;
  int CurrentRunState() const;
  uint64_t BytesWritten() const;
  uint32_t StartOffset() const;
  int FilesOpened() const;
  // Elementary-stream bytes multiplexed (not counted: both 0).
  void GetStats(uint64_t* video, uint64_t* audio) const;

  CVideoFrameList& VideoList() { return m_video; }
  CAudioFrameList& AudioList() { return m_audio; }

 private:
  // Writing (flv_multiplexer.cpp).
  int Start(bool force);
  void WriteLoop();
  bool WriteNext(bool video);
  size_t WriteHeader();
  size_t WriteAvcSequenceHeader();
  size_t WriteAacSequenceHeader();
  size_t WriteHeaderUnits();
  size_t WriteTag(const FlvFrame& f);
  void Output(const uint8_t* data, size_t length);
  void ComputeStartOffset();
  bool TakeVideoHead();
  int64_t VideoHeadTime() const;
  int64_t AudioHeadTime() const;

  // Files, splits and run state (flv_files.cpp).
  void OpenNextFile();
  void CloseFile();
  void WriteFileBytes(const uint8_t* data, size_t length);
  // false when the frame must not be written to this file.
  bool CheckByteLimit(size_t tag_size, bool* split);
  void SplitToNextFile();
  void Restart();
  bool RunStateCheck();

  mutable CCritSec m_lock;
  IFlvSink* m_sink;
  FlvSettings m_s;
  CVideoFrameList m_video;
  CAudioFrameList m_audio;
  std::unique_ptr<uint8_t[]> m_staging;

  bool m_started = false;
  int m_mode = kModeNone;
  uint32_t m_startOffset = 0;
  int m_current = 1;    // current run state
  int m_requested = 1;  // requested run state
  bool m_pausePending = false;

  HANDLE m_file = nullptr;
  uint64_t m_bytesWritten = 0;
  bool m_frameInFile = false;  // a frame tag went into the current file
  bool m_limitReached = false; // without auto split: nothing more is written
  int m_fileCounter = 0;
  int m_collisions = 0;
};

}  // namespace vlqflvmx
