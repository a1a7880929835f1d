// Segment cuts, timing and the timeline window of one stream.
#include "dash_segment_manager.h"

#include <windows.h>

#include <algorithm>

#include "DashUploader.h"

namespace dash {

namespace {

// Times are milliseconds modulo 2^32; within a stream any two times that
// matter lie less than 2^31 apart, so the signed difference orders them.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
bool Earlier(uint32_t a, uint32_t b) { return Diff(a, b) < 0; }

// Distance used for the cut decision: equal times count as the longest
// distance (a stamp that does not move on starts a new segment), times
// further back as the distance round the clock.
uint32_t CutElapsed(uint32_t a, uint32_t b) { return a == b ? 0xFFFFFFFFu : a - b; }

// A duration from b up to a; never negative: equal or backward times last 0.
uint32_t Duration(uint32_t a, uint32_t b) { return Diff(a, b) > 0 ? a - b : 0; }

}  // namespace

CMpegDashSegmentManager::CMpegDashSegmentManager(unsigned int windowCount, CDashUploader* publisher, int streamIndex)
    : m_nWindowCount(windowCount), m_pPublisher(publisher), m_nStreamIndex(streamIndex) {}

CMpegDashSegmentManager::~CMpegDashSegmentManager() {
  for (TimelineEntry* e : m_Timeline) {
    DeleteFileA(e->path.c_str());
    delete e;
  }
  for (const std::string& path : m_ExpiredFiles) DeleteFileA(path.c_str());
  if (!m_InitSegmentPath.empty()) DeleteFileA(m_InitSegmentPath.c_str());
  if (!m_Folder.empty()) RemoveDirectoryA(m_Folder.c_str());
  FreeFrames(m_Ready);
  FreeFrames(m_Open);
}

void CMpegDashSegmentManager::FreeFrames(std::vector<DashFrame*>& frames) {
  for (DashFrame* f : frames) delete f;
  frames.clear();
}

void CMpegDashSegmentManager::AddFrame(DashFrame* frame) {
  m_Open.push_back(frame);
  m_nOpenBytes += static_cast<uint32_t>(frame->nSize);
  // After all smaller times, before equal ones.
  auto at = std::lower_bound(m_SortedTimes.begin(), m_SortedTimes.end(), frame->nTime, Earlier);
  m_SortedTimes.insert(at, frame->nTime);
}

void CMpegDashSegmentManager::CloseSegment(bool final) {
  if (m_Open.empty()) return;
  m_bUpdated = true;
  bool remembered = false;
  uint32_t lastStep = 0;
  const size_t n = std::min(m_Open.size(), m_SortedTimes.size());
  for (size_t i = 0; i < n; ++i) {
    DashFrame* f = m_Open[i];
    const uint32_t e = m_SortedTimes[i];
    const uint32_t d = f->nTime;
    if (m_bVideo) {
      const int32_t s = Diff(d, e);
      uint32_t offset;
      if (s > -10000 && s < 10000)
        offset = d - e + 250;
      else if (s > 0)
        offset = d - e + 251;
      else
        offset = e - d + 249;
      f->nCompositionOffset = static_cast<int>(offset);
    }
    f->nTime = e;
    if (i > 0) {
      DashFrame* prev = m_Open[i - 1];
      prev->nDuration = Duration(e, prev->nTime);
      if (prev->nDuration != 0) {
        lastStep = prev->nDuration;
        remembered = true;
      }
    }
  }
  if (final && remembered) m_Open.back()->nDuration = lastStep;
  m_SortedTimes.clear();
}

void CMpegDashSegmentManager::MoveOpenToReady() {
  m_Ready.insert(m_Ready.end(), m_Open.begin(), m_Open.end());
  m_Open.clear();
  m_nReadyBytes += m_nOpenBytes;
  m_nOpenBytes = 0;
}

void CMpegDashSegmentManager::EndReadyAt(uint32_t time) {
  if (!m_Ready.empty()) m_Ready.back()->nDuration = Duration(time, m_Ready.back()->nTime);
}

bool CMpegDashSegmentManager::VideoStep(DashFrame* frame) {
  m_bVideo = true;
  bool write = false;
  const uint32_t t = frame->nTime;
  if (frame->eKind == PICTURE_KIND_I) {
    const bool cut = !m_Open.empty() && CutElapsed(t, m_Open.front()->nTime) >= m_nSegmentLength;
    if (m_bSegmentReady && cut) {
      // A second cut before any P picture: the waiting segment ends where
      // the earliest picture since its cut is shown.
      EndReadyAt(m_nPendingCutTime);
      m_nPendingCutTime = t;
    } else if (m_bSegmentReady) {
      // Another I picture before the P picture: the cut point can only move
      // earlier.
      if (Earlier(t, m_nPendingCutTime)) m_nPendingCutTime = t;
    } else {
      m_nPendingCutTime = t;
    }
    m_bIPending = true;
    if (cut) {
      CloseSegment(false);
      MoveOpenToReady();
      m_bSegmentReady = true;
    }
  } else if (m_bIPending) {
    if (frame->eKind == PICTURE_KIND_P) {
      m_bIPending = false;
      if (m_bSegmentReady) {
        EndReadyAt(m_nPendingCutTime);
        m_bSegmentReady = false;
        write = !m_Ready.empty();
      }
    } else if (Earlier(t, m_nPendingCutTime)) {
      m_nPendingCutTime = t;
    }
  }
  AddFrame(frame);
  return write;
}

bool CMpegDashSegmentManager::AudioStep(DashFrame* frame) {
  bool write = false;
  if (!m_Open.empty() && CutElapsed(frame->nTime, m_Open.front()->nTime) >= m_nSegmentLength) {
    CloseSegment(false);
    MoveOpenToReady();
    EndReadyAt(frame->nTime);
    write = !m_Ready.empty();
  }
  AddFrame(frame);
  return write;
}

bool CMpegDashSegmentManager::FinalFlush(std::vector<DashFrame*>& frames) {
  // A cut still waiting for its P picture ends where the next segment is
  // first shown.
  if (m_bSegmentReady) EndReadyAt(m_nPendingCutTime);
  m_bSegmentReady = false;
  m_bIPending = false;
  for (DashFrame* f : frames) AddFrame(f);
  frames.clear();
  CloseSegment(true);
  MoveOpenToReady();
  return !m_Ready.empty();
}

uint32_t CMpegDashSegmentManager::ReadyPresentationTime() const {
  if (m_Ready.empty()) return 0;
  const DashFrame* first = m_Ready.front();
  if (!m_bVideo) return first->nTime;
  uint32_t earliest = first->nTime + static_cast<uint32_t>(first->nCompositionOffset);
  for (const DashFrame* f : m_Ready) {
    const uint32_t shown = f->nTime + static_cast<uint32_t>(f->nCompositionOffset);
    if (Earlier(shown, earliest)) earliest = shown;
  }
  return earliest;
}

void CMpegDashSegmentManager::OnSegmentWritten(const char* path, int number) {
  const bool push = m_pPublisher != nullptr && m_pPublisher->IsPushMode();
  if (push) m_pPublisher->PushFileToServer(path);
  if (m_nWindowCount != 0 && m_Timeline.size() >= m_nWindowCount) {
    TimelineEntry* oldest = m_Timeline.front();
    m_ExpiredFiles.push_back(oldest->path);
    if (m_ExpiredFiles.size() >= 4) {
      const std::string gone = m_ExpiredFiles.front();
      DeleteFileA(gone.c_str());
      if (push) m_pPublisher->DeleteFileFromServer(gone.c_str());
      m_ExpiredFiles.erase(m_ExpiredFiles.begin());
    }
    m_Timeline.erase(m_Timeline.begin());
    delete oldest;
  }
  auto* entry = new TimelineEntry;
  entry->nStartTime = ReadyPresentationTime();
  uint32_t duration = 0;
  for (const DashFrame* f : m_Ready) duration += f->nDuration;
  entry->nDuration = duration;
  entry->nNumber = number;
  entry->nBytes = m_nReadyBytes;
  entry->nFrames = static_cast<uint32_t>(m_Ready.size());
  entry->path = path;
  m_Timeline.push_back(entry);
  FreeFrames(m_Ready);
  m_nReadyBytes = 0;
}

}  // namespace dash
