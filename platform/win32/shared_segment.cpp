#include "win32/shared_segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/filelock.h"
#include "core/lasterror.h"
#include "core/root.h"
#include "winerror.h"

namespace velk {
namespace {

constexpr uint64_t kMagic = 0x314745534b4c4556ull;  // "VELKSEG1"
constexpr size_t kMaxEntries = 480;
constexpr size_t kMaxName = 1024;

struct Entry {
  int32_t pid;
  uint32_t reserved;
  uint64_t start;  // process start time, so a reused pid is not taken for the old process
};

struct Header {
  uint64_t magic;
  uint64_t payload_size;
  uint32_t count;
  uint32_t reserved;
  char name[kMaxName];
  char root[kMaxName];  // the runtime root; empty when too long to keep
  Entry entries[kMaxEntries];
};

size_t page_size() {
  static const size_t p = size_t(sysconf(_SC_PAGESIZE));
  return p;
}

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

size_t header_bytes() { return round_up(sizeof(Header), page_size()); }

// Start time of a process (clock ticks since boot), 0 when unknown; `alive`
// is false for a process that is gone or a zombie.
uint64_t process_start(pid_t pid, bool* alive) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  std::string text;
  if (!read_file(path, text)) {
    *alive = kill(pid, 0) == 0 || errno == EPERM;
    return 0;
  }
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) {
    *alive = true;
    return 0;
  }
  char state = text[close + 2];
  *alive = state != 'Z' && state != 'X' && state != 'x';
  // Fields after the command: state is field 3, starttime field 22.
  const char* p = text.c_str() + close + 2;
  for (int field = 3; field < 22 && *p; ++field) {
    p = strchr(p, ' ');
    if (!p) return 0;
    ++p;
  }
  return strtoull(p, nullptr, 10);
}

Entry this_process() {
  bool alive;
  Entry e{};
  e.pid = int32_t(getpid());
  e.start = process_start(getpid(), &alive);
  return e;
}

void purge_dead(Header* h, const Entry& me) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < h->count && i < kMaxEntries; ++i) {
    const Entry& e = h->entries[i];
    bool alive = true;
    if (e.pid != me.pid) {
      uint64_t start = process_start(e.pid, &alive);
      if (alive && e.start && start && start != e.start) alive = false;
    } else if (e.start != me.start) {
      alive = false;  // an earlier process with our pid
    }
    if (alive) h->entries[out++] = e;
  }
  h->count = out;
}

// Removes the blocks left behind by processes that died with a runtime root
// that is gone now (such as a test's temporary root): nobody can attach
// them again, as their lock file went with the root.
void sweep_orphans() {
  DIR* d = opendir("/dev/shm");
  if (!d) return;
  const size_t hbytes = header_bytes();
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, "velk.", 5) != 0) continue;
    const std::string os_name = std::string("/") + e->d_name;
    int fd = shm_open(os_name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && size_t(st.st_size) >= hbytes) {
      void* m = mmap(nullptr, hbytes, PROT_READ, MAP_SHARED, fd, 0);
      if (m != MAP_FAILED) {
        const Header* h = static_cast<const Header*>(m);
        struct stat rs;
        // The root is written before anything else, so even a block whose
        // creator died half-way says where it belongs.
        if (h->root[0] && memchr(h->root, 0, kMaxName) && stat(h->root, &rs) != 0 && errno == ENOENT)
          shm_unlink(os_name.c_str());
        munmap(m, hbytes);
      }
    }
    close(fd);
  }
  closedir(d);
}

struct Registry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<SharedSegment>> map;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::string hex(uint64_t v) {
  char buf[17];
  snprintf(buf, sizeof buf, "%016llx", (unsigned long long)v);
  return buf;
}

}  // namespace

