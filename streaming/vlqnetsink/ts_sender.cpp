// The TS sender: sample queue, send thread, UDP destinations, adapters and
// the dump file. The TCP server half of the class is in tcp_server.cpp.
#include "ts_sender.h"

#include <iphlpapi.h>
#include <objbase.h>
#include <velk_stream_status.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rtp_packetizer.h"
#include "ts_chunker.h"

namespace vlqnetsink {

namespace {

// Dump files are started anew once they pass this size.
constexpr uint64_t kDumpRestartBytes = 0x1F400000;
// Half a second in 100-ns units: the shortest rate interval.
constexpr int64_t kRateInterval = 5000000;

// Length of a wide text, or max + 1 when it has more than max characters.
size_t BoundedLength(LPCWSTR text, size_t max) {
  // Reads at most max + 1 characters, so an overlong text is detected without looking for its end.
  // With max 3, "abcd" gives 4, which callers take as too long.
  size_t n = 0;
  while (n <= max && text[n] != 0) ++n;
  return n;
}

// Each byte of b is widened as unsigned, so bytes from 0x80 up do not turn negative. Both texts
// must end together: "ab" does not equal "abc". Case counts.
bool WideEquals(LPCWSTR a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i)
    if (a[i] != static_cast<unsigned char>(b[i])) return false;
  return a[i] == 0 && i == b.size();
}

// Always gives MAX_ADAPTER_ADDRESS_LENGTH (8) bytes as upper-case hex without separators, padding
// short addresses with zeros. The six bytes 00 1A 2B 3C 4D 5E become "001A2B3C4D5E0000", and an
// interface text must have exactly this form to match.
std::string MacText(const IP_ADAPTER_ADDRESSES* a) {
  char text[2 * MAX_ADAPTER_ADDRESS_LENGTH + 1];
  for (int i = 0; i < MAX_ADAPTER_ADDRESS_LENGTH; ++i) {
    const BYTE b = i < static_cast<int>(a->PhysicalAddressLength) ? a->PhysicalAddress[i] : 0;
    // Writes two digits and a terminator; the next round overwrites the terminator, and the last
    // one lands on the extra byte of the array.
    std::snprintf(text + 2 * i, 3, "%02X", b);
  }
  return text;
}

std::string AddressText(const SOCKADDR* sa) {
  if (sa->sa_family == AF_INET) {
    // inet_ntoa answers with a buffer that Winsock reuses, so the text is copied into the returned
    // string at once.
    return inet_ntoa(reinterpret_cast<const SOCKADDR_IN*>(sa)->sin_addr);
  }
  if (sa->sa_family == AF_INET6) {
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &reinterpret_cast<const SOCKADDR_IN6*>(sa)->sin6_addr, text, sizeof(text))) return text;
  }
  return std::string();
}

// The adapters of a family; empty when they cannot be listed.
std::vector<BYTE> ListAdapters(int family) {
  // The first call, without a buffer, is expected to fail with the needed size; the second fills
  // the buffer. If the list outgrows that size in between, the second call fails and the result is
  // empty.
  ULONG size = 0;
  const ULONG flags = GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_ANYCAST;
  if (GetAdaptersAddresses(family, flags, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0)
    return {};
  std::vector<BYTE> buffer(size, 0);
  if (GetAdaptersAddresses(family, flags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &size) !=
      NO_ERROR)
    return {};
  return buffer;
}

const IP_ADAPTER_ADDRESSES* FirstAdapter(const std::vector<BYTE>& list) {
  return list.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.data());
}

// Every family other than AF_INET6 gets the IPv4 length, so callers must pass an address of one of
// these two families.
int SockaddrLength(const SOCKADDR_STORAGE& a) {
  return a.ss_family == AF_INET6 ? static_cast<int>(sizeof(SOCKADDR_IN6)) : static_cast<int>(sizeof(SOCKADDR_IN));
}

}  // namespace

// Wall-clock local time in 100-ns units, so it can jump when the clock is set;
// UpdateDestinationRates handles a step back. A failed conversion gives 0.
int64_t CTsUdpMulticaster::ReadLocalTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Takes elapsed in 100-ns units, 10000 to the millisecond. 1,000,000 bytes in 5,000,000 units are
// 500 ms, so 2,000,000 bytes a second and a result of 16000. Less than a full millisecond gives 0,
// which also avoids a division by zero.
int CTsUdpMulticaster::RateKbps(int64_t bytes, int64_t elapsed) {
  const int64_t ms = elapsed / 10000;
  if (ms <= 0) return 0;
  return static_cast<int>((bytes * 1000 / ms) * 8 / 1000);
}

