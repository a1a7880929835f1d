// File handles, names, folders, searching, volumes and the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "core/kobject.h"
#include "core/root.h"
#include "core/settings.h"
#include "core/text.h"
#include "shlobj.h"
#include "testing.h"
#include "windows.h"

using velk::to_utf16;
using velk::to_utf8;

namespace {

// Closes a file handle at the end of a scope.
struct Handle {
  // Public so that a test can close the handle early; it must then store INVALID_HANDLE_VALUE
  // here, or the destructor closes the same handle twice.
  HANDLE h;
  explicit Handle(HANDLE v) : h(v) {}
  ~Handle() {
    if (ok()) CloseHandle(h);
  }
  // Copying is barred because two owners would both close the handle.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Two failure values count as not open: CreateFileW reports INVALID_HANDLE_VALUE, while
  // CreateEventW, also wrapped by this type, reports null.
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  // Lets the wrapper be passed straight to Win32 calls. Ownership stays here, so the result must
  // not be closed or kept beyond the scope.
  operator HANDLE() const { return h; }
};

// Shortens CreateFileW to the arguments the tests vary; security attributes and template are null.
// The caller owns the result and gets INVALID_HANDLE_VALUE on failure, with the last error left
// for it to check.
HANDLE open_file(const char16_t* name, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
}

// Keeps the process's current folder across a test.
struct CwdGuard {
  char saved[PATH_MAX];
  CwdGuard() {
    // An empty string marks that the folder could not be read, and the destructor then leaves the
    // current folder alone.
    if (!getcwd(saved, sizeof saved)) saved[0] = 0;
  }
  ~CwdGuard() {
    // ADD_FAILURE is used because the ASSERT macros return from the function and cannot be used in
    // a destructor.
    if (saved[0] && chdir(saved) != 0) ADD_FAILURE() << "cannot restore the current folder";
  }
};

// Path of the helper program that opens a file in a second process and returns 0 or the low byte
// of its error as exit code.
std::string child() { return velktest::bin_dir() + "/velk_files_child"; }

}  // namespace

