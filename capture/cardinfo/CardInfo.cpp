/*
 * Holds what a capture card supports: source groups, the video sources of each group, the
 * resolutions of each source and the frame rates of each resolution. Two key lists turn a group or
 * source id into a slot number, and the other lists are indexed by that slot. Initialize has to
 * run before entries are added, since adding to an id without a slot fails. Most queries then work
 * in two calls, one for the count and one for the data.
 */
#include "CardInfo.h"

#include <algorithm>
#include <iterator>

namespace VelkCapAPI {

namespace {

constexpr int32_t kRate2997 = 2997;
constexpr int32_t kRate25 = 2500;

// Gives the index of the first match, or -1; with duplicates the later ones are never found.
template <typename T>
int32_t PositionOf(const std::vector<T>& list, const T& value) {
  auto it = std::find(list.begin(), list.end(), value);
  return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

// The two calls of a list query over the entries of `list` that `keep`
// accepts.
template <typename T, typename Count, typename Keep>
bool CountOrCopy(const std::vector<T>& list, Keep keep, T* out, Count* count) {
  if (count == nullptr) return false;
  const auto kept = std::count_if(list.begin(), list.end(), keep);
  // First call, without a buffer: the number of accepted entries is stored in *count.
  if (out == nullptr) {
    *count = static_cast<Count>(kept);
    return true;
  }
  // Second call: *count now says how many entries the buffer holds, and it isn't changed. With
  // three accepted entries and room for two the call fails and writes nothing; spare room is left
  // untouched.
  const int64_t room = static_cast<int64_t>(*count);
  if (room < 0 || kept > room) return false;
  std::copy_if(list.begin(), list.end(), out, keep);
  return true;
}

template <typename T, typename Count>
bool CountOrCopy(const std::vector<T>& list, T* out, Count* count) {
  return CountOrCopy(list, [](const T&) { return true; }, out, count);
}

}  // namespace

CCardInfo::CCardInfo() = default;

CCardInfo::~CCardInfo() { Clear(); }

// Drops the keys as well, so until the next Initialize each id lookup gives -1 and additions fail.
void CCardInfo::Clear() {
  m_SourceGroupKeys.clear();
  m_VideoSourceKeys.clear();
  m_SupportedSourceGroups.clear();
  m_GroupSourceLists.clear();
  m_SourceResolutionLists.clear();
  m_SourceFrameRateLists.clear();
}

// The order matters: the keys decide how many slots are made, the slots must exist before anything
// is added, and frame rates can be added only to a resolution already listed.
void CCardInfo::Initialize() {
  Clear();
  InitSourceGroupKeys();
  InitVideoSourceKeys();
  m_GroupSourceLists.assign(m_SourceGroupKeys.size(), SourceList());
  m_SourceResolutionLists.assign(m_VideoSourceKeys.size(), ResolutionList());
  m_SourceFrameRateLists.assign(m_VideoSourceKeys.size(), ResolutionFRList());
  InitSourceGroups();
  InitVideoSources();
  InitVideoResolutions();
  InitVideoFrameRates();
}

// A key's position is its slot: group 1 uses slot 0, group 3 slot 2.
void CCardInfo::InitSourceGroupKeys() { m_SourceGroupKeys = {1, 2, 3}; }

void CCardInfo::InitVideoSourceKeys() { m_VideoSourceKeys = {0, 1, 2, 3, 4, 5, 6, 7}; }

// Checks that the id is a known key, not whether it was added before; a repeated group is listed
// twice.
bool CCardInfo::AddSourceGroup(int32_t group) {
  if (GetSourceGroupIndex(group) < 0) return false;
  m_SupportedSourceGroups.push_back(group);
  return true;
}

bool CCardInfo::AddVideoSource(int32_t group, int32_t source) {
  if (GetVideoSourceIndex(source) < 0) return false;
  const int32_t g = GroupSlot(group);
  if (g < 0) return false;
  m_GroupSourceLists[g].push_back(source);
  return true;
}

bool CCardInfo::AddVideoResolution(int32_t source, VideoSize resolution) {
  return AddVideoResolutions(source, ResolutionList{resolution});
}

bool CCardInfo::AddVideoResolutions(int32_t source, ResolutionList resolutions) {
  const int32_t s = SourceSlot(source);
  if (s < 0) return false;
  ResolutionList& sizes = m_SourceResolutionLists[s];
  ResolutionFRList& rates = m_SourceFrameRateLists[s];
  sizes.insert(sizes.end(), resolutions.begin(), resolutions.end());
  // Keeps one rate list for each resolution, at the same index. With two sizes present and three
  // added, the rate lists grow from two to five; the new ones are empty and the old ones keep
  // their rates.
  rates.resize(sizes.size());
  return true;
}

FrameRate CCardInfo::MakeFrameRate(int32_t rate, int32_t deviceValue) {
  return FrameRate{rate, deviceValue};
}

bool CCardInfo::AddFrameRate(int32_t source, VideoSize resolution, FrameRate frameRate) {
  return AddFrameRates(source, resolution, FrameRateList{frameRate});
}

// The rates go behind those already there. The order counts, because GetActualFrameRate falls back
// to the first entry.
bool CCardInfo::AddFrameRates(int32_t source, VideoSize resolution, FrameRateList frameRates) {
  const int32_t r = GetResolutionIndex(source, resolution);
  if (r < 0) return false;
  FrameRateList& list = m_SourceFrameRateLists[SourceSlot(source)][r];
  list.insert(list.end(), frameRates.begin(), frameRates.end());
  return true;
}

// The results are ignored: an unknown group is skipped and the rest are still added.
void CCardInfo::AddSourceGroups(std::initializer_list<int32_t> groups) {
  for (int32_t group : groups) AddSourceGroup(group);
}

void CCardInfo::AddVideoSources(int32_t group, std::initializer_list<int32_t> sources) {
  for (int32_t source : sources) AddVideoSource(group, source);
}

// Adds each rate of a row to each size of that row, with the rate also serving as the device
// value. A row of two sizes and three rates makes six entries.
bool CCardInfo::AddFrameRateTable(int32_t source, const FrameRateTable& table) {
  bool all = true;
  for (const FrameRateRow& row : table) {
    FrameRateList pairs;
    for (int32_t rate : row.rates) pairs.push_back(MakeFrameRate(rate, rate));
    // The call stands left of the &&, so it still runs after an earlier failure; the other way
    // round, one unknown size would stop all later additions.
    for (VideoSize size : row.sizes) all = AddFrameRates(source, size, pairs) && all;
  }
  return all;
}

int32_t CCardInfo::GetSourceGroupIndex(int32_t group) const {
  return PositionOf(m_SourceGroupKeys, group);
}

int32_t CCardInfo::GetVideoSourceIndex(int32_t source) const {
  return PositionOf(m_VideoSourceKeys, source);
}

int32_t CCardInfo::GetResolutionIndex(int32_t source, VideoSize resolution) const {
  const int32_t s = SourceSlot(source);
  if (s < 0) return -1;
  return PositionOf(m_SourceResolutionLists[s], resolution);
}

// The size check guards the case where a key exists but its list has not been made, so the result
// can be used as an index directly.
int32_t CCardInfo::GroupSlot(int32_t group) const {
  const int32_t g = GetSourceGroupIndex(group);
  return g >= 0 && static_cast<size_t>(g) < m_GroupSourceLists.size() ? g : -1;
}

int32_t CCardInfo::SourceSlot(int32_t source) const {
  const int32_t s = GetVideoSourceIndex(source);
  return s >= 0 && static_cast<size_t>(s) < m_SourceResolutionLists.size() ? s : -1;
}

// The pointer leads into the stored lists, so it must not be kept across a call that adds or
// clears entries.
const FrameRateList* CCardInfo::FindFrameRates(int32_t source, VideoSize resolution) const {
  const int32_t r = GetResolutionIndex(source, resolution);
  if (r < 0) return nullptr;
  return &m_SourceFrameRateLists[SourceSlot(source)][r];
}

bool CCardInfo::IsVideoFormatSource(int32_t source) { return source == 0 || source == 1; }

// Works by exclusion: a rate is refused only if it belongs to the other family. 5000 fails for
// kVideoFormat2997 and 5994 for kVideoFormat25, while a rate in neither family, such as 2400,
// passes for both.
bool CCardInfo::IsFrameRateOfVideoFormat(int32_t videoFormat, int32_t frameRate) {
  static constexpr int32_t k25Family[] = {2500, 5000};
  static constexpr int32_t k2997Family[] = {2398, 2997, 3000, 5994, 6000};
  auto in = [frameRate](const auto& family) {
    return std::find(std::begin(family), std::end(family), frameRate) != std::end(family);
  };
  switch (videoFormat) {
    case kVideoFormat2997:
      return !in(k25Family);
    case kVideoFormat25:
      return !in(k2997Family);
    default:
      return true;
  }
}

bool CCardInfo::GetSourceGroupSupported(int32_t* groups, int32_t* count) const {
  return CountOrCopy(m_SupportedSourceGroups, groups, count);
}

bool CCardInfo::GetVideoSourceSupported(int32_t group, int32_t* sources, int32_t* count) const {
  // An unknown group fails with *count untouched; a known group without sources succeeds with a
  // count of 0.
  const int32_t g = GroupSlot(group);
  if (g < 0) return false;
  return CountOrCopy(m_GroupSourceLists[g], sources, count);
}

bool CCardInfo::GetVideoResolutionList(int32_t source, VideoSize* sizes, int32_t* count) const {
  const int32_t s = SourceSlot(source);
  if (s < 0) return false;
  return CountOrCopy(m_SourceResolutionLists[s], sizes, count);
}

bool CCardInfo::GetVideoResolutionSupported(int32_t source, int32_t videoFormat,
                                            VideoSize* sizes, int32_t* count) const {
  if (!IsVideoFormatSource(source)) return GetVideoResolutionList(source, sizes, count);
  const int32_t s = SourceSlot(source);
  if (s < 0) return false;
  // Asks for the exact rate 2997 or 2500, not for its family: a size with 5000 as its single rate
  // isn't listed for kVideoFormat25.
  auto keep = [this, source, videoFormat](const VideoSize& size) {
    switch (videoFormat) {
      case kVideoFormat2997:
        return IsVideoFrameRateSupported(source, size, kRate2997);
      case kVideoFormat25:
        return IsVideoFrameRateSupported(source, size, kRate25);
      case kVideoFormatEither:
        return IsVideoFrameRateSupported(source, size, kRate2997) ||
               IsVideoFrameRateSupported(source, size, kRate25);
      default:
        return true;
    }
  };
  return CountOrCopy(m_SourceResolutionLists[s], keep, sizes, count);
}

bool CCardInfo::GetAudioSamplingRateSupported(int32_t audioSource, int32_t* rates,
                                              int32_t* count) const {
  static const std::vector<int32_t> kNone;
  static const std::vector<int32_t> kSelectable = {0, 32000, 44100, 48000};
  static const std::vector<int32_t> kFixed = {48000};
  if (audioSource == 0) {
    // No audio: nothing to count, nothing to fill.
    if (rates != nullptr) return false;
    return CountOrCopy(kNone, rates, count);
  }
  // These two sources offer four entries, 0 among them; other nonzero sources offer 48000 alone.
  const bool selectable = audioSource == 8 || audioSource == 128;
  return CountOrCopy(selectable ? kSelectable : kFixed, rates, count);
}

bool CCardInfo::GetVideoInputFrameRateSupported(int32_t source, VideoSize resolution,
                                                FrameRate* rates, uint32_t* count) const {
  return GetVideoInputFrameRateSupportedEx(source, -1, resolution, rates, count);
}

bool CCardInfo::GetVideoInputFrameRateSupportedEx(int32_t source, int32_t videoFormat,
                                                  VideoSize resolution, FrameRate* rates,
                                                  uint32_t* count) const {
  // A card that works with a range has no list to hand out, so the query fails even for a known
  // resolution.
  if (HasFrameRateRange()) return false;
  const FrameRateList* list = FindFrameRates(source, resolution);
  if (list == nullptr) return false;
  const bool filtered = IsVideoFormatSource(source);
  auto keep = [filtered, videoFormat](const FrameRate& pair) {
    return !filtered || IsFrameRateOfVideoFormat(videoFormat, pair.rate);
  };
  return CountOrCopy(*list, keep, rates, count);
}

// Translates a requested rate into the device's value. If the rate isn't listed the first entry is
// used: with 2997 and 2500 listed in that order, asking for 6000 gives the device value of 2997.
// -1 means that there are no rates for this resolution, and a card with a range gets the request
// back unchanged.
int32_t CCardInfo::GetActualFrameRate(int32_t source, VideoSize resolution,
                                      int32_t frameRate) const {
  if (HasFrameRateRange()) return frameRate;
  const FrameRateList* list = FindFrameRates(source, resolution);
  if (list == nullptr || list->empty()) return -1;
  for (const FrameRate& pair : *list) {
    if (pair.rate == frameRate) return pair.device;
  }
  return list->front().device;
}

bool CCardInfo::IsVideoResolutionSupported(int32_t source, VideoSize resolution) const {
  return GetResolutionIndex(source, resolution) >= 0;
}

bool CCardInfo::IsVideoFrameRateSupported(int32_t source, VideoSize resolution,
                                          int32_t frameRate) const {
  const FrameRateList* list = FindFrameRates(source, resolution);
  if (list == nullptr) return false;
  return std::any_of(list->begin(), list->end(),
                     [frameRate](const FrameRate& pair) { return pair.rate == frameRate; });
}

// Looks for the rate together with its device value, where IsVideoFrameRateSupported compares the
// rate alone.
bool CCardInfo::HasFrameRate(int32_t source, VideoSize resolution, int32_t frameRate,
                             int32_t deviceValue) const {
  const FrameRateList* list = FindFrameRates(source, resolution);
  if (list == nullptr) return false;
  return PositionOf(*list, MakeFrameRate(frameRate, deviceValue)) >= 0;
}

bool CCardInfo::IsSourceGroupSupported(int32_t group) const {
  return PositionOf(m_SupportedSourceGroups, group) >= 0;
}

// The answer depends on the group: a source listed in one group isn't supported in another unless
// it was added there too.
bool CCardInfo::IsVideoSourceSupported(int32_t group, int32_t source) const {
  const int32_t g = GroupSlot(group);
  if (g < 0) return false;
  return PositionOf(m_GroupSourceLists[g], source) >= 0;
}

}  // namespace VelkCapAPI
