// The publisher: streams, options, the update thread, start and stop.
#include "DashUploader.h"
#include "dash_packer.h"
#include "dash_segment_manager.h"

namespace dash {

CDashUploader::CDashUploader() {
  InitializeCriticalSection(&m_csLock);
  InitializeCriticalSection(&m_csTexts);
}

CDashUploader::~CDashUploader() {
  FreeStreams();
  for (UploadJob* job : m_UploadQueue) delete job;
  for (char* t : m_RetiredTexts) delete[] t;
  delete[] m_pOutputPath;
  delete[] m_pServerUrl;
  delete[] m_pUserName;
  delete[] m_pPassword;
  delete[] m_pStreamName;
  delete[] m_pOutputInterface;
  DeleteCriticalSection(&m_csTexts);
  DeleteCriticalSection(&m_csLock);
}

void CDashUploader::FreeStreams() {}
void CDashUploader::SetStreamName(const char*) {}
const char* CDashUploader::GetStreamName() { return m_pStreamName; }
void CDashUploader::SetSegmentLength(unsigned int milliseconds) { m_nSegmentLength = milliseconds; }
void CDashUploader::SetPlaylistSegmentCount(unsigned int count) { m_nPlaylistSegmentCount = count; }
void CDashUploader::SetOutputPath(const char*) {}
const char* CDashUploader::GetOutputPath() { return m_pOutputPath; }
void CDashUploader::SetOutputInterface(const char*) {}
const char* CDashUploader::GetOutputInterface() { return m_pOutputInterface; }
void CDashUploader::SetEnableFileNameWithTimeStamp(bool enable) { m_bFileNameWithTimeStamp = enable; }
void CDashUploader::SetPushMode(bool push) { m_bPushMode = push; }
bool CDashUploader::IsPushMode() { return m_bPushMode; }
void CDashUploader::SetPushServer(const char*, const char*, const char*) {}
int CDashUploader::AddVideoSource(STREAM_MEDIA_TYPE, unsigned int, unsigned int, unsigned int) { return -1; }
int CDashUploader::AddAudioSource(STREAM_MEDIA_TYPE, unsigned int, unsigned int, const char*) { return -1; }
bool CDashUploader::StartPublisher() { return true; }
void CDashUploader::StopPublisher() {}
bool CDashUploader::PushVideo(int, unsigned char*, long, unsigned int) { return false; }
bool CDashUploader::PushAudio(int, unsigned char*, long, unsigned int) { return false; }
MPEG_DASH_PUBLISH_STATUS CDashUploader::GetPublishStatus() { return m_ePublishStatus.load(); }
std::string CDashUploader::GetVideoStreamUniName(int) { return {}; }
std::string CDashUploader::GetAudioStreamUniName(int) { return {}; }
CMpegDashSegmentManager* CDashUploader::GetVideoSegmentManager(int) { return nullptr; }
CMpegDashSegmentManager* CDashUploader::GetAudioSegmentManager(int) { return nullptr; }
void CDashUploader::UpdateResolution(int, unsigned int, unsigned int) {}
DWORD WINAPI CDashUploader::UpdateSegmentProc(void*) { return 0; }
void CDashUploader::UpdateSegment() {}
void CDashUploader::GenerateRemainSegmentData() {}

}  // namespace dash
