// The request lexer and parser (request line, query, recognised headers,
// body), and the digests of the WebSocket handshake: MD5, base64, the
// hixie-76 key numbers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "digest/base64.h"
#include "digest/md5.h"
#include "digest/split_tokens.h"
#include "fakes.h"

using namespace velkhttpsink;
namespace ht = velkhttpsink::testing;

namespace {

// A request: its line, then header lines (each ending in CR LF), then the
// empty line.
std::string Req(const std::string& line, const std::string& headers = std::string()) {
  // The last CR LF is the empty line that ends the head, so text appended to the result becomes
  // the body. A header passed without its own CR LF would use up this one, and the block would
  // then have no empty line and be refused.
  return line + "\r\n" + headers + "\r\n";
}

// The parser stores decoded text as UTF-16, while the tables below mostly hold byte strings.
// Converting here lets both be compared directly and printed readably when a check fails.
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A surrogate pair becomes one code point, and the ++i consumes its second half: D83D DE00
    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The length test keeps a high half at the very end
    // from reading past the string; it then goes through the three-byte branch.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the |, so this is 0xC0 | (c >> 6). U+00E9 gives 0xC3 here and
      // 0xA9 on the next line.
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 63));
    } else if (c < 0x10000) {
      // U+4E2D gives E4 B8 AD: the top four bits, then two groups of six. It is the character used
      // by the escaped path case in the request line test.
      out += char(0xE0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 63));
      out += char(0x80 | (c & 63));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | ((c >> 12) & 63));
      out += char(0x80 | ((c >> 6) & 63));
      out += char(0x80 | (c & 63));
    }
  }
  return out;
}

// A token as "type" or "type:value" for a compact comparison.
std::string Describe(const RequestToken& t) {
  // A separator carries its character in value, and a number its integer. Keywords have no case of
  // their own: their id is the token type itself, so GET, id 3, falls to the default and prints as
  // "kw3".
  switch (t.type) {
    case TOKEN_TEXT:
      return "text:" + t.data;
    case TOKEN_NUMBER:
      return "num:" + std::to_string(t.value);
    case TOKEN_BYTES:
      return "bytes:" + t.data;
    case TOKEN_SEPARATOR:
      return std::string("sep:") + char(t.value);
    case TOKEN_CR:
      return "CR";
    case TOKEN_LF:
      return "LF";
    case TOKEN_SPACE:
      return "SP";
    case TOKEN_TAB:
      return "TAB";
    case TOKEN_CRLF:
      return "CRLF";
    case TOKEN_BODY:
      return "body:" + t.data;
    default:
      return "kw" + std::to_string(t.type);
  }
}

// Each call builds a new lexer and list, so offsets and body state cannot leak from one case to
// the next. The checks are EXPECT rather than ASSERT because ASSERT returns from the function
// without a value, which a function returning a vector cannot do.
std::vector<std::string> Lex(const std::string& block) {
  CRequestLexer lexer;
  EXPECT_TRUE(InitHttpKeywords(&lexer));
  RequestTokenList list;
  EXPECT_TRUE(lexer.Tokenize(ht::U8(block), block.size(), &list));
  std::vector<std::string> out;
  for (const RequestToken& t : list.tokens) out.push_back(Describe(t));
  return out;
}

// The search stops at the first header with this id. The result is null both when no such header
// exists and when the header has another class than H, so a null check also tests the class. The
// pointer is borrowed from the message and must not outlive it.
template <class H>
const H* Find(const CHttpMsg& msg, int32_t id) {
  for (const auto& h : msg.headers)
    if (h->id == id) return dynamic_cast<const H*>(h.get());
  return nullptr;
}

