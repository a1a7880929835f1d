// printf conversions as the Windows C runtime does them. One engine serves
// narrow and wide formats; "native" text has the format's character type,
// "foreign" text the other one and is converted (narrow text is UTF-8).
#include "win32/format.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "win32/text_unicode.h"

namespace velk::fmt {
namespace {

// Length modifiers. Integers take their argument size from them, text takes narrow or wide from h,
// l and w, and floats look only at L.
enum class Len { none, hh, h, l, ll, L, I, I32, I64, z, j, t, w };

// A prec of -1 means none was given, which differs from 0: %d of 0 prints 0, while %.0d of 0
// prints nothing.
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  size_t width = 0;
  int prec = -1;
  Len len = Len::none;
};

// Past this many digits a double's decimal expansion is all zeros, so
// larger precisions are produced as this one plus written zeros.
constexpr int kMaxFloatDigits = 1100;

// Bounded output that goes on counting when the buffer is full: n_ is the length the whole text
// needs, and only positions below cap_ are stored. With a cap of 4, writing hello stores hell and
// size() is 5, which is how callers notice a cut.
template <class C>
class Writer {
 public:
  Writer(C* buf, size_t cap) : buf_(buf), cap_(buf ? cap : 0) {}

  void put(C c) {
    if (n_ < cap_) buf_[n_] = c;
    ++n_;
  }
  void repeat(C c, size_t k) {
    // Bounding the stored part first makes a huge width cost one addition once the buffer is full.
    // Testing n_ < cap_ before subtracting keeps the difference from wrapping.
    const size_t room = n_ < cap_ ? std::min(k, cap_ - n_) : 0;
    for (size_t i = 0; i < room; ++i) buf_[n_ + i] = c;
    n_ += k;
  }
  // Body characters are either C or ASCII chars.
  template <class B>
  void text(const B* s, size_t k) {
    // Going through the unsigned type keeps a char of 0xE9 from sign-extending to 0xFFE9 in 16-bit
    // output.
    for (size_t i = 0; i < k; ++i) put(C(std::make_unsigned_t<B>(s[i])));
  }
  size_t size() const { return n_; }