CTsUdpMulticaster::CTsUdpMulticaster(CBaseFilter* owner)
    : m_owner(owner), m_chunker(std::make_unique<CTransportStreamParser>()) {
  WSADATA data;
  // The result is remembered because WSACleanup must be called only for a WSAStartup that
  // succeeded.
  m_winsock = WSAStartup(0x0202, &data) == 0;
}

// Close comes first because it waits for the send thread, which uses the dump file and the
// destinations. Both outlive a plain Stop and are released here, the sockets before WSACleanup.
CTsUdpMulticaster::~CTsUdpMulticaster() {
  Close();
  if (m_dumpFile) std::fclose(m_dumpFile);
  m_dumpFile = nullptr;
  {
    CAutoLock lock(&m_destLock);
    for (UdpDestination& d : m_destinations)
      if (d.socket != INVALID_SOCKET) closesocket(d.socket);
    m_destinations.clear();
  }
  if (m_winsock) WSACleanup();
}

// ProcessQueue reads the type for each sample, but the packetizer is made only when Start creates
// the thread. Switching to RTP while running without one leaves samples on the chunker path until
// the next start.
void CTsUdpMulticaster::SetPayloadType(int type) { m_payloadType = type; }

void CTsUdpMulticaster::SetTransportMode(int mode) { m_transportMode = mode; }

// Stores the text only; sockets already open keep their interface, and OpenDestinationSocket reads
// it the next time it opens one. The text may be a MAC text or an address. Null goes back to the
// system's choice of interface.
HRESULT CTsUdpMulticaster::SetLocalInterface(LPCWSTR text) {
  CAutoLock lock(&m_configLock);
  if (!text) {
    m_hasLocalInterface = false;
    m_localInterface[0] = 0;
    return S_OK;
  }
  // One element stays reserved for the terminator. A longer text is refused before anything
  // changes, so the earlier setting remains.
  const size_t n = BoundedLength(text, kLocalInterfaceChars - 1);
  if (n > kLocalInterfaceChars - 1) return E_INVALIDARG;
  std::memcpy(m_localInterface, text, n * sizeof(WCHAR));
  m_localInterface[n] = 0;
  m_hasLocalInterface = true;
  return S_OK;
}

// A null path stores an empty one. A dump file that is already open is not touched here: WriteDump
// uses the new path the next time it opens a file.
HRESULT CTsUdpMulticaster::SetDumpFile(bool enable, LPCWSTR path) {
  CAutoLock lock(&m_configLock);
  size_t n = 0;
  if (path) {
    n = BoundedLength(path, kDumpPathChars - 1);
    if (n > kDumpPathChars - 1) return E_INVALIDARG;
  }
  m_dumpEnabled = enable;
  if (n) std::memcpy(m_dumpPath, path, n * sizeof(WCHAR));
  m_dumpPath[n] = 0;
  return S_OK;
}

// Accepts whatever GetAddrInfoW can resolve, host names included, and takes the first IPv4 or IPv6
// result. On failure *out is left as it was. The call may block on a name lookup, so callers make
// it before they take m_destLock.
bool CTsUdpMulticaster::ResolveAddress(LPCWSTR text, UINT port, SOCKADDR_STORAGE* out) {
  if (!text || !text[0]) return false;
  WCHAR service[16];
  {
    char digits[16];
    const int n = std::snprintf(digits, sizeof(digits), "%u", port);
    // The digits are plain ASCII, so widening each one is enough; running up to and including n
    // copies the terminator too.
    for (int i = 0; i <= n; ++i) service[i] = static_cast<WCHAR>(digits[i]);
  }
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  PADDRINFOW result = nullptr;
  if (GetAddrInfoW(text, service, &hints, &result) != 0 || !result) return false;
  bool found = false;
  for (PADDRINFOW ai = result; ai && !found; ai = ai->ai_next) {
    size_t size = 0;
    if (ai->ai_family == AF_INET) size = sizeof(SOCKADDR_IN);
    if (ai->ai_family == AF_INET6) size = sizeof(SOCKADDR_IN6);
    // Skips other families and entries shorter than their address type, so the copy below never
    // reads past the entry.
    if (size == 0 || !ai->ai_addr || ai->ai_addrlen < size) continue;
    *out = SOCKADDR_STORAGE{};
    std::memcpy(out, ai->ai_addr, size);
    found = true;
  }
  FreeAddrInfoW(result);
  return found;
}

