// HD and computer-input cards of one capture part.
#include "CardInfoModels.h"
#include "CardInfoTables.h"

namespace VelkCapAPI {

namespace {

// Rates are in hundredths of a frame per second, so 2997 is 29.97. This list must stay above the
// tables that name it: constants built at run time in one source file are initialised from top to
// bottom, and a table placed earlier would read a vector not yet constructed. A rate added here
// reaches 1920x1080 in five tables below and every size of kK24hRates.
const std::vector<int32_t> kHdRates = {2400, 2500, 2997, 3000, 5000, 5994, 6000};

// ---- K05 ----
const ResolutionList kK05Source4Sizes = {{640, 480},   {800, 600},  {1024, 768},
                                         {1280, 720},  {1280, 800}, {1280, 1024},
                                         {1440, 900},  {1920, 1080}};
// Each row pairs a group of sizes with the rates they share. Every size of kK05Source4Sizes stands
// in exactly one row, so a size added there needs a place here too. 1920x1080 lists 2997 and 3000,
// while source 3 of the same card also has 2400 and 2500 for it.
const FrameRateTable kK05Source4Rates = {
    {{{640, 480}, {800, 600}, {1024, 768}, {1280, 800}}, {5994, 6000}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1280, 1024}, {1440, 900}, {1920, 1080}}, {2997, 3000}},
};
const ResolutionList kK05Source3Sizes = {
    {640, 480},  {720, 480},  {720, 576},  {800, 600},  {1024, 768},  {1280, 720},
    {1280, 800}, {1360, 768}, {1280, 1024}, {1440, 900}, {1680, 1050}, {1920, 1080}};
// 1360x768 shares the row of 720x576 and so lists 5000 alone, unlike its neighbour 1280x800 with
// 5994 and 6000.
const FrameRateTable kK05Source3Rates = {
    {{{640, 480}, {720, 480}, {800, 600}, {1024, 768}, {1280, 800}}, {5994, 6000}},
    {{{720, 576}, {1360, 768}}, {5000}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1280, 1024}, {1440, 900}, {1680, 1050}}, {2997, 3000}},
    {{{1920, 1080}}, {2400, 2500, 2997, 3000}},
};

// ---- K22_SN ----
const FrameRateTable kK22SnRates = {
    {{{720, 480}}, {2997}},
    {{{720, 576}}, {2500}},
    {{{1280, 720}}, {2500, 2997, 3000, 5000, 5994, 6000}},
    {{{1920, 1080}}, {2400, 2500, 2997, 3000}},
};

// ---- K27_H and K22_HN ----
const ResolutionList kK27Sizes = {
    {640, 480},   {720, 480},  {720, 576},  {800, 600},   {1024, 768},
    {1152, 864},  {1280, 720}, {1280, 768}, {1280, 800},  {1280, 960},
    {1280, 1024}, {1360, 768}, {1440, 900}, {1680, 1050}, {1920, 1080}};
// Covers the 15 sizes of kK27Sizes. 1152x864 stands apart with 7500 as its one rate, and 1280x960
// goes up to 6000.
const FrameRateTable kK27Rates = {
    {{{640, 480}, {720, 480}, {800, 600}, {1024, 768}, {1280, 768}, {1280, 800}, {1280, 960}},
     {2997, 3000, 5994, 6000}},
    {{{720, 576}}, {2500, 5000}},
    {{{1152, 864}}, {7500}},
    {{{1280, 720}}, {2500, 2997, 3000, 5000, 5994, 6000}},
    {{{1280, 1024}, {1360, 768}, {1440, 900}, {1680, 1050}}, {2997, 3000}},
    {{{1920, 1080}}, {2400, 2500, 2997, 3000}},
};
// Goes with the same size list as kK27Rates but places two sizes differently: 1152x864 takes 2997,
// 3000, 5994 and 6000 instead of 7500, and 1280x960 stops at 3000. A size added to kK27Sizes
// therefore needs a row in both tables.
const FrameRateTable kK22HnRates = {
    {{{640, 480}, {720, 480}, {800, 600}, {1024, 768}, {1152, 864}, {1280, 768}, {1280, 800}},
     {2997, 3000, 5994, 6000}},
    {{{720, 576}}, {2500, 5000}},
    {{{1280, 720}}, {2500, 2997, 3000, 5000, 5994, 6000}},
    {{{1280, 960}, {1280, 1024}, {1360, 768}, {1440, 900}, {1680, 1050}}, {2997, 3000}},
    {{{1920, 1080}}, {2400, 2500, 2997, 3000}},
};

