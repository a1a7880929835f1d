// Private-profile files.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "testing.h"
#include "windows.h"

extern char** environ;

using velk::to_utf16;
using velk::to_utf8;

namespace {

// A double-null list as strings.
std::vector<std::string> split_list(const WCHAR* buf, DWORD n) {
  std::vector<std::string> out;
  std::u16string cur;
  // n is the count the call returned, which leaves out the list's closing null. Each null within
  // it ends a name, so a stray double null would appear as an empty string and fail the
  // comparison.
  for (DWORD i = 0; i < n; ++i) {
    if (buf[i]) {
      cur += buf[i];
    } else {
      out.push_back(to_utf8(cur));
      cur.clear();
    }
  }
  // A list cut to fit can stop before its last name's null. With n = 9, "General", a null and "V"
  // leave "V" pending here.
  if (!cur.empty()) out.push_back(to_utf8(cur));
  return out;
}

// Several tests depend on the exact entries and their order: the section list's length, the key
// list and the cut results all change when a section or key is added here.
const char kSample[] =
    "; settings of the capture tool\r\n"
    "top=ignored\r\n"
    "[General]\r\n"
    "  Name = Capture One  \r\n"
    "Quoted=\"  spaced value  \"\r\n"
    "Single='x'\r\n"
    "HalfQuote=\"open\r\n"
    ";Commented=yes\r\n"
    "Empty=\r\n"
    "Count=42\r\n"
    "Negative=-7\r\n"
    "Hex=0x1F\r\n"
    "Mixed=12abc\r\n"
    "Word=abc\r\n"
    "Inline=5 ; not a comment\r\n"
    "Flag\r\n"
    "name=second\r\n"
    "\r\n"
    "[ Video ]\r\n"
    "Width=1920\r\n"
    "[general]\r\n"
    "Late=found\r\n";

}  // namespace

class ProfileTest : public velktest::RootTest {
 protected:
  // Both names used in the tests meet here: path_ is the host's view of C:\settings.ini.
  void SetUp() override {
    path_ = root_.path() + "/c/settings.ini";
    velktest::write_file(path_, kSample);
  }
  // size is what the call is told, so a test can ask for a cut, but it must not exceed the 256
  // places of buf. The text is read up to its null, so the call has to terminate even a cut value.
  std::string get(const char16_t* section, const char16_t* key, const char16_t* def = u"", DWORD size = 256,
                  DWORD* ret = nullptr, const char16_t* file = u"C:\\settings.ini") {
    WCHAR buf[256];
    DWORD n = GetPrivateProfileStringW(section, key, def, buf, size, file);
    if (ret) *ret = n;
    return to_utf8(buf);
  }
  std::string path_;
};

