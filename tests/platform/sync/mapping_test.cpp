// File mappings, their views, and virtual memory within one process.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/fileobject.h"
#include "testing.h"
#include "windows.h"

namespace {

// A file handle as the file functions hand them out.
class PlainFile : public velk::FileObject {
 public:
  // O_CREAT makes a missing file, which is how the file test further down gets its empty.bin. A
  // failed open is not reported here; it only leaves fd_ negative.
  explicit PlainFile(const std::string& path)
      : path_(path), fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
  // The object owns the descriptor, so it is closed when the last shared_ptr to the object goes.
  ~PlainFile() override {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const override { return fd_; }
  const std::string& path() const override { return path_; }

 private:
  std::string path_;
  int fd_;
};

// The object goes in as a shared_ptr, so its descriptor can outlive the returned handle when
// something else, such as a mapping, still holds a reference. The caller closes the handle with
// CloseHandle.
HANDLE open_file(const std::string& path) { return velk::kernel_insert(std::make_shared<PlainFile>(path)); }

class MappingTest : public velktest::RootTest {};

TEST_F(MappingTest, ViewsOfOneMappingShareTheirBytes) {
  // INVALID_HANDLE_VALUE asks for memory with no file behind it. Three units of 65536 bytes leave
  // room for a view that starts at the second unit.
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 65536, nullptr);
  ASSERT_NE(m, nullptr);
  auto* whole = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // Offsets must be multiples of 65536. This view starts there, so second[0] is the same byte as
  // whole[65536].
  auto* second = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 100));
  auto* copy = static_cast<char*>(MapViewOfFile(m, FILE_MAP_COPY, 0, 0, 0));
  ASSERT_TRUE(whole && second && copy);
  strcpy(whole + 65536, "shared");
  EXPECT_STREQ(second, "shared");
  // A FILE_MAP_COPY view gets its own copy of a page on the first write, so whole[0] keeps the
  // zero it started with.
  strcpy(copy, "private");
  EXPECT_EQ(whole[0], 0);
  // Flushing takes an address inside the view; neither the address nor the length has to be page
  // aligned.
  EXPECT_TRUE(FlushViewOfFile(whole + 10, 5));

  // The mapping lives on while views remain.
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_STREQ(second, "shared");
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(UnmapViewOfFile(second));
  EXPECT_TRUE(UnmapViewOfFile(copy));
  // The first unmap ended the view, so the same address no longer belongs to one and the second
  // call must fail.
  EXPECT_FALSE(UnmapViewOfFile(copy));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
}

