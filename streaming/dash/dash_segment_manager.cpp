// Segment cuts, timing and the timeline window of one stream.
#include "dash_segment_manager.h"

namespace dash {

CMpegDashSegmentManager::CMpegDashSegmentManager(unsigned int windowCount, CDashUploader* publisher, int streamIndex)
    : m_nWindowCount(windowCount), m_pPublisher(publisher), m_nStreamIndex(streamIndex) {}

CMpegDashSegmentManager::~CMpegDashSegmentManager() {
  for (DashFrame* f : m_Ready) delete f;
  for (DashFrame* f : m_Open) delete f;
  for (TimelineEntry* e : m_Timeline) delete e;
}

void CMpegDashSegmentManager::AddFrame(DashFrame* frame) { m_Open.push_back(frame); }
void CMpegDashSegmentManager::CloseSegment(bool) {}
bool CMpegDashSegmentManager::VideoStep(DashFrame* frame) {
  AddFrame(frame);
  return false;
}
bool CMpegDashSegmentManager::AudioStep(DashFrame* frame) {
  AddFrame(frame);
  return false;
}
bool CMpegDashSegmentManager::FinalFlush(std::vector<DashFrame*>& frames) {
  for (DashFrame* f : frames) AddFrame(f);
  frames.clear();
  return false;
}
void CMpegDashSegmentManager::OnSegmentWritten(const char*, int) {}

}  // namespace dash
