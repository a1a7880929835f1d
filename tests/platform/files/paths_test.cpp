// Path strings: the shell's Path* calls and the C runtime's path and file
// calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/text.h"
#include "testing.h"
#include "windows.h"

using velk::to_utf16;
using velk::to_utf8;

TEST(PathStrings, SplitPathTable) {
  // Expected parts keep their punctuation: the drive its colon, the folder its closing separator,
  // the extension its dot. Only the last dot of the last component splits, so c:/a/b.tar.gz gives
  // "c:", "/a/", "b.tar" and ".gz", while the dot in dir.d\file gives no extension. A server path
  // has no drive; its whole front part counts as folder.
  struct Case {
    const char16_t* path;
    const char *drive, *dir, *fname, *ext;
  } cases[] = {
      {u"C:\\dir\\sub\\name.ext", "C:", "\\dir\\sub\\", "name", ".ext"},
      {u"c:/a/b.tar.gz", "c:", "/a/", "b.tar", ".gz"},
      {u"name", "", "", "name", ""},
      {u"\\\\server\\share\\f.txt", "", "\\\\server\\share\\", "f", ".txt"},
      {u"C:file.txt", "C:", "", "file", ".txt"},
      {u"dir.d\\file", "", "dir.d\\", "file", ""},
      {u".bashrc", "", "", "", ".bashrc"},
      {u"a.", "", "", "a", "."},
      {u"C:\\", "C:", "\\", "", ""},
      {u"", "", "", "", ""},
      {u"/usr/lib/x.so", "", "/usr/lib/", "x", ".so"},
  };
  for (const Case& c : cases) {
    WCHAR drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    _wsplitpath(c.path, drive, dir, fname, ext);
    EXPECT_EQ(to_utf8(drive), c.drive) << to_utf8(c.path);
    EXPECT_EQ(to_utf8(dir), c.dir) << to_utf8(c.path);
    EXPECT_EQ(to_utf8(fname), c.fname) << to_utf8(c.path);
    EXPECT_EQ(to_utf8(ext), c.ext) << to_utf8(c.path);
    // The checked form writes into the same four buffers, so the rejoin below works on its output
    // and not on that of the unchecked call.
    ASSERT_EQ(_wsplitpath_s(c.path, drive, _MAX_DRIVE, dir, _MAX_DIR, fname, _MAX_FNAME, ext, _MAX_EXT), 0);
    EXPECT_EQ(to_utf8(fname), c.fname) << to_utf8(c.path);
    // Rejoining gives the path back (a separator of the kind it had).
    WCHAR joined[_MAX_PATH];
    ASSERT_EQ(_wmakepath_s(joined, _MAX_PATH, drive, dir, fname, ext), 0);
    EXPECT_EQ(to_utf8(joined), to_utf8(c.path));
  }
  // Only the parts asked for; a narrow form.
  WCHAR ext[_MAX_EXT];
  // A null pointer skips a part, and the unchecked form then needs no size for it.
  _wsplitpath(u"C:\\a\\b.avi", nullptr, nullptr, nullptr, ext);
  EXPECT_EQ(to_utf8(ext), ".avi");
  char fname[_MAX_FNAME];
  // Narrow paths are UTF-8: the two bytes of the accented letter must come back unchanged.
  _splitpath("C:\\a\\caf\xC3\xA9.avi", nullptr, nullptr, fname, nullptr);
  EXPECT_EQ(std::string(fname), "caf\xC3\xA9");
}

