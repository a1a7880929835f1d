// UTF-16 C runtime string calls, their "_s" forms, number conversion and
// the Win32 lstr* / Char* calls.
#include "windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace {

// Takes the array by reference to learn its size, so reading stops at N even when a failed call
// left no terminator.
template <size_t N>
std::u16string str(const char16_t (&buf)[N]) {
  return std::u16string(buf, wcsnlen(buf, N));
}

}  // namespace

TEST(WideString, BasicCallsWorkOnUtf16) {
  char16_t buf[32];
  EXPECT_EQ(wcslen(u"h\u00e9llo"), 5u);
  EXPECT_EQ(wcsnlen(u"hello", 3), 3u);
  wcscpy(buf, u"ab");
  wcscat(buf, u"cd");
  // At most two characters are appended, followed by a terminator.
  wcsncat(buf, u"efgh", 2);
  EXPECT_EQ(str(buf), u"abcdef");
  // The count exceeds the source, so the remaining cells are filled with zeros, not just the first
  // one.
  wcsncpy(buf, u"xy", 4);
  EXPECT_EQ(buf[1], u'y');
  EXPECT_EQ(buf[2], u'\0');
  EXPECT_EQ(buf[3], u'\0');

  // Code units compare unsigned, so U+FFFF sorts after ASCII.
  EXPECT_LT(wcscmp(u"a", u"\uFFFF"), 0);
  EXPECT_EQ(wcscmp(u"abc", u"abc"), 0);
  EXPECT_GT(wcscmp(u"abd", u"abc"), 0);
  EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);

  const char16_t* s = u"a/b/c";
  EXPECT_EQ(wcschr(s, u'/'), s + 1);
  EXPECT_EQ(wcsrchr(s, u'/'), s + 3);
  // The terminator counts as part of the string, so searching for it finds the end.
  EXPECT_EQ(wcschr(s, u'\0'), s + 5);
  EXPECT_EQ(wcschr(s, u'z'), nullptr);
  EXPECT_EQ(wcsstr(s, u"b/c"), s + 2);
  EXPECT_EQ(wcsstr(s, u"x"), nullptr);
  EXPECT_EQ(wcspbrk(s, u"cb"), s + 2);
  EXPECT_EQ(wcsspn(u"aab", u"a"), 2u);
  EXPECT_EQ(wcscspn(u"aab", u"b"), 2u);

  char16_t* dup = _wcsdup(u"copy");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(std::u16string(dup), u"copy");
  // The copy belongs to the caller and is released with free.
  free(dup);

  // A writable array, because the tokenizer puts terminators into the text itself.
  char16_t list[] = u" one, two,,three ";
  char16_t* ctx = nullptr;
  std::u16string joined;
  // Calls after the first pass null and go on from ctx. Runs of separators are skipped as one, so
  // the gap between the two commas gives no empty token.
  for (char16_t* t = wcstok_s(list, u" ,", &ctx); t; t = wcstok_s(nullptr, u" ,", &ctx)) joined += std::u16string(t) + u"|";
  EXPECT_EQ(joined, u"one|two|three|");
}

