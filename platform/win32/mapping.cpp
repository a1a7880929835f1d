// File mappings (over a file, over memory of their own, or named memory
// shared across processes), their views, and VirtualAlloc.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "core/fileobject.h"
#include "core/lasterror.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "memoryapi.h"
#include "win32/shared_segment.h"
#include "win32/sync_internal.h"
#include "winerror.h"

namespace velk {
namespace {

// The 64 KB allocation granularity of Windows, coarser than the usual host page: view offsets must
// be multiples of it, and requested VirtualAlloc addresses are rounded down to it.
constexpr uint64_t kGranularity = 65536;

size_t page_size() {
  static const size_t p = size_t(sysconf(_SC_PAGESIZE));
  return p;
}

// What a mapping handle refers to. The bytes live behind either own_fd or segment, and fd() picks
// the one in use. Handles and views share the object, so it lasts until the last of them is gone.
class MappingObject : public KObject {
 public:
  ~MappingObject() override {
    // Only the object's own descriptor is closed here; one obtained through segment belongs to the
    // segment.
    if (own_fd >= 0) close(own_fd);
  }
  int fd() const { return segment ? segment->fd() : own_fd; }

  int own_fd = -1;                         // a dup of the file, or a memfd
  std::shared_ptr<SharedSegment> segment;  // named memory
  // Added to each view's file offset. It stays 0 for files and private memory; named memory starts
  // at the segment's data_offset().
  uint64_t base = 0;                       // offset of byte 0 of the mapping in fd()
  uint64_t size = 0;
  bool writable = false;
  bool executable = false;
};

// Address ranges handed out (views, virtual memory regions) by their start.
template <class Range>
struct RangeTable {
  std::mutex lock;
  std::map<uintptr_t, Range> map;

  // The range holding [p, p+n), or end(); `lock` is held by the caller.
  typename std::map<uintptr_t, Range>::iterator containing(uintptr_t p, size_t n) {
    // upper_bound finds the first range starting after p, so the one before it is the only
    // candidate. With ranges at 0x10000 and 0x30000, p = 0x12000 steps back to 0x10000. A request
    // that runs from one range into the next is not found, even if they touch.
    auto it = map.upper_bound(p);
    if (it == map.begin()) return map.end();
    --it;
    return p + n <= it->first + it->second.length ? it : map.end();
  }

