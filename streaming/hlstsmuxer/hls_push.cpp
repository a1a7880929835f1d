// Push upload: finished segments and the playlist go to a WebDAV server
// with PUT on the upload thread; old segments and, at stop or flush, the
// playlist are removed there with DELETE. Every request runs on a client of
// its own, registered while it runs so that a stopping session can end it.
#include <algorithm>
#include <sstream>

#include "CurlWebClient.h"
#include "hls_ts_muxer.h"

namespace hlstsmuxer {

namespace {

constexpr size_t kBacklogKept = 3;  // newest segments of a batch that are sent
constexpr ULONGLONG kAbortGraceMs = 500;

std::string ToAnsiText(const std::u16string& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The URL as it may appear in a log line: without user and password. All
// up to the last '@' goes, so that a password holding '/' or '@' is cut
// too (a path with an '@' loses its front, which does no harm in a log).
std::string LoggableUrl(const std::string& url) {
  size_t scheme = url.find("://");
  size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  size_t at = url.rfind('@');
  if (at == std::string::npos || at < from) return url;
  return url.substr(0, from) + url.substr(at + 1);
}

}  // namespace

CHlsTsMuxer::PushTexts CHlsTsMuxer::CopyPushTexts() {
  PushTexts t;
  CAutoLock l(&playlistLock);
  t.url = pushUrl;
  t.user = pushUser;
  t.password = pushPassword;
  t.outputInterface = outputInterface;
  return t;
}

std::string CHlsTsMuxer::ServerSegmentUrl(const std::string& base, uint32_t session, uint64_t segment) {
  std::ostringstream name;
  name << base << "/vlqts" << session << "_" << segment << ".ts";
  // Read back as one word: the URL ends at the first white space.
  std::istringstream in(name.str());
  std::string url;
  in >> url;
  return url;
}

std::string CHlsTsMuxer::ServerPlaylistUrl(const std::string& base, const std::u16string& name) {
  return base + "/" + ToAnsiText(name);
}

int CHlsTsMuxer::RunRequest(bool put, const std::string& url, const std::string& localPath, const PushTexts& texts,
                            bool bindInterface) {
  CVelkHttpClient* client = CreateVelkHttpObject();
  if (!client) return HTTP_REQUEST_FAILED;
  if (bindInterface && !texts.outputInterface.empty())
    client->SetOption(HTTP_OPTION_OUTPUT_INTERFACE, texts.outputInterface.c_str());
  {
    CAutoLock g(&requestLock);
    if (requestsAborted && GetCurrentThreadId() != abortingThread) {
      FreeVelkHttpObject(client);
      return kRequestAborted;
    }
    requestsInFlight.push_back({client, false});
    requestsIdle.Reset();
  }
  const char* user = texts.user.empty() ? nullptr : texts.user.c_str();
  const char* password = texts.password.empty() ? nullptr : texts.password.c_str();
  CHttpResponse response(false);
  HTTP_REQUEST_STATUS result = put ? client->PutData("", url.c_str(), localPath.c_str(), user, password, response)
                                   : client->DeleteData("", url.c_str(), user, password, response);
  bool terminated = false;
  {
    CAutoLock g(&requestLock);
    for (auto i = requestsInFlight.begin(); i != requestsInFlight.end(); ++i) {
      if (i->client != client) continue;
      terminated = i->terminated;
      requestsInFlight.erase(i);
      break;
    }
    if (requestsInFlight.empty()) requestsIdle.Set();
  }
  FreeVelkHttpObject(client);
  if (terminated) return kRequestAborted;
  if (result != HTTP_REQUEST_SUCCESS)
    DebugLog(u"HLS push: %hs %hs failed (%d)\n", put ? "PUT" : "DELETE", LoggableUrl(url).c_str(), int(result));
  return int(result);
}

void CHlsTsMuxer::RecordPutOutcome(int result) {
  if (result == HTTP_REQUEST_SUCCESS) {
    serverUnreachable = false;
    uploadStatus = 5;
  } else if (result == HTTP_REQUEST_UNREACHABLE) {
    serverUnreachable = true;
    uploadStatus = 7;
  } else if (result == kRequestAborted) {
    // Ended by a stop before the server answered: its later deletions are
    // skipped rather than each waiting out its time-out.
    serverUnreachable = true;
  } else {
    uploadStatus = 7;
  }
}

bool CHlsTsMuxer::PutSegment(uint32_t session, uint64_t segment) {
  PushTexts t = CopyPushTexts();
  int result = RunRequest(true, ServerSegmentUrl(t.url, session, segment), ToAnsiText(SegmentPath(segment)), t, true);
  RecordPutOutcome(result);
  return result == HTTP_REQUEST_SUCCESS;
}

void CHlsTsMuxer::PutPlaylist() {
  PushTexts t = CopyPushTexts();
  std::u16string local, name;
  {
    CAutoLock l(&playlistLock);
    local = playlistPath.empty() ? PlaylistPath() : playlistPath;
    name = playlistName;
  }
  // The playlist is replaced whole by a rename, so it is read without the
  // lock: the old or the new list, never a partial one.
  RecordPutOutcome(RunRequest(true, ServerPlaylistUrl(t.url, name), ToAnsiText(local), t, true));
}

void CHlsTsMuxer::DeleteServerSegment(uint32_t session, uint64_t segment) {
  if (serverUnreachable) return;
  PushTexts t = CopyPushTexts();
  RecordDeleteOutcome(RunRequest(false, ServerSegmentUrl(t.url, session, segment), std::string(), t, true));
}

void CHlsTsMuxer::DeleteServerPlaylist() {
  if (serverUnreachable) return;
  PushTexts t = CopyPushTexts();
  std::u16string name;
  {
    CAutoLock l(&playlistLock);
    name = playlistName;
  }
  RecordDeleteOutcome(RunRequest(false, ServerPlaylistUrl(t.url, name), std::string(), t, true));
}

void CHlsTsMuxer::RecordDeleteOutcome(int result) {
  // A deletion leaves the status alone; one that found no server (or timed
  // out) spares the next ones their wait until a PUT gets through again.
  if (result == HTTP_REQUEST_UNREACHABLE || result == kRequestAborted) serverUnreachable = true;
}

void CHlsTsMuxer::AbortRequests() {
  AbortKeyRequests();
  CAutoLock g(&requestLock);
  requestsAborted = true;
  abortingThread = GetCurrentThreadId();
  // A request about to end gets a moment to do so; then it is cut.
  const ULONGLONG until = GetTickCount64() + kAbortGraceMs;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (requestsInFlight.empty() || now >= until) break;
    CAutoUnlock wait(&requestLock);
    requestsIdle.Wait(DWORD(until - now));
  }
  for (RequestInFlight& r : requestsInFlight) {
    r.terminated = true;
    r.client->TerminateConnect();
  }
}

bool CHlsTsMuxer::UploadStopped() {
  return uploadStopEvent && WaitForSingleObject(uploadStopEvent, 0) == WAIT_OBJECT_0;
}

void CHlsTsMuxer::DeleteLocalSegment(uint64_t segment) { DeleteFileW(SegmentPath(segment).c_str()); }

bool CHlsTsMuxer::UploadBatch() {
  std::vector<uint64_t> fresh, retries;
  uint64_t listedEnd;
  uint32_t window;
  uint32_t session;
  uint32_t run;
  {
    CAutoLock l(&playlistLock);
    fresh.swap(uploadList);
    retries.swap(uploadRetries);
    listedEnd = hlsListedEnd;
    window = windowSize;
    session = sessionNumber;
    run = uploadRun;
  }
  // Segments whose PUT failed go again while the playlist still lists them;
  // once out of the window they are given up.
  std::vector<uint64_t> send;
  for (uint64_t s : retries) {
    if (s + window >= listedEnd)
      send.push_back(s);
    else
      DeleteLocalSegment(s);
  }
  // A backlog: only the newest three new segments are sent.
  if (fresh.size() > kBacklogKept) {
    for (size_t i = 0; i + kBacklogKept < fresh.size(); ++i) DeleteLocalSegment(fresh[i]);
    fresh.erase(fresh.begin(), fresh.end() - kBacklogKept);
  }
  for (uint64_t s : fresh)
    if (std::find(send.begin(), send.end(), s) == send.end()) send.push_back(s);

  std::vector<uint64_t> failed;
  bool stopped = false;
  for (size_t i = 0; i < send.size(); ++i) {
    if (UploadStopped()) {
      // Stopping: what still waits is not sent.
      for (size_t j = i; j < send.size(); ++j) DeleteLocalSegment(send[j]);
      stopped = true;
      break;
    }
    if (PutSegment(session, send[i]))
      DeleteLocalSegment(send[i]);
    else
      failed.push_back(send[i]);
  }
  if (!stopped && !failed.empty()) {
    CAutoLock l(&playlistLock);
    // Numbers of a run that a flush ended are not tried again.
    if (run == uploadRun) uploadRetries.insert(uploadRetries.begin(), failed.begin(), failed.end());
  }
  if (stopped || UploadStopped()) {
    for (uint64_t s : failed) DeleteLocalSegment(s);
    return false;
  }
  PutPlaylist();
  return true;
}

void CHlsTsMuxer::ClearUploadRetries() {
  CAutoLock l(&playlistLock);
  uploadRetries.clear();
  ++uploadRun;
}

void CHlsTsMuxer::UploadLoop() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // A new session: the refusal left by the last stop ends here, unless
    // this one is stopping already.
    CAutoLock g(&requestLock);
    if (!UploadStopped()) requestsAborted = false;
  }
  {
    CAutoLock l(&playlistLock);
    uploadRetries.clear();
  }
  HANDLE events[2] = {uploadStopEvent, uploadEvent};
  for (;;) {
    DWORD w = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 + 1) break;  // stop, or no events to wait on
    uploadBusy = true;
    ResetEvent(uploadEvent);
    const bool more = UploadBatch();
    uploadBusy = false;
    if (!more) break;
  }
  // What waits for a second try is not sent.
  std::vector<uint64_t> retries;
  {
    CAutoLock l(&playlistLock);
    retries.swap(uploadRetries);
  }
  for (uint64_t s : retries) DeleteLocalSegment(s);
  CoUninitialize();
}

}  // namespace hlstsmuxer
