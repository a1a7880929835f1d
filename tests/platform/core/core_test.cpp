// Runtime root, path mapping, handle table and UTF conversion.
#include <gtest/gtest.h>

#include "core/kobject.h"
#include "core/root.h"
#include "core/text.h"
#include "testing.h"
#include "velk_platform.h"
#include "windows.h"

using velktest::RootTest;

// Checks the platform layer's basic services against a root directory supplied by the RootTest
// fixture. Paths go through both the string function and the buffer-based call, text is converted
// in both directions, and a small kernel object records when its last handle goes away.
class CoreTest : public RootTest {};

TEST_F(CoreTest, WindowsPathsLandUnderTheRoot) {
  const std::string r = root_.path();
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"C:\\DebugLog\\x.txt", r + "/c/DebugLog/x.txt"},
      {"c:/DebugLog/x.txt", r + "/c/DebugLog/x.txt"},
      {"D:\\a\\\\b", r + "/d/a//b"},
      {"\\\\server\\share\\f", r + "/unc/server/share/f"},
      {"/tmp/plain", "/tmp/plain"},
      {"rel\\dir\\f.ini", "rel/dir/f.ini"},
  };
  for (auto& c : cases) EXPECT_EQ(velk::map_path(c.in), c.out) << c.in;
  char buf[512];
  // The same mapping through the UTF-16 entry point, which fills a caller's buffer.
  VelkMapPath(u"C:\\DebugLog\\x", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), r + "/c/DebugLog/x");
}

TEST_F(CoreTest, Utf16RoundTripsThroughUtf8) {
  std::u16string s = u"caf\u00e9 \U0001F600 \u4e2d";
  EXPECT_EQ(velk::to_utf16(velk::to_utf8(s)), s);
  EXPECT_EQ(velk::to_utf8(u"abc"), "abc");
  // A lone surrogate and a truncated sequence become U+FFFD.
  EXPECT_EQ(velk::to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // The two bytes left of the cut three-byte sequence are replaced one by one, hence two
  // replacement characters and not one.
  EXPECT_EQ(velk::to_utf16(std::string_view("a\xE2\x82", 3)), u"a\uFFFD\uFFFD");
}

namespace {
struct Probe : velk::KObject {
  int* closed;
  explicit Probe(int* c) : closed(c) {}
  // Counts just the final close, so closing one of two duplicates leaves the counter at 0.
  void on_handle_closed(bool last) override {
    if (last) ++*closed;
  }
};
}  // namespace

TEST_F(CoreTest, DuplicateHandlesKeepTheObject) {
  int closed = 0;
  HANDLE h = velk::kernel_insert(std::make_shared<Probe>(&closed));
  HANDLE d = nullptr;
  ASSERT_TRUE(DuplicateHandle(VELK_PSEUDO_PROCESS, h, VELK_PSEUDO_PROCESS, &d, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(h, d);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(velk::kernel_get<Probe>(d) != nullptr);
  EXPECT_TRUE(CloseHandle(d));
  EXPECT_EQ(closed, 1);
  // Clears the thread's error first, so that the code read below must come from the failing
  // CloseHandle.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(d));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x12345)));
}