// Only family, port and address count. Other fields, such as the IPv6 scope id, are ignored, and
// addresses of an unknown family are never equal.
bool CTsUdpMulticaster::SameDestination(const SOCKADDR_STORAGE& a, const SOCKADDR_STORAGE& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const SOCKADDR_IN&>(a);
    const auto& y = reinterpret_cast<const SOCKADDR_IN&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const SOCKADDR_IN6&>(a);
    const auto& y = reinterpret_cast<const SOCKADDR_IN6&>(b);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
  }
  return false;
}

// The TTL is stored first and stays even when the rest is refused. The port is stored last, after
// all checks, because Start takes a nonzero port as the sign that a target was set.
HRESULT CTsUdpMulticaster::SetTarget(LPCWSTR address, UINT port, int ttl) {
  {
    CAutoLock lock(&m_destLock);
    m_ttl = ttl;
  }
  const int mode = m_transportMode;
  if (mode == kTransportUdpUnicast || mode == kTransportUdpMulticast) {
    if (!address || port < 1 || port > 65535) return E_INVALIDARG;
    SOCKADDR_STORAGE target{};
    // Resolved into a local outside the lock, so a slow lookup does not hold up FanOut, which
    // needs m_destLock for every payload.
    if (!ResolveAddress(address, port, &target)) return E_INVALIDARG;
    CAutoLock lock(&m_destLock);
    m_target = target;
  } else if (mode == kTransportTcpServer) {
    if (port < 1 || port > 65535) return E_INVALIDARG;
  } else {
    return E_FAIL;
  }
  CAutoLock lock(&m_destLock);
  m_port = port;
  return S_OK;
}

