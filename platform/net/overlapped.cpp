// Overlapped receives and sends. An operation that cannot finish at once is
// parked on its socket's record and finished by the I/O thread: one per
// process, started with the first parked operation, sleeping in epoll on
// every socket that has parked one (edge-triggered, so a socket wakes it
// only when something changes).
//
// Each socket's record has a lock under which every attempt at its
// operations runs, the caller's first try and the I/O thread's later ones
// alike: an edge that comes while the caller is parking an operation waits
// for the lock and then finds the operation, and once closesocket has taken
// the lock and aborted the operations no system call reaches their buffers.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fileobject.h"
#include "mswsock.h"
#include "net/completion_port.h"
#include "net/winsock_internal.h"

namespace velk {
namespace winsock {

constexpr ULONG_PTR kPending = 0x103;  // what HasOverlappedIoCompleted looks for

struct PendingOp {
  bool active = false;
  LPWSAOVERLAPPED ov = nullptr;
  HANDLE event = nullptr;
  std::vector<iovec> iov;
  size_t first = 0;  // the first buffer not yet wholly sent
  size_t done = 0;   // bytes moved
  int flags = 0;
  bool probe = false;  // a receive of no bytes: done when bytes are there
  sockaddr_storage to{};  // a datagram's destination
  socklen_t to_len = 0;   // 0: no destination (a stream or connected send)
  // A file sent after `iov` (TransmitFile): its own descriptor, where the
  // rest starts and how much is left, then `tail`.
  int file = -1;
  off_t file_at = 0;
  size_t file_left = 0;
  std::vector<iovec> tail;
  size_t tail_first = 0;

