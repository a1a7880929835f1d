// Placeholder until the list lands.
#include "audio_frame_list.h"

namespace vlqflvmx {

struct CAudioFrameList::State {};

CAudioFrameList::CAudioFrameList() : m(new State) {}
CAudioFrameList::~CAudioFrameList() = default;
void CAudioFrameList::Reset() {}
void CAudioFrameList::SetMode(int, const uint8_t*, size_t) {}
int CAudioFrameList::Add(const uint8_t*, size_t, bool, int64_t) { return 0; }
void CAudioFrameList::Drain() {}
size_t CAudioFrameList::Count() const { return 0; }
const AudioFrameRecord* CAudioFrameList::Head() const { return nullptr; }
const AudioFrameRecord* CAudioFrameList::At(size_t) const { return nullptr; }
void CAudioFrameList::RemoveHead(bool) {}
void CAudioFrameList::Clear() {}
void CAudioFrameList::ResetAccountingBase() {}
AudioListStats CAudioFrameList::Stats() const { return {}; }
AudioListFormat CAudioFrameList::Format() const { return {}; }

}  // namespace vlqflvmx