HRESULT CTsUdpMulticaster::Start() {
  CAutoLock lock(&m_queueLock);
  const int mode = m_transportMode;
  if ((mode == kTransportUdpUnicast || mode == kTransportUdpMulticast) && m_port != 0) {
    CAutoLock dl(&m_destLock);
    // The target is a destination once: a new Start after a Stop finds it
    // still in the list and does not append it again.
    bool present = false;
    for (const UdpDestination& d : m_destinations)
      if (SameDestination(d.address, m_target)) present = true;
    if (!present) {
      m_destinations.emplace_back();
      m_destinations.back().address = m_target;
    }
    for (UdpDestination& d : m_destinations)
      if (d.socket == INVALID_SOCKET) OpenDestinationSocket(d);
    m_state = VLQ_STREAM_STATE_WAITING;
  }
  if (m_sendThread.Joinable()) return S_OK;  // already running (Run after Pause)

  if (mode == kTransportTcpServer) {
    const HRESULT hr = StartListener();
    if (FAILED(hr)) return hr;
  }

  if (m_payloadType == kPayloadRtpMp2t) {
    m_packetizer.reset(new (std::nothrow) CRtpPacketizer());
    if (!m_packetizer) {
      StopListener();
      CloseAllClients();
      return E_OUTOFMEMORY;
    }
    m_packetizer->CreateProfile(kPayloadRtpMp2t);
  }

  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_dataEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Samples queued before the start are sent.
  if (m_dataEvent && !m_queue.empty()) SetEvent(m_dataEvent);
  if (!m_stopEvent || !m_dataEvent || !m_sendThread.Start([this] { SendLoop(); })) {
    if (m_stopEvent) CloseHandle(m_stopEvent);
    if (m_dataEvent) CloseHandle(m_dataEvent);
    m_stopEvent = m_dataEvent = nullptr;
    m_packetizer.reset();
    StopListener();
    CloseAllClients();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CTsUdpMulticaster::Stop() {
  StopListener();
  if (m_sendThread.Joinable()) {
    SetEvent(m_stopEvent);
    m_sendThread.Stop();
  }
  CloseAllClients();
  CAutoLock lock(&m_queueLock);
  if (m_stopEvent) CloseHandle(m_stopEvent);
  if (m_dataEvent) CloseHandle(m_dataEvent);
  m_stopEvent = m_dataEvent = nullptr;
  m_packetizer.reset();
  m_queue.clear();
  m_queuedBytes = 0;
  return S_OK;
}

// The chunker has no lock of its own and is used by the send thread, so it is reset only after
// Stop has ended that thread.
HRESULT CTsUdpMulticaster::Close() {
  Stop();
  m_chunker->Reset();
  return S_OK;
}

HRESULT CTsUdpMulticaster::QueueSample(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  const long length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  if (length <= 0) return E_INVALIDARG;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_INVALIDARG;
  return QueueData(data, length);
}

// Copies the bytes, so the caller may reuse its buffer on return. Samples may be queued before
// Start and wait there until the thread runs.
HRESULT CTsUdpMulticaster::QueueData(const BYTE* data, long length) {
  if (!data) return E_POINTER;
  // A length of zero must not get in: ProcessQueue takes an entry without bytes as the end of the
  // stream.
  if (length <= 0) return E_INVALIDARG;
  CAutoLock lock(&m_queueLock);
  const size_t n = static_cast<size_t>(length);
  // A full queue drops the new sample and answers S_FALSE, which is still a success code.
  // Comparing n with the room left, instead of adding first, cannot overflow, because
  // m_queuedBytes never exceeds the limit.
  if (m_queue.size() >= kMaxQueuedSamples || n > kMaxQueuedBytes - m_queuedBytes) return S_FALSE;
  QueuedSample q;
  q.bytes.reset(new (std::nothrow) BYTE[n]);
  if (!q.bytes) return E_OUTOFMEMORY;
  std::memcpy(q.bytes.get(), data, n);
  q.length = static_cast<LONG>(length);
  m_queue.push_back(std::move(q));
  m_queuedBytes += n;
  if (m_dataEvent) SetEvent(m_dataEvent);
  return S_OK;
}

HRESULT CTsUdpMulticaster::QueueEndOfStream() {
  CAutoLock lock(&m_queueLock);
  m_queue.emplace_back();  // the marker has no bytes and is never dropped
  if (m_dataEvent) SetEvent(m_dataEvent);
  return S_OK;
}

size_t CTsUdpMulticaster::GetQueuedSampleCount() {
  CAutoLock lock(&m_queueLock);
  return m_queue.size();
}

size_t CTsUdpMulticaster::GetQueuedByteCount() {
  CAutoLock lock(&m_queueLock);
  return m_queuedBytes;
}

void CTsUdpMulticaster::SendLoop() {
  // CoUninitialize must balance only a successful call, so the result is kept for the end of the
  // loop.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const HANDLE events[2] = {m_stopEvent, m_dataEvent};
  for (;;) {
    // When both events are set, the lowest index is reported, so a stop wins over waiting data.
    const DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 + 1) break;  // the stop event, or a failed wait
    // Reset before the queue is taken. A sample queued after the swap in ProcessQueue sets the
    // event again; resetting afterwards could wipe out that signal and leave the sample waiting.
    ResetEvent(m_dataEvent);
    ProcessQueue();
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

bool CTsUdpMulticaster::StopRequested() const { return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0; }

// Stream time in 100-ns units, or 0 without an owner or when the filter cannot tell it, so packets
// are still built, with a timestamp made from 0.
REFERENCE_TIME CTsUdpMulticaster::ReadStreamTime() {
  if (!m_owner) return 0;
  CRefTime t;
  if (FAILED(m_owner->StreamTime(t))) return 0;
  return t;
}

// Takes the whole queue in one swap, so callers that queue samples are not blocked while sending
// goes on. Samples in the batch no longer count towards the queue limits, and a stop discards the
// rest of the batch.
void CTsUdpMulticaster::ProcessQueue() {
  std::deque<QueuedSample> batch;
  {
    CAutoLock lock(&m_queueLock);
    batch.swap(m_queue);
    m_queuedBytes = 0;
  }
  for (QueuedSample& s : batch) {
    if (StopRequested()) return;
    if (s.length == 0) {
      ProcessEndOfStream();
      WakeClients();
      continue;
    }
    // The dump gets the sample as it was queued, before any RTP packing or cutting into chunks.
    WriteDump(s.bytes.get(), s.length);
    if (m_payloadType == kPayloadRtpMp2t && m_packetizer) {
      if (CRtpProfile* profile = m_packetizer->GetProfile()) profile->PutData(s.bytes.get(), s.length, 0);
      s.bytes.reset();
      for (;;) {
        if (StopRequested()) return;
        // Read anew for each packet, so packets built from one sample carry the time at which each
        // is made.
        const uint32_t time = CRtpPacketizer::ToRtpTime(ReadStreamTime());
        const int n = m_packetizer->BuildPacket(m_packet, sizeof(m_packet), time);
        if (n < 1) break;
        FanOut(m_packet, n);
      }
    } else {
      const HRESULT hr = m_chunker->Push(s.bytes.get(), s.length);
      s.bytes.reset();
      // S_FALSE is a success and passes; Pop then finds no chunk and the loop ends at once. After
      // E_OUTOFMEMORY the chunks already cut stay in the chunker and go out after the next push
      // that succeeds.
      if (FAILED(hr)) continue;
      for (;;) {
        BYTE* chunk = nullptr;
        int n = 0;
        // Pop answers S_OK even with nothing waiting, so the null chunk and zero length are what
        // end the loop.
        if (FAILED(m_chunker->Pop(&chunk, &n)) || n <= 0 || !chunk) {
          delete[] chunk;
          break;
        }
        // A popped chunk belongs to this loop and must be freed on this way out too.
        if (StopRequested()) {
          delete[] chunk;
          return;
        }
        FanOut(chunk, n);
        delete[] chunk;
      }
    }
    WakeClients();
  }
}

// Matters for RTP only: Flush is followed by the same build-and-send loop as for a sample. On the
// plain path, bytes the chunker still holds as undecided are not sent.
void CTsUdpMulticaster::ProcessEndOfStream() {
  if (m_payloadType != kPayloadRtpMp2t || !m_packetizer) return;
  m_packetizer->Flush();
  for (;;) {
    if (StopRequested()) return;
    const uint32_t time = CRtpPacketizer::ToRtpTime(ReadStreamTime());
    const int n = m_packetizer->BuildPacket(m_packet, sizeof(m_packet), time);
    if (n < 1) break;
    FanOut(m_packet, n);
  }
}

// m_destLock is held during the sends, so AddDestination and RemoveDestination wait and cannot
// close a socket in use. A destination whose socket is missing or fails misses this payload and
// gets a new socket for the next one. m_state ends up showing the last destination handled.
void CTsUdpMulticaster::FanOut(const BYTE* data, int length) {
  {
    CAutoLock lock(&m_destLock);
    for (UdpDestination& d : m_destinations) {
      if (d.socket == INVALID_SOCKET) {
        OpenDestinationSocket(d);
        d.rate = 0;
        d.byteCount = 0;
        m_state = VLQ_STREAM_STATE_ERROR;
        continue;
      }
      const SendResult r = SendToDestination(d.socket, data, length, d.address);
      // SendToDestination has already closed this socket. The handle is cleared first, or
      // OpenDestinationSocket would close the same value again, which may by then belong to
      // another socket.
      if (r == SendResult::kAbandoned) {
        d.socket = INVALID_SOCKET;
        OpenDestinationSocket(d);
      } else if (r == SendResult::kFailed) {
        OpenDestinationSocket(d);
        d.rate = 0;
        d.byteCount = 0;
        m_state = VLQ_STREAM_STATE_ERROR;
      } else {
        // Bytes since the last rate update; UpdateDestinationRates turns them into a rate and sets
        // them back to 0.
        d.byteCount += length;
        m_state = VLQ_STREAM_STATE_SENDING;
      }
    }
  }
  UpdateDestinationRates();
  HandOver(data, length);
}

CTsUdpMulticaster::SendResult CTsUdpMulticaster::SendToDestination(SOCKET s, const BYTE* data, int length,
                                                                   const SOCKADDR_STORAGE& to) {
  WSABUF buf;
  buf.len = static_cast<ULONG>(length);
  buf.buf = reinterpret_cast<CHAR*>(const_cast<BYTE*>(data));
  DWORD sent = 0;
  const SOCKADDR* addr = reinterpret_cast<const SOCKADDR*>(&to);
  WSAEVENT ev = WSACreateEvent();
  if (ev == WSA_INVALID_EVENT) {
    WSASendTo(s, &buf, 1, &sent, 0, addr, SockaddrLength(to), nullptr, nullptr);
    return SendResult::kSent;
  }
  WSAOVERLAPPED ov{};
  ov.hEvent = ev;
  // Stays a failure unless a branch below confirms the send, so any other error makes FanOut
  // replace the socket.
  SendResult result = SendResult::kFailed;
  if (WSASendTo(s, &buf, 1, &sent, 0, addr, SockaddrLength(to), &ov, nullptr) == 0) {
    result = SendResult::kSent;
  } else if (WSAGetLastError() == WSA_IO_PENDING) {
    for (;;) {
      // Waits in steps of 1 ms so that a stop is noticed while the send is pending; a timeout
      // simply goes round again. The function cannot just return early, because the pending
      // operation still uses ov and ev.
      const DWORD r = WSAWaitForMultipleEvents(1, &ev, FALSE, 1, TRUE);
      if (r == WSA_WAIT_EVENT_0) {
        DWORD flags = 0;
        if (WSAGetOverlappedResult(s, &ov, &sent, FALSE, &flags)) result = SendResult::kSent;
        break;
      }
      if (r == WSA_WAIT_FAILED) break;
      if (StopRequested()) {
        // The send is given up: closing the socket ends the operation
        // before its record leaves this frame; the caller opens a new one.
        closesocket(s);
        result = SendResult::kAbandoned;
        break;
      }
    }
  }
  WSACloseEvent(ev);
  return result;
}

void CTsUdpMulticaster::OpenDestinationSocket(UdpDestination& d) {
  if (d.socket != INVALID_SOCKET) {
    closesocket(d.socket);
    d.socket = INVALID_SOCKET;
  }
  WCHAR text[kLocalInterfaceChars];
  bool hasText;
  {
    // The setting is copied out so that m_configLock is not held during the adapter listing and
    // name lookup below.
    CAutoLock lock(&m_configLock);
    hasText = m_hasLocalInterface;
    std::memcpy(text, m_localInterface, sizeof(text));
  }
  SOCKET s = INVALID_SOCKET;
  if (m_transportMode == kTransportUdpUnicast) {
    const int family = d.address.ss_family;
    if (hasText) {
      // The text is tried as a MAC text first, then as an address. If neither gives a socket there
      // is no fallback to the default interface.
      s = OpenBoundSocketByMac(family, text);
      if (s == INVALID_SOCKET) s = OpenBoundSocketByAddress(family, text);
    } else {
      s = OpenPlainSocket(family);
    }
  } else {
    const int family = m_target.ss_family ? m_target.ss_family : d.address.ss_family;
    if (hasText) {
      s = OpenMulticastSocketByMac(family, text);
      if (s == INVALID_SOCKET) s = OpenMulticastSocketByAddress(family, text);
    } else {
      s = OpenPlainSocket(family);
    }
    // A multicast socket without the wanted TTL is not used: if the option cannot be set, the
    // socket is closed and the open counts as failed. IPv6 has its own hop limit option. Unicast
    // sockets do not use m_ttl.
    if (s != INVALID_SOCKET) {
      int r;
      if (family == AF_INET6) {
        const int hops = m_ttl;
        r = setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, reinterpret_cast<const char*>(&hops), sizeof(hops));
      } else {
        const int ttl = m_ttl;
        r = setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl), sizeof(ttl));
      }
      if (r != 0) {
        closesocket(s);
        s = INVALID_SOCKET;
      }
    }
  }
  if (s == INVALID_SOCKET) return;
  u_long on = 1;
  // The results of this call and of the buffer size below are not checked; the socket is used
  // either way.
  ioctlsocket(s, FIONBIO, &on);
  const int size = 65536;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof(size));
  d.socket = s;
}

