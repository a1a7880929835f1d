// Models that accept sizes and rates by bounds rather than by their lists.
#include "CardInfoModels.h"
#include "CardInfoTables.h"

namespace VelkCapAPI {

namespace {

// Frame sizes of 1280x1024 pixels or fewer may run up to 85 frames per
// second on the models that allow it.
constexpr uint32_t kHighRatePixels = 1280u * 1024u;

// Both maxima are inclusive, and width and height must be even. With 1920 and 1200, 1918x1078
// passes though no list holds it, 1280x721 fails for its odd height, and 1200x1920 fails because
// the limits are not swapped for upright frames.
bool SizeWithin(VideoSize size, uint32_t maxWidth, uint32_t maxHeight) {
  // Zero is even and below each maximum, so it would pass the two tests that follow.
  if (size.width < 1 || size.height < 1) return false;
  if (size.width > maxWidth || size.height > maxHeight) return false;
  return size.width % 2 == 0 && size.height % 2 == 0;
}

// 29.97 and 59.94 (and 23.98 where allowed), or whole hundredths from 5 to
// `topRate` frames per second.
bool RateWithin(int32_t rate, bool with2398, int32_t topRate) {
  if (rate == 0) return false;
  // A rate that is not a whole number of frames is settled here, before topRate is looked at: 2997
  // passes, 2350 fails, and 2398 depends on with2398.
  if (rate % 100 != 0) return rate == 2997 || rate == 5994 || (with2398 && rate == 2398);
  // 7500 passes with a top rate of 8500 but not with 6000; 400 is too low for either.
  return rate >= 500 && rate <= topRate;
}

// The product is held in 32 bits. CK13CardInfo checks the size first, so it gets at most 1920 x
// 1200 = 2,304,000 here.
uint32_t Pixels(VideoSize size) { return size.width * size.height; }

// Every entry passes SizeWithin for 1920x1200, but the reverse does not hold: the models that add
// this list also accept even sizes missing from it.
const ResolutionList kRangeSizes = {
    {640, 480},   {702, 576},   {720, 400},   {720, 480},   {720, 576},
    {800, 600},   {1024, 768},  {1152, 864},  {1152, 900},  {1280, 720},
    {1280, 768},  {1280, 800},  {1280, 960},  {1280, 1024}, {1360, 768},
    {1366, 768},  {1400, 1050}, {1440, 480},  {1440, 576},  {1440, 900},
    {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200}};

// The range list without 702x576 and 1366x768, with 3840x2160 at the end.
const ResolutionList k4kSizes = {
    {640, 480},   {720, 400},   {720, 480},   {720, 576},   {800, 600},
    {1024, 768},  {1152, 864},  {1152, 900},  {1280, 720},  {1280, 768},
    {1280, 800},  {1280, 960},  {1280, 1024}, {1360, 768},  {1400, 1050},
    {1440, 480},  {1440, 576},  {1440, 900},  {1600, 900},  {1600, 1200},
    {1680, 1050}, {1920, 1080}, {1920, 1200}, {3840, 2160}};

// The range list without 1366x768 and 1920x1200.
const ResolutionList kK20M1Sizes = {
    {640, 480},   {702, 576},   {720, 400},   {720, 480},   {720, 576},  {800, 600},
    {1024, 768},  {1152, 864},  {1152, 900},  {1280, 720},  {1280, 768}, {1280, 800},
    {1280, 960},  {1280, 1024}, {1360, 768},  {1400, 1050}, {1440, 480}, {1440, 576},
    {1440, 900},  {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080}};
// Each of the 23 sizes above has one row. The table is narrower than the model's check: 640x480
// lists 5994 and 6000, yet IsVideoFrameRateSupported also accepts 2500 for it.
const FrameRateTable kK20M1Rates = {
    {{{1920, 1080}}, {2398, 2400, 2500, 2997, 3000, 5000, 5994, 6000}},
    {{{640, 480}, {720, 480}}, {5994, 6000}},
    {{{720, 576}}, {5000}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{702, 576}, {720, 400}, {1152, 864}, {1152, 900}, {1280, 768}, {1280, 800}, {1280, 960},
      {1280, 1024}, {1360, 768}, {1400, 1050}, {1440, 480}, {1440, 576}, {1440, 900},
      {1600, 900}, {1600, 1200}, {1680, 1050}},
     {6000}},
    {{{800, 600}}, {5600, 6000, 7200, 7500, 8500}},
    {{{1024, 768}}, {6000, 7000, 7500, 8500}},
};

// Works on a copy, so the shared kVgaSizesB keeps its 13 sizes while this list gets a 14th at the
// end.
ResolutionList K29bSizes() {
  ResolutionList sizes = kVgaSizesB;
  sizes.push_back({1920, 1200});
  return sizes;
}
// Must stay above kK29bRates, which takes the whole list as the sizes of its single row.
const ResolutionList kK29bSizes = K29bSizes();
const FrameRateTable kK29bRates = {
    {kK29bSizes, {2400, 2500, 2997, 3000, 5000, 5994, 6000}},
};

}  // namespace

// ---- K13 ----

bool CK13CardInfo::IsVideoResolutionSupported(int32_t, VideoSize resolution) const {
  return SizeWithin(resolution, 1920, 1200);
}

bool CK13CardInfo::IsVideoFrameRateSupported(int32_t source, VideoSize resolution,
                                             int32_t frameRate) const {
  if (!IsVideoResolutionSupported(source, resolution)) return false;
  // 1280x1024 is exactly at the limit with 1,310,720 pixels, so 7500 passes there; 1920x1080 has
  // more, its top rate is 6000 and 7500 fails.
  return RateWithin(frameRate, false, Pixels(resolution) <= kHighRatePixels ? 8500 : 6000);
}

