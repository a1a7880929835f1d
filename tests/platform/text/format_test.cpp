// printf with the Windows rules, narrow and wide, and each entry point's
// buffer, terminator and return rules.
#include "windows.h"
#include "strsafe.h"
#include "tchar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "core/text.h"

namespace {

// Formats in two passes: the counting call gives the length, then the bounded call writes into a
// string of exactly that size. Both must agree on n, so each use also checks that counting and
// writing follow the same rules. The markers turn an error into an ordinary comparison failure.
template <class... A>
std::u16string W(const char16_t* fmt, A... args) {
  const int n = _scwprintf(fmt, args...);
  if (n < 0) return u"<error>";
  std::u16string s(size_t(n), u'\0');
  // The size is n + 1 because the terminator goes into the slot the string keeps after its last
  // character. Passing n would make the call overflow.
  if (swprintf_s(s.data(), size_t(n) + 1, fmt, args...) != n) return u"<mismatch>";
  return s;
}

// Narrow twin of W: the same two passes, but the length is counted in bytes.
template <class... A>
std::string N(const char* fmt, A... args) {
  const int n = _scprintf(fmt, args...);
  if (n < 0) return "<error>";
  std::string s(size_t(n), '\0');
  if (sprintf_s(s.data(), size_t(n) + 1, fmt, args...) != n) return "<mismatch>";
  return s;
}

// Builds a double from its exact bit pattern, which is the way to get a NaN with a chosen sign and
// payload. The copy avoids reading an integer through a double pointer.
double bits(uint64_t b) {
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}

// Holds finished text, not a format: the conversions run while the table is being built, and the
// loop only compares.
struct WideCase {
  std::u16string got;
  std::u16string want;
};

struct NarrowCase {
  std::string got;
  std::string want;
};

}  // namespace