// ---- K18B ----
const FrameRateTable kK18bRates = {
    {{{640, 480}, {720, 480}, {800, 600}, {1024, 768}, {1280, 768}, {1280, 800}},
     {2997, 3000, 5994, 6000}},
    {{{720, 576}, {1360, 768}}, {2500, 5000}},
    {{{1280, 720}}, {2500, 2997, 3000, 5000, 5994, 6000}},
    {{{1280, 1024}, {1440, 900}, {1680, 1050}}, {2997, 3000}},
    {{{1920, 1080}}, {2400, 2500, 2997, 3000}},
};

// ---- K15, K10 and K25B ----
const FrameRateTable kK15Rates = {
    {{{720, 480}}, {2997, 3000}},
    {{{720, 576}}, {2500}},
    {{{1280, 720}}, {2398, 2400, 2500, 2997, 3000, 5000, 5994, 6000}},
    {{{1920, 1080}}, {2398, 2400, 2500, 2997, 3000}},
};
// The smaller sizes have the wider choice here: 720x576 lists eight rates from 2398 to 6000, while
// 1280x720 starts at 5000.
const FrameRateTable kK10Rates = {
    {{{720, 480}, {720, 576}}, {2398, 2400, 2500, 2997, 3000, 5000, 5994, 6000}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1920, 1080}}, {2398, 2400, 2500, 2997, 3000}},
};
// Narrower than kK10Rates for the same four sizes: 720x480 keeps 2997 alone, 720x576 keeps 2500
// alone and 1920x1080 loses 2398. 1280x720 is unchanged.
const FrameRateTable kK25bRates = {
    {{{720, 480}}, {2997}},
    {{{720, 576}}, {2500}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1920, 1080}}, {2400, 2500, 2997, 3000}},
};

// ---- K14 and K11: source 3 ----
const FrameRateTable kVgaSource3Rates = {
    {{{640, 480}, {800, 600}, {1024, 768}, {1280, 768}, {1280, 800}, {1280, 1024}, {1360, 768},
      {1440, 900}, {1680, 1050}},
     {5994, 6000}},
    {{{720, 480}}, {2997, 3000, 5994, 6000}},
    {{{720, 576}}, {2500, 5000}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1920, 1080}}, kHdRates},
};
// These four rows also stand in kVgaSource3Rates, so K14 lists equal rates for these sizes on
// sources 2 and 3. A change meant for both sources has to be made in both tables, and the one in
// kVgaSource3Rates reaches K11 as well.
const FrameRateTable kK14Source2Rates = {
    {{{720, 480}}, {2997, 3000, 5994, 6000}},
    {{{720, 576}}, {2500, 5000}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1920, 1080}}, kHdRates},
};

// ---- K11: source 4 ----
const ResolutionList kK11Source4Sizes = {
    {640, 480},   {800, 600},  {1024, 768}, {1280, 720},  {1280, 768}, {1280, 800},
    {1280, 1024}, {1360, 768}, {1440, 900}, {1680, 1050}, {1920, 1080}};
// Rates above 6000 depend on the size: 7200 belongs to 800x600 and 7000 to 1024x768. 1920x1080
// takes 5994 and 6000 here, though source 3 of the same card starts at 2400 for it.
const FrameRateTable kK11Source4Rates = {
    {{{640, 480}, {1280, 768}, {1280, 1024}}, {5994, 6000, 7500, 8500}},
    {{{800, 600}}, {5994, 6000, 7200, 7500, 8500}},
    {{{1024, 768}}, {5994, 6000, 7000, 7500, 8500}},
    {{{1280, 720}, {1280, 800}, {1360, 768}, {1440, 900}, {1680, 1050}, {1920, 1080}},
     {5994, 6000}},
};

