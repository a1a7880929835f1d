// The socket layer of the built-in server: the listener with its accept
// thread, and the connection thread that runs every accepted connection:
// it feeds each connection's protocol handler what arrives and sends what
// the handler produces, gathered into few writes, all on overlapped
// operations whose completions come through one completion port.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "protocol.h"
#include "velk_worker_thread.h"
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
  // A file body is sent in pieces of at most this (a few socket buffers).
  static constexpr uint32_t kFilePieceBytes = 262144;
  // The rate meter's window: a live body with nothing queued samples 0
  // after it.
  static constexpr DWORD kIdleWaitMs = 500;
  // A live body that has caught up sends what comes next at this pace at
  // most: each write then takes this long's worth of the stream.
  static constexpr DWORD kLiveBatchMs = 20;
  // The shortest idle time allowed between RTSP requests.
  static constexpr uint32_t kRtspIdleMs = 65000;

  CDataExchanger(CDataCenter* owner, ProtocolType protocol, SOCKET socket);
  ~CDataExchanger() override;

  // Listener: opens the socket and starts the accept and connection
  // threads. Stopping it ends every connection, then both threads.
  HRESULT OpenListener(ProtocolType protocol, uint16_t port);
  void StopListener();

  // Any thread: ends the connection.
  void Stop();
  int32_t Rate() const { return meter_.rate.load(std::memory_order_relaxed); }
  void WakeBody() override;

 private:
  enum class Phase { Receiving, Sending, Idle, Closing };
  enum Kind : ULONG_PTR { kNew = 1, kStop = 2, kWake = 3, kQuit = 4 };
  // One overlapped operation of a connection; the port hands its record
  // back.
  struct Operation {
    WSAOVERLAPPED ov;
    CDataExchanger* owner;
    bool pending;
  };

  void AcceptLoop();
  void NewConnection(SOCKET socket);
  void Loop();
  // The connection thread's.
  void Begin(CDataExchanger* c);
  void Received(CDataExchanger* c, bool ok, DWORD bytes);
  void Probed(CDataExchanger* c);
  void Sent(CDataExchanger* c, bool ok, DWORD bytes);
  void Produce(CDataExchanger* c);
  // The next piece of the file body, behind `head` bytes of the buffer.
  void SendFilePiece(CDataExchanger* c, uint32_t head);
  void ResponseDone(CDataExchanger* c, bool close);
  bool PostReceive(CDataExchanger* c);
  bool PostProbe(CDataExchanger* c);
  // An overlapped receive into `into` (a zero-byte probe when null).
  bool StartReceive(CDataExchanger* c, uint8_t* into, uint32_t count);
  void Close(CDataExchanger* c);
  void Reap(CDataExchanger* c);
  void Deadline(CDataExchanger* c, DWORD ms);
  void CheckDeadlines();
  void Flush();
  bool PeerGone() const;

  CDataCenter* owner_;
  // Listener: the accept thread (a connection has none).
  std::unique_ptr<CWorkerThread> acceptThread_;
  HANDLE stopEvent_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  RateMeter meter_;
  ProtocolType protocol_ = 0;

  // Listener: the connection thread, its port, and the connections it
  // runs by their numbers (the port's keys).
  std::unique_ptr<CWorkerThread> loopThread_;
  HANDLE port_ = nullptr;
  std::atomic<uint64_t> nextId_{1};
  std::unordered_map<uint64_t, CDataExchanger*> live_;
  DWORD nextCheck_ = 0;
  bool checkDue_ = false;
  // Live bodies woken since the last flush, and when the next one is.
  std::vector<uint64_t> woken_;
  DWORD flushAt_ = 0;
  bool quitting_ = false;

  // Connection: its number, the listener that runs it, its state.
  uint64_t id_ = 0;
  CDataExchanger* server_ = nullptr;
  CProtocolHandler* handler_ = nullptr;
  Phase phase_ = Phase::Receiving;
  std::atomic<bool> wakePosted_{false};
  bool flushQueued_ = false;  // in the listener's woken_
  std::atomic<bool> stopRequested_{false};
  DWORD headTimeoutMs_ = 0;
  DWORD waitingSince_ = 0;  // GetTickCount when the wait for a request began
  Operation recv_{};
  Operation send_{};
  bool probing_ = false;    // recv_ is a probe of the peer's close
  bool noProbe_ = false;    // the peer sent bytes during a live body
  bool firstBytes_ = true;  // a policy request may still come
  uint32_t kept_ = 0;       // bytes kept while they may be a policy request
  uint32_t sendCount_ = 0;
  void* file_ = nullptr;  // the body's file (the handler's) while pieces of it remain
  uint32_t fileLeft_ = 0;
  bool sendComplete_ = false, sendClose_ = false;
  DWORD deadline_ = 0;  // GetTickCount; 0: none
  std::unique_ptr<uint8_t[]> recvBuffer_;
  std::unique_ptr<uint8_t[]> sendBuffer_;
};

}  // namespace velkhttpsink