// The h sizes cut the argument before printing: 70000 as %hu is 70000 - 65536 = 4464, and 255 as
// %hhd is -1. A precision on an integer switches the 0 flag off, so %08.3d of 7 is padded with
// spaces to "     007". A star width of -4 means left-justified in 4 columns, and a star precision
// of -1 counts as none. In wide output %.1hs counts converted characters, so the two bytes of é
// survive a precision of 1.
TEST(Format, WideConversionsMatchWindowsText) {
  // Among the NaN rows, the negative quiet NaN with an empty payload prints as -nan(ind); one
  // payload bit more makes it plain -nan, and a clear quiet bit gives nan(snan). The 0 flag pads
  // infinity with zeros too, hence -00inf. Exact ties round to even, so %.0f of 2.5 is 2 and of
  // 0.5 is 0. An unknown letter prints as itself without its percent sign.
  const WideCase cases[] = {
      // Text: %s wide, %S narrow; h always narrow, l / w always wide.
      {W(u"[%s]", u"abc"), u"[abc]"},
      {W(u"[%S]", "caf\xC3\xA9"), u"[caf\u00e9]"},
      {W(u"[%hs|%ls|%ws|%hS|%lS]", "n", u"w", u"w", "n", u"w"), u"[n|w|w|n|w]"},
      {W(u"%S", "\xF0\x9F\x98\x80"), u"\U0001F600"},
      {W(u"%S", "a\xFFz"), u"a\uFFFDz"},
      {W(u"%.3s|%5s|%-5s|%05s", u"abcdef", u"ab", u"ab", u"ab"), u"abc|   ab|ab   |000ab"},
      {W(u"%.1hs", "\xC3\xA9x"), u"\u00e9"},
      {W(u"%s|%S|%.3s", (const char16_t*)nullptr, (const char*)nullptr, (const char16_t*)nullptr),
       u"(null)|(null)|(nu"},
      // Characters: %c wide, %C narrow.
      {W(u"%c%C%hc%lc%wc", u'a', 'b', 'c', u'\u00e9', u'e'), u"abc\u00e9e"},
      {W(u"[%3c|%-3C]", u'x', 'y'), u"[  x|y  ]"},
      // Integer sizes: l is 32 bits, I64 / ll / I / z are 64.
      {W(u"%I64d|%I64u|%I64X", INT64_MIN, UINT64_MAX, 0xABCDEF0123ull),
       u"-9223372036854775808|18446744073709551615|ABCDEF0123"},
      {W(u"%lld|%llx|%Iu|%zu|%I32d", -5ll, 255ull, size_t(7), size_t(8), -9), u"-5|ff|7|8|-9"},
      {W(u"%ld|%lu|%lx", LONG(-1), DWORD(0xFFFFFFFFu), LONG(-1)), u"-1|4294967295|ffffffff"},
      {W(u"%hd|%hu|%hhd|%hhu", 65535, 70000, 255, 256), u"-1|4464|-1|0"},
      // Flags, width, precision.
      {W(u"%08x|%-5d|%5d|%+d|% d|%+ d", 0x1234, 42, 42, 5, 5, 5), u"00001234|42   |   42|+5| 5|+5"},
      {W(u"%05d|%.3d|%8.3d|%08.3d|[%.0d]", -42, 7, -7, 7, 0), u"-0042|007|    -007|     007|[]"},
      {W(u"%#x|%#X|%#x|%#o|%#o|%o", 255, 255, 0, 8, 0, 8), u"0xff|0XFF|0|010|0|10"},
      {W(u"%-08d|%+u|% x", 3, 3u, 3u), u"3       |3|3"},
      {W(u"%*d|%-*d|%*d|%.*s|%.*d", 5, 42, 4, 1, -4, 2, 2, u"abc", -1, 9), u"   42|1   |2   |ab|9"},
      // Pointers: 16 upper-case digits, no prefix.
      {W(u"%p|%p", (void*)0xDEADBEEFull, (void*)nullptr), u"00000000DEADBEEF|0000000000000000"},
      {W(u"[%20p]", (void*)0x1234), u"[    0000000000001234]"},
      // Percent, unknown letters, %n.
      {W(u"100%% %k|%5%"), u"100% k|%"},
      // Floating point.
      {W(u"%f|%.2f|%e|%E", 1.5, 3.14159, 12345.678, 12345.678), u"1.500000|3.14|1.234568e+04|1.234568E+04"},
      {W(u"%g|%g|%G|%g|%g|%.3g", 0.0001, 1e-5, 1e20, 100000.0, 1000000.0, 3.14159),
       u"0.0001|1e-05|1E+20|100000|1e+06|3.14"},
      {W(u"[%10.3f|%-10.1f|%010.2f|%+.1f|% .1f]", -3.14159, 2.0, -1.5, 2.0, 2.0),
       u"[    -3.142|2.0       |-000001.50|+2.0| 2.0]"},
      {W(u"%#.0f|%.0f|%.0f|%5.1f|%e|%.20f", 1.0, 2.5, 0.5, 9.96, 0.0, 0.1),
       u"1.|2|0| 10.0|0.000000e+00|0.10000000000000000555"},
      {W(u"%a|%A|%.2a|%a", 1.0, -1.0, 1.0, 0.0),
       u"0x1.0000000000000p+0|-0X1.0000000000000P+0|0x1.00p+0|0x0.0000000000000p+0"},
      {W(u"%f|%f|%F|%+f|%e", INFINITY, -INFINITY, INFINITY, INFINITY, INFINITY), u"inf|-inf|INF|+inf|inf"},
      {W(u"%f|%f|%f|%E|%f|%g", bits(0x7FF8000000000000ull), bits(0xFFF8000000000000ull),
         bits(0xFFF8000000000001ull), bits(0xFFF8000000000000ull), bits(0x7FF0000000000001ull),
         bits(0x7FF8000000000000ull)),
       u"nan|-nan(ind)|-nan|-NAN(IND)|nan(snan)|nan"},
      {W(u"[%6f|%-6f|%06f]", INFINITY, INFINITY, -INFINITY), u"[   inf|inf   |-00inf]"},
      {W(u"%f|%Lf", -0.0, (long double)0.25), u"-0.000000|0.250000"},
      // Mixed text.
      {W(u"%s=%d (%S) %c", u"x", 3, "y", u'z'), u"x=3 (y) z"},
  };
  // The rows have no names, so the index identifies the failing one. The text is converted to
  // UTF-8 for the narrow message stream.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i << ": " << velk::to_utf8(cases[i].got);
}

