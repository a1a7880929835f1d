// The publish client's authmod=adobe login: reading the server's _error
// description and writing the connect command's application text.
#pragma once

#include <cstdint>
#include <string>

namespace velkhttpsink {

// Publish statuses the login sets (the others belong to the publish steps).
constexpr int32_t RTMP_LOGIN_STATUS_NEED_AUTH = 3;    // "code=403 need auth; authmod=adobe"
constexpr int32_t RTMP_LOGIN_STATUS_CHALLENGE = 4;    // "reason=needauth" with the parameters
constexpr int32_t RTMP_LOGIN_STATUS_NO_SUCH_USER = 5;  // "reason=nosuchuser"
constexpr int32_t RTMP_LOGIN_STATUS_AUTH_FAILED = 6;   // "reason=authfailed"

// Authentication modes of a connect step.
constexpr int32_t RTMP_AUTH_NONE = 0;
constexpr int32_t RTMP_AUTH_USER = 1;
constexpr int32_t RTMP_AUTH_RESPONSE = 2;

// The login's share of the client state.
struct RtmpLoginFields {
  std::string user;
  std::string password;
  std::string salt;
  std::string challenge;
  std::string opaque;
};

// Reads the text of an _error's information object (its to_string). Sets
// *status to 3, 4, 5 or 6 when one of the login texts occurs and returns
// true; "reason=needauth" also stores user, salt, challenge and opaque from
// the first line holding it (a key that is absent gives an empty value; a
// line without '?' leaves fields and status unchanged and returns false).
// Returns false when nothing matched. The password is never touched.
bool ReadRtmpLoginError(const std::string& text, RtmpLoginFields* fields, int32_t* status);

// A fresh client challenge: 4 bytes from Crypto++'s auto-seeded generator,
// each 0 to 127, base64-encoded (8 characters).
std::string NewRtmpClientChallenge();
// The client challenge text of a given 32-bit number (its 4 bytes, least
// significant first, base64-encoded).
std::string RtmpClientChallengeText(uint32_t value);

// base64(md5(base64(md5(user salt password)) (opaque or challenge) clientChallenge)).
std::string RtmpLoginResponse(const RtmpLoginFields& fields, const std::string& clientChallenge);

// The connect command's app text for a mode: 0 the application name; 1 with
// "?authmod=adobe&user=<user>"; 2 with user, challenge, response and opaque
// ("&opaque=" is written even for an empty opaque). Mode 2 draws a fresh
// client challenge unless `clientChallenge` is given (tests).
std::string RtmpLoginAppText(const std::string& app, int32_t mode, const RtmpLoginFields& fields,
                             const std::string& clientChallenge = std::string());

}  // namespace velkhttpsink