TEST_F(ProfileTest, ReadsValuesAsDocumented) {
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* def;
    const char* expected;
  } cases[] = {
      {u"General", u"Name", u"", "Capture One"},
      {u"GENERAL", u"name", u"", "Capture One"},  // case-insensitive; the first entry wins
      {u"General", u"Quoted", u"", "  spaced value  "},
      {u"General", u"Single", u"", "x"},
      {u"General", u"HalfQuote", u"", "\"open"},
      {u"General", u"Commented", u"def", "def"},
      {u"General", u"Empty", u"def", ""},
      {u"General", u"Inline", u"", "5 ; not a comment"},
      {u"General", u"Flag", u"def", ""},
      {u"General", u"Missing", u"fallback  ", "fallback"},  // trailing blanks of the default go
      {u"General", u"Missing", nullptr, ""},
      {u"Video", u"Width", u"", "1920"},  // blanks inside the brackets do not count
      {u"general", u"Late", u"", "found"},  // a repeated section is searched too
      {u"Nowhere", u"Name", u"d", "d"},
      {u"General", u"top", u"none", "none"},  // entries before any section belong to none
  };
  for (const Case& c : cases) {
    DWORD n = 0;
    EXPECT_EQ(get(c.section, c.key, c.def, 256, &n), c.expected) << to_utf8(c.section) << "/" << to_utf8(c.key);
    // The count is in UTF-16 units and strlen counts bytes; they agree because the expected values
    // are plain ASCII.
    EXPECT_EQ(n, strlen(c.expected));
  }
  // A missing file gives the default.
  DWORD n = 0;
  EXPECT_EQ(get(u"General", u"Name", u"dflt", 256, &n, u"C:\\absent.ini"), "dflt");
  // The count covers a default just as it does a value found in the file.
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(ProfileTest, TruncatesToTheBuffer) {
  DWORD n = 0;
  // Six places hold five characters and the null, and the count is what was stored, not the full
  // length of "Capture One".
  EXPECT_EQ(get(u"General", u"Name", u"", 6, &n), "Captu");
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(get(u"General", u"Missing", u"long default", 5, &n), "long");
  EXPECT_EQ(n, 4u);

  WCHAR buf[256];
  // Section names: "General", "Video" (repeats listed once).
  n = GetPrivateProfileStringW(nullptr, nullptr, u"", buf, 64, u"C:\\settings.ini");
  EXPECT_EQ(split_list(buf, n), (std::vector<std::string>{"General", "Video"}));
  // "General" and "Video" with a null each make 8 + 6 = 14; the repeated [general] adds nothing.
  EXPECT_EQ(n, 14u);
  // The list ends in two nulls: the last name's and the list's.
  EXPECT_EQ(buf[n - 1], 0);
  EXPECT_EQ(buf[n], 0);
  n = GetPrivateProfileSectionNamesW(buf, 64, u"C:\\settings.ini");
  EXPECT_EQ(n, 14u);
  // Cut lists end in two nulls and return size - 2.
  n = GetPrivateProfileSectionNamesW(buf, 11, u"C:\\settings.ini");
  EXPECT_EQ(n, 9u);
  // Of 11 places two are kept for the closing nulls, leaving nine: seven letters, a null and the
  // "V".
  EXPECT_EQ(split_list(buf, n), (std::vector<std::string>{"General", "V"}));
  EXPECT_EQ(buf[9], 0);
  EXPECT_EQ(buf[10], 0);

  // Keys of a section, repeated sections merged, comments left out.
  n = GetPrivateProfileStringW(u"general", nullptr, u"", buf, 256, u"C:\\settings.ini");
  std::vector<std::string> keys = split_list(buf, n);
  // Each key is listed once under its first spelling, so "name=second" does not appear. "Flag"
  // counts although it has no equals sign, and "Late" comes from the repeated section.
  EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Quoted", "Single", "HalfQuote", "Empty", "Count", "Negative",
                                            "Hex", "Mixed", "Word", "Inline", "Flag", "Late"}));
  // The same rule with eight places: six units hold "Name", its null and "Q".
  EXPECT_EQ(GetPrivateProfileStringW(u"general", nullptr, u"", buf, 8, u"C:\\settings.ini"), 6u);
  EXPECT_EQ(split_list(buf, 6), (std::vector<std::string>{"Name", "Q"}));
  EXPECT_EQ(GetPrivateProfileStringW(u"absent", nullptr, u"", buf, 8, u"C:\\settings.ini"), 0u);
  // The buffer still began with "Na" from the call before, so two zeros show that an empty list
  // was really written.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0);
  // With no buffer the result is 0, not the size that would be needed.
  EXPECT_EQ(GetPrivateProfileStringW(u"General", u"Name", u"", nullptr, 0, u"C:\\settings.ini"), 0u);

  n = GetPrivateProfileSectionW(u"Video", buf, 64, u"C:\\settings.ini");
  EXPECT_EQ(split_list(buf, n), (std::vector<std::string>{"Width=1920"}));
  // Ten characters of "Width=1920" and their null.
  EXPECT_EQ(n, 11u);
}

TEST_F(ProfileTest, ReadsIntegers) {
  // Reading stops at the first character that does not fit the number, so "12abc" gives 12 and the
  // inline text after 5 is ignored; 0x starts a hexadecimal value. The default serves only a
  // missing key or an empty value: "abc" gives 0, not 9.
  struct Case {
    const char16_t* key;
    INT def;
    INT expected;
  } cases[] = {
      {u"Count", 0, 42},  {u"Negative", 0, -7}, {u"Hex", 0, 31},      {u"Mixed", 0, 12},   {u"Word", 9, 0},
      {u"Missing", 9, 9}, {u"Empty", 9, 9},     {u"Inline", 0, 5},    {u"Quoted", 3, 0},
  };
  // The call returns an unsigned number, so the result is cast back for -7 to compare as negative.
  for (const Case& c : cases)
    EXPECT_EQ(INT(GetPrivateProfileIntW(u"General", c.key, c.def, u"C:\\settings.ini")), c.expected)
        << to_utf8(c.key);
  EXPECT_EQ(GetPrivateProfileIntA("video", "width", 0, "C:\\settings.ini"), 1920u);
  EXPECT_EQ(GetPrivateProfileIntW(u"Video", u"Width", 7, u"C:\\absent.ini"), 7u);
}