TEST(WideString, CrtCaseFoldsAsciiOnly) {
  EXPECT_EQ(_wcsicmp(u"Hello", u"hELLO"), 0);
  // É and é stay different because folding covers only ASCII letters here.
  EXPECT_NE(_wcsicmp(u"\u00c9cole", u"\u00e9cole"), 0);
  // Folding goes to lower case: '_' sorts before letters.
  EXPECT_LT(_wcsicmp(u"_", u"A"), 0);
  EXPECT_LT(_stricmp("_", "A"), 0);
  EXPECT_EQ(_wcsnicmp(u"ABCx", u"abcy", 3), 0);
  EXPECT_EQ(_stricmp("MiXeD", "mixed"), 0);
  EXPECT_EQ(_strnicmp("ABx", "aby", 2), 0);
  char16_t w[] = u"MiX\u00c9d";
  EXPECT_EQ(std::u16string(_wcslwr(w)), u"mix\u00c9d");
  EXPECT_EQ(std::u16string(_wcsupr(w)), u"MIX\u00c9D");
  char n[] = "MiXed";
  EXPECT_STREQ(_strlwr(n), "mixed");
  EXPECT_STREQ(_strupr(n), "MIXED");

  // WCHAR picks the platform's classes; other types still reach glibc's.
  static_assert(std::is_same_v<decltype(towlower(u'A')), char16_t>);
  static_assert(!std::is_same_v<decltype(towlower(L'A')), char16_t>);
  EXPECT_EQ(towlower(u'A'), u'a');
  EXPECT_EQ(towupper(u'z'), u'Z');
  EXPECT_EQ(towlower(u'\u00c9'), u'\u00c9');
  EXPECT_TRUE(iswdigit(u'7'));
  EXPECT_FALSE(iswdigit(u'x'));
  // The class tests go beyond ASCII, unlike the case mapping: U+3000 is a space and é a letter.
  EXPECT_TRUE(iswspace(u'\u3000'));
  EXPECT_TRUE(iswspace(u'\t'));
  EXPECT_TRUE(iswalpha(u'\u00e9'));
  EXPECT_FALSE(iswalpha(u'1'));
  EXPECT_TRUE(iswxdigit(u'F'));
}