using Params = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The order of the query is kept. A parameter without "=" stays nullopt and one with an empty
// value becomes "", so the tests can tell "y" from "y=".
Params ParamsOf(const CHttpMsg& msg) {
  Params out;
  for (const auto& p : msg.parameters)
    out.emplace_back(Utf8(p->name), p->value ? std::optional<std::string>(Utf8(*p->value)) : std::nullopt);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lexer

TEST(HttpSinkLexer, ClassifiesWords) {
  // The line covers one word of each kind. A word of digits is a number and saturates at
  // 2147483647, "a1" mixes letters and digits and so is text, and a byte above 127 turns the whole
  // word into bytes. "get" is plain text because keywords match by exact case.
  EXPECT_EQ(Lex("GET /a1 12 99999999999 x\xC3\xA9 get Host\r\n"),
            (std::vector<std::string>{"kw3", "SP", "sep:/", "text:a1", "SP", "num:12", "SP", "num:2147483647", "SP",
                                      "bytes:x\xC3\xA9", "SP", "text:get", "SP", "kw17", "CRLF"}));
  // Every separator ends a word and is a token of its own; other
  // punctuation belongs to words.
  EXPECT_EQ(Lex("a\"(),/:;<=>?@[\\]{}b-c.d%e&f\t"),
            (std::vector<std::string>{"text:a", "sep:\"", "sep:(", "sep:)", "sep:,", "sep:/", "sep::", "sep:;",
                                      "sep:<", "sep:=", "sep:>", "sep:?", "sep:@", "sep:[", "sep:\\", "sep:]",
                                      "sep:{", "sep:}", "text:b-c.d%e&f", "TAB"}));
}

// CR and LF merge into one token only when they are adjacent and in that order, so "\n\r\n\r"
// gives LF, CRLF, CR. Two CRLF tokens in a row open the body, even at the very start of the block.
TEST(HttpSinkLexer, LineEndsAndTheBody) {
  struct Case {
    std::string block;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a\rb\n", {"text:a", "CR", "text:b", "LF"}},
      // A word still open at the end of the block is not emitted.
      {"a b", {"text:a", "SP"}},
      // The empty line at the very end: no body token.
      {"a\r\n\r\n", {"text:a", "CRLF", "CRLF"}},
      // Everything after the first empty line is the body, line ends too.
      {"a\r\n\r\nxy\r\n\r\nz", {"text:a", "CRLF", "CRLF", "body:xy\r\n\r\nz"}},
      {"\r\n\r\n\x01", {"CRLF", "CRLF", "body:\x01"}},
      {"\n\r\n\r", {"LF", "CRLF", "CR"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lex(c.block), c.tokens) << c.block;
}

TEST(HttpSinkLexer, OffsetsContinueAcrossBlocks) {
  CRequestLexer lexer;
  ASSERT_TRUE(InitHttpKeywords(&lexer));
  RequestTokenList list;
  ASSERT_TRUE(lexer.Tokenize(ht::U8("ab "), 3, &list));
  // The second call gets the same list, and both its tokens and its block text are appended to.
  // Offsets count from the start of the first block with an exclusive end: "ab" is 0 to 2, the two
  // line ends start at 3 and 5, and the body runs from 7 to 10.
  ASSERT_TRUE(lexer.Tokenize(ht::U8("\r\n\r\nxyz"), 7, &list));
  ASSERT_EQ(list.tokens.size(), 5u);
  EXPECT_EQ(list.tokens[0].start, 0);
  EXPECT_EQ(list.tokens[0].end, 2);
  EXPECT_EQ(list.tokens[2].start, 3);  // the first CRLF of the second block
  EXPECT_EQ(list.tokens[4].type, TOKEN_BODY);
  EXPECT_EQ(list.tokens[4].start, 7);
  EXPECT_EQ(list.tokens[4].end, 10);
  EXPECT_EQ(list.block, "ab \r\n\r\nxyz");
}

TEST(HttpSinkLexer, KeywordTable) {
  CRequestLexer lexer;
  EXPECT_FALSE(lexer.AddKeyword("Foo", 1));  // no table yet
  ASSERT_TRUE(lexer.Init());
  ASSERT_TRUE(lexer.AddKeyword("Foo", 7));
  // Adding a word twice succeeds but changes nothing, so the return value does not tell a caller
  // that the word was already there.
  ASSERT_TRUE(lexer.AddKeyword("Foo", 9));
  // "ab" and "ba" share a bucket.
  ASSERT_TRUE(lexer.AddKeyword("ab", 11));
  ASSERT_TRUE(lexer.AddKeyword("ba", 12));
  EXPECT_EQ(lexer.Lookup("Foo"), 7);  // the first id stays
  // Zero is the answer for an unknown word, which means it cannot serve as the id of a keyword.
  EXPECT_EQ(lexer.Lookup("foo"), 0);  // case-sensitive
  EXPECT_EQ(lexer.Lookup("ab"), 11);
  EXPECT_EQ(lexer.Lookup("ba"), 12);
  // Clearing forgets the words but leaves the lexer reusable: the call below fills the same object
  // again.
  lexer.Clear();
  EXPECT_EQ(lexer.Lookup("Foo"), 0);

  ASSERT_TRUE(InitHttpKeywords(&lexer));
  const std::pair<const char*, int32_t> some[] = {{"HTTP", 1},       {"CONNECT", 9},  {"Accept", 10},
                                                  {"Server", 49},    {"Trailer", 51}, {"Sec-WebSocket-Key2", 63},
                                                  {"Cookie2", 59},   {"Origin", 61},  {"Content-Length", 32},
                                                  {"User-Agent", 28}};
  // The ids are written out as numbers because the header tests below find their headers by the
  // same literals, such as 28 for User-Agent and 32 for Content-Length. Renumbering the table
  // breaks those tests too.
  for (const auto& [word, id] : some) EXPECT_EQ(lexer.Lookup(word), id) << word;
  EXPECT_EQ(lexer.Lookup("Sec-WebSocket-Key"), 0);
  EXPECT_EQ(lexer.Lookup("content-length"), 0);
}

// ---------------------------------------------------------------------------
// Request line

TEST(HttpSinkParse, RequestLines) {
  // The defaults let a refused row give just its line and false. The version field holds the minor
  // number, 1 for HTTP/1.1 and 0 for HTTP/1.0.
  struct Case {
    std::string line;
    bool ok;
    int32_t method = 0;
    std::optional<std::u16string> path = std::nullopt;
    int32_t version = 1;
    bool close = false;
  };
  // The path excludes the query and is put together again from tokens: in "/a:b@c=d/HTTP/GET/7"
  // the separators, the keywords and the number must all come back as their original text.
  // "OPTIONS *" is accepted but leaves the path unset. HTTP/1.0 without a Connection header closes
  // after the response.
  const Case cases[] = {
      {"GET /live/a.m3u8?x=1&y HTTP/1.1", true, 3, u"/live/a.m3u8"},
      {"GET / HTTP/1.0", true, 3, u"/", 0, true},
      {"HEAD /a HTTP/1.1", true, 4, u"/a"},
      {"POST /form HTTP/1.1", true, 5, u"/form"},
      {"OPTIONS * HTTP/1.1", true, 2, std::nullopt},
      {"PUT /a HTTP/1.1", true, 6, u"/a"},
      {"DELETE /a HTTP/1.1", true, 7, u"/a"},
      {"TRACE /a HTTP/1.1", true, 8, u"/a"},
      {"CONNECT /a HTTP/1.1", true, 9, u"/a"},
      {"GET /a:b@c=d/HTTP/GET/7 HTTP/1.1", true, 3, u"/a:b@c=d/HTTP/GET/7"},
      {"GET /a+b HTTP/1.1", true, 3, u"/a+b"},
      // Escapes are decoded (as UTF-8); what they name is the translator's
      // business.
      {"GET /%E4%B8%AD%41 HTTP/1.1", true, 3, u"/\u4e2dA"},
      {"GET /%2e%2E%2f%5c HTTP/1.1", true, 3, u"/../\\"},
      // A "%" without two hex digits fails the request.
      {"GET /a% HTTP/1.1", false},
      {"GET /a%2 HTTP/1.1", false},
      {"GET /a%g0 HTTP/1.1", false},
      {"GET /a%0 ?x=1 HTTP/1.1", false},
      {"GET /a%4?x=1 HTTP/1.1", false},
      // Methods, targets and versions that are not taken.
      {"get / HTTP/1.1", false},
      {"FOO / HTTP/1.1", false},
      {"HTTP/1.1 200 OK", false},
      {"GET http://host/a HTTP/1.1", false},
      {"GET a HTTP/1.1", false},
      {"GET / HTTP/2.0", false},
      {"GET / HTTP/1.2", false},
      {"GET / http/1.1", false},
      {"GET / HTTP/1.1 x", false},
      {"GET /", false},
      {"GET  / HTTP/1.1", false},
      {"GET\t/ HTTP/1.1", false},
      {"GET /a b HTTP/1.1", false},
      {"GET /a;b HTTP/1.1", false},
      {"GET /a,b HTTP/1.1", false},
      {"GET /a\"b HTTP/1.1", false},
      {"GET /a\x80 HTTP/1.1", false},
      {"GET /a\x01 HTTP/1.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto msg = ht::Parse(Req(c.line));
    ASSERT_EQ(msg != nullptr, c.ok);
    // A refused row ends here, since there is no message whose fields could be compared.
    if (!msg) continue;
    EXPECT_EQ(msg->method, c.method);
    EXPECT_EQ(msg->path.has_value(), c.path.has_value());
    // Both sides are tested before they are dereferenced, because the row for "*" has no path. The
    // check above has already reported a mismatch in presence.
    if (msg->path && c.path) {
      EXPECT_EQ(Utf8(*msg->path), Utf8(*c.path));
    }
    EXPECT_EQ(msg->version, c.version);
    EXPECT_EQ(msg->closeAfterResponse, c.close);
    EXPECT_TRUE(msg->body.empty());
  }
}

TEST(HttpSinkParse, MethodsMakeTheirMessageClasses) {
  struct Case {
    const char* method;
    // A plain function pointer is enough here: the lambdas in the table capture nothing and
    // therefore convert to it.
    bool (*is)(CHttpMsg*);
  };
  const Case cases[] = {
      {"GET", [](CHttpMsg* m) { return dynamic_cast<CHttpGetMsg*>(m) != nullptr; }},
      {"HEAD", [](CHttpMsg* m) { return dynamic_cast<CHttpHeadMsg*>(m) != nullptr; }},
      {"POST", [](CHttpMsg* m) { return dynamic_cast<CHttpPostMsg*>(m) != nullptr; }},
      {"OPTIONS", [](CHttpMsg* m) { return dynamic_cast<CHttpOptionsMsg*>(m) != nullptr; }},
      {"PUT", [](CHttpMsg* m) { return dynamic_cast<CHttpPutMsg*>(m) != nullptr; }},
      {"DELETE", [](CHttpMsg* m) { return dynamic_cast<CHttpDeleteMsg*>(m) != nullptr; }},
      {"TRACE", [](CHttpMsg* m) { return dynamic_cast<CHttpTraceMsg*>(m) != nullptr; }},
      {"CONNECT", [](CHttpMsg* m) { return dynamic_cast<CHttpConnectMsg*>(m) != nullptr; }},
  };
  for (const Case& c : cases) {
    // The target is the same for every method, so the class of the result can depend on the method
    // alone.
    auto msg = ht::Parse(Req(std::string(c.method) + " /x HTTP/1.1"));
    ASSERT_NE(msg, nullptr) << c.method;
    EXPECT_TRUE(c.is(msg.get())) << c.method;
    // The five refused methods share the 405 class; GET, HEAD and POST do
    // not.
    bool refused = dynamic_cast<CHttpNotAllowedMsg*>(msg.get()) != nullptr;
    std::string m = c.method;
    EXPECT_EQ(refused, m != "GET" && m != "HEAD" && m != "POST") << c.method;
  }
}

TEST(HttpSinkParse, QueryParameters) {
  struct Case {
    std::string query;
    bool ok;
    Params params;
  };
  // Empty pieces between "&" signs are dropped and "+" is kept as a plus, not turned into a blank.
  // A second "?" or a quote refuses the whole request, as does a "%" without two hex digits.
  const Case cases[] = {
      {"x=1&y", true, {{"x", "1"}, {"y", std::nullopt}}},
      // The value is everything after the first "="; a trailing "=" gives
      // an empty value, not a missing one.
      {"x=&y=a=b", true, {{"x", ""}, {"y", "a=b"}}},
      // %26 becomes "&" before the split.
      {"x=%26y", true, {{"x", ""}, {"y", std::nullopt}}},
      {"&&a=1&&", true, {{"a", "1"}}},
      {"a=%41%62+c", true, {{"a", "Ab+c"}}},
      {"a=b,c;d:e/f@g", true, {{"a", "b,c;d:e/f@g"}}},
      {"", true, {}},
      {"q=%", false, {}},
      {"q=%4", false, {}},
      {"q=%zz", false, {}},
      {"a=1?b", false, {}},
      {"a=\"b\"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The "?" is sent even when the query is empty, so that row checks that "/p?" is accepted and
    // yields no parameters.
    auto msg = ht::Parse(Req("GET /p?" + c.query + " HTTP/1.1"));
    ASSERT_EQ(msg != nullptr, c.ok);
    if (!msg) continue;
    EXPECT_EQ(Utf8(*msg->path), "/p");
    EXPECT_EQ(ParamsOf(*msg), c.params);
  }
  // Bytes above 126 may stand in a query (not in a path).
  auto msg = ht::Parse(Req("GET /p?a=\xC3\xA9 HTTP/1.1"));
  // The two bytes must be decoded as one UTF-8 character. Had each byte become a character of its
  // own, Utf8 would return four bytes and the comparison would fail.
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(ParamsOf(*msg), (Params{{"a", "\xC3\xA9"}}));
}

// ---------------------------------------------------------------------------
// Headers

TEST(HttpSinkParse, MalformedHeadsYieldNoMessage) {
  // These are complete blocks not built with Req, because Req would add the empty line that
  // several of them must lack. Each row should fail for one reason only, so keep the rest of a new
  // row well formed.
  const std::string cases[] = {
      "",
      "GET / HTTP/1.1\r\n",                        // no empty line
      "GET / HTTP/1.1\r\nHost: a\r\n",             // no empty line after the header
      "GET / HTTP/1.1\n\n",                        // LF alone
      "GET / HTTP/1.1\r\nHost: a\n\r\n",           // a header line ending in LF
      "GET / HTTP/1.1\r\nHost a\r\n\r\n",          // no colon
      "GET / HTTP/1.1\r\nHost : a\r\n\r\n",        // not right after the name
      "GET / HTTP/1.1\r\nX-Name a\r\n\r\n",        // also for skipped headers
      "GET / HTTP/1.1\r\nAccept:\r\n\r\n",         // empty list values
      "GET / HTTP/1.1\r\nRange: \r\n\r\n",         //
      "GET / HTTP/1.1\r\nConnection:\r\n\r\n",     //
      "GET / HTTP/1.1\r\nContent-Type: text\r\n\r\n",
      "GET / HTTP/1.1\r\nUser-Agent: ;x\r\n\r\n",  // an item that is no word or comment
      "GET / HTTP/1.1\r\nUser-Agent: a (b\r\n\r\n",  // unclosed comment
  };
  for (const std::string& c : cases) EXPECT_EQ(ht::Parse(c), nullptr) << c;
}

TEST(HttpSinkParse, SkippedHeadersKeepTheRequest) {
  // The values are deliberately bad: an empty one, control bytes and unclosed brackets. They do no
  // harm because none of these headers has its value parsed, although the colon after the name is
  // still required, as the "X-Name a" case above shows.
  auto msg = ht::Parse(Req("GET / HTTP/1.1",
                           "content-length: abc\r\n"  // not a keyword in lower case
                           "X-Empty:\r\n"
                           "Referer: http://a/b?c=d\r\n"
                           "X-Odd: \x01\x80 (((\r\n"));
  ASSERT_NE(msg, nullptr);
  EXPECT_TRUE(msg->headers.empty());
}

TEST(HttpSinkParse, ContentLength) {
  struct Case {
    std::string value;
    bool ok;
    int32_t number = 0;
  };
  // The value must be exactly one number token, with blanks allowed around it. "-1" and "0x10" are
  // single words of text, since "-" belongs to words, and "1 2" and "1,2" leave tokens over. Each
  // of these fails the whole request; the header is not merely dropped.
  const Case cases[] = {
      {"0", true, 0},
      {"2147483647", true, 2147483647},
      {"99999999999999", true, 2147483647},  // saturates
      {"  42  ", true, 42},
      {"-1", false},
      {"abc", false},
      {"1 2", false},
      {"1,2", false},
      {"0x10", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // No blank is added after the colon, so each row controls its own spacing and the last one is
    // truly empty.
    auto msg = ht::Parse(Req("POST / HTTP/1.1", "Content-Length:" + c.value + "\r\n"));
    ASSERT_EQ(msg != nullptr, c.ok);
    if (!msg) continue;
    // The number is kept in the base class, with valueKind saying which field is in use, so the
    // lookup asks for the base type.
    const CHttpHeader* h = Find<CHttpHeader>(*msg, 32);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->valueKind, HTTP_HEADER_NUMBER);
    EXPECT_EQ(h->value, c.number);
  }
}

TEST(HttpSinkParse, HostAndOrigin) {
  struct Case {
    std::string lines;
    bool ok;
    std::string host;
    int32_t port;
    std::string origin;
  };
  // Only the bracketed form splits off its port: "[::1]:8990" gives "::1" and 8990 without the
  // brackets. "example.com:8990" stays whole and leaves the port at 0, so code that needs the port
  // of a plain name must look inside the host string. Of repeated lines the first one wins.
  const Case cases[] = {
      {"Host: example.com\r\n", true, "example.com", 0, ""},
      // The run of words joined by ":" is the host, port part included.
      {"Host: example.com:8990\r\n", true, "example.com:8990", 0, ""},
      {"Host: [::1]:8990\r\n", true, "::1", 8990, ""},
      {"Host: 127.0.0.1\r\n", true, "127.0.0.1", 0, ""},
      // A second Host or Origin line is skipped.
      {"Host: a\r\nHost: b\r\nOrigin: http://o.example\r\nOrigin: x\r\n", true, "a", 0, "http://o.example"},
      {"Host:\r\n", false, "", 0, ""},
      {"Host: a b\r\n", false, "", 0, ""},
      {"Host: [::1\r\n", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    auto msg = ht::Parse(Req("GET / HTTP/1.1", c.lines));
    ASSERT_EQ(msg != nullptr, c.ok);
    if (!msg) continue;
    ASSERT_TRUE(msg->host.has_value());
    EXPECT_EQ(Utf8(*msg->host), c.host);
    EXPECT_EQ(msg->port, c.port);
    // A missing Origin and an empty one look alike here, because both compare as "".
    EXPECT_EQ(msg->origin.value_or(""), c.origin);
  }
}

TEST(HttpSinkParse, Range) {
  struct R {
    // The meaning of the two numbers depends on the kind. A span holds its first and last
    // positions, with 0 as last when the end is left open, as in "500-". A suffix holds its length
    // in first and -1 in last, so "-500" gives 500 and -1.
    int32_t kind, first, last;
    // The vector comparison below needs this operator, and the default one compares all three
    // members.
    bool operator==(const R&) const = default;
  };
  struct Case {
    std::string value;
    bool kept;
    std::vector<R> ranges;
  };
  const Case cases[] = {
      {"bytes=0-499", true, {{HTTP_RANGE_SPAN, 0, 499}}},
      {"bytes=-500", true, {{HTTP_RANGE_SUFFIX, 500, -1}}},
      {"bytes=500-", true, {{HTTP_RANGE_SPAN, 500, 0}}},
      {"bytes=0-9,20-29", true, {{HTTP_RANGE_SPAN, 0, 9}, {HTTP_RANGE_SPAN, 20, 29}}},
      {"bytes = 0-9 , 20-29", true, {{HTTP_RANGE_SPAN, 0, 9}, {HTTP_RANGE_SPAN, 20, 29}}},
      // Dropped headers; the request stays.
      {"items=0-1", false, {}},
      {"bytes=5", false, {}},
      {"bytes=a-b", false, {}},
      {"bytes=0-1;x", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto msg = ht::Parse(Req("GET / HTTP/1.1", "Range: " + c.value + "\r\n"));
    // A range that cannot be used costs just its header, so the message must exist in every row.
    // An empty Range value is different: it refuses the request, as the malformed cases above
    // show.
    ASSERT_NE(msg, nullptr);
    const auto* h = Find<CHttpRangeHeader>(*msg, 25);
    ASSERT_EQ(h != nullptr, c.kept);
    if (!h) continue;
    std::vector<R> got;
    // The parsed ranges are held by pointer, so they are copied into plain structs; comparing the
    // pointers would compare addresses.
    for (const auto& r : h->ranges) got.push_back({r->kind, r->first, r->last});
    EXPECT_EQ(got, c.ranges);
  }
}

TEST(HttpSinkParse, ContentTypeAndConnection) {
  auto form = ht::Parse(Req("POST / HTTP/1.1", "Content-Type: application/x-www-form-urlencoded\r\n"));
  ASSERT_NE(form, nullptr);
  const auto* ct = Find<CHttpContentTypeHeader>(*form, 36);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(Utf8(ct->type), "application");
  EXPECT_EQ(Utf8(ct->subtype), "x-www-form-urlencoded");
  // Without a ";" part there is no parameter object at all, so callers need a null test before
  // reading a boundary.
  EXPECT_EQ(ct->parameter, nullptr);

  auto multi = ht::Parse(Req("POST / HTTP/1.1", "Content-Type: multipart/form-data; boundary=\"a b\"; x=y\r\n"));
  ASSERT_NE(multi, nullptr);
  ct = Find<CHttpContentTypeHeader>(*multi, 36);
  ASSERT_NE(ct, nullptr);
  ASSERT_NE(ct->parameter, nullptr);
  EXPECT_EQ(Utf8(ct->parameter->name), "boundary");
  // The quotes are removed and the blank inside them survives. The header has a single parameter
  // slot, and here it holds the first one, boundary, not x.
  EXPECT_EQ(Utf8(ct->parameter->value.value_or(u"")), "a b");

  struct Case {
    const char* version;
    const char* value;
    bool close;
  };
  // The version sets the default and the header can override it: 1.1 stays open unless told
  // "close", 1.0 closes unless told "keep-alive", both in any case of letters. Other words leave
  // the default alone, which is why "Upgrade" on 1.0 still closes.
  const Case cases[] = {
      {"1.1", "close", true},      {"1.1", "CLOSE", true},          {"1.0", "keep-alive", false},
      {"1.0", "Keep-Alive", false}, {"1.1", "Upgrade, foo", false}, {"1.0", "Upgrade", true},
  };
  for (const Case& c : cases) {
    auto msg = ht::Parse(Req(std::string("GET / HTTP/") + c.version, std::string("Connection: ") + c.value + "\r\n"));
    ASSERT_NE(msg, nullptr) << c.value;
    EXPECT_EQ(msg->closeAfterResponse, c.close) << c.version << " " << c.value;
  }
}

TEST(HttpSinkParse, ListHeaders) {
  // All these headers travel in one request, so the test also shows that a list ends at its own
  // line and does not run into the next header.
  auto msg = ht::Parse(Req("GET / HTTP/1.1",
                           "Accept: text/html;level=1;q=0.5;ext, */*\r\n"
                           "Accept-Language: de;q=0.7, en\r\n"
                           "Pragma: no-cache, token=a/b\r\n"
                           "Via: 1.1 proxy:8080 (squid), HTTP/1.0 gw\r\n"
                           "Cookie: a=1; $Path=/x, b=2\r\n"
                           "Supported: one, two\r\n"));
  ASSERT_NE(msg, nullptr);
  const auto* accept = Find<CHttpAcceptHeader>(*msg, 10);
  ASSERT_NE(accept, nullptr);
  ASSERT_EQ(accept->ranges.size(), 2u);
  EXPECT_EQ(Utf8(accept->ranges[0]->subtype), "html");
  // The q item divides the list: "level=1" before it is a parameter, "ext" after it is an
  // extension, and q itself appears in neither, so each list has one entry.
  EXPECT_FLOAT_EQ(accept->ranges[0]->quality, 0.5f);
  ASSERT_EQ(accept->ranges[0]->parameters.size(), 1u);
  ASSERT_EQ(accept->ranges[0]->extensions.size(), 1u);
  EXPECT_EQ(Utf8(accept->ranges[0]->extensions[0]->name), "ext");

  const auto* lang = Find<CHttpAcceptTypeHeader>(*msg, 13);
  ASSERT_NE(lang, nullptr);
  ASSERT_EQ(lang->items.size(), 2u);
  EXPECT_FLOAT_EQ(lang->items[0]->quality, 0.7f);
  // An item without q gets the full quality of 1.
  EXPECT_FLOAT_EQ(lang->items[1]->quality, 1.0f);

  const auto* pragma = Find<CHttpPragmaHeader>(*msg, 46);
  ASSERT_NE(pragma, nullptr);
  ASSERT_EQ(pragma->directives.size(), 2u);
  EXPECT_FALSE(pragma->directives[0]->value.has_value());
  // The value is joined again across the "/", which the lexer delivers as a token of its own.
  EXPECT_EQ(Utf8(pragma->directives[1]->value.value_or(u"")), "a/b");

  const auto* via = Find<CHttpViaHeader>(*msg, 55);
  ASSERT_NE(via, nullptr);
  ASSERT_EQ(via->entries.size(), 2u);
  // Unlike a plain Host value, a Via entry has its port split off as a number. The comment keeps
  // its round brackets, and the protocol name is filled in for the entry that spells it out,
  // "HTTP/1.0 gw".
  EXPECT_EQ(via->entries[0]->port, 8080);
  EXPECT_EQ(Utf8(via->entries[0]->comment.value_or(u"")), "(squid)");
  EXPECT_EQ(Utf8(via->entries[1]->protocolName.value_or(u"")), "HTTP");

  const auto* cookies = Find<CHttpCookieHeader>(*msg, 58);
  ASSERT_NE(cookies, nullptr);
  // A comma starts a new cookie, while a semicolon adds an attribute to the current one. "$Path"
  // therefore belongs to a, and b is the second cookie.
  ASSERT_EQ(cookies->cookies.size(), 2u);
  EXPECT_EQ(Utf8(cookies->cookies[0]->value), "1");
  ASSERT_EQ(cookies->cookies[0]->attributes.size(), 1u);
  EXPECT_EQ(Utf8(cookies->cookies[0]->attributes[0]->value.value_or(u"")), "/x");
  EXPECT_EQ(Utf8(cookies->cookies[1]->name), "b");

  const auto* supported = Find<CHttpSupportedHeader>(*msg, 60);
  ASSERT_NE(supported, nullptr);
  EXPECT_EQ(supported->tags.size(), 2u);
}

TEST(HttpSinkParse, UserAgentFoldingAndComments) {
  auto msg = ht::Parse(Req("GET / HTTP/1.1", "User-Agent: Mozilla/5.0 (X11; Linux (x86_64)) Gecko/20100101\r\n"));
  ASSERT_NE(msg, nullptr);
  const CHttpHeader* ua = Find<CHttpHeader>(*msg, 28);
  ASSERT_NE(ua, nullptr);
  // Nested brackets, semicolons and blanks must come back unchanged, although the lexer has split
  // them into separate tokens.
  EXPECT_EQ(Utf8(ua->text), "Mozilla/5.0 (X11; Linux (x86_64)) Gecko/20100101");

  // A folded line is one line.
  msg = ht::Parse(Req("GET / HTTP/1.1", "User-Agent: a\r\n\tb\r\nHost: h\r\n"));
  ASSERT_NE(msg, nullptr);
  // The header is looked up again because the earlier pointer belonged to the message that has
  // just been replaced.
  ua = Find<CHttpHeader>(*msg, 28);
  ASSERT_NE(ua, nullptr);
  // The fold loses its CR LF but keeps the tab that marked it, so the two parts remain separated.
  EXPECT_EQ(Utf8(ua->text), "a\tb");
  // Finding the host shows that the folded header ended at the right line end and did not swallow
  // the next one.
  EXPECT_EQ(Utf8(msg->host.value_or(u"")), "h");

  // Nesting is bounded: a reasonable depth parses, a deep one is refused
  // (User-Agent fails the request, Via drops its header) without using the
  // stack for each level.
  auto nested = [](int depth) { return std::string(size_t(depth), '(') + "c" + std::string(size_t(depth), ')'); };
  // The exact limit is not fixed by the tests: 16 levels must pass and 20000 must fail, so the
  // bound may move between the two.
  EXPECT_NE(ht::Parse(Req("GET / HTTP/1.1", "User-Agent: a " + nested(16) + "\r\n")), nullptr);
  EXPECT_EQ(ht::Parse(Req("GET / HTTP/1.1", "User-Agent: a " + nested(20000) + "\r\n")), nullptr);
  // The same depth without closing brackets must also be refused, so the depth cannot be handled
  // only once a comment has closed.
  EXPECT_EQ(ht::Parse(Req("GET / HTTP/1.1", "User-Agent: a " + std::string(20000, '(') + "\r\n")), nullptr);
  msg = ht::Parse(Req("GET / HTTP/1.1", "Via: 1.1 p " + nested(20000) + "\r\n"));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(Find<CHttpViaHeader>(*msg, 55), nullptr);
}

TEST(HttpSinkParse, WebSocketKeysAndBody) {
  auto msg = ht::Parse(Req("GET /demo HTTP/1.1",
                           "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                           "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
                           "Upgrade: WebSocket\r\n") +
                       "^n:ds[4U");
  ASSERT_NE(msg, nullptr);
  const auto* k1 = Find<CHttpSecWebSocketHeader>(*msg, 62);
  const auto* k2 = Find<CHttpSecWebSocketHeader>(*msg, 63);
  ASSERT_NE(k1, nullptr);
  ASSERT_NE(k2, nullptr);
  // The value is kept raw, with the blank after the colon and each run of blanks intact.
  // WebSocketKeyNumber skips the first blank and divides by the count of the others, so trimming
  // or collapsing them would change the result.
  EXPECT_EQ(k1->key, " 4 @1  46546xW%0l 1 5");
  EXPECT_EQ(k2->key, " 12998 5 Y3 1  .P00");
  EXPECT_EQ(msg->upgrade.value_or(""), "WebSocket");
  // The eight bytes after the empty line arrive untouched, although ":" and "[" would be
  // separators in the head.
  EXPECT_EQ(std::string(msg->body.begin(), msg->body.end()), "^n:ds[4U");

  // A block that ends with the empty line has no body.
  msg = ht::Parse(Req("GET / HTTP/1.1", "Host: a\r\n"));
  ASSERT_NE(msg, nullptr);
  EXPECT_TRUE(msg->body.empty());
}

// ---------------------------------------------------------------------------
// Digests

TEST(HttpSinkDigest, Md5Rfc1321Vectors) {
  // The lengths matter as well as the text: the 62-byte row leaves no room for the padding in its
  // first 64-byte block, and the 80-byte row fills one block and starts another.
  const std::pair<std::string, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  auto hex = [](const uint8_t d[16]) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
      // The high half of each byte comes first, as the expected strings are written.
      s += kHex[d[i] >> 4];
      s += kHex[d[i] & 15];
    }
    return s;
  };
  for (const auto& [text, expected] : vectors) {
    uint8_t digest[16];
    Md5Digest(ht::U8(text), text.size(), digest);
    EXPECT_EQ(hex(digest), expected) << text;
    // Any split of the updates gives the same digest.
    for (size_t cut = 0; cut <= text.size(); cut += 7) {
      // The context starts afresh for each cut. For the 14 bytes of "message digest" the cuts are
      // 0, 7 and 14, so either update can be empty and must then leave the state unchanged.
      Md5Context ctx;
      Md5Init(&ctx);
      Md5Update(&ctx, ht::U8(text), cut);
      Md5Update(&ctx, ht::U8(text) + cut, text.size() - cut);
      uint8_t split[16];
      Md5Final(split, &ctx);
      EXPECT_EQ(hex(split), expected) << text << " cut at " << cut;
    }
  }
  // Lengths around the padding boundary, against byte-wise updates.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    // MD5 adds one marker byte and an eight-byte length. 55 + 9 = 64 just fits one block and 56
    // needs a second; 119 and 120 repeat this one block later. The lengths 63 to 65 cross the
    // point where a block fills up.
    std::string text(n, 'x');
    uint8_t whole[16], bytewise[16];
    Md5Digest(ht::U8(text), n, whole);
    Md5Context ctx;
    Md5Init(&ctx);
    for (size_t i = 0; i < n; ++i) Md5Update(&ctx, ht::U8(text) + i, 1);
    Md5Final(bytewise, &ctx);
    // No expected digest is listed for these lengths; the two ways of feeding the same bytes check
    // each other.
    EXPECT_EQ(hex(whole), hex(bytewise)) << n;
  }
}

TEST(HttpSinkDigest, Base64) {
  const std::pair<std::string, std::string> vectors[] = {
      {"f", "Zg=="},       {"fo", "Zm8="},         {"foo", "Zm9v"},          {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& [in, expected] : vectors) {
    std::string out;
    // The return value is the number of characters produced, padding included: "f" gives 4 for
    // "Zg==". The row of zero bytes passes its length explicitly, since a string built from the
    // literal alone would stop at the first zero.
    EXPECT_EQ(Base64Encode(ht::U8(in), in.size(), &out), expected.size());
    EXPECT_EQ(out, expected);
  }
  // Each of the 64 characters: the value k in the top six bits.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int k = 0; k < 64; ++k) {
    // The first output character depends only on the top six bits of the first byte, so k << 2
    // selects entry k. The largest, 63 << 2 = 252, still fits in a byte.
    uint8_t in[3] = {uint8_t(k << 2), 0, 0};
    std::string out;
    Base64Encode(in, 3, &out);
    EXPECT_EQ(out[0], alphabet[size_t(k)]) << k;
  }
  std::string out;
  const uint8_t one = 1;
  // Empty input is an error here, not an empty result, so a caller with nothing to encode must not
  // make the call. A null input or output pointer throws the same type.
  EXPECT_THROW(Base64Encode(&one, 0, &out), std::runtime_error);
  EXPECT_THROW(Base64Encode(nullptr, 1, &out), std::runtime_error);
  EXPECT_THROW(Base64Encode(&one, 1, nullptr), std::runtime_error);
  try {
    // EXPECT_THROW checks the type alone, so the call is repeated to read the message. If nothing
    // were thrown this block would pass silently, and the first check above is what catches that.
    Base64Encode(&one, 0, &out);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid parameter");
  }
}

TEST(HttpSinkDigest, SplitTokens) {
  EXPECT_EQ(SplitTokens("&&user=a&&salt=b&", "&"), (std::vector<std::string>{"user=a", "salt=b"}));
  // The second argument is a set of characters, not one separator string: "\n" alone splits, and
  // "\r\n" splits at both characters, with the empty piece between them dropped.
  EXPECT_EQ(SplitTokens("a\nb\r\nc", "\r\n"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitTokens("&&&", "&").empty());
  EXPECT_TRUE(SplitTokens("", "&").empty());
  // With no separators the whole text is a single piece.
  EXPECT_EQ(SplitTokens("abc", ""), (std::vector<std::string>{"abc"}));
}

TEST(HttpSinkDigest, WebSocketKeyNumbers) {
  struct Case {
    std::string raw;
    bool ok;
    uint32_t number;
  };
  // The digits are joined into one number and divided by the count of blanks after the first. The
  // first row has the digits 4146546015 and five such blanks, which gives 829309203. That number
  // already exceeds a signed 32-bit value, so the arithmetic must be unsigned. The fourth row,
  // 1234 / 3, shows that a remainder is discarded here.
  const Case cases[] = {
      {" 4 @1  46546xW%0l 1 5", true, 829309203},
      {" 12998 5 Y3 1  .P00", true, 259970620},
      // Only the first blank is skipped; the others count.
      {"  10 ", true, 5},
      {" 1 2 3 4", true, 1234 / 3},
      // No blank: refused (never a division by zero).
      {" 12345", false, 0},
      {"12345", false, 0},
      {"", false, 0},
      // Digits beyond 32 bits.
      {" 99999999999 ", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t n = 0;
    EXPECT_EQ(WebSocketKeyNumber(c.raw, &n), c.ok) << c.raw;
    // The number is compared only on success; nothing is promised about it after a refusal.
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.raw;
    }
  }
  uint8_t answer[16];
  const uint8_t key[8] = {'^', 'n', ':', 'd', 's', '[', '4', 'U'};
  // The two numbers are the results of the first two rows, and the key bytes are the body from the
  // parse test above, so together they follow one handshake from request to answer.
  WebSocketKeyAnswer(829309203, 259970620, key, answer);
  // The answer is sixteen raw bytes without a terminator, so the string needs its length given.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 16), "8jKS'y:G*Co,Wxa-");
}