// Overlapped mode is required because SendToDestination passes a WSAOVERLAPPED with an event.
SOCKET CTsUdpMulticaster::OpenPlainSocket(int family) {
  return WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
}

namespace {

// Sets the multicast interface of s to the unicast address u of adapter a.
bool SetMulticastInterface(SOCKET s, int family, const IP_ADAPTER_ADDRESSES* a, const SOCKADDR* u) {
  // IPv4 names the interface by one of its addresses, IPv6 by an index, so u matters only for
  // IPv4.
  if (family == AF_INET) {
    const in_addr addr = reinterpret_cast<const SOCKADDR_IN*>(u)->sin_addr;
    return setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&addr), sizeof(addr)) == 0;
  }
  const unsigned int index = a->IfIndex;
  return setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, reinterpret_cast<const char*>(&index), sizeof(index)) == 0;
}

// The first socket that `use` accepts, made for a unicast address of
// `family` on an adapter named by `text`: its MAC text (byMac) or the
// address's own text. `open` makes each socket tried.
template <class Use>
SOCKET FirstAdapterSocket(int family, LPCWSTR text, bool byMac, SOCKET (*open)(int), Use use) {
  // The adapter records and their addresses point into this buffer, so it must live as long as the
  // loops.
  const std::vector<BYTE> list = ListAdapters(family);
  for (const IP_ADAPTER_ADDRESSES* a = FirstAdapter(list); a; a = a->Next) {
    // Adapters without a physical address are skipped, since MacText would give them all zeros and
    // a text of sixteen zeros would match.
    if (byMac && (a->PhysicalAddressLength == 0 || !WideEquals(text, MacText(a)))) continue;
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != family) continue;
      if (!byMac && !WideEquals(text, AddressText(u->Address.lpSockaddr))) continue;
      SOCKET s = open(family);
      if (s == INVALID_SOCKET) continue;
      // An accepted socket passes to the caller; a refused one is closed and the search goes on
      // with the next address.
      if (use(s, a, u)) return s;
      closesocket(s);
    }
  }
  return INVALID_SOCKET;
}

