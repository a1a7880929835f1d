// MultiByteToWideChar / WideCharToMultiByte: sizes, terminators, invalid
// input and the code pages this system has.
#include "windows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Converts with a zero-size call first, as callers do.
std::u16string to_wide(UINT cp, DWORD flags, const std::string& s) {
  // The zero-size call only reports the length. Because s.size() is passed rather than -1, no
  // terminator is counted and n is exactly the text length. An empty string gives 0 and so comes
  // back as the failure marker.
  const int n = MultiByteToWideChar(cp, flags, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return u"<fail>";
  std::u16string out(size_t(n), u'\0');
  // The conversion must return the count the sizing call promised; if they disagree, the marker
  // makes the caller's comparison fail.
  if (MultiByteToWideChar(cp, flags, s.data(), int(s.size()), out.data(), n) != n) return u"<mismatch>";
  return out;
}

// Passes null for the default character and the used flag, because the UTF-8 page refuses a used
// pointer.
std::string to_narrow(UINT cp, const std::u16string& s) {
  const int n = WideCharToMultiByte(cp, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "<fail>";
  std::string out(size_t(n), '\0');
  if (WideCharToMultiByte(cp, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr) != n) return "<mismatch>";
  return out;
}

}  // namespace

TEST(CodePage, SizesAndTerminators) {
  // -1 counts the terminator; an explicit length does not add one.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9llo", -1, nullptr, 0), 6);
  // Cells still holding '#' after a call show how far it wrote.
  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9llo", -1, buf, 8), 6);
  EXPECT_EQ(std::u16string(buf), u"h\u00e9llo");
  std::fill(std::begin(buf), std::end(buf), u'#');
  // Three bytes are 'h' and the two-byte é, so two units come out. The third cell keeps its '#',
  // which shows that no terminator was added.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xC3\xA9llo", 3, buf, 8), 2);
  EXPECT_EQ(std::u16string(buf, 3), u"h\u00e9#");

  SetLastError(0);
  // "hello" with its terminator needs 6 cells, so 5 is one too few and the call returns 0.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "hello", -1, buf, 5), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

  // 1 byte for h, 2 for é, 3 for the euro sign and 1 for the terminator make 7.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9\u20ac", -1, nullptr, 0, nullptr, nullptr), 7);
  char nb[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9\u20ac", -1, nb, 8, nullptr, nullptr), 7);
  EXPECT_STREQ(nb, "h\xC3\xA9\xE2\x82\xAC");
  // The six bytes of text would fit here; only the terminator has no room, and that is already a
  // failure.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9\u20ac", -1, nb, 6, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

  // One character beyond U+FFFF is four UTF-8 bytes and a surrogate pair in UTF-16, so both
  // directions must treat the pair as one unit.
  EXPECT_EQ(to_wide(CP_UTF8, 0, "\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(to_narrow(CP_UTF8, u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(CodePage, InvalidInputIsReplacedOrRefused) {
  struct Case {
    // Literals such as "a\xFF" "b" are split because a hex escape takes every hex digit that
    // follows, and b is one.
    std::string in;
    // A valid start that is cut short becomes a single U+FFFD, as with E2 82. Bytes that cannot
    // belong together get one each: ED A0 80 gives three.
    std::u16string out;
  } cases[] = {
      {"a\xFF" "b", u"a\uFFFD" "b"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // surrogate
      {"a\xE2\x82", u"a\uFFFD"},                     // cut short: one replacement
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82x", u"\uFFFDx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_wide(CP_UTF8, 0, c.in), c.out);
    SetLastError(0);
    // The strict flag already fails in the sizing call, so no buffer is needed to detect bad
    // input.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.in.data(), int(c.in.size()), nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  }

  const std::u16string lone(u"a\xD800z", 3);
  EXPECT_EQ(to_narrow(CP_UTF8, lone), "a\xEF\xBF\xBDz");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 3, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePage, BadArgumentsAndFlags) {
  char16_t w[4];
  char n[4];
  BOOL used = FALSE;
  struct Case {
    const char* what;
    int ret;
    DWORD error;
  };
  // The conversion runs as the argument, so GetLastError is read straight after it and before the
  // next row's call can overwrite the value.
  const auto run = [](int ret) { return Case{"", ret, GetLastError()}; };
  Case cases[] = {
      run(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, w, 4)),
      run(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 4)),
      run(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 4)),
      run(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, -1)),
      run(MultiByteToWideChar(12345, 0, "abc", 3, w, 4)),
      run(WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, n, 4, nullptr, &used)),
      run(WideCharToMultiByte(CP_UTF8, 0, u"abc", -2, n, 4, nullptr, nullptr)),
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ret, 0);
    EXPECT_EQ(c.error, DWORD(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, w, 4), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"abc", 3, n, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
  // The ANSI code page takes the flags written for single-byte pages.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "abc", 3, w, 4), 3);
  // The same used pointer that CP_UTF8 refused in the table is accepted with CP_ACP.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, u"abc", 3, n, 4, nullptr, &used), 3);
  EXPECT_FALSE(used);
}

TEST(CodePage, SingleBytePagesAndSystemCodePage) {
  // Byte 0x81 has no character in page 1252 and passes through as U+0081 instead of failing.
  EXPECT_EQ(to_wide(1252, 0, "\x80\x9F\xE9\x81"), u"\u20AC\u0178\u00e9\u0081");
  EXPECT_EQ(to_wide(28591, 0, "\x80\xE9"), u"\u0080\u00e9");
  BOOL used = FALSE;
  char out[8] = {};
  // U+6F22 has no place in page 1252, so it becomes '?' and sets the used flag.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u20AC\u00e9\u6f22", 3, out, 8, nullptr, &used), 3);
  EXPECT_EQ(std::string(out, 3), "\x80\xE9?");
  EXPECT_TRUE(used);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a\u6f22", 2, out, 8, "*", &used), 2);
  EXPECT_EQ(std::string(out, 2), "a*");
  // U+00FF is the last character Latin-1 can hold and U+0100 the first it cannot.
  EXPECT_EQ(WideCharToMultiByte(28591, 0, u"\u00ff\u0100", 2, out, 8, nullptr, nullptr), 2);
  EXPECT_EQ(std::string(out, 2), "\xFF?");

  EXPECT_EQ(GetACP(), 65001u);
  EXPECT_EQ(GetOEMCP(), 65001u);
  // 0xC3 starts a two-byte UTF-8 sequence, but UTF-8 is not a double-byte page.
  EXPECT_FALSE(IsDBCSLeadByte(0xC3));
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  EXPECT_EQ(info.MaxCharSize, 4u);
  ASSERT_TRUE(GetCPInfo(1252, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_FALSE(GetCPInfo(999, &info));
  EXPECT_TRUE(IsValidCodePage(CP_UTF8));
  EXPECT_FALSE(IsValidCodePage(999));
}