// Base of the tests below. They act through the Windows names and check through the POSIX ones,
// with root_ supplied by RootTest; drive C: appears there as the folder "c".
class FilesTest : public velktest::RootTest {
 protected:
  // Turns a name such as "c/work/rel.txt" into the real path below the root, for checks that must
  // bypass the Windows calls under test.
  std::string under_root(const std::string& rel) const { return root_.path() + "/" + rel; }
  // Replaces any earlier content and closes the handle on return, so a following open meets no
  // sharing conflict. A failed ASSERT leaves just this helper; the calling test goes on.
  void make_file(const char16_t* name, const std::string& data) {
    Handle h(open_file(name, GENERIC_WRITE, 0, CREATE_ALWAYS));
    ASSERT_TRUE(h.ok()) << to_utf8(name) << " " << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, data.data(), DWORD(data.size()), &n, nullptr));
    ASSERT_EQ(n, data.size());
  }
  // Reads with a single call, so content beyond 65536 bytes is cut off. A failed open for whatever
  // reason gives "<missing>", including a sharing violation when another handle has the file open
  // for writing, because this open shares reading alone.
  std::string read_all(const char16_t* name) {
    Handle h(open_file(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    if (!h.ok()) return "<missing>";
    std::string out(1 << 16, '\0');
    DWORD n = 0;
    if (!ReadFile(h, out.data(), DWORD(out.size()), &n, nullptr)) return "<error>";
    // Cuts the buffer to the bytes read; an empty file therefore gives "" and stays distinct from
    // the two error markers.
    out.resize(n);
    return out;
  }
};

// One file is written through its Windows name and then reached through the other spellings, which
// proves that they all lead to the same place under the root.
TEST_F(FilesTest, WindowsPathsLandUnderTheRoot) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\DebugLog", nullptr));
  make_file(u"C:\\DebugLog\\x", "hello");
  EXPECT_EQ(velktest::read_file(under_root("c/DebugLog/x")), "hello");
  // Either case of drive letter, either separator, and the POSIX name.
  EXPECT_EQ(read_all(u"c:/DebugLog/x"), "hello");
  // The full POSIX path goes through the same CreateFileW call and must not be mapped below the
  // root a second time.
  EXPECT_EQ(read_all(to_utf16(under_root("c/DebugLog/x")).c_str()), "hello");
  HANDLE h = CreateFileA("C:\\DebugLog\\x", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// Walks through the creation dispositions against files that exist, files that do not, and folders
// that do not. Success has an error code to check as well: OPEN_ALWAYS and CREATE_ALWAYS open an
// existing file yet report ERROR_ALREADY_EXISTS.
TEST_F(FilesTest, DispositionsAndTheirErrors) {
  make_file(u"C:\\f.bin", "12345");
  // One row is one open: its disposition and name, whether it succeeds, the last error it leaves
  // and the content found afterwards. A null content skips the content check, as for names that
  // never come into being.
  struct Case {
    DWORD disposition;
    const char16_t* name;
    bool opens;
    DWORD error;
    const char* content_after;
  } cases[] = {
      {CREATE_NEW, u"C:\\f.bin", false, ERROR_FILE_EXISTS, "12345"},
      {OPEN_EXISTING, u"C:\\f.bin", true, ERROR_SUCCESS, "12345"},
      {OPEN_ALWAYS, u"C:\\f.bin", true, ERROR_ALREADY_EXISTS, "12345"},
      {CREATE_ALWAYS, u"C:\\f.bin", true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, u"C:\\none.bin", false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, u"C:\\nodir\\none.bin", false, ERROR_PATH_NOT_FOUND, nullptr},
      {CREATE_ALWAYS, u"C:\\nodir\\none.bin", false, ERROR_PATH_NOT_FOUND, nullptr},
      {OPEN_ALWAYS, u"C:\\new1.bin", true, ERROR_SUCCESS, ""},
      {CREATE_NEW, u"C:\\new2.bin", true, ERROR_SUCCESS, ""},
      {TRUNCATE_EXISTING, u"C:\\none.bin", false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    // Restores the five bytes for each row, because the CREATE_ALWAYS row empties the file and
    // later rows must not depend on that.
    make_file(u"C:\\f.bin", "12345");
    // A value no row expects. Rows with ERROR_SUCCESS thereby prove that a successful open clears
    // the last error instead of leaving it untouched.
    SetLastError(0xDEAD);
    Handle h(open_file(c.name, GENERIC_READ | GENERIC_WRITE, 0, c.disposition));
    EXPECT_EQ(h.ok(), c.opens) << to_utf8(c.name) << " disposition " << c.disposition;
    EXPECT_EQ(GetLastError(), c.error) << to_utf8(c.name) << " disposition " << c.disposition;
    if (c.content_after) {
      // The handle shares nothing, so read_all could not open the file while it is held. Storing
      // the invalid value afterwards keeps the destructor from closing it again.
      CloseHandle(h.h);
      h.h = INVALID_HANDLE_VALUE;
      EXPECT_EQ(read_all(c.name), c.content_after) << to_utf8(c.name) << " disposition " << c.disposition;
    }
  }
  make_file(u"C:\\f.bin", "12345");
  // TRUNCATE_EXISTING needs write access and an existing file; the missing-file case is the last
  // row of the table.
  Handle t(open_file(u"C:\\f.bin", GENERIC_WRITE, 0, TRUNCATE_EXISTING));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(GetFileSize(t, nullptr), 0u);
  // A folder opens only with backup semantics.
  EXPECT_FALSE(Handle(open_file(u"C:\\", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)).ok());
  // The temporary Handle of the failed open closes nothing, so the last error still belongs to
  // that open.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Handle(open_file(u"C:\\", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)).ok());
}

// Checks positions and sizes that do not fit in 32 bits. Moving the pointer past the end writes
// nothing, so the file needs storage for little more than its last four bytes although it measures
// over 5 GiB.
TEST_F(FilesTest, SixtyFourBitPositionsOnASparseFile) {
  Handle h(open_file(u"C:\\big.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING |
                                                                                        FILE_FLAG_WRITE_THROUGH));
  ASSERT_TRUE(h.ok());
  const int64_t five_gib = 5LL << 30;
  LARGE_INTEGER to, now;
  to.QuadPart = five_gib;
  ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, five_gib);
  DWORD n = 0;
  // A four-byte write must succeed although the file was opened with FILE_FLAG_NO_BUFFERING: no
  // sector-sized transfer is demanded here.
  ASSERT_TRUE(WriteFile(h, "tail", 4, &n, nullptr));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, five_gib + 4);
  DWORD high = 0;
  // 5 GiB + 4 is 0x140000004, so the low part is 0x40000004 and the high part 1. The cast to DWORD
  // keeps just the low 32 bits.
  EXPECT_EQ(GetFileSize(h, &high), DWORD(uint64_t(five_gib + 4)));
  EXPECT_EQ(high, 1u);

  // The high part carries bits 32-63; the return is the low part.
  LONG hi = 1;
  // With a high part of 1 the target is 4 GiB + 10; the call returns 10 and hands the 1 back
  // through hi.
  EXPECT_EQ(SetFilePointer(h, 10, &hi, FILE_BEGIN), 10u);
  EXPECT_EQ(hi, 1);
  // Four bytes before the end is exactly where "tail" starts. The read asks for eight bytes and
  // gets four, which also leaves the pointer at the end for the next read.
  to.QuadPart = -4;
  ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_END));
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "tail");
  // Past the end of the data: success with nothing read.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // Without the high part a position past 4 GiB - 1 fails, as does one
  // before the start; the pointer stays where it was.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
  // From 100 a step of -200 would land at -100. The failed move must not disturb the pointer,
  // which the zero-length move two checks below confirms.
  EXPECT_EQ(SetFilePointer(h, -200, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 100u);
  // A low part of 0xFFFFFFFF is success told by a clear last error.
  hi = 0;
  // Plants an error beforehand, because the return value equals INVALID_SET_FILE_POINTER even
  // though the move to 4294967295 works. Just the cleared last error tells the two apart.
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_EQ(SetFilePointer(h, LONG(0xFFFFFFFFu), &hi, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)NO_ERROR);

  // SetEndOfFile cuts at the pointer.
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
  // The file shrinks from 5 GiB + 4 to three bytes; the later size check would also catch a call
  // that can merely extend.
  ASSERT_TRUE(SetEndOfFile(h));
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 3);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_EQ(GetFileType(h), (DWORD)FILE_TYPE_DISK);
}

