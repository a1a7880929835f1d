// Placeholder until the list lands.
#include "video_frame_list.h"

namespace vlqflvmx {

struct CVideoFrameList::State {};

CVideoFrameList::CVideoFrameList() : m(new State) {}
CVideoFrameList::~CVideoFrameList() = default;
void CVideoFrameList::Reset() {}
void CVideoFrameList::SetMode(bool, const uint8_t*, size_t) {}
int CVideoFrameList::Add(const uint8_t*, size_t, bool, int64_t) { return 0; }
void CVideoFrameList::Drain() {}
size_t CVideoFrameList::Count() const { return 0; }
const VideoAccessUnit* CVideoFrameList::Head() const { return nullptr; }
const VideoAccessUnit* CVideoFrameList::At(size_t) const { return nullptr; }
void CVideoFrameList::RemoveHead(bool) {}
void CVideoFrameList::Clear() {}
void CVideoFrameList::ResetAccountingBase() {}
VideoListStats CVideoFrameList::Stats() const { return {}; }
VideoListFormat CVideoFrameList::Format() const { return {}; }

}  // namespace vlqflvmx
