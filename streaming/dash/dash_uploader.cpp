// The publisher: streams, options, the update thread, start and stop.
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include <shlobj.h>

#include "DashUploader.h"
#include "dash_packer.h"
#include "dash_segment_manager.h"

namespace dash {

namespace {

// This matches the literal 10 that sizes m_pVideoStreams and m_pAudioStreams in the class. Raise
// both together, or FreeStreams and the Add methods would index past the arrays.
constexpr int kMaxStreams = 10;

// Null gives null and an empty text gives a one-byte copy, so null for a non-null text can only
// mean that memory ran out. ReplaceText relies on that difference. The copy is released with
// delete[].
char* CopyText(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* copy = new (std::nothrow) char[n + 1];
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// A plain file of that name, or a path whose attributes cannot be read, counts as no folder.
bool IsFolder(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

CDashUploader::CDashUploader() = default;

CDashUploader::~CDashUploader() {
  // The owner stops first; should it not, the threads must not outlive
  // the object they run on.
  if (m_UpdateThread.Joinable() || m_UploadThread.Joinable()) StopPublisher();
  FreeStreams();
  for (UploadJob* job : m_UploadQueue) delete job;
  m_UploadQueue.clear();
  for (char* t : m_RetiredTexts) delete[] t;
  delete[] m_pOutputPath;
  delete[] m_pServerUrl;
  delete[] m_pUserName;
  delete[] m_pPassword;
  delete[] m_pStreamName;
  delete[] m_pOutputInterface;
}

// Also takes a half-built stream: both pointers start as null, and deleting null does nothing.
void CDashUploader::DeleteStream(DashStream* stream) {
  if (!stream) return;
  delete stream->pPacker;
  delete stream->pManager;
  delete stream;
}

void CDashUploader::FreeStreams() {
  CAutoLock g(&m_StreamsLock);
  for (int i = 0; i < kMaxStreams; ++i) {
    DeleteStream(m_pVideoStreams[i]);
    m_pVideoStreams[i] = nullptr;
    DeleteStream(m_pAudioStreams[i]);
    m_pAudioStreams[i] = nullptr;
  }
  m_nVideoStreamCount = 0;
  m_nAudioStreamCount = 0;
  m_LanguageMap.clear();
}

void CDashUploader::ReplaceText(char*& slot, const char* value) {
  char* copy = CopyText(value);
  if (value && !copy) return;  // out of memory: the old text stays
  char* old = nullptr;
  {
    CAutoLock l(&m_csTexts);
    old = slot;
    slot = copy;
    // A thread may still read the old text through a getter's pointer.
    const bool threads = m_UpdateThread.Joinable() || m_UploadThread.Joinable();
    if (old && threads) {
      m_RetiredTexts.push_back(old);
      old = nullptr;
    }
  }
  delete[] old;
}

std::string CDashUploader::TextCopy(char* const& slot) {
  CAutoLock l(&m_csTexts);
  return slot ? slot : "";
}

std::string CDashUploader::OutputPathCopy() { return TextCopy(m_pOutputPath); }
std::string CDashUploader::StreamNameCopy() { return TextCopy(m_pStreamName); }

void CDashUploader::SetStreamName(const char* name) { ReplaceText(m_pStreamName, name); }

const char* CDashUploader::GetStreamName() {
  CAutoLock l(&m_csTexts);
  return m_pStreamName;
}

// StartPublisher hands this value to each segment manager; the setter itself passes nothing to
// managers already at work.
void CDashUploader::SetSegmentLength(unsigned int milliseconds) { m_nSegmentLength = milliseconds; }
void CDashUploader::SetPlaylistSegmentCount(unsigned int count) { m_nPlaylistSegmentCount = count; }

// A null path is ignored, unlike in SetStreamName, where null clears the text.
void CDashUploader::SetOutputPath(const char* path) {
  if (path) ReplaceText(m_pOutputPath, path);
}

const char* CDashUploader::GetOutputPath() {
  CAutoLock l(&m_csTexts);
  return m_pOutputPath;
}

void CDashUploader::SetOutputInterface(const char* mac) {
  if (mac) ReplaceText(m_pOutputInterface, mac);
}

const char* CDashUploader::GetOutputInterface() {
  CAutoLock l(&m_csTexts);
  return m_pOutputInterface;
}

// Read when a stream is added and given to its packer's constructor, so set it before
// AddVideoSource or AddAudioSource.
void CDashUploader::SetEnableFileNameWithTimeStamp(bool enable) { m_bFileNameWithTimeStamp = enable; }
// StartPublisher reads this once to decide on the events, the server folders and the upload
// thread. Switching it on during a run starts no upload thread.
void CDashUploader::SetPushMode(bool push) { m_bPushMode = push; }
bool CDashUploader::IsPushMode() { return m_bPushMode; }

// A null url leaves all three texts as they are, while a null user or password clears that one.
void CDashUploader::SetPushServer(const char* url, const char* user, const char* password) {
  if (!url) return;
  ReplaceText(m_pServerUrl, url);
  ReplaceText(m_pUserName, user);
  ReplaceText(m_pPassword, password);
}

int CDashUploader::AddVideoSource(STREAM_MEDIA_TYPE type, unsigned int frameRateCode, unsigned int bandwidth,
                                  unsigned int extra) {
  if (type != STREAM_MEDIA_TYPE_H264 && type != STREAM_MEDIA_TYPE_H265) return -1;
  CAutoLock g(&m_StreamsLock);
  // The update thread walks the table without a lock: no stream joins a run.
  if (m_nVideoStreamCount >= kMaxStreams || m_UpdateThread.Joinable()) return -1;
  const int index = m_nVideoStreamCount;
  DashStream* stream = nullptr;
  try {
    stream = new DashStream;
    if (type == STREAM_MEDIA_TYPE_H264)
      stream->pPacker = new CMpegDashH264Packer(this, index, m_bFileNameWithTimeStamp);
    else
      stream->pPacker = new CMpegDashH265Packer(this, index, m_bFileNameWithTimeStamp);
    stream->pManager = new CMpegDashSegmentManager(m_nPlaylistSegmentCount, this, index);
    stream->pManager->SetVideo(true);
    stream->name = "video" + std::to_string(index);
  } catch (const std::bad_alloc&) {
    DeleteStream(stream);
    return -1;
  }
  stream->nFrameRateCode = frameRateCode;
  stream->nBandwidth = bandwidth;
  stream->nExtra = extra;
  if (frameRateCode > m_nMaxFrameRate) m_nMaxFrameRate = frameRateCode;
  m_pVideoStreams[index] = stream;
  m_nVideoStreamCount = index + 1;
  return index;
}

int CDashUploader::AddAudioSource(STREAM_MEDIA_TYPE type, unsigned int bandwidth, unsigned int extra,
                                  const char* language) {
  if (type != STREAM_MEDIA_TYPE_AAC) return -1;
  CAutoLock g(&m_StreamsLock);
  if (m_nAudioStreamCount >= kMaxStreams || m_UpdateThread.Joinable()) return -1;
  const int index = m_nAudioStreamCount;
  DashStream* stream = nullptr;
  try {
    stream = new DashStream;
    stream->pPacker = new CMpegDashAacPacker(this, index, m_bFileNameWithTimeStamp);
    stream->pManager = new CMpegDashSegmentManager(m_nPlaylistSegmentCount, this, index);
    stream->name = "audio" + std::to_string(index);
    stream->language = language ? language : "";
    m_LanguageMap.emplace(stream->language, index);
  } catch (const std::bad_alloc&) {
    DeleteStream(stream);
    return -1;
  }
  stream->nBandwidth = bandwidth;
  stream->nExtra = extra;
  m_pAudioStreams[index] = stream;
  m_nAudioStreamCount = index + 1;
  return index;
}

bool CDashUploader::StartPublisher() {
  // A second start while running would give a second pair of threads.
  if (m_UpdateThread.Joinable() || m_UploadThread.Joinable()) return true;
  m_nQueueLimit = 2 * (m_nVideoStreamCount + m_nAudioStreamCount);
  m_nRunWindowCount = m_nPlaylistSegmentCount;
  {
    CAutoLock l(&m_csLock);
    m_bRequestsAborted = false;
    m_MediaQueued.clear();
    m_Uploaded.clear();
  }
  m_bUploadsChanged = false;

  // Without its folders nothing of the run could be written or sent.
  const std::string out = OutputPathCopy();
  if (!MakeStreamFolders(out)) {
    // The streams go, so that what is pushed is refused, not piled up.
    FreeStreams();
    m_ePublishStatus = MPEG_DASH_PUBLISH_ERROR;
    return false;
  }

  const bool push = m_bPushMode;
  if (push) {
    m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hWorkEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }

  DashStream* const* tables[2] = {m_pVideoStreams, m_pAudioStreams};
  const int counts[2] = {m_nVideoStreamCount, m_nAudioStreamCount};
  for (int kind = 0; kind < 2; ++kind) {
    for (int i = 0; i < counts[kind]; ++i) {
      DashStream* s = tables[kind][i];
      s->pManager->SetSegmentLength(m_nSegmentLength);
      s->pManager->SetWindowCount(m_nPlaylistSegmentCount);
      s->pManager->SetFolder(out + "\\" + s->name);
      if (push) {
        std::string url;
        CreateDirOnServer(s->name.c_str(), url);
        s->pManager->SetServerFolder(url);
      }
    }
  }

  m_nStartTime = static_cast<long long>(std::time(nullptr));
  m_bRunning = true;
  if (!m_UpdateThread.Start([this] { UpdateSegment(); })) m_bRunning = false;

  // The folder jobs queued above wait for it.
  if (push && m_hStopEvent && m_hWorkEvent && m_UploadThread.Start([this] { UploadProc(); }))
    SetEvent(m_hWorkEvent);
  return true;
}

// Stops at the first folder that fails; those made before it stay. Success is judged by looking
// for the folder again, not by the create call's result, so one that something else made in the
// meantime also counts.
bool CDashUploader::MakeStreamFolders(const std::string& out) {
  for (int kind = 0; kind < 2; ++kind) {
    DashStream* const* table = kind == 0 ? m_pVideoStreams : m_pAudioStreams;
    const int count = kind == 0 ? m_nVideoStreamCount : m_nAudioStreamCount;
    for (int i = 0; i < count; ++i) {
      const std::string folder = out + "\\" + table[i]->name;
      if (IsFolder(folder)) continue;
      // The output path itself may be missing too.
      SHCreateDirectoryExA(nullptr, folder.c_str(), nullptr);
      if (IsFolder(folder)) continue;
      const std::string line = "DashUploader: cannot create the stream folder " + folder + "\n";
      OutputDebugStringA(line.c_str());
      return false;
    }
  }
  return true;
}

void CDashUploader::StopPublisher() {
  m_bRunning = false;
  // Requests in flight are ended and later ones refused, so that neither
  // thread holds the stop up for a request's time-out.
  AbortRequests();

  m_UpdateThread.Stop();
  if (m_UploadThread.Joinable()) {
    SetEvent(m_hStopEvent);
    m_UploadThread.Stop();
  }
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  if (m_hWorkEvent) CloseHandle(m_hWorkEvent);
  m_hStopEvent = nullptr;
  m_hWorkEvent = nullptr;

  std::vector<UploadJob*> left;
  {
    CAutoLock l(&m_csLock);
    left.swap(m_UploadQueue);
  }
  for (UploadJob* job : left) delete job;

  FreeStreams();
  DeleteMpdFile();
}

bool CDashUploader::PushVideo(int index, unsigned char* data, long length, unsigned int time) {
  if (length < 0 || (!data && length > 0)) return false;
  CAutoLock g(&m_StreamsLock);
  if (index < 0 || index >= m_nVideoStreamCount || !m_pVideoStreams[index]) return false;
  return m_pVideoStreams[index]->pPacker->PushAccessUnit(data, length, time);
}

bool CDashUploader::PushAudio(int index, unsigned char* data, long length, unsigned int time) {
  if (length < 0 || (!data && length > 0)) return false;
  CAutoLock g(&m_StreamsLock);
  if (index < 0 || index >= m_nAudioStreamCount || !m_pAudioStreams[index]) return false;
  return m_pAudioStreams[index]->pPacker->PushAccessUnit(data, length, time);
}

MPEG_DASH_PUBLISH_STATUS CDashUploader::GetPublishStatus() { return m_ePublishStatus.load(); }

std::string CDashUploader::GetVideoStreamUniName(int index) {
  if (index < 0 || index >= m_nVideoStreamCount || !m_pVideoStreams[index]) return {};
  return m_pVideoStreams[index]->name;
}

std::string CDashUploader::GetAudioStreamUniName(int index) {
  if (index < 0 || index >= m_nAudioStreamCount || !m_pAudioStreams[index]) return {};
  return m_pAudioStreams[index]->name;
}

// The stream keeps ownership; the pointer ends when StopPublisher frees the streams.
CMpegDashSegmentManager* CDashUploader::GetVideoSegmentManager(int index) {
  if (index < 0 || index >= m_nVideoStreamCount || !m_pVideoStreams[index]) return nullptr;
  return m_pVideoStreams[index]->pManager;
}

CMpegDashSegmentManager* CDashUploader::GetAudioSegmentManager(int index) {
  if (index < 0 || index >= m_nAudioStreamCount || !m_pAudioStreams[index]) return nullptr;
  return m_pAudioStreams[index]->pManager;
}

void CDashUploader::UpdateResolution(int, unsigned int width, unsigned int height) {
  // Called from each video pin's streaming thread.
  CAutoLock l(&m_csTexts);
  if (width > m_nMaxWidth) m_nMaxWidth = width;
  if (height > m_nMaxHeight) m_nMaxHeight = height;
  if (width < m_nMinWidth) m_nMinWidth = width;
  if (height < m_nMinHeight) m_nMinHeight = height;
}

// Each pass moves the waiting frames of every stream from its packer through its manager. A step
// that returns true makes the packer write a segment. Stopping is noticed only between passes.
void CDashUploader::UpdateSegment() {
  std::vector<DashFrame*> frames;
  while (m_bRunning) {
    bool manifestDue = false;
    const std::string out = OutputPathCopy();
    for (int kind = 0; kind < 2; ++kind) {
      const bool video = kind == 0;
      const int count = video ? m_nVideoStreamCount : m_nAudioStreamCount;
      for (int i = 0; i < count; ++i) {
        DashStream* s = video ? m_pVideoStreams[i] : m_pAudioStreams[i];
        frames.clear();
        s->pPacker->TakeFrames(frames);
        for (DashFrame* f : frames) {
          if (!(video ? s->pManager->VideoStep(f) : s->pManager->AudioStep(f))) continue;
          // Only a successful write uses up a number: if segment 7 fails, the next attempt is 7
          // again.
          if (s->pPacker->WriteMediaSegment(out.c_str(), s->nSegmentNumber)) {
            ++s->nSegmentNumber;
            manifestDue = true;
          }
          if (video) s->pManager->OnVideoWriteDone();
        }
      }
    }
    // Pushed, a manifest can list more once a listed file got through.
    if (m_bUploadsChanged.exchange(false)) manifestDue = true;
    // At most one manifest per pass, however many segments were finished in it.
    if (manifestDue) GenerateMpdFile();
    Sleep(5);
  }
  // Runs on this thread, so the wait in StopPublisher also covers the last segments.
  GenerateRemainSegmentData();
  m_bRunning = false;
}

// Each manager gets its remaining frames in one go, and a segment is written only if FinalFlush
// returns true. The manifest is renewed once at the end, and only if a segment was added.
void CDashUploader::GenerateRemainSegmentData() {
  bool written = false;
  const std::string out = OutputPathCopy();
  std::vector<DashFrame*> frames;
  for (int kind = 0; kind < 2; ++kind) {
    const bool video = kind == 0;
    const int count = video ? m_nVideoStreamCount : m_nAudioStreamCount;
    for (int i = 0; i < count; ++i) {
      DashStream* s = video ? m_pVideoStreams[i] : m_pAudioStreams[i];
      frames.clear();
      s->pPacker->TakeFrames(frames);
      if (s->pManager->FinalFlush(frames) && s->pPacker->WriteMediaSegment(out.c_str(), s->nSegmentNumber)) {
        ++s->nSegmentNumber;
        written = true;
      }
    }
  }
  if (written) GenerateMpdFile();
}

}  // namespace dash