  void clear() {
    active = false;
    ov = nullptr;
    event = nullptr;
    iov.clear();
    first = done = 0;
    flags = 0;
    probe = false;
    to_len = 0;
    if (file >= 0) close(file);
    file = -1;
    file_at = 0;
    file_left = 0;
    tail.clear();
    tail_first = 0;
  }
};

// What TransmitFile adds to a send.
struct FilePart {
  int fd = -1;  // the send's own descriptor of the file, which it closes
  off_t at = 0;
  size_t length = 0;
  std::vector<iovec> tail;
};

struct SocketState {
  int fd = -1;
  uint64_t id = 0;  // the I/O thread's name for it; never reused
  dev_t dev = 0;
  ino_t ino = 0;
  std::mutex lock;
  std::condition_variable finished;  // an operation completed or was aborted
  bool closed = false;
  uint64_t generation = 0;  // the I/O thread it is registered with (0: none)
  PendingOp recv, send;
  // Network events (WSAEventSelect): the event, the events asked for and
  // those recorded since WSAEnumNetworkEvents last took them.
  HANDLE select_event = nullptr;
  long select_mask = 0;
  long select_fired = 0;
  // The completion port the socket is tied to, and its key.
  std::shared_ptr<CompletionPort> port;
  ULONG_PTR key = 0;
};

namespace {

struct Registry {
  std::mutex lock;
  std::unordered_map<int, std::shared_ptr<SocketState>> by_fd;
  std::unordered_map<uint64_t, std::shared_ptr<SocketState>> by_id;
  uint64_t next_id = 1;
  // The I/O thread.
  std::thread thread;
  int epoll = -1;
  int wake = -1;
  uint64_t generation = 0;
  bool exiting = false;
};

Registry& registry() {
  static Registry* r = new Registry;  // lives until exit: sockets may be closed from atexit code
  return *r;
}

// Makes the record of a socket WinSock made, attached to its descriptor
// (once: the registry's lock orders two first operations).
std::shared_ptr<SocketState> make_recorded_state(int fd) {
  Registry& r = registry();
  std::shared_ptr<SocketState> st, stale;
  {
    std::lock_guard<std::mutex> g(r.lock);
    st = recorded_state(fd);
    if (st) return st;
    auto it = r.by_fd.find(fd);
    if (it != r.by_fd.end()) {
      // Left from a socket on this descriptor that closesocket never saw.
      stale = it->second;
      r.by_id.erase(stale->id);
      r.by_fd.erase(it);
    }
    try {
      st = std::make_shared<SocketState>();
      st->fd = fd;
      st->id = r.next_id++;
      r.by_fd.emplace(fd, st);
      r.by_id.emplace(st->id, st);
    } catch (...) {
      r.by_fd.erase(fd);
      if (st) r.by_id.erase(st->id);
      fail(WSAENOBUFS);
      return nullptr;
    }
    if (!attach_state(fd, st)) {
      // Closed meanwhile.
      r.by_fd.erase(fd);
      r.by_id.erase(st->id);
      fail(WSAENOTSOCK);
      return nullptr;
    }
  }
  if (stale) {
    std::lock_guard<std::mutex> g(stale->lock);
    stale->closed = true;
  }
  return st;
}

// The record of the socket on `fd`; null (error set) when `fd` is no
// socket, or when there is none and `create` is false. A socket WinSock
// made keeps its record on its descriptor; another is looked up, and a
// record left from a descriptor closed behind WinSock's back is dropped.
std::shared_ptr<SocketState> state_for(int fd, bool create) {
  if (socket_bits(fd) & kOwned) {
    std::shared_ptr<SocketState> st = recorded_state(fd);
    if (st || !create) return st;
    return make_recorded_state(fd);
  }
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISSOCK(sb.st_mode)) {
    fail(WSAENOTSOCK);
    return nullptr;
  }
  Registry& r = registry();
  std::shared_ptr<SocketState> stale, st;
  {
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.by_fd.find(fd);
    if (it != r.by_fd.end()) {
      if (it->second->dev == sb.st_dev && it->second->ino == sb.st_ino) return it->second;
      stale = it->second;
      r.by_id.erase(stale->id);
      r.by_fd.erase(it);
    }
    if (create) {
      try {
        st = std::make_shared<SocketState>();
        st->fd = fd;
        st->id = r.next_id++;
        st->dev = sb.st_dev;
        st->ino = sb.st_ino;
        r.by_fd.emplace(fd, st);
        r.by_id.emplace(st->id, st);
      } catch (...) {
        r.by_fd.erase(fd);
        st.reset();
        fail(WSAENOBUFS);
      }
    }
  }
  if (stale) {
    std::lock_guard<std::mutex> g(stale->lock);
    stale->closed = true;
  }
  return st;
}

// Under st.lock: stores the outcome in the record, sets the event and
// frees the slot.
// Queues the outcome of an operation on the socket's port, if it has one.
void queue_on_port(SocketState& st, LPWSAOVERLAPPED ov, size_t done, DWORD status) {
  if (!st.port) return;
  try {
    st.port->post(DWORD(done), st.key, ov, status);
  } catch (...) {
  }
}

void complete(SocketState& st, PendingOp& op, DWORD status) {
  op.ov->Internal = status;
  op.ov->InternalHigh = op.done;
  HANDLE event = op.event;
  LPWSAOVERLAPPED ov = op.ov;
  const size_t done = op.done;
  op.clear();
  if (event) SetEvent(event);
  st.finished.notify_all();
  queue_on_port(st, ov, done, status);
}

// Under st.lock: moves what can be moved now; true when the operation is
// over, its outcome in `status` and op.done.
bool attempt_recv(int fd, PendingOp& op, DWORD& status) {
  for (;;) {
    ssize_t n;
    if (op.probe) {
      char c;
      n = ::recv(fd, static_cast<void*>(&c), 1, MSG_PEEK | MSG_DONTWAIT | (op.flags & MSG_OOB));
      if (n > 0) n = 0;
    } else {
      msghdr m{};
      m.msg_iov = op.iov.data();
      m.msg_iovlen = op.iov.size();
      n = ::recvmsg(fd, &m, op.flags | MSG_DONTWAIT);
    }
    if (n >= 0) {
      op.done = size_t(n);
      status = 0;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    status = DWORD(error_from_errno(errno));
    return true;
  }
}

// sendfile without SIGPIPE: it has no MSG_NOSIGNAL, so the signal is held
// back for the call and one it raised is taken.
ssize_t sendfile_quiet(int socket, int file, off_t* at, size_t count) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const ssize_t n = ::sendfile(socket, file, at, std::min<size_t>(count, size_t(1) << 30));
  const int err = errno;
  // Raised for a peer that left, also by a call that still moved bytes.
  // Unblocked before, none was pending: one pending now is this call's.
  if (!sigismember(&old, SIGPIPE)) {
    const timespec none{0, 0};
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

// The head, the file, then the tail.
bool attempt_transmit(int fd, PendingOp& op, DWORD& status) {
  const int flags = op.flags | MSG_DONTWAIT;
  // The head waits for the file's first bytes, to go out with them.
  const int head_flags = op.file_left > 0 ? flags | MSG_MORE : flags;
  if (!send_some(fd, op.iov.data(), op.iov.size(), op.first, op.done, head_flags, status)) return false;
  if (status) return true;
  while (op.file_left > 0) {
    const ssize_t n = sendfile_quiet(fd, op.file, &op.file_at, op.file_left);
    if (n > 0) {
      op.done += size_t(n);
      op.file_left -= size_t(n);
      continue;
    }
    if (n == 0) {
      op.file_left = 0;  // the file ended early
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    status = DWORD(send_error(fd, errno));
    return true;
  }
  return send_some(fd, op.tail.data(), op.tail.size(), op.tail_first, op.done, flags, status);
}

bool attempt_send(int fd, PendingOp& op, DWORD& status) {
  if (op.to_len)
    return send_datagram(fd, op.iov.data(), op.iov.size(), reinterpret_cast<const sockaddr*>(&op.to), op.to_len,
                         op.flags | MSG_DONTWAIT, op.done, status);
  if (op.file >= 0) return attempt_transmit(fd, op, status);
  return send_some(fd, op.iov.data(), op.iov.size(), op.first, op.done, op.flags | MSG_DONTWAIT, status);
}

// The network events that readiness bits (poll's and epoll's agree for
// these) stand for.
long network_events(uint32_t ready) {
  long events = 0;
  if (ready & (POLLIN | POLLPRI)) events |= FD_READ | FD_ACCEPT;
  if (ready & POLLPRI) events |= FD_OOB;
  if (ready & POLLOUT) events |= FD_WRITE | FD_CONNECT;
  if (ready & (POLLHUP | POLLRDHUP | POLLERR)) events |= FD_CLOSE | FD_READ;
  return events;
}

// Under st.lock: records what `ready` reports of the events asked for and
// signals them.
void signal_select(SocketState& st, uint32_t ready) {
  if (!st.select_event) return;
  const long fired = network_events(ready) & st.select_mask;
  if (!fired) return;
  st.select_fired |= fired;
  SetEvent(st.select_event);
}

// Under st.lock: the readiness the socket has now.
void poll_select(SocketState& st) {
  if (!st.select_event) return;
  pollfd p{st.fd, POLLIN | POLLPRI | POLLOUT | POLLRDHUP, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) signal_select(st, uint32_t(p.revents));
}

// Under st.lock.
void progress(SocketState& st, uint32_t ready) {
  if (st.closed) return;
  // An edge reports every readiness the socket has then: an operation is
  // tried only when its side has changed.
  DWORD status = 0;
  const uint32_t ended = EPOLLERR | EPOLLHUP;
  if (st.recv.active && (ready & (EPOLLIN | EPOLLPRI | EPOLLRDHUP | ended)) && attempt_recv(st.fd, st.recv, status))
    complete(st, st.recv, status);
  if (st.send.active && (ready & (EPOLLOUT | ended)) && attempt_send(st.fd, st.send, status))
    complete(st, st.send, status);
  signal_select(st, ready);
}

// Under st.lock: aborts what is parked.
void abort_ops(SocketState& st) {
  if (st.recv.active) complete(st, st.recv, WSA_OPERATION_ABORTED);
  if (st.send.active) complete(st, st.send, WSA_OPERATION_ABORTED);
}

void run(int epoll) {
  Registry& r = registry();
  epoll_event events[64];
  for (;;) {
    int n = epoll_wait(epoll, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == 0) return;  // the wake descriptor: stop
      std::shared_ptr<SocketState> st;
      {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.by_id.find(id);
        if (it != r.by_id.end()) st = it->second;
      }
      if (!st) continue;
      std::lock_guard<std::mutex> g(st->lock);
      progress(*st, events[i].events);
    }
  }
}

// Under st.lock: the I/O thread runs and watches the socket. 0 or a WSA
// error.
int watch(SocketState& st) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.exiting) return WSAENETDOWN;
  if (!r.thread.joinable()) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    int wk = ep < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = 0;
    if (wk < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, wk, &e) != 0) {
      int err = error_from_errno(errno);
      if (wk >= 0) close(wk);
      if (ep >= 0) close(ep);
      return err;
    }
    try {
      r.thread = std::thread(run, ep);
    } catch (...) {
      close(wk);
      close(ep);
      return WSAENOBUFS;
    }
    r.epoll = ep;
    r.wake = wk;
    ++r.generation;
  }
  if (st.generation == r.generation) return 0;
  epoll_event e{};
  e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLPRI | EPOLLET;
  e.data.u64 = st.id;
  if (epoll_ctl(r.epoll, EPOLL_CTL_ADD, st.fd, &e) != 0 &&
      (errno != EEXIST || epoll_ctl(r.epoll, EPOLL_CTL_MOD, st.fd, &e) != 0))
    return error_from_errno(errno);
  st.generation = r.generation;
  return 0;
}