TEST(PathStrings, SplitAndMakePathErrors) {
  WCHAR drive[3], dir[4], fname[8], ext[8];
  EXPECT_EQ(_wsplitpath_s(u"C:\\long\\x.txt", drive, 3, dir, 4, fname, 8, ext, 8), ERANGE);
  EXPECT_EQ(drive[0], 0);
  EXPECT_EQ(fname[0], 0);
  EXPECT_EQ(_wsplitpath_s(nullptr, drive, 3, dir, 4, fname, 8, ext, 8), EINVAL);
  // A buffer with size 0 is an error, whereas a null pointer with size 0, as in the next call,
  // means that the part is not wanted.
  EXPECT_EQ(_wsplitpath_s(u"x", drive, 0, dir, 4, fname, 8, ext, 8), EINVAL);
  EXPECT_EQ(_wsplitpath_s(u"C:\\x.txt", nullptr, 0, nullptr, 0, fname, 8, nullptr, 0), 0);
  EXPECT_EQ(to_utf8(fname), "x");

  // Joining adds only the punctuation that is missing. "C", "\dir", "name" and "ext" gain a colon,
  // a backslash and a dot; the second row has them already and gets no second set. Null and empty
  // parts are both left out, so "D" with "txt" gives "D:.txt".
  struct Case {
    const char16_t *drive, *dir, *fname, *ext;
    const char* out;
  } cases[] = {
      {u"C", u"\\dir", u"name", u"ext", "C:\\dir\\name.ext"},
      {u"C:", u"\\dir\\", u"name", u".ext", "C:\\dir\\name.ext"},
      {nullptr, u"/a/b/", u"f", nullptr, "/a/b/f"},
      {u"", u"", u"f", u"", "f"},
      {u"D", nullptr, nullptr, u"txt", "D:.txt"},
  };
  for (const Case& c : cases) {
    WCHAR out[_MAX_PATH];
    _wmakepath(out, c.drive, c.dir, c.fname, c.ext);
    EXPECT_EQ(to_utf8(out), c.out);
  }
  WCHAR small[6];
  // The full path takes 15 characters and a null. A result that is too long leaves an empty
  // string, not a cut path that might name something else.
  EXPECT_EQ(_wmakepath_s(small, 6, u"C", u"\\dir", u"name", u"ext"), ERANGE);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(_wmakepath_s(nullptr, 6, u"C", nullptr, nullptr, nullptr), EINVAL);
  char narrow[_MAX_PATH];
  EXPECT_EQ(_makepath_s(narrow, sizeof narrow, "E", "\\x", "y", "z"), 0);
  EXPECT_EQ(std::string(narrow), "E:\\x\\y.z");
}

