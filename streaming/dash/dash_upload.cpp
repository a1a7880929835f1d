// The upload side: MKCOL, PUT and DELETE requests, the queue and its thread.
//
// Every request runs on a client of its own, registered while it runs so
// that StopPublisher can end it. A file whose PUT failed stays on disk and
// in the queue for the next wake: an init segment until it is sent, a
// media segment while the manifest still lists it, a manifest until a newer
// one replaces it. The queue limit drops media segments only.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <objbase.h>

#include "CurlWebClient.h"
#include "DashUploader.h"

namespace dash {

namespace {

constexpr ULONGLONG kAbortGraceMs = 500;  // a request about to end may do so

char* CopyJobText(const std::string& text) {
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The text after the last slash or backslash.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

std::string WithoutTrailingSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

CDashUploader::RequestTexts CDashUploader::CopyRequestTexts() {
  RequestTexts t;
  CAutoLock l(&m_csTexts);
  t.serverUrl = m_pServerUrl ? m_pServerUrl : "";
  t.hasUser = m_pUserName != nullptr;
  t.user = m_pUserName ? m_pUserName : "";
  t.hasPassword = m_pPassword != nullptr;
  t.password = m_pPassword ? m_pPassword : "";
  t.outputInterface = m_pOutputInterface ? m_pOutputInterface : "";
  t.streamName = m_pStreamName ? m_pStreamName : "";
  return t;
}

std::string CDashUploader::FileUrl(const char* localFile) {
  RequestTexts t = CopyRequestTexts();
  const std::string base = WithoutTrailingSlash(t.serverUrl);
  const char* name = BaseName(localFile);
  if (t.streamName + ".mpd" == name) return base + "/" + name;
  // The folder: from the backslash before the last separator (or the start).
  const char* end = name > localFile ? name - 1 : localFile;
  const char* start = localFile;
  for (const char* p = localFile; p < end; ++p)
    if (*p == '\\') start = p + 1;
  return base + "/" + std::string(start, end) + "/" + name;
}

int CDashUploader::RunRequest(RequestMethod method, const char* url, const char* localFile) {
  const RequestTexts t = CopyRequestTexts();
  CVelkHttpClient* client = CreateVelkHttpObject();
  if (!client) return HTTP_REQUEST_FAILED;
  if (!t.outputInterface.empty()) client->SetOption(HTTP_OPTION_OUTPUT_INTERFACE, t.outputInterface.c_str());
  bool refused;
  {
    CAutoLock l(&m_csLock);
    refused = m_bRequestsAborted;
    if (!refused) {
      m_ActiveClients.push_back(client);
      if (method == kMkcol) m_pCurrentClient = client;
    }
  }
  if (refused) {
    FreeVelkHttpObject(client);
    return kRequestAborted;
  }

  const char* user = t.hasUser ? t.user.c_str() : nullptr;
  const char* password = t.hasPassword ? t.password.c_str() : nullptr;
  CHttpResponse response(false);
  HTTP_REQUEST_STATUS result = HTTP_REQUEST_FAILED;
  switch (method) {
    case kMkcol:
      result = client->MkColData("", url, user, password, response);
      break;
    case kPut:
      result = client->PutData("", url, localFile, user, password, response);
      break;
    case kDelete:
      result = client->DeleteData("", url, user, password, response);
      break;
  }

  bool aborted;
  {
    CAutoLock l(&m_csLock);
    m_ActiveClients.erase(std::remove(m_ActiveClients.begin(), m_ActiveClients.end(), client), m_ActiveClients.end());
    if (m_pCurrentClient == client) m_pCurrentClient = nullptr;
    aborted = m_bRequestsAborted;
  }
  FreeVelkHttpObject(client);
  if (aborted && result != HTTP_REQUEST_SUCCESS) return kRequestAborted;

  if (method == kDelete) {
    // A deletion leaves the status alone; one that found no server spares
    // the next ones their wait until a PUT or MKCOL gets through again.
    if (result == HTTP_REQUEST_UNREACHABLE) m_bServerUnreachable = true;
  } else if (result == HTTP_REQUEST_SUCCESS) {
    m_ePublishStatus = MPEG_DASH_PUBLISH_OK;
    m_bServerUnreachable = false;
  } else {
    // The flag before the status: whoever sees the error sees the flag.
    if (result == HTTP_REQUEST_UNREACHABLE) m_bServerUnreachable = true;
    m_ePublishStatus = MPEG_DASH_PUBLISH_ERROR;
  }
  return result;
}

void CDashUploader::AbortRequests() {
  {
    CAutoLock l(&m_csLock);
    m_bRequestsAborted = true;
  }
  const ULONGLONG until = GetTickCount64() + kAbortGraceMs;
  for (;;) {
    {
      CAutoLock l(&m_csLock);
      const bool idle = m_ActiveClients.empty();
      if (idle || GetTickCount64() >= until) {
        for (CVelkHttpClient* c : m_ActiveClients) c->TerminateConnect();
        return;
      }
    }
    Sleep(1);
  }
}

void CDashUploader::CreateDirOnServer(const char* folder, std::string& url) {
  url = WithoutTrailingSlash(CopyRequestTexts().serverUrl) + "/" + (folder ? folder : "");
  auto* job = new (std::nothrow) UploadJob;
  if (!job) return;
  job->nKind = UploadJob::kCreateFolder;
  // Collections are named with a trailing slash.
  job->pUrl = CopyJobText(url + "/");
  if (!job->pUrl) {
    delete job;
    return;
  }
  QueueJob(job);
}

void CDashUploader::CreateDirOnServer(const char* url) {
  if (url) RunRequest(kMkcol, url, nullptr);
}

void CDashUploader::PushFileToServer(const char* localFile) {
  if (!localFile) return;
  auto* job = new (std::nothrow) UploadJob;
  if (!job) return;
  const std::string url = FileUrl(localFile);
  job->nKind = UploadJob::kSendFile;
  job->pUrl = CopyJobText(url);
  job->pLocalFile = CopyJobText(localFile);
  if (!job->pUrl || !job->pLocalFile) {
    delete job;
    return;
  }
  const char* name = BaseName(localFile);
  if (StreamNameCopy() + ".mpd" == name) {
    job->nFileKind = UploadJob::kManifest;
  } else if (std::strcmp(name, "init.mp4") == 0) {
    job->nFileKind = UploadJob::kInit;
  } else {
    job->nFileKind = UploadJob::kMedia;
    job->folder.assign(localFile, name);
  }
  QueueJob(job);
}

void CDashUploader::PushFileToServer(const char* localFile, const char* url) {
  if (localFile && url) RunRequest(kPut, url, localFile);
}

void CDashUploader::DeleteFileFromServer(const char* localFile) {
  if (!localFile || m_bServerUnreachable) return;
  const std::string url = FileUrl(localFile);
  RunRequest(kDelete, url.c_str(), nullptr);
}

void CDashUploader::DeleteDirOnServer(const char* url) {
  if (url && !m_bServerUnreachable) RunRequest(kDelete, url, nullptr);
}

void CDashUploader::QueueJob(UploadJob* job) {
  // Declared before the lock, so a replaced job is deleted once it is let go.
  std::unique_ptr<UploadJob> replaced;
  CAutoLock l(&m_csLock);
  if (job->nFileKind == UploadJob::kManifest && job->nKind == UploadJob::kSendFile) {
    // A newer manifest replaces one still waiting (the same file).
    for (auto i = m_UploadQueue.begin(); i != m_UploadQueue.end(); ++i) {
      if ((*i)->nKind == UploadJob::kSendFile && (*i)->nFileKind == UploadJob::kManifest) {
        replaced.reset(*i);
        m_UploadQueue.erase(i);
        break;
      }
    }
  } else if (job->nFileKind == UploadJob::kMedia && job->nKind == UploadJob::kSendFile) {
    job->nSequence = ++m_MediaQueued[job->folder];
  }
  m_UploadQueue.push_back(job);
  if (m_hWorkEvent) SetEvent(m_hWorkEvent);
}

std::set<std::string> CDashUploader::UploadedFiles() {
  CAutoLock l(&m_csLock);
  return m_Uploaded;
}

void CDashUploader::KeepUploaded(const std::set<std::string>& current) {
  CAutoLock l(&m_csLock);
  std::erase_if(m_Uploaded, [&](const std::string& path) { return current.count(path) == 0; });
}

void CDashUploader::UploadProc() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  OnUploadFile();
  CoUninitialize();
}

bool CDashUploader::UploadStopping() {
  return m_hStopEvent && WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0;
}

void CDashUploader::OnUploadFile() {
  HANDLE events[2] = {m_hStopEvent, m_hWorkEvent};
  for (;;) {
    DWORD w = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 + 1 || UploadStopping()) return;
    ResetEvent(m_hWorkEvent);
    UploadFiles();
  }
}

bool CDashUploader::UploadFiles() {
  std::vector<UploadJob*> jobs;
  {
    CAutoLock l(&m_csLock);
    jobs.swap(m_UploadQueue);
  }

  // Over the limit: the oldest media segments go, with their files.
  size_t surplus = jobs.size() > size_t(std::max(m_nQueueLimit, 0)) ? jobs.size() - size_t(m_nQueueLimit) : 0;
  for (auto i = jobs.begin(); surplus && i != jobs.end();) {
    UploadJob* job = *i;
    if (job->nKind == UploadJob::kSendFile && job->nFileKind == UploadJob::kMedia) {
      DeleteFileA(job->pLocalFile);
      delete job;
      i = jobs.erase(i);
      --surplus;
    } else {
      ++i;
    }
  }
  RunJobs(jobs);
  return true;
}

void CDashUploader::RunJobs(std::vector<UploadJob*>& jobs) {
  std::vector<UploadJob*> kept;
  for (UploadJob* job : jobs) {
    if (UploadStopping()) {
      delete job;
      continue;
    }
    if (job->nKind == UploadJob::kCreateFolder) {
      if (!m_bRunning) {
        delete job;
        continue;
      }
      // Only a folder the server could not be asked for goes again: an
      // answer (201, or 405 for one that exists) settles it.
      if (RunRequest(kMkcol, job->pUrl, nullptr) == HTTP_REQUEST_UNREACHABLE)
        kept.push_back(job);
      else
        delete job;
      continue;
    }
    if (job->nFileKind == UploadJob::kMedia && m_nRunWindowCount > 0) {
      int queued = 0;
      {
        CAutoLock l(&m_csLock);
        queued = m_MediaQueued[job->folder];
      }
      if (queued - job->nSequence >= int(m_nRunWindowCount)) {
        // Left the manifest: not sent any more.
        DeleteFileA(job->pLocalFile);
        delete job;
        continue;
      }
    }
    if (!PathFileExistsA(job->pLocalFile)) {
      delete job;
      continue;
    }
    const int result = RunRequest(kPut, job->pUrl, job->pLocalFile);
    if (result == kRequestAborted) {
      delete job;
      continue;
    }
    if (result != HTTP_REQUEST_SUCCESS) {
      kept.push_back(job);
      continue;
    }
    if (job->nFileKind == UploadJob::kManifest) {
      // A newer manifest may already lie in the same file, waiting. The
      // update thread writes and queues it under the lock, so a newer one
      // written but not queued yet is never taken for this one.
      CAutoLock l(&m_csLock);
      bool newer = false;
      for (UploadJob* waiting : m_UploadQueue)
        if (waiting->nKind == UploadJob::kSendFile && waiting->nFileKind == UploadJob::kManifest) newer = true;
      if (!newer) DeleteFileA(job->pLocalFile);
    } else {
      {
        CAutoLock l(&m_csLock);
        m_Uploaded.insert(job->pLocalFile);
      }
      m_bUploadsChanged = true;
      DeleteFileA(job->pLocalFile);
    }
    delete job;
  }
  jobs.clear();
  if (kept.empty()) return;
  // The kept jobs are older than anything queued meanwhile; a manifest kept
  // gives way to a newer one.
  std::vector<UploadJob*> dropped;
  {
    CAutoLock l(&m_csLock);
    bool newerManifest = false;
    for (UploadJob* waiting : m_UploadQueue)
      if (waiting->nKind == UploadJob::kSendFile && waiting->nFileKind == UploadJob::kManifest) newerManifest = true;
    std::vector<UploadJob*> front;
    for (UploadJob* job : kept) {
      if (newerManifest && job->nKind == UploadJob::kSendFile && job->nFileKind == UploadJob::kManifest)
        dropped.push_back(job);
      else
        front.push_back(job);
    }
    m_UploadQueue.insert(m_UploadQueue.begin(), front.begin(), front.end());
  }
  for (UploadJob* job : dropped) delete job;
}

}  // namespace dash