// Under st.lock: the socket leaves the I/O thread's watch.
void unwatch(SocketState& st) {
  if (st.generation == 0) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (st.generation == r.generation && r.epoll >= 0) epoll_ctl(r.epoll, EPOLL_CTL_DEL, st.fd, nullptr);
  st.generation = 0;
}

// Stops the thread at exit (static destruction) so it never outlives the
// process's teardown.
struct ExitStop {
  ~ExitStop() { stop_io_thread(true); }
} g_exit_stop;

enum class Kind { Receive, Send };

int submit(Kind kind, SOCKET s, LPWSABUF bufs, DWORD count, LPDWORD bytes, LPDWORD flags_io, int flags,
           LPWSAOVERLAPPED ov, const sockaddr* to = nullptr, socklen_t to_len = 0, FilePart* file = nullptr) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!started()) return fail(WSANOTINITIALISED);
  std::vector<iovec> iov;
  size_t total = 0;
  try {
    iov.resize(count);
  } catch (...) {
    return fail(WSAENOBUFS);
  }
  for (DWORD i = 0; i < count; ++i) {
    iov[i].iov_base = bufs[i].buf;
    iov[i].iov_len = bufs[i].len;
    total += bufs[i].len;
  }
  if (total > 0xFFFFFFFFu) return fail(WSAEINVAL);
  std::shared_ptr<SocketState> st = state_for(fd, true);
  if (!st) return SOCKET_ERROR;

  std::lock_guard<std::mutex> g(st->lock);
  if (st->closed) return fail(WSAENOTSOCK);
  PendingOp& op = kind == Kind::Receive ? st->recv : st->send;
  const PendingOp& other = kind == Kind::Receive ? st->send : st->recv;
  if (op.active) return fail(WSAEINPROGRESS);
  if (other.active && other.ov == ov) return fail(WSAEINVAL);
  if (ov->hEvent && !ResetEvent(ov->hEvent)) return fail(WSA_INVALID_HANDLE);
  op.iov = std::move(iov);
  op.ov = ov;
  op.event = ov->hEvent;
  op.flags = flags;
  op.probe = kind == Kind::Receive && total == 0;
  if (to && to_len) {
    std::memcpy(&op.to, to, to_len);
    op.to_len = to_len;
  }
  if (file) {
    op.file = file->fd;
    file->fd = -1;
    op.file_at = file->at;
    op.file_left = file->length;
    op.tail = std::move(file->tail);
  }
  DWORD status = 0;
  const bool over = kind == Kind::Receive ? attempt_recv(fd, op, status) : attempt_send(fd, op, status);
  if (over) {
    ov->Internal = status;
    ov->InternalHigh = op.done;
    if (status != 0) {
      op.clear();
      return fail(int(status));
    }
    if (bytes) *bytes = DWORD(op.done);
    if (flags_io) *flags_io = 0;
    HANDLE event = op.event;
    const size_t done = op.done;
    op.clear();
    if (event) SetEvent(event);
    queue_on_port(*st, ov, done, 0);
    return 0;
  }
  if (int err = watch(*st)) {
    op.clear();
    return fail(err);
  }
  ov->Internal = kPending;
  ov->InternalHigh = 0;
  op.active = true;
  return fail(WSA_IO_PENDING);
}