// Each lambda fits one shell call to a common signature, so a single table can drive calls of
// different shapes; those without a second argument ignore it.
TEST(PathStrings, ShellPathCallsTable) {
  using Fn = std::function<std::string(WCHAR*, const char16_t*)>;
  // A null result becomes visible text, so an unexpected null shows up as a mismatch and is not
  // read as a string.
  auto text = [](const WCHAR* s) { return s ? to_utf8(s) : std::string("<null>"); };
  // The call's result, then the buffer it changed.
  auto both = [&](BOOL r, const WCHAR* b) { return std::to_string(r) + " " + text(b); };
  Fn remove_spec = [&](WCHAR* b, const char16_t*) {
    BOOL r = PathRemoveFileSpecW(b);
    return both(r, b);
  };
  Fn append = [&](WCHAR* b, const char16_t* m) {
    BOOL r = PathAppendW(b, m);
    return both(r, b);
  };
  // The table's input is copied into a buffer and so cannot be null. An empty input stands for a
  // null folder here: the row with "" and "x" checks PathCombineW(out, nullptr, "x").
  Fn combine = [&](WCHAR* b, const char16_t* f) {
    WCHAR out[MAX_PATH];
    return text(PathCombineW(out, b[0] ? b : nullptr, f));
  };
  Fn file_name = [&](WCHAR* b, const char16_t*) { return text(PathFindFileNameW(b)); };
  Fn extension = [&](WCHAR* b, const char16_t*) { return text(PathFindExtensionW(b)); };
  Fn rename_ext = [&](WCHAR* b, const char16_t* e) {
    BOOL r = PathRenameExtensionW(b, e);
    return both(r, b);
  };
  Fn remove_ext = [&](WCHAR* b, const char16_t*) {
    PathRemoveExtensionW(b);
    return text(b);
  };
  // The call must return a pointer to the terminating null, also when a separator was there
  // already or the string is empty. Otherwise the added marker makes the comparison fail.
  Fn add_sep = [&](WCHAR* b, const char16_t*) {
    WCHAR* end = PathAddBackslashW(b);
    return text(b) + (end && *end == 0 ? "" : " <bad end>");
  };
  Fn remove_sep = [&](WCHAR* b, const char16_t*) {
    PathRemoveBackslashW(b);
    return text(b);
  };
  Fn strip = [&](WCHAR* b, const char16_t*) {
    PathStripPathW(b);
    return text(b);
  };
  Fn relative = [&](WCHAR* b, const char16_t*) { return std::to_string(PathIsRelativeW(b)); };
  // Where a call's BOOL is part of the text, it must be exactly 1 or 0, as other non-zero values
  // would print differently. The rows pin down the edges: removal stops at a root such as C:\, an
  // added separator follows the kind the path uses, and ".." cannot climb above the root, so
  // C:\..\.. with x gives C:\x.
  struct Case {
    const char* what;
    Fn* fn;
    const char16_t* in;
    const char16_t* arg;
    const char* out;
  } cases[] = {
      {"remove spec", &remove_spec, u"C:\\a\\b.txt", nullptr, "1 C:\\a"},
      {"remove spec", &remove_spec, u"C:\\a.txt", nullptr, "1 C:\\"},
      {"remove spec", &remove_spec, u"C:\\", nullptr, "0 C:\\"},
      {"remove spec", &remove_spec, u"a.txt", nullptr, "1 "},
      {"remove spec", &remove_spec, u"\\a", nullptr, "1 \\"},
      {"remove spec", &remove_spec, u"C:/x/y/", nullptr, "1 C:/x/y"},
      {"remove spec", &remove_spec, u"/tmp/x", nullptr, "1 /tmp"},
      {"remove spec", &remove_spec, u"\\\\srv\\share\\f", nullptr, "1 \\\\srv\\share"},
      {"append", &append, u"C:\\a", u"b.txt", "1 C:\\a\\b.txt"},
      {"append", &append, u"C:\\a\\", u"\\b", "1 C:\\a\\b"},
      {"append", &append, u"C:/a", u"b", "1 C:/a/b"},
      {"append", &append, u"/tmp", u"x/y", "1 /tmp/x/y"},
      {"append", &append, u"C:\\a\\b", u"..\\c", "1 C:\\a\\c"},
      {"append", &append, u"rel", u"x", "1 rel\\x"},
      {"combine", &combine, u"C:\\a", u"b", "C:\\a\\b"},
      {"combine", &combine, u"C:\\a", u"\\b", "C:\\b"},
      {"combine", &combine, u"C:\\a", u"D:\\x", "D:\\x"},
      {"combine", &combine, u"C:\\a\\.\\b\\..", u"c", "C:\\a\\c"},
      {"combine", &combine, u"/srv/data", u"f.ini", "/srv/data/f.ini"},
      {"combine", &combine, u"", u"x", "x"},
      {"combine", &combine, u"C:\\a", nullptr, "C:\\a"},
      {"combine", &combine, u"C:\\..\\..", u"x", "C:\\x"},
      {"file name", &file_name, u"C:\\a\\b.txt", nullptr, "b.txt"},
      {"file name", &file_name, u"C:\\a\\", nullptr, "a\\"},
      {"file name", &file_name, u"file", nullptr, "file"},
      {"file name", &file_name, u"C:x", nullptr, "x"},
      {"file name", &file_name, u"/tmp/y", nullptr, "y"},
      {"file name", &file_name, u"C:\\", nullptr, "C:\\"},
      {"extension", &extension, u"C:\\a\\b.txt", nullptr, ".txt"},
      {"extension", &extension, u"b.tar.gz", nullptr, ".gz"},
      {"extension", &extension, u"C:\\a.d\\b", nullptr, ""},
      {"extension", &extension, u"a.b c", nullptr, ""},
      {"extension", &extension, u".hidden", nullptr, ".hidden"},
      {"rename ext", &rename_ext, u"C:\\a\\b.txt", u".avi", "1 C:\\a\\b.avi"},
      {"rename ext", &rename_ext, u"C:/a/b", u".avi", "1 C:/a/b.avi"},
      {"remove ext", &remove_ext, u"C:\\a\\b.txt", nullptr, "C:\\a\\b"},
      {"remove ext", &remove_ext, u"a.d\\b", nullptr, "a.d\\b"},
      {"add sep", &add_sep, u"C:\\a", nullptr, "C:\\a\\"},
      {"add sep", &add_sep, u"C:/a", nullptr, "C:/a/"},
      {"add sep", &add_sep, u"C:\\a\\", nullptr, "C:\\a\\"},
      {"add sep", &add_sep, u"", nullptr, ""},
      {"remove sep", &remove_sep, u"C:\\a\\", nullptr, "C:\\a"},
      {"remove sep", &remove_sep, u"C:\\", nullptr, "C:\\"},
      {"remove sep", &remove_sep, u"/tmp/", nullptr, "/tmp"},
      {"remove sep", &remove_sep, u"\\", nullptr, "\\"},
      {"strip", &strip, u"C:\\a\\b.txt", nullptr, "b.txt"},
      {"strip", &strip, u"c:\\dir1\\dir2\\", nullptr, "dir2\\"},
      {"relative", &relative, u"a\\b", nullptr, "1"},
      {"relative", &relative, u"C:\\a", nullptr, "0"},
      {"relative", &relative, u"\\a", nullptr, "0"},
      {"relative", &relative, u"/a", nullptr, "0"},
      {"relative", &relative, u"", nullptr, "1"},
      {"relative", &relative, u"C:a", nullptr, "0"},
  };
  for (const Case& c : cases) {
    // The calls edit in place, so each row gets its own writable buffer with room to grow up to
    // MAX_PATH.
    WCHAR buf[MAX_PATH];
    std::u16string in = c.in;
    std::copy(in.begin(), in.end(), buf);
    // The copy above moves the characters without a terminator, so it has to be set by hand.
    buf[in.size()] = 0;
    EXPECT_EQ((*c.fn)(buf, c.arg), c.out) << c.what << " " << to_utf8(c.in);
  }
  // Results that would not fit in MAX_PATH are refused.
  WCHAR buf[MAX_PATH];
  // The name has MAX_PATH - 3 characters; a separator and "more" add five, which passes the limit
  // by two even before the null.
  std::u16string longname(MAX_PATH - 3, u'x');
  std::copy(longname.begin(), longname.end(), buf);
  buf[longname.size()] = 0;
  EXPECT_FALSE(PathAppendW(buf, u"more"));
  EXPECT_EQ(PathCombineW(nullptr, u"a", u"b"), nullptr);
  char narrow[MAX_PATH];
  EXPECT_EQ(std::string(PathCombineA(narrow, "C:\\x", "y.ini")), "C:\\x\\y.ini");
}