// Overlapped transfers take their position from the OVERLAPPED, not from the file pointer. They
// are finished when the call returns, so the test can check results at once without waiting.
TEST_F(FilesTest, OverlappedIoCompletesAtItsOffset) {
  Handle h(open_file(u"C:\\ov.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_OVERLAPPED));
  ASSERT_TRUE(h.ok());
  OVERLAPPED ov = {};
  ov.Offset = 0;
  // The high part counts units of 4 GiB, so the six bytes land at 4294967296 and the file ends at
  // 4294967302.
  ov.OffsetHigh = 1;  // 4 GiB
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "abcdef", 6, &n, &ov));
  EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
  DWORD done = 0;
  // The byte count must also be available from the OVERLAPPED afterwards, not just from the call
  // that made the transfer.
  ASSERT_TRUE(GetOverlappedResult(h, &ov, &done, TRUE));
  EXPECT_EQ(done, 6u);

  OVERLAPPED rd = {};
  // Starting two bytes into "abcdef" leaves four bytes before the end. A short read like this
  // still succeeds; failure is kept for reads that start at or past the end.
  rd.Offset = 2;
  rd.OffsetHigh = 1;
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, &rd));
  EXPECT_EQ(std::string(buf, n), "cdef");
  ASSERT_TRUE(GetOverlappedResult(h, &rd, &done, FALSE));
  EXPECT_EQ(done, 4u);

  // Reading at the end reports ERROR_HANDLE_EOF, now and through the result.
  OVERLAPPED eof = {};
  eof.Offset = 100;
  eof.OffsetHigh = 1;
  // The synchronous read in the previous test reported success with zero bytes at the end; with an
  // OVERLAPPED the same situation is a failure.
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, &eof));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
  EXPECT_FALSE(GetOverlappedResult(h, &eof, &done, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);

  // The event of the OVERLAPPED is signalled at completion.
  {
    // Manual reset and initially clear, so the wait with a zero timeout can succeed only if the
    // write has already set it.
    Handle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(ev.ok());
    OVERLAPPED with_event = {};
    with_event.hEvent = ev;
    // Both offsets are zero, so these two bytes go into the gap at the start and leave the file
    // size unchanged for the append check below.
    ASSERT_TRUE(WriteFile(h, "xy", 2, &n, &with_event));
    EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_OBJECT_0);
  }

  // Offset 0xFFFFFFFF:0xFFFFFFFF appends.
  OVERLAPPED end = {};
  end.Offset = end.OffsetHigh = 0xFFFFFFFFu;
  ASSERT_TRUE(WriteFile(h, "!", 1, &n, &end));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  // Six bytes after 4 GiB plus the appended "!" make seven.
  EXPECT_EQ(size.QuadPart, (1LL << 32) + 7);
}