// Receive and send without a record: as the socket's blocking mode says.
int direct(Kind kind, SOCKET s, LPWSABUF bufs, DWORD count, LPDWORD bytes, LPDWORD flags_io, int flags,
           const sockaddr* to = nullptr, socklen_t to_len = 0) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  std::vector<iovec> iov;
  try {
    iov.resize(count);
  } catch (...) {
    return fail(WSAENOBUFS);
  }
  for (DWORD i = 0; i < count; ++i) {
    iov[i].iov_base = bufs[i].buf;
    iov[i].iov_len = bufs[i].len;
  }
  if (kind == Kind::Receive) {
    for (;;) {
      msghdr m{};
      m.msg_iov = iov.data();
      m.msg_iovlen = iov.size();
      ssize_t n = ::recvmsg(fd, &m, flags);
      if (n >= 0) {
        if (bytes) *bytes = DWORD(n);
        if (flags_io) *flags_io = 0;
        return 0;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(would_block_error(fd));
      if (errno != EINTR) return fail(error_from_errno(errno));
    }
  }
  size_t first = 0, done = 0;
  DWORD status = 0;
  if (to && to_len) {
    if (!send_datagram(fd, iov.data(), iov.size(), to, to_len, flags, done, status))
      return fail(would_block_error(fd));
    if (status != 0) return fail(int(status));
    if (bytes) *bytes = DWORD(done);
    return 0;
  }
  // A blocking socket sends everything; a non-blocking one what fits.
  const bool over = send_some(fd, iov.data(), iov.size(), first, done, flags, status);
  if (done == 0 && (status != 0 || !over)) return fail(over ? int(status) : would_block_error(fd));
  if (bytes) *bytes = DWORD(done);
  return 0;
}

