// The track writers' common part: pending frames and media segment files.
#include "dash_packer.h"

namespace dash {

CMpegDashPacker::CMpegDashPacker(CDashUploader* publisher, STREAM_MEDIA_TYPE kind, int streamIndex,
                                 bool fileNameWithTimeStamp)
    : m_pPublisher(publisher), m_eKind(kind), m_nStreamIndex(streamIndex),
      m_bFileNameWithTimeStamp(fileNameWithTimeStamp) {
  m_Config.kind = kind;
}

CMpegDashPacker::~CMpegDashPacker() {
  std::lock_guard<std::mutex> g(m_Lock);
  for (DashFrame* f : m_Pending) delete f;
  m_Pending.clear();
  delete m_pBuilding;
}

bool CMpegDashPacker::PushAccessUnit(unsigned char*, long, uint32_t) { return true; }

bool CMpegDashPacker::WriteMediaSegment(const char*, int) { return false; }

void CMpegDashPacker::TakeFrames(std::vector<DashFrame*>& frames) {
  std::lock_guard<std::mutex> g(m_Lock);
  frames.insert(frames.end(), m_Pending.begin(), m_Pending.end());
  m_Pending.clear();
}

DashTrackConfig* CMpegDashPacker::GetTrackConfig() { return &m_Config; }

std::string CMpegDashPacker::GetCodecString() { return {}; }

CMpegDashSegmentManager* CMpegDashPacker::Manager() {
  return m_eKind == STREAM_MEDIA_TYPE_AAC ? m_pPublisher->GetAudioSegmentManager(m_nStreamIndex)
                                          : m_pPublisher->GetVideoSegmentManager(m_nStreamIndex);
}

std::string CMpegDashPacker::StreamName() {
  return m_eKind == STREAM_MEDIA_TYPE_AAC ? m_pPublisher->GetAudioStreamUniName(m_nStreamIndex)
                                          : m_pPublisher->GetVideoStreamUniName(m_nStreamIndex);
}

void CMpegDashPacker::QueueFrame(DashFrame* frame) {
  std::lock_guard<std::mutex> g(m_Lock);
  m_Pending.push_back(frame);
}

}  // namespace dash
