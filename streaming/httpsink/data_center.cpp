/*
 * Joins network clients to live streams: AttachHttpClient finds a stream by request path and adds
 * the packer to its client list, and PushTs and PushFlv then hand each block to the clients on
 * that list. HLS data goes to a segmenter instead and involves no client list. groupLock_ is the
 * outer lock here: a stream's lock_ and connLock_ are taken inside it, not the other way round.
 * The centre itself lives under CentreMutex() until its last use is given back.
 */
#include "data_center.h"

#include <algorithm>
#include <new>

#include "connection.h"
#include "packers.h"

namespace velkhttpsink {

namespace {

// The header block comes out whole in one read.
constexpr uint32_t kFlvReadBytes = kFlvMaxHeaderBlock;

std::string ToAnsi(const std::u16string& text) {
  if (text.empty()) return {};
  // The first call only measures. The explicit length leaves the terminator out of n, so the
  // string holds exactly the converted characters.
  const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.c_str()),
                                    static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()), out.data(),
                      n, nullptr, nullptr);
  return out;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The process-wide centre and its use count, under CentreMutex().
CDataCenter* g_centre = nullptr;
int32_t g_uses = 0;

}  // namespace

// ---- CGraphStream ----

CGraphStream::CGraphStream(CDataCenter* centre, CGraphDataProvider* group)
    : centre_(centre), group_(group), pool_(CBlockPool::Create()) {}

CGraphStream::~CGraphStream() { Teardown(); }

void CGraphStream::Setup(const std::u16string& name, HttpSinkStreamType type, const std::u16string& folder,
                         int32_t fileNumber, int32_t cachedFileNumber, int32_t durationMs) {
  name_ = name;
  type_ = type;
  folder_ = folder;
  fileNumber_ = fileNumber;
  cachedFileNumber_ = cachedFileNumber;
  durationMs_ = durationMs;
  // STREAM_HTTP_TS needs neither branch, as PushTs uses only the pool and the client list. If the
  // segmenter cannot be made, the stream still exists and PushHls drops its data.
  if (type == STREAM_HLS) {
    if (!segmenter_ && InitHlsSegmenter(&segmenter_) != HLS_SEGMENTER_OK) segmenter_ = nullptr;
    if (segmenter_) {
      std::string ansi = ToAnsi(folder_);
      if (ansi.size() > 259) ansi.resize(259);
      SetSegmentOutputFolder(segmenter_, ansi.c_str());
      SetSegmentFileNumer(segmenter_, fileNumber_);
      SetSegmentCachedFileNumer(segmenter_, cachedFileNumber_);
      SetSegmentDuration(segmenter_, durationMs_);
    }
  } else if (type == STREAM_HTTP_FLV) {
    splitter_ = CreateFlvProfile(98);
    readBuffer_.reset(new (std::nothrow) uint8_t[kFlvReadBytes]);
    // PushFlv tests only splitter_, so dropping it here keeps a null buffer from being read into.
    if (!readBuffer_) splitter_.reset();
  }
}

// A second call finds the list empty and the pointers null, and does nothing more.
void CGraphStream::Teardown() {
  std::vector<CLiveTvPacker*> clients;
  {
    CAutoLock l(&lock_);
    clients.swap(clients_);
    for (CLiveTvPacker* p : clients) p->Bind(nullptr, nullptr);
    if (header_) header_->Release();
    header_ = nullptr;
  }
  // Runs after lock_ is released, so lock_ is not held while StopConnection waits for connLock_.
  for (CLiveTvPacker* p : clients) centre_->StopConnection(p->connection);
  // Files are deleted only if this stream had a segmenter, and after it is freed; the folder of a
  // TS or FLV stream is left alone.
  if (segmenter_) {
    FreeHlsSegmenter(segmenter_);
    segmenter_ = nullptr;
    DeleteSegmenterFiles();
  }
  splitter_.reset();
  readBuffer_.reset();
}

// Paths are collected first and deleted once the search handle is closed, so the listing does not
// change under the search. Both "C:\hls" and "C:\hls\" search "C:\hls\*.*"; subdirectories and
// other files stay.
void CGraphStream::DeleteSegmenterFiles() {
  if (folder_.empty()) return;
  std::u16string base = folder_;
  if (!IsSeparator(base.back())) base += u'\\';
  const std::u16string pattern = base + u"*.*";
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(reinterpret_cast<LPCWSTR>(pattern.c_str()), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  std::vector<std::u16string> doomed;
  do {
    const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (IsHlsFileName(LowerAscii(name)) ||
                                                                 LowerAscii(name) == u"index.m3u8.tmp"))
      doomed.push_back(base + name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  for (const auto& path : doomed) DeleteFileW(reinterpret_cast<LPCWSTR>(path.c_str()));
}

// The header is set before the packer is listed, so it precedes any pushed block. A client that
// joins before the first header gets it from PushFlv.
void CGraphStream::AddClient(CLiveTvPacker* packer) {
  CAutoLock l(&lock_);
  if (header_) packer->SetHeader(header_);
  packer->SetNoWait(noWait_);
  clients_.push_back(packer);
}

void CGraphStream::RemoveClient(CLiveTvPacker* packer) {
  CAutoLock l(&lock_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), packer), clients_.end());
}

