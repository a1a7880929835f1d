// What a response needs besides its body (CMediaStatus) and the body's
// producer (CMediaDataContent and its packers).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velkhttpsink {

struct MediaCookieAttribute {
  std::string name;
  std::string value;
};

struct MediaCookie {
  std::string name;
  std::string value;
  std::vector<MediaCookieAttribute> attributes;
};

// Kinds of packer.
constexpr int32_t PACKER_PLAIN = 0;
constexpr int32_t PACKER_LIVE = 1;
constexpr int32_t PACKER_HTTP_TS = 13;
constexpr int32_t PACKER_HTTP_FLV = 14;

// Produces the body of one response.
class CMediaDataContent {
 public:
  virtual ~CMediaDataContent() = default;
  // Request body bytes; every packer of this server ignores them.
  virtual int Receive(const uint8_t* bytes, uint32_t count) = 0;
  // Writes at most `capacity` body bytes; *complete when the body ended.
  virtual uint32_t Fill(uint8_t* buffer, uint32_t capacity, bool* complete) = 0;
  // The request body fully arrived.
  virtual void BodyComplete() = 0;
  // Before any of the body is filled: when the whole body is the next
  // bytes of an open file, hands over that file and their count, and the
  // body then counts as sent. The file stays the packer's.
  virtual bool TakeFile(void** file, uint32_t* length) {
    (void)file;
    (void)length;
    return false;
  }

  int32_t kind = PACKER_PLAIN;
  // "Content-Type: %s/%s"; empty for none.
  std::u16string contentType;
  std::u16string contentSubtype;
  // Negative: open-ended body without Content-Length. For a file packer the
  // bytes that remain.
  int32_t contentLength = 0;
  // Total length of a 206 answer, expected length of a POST body; -1 unknown.
  int32_t expectedTotal = -1;
  // First byte of a 206 answer; -1 unused.
  int32_t rangeStart = -1;
};

class CMediaDataPacker : public CMediaDataContent {
 public:
  int Receive(const uint8_t*, uint32_t) override { return 0; }
  uint32_t Fill(uint8_t*, uint32_t, bool* complete) override {
    if (complete) *complete = true;
    return 0;
  }
  void BodyComplete() override {}
  // A multipart boundary for a POST body; resets the received count.
  void SetBoundary(const std::u16string& boundary);

  std::string boundary;
  int32_t received = 0;
};

// What a response head needs besides the packer.
class CMediaStatus {
 public:
  virtual ~CMediaStatus() = default;
  // A Server line when not empty.
  std::u16string serverName;
  // When false the GET and POST writers add the no-cache lines.
  bool cache = true;
  // Each written as one header line.
  std::vector<std::string> extraHeaders;
  // Written as one Set-Cookie line.
  std::vector<MediaCookie> cookies;
  // Not owned: the message takes it over once the attach succeeds.
  CMediaDataContent* packer = nullptr;
};

}  // namespace velkhttpsink