// ---- K28_HN ----
const FrameRateTable kK28HnRates = {
    {{{640, 480}, {720, 480}, {720, 576}, {1280, 720}},
     {1500, 2000, 2400, 2500, 2997, 3000, 5000, 5994, 6000}},
    {{{1920, 1080}}, {1500, 2000, 2400, 2500, 2997, 3000}},
};

// ---- K17_SN ----
const FrameRateTable kK17SnRates = {
    {{{720, 480}}, {2997, 3000}},
    {{{720, 576}}, {2500}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1920, 1080}}, kHdRates},
};

// ---- K26_H ----
const ResolutionList kK26Sizes = {
    {640, 480},   {720, 480},   {720, 576},   {1280, 720},  {1920, 1080},
    {1792, 1344}, {1856, 1392}, {1920, 1200}, {1920, 1440}, {2048, 1152},
    {2560, 1080}, {2560, 1440}, {2560, 1600}, {3840, 2160}, {4096, 2160}};
// Sizes with more pixels than 1920x1080 list whole frame rates only, so neither 2997 nor 5994
// appears for them. 3840x2160 and 4096x2160 end at 3000, while 2560x1600 has 6000 alone.
const FrameRateTable kK26Rates = {
    {{{640, 480}, {1280, 720}}, {2500, 2997, 3000, 5000, 5994, 6000}},
    {{{720, 480}}, {2997, 3000, 5994, 6000}},
    {{{720, 576}}, {2500, 5000}},
    {{{1920, 1080}}, kHdRates},
    {{{1792, 1344}, {1856, 1392}, {1920, 1440}}, {6000, 7500}},
    {{{1920, 1200}}, {6000, 7500, 8500}},
    {{{2048, 1152}, {2560, 1440}, {2560, 1600}}, {6000}},
    {{{2560, 1080}}, {2400, 2500, 3000, 5000, 6000}},
    {{{3840, 2160}, {4096, 2160}}, {2400, 2500, 3000}},
};

// ---- K17_HN ----
const ResolutionList kK17HnSizes = {
    {640, 480},   {702, 576},   {720, 480},  {720, 576},  {800, 600},  {1024, 768},
    {1152, 864},  {1280, 720},  {1280, 768}, {1280, 800}, {1280, 960}, {1280, 1024},
    {1360, 768},  {1366, 768},  {1440, 900}, {1600, 1200}, {1680, 1050}, {1920, 1080}};
// 1360x768 and 1366x768 are separate sizes in separate rows: the first lists 5000 besides 5994 and
// 6000, the second does not. 702x576 takes the rates of 720x576.
const FrameRateTable kK17HnRates = {
    {{{640, 480}, {800, 600}, {1024, 768}, {1280, 768}, {1280, 800}, {1366, 768}},
     {5994, 6000}},
    {{{702, 576}, {720, 576}}, {2500, 5000}},
    {{{720, 480}, {1280, 960}, {1280, 1024}, {1440, 900}, {1600, 1200}, {1680, 1050}},
     {2997, 3000, 5994, 6000}},
    {{{1152, 864}}, {7500}},
    {{{1280, 720}, {1360, 768}}, {5000, 5994, 6000}},
    {{{1920, 1080}}, kHdRates},
};

// ---- K24_H ----
const FrameRateTable kK24hRates = {
    {kSdHdSizes, kHdRates},
};

}  // namespace

// One source in one group, its sizes and rates from the tables above.
#define VELK_ONE_SOURCE_CARDINFO(Class, kGroup, kSource, kSizes, kRates)     \
  void Class::InitSourceGroups() { AddSourceGroup(kGroup); }                 \
  void Class::InitVideoSources() { AddVideoSource(kGroup, kSource); }        \
  void Class::InitVideoResolutions() { AddVideoResolutions(kSource, kSizes); } \
  void Class::InitVideoFrameRates() { AddFrameRateTable(kSource, kRates); }

