// Checks on what the key work takes from callers and key servers: which
// key-server URLs the filter talks to, which texts may stand in a
// playlist's key line, and what a key server's answer must hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CHttpResponse;

namespace hlstsmuxer {

// Longest key URI a key server may name ("Location").
constexpr size_t kMaxKeyLocation = 255;
// Longest key URI a caller may set.
constexpr size_t kMaxKeyLineText = 2048;

// True for https URLs with a host, and for http URLs whose host is the
// loopback (127.0.0.0/8, [::1], "localhost"). Everything else (other
// schemes, http to other hosts, blanks, controls, quotes, backslashes,
// bytes above 0x7E, more than one '@') is refused.
bool IsAllowedKeyServerUrl(const char* url);

// True when `text` (length bytes) may stand between the quotes of a key
// line: 1 to maxLength bytes of printable ASCII without '"'.
bool IsKeyLineText(const char* text, size_t length, size_t maxLength);

enum class KeyAnswer {
  kOk,           // key and location filled in
  kBadLocation,  // "Location" too long or not printable text
  kBadBody,      // the body is not exactly 16 bytes
};

// Reads a key server's answer to a GET: the key is the whole body, which
// must be 16 bytes; the "Location" header, when present and not empty,
// names the key for players (`location` empty when there is none).
// Nothing is written on failure.
KeyAnswer ReadKeyAnswer(CHttpResponse& response, uint8_t key[16], std::string* location);

}  // namespace hlstsmuxer
