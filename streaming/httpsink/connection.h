// The socket layer of the built-in server: the listener with its accept
// thread, and one worker thread per accepted connection that feeds the
// protocol handler and sends what it produces, gathered into few writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "protocol.h"
#include "winsock2.h"

namespace velkhttpsink {

class CDataCenter;

// Send-rate meter: kbit/s over windows of at least half a second.
struct RateMeter {
  int64_t last = 0;
  uint64_t bytes = 0;
  std::atomic<int32_t> rate{0};

  void Reset(int64_t now) {
    last = now;
    bytes = 0;
  }
  void Update(int64_t now);
};

class CDataExchanger : public CNetworkInfo {
 public:
  static constexpr uint32_t kBufferBytes = 8192;
  // What the handler produces is gathered into one write of at most this.
  static constexpr uint32_t kGatherBytes = 65536;
  // The longest sleep of a live body with nothing queued: the rate meter's
  // window, so an idle body samples 0.
  static constexpr DWORD kIdleWaitMs = 500;
  // The shortest idle time allowed between RTSP requests.
  static constexpr uint32_t kRtspIdleMs = 65000;

  CDataExchanger(CDataCenter* owner, ProtocolType protocol, SOCKET socket);
  ~CDataExchanger() override;

  // Listener.
  HRESULT OpenListener(ProtocolType protocol, uint16_t port);
  void StopListener();

  // Accepted connection: starts its worker thread; E_FAIL drops the socket.
  static HRESULT NewConnection(CDataCenter* owner, ProtocolType protocol, SOCKET socket);

  void Stop();
  int32_t Rate() const { return meter_.rate.load(std::memory_order_relaxed); }
  DWORD ThreadId() const { return threadId_; }

 private:
  static DWORD WINAPI AcceptThread(void* self);
  static DWORD WINAPI WorkerThread(void* self);
  void AcceptLoop();
  void Work();
  void Serve(CProtocolHandler* handler, HANDLE recvEvent);
  // Runs the handler's response out; false when the connection is to end.
  bool SendLoop(CProtocolHandler* handler);
  bool SendAll(const uint8_t* bytes, uint32_t count);
  // A live body with nothing queued: sleeps until bytes come, the peer
  // leaves or the connection stops; false when the connection is to end.
  bool WaitForBody(bool* watching);
  bool Stopped() const;
  // Closes the socket now, ending its pending operations.
  void AbandonSocket();
  bool PeerGone();

  CDataCenter* owner_;
  DWORD threadId_ = 0;
  HANDLE thread_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  HANDLE sendEvent_ = nullptr;
  HANDLE wakeEvent_ = nullptr;   // bytes for a live body (auto-reset)
  HANDLE closeEvent_ = nullptr;  // the peer's close, while a live body waits
  SOCKET socket_ = INVALID_SOCKET;
  RateMeter meter_;
  ProtocolType protocol_ = 0;
  std::unique_ptr<uint8_t[]> recvBuffer_;
  std::unique_ptr<uint8_t[]> sendBuffer_;
};

}  // namespace velkhttpsink
