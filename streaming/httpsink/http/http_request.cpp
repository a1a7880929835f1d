// The HTTP request parser: the request line, the recognised headers and a
// body that came in the same block, from the lexer's tokens.
#include <charconv>
#include <cmath>
#include <new>
#include <string_view>

#include "http/http_msg.h"
#include "http/request_lexer.h"

namespace velkhttpsink {

namespace {

// Nesting of parenthesised comments (User-Agent, Via).
constexpr int kMaxCommentDepth = 32;

// Lone CR and LF tokens do not count as blanks, so they stay among a line's words, where the
// strict header rules refuse them.
bool IsBlank(const RequestToken& t) { return t.type == TOKEN_SPACE || t.type == TOKEN_TAB; }
// A printable word: a text word or a keyword spelt as one.
bool IsTextWord(const RequestToken& t) { return t.type == TOKEN_TEXT || t.IsKeyword(); }
// The lexer gives an all-digit word its own type, TOKEN_NUMBER. Rules that call IsTextWord
// therefore refuse "123", while rules that call IsWord take it. Words with bytes outside printable
// ASCII are TOKEN_BYTES and match neither test.
bool IsWord(const RequestToken& t) { return IsTextWord(t) || t.type == TOKEN_NUMBER; }
// The comparison respects letter case: "bytes" matches where "Bytes" does not.
bool IsText(const RequestToken& t, const char* text) { return IsTextWord(t) && t.data == text; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only `text` is folded, so `lower` has to be passed in lower case already. The folding covers A
// to Z and does not depend on the locale.
bool SameNoCase(const std::string& text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (LowerAscii(text[i]) != lower[i]) return false;
  return true;
}

// One header line after its colon: the value's tokens (folds removed) and
// the byte ranges of its raw value (split where a fold's CR LF was).
struct HeaderLine {
  // These point into the parser's token list and own nothing, so a HeaderLine must not outlive
  // that list, and the list must not grow while one is in use.
  std::vector<const RequestToken*> all;
  std::vector<const RequestToken*> words;  // without blanks and tabs
  // Offsets are into the whole block. For a value "a", CR LF, " b" there are two pieces, and the
  // second starts at the blank that opens the continuation line, so the joined value still has a
  // blank between its parts.
  std::vector<std::pair<int32_t, int32_t>> pieces;
  // Just past the colon, so the blank that usually follows the colon is part of the raw value.
  int32_t valueStart = 0;
  // The start of the CR LF that really ends the line, after any folds.
  int32_t valueEnd = 0;
};

// Only kFailed makes Parse refuse the whole request; after kKept and kDropped it goes on with the
// next line. kKept does not promise a stored header, since skipped names return it too. The rules
// that build a header object add it to the message as their last step, so a drop or failure leaves
// no half-filled header behind.
enum class Rule { kKept, kDropped, kFailed };

// What the head says about where its body ends, from every Content-Length
// and Transfer-Encoding line, the ones in other letter case too (which are
// otherwise skipped): two readers of the head must not find different ends.
struct Framing {
  // Set once a line with a single numeric length was seen; `length` means nothing before that.
  bool hasLength = false;
  bool lengthsDiffer = false;
  bool transferCoding = false;
  int32_t length = 0;

  // The lexer knows keywords in one spelling only, so "content-length" arrives as TOKEN_TEXT and
  // has to be matched by its letters. Example: "Content-Length: 5" followed by "content-length: 7"
  // sets lengthsDiffer, while 5 given twice does not.
  void Note(const RequestToken& name, const HeaderLine& line) {
    const bool lengthLine = name.type == HTTP_KW_CONTENT_LENGTH ||
                            (name.type == TOKEN_TEXT && SameNoCase(name.data, "content-length"));
    if (name.type == HTTP_KW_TRANSFER_ENCODING ||
        (name.type == TOKEN_TEXT && SameNoCase(name.data, "transfer-encoding")))
      transferCoding = true;
    // For the exact spelling, ContentLength has already failed the request on such a value, so
    // this return matters for other header names and for other letter cases.
    if (!lengthLine || line.words.size() != 1 || line.words[0]->type != TOKEN_NUMBER) return;
    const int32_t value = line.words[0]->value;
    if (hasLength && value != length) lengthsDiffer = true;
    hasLength = true;
    length = value;
  }
  // A repeated equal length passes, and so does Transfer-Encoding alone. A length together with
  // Transfer-Encoding does not, because the two name different ends for the body.
  bool Ambiguous() const { return lengthsDiffer || (hasLength && transferCoding); }
};

// Walks the token list once, front to back, with the cursor position inherited from TokenCursor.
// Parse drives it: ParseTarget and ParseQuery consume the request line, then CollectLine gathers
// one header line at a time and ApplyHeader sends it to the rule for its name. The rules work on
// the collected line and do not move the cursor; they keep their own index `i` into the line's
// tokens.
class RequestParser : private TokenCursor {
 public:
  explicit RequestParser(const RequestTokenList& list) : TokenCursor(list) {}

  std::unique_ptr<CHttpMsg> Parse(CMediaInfo* mediaInfo, CNetworkInfo* connection);

 private:
  // The raw value bytes of a line within [a, b), fold line ends left out.
  std::string RawValue(const HeaderLine& line, int32_t a, int32_t b) const { return RawPieces(line.pieces, a, b); }

  bool ParseTarget(CHttpMsg* msg);
  bool ParseQuery(CHttpMsg* msg);
  bool CollectLine(HeaderLine* line);
  Rule ApplyHeader(int32_t id, const HeaderLine& line, CHttpMsg* msg);

  // Rules over a line's words from *i on.
  bool ReadQuality(const std::vector<const RequestToken*>& w, size_t* i, float* quality) const;
  bool ReadValue(const HeaderLine& line, size_t* i, std::u16string* value, bool raw) const;
  bool SkipComment(const std::vector<const RequestToken*>& w, size_t* i) const;

  Rule Accept(const HeaderLine& line, CHttpMsg* msg);
  Rule AcceptType(int32_t id, const HeaderLine& line, CHttpMsg* msg);
  Rule Host(const HeaderLine& line, CHttpMsg* msg);
  Rule Range(const HeaderLine& line, CHttpMsg* msg);
  Rule UserAgent(const HeaderLine& line, CHttpMsg* msg);
  Rule ContentLength(const HeaderLine& line, CHttpMsg* msg);
  Rule ContentType(const HeaderLine& line, CHttpMsg* msg);
  Rule Connection(const HeaderLine& line, CHttpMsg* msg);
  Rule Pragma(const HeaderLine& line, CHttpMsg* msg);
  Rule Via(const HeaderLine& line, CHttpMsg* msg);
  Rule Cookie(const HeaderLine& line, CHttpMsg* msg);
  Rule Supported(const HeaderLine& line, CHttpMsg* msg);

};

// Blanks inside the text stay; text made only of blanks becomes empty.
std::string TrimBlanks(std::string text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::u16string Word(const RequestToken& t) { return AnsiToWide(t.data.data(), t.data.size()); }

// Splits a decoded query at "&" (empty items skipped) and each item at its
// first "=".
void SplitQuery(const std::u16string& query, CHttpMsg* msg) {
  // "a=1&&b=2=3&c" gives a with "1", b with "2=3", and c with its value left unset. The loop runs
  // while `at` equals the size so that a trailing "&" ends cleanly: that pass finds an empty item
  // and moves `at` past the end.
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find(u'&', at);
    if (end == std::u16string::npos) end = query.size();
    if (end > at) {
      auto param = std::make_unique<HttpParam>();
      size_t eq = query.find(u'=', at);
      // The search for "=" is not bounded by the item, so a hit beyond `end` belongs to a later
      // item. In "a&b=1" the search from "a" finds the "=" of b, and this test keeps "a" a name
      // without value.
      if (eq != std::u16string::npos && eq < end) {
        param->name = query.substr(at, eq - at);
        param->value = query.substr(eq + 1, end - eq - 1);
      } else {
        param->name = query.substr(at, end - at);
      }
      msg->parameters.push_back(std::move(param));
    }
    at = end + 1;
  }
}

bool RequestParser::ParseTarget(CHttpMsg* msg) {
  const RequestToken* first = Peek();
  if (!first) return false;
  if (IsText(*first, "*") && first->type == TOKEN_TEXT) {
    ++pos_;
    return true;
  }
  if (!first->IsSeparator('/')) return false;
  const int32_t start = first->start;
  for (;;) {
    const RequestToken* t = Peek();
    if (!t) return false;
    if (t->type == TOKEN_SPACE || t->IsSeparator('?')) break;
    // Words with bytes outside printable ASCII are refused here but allowed in the query, so in a
    // path such characters have to be percent-encoded.
    bool allowed = IsWord(*t) || t->IsSeparator('/') || t->IsSeparator(':') || t->IsSeparator('=') ||
                   t->IsSeparator('@');
    if (!allowed) return false;
    ++pos_;
  }
  // The path is read back from the block as one span, because separator tokens carry no text of
  // their own. Peek cannot be null here: the loop above breaks only while looking at a token.
  std::string raw = Raw(start, Peek()->start);
  std::u16string decoded;
  if (!DecodeUriText(raw.data(), raw.size(), &decoded)) return false;
  msg->path = std::move(decoded);
  if (Peek()->IsSeparator('?')) {
    ++pos_;
    return ParseQuery(msg);
  }
  return true;
}

// Starts just after the "?" and stops on the space before the protocol name. A second "?" is not
// among the allowed separators, so it refuses the request.
bool RequestParser::ParseQuery(CHttpMsg* msg) {
  const RequestToken* first = Peek();
  if (!first) return false;
  const int32_t start = first->start;
  for (;;) {
    const RequestToken* t = Peek();
    if (!t) return false;
    if (t->type == TOKEN_SPACE) break;
    bool allowed = IsWord(*t) || t->type == TOKEN_BYTES || t->IsSeparator(',') || t->IsSeparator('/') ||
                   t->IsSeparator(':') || t->IsSeparator(';') || t->IsSeparator('=') || t->IsSeparator('@');
    if (!allowed) return false;
    ++pos_;
  }
  std::string raw = Raw(start, Peek()->start);
  std::u16string decoded;
  if (!DecodeUriText(raw.data(), raw.size(), &decoded)) return false;
  SplitQuery(decoded, msg);
  return true;
}

// Expects the cursor on the header name and the colon directly after it, so "Host : a" is refused.
// On success the cursor stands on the first token of the next line; on failure it has not moved.
bool RequestParser::CollectLine(HeaderLine* line) {
  if (pos_ + 1 >= tokens_.size() || !tokens_[pos_ + 1].IsSeparator(':')) return false;
  line->valueStart = tokens_[pos_ + 1].end;
  int32_t pieceStart = line->valueStart;
  for (size_t i = pos_ + 2; i < tokens_.size(); ++i) {
    const RequestToken& t = tokens_[i];
    if (t.type == TOKEN_BODY) return false;
    if (t.type != TOKEN_CRLF) {
      line->all.push_back(&t);
      if (!IsBlank(t)) line->words.push_back(&t);
      continue;
    }
    line->pieces.emplace_back(pieceStart, t.start);
    // A line that begins with a space or tab continues the previous one. The CR LF falls between
    // two pieces and is in neither token vector, so the rules see a folded value as if it had been
    // written on one line.
    if (i + 1 < tokens_.size() && IsBlank(tokens_[i + 1])) {
      // A folded line goes on.
      pieceStart = t.end;
      continue;
    }
    line->valueEnd = t.start;
    pos_ = i + 1;
    return true;
  }
  return false;
}

// Reads ";", "q", "=", value as four neighbouring words. `*i` moves only on success, so after a
// false return the caller can try the same words as an ordinary parameter.
bool RequestParser::ReadQuality(const std::vector<const RequestToken*>& w, size_t* i, float* quality) const {
  size_t at = *i;
  if (at + 3 >= w.size() || !w[at]->IsSeparator(';') || !IsText(*w[at + 1], "q") || !w[at + 2]->IsSeparator('='))
    return false;
  const RequestToken& v = *w[at + 3];
  if (v.type == TOKEN_NUMBER) {
    *quality = 1.0f;
  } else if (IsTextWord(v)) {
    float q = 0;
    auto [end, ec] = std::from_chars(v.data.data(), v.data.data() + v.data.size(), q);
    // The number has to fill the word, so "0.5x" is refused. The finite test is needed because
    // from_chars also accepts "inf" and "nan".
    if (ec != std::errc() || end != v.data.data() + v.data.size() || !std::isfinite(q)) return false;
    *quality = q;
  } else {
    return false;
  }
  *i = at + 4;
  return true;
}

// A parameter value: a word, or a quoted string (its raw text between the
// quotes).
bool RequestParser::ReadValue(const HeaderLine& line, size_t* i, std::u16string* value, bool) const {
  // `*i` and `*value` change only on success; an opening quote without a closing one returns
  // false.
  const auto& w = line.words;
  if (*i >= w.size()) return false;
  const RequestToken& t = *w[*i];
  if (IsWord(t)) {
    *value = Word(t);
    ++*i;
    return true;
  }
  if (!t.IsSeparator('"')) return false;
  for (size_t j = *i + 1; j < w.size(); ++j) {
    if (w[j]->IsSeparator('"')) {
      // The words carry no blanks, so the text between the quotes is taken from the raw bytes: "a
      // b" in quotes keeps its space.
      std::string raw = RawValue(line, t.end, w[j]->start);
      *value = Utf8ToWide(raw.data(), raw.size());
      *i = j + 1;
      return true;
    }
  }
  return false;
}

// A parenthesised comment with nested ones, at most kMaxCommentDepth deep.
bool RequestParser::SkipComment(const std::vector<const RequestToken*>& w, size_t* i) const {
  // `*i` has to be on the opening parenthesis and ends up just past the matching one. For "(a (b)
  // c)" the depth goes 1, 2, 1, 0. The vector may hold blanks or not: UserAgent passes the full
  // token list, Via only the words.
  if (*i >= w.size() || !w[*i]->IsSeparator('(')) return false;
  int depth = 0;
  for (size_t j = *i; j < w.size(); ++j) {
    if (w[j]->IsSeparator('(')) {
      // The thirty-third open level is refused.
      if (++depth > kMaxCommentDepth) return false;
    } else if (w[j]->IsSeparator(')')) {
      if (--depth == 0) {
        *i = j + 1;
        return true;
      }
    }
  }
  return false;
}

// An empty value fails the request, but a malformed element only drops this header, including the
// ranges already read. In "text/html;level=1;q=0.8;x" level goes to the range's parameters, the
// quality becomes 0.8, and x, coming after the quality, is an extension that may stand without a
// value.
Rule RequestParser::Accept(const HeaderLine& line, CHttpMsg* msg) {
  const auto& w = line.words;
  if (w.empty()) return Rule::kFailed;
  auto header = std::make_unique<CHttpAcceptHeader>();
  size_t i = 0;
  while (i < w.size()) {
    // Stray commas are skipped, so a value of "," alone is kept as a header without ranges.
    if (w[i]->IsSeparator(',')) {
      ++i;
      continue;
    }
    if (i + 2 >= w.size() || !IsTextWord(*w[i]) || !w[i + 1]->IsSeparator('/') || !IsTextWord(*w[i + 2]))
      return Rule::kDropped;
    auto range = std::make_unique<HttpMediaRange>();
    range->type = Word(*w[i]);
    range->subtype = Word(*w[i + 2]);
    i += 3;
    bool qualitySeen = false;
    while (i < w.size() && w[i]->IsSeparator(';')) {
      // Only the first readable quality counts; a later "q" is stored as an extension.
      if (!qualitySeen && ReadQuality(w, &i, &range->quality)) {
        qualitySeen = true;
        continue;
      }
      if (i + 1 >= w.size() || !IsTextWord(*w[i + 1])) return Rule::kDropped;
      auto param = std::make_unique<HttpParam>();
      param->name = Word(*w[i + 1]);
      i += 2;
      if (i < w.size() && w[i]->IsSeparator('=')) {
        ++i;
        std::u16string value;
        if (!ReadValue(line, &i, &value, true)) return Rule::kDropped;
        param->value = std::move(value);
      } else if (!qualitySeen) {
        // A media-range parameter needs its value.
        return Rule::kDropped;
      }
      (qualitySeen ? range->extensions : range->parameters).push_back(std::move(param));
    }
    // After a range and its parameters only a comma or the end of the line may follow.
    if (i < w.size() && !w[i]->IsSeparator(',')) return Rule::kDropped;
    header->ranges.push_back(std::move(range));
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// One rule for the charset, encoding and language headers, told apart by `id`. "gzip;q=0.5, *"
// gives two items, gzip with quality 0.5 and "*" with the default. Unlike in Accept, a ";" here
// has to introduce a quality, or the header is dropped.
Rule RequestParser::AcceptType(int32_t id, const HeaderLine& line, CHttpMsg* msg) {
  const auto& w = line.words;
  if (w.empty()) return Rule::kFailed;
  auto header = std::make_unique<CHttpAcceptTypeHeader>(id);
  size_t i = 0;
  while (i < w.size()) {
    if (w[i]->IsSeparator(',')) {
      ++i;
      continue;
    }
    if (!IsTextWord(*w[i])) return Rule::kDropped;
    auto item = std::make_unique<HttpAcceptItem>();
    item->text = Word(*w[i]);
    ++i;
    if (i < w.size() && w[i]->IsSeparator(';') && !ReadQuality(w, &i, &item->quality)) return Rule::kDropped;
    if (i < w.size() && !w[i]->IsSeparator(',')) return Rule::kDropped;
    header->items.push_back(std::move(item));
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

Rule RequestParser::Host(const HeaderLine& line, CHttpMsg* msg) {
  if (msg->host) return Rule::kKept;  // a second Host line is skipped
  // Blanks only around the value.
  std::vector<const RequestToken*> v = line.all;
  // The rule works on the list that still has blanks, so that a blank inside the value can be
  // noticed and refused; among `words` it would be invisible.
  size_t begin = 0, end = v.size();
  while (begin < end && IsBlank(*v[begin])) ++begin;
  while (end > begin && IsBlank(*v[end - 1])) --end;
  if (begin == end) return Rule::kFailed;
  size_t i = begin;
  std::string host;
  // A bracketed address: "[::1]:8080" gives host "::1" without the brackets and port 8080. Empty
  // brackets and a missing "]" fail the request.
  if (v[i]->IsSeparator('[')) {
    size_t j = i + 1;
    while (j < end && !v[j]->IsSeparator(']')) {
      if (!IsWord(*v[j]) && !v[j]->IsSeparator(':')) return Rule::kFailed;
      ++j;
    }
    if (j >= end || j == i + 1) return Rule::kFailed;
    host = RawValue(line, v[i]->end, v[j]->start);
    i = j + 1;
  } else if (IsWord(*v[i])) {
    size_t last = i;
    while (last + 2 < end && v[last + 1]->IsSeparator(':') && IsWord(*v[last + 2])) last += 2;
    host = RawValue(line, v[i]->start, v[last]->end);
    i = last + 1;
  } else {
    return Rule::kFailed;
  }
  int32_t port = 0;
  if (i + 1 < end && v[i]->IsSeparator(':') && v[i + 1]->type == TOKEN_NUMBER) {
    port = v[i + 1]->value;
    i += 2;
  }
  // Anything left over after the host fails the request instead of being cut off.
  if (i != end) return Rule::kFailed;
  // Set only once the whole value has been accepted; a filled host is also the mark by which a
  // later Host line is recognised as a repeat.
  msg->host = AnsiToWide(host.data(), host.size());
  msg->port = port;
  return Rule::kKept;
}

// Clamping at each digit keeps the 64-bit sum far from overflow however long the text is:
// "99999999999" reads as 2147483647. An empty range reads as 0 and counts as success.
bool ReadDecimal(const std::string& text, size_t begin, size_t end, int32_t* value) {
  int64_t v = 0;
  for (size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
  }
  *value = int32_t(v);
  return true;
}

// "-" does not separate words, so "0-499" arrives as a single word and is split here.
// "bytes=0-499,-200" gives a span from 0 to 499 and a suffix of 200 bytes with `last` at -1.
// Blanks around the dash break the word up, and the header is dropped.
Rule RequestParser::Range(const HeaderLine& line, CHttpMsg* msg) {
  const auto& w = line.words;
  if (w.empty()) return Rule::kFailed;
  if (w.size() < 3 || !IsText(*w[0], "bytes") || !w[1]->IsSeparator('=')) return Rule::kDropped;
  auto header = std::make_unique<CHttpRangeHeader>();
  size_t i = 2;
  while (i < w.size()) {
    if (w[i]->IsSeparator(',')) {
      ++i;
      continue;
    }
    if (!IsWord(*w[i])) return Rule::kDropped;
    const std::string& text = w[i]->data;
    size_t dash = text.find('-');
    if (dash == std::string::npos) return Rule::kDropped;
    auto range = std::make_unique<HttpRange>();
    if (dash == 0) {
      range->kind = HTTP_RANGE_SUFFIX;
      // The size test refuses a lone "-", which ReadDecimal would read as 0.
      if (text.size() == 1 || !ReadDecimal(text, 1, text.size(), &range->first)) return Rule::kDropped;
      range->last = -1;
    } else {
      range->kind = HTTP_RANGE_SPAN;
      if (!ReadDecimal(text, 0, dash, &range->first) || !ReadDecimal(text, dash + 1, text.size(), &range->last))
        return Rule::kDropped;
    }
    header->ranges.push_back(std::move(range));
    ++i;
  }
  // Reached for "bytes=,", where the commas are skipped and nothing remains.
  if (header->ranges.empty()) return Rule::kDropped;
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// Checks the shape of the value, then keeps it as one text, comments included. It walks the list
// with blanks because a product such as "Mozilla/5.0" runs up to the next blank, whatever
// separators it contains.
Rule RequestParser::UserAgent(const HeaderLine& line, CHttpMsg* msg) {
  const auto& a = line.all;
  size_t i = 0;
  while (i < a.size() && IsBlank(*a[i])) ++i;
  // For an empty value this is the line's end, so the raw text below comes out empty.
  const int32_t first = i < a.size() ? a[i]->start : line.valueEnd;
  while (i < a.size()) {
    const RequestToken& t = *a[i];
    if (IsBlank(t)) {
      ++i;
    } else if (IsTextWord(t)) {
      while (i < a.size() && !IsBlank(*a[i])) ++i;
    } else if (t.IsSeparator('(')) {
      // A broken comment fails the request here, while in Via it only drops the header.
      if (!SkipComment(a, &i)) return Rule::kFailed;
    } else {
      return Rule::kFailed;
    }
  }
  // 28 is the id of User-Agent in the lexer's keyword table and has to change together with it.
  auto header = std::make_unique<CHttpHeader>(28);
  std::string raw = TrimBlanks(RawValue(line, first, line.valueEnd));
  header->valueKind = HTTP_HEADER_TEXT;
  header->text = Utf8ToWide(raw.data(), raw.size());
  header->value = int32_t(header->text.size());
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// Exactly one all-digit word is accepted, so "+5", "5 5" and an empty value fail the request. The
// lexer has already clamped the number at 2147483647. The 32 below is the table's id for
// Content-Length.
Rule RequestParser::ContentLength(const HeaderLine& line, CHttpMsg* msg) {
  if (line.words.size() != 1 || line.words[0]->type != TOKEN_NUMBER) return Rule::kFailed;
  auto header = std::make_unique<CHttpHeader>(32);
  header->valueKind = HTTP_HEADER_NUMBER;
  header->value = line.words[0]->value;
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// "multipart/form-data; boundary=x" gives type "multipart", subtype "form-data" and the parameter
// boundary with "x". Only the first parameter is stored. A malformed value fails the request, as
// does a ";" with no name and "=" after it.
Rule RequestParser::ContentType(const HeaderLine& line, CHttpMsg* msg) {
  const auto& w = line.words;
  if (w.size() < 3 || !IsTextWord(*w[0]) || !w[1]->IsSeparator('/') || !IsTextWord(*w[2])) return Rule::kFailed;
  auto header = std::make_unique<CHttpContentTypeHeader>();
  header->type = Word(*w[0]);
  header->subtype = Word(*w[2]);
  size_t i = 3;
  if (i < w.size()) {
    if (!w[i]->IsSeparator(';') || i + 2 >= w.size() || !IsTextWord(*w[i + 1]) || !w[i + 2]->IsSeparator('='))
      return Rule::kFailed;
    auto param = std::make_unique<HttpParam>();
    param->name = Word(*w[i + 1]);
    i += 3;
    std::u16string value;
    if (!ReadValue(line, &i, &value, true)) return Rule::kFailed;
    param->value = std::move(value);
    header->parameter = std::move(param);
    // Further tokens are ignored.
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// Stores no header; it overrides the default that Parse set from the protocol version. The words
// are applied in order, so the last match wins: "close, keep-alive" leaves the connection open.
// Keywords such as "Upgrade" are passed over by the type test.
Rule RequestParser::Connection(const HeaderLine& line, CHttpMsg* msg) {
  if (line.words.empty()) return Rule::kFailed;
  for (const RequestToken* t : line.words) {
    if (t->type != TOKEN_TEXT) continue;
    std::string word = t->data;
    for (char& c : word) c = LowerAscii(c);
    if (word == "close") msg->closeAfterResponse = true;
    if (word == "keep-alive") msg->closeAfterResponse = false;
  }
  return Rule::kKept;
}

Rule RequestParser::Pragma(const HeaderLine& line, CHttpMsg* msg) {
  const auto& w = line.words;
  if (w.empty()) return Rule::kFailed;
  auto header = std::make_unique<CHttpPragmaHeader>();
  size_t i = 0;
  while (i < w.size()) {
    if (w[i]->IsSeparator(',')) {
      ++i;
      continue;
    }
    if (!IsTextWord(*w[i])) return Rule::kDropped;
    auto directive = std::make_unique<HttpParam>();
    directive->name = Word(*w[i]);
    ++i;
    if (i < w.size() && w[i]->IsSeparator('=')) {
      ++i;
      // The value runs to the next comma and is taken from the raw bytes, so in "x=a b" the blank
      // survives. With nothing after "=" it is empty.
      size_t start = i;
      while (i < w.size() && !w[i]->IsSeparator(',')) ++i;
      std::string raw = start < i ? RawValue(line, w[start]->start, w[i - 1]->end) : std::string();
      directive->value = AnsiToWide(raw.data(), raw.size());
    } else if (i < w.size() && !w[i]->IsSeparator(',')) {
      return Rule::kDropped;
    }
    header->directives.push_back(std::move(directive));
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

Rule RequestParser::Via(const HeaderLine& line, CHttpMsg* msg) {
  const auto& w = line.words;
  if (w.empty()) return Rule::kFailed;
  auto header = std::make_unique<CHttpViaHeader>();
  size_t i = 0;
  while (i < w.size()) {
    if (w[i]->IsSeparator(',')) {
      ++i;
      continue;
    }
    auto entry = std::make_unique<HttpViaItem>();
    if (!IsWord(*w[i])) return Rule::kDropped;
    if (i + 2 < w.size() && w[i + 1]->IsSeparator('/')) {
      if (!IsWord(*w[i + 2])) return Rule::kDropped;
      entry->protocolName = Word(*w[i]);
      entry->protocolVersion = Word(*w[i + 2]);
      i += 3;
    } else {
      // A lone protocol word is the version; the name stays unset.
      entry->protocolVersion = Word(*w[i]);
      ++i;
    }
    if (i >= w.size() || !IsWord(*w[i])) return Rule::kDropped;
    entry->receivedBy = Word(*w[i]);
    ++i;
    if (i + 1 < w.size() && w[i]->IsSeparator(':') && w[i + 1]->type == TOKEN_NUMBER) {
      entry->port = w[i + 1]->value;
      i += 2;
    }
    if (i < w.size() && w[i]->IsSeparator('(')) {
      size_t open = i;
      if (!SkipComment(w, &i)) return Rule::kDropped;
      // The outer parentheses and inner blanks remain part of the stored comment.
      std::string raw = RawValue(line, w[open]->start, w[i - 1]->end);
      entry->comment = Utf8ToWide(raw.data(), raw.size());
    }
    if (i < w.size() && !w[i]->IsSeparator(',')) return Rule::kDropped;
    header->entries.push_back(std::move(entry));
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// An empty value is kept as a header without cookies. For `$Version=1; a=b; $Path="/x"` the result
// is two cookies, $Version and a, and a carries the attribute $Path with "/x".
Rule RequestParser::Cookie(const HeaderLine& line, CHttpMsg* msg) {
  const auto& w = line.words;
  auto header = std::make_unique<CHttpCookieHeader>();
  // Points to the newest cookie without owning it. Each cookie is allocated on its own, so the
  // pointer stays valid when the vector grows.
  HttpCookie* current = nullptr;
  size_t i = 0;
  while (i < w.size()) {
    if (w[i]->IsSeparator(',') || w[i]->IsSeparator(';')) {
      ++i;
      continue;
    }
    if (!IsWord(*w[i]) || i + 1 >= w.size() || !w[i + 1]->IsSeparator('=')) return Rule::kDropped;
    const std::string& name = w[i]->data;
    i += 2;
    // The value runs to the next ";" or ",", so a further "=" belongs to it: "a=b=c" gives "b=c".
    size_t start = i;
    while (i < w.size() && !w[i]->IsSeparator(';') && !w[i]->IsSeparator(',')) ++i;
    std::string raw = start < i ? RawValue(line, w[start]->start, w[i - 1]->end) : std::string();
    if (name == "$Path" || name == "$Domain") {
      // An attribute needs a cookie before it to attach to.
      if (!current) return Rule::kDropped;
      // Quotes are removed from attributes only; a cookie's own value keeps them.
      if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
      auto attribute = std::make_unique<HttpParam>();
      attribute->name = AnsiToWide(name.data(), name.size());
      attribute->value = Utf8ToWide(raw.data(), raw.size());
      current->attributes.push_back(std::move(attribute));
      continue;
    }
    auto cookie = std::make_unique<HttpCookie>();
    cookie->name = AnsiToWide(name.data(), name.size());
    cookie->value = Utf8ToWide(raw.data(), raw.size());
    current = cookie.get();
    header->cookies.push_back(std::move(cookie));
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// Words and commas have to alternate, with words at even places. "a,b" gives two tags, while
// "a,,b" fails the request, which is stricter than the rules that skip extra commas.
Rule RequestParser::Supported(const HeaderLine& line, CHttpMsg* msg) {
  const auto& w = line.words;
  if (w.empty()) return Rule::kFailed;
  auto header = std::make_unique<CHttpSupportedHeader>();
  for (size_t i = 0; i < w.size(); ++i) {
    if (i % 2 == 1) {
      if (!w[i]->IsSeparator(',')) return Rule::kFailed;
      continue;
    }
    if (!IsTextWord(*w[i])) return Rule::kFailed;
    header->tags.push_back(std::make_unique<std::u16string>(Word(*w[i])));
  }
  msg->headers.push_back(std::move(header));
  return Rule::kKept;
}

// `id` is the type the lexer gave the name. A name it does not know, or one in other letter case,
// arrives as a text type and ends in the default branch.
Rule RequestParser::ApplyHeader(int32_t id, const HeaderLine& line, CHttpMsg* msg) {
  switch (id) {
    case HTTP_KW_ACCEPT:
      return Accept(line, msg);
    case HTTP_KW_ACCEPT_CHARSET:
    case HTTP_KW_ACCEPT_ENCODING:
    case HTTP_KW_ACCEPT_LANGUAGE:
      return AcceptType(id, line, msg);
    case HTTP_KW_HOST:
      return Host(line, msg);
    case HTTP_KW_RANGE:
      return Range(line, msg);
    case HTTP_KW_USER_AGENT:
      return UserAgent(line, msg);
    case HTTP_KW_CONTENT_LENGTH:
      return ContentLength(line, msg);
    case HTTP_KW_CONTENT_TYPE:
      return ContentType(line, msg);
    case HTTP_KW_CONNECTION:
      return Connection(line, msg);
    case HTTP_KW_PRAGMA:
      return Pragma(line, msg);
    case HTTP_KW_VIA:
      return Via(line, msg);
    case HTTP_KW_COOKIE:
      return Cookie(line, msg);
    case HTTP_KW_SUPPORTED:
      return Supported(line, msg);
    case HTTP_KW_ORIGIN:
      // The first Origin line wins, as with Upgrade below; repeats are skipped without an error.
      if (!msg->origin) msg->origin = TrimBlanks(RawValue(line, line.valueStart, line.valueEnd));
      return Rule::kKept;
    case HTTP_KW_SEC_WEBSOCKET_KEY1:
    case HTTP_KW_SEC_WEBSOCKET_KEY2: {
      auto header = std::make_unique<CHttpSecWebSocketHeader>(id);
      // Stored untrimmed, so the blank after the colon is still in the key; whoever reads it has
      // to allow for that.
      header->key = RawValue(line, line.valueStart, line.valueEnd);
      header->valueKind = HTTP_HEADER_TEXT;
      header->value = int32_t(header->key.size());
      msg->headers.push_back(std::move(header));
      return Rule::kKept;
    }
    case HTTP_KW_UPGRADE:
      if (!msg->upgrade) msg->upgrade = TrimBlanks(RawValue(line, line.valueStart, line.valueEnd));
      return Rule::kKept;
    case HTTP_KW_TRANSFER_ENCODING: {
      // Kept so that a body of unknown length is not taken for the next
      // request.
      auto header = std::make_unique<CHttpHeader>(id);
      std::string raw = TrimBlanks(RawValue(line, line.valueStart, line.valueEnd));
      header->valueKind = HTTP_HEADER_TEXT;
      header->text = AnsiToWide(raw.data(), raw.size());
      header->value = int32_t(header->text.size());
      msg->headers.push_back(std::move(header));
      return Rule::kKept;
    }
    default:
      return Rule::kKept;  // collected and skipped
  }
}

// Returns null for anything malformed and otherwise a complete message. The steps follow the token
// order: method, target, version, header lines up to the empty line, then an optional body.
std::unique_ptr<CHttpMsg> RequestParser::Parse(CMediaInfo* mediaInfo, CNetworkInfo* connection) {
  const RequestToken* method = Take();
  // This range test needs the method ids to form one unbroken run from OPTIONS to CONNECT.
  if (!method || method->type < HTTP_KW_OPTIONS || method->type > HTTP_KW_CONNECT) return nullptr;
  std::unique_ptr<CHttpMsg> msg = CreateHttpMsg(method->type, mediaInfo, connection);
  if (!msg) return nullptr;

  // Exactly one space is taken on each side of the target; a second one makes the next step fail.
  if (!TakeType(TOKEN_SPACE) || !ParseTarget(msg.get()) || !TakeType(TOKEN_SPACE)) return nullptr;
  if (!TakeType(HTTP_KW_HTTP) || !TakeSeparator('/')) return nullptr;
  const RequestToken* version = Take();
  if (!version || version->type != TOKEN_TEXT) return nullptr;
  // "." does not separate words, so the version is a single text word. The closing default is set
  // before the headers are read, so that a Connection line can override it.
  if (version->data == "1.0") {
    msg->version = 0;
    msg->closeAfterResponse = true;
  } else if (version->data == "1.1") {
    msg->version = 1;
    msg->closeAfterResponse = false;
  } else {
    return nullptr;
  }
  if (!TakeType(TOKEN_CRLF) || !Peek()) return nullptr;

  Framing framing;
  for (;;) {
    const RequestToken* name = Peek();
    if (!name) return nullptr;
    if (name->type == TOKEN_CRLF) {
      ++pos_;
      break;
    }
    HeaderLine line;
    if (!CollectLine(&line)) return nullptr;
    Rule rule;
    // Covers the header rules only. Running out of memory elsewhere in the parse reaches
    // ParseHttpRequest, which gives up the request.
    try {
      rule = ApplyHeader(name->type, line, msg.get());
    } catch (const std::bad_alloc&) {
      rule = Rule::kDropped;  // out of memory drops the header
    }
    if (rule == Rule::kFailed) return nullptr;
    // Runs for dropped headers too, so a line lost to a memory shortage still counts towards where
    // the body ends.
    framing.Note(*name, line);
  }
  if (framing.Ambiguous()) return nullptr;

  // The lexer puts whatever follows the empty line into one last token, so a token of another
  // type, or one after the body, refuses the request. With no bytes after the head there is no
  // such token and the body stays as created.
  if (const RequestToken* rest = Take()) {
    if (rest->type != TOKEN_BODY || Peek()) return nullptr;
    msg->body.assign(rest->data.begin(), rest->data.end());
  }
  return msg;
}

}  // namespace

// Null stands for a missing list, a malformed request and lack of memory alike; the caller cannot
// tell them apart. No bad_alloc leaves this function.
std::unique_ptr<CHttpMsg> ParseHttpRequest(RequestTokenList* tokens, CMediaInfo* mediaInfo, CNetworkInfo* connection) {
  if (!tokens) return nullptr;
  try {
    RequestParser parser(*tokens);
    return parser.Parse(mediaInfo, connection);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace velkhttpsink
