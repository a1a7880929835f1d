/*
 * Alternates two searches, for the next non-delimiter and for the delimiter after it, so ",a,,b"
 * cut at ',' gives "a" and "b".
 */
#include "digest/split_tokens.h"

namespace velkhttpsink {

std::vector<std::string> SplitTokens(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < text.size()) {
    size_t begin = text.find_first_not_of(delimiters, at);
    if (begin == std::string::npos) break;
    size_t end = text.find_first_of(delimiters, begin);
    if (end == std::string::npos) end = text.size();
    tokens.emplace_back(text, begin, end - begin);
    at = end;
  }
  return tokens;
}

}  // namespace velkhttpsink