int check_args(SOCKET, LPWSABUF bufs, DWORD count, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (routine) return WSAEOPNOTSUPP;
  if (!bufs) return WSAEFAULT;
  if (count == 0 || count > IOV_MAX) return WSAEINVAL;
  return 0;
}

}  // namespace

bool send_some(int fd, iovec* iov, size_t count, size_t& first, size_t& done, int flags, DWORD& status) {
  while (first < count && iov[first].iov_len == 0) ++first;
  while (first < count) {
    msghdr m{};
    m.msg_iov = iov + first;
    m.msg_iovlen = std::min<size_t>(count - first, IOV_MAX);
    ssize_t n = ::sendmsg(fd, &m, flags | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      status = DWORD(send_error(fd, errno));
      return true;
    }
    done += size_t(n);
    size_t left = size_t(n);
    while (first < count && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (first < count) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
    while (first < count && iov[first].iov_len == 0) ++first;
  }
  status = 0;
  return true;
}

bool send_datagram(int fd, const iovec* iov, size_t count, const sockaddr* to, socklen_t to_len, int flags,
                   size_t& done, DWORD& status) {
  msghdr m{};
  m.msg_name = const_cast<sockaddr*>(to);
  m.msg_namelen = to ? to_len : 0;
  m.msg_iov = const_cast<iovec*>(iov);
  m.msg_iovlen = count;
  for (;;) {
    ssize_t n = ::sendmsg(fd, &m, flags | MSG_NOSIGNAL);
    if (n >= 0) {
      done = size_t(n);
      status = 0;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    status = DWORD(error_from_errno(errno));
    return true;
  }
}

void forget_socket(int fd) {
  Registry& r = registry();
  std::shared_ptr<SocketState> st = recorded_state(fd);
  if (!st) {
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.by_fd.find(fd);
    if (it == r.by_fd.end()) return;
    st = it->second;
  }
  // Aborted before the record leaves the registry: a WSAGetOverlappedResult
  // that finds no record then reads a finished outcome, never a pending one.
  std::lock_guard<std::mutex> g(st->lock);
  st->closed = true;
  abort_ops(*st);
  st->select_event = nullptr;
  unwatch(*st);
  std::lock_guard<std::mutex> gr(r.lock);
  auto it = r.by_fd.find(fd);
  if (it != r.by_fd.end() && it->second == st) r.by_fd.erase(it);
  r.by_id.erase(st->id);
}

int transmit_file(SOCKET s, HANDLE file, DWORD length, LPWSAOVERLAPPED ov, LPTRANSMIT_FILE_BUFFERS buffers,
                  DWORD flags) {
  if (!ov) return fail(WSAEINVAL);
  if (flags) return fail(WSAEOPNOTSUPP);
  std::shared_ptr<FileObject> f = kernel_get<FileObject>(file);
  if (!f) return fail(WSAEINVAL);
  struct stat st;
  const off_t at = ::lseek(f->fd(), 0, SEEK_CUR);
  if (at < 0 || ::fstat(f->fd(), &st) != 0) return fail(WSAEINVAL);
  const off_t rest = st.st_size > at ? st.st_size - at : 0;
  FilePart part;
  part.at = at;
  part.length = length == 0 || off_t(length) > rest ? size_t(rest) : size_t(length);
  WSABUF head{0, nullptr};
  try {
    if (buffers && buffers->Head) head = WSABUF{buffers->HeadLength, static_cast<CHAR*>(buffers->Head)};
    if (buffers && buffers->Tail && buffers->TailLength)
      part.tail.push_back(iovec{buffers->Tail, buffers->TailLength});
  } catch (...) {
    return fail(WSAENOBUFS);
  }
  part.fd = ::fcntl(f->fd(), F_DUPFD_CLOEXEC, 0);
  if (part.fd < 0) return fail(error_from_errno(errno));
  // The file's pointer moves past what the send takes, as it starts.
  ::lseek(f->fd(), at + off_t(part.length), SEEK_SET);
  const int r = submit(Kind::Send, s, &head, 1, nullptr, nullptr, 0, ov, nullptr, 0, &part);
  if (part.fd >= 0) close(part.fd);
  return r;
}

int tie_to_port(int fd, const std::shared_ptr<CompletionPort>& port, ULONG_PTR key) {
  if (!(socket_bits(fd) & kOwned)) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<SocketState> st = state_for(fd, true);
  if (!st) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(st->lock);
  if (st->closed) return ERROR_INVALID_HANDLE;
  if (st->port) return ERROR_INVALID_PARAMETER;  // once only, as on Windows
  st->port = port;
  st->key = key;
  return 0;
}

void rearm_select(int fd) {
  std::shared_ptr<SocketState> st = recorded_state(fd);
  if (!st) return;
  std::lock_guard<std::mutex> g(st->lock);
  if (!st->closed) poll_select(*st);
}

int event_select(SOCKET s, HANDLE event, long mask) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!started()) return fail(WSANOTINITIALISED);
  if (mask & ~long(FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE)) return fail(WSAEINVAL);
  std::shared_ptr<SocketState> st = state_for(fd, true);
  if (!st) return SOCKET_ERROR;
  std::lock_guard<std::mutex> g(st->lock);
  if (st->closed) return fail(WSAENOTSOCK);
  const bool on = event && mask;
  if (on) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return fail(error_from_errno(errno));
    set_socket_bit(fd, kNonBlocking, true);
    if (int err = watch(*st)) return fail(err);
  }
  st->select_event = on ? event : nullptr;
  st->select_mask = on ? mask : 0;
  st->select_fired = 0;
  set_socket_bit(fd, kSelect, on);
  poll_select(*st);
  return 0;
}

