// Base64 with the standard alphabet and padding (RFC 4648).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velkhttpsink {

// Encodes `count` bytes into *out (4 * ((count + 2) / 3) characters) and
// returns the number of characters. Throws std::runtime_error "Invalid
// parameter" for a missing input or output or an empty input, and "out of
// memory" when the text cannot be allocated.
size_t Base64Encode(const uint8_t* bytes, size_t count, std::string* out);

}  // namespace velkhttpsink
