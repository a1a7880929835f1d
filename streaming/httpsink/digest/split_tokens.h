// Cuts a text at any of a set of delimiter characters.
#pragma once

#include <string>
#include <vector>

namespace velkhttpsink {

// The maximal runs of characters that are not delimiters, in order; empty
// runs are skipped.
std::vector<std::string> SplitTokens(const std::string& text, const std::string& delimiters);

}  // namespace velkhttpsink