void CK13CardInfo::InitSourceGroups() { AddSourceGroup(2); }
void CK13CardInfo::InitVideoSources() { AddVideoSources(2, {3, 4, 7}); }

void CK13CardInfo::InitVideoResolutions() {
  for (int32_t source : {4, 3, 7}) AddVideoResolutions(source, kRangeSizes);
}

// No rate rows are added, since IsVideoFrameRateSupported decides by rule.
void CK13CardInfo::InitVideoFrameRates() {}

// ---- K20_MN ----

bool CK20_MNCardInfo::IsVideoResolutionSupported(int32_t, VideoSize resolution) const {
  return SizeWithin(resolution, 1920, 1200);
}

bool CK20_MNCardInfo::IsVideoFrameRateSupported(int32_t source, VideoSize resolution,
                                                int32_t frameRate) const {
  if (!IsVideoResolutionSupported(source, resolution)) return false;
  // One top rate for all sizes: 7500 fails even at 640x480, where K13 accepts it, while 2398
  // passes here and fails there.
  return RateWithin(frameRate, true, 6000);
}

void CK20_MNCardInfo::InitSourceGroups() { AddSourceGroup(2); }
void CK20_MNCardInfo::InitVideoSources() { AddVideoSources(2, {3, 4, 7, 5, 2}); }

void CK20_MNCardInfo::InitVideoResolutions() {
  // The same five sources as in InitVideoSources, though in another order; a source added to one
  // belongs in the other.
  for (int32_t source : {4, 3, 7, 2, 5}) AddVideoResolutions(source, kRangeSizes);
}

void CK20_MNCardInfo::InitVideoFrameRates() {}

// ---- K19_MN_4K ----

bool CK19_MN_4KCardInfo::IsVideoResolutionSupported(int32_t, VideoSize resolution) const {
  // 3840x2160 itself passes, 4096x2160 is too wide.
  return SizeWithin(resolution, 3840, 2160);
}

bool CK19_MN_4KCardInfo::IsVideoFrameRateSupported(int32_t source, VideoSize resolution,
                                                   int32_t frameRate) const {
  if (!IsVideoResolutionSupported(source, resolution)) return false;
  return RateWithin(frameRate, false, 6000);
}

void CK19_MN_4KCardInfo::InitSourceGroups() { AddSourceGroup(2); }
void CK19_MN_4KCardInfo::InitVideoSources() { AddVideoSource(2, 3); }
void CK19_MN_4KCardInfo::InitVideoResolutions() { AddVideoResolutions(3, k4kSizes); }
void CK19_MN_4KCardInfo::InitVideoFrameRates() {}

// ---- K20_M1: checks by bounds, rate lists for the queries ----

bool CK20_M1CardInfo::IsVideoResolutionSupported(int32_t, VideoSize resolution) const {
  // The bound reaches beyond kK20M1Sizes, which ends at 1920x1080, so 2560x1440 passes without
  // being listed.
  return SizeWithin(resolution, 3840, 2160);
}

bool CK20_M1CardInfo::IsVideoFrameRateSupported(int32_t source, VideoSize resolution,
                                                int32_t frameRate) const {
  if (!IsVideoResolutionSupported(source, resolution)) return false;
  // The pixel count plays no part, so 8500 is the top rate at every accepted size.
  return RateWithin(frameRate, true, 8500);
}

void CK20_M1CardInfo::InitSourceGroups() { AddSourceGroup(2); }
void CK20_M1CardInfo::InitVideoSources() { AddVideoSources(2, {1, 0, 3, 4, 7, 2}); }

void CK20_M1CardInfo::InitVideoResolutions() {
  for (int32_t source : {1, 0, 4, 3, 7, 2}) AddVideoResolutions(source, kK20M1Sizes);
}

void CK20_M1CardInfo::InitVideoFrameRates() {
  // Has to name the sources given their sizes above, so that each has both lists.
  for (int32_t source : {1, 0, 4, 3, 7, 2}) AddFrameRateTable(source, kK20M1Rates);
}

// ---- K29B: listed sizes, rates by rule ----

bool CK29BCardInfo::IsVideoFrameRateSupported(int32_t source, VideoSize resolution,
                                              int32_t frameRate) const {
  if (!IsVideoResolutionSupported(source, resolution)) return false;
  // The raised limit needs both a fitting source and a small enough frame. 1280x1024 at 7500
  // passes on source 3 but fails on source 5, and 1920x1080 at 7500 fails on both.
  const bool highRateSource = source == 3 || source == 4 || source == 7;
  const bool highRate = highRateSource && Pixels(resolution) <= kHighRatePixels;
  return RateWithin(frameRate, false, highRate ? 8500 : 6000);
}

void CK29BCardInfo::InitSourceGroups() { AddSourceGroup(3); }
void CK29BCardInfo::InitVideoSources() { AddVideoSources(3, {0, 1, 3, 4, 5, 7}); }

void CK29BCardInfo::InitVideoResolutions() {
  for (int32_t source : {3, 4, 7, 5, 0, 1}) AddVideoResolutions(source, kK29bSizes);
}

// The table ends at 6000, so a rate such as 7500 can pass the check above without being among the
// rates added here.
void CK29BCardInfo::InitVideoFrameRates() {
  for (int32_t source : {3, 4, 7, 5, 0, 1}) AddFrameRateTable(source, kK29bRates);
}

}  // namespace VelkCapAPI
