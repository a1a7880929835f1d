// Capability tables of the capture cards: which video sources a source group
// offers, which resolutions a video source offers, which frame rates each
// resolution offers (and which rate the device is given for a requested
// one), and which audio sampling rates an audio source offers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "VideoSize.h"

namespace VelkCapAPI {

// Frame rates are in hundredths of a frame per second (2997 is 29.97).
// `rate` is what a resolution offers, `device` what is applied to the
// capture device when `rate` is requested.
struct FrameRate {
  int32_t rate = 0;
  int32_t device = 0;
  bool operator==(const FrameRate&) const = default;
};

using SourceList = std::vector<int32_t>;
using ResolutionList = std::vector<VideoSize>;
using FrameRateList = std::vector<FrameRate>;
// One FrameRateList per entry of a source's ResolutionList, same positions.
using ResolutionFRList = std::vector<FrameRateList>;

// A fill table row: sizes that offer the same rates, each rate r standing for
// the pair (r, r).
struct FrameRateRow {
  ResolutionList sizes;
  std::vector<int32_t> rates;
};
using FrameRateTable = std::vector<FrameRateRow>;

// Video formats as the queries take them; any other value means none.
constexpr int32_t kVideoFormat2997 = 0;
constexpr int32_t kVideoFormat25 = 1;
constexpr int32_t kVideoFormatEither = 2;

// Every list query works in two calls. With a null array it writes the number
// of entries to *count and answers true. With an array it writes those
// entries in list order and leaves *count alone; *count is then the room of
// the array, and a fill that needs more room writes nothing and answers
// false. A null count answers false.
class CCardInfo {
 public:
  CCardInfo();
  virtual ~CCardInfo();
  CCardInfo(const CCardInfo&) = delete;
  CCardInfo& operator=(const CCardInfo&) = delete;

  // True when the model checks resolutions by bounds instead of its lists.
  virtual bool HasResolutionRange() const = 0;
  // True when the model checks frame rates by bounds; the frame-rate list
  // queries then fail and GetActualFrameRate hands the request back.
  virtual bool HasFrameRateRange() const = 0;
  virtual bool IsVideoResolutionSupported(int32_t source, VideoSize resolution) const;
  virtual bool IsVideoFrameRateSupported(int32_t source, VideoSize resolution,
                                         int32_t frameRate) const;

 protected:
  // The model's fill operations, run by Initialize in this order.
  virtual void InitSourceGroups() = 0;
  virtual void InitVideoSources() = 0;
  virtual void InitVideoResolutions() = 0;
  virtual void InitVideoFrameRates() = 0;

 public:
  void Clear();
  // Empties everything, lays out the keys and runs the fill operations; a
  // second call builds the same table again.
  void Initialize();

  // Look-ups: positions in the lists, or -1.
  int32_t GetSourceGroupIndex(int32_t group) const;
  int32_t GetVideoSourceIndex(int32_t source) const;
  int32_t GetResolutionIndex(int32_t source, VideoSize resolution) const;
  // Sources 0 and 1 are the ones a video format applies to.
  static bool IsVideoFormatSource(int32_t source);
  // Whether a rate belongs to a video format: format 0 leaves out the 25 and
  // 50 frame rates, format 1 the 29.97 family (23.98, 29.97, 30, 59.94, 60);
  // format 2 and every other value keep every rate.
  static bool IsFrameRateOfVideoFormat(int32_t videoFormat, int32_t frameRate);

  // List queries.
  bool GetSourceGroupSupported(int32_t* groups, int32_t* count) const;
  bool GetVideoSourceSupported(int32_t group, int32_t* sources, int32_t* count) const;
  // Sources 0 and 1 keep, by video format, the sizes that offer 29.97 (0),
  // 25 (1) or either (2); other formats and other sources keep every size.
  bool GetVideoResolutionSupported(int32_t source, int32_t videoFormat, VideoSize* sizes,
                                   int32_t* count) const;
  bool GetVideoResolutionList(int32_t source, VideoSize* sizes, int32_t* count) const;
  bool GetAudioSamplingRateSupported(int32_t audioSource, int32_t* rates,
                                     int32_t* count) const;
  bool GetVideoInputFrameRateSupported(int32_t source, VideoSize resolution, FrameRate* rates,
                                       uint32_t* count) const;
  // As GetVideoInputFrameRateSupported; on sources 0 and 1 only the rates of
  // the video format are kept.
  bool GetVideoInputFrameRateSupportedEx(int32_t source, int32_t videoFormat,
                                         VideoSize resolution, FrameRate* rates,
                                         uint32_t* count) const;

  // Device value for a requested rate: that of the equal pair, else of the
  // resolution's first pair; -1 for an unknown source or resolution (or one
  // without pairs); the request itself on a frame-rate range model.
  int32_t GetActualFrameRate(int32_t source, VideoSize resolution, int32_t frameRate) const;

  bool IsSourceGroupSupported(int32_t group) const;
  bool IsVideoSourceSupported(int32_t group, int32_t source) const;
  bool HasFrameRate(int32_t source, VideoSize resolution, int32_t frameRate,
                    int32_t deviceValue) const;

 protected:
  // Adders for the fill operations; each answers false for keys it does not
  // know and then changes nothing.
  void InitSourceGroupKeys();
  void InitVideoSourceKeys();
  bool AddSourceGroup(int32_t group);
  bool AddVideoSource(int32_t group, int32_t source);
  bool AddVideoResolution(int32_t source, VideoSize resolution);
  bool AddVideoResolutions(int32_t source, ResolutionList resolutions);
  static FrameRate MakeFrameRate(int32_t rate, int32_t deviceValue);
  bool AddFrameRate(int32_t source, VideoSize resolution, FrameRate frameRate);
  bool AddFrameRates(int32_t source, VideoSize resolution, FrameRateList frameRates);
  // Shorthands of the fill operations over the adders above.
  void AddSourceGroups(std::initializer_list<int32_t> groups);
  void AddVideoSources(int32_t group, std::initializer_list<int32_t> sources);
  bool AddFrameRateTable(int32_t source, const FrameRateTable& table);

 private:
  // Positions of a key's lists, or -1 while the key has none.
  int32_t GroupSlot(int32_t group) const;
  int32_t SourceSlot(int32_t source) const;
  const FrameRateList* FindFrameRates(int32_t source, VideoSize resolution) const;

  std::vector<int32_t> m_SourceGroupKeys;
  std::vector<int32_t> m_VideoSourceKeys;
  std::vector<int32_t> m_SupportedSourceGroups;
  std::vector<SourceList> m_GroupSourceLists;
  std::vector<ResolutionList> m_SourceResolutionLists;
  std::vector<ResolutionFRList> m_SourceFrameRateLists;
};

// A new, filled table for a table id, or null for an id without one. The
// caller owns it.
CCardInfo* CreateCardInfo(int32_t id);

}  // namespace VelkCapAPI
