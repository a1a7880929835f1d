// AES-128 keys: drawn and uploaded to the key servers (internal mode) or
// fetched from a key server every key period (external mode), and the two
// key interfaces. Key work runs on the output thread; the key, the current
// record and the history change under the playlist lock, which the
// playlist code holds while it reads them.
#include "hls_ts_muxer.h"

#include <cryptopp/osrng.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "buffer_pool.h"
#include "hls_key_checks.h"

// The private key folder and file (after the Windows-style headers, whose
// names the system headers would otherwise clash with).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hlstsmuxer {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;  // 100 ns
// The end of a history record whose key still covers new segments.
constexpr uint64_t kOpenEnd = UINT64_MAX;

std::unique_ptr<char[]> Utf8(LPCWSTR text) {
  char* s = nullptr;
  ToUtf8(text, &s);
  return std::unique_ptr<char[]>(s);
}

std::unique_ptr<char[]> Copy(const char* text, size_t length) {
  std::unique_ptr<char[]> s(new (std::nothrow) char[length + 1]);
  if (s) {
    std::memcpy(s.get(), text, length);
    s[length] = 0;
  }
  return s;
}

// A new record for a key server, or null when memory runs out.
std::unique_ptr<HlsKeyServer> NewRecord(std::unique_ptr<char[]> url, LPCWSTR userName, LPCWSTR password) {
  std::unique_ptr<HlsKeyServer> record(new (std::nothrow) HlsKeyServer);
  if (!record) return nullptr;
  record->url = std::move(url);
  record->userName = Utf8(userName);
  record->password = Utf8(password);
  return record;
}