bool UseAsMulticastInterface(SOCKET s, const IP_ADAPTER_ADDRESSES* a, const IP_ADAPTER_UNICAST_ADDRESS* u) {
  return SetMulticastInterface(s, u->Address.lpSockaddr->sa_family, a, u->Address.lpSockaddr);
}

}  // namespace

SOCKET CTsUdpMulticaster::OpenMulticastSocketByMac(int family, LPCWSTR text) {
  return FirstAdapterSocket(family, text, true, &OpenPlainSocket, UseAsMulticastInterface);
}

// The text must equal what AddressText writes, character for character, so an IPv6 address in
// upper case finds no adapter.
SOCKET CTsUdpMulticaster::OpenMulticastSocketByAddress(int family, LPCWSTR text) {
  return FirstAdapterSocket(family, text, false, &OpenPlainSocket, UseAsMulticastInterface);
}

SOCKET CTsUdpMulticaster::OpenBoundSocketByMac(int family, LPCWSTR text) {
  return FirstAdapterSocket(family, text, true, &OpenPlainSocket,
                            [](SOCKET s, const IP_ADAPTER_ADDRESSES*, const IP_ADAPTER_UNICAST_ADDRESS* u) {
                              return bind(s, u->Address.lpSockaddr, u->Address.iSockaddrLength) == 0;
                            });
}