// The arguments are class, group, source, sizes and rates. Group and source are each written once
// and reused in the methods, which keeps the four definitions of a class in step. The size list
// and the rate table must name the same sizes, as the macro doesn't compare them. They are passed
// as named constants because the commas of a braced list would split it into several macro
// arguments. CK28_HNCardInfo is the one class of this block in group 3.
VELK_ONE_SOURCE_CARDINFO(CK22_SNCardInfo, 2, 5, kHdSizes, kK22SnRates)
VELK_ONE_SOURCE_CARDINFO(CK27_HCardInfo, 2, 3, kK27Sizes, kK27Rates)
VELK_ONE_SOURCE_CARDINFO(CK22_HNCardInfo, 2, 3, kK27Sizes, kK22HnRates)
VELK_ONE_SOURCE_CARDINFO(CK18BCardInfo, 2, 3, kVgaSizes, kK18bRates)
VELK_ONE_SOURCE_CARDINFO(CK10CardInfo, 2, 5, kHdSizes, kK10Rates)
VELK_ONE_SOURCE_CARDINFO(CK28_HNCardInfo, 3, 3, kSdHdSizes, kK28HnRates)
VELK_ONE_SOURCE_CARDINFO(CK17_SNCardInfo, 2, 5, kHdSizes, kK17SnRates)
VELK_ONE_SOURCE_CARDINFO(CK26_HCardInfo, 2, 3, kK26Sizes, kK26Rates)
VELK_ONE_SOURCE_CARDINFO(CK17_HNCardInfo, 2, 3, kK17HnSizes, kK17HnRates)
VELK_ONE_SOURCE_CARDINFO(CK24_HCardInfo, 2, 3, kSdHdSizes, kK24hRates)

#undef VELK_ONE_SOURCE_CARDINFO

// K25B: the K10 table with its own rates.
void CK25BCardInfo::InitVideoFrameRates() { AddFrameRateTable(5, kK25bRates); }

// Two sources in group 2, each with its own lists.
#define VELK_TWO_SOURCE_CARDINFO(Class, kSourceA, kSizesA, kRatesA, kSourceB, kSizesB, kRatesB) \
  void Class::InitSourceGroups() { AddSourceGroup(2); }                                       \
  void Class::InitVideoSources() { AddVideoSources(2, {kSourceA, kSourceB}); }                \
  void Class::InitVideoResolutions() {                                                        \
    AddVideoResolutions(kSourceA, kSizesA);                                                   \
    AddVideoResolutions(kSourceB, kSizesB);                                                   \
  }                                                                                           \
  void Class::InitVideoFrameRates() {                                                         \
    AddFrameRateTable(kSourceA, kRatesA);                                                     \
    AddFrameRateTable(kSourceB, kRatesB);                                                     \
  }

// Each source number is followed by its own sizes and rates. The first source is added before the
// second, so 4 comes ahead of 3 for K05 and K11. ResolutionList() and FrameRateTable() are empty
// temporaries, which send source 6 of K15 through the same calls as source 5 with nothing to list.
VELK_TWO_SOURCE_CARDINFO(CK05CardInfo, 4, kK05Source4Sizes, kK05Source4Rates, 3,
                         kK05Source3Sizes, kK05Source3Rates)
// Source 6 is offered without any size.
VELK_TWO_SOURCE_CARDINFO(CK15CardInfo, 5, kHdSizes, kK15Rates, 6, ResolutionList(),
                         FrameRateTable())
VELK_TWO_SOURCE_CARDINFO(CK14CardInfo, 2, kHdSizes, kK14Source2Rates, 3, kVgaSizesB,
                         kVgaSource3Rates)
VELK_TWO_SOURCE_CARDINFO(CK11CardInfo, 4, kK11Source4Sizes, kK11Source4Rates, 3, kVgaSizesB,
                         kVgaSource3Rates)

#undef VELK_TWO_SOURCE_CARDINFO

}  // namespace VelkCapAPI