TEST(WideString, SecureCopiesReportErrorsAndEmptyTheDestination) {
  struct Case {
    const char* what;
    errno_t got;
    errno_t want;
    std::u16string result;
    std::u16string expected;
  };
  // The rows have their own buffers because each result is read while the table is built. In a
  // braced row the call runs before str() reads its buffer, so b3 can serve two rows in turn.
  char16_t small[4], b1[4], b2[4], b3[4], b4[4], b5[4], b6[6], b7[4], b8[4];
  wcscpy(small, u"zz");
  wcscpy(b1, u"zz");
  wcscpy(b4, u"ab");
  wcscpy(b5, u"ab");
  wcscpy(b6, u"ab");
  wcscpy(b8, u"zz");
  const char16_t unterminated[4] = {u'a', u'b', u'c', u'd'};
  // b7 is filled to the last cell without a terminator, so the append cannot find where the text
  // ends and reports EINVAL rather than ERANGE.
  memcpy(b7, unterminated, sizeof b7);
  Case cases[] = {
      {"copy too long", wcscpy_s(small, u"abcd"), ERANGE, str(small), u""},
      {"copy fits", wcscpy_s(b1, u"abc"), 0, str(b1), u"abc"},
      {"copy null source", wcscpy_s(b8, 4, nullptr), EINVAL, str(b8), u""},
      {"ncopy truncate", wcsncpy_s(b2, u"abcdef", _TRUNCATE), STRUNCATE, str(b2), u"abc"},
      {"ncopy count", wcsncpy_s(b3, u"abcdef", 2), 0, str(b3), u"ab"},
      {"ncopy too long", wcsncpy_s(b3, u"abcdef", 5), ERANGE, str(b3), u""},
      {"cat too long", wcscat_s(b4, u"cd"), ERANGE, str(b4), u""},
      {"cat fits", wcscat_s(b6, u"cde"), 0, str(b6), u"abcde"},
      {"ncat truncate", wcsncat_s(b5, u"cdef", _TRUNCATE), STRUNCATE, str(b5), u"abc"},
      {"cat unterminated", wcscat_s(b7, u"x"), EINVAL, str(b7), u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(c.result, c.expected) << c.what;
  }
  errno = 0;
  EXPECT_EQ(wcscpy_s(nullptr, 4, u"a"), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(wcscpy_s(small, 0, u"a"), EINVAL);

  // The calls below share n, and each relies on what the one before left in it.
  char n[4] = "zz";
  EXPECT_EQ(strcpy_s(n, "abcd"), ERANGE);
  EXPECT_EQ(n[0], '\0');
  EXPECT_EQ(strcpy_s(n, "ab"), 0);
  EXPECT_EQ(strcat_s(n, "c"), 0);
  EXPECT_STREQ(n, "abc");
  // "abcd" and its terminator need five cells, so the text already there is lost as well.
  EXPECT_EQ(strcat_s(n, "d"), ERANGE);
  EXPECT_EQ(n[0], '\0');
  EXPECT_EQ(strncpy_s(n, "abcdef", _TRUNCATE), STRUNCATE);
  EXPECT_STREQ(n, "abc");

  // Three letters fill the array with no terminator, so the text has no end within its size.
  char16_t lw[3] = {u'A', u'B', u'C'};
  EXPECT_EQ(_wcslwr_s(lw), EINVAL);
  EXPECT_EQ(lw[0], u'\0');
}

TEST(WideString, NumberParsingKeepsThe32BitLong) {
  char16_t* end = nullptr;
  const char16_t* s = u"  -123xyz";
  EXPECT_EQ(wcstol(s, &end, 10), -123);
  // Two spaces, the sign and three digits make 6, so end points at the 'x'.
  EXPECT_EQ(end, s + 6);
  errno = 0;
  // The result is clamped to the 32-bit range even where the host's long is 64 bits wide.
  EXPECT_EQ(wcstol(u"99999999999", nullptr, 10), 2147483647L);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(wcstol(u"-99999999999", nullptr, 10), -2147483647L - 1);
  // The negative value wraps within 32 bits instead of being refused.
  EXPECT_EQ(wcstoul(u"-1", nullptr, 10), 0xFFFFFFFFul);
  EXPECT_EQ(wcstoul(u"FFFFFFFF", nullptr, 16), 0xFFFFFFFFul);
  EXPECT_EQ(wcstol(u"0x1F", nullptr, 0), 31);
  EXPECT_EQ(wcstol(u"0x1F", nullptr, 16), 31);
  // Base 0 reads the prefix: 0x means hexadecimal and a leading 0 octal, so 017 is 8 + 7 = 15.
  EXPECT_EQ(wcstol(u"017", nullptr, 0), 15);
  const char16_t* x = u"0xg";
  EXPECT_EQ(wcstol(x, &end, 16), 0);
  // A prefix with no hex digit after it is not a prefix: only the 0 is consumed and end points at
  // the 'x'.
  EXPECT_EQ(end, x + 1);
  const char16_t* none = u"  abc";
  EXPECT_EQ(wcstol(none, &end, 10), 0);
  // When no digits are found, end goes back to the very start, not to the place after the spaces.
  EXPECT_EQ(end, none);
  EXPECT_EQ(_wcstoi64(u"-9223372036854775808", nullptr, 10), INT64_MIN);
  EXPECT_EQ(wcstoull(u"18446744073709551615", nullptr, 10), UINT64_MAX);
  EXPECT_EQ(_wtoi(u"42abc"), 42);
  EXPECT_EQ(_wtoi64(u"-5000000000"), -5000000000ll);
  EXPECT_EQ(_atoi64("-9000000000"), -9000000000ll);
  const char16_t* d = u" 3.5e2x";
  EXPECT_DOUBLE_EQ(wcstod(d, &end), 350.0);
  EXPECT_EQ(end, d + 6);
  EXPECT_DOUBLE_EQ(_wtof(u"-0.25"), -0.25);
}

TEST(WideString, IntegerTextUsesTheWindowsSignRule) {
  char16_t buf[72];
  EXPECT_EQ(std::u16string(_itow(-5, buf, 10)), u"-5");
  // Only base 10 prints a sign; other bases show the bit pattern, 8 hex digits for a 32-bit value
  // and 16 for a 64-bit one.
  EXPECT_EQ(std::u16string(_itow(-1, buf, 16)), u"ffffffff");
  EXPECT_EQ(std::u16string(_itow(5, buf, 2)), u"101");
  EXPECT_EQ(std::u16string(_i64tow(-1, buf, 16)), u"ffffffffffffffff");
  EXPECT_EQ(std::u16string(_i64tow(INT64_MIN, buf, 10)), u"-9223372036854775808");
  EXPECT_EQ(std::u16string(_ultow(4000000000u, buf, 10)), u"4000000000");
  EXPECT_EQ(std::u16string(_ui64tow(35, buf, 36)), u"z");
  char16_t small[3];
  // "-12" and its terminator need four cells, so the three-cell buffer is emptied.
  EXPECT_EQ(_itow_s(-12, small, 10), ERANGE);
  EXPECT_EQ(small[0], u'\0');
  EXPECT_EQ(_itow_s(12, small, 10), 0);
  EXPECT_EQ(std::u16string(small), u"12");
  EXPECT_EQ(_itow_s(12, small, 1), EINVAL);
  char n[16];
  EXPECT_STREQ(_itoa(-42, n, 10), "-42");
  // 2 to the 40th is 16 to the 10th, so the text is a 1 and ten zeros.
  EXPECT_STREQ(_i64toa(1ll << 40, n, 16), "10000000000");
  EXPECT_EQ(_itoa_s(123456, n, 4, 10), ERANGE);
}

TEST(Win32String, LstrCallsAndCaseMapping) {
  // Locale-like order: case-insensitive first, lower before upper.
  EXPECT_LT(lstrcmpW(u"a", u"B"), 0);
  EXPECT_LT(lstrcmpW(u"a", u"A"), 0);
  EXPECT_GT(lstrcmpW(u"b", u"A"), 0);
  EXPECT_EQ(lstrcmpW(u"same", u"same"), 0);
  EXPECT_LT(lstrcmpW(u"ab", u"abc"), 0);
  EXPECT_EQ(lstrcmpiW(u"\u00c9COLE", u"\u00e9cole"), 0);
  // A null string compares as an empty one.
  EXPECT_EQ(lstrcmpiW(nullptr, u""), 0);
  EXPECT_EQ(lstrcmpiA("ABC", "abc"), 0);
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  EXPECT_EQ(lstrlenW(nullptr), 0);

  char16_t buf[8];
  // The count of 4 includes the terminator, leaving three characters.
  EXPECT_EQ(lstrcpynW(buf, u"abcdef", 4), buf);
  EXPECT_EQ(std::u16string(buf), u"abc");
  // The copy returns its destination, which is what allows the append to be chained.
  lstrcatW(lstrcpyW(buf, u"ab"), u"cd");
  EXPECT_EQ(std::u16string(buf), u"abcd");

  char16_t word[] = u"\u00e9lan";
  EXPECT_EQ(std::u16string(CharUpperW(word)), u"\u00c9LAN");
  // Only the first two units change and the rest keeps its case; the return value is the number of
  // units processed.
  EXPECT_EQ(CharLowerBuffW(word, 2), 2u);
  EXPECT_EQ(std::u16string(word), u"\u00e9lAN");
  // A "pointer" below 64K is one character.
  EXPECT_EQ(uintptr_t(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(u'q')))), uintptr_t(u'Q'));

  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"ABC", -1, u"abc", -1), CSTR_EQUAL);
  // Explicit lengths limit the comparison to "ab", so the differing third letter is not seen.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"abc", 2, u"abX", 2), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a", -1, u"A", -1), CSTR_LESS_THAN);
  // Ordinal order uses code values: 'a' is 0x61 and 'B' 0x42, the reverse of the lstrcmpW result
  // for the same pair.
  EXPECT_EQ(CompareStringOrdinal(u"a", -1, u"B", -1, FALSE), CSTR_GREATER_THAN);
  EXPECT_EQ(CompareStringOrdinal(u"a", -1, u"A", -1, TRUE), CSTR_EQUAL);
  // 0 means failure and is none of the CSTR_ results, so callers can tell it from an ordering.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}