int enum_network_events(SOCKET s, HANDLE event, LPWSANETWORKEVENTS out) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!out) return fail(WSAEFAULT);
  std::shared_ptr<SocketState> st = state_for(fd, true);
  if (!st) return SOCKET_ERROR;
  std::lock_guard<std::mutex> g(st->lock);
  std::memset(out, 0, sizeof *out);
  out->lNetworkEvents = st->select_fired;
  st->select_fired = 0;
  if (event) ResetEvent(event);
  return 0;
}

void abort_all() {
  Registry& r = registry();
  std::vector<std::shared_ptr<SocketState>> all;
  {
    std::lock_guard<std::mutex> g(r.lock);
    try {
      all.reserve(r.by_fd.size());
    } catch (...) {
    }
    for (auto& kv : r.by_fd) all.push_back(kv.second);
  }
  for (auto& st : all) {
    std::lock_guard<std::mutex> g(st->lock);
    abort_ops(*st);
  }
}

void stop_io_thread(bool at_exit) {
  Registry& r = registry();
  std::thread t;
  int ep, wk;
  {
    std::lock_guard<std::mutex> g(r.lock);
    if (at_exit) r.exiting = true;
    if (!r.thread.joinable()) return;
    t = std::move(r.thread);
    ep = r.epoll;
    wk = r.wake;
    r.epoll = r.wake = -1;
  }
  const uint64_t one = 1;
  while (write(wk, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
  t.join();
  close(ep);
  close(wk);
}

}  // namespace winsock
}  // namespace velk

