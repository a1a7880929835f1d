// CTsUdpMulticaster: the network sink's sending engine. Samples are copied
// into a bounded queue; a send thread cuts them into datagrams of whole TS
// packets (or RTP packets of payload type 33) and sends each datagram to every
// UDP destination and to every connected TCP client.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <streams.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "velk_worker_thread.h"

namespace vlqnetsink {

class CTransportStreamParser;
class CRtpPacketizer;
struct TcpClient;
struct SharedPacket;

// Transport modes.
enum : int { kTransportTcpServer = 0, kTransportUdpUnicast = 1, kTransportUdpMulticast = 2 };
// Payload types.
enum : int { kPayloadRtpMp2t = 33, kPayloadRawTs = -1 };

class CTsUdpMulticaster {
 public:
  // Bounds of the sample queue: a sample over either bound is dropped.
  static constexpr size_t kMaxQueuedSamples = 600;
  static constexpr size_t kMaxQueuedBytes = 32u * 1024u * 1024u;
  // TCP clients served at once; a connection beyond that is closed at once.
  static constexpr size_t kMaxTcpClients = 128;
  // Packets waiting per TCP client.
  static constexpr size_t kMaxClientPackets = 1500;
  // A TCP client whose pending send has taken no byte for this long is
  // disconnected.
  static constexpr DWORD kSendTimeoutMs = 30000;
  // Field sizes in wide characters, the terminating zero included.
  static constexpr size_t kDumpPathChars = 260;
  static constexpr size_t kLocalInterfaceChars = 66;

  // owner gives the stream time of RTP packets; null means stream time 0.
  explicit CTsUdpMulticaster(CBaseFilter* owner);
  virtual ~CTsUdpMulticaster();

  CTsUdpMulticaster(const CTsUdpMulticaster&) = delete;
  CTsUdpMulticaster& operator=(const CTsUdpMulticaster&) = delete;

  // 33: RTP with payload type 33; -1: plain TS.
  void SetPayloadType(int type);
  // 0 TCP server, 1 UDP unicast, 2 UDP multicast.
  void SetTransportMode(int mode);
  // The TCP clients' send time-out (kSendTimeoutMs unless set; for tests),
  // for clients accepted after the call.
  void SetSendTimeout(DWORD ms) { m_sendTimeoutMs = ms; }
  // A MAC text (16 hex digits) or an address text; null clears it.
  // E_INVALIDARG when longer than its field.
  HRESULT SetLocalInterface(LPCWSTR text);
  // A dump file already open stays open. E_INVALIDARG for a path longer
  // than its field (nothing is changed then).
  HRESULT SetDumpFile(bool enable, LPCWSTR path);
  // E_INVALIDARG for a port outside 1..65535 and, in the UDP modes, for a
  // null or unresolvable address; TCP mode ignores the address; other modes
  // E_FAIL.
  HRESULT SetTarget(LPCWSTR address, UINT port, int ttl);

  // Starts the send thread, the TCP listener (mode 0) or the target
  // destination (UDP modes, added once per sender). Fails with an error when
  // the TCP listener cannot start or a thread cannot be made.
  HRESULT Start();
  // Stops and joins every thread; destinations, dump file and state remain.
  HRESULT Stop();
  // Stop, then the chunker's kept bytes are dropped.
  HRESULT Close();

  // Copies the sample's bytes into the queue. S_OK when queued, S_FALSE when
  // dropped at a queue bound, E_INVALIDARG for an empty sample, E_POINTER
  // for a null one.
  HRESULT QueueSample(IMediaSample* sample);
  HRESULT QueueData(const BYTE* data, long length);
  // End of stream: after the samples queued before it, the RTP path sends
  // the whole packets still waiting as a last, shorter payload.
  HRESULT QueueEndOfStream();

  // UDP modes only (E_FAIL otherwise); E_INVALIDARG for an unresolvable
  // address or a port outside 1..65535.
  HRESULT AddDestination(LPCWSTR address, UINT port);
  HRESULT RemoveDestination(LPCWSTR address, UINT port);

  // VLQ_STREAM_STATE code.
  int GetState() const;
  // Mode 0: TCP clients in the list; UDP modes: destinations; else E_NOTIMPL.
  HRESULT GetClientCount(int* count);
  // Sum of the clients' or destinations' rates in kbit/s; else E_NOTIMPL.
  HRESULT GetBitrate(int* kbps);