size_t CGraphStream::ClientCount() {
  CAutoLock l(&lock_);
  return clients_.size();
}

void CGraphStream::PushTs(const uint8_t* data, uint32_t length) {
  CAutoLock l(&lock_);
  if (clients_.empty()) return;
  // One block serves all clients and is made with their number: for three clients the count is 3
  // and Push runs three times. Holding lock_ throughout keeps the two equal.
  CGraphData* block = pool_->MakeBlock(data, length, static_cast<int32_t>(clients_.size()));
  if (!block) return;
  for (CLiveTvPacker* p : clients_) p->Push(block);
}

void CGraphStream::PushFlv(const uint8_t* data, uint32_t length) {
  CAutoLock l(&lock_);
  if (!splitter_) return;
  splitter_->Feed(data, length);
  // One Feed may complete no chunk or several, so chunks are read until Read returns 0.
  for (;;) {
    splitter_->Next();
    int32_t type = 0;
    const uint32_t n = splitter_->Read(&type, readBuffer_.get(), kFlvReadBytes);
    if (n == 0) break;
    // The header is kept with a count of 1, the stream's own, for clients that join later;
    // Teardown or the next header releases it.
    if (type == FLV_CHUNK_HEADER) {
      if (header_) header_->Release();
      header_ = pool_->MakeFlashBlock(readBuffer_.get(), n, 1, FLV_CHUNK_HEADER);
      noWait_ = !splitter_->HasVideo();
      for (CLiveTvPacker* p : clients_) {
        p->SetNoWait(noWait_);
        p->SetHeader(header_);
      }
      continue;
    }
    // Goes on instead of leaving the loop: without clients the chunks must still be read off, so
    // that a later header is caught.
    if (clients_.empty()) continue;
    CFlashGraphData* block = pool_->MakeFlashBlock(readBuffer_.get(), n, static_cast<int32_t>(clients_.size()), type);
    if (!block) continue;
    for (CLiveTvPacker* p : clients_) p->Push(block);
  }
}

// Takes no lock_, so it must not overlap Teardown, which frees the segmenter.
void CGraphStream::PushHls(const uint8_t* data, uint32_t length) {
  if (segmenter_) PushSegmentData(segmenter_, data, static_cast<int32_t>(length), 0);
}

CGraphDataProvider::~CGraphDataProvider() = default;

// ---- CDataCenter ----

CDataCenter::CDataCenter() : translator_(this) {}

CDataCenter::~CDataCenter() { Shutdown(); }

HRESULT CDataCenter::Start(uint16_t port, HttpSinkStreamType type, const std::u16string& uri,
                           const std::u16string& folder) {
  settings_ = ServerSettings::Load();
  listener_ = new (std::nothrow) CDataExchanger(this, PROTOCOL_HTTP, INVALID_SOCKET);
  if (!listener_) return E_FAIL;
  streamType_ = type;
  port_ = port;
  // Set before the listener opens, because requests can arrive as soon as its threads run.
  translator_.Start(type, folder, LowerAscii(uri));
  if (FAILED(listener_->OpenListener(PROTOCOL_HTTP, port))) {
    listener_->StopListener();
    delete listener_;
    listener_ = nullptr;
    return E_FAIL;
  }
  state_ = 2;
  return S_OK;
}

// The listener goes first so that no new connection joins while the list drains. The wait has no
// time limit, and connLock_ is free during each Sleep so that RemoveConnection can get in. Calling
// it again is harmless.
void CDataCenter::Shutdown() {
  if (listener_) {
    listener_->StopListener();
    delete listener_;
    listener_ = nullptr;
  }
  for (;;) {
    {
      CAutoLock l(&connLock_);
      if (connections_.empty()) break;
      for (CDataExchanger* c : connections_) c->Stop();
    }
    Sleep(1);
  }
  CAutoLock g(&groupLock_);
  groups_.clear();
  state_ = 0;
}

