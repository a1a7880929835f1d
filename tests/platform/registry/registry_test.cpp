// The registry: values and names round-trip exactly through the hive files,
// the documented sizes and errors, enumeration, delete rules, handles, and
// several processes sharing one registry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "registry/hive.h"
#include "testing.h"
#include "velk_platform.h"
#include "windows.h"

// Drives the registry calls against hive files kept under a test root, and compares what comes
// back with what was put in. The usual path is to write through the API, check the answer served
// in process, then call reload() so that the next read has to parse the file. Other tests edit the
// file text directly, or start child processes and threads that change the same hives.
// DamagedHiveTest builds on RegistryTest by keeping an intact file text and its expected values,
// which it compares with what survives damage. The last test skips the API and feeds record text
// straight to the parser and serializer. Children get their environment through environ.
extern char** environ;

namespace {

using velktest::RootTest;

// Copies exactly n raw bytes, zeros included, so a value can be compared as a std::string whatever
// its type.
std::string bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
// Gives the UTF-16 units in memory order, two bytes each. A plain literal such as u"ab" gives 4
// bytes without a terminator; the cases that want one stored build a u16string with an explicit
// length, as in (u"ab\0", 3) for 6 bytes.
std::string wbytes(std::u16string_view s) { return bytes(s.data(), s.size() * sizeof(char16_t)); }
// The pointer belongs to s, so s must outlive the call it is passed to. For an empty string it is
// still not null, which is different from passing nullptr as data.
const BYTE* data_of(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

// Closes the key at the end of the scope.
struct KeyHolder {
  // Null means there is nothing to close. A test that closes the handle itself must set this back
  // to null, or the destructor closes it a second time.
  HKEY h = nullptr;
  KeyHolder() = default;
  // A copy would hold the same handle, and both destructors would close it.
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  ~KeyHolder() {
    if (h) RegCloseKey(h);
  }
  operator HKEY() const { return h; }
  // Returns the address of the inner handle, so that &k can be passed directly as the out
  // parameter of the open and create calls.
  HKEY* operator&() { return &h; }
};

// Starts the helper program without waiting, so several can run at once. Returns its pid, or -1 if
// it could not be started; each pid must later be reaped with waitpid.
pid_t spawn_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string path = REGISTRY_CHILD;
  argv.push_back(path.data());
  // The argument array needs mutable char pointers, so it points into this copy. The copy must not
  // change after the pointers are taken.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno, so anything other than 0 is a
  // failure.
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Returns the exit code, 128 plus the signal number if the child was killed (signal 9 gives 137),
// or -1 if there was no child to wait for. The helper's own codes are 0, 1 and 2, so a crash
// cannot pass for a failed comparison.
int wait_child(pid_t pid) {
  int status = 0;
  // The sign is tested first because waitpid(-1) would wait for whichever child ends next.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_child(const std::vector<std::string>& args) { return wait_child(spawn_child(args)); }

// Shared helpers for the tests that go through the public API. They use the root held in root_,
// and reload() points the runtime at that same root again.
class RegistryTest : public RootTest {
 protected:
  // Drops the in-process cache, so the next call reads the hive files.
  void reload() { VelkSetRuntimeRoot(root_.path().c_str()); }
  // For example, the stem "HKCU" gives <root>/registry/HKCU.reg, the file behind
  // HKEY_CURRENT_USER.
  std::string hive_file(const char* stem) const { return root_.path() + "/registry/" + stem + ".reg"; }

  void create(const char16_t* path, KeyHolder& k, HKEY parent = HKEY_CURRENT_USER) {
    // A failed ASSERT returns from this helper only. The calling test goes on with a null handle
    // in k, and its next call on k then fails too.
    ASSERT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  }
  // The whole value, or the error.
  LSTATUS query(HKEY k, const char16_t* name, DWORD& type, std::string& out) {
    // The first call passes no buffer and only learns the size; the second fetches the data. If
    // that first call fails, out keeps its old content.
    DWORD size = 0;
    LSTATUS s = RegQueryValueExW(k, name, nullptr, &type, nullptr, &size);
    if (s != ERROR_SUCCESS) return s;
    out.assign(size, '\0');
    s = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size);
    // The second call reports the size again, and the string is cut to that rather than to the
    // first answer.
    out.resize(size);
    return s;
  }
  // Lists the names by counting the index up until the call reports the end, so the result has the
  // registry's own order. Do not add or remove subkeys of k meanwhile, since that shifts the
  // indexes.
  std::vector<std::u16string> subkeys(HKEY k) {
    std::vector<std::u16string> names;
    WCHAR buf[256];
    for (DWORD i = 0;; ++i) {
      // The count goes in as capacity and comes out as length, so it must be set again each round.
      // 256 leaves room for a 255-unit name and its terminator.
      DWORD cch = 256;
      LSTATUS s = RegEnumKeyExW(k, i, buf, &cch, nullptr, nullptr, nullptr, nullptr);
      if (s != ERROR_SUCCESS) {
        // Any error other than the normal end of the list fails the test, so a broken enumeration
        // does not look like a short one.
        EXPECT_EQ(s, ERROR_NO_MORE_ITEMS);
        break;
      }
      // Builds the name from the reported length and not from the terminator, so a wrong length
      // shows up in the comparison.
      names.emplace_back(buf, cch);
    }
    return names;
  }
  // Works like subkeys(), with a larger buffer. The default value appears in the list as an empty
  // name.
  std::vector<std::u16string> value_names(HKEY k) {
    std::vector<std::u16string> names;
    std::vector<WCHAR> buf(1024);
    for (DWORD i = 0;; ++i) {
      DWORD cch = DWORD(buf.size());
      LSTATUS s = RegEnumValueW(k, i, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr);
      if (s != ERROR_SUCCESS) {
        EXPECT_EQ(s, ERROR_NO_MORE_ITEMS);
        break;
      }
      names.emplace_back(buf.data(), cch);
    }
    return names;
  }
};

// Stores every case first and reads them all back twice, so that a value damaged by a later write
// is noticed too.
TEST_F(RegistryTest, ValuesOfEveryTypeRoundTripExactly) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes += char(i);
  std::string big(65536, '\0');
  // The fixed seed gives the same 64 KiB of data in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (auto& c : big) c = char(rng());
  DWORD dw = 0xDEADBEEF;
  ULONGLONG qw = 0x0123456789ABCDEFull;
  // These units are hard to write as text: a percent sign, a newline, a backslash, surrogates
  // without their partner and an embedded zero. A conversion through strict UTF-8 would lose the
  // lone surrogates.
  std::u16string odd_text = {u'%', u' ', u'\n', u'\\', char16_t(0xD800), u'x', char16_t(0xDFFF), u'\u00e9', u'\0'};
  // Adds a proper surrogate pair, then text that itself looks like an escape and must come back as
  // those same characters.
  odd_text += u"\U0001F600%0041";
  // The data is raw bytes and need not suit the type. An odd-length REG_SZ, an unterminated string
  // and a type number with no name must all be kept as given.
  struct Case {
    DWORD type;
    std::string data;
  } cases[] = {
      {REG_SZ, wbytes(std::u16string(u"C:\\Program Files\\Velkora\\x.dll", 31))},
      {REG_SZ, wbytes(u"unterminated")},
      {REG_SZ, ""},
      {REG_SZ, "abcde"},  // odd length
      {REG_SZ, wbytes(odd_text)},
      {REG_EXPAND_SZ, wbytes(std::u16string(u"%SystemRoot%\\x", 15))},
      {REG_MULTI_SZ, wbytes(std::u16string(u"one\0two words\0\0", 16))},
      {REG_DWORD, bytes(&dw, 4)},
      {REG_QWORD, bytes(&qw, 8)},
      {REG_BINARY, all_bytes},
      {REG_BINARY, big},
      {REG_BINARY, ""},
      {REG_NONE, ""},
      {REG_NONE, "\x01\x02\x03"},
      {0x12345678, "any type"},
  };
  KeyHolder k;
  create(u"Software\\Types", k);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The names run va, vb, vc and so on, one for each case, and the reading loop builds them the
    // same way.
    std::u16string name = u"v" + std::u16string(1, char16_t(u'a' + i));
    ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, cases[i].type, data_of(cases[i].data), DWORD(cases[i].data.size())),
              ERROR_SUCCESS);
  }
  // Pass 0 reads before any reload. The reload at its end makes pass 1 take the same values from
  // the file.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      std::u16string name = u"v" + std::u16string(1, char16_t(u'a' + i));
      DWORD type = 0;
      std::string got;
      ASSERT_EQ(query(k, name.c_str(), type, got), ERROR_SUCCESS) << i;
      EXPECT_EQ(type, cases[i].type) << i;
      EXPECT_EQ(got, cases[i].data) << "case " << i << " pass " << pass;
    }
    // The handle k stays open across this call and must still lead to its key afterwards.
    reload();
  }
}