  // Observers.
  size_t GetQueuedSampleCount();
  size_t GetQueuedByteCount();
  // The port the TCP listener is bound to (0 when it does not run).
  UINT GetListeningPort() const;
  // Number of threads of this sender that are running (send, accept, clients).
  int GetThreadCount();

 private:
  struct QueuedSample {
    std::unique_ptr<BYTE[]> bytes;
    LONG length = 0;  // 0 marks the end of stream
  };
  struct UdpDestination {
    SOCKADDR_STORAGE address{};
    SOCKET socket = INVALID_SOCKET;
    int rate = 0;
    int byteCount = 0;
  };

  enum class SendResult { kSent, kFailed, kAbandoned };

  static int64_t ReadLocalTime();
  static int RateKbps(int64_t bytes, int64_t elapsed);
  void SendLoop();
  void AcceptLoop();
  bool StopRequested() const;
  void ProcessQueue();
  void ProcessEndOfStream();
  void FanOut(const BYTE* data, int length);
  SendResult SendToDestination(SOCKET s, const BYTE* data, int length, const SOCKADDR_STORAGE& to);
  void OpenDestinationSocket(UdpDestination& d);
  void UpdateDestinationRates();
  void WriteDump(const BYTE* data, LONG length);
  REFERENCE_TIME ReadStreamTime();

  static SOCKET OpenPlainSocket(int family);
  SOCKET OpenMulticastSocketByMac(int family, LPCWSTR text);
  SOCKET OpenMulticastSocketByAddress(int family, LPCWSTR text);
  SOCKET OpenBoundSocketByMac(int family, LPCWSTR text);
  SOCKET OpenBoundSocketByAddress(int family, LPCWSTR text);
  static bool ResolveAddress(LPCWSTR text, UINT port, SOCKADDR_STORAGE* out);
  static bool SameDestination(const SOCKADDR_STORAGE& a, const SOCKADDR_STORAGE& b);

  // TCP server.
  HRESULT StartListener();
  void StopListener();
  void AcceptClient(SOCKET s);
  // Queues a datagram for every client.
  void HandOver(const BYTE* data, int length);
  // Wakes the client threads that have queued datagrams they were not woken
  // for; after each sample.
  void WakeClients();
  void CloseAllClients();
  void PurgeEndedClients();
  int ClientRateSum();

  CBaseFilter* m_owner;
  bool m_winsock = false;
  std::atomic<int> m_payloadType{kPayloadRtpMp2t};
  std::atomic<int> m_transportMode{kTransportUdpMulticast};
  std::unique_ptr<CRtpPacketizer> m_packetizer;
  std::unique_ptr<CTransportStreamParser> m_chunker;

  SOCKADDR_STORAGE m_target{};
  UINT m_port = 0;
  int m_ttl = 128;

  CCritSec m_destLock;
  std::vector<UdpDestination> m_destinations;

  CCritSec m_queueLock;
  std::deque<QueuedSample> m_queue;
  size_t m_queuedBytes = 0;

  CWorkerThread m_sendThread;
  HANDLE m_stopEvent = nullptr;
  HANDLE m_dataEvent = nullptr;

  CCritSec m_configLock;  // local interface and dump settings
  WCHAR m_localInterface[kLocalInterfaceChars] = {};
  bool m_hasLocalInterface = false;
  bool m_dumpEnabled = false;
  WCHAR m_dumpPath[kDumpPathChars] = {};
  FILE* m_dumpFile = nullptr;
  uint64_t m_dumpBytes = 0;

  int64_t m_lastRateTime = 0;
  std::atomic<int> m_state{0};
  BYTE m_packet[1500] = {};

  // TCP server.
  CCritSec m_clientLock;
  std::vector<TcpClient*> m_clients;
  SOCKET m_listen4 = INVALID_SOCKET;
  SOCKET m_listen6 = INVALID_SOCKET;
  CWorkerThread m_acceptThread;
  HANDLE m_acceptStop = nullptr;
  // Set by a connection waiting at the IPv4 and the IPv6 listener.
  WSAEVENT m_acceptEvent4 = nullptr;
  WSAEVENT m_acceptEvent6 = nullptr;
  std::atomic<UINT> m_listeningPort{0};
  std::atomic<DWORD> m_sendTimeoutMs{kSendTimeoutMs};
};

}  // namespace vlqnetsink