CGraphDataProvider* CDataCenter::AddStream(const std::u16string& uri, HttpSinkStreamType type,
                                           const std::u16string& folder, int32_t fileNumber,
                                           int32_t cachedFileNumber, int32_t durationMs) {
  try {
    auto group = std::make_unique<CGraphDataProvider>(this);
    auto stream = std::make_unique<CGraphStream>(this, group.get());
    // The stored name carries the leading slash of a request path: "test" becomes "/test".
    stream->Setup(u"/" + uri, type, folder, fileNumber, cachedFileNumber, durationMs);
    group->streams.push_back(std::move(stream));
    CGraphDataProvider* raw = group.get();
    CAutoLock g(&groupLock_);
    groups_.push_back(std::move(group));
    // groups_ keeps ownership; the pointer is valid until RemoveStreamGroup or Shutdown.
    return raw;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CDataCenter::RemoveStreamGroup(CGraphDataProvider* group) {
  CAutoLock g(&groupLock_);
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    if (it->get() == group) {
      // Destroying the group runs its streams' Teardown while groupLock_ is held. A pointer not in
      // the list changes nothing.
      groups_.erase(it);
      return;
    }
  }
}

void CDataCenter::AddConnection(CDataExchanger* c) {
  CAutoLock l(&connLock_);
  connections_.push_back(c);
}

void CDataCenter::RemoveConnection(CDataExchanger* c) {
  CAutoLock l(&connLock_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
}

// The pointer is only compared with the listed connections, never dereferenced, so one that has
// already been removed is ignored.
void CDataCenter::StopConnection(const CNetworkInfo* connection) {
  if (!connection) return;
  CAutoLock l(&connLock_);
  for (CDataExchanger* c : connections_)
    if (c == connection) c->Stop();
}

int CDataCenter::ClientCount() {
  CAutoLock l(&connLock_);
  return static_cast<int>(connections_.size());
}

int CDataCenter::Bitrate() {
  CAutoLock l(&connLock_);
  // Summed in 64 bits and capped: two connections at 1,500,000,000 add up to 3,000,000,000, and
  // 2,147,483,647 is returned.
  int64_t sum = 0;
  for (CDataExchanger* c : connections_) sum += c->Rate();
  return static_cast<int>(std::min<int64_t>(sum, 0x7fffffff));
}

// Of streams with equal names the one added first wins. The result may be used only while
// groupLock_ is held.
CGraphStream* CDataCenter::FindStreamLocked(const std::u16string& name) {
  const std::u16string wanted = LowerAscii(name);
  for (auto& group : groups_)
    for (auto& stream : group->streams)
      if (LowerAscii(stream->Name()) == wanted) return stream.get();
  return nullptr;
}

bool CDataCenter::StreamExists(const std::u16string& name) {
  CAutoLock g(&groupLock_);
  return FindStreamLocked(name) != nullptr;
}

// Copies the values out under the lock, so the caller holds no pointer to a stream that may go.
// Either output may be null; on false neither is written.
bool CDataCenter::StreamInfo(const std::u16string& name, HttpSinkStreamType* type, std::u16string* folder) {
  CAutoLock g(&groupLock_);
  CGraphStream* s = FindStreamLocked(name);
  if (!s) return false;
  if (type) *type = s->Type();
  if (folder) *folder = s->Folder();
  return true;
}

bool CDataCenter::AttachHttpClient(int*, CNetworkInfo* connection, HttpRequestInfo*, CMediaStatus*,
                                   CMediaDataContent* packer) {
  if (!packer) return false;
  if (packer->kind == PACKER_PLAIN) return true;  // a file needs nothing more
  auto* live = dynamic_cast<CLiveTvPacker*>(packer);
  if (!live) return false;
  CAutoLock g(&groupLock_);
  CGraphStream* s = FindStreamLocked(live->requestPath);
  if (!s) return false;
  const HttpSinkStreamType wanted = packer->kind == PACKER_HTTP_TS ? STREAM_HTTP_TS : STREAM_HTTP_FLV;
  // A matching path is not enough: a TS packer asking for an FLV stream is refused.
  if (s->Type() != wanted) return false;
  // Bound before it is listed, since a push may reach it as soon as AddClient returns. groupLock_
  // keeps the stream alive across both calls.
  live->Bind(s, this, connection);
  s->AddClient(live);
  return true;
}

// ---- the process-wide centre ----

CCritSec& CentreMutex() {
  static CCritSec m;
  return m;
}

CDataCenter* Centre() { return g_centre; }

// Call only while Centre() is null, as g_centre is overwritten. It is set only after Start
// succeeds, and no use is counted here.
HRESULT CreateAndStartCentre(uint16_t port, HttpSinkStreamType type, const std::u16string& uri,
                             const std::u16string& folder) {
  CDataCenter* c = new (std::nothrow) CDataCenter();
  if (!c) return E_FAIL;
  if (FAILED(c->Start(port, type, uri, folder))) {
    delete c;
    return E_FAIL;
  }
  g_centre = c;
  return S_OK;
}

void TakeCentreUse() { ++g_uses; }

void GiveCentreUse() {
  // With two uses the first call leaves 1 and returns; the second reaches 0 and destroys the
  // centre.
  if (--g_uses > 0 || !g_centre) return;
  g_uses = 0;
  delete g_centre;  // listener first, then the connections, then the streams
  g_centre = nullptr;
}

}  // namespace velkhttpsink