  // Records the range just mapped at `p`, or unmaps it again when that
  // fails; `lock` is held by the caller.
  void* add(void* p, Range range) {
    // Read before the range is moved into the map, because the cleanup still needs it.
    const size_t length = range.length;
    try {
      map[reinterpret_cast<uintptr_t>(p)] = std::move(range);
      return p;
    } catch (...) {
      // An unrecorded range could never be found for freeing, so the pages are given back when the
      // map cannot grow.
      munmap(p, length);
      set_out_of_memory();
      return nullptr;
    }
  }
};

struct View {
  size_t length;
  std::shared_ptr<MappingObject> mapping;  // a view keeps its mapping alive
};

// protect holds the Windows value and not the mmap one, since VirtualProtect has to report it
// back.
struct Region {
  size_t length;
  DWORD protect;
};

RangeTable<View>& views() {
  // Allocated once and never destroyed, so the table is still usable while other static objects
  // are torn down at exit.
  static auto* v = new RangeTable<View>;
  return *v;
}

RangeTable<Region>& regions() {
  static auto* r = new RangeTable<Region>;
  return *r;
}

// mmap protection for a page protection; false when invalid.
bool page_protection(DWORD protect, int& prot) {
  // The low byte holds the basic protection; modifiers such as PAGE_GUARD, and the SEC_ flags of a
  // mapping, lie above it and are ignored.
  switch (protect & 0xFF) {
    case PAGE_NOACCESS: prot = PROT_NONE; return true;
    case PAGE_READONLY: prot = PROT_READ; return true;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY: prot = PROT_READ | PROT_WRITE; return true;
    case PAGE_EXECUTE: prot = PROT_EXEC; return true;
    case PAGE_EXECUTE_READ: prot = PROT_READ | PROT_EXEC; return true;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: prot = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
    default: return false;
  }
}

// The page protections a mapping may have: readable ones.
bool mapping_protection(DWORD protect, bool& writable, bool& executable) {
  int prot;
  // This turns away PAGE_NOACCESS and PAGE_EXECUTE, whose mmap protections lack PROT_READ.
  if (!page_protection(protect, prot) || !(prot & PROT_READ)) return false;
  writable = prot & PROT_WRITE;
  executable = prot & PROT_EXEC;
  return true;
}

std::shared_ptr<KObject> attach_named_memory(const std::u16string& name, uint64_t size, bool create, bool& existed) {
  SharedSegment::Attached a = SharedSegment::attach('f', to_utf8(name), size_t(size),
                                                    create ? SharedSegment::OpenOrCreate : SharedSegment::OpenExisting,
                                                    nullptr);
  if (!a.segment) {
    SetLastError(a.error);
    return nullptr;
  }
  auto m = std::make_shared<MappingObject>();
  m->segment = a.segment;
  m->base = a.segment->data_offset();
  m->size = a.segment->size();
  m->writable = true;
  existed = a.existed;
  return m;
}

std::shared_ptr<KObject> map_file(HANDLE file, uint64_t size, bool writable) {
  auto f = kernel_get<FileObject>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  struct stat st;
  if (fstat(f->fd(), &st) != 0) {
    set_last_error_from_errno();
    return nullptr;
  }
  // A size of 0 means the current file size. If that is 0 as well there is nothing to map, and the
  // error says so.
  if (size == 0) size = uint64_t(st.st_size);
  if (size == 0) {
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  if (size > uint64_t(st.st_size)) {
    // A writable mapping larger than its file extends the file.
    if (!writable) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (ftruncate(f->fd(), off_t(size)) != 0) {
      set_last_error_from_errno();
      return nullptr;
    }
  }
  auto m = std::make_shared<MappingObject>();
  // A duplicate descriptor lets the mapping outlive the file handle it was made from.
  // Close-on-exec keeps it out of started programs.
  m->own_fd = fcntl(f->fd(), F_DUPFD_CLOEXEC, 0);
  if (m->own_fd < 0) {
    set_last_error_from_errno();
    return nullptr;
  }
  m->size = size;
  return m;
}

std::shared_ptr<KObject> map_memory(uint64_t size) {
  // The object exists before the descriptor, so its destructor closes the memfd when ftruncate
  // fails.
  auto m = std::make_shared<MappingObject>();
  m->own_fd = memfd_create("velk-mapping", MFD_CLOEXEC);
  if (m->own_fd < 0 || ftruncate(m->own_fd, off_t(size)) != 0) {
    set_last_error_from_errno();
    return nullptr;
  }
  m->size = size;
  return m;
}

HANDLE create_mapping(HANDLE file, DWORD protect, uint64_t size, LPCWSTR name) {
  bool writable, executable;
  if (!mapping_protection(protect, writable, executable)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool memory = file == INVALID_HANDLE_VALUE;
  // Memory has no file to take a size from, so 0 is an error here, while map_file accepts it.
  if (memory && size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Builds the object without a name. The access flags are set afterwards in one place for both
  // sources, and a null result passes through with the last error already set.
  auto make = [&]() -> std::shared_ptr<KObject> {
    auto o = memory ? map_memory(size) : map_file(file, size, writable);
    if (auto m = std::static_pointer_cast<MappingObject>(o)) {
      m->writable = writable;
      m->executable = executable;
    }
    return o;
  };
  std::shared_ptr<KObject> obj;
  if (!name || !*name) {
    obj = make();
    // Success clears the last error, because callers of CreateFileMapping test it for
    // ERROR_ALREADY_EXISTS even when they get a handle.
    if (obj) SetLastError(ERROR_SUCCESS);
  } else {
    obj = named_object(NamedKind::Mapping, name, [&](const std::u16string& n, bool& existed) {
      return memory ? attach_named_memory(n, size, true, existed) : make();
    });
  }
  if (!obj) return nullptr;
  // The error state is part of the result, so it is saved and put back around the handle
  // insertion.
  DWORD err = GetLastError();
  HANDLE h = kernel_insert(obj);
  SetLastError(err);
  return h;
}

}  // namespace
}  // namespace velk

using namespace velk;

HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow, LPCWSTR lpName) {
  return guarded<HANDLE>(nullptr, [&] {
    // The two halves form one 64-bit size: high 1 and low 0 is 4 GB.
    return create_mapping(hFile, flProtect, (uint64_t(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow, lpName);
  });
}

HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES sa, DWORD flProtect, DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow, LPCSTR lpName) {
  std::u16string name = lpName ? to_utf16(lpName) : std::u16string();
  return CreateFileMappingW(hFile, sa, flProtect, dwMaximumSizeHigh, dwMaximumSizeLow, lpName ? name.c_str() : nullptr);
}

HANDLE WINAPI OpenFileMappingW(DWORD, BOOL, LPCWSTR lpName) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    auto obj = named_object(NamedKind::Mapping, lpName, [](const std::u16string& n, bool& existed) {
      // Size 0 and create false: only existing memory is opened, and its size comes from the
      // segment.
      return attach_named_memory(n, 0, false, existed);
    });
    if (!obj) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return kernel_insert(obj);
  });
}

HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR lpName) {
  std::u16string name = lpName ? to_utf16(lpName) : std::u16string();
  return OpenFileMappingW(access, inherit, lpName ? name.c_str() : nullptr);
}

LPVOID WINAPI MapViewOfFileEx(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                              DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap, LPVOID lpBaseAddress) {
  auto m = kernel_get<MappingObject>(hFileMappingObject);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uint64_t offset = (uint64_t(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kGranularity) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Testing offset first keeps m->size - offset from wrapping, and comparing against that
  // difference avoids an overflowing sum. For a mapping of 0x30000 bytes and offset 0x20000, up to
  // 0x10000 bytes are allowed.
  if (offset >= m->size || dwNumberOfBytesToMap > m->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const size_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : size_t(m->size - offset);
  int prot = PROT_READ, flags = MAP_SHARED;
  // Write is tested before copy because FILE_MAP_ALL_ACCESS contains both bits and must give a
  // shared view. PROT_READ is set from the start, so a view asked for writing alone is readable
  // too.
  if (dwDesiredAccess & FILE_MAP_WRITE) {
    if (!m->writable) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    prot |= PROT_WRITE;
  } else if (dwDesiredAccess & FILE_MAP_COPY) {
    // Writes to a private view go to copied pages and never reach the mapping, so m->writable is
    // not required.
    prot |= PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if (!(dwDesiredAccess & FILE_MAP_READ)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwDesiredAccess & FILE_MAP_EXECUTE) {
    if (!m->executable) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    prot |= PROT_EXEC;
  }
  // The flag makes mmap fail if the address is taken, where plain MAP_FIXED would silently replace
  // what is there.
  if (lpBaseAddress) flags |= MAP_FIXED_NOREPLACE;
  void* p = mmap(lpBaseAddress, length, prot, flags, m->fd(), off_t(m->base + offset));
  if (p == MAP_FAILED) {
    if (lpBaseAddress) SetLastError(ERROR_INVALID_ADDRESS);
    else set_last_error_from_errno();
    return nullptr;
  }
  // Kernels that do not know the flag treat the address as a hint and may map elsewhere, so the
  // result is compared and undone.
  if (lpBaseAddress && p != lpBaseAddress) {
    munmap(p, length);
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  auto& v = views();
  std::lock_guard<std::mutex> g(v.lock);
  return v.add(p, View{length, m});
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  return MapViewOfFileEx(hFileMappingObject, dwDesiredAccess, dwFileOffsetHigh, dwFileOffsetLow,
                         dwNumberOfBytesToMap, nullptr);
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  std::shared_ptr<MappingObject> last;  // dropped after the lock
  auto& v = views();
  std::lock_guard<std::mutex> g(v.lock);
  // Only the exact start of a view is accepted; an address inside it is not found.
  auto it = v.map.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
  if (it == v.map.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  // Unmapping under the lock matters: the kernel may hand the same address to another thread at
  // once, and that thread's add must wait until the old entry is erased.
  munmap(const_cast<void*>(lpBaseAddress), it->second.length);
  last = std::move(it->second.mapping);
  v.map.erase(it);
  return TRUE;
}

BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
  auto& v = views();
  std::lock_guard<std::mutex> g(v.lock);
  auto it = v.containing(reinterpret_cast<uintptr_t>(lpBaseAddress), 1);
  if (it == v.map.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  const uintptr_t p = reinterpret_cast<uintptr_t>(lpBaseAddress);
  const uintptr_t view_end = it->first + it->second.length;
  // A count of 0 flushes to the end of the view, and a longer one is cut there.
  uintptr_t end = dwNumberOfBytesToFlush ? p + dwNumberOfBytesToFlush : view_end;
  if (end > view_end) end = view_end;
  // msync needs a page-aligned start: with 4096-byte pages, 0x12345 becomes 0x12000. The end stays
  // fixed, so the whole requested range is still covered.
  const uintptr_t start = p & ~(uintptr_t(page_size()) - 1);
  if (msync(reinterpret_cast<void*>(start), end - start, MS_SYNC) != 0) {
    set_last_error_from_errno();
    return FALSE;
  }
  return TRUE;
}

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
  int prot;
  if (dwSize == 0 || !(flAllocationType & (MEM_COMMIT | MEM_RESERVE)) || !page_protection(flProtect, prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uintptr_t page = page_size();
  auto& r = regions();
  std::lock_guard<std::mutex> g(r.lock);
  // An address without MEM_RESERVE commits inside an existing region. With no address, MEM_COMMIT
  // alone goes on below and reserves and commits in one step.
  if (lpAddress && !(flAllocationType & MEM_RESERVE)) {
    // Committing pages of a region reserved before.
    const uintptr_t a = reinterpret_cast<uintptr_t>(lpAddress);
    // Every page touched by the range is committed: with 4096-byte pages, 2 bytes at 0x1FFF give
    // 0x1000 to 0x3000. All of it must lie in one region.
    const uintptr_t start = a & ~(page - 1);
    const uintptr_t end = (a + dwSize + page - 1) & ~(page - 1);
    auto it = r.containing(start, end - start);
    if (it == r.map.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) {
      set_last_error_from_errno();
      return nullptr;
    }
    return reinterpret_cast<LPVOID>(start);
  }
  const size_t length = (dwSize + page - 1) & ~(page - 1);
  // Reserved pages get no access, so touching them faults until a later commit opens them with
  // mprotect.
  const int map_prot = (flAllocationType & MEM_COMMIT) ? prot : PROT_NONE;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void* want = nullptr;
  if (lpAddress) {
    want = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(lpAddress) & ~(kGranularity - 1));
    flags |= MAP_FIXED_NOREPLACE;
  }
  void* p = mmap(want, length, map_prot, flags, -1, 0);
  if (p == MAP_FAILED || (want && p != want)) {
    if (p != MAP_FAILED) munmap(p, length);
    SetLastError(want ? DWORD(ERROR_INVALID_ADDRESS) : DWORD(ERROR_NOT_ENOUGH_MEMORY));
    return nullptr;
  }
  return r.add(p, Region{length, flProtect});
}

BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
  auto& r = regions();
  std::lock_guard<std::mutex> g(r.lock);
  const uintptr_t a = reinterpret_cast<uintptr_t>(lpAddress);
  if (dwFreeType == MEM_RELEASE) {
    auto it = r.map.find(a);
    // A release gives back the whole region, so it takes the exact start and a size of 0. A wrong
    // size is reported ahead of a wrong address.
    if (dwSize != 0 || it == r.map.end()) {
      SetLastError(dwSize != 0 ? DWORD(ERROR_INVALID_PARAMETER) : DWORD(ERROR_INVALID_ADDRESS));
      return FALSE;
    }
    munmap(lpAddress, it->second.length);
    r.map.erase(it);
    return TRUE;
  }
  if (dwFreeType == MEM_DECOMMIT) {
    const uintptr_t page = page_size();
    auto it = r.containing(a, 1);
    if (it == r.map.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    const uintptr_t start = a & ~(page - 1);
    // Size 0 runs to the end of the region. Otherwise the end is rounded up to a page and must not
    // pass the region.
    const uintptr_t end = dwSize ? (a + dwSize + page - 1) & ~(page - 1) : it->first + it->second.length;
    if (end > it->first + it->second.length) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // Decommitted pages read back as zeros once committed again.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    // The range stays mapped without access and the region keeps its entry, so the addresses
    // remain reserved and can be committed again.
    mprotect(reinterpret_cast<void*>(start), end - start, PROT_NONE);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL WINAPI VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect, PDWORD lpflOldProtect) {
  int prot;
  if (!lpflOldProtect || dwSize == 0 || !page_protection(flNewProtect, prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uintptr_t page = page_size();
  const uintptr_t a = reinterpret_cast<uintptr_t>(lpAddress);
  const uintptr_t start = a & ~(page - 1);
  const uintptr_t end = (a + dwSize + page - 1) & ~(page - 1);
  auto& r = regions();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.containing(start, end - start);
  // The protection is changed before anything is recorded, so a failure leaves both the caller's
  // old value and the region as they were. Memory outside the table is changed too, since a
  // missing entry does not stop the call.
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  // Memory not from VirtualAlloc is taken to have been read-write.
  *lpflOldProtect = it != r.map.end() ? it->second.protect : DWORD(PAGE_READWRITE);
  if (it != r.map.end()) it->second.protect = flNewProtect;
  return TRUE;
}
