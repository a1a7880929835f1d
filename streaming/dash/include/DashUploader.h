// DashUploader: publishes live H.264 / H.265 and AAC as a dynamic MPEG-DASH
// presentation (fragmented-MP4 segments and an MPD manifest) below a local
// folder and, in push mode, mirrors it to a WebDAV server with MKCOL, PUT
// and DELETE. One CDashUploader per presentation; the DASH sink filter
// embeds one by value.
#pragma once

#include <windows.h>

#ifndef VLQ_DASH_API
#define VLQ_DASH_API VELK_EXPORT
#endif

// Kind of an added stream.
typedef enum {
  STREAM_MEDIA_TYPE_H264 = 1,
  STREAM_MEDIA_TYPE_AAC = 2,
  STREAM_MEDIA_TYPE_H265 = 3,
} STREAM_MEDIA_TYPE;

// Outcome of the last finished MKCOL or PUT.
typedef enum {
  MPEG_DASH_PUBLISH_IDLE = 0,   // none has finished since construction
  MPEG_DASH_PUBLISH_OK = 1,     // the last one succeeded
  MPEG_DASH_PUBLISH_ERROR = 2,  // the last one failed
} MPEG_DASH_PUBLISH_STATUS;

#ifdef __cplusplus

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "velk_locks.h"
#include "velk_worker_thread.h"

class CVelkHttpClient;

namespace dash {

class CMpegDashPacker;
class CMpegDashSegmentManager;

// One added stream, owned by the publisher.
struct DashStream {
  CMpegDashPacker* pPacker = nullptr;            // owned track writer
  CMpegDashSegmentManager* pManager = nullptr;   // owned segment manager
  unsigned int nFrameRateCode = 0;               // video: frames per second x 100
  unsigned int nBandwidth = 0;                   // bits per second
  unsigned int nExtra = 0;                       // stored only
  int nSegmentNumber = 0;                        // number of the next media segment
  std::string language;                          // audio only
  std::string name;                              // "video0", "audio1": folder and manifest id
};

// One queued upload.
struct UploadJob {
  enum { kCreateFolder = 1, kSendFile = 2 };
  enum { kMedia = 0, kInit = 1, kManifest = 2 };
  int nKind = kSendFile;
  char* pUrl = nullptr;        // owned copy
  char* pLocalFile = nullptr;  // owned copy; null for a folder
  int nFileKind = kMedia;      // what a kSendFile job carries
  std::string folder;          // stream folder of a media segment
  int nSequence = 0;           // media: its number among the folder's queued segments
  ~UploadJob() {
    delete[] pUrl;
    delete[] pLocalFile;
  }
};

class VLQ_DASH_API CDashUploader {
 public:
  CDashUploader();
  ~CDashUploader();
  CDashUploader(const CDashUploader&) = delete;
  CDashUploader& operator=(const CDashUploader&) = delete;

  void SetStreamName(const char* name);
  const char* GetStreamName();
  void SetSegmentLength(unsigned int milliseconds);
  void SetPlaylistSegmentCount(unsigned int count);
  void SetOutputPath(const char* path);
  const char* GetOutputPath();
  void SetOutputInterface(const char* mac);
  const char* GetOutputInterface();
  void SetEnableFileNameWithTimeStamp(bool enable);
  void SetPushMode(bool push);
  bool IsPushMode();
  void SetPushServer(const char* url, const char* user, const char* password);

  int AddVideoSource(STREAM_MEDIA_TYPE type, unsigned int frameRateCode, unsigned int bandwidth, unsigned int extra);
  int AddAudioSource(STREAM_MEDIA_TYPE type, unsigned int bandwidth, unsigned int extra, const char* language);

  bool StartPublisher();
  void StopPublisher();

  bool PushVideo(int index, unsigned char* data, long length, unsigned int time);
  bool PushAudio(int index, unsigned char* data, long length, unsigned int time);

  MPEG_DASH_PUBLISH_STATUS GetPublishStatus();

  std::string GetVideoStreamUniName(int index);
  std::string GetAudioStreamUniName(int index);
  CMpegDashSegmentManager* GetVideoSegmentManager(int index);
  CMpegDashSegmentManager* GetAudioSegmentManager(int index);

  void UpdateResolution(int unused, unsigned int width, unsigned int height);

  void CreateDirOnServer(const char* folder, std::string& url);
  void CreateDirOnServer(const char* url);
  void PushFileToServer(const char* localFile);
  void PushFileToServer(const char* localFile, const char* url);
  void DeleteFileFromServer(const char* localFile);
  void DeleteDirOnServer(const char* url);