TEST(Format, HugePrecisionsAreExact) {
  // W sizes its string from the counting call, so a limit on the digits inside the formatter would
  // show up here as a short or wrong result.
  const std::u16string f = W(u"%.1200f", 1.0);
  EXPECT_EQ(f, u"1." + std::u16string(1200, u'0'));
  const std::u16string e = W(u"%.1200e", 1.0);
  EXPECT_EQ(e, u"1." + std::u16string(1200, u'0') + u"e+00");
  // Integer precision is a minimum number of digits, so 5 gets 599 leading zeros.
  EXPECT_EQ(W(u"%.600d", 5), std::u16string(599, u'0') + u"5");
  // Only counts, so a width of two million needs no buffer from the caller.
  EXPECT_EQ(_scwprintf(u"%2000000d", 1), 2000000);
}

TEST(Format, NarrowFormatsTakeTheReverseRules) {
  // Wide arguments leave as UTF-8. The word café takes five bytes: with %.4S the é would need
  // bytes 4 and 5, so it is dropped whole and "caf" remains, while %.5S keeps it. A lone surrogate
  // becomes the three bytes of U+FFFD.
  const NarrowCase cases[] = {
      {N("[%s|%S|%ls|%ws|%hs|%hS]", "n", u"caf\u00e9", u"w", u"w", "n", "n"), "[n|caf\xC3\xA9|w|w|n|n]"},
      {N("%c%C%lc%hc", 'a', u'\u00e9', u'\u20ac', 'b'), "a\xC3\xA9\xE2\x82\xAC" "b"},
      // Precision counts bytes and never splits a character.
      {N("[%.4S|%.5S]", u"caf\u00e9x", u"caf\u00e9x"), "[caf|caf\xC3\xA9]"},
      {N("%S|%S", u"\U0001F600", std::u16string(1, char16_t(0xD800)).c_str()), "\xF0\x9F\x98\x80|\xEF\xBF\xBD"},
      {N("%s|%S", (const char*)nullptr, (const char16_t*)nullptr), "(null)|(null)"},
      {N("%I64d|%ld|%p|%#x|%-4d|", -1ll, LONG(-2), (void*)0xABC, 26, 7), "-1|-2|0000000000000ABC|0x1a|7   |"},
      {N("%.3f|%g|%f", 2.0 / 3.0, 1e-10, bits(0xFFF8000000000000ull)), "0.667|1e-10|-nan(ind)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(Format, PercentNStoresNothing) {
  int n = 77;
  // %n still uses up its pointer argument. If it did not, %d would read the pointer instead of 5
  // and the text would differ.
  EXPECT_EQ(W(u"a%nb%d", &n, 5), u"ab5");
  EXPECT_EQ(n, 77);
}

namespace {
// Buffer with guard cells after `count` characters to see what is written.
struct Guarded {
  char16_t buf[16];
  Guarded() { std::fill(std::begin(buf), std::end(buf), u'#'); }
  // Returns the raw cells, embedded terminators included, so a test can see what follows the text.
  // n must not exceed the 16 cells.
  std::u16string upto(size_t n) const { return std::u16string(buf, n); }
};
}  // namespace

TEST(Format, SnwprintfTerminatesOnlyWhenThereIsRoom) {
  Guarded a;
  EXPECT_EQ(_snwprintf(a.buf, 5, u"%s", u"abc"), 3);
  // The explicit length keeps the embedded terminator and the guard cell; built from the pointer
  // alone, the expected string would end at the terminator.
  EXPECT_EQ(a.upto(5), std::u16string(u"abc\0#", 5));
  Guarded b;
  // Five characters fill the five cells exactly: the call succeeds with 5 but writes no
  // terminator, and the sixth cell stays untouched.
  EXPECT_EQ(_snwprintf(b.buf, 5, u"%s", u"abcde"), 5);
  EXPECT_EQ(b.upto(6), u"abcde#");
  Guarded c;
  // Seven digits do not fit in five cells, so the result is -1, with the first five kept and again
  // no terminator.
  EXPECT_EQ(_snwprintf(c.buf, 5, u"%d", 1234567), -1);
  EXPECT_EQ(c.upto(6), u"12345#");
  // A null buffer with count 0 turns the call into a counting one and gives the full length, 7.
  EXPECT_EQ(_snwprintf(nullptr, 0, u"%d", 1234567), 7);
  char n[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(_snprintf(n, 3, "abcdef"), -1);
  EXPECT_EQ(std::string(n, 4), "abc#");
  EXPECT_EQ(_snprintf(n, 4, "ab"), 2);
  EXPECT_STREQ(n, "ab");
}

TEST(Format, IsoSwprintfTruncatesAndFails) {
  Guarded a;
  EXPECT_EQ(swprintf(a.buf, 4, u"%s", u"abc"), 3);
  EXPECT_EQ(a.upto(4), std::u16string(u"abc\0", 4));
  Guarded b;
  // Here the size includes the terminator, which is always written: "abcd" in 4 cells leaves "abc"
  // plus the terminator and returns -1.
  EXPECT_EQ(swprintf(b.buf, 4, u"%s", u"abcd"), -1);
  EXPECT_EQ(b.upto(5), std::u16string(u"abc\0#", 5));
  char16_t arr[3];
  // The array form takes the size from the type; "12" and its terminator fill the three cells.
  EXPECT_EQ(swprintf(arr, u"%d", 12), 2);
  EXPECT_EQ(std::u16string(arr), u"12");
}

TEST(Format, SecureFormsEmptyTheBufferOnOverflow) {
  Guarded a;
  errno = 0;
  // Four characters and a terminator need 5 cells. Unlike swprintf, this form keeps no partial
  // text.
  EXPECT_EQ(swprintf_s(a.buf, 4, u"%s", u"abcd"), -1);
  EXPECT_EQ(a.buf[0], u'\0');
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(swprintf_s(a.buf, 4, u"%s", u"abc"), 3);
  EXPECT_EQ(std::u16string(a.buf), u"abc");
  errno = 0;
  // The buffer still holds "abc" from the call before, so an empty first cell shows that a null
  // format clears it too.
  EXPECT_EQ(swprintf_s(a.buf, 4, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(a.buf[0], u'\0');
  char arr[4];
  EXPECT_EQ(sprintf_s(arr, "%s", "abcd"), -1);
  EXPECT_EQ(arr[0], '\0');
  EXPECT_EQ(sprintf_s(arr, "%d", 123), 3);
  EXPECT_STREQ(arr, "123");
}

TEST(Format, SnwprintfSecureCountsAndTruncate) {
  struct Case {
    // size is the room in the buffer and count the most characters to write. Stopping at a count
    // that fits, as with 8 and 3, keeps the prefix and returns -1. If the text overruns the buffer
    // itself, as with 8 and 10, the buffer is emptied, unless _TRUNCATE asked for as much as fits.
    size_t size, count;
    const char16_t* text;
    int ret;
    const char16_t* result;
  } cases[] = {
      {8, _TRUNCATE, u"0123456789", -1, u"0123456"},
      {8, _TRUNCATE, u"0123456", 7, u"0123456"},
      {8, 3, u"abcdef", -1, u"abc"},
      {8, 3, u"abc", 3, u"abc"},
      {8, 10, u"0123456789", -1, u""},
      {8, 10, u"abc", 3, u"abc"},
  };
  for (const Case& c : cases) {
    // A fresh buffer for each row, so text left by one case cannot satisfy the next.
    Guarded g;
    EXPECT_EQ(_snwprintf_s(g.buf, c.size, c.count, u"%s", c.text), c.ret) << c.size << " " << c.count;
    EXPECT_EQ(std::u16string(g.buf), c.result) << c.size << " " << c.count;
  }
  char n[6];
  EXPECT_EQ(_snprintf_s(n, _TRUNCATE, "%s", "abcdefgh"), -1);
  EXPECT_STREQ(n, "abcde");
}

TEST(Format, CountingForms) {
  EXPECT_EQ(_scwprintf(u"%d-%s", 12345, u"ab"), 8);
  // The narrow count is in bytes: one é makes 2.
  EXPECT_EQ(_scprintf("%S", u"\u00e9"), 2);
  EXPECT_EQ(_scwprintf(nullptr), -1);
}

TEST(Format, WsprintfStopsAt1024AndHasNoFloats) {
  const std::u16string big(2000, u'x');
  std::u16string out(1100, u'#');
  // The limit of 1024 includes the terminator, leaving 1023 characters. The output string has 1100
  // cells, so the '#' at index 1024 shows that nothing is written past the limit.
  EXPECT_EQ(wsprintfW(out.data(), u"%s", big.c_str()), 1023);
  EXPECT_EQ(out.substr(0, 1023), big.substr(0, 1023));
  EXPECT_EQ(out[1023], u'\0');
  EXPECT_EQ(out[1024], u'#');
  char16_t buf[64];
  // %f is an unknown letter here: it prints "f" and takes no argument, so the next %d receives 2.
  EXPECT_EQ(wsprintfW(buf, u"%d %f %d %S", 1, 2, "n"), 7);
  EXPECT_EQ(std::u16string(buf), u"1 f 2 n");
  char nbuf[64];
  EXPECT_EQ(wsprintfA(nbuf, "%s-%S-%lu", "a", u"b", DWORD(4000000000u)), 14);
  EXPECT_STREQ(nbuf, "a-b-4000000000");
}

TEST(Format, StrsafePrintfTruncatesWithAnError) {
  char16_t buf[5];
  EXPECT_EQ(StringCchPrintfW(buf, 5, u"%s", u"abcd"), S_OK);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  // "abcd5" has five characters and the buffer needs one cell for the terminator, so the cut text
  // is kept and the error reports the loss.
  EXPECT_EQ(StringCchPrintfW(buf, 5, u"%s%d", u"abcd", 5), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  // With no cells there is nowhere to put a terminator, so the size itself is invalid.
  EXPECT_EQ(StringCchPrintfW(buf, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
  // The Cb forms count bytes: sizeof buf is 10 bytes, or five units, which again leaves four
  // characters.
  EXPECT_EQ(StringCbPrintfW(buf, sizeof buf, u"%S", "abcdefg"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  char n[4];
  EXPECT_EQ(StringCchPrintfA(n, 4, "%d", 12345), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(n, "123");
}

TEST(Format, StrsafeCopyCatAndLength) {
  char16_t buf[6];
  EXPECT_EQ(StringCchCopyW(buf, 6, u"abc"), S_OK);
  EXPECT_EQ(StringCchCatW(buf, 6, u"de"), S_OK);
  EXPECT_EQ(std::u16string(buf), u"abcde");
  // The buffer is full with five characters and a terminator, so nothing of "f" is added and the
  // old text stays.
  EXPECT_EQ(StringCchCatW(buf, 6, u"f"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buf), u"abcde");
  EXPECT_EQ(StringCchCopyW(buf, 6, u"0123456789"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buf), u"01234");
  EXPECT_EQ(StringCchCopyNW(buf, 6, u"0123456789", 2), S_OK);
  EXPECT_EQ(std::u16string(buf), u"01");
  // Four bytes are two units, room for "x" and the terminator.
  EXPECT_EQ(StringCbCopyW(buf, 4, u"xyz"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buf), u"x");
  EXPECT_EQ(StringCbCatW(buf, sizeof buf, u"yz"), S_OK);
  EXPECT_EQ(std::u16string(buf), u"xyz");

  size_t len = 99;
  EXPECT_EQ(StringCchLengthW(buf, 6, &len), S_OK);
  EXPECT_EQ(len, 3u);
  // The terminator sits at index 3, outside the first three units, so no length is found and len
  // is set to 0.
  EXPECT_EQ(StringCchLengthW(buf, 3, &len), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(StringCbLengthW(buf, sizeof buf, &len), S_OK);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(StringCchLengthW(nullptr, 6, &len), STRSAFE_E_INVALID_PARAMETER);

  // A destination without a terminator cannot be appended to.
  char16_t full[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(StringCchCatW(full, 3, u"d"), STRSAFE_E_INVALID_PARAMETER);
  char n[4];
  EXPECT_EQ(StringCchCopyA(n, 4, "abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(n, "abc");
}

TEST(Format, TcharNamesAreTheWideCalls) {
  TCHAR buf[16];
  // buf is later read as a std::u16string, so this builds only while TCHAR is the 16-bit type.
  EXPECT_EQ(_stprintf_s(buf, _T("%s-%d"), _T("a"), 1), 3);
  EXPECT_EQ(_tcslen(buf), 3u);
  EXPECT_EQ(_tcsicmp(buf, _T("A-1")), 0);
  EXPECT_EQ(_ttoi(_T("42")), 42);
  EXPECT_EQ(_tcscpy_s(buf, _T("xyz")), 0);
  EXPECT_EQ(std::u16string(buf), u"xyz");
}

// Where the Windows rules and the C standard agree (integers without l,
// finite floating point), the output is glibc's byte for byte.
TEST(Format, AgreesWithTheCLibraryOnTheCommonRules) {
  // The fixed seed repeats the draws from run to run, so a reported mismatch can be reproduced.
  std::mt19937 gen(5);
  const char* flags[] = {"", "-", "+", " ", "#", "0", "-+", "+0", " 0", "#0", "-#", "+ "};
  const char* widths[] = {"", "1", "5", "12", "25"};
  const char* precs[] = {"", ".", ".0", ".1", ".3", ".10", ".17"};
  const char* convs[] = {"d", "i", "u", "o", "x", "X", "lld", "llx", "llo", "e", "E", "f", "F", "g", "G"};
  int mismatches = 0;
  // Stops after ten mismatches, because one broken rule would otherwise flood the log.
  for (int i = 0; i < 20000 && mismatches < 10; ++i) {
    const char* conv = convs[gen() % std::size(convs)];
    const std::string spec = std::string("%") + flags[gen() % std::size(flags)] + widths[gen() % std::size(widths)] +
                             precs[gen() % std::size(precs)] + conv;
    const uint64_t raw = (uint64_t(gen()) << 32) | gen();
    // The longest output is a large double with %f: 309 digits, a point and 17 decimals, well
    // inside 512.
    char want[512], got[512];
    if (strchr("eEfFgG", conv[0])) {
      // Two draws in three use raw bits, which reach extreme exponents. The rest are eighths from
      // -1250 to 1249.875, values whose short exact decimals bring out ties and trailing zeros.
      double d = gen() % 3 ? bits(raw) : double(int(gen() % 20000) - 10000) / 8.0;
      // Infinities and NaNs are replaced because the two libraries spell some of them differently.
      if (!std::isfinite(d)) d = 1.0 / 3.0;
      snprintf(want, sizeof want, spec.c_str(), d);
      _snprintf_s(got, _TRUNCATE, spec.c_str(), d);
    } else if (conv[0] == 'l') {
      // A random shift spreads the values over all magnitudes; without it nearly every number
      // would have about 19 digits.
      const long long v = (long long)raw >> (gen() % 64);
      snprintf(want, sizeof want, spec.c_str(), v);
      _snprintf_s(got, _TRUNCATE, spec.c_str(), v);
    } else {
      // About one draw in five is forced to zero, where '#' and a zero precision have their
      // special cases.
      const int v = gen() % 5 ? int(raw >> (gen() % 64)) : 0;
      snprintf(want, sizeof want, spec.c_str(), v);
      _snprintf_s(got, _TRUNCATE, spec.c_str(), v);
    }
    if (strcmp(want, got) != 0) {
      ++mismatches;
      ADD_FAILURE() << spec << ": C library [" << want << "] platform [" << got << "]";
    }
  }
}
