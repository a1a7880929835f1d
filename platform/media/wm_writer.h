// What the writer and the network sink share inside the runtime: buffers
// that know whether a data packet starts a clean point, and the request
// heads the network sink reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "wmsdk.h"

namespace velk::wmvcore {

// A buffer of `size` bytes (length 0; one reference for the caller).
INSSBuffer* new_buffer(DWORD size);
// Marks one of our buffers as a data packet a client may start with.
void set_clean_point(INSSBuffer* buffer, bool clean);
// False for a foreign buffer.
bool clean_point_of(INSSBuffer* buffer);

// True when the first video frame that starts in the ASF data packet is a
// key frame of stream `video` (0: any packet is a start, there is no
// video); false for a packet that cannot be read.
bool packet_starts_key_frame(const uint8_t* packet, size_t size, unsigned video);

// An HTTP request head as the network sink reads it.
struct RequestHead {
  std::string method, target;
  int minor = 0;        // HTTP/1.<minor>
  bool framed = false;  // a Windows Media player: the chunk framing
  bool play = false;    // asks for the stream ("xPlayStrm=1"), not only its header
};

enum class HeadState { Incomplete, Complete, Bad };

// The longest head taken (bytes).
constexpr size_t kMaxRequestHead = 8192;

// Reads the head at the start of `data`; `used` gets its length with the
// blank line when complete. Bad for anything malformed or over the limit.
HeadState parse_request_head(const char* data, size_t size, RequestHead* head, size_t* used);

}  // namespace velk::wmvcore