// Goes through ResolveAddress instead of the adapter list, so other spellings of an address work
// here. Port 0 lets the system choose the local port.
SOCKET CTsUdpMulticaster::OpenBoundSocketByAddress(int family, LPCWSTR text) {
  SOCKADDR_STORAGE local{};
  if (!ResolveAddress(text, 0, &local) || local.ss_family != family) return INVALID_SOCKET;
  SOCKET s = OpenPlainSocket(family);
  if (s == INVALID_SOCKET) return s;
  if (bind(s, reinterpret_cast<const SOCKADDR*>(&local), SockaddrLength(local)) == 0) return s;
  closesocket(s);
  return INVALID_SOCKET;
}

// Called after every payload but recomputes only once more than half a second has passed. If the
// clock went back, the counts are dropped and a new interval begins; otherwise no rate would
// change until the clock caught up.
void CTsUdpMulticaster::UpdateDestinationRates() {
  const int64_t now = ReadLocalTime();
  if (now < m_lastRateTime) {
    CAutoLock lock(&m_destLock);
    for (UdpDestination& d : m_destinations) d.rate = d.byteCount = 0;
    m_lastRateTime = now;
    return;
  }
  if (now - m_lastRateTime <= kRateInterval) return;
  CAutoLock lock(&m_destLock);
  for (UdpDestination& d : m_destinations) {
    // Uses the time really elapsed, not the nominal interval: 250,000 bytes in 1 s give 2000.
    d.rate = RateKbps(d.byteCount, now - m_lastRateTime);
    d.byteCount = 0;
  }
  m_lastRateTime = now;
}