 private:
  C* buf_;
  size_t cap_;
  size_t n_ = 0;
};

// One converted field: prefix (sign, 0x), zeros from the precision, then
// the body with `mid_zeros` zeros inserted at `split`.
template <class B>
struct Field {
  std::string_view prefix;
  size_t lead_zeros = 0;
  const B* body = nullptr;
  size_t n = 0;
  size_t split = SIZE_MAX;
  size_t mid_zeros = 0;
};

// Padding around a body of known length that `body` writes.
template <class C, class Body>
void emit_field(Writer<C>& w, const Spec& s, std::string_view prefix, size_t body_len, Body&& body) {
  const size_t len = prefix.size() + body_len;
  const size_t pad = s.width > len ? s.width - len : 0;
  // Spaces go outside the prefix and zeros inside it: -5 in width 5 becomes three spaces and -5,
  // or -0005 with the zero flag. Only one of the three pads runs, because run clears zero when
  // left is set.
  if (!s.left && !s.zero) w.repeat(C(' '), pad);
  w.text(prefix.data(), prefix.size());
  if (!s.left && s.zero) w.repeat(C('0'), pad);
  body(w);
  if (s.left) w.repeat(C(' '), pad);
}

template <class C, class B>
void emit(Writer<C>& w, const Spec& s, const Field<B>& f) {
  emit_field(w, s, f.prefix, f.lead_zeros + f.n + f.mid_zeros, [&f](Writer<C>& out) {
    out.repeat(C('0'), f.lead_zeros);
    const size_t split = std::min(f.split, f.n);
    out.text(f.body, split);
    out.repeat(C('0'), f.mid_zeros);
    out.text(f.body + split, f.n - split);
  });
}

template <class C, class B>
void emit_text(Writer<C>& w, const Spec& s, const B* body, size_t n) {
  Field<B> f;
  f.body = body;
  f.n = n;
  emit(w, s, f);
}

long long signed_arg(Len len, va_list& args) {
  switch (len) {
    case Len::hh: return (signed char)va_arg(args, int);
    case Len::h: return (short)va_arg(args, int);
    case Len::ll: case Len::L: case Len::I: case Len::I64: case Len::z: case Len::j: case Len::t:
      return va_arg(args, long long);
    default: return va_arg(args, int);
  }
}

unsigned long long unsigned_arg(Len len, va_list& args) {
  switch (len) {
    case Len::hh: return (unsigned char)va_arg(args, unsigned);
    case Len::h: return (unsigned short)va_arg(args, unsigned);
    case Len::ll: case Len::L: case Len::I: case Len::I64: case Len::z: case Len::j: case Len::t:
      return va_arg(args, unsigned long long);
    default: return va_arg(args, unsigned);
  }
}

// Digits come out lowest first and are then reversed. Zero produces no digits at all; the default
// precision of 1 supplies its single 0 as a leading zero.
template <class C>
void integer(Writer<C>& w, Spec s, unsigned long long mag, bool negative, bool is_signed, unsigned radix,
             bool upper) {
  char digits[72];
  size_t n = 0;
  for (unsigned long long v = mag; v; v /= radix) {
    const unsigned d = unsigned(v % radix);
    digits[n++] = char(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
  }
  std::reverse(digits, digits + n);
  // An explicit precision switches the zero flag off, so %08.3d of 5 is 005 padded with spaces.
  if (s.prec < 0) {
    s.prec = 1;
  } else {
    s.zero = false;
  }
  Field<char> f;
  f.body = digits;
  f.n = n;
  f.lead_zeros = size_t(s.prec) > n ? size_t(s.prec) - n : 0;
  // The octal # form adds a 0 only if the precision has not: for 8, %#o gives 010 and %#.4o gives
  // 0010. %#.0o of 0 still gives 0.
  if (s.alt && radix == 8 && f.lead_zeros == 0 && (n == 0 || digits[0] != '0')) f.lead_zeros = 1;
  char prefix[3];
  size_t k = 0;
  if (negative) {
    prefix[k++] = '-';
  } else if (is_signed && s.plus) {
    prefix[k++] = '+';
  } else if (is_signed && s.space) {
    prefix[k++] = ' ';
  }
  if (s.alt && radix == 16 && mag != 0) {
    prefix[k++] = '0';
    prefix[k++] = upper ? 'X' : 'x';
  }
  f.prefix = std::string_view(prefix, k);
  emit(w, s, f);
}

// The CRT's words for the values that have no digits.
const char* special_text(double v, bool upper) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  const uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
  const uint64_t quiet = uint64_t(1) << 51;
  const bool negative = bits >> 63;
  // Infinity has to be tested before the NaN bits: its mantissa is zero, so it would otherwise end
  // up with the signalling name.
  if (std::isinf(v)) return upper ? "INF" : "inf";
  if (negative && mantissa == quiet) return upper ? "NAN(IND)" : "nan(ind)";
  if (mantissa & quiet) return upper ? "NAN" : "nan";
  return upper ? "NAN(SNAN)" : "nan(snan)";
}

template <class C>
void floating(Writer<C>& w, Spec s, char conv, double v) {
  const bool upper = conv == 'E' || conv == 'F' || conv == 'G' || conv == 'A';
  const bool hex = conv == 'a' || conv == 'A';
  // signbit sees the minus of -0.0, which v < 0 would miss. The digits are made from fabs(v), so
  // the sign appears only once.
  const char* sign = std::signbit(v) ? "-" : s.plus ? "+" : s.space ? " " : "";
  if (!std::isfinite(v)) {
    Field<char> f;
    f.prefix = sign;
    f.body = special_text(v, upper);
    f.n = strlen(f.body);
    emit(w, s, f);
    return;
  }
  int prec = s.prec >= 0 ? s.prec : hex ? 13 : 6;
  size_t extra = 0;
  // For %.1105f the library is asked for 1100 digits and extra becomes 5.
  if (prec > kMaxFloatDigits && conv != 'g' && conv != 'G') {
    extra = size_t(prec - kMaxFloatDigits);
    prec = kMaxFloatDigits;
  }
  prec = std::min(prec, kMaxFloatDigits);
  char spec[16];
  snprintf(spec, sizeof spec, "%%%s.%d%c", s.alt ? "#" : "", prec, conv);
  char small[64];
  std::string big;
  const char* body = small;
  // The first try doubles as the measurement: snprintf returns the full length, so a text of 64 or
  // more characters, such as %f of 1e300, is made again in a string of the right size.
  int n = snprintf(small, sizeof small, spec, std::fabs(v));
  if (n < 0) return;
  if (size_t(n) >= sizeof small) {
    big.resize(size_t(n) + 1);
    snprintf(big.data(), big.size(), spec, std::fabs(v));
    body = big.data();
  }
  // Sign and "0x" go before zero padding.
  std::string prefix = sign;
  if (hex) {
    prefix.append(body, 2);
    body += 2;
    n -= 2;
  }
  Field<char> f;
  f.prefix = prefix;
  f.body = body;
  f.n = size_t(n);
  if (extra) {
    // The extra zeros belong to the fraction, so they go in front of an exponent; f has none and
    // takes them at the end.
    const char* e = strpbrk(body, hex ? "pP" : "eE");
    f.split = e ? size_t(e - body) : f.n;
    f.mid_zeros = extra;
  }
  emit(w, s, f);
}

const char kNull[] = "(null)";

// Native text: no conversion, precision counts characters.
template <class C>
void native_string(Writer<C>& w, const Spec& s, const C* p) {
  if (!p) {
    emit_text(w, s, kNull, s.prec >= 0 ? std::min(size_t(s.prec), strlen(kNull)) : strlen(kNull));
    return;
  }
  size_t n = 0;
  // The limit is tested before p[n] is read, so text with a precision needs no terminator within
  // it.
  const size_t max = s.prec >= 0 ? size_t(s.prec) : SIZE_MAX;
  while (n < max && p[n]) ++n;
  emit_text(w, s, p, n);
}

// Steps through foreign text a code point at a time, handing `put` its
// units in the format's type, and stops before the character that would
// pass `max` units: UTF-16 units for UTF-8 text, bytes (never a split
// character) for UTF-16 text. Returns the units produced.
template <class Src, class Put>
size_t transcode(const Src* p, size_t max, Put&& put) {
  using Out = std::conditional_t<sizeof(Src) == 1, char16_t, char>;
  size_t n = 0;
  while (*p) {
    char32_t cp;
    bool valid;
    const size_t used = text::decode(p, SIZE_MAX, cp, valid);
    Out units[4];
    const size_t k = text::encode(cp, units);
    // A character fits whole or ends the text: with a max of 4 bytes, a 2-byte character followed
    // by a 3-byte one stops with n at 2.
    if (n + k > max) break;
    put(units, k);
    n += k;
    p += used;
  }
  return n;
}

// Text of the other character type, measured first and then written.
template <class C, class Other>
void foreign_string(Writer<C>& w, const Spec& s, const Other* p) {
  if (!p) return native_string<C>(w, s, nullptr);
  const size_t max = s.prec >= 0 ? size_t(s.prec) : SIZE_MAX;
  // Padding on the left needs the length before anything is written, so the text is decoded twice.
  // Both passes must use the same max, or the padding would not match the content.
  const size_t n = transcode(p, max, [](const C*, size_t) {});
  emit_field(w, s, {}, n, [&](Writer<C>& out) { transcode(p, max, [&out](const C* u, size_t k) { out.text(u, k); }); });
}

void foreign_char(Writer<char16_t>& w, const Spec& s, int v) {
  // In UTF-8 one byte is a whole character only below 0x80; a higher one is part of a sequence and
  // is replaced.
  const unsigned char b = (unsigned char)v;
  const char16_t c = b < 0x80 ? char16_t(b) : char16_t(text::kReplacement);
  emit_text(w, s, &c, 1);
}

void foreign_char(Writer<char>& w, const Spec& s, int v) {
  // One UTF-16 unit cannot hold a surrogate pair, so a lone half is replaced before encoding; what
  // remains takes at most 3 bytes.
  char32_t cp = char16_t(v);
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = text::kReplacement;
  char bytes[4];
  emit_text(w, s, bytes, text::utf8_encode(cp, bytes));
}

template <class C>
bool is_digit(C c) {
  return c >= C('0') && c <= C('9');
}

// Leaves p on the first non-digit; no digits give 0, so %.f means precision 0. Clamping at each
// step prevents overflow and keeps the precision's cast to int in range.
template <class C>
size_t read_number(const C*& p) {
  size_t v = 0;
  for (; is_digit(*p); ++p) v = std::min<size_t>(v * 10 + size_t(*p - C('0')), INT_MAX);
  return v;
}

// Plain characters are copied, and each % is parsed in the fixed order flags, width, precision,
// length, letter. Arguments are taken in that order too, so a conversion that consumed the wrong
// size would shift every later one.
template <class C>
size_t run(C* out, size_t cap, const C* fmt, va_list& args, Options opt) {
  Writer<C> w(out, cap);
  if (!fmt) return 0;
  constexpr bool wide = sizeof(C) == 2;
  const C* p = fmt;
  while (*p) {
    if (*p != C('%')) {
      w.put(*p++);
      continue;
    }
    ++p;
    Spec s;
    for (;; ++p) {
      if (*p == C('-')) s.left = true;
      else if (*p == C('+')) s.plus = true;
      else if (*p == C(' ')) s.space = true;
      else if (*p == C('#')) s.alt = true;
      else if (*p == C('0')) s.zero = true;
      else break;
    }
    if (*p == C('*')) {
      ++p;
      const int v = va_arg(args, int);
      if (v < 0) s.left = true;
      // A negative * width means left-justified. Negating as size_t also works for INT_MIN, whose
      // magnitude does not fit an int.
      s.width = v < 0 ? size_t(0) - size_t(v) : size_t(v);
    } else {
      s.width = read_number(p);
    }
    if (*p == C('.')) {
      ++p;
      if (*p == C('*')) {
        ++p;
        const int v = va_arg(args, int);
        s.prec = v < 0 ? -1 : v;
      } else {
        s.prec = int(read_number(p));
      }
    }
    switch (*p) {
      case C('h'):
        ++p;
        s.len = (*p == C('h')) ? (++p, Len::hh) : Len::h;
        break;
      case C('l'):
        ++p;
        s.len = (*p == C('l')) ? (++p, Len::ll) : Len::l;
        break;
      case C('L'): ++p; s.len = Len::L; break;
      case C('w'): ++p; s.len = Len::w; break;
      case C('z'): ++p; s.len = Len::z; break;
      case C('j'): ++p; s.len = Len::j; break;
      case C('t'): ++p; s.len = Len::t; break;
      case C('I'):
        ++p;
        if (p[0] == C('6') && p[1] == C('4')) {
          p += 2;
          s.len = Len::I64;
        } else if (p[0] == C('3') && p[1] == C('2')) {
          p += 2;
          s.len = Len::I32;
        } else {
          s.len = Len::I;
        }
        break;
      default: break;
    }
    // This waits until the width is parsed, since a negative * width sets left just as the - flag
    // does.
    if (s.left) s.zero = false;
    const C conv = *p;
    // A format that ends inside a conversion prints nothing for it: abc% gives abc.
    if (!conv) break;
    ++p;
    // Which side text and characters come from: h is narrow, l and w are
    // wide, otherwise the lower-case letter is the format's own type.
    auto native = [&](bool lower) {
      const bool arg_wide = s.len == Len::h ? false : (s.len == Len::l || s.len == Len::w) ? true : lower == wide;
      return arg_wide == wide;
    };
    switch (conv) {
      case C('d'):
      case C('i'): {
        const long long v = signed_arg(s.len, args);
        // Subtracting in unsigned arithmetic also gives the magnitude of LLONG_MIN, where -v would
        // overflow.
        const unsigned long long mag = v < 0 ? 0 - (unsigned long long)v : (unsigned long long)v;
        integer(w, s, mag, v < 0, true, 10, false);
        break;
      }
      case C('u'): integer(w, s, unsigned_arg(s.len, args), false, false, 10, false); break;
      case C('o'): integer(w, s, unsigned_arg(s.len, args), false, false, 8, false); break;
      case C('x'): integer(w, s, unsigned_arg(s.len, args), false, false, 16, false); break;
      case C('X'): integer(w, s, unsigned_arg(s.len, args), false, false, 16, true); break;
      case C('p'):
        // Sixteen digits show a full 64-bit pointer, whatever precision the format gave.
        s.prec = 16;
        integer(w, s, (unsigned long long)(uintptr_t)va_arg(args, void*), false, false, 16, true);
        break;
      // Nothing is stored through the pointer, but it is still taken so that later arguments line
      // up.
      case C('n'): (void)va_arg(args, void*); break;
      case C('c'):
      case C('C'): {
        const int v = va_arg(args, int);
        if (native(conv == C('c'))) {
          const C c = C(v);
          emit_text(w, s, &c, 1);
        } else {
          foreign_char(w, s, v);
        }
        break;
      }
      case C('s'):
      case C('S'): {
        const void* v = va_arg(args, const void*);
        if (native(conv == C('s'))) {
          native_string(w, s, static_cast<const C*>(v));
        } else {
          using Other = std::conditional_t<wide, char, char16_t>;
          foreign_string(w, s, static_cast<const Other*>(v));
        }
        break;
      }
      case C('e'): case C('E'): case C('f'): case C('F'):
      case C('g'): case C('G'): case C('a'): case C('A'):
        if (!opt.floats) {
          w.put(conv);
          break;
        }
        floating(w, s, char(conv),
                 s.len == Len::L ? double(va_arg(args, long double)) : va_arg(args, double));
        break;
      default:
        // "%%" and unknown letters print themselves.
        w.put(conv);
        break;
    }
  }
  return w.size();
}

// A local copy, so the helpers can take the list by reference.
// SIZE_MAX when the engine fails (no memory for a long number).
template <class C>
size_t run_copy(C* out, size_t cap, const C* fmt, va_list args, Options opt) {
  va_list ap;
  va_copy(ap, args);
  size_t n;
  try {
    n = run(out, cap, fmt, ap, opt);
  } catch (...) {
    n = SIZE_MAX;
  }
  va_end(ap);
  return n;
}

}  // namespace

size_t vformat(char16_t* out, size_t cap, const char16_t* fmt, va_list args, Options opt) {
  return run_copy(out, cap, fmt, args, opt);
}

size_t vformat(char* out, size_t cap, const char* fmt, va_list args, Options opt) {
  return run_copy(out, cap, fmt, args, opt);
}

}  // namespace velk::fmt
