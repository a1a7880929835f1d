// The process-wide heart of the built-in server: the listener, the open
// client connections and the streams the filters added, and the road of
// each sample from a filter to its clients.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "VelkHlsSegmenter.h"
#include "flv_profile.h"
#include "graph_data.h"
#include "protocol.h"
#include "server_settings.h"
#include "uri_translator.h"
#include "wxutil.h"
#include "windows.h"

namespace velkhttpsink {

class CDataCenter;
class CDataExchanger;
class CGraphDataProvider;
class CLiveTvPacker;

// Stream types (HttpSinkStreamType).
using HttpSinkStreamType = int32_t;
constexpr HttpSinkStreamType STREAM_HLS = 1;
constexpr HttpSinkStreamType STREAM_HTTP_TS = 2;
constexpr HttpSinkStreamType STREAM_HTTP_FLV = 4;

// One served stream.
class CGraphStream {
 public:
  CGraphStream(CDataCenter* centre, CGraphDataProvider* group);
  ~CGraphStream();
  CGraphStream(const CGraphStream&) = delete;
  CGraphStream& operator=(const CGraphStream&) = delete;

  // Sets the stream up by its type (segmenter, FLV splitter).
  void Setup(const std::u16string& name, HttpSinkStreamType type, const std::u16string& folder, int32_t fileNumber,
             int32_t cachedFileNumber, int32_t durationMs);
  // Unbinds every client and tells its connection to stop; frees the
  // segmenter (deleting its files). Under the centre's stream-group lock.
  void Teardown();

  void AddClient(CLiveTvPacker* packer);
  void RemoveClient(CLiveTvPacker* packer);

  void PushTs(const uint8_t* data, uint32_t length);
  void PushFlv(const uint8_t* data, uint32_t length);
  void PushHls(const uint8_t* data, uint32_t length);

  const std::u16string& Name() const { return name_; }
  HttpSinkStreamType Type() const { return type_; }
  const std::u16string& Folder() const { return folder_; }
  bool NoWait() const { return noWait_; }
  bool HasSegmenter() const { return segmenter_ != nullptr; }
  // For tests.
  const std::shared_ptr<CBlockPool>& Pool() const { return pool_; }
  size_t ClientCount();

 private:
  void DeleteSegmenterFiles();

  bool noWait_ = false;
  std::u16string name_;
  HttpSinkStreamType type_ = 0;
  int32_t fileNumber_ = 0;
  int32_t cachedFileNumber_ = 0;
  int32_t durationMs_ = 0;
  CDataCenter* centre_;
  CGraphDataProvider* group_;
  CFlashGraphData* header_ = nullptr;
  std::shared_ptr<CBlockPool> pool_;
  CCritSec lock_;
  std::vector<CLiveTvPacker*> clients_;
  std::unique_ptr<CFlvProfile> splitter_;
  std::unique_ptr<uint8_t[]> readBuffer_;
  HlsSegmenterHandle segmenter_ = nullptr;
  std::u16string folder_;
};

// The streams one filter added (exactly one).
class CGraphDataProvider {
 public:
  explicit CGraphDataProvider(CDataCenter* centre) : centre_(centre) {}
  virtual ~CGraphDataProvider();
  CDataCenter* centre_;
  std::list<std::unique_ptr<CGraphStream>> streams;
};

class CDataCenter : public CNetworkEventNotify {
 public:
  // The stream groups' lock (re-entrant: taken again by the thread that
  // holds it).
  CCritSec* GroupSection() { return &groupLock_; }

  CDataCenter();
  ~CDataCenter() override;

  // Opens the listener; E_FAIL when the port cannot be taken.
  HRESULT Start(uint16_t port, HttpSinkStreamType type, const std::u16string& uri, const std::u16string& folder);
  // Stops the listener, ends every connection, deletes every stream group.
  void Shutdown();

  CGraphDataProvider* AddStream(const std::u16string& uri, HttpSinkStreamType type, const std::u16string& folder,
                                int32_t fileNumber, int32_t cachedFileNumber, int32_t durationMs);
  void RemoveStreamGroup(CGraphDataProvider* group);

  // Connections.
  void AddConnection(CDataExchanger* c);
  void RemoveConnection(CDataExchanger* c);
  // Stops the connection if it is still open.
  void StopConnection(const CNetworkInfo* connection);
  int ClientCount();
  int Bitrate();

  // Streams: by name, ASCII case-insensitively. Under the stream-group lock.
  CGraphStream* FindStreamLocked(const std::u16string& name);
  bool StreamExists(const std::u16string& name);
  // The type and folder of the stream found by name; false if none.
  bool StreamInfo(const std::u16string& name, HttpSinkStreamType* type, std::u16string* folder);

  CUriTranslator& Translator() { return translator_; }
  const ServerSettings& Settings() const { return settings_; }
  int32_t State() const { return state_; }
  uint16_t Port() const { return port_; }
  HttpSinkStreamType StreamType() const { return streamType_; }

  // CNetworkEventNotify
  bool HasSession(const std::string&) override { return false; }
  bool AttachRtmpClient(CNetworkInfo*, const std::u16string&, CMediaStatus*, CMediaDataContent*) override {
    return false;
  }
  bool AttachHttpClient(int* status, CNetworkInfo* connection, HttpRequestInfo* info, CMediaStatus* mediaStatus,
                        CMediaDataContent* packer) override;
  bool SetupSession(const std::u16string&, std::string*, CNetworkInfo*, RtspRequestInfo*, RtspResponseInfo*,
                    RtspTransportSpec*, int, int*) override {
    return false;
  }
  bool GetSessionState(const std::string&, int32_t*) override { return false; }
  bool PlaySession(RtspRequestInfo*, RtspResponseInfo*, RtspRangeValue*, std::vector<RtpInfoEntry>*,
                   const std::u16string&) override {
    return false;
  }
  bool PauseSession(const std::string&, const RtspRangeValue*) override { return false; }
  bool TeardownSession(const std::u16string&, RtspRequestInfo*) override { return false; }
  bool AttachPostClient(int*, CNetworkInfo*, HttpRequestInfo*, CMediaStatus*, CMediaDataContent*) override {
    return true;
  }
  bool AttachWebSocketClient(int*, CNetworkInfo*, HttpRequestInfo*, CMediaStatus*, CMediaDataContent*) override {
    return true;
  }

 private:
  CUriTranslator translator_;
  CCritSec connLock_;
  std::vector<CDataExchanger*> connections_;
  CCritSec groupLock_;
  std::list<std::unique_ptr<CGraphDataProvider>> groups_;
  int32_t state_ = 0;
  HttpSinkStreamType streamType_ = 0;
  uint16_t port_ = 0;
  ServerSettings settings_;
  CDataExchanger* listener_ = nullptr;
};

// The process-wide centre, its use count and the mutex over both.
CCritSec& CentreMutex();
// Under CentreMutex().
CDataCenter* Centre();
HRESULT CreateAndStartCentre(uint16_t port, HttpSinkStreamType type, const std::u16string& uri,
                             const std::u16string& folder);
void TakeCentreUse();
// Gives one use back; the last stops and destroys the centre.
void GiveCentreUse();

}  // namespace velkhttpsink