using velk::winsock::fail;
using velk::winsock::Kind;

EXTERN_C int WINAPI WSARecv(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesRecvd,
                            LPDWORD lpFlags, LPWSAOVERLAPPED lpOverlapped,
                            LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  if (int err = velk::winsock::check_args(s, lpBuffers, dwBufferCount, lpCompletionRoutine)) return fail(err);
  if (!lpFlags) return fail(WSAEFAULT);
  const int flags = int(*lpFlags);
  const int allowed = MSG_PEEK | MSG_OOB | (lpOverlapped ? 0 : MSG_WAITALL);
  if (flags & ~allowed) return fail(WSAEOPNOTSUPP);
  if (!lpOverlapped)
    return velk::winsock::direct(Kind::Receive, s, lpBuffers, dwBufferCount, lpNumberOfBytesRecvd, lpFlags, flags);
  return velk::winsock::submit(Kind::Receive, s, lpBuffers, dwBufferCount, lpNumberOfBytesRecvd, lpFlags, flags,
                               lpOverlapped);
}

EXTERN_C int WINAPI WSASend(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesSent,
                            DWORD dwFlags, LPWSAOVERLAPPED lpOverlapped,
                            LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  if (int err = velk::winsock::check_args(s, lpBuffers, dwBufferCount, lpCompletionRoutine)) return fail(err);
  const int flags = int(dwFlags);
  if (flags & ~(MSG_OOB | MSG_DONTROUTE)) return fail(WSAEOPNOTSUPP);
  if (!lpOverlapped)
    return velk::winsock::direct(Kind::Send, s, lpBuffers, dwBufferCount, lpNumberOfBytesSent, nullptr, flags);
  return velk::winsock::submit(Kind::Send, s, lpBuffers, dwBufferCount, lpNumberOfBytesSent, nullptr, flags,
                               lpOverlapped);
}