// The key in a file of its own for the PUT: a private folder made under
// TMPDIR (never the served output folder), the file created exclusively
// and readable by the owner only. Both are removed again by the
// destructor, whatever became of the upload.
class KeyFile {
 public:
  explicit KeyFile(const uint8_t key[16]) {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/vlqkey-XXXXXX";
    if (!mkdtemp(folder.data())) return;
    folder_ = folder;
    std::string path = folder + "/key";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    created_ = true;
    size_t done = 0;
    while (done < 16) {
      ssize_t n = write(fd, key + done, 16 - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    if (close(fd) == 0 && done == 16) path_ = path;
  }
  ~KeyFile() {
    if (created_) unlink((folder_ + "/key").c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  // Empty when the file could not be made whole.
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
  bool created_ = false;
};

}  // namespace

// ---- IAesInternalKeyCfg and IAesExternalKeyCfg ----

STDMETHODIMP CHlsTsMuxer::SetKeyPeriod(DWORD seconds) {
  keyPeriod = int64_t(seconds) * kTicksPerSecond;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetKeyPeriod(DWORD* seconds) {
  if (!seconds) return E_POINTER;
  *seconds = DWORD(keyPeriod / kTicksPerSecond);
  return S_OK;
}

HRESULT CHlsTsMuxer::ReplaceKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password, bool backup,
                                      uint32_t mode) {
  if (!url) return E_INVALIDARG;
  std::unique_ptr<char[]> u = Utf8(url);
  // Keys travel to and from key servers over https (certificates checked)
  // or to this machine only.
  if (u && !IsAllowedKeyServerUrl(u.get())) return E_INVALIDARG;
  std::unique_ptr<HlsKeyServer> record;
  // Internal records exist only for a URL; the external one always.
  if (u || mode == kHlsKeyExternal) {
    record = NewRecord(std::move(u), userName, password);
    if (!record) return E_OUTOFMEMORY;
  }
  CAutoLock hold(&playlistLock);
  if (!backup && keyMode == kHlsKeyExternal && keyServer && keyServer->flag && !ArchiveKey(kOpenEnd)) {
    return E_OUTOFMEMORY;
  }
  if (mode != kHlsKeyNone) keyMode = mode;
  // A new external server is asked at the next wake.
  if (!backup && mode == kHlsKeyExternal) lastKeyFetch = 0;
  (backup ? backupKeyServer : keyServer) = std::move(record);
  ++keyServerChanges;
  return S_OK;
}

bool CHlsTsMuxer::ArchiveKey(uint64_t endSegment) {
  HlsKeyServer* current = keyServer.get();
  if (!current || !current->flag || current->firstSegment == endSegment) return true;
  const char* line = KeyLineUri(current);
  std::unique_ptr<HlsKeyServer> old(new (std::nothrow) HlsKeyServer);
  if (!old || !line || !(old->keyUri = Copy(line, std::strlen(line)))) return false;
  old->flag = true;
  old->firstSegment = current->firstSegment;
  old->endSegment = endSegment;
  try {
    keyHistory.push_back(std::move(old));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

HRESULT CHlsTsMuxer::SetInternalKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password) {
  return ReplaceKeyServer(url, userName, password, false, kHlsKeyInternal);
}

HRESULT CHlsTsMuxer::SetExternalKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password) {
  return ReplaceKeyServer(url, userName, password, false, kHlsKeyExternal);
}

STDMETHODIMP CHlsTsMuxer::SetBackupKeyServer(LPCWSTR url, LPCWSTR userName, LPCWSTR password) {
  return ReplaceKeyServer(url, userName, password, true, kHlsKeyNone);
}

STDMETHODIMP CHlsTsMuxer::SetKeyUri(LPCWSTR uri) {
  if (!uri) return E_INVALIDARG;
  std::unique_ptr<char[]> text = Utf8(uri);
  // The URI stands between the quotes of the playlist's key lines.
  if (text && !IsKeyLineText(text.get(), std::strlen(text.get()), kMaxKeyLineText)) return E_INVALIDARG;
  CAutoLock hold(&playlistLock);
  if (!keyServer) return E_INVALIDARG;
  keyServer->keyUri = std::move(text);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::ReservedKey1() { return E_NOTIMPL; }
STDMETHODIMP CHlsTsMuxer::ReservedKey2() { return E_NOTIMPL; }
STDMETHODIMP CHlsTsMuxer::ReservedKey3() { return E_NOTIMPL; }

// ---- Key work on the output thread ----

void CHlsTsMuxer::PrepareKeys() {
  keysUploaded = false;
  if (keyMode == kHlsKeyInternal) {
    CAutoLock hold(&playlistLock);
    if (keyServer) keyServer->flag = false;
    if (backupKeyServer) backupKeyServer->flag = false;
  } else if (keyMode == kHlsKeyExternal) {
    lastKeyFetch = 0;
  }
  MakeKey();
}

HRESULT CHlsTsMuxer::MakeKey() {
  if (keyMode == kHlsKeyInternal) {
    uint8_t fresh[16];
    try {
      CryptoPP::AutoSeededRandomPool pool;
      pool.GenerateBlock(fresh, sizeof(fresh));
    } catch (const std::exception&) {
      DebugLog(u"HLS keys: no random key could be drawn");
      return E_FAIL;
    }
    CAutoLock hold(&playlistLock);
    std::memcpy(key, fresh, sizeof(key));
    return S_OK;
  }
  if (keyMode == kHlsKeyExternal) return FetchExternalKey() ? S_OK : E_FAIL;
  return S_OK;
}

void CHlsTsMuxer::KeyUpkeep() {
  if (keyMode == kHlsKeyInternal) {
    if (keysUploaded) {
      // A record replaced while running is uploaded in this session too.
      CAutoLock hold(&playlistLock);
      keysUploaded = (!keyServer || keyServer->flag) && (!backupKeyServer || backupKeyServer->flag);
      if (keysUploaded) return;
    }
    // Each server is tried on every wake until it has the key once.
    bool all = true;
    for (int which = 0; which < 2; ++which) {
      HlsKeyServer* record = nullptr;
      {
        CAutoLock hold(&playlistLock);
        HlsKeyServer* r = which == 0 ? keyServer.get() : backupKeyServer.get();
        if (r && !r->flag) record = r;
      }
      if (record && !UploadKey(record)) all = false;
    }
    keysUploaded = all;
  } else if (keyMode == kHlsKeyExternal) {
    uint64_t now = 0;
    if (!GetLocalFileTime(&now)) return;
    // A period of 0 fetches on every wake, also within the clock's tick.
    if (keyPeriod <= 0 || now - lastKeyFetch > uint64_t(keyPeriod)) FetchExternalKey();
  }
}

bool CHlsTsMuxer::UploadKey(HlsKeyServer* record) {
  std::string url, user, password;
  bool hasUser = false, hasPassword = false;
  uint8_t copy[16];
  uint64_t changes = 0;
  {
    CAutoLock hold(&playlistLock);
    // Only a record the filter still holds; it may have been replaced.
    if (!record || (record != keyServer.get() && record != backupKeyServer.get())) return false;
    if (!record->url) return record->flag;
    url = record->url.get();
    if ((hasUser = record->userName != nullptr)) user = record->userName.get();
    if ((hasPassword = record->password != nullptr)) password = record->password.get();
    std::memcpy(copy, key, sizeof(copy));
    changes = keyServerChanges;
  }
  HTTP_REQUEST_STATUS result = HTTP_REQUEST_FAILED;
  {
    KeyFile file(copy);
    if (file.path().empty()) {
      DebugLog(u"HLS keys: no temporary key file could be made");
      CAutoLock hold(&playlistLock);
      return changes == keyServerChanges && record->flag;
    }
    result = KeyRequest(
        [&](CVelkHttpClient* client) {
          CHttpResponse response(false);
          return client->PutData("", url.c_str(), file.path().c_str(), hasUser ? user.c_str() : nullptr,
                                 hasPassword ? password.c_str() : nullptr, response);
        },
        std::string());
  }
  CAutoLock hold(&playlistLock);
  if (changes != keyServerChanges) return false;
  if (result == HTTP_REQUEST_SUCCESS) record->flag = true;
  else DebugLog(u"HLS keys: key upload failed (%d)", int(result));
  return record->flag;
}

bool CHlsTsMuxer::FetchExternalKey() {
  std::string url, adapter;
  uint64_t changes = 0;
  {
    CAutoLock hold(&playlistLock);
    if (!keyServer) return false;
    if (!keyServer->url) return keyServer->flag;
    url = keyServer->url.get();
    adapter = outputInterface;
    changes = keyServerChanges;
  }
  CHttpResponse response(true);
  HTTP_REQUEST_STATUS result =
      KeyRequest([&](CVelkHttpClient* client) { return client->GetData("", url.c_str(), response); }, adapter);
  uint8_t fresh[16];
  std::string location;
  KeyAnswer answer = KeyAnswer::kBadBody;
  if (result == HTTP_REQUEST_SUCCESS) answer = ReadKeyAnswer(response, fresh, &location);
  uint64_t now = 0;
  GetLocalFileTime(&now);

  CAutoLock hold(&playlistLock);
  if (changes != keyServerChanges || !keyServer) return keyServer && keyServer->flag;
  HlsKeyServer* current = keyServer.get();
  if (result != HTTP_REQUEST_SUCCESS || answer != KeyAnswer::kOk) {
    // The old key and record stay; the next wake tries again.
    DebugLog(u"HLS keys: key fetch failed (%d, %d)", int(result), int(answer));
    return current->flag;
  }
  std::unique_ptr<char[]> uri;
  if (!location.empty() && !(uri = Copy(location.data(), location.size()))) return current->flag;
  // The key that is being replaced keeps its segments' key lines in the
  // playlist rewrites: its own URI (its URL when it had none) with its range.
  if (!ArchiveKey(segmentCounter)) return current->flag;
  // The key of a server replaced meanwhile covered the segments up to now.
  for (auto& h : keyHistory)
    if (h->endSegment == kOpenEnd) h->endSegment = segmentCounter;
  // Records whose segments are gone from the folder are of no more use.
  const uint64_t kept = uint64_t(windowSize) + 40;
  size_t stale = 0;
  while (stale < keyHistory.size() && keyHistory[stale]->endSegment + kept <= segmentCounter) ++stale;
  if (stale) keyHistory.erase(keyHistory.begin(), keyHistory.begin() + std::ptrdiff_t(stale));

  std::memcpy(key, fresh, sizeof(key));
  current->flag = true;
  // Without a "Location" the key lines name the record's URL.
  current->keyUri = std::move(uri);
  lastKeyFetch = now;
  current->firstSegment = segmentCounter;
  return true;
}

const char* CHlsTsMuxer::KeyLineUri(const HlsKeyServer* record) const {
  if (!record) return nullptr;
  return record->keyUri ? record->keyUri.get() : record->url.get();
}

HTTP_REQUEST_STATUS CHlsTsMuxer::KeyRequest(const std::function<HTTP_REQUEST_STATUS(CVelkHttpClient*)>& request,
                                            const std::string& outputAdapter) {
  CVelkHttpClient* client = CreateVelkHttpObject();
  if (!client) return HTTP_REQUEST_FAILED;
  if (!outputAdapter.empty()) client->SetOption(HTTP_OPTION_OUTPUT_INTERFACE, outputAdapter.c_str());
  bool stopping = false;
  {
    CAutoLock hold(&keyRequestLock);
    keyRequest = client;
    stopping = outputStopEvent && WaitForSingleObject(outputStopEvent, 0) == WAIT_OBJECT_0;
  }
  HTTP_REQUEST_STATUS result = stopping ? HTTP_REQUEST_FAILED : request(client);
  {
    CAutoLock hold(&keyRequestLock);
    keyRequest = nullptr;
  }
  FreeVelkHttpObject(client);
  return result;
}

void CHlsTsMuxer::AbortKeyRequests() {
  CAutoLock hold(&keyRequestLock);
  if (keyRequest) keyRequest->TerminateConnect();
}

}  // namespace hlstsmuxer