uint64_t SharedSegment::hash(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

SharedSegment::Attached SharedSegment::attach(char kind, const std::string& name, size_t size, Mode mode,
                                              const std::function<void(void*)>& init) {
  Attached out;
  if (name.size() >= kMaxName) {
    out.error = ERROR_FILENAME_EXCED_RANGE;
    return out;
  }
  static std::once_flag swept;
  std::call_once(swept, sweep_orphans);
  const std::string root = runtime_root();
  const std::string os_name = "/velk." + hex(hash(root)) + "." + kind + "." + hex(hash(name));

  std::shared_ptr<SharedSegment> seg;  // on failure, destroyed after the registry's lock is let go
  Registry& reg = registry();
  std::lock_guard<std::mutex> g(reg.lock);
  auto it = reg.map.find(os_name);
  if (it != reg.map.end()) {
    if (auto seg = it->second.lock()) {
      out.segment = seg;
      out.existed = true;
      return out;
    }
    reg.map.erase(it);
  }

  seg.reset(new SharedSegment);
  seg->os_name_ = os_name;
  seg->lock_path_ = root + "/.kobjects.lock";
  FileLock lock(seg->lock_path_, FileLock::Exclusive);
  if (!lock.held()) {
    out.error = set_last_error_from_errno();
    return out;
  }

  const size_t hbytes = header_bytes();
  int fd = shm_open(os_name.c_str(), O_RDWR | O_CLOEXEC | (mode == OpenOrCreate ? O_CREAT : 0), 0600);
  if (fd < 0) {
    out.error = errno == ENOENT ? DWORD(ERROR_FILE_NOT_FOUND) : win32_error_from_errno(errno);
    return out;
  }
  seg->fd_ = fd;  // closed by the destructor from here on
  struct stat st;
  if (fstat(fd, &st) != 0) {
    out.error = win32_error_from_errno(errno);
    return out;
  }
  const Entry me = this_process();

  // An existing block is reused only while someone alive has it attached.
  bool fresh = size_t(st.st_size) < hbytes;
  size_t payload = 0;
  if (!fresh) {
    void* hm = mmap(nullptr, hbytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (hm == MAP_FAILED) {
      out.error = win32_error_from_errno(errno);
      return out;
    }
    Header* h = static_cast<Header*>(hm);
    if (h->magic != kMagic || hbytes + round_up(h->payload_size, page_size()) > size_t(st.st_size)) {
      fresh = true;
    } else {
      purge_dead(h, me);
      if (h->count == 0) {
        fresh = true;
      } else if (strncmp(h->name, name.c_str(), kMaxName) != 0) {
        out.error = ERROR_INVALID_HANDLE;  // another name with the same hash
      } else if (h->count >= kMaxEntries) {
        out.error = ERROR_NOT_ENOUGH_MEMORY;
      } else {
        payload = size_t(h->payload_size);
      }
    }
    munmap(hm, hbytes);
    if (out.error) return out;
  }

  if (fresh) {
    if (mode == OpenExisting) {
      shm_unlink(os_name.c_str());  // a leftover of processes that are gone
      out.error = ERROR_FILE_NOT_FOUND;
      return out;
    }
    if (size == 0) {
      shm_unlink(os_name.c_str());
      out.error = ERROR_INVALID_PARAMETER;
      return out;
    }
    payload = size;
    // Truncating to 0 first zeroes whatever a previous user left.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, off_t(hbytes + round_up(payload, page_size()))) != 0) {
      out.error = win32_error_from_errno(errno);
      shm_unlink(os_name.c_str());
      return out;
    }
  }

  const size_t len = hbytes + round_up(payload, page_size());
  void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    out.error = win32_error_from_errno(errno);
    if (fresh) shm_unlink(os_name.c_str());
    return out;
  }
  seg->map_ = m;
  seg->map_len_ = len;
  seg->data_offset_ = hbytes;
  seg->data_ = static_cast<char*>(m) + hbytes;
  seg->size_ = payload;

  Header* h = static_cast<Header*>(m);
  if (fresh) {
    h->payload_size = payload;
    h->count = 0;
    memcpy(h->name, name.c_str(), name.size() + 1);
    if (root.size() < kMaxName) memcpy(h->root, root.c_str(), root.size() + 1);
    if (init) init(seg->data_);
    h->magic = kMagic;
  }
  h->entries[h->count++] = me;

  out.segment = seg;
  out.existed = !fresh;
  reg.map[os_name] = seg;
  return out;
}

void SharedSegment::leave() {
  if (!map_ || left_.exchange(true)) return;
  FileLock lock(lock_path_, FileLock::Exclusive);
  Header* h = static_cast<Header*>(map_);
  const Entry me = this_process();
  for (uint32_t i = 0; i < h->count && i < kMaxEntries; ++i) {
    if (h->entries[i].pid == me.pid && h->entries[i].start == me.start) {
      h->entries[i] = h->entries[h->count - 1];
      --h->count;
      break;
    }
  }
  purge_dead(h, me);
  if (h->count == 0) shm_unlink(os_name_.c_str());
}

SharedSegment::~SharedSegment() {
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> g(reg.lock);
    auto it = reg.map.find(os_name_);
    if (it != reg.map.end() && it->second.expired()) reg.map.erase(it);
  }
  leave();
  if (map_) munmap(map_, map_len_);
  if (fd_ >= 0) close(fd_);
}

namespace {

// A process that exits with blocks still attached (handles never closed)
// leaves them as Windows closes its handles, so the last one out still
// removes the block. The memory stays mapped (the handles still hold it) for
// threads still running.
struct LeaveAtExit {
  ~LeaveAtExit() {
    std::vector<std::shared_ptr<SharedSegment>> live;
    {
      Registry& reg = registry();
      std::lock_guard<std::mutex> g(reg.lock);
      for (auto& [name, weak] : reg.map)
        if (auto seg = weak.lock()) live.push_back(seg);
    }
    for (auto& seg : live) seg->leave();
  }
} leave_at_exit;

}  // namespace

}  // namespace velk