EXTERN_C BOOL WINAPI WSAGetOverlappedResult(SOCKET s, LPWSAOVERLAPPED lpOverlapped, LPDWORD lpcbTransfer,
                                            BOOL fWait, LPDWORD lpdwFlags) {
  using velk::winsock::SocketState;
  if (!lpOverlapped || !lpcbTransfer || !lpdwFlags) {
    fail(WSAEFAULT);
    return FALSE;
  }
  int fd = velk::winsock::descriptor(s);
  if (fd < 0) return FALSE;
  auto report = [&]() -> BOOL {
    const ULONG_PTR status = lpOverlapped->Internal;
    if (status == velk::winsock::kPending) {
      // Not parked on this socket: nothing will finish it here.
      fail(WSA_IO_INCOMPLETE);
      return FALSE;
    }
    *lpcbTransfer = DWORD(lpOverlapped->InternalHigh);
    *lpdwFlags = 0;
    if (status != 0) {
      fail(int(status));
      return FALSE;
    }
    return TRUE;
  };
  std::shared_ptr<SocketState> st = velk::winsock::state_for(fd, false);
  if (!st) {
    // No record (any more): a closesocket finished the operation before it
    // dropped the record under the registry's lock, which orders this read
    // after that outcome.
    std::lock_guard<std::mutex> g(velk::winsock::registry().lock);
    return report();
  }
  std::unique_lock<std::mutex> l(st->lock);
  auto parked = [&] {
    return (st->recv.active && st->recv.ov == lpOverlapped) || (st->send.active && st->send.ov == lpOverlapped);
  };
  if (parked()) {
    if (!fWait) {
      fail(WSA_IO_INCOMPLETE);
      return FALSE;
    }
    st->finished.wait(l, [&] { return !parked(); });
  }
  return report();
}

EXTERN_C int WINAPI WSASendTo(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesSent,
                              DWORD dwFlags, const struct sockaddr* lpTo, int iTolen, LPWSAOVERLAPPED lpOverlapped,
                              LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  if (int err = velk::winsock::check_args(s, lpBuffers, dwBufferCount, lpCompletionRoutine)) return fail(err);
  const int flags = int(dwFlags);
  if (flags & ~(MSG_OOB | MSG_DONTROUTE)) return fail(WSAEOPNOTSUPP);
  int fd = velk::winsock::descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  socklen_t to_len = 0;
  if (lpTo) {
    // A stream socket goes by its connection, as on Windows.
    const uint32_t bits = velk::winsock::socket_bits(fd);
    int type = (bits & velk::winsock::kStream) ? SOCK_STREAM : SOCK_DGRAM;
    socklen_t len = sizeof(type);
    if (!bits && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0)
      return fail(velk::winsock::error_from_errno(errno));
    if (type != SOCK_STREAM) {
      if (int err = velk::winsock::address_length(lpTo, iTolen, to_len)) return fail(err);
    } else {
      lpTo = nullptr;
    }
  }
  if (!lpTo)
    return WSASend(s, lpBuffers, dwBufferCount, lpNumberOfBytesSent, dwFlags, lpOverlapped, lpCompletionRoutine);
  if (!lpOverlapped)
    return velk::winsock::direct(Kind::Send, s, lpBuffers, dwBufferCount, lpNumberOfBytesSent, nullptr, flags, lpTo,
                                 to_len);
  return velk::winsock::submit(Kind::Send, s, lpBuffers, dwBufferCount, lpNumberOfBytesSent, nullptr, flags,
                               lpOverlapped, lpTo, to_len);
}

EXTERN_C int WINAPI WSAEventSelect(SOCKET s, WSAEVENT hEventObject, long lNetworkEvents) {
  return velk::winsock::event_select(s, hEventObject, lNetworkEvents);
}

EXTERN_C int WINAPI WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents) {
  return velk::winsock::enum_network_events(s, hEventObject, lpNetworkEvents);
}

EXTERN_C BOOL PASCAL TransmitFile(SOCKET hSocket, HANDLE hFile, DWORD nNumberOfBytesToWrite, DWORD,
                                  LPOVERLAPPED lpOverlapped, LPTRANSMIT_FILE_BUFFERS lpTransmitBuffers,
                                  DWORD dwReserved) {
  return velk::winsock::transmit_file(hSocket, hFile, nNumberOfBytesToWrite, lpOverlapped, lpTransmitBuffers,
                                      dwReserved) == 0;
}
