// Cards with two capture parts (sources 0 and 1 standard definition, the
// others up to 1920x1080) and the single-part K03 family.
#include <vector>

#include "CardInfoModels.h"
#include "CardInfoTables.h"

namespace VelkCapAPI {

namespace {

// First part of K07 and K08: sources 0 and 1, then source 2.
const ResolutionList kSdSizes = {{640, 480}, {704, 576}, {720, 480}, {720, 576}};
// Sources 0 and 1 stop at 2997: 640x480 has no 3000 here, while source 2 lists it up to 6000.
const FrameRateTable kSdRates = {
    {{{640, 480}, {720, 480}}, {2500, 2997}},
    {{{704, 576}, {720, 576}}, {2500}},
};
const ResolutionList kSource2Sizes = {{640, 480},  {704, 576},  {720, 480},
                                      {720, 576},  {1280, 720}, {1920, 1080}};
// The four smaller sizes share six rates, 1280x720 starts at 5000 and 1920x1080 ends at 3000.
const FrameRateTable kSource2Rates = {
    {{{640, 480}, {704, 576}, {720, 480}, {720, 576}}, {2500, 2997, 3000, 5000, 5994, 6000}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1920, 1080}}, {2500, 2997, 3000}},
};

// The same for K12 and K19_MN_Analog, which have no 704x576.
const ResolutionList kK12SdSizes = {{640, 480}, {720, 480}, {720, 576}};
// The rows of kSdRates with 704x576 taken out; a rate change meant for all these cards has to be
// made in both tables.
const FrameRateTable kK12SdRates = {
    {{{640, 480}, {720, 480}}, {2500, 2997}},
    {{{720, 576}}, {2500}},
};
// Goes with the shared kSdHdSizes, so a size added to that header list needs a row here as well as
// in the tables of the other models that use it.
const FrameRateTable kK12Source2Rates = {
    {{{640, 480}, {720, 480}, {720, 576}}, {2500, 2997, 3000, 5000, 5994, 6000}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1920, 1080}}, {2500, 2997, 3000}},
};

const ResolutionList kK07Source3Sizes = {
    {640, 480},  {704, 576},  {720, 480},  {720, 576},   {800, 600},   {1024, 768},
    {1280, 720}, {1280, 800}, {1280, 1024}, {1440, 900}, {1600, 1200}, {1920, 1080}};
// The rates narrow as the frame grows: 640x480 has eleven, up to 8500, while 1280x1024 and
// 1440x900 have 5000 alone. 1600x1200 takes 2997 and 3000, but not 2500 as 1920x1080 does.
const FrameRateTable kK07Source3Rates = {
    {{{640, 480}, {704, 576}, {720, 480}, {720, 576}},
     {2500, 2997, 3000, 5000, 5600, 5994, 6000, 7000, 7200, 7500, 8500}},
    {{{800, 600}}, {5600, 5994, 6000, 7200, 7500, 8500}},
    {{{1024, 768}}, {5994, 6000, 7000, 7500, 8500}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1280, 800}}, {5994, 6000}},
    {{{1280, 1024}, {1440, 900}}, {5000}},
    {{{1600, 1200}}, {2997, 3000}},
    {{{1920, 1080}}, {2500, 2997, 3000}},
};

// The sizes of kK07Source3Sizes plus 1152x864, 1280x768, 1280x960, 1360x768 and 1680x1050.
// 1360x768 stands ahead of 1280x1024, as in kVgaSizes.
const ResolutionList kK08Source3Sizes = {
    {640, 480},  {704, 576},  {720, 480},  {720, 576},  {800, 600},   {1024, 768},
    {1152, 864}, {1280, 720}, {1280, 768}, {1280, 800}, {1280, 960},  {1360, 768},
    {1280, 1024}, {1440, 900}, {1600, 1200}, {1680, 1050}, {1920, 1080}};