// Two handles can coexist when the access of each is covered by the share mode of the other. The
// table tries both directions, first with the earlier handle refusing and then with the later one.
TEST_F(FilesTest, ShareModesBetweenHandles) {
  make_file(u"C:\\s.txt", "x");
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  // The a fields describe the handle opened first and the b fields the second. Handle a must
  // always open; the row's question is whether b does.
  struct Case {
    DWORD a_access, a_share, b_access, b_share;
    bool b_opens;
  } cases[] = {
      {R, SR, R, SR, true},
      {R, SR, W, SR | SW, false},      // the first refuses writers
      {W, SR | SW, R, SR, false},      // the second refuses the first's writing
      {W, SR | SW, R | W, SR | SW, true},
      {R, 0, R, SR | SW, false},
      {0, 0, R | W, 0, true},          // attribute-only handles take no part
      {R | W, SR | SW, 0, 0, true},
  };
  for (const Case& c : cases) {
    // Both handles live for one round, and their destructors free the file before the next row
    // opens it.
    Handle a(open_file(u"C:\\s.txt", c.a_access, c.a_share, OPEN_EXISTING));
    ASSERT_TRUE(a.ok());
    Handle b(open_file(u"C:\\s.txt", c.b_access, c.b_share, OPEN_EXISTING));
    EXPECT_EQ(b.ok(), c.b_opens) << c.a_access << "/" << c.a_share << " then " << c.b_access << "/" << c.b_share;
    if (!c.b_opens) {
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    }
  }
  // Deleting or renaming needs every handle to share delete.
  {
    // Sharing reads and writes does not include deleting, so both the delete and the rename are
    // refused while this handle lives.
    Handle a(open_file(u"C:\\s.txt", R, SR | SW, OPEN_EXISTING));
    EXPECT_FALSE(DeleteFileW(u"C:\\s.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileW(u"C:\\s.txt", u"C:\\t.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    // A handle that refuses readers stops a copy.
  }
  {
    // Opened for reading and writing with no sharing, so the copy cannot open its source.
    Handle a(open_file(u"C:\\s.txt", R | W, 0, OPEN_EXISTING));
    EXPECT_FALSE(CopyFileW(u"C:\\s.txt", u"C:\\copy.txt", FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  }
  {
    // This handle does share deletion, so the call succeeds while it is still open. The attribute
    // check after the scope confirms that the name is gone.
    Handle a(open_file(u"C:\\s.txt", R, SR | FILE_SHARE_DELETE, OPEN_EXISTING));
    EXPECT_TRUE(DeleteFileW(u"C:\\s.txt"));
  }
  EXPECT_EQ(GetFileAttributesW(u"C:\\s.txt"), INVALID_FILE_ATTRIBUTES);
}

// The same rules must hold when the second open comes from another process. The helper takes the
// share bits as a number: 1 shares reading, 3 shares reading and writing.
TEST_F(FilesTest, ShareModesAcrossProcesses) {
  make_file(u"C:\\p.txt", "x");
  std::string path = "C:\\p.txt";
  {
    Handle a(open_file(u"C:\\p.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(velktest::run_program(child(), {"open", path, "r", "3"}), 0);
    // Refused by the first handle, which shares reading alone. The next call is refused the other
    // way round: its share of 1 does not allow the writing that the first handle has.
    EXPECT_EQ(velktest::run_program(child(), {"open", path, "w", "3"}), int(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(velktest::run_program(child(), {"open", path, "r", "1"}), int(ERROR_SHARING_VIOLATION));
  }
  // Asks for full access with no sharing, which can work only if closing the handle here also
  // released its claim for other processes.
  EXPECT_EQ(velktest::run_program(child(), {"open", path, "rw", "0"}), 0);
}

// Closing one of two duplicates must not delete the file, since both refer to the same open file.
// The test looks at the real file below the root after each close.
TEST_F(FilesTest, DeleteOnCloseWaitsForTheLastHandle) {
  HANDLE h = open_file(u"C:\\tmp.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW,
                       FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(GetFileAttributesW(u"C:\\tmp.bin") & FILE_ATTRIBUTE_TEMPORARY, 0u);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(VELK_PSEUDO_PROCESS, h, VELK_PSEUDO_PROCESS, &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(velktest::file_exists(under_root("c/tmp.bin")));
  EXPECT_TRUE(CloseHandle(dup));
  EXPECT_FALSE(velktest::file_exists(under_root("c/tmp.bin")));
}

// Covers pattern matching, the two kinds of "nothing found", and the data returned with a match.
// The folder holds mixed-case names, a name without extension and a subfolder to tell the pattern
// rules apart.
TEST_F(FilesTest, FindFirstFileMatchesWildcards) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\find", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\find\\sub", nullptr));
  make_file(u"C:\\find\\a.txt", "1");
  make_file(u"C:\\find\\B.TXT", "22");
  make_file(u"C:\\find\\abc.log", "333");
  make_file(u"C:\\find\\noext", "");
  // Collects the matches in the order they arrive and returns an empty list when the first call
  // fails. The table compares whole lists, so order counts as well: names sort without regard to
  // case, abc.log before B.TXT.
  auto list = [](const char16_t* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first match, so the name is stored before the next
    // one is requested.
    do names.push_back(to_utf8(fd.cFileName));
    while (FindNextFileW(h, &fd));
    // The loop also ends on a real error; this check makes sure that it ended because the matches
    // ran out.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using V = std::vector<std::string>;
  // Patterns ignore case. "*.*" matches names without a dot, "*." picks just the names without an
  // extension, and "?" stands for one character, so "?.TXT" finds a.txt. A name with no wildcard,
  // such as "C:\find", yields the folder itself rather than its content.
  struct Case {
    const char16_t* pattern;
    V names;
  } cases[] = {
      {u"C:\\find\\*.txt", {"a.txt", "B.TXT"}},
      {u"C:/find/?.TXT", {"a.txt", "B.TXT"}},
      {u"C:\\find\\a*", {"a.txt", "abc.log"}},
      {u"C:\\find\\*", {".", "..", "a.txt", "abc.log", "B.TXT", "noext", "sub"}},
      {u"C:\\find\\*.*", {".", "..", "a.txt", "abc.log", "B.TXT", "noext", "sub"}},
      {u"C:\\find\\noext.*", {"noext"}},
      {u"C:\\find\\*.", {".", "..", "noext", "sub"}},
      {u"C:\\find\\ABC.LOG", {"abc.log"}},
      {u"C:\\find\\a?c*", {"abc.log"}},
      {u"C:\\find", {"find"}},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.pattern), c.names) << to_utf8(c.pattern);

  WIN32_FIND_DATAW fd;
  Handle none(FindFirstFileW(u"C:\\find\\zzz*", &fd));
  EXPECT_FALSE(none.ok());
  // An existing folder without a match gives ERROR_FILE_NOT_FOUND, a missing folder
  // ERROR_PATH_NOT_FOUND; callers can tell the two apart.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(u"C:\\nowhere\\*", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

  // Sizes, attributes and times of what is found.
  HANDLE h = FindFirstFileW(u"C:\\find\\abc.log", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 3u);
  EXPECT_EQ(fd.nFileSizeHigh, 0u);
  EXPECT_EQ(fd.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  WIN32_FILE_ATTRIBUTE_DATA ad;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\find\\abc.log", GetFileExInfoStandard, &ad));
  // The search and the query by name must report the same write time, compared in both halves of
  // the 64-bit value.
  EXPECT_EQ(ad.ftLastWriteTime.dwLowDateTime, fd.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(ad.ftLastWriteTime.dwHighDateTime, fd.ftLastWriteTime.dwHighDateTime);
  FindClose(h);
  h = FindFirstFileW(u"C:\\find\\su*", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  // A symbolic link is a reparse point with its target's other attributes.
  ASSERT_EQ(::symlink("sub", under_root("c/find/link").c_str()), 0);
  h = FindFirstFileW(u"C:\\find\\link", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.dwFileAttributes, (DWORD)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  FindClose(h);
  // A drive's root lists no "." or "..".
  V root = list(u"C:\\*");
  EXPECT_EQ(std::count(root.begin(), root.end(), "."), 0);
  // Looks for one known entry instead of comparing the whole list, so other entries in the root do
  // no harm.
  EXPECT_EQ(std::count(root.begin(), root.end(), "find"), 1);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

// Follows a few small files through moves, copies and deletion. The steps build on each other:
// a.txt becomes b.txt and then c.txt, whose copy d.txt later fills the folder, so reordering them
// changes the expected errors.
TEST_F(FilesTest, MoveCopyDeleteAndFolders) {
  make_file(u"C:\\a.txt", "A");
  make_file(u"C:\\b.txt", "B");
  EXPECT_FALSE(MoveFileW(u"C:\\a.txt", u"C:\\b.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  // The content "A" under the name b.txt shows that the target was replaced, and the missing a.txt
  // shows that it was a move and not a copy.
  EXPECT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(read_all(u"C:\\b.txt"), "A");
  EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(MoveFileExA("C:\\b.txt", "C:\\c.txt", 0));

  // TRUE means fail if the target exists: the first copy works because d.txt is new, the second is
  // refused.
  EXPECT_TRUE(CopyFileW(u"C:\\c.txt", u"C:\\d.txt", TRUE));
  EXPECT_EQ(read_all(u"C:\\d.txt"), "A");
  EXPECT_FALSE(CopyFileW(u"C:\\c.txt", u"C:\\d.txt", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  // Changes the source so that the overwriting copy can be recognised by its content.
  make_file(u"C:\\c.txt", "newer");
  EXPECT_TRUE(CopyFileW(u"C:\\c.txt", u"C:\\d.txt", FALSE));
  EXPECT_EQ(read_all(u"C:\\d.txt"), "newer");
  EXPECT_FALSE(CopyFileW(u"C:\\missing.txt", u"C:\\e.txt", FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(CreateDirectoryA("C:\\dir", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\dir", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\no\\dir", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  // Puts a file into the folder so that the removal below meets a folder that is not empty.
  EXPECT_TRUE(MoveFileW(u"C:\\d.txt", u"C:\\dir\\d.txt"));
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\dir"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
  // A folder cannot be removed with the file call, and the error is access denied rather than not
  // found.
  EXPECT_FALSE(DeleteFileW(u"C:\\dir"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW(u"C:\\dir\\d.txt"));
  EXPECT_FALSE(DeleteFileW(u"C:\\dir\\d.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryA("C:\\dir"));
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\dir"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// Attributes set by name must be read back exactly and must take effect, and file times must agree
// between the calls on a handle and those on a name.
TEST_F(FilesTest, AttributesAndReadOnlyFiles) {
  make_file(u"C:\\attr.txt", "abc");
  EXPECT_EQ(GetFileAttributesW(u"C:\\attr.txt"), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"C:\\"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  // FILE_ATTRIBUTE_NORMAL means no other attribute is set, so the archive bit that a new file
  // carries has to disappear.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\attr.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"C:\\attr.txt"), (DWORD)FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\attr.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(u"C:\\attr.txt"), DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Read-only holds even for a process that could write anyway.
  EXPECT_FALSE(Handle(open_file(u"C:\\attr.txt", GENERIC_WRITE, 0, OPEN_EXISTING)).ok());
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Handle(open_file(u"C:\\attr.txt", GENERIC_READ, 0, OPEN_EXISTING)).ok());
  EXPECT_FALSE(DeleteFileW(u"C:\\attr.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // Deleting a read-only file was refused just above; taking the attribute away makes the same
  // call succeed.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\attr.txt", FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_TRUE(DeleteFileW(u"C:\\attr.txt"));

  WIN32_FILE_ATTRIBUTE_DATA ad;
  EXPECT_FALSE(GetFileAttributesExW(u"C:\\gone", GetFileExInfoStandard, &ad));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  // Times: what SetFileTime writes, GetFileTime and the name calls read.
  make_file(u"C:\\t.txt", "x");
  Handle h(open_file(u"C:\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
  FILETIME ft;
  // A FILETIME counts 100 ns steps from 1601: this value is 13.2 billion seconds, about 418 years.
  // It is split into two 32-bit halves below.
  uint64_t v = 132000000000000000ULL;  // 2019
  ft.dwLowDateTime = DWORD(v);
  ft.dwHighDateTime = DWORD(v >> 32);
  // The null pointers leave creation and access time alone; just the last write time is set.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  FILETIME got;
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &got));
  EXPECT_EQ(got.dwLowDateTime, ft.dwLowDateTime);
  EXPECT_EQ(got.dwHighDateTime, ft.dwHighDateTime);
  // The handle is still open and shares nothing, yet the query by name works, since reading
  // attributes takes no part in sharing.
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\t.txt", GetFileExInfoStandard, &ad));
  EXPECT_EQ(ad.ftLastWriteTime.dwLowDateTime, ft.dwLowDateTime);
  EXPECT_EQ(ad.nFileSizeLow, 1u);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeLow, 1u);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
}

// Calls with unusable handles or arguments must fail with an error and not crash. The second half
// uses valid handles that lack the access right the call needs.
TEST_F(FilesTest, BadHandlesAndArguments) {
  DWORD n;
  char buf[4];
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WriteFile(reinterpret_cast<HANDLE>(0x777), buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileSize(nullptr, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // The value 99 is none of the creation dispositions, so the call is refused before the missing
  // file matters.
  EXPECT_EQ(CreateFileW(u"C:\\x", GENERIC_READ, 0, nullptr, 99, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  make_file(u"C:\\ro.txt", "abc");
  Handle r(open_file(u"C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  // The handle is valid but was opened for reading, so the error is access denied and not an
  // invalid handle. The write-only handle below is the mirror case.
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(r));
  Handle w(open_file(u"C:\\wo.txt", GENERIC_WRITE, 0, CREATE_ALWAYS));
  EXPECT_FALSE(ReadFile(w, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(DeleteFileW(nullptr));
  // A valid file handle is not a search handle, so the search must not continue on it.
  EXPECT_FALSE(FindNextFileW(r, nullptr));
}

// The file system name and free space of a drive can be set in platform.ini below the root. The
// test rewrites that file several times; each write replaces the whole content, so earlier
// sections no longer apply.
TEST_F(FilesTest, VolumesFollowThePlatformSettings) {
  WCHAR fs[MAX_PATH], label[MAX_PATH];
  DWORD serial = 0, maxlen = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(u"D:\\", label, MAX_PATH, &serial, &maxlen, &flags, fs, MAX_PATH));
  EXPECT_EQ(to_utf8(fs), "NTFS");
  EXPECT_EQ(maxlen, 255u);
  EXPECT_NE(flags & FILE_UNICODE_ON_DISK, 0u);

  velktest::write_file(root_.path() + "/platform.ini", "[Volumes]\r\nD=FAT32\r\n[DiskFree]\r\nc=1048576\r\n");
  ASSERT_TRUE(GetVolumeInformationW(u"D:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH));
  EXPECT_EQ(to_utf8(fs), "FAT32");
  // The settings name D alone, so C keeps the default.
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH));
  EXPECT_EQ(to_utf8(fs), "NTFS");
  // Too small a buffer for the name.
  EXPECT_FALSE(GetVolumeInformationW(u"D:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 3));

  ULARGE_INTEGER avail, total, free;
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &avail, &total, &free));
  // The configured 1 MiB appears both as space available and as space free, while the total needs
  // only to be no smaller.
  EXPECT_EQ(avail.QuadPart, 1048576u);
  EXPECT_EQ(free.QuadPart, 1048576u);
  EXPECT_GE(total.QuadPart, 1048576u);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\rec", nullptr));
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\rec\\", &avail, nullptr, nullptr));
  EXPECT_EQ(avail.QuadPart, 1048576u);
  DWORD spc, bps, fc, tc;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &spc, &bps, &fc, &tc));
  // The older call reports sectors per cluster, bytes per sector and free clusters, and their
  // product must give the same 1 MiB. Widening the first factor keeps the product from overflowing
  // 32 bits.
  EXPECT_EQ(uint64_t(spc) * bps * fc, 1048576u);
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\", &avail, nullptr, nullptr));
  EXPECT_GT(avail.QuadPart, 1048576u);  // the real free space of the test machine
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\missing\\", &avail, nullptr, nullptr));

  // A changed settings file is seen on the next call.
  velktest::write_file(root_.path() + "/platform.ini", "[Volumes]\r\nD=exFAT\r\n");
  ASSERT_TRUE(GetVolumeInformationW(u"D:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH));
  EXPECT_EQ(to_utf8(fs), "exFAT");
  // Section and key are found without regard to case: "volumes" and "d" match the entry D under
  // [Volumes]. A key that does not exist gives the fallback, as the next line shows.
  EXPECT_EQ(velk::platform_setting("volumes", "d", "?"), "exFAT");
  EXPECT_EQ(velk::platform_setting("Volumes", "Q", "none"), "none");
  velktest::write_file(root_.path() + "/platform.ini", "[Windows]\r\nVersion = 0x601\r\n");
  // Spaces around the equals sign are ignored and hexadecimal is accepted. The file has no Build
  // key, so the following call returns its fallback, even a negative one.
  EXPECT_EQ(velk::platform_setting_int("Windows", "Version", 0), 0x601);
  EXPECT_EQ(velk::platform_setting_int("Windows", "Build", -5), -5);

  EXPECT_EQ(GetDriveTypeW(u"C:\\"), (UINT)DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(u"\\\\server\\share\\"), (UINT)DRIVE_REMOTE);
  DWORD drives = GetLogicalDrives();
  // Bit 0 stands for A, so C is bit 2 and D is bit 3.
  EXPECT_NE(drives & (1u << 2), 0u);  // C
  EXPECT_NE(drives & (1u << 3), 0u);  // D, used above
}

// Compares the answers for POSIX paths with what statvfs reports, then checks that paths inside a
// drive folder still follow the drive's settings.
TEST_F(FilesTest, PosixPathsAnswerForTheFileSystemThatHoldsThem) {
  // Outside the drives, a folder, a file in it, a path not made yet, or
  // only the first characters of one (what a caller takes for a root)
  // answer for the real file system that holds them.
  const std::string dir = root_.path() + "/posix/rec";
  ASSERT_TRUE(velk::make_dirs(dir));
  velktest::write_file(dir + "/a.avi", "RIFF");
  // Total size in bytes: the block count times the fragment size, widened before multiplying. A
  // failing statvfs gives 0.
  auto totalOf = [](const std::string& path) {
    struct statvfs v;
    return statvfs(path.c_str(), &v) == 0 ? uint64_t(v.f_blocks) * v.f_frsize : 0;
  };
  // The first three characters usually name nothing, and the answer then has to come from "/". If
  // such a path does exist on the machine, it becomes its own reference.
  std::string missingPrefix = dir.substr(0, 3), nearest = "/";  // "/tm" of "/tmp/..."
  struct stat st;
  if (stat(missingPrefix.c_str(), &st) == 0) nearest = missingPrefix;
  // The first member is the path asked about, the second an existing path on the file system
  // expected to answer.
  const struct {
    std::string path, volume;
  } cases[] = {
      {dir, dir},
      {dir + "/", dir},
      {dir + "/a.avi", dir},
      {dir + "/not/yet/b.avi", dir},
      {missingPrefix, nearest},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::u16string w = to_utf16(c.path);
    ULARGE_INTEGER avail{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(w.c_str(), &avail, &total, &free));
    // Totals are compared because they stay put; free space could change between the two calls.
    EXPECT_EQ(total.QuadPart, totalOf(c.volume));
    EXPECT_LE(avail.QuadPart, total.QuadPart);
    WCHAR fs[MAX_PATH] = {};
    DWORD serial = 0, maxlen = 0, flags = 0;
    ASSERT_TRUE(GetVolumeInformationW(w.c_str(), nullptr, 0, &serial, &maxlen, &flags, fs, MAX_PATH));
    EXPECT_FALSE(to_utf8(fs).empty());
    EXPECT_GT(maxlen, 0u);
    EXPECT_EQ(GetDriveTypeW(w.c_str()), (UINT)DRIVE_FIXED);
  }

  // Drive paths keep the drive's settings, a POSIX path into a drive
  // folder too; a missing folder on a drive is still missing.
  velktest::write_file(root_.path() + "/platform.ini", "[DiskFree]\r\nc=1048576\r\n[Volumes]\r\nC=FAT32\r\n");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\rec", nullptr));
  ULARGE_INTEGER avail{};
  WCHAR fs[MAX_PATH] = {};
  // Both spellings lead to the same drive folder. The file x.avi is never created, so the setting
  // must apply to a path that does not exist yet.
  for (const std::u16string& onC : {std::u16string(u"C:\\rec\\"), to_utf16(root_.path() + "/c/rec/x.avi")}) {
    SCOPED_TRACE(to_utf8(onC));
    ASSERT_TRUE(GetDiskFreeSpaceExW(onC.c_str(), &avail, nullptr, nullptr));
    EXPECT_EQ(avail.QuadPart, 1048576u);
  }
  ASSERT_TRUE(GetVolumeInformationW(to_utf16(root_.path() + "/c/rec/x.avi").c_str(), nullptr, 0, nullptr, nullptr,
                                    nullptr, fs, MAX_PATH));
  EXPECT_EQ(to_utf8(fs), "FAT32");
  // This folder is below the root but outside the drive folders, so the 1 MiB set for C must not
  // show up.
  ASSERT_TRUE(GetDiskFreeSpaceExW(to_utf16(dir).c_str(), &avail, nullptr, nullptr));
  EXPECT_NE(avail.QuadPart, 1048576u) << "the settings of drive C: are not the real file system's";
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\missing\\", &avail, nullptr, nullptr));
  EXPECT_FALSE(GetVolumeInformationW(u"C:\\missing\\", nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH));
  EXPECT_EQ(GetDriveTypeW(u"C:\\missing\\"), (UINT)DRIVE_NO_ROOT_DIR);
}

// Starts by guarding the current folder, because the test changes it for the whole process and
// later tests would otherwise start from a folder of this one.
TEST_F(FilesTest, CurrentFolderFullNamesAndTemporaryFiles) {
  CwdGuard keep;
  ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:/work"));
  WCHAR buf[MAX_PATH];
  // On success the length excludes the terminator, 7 for "C:\work"; with too small a buffer the
  // result includes it, hence the 8 below.
  ASSERT_EQ(GetCurrentDirectoryW(MAX_PATH, buf), 7u);
  EXPECT_EQ(to_utf8(buf), "C:\\work");
  EXPECT_EQ(GetCurrentDirectoryW(5, buf), 8u);  // the size needed
  make_file(u"rel.txt", "r");
  EXPECT_TRUE(velktest::file_exists(under_root("c/work/rel.txt")));

  // The name in, the full name expected, and the part after the last separator, null when the name
  // ends in one.
  struct Case {
    const char16_t* in;
    const char* full;
    const char* file_part;
  } cases[] = {
      {u"a\\..\\b.txt", "C:\\work\\b.txt", "b.txt"},
      {u".\\x\\y\\", "C:\\work\\x\\y\\", nullptr},
      {u"C:/one/./two//three", "C:\\one\\two\\three", "three"},
      {u"d:\\a\\..\\..\\b", "D:\\b", "b"},
      {u"C:rel", "C:\\work\\rel", "rel"},
      {u"c:", "C:\\work", "work"},
      {u"/tmp/x/../y", "/tmp/y", "y"},
      {u"\\\\srv\\share\\f", "\\\\srv\\share\\f", "f"},
  };
  // Names are worked out as text: ".." is resolved although the folders do not exist, and it stops
  // at the root, so "d:\a\..\..\b" becomes "D:\b". "C:rel" continues from the current folder of
  // the drive.
  for (const Case& c : cases) {
    LPWSTR part = nullptr;
    DWORD n = GetFullPathNameW(c.in, MAX_PATH, buf, &part);
    EXPECT_EQ(to_utf8(buf), c.full) << to_utf8(c.in);
    EXPECT_EQ(n, strlen(c.full));
    EXPECT_EQ(part ? to_utf8(part) : "<null>", c.file_part ? c.file_part : "<null>") << to_utf8(c.in);
  }
  // The result "C:\work\abc" has 11 characters, so 12 are needed with the terminator and a buffer
  // of 4 is refused.
  EXPECT_EQ(GetFullPathNameW(u"abc", 4, buf, nullptr), 12u);
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\nothere"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  DWORD n = GetTempPathW(MAX_PATH, buf);
  ASSERT_GT(n, 0u);
  std::string temp = to_utf8(buf);
  EXPECT_EQ(temp, "C:\\Users\\velk\\AppData\\Local\\Temp\\");
  // The folder has to exist and not merely be named, since the calls below create files in it.
  EXPECT_TRUE(PathIsDirectoryW(buf));
  WCHAR name1[MAX_PATH], name2[MAX_PATH];
  // A number of 0 asks for a free name and creates the file, which is why the second call must
  // come back with a different number.
  UINT u1 = GetTempFileNameW(buf, u"vlk", 0, name1);
  UINT u2 = GetTempFileNameW(buf, u"vlk", 0, name2);
  ASSERT_NE(u1, 0u);
  ASSERT_NE(u2, 0u);
  EXPECT_NE(u1, u2);
  EXPECT_TRUE(PathFileExistsW(name1));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(to_utf8(name1).rfind(temp + "vlk", 0), 0u);
  // With a number given, the name is merely built: the prefix is cut to three characters, the
  // number written in hexadecimal, and no file is created. The folder C:\x need not exist.
  EXPECT_EQ(GetTempFileNameW(u"C:\\x", u"abcdef", 0x1A2B, name1), 0x1A2Bu);
  EXPECT_EQ(to_utf8(name1), "C:\\x\\abc1A2B.TMP");
  EXPECT_FALSE(PathFileExistsW(name1));
  // The file was created through its relative name above; 15 is the length of its full name. A
  // missing file gives 0.
  EXPECT_EQ(GetLongPathNameW(u"C:\\work\\rel.txt", buf, MAX_PATH), 15u);
  EXPECT_EQ(GetLongPathNameW(u"C:\\work\\none.txt", buf, MAX_PATH), 0u);
}

// Checks the fixed folder names, when asking for one creates it, and how nested folders are made.
TEST_F(FilesTest, ShellFolders) {
  WCHAR buf[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_LOCAL_APPDATA, TRUE));
  EXPECT_EQ(to_utf8(buf), "C:\\Users\\velk\\AppData\\Local");
  struct stat st;
  // The TRUE in the call above asks for the folder to be created, and stat confirms that below the
  // root.
  EXPECT_EQ(stat(under_root("c/Users/velk/AppData/Local").c_str(), &st), 0);
  struct Case {
    int csidl;
    const char* path;
  } cases[] = {
      {CSIDL_APPDATA, "C:\\Users\\velk\\AppData\\Roaming"}, {CSIDL_COMMON_APPDATA, "C:\\ProgramData"},
      {CSIDL_PERSONAL, "C:\\Users\\velk\\Documents"},       {CSIDL_WINDOWS, "C:\\Windows"},
      {CSIDL_SYSTEM, "C:\\Windows\\System32"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, buf), S_OK);
    EXPECT_EQ(to_utf8(buf), c.path);
  }
  // The loop asked for this folder without the create flag, so it must not exist yet; the next
  // call adds the flag and it appears.
  EXPECT_FALSE(velktest::file_exists(under_root("c/Windows/System32")));
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
  EXPECT_TRUE(velktest::file_exists(under_root("c/Windows/System32")));
  // The value 0x7F names no known folder; one call reports that as an HRESULT, the other as FALSE.
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, buf), E_INVALIDARG);
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buf, 0x7F, FALSE));

  // Several levels are missing here and all of them are created in one call, unlike
  // CreateDirectoryW, which fails when the parent is missing.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Users\\velk\\AppData\\Local\\Velk Capture SDK\\a\\b", nullptr),
            ERROR_SUCCESS);
  EXPECT_TRUE(velktest::file_exists(under_root("c/Users/velk/AppData/Local/Velk Capture SDK/a/b")));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Users\\velk\\AppData\\Local\\Velk Capture SDK", nullptr),
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"relative\\dir", nullptr), ERROR_BAD_PATHNAME);
  // A file in the way gives different errors: its own name reports that the file exists, a name
  // below it that the path cannot be found.
  make_file(u"C:\\plain", "");
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\plain", nullptr), ERROR_FILE_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\plain\\below", nullptr), ERROR_PATH_NOT_FOUND);
}

// Covers variables, their expansion in text, and the user and computer names. The calls count the
// terminator differently, so the expected lengths must not be evened out.
TEST_F(FilesTest, EnvironmentVariables) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"VELK_FILES_VAR", u"value one"));
  WCHAR buf[64];
  // The name is found in another case. The result 9 is the length of "value one" without the
  // terminator; the call with room for four returns 10, the size needed.
  EXPECT_EQ(GetEnvironmentVariableW(u"velk_files_var", buf, 64), 9u);
  EXPECT_EQ(to_utf8(buf), "value one");
  EXPECT_EQ(GetEnvironmentVariableW(u"VELK_FILES_VAR", buf, 4), 10u);
  char nb[64];
  EXPECT_EQ(GetEnvironmentVariableA("VELK_FILES_VAR", nb, 64), 9u);

  // An unknown name stays as written, and its closing percent sign can open the next name. In the
  // third row "%VELK_UNSET_VAR" is kept and the percent after it starts VELK_FILES_VAR, which is
  // replaced.
  struct Case {
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"%VELK_FILES_VAR%\\x", "value one\\x"},
      {u"a%VELK_UNSET_VAR%b", "a%VELK_UNSET_VAR%b"},
      {u"%VELK_UNSET_VAR%VELK_FILES_VAR%", "%VELK_UNSET_VARvalue one"},
      {u"100%", "100%"},
      {u"%%", "%%"},
      {u"%SystemRoot%\\System32", "C:\\Windows\\System32"},
  };
  for (const Case& c : cases) {
    DWORD n = ExpandEnvironmentStringsW(c.in, buf, 64);
    EXPECT_EQ(to_utf8(buf), c.out) << to_utf8(c.in);
    // Here the count includes the terminator on success too.
    EXPECT_EQ(n, strlen(c.out) + 1) << to_utf8(c.in);
  }
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%VELK_FILES_VAR%", buf, 3), 10u);

  // A null value deletes the variable, again whatever the case of the name.
  ASSERT_TRUE(SetEnvironmentVariableW(u"Velk_Files_Var", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"VELK_FILES_VAR", buf, 64), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
  // The equals sign separates name from value and so cannot be part of a name.
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));

  DWORD size = 2;
  EXPECT_FALSE(GetUserNameW(buf, &size));
  // Five is "velk" plus the terminator; the user name call reports that both when the buffer is
  // too small and on success.
  EXPECT_EQ(size, 5u);
  size = 64;
  ASSERT_TRUE(GetUserNameW(buf, &size));
  EXPECT_EQ(to_utf8(buf), "velk");
  EXPECT_EQ(size, 5u);
  velktest::write_file(root_.path() + "/platform.ini", "[System]\r\nComputerName=CAPTURE-PC\r\n");
  size = 64;
  ASSERT_TRUE(GetComputerNameW(buf, &size));
  EXPECT_EQ(to_utf8(buf), "CAPTURE-PC");
  // The computer name call leaves out the terminator on success, 10 for "CAPTURE-PC", but includes
  // it in the size needed after a failure, 11 below.
  EXPECT_EQ(size, 10u);
  size = 3;
  EXPECT_FALSE(GetComputerNameW(buf, &size));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 11u);
  EXPECT_NE(to_utf8(GetCommandLineW()).find("test_platform_files"), std::string::npos);
}
