// Segment cuts, decode times, composition offsets and durations of one
// stream, and its timeline window with the deletion of older files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dash_codec.h"

namespace dash {

class CDashUploader;

// One MP4 sample on its way from a track writer to a segment file.
struct DashFrame {
  unsigned char* pData = nullptr;  // owned (array new): the sample as it goes into mdat
  int nCapacity = 0;               // bytes allocated
  int nSize = 0;                   // valid bytes
  uint32_t nTime = 0;              // arrival: presentation time (audio: stamp + 250); closed: decode time
  bool bSync = false;
  uint32_t nDuration = 0;
  int nCompositionOffset = 0;
  PictureKind eKind = PICTURE_KIND_OTHER;

  DashFrame() = default;
  DashFrame(const DashFrame&) = delete;
  DashFrame& operator=(const DashFrame&) = delete;
  ~DashFrame() { delete[] pData; }
};

struct TimelineEntry {
  uint32_t nStartTime = 0;
  uint32_t nDuration = 0;
  int nNumber = 0;
  uint32_t nBytes = 0;   // sample bytes of the segment
  uint32_t nFrames = 0;  // samples of the segment
  std::string path;
};

class CMpegDashSegmentManager {
 public:
  CMpegDashSegmentManager(unsigned int windowCount, CDashUploader* publisher, int streamIndex);
  ~CMpegDashSegmentManager();
  CMpegDashSegmentManager(const CMpegDashSegmentManager&) = delete;
  CMpegDashSegmentManager& operator=(const CMpegDashSegmentManager&) = delete;

  void AddFrame(DashFrame* frame);
  void CloseSegment(bool final);

  // One frame of the update thread. True when the track writer is to write
  // the ready frames now (WriteMediaSegment); the manager takes the frame.
  // A write that fails leaves the ready frames for the next one.
  bool VideoStep(DashFrame* frame);
  bool AudioStep(DashFrame* frame);
  // Final flush: takes the frames (the vector is left empty), closes the
  // open segment as the last one and moves it to the ready list. True when
  // there is something to write.
  bool FinalFlush(std::vector<DashFrame*>& frames);
  // Kept for callers of the step; the step settles its own state.
  void OnVideoWriteDone() { m_bSegmentReady = false; }

  // Video streams carry composition offsets and are shown at decode time
  // plus offset; audio at its decode time. VideoStep sets it as well.
  void SetVideo(bool video) { m_bVideo = video; }
  bool IsVideo() const { return m_bVideo; }
  // Earliest presentation time of the ready frames (0 when there are none):
  // the segment's start in the manifest, its sidx and its time-stamp name.
  uint32_t ReadyPresentationTime() const;

  void OnSegmentWritten(const char* path, int number);

  const std::vector<DashFrame*>& GetReadyFrames() const { return m_Ready; }
  uint32_t GetReadyBytes() const { return m_nReadyBytes; }
  const std::vector<TimelineEntry*>& GetTimeline() const { return m_Timeline; }
  bool IsUpdated() const { return m_bUpdated; }
  void ClearUpdated() { m_bUpdated = false; }

  void SetSegmentLength(uint32_t milliseconds) { m_nSegmentLength = milliseconds; }
  void SetWindowCount(uint32_t count) { m_nWindowCount = count; }
  void SetFolder(const std::string& folder) { m_Folder = folder; }
  const std::string& GetFolder() const { return m_Folder; }
  void SetServerFolder(const std::string& url) { m_ServerFolder = url; }
  const std::string& GetServerFolder() const { return m_ServerFolder; }
  void SetInitSegmentPath(const std::string& path) { m_InitSegmentPath = path; }
  const std::string& GetInitSegmentPath() const { return m_InitSegmentPath; }

 private:
  std::vector<DashFrame*> m_Ready;
  std::vector<DashFrame*> m_Open;
  uint32_t m_nSegmentLength = 10000;
  uint32_t m_nWindowCount = 0;
  uint32_t m_nReadyBytes = 0;
  uint32_t m_nOpenBytes = 0;
  bool m_bIPending = false;
  bool m_bSegmentReady = false;
  uint32_t m_nPendingCutTime = 0;
  std::vector<TimelineEntry*> m_Timeline;
  std::vector<std::string> m_ExpiredFiles;
  std::string m_InitSegmentPath;
  CDashUploader* m_pPublisher = nullptr;
  int m_nStreamIndex = 0;
  bool m_bUpdated = false;
  std::vector<uint32_t> m_SortedTimes;
  std::string m_Folder;
  std::string m_ServerFolder;
  bool m_bVideo = false;

  static void FreeFrames(std::vector<DashFrame*>& frames);
  void MoveOpenToReady();
  // The last ready frame lasts up to the given time.
  void EndReadyAt(uint32_t time);
};

}  // namespace dash