// Compared with kK07Source3Rates, the four smallest sizes gain 2400 and 3500, and 1920x1080 gains
// 2400. 1152x864 and 1680x1050 each have a single rate, 7500 and 3500.
const FrameRateTable kK08Source3Rates = {
    {{{640, 480}, {704, 576}, {720, 480}, {720, 576}},
     {2400, 2500, 2997, 3000, 3500, 5000, 5600, 5994, 6000, 7000, 7200, 7500, 8500}},
    {{{800, 600}}, {5600, 5994, 6000, 7200, 7500, 8500}},
    {{{1024, 768}}, {5994, 6000, 7000, 7500, 8500}},
    {{{1152, 864}}, {7500}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1280, 768}, {1280, 800}, {1280, 960}, {1360, 768}}, {5994, 6000}},
    {{{1280, 1024}, {1440, 900}}, {5000}},
    {{{1600, 1200}}, {2997, 3000}},
    {{{1680, 1050}}, {3500}},
    {{{1920, 1080}}, {2400, 2500, 2997, 3000}},
};

// Source 3 of K12 and of K03X.
const FrameRateTable kVgaRates = {
    {{{640, 480}, {720, 480}, {720, 576}},
     {2400, 2500, 2997, 3000, 3500, 5000, 5600, 5994, 6000, 7000, 7200, 7500, 8500}},
    {{{800, 600}}, {5600, 5994, 6000, 7200, 7500, 8500}},
    {{{1024, 768}}, {5994, 6000, 7000, 7500, 8500}},
    {{{1280, 720}}, {5000, 5994, 6000}},
    {{{1280, 768}, {1280, 800}, {1360, 768}}, {5994, 6000}},
    {{{1280, 1024}, {1440, 900}}, {5000}},
    {{{1680, 1050}}, {3500}},
    {{{1920, 1080}}, {2400, 2500, 2997, 3000}},
};
// The table comes in by value, so the caller's copy stays as it was and this one is edited and
// returned. For 2400 on kVgaRates, the row of 640x480 drops from 13 rates to 12 and that of
// 1920x1080 from 4 to 3; rows without the rate are unchanged. A row stays even if its last rate
// goes: removing 3500 would leave 1680x1050 with an empty list.
FrameRateTable WithoutRate(FrameRateTable table, int32_t rate) {
  for (FrameRateRow& row : table) std::erase(row.rates, rate);
  return table;
}
// Source 4 of K03: the same without 24 frames per second.
const FrameRateTable kK03Rates = WithoutRate(kVgaRates, 2400);

// Source 2 of K19_MN_Analog.
const FrameRateTable kAnalogSource2Rates = {
    {{{640, 480}, {720, 480}, {720, 576}, {1920, 1080}}, {2500, 2997, 3000, 5000, 5994, 6000}},
    {{{1280, 720}}, {5000, 5994, 6000}},
};

}  // namespace

// Each part in its own group, both parts in group 3; sources 0 and 1 share
// their lists.
#define VELK_TWO_PART_CARDINFO(Class, kSd, kSdRates, kSizes2, kRates2, kSizes3, kRates3) \
  void Class::InitSourceGroups() { AddSourceGroups({1, 2, 3}); }                        \
  void Class::InitVideoSources() {                                                      \
    AddVideoSources(1, {0, 1});                                                         \
    AddVideoSources(2, {2, 3});                                                         \
    AddVideoSources(3, {0, 1, 2, 3});                                                   \
  }                                                                                     \
  void Class::InitVideoResolutions() {                                                  \
    AddVideoResolutions(0, kSd);                                                        \
    AddVideoResolutions(1, kSd);                                                        \
    AddVideoResolutions(2, kSizes2);                                                    \
    AddVideoResolutions(3, kSizes3);                                                    \
  }                                                                                     \
  void Class::InitVideoFrameRates() {                                                   \
    AddFrameRateTable(0, kSdRates);                                                     \
    AddFrameRateTable(1, kSdRates);                                                     \
    AddFrameRateTable(2, kRates2);                                                      \
    AddFrameRateTable(3, kRates3);                                                      \
  }

