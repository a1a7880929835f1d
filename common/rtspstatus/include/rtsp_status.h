// RTSP status codes and their reason phrases.
#pragma once

namespace velkbits {

// The reason phrase of an RTSP status code (54 codes); null for any other.
const char* RtspStatusPhrase(int status);

}  // namespace velkbits
