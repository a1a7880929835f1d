/*
 * Turns the token list of one RTSP request into a message object of the class for its method, or
 * null when the request breaks the grammar. InitRtspKeywords first teaches the lexer the words
 * whose ids later arrive as token types. ParseRtspRequest then runs a RequestParser over the list:
 * request line, header lines up to the empty line, then an optional body. Header readers share the
 * cursor position and add typed headers to the message. Their Rule result decides whether a bad
 * value costs just that header or the whole request.
 */
#include "rtsp/rtsp_parser.h"

#include <charconv>
#include <cmath>
#include <new>
#include <string_view>

#include "http/http_headers.h"

namespace velkhttpsink {

namespace {

struct KeywordEntry {
  const char* text;
  int32_t id;
};

// The ids come back as token types and are compared with the RTSP_KW_ constants, so table and
// constants have to agree. The method names must stay one unbroken run of ids, because Parse
// accepts a method by testing a range.
constexpr KeywordEntry kRtspKeywords[] = {
    {"RTSP", 1},
    {"DESCRIBE", 2},
    {"ANNOUNCE", 3},
    {"GET_PARAMETER", 4},
    {"OPTIONS", 5},
    {"PAUSE", 6},
    {"PLAY", 7},
    {"RECORD", 8},
    {"REDIRECT", 9},
    {"SETUP", 10},
    {"SET_PARAMETER", 11},
    {"TEARDOWN", 12},
    {"Cache-Control", 13},
    {"Connect", 14},
    {"Data", 15},
    {"Via", 16},
    {"Accept", 17},
    {"Accept-Encoding", 18},
    {"Accept-Language", 19},
    {"Authorization", 20},
    {"From", 21},
    {"If-Modified-Since", 22},
    {"Range", 23},
    {"Referer", 24},
    {"User-Agent", 25},
    {"Allow", 26},
    {"Content-Base", 27},
    {"Content-Encoding", 28},
    {"Content-Language", 29},
    {"Content-Length", 30},
    {"Content-Location", 31},
    {"Content-Type", 32},
    {"Expires", 33},
    {"Last-Modified", 34},
    {"Bandwidth", 35},
    {"Blocksize", 36},
    {"Conference", 37},
    {"CSeq", 38},
    {"Host", 39},
    {"If-Match", 40},
    {"Location", 41},
    {"Proxy-Authenticate", 42},
    {"Proxy-Require", 43},
    {"Public", 44},
    {"Retry-After", 45},
    {"Require", 46},
    {"RTP-Info", 47},
    {"Scale", 48},
    {"Speed", 49},
    {"Server", 50},
    {"Session", 51},
    {"Timestamp", 52},
    {"Transport", 53},
    {"Unsupported", 54},
    {"Vary", 55},
    {"WWW-Authenticate", 56},
    {"unicast", 57},
    {"multicast", 58},
    {"destination", 59},
    {"interleaved", 60},
    {"append", 61},
    {"ttl", 62},
    {"layers", 63},
    {"port", 64},
    {"client_port", 65},
    {"server_port", 66},
    {"ssrc", 67},
    {"mode", 68},
    {"Supported", 69},
};

bool IsBlank(const RequestToken& t) { return t.type == TOKEN_SPACE || t.type == TOKEN_TAB; }
// A printable word: a text word or a keyword spelt as one.
bool IsTextWord(const RequestToken& t) { return t.type == TOKEN_TEXT || t.IsKeyword(); }
// Used where digits alone are a legal value, such as a session identifier; names of types, units
// and parameters go through IsTextWord, which has no place for a TOKEN_NUMBER.
bool IsWord(const RequestToken& t) { return IsTextWord(t) || t.type == TOKEN_NUMBER; }

std::u16string Word(const RequestToken& t) { return AnsiToWide(t.data.data(), t.data.size()); }

// One header line after its colon: the value's tokens without blanks and
// tabs, and the byte ranges of its raw value (split where a fold was).
struct HeaderLine {
  // Points into the parser's token list, so a HeaderLine must not outlive that list.
  std::vector<const RequestToken*> words;
  // Offsets into the request text, start included and end excluded.
  std::vector<std::pair<int32_t, int32_t>> pieces;
  // Offset of the line end that finishes the header, after any folded lines.
  int32_t valueEnd = 0;
};

// kFailed makes Parse give up the whole request. kDropped leaves the header out and goes on. kKept
// also goes on, and is the answer for headers that are skipped without being stored.
enum class Rule { kKept, kDropped, kFailed };

// ---- number and time readers over a word's text ----

// At least `min` and at most `max` decimal digits from *at.
bool ReadDigits(std::string_view s, size_t* at, size_t min, size_t max, int32_t* value) {
  // Works on a copy of the position, so *at and *value change only when the number is accepted.
  size_t i = *at;
  // Ten digits can exceed 32 bits, so the sum is built in 64 and compared with INT32_MAX
  // afterwards: "2147483647" passes and "2147483648" is refused.
  int64_t v = 0;
  while (i < s.size() && i - *at < max && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  if (i - *at < min || v > INT32_MAX) return false;
  // More digits than allowed make the number unreadable.
  if (i < s.size() && s[i] >= '0' && s[i] <= '9') return false;
  *at = i;
  *value = int32_t(v);
  return true;
}

// The digits must fill the whole text: "12a" stops at position 2 of 3 and fails.
bool ReadDecimalText(std::string_view s, int32_t* value) {
  size_t at = 0;
  return ReadDigits(s, &at, 1, 10, value) && at == s.size();
}

// seconds [ "." digits ]
bool ReadNptTime(std::string_view s, size_t* at, RtspTimeGroup* t) {
  if (!ReadDigits(s, at, 1, 10, &t->seconds)) return false;
  if (*at < s.size() && s[*at] == '.') {
    ++*at;
    // A bare dot is accepted: "12." gives seconds 12 and fraction 0, because ReadDigits, which
    // insists on at least one digit, is called only when a digit follows.
    t->fraction = 0;
    if (*at < s.size() && s[*at] >= '0' && s[*at] <= '9' && !ReadDigits(s, at, 1, 9, &t->fraction)) return false;
  }
  return true;
}

// Accepts "10-20", "10-" with an open end, "-30" with only an end, and "now-" or "now-20". A start
// without a hyphen is refused, and nothing may follow the end time.
bool ReadNptRange(std::string_view s, RtspRangeValue* r) {
  size_t at = 0;
  if (!s.empty() && s[0] == '-') {
    at = 1;
    return ReadNptTime(s, &at, &r->end) && at == s.size();
  }
  // The length test leaves a lone "now" to ReadNptTime, which refuses it for not starting with a
  // digit.
  if (s.size() > 3 && s.substr(0, 3) == "now") {
    at = 3;  // "now": the start stays unset
  } else if (!ReadNptTime(s, &at, &r->start)) {
    return false;
  }
  if (at >= s.size() || s[at] != '-') return false;
  ++at;
  // Nothing after the hyphen means an open range; r->end keeps its initial state.
  if (at == s.size()) return true;
  return ReadNptTime(s, &at, &r->end) && at == s.size();
}

// YYYYMMDD "T" HHMMSS [ "." digits ] "Z"
bool ReadClock(std::string_view s, size_t* at, RtspTimeGroup* t) {
  // Takes exactly `width` digits and does not mind a digit right after them. ReadDigits would
  // refuse that, yet clock fields touch: in "T093005Z" the hours are 09, the minutes 30 and the
  // seconds 05.
  auto fixed = [&](size_t width, int32_t* v) {
    if (*at + width > s.size()) return false;
    int32_t n = 0;
    for (size_t i = 0; i < width; ++i) {
      char c = s[*at + i];
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    *at += width;
    *v = n;
    return true;
  };
  if (!fixed(4, &t->year) || !fixed(2, &t->month) || !fixed(2, &t->day)) return false;
  if (*at >= s.size() || s[*at] != 'T') return false;
  ++*at;
  if (!fixed(2, &t->hours) || !fixed(2, &t->minutes) || !fixed(2, &t->seconds)) return false;
  if (*at < s.size() && s[*at] == '.') {
    ++*at;
    if (!ReadDigits(s, at, 1, 9, &t->fraction)) return false;
  }
  // The closing Z is compulsory. What comes after it is left to the caller, which expects either a
  // hyphen or the end of the text.
  if (*at >= s.size() || s[*at] != 'Z') return false;
  ++*at;
  return true;
}

// Unlike the npt form, a start time is required; only the end may be left open, as in a value that
// finishes with the hyphen.
bool ReadClockRange(std::string_view s, RtspRangeValue* r) {
  size_t at = 0;
  if (!ReadClock(s, &at, &r->start)) return false;
  if (at >= s.size() || s[at] != '-') return false;
  ++at;
  if (at == s.size()) return true;
  return ReadClock(s, &at, &r->end) && at == s.size();
}

// hours ":" minutes ":" seconds [ ":" frames [ "." subframes ] ]
bool ReadSmpteTime(std::string_view s, size_t* at, RtspTimeGroup* t) {
  if (!ReadDigits(s, at, 1, 10, &t->hours)) return false;
  if (*at >= s.size() || s[*at] != ':') return false;
  ++*at;
  if (!ReadDigits(s, at, 1, 10, &t->minutes)) return false;
  if (*at >= s.size() || s[*at] != ':') return false;
  ++*at;
  if (!ReadDigits(s, at, 1, 10, &t->seconds)) return false;
  if (*at < s.size() && s[*at] == ':') {
    ++*at;
    // The frame number goes into `fraction`: "10:07:00:05.01" gives hours 10, minutes 7, seconds
    // 0, fraction 5 and subframes 1.
    if (!ReadDigits(s, at, 1, 10, &t->fraction)) return false;
    if (*at < s.size() && s[*at] == '.') {
      ++*at;
      if (!ReadDigits(s, at, 1, 10, &t->subframes)) return false;
    }
  }
  return true;
}

bool ReadSmpteRange(std::string_view s, RtspRangeValue* r) {
  size_t at = 0;
  if (!ReadSmpteTime(s, &at, &r->start)) return false;
  // A start time alone, without a hyphen, is enough here, which the npt and clock readers do not
  // allow.
  if (at == s.size()) return true;
  if (s[at] != '-') return false;
  ++at;
  if (at == s.size()) return true;
  return ReadSmpteTime(s, &at, &r->end) && at == s.size();
}

// ---- the parser ----

class RequestParser : private TokenCursor {
 public:
  // Starts at the list's saved position rather than at its first token.
  explicit RequestParser(const RequestTokenList& list) : TokenCursor(list, list.position) {}

  std::unique_ptr<CRtspMsg> Parse(CMediaInfo* mediaInfo, CNetworkInfo* connection);

 private:
  // The raw value bytes of a line within [a, b), fold line ends left out.
  std::string RawValue(const HeaderLine& line, int32_t a, int32_t b) const { return RawPieces(line.pieces, a, b); }

  bool ParseTarget(CRtspMsg* msg);
  bool SkipIpv6Host();
  bool CollectLine(HeaderLine* line);
  bool ContentLength(CRtspMsg* msg);
  Rule ApplyHeader(int32_t id, const HeaderLine& line, CRtspMsg* msg);

  // Each of these readers builds its header apart and appends it as the last step, so a failed or
  // dropped line leaves msg->headers as it was.
  Rule Accept(const HeaderLine& line, CRtspMsg* msg);
  Rule Range(const HeaderLine& line, CRtspMsg* msg);
  Rule ContentType(const HeaderLine& line, CRtspMsg* msg);
  Rule Session(const HeaderLine& line, CRtspMsg* msg);
  Rule Transport(const HeaderLine& line, CRtspMsg* msg);
  Rule Supported(const HeaderLine& line, CRtspMsg* msg);

};

// Called with the opening bracket already taken; consumes everything through the closing one. The
// host is only checked for shape and not stored.
bool RequestParser::SkipIpv6Host() {
  int colons = 0, doubles = 0;
  bool lastColon = false;
  for (;;) {
    const RequestToken* t = Take();
    if (!t) return false;
    if (t->IsSeparator(']')) return true;
    if (t->IsSeparator(':')) {
      if (++colons > 8) return false;
      // Counts colons that directly follow another colon. One such pair is allowed, so "a::b"
      // passes, while "a::b::c" and "a:::b" both reach two and fail.
      if (lastColon && ++doubles > 1) return false;
      lastColon = true;
      continue;
    }
    if (!IsWord(*t)) return false;
    lastColon = false;
  }
}

// Leaves the cursor on the first token after the target, where Parse expects the space before the
// version. A target without a path is accepted and leaves hasPath false.
bool RequestParser::ParseTarget(CRtspMsg* msg) {
  const RequestToken* scheme = Take();
  if (!scheme) return false;
  // The asterisk stands alone as the whole target; no scheme, host or port is read and the port
  // keeps its default.
  if (scheme->type == TOKEN_TEXT && scheme->data == "*") {
    msg->path.assign(1, u'*');
    msg->hasPath = true;
    return true;
  }
  if (!IsTextWord(*scheme) || (scheme->data != "rtsp" && scheme->data != "rtspu")) return false;
  if (!TakeSeparator(':') || !TakeSeparator('/') || !TakeSeparator('/')) return false;
  const RequestToken* host = Take();
  if (!host) return false;
  if (host->IsSeparator('[') && !SkipIpv6Host()) return false;
  // The tests below look at the next token without checking it, so one must exist here, and again
  // after the port.
  if (!Peek()) return false;
  if (Peek()->IsSeparator(':')) {
    ++pos_;
    const RequestToken* port = Take();
    if (!port || port->type != TOKEN_NUMBER || !Peek()) return false;
    msg->port = port->value;
  }
  if (Peek()->IsSeparator('/')) {
    // Remembers where the first slash begins, so the path is later cut from the raw request text,
    // leading slash included, instead of being pieced together from tokens.
    const int32_t start = Peek()->start;
    // Besides words and slashes the path may hold the other characters of
    // an RTSP path segment that the lexer cuts out (as in "trackID=1").
    for (;;) {
      const RequestToken* t = Peek();
      // Running out of tokens is an error, since the version still has to follow.
      if (!t) return false;
      bool inPath = IsWord(*t) || t->type == TOKEN_BYTES || t->IsSeparator('/') || t->IsSeparator('=') ||
                    t->IsSeparator(':') || t->IsSeparator('@');
      if (!inPath) break;
      ++pos_;
    }
    std::string raw = Raw(start, Peek()->start);
    std::u16string decoded;
    // Text that does not decode fails the request; msg->path is set only after decoding succeeds.
    if (!DecodeUriText(raw.data(), raw.size(), &decoded)) return false;
    msg->path = std::move(decoded);
    msg->hasPath = true;
  }
  // A query is stepped over and not added to the path. It may hold words and equals signs; another
  // token ends it, and Parse then fails unless that token is a space.
  if (Peek()->IsSeparator('?')) {
    ++pos_;
    for (;;) {
      const RequestToken* t = Peek();
      if (!t) return false;
      if (!IsWord(*t) && !t->IsSeparator('=')) break;
      ++pos_;
    }
  }
  return true;
}

// Expects the cursor on the header name with the colon directly after it. The cursor moves only on
// success, to the token after the line end; missing colon, body token or end of list all fail.
bool RequestParser::CollectLine(HeaderLine* line) {
  if (pos_ + 1 >= tokens_.size() || !tokens_[pos_ + 1].IsSeparator(':')) return false;
  int32_t pieceStart = tokens_[pos_ + 1].end;
  for (size_t i = pos_ + 2; i < tokens_.size(); ++i) {
    const RequestToken& t = tokens_[i];
    if (t.type == TOKEN_BODY) return false;
    if (t.type != TOKEN_CRLF) {
      // Blanks are left out of the words, so the readers need not skip them; the pieces still
      // cover them for values that must be kept as written.
      if (!IsBlank(t)) line->words.push_back(&t);
      continue;
    }
    line->pieces.emplace_back(pieceStart, t.start);
    // A line starting with a blank continues the value. For "X: a", CR LF, " b", CR LF, counted
    // from offset 0, the pieces are (2, 4) and (6, 8), the words "a" and "b", and valueEnd is 8.
    if (i + 1 < tokens_.size() && IsBlank(tokens_[i + 1])) {
      pieceStart = t.end;  // a folded line goes on
      continue;
    }
    line->valueEnd = t.start;
    pos_ = i + 1;
    return true;
  }
  return false;
}

// Reads its own line instead of using CollectLine, so the value has to be a single number on one
// line: a folded value fails, and so does anything but blanks after the number.
bool RequestParser::ContentLength(CRtspMsg* msg) {
  ++pos_;  // the name
  if (!TakeSeparator(':')) return false;
  while (Peek() && IsBlank(*Peek())) ++pos_;
  const RequestToken* number = Take();
  if (!number || number->type != TOKEN_NUMBER) return false;
  while (Peek() && IsBlank(*Peek())) ++pos_;
  // Another token must follow the line end, because the header block still needs its empty line.
  if (!TakeType(TOKEN_CRLF) || !Peek()) return false;
  auto header = std::make_unique<CRtspHeader>(RTSP_KW_CONTENT_LENGTH);
  header->valueKind = RTSP_HEADER_NUMBER;
  header->value = number->value;
  msg->headers.push_back(std::move(header));
  return true;
}

// Walks comma-separated media ranges, with `i` on the first word of each. A range takes three
// words and each parameter four more, so "a/b;q=0.5" is finished at i = 7.
Rule RequestParser::Accept(const HeaderLine& line, CRtspMsg* msg) {
  const auto& w = line.words;
  auto header = std::make_unique<CRtspAcceptHeader>();
  size_t i = 0;
  for (;;) {
    if (i + 2 >= w.size() || !IsTextWord(*w[i]) || !w[i + 1]->IsSeparator('/') || !IsTextWord(*w[i + 2]))
      return Rule::kFailed;
    RtspMediaRange range;
    range.type = Word(*w[i]);
    range.subtype = Word(*w[i + 2]);
    // The codes are shortcuts for a few known words; 0 stands for the rest, whose text is still
    // kept in type and subtype.
    range.typeCode = w[i]->data == "*" ? 1 : w[i]->data == "Application" ? 2 : 0;
    range.subtypeCode = w[i + 2]->data == "*" ? 1 : w[i + 2]->data == "sdp" ? 3 : 0;
    i += 3;
    while (i < w.size() && w[i]->IsSeparator(';')) {
      if (i + 3 >= w.size() || !IsTextWord(*w[i + 1]) || !w[i + 2]->IsSeparator('=') || !IsWord(*w[i + 3]))
        return Rule::kFailed;
      const std::string& value = w[i + 3]->data;
      if (w[i + 1]->data == "q") {
        double q = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), q);
        // The number must use up the whole word. The finite test is needed because from_chars also
        // reads "inf" and "nan" without an error.
        if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(q)) return Rule::kFailed;
        range.quality = q;
      } else {
        range.parameters.emplace_back(Word(*w[i + 1]), Word(*w[i + 3]));
      }
      i += 4;
    }
    header->ranges.push_back(std::move(range));
    if (i == w.size()) break;
    if (!w[i]->IsSeparator(',')) return Rule::kFailed;
    ++i;  // a trailing comma fails at the top of the loop
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

Rule RequestParser::Range(const HeaderLine& line, CRtspMsg* msg) {
  const auto& w = line.words;
  // The shortest usable value is unit, equals sign and one word of time.
  if (w.size() < 3 || !IsTextWord(*w[0]) || !w[1]->IsSeparator('=')) return Rule::kFailed;
  auto header = std::make_unique<CRtspRangeHeader>();
  // A reference into the header being built, so the time readers below fill it in place; on
  // failure the header is simply discarded.
  RtspRangeValue& r = header->range;
  const std::string& unit = w[0]->data;
  if (unit == "smpte")
    r.unit = RANGE_SMPTE;
  else if (unit == "smpte-30-drop")
    r.unit = RANGE_SMPTE_30_DROP;
  else if (unit == "smpte-25")
    r.unit = RANGE_SMPTE_25;
  else if (unit == "npt")
    r.unit = RANGE_NPT;
  else if (unit == "clock")
    r.unit = RANGE_CLOCK;
  else
    return Rule::kFailed;
  // An optional ";time=" with a clock time ends the value.
  size_t end = w.size();
  for (size_t i = 2; i < w.size(); ++i) {
    if (!w[i]->IsSeparator(';')) continue;
    // Exactly four words, semicolon, "time", equals sign and the clock time, must remain. Anything
    // after them, or another parameter, fails.
    if (i + 4 != w.size() || w[i + 1]->data != "time" || !w[i + 2]->IsSeparator('=') || !IsWord(*w[i + 3]))
      return Rule::kFailed;
    size_t at = 0;
    if (!ReadClock(w[i + 3]->data, &at, &r.time) || at != w[i + 3]->data.size()) return Rule::kFailed;
    end = i;
    break;
  }
  // Refuses a value whose semicolon directly follows the equals sign, leaving no range at all.
  if (end <= 2) return Rule::kFailed;
  bool ok = false;
  if (r.unit == RANGE_NPT || r.unit == RANGE_CLOCK) {
    // A range such as "10.5-20" reaches this point as a single word, so with the unit and the
    // equals sign `end` has to be 3.
    if (end != 3 || !IsWord(*w[2])) return Rule::kFailed;
    ok = r.unit == RANGE_NPT ? ReadNptRange(w[2]->data, &r) : ReadClockRange(w[2]->data, &r);
  } else {
    // The SMPTE times are cut at their colons; read them as written.
    std::string text;
    // Joins the words again, so "10", ":", "07", ":", "00-" becomes "10:07:00-" before it is read
    // as one text.
    for (size_t i = 2; i < end; ++i) {
      if (!IsWord(*w[i]) && !w[i]->IsSeparator(':')) return Rule::kFailed;
      text += w[i]->IsSeparator(':') ? std::string(":") : w[i]->data;
    }
    ok = ReadSmpteRange(text, &r);
  }
  if (!ok) return Rule::kFailed;
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

Rule RequestParser::ContentType(const HeaderLine& line, CRtspMsg* msg) {
  const auto& w = line.words;
  // Three words are a bare type and subtype, seven or more carry a parameter; four to six can be
  // neither. A malformed value here drops the header but lets the request through.
  if (w.size() < 3 || (w.size() > 3 && w.size() < 7)) return Rule::kDropped;
  if (!IsTextWord(*w[0]) || !w[1]->IsSeparator('/') || !IsTextWord(*w[2])) return Rule::kDropped;
  auto header = std::make_unique<CRtspContentTypeHeader>();
  header->type = Word(*w[0]);
  header->subtype = Word(*w[2]);
  if (w.size() >= 7) {
    if (!w[3]->IsSeparator(';') || !IsTextWord(*w[4]) || !w[5]->IsSeparator('=')) return Rule::kDropped;
    header->parameterName = Word(*w[4]);
    if (IsWord(*w[6])) {
      header->parameterValue = Word(*w[6]);
    } else if (w[6]->IsSeparator('"')) {
      // Looks for the closing quote among the words, then takes the raw bytes between the quotes,
      // so blanks inside the quoted value survive although the word list has none.
      size_t close = 7;
      while (close < w.size() && !w[close]->IsSeparator('"')) ++close;
      if (close == w.size()) return Rule::kDropped;
      std::string raw = RawValue(line, w[6]->end, w[close]->start);
      header->parameterValue = Utf8ToWide(raw.data(), raw.size());
    } else {
      return Rule::kDropped;
    }
    header->hasParameter = true;
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

Rule RequestParser::Session(const HeaderLine& line, CRtspMsg* msg) {
  // The whole value must be one token; an identifier followed by a parameter fails the request.
  if (line.words.size() != 1) return Rule::kFailed;
  const RequestToken& t = *line.words[0];
  auto header = std::make_unique<CRtspHeader>(RTSP_KW_SESSION);
  header->valueKind = RTSP_HEADER_TEXT;
  // A lone separator still produces a Session header, but one without text.
  if (IsWord(t)) {
    header->text = t.data;  // a number keeps its digits as written
    header->hasText = true;
    // For text headers `value` carries the length in bytes.
    header->value = int32_t(t.data.size());
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// A number, or two decimal numbers joined by a hyphen.
bool ReadPair(const RequestToken& t, int32_t (&pair)[2]) {
  // A single number sets just the first element; the second keeps what the caller put there.
  // "5000-5001" arrives as a text word and sets both.
  if (t.type == TOKEN_NUMBER) {
    pair[0] = t.value;
    return true;
  }
  if (!IsTextWord(t)) return false;
  const size_t dash = t.data.find('-');
  if (dash == std::string::npos) return false;
  // Both halves are read into locals first, so the pair stays untouched when the second half is
  // bad.
  int32_t a = 0, b = 0;
  if (!ReadDecimalText(std::string_view(t.data).substr(0, dash), &a) ||
      !ReadDecimalText(std::string_view(t.data).substr(dash + 1), &b))
    return false;
  pair[0] = a;
  pair[1] = b;
  return true;
}

bool ReadHex(const std::string& text, int32_t* value) {
  // Eight hex digits fill 32 bits exactly, so the shifts below cannot push any digit out.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    // Each digit moves the earlier ones up four bits: "1A" gives 1, then 16 + 10 = 26.
    v = v << 4 | uint32_t(d);
  }
  *value = int32_t(v);
  return true;
}

// Reads one or more transport specifications separated by commas, in the order given. The outer
// loop takes protocol and profile, the inner one the options, and `next` tells whether a comma
// asked for another round.
Rule RequestParser::Transport(const HeaderLine& line, CRtspMsg* msg) {
  const auto& w = line.words;
  const size_t n = w.size();
  auto header = std::make_unique<CRtspTransportHeader>();
  size_t i = 0;
  for (;;) {
    if (i + 2 >= n || !IsTextWord(*w[i]) || !w[i + 1]->IsSeparator('/') || !IsTextWord(*w[i + 2]))
      return Rule::kFailed;
    // Made anew for each specification, so no option carries over. A profile not matched below
    // leaves the default and does not fail the request.
    RtspTransportSpec spec;
    if (w[i]->data == "RTP" && w[i + 2]->data == "AVP")
      spec.profile = 1;
    else if (w[i]->data == "RTP" && w[i + 2]->data == "AVPF")
      spec.profile = 2;
    i += 3;
    bool next = false;
    while (i < n && !next) {
      const RequestToken& t = *w[i++];
      // The optional third part, as in "RTP/AVP/TCP". Other names leave lowerTransport at its
      // default.
      if (t.IsSeparator('/')) {
        if (i == n) break;
        const RequestToken& lower = *w[i++];
        if (IsTextWord(lower)) {
          if (lower.data == "TCP")
            spec.lowerTransport = 1;
          else if (lower.data == "UDP")
            spec.lowerTransport = 2;
        }
        continue;
      }
      if (t.IsSeparator(',')) {
        // A comma promises another specification, so one at the very end fails.
        if (i == n) return Rule::kFailed;
        next = true;
        break;
      }
      if (!t.IsSeparator(';')) return Rule::kFailed;
      if (i == n) break;
      // Options are told apart by token type, not by text, so an option name has to be in the
      // keyword table to be recognised.
      const int32_t name = w[i++]->type;
      if (name == RTSP_KW_UNICAST) {
        spec.cast = 0;
        continue;
      }
      if (name == RTSP_KW_MULTICAST) {
        spec.cast = 1;
        continue;
      }
      if (name == RTSP_KW_APPEND) {
        spec.append = 1;
        continue;
      }
      // Checks the name before any value is looked at, so an unknown option fails even when it is
      // the last word and has no value.
      switch (name) {
        case RTSP_KW_DESTINATION:
        case RTSP_KW_TTL:
        case RTSP_KW_LAYERS:
        case RTSP_KW_SSRC:
        case RTSP_KW_PORT:
        case RTSP_KW_CLIENT_PORT:
        case RTSP_KW_SERVER_PORT:
        case RTSP_KW_INTERLEAVED:
        case RTSP_KW_MODE:
          break;
        default:
          return Rule::kFailed;
      }
      // At the very end of the header a missing value is let go.
      if (i == n) break;
      if (!w[i++]->IsSeparator('=')) return Rule::kFailed;
      if (i == n) break;
      const RequestToken& v = *w[i++];
      switch (name) {
        case RTSP_KW_DESTINATION:
          if (!IsWord(v)) return Rule::kFailed;
          spec.destination = Word(v);
          spec.hasDestination = true;
          break;
        case RTSP_KW_TTL:
        case RTSP_KW_LAYERS:
          if (v.type != TOKEN_NUMBER) return Rule::kFailed;
          (name == RTSP_KW_TTL ? spec.ttl : spec.layers) = v.value;
          break;
        case RTSP_KW_SSRC:
          // IsWord lets an all-digit value through as well; its digits are read as hex from the
          // text, so "10" means 16.
          if (!IsWord(v) || !ReadHex(v.data, &spec.ssrc)) return Rule::kFailed;
          break;
        case RTSP_KW_PORT:
          if (!ReadPair(v, spec.port)) return Rule::kFailed;
          break;
        case RTSP_KW_CLIENT_PORT:
          if (!ReadPair(v, spec.clientPort)) return Rule::kFailed;
          break;
        case RTSP_KW_SERVER_PORT:
          if (!ReadPair(v, spec.serverPort)) return Rule::kFailed;
          break;
        case RTSP_KW_INTERLEAVED:
          if (!ReadPair(v, spec.interleaved)) return Rule::kFailed;
          break;
        case RTSP_KW_MODE:
          // Without its opening quote the value is skipped.
          if (!v.IsSeparator('"')) break;
          // Starts from no modes, so the quoted list replaces the default: "PLAY" gives 1,
          // "RECORD" 2 and both together 3.
          spec.mode = 0;
          while (i < n) {
            const RequestToken& m = *w[i];
            if (m.type == RTSP_KW_PLAY) {
              spec.mode |= 1;
            } else if (m.type == RTSP_KW_RECORD) {
              spec.mode |= 2;
            } else if (!m.IsSeparator(',')) {
              // The closing quote is consumed. Any other token stays in place for the option loop,
              // which fails on it unless it is a semicolon, comma or slash.
              if (m.IsSeparator('"')) ++i;
              break;
            }
            ++i;
          }
          break;
        default:
          break;
      }
    }
    header->specs.push_back(std::move(spec));
    if (!next) break;
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// Tags sit at even positions and commas at odd ones, hence the step of two. A missing or trailing
// comma drops the header without failing the request.
Rule RequestParser::Supported(const HeaderLine& line, CRtspMsg* msg) {
  const auto& w = line.words;
  auto header = std::make_unique<CRtspSupportedHeader>();
  for (size_t i = 0; i < w.size(); i += 2) {
    if (!IsTextWord(*w[i])) return Rule::kDropped;
    header->tags.push_back(Word(*w[i]));
    if (i + 1 < w.size() && (!w[i + 1]->IsSeparator(',') || i + 2 == w.size())) return Rule::kDropped;
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// Tells the reader for a header id which line to take. Headers without a case are accepted
// whatever their value, once CollectLine has found them well formed.
Rule RequestParser::ApplyHeader(int32_t id, const HeaderLine& line, CRtspMsg* msg) {
  switch (id) {
    case RTSP_KW_ACCEPT:
    case RTSP_KW_RANGE:
    case RTSP_KW_USER_AGENT:
    case RTSP_KW_CONTENT_TYPE:
    case RTSP_KW_TRANSPORT:
    case RTSP_KW_SUPPORTED:
      // These headers may not be empty. The User-Agent case below relies on this when it uses the
      // first word without a check.
      if (line.words.empty()) return Rule::kFailed;
      break;
    default:
      break;
  }
  switch (id) {
    case RTSP_KW_ACCEPT:
      return Accept(line, msg);
    case RTSP_KW_RANGE:
      return Range(line, msg);
    case RTSP_KW_USER_AGENT: {
      auto header = std::make_unique<CRtspHeader>(RTSP_KW_USER_AGENT);
      header->valueKind = RTSP_HEADER_TEXT;
      // Taken from the raw bytes, starting at the first word, so the leading blanks go and those
      // inside the value stay.
      header->text = RawValue(line, line.words[0]->start, line.valueEnd);
      header->hasText = true;
      header->value = int32_t(header->text.size());
      msg->headers.push_back(std::move(header));
      return Rule::kKept;
    }
    case RTSP_KW_CONTENT_TYPE:
      return ContentType(line, msg);
    case RTSP_KW_CSEQ:
      if (line.words.size() != 1 || line.words[0]->type != TOKEN_NUMBER) return Rule::kFailed;
      // Stored in the message itself rather than in the header list; a repeated CSeq overwrites
      // the earlier one.
      msg->cseq = line.words[0]->value;
      return Rule::kKept;
    case RTSP_KW_SESSION:
      return Session(line, msg);
    case RTSP_KW_TRANSPORT:
      return Transport(line, msg);
    case RTSP_KW_SUPPORTED:
      return Supported(line, msg);
    default:
      return Rule::kKept;  // collected and skipped
  }
}

// Returns null at the first breach of the grammar, and the partly filled message is freed with its
// unique_ptr. The order of the reads is the grammar itself, since each step moves the shared
// cursor.
std::unique_ptr<CRtspMsg> RequestParser::Parse(CMediaInfo* mediaInfo, CNetworkInfo* connection) {
  const RequestToken* method = Take();
  if (!method || method->type < RTSP_KW_DESCRIBE || method->type > RTSP_KW_TEARDOWN) return nullptr;
  std::unique_ptr<CRtspMsg> msg = CreateRtspMsg(method->type, mediaInfo, connection);
  if (!msg) return nullptr;
  if (!TakeType(TOKEN_SPACE) || !ParseTarget(msg.get()) || !TakeType(TOKEN_SPACE)) return nullptr;
  if (!TakeType(RTSP_KW_RTSP) || !TakeSeparator('/')) return nullptr;
  const RequestToken* version = Take();
  if (!version || version->type != TOKEN_TEXT || version->data != "1.0") return nullptr;
  if (!TakeType(TOKEN_CRLF) || !Peek()) return nullptr;

  for (;;) {
    // The name is only peeked at, because ContentLength and CollectLine both expect the cursor
    // still on it.
    const RequestToken* name = Peek();
    if (!name) return nullptr;
    if (name->type == TOKEN_CRLF) {
      ++pos_;
      break;
    }
    if (name->type == RTSP_KW_CONTENT_LENGTH) {
      if (!ContentLength(msg.get())) return nullptr;
      continue;
    }
    HeaderLine line;
    if (!CollectLine(&line)) return nullptr;
    // Only kFailed ends the parse; a dropped header is passed over like a kept one.
    if (ApplyHeader(name->type, line, msg.get()) == Rule::kFailed) return nullptr;
  }

  // After the empty line the list must either end or hold a single body token as its last. The
  // bytes are copied, so the message does not depend on the token list.
  if (const RequestToken* rest = Take()) {
    if (rest->type != TOKEN_BODY || Peek()) return nullptr;
    msg->body.assign(rest->data.begin(), rest->data.end());
  }
  return msg;
}

}  // namespace

// All or nothing: if one keyword cannot be added the lexer is cleared, so it is never left with
// part of the table.
bool InitRtspKeywords(CRequestLexer* lexer) {
  if (!lexer || !lexer->Init()) return false;
  for (const KeywordEntry& k : kRtspKeywords)
    if (!lexer->AddKeyword(k.text, k.id)) {
      lexer->Clear();
      return false;
    }
  return true;
}

std::unique_ptr<CRtspMsg> ParseRtspRequest(RequestTokenList* tokens, CMediaInfo* mediaInfo, CNetworkInfo* connection) {
  // A list already used up gives null, the same answer as a request that does not parse.
  if (!tokens || tokens->tokens.empty() || tokens->position >= tokens->tokens.size()) return nullptr;
  std::unique_ptr<CRtspMsg> msg;
  try {
    RequestParser parser(*tokens);
    msg = parser.Parse(mediaInfo, connection);
  } catch (const std::bad_alloc&) {
    msg.reset();
  }
  // Marks the list as consumed whether or not the parse succeeded, so a second call on it returns
  // null at the first check.
  tokens->position = tokens->tokens.size();
  return msg;
}

}  // namespace velkhttpsink