// After the class come the lists for sources 0 and 1, then those for source 2, then those for
// source 3, each as sizes followed by rates. Sizes and rates are added by source and not by group,
// so a source that stands in two groups, such as 0 in groups 1 and 3, has its lists added once.
// Swapping two size lists would still compile, which makes the argument order worth checking after
// an edit.
VELK_TWO_PART_CARDINFO(CK07CardInfo, kSdSizes, kSdRates, kSource2Sizes, kSource2Rates,
                       kK07Source3Sizes, kK07Source3Rates)
VELK_TWO_PART_CARDINFO(CK08CardInfo, kSdSizes, kSdRates, kSource2Sizes, kSource2Rates,
                       kK08Source3Sizes, kK08Source3Rates)
VELK_TWO_PART_CARDINFO(CK12CardInfo, kK12SdSizes, kK12SdRates, kSdHdSizes, kK12Source2Rates,
                       kVgaSizes, kVgaRates)
#undef VELK_TWO_PART_CARDINFO

// Sources 0 and 1 in group 1, source 2 in group 2, all three in group 3.
void CK19_MN_AnalogCardInfo::InitSourceGroups() { AddSourceGroups({1, 2, 3}); }

// Written out because the macro above would also add a source 3, which this card does not have.
void CK19_MN_AnalogCardInfo::InitVideoSources() {
  AddVideoSources(1, {0, 1});
  AddVideoSources(2, {2});
  AddVideoSources(3, {0, 1, 2});
}

void CK19_MN_AnalogCardInfo::InitVideoResolutions() {
  AddVideoResolutions(0, kK12SdSizes);
  AddVideoResolutions(1, kK12SdSizes);
  AddVideoResolutions(2, kSdHdSizes);
}

// Sources 0 and 1 have the K12 rates, but source 2 has its own table: 1920x1080 goes up to 6000
// here and stops at 3000 on K12.
void CK19_MN_AnalogCardInfo::InitVideoFrameRates() {
  AddFrameRateTable(0, kK12SdRates);
  AddFrameRateTable(1, kK12SdRates);
  AddFrameRateTable(2, kAnalogSource2Rates);
}

void CK03CardInfo::InitSourceGroups() { AddSourceGroup(2); }
void CK03CardInfo::InitVideoSources() { AddVideoSource(2, 4); }
void CK03CardInfo::InitVideoResolutions() { AddVideoResolutions(4, kVgaSizes); }
// Built by WithoutRate from kVgaRates, so an edit to that table reaches this card too, except for
// 2400.
void CK03CardInfo::InitVideoFrameRates() { AddFrameRateTable(4, kK03Rates); }

// K03X: the K03 table first, then source 3.
void CK03XCardInfo::InitSourceGroups() { CK03CardInfo::InitSourceGroups(); }

// The qualified call runs the K03 version itself; an unqualified one would call this method again
// without end. Source 4 is added first and source 3 after it, in the same group 2.
void CK03XCardInfo::InitVideoSources() {
  CK03CardInfo::InitVideoSources();
  AddVideoSource(2, 3);
}

// Both sources get the same 13 sizes, source 4 through the K03 method and source 3 here.
void CK03XCardInfo::InitVideoResolutions() {
  CK03CardInfo::InitVideoResolutions();
  AddVideoResolutions(3, kVgaSizes);
}

// The two sources differ in 2400 alone: 1920x1080 lists it on source 3 but not on source 4, whose
// table comes from the K03 method.
void CK03XCardInfo::InitVideoFrameRates() {
  CK03CardInfo::InitVideoFrameRates();
  AddFrameRateTable(3, kVgaRates);
}

}  // namespace VelkCapAPI
