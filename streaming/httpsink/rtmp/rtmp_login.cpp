// authmod=adobe login of the publish client.
#include "rtmp/rtmp_login.h"

#include <crypto++/osrng.h>

#include "digest/base64.h"
#include "digest/md5.h"
#include "digest/split_tokens.h"

namespace velkhttpsink {

namespace {

bool Contains(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

// Encodes the 16 raw digest bytes, not their hex form, which gives 24 characters.
std::string Md5Base64(const std::string& text) {
  uint8_t digest[16];
  Md5Digest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
  std::string out;
  Base64Encode(digest, sizeof digest, &out);
  return out;
}

}  // namespace

// The texts are tried in this order and the first match decides. When the result is false, neither
// fields nor status has been changed.
bool ReadRtmpLoginError(const std::string& text, RtmpLoginFields* fields, int32_t* status) {
  if (Contains(text, "code=403 need auth; authmod=adobe")) {
    *status = RTMP_LOGIN_STATUS_NEED_AUTH;
    return true;
  }
  if (Contains(text, "reason=needauth")) {
    for (const std::string& line : SplitTokens(text, "\n")) {
      if (!Contains(line, "reason=needauth")) continue;
      const size_t question = line.find('?');
      if (question == std::string::npos) return false;
      // Values are collected in a local first and then replace the old ones together, so a key
      // missing from this line clears what an earlier challenge left behind.
      RtmpLoginFields read;
      for (const std::string& token : SplitTokens(line.substr(question + 1), "&")) {
        // Only the first equals sign separates key and value, since base64 values may end in that
        // sign: "salt=ab==" gives "ab==".
        const size_t equals = token.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = token.substr(0, equals);
        std::string value = token.substr(equals + 1);
        if (key == "user") {
          read.user = std::move(value);
        } else if (key == "salt") {
          read.salt = std::move(value);
        } else if (key == "challenge") {
          read.challenge = std::move(value);
        } else if (key == "opaque") {
          read.opaque = std::move(value);
        }
      }
      fields->user = std::move(read.user);
      fields->salt = std::move(read.salt);
      fields->challenge = std::move(read.challenge);
      fields->opaque = std::move(read.opaque);
      *status = RTMP_LOGIN_STATUS_CHALLENGE;
      return true;
    }
    return false;
  }
  if (Contains(text, "reason=nosuchuser")) {
    *status = RTMP_LOGIN_STATUS_NO_SUCH_USER;
    return true;
  }
  if (Contains(text, "reason=authfailed")) {
    *status = RTMP_LOGIN_STATUS_AUTH_FAILED;
    return true;
  }
  return false;
}

// The bytes are laid out by shifts, so the text does not depend on the machine's byte order:
// 0x04030201 becomes 01 02 03 04 and then "AQIDBA==".
std::string RtmpClientChallengeText(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  std::string out;
  Base64Encode(bytes, sizeof bytes, &out);
  return out;
}

std::string NewRtmpClientChallenge() {
  uint8_t bytes[4];
  CryptoPP::AutoSeededRandomPool pool;
  pool.GenerateBlock(bytes, sizeof bytes);
  uint32_t value = 0;
  // Going from the last byte down puts bytes[0] lowest, so the encoded text holds the bytes in the
  // order they were drawn, each masked to 7 bits.
  for (int i = 3; i >= 0; --i) value = (value << 8) | (bytes[i] & 0x7F);
  return RtmpClientChallengeText(value);
}

std::string RtmpLoginResponse(const RtmpLoginFields& fields, const std::string& clientChallenge) {
  const std::string h1 = Md5Base64(fields.user + fields.salt + fields.password);
  // The inner hash enters as its base64 text. The server's opaque takes precedence, and its
  // challenge is used only when opaque is empty.
  return Md5Base64(h1 + (fields.opaque.empty() ? fields.challenge : fields.opaque) + clientChallenge);
}

std::string RtmpLoginAppText(const std::string& app, int32_t mode, const RtmpLoginFields& fields,
                             const std::string& clientChallenge) {
  if (mode == RTMP_AUTH_USER) return app + "?authmod=adobe&user=" + fields.user;
  // A mode other than the two login modes leaves the application name unchanged.
  if (mode != RTMP_AUTH_RESPONSE) return app;
  // The challenge is fixed once here because the same text must appear in the challenge parameter
  // and inside the response hash; drawing it twice would make the two disagree.
  const std::string challenge = clientChallenge.empty() ? NewRtmpClientChallenge() : clientChallenge;
  return app + "?authmod=adobe&user=" + fields.user + "&challenge=" + challenge +
         "&response=" + RtmpLoginResponse(fields, challenge) + "&opaque=" + fields.opaque;
}

}  // namespace velkhttpsink
