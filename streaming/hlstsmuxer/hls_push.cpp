// Push upload of segments and playlist over HTTP PUT and DELETE.
#include "hls_ts_muxer.h"

namespace hlstsmuxer {

void CHlsTsMuxer::PutSegment(uint32_t, uint64_t) {}
void CHlsTsMuxer::PutPlaylist() {}
void CHlsTsMuxer::DeleteServerSegment(uint32_t, uint64_t) {}
void CHlsTsMuxer::DeleteServerPlaylist() {}
DWORD WINAPI CHlsTsMuxer::UploadThread(LPVOID) { return 0; }
void CHlsTsMuxer::AbortRequests() {}

}  // namespace hlstsmuxer