// The file is opened at the first sample after dumping is enabled, and a failed open is tried
// again with the next sample.
void CTsUdpMulticaster::WriteDump(const BYTE* data, LONG length) {
  CAutoLock lock(&m_configLock);
  if (!m_dumpEnabled) return;
  if (!m_dumpFile) {
    // Opening for writing empties an existing file, so after a restart under the same path only
    // the newer data remains.
    m_dumpFile = _wfopen(m_dumpPath, u"wb");
    m_dumpBytes = 0;
    if (!m_dumpFile) return;
  }
  m_dumpBytes += std::fwrite(data, 1, static_cast<size_t>(length), m_dumpFile);
  std::fflush(m_dumpFile);
  // 0x1F400000 is 500 MiB (524,288,000 bytes). The check follows the write, so a file can pass the
  // limit by part of one sample; the next sample opens a new one.
  if (m_dumpBytes > kDumpRestartBytes) {
    std::fclose(m_dumpFile);
    m_dumpFile = nullptr;
  }
}

// Works before Start too. Unlike Start it does not look for duplicates: an address added twice
// gets each payload twice and needs two removals.
HRESULT CTsUdpMulticaster::AddDestination(LPCWSTR address, UINT port) {
  SOCKADDR_STORAGE a{};
  if (port < 1 || port > 65535 || !ResolveAddress(address, port, &a)) return E_INVALIDARG;
  const int mode = m_transportMode;
  if (mode != kTransportUdpUnicast && mode != kTransportUdpMulticast) return E_FAIL;
  CAutoLock lock(&m_destLock);
  m_destinations.emplace_back();
  m_destinations.back().address = a;
  OpenDestinationSocket(m_destinations.back());
  m_state = VLQ_STREAM_STATE_SENDING;
  return S_OK;
}

// Removes the first match only and answers S_OK when there is none. A removed target comes back
// with the next Start.
HRESULT CTsUdpMulticaster::RemoveDestination(LPCWSTR address, UINT port) {
  SOCKADDR_STORAGE a{};
  if (port < 1 || port > 65535 || !ResolveAddress(address, port, &a)) return E_INVALIDARG;
  const int mode = m_transportMode;
  if (mode != kTransportUdpUnicast && mode != kTransportUdpMulticast) return E_FAIL;
  CAutoLock lock(&m_destLock);
  for (auto it = m_destinations.begin(); it != m_destinations.end(); ++it) {
    if (!SameDestination(it->address, a)) continue;
    if (it->socket != INVALID_SOCKET) closesocket(it->socket);
    m_destinations.erase(it);
    if (m_destinations.empty()) m_state = VLQ_STREAM_STATE_WAITING;
    break;
  }
  return S_OK;
}

int CTsUdpMulticaster::GetState() const { return m_state; }

// In the UDP modes every listed destination counts, whether or not its socket is open.
HRESULT CTsUdpMulticaster::GetClientCount(int* count) {
  if (!count) return E_POINTER;
  const int mode = m_transportMode;
  if (mode == kTransportTcpServer) {
    CAutoLock lock(&m_clientLock);
    *count = static_cast<int>(m_clients.size());
    return S_OK;
  }
  if (mode == kTransportUdpUnicast || mode == kTransportUdpMulticast) {
    CAutoLock lock(&m_destLock);
    *count = static_cast<int>(m_destinations.size());
    return S_OK;
  }
  return E_NOTIMPL;
}

// The sum over all receivers, as of the last rate update: two destinations at 4000 each give 8000.
HRESULT CTsUdpMulticaster::GetBitrate(int* kbps) {
  if (!kbps) return E_POINTER;
  const int mode = m_transportMode;
  if (mode == kTransportTcpServer) {
    *kbps = ClientRateSum();
    return S_OK;
  }
  if (mode == kTransportUdpUnicast || mode == kTransportUdpMulticast) {
    CAutoLock lock(&m_destLock);
    int sum = 0;
    for (const UdpDestination& d : m_destinations) sum += d.rate;
    *kbps = sum;
    return S_OK;
  }
  return E_NOTIMPL;
}

}  // namespace vlqnetsink
