// The request lexer: a keyword table and a tokenizer that cuts a received
// block into words, separators, line ends and the body. The HTTP parser and
// the RTSP parser each fill one with their own keywords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkhttpsink {

// Token types that are not keyword ids (keyword ids are 1 to 199).
enum RequestTokenType : int32_t {
  TOKEN_TEXT = 200,       // printable ASCII word that is no keyword and not all digits
  TOKEN_NUMBER = 201,     // decimal digits; value saturates at 2147483647
  TOKEN_BYTES = 202,      // a word holding a byte outside 32..126
  TOKEN_SEPARATOR = 203,  // one separator character (the value)
  TOKEN_CR = 205,         // CR not followed by LF
  TOKEN_LF = 206,         // LF not preceded by CR
  TOKEN_SPACE = 207,
  TOKEN_TAB = 208,
  TOKEN_CRLF = 209,
  TOKEN_BODY = 210,  // every byte after the empty line that ends the head
};

// What a token's value holds.
constexpr int32_t TOKEN_VALUE_NONE = 0;
constexpr int32_t TOKEN_VALUE_NUMBER = 1;  // a number or a character code
constexpr int32_t TOKEN_VALUE_TEXT = 2;
constexpr int32_t TOKEN_VALUE_BYTES = 3;

constexpr int32_t kMaxKeywordId = 199;

struct RequestToken {
  int32_t type = 0;
  int32_t valueKind = TOKEN_VALUE_NONE;
  // The number, the character code, or the length of the text or bytes.
  int32_t value = 0;
  // The word's bytes for every word (keywords and numbers too) and the
  // body's bytes; empty otherwise.
  std::string data;
  // Offsets into the list's block, end exclusive.
  int32_t start = 0;
  int32_t end = 0;

  bool IsKeyword() const { return type >= 1 && type <= kMaxKeywordId; }
  bool IsSeparator(char c) const { return type == TOKEN_SEPARATOR && value == static_cast<unsigned char>(c); }
};

// The tokens of the blocks handed to one parse, with the blocks themselves
// (raw values are cut from them by offset).
struct RequestTokenList {
  std::vector<RequestToken> tokens;
  // Read position and mark, moved by a parser.
  size_t position = 0;
  size_t mark = 0;
  std::string block;

  void Clear() {
    tokens.clear();
    position = mark = 0;
    block.clear();
  }
};

// A parser's reading position in a token list, and the raw bytes behind
// the tokens.
class TokenCursor {
 public:
  explicit TokenCursor(const RequestTokenList& list, size_t from = 0)
      : list_(list), tokens_(list.tokens), pos_(from) {}

 protected:
  const RequestToken* Peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  const RequestToken* Take() { return pos_ < tokens_.size() ? &tokens_[pos_++] : nullptr; }
  bool TakeType(int32_t type) {
    const RequestToken* t = Take();
    return t && t->type == type;
  }
  bool TakeSeparator(char c) {
    const RequestToken* t = Take();
    return t && t->IsSeparator(c);
  }
  // Block bytes [a, b), clipped to the block.
  std::string Raw(int32_t a, int32_t b) const;
  // The bytes of the block ranges `pieces` that lie within [a, b).
  std::string RawPieces(const std::vector<std::pair<int32_t, int32_t>>& pieces, int32_t a, int32_t b) const;

  const RequestTokenList& list_;
  const std::vector<RequestToken>& tokens_;
  size_t pos_;
};

class CRequestLexer {
 public:
  static constexpr size_t kBucketCount = 101;

  // Allocates the empty chains; false when memory runs out.
  bool Init();
  // Appends a keyword to its chain (a name added twice keeps its first id);
  // false when memory runs out or the table is not built.
  bool AddKeyword(const char* keyword, int32_t id);
  // Frees every entry and the chains.
  void Clear();
  bool IsInitialized() const { return !buckets_.empty(); }

  // The id of a keyword spelt exactly so, else 0.
  int32_t Lookup(std::string_view word) const;

  // Appends the tokens of the block to the list (offsets continue after the
  // blocks already in it). A word still open at the end of the block is not
  // emitted. False when memory runs out (the list is then cleared).
  bool Tokenize(const uint8_t* bytes, size_t length, RequestTokenList* list) const;

  static bool IsSeparatorChar(uint8_t c);

 private:
  struct Entry {
    std::string keyword;
    int32_t id;
  };
  static size_t Bucket(std::string_view word);
  void EmitWord(RequestTokenList* list, size_t base, size_t begin, size_t end) const;

  std::vector<std::vector<Entry>> buckets_;
};

// Builds the table and adds the HTTP keywords; false when memory runs out.
bool InitHttpKeywords(CRequestLexer* lexer);

// HTTP keyword ids.
enum HttpKeyword : int32_t {
  HTTP_KW_HTTP = 1,
  HTTP_KW_OPTIONS = 2,
  HTTP_KW_GET = 3,
  HTTP_KW_HEAD = 4,
  HTTP_KW_POST = 5,
  HTTP_KW_PUT = 6,
  HTTP_KW_DELETE = 7,
  HTTP_KW_TRACE = 8,
  HTTP_KW_CONNECT = 9,
  HTTP_KW_ACCEPT = 10,
  HTTP_KW_ACCEPT_CHARSET = 11,
  HTTP_KW_ACCEPT_ENCODING = 12,
  HTTP_KW_ACCEPT_LANGUAGE = 13,
  HTTP_KW_HOST = 17,
  HTTP_KW_RANGE = 25,
  HTTP_KW_USER_AGENT = 28,
  HTTP_KW_CONTENT_LENGTH = 32,
  HTTP_KW_CONTENT_TYPE = 36,
  HTTP_KW_CONNECTION = 42,
  HTTP_KW_PRAGMA = 46,
  HTTP_KW_TRANSFER_ENCODING = 52,
  HTTP_KW_UPGRADE = 53,
  HTTP_KW_VIA = 55,
  HTTP_KW_COOKIE = 58,
  HTTP_KW_SUPPORTED = 60,
  HTTP_KW_ORIGIN = 61,
  HTTP_KW_SEC_WEBSOCKET_KEY1 = 62,
  HTTP_KW_SEC_WEBSOCKET_KEY2 = 63,
};

}  // namespace velkhttpsink