TEST_F(MappingTest, BadRequestsFailWithTheDocumentedErrors) {
  HANDLE ro = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 65536 * 2, nullptr);
  ASSERT_NE(ro, nullptr);
  // A bytes value of 0 means up to the end of the mapping, which is 131072 bytes long. The rows
  // ask in turn for write access to a read-only mapping, an offset off the 65536 grid, an offset
  // with nothing left behind it, a range ending at 65536 + 65537 = 131073, one byte too far, and a
  // view of a null handle.
  struct Case {
    HANDLE mapping;
    DWORD access, offset;
    SIZE_T bytes;
    DWORD error;
  } cases[] = {
      {ro, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {ro, FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
      {ro, FILE_MAP_READ, 65536 * 2, 0, ERROR_ACCESS_DENIED},
      {ro, FILE_MAP_READ, 65536, 65537, ERROR_ACCESS_DENIED},
      {nullptr, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
  };
  for (auto& c : cases) {
    EXPECT_EQ(MapViewOfFile(c.mapping, c.access, 0, c.offset, c.bytes), nullptr) << c.offset;
    EXPECT_EQ(GetLastError(), c.error) << c.offset;
  }
  CloseHandle(ro);
  // A size of 0 means "as long as the file", and here there is no file to take a length from.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_NOACCESS, 0, 100, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // A null file handle is an error and does not select plain memory as INVALID_HANDLE_VALUE does.
  EXPECT_EQ(CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, 100, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(MappingTest, FileMappingWritesReachTheFile) {
  const std::string path = root_.path() + "/data.bin";
  velktest::write_file(path, "0123456789");
  HANDLE f = open_file(path);
  // Size 0 takes the current length of the file, 10 bytes.
  HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(CloseHandle(f));  // the mapping keeps the file open
  auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 10), "0123456789");
  // Replaces bytes 2 and 3 only. memcpy adds no terminator, so the '4' behind them survives and
  // the file reads 01ab456789.
  memcpy(p + 2, "ab", 2);
  // Length 0 flushes from p to the end of the view.
  EXPECT_TRUE(FlushViewOfFile(p, 0));
  EXPECT_TRUE(UnmapViewOfFile(p));
  CloseHandle(m);
  EXPECT_EQ(velktest::read_file(path), "01ab456789");

  // A larger writable mapping grows the file; a read-only one cannot.
  f = open_file(path);
  // The file grows from 10 to 4096 bytes when the mapping is created; no view is needed for that.
  m = CreateFileMappingW(f, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(m, nullptr);
  CloseHandle(m);
  EXPECT_EQ(velktest::read_file(path).size(), 4096u);
  EXPECT_EQ(CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 8192, nullptr), nullptr);
  CloseHandle(f);

  // open_file creates this file, so it has length 0 and a mapping of size 0 has nothing to cover.
  f = open_file(root_.path() + "/empty.bin");
  EXPECT_EQ(CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_INVALID));
  CloseHandle(f);
}

TEST_F(MappingTest, NamedMappingIsFoundAgainByName) {
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, u"velk-test-map");
  ASSERT_NE(a, nullptr);
  // Creating and finding a named mapping both return a valid handle; the last error is what tells
  // them apart, so it has to be read before any other call.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, "velk-test-map");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  HANDLE c = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"velk-test-map");
  ASSERT_TRUE(b && c);
  auto* pa = static_cast<char*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* pc = static_cast<char*>(MapViewOfFile(c, FILE_MAP_READ, 0, 0, 0));
  strcpy(pa, "by name");
  EXPECT_STREQ(pc, "by name");
  UnmapViewOfFile(pa);
  UnmapViewOfFile(pc);
  // The name lasts as long as the mapping does, so all three handles are closed, after both views,
  // before the lookup below may fail.
  for (HANDLE h : {a, b, c}) CloseHandle(h);

  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"velk-test-map"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // Events and mappings share one set of names. While this event holds the name, a mapping cannot
  // be created under it.
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"velk-test-taken");
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10, u"velk-test-taken"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  CloseHandle(e);
}

TEST_F(MappingTest, VirtualAllocReservesCommitsAndFrees) {
  const SIZE_T size = 16 * 4096;
  // Reserving only sets the addresses aside; a page can be used once it is committed.
  auto* base = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  // Commits work on whole pages. The 100 bytes from base + 4106 lie inside the second page, so
  // that page is committed and its start is returned.
  auto* page = static_cast<char*>(VirtualAlloc(base + 4096 + 10, 100, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(page, base + 4096);
  page[0] = 'x';
  DWORD old = 0;
  EXPECT_TRUE(VirtualProtect(page, 4096, PAGE_READONLY, &old));
  EXPECT_EQ(old, DWORD(PAGE_NOACCESS));
  EXPECT_EQ(page[0], 'x');
  EXPECT_FALSE(VirtualProtect(page, 4096, PAGE_READWRITE, nullptr));
  // Decommitting drops the contents but keeps the addresses reserved, which lets the next call
  // commit the same page again.
  EXPECT_TRUE(VirtualFree(page, 4096, MEM_DECOMMIT));
  ASSERT_EQ(VirtualAlloc(page, 4096, MEM_COMMIT, PAGE_READWRITE), page);
  EXPECT_EQ(page[0], 0);  // decommitted pages come back zeroed
  // This address lies 16 MiB past the end of the region. MEM_COMMIT without MEM_RESERVE needs a
  // reservation to be there already.
  EXPECT_EQ(VirtualAlloc(base + size + (1 << 24), 10, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
  EXPECT_FALSE(VirtualFree(base, size, MEM_RELEASE));  // the size must be 0
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(base, 0, MEM_RELEASE));

  // The 100 bytes are rounded up to a full page, which is why the memset below may fill 4096.
  auto* rw = static_cast<char*>(VirtualAlloc(nullptr, 100, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(rw, nullptr);
  memset(rw, 1, 4096);
  EXPECT_TRUE(VirtualFree(rw, 0, MEM_RELEASE));
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