// Uses the same list for subkeys and values, since the file has to keep both kinds of name exact.
// The order of the list matters because the enumeration is compared with it directly.
TEST_F(RegistryTest, NamesRoundTripExactly) {
  std::vector<std::u16string> names = {
      u"with space", u"per%cent", u"%0041", u"caf\u00e9", u"\U0001F600", u"tab\tnew\nline", u"=eq", u"K 1 =",
      std::u16string(255, u'x')};
  // A high surrogate alone, and below it a low one alone. Neither is valid UTF-16 text, yet the
  // names have to survive the file.
  names.push_back({char16_t(0xD800), u'x'});
  names.push_back({u'y', char16_t(0xDC00)});
  names.push_back({char16_t(1), char16_t(0x7F), char16_t(0xFFFF)});
  std::vector<std::u16string> value_list = names;
  // A backslash is allowed in a value name only; in a key path it separates the levels, so it is
  // missing from the shared list.
  value_list.push_back(u"back\\slash");
  value_list.push_back(u"");
  {
    KeyHolder parent;
    create(u"Names", parent);
    for (auto& n : names) {
      KeyHolder k;
      create(n.c_str(), k, parent);
    }
    // Each value holds its own index, so two names mixed up by the file format would give a wrong
    // number and not just a wrong list.
    for (DWORD i = 0; i < value_list.size(); ++i)
      ASSERT_EQ(RegSetValueExW(parent, value_list[i].c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4),
                ERROR_SUCCESS);
  }
  reload();
  KeyHolder parent;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Names", 0, KEY_READ, &parent), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(parent), names);
  EXPECT_EQ(value_names(parent), value_list);
  for (DWORD i = 0; i < value_list.size(); ++i) {
    // 99 is no index of the 14-entry list, so a call that succeeds without writing to v is caught.
    DWORD v = 99, size = 4;
    ASSERT_EQ(RegQueryValueExW(parent, value_list[i].c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, i);
  }
}

// Checks the size protocol: size is the capacity on the way in and the needed or used byte count
// on the way out, so it is set again before each call that passes a buffer.
TEST_F(RegistryTest, QueryReportsSizesAndMissingItems) {
  KeyHolder k;
  create(u"Software\\Q", k);
  // Six letters and the terminator make 7 units, so sizeof text is 14 bytes, and that is the size
  // each query should report.
  const char16_t text[] = u"abcdef";
  ASSERT_EQ(RegSetValueExW(k, u"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"s", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(size, sizeof text);
  BYTE buf[64];
  // With room for 4 of the 14 bytes the call must fail, but still report the full size and the
  // type. type is cleared first to show that it is written again.
  size = 4;
  type = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"s", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(type, DWORD(REG_SZ));
  // A buffer of exactly the value's size is enough; no extra room is needed for a terminator.
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(k, u"s", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(memcmp(buf, text, sizeof text), 0);
  // With no outputs at all the call is a plain test that the value exists.
  EXPECT_EQ(RegQueryValueExW(k, u"s", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"s", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  // A buffer without a size is refused, because the call could not know how much it may write.
  EXPECT_EQ(RegQueryValueExW(k, u"s", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(k, u"missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // No default value until one is set; null and "" both name it.
  EXPECT_EQ(RegQueryValueExW(k, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k, u"", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof text);

  // Data pointers: none with a size is refused, none without one is an empty value.
  EXPECT_EQ(RegSetValueExW(k, u"e", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegSetValueExW(k, u"e", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  // Starts from a wrong size to prove that the call writes 0 for the empty value.
  size = 99;
  EXPECT_EQ(RegQueryValueExW(k, u"e", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);

  // Starts from a non-null handle to prove that a failed open clears it, so a caller cannot go on
  // with an old value.
  HKEY h = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nope", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Q\\Deeper", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

// Each case stores a value and reads it with the given flags, first for the size and then for the
// data. Strings must come back terminated even if they were stored without a terminator.
TEST_F(RegistryTest, GetValueFiltersTypesAndTerminatesStrings) {
  setenv("VELK_REG_TEST_VAR", "expanded", 1);
  DWORD dw = 42;
  ULONGLONG qw = 7;
  // The first two fields are stored; the others are the flags and the expected status, type and
  // bytes. A REG_MULTI_SZ "a" gains two zeros and becomes 6 bytes. RRF_RT_DWORD takes REG_BINARY
  // of 4 bytes, while 3 bytes are a mismatch. REG_EXPAND_SZ is expanded and reported as REG_SZ
  // unless RRF_NOEXPAND is given, and asking for RRF_RT_REG_EXPAND_SZ without that flag is an
  // error. Variable names match without case, and unknown ones stay in the text as they are.
  struct Case {
    DWORD type;
    std::string data;
    DWORD flags;
    LSTATUS status;
    DWORD out_type;
    std::string out;
  } cases[] = {
      {REG_SZ, wbytes(std::u16string(u"ab\0", 3)), RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ,
       wbytes(std::u16string(u"ab\0", 3))},
      {REG_SZ, wbytes(u"ab"), RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, wbytes(std::u16string(u"ab\0", 3))},
      {REG_SZ, "", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, wbytes(std::u16string(1, u'\0'))},
      {REG_MULTI_SZ, wbytes(std::u16string(u"a\0", 2)), RRF_RT_REG_MULTI_SZ, ERROR_SUCCESS, REG_MULTI_SZ,
       wbytes(std::u16string(u"a\0\0", 3))},
      {REG_MULTI_SZ, wbytes(u"a"), RRF_RT_ANY, ERROR_SUCCESS, REG_MULTI_SZ, wbytes(std::u16string(u"a\0\0", 3))},
      {REG_SZ, wbytes(u"ab"), RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, 0, ""},
      {REG_DWORD, bytes(&dw, 4), RRF_RT_REG_DWORD, ERROR_SUCCESS, REG_DWORD, bytes(&dw, 4)},
      {REG_DWORD, bytes(&dw, 4), RRF_RT_DWORD, ERROR_SUCCESS, REG_DWORD, bytes(&dw, 4)},
      {REG_DWORD, bytes(&dw, 2), RRF_RT_REG_DWORD, ERROR_DATATYPE_MISMATCH, 0, ""},
      {REG_DWORD, bytes(&dw, 4), RRF_RT_QWORD, ERROR_UNSUPPORTED_TYPE, 0, ""},
      {REG_BINARY, bytes(&dw, 4), RRF_RT_DWORD, ERROR_SUCCESS, REG_BINARY, bytes(&dw, 4)},
      {REG_BINARY, bytes(&dw, 3), RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0, ""},
      {REG_BINARY, "xyz", RRF_RT_REG_BINARY, ERROR_SUCCESS, REG_BINARY, "xyz"},
      {REG_QWORD, bytes(&qw, 8), RRF_RT_QWORD, ERROR_SUCCESS, REG_QWORD, bytes(&qw, 8)},
      {REG_NONE, "", RRF_RT_REG_NONE, ERROR_SUCCESS, REG_NONE, ""},
      {REG_NONE, "", RRF_RT_REG_SZ | RRF_RT_REG_BINARY, ERROR_UNSUPPORTED_TYPE, 0, ""},
      {REG_EXPAND_SZ, wbytes(std::u16string(u"%VELK_REG_TEST_VAR%\\x\0", 22)), RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ,
       wbytes(std::u16string(u"expanded\\x\0", 11))},
      {REG_EXPAND_SZ, wbytes(u"%velk_reg_test_var%"), RRF_RT_ANY, ERROR_SUCCESS, REG_SZ,
       wbytes(std::u16string(u"expanded\0", 9))},
      {REG_EXPAND_SZ, wbytes(u"%VELK_NO_SUCH_VAR%y%"), RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ,
       wbytes(std::u16string(u"%VELK_NO_SUCH_VAR%y%\0", 21))},
      {REG_EXPAND_SZ, wbytes(u"%VELK_REG_TEST_VAR%"), RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, ERROR_SUCCESS,
       REG_EXPAND_SZ, wbytes(std::u16string(u"%VELK_REG_TEST_VAR%\0", 20))},
      {REG_EXPAND_SZ, wbytes(u"x"), RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, 0, ""},
      {REG_EXPAND_SZ, wbytes(u"x"), RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND | RRF_RT_REG_SZ, ERROR_SUCCESS,
       REG_EXPAND_SZ, wbytes(std::u16string(u"x\0", 2))},
      {REG_SZ, wbytes(u"x"), 0, ERROR_INVALID_PARAMETER, 0, ""},
  };
  KeyHolder k;
  create(u"Software\\Get", k);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Every case overwrites the same value, so type and size must be replaced along with the data.
    ASSERT_EQ(RegSetValueExW(k, u"v", 0, c.type, data_of(c.data), DWORD(c.data.size())), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // The size query goes by path from the hive, and the data query below by open key with a null
    // subkey, so both ways of naming the key are covered.
    LSTATUS s = RegGetValueW(HKEY_CURRENT_USER, u"Software\\Get", u"v", c.flags, &type, nullptr, &size);
    ASSERT_EQ(s, c.status) << "case " << i;
    if (s != ERROR_SUCCESS) continue;
    EXPECT_EQ(size, c.out.size()) << i;
    // The buffer is 8 bytes larger than needed, so the call has to lower size to the real length;
    // the comparison would otherwise take in the filler.
    std::string buf(size + 8, '\x55');
    size = DWORD(buf.size());
    ASSERT_EQ(RegGetValueW(k, nullptr, u"v", c.flags, &type, buf.data(), &size), ERROR_SUCCESS) << i;
    EXPECT_EQ(type, c.out_type) << i;
    EXPECT_EQ(buf.substr(0, size), c.out) << i;
  }

  // A short buffer gets the size with the terminator; RRF_ZEROONFAILURE clears it.
  ASSERT_EQ(RegSetValueExW(k, u"t", 0, REG_SZ, data_of(wbytes(u"abc")), 6), ERROR_SUCCESS);
  char buf[6];
  // A known filler makes it visible that the failed call cleared the whole buffer.
  memset(buf, 'x', sizeof buf);
  DWORD size = sizeof buf;
  EXPECT_EQ(RegGetValueW(k, nullptr, u"t", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::string(buf, 6), std::string(6, '\0'));
  EXPECT_EQ(RegGetValueW(k, nullptr, u"t", RRF_RT_REG_SZ, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegGetValueW(k, u"Nope", u"t", RRF_RT_ANY, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegGetValueW(k, nullptr, u"nope", RRF_RT_ANY, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  unsetenv("VELK_REG_TEST_VAR");
}

// The names are added in an order that is neither alphabetical nor by length, so a sorted listing
// would fail.
TEST_F(RegistryTest, EnumerationFollowsCreationOrder) {
  KeyHolder k;
  create(u"Software\\Enum", k);
  for (const char16_t* n : {u"beta", u"Alpha", u"c"}) {
    KeyHolder sub;
    create(n, sub, k);
  }
  DWORD one = 1;
  const BYTE blob[10] = {};
  ASSERT_EQ(RegSetValueExW(k, u"zz", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"longer name", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"a", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(k), (std::vector<std::u16string>{u"beta", u"Alpha", u"c"}));
  EXPECT_EQ(value_names(k), (std::vector<std::u16string>{u"zz", u"longer name", u"a"}));

  // The name needs room for its terminator.
  WCHAR name[8];
  // "Alpha" has 5 letters and needs 6 units with its terminator, so 5 must fail and 6 must do.
  DWORD cch = 5;
  EXPECT_EQ(RegEnumKeyExW(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 6;
  FILETIME ft{};
  EXPECT_EQ(RegEnumKeyExW(k, 1, name, &cch, nullptr, nullptr, nullptr, &ft), ERROR_SUCCESS);
  EXPECT_EQ(cch, 5u);
  EXPECT_EQ(std::u16string(name), u"Alpha");
  // A FILETIME counts 100 ns steps since 1601, so the upper half of any present-day time is not
  // zero. A time that was never filled in would leave it at 0.
  EXPECT_GT(ft.dwHighDateTime, 0u);
  // The older call takes the capacity by value: 2 units are just enough for "c" and its
  // terminator.
  EXPECT_EQ(RegEnumKeyW(k, 2, name, 2), ERROR_SUCCESS);
  EXPECT_EQ(RegEnumKeyW(k, 3, name, 8), ERROR_NO_MORE_ITEMS);

  DWORD type = 0, size = 4;
  BYTE data[16];
  // "longer name" needs 12 units, so 8 is too short for the name. The next call gives the name
  // room and leaves only the 4-byte data buffer too small, which is when the data size of 10 is
  // checked.
  cch = 8;
  EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, &type, data, &size), ERROR_MORE_DATA);
  cch = 20;
  WCHAR vname[20];
  EXPECT_EQ(RegEnumValueW(k, 1, vname, &cch, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  // Both counts were overwritten by the call before and must hold the capacities again.
  cch = 20;
  size = sizeof data;
  EXPECT_EQ(RegEnumValueW(k, 1, vname, &cch, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(cch, 11u);
  cch = 20;
  EXPECT_EQ(RegEnumValueW(k, 3, vname, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  // The maxima are taken over all entries and leave out terminators: 5 for "Alpha", 11 for "longer
  // name", and 10 bytes for the blob.
  DWORD subs = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
  EXPECT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subs, &max_sub, nullptr, &values, &max_name, &max_data,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subs, 3u);
  EXPECT_EQ(max_sub, 5u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(max_name, 11u);
  EXPECT_EQ(max_data, 10u);

  // Removing items closes the gap; the order of the rest stays.
  ASSERT_EQ(RegDeleteKeyW(k, u"beta"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(k, u"longer name"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, u"longer name"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(subkeys(k), (std::vector<std::u16string>{u"Alpha", u"c"}));
  EXPECT_EQ(value_names(k), (std::vector<std::u16string>{u"zz", u"a"}));
}

// Goes from the refusals to the allowed deletions, and each step relies on what the one before
// left. Software\Del can only go once Child is gone, and Child only once Grandchild is gone.
TEST_F(RegistryTest, DeleteRules) {
  {
    KeyHolder k;
    create(u"Software\\Del\\Child\\Grandchild", k);
    DWORD v = 5;
    ASSERT_EQ(RegSetValueExW(k, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  }
  // The plain delete refuses a key that still has subkeys; only the tree call removes those.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Del"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Del\\Nope"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);  // the hive itself
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Nope"), ERROR_FILE_NOT_FOUND);

  // A key deleted under an open handle reports it.
  KeyHolder child;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Del\\Child", 0, KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(child, u"Grandchild"), ERROR_SUCCESS);
  // An empty subkey names the key behind the handle itself. The handle stays open, and the calls
  // below show what it answers from then on.
  EXPECT_EQ(RegDeleteKeyW(child, u""), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(child, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExW(child, u"v", 0, REG_NONE, nullptr, 0), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Del"), ERROR_SUCCESS);

  // The tree call removes everything below; with no subkey it empties the key.
  {
    KeyHolder a, b;
    create(u"Software\\Tree\\A\\B\\C", a);
    create(u"Software\\Tree\\A\\D", b);
    DWORD v = 1;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Tree", u"v", REG_DWORD, &v, 4), ERROR_SUCCESS);
  }
  KeyHolder tree;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tree", 0, KEY_ALL_ACCESS, &tree), ERROR_SUCCESS);
  // Takes B together with C. D still lies under A, so A must remain in the list.
  EXPECT_EQ(RegDeleteTreeW(tree, u"A\\B"), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(tree), std::vector<std::u16string>{u"A"});
  // A null subkey removes the subkeys and values but keeps the key itself, which is why the open
  // below still succeeds.
  EXPECT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(subkeys(tree).empty());
  EXPECT_TRUE(value_names(tree).empty());
  KeyHolder again;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tree", 0, KEY_READ, &again), ERROR_SUCCESS);
  // After the reload the answer comes from the file, so the deletion must have been recorded there
  // and not only in memory.
  reload();
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tree\\A", 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
}

// Creates a key and a value, reaches them again in other spellings, and checks that the listings
// still show the first one.
TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
  KeyHolder k;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Velkora\\AVI Multiplexer", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, DWORD(REG_CREATED_NEW_KEY));
  KeyHolder same;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\velkora\\avi multiplexer", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &same, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, DWORD(REG_OPENED_EXISTING_KEY));
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExW(k, u"Volume", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  v = 2;
  // Writes through the second handle and the other spelling. It must change the existing value to
  // 2 and not add another, which the single listed name and the later read confirm.
  ASSERT_EQ(RegSetValueExW(same, u"VOLUME", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(value_names(k), std::vector<std::u16string>{u"Volume"});
  DWORD got = 0, size = 4;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"software\\VELKORA\\Avi Multiplexer", u"volume", RRF_RT_REG_DWORD,
                         nullptr, &got, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(got, 2u);
  KeyHolder sw;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software", 0, KEY_READ, &sw), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(sw), std::vector<std::u16string>{u"Velkora"});
  // A second top-level "SOFTWARE" would show up here if the path had been matched by exact
  // spelling.
  EXPECT_EQ(subkeys(HKEY_CURRENT_USER), std::vector<std::u16string>{u"Software"});
}

TEST_F(RegistryTest, CreateMakesIntermediateKeysAndChecksPaths) {
  KeyHolder k;
  DWORD disp = 0;
  // One call creates A, B and C. The single backslash at the end is accepted and adds no empty
  // level.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"A\\B\\C\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, DWORD(REG_CREATED_NEW_KEY));
  KeyHolder b;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A\\B", 0, KEY_ALL_ACCESS, &b), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(b), std::vector<std::u16string>{u"C"});
  // Relative to an open key, and through the old calls.
  KeyHolder d;
  ASSERT_EQ(RegCreateKeyW(b, u"D", &d), ERROR_SUCCESS);
  KeyHolder d2;
  ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"A\\B\\D", &d2), ERROR_SUCCESS);
  // Opening with a null subkey gives back the same handle and not a new one. self must therefore
  // not be closed, as that would close b's handle.
  HKEY self = nullptr;
  EXPECT_EQ(RegOpenKeyW(b, nullptr, &self), ERROR_SUCCESS);
  EXPECT_EQ(self, b.h);
  EXPECT_EQ(RegCreateKeyW(HKEY_USERS, u"", &self), ERROR_SUCCESS);
  EXPECT_EQ(self, HKEY_USERS);

  // Three paths that must be refused: one starting with a separator, one with an empty level in
  // the middle, and a name of 256 units, one above the longest used elsewhere.
  struct Bad {
    std::u16string path;
    LSTATUS status;
  } bad[] = {
      {u"\\Lead", ERROR_BAD_PATHNAME},
      {u"A\\\\B", ERROR_BAD_PATHNAME},
      {std::u16string(256, u'n'), ERROR_INVALID_PARAMETER},
  };
  for (auto& c : bad) {
    // A non-null start value shows that the failed create clears the handle.
    HKEY h = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              c.status);
    EXPECT_EQ(h, nullptr);
  }
  // The refused paths must leave nothing behind, not even the keys before the bad part.
  EXPECT_EQ(subkeys(HKEY_LOCAL_MACHINE), std::vector<std::u16string>{u"A"});
}

TEST_F(RegistryTest, HandlesAreCheckedAndCarryTheirAccess) {
  KeyHolder closed;
  create(u"Software\\H", closed);
  // Keeps the raw value after the close, to show that a closed handle is recognised and not
  // followed.
  HKEY stale = closed.h;
  ASSERT_EQ(RegCloseKey(closed.h), ERROR_SUCCESS);
  // Stops the holder from closing the handle again at the end of the test.
  closed.h = nullptr;
  EXPECT_EQ(RegCloseKey(stale), ERROR_INVALID_HANDLE);

  DWORD size = 4, v = 0;
  WCHAR name[32];
  // Four kinds of bad handle: null, a number that was never given out, all bits set, and one
  // already closed. Each call must report ERROR_INVALID_HANDLE for all of them before it acts on
  // its other arguments.
  for (HKEY bad : {HKEY(nullptr), reinterpret_cast<HKEY>(0x1234), reinterpret_cast<HKEY>(-1), stale}) {
    HKEY out = nullptr;
    DWORD cch = 32;
    EXPECT_EQ(RegOpenKeyExW(bad, u"x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCreateKeyExW(bad, u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExW(bad, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(bad, u"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegGetValueW(bad, nullptr, u"v", RRF_RT_ANY, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteValueW(bad, u"v"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyW(bad, u"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteTreeW(bad, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumKeyExW(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumValueW(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryInfoKeyW(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetKeyValueW(bad, u"x", u"v", REG_DWORD, &v, 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
  }
  // Predefined keys are never closed.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  // Still works after the close above, and also leaves the value v that the access checks below
  // read.
  EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\H", u"v", REG_DWORD, &v, 4), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);

  // Two handles to the same key with different rights. The rights belong to the handle, so each
  // refuses what the other allows.
  KeyHolder ro, wo;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\H", 0, KEY_READ, &ro), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\H", 0, KEY_WRITE, &wo), ERROR_SUCCESS);
  HKEY out = nullptr;
  EXPECT_EQ(RegSetValueExW(ro, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(ro, u"new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExW(wo, u"v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExW(ro, u"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(wo, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  KeyHolder generic;
  // The generic right must be translated into the registry's own read rights; compared bit by bit
  // with them it would grant nothing.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\H", 0, 0x80000000 /* GENERIC_READ */, &generic),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(generic, u"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
}

// The value is written to one hive and looked up in the other three, then under a different root.
TEST_F(RegistryTest, HivesAndRootsAreSeparate) {
  DWORD v = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\X", u"v", REG_DWORD, &v, 4), ERROR_SUCCESS);
  DWORD size = 4;
  for (HKEY other : {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_USERS})
    EXPECT_EQ(RegGetValueW(other, u"Software\\X", u"v", RRF_RT_ANY, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  {
    // While this object lives, the calls work on its empty root, so the value must not be found. A
    // cache kept from the first root would still return it.
    velktest::TempRoot other;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\X", u"v", RRF_RT_ANY, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
  }
  // Points the runtime back at this test's root, where the value must still be on disk.
  reload();
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\X", u"v", RRF_RT_ANY, nullptr, nullptr, &size), ERROR_SUCCESS);
}

// Has child processes change the hive and reads here without reload(), so the cache must find out
// about the new content by itself.
TEST_F(RegistryTest, ChangesOfOtherProcessesAreSeen) {
  DWORD v = 0, size = 4;
  // From the second round on, this process already holds the previous number, so a stale cache
  // would return for example 1000 when 1001 is expected.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(run_child({"set", "Software\\Shared", "counter", std::to_string(1000 + i)}), 0);
    size = 4;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Shared", u"counter", RRF_RT_REG_DWORD, nullptr, &v, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, DWORD(1000 + i));
  }
  v = 77;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Shared", u"counter", REG_DWORD, &v, 4), ERROR_SUCCESS);
  EXPECT_EQ(run_child({"expect", "Software\\Shared", "counter", "77"}), 0);
  // Shows that the helper does report a mismatch, so the success just above means something.
  EXPECT_EQ(run_child({"expect", "Software\\Shared", "counter", "78"}), 1);
  // A removal by another process reaches an open handle here.
  KeyHolder k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
  // The last two arguments are only fillers, because the helper insists on four arguments for
  // every command.
  ASSERT_EQ(run_child({"delete", "Software\\Shared", "-", "0"}), 0);
  EXPECT_EQ(RegQueryValueExW(k, u"counter", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  KeyHolder sw;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &sw), ERROR_SUCCESS);
  EXPECT_TRUE(subkeys(sw).empty());
}

// Builds a file that differs from the cached one only in content. Size, inode and times all match,
// so comparing file status alone would keep serving the old value.
TEST_F(RegistryTest, CacheNoticesANewSnapshotWithTheSameSizeAndTime) {
  DWORD v = 1, got = 0, size = 4;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\C", u"v", REG_DWORD, &v, 4), ERROR_SUCCESS);
  // The file text while v is still 1. It is altered and put back later, over the newer file.
  std::string first = velktest::read_file(hive_file("HKCU"));
  v = 2;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\C", u"v", REG_DWORD, &v, 4), ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(stat(hive_file("HKCU").c_str(), &st), 0);
  // The padding needs a '#' and a newline, so the file must have grown by more than those 2 bytes.
  ASSERT_GT(size_t(st.st_size), first.size() + 2);
  // Another snapshot holding the first value, with its own nonce, padded to
  // the same size, in place (same inode) and with the same time.
  size_t nonce = first.find(' ', first.find(' ') + 1) + 1;
  first[nonce] = first[nonce] == '0' ? '1' : '0';
  // Brings the text to exactly the current size. If it were 100 bytes and the file 130, this would
  // add '#', 28 dashes and a newline, which is 30.
  first += "#" + std::string(size_t(st.st_size) - first.size() - 2, '-') + "\n";
  velktest::write_file(hive_file("HKCU"), first);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Writing the file changed its modification time, so the saved times are put back before the
  // read.
  ASSERT_EQ(utimensat(AT_FDCWD, hive_file("HKCU").c_str(), times, 0), 0);
  struct stat now;
  ASSERT_EQ(stat(hive_file("HKCU").c_str(), &now), 0);
  ASSERT_EQ(now.st_ino, st.st_ino);
  ASSERT_EQ(now.st_size, st.st_size);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\C", u"v", RRF_RT_REG_DWORD, nullptr, &got, &size),
            ERROR_SUCCESS);
  // The cache last held 2, so reading 1 proves that the replaced content was loaded.
  EXPECT_EQ(got, 1u);
}

TEST_F(RegistryTest, RepeatedChangesKeepTheFileSmall) {
  KeyHolder k;
  create(u"Software\\Velkora\\AVI Multiplexer", k);
  std::string data(40, 'x');
  for (int i = 0; i < 3000; ++i) {
    // Changes one byte per round, moving through the 40 positions, so that successive writes carry
    // different data.
    data[i % data.size()] = char('a' + i % 26);
    ASSERT_EQ(RegSetValueExW(k, u"Options", 0, REG_BINARY, data_of(data), DWORD(data.size())), ERROR_SUCCESS);
  }
  // Appended changes are folded into a fresh snapshot now and then.
  EXPECT_LT(velktest::read_file(hive_file("HKCU")).size(), 200000u);
  reload();
  DWORD type = 0;
  std::string got;
  ASSERT_EQ(query(k, u"Options", type, got), ERROR_SUCCESS);
  EXPECT_EQ(got, data);
}

// Adds an incomplete line by hand and checks three things: it creates no key, the complete changes
// before it survive, and a later write is not spoiled by it.
TEST_F(RegistryTest, AChangeCutShortIsDroppedWhole) {
  DWORD v = 1, size = 4;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\A", u"v", REG_DWORD, &v, 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\A", u"w", REG_DWORD, &v, 4), ERROR_SUCCESS);
  // As left by a writer that died half way through a line.
  std::string text = velktest::read_file(hive_file("HKCU"));
  // There is no newline at the end, and that is what marks the line as unfinished.
  velktest::write_file(hive_file("HKCU"), text + "N 1 \\Software\\Partial");
  reload();
  KeyHolder k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Partial", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\A", u"w", RRF_RT_ANY, nullptr, nullptr, &size), ERROR_SUCCESS);
  v = 3;
  // Writes after the broken line. If the new record were simply joined onto it, both would be
  // unreadable.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\B", u"v", REG_DWORD, &v, 4), ERROR_SUCCESS);
  // A new process has no cache, so it has to find the value in the file.
  EXPECT_EQ(run_child({"expect", "Software\\B", "v", "3"}), 0);
  reload();
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Partial", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  DWORD got = 0;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\B", u"v", RRF_RT_REG_DWORD, nullptr, &got, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(got, 3u);
}

// Two children and this process write to one key at once, each with its own name prefix.
// Afterwards every single value must be there, so a lost write shows up by name.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  const int n = 120;
  KeyHolder k;
  create(u"Software\\Busy", k);
  pid_t child[2] = {spawn_child({"fill", "Software\\Busy", "a", std::to_string(n)}),
                    spawn_child({"fill", "Software\\Busy", "b", std::to_string(n)})};
  // -1 means the child has not been reaped yet. The real code replaces it once, and waitpid is not
  // called for that child again.
  int status[2] = {-1, -1};
  // This process writes too, for as long as either child runs.
  DWORD written = 0;
  // Polls without blocking and looks at both children on every call, so each exit is collected as
  // soon as it is seen.
  auto running = [&] {
    bool any = false;
    for (int c = 0; c < 2; ++c) {
      int st = 0;
      if (status[c] < 0 && waitpid(child[c], &st, WNOHANG) == child[c]) status[c] = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
      any = any || status[c] < 0;
    }
    return any;
  };
  std::string blob(1024, 'p');
  // Writes at least n values, then goes on until both children have ended. running() is not called
  // during the first n rounds, so early exits are collected only after that.
  while (written < DWORD(n) || running()) {
    std::u16string name = u"p" + velk::to_utf16(std::to_string(written));
    ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&written), 4), ERROR_SUCCESS);
    // Changes the blob each time, so the rewrites carry new data while the children are writing.
    blob[0] = char(written);
    ASSERT_EQ(RegSetValueExW(k, u"pblob", 0, REG_BINARY, data_of(blob), DWORD(blob.size())), ERROR_SUCCESS);
    ++written;
  }
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 0);
  DWORD values = 0, subs = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subs, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                             nullptr),
            ERROR_SUCCESS);
  // Each writer leaves its numbered values and one blob. The children add 120 each, so the total
  // is 240, plus written, plus 3 blobs.
  EXPECT_EQ(values, DWORD(2 * n) + written + 3);
  // A child adds a subkey for every fifth index from 0, which is 24 of 120, so both together make
  // 48.
  EXPECT_EQ(subs, DWORD(2 * n / 5));
  for (auto [prefix, count] : {std::pair{"a", DWORD(n)}, std::pair{"b", DWORD(n)}, std::pair{"p", written}})
    for (DWORD i = 0; i < count; ++i) {
      DWORD v = 0xFFFF, size = 4;
      std::u16string name = velk::to_utf16(prefix + std::to_string(i));
      ASSERT_EQ(RegQueryValueExW(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                ERROR_SUCCESS)
          << prefix << i;
      EXPECT_EQ(v, i);
    }
}

// Each thread creates, writes, reads back and closes its own keys. They meet only in the shared
// parent, where a lost key would lower the final count.
TEST_F(RegistryTest, ThreadsShareTheRegistry) {
  constexpr int kThreads = 4, kKeys = 40;
  std::vector<std::thread> threads;
  // The threads only count their failures; the check is made on the main thread after the joins.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (DWORD i = 0; i < DWORD(kKeys); ++i) {
        // Thread t uses the numbers from t * 40 to t * 40 + 39, so no two threads touch the same
        // key and the total is 160.
        std::u16string key = u"Software\\Threads\\T" + velk::to_utf16(std::to_string(t * kKeys + int(i)));
        HKEY k = nullptr;
        DWORD got = 0, size = 4;
        // Success is 0, so the chain stops at the first call that fails and counts as one failure.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ||
            RegSetValueExW(k, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4) ||
            RegGetValueW(HKEY_CURRENT_USER, key.c_str(), u"v", RRF_RT_REG_DWORD, nullptr, &got, &size) || got != i ||
            RegCloseKey(k))
          ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  KeyHolder k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Threads", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(k).size(), size_t(kThreads * kKeys));
}

// A hive with a few keys and values, and its file text.
class DamagedHiveTest : public RegistryTest {
 protected:
  void SetUp() override {
    for (DWORD i = 0; i < 6; ++i) {
      std::u16string key = u"Software\\K" + velk::to_utf16(std::to_string(i));
      // Lengths run 5, 8, 11 up to 20, and each key has its own letter, so data ending up under
      // the wrong key would be noticed.
      std::string data(5 + i * 3, char('a' + i));
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), u"bin", REG_BINARY, data.data(), DWORD(data.size())),
                ERROR_SUCCESS);
      std::u16string text = u"text value " + velk::to_utf16(std::to_string(i));
      // The size counts the terminator too, at two bytes per unit, and the expected bytes below
      // include it in the same way.
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), u"str", REG_SZ, text.c_str(),
                                DWORD((text.size() + 1) * 2)),
                ERROR_SUCCESS);
      expected_[{i, u"bin"}] = data;
      expected_[{i, u"str"}] = wbytes(std::u16string(text.c_str(), text.size() + 1));
    }
    // Taken after the last write, so it holds all twelve values. Tests build their damaged
    // versions from this copy and never from the current file.
    good_ = velktest::read_file(hive_file("HKCU"));
    ASSERT_FALSE(good_.empty());
  }
  // Every value still readable must hold exactly what was written.
  void check_survivors() {
    // A missing key or value is accepted, since damage may remove it. What is not accepted is a
    // value that reads successfully with other bytes.
    for (auto& [id, data] : expected_) {
      std::u16string key = u"Software\\K" + velk::to_utf16(std::to_string(id.first));
      KeyHolder k;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
      DWORD type = 0;
      std::string got;
      if (query(k, id.second.c_str(), type, got) == ERROR_SUCCESS) {
        EXPECT_EQ(got, data);
      }
    }
    // The hive is still usable.
    DWORD v = 9, got = 0, size = 4;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"After", u"v", REG_DWORD, &v, 4), ERROR_SUCCESS);
    // Forces the new value to be read from the file, so the write must have left the damaged hive
    // in a readable state. It also means the file has changed by the time this returns.
    reload();
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"After", u"v", RRF_RT_REG_DWORD, nullptr, &got, &size), ERROR_SUCCESS);
    EXPECT_EQ(got, 9u);
  }
  std::string good_;
  // Maps the key number and value name to the exact bytes written, for example {2, u"bin"} to 11
  // times 'c'.
  std::map<std::pair<DWORD, std::u16string>, std::string> expected_;
};

// Puts each text in place of the hive and reloads. Nothing has to be recovered from it; the calls
// must return, surviving values must be exact, and new writes must work.
TEST_F(DamagedHiveTest, CorruptFilesAreReadSafely) {
  std::string garbage;
  std::mt19937 rng(3);
  for (int i = 0; i < 4096; ++i) garbage += char(rng());
  // One path with 5000 levels and a value at the bottom. Code that goes one call deeper per level
  // would be put under strain here.
  std::string deep = "velk-registry 1 0\nK 0 ";
  for (int i = 0; i < 5000; ++i) deep += "\\d";
  deep += "\nV 4 4 =v x01000000\n";
  // Covers an empty file, random bytes, a header alone, records without a header, records with bad
  // numbers, sizes, data or paths, the deep path, good text split by garbage, and a file of zeros
  // only.
  const std::string cases[] = {
      "",
      garbage,
      "velk-registry 1 0\n",
      "V 4 4 =orphan x01000000\nK 0 \\A\n",
      "velk-registry 1 0\nK 0 \\A\nV 4 4 =v x0100\nV 4 2 =w x0100\nV x 4 =v x01000000\nV 4 4 =v q01000000\n",
      "velk-registry 1 0\nK zz \\A\nV 4 4 =lost x01000000\nK 0 \\B\\\\C\nK 0 A\nK 0 \\%zz\n",
      "velk-registry 1 0\nK 0 \\A\nV 1 4 =s s%00\nV 1 99999999999999999999 =s s\n",
      deep,
      good_.substr(0, good_.size() / 2) + garbage + good_.substr(good_.size() / 2),
      std::string(good_.size(), '\0'),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    velktest::write_file(hive_file("HKCU"), cases[i]);
    reload();
    check_survivors();
    DWORD subs = 0;
    // Queries the top of the hive as well, since the survivors are looked up only by their full
    // paths.
    EXPECT_EQ(RegQueryInfoKeyW(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &subs, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
  }
}

// Cuts the good text at every seventh byte from 0 on, so the cuts fall inside lines as well as
// near their ends. A value cut in the middle must vanish and not come back shortened.
TEST_F(DamagedHiveTest, TruncatedFilesKeepOnlyWholeValues) {
  for (size_t len = 0; len < good_.size(); len += 7) {
    SCOPED_TRACE(len);
    // Must be written afresh each round, because check_survivors() adds its own key to the file.
    velktest::write_file(hive_file("HKCU"), good_.substr(0, len));
    reload();
    check_survivors();
  }
}

// Needs no fixture, because the parser and the serializer work on text and trees in memory. The
// fixed seed makes every run use the same input.
TEST(RegistryFileFormat, ParserSurvivesRandomInputAndTreesRoundTrip) {
  std::mt19937 rng(11);
  // Gives a number from 0 to n - 1, so n must not be 0.
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  // Mostly characters that the record lines are made of, so random text gets further into the
  // parser than pure noise would.
  const char alphabet[] = "KV x s=%\\ \n0123456789abcdef";
  for (int iter = 0; iter < 300; ++iter) {
    std::string text;
    size_t n = pick(400);
    // Odd rounds use arbitrary bytes and even rounds the alphabet. The - 1 leaves out the
    // literal's terminator.
    for (size_t i = 0; i < n; ++i) text += iter % 2 ? char(rng()) : alphabet[pick(sizeof alphabet - 1)];
    velk::reg::Key root;
    // The result is not examined; the call only has to return for each input.
    velk::reg::apply_records(text, root);
  }
  // A random tree written and read back is the same tree.
  auto random_name = [&] {
    std::u16string s;
    size_t n = 1 + pick(6);
    // About two units in three are lowercase letters. The others are any 16-bit value, which
    // brings in zeros, control characters and lone surrogates.
    for (size_t i = 0; i < n; ++i) s += char16_t(pick(3) ? u'a' + pick(26) : rng() & 0xFFFF);
    return s;
  };
  std::function<void(velk::reg::Key&, int)> grow = [&](velk::reg::Key& k, int depth) {
    for (size_t i = pick(4); i > 0; --i) {
      auto v = std::make_unique<velk::reg::Value>();
      // One value in five gets the empty name, so the default value occurs often.
      v->name = pick(5) ? random_name() : u"";
      v->type = DWORD(pick(12));
      for (size_t b = pick(20); b > 0; --b) v->data += char(rng());
      // Names must be unique within a key, so a repeated one, most often the empty name, is
      // dropped.
      if (!k.values.find(v->name)) k.values.add(std::move(v));
    }
    // Each key gets up to 3 subkeys, and those at depth 4 get none, which keeps the tree finite.
    for (size_t i = depth < 4 ? pick(4) : 0; i > 0; --i) {
      auto sub = std::make_unique<velk::reg::Key>();
      sub->name = random_name();
      // A backslash in a key name would be read back as a path separator and split the key in two.
      // Value names keep theirs.
      std::replace(sub->name.begin(), sub->name.end(), u'\\', u'/');
      sub->written = rng();
      if (k.subkeys.find(sub->name)) continue;
      // The key is added first and then filled through what add() returns, because sub is empty
      // after the move.
      grow(*k.subkeys.add(std::move(sub)), depth + 1);
    }
  };
  for (int iter = 0; iter < 50; ++iter) {
    velk::reg::Key a;
    grow(a, 0);
    std::string text = velk::reg::serialize(a, "n");
    velk::reg::Key b;
    velk::reg::apply_records(text, b);
    // Compares the two texts and not the trees, which covers everything that serialize() writes,
    // order included. Both calls pass the same "n", so only the trees can make a difference.
    EXPECT_EQ(velk::reg::serialize(b, "n"), text);
  }
}

}  // namespace
