// HLS segment files and the playlist.
#include "hls_ts_muxer.h"

namespace hlstsmuxer {

void CHlsTsMuxer::WriteProvisionalPlaylist() {}
void CHlsTsMuxer::WriteHlsBlocks(const BlockQueue&) {}
HRESULT CHlsTsMuxer::OpenFirstSegment() { return S_OK; }
HRESULT CHlsTsMuxer::CutSegment(uint32_t) { return S_OK; }
HRESULT CHlsTsMuxer::WritePlaylist() { return 0; }
void CHlsTsMuxer::RemoveHlsFiles() {}
void CHlsTsMuxer::RemoveRunFiles() {}
void CHlsTsMuxer::FinishHls() {}
std::u16string CHlsTsMuxer::SegmentPath(uint64_t) { return std::u16string(); }
std::u16string CHlsTsMuxer::PlaylistPath() { return std::u16string(); }

}  // namespace hlstsmuxer
