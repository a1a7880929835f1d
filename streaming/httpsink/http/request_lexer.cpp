/*
 * Cuts request bytes into typed tokens and reads raw text back out of the stored block.
 * InitHttpKeywords has to fill the keyword table first; without it, names and methods come out as
 * plain text. Tokenize then appends the bytes to the list's block and scans them once, handing
 * words to EmitWord and making the tokens for separators and line ends itself. Each token records
 * its offsets in the block, and TokenCursor uses such offsets to recover the exact bytes,
 * including what the tokens leave out.
 */
#include "http/request_lexer.h"

#include <algorithm>

#include <cstring>
#include <new>

namespace velkhttpsink {

namespace {

struct KeywordEntry {
  const char* text;
  int32_t id;
};

// The ids double as token types, so the parser switches on them directly, and it also writes 28
// and 32 as plain numbers. Ids 2 to 9 are the methods and have to stay together for the parser's
// range test. Id 0 must stay unused, because Lookup returns it for "not found".
constexpr KeywordEntry kHttpKeywords[] = {
    {"HTTP", 1},
    {"OPTIONS", 2},
    {"GET", 3},
    {"HEAD", 4},
    {"POST", 5},
    {"PUT", 6},
    {"DELETE", 7},
    {"TRACE", 8},
    {"CONNECT", 9},
    {"Accept", 10},
    {"Accept-Charset", 11},
    {"Accept-Encoding", 12},
    {"Accept-Language", 13},
    {"Authorization", 14},
    {"Expect", 15},
    {"From", 16},
    {"Host", 17},
    {"If-Match", 18},
    {"If-Modified-Since", 19},
    {"If-None-Match", 20},
    {"If-Range", 21},
    {"If-Unmodified-Since", 22},
    {"Max-Forwards", 23},
    {"Proxy-Authorization", 24},
    {"Range", 25},
    {"Referer", 26},
    {"TE", 27},
    {"User-Agent", 28},
    {"Allow", 29},
    {"Content-Encoding", 30},
    {"Content-Language", 31},
    {"Content-Length", 32},
    {"Content-Location", 33},
    {"Content-MD5", 34},
    {"Content-Range", 35},
    {"Content-Type", 36},
    {"Expires", 37},
    {"Last-Modified", 38},
    {"Accept-Range", 39},
    {"Age", 40},
    {"Cache-Control", 41},
    {"Connection", 42},
    {"Date", 43},
    {"ETag", 44},
    {"Location", 45},
    {"Pragma", 46},
    {"Proxy-Authenticate", 47},
    {"Retry-After", 48},
    {"Server", 49},
    {"Trailer", 51},
    {"Transfer-Encoding", 52},
    {"Upgrade", 53},
    {"Vary", 54},
    {"Via", 55},
    {"Warning", 56},
    {"WWW-Authenticate", 57},
    {"Cookie", 58},
    {"Cookie2", 59},
    {"Supported", 60},
    {"Origin", 61},
    {"Sec-WebSocket-Key1", 62},
    {"Sec-WebSocket-Key2", 63},
};

bool IsWordEnd(uint8_t c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t' || CRequestLexer::IsSeparatorChar(c); }

}  // namespace

// Characters such as "-", ".", "*", "$" and "%" are not listed, so "User-Agent", "1.1" and "0-499"
// each stay one word. The parser's rules depend on that.
bool CRequestLexer::IsSeparatorChar(uint8_t c) {
  switch (c) {
    case '"':
    case '(':
    case ')':
    case ',':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// Adds up the byte values, so words with the same letters in another order share a bucket; Lookup
// therefore compares the full text. AddKeyword and Lookup both have to go through this function to
// meet in the same bucket.
size_t CRequestLexer::Bucket(std::string_view word) {
  size_t sum = 0;
  for (unsigned char c : word) sum += c;
  return sum % kBucketCount;
}

// Also discards keywords added earlier. An empty `buckets_` means "not initialised": AddKeyword
// then refuses and Lookup finds nothing, which is the state a failed Init leaves.
bool CRequestLexer::Init() {
  try {
    buckets_.clear();
    buckets_.resize(kBucketCount);
    return true;
  } catch (const std::bad_alloc&) {
    buckets_.clear();
    return false;
  }
}

// Duplicates are not checked. Entries are searched in the order they were added, so the first id
// for a word wins.
bool CRequestLexer::AddKeyword(const char* keyword, int32_t id) {
  if (!keyword || buckets_.empty()) return false;
  try {
    std::string_view word(keyword);
    buckets_[Bucket(word)].push_back(Entry{std::string(word), id});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Init has to run again before further keywords can be added.
void CRequestLexer::Clear() {
  buckets_.clear();
  buckets_.shrink_to_fit();
}

int32_t CRequestLexer::Lookup(std::string_view word) const {
  if (buckets_.empty()) return 0;
  for (const Entry& e : buckets_[Bucket(word)])
    if (e.keyword == word) return e.id;
  return 0;
}

// The word's bytes must already be in the block; `begin` and `end` count from `base`, while the
// token's offsets count from the block's start. The word must not be empty, since the digit test
// would take it for the number 0. The keyword check comes first, then digits, printable text and
// finally raw bytes.
void CRequestLexer::EmitWord(RequestTokenList* list, size_t base, size_t begin, size_t end) const {
  const char* p = list->block.data() + base;
  std::string_view word(p + begin, end - begin);
  RequestToken t;
  t.start = int32_t(base + begin);
  t.end = int32_t(base + end);
  t.data.assign(word);
  if (int32_t id = Lookup(word)) {
    t.type = id;
    t.valueKind = TOKEN_VALUE_TEXT;
    t.value = int32_t(word.size());
  } else {
    bool digits = true, printable = true;
    for (unsigned char c : word) {
      if (c < '0' || c > '9') digits = false;
      if (c < 32 || c > 126) printable = false;
    }
    if (digits) {
      int64_t v = 0;
      for (unsigned char c : word) {
        v = v * 10 + (c - '0');
        // Clamping inside the loop stops long digit runs from overflowing: "4294967296" ends as
        // 2147483647.
        if (v > 2147483647) v = 2147483647;
      }
      t.type = TOKEN_NUMBER;
      t.valueKind = TOKEN_VALUE_NUMBER;
      t.value = int32_t(v);
    } else if (printable) {
      t.type = TOKEN_TEXT;
      t.valueKind = TOKEN_VALUE_TEXT;
      t.value = int32_t(word.size());
    } else {
      t.type = TOKEN_BYTES;
      t.valueKind = TOKEN_VALUE_BYTES;
      t.value = int32_t(word.size());
    }
  }
  list->tokens.push_back(std::move(t));
}

// Adds to what the list already holds, so tokens of a later call have offsets that continue from
// the earlier block. A null `bytes` counts as empty input.
bool CRequestLexer::Tokenize(const uint8_t* bytes, size_t length, RequestTokenList* list) const {
  if (!list) return false;
  if (!bytes) length = 0;
  // Offsets are 32-bit.
  if (length > size_t(INT32_MAX) - list->block.size()) return false;
  try {
    const size_t base = list->block.size();
    list->block.append(reinterpret_cast<const char*>(bytes), length);
    // Taken after the append, which may move the block's storage. Nothing in the loop may grow the
    // block, or this pointer would dangle.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(list->block.data()) + base;
    // These tokens carry a type and offsets but no text, which is why the parser reads spans back
    // from the block.
    auto simple = [&](int32_t type, size_t at, size_t len) {
      RequestToken t;
      t.type = type;
      t.start = int32_t(base + at);
      t.end = int32_t(base + at + len);
      list->tokens.push_back(std::move(t));
    };
    size_t wordBegin = 0;
    bool inWord = false;
    for (size_t i = 0; i < length; ++i) {
      uint8_t c = b[i];
      if (!IsWordEnd(c)) {
        if (!inWord) {
          inWord = true;
          wordBegin = i;
        }
        continue;
      }
      if (inWord) {
        EmitWord(list, base, wordBegin, i);
        inWord = false;
      }
      if (c == '\r') {
        if (i + 1 < length && b[i + 1] == '\n') {
          simple(TOKEN_CRLF, i, 2);
          // An empty line ends the head, and the rest becomes one body token without being
          // scanned. With "abc" after it, the length is i + 7 and the value 3. At least one byte
          // has to follow; a block that ends with the empty line yields two CRLF tokens and no
          // body.
          if (i + 4 < length && b[i + 2] == '\r' && b[i + 3] == '\n') {
            simple(TOKEN_CRLF, i + 2, 2);
            RequestToken body;
            body.type = TOKEN_BODY;
            body.valueKind = TOKEN_VALUE_BYTES;
            body.value = int32_t(length - (i + 4));
            body.data.assign(reinterpret_cast<const char*>(b + i + 4), length - (i + 4));
            body.start = int32_t(base + i + 4);
            body.end = int32_t(base + length);
            list->tokens.push_back(std::move(body));
            return true;
          }
          // Steps over the LF of the pair, which would otherwise produce a token of its own.
          ++i;
        } else {
          simple(TOKEN_CR, i, 1);
        }
      } else if (c == '\n') {
        simple(TOKEN_LF, i, 1);
      } else if (c == ' ') {
        simple(TOKEN_SPACE, i, 1);
      } else if (c == '\t') {
        simple(TOKEN_TAB, i, 1);
      } else {
        RequestToken t;
        t.type = TOKEN_SEPARATOR;
        t.valueKind = TOKEN_VALUE_NUMBER;
        // The character code is the value; `data` stays empty for separators.
        t.value = c;
        t.start = int32_t(base + i);
        t.end = int32_t(base + i + 1);
        list->tokens.push_back(std::move(t));
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    // Empties the list, including what earlier calls had added, so no partial token run is left to
    // parse.
    list->Clear();
    return false;
  }
}

// All or nothing: if one keyword cannot be added, the table is cleared, leaving the lexer
// uninitialised. A repeated call starts afresh through Init.
bool InitHttpKeywords(CRequestLexer* lexer) {
  if (!lexer || !lexer->Init()) return false;
  for (const KeywordEntry& k : kHttpKeywords)
    if (!lexer->AddKeyword(k.text, k.id)) {
      lexer->Clear();
      return false;
    }
  return true;
}

// Both offsets are forced into the block and into order, so a reversed or outside range gives an
// empty or shortened string where substr could throw.
std::string TokenCursor::Raw(int32_t a, int32_t b) const {
  const int32_t size = int32_t(list_.block.size());
  a = std::max(0, std::min(a, size));
  b = std::max(a, std::min(b, size));
  return list_.block.substr(size_t(a), size_t(b - a));
}

// Joins the parts of the pieces that lie within [a, b). For pieces 10 to 15 and 17 to 20 with a =
// 12 and b = 19 it returns bytes 12 to 15 and 17 to 19, five in all, and the CR LF at 15 and 16 is
// left out.
std::string TokenCursor::RawPieces(const std::vector<std::pair<int32_t, int32_t>>& pieces, int32_t a,
                                   int32_t b) const {
  std::string out;
  for (const auto& [s, e] : pieces) {
    const int32_t from = std::max(s, a), to = std::min(e, b);
    if (from < to) out += Raw(from, to);
  }
  return out;
}

}  // namespace velkhttpsink
