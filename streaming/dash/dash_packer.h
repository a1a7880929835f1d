// Track writers: access units (Annex B) or ADTS buffers become one MP4
// sample each, the init segment is written once the configuration is
// complete, and the ready frames of the stream's segment manager become
// one fragmented-MP4 media segment.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DashUploader.h"
#include "dash_codec.h"
#include "dash_segment_manager.h"

namespace velkbits {
struct NalUnit;
}

namespace dash {

// Writes one media segment file of `frames` (styp, sidx, moof, mdat) under
// the moof sequence number, the sidx starting at the earliest presentation
// time; false when it cannot be created or written whole, and then no part
// of it is left on disk.
bool WriteSegmentFile(const std::string& path, const std::vector<DashFrame*>& frames, bool video, uint32_t sequence,
                      uint32_t earliestPresentationTime);

// The stream's description; the init segment and the manifest read it.
struct DashTrackConfig {
  STREAM_MEDIA_TYPE kind = STREAM_MEDIA_TYPE_H264;
  // video
  std::vector<unsigned char> configRecord;  // avcC or hvcC record
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t profileIdc = 0;       // H.264
  uint32_t levelIdc = 0;         // H.264
  uint32_t constraintFlags = 0;  // H.264
  // audio
  uint32_t samplingRate = 0;
  uint32_t channelCount = 0;
  uint32_t audioObjectType = 2;
  unsigned char audioSpecificConfig[2] = {};
};

class CMpegDashPacker {
 public:
  CMpegDashPacker(CDashUploader* publisher, STREAM_MEDIA_TYPE kind, int streamIndex, bool fileNameWithTimeStamp);
  virtual ~CMpegDashPacker();
  CMpegDashPacker(const CMpegDashPacker&) = delete;
  CMpegDashPacker& operator=(const CMpegDashPacker&) = delete;

  virtual bool PushAccessUnit(unsigned char* data, long length, uint32_t time);
  // True when the file was written.
  virtual bool WriteMediaSegment(const char* outputPath, int segmentNumber);
  // Moves the pending frames, in arrival order, to the end of `frames`.
  virtual void TakeFrames(std::vector<DashFrame*>& frames);
  virtual DashTrackConfig* GetTrackConfig();

  // The manifest's codecs value; empty until the init segment was written.
  virtual std::string GetCodecString();
  // True once init.mp4 was written (the configuration and the codec string
  // are complete then).
  bool IsInitWritten() const { return m_bInitWritten.load(); }

 protected:
  // The stream's manager and folder name at the publisher.
  CMpegDashSegmentManager* Manager();
  std::string StreamName();
  void QueueFrame(DashFrame* frame);
  // A frame with a sample buffer of `capacity` bytes; null when it cannot
  // be allocated.
  DashFrame* MakeFrame(size_t capacity);
  // The NAL units of an Annex B access unit, each behind a 4-byte length,
  // as a new frame; `units` lists them (offsets into data). Null when the
  // input holds no unit or the buffer cannot be allocated.
  DashFrame* PackVideoSample(const unsigned char* data, long length, std::vector<velkbits::NalUnit>* units);
  // Writes init.mp4 from m_Config (filled by the caller) into the stream's
  // folder; in push mode its upload is queued.
  void WriteInitSegment(const std::string& codecString);

  CDashUploader* m_pPublisher;
  STREAM_MEDIA_TYPE m_eKind;
  std::atomic<bool> m_bInitWritten{false};
  DashTrackConfig m_Config;
  uint32_t m_nSequence = 0;
  std::vector<DashFrame*> m_Pending;
  DashFrame* m_pBuilding = nullptr;
  CCritSec m_Lock;
  int m_nStreamIndex;
  bool m_bFileNameWithTimeStamp;
  bool m_bInitTried = false;  // the pushing thread's own: init.mp4 is tried once
  std::string m_CodecString;
};

struct H264ParamStore {
  std::vector<unsigned char> sps, pps;  // first ones, as received
  bool spsParsed = false;
  H264SpsInfo spsInfo;
  std::string codecString;
};

struct H265ParamStore {
  std::vector<unsigned char> vps, sps, pps;  // first ones, as received
  bool spsParsed = false;
  bool ppsParsed = false;
  H265SpsInfo spsInfo;
  H265PpsInfo ppsInfo;
  HevcConfigValues hvcc;
  std::string codecString;
};

class CMpegDashH264Packer : public CMpegDashPacker {
 public:
  CMpegDashH264Packer(CDashUploader* publisher, int streamIndex, bool fileNameWithTimeStamp);
  ~CMpegDashH264Packer() override;
  bool PushAccessUnit(unsigned char* data, long length, uint32_t time) override;
  std::string GetCodecString() override;

 private:
  H264ParamStore m_Params;
};

class CMpegDashH265Packer : public CMpegDashPacker {
 public:
  CMpegDashH265Packer(CDashUploader* publisher, int streamIndex, bool fileNameWithTimeStamp);
  ~CMpegDashH265Packer() override;
  bool PushAccessUnit(unsigned char* data, long length, uint32_t time) override;
  std::string GetCodecString() override;

 private:
  H265ParamStore m_Params;
};

class CMpegDashAacPacker : public CMpegDashPacker {
 public:
  CMpegDashAacPacker(CDashUploader* publisher, int streamIndex, bool fileNameWithTimeStamp);
  ~CMpegDashAacPacker() override;
  bool PushAccessUnit(unsigned char* data, long length, uint32_t time) override;
  std::string GetCodecString() override;  // "mp4a.40.<object type>"
};

}  // namespace dash