  // Copies of texts that a setter may replace while the threads run.
  std::string OutputPathCopy();
  std::string StreamNameCopy();

 private:
  void UpdateSegment();
  void GenerateRemainSegmentData();
  void GenerateMpdFile();
  void DeleteMpdFile();
  // The upload thread's body.
  void UploadProc();
  void OnUploadFile();
  bool UploadFiles();

  // Texts replaced while running (dash_uploader.cpp).
  void ReplaceText(char*& slot, const char* value);
  std::string TextCopy(char* const& slot);
  static void DeleteStream(DashStream* stream);
  void FreeStreams();

  // Requests and the queue (dash_upload.cpp).
  enum RequestMethod { kMkcol, kPut, kDelete };
  struct RequestTexts {
    std::string serverUrl, user, password, outputInterface, streamName;
    bool hasUser = false, hasPassword = false;
  };
  RequestTexts CopyRequestTexts();
  std::string FileUrl(const char* localFile);
  // An HTTP_REQUEST_STATUS, or kRequestAborted when a stop ended it.
  int RunRequest(RequestMethod method, const char* url, const char* localFile);
  void AbortRequests();
  void QueueJob(UploadJob* job);
  void RunJobs(std::vector<UploadJob*>& jobs);
  bool UploadStopping();
  static constexpr int kRequestAborted = -1;
  // Init and media segments on the server (dash_upload.cpp): a copy for the
  // manifest writer, and the pruning to the files still listed.
  std::set<std::string> UploadedFiles();
  void KeepUploaded(const std::set<std::string>& current);
  // The stream folders below the output path, made with every missing
  // level; false (and said in the debug trace) when one cannot be made.
  bool MakeStreamFolders(const std::string& out);

  char* m_pOutputPath = nullptr;
  long long m_nStartTime = 0;
  std::atomic<unsigned int> m_nSegmentLength{5000};
  std::atomic<unsigned int> m_nPlaylistSegmentCount{6};
  std::atomic<bool> m_bPushMode{false};
  std::atomic<bool> m_bFileNameWithTimeStamp{false};
  char* m_pServerUrl = nullptr;
  char* m_pUserName = nullptr;
  char* m_pPassword = nullptr;
  char* m_pStreamName = nullptr;
  char* m_pOutputInterface = nullptr;
  std::atomic<bool> m_bRunning{false};
  CWorkerThread m_UpdateThread;  // runs while m_bRunning
  DashStream* m_pVideoStreams[10] = {};
  int m_nVideoStreamCount = 0;
  DashStream* m_pAudioStreams[10] = {};
  int m_nAudioStreamCount = 0;
  unsigned int m_nMaxWidth = 0;
  unsigned int m_nMaxHeight = 0;
  unsigned int m_nMaxFrameRate = 0;
  unsigned int m_nMinWidth = 4294967295u;
  unsigned int m_nMinHeight = 4294967295u;
  std::atomic<MPEG_DASH_PUBLISH_STATUS> m_ePublishStatus{MPEG_DASH_PUBLISH_IDLE};
  std::atomic<bool> m_bServerUnreachable{false};
  std::multimap<std::string, int> m_LanguageMap;
  CCritSec m_csLock;
  CVelkHttpClient* m_pCurrentClient = nullptr;
  std::vector<UploadJob*> m_UploadQueue;
  int m_nQueueLimit = 0;
  CWorkerThread m_UploadThread;  // ends on m_hStopEvent
  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hWorkEvent = nullptr;

  // Texts the threads read (output path, stream name, push server, output
  // interface) are swapped under this lock; a replaced text is kept until
  // destruction, so a setter called while running never frees one in use.
  CCritSec m_csTexts;
  std::vector<char*> m_RetiredTexts;
  // Every request in flight (upload thread and update thread), so that
  // StopPublisher can end them; set once stopping, new requests are refused.
  std::vector<CVelkHttpClient*> m_ActiveClients;
  bool m_bRequestsAborted = false;
  // Media segments queued per stream folder in this run: a failed one is
  // tried again only while the manifest still lists it.
  std::map<std::string, int> m_MediaQueued;
  unsigned int m_nRunWindowCount = 0;  // playlist segment count of this run
  // PushVideo / PushAudio read the stream table under it; StopPublisher
  // and the adding of streams change it under it.
  CCritSec m_StreamsLock;
  // Local paths of the init and media segments of this run whose PUT
  // succeeded, under m_csLock; the pushed manifest lists no other. The
  // mark tells the update thread that a newer manifest can list more.
  std::set<std::string> m_Uploaded;
  std::atomic<bool> m_bUploadsChanged{false};
};

}  // namespace dash

#endif  // __cplusplus