class CrtFiles : public velktest::RootTest {};

TEST_F(CrtFiles, FilesAndFoldersByMappedNames) {
  ASSERT_EQ(_wmkdir(u"C:\\crt"), 0);
  // Making the folder again must fail and set errno, not pass quietly because the folder exists.
  EXPECT_EQ(_wmkdir(u"C:\\crt"), -1);
  EXPECT_EQ(errno, EEXIST);
  FILE* f = _wfopen(u"C:\\crt\\f.txt", u"wt, ccs=UTF-8");
  ASSERT_NE(f, nullptr);
  fputs("line\n", f);
  fclose(f);
  // Read back by its host path, the file holds just the bytes given to fputs: neither the t flag
  // nor the ccs part adds a carriage return or a byte order mark.
  EXPECT_EQ(velktest::read_file(root_.path() + "/c/crt/f.txt"), "line\n");
  EXPECT_EQ(_wfopen_s(&f, u"C:\\crt\\none.txt", u"r"), ENOENT);
  // f still held the closed stream's address, so a null here proves that the failed open cleared
  // it.
  EXPECT_EQ(f, nullptr);
  // A lower-case drive and forward slashes must reach the same file.
  ASSERT_EQ(fopen_s(&f, "c:/crt/f.txt", "rb"), 0);
  fclose(f);
  EXPECT_TRUE(PathFileExistsA("C:\\crt\\f.txt"));
  // Success is reported as the directory attribute's value, not as 1, so comparing with TRUE would
  // fail.
  EXPECT_EQ(PathIsDirectoryW(u"C:\\crt"), BOOL(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(PathIsDirectoryW(u"C:\\crt\\f.txt"));

  // 64-bit positions.
  ASSERT_EQ(_wfopen_s(&f, u"C:\\crt\\big.bin", u"w+b"), 0);
  // Five GiB lies beyond 32-bit positions. Seeking there and writing one byte gives a size of
  // 5368709121 without writing the gap; the LL keeps the shift itself from overflowing an int.
  ASSERT_EQ(_fseeki64(f, 5LL << 30, SEEK_SET), 0);
  fputc('z', f);
  EXPECT_EQ(_ftelli64(f), (5LL << 30) + 1);
  fclose(f);
  struct _stat64 st;
  ASSERT_EQ(_wstat64(u"C:\\crt\\big.bin", &st), 0);
  EXPECT_EQ(st.st_size, (5LL << 30) + 1);
  EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFREG);
  EXPECT_GT(st.st_mtime, 0);
  EXPECT_EQ(_wstat64(u"C:\\crt\\nothing", &st), -1);

  // Renaming does not replace.
  EXPECT_EQ(_wrename(u"C:\\crt\\f.txt", u"C:\\crt\\big.bin"), -1);
  // An existing target is reported as EACCES, and f.txt must still be there for the rename that
  // follows.
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_wrename(u"C:\\crt\\f.txt", u"C:\\crt\\g.txt"), 0);
  // Mode 0 asks whether the file exists, 2 whether it can be written and 4 whether it can be read.
  EXPECT_EQ(_waccess(u"C:\\crt\\g.txt", 0), 0);
  EXPECT_EQ(_waccess(u"C:\\crt\\f.txt", 0), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\crt\\g.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(_waccess(u"C:\\crt\\g.txt", 2), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_wfopen(u"C:\\crt\\g.txt", u"a"), nullptr);
  EXPECT_EQ(_waccess(u"C:\\crt\\g.txt", 4), 0);
  // Windows refuses to delete a read-only file, so the attribute is cleared before the removal.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\crt\\g.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(_wremove(u"C:\\crt\\g.txt"), 0);
  EXPECT_EQ(_wunlink(u"C:\\crt\\big.bin"), 0);

  // The current folder by its Windows name.
  char saved[PATH_MAX];
  // The current folder belongs to the whole process, so the host path is kept and restored before
  // C:\crt is removed.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(_wchdir(u"C:\\crt"), 0);
  // With a null buffer the call allocates the result, which the caller must free.
  WCHAR* cwd = _wgetcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  EXPECT_EQ(to_utf8(cwd), "C:\\crt");
  free(cwd);
  WCHAR small[4];
  // C:\crt needs seven places with its null, so four are refused.
  EXPECT_EQ(_wgetcwd(small, 4), nullptr);
  EXPECT_EQ(errno, ERANGE);
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(_wrmdir(u"C:\\crt"), 0);
  EXPECT_EQ(_wfopen(nullptr, u"r"), nullptr);
  // A mode has to start with r, w or a; others fail with EINVAL before the file matters.
  EXPECT_EQ(_wfopen(u"C:\\x", u"q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}
