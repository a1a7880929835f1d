// Standard-definition cards of source group 1: sources 0 and 1 take a video
// format.
#include "CardInfoModels.h"

namespace VelkCapAPI {

namespace {

// Used by both K30 and K06, whose rate tables differ, so a size added here needs a row in each of
// the two.
const ResolutionList kK30Sizes = {
    {160, 120}, {176, 144}, {240, 176}, {240, 180}, {320, 240},
    {352, 240}, {352, 288}, {640, 240}, {640, 288}, {640, 480},
    {704, 576}, {720, 240}, {720, 288}, {720, 480}, {720, 576}};
// 704x576 and 720x576 are held to 2500; the other 13 sizes also take 2997, 352x288 among them.
const FrameRateTable kK30Rates = {
    {{{704, 576}, {720, 576}}, {2500}},
    {{{160, 120}, {176, 144}, {240, 176}, {240, 180}, {320, 240}, {352, 240}, {352, 288},
      {640, 240}, {640, 288}, {640, 480}, {720, 240}, {720, 288}, {720, 480}},
     {2500, 2997}},
};
// Differs from kK30Rates in two sizes: 176x144 and 352x288 move to the row with 2500 alone, so
// 352x288 at 2997 is listed for K30 but not for K06.
const FrameRateTable kK06Rates = {
    {{{176, 144}, {352, 288}, {704, 576}, {720, 576}}, {2500}},
    {{{160, 120}, {240, 176}, {240, 180}, {320, 240}, {352, 240}, {640, 240}, {640, 288},
      {640, 480}, {720, 240}, {720, 288}, {720, 480}},
     {2500, 2997}},
};

// The sizes of kK30Sizes plus 80x60, 88x72, 128x96 and 640x576.
const ResolutionList kK01pSizes = {
    {80, 60},   {88, 72},   {128, 96},  {160, 120}, {176, 144}, {240, 176}, {240, 180},
    {320, 240}, {352, 240}, {352, 288}, {640, 240}, {640, 288}, {640, 480}, {640, 576},
    {704, 576}, {720, 240}, {720, 288}, {720, 480}, {720, 576}};
// 80x60 is the one size with 2997 alone; the added 640x576 joins the sizes held to 2500.
const FrameRateTable kK01pRates = {
    {{{80, 60}}, {2997}},
    {{{176, 144}, {352, 288}, {640, 576}, {704, 576}, {720, 576}}, {2500}},
    {{{88, 72}, {128, 96}, {160, 120}, {240, 176}, {240, 180}, {320, 240}, {352, 240},
      {640, 240}, {640, 288}, {640, 480}, {720, 240}, {720, 288}, {720, 480}},
     {2500, 2997}},
};

const ResolutionList kK09Sizes = {{160, 120}, {180, 120}, {180, 144}, {320, 240}, {360, 240},
                                  {360, 288}, {640, 480}, {720, 480}, {720, 576}};
// The frame height picks the rate: 120, 240 and 480 lines go with 2997, and 144, 288 and 576 lines
// with 2500. 640x480 is the exception and takes both.
const FrameRateTable kK09Rates = {
    {{{160, 120}, {180, 120}, {320, 240}, {360, 240}, {720, 480}}, {2997}},
    {{{180, 144}, {360, 288}, {720, 576}}, {2500}},
    {{{640, 480}}, {2500, 2997}},
};

const ResolutionList kK04PalSqSizes = {{192, 144}, {384, 288}, {768, 576}};
// The size list itself forms the row, so it must be defined first, and a size added to it gets
// 2500 without a change here.
const FrameRateTable kK04PalSqRates = {
    {kK04PalSqSizes, {2500}},
};

const ResolutionList kK23aSizes = {
    {160, 120}, {176, 120}, {176, 144}, {180, 120}, {180, 144},
    {320, 240}, {352, 240}, {352, 288}, {360, 240}, {360, 288},
    {640, 480}, {702, 576}, {704, 480}, {720, 480}, {720, 576}};
// Split by height like kK09Rates, with 3000 next to 2997 for 120, 240 and 480 lines. 640x480 again
// takes the rates of both groups.
const FrameRateTable kK23aRates = {
    {{{160, 120}, {176, 120}, {180, 120}, {320, 240}, {352, 240}, {360, 240}, {704, 480},
      {720, 480}},
     {2997, 3000}},
    {{{176, 144}, {180, 144}, {352, 288}, {360, 288}, {702, 576}, {720, 576}}, {2500}},
    {{{640, 480}}, {2500, 2997, 3000}},
};

}  // namespace

// Sources 0 and 1 with the same lists.
#define VELK_TWO_SOURCE_SD_CARDINFO(Class, kSizes, kRates)  \
  void Class::InitSourceGroups() { AddSourceGroup(1); }     \
  void Class::InitVideoSources() { AddVideoSources(1, {0, 1}); } \
  void Class::InitVideoResolutions() {                      \
    AddVideoResolutions(0, kSizes);                         \
    AddVideoResolutions(1, kSizes);                         \
  }                                                         \
  void Class::InitVideoFrameRates() {                       \
    AddFrameRateTable(0, kRates);                           \
    AddFrameRateTable(1, kRates);                           \
  }

// Each list is passed once and added for source 0 and then source 1, so the two can't drift apart.
// A card whose two sources differ doesn't fit this macro.
VELK_TWO_SOURCE_SD_CARDINFO(CK30CardInfo, kK30Sizes, kK30Rates)
VELK_TWO_SOURCE_SD_CARDINFO(CK01PCardInfo, kK01pSizes, kK01pRates)
VELK_TWO_SOURCE_SD_CARDINFO(CK06CardInfo, kK30Sizes, kK06Rates)

#undef VELK_TWO_SOURCE_SD_CARDINFO

// Source 0 alone.
#define VELK_ONE_SOURCE_SD_CARDINFO(Class, kSizes, kRates)                  \
  void Class::InitSourceGroups() { AddSourceGroup(1); }                     \
  void Class::InitVideoSources() { AddVideoSource(1, 0); }                  \
  void Class::InitVideoResolutions() { AddVideoResolutions(0, kSizes); }    \
  void Class::InitVideoFrameRates() { AddFrameRateTable(0, kRates); }

VELK_ONE_SOURCE_SD_CARDINFO(CK09CardInfo, kK09Sizes, kK09Rates)
VELK_ONE_SOURCE_SD_CARDINFO(CK04_PAL_SQCardInfo, kK04PalSqSizes, kK04PalSqRates)
VELK_ONE_SOURCE_SD_CARDINFO(CK23_ACardInfo, kK23aSizes, kK23aRates)

#undef VELK_ONE_SOURCE_SD_CARDINFO

}  // namespace VelkCapAPI