TEST_F(ProfileTest, WritingKeepsTheRestOfTheFile) {
  // A line that is not UTF-8 comes back byte for byte.
  velktest::write_file(path_,
                       "; head\r\n[A]\r\nx = 1\r\n  ; note on A\r\n\r\n[B]\r\nlatin=\xE9t\xE9\r\ny=2\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(u"a", u"X", u"10", u"C:\\settings.ini"));      // replace
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"z", u"new", u"C:\\settings.ini"));     // add to a section
  ASSERT_TRUE(WritePrivateProfileStringW(u"C", u"k", u"v", u"C:\\settings.ini"));       // new section
  ASSERT_TRUE(WritePrivateProfileStringW(u"B", u"Y", nullptr, u"C:\\settings.ini"));    // delete a key
  ASSERT_TRUE(WritePrivateProfileStringW(u"B", u"none", nullptr, u"C:\\settings.ini"));  // nothing to delete
  // A replaced line takes the caller's key spelling and loses its blanks: "x = 1" becomes "X=10",
  // while the header stays [A]. The new key goes after the section's last entry and before its
  // comment, and the new section goes to the end.
  EXPECT_EQ(velktest::read_file(path_),
            "; head\r\n[A]\r\nX=10\r\nz=new\r\n  ; note on A\r\n\r\n[B]\r\nlatin=\xE9t\xE9\r\n[C]\r\nk=v\r\n");
  // A null key removes the header with its entries. The blank line above [B] belongs to A and
  // stays.
  ASSERT_TRUE(WritePrivateProfileStringW(u"b", nullptr, nullptr, u"C:\\settings.ini"));  // delete a section
  EXPECT_EQ(velktest::read_file(path_), "; head\r\n[A]\r\nX=10\r\nz=new\r\n  ; note on A\r\n\r\n[C]\r\nk=v\r\n");
  EXPECT_EQ(get(u"A", u"x"), "10");

  // Files with LF line ends keep them.
  velktest::write_file(path_, "[A]\nx=1\n");
  ASSERT_TRUE(WritePrivateProfileStringA("A", "y", "2", "C:\\settings.ini"));
  // The added line takes the file's own line end, so no carriage return gets in.
  EXPECT_EQ(velktest::read_file(path_), "[A]\nx=1\ny=2\n");

  // Null section: only the all-null flush call succeeds.
  EXPECT_TRUE(WritePrivateProfileStringW(nullptr, nullptr, nullptr, u"C:\\settings.ini"));
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, u"k", u"v", u"C:\\settings.ini"));
}

TEST_F(ProfileTest, NewFilesAndBareNames) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"Timer", u"Start", u"caf\u00e9", u"C:\\new.ini"));
  // A new file starts without a byte order mark, in UTF-8 and with CRLF line ends.
  EXPECT_EQ(velktest::read_file(root_.path() + "/c/new.ini"), "[Timer]\r\nStart=caf\xC3\xA9\r\n");
  char nb[32];
  // The narrow call counts bytes: three letters and two bytes for the accented one make five.
  EXPECT_EQ(GetPrivateProfileStringA("timer", "start", "", nb, sizeof nb, "C:\\new.ini"), 5u);
  EXPECT_EQ(std::string(nb), "caf\xC3\xA9");
  // A cut never splits a character.
  EXPECT_EQ(GetPrivateProfileStringA("timer", "start", "", nb, 5, "C:\\new.ini"), 3u);
  // Five places leave room for four bytes, which would end halfway through the accented letter, so
  // the cut moves back to three.
  EXPECT_EQ(std::string(nb), "caf");

  // A name without a folder lives in the Windows folder.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", u"velk.ini"));
  EXPECT_EQ(velktest::read_file(root_.path() + "/c/Windows/velk.ini"), "[S]\r\nk=v\r\n");
  // Reading must resolve the bare name to the same folder as writing did.
  EXPECT_EQ(get(u"S", u"K", u"", 256, nullptr, u"velk.ini"), "v");

  // Deleting from a missing file creates nothing; a missing folder fails.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", nullptr, u"C:\\nofile.ini"));
  EXPECT_FALSE(velktest::file_exists(root_.path() + "/c/nofile.ini"));
  // Writing creates a missing file but not a missing folder, and the error names the path, not the
  // file.
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", u"C:\\nodir\\x.ini"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST_F(ProfileTest, Utf16AndUtf8BomFiles) {
  // UTF-16LE with BOM: "[Ü]\r\nkey=wert ä\r\n"
  std::u16string text = u"[\u00dc]\r\nKey = wert \u00e4\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    // Low byte first, whatever the host's byte order: U+00DC becomes DC 00.
    bytes += char(c & 0xFF);
    bytes += char(c >> 8);
  }
  velktest::write_file(path_, bytes);
  EXPECT_EQ(get(u"\u00dc", u"key"), "wert \xC3\xA4");
  ASSERT_TRUE(WritePrivateProfileStringW(u"\u00dc", u"more", u"\u4e2d", u"C:\\settings.ini"));
  // The added line must be in the file's own encoding, since UTF-8 bytes among the UTF-16 units
  // would garble what follows.
  std::u16string expect = text + u"more=\u4e2d\r\n";
  std::string want = "\xFF\xFE";
  for (char16_t c : expect) {
    want += char(c & 0xFF);
    want += char(c >> 8);
  }
  EXPECT_EQ(velktest::read_file(path_), want);

  velktest::write_file(path_, "\xEF\xBB\xBF[S]\r\nk=\xE2\x82\xAC\r\n");
  // The mark must be skipped on reading, or the first line would not be seen as the header [S];
  // the write below has to keep it.
  EXPECT_EQ(get(u"S", u"k"), "\xE2\x82\xAC");
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"x", u"C:\\settings.ini"));
  EXPECT_EQ(velktest::read_file(path_), "\xEF\xBB\xBF[S]\r\nk=x\r\n");
}

TEST_F(ProfileTest, WholeSections) {
  // The list needs two nulls at its end: one is written out and the literal's own terminator is
  // the other.
  ASSERT_TRUE(WritePrivateProfileSectionW(u"Video", u"A=1\0B=2\0", u"C:\\settings.ini"));
  WCHAR buf[64];
  DWORD n = GetPrivateProfileSectionW(u"video", buf, 64, u"C:\\settings.ini");
  EXPECT_EQ(split_list(buf, n), (std::vector<std::string>{"A=1", "B=2"}));
  // The given entries replace the section's old ones and are not merged with them.
  EXPECT_EQ(get(u"Video", u"Width", u"gone"), "gone");
  ASSERT_TRUE(WritePrivateProfileSectionA("Audio", "Rate=48000\0", "C:\\settings.ini"));
  EXPECT_EQ(GetPrivateProfileIntW(u"Audio", u"Rate", 0, u"C:\\settings.ini"), 48000u);
  EXPECT_EQ(get(u"General", u"Count"), "42");  // the rest stays
}

TEST_F(ProfileTest, WritersInTwoProcessesLoseNothing) {
  const int kPerWriter = 40;
  std::string exe = velktest::bin_dir() + "/velk_files_child";
  std::vector<pid_t> pids;
  for (const char* prefix : {"a", "b"}) {
    // argv points into these strings, so they must stay alive and unchanged until the spawn call
    // returns.
    std::vector<std::string> args = {exe, "profile", "C:\\shared.ini", "S", prefix, std::to_string(kPerWriter)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The argument list has no count, so a null pointer marks its end.
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    pids.push_back(pid);
  }
  // Waiting starts only after both children are running; waiting inside the loop above would make
  // them write one after the other and test nothing shared.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const char* prefix : {"a", "b"})
    for (int i = 0; i < kPerWriter; ++i) {
      std::u16string key = to_utf16(std::string(prefix) + std::to_string(i));
      // The default of -1 becomes the largest unsigned value, which no i matches, so a lost entry
      // shows even for number 0.
      EXPECT_EQ(GetPrivateProfileIntW(u"S", key.c_str(), -1, u"C:\\shared.ini"), UINT(i)) << to_utf8(key);
    }
}
